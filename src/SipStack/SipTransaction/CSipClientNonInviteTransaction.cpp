/*
 * Drives one outgoing non-INVITE request from its first successful send to termination. Send
 * enters TRYING, which starts the timers; after that, responses arrive in InternalEvProcessPacketA
 * and expiries in EvTimerServiceMgrAwaken, and both move the state on through ChangeState. What a
 * late packet or timer may still do depends on m_eState, so ChangeState sets it before it touches
 * a timer or terminates the transaction.
 */
#include "SipStack/SipTransaction/CSipClientNonInviteTransaction.h"

#include "Framework/Basic/QvAssert.h"
#include "SipStack/SipParser/CSipPacket.h"
#include "SipStack/SipParser/CSipStatusLine.h"
#include "SipStack/SipTransaction/ISipTransactionUser.h"
#include "SipStack/SipTransaction/SipTransactionResult.h"
#include "SipStack/SipTransaction/SipTransactionTrace.h"

#define TRACE_NODE (&g_stSipTransactionCSipTransaction)

// ChangeState indexes this table with the state value, so the names must follow the order of the
// enum.
const char* const CSipClientNonInviteTransaction::ms_aszStateNames[] = {"PREINIT", "TRYING", "PROCEEDING", "COMPLETED",
                                                                        "TERMINATED"};
const char* const CSipClientNonInviteTransaction::ms_aszTimerNames[] = {"Timer E", "Timer F", "Timer K"};
// Zero means that Timer F has no value of its own and runs for ms_uTimeoutTimerMs.
unsigned int CSipClientNonInviteTransaction::ms_uTimerFMs = 0;

namespace
{
// Opaque values that tell the two runs of Timer E apart: the one started in TRYING and the one
// restarted at a constant interval after a provisional response. Timers F and K pass nullptr too,
// which does not matter because the timer id is looked at first.
void* const pFIRST_TIMER_E = nullptr;
void* const pFIXED_TIMER_E = reinterpret_cast<void*>(1);
}  // namespace

CSipClientNonInviteTransaction::CSipClientNonInviteTransaction(ISipTransactionUser* pUser, const CSipPacket& rRequest,
                                                               ESipMethod eMethod,
                                                               ISipTransactionStatistics* pStatistics,
                                                               const ISipTransactionMgr::STransactionsTimers* pTimers)
    : CSipTransaction(pUser, rRequest, ISipTransactionMgr::eCLIENT, eMethod, pStatistics, pTimers), m_eState(ePREINIT)
{
}

QvResult CSipClientNonInviteTransaction::Send(const CSipPacket& rPacket, bool bReportResult, bool bRetransmission,
                                              bool bCountStatistics)
{
    const QvResult res = CSipTransaction::Send(rPacket, bReportResult, bRetransmission, bCountStatistics);
    // The first send that succeeds starts the timers. Later sends find another state and leave it
    // alone; a failed send starts no timer here and hands its error back.
    if (QV_SUCCEEDED(res) && m_eState == ePREINIT)
    {
        return ChangeState(eTRYING);
    }
    return res;
}

QvResult CSipClientNonInviteTransaction::ChangeState(EState eNew)
{
    QvTrace4(0, TRACE_NODE, "CSipClientNonInviteTransaction(%p)::ChangeState-%s -> %s", static_cast<void*>(this),
             ms_aszStateNames[m_eState], eNew <= eTERMINATED ? ms_aszStateNames[eNew] : "?");
    switch (eNew)
    {
    case eTRYING:
        m_eState = eNew;
        if (QV_FAILED(StartTimer(uTIMER_F, ms_uTimerFMs != 0 ? ms_uTimerFMs : ms_uTimeoutTimerMs, nullptr,
                                 ITimerService::ePERIODICITY_ONCE)))
        {
            QvTrace2(0, TRACE_NODE, "CSipClientNonInviteTransaction(%p)::ChangeState-Timer uTIMER_F not started.",
                     static_cast<const void*>(this));
        }
        // A reliable transport does the resending itself, so Timer E is left out there. Timer F is
        // needed either way, as the peer may stay silent on any transport.
        if (!IsReliable())
        {
            if (QV_FAILED(StartTimer(uTIMER_E, m_uT1Ms, m_uT2Ms, 2, 1, false, pFIRST_TIMER_E,
                                     ITimerService::ePERIODICITY_CATCH_UP)))
            {
                QvTrace2(0, TRACE_NODE, "CSipClientNonInviteTransaction(%p)::ChangeState-Timer uTIMER_E not started.",
                         static_cast<const void*>(this));
            }
        }
        return resS_OK;
    case ePROCEEDING: m_eState = eNew; return resS_OK;
    case eCOMPLETED:
        m_eState = eNew;
        // Over a reliable transport no copies of the final response are expected, so the
        // transaction passes through COMPLETED and terminates in the same call. Otherwise it stays
        // for T4 to take in copies still under way.
        if (IsReliable())
        {
            return ChangeState(eTERMINATED);
        }
        StopTimer(uTIMER_E);
        StopTimer(uTIMER_F);
        if (QV_FAILED(StartTimer(uTIMER_K, m_uT4Ms, nullptr, ITimerService::ePERIODICITY_ONCE)))
        {
            QvTrace2(0, TRACE_NODE, "CSipClientNonInviteTransaction(%p)::ChangeState-Timer uTIMER_K not started.",
                     static_cast<const void*>(this));
        }
        return resS_OK;
    case eTERMINATED:
        m_eState = eNew;
        TerminateTransaction();
        return resS_OK;
    default:
        QvTrace2(0, TRACE_NODE, "CSipClientNonInviteTransaction(%p)::ChangeState-Invalid state.",
                 static_cast<void*>(this));
        QvAssert(false);
        return resFE_INVALID_ARGUMENT;
    }
}

