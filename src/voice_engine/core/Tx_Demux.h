// The engine's capture side: takes each 10 ms microphone block, brings it to the mixing rate
// (the lowest of 8, 16 and 32 kHz that every sender and conference party needs), runs the
// voice-quality front end over it, measures its level, builds the local conference mix and hands
// each sending channel its own block at its codec's rate; Send then lets the channels'
// transmitters encode and send what was prepared. Per-channel operations take a channel 0 to 5
// that the caller has checked.
#pragma once

#include <atomic>

#include "voice_engine/core/DAVU_resampler.h"
#include "voice_engine/core/LevelIndicator.h"
#include "voice_engine/signal_processing/rez/voice_quality.h"

class codecManager;
class DAVUCriticalSection;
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

    // The new analog microphone level to apply, 0 for none, -1 when the block cannot be
    // resampled (nothing is prepared for any channel).
    long PrepareSend(const short* micData, long nrOfSamples, short msecInSndCardOutBuf, unsigned long micLevel,
                     short* agcWarning, long inputSampFreq, int* encodingDone);
    void Send();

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
    void SetREZRate(int rate) { _rezSampleRate = rate; }
    VEROVAV_inst* REZ() const { return _rez.load(std::memory_order_acquire); }
    int REZRate() const { return _rezSampleRate; }
    void ResetResamplingFilters();
    int SetCoder(int channel, const char* plname, int pltype, int plfreq, int pacsize, int rate);
    int SetCNpayload(int channel, int pt, int freq);
    int SetCNGType(int channel, int type);
    // The transmitter's VAD switch, or -1 without a transmitter.
    int GetVADStatus(int channel, int* mode, bool* disableDTX);
    int SetVADStatus(int channel, int enable, int mode, int disableDTX);
    int SetMuteMic(int channel, bool mute);
    int GetVoiceActivity(int channel);
    int SendDtmfInband(int channel, int eventNumber, int playLocally, int muteMic, int lengthMs, int attenuationDb);
    int SetAGCStatus(bool state, VEROVAV_AgcMode mode);
    int GetAGCStatus(bool& enabled, VEROVAV_AgcMode* mode);
    int SetNSStatus(bool state, VEROVAV_NcMode mode);
    int SetECStatus(bool state, VEROVAV_EcMode mode, int nlpMode);
    int GetECStatus(bool& enabled, VEROVAV_EcMode* mode, int* nlpMode);
    // No call recording yet.
    bool isRecordingCall() const { return false; }
    int LevelOfMicrophone() const { return _levelIndicator.GetLevel(); }
    // The rate the last block was mixed at.
    long MixingFrequency() const { return _mixingFrequency.load(std::memory_order_relaxed); }

private:
    long DecideMixingFrequency();
    void UpsampleAllChannels(long freq);
    void REZProcessing(short* block, long rate, short msecInSndCardOutBuf, unsigned long& micLevel, short* agcWarning,
                       bool& speech);
    void PrepareFinalMixing(const short* mic, short* mixOut, int length, bool speech);
    void FinalMixing(const short* mic, const short* mixOut, int length, long freq, int* encodingDone);
    bool ConferenceOrRecorded(int channel) const;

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
    LevelIndicator _levelIndicator;
    int _rezSampleRate;
    DAVU_resampler _micResampler;
    DAVU_resampler _sendResampler[kCHANNELS];
    std::atomic<bool> _conference[kCHANNELS];
    std::atomic<bool> _hasTransmitter[kCHANNELS];
    std::atomic<bool> _onHold[kCHANNELS];
    std::atomic<bool> _includeCsrcs[kCHANNELS];
    std::atomic<bool> _includeVoiceLevel[kCHANNELS];
    std::atomic<bool> _sending[kCHANNELS];
    std::atomic<int> _sendCodecFreq[kCHANNELS];
    std::atomic<bool> _muted[kCHANNELS];
    bool _mixActive[kCHANNELS + 1];
    bool _prevActivity[kCHANNELS + 1];
    bool _voiceSeen;
    short _confData[kCHANNELS][kMAX_BLOCK];
    DAVU_resampler _confResampler[kCHANNELS];
    std::atomic<unsigned char> _energyLevel[kCHANNELS];
    std::atomic<long> _mixingFrequency{8000};
};
