// Blob forms of the data operations of the synchronous sockets: receive into the blob's storage
// up to its capacity, send its bytes.
#pragma once

#include "Framework/Basic/Result.h"

class CBlob;
class IIoSocket;
class CSocketAddr;

QvResult SocketRecvIntoBlob(IIoSocket* pSocket, CBlob* pBlob, CSocketAddr* pPeerAddress, bool bFrom);
QvResult SocketSendBlob(IIoSocket* pSocket, const CBlob* pBlob, unsigned* puSizeSent, const CSocketAddr* pPeerAddress,
                        bool bTo);
