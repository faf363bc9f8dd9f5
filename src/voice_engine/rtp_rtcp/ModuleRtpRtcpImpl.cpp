/*
 * Joins an RTP receiver, an RTCP receiver, an RTP sender, an RTCP sender and a bandwidth
 * management object into one module behind a single interface. Datagrams enter at IncomingPacket,
 * which tells RTCP from RTP and hands each kind to its receiver. Frames leave through
 * SendOutgoingData, by the module's own RTP sender or, on a parent, by those of its children. The
 * caller has to keep running Process, paced by TimeUntilNextProcess, for timeouts, due reports and
 * queued packets. The SSRC is shared: the RTP sender holds it, and code that changes it must copy
 * it to both RTCP halves.
 */
#include "voice_engine/rtp_rtcp/ModuleRtpRtcpImpl.h"

#include <string.h>

#include <new>

#include "voice_engine/platform/DAVUCriticalSection.h"
#include "voice_engine/platform/DAVUTrace.h"
#include "voice_engine/rtp_rtcp/ModuleRTPUtility.h"
#include "voice_engine/rtp_rtcp/RTCPReceiverHelp.h"
#include "voice_engine/rtp_rtcp/RTCPUtility.h"
#include "voice_engine/rtp_rtcp/RTPVideoSenderInterface.h"
#include "voice_engine/rtp_rtcp/RtpRtcpInternal.h"

using namespace RtpRtcpInternal;

namespace
{
constexpr char kVersion[] = "DAVUModuleRTPRTCP 1.0.2";
// Upper limit for SetMaxTransferUnit. It covers the transport headers too, because the overhead is
// subtracted from the size before the RTP sender gets it.
constexpr uint16_t kMaxTransferUnit = 1500;
// Milliseconds since the last received RTCP during which ProcessDeadOrAlive still reports RTCP as
// alive.
constexpr uint32_t kRTCPAliveMs = 12000;
// Both keepalive limits are inclusive: SetRTPKeepaliveStatus accepts 1000 and 60000 and refuses
// 999 and 60001.
constexpr uint16_t kMinKeepaliveMs = 1000;
constexpr uint16_t kMaxKeepaliveMs = 60000;
// Header sizes in bytes without options or extension headers. SetTransportOverhead adds one IP
// size and one transport size, so plain IPv4 with UDP comes to 20 + 8 = 28.
constexpr uint16_t kIPv4Header = 20;
constexpr uint16_t kIPv6Header = 40;
constexpr uint16_t kTCPHeader = 20;
constexpr uint16_t kUDPHeader = 8;
// Shorter datagrams are dropped before any byte is read, which also makes the version check on the
// first byte of the packet valid.
constexpr size_t kMinDatagram = 8;
// Highest value SetKeyFrameRequestMethod accepts. A method with a greater value is refused until
// this constant is raised to it.
constexpr int kMaxKeyFrameRequestMethod = kKeyFrameReqFirRtcp;

// Passes the text as an argument to "%s" and not as the format, so a percent sign in it is printed
// as it stands. Messages with values of their own call DAVUTrace::Add directly.
void Trace(DAVU::TraceLevel level, int32_t id, const char* szText)
{
    DAVUTrace::Add(level, DAVU::kTraceRtpRtcp, id, "%s", szText);
}
}  // namespace

// Allocates with nothrow, so the result is null when there is no memory for the object and the
// caller has to check it. The caller owns the module and gives it back through
// DestroyDAVUModuleRtpRtcp.
DAVUModuleRtpRtcp* DAVUModuleRtpRtcp::CreateDAVUModuleRtpRtcp(int32_t id, bool audio)
{
    Trace(DAVU::kTraceModuleCall, id, audio ? "CreateDAVUModuleRtpRtcp(audio)" : "CreateDAVUModuleRtpRtcp(video)");
    return new (std::nothrow) ModuleRtpRtcpImpl(id, audio);
}

void DAVUModuleRtpRtcp::DestroyDAVUModuleRtpRtcp(DAVUModuleRtpRtcp* module)
{
    // Null is accepted and does nothing, so the result of a failed creation can be passed straight
    // in.
    if (module == nullptr)
    {
        return;
    }
    // Traced with id -1, since the interface pointer is not asked for the id of the module.
    Trace(DAVU::kTraceModuleCall, -1, "DestroyDAVUModuleRtpRtcp()");
    // The delete goes through the interface type, so that type needs a virtual destructor for
    // ~ModuleRtpRtcpImpl to run.
    delete module;
}

// The receivers and the RTCP sender are given *this while the module is still being built, so
// their constructors may keep the reference but must not rely on members that are initialized
// after them. The order of initialization is that of the declarations in the class, whatever order
// this list has.
ModuleRtpRtcpImpl::ModuleRtpRtcpImpl(int32_t id, bool audio)
    : _id(id),
      _audio(audio),
      _collisionDetected(false),
      _lastProcessTime(ModuleRTPUtility::GetTimeInMS()),
      _packetOverHead(kDefaultPacketOverhead),
      _deadOrAliveActive(false),
      _deadOrAliveTimeoutMS(0),
      _deadOrAliveLastTimer(0),
      _nackMethod(kNackOff),
      _nackLastTimeSent(0),
      _nackLastSeqNumberSent(0),
      _keyFrameReqMethod(kKeyFrameReqFirRtp),
      _criticalSectionModulePtrs(DAVUCriticalSection::CreateCriticalSection()),
      _defaultModule(nullptr),
      _syncModule(nullptr),
      _videoModule(nullptr),
      _childCount(0),
      _rtpReceiver(id, audio, *this),
      _rtcpReceiver(id, *this),
      _bandwidthManagement(id),
      _rtpSender(id, audio),
      _rtcpSender(id, audio, *this)
{
    // The RTP sender already has an SSRC at this point, and the RTCP sender has to report under
    // the same one. InitSender, SetSSRC and SetSendingStatus repeat this copy later and include
    // the RTCP receiver.
    _rtcpSender.SetSSRC(_rtpSender.SSRC());
    DAVUTrace::Add(DAVU::kTraceMemory, DAVU::kTraceRtpRtcp, id, "%s created", "ModuleRtpRtcpImpl");
}

// Undoes the links to other modules before the members go: first the one to the parent, then the
// audio or video partner, then those of the children. The lock is deleted last, because the steps
// before it still need it.
ModuleRtpRtcpImpl::~ModuleRtpRtcpImpl()
{
    DAVUTrace::Add(DAVU::kTraceMemory, DAVU::kTraceRtpRtcp, _id, "%s deleted", "~ModuleRtpRtcpImpl");
    DeRegisterDefaultModule();
    // An audio module drops its link to a video module, while a video module drops its link to the
    // module it syncs with.
    if (_audio)
    {
        DeRegisterVideoModule();
    }
    else
    {
        DeRegisterSyncModule();
    }
    {
        // Children left registered would otherwise keep forwarding to a destroyed parent.
        DAVUCriticalSectionScoped lock(*_criticalSectionModulePtrs);
        // Takes the front item until First returns null, so no iterator has to survive a removal.
        // The child is detached before PopFront because pItem belongs to the list and must not be
        // used after it is popped.
        while (DAVUListItem* pItem = _childModules.First())
        {
            static_cast<ModuleRtpRtcpImpl*>(pItem->GetItem())->DetachFromDefaultModule(this);
            _childModules.PopFront();
            // The counter has to follow the list, since SendOutgoingData decides by the counter
            // alone whether it needs the lock.
            --_childCount;
        }
    }
    // The scoped lock above ended with its block, so the critical section is no longer held when
    // it is deleted.
    delete _criticalSectionModulePtrs;
}

// Goes from the interface to this class with a checked cast. The result is null for a null pointer
// and for another implementation of the interface, so callers have to test it.
ModuleRtpRtcpImpl* ModuleRtpRtcpImpl::Impl(DAVUModuleRtpRtcp* pModule)
{
    return dynamic_cast<ModuleRtpRtcpImpl*>(pModule);
}

// Without the child's lock: a parent never takes its children's locks, which they hold while
// they call it.
void ModuleRtpRtcpImpl::DetachFromDefaultModule(ModuleRtpRtcpImpl* pParent)
{
    // Clears the link only while it still points at pParent. If the child has meanwhile moved to
    // another parent, the exchange fails and the new link stays; the failed exchange then writes
    // only to the local copy of the pointer.
    _defaultModule.compare_exchange_strong(pParent, nullptr);
}

// Reads the parent link with an atomic load and no lock, which fits DetachFromDefaultModule, where
// a parent clears it without the lock of the child. The value can therefore be out of date as soon
// as it is returned.
DAVUModuleRtpRtcp* ModuleRtpRtcpImpl::DefaultModule() const
{
    return _defaultModule.load();
}

