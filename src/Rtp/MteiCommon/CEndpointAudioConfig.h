// Store of the audio settings the media engine applies to calls: per encoding (enabled,
// priority, payload type, incoming ptime, VAD, DSCP) and per endpoint (comfort noise, jitter
// buffer, echo control, gain, noise suppression, DTMF methods and events, T.38, ports).
// The fields are guarded by the media engine's media-path section.
#pragma once

#include "Framework/Basic/CSharedPtr.h"
#include "Framework/Cap/CMap.h"
#include "Framework/ECom/CEComDelegatingUnknown.h"
#include "Rtp/MteiCommon/MteiCommonInterfaces.h"

class CEndpointAudioConfig : public CEComDelegatingUnknown, public IEndpointAudioConfig
{
public:
    struct SEncodingCfg
    {
        EMediaEncoding m_eEncoding = eME_UNSUPPORTED;
        bool m_bEnabled = false;
        bool m_bVad = false;
        uint32_t m_uPriority = 0xFFFFFFFFu;
        uint8_t m_uPtime = 20;
        uint8_t m_uDscp = 0;
        uint32_t m_uPayloadType = 0;
    };

    static const SEncodingCfg ms_astDefaultEncodingCfg[];
    static const unsigned ms_uDefaultEncodingCfgSize;
    static const uint8_t ms_auSupportedNteEvents[];
    static const unsigned ms_uSupportedNteEventsSize;

    ECOM_DELEGATING_UNKNOWN_METHODS

    static QvResult CreateInstance(IEComUnknown* pOuter, CEComUnknown** ppCreated);
    static QvResult InitializeCEndpointAudioConfig();
    static QvResult FinalizeCEndpointAudioConfig();

    QvResult NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface) override;
    QvResult InitializeInstance() override;
    void UninitializeInstance(bool* pbDeleteThis) override;

    QvResult EnableEncoding(EMediaEncoding eEncoding, bool bEnable) override;
    bool IsEncodingEnabled(EMediaEncoding eEncoding) const override;
    QvResult SetEncodingPriority(EMediaEncoding eEncoding, unsigned uPriority) override;
    QvResult GetEncodingPriority(EMediaEncoding eEncoding, unsigned* puPriority) const override;
    QvResult SetEncodingPreferredPayloadType(EMediaEncoding eEncoding, unsigned uPayloadType) override;
    QvResult GetEncodingPreferredPayloadType(EMediaEncoding eEncoding, unsigned* puPayloadType) const override;
    QvResult SetPreferredIncomingPtime(EMediaEncoding eEncoding, unsigned char uPtime) override;
    unsigned char GetPreferredIncomingPtime(EMediaEncoding eEncoding) override;
    QvResult EnableEncoderVad(EMediaEncoding eEncoding, bool bEnable) override;
    bool IsEncoderVadEnabled(EMediaEncoding eEncoding) const override;
    QvResult SetEncodingDscp(EMediaEncoding eEncoding, unsigned char uDscp) override;
    unsigned char GetEncodingDscp(EMediaEncoding eEncoding) const override;
    QvResult EnableComfortNoise(bool bEnable) override;
    bool IsComfortNoiseEnabled() const override;
    QvResult EnableAdaptiveJitterBuffer(bool bEnable) override;
    bool IsAdaptiveJitterBufferEnabled() const override;
    QvResult SetJitterBufferParameters(EJitterBufferMode eMode, const SJitterBufferParameters& rParams) override;
    QvResult GetJitterBufferParameters(EJitterBufferMode eMode, SJitterBufferParameters* pParams) const override;
    QvResult EnableEcan(bool bEnable) override;
    bool IsEcanEnabled() const override;
    QvResult EnableEcanNlp(bool bEnable) override;
    bool IsEcanNlpEnabled() const override;
    QvResult EnableAgc(bool bEnable) override;
    bool IsAgcEnabled() const override;
    QvResult SetNoiseSuppressionMode(ENoiseSuppressionMode eMode) override;
    ENoiseSuppressionMode GetNoiseSuppressionMode() const override;
    QvResult EnableClearChannel(bool bEnable) override;
    bool IsClearChannelEnabled() const override;
    QvResult SetClearChannelCodecPreferred(EMediaEncoding eEncoding) override;
    QvResult GetClearChannelCodecPreferred(EMediaEncoding* peEncoding) const override;
    QvResult SetG723EncoderBitRate(EG723EncodingBitRate eRate) override;
    QvResult GetG723EncoderBitRate(EG723EncodingBitRate* peRate) const override;
    QvResult EnableNteTransportMethod(EEventTransport eMethod, bool bEnable) override;
    QvResult GetNteTransportMethod(EEventTransport* peMethod) const override;
    QvResult SetNteEvents(const SNteAttributes& rEvents) override;
    QvResult GetNteEvents(SNteAttributes* pEvents) const override;
    QvResult EnableT38TransportMethod(EMediaTransport eMethod, bool bEnable) override;
    bool IsT38TransportMethodEnabled(EMediaTransport eMethod) const override;
    void EnableV152(bool bEnable) override { m_bV152 = bEnable; }
    bool IsV152Enabled() const override { return m_bV152; }
    void SetIlbcPreferredMode(EIlbcMode eMode) override { m_eIlbcMode = eMode; }
    EIlbcMode GetIlbcPreferredMode() const override { return m_eIlbcMode; }
    void SetRtpBasePort(unsigned short uPort) override { m_uRtpBasePort = uPort; }
    unsigned short GetRtpBasePort() const override { return m_uRtpBasePort; }
    void SetRtpMaxPort(unsigned short uPort) override { m_uRtpMaxPort = uPort; }
    unsigned short GetRtpMaxPort() const override { return m_uRtpMaxPort; }

    // Back to the default table and settings; noise suppression, V.152, T.38, iLBC mode and
    // ports keep their values.
    virtual QvResult ResetCfg();

protected:
    explicit CEndpointAudioConfig(IEComUnknown* pOuter);
    ~CEndpointAudioConfig() override;

    // Name in the trace lines.
    virtual const char* ClassName() const { return "CEndpointAudioConfig"; }

private:
    // Holds the media-path section for its scope (a no-op without the engine).
    class CSection
    {
    public:
        explicit CSection(const CEndpointAudioConfig* pOwner);
        ~CSection();

    private:
        IMteiCommon* m_pMteiCommon;
    };

    const SEncodingCfg* Find(EMediaEncoding eEncoding) const;
    SEncodingCfg* Find(EMediaEncoding eEncoding);
    QvResult Absent(const char* pszOperation, EMediaEncoding eEncoding) const;
    QvResult BadArgument(const char* pszOperation, const char* pszReason) const;

    CMap<EMediaEncoding, SEncodingCfg> m_mapEncodings;
    SEncodingCfg m_stNteEncoding;
    bool m_bComfortNoise;
    bool m_bAdaptiveJitterBuffer;
    SJitterBufferParameters m_astJitterBuffer[3];
    bool m_bEcan;
    bool m_bEcanNlp;
    bool m_bAgc;
    ENoiseSuppressionMode m_eNoiseSuppression;
    bool m_bClearChannel;
    bool m_bV152;
    EMediaEncoding m_eClearChannelCodec;
    EG723EncodingBitRate m_eG723Rate;
    uint32_t m_uNteTransport;
    SNteAttributes m_stNteEvents;
    bool m_abT38Transport[3];
    uint8_t m_uT38Dscp;
    EIlbcMode m_eIlbcMode;
    unsigned short m_uRtpBasePort;
    unsigned short m_uRtpMaxPort;
    CSharedPtr<IMteiCommon> m_spMteiCommon;
};
