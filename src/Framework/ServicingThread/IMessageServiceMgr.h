// Runs the messages posted to a servicing thread for this manager.
#pragma once

class CMarshaler;

class IMessageServiceMgr
{
public:
    // bPosterWaits: the poster is blocked until this returns. The parameters (may be null) belong
    // to the servicing thread, which gives them back to the pool after this returns.
    virtual void EvMessageServiceMgrAwaken(bool bPosterWaits, unsigned uMessage, CMarshaler* pParameters) = 0;

protected:
    virtual ~IMessageServiceMgr() {}
};