int ModuleRtpRtcpImpl::Version(char* szVersion, unsigned long& rulRemainingBufferInBytes,
                               unsigned long& rulPosition) const
{
    DAVUTrace::Add(DAVU::kTraceModuleCall, DAVU::kTraceRtpRtcp, _id, "Version(bufferLength:%d)",
                   static_cast<int>(rulRemainingBufferInBytes));
    if (szVersion == nullptr)
    {
        // Uses id -1 where the other traces of this class pass the id of the module.
        Trace(DAVU::kTraceWarning, -1, "Invalid in argument to Version()");
        return -1;
    }
    // sizeof counts the terminating zero, so the text needs 24 bytes: 23 characters and the zero.
    // With 23 bytes left nothing is written and both counters keep their values.
    if (rulRemainingBufferInBytes < sizeof(kVersion))
    {
        return -1;
    }
    memcpy(szVersion, kVersion, sizeof(kVersion));
    // Both counters move by the same amount, terminating zero included, so their sum stays
    // constant: 100 bytes left at position 0 become 76 left at position 24.
    rulRemainingBufferInBytes -= sizeof(kVersion);
    rulPosition += sizeof(kVersion);
    return 0;
}

int ModuleRtpRtcpImpl::ChangeUniqueId(long lId)
{
    DAVUTrace::Add(DAVU::kTraceModuleCall, DAVU::kTraceRtpRtcp, _id, "ChangeUniqueId(new id:%d)",
                   static_cast<int>(lId));
    // Every part keeps an id of its own for its traces, so the new one is handed on to both
    // receivers and both senders. The trace above still carries the old id, which ties the two
    // together in the log.
    const int32_t id = static_cast<int32_t>(lId);
    _id = id;
    _rtpReceiver.ChangeUniqueId(id);
    _rtcpReceiver.ChangeUniqueId(id);
    _rtpSender.ChangeUniqueId(id);
    _rtcpSender.ChangeUniqueId(id);
    return 0;
}

// Returns the milliseconds until Process is next needed: the nearer of the paced packet deadline
// and the end of the regular interval. Zero or less means that Process is already due.
int ModuleRtpRtcpImpl::TimeUntilNextProcess()
{
    const uint32_t now = ModuleRTPUtility::GetTimeInMS();
    // Stays at the full interval when there is no paced deadline, so the regular interval then
    // decides the result.
    int32_t a = kProcessIntervalMs;
    const uint32_t uPaced = _rtpSender.PacketToBeSentTimeOut();
    if (uPaced != 0)
    {
        // The unsigned difference turned into a signed one gives a negative number for a deadline
        // that has passed: a deadline of 1000 at time 1005 yields -5. Used unsigned, it would look
        // like a very long wait.
        a = static_cast<int32_t>(uPaced - now);
    }
    // The same signed difference for the regular interval, which counts from the start of the last
    // Process call.
    const int32_t b = static_cast<int32_t>(_lastProcessTime + kProcessIntervalMs - now);
    return a < b ? a : b;
}

// The periodic work of the module: receive timeouts, bitrate, the alive check, a due RTCP report,
// paced packets, keepalive and the TMMBR timers. Results of the single steps are not passed on,
// and the return value is 0 in each case.
int ModuleRtpRtcpImpl::Process()
{
    // Stamped before the work, so that the interval in TimeUntilNextProcess runs from the start of
    // this call and does not grow by the time the call takes.
    _lastProcessTime = ModuleRTPUtility::GetTimeInMS();
    _rtpReceiver.PacketTimeout();
    _rtcpReceiver.PacketTimeout();
    _rtpSender.ProcessBitrate();
    ProcessDeadOrAlive();
    // Asks with false, the ordinary schedule. SendOutgoingData asks the same question but passes
    // true ahead of a key frame.
    if (_rtcpSender.TimeToSendRTCPReport(false))
    {
        _rtcpSender.SendRTCP(RTCP_FLAG_REPORT);
    }
    const uint32_t uPaced = _rtpSender.PacketToBeSentTimeOut();
    // A deadline of 0 means there is none. The comparison uses the time stamped at the start, so a
    // packet that falls due while this call runs waits for the next one.
    if (uPaced != 0 && _lastProcessTime >= uPaced)
    {
        _rtpSender.SendQueuedPackets();
    }
    // Both conditions are needed: keepalive has to be switched on and its time has to have come.
    if (_rtpSender.RTPKeepalive() && _rtpSender.TimeToSendRTPKeepalive())
    {
        _rtpSender.SendRTPKeepalivePacket();
    }
    // Runs the timers on each call, but goes through UpdateTMMBR only when they return true.
    if (_rtcpReceiver.UpdateRTCPReceiveInformationTimers())
    {
        UpdateTMMBR();
    }
    return 0;
}

// Gives the RTP receiver one alive report per sample period. With a period of 2000 and a last
// timer of 10000 the first report comes at 12001, not at 12000, and moves the timer to 12000.
void ModuleRtpRtcpImpl::ProcessDeadOrAlive()
{
    if (!_deadOrAliveActive)
    {
        return;
    }
    const uint32_t t = ModuleRTPUtility::GetTimeInMS();
    // Read once, so that the comparison and the new timer value below start from the same number.
    const uint32_t uLast = _deadOrAliveLastTimer;
    if (t > uLast + _deadOrAliveTimeoutMS)
    {
        // One period at a time: a late Process catches up over the following calls.
        _deadOrAliveLastTimer = uLast + _deadOrAliveTimeoutMS;
        // RTCP counts as alive for less than 12000 ms after its last arrival: received at 5000, it
        // is alive at 16999 and no longer at 17000. The RTP receiver gets this along with the time
        // and draws its own conclusion.
        const bool bRTCPAlive = t < _rtcpReceiver.LastReceived() + kRTCPAliveMs;
        _rtpReceiver.ProcessDeadOrAlive(bRTCPAlive, t);
    }
}

int32_t ModuleRtpRtcpImpl::InitReceiver()
{
    Trace(DAVU::kTraceModuleCall, _id, "InitReceiver()");
    return _rtpReceiver.Init();
}

int32_t ModuleRtpRtcpImpl::RegisterIncomingDataCallback(DAVURtpData* incomingDataCallback)
{
    DAVUTrace::Add(DAVU::kTraceModuleCall, DAVU::kTraceRtpRtcp, _id,
                   "RegisterIncomingDataCallback(incomingDataCallback:0x%x)", Ptr32(incomingDataCallback));
    return _rtpReceiver.RegisterIncomingDataCallback(incomingDataCallback);
}

int32_t ModuleRtpRtcpImpl::RegisterIncomingRTPCallback(DAVURtpFeedback* incomingMessagesCallback)
{
    DAVUTrace::Add(DAVU::kTraceModuleCall, DAVU::kTraceRtpRtcp, _id,
                   "RegisterIncomingRTPCallback(incomingMessagesCallback:0x%x)", Ptr32(incomingMessagesCallback));
    return _rtpReceiver.RegisterIncomingRTPCallback(incomingMessagesCallback);
}

int32_t ModuleRtpRtcpImpl::SetPacketTimeout(uint32_t RTPtimeoutMS, uint32_t RTCPtimeoutMS)
{
    DAVUTrace::Add(DAVU::kTraceModuleCall, DAVU::kTraceRtpRtcp, _id, "SetPacketTimeout(%u,%u)", RTPtimeoutMS,
                   RTCPtimeoutMS);
    // The RTP timeout goes first. If it is refused, the RTCP timeout is left as it was.
    if (_rtpReceiver.SetPacketTimeout(RTPtimeoutMS) != 0)
    {
        return -1;
    }
    return _rtcpReceiver.SetPacketTimeout(RTCPtimeoutMS);
}

int32_t ModuleRtpRtcpImpl::SetPeriodicDeadOrAliveStatus(bool enable, uint8_t sampleTimeSeconds)
{
    if (enable)
    {
        DAVUTrace::Add(DAVU::kTraceModuleCall, DAVU::kTraceRtpRtcp, _id, "SetPeriodicDeadOrAliveStatus(enable, %d)",
                       sampleTimeSeconds);
    }
    else
    {
        Trace(DAVU::kTraceModuleCall, _id, "SetPeriodicDeadOrAliveStatus(disable)");
    }
    // A period of zero is refused whatever enable says, and the earlier settings stay. Code that
    // switches the check off therefore has to pass a nonzero period as well.
    if (sampleTimeSeconds == 0)
    {
        return -1;
    }
    // The period comes from one byte of seconds, so it is at most 255000 ms.
    _deadOrAliveTimeoutMS = sampleTimeSeconds * 1000u;
    // Restarting the timer makes the first report come one full period from now. The active flag
    // is written last, after the two values ProcessDeadOrAlive reads once it is set.
    _deadOrAliveLastTimer = ModuleRTPUtility::GetTimeInMS();
    _deadOrAliveActive = enable;
    return 0;
}

int32_t ModuleRtpRtcpImpl::PeriodicDeadOrAliveStatus(bool& enable, uint8_t& sampleTimeSeconds)
{
    Trace(DAVU::kTraceModuleCall, _id, "PeriodicDeadOrAliveStatus()");
    enable = _deadOrAliveActive;
    // The cast back to a byte loses nothing for a period stored by SetPeriodicDeadOrAliveStatus,
    // which multiplied a byte by 1000. Before the first such call the result is 0.
    sampleTimeSeconds = static_cast<uint8_t>(_deadOrAliveTimeoutMS / 1000);
    return 0;
}

