// The connections the application keeps open for good (typically TCP or TLS to an outbound
// proxy), independently of any transaction: opened by address or by host name (located by
// RFC 3263, targets tried in order), watched through the transport's events, reopened by the
// connection's retry mode, and reported to its manager. Contexts route their packets over them
// through the persistent connection and Via management services. One list per stack; all its
// work runs on the core thread (transport events and resolver answers are posted there).
#pragma once

#include <stdint.h>

#include <vector>

#include "Framework/Cap/CList.h"
#include "Framework/Cap/CString.h"
#include "Framework/Network/CSocketAddr.h"
#include "Framework/Resolver/SNaptrRecord.h"
#include "Framework/ServicingThread/CEventDriven.h"
#include "SipStack/SipCoreSvc/ISipPersistentConnectionLocator.h"
#include "SipStack/SipTransport/ISipTransportObserver.h"
#include "SipStack/SipTransport/ISipTransportUser.h"

class CSipPacket;
class ISipPersistentConnectionMgr;
class ISipTransportMgr;

class CSipPersistentConnectionList : public CEventDriven,
                                     public ISipTransportObserver,
                                     public ISipPersistentConnectionLocatorMgr,
                                     public ISipTransportUser
{
public:
    enum EConnectionState : unsigned
    {
        eSTATE_RESOLVING = 0x01,
        eSTATE_CONNECTING = 0x02,
        eSTATE_CONNECTED = 0x04,
        eSTATE_TERMINATING = 0x08,
        eSTATE_WAITING_RETRY = 0x10,
        eSTATE_FAILED = 0x20
    };

    enum ERetryMode
    {
        eRETRY_DEFAULT = 0,
        eRETRY_FIXED_DELAY = 1,
        eRETRY_EXPONENTIAL_BACKOFF = 2,
        eRETRY_DELAYED_RECONNECT = 3,
        eRETRY_NONE = 4
    };

    struct SConnectionData
    {
        ISipPersistentConnectionMgr* pMgr = nullptr;
        void* opqLocalAddress = nullptr;
        CSocketAddr localAddr;
        CSocketAddr peerAddr;
        ESipTransport eTransport = eUDP;
        CString m_strPeerHostnameToResolve;
        // What packets are matched against: the host, or the peer address as text.
        CString strPeerHostName;
        uint16_t uPeerPort = 0;
        uint16_t uLocalPort = 0;
        CList<SNaptrRecord>* m_plststRecords = nullptr;
        unsigned uState = 0;
        unsigned uRetryCount = 1;
        QvResult resLastError = resS_OK;
        bool m_bConnecting = false;
        // Names the retry timer and, process-wide, the connection.
        unsigned m_uTimerId = 0;
        ERetryMode eRetryMode = eRETRY_DEFAULT;
        unsigned uDestinationId = 0;
    };

    // The opaque value of the transport commands.
    struct STransportMgrData
    {
        enum ECommand
        {
            eCONNECT_DISCONNECT = 2
        };
        ECommand m_eCommand = eCONNECT_DISCONNECT;
        // The connection by its id: a handle may be reused once its entry is gone.
        unsigned uConnectionId = 0;
        bool bDisconnect = false;
    };

    static void* const opqLOCAL_ADDRESS_ANY;
    static ISipTransportMgr* ms_pTransportMgr;

    static QvResult InitializeCSipPersistentConnectionList();
    static void FinalizeCSipPersistentConnectionList();
    static void Initialize(ISipTransportMgr& rTransportMgr);

    // The stack's list: on the core thread, locating through a server locator on the resolver
    // thread.
    CSipPersistentConnectionList();
    // Activated on the core thread; takes the locator (null: host names cannot be located).
    // Registers itself as the last transport observer.
    CSipPersistentConnectionList(IEComUnknown* pCoreThread, ISipPersistentConnectionLocator* pLocator);

    QvResult Establish(ESipTransport eTransport, void* opqLocalAddress, uint16_t uLocalPort,
                       const CSocketAddr& rPeerAddr, ISipPersistentConnectionMgr* pMgr, void*& ropqConnection,
                       const CString* pstrPeerHostName, ERetryMode eRetryMode, unsigned int uDestinationId);
    QvResult Establish(ESipTransport eTransport, void* opqLocalAddress, uint16_t uLocalPort,
                       const CString& rstrPeerHost, uint16_t uPeerPort, ISipPersistentConnectionMgr* pMgr,
                       void*& ropqConnection, ERetryMode eRetryMode, unsigned int uDestinationId);
    QvResult Terminate(void* opqConnection);
    QvResult GetConnection(void* opqConnection, ESipTransport& reTransport, const CSocketAddr*& rpLocal,
                           const CSocketAddr*& rpPeer, CString* pstrPeerHost) const;
    SConnectionData* FindConnection(const CSipPacket& rPacket) const;
    // Routes the packet over the named connection (null: the one matching it); true when done.
    bool UpdatePacket(CSipPacket& rPacket, void*& ropqConnection) const;
    // 0 when a connection carries the packet and its top Via was written, else resFE_FAIL.
    QvResult UpdateVia(CSipPacket& rPacket, bool bSetSentBy) const;
    void SipErrorOnConnection(void* opq, const CSipPacket& rPacket, int nResult);
    void RemoveLocalAddress(const CSocketAddr& rAddr);
    void Shutdown();
    // Done once no resolution answer is outstanding; exactly once in any case.
    void Release();

    // ISipTransportObserver, ISipTransportUser and the locator's answer: posted to the core thread.
    int EvPacketReceived(const CSipPacket& rPacket, bool bAlreadyHandled) override;
    void EvTransportError(int nError, const CSocketAddr& rLocal, const CSocketAddr& rPeer,
                          ESipTransport eTransport) override;
    void EvConnectionClosed(const CSocketAddr& rLocal, const CSocketAddr& rPeer, ESipTransport eTransport,
                            EClosureType eClosure) override;
    void EvConnectionEstablished(const CSocketAddr& rLocal, const CSocketAddr& rPeer,
                                 ESipTransport eTransport) override;
    void EvObserverRemoved() override {}
    void EvCommandResult(int nResult, void* pOpaque) override;
    void OnAllTargetsResolved(CList<SNaptrRecord>* plstRecords, void* opaque) override;

    void EvMessageServiceMgrAwaken(bool bPosterWaits, unsigned uMessage, CMarshaler* pParameters) override;
    void EvTimerServiceMgrAwaken(bool bStopped, unsigned uTimerId, void* pOpaque) override;

    unsigned GetPendingResolutions() const { return m_uPendingResolutions; }

protected:
    ~CSipPersistentConnectionList() override;

private:
    enum EMessage
    {
        eMSG_TARGETS_RESOLVED = 0,
        eMSG_CONNECTION_CLOSED = 1,
        eMSG_CONNECTION_ESTABLISHED = 2,
        eMSG_COMMAND_RESULT = 3,
        eMSG_TRANSPORT_ERROR = 4
    };

    static ERetryMode Mode(const SConnectionData& r);
    static bool IsActive(const SConnectionData& r);
    SConnectionData* Find(const void* opqConnection) const;
    SConnectionData* FindById(unsigned uId) const;
    // The entry a transport event is about (bActiveOnly: connected or with an attempt out).
    SConnectionData* FindByAddresses(const CSocketAddr& rLocal, const CSocketAddr& rPeer, ESipTransport eTransport,
                                     bool bActiveOnly) const;
    bool IsDuplicate(const SConnectionData& rNew) const;
    bool DuplicatesAttempt(const SConnectionData& rEntry) const;
    QvResult EstablishCommon(SConnectionData* pEntry, void*& ropqConnection);

    QvResult Initiate(SConnectionData& rEntry);
    void Connect(SConnectionData* pEntry);
    void OnTargetsResolved(SConnectionData* pEntry, CList<SNaptrRecord>* plstRecords);
    // Starts a resolution of the entry's target: 0 answered (and handled), a failure, or
    // resSW_SIPCORE_WAIT_ASYNC_RESPONSE.
    QvResult StartResolution(SConnectionData* pEntry);
    void ResolveAgain(SConnectionData* pEntry, bool bAfterClose);
    void ConnectedStep(SConnectionData* pEntry);
    // false when the entry is gone afterwards.
    bool FailureStep(SConnectionData* pEntry);
    void Remove(SConnectionData* pEntry);
    void Disconnect(SConnectionData& rEntry);
    void StopRetryTimer(SConnectionData& rEntry);
    static void DeleteRecords(SConnectionData& rEntry);

    void InternalOnTargetsResolved(CList<SNaptrRecord>* plstRecords, unsigned uConnectionId);
    void InternalEvConnectionClosed(const CSocketAddr& rLocal, const CSocketAddr& rPeer, ESipTransport eTransport);
    void InternalEvConnectionEstablished(const CSocketAddr& rLocal, const CSocketAddr& rPeer, ESipTransport eTransport);
    void InternalEvCommandResult(int nResult, STransportMgrData* pData);
    void InternalEvTransportError(int nResult, const CSocketAddr& rLocal, const CSocketAddr& rPeer,
                                  ESipTransport eTransport);
    void ReleaseWhenIdle();

    std::vector<SConnectionData*> m_vecpstConnections;
    ISipPersistentConnectionLocator* m_pLocator;
    bool m_bShutdown;
    unsigned m_uPendingResolutions;
    bool m_bReleaseAsked;
    bool m_bReleased;
};
