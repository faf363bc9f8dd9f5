// The SIP traffic counters of one or more SIP contexts. The stack reports into it through
// ISipTransactionStatistics (packets, transactions) and NotifyDnsQueryResult; the application
// reads and resets it through ISipStatisticsInfo. Counters are atomic: the DNS reports come from
// the resolver thread while the rest runs on the core thread.
#pragma once

#include <stdint.h>

#include <atomic>

#include "Framework/ECom/CEComDelegatingUnknown.h"
#include "SipStack/SipCoreSvc/ISipStatisticsInfo.h"
#include "SipStack/SipTransaction/ISipTransactionStatistics.h"

inline constexpr SEComGuid CLSID_CSipStatisticsContainer = MakeEComGuid("CSipStatisticsContainer");
inline constexpr SEComGuid IID_ISipTransactionStatistics = MakeEComGuid("ISipTransactionStatistics");

// Derives from two interfaces over one set of counters: reporters write through one, readers poll
// through the other. Each getter loads a single counter, so values read one after the other need
// not belong to the same moment.
class CSipStatisticsContainer : public CEComDelegatingUnknown,
                                public ISipStatisticsInfo,
                                public ISipTransactionStatistics
{
public:
    static QvResult InitializeCSipStatisticsContainer();
    static void FinalizeCSipStatisticsContainer();
    // The outer object may be null.
    [[nodiscard]] static QvResult CreateInstance(IEComUnknown* pOuter, CEComUnknown** ppCreated);

    explicit CSipStatisticsContainer(IEComUnknown* pOuter);

    // Also ISipTransactionStatistics' AddIfRef and ReleaseIfRef: one count for the component.
    ECOM_DELEGATING_UNKNOWN_METHODS
    QvResult NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface) override;

    // ISipTransactionStatistics
    void NotifySentPacket(const CSipPacket& rPacket, bool bRetransmission) override;
    void NotifyReceivedPacket(const CSipPacket& rPacket, bool bRetransmission) override;
    // Must be paired with one NotifyTransactionEnd, or the active count stays too high; Reset does
    // not repair it.
    void NotifyTransactionStart() override;
    void NotifyTransactionEnd() override;
    // Not part of ISipTransactionStatistics, so the reporter of DNS results needs a pointer to
    // this class.
    void NotifyDnsQueryResult(bool bSuccess);

    // ISipStatisticsInfo
    void Reset() override;
    // May exceed the sum of the per-method counts, first receptions and retransmissions together,
    // because requests without a known method are counted here alone.
    uint32_t GetTotalNumRequestsRx() const override { return m_uTotalRequestsRx.load(); }
    uint32_t GetTotalNumRequestsTx() const override { return m_uTotalRequestsTx.load(); }
    // Includes retransmitted provisional responses, for which there is no per-method getter.
    uint32_t GetTotalNumResponsesRx() const override { return m_uTotalResponsesRx.load(); }
    uint32_t GetTotalNumResponsesTx() const override { return m_uTotalResponsesTx.load(); }
    uint32_t GetTotalNumTransactions() const override { return m_uTotalTransactions.load(); }
    // A level rather than a running sum: it rises and falls with the transactions and keeps its
    // value over Reset.
    uint32_t GetNumActiveTransactions() const override { return m_uActiveTransactions.load(); }
    // First receptions only; retransmissions are read from GetNumRequestRetransmissionsRx. The
    // other per-method getters are split in the same way.
    uint32_t GetNumRequestsRx(ESipMethod eMethod) const override { return Get(m_auRequestsRx, eMethod); }
    uint32_t GetNumRequestsTx(ESipMethod eMethod) const override { return Get(m_auRequestsTx, eMethod); }
    uint32_t GetNumFinalResponseRx(ESipMethod eMethod) const override { return Get(m_auFinalRx, eMethod); }
    uint32_t GetNumNonFinalResponseTx(ESipMethod eMethod) const override { return Get(m_auNonFinalTx, eMethod); }
    uint32_t GetNumFinalResponseTx(ESipMethod eMethod) const override { return Get(m_auFinalTx, eMethod); }
    uint32_t GetNumRequestRetransmissionsTx(ESipMethod eMethod) const override
    {
        return Get(m_auRequestRetransTx, eMethod);
    }
    uint32_t GetNumFinalResponseRetransmissionsTx(ESipMethod eMethod) const override
    {
        return Get(m_auFinalRetransTx, eMethod);
    }
    uint32_t GetNumNonFinalResponseRetransmissionsTx(ESipMethod eMethod) const override
    {
        return Get(m_auNonFinalRetransTx, eMethod);
    }
    uint32_t GetNumRequestRetransmissionsRx(ESipMethod eMethod) const override
    {
        return Get(m_auRequestRetransRx, eMethod);
    }
    uint32_t GetNumFinalResponseRetransmissionsRx(ESipMethod eMethod) const override
    {
        return Get(m_auFinalRetransRx, eMethod);
    }
    uint32_t GetNumNonFinalResponseRx(ESipMethod eMethod) const override { return Get(m_auNonFinalRx, eMethod); }
    uint32_t GetNumDnsQueriesFailed() const override { return m_uDnsFailed.load(); }
    uint32_t GetNumDnsQueriesSucceeded() const override { return m_uDnsSucceeded.load(); }

