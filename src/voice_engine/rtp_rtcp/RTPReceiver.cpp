/*
 * Receives the RTP packets of one remote source, hands their payload to the audio base class or
 * the video receiver, and keeps the stream state that the getters report. IncomingRTPPacket takes
 * each packet through a fixed order: SSRC filter, source check, payload type check, contributing
 * sources, payload split, statistics. One lock guards the stream state and the payload registry,
 * the other the callback pointers. The methods release the state lock before they take the
 * callback lock, so what a callback needs is first copied to locals. The receive time set at the
 * end of the packet path drives PacketTimeout and ProcessDeadOrAlive, and 0 there means that no
 * stream is live.
 */
#include "voice_engine/rtp_rtcp/RTPReceiver.h"

#include <string.h>

#include <new>

#include "voice_engine/platform/DAVUCriticalSection.h"
#include "voice_engine/platform/DAVUTrace.h"
#include "voice_engine/rtp_rtcp/DAVUModuleRtpRtcp.h"
#include "voice_engine/rtp_rtcp/RTPVideoReceiverInterface.h"
#include "voice_engine/rtp_rtcp/RtpRtcpInternal.h"

using namespace RtpRtcpInternal;

namespace
{
// The test is strict: a packet exactly 1000 ms old no longer counts as alive.
constexpr uint32_t kAliveMs = 1000;
// A payload this short while RTCP still arrives is taken for comfort noise: the peer is silent.
constexpr uint16_t kMaxComfortNoisePayload = 9;

// Lengths are compared first, so that a name does not match a longer one that merely starts with
// it, as PCM and PCMU.
bool SameName(const char* pszRegistered, const char* pszName)
{
    const size_t uLength = strlen(pszName);
    return strlen(pszRegistered) == uLength &&
           ModuleRTPUtility::StringCompare(pszRegistered, pszName, static_cast<uint32_t>(uLength));
}

bool CompatibleRate(uint32_t uRegistered, uint32_t uRate)
{
    // A rate of 0 on either side matches anything: 0 fits 64000, but 32000 does not.
    return uRegistered == uRate || uRegistered == 0 || uRate == 0;
}

// With a count of 0 the list is not read at all; CheckCSRC relies on this when its new list was
// never filled.
bool Contains(const uint32_t* puList, uint8_t uCount, uint32_t uValue)
{
    for (uint8_t i = 0; i < uCount; ++i)
    {
        if (puList[i] == uValue)
        {
            return true;
        }
    }
    return false;
}
}  // namespace

// A receive time of 0 means no live stream, and a payload type of -1 means none seen yet. The
// video receiver stays null until SetVideoReceiver.
RTPReceiver::RTPReceiver(int32_t id, bool audio, ModuleRtpRtcpPrivate& owner)
    : RTPReceiverAudio(id),
      _id(id),
      _audio(audio),
      _video(nullptr),
      _criticalSectionCbs(DAVUCriticalSection::CreateCriticalSection()),
      _rtpRtcp(owner),
      _cbRtpFeedback(nullptr),
      _cbRtpData(nullptr),
      _criticalSectionRTPReceiver(DAVUCriticalSection::CreateCriticalSection()),
      _lastReceiveTime(0),
      _lastReceivedPayloadLength(0),
      _lastReceivedPayloadType(-1),
      _lastReceivedMediaPayloadType(-1),
      _lastReceivedAudioSpecific{0, 1, 0, 0},
      _lastReceivedVideoCodecType(kRtpNoVideo),
      _packetTimeOutMS(0),
      _redPayloadType(-1),
      _SSRC(0),
      _numCSRCs(0),
      _currentRemoteCSRC(),
      _numEnergy(0),
      _currentRemoteEnergy(),
      _useSSRCFilter(false),
      _SSRCFilter(0),
      _probationActive(false),
      _probationSSRC(0),
      _probationMaxSeq(0),
      _jitter(0),
      _jitterMax(0),
      _cumulativeLoss(0),
      _localTimeLastReceivedTimeStamp(0),
      _lastReceivedTimestamp(0),
      _lastReceivedSequenceNumber(0),
      _receivedFirst(false),
      _receivedSeqFirst(0),
      _receivedSeqMax(0),
      _receivedSeqWraps(0),
      _receivedPacketOH(12),
      _receivedByteCount(0),
      _receivedOldPacketCount(0),
      _receivedInorderPacketCount(0),
      _reportMade(false),
      _lastReportInorderPackets(0),
      _lastReportOldPackets(0),
      _lastReportExtendedHighSeqNum(0),
      _lastReportFractionLost(0),
      _lastReportCumulativeLost(0),
      _lastReportJitter(0),
      _nackMethod(kNackOff)
{
    DAVUTrace::Add(DAVU::kTraceMemory, DAVU::kTraceRtpRtcp, _id, "%s created", "RTPReceiver");
}

RTPReceiver::~RTPReceiver()
{
    {
        // Reports every remaining contributing source as gone. The inner scope matters: the lock
        // must be released before its critical section is deleted below.
        DAVUCriticalSectionScoped lock(*_criticalSectionCbs);
        for (uint8_t i = 0; _cbRtpFeedback != nullptr && i < _numCSRCs; ++i)
        {
            _cbRtpFeedback->OnIncomingCSRCChanged(_id, _currentRemoteCSRC[i], false);
        }
    }
    delete _criticalSectionCbs;
    delete _criticalSectionRTPReceiver;
    // Can run after the locks are deleted because it takes none itself.
    ClearPayloadRegistry();
    DAVUTrace::Add(DAVU::kTraceMemory, DAVU::kTraceRtpRtcp, _id, "%s deleted", "RTPReceiver");
}

