// Transfers (blind, attended, asked for by the far end) and the take-over of a dialog by an
// INVITE with Replaces.
#include <cstring>
#include <new>

#include "Framework/Basic/QvAssert.h"
#include "Framework/Basic/QvTrace.h"
#include "Framework/ECom/EComFactory.h"
#include "Framework/ECom/EComShared.h"
#include "Framework/Network/CSocketAddr.h"
#include "Sce/SceCoreComponents/ISceBasicExtensionControl.h"
#include "Sce/SceUaSsp/IUaSspCall.h"
#include "SipStack/SipParser/CHeaderList.h"
#include "SipStack/SipParser/CNameAddr.h"
#include "SipStack/SipParser/CSipHeader.h"
#include "SipStack/SipParser/CSipMessageBody.h"
#include "SipStack/SipParser/CSipPacket.h"
#include "SipStack/SipParser/CSipStatusLine.h"
#include "SipStack/SipParser/CSipUri.h"
#include "SipStack/SipUserAgent/ISipUserAgentSvc.h"
#include "ZevEngine/Config/CZezuzAccountSettings.h"
#include "ZevEngine/Config/CZezuzSettings.h"
#include "ZevEngine/ZevCall/CZezuzSipCall.h"
#include "ZevEngine/ZevCall/ZevCallTrace.h"

#define TRACE_NODE (&g_stZevSipEngineCZezuzSipCall)

namespace
{
// Longest sipfrag read for the transfer's final status.
const unsigned uMAX_SIPFRAG_SIZE = 512;

// Gives a null pointer when the call does not offer the interface, so callers test the result
// before use.
CSharedPtr<ISceBasicExtensionControl> ExtensionControlOf(IUaSspCall* pCall)
{
    return QueryShared<ISceBasicExtensionControl>(pCall, IID_ISceBasicExtensionControl);
}

// The bytes of a packet's body (the first part of a multipart one), or null.
const CBlob* BodyContentOf(const CSipPacket& rPacket)
{
    // Tries the sources in order: the packet's own parsed body, one created on demand, then the
    // raw payload. The result points into data held by the packet, so the packet must stay
    // referenced while it is read.
    const CSipMessageBody* pBody = rPacket.GetSipMessageBody();
    if (pBody == nullptr)
    {
        pBody = rPacket.CreateSipMessageBody();
    }
    if (pBody != nullptr)
    {
        if (pBody->GetContent() != nullptr)
        {
            return pBody->GetContent();
        }
        const CSipMessageBody* pPart = pBody->GetSipMessageBody(0);
        if (pPart != nullptr && pPart->GetContent() != nullptr)
        {
            return pPart->GetContent();
        }
    }
    return rPacket.GetPayload();
}

// The status code of a message/sipfrag status line; 0 when the body is none.
uint16_t SipfragStatusCode(const CBlob* pContent)
{
    if (pContent == nullptr || pContent->GetSize() == 0)
    {
        return 0;
    }
    // The three spare bytes are for CR, LF and the terminating null. A 512-byte fragment without a
    // line end grows to 514 bytes, and the null then takes index 514, the last one.
    char acText[uMAX_SIPFRAG_SIZE + 3];
    unsigned uSize = pContent->GetSize();
    // Longer bodies are cut, not refused, as the status line stands at the beginning.
    if (uSize > uMAX_SIPFRAG_SIZE)
    {
        uSize = uMAX_SIPFRAG_SIZE;
    }
    memcpy(acText, pContent->GetData(), uSize);
    // Only the status line is read: a fragment without its line end gets one.
    if (memchr(acText, '\n', uSize) == nullptr)
    {
        acText[uSize++] = '\r';
        acText[uSize++] = '\n';
    }
    acText[uSize] = '\0';
    // A null byte inside the text would end the string early for the parser, so such a body counts
    // as having no status. The terminator just written lies outside the searched range.
    if (memchr(acText, '\0', uSize) != nullptr)
    {
        return 0;
    }
    CSipStatusLine status;
    const char* pc = acText;
    if (QV_FAILED(status.Parse(pc)))
    {
        return 0;
    }
    return status.GetStatusCode();
}

// Compares whole host names without regard to case, so a subdomain does not match its parent. Two
// empty names do not match either, which keeps an unset server setting from matching an empty
// host.
bool HostIs(const CString& rstrHost, const CString& rstrDomain)
{
    return !rstrHost.IsEmpty() && !rstrDomain.IsEmpty() && rstrHost.CaseInsCmp(rstrDomain.CStr()) == 0;
}

// The same party: sip or sips URIs with equal user and host.
bool SameParty(const CNameAddr& rA, const CNameAddr& rB)
{
    // A URI that is not sip or sips gives null here and matches nobody, not even itself. Port and
    // scheme play no part in the comparison, and the user part is compared apart from the host.
    const CSipUri* pA = rA.InternalGetSipUri();
    const CSipUri* pB = rB.InternalGetSipUri();
    if (pA == nullptr || pB == nullptr)
    {
        return false;
    }
    return pA->GetUser() == pB->GetUser() && HostIs(pA->GetHostPort().GetHost(), pB->GetHostPort().GetHost());
}

// The first address of a name-address header of the request, or null.
const CNameAddr* HeaderAddr(const CSipPacket& rPacket, ESipHeaderType eType)
{
    // The returned address lives inside the packet's header list and must not be used after the
    // packet is released.
    QvResult res = resS_OK;
    const CSipHeader* pHeader = rPacket.GetHeaderList().Get(eType, &res, 1);
    if (pHeader == nullptr || QV_FAILED(res))
    {
        return nullptr;
    }
    return &pHeader->GetInternalNameAddr();
}
}  // namespace

