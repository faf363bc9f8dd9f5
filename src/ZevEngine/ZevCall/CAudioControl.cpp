#include "ZevEngine/ZevCall/CAudioControl.h"

#include "Framework/Basic/QvAssert.h"
#include "Framework/Cap/CVector.h"
#include "Framework/ECom/EComFactory.h"
#include "Framework/ServicingThread/EventDrivenPosting.h"
#include "ZevEngine/Config/CZezuzAccountSettings.h"
#include "ZevEngine/Config/CZezuzSettings.h"
#include "ZevEngine/ZevCall/ZevCallTrace.h"

#define AUDIO_NODE (&g_stZevCall)

namespace
{
typedef CDarwinCoreAudioSessionHandler CHandler;

// The account's codec ids in order; any other id is G.711 u-law.
const EMediaEncoding g_aeCODEC_ENCODINGS[] = {eME_PCMU,   eME_PCMA,   eME_ILBC, eME_G722,
                                              eME_VO711U, eME_VO711A, eME_ZUDI, eME_G729};

EMediaEncoding EncodingOfCodec(uint32_t uCodec)
{
    return uCodec < sizeof(g_aeCODEC_ENCODINGS) / sizeof(g_aeCODEC_ENCODINGS[0]) ? g_aeCODEC_ENCODINGS[uCodec]
                                                                                 : eME_PCMU;
}

// Values packed by the audio control itself; a short message leaves the rest at zero.
template <typename T>
T Take(CMarshaler* pParameters)
{
    T value{};
    if (pParameters != nullptr && !pParameters->IsEmpty())
    {
        *pParameters >> value;
    }
    return value;
}
}  // namespace

CMutex CAudioControl::ms_mutexEndpoint;
CSharedPtr<IEndpoint> CAudioControl::m_spEndpoint;

CAudioControl::CAudioControl()
    : m_eNetworkType(0),
      m_bLoudspeaker(false),
      m_bMicMuted(false),
      m_uCachedVolume(0),
      m_bInitialized(false),
      m_pSettings(nullptr),
      m_pCallManager(nullptr),
      m_pMgr(nullptr)
{
}

CAudioControl::~CAudioControl()
{
    // A control released without Finalize must not stay among the handler's observers.
    CHandler::Instance()->RemoveObserver(CHandler::eDCAS_ALL, this);
}

void CAudioControl::ReleasionFirstStep()
{
    CEventDriven::ReleasionFirstStep();
}

QvResult CAudioControl::Initialize(IActivationService* pActivationService, ICallAudioControlMgr* pMgr,
                                   CZezuzSettings* pSettings, CZezuzDualModeCallManager* pCallManager)
{
    QvTrace4(0, AUDIO_NODE, "CAudioControl(%p)::Initialize(%p, %p, %p, %p)", static_cast<void*>(this),
             static_cast<void*>(pActivationService), static_cast<void*>(pMgr), static_cast<void*>(pSettings),
             static_cast<void*>(pCallManager));
    if (pActivationService == nullptr || pMgr == nullptr || pSettings == nullptr)
    {
        QvTrace2(0, AUDIO_NODE, "CAudioControl(%p)::Initialize-Arguments cannot be NULL.", static_cast<void*>(this));
        return resFE_INVALID_ARGUMENT;
    }
    if (m_bInitialized)
    {
        return resFE_INVALID_STATE;
    }
    m_pMgr = pMgr;
    m_pSettings = pSettings;
    m_pCallManager = pCallManager;

    QvResult res = Activate(pActivationService);
    if (QV_FAILED(res) && res != resFE_INVALID_STATE)
    {
        return res;
    }
    CHandler::Instance()->AddObserver(CHandler::eDCAS_ROUTE_CHANGE | CHandler::eDCAS_ALL_MEDIA_STREAMS_TERMINATED |
                                          CHandler::eDCAS_CAPTURE_DEVICE_PROBLEM,
                                      this);

    res = CreateEComInstance(&CLSID_CMtei, nullptr, &IID_IMtei, m_spMtei.Receive());
    if (QV_SUCCEEDED(res))
    {
        res = m_spMtei->Initialize();
    }
    if (QV_SUCCEEDED(res))
    {
        res = m_spMtei->Startup(nullptr);
    }
    CSharedPtr<IEComUnknown> spUnknown;
    if (QV_SUCCEEDED(res))
    {
        res = m_spMtei->GetEndpoint(0, reinterpret_cast<IEComUnknown**>(spUnknown.Receive()));
    }
    CSharedPtr<IEndpoint> spEndpoint;
    if (QV_SUCCEEDED(res))
    {
        res = spUnknown->QueryIf(&IID_IEndpoint, spEndpoint.Receive());
    }
    if (QV_FAILED(res))
    {
        QvTrace2(0, AUDIO_NODE, "CAudioControl(%p)::Initialize-The media engine could not be started (0x%08x).",
                 static_cast<void*>(this), static_cast<unsigned>(res));
        UndoInitialize();
        return res;
    }
    {
        CScopedLock lock(ms_mutexEndpoint);
        m_spEndpoint = spEndpoint;
    }
    m_bInitialized = true;
    res = EventDrivenPosting::Post(*this, false, eMSG_INITIALIZE);
    if (QV_FAILED(res))
    {
        Finalize();
    }
    return res;
}