// The registry owns its payload objects. The map keeps them as untyped pointers, so each is cast
// back for deletion. Fetching the first item anew on each pass avoids stepping on from an erased
// one. Takes no lock: Init calls it with the state lock held.
void RTPReceiver::ClearPayloadRegistry()
{
    while (DAVUMapItem* pItem = _payloadTypeMap.First())
    {
        delete static_cast<ModuleRTPUtility::Payload*>(pItem->GetItem());
        _payloadTypeMap.Erase(pItem);
    }
}

// Returns the stream state to its starting values but keeps the id, the callbacks and the video
// receiver. Codecs have to be registered again afterwards, since the registry is emptied.
int32_t RTPReceiver::Init()
{
    {
        DAVUCriticalSectionScoped lock(*_criticalSectionRTPReceiver);
        _lastReceiveTime = 0;
        _lastReceivedPayloadLength = 0;
        _lastReceivedPayloadType = -1;
        _lastReceivedMediaPayloadType = -1;
        _lastReceivedAudioSpecific = {0, 1, 0, 0};
        _lastReceivedVideoCodecType = kRtpNoVideo;
        _packetTimeOutMS = 0;
        _redPayloadType = -1;
        _SSRC = 0;
        _numCSRCs = 0;
        memset(_currentRemoteCSRC, 0, sizeof(_currentRemoteCSRC));
        _numEnergy = 0;
        memset(_currentRemoteEnergy, 0, sizeof(_currentRemoteEnergy));
        _useSSRCFilter = false;
        _SSRCFilter = 0;
        // The probation SSRC and sequence number may keep old values, as they are read only while
        // this flag is set.
        _probationActive = false;
        ResetStatisticsLocked();
        _localTimeLastReceivedTimeStamp = 0;
        _receivedPacketOH = 12;
        ClearPayloadRegistry();
    }
    // The pointer is loaded once, so the null test and the call see the same object even if
    // SetVideoReceiver runs in between. The state lock is already released here.
    if (RTPVideoReceiverInterface* pVideo = _video.load())
    {
        pVideo->Init();
    }
    return RTPReceiverAudio::Init();
}

void RTPReceiver::SetVideoReceiver(RTPVideoReceiverInterface* pVideo)
{
    // An audio receiver stores null whatever it is given, so its video calls all take the "no
    // receiver" path.
    _video.store(_audio ? nullptr : pVideo);
}

int32_t RTPReceiver::RegisterIncomingVideoCallback(DAVURtpVideoFeedback* incomingMessagesCallback)
{
    RTPVideoReceiverInterface* pVideo = _video.load();
    return pVideo != nullptr ? pVideo->RegisterIncomingVideoCallback(incomingMessagesCallback) : -1;
}

int32_t RTPReceiver::SetCompleteKeyFrameCounter(uint8_t counter)
{
    RTPVideoReceiverInterface* pVideo = _video.load();
    return pVideo != nullptr ? pVideo->SetCompleteKeyFrameCounter(counter) : -1;
}

bool RTPReceiver::RetransmissionOfOldPacket(uint16_t sequenceNumber, uint32_t rtpTimeStamp) const
{
    // Locking entry for outside callers. IncomingRTPPacket calls RetransmitOfOldPacket directly
    // because it already holds this lock.
    DAVUCriticalSectionScoped lock(*_criticalSectionRTPReceiver);
    return RetransmitOfOldPacket(sequenceNumber, rtpTimeStamp);
}

void RTPReceiver::ChangeUniqueId(int32_t id)
{
    _id = id;
    RTPReceiverAudio::ChangeUniqueId(id);
}

int32_t RTPReceiver::RegisterIncomingDataCallback(DAVURtpData* incomingDataCallback)
{
    // Callbacks are invoked under this same lock, so the change waits for a call in progress on
    // another thread. Null switches the callback off. The same holds for the RTP feedback
    // callback.
    DAVUCriticalSectionScoped lock(*_criticalSectionCbs);
    _cbRtpData = incomingDataCallback;
    return 0;
}

int32_t RTPReceiver::RegisterIncomingRTPCallback(DAVURtpFeedback* incomingMessagesCallback)
{
    DAVUCriticalSectionScoped lock(*_criticalSectionCbs);
    _cbRtpFeedback = incomingMessagesCallback;
    return 0;
}

int32_t RTPReceiver::CallbackOfReceivedPayloadData(const uint8_t* payloadData, uint16_t payloadSize,
                                                   const DAVURTPHeader* rtpHeader)
{
    // The lock is held for the whole call, which keeps the callback from being replaced while it
    // runs. With none registered the payload goes nowhere and the result is -1.
    DAVUCriticalSectionScoped lock(*_criticalSectionCbs);
    return _cbRtpData != nullptr ? _cbRtpData->OnReceivedPayloadData(payloadData, payloadSize, rtpHeader) : -1;
}

// ---- Payload registry ----

