/*
 * Creates, hands out and drops the one engine-wide configuration object, which is held behind
 * SceHeldGlobalConfig and SceSetGlobalConfig. SceGetGlobalConfig finds it only between
 * InitializeSceGlobalConfig and FinalizeSceGlobalConfig.
 */
#include "Sce/SceCore/SceGlobalConfig.h"

#include "Framework/ECom/EComFactory.h"
#include "Framework/ECom/EComUtils.h"
#include "Sce/SceCommon/CSceConfigStandIns.h"

QvResult SceGetGlobalConfig(const SEComGuid* pIid, void** ppInterface)
{
    if (pIid == nullptr || ppInterface == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    // The local reference keeps the object alive while it is queried.
    const CSharedPtr<ISceGlobalConfig> spGlobal = SceHeldGlobalConfig();
    return spGlobal ? spGlobal->QueryIf(pIid, ppInterface) : resFE_INVALID_STATE;
}

QvResult InitializeSceGlobalConfig()
{
    if (SceHeldGlobalConfig())
    {
        return resFE_INVALID_STATE;
    }
    CSharedPtr<ISceGlobalConfig> spGlobal;
    const QvResult res =
        CreateEComInstance(&CLSID_CSceGlobalConfig, nullptr, &IID_ISceGlobalConfig, spGlobal.Receive());
    if (QV_FAILED(res))
    {
        return res;
    }
    // The local reference ends on return, so from here on the held one keeps the object alive.
    SceSetGlobalConfig(spGlobal.Get());
    return resS_OK;
}

QvResult FinalizeSceGlobalConfig()
{
    SceSetGlobalConfig(nullptr);
    return resS_OK;
}

QvResult InitializeCSceGlobalConfig()
{
    return CSceGlobalConfig::Initialize();
}

QvResult FinalizeCSceGlobalConfig()
{
    CSceGlobalConfig::Finalize();
    return resS_OK;
}
