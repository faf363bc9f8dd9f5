/*
 * Keeps the table of live SIP transactions, creates them for the layers above and routes each
 * received packet to the one it belongs to. A packet is looked up by key, then by a full match; a
 * request that no transaction takes is tried against the kept answers and then against the
 * admission bounds before it is left to the layers above. Finished server transactions may leave
 * their final response here, to be sent again on request or by timer. m_mutex guards the tables,
 * the bounds and the kept answers, while packets built here are sent after it is released.
 * Initialize must run before transactions are used, and shutdown empties everything on the
 * transaction thread.
 */
#include "SipStack/SipTransaction/CSipTransactionMgr.h"

#include <algorithm>
#include <new>

#include "Framework/Basic/COwned.h"
#include "Framework/Basic/QvAssert.h"
#include "Framework/Kernel/CTimer.h"
#include "Framework/Kernel/ProcessHeap.h"
#include "Framework/Network/CSocketAddr.h"
#include "Framework/ServicingThread/EventDrivenPosting.h"
#include "SipStack/SipParser/CHeaderDefinition.h"
#include "SipStack/SipParser/CHeaderList.h"
#include "SipStack/SipParser/CRequestLine.h"
#include "SipStack/SipParser/CSipHeader.h"
#include "SipStack/SipParser/CSipPacket.h"
#include "SipStack/SipParser/CSipStatusLine.h"
#include "SipStack/SipTransaction/CSipClientInviteTransaction.h"
#include "SipStack/SipTransaction/CSipClientNonInviteTransaction.h"
#include "SipStack/SipTransaction/CSipServerInviteTransaction.h"
#include "SipStack/SipTransaction/CSipServerNonInviteTransaction.h"
#include "SipStack/SipTransaction/ISipTransactionStatistics.h"
#include "SipStack/SipTransaction/SipTransactionGlobals.h"
#include "SipStack/SipTransaction/SipTransactionResult.h"
#include "SipStack/SipTransaction/SipTransactionTrace.h"
#include "SipStack/SipTransport/ISipTransportMgr.h"
#include "SipStack/SipTransport/ISipTransportUser.h"

#define TRACE_NODE (&g_stSipTransactionCSipTransactionMgr)

namespace
{
// A burst of at least this many server transactions, or of their requests' and kept answers'
// bytes, is trimmed from the heap once it drains to uTRIM_LOW_WATER: the freed memory goes back to
// the system instead of staying with the allocator. A few large requests weigh as many small ones.
constexpr unsigned int uTRIM_AFTER_PEAK = 256;
// 2u << 20 is 2,097,152 bytes (2 MiB). Either peak is enough, so a handful of very large requests
// also leads to a trim although their number stays far below 256.
constexpr size_t uTRIM_AFTER_PEAK_BYTES = 2u << 20;
constexpr unsigned int uTRIM_LOW_WATER = 8;
}  // namespace

// Answers to OPTIONS get a store of their own, with half the byte caps, so that a stream of them
// cannot use up the room of the other kept answers. A due time of 0 means that the timer is not
// armed.
CSipTransactionMgr::CSipTransactionMgr()
    : m_bounds(uDEFAULT_MAX_SERVER_TRANSACTIONS, uDEFAULT_MAX_SERVER_TRANSACTIONS_PER_SOURCE, uDEFAULT_MAX_SERVER_BYTES,
               uDEFAULT_MAX_SERVER_BYTES_PER_SOURCE),
      m_answers(uDEFAULT_MAX_ANSWERS, uDEFAULT_MAX_ANSWERS_PER_SOURCE, uDEFAULT_MAX_ANSWER_BYTES,
                uDEFAULT_MAX_ANSWER_BYTES_PER_SOURCE),
      m_optionsAnswers(uDEFAULT_MAX_ANSWERS, uDEFAULT_MAX_ANSWERS_PER_SOURCE, uDEFAULT_MAX_ANSWER_BYTES / 2,
                       uDEFAULT_MAX_ANSWER_BYTES_PER_SOURCE / 2),
      m_uServerPeak(0),
      m_uServerPeakBytes(0),
      m_uResendsDueMs(0),
      m_uAnswersDueMs(0),
      m_uRefused(0),
      m_uTrims(0),
      m_bIsShuttingDown(false)
{
    // The transaction thread must exist before the manager is built: its posted messages and its
    // timers depend on this activation.
    QvAssert(g_pTransactionThread != nullptr);
    const QvResult res = Activate(g_pTransactionThread);
    QvAssert(QV_SUCCEEDED(res));
}

CSipTransactionMgr::~CSipTransactionMgr() = default;

QvResult CSipTransactionMgr::Initialize(ISipTransportMgr& rTransport)
{
    // The two pointers are static, so all transactions share one transport and one manager, and
    // the last call to Initialize decides which. The stateless sends below use the same transport
    // pointer and do nothing while it is null.
    CSipTransaction::ms_pTransportMgr = &rTransport;
    CSipTransaction::ms_pTransactionMgr = this;
    return resS_OK;
}