int32_t RTPReceiver::RegisterReceivePayload(const char* payloadName, int8_t payloadType, uint32_t frequency,
                                            uint8_t channels, uint32_t rate)
{
    if (payloadName == nullptr)
    {
        DAVUTrace::Add(DAVU::kTraceError, DAVU::kTraceRtpRtcp, _id, "%s invalid argument", "RegisterReceivePayload");
        return -1;
    }
    // Held to the end, so that looking up, removing an old entry and inserting the new one are a
    // single step for other threads.
    DAVUCriticalSectionScoped lock(*_criticalSectionRTPReceiver);
    // With the marker bit set these would read as RTCP packet types 192 and 200 to 207.
    if (payloadType == 64 || (payloadType >= 72 && payloadType <= 79))
    {
        DAVUTrace::Add(DAVU::kTraceError, DAVU::kTraceRtpRtcp, _id, "%s invalid payloadtype:%d",
                       "RegisterReceivePayload", payloadType);
        return -1;
    }
    // A payload type in use is not overwritten: the call succeeds only if it describes the same
    // codec again. Otherwise the caller must deregister the type first.
    if (DAVUMapItem* pItem = _payloadTypeMap.Find(payloadType))
    {
        ModuleRTPUtility::Payload* pPayload = static_cast<ModuleRTPUtility::Payload*>(pItem->GetItem());
        if (SameName(pPayload->name, payloadName))
        {
            if (_audio && pPayload->audio)
            {
                ModuleRTPUtility::AudioPayload& rAudio = pPayload->typeSpecific.Audio;
                if (rAudio.frequency == frequency && rAudio.channels == channels && CompatibleRate(rAudio.rate, rate))
                {
                    // Repeating an audio registration only updates the rate, and the last received
                    // type is left alone, so the decoder is not restarted.
                    rAudio.rate = rate;
                    return 0;
                }
            }
            else if (!_audio && !pPayload->audio)
            {
                // For video the name alone decides; frequency, channels and rate take no part.
                return 0;
            }
        }
        DAVUTrace::Add(DAVU::kTraceError, DAVU::kTraceRtpRtcp, _id,
                       "%s invalid argument payloadType:%d already registered", "RegisterReceivePayload", payloadType);
        return -1;
    }
    if (_audio)
    {
        // A codec moves to its new payload type.
        for (DAVUMapItem* pItem = _payloadTypeMap.First(); pItem != nullptr; pItem = _payloadTypeMap.Next(pItem))
        {
            ModuleRTPUtility::Payload* pPayload = static_cast<ModuleRTPUtility::Payload*>(pItem->GetItem());
            // The channel count is not compared here: name, frequency and a compatible rate are
            // enough to take the entry as the same codec.
            if (pPayload->audio && SameName(pPayload->name, payloadName) &&
                pPayload->typeSpecific.Audio.frequency == frequency &&
                CompatibleRate(pPayload->typeSpecific.Audio.rate, rate))
            {
                delete pPayload;
                _payloadTypeMap.Erase(pItem);
                // The loop has to stop here, since pItem was just erased and cannot lead to the
                // next entry.
                break;
            }
        }
    }
    ModuleRTPUtility::Payload* pPayload = nullptr;
    // RED is a wrapper and no codec, so its entry is made here and its type remembered for
    // CheckPayloadChanged to unwrap. The length test leaves room for the terminator copied below.
    if (ModuleRTPUtility::StringCompare(payloadName, "red", 3) &&
        strlen(payloadName) < ModuleRTPUtility::kPayloadNameSize)
    {
        pPayload = new (std::nothrow) ModuleRTPUtility::Payload();
        if (pPayload != nullptr)
        {
            memcpy(pPayload->name, payloadName, strlen(payloadName) + 1);
            _redPayloadType = payloadType;
        }
    }
    else if (_audio)
    {
        // The object made here, or by the video receiver below, passes to the registry, which
        // later deletes it.
        pPayload = RegisterReceiveAudioPayload(payloadName, payloadType, frequency, channels, rate);
    }
    else if (RTPVideoReceiverInterface* pVideo = _video.load())
    {
        pPayload = pVideo->RegisterReceiveVideoPayload(payloadName, payloadType);
    }
    // Reached with null when allocation or codec registration failed, and also when a video codec
    // is registered before a video receiver is set.
    if (pPayload == nullptr)
    {
        DAVUTrace::Add(DAVU::kTraceError, DAVU::kTraceRtpRtcp, _id, "%s filed to register payload",
                       "RegisterReceivePayload");
        return -1;
    }
    _payloadTypeMap.Insert(payloadType, pPayload);
    // The next packet restarts the decoder.
    _lastReceivedPayloadType = -1;
    // Has to be cleared as well: CheckPayloadChanged skips the decoder callback for a video type
    // equal to this one.
    _lastReceivedMediaPayloadType = -1;
    return 0;
}

int32_t RTPReceiver::DeRegisterReceivePayload(int8_t payloadType)
{
    DAVUCriticalSectionScoped lock(*_criticalSectionRTPReceiver);
    DAVUMapItem* pItem = _payloadTypeMap.Find(payloadType);
    if (pItem == nullptr)
    {
        DAVUTrace::Add(DAVU::kTraceError, DAVU::kTraceRtpRtcp, _id, "%s failed to find payloadType:%d",
                       "DeRegisterReceivePayload", payloadType);
        return -1;
    }
    // The payload goes before its map entry, because the entry holds the only way to reach it.
    delete static_cast<ModuleRTPUtility::Payload*>(pItem->GetItem());
    _payloadTypeMap.Erase(pItem);
    return 0;
}

