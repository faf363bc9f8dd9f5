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

void CSceStackServicesInitializer::Record(void (*pfnFinalize)())
{
    ms_apfnFinalizeToCall[ms_uNumSuccessfulInitialize++] = pfnFinalize;
}

QvResult CSceStackServicesInitializer::Initialize()
{
    if (ms_uInitializationCount++ != 0)
    {
        QvTrace4(0, &g_stSceStackServices, "CSceStackServicesInitializer(static)::Initialize-SUCCEEDED");
        return resS_OK;
    }
    SceStackServicesRegisterTraceNodes();
    Record(&SceStackServicesUnregisterTraceNodes);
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
            QvTrace2(0, &g_stSceStackServices,
                     "CSceStackServicesInitializer(static)::InitializeHelper-Failed to initialize %s", rRow.m_pszName);
            return resFE_FAIL;
        }
        Record(rRow.m_pfnFinalize);
    }
    return resS_OK;
}

void CSceStackServicesInitializer::Finalize()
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
