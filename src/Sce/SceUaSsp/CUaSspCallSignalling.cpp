// The call as manager of its INVITE session: the initial INVITE and re-INVITEs it receives, the
// ACK, the responses to its own INVITE, CANCEL, invalid requests and a missing ACK; and the
// 100rel policy for the provisional responses it sends.
#include <new>
#include <utility>

#include "Framework/Basic/COwned.h"
#include "Framework/Basic/CSharedPtr.h"
#include "Framework/Basic/QvAssert.h"
#include "Framework/Basic/QvTrace.h"
#include "Sce/SceCoreComponents/CSceServerEventData.h"
#include "Sce/SceCoreComponents/ISceGenericEventInfo.h"
#include "Sce/SceCoreComponents/ISceUserConfig.h"
#include "Sce/SceUaSsp/CUaSspCall.h"
#include "Sce/SceUaSsp/CUaSspOfferAnswer.h"
#include "Sce/SceUaSsp/SceUaSspTrace.h"
#include "Sce/SceUaSsp/UaSspCallHelpers.h"
#include "SipStack/SipCore/ISipClientEventControl.h"
#include "SipStack/SipCore/ISipClientTransaction.h"
#include "SipStack/SipCore/ISipServerEventControl.h"
#include "SipStack/SipParser/CHostPort.h"
#include "SipStack/SipParser/CRequestLine.h"
#include "SipStack/SipParser/CSipHeader.h"
#include "SipStack/SipParser/CSipMessageBody.h"
#include "SipStack/SipParser/CSipPacket.h"
#include "SipStack/SipParser/CSipStatusLine.h"
#include "SipStack/SipParser/CSipUri.h"
#include "SipStack/SipUserAgent/ISipUserAgentSvc.h"

using namespace UaSspCall;

namespace
{
// Gives the first token of the Retry-After header as a number, so "120" yields 120. A missing
// header and a token that isn't a number both yield 0, and a caller can't tell these cases apart
// from a real value of 0.
unsigned int RetryAfterOf(const CSipPacket& rResponse)
{
    const CSipHeader* pRetryAfter = rResponse.GetHeaderList().Get(eHDR_RETRY_AFTER, nullptr, 1);
    unsigned int u = 0;
    if (pRetryAfter == nullptr || QV_FAILED(pRetryAfter->GetTokenForm().m_tok1.GetUint32(u)))
    {
        return 0;
    }
    return u;
}

// A request with no request line or no URI is refused in the same way as one with an unknown
// scheme. ExamineInitialInvite turns false into a 416, so adding a case here widens what the call
// accepts.
bool IsAcceptedRequestUriScheme(const CSipPacket& rRequest)
{
    const CRequestLine* pLine = rRequest.GetRequestLine();
    const IUri* pUri = pLine != nullptr ? pLine->GetRequestUri() : nullptr;
    if (pUri == nullptr)
    {
        return false;
    }
    switch (pUri->GetUriType())
    {
    case IUri::eSIP:
    case IUri::eSIPS:
    case IUri::eIM:
    case IUri::ePRES: return true;
    default: return false;
    }
}

// The list goes with the 415 sent when a body can't be processed; "identity" tells the peer to
// send its next body without any encoding. The caller takes the list over.
CHeaderList* NewAcceptEncodingIdentity()
{
    CHeaderList* pHeaders = new (std::nothrow) CHeaderList();
    AddHeader(pHeaders, NewTextHeader(eHDR_ACCEPT_ENCODING, "identity"));
    return pHeaders;
}
}  // namespace

// A rejection decided while an INVITE is examined, sent once the examination ends.
struct CUaSspCall::SInviteRejection
{
    SInviteRejection() = default;
    // pHeaders is an owning raw pointer. A copy would make two destructors delete the same list.
    SInviteRejection(const SInviteRejection&) = delete;
    SInviteRejection& operator=(const SInviteRejection&) = delete;
    ~SInviteRejection() { delete pHeaders; }
    // Takes ownership of pNewHeaders and frees the list of an earlier mark, so the last mark wins
    // as a whole. Only the pointer in pszNewReason is kept, so the text must live until the
    // response is sent; string literals do.
    void Mark(unsigned int uNewStatus, const char* pszNewReason, CHeaderList* pNewHeaders,
              IUaSspCallMgr::ETerminationReason eNewReason)
    {
        bMarked = true;
        uStatus = uNewStatus;
        pszReason = pszNewReason;
        delete pHeaders;
        pHeaders = pNewHeaders;
        eReason = eNewReason;
    }
    // 420 with the Unsupported chain, or 400 when the Require header did not parse.
    void MarkRequire(CSipHeader* pUnsupported, IUaSspCallMgr::ETerminationReason eNewReason)
    {
        // A non-null chain moves into the new header list and is then owned by this object through
        // Mark(). The caller must not delete it afterwards.
        if (pUnsupported != nullptr)
        {
            CHeaderList* pList = new (std::nothrow) CHeaderList();
            AddHeader(pList, pUnsupported);
            Mark(420, nullptr, pList, eNewReason);
        }
        else
        {
            Mark(400, "Require Header Not Parsable", nullptr, eNewReason);
        }
    }
    // Hands the list to the caller and clears the member, which keeps the destructor from freeing
    // headers that are already on their way into a response.
    CHeaderList* TakeHeaders()
    {
        CHeaderList* p = pHeaders;
        pHeaders = nullptr;
        return p;
    }

    bool bMarked = false;
    unsigned int uStatus = 500;
    const char* pszReason = nullptr;
    CHeaderList* pHeaders = nullptr;
    IUaSspCallMgr::ETerminationReason eReason = IUaSspCallMgr::eREASON_UNSPECIFIED;
};

// ---- Initial INVITE ----

namespace
{
// The host a request of the peer's shows as its own: the source of a request that came straight
// from it (its Via alone), else the "received" address a proxy wrote in its own (bottom) Via.
// Without either, nothing: a proxy's own address is not the peer's.
bool PeerHostOfRequest(const CSipPacket& rRequest, CSocketAddr& rHost)
{
    // The status is checked together with the pointer, so a Via that is present but was read with
    // an error gives no host either.
    QvResult res = resS_OK;
    const CSipHeader* const pTop = rRequest.GetHeaderList().Get(eHDR_VIA, &res, 0);
    if (pTop == nullptr || QV_FAILED(res))
    {
        return false;
    }
    // uBelow counts the Via headers under the top one, and index 0 is the one right below the top.
    // With three Vias uBelow is 2 and index 1 picks the bottom one, which the request's originator
    // wrote. With a single Via uBelow is 0, and subtracting 1 from that unsigned value would wrap
    // round, so this case is handled first.
    const unsigned uBelow = pTop->GetNbNextHeaders();
    if (uBelow == 0)
    {
        // rHost is written even when the address turns out to be invalid; callers must look at the
        // result before using it.
        rHost = rRequest.GetPeerAddr();
        return rHost.IsValidAddress();
    }
    const CSipHeader* const pBottom = pTop->InternalGetNextHeader(uBelow - 1);
    const CToken* const ptokReceived = pBottom != nullptr ? pBottom->GetParam("received", nullptr) : nullptr;
    if (ptokReceived == nullptr || ptokReceived->GetSize() == 0)
    {
        return false;
    }
    CString strHost(*ptokReceived);
    // An IPv6 host may be written as a bracketed reference. It is converted to the plain address
    // form before it goes to SetAddress.
    if (CHostPort::IsIpv6Reference(strHost))
    {
        CHostPort::Ipv6ReferenceToIpv6Address(strHost);
    }
    // The port is irrelevant here, so 0 is passed. Text that doesn't parse, or that parses to an
    // invalid address, gives false.
    return QV_SUCCEEDED(rHost.SetAddress(strHost.CStr(), 0)) && rHost.IsValidAddress();
}

// A response names the peer's host only when it came from the host of the peer's Contact: an
// answer straight from the peer. A proxy or registrar relaying it answers from its own host.
bool PeerHostOfResponse(const CSipPacket& rResponse, CSocketAddr& rHost)
{
    QvResult res = resS_OK;
    const CSipHeader* const pContact = rResponse.GetHeaderList().Get(eHDR_CONTACT, &res, 1);
    // The conditional also covers a Contact that is missing or failed to parse, and a Contact
    // without a SIP URI yields null in the same way. All of them end in "no host" below.
    const CSipUri* const pUri =
        pContact != nullptr && QV_SUCCEEDED(res) ? pContact->GetInternalNameAddr().InternalGetSipUri() : nullptr;
    if (pUri == nullptr)
    {
        return false;
    }
    CString strHost(pUri->GetHostPort().GetHost());
    if (CHostPort::IsIpv6Reference(strHost))
    {
        CHostPort::Ipv6ReferenceToIpv6Address(strHost);
    }
    CSocketAddr contact;
    // Three things must hold: the Contact host converts to an address, that address is valid, and
    // it equals the address the packet came from. If a proxy relays the answer, the source is the
    // proxy's, the comparison fails and the host noted earlier stays in force.
    if (QV_FAILED(contact.SetAddress(strHost.CStr(), 0)) || !contact.IsValidAddress() ||
        !contact.IsEqualAddress(rResponse.GetPeerAddr()))
    {
        return false;
    }
    rHost = rResponse.GetPeerAddr();
    return true;
}
}  // namespace

