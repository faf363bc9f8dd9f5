// The call's offer/answer state machine: attaching the media session proxy (and the initial
// INVITE that waited for it), the transition rules, SDP bodies and negotiation failures.
#include <memory>
#include <new>
#include <utility>

#include "Framework/Basic/QvAssert.h"
#include "Framework/Basic/QvTrace.h"
#include "Sce/SceCoreComponents/ISceUserConfig.h"
#include "Sce/SceCoreComponents/ISceUserSecurityConfig.h"
#include "Sce/SceUaSsp/CUaSspCall.h"
#include "Sce/SceUaSsp/CUaSspOfferAnswer.h"
#include "Sce/SceUaSsp/SceUaSspTrace.h"
#include "Sce/SceUaSsp/UaSspCallHelpers.h"
#include "SipStack/SipCore/ISipServerEventControl.h"
#include "SipStack/SipParser/CSipMessageBody.h"
#include "SipStack/SipParser/CSipPacket.h"
#include "SipStack/SipUserAgent/ISipUserAgentSvc.h"

using namespace UaSspCall;

namespace
{
// The option-tag set's "unknown tag" bit.
constexpr unsigned int uUNKNOWN_OPTION_TAG = 0x40000;

// Converts by numeric value, so both enumerations must number their states alike. Inserting a
// state in one of them alone would silently turn later states into different ones.
CUaSspOfferAnswer::EOfferAnswerState ToRules(CUaSspCall::EOfferAnswerState e)
{
    return static_cast<CUaSspOfferAnswer::EOfferAnswerState>(e);
}

// The reverse of ToRules, under the same condition: a state that goes out and comes back unchanged
// must keep its number.
CUaSspCall::EOfferAnswerState FromRules(CUaSspOfferAnswer::EOfferAnswerState e)
{
    return static_cast<CUaSspCall::EOfferAnswerState>(e);
}

// Also a cast by value; the SDP types of the rules and of the media session interface have to stay
// in step.
IMspOfferAnswerSession::ESdpType ToMsp(CUaSspOfferAnswer::ESdpType e)
{
    return static_cast<IMspOfferAnswerSession::ESdpType>(e);
}

// The code and quoted text of a SIP Warning header; EvNegotiationFailure supplies the host part
// between them.
struct SWarning
{
    unsigned int uCode;
    const char* pszText;
};

// Uses the numeric value of the reason as the table index, so the rows must follow the order of
// the enumeration. For example, reason 7 selects 304, "Media type not available".
SWarning WarningOf(IMspOfferAnswerSessionMgr::ENegotiationFailureReason eReason)
{
    static const SWarning s_astWarnings[] = {{399, "Need long transaction for this payload"},
                                             {399, "Error in session SDP"},
                                             {399, "Error in early-session SDP"},
                                             {300, "Incompatible network protocol"},
                                             {301, "Incompatible network address formats"},
                                             {302, "Incompatible transport protocol"},
                                             {303, "Incompatible bandwidth units"},
                                             {304, "Media type not available"},
                                             {305, "Incompatible media format"},
                                             {370, "Insufficient bandwidth"}};
    // The unsigned conversion makes a negative value huge, so one comparison catches both ends.
    // With ten rows, the value 10 and everything above it get the miscellaneous warning.
    const unsigned int u = static_cast<unsigned int>(eReason);
    if (u < sizeof(s_astWarnings) / sizeof(s_astWarnings[0]))
    {
        return s_astWarnings[u];
    }
    return {399, "Miscellaneous warning"};
}
}  // namespace

// ---- Attaching the media session proxy ----

