#include "Sce/SceMsp/CMspUserConfig.h"

#include <new>

#include "Framework/Basic/CSharedPtr.h"
#include "Framework/Basic/QvAssert.h"
#include "Framework/ECom/EComFactory.h"
#include "Framework/ECom/EComUtils.h"
#include "Rtp/MteiContract/ISceUserConfigRegistry.h"
#include "Sce/SceMsp/MspTrace.h"

QvResult CMspUserConfig::NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface)
{
    if (pIid != nullptr && ppInterface != nullptr && IsEqualSEComGuid(pIid, &IID_IMspUserConfig))
    {
        *ppInterface = CSharedPtr<IMspUserConfig>(this).Detach();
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
    CSharedPtr<ISceUserConfigRegistry> spConfig;
    res = CreateEComInstance(&CLSID_CSceCoreConfig, nullptr, &IID_ISceUserConfigRegistry, spConfig.Receive());
    QvAssert(spConfig.Get() != nullptr);
    if (!spConfig)
    {
        UnregisterECom(&CLSID_CMspUserConfig);
        return QV_FAILED(res) ? res : resFE_FAIL;
    }
    res = spConfig->RegisterUserConfigObject(&CLSID_CMspUserConfig);
    QvAssert(QV_SUCCEEDED(res));
    spConfig.Reset(nullptr);
    if (QV_FAILED(res))
    {
        UnregisterECom(&CLSID_CMspUserConfig);
    }
    return res;
}

void CMspUserConfig::FinalizeCMspUserConfig()
{
    CSharedPtr<ISceUserConfigRegistry> spConfig;
    if (QV_SUCCEEDED(
            CreateEComInstance(&CLSID_CSceCoreConfig, nullptr, &IID_ISceUserConfigRegistry, spConfig.Receive())))
    {
        spConfig->UnregisterUserConfigObject(&CLSID_CMspUserConfig);
        spConfig.Reset(nullptr);
    }
    UnregisterECom(&CLSID_CMspUserConfig);
}
