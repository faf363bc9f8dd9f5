// Data operations of a bound, unconnected datagram socket.
#pragma once

#include "Framework/ECom/IEComUnknown.h"

class CBlob;
class CSocketAddr;
class IAsyncUnconnectedIoSocketMgr;

inline constexpr SEComGuid IID_IAsyncUnconnectedIoSocket = MakeEComGuid("IAsyncUnconnectedIoSocket");

class IAsyncUnconnectedIoSocket : public IEComUnknown
{
public:
    virtual QvResult RecvFrom(CBlob* pBlob, CSocketAddr* pFromAddress) = 0;
    virtual QvResult RecvFrom(unsigned char* puData, unsigned int uSize, unsigned int* puReceived,
                              CSocketAddr* pFromAddress) = 0;
    virtual QvResult SendTo(const CBlob* pBlob, unsigned int* puSent, const CSocketAddr* pToAddress) = 0;
    virtual QvResult SendTo(const unsigned char* puData, unsigned int uSize, unsigned int* puSent,
                            const CSocketAddr* pToAddress) = 0;
    virtual QvResult SetAsyncUnconnectedIoSocketMgr(IAsyncUnconnectedIoSocketMgr* pMgr) = 0;
};
