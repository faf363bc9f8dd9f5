// The stack's single transaction manager: creates the four kinds of transaction, keeps them in a
// table by transaction key, takes every received packet that belongs to one of them (as the
// transport's first observer), answers merged requests with 482, relays connection errors and
// shuts every transaction down with the stack. Live server transactions are bounded, overall and
// per source (address and port): a new request beyond a bound gets a stateless 503 with
// Retry-After, and the heap is trimmed once a burst of them has drained.
#pragma once

#include <stdint.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "Framework/Kernel/CMutex.h"
#include "Framework/ServicingThread/CEventDriven.h"
#include "SipStack/SipParser/SipMethod.h"
#include "SipStack/SipTransaction/ISipTransactionMgr.h"
#include "SipStack/SipTransport/ISipTransportObserver.h"

class CSipTransaction;

class CSipTransactionMgr : public ISipTransactionMgr, public ISipTransportObserver, public CEventDriven
{
public:
    CSipTransactionMgr();
    ~CSipTransactionMgr() override;

    // ISipTransactionMgr
    QvResult Initialize(ISipTransportMgr& rTransport) override;
    void ShutdownA(ISipTransportUser& rUser, void* pOpaque) override;
    QvResult ForceTransactionTimeout(void* pTransaction) override;
    QvResult AbandonLastResponse(void* pTransaction) override;
    [[nodiscard]] QvResult CreateTransaction(ETransactionRole eRole, const CSipPacket& rRequest,
                                             ISipTransactionUser* pUser, ISipTransactionStatistics* pStatistics,
                                             void*& rpTransaction, const STransactionsTimers* pTimers) override;
    [[nodiscard]] QvResult SendResponse(const CSipPacket& rResponse, void* pTransaction) override;
    void SetTransactionStatistics(void* pTransaction, ISipTransactionStatistics* pStatistics) override;

    // ISipTransportObserver
    int EvPacketReceived(const CSipPacket& rPacket, bool bAlreadyHandled) override;
    void EvTransportError(int nError, const CSocketAddr& rLocal, const CSocketAddr& rPeer,
                          ESipTransport eTransport) override;
    void EvConnectionClosed(const CSocketAddr& rLocal, const CSocketAddr& rPeer, ESipTransport eTransport,
                            EClosureType eClosure) override;
    void EvConnectionEstablished(const CSocketAddr& rLocal, const CSocketAddr& rPeer,
                                 ESipTransport eTransport) override;
    void EvObserverRemoved() override;

    // A terminating transaction leaves the table and is released.
    void RemoveTransaction(CSipTransaction& rTransaction);
    // Transactions in the table (all keys).
    unsigned int GetTransactionCount() const;
    // Live server transactions at most, overall and per source; 0 lifts a bound.
    void SetServerTransactionBounds(unsigned int uOverall, unsigned int uPerSource);
    // True while the source's live server transactions fill its bound (or all of them fill theirs).
    bool IsSourceOverBound(const CSocketAddr& rSource) const;
    // A new request handed to the layers above through another thread's queue counts against its
    // source's bound until released, so that a backlog of them is bounded too. False (and nothing
    // to release) for a packet that is not counted.
    bool HoldPendingRequest(const CSipPacket& rPacket);
    void ReleasePendingRequest(const CSipPacket& rPacket);
    // Requests refused with 503 since the start, and heap trims done.
    unsigned int GetRefusedCount() const;
    unsigned int GetTrimCount() const;

    static constexpr unsigned int uDEFAULT_MAX_SERVER_TRANSACTIONS = 2048;
    static constexpr unsigned int uDEFAULT_MAX_SERVER_TRANSACTIONS_PER_SOURCE = 512;
    // Seconds a refused source is asked to wait.
    static constexpr unsigned int uREFUSED_RETRY_AFTER_S = 5;

    void EvMessageServiceMgrAwaken(bool bPosterWaits, unsigned uMessage, CMarshaler* pParameters) override;

private:
    enum EMessage
    {
        eMSG_SHUTDOWN = 0,
        eMSG_SHUTDOWN_COMPLETED = 1,
        eMSG_TRANSPORT_ERROR = 2,
        eMSG_TRIM_HEAP = 3
    };

    bool FindTransaction(CSipTransaction* pTransaction, bool bRemove);
    CSipTransaction* FindHandle(void* pTransaction) const;
    QvResult RemoveTransactionHelper(void* pTransaction, bool bKeepUser);
    void InternalShutdownA(ISipTransportUser* pUser, void* pOpaque);
    void InternalTransportErrorA(int nError, const CSocketAddr& rPeer, ESipTransport eTransport);
    static std::string SourceKey(const CSocketAddr& rSource);
    // Under m_mutex.
    bool IsOverBoundLocked(const std::string& rstrSource) const;
    void CountServerTransaction(const CSipTransaction& rTransaction, bool bAdded);
    void CountSource(const CSocketAddr& rSource, bool bAdded);
    // A new request from a source over its bound is answered 503 here and goes no further.
    bool RefusedOverBound(const CSipPacket& rRequest, ESipMethod eMethod);

    std::unordered_map<uint32_t, std::vector<CSipTransaction*>> m_mapTransactions;
    std::vector<CSipTransaction*> m_vecpMergedCandidates;
    // Every transaction in the table, so that a handle is checked without touching the object.
    std::unordered_map<const void*, uint32_t> m_mapHandles;
    // Live server transactions and pending new requests, by source key.
    std::unordered_map<std::string, unsigned int> m_mapServerPerSource;
    unsigned int m_uServerCount;
    unsigned int m_uServerPeak;
    unsigned int m_uMaxServer;
    unsigned int m_uMaxServerPerSource;
    unsigned int m_uRefused;
    unsigned int m_uTrims;
    mutable CMutex m_mutex;
    bool m_bIsShuttingDown;
};
