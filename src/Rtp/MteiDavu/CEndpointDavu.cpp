#include "Rtp/MteiDavu/CEndpointDavu.h"
#include "Framework/Kernel/CMutex.h"
#include "Rtp/MteiDavu/CallEchoControl.h"
#include "Rtp/MteiDavu/CMteiExitTrace.h"

#include <chrono>
#include <new>
#include <string>
#include <thread>
#include <utility>

#include "Framework/Basic/QvAssert.h"
#include "Framework/ECom/EComFactory.h"
#include "Framework/ECom/EComUtils.h"
#include "voice_engine/core/interfaces/DORIVEErrors.h"

namespace
{
CDarwinCoreAudioSessionHandler* Dcas()
{
    return CDarwinCoreAudioSessionHandler::GetInstance();
}

void NoiseSuppression(IEndpointAudioConfig::ENoiseSuppressionMode eMode, bool* pbEnable, DAVU_NSmodes* peMode)
{
    *pbEnable = true;
    switch (eMode)
    {
    case IEndpointAudioConfig::eNS_OFF:
        *pbEnable = false;
        *peMode = kNsUnchanged;
        break;
    case IEndpointAudioConfig::eNS_LOW: *peMode = kNsLowSuppression; break;
    case IEndpointAudioConfig::eNS_MODERATE: *peMode = kNsModerateSuppression; break;
    case IEndpointAudioConfig::eNS_HIGH: *peMode = kNsHighSuppression; break;
    case IEndpointAudioConfig::eNS_VERY_HIGH: *peMode = kNsVeryHighSuppression; break;
    default: *peMode = kNsUnchanged; break;
    }
}
}  // namespace

CEndpointDavu::CEndpointDavu()
    : CEComDelegatingUnknown(nullptr),
      m_pEndpointAudioConfig(nullptr),
      m_pZavuVodizUveriz(nullptr),
      m_pDoriVeBase(nullptr),
      m_bMicrophoneMuted(false),
      m_uVolume(0),
      m_uMaxVolume(0),
      m_uAudioSessionCount(0),
      m_pEngineLeftToSessions(nullptr),
      m_bInputLost(false),
      m_bResetSoundDevice(false),
      m_bObserving(false)
{
}

CEndpointDavu::~CEndpointDavu()
{
}

