// How a call starts: an outgoing call (MakeCall, then the configured user-agent service asks the
// proxy for an offer), an incoming INVITE or OPTIONS (HandleIncomingCall, EvCalled, the user's
// CallUserNotified and AcceptCall), the peer's capabilities, and the call object made for a 2xx
// from another fork.
#include <memory>
#include <new>

#include "Framework/Basic/CSharedPtr.h"
#include "Framework/Basic/QvAssert.h"
#include "Framework/Cap/CString.h"
#include "Framework/ECom/EComFactory.h"
#include "Framework/ECom/EComUtils.h"
#include "Sce/SceCoreComponents/ISceGenericEventInfo.h"
#include "Sce/SceCoreComponents/ISceUserConfig.h"
#include "Sce/SceSipTypes/CSceCallerPreferences.h"
#include "Sce/SceUaSsp/CUaSspCall.h"
#include "Sce/SceUaSsp/IUaSspCallEventInfo.h"
#include "Sce/SceUaSsp/SceUaSspTrace.h"
#include "SipStack/SipCore/ISipClientTransaction.h"
#include "SipStack/SipCore/ISipContext.h"
#include "SipStack/SipCore/ISipServerEventControl.h"
#include "SipStack/SipParser/CHeaderList.h"
#include "SipStack/SipParser/CNameAddr.h"
#include "SipStack/SipParser/CSipHeader.h"
#include "SipStack/SipParser/CSipPacket.h"
#include "SipStack/SipParser/CSipStatusLine.h"
#include "SipStack/SipParser/CSipUri.h"
#include "SipStack/SipParser/CTelUri.h"
#include "SipStack/SipUserAgent/ISipUserAgentSvc.h"

// Creates a call's SIP context, configures its user-agent service and then goes on according to
// where the call came from. MakeCall and HandleForkedResponse both continue in
// OnUserAgentServiceConfigured, where m_pstSupplementalCallData tells an outgoing call (null) from
// a forked one; HandleIncomingCall moves straight on to the initial request. These paths share
// m_uFlags, the offer-answer states and m_spMspSession. A non-null m_spContext marks the call as
// taken, and each of the three entries refuses to run then. The user configuration must be set
// first, and so must the manager, except for an OPTIONS answered from the capabilities.
#define CALL_TRACE (&g_stSceUaSspCall)

namespace
{
// The warning severity: the result is a success that completes later.
bool IsWarning(QvResult res)
{
    // The two top bits hold the severity, and only the pattern 01 matches: 0x40000005 masks to
    // 0x40000000 and gives true, while 0x80000005 masks to 0x80000000 and gives false.
    return (res & 0xC0000000u) == 0x40000000u;
}

// Folds a chain of option-tag headers into one bit mask. A null chain gives 0, so a header that is
// absent from the packet needs no special handling by the caller.
uint32_t OptionTagsOf(const CSipHeader* pChain)
{
    uint32_t uTags = 0;
    for (const CSipHeader* p = pChain; p != nullptr; p = p->InternalGetNextHeader(0))
    {
        // Each header in the chain contributes one token. The bits are ORed, so a tag that the
        // peer repeats changes nothing.
        uTags |= static_cast<uint32_t>(GetOptionTag(p->GetTokenForm().m_tok1.CStr()));
    }
    return uTags;
}

// Returns null both when the header is absent and when getting it fails. Code that must tell these
// two apart has to call Get itself, as ReportEvCalledHelper does for Alert-Info.
const CSipHeader* HeaderOf(const CSipPacket& rPacket, ESipHeaderType eType)
{
    QvResult res = resS_OK;
    const CSipHeader* pHeader = rPacket.GetHeaderList().Get(eType, &res, 0);
    return QV_SUCCEEDED(res) ? pHeader : nullptr;
}
}  // namespace

// ---- Outgoing call ----

