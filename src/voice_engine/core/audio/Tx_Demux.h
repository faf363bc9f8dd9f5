// The engine's capture side: takes each 10 ms microphone block, brings it to the mixing rate
// (the lowest of 8, 16 and 32 kHz that every sender and conference party needs), runs the
// voice-quality front end over it, measures its level, builds the local conference mix and hands
// each sending channel its own block at its codec's rate; Send then lets the channels'
// transmitters encode and send what was prepared. Per-channel operations take a channel 0 to 5
// that the caller has checked.
// A block goes through three steps so that the sound-card stream's lock, which the playout
// callback takes, covers only copies and resampling: PrepareSend (under the stream's lock) brings
// the microphone to the mixing rate, ProcessCapture (without it) runs the front end under the
// front end's own lock, and FinishSend (under the stream's lock again) records, plays files and
// mixes. The playout side hands its far end over through a lock-free queue, so no audio callback
// ever takes the front end's lock.
#pragma once

#include <atomic>
#include <memory>

#include "voice_engine/core/audio/DAVU_resampler.h"
#include "voice_engine/core/audio/FarEndQueue.h"
#include "voice_engine/core/audio/LevelIndicator.h"
#include "voice_engine/signal_processing/rez/voice_quality.h"

class FILEConvert;
struct FileClip;
struct SStoppedRecording;
class InStream;
class OutStream;
class codecManager;
class DAVUCriticalSection;
struct DAVU_CodecInst;
class DAVURtpAudioSender;
class DAVULocalDtmfPlayer;
class RTPtransmitter;

class Tx_Demux
{
public:
    static constexpr int kCHANNELS = 6;
    static constexpr int kMAX_BLOCK = 320;

    Tx_Demux(long id, codecManager* manager);
    virtual ~Tx_Demux();

    Tx_Demux(const Tx_Demux&) = delete;
    Tx_Demux& operator=(const Tx_Demux&) = delete;

    // One capture block between its steps, on the capturing thread's stack.
    struct SCaptureBlock
    {
        short work[kMAX_BLOCK];
        int length = 0;
        long freq = 8000;
        bool speech = true;
        short msecInSndCardOutBuf = 0;
        unsigned long micLevel = 0;
        int* encodingDone = nullptr;
    };
    // Under the stream's lock: the block at the mixing rate in rBlock; -1 when it cannot be
    // resampled (nothing is to be prepared for any channel).
    int PrepareSend(const short* micData, long nrOfSamples, short msecInSndCardOutBuf, unsigned long micLevel,
                    long inputSampFreq, int* encodingDone, SCaptureBlock& rBlock);
    // Without the stream's lock: the far end queued so far and the block through the front end,
    // under the front end's lock. The new analog microphone level to apply, 0 for none.
    long ProcessCapture(SCaptureBlock& rBlock, short* agcWarning);
    // Under the stream's lock: recordings, files, the conference mix and each channel's block; a
    // file played into the call is mixed into rBlock's samples in place.
    void FinishSend(SCaptureBlock& rBlock);
    void Send();

    // Guards the front end (the REZ instance, its rate and the far-end queue's consuming side).
    // Taken after the stream's lock, never before it; no audio callback takes it.
    DAVUCriticalSection& FrontEndLock() const { return *_frontEndCritSect; }
    // The playout side's far end (count samples at rate) for the front end; never blocks. Only
    // while FarEndWanted: echo control or gain control is on.
    void QueueFarEnd(const short* samples, int count, int rate) { _farEnd.Push(samples, count, rate); }
    bool FarEndWanted() const { return _farEndWanted.load(std::memory_order_acquire); }
    // The front end back to rate (16 kHz in, 48 kHz device) without the far end queued so far;
    // 0, or the front end's error code.
    int ResetFrontEnd(int rate);