private:
    // Relies on eSIP_METHOD_UNKNOWN coming directly after the last real method in the enumeration.
    // It is then the array size and itself the first index out of range, so unknown methods fall
    // out at the bounds test.
    static constexpr unsigned uNB_METHODS = eSIP_METHOD_UNKNOWN;
    using CounterArray = std::atomic<uint32_t>[uNB_METHODS];

    // The cast turns a negative value into a large one, so a single comparison guards both ends. A
    // method out of range reads as 0.
    static uint32_t Get(const CounterArray& rau, ESipMethod eMethod)
    {
        return static_cast<unsigned>(eMethod) < uNB_METHODS ? rau[eMethod].load() : 0;
    }
    // Relaxed order is enough because each counter stands alone: no reader concludes from one
    // counter that other data is ready.
    static void Raise(std::atomic<uint32_t>& ru) { ru.fetch_add(1, std::memory_order_relaxed); }
    // Drops a method out of range silently, which lets the callers pass on what MethodOfCSeq
    // returns without a test.
    static void Raise(CounterArray& rau, ESipMethod eMethod)
    {
        if (static_cast<unsigned>(eMethod) < uNB_METHODS)
        {
            rau[eMethod].fetch_add(1, std::memory_order_relaxed);
        }
    }

    // The four packet totals count first sendings and retransmissions together.
    std::atomic<uint32_t> m_uTotalRequestsRx;
    std::atomic<uint32_t> m_uTotalRequestsTx;
    std::atomic<uint32_t> m_uTotalResponsesRx;
    std::atomic<uint32_t> m_uTotalResponsesTx;
    // Raised at each transaction start and not lowered at its end; only Reset brings it back to
    // zero.
    std::atomic<uint32_t> m_uTotalTransactions;
    // Lowered only by the guarded loop in NotifyTransactionEnd, which keeps it from wrapping.
    std::atomic<uint32_t> m_uActiveTransactions;
    // The arrays from here to m_auFinalTx hold first receptions and first sendings, indexed by
    // method.
    CounterArray m_auRequestsRx;
    CounterArray m_auRequestsTx;
    CounterArray m_auNonFinalRx;
    CounterArray m_auFinalRx;
    CounterArray m_auNonFinalTx;
    CounterArray m_auFinalTx;
    // From here on the arrays hold retransmissions only, so a packet raises either its entry here
    // or the one in the matching array above, not both.
    CounterArray m_auRequestRetransTx;
    CounterArray m_auFinalRetransTx;
    CounterArray m_auNonFinalRetransTx;
    CounterArray m_auRequestRetransRx;
    CounterArray m_auFinalRetransRx;
    // Each DNS report raises exactly one of these two, so their sum is the number of lookups
    // reported since the last Reset.
    std::atomic<uint32_t> m_uDnsFailed;
    std::atomic<uint32_t> m_uDnsSucceeded;
};
