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
    ISceGlobalConfig* pGlobal = nullptr;
    SceGetGlobalConfig(&pGlobal);
    if (pGlobal == nullptr)
    {
        return resFE_INVALID_STATE;
    }
    const QvResult res = pGlobal->QueryIf(pIid, ppInterface);
    pGlobal->ReleaseIfRef();
    return res;
}

QvResult InitializeSceGlobalConfig()
{
    ISceGlobalConfig* pGlobal = nullptr;
    SceGetGlobalConfig(&pGlobal);
    if (pGlobal != nullptr)
    {
        pGlobal->ReleaseIfRef();
        return resFE_INVALID_STATE;
    }
    const QvResult res =
        CreateEComInstance(&CLSID_CSceGlobalConfig, nullptr, &IID_ISceGlobalConfig, reinterpret_cast<void**>(&pGlobal));
    if (QV_FAILED(res))
    {
        return res;
    }
    SceSetGlobalConfig(pGlobal);
    pGlobal->ReleaseIfRef();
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
