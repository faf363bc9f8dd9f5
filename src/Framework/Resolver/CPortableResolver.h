// The DNS transport: the name-server list, the queries on the wire with their retransmission
// timer, the switching between servers, the acceptance of responses and the delivery of complete
// answers (or local failure answers) to the lookups.
//
// Every transaction sends from a socket of its own, bound to a port drawn from the secure
// generator and connected to the server it asks, with an id from the same generator (RFC 5452):
// only datagrams from that server reach the socket, and a response is accepted only when it is a
// standard query response with the transaction's id and question. A truncated answer sends the
// same query to the same server over TCP, whose answer passes the same checks. A server whose socket fails
// is left alone for a growing back-off while its attempts pass silently on their timer.
#pragma once

#include <atomic>
#include <stdint.h>

#include "Framework/Basic/CSharedPtr.h"
#include "Framework/Cap/CBlob.h"
#include "Framework/Cap/CList.h"
#include "Framework/Network/CSocketAddr.h"
#include "Framework/Network/IAsyncClientSocket.h"
#include "Framework/Network/IAsyncClientSocketMgr.h"
#include "Framework/Network/IAsyncIoSocket.h"
#include "Framework/Network/IAsyncIoSocketMgr.h"
#include "Framework/Network/IAsyncSocket.h"
#include "Framework/Network/IAsyncSocketMgr.h"
#include "Framework/Resolver/CResolverCore.h"

