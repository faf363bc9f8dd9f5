/*
 * Runs one SIP call with a single audio stream over the client engine's call, session and media
 * objects, and passes its events to a manager. Invite builds an outgoing call; an incoming one is
 * handed to the constructor, set up in EvCalled and announced only in
 * EvMediaResourceReservationComplete. Forks, a replaced dialog and a transfer target are held
 * beside the main call, and EvTerminated sorts these out before it treats the main call as ended.
 * Engine calls may report back before they return, and a report may delete the object. Without a
 * manager the object serves an OPTIONS request and deletes itself.
 */
#include "ZevEngine/ZevCall/CZezuzSipCall.h"

#include <new>

#include "Framework/Basic/QvAssert.h"
#include "Framework/Basic/QvTrace.h"
#include "Framework/ECom/EComFactory.h"
#include "Framework/ECom/EComShared.h"
#include "Framework/ECom/EComUtils.h"
#include "Rtp/MteiDavu/MteiDavuInterfaces.h"
#include "Sce/SceCoreComponents/ISceBasicExtensionControl.h"
#include "Sce/SceCoreComponents/ISceUserConfig.h"
#include "Sce/SceCoreComponents/ISceUserSecurityConfig.h"
#include "Sce/SceMsp/CMspUserConfig.h"
#include "Sce/SceMsp/IMspMedia.h"
#include "Sce/SceSipTypes/CSceSipCapabilities.h"
#include "Sce/SceUaSsp/IPrivateUaSspCallReplaces.h"
#include "Sce/SceUaSsp/IUaSspCall.h"
#include "Sce/SceUaSsp/IUaSspCallConfig.h"
#include "Sce/SceUaSsp/IUaSspCallEventInfo.h"
#include "SipStack/SipParser/CNameAddr.h"
#include "SipStack/SipParser/CSipPacket.h"
#include "SipStack/SipParser/CSipUri.h"
#include "ZevEngine/Config/CZezuzAccountSettings.h"
#include "ZevEngine/Config/CZezuzSettings.h"
#include "ZevEngine/ZevCall/ZevCallTrace.h"

#define TRACE_NODE (&g_stZevSipEngineCZezuzSipCall)

// These two values are tags kept in a call's opaque field, compared but never dereferenced. A fork
// is tagged when it is reported, the initial call when it answers; EvAnswered reads the tags to
// tell whether some call has already won.
void* const CZezuzSipCall::ms_opqFORKED_CALL = reinterpret_cast<void*>(1);
void* const CZezuzSipCall::ms_opqANSWERED_CALL = reinterpret_cast<void*>(2);

namespace
{
// ACK, BYE, CANCEL, INVITE, NOTIFY, OPTIONS, REFER, SUBSCRIBE.
const uint32_t uCALL_METHODS = 0x48D7;
// replaces, timer.
const uint32_t uCALL_OPTION_TAGS = 0x21000;
// application/sdp, message/sipfrag, multipart/mixed.
const uint32_t uCALL_PAYLOADS = 0x2810000;
// refer.
const uint32_t uCALL_EVENTS = 0x80;

// Takes the reports of calls whose SIP call is gone.
class CDetachedCallMgr : public IUaSspCallMgr
{
public:
    void EvCalled(IUaSspCall*, const CNameAddr&, const CNameAddr&, IEComUnknown*) override {}
    void EvProgress(IUaSspCall*, uint16_t, const CString&, const CNameAddr*) override {}
    void EvForkedCall(IUaSspCall*, IUaSspCall*) override {}
    void EvAnswered(IUaSspCall*) override {}
    void EvFailed(IUaSspCall*, uint16_t, const CString&, unsigned int) override {}
    void EvTerminated(IUaSspCall*, ETerminationReason) override {}
    void EvTransfereeTransferRequested(IUaSspCall*, const CNameAddr&) override {}
    void EvTransfereeTransferResult(IUaSspCall*, ETransferReport) override {}
    void EvTransferorTransferResult(IUaSspCall*, ETransferReport) override {}
};

// One instance can serve any number of calls, since it has no state. It must exist for as long as
// a detached call may still report.
CDetachedCallMgr g_detachedCallMgr;

// Returns null when memory runs out. The caller owns the copy and has to delete it.
CNameAddr* CopyOf(const CNameAddr& rAddr)
{
    return new (std::nothrow) CNameAddr(rAddr);
}
}  // namespace

