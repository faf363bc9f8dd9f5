/*
 * Holds the storage of the trace nodes of the core components and hangs them into the trace tree.
 * Registration starts with the SIP types' nodes, then places one node for each component under
 * g_stSceCoreComponents, with an "Ecom" child and for some also an "Initialization" child. The XML
 * node is the exception and goes directly under g_stSce. The unregister function takes the upper
 * nodes off again and ends with the SIP types, the reverse of the start-up order.
 */
#include "Sce/SceCoreComponents/SceCoreComponentsTrace.h"

#include "Sce/SceCommon/SceTrace.h"
#include "Sce/SceSipTypes/SceSipTypesTrace.h"

// The tree is given the addresses of these objects, so they have static storage and stay valid for
// as long as they are registered.
STraceNode g_stSceUserConfig;
STraceNode g_stSceUserConfigEcom;
STraceNode g_stSceAuthentication;
STraceNode g_stSceAuthenticationEcom;
STraceNode g_stScePersistentConnectionList;
STraceNode g_stScePersistentConnectionListEcom;
STraceNode g_stScePublisher;
STraceNode g_stScePublisherEcom;
STraceNode g_stScePublisherInitialization;
STraceNode g_stSceSubscriber;
STraceNode g_stSceSubscriberEcom;
STraceNode g_stSceSubscriberInitialization;
STraceNode g_stSceNotifier;
STraceNode g_stSceNotifierEcom;
STraceNode g_stSceNotifierInitialization;
STraceNode g_stSceDefaultHandler;
STraceNode g_stSceDefaultHandlerEcom;
STraceNode g_stSceOodRequestSender;
STraceNode g_stSceOodRequestSenderEcom;
STraceNode g_stSceGenericEventInfo;
STraceNode g_stSceGenericEventInfoEcom;
STraceNode g_stSceXml;

// A parent is registered before its own children throughout, for example Publisher before its
// "Ecom" and "Initialization" nodes; keep that order when a component is added. The label "Ecom"
// repeats under many parents, so it is the parent that tells such nodes apart.
void SceCoreComponentsRegisterTraceNodes()
{
    SceSipTypesRegisterTraceNodes();
    QvTraceRegisterNode(&g_stSceCoreComponents, &g_stSceAuthentication, "Authentication");
    QvTraceRegisterNode(&g_stSceAuthentication, &g_stSceAuthenticationEcom, "Ecom");
    QvTraceRegisterNode(&g_stSceCoreComponents, &g_stScePublisher, "Publisher");
    QvTraceRegisterNode(&g_stScePublisher, &g_stScePublisherEcom, "Ecom");
    QvTraceRegisterNode(&g_stScePublisher, &g_stScePublisherInitialization, "Initialization");
    QvTraceRegisterNode(&g_stSceCoreComponents, &g_stSceSubscriber, "Subscriber");
    QvTraceRegisterNode(&g_stSceSubscriber, &g_stSceSubscriberEcom, "Ecom");
    QvTraceRegisterNode(&g_stSceSubscriber, &g_stSceSubscriberInitialization, "Initialization");
    QvTraceRegisterNode(&g_stSceCoreComponents, &g_stSceNotifier, "Notifier");
    QvTraceRegisterNode(&g_stSceNotifier, &g_stSceNotifierEcom, "Ecom");
    QvTraceRegisterNode(&g_stSceNotifier, &g_stSceNotifierInitialization, "Initialization");
    QvTraceRegisterNode(&g_stSceCoreComponents, &g_stSceUserConfig, "UserConfig");
    QvTraceRegisterNode(&g_stSceUserConfig, &g_stSceUserConfigEcom, "Ecom");
    QvTraceRegisterNode(&g_stSceCoreComponents, &g_stSceDefaultHandler, "DefaultHandler");
    QvTraceRegisterNode(&g_stSceDefaultHandler, &g_stSceDefaultHandlerEcom, "Ecom");
    QvTraceRegisterNode(&g_stSceCoreComponents, &g_stSceOodRequestSender, "OodRequestSender");
    QvTraceRegisterNode(&g_stSceOodRequestSender, &g_stSceOodRequestSenderEcom, "Ecom");
    QvTraceRegisterNode(&g_stSceCoreComponents, &g_stSceGenericEventInfo, "GenericEventInfo");
    QvTraceRegisterNode(&g_stSceGenericEventInfo, &g_stSceGenericEventInfoEcom, "Ecom");
    QvTraceRegisterNode(&g_stSceCoreComponents, &g_stScePersistentConnectionList, "PersistentConnectionList");
    QvTraceRegisterNode(&g_stScePersistentConnectionList, &g_stScePersistentConnectionListEcom, "Ecom");
    // Its parent is g_stSce rather than g_stSceCoreComponents, and the unregister call has to name
    // the same parent.
    QvTraceRegisterNode(&g_stSce, &g_stSceXml, "Xml");
}

// Each node attached directly to g_stSceCoreComponents or g_stSce above has its matching call
// here. The "Ecom" and "Initialization" nodes get no call of their own, so a new component needs
// one line here however many children it has.
void SceCoreComponentsUnregisterTraceNodes()
{
    QvTraceUnregisterNode(&g_stSce, &g_stSceXml);
    QvTraceUnregisterNode(&g_stSceCoreComponents, &g_stScePublisher);
    QvTraceUnregisterNode(&g_stSceCoreComponents, &g_stSceSubscriber);
    QvTraceUnregisterNode(&g_stSceCoreComponents, &g_stSceNotifier);
    QvTraceUnregisterNode(&g_stSceCoreComponents, &g_stSceDefaultHandler);
    QvTraceUnregisterNode(&g_stSceCoreComponents, &g_stSceOodRequestSender);
    QvTraceUnregisterNode(&g_stSceCoreComponents, &g_stSceGenericEventInfo);
    QvTraceUnregisterNode(&g_stSceCoreComponents, &g_stSceUserConfig);
    QvTraceUnregisterNode(&g_stSceCoreComponents, &g_stSceAuthentication);
    QvTraceUnregisterNode(&g_stSceCoreComponents, &g_stScePersistentConnectionList);
    SceSipTypesUnregisterTraceNodes();
}
