// The engine's video synchronisation interface: what a video engine needs to keep lip sync with a
// voice channel.
#pragma once

class ZAVUVodizUveriz;

class DORIVEVideoSync
{
public:
    // The RTP timestamp of the audio the loudspeaker plays now.
    virtual int DORIVE_GetPlayoutTimestamp(int channel, unsigned int& timestamp) = 0;
    virtual int DORIVE_SetInitTimestamp(int channel, unsigned int timestamp) = 0;
    virtual int DORIVE_SetInitSequenceNumber(int channel, short sequenceNumber) = 0;
    // 0 to 1000 ms.
    virtual int DORIVE_SetMinimumPlayoutDelay(int channel, int delayMs) = 0;
    virtual int DORIVE_GetDelayEstimate(int channel, int& delayMs) = 0;
    virtual int DORIVE_GetSoundcardBufferSize(int& bufferMs) = 0;
    // Gives one reference back: the references left, or -1 (last error 9016) when none was held.
    virtual int Release() = 0;

protected:
    virtual ~DORIVEVideoSync() {}
};
