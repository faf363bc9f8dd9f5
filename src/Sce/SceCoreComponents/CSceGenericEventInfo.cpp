/*
 * Carries what is known about a reported request: asserted identities, caller preferences and a
 * list of added components. The setters take ownership and the getters lend pointers out. An
 * interface query is tried on the object, then on its base, then on the components.
 * UninitializeInstance frees everything that is held, so borrowed pointers end there at the
 * latest.
 */
#include "Sce/SceCoreComponents/CSceGenericEventInfo.h"

#include <new>

#include "Framework/Basic/CSharedPtr.h"
#include "Framework/ECom/EComFactory.h"
#include "Framework/ECom/EComUtils.h"
#include "Sce/SceSipTypes/CSceCallerPreferences.h"
#include "SipStack/SipParser/CNameAddr.h"

CSceGenericEventInfo::CSceGenericEventInfo(IEComUnknown* pOuter)
    : CEComDelegatingUnknown(pOuter),
      m_pNaiSip(nullptr),
      m_pNaiTel(nullptr),
      m_pCallerPrefs(nullptr),
      m_pvecComponents(nullptr)
{
}

// Frees nothing itself; the owned objects are deleted in UninitializeInstance.
CSceGenericEventInfo::~CSceGenericEventInfo()
{
}

QvResult CSceGenericEventInfo::CreateInstance(IEComUnknown* pOuter, CEComUnknown** ppCreated)
{
    if (ppCreated == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    *ppCreated = new (std::nothrow) CSceGenericEventInfo(pOuter);
    return *ppCreated != nullptr ? resS_OK : resFE_OUT_OF_MEMORY;
}

QvResult CSceGenericEventInfo::InitializeCSceGenericEventInfo()
{
    return RegisterECom(&CLSID_CSceGenericEventInfo, &CSceGenericEventInfo::CreateInstance);
}

void CSceGenericEventInfo::FinalizeCSceGenericEventInfo()
{
    UnregisterECom(&CLSID_CSceGenericEventInfo);
}

void CSceGenericEventInfo::UninitializeInstance(bool* pbDeleteThis)
{
    // The pointers below are set to null once deleted, so the getters return null afterwards and a
    // second pass finds nothing to delete.
    CEComUnknown::UninitializeInstance(pbDeleteThis);
    delete m_pNaiSip;
    m_pNaiSip = nullptr;
    delete m_pNaiTel;
    m_pNaiTel = nullptr;
    delete m_pCallerPrefs;
    m_pCallerPrefs = nullptr;
    if (m_pvecComponents != nullptr)
    {
        // Releases the components in reverse order of their addition.
        for (unsigned u = m_pvecComponents->GetSize(); u > 0; --u)
        {
            (*m_pvecComponents)[u - 1].Reset(nullptr);
        }
        delete m_pvecComponents;
        m_pvecComponents = nullptr;
    }
}

QvResult CSceGenericEventInfo::NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface)
{
    if (ppInterface == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    if (pIid != nullptr && IsEqualSEComGuid(pIid, &IID_ISceGenericEventInfo))
    {
        *ppInterface = CSharedPtr<ISceGenericEventInfo>(this).Detach();
        return resS_OK;
    }
    QvResult res = CEComDelegatingUnknown::NonDelegatingQueryIf(pIid, ppInterface);
    // Components are asked only about interfaces that the object and its base do not have, so they
    // cannot replace one of those.
    if (QV_SUCCEEDED(res) || m_pvecComponents == nullptr)
    {
        return res;
    }
    // With three components the order is 2, 1, 0. If component 1 answers, component 0 is not
    // asked. With an empty list the loop does not run and the base's failure is returned.
    for (unsigned u = m_pvecComponents->GetSize(); u > 0; --u)
    {
        *ppInterface = nullptr;
        res = (*m_pvecComponents)[u - 1]->QueryIf(pIid, ppInterface);
        // The pointer, not the result code, decides whether a component has answered.
        if (*ppInterface != nullptr)
        {
            break;
        }
    }
    return res;
}

// Returns no result: if memory runs out or the component cannot be created, the list simply does
// not grow.
void CSceGenericEventInfo::AddComponent(const SEComGuid* pClsid)
{
    if (m_pvecComponents == nullptr)
    {
        m_pvecComponents = new (std::nothrow) CVector<CSharedPtr<IEComUnknown>>();
        if (m_pvecComponents == nullptr)
        {
            return;
        }
    }
    CSharedPtr<IEComUnknown> spComponent;
    // The component gets this object's outer unknown as its own outer, so it joins the same
    // aggregate.
    if (QV_SUCCEEDED(CreateEComInstance(pClsid, GetOuterIEComUnknown(), &IID_IEComUnknown, spComponent.Receive())) &&
        spComponent)
    {
        m_pvecComponents->Append(spComponent);
    }
}

// Takes ownership of both pointers, either of which may be null. The old ones are deleted first,
// so the pointers already held must not be passed in again.
void CSceGenericEventInfo::SetNetworkAssertedIdentity(CNameAddr* pNaiSip, CNameAddr* pNaiTel)
{
    delete m_pNaiSip;
    delete m_pNaiTel;
    m_pNaiSip = pNaiSip;
    m_pNaiTel = pNaiTel;
}

void CSceGenericEventInfo::GetNetworkAssertedIdentity(const CNameAddr*& rpNaiSip, const CNameAddr*& rpNaiTel)
{
    rpNaiSip = m_pNaiSip;
    rpNaiTel = m_pNaiTel;
}

// Takes ownership and deletes the former preferences, which ends any pointer lent out by
// GetCallerPreferences.
void CSceGenericEventInfo::SetCallerPreferences(CSceCallerPreferences* pCallerPrefs)
{
    delete m_pCallerPrefs;
    m_pCallerPrefs = pCallerPrefs;
}

void CSceGenericEventInfo::GetCallerPreferences(const CSceCallerPreferences*& rpCallerPrefs)
{
    rpCallerPrefs = m_pCallerPrefs;
}
