#include "SipStack/SipTransaction/CSipServerInviteTransaction.h"

#include <new>

#include "Framework/Basic/QvAssert.h"
#include "Framework/Kernel/CMutex.h"
#include "SipStack/SipParser/CRequestLine.h"
#include "SipStack/SipParser/CSipPacket.h"
#include "SipStack/SipParser/CSipStatusLine.h"
#include "SipStack/SipTransaction/CSipServerBounds.h"
#include "SipStack/SipTransaction/CSipTransactionMgr.h"
#include "SipStack/SipTransaction/SipTransactionTrace.h"

#define TRACE_NODE (&g_stSipTransactionCSipTransaction)

const char* const CSipServerInviteTransaction::ms_aszStateNames[] = {"PREINIT",   "PROCEEDING", "SUCCEEDED",
                                                                     "COMPLETED", "CONFIRMED",  "TERMINATED"};
const char* const CSipServerInviteTransaction::ms_aszTimerNames[] = {"Timer G", "Timer H", "Timer I", "Timer Trying"};
unsigned int CSipServerInviteTransaction::ms_uTimerHMs = 0;

namespace
{
bool IsAck(const CSipPacket& rPacket)
{
    return rPacket.GetRequestLine() != nullptr && rPacket.GetRequestLine()->GetMethod() == eSIP_METHOD_ACK;
}
}  // namespace

// The state lock is each transaction's own: nothing class-wide to start or stop, the start-up
// table keeps its row.
QvResult CSipServerInviteTransaction::InitializeCSipServerInviteTransaction()
{
    return resS_OK;
}

void CSipServerInviteTransaction::FinalizeCSipServerInviteTransaction()
{
}

CSipServerInviteTransaction::CSipServerInviteTransaction(ISipTransactionUser* pUser, const CSipPacket& rInvite,
                                                         ISipTransactionMgr::ETransactionRole eRole,
                                                         ISipTransactionStatistics* pStatistics,
                                                         const ISipTransactionMgr::STransactionsTimers* pTimers)
    : CSipTransaction(pUser, rInvite, eRole, eSIP_METHOD_INVITE, pStatistics, pTimers),
      m_eState(ePREINIT),
      m_uRetransmitted(0),
      m_bReachedUser(false),
      m_strIdentity(RequestIdentity(rInvite, eSIP_METHOD_INVITE)),
      m_strMergeIdentity(eRole == ISipTransactionMgr::eSERVER_WITH_MERGED_REQUEST_DETECTION ? MergeIdentity(rInvite)
                                                                                            : std::string())
{
    QvAssert(eRole != ISipTransactionMgr::eCLIENT);
}

CSipServerInviteTransaction::~CSipServerInviteTransaction() = default;

CSipServerInviteTransaction::EState CSipServerInviteTransaction::GetState() const
{
    CScopedLock lock(m_matchMutex);
    return m_eState;
}

bool CSipServerInviteTransaction::MatchRfc3261ServerHelper(const CSipPacket& rPacket, const CString* pstrBranch) const
{
    CScopedLock lock(m_matchMutex);
    if (m_eState == eSUCCEEDED && IsAck(rPacket))
    {
        return false;
    }
    return CSipTransaction::MatchRfc3261ServerHelper(rPacket, pstrBranch);
}

bool CSipServerInviteTransaction::MatchRfc2543Helper(const CSipPacket& rPacket) const
{
    CScopedLock lock(m_matchMutex);
    if ((m_eState == ePROCEEDING || m_eState == eSUCCEEDED) && IsAck(rPacket))
    {
        return false;
    }
    return CSipTransaction::MatchRfc2543Helper(rPacket);
}