// Builds the transaction first, then checks for a duplicate and enters it in the table under one
// lock. A request that already has a transaction gives resFE_DUPLICATE and the new object is
// released. A merged copy gives resFE_DUPLICATE too, but its transaction stays in the table to
// answer 482. The caller gets a handle only with resS_OK.
QvResult CSipTransactionMgr::CreateTransaction(ETransactionRole eRole, const CSipPacket& rRequest,
                                               ISipTransactionUser* pUser, ISipTransactionStatistics* pStatistics,
                                               void*& rpTransaction, const STransactionsTimers* pTimers)
{
    if (m_bIsShuttingDown)
    {
        return resFE_SIPCORE_SHUTTING_DOWN;
    }
    rpTransaction = uINVALID_TRANSACTION_HANDLE;
    if (!rRequest.IsRequest())
    {
        QvTrace2(0, TRACE_NODE, "CSipTransactionMgr(%p)::CreateTransaction-Transaction Creation has failed.",
                 static_cast<void*>(this));
        return resFE_FAIL;
    }
    const ESipMethod eMethod = rRequest.GetRequestLine()->GetMethod();
    CSipTransaction* pNew = nullptr;
    if (eRole == eCLIENT)
    {
        pNew = eMethod == eSIP_METHOD_INVITE
                   ? static_cast<CSipTransaction*>(
                         new (std::nothrow) CSipClientInviteTransaction(pUser, rRequest, pStatistics, pTimers))
                   : new (std::nothrow) CSipClientNonInviteTransaction(pUser, rRequest, eMethod, pStatistics, pTimers);
    }
    else
    {
        pNew = eMethod == eSIP_METHOD_INVITE
                   ? static_cast<CSipTransaction*>(
                         new (std::nothrow) CSipServerInviteTransaction(pUser, rRequest, eRole, pStatistics, pTimers))
                   : new (std::nothrow)
                         CSipServerNonInviteTransaction(pUser, rRequest, eMethod, eRole, pStatistics, pTimers);
    }
    if (pNew == nullptr)
    {
        QvTrace2(0, TRACE_NODE, "CSipTransactionMgr(%p)::CreateTransaction-Transaction Creation has failed.",
                 static_cast<void*>(this));
        return resFE_OUT_OF_MEMORY;
    }
    bool bMerged = false;
    {
        // The search for a duplicate and the insertion share this lock; otherwise two threads
        // creating a transaction for the same request could both find nothing and both insert.
        CScopedLock lock(m_mutex);
        auto it = m_mapTransactions.find(pNew->GetKey());
        if (it != m_mapTransactions.end())
        {
            // Transactions with the same key are searched from the newest to the oldest, as new
            // ones are added at the back.
            for (auto rit = it->second.rbegin(); rit != it->second.rend(); ++rit)
            {
                if ((*rit)->Match(rRequest, eMethod))
                {
                    QvTrace4(0, TRACE_NODE, "CSipTransactionMgr(%p)::CreateTransaction-Transaction Already Exists.",
                             static_cast<void*>(this));
                    // The user goes first, so that releasing an object the caller never got a
                    // handle for reports nothing to it.
                    pNew->DetachUser();
                    pNew->Release();
                    return resFE_DUPLICATE;
                }
            }
        }
        if (eRole != eCLIENT)
        {
            // Looked up here because m_bounds is guarded by the lock held, and before the
            // transaction is handed any packet.
            pNew->NoteOfKnownDialog(m_bounds.IsKnownDialog(pNew->GetDialogKey(), CTimer::GetSystemUpTimeMs()));
        }
        QvResult res = resS_OK;
        const CSipHeader* pTo = rRequest.GetHeaderList().Get(eHDR_TO, &res, 1);
        // Only a request without a To tag can be a merged copy. One with a tag belongs to a
        // dialog, so it is neither checked nor kept as a candidate.
        if (eRole == eSERVER_WITH_MERGED_REQUEST_DETECTION && pTo != nullptr && QV_SUCCEEDED(res) &&
            pTo->GetParam("tag", nullptr) == nullptr)
        {
            const uint32_t uMergeKey = pNew->GetMergeKey();
            for (auto rit = m_vecpMergedCandidates.rbegin(); rit != m_vecpMergedCandidates.rend(); ++rit)
            {
                if ((*rit)->GetMergeKey() == uMergeKey && (*rit)->IsMergedRequest(rRequest))
                {
                    bMerged = true;
                    break;
                }
            }
            // An answered request stays a candidate through its kept answer.
            CSipAnsweredRequests& rAnswers = eMethod == eSIP_METHOD_OPTIONS ? m_optionsAnswers : m_answers;
            // The two texts are built only when the store holds something. The merge identity is
            // what copies share, while the request identity tells a copy from a plain
            // retransmission.
            bMerged = bMerged || (rAnswers.GetSize() != 0 &&
                                  rAnswers.IsMergedCopy(CSipTransaction::MergeIdentity(rRequest),
                                                        CSipTransaction::RequestIdentity(rRequest, eMethod)));
            // Added after the search, or the request would be found as a copy of itself. A merged
            // one is added as well.
            m_vecpMergedCandidates.push_back(pNew);
        }
        // Activated before the lock is dropped, because another thread may find the transaction in
        // the table and hand it a packet from that moment on.
        res = pNew->Activate(g_pTransactionThread);
        QvAssert(QV_SUCCEEDED(res));
        // These three records go together: the list under the key, the handle and the count
        // against the bounds. FindTransaction and the shutdown undo all three, so a change to one
        // must be made there too.
        m_mapTransactions[pNew->GetKey()].push_back(pNew);
        m_mapHandles[pNew] = pNew->GetKey();
        CountServerTransaction(*pNew, true);
        if (eRole == eCLIENT)
        {
            NoteOwnRequestLocked(rRequest, eMethod);
        }
    }
    // From here on the lock is released, so sending and the handling of the request do not hold up
    // the matching of packets on other threads.
    if (!bMerged)
    {
        rpTransaction = pNew->GetHandle();
        if (eRole == eCLIENT)
        {
            pNew->Send(rRequest, true, false, false);
        }
        else
        {
            pNew->ProcessOriginalRequest(rRequest);
        }
        return resS_OK;
    }
    QvTrace4(0, TRACE_NODE, "CSipTransactionMgr(%p)::CreateTransaction-Transaction Already Exists.",
             static_cast<void*>(this));
    // The user is never told of a merged copy. The transaction takes the request first, as a
    // server transaction must have one before it responds, then sends the 482 itself without
    // reporting the result.
    pNew->DetachUser();
    pNew->ProcessOriginalRequest(rRequest);
    if (const auto spLoop = AdoptShared<SRefReleasePolicy>(new (std::nothrow) CSipPacket(
            rRequest, 482, "Loop Detected", CSipPacket::eDONT_COPY_RECORD_ROUTE, nullptr, nullptr, true)))
    {
        spLoop->GetHeaderList().Sort();
        pNew->Send(*spLoop, false, false, true);
    }
    return resFE_DUPLICATE;
}

// Compares the handle as a plain address before anything follows it, so null or a handle outside
// the table gives null. The lock ends on return: callers must run where the transaction cannot be
// released before they have finished with it.
CSipTransaction* CSipTransactionMgr::FindHandle(void* pTransaction) const
{
    CScopedLock lock(m_mutex);
    return pTransaction != nullptr && m_mapHandles.count(pTransaction) != 0
               ? static_cast<CSipTransaction*>(pTransaction)
               : nullptr;
}

