// Call transfer: the call as transferor (REFER to a target address or to the peer of another
// call, with Replaces), as transferee (a received REFER carried out by a new call whose progress
// goes back in NOTIFYs), and as the call an incoming INVITE with Replaces names.
#include <new>

#include "Framework/Basic/QvAssert.h"
#include "Framework/Basic/QvTrace.h"
#include "Sce/SceCoreComponents/CSceServerEventData.h"
#include "Sce/SceUaSsp/CUaSspCall.h"
#include "Sce/SceUaSsp/SceUaSspTrace.h"
#include "Sce/SceUaSsp/UaSspCallHelpers.h"
#include "SipStack/SipCore/ISipClientEventControl.h"
#include "SipStack/SipCore/ISipClientTransaction.h"
#include "SipStack/SipCore/ISipServerEventControl.h"
#include "SipStack/SipParser/CNameAddr.h"
#include "SipStack/SipParser/CSipPacket.h"
#include "SipStack/SipParser/CSipStatusLine.h"
#include "SipStack/SipParser/CSipUri.h"
#include "SipStack/SipUserAgent/ISipUserAgentSvc.h"

using namespace UaSspCall;

namespace
{
// Wraps a bare code in the form SendTransferNotify takes. It serves the reports this call makes up
// itself: 603 when a transfer is declined, and 183 when a last report is due but the outcome is
// not known.
CSipStatusLine StatusLine(uint16_t uCode)
{
    CSipStatusLine stStatus;
    stStatus.Set(uCode, CString());
    return stStatus;
}

// An address without a URI counts as neither scheme, so the caller needs no null check of its own.
// EvTransferred answers 400 when this returns false.
bool IsSipOrSips(const CNameAddr& rAddr)
{
    const IUri* pUri = rAddr.GetUri();
    return pUri != nullptr && (pUri->GetUriType() == IUri::eSIP || pUri->GetUriType() == IUri::eSIPS);
}
}  // namespace

// ---- Transferor ----

QvResult CUaSspCall::Transfer(const CNameAddr& rTarget)
{
    QvTrace6(0, &g_stSceUaSspCall, "CUaSspCall(%p)::Transfer(%p)", this, &rTarget);
    // Both checks come before anything is sent, so a refused request leaves the call and its
    // pending flag as they were. An answered call that has begun to shut down is refused as well.
    if ((m_uFlags & eFLAG_ESTABLISHED) == 0 || IsTerminating())
    {
        QvTrace2(0, &g_stSceUaSspCall, "CUaSspCall(%p)::Transfer-invalid state to do unattended transfer (%i, %i).",
                 this, (m_uFlags & eFLAG_ESTABLISHED) != 0, m_eShutdownStep);
        return resFE_INVALID_STATE;
    }
    const CSharedPtr<ISipTransferSvc07> spSvc =
        QueryShared<ISipTransferSvc07>(m_spContext.Get(), IID_ISipTransferSvc07);
    QvAssert(spSvc.Get() != nullptr);
    ISipClientTransaction* pTransaction = nullptr;
    // A context that does not offer the transfer service ends as resFE_FAIL here, with
    // pTransaction still null and nothing sent.
    const QvResult res =
        spSvc ? spSvc->Transfer(nullptr, rTarget, NewCapabilityHeaders(m_capabilities, uCAPABILITY_HEADERS), nullptr,
                                pTransaction)
              : resFE_FAIL;
    // The call keeps no hold on the request's transaction: its reference drops here.
    AdoptShared(pTransaction);
    if (QV_FAILED(res))
    {
        QvTrace2(0, &g_stSceUaSspCall, "CUaSspCall(%p)::Transfer-failed to initiate unattended transfer.", this);
        return resFE_FAIL;
    }
    // Set once the REFER has been handed over, and it stays set through the interim reports. It is
    // cleared in TransferorTransferCompleted, which EvReferFailure, EvFinalReport,
    // EvReportingExpired and CompleteTransferorTransfer all go through, so whichever comes first
    // gives the manager the outcome.
    m_bTransferorTransferPending = true;
    return resS_OK;
}

// The REFER goes out on this call's own context. The other call lends nothing but its user agent
// service, from which the transfer service derives the target, and its state is not changed here.
// Progress and outcome are reported for this call, as with the overload that takes an address.
QvResult CUaSspCall::Transfer(IUaSspCall* pCallWithTarget)
{
    QvTrace6(0, &g_stSceUaSspCall, "CUaSspCall(%p)::Transfer(%p)", this, pCallWithTarget);
    if (pCallWithTarget == nullptr)
    {
        QvTrace2(0, &g_stSceUaSspCall, "CUaSspCall(%p)::Transfer-pCallWithTransferTarget is NULL.", this);
        return resFE_INVALID_ARGUMENT;
    }
    if ((m_uFlags & eFLAG_ESTABLISHED) == 0 || IsTerminating())
    {
        QvTrace2(0, &g_stSceUaSspCall, "CUaSspCall(%p)::Transfer-invalid state to initiate transfer (%i, %i).", this,
                 (m_uFlags & eFLAG_ESTABLISHED) != 0, m_eShutdownStep);
        return resFE_INVALID_STATE;
    }
    ISipUserAgentSvc* pTargetUa = nullptr;
    const QvResult resTarget = pCallWithTarget->GetUserAgentSvc(pTargetUa);
    // The returned reference is adopted before the result is looked at, so every return below
    // releases it, the failing ones included.
    const CSharedPtr<ISipUserAgentSvc> spTargetUa = AdoptShared(pTargetUa);
    if (QV_FAILED(resTarget) || !spTargetUa)
    {
        QvTrace2(0, &g_stSceUaSspCall,
                 "CUaSspCall(%p)::Transfer-failed to get the ISipUserAgentSvc of the call with the transfer target.",
                 this);
        return resFE_FAIL;
    }
    const CSharedPtr<ISipTransferSvc07> spSvc =
        QueryShared<ISipTransferSvc07>(m_spContext.Get(), IID_ISipTransferSvc07);
    QvAssert(spSvc.Get() != nullptr);
    ISipClientTransaction* pTransaction = nullptr;
    // The Refer-To is the other dialog's peer with a Replaces naming that dialog.
    const QvResult res =
        spSvc ? spSvc->Transfer(nullptr, spTargetUa.Get(), NewCapabilityHeaders(m_capabilities, uCAPABILITY_HEADERS),
                                nullptr, pTransaction, true)
              : resFE_FAIL;
    // The call keeps no hold on the request's transaction: its reference drops here.
    AdoptShared(pTransaction);
    if (QV_FAILED(res))
    {
        QvTrace2(0, &g_stSceUaSspCall, "CUaSspCall(%p)::Transfer-failed to send REFER.", this);
        return resFE_FAIL;
    }
    m_bTransferorTransferPending = true;
    return resS_OK;
}

