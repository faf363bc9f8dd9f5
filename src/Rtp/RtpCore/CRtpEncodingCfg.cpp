#include "Rtp/RtpCore/CRtpEncodingCfg.h"

#include "Framework/Basic/CSharedPtr.h"
#include "Framework/Basic/QvAssert.h"
#include "Framework/ECom/EComUtils.h"

namespace
{
constexpr uint8_t uNONE = IRtpEncodingCfg::uPT_NONE;

#define RTP_CFG(name, enc, enabled, pt)                                                                                \
    {                                                                                                                  \
        name, enabled, pt, pt, IRtpEncodingCfg::enc, 0, false, 0                                                       \
    }

const SRtpExportedEncodingCfg g_astDefaults[] = {
    RTP_CFG("Comfort Noise", eRTP_ENCODING_CN, false, 13),  RTP_CFG("Telephone Event", eRTP_ENCODING_NTE, false, uNONE),
    RTP_CFG("PCMU", eRTP_ENCODING_PCMU, true, 0),           RTP_CFG("PCMA", eRTP_ENCODING_PCMA, true, 8),
    RTP_CFG("G722", eRTP_ENCODING_G722, true, 9),           RTP_CFG("G723", eRTP_ENCODING_G723, true, 4),
    RTP_CFG("G726-40", eRTP_ENCODING_G726_40, true, uNONE), RTP_CFG("G726-32", eRTP_ENCODING_G726_32, true, uNONE),
    RTP_CFG("G726-24", eRTP_ENCODING_G726_24, true, uNONE), RTP_CFG("G726-16", eRTP_ENCODING_G726_16, true, uNONE),
    RTP_CFG("G728", eRTP_ENCODING_G728, true, 15),          RTP_CFG("G729", eRTP_ENCODING_G729, true, 18),
    RTP_CFG("G729E", eRTP_ENCODING_G729E, true, uNONE),     RTP_CFG("iLBC-20", eRTP_ENCODING_ILBC_20, true, uNONE),
    RTP_CFG("iLBC-30", eRTP_ENCODING_ILBC_30, true, uNONE), RTP_CFG("VO711U", eRTP_ENCODING_VO711U, true, uNONE),
    RTP_CFG("VO711A", eRTP_ENCODING_VO711A, true, uNONE),   RTP_CFG("zudi", eRTP_ENCODING_ZUDI, true, uNONE),
    RTP_CFG("AMR", eRTP_ENCODING_AMR, false, uNONE),        RTP_CFG("AMR-WB", eRTP_ENCODING_AMR_WB, false, uNONE),
};
#undef RTP_CFG

bool IsRefusedPayloadType(uint8_t uPayloadType)
{
    return (uPayloadType >= 73 && uPayloadType <= 76) || uPayloadType >= 128;
}
}  // namespace

const SEComGuid* CRtpEncodingCfg::ms_aEncodingClassId[IRtpEncodingCfg::eRTP_ENCODING_MAX] = {};

CRtpEncodingCfg::CRtpEncodingCfg()
    : CEComUnknown(nullptr), m_stContent{}, m_pContainer(nullptr), m_pSession(nullptr), m_pStackMgr(nullptr)
{
    m_stContent.eEncoding = eRTP_ENCODING_MAX;
}

const SRtpExportedEncodingCfg* CRtpEncodingCfg::GetDefaultContent(ERtpEncoding eEncoding)
{
    if (eEncoding >= sizeof(g_astDefaults) / sizeof(g_astDefaults[0]))
    {
        return nullptr;
    }
    return &g_astDefaults[eEncoding];
}

