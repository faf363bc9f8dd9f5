// The zUDI encoder (16 kHz, 10 ms blocks of 160 samples, packets of 30 or 60 ms) on an instance it
// shares with its channel's jitter buffer, which also feeds the instance's bandwidth estimator.
// The shared instance is an entry with its own lock, taken by every call on the codec.
#pragma once

#include "voice_engine/core/codec/SharedCodecTable.h"

namespace ZudifxCodecRow
{
// Registers the row of zUDI in the shared-codec table (once; later calls change nothing).
void Register();
}  // namespace ZudifxCodecRow

class DAVUZudifxEncoder : public sharedInstanceEncoder
{
public:
    DAVUZudifxEncoder(void* instance, long id);
    int encode(short* samples, int n, int fs, bool cnFlag, unsigned char* payload, short* length, short* newPacketSize,
               short* busy, short* codecActivity) override;
    int setFrameSize(int frameSize) override;
    // -1 (adaptive: the rate follows the far end's bandwidth reports) or 10000 to 32000 bit/s.
    int setRate(int rate) override;
    int getRate() override;
};
