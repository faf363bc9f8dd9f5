/*
 * Encodes 10 ms blocks with G.729 and gathers the resulting frames into one packet. The codec's
 * answer to each block, a speech frame, a silence description or nothing, decides whether the
 * packet grows, closes or is skipped. Two counts steer this: the bytes collected, and the samples
 * they stand for, which are compared with the frame size. Changing the frame size or the VAD
 * switch initialises the codec again under the same lock that encode takes.
 */
#include "voice_engine/core/codec/DAVUG729Encoder.h"

#include <string.h>

#include "voice_engine/platform/DAVUTrace.h"

DAVUG729Encoder::DAVUG729Encoder(void* instance, long id)
    : speechEncoder(instance, id), _instance(nullptr), _useVad(false), _packetBytes(0), _packet{}
{
    if (instance != nullptr)
    {
        DAVUTrace::Add(DAVU::kTraceWarning, DAVU::kTraceVoice, _traceId,
                       "DAVUG729Encoder::DAVUG729Encoder Ignoring G.729 encoder instance as input parameter");
    }
    SetCodecName("g729");
    _samplingFreq = 8000;
    _frameSize = 160;
    if (G729FIX_DAVU_create_enc(&_instance) != 0 || _instance == nullptr)
    {
        // Leaves a single mark of failure: encode and setUseVad then return -1, and the destructor
        // frees nothing.
        _instance = nullptr;
        DAVUTrace::Add(DAVU::kTraceError, DAVU::kTraceVoice, _traceId,
                       "DAVUG729Encoder::DAVUG729Encoder Could not create G.729 encoder instance");
    }
    else if (G729FIX_DAVU_encoderinit(_instance, 0) != 0)
    {
        DAVUTrace::Add(DAVU::kTraceError, DAVU::kTraceVoice, _traceId,
                       "DAVUG729Encoder::DAVUG729Encoder Error initializing G.729 encoder instance");
    }
}

DAVUG729Encoder::~DAVUG729Encoder()
{
    if (_instance != nullptr)
    {
        G729FIX_DAVU_free_enc(_instance);
    }
}

int DAVUG729Encoder::setFrameSize(int frameSize)
{
    DAVUCriticalSectionScoped lock(*_critSect);
    DAVUTrace::Add(DAVU::kTraceDebugInfo, DAVU::kTraceVoice, _traceId, "\tSetting G.729 to framesize %d", frameSize);
    if (frameSize == _frameSize)
    {
        return 0;
    }
    // One to six frames, so 10 to 60 ms per packet.
    if (frameSize < kFRAME_SAMPLES || frameSize > 6 * kFRAME_SAMPLES || frameSize % kFRAME_SAMPLES != 0)
    {
        DAVUTrace::Add(DAVU::kTraceError, DAVU::kTraceVoice, _traceId,
                       "DAVUG729Encoder::setFrameSize Wrong G.729 framesize (%d)", frameSize);
        return -1;
    }
    // The codec is told only the VAD switch, not the size, which is why a failure here is just a
    // warning and the size changes anyway.
    if (_instance == nullptr || G729FIX_DAVU_encoderinit(_instance, _useVad ? 1 : 0) != 0)
    {
        DAVUTrace::Add(DAVU::kTraceWarning, DAVU::kTraceVoice, _traceId,
                       "DAVUG729Encoder::setFrameSize Error initializing G.729 encoder instance");
    }
    // Frames already collected stay. With four waiting (320 samples) and a new size of 160, the
    // next speech frame makes 400 and all five go out together.
    _frameSize = frameSize;
    return 0;
}

int DAVUG729Encoder::setUseVad(bool useVad)
{
    DAVUCriticalSectionScoped lock(*_critSect);
    DAVUTrace::Add(DAVU::kTraceDebugInfo, DAVU::kTraceVoice, _traceId, "\tSetting G.729 VAD to %d", useVad ? 1 : 0);
    if (useVad == _useVad)
    {
        return 0;
    }
    if (_instance == nullptr || G729FIX_DAVU_encoderinit(_instance, useVad ? 1 : 0) != 0)
    {
        DAVUTrace::Add(DAVU::kTraceError, DAVU::kTraceVoice, _traceId,
                       "DAVUG729Encoder::setUseVad Error initializing G.729 encoder instance");
        return -1;
    }
    // Changed only after the codec has accepted it, so a failed switch can be tried again.
    _useVad = useVad;
    return 0;
}

int DAVUG729Encoder::encode(short* samples, int n, int /*fs*/, bool /*cnFlag*/, unsigned char* payload, short* length,
                            short* newPacketSize, short* busy, short* codecActivity)
{
    DAVUCriticalSectionScoped lock(*_critSect);
    *length = 0;
    // The packet never outgrows 6 speech frames, so the buffer always has room for one more.
    if (_instance == nullptr || samples == nullptr || n != kFRAME_SAMPLES)
    {
        return -1;
    }
    // Written behind the frames already collected; the byte count moves on only once the frame's
    // kind is known.
    const int frameBytes = G729FIX_DAVU_encode(_instance, samples, kFRAME_SAMPLES, _packet + _packetBytes);
    bool closed = false;
    switch (frameBytes)
    {
    case kSPEECH_BYTES:
        *codecActivity = 1;
        _bufferedSamples += kFRAME_SAMPLES;
        _packetBytes += kSPEECH_BYTES;
        break;
    case kSID_BYTES:
        *codecActivity = 0;
        // A silence description ends the packet, since in RTP it can only be the last G.729 frame.
        // With frames of 10 bytes and a description of 2, two speech frames before it give 22 / 10
        // + 1 = 3 frames, or 240 samples.
        _packetBytes += kSID_BYTES;
        *newPacketSize = static_cast<short>((_packetBytes / kSPEECH_BYTES + 1) * kFRAME_SAMPLES);
        closed = true;
        break;
    case 0:
        // A silent block adds no bytes, but after speech it still counts as time, so the waiting
        // packet closes when due. With nothing waiting, the count stays at 0 and no packet is
        // started.
        if (_packetBytes != 0)
        {
            *codecActivity = 0;
            _bufferedSamples += kFRAME_SAMPLES;
        }
        else
        {
            _bufferedSamples = 0;
            DAVUTrace::Add(DAVU::kTraceStream, DAVU::kTraceVoice, _traceId, "Skipping G729 encoding");
        }
        break;
    default:
        DAVUTrace::Add(DAVU::kTraceWarning, DAVU::kTraceVoice, _traceId, "\tUnknown G.729 encoded length (length = %d)",
                       frameBytes);
        // The block adds neither bytes nor samples, and the call still returns 0.
        break;
    }
    if (closed || _bufferedSamples >= _frameSize)
    {
        *length = static_cast<short>(_packetBytes);
        memcpy(payload, _packet, _packetBytes);
        if (_packetBytes != 0)
        {
            DAVUTrace::Add(DAVU::kTraceStream, DAVU::kTraceVoice, _traceId, "Sent G729 packet %i bytes", _packetBytes);
        }
        else
        {
            DAVUTrace::Add(DAVU::kTraceWarning, DAVU::kTraceVoice, _traceId, "\tCannot send G.729 packet with 0 bytes");
        }
        // Only the bytes used need clearing, so this has to come before the count is reset.
        memset(_packet, 0, _packetBytes);
        _packetBytes = 0;
        _bufferedSamples = 0;
    }
    *busy = static_cast<short>(_packetBytes);
    return 0;
}