// A half-done set-up leaves no observer, no endpoint and no running engine behind.
void CAudioControl::UndoInitialize()
{
    CHandler::Instance()->RemoveObserver(CHandler::eDCAS_ROUTE_CHANGE | CHandler::eDCAS_ALL_MEDIA_STREAMS_TERMINATED |
                                             CHandler::eDCAS_CAPTURE_DEVICE_PROBLEM,
                                         this);
    if (m_spMtei.Get() != nullptr && QV_SUCCEEDED(m_spMtei->Shutdown()))
    {
        m_spMtei->Finalize();
    }
    m_spMtei.Reset(nullptr);
}

QvResult CAudioControl::Finalize()
{
    QvTrace4(0, AUDIO_NODE, "CAudioControl(%p)::Finalize", static_cast<void*>(this));
    if (!m_bInitialized)
    {
        return resFE_INVALID_STATE;
    }
    m_bInitialized = false;
    CHandler::Instance()->RemoveObserver(CHandler::eDCAS_ROUTE_CHANGE | CHandler::eDCAS_ALL_MEDIA_STREAMS_TERMINATED |
                                             CHandler::eDCAS_CAPTURE_DEVICE_PROBLEM,
                                         this);
    {
        CScopedLock lock(ms_mutexEndpoint);
        m_spEndpoint.Reset(nullptr);
    }
    m_spEndpointAudioControl.Reset(nullptr);
    m_spEndpointAudioConfig.Reset(nullptr);
    QvResult res = m_spMtei->Shutdown();
    if (QV_SUCCEEDED(res))
    {
        res = m_spMtei->Finalize();
        m_spMtei.Reset(nullptr);
    }
    return res;
}

CSharedPtr<IEndpoint> CAudioControl::GetEndpoint()
{
    CScopedLock lock(ms_mutexEndpoint);
    return m_spEndpoint;
}

void CAudioControl::UpdateMediaConfigurationA(EAPType eNetwork)
{
    EventDrivenPosting::PostReport(*this, eMSG_UPDATE_MEDIA_CONFIGURATION, static_cast<int32_t>(eNetwork));
}

void CAudioControl::EvChangedSipNetwork(EAPType eType)
{
    UpdateMediaConfigurationA(eType);
}

void CAudioControl::MuteMicrophoneA(bool bMute)
{
    EventDrivenPosting::PostReport(*this, eMSG_MUTE_MICROPHONE, static_cast<uint8_t>(bMute ? 1 : 0));
}

QvResult CAudioControl::SetAudioRoutingA(ICallAudioControlMgr::EAudioRouting eRouting)
{
    ApplyRouting(eRouting);
    return resS_OK;
}

bool CAudioControl::IsAudioInputAvailable() const
{
    return CHandler::Instance()->IsAudioInputAvailable();
}

