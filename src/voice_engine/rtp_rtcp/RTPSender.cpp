/*
 * Sends the RTP stream of one audio or video source. SendOutgoingData checks the payload type and
 * passes the frame to the audio base class or the video sender; BuildRTPheader numbers and stamps
 * a packet, and SendToNetwork sends or queues it by burst size and keeps a copy that
 * ReSendToNetwork can repeat for a NACK. Separate locks guard the stream state, the transport, the
 * queue and the history. The history lock is taken inside the stream lock, never the other way
 * round, and the stream lock must be re-entrant, because BuildRTPheader takes it while its callers
 * hold it.
 */
#include "voice_engine/rtp_rtcp/RTPSender.h"

#include <string.h>

#include <new>

#include "voice_engine/platform/DAVUCriticalSection.h"
#include "voice_engine/platform/DAVUTrace.h"
#include "voice_engine/platform/DAVU_transport.h"
#include "voice_engine/rtp_rtcp/ModuleRTPUtility.h"
#include "voice_engine/rtp_rtcp/RTPVideoSenderInterface.h"
#include "voice_engine/rtp_rtcp/RtpRtcpInternal.h"
#include "voice_engine/rtp_rtcp/SSRCDatabase.h"

using namespace RtpRtcpInternal;

namespace
{
constexpr uint16_t kMinMaxPayloadLength = 100;
// Also bounds what SendToNetwork accepts, and through it the packets copied into queue entries.
constexpr uint16_t kMaxMaxPayloadLength = 1500;
constexpr uint32_t kMaxQueueDelayMs = 500;
constexpr uint32_t kBitrateWindowMs = 1000;
constexpr uint16_t kTFRCProfile = 0xBEDE;
// Counted in 32-bit words after the 4-byte extension header: 1 element header byte, 3 bytes of
// value and 4 bytes of time make 8 bytes.
constexpr uint16_t kTFRCWords = 2;
constexpr uint8_t kTFRCElementHeader = 0x06;  // id 0, 7 data bytes
constexpr uint32_t kNackWindowMs = 1000;
constexpr uint16_t kMaxPaddingOctets = 255;  // the count fits the last octet
// A padding request, or what remains of one, is dropped when it is no larger than this many bytes.
constexpr uint32_t kPaddingSlack = 64;

// Half the time a burst of this many bytes takes at the configured rate, 1 … 500 ms.
uint32_t QueueDelayMs(uint64_t uBits, uint16_t uKbit)
{
    // No rate is configured; dividing by it would fail, so the shortest delay is used.
    if (uKbit == 0)
    {
        return 1;
    }
    // Bits divided by kbit/s are milliseconds: 3000 bytes are 24000 bits, which take 24 ms at 1000
    // kbit/s, so the delay is 12 ms.
    uint64_t uDelay = uBits / uKbit / 2;
    if (uDelay > kMaxQueueDelayMs)
    {
        uDelay = kMaxQueueDelayMs;
    }
    return uDelay == 0 ? 1 : static_cast<uint32_t>(uDelay);
}

bool IsSendingFrequency(uint32_t frequency)
{
    return frequency == 8000 || frequency == 16000 || frequency == 32000;
}
}  // namespace

// Sequence number and timestamp offset start at random values. _ssrc is drawn through _ssrcDB, so
// the class must declare _ssrcDB first. A payload type of -1 stands for none chosen:
// CheckPayloadType refuses negative types, so the first frame goes through the registry.
RTPSender::RTPSender(int32_t id, bool audio)
    : RTPSenderAudio(id),
      _id(id),
      _audio(audio),
      _video(nullptr),
      _sendCritsect(DAVUCriticalSection::CreateCriticalSection()),
      _transportCritsect(DAVUCriticalSection::CreateCriticalSection()),
      _transport(nullptr),
      _maxPayloadLength(kDefaultMaxPayloadLength),
      _targetSendBitrate(0),
      _packetOverHead(kDefaultPacketOverhead),
      _sendQueueCritsect(DAVUCriticalSection::CreateCriticalSection()),
      _maxPacketBurst(0),
      _maxConfiguredBitrate(0),
      _timeToSendQueue(0),
      _payloadType(-1),
      _TFRC(false),
      _TFRCValue(0),
      _keepAliveIsActive(false),
      _keepAlivePayloadType(-1),
      _keepAliveLastSent(0),
      _keepAliveDeltaTimeSend(0),
      _packetsSent(0),
      _payloadBytesSent(0),
      _packetRate(0),
      _bitrate(0),
      _bitrateWindowStart(0),
      _bytesInWindow(0),
      _packetsInWindow(0),
      _historyCritsect(DAVUCriticalSection::CreateCriticalSection()),
      _storePackets(false),
      _storeSlots(0),
      _storeWritePos(0),
      _storeBufferLength(0),
      _nackByteCountTimes(),
      _nackByteCount(),
      _startTimeStampForced(false),
      _startTimeStamp(0),
      _timeStampOffset(ModuleRTPUtility::RandomUWord32()),
      _ssrcDB(SSRCDatabase::GetSSRCDatabase()),
      _sequenceNumberForced(false),
      _sequenceNumber(ModuleRTPUtility::RandomUWord16()),
      _ssrcForced(false),
      _ssrc(_ssrcDB->CreateSSRC()),
      _timeStamp(0),
      _timeStampTimeMs(0),
      _CSRCs(0),
      _CSRC()
{
    DAVUTrace::Add(DAVU::kTraceMemory, DAVU::kTraceRtpRtcp, _id, "%s created", "RTPSender");
}

RTPSender::~RTPSender()
{
    // Pairs with the GetSSRCDatabase call of the constructor. The transport and the video sender
    // are not deleted here: they belong to whoever registered them.
    SSRCDatabase::ReturnSSRCDatabase();
    ClearPayloadRegistry();
    ClearSendQueue();
    delete _sendCritsect;
    delete _transportCritsect;
    delete _sendQueueCritsect;
    delete _historyCritsect;
    DAVUTrace::Add(DAVU::kTraceMemory, DAVU::kTraceRtpRtcp, _id, "%s deleted", "~RTPSender");
}

// The map holds plain pointers, so each entry is deleted before its map item is erased. Init calls
// this with _sendCritsect held.
void RTPSender::ClearPayloadRegistry()
{
    while (DAVUMapItem* pItem = _payloadTypeMap.First())
    {
        delete static_cast<ModuleRTPUtility::Payload*>(pItem->GetItem());
        _payloadTypeMap.Erase(pItem);
    }
}

