// One SDP audio stream of a call on the voice engine: an RTP session of the stack (with its
// RTCP and SRTP services) on one side, a voice-engine channel with this object as its external
// transport on the other. Engine packets are queued by the capture thread and sent by "RTP
// internal thread"; received packets reach the engine under the payload type it knows.
#pragma once

#include <atomic>

#include "Framework/Basic/COwned.h"
#include "Framework/Basic/CSharedPtr.h"
#include "Framework/Cap/CMap.h"
#include "Framework/ECom/CEComDelegatingUnknown.h"
#include "Framework/Kernel/CMutex.h"
#include "Framework/ServicingThread/CEventDriven.h"
#include "Rtp/MteiDavu/MteiDavuInterfaces.h"
#include "Rtp/RtpCoreSvc/RtpCoreSvcInterfaces.h"
#include "Rtp/Srtp/SrtpInterfaces.h"

class CAudioSessionDavu : public CEComDelegatingUnknown,
                          public CEventDriven,
                          public IRtpIncoming,
                          public IPrivateAudioSession,
                          public IAudioSessionControl,
                          public IMspMediaEngineSession,
                          public IMspMediaEngineSessionSrtpCfg,
                          public IRtpSrtpMgr,
                          public DAVU_transport
{
public:
    // Packets waiting for "RTP internal thread"; more are dropped.
    static constexpr unsigned uOUTGOING_QUEUE_SIZE = 64;

    ECOM_DELEGATING_UNKNOWN_METHODS

    static QvResult CreateInstance(IEComUnknown* pOuter, CEComUnknown** ppCreated);
    static QvResult InitializeCAudioSessionDavu();
    static QvResult FinalizeCAudioSessionDavu();

    QvResult NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface) override;
    QvResult InitializeInstance() override;
    void UninitializeInstance(bool* pbDeleteThis) override;

    // IMspMediaEngineSession
    void SetManager(IMspMediaEngineSessionMgr* pMgr) override;
    QvResult SetMediaStats(IEComUnknown* pStats) override;
    void GetMediaStats(IEComUnknown** ppStats) const override;
    QvResult BindToMediaEngine(IEComUnknown* pEngine, bool bFlag) override;
    QvResult UnbindFromMediaEngine() override;
    QvResult SetMode(EMediaTransportMode eMode, EMediaEncoding eEncoding) override;
    QvResult GetMediaCapabilities(CVector<SMediaCaps>* pCaps) const override;
    QvResult SetMediaConfiguration(CVector<SMediaConfig>& rConfigs) override;
    QvResult BindRtp(const CSocketAddr& rLocal, CSocketAddr* pEffectiveRtp, CSocketAddr* pEffectiveRtcp) override;
    QvResult GetRtpLocalAddress(CSocketAddr* pAddress) const override;
    QvResult GetRtcpLocalAddress(CSocketAddr* pAddress) const override;
    QvResult SetRtpRemoteAddress(const CSocketAddr& rAddress) override;
    QvResult SetRtcpRemoteAddress(const CSocketAddr& rAddress) override;
    void SetRtpSignallingHost(const CSocketAddr& rHost) override;

    // IMspMediaEngineSessionSrtpCfg
    QvResult EnableSrtp(bool bEnable) override;
    QvResult SetRekeyingManager(IMspMediaEngineSessionSrtpRekeyingMgr* pMgr) override;
    QvResult GetSrtpCapabilities(SSrtpCaps* pCaps) override;
    QvResult SetSrtpConfiguration(EMediaDirection eDirection, SSrtpConfig& rConfig) override;
    QvResult AddKey(EMediaDirection eDirection, SSrtpKey& rKey) override;
    unsigned GetOutgoingRoc() override;
    void SetIncomingRoc(unsigned uRoc) override;
    unsigned GetOutgoingSsrc() override;
    void SetIncomingSsrc(unsigned uSsrc) override;

    // IRtpSrtpMgr
    void EvUnprotectionFailed(int nResult, bool bIsRtp, const unsigned char* puPacket, unsigned int uLength,
                              void* pOpaque) override;

    // IPrivateAudioSession
    QvResult SetEndpoint(IPrivateEndpoint* pEndpoint, int nChannel) override;
    int GetDavuChannelId() const override { return m_nChannel; }
    void ReapplyCurrentMode() override;
    bool IsActive() override { return m_eLastMode != eMTM_INACTIVE; }
    QvResult AssignChannel(int nChannel) override;
    uint32_t GetForeignPayloadDrops() const override { return m_uForeignPayloadDrops.load(std::memory_order_relaxed); }

    // IAudioSessionControl
    QvResult SendDtmf(EDtmfDigit eDigit, IEndpointAudioConfig::EEventTransport eTransport) override;

    // IRtpIncoming
    QvResult ProcessIncomingRtpPacket(CRtpPacket* pPacket) override;

    // DAVU_transport, on the engine's threads
    int SendPacket(int nChannel, const void* pData, int nLength) override;
    int SendRTCPPacket(int nChannel, const void* pData, int nLength) override;

    void EvMessageServiceMgrAwaken(bool bPosterWaits, unsigned uMessage, CMarshaler* pParameters) override;

    // Suite helpers of the SRTP configuration.
    static unsigned GetEncryptionKeyLengthFromCryptoSuite(const SSrtpCryptographicSuite& rSuite);
    static unsigned GetAuthKeyLengthFromCryptoSuite(const SSrtpCryptographicSuite& rSuite);
    static unsigned GetSaltKeyLengthFromCryptoSuite(const SSrtpCryptographicSuite& rSuite);
    static IRtpEncodingCfg::ERtpEncoding ConvertToRtpAlgType(EMediaEncoding eEncoding);

