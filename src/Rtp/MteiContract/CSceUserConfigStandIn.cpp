/*
 * Builds a per-user configuration out of the classes listed with CSceCoreConfigStandIn and answers
 * interface queries on their behalf. InitializeInstance creates the parts with this object as
 * their outer, NonDelegatingQueryIf searches them, and UninitializeInstance lets them go.
 */
#include "Rtp/MteiContract/CSceUserConfigStandIn.h"

#include <new>

#include "Framework/ECom/EComFactory.h"
#include "Framework/ECom/EComUtils.h"
#include "Rtp/MteiContract/CSceCoreConfigStandIn.h"

QvResult CSceUserConfigStandIn::CreateInstance(IEComUnknown* pOuter, CEComUnknown** ppCreated)
{
    if (ppCreated == nullptr || pOuter != nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    CSceUserConfigStandIn* pObject = new (std::nothrow) CSceUserConfigStandIn();
    *ppCreated = pObject;
    return pObject != nullptr ? resS_OK : resFE_OUT_OF_MEMORY;
}

QvResult CSceUserConfigStandIn::InitializeInstance()
{
    // Read once: a class registered later is not added to an existing configuration.
    const unsigned uCount = CSceCoreConfigStandIn::GetUserConfigClassCount();
    for (unsigned u = 0; u < uCount; ++u)
    {
        CSharedPtr<IEComUnknown> spInner;
        QvResult res =
            CreateEComInstance(CSceCoreConfigStandIn::GetUserConfigClass(u), static_cast<ISceUserConfigParts*>(this),
                               &IID_IEComUnknown, spInner.Receive());
        if (QV_SUCCEEDED(res))
        {
            res = m_vecpInner.Append(spInner);
        }
        if (QV_FAILED(res))
        {
            // One failing class fails the whole configuration; the parts made so far stay in
            // m_vecpInner for UninitializeInstance.
            return res;
        }
    }
    return resS_OK;
}

void CSceUserConfigStandIn::UninitializeInstance(bool* pbDeleteThis)
{
    for (unsigned u = m_vecpInner.GetSize(); u > 0; --u)
    {
        // Released from last to first, so that a part goes before those created ahead of it.
        m_vecpInner[u - 1].Reset(nullptr);
    }
    m_vecpInner.EraseAll();
    CEComUnknown::UninitializeInstance(pbDeleteThis);
}

QvResult CSceUserConfigStandIn::NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface)
{
    if (pIid == nullptr || ppInterface == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    // The object answers for its own identity: a part asked for IID_IEComUnknown would return
    // itself instead. For other interfaces the earliest registered part that has it wins.
    if (!IsEqualSEComGuid(pIid, &IID_IEComUnknown))
    {
        for (unsigned u = 0; u < m_vecpInner.GetSize(); ++u)
        {
            if (QV_SUCCEEDED(m_vecpInner[u]->QueryIf(pIid, ppInterface)))
            {
                return resS_OK;
            }
        }
    }
    return CEComUnknown::NonDelegatingQueryIf(pIid, ppInterface);
}