// Frees queued packets without sending them. Init calls this with _sendQueueCritsect held.
void RTPSender::ClearSendQueue()
{
    while (DAVUListItem* pItem = _sendQueue.First())
    {
        delete static_cast<SendQueueEntry*>(pItem->GetItem());
        _sendQueue.PopFront();
    }
}

void RTPSender::ChangeUniqueId(int32_t id)
{
    _id = id;
    RTPSenderAudio::ChangeUniqueId(id);
}

// Brings the sender back to a fresh stream but keeps the transport, the maximum payload length,
// the target bitrate and, unless it collides, the SSRC. The queue lock is released before the
// stream lock is taken, so the two are not nested.
int32_t RTPSender::Init(uint32_t remoteSSRC)
{
    {
        DAVUCriticalSectionScoped lock(*_sendQueueCritsect);
        _maxPacketBurst.store(0, std::memory_order_relaxed);
        _maxConfiguredBitrate.store(0, std::memory_order_relaxed);
        _timeToSendQueue.store(0, std::memory_order_relaxed);
        ClearSendQueue();
    }
    DAVUCriticalSectionScoped lock(*_sendCritsect);
    _ssrcForced = false;
    _startTimeStampForced = false;
    if (remoteSSRC != 0)
    {
        // Both ends must not use one SSRC, so ours gives way to the remote one. A remote SSRC of 0
        // skips the comparison and the registration.
        if (remoteSSRC == _ssrc)
        {
            DrawNewSSRC();
        }
        _ssrcDB->RegisterSSRC(remoteSSRC);
    }
    _sequenceNumber = ModuleRTPUtility::RandomUWord16();
    _packetsSent.store(0, std::memory_order_relaxed);
    _payloadBytesSent.store(0, std::memory_order_relaxed);
    _packetRate.store(0, std::memory_order_relaxed);
    _bitrate.store(0, std::memory_order_relaxed);
    _bitrateWindowStart = 0;
    _bytesInWindow = 0;
    _packetsInWindow = 0;
    _TFRC = false;
    _TFRCValue = 0;
    _packetOverHead.store(kDefaultPacketOverhead, std::memory_order_relaxed);
    _keepAlivePayloadType = -1;
    memset(_nackByteCountTimes, 0, sizeof(_nackByteCountTimes));
    memset(_nackByteCount, 0, sizeof(_nackByteCount));
    // Turning the history off frees its slots and buffers; it has to be enabled again after Init.
    // This takes the history lock inside the stream lock.
    SetStorePacketsStatus(false, 0);
    ClearPayloadRegistry();
    // The count stays: only the values are forgotten.
    memset(_CSRC, 0, sizeof(_CSRC));
    if (RTPVideoSenderInterface* pVideo = _video.load())
    {
        pVideo->Init();
    }
    return RTPSenderAudio::Init();
}

// Needs _sendCritsect held. The new timestamp offset goes with the new SSRC but takes effect only
// when SetSendingStatus next works out a start timestamp.
void RTPSender::DrawNewSSRC()
{
    _ssrc = _ssrcDB->CreateSSRC();
    _timeStampOffset = ModuleRTPUtility::RandomUWord32();
}

void RTPSender::SetVideoSender(RTPVideoSenderInterface* pVideo)
{
    // An audio sender stores null, so a non-null _video implies a video sender.
    _video.store(_audio ? nullptr : pVideo);
}

int32_t RTPSender::RegisterSendTransport(DAVU_transport* pTransport)
{
    // The same lock is held throughout SendPacket, so once this returns no send through the
    // previous transport is still running.
    DAVUCriticalSectionScoped lock(*_transportCritsect);
    _transport = pTransport;
    return 0;
}

// Registering a type again succeeds when it describes the same codec; a different codec under a
// used number is refused until DeRegisterSendPayload frees it.
int32_t RTPSender::RegisterPayload(const char* payloadName, int8_t payloadType, uint32_t frequency, uint8_t channels,
                                   uint32_t rate)
{
    if (payloadName == nullptr)
    {
        DAVUTrace::Add(DAVU::kTraceError, DAVU::kTraceRtpRtcp, _id, "%s invalid argument", "RegisterPayload");
        return -1;
    }
    DAVUCriticalSectionScoped lock(*_sendCritsect);
    // The keep-alive type must stay unknown to the registry; EnableRTPKeepalive makes the opposite
    // check.
    if (payloadType == _keepAlivePayloadType)
    {
        DAVUTrace::Add(DAVU::kTraceWarning, DAVU::kTraceRtpRtcp, _id, "invalid state");
        return -1;
    }
    if (DAVUMapItem* pItem = _payloadTypeMap.Find(payloadType))
    {
        ModuleRTPUtility::Payload* pPayload = static_cast<ModuleRTPUtility::Payload*>(pItem->GetItem());
        const size_t uLength = strlen(payloadName);
        // Comparing the lengths too keeps a name that is merely the beginning of the other from
        // passing as equal.
        if (strlen(pPayload->name) != uLength ||
            !ModuleRTPUtility::StringCompare(pPayload->name, payloadName, static_cast<uint32_t>(uLength)))
        {
            return -1;
        }
        if (!_audio)
        {
            return pPayload->audio ? -1 : 0;
        }
        ModuleRTPUtility::AudioPayload& rAudio = pPayload->typeSpecific.Audio;
        // A rate of 0 on either side matches any rate: a stored 0 accepts 64000 and becomes 64000,
        // while a stored 32000 refuses it.
        if (!pPayload->audio || rAudio.frequency != frequency || (rAudio.rate != rate && rAudio.rate != 0 && rate != 0))
        {
            return -1;
        }
        rAudio.rate = rate;
        return 0;
    }
    ModuleRTPUtility::Payload* pPayload = nullptr;
    int32_t nResult = -1;
    if (_audio)
    {
        nResult = RegisterAudioPayload(payloadName, payloadType, frequency, channels, rate, pPayload);
    }
    else if (RTPVideoSenderInterface* pVideo = _video.load())
    {
        nResult = pVideo->RegisterVideoPayload(payloadName, payloadType, pPayload);
    }
    // The registry takes ownership of the new entry. It stays null, and nothing is inserted, when
    // the half that makes it refuses or no video sender is set.
    if (pPayload != nullptr)
    {
        _payloadTypeMap.Insert(payloadType, pPayload);
    }
    return nResult;
}

int32_t RTPSender::DeRegisterSendPayload(int8_t payloadType)
{
    DAVUCriticalSectionScoped lock(*_sendCritsect);
    DAVUMapItem* pItem = _payloadTypeMap.Find(payloadType);
    if (pItem == nullptr)
    {
        return -1;
    }
    delete static_cast<ModuleRTPUtility::Payload*>(pItem->GetItem());
    _payloadTypeMap.Erase(pItem);
    return 0;
}