// A provisional answer settles nothing, so the pending flag is left alone and the manager gets an
// interim report.
void CUaSspCall::EvReferProgress(ISipTransferSvc07* pSvc, ISipClientEventControl* pCtrl, const CSipPacket& rResponse)
{
    QvTrace6(0, &g_stSceUaSspCall, "CUaSspCall(%p)::EvReferProgress(%p, %p, %p)", this, pSvc, pCtrl, &rResponse);
    pCtrl->ClearClientEvents();
    QvTrace4(0, &g_stSceUaSspCall, "CUaSspCall(%p)::EvReferProgress-REFER progressed with %u.", this,
             StatusOf(rResponse));
    ReportTransferorResult(IUaSspCallMgr::eTRANSFER_REFER_PROGRESS);
}

// Acceptance means that the peer will try, not that it reached the target. The transfer therefore
// stays pending, and the outcome comes later from the peer's NOTIFYs, from the expiry of the
// reporting or from the end of this call.
void CUaSspCall::EvReferSuccess(ISipTransferSvc07* pSvc, ISipClientEventControl* pCtrl, const CSipPacket& rResponse)
{
    QvTrace6(0, &g_stSceUaSspCall, "CUaSspCall(%p)::EvReferSuccess(%p, %p, %p)", this, pSvc, pCtrl, &rResponse);
    pCtrl->ClearClientEvents();
    QvTrace4(0, &g_stSceUaSspCall, "CUaSspCall(%p)::EvReferSuccess-REFER accepted with %u.", this, StatusOf(rResponse));
    ReportTransferorResult(IUaSspCallMgr::eTRANSFER_REFER_ACCEPTED);
}

// A refused REFER brings no reports to wait for, so this ends the transfer through
// TransferorTransferCompleted instead of giving an interim report. The pending flag is cleared and
// a new transfer starts from a clean state.
void CUaSspCall::EvReferFailure(ISipTransferSvc07* pSvc, ISipClientEventControl* pCtrl, const CSipPacket& rResponse)
{
    QvTrace6(0, &g_stSceUaSspCall, "CUaSspCall(%p)::EvReferFailure(%p, %p, %p)", this, pSvc, pCtrl, &rResponse);
    pCtrl->ClearClientEvents();
    QvTrace2(0, &g_stSceUaSspCall, "CUaSspCall(%p)::EvReferFailure-REFER failed with %u.", this, StatusOf(rResponse));
    TransferorTransferCompleted(IUaSspCallMgr::eTRANSFER_REFER_FAILED);
}

// Used for interim results. It neither tests nor clears m_bTransferorTransferPending, so it can
// report several times within one transfer, whereas TransferorTransferCompleted reports once.
// After termination or without a manager it does nothing.
void CUaSspCall::ReportTransferorResult(IUaSspCallMgr::ETransferReport eReport)
{
    if (m_pMgr == nullptr || (m_uFlags & eFLAG_TERMINATED) != 0)
    {
        return;
    }
    QvTrace4(0, &g_stSceUaSspCall,
             "CUaSspCall(%p)::ReportTransferorResult-reporting IUaSspCallMgr::EvTransferorTransferResult(%p, %i).",
             this, static_cast<IUaSspCall*>(this), eReport);
    m_pMgr->EvTransferorTransferResult(this, eReport);
}

void CUaSspCall::EvProgressReport(ISipTransferSvc07* pSvc, ISipServerEventControl* pCtrl,
                                  ISipReferrerMgr::EState eState, const CSipStatusLine& rStatus,
                                  const CHeaderList* pFragHeaders, const CSipPacket& rNotify)
{
    QvTrace6(0, &g_stSceUaSspCall, "CUaSspCall(%p)::EvProgressReport(%p, %p, %i, %p, %p, %p)", this, pSvc, pCtrl,
             eState, &rStatus, pFragHeaders, &rNotify);
    // On failure the NOTIFY has already been rejected, so the method must leave without sending a
    // second response or telling the manager.
    if (QV_FAILED(HandleServerEventData(pCtrl->GetOpaque(), pCtrl, nullptr)))
    {
        QvTrace2(0, &g_stSceUaSspCall,
                 "CUaSspCall(%p)::EvProgressReport-non-final NOTIFY has been received and rejected by base class; "
                 "ignoring NOTIFY.",
                 this);
        return;
    }
    QvTrace4(0, &g_stSceUaSspCall, "CUaSspCall(%p)::EvProgressReport-receive non-final transfer report of %u status.",
             this, rStatus.GetStatusCode());
    // The 200 answers the NOTIFY request itself and has nothing to do with rStatus, which is the
    // progress of the peer's new call. A NOTIFY carrying 180 is also answered with 200.
    pCtrl->SendResponse(200, nullptr, NewCapabilityHeaders(m_capabilities, uCAPABILITY_HEADERS), nullptr);
    ReportTransferorResult(IUaSspCallMgr::eTRANSFER_PROGRESSING);
}

