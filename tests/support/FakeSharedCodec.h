// Test support: a codec whose encoder and decoder share one instance, registered in the shared-codec
// table under "fakewb". It counts the instances made and freed, so a test sees an instance
// freed exactly once (and LSan one never freed).
#pragma once

#include <stdint.h>
#include <string.h>

#include <set>

#include "voice_engine/core/codec/SharedCodecTable.h"

namespace fake_shared_codec
{
struct SInstance
{
    int encoderInits = 0;
    int decoderInits = 0;
};

struct SCounts
{
    int created = 0;
    int freed = 0;
    // Freeing one not live (twice, or never made) is counted here.
    int badFrees = 0;
    std::set<void*> live;
};

inline SCounts& Counts()
{
    static SCounts s_counts;
    return s_counts;
}

inline int Create(void** ppInstance)
{
    *ppInstance = new SInstance();
    ++Counts().created;
    Counts().live.insert(*ppInstance);
    return 0;
}
inline int InitEncoder(void* pInstance)
{
    ++static_cast<SInstance*>(pInstance)->encoderInits;
    return 0;
}
inline int InitDecoder(void* pInstance)
{
    ++static_cast<SInstance*>(pInstance)->decoderInits;
    return 0;
}
inline int Free(void* pInstance)
{
    if (Counts().live.erase(pInstance) == 0)
    {
        ++Counts().badFrees;
        return -1;
    }
    ++Counts().freed;
    delete static_cast<SInstance*>(pInstance);
    return 0;
}

inline speechEncoder* NewEncoder(void* pInstance, long lId);

// The packet's samples (its byte times 16) as silence.
inline int16_t Decode(void*, const uint8_t* puPayload, int16_t sLength, int16_t* psOut, int16_t* psType)
{
    const int16_t sSamples = sLength == 1 ? static_cast<int16_t>(16 * puPayload[0]) : 0;
    if (sSamples != 160 && sSamples != 320)
    {
        return -1;
    }
    memset(psOut, 0, sSamples * sizeof(int16_t));
    *psType = 1;
    return sSamples;
}

inline SSharedCodec Row()
{
    return SSharedCodec{"fakewb",           Create, InitEncoder, InitDecoder, Free, NewEncoder,
                        ZOVOR_CODEC_ZPCMWB, 16000,  Decode};
}

// Packets of 160 or 320 samples at 16 kHz; the payload is the packet's sample count.
class CEncoder : public sharedInstanceEncoder
{
public:
    CEncoder(void* pInstance, long lId) : sharedInstanceEncoder(Row(), pInstance, lId)
    {
        _samplingFreq = 16000;
        _frameSize = 320;
    }
    int encode(short*, int n, int, bool, unsigned char* payload, short* length, short*, short* busy, short*) override
    {
        DAVUCriticalSectionScoped lock(*_critSect);
        _bufferedSamples += n;
        *length = 0;
        if (_bufferedSamples >= _frameSize)
        {
            payload[0] = static_cast<unsigned char>(_frameSize / 16);
            *length = 1;
            _bufferedSamples = 0;
        }
        *busy = 0;
        return 0;
    }
    int setFrameSize(int frameSize) override
    {
        DAVUCriticalSectionScoped lock(*_critSect);
        if (frameSize != 160 && frameSize != 320)
        {
            return -1;
        }
        _frameSize = frameSize;
        return 0;
    }
    void* Instance() const { return _instance; }
};

inline speechEncoder* NewEncoder(void* pInstance, long lId)
{
    return new CEncoder(pInstance, lId);
}

// Registered for one test.
class CRegistration
{
public:
    CRegistration()
    {
        Counts() = SCounts();
        SharedCodecTable::Register(Row());
    }
    ~CRegistration() { SharedCodecTable::Unregister("fakewb"); }
    CRegistration(const CRegistration&) = delete;
    CRegistration& operator=(const CRegistration&) = delete;
};
}  // namespace fake_shared_codec