QvResult CSipServerInviteTransaction::ChangeState(EState eNew)
{
    QvTrace4(0, TRACE_NODE, "CSipServerInviteTransaction(%p)::ChangeState-%s -> %s", static_cast<void*>(this),
             ms_aszStateNames[m_eState], eNew <= eTERMINATED ? ms_aszStateNames[eNew] : "?");
    if (eNew < ePROCEEDING || eNew > eTERMINATED)
    {
        QvTrace2(0, TRACE_NODE, "CSipServerInviteTransaction(%p)::ChangeState-Invalid state.",
                 static_cast<void*>(this));
        QvAssert(false);
        return resFE_INVALID_ARGUMENT;
    }
    {
        CScopedLock lock(m_matchMutex);
        m_eState = eNew;
    }
    switch (eNew)
    {
    case eSUCCEEDED:
        if (QV_FAILED(StartTimer(uTIMER_H, ms_uTimerHMs != 0 ? ms_uTimerHMs : ms_uTimeoutTimerMs, nullptr,
                                 ITimerService::ePERIODICITY_ONCE)))
        {
            QvTrace2(0, TRACE_NODE, "CSipServerInviteTransaction(%p)::ChangeState-Timer uTIMER_H not started.",
                     static_cast<const void*>(this));
        }
        break;
    case eCOMPLETED:
        if (!IsReliable())
        {
            if (QV_FAILED(
                    StartTimer(uTIMER_G, m_uT1Ms, m_uT2Ms, 2, 1, false, nullptr, ITimerService::ePERIODICITY_CATCH_UP)))
            {
                QvTrace2(0, TRACE_NODE, "CSipServerInviteTransaction(%p)::ChangeState-Timer uTIMER_G not started.",
                         static_cast<const void*>(this));
            }
        }
        if (QV_FAILED(StartTimer(uTIMER_H, ms_uTimerHMs != 0 ? ms_uTimerHMs : ms_uTimeoutTimerMs, nullptr,
                                 ITimerService::ePERIODICITY_ONCE)))
        {
            QvTrace2(0, TRACE_NODE, "CSipServerInviteTransaction(%p)::ChangeState-Timer uTIMER_H not started.",
                     static_cast<const void*>(this));
        }
        break;
    case eCONFIRMED:
        StopTimer(uTIMER_G);
        StopTimer(uTIMER_H);
        if (IsReliable())
        {
            return ChangeState(eTERMINATED);
        }
        if (QV_FAILED(StartTimer(uTIMER_I, m_uT4Ms, nullptr, ITimerService::ePERIODICITY_ONCE)))
        {
            QvTrace2(0, TRACE_NODE, "CSipServerInviteTransaction(%p)::ChangeState-Timer uTIMER_I not started.",
                     static_cast<const void*>(this));
        }
        break;
    case eTERMINATED: EndServerTransaction(); break;
    default: break;
    }
    return resS_OK;
}

void CSipServerInviteTransaction::InternalEvProcessPacketA(const CSipPacket& rRequest)
{
    switch (m_eState)
    {
    case ePREINIT:
        m_spOriginalRequest.Reset(&rRequest);
        ChangeState(ePROCEEDING);
        if (QV_FAILED(StartTimer(uTIMER_TRYING, uTRYING_MS, nullptr, ITimerService::ePERIODICITY_ONCE)))
        {
            QvTrace2(0, TRACE_NODE,
                     "CSipServerInviteTransaction(%p)::InternalEvProcessPacketA-Timer uTIMER_TRYING not started.",
                     static_cast<const void*>(this));
        }
        return;
    case ePROCEEDING: Retransmit(); break;
    case eCOMPLETED:
        if (IsAck(rRequest))
        {
            // Only the refusal's own To tag shows a caller that heard it: a forger of the source
            // address knows the branch it sent, never the tag.
            if (ms_pTransactionMgr != nullptr && !m_strFinalToTag.empty() &&
                CSipServerBounds::ToTag(rRequest) == m_strFinalToTag)
            {
                ms_pTransactionMgr->NoteAcknowledged(m_peerAddr);
            }
            ChangeState(eCONFIRMED);
            return;
        }
        Retransmit();
        break;
    case eSUCCEEDED:
    case eCONFIRMED:
    case eTERMINATED: break;
    default: QvAssert(false); return;
    }
    // Past the first, an INVITE is a retransmission.
    NotifyReceived(rRequest, true);
}