// A null pMgr marks the OPTIONS instance, which skips the port and media settings. A null pCall
// means an outgoing call, whose SIP call Invite creates later. Failed queries are not reported
// from here; Invite checks the endpoint and the call configuration before it uses them.
CZezuzSipCall::CZezuzSipCall(IZezuzSipCallMgr* pMgr, ISceUserConfig* pUserConfig, ESrtpConfigOptions eSrtp,
                             IUaSspCall* pCall, CZezuzSettings* pSettings)
    : CZezuzSceBase(pSettings),
      m_pMgr(pMgr),
      m_eSrtpOption(eSrtp),
      m_pFromAddr(nullptr),
      m_pToAddr(nullptr),
      m_uProgressLevel(0),
      m_bAnswered(false),
      m_bMediaIncompatible(false),
      m_pTransferTargetFromAddr(nullptr),
      m_bOwnTransferTarget(false),
      m_bHandedOver(false)
{
    QvAssert(pUserConfig != NULL);
    m_spEndpoint = AcquireEndpoint();
    QvAssert(m_spEndpoint.Get() != NULL);
    m_spCallConfig = QueryShared<IUaSspCallConfig>(pUserConfig, IID_IUaSspCallConfig);

    CSharedPtr<CZezuzAccountSettings> spAccount =

        pSettings != nullptr ? pSettings->HoldActiveAccount() : CSharedPtr<CZezuzAccountSettings>();

    CZezuzAccountSettings* pAccount = spAccount.Get();
    if (m_pMgr != nullptr && pUserConfig != nullptr && pAccount != nullptr)
    {
        CSharedPtr<IEndpointAudioConfig> spAudioConfig =
            QueryShared<IEndpointAudioConfig>(pUserConfig, IID_IEndpointAudioConfig);
        if (spAudioConfig)
        {
            // These values apply if GetRtpPorts leaves them untouched. The range is written to the
            // user configuration in the constructor, so it is in place before
            // CreateMspMediaEngineSession asks the endpoint for a media session.
            uint16_t uFirst = 10000;
            uint16_t uLast = 10050;
            pAccount->GetRtpPorts(&uFirst, &uLast);
            spAudioConfig->SetRtpBasePort(uFirst);
            spAudioConfig->SetRtpMaxPort(uLast);
        }
        CSharedPtr<IMspUserConfig> spMspConfig = QueryShared<IMspUserConfig>(pUserConfig, IID_IMspUserConfig);
        if (spMspConfig)
        {
            spMspConfig->ForceSendrecvOnLocalResume(pAccount->IsSendrecvOnLocalResumeForced());
        }
    }

    if (pCall != nullptr)
    {
        // The incoming call already exists in the client engine, so this object registers at once
        // for both its call reports and its extension callbacks. Invite does the same for a new
        // call through ConfigureNewCall.
        m_spUaSspCall.Reset(pCall);
        pCall->SetManager(this);
        CSharedPtr<ISceBasicExtensionControl> spBasicExtensionControl =
            QueryShared<ISceBasicExtensionControl>(pCall, IID_ISceBasicExtensionControl);
        QvAssert(spBasicExtensionControl != NULL);
        if (spBasicExtensionControl)
        {
            spBasicExtensionControl->SetBasicExtensionManager(this);
        }
    }
}

// Works in two stages: first the calls still held are detached, then the references are released.
// The order matters, because DetachCall needs the pointers that the later resets clear.
CZezuzSipCall::~CZezuzSipCall()
{
    // Calls still running must not report to a deleted object.
    for (unsigned u = 0; u < m_vecForkedCalls.GetSize(); ++u)
    {
        DetachCall(m_vecForkedCalls[u].Get());
        m_vecForkedCalls[u].Reset(nullptr);
    }
    m_vecForkedCalls.EraseAll();
    for (unsigned u = 0; u < m_vecEndingCalls.GetSize(); ++u)
    {
        DetachCall(m_vecEndingCalls[u].Get());
        m_vecEndingCalls[u].Reset(nullptr);
    }
    m_vecEndingCalls.EraseAll();
    // A transfer target not marked as owned keeps its present manager; only the reference to it is
    // dropped further down.
    if (m_bOwnTransferTarget)
    {
        DetachCall(m_spTransferTargetUasspCall.Get());
    }
    DetachCall(m_spReplacedUaSspCall.Get());
    // After a handover in EvCalled the call belongs to the owner of the replaced dialog. Detaching
    // it here would cut that owner off from its reports.
    if (!m_bHandedOver)
    {
        DetachCall(m_spUaSspCall.Get());
    }
    delete m_pFromAddr;
    delete m_pToAddr;
    delete m_pTransferTargetFromAddr;
    m_pFromAddr = nullptr;
    m_pToAddr = nullptr;
    m_pTransferTargetFromAddr = nullptr;
    ReleaseReplacedCall();
    ReleaseTransferTarget();
    m_spAudioSessionControl.Reset(nullptr);
    m_spMspMedia.Reset(nullptr);
    m_spMspSession.Reset(nullptr);
    m_spUaSspCall.Reset(nullptr);
    m_spCallConfig.Reset(nullptr);
    m_spEndpoint.Reset(nullptr);
}

// Registers this object for the call's reports and extension callbacks, then declares what the
// call supports. A missing extension control is an error, whereas missing capabilities are
// tolerated and the call keeps the ones it has.
QvResult CZezuzSipCall::ConfigureNewCall(IUaSspCall* pCall)
{
    QvResult res = pCall->SetManager(this);
    if (QV_FAILED(res))
    {
        return res;
    }
    CSharedPtr<ISceBasicExtensionControl> spBasicExtensionControl =
        QueryShared<ISceBasicExtensionControl>(pCall, IID_ISceBasicExtensionControl);
    QvAssert(spBasicExtensionControl != NULL);
    if (!spBasicExtensionControl)
    {
        return resFE_FAIL;
    }
    spBasicExtensionControl->SetBasicExtensionManager(this);
    CSceSipCapabilities* pCapabilities = spBasicExtensionControl->GetSceSipCapabilities();
    if (pCapabilities != nullptr)
    {
        pCapabilities->m_uMethods = uCALL_METHODS;
        pCapabilities->m_uExtensions = uCALL_OPTION_TAGS;
        pCapabilities->m_uPayloads = uCALL_PAYLOADS;
        pCapabilities->m_uEvents = uCALL_EVENTS;
    }
    return resS_OK;
}

