/*
 * Sends packets from the outgoing chain through a derived class's sockets and decides which
 * received datagrams may enter the incoming one. RecvRtp and RecvRtcp read into a pending packet,
 * pass it through AdmitRtp or AdmitRtcp and Spend, and hand it to the bound handler. A new source
 * moves the remote address only after the chain has processed its packet and HasProven agrees.
 * Initialize comes first, then the handlers are bound, then the derived class gets its addresses
 * or sockets. Teardown runs backwards: ReleaseAllAddresses, unbinding, Terminate.
 */
#include "Rtp/RtpCoreSvc/CRtpTransportBase.h"

#include <string.h>
#include <sys/random.h>
#include <time.h>

#include <new>

#include "Framework/Basic/CSharedPtr.h"
#include "Framework/Basic/QvAssert.h"
#include "Framework/ECom/EComUtils.h"
#include "Framework/Kernel/CTimer.h"
#include "Rtp/RtcpCore/CRtcpPacket.h"
#include "Rtp/RtpCore/CRtpPacket.h"
#include "Rtp/Srtp/SrtpInterfaces.h"

// One buffer for all transports, allocated when a packet first cannot be created and freed by the
// last finalisation. What is read into it is not looked at.
unsigned char* CRtpTransportBase::ms_puEmergencyBuffer = nullptr;
unsigned CRtpTransportBase::ms_uInitializeRefCount = 0;

namespace
{
const unsigned uEMERGENCY_BUFFER_SIZE = 1400;
const unsigned uEMERGENCY_READ_SIZE = 1024;
}  // namespace

// The last TOS starts at 0xFFFF, which no 8-bit TOS can equal, so the first configured TOS is
// applied. The quiet count starts at its limit, so that no stream counts as heard before one has
// been taken.
CRtpTransportBase::CRtpTransportBase(bool bLatchWithoutSrtp)
    : CEComUnknown(nullptr),
      m_pStackMgr(nullptr),
      m_pRtpSession(nullptr),
      m_uLastTos(0xFFFF),
      m_bMtuSet(false),
      m_uMtu(1500),
      m_pRtpIncoming(nullptr),
      m_pRtpPacketAllocator(nullptr),
      m_pRtcpIncoming(nullptr),
      m_pRtcpPacketAllocator(nullptr),
      m_pPendingRtp(nullptr),
      m_pPendingRtcp(nullptr),
      m_stCounters(),
      m_bLatchWithoutSrtp(bLatchWithoutSrtp),
      m_bTicking(false),
      m_uTickMs(0),
      m_bSrtpOnKnown(false),
      m_bSrtpOn(false),
      m_bSsrcKnown(false),
      m_uSsrc(0),
      m_uSsrcQuietTicks(ms_uSSRC_QUIET_TICKS),
      m_uSeenSalt(0),
      m_auPayloadTypes{0, 0},
      m_bPayloadTypesKnown(false)
{
}

CRtpTransportBase::~CRtpTransportBase()
{
}

QvResult CRtpTransportBase::InitializeCRtpTransportBase()
{
    ++ms_uInitializeRefCount;
    return resS_OK;
}

// Must be paired with InitializeCRtpTransportBase: the call that brings the count to zero frees
// the emergency buffer.
QvResult CRtpTransportBase::FinalizeCRtpTransportBase()
{
    QvAssert(ms_uInitializeRefCount > 0);
    // The count is tested again because the assertion may be compiled out, and decrementing an
    // unsigned zero would wrap.
    if (ms_uInitializeRefCount > 0 && --ms_uInitializeRefCount == 0)
    {
        delete[] ms_puEmergencyBuffer;
        ms_puEmergencyBuffer = nullptr;
    }
    return resS_OK;
}

