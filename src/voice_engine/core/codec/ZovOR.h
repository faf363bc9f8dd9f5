// One channel's jitter buffer: owns a library instance and its packet buffer, attaches the
// decoder of the payload type being received, takes payloads in with their arrival time in
// sample units and plays out 10 ms blocks, optionally scaled. A slave instance makes it a stereo
// pair that decodes a left and a right block.
#pragma once

#include <stdint.h>

#include "voice_engine/core/codec/ZovorServices.h"
#include "voice_engine/platform/DAVUCriticalSection.h"

class codecManager;

class ZovOR
{
public:
    static constexpr int kMAX_BLOCK = 320;

    ZovOR(long instanceId, int channel, codecManager* pCodecManager);
    ~ZovOR();

    ZovOR(const ZovOR&) = delete;
    ZovOR& operator=(const ZovOR&) = delete;

    // Initialises the library; with resetCodecDb registers comfort noise and telephone events.
    int Initialize(int dtmfPt, int cngPt, int cngWbPt, int redPt, bool resetCodecDb);
    // The decoder for payloadType (names compared without regard to case); 0 or -1.
    int AttachDecoderToZovOR(unsigned char payloadType, const char* payloadName, unsigned long frequency,
                             unsigned long rate);
    // 2 makes a stereo pair, 1 mono.
    int UpdateMasterSlaveInstances(unsigned char channels);
    // channel 2 feeds the slave instance. Always 0: a failed insertion is traced.
    int RecInRTPStruct(ZOVOR_DAVU_RTPInfo* pInfo, const unsigned char* payload, short length, char channel);
    // A whole RTP packet; arrivalMs 0 stands for now. The library's result.
    int RecIn(const char* packet, int length, int frequency, int payloadType, unsigned long rate,
              const char* payloadName, unsigned int arrivalMs);
    // The next packet attaches its payload type's decoder again, whatever came before.
    void ForgetPayloadType() { _lastPayloadType = -1; }
    int RecOut();
    // 0 the main block, 1 the slave block when stereo; else null.
    const int16_t* Out(char which) const;
    int16_t SamplesOut() const { return _samplesOut[0]; }
    uint16_t SampleRateHz() const { return static_cast<uint16_t>(_samplesOut[0] * 100); }
    uint16_t DecodingFrequency() const { return _decodingFrequency; }
    // Time-stamp units per second of the stream being received: its last speech payload type's
    // RTP clock, which for G.722 is 8000 though it decodes at 16000. Before any packet, that of
    // the last decoder attached; 0 when none is.
    uint16_t RtpClockRate() const;
    // The RTP clock of an attached payload type; the stream's for any other (events, noise).
    uint16_t RtpClockRate(int payloadType) const;
    bool StereoMode() const;
    ZOVOR_PlayoutMode PlayoutMode() const { return _playoutMode; }
    ZOVOR_BGNMode BGNMode() const { return _bgnMode; }
    int SetPlayoutMode(ZOVOR_PlayoutMode mode);
    int SetBGNMode(ZOVOR_BGNMode mode);
    int SetMinimumDelay(int ms);
    int SpeechOutputType(ZOVOR_OutputType& type);
    uint32_t ZovOrTimeStamp();
    int ErrorCode(bool slave);
    int SetAmrDecodeFormat(int mode);
    // The same for every jitter buffer, so it needs none. -1 when len is below 32.
    static int Version(char* buf, int len);
    // Output scaling; 1.0 after Initialize.
    void SetOutputScaling(float scaling) { _outputScaling = scaling; }

    // Arrival time in sample units at frequency of a time in ms, keeping every product in 32 bits.
    static uint32_t ArrivalInSamples(uint32_t timeMs, int frequency);

private:
    struct SInstance
    {
        ZOVOR_inst_t* instance = nullptr;
        char* memory = nullptr;
        int16_t* packetBuffer = nullptr;
    };

    void AssignInstance(SInstance& rInst);
    static void FreeInstance(SInstance& rInst);
    int InitInstance(ZOVOR_inst_t* instance);
    int ResetCodecDb(bool slave);
    int CreateCodecInstance(unsigned char payloadType, const char* payloadName, ZOVOR_DAVU_CodecDef_t& def, bool slave);
    int SharedState(const char* name, void** pState);
    int DeleteDecoderInst(bool slave);
    void Scale(int16_t* block, int count) const;
    static uint32_t NowMs();
    // Under _critSect.
    void NoteReceivedPayloadType(int payloadType);

    codecManager* _codecManager;
    DAVUCriticalSection* _critSect;
    void* _decoderState[2];
    char* _masterSlave;
    SInstance _inst[2];
    float _outputScaling;
    int16_t _out[2][kMAX_BLOCK];
    int16_t _samplesOut[2];
    long _instanceId;
    int _channel;
    uint8_t _dtmfPt;
    uint8_t _cngPt;
    uint8_t _cngWbPt;
    uint8_t _redPt;
    uint16_t _decodingFrequency;
    uint16_t _rtpClock[128];
    uint16_t _receivedClock;
    uint16_t _attachedClock;
    uint32_t _rate;
    ZOVOR_PlayoutMode _playoutMode;
    ZOVOR_BGNMode _bgnMode;
    bool _avtPlayout;
    char _codecName[17];
    int _lastPayloadType;
    CNG_dec_inst* _cngDecoder[2];
    int _amrDecodeFormat;
    int _codecCount;
    ZOVOR_CodecId _codecList[9];
    uint8_t _channelCount;
};
