#include "Sce/SceMsp/CMspUserConfig.h"

#include <new>

#include "Framework/Basic/QvAssert.h"
#include "Framework/ECom/EComFactory.h"
#include "Framework/ECom/EComUtils.h"
#include "Rtp/MteiContract/ISceUserConfigRegistry.h"
#include "Sce/SceMsp/MspTrace.h"

QvResult CMspUserConfig::NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface)
{
    if (pIid != nullptr && ppInterface != nullptr && IsEqualSEComGuid(pIid, &IID_IMspUserConfig))
    {
        *ppInterface = static_cast<IMspUserConfig*>(this);
        AddIfRef();
        return resS_OK;
    }
    return CEComDelegatingUnknown::NonDelegatingQueryIf(pIid, ppInterface);
}

QvResult CMspUserConfig::CreateInstance(IEComUnknown* pOuter, CEComUnknown** ppCreated)
{
    if (ppCreated == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    *ppCreated = new (std::nothrow) CMspUserConfig(pOuter);
    if (*ppCreated == nullptr)
    {
        QvTrace2(0, &g_stSceMspUserConfig,
                 "CMspUserConfig(static)::CreateInstance- Cannot create an instance of CMspUserConfig because of out "
                 "of memory.");
        return resFE_OUT_OF_MEMORY;
    }
    return resS_OK;
}

QvResult CMspUserConfig::InitializeCMspUserConfig()
{
    QvResult res = RegisterECom(&CLSID_CMspUserConfig, &CMspUserConfig::CreateInstance);
    QvAssert(QV_SUCCEEDED(res));
    if (QV_FAILED(res))
    {
        return res;
    }
    ISceUserConfigRegistry* pConfig = nullptr;
    res = CreateEComInstance(&CLSID_CSceCoreConfig, nullptr, &IID_ISceUserConfigRegistry,
                             reinterpret_cast<void**>(&pConfig));
    QvAssert(pConfig != nullptr);
    if (pConfig == nullptr)
    {
        UnregisterECom(&CLSID_CMspUserConfig);
        return QV_FAILED(res) ? res : resFE_FAIL;
    }
    res = pConfig->RegisterUserConfigObject(&CLSID_CMspUserConfig);
    QvAssert(QV_SUCCEEDED(res));
    pConfig->ReleaseIfRef();
    if (QV_FAILED(res))
    {
        UnregisterECom(&CLSID_CMspUserConfig);
    }
    return res;
}

void CMspUserConfig::FinalizeCMspUserConfig()
{
    ISceUserConfigRegistry* pConfig = nullptr;
    if (QV_SUCCEEDED(CreateEComInstance(&CLSID_CSceCoreConfig, nullptr, &IID_ISceUserConfigRegistry,
                                        reinterpret_cast<void**>(&pConfig))))
    {
        pConfig->UnregisterUserConfigObject(&CLSID_CMspUserConfig);
        pConfig->ReleaseIfRef();
    }
    UnregisterECom(&CLSID_CMspUserConfig);
}