QvResult CUaSspCall::SetMspSession(IEComUnknown* pMspSession)
{
    // Attaches the session once per call and then resumes the request that was waiting for it. The
    // arguments and the interface are checked before any member changes, so a refused call leaves
    // the object as it was.
    QvTrace6(0, &g_stSceUaSspCall, "CUaSspCall(%p)::SetMspSession(%p)", this, pMspSession);
    if (pMspSession == nullptr)
    {
        QvTrace2(0, &g_stSceUaSspCall, "CUaSspCall(%p)::SetMspSession-MSP session cannot be NULL.", this);
        return resFE_INVALID_ARGUMENT;
    }
    // Replacing a session is refused, since the negotiation states kept here describe the session
    // already attached.
    if (m_spMspSession != nullptr)
    {
        QvTrace2(0, &g_stSceUaSspCall, "CUaSspCall(%p)::SetMspSession-MSP session already set (%p).", this,
                 m_spMspSession.Get());
        return resFE_INVALID_STATE;
    }
    CSharedPtr<IMspOfferAnswerSession> spSession;
    if (QV_FAILED(pMspSession->QueryIf(&IID_IMspOfferAnswerSession, spSession.Receive())) || !spSession)
    {
        QvTrace2(0, &g_stSceUaSspCall,
                 "CUaSspCall(%p)::SetMspSession-Cannot get IMspOfferAnswerSession interface from %p.", this,
                 pMspSession);
        return resFE_INVALID_ARGUMENT;
    }
    m_spMspSession = std::move(spSession);
    // The call registers itself as manager before handing any SDP over, because the session can
    // report back, for instance through EvNegotiationFailure, while HandleSdp is still running.
    m_spMspSession->SetMspOfferAnswerSessionManager(this);
    unsigned int uSupported = 0;
    unsigned int uRequired = 0;
    m_spMspSession->GetSipCapabilities(uSupported, uRequired);
    // Adds the session's option tags to those already set and drops the unknown-tag bit, which
    // names no extension that could be advertised. For example, supported 0x40001 and required 0x2
    // combine to 0x40003 and contribute 0x3. This must come before the OPTIONS answer below, which
    // builds its headers from m_capabilities.
    m_capabilities.m_uExtensions |= (uSupported | uRequired) & ~uUNKNOWN_OPTION_TAG;

    // An out-of-dialog OPTIONS takes precedence over a buffered INVITE. When neither is waiting,
    // the session is just attached.
    if ((m_uFlags & eFLAG_OOD_OPTIONS) != 0)
    {
        AnswerOutOfDialogOptions();
    }
    else if (m_pstBufferedInvitePayload != nullptr)
    {
        ProcessBufferedInvite();
    }
    QvTrace7(0, &g_stSceUaSspCall, "CUaSspCall(%p)::SetMspSessionExit(%x)", this, 0);
    // Success means that the session was attached. The waiting INVITE may still have been
    // rejected, and the call may already be shutting down.
    return resS_OK;
}

void CUaSspCall::AnswerOptionsFromCapabilities()
{
    m_uFlags |= eFLAG_OPTIONS_FROM_CAPABILITIES;
    // The call holds itself, since the handler that uses this path does not announce it to a
    // manager. The reference lasts until this member is reset.
    m_spSelfForOptions.Reset(this);
}

// Sends the 200 with the capabilities and then ends the call, because an OPTIONS outside a dialog
// leaves nothing to keep up.
void CUaSspCall::AnswerOutOfDialogOptions()
{
    QvAssert(m_spInviteServerEventControl != nullptr);
    if (m_spInviteServerEventControl != nullptr)
    {
        // Runs after SetMspSession has merged the session's extensions, so the answer also covers
        // what the media side supports.
        CHeaderList* pHeaders = NewCapabilityHeaders(m_capabilities, uCAPABILITY_HEADERS);
        const CSharedPtr<ISipUserAgentSvc> spUa = GetUaSvc();
        if (spUa)
        {
            // The header is a copy, leaving the user agent's own local contact untouched. Without
            // the service the answer goes out with no Contact from here.
            AddHeader(pHeaders, new (std::nothrow) CSipHeader(spUa->GetLocalContact()));
        }
        // The header list is passed to the event control and not freed here. A failed send is
        // traced and does not stop the shutdown.
        if (QV_FAILED(m_spInviteServerEventControl->SendResponse(200, nullptr, pHeaders, nullptr)))
        {
            QvTrace2(0, &g_stSceUaSspCall,
                     "CUaSspCall(%p)::SetMspSession-While processing OOD OPTIONS request, failed to send 200 OK.",
                     this);
        }
        // Dropping the control marks the request as answered, so later code cannot send a second
        // final response through it.
        m_spInviteServerEventControl.Reset(nullptr);
    }
    // Runs even when the control was missing or the send failed; otherwise the call would linger
    // with nothing left to do.
    if (QV_FAILED(StartShutdown(IUaSspCallMgr::eREASON_OPTIONS_ANSWERED)))
    {
        TraceAlreadyShuttingDown("SetMspSession");
    }
}