// Makes the type the current one and passes its clock rate or codec on to the half that sends it.
// A change of type therefore takes effect with the first frame that carries it.
int32_t RTPSender::CheckPayloadType(int8_t payloadType, DAVURTPVideoCodecTypes& rVideoType)
{
    DAVUCriticalSectionScoped lock(*_sendCritsect);
    if (payloadType < 0)
    {
        DAVUTrace::Add(DAVU::kTraceError, DAVU::kTraceRtpRtcp, _id, "\tinvalid payloadType (%d)", payloadType);
        return -1;
    }
    // The type already in use needs no lookup. rVideoType is then left as the caller set it, which
    // is why SendOutgoingData asks the video sender for the codec.
    if (payloadType == _payloadType)
    {
        return 0;
    }
    DAVUMapItem* pItem = _payloadTypeMap.Find(payloadType);
    if (pItem == nullptr)
    {
        DAVUTrace::Add(DAVU::kTraceError, DAVU::kTraceRtpRtcp, _id, "\tpayloadType:%d not registered", payloadType);
        return -1;
    }
    _payloadType = payloadType;
    const ModuleRTPUtility::Payload* pPayload = static_cast<const ModuleRTPUtility::Payload*>(pItem->GetItem());
    if (pPayload->audio)
    {
        // Timestamps of keep-alive packets and TimestampNow are computed from this clock rate.
        SetAudioFrequency(pPayload->typeSpecific.Audio.frequency);
    }
    else
    {
        rVideoType = pPayload->typeSpecific.Video.videoCodecType;
        if (RTPVideoSenderInterface* pVideo = _video.load())
        {
            pVideo->SetVideoCodecType(rVideoType);
        }
    }
    return 0;
}

// The payload type is settled first, because that also selects the clock rate or video codec for
// this frame. A video sender that is not set yet gives -1.
int32_t RTPSender::SendOutgoingData(DAVUFrameType frameType, int8_t payloadType, uint32_t captureTimeStamp,
                                    const uint8_t* payloadData, uint32_t payloadSize,
                                    const DAVURTPFragmentationHeader* fragmentation, VideoCodecInformation* codecInfo)
{
    DAVURTPVideoCodecTypes videoType = kRtpNoVideo;
    if (CheckPayloadType(payloadType, videoType) != 0)
    {
        DAVUTrace::Add(DAVU::kTraceError, DAVU::kTraceRtpRtcp, _id, "%s invalid argument failed to find payloadType:%d",
                       "SendOutgoingData", payloadType);
        return -1;
    }
    {
        // Every frame restarts the keep-alive interval.
        DAVUCriticalSectionScoped lock(*_sendCritsect);
        _keepAliveLastSent = ModuleRTPUtility::GetTimeInMS();
    }
    if (!_audio)
    {
        RTPVideoSenderInterface* pVideo = _video.load();
        if (pVideo == nullptr)
        {
            return -1;
        }
        return pVideo->SendVideo(pVideo->VideoCodecType(), frameType, payloadType, captureTimeStamp, payloadData,
                                 payloadSize, fragmentation, codecInfo);
    }
    return SendAudio(frameType, payloadType, captureTimeStamp, payloadData, payloadSize, fragmentation);
}

// Returns the header length. The buffer is not checked and must hold 12 bytes, 4 per contributing
// source and 12 for the TFRC extension: two sources with TFRC need 32.
int32_t RTPSender::BuildRTPheader(uint8_t* dataBuffer, int8_t payloadType, bool markerBit, uint32_t captureTimeStamp,
                                  bool timeStampProvided, bool incSequenceNumber)
{
    DAVUCriticalSectionScoped lock(*_sendCritsect);
    // Version 2 without padding, extension or contributing sources; the bits for these are set
    // further down or, for padding, by SendPadData.
    dataBuffer[0] = 0x80;
    dataBuffer[1] = static_cast<uint8_t>((payloadType & 0x7F) | (markerBit ? 0x80 : 0x00));
    // Media is stamped relative to the start timestamp. Packets without a capture time, such as
    // padding and keep-alive, move one tick past the previous header.
    _timeStamp = timeStampProvided ? _startTimeStamp + captureTimeStamp : _timeStamp + 1;
    if (timeStampProvided)
    {
        // Noted for media packets alone; TimestampNow extrapolates from this moment.
        _timeStampTimeMs = ModuleRTPUtility::GetTimeInMS();
    }
    ModuleRTPUtility::AssignUWord16ToBuffer(dataBuffer + 2, _sequenceNumber);
    ModuleRTPUtility::AssignUWord32ToBuffer(dataBuffer + 4, _timeStamp);
    ModuleRTPUtility::AssignUWord32ToBuffer(dataBuffer + 8, _ssrc);
    int32_t nLength = 12;
    if (_CSRCs > 0)
    {
        for (uint8_t u = 0; u < _CSRCs; ++u)
        {
            ModuleRTPUtility::AssignUWord32ToBuffer(dataBuffer + nLength, _CSRC[u]);
            nLength += 4;
        }
        // The count shares the first byte with the version, in its low four bits.
        dataBuffer[0] = static_cast<uint8_t>(dataBuffer[0] | _CSRCs);
    }
    if (_TFRC)
    {
        dataBuffer[0] |= 0x10;
        uint8_t* p = dataBuffer + nLength;
        ModuleRTPUtility::AssignUWord16ToBuffer(p, kTFRCProfile);
        ModuleRTPUtility::AssignUWord16ToBuffer(p + 2, kTFRCWords);
        p[4] = kTFRCElementHeader;
        ModuleRTPUtility::AssignUWord24ToBuffer(p + 5, _TFRCValue);
        ModuleRTPUtility::AssignUWord32ToBuffer(p + 8, ModuleRTPUtility::GetTimeInMicroSeconds());
        // 4 bytes of extension header and two words of data.
        nLength += 12;
    }
    if (incSequenceNumber)
    {
        // The 16-bit number wraps from 65535 to 0. A caller that passes false gets the same number
        // in the next header unless it moves it on itself.
        ++_sequenceNumber;
    }
    return nLength;
}

