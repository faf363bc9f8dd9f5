// The stack's single transaction manager: creates the four kinds of transaction, keeps them in a
// table by transaction key, takes every received packet that belongs to one of them (as the
// transport's first observer), answers merged requests with 482, relays connection errors and
// shuts every transaction down with the stack. Live server transactions are bounded, in number and
// in the bytes of their requests, overall, per source address and per dialog (CSipServerBounds),
// with a reserve for the registrar, the proxy and the live dialogs the layer above registers
// (ISipDialogRegistry): a new request beyond a bound
// gets a stateless 503 with Retry-After, at most one a second per stranger's address, the rest are
// dropped. An answered request other than INVITE costs only its kept answer (CSipAnsweredRequests),
// which also tells its merged copies, and the heap is trimmed once a burst of requests has drained.
// The answers to out-of-dialog OPTIONS, which anyone may send and a proxy relays, are kept apart
// from the calls' own; beyond their bound an OPTIONS retransmitted is simply answered again. A
// refusal goes again beyond once only to a source that acknowledges refusals, unless the call
// reached the user (it rang): then on Timer G's whole schedule.
#pragma once

#include <stdint.h>

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "Framework/Kernel/CMutex.h"
#include "Framework/ServicingThread/CEventDriven.h"
#include "SipStack/SipParser/SipMethod.h"
#include "SipStack/SipTransaction/CSipAnsweredRequests.h"
#include "SipStack/SipTransaction/CSipServerBounds.h"
#include "SipStack/SipTransaction/ISipDialogRegistry.h"
#include "SipStack/SipTransaction/ISipTransactionMgr.h"
#include "SipStack/SipTransport/ISipTransportObserver.h"

class CSipTransaction;

class CSipTransactionMgr : public ISipTransactionMgr,
                           public ISipDialogRegistry,
                           public ISipTransportObserver,
                           public CEventDriven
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

    // ISipDialogRegistry: any thread.
    void NoteDialog(const std::string& rstrCallId, const std::string& rstrLocalTag, const std::string& rstrRemoteTag,
                    bool bLive) override;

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
    // Live server transactions at most, overall and per source address; 0 lifts a bound.
    void SetServerTransactionBounds(unsigned int uOverall, unsigned int uPerSource);
    // The same in the bytes their requests came in as, and those live now.
    void SetServerTransactionByteBounds(size_t uOverall, size_t uPerSource);
    size_t GetServerTransactionBytes() const;
    // True while the source address's own live server transactions fill its bound.
    bool IsSourceOverBound(const CSocketAddr& rSource) const;
    // A request from rSource was answered over UDP by the final response rResponse: its
    // retransmissions get that response again for uLifeMs (an INVITE's until its ACK), and a
    // merged copy of it (same rstrMerge, another identity) gets 482, without a transaction. False
    // when it is not kept (beyond the caps). Transaction thread.
    // An INVITE's refusal (pResend) is also sent again as its transaction would until the ACK.
    // bOptions: the answer to an out-of-dialog OPTIONS, kept apart.
    bool KeepAnswer(uint32_t uKey, const std::string& rstrIdentity, const std::string& rstrMerge,
                    const CSocketAddr& rSource, const CSipPacket& rResponse, ISipTransactionStatistics* pStatistics,
                    unsigned int uLifeMs, const CSipAnsweredRequests::SResend* pResend, bool bOptions);
    // Answers kept so (the OPTIONS' with them), and how many at most, overall and per source
    // address, in each store; their bytes likewise.
    unsigned int GetAnswerCount() const;
    size_t GetAnswerBytes() const;
    void SetAnswerBounds(unsigned int uMax, unsigned int uPerSource);
    void SetAnswerByteBounds(size_t uMaxBytes, size_t uPerSource);
    // Whether a final error response to an INVITE from rSource goes again beyond once: only to a
    // source that acknowledged a refusal within the last 5 minutes and does not fill its bound.
    bool RepeatsRefusalsTo(const CSocketAddr& rSource) const;
    // A refusal to rSource was acknowledged by an ACK with the refusal's own To tag.
    void NoteAcknowledged(const CSocketAddr& rSource);
    // A new request handed to the layers above through another thread's queue counts against its
    // source's bound until released, so that a backlog of them is bounded too. False (and nothing
    // to release) for a packet that is not counted.
    bool HoldPendingRequest(const CSipPacket& rPacket);
    void ReleasePendingRequest(const CSipPacket& rPacket);
    // Whether a received packet names a dialog of ours, live or lately ended (its Call-ID and both
    // tags): a call's ACK or a response in a call, not a stranger's.
    bool IsOfOurDialog(const CSipPacket& rPacket);
    // New requests refused at a bound since the start (answered 503 or dropped), and heap trims
    // done.
    unsigned int GetRefusedCount() const;
    unsigned int GetTrimCount() const;

    static constexpr unsigned int uDEFAULT_MAX_SERVER_TRANSACTIONS = 2048;
    static constexpr unsigned int uDEFAULT_MAX_SERVER_TRANSACTIONS_PER_SOURCE = 512;
    static constexpr size_t uDEFAULT_MAX_SERVER_BYTES = 16u << 20;
    static constexpr size_t uDEFAULT_MAX_SERVER_BYTES_PER_SOURCE = 4u << 20;
    // Seconds a refused source is asked to wait.
    static constexpr unsigned int uREFUSED_RETRY_AFTER_S = 5;
    // Answers kept at most, overall and per source address.
    static constexpr unsigned int uDEFAULT_MAX_ANSWERS = 8192;
    static constexpr unsigned int uDEFAULT_MAX_ANSWERS_PER_SOURCE = 1024;
    static constexpr size_t uDEFAULT_MAX_ANSWER_BYTES = 8u << 20;
    static constexpr size_t uDEFAULT_MAX_ANSWER_BYTES_PER_SOURCE = 1u << 20;
    // A source acknowledging refusals gets them on the whole schedule while it has at most this
    // many waiting for their ACK.
    static constexpr unsigned int uMAX_REPEATED_PER_SOURCE = 4;

    void EvMessageServiceMgrAwaken(bool bPosterWaits, unsigned uMessage, CMarshaler* pParameters) override;
    void EvTimerServiceMgrAwaken(bool bStopped, unsigned uTimerId, void* pOpaque) override;