// Called at the start of the handlers for INVITE, re-INVITE, provisional and 2xx responses. A
// packet that doesn't reveal the peer's host changes nothing, so a relayed message doesn't wipe
// out what a direct one showed before.
void CUaSspCall::NotePeerSignalling(const CSipPacket& rPacket)
{
    CSocketAddr host;
    const bool bFound = rPacket.IsRequest() ? PeerHostOfRequest(rPacket, host) : PeerHostOfResponse(rPacket, host);
    if (!bFound)
    {
        return;
    }
    // The host may have been copied from a packet's source address together with its port.
    // Clearing the port leaves the same form whichever way the host was found.
    host.SetPort(0);
    m_peerSignallingHost = host;
    // The session may not exist yet when the first INVITE arrives. The member keeps the host in
    // the meantime.
    if (m_spMspSession != nullptr)
    {
        m_spMspSession->SetPeerSignallingHost(m_peerSignallingHost);
    }
}

// Handles the INVITE that creates the call. It settles the server event data, stores the event
// control, has ExamineInitialInvite check the request, and then either reports the call or rejects
// the INVITE. No check sends its own rejection: the verdict is collected in stRejection and sent
// at the end, when the buffered payload has been freed.
void CUaSspCall::EvInvited(ISipSessionSvc* pSvc, ISipServerEventControl* pCtrl, const CSipPacket& rInvite)
{
    QvTrace6(0, &g_stSceUaSspCall, "CUaSspCall(%p)::EvInvited(%p, %p, %p)", this, pSvc, pCtrl, &rInvite);
    NotePeerSignalling(rInvite);
    // The opaque pointer is detached from the control at once, because the data behind it is
    // deleted further down and the control lives on.
    CSceServerEventData* pData = static_cast<CSceServerEventData*>(pCtrl->GetOpaque());
    pCtrl->SetOpaque(nullptr);
    ISceGenericEventInfo* pEventInfo = nullptr;
    const QvResult resData = HandleServerEventData(pData, pCtrl, &pEventInfo);
    const CSharedPtr<ISceGenericEventInfo> spEventInfo = AdoptShared(pEventInfo);
    CSharedPtr<IUaSspCall> spReplacedCall;
    bool bEarlyOnly = false;
    // The replaced call has to be fetched here, before DeleteServerEventData frees pData. The
    // shared pointer keeps it alive for the rest of the method.
    if (pData != nullptr && QV_SUCCEEDED(resData))
    {
        IEComUnknown* pUnknown = nullptr;
        pData->GetEvReplacesReplacedCall(pUnknown);
        const CSharedPtr<IEComUnknown> spUnknown = AdoptShared(pUnknown);
        if (spUnknown)
        {
            spUnknown->QueryIf(&IID_IUaSspCall, spReplacedCall.Receive());
            bEarlyOnly = pData->m_bEarlyOnly;
        }
    }
    DeleteServerEventData(pData);
    // The base class has already rejected the INVITE, so no response is sent from here. The call
    // has nothing left to do and shuts down.
    if (QV_FAILED(resData))
    {
        QvTrace2(0, &g_stSceUaSspCall, "CUaSspCall(%p)::EvInvited-INVITE rejected by base class; terminating call.",
                 this);
        if (QV_FAILED(StartShutdown(IUaSspCallMgr::eREASON_INTERNAL_ERROR)))
        {
            TraceAlreadyShuttingDown("EvInvited");
        }
        return;
    }

    // Starts unmarked. Its destructor frees header lists that were not taken, which covers the
    // early return below.
    SInviteRejection stRejection;
    // A second initial INVITE while an earlier one is still unanswered is a protocol error for
    // both. The old one gets its 500 here, since its control is about to be replaced, and the new
    // one is marked for a 500 and skips the examination.
    if (m_spInviteServerEventControl != nullptr)
    {
        QvTrace2(0, &g_stSceUaSspCall,
                 "CUaSspCall(%p)::EvInvited-wrong state : already has an ISipServerEventControl (%p).", this,
                 m_spInviteServerEventControl.Get());
        m_spInviteServerEventControl->SendResponse(500, nullptr,
                                                   NewCapabilityHeaders(m_capabilities, uCAPABILITY_HEADERS), nullptr);
        m_spInviteServerEventControl.Reset(nullptr);
        stRejection.Mark(500, nullptr, nullptr, IUaSspCallMgr::eREASON_PROTOCOL_ERROR);
    }
    // The control is stored before the examination because TransformServerEvCtrlIfNeeded works on
    // the member and may replace it.
    m_spInviteServerEventControl.Reset(pCtrl);
    NotePhase();
    // Holds 0 when provisional responses go out without 100rel, 1 when the peer supports 100rel
    // but neither side insists on it, and 2 once the event control has been made reliable.
    // TransformServerEvCtrlIfNeeded sets the last two.
    m_eInviteResponseReliability = 0;

    // A call that is already shutting down doesn't examine the INVITE. In the ordinary case the
    // control just stays in the member, where the shutdown finds it and answers it.
    if (IsTerminating())
    {
        QvTrace2(0, &g_stSceUaSspCall, "CUaSspCall(%p)::EvInvited-call is terminating; rejecting INVITE.", this);
        if (stRejection.bMarked)
        {
            // The shutdown may be past answering held requests: answer this one now.
            m_spInviteServerEventControl->SendResponse(
                487, nullptr, NewCapabilityHeaders(m_capabilities, uCAPABILITY_HEADERS), nullptr);
            m_spInviteServerEventControl.Reset(nullptr);
        }
        return;
    }
    if (!stRejection.bMarked)
    {
        ExamineInitialInvite(rInvite, spReplacedCall.Get(), bEarlyOnly, stRejection);
    }
    // Tested again because the examination may have marked the rejection in the meantime.
    if (!stRejection.bMarked)
    {
        QvAssert(m_spReplacedCall == nullptr);
        // Stored before the offer is processed and the call is reported, so that code reached from
        // either step already finds the replaced call.
        m_spReplacedCall = spReplacedCall;
        // The phone engine may have given the proxy before the INVITE arrived: the offer goes to
        // it now, so that the answer is ready when the user accepts.
        if (m_spMspSession != nullptr && m_pstBufferedInvitePayload != nullptr)
        {
            ProcessBufferedInvite();
        }
        // Processing the buffered offer can end the call. A call that is going down must not be
        // announced as a new incoming one.
        if (!IsTerminating())
        {
            ReportEvCalledHelper(rInvite, spEventInfo.Get(), spReplacedCall.Get(), false);
        }
    }
    else
    {
        // The examination allocates the buffer before its last checks, so a rejected INVITE may
        // leave one behind. It is freed here for every kind of rejection, and deleting null is
        // harmless.
        delete m_pstBufferedInvitePayload;
        m_pstBufferedInvitePayload = nullptr;
        // TakeHeaders gives up the list, so stRejection no longer deletes it when it goes out of
        // scope.
        RejectInitialInvite(stRejection.uStatus, stRejection.pszReason, stRejection.TakeHeaders(), stRejection.eReason);
    }
    QvTrace7(0, &g_stSceUaSspCall, "CUaSspCall(%p)::EvInvitedExit()", this);
}

