/*
 * Gathers 8 kHz samples and compresses them with an AMR codec instance that the object creates,
 * owns and frees. encode adds each block to the inherited buffer and calls the codec once a whole
 * packet of _frameSize samples is there; the setters change packet size, mode, DTX or payload
 * format between calls. They and encode hold the inherited _critSect, so a setting cannot change
 * in the middle of an encode. When creation fails the object still exists with a null _instance,
 * and encode then sends nothing.
 */
#include "voice_engine/core/codec/DAVUGsmAmrEncoder.h"

#include "voice_engine/platform/DAVUTrace.h"

namespace
{
// The index is the codec's mode number, so the order must stay: 4750 is mode 0, 12200 is mode 7.
constexpr int kMODE_BIT_RATES[] = {4750, 5150, 5900, 6700, 7400, 7950, 10200, 12200};
constexpr int kFRAME_SAMPLES = 160;
}  // namespace

DAVUGsmAmrEncoder::DAVUGsmAmrEncoder(void* instance, long id)
    : speechEncoder(instance, id), _instance(nullptr), _useVad(false), _encodeFormat(0)
{
    if (instance != nullptr)
    {
        DAVUTrace::Add(DAVU::kTraceWarning, DAVU::kTraceVoice, _traceId,
                       "DAVUGsmAmrEncoder::DAVUGsmAmrEncoder Ignoring GSMAMR encoder instance as input parameter");
    }
    SetCodecName("amr");
    _samplingFreq = 8000;
    _frameSize = kFRAME_SAMPLES;
    // A mode number, not a bit rate: mode 6 is 10200 bit/s.
    _rate = 6;
    if (AMRENC_DAVU_create(&_instance) != 0 || _instance == nullptr)
    {
        _instance = nullptr;
        DAVUTrace::Add(DAVU::kTraceError, DAVU::kTraceVoice, _traceId,
                       "DAVUGsmAmrEncoder::DAVUGsmAmrEncoder Could not create GSMAMR encoder instance");
        return;
    }
    // VAD off here and format 0 below repeat the starting _useVad and _encodeFormat. The setters
    // return early on an unchanged value, so codec and members must agree from the start.
    if (AMRFIX_DAVU_encoderinit(_instance, 0) != 0)
    {
        DAVUTrace::Add(DAVU::kTraceError, DAVU::kTraceVoice, _traceId,
                       "DAVUGsmAmrEncoder::DAVUGsmAmrEncoder Error initializing GSMAMR encoder instance");
    }
    if (AMRFIX_DAVU_encodeBitMode(_instance, 0) != 0)
    {
        DAVUTrace::Add(DAVU::kTraceError, DAVU::kTraceVoice, _traceId,
                       "DAVUGsmAmrEncoder::DAVUGsmAmrEncoder Error setting GSMAMR encode mode");
    }
}

DAVUGsmAmrEncoder::~DAVUGsmAmrEncoder()
{
    if (_instance != nullptr)
    {
        AMRENC_DAVU_free(_instance);
    }
}

int DAVUGsmAmrEncoder::setFrameSize(int frameSize)
{
    DAVUCriticalSectionScoped lock(*_critSect);
    DAVUTrace::Add(DAVU::kTraceDebugInfo, DAVU::kTraceVoice, _traceId, "\tSetting GSMAMR to framesize %d", frameSize);
    if (frameSize == _frameSize)
    {
        return 0;
    }
    if (frameSize != kFRAME_SAMPLES && frameSize != 2 * kFRAME_SAMPLES && frameSize != 3 * kFRAME_SAMPLES)
    {
        DAVUTrace::Add(DAVU::kTraceError, DAVU::kTraceVoice, _traceId,
                       "DAVUGsmAmrEncoder::setFrameSize Wrong GSMAMR framesize (%d)", frameSize);
        return -1;
    }
    // The size itself reaches the codec with each encode call; this restarts the encoder with the
    // current VAD setting.
    if (_instance == nullptr || AMRFIX_DAVU_encoderinit(_instance, _useVad ? 1 : 0) != 0)
    {
        DAVUTrace::Add(DAVU::kTraceWarning, DAVU::kTraceVoice, _traceId,
                       "DAVUGsmAmrEncoder::setFrameSize Error initializing GSMAMR encoder instance");
    }
    _frameSize = frameSize;
    // Samples gathered for the old size are dropped. If 320 were kept on a change to 160, another
    // 160 would make 480, of which the codec would be given only the first 160.
    _bufferedSamples = 0;
    return 0;
}

