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

void CSceCoreInitializer::Record(void (*pfnFinalize)())
{
    ms_apfnFinalizeToCall[ms_uNumSuccessfulInitialize++] = pfnFinalize;
}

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
    Record(&CSipStackInitializer::Finalize);
    SceCoreRegisterTraceNodes();
    Record(&SceCoreUnregisterTraceNodes);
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
    for (unsigned u = 0; u < uMODULE_COUNT; ++u)
    {
        const SModule& rRow = ms_astINITIALIZE_FINALIZE[u];
        QvResult res = ms_pfnRowHook != nullptr ? ms_pfnRowHook(u) : resS_OK;
        if (QV_SUCCEEDED(res) && rRow.m_pfnInitialize != nullptr)
        {
            res = rRow.m_pfnInitialize();
        }
        if (QV_FAILED(res))
        {
            QvTrace2(0, &g_stSceInit, "CSceCoreInitializer(static)::InitializeHelper-Failed to initialize %s",
                     rRow.m_pszName);
            return resFE_FAIL;
        }
        Record(rRow.m_pfnFinalize);
    }
    return resS_OK;
}

void CSceCoreInitializer::Finalize()
{
    if (ms_uInitializationCount == 0 || --ms_uInitializationCount != 0)
    {
        return;
    }
    // Recorded in order: the stack, the trace nodes, then the rows; undone from the last.
    while (ms_uNumSuccessfulInitialize != 0)
    {
        void (*pfnFinalize)() = ms_apfnFinalizeToCall[--ms_uNumSuccessfulInitialize];
        ms_apfnFinalizeToCall[ms_uNumSuccessfulInitialize] = nullptr;
        if (pfnFinalize != nullptr)
        {
            pfnFinalize();
        }
    }
}