// Runs its checks in order and stops at the first failure, which fills rRejection; no response is
// sent from here. On success rRejection stays unmarked and m_pstBufferedInvitePayload holds the
// packet and its payloads. On a late failure that buffer also stays allocated, and EvInvited frees
// it.
void CUaSspCall::ExamineInitialInvite(const CSipPacket& rInvite, IUaSspCall* pReplacedCall, bool bEarlyOnly,
                                      SInviteRejection& rRejection)
{
    // An initial INVITE needs a manager to report to and a call that is still fresh: no INVITE of
    // our own pending, no earlier INVITE buffered and no established session.
    if (m_pMgr == nullptr || (m_uFlags & eFLAG_CLIENT_INVITE_PENDING) != 0 || m_pstBufferedInvitePayload != nullptr ||
        (m_uFlags & eFLAG_ESTABLISHED) != 0)
    {
        QvTrace2(0, &g_stSceUaSspCall, "CUaSspCall(%p)::EvInvited-wrong state (%p, %i, %p, %i); rejecting INVITE.",
                 this, m_pMgr, (m_uFlags & eFLAG_CLIENT_INVITE_PENDING) != 0, m_pstBufferedInvitePayload,
                 (m_uFlags & eFLAG_ESTABLISHED) != 0);
        rRejection.Mark(500, nullptr, nullptr, IUaSspCallMgr::eREASON_PROTOCOL_ERROR);
        return;
    }
    if (!IsAcceptedRequestUriScheme(rInvite))
    {
        QvTrace2(0, &g_stSceUaSspCall, "CUaSspCall(%p)::EvInvited-unsupported URI scheme.", this);
        rRejection.Mark(416, nullptr, nullptr, IUaSspCallMgr::eREASON_PROTOCOL_ERROR);
        return;
    }
    // On failure this either holds the option tags that can't be met, which gives a 420, or stays
    // null for a Require header that didn't parse, which gives a 400. MarkRequire takes the chain
    // over.
    CSipHeader* pUnsupported = nullptr;
    if (QV_FAILED(SetPeerSipCapabilities(rInvite, pUnsupported)))
    {
        QvTrace2(0, &g_stSceUaSspCall, "CUaSspCall(%p)::EvInvited-unsupported or not parsable Require.", this);
        rRejection.MarkRequire(pUnsupported, IUaSspCallMgr::eREASON_UNSUPPORTED_EXTENSION);
        return;
    }
    if (QV_FAILED(VerifyExpiresHeader(rInvite)))
    {
        QvTrace2(0, &g_stSceUaSspCall, "CUaSspCall(%p)::EvInvited-invalid Expires header.", this);
        rRejection.Mark(487, nullptr, nullptr, IUaSspCallMgr::eREASON_PROTOCOL_ERROR);
        return;
    }
    m_pstBufferedInvitePayload = new (std::nothrow) SBufferedPayload();
    if (m_pstBufferedInvitePayload == nullptr)
    {
        rRejection.Mark(500, nullptr, nullptr, IUaSspCallMgr::eREASON_INTERNAL_ERROR);
        return;
    }
    // Keeps a reference to the packet, since the INVITE may be processed only later, when the
    // phone engine provides the session.
    m_pstBufferedInvitePayload->m_spPacket.Reset(&rInvite);

    unsigned int uStatus = 500;
    const char* pszReason = nullptr;
    CHeaderList* pHeaders = nullptr;
    // This must come before the payload is read. It sets m_eInviteResponseReliability, and that
    // value decides whether an early-session description is looked for at all.
    if (QV_FAILED(TransformServerEvCtrlIfNeeded(uStatus, pszReason, pHeaders)))
    {
        QvTrace2(0, &g_stSceUaSspCall,
                 "CUaSspCall(%p)::EvInvited-100rel configuration is wrong for the received request; rejecting INVITE.",
                 this);
        rRejection.Mark(uStatus, pszReason, pHeaders, IUaSspCallMgr::eREASON_UNSUPPORTED_EXTENSION);
        return;
    }
    delete pHeaders;
    if (HasBody(rInvite))
    {
        // The early-session pointer is passed only if reliability is 1 or 2. With reliability 0
        // the call asks for the session description alone.
        const QvResult res = GetPacketPayload(
            rInvite, m_pstBufferedInvitePayload->m_pSessionSdp,
            m_eInviteResponseReliability != 0 ? &m_pstBufferedInvitePayload->m_pEarlySessionSdp : nullptr);
        if (QV_FAILED(res))
        {
            QvTrace2(0, &g_stSceUaSspCall,
                     "CUaSspCall(%p)::EvInvited-payload could not be processed; rejecting INVITE.", this);
            rRejection.Mark(415, nullptr, NewAcceptEncodingIdentity(), IUaSspCallMgr::eREASON_PROTOCOL_ERROR);
            return;
        }
    }
    // Without reliable provisional responses no early session is negotiated for this call. For
    // example, with 100rel disabled in the configuration reliability is 0, no early-session
    // payload was requested above, and its state is switched off here.
    if (m_eInviteResponseReliability == 0)
    {
        QvAssert(m_pstBufferedInvitePayload->m_pEarlySessionSdp == nullptr);
        m_eEarlySessionOfferAnswerState = eOA_DISABLED;
    }
    // The replaced call is checked last, after the INVITE itself proved acceptable. A call that is
    // already ending can't be replaced and gives 603. A replacement limited to early dialogs is
    // refused with 486 once the other call has left that phase.
    if (pReplacedCall != nullptr)
    {
        if (pReplacedCall->IsTerminating())
        {
            QvTrace2(0, &g_stSceUaSspCall,
                     "CUaSspCall(%p)::EvInvited-cannot replace terminating call (%p); rejecting replacing call.", this,
                     pReplacedCall);
            rRejection.Mark(603, nullptr, nullptr, IUaSspCallMgr::eREASON_INVALID_REPLACES);
        }
        else if (bEarlyOnly && !pReplacedCall->IsInEarlyDialog())
        {
            QvTrace2(0, &g_stSceUaSspCall,
                     "CUaSspCall(%p)::EvInvited-cannot replace established call (%p) because replacing call has "
                     "early-only flag; rejecting replacing call.",
                     this, pReplacedCall);
            rRejection.Mark(486, nullptr, nullptr, IUaSspCallMgr::eREASON_INVALID_REPLACES);
        }
    }
}

// Settles the 100rel policy for the INVITE in m_spInviteServerEventControl. If the peer supports
// 100rel and our configuration or the peer requires it, the control is made reliable (2); if the
// peer supports it and nobody requires it, the value is 1. If the peer lacks it, the result is a
// 421 when our configuration requires it, else 0. On failure ruStatus is set, rpszReason may be,
// and a list in rpHeaders belongs to the caller.
QvResult CUaSspCall::TransformServerEvCtrlIfNeeded(unsigned int& ruStatus, const char*& rpszReason,
                                                   CHeaderList*& rpHeaders)
{
    QvAssert(m_spInviteServerEventControl != nullptr);
    CSharedPtr<IUaSspCallConfig> spConfig = GetCallConfig();
    if (!spConfig)
    {
        QvTrace2(0, &g_stSceUaSspCall,
                 m_spUserConfig == nullptr
                     ? "CUaSspCall(%p)::TransformServerEvCtrlIfNeeded-missing ISceUserConfig."
                     : "CUaSspCall(%p)::TransformServerEvCtrlIfNeeded-cannot get IUaSspCallConfig.",
                 this);
        // Without a configuration there is no policy to apply. The peer sees this as an unknown
        // user, whether the user configuration or just its call part is absent.
        ruStatus = 404;
        rpszReason = "User Not Found";
        return resFE_FAIL;
    }
    m_eInviteResponseReliability = 0;
    const IUaSspCallConfig::ERel1xxConfig eConfig = spConfig->GetReliable1xxConfig();
    spConfig.Reset(nullptr);
    // With 100rel disabled the method ends here, before the service is looked up, so a context
    // without that service is no error in this setting.
    if (eConfig == IUaSspCallConfig::eREL1XX_DISABLED)
    {
        return resS_OK;
    }
    CSharedPtr<ISipReliableProvisionalResponseSvc> spSvc;
    spSvc = QueryShared<ISipReliableProvisionalResponseSvc>(m_spContext.Get(), IID_ISipReliableProvisionalResponseSvc);
    if (!spSvc)
    {
        QvTrace2(0, &g_stSceUaSspCall,
                 "CUaSspCall(%p)::TransformServerEvCtrlIfNeeded-our configuration mandates us to send reliable "
                 "provisional response but there is no service.",
                 this);
        ruStatus = 500;
        return resFE_FAIL;
    }
    QvResult res = resS_OK;
    if (spSvc->IsReliabilitySupportedByPeer())
    {
        // Support alone isn't enough: one side has to insist. If the configuration merely allows
        // 100rel and the peer doesn't require it, control goes to the branch that records 1.
        if (eConfig == IUaSspCallConfig::eREL1XX_REQUIRED || spSvc->IsReliabilityRequiredByPeer())
        {
            ISipServerEventControl* pReliable = nullptr;
            const QvResult resReliable =
                spSvc->MakeReliableServerEventControl(m_spInviteServerEventControl.Get(), pReliable);
            // Adopted before the result is checked, so a control returned along with a failure is
            // released as well.
            CSharedPtr<ISipServerEventControl> spReliable = AdoptShared(pReliable);
            if (QV_FAILED(resReliable) || !spReliable)
            {
                QvTrace2(
                    0, &g_stSceUaSspCall,
                    "CUaSspCall(%p)::TransformServerEvCtrlIfNeeded-could not make ISipServerEventControl reliable.",
                    this);
                ruStatus = 500;
                res = resFE_FAIL;
            }
            else
            {
                // From here on the member is a different object from the control the session
                // service passed in. Code that answers this INVITE later must use the member, as
                // EvReInvited does after calling this method.
                m_spInviteServerEventControl = std::move(spReliable);
                NotePhase();
                m_eInviteResponseReliability = 2;
            }
        }
        else
        {
            m_eInviteResponseReliability = 1;
        }
    }
    else if (eConfig == IUaSspCallConfig::eREL1XX_REQUIRED)
    {
        QvTrace2(0, &g_stSceUaSspCall,
                 "CUaSspCall(%p)::TransformServerEvCtrlIfNeeded-peer does not support 100rel extension and it is "
                 "required by our configuration.",
                 this);
        ruStatus = 421;
        // The 421 names the missing extension in a Require header, so that the peer can send its
        // INVITE again with support for 100rel.
        rpHeaders = new (std::nothrow) CHeaderList();
        AddHeader(rpHeaders, NewTextHeader(eHDR_REQUIRE, "100rel"));
        res = resFE_FAIL;
    }
    return res;
}

