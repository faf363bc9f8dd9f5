// Trace nodes of the engine's core components under "Sce/CoreComponents".
#pragma once

#include "Framework/Basic/QvTrace.h"

// Defined in SceCoreComponentsTrace.cpp. A new node needs its declaration here, its definition
// there and a call in both functions below.
extern STraceNode g_stSceUserConfig;
extern STraceNode g_stSceUserConfigEcom;
extern STraceNode g_stSceAuthentication;
extern STraceNode g_stSceAuthenticationEcom;
extern STraceNode g_stScePersistentConnectionList;
extern STraceNode g_stScePersistentConnectionListEcom;
extern STraceNode g_stScePublisher;
extern STraceNode g_stScePublisherEcom;
extern STraceNode g_stScePublisherInitialization;
extern STraceNode g_stSceSubscriber;
extern STraceNode g_stSceSubscriberEcom;
extern STraceNode g_stSceSubscriberInitialization;
extern STraceNode g_stSceNotifier;
extern STraceNode g_stSceNotifierEcom;
extern STraceNode g_stSceNotifierInitialization;
extern STraceNode g_stSceDefaultHandler;
extern STraceNode g_stSceDefaultHandlerEcom;
extern STraceNode g_stSceOodRequestSender;
extern STraceNode g_stSceOodRequestSenderEcom;
extern STraceNode g_stSceGenericEventInfo;
extern STraceNode g_stSceGenericEventInfoEcom;
extern STraceNode g_stSceXml;

// Also registers the SIP types' nodes, so a caller of this function need not do so itself.
void SceCoreComponentsRegisterTraceNodes();
// Counterpart of the registration; it takes the SIP types' nodes off too, after the components'
// own.
void SceCoreComponentsUnregisterTraceNodes();
