/*
 * Runs the client side of an INVITE as a state machine from PREINIT through CALLING, PROCEEDING
 * and COMPLETED to TERMINATED. The first successful Send keeps the INVITE and starts the timers;
 * responses and timer events then move the state through ChangeState, which starts and stops the
 * timers that belong to each state. A 2xx ends the transaction at once, while a 3xx to 6xx is
 * acknowledged here with an ACK built from the kept INVITE. The user hears of one final outcome at
 * most from a response, as its pointer is cleared before that callback.
 */
#include "SipStack/SipTransaction/CSipClientInviteTransaction.h"

#include <new>

#include "Framework/Basic/COwned.h"
#include "Framework/Basic/QvAssert.h"
#include "SipStack/SipParser/CHeaderDefinition.h"
#include "SipStack/SipParser/CRequestLine.h"
#include "SipStack/SipParser/CSipHeader.h"
#include "SipStack/SipParser/CSipPacket.h"
#include "SipStack/SipParser/CSipStatusLine.h"
#include "SipStack/SipParser/CSipUri.h"
#include "SipStack/SipParser/IUri.h"
#include "SipStack/SipTransaction/ISipTransactionUser.h"
#include "SipStack/SipTransaction/SipTransactionResult.h"
#include "SipStack/SipTransaction/SipTransactionTrace.h"
#include "SipStack/SipTransport/ISipTransportMgr.h"

#define TRACE_NODE (&g_stSipTransactionCSipTransaction)

// Indexed by the state's value in ChangeState, so the order must follow EState.
const char* const CSipClientInviteTransaction::ms_aszStateNames[] = {"PREINIT", "CALLING", "PROCEEDING", "COMPLETED",
                                                                     "TERMINATED"};
const char* const CSipClientInviteTransaction::ms_aszTimerNames[] = {"Timer A", "Timer B", "Timer D"};
// 0 means not set: Timer B then takes ms_uTimeoutTimerMs, and Timer D 32000 ms.
unsigned int CSipClientInviteTransaction::ms_uTimerBMs = 0;
unsigned int CSipClientInviteTransaction::ms_uTimerDMs = 0;

namespace
{
// A copy of the first header of a type (the chain after it dropped), or null.
// A copy of the packet's first header of that type (with the headers chained to it unless
// bFirstOnly); null when there is none.
COwned<CSipHeader> CopyFirst(const CSipPacket& rPacket, ESipHeaderType eType, unsigned int uParse,
                             bool bFirstOnly = true)
{
    QvResult res = resS_OK;
    const CSipHeader* pHeader = rPacket.GetHeaderList().Get(eType, &res, uParse);
    if (pHeader == nullptr || QV_FAILED(res))
    {
        return nullptr;
    }
    COwned<CSipHeader> pCopy(new (std::nothrow) CSipHeader(*pHeader));
    if (pCopy && bFirstOnly)
    {
        // The copy brings the chained headers along; the detached rest is owned by pChained and is
        // released with it at the end of this block.
        const COwned<CSipHeader> pChained(pCopy->DetachNextHeaders());
    }
    return pCopy;
}
}  // namespace

CSipClientInviteTransaction::CSipClientInviteTransaction(ISipTransactionUser* pUser, const CSipPacket& rInvite,
                                                         ISipTransactionStatistics* pStatistics,
                                                         const ISipTransactionMgr::STransactionsTimers* pTimers)
    : CSipTransaction(pUser, rInvite, ISipTransactionMgr::eCLIENT, eSIP_METHOD_INVITE, pStatistics, pTimers),
      m_eState(ePREINIT),
      m_bTerminated(false)
{
}

CSipClientInviteTransaction::~CSipClientInviteTransaction() = default;

// Turns down only a 2xx that comes after the end; any other matched packet is still taken.
bool CSipClientInviteTransaction::TakesMatchedPacket(const CSipPacket& rPacket) const
{
    // A 2xx after the end (a send result still due keeps us in the table) is the dialog's.
    const CSipStatusLine* pStatus = rPacket.GetStatusLine();
    return !(m_bTerminated.load() && pStatus != nullptr && pStatus->GetClass() == eSIP_STATUS_CLASS_SUCCESS);
}