QvResult CUaSspCall::MakeCall(const CNameAddr& rTarget, CSceCallerPreferences* pPrefs)
{
    // Checks everything before it creates anything, so the early returns have nothing to undo and
    // leave pPrefs with the caller. Once CreateContext has succeeded, this call owns pPrefs. Of
    // the results returned here, only resFE_FAIL means that pPrefs has been taken and already
    // deleted.
    QvTrace4(0, CALL_TRACE, "CUaSspCall(%p)::MakeCall(%p, %p)", static_cast<void*>(this),
             static_cast<const void*>(&rTarget), static_cast<void*>(pPrefs));
    if (rTarget.GetUri() == nullptr)
    {
        QvTrace2(0, CALL_TRACE, "CUaSspCall(%p)::MakeCall-target address (%p) does not contain URI.",
                 static_cast<void*>(this), static_cast<const void*>(&rTarget));
        return resFE_INVALID_ARGUMENT;
    }
    if (m_spContext != nullptr)
    {
        QvTrace2(0, CALL_TRACE, "CUaSspCall(%p)::MakeCall-Already handling a context.", static_cast<void*>(this));
        return resFE_INVALID_STATE;
    }
    if (m_pMgr == nullptr)
    {
        QvTrace2(0, CALL_TRACE, "CUaSspCall(%p)::MakeCall-no manager set.", static_cast<void*>(this));
        return resFE_INVALID_STATE;
    }
    // PrepareInviteOffer later uses m_spMspSession without a check of its own, so an outgoing call
    // must not get past this point without a session.
    if (m_spMspSession == nullptr)
    {
        QvTrace2(0, CALL_TRACE, "CUaSspCall(%p)::MakeCall-no MSP session set.", static_cast<void*>(this));
        return resFE_INVALID_STATE;
    }
    if (m_spUserConfig == nullptr)
    {
        QvTrace2(0, CALL_TRACE, "CUaSspCall(%p)::MakeCall-Cannot get ISceUserConfig to create context.",
                 static_cast<void*>(this));
        return resFE_INVALID_STATE;
    }
    if (IsTerminating())
    {
        return resFE_INVALID_STATE;
    }
    // The last check and the first step with a lasting effect: any new precondition belongs above
    // it, or its failure path must release the context too.
    if (QV_FAILED(CreateContext(m_spUserConfig.Get())))
    {
        QvTrace2(0, CALL_TRACE, "CUaSspCall(%p)::MakeCall-Failed to create or configure a context.",
                 static_cast<void*>(this));
        return resFE_INVALID_STATE;
    }
    // Preferences left from an earlier attempt are freed before the pointer is overwritten;
    // deleting null is harmless when there were none.
    delete m_pCallerPreferences;
    m_pCallerPreferences = pPrefs;

    // The To address never carries the target's embedded headers; the request target keeps them.
    CNameAddr toAddr(rTarget);
    IUri* pToUri = toAddr.GetUri();
    // The cast to CSipUri below holds only for sip and sips URIs, so a tel URI skips the block and
    // goes on unchanged.
    if (pToUri != nullptr && (pToUri->GetUriType() == IUri::eSIP || pToUri->GetUriType() == IUri::eSIPS))
    {
        CHeaderList* pUriHeaders = static_cast<CSipUri*>(pToUri)->GetHeaderList();
        if (pUriHeaders != nullptr)
        {
            // Works on toAddr, while rTarget's own URI is passed on separately as the request
            // target. Only Replaces headers are taken out. The loop stops at the first failing
            // removal, so it depends on RemoveHeaderType failing once none is left.
            while (QV_SUCCEEDED(pUriHeaders->RemoveHeaderType(eHDR_REPLACES, nullptr)))
            {
            }
            pUriHeaders->RemoveHeaderType(CString("Replaces"));
        }
    }
    const QvResult res = ConfigureUserAgentSvc(toAddr, rTarget.GetUri());
    if (QV_FAILED(res))
    {
        QvTrace2(0, CALL_TRACE, "CUaSspCall(%p)::MakeCall-Failed to set the target.", static_cast<void*>(this));
        // Undoes both steps taken so far. A call that still held a context would be refused by the
        // check at the top of the next MakeCall.
        ReleaseInternalSipContext();
        delete m_pCallerPreferences;
        // Cleared so that the delete in a later MakeCall does not free the same object twice.
        m_pCallerPreferences = nullptr;
        return resFE_FAIL;
    }
    // A warning is not a failure, so it passes the test above and MakeCall returns resS_OK with
    // the work still pending. An error found after that reaches the manager through
    // OnUserAgentServiceConfigured, not through this return value.
    if (IsWarning(res))
    {
        QvTrace4(0, CALL_TRACE,
                 "CUaSspCall(%p)::MakeCall-Resolving TEL-URI or Persistent connections not yet ready; waiting result "
                 "before completing call.",
                 static_cast<void*>(this));
    }
    return resS_OK;
}

// Continues a call once its service is configured, in one of four ways. On success, an outgoing
// call asks its MSP for an offer and a forked call adopts the stored response. On failure, a
// forked call just shuts down, whereas an outgoing one first reports the failure to the manager.
void CUaSspCall::OnUserAgentServiceConfigured(int nResult, CTelUri* pTelUri, CList<CSipUri>* pUris)
{
    // Given to this call whatever happens.
    std::unique_ptr<CTelUri> pOwnedTelUri(pTelUri);
    // Both objects are freed on each way out, including the early return below, so nothing called
    // from here may keep the raw pointers.
    std::unique_ptr<CList<CSipUri>> pOwnedUris(pUris);
    if (IsTerminating())
    {
        QvTrace4(0, CALL_TRACE,
                 "CUaSspCall(%p)::OnUserAgentServiceConfigured-Already terminating while in %i shutdown step; "
                 "ignoring.",
                 static_cast<void*>(this), static_cast<int>(m_eShutdownStep));
        return;
    }
    // The shutdown below may drop the last outside reference.
    const CSharedPtr<IUaSspCall> spKeepAlive(this);
    bool bShutdown = false;
    IUaSspCallMgr::ETerminationReason eShutdown = IUaSspCallMgr::eREASON_INTERNAL_ERROR;
    if (QV_SUCCEEDED(static_cast<QvResult>(nResult)))
    {
        // Set for outgoing and forked calls alike, before the two part ways.
        m_uFlags |= eFLAG_CALL_ID_OWNER;
        if (m_pstSupplementalCallData == nullptr)
        {
            PrepareInviteOffer();
        }
        else if (AdoptSupplementalResponse(*m_pstSupplementalCallData))
        {
            // AdoptSupplementalResponse returns true for "end the call", not for success. When
            // forking the MSP fails it has already started the shutdown itself, and false then
            // only means that no second one is needed from here.
            bShutdown = true;
            eShutdown = IUaSspCallMgr::eREASON_FORKED_RESPONSE_FAILURE;
        }
    }
    else if (m_pstSupplementalCallData != nullptr)
    {
        QvTrace2(0, CALL_TRACE,
                 "CUaSspCall(%p)::OnUserAgentServiceConfigured-Error while configuring ISipUserAgentSvc for "
                 "supplemental response.",
                 static_cast<void*>(this));
        bShutdown = true;
    }
    else
    {
        ReportEnumResolutionFailure(nResult, pTelUri);
        bShutdown = true;
    }
    // Freed before the shutdown starts, which drops the references to the response, the
    // originator's session and the original MSP. rData in the adopting methods refers to this
    // object, so nothing may use it after this point. For an outgoing call the pointer is null and
    // the delete does nothing.
    delete m_pstSupplementalCallData;
    m_pstSupplementalCallData = nullptr;
    if (bShutdown)
    {
        StartShutdownOrTrace(eShutdown, "OnUserAgentServiceConfigured");
    }
}

