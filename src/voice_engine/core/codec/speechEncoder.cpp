/*
 * Holds what the codec encoders have in common: the lock, the settings, the codec name and the
 * collection buffer, with default answers for codecs that lack a feature. A concrete encoder calls
 * Collect from its encode and takes packets off the front of _samples itself. Collect and
 * SetCodecName take no lock, so their caller must hold it where other threads may be at work.
 */
#include "voice_engine/core/codec/speechEncoder.h"

#include <string.h>

#include "voice_engine/platform/DAVUTrace.h"

speechEncoder::speechEncoder(void* /*instance*/, long id)
    : _critSect(DAVUCriticalSection::CreateCriticalSection()),
      _frameSize(0),
      _rate(0),
      _samplingFreq(0),
      _bufferedSamples(0),
      _codecName{},
      _samples{},
      _traceId(id)
{
    DAVUTrace::Add(DAVU::kTraceDebugInfo, DAVU::kTraceVoice, _traceId, "  speechEncoder::speechEncoder() - ctor)");
}

speechEncoder::~speechEncoder()
{
    DAVUTrace::Add(DAVU::kTraceDebugInfo, DAVU::kTraceVoice, _traceId, "  speechEncoder::~speechEncoder() - dtor)");
    delete _critSect;
}

int speechEncoder::deleteCodecInstance()
{
    return -1;
}

// A rate is accepted but not stored, so getRate does not change.
int speechEncoder::setRate(int /*rate*/)
{
    return 0;
}

int speechEncoder::setUseVad(bool /*useVad*/)
{
    return 0;
}

int speechEncoder::setEncodeFormat(int /*format*/)
{
    return 0;
}

int speechEncoder::getCodecName(char* buffer, int length)
{
    DAVUCriticalSectionScoped lock(*_critSect);
    const int nameLength = static_cast<int>(strnlen(_codecName, sizeof(_codecName)));
    // A name that was never set is empty and fails; "amr" needs a length of at least 4.
    if (nameLength == 0 || buffer == nullptr || length <= nameLength)
    {
        return -1;
    }
    memcpy(buffer, _codecName, nameLength + 1);
    return 0;
}

int speechEncoder::getRate()
{
    DAVUCriticalSectionScoped lock(*_critSect);
    return _rate;
}

int speechEncoder::getFrameSize()
{
    DAVUCriticalSectionScoped lock(*_critSect);
    return _frameSize;
}

int speechEncoder::getRedPayload(unsigned char* /*payload*/, short* /*length*/)
{
    return -1;
}

int speechEncoder::getSingleCodecInstance(void** instance)
{
    if (instance != nullptr)
    {
        *instance = nullptr;
    }
    return -1;
}

void speechEncoder::SetCodecName(const char* name)
{
    strncpy(_codecName, name, sizeof(_codecName) - 1);
    _codecName[sizeof(_codecName) - 1] = '\0';
}

// Takes a block whole or not at all. With 1840 samples waiting, 80 more fill the buffer exactly
// and 81 are refused.
bool speechEncoder::Collect(const short* samples, int n)
{
    if (samples == nullptr || n < 0 || n > kMAX_SAMPLES - _bufferedSamples)
    {
        return false;
    }
    memcpy(_samples + _bufferedSamples, samples, n * sizeof(short));
    _bufferedSamples += n;
    return true;
}
