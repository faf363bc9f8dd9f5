#include "SipStack/SipCore/SipCoreTrace.h"

#include "SipStack/SipParser/SipParserTrace.h"

STraceNode g_stSipStackSipCore;
STraceNode g_stSipCoreCSipCoreEventList;
STraceNode g_stSipCoreCSipReqCtxSvc;
STraceNode g_stSipCoreCSipContext;
STraceNode g_stSipCoreCSipRequestContext;

bool RegisterSipCoreTraceNodes()
{
    bool bOk = QvTraceRegisterNode(&g_stSipStack, &g_stSipStackSipCore, "SipCore");
    bOk = QvTraceRegisterNode(&g_stSipStackSipCore, &g_stSipCoreCSipCoreEventList, "CSipCoreEventList") && bOk;
    bOk = QvTraceRegisterNode(&g_stSipStackSipCore, &g_stSipCoreCSipReqCtxSvc, "CSipReqCtxSvc") && bOk;
    bOk = QvTraceRegisterNode(&g_stSipStackSipCore, &g_stSipCoreCSipContext, "CSipContext") && bOk;
    bOk = QvTraceRegisterNode(&g_stSipStackSipCore, &g_stSipCoreCSipRequestContext, "CSipRequestContext") && bOk;
    return bOk;
}

void UnregisterSipCoreTraceNodes()
{
    QvTraceUnregisterNode(&g_stSipStack, &g_stSipStackSipCore);
}
