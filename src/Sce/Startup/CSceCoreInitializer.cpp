#include "Sce/Startup/CSceCoreInitializer.h"

#include "Framework/Basic/QvTrace.h"
#include "Sce/SceCore/CSceCoreConfig.h"
#include "Sce/SceCore/SceCoreTrace.h"
#include "Sce/SceCore/SceGlobalConfig.h"
#include "Sce/SceSipTypes/SipTypes.h"
#include "SipStack/Startup/CSipStackInitializer.h"

unsigned CSceCoreInitializer::ms_uInitializationCount = 0;
unsigned CSceCoreInitializer::ms_uNumSuccessfulInitialize = 0;
void (*CSceCoreInitializer::ms_apfnFinalizeToCall[CSceCoreInitializer::uMODULE_COUNT + 2])() = {};
CSceCoreInitializer::PFNRowHook CSceCoreInitializer::ms_pfnRowHook = nullptr;

const CSceCoreInitializer::SModule CSceCoreInitializer::ms_astINITIALIZE_FINALIZE[uMODULE_COUNT] = {
    {&InitializeCSceGlobalConfig, [] { FinalizeCSceGlobalConfig(); }, "CSceGlobalConfig"},
    {&InitializeSceGlobalConfig, [] { FinalizeSceGlobalConfig(); }, "SceGlobalConfig"},
    {&InitializeSipOptionTags, [] { FinalizeSipOptionTags(); }, "SipOptionTags"},
    {&InitializeSipFeatureTags, [] { FinalizeSipFeatureTags(); }, "SipFeatureTags"},
    {&InitializeSipRequestDispositionDirectives, [] { FinalizeSipRequestDispositionDirectives(); },
     "SipRequestDispositionDirectives"},
    {&InitializeSipMethodTypes, [] { FinalizeSipMethodTypes(); }, "SipMethodTypes"},
    {&InitializeSipMediaTypes, [] { FinalizeSipMediaTypes(); }, "SipMediaTypes"},
    {&InitializeSipEventTypes, [] { FinalizeSipEventTypes(); }, "SipEventTypes"},
    {&CSceCoreConfig::InitializeCSceCoreConfig, &CSceCoreConfig::FinalizeCSceCoreConfig, "CSceCoreConfig"},
};

QvResult CSceCoreInitializer::Initialize()
{
    if (ms_uInitializationCount++ != 0)
    {
        QvTrace4(0, &g_stSceInit, "CSceCoreInitializer(static)::Initialize-SUCCEEDED");
        return resS_OK;
    }
    QvResult res = CSipStackInitializer::Initialize();
    if (QV_FAILED(res))
    {
        Finalize();
        return res;
    }
    SceRecordStep(ms_apfnFinalizeToCall, ms_uNumSuccessfulInitialize, &CSipStackInitializer::Finalize);
    SceCoreRegisterTraceNodes();
    SceRecordStep(ms_apfnFinalizeToCall, ms_uNumSuccessfulInitialize, &SceCoreUnregisterTraceNodes);
    if (QV_FAILED(InitializeHelper()))
    {
        Finalize();
        return resFE_FAIL;
    }
    QvTrace4(0, &g_stSceInit, "CSceCoreInitializer(static)::Initialize-SUCCEEDED");
    return resS_OK;
}

QvResult CSceCoreInitializer::InitializeHelper()
{
    return SceRunModuleTable(ms_astINITIALIZE_FINALIZE, uMODULE_COUNT, ms_pfnRowHook, "CSceCoreInitializer",
                             &g_stSceInit, ms_apfnFinalizeToCall, ms_uNumSuccessfulInitialize);
}

void CSceCoreInitializer::Finalize()
{
    if (ms_uInitializationCount == 0 || --ms_uInitializationCount != 0)
    {
        return;
    }
    SceUndoSteps(ms_apfnFinalizeToCall, ms_uNumSuccessfulInitialize);
}