// Refuses when there are no settings, no active account or no SIP URI. Only the host is checked,
// so any user and any port at the account's domain pass.
bool CZezuzSipCall::IsTransferTargetAllowed(const CNameAddr& rTarget, CZezuzSettings* pSettings)
{
    const CSipUri* pUri = rTarget.InternalGetSipUri();
    // Holding the account for the whole method keeps the address strings compared below alive.
    CSharedPtr<CZezuzAccountSettings> spAccount =
        pSettings != nullptr ? pSettings->HoldActiveAccount() : CSharedPtr<CZezuzAccountSettings>();
    CZezuzAccountSettings* pAccount = spAccount.Get();
    if (pUri == nullptr || pAccount == nullptr)
    {
        return false;
    }
    const CString& rstrHost = pUri->GetHostPort().GetHost();
    // The proxy address counts only while the proxy is enabled; a leftover address of a disabled
    // proxy gives no permission.
    return HostIs(rstrHost, pAccount->GetRegistrarAddress()) ||
           (pAccount->IsProxyEnabled() && HostIs(rstrHost, pAccount->GetProxyAddress()));
}

// Tries the three proofs in turn and stops at the first that holds. From and Referred-By are
// enough by themselves, while the asserted identity needs both a matching party and a matching
// sender. A null request leaves From as the only proof.
bool CZezuzSipCall::IsReplacementAllowed(const CSipPacket* pRequest, const CNameAddr& rFrom,
                                         const CNameAddr& rReplacedPeer, CZezuzSettings* pSettings)
{
    if (SameParty(rFrom, rReplacedPeer))
    {
        return true;
    }
    if (pRequest == nullptr)
    {
        return false;
    }
    const CNameAddr* pReferredBy = HeaderAddr(*pRequest, eHDR_REFERRED_BY);
    if (pReferredBy != nullptr && SameParty(*pReferredBy, rReplacedPeer))
    {
        return true;
    }
    // An asserted identity counts only from the account's own servers.
    const CNameAddr* pAsserted = HeaderAddr(*pRequest, eHDR_P_ASSERTED_IDENTITY);
    CSharedPtr<CZezuzAccountSettings> spAccount =
        pSettings != nullptr ? pSettings->HoldActiveAccount() : CSharedPtr<CZezuzAccountSettings>();
    CZezuzAccountSettings* pAccount = spAccount.Get();
    if (pAsserted == nullptr || pAccount == nullptr || !SameParty(*pAsserted, rReplacedPeer))
    {
        return false;
    }
    // The sender is taken from the packet's peer address, not from a header, since headers are
    // written by the sender itself.
    const CString strPeer = pRequest->GetPeerAddr().GetAddress(false);
    return HostIs(strPeer, pAccount->GetRegistrarAddress()) ||
           (pAccount->IsProxyEnabled() && HostIs(strPeer, pAccount->GetProxyAddress()));
}