void CAudioControl::EvMediaEstablishmentInProgress(ENetworkMode eMode, unsigned int uCallCount, bool bFlag)
{
    if (uCallCount < 2)
    {
        CHandler* pHandler = CHandler::Instance();
        if (m_pMgr != nullptr)
        {
            m_pMgr->EvMediaEstablishmentInProgress(pHandler->IsOtherAudioPlaying());
        }
        if (pHandler->IsApplicationActive() && !pHandler->IsApplicationSuspended() && pHandler->IsAudioInputAvailable())
        {
            pHandler->SetAudioSessionCategory(CHandler::eDCAS_CATEGORY_PLAY_AND_RECORD);
        }
        if (!pHandler->IsApplicationActive() && pHandler->GetAudioRoute() != CHandler::eDCAS_ROUTE_OTHER)
        {
            pHandler->SetAudioRoute(CHandler::eDCAS_ROUTE_SPEAKER);
        }
    }
    PostMediaEvent(eMSG_MEDIA_ESTABLISHMENT_IN_PROGRESS, eMode, uCallCount, bFlag);
}

void CAudioControl::EvMediaEstablished(ENetworkMode eMode, unsigned int uCallCount, bool bFlag)
{
    PostMediaEvent(eMSG_MEDIA_ESTABLISHED, eMode, uCallCount, bFlag);
}

void CAudioControl::EvAllMediaStreamsTerminated()
{
    EventDrivenPosting::PostReport(*this, eMSG_ALL_MEDIA_STREAMS_TERMINATED);
}

void CAudioControl::PostMediaEvent(unsigned uMessage, ENetworkMode eMode, unsigned uCallCount, bool bFlag)
{
    EventDrivenPosting::PostReport(*this, uMessage, static_cast<int32_t>(eMode), static_cast<uint32_t>(uCallCount),
                                   static_cast<uint8_t>(bFlag ? 1 : 0));
}

void CAudioControl::EvMessageServiceMgrAwaken(bool bPosterWaits, unsigned uMessage, CMarshaler* pParameters)
{
    switch (uMessage)
    {
    case eMSG_INITIALIZE: InternalInitialize(); break;
    case eMSG_UPDATE_MEDIA_CONFIGURATION: InternalUpdateMediaConfigurationA(Take<int32_t>(pParameters)); break;
    case eMSG_SET_AUDIO_ROUTING:
        InternalSetAudioRoutingA(static_cast<ICallAudioControlMgr::EAudioRouting>(Take<int32_t>(pParameters)));
        break;
    case eMSG_SET_VOLUME: InternalSetVolumeA(Take<uint32_t>(pParameters)); break;
    case eMSG_GET_VOLUME:
    case eMSG_GET_MAX_VOLUME:
    {
        unsigned* puResult = Take<unsigned*>(pParameters);
        if (puResult != nullptr)
        {
            const IEndpointAudioControl* pControl = m_spEndpointAudioControl.Get();
            *puResult = pControl == nullptr           ? 0
                        : uMessage == eMSG_GET_VOLUME ? pControl->GetVolume()
                                                      : pControl->GetMaxVolume();
        }
        break;
    }
    case eMSG_MUTE_MICROPHONE: InternalMuteMicrophoneA(Take<uint8_t>(pParameters) != 0); break;
    case eMSG_MEDIA_ESTABLISHMENT_IN_PROGRESS:
    case eMSG_MEDIA_ESTABLISHED:
    {
        const ENetworkMode eMode = Take<int32_t>(pParameters);
        const unsigned uCallCount = Take<uint32_t>(pParameters);
        const bool bFlag = Take<uint8_t>(pParameters) != 0;
        if (uMessage == eMSG_MEDIA_ESTABLISHED)
        {
            InternalEvMediaEstablished(eMode, uCallCount, bFlag);
        }
        else
        {
            InternalEvMediaEstablishmentInProgress(eMode, uCallCount, bFlag);
        }
        break;
    }
    case eMSG_ALL_MEDIA_STREAMS_TERMINATED: InternalEvAllMediaStreamsTerminated(); break;
    case eMSG_MUTE_RINGTONE: break;
    case eMSG_APPLY_AUDIO_CONFIGURATION:
    {
        const unsigned uCallCount = Take<uint32_t>(pParameters);
        InternalApplyAudioConfigurationA(uCallCount, Take<uint8_t>(pParameters) != 0);
        break;
    }
    default: CEventDriven::EvMessageServiceMgrAwaken(bPosterWaits, uMessage, pParameters); break;
    }
}

