#include "Rtp/MteiCommon/CEndpointAudioConfig.h"

#include <string.h>

#include <new>

#include "Framework/ECom/EComFactory.h"
#include "Framework/ECom/EComUtils.h"

STraceNode g_stMtei;
STraceNode g_stMteiCommon;

const CEndpointAudioConfig::SEncodingCfg CEndpointAudioConfig::ms_astDefaultEncodingCfg[] = {
    {eME_PCMU, true, false, 1, 20, 0, 0},   {eME_PCMA, true, false, 1, 20, 0, 0},
    {eME_G722, true, false, 1, 20, 0, 0},   {eME_G729, true, false, 1, 20, 0, 0},
    {eME_ILBC, true, false, 1, 20, 0, 0},   {eME_VO711U, true, false, 1, 20, 0, 0},
    {eME_VO711A, true, false, 1, 20, 0, 0}, {eME_ZUDI, true, false, 1, 30, 0, 0},
};
const unsigned CEndpointAudioConfig::ms_uDefaultEncodingCfgSize =
    sizeof(ms_astDefaultEncodingCfg) / sizeof(ms_astDefaultEncodingCfg[0]);

const uint8_t CEndpointAudioConfig::ms_auSupportedNteEvents[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
const unsigned CEndpointAudioConfig::ms_uSupportedNteEventsSize = sizeof(ms_auSupportedNteEvents);

namespace
{
constexpr IEndpointAudioConfig::SJitterBufferParameters gs_astDefaultJitterBuffer[3] = {
    {10, 40, 350}, {10, 120, 240}, {10, 120, 240}};

bool IsAudio(EMediaEncoding eEncoding)
{
    return static_cast<uint32_t>(eEncoding) <= uMAX_AUDIO_ENCODING;
}
}  // namespace

#define AC_ENTER(op) QvTrace6(0, &g_stMteiCommon, "%s(%p)::%s()", ClassName(), this, op)
#define AC_EXIT(op, res) QvTrace7(0, &g_stMteiCommon, "%s(%p)::%sExit(%x)", ClassName(), this, op, (res))

CEndpointAudioConfig::CSection::CSection(const CEndpointAudioConfig* pOwner)
    : m_pMteiCommon(pOwner->m_spMteiCommon.Get())
{
    if (m_pMteiCommon != nullptr)
    {
        m_pMteiCommon->LockMediaPath();
    }
}

CEndpointAudioConfig::CSection::~CSection()
{
    if (m_pMteiCommon != nullptr)
    {
        m_pMteiCommon->UnlockMediaPath();
    }
}

CEndpointAudioConfig::CEndpointAudioConfig(IEComUnknown* pOuter)
    : CEComDelegatingUnknown(pOuter),
      m_bComfortNoise(false),
      m_bAdaptiveJitterBuffer(false),
      m_bEcan(false),
      m_bEcanNlp(false),
      m_bAgc(false),
      m_eNoiseSuppression(eNS_MODERATE),
      m_bClearChannel(false),
      m_bV152(true),
      m_eClearChannelCodec(eME_PCMU),
      m_eG723Rate(eG723_6_3),
      m_uNteTransport(eET_INBAND),
      m_abT38Transport{false, false, false},
      m_uT38Dscp(0),
      m_eIlbcMode(eILBC_MODE_30),
      // The owner sets the account's range before the first session binds.
      m_uRtpBasePort(0),
      m_uRtpMaxPort(0)
{
    memcpy(m_astJitterBuffer, gs_astDefaultJitterBuffer, sizeof(m_astJitterBuffer));
    memset(&m_stNteEvents, 0, sizeof(m_stNteEvents));
    m_stNteEncoding.m_eEncoding = eME_TELEPHONE_EVENT;
}

CEndpointAudioConfig::~CEndpointAudioConfig()
{
}

QvResult CEndpointAudioConfig::CreateInstance(IEComUnknown* pOuter, CEComUnknown** ppCreated)
{
    if (ppCreated == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    CEndpointAudioConfig* pObject = new (std::nothrow) CEndpointAudioConfig(pOuter);
    *ppCreated = pObject;
    return pObject != nullptr ? resS_OK : resFE_OUT_OF_MEMORY;
}

QvResult CEndpointAudioConfig::InitializeCEndpointAudioConfig()
{
    return RegisterECom(&CLSID_CEndpointAudioConfig, &CEndpointAudioConfig::CreateInstance);
}

QvResult CEndpointAudioConfig::FinalizeCEndpointAudioConfig()
{
    return UnregisterECom(&CLSID_CEndpointAudioConfig);
}

QvResult CEndpointAudioConfig::NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface)
{
    if (ppInterface == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    if (IsEqualSEComGuid(pIid, &IID_IEndpointAudioConfig))
    {
        *ppInterface = static_cast<IEndpointAudioConfig*>(this);
        // Through the interface: an aggregated part counts on its outer object.
        AddIfRef();
        return resS_OK;
    }
    return CEComDelegatingUnknown::NonDelegatingQueryIf(pIid, ppInterface);
}

QvResult CEndpointAudioConfig::InitializeInstance()
{
    // Without the engine (not started yet) the section is a no-op, as it is before the engine
    // has its stack manager.
    CreateEComInstance(&CLSID_CMtei, nullptr, &IID_IMteiCommon, m_spMteiCommon.Receive());
    return ResetCfg();
}

void CEndpointAudioConfig::UninitializeInstance(bool* pbDeleteThis)
{
    m_spMteiCommon.Reset(nullptr);
    CEComDelegatingUnknown::UninitializeInstance(pbDeleteThis);
}

QvResult CEndpointAudioConfig::ResetCfg()
{
    AC_ENTER("ResetCfg");
    CSection section(this);
    QvResult res = resS_OK;
    m_stNteEncoding = SEncodingCfg();
    m_stNteEncoding.m_eEncoding = eME_TELEPHONE_EVENT;
    m_stNteEncoding.m_bEnabled = false;
    m_stNteEncoding.m_uPriority = 0;
    m_stNteEncoding.m_uPtime = 0;
    m_mapEncodings.EraseAll();
    for (unsigned i = 0; i < ms_uDefaultEncodingCfgSize; ++i)
    {
        res = m_mapEncodings.Insert(ms_astDefaultEncodingCfg[i].m_eEncoding, ms_astDefaultEncodingCfg[i]);
        if (QV_FAILED(res))
        {
            break;
        }
    }
    m_eG723Rate = eG723_6_3;
    m_uNteTransport = eET_INBAND;
    m_bComfortNoise = false;
    m_bAdaptiveJitterBuffer = false;
    m_bEcan = false;
    m_bEcanNlp = false;
    m_bAgc = false;
    m_bClearChannel = false;
    m_eClearChannelCodec = eME_PCMU;
    memset(&m_stNteEvents, 0, sizeof(m_stNteEvents));
    m_stNteEvents.m_uNbEvents = ms_uSupportedNteEventsSize;
    memcpy(m_stNteEvents.m_auEvents, ms_auSupportedNteEvents, ms_uSupportedNteEventsSize);
    memcpy(m_astJitterBuffer, gs_astDefaultJitterBuffer, sizeof(m_astJitterBuffer));
    AC_EXIT("ResetCfg", res);
    return res;
}

const CEndpointAudioConfig::SEncodingCfg* CEndpointAudioConfig::Find(EMediaEncoding eEncoding) const
{
    return m_mapEncodings.FindPtr(eEncoding);
}

CEndpointAudioConfig::SEncodingCfg* CEndpointAudioConfig::Find(EMediaEncoding eEncoding)
{
    return m_mapEncodings.FindPtr(eEncoding);
}

QvResult CEndpointAudioConfig::Absent(const char* pszOperation, EMediaEncoding eEncoding) const
{
    QvTrace2(0, &g_stMteiCommon,
             "%s(%p)::%s-ERROR: The %i encoding is not supported by this implementation of the MTEI", ClassName(), this,
             pszOperation, static_cast<int>(eEncoding));
    return resFE_NOT_IMPLEMENTED;
}

QvResult CEndpointAudioConfig::BadArgument(const char* pszOperation, const char* pszReason) const
{
    QvTrace2(0, &g_stMteiCommon, "%s(%p)::%s-ERROR: %s", ClassName(), this, pszOperation, pszReason);
    return resFE_INVALID_ARGUMENT;
}

QvResult CEndpointAudioConfig::EnableEncoding(EMediaEncoding eEncoding, bool bEnable)
{
    AC_ENTER("EnableEncoding");
    CSection section(this);
    QvResult res = resS_OK;
    if (!IsAudio(eEncoding))
    {
        res = BadArgument("EnableEncoding", "0x80000003 invalid argument");
    }
    else if (SEncodingCfg* pCfg = Find(eEncoding))
    {
        pCfg->m_bEnabled = bEnable;
    }
    else
    {
        res = Absent("EnableEncoding", eEncoding);
    }
    AC_EXIT("EnableEncoding", res);
    return res;
}

bool CEndpointAudioConfig::IsEncodingEnabled(EMediaEncoding eEncoding) const
{
    CSection section(this);
    const SEncodingCfg* pCfg = IsAudio(eEncoding) ? Find(eEncoding) : nullptr;
    return pCfg != nullptr && pCfg->m_bEnabled;
}

QvResult CEndpointAudioConfig::SetEncodingPriority(EMediaEncoding eEncoding, unsigned uPriority)
{
    AC_ENTER("SetEncodingPriority");
    CSection section(this);
    QvResult res = resS_OK;
    if (!IsAudio(eEncoding) || uPriority > uMAX_AUDIO_ENCODING)
    {
        res = BadArgument("SetEncodingPriority", "0x80000003 invalid argument");
    }
    else if (SEncodingCfg* pCfg = Find(eEncoding))
    {
        pCfg->m_uPriority = uPriority;
    }
    else
    {
        res = Absent("SetEncodingPriority", eEncoding);
    }
    AC_EXIT("SetEncodingPriority", res);
    return res;
}

QvResult CEndpointAudioConfig::GetEncodingPriority(EMediaEncoding eEncoding, unsigned* puPriority) const
{
    CSection section(this);
    if (!IsAudio(eEncoding) || puPriority == nullptr)
    {
        return BadArgument("GetEncodingPriority", "0x80000003 invalid argument");
    }
    const SEncodingCfg* pCfg = Find(eEncoding);
    if (pCfg == nullptr)
    {
        return Absent("GetEncodingPriority", eEncoding);
    }
    *puPriority = pCfg->m_uPriority;
    return resS_OK;
}

QvResult CEndpointAudioConfig::SetEncodingPreferredPayloadType(EMediaEncoding eEncoding, unsigned uPayloadType)
{
    AC_ENTER("SetEncodingPreferredPayloadType");
    CSection section(this);
    QvResult res = resS_OK;
    if (eEncoding == eME_TELEPHONE_EVENT)
    {
        m_stNteEncoding.m_uPayloadType = uPayloadType;
    }
    else if (!IsAudio(eEncoding))
    {
        res = BadArgument("SetEncodingPreferredPayloadType", "0x80000003 invalid argument");
    }
    else if (SEncodingCfg* pCfg = Find(eEncoding))
    {
        pCfg->m_uPayloadType = uPayloadType;
    }
    else
    {
        res = Absent("SetEncodingPreferredPayloadType", eEncoding);
    }
    AC_EXIT("SetEncodingPreferredPayloadType", res);
    return res;
}

QvResult CEndpointAudioConfig::GetEncodingPreferredPayloadType(EMediaEncoding eEncoding, unsigned* puPayloadType) const
{
    CSection section(this);
    if ((!IsAudio(eEncoding) && eEncoding != eME_TELEPHONE_EVENT) || puPayloadType == nullptr)
    {
        return BadArgument("GetEncodingPreferredPayloadType", "0x80000003 invalid argument");
    }
    *puPayloadType = 0;
    if (eEncoding == eME_TELEPHONE_EVENT)
    {
        *puPayloadType = m_stNteEncoding.m_uPayloadType;
        return resS_OK;
    }
    const SEncodingCfg* pCfg = Find(eEncoding);
    if (pCfg == nullptr)
    {
        return Absent("GetEncodingPreferredPayloadType", eEncoding);
    }
    *puPayloadType = pCfg->m_uPayloadType;
    return resS_OK;
}

QvResult CEndpointAudioConfig::SetPreferredIncomingPtime(EMediaEncoding eEncoding, unsigned char uPtime)
{
    AC_ENTER("SetPreferredIncomingPtime");
    CSection section(this);
    QvResult res = resS_OK;
    if (!IsAudio(eEncoding) || uPtime < 1 || uPtime > 30)
    {
        res = BadArgument("SetPreferredIncomingPtime", "0x80000003 invalid argument");
    }
    else
    {
        switch (eEncoding)
        {
        case eME_PCMU:
        case eME_PCMA:
        case eME_G728:
        case eME_G729:
        case eME_G729E:
            if (uPtime % 10 != 0)
            {
                res = BadArgument("SetPreferredIncomingPtime",
                                  "ptime MUST be a multiple of 10 for the selected encoding.");
            }
            break;
        case eME_G723:
            if (uPtime != 30)
            {
                res = BadArgument("SetPreferredIncomingPtime", "ptime MUST be 30 for G723.");
            }
            break;
        default: res = BadArgument("SetPreferredIncomingPtime", "Invalid encoding."); break;
        }
        if (QV_SUCCEEDED(res))
        {
            if (SEncodingCfg* pCfg = Find(eEncoding))
            {
                pCfg->m_uPtime = uPtime;
            }
            else
            {
                res = Absent("SetPreferredIncomingPtime", eEncoding);
            }
        }
    }
    AC_EXIT("SetPreferredIncomingPtime", res);
    return res;
}

unsigned char CEndpointAudioConfig::GetPreferredIncomingPtime(EMediaEncoding eEncoding)
{
    CSection section(this);
    const SEncodingCfg* pCfg = Find(eEncoding);
    return pCfg != nullptr ? pCfg->m_uPtime : 0;
}

QvResult CEndpointAudioConfig::EnableEncoderVad(EMediaEncoding eEncoding, bool bEnable)
{
    AC_ENTER("EnableEncoderVad");
    CSection section(this);
    QvResult res = resS_OK;
    if (!IsAudio(eEncoding))
    {
        res = BadArgument("EnableEncoderVad", "0x80000003 invalid argument");
    }
    else if (SEncodingCfg* pCfg = Find(eEncoding))
    {
        pCfg->m_bVad = bEnable;
    }
    else
    {
        res = Absent("EnableEncoderVad", eEncoding);
    }
    AC_EXIT("EnableEncoderVad", res);
    return res;
}

bool CEndpointAudioConfig::IsEncoderVadEnabled(EMediaEncoding eEncoding) const
{
    CSection section(this);
    const SEncodingCfg* pCfg = IsAudio(eEncoding) ? Find(eEncoding) : nullptr;
    return pCfg != nullptr && pCfg->m_bVad;
}

QvResult CEndpointAudioConfig::SetEncodingDscp(EMediaEncoding eEncoding, unsigned char uDscp)
{
    AC_ENTER("SetEncodingDscp");
    CSection section(this);
    QvResult res = resS_OK;
    if (uDscp > 63 || (!IsAudio(eEncoding) && eEncoding != eME_T38))
    {
        res = BadArgument("SetEncodingDscp", "0x80000003 invalid argument");
    }
    else if (eEncoding == eME_T38)
    {
        m_uT38Dscp = uDscp;
    }
    else if (SEncodingCfg* pCfg = Find(eEncoding))
    {
        pCfg->m_uDscp = uDscp;
    }
    else
    {
        res = Absent("SetEncodingDscp", eEncoding);
    }
    AC_EXIT("SetEncodingDscp", res);
    return res;
}

unsigned char CEndpointAudioConfig::GetEncodingDscp(EMediaEncoding eEncoding) const
{
    CSection section(this);
    if (eEncoding == eME_T38)
    {
        return m_uT38Dscp;
    }
    const SEncodingCfg* pCfg = Find(eEncoding);
    return pCfg != nullptr ? pCfg->m_uDscp : 0;
}

#define AC_FLAG_SETTER(Method, member)                                                                                 \
    QvResult CEndpointAudioConfig::Method(bool bEnable)                                                                \
    {                                                                                                                  \
        AC_ENTER(#Method);                                                                                             \
        CSection section(this);                                                                                        \
        member = bEnable;                                                                                              \
        AC_EXIT(#Method, resS_OK);                                                                                     \
        return resS_OK;                                                                                                \
    }
#define AC_FLAG_GETTER(Method, member)                                                                                 \
    bool CEndpointAudioConfig::Method() const                                                                          \
    {                                                                                                                  \
        CSection section(this);                                                                                        \
        return member;                                                                                                 \
    }

AC_FLAG_SETTER(EnableComfortNoise, m_bComfortNoise)
AC_FLAG_GETTER(IsComfortNoiseEnabled, m_bComfortNoise)
AC_FLAG_SETTER(EnableAdaptiveJitterBuffer, m_bAdaptiveJitterBuffer)
AC_FLAG_GETTER(IsAdaptiveJitterBufferEnabled, m_bAdaptiveJitterBuffer)
AC_FLAG_SETTER(EnableEcan, m_bEcan)
AC_FLAG_GETTER(IsEcanEnabled, m_bEcan)
AC_FLAG_GETTER(IsEcanNlpEnabled, m_bEcanNlp)
AC_FLAG_SETTER(EnableAgc, m_bAgc)
AC_FLAG_GETTER(IsAgcEnabled, m_bAgc)
AC_FLAG_SETTER(EnableClearChannel, m_bClearChannel)
AC_FLAG_GETTER(IsClearChannelEnabled, m_bClearChannel)

QvResult CEndpointAudioConfig::SetJitterBufferParameters(EJitterBufferMode eMode,
                                                         const SJitterBufferParameters& rParams)
{
    AC_ENTER("SetJitterBufferParameters");
    CSection section(this);
    QvResult res = resS_OK;
    if (eMode > eJB_MODE_2)
    {
        res = BadArgument("SetJitterBufferParameters", "0x80000003 invalid argument");
    }
    else
    {
        m_astJitterBuffer[eMode] = rParams;
    }
    AC_EXIT("SetJitterBufferParameters", res);
    return res;
}

QvResult CEndpointAudioConfig::GetJitterBufferParameters(EJitterBufferMode eMode,
                                                         SJitterBufferParameters* pParams) const
{
    CSection section(this);
    if (eMode > eJB_MODE_2 || pParams == nullptr)
    {
        return BadArgument("GetJitterBufferParameters", "0x80000003 invalid argument");
    }
    *pParams = m_astJitterBuffer[eMode];
    return resS_OK;
}

QvResult CEndpointAudioConfig::EnableEcanNlp(bool /*bEnable*/)
{
    AC_ENTER("EnableEcanNlp");
    CSection section(this);
    QvResult res = resS_OK;
    if (!m_bEcan)
    {
        QvTrace2(0, &g_stMteiCommon, "%s(%p)::EnableEcanNlp-ERROR: Ecan must be enabled before enabling NLP.",
                 ClassName(), this);
        res = resFE_INVALID_STATE;
    }
    else
    {
        // Kept as the deployed behaviour: the argument does not switch NLP off.
        m_bEcanNlp = true;
    }
    AC_EXIT("EnableEcanNlp", res);
    return res;
}

QvResult CEndpointAudioConfig::SetNoiseSuppressionMode(ENoiseSuppressionMode eMode)
{
    AC_ENTER("SetNoiseSuppressionMode");
    CSection section(this);
    m_eNoiseSuppression = eMode;
    AC_EXIT("SetNoiseSuppressionMode", resS_OK);
    return resS_OK;
}

IEndpointAudioConfig::ENoiseSuppressionMode CEndpointAudioConfig::GetNoiseSuppressionMode() const
{
    CSection section(this);
    return m_eNoiseSuppression;
}

QvResult CEndpointAudioConfig::SetClearChannelCodecPreferred(EMediaEncoding eEncoding)
{
    AC_ENTER("SetClearChannelCodecPreferred");
    CSection section(this);
    QvResult res = resS_OK;
    if (eEncoding != eME_PCMU && eEncoding != eME_PCMA)
    {
        res = BadArgument("SetClearChannelCodecPreferred", "0x80000003 invalid argument");
    }
    else
    {
        m_eClearChannelCodec = eEncoding;
    }
    AC_EXIT("SetClearChannelCodecPreferred", res);
    return res;
}

QvResult CEndpointAudioConfig::GetClearChannelCodecPreferred(EMediaEncoding* peEncoding) const
{
    CSection section(this);
    if (peEncoding == nullptr)
    {
        return BadArgument("GetClearChannelCodecPreferred", "0x80000003 invalid argument");
    }
    *peEncoding = m_eClearChannelCodec;
    return resS_OK;
}

QvResult CEndpointAudioConfig::SetG723EncoderBitRate(EG723EncodingBitRate eRate)
{
    AC_ENTER("SetG723EncoderBitRate");
    CSection section(this);
    QvResult res = resS_OK;
    if (eRate != eG723_5_3 && eRate != eG723_6_3)
    {
        res = BadArgument("SetG723EncoderBitRate", "0x80000003 invalid argument");
    }
    else
    {
        m_eG723Rate = eRate;
    }
    AC_EXIT("SetG723EncoderBitRate", res);
    return res;
}

QvResult CEndpointAudioConfig::GetG723EncoderBitRate(EG723EncodingBitRate* peRate) const
{
    CSection section(this);
    if (peRate == nullptr)
    {
        return BadArgument("GetG723EncoderBitRate", "0x80000003 invalid argument");
    }
    *peRate = m_eG723Rate;
    return resS_OK;
}

QvResult CEndpointAudioConfig::EnableNteTransportMethod(EEventTransport eMethod, bool bEnable)
{
    AC_ENTER("EnableNteTransportMethod");
    CSection section(this);
    if (bEnable)
    {
        m_uNteTransport |= eMethod;
    }
    else
    {
        m_uNteTransport &= ~static_cast<uint32_t>(eMethod);
    }
    AC_EXIT("EnableNteTransportMethod", resS_OK);
    return resS_OK;
}

QvResult CEndpointAudioConfig::GetNteTransportMethod(EEventTransport* peMethod) const
{
    CSection section(this);
    if (peMethod == nullptr)
    {
        return BadArgument("GetNteTransportMethod", "0x80000003 invalid argument");
    }
    *peMethod = static_cast<EEventTransport>(m_uNteTransport);
    return resS_OK;
}

QvResult CEndpointAudioConfig::SetNteEvents(const SNteAttributes& rEvents)
{
    AC_ENTER("SetNteEvents");
    CSection section(this);
    QvResult res = resS_OK;
    if (rEvents.m_uNbEvents != ms_uSupportedNteEventsSize)
    {
        res = BadArgument("SetNteEvents", "m_uEventListSize is not supported.");
    }
    for (unsigned i = 0; QV_SUCCEEDED(res) && i < rEvents.m_uNbEvents; ++i)
    {
        const uint8_t uCode = rEvents.m_auEvents[i];
        if (memchr(ms_auSupportedNteEvents, uCode, ms_uSupportedNteEventsSize) == nullptr)
        {
            QvTrace2(0, &g_stMteiCommon, "%s(%p)::SetNteEvents-ERROR: NTE code %u is not supported by this platform.",
                     ClassName(), this, uCode);
            res = resFE_INVALID_ARGUMENT;
        }
        else if (i > 0 && uCode <= rEvents.m_auEvents[i - 1])
        {
            res = BadArgument("SetNteEvents", "Parameters are not in ascending order.");
        }
    }
    if (QV_SUCCEEDED(res))
    {
        m_stNteEvents = rEvents;
    }
    AC_EXIT("SetNteEvents", res);
    return res;
}

QvResult CEndpointAudioConfig::GetNteEvents(SNteAttributes* pEvents) const
{
    CSection section(this);
    if (pEvents == nullptr)
    {
        return BadArgument("GetNteEvents", "0x80000003 invalid argument");
    }
    *pEvents = m_stNteEvents;
    return resS_OK;
}

QvResult CEndpointAudioConfig::EnableT38TransportMethod(EMediaTransport eMethod, bool bEnable)
{
    if (eMethod > eMT_TCP)
    {
        return BadArgument("EnableT38TransportMethod", "0x80000003 invalid argument");
    }
    m_abT38Transport[eMethod] = bEnable;
    return resS_OK;
}

bool CEndpointAudioConfig::IsT38TransportMethodEnabled(EMediaTransport eMethod) const
{
    return eMethod <= eMT_TCP && m_abT38Transport[eMethod];
}
