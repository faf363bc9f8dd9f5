/*
 * Keeps a vector of heap-allocated entries, each tying one address and transport pair to a timer
 * of its own. Every addition searches for the pair first, so a pair has at most one entry and a
 * repeated failure only renews it. An entry goes when its timer fires, when it is removed on
 * request, or with the whole object. The stack reaches a single instance through a static pointer
 * that holds a reference. Nothing here takes a lock, so the instance pointer, the vector and the
 * timer id counter rely on being used from one thread.
 */
#include "SipStack/SipCoreSvc/CSipConnectionBlacklist.h"

#include <new>

#include "Framework/Basic/COwned.h"
#include "Framework/Basic/QvAssert.h"
#include "SipStack/SipCore/SipCoreGlobals.h"
#include "SipStack/SipCoreSvc/SipCoreSvcTrace.h"

CSipConnectionBlacklist* CSipConnectionBlacklist::ms_pStackInstance = nullptr;

namespace
{
// Timer ids of the entries, one per entry for its life; the first is 1.
uint32_t g_uLastTimerId = 0;
}  // namespace

QvResult CSipConnectionBlacklist::CreateStackInstance()
{
    if (ms_pStackInstance != nullptr)
    {
        return resFE_INVALID_STATE;
    }
    ms_pStackInstance = new (std::nothrow) CSipConnectionBlacklist();
    return ms_pStackInstance != nullptr ? resS_OK : resFE_OUT_OF_MEMORY;
}

// The pointer is cleared before the reference is dropped, so code that runs during the release
// already sees no blacklist instead of one being destroyed.
void CSipConnectionBlacklist::ReleaseStackInstance()
{
    CSipConnectionBlacklist* pInstance = ms_pStackInstance;
    ms_pStackInstance = nullptr;
    if (pInstance != nullptr)
    {
        pInstance->Release();
    }
}

void CSipConnectionBlacklist::SetStackInstance(CSipConnectionBlacklist* pBlacklist)
{
    if (ms_pStackInstance != nullptr)
    {
        QvTrace4(0, &g_stSipCoreSvcCSipConnectionBlacklist,
                 "CSipConnectionBlacklist(static)::SetStackInstance-Blacklist already set, releasing current blacklist "
                 "instance.");
        ReleaseStackInstance();
    }
    if (pBlacklist == nullptr)
    {
        QvTrace4(0, &g_stSipCoreSvcCSipConnectionBlacklist,
                 "CSipConnectionBlacklist(static)::SetStackInstance-WARNING: Setting blacklist instance to NULL.");
    }
    ms_pStackInstance = pBlacklist;
}

CSipConnectionBlacklist::CSipConnectionBlacklist()
{
    QvAssert(g_pCoreThread != nullptr);
    QvAssertResult(Activate(g_pCoreThread));
}

// The vector holds plain pointers, so each entry is deleted by hand before the vector is emptied.
CSipConnectionBlacklist::~CSipConnectionBlacklist()
{
    for (unsigned u = 0; u < m_vecpEntries.GetSize(); ++u)
    {
        DeleteEntry(m_vecpEntries[u]);
    }
    m_vecpEntries.Erase(0, m_vecpEntries.GetSize());
}

// Frees the entry and its separately allocated address. The address may still be null, which
// delete accepts; AddToBlacklist relies on this when the address allocation fails. The vector and
// the timer are not touched, so a listed entry must also be erased by the caller.
void CSipConnectionBlacklist::DeleteEntry(SDestination* pEntry)
{
    const COwned<SDestination> pOwnedEntry(pEntry);
    delete pEntry->m_pAddress;
}

