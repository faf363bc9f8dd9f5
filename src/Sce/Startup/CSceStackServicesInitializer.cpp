#include "Sce/Startup/CSceStackServicesInitializer.h"

#include "Framework/Basic/QvTrace.h"
#include "Sce/SceStackServices/CSipGenericClientAuthenticationSvc.h"
#include "Sce/SceStackServices/CSipPacketObserverSvc.h"
#include "Sce/SceStackServices/SceStackServicesTrace.h"

unsigned CSceStackServicesInitializer::ms_uInitializationCount = 0;
unsigned CSceStackServicesInitializer::ms_uNumSuccessfulInitialize = 0;
void (*CSceStackServicesInitializer::ms_apfnFinalizeToCall[CSceStackServicesInitializer::uMODULE_COUNT + 2])() = {};
CSceStackServicesInitializer::PFNRowHook CSceStackServicesInitializer::ms_pfnRowHook = nullptr;

const CSceStackServicesInitializer::SModule CSceStackServicesInitializer::ms_astINITIALIZE_FINALIZE[uMODULE_COUNT] = {
    {&CSipPacketObserverSvc::InitializeCSipPacketObserverSvc, &CSipPacketObserverSvc::FinalizeCSipPacketObserverSvc,
     "CSipPacketObserverSvc"},
    {&CSipGenericClientAuthenticationSvc::InitializeCSipGenericClientAuthenticationSvc,
     &CSipGenericClientAuthenticationSvc::FinalizeCSipGenericClientAuthenticationSvc,
     "CSipGenericClientAuthenticationSvc"},
};

QvResult CSceStackServicesInitializer::Initialize()
{
    if (ms_uInitializationCount++ != 0)
    {
        QvTrace4(0, &g_stSceStackServices, "CSceStackServicesInitializer(static)::Initialize-SUCCEEDED");
        return resS_OK;
    }
    SceStackServicesRegisterTraceNodes();
    SceRecordStep(ms_apfnFinalizeToCall, ms_uNumSuccessfulInitialize, &SceStackServicesUnregisterTraceNodes);
    if (QV_FAILED(InitializeHelper()))
    {
        Finalize();
        return resFE_FAIL;
    }
    QvTrace4(0, &g_stSceStackServices, "CSceStackServicesInitializer(static)::Initialize-SUCCEEDED");
    return resS_OK;
}

QvResult CSceStackServicesInitializer::InitializeHelper()
{
    return SceRunModuleTable(ms_astINITIALIZE_FINALIZE, uMODULE_COUNT, ms_pfnRowHook, "CSceStackServicesInitializer",
                             &g_stSceStackServices, ms_apfnFinalizeToCall, ms_uNumSuccessfulInitialize);
}

void CSceStackServicesInitializer::Finalize()
{
    if (ms_uInitializationCount == 0 || --ms_uInitializationCount != 0)
    {
        return;
    }
    SceUndoSteps(ms_apfnFinalizeToCall, ms_uNumSuccessfulInitialize);
}