// A null buffer means: send the oldest queued packet, if there is one. bytes and packets are the
// caller's running totals for one burst, and a packet that is merely queued leaves them unchanged.
int32_t RTPSender::SendToNetwork(const uint8_t* buffer, uint16_t payloadLength, uint16_t rtpHeaderLength,
                                 uint32_t& bytes, uint32_t& packets, bool dontStore)
{
    if (payloadLength + rtpHeaderLength > _maxPayloadLength.load(std::memory_order_relaxed))
    {
        return -1;
    }
    SendQueueEntry* pDequeued = nullptr;
    {
        DAVUCriticalSectionScoped lock(*_sendQueueCritsect);
        const uint16_t uMaxBurst = _maxPacketBurst.load(std::memory_order_relaxed);
        // A burst size of 0 switches the limit off. Otherwise the caller's own count decides, so
        // with a size of 10 the eleventh packet of a burst is queued.
        const bool bLimitReached = uMaxBurst != 0 && packets >= uMaxBurst;
        if (bLimitReached)
        {
            const uint32_t uDue = ModuleRTPUtility::GetTimeInMS() +
                                  QueueDelayMs(8ull * bytes, _maxConfiguredBitrate.load(std::memory_order_relaxed));
            _timeToSendQueue.store(uDue, std::memory_order_relaxed);
            DAVUTrace::Add(DAVU::kTraceDebug, DAVU::kTraceRtpRtcp, _id, "Update send queue timer to:%u", uDue);
        }
        if (buffer == nullptr)
        {
            DAVUListItem* pItem = _sendQueue.First();
            if (pItem == nullptr)
            {
                // An empty queue is no failure; the totals stay as they were.
                return 0;
            }
            pDequeued = static_cast<SendQueueEntry*>(pItem->GetItem());
            _sendQueue.PopFront();
            DAVUTrace::Add(DAVU::kTraceDebug, DAVU::kTraceRtpRtcp, _id, "Packet sent from send queue, payloadLength:%d",
                           pDequeued->payloadLength);
            // From here on buffer points into the queue entry, so the entry has to live until the
            // transport has returned.
            buffer = pDequeued->packet;
            payloadLength = pDequeued->payloadLength;
            rtpHeaderLength = pDequeued->rtpHeaderLength;
            dontStore = pDequeued->dontStore;
        }
        else if (bLimitReached || !_sendQueue.Empty())
        {
            return QueuePacket(buffer, payloadLength, rtpHeaderLength, dontStore);
        }
    }
    const uint16_t uPacketLength = static_cast<uint16_t>(rtpHeaderLength + payloadLength);
    // Counts what the packet costs on the wire: 12 bytes of header, 160 of payload and an overhead
    // of 28 add 200. The totals grow even if the transport then fails.
    bytes += uPacketLength + _packetOverHead.load(std::memory_order_relaxed);
    ++packets;
    // Stored when it goes out, not when queued, so that a NACK finds what the far end saw.
    if (!dontStore && payloadLength > 0)
    {
        StorePacket(buffer, uPacketLength);
    }
    int nSent = -1;
    {
        // Neither the queue lock nor the stream lock is taken here for the send, so a slow
        // transport does not hold them through this call.
        DAVUCriticalSectionScoped lock(*_transportCritsect);
        if (_transport != nullptr)
        {
            nSent = _transport->SendPacket(_id, buffer, uPacketLength);
        }
    }
    delete pDequeued;
    if (nSent <= 0)
    {
        return -1;
    }
    DAVUCriticalSectionScoped lock(*_sendCritsect);
    _packetsSent.fetch_add(1, std::memory_order_relaxed);
    _bytesInWindow += static_cast<uint32_t>(nSent);
    ++_packetsInWindow;
    // The transport's result is read as the bytes sent, header included; only what exceeds the
    // header counts as payload.
    if (nSent > rtpHeaderLength)
    {
        _payloadBytesSent.fetch_add(static_cast<uint32_t>(nSent - rtpHeaderLength), std::memory_order_relaxed);
    }
    return 0;
}

// Called with _sendQueueCritsect held. The packet is copied, so the caller may reuse its buffer at
// once; the queue owns the entry until SendToNetwork or ClearSendQueue deletes it.
int32_t RTPSender::QueuePacket(const uint8_t* buffer, uint16_t payloadLength, uint16_t rtpHeaderLength, bool dontStore)
{
    DAVUTrace::Add(DAVU::kTraceDebug, DAVU::kTraceRtpRtcp, _id, "Packet placed in send queue, payloadLength:%d",
                   payloadLength);
    SendQueueEntry* pEntry = new (std::nothrow) SendQueueEntry();
    if (pEntry == nullptr)
    {
        return -1;
    }
    // SendToNetwork refused anything above the maximum payload length, at most 1500 bytes.
    memcpy(pEntry->packet, buffer, rtpHeaderLength + payloadLength);
    pEntry->payloadLength = payloadLength;
    pEntry->rtpHeaderLength = rtpHeaderLength;
    pEntry->dontStore = dontStore;
    _sendQueue.PushBack(pEntry);
    return 0;
}

// Sends up to half a burst from the queue. With a burst size of 20 the count starts at 10 and
// stands at 10 … 19 before each send, so the limit in SendToNetwork is not reached here.
int32_t RTPSender::SendQueuedPackets()
{
    const uint32_t now = ModuleRTPUtility::GetTimeInMS();
    const uint16_t uHalfBurst = static_cast<uint16_t>(_maxPacketBurst.load(std::memory_order_relaxed) / 2);
    uint32_t bytes = 0;
    uint32_t packets = uHalfBurst;
    for (uint16_t u = 0; u < uHalfBurst; ++u)
    {
        // A failure ends the round without moving the timer. The packet that failed has already
        // left the queue and is not tried again.
        if (SendToNetwork(nullptr, 0, 0, bytes, packets, false) < 0)
        {
            return -1;
        }
    }
    // Twice the bits cancel the halving in QueueDelayMs, so the next round waits for the full
    // time: 2000 bytes at 500 kbit/s give 32000 / 500 / 2 = 32 ms. It counts from the start of the
    // round, so time spent sending is included.
    const uint32_t uDue = now + QueueDelayMs(16ull * bytes, _maxConfiguredBitrate.load(std::memory_order_relaxed));
    _timeToSendQueue.store(uDue, std::memory_order_relaxed);
    DAVUTrace::Add(DAVU::kTraceDebug, DAVU::kTraceRtpRtcp, _id, "Update send queue timer to:%u", uDue);
    return 0;
}