// Gathers what IsReplacementAllowed needs: the remote address of the dialog to be replaced and the
// packet being handled now. It answers false when the replaced call is null or has no user agent
// service.
bool CZezuzSipCall::IsReplacementOfPeer(IUaSspCall* pReplacedCall, const CNameAddr& rFrom) const
{
    ISipUserAgentSvc* pUa = nullptr;
    if (pReplacedCall == nullptr || QV_FAILED(pReplacedCall->GetUserAgentSvc(pUa)) || pUa == nullptr)
    {
        return false;
    }
    // The address is copied because the service reference adopted here is dropped at the end of
    // this statement.
    const CNameAddr peer = AdoptShared(pUa)->GetRemoteAddr();
    const CSipPacket* pRequest = nullptr;
    GetCurrentEventPacket(pRequest);
    // Takes over the reference that GetCurrentEventPacket added, so the packet is released on
    // return; the pointer may be null, which IsReplacementAllowed accepts.
    const CReleaseRefHold<const CSipPacket> spRequest = AdoptShared<SRefReleasePolicy>(pRequest);
    return IsReplacementAllowed(pRequest, rFrom, peer, m_pSettings);
}

// The stored target address doubles as the mark of a running transfer: while it is set, another
// blind transfer and a far-end transfer request are both turned down. EvTransferorTransferResult
// clears it when the outcome is known.
QvResult CZezuzSipCall::Transfer(CNameAddr& rTarget)
{
    if (!m_spUaSspCall || m_pTransferTargetFromAddr != nullptr)
    {
        return resFE_INVALID_STATE;
    }
    // The mark is set before the REFER is sent, so it is already in place if a report comes during
    // the call below.
    m_pTransferTargetFromAddr = new (std::nothrow) CNameAddr(rTarget);
    if (m_pTransferTargetFromAddr == nullptr)
    {
        return resFE_OUT_OF_MEMORY;
    }
    const QvResult res = m_spUaSspCall->Transfer(rTarget);
    if (QV_FAILED(res))
    {
        // No REFER went out: a later transfer may try again.
        delete m_pTransferTargetFromAddr;
        m_pTransferTargetFromAddr = nullptr;
    }
    return res;
}

// Here the reference to the target's call is the mark of a running transfer. The target must be
// another object that already has a dialog, because the REFER has to name that dialog.
QvResult CZezuzSipCall::Transfer(CZezuzSipCall* pTarget)
{
    if (!m_spUaSspCall || pTarget == nullptr || pTarget == this || pTarget->GetUaSspCall() == nullptr ||
        m_spTransferTargetUasspCall)
    {
        return resFE_INVALID_STATE;
    }
    m_spTransferTargetUasspCall.Reset(pTarget->GetUaSspCall());
    // The target call still belongs to pTarget; this object only borrows a reference to it until
    // the result arrives.
    m_bOwnTransferTarget = false;
    const QvResult res = m_spUaSspCall->Transfer(pTarget->GetUaSspCall());
    if (QV_FAILED(res))
    {
        // Dropping the reference allows a new attempt; the target's own call goes on untouched.
        m_spTransferTargetUasspCall.Reset(nullptr);
    }
    return res;
}

// Moves the transfer target's call, session, media and audio control into the current slots as one
// set, so that signalling and media keep belonging to the same dialog. The old call loses this
// object's reference here, so a caller that still has to end it must hold its own, as
// EvTransfereeTransferResult does.
void CZezuzSipCall::ReplaceInternalCallWithTransferTarget()
{
    m_bOwnTransferTarget = false;
    m_spUaSspCall = m_spTransferTargetUasspCall;
    m_spMspSession = m_spTransferTargetMspSession;
    m_spMspMedia = m_spTransferTargetMspMedia;
    m_spAudioSessionControl = m_spTransferTargetAudioSessionControl;
    // Comes last: the current slots already hold their references when the target slots are let
    // go.
    ReleaseTransferTarget();
}

