#include "Sce/Startup/CSceCoreComponentsInitializer.h"

#include "Framework/Basic/QvTrace.h"
#include "Sce/SceCore/SceCoreTrace.h"
#include "Sce/SceCoreComponents/CSceDefaultHandler.h"
#include "Sce/SceCoreComponents/CSceGenericEventInfo.h"
#include "Sce/SceCoreComponents/CSceGruuConfig.h"
#include "Sce/SceCoreComponents/CSceNotifier.h"
#include "Sce/SceCoreComponents/CSceNotifierHandler.h"
#include "Sce/SceCoreComponents/CSceOodRequestSender.h"
#include "Sce/SceCoreComponents/CScePersistentConnectionList.h"
#include "Sce/SceCoreComponents/CScePublisher.h"
#include "Sce/SceCoreComponents/CSceSubscriber.h"
#include "Sce/SceCoreComponents/CSceUaCapabilitiesConfig.h"
#include "Sce/SceCoreComponents/CSceUserAuthentication.h"
#include "Sce/SceCoreComponents/CSceUserConfig.h"
#include "Sce/SceCoreComponents/CSceUserEventControl.h"
#include "Sce/SceCoreComponents/CSceUserIdentityConfig.h"
#include "Sce/SceCoreComponents/CSceUserSecurityConfig.h"
#include "Sce/SceCoreComponents/SceCoreComponentsTrace.h"
#include "Sce/Startup/CSceCoreInitializer.h"
#include "Sce/Startup/CSceStackServicesInitializer.h"

namespace
{
// A row without steps is a class not built yet: it keeps its place in the order.
const SSceModule astCORE_COMPONENTS_MODULES[CSceCoreComponentsInitializer::uMODULE_COUNT] = {
    {&CSceUserConfig::InitializeCSceUserConfig, &CSceUserConfig::FinalizeCSceUserConfig, "CSceUserConfig"},
    {&CSceGruuConfig::InitializeCSceGruuConfig, &CSceGruuConfig::FinalizeCSceGruuConfig, "CSceGruuConfig"},
    {&CSceUaCapabilitiesConfig::InitializeCSceUaCapabilitiesConfig,
     &CSceUaCapabilitiesConfig::FinalizeCSceUaCapabilitiesConfig, "CSceUaCapabilitiesConfig"},
    {&CSceUserAuthentication::InitializeCSceUserAuthentication, &CSceUserAuthentication::FinalizeCSceUserAuthentication,
     "CSceUserAuthentication"},
    {&CSceUserSecurityConfig::InitializeCSceUserSecurityConfig, &CSceUserSecurityConfig::FinalizeCSceUserSecurityConfig,
     "CSceUserSecurityConfig"},
    {&CSceUserIdentityConfig::InitializeCSceUserIdentityConfig, &CSceUserIdentityConfig::FinalizeCSceUserIdentityConfig,
     "CSceUserIdentityConfig"},
    {&CSceUserEventControl::InitializeCSceUserEventControl, &CSceUserEventControl::FinalizeCSceUserEventControl,
     "CSceUserEventControl"},
    {&CSceGenericEventInfo::InitializeCSceGenericEventInfo, &CSceGenericEventInfo::FinalizeCSceGenericEventInfo,
     "CSceGenericEventInfo"},
    {&CScePersistentConnectionList::InitializeCScePersistentConnectionList,
     &CScePersistentConnectionList::FinalizeCScePersistentConnectionList, "CScePersistentConnectionList"},
    {&CSceDefaultHandler::InitializeCSceDefaultHandler, &CSceDefaultHandler::FinalizeCSceDefaultHandler,
     "CSceDefaultHandler"},
    {&CSceOodRequestSender::InitializeCSceOodRequestSender, &CSceOodRequestSender::FinalizeCSceOodRequestSender,
     "CSceOodRequestSender"},
    {&CScePublisher::InitializeCScePublisher, &CScePublisher::FinalizeCScePublisher, "CScePublisher"},
    {&CSceSubscriber::InitializeCSceSubscriber, &CSceSubscriber::FinalizeCSceSubscriber, "CSceSubscriber"},
    {&CSceNotifier::InitializeCSceNotifier, &CSceNotifier::FinalizeCSceNotifier, "CSceNotifier"},
    {&CSceNotifierHandler::InitializeCSceNotifierHandler, &CSceNotifierHandler::FinalizeCSceNotifierHandler,
     "CSceNotifierHandler"},
};

const SSceModule astCORE_COMPONENTS_LEADING[CSceCoreComponentsInitializer::uLEADING_COUNT] = {
    {&CSceCoreInitializer::Initialize, &CSceCoreInitializer::Finalize, "CSceCoreInitializer"},
    {&CSceStackServicesInitializer::Initialize, &CSceStackServicesInitializer::Finalize,
     "CSceStackServicesInitializer"},
    {&SceInfallibleStep<&SceCoreComponentsRegisterTraceNodes>, &SceCoreComponentsUnregisterTraceNodes, "trace nodes"},
};
}  // namespace

const SSceInitializerDesc CSceCoreComponentsInitializer::ms_stDESC = {"CSceCoreComponentsInitializer", &g_stSceInit,
                                                                      astCORE_COMPONENTS_LEADING,      uLEADING_COUNT,
                                                                      astCORE_COMPONENTS_MODULES,      uMODULE_COUNT};