void RTPSender::SetSendingStatus(bool enabled)
{
    if (enabled)
    {
        const uint32_t frequency = _audio ? AudioFrequency() : kVideoFrequency;
        // Without a usable audio clock rate the start timestamp is left unchanged.
        if (_audio && !IsSendingFrequency(frequency))
        {
            return;
        }
        DAVUCriticalSectionScoped lock(*_sendCritsect);
        if (!_startTimeStampForced)
        {
            // The current time in clock ticks plus a random offset, unless SetStartTimestamp has
            // forced a value.
            _startTimeStamp = ModuleRTPUtility::CurrentRTP(frequency) + _timeStampOffset;
        }
        return;
    }
    DAVUCriticalSectionScoped lock(*_sendCritsect);
    // Stopping prepares the next start as a new stream, with another SSRC and sequence number.
    // Values set explicitly survive.
    if (!_ssrcForced)
    {
        DrawNewSSRC();
    }
    if (!_sequenceNumberForced)
    {
        _sequenceNumber = ModuleRTPUtility::RandomUWord16();
    }
}

uint16_t RTPSender::SequenceNumber() const
{
    DAVUCriticalSectionScoped lock(*_sendCritsect);
    return _sequenceNumber;
}

int32_t RTPSender::SetSequenceNumber(uint16_t seq)
{
    DAVUCriticalSectionScoped lock(*_sendCritsect);
    // Keeps SetSendingStatus(false) from replacing the number with a random one.
    _sequenceNumberForced = true;
    _sequenceNumber = seq;
    return 0;
}

uint16_t RTPSender::IncrementSequenceNumber()
{
    DAVUCriticalSectionScoped lock(*_sendCritsect);
    // Returns the number before the step, the one the caller's packet is to carry.
    return _sequenceNumber++;
}

uint32_t RTPSender::SSRC() const
{
    DAVUCriticalSectionScoped lock(*_sendCritsect);
    return _ssrc;
}

// A forced SSRC is kept by SetSendingStatus and GenerateNewSSRC until Init lifts the force. It is
// entered in the shared database like a remote one.
int32_t RTPSender::SetSSRC(uint32_t ssrc)
{
    DAVUCriticalSectionScoped lock(*_sendCritsect);
    _ssrcForced = true;
    _ssrcDB->RegisterSSRC(ssrc);
    _ssrc = ssrc;
    return 0;
}

uint32_t RTPSender::GenerateNewSSRC()
{
    DAVUCriticalSectionScoped lock(*_sendCritsect);
    // 0 tells the caller that the forced SSRC stays in use.
    if (_ssrcForced)
    {
        return 0;
    }
    DrawNewSSRC();
    return _ssrc;
}

uint32_t RTPSender::StartTimestamp() const
{
    DAVUCriticalSectionScoped lock(*_sendCritsect);
    return _startTimeStamp;
}

int32_t RTPSender::SetStartTimestamp(uint32_t timestamp, bool force)
{
    DAVUCriticalSectionScoped lock(*_sendCritsect);
    if (force)
    {
        _startTimeStampForced = true;
        _startTimeStamp = timestamp;
    }
    else if (!_startTimeStampForced)
    {
        _startTimeStamp = timestamp;
    }
    return 0;
}

uint32_t RTPSender::Timestamp() const
{
    DAVUCriticalSectionScoped lock(*_sendCritsect);
    return _timeStamp;
}

// Estimates the timestamp of the instant delayMs ago by running the last media stamp forward or
// back at the audio clock rate.
uint32_t RTPSender::TimestampNow(uint32_t delayMs) const
{
    const uint32_t uFrequencyKHz = AudioFrequency() / 1000;
    const uint32_t uNow = ModuleRTPUtility::GetTimeInMS();
    DAVUCriticalSectionScoped lock(*_sendCritsect);
    // No media packet has been stamped yet, so there is nothing to extrapolate from.
    if (_timeStampTimeMs == 0)
    {
        return _startTimeStamp;
    }
    // Signed: the delay may reach back before the last packet.
    const int64_t nElapsedMs = static_cast<int64_t>(static_cast<int32_t>(uNow - _timeStampTimeMs)) - delayMs;
    // With a last stamp of 16000 set 40 ms ago, a delay of 60 ms and 16 kHz, -20 ms become -320
    // ticks and the result is 15680. The cast lets negative steps wrap correctly.
    return _timeStamp + static_cast<uint32_t>(nElapsedMs * static_cast<int64_t>(uFrequencyKHz));
}

// Copies the sources in use and returns their number; an array of kRtpCsrcSize entries is large
// enough, since SetCSRCs accepts no more.
int32_t RTPSender::CSRCs(uint32_t* arrOfCSRC) const
{
    if (arrOfCSRC == nullptr)
    {
        return -1;
    }
    DAVUCriticalSectionScoped lock(*_sendCritsect);
    memcpy(arrOfCSRC, _CSRC, _CSRCs * sizeof(uint32_t));
    return _CSRCs;
}

// A length of 0 needs no array and clears the list through its count; the old values remain in the
// array unused.
int32_t RTPSender::SetCSRCs(const uint32_t* arrOfCSRC, uint8_t arrLength)
{
    if (arrLength > kRtpCsrcSize || (arrLength > 0 && arrOfCSRC == nullptr))
    {
        return -1;
    }
    DAVUCriticalSectionScoped lock(*_sendCritsect);
    if (arrLength > 0)
    {
        memcpy(_CSRC, arrOfCSRC, arrLength * sizeof(uint32_t));
    }
    _CSRCs = arrLength;
    return 0;
}

uint16_t RTPSender::RTPHeaderLength() const
{
    DAVUCriticalSectionScoped lock(*_sendCritsect);
    // 12 fixed bytes and 4 for each contributing source: three sources make 24.
    return static_cast<uint16_t>(12 + 4 * _CSRCs);
}

uint16_t RTPSender::MaxPayloadLength() const
{
    const uint16_t uMax = _maxPayloadLength.load(std::memory_order_relaxed);
    // The video half's FEC adds its header and a RED byte to every packet.
    const RTPVideoSenderInterface* pVideo = _audio ? nullptr : _video.load();
    return pVideo != nullptr ? static_cast<uint16_t>(uMax - pVideo->FECPacketOverhead()) : uMax;
}

// Limits header and payload together, as SendToNetwork compares their sum with it. Accepts 100 …
// 1500 bytes; anything else changes nothing.
int32_t RTPSender::SetMaxPayloadLength(uint16_t length, uint16_t packetOverHead)
{
    if (length < kMinMaxPayloadLength || length > kMaxMaxPayloadLength)
    {
        DAVUTrace::Add(DAVU::kTraceError, DAVU::kTraceRtpRtcp, _id, "%s invalid argument", "SetMaxPayloadLength");
        return -1;
    }
    DAVUCriticalSectionScoped lock(*_sendCritsect);
    _maxPayloadLength.store(length, std::memory_order_relaxed);
    _packetOverHead.store(packetOverHead, std::memory_order_relaxed);
    {
        DAVUCriticalSectionScoped historyLock(*_historyCritsect);
        // History slots shorter than the new length are given up, and StorePacket allocates larger
        // ones at the next packet. A length that fits leaves the stored packets available.
        if (length > _storeBufferLength)
        {
            FreeHistoryBuffers();
        }
    }
    DAVUTrace::Add(DAVU::kTraceDebugInfo, DAVU::kTraceRtpRtcp, _id, "SetMaxPayloadLength to %d.", length);
    return 0;
}

