#include "Rtp/MteiCommon/CAudioUserConfig.h"

#include <new>

#include "Framework/Basic/CSharedPtr.h"
#include "Framework/Basic/QvAssert.h"
#include "Framework/ECom/EComFactory.h"
#include "Framework/ECom/EComUtils.h"
#include "Rtp/MteiCommon/CEndpointAudioConfigEmergency.h"
#include "Rtp/MteiContract/ISceUserConfigRegistry.h"

CAudioUserConfig::CAudioUserConfig(IEComUnknown* pOuter) : CEndpointAudioConfig(pOuter)
{
}

CAudioUserConfig::~CAudioUserConfig()
{
}

QvResult CAudioUserConfig::CreateInstance(IEComUnknown* pOuter, CEComUnknown** ppCreated)
{
    if (ppCreated == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    CAudioUserConfig* pObject = new (std::nothrow) CAudioUserConfig(pOuter);
    *ppCreated = pObject;
    return pObject != nullptr ? resS_OK : resFE_OUT_OF_MEMORY;
}

QvResult CAudioUserConfig::InitializeCAudioUserConfig()
{
    QvResult res = RegisterECom(&CLSID_CAudioUserConfig, &CAudioUserConfig::CreateInstance);
    QvAssert(QV_SUCCEEDED(res));
    CSharedPtr<ISceUserConfigRegistry> spCoreConfig;
    res = CreateEComInstance(&CLSID_CSceCoreConfig, nullptr, &IID_ISceUserConfigRegistry, spCoreConfig.Receive());
    QvAssert(QV_SUCCEEDED(res));
    if (QV_FAILED(res))
    {
        return res;
    }
    return spCoreConfig->RegisterUserConfigObject(&CLSID_CAudioUserConfig);
}

QvResult CAudioUserConfig::FinalizeCAudioUserConfig()
{
    // Off the client engine's list too, or a later start of the media engine within the same
    // client engine is refused as a duplicate and new users would name an unregistered class.
    CSharedPtr<ISceUserConfigRegistry> spCoreConfig;
    if (QV_SUCCEEDED(
            CreateEComInstance(&CLSID_CSceCoreConfig, nullptr, &IID_ISceUserConfigRegistry, spCoreConfig.Receive())))
    {
        spCoreConfig->UnregisterUserConfigObject(&CLSID_CAudioUserConfig);
    }
    return UnregisterECom(&CLSID_CAudioUserConfig);
}

QvResult CAudioUserConfig::InitializeInstance()
{
    QvResult res = CEndpointAudioConfig::InitializeInstance();
    if (QV_FAILED(res))
    {
        return res;
    }
    return CreateEComInstance(&CLSID_CEndpointAudioConfigEmergency, GetOuterIEComUnknown(), &IID_IEComUnknown,
                              m_spEmergencyInner.Receive());
}

void CAudioUserConfig::UninitializeInstance(bool* pbDeleteThis)
{
    m_spEmergencyInner.Reset(nullptr);
    CEndpointAudioConfig::UninitializeInstance(pbDeleteThis);
}

QvResult CAudioUserConfig::NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface)
{
    if (m_spEmergencyInner != nullptr && IsEqualSEComGuid(pIid, &IID_IEndpointAudioConfigEmergency))
    {
        return m_spEmergencyInner->QueryIf(pIid, ppInterface);
    }
    return CEndpointAudioConfig::NonDelegatingQueryIf(pIid, ppInterface);
}
