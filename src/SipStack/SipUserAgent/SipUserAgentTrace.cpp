/*
 * Defines the trace nodes of the user-agent services and hangs them in the trace tree in two
 * levels: one group node below the SIP stack's node, and one node per class below the group.
 * Registration goes from the top down, since each class node is given the group node as its
 * parent, and the results are gathered into a single flag. Removal works from the top as well,
 * with one call for the group node. The nodes are globals, so the addresses handed to the trace
 * tree stay valid for the whole run.
 */
#include "SipStack/SipUserAgent/SipUserAgentTrace.h"

#include "SipStack/SipParser/SipParserTrace.h"

// The group node. Its own parent, g_stSipStack, is defined elsewhere and comes in through the
// parser's trace header.
STraceNode g_stSipStackSipUserAgent;
// A class node appears in three places that have to agree: the definition here, the extern
// declaration in the header and a registration below.
STraceNode g_stSipUserAgentCSipUserAgentSvc;
STraceNode g_stSipUserAgentCSipClientSvc;
STraceNode g_stSipUserAgentCSipGenericSvc;
STraceNode g_stSipUserAgentCSipAutomaticAnswererReqCtxSvc;
STraceNode g_stSipUserAgentCSipSessionSvc;
STraceNode g_stSipUserAgentCSipSessionTransaction;
STraceNode g_stSipUserAgentCSipDigestClientAuthSvc;
STraceNode g_stSipUserAgentCSipRegistrationSvc;
STraceNode g_stSipUserAgentCSipRedirectionSvc;
STraceNode g_stSipUserAgentCSipPublishSvc;
STraceNode g_stSipUserAgentCSipPrivacySvc;
STraceNode g_stSipUserAgentCSipUaAssertedIdentitySvc;
STraceNode g_stSipUserAgentCSipSubscriberSvc;
STraceNode g_stSipUserAgentCSipNotifierSvc;
STraceNode g_stSipUserAgentCSipReferrerSvc;
STraceNode g_stSipUserAgentCSipRefereeSvc;
STraceNode g_stSipUserAgentCSipTransferSvc07;
STraceNode g_stSipUserAgentCSipGlareSvc;
STraceNode g_stSipUserAgentCSipReplacesSvc;
STraceNode g_stSipUserAgentCSipSessionTimerSvc;
STraceNode g_stSipUserAgentCSipUpdateSvc;
STraceNode g_stSipUserAgentCSipReliableProvisionalResponseSvc;

// Tries every node even after a failure, so one refused node does not keep the others out. The
// result is true only when all the calls succeeded; false does not tell which one failed.
bool RegisterSipUserAgentTraceNodes()
{
    // First, because every call below names this node as its parent.
    bool bOk = QvTraceRegisterNode(&g_stSipStack, &g_stSipStackSipUserAgent, "SipUserAgent");
    // The call stands on the left of && on purpose. With bOk on the left, a first false would
    // short-circuit and skip all the remaining registrations; this way bOk merely stays false to
    // the end.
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
    bOk = QvTraceRegisterNode(&g_stSipStackSipUserAgent, &g_stSipUserAgentCSipDigestClientAuthSvc,
                              "CSipDigestClientAuthSvc") &&
          bOk;
    bOk = QvTraceRegisterNode(&g_stSipStackSipUserAgent, &g_stSipUserAgentCSipRegistrationSvc, "CSipRegistrationSvc") &&
          bOk;
    bOk = QvTraceRegisterNode(&g_stSipStackSipUserAgent, &g_stSipUserAgentCSipRedirectionSvc, "CSipRedirectionSvc") &&
          bOk;
    bOk = QvTraceRegisterNode(&g_stSipStackSipUserAgent, &g_stSipUserAgentCSipUaAssertedIdentitySvc,
                              "CSipUaAssertedIdentitySvc") &&
          bOk;
    bOk = QvTraceRegisterNode(&g_stSipStackSipUserAgent, &g_stSipUserAgentCSipPrivacySvc, "CSipPrivacySvc") && bOk;
    bOk = QvTraceRegisterNode(&g_stSipStackSipUserAgent, &g_stSipUserAgentCSipPublishSvc, "CSipPublishSvc") && bOk;
    bOk =
        QvTraceRegisterNode(&g_stSipStackSipUserAgent, &g_stSipUserAgentCSipSubscriberSvc, "CSipSubscriberSvc") && bOk;
    bOk = QvTraceRegisterNode(&g_stSipStackSipUserAgent, &g_stSipUserAgentCSipNotifierSvc, "CSipNotifierSvc") && bOk;
    bOk = QvTraceRegisterNode(&g_stSipStackSipUserAgent, &g_stSipUserAgentCSipReferrerSvc, "CSipReferrerSvc") && bOk;
    bOk = QvTraceRegisterNode(&g_stSipStackSipUserAgent, &g_stSipUserAgentCSipRefereeSvc, "CSipRefereeSvc") && bOk;
    bOk =
        QvTraceRegisterNode(&g_stSipStackSipUserAgent, &g_stSipUserAgentCSipTransferSvc07, "CSipTransferSvc07") && bOk;
    bOk = QvTraceRegisterNode(&g_stSipStackSipUserAgent, &g_stSipUserAgentCSipGlareSvc, "CSipGlareSvc") && bOk;
    bOk = QvTraceRegisterNode(&g_stSipStackSipUserAgent, &g_stSipUserAgentCSipReplacesSvc, "CSipReplacesSvc") && bOk;
    bOk = QvTraceRegisterNode(&g_stSipStackSipUserAgent, &g_stSipUserAgentCSipSessionTimerSvc, "CSipSessionTimerSvc") &&
          bOk;
    bOk = QvTraceRegisterNode(&g_stSipStackSipUserAgent, &g_stSipUserAgentCSipUpdateSvc, "CSipUpdateSvc") && bOk;
    bOk = QvTraceRegisterNode(&g_stSipStackSipUserAgent, &g_stSipUserAgentCSipReliableProvisionalResponseSvc,
                              "CSipReliableProvisionalResponseSvc") &&
          bOk;
    return bOk;
}

void UnregisterSipUserAgentTraceNodes()
{
    // The arguments are parent and child, the same pair as in the first registration. The class
    // nodes get no call of their own.
    QvTraceUnregisterNode(&g_stSipStack, &g_stSipStackSipUserAgent);
}
