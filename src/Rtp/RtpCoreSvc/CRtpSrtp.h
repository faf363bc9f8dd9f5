// The SRTP service of an RTP session: protects outgoing RTP just before the transport, unprotects
// incoming RTP before the statistics and the end system, and SRTCP for the RTCP session. It
// aggregates one CSrtp and serialises configuration with the media path.
#pragma once

#include "Framework/Basic/CSharedPtr.h"
#include "Rtp/RtcpCore/RtcpInterfaces.h"
#include "Rtp/RtpCore/CRtpStdIncomingOutgoingStep.h"
#include "Rtp/RtpCoreSvc/RtpCoreSvcInterfaces.h"
#include "Rtp/Srtp/SrtpInterfaces.h"

// The transport asks the session's SRTP service for ISrtpCfg and IPrivateRtpSrtpSourceCheck, both
// implemented here. GetSrtpEnable and HasAuthenticated therefore reach beyond encryption: their
// answers help decide which source addresses the transport may follow.
class CRtpSrtp : public CRtpStdIncomingOutgoingStep,
                 public ISrtpCfg,
                 public IPrivateRtcpSrtp,
                 public IRtpSrtpSvc,
                 public IPrivateRtpSrtpSourceCheck
{
public:
    ECOM_OWN_UNKNOWN_METHODS

    static QvResult CreateInstance(IEComUnknown* pOuter, CEComUnknown** ppCreated);
    static QvResult InitializeCRtpSrtp();
    static QvResult FinalizeCRtpSrtp();

    QvResult InitializeInstance() override;
    void UninitializeInstance(bool* pbDeleteThis) override;
    QvResult NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface) override;

    // Steps
    QvResult ProcessIncomingRtpPacket(CRtpPacket* pPacket) override;
    QvResult ProcessOutgoingRtpPacket(CRtpPacket* pPacket) override;
    unsigned GetId() const override { return uRTP_STEP_ID_SRTP; }
    QvResult Initialize(IRtpSession* pSession) override;
    void Terminate() override;
    // The two directions are ranked separately, so moving the step in one chain leaves the other
    // as it is.
    unsigned GetIncomingRank() const override { return 10; }
    unsigned GetOutgoingRank() const override { return 30; }

    // ISrtpCfg, forwarded inside the media-path critical section
    QvResult EnableSrtp(bool bEnable) override;
    // For admitting RTP the transport keeps the answer for one tick, so a change made during a
    // tick may be noticed there on the next.
    bool GetSrtpEnable() const override;
    QvResult SetConfig(ESrtpCtx eCtx, const SSrtpConfigParams* pParams) override;
    QvResult GetConfigAndCryptoCtxInfo(ESrtpCtx eCtx, SCryptoCtxInfo* pInfo) const override;
    // The rollover counter extends the 16-bit sequence number: counter 1 with sequence 5 is packet
    // index 65541. Both ends must agree on it, or authentication fails.
    QvResult SetSrtpEncryptInitialRoc(unsigned uRoc) override;
    QvResult GetSrtpEncryptCurrentRoc(unsigned* puRoc) const override;
    QvResult SetSrtpDecryptInitialRoc(unsigned uRoc) override;
    QvResult SetSrtpDecryptInitialSeq(unsigned short uSeq) override;
    // SRTCP carries its index in each packet, so a starting value is needed for sending and not
    // for receiving.
    QvResult SetSrtcpEncryptInitialIndex(unsigned uIndex) override;
    QvResult GetSrtcpEncryptCurrentIndex(unsigned* puIndex) const override;
    QvResult SetEncryptionTransform(ESrtpCtx eCtx, EEncryptionTransform eTransform) override;
    QvResult SetAuthenticationTransform(ESrtpCtx eCtx, EAuthenticationTransform eTransform) override;
    // The MKI travels in the trailer of each protected packet, so uLength adds to the size of
    // every packet when enabled.
    QvResult EnableMki(ESrtpCtx eCtx, bool bEnable, unsigned char uLength) override;
    QvResult SetSessionEncryptionKeyLength(ESrtpCtx eCtx, unsigned short uLength) override;
    QvResult SetSessionAuthenticationKeyLength(ESrtpCtx eCtx, unsigned short uLength) override;
    QvResult SetSessionSaltKeyLength(ESrtpCtx eCtx, unsigned short uLength) override;
    // The tag is appended to the packet: an 80-bit tag makes it 10 bytes longer, a 32-bit one 4.
    QvResult SetAuthenticationTagLength(ESrtpCtx eCtx, unsigned short uLength) override;
    QvResult SetAuthenticationPrefixLength(ESrtpCtx eCtx, unsigned short uLength) override;
    QvResult SetKeyDerivationPRF(ESrtpCtx eCtx, EKeyDerivationPrf ePrf) override;
    QvResult GetTrailerLength(ESrtpCtx eCtx, unsigned short* puLength) override;
    QvResult SelectMasterKey(ESrtpCtx eCtx) override;
    QvResult RegisterSelectedMasterKey() override;
    QvResult RegisterRekeyAction(ESrtpCtx eCtx, PFNRekeyAction pfnAction, void* pOpaque) override;

    // IPrivateRtcpSrtp
    QvResult RtcpProtect(CRtcpPacket* pPacket) override;
    QvResult RtcpUnProtect(CRtcpPacket* pPacket) override;

    // IRtpSrtpSvc
    QvResult SetManager(IRtpSrtpMgr* pMgr) override;
    QvResult SetOpaque(void* pOpaque) override;
    QvResult GetOpaque(void*& rpOpaque) override;

    // IPrivateRtpSrtpSourceCheck
    bool HasAuthenticated(const void* pBuffer) override;

private:
    CRtpSrtp();
    ~CRtpSrtp() override;

    // Runs a call on the inner component inside the media-path critical section.
    template <class F>
    QvResult Locked(F&& fnCall) const;
    // The cached lengths depend on settings such as the tag length and the MKI, so they go stale
    // when one of those changes.
    void RefreshTrailerLengths();
    unsigned SessionId() const;

    CSharedPtr<IEComUnknown> m_spSrtp;  // aggregated
    // Points into the aggregated component and is valid as long as m_spSrtp holds it.
    ISrtpCfg* m_pSrtpCfg;
    ISrtpProtect* m_pSrtpProtect;
    IRtpSession* m_pRtpSession;
    IRtpSrtpMgr* m_pMgr;
    void* m_pOpaque;
    // SRTCP also appends a 4-byte index word that SRTP lacks, so the two protocols cannot share
    // one length.
    uint16_t m_uSrtpTrailerLength;
    uint16_t m_uSrtcpTrailerLength;
    // Buffer of the last packet that unprotected, RTP or RTCP.
    const void* m_pLastAuthenticated;
};
