#include "Rtp/MteiCommon/CEndpointAudioConfigEmergency.h"

#include <new>

#include "Framework/ECom/EComFactory.h"
#include "Framework/ECom/EComUtils.h"

CEndpointAudioConfigEmergency::CEndpointAudioConfigEmergency(IEComUnknown* pOuter) : CEComDelegatingUnknown(pOuter)
{
}

CEndpointAudioConfigEmergency::~CEndpointAudioConfigEmergency()
{
    ReleaseConfig();
}

QvResult CEndpointAudioConfigEmergency::CreateInstance(IEComUnknown* pOuter, CEComUnknown** ppCreated)
{
    if (ppCreated == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    CEndpointAudioConfigEmergency* pObject = new (std::nothrow) CEndpointAudioConfigEmergency(pOuter);
    *ppCreated = pObject;
    return pObject != nullptr ? resS_OK : resFE_OUT_OF_MEMORY;
}

QvResult CEndpointAudioConfigEmergency::InitializeCEndpointAudioConfigEmergency()
{
    return RegisterECom(&CLSID_CEndpointAudioConfigEmergency, &CEndpointAudioConfigEmergency::CreateInstance);
}

QvResult CEndpointAudioConfigEmergency::FinalizeCEndpointAudioConfigEmergency()
{
    return UnregisterECom(&CLSID_CEndpointAudioConfigEmergency);
}

QvResult CEndpointAudioConfigEmergency::NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface)
{
    if (ppInterface == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    if (IsEqualSEComGuid(pIid, &IID_IEndpointAudioConfigEmergency))
    {
        *ppInterface = static_cast<IEndpointAudioConfigEmergency*>(this);
        // Through the interface: an aggregated part counts on its outer object.
        AddIfRef();
        return resS_OK;
    }
    return CEComDelegatingUnknown::NonDelegatingQueryIf(pIid, ppInterface);
}

QvResult CEndpointAudioConfigEmergency::InitializeInstance()
{
    ReleaseConfig();
    return CreateEComInstance(&CLSID_CEndpointAudioConfig, nullptr, &IID_IEndpointAudioConfig, m_spConfig.Receive());
}

void CEndpointAudioConfigEmergency::UninitializeInstance(bool* pbDeleteThis)
{
    ReleaseConfig();
    CEComDelegatingUnknown::UninitializeInstance(pbDeleteThis);
}

void CEndpointAudioConfigEmergency::ReleaseConfig()
{
    m_spConfig.Reset(nullptr);
}
