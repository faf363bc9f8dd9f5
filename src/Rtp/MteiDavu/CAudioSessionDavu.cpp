/*
 * Joins one audio stream's RTP session to a channel of the DAVU voice engine. Outgoing packets
 * enter at SendPacket, wait in a small ring and are sent by InternalSendRtpPacket when its posted
 * message is handled; incoming ones pass through ProcessIncomingRtpPacket, which relabels them
 * with the engine's payload type. Control calls follow an order: SetEndpoint, BindRtp,
 * SetMediaConfiguration, then SetMode. They share their state under the media-path lock, while the
 * ring has its own mutex.
 */
#include "Rtp/MteiDavu/CAudioSessionDavu.h"
#include "Framework/Kernel/CMutex.h"
#include "Rtp/MteiDavu/CMteiExitTrace.h"

#include <string.h>

#include <new>

#include "Framework/Basic/CSharedPtr.h"
#include "Framework/Basic/QvAssert.h"
#include "Framework/ECom/EComFactory.h"
#include "Framework/ECom/EComUtils.h"
#include "Rtp/RtcpCore/RtcpInterfaces.h"
#include "Rtp/RtpCore/CRtpPacket.h"
#include "platform/audiosession/CDarwinCoreAudioSessionHandler.h"

namespace
{
// The fixed part of an RTP header, and so the shortest packet that SendPacket accepts.
constexpr uint16_t uRTP_HEADER_SIZE = 12;
// How many encoding slots SetMediaConfiguration resets. A slot beyond this count would keep its
// number and enabled state from the previous negotiation.
constexpr unsigned uRTP_ENCODING_COUNT = 23;
constexpr uint8_t uIP_TOS = 224;

// Asked afresh at each use. During an interruption ChangeTransportMode holds the session inactive
// and ProcessIncomingRtpPacket passes nothing to the engine.
bool IsInterrupted()
{
    return CDarwinCoreAudioSessionHandler::GetInstance()->IsInterrupted();
}

// The number RFC 3551 gives a codec, by which the engine knows it whatever number the peer uses;
// -1 for codecs without one.
int StaticPayloadType(EMediaEncoding eEncoding)
{
    switch (eEncoding)
    {
    case eME_PCMU: return 0;
    case eME_G723: return 4;
    case eME_PCMA: return 8;
    case eME_G722: return 9;
    case eME_G728: return 15;
    case eME_G729: return 18;
    default: return -1;
    }
}

// Names the codecs whose payload type has to be looked up in the engine's own table. Null means
// that no lookup is needed: ChangeTransportMode then takes the static number or, failing that, the
// negotiated one.
const char* EngineCodecName(EMediaEncoding eEncoding)
{
    switch (eEncoding)
    {
    case eME_ILBC: return "iLBC";
    case eME_VO711U: return "VO711U";
    case eME_VO711A: return "VO711A";
    case eME_ZUDI: return "ZUDI";
    default: return nullptr;
    }
}
}  // namespace

// The session starts inactive, and special values stand for what is still missing: channel -1,
// payload type 255 for telephone events, and eRTP_ENCODING_MAX for the codec. Other methods test
// these values, so they must be kept when a field is reset.
CAudioSessionDavu::CAudioSessionDavu()
    : CEComDelegatingUnknown(nullptr),
      m_bBound(false),
      m_pManager(nullptr),
      m_pRekeyingMgr(nullptr),
      m_nChannel(-1),
      m_stNteConfig(eME_TELEPHONE_EVENT, 20, 255, 255),
      m_eRtpAlgType(IRtpEncodingCfg::eRTP_ENCODING_MAX),
      m_nDoriVeIncomingPayloadType(-1),
      m_nDoriVeNtePayloadType(-1),
      m_uForeignPayloadDrops(0),
      m_eLastMode(eMTM_INACTIVE),
      m_eRequestedMode(eMTM_INACTIVE),
      m_eRequestedEncoding(eME_PCMU),
      m_bCodecSet(false),
      m_stLastSendCodec{},
      m_apOutgoing{},
      m_uOutgoingFirst(0),
      m_uOutgoingCount(0),
      m_bReleased(false),
      m_uSrtpTrailerLength(0),
      m_bActivated(false)
{
}

CAudioSessionDavu::~CAudioSessionDavu()
{
}