// Answers the last NOTIFY, then turns the status it carries into the outcome: 200 gives
// eTRANSFER_SUCCEEDED, 183 gives eTRANSFER_OUTCOME_UNKNOWN and 603 gives eTRANSFER_FAILED. The
// response goes out before the manager is called, so whatever the manager does in its callback
// cannot hold it back.
void CUaSspCall::EvFinalReport(ISipTransferSvc07* pSvc, ISipServerEventControl* pCtrl, const CSipStatusLine& rStatus,
                               const CHeaderList* pFragHeaders, const CSipPacket& rNotify)
{
    QvTrace6(0, &g_stSceUaSspCall, "CUaSspCall(%p)::EvFinalReport(%p, %p, %p, %p, %p)", this, pSvc, pCtrl, &rStatus,
             pFragHeaders, &rNotify);
    if (QV_FAILED(HandleServerEventData(pCtrl->GetOpaque(), pCtrl, nullptr)))
    {
        QvTrace2(0, &g_stSceUaSspCall,
                 "CUaSspCall(%p)::EvFinalReport-final NOTIFY has been rejected by base class; ignoring final NOTIFY.",
                 this);
        return;
    }
    pCtrl->SendResponse(200, nullptr, NewCapabilityHeaders(m_capabilities, uCAPABILITY_HEADERS), nullptr);
    const unsigned int uCode = rStatus.GetStatusCode();
    if (uCode >= 200 && uCode < 300)
    {
        QvTrace4(
            0, &g_stSceUaSspCall,
            "CUaSspCall(%p)::EvFinalReport-last report for transfer has been received with %u; transfer succeeded.",
            this, uCode);
        TransferorTransferCompleted(IUaSspCallMgr::eTRANSFER_SUCCEEDED);
    }
    else if (uCode < 200)
    {
        QvTrace4(0, &g_stSceUaSspCall,
                 "CUaSspCall(%p)::EvFinalReport-last report for transfer has been received with %u; transfer still "
                 "progressing.",
                 this, uCode);
        // A last report may still carry a 1xx code when the peer stops reporting before its call
        // is decided. This class does the same as transferee, where it closes with 183. No further
        // report follows, so the transfer has to end here with its outcome open.
        TransferorTransferCompleted(IUaSspCallMgr::eTRANSFER_OUTCOME_UNKNOWN);
    }
    else
    {
        QvTrace4(0, &g_stSceUaSspCall,
                 "CUaSspCall(%p)::EvFinalReport-last report for transfer has been received with %u; transfer failed.",
                 this, uCode);
        TransferorTransferCompleted(IUaSspCallMgr::eTRANSFER_FAILED);
    }
}

// Stands in for a final NOTIFY that did not arrive. If the transfer has already been completed the
// pending flag is clear, and TransferorTransferCompleted just traces the event.
void CUaSspCall::EvReportingExpired(ISipTransferSvc07* pSvc)
{
    QvTrace6(0, &g_stSceUaSspCall, "CUaSspCall(%p)::EvReportingExpired(%p)", this, pSvc);
    QvTrace2(0, &g_stSceUaSspCall,
             "CUaSspCall(%p)::EvReportingExpired-did not receive final transfer report in time; reporting transfer "
             "progress.",
             this);
    TransferorTransferCompleted(IUaSspCallMgr::eTRANSFER_OUTCOME_UNKNOWN);
}

// Gives the manager the one closing result of a transfer. A second closing event, such as an
// expiry after a final NOTIFY, finds the flag cleared and is dropped, and so is one that comes
// after the call has terminated.
void CUaSspCall::TransferorTransferCompleted(IUaSspCallMgr::ETransferReport eReport)
{
    if (m_bTransferorTransferPending && (m_uFlags & eFLAG_TERMINATED) == 0)
    {
        // Cleared before the callback. If the manager starts another transfer from inside it,
        // Transfer sets the flag again, and clearing it afterwards would lose that new transfer.
        m_bTransferorTransferPending = false;
        if (m_pMgr != nullptr)
        {
            QvTrace4(
                0, &g_stSceUaSspCall,
                "CUaSspCall(%p)::TransferorTransferCompleted-reporting IUaSspCallMgr::EvTransferorTransferResult(%p, "
                "%i).",
                this, static_cast<IUaSspCall*>(this), eReport);
            m_pMgr->EvTransferorTransferResult(this, eReport);
        }
        return;
    }
    QvTrace4(0, &g_stSceUaSspCall,
             "CUaSspCall(%p)::TransferorTransferCompleted-invalid state (%i, %i); NOT reporting "
             "IUaSspCallMgr::EvTransferorTransferResult(%p, %i).",
             this, m_bTransferorTransferPending, (m_uFlags & eFLAG_TERMINATED) != 0, static_cast<IUaSspCall*>(this),
             eReport);
}

// Closes a transfer whose outcome can no longer be awaited, and returns resS_OK whether or not
// there was one. A final NOTIFY that still arrives afterwards is answered by EvFinalReport but not
// reported a second time.
QvResult CUaSspCall::CompleteTransferorTransfer()
{
    if (m_bTransferorTransferPending)
    {
        TransferorTransferCompleted(IUaSspCallMgr::eTRANSFER_OUTCOME_UNKNOWN);
    }
    return resS_OK;
}

// ---- Transferee ----

