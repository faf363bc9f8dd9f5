// What the UDP transports share: the last step of the outgoing chains, the source of the incoming
// ones, one pending receive packet per stream, and the source checks of received datagrams
// (only the negotiated remote address and port are accepted; symmetric-RTP latching once per
// negotiated address, on an authenticated packet when SRTP is on, and none once the negotiated
// address has been heard). A refused source costs a read and a comparison; while the stream's
// SSRC plays no other reaches the incoming chain, and what the chain may spend per tick is
// budgeted, so a flood cannot starve the call's own stream.
#pragma once

#include "Framework/Cap/CVector.h"
#include "Framework/ECom/CEComUnknown.h"
#include "Framework/Network/CSocketAddr.h"
#include "Rtp/RtcpCore/RtcpInterfaces.h"
#include "Rtp/RtpCore/RtpInterfaces.h"
#include "Rtp/RtpCoreSvc/RtpCoreSvcInterfaces.h"

class CRtpTransportBase : public CEComUnknown,
                          public IRtpOutgoing,
                          public IRtcpOutgoing,
                          public IPrivateRtpStep,
                          public IPrivateRtpOutgoingStep,
                          public IPrivateRtpTransport,
                          public IRtpTransportSourceCheck
{
public:
    ECOM_OWN_UNKNOWN_METHODS

    QvResult NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface) override;

    // Steps
    unsigned GetId() const override { return uRTP_STEP_ID_TRANSPORT; }
    QvResult Initialize(IRtpSession* pSession) override;
    void Terminate() override;
    QvResult GetMaxDataSize(unsigned* puSize) const override;
    IPrivateRtpOutgoingStep* GetNextOutgoingStep() const override { return nullptr; }
    unsigned GetOutgoingRank() const override { return 255; }
    QvResult SetNextOutgoingStep(IPrivateRtpOutgoingStep* pNext) override;

    QvResult ProcessOutgoingRtpPacket(CRtpPacket* pPacket) override;
    QvResult ProcessOutgoingRtcpPacket(CRtcpPacket* pPacket) override;

    // IPrivateRtpTransport (ReleaseAllAddresses and the address tests are completed below)
    void ReleaseAllAddresses() override;
    void SetMtu(unsigned uMtu) override;
    QvResult BindIncomingRtcpPacketHandler(IPrivateRtcpIncoming* pHandler, IRtcpPacketAllocator* pAllocator) override;
    QvResult BindIncomingRtpPacketHandler(IPrivateRtpIncoming* pHandler, IRtpPacketAllocator* pAllocator) override;
    void UnbindIncomingRtcpPacketHandler() override;
    void UnbindIncomingRtpPacketHandler() override;
    void AddUnknownRtpPacketHandler(IPrivateRtpUnknownPacketHandler* pHandler) override;
    void RemoveUnknownRtpPacketHandler(IPrivateRtpUnknownPacketHandler* pHandler) override;

    // IRtpTransportSourceCheck
    void GetCounters(SRtpTransportCounters* pCounters) override;
    void EnableLatchingWithoutSrtp(bool bEnable) override;

    static QvResult InitializeCRtpTransportBase();
    static QvResult FinalizeCRtpTransportBase();

    static constexpr unsigned ms_uRTP_IPV4_OVERHEAD = 20;
    static constexpr unsigned ms_uRTP_IPV6_OVERHEAD = 40;
    static constexpr unsigned ms_uRTP_UDP_OVERHEAD = 8;
    // Reads per stream and readiness report of an asynchronous socket, which reports again.
    static constexpr unsigned ms_uMAX_READS_PER_TICK = 16;
    // Reads per stream and tick of a polled socket: it is drained each tick, this only bounds the
    // time a flood faster than reading can hold the thread.
    static constexpr unsigned ms_uMAX_READS_PER_DRAIN = 4096;
    // Datagrams per stream and tick the incoming chain gets from the stream's own SSRC (RTP) or
    // the remote (RTCP), and from anything else: another SSRC or a source that may latch.
    static constexpr unsigned ms_uMAX_OWN_PER_TICK = 8;
    static constexpr unsigned ms_uMAX_OTHER_PER_TICK = 2;
    // Ticks the stream's SSRC must be silent before another SSRC may reach the chain.
    static constexpr unsigned ms_uSSRC_QUIET_TICKS = 25;