// ---- re-INVITE ----

void CUaSspCall::RejectReInvite(ISipServerEventControl* pCtrl, unsigned int uStatus, const char* pszReason,
                                CHeaderList* pExtraHeaders)
{
    // The response carries one list: our capability headers with the caller's extra ones added.
    // The caller gives up pExtraHeaders, and null means there are none.
    CHeaderList* pHeaders = NewCapabilityHeaders(m_capabilities, uCAPABILITY_HEADERS);
    AddHeaders(pHeaders, pExtraHeaders);
    // Held until answered: the call's own hold may be the last one.
    const CSharedPtr<ISipServerEventControl> spCtrl(pCtrl);
    // The slot is emptied only if it holds the control being rejected. When a second re-INVITE
    // arrives while one is still unanswered, pCtrl is the newcomer, and the held control must stay
    // so that the first one can still be answered.
    if (pCtrl == m_spInviteServerEventControl.Get())
    {
        m_spInviteServerEventControl.Reset(nullptr);
        NotePhase();
    }
    if (QV_FAILED(pCtrl->SendResponse(uStatus, pszReason, pHeaders, nullptr)))
    {
        QvTrace2(0, &g_stSceUaSspCall, "CUaSspCall(%p)::EvReInvited-failed to send failure response; ignoring error.",
                 this);
    }
}

// Handles an INVITE inside the established call. All checks come first and each failure rejects
// just this request; the offer/answer state is changed only after they have passed. The
// description then goes to the media session, or an offer is requested from it if the INVITE had
// none. The event control stays in m_spInviteServerEventControl for the later response.
void CUaSspCall::EvReInvited(ISipSessionSvc* pSvc, ISipServerEventControl* pCtrl, const CSipPacket& rInvite)
{
    NotePeerSignalling(rInvite);
    QvTrace6(0, &g_stSceUaSspCall, "CUaSspCall(%p)::EvReInvited(%p, %p, %p)", this, pSvc, pCtrl, &rInvite);
    void* opq = pCtrl->GetOpaque();
    // The base class has answered the request already, so sending another response here would be
    // wrong. Unlike the initial INVITE, this leaves the call running.
    if (QV_FAILED(HandleServerEventData(opq, pCtrl, nullptr)))
    {
        QvTrace2(0, &g_stSceUaSspCall, "CUaSspCall(%p)::EvReInvited-reINVITE has been rejected by base class.", this);
        return;
    }
    // One INVITE at a time is allowed in either direction, and a media session must exist to take
    // the offer.
    if (m_pMgr == nullptr || m_spInviteServerEventControl != nullptr || (m_uFlags & eFLAG_CLIENT_INVITE_PENDING) != 0 ||
        m_pstBufferedInvitePayload != nullptr || m_spMspSession == nullptr || IsTerminating())
    {
        QvTrace2(0, &g_stSceUaSspCall,
                 "CUaSspCall(%p)::EvReInvited-wrong state (%p, %p, %i, %p, %p, %i); rejecting INVITE.", this, m_pMgr,
                 m_spInviteServerEventControl.Get(), (m_uFlags & eFLAG_CLIENT_INVITE_PENDING) != 0,
                 m_pstBufferedInvitePayload, m_spMspSession.Get(), IsTerminating());
        // Our own INVITE crossed this one: 491 (the peer retries after a random wait). The peer's
        // own INVITE is still unanswered: 500 with a Retry-After.
        if (!IsTerminating() && (m_uFlags & eFLAG_CLIENT_INVITE_PENDING) != 0)
        {
            RejectReInvite(pCtrl, 491, nullptr, nullptr);
        }
        else if (!IsTerminating() && m_spInviteServerEventControl != nullptr)
        {
            RejectReInvite(pCtrl, 500, nullptr, CUaSspOfferAnswer::NewRetryAfterHeaders());
        }
        else
        {
            RejectReInvite(pCtrl, 500, nullptr, nullptr);
        }
        return;
    }
    // VerifyServerRequest gets the event control along with the request, and nothing is sent from
    // here when it fails.
    if (QV_FAILED(VerifyServerRequest(rInvite, pCtrl)))
    {
        QvTrace2(0, &g_stSceUaSspCall, "CUaSspCall(%p)::EvReInvited-unsupported or not parsable Require.", this);
        return;
    }
    if (QV_FAILED(VerifyExpiresHeader(rInvite)))
    {
        QvTrace2(0, &g_stSceUaSspCall, "CUaSspCall(%p)::EvReInvited-invalid Expires header.", this);
        RejectReInvite(pCtrl, 487, nullptr, nullptr);
        return;
    }
    // The call holds the request from this point. A rejection further down has to go through
    // RejectReInvite, which empties the member again; a control left there would make the next
    // re-INVITE fail the state check above.
    m_spInviteServerEventControl.Reset(pCtrl);
    NotePhase();
    m_eInviteResponseReliability = 0;

    const CBlob* pSdp = nullptr;
    // The null argument means that no early-session description is read: early sessions belong to
    // the time before the call is established.
    if (HasBody(rInvite) && QV_FAILED(GetPacketPayload(rInvite, pSdp, nullptr)))
    {
        QvTrace2(0, &g_stSceUaSspCall, "CUaSspCall(%p)::EvReInvited-payload could not be processed.", this);
        RejectReInvite(pCtrl, 415, nullptr, NewAcceptEncodingIdentity());
        return;
    }
    // The new state is worked out in a local variable. If a later check rejects the INVITE,
    // m_eSessionOfferAnswerState still describes the session as it was.
    EOfferAnswerState eNext = m_eSessionOfferAnswerState;
    bool bGlare = false;
    IMspOfferAnswerSession::ESdpType eType = IMspOfferAnswerSession::ESdpType(0);
    unsigned int uStatus = 0;
    CHeaderList* pErrorHeaders = nullptr;
    if (QV_FAILED(
            GetNextStateForInvite(pSdp, m_eSessionOfferAnswerState, eNext, bGlare, eType, uStatus, pErrorHeaders)))
    {
        QvTrace2(0, &g_stSceUaSspCall,
                 "CUaSspCall(%p)::EvReInvited-INVITE (%p) received in invalid session state (%i); terminating call.",
                 this, pSdp, m_eSessionOfferAnswerState);
        // A uStatus of 0 means that no particular status was chosen, so 500 is used. The error
        // headers are handed to RejectReInvite.
        RejectReInvite(pCtrl, uStatus != 0 ? uStatus : 500, nullptr, pErrorHeaders);
        return;
    }
    delete pErrorHeaders;
    CSipHeader* pUnsupported = nullptr;
    if (QV_FAILED(SetPeerSipCapabilities(rInvite, pUnsupported)))
    {
        QvTrace2(0, &g_stSceUaSspCall, "CUaSspCall(%p)::EvReInvited-unsupported or not parsable Require.", this);
        CHeaderList* pHeaders = nullptr;
        if (pUnsupported != nullptr)
        {
            pHeaders = new (std::nothrow) CHeaderList();
            AddHeader(pHeaders, pUnsupported);
        }
        // The same split as in MarkRequire: 420 with the unsupported option tags if there are any,
        // otherwise 400 with a reason text.
        RejectReInvite(pCtrl, pUnsupported != nullptr ? 420 : 400,
                       pUnsupported != nullptr ? nullptr : "Require Header Not Parsable", pHeaders);
        return;
    }
    unsigned int uPolicyStatus = 500;
    const char* pszPolicyReason = nullptr;
    CHeaderList* pPolicyHeaders = nullptr;
    if (QV_FAILED(TransformServerEvCtrlIfNeeded(uPolicyStatus, pszPolicyReason, pPolicyHeaders)))
    {
        QvTrace2(
            0, &g_stSceUaSspCall,
            "CUaSspCall(%p)::EvReInvited-100rel configuration is wrong for the received request; rejecting INVITE.",
            this);
        // The member is passed here and not pCtrl, because the policy step may replace the
        // control. RejectReInvite compares its argument with the member to decide whether to empty
        // the slot.
        RejectReInvite(m_spInviteServerEventControl.Get(), uPolicyStatus, pszPolicyReason, pPolicyHeaders);
        return;
    }
    delete pPolicyHeaders;
    // Glare: the peer's offer arrived while the local side was busy with one of its own. The offer
    // is put aside and the current state is left alone; the next state is stored with the offer
    // until the local one is cancelled.
    if (bGlare && pSdp != nullptr)
    {
        // Just one offer can be held. A further one is refused, as storing it would overwrite the
        // first.
        if (m_pstInternalGlaringData != nullptr)
        {
            QvTrace2(0, &g_stSceUaSspCall,
                     "CUaSspCall(%p)::EvReInvited-INVITE received while we were already buffering incoming payload.",
                     this);
            RejectReInvite(m_spInviteServerEventControl.Get(), 500, nullptr, nullptr);
            return;
        }
        HoldGlaringOffer(eNext, pSdp, eType, rInvite);
        return;
    }
    // All checks have passed, so the new state takes effect. It is set before the media session is
    // called, because the session may respond with a description that is judged against this
    // state.
    m_eSessionOfferAnswerState = eNext;
    m_bRetrySessionRefresh = false;
    if (bGlare)
    {
        QvTrace4(0, &g_stSceUaSspCall,
                 "CUaSspCall(%p)::EvReInvited-internal glaring; no payload in received reINVITE, MSP payload will be "
                 "sent in 2xx response.",
                 this);
    }
    else if (pSdp != nullptr)
    {
        QvTrace4(0, &g_stSceUaSspCall,
                 "CUaSspCall(%p)::EvReInvited-reporting IMspOfferAnswerSession::HandleSdp(%p, %p, %i, %i)", this, pSdp,
                 nullptr, eType, 0);
        // The second description and its type are empty because a re-INVITE has no early session.
        m_spMspSession->HandleSdp(pSdp, nullptr, eType, IMspOfferAnswerSession::ESdpType(0));
    }
    else
    {
        QvTrace4(0, &g_stSceUaSspCall, "CUaSspCall(%p)::EvReInvited-reporting IMspOfferAnswerSession::PrepareOffer()",
                 this);
        // An INVITE without a description leaves it to us to make the offer, so the media session
        // is asked for one.
        m_spMspSession->PrepareOffer();
    }
}