// Serves as the budget for retransmissions in ProcessNACKBitRate, where 0 means no limit; it does
// not slow down normal sending.
int32_t RTPSender::SetTargetSendBitrate(uint16_t kbit)
{
    _targetSendBitrate.store(kbit, std::memory_order_relaxed);
    return 0;
}

uint16_t RTPSender::TargetSendBitrate() const
{
    return _targetSendBitrate.load(std::memory_order_relaxed);
}

// 0 turns the pacing off, so packets are queued only while older ones are still waiting.
int32_t RTPSender::SetMaxPacketBurstSize(uint16_t maxPacketBurstSize)
{
    _maxPacketBurst.store(maxPacketBurstSize, std::memory_order_relaxed);
    return 0;
}

// Sets how long the queue timer waits after a burst. 0 leaves the shortest delay of 1 ms.
int32_t RTPSender::SetMaxConfiguredBitrate(uint16_t kbit)
{
    _maxConfiguredBitrate.store(kbit, std::memory_order_relaxed);
    return 0;
}

// A point on the GetTimeInMS clock, not a duration.
uint32_t RTPSender::PacketToBeSentTimeOut() const
{
    return _timeToSendQueue.load(std::memory_order_relaxed);
}

int32_t RTPSender::SetAudioEnergy(const uint8_t* levels, uint8_t count)
{
    DAVUCriticalSectionScoped lock(*_sendCritsect);
    // Each level belongs to one contributing source, and the level and TFRC extensions never
    // share a header.
    if (_TFRC || (count != 0 && count != _CSRCs))
    {
        return -1;
    }
    return RTPSenderAudio::SetAudioEnergy(levels, count);
}

int32_t RTPSender::SetTFRCStatus(bool enable)
{
    DAVUCriticalSectionScoped lock(*_sendCritsect);
    uint8_t levels[kRtpCsrcSize];
    uint8_t count = 0;
    AudioEnergy(levels, count);
    // The other half of the rule in SetAudioEnergy: while levels are set, the TFRC status cannot
    // be changed in either direction.
    if (count != 0)
    {
        return -1;
    }
    _TFRC = enable;
    return 0;
}

void RTPSender::IncomingTFRC(uint32_t value1, uint32_t value2, uint32_t& rResult)
{
    DAVUCriticalSectionScoped lock(*_sendCritsect);
    // Unsigned microseconds, so a wrap of the clock between the values does no harm.
    // BuildRTPheader has three bytes for the value.
    _TFRCValue = ModuleRTPUtility::GetTimeInMicroSeconds() - value1 - value2;
    rResult = _TFRCValue;
}

// Must be called regularly: the rates change only here, once more than a second has passed since
// the last update.
void RTPSender::ProcessBitrate()
{
    DAVUCriticalSectionScoped lock(*_sendCritsect);
    const uint32_t now = ModuleRTPUtility::GetTimeInMS();
    const uint32_t elapsed = now - _bitrateWindowStart;
    if (elapsed <= kBitrateWindowMs)
    {
        return;
    }
    // Scaled by the time that really passed: 55 packets and 11000 bytes in 1100 ms give 50
    // packets/s and 80000 bit/s. The products are formed in 64 bits to avoid overflow.
    _packetRate.store(static_cast<uint32_t>(uint64_t{_packetsInWindow} * 1000u / elapsed), std::memory_order_relaxed);
    _bitrate.store(static_cast<uint32_t>(uint64_t{_bytesInWindow} * 1000u / elapsed * 8u), std::memory_order_relaxed);
    _bitrateWindowStart = now;
    _bytesInWindow = 0;
    _packetsInWindow = 0;
}

uint32_t RTPSender::Packets() const
{
    return _packetsSent.load(std::memory_order_relaxed);
}

uint32_t RTPSender::Bytes() const
{
    return _payloadBytesSent.load(std::memory_order_relaxed);
}

uint32_t RTPSender::PacketRate() const
{
    return _packetRate.load(std::memory_order_relaxed);
}

uint32_t RTPSender::Bitrate() const
{
    return _bitrate.load(std::memory_order_relaxed);
}

// Clears the totals alone; the window behind the packet rate and bitrate runs on.
int32_t RTPSender::ResetDataCounters()
{
    _packetsSent.store(0, std::memory_order_relaxed);
    _payloadBytesSent.store(0, std::memory_order_relaxed);
    return 0;
}

int32_t RTPSender::EnableRTPKeepalive(int8_t unknownPayloadType, uint16_t deltaTransmitTimeMS)
{
    DAVUCriticalSectionScoped lock(*_sendCritsect);
    // A registered type would make the far end treat the empty packets as media.
    if (_payloadTypeMap.Find(unknownPayloadType) != nullptr)
    {
        DAVUTrace::Add(DAVU::kTraceError, DAVU::kTraceRtpRtcp, _id, "%s invalid argument", "EnableRTPKeepalive");
        return -1;
    }
    _keepAliveIsActive.store(true, std::memory_order_relaxed);
    _keepAlivePayloadType = unknownPayloadType;
    // The interval starts now, so the first keep-alive is due after a full interval without a
    // frame.
    _keepAliveLastSent = ModuleRTPUtility::GetTimeInMS();
    _keepAliveDeltaTimeSend = deltaTransmitTimeMS;
    return 0;
}

int32_t RTPSender::DisableRTPKeepalive()
{
    // The payload type stays reserved: RegisterPayload refuses it until Init or another
    // EnableRTPKeepalive changes it.
    _keepAliveIsActive.store(false, std::memory_order_relaxed);
    return 0;
}

bool RTPSender::RTPKeepalive() const
{
    return _keepAliveIsActive.load(std::memory_order_relaxed);
}

int32_t RTPSender::RTPKeepaliveStatus(bool* pEnable, int8_t* pUnknownPayloadType, uint16_t* pDeltaTransmitTimeMS) const
{
    DAVUCriticalSectionScoped lock(*_sendCritsect);
    if (pEnable != nullptr)
    {
        *pEnable = _keepAliveIsActive.load(std::memory_order_relaxed);
    }
    if (pUnknownPayloadType != nullptr)
    {
        *pUnknownPayloadType = _keepAlivePayloadType;
    }
    if (pDeltaTransmitTimeMS != nullptr)
    {
        *pDeltaTransmitTimeMS = _keepAliveDeltaTimeSend;
    }
    return 0;
}

