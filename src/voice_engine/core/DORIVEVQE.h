// The engine's voice-quality interface.
#pragma once

class ZAVUVodizUveriz;

class DORIVEVQE
{
public:
    // Counts one reference and gives the interface; null, counting nothing, for a null engine.
    static DORIVEVQE* GetInterface(ZAVUVodizUveriz* zazedErovir);
    // Gives one reference back: the references left, or -1 (last error 9016) when none was held.
    virtual int Release() = 0;

protected:
    virtual ~DORIVEVQE() {}
};