// Asks the MSP session for the offer that the INVITE will carry. It relies on MakeCall having
// refused a call without a session.
void CUaSspCall::PrepareInviteOffer()
{
    QvTrace4(0, CALL_TRACE,
             "CUaSspCall(%p)::OnUserAgentServiceConfigured-reporting IMspOfferAnswerSession::SetUserAgentMode(0)",
             static_cast<void*>(this));
    m_spMspSession->SetUserAgentMode(IMspOfferAnswerSession::eMODE_DEFAULT);
    // Both states are written before PrepareOffer is called, so an offer delivered from within
    // that call would already find them as requested. An early session that is eOA_DISABLED stays
    // so.
    m_eSessionOfferAnswerState = eOA_OFFER_REQUESTED_FOR_INVITE;
    if (m_eEarlySessionOfferAnswerState != eOA_DISABLED)
    {
        m_eEarlySessionOfferAnswerState = eOA_OFFER_REQUESTED_FOR_INVITE;
    }
    QvTrace4(0, CALL_TRACE,
             "CUaSspCall(%p)::OnUserAgentServiceConfigured-reporting IMspOfferAnswerSession::PrepareOffer()",
             static_cast<void*>(this));
    m_spMspSession->PrepareOffer();
}

// Tells the manager with a fixed 503 that the target could not be resolved; nResult itself goes
// only to the trace. A null pTelUri skips the trace but not the report.
void CUaSspCall::ReportEnumResolutionFailure(int nResult, const CTelUri* pTelUri)
{
    if (pTelUri != nullptr)
    {
        CBlob blob;
        pTelUri->Serialize(blob);
        CString strUri;
        // The length is passed explicitly because the blob is a run of bytes with a size, and no
        // terminating zero may be assumed.
        strUri.Assign(reinterpret_cast<const char*>(blob.GetData()), blob.GetSize());
        QvTrace2(0, CALL_TRACE,
                 "CUaSspCall(%p)::OnUserAgentServiceConfigured-Error performing ENUM resolution for %s. [%x \"%s\"]",
                 static_cast<void*>(this), strUri.CStr(), static_cast<unsigned>(nResult),
                 QvResultGetMsgStr(static_cast<QvResult>(nResult)));
    }
    if (m_pMgr != nullptr)
    {
        m_pMgr->EvFailed(this, 503, CString("ENUM resolution for TEL-URI failed or not performed."), 0);
    }
}

// A call made for a forked response: it takes the original call's offer-answer states and a fork
// of its MSP, then the originator's session hands the response over. True when the call must end
// once the supplemental data is gone.
bool CUaSspCall::AdoptSupplementalResponse(SSupplementalCallData& rData)
{
    // This call sent no INVITE of its own, so its flags and states are made to match the one the
    // original call sent. If that INVITE carried a session offer but no early one, the session
    // state becomes eOA_REQUESTED_OFFER_SENT_IN_INVITE and the early state eOA_IDLE.
    if (rData.m_bSessionOfferSent)
    {
        m_uFlags |= eFLAG_CALL_ID_OWNER | eFLAG_INVITE_SESSION_OFFER;
        m_eSessionOfferAnswerState = eOA_REQUESTED_OFFER_SENT_IN_INVITE;
    }
    else
    {
        m_eSessionOfferAnswerState = eOA_EMPTY_INVITE_SENT;
    }
    if (rData.m_bEarlySessionOfferSent)
    {
        m_uFlags |= eFLAG_INVITE_EARLY_SESSION_OFFER;
        m_eEarlySessionOfferAnswerState = eOA_REQUESTED_OFFER_SENT_IN_INVITE;
    }
    else
    {
        m_eEarlySessionOfferAnswerState = eOA_IDLE;
    }
    // The fork comes before the hand-over so that, when it works, the response reaches a call that
    // already has its MSP session.
    const bool bForked = ForkOriginalMsp(rData);
    CSharedPtr<ISipSessionSvc> spOwnSession;
    if (m_spContext != nullptr)
    {
        m_spContext->QueryIf(&IID_ISipSessionSvc, spOwnSession.Receive());
    }
    QvAssert(spOwnSession.Get() != nullptr);
    // A failed fork starts the shutdown here and still goes on to the hand-over below. The method
    // returns true only when this call has a session service and the hand-over fails; a failed
    // fork followed by a good hand-over returns false, as the shutdown is already under way.
    if (!bForked)
    {
        StartShutdownOrTrace(IUaSspCallMgr::eREASON_FORKED_RESPONSE_FAILURE, "OnUserAgentServiceConfigured");
    }
    // Whatever became of this call, the originator's session hands the response over, so that
    // this call's context answers it (ACK, then BYE when terminating).
    return spOwnSession && !HandOverSupplementalResponse(rData, *spOwnSession.Get());
}

