// The engine's base interface: the operations shared by the whole engine. Every API operation
// returns 0 or -1 unless it gives a count, a channel or a flag, and a failure leaves its code for
// DORIVE_LastError (no success clears it).
#pragma once

class ZAVUVodizUveriz;
class ZAVUVodizUverizObserver;

// The sound device Init asks the platform for.
enum DAVU_LinuxAudio
{
    kDavuAudioDefault = 0,
    kDavuAudioUnit = 1
};
// A channel's jitter-buffer playout mode.
enum DAVU_ZovORModes
{
    kZovorModeDefault = 0,
    kZovorModeStreaming = 1,
    kZovorModeFax = 2
};
// What the jitter buffer plays when nothing arrives.
enum DAVU_ZovORBGNModes
{
    kBgnOn = 0,
    kBgnFade = 1,
    kBgnOff = 2
};
enum DAVU_OnHoldModes
{
    kHoldSendAndPlay = 0,
    kHoldSendOnly = 1,
    kHoldPlayOnly = 2
};
// Which side of a stereo device or recording an operation means.
enum DAVU_StereoChannel
{
    kStereoLeft = 0,
    kStereoRight = 1,
    kStereoBoth = 2
};

class DORIVEBase
{
public:
    // Counts one reference and gives the interface; null, counting nothing, for a null engine.
    static DORIVEBase* DORIVE_GetInterface(ZAVUVodizUveriz* zazedErovir);

    // Errors and, unless excluded, trace lines go to the observer; clear goes back to none. 0.
    virtual int DORIVE_SetObserver(ZAVUVodizUverizObserver& observer, bool clear = false,
                                   bool excludeTrace = false) = 0;
    // The process-wide trace level filter.
    virtual int DORIVE_SetTraceFilter(unsigned int filter) = 0;
    // The clear-text trace file and the encrypted one, which holds every line; null closes the
    // file. With newFileOnWrap the name is numbered and a full file goes on in the next number,
    // else it is rewritten from its start. -1 when the file cannot be opened (it stays closed).
    virtual int DORIVE_SetTraceFileName(const char* fileNameUTF8, bool newFileOnWrap = false) = 0;
    virtual int DORIVE_SetDebugTraceFileName(const char* fileNameUTF8, bool newFileOnWrap = false) = 0;
    // 6, whatever the engine's state.
    virtual int DORIVE_MaxNumOfChannels() = 0;
    // The engine's and its components' versions, one a line, into length bytes; works before Init.
    // 0; -1 with 10025 for a null buffer, or with 8021 when the whole text did not fit (the lines
    // that fitted stay in the buffer).
    virtual int DORIVE_GetVersion(char* version, unsigned int length) = 0;
    // The last failure's code, 0 before any; reading does not clear it.
    virtual int DORIVE_LastError() = 0;
    // Gives one reference back: the references left, or -1 (last error 9016) when none was held.
    virtual int DORIVE_Release() = 0;

    // The first three values only go into the trace; recordAEC must be false; audiolib chooses the
    // sound device. Without microphone or speaker the engine still starts (9004, 9005).
    virtual int DORIVE_Init(int month, int day, int year, bool recordAEC, DAVU_LinuxAudio audiolib) = 0;
    // Deletes every channel and stops the engine's threads; a later Init starts it again.
    virtual int DORIVE_Terminate() = 0;
    // The new channel 0 to 5, or -1.
    virtual int DORIVE_CreateChannel() = 0;
    // Waits for a packet being delivered to the channel.
    virtual int DORIVE_DeleteChannel(int channel) = 0;
    virtual int DORIVE_StartListen(int channel) = 0;
    virtual int DORIVE_StopListen(int channel) = 0;
    virtual int DORIVE_StartPlayout(int channel) = 0;
    virtual int DORIVE_StopPlayout(int channel) = 0;
    virtual int DORIVE_StartSend(int channel) = 0;
    virtual int DORIVE_StopSend(int channel) = 0;

    // A channel on its own sockets (no external transport, else 8029): where it listens and where
    // it sends. Ports fit 16 bits (8006); an RTCP or source port of -1 is not given (RTP port + 1,
    // no separate source socket). The receiver is refused while listening (8012) or sending (8018).
    // The Get forms write at most ipaddrLength bytes with the NUL; a cut address stores 8083.
    virtual int DORIVE_SetLocalReceiver(int channel, int port, int RTCPport, const char* ipaddr,
                                        const char* multiCastAddr) = 0;
    virtual int DORIVE_GetLocalReceiver(int channel, int& port, int& RTCPport, char* ipaddr,
                                        unsigned int ipaddrLength) = 0;
    virtual int DORIVE_SetSendDestination(int channel, int port, const char* ipaddr, int sourcePort, int RTCPport) = 0;
    virtual int DORIVE_GetSendDestination(int channel, int& port, char* ipaddr, unsigned int ipaddrLength,
                                          int& sourcePort, int& RTCPport) = 0;

    // Jitter-buffer modes of a created channel: 10021 for a mode out of range or a channel without
    // a jitter buffer; a setting the jitter buffer refuses stores 10021 but still gives 0.
    virtual int DORIVE_SetZovORPlayoutMode(int channel, DAVU_ZovORModes mode) = 0;
    virtual int DORIVE_GetZovORPlayoutMode(int channel, DAVU_ZovORModes& mode) = 0;
    virtual int DORIVE_SetZovORBGNMode(int channel, DAVU_ZovORBGNModes mode) = 0;
    virtual int DORIVE_GetZovORBGNMode(int channel, DAVU_ZovORBGNModes& mode) = 0;
    // Into or out of the local conference; voice levels need CSRCs (8005).
    virtual int DORIVE_SetConferenceStatus(int channel, bool enable, bool includeCSRCs, bool includeVoiceLevel) = 0;
    // Holds sending, playout or both; leaving hold moves the RTP time stamp over the time held.
    virtual int DORIVE_PutOnHold(int channel, bool enable, DAVU_OnHoldModes mode) = 0;

protected:
    virtual ~DORIVEBase() {}
};
