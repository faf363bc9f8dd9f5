// The servicing-thread side of the waited operations of the asynchronous sockets: a message
// posted from another thread is unpacked and the same public operation runs again, now on the
// servicing thread, its result stored where the caller waits (included by the socket sources).
#pragma once

class CMarshaler;
class IAsyncClientSocket;
class IAsyncIoSocket;
class IAsyncServerSocket;
class IAsyncSocket;
class IAsyncSocketBufferSizeOptions;
class IAsyncSocketQualityOfServiceOptions;
class IAsyncSocketTcpOptions;
class IAsyncSocketUdpOptions;
class IAsyncUnconnectedIoSocket;

// The interfaces a socket offers (null for those it lacks).
struct SAsyncSocketInterfaces
{
    IAsyncSocket* pSocket;
    IAsyncClientSocket* pClient;
    IAsyncIoSocket* pIo;
    IAsyncUnconnectedIoSocket* pUnconnectedIo;
    IAsyncServerSocket* pServer;
    IAsyncSocketBufferSizeOptions* pBufferSizeOptions;
    IAsyncSocketQualityOfServiceOptions* pQualityOfServiceOptions;
    IAsyncSocketTcpOptions* pTcpOptions;
    IAsyncSocketUdpOptions* pUdpOptions;
};

// False when the message is no waited operation of an interface the socket offers.
bool RunWaitedAsyncSocketOperation(const SAsyncSocketInterfaces& rstInterfaces, unsigned uMessage,
                                   CMarshaler* pParameters);