void CUaSspCall::EvTransferred(ISipTransferSvc07* pSvc, ISipServerEventControl* pCtrl, const CNameAddr& rReferTo,
                               const CSipPacket& rRefer)
{
    QvTrace6(0, &g_stSceUaSspCall, "CUaSspCall(%p)::EvTransferred(%p, %p, %p, %p)", this, pSvc, pCtrl, &rReferTo,
             &rRefer);
    if (QV_FAILED(HandleServerEventData(pCtrl->GetOpaque(), pCtrl, nullptr)))
    {
        QvTrace2(0, &g_stSceUaSspCall,
                 "CUaSspCall(%p)::EvTransferred-REFER has been rejected by base class; ignoring REFER.", this);
        return;
    }
    // The status starts as acceptance and the first check that objects replaces it, so the order
    // decides which refusal is sent. A call that is both unanswered and shutting down gets 487,
    // not 403, and a bad Refer-To is looked at last.
    unsigned int uStatus = 202;
    if (IsTerminating())
    {
        uStatus = 487;
    }
    else if ((m_uFlags & eFLAG_ESTABLISHED) == 0)
    {
        // Only an answered call may be moved: an early dialog's REFER starts no subscription.
        QvTrace2(0, &g_stSceUaSspCall, "CUaSspCall(%p)::EvTransferred-call not answered; refusing REFER.", this);
        uStatus = 403;
    }
    else if (m_pstTransfereeNotifierData != nullptr)
    {
        // One transfer at a time: the notifier data exists from the accepted REFER until the
        // transfer is settled. That covers the time after a refusal in which its final NOTIFY is
        // still unanswered, so a second REFER in that time gets 500.
        uStatus = 500;
    }
    else if (!IsSipOrSips(rReferTo))
    {
        // Only sip and sips targets can be called.
        QvTrace2(0, &g_stSceUaSspCall,
                 "CUaSspCall(%p)::EvTransferred-Refer-To is not a sip or sips URI; refusing REFER.", this);
        uStatus = 400;
    }
    if (QV_FAILED(
            pCtrl->SendResponse(uStatus, nullptr, NewCapabilityHeaders(m_capabilities, uCAPABILITY_HEADERS), nullptr)))
    {
        QvTrace2(0, &g_stSceUaSspCall, "CUaSspCall(%p)::EvTransferred-failed to send %u response.", this, uStatus);
    }
    if (uStatus != 202)
    {
        return;
    }
    // The existence of this object marks a transfer in progress. AcceptTransfer, DeclineTransfer
    // and the NOTIFY methods all refuse to act or ignore their event when it is null.
    m_pstTransfereeNotifierData = new (std::nothrow) STransfereeNotifierData();
    if (m_pstTransfereeNotifierData == nullptr)
    {
        return;
    }
    ISipClientTransaction* pTransaction = nullptr;
    if (pSvc != nullptr && QV_SUCCEEDED(pSvc->ReportPending(
                               nullptr, 0, NewCapabilityHeaders(m_capabilities, uCAPABILITY_HEADERS), pTransaction)))
    {
        // Until this first NOTIFY is answered, SendTransferNotify refuses interim reports and
        // buffers a final one. If the send fails there is no answer to wait for, so the flag is
        // not set and the next report can go out at once.
        m_pstTransfereeNotifierData->m_bNotifyPending = true;
    }
    else
    {
        QvTrace2(0, &g_stSceUaSspCall, "CUaSspCall(%p)::EvTransferred-failed to send NOTIFY(100); ignoring error.",
                 this);
    }
    // The call keeps no hold on the request's transaction: its reference drops here.
    AdoptShared(pTransaction);
    // Two copies are made on purpose. The stored one keeps the headers embedded in the Refer-To
    // URI, a Replaces among them, because AcceptTransfer places the call with it. The local one is
    // stripped of them and is what the manager sees.
    m_pstTransfereeNotifierData->m_pTransferTarget = new (std::nothrow) CNameAddr(rReferTo);
    CNameAddr target(rReferTo);
    CSipUri* pUri = target.InternalGetSipUri();
    if (pUri != nullptr)
    {
        pUri->SetHeaderList(nullptr);
    }
    if (m_pMgr != nullptr && (m_uFlags & eFLAG_TERMINATED) == 0)
    {
        QvTrace4(0, &g_stSceUaSspCall,
                 "CUaSspCall(%p)::EvTransferred-reporting IUaSspCallMgr::EvTransfereeTransferRequested(%p, %p).", this,
                 static_cast<IUaSspCall*>(this), &target);
        // The manager decides with AcceptTransfer or DeclineTransfer. The notifier data is
        // complete by now, so it may do so from inside this callback. The address passed is a
        // local object that ends with this method, so a pointer to it must not be kept.
        m_pMgr->EvTransfereeTransferRequested(this, target);
    }
}

