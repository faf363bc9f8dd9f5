/*
 * Runs the RTCP side of one RTP session: it schedules and sends compound reports, and checks,
 * parses and distributes those that arrive. Initialize ties the object to the session's transport
 * and events; after that HandleEvent drives it, and in active mode the ePROCESS events count down
 * to the next report. An outgoing packet is created, filled by the Generate methods, shown to the
 * extensions, serialized, protected when SRTP is present and handed to the transport. An incoming
 * one is unprotected, parsed, used for the statistics, shown to the extensions and then given to
 * the bound handler or released.
 */
#include "Rtp/RtcpCore/CRtcpSession.h"
#include "Framework/Kernel/CMutex.h"

#include <string.h>

#include <new>

#include "Framework/Basic/QvAssert.h"
#include "Framework/Cap/CString.h"
#include "Framework/Crypto/CSecurePrngTarvoFw.h"
#include "Framework/ECom/EComFactory.h"
#include "Framework/ECom/EComShared.h"
#include "Framework/ECom/EComUtils.h"
#include "Framework/Kernel/CTimer.h"
#include "Framework/Network/CSocketAddr.h"
#include "Framework/Network/NetworkTools.h"
#include "Rtp/RtcpCore/CRtcpPacket.h"
#include "Rtp/RtcpCore/CRtcpPacketTypes.h"
#include "Rtp/RtpCore/CRtpCoreUtils.h"
#include "Rtp/RtpCore/CRtpPacket.h"