// Gives this call its own MSP session, forked from the original call's. It must start without a
// session and without a pending INVITE; false tells AdoptSupplementalResponse to end the call.
bool CUaSspCall::ForkOriginalMsp(SSupplementalCallData& rData)
{
    if (m_spMspSession != nullptr || (m_uFlags & eFLAG_CLIENT_INVITE_PENDING) != 0)
    {
        QvTrace2(0, CALL_TRACE,
                 "CUaSspCall(%p)::OnUserAgentServiceConfigured-invalid state (%p, %i) to handle a forked "
                 "response; terminating call.",
                 static_cast<void*>(this), static_cast<void*>(m_spMspSession.Get()),
                 static_cast<int>((m_uFlags & eFLAG_CLIENT_INVITE_PENDING) != 0));
        return false;
    }
    // Stays set even if the fork fails below, since the response is still handed over afterwards.
    // HandOverSupplementalResponse clears it when that hand-over fails.
    m_uFlags |= eFLAG_CLIENT_INVITE_PENDING;
    NotePhase();
    QvTrace4(0, CALL_TRACE,
             "CUaSspCall(%p)::OnUserAgentServiceConfigured-reporting IMspOfferAnswerSession::Fork() on %p.",
             static_cast<void*>(this), static_cast<void*>(rData.m_spOriginalMsp.Get()));
    // The result of Fork is not examined: a pointer that is still null is the sign of failure, and
    // it also covers a missing original MSP.
    IMspOfferAnswerSession* pFork = nullptr;
    if (rData.m_spOriginalMsp)
    {
        rData.m_spOriginalMsp->Fork(&pFork);
    }
    CSharedPtr<IMspOfferAnswerSession> spFork;
    spFork = AdoptShared(pFork);
    if (!spFork)
    {
        QvTrace2(0, CALL_TRACE,
                 "CUaSspCall(%p)::OnUserAgentServiceConfigured-failed to get a forked MSP of %p; "
                 "terminating call.",
                 static_cast<void*>(this), static_cast<void*>(rData.m_spOriginalMsp.Get()));
        return false;
    }
    if (QV_FAILED(SetMspSession(spFork.Get())))
    {
        QvTrace2(0, CALL_TRACE,
                 "CUaSspCall(%p)::OnUserAgentServiceConfigured-failed to set the new MSP (%p); "
                 "terminating call.",
                 static_cast<void*>(this), static_cast<void*>(spFork.Get()));
        // The new session did not become this call's own, so the call's later shutdown would not
        // reach it and it has to be ended here.
        spFork->TerminateSession();
        return false;
    }
    m_spMspSession->SetUserAgentMode(IMspOfferAnswerSession::eMODE_DEFAULT);
    return true;
}

// False when the originator's session could not hand the response over.
bool CUaSspCall::HandOverSupplementalResponse(SSupplementalCallData& rData, ISipSessionSvc& rOwnSession)
{
    // With no originator session or no response there is nothing to hand over. That counts as
    // success, so the caller does not ask for a shutdown on this account.
    if (!rData.m_spOriginatorSessionSvc || !rData.m_spSupplementalResponse)
    {
        return true;
    }
    const CSipPacket& rResponse = *rData.m_spSupplementalResponse;
    if (QV_SUCCEEDED(
            rData.m_spOriginatorSessionSvc->HandleOriginalInviteResponseNewSession(nullptr, &rOwnSession, rResponse)))
    {
        return true;
    }
    QvTrace2(0, CALL_TRACE,
             "CUaSspCall(%p)::OnUserAgentServiceConfigured-failed to handle the response (%p); "
             "terminating call.",
             static_cast<void*>(this), static_cast<const void*>(&rResponse));
    // A final response marks the call established even though handling it failed: a 200 sets the
    // flag, a 180 does not. The difference matters for the shutdown that follows, because in SIP a
    // dialog confirmed by a 2xx is ended with BYE.
    const CSipStatusLine* pStatus = rResponse.GetStatusLine();
    if (pStatus != nullptr && pStatus->GetStatusCode() >= 200)
    {
        QvAssert(pStatus->GetStatusCode() < 300);
        m_uFlags |= eFLAG_ESTABLISHED;
    }
    // Cleared for provisional and final responses alike. NotePhase comes after both flag changes,
    // so it sees the final combination.
    m_uFlags &= ~static_cast<uint32_t>(eFLAG_CLIENT_INVITE_PENDING);
    NotePhase();
    return false;
}

// ---- Forked 2xx ----

