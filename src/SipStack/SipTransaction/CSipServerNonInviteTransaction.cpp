/*
 * Takes one received request from its arrival to the end of its final response. Received packets,
 * the user's responses, the timer and the send results each come in through their own method, and
 * all of them move the state through ChangeState. The first response that is not provisional
 * brings COMPLETED. From there the transaction ends as soon as a send result allows it, or else
 * when Timer J fires. Once a response has gone out, a repeated request is answered with the last
 * one sent.
 */
#include "SipStack/SipTransaction/CSipServerNonInviteTransaction.h"

#include "Framework/Basic/QvAssert.h"
#include "SipStack/SipParser/CSipPacket.h"
#include "SipStack/SipParser/CSipStatusLine.h"
#include "SipStack/SipTransaction/CSipTransactionMgr.h"
#include "SipStack/SipTransaction/SipTransactionTrace.h"

#define TRACE_NODE (&g_stSipTransactionCSipTransaction)

// Indexed by the state's value in ChangeState's trace, so the order must stay that of EState.
const char* const CSipServerNonInviteTransaction::ms_aszStateNames[] = {"PREINIT", "TRYING", "PROCEEDING", "COMPLETED",
                                                                        "TERMINATED"};
unsigned int CSipServerNonInviteTransaction::ms_uTimerJMs = 0;

// Both identities are taken from the request now and kept for HandOverAnswer, which needs them
// once the final response is out. The merge identity stays empty unless the role asks for merged
// request detection.
CSipServerNonInviteTransaction::CSipServerNonInviteTransaction(ISipTransactionUser* pUser, const CSipPacket& rRequest,
                                                               ESipMethod eMethod,
                                                               ISipTransactionMgr::ETransactionRole eRole,
                                                               ISipTransactionStatistics* pStatistics,
                                                               const ISipTransactionMgr::STransactionsTimers* pTimers)
    : CSipTransaction(pUser, rRequest, eRole, eMethod, pStatistics, pTimers),
      m_eState(ePREINIT),
      m_strIdentity(RequestIdentity(rRequest, eMethod)),
      m_strMergeIdentity(eRole == ISipTransactionMgr::eSERVER_WITH_MERGED_REQUEST_DETECTION ? MergeIdentity(rRequest)
                                                                                            : std::string())
{
    QvAssert(eRole != ISipTransactionMgr::eCLIENT);
}

// Callers check the state they come from; this checks only the new one. PREINIT is refused like an
// unknown value, and the state then stays as it was.
QvResult CSipServerNonInviteTransaction::ChangeState(EState eNew)
{
    QvTrace4(0, TRACE_NODE, "CSipServerNonInviteTransaction(%p)::ChangeState-%s -> %s", static_cast<void*>(this),
             ms_aszStateNames[m_eState], eNew <= eTERMINATED ? ms_aszStateNames[eNew] : "?");
    switch (eNew)
    {
    case eTRYING:
    case ePROCEEDING: m_eState = eNew; return resS_OK;
    case eCOMPLETED:
        m_eState = eNew;
        // Over a reliable transport no timer runs: the first send reported successful in COMPLETED
        // ends the transaction in InternalEvCommandResultA.
        if (!IsReliable())
        {
            if (QV_FAILED(StartTimer(uTIMER_J, GetTimerJMs(), nullptr, ITimerService::ePERIODICITY_ONCE)))
            {
                QvTrace2(0, TRACE_NODE, "CSipServerNonInviteTransaction(%p)::ChangeState-Timer uTIMER_J not started.",
                         static_cast<const void*>(this));
            }
        }
        return resS_OK;
    case eTERMINATED:
        // May be entered again: a send result that arrives in TERMINATED comes back here and runs
        // EndServerTransaction once more.
        m_eState = eNew;
        EndServerTransaction();
        return resS_OK;
    default:
        QvTrace2(0, TRACE_NODE, "CSipServerNonInviteTransaction(%p)::ChangeState-Invalid state.",
                 static_cast<void*>(this));
        QvAssert(false);
        return resFE_INVALID_ARGUMENT;
    }
}

