#include "SipStack/SipUserAgent/SipUserAgentTrace.h"

#include "SipStack/SipParser/SipParserTrace.h"

STraceNode g_stSipStackSipUserAgent;
STraceNode g_stSipUserAgentCSipUserAgentSvc;
STraceNode g_stSipUserAgentCSipClientSvc;
STraceNode g_stSipUserAgentCSipGenericSvc;
STraceNode g_stSipUserAgentCSipAutomaticAnswererReqCtxSvc;
STraceNode g_stSipUserAgentCSipSubscriberSvc;
STraceNode g_stSipUserAgentCSipNotifierSvc;
STraceNode g_stSipUserAgentCSipReferrerSvc;
STraceNode g_stSipUserAgentCSipRefereeSvc;
STraceNode g_stSipUserAgentCSipTransferSvc07;

bool RegisterSipUserAgentTraceNodes()
{
    bool bOk = QvTraceRegisterNode(&g_stSipStack, &g_stSipStackSipUserAgent, "SipUserAgent");
    bOk = QvTraceRegisterNode(&g_stSipStackSipUserAgent, &g_stSipUserAgentCSipUserAgentSvc, "CSipUserAgentSvc") && bOk;
    bOk = QvTraceRegisterNode(&g_stSipStackSipUserAgent, &g_stSipUserAgentCSipClientSvc, "CSipClientSvc") && bOk;
    bOk = QvTraceRegisterNode(&g_stSipStackSipUserAgent, &g_stSipUserAgentCSipGenericSvc, "CSipGenericSvc") && bOk;
    bOk = QvTraceRegisterNode(&g_stSipStackSipUserAgent, &g_stSipUserAgentCSipAutomaticAnswererReqCtxSvc,
                              "CSipAutomaticAnswererReqCtxSvc") &&
          bOk;
    bOk =
        QvTraceRegisterNode(&g_stSipStackSipUserAgent, &g_stSipUserAgentCSipSubscriberSvc, "CSipSubscriberSvc") && bOk;
    bOk = QvTraceRegisterNode(&g_stSipStackSipUserAgent, &g_stSipUserAgentCSipNotifierSvc, "CSipNotifierSvc") && bOk;
    bOk = QvTraceRegisterNode(&g_stSipStackSipUserAgent, &g_stSipUserAgentCSipReferrerSvc, "CSipReferrerSvc") && bOk;
    bOk = QvTraceRegisterNode(&g_stSipStackSipUserAgent, &g_stSipUserAgentCSipRefereeSvc, "CSipRefereeSvc") && bOk;
    bOk =
        QvTraceRegisterNode(&g_stSipStackSipUserAgent, &g_stSipUserAgentCSipTransferSvc07, "CSipTransferSvc07") && bOk;
    return bOk;
}

void UnregisterSipUserAgentTraceNodes()
{
    QvTraceUnregisterNode(&g_stSipStack, &g_stSipStackSipUserAgent);
}