// Parks the old dialog, adopts the new INVITE as the current call, sets up media for it and then
// brings it to the state the old one had. The manager thus keeps one call object while the dialog
// and the remote party beneath it change.
QvResult CZezuzSipCall::ReplaceCall(IUaSspCall* pNewCall, const CNameAddr& rFrom, const CNameAddr& rTo)
{
    if (pNewCall == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    // The client engine ends the replaced dialog; its end drops these.
    m_spReplacedUaSspCall = m_spUaSspCall;
    m_spReplacedMspSession = m_spMspSession;
    m_spReplacedMspMedia = m_spMspMedia;
    // The current slots are emptied before the new call moves in, so its set-up does not find the
    // old session, media or addresses.
    m_spUaSspCall.Reset(nullptr);
    m_spMspSession.Reset(nullptr);
    m_spMspMedia.Reset(nullptr);
    m_spAudioSessionControl.Reset(nullptr);
    delete m_pFromAddr;
    delete m_pToAddr;
    m_pFromAddr = nullptr;
    m_pToAddr = nullptr;

    m_spUaSspCall.Reset(pNewCall);
    // Both managers are set before the media set-up, so that reports of the new call reach this
    // object from the start.
    pNewCall->SetManager(this);
    CSharedPtr<ISceBasicExtensionControl> spBasicExtensionControl = ExtensionControlOf(pNewCall);
    QvAssert(spBasicExtensionControl != NULL);
    if (spBasicExtensionControl)
    {
        spBasicExtensionControl->SetBasicExtensionManager(this);
    }
    // Without the extension control the set-up is not tried and the INVITE takes the same refusal
    // path as a failed set-up.
    QvResult res = spBasicExtensionControl ? SetupMspOnIncomingCall(rFrom, rTo) : resFE_FAIL;
    if (QV_FAILED(res))
    {
        pNewCall->RejectCall(486, nullptr, 0);
        return res;
    }
    // The answered flag still describes the replaced dialog. If the user was already talking, the
    // new call is accepted at once without asking again; if the old call was still ringing, the
    // new one is only reported as ringing and waits for Answer.
    res = m_bAnswered ? pNewCall->AcceptCall() : pNewCall->CallUserNotified();
    if (m_pMgr != nullptr)
    {
        m_pMgr->EvRemotePartyUpdate(rFrom);
    }
    return res;
}

// Handles the far end's request to call someone else. It checks that the move is permitted, builds
// a second call with its own media session beside the current one, and accepts only when all of
// that stands. The current dialog stays in use until EvTransfereeTransferResult reports success.
void CZezuzSipCall::EvTransfereeTransferRequested(IUaSspCall* pCall, const CNameAddr& rTarget)
{
    QvAssert(pCall == m_spUaSspCall.Get());
    if (pCall == nullptr || pCall != m_spUaSspCall.Get())
    {
        return;
    }
    // Progress reporting starts again from nothing, since the responses that follow belong to the
    // new call.
    m_uProgressLevel = 0;
    // Either mark means that a transfer, ours or the far end's, is still running, and both kinds
    // share the same slots.
    if (m_spTransferTargetUasspCall || m_pTransferTargetFromAddr != nullptr)
    {
        pCall->DeclineTransfer();
        return;
    }
    // Without a consent screen only an answered dialog may move, and only to our own domain.
    if (!m_bAnswered || !IsTransferTargetAllowed(rTarget, m_pSettings))
    {
        QvTrace2(0, TRACE_NODE, "CZezuzSipCall(%p)::EvTransfereeTransferRequested-Declined (answered: %i).",
                 static_cast<void*>(this), static_cast<int>(m_bAnswered));
        pCall->DeclineTransfer();
        return;
    }
    // From here each step runs only if the ones before it succeeded, and the first error code
    // falls through to the single clean-up below.
    QvResult res = resS_OK;
    m_pTransferTargetFromAddr = new (std::nothrow) CNameAddr(rTarget);
    if (m_pTransferTargetFromAddr == nullptr)
    {
        res = resFE_OUT_OF_MEMORY;
    }
    if (QV_SUCCEEDED(res))
    {
        IUaSspCall* pNewCall = nullptr;
        res = CreateEComInstance(&CLSID_CUaSspCall, nullptr, &IID_IUaSspCall, reinterpret_cast<void**>(&pNewCall));
        if (QV_SUCCEEDED(res) && pNewCall != nullptr)
        {
            // The new instance arrives with one reference, which the slot takes over without
            // adding another. The ownership flag is set with it, so a later failure knows that
            // this call was made here.
            m_spTransferTargetUasspCall = AdoptShared(pNewCall);
            m_bOwnTransferTarget = true;
            res = ConfigureNewCall(pNewCall);
        }
        else if (QV_SUCCEEDED(res))
        {
            res = resFE_FAIL;
        }
    }
    if (QV_SUCCEEDED(res))
    {
        res = m_spTransferTargetUasspCall->SetConfiguration(m_spCallConfig.Get());
    }
    if (QV_SUCCEEDED(res))
    {
        // The first flag asks for the session to be attached, the second directs it to the
        // transfer target slots, leaving the current call's media alone.
        res = CreateMspSession(true, true);
    }
    if (QV_SUCCEEDED(res))
    {
        res = CreateMspMediaEngineSession(true);
    }
    if (QV_SUCCEEDED(res))
    {
        // Accepting is the last step because the new call must have its configuration and media
        // before the client engine uses it.
        res = pCall->AcceptTransfer(m_spTransferTargetUasspCall.Get());
    }
    if (QV_FAILED(res))
    {
        QvTrace2(0, TRACE_NODE, "CZezuzSipCall(%p)::EvTransfereeTransferRequested-Set-up failed 0x%08X.",
                 static_cast<void*>(this), static_cast<unsigned>(res));
        if (m_spTransferTargetUasspCall)
        {
            // The call may outlive this clean-up, so its reports are turned away from this object
            // before the reference is dropped.
            DetachCall(m_spTransferTargetUasspCall.Get());
        }
        ReleaseTransferTarget();
        // Clearing the address removes the running mark; otherwise each later transfer request
        // would be declined.
        delete m_pTransferTargetFromAddr;
        m_pTransferTargetFromAddr = nullptr;
        pCall->DeclineTransfer();
        return;
    }
    if (m_pMgr != nullptr)
    {
        // This tells the manager only that the transfer has begun; success or failure follows from
        // EvTransfereeTransferResult.
        m_pMgr->EvTransfereeTransferResult(eTRANSFER_RESULT_ACCEPTED);
    }
}

// Ends a transfer accepted in EvTransfereeTransferRequested. On success the new call becomes the
// current one and the old is hung up; otherwise the new call is hung up and the current dialog
// stays.
void CZezuzSipCall::EvTransfereeTransferResult(IUaSspCall* pCall, IUaSspCallMgr::ETransferReport eReport)
{
    QvAssert(pCall == m_spUaSspCall.Get());
    if (pCall == nullptr || pCall != m_spUaSspCall.Get())
    {
        return;
    }
    // Interim reports leave the transfer running with its slots and mark in place.
    if (eReport != eTRANSFER_SUCCEEDED && eReport != eTRANSFER_FAILED)
    {
        return;
    }
    // The address is taken out of the member first, which ends the running mark, and is freed
    // below after the manager has seen it.
    CNameAddr* pTarget = m_pTransferTargetFromAddr;
    m_pTransferTargetFromAddr = nullptr;
    ETransferResult eResult = eTRANSFER_RESULT_FAILED;
    // A success report alone is not enough: if the new call has already ended, its slot is empty
    // and the result stays failed.
    if (eReport == eTRANSFER_SUCCEEDED && m_spTransferTargetUasspCall && pTarget != nullptr)
    {
        // This reference keeps the old call alive after the swap, so that it can still be hung up.
        CSharedPtr<IUaSspCall> spPrevious(m_spUaSspCall);
        ReplaceInternalCallWithTransferTarget();
        if (m_pMgr != nullptr)
        {
            m_pMgr->EvRemotePartyUpdate(*pTarget);
        }
        // The old call is ended only after the swap, so its end no longer concerns the current
        // call. It is then kept, because it still reports to this object until it is over.
        spPrevious->TerminateCall();
        KeepUntilEnded(spPrevious.Get());
        eResult = eTRANSFER_RESULT_SUCCEEDED;
    }
    else if (m_spTransferTargetUasspCall)
    {
        // The new call failed, or it ended before the report came.
        CSharedPtr<IUaSspCall> spTarget(m_spTransferTargetUasspCall);
        // Read before the release, which may reset the flag.
        const bool bOwn = m_bOwnTransferTarget;
        ReleaseTransferTarget();
        spTarget->TerminateCall();
        // A borrowed call is held by the object it came from; only one made here needs keeping
        // until its end.
        if (bOwn)
        {
            KeepUntilEnded(spTarget.Get());
        }
    }
    delete pTarget;
    if (m_pMgr != nullptr)
    {
        m_pMgr->EvTransfereeTransferResult(eResult);
    }
}

// Ends a transfer that this side asked for, blind or attended. Success hangs up both our dialogs,
// since the two other parties now talk directly. Failure leaves them running and gives the manager
// the status the far end reported.
void CZezuzSipCall::EvTransferorTransferResult(IUaSspCall* pCall, IUaSspCallMgr::ETransferReport eReport)
{
    QvAssert(pCall == m_spUaSspCall.Get());
    if (pCall == nullptr || pCall != m_spUaSspCall.Get())
    {
        return;
    }
    // An outcome never reported (no final report in time, or a final one still provisional) ends
    // the transfer as failed; at the call's own end nothing is reported.
    const bool bUnknownEnd = eReport == eTRANSFER_OUTCOME_UNKNOWN && !pCall->IsTerminating();
    if (eReport != eTRANSFER_SUCCEEDED && eReport != eTRANSFER_FAILED && eReport != eTRANSFER_REFER_FAILED &&
        !bUnknownEnd)
    {
        return;
    }
    // Local references keep both calls usable while the members are cleared and while hanging up
    // may call back into this object.
    CSharedPtr<IUaSspCall> spCall(m_spUaSspCall);
    CSharedPtr<IUaSspCall> spTarget(m_spTransferTargetUasspCall);
    // Both marks are cleared whatever the outcome, so the next transfer can start from inside the
    // manager's callback.
    m_spTransferTargetUasspCall.Reset(nullptr);
    delete m_pTransferTargetFromAddr;
    m_pTransferTargetFromAddr = nullptr;
    if (eReport == eTRANSFER_SUCCEEDED)
    {
        if (spTarget)
        {
            spTarget->TerminateCall();
        }
        spCall->TerminateCall();
        if (m_pMgr != nullptr)
        {
            // The status is a fixed 200 here; the received packet is read only on failure.
            m_pMgr->EvTransferorTransferResult(eTRANSFER_RESULT_SUCCEEDED, 200);
        }
        return;
    }
    QvAssert(m_pMgr != NULL);
    // Zero tells the manager that the transfer failed without a readable status, for instance when
    // the last packet has no status line in its body.
    uint16_t uStatus = 0;
    CSharedPtr<ISceBasicExtensionControl> spControl = ExtensionControlOf(pCall);
    QvAssert(spControl != NULL);
    if (spControl)
    {
        const CSipPacket* pPacket = nullptr;
        spControl->GetLastReceivedPacket(pPacket);
        // Takes over the packet's reference, which must last while its body is read below.
        const CReleaseRefHold<const CSipPacket> spPacket = AdoptShared<SRefReleasePolicy>(pPacket);
        if (spPacket != nullptr)
        {
            uStatus = SipfragStatusCode(BodyContentOf(*spPacket));
        }
    }
    QvTrace4(0, TRACE_NODE, "CZezuzSipCall(%p)::EvTransferorTransferResult-Failed with status %u.",
             static_cast<void*>(this), static_cast<unsigned>(uStatus));
    if (m_pMgr != nullptr)
    {
        m_pMgr->EvTransferorTransferResult(eTRANSFER_RESULT_FAILED, uStatus);
    }
}