// Places the outgoing call. An object can do this only once: the new call is stored before it is
// configured, so even after a later step fails a second Invite returns resFE_INVALID_STATE.
// Configuration, session and audio are attached in that order before MakeCall, and the first
// failure skips the remaining steps.
QvResult CZezuzSipCall::Invite(CNameAddr& rTarget)
{
    QvAssert(m_pMgr != NULL);
    QvAssert(m_spEndpoint != NULL);
    QvAssert(m_spCallConfig != NULL);
    if (m_pMgr == nullptr || !m_spEndpoint || !m_spCallConfig || m_spUaSspCall)
    {
        return resFE_INVALID_STATE;
    }
    IUaSspCall* pCall = nullptr;
    QvResult res = CreateEComInstance(&CLSID_CUaSspCall, nullptr, &IID_IUaSspCall, reinterpret_cast<void**>(&pCall));
    if (QV_FAILED(res) || pCall == nullptr)
    {
        return QV_FAILED(res) ? res : resFE_FAIL;
    }
    m_spUaSspCall = AdoptShared(pCall);
    res = ConfigureNewCall(pCall);
    if (QV_FAILED(res))
    {
        return res;
    }
    // A target without a SIP URI yields null here and goes on without the policy. For a secure URI
    // the policy has to be written before SetConfiguration hands the configuration to the call.
    const CSipUri* pSipUri = rTarget.InternalGetSipUri();
    if (pSipUri != nullptr && pSipUri->IsSecure())
    {
        CSharedPtr<ISceUserSecurityConfig> spUserSecurityConfig =
            QueryShared<ISceUserSecurityConfig>(m_spCallConfig.Get(), IID_ISceUserSecurityConfig);
        QvAssert(spUserSecurityConfig != NULL);
        if (spUserSecurityConfig)
        {
            spUserSecurityConfig->SetSignalingSecurityPolicy(ISceUserSecurityConfig::eSIGSEC_POLICY_1);
        }
    }
    res = pCall->SetConfiguration(m_spCallConfig.Get());
    if (QV_SUCCEEDED(res))
    {
        res = CreateMspSession(true, false);
    }
    if (QV_SUCCEEDED(res))
    {
        res = CreateMspMediaEngineSession(false);
    }
    if (QV_SUCCEEDED(res))
    {
        res = pCall->MakeCall(rTarget, nullptr);
    }
    QvTrace4(0, TRACE_NODE, "CZezuzSipCall(%p)::Invite-Result 0x%08X.", static_cast<void*>(this),
             static_cast<unsigned>(res));
    return res;
}

QvResult CZezuzSipCall::Ring()
{
    QvAssert(m_spUaSspCall != NULL);
    return m_spUaSspCall ? m_spUaSspCall->CallUserNotified() : resFE_INVALID_STATE;
}

// The answered mark and the report of two-way audio follow only if the client engine accepts; on
// failure the state stays as it was and the caller gets the error.
QvResult CZezuzSipCall::Answer()
{
    QvAssert(m_spUaSspCall != NULL);
    if (!m_spUaSspCall)
    {
        return resFE_INVALID_STATE;
    }
    const QvResult res = m_spUaSspCall->AcceptCall();
    if (QV_SUCCEEDED(res))
    {
        m_bAnswered = true;
        if (m_pMgr != nullptr)
        {
            m_pMgr->EvMediaDirectionUpdate(this, eMTM_SENDRECV);
        }
    }
    return res;
}

QvResult CZezuzSipCall::Reject(uint16_t uStatusCode, const char* pszReasonPhrase)
{
    QvAssert(m_spUaSspCall != NULL);
    if (!m_spUaSspCall)
    {
        return resFE_INVALID_STATE;
    }
    // Refusing a call that was to replace another one ends the replaced dialog too, before the
    // refusal is sent.
    if (m_spReplacedUaSspCall)
    {
        m_spReplacedUaSspCall->TerminateCall();
    }
    return m_spUaSspCall->RejectCall(uStatusCode, pszReasonPhrase, 0);
}

// Hangs up the main call together with a replaced dialog and a transfer target, if there are any.
// The result is resS_OK once a call exists; the end itself arrives through EvTerminated.
QvResult CZezuzSipCall::Terminate()
{
    QvAssert(m_spUaSspCall != NULL);
    if (!m_spUaSspCall)
    {
        return resFE_INVALID_STATE;
    }
    if (m_spReplacedUaSspCall)
    {
        m_spReplacedUaSspCall->TerminateCall();
    }
    if (m_spTransferTargetUasspCall)
    {
        m_spTransferTargetUasspCall->TerminateCall();
    }
    // Cleared before the hang-up, because this object may already be deleted when TerminateCall
    // returns and no member may be touched after it.
    m_bAnswered = false;
    // The client engine may report the end from inside TerminateCall: keep the call alive.
    CSharedPtr<IUaSspCall> spCall(m_spUaSspCall);
    spCall->TerminateCall();
    return resS_OK;
}