class CPortableResolver : public CResolverCore,
                          public IAsyncSocketMgr,
                          public IAsyncClientSocketMgr,
                          public IAsyncIoSocketMgr
{
public:
    static constexpr uint16_t ms_uDEFAULT_DNS_PORT = 53;
    static constexpr uint64_t ms_uRETRANSMISSION_MS = 1000;
    // Passes over the server list before a transaction is answered with SERVFAIL.
    static constexpr uint32_t ms_uMAX_PASSES = 6;
    // Queries carry no EDNS record, yet some servers send answers over 512 bytes without TC:
    // datagrams up to this size are read whole.
    static constexpr unsigned ms_uRECEIVE_BUFFER_SIZE = 4096;
    // Back-off of a failing server: doubled from the first value at each failure up to the last.
    static constexpr uint64_t ms_uFIRST_BACKOFF_MS = 1000;
    static constexpr uint64_t ms_uMAX_BACKOFF_MS = 30000;

    enum EMessage
    {
        eMSG_GET_NAME_SERVERS = 3,
        eMSG_SET_NAME_SERVERS = 4
    };

    explicit CPortableResolver(IResolverCoreMgr* pMgr);

    // resFE_INVALID_STATE (nothing queued) while no name server is set.
    QvResult QueryA(const CDnsPacket::SQuestion& rQuestion, void* pvOpaque) override;
    // Replaces the server list (port 0 becomes 53); IPv6 servers are skipped with a warning, as
    // the sockets are IPv4 only. resFE_INVALID_ARGUMENT (old list kept) for an address of another
    // family or an unusable one. Waits for the resolver's thread when called from another.
    QvResult SetNameServers(const CList<CSocketAddr>& rlstServers);
    QvResult GetNameServers(CList<CSocketAddr>& rlstServers);

    // Usable servers set now; readable from any thread.
    unsigned GetNameServerCount() const { return m_uServerCount; }
    // Test hook: the number of sockets the transport holds.
    unsigned GetSocketCount() const { return m_uSocketCount; }

protected:
    ~CPortableResolver() override;

    void EvMessageServiceMgrAwaken(bool bPosterWaits, unsigned uMessage, CMarshaler* pParameters) override;
    void EvTimerServiceMgrAwaken(bool bStopped, unsigned uTimerId, void* pOpaque) override;
    void InternalQueryA(CMarshaler* pParameters) override;
    void Send(STransaction* pTransaction) override;
    void ForgetTransaction(STransaction* pTransaction) override;

    // IAsyncSocketMgr, IAsyncClientSocketMgr, IAsyncIoSocketMgr; the opaque value is the socket's
    // record.
    void EvAsyncSocketMgrClosed(void* pvOpaque) override;
    void EvAsyncSocketMgrClosedByPeer(void* pvOpaque) override;
    void EvAsyncSocketMgrErrorDetected(void* pvOpaque, QvResult res) override;
    void EvAsyncClientSocketMgrBound(void* pvOpaque, CSocketAddr* pLocalAddress) override;
    void EvAsyncClientSocketMgrConnected(void* pvOpaque) override;
    void EvAsyncIoSocketMgrReadyToRecv(void* pvOpaque) override;
    void EvAsyncIoSocketMgrReadyToSend(void* pvOpaque) override;

private:
    struct SNameServer
    {
        CSocketAddr m_addr;
        unsigned m_uFailures;
        // Up-time before which the server is not asked; 0 when it is not backing off.
        uint64_t m_uRetryAtMs;
    };

    // The socket of one transaction toward one server.
    struct SQuerySocket
    {
        SQuerySocket(STransaction* pTransaction, unsigned uServer, const CSocketAddr& rServerAddr,
                     unsigned uBindAttempts, bool bTcp)
            : m_pTransaction(pTransaction),
              m_uServer(uServer),
              m_serverAddr(rServerAddr),
              m_uBindAttempts(uBindAttempts),
              m_bTcp(bTcp)
        {
        }

        CSharedPtr<IAsyncSocket> m_pAsyncSocket;
        CSharedPtr<IAsyncClientSocket> m_pClientSocket;
        CSharedPtr<IAsyncIoSocket> m_pIoSocket;
        STransaction* m_pTransaction;
        unsigned m_uServer;
        CSocketAddr m_serverAddr;
        unsigned m_uBindAttempts;
        bool m_bBound = false;
        bool m_bConnected = false;
        // The query waiting for the socket to connect or to accept data.
        CBlob m_query;
        bool m_bQueryPending = false;
        // A stream toward the server, asked again after a truncated answer: messages go with a
        // two-byte length, and the bytes received so far wait here until one is whole.
        bool m_bTcp;
        CBlob m_received;
    };

    QvResult InternalSetNameServers(const CList<CSocketAddr>& rlstServers);
    void InternalGetNameServers(CList<CSocketAddr>& rlstServers) const;

    // Each returns whether the transaction is still queued afterwards.
    bool SendAttempt(STransaction* pTransaction);
    bool SwitchNameServer(STransaction* pTransaction, bool bReset);
    bool SendPending(SQuerySocket* pSocket);
    // Asks the same server again over TCP after a truncated answer.
    bool RetryOverTcp(SQuerySocket* pSocket);
    void ReceiveDatagrams(SQuerySocket* pSocket);
    void ReceiveStream(SQuerySocket* pSocket);
    // Returns whether the socket is still in use afterwards.
    bool HandleMessage(SQuerySocket* pSocket, const uint8_t* puMessage, unsigned uSize);
    void Notify(STransaction* pTransaction, CDnsPacket& rPacket);
    void AnswerLocally(STransaction* pTransaction, uint8_t uRcode);
    // Returns whether the socket is still in use afterwards.
    bool HandleResponse(SQuerySocket* pSocket, CDnsPacket& rPacket);
    bool IsAcceptable(const STransaction* pTransaction, const CDnsPacket& rPacket) const;
    void HandleSocketFailure(SQuerySocket* pSocket, QvResult res);

    SQuerySocket* OpenSocket(STransaction* pTransaction, unsigned uServer, unsigned uBindAttempts, bool bTcp);
    void CloseSocket(STransaction* pTransaction);
    void ReleaseSocket(SQuerySocket* pSocket);
    void ServerFailed(unsigned uServer);
    SNameServer* GetServer(unsigned uIndex) const;
    uint16_t DrawTransactionId() const;
    static uint16_t DrawPort();

    CList<SNameServer*> m_lstpNameServer;
    // Readable from any thread: QueryA refuses at once when there is no server.
    std::atomic<unsigned> m_uServerCount;
    unsigned m_uSocketCount;
};
