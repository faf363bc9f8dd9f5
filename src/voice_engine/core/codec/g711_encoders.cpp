/*
 * Collects blocks of samples until a packet's worth is waiting, then codes it in one call through
 * a function pointer. The two public classes differ just in that pointer and the trace text.
 * setFrameSize must come before encode, which compares the collected count with the size it
 * stores.
 */
#include "voice_engine/core/codec/g711_encoders.h"

#include <string.h>

#include "voice_engine/codecs/g711/g711_interface.h"
#include "voice_engine/platform/DAVUTrace.h"

g711Encoder::g711Encoder(void* instance, long id, EncodeFn encodeFn, const char* failureText)
    : speechEncoder(instance, id), _encode(encodeFn), _failureText(failureText)
{
    _samplingFreq = 8000;
}

// The limit is 1920 - 320 = 1600 samples, which also keeps a packet, at one byte a sample, within
// the payload room.
int g711Encoder::setFrameSize(int frameSize)
{
    DAVUCriticalSectionScoped lock(*_critSect);
    // A size outside the buffer would make encode read and move samples past its end.
    if (frameSize < 0 || frameSize > kG711_MAX_FRAME_SIZE)
    {
        DAVUTrace::Add(DAVU::kTraceError, DAVU::kTraceVoice, _traceId,
                       "g711Encoder::setFrameSize Wrong G.711 framesize (%d)", frameSize);
        return -1;
    }
    _frameSize = frameSize;
    return 0;
}

int g711Encoder::encode(short* samples, int n, int /*fs*/, bool /*cnFlag*/, unsigned char* payload, short* length,
                        short* /*newPacketSize*/, short* /*busy*/, short* /*codecActivity*/)
{
    DAVUCriticalSectionScoped lock(*_critSect);
    *length = 0;
    if (!Collect(samples, n))
    {
        DAVUTrace::Add(DAVU::kTraceError, DAVU::kTraceVoice, _traceId, "%s", _failureText);
        *length = -1;
        return -1;
    }
    // With a frame size of 160 and blocks of 80, the first call ends here with length 0 and the
    // second goes on to write 160 bytes.
    if (_bufferedSamples < _frameSize)
    {
        return 0;
    }
    if (_encode(nullptr, _samples, static_cast<short>(_frameSize), payload) != _frameSize)
    {
        DAVUTrace::Add(DAVU::kTraceError, DAVU::kTraceVoice, _traceId, "%s", _failureText);
        *length = -1;
        return -1;
    }
    *length = static_cast<short>(_frameSize);
    _bufferedSamples -= _frameSize;
    // Samples beyond the packet move to the front and begin the next one.
    memmove(_samples, _samples + _frameSize, _bufferedSamples * sizeof(short));
    return 0;
}

g711u_encoder::g711u_encoder(void* instance, long id)
    : g711Encoder(instance, id, G711U_DAVU_encode, "G711u_DAVU_10MS16B_Encoder() failed")
{
}

g711A_encoder::g711A_encoder(void* instance, long id)
    : g711Encoder(instance, id, G711A_DAVU_encode, "G711A_DAVU_10MS16B_Encoder() failed")
{
}
