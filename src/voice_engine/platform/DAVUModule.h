// A module with periodic work that the module process thread runs when it is due.
#pragma once

class DAVUModule
{
public:
    // The module's version text (not used by the process thread).
    virtual int Version(char* szVersion, unsigned long& rulRemainingBufferInBytes,
                        unsigned long& rulPosition) const = 0;
    // The identifier the module traces with (not used by the process thread).
    virtual int ChangeUniqueId(long lId) = 0;
    // Milliseconds until the module wants Process called; 0 or less means now.
    virtual int TimeUntilNextProcess() = 0;
    virtual int Process() = 0;

protected:
    virtual ~DAVUModule() {}
};