    void InitializeRTPTransmitter(int channel, DAVURtpAudioSender* module, DAVULocalDtmfPlayer* mixer,
                                  codecManager* manager);
    void FreeRTPTransmitter(int channel);
    int sendChannel(int channel);
    void stopChannel(int channel);
    void SetOnHold(int channel, bool enable) { _onHold[channel].store(enable, std::memory_order_relaxed); }
    // Moves the channel's RTP time stamp over the time since its last packet (leaving hold).
    int UpdateTimeStamp(int channel);
    // Whether the channel's conference packets are to carry the CSRC and audio-level lists.
    void enableCSRC(int channel, bool includeCSRCs, bool includeVoiceLevel);
    bool CSRCEnabled(int channel) const { return _includeCsrcs[channel].load(std::memory_order_relaxed); }
    bool VoiceLevelEnabled(int channel) const { return _includeVoiceLevel[channel].load(std::memory_order_relaxed); }
    int addChannel(int channel);
    int deleteChannel(int channel);
    bool InConference(int channel) const { return _conference[channel].load(std::memory_order_relaxed); }
    void SetPlaying(int channel, bool playing) { _playing[channel].store(playing, std::memory_order_relaxed); }
    bool Playing(int channel) const { return _playing[channel].load(std::memory_order_relaxed); }
    // Speech mark of a channel's received audio, kept by the playout mixer.
    void SetChannelActivity(int channel, bool active) { _channelActivity[channel].store(active); }
    int UpdateEnergyLevel(int channel, unsigned char level);
    void SetMuteState(int channel, bool mute) { _muted[channel].store(mute, std::memory_order_relaxed); }
    bool GetMuteState(int channel) const { return _muted[channel].load(std::memory_order_relaxed); }
    void AttachREZObject(VEROVAV_inst* rez, int rate);
    // The instance is used under FrontEndLock only.
    VEROVAV_inst* REZ() const { return _rez.load(std::memory_order_acquire); }
    int REZRate() const;
    void ResetResamplingFilters();
    int SetCoder(int channel, const char* plname, int pltype, int plfreq, int pacsize, int rate);
    int SetCNpayload(int channel, int pt, int freq);
    int SetCNGType(int channel, int type);
    // The transmitter's VAD switch, or -1 without a transmitter.
    int GetVADStatus(int channel, int* mode, bool* disableDTX);
    int SetVADStatus(int channel, int enable, int mode, int disableDTX);
    // Gives the channel's VAD its stored mode again; 0.
    int ResetVADMode(int channel);
    int SetMuteMic(int channel, bool mute);
    int GetVoiceActivity(int channel);
    int SendDtmfInband(int channel, int eventNumber, int playLocally, int muteMic, int lengthMs, int attenuationDb);
    // One extra payload through the channel's transmitter, ordered with its speech packets: the
    // module's result, or 0 without a transmitter.
    int SendOutgoingData(int channel, const unsigned char* data, unsigned short length);
    int SetAGCStatus(bool state, VEROVAV_AgcMode mode);
    int GetAGCStatus(bool& enabled, VEROVAV_AgcMode* mode);
    int SetNSStatus(bool state, VEROVAV_NcMode mode);
    int SetECStatus(bool state, VEROVAV_EcMode mode, int nlpMode);
    int GetECStatus(bool& enabled, VEROVAV_EcMode* mode, int* nlpMode);
    // The echo suppressor's mode 0 to 5 (its echo mode plus 3 for the soft transition) and its
    // attenuation in dB (0: the default 28). Another mode changes nothing.
    int SetAESStatus(int mode, int attn);
    int GetAESStatus(int& mode, int* attn);
    // A file in place of, or mixed into, the microphone: channel -1 for all channels. The clip was
    // read whole beforehand, so the capture thread only copies it; refused (-1, the clip stays the
    // caller's) while the slot plays. On success rClip comes back holding a clip that ended before,
    // for the caller to free after the lock. Starts and stops run under the sound-card stream's lock.
    int playAudioAsMic(int channel, std::unique_ptr<FileClip>& rClip, bool mix, float scale);
    // The slot's clip, stopped or ended, for the caller to free after the lock.
    std::unique_ptr<FileClip> stopPlayingFile(int channel);
    bool isPlayingFile(int channel) const;
    int changeScaling(int channel, float scale);
    // The call (what the user says and hears) and the microphone recorded as 16 kHz blocks, raw
    // without a converter, else through rConverter, whose header is already written; a start
    // while the recording runs is refused (-1, the converter stays the caller's). On success
    // rConverter comes back holding the converter of a recording that ended before, for the caller
    // to free after the lock. A refused write ends the recording.
    int recordCallCompressed(std::unique_ptr<FILEConvert>& rConverter, OutStream* stream);
    int recordMicrophoneCompressed(std::unique_ptr<FILEConvert>& rConverter, OutStream* stream);
    // -1 when the call is not recorded. A paused recording leaves no gap.
    int pauseRecCall(bool pause);
    bool isRecordingCall() const;
    bool isRecordingMicrophone() const;
    // What the stopped recording leaves (its header to complete, its converter to free) is for
    // the caller to see to after the lock.
    SStoppedRecording stopRecordingCall();
    SStoppedRecording stopRecordingAudio();
    int LevelOfMicrophone() const { return _levelIndicator.GetLevel(); }
    // The rate the last block was mixed at.
    long MixingFrequency() const { return _mixingFrequency.load(std::memory_order_relaxed); }

private:
    long DecideMixingFrequency();
    // After a front-end setting changed, under the front end's lock: what the other steps read
    // of it without that lock.
    void RefreshFrontEndMarks();
    void UpsampleAllChannels(long freq);
    // Under the front end's lock: the queued far end at the front end's rate into the front end.
    void TakeFarEnd();
    void REZProcessing(short* block, long rate, short msecInSndCardOutBuf, unsigned long& micLevel, short* agcWarning,
                       bool& speech);
    void PrepareFinalMixing(const short* mic, short* mixOut, int length, bool speech);
    void FinalMixing(const short* mic, const short* mixOut, int length, long freq, int* encodingDone);
    bool ConferenceOrRecorded(int channel) const;
    // Under the lock, before the channel's packet goes: the conference's sources into its header.
    void PutConferenceSources(int channel);
    // Slot kALL_SLOT is the file for all channels.
    static int Slot(int channel) { return channel < 0 ? kALL_SLOT : channel; }
    // The slot's next 160 samples at 16 kHz, copied from its clip and scaled; zeros after its end,
    // which ends it.
    void ReadFileBlock(int slot, short* block);
    // The slot's next block at freq into out (length samples); false when it could not be had.
    bool FileBlockAt(int slot, long freq, short* out, int length);
    void EndFile(int slot);
    int StartRecording(int which, std::unique_ptr<FILEConvert>& rConverter, OutStream* stream);
    void AppendRecording(int which, const short* block);
    void EndRecording(int which);
    SStoppedRecording StopRecording(int which);
    void RecordAt(int which, const short* block, int length, long freq);
    void RecordCall(const short* mic, int length, long freq);

