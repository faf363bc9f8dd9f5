// The engine's base interface: the operations shared by the whole engine. Every API operation
// returns 0 or -1 unless it gives a count, a channel or a flag, and a failure leaves its code for
// DORIVE_LastError (no success clears it).
#pragma once

class ZAVUVodizUveriz;

class DORIVEBase
{
public:
    // Counts one reference and gives the interface; null, counting nothing, for a null engine.
    static DORIVEBase* DORIVE_GetInterface(ZAVUVodizUveriz* zazedErovir);

    // 6, whatever the engine's state.
    virtual int DORIVE_MaxNumOfChannels() = 0;
    // The last failure's code, 0 before any; reading does not clear it.
    virtual int DORIVE_LastError() = 0;
    // Gives one reference back: the references left, or -1 (last error 9016) when none was held.
    virtual int DORIVE_Release() = 0;

protected:
    virtual ~DORIVEBase() {}
};
