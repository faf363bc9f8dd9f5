// One UDP or TCP socket that carries SIP messages: the bottom of the transport's service chain.
// It sends serialized messages out of the principal buffer (queueing what a stream cannot take
// at once), reads received bytes into the principal buffer and hands them to its network-side
// service, and reports connection, error and closing events to that service. Everything runs
// on the transport thread. The connection service owns the sockets and deletes them.
#pragma once

#include <stdint.h>

#include "Framework/Basic/CSharedPtr.h"
#include "Framework/Cap/CBlob.h"
#include "Framework/Cap/CString.h"
#include "Framework/Cap/CVector.h"
#include "Framework/Network/CSocketAddr.h"
#include "Framework/Tls/CTlsSession.h"
#include "Framework/Network/IAsyncClientSocketMgr.h"
#include "Framework/Network/IAsyncIoSocketMgr.h"
#include "Framework/Network/IAsyncSocketMgr.h"
#include "Framework/Network/IAsyncUnconnectedIoSocketMgr.h"
#include "Framework/Network/ISocket.h"
#include "Framework/Tls/IAsyncTlsSocketMgr.h"
#include "SipStack/SipParser/CSipPacket.h"
#include "SipStack/SipParser/CSipTransportTools.h"

class CCertificateChain;
class CSipPacket;
class CSipTransportSvc;
class IAsyncTlsSocket;
class IAsyncClientSocket;
class IAsyncIoSocket;
class IAsyncSocket;
class IAsyncUnconnectedIoSocket;
class ISipTransportUser;

