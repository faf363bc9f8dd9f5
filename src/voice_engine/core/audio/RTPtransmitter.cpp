/*
 * Turns one channel's audio blocks into RTP packets. prepareSend() parks a block and doSend()
 * later works through it: the timestamp moves on, the microphone is silenced around tones, a
 * queued DTMF tone is written in, and the voice detector then chooses between comfort noise and
 * the encoder. The steps share state that outlives the block, such as the time since the last
 * tone, whether comfort noise is running and whether the encoder is in mid-packet, so their order
 * matters. initTransmitter() has to come first, then setCoder(); without an encoder a voiced block
 * ends in -1.
 */
#include "voice_engine/core/audio/RTPtransmitter.h"

#include <string.h>
#include <strings.h>

#include "base/clock/PlatformClock.h"
#include "voice_engine/core/codec/RtpClock.h"
#include "voice_engine/core/codec/codecManager.h"
#include "voice_engine/core/codec/speechEncoder.h"
#include "voice_engine/platform/DAVUTrace.h"

namespace
{
// Milliseconds the microphone stays silenced after a tone, and the gap before the next tone.
constexpr int kSILENCE_AFTER_TONE_MS = 100;
// 2^30 ms is about 12 days. Past it the counter falls back to 1000, which is still above
// kSILENCE_AFTER_TONE_MS, so the reset neither delays a tone nor silences a block.
constexpr int kMS_SINCE_TONE_LIMIT = 1 << 30;
}  // namespace

RTPtransmitter::RTPtransmitter(long id, int channel)
    : _forceSID(1),
      _rtpModule(nullptr),
      _mixer(nullptr),
      _critSect(DAVUCriticalSection::CreateCriticalSection()),
      _traceId(id),
      _payloadType(0),
      _cnPayloadType(13),
      _timestamp(0),
      _lastSentTimestamp(0),
      _samplingFreq(0),
      _lastPacketTimeMs(NowMs()),
      _toneSamplesLeft(0),
      _toneEvent(0),
      _toneAttenuation(0),
      _msSinceTone(0),
      _playToneLocally(0),
      _localToneLengthMs(0),
      _localToneLevel(0),
      _muteMicForDtmf(0),
      _channel(channel),
      _useVAD(0),
      _packetSize(0),
      _pendingBlock{},
      _pendingSamples(0),
      _encodingDone(nullptr),
      _codecManager(nullptr),
      _encoder(nullptr),
      _vadIndicator(1),
      _vad(nullptr),
      _dtxDisabled(false),
      _encoderBusy(0),
      _codecName{},
      _payload{},
      _cnSentThisBlock(0),
      _encoderInCn(0),
      _cng(nullptr),
      _voiceActivity(1),
      _inCn(false),
      _vadMode(0)
{
    DAVUTrace::Add(DAVU::kTraceMemory, DAVU::kTraceVoice, _traceId, "  [ch=%d] RTPtransmitter::RTPtransmitter() - ctor",
                   _channel);
    // A null _vad or _cng is allowed from here on: both are checked before use. Without a detector
    // a block counts as speech, and without a noise encoder no SID is sent.
    VADFIX_DAVU_create(&_vad);
    DAVU_CNG_direct_10MS16B_create_enc(&_cng);
}

// The encoder goes back to the manager, while the detector and the noise encoder are freed here.
// No other call may be running by now, as the lock is the first thing deleted.
RTPtransmitter::~RTPtransmitter()
{
    DAVUTrace::Add(DAVU::kTraceMemory, DAVU::kTraceVoice, _traceId,
                   "  [ch=%d] RTPtransmitter::~RTPtransmitter() - dtor", _channel);
    delete _critSect;
    if (_vad != nullptr)
    {
        VADFIX_DAVU_free(_vad);
    }
    if (_cng != nullptr)
    {
        CNG_DAVU_direct_10MS16B_free_enc(_cng);
    }
    if (_codecManager != nullptr)
    {
        _codecManager->releaseEncoder(_channel, _encoder);
    }
}

