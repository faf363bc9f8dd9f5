// Interfaces of the media engine's common part: the media encodings, the media-path critical
// section and the endpoint audio configuration.
#pragma once

#include <stdint.h>

#include "Framework/Basic/QvTrace.h"
#include "Framework/Basic/Result.h"
#include "Framework/ECom/IEComUnknown.h"
#include "Framework/ECom/SEComGuid.h"
#include "Rtp/MteiContract/IMspMediaEngineSession.h"
#include "Rtp/MteiContract/MediaEngineTypes.h"

// "Mtei" under the trace root and "Common" under it.
extern STraceNode g_stMtei;
extern STraceNode g_stMteiCommon;

inline constexpr SEComGuid CLSID_CMtei = MakeEComGuid("CMtei");
inline constexpr SEComGuid IID_IMteiCommon = MakeEComGuid("IMteiCommon");
inline constexpr SEComGuid IID_IEndpointAudioConfig = MakeEComGuid("IEndpointAudioConfig");
inline constexpr SEComGuid CLSID_CEndpointAudioConfig = MakeEComGuid("CEndpointAudioConfig");

// The media-path critical section (re-entrant, paired on one thread).
class IMteiCommon : public IEComUnknown
{
public:
    virtual void LockMediaPath() = 0;
    virtual void UnlockMediaPath() = 0;
};

// Telephone events offered or negotiated.
using SNteAttributes = IMspMediaEngineSession::SNteAttributes;

class IEndpointAudioConfig : public IEComUnknown
{
public:
    enum EJitterBufferMode : uint32_t
    {
        eJB_MODE_0 = 0,
        eJB_MODE_1 = 1,
        eJB_MODE_2 = 2
    };
    // Kept for the voice engine, which gives the three values their meaning.
    struct SJitterBufferParameters
    {
        uint32_t m_uParam1;
        uint32_t m_uParam2;
        uint32_t m_uParam3;
    };
    enum ENoiseSuppressionMode : uint32_t
    {
        eNS_OFF = 0,
        eNS_LOW = 1,
        eNS_MODERATE = 2,
        eNS_HIGH = 3,
        eNS_VERY_HIGH = 4
    };
    enum EG723EncodingBitRate : uint32_t
    {
        eG723_5_3 = 0,
        eG723_6_3 = 1
    };
    // Bit mask.
    enum EEventTransport : uint32_t
    {
        eET_INBAND = 1,
        eET_RTP = 2,
        eET_SIP_INFO = 4
    };
    enum EMediaTransport : uint32_t
    {
        eMT_UDPTL = 0,
        eMT_RTP = 1,
        eMT_TCP = 2
    };
    enum EIlbcMode : uint32_t
    {
        eILBC_MODE_30 = 0,
        eILBC_MODE_20 = 1
    };

    ~IEndpointAudioConfig() override {}

    virtual QvResult EnableEncoding(EMediaEncoding eEncoding, bool bEnable) = 0;
    virtual bool IsEncodingEnabled(EMediaEncoding eEncoding) const = 0;
    virtual QvResult SetEncodingPriority(EMediaEncoding eEncoding, unsigned uPriority) = 0;
    virtual QvResult GetEncodingPriority(EMediaEncoding eEncoding, unsigned* puPriority) const = 0;
    virtual QvResult SetEncodingPreferredPayloadType(EMediaEncoding eEncoding, unsigned uPayloadType) = 0;
    virtual QvResult GetEncodingPreferredPayloadType(EMediaEncoding eEncoding, unsigned* puPayloadType) const = 0;
    virtual QvResult SetPreferredIncomingPtime(EMediaEncoding eEncoding, unsigned char uPtime) = 0;
    virtual unsigned char GetPreferredIncomingPtime(EMediaEncoding eEncoding) = 0;
    virtual QvResult EnableEncoderVad(EMediaEncoding eEncoding, bool bEnable) = 0;
    virtual bool IsEncoderVadEnabled(EMediaEncoding eEncoding) const = 0;
    virtual QvResult SetEncodingDscp(EMediaEncoding eEncoding, unsigned char uDscp) = 0;
    virtual unsigned char GetEncodingDscp(EMediaEncoding eEncoding) const = 0;
    virtual QvResult EnableComfortNoise(bool bEnable) = 0;
    virtual bool IsComfortNoiseEnabled() const = 0;
    virtual QvResult EnableAdaptiveJitterBuffer(bool bEnable) = 0;
    virtual bool IsAdaptiveJitterBufferEnabled() const = 0;
    virtual QvResult SetJitterBufferParameters(EJitterBufferMode eMode, const SJitterBufferParameters& rParams) = 0;
    virtual QvResult GetJitterBufferParameters(EJitterBufferMode eMode, SJitterBufferParameters* pParams) const = 0;
    virtual QvResult EnableEcan(bool bEnable) = 0;
    virtual bool IsEcanEnabled() const = 0;
    virtual QvResult EnableEcanNlp(bool bEnable) = 0;
    virtual bool IsEcanNlpEnabled() const = 0;
    virtual QvResult EnableAgc(bool bEnable) = 0;
    virtual bool IsAgcEnabled() const = 0;
    virtual QvResult SetNoiseSuppressionMode(ENoiseSuppressionMode eMode) = 0;
    virtual ENoiseSuppressionMode GetNoiseSuppressionMode() const = 0;
    virtual QvResult EnableClearChannel(bool bEnable) = 0;
    virtual bool IsClearChannelEnabled() const = 0;
    virtual QvResult SetClearChannelCodecPreferred(EMediaEncoding eEncoding) = 0;
    virtual QvResult GetClearChannelCodecPreferred(EMediaEncoding* peEncoding) const = 0;
    virtual QvResult SetG723EncoderBitRate(EG723EncodingBitRate eRate) = 0;
    virtual QvResult GetG723EncoderBitRate(EG723EncodingBitRate* peRate) const = 0;
    virtual QvResult EnableNteTransportMethod(EEventTransport eMethod, bool bEnable) = 0;
    virtual QvResult GetNteTransportMethod(EEventTransport* peMethod) const = 0;
    virtual QvResult SetNteEvents(const SNteAttributes& rEvents) = 0;
    virtual QvResult GetNteEvents(SNteAttributes* pEvents) const = 0;
    virtual QvResult EnableT38TransportMethod(EMediaTransport eMethod, bool bEnable) = 0;
    virtual bool IsT38TransportMethodEnabled(EMediaTransport eMethod) const = 0;
    virtual void EnableV152(bool bEnable) = 0;
    virtual bool IsV152Enabled() const = 0;
    virtual void SetIlbcPreferredMode(EIlbcMode eMode) = 0;
    virtual EIlbcMode GetIlbcPreferredMode() const = 0;
    virtual void SetRtpBasePort(unsigned short uPort) = 0;
    virtual unsigned short GetRtpBasePort() const = 0;
    virtual void SetRtpMaxPort(unsigned short uPort) = 0;
    virtual unsigned short GetRtpMaxPort() const = 0;
};