// Ends the call in two steps, the regular hang-up and then an abort of the same call. With no call
// it does nothing, while Terminate would return resFE_INVALID_STATE.
void CZezuzSipCall::EndNow()
{
    if (!m_spUaSspCall)
    {
        return;
    }
    // The end is reported from inside: only the local reference is used after the hang-up.
    CSharedPtr<IUaSspCall> spCall(m_spUaSspCall);
    Terminate();
    spCall->Abort(true);
}

QvResult CZezuzSipCall::Hold()
{
    QvAssert(m_spUaSspCall != NULL);
    return m_spUaSspCall ? AudioMediaCommand(eAUDIO_HOLD) : resFE_INVALID_STATE;
}

QvResult CZezuzSipCall::Resume()
{
    QvAssert(m_spUaSspCall != NULL);
    return m_spUaSspCall ? AudioMediaCommand(eAUDIO_RESUME) : resFE_INVALID_STATE;
}

// Hold and Resume both end up here. The result tells only whether the command was taken; how the
// operation went is reported later to EvMediaOperationSucceeded or EvMediaOperationFailed. Before
// the media exists the query finds no audio interface and the command is refused.
QvResult CZezuzSipCall::AudioMediaCommand(EAudioMediaCommand eCommand)
{
    QvAssert(m_spMspMedia != NULL);
    CSharedPtr<IMspMediaAudio> spAudio = QueryShared<IMspMediaAudio>(m_spMspMedia.Get(), IID_IMspMediaAudio);
    if (!spAudio)
    {
        return resFE_INVALID_STATE;
    }
    switch (eCommand)
    {
    case eAUDIO_HOLD: return spAudio->HoldMedia(true);
    case eAUDIO_RESUME: return spAudio->ResumeMedia(true);
    default: QvAssert(false); return resFE_FAIL;
    }
}

// The output is null when there is no call or no extension control. A packet comes with a
// reference the caller must release, as EvProgress does by adopting the one it gets from the same
// function.
void CZezuzSipCall::GetCurrentEventPacket(const CSipPacket*& rpPacket) const
{
    rpPacket = nullptr;
    if (!m_spUaSspCall)
    {
        return;
    }
    CSharedPtr<ISceBasicExtensionControl> spControl =
        QueryShared<ISceBasicExtensionControl>(m_spUaSspCall.Get(), IID_ISceBasicExtensionControl);
    if (spControl)
    {
        spControl->GetLastReceivedPacket(rpPacket);
    }
}

// Creates the session of either the main call or the transfer target; the two references select
// the members, so one body serves both. The call must exist and must not have a session yet. With
// bAttach false the caller attaches the session itself, as SetupMspOnIncomingCall does.
QvResult CZezuzSipCall::CreateMspSession(bool bAttach, bool bForTransferTarget)
{
    CSharedPtr<IUaSspCall>& rspCall = bForTransferTarget ? m_spTransferTargetUasspCall : m_spUaSspCall;
    CSharedPtr<IMspSession>& rspSession = bForTransferTarget ? m_spTransferTargetMspSession : m_spMspSession;
    if (bForTransferTarget)
    {
        QvAssert(m_spTransferTargetUasspCall != NULL);
        QvAssert(m_spTransferTargetMspSession == NULL);
    }
    else
    {
        QvAssert(m_spUaSspCall != NULL);
        QvAssert(m_spMspSession == NULL);
    }
    if (!rspCall || rspSession)
    {
        return resFE_INVALID_STATE;
    }
    IMspSession* pSession = nullptr;
    QvResult res =
        CreateEComInstance(&CLSID_CMspSession, nullptr, &IID_IMspSession, reinterpret_cast<void**>(&pSession));
    if (QV_FAILED(res) || pSession == nullptr)
    {
        return QV_FAILED(res) ? res : resFE_FAIL;
    }
    CSharedPtr<IMspSession> spSession = AdoptShared(pSession);
    // The manager is set before the session is stored, so a session that refuses it is released
    // again and the member stays empty.
    res = spSession->SetMspSessionManager(this);
    if (QV_FAILED(res))
    {
        return res;
    }
    // The raw pSession stays valid after the move, because the member now holds the reference. If
    // attaching fails below, the session remains stored and a second attempt is refused as an
    // invalid state.
    rspSession = std::move(spSession);
    if (bAttach)
    {
        res = rspCall->SetMspSession(pSession);
    }
    return res;
}