// The cut to 32 bits wraps after about 49.7 days. Use the value only to subtract two readings,
// which unsigned arithmetic keeps right across the wrap.
uint32_t RTPtransmitter::NowMs()
{
    // Monotonic: a change of the time of day must not jump the RTP timestamp.
    return static_cast<uint32_t>(platform::ClockNowMs());
}

bool RTPtransmitter::CodecIs(const char* name) const
{
    return strcasecmp(_codecName, name) == 0;
}

// For these codecs the encoder handles silence itself: DetectVoice() passes each block on as
// speech, and Encode() takes the activity from the encoder's report.
bool RTPtransmitter::CodecHasOwnDtx() const
{
    return CodecIs("amr") || CodecIs("g729");
}

int RTPtransmitter::RtpClock() const
{
    return RtpClockOf(_codecName, _samplingFreq);
}

void RTPtransmitter::initTransmitter(DAVURtpAudioSender* rtpModule, DAVULocalDtmfPlayer* mixer, codecManager* manager)
{
    DAVUCriticalSectionScoped lock(*_critSect);
    DAVUTrace::Add(DAVU::kTraceDebugInfo, DAVU::kTraceVoice, _traceId, "  [ch=%d] RTPtransmitter::initTransmitter()",
                   _channel);
    _rtpModule = rtpModule;
    _mixer = mixer;
    _codecManager = manager;
    _encoderBusy = 0;
    _samplingFreq = 0;
    _toneSamplesLeft = 0;
    _toneEvent = 0;
    // Starting at 0 holds back the first tone: InbandDtmf() needs more than 100 ms, so eleven
    // blocks of 10 ms pass before it takes one from the queue.
    _msSinceTone = 0;
    _dtmfGenerator.DTMFFIX_DAVU_Init();
    _dtmfQueue.ResetDTMF();
    _codecName[0] = '\0';
    _voiceActivity = 1;
    if (_vad != nullptr)
    {
        VADFIX_DAVU_init(_vad);
    }
    // Asks the noise encoder for a SID on the first silent block instead of leaving it to the
    // interval.
    _forceSID = 1;
}

