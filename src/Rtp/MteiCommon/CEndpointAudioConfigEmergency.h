// A user's emergency audio configuration: an independent configuration with the factory
// defaults, aggregated into the user's configuration object and reached only through its own
// interface. Every operation forwards to the held configuration.
#pragma once

#include "Framework/Basic/CSharedPtr.h"
#include "Framework/ECom/CEComDelegatingUnknown.h"
#include "Rtp/MteiCommon/MteiCommonInterfaces.h"

inline constexpr SEComGuid CLSID_CEndpointAudioConfigEmergency = MakeEComGuid("CEndpointAudioConfigEmergency");
inline constexpr SEComGuid IID_IEndpointAudioConfigEmergency = MakeEComGuid("IEndpointAudioConfigEmergency");

class IEndpointAudioConfigEmergency : public IEndpointAudioConfig
{};

class CEndpointAudioConfigEmergency : public CEComDelegatingUnknown, public IEndpointAudioConfigEmergency
{
public:
    ECOM_DELEGATING_UNKNOWN_METHODS

    static QvResult CreateInstance(IEComUnknown* pOuter, CEComUnknown** ppCreated);
    static QvResult InitializeCEndpointAudioConfigEmergency();
    static QvResult FinalizeCEndpointAudioConfigEmergency();

