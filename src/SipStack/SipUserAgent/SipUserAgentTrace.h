// Trace nodes of the user-agent services, below the SIP stack's node.
#pragma once

#include "Framework/Basic/QvTrace.h"

// The parent under which all the class nodes below are registered, and the only one of them that
// is linked directly to the SIP stack's node.
extern STraceNode g_stSipStackSipUserAgent;
// A node added to this list also needs its definition and its registration in the .cpp; a
// declaration alone fails at link time once the node is used.
extern STraceNode g_stSipUserAgentCSipUserAgentSvc;
extern STraceNode g_stSipUserAgentCSipClientSvc;
extern STraceNode g_stSipUserAgentCSipGenericSvc;
extern STraceNode g_stSipUserAgentCSipAutomaticAnswererReqCtxSvc;
extern STraceNode g_stSipUserAgentCSipSessionSvc;
extern STraceNode g_stSipUserAgentCSipSessionTransaction;
extern STraceNode g_stSipUserAgentCSipDigestClientAuthSvc;
extern STraceNode g_stSipUserAgentCSipRegistrationSvc;
extern STraceNode g_stSipUserAgentCSipRedirectionSvc;
extern STraceNode g_stSipUserAgentCSipPublishSvc;
extern STraceNode g_stSipUserAgentCSipPrivacySvc;
extern STraceNode g_stSipUserAgentCSipUaAssertedIdentitySvc;
extern STraceNode g_stSipUserAgentCSipSubscriberSvc;
extern STraceNode g_stSipUserAgentCSipNotifierSvc;
extern STraceNode g_stSipUserAgentCSipReferrerSvc;
extern STraceNode g_stSipUserAgentCSipRefereeSvc;
extern STraceNode g_stSipUserAgentCSipTransferSvc07;
extern STraceNode g_stSipUserAgentCSipGlareSvc;
extern STraceNode g_stSipUserAgentCSipReplacesSvc;
extern STraceNode g_stSipUserAgentCSipSessionTimerSvc;
extern STraceNode g_stSipUserAgentCSipUpdateSvc;
extern STraceNode g_stSipUserAgentCSipReliableProvisionalResponseSvc;

// The SIP stack's node must be registered first; false when a registration fails.
bool RegisterSipUserAgentTraceNodes();
// Takes out the group node alone. The stack initializer does not call this: on its way down it
// unregisters the node of the whole SIP stack instead.
void UnregisterSipUserAgentTraceNodes();
