// The engine's hardware interface.
#pragma once

class ZAVUVodizUveriz;

class DORIVEHardware
{
public:
    // Counts one reference and gives the interface; null, counting nothing, for a null engine.
    static DORIVEHardware* GetInterface(ZAVUVodizUveriz* zazedErovir);
    // Gives one reference back: the references left, or -1 (last error 9016) when none was held.
    virtual int Release() = 0;

protected:
    virtual ~DORIVEHardware() {}
};