QvResult CRtpEncodingCfg::NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface)
{
    if (ppInterface == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    if (IsEqualSEComGuid(pIid, &IID_IRtpEncodingCfg))
    {
        *ppInterface = static_cast<IRtpEncodingCfg*>(this);
    }
    else if (IsEqualSEComGuid(pIid, &IID_IPrivateRtpEncodingCfg))
    {
        *ppInterface = static_cast<IPrivateRtpEncodingCfg*>(this);
    }
    else if (IsEqualSEComGuid(pIid, &IID_IPrivateRtpEncodingCfgContent))
    {
        *ppInterface = static_cast<IPrivateRtpEncodingCfgContent*>(this);
    }
    else
    {
        return CEComUnknown::NonDelegatingQueryIf(pIid, ppInterface);
    }
    NonDelegatingAddIfRef();
    return resS_OK;
}

void CRtpEncodingCfg::LoadDefaultContent()
{
    const SRtpExportedEncodingCfg* pstDefault = GetDefaultContent(m_stContent.eEncoding);
    QvAssert(pstDefault != nullptr);
    if (pstDefault != nullptr)
    {
        m_stContent = *pstDefault;
    }
}

void CRtpEncodingCfg::DispatchEvent(uint32_t uEvent, void* pData)
{
    if (m_pSession == nullptr)
    {
        return;
    }
    CSharedPtr<IPrivateRtpEventDispatcher> spDispatcher;
    if (QV_SUCCEEDED(m_pSession->QueryIf(&IID_IPrivateRtpEventDispatcher, spDispatcher.Receive())))
    {
        spDispatcher->DispatchEvent(CRtpCoreEvent(uEvent, pData));
    }
}

QvResult CRtpEncodingCfg::CopyFrom(IRtpEncodingCfg* pSource)
{
    if (pSource == nullptr || pSource->GetRtpEncoding() != GetRtpEncoding())
    {
        return resFE_INVALID_ARGUMENT;
    }
    CSharedPtr<IPrivateRtpEncodingCfgContent> spContent;
    QvResult res = pSource->QueryIf(&IID_IPrivateRtpEncodingCfgContent, spContent.Receive());
    if (QV_FAILED(res))
    {
        return resFE_INVALID_ARGUMENT;
    }
    CScopedLock lock(m_pStackMgr);
    res = spContent->ExportContent(&m_stContent);
    spContent.Reset(nullptr);
    return res;
}

const char* CRtpEncodingCfg::GetName() const
{
    CScopedLock lock(m_pStackMgr);
    return m_stContent.pszName;
}

QvResult CRtpEncodingCfg::SetName(const char* pszName)
{
    if (pszName == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    CScopedLock lock(m_pStackMgr);
    m_stContent.pszName = pszName;
    return resS_OK;
}

bool CRtpEncodingCfg::GetEnable() const
{
    CScopedLock lock(m_pStackMgr);
    return m_stContent.bEnabled;
}

QvResult CRtpEncodingCfg::SetEnable(bool bEnable)
{
    CScopedLock lock(m_pStackMgr);
    if (bEnable && m_stContent.uIncomingPayloadType == uPT_NONE && m_stContent.uOutgoingPayloadType == uPT_NONE)
    {
        return resFE_INVALID_STATE;
    }
    m_stContent.bEnabled = bEnable;
    return resS_OK;
}

uint8_t CRtpEncodingCfg::GetPayloadType(EPayloadTypeDirection eDirection) const
{
    CScopedLock lock(m_pStackMgr);
    switch (eDirection)
    {
    case ePT_INCOMING: return m_stContent.uIncomingPayloadType;
    case ePT_OUTGOING: return m_stContent.uOutgoingPayloadType;
    case ePT_BOTH:
        return m_stContent.uIncomingPayloadType == m_stContent.uOutgoingPayloadType ? m_stContent.uIncomingPayloadType
                                                                                    : uPT_NONE;
    }
    return uPT_NONE;
}

QvResult CRtpEncodingCfg::SetPayloadType(uint8_t uPayloadType, EPayloadTypeDirection eDirection)
{
    QvAssert(m_pContainer != nullptr);
    if (m_pContainer == nullptr || eDirection > ePT_BOTH || IsRefusedPayloadType(uPayloadType))
    {
        return resFE_INVALID_ARGUMENT;
    }
    CScopedLock lock(m_pStackMgr);
    ERtpEncoding eUser = eRTP_ENCODING_MAX;
    if (eDirection == ePT_BOTH)
    {
        eUser = m_pContainer->GetRtpEncoding(uPayloadType, ePT_INCOMING);
        if (eUser == eRTP_ENCODING_MAX)
        {
            eUser = m_pContainer->GetRtpEncoding(uPayloadType, ePT_OUTGOING);
        }
    }
    else
    {
        eUser = m_pContainer->GetRtpEncoding(uPayloadType, eDirection);
    }
    bool bAlreadyMine = false;
    switch (eDirection)
    {
    case ePT_INCOMING: bAlreadyMine = m_stContent.uIncomingPayloadType == uPayloadType; break;
    case ePT_OUTGOING: bAlreadyMine = m_stContent.uOutgoingPayloadType == uPayloadType; break;
    default:
        bAlreadyMine =
            m_stContent.uIncomingPayloadType == uPayloadType && m_stContent.uOutgoingPayloadType == uPayloadType;
        break;
    }
    if (uPayloadType != uPT_NONE && eUser != eRTP_ENCODING_MAX && !bAlreadyMine)
    {
        const char* pszOther = "";
        const CSharedPtr<IRtpEncodingCfg> spOther = AdoptShared(m_pContainer->GetRtpEncodingCfg(eUser));
        IRtpEncodingCfg* const pOther = spOther.Get();
        if (pOther != nullptr)
        {
            pszOther = pOther->GetName();
        }
        QvTrace2(
            0, &g_stRtpStack,
            "[SesId:%u] CRtpEncodingCfg(%p)::SetPayloadType() - Error: Setting payload type %u for %s already used "
            "with %s",
            m_pSession != nullptr ? m_pSession->GetSessionId() : 0u, static_cast<void*>(this), uPayloadType,
            m_stContent.pszName, pszOther);
        return resFE_DUPLICATE;
    }
    if (eDirection != ePT_OUTGOING)
    {
        m_stContent.uIncomingPayloadType = uPayloadType;
    }
    if (eDirection != ePT_INCOMING)
    {
        m_stContent.uOutgoingPayloadType = uPayloadType;
    }
    return resS_OK;
}

IRtpEncodingCfg::ERtpEncoding CRtpEncodingCfg::GetRtpEncoding() const
{
    return m_stContent.eEncoding;
}

void CRtpEncodingCfg::SetIpTos(uint8_t uTos)
{
    CScopedLock lock(m_pStackMgr);
    m_stContent.uIpTos = uTos;
}

uint8_t CRtpEncodingCfg::GetIpTos() const
{
    CScopedLock lock(m_pStackMgr);
    return m_stContent.uIpTos;
}

void CRtpEncodingCfg::SetIeee8021QUserPriority(bool bEnable, uint8_t uPriority)
{
    CScopedLock lock(m_pStackMgr);
    m_stContent.bIeee8021QEnabled = bEnable;
    m_stContent.uIeee8021QUserPriority = uPriority;
}

QvResult CRtpEncodingCfg::GetIeee8021QUserPriority(bool* pbEnable, uint8_t* puPriority) const
{
    if (pbEnable == nullptr || puPriority == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    CScopedLock lock(m_pStackMgr);
    *pbEnable = m_stContent.bIeee8021QEnabled;
    *puPriority = m_stContent.uIeee8021QUserPriority;
    return resS_OK;
}

QvResult CRtpEncodingCfg::Initialize(ERtpEncoding eEncoding, IRtpEncodingCfgContainer* pContainer)
{
    m_pContainer = pContainer;
    m_stContent.eEncoding = eEncoding;
    return resS_OK;
}

void CRtpEncodingCfg::SetSession(IRtpSession* pSession)
{
    QvAssert(pSession != nullptr);
    m_pSession = pSession;
    if (pSession != nullptr)
    {
        // Borrowed: the stack manager outlives its sessions.
        m_pStackMgr = AdoptShared(pSession->GetStackMgr()).Get();
    }
}

QvResult CRtpEncodingCfg::ExportContent(SRtpExportedEncodingCfg* pOut) const
{
    if (pOut == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    CScopedLock lock(m_pStackMgr);
    *pOut = m_stContent;
    return resS_OK;
}

QvResult CRtpEncodingCfg::RegisterEncoding(const SEComGuid* pClassId, ERtpEncoding eEncoding)
{
    if (eEncoding >= eRTP_ENCODING_MAX)
    {
        return resFE_INVALID_ARGUMENT;
    }
    ms_aEncodingClassId[eEncoding] = pClassId;
    return resS_OK;
}

QvResult CRtpEncodingCfg::UnregisterEncoding(ERtpEncoding eEncoding)
{
    if (eEncoding >= eRTP_ENCODING_MAX)
    {
        return resFE_INVALID_ARGUMENT;
    }
    ms_aEncodingClassId[eEncoding] = nullptr;
    return resS_OK;
}

const SEComGuid* CRtpEncodingCfg::GetEncodingClassId(unsigned uEncoding)
{
    return uEncoding < eRTP_ENCODING_MAX ? ms_aEncodingClassId[uEncoding] : nullptr;
}