int32_t ModuleRtpRtcpImpl::RegisterReceivePayload(const char* payloadName, int8_t payloadType, uint32_t frequency,
                                                  uint8_t channels, uint32_t rate)
{
    Trace(DAVU::kTraceModuleCall, _id, "RegisterReceivePayload()");
    return _rtpReceiver.RegisterReceivePayload(payloadName, payloadType, frequency, channels, rate);
}

uint32_t ModuleRtpRtcpImpl::RemoteSSRC() const
{
    Trace(DAVU::kTraceModuleCall, _id, "RemoteSSRC()");
    return _rtpReceiver.SSRC();
}

// Passes false as the last argument, while ReportBlockStatistics asks the same receiver method
// with true and without a maximum jitter.
int32_t ModuleRtpRtcpImpl::StatisticsRTP(uint8_t* fraction_lost, uint32_t* cum_lost, uint32_t* ext_max,
                                         uint32_t* jitter, uint32_t* max_jitter) const
{
    Trace(DAVU::kTraceModuleCall, _id, "StatisticsRTP()");
    if (_rtpReceiver.Statistics(fraction_lost, cum_lost, ext_max, jitter, max_jitter, false) != 0)
    {
        Trace(DAVU::kTraceWarning, _id, "StatisticsRTP() no statisitics availble");
        return -1;
    }
    return 0;
}

// Entry point for each datagram from the network, RTP and RTCP alike. It checks length and
// version, then branches; a packet that fails a check gives -1 and reaches neither receiver.
int32_t ModuleRtpRtcpImpl::IncomingPacket(const uint8_t* incomingPacket, uint16_t packetLength)
{
    DAVUTrace::Add(DAVU::kTraceStream, DAVU::kTraceRtpRtcp, _id, "IncomingPacket(packetLength:%u)", packetLength);
    if (incomingPacket == nullptr || packetLength < kMinDatagram)
    {
        Trace(DAVU::kTraceDebug, _id, "IncomingPacket invalid buffer or length");
        return -1;
    }
    // Version 2 sits in the top two bits of the first byte in RTP and RTCP alike, so one test
    // serves both. A first byte of 0x80 shifts down to 2 and passes, 0x40 gives 1 and is dropped.
    if ((incomingPacket[0] >> 6) != 2)
    {
        Trace(DAVU::kTraceDebug, _id, "IncomingPacket invalid RTP version");
        return -1;
    }
    const ModuleRTPUtility::RTPHeaderParser parser(incomingPacket, packetLength);
    // This branch has to come before Parse, because an RTCP packet does not have the layout of an
    // RTP header.
    if (parser.RTCP())
    {
        return IncomingRTCP(incomingPacket, packetLength);
    }
    DAVURTPHeader header;
    // Zeroed first, so that fields the parser does not fill reach the receiver as 0 and not as
    // leftovers of the stack.
    memset(&header, 0, sizeof(header));
    uint32_t uTfrc1 = 0;
    uint32_t uTfrc2 = 0;
    if (!parser.Parse(header, uTfrc1, uTfrc2))
    {
        Trace(DAVU::kTraceDebug, _id, "IncomingPacket invalid RTP header");
        return -1;
    }
    // The pair goes to the RTCP sender only when its second value is nonzero; zero is also what it
    // holds before parsing. This happens before the RTP receiver sees the packet, so the values
    // are passed on even if the receiver then refuses it.
    if (uTfrc2 != 0)
    {
        _rtcpSender.IncomingTFRC(uTfrc1, uTfrc2);
    }
    return _rtpReceiver.IncomingRTPPacket(&header, incomingPacket, packetLength);
}

// Handles RTCP in two stages: the receiver first reads the whole packet into a local information
// object, and the callbacks run from that object afterwards.
int32_t ModuleRtpRtcpImpl::IncomingRTCP(const uint8_t* incomingPacket, uint16_t packetLength)
{
    RTCPUtility::RTCPParserV2 parser(incomingPacket, packetLength, true);
    if (!parser.IsValid())
    {
        Trace(DAVU::kTraceDebug, _id, "IncomingPacket invalid RTCP packet");
        return -1;
    }
    RTCPHelp::RTCPPacketInformation information;
    const int32_t nResult = _rtcpReceiver.IncomingRTCPPacket(information, &parser);
    // Callbacks run only for a packet the receiver accepted. After an error the information may be
    // half filled, so it is dropped and the error is returned.
    if (nResult == 0)
    {
        _rtcpReceiver.TriggerCallbacksFromRTCPPacket(information);
    }
    return nResult;
}

// Starts the RTP sender first and the RTCP sender second. A failure of the first ends the call,
// while a failure of the second is returned only after the SSRC has been spread.
int32_t ModuleRtpRtcpImpl::InitSender()
{
    Trace(DAVU::kTraceModuleCall, _id, "InitSender()");
    _collisionDetected = false;
    if (_rtpSender.Init(_rtpReceiver.SSRC()) != 0)
    {
        return -1;
    }
    const int32_t nResult = _rtcpSender.Init();
    // Read after Init, so that both RTCP halves get whatever SSRC the RTP sender holds from then
    // on. With different values, the reports would not match the stream that is sent.
    const uint32_t uSSRC = _rtpSender.SSRC();
    _rtcpReceiver.SetSSRC(uSSRC);
    _rtcpSender.SetSSRC(uSSRC);
    return nResult;
}

int32_t ModuleRtpRtcpImpl::RegisterSendTransport(DAVU_transport* outgoingTransport)
{
    DAVUTrace::Add(DAVU::kTraceModuleCall, DAVU::kTraceRtpRtcp, _id, "RegisterSendTransport(0x%x)",
                   Ptr32(outgoingTransport));
    // Both senders write to the same transport. The RTCP sender gets it only once the RTP sender
    // has accepted it.
    if (_rtpSender.RegisterSendTransport(outgoingTransport) != 0)
    {
        return -1;
    }
    return _rtcpSender.RegisterSendTransport(outgoingTransport);
}

// Takes the size of a whole packet on the wire and gives the RTP sender what is left after the
// transport headers. With an overhead of 28, a size of 1500 leaves 1472.
int32_t ModuleRtpRtcpImpl::SetMaxTransferUnit(uint16_t size)
{
    DAVUTrace::Add(DAVU::kTraceModuleCall, DAVU::kTraceRtpRtcp, _id, "SetMaxTransferUnit(%u)", size);
    if (size > kMaxTransferUnit)
    {
        DAVUTrace::Add(DAVU::kTraceWarning, DAVU::kTraceRtpRtcp, _id, "Invalid in argument to SetMaxTransferUnit(%u)",
                       size);
        return -1;
    }
    const uint16_t uOverhead = _packetOverHead;
    return _rtpSender.SetMaxPayloadLength(static_cast<uint16_t>(size - uOverhead), uOverhead);
}

int32_t ModuleRtpRtcpImpl::SetTransportOverhead(bool TCP, bool IPV6, uint8_t authenticationOverhead)
{
    DAVUTrace::Add(DAVU::kTraceModuleCall, DAVU::kTraceRtpRtcp, _id,
                   "SetTransportOverhead(TCP:%d, IPV6:%d authenticationOverhead:%u)", TCP, IPV6,
                   authenticationOverhead);
    // The sum is at most 40 + 20 + 255 = 315, so it fits into 16 bits.
    const uint16_t uNew = static_cast<uint16_t>((IPV6 ? kIPv6Header : kIPv4Header) + (TCP ? kTCPHeader : kUDPHeader) +
                                                authenticationOverhead);
    const uint16_t uOld = _packetOverHead;
    // With the same overhead the payload length would come out unchanged, so the RTP sender is not
    // bothered.
    if (uNew == uOld)
    {
        return 0;
    }
    _packetOverHead = uNew;
    // Whole packets keep their size on the wire.
    const uint16_t uPayload = static_cast<uint16_t>(_rtpSender.MaxPayloadLength() + uOld - uNew);
    // Going from IPv4 with UDP (28) to IPv6 with TCP (60) turns a payload length of 1472 into 1472
    // + 28 - 60 = 1440; both add up to 1500 with their headers.
    return _rtpSender.SetMaxPayloadLength(uPayload, uNew);
}

uint16_t ModuleRtpRtcpImpl::MaxPayloadLength() const
{
    Trace(DAVU::kTraceModuleCall, _id, "MaxPayloadLength()");
    return _rtpSender.MaxPayloadLength();
}