    RTPtransmitter* _rtpTransmitter[kCHANNELS];
    std::atomic<VEROVAV_inst*> _rez{nullptr};
    std::atomic<bool> _playing[kCHANNELS];
    // The participants' activity as the block mixes it: [0] the microphone, [1 + ch] channel ch,
    // taken from _channelActivity at the block's start.
    bool _activity[kCHANNELS + 1];
    // Set by the playout mixer's thread and by the API's conference changes.
    std::atomic<bool> _channelActivity[kCHANNELS];
    long _traceId;
    codecManager* _codecManager;
    DAVUCriticalSection* _critSect;
    DAVUCriticalSection* _frontEndCritSect;
    LevelIndicator _levelIndicator;
    // Under the front end's lock, as are the far-end queue's consuming side and its resampler.
    int _rezSampleRate;
    FarEndQueue _farEnd;
    DAVU_resampler _farEndResampler;
    // Echo control or gain control is on; the mobile echo control is on.
    std::atomic<bool> _farEndWanted{false};
    std::atomic<bool> _mobileEchoOn{false};
    DAVU_resampler _micResampler;
    DAVU_resampler _sendResampler[kCHANNELS];
    std::atomic<bool> _conference[kCHANNELS];
    std::atomic<bool> _hasTransmitter[kCHANNELS];
    std::atomic<bool> _onHold[kCHANNELS];
    // Each transmitter's module, under the lock.
    DAVURtpAudioSender* _senders[kCHANNELS] = {};
    std::atomic<bool> _includeCsrcs[kCHANNELS];
    std::atomic<bool> _includeVoiceLevel[kCHANNELS];
    std::atomic<bool> _sending[kCHANNELS];
    std::atomic<int> _sendCodecFreq[kCHANNELS];
    std::atomic<bool> _muted[kCHANNELS];
    bool _mixActive[kCHANNELS + 1];
    bool _prevActivity[kCHANNELS + 1];
    // Set by the front end's step, read by the mixing step.
    std::atomic<bool> _voiceSeen{false};
    short _confData[kCHANNELS][kMAX_BLOCK];
    DAVU_resampler _confResampler[kCHANNELS];
    std::atomic<unsigned char> _energyLevel[kCHANNELS];
    std::atomic<long> _mixingFrequency{8000};

    static constexpr int kALL_SLOT = kCHANNELS;
    struct SFileSlot
    {
        std::atomic<bool> playing{false};
        bool mix = false;
        std::atomic<float> scale{1.0f};
        FileClip* clip = nullptr;
        // An ended clip waits here for an API thread to free it: the capture thread frees nothing.
        FileClip* ended = nullptr;
        int offset = 0;
        DAVU_resampler resampler;
    };
    SFileSlot _files[kCHANNELS + 1];
    static constexpr int kMIC_RECORDING = 0;
    static constexpr int kCALL_RECORDING = 1;
    struct SRecording
    {
        std::atomic<bool> running{false};
        OutStream* stream = nullptr;
        FILEConvert* writer = nullptr;
        DAVU_resampler resampler;
    };
    SRecording _recordings[2];
    std::atomic<bool> _recordCallPaused{false};
};