// Fetches the encoder, sets it up, then stores the codec's values and registers the payload type.
// The new encoder takes the old one's place at once, so a failure during its set-up leaves the
// channel with no encoder, not with the previous one.
int RTPtransmitter::setCoder(const char* plname, int pltype, int plfreq, int pacsize, int rate)
{
    DAVUTrace::Add(DAVU::kTraceDebugInfo, DAVU::kTraceVoice, _traceId, "  [ch=%d] RTPtransmitter::setCoder(plname=%s)",
                   _channel, plname != nullptr ? plname : "(null)");
    DAVUCriticalSectionScoped lock(*_critSect);
    speechEncoder* encoder = _codecManager != nullptr && plname != nullptr
                                 ? _codecManager->getNewEncoder(_channel, plname, pacsize, plfreq, rate)
                                 : nullptr;
    if (encoder == nullptr)
    {
        DAVUTrace::Add(DAVU::kTraceError, DAVU::kTraceVoice, _traceId, "    failed to retrieve a valid encoder object");
        return -1;
    }
    _encoder = encoder;
    // Compares plname instead of calling CodecHasOwnDtx(), because _codecName still holds the
    // previous codec until the set-up has succeeded.
    const bool ownDtx = strcasecmp(plname, "amr") == 0 || strcasecmp(plname, "g729") == 0;
    if ((strcasecmp(plname, "zudi") == 0 || strcasecmp(plname, "amr") == 0) && _encoder->setRate(rate) < 0)
    {
        DAVUTrace::Add(DAVU::kTraceError, DAVU::kTraceVoice, _traceId, "    failed to set codec rate (rate=%d)", rate);
        DropEncoder();
        return -1;
    }
    // Carries the state chosen through SetUseVAD() over to the new encoder.
    if (ownDtx && _encoder->setUseVad(_useVAD != 0) < 0)
    {
        DAVUTrace::Add(DAVU::kTraceError, DAVU::kTraceVoice, _traceId, "    failed to set VAD state (%d)", _useVAD);
        DropEncoder();
        return -1;
    }
    _payloadType = static_cast<int8_t>(pltype);
    _samplingFreq = static_cast<int16_t>(plfreq);
    _packetSize = pacsize;
    strncpy(_codecName, plname, sizeof(_codecName) - 1);
    _codecName[sizeof(_codecName) - 1] = '\0';
    const uint32_t registeredRate = rate < 0 ? 0 : static_cast<uint32_t>(rate);
    if (_rtpModule == nullptr || _rtpModule->RegisterSendPayload(plname, _payloadType, plfreq, 1, registeredRate) != 0)
    {
        DAVUTrace::Add(DAVU::kTraceDebugInfo, DAVU::kTraceVoice, _traceId,
                       "  first register attempt failed => try deregistering and make second attempt");
        // The comma expression deregisters first and tests only the result of the second
        // registration, so a payload type still held by an earlier codec can be bound anew.
        // Without a module it fails straight away.
        if (_rtpModule == nullptr ||
            (_rtpModule->DeRegisterSendPayload(_payloadType),
             _rtpModule->RegisterSendPayload(plname, _payloadType, plfreq, 1, registeredRate)) != 0)
        {
            DAVUTrace::Add(DAVU::kTraceError, DAVU::kTraceVoice, _traceId,
                           "    DAVUModuleRtpRtcp::RegisterSendPayload() failed!");
            return -1;
        }
    }
    DAVUTrace::Add(DAVU::kTraceDebugInfo, DAVU::kTraceVoice, _traceId,
                   "    DAVUModuleRtpRtcp::RegisterSendPayload(name=%s, type=%d, freq=%d, rate=%d)", plname, pltype,
                   plfreq, rate);
    // _rtpModule cannot be null from here on, as the branch above returns in that case. A refused
    // packet size is only traced and setCoder() still succeeds.
    if (_rtpModule->SetAudioPacketSize(static_cast<uint16_t>(pacsize)) != 0)
    {
        DAVUTrace::Add(DAVU::kTraceError, DAVU::kTraceVoice, _traceId,
                       "    DAVUModuleRtpRtcp::SetAudioPacketSize() failed!");
    }
    DAVUTrace::Add(DAVU::kTraceDebugInfo, DAVU::kTraceVoice, _traceId,
                   "    DAVUModuleRtpRtcp::SetAudioPacketSize(size=%d)", pacsize);
    DAVUTrace::Add(DAVU::kTraceDebugInfo, DAVU::kTraceVoice, _traceId,
                   "    CNG_DAVU_direct_10MS16B_init_enc(fs=%d, interval=%d, quality=%d)", plfreq, kCN_INTERVAL_MS,
                   kCN_QUALITY);
    // The noise encoder must run at the codec's rate, since SendComfortNoise() feeds it the same
    // blocks that the speech encoder gets.
    if (_cng != nullptr)
    {
        CNG_DAVU_direct_10MS16B_init_enc(_cng, static_cast<int16_t>(plfreq), kCN_INTERVAL_MS, kCN_QUALITY);
    }
    DAVUTrace::Add(DAVU::kTraceDebugInfo, DAVU::kTraceVoice, _traceId, "    RTPtransmitter::setCoder returns %d",
                   _payloadType);
    return _payloadType;
}

void RTPtransmitter::DropEncoder()
{
    // The old encoder is gone; this one would send under the old codec's payload type.
    _codecManager->releaseEncoder(_channel, _encoder);
    _encoder = nullptr;
}

int RTPtransmitter::setCNpayload(short pt, short freq)
{
    DAVUTrace::Add(DAVU::kTraceDebugInfo, DAVU::kTraceVoice, _traceId, "  [ch=%d] RTPtransmitter::setCNpayload(PT=%d)",
                   _channel, pt);
    if (_rtpModule == nullptr || _rtpModule->RegisterSendPayload("CN", static_cast<int8_t>(pt), freq, 1, 0) != 0)
    {
        DAVUTrace::Add(DAVU::kTraceError, DAVU::kTraceVoice, _traceId,
                       "  DAVUModuleRtpRtcp::RegisterSendPayload() failed! (CN)");
    }
    DAVUTrace::Add(DAVU::kTraceDebugInfo, DAVU::kTraceVoice, _traceId,
                   "  DAVUModuleRtpRtcp::RegisterSendPayload(name=%s, type=%d, freq=%d)", "CN", pt, freq);
    _cnPayloadType = static_cast<int8_t>(pt);
    return 0;
}