// Stores what EvReInvited would have passed on: the payload, its type, the state to enter and the
// request itself. The caller must have checked that nothing is held yet, since the pointer is
// overwritten without freeing an older object.
void CUaSspCall::HoldGlaringOffer(EOfferAnswerState eNext, const CBlob* pSdp, IMspOfferAnswerSession::ESdpType eType,
                                  const CSipPacket& rRequest)
{
    QvTrace4(0, &g_stSceUaSspCall,
             "CUaSspCall(%p)::HoldGlaringOffer-internal glaring; payload will get processed after offer is cancelled.",
             this);
    m_bRetrySessionRefresh = false;
    QvAssert(pSdp != nullptr);
    m_pstInternalGlaringData = new (std::nothrow) SInternalGlaringData();
    if (m_pstInternalGlaringData == nullptr)
    {
        return;
    }
    m_pstInternalGlaringData->m_eNextState = eNext;
    m_pstInternalGlaringData->m_pSessionPayload = pSdp;
    m_pstInternalGlaringData->m_eSdpType = eType;
    m_pstInternalGlaringData->m_spRequest.Reset(&rRequest);
}

// ---- ACK ----

void CUaSspCall::EvAcknowledged(ISipSessionSvc* pSvc, void* opqInvite, const CSipPacket& rAck)
{
    QvTrace6(0, &g_stSceUaSspCall, "CUaSspCall(%p)::EvAcknowledged(%p, %p, %p)", this, pSvc, opqInvite, &rAck);
    // Freed first because each path below ends in a return and none of them needs the data of the
    // original INVITE.
    DeleteServerEventData(opqInvite);
    // The ACK ends the wait for it, and both flags are cleared before the termination test so that
    // a resumed shutdown already sees the new state.
    m_uFlags &= ~static_cast<uint32_t>(eFLAG_NO_MORE_PROVISIONAL | eFLAG_ACK_AWAITED);
    if (IsTerminating())
    {
        // A shutdown may be waiting for this ACK. It continues from that step, and a body in the
        // ACK is no longer of interest.
        ResumeShutdownStep(eSTEP_WAIT_FOR_FINAL_INVITE_ACK);
        return;
    }
    const CBlob* pSdp = nullptr;
    if (HasBody(rAck) && QV_FAILED(GetPacketPayload(rAck, pSdp, nullptr)))
    {
        QvTrace2(0, &g_stSceUaSspCall,
                 "CUaSspCall(%p)::EvAcknowledged-payload could not be processed; terminating call.", this);
        StartShutdownOrTrace(IUaSspCallMgr::eREASON_PROTOCOL_ERROR, "EvAcknowledged");
        return;
    }
    // In these two states our 2xx carried the offer, so the ACK has to bring the answer. In any
    // other state the exchange was finished earlier and the ACK must come without a description.
    // Both kinds of mismatch end the call.
    const bool bOfferIn2xx = m_eSessionOfferAnswerState == eOA_REQUESTED_OFFER_SENT_IN_2XX ||
                             m_eSessionOfferAnswerState == eOA_OFFER_SENT_IN_2XX;
    if (pSdp != nullptr)
    {
        if (!bOfferIn2xx)
        {
            QvTrace2(0, &g_stSceUaSspCall,
                     "CUaSspCall(%p)::EvAcknowledged-ACK not supposed to contain session payload; terminating call.",
                     this);
            StartShutdownOrTrace(IUaSspCallMgr::eREASON_PROTOCOL_ERROR, "EvAcknowledged");
            return;
        }
        // The exchange is closed before the answer is handed over, so that a new offer made from
        // within HandleSdp starts from the idle state.
        m_eSessionOfferAnswerState = eOA_IDLE;
        QvTrace4(0, &g_stSceUaSspCall,
                 "CUaSspCall(%p)::EvAcknowledged-reporting IMspOfferAnswerSession::HandleSdp(%p, %p, %i, %i)", this,
                 pSdp, nullptr, 4, 0);
        m_spMspSession->HandleSdp(pSdp, nullptr, IMspOfferAnswerSession::eSDP_RELIABLE_ANSWER,
                                  IMspOfferAnswerSession::ESdpType(0));
        return;
    }
    if (bOfferIn2xx)
    {
        QvTrace2(0, &g_stSceUaSspCall,
                 "CUaSspCall(%p)::EvAcknowledged-did not received expected session payload; terminating call.", this);
        StartShutdownOrTrace(IUaSspCallMgr::eREASON_PROTOCOL_ERROR, "EvAcknowledged");
        return;
    }
    // A description that had to wait for the ACK is sent now. The pointer is detached first:
    // EvNewSdpToSend may defer again and fill the member, and that new object must not be deleted
    // here.
    if (m_pstDeferredSdpToSend != nullptr)
    {
        SDeferredSdpToSend* pDeferred = m_pstDeferredSdpToSend;
        m_pstDeferredSdpToSend = nullptr;
        EvNewSdpToSend(pDeferred->m_pSessionSdp, nullptr, pDeferred->m_eMessageType, pDeferred->m_uRequiredExtensions);
        delete pDeferred;
    }
}

// A null answer gives an ACK without a body. Ownership of the answer passes to Ack(); if the
// session service is missing, COwned frees the answer and the method returns false.
bool CUaSspCall::SendAck(COwned<CSipMessageBody> answer)
{
    const CSharedPtr<ISipSessionSvc> spSessionSvc = QueryShared<ISipSessionSvc>(m_spContext.Get(), IID_ISipSessionSvc);
    if (!spSessionSvc)
    {
        return false;
    }
    return QV_SUCCEEDED(
        spSessionSvc->Ack(NewCapabilityHeaders(m_capabilities, uCAPABILITY_HEADERS_ACK), answer.release()));
}

// EvSuccess holds back the ACK when the 2xx contains an offer, so that it can carry the answer. If
// no answer will come, this sends the overdue ACK without a body. In any other state it does
// nothing, and since it sets the state to idle, a second call sends nothing more.
void CUaSspCall::AcknowledgeUnansweredOffer()
{
    if (m_eSessionOfferAnswerState != eOA_OFFER_RECEIVED_IN_2XX)
    {
        return;
    }
    QvTrace2(0, &g_stSceUaSspCall,
             "CUaSspCall(%p)::AcknowledgeUnansweredOffer-no answer to the 2xx's offer; acknowledging it without one.",
             this);
    m_eSessionOfferAnswerState = eOA_IDLE;
    if (!SendAck(nullptr))
    {
        QvTrace2(0, &g_stSceUaSspCall,
                 "CUaSspCall(%p)::AcknowledgeUnansweredOffer-failed to send ACK for 2xx; ignoring error.", this);
    }
}

// For callers that have nothing else to do when the shutdown doesn't start. A failure is taken to
// mean that one is already running and is just traced, with pszOperation naming the caller.
void CUaSspCall::StartShutdownOrTrace(IUaSspCallMgr::ETerminationReason eReason, const char* pszOperation)
{
    if (QV_FAILED(StartShutdown(eReason)))
    {
        TraceAlreadyShuttingDown(pszOperation);
    }
}

// ---- Responses to our INVITE ----

