// The G.722 encoder: 20 ms packets of 320 samples at 16 kHz, 160 bytes, the RTP clock at 8 kHz.
#pragma once

#include "voice_engine/codecs/g722/g722_interface.h"
#include "voice_engine/core/codec/speechEncoder.h"

class DAVUG722Encoder : public speechEncoder
{
public:
    DAVUG722Encoder(void* instance, long id);

    int encode(short* samples, int n, int fs, bool cnFlag, unsigned char* payload, short* length, short* newPacketSize,
               short* busy, short* codecActivity) override;
    // Only 320 samples: any other size is traced and ignored.
    int setFrameSize(int frameSize) override;

private:
    static constexpr int kPACKET_SAMPLES = 320;
    G722_DAVU_state_t _state;
};