void CAudioControl::EvTimerServiceMgrAwaken(bool bStopped, unsigned uTimerId, void* pOpaque)
{
    if (bStopped || uTimerId != uTIMER_MEDIA_ESTABLISHED)
    {
        return;
    }
    // The opaque value of this timer is the marshaler of the three media-event values.
    CMarshaler* pParameters = static_cast<CMarshaler*>(pOpaque);
    const ENetworkMode eMode = Take<int32_t>(pParameters);
    const unsigned uCallCount = Take<uint32_t>(pParameters);
    InternalEvMediaEstablished(eMode, uCallCount, Take<uint8_t>(pParameters) != 0);
}

void CAudioControl::InternalInitialize()
{
    CSharedPtr<IEndpoint> spEndpoint = GetEndpoint();
    if (spEndpoint.Get() == nullptr)
    {
        // Finalize came first.
        return;
    }
    QvResult res = spEndpoint->QueryIf(&IID_IEndpointAudioConfig, m_spEndpointAudioConfig.Receive());
    if (QV_SUCCEEDED(res))
    {
        res = spEndpoint->QueryIf(&IID_IEndpointAudioControl, m_spEndpointAudioControl.Receive());
    }
    QvAssert(QV_SUCCEEDED(res));
    if (m_spEndpointAudioConfig.Get() != nullptr)
    {
        // The engine has no iLBC: it is never offered or accepted, whatever the account says.
        m_spEndpointAudioConfig->EnableEncoding(eME_ILBC, false);
    }
    InternalUpdateMediaConfigurationA(m_eNetworkType);
    if (m_spEndpointAudioControl.Get() != nullptr)
    {
        m_uCachedVolume = m_spEndpointAudioControl->GetVolume();
    }
}

void CAudioControl::InternalUpdateMediaConfigurationA(EAPType eNetwork)
{
    if (m_pSettings == nullptr)
    {
        return;
    }
    const int eNetworkType = eNetwork != 0 ? eNetwork : m_eNetworkType;
    SAccountMedia stMedia;
    {
        // The interface may replace the active account (and free this one) at any moment: its
        // values are read under the settings' lock, which the replacement takes too.
        CScopedLock lock(m_pSettings->GetMutex());
        CZezuzAccountSettings* pAccount = m_pSettings->GetActiveAccount();
        if (pAccount == nullptr)
        {
            QvTrace2(0, AUDIO_NODE,
                     "CAudioControl(%p)::InternalUpdateMediaConfigurationA-Default codec configuration will be used.",
                     static_cast<void*>(this));
            return;
        }
        stMedia.eDtmfMethod = pAccount->GetDtmfTransportMethod();
        stMedia.uNtePayload = pAccount->GetDtmfNtePayloadNumber();
        stMedia.bG729Vad = pAccount->IsG729CodecVadEnabled();
        pAccount->GetCodecs(eNetworkType == 2 ? CZezuzAccountSettings::ePACKET_DATA : CZezuzAccountSettings::eWIFI,
                            stMedia.vecEnabled, stMedia.vecDisabled);
    }
    m_eNetworkType = eNetworkType;
    if (m_spEndpointAudioConfig.Get() == nullptr)
    {
        // After Finalize the engine is gone and a late update has nothing to configure; before
        // it, the configuration is missing only when the endpoint failed to give it.
        if (m_bInitialized)
        {
            QvAssert(m_spEndpointAudioConfig.Get() != NULL);
        }
        return;
    }
    QvResult res = ApplyCodecs(stMedia, ApplyDtmf(stMedia));
    IEndpointAudioConfig* pConfig = m_spEndpointAudioConfig.Get();
    if (QV_SUCCEEDED(res))
    {
        res = pConfig->EnableEcan(m_pSettings->IsEchoCancellationEnabled());
    }
    if (QV_SUCCEEDED(res))
    {
        res = pConfig->EnableAgc(m_pSettings->IsAutomaticMicGainControlEnabled());
    }
    if (QV_SUCCEEDED(res))
    {
        pConfig->SetNoiseSuppressionMode(
            static_cast<IEndpointAudioConfig::ENoiseSuppressionMode>(m_pSettings->GetNoiseSuppressionMode()));
    }
}

