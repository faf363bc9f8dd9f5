// The AMR-NB encoder: packets of one to three 20 ms frames in mode 0 to 7, bandwidth-efficient,
// octet-aligned or in file storage format, with DTX on request.
#pragma once

#include "voice_engine/codecs/amr/amr_interface.h"
#include "voice_engine/core/codec/speechEncoder.h"

class DAVUGsmAmrEncoder : public speechEncoder
{
public:
    DAVUGsmAmrEncoder(void* instance, long id);
    ~DAVUGsmAmrEncoder() override;

    int encode(short* samples, int n, int fs, bool cnFlag, unsigned char* payload, short* length, short* newPacketSize,
               short* busy, short* codecActivity) override;
    // 160, 320 or 480.
    int setFrameSize(int frameSize) override;
    // A mode 0 to 7 or its bit rate (4750 ... 12200).
    int setRate(int rate) override;
    int setUseVad(bool useVad) override;
    // 0 bandwidth-efficient, 1 octet-aligned, 2 file storage.
    int setEncodeFormat(int format) override;

private:
    AMRENC_DAVU_inst_t* _instance;
    bool _useVad;
    int _encodeFormat;
};