int32_t ModuleRtpRtcpImpl::SetRTPKeepaliveStatus(bool enable, int8_t unknownPayloadType, uint16_t deltaTransmitTimeMS)
{
    // Switching off ignores the payload type and the interval, so neither has to be valid.
    if (!enable)
    {
        Trace(DAVU::kTraceModuleCall, _id, "SetRTPKeepaliveStatus(disable)");
        return _rtpSender.DisableRTPKeepalive();
    }
    DAVUTrace::Add(DAVU::kTraceModuleCall, DAVU::kTraceRtpRtcp, _id,
                   "SetRTPKeepaliveStatus(enable, payloadType:%d deltaTransmitTimeMS:%u)", unknownPayloadType,
                   deltaTransmitTimeMS);
    if (deltaTransmitTimeMS < kMinKeepaliveMs || deltaTransmitTimeMS > kMaxKeepaliveMs)
    {
        DAVUTrace::Add(DAVU::kTraceError, DAVU::kTraceRtpRtcp, _id, "\tinvalid deltaTransmitTimeSeconds (%d)",
                       deltaTransmitTimeMS);
        return -1;
    }
    // An int8_t ends at 127, so refusing negative values leaves 0 to 127, the range of the seven
    // bit payload type field in RTP.
    if (unknownPayloadType < 0)
    {
        DAVUTrace::Add(DAVU::kTraceError, DAVU::kTraceRtpRtcp, _id, "\tinvalid unknownPayloadType (%d)",
                       unknownPayloadType);
        return -1;
    }
    return _rtpSender.EnableRTPKeepalive(unknownPayloadType, deltaTransmitTimeMS);
}

int32_t ModuleRtpRtcpImpl::RegisterSendPayload(const char* payloadName, int8_t payloadType, uint32_t frequency,
                                               uint8_t channels, uint32_t rate)
{
    DAVUTrace::Add(DAVU::kTraceModuleCall, DAVU::kTraceRtpRtcp, _id,
                   "RegisterSendPayload(payloadName:%s payloadType:%d frequency:%u)",
                   payloadName != nullptr ? payloadName : "", payloadType, frequency);
    return _rtpSender.RegisterPayload(payloadName, payloadType, frequency, channels, rate);
}

uint32_t ModuleRtpRtcpImpl::SSRC() const
{
    Trace(DAVU::kTraceModuleCall, _id, "SSRC()");
    return _rtpSender.SSRC();
}

// The RTP sender decides. If it refuses the value, the RTCP halves keep the old one, so the three
// do not drift apart.
int32_t ModuleRtpRtcpImpl::SetSSRC(uint32_t ssrc)
{
    DAVUTrace::Add(DAVU::kTraceModuleCall, DAVU::kTraceRtpRtcp, _id, "SetSSRC(%d)", ssrc);
    if (_rtpSender.SetSSRC(ssrc) != 0)
    {
        return -1;
    }
    _rtcpReceiver.SetSSRC(ssrc);
    _rtcpSender.SetSSRC(ssrc);
    return 0;
}

int32_t ModuleRtpRtcpImpl::SetCSRCs(const uint32_t* arrOfCSRC, uint8_t arrLength)
{
    DAVUTrace::Add(DAVU::kTraceModuleCall, DAVU::kTraceRtpRtcp, _id, "SetCSRCs(arrLength:%d)", arrLength);
    // The null test stands in the loop condition, so a null list with a nonzero length is not read
    // for the trace. Both senders get the arguments unchanged.
    for (uint8_t i = 0; arrOfCSRC != nullptr && i < arrLength; ++i)
    {
        DAVUTrace::Add(DAVU::kTraceModuleCall, DAVU::kTraceRtpRtcp, _id, "\tidx:%d CSRC:%u", i, arrOfCSRC[i]);
    }
    // The RTCP sender gets the list too, but only the answer of the RTP sender is returned.
    _rtcpSender.SetCSRCs(arrOfCSRC, arrLength);
    return _rtpSender.SetCSRCs(arrOfCSRC, arrLength);
}

// Starts or stops both senders. The RTCP sender holds the state that Sending reports, and it is
// also what tells whether there is anything to change.
int32_t ModuleRtpRtcpImpl::SetSendingStatus(bool sending)
{
    Trace(DAVU::kTraceModuleCall, _id, sending ? "SetSendingStatus(sending)" : "SetSendingStatus(stopped)");
    // Without a change nothing is touched, so repeated calls neither clear the collision flag nor
    // set the SSRC again.
    if (_rtcpSender.Sending() == sending)
    {
        return 0;
    }
    const int32_t nResult = _rtcpSender.SetSendingStatus(sending);
    _collisionDetected = false;
    _rtpSender.SetSendingStatus(sending);
    // Read only after the RTP sender has changed its state, so that the RTCP halves follow
    // whatever SSRC it holds then. The result of the RTCP sender is returned even though the
    // remaining steps run regardless of it.
    const uint32_t uSSRC = _rtpSender.SSRC();
    _rtcpReceiver.SetSSRC(uSSRC);
    _rtcpSender.SetSSRC(uSSRC);
    return nResult;
}

bool ModuleRtpRtcpImpl::Sending() const
{
    Trace(DAVU::kTraceModuleCall, _id, "Sending()");
    return _rtcpSender.Sending();
}

// Sends one encoded frame. A module without children uses its own RTP sender; a parent hands the
// same payload to its children in list order and does not send the frame itself.
int32_t ModuleRtpRtcpImpl::SendOutgoingData(DAVUFrameType frameType, int8_t payloadType, uint32_t timeStamp,
                                            const uint8_t* payloadData, uint32_t payloadSize,
                                            const DAVURTPFragmentationHeader* fragmentation)
{
    DAVUTrace::Add(DAVU::kTraceStream, DAVU::kTraceRtpRtcp, _id,
                   "SendOutgoingData(frameType:%d payloadType:%d timeStamp:%u payloadSize:%u)", frameType, payloadType,
                   timeStamp, payloadSize);
    // A report that is due goes before the frame, early ahead of a key frame.
    if (_rtcpSender.TimeToSendRTCPReport(frameType == 3))
    {
        // The result is not looked at, so a report that fails does not hold back the frame.
        _rtcpSender.SendRTCP(RTCP_FLAG_REPORT);
    }
    // A module without children sends its frames without taking its lock.
    if (_childCount.load() == 0)
    {
        // Passes null for the codec information, just as the first child does below.
        return _rtpSender.SendOutgoingData(frameType, payloadType, timeStamp, payloadData, payloadSize, fragmentation,
                                           nullptr);
    }
    // The count was read without the lock, so the list is checked again once the lock is held. The
    // lock then stays held through all the sends, and the destructor of this module needs it
    // before it takes children off the list.
    DAVUCriticalSectionScoped lock(*_criticalSectionModulePtrs);
    if (_childModules.Empty())
    {
        return -1;  // the children went meanwhile
    }
    // The first child sends without codec information; the rest take what it settled on.
    int32_t nResult = 0;
    VideoCodecInformation* pCodecInfo = nullptr;
    bool bFirst = true;
    // Stops at the first child that fails and returns its error, so children after it in the list
    // do not get this frame. Zero means that each child accepted it.
    for (DAVUListItem* pItem = _childModules.First(); pItem != nullptr && nResult == 0;
         pItem = _childModules.Next(pItem))
    {
        ModuleRtpRtcpImpl* pChild = static_cast<ModuleRtpRtcpImpl*>(pItem->GetItem());
        nResult = pChild->ChildSendOutgoingData(frameType, payloadType, timeStamp, payloadData, payloadSize,
                                                fragmentation, bFirst ? nullptr : pCodecInfo);
        bFirst = false;
    }
    return nResult;
}

// The part of SendOutgoingData a parent calls on its child. It goes straight to the RTP sender
// without the check for a due report and without looking at children of the child.
int32_t ModuleRtpRtcpImpl::ChildSendOutgoingData(DAVUFrameType frameType, int8_t payloadType, uint32_t timeStamp,
                                                 const uint8_t* payloadData, uint32_t payloadSize,
                                                 const DAVURTPFragmentationHeader* fragmentation,
                                                 VideoCodecInformation* codecInfo)
{
    return _rtpSender.SendOutgoingData(frameType, payloadType, timeStamp, payloadData, payloadSize, fragmentation,
                                       codecInfo);
}

int32_t ModuleRtpRtcpImpl::ChildSendPadData(uint32_t numberOfBytes)
{
    return _rtpSender.SendPadData(numberOfBytes);
}

// Sets the limits on each child and then on this module as well. Results of the children are
// dropped; the return value is that of this module alone.
int32_t ModuleRtpRtcpImpl::SetSendBitrate(uint16_t startBitrateKbit, uint16_t minBitrateKbit, uint16_t maxBitrateKbit)
{
    DAVUTrace::Add(DAVU::kTraceModuleCall, DAVU::kTraceRtpRtcp, _id, "SetSendBitrate start:%u min:%u max:%u",
                   startBitrateKbit, minBitrateKbit, maxBitrateKbit);
    {
        DAVUCriticalSectionScoped lock(*_criticalSectionModulePtrs);
        for (DAVUListItem* pItem = _childModules.First(); pItem != nullptr; pItem = _childModules.Next(pItem))
        {
            static_cast<ModuleRtpRtcpImpl*>(pItem->GetItem())
                ->ChildSetSendBitrate(startBitrateKbit, minBitrateKbit, maxBitrateKbit);
        }
    }
    // Done after the block has released the lock, since the module's own senders do not need the
    // list of children.
    return ChildSetSendBitrate(startBitrateKbit, minBitrateKbit, maxBitrateKbit);
}