// Copies the samples, so the caller may reuse its buffer at once; encodingDone is kept as a
// pointer and must stay valid until doSend() has run. A second call before doSend() replaces the
// waiting block, which is then neither sent nor counted in the timestamp.
int RTPtransmitter::prepareSend(int channel, int freq, const short* samples, int n, int* encodingDone)
{
    if (n > kMAX_BLOCK || n < 0 || (n > 0 && samples == nullptr))
    {
        DAVUTrace::Add(DAVU::kTraceError, DAVU::kTraceVoice, _traceId,
                       "  RTPtransmitter::prepareSend Too many samples (%d)", n);
        return -1;
    }
    _channel = channel;
    memcpy(_pendingBlock, samples, n * sizeof(short));
    _pendingSamples = n;
    _samplingFreq = static_cast<int16_t>(freq);
    _encodingDone = encodingDone;
    return 0;
}

int RTPtransmitter::doSend()
{
    if (_pendingSamples != 0)
    {
        doSend(_pendingBlock, _pendingSamples, _encodingDone);
        // Without this a cycle that prepared no block, as on a held channel, would send the old
        // one again.
        _pendingSamples = 0;
    }
    return 0;
}

int RTPtransmitter::sendDtmfInband(int event, int lengthMs, int playLocally, int muteMic, int attenuationDb)
{
    DAVUCriticalSectionScoped lock(*_critSect);
    // The local copy is 80 ms shorter than the sent tone: 200 ms becomes 120 ms, and a tone of 80
    // ms or less gives a length of 0 or below.
    _localToneLengthMs = lengthMs - 80;
    _playToneLocally = playLocally;
    _localToneLevel = attenuationDb;
    _muteMicForDtmf = muteMic;
    if (_dtmfQueue.AddDTMF(static_cast<unsigned char>(event), static_cast<unsigned short>(lengthMs),
                           static_cast<unsigned char>(attenuationDb)) != 0)
    {
        DAVUTrace::Add(DAVU::kTraceWarning, DAVU::kTraceVoice, _traceId,
                       "  RTPtransmitter::sendDtmfInband - error putting DTMF tone put in queue (queue is full) (%d, "
                       "%d, %d, %d, %d)",
                       event, lengthMs, playLocally, muteMic, attenuationDb);
        return -1;
    }
    DAVUTrace::Add(DAVU::kTraceStream, DAVU::kTraceVoice, _traceId,
                   "  RTPtransmitter::sendDtmfInband - DTMF tone put in queue (%d, %d, %d, %d, %d)", event, lengthMs,
                   playLocally, muteMic, attenuationDb);
    return 0;
}

void RTPtransmitter::SetMuteMic(bool mute)
{
    DAVUCriticalSectionScoped lock(*_critSect);
    _muteMicForDtmf = mute ? 1 : 0;
}

// The encoder is told first and _useVAD changes only once it agrees, so both keep the same state
// on failure. A change needs an encoder; setting the present value again works without one.
int RTPtransmitter::SetUseVAD(short enable)
{
    if (enable != _useVAD)
    {
        if (_encoder == nullptr)
        {
            return -1;
        }
        if (CodecHasOwnDtx() && _encoder->setUseVad(enable != 0) == -1)
        {
            return -1;
        }
    }
    _useVAD = enable;
    if (enable == 0)
    {
        // Otherwise GetVoiceActivity() could go on reporting the silence of the last detected
        // block.
        _vadIndicator = 1;
        _voiceActivity = 1;
    }
    return 0;
}

// Only remembers the mode for GetVADMode(); SetVADMode() is what passes one to the detector.
int RTPtransmitter::EnableVADMode(short mode)
{
    _vadMode = mode;
    return 0;
}

