// The engine's hardware interface: of it, only the sound device's reset works here.
#pragma once

class ZAVUVodizUveriz;

class DORIVEHardware
{
public:
    // Counts one reference and gives the interface; null, counting nothing, for a null engine.
    static DORIVEHardware* GetInterface(ZAVUVodizUveriz* zazedErovir);

    // Has the sound card rebuild its device; playout and recording resume as they were.
    virtual int DORIVE_ResetSoundDevice() = 0;
    virtual int DORIVE_GetCPULoad(int& loadPercent) = 0;
    // Gives one reference back: the references left, or -1 (last error 9016) when none was held.
    virtual int Release() = 0;

protected:
    virtual ~DORIVEHardware() {}
};