void CUaSspCall::ProcessBufferedInvite()
{
    // The local pointer keeps the payload reachable after the member is cleared. The packet
    // reference below points into it and must not be used once pBuffered is deleted.
    SBufferedPayload* pBuffered = m_pstBufferedInvitePayload;
    const CSipPacket& rInvite = *pBuffered->m_spPacket;
    CSipHeader* pUnsupported = nullptr;
    if (QV_FAILED(SetPeerSipCapabilities(rInvite, pUnsupported)))
    {
        QvTrace2(0, &g_stSceUaSspCall, "CUaSspCall(%p)::SetMspSession-extension problem.", this);
        // The member is cleared before the payload is freed and the rejection starts, so code
        // reached from RejectForRequire finds no dangling pointer.
        m_pstBufferedInvitePayload = nullptr;
        delete pBuffered;
        RejectForRequire(pUnsupported, IUaSspCallMgr::eREASON_UNSUPPORTED_EXTENSION, true);
        return;
    }
    // The next states are worked out in local variables and stored after both negotiations have
    // accepted the INVITE. If the early session is refused, the session state is therefore still
    // the old one.
    EOfferAnswerState eSession = m_eSessionOfferAnswerState;
    EOfferAnswerState eEarly = m_eEarlySessionOfferAnswerState;
    bool bSessionGlare = false;
    bool bEarlyGlare = false;
    IMspOfferAnswerSession::ESdpType eSessionType = IMspOfferAnswerSession::ESdpType(0);
    IMspOfferAnswerSession::ESdpType eEarlyType = IMspOfferAnswerSession::ESdpType(0);
    unsigned int uStatus = 0;
    CHeaderList* pFailureExtraHeaders = nullptr;
    QvResult res = GetNextStateForInvite(pBuffered->m_pSessionSdp, m_eSessionOfferAnswerState, eSession, bSessionGlare,
                                         eSessionType, uStatus, pFailureExtraHeaders);
    // The early session is examined only when the session passed, so the status and headers of a
    // first failure are not overwritten.
    if (QV_SUCCEEDED(res))
    {
        res = GetNextStateForInvite(pBuffered->m_pEarlySessionSdp, m_eEarlySessionOfferAnswerState, eEarly, bEarlyGlare,
                                    eEarlyType, uStatus, pFailureExtraHeaders);
    }
    if (QV_FAILED(res))
    {
        QvTrace2(0, &g_stSceUaSspCall,
                 "CUaSspCall(%p)::SetMspSession-INVITE (%p, %p) received in invalid state (%i, %i); terminating call.",
                 this, pBuffered->m_pSessionSdp, pBuffered->m_pEarlySessionSdp, m_eSessionOfferAnswerState,
                 m_eEarlySessionOfferAnswerState);
        m_pstBufferedInvitePayload = nullptr;
        delete pBuffered;
        // The rules may fail without naming a status, in which case 0 becomes 500; a status such
        // as 491 would be sent unchanged. The extra headers are handed on with the rejection.
        RejectInitialInvite(uStatus != 0 ? uStatus : 500, nullptr, pFailureExtraHeaders,
                            IUaSspCallMgr::eREASON_PROTOCOL_ERROR);
        return;
    }
    // Nothing can be pending on a new call: no glare is possible here.
    QvAssert(bSessionGlare == false);
    QvAssert(bEarlyGlare == false);
    QvAssert(pFailureExtraHeaders == nullptr);
    delete pFailureExtraHeaders;
    // Both states are stored before the session is called, because a callback made during
    // HandleSdp or PrepareOffer has to see the new states.
    m_eSessionOfferAnswerState = eSession;
    m_eEarlySessionOfferAnswerState = eEarly;
    QvTrace4(0, &g_stSceUaSspCall,
             "CUaSspCall(%p)::SetMspSession-reporting IMspOfferAnswerSession::SetUserAgentMode(1)", this);
    // The session learns its role, and below the peer's host if that address is valid, before it
    // receives any SDP to work on.
    m_spMspSession->SetUserAgentMode(IMspOfferAnswerSession::eMODE_INCOMING);
    if (m_peerSignallingHost.IsValidAddress())
    {
        m_spMspSession->SetPeerSignallingHost(m_peerSignallingHost);
    }
    // One body is enough to take this branch, and the missing one is passed as null. An INVITE
    // with neither body asks this side for the offer, so the session is told to prepare one.
    if (pBuffered->m_pSessionSdp != nullptr || pBuffered->m_pEarlySessionSdp != nullptr)
    {
        QvTrace4(0, &g_stSceUaSspCall,
                 "CUaSspCall(%p)::SetMspSession-reporting IMspOfferAnswerSession::HandleSdp(%p, %p, %i, %i)", this,
                 pBuffered->m_pSessionSdp, pBuffered->m_pEarlySessionSdp, eSessionType, eEarlyType);
        m_spMspSession->HandleSdp(pBuffered->m_pSessionSdp, pBuffered->m_pEarlySessionSdp, eSessionType, eEarlyType);
    }
    else
    {
        QvTrace4(0, &g_stSceUaSspCall, "CUaSspCall(%p)::SetMspSession-reporting IMspOfferAnswerSession::PrepareOffer()",
                 this);
        m_spMspSession->PrepareOffer();
    }
    // The proxy may have answered (and the call moved on) during HandleSdp.
    if (m_pstBufferedInvitePayload == pBuffered)
    {
        m_pstBufferedInvitePayload = nullptr;
    }
    // The payload is kept until here because the session was given raw pointers to the SDP it
    // carries.
    delete pBuffered;
}