// Applies the limits to one module: the start value becomes the target of the RTP sender, and all
// three go to bandwidth management.
int32_t ModuleRtpRtcpImpl::ChildSetSendBitrate(uint16_t startBitrateKbit, uint16_t minBitrateKbit,
                                               uint16_t maxBitrateKbit)
{
    uint16_t uMax = 0;
    _rtpSender.SetTargetSendBitrate(startBitrateKbit);
    const int32_t nResult = _bandwidthManagement.SetSendBitrate(startBitrateKbit, minBitrateKbit, maxBitrateKbit);
    // The maximum is read back from bandwidth management and not taken from the argument, so the
    // RTP sender works with the value that is really configured. If there is none, the sender
    // keeps its earlier maximum.
    if (_bandwidthManagement.MaxConfiguredBitrate(uMax) == 0)
    {
        _rtpSender.SetMaxConfiguredBitrate(uMax);
    }
    return nResult;
}

int32_t ModuleRtpRtcpImpl::RegisterIncomingRTCPCallback(DAVURtcpFeedback* incomingMessagesCallback)
{
    DAVUTrace::Add(DAVU::kTraceModuleCall, DAVU::kTraceRtpRtcp, _id,
                   "RegisterIncomingRTCPCallback(incomingMessagesCallback:0x%x)", Ptr32(incomingMessagesCallback));
    return _rtcpReceiver.RegisterIncomingRTCPCallback(incomingMessagesCallback);
}

DAVURTCPMethod ModuleRtpRtcpImpl::RTCP() const
{
    Trace(DAVU::kTraceModuleCall, _id, "RTCP()");
    // An RTCP sender that is off makes the whole module report off, whatever the receiver says.
    // Otherwise the status of the receiver counts.
    return _rtcpSender.Status() == kRtcpOff ? kRtcpOff : _rtcpReceiver.Status();
}

int32_t ModuleRtpRtcpImpl::SetRTCPStatus(DAVURTCPMethod method)
{
    DAVUTrace::Add(DAVU::kTraceModuleCall, DAVU::kTraceRtpRtcp, _id, "SetRTCPStatus(%d)", method);
    // The sender goes first; if it refuses the method, the receiver keeps its own.
    if (_rtcpSender.SetRTCPStatus(method) != 0)
    {
        return -1;
    }
    return _rtcpReceiver.SetRTCPStatus(method);
}

int32_t ModuleRtpRtcpImpl::SetCNAME(const char* cName)
{
    DAVUTrace::Add(DAVU::kTraceModuleCall, DAVU::kTraceRtpRtcp, _id, "SetCNAME(%s)", cName != nullptr ? cName : "");
    return _rtcpSender.SetCNAME(cName);
}

int32_t ModuleRtpRtcpImpl::RemoteCNAME(uint32_t remoteSSRC, char* cName) const
{
    DAVUTrace::Add(DAVU::kTraceModuleCall, DAVU::kTraceRtpRtcp, _id, "RemoteCNAME(SSRC:%u)", remoteSSRC);
    return _rtcpReceiver.CNAME(remoteSSRC, cName);
}

int32_t ModuleRtpRtcpImpl::RTT(uint32_t remoteSSRC, uint16_t* RTT, uint16_t* avgRTT, uint16_t* minRTT,
                               uint16_t* maxRTT) const
{
    Trace(DAVU::kTraceModuleCall, _id, "RTT()");
    return _rtcpReceiver.RTT(remoteSSRC, RTT, avgRTT, minRTT, maxRTT);
}

int32_t ModuleRtpRtcpImpl::ResetRTT(uint32_t remoteSSRC)
{
    DAVUTrace::Add(DAVU::kTraceModuleCall, DAVU::kTraceRtpRtcp, _id, "ResetRTT(SSRC:%u)", remoteSSRC);
    return _rtcpReceiver.ResetRTT(remoteSSRC);
}

// Sends at once, with no check whether a report is due. Process and SendOutgoingData make that
// check before they call the RTCP sender.
int32_t ModuleRtpRtcpImpl::SendRTCP(uint32_t rtcpPacketType)
{
    DAVUTrace::Add(DAVU::kTraceModuleCall, DAVU::kTraceRtpRtcp, _id, "SendRTCP(0x%x)", rtcpPacketType);
    return _rtcpSender.SendRTCP(rtcpPacketType);
}

// Gives the sender information from the last reports of the remote side. The overload with an SSRC
// returns a report block instead.
int32_t ModuleRtpRtcpImpl::RemoteRTCPStat(DAVURTCPSenderInfo* senderInfo)
{
    Trace(DAVU::kTraceModuleCall, _id, "RemoteRTCPStat()");
    return _rtcpReceiver.SenderInfoReceived(senderInfo);
}

int32_t ModuleRtpRtcpImpl::SetRTCPApplicationSpecificData(uint8_t subType, uint32_t name, const uint8_t* data,
                                                          uint16_t length)
{
    DAVUTrace::Add(DAVU::kTraceModuleCall, DAVU::kTraceRtpRtcp, _id,
                   "SetRTCPApplicationSpecificData(subType:%d name:0x%x)", subType, name);
    return _rtcpSender.SetApplicationSpecificData(subType, name, data, length);
}

void ModuleRtpRtcpImpl::SetLSVXVersion(uint8_t version)
{
    // A module without a video half ignores the version silently, as there is no return value to
    // refuse it with.
    if (RTPVideoSenderInterface* pVideo = _rtpSender.VideoSender())
    {
        pVideo->SetLSVXVersion(version);
    }
}

void ModuleRtpRtcpImpl::OnReceivedTFRC(uint32_t value1, uint32_t value2, uint32_t& rResult)
{
    // Goes to the RTP sender, which fills rResult. The values found in incoming RTP packets take
    // the other way, from IncomingPacket to the RTCP sender.
    _rtpSender.IncomingTFRC(value1, value2, rResult);
}

void ModuleRtpRtcpImpl::OnRequestSendReport()
{
    // Asks for a sender report explicitly and at once, while Process leaves the choice to the RTCP
    // sender with the general report flag.
    _rtcpSender.SendRTCP(RTCP_FLAG_SR);
}

uint16_t ModuleRtpRtcpImpl::RemoteSequenceNumber() const
{
    return _rtpReceiver.SequenceNumber();
}

uint32_t ModuleRtpRtcpImpl::PacketCountSent() const
{
    return _rtpSender.Packets();
}

uint32_t ModuleRtpRtcpImpl::ByteCountSent() const
{
    return _rtpSender.Bytes();
}

uint32_t ModuleRtpRtcpImpl::SendTimestampNow(uint32_t delayMs)
{
    return _rtpSender.TimestampNow(delayMs);
}

uint32_t ModuleRtpRtcpImpl::SendTimeOfSendReport(uint32_t sendReport)
{
    return _rtcpSender.SendTimeOfSendReport(sendReport);
}

int32_t ModuleRtpRtcpImpl::LastReceivedNTP(uint32_t& rNTPsecs, uint32_t& rNTPfrac, uint32_t& rRemoteSR)
{
    uint32_t uRemoteSecs = 0;
    uint32_t uRemoteFrac = 0;
    // The first pair is the NTP time the remote side wrote into its report, the second the local
    // time at which that report arrived. The arrival time goes straight to the caller, the remote
    // time is shortened below.
    if (_rtcpReceiver.NTP(&uRemoteSecs, &uRemoteFrac, &rNTPsecs, &rNTPfrac) != 0)
    {
        return -1;
    }
    // Keeps the middle 32 bits of the 64 bit NTP time, the form RTCP report blocks use for the
    // last sender report. Seconds 0x12345678 and fraction 0x9ABCDEF0 give 0x56789ABC.
    rRemoteSR = (uRemoteSecs << 16) | (uRemoteFrac >> 16);
    return 0;
}

int32_t ModuleRtpRtcpImpl::ReportBlockStatistics(uint8_t* fractionLost, uint32_t* cumulativeLost, uint32_t* extendedMax,
                                                 uint32_t* jitter)
{
    // No maximum jitter is wanted here, so null is passed for it. The final true sets this call
    // apart from StatisticsRTP.
    return _rtpReceiver.Statistics(fractionLost, cumulativeLost, extendedMax, jitter, nullptr, true);
}

int32_t ModuleRtpRtcpImpl::SetTMMBN(const TMMBRSet* boundingSet)
{
    Trace(DAVU::kTraceModuleCall, _id, "SetTMMBN()");
    return _rtcpSender.SetTMMBN(boundingSet);
}

int32_t ModuleRtpRtcpImpl::BoundingSet(bool& rTmmbrOwner, TMMBRSet*& rpBoundingSetRec)
{
    return _rtcpReceiver.BoundingSet(rTmmbrOwner, rpBoundingSetRec);
}

int32_t ModuleRtpRtcpImpl::TMMBRReceived(uint32_t size, uint32_t accNumCandidates, TMMBRSet* candidateSet) const
{
    Trace(DAVU::kTraceModuleCall, _id, "TMMBRReceived()");
    return _rtcpReceiver.TMMBRReceived(size, accNumCandidates, candidateSet);
}

