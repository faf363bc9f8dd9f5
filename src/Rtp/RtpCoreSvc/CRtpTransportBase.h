// What the UDP transports share: the last step of the outgoing chains, the source of the incoming
// ones, one pending receive packet per stream, and the source checks of received datagrams.
// A stream is taken only after a probation in the transport (several packets in sequence of one
// SSRC with a negotiated payload type from one source), so strangers never reach the incoming
// chain and cannot reset its view of the stream. Which source may be taken goes by its rank
// against the negotiated address (CRtpSourceLearner): the negotiated address and port, its host
// at another port or the signalling host, and another host only where the negotiated address
// cannot be the peer's public one, or with SRTP on an authenticated packet; the transport then
// sends there. The taken stream's SSRC from another source is followed at once (a NAT moved it). A refused source
// costs a read and a table lookup; what the chain may spend per tick is budgeted.
#pragma once

#include <memory>

#include "Framework/Cap/CVector.h"
#include "Framework/ECom/CEComUnknown.h"
#include "Framework/Network/CSocketAddr.h"
#include "Rtp/RtcpCore/RtcpInterfaces.h"
#include "Rtp/RtpCore/RtpInterfaces.h"
#include "Rtp/RtpCoreSvc/RtpCoreSvcInterfaces.h"
#include "base/rtpsource/CRtpSourceLearner.h"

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
    void SetSignallingHost(const CSocketAddr* pHost) override;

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
    // Ticks the stream's SSRC must be silent before another proven stream may take over.
    static constexpr unsigned ms_uSSRC_QUIET_TICKS = 10;
    // Packets in sequence a stream sends before it is taken: from the negotiated address (or with
    // SRTP, which authenticates it then), and from another source of a plain session.
    static constexpr unsigned ms_uPROBATION_ANNOUNCED = 2;
    static constexpr unsigned ms_uPROBATION_OTHER = 4;
    // Slots of the table of recently seen packets the probation looks back into (a power of 2):
    // a flood of 100,000 datagrams a second overwrites a given slot once in 160 ms.
    static constexpr unsigned ms_uSEEN_SLOTS = 16384;

protected:
    // The tick's time, or the clock's without ticks.
    uint64_t NowMs() const;
    // bLatchWithoutSrtp: the transport sends where it latched, so plain sessions latch too.
    explicit CRtpTransportBase(bool bLatchWithoutSrtp);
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

    // The remote address of a stream: where datagrams go (the negotiated address until another
    // source is taken), the negotiated one, and for RTP which source was learnt. For RTCP, held:
    // a report from the remote address was accepted, so RTCP moves only where RTP does.
    struct SRemote
    {
        CSocketAddr m_address;
        CSocketAddr m_announced;
        bool m_bHeld = false;
        CRtpSourceLearner m_learner;

        // A negotiated address; the same one again (a re-offer) keeps what was learnt and reopens
        // learning for the peer's own hosts.
        void Announce(const CSocketAddr& rAddress, uint64_t uNowMs);
    };
    virtual SRemote& RtpRemote() = 0;
    virtual SRemote& RtcpRemote() = 0;

    ERead RecvRtp();
    ERead RecvRtcp();
    // A new processing tick: renews the chain's budgets and reads the clock. Transports without
    // ticks never call it and have no budget.
    void StartTick();
    static SRtpSourceEndpoint EndpointOf(const CSocketAddr& rAddress);
    bool IsRtcpUsed() const { return m_pRtcpIncoming != nullptr; }
    unsigned SessionId() const;

    IRtpStackMgr* m_pStackMgr;
    IRtpSession* m_pRtpSession;

private:
    // What an RTP datagram is to the source checks.
    enum EKind
    {
        eKIND_OWN,        // the taken stream, from the remote address
        eKIND_CANDIDATE,  // a stream that passed the probation: it may be taken
        eKIND_RAW         // from the remote address and not RTP-shaped: for the unknown-packet handlers
    };

    // Checks an RTP datagram's source and stream: false (counted) when it is dropped. A candidate
    // comes with its source's rank.
    bool AdmitRtp(const CSocketAddr& rFrom, const unsigned char* puData, unsigned uSize, EKind* peKind,
                  ERtpSourceRank* peRank);
    // Checks an RTCP datagram's source. *pbLatch tells that the remote address moves to the source
    // once the datagram proved itself.
    bool AdmitRtcp(const CSocketAddr& rFrom, bool* pbLatch);
    // The rank of an RTP source: with SRTP any host may prove itself; a transport that does not
    // latch without SRTP hears only the negotiated address then.
    ERtpSourceRank RankOf(const SRemote& rRemote, const SRtpSourceEndpoint& rSource);
    // Notes a packet in the table of seen packets and tells whether the uRun - 1 before it of the
    // same source and SSRC were seen.
    bool PassesProbation(const CSocketAddr& rFrom, uint32_t uSsrc, uint16_t uSeq, unsigned uRun);
    uint64_t SeenKey(uint64_t uSourceHash, uint32_t uSsrc, uint16_t uSeq) const;
    bool IsNegotiatedPayloadType(uint8_t uPayloadType);
    // A stream that passed the probation proved itself: the SSRC and the source are taken and,
    // from another source, the remote addresses move there.
    void TakeStream(const CSocketAddr& rFrom, uint32_t uSsrc, uint16_t uSeq, ERtpSourceRank eRank);
    // The stream's own packet from the remote address: its source is heard.
    void NoteHeard(const CSocketAddr& rFrom, uint32_t uSsrc, uint16_t uSeq);
    // RTP moved to the source: RTCP goes to its host, on the next port until its own RTCP shows
    // another, or back to the negotiated RTCP address.
    void FollowWithRtcp(const CSocketAddr& rFrom, bool bAnnounced);
    void Latch(bool bRtp, const CSocketAddr& rFrom);
    bool IsSrtpOn() const;
    // IsSrtpOn, asked once per tick.
    bool IsSrtpOnThisTick();
    bool HasSrtpService() const;
    // After the chain ran on a datagram of a candidate: did it prove itself (authenticated when
    // SRTP is on)?
    bool HasProven(const void* pBuffer) const;
    void Drop(bool bRtp, SRtpTransportCounters::EReason eReason);
    // Takes one datagram from the tick's budget of its kind; false when that is spent.
    bool Spend(bool bRtp, bool bOwn);
    // Whether the stream's SSRC was accepted in the last ticks: no other takes over meanwhile.
    bool IsStreamHeard() const;
    ERead DrainIntoEmergencyBuffer(bool bRtp);
    ERead HandOverUnknown(unsigned uSize);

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
    uint64_t m_uTickMs;
    bool m_bSrtpOnKnown;
    bool m_bSrtpOn;
    bool m_bSsrcKnown;
    uint32_t m_uSsrc;
    unsigned m_uSsrcQuietTicks;
    // Fingerprints of recently seen packets of streams not taken, by hashed source, SSRC and
    // sequence number; allocated on the first such packet. The salt keeps the slots unguessable.
    std::unique_ptr<uint32_t[]> m_puSeen;
    uint64_t m_uSeenSalt;
    // The payload types negotiated for reception, as a bit set; renewed each tick.
    uint64_t m_auPayloadTypes[2];
    bool m_bPayloadTypesKnown;

    static unsigned char* ms_puEmergencyBuffer;
    static unsigned ms_uInitializeRefCount;
};