void CSipServerNonInviteTransaction::InternalEvProcessPacketA(const CSipPacket& rRequest)
{
    switch (m_eState)
    {
    case ePREINIT: ChangeState(eTRYING); return;
    // No response has gone out yet, so there is nothing to repeat; the retransmission is only
    // reported.
    case eTRYING: break;
    case ePROCEEDING:
    case eCOMPLETED: Retransmit(); break;
    case eTERMINATED:
        // The hold keeps the last response alive during the send; without one, nothing is sent.
        if (const CSipPacketHold spLast = LastSent())
        {
            StatelessSend(*spLast, false, true, false, false);
        }
        break;
    default: QvAssert(false); return;
    }
    // Past the first, the request is a retransmission.
    NotifyReceived(rRequest, true);
}

QvResult CSipServerNonInviteTransaction::Send(const CSipPacket& rResponse, bool bReportResult, bool bRetransmission,
                                              bool bCountStatistics)
{
    const CSipStatusLine* pStatus = rResponse.GetStatusLine();
    if (pStatus == nullptr)
    {
        QvTrace2(0, TRACE_NODE, "CSipServerNonInviteTransaction(%p)::Send-Cannot process invalid response.",
                 static_cast<void*>(this));
        return resFE_INVALID_ARGUMENT;
    }
    switch (m_eState)
    {
    case eTRYING:
    case ePROCEEDING:
    {
        // The state moves only after the send was accepted, so after a failure the user can still
        // send another response. A 100 leads to PROCEEDING, a 200 or a 404 to COMPLETED.
        const QvResult res = CSipTransaction::Send(rResponse, bReportResult, bRetransmission, bCountStatistics);
        if (QV_FAILED(res))
        {
            return res;
        }
        return ChangeState(pStatus->GetClass() == eSIP_STATUS_CLASS_PROVISIONAL ? ePROCEEDING : eCOMPLETED);
    }
    // No state change here, so Timer J keeps running from the first final response.
    case eCOMPLETED: return CSipTransaction::Send(rResponse, bReportResult, bRetransmission, bCountStatistics);
    case eTERMINATED:
        QvTrace2(0, TRACE_NODE, "CSipServerNonInviteTransaction(%p)::Send-Cannot send response in terminated state!",
                 static_cast<void*>(this));
        return resFE_INVALID_ARGUMENT;
    default: QvAssert(false); return resS_OK;
    }
}

void CSipServerNonInviteTransaction::EvTimerServiceMgrAwaken(bool bStopped, unsigned uTimerId, void*)
{
    if (bStopped || IsReleaseStarted())
    {
        return;
    }
    if (uTimerId != uTIMER_J)
    {
        QvAssert(false);
        return;
    }
    // A send result may have ended the transaction before the timer's call arrives.
    if (m_eState == eCOMPLETED)
    {
        ChangeState(eTERMINATED);
    }
}

void CSipServerNonInviteTransaction::InternalEvCommandResultA(int nResult, const SAsyncTransportData* pstData)
{
    // Read before the report, which may itself change the state. The last branch compares both
    // values, so a transaction that ended meanwhile is not handled as still waiting.
    const EState eState = m_eState;
    ReportResponseResult(nResult, pstData);
    // A terminated transaction leaves the table even when its last send failed. An OPTIONS whose
    // answer is not kept ends too: a retransmission is a new request, answered the same again.
    if (eState == eTERMINATED ||
        (QV_SUCCEEDED(nResult) && eState == eCOMPLETED &&
         (IsReliable() || HandOverAnswer(pstData, m_strIdentity, m_strMergeIdentity, GetTimerJMs(), false, false) ||
          (IsOutOfDialogOptions() && pstData != nullptr && pstData->spPacket.Get() == GetLastPacketSent()))))
    {
        ChangeState(eTERMINATED);
    }
    else if (QV_SUCCEEDED(nResult) && eState == eCOMPLETED && m_eState == eCOMPLETED && pstData != nullptr &&
             pstData->spPacket.Get() == GetLastPacketSent())
    {
        // Beyond the manager's caps the transaction answers retransmissions itself until Timer J;
        // its user has nothing left to hear, and the response waits as its bytes.
        TellUserTheEnd();
        FlattenLastSent();
    }
}
