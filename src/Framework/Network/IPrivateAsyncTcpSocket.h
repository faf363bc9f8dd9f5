// Hand-over of an accepted connection to a TCP socket; used only by the listening socket.
#pragma once

#include "Framework/ECom/IEComUnknown.h"

class CTcpSocket;

inline constexpr SEComGuid IID_IPrivateAsyncTcpSocket = MakeEComGuid("IPrivateAsyncTcpSocket");

class IPrivateAsyncTcpSocket : public IEComUnknown
{
public:
    // On success the socket owns the connection and is connected; on failure the caller keeps it.
    virtual QvResult SetTcpSocket(CTcpSocket* pSocket) = 0;
};