// In-band only, RTP events only, or neither (SIP INFO: the call sends the keys itself).
QvResult CAudioControl::ApplyDtmf(const SAccountMedia& rstMedia)
{
    IEndpointAudioConfig* pConfig = m_spEndpointAudioConfig.Get();
    const CZezuzAccountSettings::EEventTransport eMethod = rstMedia.eDtmfMethod;
    const bool bInband = eMethod == CZezuzAccountSettings::eRTP_INBAND;
    const bool bNte = eMethod == CZezuzAccountSettings::eRTP_NTE;
    // The method turned off goes first, so that one of the two is always on at most.
    if (bInband)
    {
        pConfig->EnableNteTransportMethod(IEndpointAudioConfig::eET_RTP, false);
        pConfig->EnableNteTransportMethod(IEndpointAudioConfig::eET_INBAND, true);
    }
    else
    {
        pConfig->EnableNteTransportMethod(IEndpointAudioConfig::eET_INBAND, false);
        pConfig->EnableNteTransportMethod(IEndpointAudioConfig::eET_RTP, bNte);
    }
    return pConfig->SetEncodingPreferredPayloadType(eME_TELEPHONE_EVENT, rstMedia.uNtePayload);
}

// The enabled codecs of the network's group in order with their priorities, the others off.
// The result is that of the last step taken (resPrevious when there was none).
QvResult CAudioControl::ApplyCodecs(const SAccountMedia& rstMedia, QvResult resPrevious)
{
    IEndpointAudioConfig* pConfig = m_spEndpointAudioConfig.Get();
    const CVector<CZezuzAccountSettings::SCodecDescriptor>& vecEnabled = rstMedia.vecEnabled;
    const CVector<CZezuzAccountSettings::SCodecDescriptor>& vecDisabled = rstMedia.vecDisabled;
    QvResult res = resPrevious;
    for (unsigned i = 0; i < vecEnabled.GetSize(); ++i)
    {
        const EMediaEncoding eEncoding = EncodingOfCodec(vecEnabled[i].eCodec);
        if (eEncoding == eME_ILBC)
        {
            QvTrace4(0, AUDIO_NODE,
                     "CAudioControl(%p)::ApplyCodecs-iLBC is not supported: the account's iLBC setting is ignored.",
                     static_cast<void*>(this));
            continue;
        }
        res = pConfig->EnableEncoding(eEncoding, true);
        if (QV_SUCCEEDED(res) && eEncoding == eME_G729)
        {
            res = pConfig->EnableEncoderVad(eME_G729, rstMedia.bG729Vad);
        }
        if (QV_SUCCEEDED(res))
        {
            res = pConfig->SetEncodingPriority(eEncoding, vecEnabled[i].uPriority);
        }
    }
    for (unsigned i = 0; i < vecDisabled.GetSize(); ++i)
    {
        res = pConfig->EnableEncoding(EncodingOfCodec(vecDisabled[i].eCodec), false);
    }
    return res;
}

void CAudioControl::ApplyRouting(ICallAudioControlMgr::EAudioRouting eRouting)
{
    m_bLoudspeaker = eRouting == ICallAudioControlMgr::eAUDIO_ROUTING_LOUDSPEAKER;
    CHandler* pHandler = CHandler::Instance();
    if (m_bLoudspeaker)
    {
        pHandler->SetAudioRoute(CHandler::eDCAS_ROUTE_SPEAKER);
    }
    else
    {
        // An accessory keeps the sound; otherwise the receiver takes it back.
        pHandler->SetAudioRoute(pHandler->GetAudioRoute() == CHandler::eDCAS_ROUTE_OTHER
                                    ? CHandler::eDCAS_ROUTE_OTHER
                                    : CHandler::eDCAS_ROUTE_RECEIVER);
    }
}

void CAudioControl::InternalSetAudioRoutingA(ICallAudioControlMgr::EAudioRouting eRouting)
{
    ApplyRouting(eRouting);
}

