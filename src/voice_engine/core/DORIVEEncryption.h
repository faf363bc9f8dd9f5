// The engine's encryption interface.
#pragma once

class ZAVUVodizUveriz;

class DORIVEEncryption
{
public:
    // Gives one reference back: the references left, or -1 (last error 9016) when none was held.
    virtual int Release() = 0;

protected:
    virtual ~DORIVEEncryption() {}
};