namespace
{
// The transport of an RTP session, held; empty when there is none.
CSharedPtr<IPrivateRtpTransport> TransportOf(IEComUnknown* pSession)
{
    // GetTransport hands over a reference of its own, so the result is adopted rather than shared
    // again; the holder returned to the caller releases it.
    const CSharedPtr<IPrivateRtpSession> spPrivate = QueryShared<IPrivateRtpSession>(pSession, IID_IPrivateRtpSession);
    return spPrivate ? AdoptShared(spPrivate->GetTransport()) : CSharedPtr<IPrivateRtpTransport>();
}

// Both intervals are midpoints: Randomize spreads them from half to one and a half times their
// value, so the first report leaves after 1250 to 3750 ms and later ones after 2500 to 7500 ms.
constexpr unsigned uFIRST_INTERVAL_MS = 2500;
constexpr unsigned uINTERVAL_MS = 5000;
// Time represented by one ePROCESS event. The counter holds events, not milliseconds, so report
// timing scales with the rate at which those events really arrive.
constexpr unsigned uTICK_MS = 10;
const char* const pszRTCP_DEFAULT_CNAME_VALUE = "unknown";

// Initialize registers and Terminate unregisters from this same list. An event handled in
// HandleEvent but absent here would not be registered for by this class.
constexpr uint32_t auREGISTERED_EVENTS[] = {CRtpCoreEvent::eLOCAL_SSRC_DEFINED,
                                            CRtpCoreEvent::eLOCAL_SSRC_INVALIDATED,
                                            CRtpCoreEvent::eSERVICE_ADDED,
                                            CRtpCoreEvent::eSERVICE_REMOVED,
                                            CRtpCoreEvent::ePROCESS,
                                            CRtpCoreEvent::eTRANSPORT_MODE_CHANGED};

// Copies a name of at most uMAX_NAME characters; pszOut must have room for uMAX_NAME + 1 bytes. A
// null or longer name is refused before anything is written, so the previous name stays in place.
// An empty name is accepted.
QvResult CopyName(char* pszOut, const char* pszIn)
{
    if (pszIn == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    // The scan stops one character past the limit, which is enough to tell a name that is too long
    // from one that just fits without walking the whole input.
    const size_t uLength = strnlen(pszIn, CRtcpSession::uMAX_NAME + 1);
    if (uLength > CRtcpSession::uMAX_NAME)
    {
        return resFE_INVALID_ARGUMENT;
    }
    memcpy(pszOut, pszIn, uLength);
    pszOut[uLength] = '\0';
    return resS_OK;
}

}  // namespace

uint64_t CRtcpSession::CDefaultTimeSource::GetCurrentTimeMs()
{
    return CTimer::GetSystemUpTimeMs();
}

// Builds an idle object: the tick counter is 0, so no report is due, and the random state stays
// unseeded until Initialize. The clock rate of 8000 holds only until the transport opens and the
// session's own rate is read.
CRtcpSession::CRtcpSession()
    : m_pRtpSession(nullptr),
      m_pStackMgr(nullptr),
      m_pIncomingHandler(nullptr),
      m_pTimeSource(&m_defaultTimeSource),
      m_eMode(eRTCP_MODE_ACTIVE),
      m_szCanonicalName{},
      m_szName{},
      m_bNameSet(false),
      m_uClockRate(8000),
      m_uAllocationCount(0),
      m_uLocalSsrc(0),
      m_uTickCounter(0),
      m_uRandomState(0),
      m_astExtensions{},
      m_uExtensionCount(0)
{
    ResetSenderStatistics();
    ResetReceiverStatistics();
    m_bDurationIsValid = false;
    m_uDurationStartMs = 0;
    m_uDurationStopMs = 0;
}

CRtcpSession::~CRtcpSession()
{
}

// The outer object is ignored. When the allocation fails, *ppCreated is set to null along with the
// error.
QvResult CRtcpSession::CreateInstance(IEComUnknown* /*pOuter*/, CEComUnknown** ppCreated)
{
    if (ppCreated == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    CRtcpSession* pObject = new (std::nothrow) CRtcpSession();
    *ppCreated = pObject;
    return pObject != nullptr ? resS_OK : resFE_OUT_OF_MEMORY;
}

QvResult CRtcpSession::InitializeCRtcpSession()
{
    return RegisterECom(&CLSID_CRtcpSession, &CRtcpSession::CreateInstance);
}

QvResult CRtcpSession::FinalizeCRtcpSession()
{
    return UnregisterECom(&CLSID_CRtcpSession);
}

// Resolves the four RTCP interfaces here and leaves the others to the base step. The casts matter
// because each interface is a different base of the object, with its own address.
QvResult CRtcpSession::NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface)
{
    if (ppInterface == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    if (IsEqualSEComGuid(pIid, &IID_IRtcpSession))
    {
        *ppInterface = static_cast<IRtcpSession*>(this);
    }
    else if (IsEqualSEComGuid(pIid, &IID_IPrivateRtcpIncoming))
    {
        *ppInterface = static_cast<IPrivateRtcpIncoming*>(this);
    }
    else if (IsEqualSEComGuid(pIid, &IID_IRtcpOutgoing))
    {
        *ppInterface = static_cast<IRtcpOutgoing*>(this);
    }
    else if (IsEqualSEComGuid(pIid, &IID_IRtcpPacketAllocator))
    {
        *ppInterface = static_cast<IRtcpPacketAllocator*>(this);
    }
    else
    {
        return CRtpStdIncomingOutgoingStep::NonDelegatingQueryIf(pIid, ppInterface);
    }
    // Reached only for the interfaces matched above; the base call returns earlier and this line
    // adds nothing to its result.
    NonDelegatingAddIfRef();
    return resS_OK;
}

// ---- Life cycle ----

QvResult CRtcpSession::Initialize(IRtpSession* pSession)
{
    // m_pRtpSession doubles as the "initialized" mark: a second call without a Terminate in
    // between is refused. The failure paths below that follow its assignment set it back to null.
    QvAssert(pSession != nullptr && m_pRtpSession == nullptr);
    if (pSession == nullptr || m_pRtpSession != nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    QvResult res = CRtpStdIncomingOutgoingStep::Initialize(pSession);
    if (QV_FAILED(res))
    {
        return res;
    }
    m_pRtpSession = pSession;

    // The report interval draws come from a generator of this session, seeded once from the
    // secure generator: nothing shares or predicts the sequence.
    uint8_t auSeed[8] = {};
    res = CSecurePrngTarvoFw::Generate(sizeof(auSeed), auSeed);
    if (QV_FAILED(res))
    {
        m_pRtpSession = nullptr;
        return res;
    }
    memcpy(&m_uRandomState, auSeed, sizeof(m_uRandomState));

    const CSharedPtr<IPrivateRtpTransport> spTransport = TransportOf(pSession);
    QvAssert(spTransport);
    if (!spTransport)
    {
        m_pRtpSession = nullptr;
        return resFE_INVALID_STATE;
    }
    // Two faces of the same transport are used: the private one, held just for this call, to bind
    // the incoming side, and IRtcpOutgoing, kept in m_spTransport for sending.
    spTransport->QueryIf(&IID_IRtcpOutgoing, m_spTransport.Receive());
    // The session registers itself both as the receiver of RTCP packets and as their allocator, so
    // packets the transport obtains this way are counted in m_uAllocationCount. The result of this
    // bind is what Initialize finally returns.
    res = spTransport->BindIncomingRtcpPacketHandler(static_cast<IPrivateRtcpIncoming*>(this),
                                                     static_cast<IRtcpPacketAllocator*>(this));
    QvAssert(QV_SUCCEEDED(res));

    // The stack outlives its sessions' services: borrowed.
    m_pStackMgr = AdoptShared(pSession->GetStackMgr()).Get();
    // Picks up an SRTP service that already exists. One that is added later arrives through
    // eSERVICE_ADDED in HandleEvent.
    if (QV_FAILED(pSession->GetService(IRtpSession::eSVC_SRTP, &IID_IPrivateRtcpSrtp, m_spIPrivateRtcpSrtp.Receive())))
    {
        m_spIPrivateRtcpSrtp.Detach();  // a failed query may leave its slot unset
    }
    if (const CSharedPtr<IRtpEventDispatcher> spDispatcher =
            QueryShared<IRtpEventDispatcher>(pSession, IID_IRtpEventDispatcher))
    {
        for (uint32_t uEvent : auREGISTERED_EVENTS)
        {
            spDispatcher->RegisterEventHandler(uEvent, this);
        }
    }
    // Puts mode, canonical name and time source back to their defaults, so values set before
    // Initialize do not survive it.
    Reset();
    return res;
}

// Undoes Initialize. The transport is unbound first so that it stops delivering packets to an
// object being taken apart. m_pRtpSession is cleared late because the dispatcher lookup, the
// extension removal and the traces still use it.
void CRtcpSession::Terminate()
{
    if (const CSharedPtr<IPrivateRtpTransport> spTransport = TransportOf(m_pRtpSession))
    {
        spTransport->UnbindIncomingRtcpPacketHandler();
    }
    m_spIPrivateRtcpSrtp.Reset(nullptr);
    // Removing from the end means no remaining entry has to be shifted. This path goes straight to
    // RemoveExtensionAt and so skips the closed-transport condition of RemoveExtension.
    while (m_uExtensionCount != 0)
    {
        RemoveExtensionAt(m_uExtensionCount - 1);
    }
    if (const CSharedPtr<IRtpEventDispatcher> spDispatcher =
            QueryShared<IRtpEventDispatcher>(m_pRtpSession, IID_IRtpEventDispatcher))
    {
        for (uint32_t uEvent : auREGISTERED_EVENTS)
        {
            spDispatcher->UnregisterEventHandler(uEvent, this);
        }
    }
    m_spTransport.Reset(nullptr);
    {
        // Checked after the extensions are gone, so packets they gave back while shutting down no
        // longer count.
        CScopedLock lock(m_mutexAllocation);
        if (m_uAllocationCount != 0)
        {
            QvTrace2(0, &g_stRtpStack,
                     "[SesId:%u] CRtcpSession(%p)::Terminate() - Error: %u RTCP packets are still allocated.",
                     CRtpCoreUtils::GetRtpSessionID(m_pRtpSession), static_cast<void*>(this), m_uAllocationCount);
        }
    }
    m_pRtpSession = nullptr;
    CRtpStdIncomingOutgoingStep::Terminate();
}

// Restores the defaults of mode, canonical name, local SSRC, statistics and time source. The name
// given to SetName, the bound handler and the extensions are left as they are.
void CRtcpSession::Reset()
{
    m_szCanonicalName[0] = '\0';
    m_eMode = eRTCP_MODE_ACTIVE;
    m_uLocalSsrc = 0;
    ResetSenderStatistics();
    ResetReceiverStatistics();
    m_pTimeSource = &m_defaultTimeSource;
}

// An object without a session counts as closed, so callers can use this before Initialize and
// after Terminate without testing the session pointer.
bool CRtcpSession::IsTransportClosed()
{
    return m_pRtpSession == nullptr || m_pRtpSession->GetTransportMode() == IRtpSession::eMODE_CLOSED;
}

// Without a private dispatcher the event is dropped. The event object is a temporary and pData is
// passed on as a bare pointer, so its target must stay valid during the call.
void CRtcpSession::DispatchPrivate(uint32_t uEvent, void* pData)
{
    if (const CSharedPtr<IPrivateRtpEventDispatcher> spDispatcher =
            QueryShared<IPrivateRtpEventDispatcher>(m_pRtpSession, IID_IPrivateRtpEventDispatcher))
    {
        spDispatcher->DispatchEvent(CRtpCoreEvent(uEvent, pData));
    }
}

// ---- Scheduling ----

uint32_t CRtcpSession::Randomize(uint32_t uValue)
{
    // xorshift64*, 31 bits taken from the top.
    m_uRandomState ^= m_uRandomState >> 12;
    m_uRandomState ^= m_uRandomState << 25;
    m_uRandomState ^= m_uRandomState >> 27;
    const uint64_t uRandom = (m_uRandomState * 0x2545F4914F6CDD1DULL) >> 33;
    // Scales the 31-bit draw to 0..uValue and adds half of uValue. For 5000 and a draw of 2^30,
    // the product 2^30 * 5001 shifted by 31 gives 2500, and the result is 5000; the extremes are
    // 2500 and 7500. The product is computed in 64 bits because it does not fit in 32.
    return uValue / 2 + static_cast<uint32_t>((uRandom * (static_cast<uint64_t>(uValue) + 1)) >> 31);
}

void CRtcpSession::SetFirstRtcpTransmissionInterval()
{
    // A draw of 1250 to 3750 ms becomes 125 to 375 ticks, so the counter is never armed with 0,
    // which would mean "no report scheduled".
    m_uTickCounter = Randomize(uFIRST_INTERVAL_MS) / uTICK_MS;
}

void CRtcpSession::HandleTickEvent()
{
    QvAssert(!IsTransportClosed());
    if (m_eMode != eRTCP_MODE_ACTIVE)
    {
        return;
    }
    // Zero means unarmed and is left alone; without the first test the decrement would wrap
    // around. Only the step from 1 to 0 sends.
    if (m_uTickCounter != 0 && --m_uTickCounter == 0)
    {
        SendRtcpPacket(false);
        // The next interval is drawn whether or not the send succeeded, so one failed report
        // delays RTCP by an interval and does not stop it.
        m_uTickCounter = Randomize(uINTERVAL_MS) / uTICK_MS;
        QvAssert(m_uTickCounter != 0);
    }
}

// Builds and sends one compound in a fixed order: report, SDES, packets from the extensions, then
// the optional BYE. The report has to lead, since a receiver in active mode, as in
// ProcessIncomingRtcpPacket, refuses a compound that starts with anything else.
QvResult CRtcpSession::SendRtcpPacket(bool bBye)
{
    CRtcpPacket* pPacket = CreateRtcpPacket();
    if (pPacket == nullptr)
    {
        return resFE_OUT_OF_MEMORY;
    }
    // A sender report is chosen when RTP has gone out since the last successful RTCP send, a
    // receiver report otherwise.
    QvResult res = m_uPacketsSentSinceRtcp != 0 ? GenerateSr(pPacket) : GenerateRr(pPacket);
    if (QV_SUCCEEDED(res))
    {
        res = GenerateSdes(pPacket);
    }
    if (QV_SUCCEEDED(res))
    {
        for (unsigned i = 0; i < m_uExtensionCount; ++i)
        {
            // The generator is called without a null test; AddExtension counts an entry only once
            // its generator has been obtained.
            m_astExtensions[i].spGenerator->AppendPackets(pPacket);
        }
        if (bBye)
        {
            res = GenerateBye(pPacket);
        }
    }
    if (QV_SUCCEEDED(res))
    {
        res = ProcessOutgoingRtcpPacket(pPacket);
    }
    // ProcessOutgoingRtcpPacket leaves a failed packet with its caller, so it is given back here.
    // After a success the packet belongs to the transport and must not be touched.
    if (QV_FAILED(res))
    {
        ReleaseRtcpPacket(pPacket);
    }
    return res;
}

// ---- Report generation ----

void CRtcpSession::FillReportBlock(SRtcpReportBlock* pstBlock)
{
    pstBlock->uSsrc = m_uRemoteSsrc;
    const uint32_t uFraction = GetFractionLost();
    // Keeps 24 bits, the width of the field, so that the shift below drops nothing. With 5 packets
    // lost and a fraction of 64 the word becomes (5 << 8) | 64 = 1344.
    const uint32_t uCumulative = GetPacketsLost() & 0x00FFFFFF;
    pstBlock->uFractionAndCumulativeLost = (uCumulative << 8) | uFraction;
    // m_uCycles is added without a shift, so it must already count wraps in steps of 65536: one
    // wrap and a highest sequence of 5 give 65541.
    pstBlock->uExtendedHighestSequence = m_uCycles + m_uMaxSeq;
    // The running jitter is kept multiplied by 16 to preserve its fraction; a stored 160 is
    // reported as 10 timestamp units.
    pstBlock->uJitter = m_uJitter >> 4;
    pstBlock->uLsr = m_uLsr;
    pstBlock->uDlsr = GetDelaySinceLastSr();
}

// Shared body of GenerateSr and GenerateRr. BuildPacket adds a report to the compound and returns
// its type structure, which is then filled in place under the stack lock.
QvResult CRtcpSession::GenerateReport(CRtcpPacket* pPacket, bool bSenderReport)
{
    if (pPacket == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    CScopedLock lock(m_pStackMgr);
    // There is at most one block, for the one remote source being tracked, and none until RTP has
    // been received. The count is also the capacity of the new packet, so block 0 may be written
    // only when it is 1.
    const uint8_t uBlocks = m_uRtpReceived != 0 ? 1 : 0;
    if (bSenderReport)
    {
        // With no RTP sent there is nothing to put in a sender report: the call succeeds and
        // leaves the compound as it was.
        if (m_uPacketsSent == 0)
        {
            return resS_OK;
        }
        CRtcpPacketSr::SRtcpSrInfo stInfo{uBlocks};
        CRtcpPacketSr::SSr* pstSr = nullptr;
        QvResult res = CRtcpPacketFactory::BuildPacket(CRtcpPacketFactory::eTYPE_SR, &stInfo, pPacket,
                                                       reinterpret_cast<void**>(&pstSr));
        if (QV_FAILED(res))
        {
            return res;
        }
        pstSr->uSsrc = m_uLocalSsrc;
        GetTimestamps(&pstSr->uNtpMsw, &pstSr->uNtpLsw, &pstSr->uRtpTimestamp);
        pstSr->uPacketCount = m_uPacketsSent;
        pstSr->uOctetCount = m_uOctetsSent;
        if (uBlocks != 0)
        {
            FillReportBlock(pstSr->m_ppstRrBlock[0]);
        }
        return resS_OK;
    }
    CRtcpPacketRr::SRtcpRrInfo stInfo{uBlocks};
    CRtcpPacketRr::SRr* pstRr = nullptr;
    QvResult res = CRtcpPacketFactory::BuildPacket(CRtcpPacketFactory::eTYPE_RR, &stInfo, pPacket,
                                                   reinterpret_cast<void**>(&pstRr));
    if (QV_FAILED(res))
    {
        return res;
    }
    pstRr->uSsrc = m_uLocalSsrc;
    if (uBlocks != 0)
    {
        FillReportBlock(pstRr->m_ppstRrBlock[0]);
    }
    return resS_OK;
}

QvResult CRtcpSession::GenerateSr(CRtcpPacket* pPacket)
{
    return GenerateReport(pPacket, true);
}

QvResult CRtcpSession::GenerateRr(CRtcpPacket* pPacket)
{
    return GenerateReport(pPacket, false);
}

// Appends one SDES chunk for the local SSRC, with the CNAME item and, once SetName has succeeded,
// a NAME item.
QvResult CRtcpSession::GenerateSdes(CRtcpPacket* pPacket)
{
    QvAssert(pPacket != nullptr);
    if (pPacket == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    // An empty canonical name is replaced by a default of the form "unknown@" plus the local IPv4
    // address. The address is left out when there is no sync socket or its RTP address is not
    // IPv4.
    if (m_szCanonicalName[0] == '\0')
    {
        CString strName(pszRTCP_DEFAULT_CNAME_VALUE);
        strName = strName + "@";
        const CSharedPtr<IRtpTransportSyncSocket> spSocket =
            QueryShared<IRtpTransportSyncSocket>(TransportOf(m_pRtpSession).Get(), IID_IRtpTransportSyncSocket);
        QvAssert(spSocket);
        if (spSocket)
        {
            CSocketAddr local;
            if (QV_SUCCEEDED(spSocket->GetRtpLocalAddress(&local)) && local.GetFamily() == CSocketAddr::eINET)
            {
                const CSocketAddr any(CSocketAddr::eINET_ADDR_ANY, 0);
                strName = strName + GetLocalIPv4Addr(any).GetAddress(true).CStr();
            }
        }
        // The default is stored in the member, so later reports repeat the same CNAME and
        // GetCanonicalName returns it, until SetCanonicalName or Reset changes it.
        CopyName(m_szCanonicalName, strName.CStr());
    }
    // An SDES item carries its length in one byte, so these casts are exact only while uMAX_NAME
    // does not exceed 255.
    const uint8_t uCnameLength = static_cast<uint8_t>(strlen(m_szCanonicalName));
    const uint8_t uNameLength = static_cast<uint8_t>(strlen(m_szName));
    uint8_t uItems = m_bNameSet ? 2 : 1;
    // Both sizes are filled in, but uItems tells how many belong to the packet; with no name set,
    // the second one is outside the described items.
    uint8_t auSizes[2] = {uCnameLength, uNameLength};
    CRtcpPacketSdes::SRtcpSdesInfo stInfo{1, &uItems, auSizes};
    CRtcpPacketSdes::SSdes* pstSdes = nullptr;
    const QvResult res = CRtcpPacketFactory::BuildPacket(CRtcpPacketFactory::eTYPE_SDES, &stInfo, pPacket,
                                                         reinterpret_cast<void**>(&pstSdes));
    if (QV_FAILED(res))
    {
        return res;
    }
    CRtcpPacketSdes::SChunk* pstChunk = pstSdes->m_ppstSdesChunk[0];
    pstChunk->uSsrc = m_uLocalSsrc;
    // SDES item type 1 is CNAME and type 2, below, is NAME. The data is copied without a
    // terminator because the item's length delimits it.
    pstChunk->m_ppstSdesItem[0]->uType = 1;
    memcpy(pstChunk->m_ppstSdesItem[0]->m_puItemData, m_szCanonicalName, uCnameLength);
    if (m_bNameSet)
    {
        pstChunk->m_ppstSdesItem[1]->uType = 2;
        memcpy(pstChunk->m_ppstSdesItem[1]->m_puItemData, m_szName, uNameLength);
    }
    return resS_OK;
}

QvResult CRtcpSession::GenerateBye(CRtcpPacket* pPacket)
{
    QvAssert(pPacket != nullptr);
    if (pPacket == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    // One SSRC and a reason of length 0, so only the SSRC has to be filled in afterwards.
    CRtcpPacketBye::SRtcpByeInfo stInfo{1, 0};
    CRtcpPacketBye::SBye* pstBye = nullptr;
    const QvResult res = CRtcpPacketFactory::BuildPacket(CRtcpPacketFactory::eTYPE_BYE, &stInfo, pPacket,
                                                         reinterpret_cast<void**>(&pstBye));
    if (QV_SUCCEEDED(res))
    {
        pstBye->m_puSsrc[0] = m_uLocalSsrc;
    }
    return res;
}

// ---- RTCP traffic ----

QvResult CRtcpSession::ProcessOutgoingRtcpPacket(CRtcpPacket* pPacket)
{
    QvResult res = resS_OK;
    if (pPacket == nullptr)
    {
        res = resFE_INVALID_ARGUMENT;
    }
    else
    {
        CScopedLock lock(m_pStackMgr);
        if (IsTransportClosed() || m_eMode == eRTCP_MODE_OFF || m_spTransport == nullptr)
        {
            res = resFE_INVALID_STATE;
        }
        else
        {
            // Extensions run before GenerateBuffer, so they still work on the packet's structures
            // and what they change is serialized. SRTP then needs the finished bytes, and the
            // transport gets the protected ones.
            for (unsigned i = 0; i < m_uExtensionCount; ++i)
            {
                if (m_astExtensions[i].spOutgoingRtcp != nullptr)
                {
                    m_astExtensions[i].spOutgoingRtcp->ProcessOutgoingRtcp(pPacket);
                }
            }
            res = CRtcpPacketPrivateProxy::GenerateBuffer(pPacket);
            if (QV_SUCCEEDED(res) && m_spIPrivateRtcpSrtp != nullptr)
            {
                res = m_spIPrivateRtcpSrtp->RtcpProtect(pPacket);
            }
            if (QV_SUCCEEDED(res))
            {
                res = m_spTransport->ProcessOutgoingRtcpPacket(pPacket);
            }
            if (QV_SUCCEEDED(res))
            {
                // Remembered so that eLOCAL_SSRC_INVALIDATED sends a BYE even when only RTCP, and
                // no RTP, went out under this SSRC.
                m_uRtcpSent = 1;
                // Cleared only after a successful send: after a failure the next report is still a
                // sender report if RTP was sent.
                m_uPacketsSentSinceRtcp = 0;
                return res;
            }
        }
    }
    QvTrace4(0, &g_stRtpStack, "[SesId:%u] CRtcpSession(%p)::ProcessOutgoingRtcpPacket(): Error %x: %s",
             CRtpCoreUtils::GetRtpSessionID(m_pRtpSession), static_cast<void*>(this), res, QvResultGetMsgStr(res));
    return res;
}

QvResult CRtcpSession::ProcessIncomingRtcpPacket(CRtcpPacket* pPacket)
{
    // Takes ownership of the packet only on success. On an error return the packet is not released
    // here and stays with the caller.
    QvAssert(pPacket != nullptr);
    QvResult res = resS_OK;
    if (pPacket == nullptr)
    {
        res = resFE_INVALID_ARGUMENT;
    }
    else if (IsTransportClosed() || m_eMode == eRTCP_MODE_OFF)
    {
        res = resFE_INVALID_STATE;
    }
    else
    {
        const uint8_t* puBuffer = pPacket->GetBuffer();
        // The sender SSRC is read below: a compound shorter than a report header is refused.
        if (pPacket->GetSize() < 8)
        {
            res = resFE_RTP_MALFORMED_PACKET;
        }
        else if (m_eMode == eRTCP_MODE_ACTIVE)
        {
            // Active mode requires version 2 without padding on the first packet, and a type of
            // 200 or 201 (SR or RR); masking the lowest bit accepts both. For example, 0x81 0xC9
            // passes, an RR with one block, while 0xA1 0xC9 fails on its padding bit.
            if ((puBuffer[0] & 0xE0) != 0x80 || (puBuffer[1] & 0xFE) != 0xC8)
            {
                res = resFE_RTP_MALFORMED_PACKET;
            }
        }
        else if (puBuffer[1] > 207 || ((puBuffer[0] & 0xE0) != 0x80 && puBuffer[1] < 200))
        {
            // In the remaining mode a report need not come first. Types above 207 are refused, and
            // types below 200 are refused when the first byte does not show version 2 without
            // padding.
            res = resFE_RTP_MALFORMED_PACKET;
        }
    }
    if (QV_SUCCEEDED(res) && m_spIPrivateRtcpSrtp != nullptr)
    {
        res = m_spIPrivateRtcpSrtp->RtcpUnProtect(pPacket);
    }
    if (QV_SUCCEEDED(res))
    {
        // Bytes 4 to 7 hold the SSRC of the first packet's sender. They are read after the SRTP
        // step has succeeded, so a packet that fails it changes neither the statistics nor
        // m_uRemoteSsrc.
        const uint32_t uSenderSsrc = RtcpRead32(pPacket->GetBuffer() + 4);
        // A peer using our SSRC is reported as a collision, and the packet then goes through the
        // normal processing all the same.
        if (uSenderSsrc == m_uLocalSsrc)
        {
            DispatchPrivate(CRtpCoreEvent::eSSRC_COLLISION, nullptr);
            QvTrace4(0, &g_stRtpStack,
                     "[SesId:%u] CRtcpSession(%p)::ProcessIncomingRtcpPacket() -Ssrc collision detected -Previous Ssrc "
                     "= %X, New Ssrc = %X",
                     CRtpCoreUtils::GetRtpSessionID(m_pRtpSession), static_cast<void*>(this), m_uLocalSsrc,
                     uSenderSsrc);
        }
        // Reception statistics describe a single source, so a new sender starts them afresh. The
        // new SSRC is stored after the reset, not before it.
        if (uSenderSsrc != m_uRemoteSsrc)
        {
            ResetReceiverStatistics();
            m_uRemoteSsrc = uSenderSsrc;
        }
        res = CRtcpPacketPrivateProxy::ParseBuffer(pPacket);
    }
    if (QV_FAILED(res))
    {
        QvTrace4(0, &g_stRtpStack, "[SesId:%u] CRtcpSession(%p)::ProcessIncomingRtcpPacket() Error %x : %s",
                 CRtpCoreUtils::GetRtpSessionID(m_pRtpSession), static_cast<void*>(this), res, QvResultGetMsgStr(res));
        return res;
    }
    const void* pReport = nullptr;
    bool bSenderReport = false;
    void* pBye = nullptr;
    CRtcpPacketFactory::ERtcpType eType = CRtcpPacketFactory::eTYPE_SR;
    for (unsigned i = 0; i < pPacket->GetPacketCount(); ++i)
    {
        void* pSingle = pPacket->GetPacketAt(i, &eType);
        // The first report in the compound is kept and later ones are skipped, while for BYE the
        // last one wins.
        if ((eType == CRtcpPacketFactory::eTYPE_SR || eType == CRtcpPacketFactory::eTYPE_RR) && pReport == nullptr)
        {
            pReport = pSingle;
            bSenderReport = eType == CRtcpPacketFactory::eTYPE_SR;
        }
        else if (eType == CRtcpPacketFactory::eTYPE_BYE)
        {
            pBye = pSingle;
        }
    }
    if (pReport != nullptr)
    {
        const SRtcpReportBlock* pstBlock = nullptr;
        if (bSenderReport)
        {
            const CRtcpPacketSr::SSr* pstSr = static_cast<const CRtcpPacketSr::SSr*>(pReport);
            // Only block 0 is looked at; a report without blocks passes null to UpdateOnReport.
            pstBlock = pstSr->uNbRrBlock != 0 ? pstSr->m_ppstRrBlock[0] : nullptr;
        }
        else
        {
            const CRtcpPacketRr::SRr* pstRr = static_cast<const CRtcpPacketRr::SRr*>(pReport);
            pstBlock = pstRr->uNbRrBlock != 0 ? pstRr->m_ppstRrBlock[0] : nullptr;
        }
        UpdateOnReport(pReport, bSenderReport, pstBlock);
    }
    for (unsigned i = 0; i < m_uExtensionCount; ++i)
    {
        if (m_astExtensions[i].spIncomingRtcp != nullptr)
        {
            m_astExtensions[i].spIncomingRtcp->ProcessIncomingRtcp(pPacket);
        }
    }
    if (pBye != nullptr)
    {
        // pBye points into the packet, so this must come before the packet is handed to the
        // handler or released below.
        DispatchPrivate(CRtpCoreEvent::eBYE_RECEIVED, pBye);
    }
    if (m_pIncomingHandler != nullptr)
    {
        // From here on the handler owns the packet and is expected to give it back through
        // ReleaseRtcpPacket; nothing after this call may use it.
        m_pIncomingHandler->ProcessIncomingRtcpPacket(pPacket);
    }
    else
    {
        ReleaseRtcpPacket(pPacket);
    }
    return resS_OK;
}

CRtcpPacket* CRtcpSession::CreateRtcpPacket()
{
    CRtcpPacket* pPacket = new (std::nothrow) CRtcpPacket();
    if (pPacket != nullptr)
    {
        // The count has a mutex of its own, so creating and releasing packets does not need the
        // stack lock.
        CScopedLock lock(m_mutexAllocation);
        ++m_uAllocationCount;
    }
    return pPacket;
}

// Counterpart of CreateRtcpPacket. Packets must come back here rather than be deleted directly, or
// Terminate reports them as still allocated. Null is accepted and leaves the count unchanged.
void CRtcpSession::ReleaseRtcpPacket(CRtcpPacket* pPacket)
{
    if (pPacket == nullptr)
    {
        return;
    }
    delete pPacket;
    CScopedLock lock(m_mutexAllocation);
    --m_uAllocationCount;
}

// ---- Events ----

QvResult CRtcpSession::HandleEvent(const CRtpEvent& rEvent)
{
    QvAssert(rEvent.GetType() == CRtpEvent::eTYPE_CORE);
    if (rEvent.GetType() != CRtpEvent::eTYPE_CORE)
    {
        return resFE_INVALID_ARGUMENT;
    }
    // The meaning of the data depends on the event: the service object, a pair of transport modes,
    // or the new SSRC.
    void* pData = static_cast<const CRtpCoreEvent&>(rEvent).GetData();
    switch (rEvent.GetEvent())
    {
    case CRtpCoreEvent::eSERVICE_ADDED:
    case CRtpCoreEvent::eSERVICE_REMOVED:
    {
        IEComUnknown* pService = static_cast<IEComUnknown*>(pData);
        CSharedPtr<IPrivateRtpStep> spStep;
        if (pService != nullptr && QV_SUCCEEDED(pService->QueryIf(&IID_IPrivateRtpStep, spStep.Receive())))
        {
            // Only the SRTP step matters here. Its RTCP face is cached on arrival and dropped on
            // removal, which decides whether packets are protected and unprotected.
            if (spStep->GetId() == uRTP_STEP_ID_SRTP)
            {
                if (rEvent.GetEvent() == CRtpCoreEvent::eSERVICE_ADDED)
                {
                    QvAssert(m_spIPrivateRtcpSrtp == nullptr);
                    if (m_spIPrivateRtcpSrtp == nullptr)
                    {
                        pService->QueryIf(&IID_IPrivateRtcpSrtp, m_spIPrivateRtcpSrtp.Receive());
                    }
                }
                else
                {
                    m_spIPrivateRtcpSrtp.Reset(nullptr);
                }
            }
        }
        break;
    }
    case CRtpCoreEvent::eTRANSPORT_MODE_CHANGED:
    {
        const uint32_t* puModes = static_cast<const uint32_t*>(pData);
        if (puModes == nullptr)
        {
            break;
        }
        // Element 0 is the previous mode and element 1 the new one. Leaving closed starts a fresh
        // run of statistics, duration and report timer; returning to closed stops the duration. A
        // change between two open modes does nothing.
        if (puModes[0] == IRtpSession::eMODE_CLOSED && puModes[1] != IRtpSession::eMODE_CLOSED)
        {
            ResetSessionStatistics();
            m_uDurationStartMs = Now();
            m_uDurationStopMs = m_uDurationStartMs;
            m_bDurationIsValid = true;
            if (m_eMode == eRTCP_MODE_ACTIVE)
            {
                SetFirstRtcpTransmissionInterval();
            }
            m_uClockRate = m_pRtpSession->GetTimestampClockRate();
        }
        else if (puModes[0] != IRtpSession::eMODE_CLOSED && puModes[1] == IRtpSession::eMODE_CLOSED)
        {
            StopDurationCounter();
        }
        break;
    }
    case CRtpCoreEvent::eLOCAL_SSRC_DEFINED:
        if (pData != nullptr)
        {
            m_uLocalSsrc = *static_cast<const unsigned*>(pData);
        }
        // Sender counts belong to one SSRC, so a new one starts from zero.
        ResetSenderStatistics();
        break;
    case CRtpCoreEvent::eLOCAL_SSRC_INVALIDATED:
        // The BYE still carries the old m_uLocalSsrc, which peers know only if something was sent
        // under it. If neither RTP nor RTCP has gone out, no BYE is sent, as RFC 3550 requires.
        if (!IsTransportClosed() && m_eMode == eRTCP_MODE_ACTIVE && (m_uPacketsSent != 0 || m_uRtcpSent != 0))
        {
            SendRtcpPacket(true);
        }
        break;
    case CRtpCoreEvent::ePROCESS: HandleTickEvent(); break;
    default: break;
    }
    return resS_OK;
}

// ---- Configuration ----

QvResult CRtcpSession::SetMode(ERtcpMode eMode)
{
    // Works as a range check because eRTCP_MODE_ACTIVE is the highest mode accepted.
    if (eMode > eRTCP_MODE_ACTIVE)
    {
        return resFE_INVALID_ARGUMENT;
    }
    CScopedLock lock(m_pStackMgr);
    const bool bChanged = eMode != m_eMode;
    m_eMode = eMode;
    // The timer is armed only on a real change to active, so setting the same mode again does not
    // postpone a pending report. With a closed transport the opening event arms it instead.
    if (bChanged && eMode == eRTCP_MODE_ACTIVE && !IsTransportClosed())
    {
        SetFirstRtcpTransmissionInterval();
    }
    return resS_OK;
}

IRtcpSession::ERtcpMode CRtcpSession::GetMode()
{
    CScopedLock lock(m_pStackMgr);
    return m_eMode;
}

// Setting an empty name is allowed and makes the next GenerateSdes build the default one again.
QvResult CRtcpSession::SetCanonicalName(const char* pszName)
{
    CScopedLock lock(m_pStackMgr);
    return CopyName(m_szCanonicalName, pszName);
}

// Returns the session's own buffer. The lock covers only this call, and the text can change later
// through SetCanonicalName, Reset or the default made in GenerateSdes.
const char* CRtcpSession::GetCanonicalName()
{
    CScopedLock lock(m_pStackMgr);
    return m_szCanonicalName;
}

QvResult CRtcpSession::SetName(const char* pszName)
{
    CScopedLock lock(m_pStackMgr);
    const QvResult res = CopyName(m_szName, pszName);
    if (QV_SUCCEEDED(res))
    {
        // Set after any successful copy, including that of an empty name; from then on SDES
        // packets are built with two items.
        m_bNameSet = true;
    }
    return res;
}

const char* CRtcpSession::GetName()
{
    CScopedLock lock(m_pStackMgr);
    return m_szName;
}

QvResult CRtcpSession::BindIncomingPacketHandler(IRtcpIncoming* pHandler)
{
    if (pHandler == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    CScopedLock lock(m_pStackMgr);
    // Replaces an earlier handler without notice. The pointer is not reference counted here, so
    // the handler must unbind before it goes away.
    m_pIncomingHandler = pHandler;
    return resS_OK;
}

void CRtcpSession::UnbindIncomingPacketHandler()
{
    CScopedLock lock(m_pStackMgr);
    m_pIncomingHandler = nullptr;
}

QvResult CRtcpSession::SetTimeSource(IRtcpTimeSource* pTimeSource)
{
    if (pTimeSource == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    CScopedLock lock(m_pStackMgr);
    // The source can change only while the transport is closed, so one open period is never
    // measured with two different clocks.
    if (!IsTransportClosed())
    {
        return resFE_INVALID_STATE;
    }
    // Borrowed: it must stay valid until another source is set or ResetTimeSource or Reset
    // restores the default.
    m_pTimeSource = pTimeSource;
    return resS_OK;
}

QvResult CRtcpSession::ResetTimeSource()
{
    CScopedLock lock(m_pStackMgr);
    if (!IsTransportClosed())
    {
        return resFE_INVALID_STATE;
    }
    m_pTimeSource = &m_defaultTimeSource;
    return resS_OK;
}

IRtcpTimeSource* CRtcpSession::GetTimeSource()
{
    CScopedLock lock(m_pStackMgr);
    return m_pTimeSource;
}

// ---- Extensions ----

QvResult CRtcpSession::AddExtension(const SEComGuid* pClassId)
{
    CScopedLock lock(m_pStackMgr);
    if (!IsTransportClosed())
    {
        return resFE_INVALID_STATE;
    }
    CSharedPtr<IPrivateRtcpExtension> spExtension;
    QvResult res = CreateEComInstance(pClassId, nullptr, &IID_IPrivateRtcpExtension, spExtension.Receive());
    if (QV_FAILED(res))
    {
        return res;
    }
    // One extension per identifier. GetExtension takes the stack lock again, so that lock must be
    // re-entrant, and it returns a reference, which the temporary releases. On this and the other
    // early returns spExtension frees the new instance.
    if (AdoptShared(GetExtension(spExtension->GetExtensionId())))
    {
        return resFE_DUPLICATE;
    }
    if (m_uExtensionCount >= uMAX_EXTENSIONS)
    {
        return resFE_OUT_OF_MEMORY;
    }
    SExtension& rstExtension = m_astExtensions[m_uExtensionCount];
    rstExtension = SExtension{};
    // The generator is mandatory. The slot lies beyond m_uExtensionCount until the count is
    // raised, so a failure here leaves the list unchanged.
    res = spExtension->QueryIf(&IID_IRtcpExtensionPacketGenerator, rstExtension.spGenerator.Receive());
    if (QV_FAILED(res))
    {
        return res;
    }
    // The creation reference becomes the session's.
    IPrivateRtcpExtension* const pExtension = spExtension.Get();
    rstExtension.spExtension = std::move(spExtension);
    ++m_uExtensionCount;
    // Setup runs once the extension is in the list and before its optional faces are queried. The
    // raw pointer remains valid because the list now holds the reference.
    pExtension->Setup(m_pRtpSession, static_cast<IRtcpSession*>(this));
    // These four faces are optional, and the RTCP paths test them for null before each use.
    pExtension->QueryIf(&IID_IPrivateRtcpIncomingRtpExtension, rstExtension.spIncomingRtp.Receive());
    pExtension->QueryIf(&IID_IPrivateRtcpOutgoingRtpExtension, rstExtension.spOutgoingRtp.Receive());
    pExtension->QueryIf(&IID_IPrivateRtcpOutgoingRtcpExtension, rstExtension.spOutgoingRtcp.Receive());
    pExtension->QueryIf(&IID_IPrivateRtcpIncomingRtcpExtension, rstExtension.spIncomingRtcp.Receive());
    return resS_OK;
}

// uIndex must be below m_uExtensionCount. The entry is moved out and the gap closed before the
// extension is shut down, so the list is already consistent by then. Removing index 0 of three
// moves 1 to 0 and 2 to 1, and the count becomes 2.
void CRtcpSession::RemoveExtensionAt(unsigned uIndex)
{
    SExtension stExtension = std::move(m_astExtensions[uIndex]);
    for (unsigned i = uIndex; i + 1 < m_uExtensionCount; ++i)
    {
        m_astExtensions[i] = std::move(m_astExtensions[i + 1]);
    }
    --m_uExtensionCount;
    // The faces go before the extension itself.
    stExtension.spIncomingRtcp.Reset(nullptr);
    stExtension.spIncomingRtp.Reset(nullptr);
    stExtension.spOutgoingRtcp.Reset(nullptr);
    stExtension.spOutgoingRtp.Reset(nullptr);
    stExtension.spGenerator.Reset(nullptr);
    // Read now because the trace below needs it after the session's reference has been released.
    const unsigned uId = stExtension.spExtension->GetExtensionId();
    stExtension.spExtension->Shutdown();
    // Its count tells whether anyone else still holds the extension.
    if (stExtension.spExtension.Detach()->ReleaseIfRef() != 0)
    {
        QvTrace2(0, &g_stRtpStack,
                 "[SesId:%u] CRtcpSession(%p)::RemoveExtension - Error: You must release all your references on the "
                 "extension %u before releasing the RTCP session.",
                 CRtpCoreUtils::GetRtpSessionID(m_pRtpSession), static_cast<void*>(this), uId);
    }
}

// Allowed only while the transport is closed, like AddExtension. An identifier that is not in the
// list gives resFE_INVALID_ARGUMENT.
QvResult CRtcpSession::RemoveExtension(ERtcpExtension eExtension)
{
    CScopedLock lock(m_pStackMgr);
    if (!IsTransportClosed())
    {
        return resFE_INVALID_STATE;
    }
    for (unsigned i = 0; i < m_uExtensionCount; ++i)
    {
        if (m_astExtensions[i].spExtension->GetExtensionId() == eExtension)
        {
            RemoveExtensionAt(i);
            // Returning at once is required: the removal has shifted the entries this loop walks
            // over. Identifiers are unique, so no second match is missed.
            return resS_OK;
        }
    }
    return resFE_INVALID_ARGUMENT;
}

IPrivateRtcpExtension* CRtcpSession::GetExtension(ERtcpExtension eExtension)
{
    CScopedLock lock(m_pStackMgr);
    for (unsigned i = 0; i < m_uExtensionCount; ++i)
    {
        if (m_astExtensions[i].spExtension->GetExtensionId() == eExtension)
        {
            // The caller's own reference.
            return CSharedPtr<IPrivateRtcpExtension>(m_astExtensions[i].spExtension).Detach();
        }
    }
    return nullptr;
}
