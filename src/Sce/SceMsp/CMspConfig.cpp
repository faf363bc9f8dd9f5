/*
 * Makes the media session proxy settings available as a class of the ECom factory and announces
 * that class to the global configuration. Initialization runs in that order and withdraws the
 * factory again when a later step fails, so it either succeeds as a whole or leaves no class
 * registered.
 */
#include "Sce/SceMsp/CMspConfig.h"

#include <new>

#include "Framework/Basic/CSharedPtr.h"
#include "Framework/ECom/EComFactory.h"
#include "Framework/ECom/EComUtils.h"
#include "Sce/SceCommon/ISceGlobalConfig.h"
#include "Sce/SceMsp/MspTrace.h"

// Answers IID_IMspConfig itself with a reference that the caller must release. Any other
// identifier, and a null argument, is left to the base class.
QvResult CMspConfig::NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface)
{
    if (pIid != nullptr && ppInterface != nullptr && IsEqualSEComGuid(pIid, &IID_IMspConfig))
    {
        *ppInterface = CSharedPtr<IMspConfig>(this).Detach();
        return resS_OK;
    }
    return CEComDelegatingUnknown::NonDelegatingQueryIf(pIid, ppInterface);
}

// Accepts an outer object, which is what lets the settings be aggregated; the outer is passed on
// to the base class. When memory runs out, *ppCreated is null and the result says so.
QvResult CMspConfig::CreateInstance(IEComUnknown* pOuter, CEComUnknown** ppCreated)
{
    if (ppCreated == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    *ppCreated = new (std::nothrow) CMspConfig(pOuter);
    return *ppCreated != nullptr ? resS_OK : resFE_OUT_OF_MEMORY;
}

QvResult CMspConfig::InitializeCMspConfig()
{
    QvTrace8(0, &g_stSceMspConfig, "CMspConfig(static)::InitializeCMspConfig()-Enter");
    // The factory comes first because the global configuration is later given nothing but the
    // class id.
    if (QV_FAILED(RegisterECom(&CLSID_CMspConfig, &CMspConfig::CreateInstance)))
    {
        QvTrace2(0, &g_stSceMspConfig, "CMspConfig(static)::InitializeCMspConfig-unable to register to ECOM mechanism");
        return resFE_FAIL;
    }
    CSharedPtr<ISceGlobalConfig> spGlobalConfig;
    ISceGlobalConfig* pGlobalConfig = nullptr;
    QvResult res = SceGetGlobalConfig(&pGlobalConfig);
    // The getter hands over a reference of its own, so it is adopted here and not counted a second
    // time.
    spGlobalConfig = AdoptShared(pGlobalConfig);
    if (!spGlobalConfig)
    {
        if (QV_SUCCEEDED(res))
        {
            // A success code that came with a null pointer is turned into a failure; otherwise the
            // caller would read success although the class is unregistered just below.
            res = resFE_INVALID_STATE;
        }
        QvTrace2(0, &g_stSceMspConfig,
                 "CMspConfig(static)::InitializeCMspConfig() - Error %x while trying to register MSP global config",
                 res);
        UnregisterECom(&CLSID_CMspConfig);
        return res;
    }
    res = spGlobalConfig->RegisterGlobalConfigObject(&CLSID_CMspConfig);
    spGlobalConfig.Reset(nullptr);
    if (QV_FAILED(res))
    {
        // Rolls back the first step; the result of the failed registration still reaches the
        // caller.
        UnregisterECom(&CLSID_CMspConfig);
    }
    return res;
}

void CMspConfig::FinalizeCMspConfig()
{
    UnregisterECom(&CLSID_CMspConfig);
}