// Success means that the transaction accepted the response. How the send itself went is reported
// to the user later, as the first flag asks. A packet that is no response and an unknown handle
// both give resFE_FAIL.
QvResult CSipTransactionMgr::SendResponse(const CSipPacket& rResponse, void* pTransaction)
{
    QvResult res = resFE_FAIL;
    CSipTransaction* pFound = FindHandle(pTransaction);
    if (!rResponse.IsResponse())
    {
        res = resFE_FAIL;
    }
    else if (pFound == nullptr)
    {
        QvTrace2(0, TRACE_NODE, "CSipTransactionMgr(%p)::SendResponse-Invalid Transaction Handle.",
                 static_cast<void*>(this));
    }
    else
    {
        res = pFound->Send(rResponse, true, false, false);
    }
    if (QV_FAILED(res))
    {
        QvTrace2(0, TRACE_NODE, "CSipTransactionMgr(%p)::SendResponse-Sending the response failed.",
                 static_cast<void*>(this));
    }
    return res;
}

void CSipTransactionMgr::SetTransactionStatistics(void* pTransaction, ISipTransactionStatistics* pStatistics)
{
    CSipTransaction* pFound = FindHandle(pTransaction);
    if (pFound == nullptr)
    {
        QvTrace2(0, TRACE_NODE, "CSipTransactionMgr(%p)::SetTransactionStatistics-Invalid Transaction Handle.",
                 static_cast<void*>(this));
        return;
    }
    pFound->SetTransactionStatistics(pStatistics);
}

// With bRemove, takes the transaction out of every record in one locked step and returns true to a
// single caller, which then owes it one Release. A later call finds no handle and returns false,
// and that is what prevents a second release. Without bRemove it only tells whether the
// transaction is in the table.
bool CSipTransactionMgr::FindTransaction(CSipTransaction* pTransaction, bool bRemove)
{
    CScopedLock lock(m_mutex);
    auto itHandle = m_mapHandles.find(pTransaction);
    if (itHandle == m_mapHandles.end())
    {
        return false;
    }
    if (!bRemove)
    {
        return true;
    }
    auto it = m_mapTransactions.find(itHandle->second);
    if (it != m_mapTransactions.end())
    {
        std::vector<CSipTransaction*>& rvec = it->second;
        // Counts down with an unsigned index: for a size of 3 the loop visits 2, 1 and 0, and for
        // a size of 0 it does not run.
        for (size_t u = rvec.size(); u-- > 0;)
        {
            if (rvec[u] == pTransaction)
            {
                rvec.erase(rvec.begin() + static_cast<long>(u));
                break;
            }
        }
        // A key with no transactions left is dropped, so that the table does not grow with each
        // key ever used.
        if (rvec.empty())
        {
            m_mapTransactions.erase(it);
        }
    }
    // CreateTransaction adds a candidate once at most, so the search stops at the first hit. A
    // pointer left behind would be followed by the next merge check after the object is gone.
    for (size_t u = m_vecpMergedCandidates.size(); u-- > 0;)
    {
        if (m_vecpMergedCandidates[u] == pTransaction)
        {
            m_vecpMergedCandidates.erase(m_vecpMergedCandidates.begin() + static_cast<long>(u));
            break;
        }
    }
    m_mapHandles.erase(itHandle);
    // The object is still alive here, since its release is left to the caller. Its address, dialog
    // key and size are needed to take back what was counted.
    CountServerTransaction(*pTransaction, false);
    pTransaction->SetRemoved();
    return true;
}

// Takes the transaction out of the table and releases it. bKeepUser decides whether the user stays
// attached during the release and can still be told of the end.
QvResult CSipTransactionMgr::RemoveTransactionHelper(void* pTransaction, bool bKeepUser)
{
    CSipTransaction* pFound = static_cast<CSipTransaction*>(pTransaction);
    if (pTransaction == nullptr || !FindTransaction(pFound, true))
    {
        QvTrace2(0, TRACE_NODE, "CSipTransactionMgr(%p)::RemoveTransactionHelper-Invalid Transaction Handle.",
                 static_cast<void*>(this));
        return resFE_FAIL;
    }
    if (!bKeepUser)
    {
        pFound->DetachUser();
    }
    pFound->Release();
    return resS_OK;
}

QvResult CSipTransactionMgr::AbandonLastResponse(void* pTransaction)
{
    return RemoveTransactionHelper(pTransaction, true);
}

QvResult CSipTransactionMgr::ForceTransactionTimeout(void* pTransaction)
{
    return RemoveTransactionHelper(pTransaction, false);
}

// Does nothing for a transaction that has already been removed, so it may be called even when
// another path got there first.
void CSipTransactionMgr::RemoveTransaction(CSipTransaction& rTransaction)
{
    if (FindTransaction(&rTransaction, true))
    {
        rTransaction.Release();
    }
}

unsigned int CSipTransactionMgr::GetTransactionCount() const
{
    CScopedLock lock(m_mutex);
    return static_cast<unsigned int>(m_mapHandles.size());
}

void CSipTransactionMgr::SetServerTransactionBounds(unsigned int uOverall, unsigned int uPerSource)
{
    CScopedLock lock(m_mutex);
    m_bounds.SetBounds(uOverall, uPerSource);
}

void CSipTransactionMgr::SetServerTransactionByteBounds(size_t uOverall, size_t uPerSource)
{
    CScopedLock lock(m_mutex);
    m_bounds.SetByteBounds(uOverall, uPerSource);
}

size_t CSipTransactionMgr::GetServerTransactionBytes() const
{
    CScopedLock lock(m_mutex);
    return m_bounds.GetLiveBytes();
}

unsigned int CSipTransactionMgr::GetRefusedCount() const
{
    CScopedLock lock(m_mutex);
    return m_uRefused;
}

unsigned int CSipTransactionMgr::GetTrimCount() const
{
    CScopedLock lock(m_mutex);
    return m_uTrims;
}

unsigned int CSipTransactionMgr::GetAnswerCount() const
{
    CScopedLock lock(m_mutex);
    return static_cast<unsigned int>(AnswersLocked());
}

size_t CSipTransactionMgr::GetAnswerBytes() const
{
    CScopedLock lock(m_mutex);
    return m_answers.GetBytes() + m_optionsAnswers.GetBytes();
}

