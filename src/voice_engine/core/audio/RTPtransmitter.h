// One channel's audio transmitter: turns each 10 ms block at the send codec's rate into RTP
// payloads. It advances the channel's RTP timestamp, overlays in-band DTMF and silences the
// microphone around it, runs the voice activity detector, sends comfort-noise SIDs during
// silence, drives the speech encoder and hands every payload to the channel's RTP module.
#pragma once

#include <stdint.h>

#include "voice_engine/core/network/DAVURtpAudioSender.h"
#include "voice_engine/core/audio/VadServices.h"
#include "voice_engine/core/codec/ZovorServices.h"
#include "voice_engine/dtmf/DTMFInbandQueue.h"
#include "voice_engine/dtmf/DTMFinband.h"
#include "voice_engine/platform/DAVUCriticalSection.h"

class codecManager;
class speechEncoder;

class RTPtransmitter
{
public:
    static constexpr int kMAX_BLOCK = 320;
    static constexpr int kPAYLOAD_BYTES = 1612;
    // The comfort-noise encoder's SID interval and model order.
    static constexpr int kCN_INTERVAL_MS = 100;
    static constexpr int kCN_QUALITY = 8;

    RTPtransmitter(long id, int channel);
    virtual ~RTPtransmitter();

    RTPtransmitter(const RTPtransmitter&) = delete;
    RTPtransmitter& operator=(const RTPtransmitter&) = delete;

    void initTransmitter(DAVURtpAudioSender* rtpModule, DAVULocalDtmfPlayer* mixer, codecManager* manager);
    // The payload type, or a negative value.
    int setCoder(const char* plname, int pltype, int plfreq, int pacsize, int rate);
    int setCNpayload(short pt, short freq);
    // Keeps one block for doSend(); -1 for more than 320 samples.
    int prepareSend(int channel, int freq, const short* samples, int n, int* encodingDone);
    int doSend();
    // The payload length sent, 0, or -1.
    int doSend(const short* samples, int nrOfSamples, int* encodingDone);
    // -1 when the queue is full and the tone is dropped.
    int sendDtmfInband(int event, int lengthMs, int playLocally, int muteMic, int attenuationDb);
    void SetMuteMic(bool mute);
    int SetUseVAD(short enable);
    short GetUseVAD() const { return _useVAD; }
    int EnableVADMode(short mode);
    short GetVADMode() const { return _vadMode; }
    int SetVADMode(short mode);
    int DisableDTX(bool disable);
    bool GetDTXStatus() const { return _dtxDisabled; }
    // 0 passive, non-zero active.
    short GetVoiceActivity() const { return _dtxDisabled ? _vadIndicator : _voiceActivity; }
    // After a hold: moves the timestamp on by the time since the last packet. 1.
    int UpdateLocalTimeStamp();
    int SetCNGType(int type);
    // The next silent block sends a SID whatever the last one was.
    void ForceSID()
    {
        DAVUCriticalSectionScoped lock(*_critSect);
        _forceSID = 1;
    }
    uint32_t LocalTimestamp() const { return _timestamp; }
    // One payload besides the speech, as a speech frame with the send payload type and the last
    // packet's timestamp: the module's result, or 0 before the module is set.
    int SendExtraPayload(const uint8_t* data, uint16_t length);

private:
    static uint32_t NowMs();
    // Releases an encoder whose set-up failed half way.
    void DropEncoder();
    bool CodecIs(const char* name) const;
    bool CodecHasOwnDtx() const;
    int RtpClock() const;
    void SilenceAroundDtmf(short* block, int n);
    void InbandDtmf(short* block, int n);
    // True when the block is speech.
    bool DetectVoice(const short* block, int n);
    // True when the block goes on to the encoder.
    bool SendComfortNoise(const short* block, int n, int& result);
    int Encode(short* block, int n, int* encodingDone);

    int _forceSID;
    DAVURtpAudioSender* _rtpModule;
    DAVULocalDtmfPlayer* _mixer;
    DAVUCriticalSection* _critSect;
    long _traceId;
    int8_t _payloadType;
    int8_t _cnPayloadType;
    uint32_t _timestamp;
    uint32_t _lastSentTimestamp;
    int16_t _samplingFreq;
    uint32_t _lastPacketTimeMs;
    DTMFinband _dtmfGenerator;
    DTMFInbandQueue _dtmfQueue;
    int _toneSamplesLeft;
    int _toneEvent;
    uint8_t _toneAttenuation;
    int _msSinceTone;
    int _playToneLocally;
    int _localToneLengthMs;
    int _localToneLevel;
    int _muteMicForDtmf;
    int _channel;
    short _useVAD;
    int _packetSize;
    short _pendingBlock[kMAX_BLOCK];
    int _pendingSamples;
    int* _encodingDone;
    codecManager* _codecManager;
    speechEncoder* _encoder;
    short _vadIndicator;
    VADFIX_DAVU_inst* _vad;
    bool _dtxDisabled;
    short _encoderBusy;
    char _codecName[32];
    unsigned char _payload[kPAYLOAD_BYTES];
    short _cnSentThisBlock;
    short _encoderInCn;
    CNG_enc_inst* _cng;
    short _voiceActivity;
    bool _inCn;
    short _vadMode;
};
