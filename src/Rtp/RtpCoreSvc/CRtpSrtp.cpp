#include "Rtp/RtpCoreSvc/CRtpSrtp.h"

#include <new>

#include "Framework/Basic/CSharedPtr.h"
#include "Framework/ECom/EComFactory.h"
#include "Framework/ECom/EComUtils.h"
#include "Rtp/RtcpCore/CRtcpPacket.h"
#include "Rtp/RtpCore/CRtpPacket.h"

CRtpSrtp::CRtpSrtp()
    : m_pSrtpCfg(nullptr),
      m_pSrtpProtect(nullptr),
      m_pRtpSession(nullptr),
      m_pMgr(nullptr),
      m_pOpaque(nullptr),
      m_uSrtpTrailerLength(0),
      m_uSrtcpTrailerLength(0),
      m_pLastAuthenticated(nullptr)
{
}

CRtpSrtp::~CRtpSrtp()
{
}

QvResult CRtpSrtp::CreateInstance(IEComUnknown* pOuter, CEComUnknown** ppCreated)
{
    if (ppCreated == nullptr || pOuter != nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    CRtpSrtp* pObject = new (std::nothrow) CRtpSrtp();
    *ppCreated = pObject;
    return pObject != nullptr ? resS_OK : resFE_OUT_OF_MEMORY;
}

QvResult CRtpSrtp::InitializeCRtpSrtp()
{
    return RegisterECom(&CLSID_CRtpSrtp, &CRtpSrtp::CreateInstance);
}

QvResult CRtpSrtp::FinalizeCRtpSrtp()
{
    return UnregisterECom(&CLSID_CRtpSrtp);
}

QvResult CRtpSrtp::InitializeInstance()
{
    QvResult res = CRtpStdIncomingOutgoingStep::InitializeInstance();
    if (QV_FAILED(res))
    {
        return res;
    }
    res = CreateEComInstance(&CLSID_CSrtp, GetNonDelegatingIEComUnknown(), &IID_IEComUnknown, m_spSrtp.Receive());
    if (QV_FAILED(res))
    {
        return res;
    }
    // Aggregation: the queries' references count on this object and are given back at once.
    {
        CSharedPtr<ISrtpCfg> spCfg;
        res = m_spSrtp->QueryIf(&IID_ISrtpCfg, spCfg.Receive());
        m_pSrtpCfg = spCfg.Get();
    }
    if (QV_SUCCEEDED(res))
    {
        CSharedPtr<ISrtpProtect> spProtect;
        res = m_spSrtp->QueryIf(&IID_ISrtpProtect, spProtect.Receive());
        m_pSrtpProtect = spProtect.Get();
    }
    if (QV_SUCCEEDED(res))
    {
        RefreshTrailerLengths();
    }
    return res;
}

void CRtpSrtp::UninitializeInstance(bool* pbDeleteThis)
{
    m_pSrtpCfg = nullptr;
    m_pSrtpProtect = nullptr;
    m_spSrtp.Reset(nullptr);
    CRtpStdIncomingOutgoingStep::UninitializeInstance(pbDeleteThis);
}

QvResult CRtpSrtp::NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface)
{
    if (ppInterface == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    if (IsEqualSEComGuid(pIid, &IID_ISrtpCfg))
    {
        *ppInterface = static_cast<ISrtpCfg*>(this);
    }
    else if (IsEqualSEComGuid(pIid, &IID_IRtpSrtpSvc))
    {
        *ppInterface = static_cast<IRtpSrtpSvc*>(this);
    }
    else if (IsEqualSEComGuid(pIid, &IID_IPrivateRtcpSrtp))
    {
        *ppInterface = static_cast<IPrivateRtcpSrtp*>(this);
    }
    else if (IsEqualSEComGuid(pIid, &IID_IPrivateRtpSrtpSourceCheck))
    {
        *ppInterface = static_cast<IPrivateRtpSrtpSourceCheck*>(this);
    }
    else if (IsEqualSEComGuid(pIid, &IID_ISrtpMasterKey))
    {
        // The key setters act directly on the component.
        return m_spSrtp != nullptr ? m_spSrtp->QueryIf(pIid, ppInterface) : resFE_INVALID_STATE;
    }
    else
    {
        return CRtpStdIncomingOutgoingStep::NonDelegatingQueryIf(pIid, ppInterface);
    }
    NonDelegatingAddIfRef();
    return resS_OK;
}

unsigned CRtpSrtp::SessionId() const
{
    return m_pRtpSession != nullptr ? m_pRtpSession->GetSessionId() : 0;
}

template <class F>
QvResult CRtpSrtp::Locked(F&& fnCall) const
{
    const CSharedPtr<IRtpStackMgr> spStackMgr =
        AdoptShared(m_pRtpSession != nullptr ? m_pRtpSession->GetStackMgr() : nullptr);
    CScopedLock lock(spStackMgr.Get());
    return fnCall();
}

void CRtpSrtp::RefreshTrailerLengths()
{
    unsigned short uLength = 0;
    if (QV_SUCCEEDED(m_pSrtpCfg->GetTrailerLength(eSRTP_ENCRYPT, &uLength)))
    {
        m_uSrtpTrailerLength = uLength;
    }
    if (QV_SUCCEEDED(m_pSrtpCfg->GetTrailerLength(eSRTCP_ENCRYPT, &uLength)))
    {
        m_uSrtcpTrailerLength = uLength;
    }
}

QvResult CRtpSrtp::Initialize(IRtpSession* pSession)
{
    QvResult res = CRtpStdIncomingOutgoingStep::Initialize(pSession);
    if (QV_SUCCEEDED(res))
    {
        m_pRtpSession = pSession;
        RefreshTrailerLengths();
    }
    return res;
}

void CRtpSrtp::Terminate()
{
    m_pMgr = nullptr;
    m_pRtpSession = nullptr;
    CRtpStdIncomingOutgoingStep::Terminate();
}

// ---------------------------------------------------------------------------------------------
// Media path

QvResult CRtpSrtp::ProcessOutgoingRtpPacket(CRtpPacket* pPacket)
{
    if (pPacket == nullptr || m_pNextOutgoingStep == nullptr)
    {
        return resFE_INVALID_STATE;
    }
    const uint32_t uSize = pPacket->GetPacketSize();
    if (pPacket->GetPacketCapacity() < uSize + m_uSrtpTrailerLength)
    {
        return resFE_OUT_OF_MEMORY;
    }
    ISrtpProtect::SPacket stPacket = {pPacket->GetHeaderPtr(), uSize, pPacket->GetHeaderPtr(), 0};
    const QvResult res = m_pSrtpProtect->RtpProtect(&stPacket);
    if (QV_FAILED(res))
    {
        return res;
    }
    if (res != resSW_SRTP_DISABLED)
    {
        pPacket->ResizePacket(static_cast<uint16_t>(stPacket.m_uPacketOutLength));
    }
    return m_pNextOutgoingStep->ProcessOutgoingRtpPacket(pPacket);
}

QvResult CRtpSrtp::ProcessIncomingRtpPacket(CRtpPacket* pPacket)
{
    if (pPacket == nullptr || m_pNextIncomingStep == nullptr)
    {
        return resFE_INVALID_STATE;
    }
    m_pLastAuthenticated = nullptr;
    ISrtpProtect::SPacket stPacket = {pPacket->GetHeaderPtr(), pPacket->GetPacketSize(), pPacket->GetHeaderPtr(), 0};
    const QvResult res = m_pSrtpProtect->RtpUnProtect(&stPacket);
    if (QV_FAILED(res))
    {
        if (m_pMgr != nullptr)
        {
            m_pMgr->EvUnprotectionFailed(static_cast<int>(res), true, pPacket->GetHeaderPtr(), pPacket->GetPacketSize(),
                                         m_pOpaque);
        }
        return res;
    }
    if (res != resSW_SRTP_DISABLED &&
        QV_FAILED(pPacket->ResizePacket(static_cast<uint16_t>(stPacket.m_uPacketOutLength))))
    {
        // The header the transport parsed no longer fits: the trailer overlapped it.
        return resFE_RTP_MALFORMED_PACKET;
    }
    // The transport left the padding to us: with SRTP its count is only readable now.
    if (QV_FAILED(pPacket->CheckPadding()))
    {
        return resFE_RTP_MALFORMED_PACKET;
    }
    if (res != resSW_SRTP_DISABLED)
    {
        m_pLastAuthenticated = pPacket->GetHeaderPtr();
    }
    return m_pNextIncomingStep->ProcessIncomingRtpPacket(pPacket);
}

QvResult CRtpSrtp::RtcpProtect(CRtcpPacket* pPacket)
{
    if (pPacket == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    if (pPacket->GetSize() + m_uSrtcpTrailerLength > CRtcpPacket::uBUFFER_SIZE)
    {
        return resFE_OUT_OF_MEMORY;
    }
    ISrtpProtect::SPacket stPacket = {pPacket->GetBuffer(), pPacket->GetSize(), pPacket->GetBuffer(), 0};
    const QvResult res = m_pSrtpProtect->RtcpProtect(&stPacket);
    if (QV_FAILED(res))
    {
        return res;
    }
    if (res != resSW_SRTP_DISABLED)
    {
        pPacket->SetSize(stPacket.m_uPacketOutLength);
    }
    return resS_OK;
}

QvResult CRtpSrtp::RtcpUnProtect(CRtcpPacket* pPacket)
{
    if (pPacket == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    m_pLastAuthenticated = nullptr;
    ISrtpProtect::SPacket stPacket = {pPacket->GetBuffer(), pPacket->GetSize(), pPacket->GetBuffer(), 0};
    const QvResult res = m_pSrtpProtect->RtcpUnProtect(&stPacket);
    if (QV_FAILED(res))
    {
        if (m_pMgr != nullptr)
        {
            m_pMgr->EvUnprotectionFailed(static_cast<int>(res), false, pPacket->GetBuffer(), pPacket->GetSize(),
                                         m_pOpaque);
        }
        return res;
    }
    if (res != resSW_SRTP_DISABLED)
    {
        pPacket->SetSize(stPacket.m_uPacketOutLength);
        m_pLastAuthenticated = pPacket->GetBuffer();
    }
    return resS_OK;
}

bool CRtpSrtp::HasAuthenticated(const void* pBuffer)
{
    return pBuffer != nullptr && pBuffer == m_pLastAuthenticated;
}

// ---------------------------------------------------------------------------------------------
// Manager

QvResult CRtpSrtp::SetManager(IRtpSrtpMgr* pMgr)
{
    if (pMgr == nullptr)
    {
        QvTrace2(0, &g_stRtpStack, "[SesId:%u] CRtpSrtpSvc(%p)::SetManager(): pMgr must not be NULL.", SessionId(),
                 this);
        return resFE_INVALID_ARGUMENT;
    }
    return Locked([&] {
        m_pMgr = pMgr;
        return resS_OK;
    });
}

QvResult CRtpSrtp::SetOpaque(void* pOpaque)
{
    QvTrace6(0, &g_stRtpStack, "[SesId:%u] CRtpSrtpSvc(%p)::SetOpaque()", SessionId(), this);
    m_pOpaque = pOpaque;
    return resS_OK;
}

QvResult CRtpSrtp::GetOpaque(void*& rpOpaque)
{
    QvTrace6(0, &g_stRtpStack, "[SesId:%u] CRtpSrtpSvc(%p)::GetOpaque()", SessionId(), this);
    rpOpaque = m_pOpaque;
    return resS_OK;
}

// ---------------------------------------------------------------------------------------------
// Configuration, forwarded

bool CRtpSrtp::GetSrtpEnable() const
{
    bool bEnabled = false;
    Locked([&] {
        bEnabled = m_pSrtpCfg->GetSrtpEnable();
        return resS_OK;
    });
    return bEnabled;
}

#define QV_RTP_SRTP_FORWARD(SIGNATURE, CALL, REFRESH)                                                                  \
    QvResult CRtpSrtp::SIGNATURE                                                                                       \
    {                                                                                                                  \
        return Locked([&] {                                                                                            \
            const QvResult res = m_pSrtpCfg->CALL;                                                                     \
            if ((REFRESH) && QV_SUCCEEDED(res))                                                                        \
            {                                                                                                          \
                const_cast<CRtpSrtp*>(this)->RefreshTrailerLengths();                                                  \
            }                                                                                                          \
            return res;                                                                                                \
        });                                                                                                            \
    }

QV_RTP_SRTP_FORWARD(EnableSrtp(bool bEnable), EnableSrtp(bEnable), false)
QV_RTP_SRTP_FORWARD(SetConfig(ESrtpCtx eCtx, const SSrtpConfigParams* pParams), SetConfig(eCtx, pParams), true)
QV_RTP_SRTP_FORWARD(GetConfigAndCryptoCtxInfo(ESrtpCtx eCtx, SCryptoCtxInfo* pInfo) const,
                    GetConfigAndCryptoCtxInfo(eCtx, pInfo), false)
QV_RTP_SRTP_FORWARD(SetSrtpEncryptInitialRoc(unsigned uRoc), SetSrtpEncryptInitialRoc(uRoc), false)
QV_RTP_SRTP_FORWARD(GetSrtpEncryptCurrentRoc(unsigned* puRoc) const, GetSrtpEncryptCurrentRoc(puRoc), false)
QV_RTP_SRTP_FORWARD(SetSrtpDecryptInitialRoc(unsigned uRoc), SetSrtpDecryptInitialRoc(uRoc), false)
QV_RTP_SRTP_FORWARD(SetSrtpDecryptInitialSeq(unsigned short uSeq), SetSrtpDecryptInitialSeq(uSeq), false)
QV_RTP_SRTP_FORWARD(SetSrtcpEncryptInitialIndex(unsigned uIndex), SetSrtcpEncryptInitialIndex(uIndex), false)
QV_RTP_SRTP_FORWARD(GetSrtcpEncryptCurrentIndex(unsigned* puIndex) const, GetSrtcpEncryptCurrentIndex(puIndex), false)
QV_RTP_SRTP_FORWARD(SetEncryptionTransform(ESrtpCtx eCtx, EEncryptionTransform eTransform),
                    SetEncryptionTransform(eCtx, eTransform), false)
QV_RTP_SRTP_FORWARD(SetAuthenticationTransform(ESrtpCtx eCtx, EAuthenticationTransform eTransform),
                    SetAuthenticationTransform(eCtx, eTransform), true)
QV_RTP_SRTP_FORWARD(EnableMki(ESrtpCtx eCtx, bool bEnable, unsigned char uLength), EnableMki(eCtx, bEnable, uLength),
                    true)
QV_RTP_SRTP_FORWARD(SetSessionEncryptionKeyLength(ESrtpCtx eCtx, unsigned short uLength),
                    SetSessionEncryptionKeyLength(eCtx, uLength), false)
QV_RTP_SRTP_FORWARD(SetSessionAuthenticationKeyLength(ESrtpCtx eCtx, unsigned short uLength),
                    SetSessionAuthenticationKeyLength(eCtx, uLength), false)
QV_RTP_SRTP_FORWARD(SetSessionSaltKeyLength(ESrtpCtx eCtx, unsigned short uLength),
                    SetSessionSaltKeyLength(eCtx, uLength), false)
QV_RTP_SRTP_FORWARD(SetAuthenticationTagLength(ESrtpCtx eCtx, unsigned short uLength),
                    SetAuthenticationTagLength(eCtx, uLength), true)
QV_RTP_SRTP_FORWARD(SetAuthenticationPrefixLength(ESrtpCtx eCtx, unsigned short uLength),
                    SetAuthenticationPrefixLength(eCtx, uLength), false)
QV_RTP_SRTP_FORWARD(SetKeyDerivationPRF(ESrtpCtx eCtx, EKeyDerivationPrf ePrf), SetKeyDerivationPRF(eCtx, ePrf), false)
QV_RTP_SRTP_FORWARD(GetTrailerLength(ESrtpCtx eCtx, unsigned short* puLength), GetTrailerLength(eCtx, puLength), false)
QV_RTP_SRTP_FORWARD(SelectMasterKey(ESrtpCtx eCtx), SelectMasterKey(eCtx), false)
QV_RTP_SRTP_FORWARD(RegisterSelectedMasterKey(), RegisterSelectedMasterKey(), false)
QV_RTP_SRTP_FORWARD(RegisterRekeyAction(ESrtpCtx eCtx, PFNRekeyAction pfnAction, void* pOpaque),
                    RegisterRekeyAction(eCtx, pfnAction, pOpaque), false)

#undef QV_RTP_SRTP_FORWARD