QvResult CUaSspCall::AcceptTransfer(IUaSspCall* pCreatedCall)
{
    QvTrace6(0, &g_stSceUaSspCall, "CUaSspCall(%p)::AcceptTransfer(%p)", this, pCreatedCall);
    if (pCreatedCall == nullptr)
    {
        QvTrace2(0, &g_stSceUaSspCall, "CUaSspCall(%p)::AcceptTransfer-pCreatedCall is NULL", this);
        return resFE_INVALID_ARGUMENT;
    }
    // A stored target means the request is still undecided: EvTransferred sets it, and a
    // successful accept or decline deletes it. The same transfer can therefore not be accepted
    // twice, nor accepted after it was declined.
    if (m_pstTransfereeNotifierData == nullptr || m_pstTransfereeNotifierData->m_pTransferTarget == nullptr ||
        IsTerminating())
    {
        QvTrace2(0, &g_stSceUaSspCall,
                 "CUaSspCall(%p)::AcceptTransfer-invalid state to accept a transfer (%p, %p, %i).", this,
                 m_pstTransfereeNotifierData,
                 m_pstTransfereeNotifierData != nullptr ? m_pstTransfereeNotifierData->m_pTransferTarget : nullptr,
                 m_eShutdownStep);
        return resFE_INVALID_STATE;
    }
    // The notifier is set before the call is placed, so the new call knows where to report from
    // its first response on. SetTransfereeNotifier also refuses a call that is already answered,
    // which would make the reverse order depend on timing.
    if (QV_FAILED(pCreatedCall->SetTransfereeNotifier(this)))
    {
        QvTrace2(0, &g_stSceUaSspCall, "CUaSspCall(%p)::AcceptTransfer-could not set this call as the notifier for %p.",
                 this, pCreatedCall);
        return resFE_FAIL;
    }
    // MakeCall hands the target's embedded Replaces on to the new INVITE.
    if (QV_FAILED(pCreatedCall->MakeCall(*m_pstTransfereeNotifierData->m_pTransferTarget, nullptr)))
    {
        QvTrace2(0, &g_stSceUaSspCall, "CUaSspCall(%p)::AcceptTransfer-failed to make a call on %p.", this,
                 pCreatedCall);
        // Undoes the link so that the failed call does not report into this transfer. The stored
        // target is kept, which leaves the request undecided: the manager can accept again with
        // another call or decline.
        pCreatedCall->SetTransfereeNotifier(nullptr);
        return resFE_FAIL;
    }
    // MakeCall ran in between, so the member is read again instead of being taken for granted.
    if (m_pstTransfereeNotifierData != nullptr)
    {
        delete m_pstTransfereeNotifierData->m_pTransferTarget;
        m_pstTransfereeNotifierData->m_pTransferTarget = nullptr;
        // From here on the manager is owed a result. TransfereeTransferCompleted reports nothing
        // without this flag, and NotifyAnswered holds the data until that result has been given.
        m_pstTransfereeNotifierData->m_bAccepted = true;
    }
    return resS_OK;
}

QvResult CUaSspCall::DeclineTransfer()
{
    QvTrace6(0, &g_stSceUaSspCall, "CUaSspCall(%p)::DeclineTransfer()", this);
    if (m_pstTransfereeNotifierData == nullptr || m_pstTransfereeNotifierData->m_pTransferTarget == nullptr ||
        IsTerminating())
    {
        QvTrace2(0, &g_stSceUaSspCall,
                 "CUaSspCall(%p)::DeclineTransfer-no transfer in a state where it can be rejected (%p, %p, %i).", this,
                 m_pstTransfereeNotifierData,
                 m_pstTransfereeNotifierData != nullptr ? m_pstTransfereeNotifierData->m_pTransferTarget : nullptr,
                 m_eShutdownStep);
        return resFE_INVALID_STATE;
    }
    // If the first NOTIFY is still unanswered, the 603 is buffered and this still succeeds. That
    // is why only the target is deleted below: the data must live until NotifyAnswered has sent
    // the 603 and seen its answer. If sending fails, the target stays and the request can be
    // declined again.
    if (QV_FAILED(SendTransferNotify(StatusLine(603), true, 0)))
    {
        QvTrace2(0, &g_stSceUaSspCall, "CUaSspCall(%p)::DeclineTransfer-failed to send final NOTIFY.", this);
        return resFE_FAIL;
    }
    if (m_pstTransfereeNotifierData != nullptr)
    {
        delete m_pstTransfereeNotifierData->m_pTransferTarget;
        m_pstTransfereeNotifierData->m_pTransferTarget = nullptr;
    }
    return resS_OK;
}

// Called on the newly created call, with the call that received the REFER as argument. Null
// removes the link. It has to happen before the new call is answered, and a call that is shutting
// down is refused too.
QvResult CUaSspCall::SetTransfereeNotifier(IUaSspCall* pNotifier)
{
    QvTrace6(0, &g_stSceUaSspCall, "CUaSspCall(%p)::SetTransfereeNotifier(%p)", this, pNotifier);
    if ((m_uFlags & eFLAG_ESTABLISHED) != 0 || IsTerminating())
    {
        QvTrace2(0, &g_stSceUaSspCall, "CUaSspCall(%p)::SetTransfereeNotifier-invalid state (%i, %i).", this,
                 (m_uFlags & eFLAG_ESTABLISHED) != 0, m_eShutdownStep);
        return resFE_INVALID_STATE;
    }
    m_spTransfereeNotifier.Reset(pNotifier);
    return resS_OK;
}

// Takes the new call's status and passes it on to the peer and, when final, to the manager. 180
// sends an interim NOTIFY and no more. 200 sends the final NOTIFY and reports eTRANSFER_SUCCEEDED,
// and 486 does the same with eTRANSFER_FAILED.
QvResult CUaSspCall::ReportTransferProgress(const CSipStatusLine& rStatus)
{
    QvTrace6(0, &g_stSceUaSspCall, "CUaSspCall(%p)::ReportTransferProgress(%p)", this, &rStatus);
    if (m_pstTransfereeNotifierData == nullptr)
    {
        QvTrace2(0, &g_stSceUaSspCall, "CUaSspCall(%p)::ReportTransferProgress-invalid state to send NOTIFY (%p).",
                 this, m_pstTransfereeNotifierData);
        return resFE_INVALID_STATE;
    }
    const unsigned int uCode = rStatus.GetStatusCode();
    const bool bFinal = uCode >= 200;
    QvResult res = resS_OK;
    if (QV_FAILED(SendTransferNotify(rStatus, bFinal, 0)))
    {
        QvTrace2(0, &g_stSceUaSspCall, "CUaSspCall(%p)::ReportTransferProgress-failed to send NOTIFY for %u.", this,
                 uCode);
        res = resFE_FAIL;
    }
    // The manager gets its result even if the NOTIFY could not be sent. After
    // EvFinalStatusRequired has closed the reporting with 183, for example, a later 200 returns
    // resFE_FAIL here but is still reported as a success.
    if (bFinal)
    {
        TransfereeTransferCompleted(uCode < 300 ? IUaSspCallMgr::eTRANSFER_SUCCEEDED : IUaSspCallMgr::eTRANSFER_FAILED);
    }
    return res;
}