QvResult CEndpointDavu::CreateInstance(IEComUnknown* pOuter, CEComUnknown** ppCreated)
{
    if (ppCreated == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    CEndpointDavu* pObject = new (std::nothrow) CEndpointDavu();
    *ppCreated = pObject;
    (void)pOuter;
    return pObject != nullptr ? resS_OK : resFE_OUT_OF_MEMORY;
}

QvResult CEndpointDavu::InitializeCEndpointDavu()
{
    return RegisterECom(&CLSID_CEndpointDavu, &CEndpointDavu::CreateInstance);
}

QvResult CEndpointDavu::FinalizeCEndpointDavu()
{
    return UnregisterECom(&CLSID_CEndpointDavu);
}

QvResult CEndpointDavu::NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface)
{
    if (ppInterface == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    if (IsEqualSEComGuid(pIid, &IID_IEndpointAudioConfig))
    {
        if (m_spConfigInner == nullptr)
        {
            *ppInterface = nullptr;
            return resFE_INVALID_STATE;
        }
        return m_spConfigInner->QueryIf(pIid, ppInterface);
    }
    if (IsEqualSEComGuid(pIid, &IID_IPrivateEndpoint))
    {
        *ppInterface = static_cast<IPrivateEndpoint*>(this);
    }
    else if (IsEqualSEComGuid(pIid, &IID_IEndpointAudioControl))
    {
        *ppInterface = static_cast<IEndpointAudioControl*>(this);
    }
    else if (IsEqualSEComGuid(pIid, &IID_ITone))
    {
        *ppInterface = static_cast<ITone*>(this);
    }
    else if (IsEqualSEComGuid(pIid, &IID_IEndpoint))
    {
        *ppInterface = static_cast<IEndpoint*>(this);
    }
    else
    {
        return CEComDelegatingUnknown::NonDelegatingQueryIf(pIid, ppInterface);
    }
    NonDelegatingAddIfRef();
    return resS_OK;
}

QvResult CEndpointDavu::InitializeInstance()
{
    const QvResult resMtei = CreateEComInstance(&CLSID_CMtei, nullptr, &IID_IMteiCommon, m_spIMteiCommon.Receive());
    QvAssert(QV_SUCCEEDED(resMtei));
    (void)resMtei;
    return CreateEComInstance(&CLSID_CEndpointAudioConfigDavu, static_cast<IEndpoint*>(this), &IID_IEComUnknown,
                              m_spConfigInner.Receive());
}

void CEndpointDavu::UninitializeInstance(bool* pbDeleteThis)
{
    if (m_bObserving)
    {
        Dcas()->RemoveObserver(CDarwinCoreAudioSessionHandler::eDCAS_ALL, this);
        m_bObserving = false;
    }
    if (m_pEndpointAudioConfig != nullptr)
    {
        // Taken through the aggregate: the reference counts on this object, already at 0.
        m_pEndpointAudioConfig = nullptr;
    }
    m_spConfigInner.Reset(nullptr);
    m_spIMteiCommon.Reset(nullptr);
    CEComDelegatingUnknown::UninitializeInstance(pbDeleteThis);
}

void CEndpointDavu::Lock()
{
    if (m_spIMteiCommon != nullptr)
    {
        m_spIMteiCommon->LockMediaPath();
    }
}

void CEndpointDavu::Unlock()
{
    if (m_spIMteiCommon != nullptr)
    {
        m_spIMteiCommon->UnlockMediaPath();
    }
}

namespace
{
IPrivateAudioSession* RawSession(IPrivateAudioSession* pSession)
{
    return pSession;
}
IPrivateAudioSession* RawSession(const CSharedPtr<IPrivateAudioSession>& rspSession)
{
    return rspSession.Get();
}
}  // namespace

template <class TElement>
unsigned CEndpointDavu::IndexOf(const CVector<TElement>& rVector, IPrivateAudioSession* pSession)
{
    for (unsigned i = 0; i < rVector.GetSize(); ++i)
    {
        if (RawSession(rVector[i]) == pSession)
        {
            return i;
        }
    }
    return rVector.GetSize();
}

QvResult CEndpointDavu::Startup(IEComUnknown* /*pUnused*/)
{
    QvTrace6(0, &g_stMteiDavu, "CEndpointDavu(%p)::Startup()", this);
    // The aggregate's reference counts on this endpoint: it is kept borrowed, so that the
    // endpoint does not hold itself alive.
    QvResult resConfig = resS_OK;
    {
        CSharedPtr<IEndpointAudioConfig> spConfig;
        resConfig = QueryIf(&IID_IEndpointAudioConfig, spConfig.Receive());
        m_pEndpointAudioConfig = QV_SUCCEEDED(resConfig) ? spConfig.Get() : nullptr;
    }
    if (QV_FAILED(resConfig))
    {
        QvTrace2(0, &g_stMteiDavu, "CEndpointDavu(%p)::Startup-Activate failed.", this);
    }
    m_pZavuVodizUveriz = DavuEntryPoints().pfnCreate();
    if (m_pZavuVodizUveriz == nullptr)
    {
        QvTrace2(0, &g_stMteiDavu, "CEndpointDavu(%p)::Startup-Failed to create DAVU Voice Engine.", this);
        return resFE_FAIL;
    }
    if (QV_FAILED(resConfig))
    {
        return resConfig;
    }
    m_pDoriVeBase = DavuEntryPoints().pfnBase(m_pZavuVodizUveriz);
    if (m_pDoriVeBase == nullptr)
    {
        QvTrace2(0, &g_stMteiDavu, "CEndpointDavu(%p)::Startup-Failed to get DAVU Voice Engine Base interface.", this);
        return resFE_FAIL;
    }
    if (m_pDoriVeBase->DORIVE_SetObserver(*this, false, false) == -1)
    {
        QvTrace2(0, &g_stMteiDavu, "CEndpointDavu(%p)::Startup-Call to DORIVE_SetObserver() failed.", this);
        return resFE_FAIL;
    }
    if (m_pDoriVeBase->DORIVE_Init(0, 0, 0, false, kDavuAudioUnit) == -1)
    {
        QvTrace2(0, &g_stMteiDavu, "CEndpointDavu(%p)::Startup-Call to DORIVE_Init() failed.", this);
        return resFE_FAIL;
    }
    m_pDoriVeCodec.reset(DavuEntryPoints().pfnCodec(m_pZavuVodizUveriz));
    if (m_pDoriVeCodec == nullptr)
    {
        QvTrace2(0, &g_stMteiDavu, "CEndpointDavu(%p)::Startup-Call to DORIVECodec::GetInterface failed.", this);
        return resFE_FAIL;
    }
    m_pDoriVeRez.reset(DavuEntryPoints().pfnVqe(m_pZavuVodizUveriz));
    if (m_pDoriVeRez == nullptr)
    {
        QvTrace2(0, &g_stMteiDavu, "CEndpointDavu(%p)::Startup-Call to DORIVEVQE::GetInterface failed.", this);
        return resFE_FAIL;
    }
    m_pDoriVeVolumeControl.reset(DavuEntryPoints().pfnVolumeControl(m_pZavuVodizUveriz));
    if (m_pDoriVeVolumeControl == nullptr)
    {
        QvTrace2(0, &g_stMteiDavu, "CEndpointDavu(%p)::Startup-Call to DORIVEVolumeControl::GetInterface failed.",
                 this);
        return resFE_FAIL;
    }
    Dcas()->AddObserver(CDarwinCoreAudioSessionHandler::eDCAS_ALL, this);
    m_bObserving = true;
    QvTrace4(0, &g_stMteiDavuCodecs, "CEndpointDavu(%p)::Startup-DAVU supported codecs on %s platform:", this, "iOS");
    const int nCodecs = m_pDoriVeCodec->DORIVE_NumOfCodecs();
    for (int i = 0; i < nCodecs; ++i)
    {
        DAVU_CodecInst stCodec{};
        if (m_pDoriVeCodec->DORIVE_GetCodec(i, stCodec) == 0)
        {
            stCodec.plname[sizeof(stCodec.plname) - 1] = '\0';
            QvTrace4(0, &g_stMteiDavuCodecs,
                     "CEndpointDavu(%p)::Startup-[Supported Codec] Type: %i; Name: %s; Freq: %i; Packet Size: %i; "
                     "Channels: %i; Rate: %i",
                     this, stCodec.pltype, stCodec.plname, stCodec.plfreq, stCodec.pacsize, stCodec.channels,
                     stCodec.rate);
        }
    }
    return resS_OK;
}

QvResult CEndpointDavu::Shutdown()
{
    QvTrace6(0, &g_stMteiDavu, "CEndpointDavu(%p)::Shutdown()", this);
    if (m_bObserving)
    {
        Dcas()->RemoveObserver(CDarwinCoreAudioSessionHandler::eDCAS_ALL, this);
        m_bObserving = false;
    }
    // Sessions of calls still ending use these on other threads (a queued mode change may hold
    // the last reference to one): they are taken away inside the section, used after it.
    COwnedByRelease<DORIVEVolumeControl> pVolumeControl;
    COwnedByRelease<DORIVEVQE> pRez;
    COwnedByRelease<DORIVECodec> pCodec;
    DORIVEBase* pBase = nullptr;
    ZAVUVodizUveriz* pEngine = nullptr;
    {
        CScopedLock lock(*this);
        std::swap(pVolumeControl, m_pDoriVeVolumeControl);
        std::swap(pRez, m_pDoriVeRez);
        std::swap(pCodec, m_pDoriVeCodec);
        std::swap(pBase, m_pDoriVeBase);
        std::swap(pEngine, m_pZavuVodizUveriz);
        m_pEndpointAudioConfig = nullptr;
    }
    // The engine is deleted only once every interface it handed is given back.
    pVolumeControl.reset();
    pRez.reset();
    pCodec.reset();
    if (pBase != nullptr)
    {
        pBase->DORIVE_Terminate();
        pBase->DORIVE_Release();
    }
    if (pEngine != nullptr)
    {
        // The audio sessions of calls still ending hold the engine's interfaces: the last of
        // them to go deletes it.
        unsigned uSessions = 0;
        {
            CScopedLock lock(m_mutexSessionCount);
            uSessions = m_uAudioSessionCount;
            if (uSessions != 0)
            {
                m_pEngineLeftToSessions = pEngine;
            }
        }
        if (uSessions != 0)
        {
            QvTrace4(0, &g_stMteiDavu,
                     "CEndpointDavu(%p)::Shutdown()-Voice engine deleted once its %u audio sessions have ended.", this,
                     uSessions);
        }
        else
        {
            DeleteVoiceEngine(pEngine);
        }
    }
    return resS_OK;
}

ZAVUVodizUveriz* CEndpointDavu::GetZavuVodizUveriz()
{
    QvAssert(m_pZavuVodizUveriz != NULL);
    return m_pZavuVodizUveriz;
}

void CEndpointDavu::AudioSessionCreated()
{
    CScopedLock lock(m_mutexSessionCount);
    ++m_uAudioSessionCount;
}

void CEndpointDavu::AudioSessionDestroyed()
{
    bool bLast = false;
    ZAVUVodizUveriz* pEngine = nullptr;
    {
        CScopedLock lock(m_mutexSessionCount);
        bLast = m_uAudioSessionCount != 0 && --m_uAudioSessionCount == 0;
        if (bLast)
        {
            pEngine = m_pEngineLeftToSessions;
            m_pEngineLeftToSessions = nullptr;
        }
    }
    if (pEngine != nullptr)
    {
        DeleteVoiceEngine(pEngine);
    }
    if (bLast)
    {
        Dcas()->AllMediaStreamsTerminated();
    }
}

void CEndpointDavu::DeleteVoiceEngine(ZAVUVodizUveriz* pEngine)
{
    // A mode change or codec query of a call still ending, on another thread, may hold one of the
    // engine's interfaces for the length of an engine call: the engine goes once it has returned.
    for (int i = 0; i < nENGINE_DELETE_TRIES; ++i)
    {
        if (DavuEntryPoints().pfnDelete(pEngine, false))
        {
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Left alive, it must not call back into this endpoint, which may go first.
    if (DORIVEBase* pBase = DavuEntryPoints().pfnBase(pEngine))
    {
        pBase->DORIVE_SetObserver(*this, true);
        pBase->DORIVE_Release();
    }
    QvTrace2(0, &g_stMteiDavu,
             "CEndpointDavu(%p)::Shutdown()-Voice engine failed to be deleted, resources are leaking.", this);
}

QvResult CEndpointDavu::SetVolume(unsigned uVolume)
{
    CScopedLock lock(*this);
    m_uVolume = uVolume;
    return resS_OK;
}

void CEndpointDavu::ApplyInputMute()
{
    if (m_pDoriVeVolumeControl == nullptr)
    {
        return;
    }
    for (unsigned i = 0; i < m_vecBoundSessions.GetSize(); ++i)
    {
        m_pDoriVeVolumeControl->DORIVE_SetInputMute(m_vecBoundSessions[i]->GetDavuChannelId(), IsInputMuted());
    }
}

QvResult CEndpointDavu::MuteMicrophone(bool bMute)
{
    QvTrace6(0, &g_stMteiDavu, "CEndpointDavu(%p)::MuteMicrophone(%i)", this, static_cast<int>(bMute));
    CMteiExitTrace oExit(&g_stMteiDavu, "CEndpointDavu", this, "MuteMicrophone");
    CScopedLock lock(*this);
    m_bMicrophoneMuted = bMute;
    ApplyInputMute();
    return oExit.Return(m_vecBoundSessions.GetSize() != 0 ? resS_OK : resFE_FAIL);
}

QvResult CEndpointDavu::RegisterToneMgr(IToneMgr* /*pMgr*/)
{
    QvAssert(false);
    return resFE_FAIL;
}

void CEndpointDavu::CallbackOnError(int nError, int nChannel)
{
    QvTrace2(0, &g_stMteiDavu, "CEndpointDavu(%p)::CallbackOnError-DAVU error: %i on channel %i", this, nError,
             nChannel);
    // A call without a microphone still connects and sends silence; the user hears of it.
    if (nError == kVeObserverCaptureCannotStart || nError == kVeObserverCaptureLost)
    {
        Dcas()->CaptureDeviceProblem();
    }
}

void CEndpointDavu::CallbackOnTrace(DAVU::TraceLevel eLevel, const char* pszText, int nLength)
{
    if (pszText == nullptr || nLength <= 0)
    {
        return;
    }
    const std::string strText(pszText, static_cast<size_t>(nLength));
    QvTrace4(0, &g_stMteiDavuTraces, "CEndpointDavu(%p)::CallbackOnTrace-DAVU trace: (level: %i) %s", this,
             static_cast<int>(eLevel), strText.c_str());
}

QvResult CEndpointDavu::BindAudioSession(IPrivateAudioSession* pSession)
{
    QvTrace6(0, &g_stMteiDavu, "CEndpointDavu(%p)::BindAudioSession(%p)", this, static_cast<void*>(pSession));
    CMteiExitTrace oExit(&g_stMteiDavu, "CEndpointDavu", this, "BindAudioSession");
    CScopedLock lock(*this);
    QvResult res = resS_OK;
    if (m_vecBoundSessions.GetSize() >= uMAX_BOUND_SESSIONS)
    {
        QvTrace2(0, &g_stMteiDavu, "CEndpointDavu(%p)::BindAudioSession-FAILED: Too many sessions.", this);
        res = resFE_INVALID_STATE;
    }
    else if (IndexOf(m_vecBoundSessions, pSession) != m_vecBoundSessions.GetSize())
    {
        QvTrace2(0, &g_stMteiDavu, "CEndpointDavu(%p)::BindAudioSession-FAILED: Already Bound", this);
        res = resFE_INVALID_STATE;
    }
    else
    {
        res = m_vecBoundSessions.Append(CSharedPtr<IPrivateAudioSession>(pSession));
        if (QV_SUCCEEDED(res))
        {
            if (!Dcas()->IsInterrupted() && m_pDoriVeVolumeControl != nullptr && pSession->GetDavuChannelId() >= 0)
            {
                m_pDoriVeVolumeControl->DORIVE_SetInputMute(pSession->GetDavuChannelId(), IsInputMuted());
            }
        }
    }
    return oExit.Return(res);
}

QvResult CEndpointDavu::UnbindAudioSession(IPrivateAudioSession* pSession)
{
    QvTrace6(0, &g_stMteiDavu, "CEndpointDavu(%p)::UnbindAudioSession(%p)", this, static_cast<void*>(pSession));
    CMteiExitTrace oExit(&g_stMteiDavu, "CEndpointDavu", this, "UnbindAudioSession");
    // The binding's reference, dropped once the section is let go.
    CSharedPtr<IPrivateAudioSession> spBound;
    {
        CScopedLock lock(*this);
        const unsigned uIndex = IndexOf(m_vecBoundSessions, pSession);
        if (uIndex == m_vecBoundSessions.GetSize())
        {
            QvTrace2(0, &g_stMteiDavu, "CEndpointDavu(%p)::UnbindAudioSession-FAILED: Not Found", this);
            return oExit.Return(resFE_INVALID_STATE);
        }
        spBound = std::move(m_vecBoundSessions[uIndex]);
        m_vecBoundSessions.Erase(uIndex, 1);
    }
    spBound.Reset(nullptr);
    return oExit.Return(resS_OK);
}

QvResult CEndpointDavu::ReleaseChannel(int nChannel, EMediaContent eContent)
{
    QvTrace6(0, &g_stMteiDavu, "CEndpointDavu(%p)::ReleaseChannel(%i)", this, nChannel);
    CMteiExitTrace oExit(&g_stMteiDavu, "CEndpointDavu", this, "ReleaseChannel");
    if (eContent != eMC_AUDIO)
    {
        return oExit.Return(resS_OK);
    }
    DORIVEBase* pBase = nullptr;
    {
        CScopedLock lock(*this);
        if (nChannel < 0)
        {
            // A session that never had a channel only leaves the waiting list.
            for (unsigned i = 0; i < m_vecPendingSessions.GetSize(); ++i)
            {
                if (m_vecPendingSessions[i]->GetDavuChannelId() == nChannel)
                {
                    m_vecPendingSessions.Erase(i, 1);
                    break;
                }
            }
            return oExit.Return(resS_OK);
        }
        m_mapAudioSessions.Erase(nChannel);
        pBase = BaseReference();
    }
    const bool bDeleted = pBase != nullptr && pBase->DORIVE_DeleteChannel(nChannel) != -1;
    if (pBase != nullptr)
    {
        pBase->DORIVE_Release();
    }
    if (!bDeleted)
    {
        QvTrace2(0, &g_stMteiDavu, "CEndpointDavu(%p)::ReleaseChannel-Call to DORIVE_DeleteChannel FAILED", this);
        return oExit.Return(resFE_FAIL);
    }
    return oExit.Return(resS_OK);
}

DORIVEBase* CEndpointDavu::BaseReference()
{
    return m_pDoriVeBase != nullptr ? DavuEntryPoints().pfnBase(m_pZavuVodizUveriz) : nullptr;
}

int CEndpointDavu::CreateChannel()
{
    if (m_pDoriVeBase == nullptr)
    {
        return -1;
    }
    const int nChannel = m_pDoriVeBase->DORIVE_CreateChannel();
    if (nChannel == -1)
    {
        QvTrace2(0, &g_stMteiDavu, "CEndpointDavu(%p)::CreateMediaSession()-Call to DORIVE_CreateChannel FAILED", this);
        return -1;
    }
    if (m_pDoriVeVolumeControl != nullptr)
    {
        m_pDoriVeVolumeControl->DORIVE_SetInputMute(nChannel, IsInputMuted());
    }
    if (m_pDoriVeRez != nullptr && m_pEndpointAudioConfig != nullptr)
    {
        if (m_pDoriVeRez->DORIVE_SetECStatus(m_pEndpointAudioConfig->IsEcanEnabled(), kCALL_ECHO_CONTROL.eMode,
                                             kCALL_ECHO_CONTROL.eAesMode, kCALL_ECHO_CONTROL.nAesAttenuation) == -1)
        {
            QvTrace2(0, &g_stMteiDavu,
                     "CEndpointDavu(%p)::CreateMediaSession-Call to DORIVEVQE::DORIVE_SetECStatus failed.", this);
        }
        bool bNs = false;
        DAVU_NSmodes eNs = kNsUnchanged;
        NoiseSuppression(m_pEndpointAudioConfig->GetNoiseSuppressionMode(), &bNs, &eNs);
        if (m_pDoriVeRez->DORIVE_SetNSStatus(bNs, eNs) == -1)
        {
            QvTrace2(0, &g_stMteiDavu,
                     "CEndpointDavu(%p)::CreateMediaSession-Call to DORIVEVQE::DORIVE_SetNSStatus failed.", this);
        }
        if (m_pDoriVeRez->DORIVE_SetAGCStatus(m_pEndpointAudioConfig->IsAgcEnabled(), kAgcStandaloneDigital) == -1)
        {
            QvTrace2(0, &g_stMteiDavu,
                     "CEndpointDavu(%p)::CreateMediaSession-Call to DORIVEVQE::DORIVE_SetAGCStatus failed.", this);
        }
    }
    return nChannel;
}

QvResult CEndpointDavu::CreateMediaSession(IMspMediaEngineSession** ppSession, EMediaContent eContent)
{
    QvTrace6(0, &g_stMteiDavu, "CEndpointDavu(%p)::CreateMediaSession(%p, %u)", this, static_cast<void*>(ppSession),
             static_cast<unsigned>(eContent));
    CMteiExitTrace oExit(&g_stMteiDavu, "CEndpointDavu", this, "CreateMediaSession");
    if (ppSession == nullptr)
    {
        return oExit.Return(resFE_INVALID_ARGUMENT);
    }
    *ppSession = nullptr;
    if (eContent != eMC_AUDIO)
    {
        return oExit.Return(resS_OK);
    }
    int nChannel = -1;
    CSharedPtr<IPrivateAudioSession> spSession;
    IPrivateAudioSession* pSession = nullptr;
    CSharedPtr<IMspMediaEngineSession> spHanded;
    QvResult res = resS_OK;
    {
        CScopedLock lock(*this);
        if (m_mapAudioSessions.GetSize() + m_vecPendingSessions.GetSize() >= uMAX_AUDIO_SESSIONS)
        {
            QvTrace2(0, &g_stMteiDavu,
                     "CEndpointDavu(%p)::CreateMediaSession()-ERROR:There are already 4 media sessions associated to "
                     "this endpoint.",
                     this);
            return oExit.Return(resFE_REFUSED);
        }
        // Without a channel (interrupted, or the engine refused one) the session waits outside the
        // channel map and gets its channel on resumption.
        nChannel = Dcas()->IsInterrupted() ? -1 : CreateChannel();
        res = CreateEComInstance(&CLSID_CAudioSessionDavu, nullptr, &IID_IPrivateAudioSession, spSession.Receive());
        pSession = spSession.Get();
        if (QV_SUCCEEDED(res))
        {
            res = pSession->SetEndpoint(this, nChannel);
        }
        if (QV_SUCCEEDED(res))
        {
            res = pSession->QueryIf(&IID_IMspMediaEngineSession, spHanded.Receive());
        }
        if (QV_SUCCEEDED(res))
        {
            res = nChannel >= 0 ? m_mapAudioSessions.Insert(nChannel, pSession) : m_vecPendingSessions.Append(pSession);
        }
    }
    if (QV_FAILED(res))
    {
        spHanded.Reset(nullptr);
        DORIVEBase* pBase = nullptr;
        if (pSession == nullptr && nChannel >= 0)
        {
            CScopedLock lock(*this);
            pBase = BaseReference();
        }
        if (pBase != nullptr)
        {
            pBase->DORIVE_DeleteChannel(nChannel);
            pBase->DORIVE_Release();
        }
    }
    spSession.Reset(nullptr);
    *ppSession = spHanded.Detach();
    return oExit.Return(res);
}

QvResult CEndpointDavu::SetMode(int nChannel, EMediaContent eContent, EMediaTransportMode eMode,
                                EMediaEncoding /*eEncoding*/, int /*nPayloadType*/)
{
    QvTrace6(0, &g_stMteiDavu, "CEndpointDavu(%p)::SetMode(%i, %u, %u)", this, nChannel,
             static_cast<unsigned>(eContent), static_cast<unsigned>(eMode));
    CMteiExitTrace oExit(&g_stMteiDavu, "CEndpointDavu", this, "SetMode");
    SEngineStop stStop;
    QvResult res = resS_OK;
    {
        CScopedLock lock(*this);
        if (m_bResetSoundDevice)
        {
            QvTrace4(0, &g_stMteiDavu, "CEndpointDavu(%p)::SetMode-Reset DAVU", this);
            const COwnedByRelease<DORIVEHardware> pHardware(DavuEntryPoints().pfnHardware(m_pZavuVodizUveriz));
            if (pHardware != nullptr)
            {
                pHardware->DORIVE_ResetSoundDevice();
            }
            m_bResetSoundDevice = false;
        }
        res = ChangeSessionMode(nChannel, eContent, eMode, &stStop);
    }
    // The engine stops the channel outside the media-path section.
    if (stStop.pBase != nullptr)
    {
        if (stStop.pBase->DORIVE_StopSend(nChannel) == -1 || stStop.pBase->DORIVE_StopPlayout(nChannel) == -1)
        {
            QvTrace4(0, &g_stMteiDavu, "CEndpointDavu(%p)::SetMode-DORIVE_Stop failed", this);
        }
        for (int nConference : stStop.anConference)
        {
            if (nConference >= 0)
            {
                stStop.pBase->DORIVE_SetConferenceStatus(nConference, false, false, false);
            }
        }
        stStop.pBase->DORIVE_Release();
    }
    return oExit.Return(res);
}

QvResult CEndpointDavu::ChangeSessionMode(int nChannel, EMediaContent eContent, EMediaTransportMode eMode,
                                          SEngineStop* pStop)
{
    IPrivateAudioSession** ppSession = m_mapAudioSessions.FindPtr(nChannel);
    if (ppSession == nullptr)
    {
        QvTrace2(0, &g_stMteiDavu, "CEndpointDavu(%p)::SetMode()-ERROR: channel id not found.", this);
        return resFE_NOT_FOUND;
    }
    IPrivateAudioSession* pSession = *ppSession;
    if (eContent != eMC_AUDIO)
    {
        QvTrace2(0, &g_stMteiDavu, "CEndpointDavu(%p)::SetMode()-ERROR: Invalid media content (%i).", this,
                 static_cast<int>(eContent));
        return resS_OK;
    }
    const bool bEngine = !Dcas()->IsInterrupted() && m_pDoriVeBase != nullptr;
    DORIVEBase* pBase = m_pDoriVeBase;
    switch (eMode)
    {
    case eMTM_INACTIVE:
    {
        QvTrace4(0, &g_stMteiDavu, "CEndpointDavu(%p)::SetMode-Going to inactive", this);
        const unsigned uIndex = IndexOf(m_vecConferenceSessions, pSession);
        int anConference[2] = {-1, -1};
        if (uIndex != m_vecConferenceSessions.GetSize() && m_vecConferenceSessions.GetSize() > 1)
        {
            anConference[0] = m_vecConferenceSessions[0]->GetDavuChannelId();
            anConference[1] = m_vecConferenceSessions[1]->GetDavuChannelId();
        }
        if (uIndex != m_vecConferenceSessions.GetSize())
        {
            m_vecConferenceSessions.Erase(uIndex, 1);
        }
        else
        {
            QvTrace4(0, &g_stMteiDavu,
                     "CEndpointDavu(%p)::SetMode()-WARNING:The audio session is not considered valid for 3-way call.",
                     this);
        }
        if (bEngine)
        {
            pStop->pBase = BaseReference();
            pStop->anConference[0] = anConference[0];
            pStop->anConference[1] = anConference[1];
        }
        return resS_OK;
    }
    case eMTM_RECVONLY:
        QvTrace4(0, &g_stMteiDavu, "CEndpointDavu(%p)::SetMode-Going to recvonly", this);
        if (bEngine && pBase->DORIVE_StartPlayout(nChannel) == -1)
        {
            QvTrace4(0, &g_stMteiDavu, "CEndpointDavu(%p)::SetMode-DORIVE_StartPlayout failed", this);
        }
        break;
    case eMTM_SENDONLY:
        QvTrace4(0, &g_stMteiDavu, "CEndpointDavu(%p)::SetMode-Going to sendonly", this);
        if (bEngine && pBase->DORIVE_StartSend(nChannel) == -1)
        {
            QvTrace4(0, &g_stMteiDavu, "CEndpointDavu(%p)::SetMode-DORIVE_StartSend failed", this);
        }
        break;
    case eMTM_SENDRECV:
        QvTrace4(0, &g_stMteiDavu, "CEndpointDavu(%p)::SetMode-Going to sendrecv", this);
        if (bEngine && pBase->DORIVE_StartSend(nChannel) == -1)
        {
            QvTrace4(0, &g_stMteiDavu, "CEndpointDavu(%p)::SetMode-DORIVE_StartSend failed", this);
        }
        if (bEngine && pBase->DORIVE_StartPlayout(nChannel) == -1)
        {
            QvTrace4(0, &g_stMteiDavu, "CEndpointDavu(%p)::SetMode-DORIVE_StartPlayout failed", this);
        }
        break;
    default:
        QvTrace2(0, &g_stMteiDavu, "CEndpointDavu(%p)::SetMode()-ERROR: Invalid mode (%i).", this,
                 static_cast<int>(eMode));
        return resFE_FAIL;
    }
    if (IndexOf(m_vecConferenceSessions, pSession) == m_vecConferenceSessions.GetSize())
    {
        m_vecConferenceSessions.Append(pSession);
        if (bEngine && m_vecConferenceSessions.GetSize() > 1 &&
            m_vecConferenceSessions.GetSize() == m_mapAudioSessions.GetSize())
        {
            if (pBase->DORIVE_SetConferenceStatus(m_vecConferenceSessions[0]->GetDavuChannelId(), true, false, false) ==
                -1)
            {
                QvTrace4(0, &g_stMteiDavu,
                         "CEndpointDavu(%p)::SetMode-DORIVE_SetConferenceStatus failed for first active audio session",
                         this);
            }
            if (pBase->DORIVE_SetConferenceStatus(m_vecConferenceSessions[1]->GetDavuChannelId(), true, false, false) ==
                -1)
            {
                QvTrace4(0, &g_stMteiDavu,
                         "CEndpointDavu(%p)::SetMode-DORIVE_SetConferenceStatus failed for second active audio "
                         "session",
                         this);
            }
        }
    }
    else
    {
        QvTrace4(0, &g_stMteiDavu,
                 "CEndpointDavu(%p)::SetMode-WARNING: The audio session is already valid for 3-way call.", this);
    }
    return resS_OK;
}

void CEndpointDavu::EvDCASInterrupted()
{
    bool bInputLost = false;
    {
        CScopedLock lock(*this);
        bInputLost = m_bInputLost;
    }
    if (Dcas()->IsOtherAudioPlaying() && !bInputLost)
    {
        return;
    }
    for (unsigned i = 0;; ++i)
    {
        int nChannel = -1;
        DORIVEBase* pBase = nullptr;
        {
            CScopedLock lock(*this);
            if (i >= m_vecBoundSessions.GetSize())
            {
                break;
            }
            nChannel = m_vecBoundSessions[i]->GetDavuChannelId();
            pBase = nChannel >= 0 ? BaseReference() : nullptr;
        }
        if (pBase != nullptr)
        {
            pBase->DORIVE_StopSend(nChannel);
            pBase->DORIVE_StopPlayout(nChannel);
            pBase->DORIVE_Release();
        }
    }
}

void CEndpointDavu::AssignPendingChannels()
{
    while (m_vecPendingSessions.GetSize() != 0)
    {
        IPrivateAudioSession* pSession = m_vecPendingSessions[0];
        const int nChannel = CreateChannel();
        if (nChannel < 0)
        {
            return;
        }
        m_vecPendingSessions.Erase(0, 1);
        if (QV_FAILED(pSession->AssignChannel(nChannel)) || QV_FAILED(m_mapAudioSessions.Insert(nChannel, pSession)))
        {
            m_pDoriVeBase->DORIVE_DeleteChannel(nChannel);
        }
    }
}

void CEndpointDavu::EvDCASResumed()
{
    CScopedLock lock(*this);
    AssignPendingChannels();
    for (unsigned i = m_vecBoundSessions.GetSize(); i > 0; --i)
    {
        m_vecBoundSessions[i - 1]->ReapplyCurrentMode();
    }
}

void CEndpointDavu::EvDCASAudioRouteChanged(int nReason, int /*nOldRoute*/, int /*nNewRoute*/)
{
    // The audio session's observer thread: the flags are the RTP thread's too.
    CScopedLock lock(*this);
    if (nReason == CDarwinCoreAudioSessionHandler::eDCAS_REASON_NO_SUITABLE_ROUTE)
    {
        // The capture device went away: its input is muted until it is available again. This is
        // no interruption, the channels go on.
        m_bInputLost = true;
        ApplyInputMute();
    }
    if (Dcas()->IsOtherAudioPlaying() && Dcas()->IsInterrupted() && !Dcas()->IsApplicationActive())
    {
        return;
    }
    m_bResetSoundDevice = true;
    if (m_vecBoundSessions.GetSize() != 0 && m_vecBoundSessions[0]->IsActive())
    {
        m_vecBoundSessions[0]->ReapplyCurrentMode();
    }
}

void CEndpointDavu::EvDCASAudioInputAvailable(bool bAvailable)
{
    if (Dcas()->GetAudioSessionCategory() != CDarwinCoreAudioSessionHandler::eDCAS_CATEGORY_PLAY_AND_RECORD)
    {
        return;
    }
    CScopedLock lock(*this);
    if (m_bInputLost && bAvailable)
    {
        if (!Dcas()->IsAudioSessionActive())
        {
            Dcas()->ActivateAudioSession(true);
        }
        EvDCASResumed();
        m_bInputLost = false;
    }
    else if (!bAvailable && !m_bInputLost)
    {
        m_bInputLost = true;
    }
    // Lost input mutes apart from the user's mute, which returning input leaves as it was.
    ApplyInputMute();
}