// Chooses the response from pUnsupported. A null pointer means that the Require header could not
// be read and gives 400 with its own reason phrase. Otherwise the answer is 420, carrying the
// header that lists the refused extensions, as SIP prescribes for Require.
void CUaSspCall::RejectForRequire(CSipHeader* pUnsupported, IUaSspCallMgr::ETerminationReason eReason,
                                  bool bInitialInvite)
{
    CHeaderList* pHeaders = nullptr;
    unsigned int uStatus = 400;
    const char* pszReason = "Require Header Not Parsable";
    if (pUnsupported != nullptr)
    {
        pHeaders = new (std::nothrow) CHeaderList();
        AddHeader(pHeaders, pUnsupported);
        uStatus = 420;
        // A null phrase leaves the wording to the code that sends the response.
        pszReason = nullptr;
    }
    if (bInitialInvite)
    {
        RejectInitialInvite(uStatus, pszReason, pHeaders, eReason);
    }
    else
    {
        delete pHeaders;
    }
}

// ---- Negotiation failures ----

void CUaSspCall::EvNegotiationFailure(ENegotiationFailureReason eReason, unsigned short uStatusCode)
{
    // Turns a media failure into a SIP refusal. It builds the Warning and capability headers, lets
    // the helper settle the session and then the early session, ends the media negotiations, and
    // finally rejects the initial INVITE or shuts the call down where needed.
    QvTrace6(0, &g_stSceUaSspCall, "CUaSspCall(%p)::EvNegotiationFailure(%i, %u)", this, eReason, uStatusCode);
    // A call that is already ending has its own way of closing its transactions, so a late failure
    // must not change states or send another response.
    if (IsTerminating())
    {
        QvTrace4(
            0, &g_stSceUaSspCall,
            "CUaSspCall(%p)::EvNegotiationFailure-Negociation failure received while in %i shutdown step; ignoring.",
            this, m_eShutdownStep);
        return;
    }
    unsigned int uStatus = uStatusCode;
    // Keeps the status within the failure classes that the helper asserts. For example, 0, 200 and
    // 700 become 488, while 415 and 606 pass unchanged.
    if (uStatus < 300 || uStatus > 699)
    {
        QvTrace2(0, &g_stSceUaSspCall,
                 "CUaSspCall(%p)::EvNegotiationFailure-Invalid response code given (%u); using 488.", this, uStatus);
        uStatus = 488;
    }
    const SWarning stWarning = WarningOf(eReason);

    // Fallback for the agent part of the Warning header, which needs some name even when no
    // Contact can be built. Port 0 stands for no port.
    CString strHost("ua.ssp");
    unsigned int uPort = 0;
    // The Contact is built just to read this device's host and port from it. It belongs to this
    // method and is deleted once both are taken.
    CSipHeader* pContact = BuildContactHelper(eCONTACT_DEVICE, IUri::eSIP);
    if (pContact == nullptr)
    {
        QvTrace2(0, &g_stSceUaSspCall,
                 "CUaSspCall(%p)::EvNegotiationFailure-could not get device contact; ignoring error.", this);
    }
    else
    {
        const CSipUri* pSipUri = pContact->GetInternalNameAddr().InternalGetSipUri();
        if (pSipUri == nullptr)
        {
            QvTrace2(0, &g_stSceUaSspCall,
                     "CUaSspCall(%p)::EvNegotiationFailure-could the SIP-URI from the Contact; ignoring error.", this);
        }
        else
        {
            strHost = pSipUri->GetHostPort().GetHost();
            uPort = pSipUri->GetHostPort().GetPort();
        }
        delete pContact;
    }
    CString strWarning;
    // Port 0 is left out of the text. Reason 8 with the fallback host gives 305 ua.ssp
    // "Incompatible media format"; with port 5060 the agent part would read ua.ssp:5060.
    if (uPort == 0)
    {
        strWarning.Format(0, "%u %s \"%s\"", stWarning.uCode, strHost.CStr(), stWarning.pszText);
    }
    else
    {
        strWarning.Format(0, "%u %s:%u \"%s\"", stWarning.uCode, strHost.CStr(), uPort, stWarning.pszText);
    }
    CHeaderList* pHeaders = new (std::nothrow) CHeaderList();
    AddHeader(pHeaders, NewTextHeader(eHDR_WARNING, strWarning.CStr()));
    if (pHeaders != nullptr)
    {
        // The refusal also lists this side's capabilities, which lets the peer see what a new
        // attempt could use.
        m_capabilities.GetCapabilitiesHeaders(uCAPABILITY_HEADERS, *pHeaders);
    }

    bool bRejectSession = false;
    bool bRejectEarly = false;
    // An offer in our INVITE's 2xx cannot be refused: the 2xx is acknowledged (below, while the
    // negotiations end) and the call ends.
    const bool bOfferIn2xx = m_eSessionOfferAnswerState == eOA_OFFER_RECEIVED_IN_2XX;
    // The helper gets the current state by value and reports the next one through eNext, so the
    // member is changed here and not inside the helper.
    EOfferAnswerState eNext = m_eSessionOfferAnswerState;
    // The list is passed as const and the helper sends copies, which keeps the original available
    // for rejecting the initial INVITE below.
    EvNegotiationFailureHelper(m_eSessionOfferAnswerState, uStatus, pHeaders, eNext, bRejectSession);
    m_eSessionOfferAnswerState = eNext;
    EvNegotiationFailureHelper(m_eEarlySessionOfferAnswerState, uStatus, pHeaders, eNext, bRejectEarly);
    m_eEarlySessionOfferAnswerState = eNext;
    // Comes after both states are settled and before the rejection and shutdown, so the media side
    // has finished when the call starts to close.
    EndMspNegotiations();

    // The session and early-session offers can arrive in the same INVITE. Joining the two flags
    // sends one final response for it even when both were refused.
    if ((bRejectSession || bRejectEarly) && m_spInviteServerEventControl != nullptr)
    {
        if (QV_FAILED(m_spInviteServerEventControl->SendResponse(uStatus, nullptr, pHeaders, nullptr)))
        {
            QvTrace2(0, &g_stSceUaSspCall,
                     "CUaSspCall(%p)::EvNegotiationFailure-failed to reject original INVITE; ignoring.", this);
        }
        // SendResponse has taken the list over, even when it failed, so the pointer is cleared to
        // make the delete at the end harmless.
        pHeaders = nullptr;
        // Released before the shutdown starts, so that the shutdown does not find an INVITE that
        // still seems to need an answer.
        m_spInviteServerEventControl.Reset(nullptr);
        if (QV_FAILED(StartShutdown(IUaSspCallMgr::eREASON_NEGOTIATION_FAILURE)))
        {
            TraceAlreadyShuttingDown("EvNegotiationFailure");
        }
    }
    else if (bOfferIn2xx)
    {
        // There is no INVITE server transaction to refuse here, since the INVITE was ours; ending
        // the call is the remaining way to decline the offer.
        StartShutdownOrTrace(IUaSspCallMgr::eREASON_NEGOTIATION_FAILURE, "EvNegotiationFailure");
    }
    // Frees the list when no initial INVITE was rejected. After a refused UPDATE or re-INVITE this
    // is the last step, and the call goes on with its earlier media.
    delete pHeaders;
}