protected:
    void ReleaseInstance() override;

private:
    enum EMessage : unsigned
    {
        eMSG_SEND_RTP_PACKET = 0,
        eMSG_REAPPLY_MODE = 1
    };

    CAudioSessionDavu();
    ~CAudioSessionDavu() override;

    // The session's own lock, taken through CScopedLock.
    void Lock() const;
    void Unlock() const;
    template <typename L>
    friend class CScopedLock;
    QvResult AttachChannel();
    void InternalSendRtpPacket();
    void InternalReapplyCurrentMode();
    // The payload type under which the engine lists a codec, or -1.
    int EnginePayloadType(const char* pszName) const;
    // Sets the engine's send codec when it differs from the one set last.
    QvResult ApplySendCodec(EMediaEncoding eEncoding, const SMediaConfig& rConfig);
    // What SetMode tells the endpoint once the session's lock is let go.
    struct SEndpointModeChange
    {
        IPrivateEndpoint* pEndpoint = nullptr;  // null: nothing to tell
        int nChannel = -1;
        uint8_t uReceivePayloadType = 0;
        bool bInactive = false;
        bool bInterrupted = false;
        bool bBind = false;
    };
    // SetMode's work on the session, under its lock.
    QvResult ChangeTransportMode(EMediaTransportMode eMode, EMediaEncoding eEncoding, SEndpointModeChange* pChange);
    QvResult CheckNteConfig(const SMediaConfig& rConfig);
    void RefreshSrtpTrailer();
    static void CallRekeyingMgrEntry(unsigned long long uIndex, void* pOpaque, unsigned long long* puWaterMark);

    CSharedPtr<IPrivateEndpoint> m_spIPrivateEndpoint;
    CSharedPtr<IMteiCommon> m_spIMteiCommon;
    CSharedPtr<IRtpSession> m_spIRtpSession;
    CSharedPtr<IRtpPacketAllocator> m_spRtpPktAllocator;
    CSharedPtr<IRtpOutgoing> m_spRtpOutgoing;
    CSharedPtr<IRtpEncodingCfgContainer> m_spRtpEncodingCfgContainer;
    CSharedPtr<ISrtpCfg> m_spISrtpCfg;
    CSharedPtr<IEndpointAudioConfig> m_spIEndpointAudioConfig;
    CSharedPtr<IEndpointAudioConfig> m_spBoundEngineConfig;
    bool m_bBound;
    IMspMediaEngineSessionMgr* m_pManager;
    IMspMediaEngineSessionSrtpRekeyingMgr* m_pRekeyingMgr;
    int m_nChannel;
    COwnedByRelease<DORIVENetwork> m_pDoriVeNetwork;
    COwnedByRelease<DORIVEDTMF> m_pDoriVeDtmf;
    CMap<EMediaEncoding, SMediaConfig> m_mapMediaConfigs;
    SMediaConfig m_stNteConfig;
    std::atomic<uint32_t> m_eRtpAlgType;
    int m_nDoriVeIncomingPayloadType;
    // The engine's own telephone-event payload type, for received events.
    int m_nDoriVeNtePayloadType;
    // Counted on "RTP internal thread", read by anyone.
    std::atomic<uint32_t> m_uForeignPayloadDrops;
    EMediaTransportMode m_eLastMode;
    EMediaTransportMode m_eRequestedMode;
    EMediaEncoding m_eRequestedEncoding;
    bool m_bCodecSet;
    DAVU_CodecInst m_stLastSendCodec;
    SMediaConfig m_stLastSendConfig;
    CMutex m_mutexOutgoing;
    CRtpPacket* m_apOutgoing[uOUTGOING_QUEUE_SIZE];
    unsigned m_uOutgoingFirst;
    unsigned m_uOutgoingCount;
    bool m_bReleased;
    // Bytes the SRTP service appends to an outgoing packet; read by the capture thread.
    std::atomic<uint16_t> m_uSrtpTrailerLength;
    SSrtpConfig m_stCryptoConfig;
    bool m_bActivated;
};
