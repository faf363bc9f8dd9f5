// The RTCP service of an RTP session: receiver and sender statistics as a step of both RTP
// chains, periodic SR/RR + SDES reports with a final BYE, processing of received compounds
// (last SR, round trip, collisions, BYE), and the allocator of RTCP packets for the transport.
#pragma once

#include "Framework/Basic/CSharedPtr.h"
#include <stdint.h>

#include "Framework/Basic/CSharedPtr.h"
#include "Framework/Kernel/CMutex.h"
#include "Rtp/RtcpCore/RtcpInterfaces.h"
#include "Rtp/RtpCore/CRtpStdIncomingOutgoingStep.h"

struct SRtcpReportBlock;

class CRtcpSession : public CRtpStdIncomingOutgoingStep,
                     public IRtpEventHandler,
                     public IRtcpSession,
                     public IPrivateRtcpIncoming,
                     public IRtcpOutgoing,
                     public IRtcpPacketAllocator
{
public:
    ECOM_OWN_UNKNOWN_METHODS

    static constexpr unsigned uMAX_NAME = 255;
    static constexpr unsigned uMAX_EXTENSIONS = eRTCP_EXTENSION_MAX + 1;

    static QvResult CreateInstance(IEComUnknown* pOuter, CEComUnknown** ppCreated);
    static QvResult InitializeCRtcpSession();
    static QvResult FinalizeCRtcpSession();

    QvResult NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface) override;

    // Steps
    unsigned GetId() const override { return uRTP_STEP_ID_RTCP; }
    unsigned GetIncomingRank() const override { return 30; }
    unsigned GetOutgoingRank() const override { return 40; }
    QvResult Initialize(IRtpSession* pSession) override;
    void Terminate() override;
    QvResult ProcessIncomingRtpPacket(CRtpPacket* pPacket) override;
    QvResult ProcessOutgoingRtpPacket(CRtpPacket* pPacket) override;

    // IRtpEventHandler
    QvResult HandleEvent(const CRtpEvent& rEvent) override;

    // IRtcpSession
    QvResult SetMode(ERtcpMode eMode) override;
    ERtcpMode GetMode() override;
    QvResult SetCanonicalName(const char* pszName) override;
    const char* GetCanonicalName() override;
    QvResult SetName(const char* pszName) override;
    const char* GetName() override;
    QvResult GenerateSr(CRtcpPacket* pPacket) override;
    QvResult GenerateRr(CRtcpPacket* pPacket) override;
    QvResult GetSessionStatistics(SSessionStatistics* pstStatistics) override;
    QvResult ResetSessionStatistics() override;
    QvResult BindIncomingPacketHandler(IRtcpIncoming* pHandler) override;
    void UnbindIncomingPacketHandler() override;
    bool HasReceivedRtpPackets() override;
    bool HasSentRtpPackets() override;
    QvResult AddExtension(const SEComGuid* pClassId) override;
    QvResult RemoveExtension(ERtcpExtension eExtension) override;
    IPrivateRtcpExtension* GetExtension(ERtcpExtension eExtension) override;
    QvResult SetTimeSource(IRtcpTimeSource* pTimeSource) override;
    QvResult ResetTimeSource() override;
    IRtcpTimeSource* GetTimeSource() override;

    // IPrivateRtcpIncoming, IRtcpOutgoing, IRtcpPacketAllocator
    QvResult ProcessIncomingRtcpPacket(CRtcpPacket* pPacket) override;
    QvResult ProcessOutgoingRtcpPacket(CRtcpPacket* pPacket) override;
    CRtcpPacket* CreateRtcpPacket() override;
    void ReleaseRtcpPacket(CRtcpPacket* pPacket) override;

    virtual QvResult GenerateSdes(CRtcpPacket* pPacket);
    virtual QvResult GenerateBye(CRtcpPacket* pPacket);

    // Half to one and a half times uValue, from the session's own generator.
    uint32_t Randomize(uint32_t uValue);
    unsigned GetTickCounter() const { return m_uTickCounter; }