// Adds the one audio stream to a session made by CreateMspSession, which therefore has to run
// first. The endpoint supplies the engine session, the SIP session supplies the media object, and
// the two are joined here. A failure after the media is stored leaves it in the member, so the
// method cannot simply be called again.
QvResult CZezuzSipCall::CreateMspMediaEngineSession(bool bForTransferTarget)
{
    CSharedPtr<IMspSession>& rspSession = bForTransferTarget ? m_spTransferTargetMspSession : m_spMspSession;
    CSharedPtr<IMspMedia>& rspMedia = bForTransferTarget ? m_spTransferTargetMspMedia : m_spMspMedia;
    CSharedPtr<IAudioSessionControl>& rspControl =
        bForTransferTarget ? m_spTransferTargetAudioSessionControl : m_spAudioSessionControl;
    QvAssert(m_spEndpoint != NULL);
    QvAssert(rspSession != NULL);
    QvAssert(rspMedia == NULL);
    if (!m_spEndpoint || !rspSession || rspMedia)
    {
        return resFE_INVALID_STATE;
    }
    IMspMediaEngineSession* pEngineSession = nullptr;
    QvResult res = m_spEndpoint->CreateMediaSession(&pEngineSession, eMC_AUDIO);
    if (QV_FAILED(res) || pEngineSession == nullptr)
    {
        return QV_FAILED(res) ? res : resFE_FAIL;
    }
    CSharedPtr<IMspMediaEngineSession> spEngineSession = AdoptShared(pEngineSession);
    IMspMedia* pMedia = nullptr;
    res = rspSession->AddMedia(IMspMedia::eMEDIA_TYPE_AUDIO, &pMedia);
    if (QV_FAILED(res) || pMedia == nullptr)
    {
        return QV_FAILED(res) ? res : resFE_FAIL;
    }
    rspMedia = AdoptShared(pMedia);
    pMedia->SetMediaEngineSession(pEngineSession);
    pMedia->SetConfiguration(m_spCallConfig.Get());
    // Anything but eSRTP_ENABLED gives plain RTP with SDES negotiation off. With it, both the
    // security setting and the negotiation are switched on, so the two always agree.
    const bool bSrtp = m_eSrtpOption == eSRTP_ENABLED;
    pMedia->SetMediaSecurityCfg(bSrtp ? IMspMedia::eSECURITY_SDES_WHEN_ENABLED : IMspMedia::eSECURITY_RTP);
    pMedia->SetEnableSdesNegotiation(bSrtp);
    CSharedPtr<IMspMediaAudio> spAudio = QueryShared<IMspMediaAudio>(pMedia, IID_IMspMediaAudio);
    rspControl = QueryShared<IAudioSessionControl>(pEngineSession, IID_IAudioSessionControl);
    if (!spAudio || !rspControl)
    {
        return resFE_FAIL;
    }
    // From here on, hold, resume and operation results of this stream are reported to this object.
    spAudio->SetMediaAudioManager(this);
    return resS_OK;
}

// Builds session and audio for an incoming call without attaching them, then stores copies of both
// addresses, since the caller's references need not last until the call is announced.
QvResult CZezuzSipCall::SetupMspOnIncomingCall(const CNameAddr& rFrom, const CNameAddr& rTo)
{
    QvResult res = CreateMspSession(false, false);
    if (QV_SUCCEEDED(res))
    {
        res = CreateMspMediaEngineSession(false);
    }
    if (QV_SUCCEEDED(res))
    {
        delete m_pFromAddr;
        delete m_pToAddr;
        m_pFromAddr = CopyOf(rFrom);
        m_pToAddr = CopyOf(rTo);
        if (m_pFromAddr == nullptr || m_pToAddr == nullptr)
        {
            res = resFE_OUT_OF_MEMORY;
        }
    }
    if (QV_SUCCEEDED(res))
    {
        // Attached last on purpose: EvMediaResourceReservationComplete needs the session member
        // and both addresses, and the attached session may report before this returns.
        res = m_spUaSspCall->SetMspSession(m_spMspSession.Get());
    }
    return res;
}

// Empties the fork list. Forks other than the current call move to the ending list, so that they
// stay alive until their end is reported; a fork that EvAnswered has just made the main call is
// skipped.
void CZezuzSipCall::ReleaseForkedCalls()
{
    for (unsigned u = 0; u < m_vecForkedCalls.GetSize(); ++u)
    {
        IUaSspCall* pFork = m_vecForkedCalls[u].Get();
        if (pFork != m_spUaSspCall.Get())
        {
            KeepUntilEnded(pFork);
        }
        m_vecForkedCalls[u].Reset(nullptr);
    }
    m_vecForkedCalls.EraseAll();
}

// Keeps a reference to a call that is no longer wanted but has not ended yet. A null call is
// ignored, and so is one already listed, which keeps each call in the list once and lets
// TakeEndedCall stop at the first match.
void CZezuzSipCall::KeepUntilEnded(IUaSspCall* pCall)
{
    if (pCall == nullptr)
    {
        return;
    }
    for (unsigned u = 0; u < m_vecEndingCalls.GetSize(); ++u)
    {
        if (m_vecEndingCalls[u].Get() == pCall)
        {
            return;
        }
    }
    const CSharedPtr<IUaSspCall> spCall(pCall);
    if (QV_FAILED(m_vecEndingCalls.Append(spCall)))
    {
        // Without the list the call keeps reporting here; it is detached now instead.
        DetachCall(pCall);
    }
}

// Returns true when the call was on the ending list, which tells EvTerminated that this end needs
// no report to the manager.
bool CZezuzSipCall::TakeEndedCall(IUaSspCall* pCall)
{
    for (unsigned u = 0; u < m_vecEndingCalls.GetSize(); ++u)
    {
        if (m_vecEndingCalls[u].Get() == pCall)
        {
            // Released once out of the list.
            const CSharedPtr<IUaSspCall> spEnded = std::move(m_vecEndingCalls[u]);
            m_vecEndingCalls.Erase(u, 1);
            return true;
        }
    }
    return false;
}

