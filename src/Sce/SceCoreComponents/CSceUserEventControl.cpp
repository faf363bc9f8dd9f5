/*
 * Lets managers register for the events of a user configuration and passes each published event on
 * to them. The list exists only between InitializeInstance and UninitializeInstance, and a null
 * list is handled throughout: adding is refused, Find reports nothing and publishing returns at
 * once. Managers are kept as bare pointers, so each must be removed before it is destroyed. Find
 * is the shared lookup behind adding, removing and the check made during publication.
 */
#include "Sce/SceCoreComponents/CSceUserEventControl.h"

#include <new>

#include "Framework/Basic/CSharedPtr.h"
#include "Framework/ECom/EComFactory.h"
#include "Framework/ECom/EComUtils.h"
#include "Sce/SceCoreComponents/CSceUserConfig.h"
#include "Sce/SceCoreComponents/SceCoreComponentsTrace.h"

CSceUserEventControl::CSceUserEventControl(IEComUnknown* pOuter) : CEComDelegatingUnknown(pOuter), m_pvecpMgrs(nullptr)
{
}

CSceUserEventControl::~CSceUserEventControl()
{
    delete m_pvecpMgrs;
}

QvResult CSceUserEventControl::CreateInstance(IEComUnknown* pOuter, CEComUnknown** ppCreated)
{
    if (ppCreated == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    *ppCreated = nullptr;
    // The object exists only as a part of another one, so a missing outer object is an error. The
    // output was set to null first, so a failed call leaves no stale pointer with the caller.
    if (pOuter == nullptr)
    {
        QvTrace2(0, &g_stSceUserConfigEcom,
                 "CSceUserEventControl(static)::CreateInstance-Error pOuterIEComUnknown == NULL");
        return resFE_INVALID_ARGUMENT;
    }
    *ppCreated = new (std::nothrow) CSceUserEventControl(pOuter);
    return *ppCreated != nullptr ? resS_OK : resFE_OUT_OF_MEMORY;
}

QvResult CSceUserEventControl::InitializeCSceUserEventControl()
{
    QvResult res = RegisterECom(&CLSID_CSceUserEventControl, &CSceUserEventControl::CreateInstance);
    if (QV_SUCCEEDED(res))
    {
        // Runs only once the factory knows the class, so the class id is not listed as a user part
        // without a way to create it.
        res = CSceUserConfig::RegisterUserPart(&CLSID_CSceUserEventControl);
    }
    return res;
}

void CSceUserEventControl::FinalizeCSceUserEventControl()
{
    UnregisterECom(&CLSID_CSceUserEventControl);
}

// Detach passes the reference taken by the temporary shared pointer on to the caller, who has to
// release it. Null arguments and other interface ids go to the base class.
QvResult CSceUserEventControl::NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface)
{
    if (pIid != nullptr && ppInterface != nullptr && IsEqualSEComGuid(pIid, &IID_ISceUserEventControl))
    {
        *ppInterface = CSharedPtr<ISceUserEventControl>(this).Detach();
        return resS_OK;
    }
    return CEComDelegatingUnknown::NonDelegatingQueryIf(pIid, ppInterface);
}

QvResult CSceUserEventControl::InitializeInstance()
{
    // Allocated here and not in the constructor because this step can report a lack of memory to
    // its caller.
    m_pvecpMgrs = new (std::nothrow) CVector<ISceUserEventMgr*>();
    if (m_pvecpMgrs == nullptr)
    {
        return resFE_OUT_OF_MEMORY;
    }
    m_pvecpMgrs->ReserveCapacity(10);
    return resS_OK;
}

void CSceUserEventControl::UninitializeInstance(bool* pbDeleteThis)
{
    delete m_pvecpMgrs;
    // The destructor deletes this member too, so it must be null by then. A late call also sees
    // that the list is gone.
    m_pvecpMgrs = nullptr;
    CEComUnknown::UninitializeInstance(pbDeleteThis);
}

// Compares addresses only and never dereferences pMgr, so it may be asked about a manager that no
// longer exists. Returns -1 when there is no match or no list.
int CSceUserEventControl::Find(const ISceUserEventMgr* pMgr) const
{
    for (unsigned u = 0; m_pvecpMgrs != nullptr && u < m_pvecpMgrs->GetSize(); ++u)
    {
        if ((*m_pvecpMgrs)[u] == pMgr)
        {
            return static_cast<int>(u);
        }
    }
    return -1;
}

QvResult CSceUserEventControl::AddUserEventMgr(ISceUserEventMgr* pMgr)
{
    if (pMgr == nullptr || m_pvecpMgrs == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    // A manager listed twice would be called twice for each event, and one removal would leave the
    // other entry behind.
    if (Find(pMgr) >= 0)
    {
        return resFE_DUPLICATE;
    }
    return m_pvecpMgrs->Append(pMgr);
}

QvResult CSceUserEventControl::RemoveUserEventMgr(ISceUserEventMgr* pMgr)
{
    if (pMgr == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    const int nIndex = Find(pMgr);
    // Find also returns a negative index when the list is null, so the Erase below is reached only
    // with a valid list and position.
    if (nIndex < 0)
    {
        return resFE_FAIL;
    }
    m_pvecpMgrs->Erase(static_cast<unsigned>(nIndex), 1);
    return resS_OK;
}

void CSceUserEventControl::PublishUserEvent(ISceUserEventMgr::EUserEvent eEvent, IEComUnknown* pSource, void* pOpaque)
{
    if (m_pvecpMgrs == nullptr || m_pvecpMgrs->IsEmpty())
    {
        return;
    }
    // A manager may end its user configuration, leave or register others while it reacts: the
    // walk holds this object and goes over a copy, calling only managers still registered.
    const CSharedPtr<ISceUserEventControl> spSelf(this);
    CVector<ISceUserEventMgr*> vecpCopy;
    QvResult res = vecpCopy.ReserveCapacity(m_pvecpMgrs->GetSize());
    for (unsigned u = 0; QV_SUCCEEDED(res) && u < m_pvecpMgrs->GetSize(); ++u)
    {
        res = vecpCopy.Append((*m_pvecpMgrs)[u]);
    }
    // If the copy could not be completed, no manager is called, so an event is not delivered to
    // just some of them.
    if (QV_SUCCEEDED(res))
    {
        for (unsigned u = 0; u < vecpCopy.GetSize(); ++u)
        {
            ISceUserEventMgr* pMgr = vecpCopy[u];
            // The check comes before any use of pMgr, which may be gone by now. With A, B and C
            // registered, if A removes B and adds D while reacting, B is skipped, C is still
            // called, and D, absent from the copy, waits for the next event.
            if (Find(pMgr) < 0)
            {
                continue;
            }
            QvTrace4(
                0, &g_stSceUserConfig,
                "CSceUserEventControl(%p)::PublishUserEvent()-Reporting ISceUserEventMgr(%p)::EvUserConfigEvent(%i, "
                "%p, %p)",
                static_cast<void*>(this), static_cast<void*>(pMgr), static_cast<int>(eEvent),
                static_cast<void*>(pSource), pOpaque);
            pMgr->EvUserConfigEvent(eEvent, pSource, pOpaque);
        }
    }
}