int DAVUGsmAmrEncoder::setRate(int rate)
{
    DAVUCriticalSectionScoped lock(*_critSect);
    DAVUTrace::Add(DAVU::kTraceDebugInfo, DAVU::kTraceVoice, _traceId, "\tSetting GSMAMR rate to %d", rate);
    int mode = -1;
    // Values 0 to 7 are taken as modes; others must match a bit rate exactly, so 7400 gives mode 4
    // and 7000 is refused. No codec call is needed, as encode passes _rate with each packet.
    if (rate >= 0 && rate <= 7)
    {
        mode = rate;
    }
    for (int i = 0; i < 8 && mode < 0; ++i)
    {
        mode = kMODE_BIT_RATES[i] == rate ? i : -1;
    }
    if (mode < 0)
    {
        DAVUTrace::Add(DAVU::kTraceError, DAVU::kTraceVoice, _traceId,
                       "DAVUGsmAmrEncoder::setFrameSize Wrong GSMAMR rate (%d)", rate);
        return -1;
    }
    _rate = mode;
    return 0;
}

int DAVUGsmAmrEncoder::setUseVad(bool useVad)
{
    DAVUCriticalSectionScoped lock(*_critSect);
    DAVUTrace::Add(DAVU::kTraceDebugInfo, DAVU::kTraceVoice, _traceId, "\tSetting GSMAMR VAD to %d", useVad ? 1 : 0);
    if (useVad == _useVad)
    {
        return 0;
    }
    // Switching VAD restarts the encoder. _useVad changes only on success, so a failed switch can
    // be tried again without the early return above catching it.
    if (_instance == nullptr || AMRFIX_DAVU_encoderinit(_instance, useVad ? 1 : 0) != 0)
    {
        DAVUTrace::Add(DAVU::kTraceError, DAVU::kTraceVoice, _traceId,
                       "DAVUGsmAmrEncoder::setUseVad Error initializing GSMAMR encoder instance");
        return -1;
    }
    _useVad = useVad;
    return 0;
}

int DAVUGsmAmrEncoder::setEncodeFormat(int format)
{
    DAVUCriticalSectionScoped lock(*_critSect);
    DAVUTrace::Add(DAVU::kTraceDebugInfo, DAVU::kTraceVoice, _traceId, "\tSetting GSMAMR encode format to %d", format);
    if (format == _encodeFormat)
    {
        return 0;
    }
    if (_instance == nullptr || AMRFIX_DAVU_encodeBitMode(_instance, static_cast<short>(format)) != 0)
    {
        DAVUTrace::Add(DAVU::kTraceError, DAVU::kTraceVoice, _traceId,
                       "DAVUGsmAmrEncoder::setEncodeFormat Error setting GSMAMR encode mode");
        return -1;
    }
    _encodeFormat = format;
    return 0;
}

int DAVUGsmAmrEncoder::encode(short* samples, int n, int /*fs*/, bool /*cnFlag*/, unsigned char* payload, short* length,
                              short* /*newPacketSize*/, short* busy, short* codecActivity)
{
    DAVUCriticalSectionScoped lock(*_critSect);
    *length = 0;
    // A refused block also discards the samples gathered before it, so the next packet starts
    // empty.
    if (!Collect(samples, n))
    {
        _bufferedSamples = 0;
        return -1;
    }
    if (_bufferedSamples < _frameSize)
    {
        return 0;
    }
    // Cleared before the codec runs, so a packet it fails on is lost, not tried again.
    _bufferedSamples = 0;
    // The activity limit below is 7 bytes per 160 samples: 7, 14 or 21 bytes for 160, 320 or 480.
    // A packet must exceed it to count as active; the -1 of a null instance does not.
    const int bytes = _instance != nullptr ? AMRFIX_DAVU_encode(_instance, _samples, static_cast<short>(_frameSize),
                                                                payload, static_cast<short>(_rate))
                                           : -1;
    *codecActivity = bytes > _frameSize * 7 / kFRAME_SAMPLES ? 1 : 0;
    if (bytes <= 0)
    {
        // A codec error sends nothing.
        *busy = 0;
        return 0;
    }
    *length = static_cast<short>(bytes);
    DAVUTrace::Add(DAVU::kTraceStream, DAVU::kTraceVoice, _traceId, "Sent GSMAMR packet %i bytes", bytes);
    return 0;
}