int32_t RTPReceiver::ReceivePayloadType(const char* payloadName, uint32_t frequency, uint8_t channels,
                                        int8_t* payloadType) const
{
    if (payloadType == nullptr || payloadName == nullptr)
    {
        DAVUTrace::Add(DAVU::kTraceError, DAVU::kTraceRtpRtcp, _id, "%s invalid argument", "ReceivePayloadType");
        return -1;
    }
    DAVUCriticalSectionScoped lock(*_criticalSectionRTPReceiver);
    // Searches the registry by description, the reverse of the other lookups. The output is
    // written only on a match, so after -1 it holds what the caller put there.
    for (DAVUMapItem* pItem = _payloadTypeMap.First(); pItem != nullptr; pItem = _payloadTypeMap.Next(pItem))
    {
        const ModuleRTPUtility::Payload* pPayload = static_cast<ModuleRTPUtility::Payload*>(pItem->GetItem());
        if (!SameName(pPayload->name, payloadName))
        {
            continue;
        }
        // Entries not marked as audio match by name alone, and the frequency and channels passed
        // in are ignored.
        if (!pPayload->audio ||
            (pPayload->typeSpecific.Audio.frequency == frequency && pPayload->typeSpecific.Audio.channels == channels))
        {
            *payloadType = static_cast<int8_t>(pItem->GetId());
            return 0;
        }
    }
    return -1;
}

int32_t RTPReceiver::ReceivePayload(int8_t payloadType, char* payloadName, uint32_t* frequency, uint8_t* channels,
                                    uint32_t* rate) const
{
    DAVUCriticalSectionScoped lock(*_criticalSectionRTPReceiver);
    DAVUMapItem* pItem = _payloadTypeMap.Find(payloadType);
    if (pItem == nullptr)
    {
        return -1;
    }
    const ModuleRTPUtility::Payload* pPayload = static_cast<ModuleRTPUtility::Payload*>(pItem->GetItem());
    // Each output is optional. Entries that are not audio report the fixed video clock, one
    // channel and a rate of 0.
    if (frequency != nullptr)
    {
        *frequency = pPayload->audio ? pPayload->typeSpecific.Audio.frequency : kVideoFrequency;
    }
    if (channels != nullptr)
    {
        *channels = pPayload->audio ? pPayload->typeSpecific.Audio.channels : 1;
    }
    if (rate != nullptr)
    {
        *rate = pPayload->audio ? pPayload->typeSpecific.Audio.rate : 0;
    }
    if (payloadName != nullptr)
    {
        // Copies the whole name field, so the caller's buffer must hold kPayloadNameSize bytes
        // however short the name is.
        memcpy(payloadName, pPayload->name, ModuleRTPUtility::kPayloadNameSize);
    }
    return 0;
}

int32_t RTPReceiver::RemotePayload(char* payloadName, int8_t* payloadType, uint32_t* frequency, uint8_t* channels) const
{
    if (payloadName == nullptr)
    {
        DAVUTrace::Add(DAVU::kTraceError, DAVU::kTraceRtpRtcp, _id, "%s invalid argument", "RemotePayload");
        return -1;
    }
    // Registration may run on another thread: the entry is read under the state lock.
    DAVUCriticalSectionScoped lock(*_criticalSectionRTPReceiver);
    // No type is known before the first accepted packet, after a timeout, or after a new
    // registration until the next packet comes.
    if (_lastReceivedPayloadType == -1)
    {
        DAVUTrace::Add(DAVU::kTraceWarning, DAVU::kTraceRtpRtcp, _id, "%s invalid state", "RemotePayload");
        return -1;
    }
    // Cleared before the lookup: if the entry has been deregistered meanwhile, the caller gets -1
    // and an empty name.
    memset(payloadName, 0, ModuleRTPUtility::kPayloadNameSize);
    DAVUMapItem* pItem = _payloadTypeMap.Find(_lastReceivedPayloadType);
    if (pItem == nullptr)
    {
        return -1;
    }
    const ModuleRTPUtility::Payload* pPayload = static_cast<ModuleRTPUtility::Payload*>(pItem->GetItem());
    memcpy(payloadName, pPayload->name, ModuleRTPUtility::kPayloadNameSize);
    if (payloadType != nullptr)
    {
        *payloadType = _lastReceivedPayloadType;
    }
    if (frequency != nullptr)
    {
        *frequency = pPayload->audio ? pPayload->typeSpecific.Audio.frequency : kVideoFrequency;
    }
    if (channels != nullptr)
    {
        *channels = pPayload->audio ? pPayload->typeSpecific.Audio.channels : 1;
    }
    return 0;
}

// Gives out the registry's own object. The caller must not delete it, nor use it after the type is
// deregistered, registered anew elsewhere or cleared by Init, since the lock ends with this call.
int32_t RTPReceiver::PayloadTypeToPayload(uint8_t payloadType, ModuleRTPUtility::Payload*& rpPayload) const
{
    DAVUCriticalSectionScoped lock(*_criticalSectionRTPReceiver);
    DAVUMapItem* pItem = _payloadTypeMap.Find(payloadType);
    if (pItem == nullptr)
    {
        return -1;
    }
    rpPayload = static_cast<ModuleRTPUtility::Payload*>(pItem->GetItem());
    return 0;
}

// ---- Received packets ----

