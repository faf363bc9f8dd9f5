// The engine's registry of per-channel codec objects: each channel's send encoder, its jitter
// buffer and the extra jitter buffer of conferencing and call recording, and the codec instances
// that a channel's encoder and jitter buffer share (freed by whichever is released last). The
// file converter's encoders (channel identifier 7) are kept apart from the channels'. Callers
// serialise.
#pragma once

#include "voice_engine/core/codec/speechEncoder.h"

class ZovOR;

class codecManager
{
public:
    static constexpr int kCHANNELS = 6;
    // The file converter's identifier and how many of its encoders may live at once.
    static constexpr int kFILE_CONVERTER = 7;
    static constexpr int kFILE_CONVERTER_ENCODERS = 4;

    explicit codecManager(long id);
    ~codecManager();

    codecManager(const codecManager&) = delete;
    codecManager& operator=(const codecManager&) = delete;

    // The channel's new encoder, set up before the previous one is released; null (the previous
    // encoder kept) for an unknown codec or a frame size it refuses.
    speechEncoder* getNewEncoder(int channelID, const char* codecName, int frameSize, int fs, int rateBps);
    // -1 for a pointer that is not the channel's encoder.
    int releaseEncoder(int channelID, speechEncoder* encoder);
    int setEncodeFormat(int channel, int mode);
    int getZudiRate(int channelID);
    // Created on first use; null for a channel outside 0 to 5 or when memory is short.
    ZovOR* getZovOR(int channel);
    ZovOR* getExtraZovOR(int channel);
    bool ZovOrIsValid(int channel) const;
    bool ZovOrExtraIsValid(int channel) const;
    int releaseZovOR(int channel);
    int releaseExtraZovOR(int channel);
    // The decoder instance of a shared-instance codec for one of the channel's jitter buffers.
    int getSingleCodecInstance(int channelID, const char* codecName, void** instance, ZovOR* zovOr);
    int releaseSingleCodecInstance(int channelID, const char* codecName, void* instance, ZovOR* zovOr);
    // -1 when length is below 500.
    static int getCodecVersions(char* buffer, int length);

private:
    static bool IsChannel(int channel) { return channel >= 0 && channel < kCHANNELS; }
    speechEncoder* NewEncoder(int channelID, const char* codecName);
    ZovOR* GetZovOR(int slot, int channel);
    int ReleaseZovOR(int slot, int channel);
    int ReleaseConverterEncoder(speechEncoder* encoder);
    // The slot of the jitter buffer: 0 ordinary, 1 extra, -1 neither.
    int SlotOf(int channelID, const ZovOR* zovOr) const;
    bool EncoderIsNamed(int channelID, const char* codecName) const;

    void* _sharedInstance[2][kCHANNELS];
    char _sharedName[2][kCHANNELS][17];
    speechEncoder* _encoders[kCHANNELS];
    speechEncoder* _converterEncoders[kFILE_CONVERTER_ENCODERS];
    ZovOR* _zovOr[2][kCHANNELS];
    long _traceId;
};
