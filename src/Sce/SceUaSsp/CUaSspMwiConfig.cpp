/*
 * Stores the message-waiting settings of a user configuration: the server address, the
 * subscription expiration and a component for unsolicited notifications. Registration makes the
 * class available through ECom and then adds it as a user part. The address is owned here, while
 * the component is held by a shared reference that forms a cycle with the configuration, so
 * termination has to drop it explicitly.
 */
#include "Sce/SceUaSsp/CUaSspMwiConfig.h"

#include <new>

#include "Framework/Basic/QvTrace.h"
#include "Framework/ECom/EComFactory.h"
#include "Framework/ECom/EComUtils.h"
#include "Sce/SceCoreComponents/CSceUserConfig.h"
#include "Sce/SceUaSsp/SceUaSspTrace.h"
#include "SipStack/SipParser/CSipUri.h"

namespace
{
// In seconds, so one hour. It applies until SetSubscriptionExpirationTime succeeds.
constexpr unsigned int uDEFAULT_EXPIRATION_S = 3600;
}

CUaSspMwiConfig::CUaSspMwiConfig(IEComUnknown* pOuter)
    : CEComDelegatingUnknown(pOuter), m_pServerAddress(nullptr), m_uExpirationS(uDEFAULT_EXPIRATION_S)
{
}

CUaSspMwiConfig::~CUaSspMwiConfig()
{
    delete m_pServerAddress;
}

QvResult CUaSspMwiConfig::CreateInstance(IEComUnknown* pOuter, CEComUnknown** ppCreated)
{
    if (ppCreated == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    *ppCreated = new (std::nothrow) CUaSspMwiConfig(pOuter);
    return *ppCreated != nullptr ? resS_OK : resFE_OUT_OF_MEMORY;
}

QvResult CUaSspMwiConfig::InitializeCUaSspMwiConfig()
{
    const QvResult res = RegisterECom(&CLSID_CUaSspMwiConfig, &CUaSspMwiConfig::CreateInstance);
    if (QV_SUCCEEDED(res))
    {
        // Added only once the class can be created, because the part is identified by its class ID
        // alone.
        CSceUserConfig::RegisterUserPart(&CLSID_CUaSspMwiConfig);
    }
    return res;
}

void CUaSspMwiConfig::FinalizeCUaSspMwiConfig()
{
    UnregisterECom(&CLSID_CUaSspMwiConfig);
}

QvResult CUaSspMwiConfig::NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface)
{
    if (pIid != nullptr && ppInterface != nullptr)
    {
        if (IsEqualSEComGuid(pIid, &IID_IUaSspMwiConfig))
        {
            *ppInterface = CSharedPtr<IUaSspMwiConfig>(this).Detach();
            return resS_OK;
        }
        if (IsEqualSEComGuid(pIid, &IID_ISceUserConfigTermination))
        {
            *ppInterface = CSharedPtr<ISceUserConfigTermination>(this).Detach();
            return resS_OK;
        }
    }
    // Null arguments also end up here, which leaves their handling to the base class.
    return CEComDelegatingUnknown::NonDelegatingQueryIf(pIid, ppInterface);
}

void CUaSspMwiConfig::UninitializeInstance(bool* pbDeleteThis)
{
    // Repeats the termination step for a configuration torn down without it, before the base class
    // finishes the teardown.
    OnUserConfigTermination();
    CEComUnknown::UninitializeInstance(pbDeleteThis);
}

// Takes ownership of pAddress on success; on null the previous address is kept. Replacing it
// deletes the old one, so a pointer from GetMwiServerAddress must not be kept across this call.
QvResult CUaSspMwiConfig::SetMwiServerAddress(CSipUri* pAddress)
{
    if (pAddress == nullptr)
    {
        QvTrace6(0, &g_stSceUaSspMwi, "CUaSspMwiConfig(%p)::SetMwiServerAddress-pAddress is NULL.",
                 static_cast<void*>(this));
        return resFE_INVALID_ARGUMENT;
    }
    delete m_pServerAddress;
    m_pServerAddress = pAddress;
    return resS_OK;
}

QvResult CUaSspMwiConfig::SetSubscriptionExpirationTime(unsigned int uSeconds)
{
    // In SIP an expiration of 0 ends a subscription, so it cannot serve as a duration. The
    // previous value stays in force.
    if (uSeconds == 0)
    {
        QvTrace2(0, &g_stSceUaSspMwi,
                 "CUaSspMwiConfig(%p)::SetSubscriptionExpirationTime- cannot set an expiration time of 0.",
                 static_cast<void*>(this));
        return resFE_INVALID_ARGUMENT;
    }
    m_uExpirationS = uSeconds;
    return resS_OK;
}

QvResult CUaSspMwiConfig::SetComponent(IEComUnknown* pComponent)
{
    // Takes a shared reference and drops the one to any earlier component; null simply clears it.
    m_spComponent.Reset(pComponent);
    return resS_OK;
}

// Hands out an added reference that the caller must release. Without a component the caller gets
// null, which is traced but has no error code.
void CUaSspMwiConfig::GetComponent(IEComUnknown** ppComponent)
{
    if (ppComponent == nullptr)
    {
        return;
    }
    // The caller's reference.
    *ppComponent = CSharedPtr<IEComUnknown>(m_spComponent).Detach();
    if (*ppComponent == nullptr)
    {
        QvTrace2(0, &g_stSceUaSspMwi, "CUaSspMwiConfig(%p)::GetComponent-m_pComponent is NULL.",
                 static_cast<void*>(this));
    }
}

// Breaks the reference cycle between configuration and component. It can run twice, at termination
// and again from UninitializeInstance; the second run finds an empty holder and does nothing.
void CUaSspMwiConfig::OnUserConfigTermination()
{
    // The component may release the configuration as it goes: the holder is cleared first.
    m_spComponent.Reset(nullptr);
}
