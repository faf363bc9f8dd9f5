#include "Sce/Startup/CSceCoreComponentsInitializer.h"

#include "Framework/Basic/QvTrace.h"
#include "Sce/SceCore/SceCoreTrace.h"
#include "Sce/SceCoreComponents/CSceGenericEventInfo.h"
#include "Sce/SceCoreComponents/CSceGruuConfig.h"
#include "Sce/SceCoreComponents/CScePersistentConnectionList.h"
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

// The classes of the components still to come take their rows where the table order puts them.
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
};

void CSceCoreComponentsInitializer::Record(void (*pfnFinalize)())
{
    ms_apfnFinalizeToCall[ms_uNumSuccessfulInitialize++] = pfnFinalize;
}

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
    Record(&CSceCoreInitializer::Finalize);
    res = CSceStackServicesInitializer::Initialize();
    if (QV_FAILED(res))
    {
        Finalize();
        return res;
    }
    Record(&CSceStackServicesInitializer::Finalize);
    SceCoreComponentsRegisterTraceNodes();
    Record(&SceCoreComponentsUnregisterTraceNodes);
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
            QvTrace2(0, &g_stSceInit, "CSceCoreComponentsInitializer(static)::InitializeHelper-Failed to initialize %s",
                     rRow.m_pszName);
            return resFE_FAIL;
        }
        Record(rRow.m_pfnFinalize);
    }
    return resS_OK;
}

void CSceCoreComponentsInitializer::Finalize()
{
    if (ms_uInitializationCount == 0 || --ms_uInitializationCount != 0)
    {
        return;
    }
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
