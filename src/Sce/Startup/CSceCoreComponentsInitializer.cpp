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

unsigned CSceCoreComponentsInitializer::ms_uInitializationCount = 0;
unsigned CSceCoreComponentsInitializer::ms_uNumSuccessfulInitialize = 0;
void (*CSceCoreComponentsInitializer::ms_apfnFinalizeToCall[CSceCoreComponentsInitializer::uMODULE_COUNT + 3])() = {};
CSceCoreComponentsInitializer::PFNRowHook CSceCoreComponentsInitializer::ms_pfnRowHook = nullptr;

// A row without steps is a class not built yet: it keeps its place in the order.
const CSceCoreComponentsInitializer::SModule CSceCoreComponentsInitializer::ms_astINITIALIZE_FINALIZE[uMODULE_COUNT] = {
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

QvResult CSceCoreComponentsInitializer::Initialize()
{
    if (ms_uInitializationCount++ != 0)
    {
        QvTrace4(0, &g_stSceInit, "CSceCoreComponentsInitializer(static)::Initialize-SUCCEEDED");
        return resS_OK;
    }
    QvResult res = CSceCoreInitializer::Initialize();
    if (QV_FAILED(res))
    {
        Finalize();
        return res;
    }
    SceRecordStep(ms_apfnFinalizeToCall, ms_uNumSuccessfulInitialize, &CSceCoreInitializer::Finalize);
    res = CSceStackServicesInitializer::Initialize();
    if (QV_FAILED(res))
    {
        Finalize();
        return res;
    }
    SceRecordStep(ms_apfnFinalizeToCall, ms_uNumSuccessfulInitialize, &CSceStackServicesInitializer::Finalize);
    SceCoreComponentsRegisterTraceNodes();
    SceRecordStep(ms_apfnFinalizeToCall, ms_uNumSuccessfulInitialize, &SceCoreComponentsUnregisterTraceNodes);
    if (QV_FAILED(InitializeHelper()))
    {
        Finalize();
        return resFE_FAIL;
    }
    QvTrace4(0, &g_stSceInit, "CSceCoreComponentsInitializer(static)::Initialize-SUCCEEDED");
    return resS_OK;
}

QvResult CSceCoreComponentsInitializer::InitializeHelper()
{
    return SceRunModuleTable(ms_astINITIALIZE_FINALIZE, uMODULE_COUNT, ms_pfnRowHook, "CSceCoreComponentsInitializer",
                             &g_stSceInit, ms_apfnFinalizeToCall, ms_uNumSuccessfulInitialize);
}

void CSceCoreComponentsInitializer::Finalize()
{
    if (ms_uInitializationCount == 0 || --ms_uInitializationCount != 0)
    {
        return;
    }
    SceUndoSteps(ms_apfnFinalizeToCall, ms_uNumSuccessfulInitialize);
}
