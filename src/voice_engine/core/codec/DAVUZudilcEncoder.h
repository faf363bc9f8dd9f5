// The zUDI-LC encoder (16 kHz, 10 ms blocks of 160 samples, packets of 1 to 4 blocks) on an
// instance it shares with its channel's jitter buffer. The shared instance is an entry with its
// own lock, taken by every encode and decode on it.
#pragma once

#include "voice_engine/core/codec/SharedCodecTable.h"

namespace ZudilcCodecRow
{
// Registers the row of ZUDILC in the shared-codec table (once; later calls find it taken and
// change nothing).
void Register();
}  // namespace ZudilcCodecRow

class DAVUZudilcEncoder : public sharedInstanceEncoder
{
public:
    DAVUZudilcEncoder(void* instance, long id);
    int encode(short* samples, int n, int fs, bool cnFlag, unsigned char* payload, short* length, short* newPacketSize,
               short* busy, short* codecActivity) override;
    int setFrameSize(int frameSize) override;
};