// Gives the call the manager that ignores reports and clears its extension manager. The call
// itself is neither ended nor released.
void CZezuzSipCall::DetachCall(IUaSspCall* pCall)
{
    if (pCall == nullptr)
    {
        return;
    }
    pCall->SetManager(&g_detachedCallMgr);
    CSharedPtr<ISceBasicExtensionControl> spControl =
        QueryShared<ISceBasicExtensionControl>(pCall, IID_ISceBasicExtensionControl);
    if (spControl)
    {
        spControl->SetBasicExtensionManager(nullptr);
    }
}

// Lets go of the target's objects in the reverse order of their creation. The address in
// m_pTransferTargetFromAddr is not freed here; EvTerminated or the destructor does that.
void CZezuzSipCall::ReleaseTransferTarget()
{
    m_bOwnTransferTarget = false;
    m_spTransferTargetAudioSessionControl.Reset(nullptr);
    m_spTransferTargetMspMedia.Reset(nullptr);
    m_spTransferTargetMspSession.Reset(nullptr);
    m_spTransferTargetUasspCall.Reset(nullptr);
}

void CZezuzSipCall::ReleaseReplacedCall()
{
    m_spReplacedMspMedia.Reset(nullptr);
    m_spReplacedMspSession.Reset(nullptr);
    m_spReplacedUaSspCall.Reset(nullptr);
}

// ---- IUaSspCallMgr ----

void CZezuzSipCall::EvCalled(IUaSspCall* pCall, const CNameAddr& rFrom, const CNameAddr& rTo, IEComUnknown* pEventInfo)
{
    QvAssert(pCall == m_spUaSspCall.Get());
    QvAssert(m_spEndpoint != NULL);
    QvAssert(m_spCallConfig != NULL);
    if (pCall == nullptr || pCall != m_spUaSspCall.Get())
    {
        return;
    }
    CSharedPtr<IUaSspCallEventInfo> spInfo = QueryShared<IUaSspCallEventInfo>(pEventInfo, IID_IUaSspCallEventInfo);
    if (m_pMgr != nullptr)
    {
        CSharedPtr<IUaSspCall> spReplaced;
        if (spInfo)
        {
            IUaSspCall* pReplaced = nullptr;
            spInfo->GetReplacedCall(pReplaced);
            spReplaced = AdoptShared(pReplaced);
        }
        if (spReplaced && IsReplacementOfPeer(spReplaced.Get(), rFrom))
        {
            QvTrace4(0, TRACE_NODE, "CZezuzSipCall(%p)::EvCalled-Replaces call %p.", static_cast<void*>(this),
                     static_cast<void*>(spReplaced.Get()));
            // The owner of the replaced dialog takes this call over.
            m_bHandedOver = true;
            m_pMgr->EvReplaces(spReplaced.Get(), rFrom, rTo);
            return;
        }
        if (spReplaced)
        {
            QvTrace2(0, TRACE_NODE,
                     "CZezuzSipCall(%p)::EvCalled-Replaces from a party other than the replaced dialog's peer; "
                     "treated as a new call.",
                     static_cast<void*>(this));
            // Answering it must not end the dialog it named.
            CSharedPtr<IPrivateUaSspCallReplaces> spReplaces =
                QueryShared<IPrivateUaSspCallReplaces>(pCall, IID_IPrivateUaSspCallReplaces);
            if (spReplaces)
            {
                spReplaces->IgnoreReplacedCall();
            }
        }
        // Without session, audio or addresses the call could not be announced, so the caller is
        // told busy (486) straight away.
        if (QV_FAILED(SetupMspOnIncomingCall(rFrom, rTo)))
        {
            pCall->RejectCall(486, nullptr, 0);
        }
        return;
    }
    // The OPTIONS instance: the session lets the client engine answer with the capabilities.
    if (spInfo && spInfo->IsOptionsRequest())
    {
        // No audio is added, as the session alone is enough for the answer. If it cannot be
        // created or attached, the request is refused with 501.
        if (QV_FAILED(CreateMspSession(true, false)))
        {
            Reject(501, "Not Implemented");
        }
    }
    else
    {
        Reject(m_uRefusal, m_pszRefusal);
    }
}

// Reports progress at most twice: once at the first provisional response and once when a body
// first appears. For example, 180 without a body sets level 1 and is reported, 183 with a body
// sets level 2 and is reported, and a further 180 changes nothing. If the first response has a
// body, the level goes straight to 2. Forks and status 100 are left out.
void CZezuzSipCall::EvProgress(IUaSspCall* pCall, uint16_t uStatus, const CString&, const CNameAddr*)
{
    if (pCall == nullptr || pCall->GetOpaque() == ms_opqFORKED_CALL || uStatus == 100)
    {
        return;
    }
    bool bHasBody = false;
    CSharedPtr<ISceBasicExtensionControl> spControl =
        QueryShared<ISceBasicExtensionControl>(pCall, IID_ISceBasicExtensionControl);
    if (spControl)
    {
        const CSipPacket* pPacket = nullptr;
        spControl->GetLastReceivedPacket(pPacket);
        // GetLastReceivedPacket hands over a reference; adopting it releases the packet when the
        // block ends.
        const CReleaseRefHold<const CSipPacket> spPacket = AdoptShared<SRefReleasePolicy>(pPacket);
        if (spPacket != nullptr)
        {
            // A body counts whether it is already parsed or still a raw payload; an empty payload
            // does not.
            bHasBody = spPacket->GetSipMessageBody() != nullptr ||
                       (spPacket->GetPayload() != nullptr && spPacket->GetPayload()->GetSize() != 0);
        }
    }
    bool bChanged = false;
    if (m_uProgressLevel == 0)
    {
        m_uProgressLevel = bHasBody ? 2 : 1;
        bChanged = true;
    }
    else if (m_uProgressLevel == 1 && bHasBody)
    {
        m_uProgressLevel = 2;
        bChanged = true;
    }
    if (bChanged && m_pMgr != nullptr)
    {
        m_pMgr->EvProgress(this, uStatus, bHasBody);
    }
}