int32_t RTPReceiver::IncomingRTPPacket(DAVURTPHeader* rtpHeader, const uint8_t* incomingRtpPacket,
                                       int32_t incomingRtpPacketLength)
{
    // Null arguments are folded into -1, so the one check below covers them, headers and padding
    // longer than the packet, and sizes beyond 16 bits. A packet of 172 bytes with a 12-byte
    // header and no padding has 160 bytes of payload.
    const int32_t nPayloadLength = rtpHeader == nullptr || incomingRtpPacket == nullptr
                                       ? -1
                                       : incomingRtpPacketLength - rtpHeader->paddingLength - rtpHeader->headerLength;
    if (nPayloadLength < 0 || nPayloadLength > 0xFFFF)
    {
        DAVUTrace::Add(DAVU::kTraceError, DAVU::kTraceRtpRtcp, _id, "%s invalid argument", "IncomingRTPPacket");
        return -1;
    }
    const uint16_t uPayloadLength = static_cast<uint16_t>(nPayloadLength);
    bool bIdle = false;
    {
        DAVUCriticalSectionScoped lock(*_criticalSectionRTPReceiver);
        // Runs before any state changes, so a filtered packet neither wakes an idle stream nor
        // extends a live one.
        if (_useSSRCFilter && rtpHeader->ssrc != _SSRCFilter)
        {
            DAVUTrace::Add(DAVU::kTraceWarning, DAVU::kTraceRtpRtcp, _id, "%s drop packet due to SSRC filter",
                           "IncomingRTPPacket");
            return -1;
        }
        bIdle = _lastReceiveTime == 0;
    }
    // Reports packets only while no stream is live. As the receive time is set at the very end, a
    // keep-alive does not end the idle state, and each further one is reported too.
    if (bIdle)
    {
        DAVUCriticalSectionScoped lock(*_criticalSectionCbs);
        if (_cbRtpFeedback != nullptr)
        {
            _cbRtpFeedback->OnReceivedPacket(_id, uPayloadLength == 0 ? kPacketKeepAlive : kPacketRtp);
        }
    }
    // Must come before the payload type check, which reads the first payload byte.
    if (uPayloadLength == 0)
    {
        return 0;
    }
    // Has to precede the payload type check: it compares the packet's type with that of the old
    // source, which CheckPayloadChanged would already have replaced.
    if (CheckSSRCChanged(rtpHeader) == ESourceCheck::eProbation)
    {
        DAVUTrace::Add(DAVU::kTraceWarning, DAVU::kTraceRtpRtcp, _id, "%s drop packet of SSRC 0x%x on probation",
                       "IncomingRTPPacket", rtpHeader->ssrc);
        return -1;
    }
    const uint8_t* const pPayload = incomingRtpPacket + rtpHeader->headerLength;
    ModuleRTPUtility::AudioPayload audioSpecific = {0, 0, 0, 0};
    bool bIsRED = false;
    if (CheckPayloadChanged(rtpHeader, pPayload[0], audioSpecific, bIsRED) == -1)
    {
        DAVUTrace::Add(DAVU::kTraceWarning, DAVU::kTraceRtpRtcp, _id, "%s received invalid payloadtype",
                       "IncomingRTPPacket");
        return -1;
    }
    CheckCSRC(rtpHeader);
    // Header fields the split may change (the RED unwrap) are counted as received.
    const uint16_t uSequenceNumber = rtpHeader->sequenceNumber;
    const uint32_t uTimestamp = rtpHeader->timestamp;
    int32_t nResult = -1;
    if (_audio)
    {
        nResult = ParseAudioCodecSpecific(rtpHeader, pPayload, uPayloadLength, audioSpecific, bIsRED);
    }
    else if (RTPVideoReceiverInterface* pVideo = _video.load())
    {
        DAVURTPVideoCodecTypes videoType = kRtpNoVideo;
        {
            DAVUCriticalSectionScoped lock(*_criticalSectionRTPReceiver);
            // Copied under the lock because the video receiver parses after its release.
            videoType = _lastReceivedVideoCodecType;
        }
        nResult =
            pVideo->ParseVideoCodecSpecific(rtpHeader, pPayload, uPayloadLength, videoType, bIsRED, incomingRtpPacket);
    }
    // A refused packet is left out of the statistics and does not refresh the receive time, though
    // a change of source or codec noted above stays in force.
    if (nResult == -1)
    {
        return -1;
    }
    DAVUCriticalSectionScoped lock(*_criticalSectionRTPReceiver);
    // Uses the sequence number and timestamp saved before the split. The answer feeds the
    // statistics and also decides whether the last received values may move.
    const bool bRetransmitted = RetransmitOfOldPacket(uSequenceNumber, uTimestamp);
    UpdateStatistics(rtpHeader, uPayloadLength, bRetransmitted);
    _lastReceiveTime = ModuleRTPUtility::GetTimeInMS();
    _lastReceivedPayloadLength = uPayloadLength;
    // A late retransmission must not set the reported timestamp and sequence number back.
    if (nResult >= 0 && !bRetransmitted)
    {
        _lastReceivedTimestamp = uTimestamp;
        _lastReceivedSequenceNumber = uSequenceNumber;
    }
    return nResult;
}

