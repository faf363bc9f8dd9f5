// Receives the outcome of an asynchronous command given to the SIP transport.
#pragma once

class ISipTransportUser
{
public:
    // The opaque value is the one the caller gave with the command.
    virtual void EvCommandResult(int nResult, void* pOpaque) = 0;

    virtual ~ISipTransportUser() {}
};