class CSipClientSocket : public IAsyncSocketMgr,
                         public IAsyncClientSocketMgr,
                         public IAsyncIoSocketMgr,
                         public IAsyncUnconnectedIoSocketMgr,
                         public IAsyncTlsSocketMgr
{
public:
    // Slots of per-service information kept on the socket.
    enum EServiceId
    {
        eTRANSPORT_MGR = 0,
        eCONNECTION_SVC = 1,
        ePARSER_SVC = 2,
        eSPARE = 3,
        eALL = 4
    };

    // One send that waits in the queue.
    struct SPacketData
    {
        SPacketData(const CSipPacket* pPacket, ISipTransportUser* pUser, void* pOpaque);
        SPacketData(const CBlob& rData, const CSipPacket* pPacket, ISipTransportUser* pUser, void* pOpaque);
        SPacketData(const SPacketData&) = delete;
        SPacketData& operator=(const SPacketData&) = delete;

        CBlob m_buffer;  // the bytes still to send
        CSipPacketHold m_spPacket;
        ISipTransportUser* m_pUser;
        void* m_pOpaque;
    };

    // The application's own check of a TLS peer: (client mode, peer authentication on, the peer's
    // chain, the peer host name); a failure refuses the peer.
    typedef QvResult (*PFNHandshakeValidator)(bool bClientMode, bool bAuthenticationEnabled,
                                              const CCertificateChain& rPeerChain, CString& rstrPeerHostname);

    // One entry of the TLS session cache: the last session negotiated with a peer host at an
    // address. A session is offered only to a connection to the same host and address.
    struct STlsSessionCache
    {
        CTlsSession m_session;
        CString m_strHost;  // lower case
        CSocketAddr m_peerAddr;
        bool m_bSessionPresent;
    };

    // Module steps of the SIP stack's start-up. The TLS session cache is made once.
    static QvResult InitializeCSipClientSocket();
    static void FinalizeCSipClientSocket();

    // Most bytes the send queue may hold (65,535 by default).
    static unsigned int ms_uMaxBufferSize;

    // Null by default. Its success approves a peer on its own only when bOverride is true; by
    // default the built-in host-name check runs too.
    static void SetHandshakeValidator(PFNHandshakeValidator pfnValidator, bool bOverride);
    static PFNHandshakeValidator ms_pfnHandshakeValidator;
    static bool ms_bOverrideDefaultBehaviour;

    // 0x80000003 for 0 or the current size; shrinking drops the least recently used entries.
    [[nodiscard]] static QvResult SetTlsSessionCacheMaxSize(unsigned int uMaxSize);
    static unsigned int GetTlsSessionCacheSize();
    // 0 and the session of the most recent entry for (host, peer) holding one, which becomes the
    // most recently used; else 0x80000001.
    static QvResult FetchTlsSessionCache(const CString& rstrHost, const CSocketAddr& rPeer, CTlsSession& rSession,
                                         void*& rpvHandle);
    // A new entry without session, the most recently used; the oldest goes when the cache is full.
    static QvResult AddTlsSessionCache(const CString& rstrHost, const CSocketAddr& rPeer, void*& rpvHandle);
    // Stores the session in the entry when it is still cached.
    static void ModifyTlsSessionCache(void* pvHandle, const CTlsSession& rSession);
    // The built-in check: the peer's own certificate names the host exactly (DNS names of the
    // subject alternative name, else the common name; no wildcard; an address text against the
    // certificate's addresses). 0 when approved, else 0x80000001.
    static QvResult CheckPeerCertificate(const CCertificateChain& rChain, const CString& rstrName);

    // Creates, binds and (when rPeer is valid) connects the socket on the transport thread; an
    // invalid peer makes the listening UDP socket, which sends each packet to the packet's peer.
    // rnResult is the outcome of the synchronous part: the creator deletes a failed socket. The
    // command user is told once: 0 when the bind completes, 0x80000001 when an error comes first.
    CSipClientSocket(CSipTransportSvc& rSvc, ESipTransport eTransport, const CSocketAddr& rLocal,
                     const CSocketAddr& rPeer, ISipTransportUser* pUser, void* pOpaque, unsigned int uDestinationId,
                     const CString& rstrPeerHostname, int& rnResult);
    // Wraps an accepted connection and reports it with SocketConnected at once. rnResult is a
    // failure when the connection could not be set up: the socket is then closed and not
    // reported, and the caller deletes it.
    CSipClientSocket(CSipTransportSvc& rSvc, ESipTransport eTransport, IAsyncIoSocket* pAccepted, int& rnResult);
    // A connected socket with no network behind it: received bytes are fed to rSvc by the
    // caller (replaying captured streams, measuring the chain); sends are refused.
    CSipClientSocket(CSipTransportSvc& rSvc, ESipTransport eTransport, const CSocketAddr& rLocal,
                     const CSocketAddr& rPeer);
    CSipClientSocket(const CSipClientSocket&) = delete;
    CSipClientSocket& operator=(const CSipClientSocket&) = delete;
    ~CSipClientSocket() override;

    // Sends the packet whose serialized bytes the caller put into the principal buffer. Always
    // 0: the user, when given, hears the outcome exactly once through EvCommandResult.
    [[nodiscard]] QvResult Send(const CSipPacket& rPacket, ISipTransportUser* pUser, void* pOpaque);
    // Starts a graceful close; 0x80000001 when already closing or without a socket.
    QvResult Close();
    // The close of a shutdown: a connection still being set up (TCP connect or TLS handshake)
    // carries nothing yet and may never finish, so it is abandoned at once; others close gracefully.
    QvResult CloseForShutdown();
    // True only for a TLS socket whose context authenticates the peer; false on any failure.
    bool IsAuthenticatedConnection() const;
    // True when the peer of this outgoing connection was checked against that name (its host
    // name, or its address when it has none); an accepted connection was checked against none.
    bool IsCheckedFor(const CString& rstrName) const;

    void* GetSvcInfo(EServiceId eId) const;
    void SetSvcInfo(EServiceId eId, void* pvInfo);

    const CSocketAddr& GetLocalAddr() const { return m_localAddr; }
    const CSocketAddr& GetPeerAddr() const { return m_peerAddr; }
    // The peer of the bytes now in the principal buffer.
    const CSocketAddr& GetSourceAddr() const { return m_sourceAddr; }
    ESipTransport GetTransport() const { return m_eTransport; }
    unsigned int GetDestinationId() const { return m_uDestinationId; }
    const CString& GetPeerHostname() const { return m_strPeerHostname; }
    bool IsClosing() const { return m_bClosing; }
    bool IsConnected() const { return m_bConnected; }
    bool IsClientMode() const { return m_bClientMode; }
    unsigned int GetPendingByteCount() const { return m_uPendingBytes; }
    unsigned int GetQueuedCount() const { return m_vecpQueue.GetSize(); }

    // ---- Framework callbacks ----
    void EvAsyncSocketMgrClosed(void* pvOpaque) override;
    void EvAsyncSocketMgrClosedByPeer(void* pvOpaque) override;
    void EvAsyncSocketMgrErrorDetected(void* pvOpaque, QvResult res) override;
    void EvAsyncClientSocketMgrBound(void* pvOpaque, CSocketAddr* pLocalAddress) override;
    void EvAsyncClientSocketMgrConnected(void* pvOpaque) override;
    void EvAsyncIoSocketMgrReadyToRecv(void* pvOpaque) override;
    void EvAsyncIoSocketMgrReadyToSend(void* pvOpaque) override;
    void EvAsyncUnconnectedIoSocketMgrReadyToRecv(void* pvOpaque) override;
    void EvAsyncUnconnectedIoSocketMgrReadyToSend(void* pvOpaque) override;
    void EvAsyncTlsSocketMgrTlsHandshakingCompletedAwaitingApproval(void* pvOpaque, const CCertificateChain* pPeerChain,
                                                                    IAsyncTlsSocket* pSocket) override;
    void EvAsyncTlsSocketMgrNewTlsSession(void* pvOpaque, const CTlsSession* pSession) override;

private:
    [[nodiscard]] static QvResult CreateTlsSessionCache();
    static void DeleteTlsSessionCache();
    QvResult PrepareOutgoingTls();
    void OfferCachedTlsSession();
    QvResult ValidateTlsPersonalCertificateHelper(const CCertificateChain& rChain) const;
    void InitMembers(ESipTransport eTransport);
    [[nodiscard]] QvResult Create(const CSocketAddr& rLocal);
    void OnReadyToRecv();
    [[nodiscard]] QvResult SendHelper(const CSipPacket& rPacket, ISipTransportUser* pUser, void* pOpaque);
    void DrainQueue();
    [[nodiscard]] QvResult SendBuffered();
    void OnErrorDetected(int nError);
    QvResult CloseWith(ISocket::ECloseBehavior eBehavior);
    void DeleteBuffered();
    void ReleaseInterfaces();
    // No callback comes from the sockets any more; the socket is closed unless it is closing
    // already, and every interface is released.
    void DetachFromSockets();
    void LogRaw(int nDirection, const CSocketAddr& rPeer, const CBlob& rData, unsigned int uSize) const;
    void ReportCommandResult(QvResult res);

    static CSipTransportSvc* ms_pNetworkSideSvc;

    bool m_bClosing;
    bool m_bClosedByPeer;
    CVector<SPacketData*> m_vecpQueue;
    unsigned int m_uPendingBytes;
    bool m_bConnected;
    // False while a TLS handshake runs (an accepted connection counts as connected before it).
    bool m_bHandshakeDone;
    CSharedPtr<IAsyncSocket> m_spAsyncSocket;
    CSharedPtr<IAsyncClientSocket> m_spAsyncClientSocket;
    CSharedPtr<IAsyncIoSocket> m_spAsyncIoSocket;
    CSharedPtr<IAsyncUnconnectedIoSocket> m_spAsyncUnconnectedSocket;
    CSharedPtr<IAsyncTlsSocket> m_spAsyncTlsSocket;
    void* m_pvTlsSessionHandle;
    CSocketAddr m_localAddr;
    CSocketAddr m_peerAddr;
    CSocketAddr m_sourceAddr;
    ESipTransport m_eTransport;
    ISipTransportUser* m_pCommandUser;
    void* m_pCommandOpaque;
    unsigned int m_uDestinationId;
    CString m_strPeerHostname;
    bool m_bClientMode;
    void* m_apvSvcInfo[eALL];
};
