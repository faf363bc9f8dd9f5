#include "Sce/SceCommon/CSceConfigStandIns.h"

#include <new>

#include "Framework/ECom/EComFactory.h"
#include "Framework/ECom/EComUtils.h"

namespace
{
// A bare pointer rather than a holder: a holder would release the configuration during static
// destruction, in no set order with the objects its aggregates use.
ISceGlobalConfig* gs_pGlobalConfig = nullptr;
}  // namespace

QvResult SceGetGlobalConfig(ISceGlobalConfig** ppConfig)
{
    if (ppConfig == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    *ppConfig = CSharedPtr<ISceGlobalConfig>(gs_pGlobalConfig).Detach();  // the caller's reference
    return resS_OK;
}

void SceSetGlobalConfig(ISceGlobalConfig* pConfig)
{
    // The one held before goes after the new one is taken.
    const CSharedPtr<ISceGlobalConfig> spOld = AdoptShared(gs_pGlobalConfig);
    gs_pGlobalConfig = CSharedPtr<ISceGlobalConfig>(pConfig).Detach();
}

QvResult CSceGlobalConfig::NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface)
{
    if (pIid != nullptr && ppInterface != nullptr && IsEqualSEComGuid(pIid, &IID_ISceGlobalConfig))
    {
        *ppInterface = CSharedPtr<ISceGlobalConfig>(this).Detach();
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