QvResult CSipClientInviteTransaction::Send(const CSipPacket& rPacket, bool bReportResult, bool bRetransmission,
                                           bool bCountStatistics)
{
    const QvResult res = CSipTransaction::Send(rPacket, bReportResult, bRetransmission, bCountStatistics);
    // Only the first successful send starts the transaction. After a failed one the state stays
    // PREINIT with no timer running, and a later Send can still start it. The INVITE is kept
    // because SendAck builds the ACK from it.
    if (QV_SUCCEEDED(res) && m_eState == ePREINIT)
    {
        m_spOriginalRequest.Reset(&rPacket);
        return ChangeState(eCALLING);
    }
    return res;
}

// Enters the new state and adjusts the timers to it. A timer that does not start is only traced,
// and the state change still succeeds.
QvResult CSipClientInviteTransaction::ChangeState(EState eNew)
{
    const EState eOld = m_eState;
    QvTrace4(0, TRACE_NODE, "CSipClientInviteTransaction(%p)::ChangeState-%s -> %s", static_cast<void*>(this),
             ms_aszStateNames[eOld], eNew <= eTERMINATED ? ms_aszStateNames[eNew] : "?");
    switch (eNew)
    {
    case eCALLING:
        m_eState = eNew;
        // Timer A drives the retransmissions, which a reliable transport does not need.
        if (!IsReliable())
        {
            if (QV_FAILED(StartTimer(uTIMER_A, m_uT1Ms, uint64_t(1) << 40, 2, 1, false, nullptr,
                                     ITimerService::ePERIODICITY_CATCH_UP)))
            {
                QvTrace2(0, TRACE_NODE, "CSipClientInviteTransaction(%p)::ChangeState-Timer uTIMER_A not started.",
                         static_cast<const void*>(this));
            }
        }
        if (QV_FAILED(StartTimer(uTIMER_B, ms_uTimerBMs != 0 ? ms_uTimerBMs : ms_uTimeoutTimerMs, nullptr,
                                 ITimerService::ePERIODICITY_ONCE)))
        {
            QvTrace2(0, TRACE_NODE, "CSipClientInviteTransaction(%p)::ChangeState-Timer uTIMER_B not started.",
                     static_cast<const void*>(this));
        }
        return resS_OK;
    case ePROCEEDING:
        m_eState = eNew;
        // The first provisional response ends both the retransmissions and the timeout. From here
        // on no timer of this class runs until a final response arrives.
        if (eOld == eCALLING)
        {
            if (!IsReliable())
            {
                StopTimer(uTIMER_A);
            }
            StopTimer(uTIMER_B);
        }
        return resS_OK;
    case eCOMPLETED:
        m_eState = eNew;
        // Coming from PROCEEDING, Timer A has been stopped already. Timer B may still be running
        // after CALLING, but its handler does nothing outside that state.
        if (eOld == eCALLING && !IsReliable())
        {
            StopTimer(uTIMER_A);
        }
        // Over a reliable transport the response is not retransmitted, so there is nothing to wait
        // for and the transaction ends at once. Otherwise Timer D keeps it alive to acknowledge
        // repeats.
        if (IsReliable())
        {
            return ChangeState(eTERMINATED);
        }
        if (QV_FAILED(StartTimer(uTIMER_D, ms_uTimerDMs != 0 ? ms_uTimerDMs : 32000, nullptr,
                                 ITimerService::ePERIODICITY_ONCE)))
        {
            QvTrace2(0, TRACE_NODE, "CSipClientInviteTransaction(%p)::ChangeState-Timer uTIMER_D not started.",
                     static_cast<const void*>(this));
        }
        return resS_OK;
    case eTERMINATED:
        m_eState = eNew;
        // Set before TerminateTransaction, so that TakesMatchedPacket already refuses a 2xx while
        // the transaction is being ended.
        m_bTerminated = true;
        TerminateTransaction();
        return resS_OK;
    default:
        QvTrace2(0, TRACE_NODE, "CSipClientInviteTransaction(%p)::ChangeState-Invalid state.",
                 static_cast<void*>(this));
        QvAssert(false);
        return resFE_INVALID_ARGUMENT;
    }
}