int32_t ModuleRtpRtcpImpl::RequestTMMBR(uint32_t maxBitrateKbit, uint32_t packetOverHead)
{
    Trace(DAVU::kTraceModuleCall, _id, "RequestTMMBR()");
    return _rtcpSender.RequestTMMBR(maxBitrateKbit, packetOverHead);
}

int32_t ModuleRtpRtcpImpl::DeRegisterReceivePayload(int8_t payloadType)
{
    DAVUTrace::Add(DAVU::kTraceModuleCall, DAVU::kTraceRtpRtcp, _id, "DeRegisterReceivePayload(%d)", payloadType);
    return _rtpReceiver.DeRegisterReceivePayload(payloadType);
}

int32_t ModuleRtpRtcpImpl::ReceivePayloadType(const char* payloadName, uint32_t frequency, uint8_t channels,
                                              int8_t* payloadType) const
{
    Trace(DAVU::kTraceModuleCall, _id, "ReceivePayloadType()");
    return _rtpReceiver.ReceivePayloadType(payloadName, frequency, channels, payloadType);
}

int32_t ModuleRtpRtcpImpl::ReceivePayload(int8_t payloadType, char* payloadName, uint32_t* frequency, uint8_t* channels,
                                          uint32_t* rate) const
{
    Trace(DAVU::kTraceModuleCall, _id, "ReceivePayload()");
    return _rtpReceiver.ReceivePayload(payloadType, payloadName, frequency, channels, rate);
}

uint32_t ModuleRtpRtcpImpl::RemoteTimestamp() const
{
    Trace(DAVU::kTraceModuleCall, _id, "RemoteTimestamp()");
    return _rtpReceiver.TimeStamp();
}

int32_t ModuleRtpRtcpImpl::EstimatedRemoteTimeStamp(uint32_t& timestamp) const
{
    Trace(DAVU::kTraceModuleCall, _id, "EstimatedRemoteTimeStamp()");
    return _rtpReceiver.EstimatedRemoteTimeStamp(timestamp);
}

int32_t ModuleRtpRtcpImpl::RemoteCSRCs(uint32_t* arrOfCSRC) const
{
    Trace(DAVU::kTraceModuleCall, _id, "RemoteCSRCs()");
    return _rtpReceiver.CSRCs(arrOfCSRC);
}

int32_t ModuleRtpRtcpImpl::RemoteAudioEnergy(uint8_t* arrOfEnergy) const
{
    Trace(DAVU::kTraceModuleCall, _id, "RemoteAudioEnergy()");
    return _rtpReceiver.Energy(arrOfEnergy);
}

int32_t ModuleRtpRtcpImpl::RemotePayload(char* payloadName, int8_t* payloadType, uint32_t* frequency,
                                         uint8_t* channels) const
{
    Trace(DAVU::kTraceModuleCall, _id, "RemotePayload()");
    return _rtpReceiver.RemotePayload(payloadName, payloadType, frequency, channels);
}

int32_t ModuleRtpRtcpImpl::SSRCFilter(uint32_t& allowedSSRC) const
{
    Trace(DAVU::kTraceModuleCall, _id, "SSRCFilter()");
    return _rtpReceiver.SSRCFilter(allowedSSRC);
}

int32_t ModuleRtpRtcpImpl::SetSSRCFilter(bool enable, uint32_t allowedSSRC)
{
    if (enable)
    {
        DAVUTrace::Add(DAVU::kTraceModuleCall, DAVU::kTraceRtpRtcp, _id, "SetSSRCFilter(enable, 0x%x)", allowedSSRC);
    }
    else
    {
        Trace(DAVU::kTraceModuleCall, _id, "SetSSRCFilter(disable)");
    }
    // Both values are passed on in either case; only the trace above differs between switching on
    // and off.
    return _rtpReceiver.SetSSRCFilter(enable, allowedSSRC);
}

int32_t ModuleRtpRtcpImpl::RTPKeepaliveStatus(bool* enable, int8_t* unknownPayloadType,
                                              uint16_t* deltaTransmitTimeMS) const
{
    Trace(DAVU::kTraceModuleCall, _id, "RTPKeepaliveStatus()");
    return _rtpSender.RTPKeepaliveStatus(enable, unknownPayloadType, deltaTransmitTimeMS);
}

bool ModuleRtpRtcpImpl::RTPKeepalive() const
{
    Trace(DAVU::kTraceStream, _id, "RTPKeepalive()");
    return _rtpSender.RTPKeepalive();
}

int32_t ModuleRtpRtcpImpl::DeRegisterSendPayload(int8_t payloadType)
{
    DAVUTrace::Add(DAVU::kTraceModuleCall, DAVU::kTraceRtpRtcp, _id, "DeRegisterSendPayload(%d)", payloadType);
    return _rtpSender.DeRegisterSendPayload(payloadType);
}

uint32_t ModuleRtpRtcpImpl::StartTimestamp() const
{
    Trace(DAVU::kTraceModuleCall, _id, "StartTimestamp()");
    return _rtpSender.StartTimestamp();
}

int32_t ModuleRtpRtcpImpl::SetStartTimestamp(uint32_t timestamp)
{
    DAVUTrace::Add(DAVU::kTraceModuleCall, DAVU::kTraceRtpRtcp, _id, "SetStartTimestamp(%d)", timestamp);
    return _rtpSender.SetStartTimestamp(timestamp, true);
}

uint16_t ModuleRtpRtcpImpl::SequenceNumber() const
{
    Trace(DAVU::kTraceModuleCall, _id, "SequenceNumber()");
    return _rtpSender.SequenceNumber();
}

int32_t ModuleRtpRtcpImpl::SetSequenceNumber(uint16_t seq)
{
    DAVUTrace::Add(DAVU::kTraceModuleCall, DAVU::kTraceRtpRtcp, _id, "SetSequenceNumber(%d)", seq);
    return _rtpSender.SetSequenceNumber(seq);
}

int32_t ModuleRtpRtcpImpl::CSRCs(uint32_t* arrOfCSRC) const
{
    Trace(DAVU::kTraceModuleCall, _id, "CSRCs()");
    return _rtpSender.CSRCs(arrOfCSRC);
}

// A parent sends through its children: the largest of theirs.
uint32_t ModuleRtpRtcpImpl::BitrateSent() const
{
    DAVUCriticalSectionScoped lock(*_criticalSectionModulePtrs);
    // Without children the module's own sender is the one that sends, so its bitrate is the
    // answer.
    if (_childModules.Empty())
    {
        return _rtpSender.Bitrate();
    }
    uint32_t uMax = 0;
    for (DAVUListItem* pItem = _childModules.First(); pItem != nullptr; pItem = _childModules.Next(pItem))
    {
        // Reads the RTP sender of the child directly, so children of that child are not counted.
        // The result is a maximum and not a sum: 300, 500 and 200 give 500.
        const uint32_t uChild = static_cast<const ModuleRtpRtcpImpl*>(pItem->GetItem())->_rtpSender.Bitrate();
        if (uChild > uMax)
        {
            uMax = uChild;
        }
    }
    return uMax;
}

int32_t ModuleRtpRtcpImpl::CNAME(char* cName)
{
    Trace(DAVU::kTraceModuleCall, _id, "CNAME()");
    return _rtcpSender.CNAME(cName);
}

int32_t ModuleRtpRtcpImpl::RemoteNTP(uint32_t* receivedNTPsecs, uint32_t* receivedNTPfrac,
                                     uint32_t* RTCPArrivalTimeSecs, uint32_t* RTCPArrivalTimeFrac) const
{
    Trace(DAVU::kTraceModuleCall, _id, "RemoteNTP()");
    return _rtcpReceiver.NTP(receivedNTPsecs, receivedNTPfrac, RTCPArrivalTimeSecs, RTCPArrivalTimeFrac);
}

int32_t ModuleRtpRtcpImpl::AddMixedCNAME(uint32_t SSRC, const char* cName)
{
    DAVUTrace::Add(DAVU::kTraceModuleCall, DAVU::kTraceRtpRtcp, _id, "AddMixedCNAME(SSRC:%u)", SSRC);
    return _rtcpSender.AddMixedCNAME(SSRC, cName);
}

int32_t ModuleRtpRtcpImpl::RemoveMixedCNAME(uint32_t SSRC)
{
    DAVUTrace::Add(DAVU::kTraceModuleCall, DAVU::kTraceRtpRtcp, _id, "RemoveMixedCNAME(SSRC:%u)", SSRC);
    return _rtcpSender.RemoveMixedCNAME(SSRC);
}

int32_t ModuleRtpRtcpImpl::SetRelayCNAME(const char* cName)
{
    DAVUTrace::Add(DAVU::kTraceModuleCall, DAVU::kTraceRtpRtcp, _id, "SetRelayCNAME(%s)",
                   cName != nullptr ? cName : "");
    // Goes to the RTCP receiver, while SetCNAME and the mixed CNAMEs belong to the RTCP sender.
    return _rtcpReceiver.SetRelayCNAME(cName);
}

int32_t ModuleRtpRtcpImpl::ResetStatisticsRTP()
{
    Trace(DAVU::kTraceModuleCall, _id, "ResetStatisticsRTP()");
    return _rtpReceiver.ResetStatistics();
}

