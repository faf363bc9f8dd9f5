// The G.729 Annex A encoder, with Annex B VAD and DTX on request: 10-byte speech frames are
// gathered into a packet of the frame size; a 2-byte SID frame closes the packet early, and
// frames the codec leaves untransmitted still count towards it.
#pragma once

#include "voice_engine/codecs/g729/G729.h"
#include "voice_engine/core/codec/speechEncoder.h"

class DAVUG729Encoder : public speechEncoder
{
public:
    DAVUG729Encoder(void* instance, long id);
    ~DAVUG729Encoder() override;

    // One call per 80-sample block.
    int encode(short* samples, int n, int fs, bool cnFlag, unsigned char* payload, short* length, short* newPacketSize,
               short* busy, short* codecActivity) override;
    // 80 to 480 in steps of 80.
    int setFrameSize(int frameSize) override;
    int setUseVad(bool useVad) override;

private:
    static constexpr int kFRAME_SAMPLES = 80;
    static constexpr int kSPEECH_BYTES = 10;
    static constexpr int kSID_BYTES = 2;

    G729EncInst* _instance;
    bool _useVad;
    int _packetBytes;
    unsigned char _packet[kMAX_PAYLOAD];
};
