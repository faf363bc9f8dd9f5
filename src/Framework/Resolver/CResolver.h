// Blocking forms of the asynchronous resolver's host, SRV and NAPTR lookups: the calling thread
// starts the lookup and sleeps until the resolver's thread delivers the answer. The wait is
// bounded (6 s per name server, plus a margin): a lookup still running then is cancelled and the
// call returns resFE_TIMEOUT. Never call these on the resolver's own thread.
#pragma once

#include <atomic>

#include "Framework/Basic/Result.h"
#include "Framework/Cap/CList.h"
#include "Framework/Kernel/CSemaphore.h"
#include "Framework/Network/CSocketAddr.h"
#include "Framework/Resolver/CDnsPacket.h"
#include "Framework/Resolver/IAsyncResolverUser.h"

class CAsyncResolver;

class CResolver
{
public:
    // Outcomes besides failures: records were copied into the caller's list (which they replace),
    // or the answer carried none (the list is left as it was).
    static constexpr QvResult ms_resRECORDS = 1;
    static constexpr QvResult ms_resNO_RECORDS = 2;
    // Longest wait for one name server's six attempts, and the margin added to the total.
    static constexpr uint64_t ms_uWAIT_PER_SERVER_MS = 6000;
    static constexpr uint64_t ms_uWAIT_MARGIN_MS = 2000;

    static QvResult GetHostByName(const CString& rstrName, CList<CSocketAddr>& rlstAddresses,
                                  CSocketAddr::EAddressFamily eFamily);
    static QvResult GetServices(const CString& rstrName, CList<CDnsPacket::SSrvRecordData>& rlstServices,
                                CSocketAddr::EAddressFamily eFamily);
    static QvResult GetNamingAuthorityPointers(const CString& rstrName,
                                               CList<CDnsPacket::SNaptrRecordData>& rlstPointers,
                                               CSocketAddr::EAddressFamily eFamily);

    // The listener of one blocking lookup, on the caller's stack. The opaque value of the lookup
    // is the caller's output list.
    class CRequestSynchronizer : public IAsyncResolverUser
    {
    public:
        CRequestSynchronizer();

        void EvAsyncResolverUserResponseReceived(CList<CSocketAddr>& rlstAddresses, void* pvOpaque) override;
        void EvAsyncResolverUserResponseReceived(CList<CString>& rlstNames, void* pvOpaque) override;
        void EvAsyncResolverUserResponseReceived(CList<CDnsPacket::SSrvRecordData>& rlstServices,
                                                 void* pvOpaque) override;
        void EvAsyncResolverUserResponseReceived(CList<CDnsPacket::SNaptrRecordData>& rlstPointers,
                                                 void* pvOpaque) override;
        // The caller is blocked until the lookup ends; a resolver that shuts down before
        // answering gives resFE_INVALID_STATE.
        bool OutlivesItsLookups() const override { return true; }
        void EvAsyncResolverUserAborted(void* pvOpaque) override;

        // Blocks until the callback has run or uTimeoutMs have passed; on a time-out the lookup is
        // cancelled (so that nothing writes into the caller's list afterwards) and the result is
        // resFE_TIMEOUT unless the answer came meanwhile. A resolver finalized meanwhile is not
        // touched: its release ends the lookup. pvOpaque is the lookup's opaque value.
        QvResult Wait(uint64_t uTimeoutMs, CAsyncResolver* pResolver, void* pvOpaque);

    private:
        template <class L>
        void Deliver(L& rlstDelivered, void* pvOpaque);

        QvResult m_res;
        CSemaphore m_semaphore;
        std::atomic<bool> m_bAnswered;
    };

    // The wait of one lookup for the servers now set.
    static uint64_t GetWaitBoundMs(const CAsyncResolver* pResolver);

private:
    // Starts a lookup with fnStart(resolver) on the live resolver and waits for it; without a live
    // resolver (none yet, or finalizing) resFE_INVALID_STATE at once.
    template <class F>
    static QvResult Lookup(CRequestSynchronizer& rSynchronizer, void* pvOpaque, F fnStart);
};
