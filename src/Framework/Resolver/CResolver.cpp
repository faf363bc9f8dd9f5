/*
 * Turns asynchronous lookups into blocking calls: the calling thread posts a lookup with a
 * listener on its own stack, then sleeps on that listener's semaphore until the resolver's thread
 * has stored a result. Posting and cancelling both happen under the resolver's instance lock,
 * while the sleep itself happens outside it. The listener and the output list must stay alive
 * until the callback has run or cancellation has finished, so a call returns only after one of
 * these, or when nothing was started.
 */
#include "Framework/Resolver/CResolver.h"

#include "Framework/Resolver/CAsyncResolver.h"
#include "Framework/Resolver/ResolverTrace.h"

// The initial result is never returned: Wait reads m_res only after a signal or once m_bAnswered
// is set.
CResolver::CRequestSynchronizer::CRequestSynchronizer() : m_res(resS_OK), m_semaphore(0, 1, true), m_bAnswered(false)
{
}

// The order matters: list, then result, then flag, then signal. The signal comes last because the
// woken caller may return at once and destroy this object.
template <class L>
void CResolver::CRequestSynchronizer::Deliver(L& rlstDelivered, void* pvOpaque)
{
    // Without a list there is nowhere to copy to, but the waiter must still be woken, so the
    // failure goes through the same signal.
    if (pvOpaque == nullptr)
    {
        m_res = resFE_INVALID_ARGUMENT;
    }
    else if (rlstDelivered.IsEmpty())
    {
        m_res = ms_resNO_RECORDS;
    }
    else
    {
        *static_cast<L*>(pvOpaque) = rlstDelivered;
        m_res = ms_resRECORDS;
    }
    m_bAnswered = true;
    m_semaphore.Signal();
}

void CResolver::CRequestSynchronizer::EvAsyncResolverUserResponseReceived(CList<CSocketAddr>& rlstAddresses,
                                                                          void* pvOpaque)
{
    Deliver(rlstAddresses, pvOpaque);
}

void CResolver::CRequestSynchronizer::EvAsyncResolverUserResponseReceived(CList<CString>& rlstNames, void* pvOpaque)
{
    Deliver(rlstNames, pvOpaque);
}

void CResolver::CRequestSynchronizer::EvAsyncResolverUserResponseReceived(
    CList<CDnsPacket::SSrvRecordData>& rlstServices, void* pvOpaque)
{
    Deliver(rlstServices, pvOpaque);
}

void CResolver::CRequestSynchronizer::EvAsyncResolverUserResponseReceived(
    CList<CDnsPacket::SNaptrRecordData>& rlstPointers, void* pvOpaque)
{
    Deliver(rlstPointers, pvOpaque);
}

void CResolver::CRequestSynchronizer::EvAsyncResolverUserAborted(void*)
{
    m_res = resFE_INVALID_STATE;
    m_bAnswered = true;
    m_semaphore.Signal();
}

QvResult CResolver::CRequestSynchronizer::Wait(uint64_t uTimeoutMs, CAsyncResolver* pResolver, void* pvOpaque)
{
    if (m_semaphore.Wait(uTimeoutMs))
    {
        return m_res;
    }
    {
        // Held across both the check and the cancellation, so that the pointer compared is still
        // the live resolver when CancelAll uses it.
        CScopedLock<CMutex> lock(CAsyncResolver::GetInstanceLock());
        if (CAsyncResolver::GetLiveInstance() == pResolver)
        {
            // Cancelling waits for the resolver's thread: afterwards no callback can come, and one
            // that came meanwhile has finished writing.
            pResolver->CancelAll(this, pvOpaque);
            // The first wait has already given up, so the flag tells whether an answer slipped in
            // before the cancellation; if so, its result wins over the time-out.
            if (m_bAnswered)
            {
                return m_res;
            }
            QvTrace2(0, &g_stFrameworkResolver, "CResolver::CRequestSynchronizer(%p)::Wait-query timed out.",
                     static_cast<void*>(this));
            return resFE_TIMEOUT;
        }
    }
    // The resolver is being finalized: its release answers or aborts the lookup, which was posted
    // before it, and then nothing of it is touched again.
    m_semaphore.Wait();
    QvTrace2(0, &g_stFrameworkResolver, "CResolver::CRequestSynchronizer(%p)::Wait-resolver finalized.",
             static_cast<void*>(this));
    return m_res;
}

uint64_t CResolver::GetWaitBoundMs(const CAsyncResolver* pResolver)
{
    unsigned uServers = pResolver->GetNameServerCount();
    // No servers count as one, giving 1 * 6000 + 2000 = 8000 ms; two servers give 14000 ms.
    if (uServers == 0)
    {
        uServers = 1;
    }
    return uServers * ms_uWAIT_PER_SERVER_MS + ms_uWAIT_MARGIN_MS;
}

// pvOpaque must be the same pointer that fnStart passes to the resolver, since a time-out cancels
// by listener and opaque value together.
template <class F>
QvResult CResolver::Lookup(CRequestSynchronizer& rSynchronizer, void* pvOpaque, F fnStart)
{
    CAsyncResolver* pResolver = nullptr;
    uint64_t uWaitMs = 0;
    {
        // Posted under the lock, the lookup comes before any release of the resolver.
        CScopedLock<CMutex> lock(CAsyncResolver::GetInstanceLock());
        pResolver = CAsyncResolver::GetLiveInstance();
        if (pResolver == nullptr)
        {
            QvTrace2(0, &g_stFrameworkResolver, "CResolver(static)::Lookup-no resolver.");
            return resFE_INVALID_STATE;
        }
        const QvResult res = fnStart(*pResolver);
        if (QV_FAILED(res))
        {
            return res;
        }
        // Read while the lock still keeps the resolver live; after this block the pointer may not
        // be dereferenced without a new check.
        uWaitMs = GetWaitBoundMs(pResolver);
    }
    return rSynchronizer.Wait(uWaitMs, pResolver, pvOpaque);
}

QvResult CResolver::GetHostByName(const CString& rstrName, CList<CSocketAddr>& rlstAddresses,
                                  CSocketAddr::EAddressFamily eFamily)
{
    CRequestSynchronizer synchronizer;
    // The list travels as a void pointer and Deliver casts it back to the type of the delivered
    // list, so its type must match the lookup started here.
    return Lookup(synchronizer, &rlstAddresses, [&](CAsyncResolver& rResolver) {
        return rResolver.GetHostByNameA(rstrName, &synchronizer, &rlstAddresses, eFamily);
    });
}

QvResult CResolver::GetServices(const CString& rstrName, CList<CDnsPacket::SSrvRecordData>& rlstServices,
                                CSocketAddr::EAddressFamily eFamily)
{
    CRequestSynchronizer synchronizer;
    return Lookup(synchronizer, &rlstServices, [&](CAsyncResolver& rResolver) {
        return rResolver.GetServicesA(rstrName, &synchronizer, &rlstServices, eFamily);
    });
}

QvResult CResolver::GetNamingAuthorityPointers(const CString& rstrName,
                                               CList<CDnsPacket::SNaptrRecordData>& rlstPointers,
                                               CSocketAddr::EAddressFamily eFamily)
{
    CRequestSynchronizer synchronizer;
    return Lookup(synchronizer, &rlstPointers, [&](CAsyncResolver& rResolver) {
        return rResolver.GetNamingAuthorityPointersA(rstrName, &synchronizer, &rlstPointers, eFamily);
    });
}