void CUaSspCall::EvNewSessionNeededForOriginalInviteResponse(ISipSessionSvc*, ISipClientEventControl* pCtrl,
                                                             const CSipPacket& rResponse)
{
    QvAssert(pCtrl == nullptr);
    // Only eFLAG_TERMINATED stops the work here. IsTerminating() is tested further down, where it
    // merely decides whether the INVITE transaction is let go.
    if ((m_uFlags & eFLAG_TERMINATED) != 0)
    {
        QvTrace2(0, CALL_TRACE,
                 "CUaSspCall(%p)::EvNewSessionNeededForOriginalInviteResponse-already terminated; ignoring response.",
                 static_cast<void*>(this));
        return;
    }
    CSharedPtr<IUaSspCall> spNewCall;
    if (QV_FAILED(CreateEComInstance(&CLSID_CUaSspCall, nullptr, &IID_IUaSspCall, spNewCall.Receive())))
    {
        QvTrace2(0, CALL_TRACE,
                 "CUaSspCall(%p)::EvNewSessionNeededForOriginalInviteResponse-failed to create CUaSspCall instance.",
                 static_cast<void*>(this));
        return;
    }
    // Has to precede HandleForkedResponse, which refuses a call without a user configuration.
    if (QV_FAILED(spNewCall->SetConfiguration(m_spUserConfig.Get())))
    {
        QvTrace2(0, CALL_TRACE,
                 "CUaSspCall(%p)::EvNewSessionNeededForOriginalInviteResponse-failed to set configuration on new "
                 "IUaSspCall; terminating new IUaSspCall.",
                 static_cast<void*>(this));
        spNewCall->InternalTerminateCall(IUaSspCallMgr::eREASON_FORKED_RESPONSE_FAILURE);
        return;
    }
    if (m_pMgr != nullptr)
    {
        QvTrace4(
            0, CALL_TRACE,
            "CUaSspCall(%p)::EvNewSessionNeededForOriginalInviteResponse-reporting IUaSspCallMgr::EvForkedCall(%p, "
            "%p)",
            static_cast<void*>(this), static_cast<void*>(static_cast<IUaSspCall*>(this)),
            static_cast<void*>(spNewCall.Get()));
        // Must come before HandleForkedResponse, which refuses a call whose manager is null.
        // Nothing here sets a manager on the new call, so the receiver of EvForkedCall has to do
        // it during this call; otherwise the new call is terminated below.
        m_pMgr->EvForkedCall(this, spNewCall.Get());
    }
    const CSharedPtr<ISipUserAgentSvc> spUa = GetUaSvc();
    QvAssert(spUa.Get() != nullptr);
    // The flags tell the new call which offers went out in the INVITE that both calls share.
    // Without a user-agent service the result is resFE_FAIL, which takes the same clean-up path as
    // a refusal by the new call.
    const QvResult res = spUa ? spNewCall->HandleForkedResponse(rResponse, spUa.Get(), m_spMspSession.Get(),
                                                                (m_uFlags & eFLAG_INVITE_SESSION_OFFER) != 0,
                                                                (m_uFlags & eFLAG_INVITE_EARLY_SESSION_OFFER) != 0)
                              : resFE_FAIL;
    // On failure the new call is terminated rather than just released, since the manager may
    // already know of it. On success the INVITE transaction is dropped only if this call is
    // neither established nor terminating and the bits kept in the transaction's opaque value mark
    // it as the initial INVITE.
    if (QV_FAILED(res))
    {
        QvTrace2(0, CALL_TRACE,
                 "CUaSspCall(%p)::EvNewSessionNeededForOriginalInviteResponse-failed to set configuration or to handle "
                 "forked response; terminating new IUaSspCall.",
                 static_cast<void*>(this));
        spNewCall->InternalTerminateCall(IUaSspCallMgr::eREASON_FORKED_RESPONSE_FAILURE);
    }
    else if ((m_uFlags & eFLAG_ESTABLISHED) == 0 && !IsTerminating() && m_spInviteClientTransaction != nullptr &&
             (reinterpret_cast<uintptr_t>(m_spInviteClientTransaction->GetOpaque()) & eCLIENT_INFO_INITIAL_INVITE) != 0)
    {
        // The INVITE is answered: it must not be cancelled any more.
        m_spInviteClientTransaction.Reset(nullptr);
    }
}