QvResult CSipConnectionBlacklist::AddToBlacklist(const CSocketAddr& rAddress, ESipTransport eTransport)
{
    QvResult res = resS_OK;
    SDestination* pEntry = nullptr;
    const unsigned uIndex = GetBlacklisted(rAddress, eTransport);
    if (uIndex == ms_uINVALID_INDEX)
    {
        pEntry = new (std::nothrow) SDestination{nullptr, eTransport, ++g_uLastTimerId};
        if (pEntry != nullptr)
        {
            pEntry->m_pAddress = new (std::nothrow) CSocketAddr(rAddress);
        }
        // The order of the tests matters: the entry is appended only once both allocations
        // succeeded. On failure it is therefore not in the vector, and no timer runs for it yet.
        if (pEntry == nullptr || pEntry->m_pAddress == nullptr || QV_FAILED(m_vecpEntries.Append(pEntry)))
        {
            if (pEntry != nullptr)
            {
                DeleteEntry(pEntry);
            }
            QvTrace2(0, &g_stSipCoreSvcCSipConnectionBlacklist,
                     "CSipConnectionBlacklist(%p)::AddToBlacklist-unable to store the entry", static_cast<void*>(this));
            return resFE_FAIL;
        }
        QvTrace4(0, &g_stSipCoreSvcCSipConnectionBlacklist,
                 "CSipConnectionBlacklist(%p)::AddToBlacklist-%s:%u over %s blacklisted", static_cast<void*>(this),
                 rAddress.GetAddress(false).CStr(), rAddress.GetPort(),
                 CSipTransportTools::ConvertTransportId(eTransport));
    }
    else
    {
        pEntry = m_vecpEntries[uIndex];
        // The same entry and timer id are used again, so the old countdown must end before the new
        // one starts. A destination added at 0 s and again at 200 s leaves the list at 500 s, not
        // at 300 s.
        StopTimer(pEntry->m_uTimerId);
        res = resSW_ALREADY_BLACKLISTED;
    }
    // The entry pointer travels as the timer's opaque value, and EvTimerServiceMgrAwaken finds the
    // entry by it.
    const QvResult resTimer =
        StartTimer(pEntry->m_uTimerId, ms_uBLACKLIST_DURATION_MS, pEntry, ITimerService::ePERIODICITY_ONCE);
    if (QV_FAILED(resTimer))
    {
        // Without its timer the address would stay blacklisted for good.
        QvTrace2(0, &g_stSipCoreSvcCSipConnectionBlacklist,
                 "CSipConnectionBlacklist(%p)::AddToBlacklist-Timer not started (%x).", static_cast<void*>(this),
                 resTimer);
        static_cast<void>(RemoveFromBlacklist(rAddress, eTransport));
        return resTimer;
    }
    return res;
}

QvResult CSipConnectionBlacklist::RemoveFromBlacklist(const CSocketAddr& rAddress, ESipTransport eTransport)
{
    const unsigned uIndex = GetBlacklisted(rAddress, eTransport);
    if (uIndex == ms_uINVALID_INDEX)
    {
        return resFE_FAIL;
    }
    SDestination* pEntry = m_vecpEntries[uIndex];
    // The timer is stopped before the entry it points to is deleted. Its result is returned, but
    // the entry goes even when the stop failed.
    const QvResult res = StopTimer(pEntry->m_uTimerId);
    m_vecpEntries.Erase(uIndex, 1);
    DeleteEntry(pEntry);
    return res;
}

bool CSipConnectionBlacklist::IsBlacklisted(const CSocketAddr& rAddress, ESipTransport eTransport) const
{
    return GetBlacklisted(rAddress, eTransport) != ms_uINVALID_INDEX;
}

unsigned CSipConnectionBlacklist::GetBlacklisted(const CSocketAddr& rAddress, ESipTransport eTransport) const
{
    for (unsigned u = 0; u < m_vecpEntries.GetSize(); ++u)
    {
        const SDestination* pEntry = m_vecpEntries[u];
        // Both parts must match: an address listed for one transport is not found for another.
        if (pEntry->m_eTransport == eTransport && *pEntry->m_pAddress == rAddress)
        {
            return u;
        }
    }
    return ms_uINVALID_INDEX;
}

// Compares pointers without following them, so a value whose entry is already deleted can be
// looked up and is simply not found.
unsigned CSipConnectionBlacklist::GetBlacklisted(void* pEntry) const
{
    for (unsigned u = 0; u < m_vecpEntries.GetSize(); ++u)
    {
        if (m_vecpEntries[u] == pEntry)
        {
            return u;
        }
    }
    return ms_uINVALID_INDEX;
}

void CSipConnectionBlacklist::EvTimerServiceMgrAwaken(bool bStopped, unsigned uTimerId, void* pOpaque)
{
    // A stopped timer must not remove anything: AddToBlacklist is about to restart it for the same
    // entry, and RemoveFromBlacklist deletes the entry itself.
    if (bStopped)
    {
        return;
    }
    const unsigned uIndex = GetBlacklisted(pOpaque);
    if (uIndex == ms_uINVALID_INDEX)
    {
        return;
    }
    SDestination* pEntry = m_vecpEntries[uIndex];
    QvAssert(pEntry->m_uTimerId == uTimerId);
    // The timer was started for one shot only, so there is nothing left to stop before the entry
    // is deleted.
    m_vecpEntries.Erase(uIndex, 1);
    DeleteEntry(pEntry);
}