bool RTPSender::TimeToSendRTPKeepalive() const
{
    DAVUCriticalSectionScoped lock(*_sendCritsect);
    // The unsigned difference holds across a wrap of the clock. This judges the interval alone;
    // whether keep-alive is on has to be asked through RTPKeepalive.
    return ModuleRTPUtility::GetTimeInMS() - _keepAliveLastSent > _keepAliveDeltaTimeSend;
}

int32_t RTPSender::SendRTPKeepalivePacket()
{
    uint8_t dataBuffer[kQueuedPacketSize];
    int32_t nHeaderLength = 0;
    {
        DAVUCriticalSectionScoped lock(*_sendCritsect);
        const uint32_t uRate = _audio ? AudioFrequency() / 1000 : kVideoFrequency / 1000;
        const uint32_t now = ModuleRTPUtility::GetTimeInMS();
        // The timestamp follows the wall clock through the silence.
        _timeStamp += (now - _keepAliveLastSent) * uRate;
        _keepAliveLastSent = now;
        // Built under the same lock as the timestamp step, so no other header can come between.
        // The header adds one tick itself: 20000 ms of silence at 8 kHz advance the stamp by
        // 160001.
        nHeaderLength = BuildRTPheader(dataBuffer, _keepAlivePayloadType, false, 0, false, true);
    }
    uint32_t bytes = 0;
    uint32_t packets = 0;
    // With an empty payload the packet is not stored for retransmission. It starts a burst of its
    // own, so it waits only behind packets already queued. The result is not passed on.
    SendToNetwork(dataBuffer, 0, static_cast<uint16_t>(nHeaderLength), bytes, packets, false);
    return 0;
}

// Covers the request with packets of equal padding size. 600 bytes at 255 per packet leave 345,
// then 90, then -165: three packets.
int32_t RTPSender::SendPadData(uint32_t numberOfBytes)
{
    if (numberOfBytes <= kPaddingSlack)
    {
        return 0;
    }
    const uint16_t uHeaderLength = RTPHeaderLength();
    const uint16_t uMaxPayload = MaxPayloadLength();
    // The size is the smallest of the room after the header, the 255 a single octet can state and
    // the bytes asked for.
    uint32_t uPadLength = uMaxPayload > uHeaderLength ? uMaxPayload - uHeaderLength : 0;
    if (uPadLength > kMaxPaddingOctets)
    {
        uPadLength = kMaxPaddingOctets;
    }
    if (uPadLength > numberOfBytes)
    {
        uPadLength = numberOfBytes;
    }
    if (uPadLength == 0)
    {
        return -1;
    }
    int32_t nResult = 0;
    // Signed: the last packet may cover more than was asked.
    int64_t nUncovered = numberOfBytes;
    while (nUncovered > kPaddingSlack)
    {
        uint8_t dataBuffer[kQueuedPacketSize];
        int32_t nLength = 0;
        {
            DAVUCriticalSectionScoped lock(*_sendCritsect);
            // Each padding packet takes the next sequence number, as any RTP packet must.
            nLength = BuildRTPheader(dataBuffer, _payloadType, false, 0, false, true);
        }
        // The padding bit tells the receiver to read the last octet, which holds the number of
        // padding octets including itself.
        dataBuffer[0] |= 0x20;
        memset(dataBuffer + nLength, 0, uPadLength);
        dataBuffer[nLength + uPadLength - 1] = static_cast<uint8_t>(uPadLength);
        uint32_t bytes = 0;
        uint32_t packets = 0;
        // Not stored, since padding is not worth a retransmission. Each failure adds -1 while the
        // loop goes on, so the result is 0 or minus the number of failed packets.
        nResult += SendToNetwork(dataBuffer, static_cast<uint16_t>(uPadLength), static_cast<uint16_t>(nLength), bytes,
                                 packets, true);
        nUncovered -= uPadLength;
    }
    return nResult;
}

// Allocates just the slot records; the packet buffers follow with the first stored packet.
// Enabling twice gives -1, so to change the number of slots the history must be disabled first,
// which discards it.
int32_t RTPSender::SetStorePacketsStatus(bool enable, uint16_t numberToStore)
{
    DAVUCriticalSectionScoped lock(*_historyCritsect);
    if (!enable)
    {
        _storePackets.store(false, std::memory_order_relaxed);
        _storeSlotInfo.reset();
        _storeBuffers.reset();
        _storeBufferLength = 0;
        _storeSlots = 0;
        _storeWritePos = 0;
        return 0;
    }
    if (_storePackets.load(std::memory_order_relaxed) || numberToStore == 0)
    {
        return -1;
    }
    // The trailing parentheses zero the records: a length of 0 marks a slot that holds no packet.
    _storeSlotInfo.reset(new (std::nothrow) SHistorySlot[numberToStore]());
    if (!_storeSlotInfo)
    {
        return -1;
    }
    _storeSlots = numberToStore;
    _storeWritePos = 0;
    _storePackets.store(true, std::memory_order_relaxed);
    return 0;
}

bool RTPSender::StorePackets() const
{
    return _storePackets.load(std::memory_order_relaxed);
}

// Needs _historyCritsect held. The slot records remain, so storing goes on with new buffers.
void RTPSender::FreeHistoryBuffers()
{
    _storeBuffers.reset();
    _storeBufferLength = 0;
    // The copies are gone: a NACK for them must fail, not send zero bytes.
    for (uint16_t u = 0; u < _storeSlots; ++u)
    {
        _storeSlotInfo[u].length = 0;
    }
}

// The slots form a ring: the newest packet overwrites the oldest once all are filled.
void RTPSender::StorePacket(const uint8_t* buffer, uint16_t length)
{
    DAVUCriticalSectionScoped lock(*_historyCritsect);
    // A packet shorter than the fixed header cannot be looked up by its sequence number.
    if (!_storePackets.load(std::memory_order_relaxed) || length < 12)
    {
        return;
    }
    if (!_storeBuffers)
    {
        // The slot size is fixed at the first packet after enabling or after FreeHistoryBuffers;
        // longer packets are left out below rather than cut.
        const uint16_t uSlotLength = MaxPayloadLength();
        _storeBuffers.reset(new (std::nothrow) uint8_t[size_t{_storeSlots} * uSlotLength]());
        if (!_storeBuffers)
        {
            return;
        }
        _storeBufferLength = uSlotLength;
    }
    if (length > _storeBufferLength)
    {
        return;
    }
    memcpy(_storeBuffers.get() + size_t{static_cast<uint32_t>(_storeWritePos)} * _storeBufferLength, buffer, length);
    SHistorySlot& rSlot = _storeSlotInfo[_storeWritePos];
    // Its own number: a packet from the send queue was built before the newest header.
    rSlot.sequenceNumber = ModuleRTPUtility::BufferToUWord16(buffer + 2);
    rSlot.length = length;
    // 0 stands for not resent yet and removes the mark of the packet that was here before.
    rSlot.resendTimeMs = 0;
    if (++_storeWritePos >= _storeSlots)
    {
        _storeWritePos = 0;
    }
}