QvResult CRtpTransportBase::NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface)
{
    if (ppInterface == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    if (IsEqualSEComGuid(pIid, &IID_IRtpOutgoing))
    {
        *ppInterface = static_cast<IRtpOutgoing*>(this);
    }
    else if (IsEqualSEComGuid(pIid, &IID_IRtcpOutgoing))
    {
        *ppInterface = static_cast<IRtcpOutgoing*>(this);
    }
    else if (IsEqualSEComGuid(pIid, &IID_IPrivateRtpStep))
    {
        *ppInterface = static_cast<IPrivateRtpStep*>(this);
    }
    else if (IsEqualSEComGuid(pIid, &IID_IPrivateRtpOutgoingStep))
    {
        *ppInterface = static_cast<IPrivateRtpOutgoingStep*>(this);
    }
    else if (IsEqualSEComGuid(pIid, &IID_IPrivateRtpTransport))
    {
        *ppInterface = static_cast<IPrivateRtpTransport*>(this);
    }
    else if (IsEqualSEComGuid(pIid, &IID_IRtpTransportSourceCheck))
    {
        *ppInterface = static_cast<IRtpTransportSourceCheck*>(this);
    }
    else
    {
        return CEComUnknown::NonDelegatingQueryIf(pIid, ppInterface);
    }
    NonDelegatingAddIfRef();
    return resS_OK;
}

unsigned CRtpTransportBase::SessionId() const
{
    // Zero stands for no session, so that traces can be written before Initialize and after
    // Terminate.
    return m_pRtpSession != nullptr ? m_pRtpSession->GetSessionId() : 0;
}

QvResult CRtpTransportBase::Initialize(IRtpSession* pSession)
{
    QvAssert(m_pRtpSession == nullptr);
    if (pSession == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    m_pRtpSession = pSession;
    // Held without a reference: the stack manager outlives its sessions.
    m_pStackMgr = AdoptShared(pSession->GetStackMgr()).Get();
    return resS_OK;
}

void CRtpTransportBase::Terminate()
{
    // These virtual calls ask the derived class, whose sockets must be gone by now. The handlers
    // must be unbound as well, as they are used on the receive path without a check.
    QvAssert(!IsAbleToReceive() && !IsAbleToSendRtp() && !IsAbleToSendRtcp());
    QvAssert(m_pRtpIncoming == nullptr && m_pRtcpIncoming == nullptr);
    m_pRtpSession = nullptr;
    m_pStackMgr = nullptr;
}

// Subtracts the overhead of the IP family in use and that of UDP from the MTU. The MTU must be
// larger than both together, since the arithmetic is unsigned.
QvResult CRtpTransportBase::GetMaxDataSize(unsigned* puSize) const
{
    if (puSize == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    *puSize = m_uMtu - (IsIpv6() ? ms_uRTP_IPV6_OVERHEAD : ms_uRTP_IPV4_OVERHEAD) - ms_uRTP_UDP_OVERHEAD;
    return resS_OK;
}

// The transport is the end of the outgoing chain, so a following step is accepted and ignored.
QvResult CRtpTransportBase::SetNextOutgoingStep(IPrivateRtpOutgoingStep* /*pNext*/)
{
    return resS_OK;
}

void CRtpTransportBase::SetMtu(unsigned uMtu)
{
    m_uMtu = uMtu;
    m_bMtuSet = true;
}

// ---------------------------------------------------------------------------------------------
// Bindings

QvResult CRtpTransportBase::BindIncomingRtcpPacketHandler(IPrivateRtcpIncoming* pHandler,
                                                          IRtcpPacketAllocator* pAllocator)
{
    // Binding needs a session and must come before the transport can receive. The handler and the
    // allocator are kept as plain pointers without a reference, so they must outlive the binding.
    QvAssert(m_pRtpSession != nullptr && m_pRtcpIncoming == nullptr);
    QvAssert(!IsAbleToReceive() && !IsAbleToSendRtp() && !IsAbleToSendRtcp());
    if (pHandler == nullptr || pAllocator == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    m_pRtcpIncoming = pHandler;
    m_pRtcpPacketAllocator = pAllocator;
    return resS_OK;
}

QvResult CRtpTransportBase::BindIncomingRtpPacketHandler(IPrivateRtpIncoming* pHandler, IRtpPacketAllocator* pAllocator)
{
    QvAssert(m_pRtpSession != nullptr && m_pRtpIncoming == nullptr);
    QvAssert(!IsAbleToReceive() && !IsAbleToSendRtp() && !IsAbleToSendRtcp());
    if (pHandler == nullptr || pAllocator == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    m_pRtpIncoming = pHandler;
    m_pRtpPacketAllocator = pAllocator;
    return resS_OK;
}

void CRtpTransportBase::UnbindIncomingRtcpPacketHandler()
{
    QvAssert(!IsAbleToReceive() && !IsAbleToSendRtp() && !IsAbleToSendRtcp());
    // The pending packet has to go back to the allocator that created it, so this comes before the
    // pointer to the allocator is cleared.
    if (m_pPendingRtcp != nullptr && m_pRtcpPacketAllocator != nullptr)
    {
        m_pRtcpPacketAllocator->ReleaseRtcpPacket(m_pPendingRtcp);
        m_pPendingRtcp = nullptr;
    }
    m_pRtcpIncoming = nullptr;
    m_pRtcpPacketAllocator = nullptr;
}

void CRtpTransportBase::UnbindIncomingRtpPacketHandler()
{
    QvAssert(!IsAbleToReceive() && !IsAbleToSendRtp() && !IsAbleToSendRtcp());
    // As for RTCP, the packet waiting for the next read is returned while its allocator is still
    // known.
    if (m_pPendingRtp != nullptr && m_pRtpPacketAllocator != nullptr)
    {
        m_pRtpPacketAllocator->ReleaseRtpPacket(m_pPendingRtp);
        m_pPendingRtp = nullptr;
    }
    m_pRtpIncoming = nullptr;
    m_pRtpPacketAllocator = nullptr;
}

void CRtpTransportBase::AddUnknownRtpPacketHandler(IPrivateRtpUnknownPacketHandler* pHandler)
{
    for (unsigned i = 0; i < m_lstUnknownPacketHandlers.GetSize(); ++i)
    {
        QvAssert(m_lstUnknownPacketHandlers[i] != pHandler);
        // A handler entered twice could be offered the same datagram twice, so a repeated one is
        // left out even where assertions are off.
        if (m_lstUnknownPacketHandlers[i] == pHandler)
        {
            return;
        }
    }
    // The order of adding is the order of asking: HandOverUnknown stops at the first handler that
    // takes the datagram.
    m_lstUnknownPacketHandlers.Append(pHandler);
}

void CRtpTransportBase::RemoveUnknownRtpPacketHandler(IPrivateRtpUnknownPacketHandler* pHandler)
{
    for (unsigned i = 0; i < m_lstUnknownPacketHandlers.GetSize(); ++i)
    {
        if (m_lstUnknownPacketHandlers[i] == pHandler)
        {
            m_lstUnknownPacketHandlers.Erase(i, 1);
            return;
        }
    }
    QvAssert(false);
}

void CRtpTransportBase::ReleaseAllAddresses()
{
    // Handlers and allocators stay bound here, so the transport can be given new addresses without
    // binding again.
    if (m_pPendingRtp != nullptr && m_pRtpPacketAllocator != nullptr)
    {
        m_pRtpPacketAllocator->ReleaseRtpPacket(m_pPendingRtp);
    }
    m_pPendingRtp = nullptr;
    if (m_pPendingRtcp != nullptr && m_pRtcpPacketAllocator != nullptr)
    {
        m_pRtcpPacketAllocator->ReleaseRtcpPacket(m_pPendingRtcp);
    }
    m_pPendingRtcp = nullptr;
    // The next socket starts with a TOS of its own, so the next packet must set it again even if
    // the encoding has not changed.
    m_uLastTos = 0xFFFF;
    // The stream is forgotten and counts as quiet, so on the new addresses the first stream that
    // passes its probation can be taken without waiting for the old one.
    m_bSsrcKnown = false;
    m_uSsrcQuietTicks = ms_uSSRC_QUIET_TICKS;
    m_bPayloadTypesKnown = false;
}

// ---------------------------------------------------------------------------------------------
// Sending

QvResult CRtpTransportBase::ProcessOutgoingRtpPacket(CRtpPacket* pPacket)
{
    QvAssert(pPacket != nullptr && m_pRtpSession != nullptr && m_pRtpPacketAllocator != nullptr);
    QvAssert(IsAbleToReceive() && IsAbleToSendRtp());
    if (pPacket == nullptr || m_pRtpSession == nullptr || m_pRtpPacketAllocator == nullptr || !IsAbleToSendRtp())
    {
        return resFE_INVALID_STATE;
    }
    const IRtpEncodingCfg::ERtpEncoding eEncoding = pPacket->GetPayloadEncoding();
    QvAssert(eEncoding < IRtpEncodingCfg::eRTP_ENCODING_MAX);
    CSharedPtr<IRtpEncodingCfgContainer> spContainer;
    if (QV_SUCCEEDED(m_pRtpSession->QueryIf(&IID_IRtpEncodingCfgContainer, spContainer.Receive())))
    {
        const CSharedPtr<IRtpEncodingCfg> spCfg = AdoptShared(spContainer->GetRtpEncodingCfg(eEncoding));
        IRtpEncodingCfg* const pCfg = spCfg.Get();
        if (pCfg != nullptr)
        {
            const uint8_t uTos = pCfg->GetIpTos();
            // The TOS belongs to the encoding while the socket is shared by all of them. It is set
            // when it changes and not for each packet: values 184, 184, 136 lead to two calls.
            if (uTos != m_uLastTos)
            {
                m_uLastTos = uTos;
                SetIpTosHelper(uTos);
            }
        }
    }
    spContainer.Reset(nullptr);
    const QvResult res = SendRtpData(pPacket->GetHeaderPtr(), pPacket->GetPacketSize());
    // A packet that was sent is released here. After a failure it still belongs to the caller, and
    // the same holds for the early return above.
    if (QV_SUCCEEDED(res))
    {
        m_pRtpPacketAllocator->ReleaseRtpPacket(pPacket);
    }
    return res;
}

QvResult CRtpTransportBase::ProcessOutgoingRtcpPacket(CRtcpPacket* pPacket)
{
    QvAssert(pPacket != nullptr && m_pRtcpPacketAllocator != nullptr && IsRtcpUsed());
    if (pPacket == nullptr || m_pRtcpPacketAllocator == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    // Reports are sent only when the transport can receive too, which for the socket transport
    // means that both sockets are set.
    if (!IsAbleToReceive() || !IsAbleToSendRtcp())
    {
        return resFE_INVALID_STATE;
    }
    const QvResult res = SendRtcpData(pPacket->GetBuffer(), pPacket->GetSize());
    if (QV_FAILED(res))
    {
        QvTrace4(0, &g_stRtpStack, "[SesId:%u] CRtpTransportBase(%p)::ProcessOutgoingRtcpPacket() - Send failed: %s",
                 SessionId(), this, QvResultGetMsgStr(res));
        return res;
    }
    // Released on success alone; each failing return above leaves the packet with the caller.
    m_pRtcpPacketAllocator->ReleaseRtcpPacket(pPacket);
    return resS_OK;
}

// ---------------------------------------------------------------------------------------------
// Receiving

void CRtpTransportBase::GetCounters(SRtpTransportCounters* pCounters)
{
    if (pCounters == nullptr)
    {
        return;
    }
    // Taken so that the counters are copied as one consistent set; the socket transport holds the
    // same lock while it reads.
    CScopedLock lock(m_pStackMgr);
    *pCounters = m_stCounters;
}

// When enabled, RankOf accepts sources other than the announced one without SRTP, and AdmitRtcp
// lets reports follow the host whose RTP was taken.
void CRtpTransportBase::EnableLatchingWithoutSrtp(bool bEnable)
{
    CScopedLock lock(m_pStackMgr);
    m_bLatchWithoutSrtp = bEnable;
}

void CRtpTransportBase::SetSignallingHost(const CSocketAddr* pHost)
{
    CScopedLock lock(m_pStackMgr);
    // The host is given to the RTP learner alone; the RTCP address follows through FollowWithRtcp
    // or a latch of its own. A null or invalid address clears the host.
    CRtpSourceLearner& rLearner = RtpRemote().m_learner;
    if (pHost != nullptr && pHost->IsValidAddress())
    {
        rLearner.SetSignallingHost(EndpointOf(*pHost));
    }
    else
    {
        rLearner.ClearSignallingHost();
    }
}

void CRtpTransportBase::Drop(bool bRtp, SRtpTransportCounters::EReason eReason)
{
    ++(bRtp ? m_stCounters.m_auRtpDropped : m_stCounters.m_auRtcpDropped)[eReason];
}

// Starts a new round of reading: the time is fixed, both budgets are refilled, and the SRTP state
// and payload types are looked up afresh on first use. A transport that does not call it works
// without ticks: NowMs reads the clock, the lookups are repeated each time and IsStreamHeard stays
// false.
void CRtpTransportBase::StartTick()
{
    m_bTicking = true;
    m_uTickMs = CTimer::GetSystemUpTimeMs();
    m_bSrtpOnKnown = false;
    m_stRtpBudget = {ms_uMAX_OWN_PER_TICK, ms_uMAX_OTHER_PER_TICK};
    m_stRtcpBudget = {ms_uMAX_OWN_PER_TICK, ms_uMAX_OTHER_PER_TICK};
    m_bPayloadTypesKnown = false;
    // Stops at the limit so that a long silence cannot wrap the count. An accepted packet of the
    // stream sets it back to zero.
    if (m_uSsrcQuietTicks < ms_uSSRC_QUIET_TICKS)
    {
        ++m_uSsrcQuietTicks;
    }
}

// Takes one datagram off the budget and returns false when it is used up: with 2 left, the answers
// are true, true, false. The stream's own packets and those of others are counted apart, so a
// flood from elsewhere cannot use up the stream's share.
bool CRtpTransportBase::Spend(bool bRtp, bool bOwn)
{
    SBudget& rBudget = bRtp ? m_stRtpBudget : m_stRtcpBudget;
    unsigned& ruLeft = bOwn ? rBudget.m_uOwn : rBudget.m_uOther;
    if (ruLeft == 0)
    {
        return false;
    }
    // The largest value means no limit and is therefore not counted down.
    if (ruLeft != ~0u)
    {
        --ruLeft;
    }
    return true;
}

namespace
{
// The SSRC field of an RTP datagram of at least 12 bytes.
uint32_t RawSsrc(const unsigned char* puData)
{
    return (static_cast<uint32_t>(puData[8]) << 24) | (static_cast<uint32_t>(puData[9]) << 16) |
           (static_cast<uint32_t>(puData[10]) << 8) | puData[11];
}

uint16_t RawSeq(const unsigned char* puData)
{
    // Network byte order, read byte by byte: 0x01 followed by 0x02 is 258.
    return static_cast<uint16_t>((puData[2] << 8) | puData[3]);
}

// Version 2, a whole header, and a payload type outside the range RTCP's packet types take.
bool IsRtpShaped(const unsigned char* puData, unsigned uSize)
{
    // The size is tested first, so that the bytes read here and by RawSsrc and RawSeq exist.
    if (uSize < CRtpPacket::uRTP_FIX_HEADER_SIZE || (puData[0] >> 6) != 2)
    {
        return false;
    }
    // The mask removes the marker bit. An RTCP sender report, type 200, becomes 72 and is refused,
    // while 0xE0, marker plus type 96, becomes 96 and passes.
    const unsigned uPayloadType = puData[1] & 0x7Fu;
    return uPayloadType < 72 || uPayloadType > 76;
}

// Each step can be undone, so different inputs give different 64-bit results. Collisions arise
// only where a caller combines or cuts values.
uint64_t Mix(uint64_t u)
{
    u ^= u >> 30;
    u *= 0xBF58476D1CE4E5B9ull;
    u ^= u >> 27;
    u *= 0x94D049BB133111EBull;
    return u ^ (u >> 31);
}

// Port and family go in beside the address, so two ports of one host are separate sources and
// cannot complete each other's runs. The words start at zero, which gives a shorter address a
// defined remainder.
uint64_t SourceHash(const CSocketAddr& rFrom)
{
    uint64_t auWords[2] = {};
    memcpy(auWords, rFrom.m_auAddress,
           sizeof(auWords) < sizeof(rFrom.m_auAddress) ? sizeof(auWords) : sizeof(rFrom.m_auAddress));
    return Mix(auWords[0] ^ Mix(auWords[1] ^ (static_cast<uint64_t>(rFrom.GetPort()) << 1 | rFrom.GetFamily())));
}
}  // namespace

// Holds from the moment a stream is taken or heard until ms_uSSRC_QUIET_TICKS ticks have started
// without an accepted packet of it. Until then another SSRC from the same remote address is kept
// out.
bool CRtpTransportBase::IsStreamHeard() const
{
    return m_bTicking && m_bSsrcKnown && m_uSsrcQuietTicks < ms_uSSRC_QUIET_TICKS;
}

// A missing session or service counts as SRTP being off.
bool CRtpTransportBase::IsSrtpOn() const
{
    CSharedPtr<ISrtpCfg> spCfg;
    if (m_pRtpSession == nullptr ||
        QV_FAILED(m_pRtpSession->GetService(IRtpSession::eSVC_SRTP, &IID_ISrtpCfg, spCfg.Receive())))
    {
        return false;
    }
    return spCfg->GetSrtpEnable();
}

// Unlike IsSrtpOn this is also true for a service that is present but disabled. RecvRtp uses it to
// decide who checks the padding.
bool CRtpTransportBase::HasSrtpService() const
{
    CSharedPtr<ISrtpCfg> spCfg;
    if (m_pRtpSession == nullptr ||
        QV_FAILED(m_pRtpSession->GetService(IRtpSession::eSVC_SRTP, &IID_ISrtpCfg, spCfg.Receive())))
    {
        return false;
    }
    return true;
}

// To be asked right after the packet went through the chain, because the SRTP service remembers
// the last buffer that unprotected and no earlier one. The pointer merely identifies the packet,
// which may already belong to somebody else, so it must not be read through.
bool CRtpTransportBase::HasProven(const void* pBuffer) const
{
    CSharedPtr<IPrivateRtpSrtpSourceCheck> spCheck;
    if (m_pRtpSession == nullptr || !IsSrtpOn() ||
        QV_FAILED(
            m_pRtpSession->GetService(IRtpSession::eSVC_SRTP, &IID_IPrivateRtpSrtpSourceCheck, spCheck.Receive())))
    {
        // Without SRTP nothing can be authenticated: the probation was the proof.
        return true;
    }
    return spCheck->HasAuthenticated(pBuffer);
}

// Keeps the negotiated incoming types as 128 bits in two words, rebuilt once a tick or, without
// ticks, on each call. Type 96 is bit 32 of word 1, as 96 >> 6 is 1 and 96 & 63 is 32.
bool CRtpTransportBase::IsNegotiatedPayloadType(uint8_t uPayloadType)
{
    if (!m_bPayloadTypesKnown || !m_bTicking)
    {
        m_auPayloadTypes[0] = 0;
        m_auPayloadTypes[1] = 0;
        CSharedPtr<IRtpEncodingCfgContainer> spContainer;
        // Without a session or container both words stay zero and no type is accepted.
        if (m_pRtpSession != nullptr &&
            QV_SUCCEEDED(m_pRtpSession->QueryIf(&IID_IRtpEncodingCfgContainer, spContainer.Receive())))
        {
            for (unsigned e = IRtpEncodingCfg::eRTP_ENCODING_MIN; e < IRtpEncodingCfg::eRTP_ENCODING_MAX; ++e)
            {
                const CSharedPtr<IRtpEncodingCfg> spCfg =
                    AdoptShared(spContainer->GetRtpEncodingCfg(static_cast<IRtpEncodingCfg::ERtpEncoding>(e)));
                IRtpEncodingCfg* const pCfg = spCfg.Get();
                if (pCfg == nullptr)
                {
                    continue;
                }
                const uint8_t uType = pCfg->GetPayloadType(IRtpEncodingCfg::ePT_INCOMING);
                // Disabled encodings are left out, and a value of 128 or more is no payload type
                // and would index past the two words.
                if (pCfg->GetEnable() && uType < 128)
                {
                    m_auPayloadTypes[uType >> 6] |= uint64_t{1} << (uType & 63);
                }
            }
        }
        m_bPayloadTypesKnown = true;
    }
    return (m_auPayloadTypes[uPayloadType >> 6 & 1] >> (uPayloadType & 63) & 1) != 0;
}

// SSRC and sequence number fill separate bits, 32 above 16, so each pair is distinct before
// mixing. The salt makes the slots unpredictable to a sender.
uint64_t CRtpTransportBase::SeenKey(uint64_t uSourceHash, uint32_t uSsrc, uint16_t uSeq) const
{
    return Mix(uSourceHash ^ m_uSeenSalt ^ (static_cast<uint64_t>(uSsrc) << 16 | uSeq));
}

// The table holds a fingerprint of every recent packet of streams not taken; a packet continues a
// run when its predecessors are there. A flood of changing SSRCs never makes a run, and however
// fast it is it can only overwrite slots, never start or lengthen a run of the peer's stream.
bool CRtpTransportBase::PassesProbation(const CSocketAddr& rFrom, uint32_t uSsrc, uint16_t uSeq, unsigned uRun)
{
    // The table is created when the first candidate appears, so a session whose packets all take
    // the direct path in AdmitRtp does not pay for it.
    if (m_puSeen == nullptr)
    {
        m_puSeen.reset(new (std::nothrow) uint32_t[ms_uSEEN_SLOTS]());
        if (m_puSeen == nullptr)
        {
            // Without the table no run can be shown, so the packet fails its probation and the
            // next one tries the allocation again.
            return false;
        }
        // Must not block the media thread. If the system has no random bytes ready, the object's
        // address and the time serve as salt.
        if (getrandom(&m_uSeenSalt, sizeof(m_uSeenSalt), GRND_NONBLOCK) != static_cast<ssize_t>(sizeof(m_uSeenSalt)))
        {
            m_uSeenSalt = Mix(reinterpret_cast<uintptr_t>(this) ^ static_cast<uint64_t>(time(nullptr)));
        }
    }
    const uint64_t uSource = SourceHash(rFrom);
    const uint64_t uKey = SeenKey(uSource, uSsrc, uSeq);
    // The low bits choose the slot, which requires the slot count to be a power of two; the upper
    // 32 bits are the fingerprint. The lowest bit is forced on, so an empty slot, which is zero,
    // can match no packet.
    m_puSeen[uKey & (ms_uSEEN_SLOTS - 1)] = static_cast<uint32_t>(uKey >> 32) | 1u;
    // Looks for the uRun - 1 packets before this one. With a run of 3, sequence 0 needs 65535 and
    // 65534, which the 16-bit cast provides. Reordering merely delays success: after 10, 12, 11
    // the run is complete at 13. A run of 1 passes at once.
    for (unsigned u = 1; u < uRun; ++u)
    {
        const uint64_t uBefore = SeenKey(uSource, uSsrc, static_cast<uint16_t>(uSeq - u));
        if (m_puSeen[uBefore & (ms_uSEEN_SLOTS - 1)] != (static_cast<uint32_t>(uBefore >> 32) | 1u))
        {
            return false;
        }
    }
    return true;
}

// Announcing the same address again keeps an address learnt since and tells the learner alone. A
// different one discards what was learnt, and clearing m_bHeld lets RTCP move once more.
void CRtpTransportBase::SRemote::Announce(const CSocketAddr& rAddress, uint64_t uNowMs)
{
    if (rAddress == m_announced && m_announced.IsValid())
    {
        m_learner.Announce(EndpointOf(rAddress), uNowMs);
        return;
    }
    m_address = rAddress;
    m_announced = rAddress;
    m_bHeld = false;
    m_learner.Announce(EndpointOf(rAddress), uNowMs);
}

SRtpSourceEndpoint CRtpTransportBase::EndpointOf(const CSocketAddr& rAddress)
{
    return rAddress.GetFamily() == CSocketAddr::eINET6
               ? SRtpSourceEndpoint::FromIpv6(rAddress.m_auAddress, rAddress.GetPort())
               : SRtpSourceEndpoint::FromIpv4(rAddress.m_auAddress, rAddress.GetPort());
}

// All packets of a tick get the same time, taken when the tick started.
uint64_t CRtpTransportBase::NowMs() const
{
    return m_bTicking ? m_uTickMs : CTimer::GetSystemUpTimeMs();
}

// Asks the service at most once a tick, since the question comes up for each datagram and needs an
// interface lookup.
bool CRtpTransportBase::IsSrtpOnThisTick()
{
    if (!m_bTicking)
    {
        return IsSrtpOn();
    }
    if (!m_bSrtpOnKnown)
    {
        m_bSrtpOn = IsSrtpOn();
        m_bSrtpOnKnown = true;
    }
    return m_bSrtpOn;
}

// Ranks the source first as it stands without SRTP. That rank counts if the source is the
// announced one, or if it is acceptable and latching without SRTP is allowed. Otherwise SRTP must
// be on, and the learner is asked again with its second argument true.
ERtpSourceRank CRtpTransportBase::RankOf(const SRemote& rRemote, const SRtpSourceEndpoint& rSource)
{
    const ERtpSourceRank eRank = rRemote.m_learner.Rank(rSource, false);
    if (eRank == eRTP_SOURCE_ANNOUNCED || (eRank != eRTP_SOURCE_NEVER && m_bLatchWithoutSrtp))
    {
        return eRank;
    }
    return IsSrtpOnThisTick() ? rRemote.m_learner.Rank(rSource, true) : eRTP_SOURCE_NEVER;
}

// Sorts a datagram before any costly work. eKIND_RAW is not RTP and goes to the unknown-packet
// handlers, eKIND_OWN belongs to the stream already taken, and eKIND_CANDIDATE may take over once
// the chain has proven it. The rank is written for a candidate alone. No address moves here.
bool CRtpTransportBase::AdmitRtp(const CSocketAddr& rFrom, const unsigned char* puData, unsigned uSize, EKind* peKind,
                                 ERtpSourceRank* peRank)
{
    SRemote& rRemote = RtpRemote();
    if (!rRemote.m_address.IsValid())
    {
        Drop(true, SRtpTransportCounters::eNO_REMOTE);
        return false;
    }
    const bool bFromRemote = rFrom == rRemote.m_address;
    const SRtpSourceEndpoint source = EndpointOf(rFrom);
    const ERtpSourceRank eRank = RankOf(rRemote, source);
    // The current remote address gets through whatever its rank, because it may have been learnt
    // under conditions that no longer hold.
    if (!bFromRemote && eRank == eRTP_SOURCE_NEVER)
    {
        Drop(true, SRtpTransportCounters::eFOREIGN_SOURCE);
        return false;
    }
    if (!IsRtpShaped(puData, uSize))
    {
        // What is not RTP cannot go through probation, so it is accepted from the current remote
        // address alone.
        if (!bFromRemote)
        {
            Drop(true, SRtpTransportCounters::eFOREIGN_SOURCE);
            return false;
        }
        *peKind = eKIND_RAW;
        return true;
    }
    const uint32_t uSsrc = RawSsrc(puData);
    // The usual case ends here: a known SSRC from the current remote address needs neither the
    // payload type check nor probation.
    if (bFromRemote && m_bSsrcKnown && uSsrc == m_uSsrc)
    {
        *peKind = eKIND_OWN;
        return true;
    }
    // Another source waits until the learnt one may be given up for it (with SRTP its packet must
    // authenticate, which the chain tells), and is not on probation meanwhile.
    const bool bSrtp = IsSrtpOnThisTick();
    const uint16_t uSeq = RawSeq(puData);
    if (!bFromRemote && !rRemote.m_learner.MayTake(source, eRank, uSsrc, uSeq, bSrtp, NowMs()))
    {
        Drop(true, SRtpTransportCounters::eFOREIGN_SOURCE);
        return false;
    }
    // The taken stream from another source goes on where a NAT moved it, or comes back after its
    // pause: not a packet is held.
    const bool bTakenStream = !bFromRemote && rRemote.m_learner.ContinuesTakenStream(uSsrc, uSeq);
    // The length of the run depends on how much speaks for the source. A continued stream needs no
    // predecessor, the announced address or SRTP gives the announced length, and the rest use the
    // other one.
    const unsigned uRun = bTakenStream                              ? 1
                          : eRank == eRTP_SOURCE_ANNOUNCED || bSrtp ? ms_uPROBATION_ANNOUNCED
                                                                    : ms_uPROBATION_OTHER;
    // The payload type is tested first, so packets of a type that was not negotiated leave no
    // fingerprint in the table.
    if (!IsNegotiatedPayloadType(puData[1] & 0x7F) || !PassesProbation(rFrom, uSsrc, uSeq, uRun))
    {
        Drop(true, SRtpTransportCounters::eON_PROBATION);
        return false;
    }
    // Another stream of the remote waits until the stream has gone quiet.
    if (bFromRemote && IsStreamHeard())
    {
        // Tested after probation on purpose: the waiting stream has recorded its packets by then,
        // so it can be accepted on its next packet once the present stream has gone quiet.
        Drop(true, SRtpTransportCounters::eFOREIGN_SSRC);
        return false;
    }
    *peKind = eKIND_CANDIDATE;
    *peRank = eRank;
    return true;
}

// Called for a proven candidate. From here on its SSRC is the one AdmitRtp lets through directly,
// and the quiet period starts anew.
void CRtpTransportBase::TakeStream(const CSocketAddr& rFrom, uint32_t uSsrc, uint16_t uSeq, ERtpSourceRank eRank)
{
    m_bSsrcKnown = true;
    m_uSsrc = uSsrc;
    m_uSsrcQuietTicks = 0;
    SRemote& rRemote = RtpRemote();
    rRemote.m_learner.Take(EndpointOf(rFrom), eRank, uSsrc, uSeq, NowMs());
    // A new SSRC from the same address changes the stream but not the remote address, so nothing
    // is latched and RTCP stays where it is.
    if (rFrom != rRemote.m_address)
    {
        Latch(true, rFrom);
        FollowWithRtcp(rFrom, eRank == eRTP_SOURCE_ANNOUNCED);
    }
}

void CRtpTransportBase::NoteHeard(const CSocketAddr& rFrom, uint32_t uSsrc, uint16_t uSeq)
{
    CRtpSourceLearner& rLearner = RtpRemote().m_learner;
    // A packet of the stream that was accepted from another address without being proven must not
    // refresh the learner's view of the current source.
    if (rFrom != RtpRemote().m_address)
    {
        return;
    }
    if (rLearner.HasTaken())
    {
        rLearner.TakenSends(uSsrc, uSeq, NowMs());
        return;
    }
    // The stream was taken before the remote address changed and goes on from the new one.
    const SRtpSourceEndpoint source = EndpointOf(rFrom);
    rLearner.Take(source, rLearner.Rank(source, true), uSsrc, uSeq, NowMs());
}

// Keeps the RTCP address in step after RTP has moved, as reports would otherwise go on to the old
// place.
void CRtpTransportBase::FollowWithRtcp(const CSocketAddr& rFrom, bool bAnnounced)
{
    if (!IsRtcpUsed())
    {
        return;
    }
    SRemote& rRtcp = RtcpRemote();
    if (bAnnounced)
    {
        // RTP is back at its announced address, so RTCP returns to its own, provided one was
        // announced. It may latch again from there.
        if (rRtcp.m_announced.IsValid())
        {
            rRtcp.m_address = rRtcp.m_announced;
            rRtcp.m_bHeld = false;
        }
        return;
    }
    // RTCP has already settled on this host through an accepted report. Its real port is known, so
    // it is not replaced by a guess.
    if (rRtcp.m_bHeld && rRtcp.m_address.IsEqualAddress(rFrom))
    {
        return;
    }
    CSocketAddr rtcp(rFrom);
    // Assumes the usual neighbouring port: RTP from 5004 gives RTCP 5005. As m_bHeld is cleared, a
    // report from another port can still correct it.
    rtcp.SetPort(static_cast<uint16_t>(rFrom.GetPort() + 1));
    rRtcp.m_address = rtcp;
    rRtcp.m_bHeld = false;
}

// Returns whether the report may be processed. With *pbLatch set it comes from a new source, and
// the address moves after processing if the report has proven itself.
bool CRtpTransportBase::AdmitRtcp(const CSocketAddr& rFrom, bool* pbLatch)
{
    *pbLatch = false;
    SRemote& rRemote = RtcpRemote();
    if (!rRemote.m_address.IsValid())
    {
        Drop(false, SRtpTransportCounters::eNO_REMOTE);
        return false;
    }
    if (rFrom == rRemote.m_address)
    {
        return true;
    }
    // Another source: with SRTP an authenticated report moves the address; without, reports from
    // the host whose RTP was taken do (their port may differ behind NAT).
    const CSocketAddr& rRtpSource = RtpRemote().m_address;
    // Applies only after RTP has left its announced address. Before that, a different port on the
    // same host is no sign that the peer has moved.
    const bool bRtpHost = rFrom.IsEqualAddress(rRtpSource) && RtpRemote().m_address != RtpRemote().m_announced;
    // Once a report from the remote address has been accepted, m_bHeld bars all others until the
    // address changes by announcement or follows RTP.
    if (!rRemote.m_bHeld && (IsSrtpOn() || (m_bLatchWithoutSrtp && bRtpHost)))
    {
        *pbLatch = true;
        return true;
    }
    Drop(false, SRtpTransportCounters::eFOREIGN_SOURCE);
    return false;
}

void CRtpTransportBase::Latch(bool bRtp, const CSocketAddr& rFrom)
{
    SRemote& rRemote = bRtp ? RtpRemote() : RtcpRemote();
    rRemote.m_address = rFrom;
    // Counts moves made through this function. An RTCP address set by FollowWithRtcp is neither
    // counted nor traced.
    ++m_stCounters.m_uLatched;
    QvTrace4(0, &g_stRtpStack, "[SesId:%u] CRtpTransportBase(%p)::Latch() - %s remote address moved to %s:%u",
             SessionId(), this, bRtp ? "RTP" : "RTCP", rFrom.GetAddress(false).CStr(), rFrom.GetPort());
}

// Used when no packet can be created. The datagram is read and thrown away, since left in the
// socket it would still be first in line at the next read.
CRtpTransportBase::ERead CRtpTransportBase::DrainIntoEmergencyBuffer(bool bRtp)
{
    if (ms_puEmergencyBuffer == nullptr)
    {
        ms_puEmergencyBuffer = new (std::nothrow) unsigned char[uEMERGENCY_BUFFER_SIZE];
        if (ms_puEmergencyBuffer == nullptr)
        {
            // With no memory for the buffer either, the read loop is ended instead of being
            // repeated without progress.
            return eREAD_NOTHING;
        }
    }
    unsigned uSize = 0;
    CSocketAddr from;
    const QvResult res = bRtp ? RecvRtpData(ms_puEmergencyBuffer, uEMERGENCY_READ_SIZE, &uSize, &from)
                              : RecvRtcpData(ms_puEmergencyBuffer, uEMERGENCY_READ_SIZE, &uSize, &from);
    if (QV_FAILED(res) || uSize == 0)
    {
        return eREAD_NOTHING;
    }
    Drop(bRtp, SRtpTransportCounters::eNO_PACKET);
    return eREAD_DROPPED;
}

// Not RTP: offered to the handlers of such datagrams, the packet stays for the next read.
CRtpTransportBase::ERead CRtpTransportBase::HandOverUnknown(unsigned uSize)
{
    bool bTaken = false;
    // Handlers get a pointer into the pending packet, which the next read overwrites, so they must
    // copy what they want to keep.
    for (unsigned i = 0; i < m_lstUnknownPacketHandlers.GetSize() && !bTaken; ++i)
    {
        bTaken = QV_SUCCEEDED(m_lstUnknownPacketHandlers[i]->HandleUnknownPacket(m_pPendingRtp->GetHeaderPtr(), uSize));
    }
    if (!bTaken)
    {
        Drop(true, SRtpTransportCounters::eUNPARSABLE);
    }
    // The same result is returned when a handler took the datagram: it was no accepted RTP packet,
    // and the caller merely needs to know that reading can go on.
    return eREAD_DROPPED;
}

CRtpTransportBase::ERead CRtpTransportBase::RecvRtp()
{
    // A packet left from a dropped datagram is used again, so a flood of refused datagrams causes
    // no allocations.
    if (m_pPendingRtp == nullptr)
    {
        m_pPendingRtp = m_pRtpPacketAllocator->CreateRtpPacket(CRtpPacket::uRTP_FIX_HEADER_SIZE);
        if (m_pPendingRtp == nullptr)
        {
            return DrainIntoEmergencyBuffer(true);
        }
    }
    unsigned uSize = 0;
    CSocketAddr from;
    const QvResult res = RecvRtpData(m_pPendingRtp->GetHeaderPtr(), m_pPendingRtp->GetPacketCapacity(), &uSize, &from);
    if (res == resFE_TARVOFW_NET_SOCK_MSGSIZE)
    {
        // Larger than any packet: the socket layer dropped it.
        Drop(true, SRtpTransportCounters::eUNPARSABLE);
        return eREAD_DROPPED;
    }
    // A size of zero with success is how a socket reports that nothing is waiting.
    if (QV_FAILED(res) || uSize == 0)
    {
        return eREAD_NOTHING;
    }
    const unsigned char* puRaw = m_pPendingRtp->GetHeaderPtr();
    EKind eKind = eKIND_RAW;
    ERtpSourceRank eRank = eRTP_SOURCE_NEVER;
    if (!AdmitRtp(from, puRaw, uSize, &eKind, &eRank))
    {
        return eREAD_DROPPED;
    }
    // The announced address's stream, and the taken one moved by a NAT, go on the budget of the
    // stream's own.
    const bool bOwn =
        eKind != eKIND_CANDIDATE || eRank == eRTP_SOURCE_ANNOUNCED ||
        (eKind == eKIND_CANDIDATE && RtpRemote().m_learner.ContinuesTakenStream(RawSsrc(puRaw), RawSeq(puRaw)));
    // Charged after admission, so datagrams already refused cost no budget. What it limits is the
    // work of parsing and of the chain behind it.
    if (!Spend(true, bOwn))
    {
        Drop(true, SRtpTransportCounters::eOVER_BUDGET);
        return eREAD_DROPPED;
    }
    // A datagram the SRTP service will unprotect has its padding checked there, once the trailer is gone.
    if (eKind == eKIND_RAW || QV_FAILED(m_pPendingRtp->ResizePacket(static_cast<uint16_t>(uSize))) ||
        QV_FAILED(m_pPendingRtp->Parse(!HasSrtpService())))
    {
        // RTP-shaped data that cannot be resized or parsed ends up here too, and is counted as
        // unparsable unless a handler takes it.
        return HandOverUnknown(uSize);
    }
    CRtpPacket* pPacket = m_pPendingRtp;
    // Given up before the call, because on success the packet belongs to the chain. The next read
    // creates a new one.
    m_pPendingRtp = nullptr;
    // The buffer address, SSRC and sequence number are noted beforehand, as the packet may be
    // changed or released during the call.
    const void* pBuffer = pPacket->GetHeaderPtr();
    const uint32_t uSsrc = RawSsrc(puRaw);
    const uint16_t uSeq = RawSeq(puRaw);
    const bool bAccepted = QV_SUCCEEDED(m_pRtpIncoming->ProcessIncomingRtpPacket(pPacket));
    // A candidate may prove itself and still be held back later in the chain (sequence probation).
    if (eKind == eKIND_CANDIDATE && HasProven(pBuffer))
    {
        TakeStream(from, uSsrc, uSeq, eRank);
    }
    // A refused packet comes back and is released here. This happens after the source was taken,
    // so an authenticated packet held back by a later step still moves the address.
    if (!bAccepted)
    {
        m_pRtpPacketAllocator->ReleaseRtpPacket(pPacket);
        Drop(true, SRtpTransportCounters::eREFUSED);
        return eREAD_DROPPED;
    }
    // Refused packets do not get here, so a stream whose packets all fail goes quiet and makes
    // room for another. A candidate just taken matches as well, since TakeStream has stored its
    // SSRC.
    if (m_bSsrcKnown && uSsrc == m_uSsrc)
    {
        m_uSsrcQuietTicks = 0;
        NoteHeard(from, uSsrc, uSeq);
    }
    ++m_stCounters.m_uRtpAccepted;
    return eREAD_ACCEPTED;
}

CRtpTransportBase::ERead CRtpTransportBase::RecvRtcp()
{
    if (m_pPendingRtcp == nullptr)
    {
        m_pPendingRtcp = m_pRtcpPacketAllocator->CreateRtcpPacket();
        if (m_pPendingRtcp == nullptr)
        {
            return DrainIntoEmergencyBuffer(false);
        }
    }
    unsigned uSize = 0;
    CSocketAddr from;
    const QvResult res = RecvRtcpData(m_pPendingRtcp->GetBuffer(), CRtcpPacket::uBUFFER_SIZE, &uSize, &from);
    if (res == resFE_TARVOFW_NET_SOCK_MSGSIZE)
    {
        Drop(false, SRtpTransportCounters::eUNPARSABLE);
        return eREAD_DROPPED;
    }
    if (QV_FAILED(res) || uSize == 0)
    {
        return eREAD_NOTHING;
    }
    bool bLatch = false;
    if (!AdmitRtcp(from, &bLatch))
    {
        return eREAD_DROPPED;
    }
    // A report that wants to move the address is charged to the budget for others, so such reports
    // cannot crowd out those from the known address.
    if (!Spend(false, !bLatch))
    {
        Drop(false, bLatch ? SRtpTransportCounters::eFOREIGN_SOURCE : SRtpTransportCounters::eOVER_BUDGET);
        return eREAD_DROPPED;
    }
    // Four bytes are just the common RTCP header, with no sender behind it.
    if (uSize <= 4)
    {
        Drop(false, SRtpTransportCounters::eUNPARSABLE);
        return eREAD_DROPPED;
    }
    QvAssert(uSize <= CRtcpPacket::uBUFFER_SIZE);
    m_pPendingRtcp->SetSize(uSize);
    CRtcpPacket* pPacket = m_pPendingRtcp;
    m_pPendingRtcp = nullptr;
    ERead eRead = eREAD_ACCEPTED;
    const void* pBuffer = pPacket->GetBuffer();
    const bool bAccepted = QV_SUCCEEDED(m_pRtcpIncoming->ProcessIncomingRtcpPacket(pPacket));
    // With SRTP, authentication is proof enough even if the report was then refused. Without it
    // HasProven is true for anything, so the report must at least have been accepted.
    if (bLatch && HasProven(pBuffer) && (bAccepted || IsSrtpOn()))
    {
        Latch(false, from);
        // The source is no longer foreign, so a refusal below is counted as eREFUSED.
        bLatch = false;
    }
    if (!bAccepted)
    {
        m_pRtcpPacketAllocator->ReleaseRtcpPacket(pPacket);
        Drop(false, bLatch ? SRtpTransportCounters::eFOREIGN_SOURCE : SRtpTransportCounters::eREFUSED);
        eRead = eREAD_DROPPED;
    }
    else
    {
        // An accepted report from the remote address settles the source: nobody latches later.
        RtcpRemote().m_bHeld = RtcpRemote().m_bHeld || !bLatch;
        ++m_stCounters.m_uRtcpAccepted;
    }
    // Prepared for the next read. A failure here does no harm, because a null pointer makes the
    // next call try again and then fall back to draining.
    m_pPendingRtcp = m_pRtcpPacketAllocator->CreateRtcpPacket();
    return eRead;
}