void CAudioControl::InternalSetVolumeA(unsigned uVolume)
{
    if (m_spEndpointAudioControl.Get() != nullptr)
    {
        m_spEndpointAudioControl->SetVolume(uVolume);
    }
    if (m_pMgr != nullptr)
    {
        m_pMgr->EvVolumeChanged(uVolume);
    }
}

void CAudioControl::InternalMuteMicrophoneA(bool bMute)
{
    m_bMicMuted = bMute;
    if (m_spEndpointAudioControl.Get() != nullptr)
    {
        m_spEndpointAudioControl->MuteMicrophone(bMute);
    }
}

void CAudioControl::InternalEvMediaEstablishmentInProgress(ENetworkMode eMode, unsigned uCallCount, bool bFlag)
{
    if (eMode == 0)
    {
        QvAssertRaise("nMediaNetworkMode != CZezuzDualModeCall::eUNKNOWN", __FILE__, __LINE__);
    }
    if (uCallCount < 2 && !bFlag)
    {
        InternalSetAudioRoutingA(ICallAudioControlMgr::eAUDIO_ROUTING_RECEIVER);
    }
}

void CAudioControl::InternalEvMediaEstablished(ENetworkMode eMode, unsigned uCallCount, bool bFlag)
{
    if (eMode == 0)
    {
        QvAssertRaise("nMediaNetworkMode != CZezuzDualModeCall::eUNKNOWN", __FILE__, __LINE__);
    }
    if (eMode == 2)
    {
        // A cellular call's audio is not ours.
        QvAssert(false);
        return;
    }
    InternalApplyAudioConfigurationA(uCallCount, bFlag);
}

void CAudioControl::InternalApplyAudioConfigurationA(unsigned uCallCount, bool bFlag)
{
    if (uCallCount < 2 && bFlag)
    {
        InternalSetAudioRoutingA(ICallAudioControlMgr::eAUDIO_ROUTING_RECEIVER);
    }
}

void CAudioControl::InternalEvAllMediaStreamsTerminated()
{
    if (m_bLoudspeaker)
    {
        InternalSetAudioRoutingA(ICallAudioControlMgr::eAUDIO_ROUTING_RECEIVER);
    }
    if (m_bMicMuted)
    {
        InternalMuteMicrophoneA(false);
    }
}

void CAudioControl::EvDCASAudioRouteChanged(int nReason, int /*nOldRoute*/, int nNewRoute)
{
    ICallAudioControlMgr::EAudioRouting eReported = nNewRoute == CHandler::eDCAS_ROUTE_SPEAKER
                                                        ? ICallAudioControlMgr::eAUDIO_ROUTING_LOUDSPEAKER
                                                        : ICallAudioControlMgr::eAUDIO_ROUTING_RECEIVER;
    const bool bDeviceOrCategory = nReason == CHandler::eDCAS_REASON_NEW_DEVICE_AVAILABLE ||
                                   nReason == CHandler::eDCAS_REASON_OLD_DEVICE_UNAVAILABLE ||
                                   nReason == CHandler::eDCAS_REASON_CATEGORY_CHANGE;
    if (bDeviceOrCategory && m_bLoudspeaker && nNewRoute != CHandler::eDCAS_ROUTE_SPEAKER)
    {
        // The platform moved the sound away from the loudspeaker the user chose: take it back.
        ApplyRouting(ICallAudioControlMgr::eAUDIO_ROUTING_LOUDSPEAKER);
        eReported = ICallAudioControlMgr::eAUDIO_ROUTING_RECEIVER;
    }
    if (m_pMgr != nullptr)
    {
        m_pMgr->EvAudioRoutingChanged(eReported);
    }
}

void CAudioControl::EvDCASCaptureDeviceProblem()
{
    if (m_pMgr != nullptr)
    {
        m_pMgr->EvNoAudioInputDevice();
    }
}

void CAudioControl::EvDCASAllMediaStreamsTerminated()
{
    CHandler* pHandler = CHandler::Instance();
    pHandler->SetAudioSessionCategory(pHandler->IsApplicationActive() ? CHandler::eDCAS_CATEGORY_AMBIENT_SOUND
                                                                      : CHandler::eDCAS_CATEGORY_MEDIA_PLAYBACK);
    if (m_pMgr != nullptr)
    {
        m_pMgr->EvAllMediaStreamsTerminated();
    }
}
