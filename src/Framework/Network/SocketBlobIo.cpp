#include "Framework/Network/SocketBlobIo.h"

#include "Framework/Cap/CBlob.h"
#include "Framework/Network/IIoSocket.h"

QvResult SocketRecvIntoBlob(IIoSocket* pSocket, CBlob* pBlob, CSocketAddr* pPeerAddress, bool bFrom)
{
    // A blob without storage still receives (into zero bytes), so the socket reports what came.
    unsigned char uNoStorage = 0;
    unsigned char* puStorage = pBlob->GetData() != nullptr ? pBlob->GetData() : &uNoStorage;
    const unsigned uCapacity = pBlob->GetData() != nullptr ? pBlob->GetCapacity() : 0;
    unsigned uReceived = 0;
    const QvResult res = bFrom ? pSocket->RecvFrom(puStorage, uCapacity, &uReceived, pPeerAddress)
                               : pSocket->Recv(puStorage, uCapacity, &uReceived);
    if (QV_SUCCEEDED(res) && uReceived <= uCapacity)
    {
        const unsigned uSize = pBlob->GetSize();
        if (uReceived > uSize)
        {
            // The bytes are already in place: appending them onto themselves only sets the size.
            pBlob->Insert(uSize, puStorage + uSize, uReceived - uSize);
        }
        else if (uReceived < uSize)
        {
            pBlob->Erase(uReceived, uSize - uReceived);
        }
    }
    return res;
}

QvResult SocketSendBlob(IIoSocket* pSocket, const CBlob* pBlob, unsigned* puSizeSent, const CSocketAddr* pPeerAddress,
                        bool bTo)
{
    static const unsigned char s_uNoData = 0;
    const unsigned char* puData = pBlob->GetData() != nullptr ? pBlob->GetData() : &s_uNoData;
    return bTo ? pSocket->SendTo(puData, pBlob->GetSize(), puSizeSent, pPeerAddress)
               : pSocket->Send(puData, pBlob->GetSize(), puSizeSent);
}