void CSipClientInviteTransaction::InternalEvProcessPacketA(const CSipPacket& rResponse)
{
    // The caller must pass a response: the status line is used without a check.
    const ESipStatusClass eClass = rResponse.GetStatusLine()->GetClass();
    // Relies on the order of the enum: 3xx to 6xx are the values 2 to 5, which leaves the invalid
    // class 6 out.
    const bool bFinalError = eClass >= eSIP_STATUS_CLASS_REDIRECTION && eClass <= eSIP_STATUS_CLASS_GLOBAL_FAILURE;
    // The state on arrival is kept, because the handling below may change it and NotifyReceived
    // needs the old one.
    const EState eState = m_eState;
    switch (eState)
    {
    case eCALLING:
    case ePROCEEDING:
        if (eClass == eSIP_STATUS_CLASS_PROVISIONAL)
        {
            if (eState == eCALLING)
            {
                ChangeState(ePROCEEDING);
            }
            if (m_pTransactionUser != nullptr)
            {
                m_pTransactionUser->EvRequestProgress(rResponse, GetHandle());
            }
        }
        else if (eClass == eSIP_STATUS_CLASS_SUCCESS)
        {
            // The pointer is cleared before the call, so nothing later in this transaction reports
            // to the user again. No ACK is sent on this path: in SIP the ACK to a 2xx is up to the
            // user and not to the transaction.
            ISipTransactionUser* pUser = m_pTransactionUser;
            m_pTransactionUser = nullptr;
            if (pUser != nullptr)
            {
                pUser->EvRequestSuccess(rResponse, GetHandle());
            }
            ChangeState(eTERMINATED);
        }
        else if (bFinalError)
        {
            EvRequestFailedHelper(rResponse);
        }
        break;
    case eCOMPLETED:
        if (bFinalError)
        {
            // A lost ACK brings the response again, and it is answered then.
            static_cast<void>(SendAck(rResponse, true));
        }
        break;
    case eTERMINATED:
        // A 2xx that still gets here belongs to the dialog, so it is handed back to the transport
        // manager for another pass; TakesMatchedPacket refuses it by then.
        if (eClass == eSIP_STATUS_CLASS_SUCCESS && ms_pTransportMgr != nullptr)
        {
            ms_pTransportMgr->ReHandleEvPacketReceivedA(rResponse);
        }
        break;
    default: QvAssert(false); break;
    }
    // True only for a response that arrived when the state was COMPLETED already, thus a repeat.
    // The first 486 arrives in CALLING or PROCEEDING and gives false, although the state is
    // COMPLETED by now.
    NotifyReceived(rResponse, eState == eCOMPLETED);
}

// Handles the first 3xx to 6xx: the ACK goes out first, then the user is told, and only then does
// the state become COMPLETED. Further final errors are answered in that state without a word to
// the user.
void CSipClientInviteTransaction::EvRequestFailedHelper(const CSipPacket& rResponse)
{
    // As for a retransmitted response: a lost ACK brings the response again.
    static_cast<void>(SendAck(rResponse, false));
    ISipTransactionUser* pUser = m_pTransactionUser;
    m_pTransactionUser = nullptr;
    if (pUser != nullptr)
    {
        pUser->EvRequestFailed(rResponse, GetHandle(), static_cast<int>(resS_SIPCORE_FINAL_FAILURE_RECEIVED));
    }
    ChangeState(eCOMPLETED);
}