void CUaSspCall::EvProgress(ISipSessionSvc* pSvc, ISipClientEventControl* pCtrl, const CSipPacket& rResponse)
{
    NotePeerSignalling(rResponse);
    QvTrace6(0, &g_stSceUaSspCall, "CUaSspCall(%p)::EvProgress(%p, %p, %p)", this, pSvc, pCtrl, &rResponse);
    pCtrl->ClearClientEvents();
    // A provisional response can't change the course of a call that is ending; the shutdown goes
    // on when the final response arrives.
    if (IsTerminating())
    {
        QvTrace4(0, &g_stSceUaSspCall, "CUaSspCall(%p)::EvProgress-call is terminating; ignoring response.", this);
        return;
    }
    QvAssert(m_spMspSession != nullptr);
    const unsigned int uCode = StatusOf(rResponse);
    // A 100 is sent by the next hop and says nothing about the peer's extensions, so it doesn't
    // touch the stored capabilities.
    if (uCode != 100)
    {
        CSipHeader* pUnsupported = nullptr;
        if (QV_FAILED(SetPeerSipCapabilities(rResponse, pUnsupported)))
        {
            // There is no response to a response, so the list of unsupported options can't be sent
            // anywhere and is freed.
            delete pUnsupported;
            QvTrace2(0, &g_stSceUaSspCall,
                     "CUaSspCall(%p)::EvProgress-some Require cannot be fulfilled or parsed; terminating call.", this);
            StartShutdownOrTrace(IUaSspCallMgr::eREASON_UNSUPPORTED_EXTENSION, "EvProgress");
            return;
        }
    }
    // The flag lets the media session hear about the ringing once per INVITE, even if several 180
    // responses arrive. EvSuccess and EvFailure clear it, so the next INVITE can report again.
    if (uCode == 180 && (m_uFlags & eFLAG_REMOTE_USER_NOTIFIED) == 0 && m_spMspSession != nullptr)
    {
        m_uFlags |= eFLAG_REMOTE_USER_NOTIFIED;
        QvTrace4(0, &g_stSceUaSspCall,
                 "CUaSspCall(%p)::EvProgress-reporting IMspOfferAnswerSession::RemoteUserNotified()", this);
        m_spMspSession->RemoteUserNotified();
    }
    const bool bEstablished = (m_uFlags & eFLAG_ESTABLISHED) != 0;
    if (HasBody(rResponse) && m_spMspSession != nullptr)
    {
        const CBlob* pSession = nullptr;
        const CBlob* pEarly = nullptr;
        // Early-session descriptions count only until the call is established and only if the
        // early session wasn't switched off. Otherwise a null pointer is passed and they are not
        // read.
        const bool bWantEarly = m_eEarlySessionOfferAnswerState != eOA_DISABLED && !bEstablished;
        if (QV_FAILED(GetPacketPayload(rResponse, pSession, bWantEarly ? &pEarly : nullptr)))
        {
            QvTrace2(0, &g_stSceUaSspCall, "CUaSspCall(%p)::EvProgress-payload could not be processed; ignoring error.",
                     this);
        }
        else
        {
            // Set once the payload was read, even if the checks below then drop both descriptions.
            // The final response clears it.
            m_bProvisionalPayloadReceived = true;
            // A description in a provisional response makes sense only as an answer to an offer in
            // our INVITE. In another state it is dropped without ending the call. The early
            // session is judged by its own state, so one of the two can be dropped while the other
            // is passed on.
            if (pSession != nullptr && m_eSessionOfferAnswerState != eOA_REQUESTED_OFFER_SENT_IN_INVITE &&
                m_eSessionOfferAnswerState != eOA_OFFER_SENT_IN_INVITE)
            {
                QvTrace2(0, &g_stSceUaSspCall,
                         "CUaSspCall(%p)::EvProgress-session payload has been received in wrong state (%i); ignoring "
                         "session payload.",
                         this, m_eSessionOfferAnswerState);
                pSession = nullptr;
            }
            if (pEarly != nullptr && m_eEarlySessionOfferAnswerState != eOA_REQUESTED_OFFER_SENT_IN_INVITE &&
                m_eEarlySessionOfferAnswerState != eOA_OFFER_SENT_IN_INVITE)
            {
                QvTrace2(0, &g_stSceUaSspCall,
                         "CUaSspCall(%p)::EvProgress-early-session payload has been received in wrong state (%i, %i); "
                         "ignoring early-session payload.",
                         this, m_eSessionOfferAnswerState, m_eEarlySessionOfferAnswerState);
                pEarly = nullptr;
            }
            if (pSession != nullptr || pEarly != nullptr)
            {
                QvTrace4(0, &g_stSceUaSspCall,
                         "CUaSspCall(%p)::EvProgress-reporting IMspOfferAnswerSession::HandleSdp(%p, %p, %i, %i)", this,
                         pSession, pEarly, 3, 3);
                m_spMspSession->HandleSdp(pSession, pEarly, IMspOfferAnswerSession::eSDP_UNRELIABLE_PROVISIONAL,
                                          IMspOfferAnswerSession::eSDP_UNRELIABLE_PROVISIONAL);
            }
        }
    }
    // Provisional responses to a re-INVITE are not shown as call progress: the call is already up
    // for the user and for the transferor.
    if (!bEstablished)
    {
        ReportInviteProgress(rResponse);
    }
}

void CUaSspCall::ReportInviteProgress(const CSipPacket& rResponse)
{
    const unsigned int uCode = StatusOf(rResponse);
    // If this call was started by a transfer, each provisional response except 100 is also passed
    // to the notifier. A failure there doesn't affect the call itself.
    if (uCode != 100 && m_spTransfereeNotifier != nullptr && rResponse.GetStatusLine() != nullptr &&
        QV_FAILED(m_spTransfereeNotifier->ReportTransferProgress(*rResponse.GetStatusLine())))
    {
        QvTrace2(0, &g_stSceUaSspCall, "CUaSspCall(%p)::EvProgress-failed to send NOTIFY for response; ignoring error.",
                 this);
    }
    // Once the call counts as terminated, or has no manager, nothing more may be reported. The
    // notifier above was served before this check.
    if ((m_uFlags & eFLAG_TERMINATED) != 0 || m_pMgr == nullptr)
    {
        QvTrace4(0, &g_stSceUaSspCall,
                 "CUaSspCall(%p)::EvProgress-terminated; NOT reporting IUaSspCallMgr::EvProgress(%p, %u, %p, %p)", this,
                 static_cast<IUaSspCall*>(this), uCode, rResponse.GetStatusLine(), nullptr);
        return;
    }
    const CString strReason =
        rResponse.GetStatusLine() != nullptr ? rResponse.GetStatusLine()->GetReasonPhrase() : CString();
    QvTrace4(0, &g_stSceUaSspCall, "CUaSspCall(%p)::EvProgress-reporting IUaSspCallMgr::EvProgress(%p, %u, %p, %p)",
             this, static_cast<IUaSspCall*>(this), uCode, &strReason, nullptr);
    m_pMgr->EvProgress(this, static_cast<uint16_t>(uCode), strReason, nullptr);
}

// Ends the reporting for a transferred call. bFailed says that the call is being given up although
// the response itself may be a success.
void CUaSspCall::ReportFinalStatusToTransferee(const CSipPacket& rResponse, bool bFailed)
{
    if (m_spTransfereeNotifier == nullptr)
    {
        return;
    }
    // Moving the pointer out leaves the member empty, so the final status is reported once, and a
    // later call returns at the test above. The local copy keeps the notifier alive during the
    // report.
    const CSharedPtr<IUaSspCall> spNotifier = std::move(m_spTransfereeNotifier);
    CSipStatusLine stStatus;
    // With bFailed set, a 200 from the peer is reported as 500, because the transfer did not lead
    // to a usable call. The same replacement serves a response without a status line.
    if (bFailed || rResponse.GetStatusLine() == nullptr)
    {
        stStatus.Set(500, CString());
    }
    else
    {
        stStatus = *rResponse.GetStatusLine();
    }
    if (QV_FAILED(spNotifier->ReportTransferProgress(stStatus)))
    {
        QvTrace2(
            0, &g_stSceUaSspCall,
            "CUaSspCall(%p)::ReportFinalStatusToTransferee-failed to send final NOTIFY to transferor; ignoring error.",
            this);
    }
}