// Runs on the newly made call. It stores what the originator passes in and configures the service;
// the response itself is handled later, in OnUserAgentServiceConfigured. No MSP session is needed
// yet, because one is forked from pOriginalMsp at that point.
QvResult CUaSspCall::HandleForkedResponse(const CSipPacket& rResponse, ISipUserAgentSvc* pOriginatorUa,
                                          IMspOfferAnswerSession* pOriginalMsp, bool bSessionOfferSent,
                                          bool bEarlySessionOfferSent)
{
    if (!rResponse.IsResponse() || pOriginatorUa == nullptr || pOriginalMsp == nullptr)
    {
        QvTrace2(0, CALL_TRACE, "CUaSspCall(%p)::HandleForkedResponse-invalid parameter (%i, %p, %p).",
                 static_cast<void*>(this), static_cast<int>(rResponse.IsResponse()), static_cast<void*>(pOriginatorUa),
                 static_cast<void*>(pOriginalMsp));
        return resFE_INVALID_ARGUMENT;
    }
    if (m_spContext != nullptr || m_pMgr == nullptr || m_pstSupplementalCallData != nullptr || IsTerminating())
    {
        QvTrace2(0, CALL_TRACE,
                 "CUaSspCall(%p)::HandleForkedResponse-cannot handle response in this state (%p, %i, %p).",
                 static_cast<void*>(this), static_cast<void*>(m_spContext.Get()), static_cast<int>(m_pMgr != nullptr),
                 static_cast<void*>(m_pstSupplementalCallData));
        return resFE_INVALID_STATE;
    }
    if (m_spUserConfig == nullptr)
    {
        QvTrace2(0, CALL_TRACE, "CUaSspCall(%p)::HandleForkedResponse-Cannot get ISceUserConfig to create context.",
                 static_cast<void*>(this));
        return resFE_INVALID_STATE;
    }
    if (QV_FAILED(CreateContext(m_spUserConfig.Get())))
    {
        QvTrace2(0, CALL_TRACE, "CUaSspCall(%p)::HandleForkedResponse-failed to create context.",
                 static_cast<void*>(this));
        return resFE_INVALID_STATE;
    }
    // Must be in place before ConfigureUserAgentSvc is called: with a null pointer
    // OnUserAgentServiceConfigured would take this for an outgoing call and ask for an INVITE
    // offer.
    m_pstSupplementalCallData = new (std::nothrow) SSupplementalCallData();
    if (m_pstSupplementalCallData == nullptr)
    {
        ReleaseInternalSipContext();
        return resFE_OUT_OF_MEMORY;
    }
    m_pstSupplementalCallData->m_spSupplementalResponse.Reset(&rResponse);
    pOriginatorUa->QueryIf(&IID_ISipSessionSvc, m_pstSupplementalCallData->m_spOriginatorSessionSvc.Receive());
    m_pstSupplementalCallData->m_spOriginalMsp.Reset(pOriginalMsp);
    m_pstSupplementalCallData->m_bSessionOfferSent = bSessionOfferSent;
    m_pstSupplementalCallData->m_bEarlySessionOfferSent = bEarlySessionOfferSent;

    // The remote address and target come from the originator, so the new call is configured
    // towards the same peer. A warning passes as success here too, and the stored data then waits
    // for the later result.
    if (QV_FAILED(ConfigureUserAgentSvc(pOriginatorUa->GetRemoteAddr(), pOriginatorUa->GetCurrentTarget())))
    {
        QvTrace2(0, CALL_TRACE, "CUaSspCall(%p)::HandleForkedResponse-failed to configure the ISipUserAgentSvc.",
                 static_cast<void*>(this));
        // Deleted and cleared along with the context, since a leftover of either would make this
        // method refuse the next attempt.
        delete m_pstSupplementalCallData;
        m_pstSupplementalCallData = nullptr;
        ReleaseInternalSipContext();
        return resFE_INVALID_STATE;
    }
    return resS_OK;
}

// ---- Incoming call ----

QvResult CUaSspCall::HandleIncomingCall(const CSipPacket& rRequest)
{
    QvAssert(rRequest.IsRequest());
    // Returns at once instead of using the shared error path below, which would release the
    // context that is already in use.
    if (m_spContext != nullptr)
    {
        QvTrace2(0, CALL_TRACE, "CUaSspCall(%p)::HandleIncomingCall-Already managing an ISipContext.",
                 static_cast<void*>(this));
        return resFE_FAIL;
    }
    // Holds the text of the first step that failed. The steps form one else-if chain, so each runs
    // only if those before it passed, and null at the end means that the service is configured.
    const char* pszError = nullptr;
    // An OPTIONS answered from the capabilities reports to no one.
    if (m_pMgr == nullptr && (m_uFlags & eFLAG_OPTIONS_FROM_CAPABILITIES) == 0)
    {
        pszError = "no manager set.";
    }
    else if (m_spUserConfig == nullptr)
    {
        pszError = "Cannot get ISceUserConfig to create context.";
    }
    else if (QV_FAILED(CreateContext(m_spUserConfig.Get())))
    {
        pszError = "Failed to create context - possibly wrong configuration. Let it be rejected.";
    }
    else if (QV_FAILED(ConfigureUserAgentSvc(rRequest)))
    {
        pszError = "Failed to configure UA service.";
    }
    if (pszError != nullptr)
    {
        QvTrace2(0, CALL_TRACE, "CUaSspCall(%p)::HandleIncomingCall-%s", static_cast<void*>(this), pszError);
        // Also reached when no context was created, for instance without a manager, so
        // ReleaseInternalSipContext has to cope with having nothing to release.
        ReleaseInternalSipContext();
        return resFE_FAIL;
    }
    // This result goes back to the caller unchanged, whereas each failure above is reduced to
    // resFE_FAIL.
    const QvResult res = HandleInitialServerRequest(rRequest);
    if (QV_FAILED(res))
    {
        ReleaseInternalSipContext();
    }
    return res;
}