QvResult CSipClientInviteTransaction::SendAck(const CSipPacket& rResponse, bool bRetransmission)
{
    // Without a successful first Send there is no INVITE to build the ACK from.
    if (!m_spOriginalRequest)
    {
        return resFE_INVALID_STATE;
    }
    const CSipPacket& rInvite = *m_spOriginalRequest;
    const auto spAck = AdoptShared<SRefReleasePolicy>(new (std::nothrow) CSipPacket(CString("ACK"), nullptr, nullptr));
    CSipPacket* const pAck = spAck.Get();
    if (pAck == nullptr)
    {
        return resFE_OUT_OF_MEMORY;
    }
    // The ACK takes its addressing from the INVITE and not from the response, so it goes to the
    // same place over the same transport.
    pAck->SetPeerAddr(rInvite.GetPeerAddr());
    pAck->SetLocalAddr(rInvite.GetLocalAddr());
    pAck->SetTransport(rInvite.GetTransport());
    pAck->SetTargetUri(rInvite.GetTargetUri());
    pAck->SetPeerHostName(rInvite.GetPeerHostName());
    pAck->SetDestinationId(rInvite.GetDestinationId());
    pAck->SetNewConnectionAllowed(rInvite.GetNewConnectionAllowed());
    pAck->SetMaxSize(rInvite.GetMaxSize());
    CHeaderList& rList = pAck->GetHeaderList();
    // The To header comes from the response, because that one carries the tag the server added;
    // Call-ID and From are the INVITE's.
    COwned<CSipHeader> apCopied[] = {CopyFirst(rInvite, eHDR_CALL_ID, 1), CopyFirst(rInvite, eHDR_FROM, 1),
                                     CopyFirst(rResponse, eHDR_TO, 1)};
    QvAssert(apCopied[0] && apCopied[1] && apCopied[2]);
    for (COwned<CSipHeader>& rp : apCopied)
    {
        if (rp)
        {
            // The list takes over ownership of each header; one that could not be copied is left
            // out.
            rList.Insert(rp.release(), CHeaderList::eINSERT_AFTER, false);
        }
    }
    if (rInvite.GetRequestLine() != nullptr && rInvite.GetRequestLine()->GetRequestUri() != nullptr)
    {
        pAck->GetRequestLine()->SetRequestUri(rInvite.GetRequestLine()->GetRequestUri()->GenerateCopy());
    }
    // The Route headers are copied with their whole chain, so the ACK follows the same path as the
    // INVITE.
    if (COwned<CSipHeader> pRoute = CopyFirst(rInvite, eHDR_ROUTE, 0, false))
    {
        rList.Insert(pRoute.release(), CHeaderList::eINSERT_AFTER, false);
    }
    // Only the top Via is copied. The ACK to a final error carries a single one, and its branch is
    // what lets the server match it to the INVITE.
    if (COwned<CSipHeader> pVia = CopyFirst(rInvite, eHDR_VIA, 1))
    {
        // The received text is dropped only when parsed data can stand in for it.
        if (pVia->IsParsedDataAvailable())
        {
            // Clearing the received text cannot fail.
            static_cast<void>(pVia->SetRawHeader(nullptr));
        }
        rList.Insert(pVia.release(), CHeaderList::eINSERT_AFTER, false);
    }
    if (COwned<CSipHeader> pCSeq = CopyFirst(rInvite, eHDR_CSEQ, 1))
    {
        // The sequence number stays and only the method changes, so "7 INVITE" becomes "7 ACK".
        // The old text must be cleared, as it still names INVITE.
        pCSeq->GetTokenForm().m_tok2 = "ACK";
        // Clearing the received text cannot fail.
        static_cast<void>(pCSeq->SetRawHeader(nullptr));
        rList.Insert(pCSeq.release(), CHeaderList::eINSERT_AFTER, false);
    }
    // The headers were added in the order they were built, so they are sorted before sending.
    rList.Sort();
    // Calls the base class directly, past the state handling of this class's own Send, and asks
    // for no send result.
    return CSipTransaction::Send(*pAck, false, bRetransmission, true);
}

void CSipClientInviteTransaction::EvTimerServiceMgrAwaken(bool bStopped, unsigned uTimerId, void*)
{
    // A timer that was stopped, or fires once the release has begun, must not move the state any
    // more.
    if (bStopped || IsReleaseStarted())
    {
        return;
    }
    switch (uTimerId)
    {
    case uTIMER_A:
        // A Timer A event that arrives after a response is ignored, so an answered INVITE is not
        // sent again.
        if (m_eState == eCALLING)
        {
            Retransmit();
        }
        break;
    case uTIMER_B:
        // Only an INVITE still unanswered times out: a late final error response is ACKed
        // until Timer D.
        if (m_eState == eCALLING)
        {
            if (m_pTransactionUser != nullptr)
            {
                QvTrace2(0, TRACE_NODE,
                         "CSipClientInviteTransaction(%p)::EvTimerServiceMgrAwaken-Packet has failed to be sent "
                         "because Timer B has elapsed. Generating 408 response locally.",
                         static_cast<void*>(this));
            }
            FailLocally(408, "Request Timeout", static_cast<int>(resFE_TIMEOUT));
        }
        break;
    case uTIMER_D:
        // The time for repeated final responses is over, so the transaction can end.
        if (m_eState == eCOMPLETED)
        {
            ChangeState(eTERMINATED);
        }
        break;
    default: QvAssert(false); break;
    }
}

void CSipClientInviteTransaction::ReleasionFirstStep()
{
    // Sets the state directly, since going through ChangeState would call TerminateTransaction
    // during the release. The flag is set too, so that TakesMatchedPacket refuses a 2xx from here
    // on.
    m_eState = eTERMINATED;
    m_bTerminated = true;
    ClientRelease();
}
