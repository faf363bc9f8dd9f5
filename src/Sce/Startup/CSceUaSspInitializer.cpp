#include "Sce/Startup/CSceUaSspInitializer.h"

#include "Framework/Basic/QvTrace.h"
#include "Sce/SceCore/SceCoreTrace.h"
#include "Sce/Startup/CSceCoreComponentsInitializer.h"
#include "Sce/SceUaSsp/CUaSspBlindMwi.h"
#include "Sce/SceUaSsp/CUaSspMwi.h"
#include "Sce/SceUaSsp/CUaSspMwiConfig.h"
#include "Sce/SceUaSsp/CUaSspMwiHandler.h"
#include "Sce/SceUaSsp/CUaSspRegistration.h"
#include "Sce/SceUaSsp/CUaSspRegistrationConfig.h"
#include "Sce/SceUaSsp/SceUaSspTrace.h"

unsigned CSceUaSspInitializer::ms_uInitializationCount = 0;
unsigned CSceUaSspInitializer::ms_uNumSuccessfulInitialize = 0;
void (*CSceUaSspInitializer::ms_apfnFinalizeToCall[CSceUaSspInitializer::uMODULE_COUNT + 2])() = {};
CSceUaSspInitializer::PFNRowHook CSceUaSspInitializer::ms_pfnRowHook = nullptr;

// A row without steps is a class not built yet: it keeps its place in the order.
// clang-format off
const CSceUaSspInitializer::SModule CSceUaSspInitializer::ms_astINITIALIZE_FINALIZE[uMODULE_COUNT] = {
    {nullptr, nullptr, "CUaSspCallHandler"},
    {nullptr, nullptr, "CUaSspCall"},
    {nullptr, nullptr, "CUaSspCallConfig"},
    {nullptr, nullptr, "CUaSspCallEventInfo"},
    {&CUaSspMwiHandler::InitializeCUaSspMwiHandler, &CUaSspMwiHandler::FinalizeCUaSspMwiHandler, "CUaSspMwiHandler"},
    {&CUaSspBlindMwi::InitializeCUaSspBlindMwi, &CUaSspBlindMwi::FinalizeCUaSspBlindMwi, "CUaSspBlindMwi"},
    {&CUaSspMwi::InitializeCUaSspMwi, &CUaSspMwi::FinalizeCUaSspMwi, "CUaSspMwi"},
    {&CUaSspMwiConfig::InitializeCUaSspMwiConfig, &CUaSspMwiConfig::FinalizeCUaSspMwiConfig, "CUaSspMwiConfig"},
    {&CUaSspRegistration::InitializeCUaSspRegistration, &CUaSspRegistration::FinalizeCUaSspRegistration,
     "CUaSspRegistration"},
    {&CUaSspRegistrationConfig::InitializeCUaSspRegistrationConfig,
     &CUaSspRegistrationConfig::FinalizeCUaSspRegistrationConfig, "CUaSspRegistrationConfig"},
};
// clang-format on

QvResult CSceUaSspInitializer::Initialize()
{
    if (ms_uInitializationCount++ != 0)
    {
        QvTrace4(0, &g_stSceInit, "CSceUaSspInitializer(static)::Initialize-SUCCEEDED");
        return resS_OK;
    }
    QvResult res = CSceCoreComponentsInitializer::Initialize();
    if (QV_FAILED(res))
    {
        Finalize();
        return res;
    }
    SceRecordStep(ms_apfnFinalizeToCall, ms_uNumSuccessfulInitialize, &CSceCoreComponentsInitializer::Finalize);
    UaSspRegisterTraceNodes();
    SceRecordStep(ms_apfnFinalizeToCall, ms_uNumSuccessfulInitialize, &UaSspUnregisterTraceNodes);
    if (QV_FAILED(InitializeHelper()))
    {
        Finalize();
        return resFE_FAIL;
    }
    QvTrace4(0, &g_stSceInit, "CSceUaSspInitializer(static)::Initialize-SUCCEEDED");
    return resS_OK;
}

QvResult CSceUaSspInitializer::InitializeHelper()
{
    return SceRunModuleTable(ms_astINITIALIZE_FINALIZE, uMODULE_COUNT, ms_pfnRowHook, "CSceUaSspInitializer",
                             &g_stSceInit, ms_apfnFinalizeToCall, ms_uNumSuccessfulInitialize);
}

void CSceUaSspInitializer::Finalize()
{
    if (ms_uInitializationCount == 0 || --ms_uInitializationCount != 0)
    {
        return;
    }
    SceUndoSteps(ms_apfnFinalizeToCall, ms_uNumSuccessfulInitialize);
}
