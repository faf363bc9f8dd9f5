// Told when an asynchronous shutdown of the client engine has ended.
#pragma once

class ISceShutdownMgr
{
public:
    virtual void EvOnShutdownCompleted(void* pOpaque) = 0;

protected:
    virtual ~ISceShutdownMgr() {}
};
