#include "SipStack/SipCoreSvc/SipConnectionSvcTrace.h"

#include "SipStack/SipCore/SipCoreTrace.h"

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
    bool bOk = true;
    for (const SNode& r : s_astNodes)
    {
        bOk = QvTraceRegisterNode(&g_stSipStackSipCore, r.pNode, r.pszName) && bOk;
    }
    return bOk;
}

void UnregisterSipConnectionSvcTraceNodes()
{
    for (const SNode& r : s_astNodes)
    {
        QvTraceUnregisterNode(&g_stSipStackSipCore, r.pNode);
    }
}