int RTPtransmitter::SetVADMode(short mode)
{
    DAVUTrace::Add(DAVU::kTraceDebugInfo, DAVU::kTraceVoice, _traceId, "  VADFIX_DAVU_setmode(mode=%d)", mode);
    return _vad != nullptr ? VADFIX_DAVU_setmode(_vad, mode) : -1;
}

int RTPtransmitter::DisableDTX(bool disable)
{
    _dtxDisabled = disable;
    return 0;
}

// Five seconds after the last packet, an 8 kHz RTP clock moves on by 8 * 5000 = 40000 ticks.
// _lastPacketTimeMs is left alone, so a second call before the next packet adds the whole span
// again: call it once per hold.
int RTPtransmitter::UpdateLocalTimeStamp()
{
    const uint32_t elapsedMs = NowMs() - _lastPacketTimeMs;
    _timestamp += static_cast<uint32_t>(RtpClock() / 1000) * elapsedMs;
    return 1;
}

int RTPtransmitter::SendExtraPayload(const uint8_t* data, uint16_t length)
{
    if (_rtpModule == nullptr)
    {
        return 0;
    }
    return _rtpModule->SendOutgoingData(kAudioFrameSpeech, _payloadType, _lastSentTimestamp, data, length, nullptr);
}

int RTPtransmitter::SetCNGType(int /*type*/)
{
    return -1;
}

// Has to run before InbandDtmf(), or it would erase the tone just written. _msSinceTone is 0 after
// a tone's last block, so the next ten blocks, which enter with 0 to 90, are zeroed.
void RTPtransmitter::SilenceAroundDtmf(short* block, int n)
{
    if (_muteMicForDtmf == 0)
    {
        return;
    }
    // Starts out of range, so nothing is silenced unless the module reports an event. 0 to 15 are
    // the DTMF keys; other telephone events leave the microphone open.
    int8_t event = -1;
    const bool outbandTone =
        _rtpModule != nullptr && _rtpModule->SendTelephoneEventActive(event) && event >= 0 && event <= 15;
    if (_msSinceTone < kSILENCE_AFTER_TONE_MS || outbandTone)
    {
        memset(block, 0, n * sizeof(short));
    }
}

void RTPtransmitter::InbandDtmf(short* block, int n)
{
    // A new tone waits for the last one to end and for a gap: the counter has to pass 100 in steps
    // of 10, which leaves eleven blocks, or 110 ms, between two tones.
    if (_toneSamplesLeft == 0 && _dtmfQueue.PendingDTMF() && _msSinceTone > kSILENCE_AFTER_TONE_MS)
    {
        unsigned short length = 0;
        unsigned char attenuation = 0;
        const int event = _dtmfQueue.NextDTMF(&length, &attenuation);
        if (event < 0)
        {
            DAVUTrace::Add(DAVU::kTraceWarning, DAVU::kTraceVoice, _traceId, "DTMF queue unexpectedly empty");
        }
        else
        {
            _toneEvent = event;
            _toneAttenuation = attenuation;
            // 200 ms at 16000 Hz gives 3200 samples. The longest length the type can hold, 65535
            // ms at 32000 Hz, gives 2097120000 and still fits an int.
            _toneSamplesLeft = length * _samplingFreq / 1000;
            _dtmfGenerator.DTMFFIX_DAVU_ReInit();
            _msSinceTone = 0;
            if (_playToneLocally != 0 && _mixer != nullptr)
            {
                _mixer->MixerPlayDTMF(_toneEvent, _localToneLengthMs, _localToneLevel);
            }
        }
    }
    if (_toneSamplesLeft > 0)
    {
        // Asks for a full block even if fewer samples are left, so a tone is rounded up to whole
        // blocks.
        _dtmfGenerator.DTMFFIX_DAVU_generate(block, static_cast<int16_t>(_toneEvent), _toneAttenuation,
                                             static_cast<int16_t>(n), _samplingFreq);
        _toneSamplesLeft = _toneSamplesLeft > n ? _toneSamplesLeft - n : 0;
        _msSinceTone = 0;
    }
    else
    {
        _msSinceTone += 10;
        if (_msSinceTone > kMS_SINCE_TONE_LIMIT)
        {
            _msSinceTone = 1000;
        }
    }
}