// Each store gets the full figures: with uMax at 100, up to 100 OPTIONS answers and 100 others may
// be kept at once.
void CSipTransactionMgr::SetAnswerBounds(unsigned int uMax, unsigned int uPerSource)
{
    CScopedLock lock(m_mutex);
    m_answers.SetBounds(uMax, uPerSource);
    m_optionsAnswers.SetBounds(uMax, uPerSource);
}

void CSipTransactionMgr::SetAnswerByteBounds(size_t uMaxBytes, size_t uPerSource)
{
    CScopedLock lock(m_mutex);
    m_answers.SetByteBounds(uMaxBytes, uPerSource);
    m_optionsAnswers.SetByteBounds(uMaxBytes, uPerSource);
}

// Both conditions must hold at this moment: the source is known to acknowledge refusals, and it
// has not filled its bound.
bool CSipTransactionMgr::RepeatsRefusalsTo(const CSocketAddr& rSource) const
{
    const uint64_t uNowMs = CTimer::GetSystemUpTimeMs();
    CScopedLock lock(m_mutex);
    return m_bounds.IsAcknowledging(CSipServerBounds::SourceKey(rSource), uNowMs) && !m_bounds.IsSourceFull(rSource);
}

// The limit itself still passes: only a source with more than uMAX_REPEATED_PER_SOURCE answers
// awaiting an ACK gets no repeats. The caller holds m_mutex.
bool CSipTransactionMgr::RepeatsLocked(const std::string& rstrSource, size_t uAwaiting, uint64_t uNowMs) const
{
    return uAwaiting <= uMAX_REPEATED_PER_SOURCE && m_bounds.IsAcknowledging(rstrSource, uNowMs);
}

void CSipTransactionMgr::NoteAcknowledged(const CSocketAddr& rSource)
{
    const uint64_t uNowMs = CTimer::GetSystemUpTimeMs();
    CScopedLock lock(m_mutex);
    m_bounds.NoteAcknowledged(CSipServerBounds::SourceKey(rSource), uNowMs);
}

bool CSipTransactionMgr::IsSourceOverBound(const CSocketAddr& rSource) const
{
    CScopedLock lock(m_mutex);
    return m_bounds.IsSourceFull(rSource);
}

// Client transactions are not counted, since the bounds limit what others can make this side hold.
// The caller holds m_mutex.
void CSipTransactionMgr::CountServerTransaction(const CSipTransaction& rTransaction, bool bAdded)
{
    if (rTransaction.GetRole() != eCLIENT)
    {
        CountSource(rTransaction.GetPeerAddr(), rTransaction.GetDialogKey(), rTransaction.GetReceivedSize(), bAdded);
    }
}

void CSipTransactionMgr::NoteDialog(const std::string& rstrCallId, const std::string& rstrLocalTag,
                                    const std::string& rstrRemoteTag, bool bLive)
{
    const uint64_t uNowMs = CTimer::GetSystemUpTimeMs();
    CScopedLock lock(m_mutex);
    m_bounds.NoteDialog(rstrCallId, rstrLocalTag, rstrRemoteTag, bLive, uNowMs);
}

// Adding and removing must pass the same source, dialog and size, or the bounds would not return
// to where they were. Adding can only raise the peak and removing can only end a burst, so each
// side does just its own check. The caller holds m_mutex.
void CSipTransactionMgr::CountSource(const CSocketAddr& rSource, const std::string& rstrDialog, size_t uBytes,
                                     bool bAdded)
{
    m_bounds.Count(rSource, rstrDialog, uBytes, bAdded);
    if (bAdded)
    {
        NotePeakLocked();
    }
    else
    {
        TrimAfterBurstLocked();
    }
}

// Live requests and kept answers are added up, because a request whose transaction has ended still
// takes memory through its answer.
void CSipTransactionMgr::NotePeakLocked()
{
    m_uServerPeak = std::max(m_uServerPeak, m_bounds.GetLive() + AnswersLocked());
    m_uServerPeakBytes =
        std::max(m_uServerPeakBytes, m_bounds.GetLiveBytes() + m_answers.GetBytes() + m_optionsAnswers.GetBytes());
}

// For example, a burst of 300 that drains to 8 posts one trim and sets the peak back to 8, so the
// count must reach 256 again before it can cause another. A drain to 9 does nothing yet. The trim
// is posted because the caller holds m_mutex, and the handler can work on the heap without it.
void CSipTransactionMgr::TrimAfterBurstLocked()
{
    const size_t uNow = m_bounds.GetLive() + AnswersLocked();
    if ((m_uServerPeak >= uTRIM_AFTER_PEAK || m_uServerPeakBytes >= uTRIM_AFTER_PEAK_BYTES) &&
        uNow <= uTRIM_LOW_WATER && !m_bIsShuttingDown)
    {
        m_uServerPeak = uNow;
        m_uServerPeakBytes = m_bounds.GetLiveBytes() + m_answers.GetBytes() + m_optionsAnswers.GetBytes();
        if (QV_FAILED(EventDrivenPosting::Post(*this, false, eMSG_TRIM_HEAP)))
        {
            QvTrace2(0, TRACE_NODE, "CSipTransactionMgr(%p)::TrimAfterBurstLocked-Unable to post the trim.",
                     static_cast<void*>(this));
        }
    }
}

// Called for requests sent by this side only, so a received REGISTER cannot make its source a
// trusted one.
void CSipTransactionMgr::NoteOwnRequestLocked(const CSipPacket& rRequest, ESipMethod eMethod)
{
    if (eMethod == eSIP_METHOD_REGISTER && rRequest.GetPeerAddr().IsValidAddress())
    {
        // Where the account registers is its registrar, or the proxy on the way to it.
        m_bounds.NoteTrustedSource(rRequest.GetPeerAddr());
    }
}

// Counts a request against the bounds before it has a transaction. When this returns true, the
// caller owes one ReleasePendingRequest with the same packet; responses and ACKs are not counted
// and return false.
bool CSipTransactionMgr::HoldPendingRequest(const CSipPacket& rPacket)
{
    if (!rPacket.IsRequest() || rPacket.GetRequestLine()->GetMethod() == eSIP_METHOD_ACK)
    {
        return false;
    }
    const std::string strDialog = CSipServerBounds::DialogKey(rPacket);
    CScopedLock lock(m_mutex);
    CountSource(rPacket.GetPeerAddr(), strDialog, rPacket.GetReceivedSize(), true);
    return true;
}

