// Data operations of a connected socket. A receive or send that would block is no failure: it
// gives 0 bytes and arms the matching readiness report.
#pragma once

#include "Framework/ECom/IEComUnknown.h"

class CBlob;
class CSocketAddr;
class IAsyncIoSocketMgr;

inline constexpr SEComGuid IID_IAsyncIoSocket = MakeEComGuid("IAsyncIoSocket");

class IAsyncIoSocket : public IEComUnknown
{
public:
    virtual QvResult GetPeerAddress(CSocketAddr* pPeerAddress) const = 0;
    // Receives into the blob's capacity and sets its size to the count received.
    virtual QvResult Recv(CBlob* pBlob) = 0;
    virtual QvResult Recv(unsigned char* puData, unsigned int uSize, unsigned int* puReceived) = 0;
    // Sends the blob's whole size.
    virtual QvResult Send(const CBlob* pBlob, unsigned int* puSent) = 0;
    virtual QvResult Send(const unsigned char* puData, unsigned int uSize, unsigned int* puSent) = 0;
    virtual QvResult SetAsyncIoSocketMgr(IAsyncIoSocketMgr* pMgr) = 0;
};