// Keeps at most one NOTIFY unanswered at a time. The bits in uInfo travel as the request's opaque
// value and come back in NotifyAnswered, which uses them to tell what the answered NOTIFY was for.
QvResult CUaSspCall::SendTransferNotify(const CSipStatusLine& rStatus, bool bFinal, unsigned int uInfo)
{
    STransfereeNotifierData* pData = m_pstTransfereeNotifierData;
    if (pData == nullptr)
    {
        return resFE_INVALID_STATE;
    }
    // The state is 0 until a final NOTIFY is sent and 1 once it is. It becomes 2 when that NOTIFY
    // was answered before the manager got its result. A buffered final report leaves it at 0.
    if (pData->m_eFinalNotifyState != 0)
    {
        QvTrace2(0, &g_stSceUaSspCall,
                 "CUaSspCall(%p)::SendTransferNotify-final NOTIFY has already been sent; cannot send NOTIFY.", this);
        return resFE_INVALID_STATE;
    }
    if (pData->m_bNotifyPending)
    {
        if (!bFinal)
        {
            QvTrace2(0, &g_stSceUaSspCall,
                     "CUaSspCall(%p)::SendTransferNotify-cannot send non-final NOTIFY because one is pending.", this);
            // An interim report is dropped, not queued, since a later report makes it out of date.
            // A final one has to reach the peer and is buffered instead.
            return resFE_FAIL;
        }
        QvTrace4(0, &g_stSceUaSspCall, "CUaSspCall(%p)::SendTransferNotify-buffering final NOTIFY.", this);
        // A newer final report takes the place of one still waiting. The caller gets resS_OK
        // although nothing has been sent yet, and NotifyAnswered sends the report later with the
        // info bits stored here.
        delete pData->m_pBufferedFinalStatus;
        pData->m_pBufferedFinalStatus = new (std::nothrow) CSipStatusLine(rStatus);
        pData->m_uBufferedFinalInfo = uInfo;
        return resS_OK;
    }
    const CSharedPtr<ISipTransferSvc07> spSvc =
        QueryShared<ISipTransferSvc07>(m_spContext.Get(), IID_ISipTransferSvc07);
    QvAssert(spSvc.Get() != nullptr);
    ISipClientTransaction* pTransaction = nullptr;
    QvResult res = resFE_FAIL;
    if (spSvc)
    {
        CHeaderList* pHeaders = NewCapabilityHeaders(m_capabilities, uCAPABILITY_HEADERS);
        // The final bit is added here and not by the callers, so a buffered report gets it too
        // when it is sent at last.
        res = bFinal ? spSvc->ReportFinalStatus(InfoBitsAsOpaque(uInfo | eCLIENT_INFO_FINAL_NOTIFICATION), rStatus,
                                                pHeaders, pTransaction)
                     : spSvc->ReportProgress(InfoBitsAsOpaque(uInfo), 0, rStatus, pHeaders, pTransaction);
    }
    // The call keeps no hold on the request's transaction: its reference drops here.
    AdoptShared(pTransaction);
    if (QV_FAILED(res))
    {
        QvTrace2(0, &g_stSceUaSspCall, "CUaSspCall(%p)::SendTransferNotify-failed to send NOTIFY.", this);
        return resFE_FAIL;
    }
    pData->m_bNotifyPending = true;
    if (bFinal)
    {
        pData->m_eFinalNotifyState = 1;
    }
    return resS_OK;
}

// A provisional answer leaves the NOTIFY unanswered, so m_bNotifyPending must stay set.
void CUaSspCall::EvNotifyProgress(ISipTransferSvc07* pSvc, ISipClientEventControl* pCtrl, const CSipPacket& rResponse)
{
    QvTrace6(0, &g_stSceUaSspCall, "CUaSspCall(%p)::EvNotifyProgress(%p, %p, %p)", this, pSvc, pCtrl, &rResponse);
    pCtrl->ClearClientEvents();
}

void CUaSspCall::EvNotifySuccess(ISipTransferSvc07* pSvc, ISipClientEventControl* pCtrl, const CSipPacket& rResponse)
{
    QvTrace6(0, &g_stSceUaSspCall, "CUaSspCall(%p)::EvNotifySuccess(%p, %p, %p)", this, pSvc, pCtrl, &rResponse);
    NotifyAnswered(pCtrl);
}

// Handled like a success: what counts is that the request is over and the next NOTIFY may go out.
void CUaSspCall::EvNotifyFailure(ISipTransferSvc07* pSvc, ISipClientEventControl* pCtrl, const CSipPacket& rResponse)
{
    QvTrace6(0, &g_stSceUaSspCall, "CUaSspCall(%p)::EvNotifyFailure(%p, %p, %p)", this, pSvc, pCtrl, &rResponse);
    NotifyAnswered(pCtrl);
}