// Takes no lock; CheckSSRCChanged calls it with the state lock held. For an unregistered type the
// name stays as the caller prepared it and the video defaults remain.
void RTPReceiver::DecoderParameters(int8_t payloadType, char* payloadName, uint32_t& rFrequency, uint8_t& rChannels,
                                    uint32_t& rRate) const
{
    rFrequency = kVideoFrequency;
    rChannels = 1;
    rRate = 0;
    DAVUMapItem* pItem = _payloadTypeMap.Find(payloadType);
    if (pItem == nullptr)
    {
        return;
    }
    const ModuleRTPUtility::Payload* pPayload = static_cast<ModuleRTPUtility::Payload*>(pItem->GetItem());
    memcpy(payloadName, pPayload->name, ModuleRTPUtility::kPayloadNameSize);
    if (pPayload->audio)
    {
        rFrequency = pPayload->typeSpecific.Audio.frequency;
        rChannels = pPayload->typeSpecific.Audio.channels;
        rRate = pPayload->typeSpecific.Audio.rate;
    }
}

// Sorts a packet into the current source, a new source now accepted, or one on probation whose
// packet is to be dropped. Accepting a source resets the statistics and tells the owner and the
// feedback callback.
RTPReceiver::ESourceCheck RTPReceiver::CheckSSRCChanged(const DAVURTPHeader* rtpHeader)
{
    bool bRestartDecoder = false;
    char acName[ModuleRTPUtility::kPayloadNameSize] = {};
    uint32_t uFrequency = kVideoFrequency;
    uint8_t uChannels = 1;
    uint32_t uRate = 0;
    const int8_t nPayloadType = static_cast<int8_t>(rtpHeader->payloadType);
    {
        DAVUCriticalSectionScoped lock(*_criticalSectionRTPReceiver);
        // 0 is a legal SSRC and also the initial value. The extra test lets the very first packet
        // of a source with SSRC 0 count as new.
        if (rtpHeader->ssrc == _SSRC && !(_SSRC == 0 && _lastReceivedPayloadType == -1))
        {
            return ESourceCheck::eSame;
        }
        if (rtpHeader->ssrc != _SSRC && _lastReceiveTime != 0)
        {
            // Another source while this one is live: two in-order packets in a row first.
            const bool bSecondInOrder = _probationActive && _probationSSRC == rtpHeader->ssrc &&
                                        rtpHeader->sequenceNumber == static_cast<uint16_t>(_probationMaxSeq + 1);
            // A stranger's packet 65535 starts the probation and 0 then passes, as the sum wraps
            // at 16 bits. Packet 100 followed by 102 starts over with 102. While no stream is
            // live, a new source gets in at once.
            if (!bSecondInOrder)
            {
                _probationActive = true;
                _probationSSRC = rtpHeader->ssrc;
                _probationMaxSeq = rtpHeader->sequenceNumber;
                return ESourceCheck::eProbation;
            }
        }
        _probationActive = false;
        // The counters describe the old source and would distort loss and jitter of the new one.
        ResetStatisticsLocked();
        _lastReceivedTimestamp = 0;
        _lastReceivedSequenceNumber = 0;
        // With an unchanged payload type CheckPayloadChanged would see nothing new, so the decoder
        // restart is requested here. A different type is handled there, which avoids starting the
        // decoder twice.
        if (_SSRC != 0 && nPayloadType == _lastReceivedPayloadType)
        {
            bRestartDecoder = true;
            // Copied now because the callback runs after the lock is released, when the registry
            // may already have changed.
            DecoderParameters(nPayloadType, acName, uFrequency, uChannels, uRate);
        }
        _SSRC = rtpHeader->ssrc;
    }
    // Called between the two scopes, with neither lock held by this method.
    _rtpRtcp.SetRemoteSSRC(rtpHeader->ssrc);
    DAVUCriticalSectionScoped lock(*_criticalSectionCbs);
    if (_cbRtpFeedback != nullptr)
    {
        // The application learns of the new source before it is asked to restart the decoder. A
        // failed restart is only traced and the packet goes on.
        _cbRtpFeedback->OnIncomingSSRCChanged(_id, rtpHeader->ssrc);
        if (bRestartDecoder &&
            _cbRtpFeedback->OnInitializeDecoder(_id, nPayloadType, acName, uFrequency, uChannels, uRate) == -1)
        {
            DAVUTrace::Add(DAVU::kTraceError, DAVU::kTraceRtpRtcp, _id, "Failed to create decoder for payload type:%d",
                           nPayloadType);
        }
    }
    return ESourceCheck::eNew;
}