// Settles one of the two negotiations. It refuses a re-INVITE or an UPDATE itself, but merely
// reports that an initial INVITE has to be rejected, because that also ends the call and must
// happen once for both negotiations.
void CUaSspCall::EvNegotiationFailureHelper(EOfferAnswerState eState, unsigned int uStatus, const CHeaderList* pHeaders,
                                            EOfferAnswerState& reNext, bool& rbRejectInitialInvite)
{
    QvAssert(uStatus >= 300 && uStatus < 700);
    // By default the state stays and nothing is rejected; the cases below change this where an
    // offer can be refused.
    reNext = eState;
    rbRejectInitialInvite = false;
    switch (eState)
    {
    case eOA_OFFER_RECEIVED_IN_INVITE:
        // The control can also be missing when the session's pass has just refused a re-INVITE and
        // the early session was offered in that same request. The state still returns to idle.
        if (m_spInviteServerEventControl == nullptr)
        {
            QvTrace2(
                0, &g_stSceUaSspCall,
                "CUaSspCall(%p)::EvNegotiationFailureHelper-there should be an ISipServerEventControl for INVITE in "
                "the %i state; going back to idle.",
                this, eState);
        }
        else if ((m_uFlags & eFLAG_ESTABLISHED) != 0)
        {
            // In an established call this is a re-INVITE, so refusing it leaves the call standing.
            // The copy is needed because SendResponse takes over the list it is given, while the
            // caller still owns pHeaders.
            CHeaderList* pCopy = pHeaders != nullptr ? new (std::nothrow) CHeaderList(*pHeaders) : nullptr;
            if (QV_FAILED(m_spInviteServerEventControl->SendResponse(uStatus, nullptr, pCopy, nullptr)))
            {
                QvTrace2(0, &g_stSceUaSspCall,
                         "CUaSspCall(%p)::EvNegotiationFailureHelper-failed to reject INVITE; ignoring error.", this);
            }
            m_spInviteServerEventControl.Reset(nullptr);
        }
        else
        {
            // The control is left in place, since the caller sends the response through it.
            rbRejectInitialInvite = true;
        }
        reNext = eOA_IDLE;
        break;
    case eOA_OFFER_RECEIVED_IN_UPDATE:
        // An UPDATE is refused here whether or not the call is established, as its refusal does
        // not end the call.
        if (m_spUpdateServerEventControl == nullptr)
        {
            QvTrace2(
                0, &g_stSceUaSspCall,
                "CUaSspCall(%p)::EvNegotiationFailureHelper-there should be an ISipServerEventControl for UPDATE in "
                "the %i state; going back to idle.",
                this, eState);
        }
        else
        {
            CHeaderList* pCopy = pHeaders != nullptr ? new (std::nothrow) CHeaderList(*pHeaders) : nullptr;
            if (QV_FAILED(m_spUpdateServerEventControl->SendResponse(uStatus, nullptr, pCopy, nullptr)))
            {
                QvTrace2(0, &g_stSceUaSspCall,
                         "CUaSspCall(%p)::EvNegotiationFailureHelper-failed to reject UPDATE; ignoring error.", this);
            }
            // Lets go of the answered UPDATE, so the early session's pass cannot respond to it
            // again.
            m_spUpdateServerEventControl.Reset(nullptr);
        }
        reNext = eOA_IDLE;
        break;
    // Here the media session was asked for an offer and holds none from the peer, so there is
    // nothing to refuse.
    case eOA_OFFER_REQUESTED_FOR_INVITE:
        QvTrace2(
            0, &g_stSceUaSspCall,
            "CUaSspCall(%p)::EvNegotiationFailureHelper-EvNegotiationFailure should not have been called in this state "
            "(%i); staying in the same state.",
            this, eState);
        break;
    // No response is sent for an offer that arrived in one of these messages. For the 2xx case,
    // the caller ends the call after this returns.
    case eOA_OFFER_RECEIVED_IN_2XX:
    case eOA_OFFER_RECEIVED_IN_RELIABLE_1XX:
    case eOA_OFFER_RECEIVED_IN_PRACK:
        QvTrace2(
            0, &g_stSceUaSspCall,
            "CUaSspCall(%p)::EvNegotiationFailureHelper-EvNegotiationFailure should not have been called in the %i "
            "state; staying in same state.",
            this, eState);
        break;
    // States without an open offer from the peer need no refusal and stay as they are.
    default: break;
    }
}

