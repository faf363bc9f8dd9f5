/*
 * Holds one heap-allocated feature set for a user configuration and frees it when it is replaced
 * or when the object is destroyed. Registration makes the class creatable through ECOM and adds it
 * to the list of user parts, from which configurations initialized afterwards create their own
 * instance.
 */
#include "Sce/SceCoreComponents/CSceUaCapabilitiesConfig.h"

#include <new>

#include "Framework/Basic/CSharedPtr.h"
#include "Framework/ECom/EComFactory.h"
#include "Framework/ECom/EComUtils.h"
#include "Sce/SceCoreComponents/CSceUserConfig.h"
#include "Sce/SceSipTypes/CSceSipFeatureSet.h"

CSceUaCapabilitiesConfig::CSceUaCapabilitiesConfig(IEComUnknown* pOuter)
    : CEComDelegatingUnknown(pOuter), m_pCapabilities(nullptr)
{
}

CSceUaCapabilitiesConfig::~CSceUaCapabilitiesConfig()
{
    delete m_pCapabilities;
}

QvResult CSceUaCapabilitiesConfig::CreateInstance(IEComUnknown* pOuter, CEComUnknown** ppCreated)
{
    if (ppCreated == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    *ppCreated = new (std::nothrow) CSceUaCapabilitiesConfig(pOuter);
    return *ppCreated != nullptr ? resS_OK : resFE_OUT_OF_MEMORY;
}

QvResult CSceUaCapabilitiesConfig::InitializeCSceUaCapabilitiesConfig()
{
    // Registration with the factory comes first because the part list holds only the class
    // identifier, and CSceUserConfig later creates the part from it.
    const QvResult res = RegisterECom(&CLSID_CSceUaCapabilitiesConfig, &CSceUaCapabilitiesConfig::CreateInstance);
    if (QV_SUCCEEDED(res))
    {
        CSceUserConfig::RegisterUserPart(&CLSID_CSceUaCapabilitiesConfig);
    }
    return res;
}

void CSceUaCapabilitiesConfig::FinalizeCSceUaCapabilitiesConfig()
{
    UnregisterECom(&CLSID_CSceUaCapabilitiesConfig);
}

QvResult CSceUaCapabilitiesConfig::NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface)
{
    if (pIid != nullptr && ppInterface != nullptr && IsEqualSEComGuid(pIid, &IID_ISceUaCapabilitiesConfig))
    {
        *ppInterface = CSharedPtr<ISceUaCapabilitiesConfig>(this).Detach();
        return resS_OK;
    }
    return CEComDelegatingUnknown::NonDelegatingQueryIf(pIid, ppInterface);
}

// Takes ownership of pCapabilities and frees the previous set, which invalidates pointers obtained
// earlier from GetUaCapabilities. Null leaves the part without capabilities.
QvResult CSceUaCapabilitiesConfig::SetUaCapabilities(CSceSipFeatureSet* pCapabilities)
{
    delete m_pCapabilities;
    m_pCapabilities = pCapabilities;
    return resS_OK;
}