// Handles the 2xx to our initial INVITE or to a re-INVITE. Problems found in the response are only
// marked at first, because the 2xx has to be acknowledged even when the call is then ended. The
// order is: read the response, send the ACK if it can go now, give the transferor the final
// status, and then resume a shutdown, start one, or inform the media session and the manager.
void CUaSspCall::EvSuccess(ISipSessionSvc* pSvc, ISipClientEventControl* pCtrl, const CSipPacket& rResponse)
{
    NotePeerSignalling(rResponse);
    QvTrace6(0, &g_stSceUaSspCall, "CUaSspCall(%p)::EvSuccess(%p, %p, %p)", this, pSvc, pCtrl, &rResponse);
    pCtrl->ClearClientEvents();
    m_uFlags &= ~static_cast<uint32_t>(eFLAG_CLIENT_INVITE_PENDING);
    // Must be read before the next line sets the flag: it is the only thing here that tells a
    // re-INVITE from the first INVITE.
    const bool bReInvite = (m_uFlags & eFLAG_ESTABLISHED) != 0;
    m_uFlags |= eFLAG_ESTABLISHED;
    NotePhase();
    m_spInviteClientTransaction.Reset(nullptr);

    bool bMarked = false;
    IUaSspCallMgr::ETerminationReason eReason = IUaSspCallMgr::eREASON_UNSPECIFIED;
    const CBlob* pSdp = nullptr;
    IMspOfferAnswerSession::ESdpType eType = IMspOfferAnswerSession::ESdpType(0);
    bool bOfferReceived = false;
    if (!IsTerminating())
    {
        CSipHeader* pUnsupported = nullptr;
        if (QV_FAILED(SetPeerSipCapabilities(rResponse, pUnsupported)))
        {
            delete pUnsupported;
            QvTrace2(0, &g_stSceUaSspCall,
                     "CUaSspCall(%p)::EvSuccess-some Require cannot be fulfilled or parsed; terminating call.", this);
            bMarked = true;
            eReason = IUaSspCallMgr::eREASON_UNSUPPORTED_EXTENSION;
        }
        else if (HasBody(rResponse) && QV_FAILED(GetPacketPayload(rResponse, pSdp, nullptr)))
        {
            QvTrace2(0, &g_stSceUaSspCall,
                     "CUaSspCall(%p)::EvSuccess-payload could not be processed; terminating call.", this);
            bMarked = true;
            eReason = IUaSspCallMgr::eREASON_PROTOCOL_ERROR;
        }
        else
        {
            EOfferAnswerState eNext = m_eSessionOfferAnswerState;
            // Reports whether the description is an answer to our offer or an offer of its own. In
            // the second case bOfferReceived is true, the ACK isn't sent below, and the state
            // eOA_OFFER_RECEIVED_IN_2XX records that it is still owed.
            if (QV_FAILED(GetNextStateForInviteReliableResponse(
                    pSdp, m_eSessionOfferAnswerState, eOA_OFFER_RECEIVED_IN_2XX, eNext, eType, bOfferReceived)))
            {
                QvTrace2(
                    0, &g_stSceUaSspCall,
                    "CUaSspCall(%p)::EvSuccess-session payload (%p) is not correct for state (%i); terminating call.",
                    this, pSdp, m_eSessionOfferAnswerState);
                bMarked = true;
                eReason = IUaSspCallMgr::eREASON_PROTOCOL_ERROR;
                // Cleared so that the ACK goes out at once without a body and the unsuitable
                // description isn't passed to the media session.
                bOfferReceived = false;
                pSdp = nullptr;
            }
            else
            {
                m_eSessionOfferAnswerState = eNext;
            }
            // The early session ends with the 2xx.
            m_eEarlySessionOfferAnswerState = eOA_DISABLED;
        }
    }
    // An offer in the 2xx: the ACK carries the proxy's answer.
    if ((!bOfferReceived || IsTerminating() || bMarked) && !SendAck(nullptr))
    {
        QvTrace2(0, &g_stSceUaSspCall, "CUaSspCall(%p)::EvSuccess-failed to send ACK for 2xx; ignoring error.", this);
    }
    if (m_spTransfereeNotifier != nullptr)
    {
        QvAssert(!bReInvite);
        // bMarked turns the peer's 2xx into a failure for the transferor, since this call is about
        // to be shut down.
        ReportFinalStatusToTransferee(rResponse, bMarked);
    }
    if (IsTerminating())
    {
        if (m_eShutdownStep == eSTEP_TERMINATE_OUTGOING_REQUESTS)
        {
            QvTrace4(0, &g_stSceUaSspCall,
                     "CUaSspCall(%p)::EvSuccess-Was waiting for INVITE final response to terminate; terminating call.",
                     this);
        }
        else
        {
            QvTrace4(0, &g_stSceUaSspCall,
                     "CUaSspCall(%p)::EvSuccess-2xx response received while in %i shutdown step; ignoring.", this,
                     m_eShutdownStep);
        }
        // The shutdown may have been waiting for the INVITE to get its final response. The step is
        // named so that the resumption applies to that wait.
        ResumeShutdownStep(eSTEP_TERMINATE_OUTGOING_REQUESTS);
    }
    else if (bMarked)
    {
        StartShutdownOrTrace(eReason, "EvSuccess");
    }
    else
    {
        // Lets the 180 of a later INVITE be reported again.
        m_uFlags &= ~static_cast<uint32_t>(eFLAG_REMOTE_USER_NOTIFIED);
        // The acceptance is announced before the description is handed over, and only for the
        // first INVITE. A re-INVITE changes the media of a call that was accepted long ago.
        if (!bReInvite && m_spMspSession != nullptr)
        {
            QvTrace4(0, &g_stSceUaSspCall,
                     "CUaSspCall(%p)::EvSuccess-reporting IMspOfferAnswerSession::RemoteUserAccepted()", this);
            m_spMspSession->RemoteUserAccepted();
        }
        if (pSdp != nullptr && m_spMspSession != nullptr)
        {
            QvTrace4(0, &g_stSceUaSspCall,
                     "CUaSspCall(%p)::EvSuccess-reporting IMspOfferAnswerSession::HandleSdp(%p, %p, %i, %i)", this,
                     pSdp, nullptr, eType, 0);
            m_spMspSession->HandleSdp(pSdp, nullptr, eType, IMspOfferAnswerSession::ESdpType(0));
        }
        // An offer the proxy could not take ends the call at once: it was never answered for the user.
        if (!bReInvite && m_pMgr != nullptr && !IsTerminating())
        {
            QvTrace4(0, &g_stSceUaSspCall, "CUaSspCall(%p)::EvSuccess-reporting IUaSspCallMgr::EvAnswered(%p)", this,
                     static_cast<IUaSspCall*>(this));
            m_pMgr->EvAnswered(this);
        }
    }
    m_bProvisionalPayloadReceived = false;
}

// Handles a final failure of our INVITE. A failed initial INVITE ends the call. A failed re-INVITE
// normally leaves the call up with its former session, except for 408 and 481, which end it.
void CUaSspCall::EvFailure(ISipSessionSvc* pSvc, ISipClientEventControl* pCtrl, const CSipPacket& rResponse)
{
    QvTrace6(0, &g_stSceUaSspCall, "CUaSspCall(%p)::EvFailure(%p, %p, %p)", this, pSvc, pCtrl, &rResponse);
    pCtrl->ClearClientEvents();
    m_uFlags &= ~static_cast<uint32_t>(eFLAG_REMOTE_USER_NOTIFIED | eFLAG_CLIENT_INVITE_PENDING);
    NotePhase();
    m_spInviteClientTransaction.Reset(nullptr);
    const unsigned int uCode = StatusOf(rResponse);
    bool bMarked = false;
    const bool bEstablished = (m_uFlags & eFLAG_ESTABLISHED) != 0;
    if (IsTerminating())
    {
        QvTrace4(0, &g_stSceUaSspCall,
                 "CUaSspCall(%p)::EvFailure-Response received while in %i shutdown step; ignoring.", this,
                 m_eShutdownStep);
        bMarked = true;
    }
    else if (bEstablished)
    {
        // These two mean that the peer no longer answers or no longer knows the dialog, so keeping
        // the call would be pointless.
        if (uCode == 408 || uCode == 481)
        {
            bMarked = true;
        }
        else if (uCode == 491)
        {
            ResolveReInviteGlare();
        }
        else if (m_eSessionOfferAnswerState == eOA_REQUESTED_OFFER_SENT_IN_INVITE ||
                 m_eSessionOfferAnswerState == eOA_OFFER_SENT_IN_INVITE)
        {
            if (m_spMspSession != nullptr)
            {
                QvTrace4(0, &g_stSceUaSspCall,
                         "CUaSspCall(%p)::EvFailure-reporting IMspOfferAnswerSession::CancelOffer()", this);
                // The offer in the re-INVITE was refused. The media session withdraws it and the
                // state returns to idle, so that a new offer can be made later.
                m_spMspSession->CancelOffer();
            }
            m_eSessionOfferAnswerState = eOA_IDLE;
        }
    }
    else
    {
        const CString strReason =
            rResponse.GetStatusLine() != nullptr ? rResponse.GetStatusLine()->GetReasonPhrase() : CString();
        if (m_pMgr != nullptr && (m_uFlags & eFLAG_TERMINATED) == 0)
        {
            QvTrace4(0, &g_stSceUaSspCall,
                     "CUaSspCall(%p)::EvFailure-reporting IUaSspCallMgr::EvFailed(%p, %u, %p, %u)", this,
                     static_cast<IUaSspCall*>(this), uCode, &strReason, RetryAfterOf(rResponse));
            m_pMgr->EvFailed(this, static_cast<uint16_t>(uCode), strReason, RetryAfterOf(rResponse));
        }
        bMarked = true;
    }
    if (!bEstablished)
    {
        // The peer's own status is passed on, so the transferor learns the real cause, for example
        // 486. Failures of a re-INVITE are left out.
        ReportFinalStatusToTransferee(rResponse, false);
    }
    // Asked afresh, because the manager may have started the shutdown from within EvFailed. In
    // that case the shutdown is resumed and not started a second time.
    if (IsTerminating())
    {
        ResumeShutdownStep(eSTEP_TERMINATE_OUTGOING_REQUESTS);
    }
    else if (bMarked)
    {
        StartShutdownOrTrace(IUaSspCallMgr::eREASON_CALL_FAILED, "EvFailure");
    }
    m_bProvisionalPayloadReceived = false;
}

