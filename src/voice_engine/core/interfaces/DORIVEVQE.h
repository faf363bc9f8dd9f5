// The engine's voice-quality interface: echo control, noise suppression and gain control of the
// capture side, and a channel's voice activity.
#pragma once

enum DAVU_ECmodes
{
    kEcUnchanged = 0,
    kEcDefault = 1,
    kEcConference = 2,
    kEcAec = 3,
    kEcAes = 4,
    kEcAecm = 5
};
// 3 and 6 attenuate by a given amount; 4 to 6 change over softly.
enum DAVU_AESmodes
{
    kAesDefault = 0,
    kAesNormal = 1,
    kAesHigh = 2,
    kAesAttenuate = 3,
    kAesNormalSoftTrans = 4,
    kAesHighSoftTrans = 5,
    kAesAttenuateSoftTrans = 6
};
enum DAVU_NSmodes
{
    kNsUnchanged = 0,
    kNsDefault = 1,
    kNsConference = 2,
    kNsLowSuppression = 3,
    kNsModerateSuppression = 4,
    kNsHighSuppression = 5,
    kNsVeryHighSuppression = 6
};
enum DAVU_AGCmodes
{
    kAgcUnchanged = 0,
    kAgcDefault = 1,
    kAgcAdaptiveAnalog = 2,
    kAgcAdaptiveDigital = 3,
    kAgcFixedDigital = 4,
    kAgcStandaloneDigital = 5
};

class ZAVUVodizUveriz;
class DORIVERxVadCallback;

class DORIVEVQE
{
public:
    // Counts one reference and gives the interface; null, counting nothing, for a null engine.
    static DORIVEVQE* GetInterface(ZAVUVodizUveriz* zazedErovir);

    virtual int DORIVE_SetNSStatus(bool enable, DAVU_NSmodes mode) = 0;
    virtual int DORIVE_GetNSStatus(bool& enabled, DAVU_NSmodes& mode) = 0;
    // Only the standalone digital gain control is offered.
    virtual int DORIVE_SetAGCStatus(bool enable, DAVU_AGCmodes mode) = 0;
    virtual int DORIVE_GetAGCStatus(bool& enabled, DAVU_AGCmodes& mode) = 0;
    // AES modes 3 and 6 need an attenuation of 1 to 31 dB.
    virtual int DORIVE_SetECStatus(bool enable, DAVU_ECmodes mode, DAVU_AESmodes AESmode, int AESattn) = 0;
    virtual int DORIVE_GetECStatus(bool& enabled, DAVU_ECmodes& mode, DAVU_AESmodes& AESmode, int& AESattn) = 0;
    // Receive-side voice activity and the quality metrics are not offered: -1 with 8003.
    virtual int DORIVE_InitRxVad(DORIVERxVadCallback* callback) = 0;
    // The channel's last sent block: 1 speech, 0 silence, -1 without a transmitter.
    virtual int DORIVE_VoiceActivityIndicator(int channel) = 0;
    virtual int DORIVE_SetMetricsStatus(bool enable) = 0;
    virtual int DORIVE_GetMetricsStatus(bool& enabled) = 0;
    virtual int DORIVE_GetSpeechMetrics(int& levelTx, int& levelRx) = 0;
    virtual int DORIVE_GetNoiseMetrics(int& levelTx, int& levelRx) = 0;
    virtual int DORIVE_GetEchoMetrics(int& ERL, int& ERLE, int& RERL, int& A_NLP) = 0;
    // Gives one reference back: the references left, or -1 (last error 9016) when none was held.
    virtual int Release() = 0;

protected:
    virtual ~DORIVEVQE() {}
};
