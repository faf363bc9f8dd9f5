#include "SipStack/SipUserAgent/SipUserAgentTrace.h"

#include "SipStack/SipParser/SipParserTrace.h"

STraceNode g_stSipStackSipUserAgent;
STraceNode g_stSipUserAgentCSipUserAgentSvc;
STraceNode g_stSipUserAgentCSipClientSvc;
STraceNode g_stSipUserAgentCSipGenericSvc;
STraceNode g_stSipUserAgentCSipAutomaticAnswererReqCtxSvc;
STraceNode g_stSipUserAgentCSipSessionSvc;
STraceNode g_stSipUserAgentCSipSessionTransaction;
STraceNode g_stSipUserAgentCSipGlareSvc;
STraceNode g_stSipUserAgentCSipReplacesSvc;
STraceNode g_stSipUserAgentCSipSessionTimerSvc;
STraceNode g_stSipUserAgentCSipUpdateSvc;

bool RegisterSipUserAgentTraceNodes()
{
    bool bOk = QvTraceRegisterNode(&g_stSipStack, &g_stSipStackSipUserAgent, "SipUserAgent");
    bOk = QvTraceRegisterNode(&g_stSipStackSipUserAgent, &g_stSipUserAgentCSipUserAgentSvc, "CSipUserAgentSvc") && bOk;
    bOk = QvTraceRegisterNode(&g_stSipStackSipUserAgent, &g_stSipUserAgentCSipClientSvc, "CSipClientSvc") && bOk;
    bOk = QvTraceRegisterNode(&g_stSipStackSipUserAgent, &g_stSipUserAgentCSipGenericSvc, "CSipGenericSvc") && bOk;
    bOk = QvTraceRegisterNode(&g_stSipStackSipUserAgent, &g_stSipUserAgentCSipAutomaticAnswererReqCtxSvc,
                              "CSipAutomaticAnswererReqCtxSvc") &&
          bOk;
    bOk = QvTraceRegisterNode(&g_stSipStackSipUserAgent, &g_stSipUserAgentCSipSessionSvc, "CSipSessionSvc") && bOk;
    bOk = QvTraceRegisterNode(&g_stSipStackSipUserAgent, &g_stSipUserAgentCSipSessionTransaction,
                              "CSipSessionTransaction") &&
          bOk;
    bOk = QvTraceRegisterNode(&g_stSipStackSipUserAgent, &g_stSipUserAgentCSipGlareSvc, "CSipGlareSvc") && bOk;
    bOk = QvTraceRegisterNode(&g_stSipStackSipUserAgent, &g_stSipUserAgentCSipReplacesSvc, "CSipReplacesSvc") && bOk;
    bOk = QvTraceRegisterNode(&g_stSipStackSipUserAgent, &g_stSipUserAgentCSipSessionTimerSvc, "CSipSessionTimerSvc") &&
          bOk;
    bOk = QvTraceRegisterNode(&g_stSipStackSipUserAgent, &g_stSipUserAgentCSipUpdateSvc, "CSipUpdateSvc") && bOk;
    return bOk;
}

void UnregisterSipUserAgentTraceNodes()
{
    QvTraceUnregisterNode(&g_stSipStack, &g_stSipStackSipUserAgent);
}
