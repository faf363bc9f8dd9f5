// Encoders of the DODA family, each on an instance it shares with its channel's jitter buffer:
// VO711U and VO711A (8 kHz, 10 ms blocks of 80 samples) and ZPCMWB (16 kHz, 160 samples). The
// shared instance is an entry with its own lock, taken by every encode and decode on it.
#pragma once

#include "voice_engine/core/codec/SharedCodecTable.h"

namespace DodaCodecRows
{
// Registers the rows of VO711U, VO711A and ZPCMWB in the shared-codec table (once; later calls
// find them taken and change nothing).
void Register();
}  // namespace DodaCodecRows

class DAVUDodaEncoder : public sharedInstanceEncoder
{
public:
    int encode(short* samples, int n, int fs, bool cnFlag, unsigned char* payload, short* length, short* newPacketSize,
               short* busy, short* codecActivity) override;
    int setFrameSize(int frameSize) override;

protected:
    DAVUDodaEncoder(const SSharedCodec& codec, void* instance, long id);
};

class DAVUVo711uEncoder : public DAVUDodaEncoder
{
public:
    DAVUVo711uEncoder(void* instance, long id);
};

class DAVUVo711aEncoder : public DAVUDodaEncoder
{
public:
    DAVUVo711aEncoder(void* instance, long id);
};

class DAVUZpcmwbEncoder : public DAVUDodaEncoder
{
public:
    DAVUZpcmwbEncoder(void* instance, long id);
};
