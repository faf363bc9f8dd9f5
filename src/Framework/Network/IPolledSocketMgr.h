// Receives the readiness that a CPollSocket detected on one of its handles.
#pragma once

class IPolledSocketMgr
{
public:
    // uEvents: 1 exceptional condition, 2 readable, 4 writable.
    virtual void EvPolledSocketMgrEventDetected(int nSocket, unsigned uEvents, void* pOpaque) = 0;

protected:
    virtual ~IPolledSocketMgr() {}
};