bool RTPtransmitter::DetectVoice(const short* block, int n)
{
    if (_useVAD == 0 || CodecHasOwnDtx() || _vad == nullptr)
    {
        _voiceActivity = 1;
        return true;
    }
    const short decision = VADFIX_DAVU(_vad, _samplingFreq, block, static_cast<int16_t>(n));
    // With DTX disabled the decision is kept only for GetVoiceActivity(), and the block goes to
    // the encoder whatever it says.
    if (_dtxDisabled)
    {
        _vadIndicator = decision;
        _voiceActivity = 1;
        return true;
    }
    _voiceActivity = decision;
    // A packet the encoder has begun is finished before comfort noise starts.
    return decision != 0 || (_encoderBusy != 0 && !_inCn);
}

// Sends a SID when the noise encoder produces one and an empty frame when it does not, so the
// module is called on each silent block and can keep telephone events going. The return value then
// tells doSend() whether the encoder has to run as well.
bool RTPtransmitter::SendComfortNoise(const short* block, int n, int& result)
{
    _inCn = true;
    int16_t length = 0;
    const int16_t force = static_cast<int16_t>(_forceSID);
    // The request is used up by this block, whether or not a SID comes out of it.
    _forceSID = 0;
    if (_cng == nullptr ||
        CNG_DAVU_direct_10MS16B_encode(_cng, block, static_cast<int16_t>(n), _payload, &length, force) < 0)
    {
        length = 0;
    }
    if (length > 0)
    {
        _lastPacketTimeMs = NowMs();
        if (_rtpModule != nullptr &&
            _rtpModule->SendOutgoingData(kAudioFrameCN, _cnPayloadType, _timestamp, _payload, length, nullptr) == 0)
        {
            DAVUTrace::Add(DAVU::kTraceStream, DAVU::kTraceVoice, _traceId,
                           "    Transmitted CN packet (PT=%d, time=%u) of size %i bytes", _cnPayloadType, _timestamp,
                           length);
        }
        else
        {
            DAVUTrace::Add(DAVU::kTraceError, DAVU::kTraceVoice, _traceId,
                           "    Error transmitting CN packet (PT=%d, time=%u) of size %i bytes", _cnPayloadType,
                           _timestamp, length);
        }
    }
    else if (_rtpModule == nullptr ||
             _rtpModule->SendOutgoingData(kFrameEmpty, _cnPayloadType, _timestamp, nullptr, 0, nullptr) != 0)
    {
        DAVUTrace::Add(DAVU::kTraceError, DAVU::kTraceVoice, _traceId,
                       "    Error driving telephone event transmission during CN (time=%u)", _timestamp);
    }
    _lastSentTimestamp = _timestamp;
    // For these codecs the encoder still runs, but _cnSentThisBlock makes Encode() hold its output
    // back. The next group learns of the silence through _encoderInCn and its output is sent. With
    // other codecs the encoder does not see the block at all.
    if (CodecIs("vo711a") || CodecIs("vo711u") || CodecIs("zpcmwb"))
    {
        _cnSentThisBlock = 1;
        return true;
    }
    if (CodecIs("ilbc") || CodecIs("zudi"))
    {
        _encoderInCn = 1;
        return true;
    }
    result = 0;
    return false;
}