int32_t ModuleRtpRtcpImpl::ResetReceiveDataCountersRTP()
{
    Trace(DAVU::kTraceModuleCall, _id, "ResetReceiveDataCountersRTP()");
    return _rtpReceiver.ResetDataCounters();
}

int32_t ModuleRtpRtcpImpl::ResetSendDataCountersRTP()
{
    Trace(DAVU::kTraceModuleCall, _id, "ResetSendDataCountersRTP()");
    return _rtpSender.ResetDataCounters();
}

int32_t ModuleRtpRtcpImpl::DataCountersRTP(uint32_t* bytesSent, uint32_t* packetsSent, uint32_t* bytesReceived,
                                           uint32_t* packetsReceived) const
{
    Trace(DAVU::kTraceStream, _id, "DataCountersRTP()");
    // Either of the two send counters may be null if the caller does not want it. The two receive
    // pointers are handed on as they are, and the return value speaks for the receive side alone.
    if (bytesSent != nullptr)
    {
        *bytesSent = _rtpSender.Bytes();
    }
    if (packetsSent != nullptr)
    {
        *packetsSent = _rtpSender.Packets();
    }
    return _rtpReceiver.DataCounters(bytesReceived, packetsReceived);
}

int32_t ModuleRtpRtcpImpl::RemoteRTCPStat(uint32_t remoteSSRC, DAVURTCPReportBlock* receiveBlock)
{
    Trace(DAVU::kTraceModuleCall, _id, "RemoteRTCPStat()");
    return _rtcpReceiver.StatisticsReceived(remoteSSRC, receiveBlock);
}

int32_t ModuleRtpRtcpImpl::AddRTCPReportBlock(uint32_t SSRC, const DAVURTCPReportBlock* receiveBlock)
{
    Trace(DAVU::kTraceModuleCall, _id, "AddRTCPReportBlock()");
    return _rtcpSender.AddReportBlock(SSRC, receiveBlock);
}

int32_t ModuleRtpRtcpImpl::RemoveRTCPReportBlock(uint32_t SSRC)
{
    Trace(DAVU::kTraceModuleCall, _id, "RemoveRTCPReportBlock()");
    return _rtcpSender.RemoveReportBlock(SSRC);
}

int32_t ModuleRtpRtcpImpl::SetRTCPVoIPMetrics(const DAVURTCPVoIPMetric* VoIPMetric)
{
    Trace(DAVU::kTraceModuleCall, _id, "SetRTCPVoIPMetrics()");
    return _rtcpSender.SetRTCPVoIPMetrics(VoIPMetric);
}

bool ModuleRtpRtcpImpl::TFRC() const
{
    Trace(DAVU::kTraceModuleCall, _id, "TFRC()");
    return _rtcpSender.TFRC();
}

int32_t ModuleRtpRtcpImpl::SetTFRCStatus(bool enable)
{
    Trace(DAVU::kTraceModuleCall, _id, "SetTFRCStatus()");
    // The RTP sender goes first, so a refusal leaves the RTCP sender as it was. TFRC reads its
    // answer from the RTCP sender, the one that is changed last.
    if (_rtpSender.SetTFRCStatus(enable) != 0)
    {
        return -1;
    }
    return _rtcpSender.SetTFRCStatus(enable);
}

bool ModuleRtpRtcpImpl::TMMBR() const
{
    Trace(DAVU::kTraceModuleCall, _id, "TMMBR()");
    return _rtcpSender.TMMBR();
}

int32_t ModuleRtpRtcpImpl::SetTMMBRStatus(bool enable)
{
    Trace(DAVU::kTraceModuleCall, _id, enable ? "SetTMMBRStatus(enable)" : "SetTMMBRStatus(disable)");
    return _rtcpSender.SetTMMBRStatus(enable);
}

DAVUNACKMethod ModuleRtpRtcpImpl::NACK() const
{
    Trace(DAVU::kTraceModuleCall, _id, "NACK()");
    return _nackMethod;
}

int32_t ModuleRtpRtcpImpl::SetNACKStatus(DAVUNACKMethod method)
{
    DAVUTrace::Add(DAVU::kTraceModuleCall, DAVU::kTraceRtpRtcp, _id, "SetNACKStatus(%u)", method);
    // The method is needed in three places: here for NACK to report, in the RTP receiver, and in
    // bandwidth management, which learns only whether it is on or off. They have to be changed
    // together.
    _nackMethod = method;
    _rtpReceiver.SetNACKStatus(method);
    _bandwidthManagement.SetNack(method != kNackOff);
    return 0;
}

int32_t ModuleRtpRtcpImpl::RegisterAudioCallback(DAVURtpAudioFeedback* messagesCallback)
{
    DAVUTrace::Add(DAVU::kTraceModuleCall, DAVU::kTraceRtpRtcp, _id, "RegisterAudioCallback(messagesCallback:0x%x)",
                   Ptr32(messagesCallback));
    // The same callback serves both directions. The receiver gets it only after the RTP sender has
    // accepted it.
    if (_rtpSender.RegisterAudioCallback(messagesCallback) != 0)
    {
        return -1;
    }
    return _rtpReceiver.RegisterIncomingAudioCallback(messagesCallback);
}

int32_t ModuleRtpRtcpImpl::SetAudioPacketSize(uint16_t packetSizeSamples)
{
    DAVUTrace::Add(DAVU::kTraceModuleCall, DAVU::kTraceRtpRtcp, _id, "SetAudioPacketSize(%u)", packetSizeSamples);
    return _rtpSender.SetAudioPacketSize(packetSizeSamples);
}

int32_t ModuleRtpRtcpImpl::SetTelephoneEventStatus(bool enable, bool forwardToDecoder, bool detectEndOfTone)
{
    DAVUTrace::Add(DAVU::kTraceModuleCall, DAVU::kTraceRtpRtcp, _id,
                   "SetTelephoneEventStatus(enable:%d forwardToDecoder:%d detectEndOfTone:%d)", enable,
                   forwardToDecoder, detectEndOfTone);
    return _rtpReceiver.SetTelephoneEventStatus(enable, forwardToDecoder, detectEndOfTone);
}

bool ModuleRtpRtcpImpl::TelephoneEvent() const
{
    Trace(DAVU::kTraceModuleCall, _id, "TelephoneEvent()");
    return _rtpReceiver.TelephoneEvent();
}

bool ModuleRtpRtcpImpl::SendTelephoneEventActive(int8_t& telephoneEvent) const
{
    Trace(DAVU::kTraceModuleCall, _id, "SendTelephoneEventActive()");
    return _rtpSender.SendTelephoneEventActive(telephoneEvent);
}

int32_t ModuleRtpRtcpImpl::SendTelephoneEventOutband(uint8_t key, uint16_t timeMs, uint8_t level)
{
    DAVUTrace::Add(DAVU::kTraceModuleCall, DAVU::kTraceRtpRtcp, _id,
                   "SendTelephoneEventOutband(key:%u, timeMs:%u, level:%u)", key, timeMs, level);
    return _rtpSender.SendTelephoneEvent(key, timeMs, level);
}

int32_t ModuleRtpRtcpImpl::SetAudioEnergy(const uint8_t* arrOfEnergy, uint8_t arrLength)
{
    DAVUTrace::Add(DAVU::kTraceModuleCall, DAVU::kTraceRtpRtcp, _id, "SetAudioEnergy(numEnergy:%u)", arrLength);
    return _rtpSender.SetAudioEnergy(arrOfEnergy, arrLength);
}

int32_t ModuleRtpRtcpImpl::AudioEnergy(uint8_t* arrOfEnergy, uint8_t& arrLength) const
{
    Trace(DAVU::kTraceModuleCall, _id, "AudioEnergy()");
    return _rtpSender.AudioEnergy(arrOfEnergy, arrLength);
}

int32_t ModuleRtpRtcpImpl::SetSendREDPayloadType(int8_t payloadType)
{
    DAVUTrace::Add(DAVU::kTraceModuleCall, DAVU::kTraceRtpRtcp, _id, "SetSendREDPayloadType(%d)", payloadType);
    return _rtpSender.SetRED(payloadType);
}

int32_t ModuleRtpRtcpImpl::SendREDPayloadType(int8_t& payloadType) const
{
    Trace(DAVU::kTraceModuleCall, _id, "SendREDPayloadType()");
    return _rtpSender.RED(payloadType);
}

int32_t ModuleRtpRtcpImpl::AvailableBandwidth(uint16_t& bandwidthKbit)
{
    Trace(DAVU::kTraceModuleCall, _id, "AvailableBandwidth");
    // Answers from the same object that ChildSetSendBitrate gives the start, minimum and maximum
    // bitrates to, so the figure is one of this module and not of its children.
    return _bandwidthManagement.AvailableBandwidth(bandwidthKbit);
}