    QvResult NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface) override;
    QvResult InitializeInstance() override;
    void UninitializeInstance(bool* pbDeleteThis) override;

    QvResult EnableEncoding(EMediaEncoding eEncoding, bool bEnable) override
    {
        return m_spConfig->EnableEncoding(eEncoding, bEnable);
    }
    bool IsEncodingEnabled(EMediaEncoding eEncoding) const override { return m_spConfig->IsEncodingEnabled(eEncoding); }
    QvResult SetEncodingPriority(EMediaEncoding eEncoding, unsigned uPriority) override
    {
        return m_spConfig->SetEncodingPriority(eEncoding, uPriority);
    }
    QvResult GetEncodingPriority(EMediaEncoding eEncoding, unsigned* puPriority) const override
    {
        return m_spConfig->GetEncodingPriority(eEncoding, puPriority);
    }
    QvResult SetEncodingPreferredPayloadType(EMediaEncoding eEncoding, unsigned uPayloadType) override
    {
        return m_spConfig->SetEncodingPreferredPayloadType(eEncoding, uPayloadType);
    }
    QvResult GetEncodingPreferredPayloadType(EMediaEncoding eEncoding, unsigned* puPayloadType) const override
    {
        return m_spConfig->GetEncodingPreferredPayloadType(eEncoding, puPayloadType);
    }
    QvResult SetPreferredIncomingPtime(EMediaEncoding eEncoding, unsigned char uPtime) override
    {
        return m_spConfig->SetPreferredIncomingPtime(eEncoding, uPtime);
    }
    unsigned char GetPreferredIncomingPtime(EMediaEncoding eEncoding) override
    {
        return m_spConfig->GetPreferredIncomingPtime(eEncoding);
    }
    QvResult EnableEncoderVad(EMediaEncoding eEncoding, bool bEnable) override
    {
        return m_spConfig->EnableEncoderVad(eEncoding, bEnable);
    }
    bool IsEncoderVadEnabled(EMediaEncoding eEncoding) const override
    {
        return m_spConfig->IsEncoderVadEnabled(eEncoding);
    }
    QvResult SetEncodingDscp(EMediaEncoding eEncoding, unsigned char uDscp) override
    {
        return m_spConfig->SetEncodingDscp(eEncoding, uDscp);
    }
    unsigned char GetEncodingDscp(EMediaEncoding eEncoding) const override
    {
        return m_spConfig->GetEncodingDscp(eEncoding);
    }
    QvResult EnableComfortNoise(bool bEnable) override { return m_spConfig->EnableComfortNoise(bEnable); }
    bool IsComfortNoiseEnabled() const override { return m_spConfig->IsComfortNoiseEnabled(); }
    QvResult EnableAdaptiveJitterBuffer(bool bEnable) override
    {
        return m_spConfig->EnableAdaptiveJitterBuffer(bEnable);
    }
    bool IsAdaptiveJitterBufferEnabled() const override { return m_spConfig->IsAdaptiveJitterBufferEnabled(); }
    QvResult SetJitterBufferParameters(EJitterBufferMode eMode, const SJitterBufferParameters& rParams) override
    {
        return m_spConfig->SetJitterBufferParameters(eMode, rParams);
    }
    QvResult GetJitterBufferParameters(EJitterBufferMode eMode, SJitterBufferParameters* pParams) const override
    {
        return m_spConfig->GetJitterBufferParameters(eMode, pParams);
    }
    QvResult EnableEcan(bool bEnable) override { return m_spConfig->EnableEcan(bEnable); }
    bool IsEcanEnabled() const override { return m_spConfig->IsEcanEnabled(); }
    QvResult EnableEcanNlp(bool bEnable) override { return m_spConfig->EnableEcanNlp(bEnable); }
    bool IsEcanNlpEnabled() const override { return m_spConfig->IsEcanNlpEnabled(); }
    QvResult EnableAgc(bool bEnable) override { return m_spConfig->EnableAgc(bEnable); }
    bool IsAgcEnabled() const override { return m_spConfig->IsAgcEnabled(); }
    QvResult SetNoiseSuppressionMode(ENoiseSuppressionMode eMode) override
    {
        return m_spConfig->SetNoiseSuppressionMode(eMode);
    }
    ENoiseSuppressionMode GetNoiseSuppressionMode() const override { return m_spConfig->GetNoiseSuppressionMode(); }
    QvResult EnableClearChannel(bool bEnable) override { return m_spConfig->EnableClearChannel(bEnable); }
    bool IsClearChannelEnabled() const override { return m_spConfig->IsClearChannelEnabled(); }
    QvResult SetClearChannelCodecPreferred(EMediaEncoding eEncoding) override
    {
        return m_spConfig->SetClearChannelCodecPreferred(eEncoding);
    }
    QvResult GetClearChannelCodecPreferred(EMediaEncoding* peEncoding) const override
    {
        return m_spConfig->GetClearChannelCodecPreferred(peEncoding);
    }
    QvResult SetG723EncoderBitRate(EG723EncodingBitRate eRate) override
    {
        return m_spConfig->SetG723EncoderBitRate(eRate);
    }
    QvResult GetG723EncoderBitRate(EG723EncodingBitRate* peRate) const override
    {
        return m_spConfig->GetG723EncoderBitRate(peRate);
    }
    QvResult EnableNteTransportMethod(EEventTransport eMethod, bool bEnable) override
    {
        return m_spConfig->EnableNteTransportMethod(eMethod, bEnable);
    }
    QvResult GetNteTransportMethod(EEventTransport* peMethod) const override
    {
        return m_spConfig->GetNteTransportMethod(peMethod);
    }
    QvResult SetNteEvents(const SNteAttributes& rEvents) override { return m_spConfig->SetNteEvents(rEvents); }
    QvResult GetNteEvents(SNteAttributes* pEvents) const override { return m_spConfig->GetNteEvents(pEvents); }
    QvResult EnableT38TransportMethod(EMediaTransport eMethod, bool bEnable) override
    {
        return m_spConfig->EnableT38TransportMethod(eMethod, bEnable);
    }
    bool IsT38TransportMethodEnabled(EMediaTransport eMethod) const override
    {
        return m_spConfig->IsT38TransportMethodEnabled(eMethod);
    }
    void EnableV152(bool bEnable) override { return m_spConfig->EnableV152(bEnable); }
    bool IsV152Enabled() const override { return m_spConfig->IsV152Enabled(); }
    void SetIlbcPreferredMode(EIlbcMode eMode) override { return m_spConfig->SetIlbcPreferredMode(eMode); }
    EIlbcMode GetIlbcPreferredMode() const override { return m_spConfig->GetIlbcPreferredMode(); }
    void SetRtpBasePort(unsigned short uPort) override { return m_spConfig->SetRtpBasePort(uPort); }
    unsigned short GetRtpBasePort() const override { return m_spConfig->GetRtpBasePort(); }
    void SetRtpMaxPort(unsigned short uPort) override { return m_spConfig->SetRtpMaxPort(uPort); }
    unsigned short GetRtpMaxPort() const override { return m_spConfig->GetRtpMaxPort(); }

private:
    explicit CEndpointAudioConfigEmergency(IEComUnknown* pOuter);
    ~CEndpointAudioConfigEmergency() override;
    void ReleaseConfig();

    CSharedPtr<IEndpointAudioConfig> m_spConfig;
};