private:
    class CDefaultTimeSource : public IRtcpTimeSource
    {
    public:
        uint64_t GetCurrentTimeMs() override;
    };

    struct SExtension
    {
        CSharedPtr<IPrivateRtcpExtension> spExtension;
        CSharedPtr<IRtcpExtensionPacketGenerator> spGenerator;
        CSharedPtr<IPrivateRtcpIncomingRtpExtension> spIncomingRtp;
        CSharedPtr<IPrivateRtcpOutgoingRtpExtension> spOutgoingRtp;
        CSharedPtr<IPrivateRtcpIncomingRtcpExtension> spIncomingRtcp;
        CSharedPtr<IPrivateRtcpOutgoingRtcpExtension> spOutgoingRtcp;
    };

    CRtcpSession();
    ~CRtcpSession() override;

    void Reset();
    void SetFirstRtcpTransmissionInterval();
    void HandleTickEvent();
    QvResult SendRtcpPacket(bool bBye);
    QvResult GenerateReport(CRtcpPacket* pPacket, bool bSenderReport);
    void FillReportBlock(SRtcpReportBlock* pstBlock);
    bool IsTransportClosed();
    uint64_t Now() { return m_pTimeSource->GetCurrentTimeMs(); }
    void DispatchPrivate(uint32_t uEvent, void* pData);
    void RemoveExtensionAt(unsigned uIndex);

    // Statistics
    void ResetSenderStatistics();
    void ResetReceiverStatistics();
    void InitSeq(uint16_t uSeq);
    uint8_t GetFractionLost();
    uint32_t GetPacketsLost();
    void GetTimestamps(uint32_t* puNtpSeconds, uint32_t* puNtpFraction, uint32_t* puRtpTimestamp);
    uint32_t GetDelaySinceLastSr();
    uint32_t GetDuration();
    void StopDurationCounter();
    void UpdateOnReport(const void* pReport, bool bSenderReport, const SRtcpReportBlock* pstBlock);

    IRtpSession* m_pRtpSession;
    IRtpStackMgr* m_pStackMgr;
    CSharedPtr<IRtcpOutgoing> m_spTransport;
    CSharedPtr<IPrivateRtcpSrtp> m_spIPrivateRtcpSrtp;
    IRtcpIncoming* m_pIncomingHandler;
    CDefaultTimeSource m_defaultTimeSource;
    IRtcpTimeSource* m_pTimeSource;

    ERtcpMode m_eMode;
    char m_szCanonicalName[uMAX_NAME + 1];
    char m_szName[uMAX_NAME + 1];
    bool m_bNameSet;
    unsigned m_uClockRate;

    CMutex m_mutexAllocation;
    unsigned m_uAllocationCount;

    unsigned m_uLocalSsrc;
    unsigned m_uTickCounter;
    uint64_t m_uRandomState;

    // Sender statistics.
    uint8_t m_uRtcpSent;
    uint32_t m_uPacketsSent;
    uint32_t m_uOctetsSent;
    uint32_t m_uRtpTimestampOffset;
    uint32_t m_uPacketsSentSinceRtcp;

    // Receiver statistics of the remote source.
    uint8_t m_uRtpReceived;
    uint16_t m_uMaxSeq;
    uint32_t m_uCycles;
    uint32_t m_uBaseSeq;
    uint32_t m_uBadSeq;
    uint32_t m_uProbation;
    uint32_t m_uPacketsReceived;
    uint32_t m_uOctetsReceived;
    uint32_t m_uExpectedPrior;
    uint32_t m_uReceivedPrior;
    int32_t m_nTransit;
    uint32_t m_uJitter;
    uint32_t m_uJitterMin;
    uint32_t m_uJitterMax;
    uint64_t m_uJitterSum;
    uint32_t m_uJitterSamples;
    uint32_t m_uLsr;
    uint64_t m_uLastSrArrivalMs;
    uint32_t m_uLastRoundTrip;
    uint32_t m_uRoundTripMin;
    uint32_t m_uRoundTripMax;
    uint64_t m_uRoundTripSum;
    uint32_t m_uRoundTripSamples;
    uint32_t m_uRemoteSsrc;

    bool m_bDurationIsValid;
    uint64_t m_uDurationStartMs;
    uint64_t m_uDurationStopMs;

    SExtension m_astExtensions[uMAX_EXTENSIONS];
    unsigned m_uExtensionCount;
};