// The RTCP receiver takes the callback, then the RTP receiver's video half (-1 without one).
int32_t ModuleRtpRtcpImpl::RegisterIncomingVideoCallback(DAVURtpVideoFeedback* incomingMessagesCallback)
{
    DAVUTrace::Add(DAVU::kTraceModuleCall, DAVU::kTraceRtpRtcp, _id,
                   "RegisterIncomingVideoCallback(incomingMessagesCallback:0x%x)", Ptr32(incomingMessagesCallback));
    // If the RTCP receiver refuses, the RTP receiver is not asked. If only the second step fails,
    // the RTCP receiver keeps the callback although the result is an error.
    if (_rtcpReceiver.RegisterIncomingVideoCallback(incomingMessagesCallback) != 0)
    {
        return -1;
    }
    return _rtpReceiver.RegisterIncomingVideoCallback(incomingMessagesCallback);
}

int32_t ModuleRtpRtcpImpl::SetCameraDelay(uint32_t delayMS)
{
    DAVUTrace::Add(DAVU::kTraceModuleCall, DAVU::kTraceRtpRtcp, _id, "SetCameraDelay(%u)", delayMS);
    return _rtcpSender.SetCameraDelay(delayMS);
}

// The video settings go to the RTP sender's video half; a module without one refuses them.
int32_t ModuleRtpRtcpImpl::SetGenericFECStatus(bool enable, uint8_t payloadTypeRED, uint8_t payloadTypeFEC)
{
    if (enable)
    {
        DAVUTrace::Add(DAVU::kTraceModuleCall, DAVU::kTraceRtpRtcp, _id, "SetGenericFECStatus(enable, %u)",
                       payloadTypeRED);
    }
    else
    {
        Trace(DAVU::kTraceModuleCall, _id, "SetGenericFECStatus(disable)");
    }
    RTPVideoSenderInterface* pVideo = _rtpSender.VideoSender();
    // VideoSender returns null when there is no video half, so the pointer has to be tested before
    // each use. The setters and getters below follow the same pattern.
    return pVideo != nullptr ? pVideo->SetGenericFECStatus(enable, payloadTypeRED, payloadTypeFEC) : -1;
}

int32_t ModuleRtpRtcpImpl::GenericFECStatus(bool& enable, uint8_t& payloadTypeRED, uint8_t& payloadTypeFEC)
{
    Trace(DAVU::kTraceModuleCall, _id, "GenericFECStatus()");
    RTPVideoSenderInterface* pVideo = _rtpSender.VideoSender();
    // With -1 from a missing video half the three references are not written, so the caller must
    // not read them without checking the result.
    return pVideo != nullptr ? pVideo->GenericFECStatus(enable, payloadTypeRED, payloadTypeFEC) : -1;
}

int32_t ModuleRtpRtcpImpl::SetFECCodeRate(uint8_t keyFrameCodeRate, uint8_t deltaFrameCodeRate)
{
    DAVUTrace::Add(DAVU::kTraceModuleCall, DAVU::kTraceRtpRtcp, _id, "SetFECCodeRate(%u, %u)", keyFrameCodeRate,
                   deltaFrameCodeRate);
    RTPVideoSenderInterface* pVideo = _rtpSender.VideoSender();
    return pVideo != nullptr ? pVideo->SetFECCodeRate(keyFrameCodeRate, deltaFrameCodeRate) : -1;
}

int32_t ModuleRtpRtcpImpl::SetBackForPacketLossStatus(bool enable)
{
    Trace(DAVU::kTraceModuleCall, _id,
          enable ? "SetBackForPacketLossStatus enable" : "SetBackForPacketLossStatus disable");
    // Handled by bandwidth management and not by the video half, so it does not depend on there
    // being one.
    return _bandwidthManagement.SetBackForPacketLossStatus(enable);
}

int32_t ModuleRtpRtcpImpl::SetKeyFrameRequestMethod(DAVUKeyFrameRequestMethod method)
{
    DAVUTrace::Add(DAVU::kTraceModuleCall, DAVU::kTraceRtpRtcp, _id, "SetKeyFrameRequestMethod(method:%u)", method);
    // Compared as int, because a caller can cast any number to the enum type. A refused value
    // leaves the current method in place.
    if (static_cast<int>(method) < 0 || static_cast<int>(method) > kMaxKeyFrameRequestMethod)
    {
        return -1;
    }
    _keyFrameReqMethod = method;
    return 0;
}

int32_t ModuleRtpRtcpImpl::SetH264PacketizationMode(DAVUH264PacketizationMode mode)
{
    DAVUTrace::Add(DAVU::kTraceModuleCall, DAVU::kTraceRtpRtcp, _id, "SetH264PacketizationMode(mode:%u)", mode);
    RTPVideoSenderInterface* pVideo = _rtpSender.VideoSender();
    return pVideo != nullptr ? pVideo->SetH264PacketizationMode(mode) : -1;
}

int32_t ModuleRtpRtcpImpl::SetH264SendModeNALU_PPS_SPS(bool dataPartitioning)
{
    DAVUTrace::Add(DAVU::kTraceModuleCall, DAVU::kTraceRtpRtcp, _id, "SetH264SendModeNALU_PPS_SPS(mode:%u)",
                   dataPartitioning);
    RTPVideoSenderInterface* pVideo = _rtpSender.VideoSender();
    return pVideo != nullptr ? pVideo->SetH264SendModeNALU_PPS_SPS(dataPartitioning) : -1;
}

int32_t ModuleRtpRtcpImpl::SetH264SVCHighestLayer(uint16_t highestLayer, uint8_t value)
{
    DAVUTrace::Add(DAVU::kTraceModuleCall, DAVU::kTraceRtpRtcp, _id, "SetHighestSVCLayer(%u, %u)", highestLayer, value);
    RTPVideoSenderInterface* pVideo = _rtpSender.VideoSender();
    return pVideo != nullptr ? pVideo->SetHighestSVCLayer(highestLayer, value) : -1;
}

int32_t ModuleRtpRtcpImpl::SetRenderRate(uint8_t frameRate)
{
    DAVUTrace::Add(DAVU::kTraceModuleCall, DAVU::kTraceRtpRtcp, _id, "SetRenderRate(%u)", frameRate);
    RTPVideoSenderInterface* pVideo = _rtpSender.VideoSender();
    return pVideo != nullptr ? pVideo->SetLSVXRenderRate(frameRate) : -1;
}

int32_t ModuleRtpRtcpImpl::SetRenderSize(uint16_t width, uint16_t height)
{
    DAVUTrace::Add(DAVU::kTraceModuleCall, DAVU::kTraceRtpRtcp, _id, "SetRenderSize(width:%u, height:%u)", width,
                   height);
    RTPVideoSenderInterface* pVideo = _rtpSender.VideoSender();
    return pVideo != nullptr ? pVideo->SetLSVXRenderSize(width, height) : -1;
}

int32_t ModuleRtpRtcpImpl::SetCaptureSize(uint16_t width, uint16_t height)
{
    DAVUTrace::Add(DAVU::kTraceModuleCall, DAVU::kTraceRtpRtcp, _id, "SetCaptureSize(width:%u, height:%u)", width,
                   height);
    RTPVideoSenderInterface* pVideo = _rtpSender.VideoSender();
    return pVideo != nullptr ? pVideo->SetLSVXCaptureSize(width, height) : -1;
}

int32_t ModuleRtpRtcpImpl::SetLSVXFECStatus(bool enable)
{
    Trace(DAVU::kTraceModuleCall, _id, enable ? "SetLSVXFECStatus(enable)" : "SetLSVXFECStatus(disable)");
    RTPVideoSenderInterface* pVideo = _rtpSender.VideoSender();
    return pVideo != nullptr ? pVideo->SetLSVXStatusFEC(enable) : -1;
}

int32_t ModuleRtpRtcpImpl::LSVXFECStatus(bool& enable)
{
    RTPVideoSenderInterface* pVideo = _rtpSender.VideoSender();
    return pVideo != nullptr ? pVideo->LSVXStatusFEC(enable) : -1;
}

int32_t ModuleRtpRtcpImpl::SendLSVXSLayerInformation(uint8_t type, uint8_t frameRate, uint8_t numberOfLayers,
                                                     const uint16_t* bitrates, const uint8_t* frameRates,
                                                     const uint8_t* flags)
{
    DAVUTrace::Add(DAVU::kTraceModuleCall, DAVU::kTraceRtpRtcp, _id, "SendLSVXSLayerInformation(%u, %u, %u)", type,
                   frameRate, numberOfLayers);
    RTPVideoSenderInterface* pVideo = _rtpSender.VideoSender();
    // The three arrays are passed on as pointers together with the number of layers; nothing is
    // checked or copied here.
    return pVideo != nullptr
               ? pVideo->SendLSVXSLayerInformation(type, frameRate, numberOfLayers, bitrates, frameRates, flags)
               : -1;
}

int32_t ModuleRtpRtcpImpl::SetCompleteKeyFrameCounter(uint8_t count)
{
    DAVUTrace::Add(DAVU::kTraceModuleCall, DAVU::kTraceRtpRtcp, _id, "SetCompleteKeyFrameCounter(%u)", count);
    // Goes to the receiver, unlike the video settings above, so no video sender is needed.
    return _rtpReceiver.SetCompleteKeyFrameCounter(count);
}