// Needs _historyCritsect held and at least one slot. An empty slot carries number 0 and may match
// packet 0, so the caller has to check the length.
int32_t RTPSender::FindSlot(uint16_t packetID) const
{
    const int32_t nNewest = (_storeWritePos == 0 ? _storeSlots : _storeWritePos) - 1;
    // Packets are usually stored with consecutive numbers: if slot 7 holds 1007, 1003 is expected
    // in slot 3. Gaps and wraps of the ring or the number miss the guess and lead to the full
    // search.
    const int32_t nGuess =
        nNewest - (static_cast<int32_t>(_storeSlotInfo[nNewest].sequenceNumber) - static_cast<int32_t>(packetID));
    if (nGuess >= 0 && nGuess < _storeSlots && _storeSlotInfo[nGuess].sequenceNumber == packetID)
    {
        return nGuess;
    }
    for (int32_t n = 0; n < _storeSlots; ++n)
    {
        if (_storeSlotInfo[n].sequenceNumber == packetID)
        {
            return n;
        }
    }
    return -1;
}

// Returns the bytes sent, 0 if the packet was resent too recently, or -1. It goes straight to the
// transport, past the send queue and the packet and bitrate counters.
int32_t RTPSender::ReSendToNetwork(uint16_t packetID, uint32_t minResendTimeMs)
{
    uint8_t dataBuffer[kQueuedPacketSize];
    uint16_t uLength = 0;
    {
        DAVUCriticalSectionScoped lock(*_historyCritsect);
        if (!_storePackets.load(std::memory_order_relaxed))
        {
            return -1;
        }
        const int32_t nSlot = FindSlot(packetID);
        if (nSlot < 0)
        {
            return -1;
        }
        const SHistorySlot& rSlot = _storeSlotInfo[nSlot];
        const uint32_t now = ModuleRTPUtility::GetTimeInMS();
        // If it was resent at 5000 with a minimum of 40 ms, a request at 5030 is skipped and one
        // at 5040 is served. A minimum of 0 disables the check.
        if (minResendTimeMs != 0 && now - rSlot.resendTimeMs < minResendTimeMs)
        {
            DAVUTrace::Add(DAVU::kTraceStream, DAVU::kTraceRtpRtcp, _id,
                           "Skipping to resend RTP packet %d because it was just resent", packetID);
            return 0;
        }
        if (!_storeBuffers || rSlot.length == 0 || rSlot.length > _storeBufferLength)
        {
            return -1;
        }
        uLength = rSlot.length;
        // Copied out so that the history lock is free during the send and the slot may be
        // overwritten meanwhile.
        memcpy(dataBuffer, _storeBuffers.get() + size_t{static_cast<uint32_t>(nSlot)} * _storeBufferLength, uLength);
    }
    int nSent = -1;
    {
        DAVUCriticalSectionScoped lock(*_transportCritsect);
        if (_transport != nullptr)
        {
            nSent = _transport->SendPacket(_id, dataBuffer, uLength);
        }
    }
    if (nSent <= 0 || !_storePackets.load(std::memory_order_relaxed))
    {
        return -1;
    }
    DAVUCriticalSectionScoped lock(*_historyCritsect);
    // The slot may have been overwritten meanwhile: only its own packet gets the time.
    const int32_t nSlot = _storeSlotInfo ? FindSlot(packetID) : -1;
    if (nSlot >= 0)
    {
        _storeSlotInfo[nSlot].resendTimeMs = ModuleRTPUtility::GetTimeInMS();
    }
    return nSent;
}

// Keeps the newest entry at index 0; the oldest drops out once the history is full.
void RTPSender::UpdateNACKBitRate(uint32_t bytes, uint32_t now)
{
    DAVUCriticalSectionScoped lock(*_sendCritsect);
    if (bytes == 0)
    {
        return;
    }
    // A time of 0 adds to the newest entry instead of opening another.
    if (now == 0)
    {
        _nackByteCount[0] += bytes;
        return;
    }
    if (_nackByteCountTimes[0] != 0)
    {
        // The ranges overlap, so memmove is required. Times and byte counts must shift together.
        memmove(_nackByteCountTimes + 1, _nackByteCountTimes, (kNackHistory - 1) * sizeof(uint32_t));
        memmove(_nackByteCount + 1, _nackByteCount, (kNackHistory - 1) * sizeof(uint32_t));
    }
    _nackByteCountTimes[0] = now;
    _nackByteCount[0] = bytes;
}

// True while the retransmitted bytes of the last second stay below the target bitrate, so another
// retransmission may be sent.
bool RTPSender::ProcessNACKBitRate(uint32_t now)
{
    DAVUCriticalSectionScoped lock(*_sendCritsect);
    const uint16_t uTarget = _targetSendBitrate.load(std::memory_order_relaxed);
    if (uTarget == 0)
    {
        return true;
    }
    uint64_t uSum = 0;
    int n = 0;
    for (; n < kNackHistory; ++n)
    {
        // Entries run from new to old, so the first one outside the window ends the sum. Unused
        // entries with time 0 normally end it too.
        if (now - _nackByteCountTimes[n] > kNackWindowMs)
        {
            break;
        }
        uSum += _nackByteCount[n];
    }
    int64_t nWindowMs = kNackWindowMs;
    // The history is full within the window and older entries may have dropped out, so the sum is
    // measured against the time it really spans.
    if (n == kNackHistory)
    {
        nWindowMs = static_cast<int32_t>(now - _nackByteCountTimes[kNackHistory - 1]);
        if (nWindowMs < 0)
        {
            nWindowMs = kNackWindowMs;
        }
    }
    // kbit/s times milliseconds are bits: 100 kbit/s over 1000 ms allow 100000 bits, so 12000
    // bytes pass and 12500 do not.
    return uSum * 8 < static_cast<uint64_t>(uTarget) * static_cast<uint64_t>(nWindowMs);
}