// Common end of each NOTIFY. It sends a buffered final report if there is one, or else settles the
// data when the answered NOTIFY was the final one. After that it lets a waiting shutdown go on,
// which has to work even if the data is already gone.
void CUaSspCall::NotifyAnswered(ISipClientEventControl* pCtrl)
{
    pCtrl->ClearClientEvents();
    unsigned int uInfo = InfoBitsOf(pCtrl->GetOpaque());
    STransfereeNotifierData* pData = m_pstTransfereeNotifierData;
    if (pData == nullptr)
    {
        QvTrace2(0, &g_stSceUaSspCall, "CUaSspCall(%p)::EvNotifySuccess-event received in wrong state; ignoring event.",
                 this);
    }
    else
    {
        // Must be cleared before the buffered report is sent below, or SendTransferNotify would
        // just buffer it again.
        pData->m_bNotifyPending = false;
        if (pData->m_pBufferedFinalStatus != nullptr)
        {
            QvTrace4(0, &g_stSceUaSspCall, "CUaSspCall(%p)::EvNotifySuccess-unbuffering buffered NOTIFY.", this);
            QvAssert((uInfo & eCLIENT_INFO_FINAL_NOTIFICATION) == 0);
            CSipStatusLine* pBuffered = pData->m_pBufferedFinalStatus;
            // Taken out of the data so that the next answer does not send it again. The object
            // itself is deleted after the send, because SendTransferNotify reads it by reference.
            pData->m_pBufferedFinalStatus = nullptr;
            const unsigned int uBufferedInfo = pData->m_uBufferedFinalInfo;
            if (QV_FAILED(SendTransferNotify(*pBuffered, true, uBufferedInfo)))
            {
                QvTrace2(
                    0, &g_stSceUaSspCall,
                    "CUaSspCall(%p)::EvNotifySuccess-failed to unbuffer final NOTIFY; doing as if it has been sent.",
                    this);
                // No answer will come for a NOTIFY that was not sent. Its shutdown bit is moved to
                // the current event so that the shutdown resumes below instead of waiting for
                // good.
                uInfo |= uBufferedInfo & eCLIENT_INFO_SHUTDOWN_NOTIFICATION;
            }
            delete pBuffered;
        }
        else if ((uInfo & eCLIENT_INFO_FINAL_NOTIFICATION) != 0)
        {
            // The data goes when both the signalling and the manager are done with it. A transfer
            // that was not accepted owes the manager no result, so its data is freed at once.
            // Otherwise state 2 leaves the freeing to TransfereeTransferCompleted.
            if (pData->m_bResultReported || !pData->m_bAccepted)
            {
                delete pData;
                m_pstTransfereeNotifierData = nullptr;
            }
            else
            {
                QvTrace2(
                    0, &g_stSceUaSspCall,
                    "CUaSspCall(%p)::EvNotifySuccess-transfer completed at signaling level but IUaSspCallMgr is not "
                    "notified now.",
                    this);
                pData->m_eFinalNotifyState = 2;
            }
        }
    }
    if ((uInfo & eCLIENT_INFO_SHUTDOWN_NOTIFICATION) != 0)
    {
        // Resumes the shutdown only if it still waits for this NOTIFY.
        ResumeShutdownStep(eSTEP_END_TRANSFEREE_NOTIFICATION);
    }
    // An ended call kept its context for this NOTIFY: it may go now.
    ReleaseContextKeptForNotify();
}

void CUaSspCall::EvFinalStatusRequired(ISipTransferSvc07* pSvc, const CSipPacket* pPacket)
{
    QvTrace6(0, &g_stSceUaSspCall, "CUaSspCall(%p)::EvFinalStatusRequired(%p, %p)", this, pSvc, pPacket);
    if (m_pstTransfereeNotifierData == nullptr)
    {
        QvTrace2(0, &g_stSceUaSspCall, "CUaSspCall(%p)::EvFinalStatusRequired-invalid state; ignoring event.", this);
        return;
    }
    // Closes the reporting with 183 because the outcome is still open. The data stays, so an
    // accepted transfer can still give the manager its real result later, although no further
    // NOTIFY can be sent.
    if (QV_FAILED(SendTransferNotify(StatusLine(183), true, 0)))
    {
        QvTrace2(0, &g_stSceUaSspCall,
                 "CUaSspCall(%p)::EvFinalStatusRequired-failed to send final NOTIFY; ignoring event.", this);
    }
}

void CUaSspCall::EvInvalidRequest(ISipTransferSvc07* pSvc, void* opq, const CSipPacket& rPacket, QvResult nReason)
{
    QvTrace6(0, &g_stSceUaSspCall, "CUaSspCall(%p)::EvInvalidRequest(%p, %p, %p, %x)", this, pSvc, opq, &rPacket,
             nReason);
    // No call state changes for an invalid request, but the data attached to it still has to be
    // freed.
    DeleteServerEventData(opq);
}

// Shutdown step that closes the reporting to the peer. resSW_ASYNC_PENDING tells the shutdown to
// wait, and NotifyAnswered resumes it when the NOTIFY carrying the shutdown bit is answered.
// Without transfer data there is nothing to wait for.
QvResult CUaSspCall::EndTransfereeNotification()
{
    STransfereeNotifierData* pData = m_pstTransfereeNotifierData;
    if (pData == nullptr)
    {
        return resS_OK;
    }
    QvResult res = resS_OK;
    // The final NOTIFY is answered before our BYE; without a BYE to send (the peer hung up) the
    // call's end does not wait for the peer, and the NOTIFYs finish on the context after it.
    const bool bByeFollows = (m_uFlags & eFLAG_ESTABLISHED) != 0;
    const unsigned int uInfo = bByeFollows ? static_cast<unsigned int>(eCLIENT_INFO_SHUTDOWN_NOTIFICATION) : 0u;
    // An aborted call sends no last report, and neither does one whose final NOTIFY has already
    // gone out.
    const bool bFinalOwed = (m_uFlags & eFLAG_ABORTED) == 0 && pData->m_eFinalNotifyState == 0;
    if (bFinalOwed && pData->m_pBufferedFinalStatus != nullptr)
    {
        // A final report waiting behind an unanswered NOTIFY (a refusal) stands.
        pData->m_uBufferedFinalInfo |= uInfo;
        // Example: the 603 of a decline waits behind the unanswered 100 on an answered call. The
        // shutdown bit is added to the stored bits, the answer to the 100 sends the 603, and the
        // answer to the 603 resumes the shutdown.
        res = bByeFollows ? resSW_ASYNC_PENDING : resS_OK;
    }
    else if (bFinalOwed && QV_FAILED(SendTransferNotify(StatusLine(183), true, uInfo)))
    {
        QvTrace2(0, &g_stSceUaSspCall, "CUaSspCall(%p)::EndTransfereeNotification-failed to send final NOTIFY.", this);
        res = resFE_FAIL;
    }
    else if (bFinalOwed && bByeFollows)
    {
        res = resSW_ASYNC_PENDING;
    }
    // Must happen before the call counts as terminated, because TransfereeTransferCompleted
    // reports nothing after that. If the transfer was not accepted, the call below just traces.
    if (m_pstTransfereeNotifierData != nullptr && !m_pstTransfereeNotifierData->m_bResultReported)
    {
        TransfereeTransferCompleted(IUaSspCallMgr::eTRANSFER_OUTCOME_UNKNOWN);
    }
    return res;
}