// Handles a 491 to our re-INVITE: both sides sent one at the same time. Depending on who needed
// the offer, the media session is told to try again after a delay, or the session refresh is
// marked for another attempt. Either way the state ends up idle.
void CUaSspCall::ResolveReInviteGlare()
{
    switch (m_eSessionOfferAnswerState)
    {
    case eOA_OFFER_SENT_IN_INVITE:
    case eOA_OFFER_SENT_IN_2XX:
    case eOA_OFFER_SENT_IN_RELIABLE_1XX:
        if (m_spMspSession != nullptr)
        {
            // The delay depends on which side created the Call-ID. SIP gives the two sides
            // different waiting ranges, so that their second attempts are unlikely to collide
            // again.
            const unsigned int uDelayMs = CUaSspOfferAnswer::GlareDelayMs((m_uFlags & eFLAG_CALL_ID_OWNER) != 0);
            QvTrace4(0, &g_stSceUaSspCall, "CUaSspCall(%p)::EvFailure-reporting IMspOfferAnswerSession::GlareError(%u)",
                     this, uDelayMs);
            m_spMspSession->GlareError(uDelayMs);
        }
        break;
    case eOA_REQUESTED_OFFER_SENT_IN_INVITE:
    case eOA_REQUESTED_OFFER_SENT_IN_2XX:
    case eOA_REQUESTED_OFFER_SENT_IN_RELIABLE_1XX:
        if (m_spMspSession != nullptr)
        {
            QvTrace4(0, &g_stSceUaSspCall, "CUaSspCall(%p)::EvFailure-reporting IMspOfferAnswerSession::CancelOffer()",
                     this);
            m_spMspSession->CancelOffer();
        }
        // These states, like the default case, don't leave the retry to the media session. The
        // flag records that the refresh still has to be repeated; an accepted re-INVITE from the
        // peer clears it again.
        m_bRetrySessionRefresh = true;
        break;
    default: m_bRetrySessionRefresh = true; break;
    }
    m_eSessionOfferAnswerState = eOA_IDLE;
}

// ---- CANCEL, invalid requests, missing ACK ----

void CUaSspCall::EvInviteCancelled(ISipSessionSvc* pSvc, ISipServerEventControl* pInviteCtrl, const CSipPacket& rCancel)
{
    QvTrace6(0, &g_stSceUaSspCall, "CUaSspCall(%p)::EvInviteCancelled(%p, %p, %p)", this, pSvc, pInviteCtrl, &rCancel);
    QvTrace4(0, &g_stSceUaSspCall, "CUaSspCall(%p)::EvInviteCancelled-call has been cancelled; terminating call.",
             this);
    QvAssert(m_spInviteServerEventControl != nullptr);
    // The INVITE itself gets the 487; no response to the CANCEL is sent from here. The control is
    // released before the shutdown starts, so the shutdown finds no INVITE left to answer.
    if (m_spInviteServerEventControl != nullptr)
    {
        if (QV_FAILED(m_spInviteServerEventControl->SendResponse(
                487, nullptr, NewCapabilityHeaders(m_capabilities, uCAPABILITY_HEADERS), nullptr)))
        {
            QvTrace2(0, &g_stSceUaSspCall, "CUaSspCall(%p)::EvInviteCancelled-failed to send response; ignoring error.",
                     this);
        }
        m_spInviteServerEventControl.Reset(nullptr);
    }
    StartShutdownOrTrace(IUaSspCallMgr::eREASON_REMOTE_CANCELLED, "EvInviteCancelled");
}

// In contrast to a cancelled initial INVITE, the call goes on with its former session. The offer
// is withdrawn from the media session and the INVITE gets a 487; the call ends only if that
// response can't be sent.
void CUaSspCall::EvReInviteCancelled(ISipSessionSvc* pSvc, ISipServerEventControl* pInviteCtrl,
                                     const CSipPacket& rCancel)
{
    QvTrace6(0, &g_stSceUaSspCall, "CUaSspCall(%p)::EvReInviteCancelled(%p, %p, %p)", this, pSvc, pInviteCtrl,
             &rCancel);
    if (m_spMspSession != nullptr)
    {
        QvTrace4(0, &g_stSceUaSspCall,
                 "CUaSspCall(%p)::EvReInviteCancelled-reporting IMspOfferAnswerSession::CancelOffer()", this);
        m_spMspSession->CancelOffer();
    }
    // Done even if no control is held any more, so the negotiation is idle on every path out of
    // here.
    m_eSessionOfferAnswerState = eOA_IDLE;
    if (m_spInviteServerEventControl == nullptr)
    {
        return;
    }
    // The control is moved out before the response is sent. NotePhase then sees no pending INVITE,
    // and code reached from SendResponse can't answer the same one twice.
    CSharedPtr<ISipServerEventControl> spCtrl = std::move(m_spInviteServerEventControl);
    NotePhase();
    const QvResult res =
        spCtrl->SendResponse(487, nullptr, NewCapabilityHeaders(m_capabilities, uCAPABILITY_HEADERS), nullptr);
    spCtrl.Reset(nullptr);
    if (QV_FAILED(res))
    {
        QvTrace2(0, &g_stSceUaSspCall, "CUaSspCall(%p)::EvReInviteCancelled-failed to send response; terminating call.",
                 this);
        StartShutdownOrTrace(IUaSspCallMgr::eREASON_INTERNAL_ERROR, "EvReInviteCancelled");
    }
}

// Decides whether the call can survive a request that was found invalid. It sends no response and
// acts only on the method: a BYE ends the call even when malformed, because the peer wants to
// leave.
void CUaSspCall::EvInvalidInvite(ISipSessionSvc* pSvc, void* opqRequest, const CSipPacket& rRequest, int nResult)
{
    QvTrace6(0, &g_stSceUaSspCall, "CUaSspCall(%p)::EvInvalidInvite(%p, %p, %p, %x)", this, pSvc, opqRequest, &rRequest,
             nResult);
    DeleteServerEventData(opqRequest);
    if (IsTerminating() || rRequest.GetRequestLine() == nullptr)
    {
        return;
    }
    const ESipMethod eMethod = rRequest.GetRequestLine()->GetMethod();
    // True while no INVITE is pending, held or completed. An invalid INVITE then leaves the call
    // without a reason to exist. With an INVITE pending or a call established, the bad request is
    // ignored and the call stays.
    const bool bNoInvite =
        (m_uFlags & (eFLAG_CLIENT_INVITE_PENDING | eFLAG_ESTABLISHED)) == 0 && m_spInviteServerEventControl == nullptr;
    if (eMethod == eSIP_METHOD_BYE || (eMethod == eSIP_METHOD_INVITE && bNoInvite))
    {
        QvTrace4(0, &g_stSceUaSspCall,
                 "CUaSspCall(%p)::EvInvalidInvite-An invalid %i request has been received; terminating call.", this,
                 eMethod);
        StartShutdownOrTrace(IUaSspCallMgr::eREASON_PROTOCOL_ERROR, "EvInvalidInvite");
    }
}

void CUaSspCall::EvInviteSuccessResponseTimeout(ISipSessionSvc* pSvc, void* opqInvite, const CSipPacket& r2xx)
{
    QvTrace6(0, &g_stSceUaSspCall, "CUaSspCall(%p)::EvInviteSuccessResponseTimeout(%p, %p, %p)", this, pSvc, opqInvite,
             &r2xx);
    // No ACK is expected any more. The flag is cleared before a shutdown is resumed or started, so
    // that the shutdown doesn't wait for it again.
    m_uFlags &= ~static_cast<uint32_t>(eFLAG_ACK_AWAITED);
    if (IsTerminating())
    {
        // The same step that EvAcknowledged resumes: for a call that is ending, a timeout finishes
        // the wait just as the ACK would.
        ResumeShutdownStep(eSTEP_WAIT_FOR_FINAL_INVITE_ACK);
        return;
    }
    QvTrace2(0, &g_stSceUaSspCall,
             "CUaSspCall(%p)::EvInviteSuccessResponseTimeout-Did not receive INVITE in time; terminating call.", this);
    StartShutdownOrTrace(IUaSspCallMgr::eREASON_PROTOCOL_ERROR, "EvInviteSuccessResponseTimeout");
}