// Finds the codec of a packet, looking inside RED, and asks for a decoder when it changes. Returns
// 0 to go on and -1 to drop the packet, either for an unknown type or because the decoder could
// not be started.
int32_t RTPReceiver::CheckPayloadChanged(const DAVURTPHeader* rtpHeader, uint8_t firstPayloadByte,
                                         ModuleRTPUtility::AudioPayload& rAudioSpecific, bool& rIsRED)
{
    int8_t nPayloadType = static_cast<int8_t>(rtpHeader->payloadType);
    bool bVideo = false;
    char acName[ModuleRTPUtility::kPayloadNameSize] = {};
    {
        DAVUCriticalSectionScoped lock(*_criticalSectionRTPReceiver);
        rIsRED = false;
        // The common case: same type as before, so the stored audio settings are enough and no
        // lookup is needed.
        if (nPayloadType == _lastReceivedPayloadType)
        {
            rAudioSpecific = _lastReceivedAudioSpecific;
            return 0;
        }
        if (nPayloadType == _redPayloadType)
        {
            // The low seven bits of the first RED byte are the type of the block inside: 0xE0
            // gives 96. From here on the inner type counts, and it is also the one remembered as
            // last received.
            nPayloadType = static_cast<int8_t>(firstPayloadByte & 0x7F);
            rIsRED = true;
            if (nPayloadType == _lastReceivedPayloadType)
            {
                rAudioSpecific = _lastReceivedAudioSpecific;
                return 0;
            }
        }
        if (_audio)
        {
            uint32_t uCngFrequency = 0;
            // Telephone events and comfort noise return without touching the last received type,
            // so speech that resumes with the same codec does not restart the decoder.
            if (TelephoneEventPayloadType(nPayloadType))
            {
                rIsRED = false;
                return 0;
            }
            if (CNGPayloadType(nPayloadType, uCngFrequency))
            {
                rAudioSpecific.frequency = uCngFrequency;
                rIsRED = false;
                return 0;
            }
        }
        DAVUMapItem* pItem = _payloadTypeMap.Find(nPayloadType);
        if (pItem == nullptr)
        {
            // Leaves before any last received value is changed, so one stray type does not disturb
            // the running codec.
            return -1;
        }
        const ModuleRTPUtility::Payload* pPayload = static_cast<ModuleRTPUtility::Payload*>(pItem->GetItem());
        _lastReceivedPayloadType = nPayloadType;
        // Local copy for the callback below, which runs without the state lock.
        memcpy(acName, pPayload->name, sizeof(acName));
        if (pPayload->audio)
        {
            _lastReceivedAudioSpecific = pPayload->typeSpecific.Audio;
            rAudioSpecific = _lastReceivedAudioSpecific;
        }
        else
        {
            bVideo = true;
            _lastReceivedVideoCodecType = pPayload->typeSpecific.Video.videoCodecType;
            // Error correction packets need no decoder. With media on type 100 and FEC on 117, the
            // order 100, 117, 100 starts the decoder once, because the media type is remembered
            // apart from the last received one.
            if (_lastReceivedVideoCodecType == kRtpFecVideo || nPayloadType == _lastReceivedMediaPayloadType)
            {
                return 0;
            }
            _lastReceivedMediaPayloadType = nPayloadType;
        }
    }
    DAVUCriticalSectionScoped lock(*_criticalSectionCbs);
    // Nobody to start a decoder is no failure: the packet is still processed.
    if (_cbRtpFeedback == nullptr)
    {
        return 0;
    }
    const uint32_t uFrequency = bVideo ? kVideoFrequency : rAudioSpecific.frequency;
    const uint8_t uChannels = bVideo ? 1 : rAudioSpecific.channels;
    const uint32_t uRate = bVideo ? 0 : rAudioSpecific.rate;
    if (_cbRtpFeedback->OnInitializeDecoder(_id, nPayloadType, acName, uFrequency, uChannels, uRate) == -1)
    {
        DAVUTrace::Add(DAVU::kTraceError, DAVU::kTraceRtpRtcp, _id, "Failed to create %s decoder for payload type:%d",
                       bVideo ? "video" : "audio", nPayloadType);
        return -1;
    }
    return 0;
}

// Stores the packet's list of contributing sources and audio energies, then reports who joined and
// who left. Both lists are copied under the state lock and compared after its release.
void RTPReceiver::CheckCSRC(const DAVURTPHeader* rtpHeader)
{
    uint32_t auOld[kRtpCsrcSize];
    uint8_t uOldCount = 0;
    uint32_t auNew[kRtpCsrcSize];
    uint8_t uNewCount = 0;
    {
        DAVUCriticalSectionScoped lock(*_criticalSectionRTPReceiver);
        // Telephone events say nothing about the mix, so the stored lists stay as they are.
        if (_audio && TelephoneEventPayloadType(static_cast<int8_t>(rtpHeader->payloadType)))
        {
            return;
        }
        // A count above the array size is treated as 0 and not cut down, which also keeps the copy
        // within bounds.
        _numEnergy = rtpHeader->type.Audio.numEnergy <= kRtpCsrcSize ? rtpHeader->type.Audio.numEnergy : 0;
        if (_numEnergy > 0)
        {
            memcpy(_currentRemoteEnergy, rtpHeader->type.Audio.arrOfEnergy, _numEnergy);
        }
        uNewCount = rtpHeader->numCSRCs <= kRtpCsrcSize ? rtpHeader->numCSRCs : 0;
        // Without sources before or now there is nothing to compare, and the callback lock is not
        // needed.
        if (_numCSRCs == 0 && uNewCount == 0)
        {
            return;
        }
        uOldCount = _numCSRCs;
        memcpy(auOld, _currentRemoteCSRC, sizeof(auOld));
        _numCSRCs = uNewCount;
        memcpy(_currentRemoteCSRC, rtpHeader->arrOfCSRCs, uNewCount * sizeof(uint32_t));
        memcpy(auNew, rtpHeader->arrOfCSRCs, uNewCount * sizeof(uint32_t));
    }
    DAVUCriticalSectionScoped lock(*_criticalSectionCbs);
    if (_cbRtpFeedback == nullptr)
    {
        return;
    }
    // If the list goes from 1, 2 to 2, 3, first 3 is reported as joined and then 1 as left; 2
    // causes no call. Zero entries are skipped in both passes.
    for (uint8_t i = 0; i < uNewCount; ++i)
    {
        if (auNew[i] != 0 && !Contains(auOld, uOldCount, auNew[i]))
        {
            _cbRtpFeedback->OnIncomingCSRCChanged(_id, auNew[i], true);
        }
    }
    for (uint8_t i = 0; i < uOldCount; ++i)
    {
        if (auOld[i] != 0 && !Contains(auNew, uNewCount, auOld[i]))
        {
            _cbRtpFeedback->OnIncomingCSRCChanged(_id, auOld[i], false);
        }
    }
}