// Takes the count back without checking the kind of packet, so it must be called only for one that
// HoldPendingRequest accepted.
void CSipTransactionMgr::ReleasePendingRequest(const CSipPacket& rPacket)
{
    const std::string strDialog = CSipServerBounds::DialogKey(rPacket);
    CScopedLock lock(m_mutex);
    CountSource(rPacket.GetPeerAddr(), strDialog, rPacket.GetReceivedSize(), false);
}

bool CSipTransactionMgr::IsOfOurDialog(const CSipPacket& rPacket)
{
    const std::string strDialog = CSipServerBounds::DialogKey(rPacket);
    // An empty key means that the packet names no dialog, so there is nothing to look up.
    if (strDialog.empty())
    {
        return false;
    }
    const uint64_t uNowMs = CTimer::GetSystemUpTimeMs();
    CScopedLock lock(m_mutex);
    return m_bounds.IsKnownDialog(strDialog, uNowMs);
}

// Stores the final response so that its transaction can end. False means that nothing was kept,
// and the transaction must go on answering retransmissions itself. A null pResend means that the
// answer is sent only when the request comes again, not by timer.
bool CSipTransactionMgr::KeepAnswer(uint32_t uKey, const std::string& rstrIdentity, const std::string& rstrMerge,
                                    const CSocketAddr& rSource, const CSipPacket& rResponse,
                                    ISipTransactionStatistics* pStatistics, unsigned int uLifeMs,
                                    const CSipAnsweredRequests::SResend* pResend, bool bOptions)
{
    const uint64_t uNowMs = CTimer::GetSystemUpTimeMs();
    CScopedLock lock(m_mutex);
    // The shutdown sets the flag before it takes the lock to clear the stores. An answer added
    // before that is cleared with the rest, and a later one is refused here.
    if (m_bIsShuttingDown)
    {
        return false;
    }
    CSipAnsweredRequests& rAnswers = bOptions ? m_optionsAnswers : m_answers;
    if (!rAnswers.Add(uKey, rstrIdentity, rstrMerge, CSipServerBounds::SourceKey(rSource), rResponse, pStatistics,
                      uNowMs, uLifeMs, pResend))
    {
        return false;
    }
    if (pResend != nullptr)
    {
        ArmResendsLocked(uNowMs + pResend->uGapMs, uNowMs);
    }
    NotePeakLocked();
    // With the clock at 10,000 ms and a life of 32,000 ms, the expiry timer is needed at 42,000 at
    // the latest.
    ArmExpiryLocked(uNowMs + uLifeMs, uNowMs);
    return true;
}

void CSipTransactionMgr::ArmExpiryLocked(uint64_t uAtMs, uint64_t uNowMs)
{
    // Answers may live for different times (Timer J, Timer H): the timer follows the first due.
    ArmTimerLocked(uTIMER_ANSWERS, m_uAnswersDueMs, uAtMs, uNowMs);
}

void CSipTransactionMgr::ArmResendsLocked(uint64_t uAtMs, uint64_t uNowMs)
{
    ArmTimerLocked(uTIMER_RESENDS, m_uResendsDueMs, uAtMs, uNowMs);
}

// Keeps one timer set to the earliest time asked for. If it is due at 5,000, a request for 7,000
// changes nothing, as the handler arms the next round when it fires, while a request for 4,000
// restarts it. The caller holds m_mutex.
void CSipTransactionMgr::ArmTimerLocked(unsigned uTimerId, uint64_t& ruDueMs, uint64_t uAtMs, uint64_t uNowMs)
{
    // A time already past becomes 1 ms from now. With the clock at 1,000, a due time of 900 turns
    // into 1,001; otherwise the unsigned subtraction below would wrap to a huge delay.
    uAtMs = std::max(uAtMs, uNowMs + 1);
    if (ruDueMs != 0 && ruDueMs <= uAtMs)
    {
        return;
    }
    StopTimer(uTimerId);
    ruDueMs = uAtMs;
    if (QV_FAILED(StartTimer(uTimerId, uAtMs - uNowMs, nullptr, ITimerService::ePERIODICITY_ONCE)))
    {
        // Back to "not armed", so that the next call tries to start the timer again instead of
        // relying on one that does not run.
        ruDueMs = 0;
        QvTrace2(0, TRACE_NODE, "CSipTransactionMgr(%p)::ArmTimerLocked-Timer %u not started.",
                 static_cast<void*>(this), uTimerId);
    }
}

void CSipTransactionMgr::EvTimerServiceMgrAwaken(bool bStopped, unsigned uTimerId, void* pOpaque)
{
    if (uTimerId == uTIMER_RESENDS)
    {
        // When the timer was stopped, whoever stopped it has already set the due time, to a new
        // value or to 0, so it must not be touched here.
        if (bStopped)
        {
            return;
        }
        // The due answers are collected under the lock and sent after it. The shared pointers keep
        // them alive even if the store drops them in between.
        std::vector<std::shared_ptr<const CSipAnsweredRequests::SAnswer>> vecDue;
        {
            const uint64_t uNowMs = CTimer::GetSystemUpTimeMs();
            CScopedLock lock(m_mutex);
            // The timer runs once, so it is no longer armed. With the old due time left in place,
            // ArmTimerLocked would take it for an earlier timer and not start a new one.
            m_uResendsDueMs = 0;
            // A source whose unacknowledged refusals fill its bound is likely a flood.
            const uint64_t uNextMs = m_answers.TakeDueResends(
                uNowMs, m_bounds.GetMaxPerSource(),
                [this, uNowMs](const std::string& rstrSource, size_t uAwaiting) {
                    return RepeatsLocked(rstrSource, uAwaiting, uNowMs);
                },
                vecDue);
            if (uNextMs != 0 && !m_bIsShuttingDown)
            {
                // In this round a resend due sooner than uRESEND_SWEEP_MS from now waits until
                // then, so that answers due close together go out in one pass. A next time of 0
                // means that none is left to repeat.
                ArmResendsLocked(std::max(uNextMs, uNowMs + uRESEND_SWEEP_MS), uNowMs);
            }
        }
        for (const auto& rspAnswer : vecDue)
        {
            SendAnswerAgain(*rspAnswer, nullptr);
        }
        return;
    }
    if (uTimerId != uTIMER_ANSWERS)
    {
        CEventDriven::EvTimerServiceMgrAwaken(bStopped, uTimerId, pOpaque);
        return;
    }
    if (bStopped)
    {
        return;
    }
    const uint64_t uNowMs = CTimer::GetSystemUpTimeMs();
    CScopedLock lock(m_mutex);
    m_uAnswersDueMs = 0;
    const uint64_t uNextMs = m_answers.Expire(uNowMs);
    const uint64_t uNextOptionsMs = m_optionsAnswers.Expire(uNowMs);
    if (uNextMs != 0 || uNextOptionsMs != 0)
    {
        // Picks the earlier of the two times, where 0 stands for an empty store: 0 and 9,000 give
        // 9,000, 7,000 and 0 give 7,000, and 7,000 and 9,000 give 7,000.
        ArmExpiryLocked(uNextMs == 0 || (uNextOptionsMs != 0 && uNextOptionsMs < uNextMs) ? uNextOptionsMs : uNextMs,
                        uNowMs);
    }
    // The last entries of a burst may be kept answers, so their expiry has to check for the trim
    // as well.
    TrimAfterBurstLocked();
}

