// Interfaces of the media transport engine, its voice-engine endpoint and audio sessions.
#pragma once

#include "Framework/Basic/QvTrace.h"
#include "Framework/ECom/IEComUnknown.h"
#include "Framework/ECom/SEComGuid.h"
#include "Rtp/MteiDavu/DavuVoiceEngineApi.h"
#include "Rtp/MteiCommon/MteiCommonInterfaces.h"
#include "Rtp/MteiContract/IMspMediaEngineSession.h"
#include "Rtp/MteiContract/IMspMediaEngineSessionSrtpCfg.h"
#include "Rtp/RtpCore/RtpInterfaces.h"

extern STraceNode g_stMteiDavu;
extern STraceNode g_stMteiDavuThread;
extern STraceNode g_stMteiDavuCodecs;
extern STraceNode g_stMteiDavuTraces;
extern STraceNode g_stMteiDavuDCASHandler;

inline constexpr SEComGuid CLSID_CEndpointDavu = MakeEComGuid("CEndpointDavu");
inline constexpr SEComGuid CLSID_CAudioSessionDavu = MakeEComGuid("CAudioSessionDavu");
inline constexpr SEComGuid CLSID_CEndpointAudioConfigDavu = MakeEComGuid("CEndpointAudioConfigDavu");
inline constexpr SEComGuid IID_IMtei = MakeEComGuid("IMtei");
inline constexpr SEComGuid IID_IPrivateMtei = MakeEComGuid("IPrivateMtei");
inline constexpr SEComGuid IID_IEndpoint = MakeEComGuid("IEndpoint");
inline constexpr SEComGuid IID_IPrivateEndpoint = MakeEComGuid("IPrivateEndpoint");
inline constexpr SEComGuid IID_IEndpointAudioControl = MakeEComGuid("IEndpointAudioControl");
inline constexpr SEComGuid IID_ITone = MakeEComGuid("ITone");
inline constexpr SEComGuid IID_IPrivateAudioSession = MakeEComGuid("IPrivateAudioSession");
inline constexpr SEComGuid IID_IAudioSessionControl = MakeEComGuid("IAudioSessionControl");

class IMtei : public IEComUnknown
{
public:
    // 0 to 34; nothing reads it.
    typedef uint32_t ECountry;

    virtual QvResult Initialize() = 0;
    virtual QvResult Startup(IEComUnknown* pUnused) = 0;
    virtual unsigned GetNumberOfEndpoint() = 0;
    virtual QvResult GetEndpoint(unsigned uIndex, IEComUnknown** ppEndpoint) = 0;
    virtual const SEComGuid* GetAudioSessionClassId() const = 0;
    virtual QvResult Finalize() = 0;
    virtual QvResult Shutdown() = 0;
    virtual QvResult SetCountry(ECountry eCountry) = 0;
    virtual QvResult GetCountry(ECountry* peCountry) = 0;
    virtual void SetRtpBasePort(unsigned short uPort) = 0;
    virtual unsigned short GetRtpBasePort() const = 0;
};

class IPrivateMtei : public IEComUnknown
{
public:
    virtual QvResult CreateRtpSession(IRtpSession** ppSession) = 0;
    virtual QvResult GetServicingThread(IEComUnknown** ppThread) const = 0;
};

class IPrivateEndpoint;

class IPrivateAudioSession : public IEComUnknown
{
public:
    virtual QvResult SetEndpoint(IPrivateEndpoint* pEndpoint, int nChannel) = 0;
    virtual int GetDavuChannelId() const = 0;
    virtual void ReapplyCurrentMode() = 0;
    virtual bool IsActive() = 0;
    // The channel of a session made without one (while the audio session was interrupted).
    virtual QvResult AssignChannel(int nChannel) = 0;
    // Received packets dropped for an encoding other than the call's codec and its events.
    virtual uint32_t GetForeignPayloadDrops() const = 0;
};

class IEndpoint : public IEComUnknown
{
public:
    virtual QvResult CreateMediaSession(IMspMediaEngineSession** ppSession, EMediaContent eContent) = 0;
};

class IPrivateEndpoint : public IEComUnknown
{
public:
    virtual QvResult BindAudioSession(IPrivateAudioSession* pSession) = 0;
    virtual QvResult UnbindAudioSession(IPrivateAudioSession* pSession) = 0;
    virtual QvResult Startup(IEComUnknown* pUnused) = 0;
    virtual QvResult Shutdown() = 0;
    virtual QvResult SetMode(int nChannel, EMediaContent eContent, EMediaTransportMode eMode, EMediaEncoding eEncoding,
                             int nPayloadType) = 0;
    virtual QvResult ReleaseChannel(int nChannel, EMediaContent eContent) = 0;
    virtual ZAVUVodizUveriz* GetZavuVodizUveriz() = 0;
    virtual void AudioSessionCreated() = 0;
    virtual void AudioSessionDestroyed() = 0;
};

class IEndpointAudioControl : public IEComUnknown
{
public:
    virtual QvResult SetVolume(unsigned uVolume) = 0;
    virtual unsigned GetVolume() const = 0;
    virtual unsigned GetMaxVolume() const = 0;
    virtual QvResult UseExternalSpeaker(bool bUse) = 0;
    virtual QvResult MuteMicrophone(bool bMute) = 0;
};

class IToneMgr
{
public:
    virtual ~IToneMgr() {}
};

class ITone : public IEComUnknown
{
public:
    typedef uint32_t ETone;
    virtual QvResult RegisterToneMgr(IToneMgr* pMgr) = 0;
    virtual QvResult UnregisterToneMgr(IToneMgr* pMgr) = 0;
    virtual QvResult PlayTone(ETone eTone) = 0;
    virtual QvResult StopTone() = 0;
};

class IAudioSessionControl : public IEComUnknown
{
public:
    // Digits 0-9, 10 "*", 11 "#".
    typedef uint32_t EDtmfDigit;
    virtual QvResult SendDtmf(EDtmfDigit eDigit, IEndpointAudioConfig::EEventTransport eTransport) = 0;
};