// ---- State ----

int32_t RTPReceiver::SetSSRCFilter(bool enable, uint32_t allowedSSRC)
{
    DAVUCriticalSectionScoped lock(*_criticalSectionRTPReceiver);
    _useSSRCFilter = enable;
    // The flag and not this value tells whether the filter is on, so 0 can be an allowed SSRC too.
    _SSRCFilter = enable ? allowedSSRC : 0;
    return 0;
}

int32_t RTPReceiver::SSRCFilter(uint32_t& rAllowedSSRC) const
{
    DAVUCriticalSectionScoped lock(*_criticalSectionRTPReceiver);
    // With the filter off the output is left untouched, so the caller must look at the result
    // first.
    if (!_useSSRCFilter)
    {
        DAVUTrace::Add(DAVU::kTraceWarning, DAVU::kTraceRtpRtcp, _id, "%s invalid state", "SSRCFilter");
        return -1;
    }
    rAllowedSSRC = _SSRCFilter;
    return 0;
}

uint32_t RTPReceiver::SSRC() const
{
    DAVUCriticalSectionScoped lock(*_criticalSectionRTPReceiver);
    return _SSRC;
}

// Returns the count even for a null array, so a caller can ask for the number alone. An array
// passed in needs room for kRtpCsrcSize entries.
int32_t RTPReceiver::CSRCs(uint32_t* arrOfCSRC) const
{
    DAVUCriticalSectionScoped lock(*_criticalSectionRTPReceiver);
    if (arrOfCSRC != nullptr && _numCSRCs > 0)
    {
        memcpy(arrOfCSRC, _currentRemoteCSRC, _numCSRCs * sizeof(uint32_t));
    }
    return _numCSRCs;
}

// Works as CSRCs does, with one byte per entry.
int32_t RTPReceiver::Energy(uint8_t* arrOfEnergy) const
{
    DAVUCriticalSectionScoped lock(*_criticalSectionRTPReceiver);
    if (arrOfEnergy != nullptr && _numEnergy > 0)
    {
        memcpy(arrOfEnergy, _currentRemoteEnergy, _numEnergy);
    }
    return _numEnergy;
}

uint32_t RTPReceiver::TimeStamp() const
{
    DAVUCriticalSectionScoped lock(*_criticalSectionRTPReceiver);
    // Goes back to 0 when another source is accepted and stays there until one of its packets has
    // been parsed.
    return _lastReceivedTimestamp;
}

uint16_t RTPReceiver::SequenceNumber() const
{
    DAVUCriticalSectionScoped lock(*_criticalSectionRTPReceiver);
    return _lastReceivedSequenceNumber;
}

int32_t RTPReceiver::SetPacketTimeout(uint32_t timeoutMS)
{
    DAVUCriticalSectionScoped lock(*_criticalSectionRTPReceiver);
    // 0 turns the supervision off.
    _packetTimeOutMS = timeoutMS;
    return 0;
}

// Meant to be called repeatedly. Clearing the receive time makes each silence reported once, until
// a packet has been accepted again.
void RTPReceiver::PacketTimeout()
{
    {
        DAVUCriticalSectionScoped lock(*_criticalSectionRTPReceiver);
        // A silence of exactly the limit is not yet a timeout.
        if (_packetTimeOutMS == 0 || _lastReceiveTime == 0 ||
            ModuleRTPUtility::GetTimeInMS() - _lastReceiveTime <= _packetTimeOutMS)
        {
            return;
        }
        // The next packet is reported again and restarts the decoder.
        _lastReceiveTime = 0;
        _lastReceivedPayloadType = -1;
        _lastReceivedMediaPayloadType = -1;
        // The SSRC is kept, so the same source resumes with its statistics intact, while another
        // one is now accepted without probation.
        _probationActive = false;
    }
    DAVUCriticalSectionScoped lock(*_criticalSectionCbs);
    if (_cbRtpFeedback != nullptr)
    {
        _cbRtpFeedback->OnPacketTimeout(_id);
    }
}

// Reports one of three states on each call, changed or not: RTP within the last second, silence
// with RTCP still arriving, or dead. The time passed in must come from the same clock as
// GetTimeInMS.
void RTPReceiver::ProcessDeadOrAlive(bool RTCPalive, uint32_t now)
{
    DAVURTPAliveType eAlive = kRtpDead;
    {
        DAVUCriticalSectionScoped lock(*_criticalSectionRTPReceiver);
        if (_lastReceiveTime != 0 && now - _lastReceiveTime < kAliveMs)
        {
            eAlive = kRtpAlive;
        }
        else if (RTCPalive && _audio && _lastReceivedPayloadLength <= kMaxComfortNoisePayload)
        {
            // Applies to audio only. Before the first packet the stored length is 0, so a peer
            // that has sent only RTCP so far also ends up here.
            eAlive = kRtpNoRtp;
        }
    }
    DAVUCriticalSectionScoped lock(*_criticalSectionCbs);
    if (_cbRtpFeedback != nullptr)
    {
        _cbRtpFeedback->OnPeriodicDeadOrAlive(_id, eAlive);
    }
}
