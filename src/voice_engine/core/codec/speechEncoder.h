// The engine's uniform face over the speech codecs: the transmitter and the file converter feed
// 10 ms blocks at the codec's rate; an encoder collects them into packets of its frame size and
// reports the payload with what packetisation and DTX need. Every operation of a concrete
// encoder runs under the encoder's own lock.
#pragma once

#include "voice_engine/platform/DAVUCriticalSection.h"

class speechEncoder
{
public:
    // Room of the collection buffer, in samples.
    static constexpr int kMAX_SAMPLES = 1920;
    // Room the caller gives every payload, in bytes.
    static constexpr int kMAX_PAYLOAD = 1612;
    static constexpr int kMAX_NAME = 16;

    speechEncoder(void* instance, long id);
    virtual ~speechEncoder();

    speechEncoder(const speechEncoder&) = delete;
    speechEncoder& operator=(const speechEncoder&) = delete;

    // samples: n samples (one 10 ms block) at fs. length: bytes of a finished packet written to
    // payload, 0 when none. The caller presets newPacketSize, busy and codecActivity to -1; an
    // encoder that knows them writes the packet size the RTP module must now use, whether part of
    // a packet is held (non-zero) and its codec's own voice activity (1 speech, 0 silence).
    // cnFlag: the transmitter is sending comfort noise. 0, or -1 on a codec failure.
    virtual int encode(short* samples, int n, int fs, bool cnFlag, unsigned char* payload, short* length,
                       short* newPacketSize, short* busy, short* codecActivity) = 0;
    // Samples per packet at the codec's rate: 0, or -1 for a size the codec does not take.
    virtual int setFrameSize(int frameSize) = 0;
    // Frees a codec instance shared with a decoder; -1 when the encoder has none.
    virtual int deleteCodecInstance();
    virtual int setRate(int rate);
    virtual int setUseVad(bool useVad);
    virtual int setEncodeFormat(int format);
    // 0, or -1 when the name is empty or does not fit with its terminator.
    virtual int getCodecName(char* buffer, int length);
    virtual int getRate();
    virtual int getFrameSize();
    // No redundancy encoding: -1.
    virtual int getRedPayload(unsigned char* payload, short* length);
    // The instance shared with a decoder: 0, or -1 (null written) when there is none.
    virtual int getSingleCodecInstance(void** instance);

protected:
    void SetCodecName(const char* name);
    // Appends n samples to the collection; false when they do not fit.
    bool Collect(const short* samples, int n);

    DAVUCriticalSection* _critSect;
    int _frameSize;
    int _rate;
    int _samplingFreq;
    int _bufferedSamples;
    char _codecName[kMAX_NAME];
    short _samples[kMAX_SAMPLES];
    long _traceId;
};