// Answers a request without creating a transaction: nothing is stored, the result is reported to
// nobody and the answer is not repeated by timer. A value of 0 for uRetryAfterS leaves the
// Retry-After header out.
void CSipTransactionMgr::SendStateless(const CSipPacket& rRequest, unsigned int uStatus, const char* pszReason,
                                       unsigned int uRetryAfterS)
{
    ISipTransportMgr* pTransport = CSipTransaction::ms_pTransportMgr;
    if (pTransport == nullptr)
    {
        return;
    }
    const auto spAnswer = AdoptShared<SRefReleasePolicy>(new (std::nothrow) CSipPacket(
        rRequest, uStatus, pszReason, CSipPacket::eDONT_COPY_RECORD_ROUTE, nullptr, nullptr, true));
    if (!spAnswer)
    {
        return;
    }
    if (uRetryAfterS != 0)
    {
        COwned<CSipHeader> pRetryAfter(new (std::nothrow) CSipHeader(eHDR_RETRY_AFTER));
        // Without memory for the header nothing is sent at all, rather than a refusal that does
        // not say when to try again.
        if (!pRetryAfter)
        {
            return;
        }
        pRetryAfter->GetTokenForm().m_tok1 = uRetryAfterS;
        // The list owns it from here, whatever the result.
        static_cast<void>(spAnswer->GetHeaderList().ReplaceHeaderTypeWith(pRetryAfter.release()));
    }
    spAnswer->GetHeaderList().Sort();
    pTransport->SendA(*spAnswer, nullptr, nullptr);
}

// pRequest is the retransmission that asked for the answer, or null when the timer sends it; in
// that case only the sent packet is counted. It is called without the lock.
void CSipTransactionMgr::SendAnswerAgain(const CSipAnsweredRequests::SAnswer& rAnswer, const CSipPacket* pRequest)
{
    ISipTransportMgr* pTransport = CSipTransaction::ms_pTransportMgr;
    if (pTransport == nullptr)
    {
        return;
    }
    if (const auto spAnswer = CSipAnsweredRequests::Rebuild(rAnswer))
    {
        // Counted as the transaction would have counted them.
        if (rAnswer.spStatistics)
        {
            if (pRequest != nullptr)
            {
                rAnswer.spStatistics->NotifyReceivedPacket(*pRequest, true);
            }
            rAnswer.spStatistics->NotifySentPacket(*spAnswer, true);
        }
        pTransport->SendA(*spAnswer, nullptr, nullptr);
    }
}

// resSW_SIPCORE_NO_TRANSACTION leaves the packet to the other observers, while resS_OK means that
// it has been dealt with here, even if it was dropped.
int CSipTransactionMgr::EvPacketReceived(const CSipPacket& rPacket, bool bAlreadyHandled)
{
    if (bAlreadyHandled)
    {
        return static_cast<int>(resSW_SIPCORE_NO_TRANSACTION);
    }
    QvResult res = resS_OK;
    const CSipHeader* pCSeq = rPacket.GetHeaderList().Get(eHDR_CSEQ, &res, 1);
    // The method used for matching comes from CSeq, so a packet without a readable one cannot
    // belong to a transaction here.
    if (pCSeq == nullptr || QV_FAILED(res) || !(rPacket.IsRequest() || rPacket.IsResponse()))
    {
        return static_cast<int>(resSW_SIPCORE_NO_TRANSACTION);
    }
    // A response has no method in its first line, so CSeq is read for both kinds: "314 INVITE"
    // gives INVITE.
    const ESipMethod eMethod = QvConvertSipMethod(pCSeq->GetTokenForm().m_tok2);
    const ETransactionRole eRole = rPacket.IsResponse() ? eCLIENT : eSERVER_WITH_MERGED_REQUEST_DETECTION;
    const uint32_t uKey = CSipTransaction::CreateKey(rPacket, eRole, eMethod);
    std::shared_ptr<const CSipAnsweredRequests::SAnswer> spAnswer;
    // Only the decision is made under the lock. Building and sending an answer happens below,
    // after the lock is released.
    EDispatch eDispatch = eNOT_TAKEN;
    {
        CScopedLock lock(m_mutex);
        eDispatch = DispatchLocked(rPacket, eMethod, uKey, spAnswer);
    }
    switch (eDispatch)
    {
    case eNOT_TAKEN: return static_cast<int>(resSW_SIPCORE_NO_TRANSACTION);
    case eANSWER_AGAIN: SendAnswerAgain(*spAnswer, &rPacket); break;
    case eREFUSE: SendStateless(rPacket, 503, "Service Unavailable", uREFUSED_RETRY_AFTER_S); break;
    case eANSWER_CANCEL: SendStateless(rPacket, 200, "OK", 0); break;
    case eTAKEN:
    case eDROP: break;
    }
    return static_cast<int>(resS_OK);
}