// Reports the incoming call to the manager, with extra event information only where there is some
// to give: a replaced call, an OPTIONS request or a usable Alert-Info header. Otherwise pEventInfo
// is passed on as it came, null included.
void CUaSspCall::ReportEvCalledHelper(const CSipPacket& rRequest, ISceGenericEventInfo* pEventInfo,
                                      IUaSspCall* pReplacedCall, bool bIsOptions)
{
    const CSipHeader* pFrom = HeaderOf(rRequest, eHDR_FROM);
    const CSipHeader* pTo = HeaderOf(rRequest, eHDR_TO);
    CSharedPtr<IEComUnknown> spInfo(pEventInfo);
    // Calls Get directly because the two failures differ here: a header returned with a failing
    // result could not be parsed and is traced, while a null one is skipped silently. Both end as
    // null, so a bad Alert-Info never holds back the call.
    QvResult resAlert = resS_OK;
    const CSipHeader* pAlertInfo = rRequest.GetHeaderList().Get(eHDR_ALERT_INFO, &resAlert, 1);
    if (pAlertInfo != nullptr && QV_FAILED(resAlert))
    {
        QvTrace2(0, CALL_TRACE, "CUaSspCall(%p)::ReportEvCalledHelper-Could not parse Alert-Info header(%x).",
                 static_cast<void*>(this), static_cast<unsigned>(resAlert));
        pAlertInfo = nullptr;
    }
    else if (QV_FAILED(resAlert))
    {
        pAlertInfo = nullptr;
    }

    if (pReplacedCall != nullptr || bIsOptions || pAlertInfo != nullptr)
    {
        CSharedPtr<IUaSspCallEventInfo> spCallInfo;
        if (pEventInfo != nullptr)
        {
            // The call information becomes a component of the caller's object, so spInfo can stay
            // as it is and still lead to it. Without such an object, the branch below makes a
            // separate one and reports that instead.
            pEventInfo->AddComponent(&CLSID_CUaSspCallEventInfo);
            pEventInfo->QueryIf(&IID_IUaSspCallEventInfo, spCallInfo.Receive());
            QvAssert(spCallInfo.Get() != nullptr);
        }
        else if (QV_SUCCEEDED(CreateEComInstance(&CLSID_CUaSspCallEventInfo, nullptr, &IID_IUaSspCallEventInfo,
                                                 spCallInfo.Receive())))
        {
            spInfo.Reset(spCallInfo.Get());
        }
        // If the information object could not be created, the call is still reported, only without
        // these details.
        if (spCallInfo)
        {
            spCallInfo->SetReplacedCall(pReplacedCall);
            spCallInfo->SetIsOptionsRequest(bIsOptions);
            if (pAlertInfo != nullptr)
            {
                spCallInfo->SetAlertInfo(pAlertInfo->GetInternalNameAddr());
            }
        }
    }

    // EvCalled takes both addresses by reference, so a request lacking a usable From or To is not
    // reported at all. The manager may be null for an OPTIONS answered from the capabilities.
    if (m_pMgr != nullptr && pFrom != nullptr && pTo != nullptr)
    {
        QvTrace4(0, CALL_TRACE, "CUaSspCall(%p)::ReportEvCalledHelper-reporting EvCalled(%p, %p, %p, %p).",
                 static_cast<void*>(this), static_cast<void*>(static_cast<IUaSspCall*>(this)),
                 static_cast<const void*>(&pFrom->GetInternalNameAddr()),
                 static_cast<const void*>(&pTo->GetInternalNameAddr()), static_cast<void*>(spInfo.Get()));
        m_pMgr->EvCalled(this, pFrom->GetInternalNameAddr(), pTo->GetInternalNameAddr(), spInfo.Get());
    }
}

QvResult CUaSspCall::CallUserNotified()
{
    // Sends the 180 at most once, and only while provisional responses are still allowed: a call
    // that is established or past its provisional phase is refused.
    if (m_spInviteServerEventControl == nullptr ||
        (m_uFlags & (eFLAG_USER_NOTIFIED | eFLAG_NO_MORE_PROVISIONAL | eFLAG_ESTABLISHED)) != 0 ||
        m_spMspSession == nullptr || IsTerminating())
    {
        QvTrace2(0, CALL_TRACE, "CUaSspCall(%p)::CallUserNotified-incorrect state (%p, %i, %i, %i, %p).",
                 static_cast<void*>(this), static_cast<void*>(m_spInviteServerEventControl.Get()),
                 static_cast<int>((m_uFlags & eFLAG_USER_NOTIFIED) != 0),
                 static_cast<int>((m_uFlags & eFLAG_NO_MORE_PROVISIONAL) != 0),
                 static_cast<int>((m_uFlags & eFLAG_ESTABLISHED) != 0), static_cast<void*>(m_spMspSession.Get()));
        return resFE_INVALID_STATE;
    }
    // Set before sending, so a second request made during the send is refused. It is taken back on
    // failure so that the user can be notified again.
    m_uFlags |= eFLAG_USER_NOTIFIED;
    const QvResult res = EvNewSdpToSend(nullptr, nullptr, eMSG_180, 0);
    if (QV_FAILED(res))
    {
        QvTrace2(0, CALL_TRACE, "CUaSspCall(%p)::CallUserNotified-failed to send 180 for INVITE.",
                 static_cast<void*>(this));
        m_uFlags &= ~static_cast<uint32_t>(eFLAG_USER_NOTIFIED);
        return res;
    }
    return resS_OK;
}