// ---- Transition rules ----

QvResult CUaSspCall::GetNextStateForInvite(const CBlob* pSdp, EOfferAnswerState eState, EOfferAnswerState& reNext,
                                           bool& rbInternalGlare, IMspOfferAnswerSession::ESdpType& reSdpType,
                                           unsigned int& ruErrorStatus, CHeaderList*& rpErrorHeaders)
{
    // Adapts the shared rules to this class. Only the presence of SDP counts, not its content. The
    // outputs are filled in on failure too, because the caller needs the error status and headers
    // then.
    CUaSspOfferAnswer::STransition t;
    const QvResult res = CUaSspOfferAnswer::ForInvite(pSdp != nullptr, ToRules(eState), t);
    reNext = FromRules(t.eNext);
    rbInternalGlare = t.bInternalGlare;
    reSdpType = ToMsp(t.eSdpType);
    ruErrorStatus = t.uErrorStatus;
    // Ownership of the headers moves from the transition to the caller, who must send or delete
    // them.
    rpErrorHeaders = t.TakeExtraHeaders();
    return res;
}

QvResult CUaSspCall::GetNextStateForUpdate(const CBlob* pSdp, EOfferAnswerState eState, EOfferAnswerState& reNext,
                                           bool& rbInternalGlare, IMspOfferAnswerSession::ESdpType& reSdpType,
                                           unsigned int& ruErrorStatus, CHeaderList*& rpErrorHeaders,
                                           bool& rbAnswerWillFollow)
{
    // Works like the INVITE variant and also reports whether an answer will follow, which tells
    // the caller if the UPDATE has to stay open.
    CUaSspOfferAnswer::STransition t;
    const QvResult res = CUaSspOfferAnswer::ForUpdate(pSdp != nullptr, ToRules(eState), t);
    reNext = FromRules(t.eNext);
    rbInternalGlare = t.bInternalGlare;
    reSdpType = ToMsp(t.eSdpType);
    ruErrorStatus = t.uErrorStatus;
    rpErrorHeaders = t.TakeExtraHeaders();
    rbAnswerWillFollow = t.bAnswerWillFollow;
    return res;
}