int RTPtransmitter::doSend(const short* samples, int nrOfSamples, int* encodingDone)
{
    DAVUTrace::Add(DAVU::kTraceStream, DAVU::kTraceVoice, _traceId, "  [ch=%d] RTPtransmitter::doSend(nrOfSamples=%d)",
                   _channel, nrOfSamples);
    if (nrOfSamples > kMAX_BLOCK || nrOfSamples < 0 || (nrOfSamples > 0 && samples == nullptr))
    {
        DAVUTrace::Add(DAVU::kTraceError, DAVU::kTraceVoice, _traceId, "  Too many samples");
        return -1;
    }
    memset(_payload, 0, sizeof(_payload));
    // Moves on before anything is sent, and for silent blocks too, so the timestamp keeps pace
    // with the audio. G.722 samples at 16 kHz but has an 8 kHz RTP clock: 160 samples count as 80
    // ticks.
    _timestamp += CodecIs("g722") ? nrOfSamples / 2 : nrOfSamples;
    int localDone = 0;
    int* done = encodingDone != nullptr ? encodingDone : &localDone;
    *done = -1;
    // The steps below silence and overwrite samples, so they work on a copy of the caller's block.
    short block[kMAX_BLOCK];
    memcpy(block, samples, nrOfSamples * sizeof(short));
    SilenceAroundDtmf(block, nrOfSamples);
    InbandDtmf(block, nrOfSamples);
    _cnSentThisBlock = 0;
    if (!DetectVoice(block, nrOfSamples))
    {
        int result = 0;
        if (!SendComfortNoise(block, nrOfSamples, result))
        {
            return result;
        }
    }
    else
    {
        // Ends the noise period, after which DetectVoice() may again let a begun packet be
        // finished in silence.
        _inCn = false;
        if (CodecIs("ilbc") || CodecIs("zudi"))
        {
            _encoderInCn = 0;
        }
    }
    return Encode(block, nrOfSamples, done);
}

int RTPtransmitter::Encode(short* block, int n, int* encodingDone)
{
    if (_encoder == nullptr)
    {
        return -1;
    }
    short length = 0;
    // -1 means not reported: only what the encoder has set replaces the activity, packet size and
    // busy state kept from earlier blocks.
    short newPacketSize = -1;
    short busy = -1;
    short activity = -1;
    if (_encoder->encode(block, n, _samplingFreq, _encoderInCn != 0, _payload, &length, &newPacketSize, &busy,
                         &activity) == -1)
    {
        return -1;
    }
    if (activity != -1)
    {
        _vadIndicator = activity;
        _voiceActivity = activity;
    }
    if (newPacketSize != -1)
    {
        _packetSize = newPacketSize;
        if (_rtpModule != nullptr)
        {
            _rtpModule->SetAudioPacketSize(static_cast<uint16_t>(newPacketSize));
        }
    }
    if (busy != -1)
    {
        _encoderBusy = busy;
    }
    // 1 when this block completed a packet, 0 when it did not; for other codecs the -1 written by
    // doSend() stays.
    if (CodecIs("ilbc"))
    {
        *encodingDone = length > 0 ? 1 : 0;
    }
    if (length <= 0 && busy == 0)
    {
        // Codecs with their own DTX do not pass through SendComfortNoise(), so the empty frame
        // that keeps telephone events going is sent here.
        if (CodecHasOwnDtx())
        {
            if (_rtpModule == nullptr ||
                _rtpModule->SendOutgoingData(kFrameEmpty, _payloadType, _timestamp, nullptr, 0, nullptr) != 0)
            {
                DAVUTrace::Add(DAVU::kTraceError, DAVU::kTraceVoice, _traceId,
                               "    Error driving telephone event transmission during CN (2) (time=%u)", _timestamp);
            }
            _lastSentTimestamp = _timestamp;
        }
        return 0;
    }
    // Reached without output while a packet is still being filled or when the encoder reported no
    // state, and with output that must not follow the comfort noise handled for this block.
    if (length <= 0 || _cnSentThisBlock != 0)
    {
        return length;
    }
    _lastPacketTimeMs = NowMs();
    // After a speech packet the next silent block is made to send a SID; after a packet marked as
    // silence the noise encoder keeps to its interval.
    _forceSID = _voiceActivity;
    if (_rtpModule == nullptr ||
        _rtpModule->SendOutgoingData(_voiceActivity != 0 ? kAudioFrameSpeech : kAudioFrameCN, _payloadType, _timestamp,
                                     _payload, static_cast<uint32_t>(length), nullptr) != 0)
    {
        DAVUTrace::Add(DAVU::kTraceError, DAVU::kTraceVoice, _traceId,
                       "    failed to send payload with payload type %d (local timestamp=%u)", _payloadType,
                       _timestamp);
    }
    _lastSentTimestamp = _timestamp;
    return length;
}