QvResult CSipServerInviteTransaction::Send(const CSipPacket& rResponse, bool bReportResult, bool bRetransmission,
                                           bool bCountStatistics)
{
    const CSipStatusLine* pStatus = rResponse.GetStatusLine();
    if (pStatus == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    const QvResult res = CSipTransaction::Send(rResponse, bReportResult, bRetransmission, bCountStatistics);
    if (QV_FAILED(res))
    {
        return res;
    }
    if (m_eState == ePROCEEDING)
    {
        StopTimer(uTIMER_TRYING);
    }
    switch (pStatus->GetClass())
    {
    case eSIP_STATUS_CLASS_PROVISIONAL:
        // The 100 is the transaction's own; any other comes from the user's side: the call rang.
        m_bReachedUser = m_bReachedUser || pStatus->GetStatusCode() > 100;
        return res;
    case eSIP_STATUS_CLASS_SUCCESS: return ChangeState(eSUCCEEDED);
    case eSIP_STATUS_CLASS_REDIRECTION:
    case eSIP_STATUS_CLASS_CLIENT_ERROR:
    case eSIP_STATUS_CLASS_SERVER_ERROR:
    case eSIP_STATUS_CLASS_GLOBAL_FAILURE:
        if (m_eState != eCOMPLETED)
        {
            m_strFinalToTag = CSipServerBounds::ToTag(rResponse);
            return ChangeState(eCOMPLETED);
        }
        return res;
    default:
        QvTrace2(0, TRACE_NODE, "CSipServerInviteTransaction(%p)::Send-Received invalid/unknown status message",
                 static_cast<void*>(this));
        return resFE_INVALID_ARGUMENT;
    }
}

void CSipServerInviteTransaction::SendTrying(const CSipPacket* pInvite)
{
    if (pInvite == nullptr)
    {
        return;
    }
    const auto spTrying = AdoptShared<SRefReleasePolicy>(new (std::nothrow) CSipPacket(
        *pInvite, 100, "Trying", CSipPacket::eDONT_COPY_RECORD_ROUTE, nullptr, nullptr, true));
    if (spTrying)
    {
        spTrying->GetHeaderList().Sort();
        // Sent without a report: a lost 100 is made up by the final response or a retransmission.
        static_cast<void>(CSipTransaction::Send(*spTrying, false, false, true));
    }
}

void CSipServerInviteTransaction::EvTimerServiceMgrAwaken(bool bStopped, unsigned uTimerId, void*)
{
    if (bStopped || IsReleaseStarted())
    {
        return;
    }
    switch (uTimerId)
    {
    case uTIMER_G:
        // A source that fills its own bound is likely a flood that never acknowledges: the final
        // response is not sent to it again. Others full around it change nothing for a caller.
        // The source may be forged: beyond once, it goes again only to a source that acknowledges.
        // A caller whose call rang no longer retransmits its INVITE: it hears the end on the whole
        // schedule, which the calls that may ring bound.
        if (m_eState == eCOMPLETED && !m_bReachedUser && ms_pTransactionMgr != nullptr &&
            (ms_pTransactionMgr->IsSourceOverBound(m_peerAddr) ||
             (m_uRetransmitted != 0 && !ms_pTransactionMgr->RepeatsRefusalsTo(m_peerAddr))))
        {
            StopTimer(uTIMER_G);
        }
        else if (m_eState == eCOMPLETED)
        {
            ++m_uRetransmitted;
            Retransmit();
        }
        break;
    case uTIMER_H:
        if (m_eState == eSUCCEEDED || m_eState == eCOMPLETED)
        {
            ChangeState(eTERMINATED);
        }
        break;
    case uTIMER_I:
        if (m_eState == eCONFIRMED)
        {
            ChangeState(eTERMINATED);
        }
        break;
    case uTIMER_TRYING:
        if (m_eState == ePROCEEDING)
        {
            SendTrying(m_spOriginalRequest.Get());
        }
        break;
    default: QvAssert(false); break;
    }
}

void CSipServerInviteTransaction::InternalEvCommandResultA(int nResult, const SAsyncTransportData* pstData)
{
    ReportResponseResult(nResult, pstData);
    // Whatever the result, a terminated transaction leaves the table once nothing is due. (An RFC
    // 2543 ACK names the refusal's To tag, which the kept refusal does not match: those keep theirs.)
    const unsigned int uTimerHMs = ms_uTimerHMs != 0 ? ms_uTimerHMs : ms_uTimeoutTimerMs;
    if (m_eState == eTERMINATED ||
        (QV_SUCCEEDED(nResult) && m_eState == eCOMPLETED && !IsReliable() && m_eRfcCompatibility == eRFC3261 &&
         HandOverAnswer(pstData, m_strIdentity, m_strMergeIdentity, uTimerHMs, true, m_bReachedUser)))
    {
        ChangeState(eTERMINATED);
    }
    else if (QV_SUCCEEDED(nResult) && m_eState == eCOMPLETED && pstData != nullptr &&
             pstData->spPacket.Get() == GetLastPacketSent())
    {
        // The refusal is out and its ACK is the transaction's alone: the user has nothing left to
        // hear, so it hears the end now, as when the manager keeps the refusal. A flood's refusals
        // beyond the manager's caps then cost the transaction and the refusal's bytes only.
        m_spOriginalRequest.Reset(nullptr);
        TellUserTheEnd();
        FlattenLastSent();
    }
}