QvResult CUaSspCall::GetNextStateForUpdate2xx(const CBlob* pSdp, EOfferAnswerState eState, EOfferAnswerState& reNext,
                                              IMspOfferAnswerSession::ESdpType& reSdpType)
{
    // A response cannot itself be refused, so no error status or headers are passed on; the caller
    // learns of a violation from the result alone.
    CUaSspOfferAnswer::STransition t;
    const QvResult res = CUaSspOfferAnswer::ForUpdate2xx(pSdp != nullptr, ToRules(eState), t);
    reNext = FromRules(t.eNext);
    reSdpType = ToMsp(t.eSdpType);
    return res;
}

QvResult CUaSspCall::GetNextStateForPrack(const CBlob* pSdp, EOfferAnswerState eState, EOfferAnswerState& reNext,
                                          IMspOfferAnswerSession::ESdpType& reSdpType, bool& rbOfferReceived)
{
    // A PRACK can carry an answer or a new offer, and rbOfferReceived tells the caller which of
    // the two it has to deal with.
    CUaSspOfferAnswer::STransition t;
    const QvResult res = CUaSspOfferAnswer::ForPrack(pSdp != nullptr, ToRules(eState), t);
    reNext = FromRules(t.eNext);
    reSdpType = ToMsp(t.eSdpType);
    rbOfferReceived = t.bOfferReceived;
    return res;
}

QvResult CUaSspCall::GetNextStateForInviteReliableResponse(const CBlob* pSdp, EOfferAnswerState eState,
                                                           EOfferAnswerState eOfferState, EOfferAnswerState& reNext,
                                                           IMspOfferAnswerSession::ESdpType& reSdpType,
                                                           bool& rbOfferReceived)
{
    // Besides the current state, the rules need the state belonging to the offer and whether a
    // provisional response already brought a payload, since the same SDP can then mean something
    // different.
    CUaSspOfferAnswer::STransition t;
    const QvResult res = CUaSspOfferAnswer::ForInviteReliableResponse(
        pSdp != nullptr, ToRules(eState), ToRules(eOfferState), m_bProvisionalPayloadReceived, t);
    reNext = FromRules(t.eNext);
    reSdpType = ToMsp(t.eSdpType);
    rbOfferReceived = t.bOfferReceived;
    return res;
}

QvResult CUaSspCall::GetNextStateForSentEmptyInvite(EOfferAnswerState eState, EOfferAnswerState& reNext)
{
    // An INVITE sent without SDP has no body to classify, so the current state alone decides.
    CUaSspOfferAnswer::EOfferAnswerState eNext;
    const QvResult res = CUaSspOfferAnswer::ForSentEmptyInvite(ToRules(eState), eNext);
    reNext = FromRules(eNext);
    return res;
}

QvResult CUaSspCall::GetNextStateForSentEmptyInviteRelResponse(EOfferAnswerState eState, bool bIs2xx,
                                                               EOfferAnswerState& reNext)
{
    // The flag separates a 2xx from a reliable provisional response, because the answer to our
    // offer travels in a different message afterwards: the ACK or the PRACK.
    CUaSspOfferAnswer::EOfferAnswerState eNext;
    const QvResult res = CUaSspOfferAnswer::ForSentEmptyInviteRelResponse(ToRules(eState), bIs2xx, eNext);
    reNext = FromRules(eNext);
    return res;
}

// ---- Bodies ----

QvResult CUaSspCall::GetPacketPayload(const CSipPacket& rPacket, const CBlob*& rpSessionSdp,
                                      const CBlob** ppEarlySessionSdp)
{
    // The trace node and this object are passed along so that the shared parser's traces can be
    // tied to this call.
    return CUaSspOfferAnswer::GetPacketPayload(rPacket, rpSessionSdp, ppEarlySessionSdp, g_stSceUaSspCall, this);
}

