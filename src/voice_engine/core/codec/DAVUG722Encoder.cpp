/*
 * Collects microphone blocks until 320 samples are there, then encodes them as one G.722 packet.
 * The codec state lives inside the object, so nothing is shared with a decoder, and an instance
 * passed in is only traced.
 */
#include "voice_engine/core/codec/DAVUG722Encoder.h"

#include "voice_engine/platform/DAVUTrace.h"

DAVUG722Encoder::DAVUG722Encoder(void* instance, long id) : speechEncoder(instance, id), _state{}
{
    if (instance != nullptr)
    {
        DAVUTrace::Add(DAVU::kTraceWarning, DAVU::kTraceVoice, _traceId,
                       "DAVUG722Encoder::DAVUG722Encoder Ignoring G.722 encoder instance as input parameter");
    }
    SetCodecName("g722");
    _samplingFreq = 16000;
    _frameSize = kPACKET_SAMPLES;
    if (G722_DAVU_encoderinit(&_state) != 0)
    {
        DAVUTrace::Add(DAVU::kTraceError, DAVU::kTraceVoice, _traceId,
                       "DAVUG722Encoder::DAVUG722Encoder Error initializing G.722 encoder instance");
    }
}

int DAVUG722Encoder::setFrameSize(int frameSize)
{
    DAVUCriticalSectionScoped lock(*_critSect);
    DAVUTrace::Add(DAVU::kTraceDebugInfo, DAVU::kTraceVoice, _traceId, "\tSetting G.722 to framesize %d", frameSize);
    if (frameSize != kPACKET_SAMPLES)
    {
        DAVUTrace::Add(DAVU::kTraceError, DAVU::kTraceVoice, _traceId,
                       "DAVUG722Encoder::setFrameSize Wrong G.722 framesize (%d)", frameSize);
    }
    // A refused size also returns 0, so the caller cannot tell from the result; packets stay at
    // 320 samples.
    return 0;
}

int DAVUG722Encoder::encode(short* samples, int n, int /*fs*/, bool /*cnFlag*/, unsigned char* payload, short* length,
                            short* newPacketSize, short* busy, short* /*codecActivity*/)
{
    DAVUCriticalSectionScoped lock(*_critSect);
    *length = 0;
    if (!Collect(samples, n))
    {
        // What was collected is dropped, so the next packet starts from an empty buffer.
        _bufferedSamples = 0;
        *busy = 0;
        return -1;
    }
    if (_bufferedSamples >= kPACKET_SAMPLES)
    {
        // Reset before encoding, so busy reports 0 once the packet is out. The new packet size is
        // 320 / 2 = 160, the 20 ms counted on the 8 kHz RTP clock.
        _bufferedSamples = 0;
        *length = G722_DAVU_encode(&_state, _samples, kPACKET_SAMPLES, payload);
        *newPacketSize = static_cast<short>(_frameSize / 2);
        DAVUTrace::Add(DAVU::kTraceStream, DAVU::kTraceVoice, _traceId, "Sent G.722 packet %i bytes", *length);
    }
    *busy = static_cast<short>(_bufferedSamples);
    return 0;
}