// Counterpart of NotifyAnswered: the manager's result and the answer to the final NOTIFY can come
// in either order, and whichever is second frees the data.
void CUaSspCall::TransfereeTransferCompleted(IUaSspCallMgr::ETransferReport eReport)
{
    STransfereeNotifierData* pData = m_pstTransfereeNotifierData;
    if (pData != nullptr && pData->m_bAccepted && !pData->m_bResultReported && (m_uFlags & eFLAG_TERMINATED) == 0)
    {
        // The data is settled before the manager is called, so a callback that enters this call
        // again finds it either gone or marked as reported, and the result is not given twice.
        if (pData->m_eFinalNotifyState == 2)
        {
            delete pData;
            m_pstTransfereeNotifierData = nullptr;
        }
        else
        {
            pData->m_bResultReported = true;
        }
        if (m_pMgr != nullptr)
        {
            QvTrace4(
                0, &g_stSceUaSspCall,
                "CUaSspCall(%p)::TransfereeTransferCompleted-reporting IUaSspCallMgr::EvTransfereeTransferResult(%p, "
                "%i).",
                this, static_cast<IUaSspCall*>(this), eReport);
            m_pMgr->EvTransfereeTransferResult(this, eReport);
        }
        return;
    }
    QvTrace4(0, &g_stSceUaSspCall,
             "CUaSspCall(%p)::TransfereeTransferCompleted-invalid state (%i, %i, %i); NOT reporting "
             "IUaSspCallMgr::EvTransfereeTransferResult(%p, %i).",
             this, pData != nullptr && pData->m_bAccepted, pData != nullptr && pData->m_bResultReported,
             (m_uFlags & eFLAG_TERMINATED) != 0, static_cast<IUaSspCall*>(this), eReport);
}

// ---- Replaces ----

void CUaSspCall::EvReplaces(ISipReplacesSvc* pSvc, ISipUserAgentSvc* pDialog, bool bEarlyOnly,
                            const CSipPacket& rInvite, void*& rOpaque, const SSipReplacesFacts& rFacts)
{
    // Runs on the call made for the incoming INVITE. It finds the call that owns the replaced
    // dialog by going from the dialog to its context and from there to the context's opaque value,
    // then attaches that call to the INVITE's event data.
    QvTrace6(0, &g_stSceUaSspCall, "CUaSspCall(%p)::EvReplaces(%p, %p, %i, %p, %p, %p)", this, pSvc, pDialog,
             bEarlyOnly, &rInvite, rOpaque, &rFacts);
    CSharedPtr<IUaSspCall> spReplaced;
    {
        CSharedPtr<ISipContext> spContext;
        if (pDialog != nullptr && QV_SUCCEEDED(pDialog->QueryIf(&IID_ISipContext, spContext.Receive())) && spContext)
        {
            // The cast from an untyped pointer is not checked. It relies on contexts holding an
            // IEComUnknown pointer as their opaque value, so code that sets one must store exactly
            // that type.
            IEComUnknown* pOwner = static_cast<IEComUnknown*>(spContext->GetOpaque());
            if (pOwner != nullptr)
            {
                pOwner->QueryIf(&IID_IUaSspCall, spReplaced.Receive());
            }
        }
        QvAssert(spContext.Get() != nullptr);
    }
    if (!spReplaced)
    {
        QvTrace2(0, &g_stSceUaSspCall, "CUaSspCall(%p)::EvReplaces-Replaced dialog is not a call!", this);
        DeleteServerEventData(rOpaque);
        // The caller shares this pointer by reference, so it must not be left pointing at the
        // freed data.
        rOpaque = nullptr;
        StartShutdownOrTrace(IUaSspCallMgr::eREASON_INVALID_REPLACES, "EvReplaces");
        return;
    }
    // Data already attached to this INVITE is kept and extended. New data is created when there is
    // none.
    CSceServerEventData* pData = static_cast<CSceServerEventData*>(rOpaque);
    if (pData == nullptr)
    {
        pData = new (std::nothrow) CSceServerEventData();
    }
    if (pData != nullptr)
    {
        pData->SetEvReplacesReplacedCall(spReplaced.Get());
        // The early-only condition is just recorded with the replaced call. This method does not
        // compare it with that call's state.
        pData->m_bEarlyOnly = bEarlyOnly;
    }
    rOpaque = pData;
}

// Ends the new call with the same reason as a Replaces that names no call. The opaque pointer
// comes by value here, so unlike in EvReplaces there is no caller's copy to reset.
void CUaSspCall::EvInvalidReplaces(ISipReplacesSvc* pSvc, void* opq, const CSipPacket& rInvite, int nResult)
{
    QvTrace6(0, &g_stSceUaSspCall, "CUaSspCall(%p)::EvInvalidReplaces(%p, %p, %p, %x)", this, pSvc, opq, &rInvite,
             nResult);
    DeleteServerEventData(opq);
    StartShutdownOrTrace(IUaSspCallMgr::eREASON_INVALID_REPLACES, "EvInvalidReplaces");
}