// A fork reports to this object as well and is tagged so that EvProgress ignores it and EvAnswered
// can tell it from the initial call.
void CZezuzSipCall::EvForkedCall(IUaSspCall*, IUaSspCall* pNewCall)
{
    if (pNewCall == nullptr)
    {
        return;
    }
    pNewCall->SetManager(this);
    pNewCall->SetOpaque(ms_opqFORKED_CALL);
    // A fork the list cannot keep is dropped.
    static_cast<void>(m_vecForkedCalls.Append(CSharedPtr<IUaSspCall>(pNewCall)));
}

// The first answer wins and later ones are hung up. Once a winner is settled, the remaining forks
// move to the ending list.
void CZezuzSipCall::EvAnswered(IUaSspCall* pCall)
{
    if (pCall == nullptr)
    {
        return;
    }
    const bool bForked = pCall->GetOpaque() == ms_opqFORKED_CALL;
    void* const opqCurrent = m_spUaSspCall ? m_spUaSspCall->GetOpaque() : nullptr;
    // The initial call is always accepted. A fork is accepted only while the current call carries
    // neither tag. If fork A answers first, it becomes the current call with the fork tag, so when
    // fork B answers the test fails and B is terminated; after an answer of the initial call the
    // answered tag has the same effect.
    const bool bTaken = !bForked || (opqCurrent != ms_opqANSWERED_CALL && opqCurrent != ms_opqFORKED_CALL);
    if (bTaken)
    {
        m_bAnswered = true;
        if (bForked)
        {
            // The fork that answered first becomes the call; the initial one is dropped.
            CSharedPtr<IUaSspCall> spPrevious(m_spUaSspCall);
            m_spUaSspCall.Reset(pCall);
            if (spPrevious)
            {
                spPrevious->Abort(false);
                KeepUntilEnded(spPrevious.Get());
            }
        }
        else
        {
            pCall->SetOpaque(ms_opqANSWERED_CALL);
        }
        // Runs after the switch, because it recognises the winner by comparing each fork with
        // m_spUaSspCall.
        ReleaseForkedCalls();
        if (m_pMgr != nullptr)
        {
            m_pMgr->EvAnswered(this);
            m_pMgr->EvMediaDirectionUpdate(this, eMTM_SENDRECV);
        }
        return;
    }
    QvTrace4(0, TRACE_NODE, "CZezuzSipCall(%p)::EvAnswered-Terminating the later fork %p.", static_cast<void*>(this),
             static_cast<void*>(pCall));
    CSharedPtr<IUaSspCall> spLate(pCall);
    pCall->TerminateCall();
    KeepUntilEnded(pCall);
    ReleaseForkedCalls();
}

// Only traces the status. The manager learns of a failure from EvTerminated, when the reason is
// eREASON_CALL_FAILED.
void CZezuzSipCall::EvFailed(IUaSspCall* pCall, uint16_t uStatus, const CString&, unsigned int)
{
    QvTrace4(0, TRACE_NODE, "CZezuzSipCall(%p)::EvFailed-Call %p status %u.", static_cast<void*>(this),
             static_cast<void*>(pCall), static_cast<unsigned>(uStatus));
}