// Decides in a fixed order: a live transaction, a kept answer, the INVITE that a CANCEL refers to,
// and last the admission of a new request. Retransmissions are caught by the earlier steps, so the
// bounds do not refuse what is already being served. The caller holds m_mutex, which keeps a
// matched transaction in the table until it has been given the packet.
CSipTransactionMgr::EDispatch CSipTransactionMgr::DispatchLocked(
    const CSipPacket& rPacket, ESipMethod eMethod, uint32_t uKey,
    std::shared_ptr<const CSipAnsweredRequests::SAnswer>& rspAnswer)
{
    const ETransactionRole eRole = rPacket.IsResponse() ? eCLIENT : eSERVER_WITH_MERGED_REQUEST_DETECTION;
    CSipTransaction* pCancelled = nullptr;
    auto it = m_mapTransactions.find(uKey);
    if (it != m_mapTransactions.end())
    {
        for (auto rit = it->second.rbegin(); rit != it->second.rend(); ++rit)
        {
            CSipTransaction* pTransaction = *rit;
            // Key 0 holds client and server transactions alike: each takes only its own kind of packet.
            if ((pTransaction->GetRole() == eCLIENT) != (eRole == eCLIENT))
            {
                continue;
            }
            if (pTransaction->Match(rPacket, eMethod))
            {
                if (!pTransaction->TakesMatchedPacket(rPacket))
                {
                    // Its outcome is known: the packet belongs to the layers above.
                    return eNOT_TAKEN;
                }
                pTransaction->EvProcessPacketA(rPacket);
                return eTAKEN;
            }
            if (pTransaction->MatchCancel(rPacket, eMethod))
            {
                // Only remembered, because an older entry under the same key may be the CANCEL's
                // own transaction, which must take a retransmission. If several entries match, the
                // oldest one is kept.
                pCancelled = pTransaction;
            }
        }
    }
    // A response without a client transaction has no answer to repeat and no bound to pass, so it
    // goes to the layers above.
    if (!rPacket.IsRequest())
    {
        return eNOT_TAKEN;
    }
    // A kept answer stands for a transaction newer than any in the table: a retransmitted CANCEL
    // gets its own answer again, not a second cancellation. The ACK of a kept refusal stops it
    // (its source earns trust only with the refusal's own To tag, which a forger never saw), and
    // a CANCEL of the refused INVITE gets 200 as its transaction would have sent.
    if (m_answers.HasKey(uKey) && (eMethod == eSIP_METHOD_ACK || eMethod == eSIP_METHOD_CANCEL))
    {
        // The refusal was kept under the identity of its INVITE, so the text is built as for an
        // INVITE although the packet is an ACK or a CANCEL.
        const std::string strInvite = CSipTransaction::RequestIdentity(rPacket, eSIP_METHOD_INVITE);
        bool bOwnTag = false;
        if (eMethod == eSIP_METHOD_ACK &&
            m_answers.Acknowledge(uKey, strInvite, CSipServerBounds::ToTag(rPacket), bOwnTag))
        {
            if (bOwnTag)
            {
                m_bounds.NoteAcknowledged(CSipServerBounds::SourceKey(rPacket.GetPeerAddr()),
                                          CTimer::GetSystemUpTimeMs());
            }
            return eTAKEN;
        }
        if (eMethod == eSIP_METHOD_CANCEL && m_answers.Find(uKey, strInvite))
        {
            return eANSWER_CANCEL;
        }
    }
    // An ACK is left out because SIP never answers one.
    if (eMethod != eSIP_METHOD_ACK)
    {
        for (CSipAnsweredRequests* pAnswers : {&m_optionsAnswers, &m_answers})
        {
            // An OPTIONS may be in either store, as the caller of KeepAnswer chooses, so both are
            // searched; other methods are looked for in m_answers only. The key is checked first
            // to spare building the identity text.
            if ((pAnswers == &m_answers || eMethod == eSIP_METHOD_OPTIONS) && pAnswers->HasKey(uKey))
            {
                rspAnswer = pAnswers->Find(uKey, CSipTransaction::RequestIdentity(rPacket, eMethod));
                if (rspAnswer)
                {
                    return eANSWER_AGAIN;
                }
            }
        }
    }
    // Reached when neither a transaction nor a kept answer took the CANCEL, so the request it
    // cancels is told of it now.
    if (pCancelled != nullptr)
    {
        pCancelled->EvRequestCancelledA(rPacket);
        return eTAKEN;
    }
    // A request admitted here is not taken: the layers above are expected to create its
    // transaction. The count of refusals covers both those answered with 503 and those dropped.
    const CSipServerBounds::EAdmission eAdmission = m_bounds.Admit(rPacket, eMethod, CTimer::GetSystemUpTimeMs());
    if (eAdmission == CSipServerBounds::eADMITTED)
    {
        return eNOT_TAKEN;
    }
    ++m_uRefused;
    QvTrace4(0, TRACE_NODE, "CSipTransactionMgr(%p)::DispatchLocked-%u server requests live: %s.",
             static_cast<void*>(this), m_bounds.GetLive(),
             eAdmission == CSipServerBounds::eREFUSED_ANSWERED ? "503" : "dropped");
    return eAdmission == CSipServerBounds::eREFUSED_ANSWERED ? eREFUSE : eDROP;
}

// Passes the error on to the manager's own thread, where InternalTransportErrorA goes through the
// transactions.
void CSipTransactionMgr::EvTransportError(int nError, const CSocketAddr& rLocal, const CSocketAddr& rPeer,
                                          ESipTransport eTransport)
{
    if (QV_FAILED(EventDrivenPosting::Post(*this, false, eMSG_TRANSPORT_ERROR, nError, rLocal, rPeer,
                                           static_cast<uint32_t>(eTransport))))
    {
        QvTrace2(0, TRACE_NODE, "CSipTransactionMgr(%p)::EvTransportError-Unable to post the error.",
                 static_cast<void*>(this));
    }
}

