// The playout mixer: every 10 ms it takes a block from the jitter buffer of each channel that
// plays, mixes the chosen channels with 16-bit saturation at the lowest rate that carries them
// all, queues the far end for the voice-quality front end (which the capture side runs), measures
// levels and converts the mix to the rate (and mono or interleaved stereo) the sound device asked
// for. It runs under the sound-card stream's lock; the channel marks it reads are single words set
// from API threads.
#pragma once

#include <atomic>
#include <memory>

#include "voice_engine/core/audio/DAVU_resampler.h"
#include "voice_engine/core/network/DAVURtpAudioSender.h"
#include "voice_engine/core/audio/LevelIndicator.h"
#include "voice_engine/core/audio/MixerLocalTone.h"
#include "voice_engine/signal_processing/rez/voice_quality.h"

class FILEConvert;
struct SStoppedRecording;
struct FileClip;
class OutStream;
class codecManager;
class Tx_Demux;
struct DAVU_CodecInst;
class VEchannelState;

class Mixer : public DAVULocalDtmfPlayer
{
public:
    static constexpr int kCHANNELS = 6;
    static constexpr int kMAX_BLOCK = 320;
    // 10 ms at 96 kHz.
    static constexpr int kMAX_DEVICE_BLOCK = 960;

    Mixer(long instanceId, codecManager* manager);
    ~Mixer() override;

    Mixer(const Mixer&) = delete;
    Mixer& operator=(const Mixer&) = delete;

    int CreateChannel(VEchannelState* channelState, int channel, Tx_Demux* txDemux, VEROVAV_inst* rez);
    // The number of channels in the mixer.
    int AddChannel(int channel, bool conference);
    int DeleteChannel(int channel, bool conference);
    bool IsActive(int channel) const { return _active[channel].load(std::memory_order_relaxed); }
    void SetOnHoldPlayback(int channel, bool enable);
    int ChannelOutputLevel(int channel) const;
    int OutputLevel() const { return _outputLevel.GetLevel(); }
    void SetOutputLevel(int level);
    // Samples per channel written to out (interleaved when stereoPlayout), or -1 for a device
    // rate it cannot serve.
    int Get(short* out, unsigned long desiredSampFreq, bool stereoPlayout);
    // Drops any local tone; the engine calls it when it starts.
    void MixerInitDTMF();
    // A local tone on the loudspeaker from the next cycle on, replacing one playing. 0.
    int MixerPlayDTMF(int event, int lengthMs, int attenuationDb) override;
    // The cycle's tone step: nothing while the mixer has no channel. The samples still to play.
    int32_t InsertDTMFTone(short mix[2][kMAX_BLOCK]);
    int MixingFrequency() const { return _mixingFrequency; }

    // A file played into a channel's playout: the clip, read whole beforehand, is copied in
    // 10 ms blocks of the cycle and scaled. Refused (-1, the clip stays the caller's) while a file
    // plays on the channel. On success rClip comes back holding a clip that ended before, for
    // the caller to free once the stream's lock is released. Starts and stops run under that lock.
    int StartClip(int channel, std::unique_ptr<FileClip>& rClip, float scaling);
    int StopPlayingAudio(int channel);
    // The clip of a playout that has ended or was stopped, for the caller to free after the lock.
    std::unique_ptr<FileClip> TakeEndedClip(int channel);
    int ChangeScaling(int channel, float scaling);
    bool IsPlayingFile(int channel) const { return _playingFile[channel].load(std::memory_order_relaxed); }
    // False when no file plays; else the position in ms (-1 before the first block). Under the
    // stream's lock.
    bool FilePlaybackPosition(int channel, int& positionMs) const;
    // Records a channel's playout, or the whole mix for channel -1; raw 16 kHz PCM without a
    // converter, else through rConverter, whose header is already written. -1 while that recording
    // runs (the converter stays the caller's); on success rConverter comes back holding the
    // converter of a recording that ended before, for the caller to free after the lock.
    int InitRecordPlayoutCompressed(int channel, std::unique_ptr<FILEConvert>& rConverter, OutStream* stream);
    // Ends the recording; what it leaves (its header to complete, its converter to free) is for the
    // caller to see to after the lock.
    SStoppedRecording StopRecordingPlayout(int channel);
    bool IsRecordingPlayout(int channel) const;

private:
    void UpdateStereoState(bool stereoPlayout);
    void PullChannels();
    void MixChannels();
    void FarEndAndLevel();
    int ConvertForDevice(short* out, unsigned long desiredSampFreq);
    // The channel's next 10 ms of its file into block (160 samples at 16 kHz, zeros after the
    // file's end, which ends the playout).
    void PlayAudio(int channel, short* block);
    void EndFile(int channel);
    void AddFile(int channel, int count);
    // One 160-sample block to a recording: channel -1 is the whole mix. A refused write ends it.
    void RecordPlayoutCompressed(int channel, const short* block);
    void RecordChannel(int channel, int count);
    void RecordMix(const short* mono, int count);
    void EndRecording(int channel);

    codecManager* _codecManager;
    Tx_Demux* _txDemux;
    long _instanceId;
    std::atomic<int> _channelCount{0};
    std::atomic<bool> _active[kCHANNELS];
    std::atomic<bool> _onHold[kCHANNELS];
    MixerLocalTone _localTone;
    LevelIndicator _outputLevel;
    LevelIndicator _channelLevel[kCHANNELS];
    DAVU_resampler _jbResampler[kCHANNELS][2];
    DAVU_resampler _deviceResampler[2];
    short _mixedCount;
    bool _mixed[kCHANNELS];
    bool _voiced[kCHANNELS];
    bool _stereoMix;
    bool _deviceStereo;
    bool _stereoDecoded[kCHANNELS];
    int _mixingFrequency;
    short _mix[2][kMAX_BLOCK];
    short _channelBuffer[2][kMAX_BLOCK];
    short _device[2][kMAX_DEVICE_BLOCK];

    std::atomic<bool> _playingFile[kCHANNELS];
    FileClip* _clip[kCHANNELS];
    // Ended clips wait here for an API thread to free them: the audio thread frees nothing.
    FileClip* _endedClip[kCHANNELS];
    int _clipOffset[kCHANNELS];
    int _clipBlocks[kCHANNELS];
    std::atomic<float> _fileScaling[kCHANNELS];
    DAVU_resampler _fileResampler[kCHANNELS];
    // Index kCHANNELS is the whole mix.
    std::atomic<bool> _recording[kCHANNELS + 1];
    OutStream* _recStream[kCHANNELS + 1];
    FILEConvert* _recConverter[kCHANNELS + 1];
    DAVU_resampler _recResampler[kCHANNELS + 1][2];
};