// Only allocates; the RTP session and its services are made in InitializeInstance. When memory
// runs out, *ppCreated is null.
QvResult CAudioSessionDavu::CreateInstance(IEComUnknown* pOuter, CEComUnknown** ppCreated)
{
    if (ppCreated == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    (void)pOuter;
    CAudioSessionDavu* pObject = new (std::nothrow) CAudioSessionDavu();
    *ppCreated = pObject;
    return pObject != nullptr ? resS_OK : resFE_OUT_OF_MEMORY;
}

QvResult CAudioSessionDavu::InitializeCAudioSessionDavu()
{
    return RegisterECom(&CLSID_CAudioSessionDavu, &CAudioSessionDavu::CreateInstance);
}

QvResult CAudioSessionDavu::FinalizeCAudioSessionDavu()
{
    return UnregisterECom(&CLSID_CAudioSessionDavu);
}

QvResult CAudioSessionDavu::NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface)
{
    if (ppInterface == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    if (IsEqualSEComGuid(pIid, &IID_IMspMediaEngineSession))
    {
        *ppInterface = static_cast<IMspMediaEngineSession*>(this);
    }
    else if (IsEqualSEComGuid(pIid, &IID_IMspMediaEngineSessionSrtpCfg))
    {
        *ppInterface = static_cast<IMspMediaEngineSessionSrtpCfg*>(this);
    }
    else if (IsEqualSEComGuid(pIid, &IID_IPrivateAudioSession))
    {
        *ppInterface = static_cast<IPrivateAudioSession*>(this);
    }
    else if (IsEqualSEComGuid(pIid, &IID_IAudioSessionControl))
    {
        *ppInterface = static_cast<IAudioSessionControl*>(this);
    }
    else
    {
        return CEComDelegatingUnknown::NonDelegatingQueryIf(pIid, ppInterface);
    }
    // One reference for whichever interface was chosen above. The fallback returns earlier,
    // because the base class accounts for its own answers.
    NonDelegatingAddIfRef();
    return resS_OK;
}

// The lock belongs to the shared CMtei object, not to this session. It must be re-entrant:
// InternalReapplyCurrentMode holds it across SetMode, which takes it again. Without
// m_spIMteiCommon there is nothing to lock, so that pointer must not change while the lock is
// held, or Unlock would skip its half.
void CAudioSessionDavu::Lock() const
{
    if (m_spIMteiCommon != nullptr)
    {
        m_spIMteiCommon->LockMediaPath();
    }
}

void CAudioSessionDavu::Unlock() const
{
    if (m_spIMteiCommon != nullptr)
    {
        m_spIMteiCommon->UnlockMediaPath();
    }
}

// Builds the session as a chain in which a step runs only if the ones before it succeeded, and the
// first failure is returned. Whatever was obtained by then stays in the members, and
// UninitializeInstance copes with those that are still null.
QvResult CAudioSessionDavu::InitializeInstance()
{
    // Comes before the scoped lock below, which has no effect until this pointer is set.
    QvResult res = CreateEComInstance(&CLSID_CMtei, nullptr, &IID_IMteiCommon, m_spIMteiCommon.Receive());
    QvAssert(QV_SUCCEEDED(res));
    if (QV_FAILED(res))
    {
        return res;
    }
    CScopedLock lock(*this);
    {
        CSharedPtr<IPrivateMtei> spPrivateMtei;
        res = m_spIMteiCommon->QueryIf(&IID_IPrivateMtei, spPrivateMtei.Receive());
        if (QV_SUCCEEDED(res))
        {
            IRtpSession* pSession = nullptr;
            res = spPrivateMtei->CreateRtpSession(&pSession);
            // CreateRtpSession hands over a counted reference, so it is adopted without adding
            // another.
            m_spIRtpSession = AdoptShared(pSession);
        }
        if (QV_SUCCEEDED(res))
        {
            IEComUnknown* pThread = nullptr;
            res = spPrivateMtei->GetServicingThread(&pThread);
            const CSharedPtr<IEComUnknown> spThread = AdoptShared(pThread);
            if (QV_SUCCEEDED(res))
            {
                // Ties this object to the servicing thread, where its posted messages are handled.
                res = Activate(pThread);
                // Remembered because an activated object is given up differently in
                // UninitializeInstance.
                m_bActivated = QV_SUCCEEDED(res);
            }
        }
    }
    if (QV_SUCCEEDED(res))
    {
        // Both services are tried, and the worse of the two results decides.
        res = QvRGetWorstOf(m_spIRtpSession->AddService(&CLSID_CRtcpSession),
                            m_spIRtpSession->AddService(&CLSID_CRtpSrtp));
    }
    if (QV_SUCCEEDED(res))
    {
        res = m_spIRtpSession->GetService(IRtpSession::eSVC_SRTP, &IID_ISrtpCfg, m_spISrtpCfg.Receive());
    }
    if (QV_SUCCEEDED(res))
    {
        // Protection stays off until EnableSrtp is called.
        m_spISrtpCfg->EnableSrtp(false);
        // The object itself is the opaque value, which CallRekeyingMgrEntry casts back.
        m_spISrtpCfg->RegisterRekeyAction(ISrtpCfg::eALL_CTX, &CAudioSessionDavu::CallRekeyingMgrEntry, this);
        CSharedPtr<IRtpSrtpSvc> spSrtpSvc;
        // This interface is optional: without it the initialisation carries on.
        if (QV_SUCCEEDED(m_spISrtpCfg->QueryIf(&IID_IRtpSrtpSvc, spSrtpSvc.Receive())))
        {
            spSrtpSvc->SetManager(this);
        }
        RefreshSrtpTrailer();
        res = m_spIRtpSession->QueryIf(&IID_IRtpPacketAllocator, m_spRtpPktAllocator.Receive());
        if (QV_FAILED(res))
        {
            QvTrace2(0, &g_stMteiDavu, "CAudioSessionDavu(%p)::InitializeInstance-pRtpPktAllocator FAILED", this);
        }
    }
    if (QV_SUCCEEDED(res))
    {
        // From here on the RTP session may deliver packets. The allocator is fetched earlier
        // because ProcessIncomingRtpPacket returns each packet to it without testing for null.
        res = m_spIRtpSession->BindEndSystem(this);
    }
    if (QV_SUCCEEDED(res))
    {
        res = m_spIRtpSession->QueryIf(&IID_IRtpOutgoing, m_spRtpOutgoing.Receive());
        if (QV_FAILED(res))
        {
            QvTrace2(0, &g_stMteiDavu, "CAudioSessionDavu(%p)::InitializeInstance-pOut FAILED", this);
        }
    }
    if (QV_SUCCEEDED(res))
    {
        res = m_spIRtpSession->QueryIf(&IID_IRtpEncodingCfgContainer, m_spRtpEncodingCfgContainer.Receive());
    }
    return res;
}

// Takes the session apart in dependency order: first the queue, then the engine, the endpoint, and
// last the RTP session. The allocator has to outlive the queue, and the media-path lock has to
// outlive all of these steps.
void CAudioSessionDavu::UninitializeInstance(bool* pbDeleteThis)
{
    {
        CScopedLock lock(*this);
        {
            // The ring's mutex is taken inside the media-path lock. Code that needs both must keep
            // this order.
            CScopedLock lock(m_mutexOutgoing);
            // Set under the same mutex that SendPacket holds, so no packet can be queued once the
            // ring has been drained. Messages already posted will find it empty and return.
            m_bReleased = true;
            while (m_uOutgoingCount != 0)
            {
                CRtpPacket* pPacket = m_apOutgoing[m_uOutgoingFirst];
                m_uOutgoingFirst = (m_uOutgoingFirst + 1) % uOUTGOING_QUEUE_SIZE;
                --m_uOutgoingCount;
                QvTrace8(0, &g_stMteiDavuThread,
                         "CAudioSessionDavu(%p)::UninitializeInstance-dropping queued packet %p", this,
                         static_cast<void*>(pPacket));
                m_spRtpPktAllocator->ReleaseRtpPacket(pPacket);
            }
        }
        if (m_pDoriVeNetwork != nullptr)
        {
            if (m_nChannel >= 0)
            {
                // Takes this object out of the engine's channel before the channel is released,
                // since the engine was given a plain pointer to it.
                m_pDoriVeNetwork->DORIVE_SetExternalTransport(m_nChannel, false, nullptr);
            }
            m_pDoriVeNetwork.reset();
        }
        m_pDoriVeDtmf.reset();
        if (m_spIPrivateEndpoint != nullptr)
        {
            m_spIPrivateEndpoint->ReleaseChannel(m_nChannel, eMC_AUDIO);
            m_nChannel = -1;
            // Balances the AudioSessionCreated call made in SetEndpoint.
            m_spIPrivateEndpoint->AudioSessionDestroyed();
        }
        m_spIPrivateEndpoint.Reset(nullptr);
        m_spIEndpointAudioConfig.Reset(nullptr);
        m_spBoundEngineConfig.Reset(nullptr);
        m_spRtpPktAllocator.Reset(nullptr);
        m_spRtpOutgoing.Reset(nullptr);
        m_spRtpEncodingCfgContainer.Reset(nullptr);
        m_spISrtpCfg.Reset(nullptr);
        if (m_spIRtpSession != nullptr)
        {
            // Undoes BindEndSystem before the session is closed and dropped, so that it does not
            // go on delivering to this object.
            m_spIRtpSession->UnbindEndSystem();
            m_spIRtpSession->Close();
            m_spIRtpSession.Reset(nullptr);
        }
    }
    // After the section it guards is let go.
    m_spIMteiCommon.Reset(nullptr);
    CEComDelegatingUnknown::UninitializeInstance(pbDeleteThis);
    // An activated object may still be known to its servicing thread. The caller is told not to
    // delete it, after the base class has had its say, and CEventDriven::Release takes over; the
    // deletion itself is in ReleaseInstance.
    if (m_bActivated)
    {
        *pbDeleteThis = false;
        CEventDriven::Release();
    }
}

void CAudioSessionDavu::ReleaseInstance()
{
    delete this;
}

// Caches how many bytes SRTP adds behind an outgoing packet, so that SendPacket can check for room
// without asking the SRTP service. Call it after any change to the SRTP state; EnableSrtp,
// SetSrtpConfiguration and AddKey do. If the query fails, the previous length is kept.
void CAudioSessionDavu::RefreshSrtpTrailer()
{
    unsigned short uTrailer = 0;
    if (m_spISrtpCfg != nullptr && QV_SUCCEEDED(m_spISrtpCfg->GetTrailerLength(ISrtpCfg::eSRTP_ENCRYPT, &uTrailer)))
    {
        m_uSrtpTrailerLength = uTrailer;
    }
}

// ---- Endpoint side ----

QvResult CAudioSessionDavu::SetEndpoint(IPrivateEndpoint* pEndpoint, int nChannel)
{
    QvTrace6(0, &g_stMteiDavu, "CAudioSessionDavu(%p)::SetEndpoint(%p, %i)", this, static_cast<void*>(pEndpoint),
             nChannel);
    CMteiExitTrace oExit(&g_stMteiDavu, "CAudioSessionDavu", this, "SetEndpoint");
    if (pEndpoint == nullptr)
    {
        return oExit.Return(resFE_INVALID_ARGUMENT);
    }
    CScopedLock lock(*this);
    // The endpoint is set once and cannot be exchanged; it is let go in UninitializeInstance.
    if (m_spIPrivateEndpoint != nullptr)
    {
        QvTrace2(0, &g_stMteiDavu, "CAudioSessionDavu(%p)::SetEndpoint()-Already set.", this);
        return oExit.Return(resFE_INVALID_STATE);
    }
    // A missing audio configuration does not fail the call, but SetMediaConfiguration and
    // GetMediaCapabilities will then answer resFE_INVALID_STATE.
    if (QV_FAILED(pEndpoint->QueryIf(&IID_IEndpointAudioConfig, m_spIEndpointAudioConfig.Receive())))
    {
        QvTrace2(0, &g_stMteiDavu, "CAudioSessionDavu(%p)::SetEndpoint()-QueryIf(&m_pIEndpointAudioConfig) FAILED.",
                 this);
        m_spIEndpointAudioConfig.Detach();  // a failed query may leave its slot unset
    }
    m_spIPrivateEndpoint.Reset(pEndpoint);
    pEndpoint->AudioSessionCreated();
    // Stored before AttachChannel, which works on it. If attaching fails, endpoint and channel
    // stay set, and the teardown hands the channel back.
    m_nChannel = nChannel;
    // A session made without a channel gets its engine side with AssignChannel.
    const QvResult res = nChannel >= 0 ? AttachChannel() : resS_OK;
    return oExit.Return(res);
}

// Connects the engine to this session: packets through the external transport, digits through the
// DTMF interface. Needs an endpoint and a channel of zero or more, and is called with the lock
// held from SetEndpoint or AssignChannel. After a failure, interfaces already obtained remain in
// their members until the teardown.
QvResult CAudioSessionDavu::AttachChannel()
{
    ZAVUVodizUveriz* pEngine = m_spIPrivateEndpoint->GetZavuVodizUveriz();
    m_pDoriVeNetwork.reset(DavuEntryPoints().pfnNetwork(pEngine));
    if (m_pDoriVeNetwork == nullptr)
    {
        QvTrace2(0, &g_stMteiDavu, "CAudioSessionDavu(%p)::SetEndpoint()-Call to DORIVENetwork::GetInterface failed.",
                 this);
        return resFE_FAIL;
    }
    // Once this succeeds, the engine sends its packets by calling SendPacket on this object.
    if (m_pDoriVeNetwork->DORIVE_SetExternalTransport(m_nChannel, true, this) == -1)
    {
        QvTrace2(0, &g_stMteiDavu, "CAudioSessionDavu(%p)::SetEndpoint()-Call to DORIVE_SetExternalTransport failed.",
                 this);
        return resFE_FAIL;
    }
    m_pDoriVeDtmf.reset(DavuEntryPoints().pfnDtmf(pEngine));
    if (m_pDoriVeDtmf == nullptr)
    {
        QvTrace2(0, &g_stMteiDavu, "CAudioSessionDavu(%p)::SetEndpoint()-Call to DORIVEDTMF::GetInterface failed.",
                 this);
        return resFE_FAIL;
    }
    m_pDoriVeDtmf->DORIVE_SetDTMFFeedbackStatus(false, false);
    // Catches up with a negotiation that ran before there was a channel: SetMediaConfiguration
    // could then only store the number.
    if (m_stNteConfig.m_uTxPayloadType != 255)
    {
        m_pDoriVeDtmf->DORIVE_SetSendDTMFPayloadType(m_nChannel, m_stNteConfig.m_uTxPayloadType);
    }
    // The engine's own number for telephone events, which may differ from the negotiated one.
    // ProcessIncomingRtpPacket writes it into received events; with -1 they are dropped.
    m_nDoriVeNtePayloadType = EnginePayloadType("telephone-event");
    return resS_OK;
}

// Gives a channel to a session that was made without one. It works once: with a channel already
// present, a negative number or no endpoint, the answer is resFE_INVALID_STATE.
QvResult CAudioSessionDavu::AssignChannel(int nChannel)
{
    CScopedLock lock(*this);
    QvResult res = resFE_INVALID_STATE;
    if (m_spIPrivateEndpoint != nullptr && m_nChannel < 0 && nChannel >= 0)
    {
        m_nChannel = nChannel;
        // The codec is set anew on the new channel.
        m_bCodecSet = false;
        res = AttachChannel();
    }
    return res;
}

// Searches the engine's codec table by name and returns the payload type of the first match. The
// result is -1 without an endpoint, without a codec interface or without a match. Case is ignored,
// so "ZUDI" from EngineCodecName also finds an entry spelled "zUDI", as ApplySendCodec writes it.
int CAudioSessionDavu::EnginePayloadType(const char* pszName) const
{
    if (m_spIPrivateEndpoint == nullptr)
    {
        return -1;
    }
    const COwnedByRelease<DORIVECodec> pCodec(DavuEntryPoints().pfnCodec(m_spIPrivateEndpoint->GetZavuVodizUveriz()));
    if (pCodec == nullptr)
    {
        return -1;
    }
    int nPayloadType = -1;
    const int nCount = pCodec->DORIVE_NumOfCodecs();
    for (int i = 0; i < nCount && nPayloadType == -1; ++i)
    {
        DAVU_CodecInst stCodec{};
        if (pCodec->DORIVE_GetCodec(i, stCodec) == 0)
        {
            // The name comes in a fixed-size array; ending it here keeps strcasecmp inside the
            // array even if the name fills it.
            stCodec.plname[sizeof(stCodec.plname) - 1] = '\0';
            if (strcasecmp(stCodec.plname, pszName) == 0)
            {
                nPayloadType = stCodec.pltype;
            }
        }
    }
    return nPayloadType;
}

// Only posts a message; the mode is changed by InternalReapplyCurrentMode. If the post fails, the
// extra reference is given back on return and the mode stays as it is.
void CAudioSessionDavu::ReapplyCurrentMode()
{
    // The queued message holds a reference: a last release meanwhile on another thread would
    // otherwise tear the session down under the RTP thread's feet.
    CSharedPtr<CAudioSessionDavu> spPosted(this);
    if (QV_FAILED(PostMessage(false, eMSG_REAPPLY_MODE, nullptr)))
    {
        QvTrace2(0, &g_stMteiDavu, "CAudioSessionDavu(%p)::ReapplyCurrentMode-post FAILED", this);
        return;
    }
    spPosted.Detach();  // InternalReapplyCurrentMode adopts it
}

// Releases the reference its message was posted with.
void CAudioSessionDavu::InternalReapplyCurrentMode()
{
    // Declared outside the locked block, so this reference is released after the lock. Were it the
    // last one, a teardown started inside the block would destroy what the lock still relies on.
    const CSharedPtr<CAudioSessionDavu> spPosted = AdoptShared(this);
    {
        // Held throughout, so that a mode asked for meanwhile is not overtaken by this one.
        CScopedLock lock(*this);
        QvTrace4(
            0, &g_stMteiDavuThread,
            "CAudioSessionDavu(%p)::InternalReapplyCurrentMode-***** Last applied mode is %i, Reapplying mode %i to "
            "encoding %i",
            this, static_cast<int>(m_eLastMode), static_cast<int>(m_eRequestedMode),
            static_cast<int>(m_eRequestedEncoding));
        // Copied first, because going inactive through SetMode overwrites both requested values.
        const EMediaTransportMode eMode = m_eRequestedMode;
        const EMediaEncoding eEncoding = m_eRequestedEncoding;
        // After an interruption the last mode is already inactive and SetMode might find nothing
        // to change, so the endpoint binding is dropped directly. For example, a send-receive
        // request made during an interruption leaves the last mode inactive and the requested mode
        // send-receive; here the session is unbound, and the SetMode call below binds it again
        // with media.
        if (m_eLastMode == eMTM_INACTIVE)
        {
            if (m_spIPrivateEndpoint != nullptr)
            {
                m_spIPrivateEndpoint->UnbindAudioSession(this);
            }
        }
        else
        {
            SetMode(eMTM_INACTIVE, eEncoding);
        }
        SetMode(eMode, eEncoding);
    }
}

// Handles the two messages this class posts; any others go to the base class.
void CAudioSessionDavu::EvMessageServiceMgrAwaken(bool bPosterWaits, unsigned uMessage, CMarshaler* pParameters)
{
    switch (uMessage)
    {
    case eMSG_SEND_RTP_PACKET: InternalSendRtpPacket(); break;
    case eMSG_REAPPLY_MODE: InternalReapplyCurrentMode(); break;
    default: CEventDriven::EvMessageServiceMgrAwaken(bPosterWaits, uMessage, pParameters); break;
    }
}

// ---- Media engine session ----

void CAudioSessionDavu::SetManager(IMspMediaEngineSessionMgr* pMgr)
{
    CScopedLock lock(*this);
    m_pManager = pMgr;
}

QvResult CAudioSessionDavu::SetMediaStats(IEComUnknown* /*pStats*/)
{
    return resFE_NOT_IMPLEMENTED;
}

void CAudioSessionDavu::GetMediaStats(IEComUnknown** /*ppStats*/) const
{
    QvTrace6(0, &g_stMteiDavu, "CAudioSessionDavu(%p)::GetMediaStats()", this);
}

// Marks the session as bound and remembers the audio configuration whose port range BindRtp will
// use, so it has to come before BindRtp for that range to apply. A null engine, or one without
// that interface, still binds; BindRtp then keeps the port of the address it is given.
QvResult CAudioSessionDavu::BindToMediaEngine(IEComUnknown* pEngine, bool /*bFlag*/)
{
    QvTrace6(0, &g_stMteiDavu, "CAudioSessionDavu(%p)::BindToMediaEngine(%p)", this, static_cast<void*>(pEngine));
    CMteiExitTrace oExit(&g_stMteiDavu, "CAudioSessionDavu", this, "BindToMediaEngine");
    CScopedLock lock(*this);
    if (m_bBound)
    {
        QvTrace2(0, &g_stMteiDavu, "CAudioSessionDavu(%p)::BindToMediaEngine()-ERROR: Already bound.", this);
        return oExit.Return(resFE_INVALID_STATE);
    }
    m_bBound = true;
    m_spBoundEngineConfig.Reset(nullptr);
    if (pEngine != nullptr && QV_FAILED(pEngine->QueryIf(&IID_IEndpointAudioConfig, m_spBoundEngineConfig.Receive())))
    {
        m_spBoundEngineConfig.Detach();  // a failed query may leave its slot unset
    }
    return oExit.Return(resS_OK);
}

QvResult CAudioSessionDavu::UnbindFromMediaEngine()
{
    QvTrace6(0, &g_stMteiDavu, "CAudioSessionDavu(%p)::UnbindFromMediaEngine()", this);
    CMteiExitTrace oExit(&g_stMteiDavu, "CAudioSessionDavu", this, "UnbindFromMediaEngine");
    if (!m_bBound)
    {
        QvTrace2(0, &g_stMteiDavu, "CAudioSessionDavu(%p)::UnbindFromMediaEngine-ERROR: Not bound.", this);
        return oExit.Return(resFE_INVALID_STATE);
    }
    // Called without the lock, since SetMode has to reach the endpoint with the session unlocked.
    // The encoding merely has to pass its range check. If going inactive fails, the session
    // remains bound and the call can be repeated.
    const QvResult res = SetMode(eMTM_INACTIVE, eME_PCMU);
    if (QV_SUCCEEDED(res))
    {
        CScopedLock lock(*this);
        m_bBound = false;
        m_spBoundEngineConfig.Reset(nullptr);
    }
    return oExit.Return(res);
}

// Translates between two enumerations that number the codecs differently. An encoding without a
// counterpart here, such as eME_G728, gives eRTP_ENCODING_MAX, which m_eRtpAlgType also uses for
// no codec.
IRtpEncodingCfg::ERtpEncoding CAudioSessionDavu::ConvertToRtpAlgType(EMediaEncoding eEncoding)
{
    switch (eEncoding)
    {
    case eME_PCMU: return IRtpEncodingCfg::eRTP_ENCODING_PCMU;
    case eME_PCMA: return IRtpEncodingCfg::eRTP_ENCODING_PCMA;
    case eME_G722: return static_cast<IRtpEncodingCfg::ERtpEncoding>(4);
    case eME_G729: return static_cast<IRtpEncodingCfg::ERtpEncoding>(11);
    case eME_ILBC: return static_cast<IRtpEncodingCfg::ERtpEncoding>(14);
    case eME_VO711U: return static_cast<IRtpEncodingCfg::ERtpEncoding>(15);
    case eME_VO711A: return static_cast<IRtpEncodingCfg::ERtpEncoding>(16);
    case eME_ZUDI: return IRtpEncodingCfg::eRTP_ENCODING_ZUDI;
    case eME_TELEPHONE_EVENT: return IRtpEncodingCfg::eRTP_ENCODING_NTE;
    default: return IRtpEncodingCfg::eRTP_ENCODING_MAX;
    }
}

// Decides whether the peer's telephone events can be used: the local configuration must allow
// events over RTP, the peer's list must not be empty, and the two lists must match far enough.
// Needs m_spIEndpointAudioConfig, which the caller has tested.
QvResult CAudioSessionDavu::CheckNteConfig(const SMediaConfig& rConfig)
{
    IEndpointAudioConfig::EEventTransport eTransport = IEndpointAudioConfig::eET_INBAND;
    m_spIEndpointAudioConfig->GetNteTransportMethod(&eTransport);
    if ((eTransport & IEndpointAudioConfig::eET_RTP) == 0)
    {
        QvTrace2(0, &g_stMteiDavu,
                 "CAudioSessionDavu(%p)::SetMediaConfiguration-ERROR: Out-of-band NTEs are not supported locally.",
                 this);
        return resFE_INVALID_ARGUMENT;
    }
    if (rConfig.m_stNte.m_uNbEvents == 0)
    {
        QvTrace2(0, &g_stMteiDavu, "CAudioSessionDavu(%p)::SetMediaConfiguration-ERROR: NTE list is empty.", this);
        return resFE_INVALID_ARGUMENT;
    }
    SNteAttributes stLocal{};
    m_spIEndpointAudioConfig->GetNteEvents(&stLocal);
    // The count describes what the peer announced, so it is limited to the 256 entries that exist.
    const unsigned uRemote = rConfig.m_stNte.m_uNbEvents < sizeof(rConfig.m_stNte.m_auEvents)
                                 ? rConfig.m_stNte.m_uNbEvents
                                 : sizeof(rConfig.m_stNte.m_auEvents);
    // The shorter list sets the limit, with a ceiling of 16: 16 local and 11 remote events give
    // 11, and two lists of 20 give 16.
    unsigned uLimit = stLocal.m_uNbEvents < uRemote ? stLocal.m_uNbEvents : uRemote;
    if (uLimit > 16)
    {
        uLimit = 16;
    }
    unsigned uMatches = 0;
    unsigned uLocal = 0;
    // uLocal only moves forward, so both lists are taken to be in the same order. With 0 to 15 on
    // both sides the loop ends with 16 matches and uLocal at 15, which passes the test below.
    for (unsigned r = 0; r < uRemote && uMatches < uLimit; ++r)
    {
        while (uLocal < uLimit)
        {
            if (stLocal.m_auEvents[uLocal] == rConfig.m_stNte.m_auEvents[r])
            {
                ++uMatches;
                break;
            }
            ++uLocal;
        }
    }
    if (uMatches < uLocal)
    {
        QvTrace2(0, &g_stMteiDavu,
                 "CAudioSessionDavu(%p)::SetMediaConfiguration-Remote does not support all our required DTMFs", this);
        // Back to 255, so that SendPacket stops marking packets as events and AttachChannel passes
        // no number to the engine.
        m_stNteConfig = SMediaConfig(eME_TELEPHONE_EVENT, 20, 255, 255);
        return resFE_FAIL;
    }
    return resS_OK;
}

// Replaces the whole set of negotiated encodings. Each entry is checked, given its payload types,
// stored in m_mapMediaConfigs and then enabled; the first bad entry ends the loop with its error.
// ChangeTransportMode later accepts only encodings that are both enabled and stored.
QvResult CAudioSessionDavu::SetMediaConfiguration(CVector<SMediaConfig>& rConfigs)
{
    QvTrace6(0, &g_stMteiDavu, "CAudioSessionDavu(%p)::SetMediaConfiguration(%u)", this, rConfigs.GetSize());
    CMteiExitTrace oExit(&g_stMteiDavu, "CAudioSessionDavu", this, "SetMediaConfiguration");
    CScopedLock lock(*this);
    QvResult res = resS_OK;
    // Payload types may not change under packets being sent; a session that is idle or only
    // receives may be configured.
    const IRtpSession::ETransportMode eTransport = m_spIRtpSession->GetTransportMode();
    if (eTransport == IRtpSession::eMODE_SEND_ONLY || eTransport == IRtpSession::eMODE_SEND_RECEIVE)
    {
        QvTrace2(0, &g_stMteiDavu, "CAudioSessionDavu(%p)::SetMediaConfiguration-ERROR: Already sending packets.",
                 this);
        res = resFE_INVALID_STATE;
    }
    else if (m_spIEndpointAudioConfig == nullptr)
    {
        QvTrace2(0, &g_stMteiDavu, "CAudioSessionDavu(%p)::SetMediaConfiguration-ERROR: IEndpointAudioConfig NULL.",
                 this);
        res = resFE_INVALID_STATE;
    }
    for (unsigned e = 0; e < uRTP_ENCODING_COUNT; ++e)
    {
        const CSharedPtr<IRtpEncodingCfg> pCfg =
            AdoptShared(m_spRtpEncodingCfgContainer->GetRtpEncodingCfg(static_cast<IRtpEncodingCfg::ERtpEncoding>(e)));
        if (pCfg)
        {
            pCfg->SetEnable(false);
            // Every number is the negotiation's now, the static ones included (a peer may give
            // PCMU a dynamic number).
            pCfg->SetPayloadType(IRtpEncodingCfg::uPT_NONE, IRtpEncodingCfg::ePT_BOTH);
        }
    }
    m_mapMediaConfigs.EraseAll();
    for (unsigned i = 0; QV_SUCCEEDED(res) && i < rConfigs.GetSize(); ++i)
    {
        const SMediaConfig& rConfig = rConfigs[i];
        if (static_cast<uint32_t>(rConfig.m_eEncoding) >= eME_UNSUPPORTED)
        {
            QvTrace2(0, &g_stMteiDavu, "CAudioSessionDavu(%p)::SetMediaConfiguration-ERROR: Invalid encoding (%i).",
                     this, static_cast<int>(rConfig.m_eEncoding));
            res = resFE_INVALID_ARGUMENT;
            break;
        }
        // Telephone events are judged by their event lists, the other encodings by whether the
        // endpoint has them enabled.
        if (rConfig.m_eEncoding == eME_TELEPHONE_EVENT)
        {
            res = CheckNteConfig(rConfig);
            if (QV_FAILED(res))
            {
                break;
            }
        }
        else if (!m_spIEndpointAudioConfig->IsEncodingEnabled(rConfig.m_eEncoding))
        {
            QvTrace2(0, &g_stMteiDavu,
                     "CAudioSessionDavu(%p)::SetMediaConfiguration()-ERROR: Encoding is not enabled (%i).", this,
                     static_cast<int>(rConfig.m_eEncoding));
            res = resFE_INVALID_ARGUMENT;
            break;
        }
        const CSharedPtr<IRtpEncodingCfg> pCfg =
            AdoptShared(m_spRtpEncodingCfgContainer->GetRtpEncodingCfg(ConvertToRtpAlgType(rConfig.m_eEncoding)));
        if (!pCfg)
        {
            res = resFE_INVALID_ARGUMENT;
            break;
        }
        pCfg->SetIpTos(uIP_TOS);
        // Outgoing and incoming numbers are set separately: with 96 for sending and 101 for
        // receiving, packets leave as 96 while 101 is expected from the peer.
        res = pCfg->SetPayloadType(rConfig.m_uTxPayloadType, IRtpEncodingCfg::ePT_OUTGOING);
        if (QV_SUCCEEDED(res))
        {
            res = pCfg->SetPayloadType(rConfig.m_uRxPayloadType, IRtpEncodingCfg::ePT_INCOMING);
        }
        if (QV_FAILED(res))
        {
            QvTrace2(0, &g_stMteiDavu,
                     "CAudioSessionDavu(%p)::SetMediaConfiguration-ERROR: Payload type %u/%u refused for %i.", this,
                     static_cast<unsigned>(rConfig.m_uTxPayloadType), static_cast<unsigned>(rConfig.m_uRxPayloadType),
                     static_cast<int>(rConfig.m_eEncoding));
            break;
        }
        if (rConfig.m_eEncoding == eME_TELEPHONE_EVENT)
        {
            // Kept for SendPacket, which recognises events by this number, for SendDtmf, which
            // checks digits against the list, and for AttachChannel.
            m_stNteConfig = rConfig;
            // Without a channel there is no DTMF interface yet, and AttachChannel will pass the
            // number on. A refusal by the engine is traced but does not fail the negotiation.
            if (m_pDoriVeDtmf != nullptr &&
                m_pDoriVeDtmf->DORIVE_SetSendDTMFPayloadType(m_nChannel, rConfig.m_uTxPayloadType) == -1)
            {
                QvTrace2(0, &g_stMteiDavu,
                         "CAudioSessionDavu(%p)::SetMediaConfiguration-Failed to set the payload type for NTE event in "
                         "DAVU VE.",
                         this);
            }
        }
        res = m_mapMediaConfigs.Insert(rConfig.m_eEncoding, rConfig);
        if (QV_SUCCEEDED(res))
        {
            // Enabled last, so that an encoding whose setup stopped halfway is refused by
            // ChangeTransportMode.
            res = pCfg->SetEnable(true);
        }
    }
    return oExit.Return(res);
}

// Describes the codec to the engine and sets it for both directions on the channel. Nothing is
// sent when codec and configuration equal the last ones byte for byte; the comparison relies on
// both structures being cleared before they are filled. ChangeTransportMode must have set
// m_nDoriVeIncomingPayloadType beforehand.
QvResult CAudioSessionDavu::ApplySendCodec(EMediaEncoding eEncoding, const SMediaConfig& rConfig)
{
    DAVU_CodecInst stCodec{};
    stCodec.pltype = m_nDoriVeIncomingPayloadType;
    // The defaults fit the 64 kbit/s codecs at 8 kHz, where 160 samples make 20 ms; the cases
    // below change only what differs.
    stCodec.plfreq = 8000;
    stCodec.pacsize = 160;
    stCodec.channels = 1;
    stCodec.rate = 64000;
    const char* pszName = nullptr;
    switch (eEncoding)
    {
    case eME_PCMU: pszName = "PCMU"; break;
    case eME_PCMA: pszName = "PCMA"; break;
    case eME_G722:
        pszName = "G722";
        // At 16 kHz, 320 samples again make 20 ms.
        stCodec.plfreq = 16000;
        stCodec.pacsize = 320;
        break;
    case eME_G729:
        pszName = "G729";
        stCodec.rate = 8000;
        break;
    case eME_ILBC:
        pszName = "iLBC";
        // Mode 20 has 160 samples, or 20 ms at 8 kHz. Any other value, including an unset zero, is
        // treated as the 30 ms mode with 240 samples.
        stCodec.pacsize = rConfig.m_uIlbcMode == 20 ? 160 : 240;
        stCodec.rate = rConfig.m_uIlbcMode == 20 ? 15200 : 13300;
        break;
    case eME_VO711U: pszName = "VO711U"; break;
    case eME_VO711A: pszName = "VO711A"; break;
    case eME_ZUDI:
        pszName = "zUDI";
        stCodec.plfreq = 16000;
        // 480 samples at 16 kHz make 30 ms.
        stCodec.pacsize = 480;
        stCodec.rate = -1;
        break;
    default:
        QvTrace2(0, &g_stMteiDavu, "CAudioSessionDavu(%p)::SetMode-unexpected encoding %i", this,
                 static_cast<int>(eEncoding));
        return resFE_INVALID_ARGUMENT;
    }
    // The structure starts out zeroed and one byte is left alone, so the name remains terminated
    // even if it has to be cut.
    strncpy(stCodec.plname, pszName, sizeof(stCodec.plname) - 1);
    // Set again whenever the encoding or its negotiated parameters change.
    if (m_bCodecSet && memcmp(&stCodec, &m_stLastSendCodec, sizeof(stCodec)) == 0 &&
        memcmp(&rConfig, &m_stLastSendConfig, sizeof(rConfig)) == 0)
    {
        return resS_OK;
    }
    QvTrace4(0, &g_stMteiDavuCodecs, "CAudioSessionDavu(%p)::SetMode-Will use %s", this, pszName);
    const COwnedByRelease<DORIVECodec> pCodec(DavuEntryPoints().pfnCodec(m_spIPrivateEndpoint->GetZavuVodizUveriz()));
    if (pCodec == nullptr)
    {
        return resFE_FAIL;
    }
    if (pCodec->DORIVE_SetRecPayloadType(m_nChannel, stCodec) == -1)
    {
        QvTrace2(0, &g_stMteiDavu, "CAudioSessionDavu(%p)::SetMode-DORIVE_SetRecPayloadType failed", this);
    }
    if (pCodec->DORIVE_SetSendCodec(m_nChannel, stCodec) == -1)
    {
        QvTrace2(0, &g_stMteiDavu, "CAudioSessionDavu(%p)::SetMode-DORIVE_SetSendCodec failed", this);
    }
    // Settings that belong to one codec follow once the codec itself has been given to the
    // channel.
    if (eEncoding == eME_G729)
    {
        pCodec->DORIVE_SetVADStatus(m_nChannel, rConfig.m_bVad, kVadAggressiveHigh, false);
    }
    else if (eEncoding == eME_ZUDI)
    {
        pCodec->DORIVE_SetZUDIInitTargetRate(m_nChannel, static_cast<int>(rConfig.m_uZudiInitialBitrate), false);
        pCodec->DORIVE_SetZUDIMaxRate(m_nChannel, static_cast<int>(rConfig.m_uZudiMaxRate));
    }
    m_stLastSendCodec = stCodec;
    m_stLastSendConfig = rConfig;
    // AssignChannel clears this flag, so a new channel gets its codec even when nothing else has
    // changed.
    m_bCodecSet = true;
    return resS_OK;
}

// Changes the mode in two phases: ChangeTransportMode updates the RTP session and the codec under
// the lock and records in stChange what the endpoint must hear, and the endpoint is then told with
// the lock released. A null endpoint in stChange means there is nothing to tell. Endpoint failures
// are traced, while the result reports the first phase.
QvResult CAudioSessionDavu::SetMode(EMediaTransportMode eMode, EMediaEncoding eEncoding)
{
    QvTrace6(0, &g_stMteiDavu, "CAudioSessionDavu(%p)::SetMode(%u, %u)", this, static_cast<unsigned>(eMode),
             static_cast<unsigned>(eEncoding));
    CMteiExitTrace oExit(&g_stMteiDavu, "CAudioSessionDavu", this, "SetMode");
    // The highest audio encoding is 17, so video and telephone events (20) are refused as a main
    // codec.
    if (static_cast<uint32_t>(eEncoding) > uMAX_AUDIO_ENCODING)
    {
        QvTrace2(0, &g_stMteiDavu, "CAudioSessionDavu(%p)::SetMode-Invalid eOutgoingEncodingToUse", this);
        return oExit.Return(resFE_INVALID_ARGUMENT);
    }
    SEndpointModeChange stChange;
    QvResult res = resS_OK;
    {
        CScopedLock lock(*this);
        res = ChangeTransportMode(eMode, eEncoding, &stChange);
    }
    // The endpoint takes its own lock: it is told outside the session's.
    if (QV_FAILED(res) || stChange.pEndpoint == nullptr)
    {
        return oExit.Return(res);
    }
    IPrivateEndpoint* pEndpoint = stChange.pEndpoint;
    if (stChange.bInactive)
    {
        // The endpoint is told inactive even if media was asked for, since an interruption
        // suspends the stream either way.
        pEndpoint->SetMode(stChange.nChannel, eMC_AUDIO, eMTM_INACTIVE, eEncoding, 0);
        if (stChange.bInterrupted && eMode != eMTM_INACTIVE)
        {
            // Bound, so that the resumption re-applies the requested mode; a session asked
            // to go inactive is let go even while interrupted.
            QvTrace4(0, &g_stMteiDavu,
                     "CAudioSessionDavu(%p)::SetMode-***** Binding because the audio session is inactive", this);
            pEndpoint->BindAudioSession(this);
        }
        else if (QV_FAILED(pEndpoint->UnbindAudioSession(this)))
        {
            QvTrace2(0, &g_stMteiDavu, "CAudioSessionDavu(%p)::SetMode-ERROR cannot go inactive", this);
        }
        return oExit.Return(res);
    }
    // Set when media starts from an idle transport. Going from send-receive to receive-only leaves
    // the existing binding alone.
    if (stChange.bBind)
    {
        pEndpoint->BindAudioSession(this);
    }
    if (QV_FAILED(pEndpoint->SetMode(stChange.nChannel, eMC_AUDIO, eMode, eEncoding, stChange.uReceivePayloadType)))
    {
        QvTrace2(0, &g_stMteiDavu, "CAudioSessionDavu(%p)::SetMode-ERROR failed to change endpoint mode", this);
    }
    return oExit.Return(res);
}

// The locked half of SetMode: decides what the transport may do, prepares the codec, and fills
// pChange only if the endpoint has to be told. The caller must hold the lock.
QvResult CAudioSessionDavu::ChangeTransportMode(EMediaTransportMode eMode, EMediaEncoding eEncoding,
                                                SEndpointModeChange* pChange)
{
    // Recorded before any check, so that InternalReapplyCurrentMode can return to the request
    // after an interruption has held it back.
    m_eRequestedMode = eMode;
    m_eRequestedEncoding = eEncoding;
    if (m_spIPrivateEndpoint == nullptr)
    {
        QvTrace2(0, &g_stMteiDavu, "CAudioSessionDavu(%p)::SetMode-m_pIPrivateEndpoint is NULL", this);
        return resFE_INVALID_STATE;
    }
    // Read once, so that the decisions below agree even if the interruption begins or ends
    // meanwhile.
    const bool bInterrupted = IsInterrupted();
    if (eMode == eMTM_INACTIVE || bInterrupted)
    {
        // An idle transport needs no second stop. An interruption is reported even then, because
        // the endpoint must bind the session for it to be resumed: send-receive requested on an
        // idle session ends with the transport idle and the session bound.
        if (m_spIRtpSession->GetTransportMode() > IRtpSession::eMODE_OPEN_NO_MEDIA || bInterrupted)
        {
            // Records what was really applied, which during an interruption differs from
            // m_eRequestedMode.
            m_eLastMode = eMTM_INACTIVE;
            m_eRtpAlgType = IRtpEncodingCfg::eRTP_ENCODING_MAX;
            m_spIRtpSession->SetTransportMode(IRtpSession::eMODE_OPEN_NO_MEDIA);
            pChange->pEndpoint = m_spIPrivateEndpoint.Get();
            pChange->nChannel = m_nChannel;
            pChange->bInactive = true;
            pChange->bInterrupted = bInterrupted;
        }
        return resS_OK;
    }
    const CSharedPtr<IRtpEncodingCfg> pCfg =
        AdoptShared(m_spRtpEncodingCfgContainer->GetRtpEncodingCfg(ConvertToRtpAlgType(eEncoding)));
    uint8_t uReceivePayloadType = 0;
    if (pCfg)
    {
        if (!pCfg->GetEnable())
        {
            QvTrace2(0, &g_stMteiDavu, "CAudioSessionDavu(%p)::SetMode-Encoding (%i) is not configured.", this,
                     static_cast<int>(eEncoding));
            return resFE_INVALID_ARGUMENT;
        }
        // The negotiated number, meant for the endpoint; the number written into packets for the
        // engine is worked out separately below.
        uReceivePayloadType = pCfg->GetPayloadType(IRtpEncodingCfg::ePT_INCOMING);
    }
    const SMediaConfig* pstMediaConf = m_mapMediaConfigs.FindPtr(eEncoding);
    // Receiving modes need the engine's payload type as much as sending ones.
    if (pstMediaConf == nullptr)
    {
        QvTrace2(0, &g_stMteiDavu, "CAudioSessionDavu(%p)::SetMode-ERROR: encoding %i was not negotiated", this,
                 static_cast<int>(eEncoding));
        return resFE_INVALID_ARGUMENT;
    }
    // Codecs with a static number go by it whatever was negotiated: PCMU received as 100 is still
    // 0 for the engine. Others start from the negotiated receive number.
    int nEnginePayloadType =
        StaticPayloadType(eEncoding) >= 0 ? StaticPayloadType(eEncoding) : pstMediaConf->m_uRxPayloadType;
    // For a named codec the engine's table overrides the number above, and a codec that is not in
    // the table cannot be used in any direction.
    if (EngineCodecName(eEncoding) != nullptr)
    {
        nEnginePayloadType = EnginePayloadType(EngineCodecName(eEncoding));
        if (nEnginePayloadType == -1)
        {
            QvTrace2(0, &g_stMteiDavu, "CAudioSessionDavu(%p)::SetMode-ERROR: the engine lacks %s", this,
                     EngineCodecName(eEncoding));
            return resFE_INVALID_ARGUMENT;
        }
    }
    // Set before ApplySendCodec, which puts it into the codec description.
    m_nDoriVeIncomingPayloadType = nEnginePayloadType;
    // A receive-only stream leaves the send codec untouched.
    if (eMode == eMTM_SENDRECV || eMode == eMTM_SENDONLY)
    {
        const QvResult resCodec = ApplySendCodec(eEncoding, *pstMediaConf);
        if (QV_FAILED(resCodec))
        {
            return resCodec;
        }
    }
    IRtpSession::ETransportMode eTransport = IRtpSession::eMODE_CLOSED;
    switch (eMode)
    {
    case eMTM_SENDONLY: eTransport = IRtpSession::eMODE_SEND_ONLY; break;
    case eMTM_SENDRECV: eTransport = IRtpSession::eMODE_SEND_RECEIVE; break;
    case eMTM_RECVONLY: eTransport = IRtpSession::eMODE_RECEIVE_ONLY; break;
    default:
        QvTrace2(0, &g_stMteiDavu, "CAudioSessionDavu(%p)::SetMode-Invalid Argument", this);
        return resFE_INVALID_ARGUMENT;
    }
    // Has to be read before SetTransportMode changes the answer.
    const bool bBind = m_spIRtpSession->GetTransportMode() <= IRtpSession::eMODE_OPEN_NO_MEDIA;
    const QvResult res = m_spIRtpSession->SetTransportMode(eTransport);
    if (QV_SUCCEEDED(res))
    {
        // Updated once the transport has accepted the mode; a refusal leaves the previous codec
        // and last mode in place. Packets are tagged and filtered by this value.
        m_eRtpAlgType = ConvertToRtpAlgType(eEncoding);
        m_eLastMode = eMode;
        pChange->pEndpoint = m_spIPrivateEndpoint.Get();
        pChange->nChannel = m_nChannel;
        pChange->uReceivePayloadType = uReceivePayloadType;
        pChange->bBind = bBind;
    }
    return res;
}

// Lists the audio encodings that the endpoint has enabled and the engine can handle, ordered by
// priority, with telephone events at the end. The list is emptied first, so a call without an
// audio configuration returns it empty along with the error.
QvResult CAudioSessionDavu::GetMediaCapabilities(CVector<SMediaCaps>* pCaps) const
{
    QvTrace6(0, &g_stMteiDavu, "CAudioSessionDavu(%p)::GetMediaCapabilities(%p)", this, static_cast<void*>(pCaps));
    CMteiExitTrace oExit(&g_stMteiDavu, "CAudioSessionDavu", this, "GetMediaCapabilities");
    if (pCaps == nullptr)
    {
        return oExit.Return(resFE_INVALID_ARGUMENT);
    }
    CScopedLock lock(*this);
    pCaps->EraseAll();
    if (m_spIEndpointAudioConfig == nullptr)
    {
        QvTrace2(0, &g_stMteiDavu, "CAudioSessionDavu(%p)::GetMediaCapabilities-Invalid state", this);
        return oExit.Return(resFE_INVALID_STATE);
    }
    QvResult res = resS_OK;
    for (uint32_t e = 0; e <= uMAX_AUDIO_ENCODING && QV_SUCCEEDED(res); ++e)
    {
        const EMediaEncoding eEncoding = static_cast<EMediaEncoding>(e);
        if (!m_spIEndpointAudioConfig->IsEncodingEnabled(eEncoding))
        {
            continue;
        }
        // What the engine cannot play is neither offered nor answered (it has no iLBC).
        const char* pszEngineName = EngineCodecName(eEncoding);
        if (pszEngineName != nullptr && m_spIPrivateEndpoint != nullptr && EnginePayloadType(pszEngineName) == -1)
        {
            QvTrace4(0, &g_stMteiDavu, "CAudioSessionDavu(%p)::GetMediaCapabilities-the engine lacks %s", this,
                     pszEngineName);
            continue;
        }
        SMediaCaps stCaps(eEncoding, 0, false);
        if (eEncoding == eME_G729)
        {
            stCaps.m_bVad = m_spIEndpointAudioConfig->IsEncoderVadEnabled(eEncoding);
        }
        else if (eEncoding == eME_ILBC)
        {
            stCaps.m_uIlbcMode =
                m_spIEndpointAudioConfig->GetIlbcPreferredMode() == IEndpointAudioConfig::eILBC_MODE_20 ? 20 : 30;
        }
        unsigned uPriority = 0;
        m_spIEndpointAudioConfig->GetEncodingPriority(eEncoding, &uPriority);
        // Larger priorities first; equal ones by encoding number.
        unsigned uPosition = 0;
        // An insertion sort: the new entry goes before the first one of lower priority. With PCMU
        // at 5, PCMA at 5 and G.722 at 9, PCMA lands behind PCMU and G.722 in front of both.
        while (uPosition < pCaps->GetSize())
        {
            unsigned uOther = 0;
            m_spIEndpointAudioConfig->GetEncodingPriority((*pCaps)[uPosition].m_eEncoding, &uOther);
            if (uOther < uPriority)
            {
                break;
            }
            ++uPosition;
        }
        res = pCaps->Insert(uPosition, stCaps);
    }
    IEndpointAudioConfig::EEventTransport eTransport = IEndpointAudioConfig::eET_INBAND;
    m_spIEndpointAudioConfig->GetNteTransportMethod(&eTransport);
    // Telephone events are offered only when they may travel over RTP. They take no part in the
    // priority order.
    if (QV_SUCCEEDED(res) && (eTransport & IEndpointAudioConfig::eET_RTP) != 0)
    {
        SMediaCaps stNte(eME_TELEPHONE_EVENT, 0, false);
        m_spIEndpointAudioConfig->GetNteEvents(&stNte.m_stNte);
        m_spIEndpointAudioConfig->GetEncodingPreferredPayloadType(eME_TELEPHONE_EVENT, &stNte.m_uPayloadType);
        res = pCaps->Append(stNte);
    }
    return oExit.Return(res);
}

// Gives the RTP session its local ports and opens it without media; SetMode starts the media
// later. Any step that fails skips the rest, so the session is opened only with its addresses set
// and the requested ones read back.
QvResult CAudioSessionDavu::BindRtp(const CSocketAddr& rLocal, CSocketAddr* pEffectiveRtp, CSocketAddr* pEffectiveRtcp)
{
    QvTrace6(0, &g_stMteiDavu, "CAudioSessionDavu(%p)::BindRtp(%u)", this, static_cast<unsigned>(rLocal.GetPort()));
    CMteiExitTrace oExit(&g_stMteiDavu, "CAudioSessionDavu", this, "BindRtp");
    CScopedLock lock(*this);
    // Closed first, so that a repeated call can move the session to other ports.
    m_spIRtpSession->Close();
    CSharedPtr<IRtpTransportSyncSocket> spTransport;
    QvResult res = m_spIRtpSession->QueryIf(&IID_IRtpTransportSyncSocket, spTransport.Receive());
    IRtpTransportSyncSocket* const pTransport = spTransport.Get();
    if (QV_SUCCEEDED(res))
    {
        CSocketAddr local(rLocal);
        uint16_t uPairs = 0;
        // The bound configuration's port range replaces the port in rLocal, while the host is
        // kept.
        if (m_spBoundEngineConfig != nullptr)
        {
            const unsigned short uBase = m_spBoundEngineConfig->GetRtpBasePort();
            const unsigned short uMax = m_spBoundEngineConfig->GetRtpMaxPort();
            local.SetPort(uBase);
            // RTP and RTCP take two ports together: a range from 10000 to 10100 gives 50 pairs. An
            // empty or reversed range gives zero.
            uPairs = uMax > uBase ? static_cast<uint16_t>((uMax - uBase) / 2) : 0;
        }
        res = pTransport->SetLocalAddresses(&local, nullptr, uPairs);
        if (QV_FAILED(res))
        {
            QvTrace2(0, &g_stMteiDavu, "CAudioSessionDavu(%p)::BindRtp-pIRtpSession->SetTransportLocalAddressesFAILED",
                     this);
        }
        if (QV_SUCCEEDED(res) && pEffectiveRtp != nullptr)
        {
            res = pTransport->GetRtpLocalAddress(pEffectiveRtp);
            if (QV_FAILED(res))
            {
                QvTrace2(0, &g_stMteiDavu, "CAudioSessionDavu(%p)::BindRtp-pEffectiveRtpLocalAddress FAILED", this);
            }
        }
        if (QV_SUCCEEDED(res) && pEffectiveRtcp != nullptr)
        {
            res = pTransport->GetRtcpLocalAddress(pEffectiveRtcp);
            if (QV_FAILED(res))
            {
                QvTrace2(0, &g_stMteiDavu, "CAudioSessionDavu(%p)::BindRtp-pEffectiveRtcpLocalAddress FAILED", this);
            }
        }
    }
    if (QV_SUCCEEDED(res))
    {
        res = m_spIRtpSession->Open(IRtpSession::eMODE_OPEN_NO_MEDIA);
        if (QV_FAILED(res))
        {
            QvTrace2(0, &g_stMteiDavu, "CAudioSessionDavu(%p)::BindRtp-Rtp Open FAILED", this);
        }
    }
    return oExit.Return(res);
}

// Asks the transport each time, so the answer follows the latest BindRtp.
QvResult CAudioSessionDavu::GetRtpLocalAddress(CSocketAddr* pAddress) const
{
    if (pAddress == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    CScopedLock lock(*this);
    CSharedPtr<IRtpTransportSyncSocket> spTransport;
    QvResult res = m_spIRtpSession->QueryIf(&IID_IRtpTransportSyncSocket, spTransport.Receive());
    IRtpTransportSyncSocket* const pTransport = spTransport.Get();
    if (QV_SUCCEEDED(res))
    {
        res = pTransport->GetRtpLocalAddress(pAddress);
    }
    return res;
}

QvResult CAudioSessionDavu::GetRtcpLocalAddress(CSocketAddr* pAddress) const
{
    if (pAddress == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    CScopedLock lock(*this);
    CSharedPtr<IRtpTransportSyncSocket> spTransport;
    QvResult res = m_spIRtpSession->QueryIf(&IID_IRtpTransportSyncSocket, spTransport.Receive());
    IRtpTransportSyncSocket* const pTransport = spTransport.Get();
    if (QV_SUCCEEDED(res))
    {
        res = pTransport->GetRtcpLocalAddress(pAddress);
    }
    return res;
}

QvResult CAudioSessionDavu::SetRtpRemoteAddress(const CSocketAddr& rAddress)
{
    QvTrace6(0, &g_stMteiDavu, "CAudioSessionDavu(%p)::SetRtpRemoteAddress(%u)", this,
             static_cast<unsigned>(rAddress.GetPort()));
    CMteiExitTrace oExit(&g_stMteiDavu, "CAudioSessionDavu", this, "SetRtpRemoteAddress");
    CScopedLock lock(*this);
    CSharedPtr<IRtpTransportSyncSocket> spTransport;
    QvResult res = m_spIRtpSession->QueryIf(&IID_IRtpTransportSyncSocket, spTransport.Receive());
    IRtpTransportSyncSocket* const pTransport = spTransport.Get();
    if (QV_SUCCEEDED(res))
    {
        // Passes the RTP address alone, with null in the RTCP place; SetRtcpRemoteAddress is not
        // implemented.
        res = pTransport->SetRemoteAddresses(&rAddress, nullptr);
    }
    if (QV_FAILED(res))
    {
        QvTrace2(0, &g_stMteiDavu, "CAudioSessionDavu(%p)::SetRtpRemoteAddress-Rtp SetTransportRemoteAddresses FAILED",
                 this);
    }
    return oExit.Return(res);
}

// A hint that is passed on if possible: without an RTP session, a transport or the source-check
// interface, the call quietly does nothing.
void CAudioSessionDavu::SetRtpSignallingHost(const CSocketAddr& rHost)
{
    CScopedLock lock(*this);
    CSharedPtr<IPrivateRtpSession> spPrivate;
    if (m_spIRtpSession == nullptr || QV_FAILED(m_spIRtpSession->QueryIf(&IID_IPrivateRtpSession, spPrivate.Receive())))
    {
        return;
    }
    IPrivateRtpTransport* const pTransport = spPrivate->GetTransport();
    if (pTransport == nullptr)
    {
        return;
    }
    CSharedPtr<IRtpTransportSourceCheck> spCheck;
    if (QV_SUCCEEDED(pTransport->QueryIf(&IID_IRtpTransportSourceCheck, spCheck.Receive())))
    {
        spCheck->SetSignallingHost(&rHost);
    }
    // GetTransport returned a counted plain pointer, so it is released by hand once the query is
    // done.
    pTransport->ReleaseIfRef();
}

QvResult CAudioSessionDavu::SetRtcpRemoteAddress(const CSocketAddr& /*rAddress*/)
{
    return resFE_NOT_IMPLEMENTED;
}

// ---- Packets ----

int CAudioSessionDavu::SendPacket(int /*nChannel*/, const void* pData, int nLength)
{
    // The engine calls this method to send a packet. It takes the ring's mutex but not the
    // media-path lock, so it does not wait for a thread that holds that lock while calling into
    // the engine. The result is nLength once the packet is queued and 0 when it is dropped.
    const uint16_t uTrailer = m_uSrtpTrailerLength;
    // The header size is promoted to int for the comparison, so negative lengths are refused too.
    if (pData == nullptr || nLength < uRTP_HEADER_SIZE)
    {
        QvTrace2(0, &g_stMteiDavuThread, "CAudioSessionDavu(%p)::SendPacket-dropped: %i bytes", this, nLength);
        return 0;
    }
    CScopedLock lock(m_mutexOutgoing);
    // The teardown sets m_bReleased under this mutex; a late packet ends here instead of entering
    // a drained ring.
    if (m_bReleased || m_spRtpPktAllocator == nullptr)
    {
        return 0;
    }
    // When the ring is full the new packet is lost and the waiting ones keep their places.
    if (m_uOutgoingCount == uOUTGOING_QUEUE_SIZE)
    {
        QvTrace2(0, &g_stMteiDavuThread, "CAudioSessionDavu(%p)::SendPacket-dropped: queue full", this);
        return 0;
    }
    CRtpPacket* pPacket = m_spRtpPktAllocator->CreateRtpPacket(uRTP_HEADER_SIZE);
    if (pPacket == nullptr)
    {
        QvTrace2(0, &g_stMteiDavuThread, "CAudioSessionDavu(%p)::SendPacket-dropped: no packet", this);
        return 0;
    }
    // Room is checked before anything is copied: the SRTP trailer must fit behind the packet.
    if (static_cast<unsigned>(nLength) + uTrailer > pPacket->GetPacketCapacity())
    {
        m_spRtpPktAllocator->ReleaseRtpPacket(pPacket);
        QvTrace2(0, &g_stMteiDavuThread, "CAudioSessionDavu(%p)::SendPacket-dropped: %i bytes", this, nLength);
        return 0;
    }
    // The engine's data already starts with an RTP header, so the whole packet is copied to the
    // header position and then sized to match.
    memcpy(pPacket->GetHeaderPtr(), pData, static_cast<size_t>(nLength));
    pPacket->ResizePacket(static_cast<uint16_t>(nLength));
    // The engine sends speech and events through the same call, so they are told apart by the
    // 7-bit payload type. With 255 no event number was negotiated and nothing counts as an event.
    const bool bEvent =
        m_stNteConfig.m_uTxPayloadType != 255 && pPacket->GetPayloadType() == (m_stNteConfig.m_uTxPayloadType & 0x7F);
    pPacket->SetPayloadEncoding(bEvent ? IRtpEncodingCfg::eRTP_ENCODING_NTE
                                       : static_cast<IRtpEncodingCfg::ERtpEncoding>(m_eRtpAlgType.load()));
    // The first free slot lies behind the waiting packets and wraps round: with a size of N, first
    // N-1 and count 2 give slot 1.
    m_apOutgoing[(m_uOutgoingFirst + m_uOutgoingCount) % uOUTGOING_QUEUE_SIZE] = pPacket;
    ++m_uOutgoingCount;
    // Each queued packet has one message. If posting fails, the packet is still the newest in the
    // ring, because the mutex has been held throughout, so lowering the count removes exactly this
    // one.
    if (QV_FAILED(PostMessage(false, eMSG_SEND_RTP_PACKET, nullptr)))
    {
        --m_uOutgoingCount;
        m_spRtpPktAllocator->ReleaseRtpPacket(pPacket);
        return 0;
    }
    return nLength;
}

// Sends one packet for each message handled. An empty ring means that the teardown has already
// released the packets.
void CAudioSessionDavu::InternalSendRtpPacket()
{
    CRtpPacket* pPacket = nullptr;
    {
        // Let go before the media-path lock is taken. UninitializeInstance takes the two in the
        // opposite order, so holding both here could deadlock.
        CScopedLock lock(m_mutexOutgoing);
        if (m_uOutgoingCount == 0)
        {
            return;
        }
        pPacket = m_apOutgoing[m_uOutgoingFirst];
        m_uOutgoingFirst = (m_uOutgoingFirst + 1) % uOUTGOING_QUEUE_SIZE;
        --m_uOutgoingCount;
    }
    CScopedLock lock(*this);
    // On success the packet belongs to the RTP stack. On failure it is still ours and goes back to
    // the allocator.
    const QvResult res =
        m_spRtpOutgoing != nullptr ? m_spRtpOutgoing->ProcessOutgoingRtpPacket(pPacket) : resFE_INVALID_STATE;
    if (QV_FAILED(res))
    {
        QvTrace4(0, &g_stMteiDavuThread, "CAudioSessionDavu(%p)::InternalSendRtpPacket-send FAILED (%x)", this, res);
        if (m_spRtpPktAllocator != nullptr)
        {
            m_spRtpPktAllocator->ReleaseRtpPacket(pPacket);
        }
    }
}

int CAudioSessionDavu::SendRTCPPacket(int /*nChannel*/, const void* pData, int nLength)
{
    // The stack's RTCP service reports for this session; the engine's own RTCP stays here.
    if (pData != nullptr && nLength > 0)
    {
        QvTrace4Hex(0, &g_stMteiDavuThread, static_cast<const unsigned char*>(pData), static_cast<unsigned>(nLength),
                    "CAudioSessionDavu(%p)::SendRTCPPacket-data:", this);
    }
    // Reporting the full length tells the engine that its packet was sent.
    return nLength;
}

QvResult CAudioSessionDavu::ProcessIncomingRtpPacket(CRtpPacket* pPacket)
{
    // Each encoding under the payload type the engine knows it by. Any other encoding would reach
    // the call's decoder under the codec's payload type and be decoded as that codec: dropped.
    const uint32_t eEncoding = pPacket->GetPayloadEncoding();
    // Stays -1 for a packet that must not reach the engine.
    int nPayloadType = -1;
    if (eEncoding == IRtpEncodingCfg::eRTP_ENCODING_NTE)
    {
        nPayloadType = m_nDoriVeNtePayloadType;
    }
    else if (eEncoding == m_eRtpAlgType.load())
    {
        nPayloadType = m_nDoriVeIncomingPayloadType;
    }
    else if (m_uForeignPayloadDrops.fetch_add(1, std::memory_order_relaxed) == 0)
    {
        // Only the first: a peer sending another codec sends it fifty times a second.
        QvTrace4(0, &g_stMteiDavuThread,
                 "CAudioSessionDavu(%p)::ProcessIncomingRtpPacket-dropped: payload type %u is not the call's codec",
                 this, static_cast<unsigned>(pPacket->GetPayloadType()));
    }
    // Packets are also dropped during an interruption and while no channel is attached.
    if (nPayloadType >= 0 && !IsInterrupted() && m_pDoriVeNetwork != nullptr && m_nChannel >= 0)
    {
        // The number is rewritten in the packet itself. If the peer sends PCMU as 100, the engine
        // sees 0, the number that ChangeTransportMode worked out.
        pPacket->SetPayloadType(static_cast<uint8_t>(nPayloadType));
        if (m_pDoriVeNetwork->DORIVE_ReceivedRTPPacket(m_nChannel, pPacket->GetHeaderPtr(), pPacket->GetPacketSize()) ==
            -1)
        {
            QvTrace4(0, &g_stMteiDavuThread,
                     "CAudioSessionDavu(%p)::ProcessIncomingRtpPacket-DORIVE_ReceivedRTPPacket failed.", this);
        }
    }
    // The packet is owned here and released on every path, whether decoded or dropped. A drop is
    // no error for the stack, so the result is success either way.
    m_spRtpPktAllocator->ReleaseRtpPacket(pPacket);
    return resS_OK;
}

// Sends a digit as an RTP event or as a tone in the audio. If both transports are allowed the
// event is used, with no fallback to the tone when it fails. Before a channel is attached there is
// no DTMF interface, and the call returns resFE_INVALID_STATE.
QvResult CAudioSessionDavu::SendDtmf(EDtmfDigit eDigit, IEndpointAudioConfig::EEventTransport eTransport)
{
    QvTrace6(0, &g_stMteiDavu, "CAudioSessionDavu(%p)::SendDtmf(%i, %u)", this, static_cast<int>(eDigit),
             static_cast<unsigned>(eTransport));
    CMteiExitTrace oExit(&g_stMteiDavu, "CAudioSessionDavu", this, "SendDtmf");
    if (m_pDoriVeDtmf == nullptr)
    {
        return oExit.Return(resFE_INVALID_STATE);
    }
    if ((eTransport & (IEndpointAudioConfig::eET_INBAND | IEndpointAudioConfig::eET_RTP)) == 0)
    {
        QvTrace2(0, &g_stMteiDavu, "CAudioSessionDavu(%p)::SendDtmf-unsupported transport %u", this,
                 static_cast<unsigned>(eTransport));
        return oExit.Return(resFE_NOT_IMPLEMENTED);
    }
    if ((eTransport & IEndpointAudioConfig::eET_RTP) != 0)
    {
        // The digit has to be in the event list stored by SetMediaConfiguration; otherwise the
        // peer has not said that it understands it.
        bool bSupported = false;
        const unsigned uCount = m_stNteConfig.m_stNte.m_uNbEvents < sizeof(m_stNteConfig.m_stNte.m_auEvents)
                                    ? m_stNteConfig.m_stNte.m_uNbEvents
                                    : sizeof(m_stNteConfig.m_stNte.m_auEvents);
        for (unsigned i = 0; i < uCount && !bSupported; ++i)
        {
            bSupported = m_stNteConfig.m_stNte.m_auEvents[i] == eDigit;
        }
        if (!bSupported)
        {
            QvTrace2(0, &g_stMteiDavu, "CAudioSessionDavu(%p)::SendDtmf-Failed to send NTE %i, unsupported by peer.",
                     this, static_cast<int>(eDigit));
            return oExit.Return(resFE_FAIL);
        }
        int nResult = -1;
        {
            CScopedLock lock(*this);
            nResult = m_pDoriVeDtmf->DORIVE_SendDTMF(m_nChannel, static_cast<int>(eDigit), true, 160, 10);
        }
        if (nResult == -1)
        {
            QvTrace2(0, &g_stMteiDavu, "CAudioSessionDavu(%p)::SendDtmf-ERROR: could not send OOB dtmf digit %i", this,
                     static_cast<int>(eDigit));
            return oExit.Return(resFE_FAIL);
        }
        return oExit.Return(resS_OK);
    }
    if (m_pDoriVeDtmf->DORIVE_SendDTMF(m_nChannel, static_cast<int>(eDigit), false, 160, 10) == -1)
    {
        QvTrace2(0, &g_stMteiDavu, "CAudioSessionDavu(%p)::SendDtmf-ERROR: could not send INBAND dtmf digit %i", this,
                 static_cast<int>(eDigit));
        return oExit.Return(resFE_FAIL);
    }
    return oExit.Return(resS_OK);
}

// ---- SRTP ----

unsigned CAudioSessionDavu::GetEncryptionKeyLengthFromCryptoSuite(const SSrtpCryptographicSuite& r)
{
    // The all-zero suite is AES counter mode with HMAC-SHA1, whose master key has 16 bytes. The
    // two methods below give 20 bytes for authentication and 14 for the salt. Zero means that the
    // suite is not known here.
    return r.m_eAuthentication == 0 && r.m_eEncryption == 0 && r.m_ePrf == 0 ? 16 : 0;
}

unsigned CAudioSessionDavu::GetAuthKeyLengthFromCryptoSuite(const SSrtpCryptographicSuite& r)
{
    return r.m_eAuthentication == 0 && r.m_eEncryption == 0 && r.m_ePrf == 0 ? 20 : 0;
}

unsigned CAudioSessionDavu::GetSaltKeyLengthFromCryptoSuite(const SSrtpCryptographicSuite& r)
{
    return r.m_eAuthentication == 0 && r.m_eEncryption == 0 && r.m_ePrf == 0 ? 14 : 0;
}

QvResult CAudioSessionDavu::EnableSrtp(bool bEnable)
{
    QvTrace6(0, &g_stMteiDavu, "CAudioSessionDavu(%p)::EnableSrtp(%i)", this, static_cast<int>(bEnable));
    CMteiExitTrace oExit(&g_stMteiDavu, "CAudioSessionDavu", this, "EnableSrtp");
    CScopedLock lock(*this);
    const QvResult res = m_spISrtpCfg->EnableSrtp(bEnable);
    // Switching protection on or off changes the room an outgoing packet needs.
    RefreshSrtpTrailer();
    return oExit.Return(res);
}

QvResult CAudioSessionDavu::SetRekeyingManager(IMspMediaEngineSessionSrtpRekeyingMgr* pMgr)
{
    CScopedLock lock(*this);
    // A plain pointer, read by CallRekeyingMgrEntry; setting null stops the notifications.
    m_pRekeyingMgr = pMgr;
    return resS_OK;
}

QvResult CAudioSessionDavu::GetSrtpCapabilities(SSrtpCaps* pCaps)
{
    QvTrace6(0, &g_stMteiDavu, "CAudioSessionDavu(%p)::GetSrtpCapabilities(%p)", this, static_cast<void*>(pCaps));
    CMteiExitTrace oExit(&g_stMteiDavu, "CAudioSessionDavu", this, "GetSrtpCapabilities");
    if (pCaps == nullptr)
    {
        QvTrace2(0, &g_stMteiDavu, "CAudioSessionDavu(%p)::GetSrtpCapabilities-FAILED: Invalid argument", this);
        return oExit.Return(resFE_INVALID_ARGUMENT);
    }
    CScopedLock lock(*this);
    pCaps->m_bFlag = true;
    pCaps->m_bMkiSupported = true;
    pCaps->m_vecSuites.EraseAll();
    // A value-initialised suite is all zeros, the one combination for which the key length methods
    // know an answer.
    const QvResult res = pCaps->m_vecSuites.Append(SSrtpCryptographicSuite());
    return oExit.Return(res);
}

// Translates the configuration into one set of parameters for SRTP and one for SRTCP and applies
// both to the chosen direction. The configuration is stored only when both are accepted, since
// AddKey checks its keys against the stored one.
QvResult CAudioSessionDavu::SetSrtpConfiguration(EMediaDirection eDirection, SSrtpConfig& rConfig)
{
    QvTrace6(0, &g_stMteiDavu, "CAudioSessionDavu(%p)::SetSrtpConfiguration(%u)", this,
             static_cast<unsigned>(eDirection));
    CMteiExitTrace oExit(&g_stMteiDavu, "CAudioSessionDavu", this, "SetSrtpConfiguration");
    CScopedLock lock(*this);
    QvResult res = resS_OK;
    // The encryption limit of 2 shuts out eSRTP_ENC_AES_F8, which is 3.
    if (rConfig.m_stCryptoSuite.m_eEncryption > 2 || rConfig.m_stCryptoSuite.m_eAuthentication != 0 ||
        rConfig.m_stCryptoSuite.m_ePrf > 2)
    {
        QvTrace2(0, &g_stMteiDavu, "CAudioSessionDavu(%p)::SetSrtpConfiguration-FAILED: unsupported suite", this);
        res = resFE_INVALID_ARGUMENT;
    }
    else if (!rConfig.m_bAuthenticateSrtp)
    {
        // Unauthenticated SRTP is refused rather than accepted as a downgrade.
        QvTrace2(0, &g_stMteiDavu, "CAudioSessionDavu(%p)::SetSrtpConfiguration-FAILED: SRTP without authentication",
                 this);
        res = resFE_INVALID_ARGUMENT;
    }
    if (QV_SUCCEEDED(res))
    {
        ISrtpCfg::SSrtpConfigParams stSrtp{};
        stSrtp.m_bEnableSrtp = true;
        stSrtp.m_uInitialRoc = 0;
        // One more than the largest 16-bit sequence number, so it cannot be mistaken for that of a
        // real packet.
        stSrtp.m_uInitialDecryptSeq = 65536;
        stSrtp.m_uInitialSrtcpIndex = 0;
        stSrtp.m_eEncryptionTransform = ISrtpCfg::eENCRYPTION_AES_COUNTER_MODE;
        stSrtp.m_eAuthenticationTransform = static_cast<ISrtpCfg::EAuthenticationTransform>(1);
        // A length of zero means that packets carry no MKI.
        stSrtp.m_bMkiEnabled = rConfig.m_uMkiLength != 0;
        stSrtp.m_uMkiLength = static_cast<uint8_t>(rConfig.m_uMkiLength);
        stSrtp.m_uSessionEncryptionKeyLength =
            static_cast<uint16_t>(GetEncryptionKeyLengthFromCryptoSuite(rConfig.m_stCryptoSuite));
        stSrtp.m_uSessionAuthenticationKeyLength =
            static_cast<uint16_t>(GetAuthKeyLengthFromCryptoSuite(rConfig.m_stCryptoSuite));
        stSrtp.m_uSessionSaltKeyLength =
            static_cast<uint16_t>(GetSaltKeyLengthFromCryptoSuite(rConfig.m_stCryptoSuite));
        stSrtp.m_uAuthenticationTagLength = static_cast<uint16_t>(rConfig.m_uAuthTagLength);
        stSrtp.m_uAuthenticationPrefixLength = 0;
        stSrtp.m_eKeyDerivationPrf = ISrtpCfg::eKEY_DERIVATION_PRF_AES_CM;
        // Copied before either encryption setting is changed, so the two flags act independently:
        // with SRTP encryption off and SRTCP encryption on, only stSrtp gets the null transform.
        ISrtpCfg::SSrtpConfigParams stSrtcp = stSrtp;
        if (!rConfig.m_bEncryptSrtp)
        {
            stSrtp.m_eEncryptionTransform = ISrtpCfg::eENCRYPTION_NULL;
        }
        if (!rConfig.m_bEncryptSrtcp)
        {
            stSrtcp.m_eEncryptionTransform = ISrtpCfg::eENCRYPTION_NULL;
        }
        const bool bOutgoing = eDirection == eMD_OUTGOING;
        if (QV_FAILED(m_spISrtpCfg->SetConfig(bOutgoing ? ISrtpCfg::eSRTP_ENCRYPT : ISrtpCfg::eSRTP_DECRYPT, &stSrtp)))
        {
            QvTrace2(0, &g_stMteiDavu,
                     "CAudioSessionDavu(%p)::SetSrtpConfiguration-FAILED: SetConfig with eSrtpContext", this);
            res = resFE_FAIL;
        }
        else if (QV_FAILED(m_spISrtpCfg->SetConfig(bOutgoing ? ISrtpCfg::eSRTCP_ENCRYPT : ISrtpCfg::eSRTCP_DECRYPT,
                                                   &stSrtcp)))
        {
            QvTrace2(0, &g_stMteiDavu,
                     "CAudioSessionDavu(%p)::SetSrtpConfiguration-FAILED: SetConfig with eSrtcpContext", this);
            res = resFE_FAIL;
        }
        else
        {
            // One copy serves both directions, so AddKey works with whichever was configured last.
            m_stCryptoConfig = rConfig;
        }
        // The tag and MKI lengths may have changed, so the cached trailer is read again, also
        // after a failed attempt.
        RefreshSrtpTrailer();
    }
    return oExit.Return(res);
}

// Checks a master key against the stored configuration, then installs it for SRTP and SRTCP in the
// given direction. All checks come before the first change, so a malformed key leaves the contexts
// as they were.
QvResult CAudioSessionDavu::AddKey(EMediaDirection eDirection, SSrtpKey& rKey)
{
    QvTrace6(0, &g_stMteiDavu, "CAudioSessionDavu(%p)::AddKey(%u)", this, static_cast<unsigned>(eDirection));
    CMteiExitTrace oExit(&g_stMteiDavu, "CAudioSessionDavu", this, "AddKey");
    CScopedLock lock(*this);
    const SSrtpCryptographicSuite& rSuite = m_stCryptoConfig.m_stCryptoSuite;
    const char* pszFault = nullptr;
    // Absent means both a null pointer and a zero length; a mixture of the two is refused below.
    const bool bSaltAbsent = rKey.m_puMasterSalt == nullptr && rKey.m_uMasterSaltLength == 0;
    const bool bMkiAbsent = rKey.m_puMki == nullptr && rKey.m_uMkiLength == 0;
    if (rKey.m_puMasterKey == nullptr || rKey.m_uMasterKeyLength != GetEncryptionKeyLengthFromCryptoSuite(rSuite))
    {
        pszFault = "Master key incorrect";
    }
    else if (!bSaltAbsent &&
             (rKey.m_puMasterSalt == nullptr || rKey.m_uMasterSaltLength != GetSaltKeyLengthFromCryptoSuite(rSuite)))
    {
        pszFault = "Master salt incorrect";
    }
    else if (!bMkiAbsent && (rKey.m_puMki == nullptr || rKey.m_uMkiLength != m_stCryptoConfig.m_uMkiLength))
    {
        pszFault = "MKI incorrect";
    }
    else if ((rKey.m_uFromIndex == ~0ull) != (rKey.m_uToIndex == ~0ull))
    {
        // A range needs both ends: one index set and the other left at all ones is refused.
        pszFault = "From-To incorrect";
    }
    else if (rKey.m_uLifetime != 0 && rKey.m_uWatermark != 0 && rKey.m_uLifetime <= rKey.m_uWatermark)
    {
        // The watermark asks for a new key before the old one runs out, so it must be smaller than
        // the lifetime; equal values are refused. Zero for either means not given and skips this
        // check.
        pszFault = "Key lifetime & watermark incorrect";
    }
    if (pszFault != nullptr)
    {
        QvTrace2(0, &g_stMteiDavu, "CAudioSessionDavu(%p)::AddKey-FAILED: %s", this, pszFault);
        return oExit.Return(resFE_INVALID_ARGUMENT);
    }
    CSharedPtr<ISrtpMasterKey> spMasterKey;
    QvResult res = m_spISrtpCfg->QueryIf(&IID_ISrtpMasterKey, spMasterKey.Receive());
    ISrtpMasterKey* const pMasterKey = spMasterKey.Get();
    const bool bOutgoing = eDirection == eMD_OUTGOING;
    const ISrtpCfg::ESrtpCtx aeContexts[2] = {bOutgoing ? ISrtpCfg::eSRTP_ENCRYPT : ISrtpCfg::eSRTP_DECRYPT,
                                              bOutgoing ? ISrtpCfg::eSRTCP_ENCRYPT : ISrtpCfg::eSRTCP_DECRYPT};
    // The first pass handles the SRTP context, the second the SRTCP one. If the key interface is
    // missing, res has already failed and the loop does not run, so pMasterKey is not used while
    // null.
    for (unsigned i = 0; i < 2 && QV_SUCCEEDED(res); ++i)
    {
        const bool bRtcp = i == 1;
        // Comes first, because the setters that follow fill in the key of the selected context.
        res = m_spISrtpCfg->SelectMasterKey(aeContexts[i]);
        if (QV_SUCCEEDED(res))
        {
            res = pMasterKey->SetMasterKey(rKey.m_puMasterKey, static_cast<unsigned char>(rKey.m_uMasterKeyLength));
        }
        if (QV_SUCCEEDED(res) && rKey.m_uMasterSaltLength != 0)
        {
            res =
                pMasterKey->SetMasterSaltKey(rKey.m_puMasterSalt, static_cast<unsigned char>(rKey.m_uMasterSaltLength));
        }
        if (QV_SUCCEEDED(res) && rKey.m_uMkiLength != 0)
        {
            res = pMasterKey->SetMki(rKey.m_puMki, static_cast<unsigned char>(rKey.m_uMkiLength));
        }
        // Testing one index is enough, since the check above allows only both or neither.
        if (QV_SUCCEEDED(res) && rKey.m_uFromIndex != ~0ull)
        {
            res = QvRGetWorstOf(pMasterKey->SetMasterKeyFromLifetime(rKey.m_uFromIndex),
                                pMasterKey->SetMasterKeyToLifetime(rKey.m_uToIndex));
        }
        if (QV_SUCCEEDED(res) && rKey.m_uWatermark != 0)
        {
            res = pMasterKey->SetRekeyWaterMark(rKey.m_uWatermark);
        }
        if (QV_SUCCEEDED(res) && rKey.m_uLifetime != 0)
        {
            // SRTCP indexes are 31 bits: its lifetime is capped so long SDES lifetimes key both.
            const unsigned long long uRtcpLifetime = rKey.m_uLifetime < (1ull << 31) ? rKey.m_uLifetime : (1ull << 31);
            // A lifetime of 2^48 packets stays as it is for SRTP and becomes 2^31 for SRTCP.
            res = bRtcp ? pMasterKey->SetRtcpMasterKeyMaxLifetime(uRtcpLifetime)
                        : pMasterKey->SetRtpMasterKeyMaxLifetime(rKey.m_uLifetime);
        }
        if (QV_SUCCEEDED(res))
        {
            res = pMasterKey->SetKeyDerivationRate(static_cast<unsigned char>(m_stCryptoConfig.m_uKeyDerivationRate));
        }
        if (QV_SUCCEEDED(res))
        {
            // Puts the assembled key into use; the calls before it only prepare it.
            res = m_spISrtpCfg->RegisterSelectedMasterKey();
        }
        if (pMasterKey != nullptr)
        {
            // Cleared after each pass, failed ones included, so that the next key does not inherit
            // an MKI, a range or a lifetime it does not set itself.
            pMasterKey->ResetMasterKey();
        }
    }
    spMasterKey.Reset(nullptr);
    RefreshSrtpTrailer();
    return oExit.Return(res);
}

// Returns 0 when the rollover counter cannot be read, which a caller cannot tell from a counter
// that has not yet wrapped.
unsigned CAudioSessionDavu::GetOutgoingRoc()
{
    CScopedLock lock(*this);
    unsigned uRoc = 0;
    if (QV_FAILED(m_spISrtpCfg->GetSrtpEncryptCurrentRoc(&uRoc)))
    {
        uRoc = 0;
    }
    return uRoc;
}

void CAudioSessionDavu::SetIncomingRoc(unsigned uRoc)
{
    CScopedLock lock(*this);
    m_spISrtpCfg->SetSrtpDecryptInitialRoc(uRoc);
}

unsigned CAudioSessionDavu::GetOutgoingSsrc()
{
    CScopedLock lock(*this);
    unsigned uSsrc = 0;
    m_spIRtpSession->GetLocalSsrc(&uSsrc);
    return uSsrc;
}

void CAudioSessionDavu::SetIncomingSsrc(unsigned /*uSsrc*/)
{
    QvTrace6(0, &g_stMteiDavu, "CAudioSessionDavu(%p)::SetIncomingSsrc()", this);
}

// Only traced: a packet that fails its SRTP check does not change the session.
void CAudioSessionDavu::EvUnprotectionFailed(int nResult, bool bIsRtp, const unsigned char* /*puPacket*/,
                                             unsigned int uLength, void* /*pOpaque*/)
{
    QvTrace4(0, &g_stMteiDavuThread, "CAudioSessionDavu(%p)::EvUnprotectionFailed-%s of %u bytes refused (%x)", this,
             bIsRtp ? "SRTP" : "SRTCP", uLength, static_cast<unsigned>(nResult));
}

// A static function, as registered with the SRTP service in InitializeInstance, so the session
// comes in through pOpaque. It takes no lock itself, and without a rekeying manager the request is
// ignored.
void CAudioSessionDavu::CallRekeyingMgrEntry(unsigned long long /*uIndex*/, void* pOpaque,
                                             unsigned long long* /*puWaterMark*/)
{
    CAudioSessionDavu* pThis = static_cast<CAudioSessionDavu*>(pOpaque);
    if (pThis != nullptr && pThis->m_pRekeyingMgr != nullptr)
    {
        pThis->m_pRekeyingMgr->EvRekeyingNeeded();
    }
}
