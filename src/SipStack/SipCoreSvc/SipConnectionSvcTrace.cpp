#include "SipStack/SipCoreSvc/SipConnectionSvcTrace.h"

#include "SipStack/SipCoreSvc/SipCoreSvcTrace.h"
#include "SipStack/SipParser/SipParserTrace.h"

STraceNode g_stSipCoreCSipViaManagementSvc;
STraceNode g_stSipCoreCSipSymmetricUdpSvc;
STraceNode g_stSipCoreCSipPersistentConnectionList;
STraceNode g_stSipCoreCSipPersistentConnectionSvc;

namespace
{
struct SNode
{
    STraceNode* pNode;
    const char* pszName;
};
const SNode s_astNodes[] = {
    {&g_stSipCoreCSipViaManagementSvc, "CSipViaManagementSvc"},
    {&g_stSipCoreCSipSymmetricUdpSvc, "CSipSymmetricUdpSvc"},
    {&g_stSipCoreCSipPersistentConnectionList, "CSipPersistentConnectionList"},
    {&g_stSipCoreCSipPersistentConnectionSvc, "CSipPersistentConnectionSvc"},
};
}  // namespace

bool RegisterSipConnectionSvcTraceNodes()
{
    // Their module's node, unless the module registered it already.
    QvTraceRegisterNode(&g_stSipStack, &g_stSipStackSipCoreSvc, "SipCoreSvc");
    bool bOk = true;
    for (const SNode& r : s_astNodes)
    {
        bOk = QvTraceRegisterNode(&g_stSipStackSipCoreSvc, r.pNode, r.pszName) && bOk;
    }
    return bOk;
}

void UnregisterSipConnectionSvcTraceNodes()
{
    for (const SNode& r : s_astNodes)
    {
        QvTraceUnregisterNode(&g_stSipStackSipCoreSvc, r.pNode);
    }
}
