// The middle service of the transport chain: owns every socket (listening TCP/TLS server sockets,
// listening UDP sockets, outgoing and accepted connections), picks or opens the socket for each
// outgoing packet, keeps the ordinary connections in least-recently-used order and closes the
// oldest when there are too many or they idle too long. A connection made persistent by Connect
// is never closed for those reasons. Everything runs on the transport thread.
#pragma once

#include <stdint.h>

#include "Framework/Cap/CList.h"
#include "Framework/Cap/CMap.h"
#include "Framework/Cap/CString.h"
#include "Framework/Network/CSocketAddr.h"
#include "Framework/ServicingThread/CEventDriven.h"
#include "SipStack/SipTransport/CSipTransportSvc.h"

class CSipClientSocket;
class CSipServerSocket;

class CSipConnectionSvc : public CSipTransportSvc, private CEventDriven
{
public:
    // Kept on each managed connection (service slot 1 of the socket).
    struct SConnectionSvcInfo
    {
        uint64_t m_uLastActivityMs;
        CSipClientSocket** m_ppLruPosition;
    };

    // Limits shared by every connection service (transport thread only).
    static unsigned int ms_uMinConnections;
    static unsigned int ms_uMaxConnections;
    static unsigned int ms_uMaxIdleTimeMs;

    static QvResult InitializeCSipConnectionSvc();
    // 0xC001C400 (nothing changed) unless the timeout is not 0 and max >= min.
    [[nodiscard]] static QvResult SetConnectionParameters(unsigned int uNumConnectionTarget,
                                                          unsigned int uMaxNumberOfConnections,
                                                          unsigned int uInactivityTimeoutSec);

    CSipConnectionSvc();
    CSipConnectionSvc(const CSipConnectionSvc&) = delete;
    CSipConnectionSvc& operator=(const CSipConnectionSvc&) = delete;

    using CSipTransportSvc::Initialize;
    QvResult Initialize(CSipTransportSvc* pLower, CSipTransportSvc* pUpper, CSipTransportSvc& rNetworkSide);
    void ReleaseService() override;

    // ---- Commands ----
    QvResult ListenOnNetwork(ESipTransport eTransport, const CSocketAddr& rLocal, ISipTransportUser* pUser,
                             void* pOpaque);
    QvResult StopListeningOnNetwork(ESipTransport eTransport, const CSocketAddr& rLocal);
    QvResult Connect(const CSocketAddr& rLocal, const CSocketAddr& rPeer, ESipTransport eTransport,
                     const CString& rstrPeerHostName, unsigned int uDestinationId);
    QvResult Disconnect(const CSocketAddr& rLocal, const CSocketAddr& rPeer, ESipTransport eTransport,
                        unsigned int uDestinationId);
    QvResult GetLocalPort(CSocketAddr& rLocal, const CSocketAddr& rPeer, ESipTransport eTransport,
                          unsigned int uDestinationId);

    // ---- Chain ----
    [[nodiscard]] QvResult SendToNetwork(CSipPacket& rPacket, CSipClientSocket* pSocket, ISipTransportUser* pUser,
                                         void* pOpaque) override;
    void ReceivedFromNetwork(CSipPacket* pPacket, CSipClientSocket* pSocket) override;
    void SocketConnected(CSipClientSocket& rSocket) override;
    void SocketError(CSipClientSocket& rSocket, int nError) override;
    void SocketClosed(CSipClientSocket& rSocket, ISipTransportObserver::EClosureType eClosure) override;
    void SocketError(CSipServerSocket& rSocket, int nError) override;
    void SocketClosed(CSipServerSocket& rSocket) override;
    QvResult SpecificShutdown(ISipTransportUser* pUser, void* pOpaque) override;

    QvResult GetClientConnection(const CSocketAddr& rLocal, const CSocketAddr& rPeer, ESipTransport eTransport,
                                 const CString& rstrPeerHostName, bool bAllowNew, unsigned int uDestinationId,
                                 CSipClientSocket*& rpSocket);

    // ---- Inspection ----
    unsigned int GetManagedCount() const { return m_lstpLruConnections.GetSize(); }
    unsigned int GetConnectionCount() const;

private:
    ~CSipConnectionSvc() override;

    void EvTimerServiceMgrAwaken(bool bStopped, unsigned uTimerId, void* pOpaque) override;

    static uint32_t Hash(const CSocketAddr& rPeer, ESipTransport eTransport);
    static uint32_t KeyOf(const CSocketAddr& rPeer, ESipTransport eTransport, unsigned int uDestinationId);
    QvResult InsertClientConnection(CSipClientSocket& rSocket, bool bManaged);
    QvResult RemoveClientConnection(CSipClientSocket& rSocket);
    bool IsClientConnectionActive(const CSipClientSocket& rSocket) const;
    void NetworkActivity(CSipClientSocket& rSocket);
    void ManageClientConnections();
    void RemoveLruItem(CSipClientSocket& rSocket);
    CSipClientSocket* FindListeningUdp(const CSocketAddr& rLocal, ESipTransport eTransport, bool bSkipClosing) const;
    void ReportCompletedShutDownIfNeeded();

    typedef CList<CSipClientSocket*> TSocketList;

    CSipTransportSvc* m_pNetworkSideSvc;
    TSocketList m_lstpLruConnections;
    CMap<unsigned int, TSocketList*> m_mapClientConnections;
    CList<CSipServerSocket*> m_lstpServerConnections;
    TSocketList m_lstpListeningClientConnections;
    CSipClientSocket* m_pLruConnection;
    bool m_bShuttingDown;
    ISipTransportUser* m_pShutdownUser;
    void* m_pShutdownOpaque;
};