void CSipClientNonInviteTransaction::InternalEvProcessPacketA(const CSipPacket& rResponse)
{
    const ESipStatusClass eClass = rResponse.GetStatusLine()->GetClass();
    // Kept as it was when the packet came, because ChangeState below may alter m_eState. Over UDP,
    // two 200 responses in a row make NotifyReceived get false for the first, which arrived in
    // TRYING, and true for the second, which arrived in COMPLETED.
    const EState eState = m_eState;
    switch (eState)
    {
    case eTRYING:
    case ePROCEEDING:
        if (eClass == eSIP_STATUS_CLASS_PROVISIONAL)
        {
            // The state changes once, but each provisional response is reported: 100 and then 180
            // give one change and two EvRequestProgress calls.
            if (eState == eTRYING)
            {
                ChangeState(ePROCEEDING);
            }
            if (m_pTransactionUser != nullptr)
            {
                m_pTransactionUser->EvRequestProgress(rResponse, GetHandle());
            }
        }
        else if (eClass != eSIP_STATUS_CLASS_INVALID)
        {
            // The pointer is cleared before the callback, so the user gets no second final
            // response even if the callback leads back into this transaction. Final classes other
            // than success count as failures: a 302 goes to EvRequestFailed just as a 404 does.
            ISipTransactionUser* pUser = m_pTransactionUser;
            m_pTransactionUser = nullptr;
            if (pUser != nullptr && eClass == eSIP_STATUS_CLASS_SUCCESS)
            {
                pUser->EvRequestSuccess(rResponse, GetHandle());
            }
            else if (pUser != nullptr)
            {
                pUser->EvRequestFailed(rResponse, GetHandle(), static_cast<int>(resS_SIPCORE_FINAL_FAILURE_RECEIVED));
            }
            ChangeState(eCOMPLETED);
        }
        break;
    case eCOMPLETED:
    case eTERMINATED: break;
    default:
        QvTrace2(0, TRACE_NODE, "CSipClientNonInviteTransaction(%p)::InternalEvProcessPacketA-Invalid state.",
                 static_cast<void*>(this));
        QvAssert(false);
        break;
    }
    NotifyReceived(rResponse,
                   (eState == eCOMPLETED || eState == eTERMINATED) && eClass != eSIP_STATUS_CLASS_PROVISIONAL);
}

void CSipClientNonInviteTransaction::EvTimerServiceMgrAwaken(bool bStopped, unsigned uTimerId, void* pOpaque)
{
    if (bStopped || IsReleaseStarted())
    {
        return;
    }
    bool bTimeout = false;
    switch (uTimerId)
    {
    case uTIMER_E:
        if (m_eState == eTRYING || m_eState == ePROCEEDING)
        {
            if (QV_SUCCEEDED(Retransmit()))
            {
                // After a provisional response the request is repeated at a constant T2. The
                // switch waits for the next expiry of the first run, and the new opaque value
                // keeps later expiries from restarting the timer again.
                if (m_eState == ePROCEEDING && pOpaque == pFIRST_TIMER_E)
                {
                    StopTimer(uTIMER_E);
                    if (QV_FAILED(
                            StartTimer(uTIMER_E, ms_uGlobalT2Ms, pFIXED_TIMER_E, ITimerService::ePERIODICITY_CATCH_UP)))
                    {
                        QvTrace2(
                            0, TRACE_NODE,
                            "CSipClientNonInviteTransaction(%p)::EvTimerServiceMgrAwaken-Timer uTIMER_E not started.",
                            static_cast<const void*>(this));
                    }
                }
            }
            else
            {
                QvTrace2(0, TRACE_NODE,
                         "CSipClientNonInviteTransaction(%p)::EvTimerServiceMgrAwaken-Packet has failed to be sent "
                         "because Timer E has elapsed.",
                         static_cast<void*>(this));
                // A failed resend ends the transaction the way Timer F does, without waiting for
                // it.
                bTimeout = true;
            }
        }
        break;
    case uTIMER_F:
        if (m_eState == ePREINIT || m_eState == eTRYING || m_eState == ePROCEEDING)
        {
            QvTrace2(0, TRACE_NODE,
                     "CSipClientNonInviteTransaction(%p)::EvTimerServiceMgrAwaken-Packet has failed to be sent "
                     "because Timer F has elapsed.",
                     static_cast<void*>(this));
            bTimeout = true;
        }
        break;
    case uTIMER_K:
        if (m_eState == eCOMPLETED)
        {
            ChangeState(eTERMINATED);
        }
        break;
    default: QvAssert(false); break;
    }
    if (bTimeout)
    {
        if (m_pTransactionUser != nullptr)
        {
            QvTrace2(0, TRACE_NODE,
                     "CSipClientNonInviteTransaction(%p)::EvTimerServiceMgrAwaken-Generating 408 response locally.",
                     static_cast<void*>(this));
        }
        FailLocally(408, "Request Timeout", static_cast<int>(resFE_TIMEOUT));
    }
}

void CSipClientNonInviteTransaction::ReleasionFirstStep()
{
    // Set directly and not through ChangeState, which would call TerminateTransaction in the
    // middle of a release.
    m_eState = eTERMINATED;
    ClientRelease();
}