// Tests the calls held on the side first, and each of them ends quietly. Only the end of the main
// call reaches the manager, and only if no transfer target is ready to take its place.
void CZezuzSipCall::EvTerminated(IUaSspCall* pCall, IUaSspCallMgr::ETerminationReason eReason)
{
    if (pCall == nullptr || TakeEndedCall(pCall))
    {
        return;
    }
    if (m_spReplacedUaSspCall && pCall == m_spReplacedUaSspCall.Get())
    {
        ReleaseReplacedCall();
        return;
    }
    if (m_spTransferTargetUasspCall && pCall == m_spTransferTargetUasspCall.Get())
    {
        ReleaseTransferTarget();
        return;
    }
    ReleaseForkedCalls();
    if (!m_spUaSspCall || !IsEqualECom(pCall, m_spUaSspCall.Get()))
    {
        return;
    }
    if (m_pMgr == nullptr)
    {
        // Nobody else holds the OPTIONS instance: it goes whatever ended its request.
        QvTrace4(0, TRACE_NODE, "CZezuzSipCall(%p)::EvTerminated-Releasing SIP call instance for reason: %i",
                 static_cast<void*>(this), static_cast<int>(eReason));
        // The object must have been created with new, and no member may be used after this line.
        delete this;
        return;
    }
    // The main call ended while a transfer target with a known address was waiting. The target
    // takes its place, and the manager hears of a new remote party instead of an end.
    if (m_spTransferTargetUasspCall && m_pTransferTargetFromAddr != nullptr)
    {
        ReplaceInternalCallWithTransferTarget();
        CNameAddr* pTarget = m_pTransferTargetFromAddr;
        // Cleared before the report so that the address has one owner, the local pointer; the
        // destructor would otherwise delete it a second time if the object went away inside the
        // report.
        m_pTransferTargetFromAddr = nullptr;
        m_pMgr->EvRemotePartyUpdate(*pTarget);
        delete pTarget;
        return;
    }
    m_bAnswered = false;
    // Both flags are set before the report, as the manager may read them from inside it and the
    // object may be gone afterwards.
    m_bMediaIncompatible = eReason == eREASON_NEGOTIATION_FAILURE;
    // The manager may release this object from inside the report.
    if (eReason == eREASON_CALL_FAILED)
    {
        m_pMgr->EvFailed(this);
    }
    else
    {
        m_pMgr->EvTerminated(this);
    }
}

// ---- IMspSessionMgr ----

void CZezuzSipCall::EvMediaStatusUpdate(IMspSession* pMspSession, CVector<IMspMedia*>* pvecMedia)
{
    // The transfer target's session reports here too.
    QvAssert(pMspSession == m_spMspSession.Get() || pMspSession == m_spTransferTargetMspSession.Get());
    if (pMspSession == nullptr)
    {
        return;
    }
    if (pvecMedia != nullptr)
    {
        for (unsigned u = 0; u < pvecMedia->GetSize(); ++u)
        {
            IMspMedia* pMedia = (*pvecMedia)[u];
            if (pMedia != nullptr && pMedia->GetMediaType() == IMspMedia::eMEDIA_TYPE_AUDIO &&
                pMedia->GetMediaStatusEvent() == IMspMedia::eSTATUS_NEW_OR_CHANGED_BY_OFFER)
            {
                pMedia->Accept();
            }
        }
    }
    pMspSession->MediaStatusUpdateCompleted(pvecMedia);
}

// Goes through the accepted streams in order, keeps the first and rejects the rest. With three
// accepted streams, the second and third are rejected; streams not accepted are passed over and do
// not use up the one place.
void CZezuzSipCall::EvAnswerReady(IMspSession* pMspSession, CVector<IMspMedia*>* pvecMedia)
{
    QvAssert(pMspSession == m_spMspSession.Get() || pMspSession == m_spTransferTargetMspSession.Get());
    if (pvecMedia == nullptr)
    {
        return;
    }
    // One stream at most.
    bool bKept = false;
    for (unsigned u = 0; u < pvecMedia->GetSize(); ++u)
    {
        IMspMedia* pMedia = (*pvecMedia)[u];
        if (pMedia != nullptr && pMedia->IsAccepted())
        {
            if (bKept)
            {
                pMedia->Reject();
            }
            bKept = true;
        }
    }
}

void CZezuzSipCall::EvMediaResourceReservationComplete(IMspSession* pMspSession)
{
    QvAssert(pMspSession == m_spMspSession.Get() || pMspSession == m_spTransferTargetMspSession.Get());
    // The transfer target's session is not an incoming call and must not be announced as one. A
    // call that holds a replaced dialog is not announced either.
    if (pMspSession != m_spMspSession.Get() || m_spReplacedUaSspCall)
    {
        return;
    }
    QvAssert(m_pFromAddr != NULL && m_pToAddr != NULL);
    if (m_pMgr != nullptr && m_pFromAddr != nullptr && m_pToAddr != nullptr)
    {
        // This is where the manager first hears of an ordinary incoming call, with the addresses
        // stored by SetupMspOnIncomingCall.
        m_pMgr->EvCalled(this, *m_pFromAddr, *m_pToAddr);
    }
}

// ---- IMspMediaAudioMgr ----

void CZezuzSipCall::EvMediaHoldDetected(IMspMediaAudio*)
{
    if (m_pMgr != nullptr)
    {
        m_pMgr->EvReInvited(this);
    }
}

void CZezuzSipCall::EvMediaResumeDetected(IMspMediaAudio*)
{
    if (m_pMgr != nullptr)
    {
        m_pMgr->EvReInvited(this);
    }
}

// The outcome of a hold or resume, here and in EvMediaOperationFailed, goes to the trace only;
// neither the call's state nor the manager is affected.
void CZezuzSipCall::EvMediaOperationSucceeded(IMspMediaAudio* pMedia)
{
    QvTrace4(0, TRACE_NODE, "CZezuzSipCall(%p)::EvMediaOperationSucceeded-Media %p.", static_cast<void*>(this),
             static_cast<void*>(pMedia));
}

void CZezuzSipCall::EvMediaOperationFailed(IMspMediaAudio* pMedia)
{
    QvTrace2(0, TRACE_NODE, "CZezuzSipCall(%p)::EvMediaOperationFailed-Media %p.", static_cast<void*>(this),
             static_cast<void*>(pMedia));
}