// Lets the replaced call live on: AcceptCall terminates whatever m_spReplacedCall holds, so this
// has to be called before it to have an effect.
void CUaSspCall::IgnoreReplacedCall()
{
    if (m_spReplacedCall != nullptr)
    {
        QvTrace4(0, CALL_TRACE, "CUaSspCall(%p)::IgnoreReplacedCall-(%p) stays", static_cast<void*>(this),
                 static_cast<void*>(m_spReplacedCall.Get()));
        m_spReplacedCall.Reset(nullptr);
    }
}

QvResult CUaSspCall::AcceptCall()
{
    if (m_spInviteServerEventControl == nullptr || (m_uFlags & eFLAG_ESTABLISHED) != 0 || m_spMspSession == nullptr ||
        IsTerminating())
    {
        QvTrace2(0, CALL_TRACE, "CUaSspCall(%p)::AcceptCall-incorrect state (%p, %i, %p).", static_cast<void*>(this),
                 static_cast<void*>(m_spInviteServerEventControl.Get()),
                 static_cast<int>((m_uFlags & eFLAG_ESTABLISHED) != 0), static_cast<void*>(m_spMspSession.Get()));
        return resFE_INVALID_STATE;
    }
    // Both flags are set before the 200 is sent. If sending fails only eFLAG_ESTABLISHED is taken
    // back; AcceptCall does not test the other flag and can be tried again, while CallUserNotified
    // stays refused.
    m_uFlags |= eFLAG_ESTABLISHED | eFLAG_NO_MORE_PROVISIONAL;
    if (QV_FAILED(EvNewSdpToSend(nullptr, nullptr, eMSG_200, 0)))
    {
        QvTrace2(0, CALL_TRACE, "CUaSspCall(%p)::AcceptCall-failed to send 200 for INVITE.", static_cast<void*>(this));
        m_uFlags &= ~static_cast<uint32_t>(eFLAG_ESTABLISHED);
        return resFE_INVALID_STATE;
    }
    NotePhase();
    // The replaced call is ended only once the 200 has been sent, so a failed accept leaves it
    // running. An error in ending it does not undo the acceptance.
    if (m_spReplacedCall != nullptr)
    {
        if (QV_FAILED(m_spReplacedCall->InternalTerminateCall(IUaSspCallMgr::eREASON_REPLACED)))
        {
            QvTrace2(0, CALL_TRACE,
                     "CUaSspCall(%p)::AcceptCall-failed to terminate replaced call (%p); ignoring error.",
                     static_cast<void*>(this), static_cast<void*>(m_spReplacedCall.Get()));
        }
        m_spReplacedCall.Reset(nullptr);
    }
    // Tested again although the method began with this check, because the calls made since then
    // may have run code that released the session.
    if (m_spMspSession != nullptr)
    {
        QvTrace4(0, CALL_TRACE, "CUaSspCall(%p)::AcceptCall-reporting IMspOfferAnswerSession::LocalUserAccepted()",
                 static_cast<void*>(this));
        m_spMspSession->LocalUserAccepted();
    }
    return resS_OK;
}

// Records what the peer supports and passes it to the MSP session. On failure rpUnsupported gives
// the caller the chain of extensions that the peer requires and this side lacks; the chain is only
// read here, not freed. In that case neither m_bUpdateSupported nor the MSP session is touched.
QvResult CUaSspCall::SetPeerSipCapabilities(const CSipPacket& rPacket, CSipHeader*& rpUnsupported)
{
    rpUnsupported = nullptr;
    if (QV_FAILED(UpdatePeerCapabilities(rPacket, rpUnsupported)))
    {
        QvTrace2(0, CALL_TRACE,
                 "CUaSspCall(%p)::SetPeerSipCapabilities-some remotely required extension is not supported locally.",
                 static_cast<void*>(this));
        for (const CSipHeader* p = rpUnsupported; p != nullptr; p = p->InternalGetNextHeader(0))
        {
            QvTrace2(0, CALL_TRACE, "CUaSspCall(%p)::SetPeerSipCapabilities-unsupported extension: \"%s\".",
                     static_cast<void*>(this), p->GetTokenForm().m_tok1.CStr());
        }
        return resFE_FAIL;
    }
    // UPDATE is usable only when both sides list it. UpdatePeerCapabilities must therefore run
    // first, so that the peer's methods come from this packet.
    m_bUpdateSupported = (m_capabilities.m_uMethods & eSIPMETHODTYPE_UPDATE) != 0 &&
                         (m_capabilities.m_uPeerMethods & eSIPMETHODTYPE_UPDATE) != 0;
    if (m_spMspSession != nullptr)
    {
        // A packet without a Supported or Require header yields 0 for that mask, and the session
        // is still told, so values from an earlier packet do not linger.
        const uint32_t uSupported = OptionTagsOf(HeaderOf(rPacket, eHDR_SUPPORTED));
        const uint32_t uRequired = OptionTagsOf(HeaderOf(rPacket, eHDR_REQUIRE));
        QvTrace4(0, CALL_TRACE,
                 "CUaSspCall(%p)::SetPeerSipCapabilities-reporting IMspOfferAnswerSession::SetPeerSipCapabilities(%u, "
                 "%u)",
                 static_cast<void*>(this), uSupported, uRequired);
        m_spMspSession->SetPeerSipCapabilities(uSupported, uRequired);
    }
    return resS_OK;
}
