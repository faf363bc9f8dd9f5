// The engine's DTMF interface: digits sent out of band as telephone events or in band as tones,
// the telephone-event payload type, the local feedback tones and a tone played locally only.
#pragma once

class ZAVUVodizUveriz;

// Where received telephone events would be looked for.
enum DAVU_TelephoneEventDetectionMethods
{
    kInBand = 0,
    kOutOfBand = 1,
    kInAndOutOfBand = 2
};

// Told of each telephone event detected on a channel; this engine detects none.
class DORIVEDTMFCallback
{
public:
    virtual void OnDTMFEvent(int channel, int eventNumber, bool endOfEvent) = 0;

protected:
    virtual ~DORIVEDTMFCallback() {}
};

class DORIVEDTMF
{
public:
    // Counts one reference and gives the interface; null, counting nothing, for a null engine.
    static DORIVEDTMF* GetInterface(ZAVUVodizUveriz* zazedErovir);

    // Events 0 to 127 out of band, 0 to 15 in band; 100 to 400 ms for events up to 16; 0 to 36 dB.
    // A digit the queue does not take fails with 9024.
    virtual int DORIVE_SendDTMF(int channel, int eventNumber, bool outBand, int length, int attenuationDb) = 0;
    // 96 to 127.
    virtual int DORIVE_SetSendDTMFPayloadType(int channel, int type) = 0;
    virtual int DORIVE_SetDTMFFeedbackStatus(bool enable, bool directFeedback) = 0;
    virtual int DORIVE_GetDTMFFeedbackStatus(bool& enabled, bool& directFeedback) = 0;
    // Plays the tone on the loudspeaker only; needs playout.
    virtual int DORIVE_PlayDTMFTone(int eventNumber, int lengthMs, int attenuationDb) = 0;
    // Detection of received DTMF and per-channel playout of received events are not offered (8003).
    virtual int DORIVE_SetDTMFDetection(bool enable, DORIVEDTMFCallback* dtmfCallback,
                                        DAVU_TelephoneEventDetectionMethods detectionMethod) = 0;
    virtual int DORIVE_SetDTMFPlayoutStatus(int channel, bool enable) = 0;
    virtual int DORIVE_GetDTMFPlayoutStatus(int channel, bool& enabled) = 0;
    // Gives one reference back: the references left, or -1 (last error 9016) when none was held.
    virtual int Release() = 0;

protected:
    virtual ~DORIVEDTMF() {}
};
