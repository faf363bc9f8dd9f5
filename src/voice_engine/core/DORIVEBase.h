// The engine's base interface: the operations shared by the whole engine. Every API operation
// returns 0 or -1 unless it gives a count, a channel or a flag, and a failure leaves its code for
// DORIVE_LastError (no success clears it).
#pragma once

class ZAVUVodizUveriz;
class ZAVUVodizUverizObserver;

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
    virtual int DORIVE_Init(int month, int day, int year, bool recordAEC, int audiolib) = 0;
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

protected:
    virtual ~DORIVEBase() {}
};
