// The G.711 encoders: one byte per sample, packets of any frame size that leaves the collection
// buffer room for one more block.
#pragma once

#include "voice_engine/core/codec/speechEncoder.h"

// Frame sizes above this would not fit the collection buffer beside one 320-sample block.
constexpr int kG711_MAX_FRAME_SIZE = speechEncoder::kMAX_SAMPLES - 320;

class g711Encoder : public speechEncoder
{
public:
    int encode(short* samples, int n, int fs, bool cnFlag, unsigned char* payload, short* length, short* newPacketSize,
               short* busy, short* codecActivity) override;
    int setFrameSize(int frameSize) override;

protected:
    using EncodeFn = short (*)(void*, const short*, short, unsigned char*);
    g711Encoder(void* instance, long id, EncodeFn encodeFn, const char* failureText);

private:
    EncodeFn _encode;
    const char* _failureText;
};

class g711u_encoder : public g711Encoder
{
public:
    g711u_encoder(void* instance, long id);
};

class g711A_encoder : public g711Encoder
{
public:
    g711A_encoder(void* instance, long id);
};