CSipMessageBody* CUaSspCall::CreateMessageBody(const char* pszType, const char* pszSubType, const char* pszDisposition,
                                               CBlob* pBlob)
{
    return CUaSspOfferAnswer::CreateMessageBody(pszType, pszSubType, pszDisposition, pBlob);
}

void CUaSspCall::AddMessageBody(CSipMessageBody* pBody, CSipMessageBody*& rpTarget)
{
    CUaSspOfferAnswer::AddMessageBody(pBody, rpTarget);
}

CSipMessageBody* CUaSspCall::ExtractSessionMessageBody(CSipMessageBody* pBody)
{
    return CUaSspOfferAnswer::ExtractSessionMessageBody(pBody);
}

// The Contact names the local address of the flow toward the next hop; media offered on another
// interface may be unreachable from the peer.
bool CUaSspCall::GetSignallingAddress(CSocketAddr& rLocal)
{
    // The Contact is temporary and freed on return, whatever the result.
    const std::unique_ptr<CSipHeader> spContact(BuildContactHelper(eCONTACT_DEVICE, IUri::eSIP));
    const CSipUri* pSipUri = spContact != nullptr ? spContact->GetInternalNameAddr().InternalGetSipUri() : nullptr;
    // Port 0 replaces the Contact's own port, as just the interface address is wanted: a Contact
    // with port 5060 still yields port 0. The result is false when there is no Contact, no SIP URI
    // in it, or a host that SetAddress does not accept.
    return pSipUri != nullptr && QV_SUCCEEDED(rLocal.SetAddress(pSipUri->GetHostPort().GetHost().CStr(), 0));
}

// A target refresh (re-INVITE, UPDATE) names where the account's flow to the next hop leaves from
// now, so that the peer's later requests reach this UA after the flow moved to another local
// address. The rest of each Contact (user, parameters) stays; a GRUU reaches this UA through the
// registrar whatever the flow, and a configured Contact is not rewritten.
void CUaSspCall::FollowTheFlowInTheLocalContacts()
{
    if (!m_spUserConfig || m_spUserConfig->GetForcedContact() != nullptr)
    {
        return;
    }
    const CSharedPtr<ISceUserSecurityConfig> spSecurity =
        QueryShared<ISceUserSecurityConfig>(m_spUserConfig.Get(), IID_ISceUserSecurityConfig);
    const CSharedPtr<ISipUserAgentSvc> spUa = GetUaSvc();
    // Without a local address from a persistent connection there is no known flow to follow, and
    // the Contacts stay as they are.
    if (!spSecurity || spSecurity->GetPersistentConnectionLocalAddress() == nullptr || !spUa)
    {
        return;
    }
    // A freshly built device Contact supplies the current host and port; it is used as a source
    // and never sent.
    const std::unique_ptr<CSipHeader> spFlow(BuildContactHelper(eCONTACT_DEVICE, IUri::eSIP));
    const CSipUri* pFlowUri = spFlow != nullptr ? spFlow->GetInternalNameAddr().InternalGetSipUri() : nullptr;
    if (pFlowUri == nullptr)
    {
        return;
    }
    // The vector holds pointers to the user agent's own headers, so the edits below take effect in
    // place.
    for (CSipHeader* pContact : spUa->GetLocalContactVector())
    {
        CSipUri* pUri = pContact != nullptr ? pContact->GetInternalNameAddr().InternalGetSipUri() : nullptr;
        // Skips Contacts without a SIP URI, those already on the flow, and GRUUs. The lookup of
        // "gr" must not create the parameter, or the test itself would turn an ordinary Contact
        // into one that looks like a GRUU.
        if (pUri == nullptr || pUri->GetHostPort() == pFlowUri->GetHostPort() ||
            pUri->GetParam("gr", CSipUri::eDONT_CREATE_IF_NOT_FOUND) != nullptr)
        {
            continue;
        }
        QvTrace4(0, &g_stSceUaSspCall, "CUaSspCall(%p)::FollowTheFlowInTheLocalContacts-Contact moves from %s to %s",
                 this, pUri->GetHostPort().GetHost().CStr(), pFlowUri->GetHostPort().GetHost().CStr());
        // Host and port are replaced together. A Contact at host A, port 5060, with the flow at
        // host B, port 5070, becomes host B, port 5070; a second run finds them equal and changes
        // nothing. Dropping the stored raw text afterwards is necessary, or the old address could
        // still be written out.
        pUri->GetHostPort() = pFlowUri->GetHostPort();
        // The Contact is written from its values from now on.
        static_cast<void>(pContact->SetRawHeader(nullptr));
    }
}
