// One link of the SIP transport's service chain. Outgoing packets go down toward the network
// (SendToNetwork); received packets and socket events come up toward the SIP core. A service
// overrides the steps it cares about; the defaults pass everything along unchanged.
#pragma once

#include "Framework/Basic/Result.h"
#include "SipStack/SipTransport/ISipTransportObserver.h"

class CSipClientSocket;
class CSipPacket;
class CSipServerSocket;
class ISipTransportUser;

class CSipTransportSvc
{
public:
    CSipTransportSvc();

    // pPacket may be null: the bytes are then in the principal buffer (socket to parser).
    virtual void ReceivedFromNetwork(CSipPacket* pPacket, CSipClientSocket* pSocket);
    // The user, when given, hears the outcome exactly once through EvCommandResult, whatever
    // the result returned here says; callers must not report it again.
    [[nodiscard]] virtual QvResult SendToNetwork(CSipPacket& rPacket, CSipClientSocket* pSocket,
                                                 ISipTransportUser* pUser, void* pOpaque);
    virtual void SocketConnected(CSipClientSocket& rSocket);
    virtual void SocketError(CSipClientSocket& rSocket, int nError);
    virtual void SocketClosed(CSipClientSocket& rSocket, ISipTransportObserver::EClosureType eClosure);
    virtual void SocketError(CSipServerSocket& rSocket, int nError);
    virtual void SocketClosed(CSipServerSocket& rSocket);
    // Ends the service's life.
    virtual void ReleaseService() = 0;
    virtual ~CSipTransportSvc();
    // At least one neighbour must be given (either may be null).
    virtual QvResult Initialize(CSipTransportSvc* pLower, CSipTransportSvc* pUpper);
    virtual QvResult SpecificShutdown(ISipTransportUser* pUser, void* pOpaque) = 0;

    // This service's part, then every service below it, even after a failure; the worst result.
    QvResult Shutdown(ISipTransportUser* pUser, void* pOpaque);

    CSipTransportSvc* GetLowerSvc() const { return m_pLowerSvc; }
    CSipTransportSvc* GetUpperSvc() const { return m_pUpperSvc; }

protected:
    CSipTransportSvc* m_pLowerSvc;
    CSipTransportSvc* m_pUpperSvc;
};
