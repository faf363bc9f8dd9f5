#include "Sce/SceCommon/CSceConfigStandIns.h"

#include <new>

#include "Framework/ECom/EComFactory.h"
#include "Framework/ECom/EComUtils.h"

namespace
{
ISceGlobalConfig* gs_pGlobalConfig = nullptr;
}  // namespace

QvResult SceGetGlobalConfig(ISceGlobalConfig** ppConfig)
{
    if (ppConfig == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    *ppConfig = gs_pGlobalConfig;
    if (gs_pGlobalConfig != nullptr)
    {
        gs_pGlobalConfig->AddIfRef();
    }
    return resS_OK;
}

void SceSetGlobalConfig(ISceGlobalConfig* pConfig)
{
    if (pConfig != nullptr)
    {
        pConfig->AddIfRef();
    }
    if (gs_pGlobalConfig != nullptr)
    {
        gs_pGlobalConfig->ReleaseIfRef();
    }
    gs_pGlobalConfig = pConfig;
}

QvResult CSceGlobalConfig::NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface)
{
    if (pIid != nullptr && ppInterface != nullptr && IsEqualSEComGuid(pIid, &IID_ISceGlobalConfig))
    {
        *ppInterface = static_cast<ISceGlobalConfig*>(this);
        AddIfRef();
        return resS_OK;
    }
    return CSceAggregate::NonDelegatingQueryIf(pIid, ppInterface);
}

QvResult CSceGlobalConfig::CreateInstance(IEComUnknown* pOuter, CEComUnknown** ppCreated)
{
    if (pOuter != nullptr || ppCreated == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    *ppCreated = new (std::nothrow) CSceGlobalConfig;
    return *ppCreated != nullptr ? resS_OK : resFE_OUT_OF_MEMORY;
}

QvResult CSceGlobalConfig::Initialize()
{
    return RegisterECom(&CLSID_CSceGlobalConfig, &CSceGlobalConfig::CreateInstance);
}

void CSceGlobalConfig::Finalize()
{
    UnregisterECom(&CLSID_CSceGlobalConfig);
}