protected:
    CRtpTransportBase();
    ~CRtpTransportBase() override;

    // The outcome of one read.
    enum ERead
    {
        eREAD_NOTHING,   // no datagram waiting, or the socket failed
        eREAD_ACCEPTED,  // handed to the session
        eREAD_DROPPED    // read and dropped (counted)
    };

    virtual QvResult SendRtpData(const unsigned char* puData, unsigned uSize) = 0;
    virtual QvResult SetIpTosHelper(unsigned char uTos) = 0;
    virtual QvResult SendRtcpData(const unsigned char* puData, unsigned uSize) = 0;
    // Reads one datagram and its source; a size of 0 with success means nothing was waiting.
    virtual QvResult RecvRtpData(unsigned char* puData, unsigned uCapacity, unsigned* puSize, CSocketAddr* pFrom) = 0;
    virtual QvResult RecvRtcpData(unsigned char* puData, unsigned uCapacity, unsigned* puSize, CSocketAddr* pFrom) = 0;
    virtual bool IsIpv6() const = 0;

    // Where the remote address of a stream is kept, and whether it was latched already.
    struct SRemote
    {
        CSocketAddr m_address;
        bool m_bLatched = false;
    };
    virtual SRemote& RtpRemote() = 0;
    virtual SRemote& RtcpRemote() = 0;

    ERead RecvRtp();
    ERead RecvRtcp();
    // A new processing tick: renews the chain's budgets. Transports without ticks never call it
    // and have no budget.
    void StartTick();
    bool IsRtcpUsed() const { return m_pRtcpIncoming != nullptr; }
    unsigned SessionId() const;

    IRtpStackMgr* m_pStackMgr;
    IRtpSession* m_pRtpSession;

private:
    // Checks the source of a datagram: true when it may go on to the chain. *pbLatch tells that
    // the remote address moves to the source once the chain has accepted the datagram.
    bool AdmitSource(bool bRtp, const CSocketAddr& rFrom, bool* pbLatch);
    void Latch(bool bRtp, const CSocketAddr& rFrom);
    bool IsSrtpOn() const;
    bool HasSrtpService() const;
    // After the chain ran on a datagram from another source: may the remote address move to it?
    bool MayLatch(const void* pBuffer) const;
    void Drop(bool bRtp, SRtpTransportCounters::EReason eReason);
    // Takes one datagram from the tick's budget of its kind; false when that is spent.
    bool Spend(bool bRtp, bool bOwn);
    // Whether an RTP datagram of uSize bytes at puData belongs to the stream's SSRC.
    bool IsOwnSsrc(const unsigned char* puData, unsigned uSize) const;
    void NoteAccepted(uint32_t uSsrc);
    // Whether the stream's SSRC was accepted in the last ticks: others are then refused.
    bool IsStreamHeard() const;
    void HoldSource(bool bRtp, bool bLatchCandidate);
    ERead DrainIntoEmergencyBuffer(bool bRtp);

    uint16_t m_uLastTos;
    bool m_bMtuSet;
    unsigned m_uMtu;
    IPrivateRtpIncoming* m_pRtpIncoming;
    IRtpPacketAllocator* m_pRtpPacketAllocator;
    IPrivateRtcpIncoming* m_pRtcpIncoming;
    IRtcpPacketAllocator* m_pRtcpPacketAllocator;
    CRtpPacket* m_pPendingRtp;
    CRtcpPacket* m_pPendingRtcp;
    CVector<IPrivateRtpUnknownPacketHandler*> m_lstUnknownPacketHandlers;
    SRtpTransportCounters m_stCounters;
    bool m_bLatchWithoutSrtp;

    // The chain's budget left in this tick, per stream: own and other datagrams.
    struct SBudget
    {
        unsigned m_uOwn = ~0u;
        unsigned m_uOther = ~0u;
    };
    SBudget m_stRtpBudget;
    SBudget m_stRtcpBudget;
    bool m_bTicking;
    bool m_bSsrcKnown;
    uint32_t m_uSsrc;
    unsigned m_uSsrcQuietTicks;

    static unsigned char* ms_puEmergencyBuffer;
    static unsigned ms_uInitializeRefCount;
};