// Tells every transaction whose last packet went to that peer over that transport that the send
// has failed. Errors other than the four listed are ignored. The lock is held while transactions
// may call back into the manager, so m_mutex must allow the same thread to take it again.
void CSipTransactionMgr::InternalTransportErrorA(int nError, const CSocketAddr& rPeer, ESipTransport eTransport)
{
    const QvResult res = static_cast<QvResult>(nError);
    if (res != resFE_TARVOFW_NET_SOCK_CONNREFUSED && res != resFE_TARVOFW_NET_SOCK_UNREACH && res != 0x80008405u &&
        res != 0x80008406u)
    {
        return;
    }
    CScopedLock lock(m_mutex);
    // A hit transaction may leave the table (and a user may create another) during the walk.
    std::vector<CSipTransaction*> vecpAll;
    vecpAll.reserve(m_mapHandles.size());
    for (const auto& rEntry : m_mapTransactions)
    {
        vecpAll.insert(vecpAll.end(), rEntry.second.begin(), rEntry.second.end());
    }
    for (size_t u = vecpAll.size(); u-- > 0;)
    {
        CSipTransaction* pTransaction = vecpAll[u];
        // The copied pointer may belong to a transaction removed earlier in this walk, so it is
        // looked up by address before it is followed.
        if (m_mapHandles.count(pTransaction) == 0)
        {
            continue;
        }
        if (pTransaction->LastSentTo(rPeer, eTransport))
        {
            pTransaction->EvTransportError(nError);
        }
    }
}

// A closed connection ends no transaction by itself; it is only traced.
void CSipTransactionMgr::EvConnectionClosed(const CSocketAddr&, const CSocketAddr&, ESipTransport, EClosureType)
{
    QvTrace4(0, TRACE_NODE, "CSipTransactionMgr(%p)::EvConnectionClosed", static_cast<void*>(this));
}

void CSipTransactionMgr::EvConnectionEstablished(const CSocketAddr&, const CSocketAddr&, ESipTransport)
{
    QvTrace4(0, TRACE_NODE, "CSipTransactionMgr(%p)::EvConnectionEstablished", static_cast<void*>(this));
}

void CSipTransactionMgr::EvObserverRemoved()
{
    QvTrace4(0, TRACE_NODE, "CSipTransactionMgr(%p)::EvObserverRemoved", static_cast<void*>(this));
}

// The result always comes through EvCommandResult with pOpaque. If the post fails, the user gets
// resFE_FAIL at once, on the calling thread, and the shutdown has not started.
void CSipTransactionMgr::ShutdownA(ISipTransportUser& rUser, void* pOpaque)
{
    ISipTransportUser* pUser = &rUser;
    if (QV_FAILED(EventDrivenPosting::Post(*this, false, eMSG_SHUTDOWN, pUser, pOpaque)))
    {
        rUser.EvCommandResult(static_cast<int>(resFE_FAIL), pOpaque);
    }
}

void CSipTransactionMgr::InternalShutdownA(ISipTransportUser* pUser, void* pOpaque)
{
    if (m_bIsShuttingDown)
    {
        QvTrace2(0, TRACE_NODE, "CSipTransactionMgr(%p)::InternalShutdownA-already shutting down.",
                 static_cast<void*>(this));
        pUser->EvCommandResult(static_cast<int>(resFE_SIPCORE_SHUTTING_DOWN), pOpaque);
        return;
    }
    // Set before the table is emptied: from here on CreateTransaction and KeepAnswer refuse new
    // entries, and the falling counts post no heap trim.
    m_bIsShuttingDown = true;
    {
        CScopedLock lock(m_mutex);
        // Each list is moved out and its entry erased before its transactions are released, so no
        // iterator into the table is in use while a release runs.
        while (!m_mapTransactions.empty())
        {
            auto it = m_mapTransactions.begin();
            std::vector<CSipTransaction*> vecp;
            vecp.swap(it->second);
            m_mapTransactions.erase(it);
            for (CSipTransaction* pTransaction : vecp)
            {
                // With the handle gone, a RemoveTransaction call made during the release finds
                // nothing and cannot release the object a second time.
                m_mapHandles.erase(pTransaction);
                CountServerTransaction(*pTransaction, false);
                pTransaction->SetRemoved();
                pTransaction->Release();
            }
        }
        m_vecpMergedCandidates.clear();
        m_mapHandles.clear();
        m_answers.Clear();
        m_optionsAnswers.Clear();
        // The due times are cleared together with the timers, because a non-zero value stands for
        // a running timer.
        StopTimer(uTIMER_ANSWERS);
        m_uAnswersDueMs = 0;
        StopTimer(uTIMER_RESENDS);
        m_uResendsDueMs = 0;
    }
    // Posted as a message of its own, so that the user is told after this handler has returned. If
    // the post fails the user is called directly and still gets the result.
    if (QV_FAILED(EventDrivenPosting::Post(*this, false, eMSG_SHUTDOWN_COMPLETED, pUser, pOpaque)))
    {
        pUser->EvCommandResult(resS_OK, pOpaque);
    }
}

// Runs the posted work on the manager's thread. Each Extract must name its values in the order and
// with the types used by the matching Post.
void CSipTransactionMgr::EvMessageServiceMgrAwaken(bool bPosterWaits, unsigned uMessage, CMarshaler* pParameters)
{
    switch (uMessage)
    {
    case eMSG_SHUTDOWN:
    {
        ISipTransportUser* pUser = nullptr;
        void* pOpaque = nullptr;
        EventDrivenPosting::Extract(pParameters, pUser, pOpaque);
        InternalShutdownA(pUser, pOpaque);
        break;
    }
    case eMSG_SHUTDOWN_COMPLETED:
    {
        ISipTransportUser* pUser = nullptr;
        void* pOpaque = nullptr;
        EventDrivenPosting::Extract(pParameters, pUser, pOpaque);
        QvAssert(pUser != nullptr);
        if (pUser != nullptr)
        {
            pUser->EvCommandResult(resS_OK, pOpaque);
        }
        break;
    }
    case eMSG_TRANSPORT_ERROR:
    {
        int nError = 0;
        CSocketAddr local;
        CSocketAddr peer;
        uint32_t uTransport = 0;
        EventDrivenPosting::Extract(pParameters, nError, local, peer, uTransport);
        InternalTransportErrorA(nError, peer, static_cast<ESipTransport>(uTransport));
        break;
    }
    case eMSG_TRIM_HEAP:
    {
        // Done before the lock is taken, so that other threads can go on matching packets during
        // the trim; the lock covers only the counter.
        ReturnFreedMemory();
        CScopedLock lock(m_mutex);
        ++m_uTrims;
        break;
    }
    default: CEventDriven::EvMessageServiceMgrAwaken(bPosterWaits, uMessage, pParameters); break;
    }
}