private:
    enum EMessage
    {
        eMSG_SHUTDOWN = 0,
        eMSG_SHUTDOWN_COMPLETED = 1,
        eMSG_TRANSPORT_ERROR = 2,
        eMSG_TRIM_HEAP = 3
    };

    // What becomes of a received packet.
    enum EDispatch
    {
        eNOT_TAKEN = 0,
        eTAKEN = 1,
        // A retransmission of an answered request: its kept answer goes again.
        eANSWER_AGAIN = 2,
        eREFUSE = 3,
        eDROP = 4,
        // A CANCEL of an INVITE whose refusal is kept.
        eANSWER_CANCEL = 5
    };
    static constexpr unsigned uTIMER_ANSWERS = 0;
    static constexpr unsigned uTIMER_RESENDS = 1;
    // Refusals due are sent again at most this often, whatever their number.
    static constexpr uint64_t uRESEND_SWEEP_MS = 50;

    bool FindTransaction(CSipTransaction* pTransaction, bool bRemove);
    CSipTransaction* FindHandle(void* pTransaction) const;
    QvResult RemoveTransactionHelper(void* pTransaction, bool bKeepUser);
    void InternalShutdownA(ISipTransportUser* pUser, void* pOpaque);
    void InternalTransportErrorA(int nError, const CSocketAddr& rPeer, ESipTransport eTransport);
    // Under m_mutex.
    EDispatch DispatchLocked(const CSipPacket& rPacket, ESipMethod eMethod, uint32_t uKey,
                             std::shared_ptr<const CSipAnsweredRequests::SAnswer>& rspAnswer);
    void CountServerTransaction(const CSipTransaction& rTransaction, bool bAdded);
    void CountSource(const CSocketAddr& rSource, const std::string& rstrDialog, size_t uBytes, bool bAdded);
    void NotePeakLocked();
    void TrimAfterBurstLocked();
    void ArmResendsLocked(uint64_t uAtMs, uint64_t uNowMs);
    void ArmExpiryLocked(uint64_t uAtMs, uint64_t uNowMs);
    // Starts the timer for uAtMs unless it fires by then already (ruDueMs: when it fires, 0: not
    // running).
    void ArmTimerLocked(unsigned uTimerId, uint64_t& ruDueMs, uint64_t uAtMs, uint64_t uNowMs);
    size_t AnswersLocked() const { return m_answers.GetSize() + m_optionsAnswers.GetSize(); }
    bool RepeatsLocked(const std::string& rstrSource, size_t uAwaiting, uint64_t uNowMs) const;
    void NoteOwnRequestLocked(const CSipPacket& rRequest, ESipMethod eMethod);
    // Outside m_mutex: an answer without a transaction (a refusal with Retry-After when
    // uRetryAfterS is not 0) is built without holding up the other threads.
    void SendStateless(const CSipPacket& rRequest, unsigned int uStatus, const char* pszReason,
                       unsigned int uRetryAfterS);
    // rpRequest: the retransmission it answers, null for a refusal sent again on its own.
    static void SendAnswerAgain(const CSipAnsweredRequests::SAnswer& rAnswer, const CSipPacket* pRequest);

    std::unordered_map<uint32_t, std::vector<CSipTransaction*>> m_mapTransactions;
    std::vector<CSipTransaction*> m_vecpMergedCandidates;
    // Every transaction in the table, so that a handle is checked without touching the object.
    std::unordered_map<const void*, uint32_t> m_mapHandles;
    CSipServerBounds m_bounds;
    CSipAnsweredRequests m_answers;
    CSipAnsweredRequests m_optionsAnswers;
    // Live server requests and kept answers at the height of the current burst, and their bytes.
    size_t m_uServerPeak;
    size_t m_uServerPeakBytes;
    // When the refusals' and the answers' timers fire next (0: not running).
    uint64_t m_uResendsDueMs;
    uint64_t m_uAnswersDueMs;
    unsigned int m_uRefused;
    unsigned int m_uTrims;
    mutable CMutex m_mutex;
    bool m_bIsShuttingDown;
};
