/*
 * Gives the SIP transport its asynchronous front: public calls pack their arguments into a
 * message, and handlers on the transport thread unpack them and drive the connection and parser
 * services. Each handler must read the values in the order in which the call packed them. Results
 * go back to the command's user, while packets and socket events coming up the service chain go to
 * a list of observers. Shutdown raises a flag that turns new commands away, waits for both
 * services to answer, removes the observers and releases the services in a last message.
 */
#include "SipStack/SipTransport/CSipTransportMgr.h"

#include <new>

#include "Framework/Basic/QvAssert.h"
#include "Framework/Basic/QvTrace.h"
#include "Framework/Cap/CMarshaler.h"
#include "Framework/Cap/CPool.h"
#include "Framework/Network/CSocketAddr.h"
#include "Framework/ServicingThread/EventDrivenPosting.h"
#include "SipStack/SipParser/CSipPacket.h"
#include "SipStack/SipTransport/CSipClientSocket.h"
#include "SipStack/SipTransport/CSipConnectionSvc.h"
#include "SipStack/SipTransport/CSipParserSvc.h"
#include "SipStack/SipTransport/SipTransportGlobals.h"
#include "SipStack/SipTransport/SipTransportResult.h"
#include "SipStack/SipTransport/SipTransportTrace.h"

#define TRACE_NODE (&g_stSipTransportCSipTransportMgr)

namespace
{
using EventDrivenPosting::Pack;

// A command may be given without a user; its outcome is then dropped.
void Report(ISipTransportUser* pUser, QvResult res, void* pOpaque)
{
    if (pUser != nullptr)
    {
        pUser->EvCommandResult(static_cast<int>(res), pOpaque);
    }
}
}  // namespace

CSipTransportMgr::CSipTransportMgr()
    : m_pConnectionSvc(nullptr), m_pParserSvc(nullptr), m_bShuttingDown(false), m_uAwaitedServices(0)
{
    // Commands given before Initialize still reach their handlers, which refuse them there.
    if (g_pTransportThread != nullptr)
    {
        // Without a thread at this point m_pMessageService stays null, and commands run directly
        // on the caller's thread until Initialize finds one.
        CEventDriven::Activate(g_pTransportThread);
    }
}

CSipTransportMgr::~CSipTransportMgr() = default;

QvResult CSipTransportMgr::Initialize()
{
    // Needs the transport thread and refuses a second call, since m_pConnectionSvc is set by the
    // first one.
    if (g_pTransportThread == nullptr || m_pConnectionSvc != nullptr)
    {
        QvTrace2(0, TRACE_NODE, "CSipTransportMgr(%p)::Initialize-Missing initialization parameters.",
                 static_cast<void*>(this));
        return resFF_SIPTRANSPORT_INIT_PARAMETERS;
    }
    m_pConnectionSvc = new (std::nothrow) CSipConnectionSvc();
    if (m_pConnectionSvc == nullptr)
    {
        return resFE_OUT_OF_MEMORY;
    }
    // Counts the services that must answer before a shutdown is complete. It reaches 2 when both
    // exist, and EvCommandResult counts it down again.
    ++m_uAwaitedServices;
    m_pParserSvc = new (std::nothrow) CSipParserSvc();
    if (m_pParserSvc == nullptr)
    {
        // Undoes the first half, so that a later Initialize starts afresh and a shutdown does not
        // wait for a service that is gone.
        m_pConnectionSvc->ReleaseService();
        m_pConnectionSvc = nullptr;
        m_uAwaitedServices = 0;
        return resFE_OUT_OF_MEMORY;
    }
    ++m_uAwaitedServices;
    // Links the chain: the manager gets the connection service, which sits between parser service
    // and manager, and the parser service points back to the connection service. Both objects must
    // exist before the first link is made.
    CSipTransportSvc::Initialize(m_pConnectionSvc, nullptr);
    // Needed when the thread did not exist yet at construction.
    if (m_pActivationService == nullptr)
    {
        CEventDriven::Activate(g_pTransportThread);
    }
    m_pConnectionSvc->Initialize(m_pParserSvc, this, *m_pParserSvc);
    m_pParserSvc->Initialize(nullptr, m_pConnectionSvc, *m_pParserSvc);
    return resS_OK;
}

void CSipTransportMgr::ReleaseService()
{
    CEventDriven::Release();
}

// ---- Calling side ----

void CSipTransportMgr::PostOrReport(unsigned uMessage, CMarshaler* pParameters, ISipTransportUser* pUser, void* pOpaque,
                                    const char* pszOperation)
{
    // A null message means that packing failed. It goes through the same report as a failed post,
    // so callers need not test for it.
    QvResult res = pParameters != nullptr ? resS_OK : resFE_OUT_OF_MEMORY;
    if (QV_SUCCEEDED(res))
    {
        if (m_pMessageService != nullptr)
        {
            res = PostMessage(false, uMessage, pParameters);
            if (QV_FAILED(res))
            {
                // A message that was not taken still belongs to this side, while one posted
                // successfully must not be touched again.
                EventDrivenPosting::Free(pParameters);
            }
        }
        else
        {
            // No transport thread at all: the handler runs here.
            EvMessageServiceMgrAwaken(false, uMessage, pParameters);
            // The handler only reads the message, so a direct call has to free it here.
            EventDrivenPosting::Free(pParameters);
        }
    }
    if (QV_FAILED(res))
    {
        QvTrace2(0, TRACE_NODE, "CSipTransportMgr(%p)::%s-Unable to post the command (%x).", static_cast<void*>(this),
                 pszOperation, res);
        // The user always gets resFE_FAIL; the precise code appears only in the trace.
        Report(pUser, resFE_FAIL, pOpaque);
    }
}

void CSipTransportMgr::AddObserverA(ISipTransportObserver* pObserver,
                                    ISipTransportObserver::EInsertObserverPriority ePriority)
{
    if (IsShuttingDown())
    {
        if (pObserver != nullptr)
        {
            QvTrace4(0, TRACE_NODE, "CSipTransportMgr(%p)::AddObserverA-Reporting EvObserverRemoved()",
                     static_cast<void*>(this));
            // An observer that comes too late hears at once that it is removed, so it need not
            // wait for an event that would never come.
            pObserver->EvObserverRemoved();
        }
        return;
    }
    // There is no user to tell, so a failed post leaves only a trace.
    PostOrReport(eMSG_ADD_OBSERVER, Pack(pObserver, static_cast<uint32_t>(ePriority)), nullptr, nullptr,
                 "AddObserverA");
}

void CSipTransportMgr::RemoveObserverA(ISipTransportObserver* pObserver)
{
    // Nothing to do during shutdown: CompleteShutdown takes every observer off the list and tells
    // it.
    if (!IsShuttingDown())
    {
        PostOrReport(eMSG_REMOVE_OBSERVER, Pack(pObserver), nullptr, nullptr, "RemoveObserverA");
    }
}

// Returns from the calling method itself, so it fits only methods without a return value; ListenA
// writes the test out for that reason. The handlers test the flag again, because a shutdown may
// begin while a command waits in the queue.
#define REFUSE_WHEN_SHUTTING_DOWN(NAME, USER, OPAQUE)                                                                  \
    if (IsShuttingDown())                                                                                              \
    {                                                                                                                  \
        if ((USER) != nullptr)                                                                                         \
        {                                                                                                              \
            QvTrace4(0, TRACE_NODE, "CSipTransportMgr(%p)::" NAME "-Reporting EvCommandResult(%d, %p)",                \
                     static_cast<void*>(this), static_cast<int>(resFE_SIPTRANSPORT_SHUTTING_DOWN), (OPAQUE));          \
            (USER)->EvCommandResult(static_cast<int>(resFE_SIPTRANSPORT_SHUTTING_DOWN), (OPAQUE));                     \
        }                                                                                                              \
        return;                                                                                                        \
    }

void CSipTransportMgr::ConnectA(const CSocketAddr& rLocal, const CSocketAddr& rPeer, ESipTransport eTransport,
                                const CString& rstrPeerHostName, ISipTransportUser* pUser, void* pOpaque,
                                unsigned int uDestinationId)
{
    REFUSE_WHEN_SHUTTING_DOWN("ConnectA", pUser, pOpaque);
    QvTrace8(0, TRACE_NODE, "CSipTransportMgr(%p)::ConnectA-rstrPeerHostName=%s", static_cast<void*>(this),
             rstrPeerHostName.CStr());
    // InternalConnectA reads these seven values back in the same order: local, peer, transport,
    // host, user, opaque, destination. A change on one side needs the same change on the other.
    PostOrReport(eMSG_CONNECT, Pack(rLocal, rPeer, eTransport, rstrPeerHostName, pUser, pOpaque, uDestinationId), pUser,
                 pOpaque, "ConnectA");
}

void CSipTransportMgr::DisconnectA(const CSocketAddr& rLocal, const CSocketAddr& rPeer, ESipTransport eTransport,
                                   ISipTransportUser* pUser, void* pOpaque, unsigned int uDestinationId)
{
    REFUSE_WHEN_SHUTTING_DOWN("DisconnectA", pUser, pOpaque);
    PostOrReport(eMSG_DISCONNECT, Pack(rLocal, rPeer, eTransport, pUser, pOpaque, uDestinationId), pUser, pOpaque,
                 "DisconnectA");
}

QvResult CSipTransportMgr::ListenA(ESipTransport eTransport, const CSocketAddr& rLocal, ISipTransportUser* pUser,
                                   void* pOpaque)
{
    if (IsShuttingDown())
    {
        if (pUser != nullptr)
        {
            QvTrace4(0, TRACE_NODE, "CSipTransportMgr(%p)::ListenA-Reporting EvCommandResult(%d, %p)",
                     static_cast<void*>(this), static_cast<int>(resFE_SIPTRANSPORT_SHUTTING_DOWN), pOpaque);
            pUser->EvCommandResult(static_cast<int>(resFE_SIPTRANSPORT_SHUTTING_DOWN), pOpaque);
        }
        // The refusal is told twice, through the user's callback and through the return value. A
        // caller that passes a user must not treat the two as separate failures.
        return resFE_INVALID_STATE;
    }
    PostOrReport(eMSG_LISTEN, Pack(eTransport, rLocal, pUser, pOpaque), pUser, pOpaque, "ListenA");
    // Means only that the command was taken. The outcome of the bind, or a failure to post,
    // reaches pUser through EvCommandResult.
    return resS_OK;
}

void CSipTransportMgr::StopListeningA(ESipTransport eTransport, const CSocketAddr& rLocal, ISipTransportUser* pUser,
                                      void* pOpaque)
{
    REFUSE_WHEN_SHUTTING_DOWN("StopListeningA", pUser, pOpaque);
    PostOrReport(eMSG_STOP_LISTENING, Pack(eTransport, rLocal, pUser, pOpaque), pUser, pOpaque, "StopListeningA");
}

void CSipTransportMgr::SendA(const CSipPacket& rPacket, ISipTransportUser* pUser, void* pOpaque)
{
    REFUSE_WHEN_SHUTTING_DOWN("SendA", pUser, pOpaque);
    // The message carries a reference of its own, which its handler (InternalSendA) drops.
    CSipPacketHold spPacket(&rPacket);
    // Only the pointer is packed, so a reference must keep the packet alive until the handler has
    // run.
    const CSipPacket* pPacket = &rPacket;
    CMarshaler* pParameters = Pack(pPacket, pUser, pOpaque);
    if (pParameters == nullptr)
    {
        // No message will carry the reference, so it is given back now; PostOrReport below then
        // tells the user of the failure.
        spPacket.Reset(nullptr);
    }
    if (m_pMessageService != nullptr && pParameters != nullptr)
    {
        const QvResult res = PostMessage(false, eMSG_SEND, pParameters);
        if (QV_SUCCEEDED(res))
        {
            // Hands the reference over to the posted message without changing the count. Releasing
            // it here instead would take away the one that InternalSendA adopts.
            spPacket.Detach();
            return;
        }
        EventDrivenPosting::Free(pParameters);
        // The post failed and no handler will run, so the message and the packet reference are
        // both given up before the user is told.
        spPacket.Reset(nullptr);
        QvTrace2(0, TRACE_NODE, "CSipTransportMgr(%p)::SendA-Unable to post the command (%x).",
                 static_cast<void*>(this), res);
        Report(pUser, resFE_FAIL, pOpaque);
        return;
    }
    // Without a transport thread the handler runs here.
    spPacket.Detach();
    // Reached with a message only when there is no message service, so the handler runs inside
    // this call and adopts the reference detached above. With a null message nothing was left to
    // detach.
    PostOrReport(eMSG_SEND, pParameters, pUser, pOpaque, "SendA");
}

void CSipTransportMgr::ShutdownA(ISipTransportUser& rUser, void* pOpaque)
{
    if (IsShuttingDown())
    {
        QvTrace2(0, TRACE_NODE, "CSipTransportMgr(%p)::ShutdownA-Already shutting down.", static_cast<void*>(this));
        rUser.EvCommandResult(static_cast<int>(resFE_SIPTRANSPORT_SHUTTING_DOWN), pOpaque);
        return;
    }
    ISipTransportUser* pUser = &rUser;
    // The flag is not raised here but in the handler, so commands posted before this one are still
    // carried out. Two calls may both get this far; the handler refuses the second.
    PostOrReport(eMSG_SHUTDOWN, Pack(pUser, pOpaque), pUser, pOpaque, "ShutdownA");
}

QvResult CSipTransportMgr::GetLocalPortS(CSocketAddr& rLocal, const CSocketAddr& rPeer, ESipTransport eTransport,
                                         unsigned int uDestinationId)
{
    if (IsShuttingDown())
    {
        QvTrace2(0, TRACE_NODE, "CSipTransportMgr(%p)::GetLocalPortS-Already shutting down.", static_cast<void*>(this));
        return resFE_SIPTRANSPORT_SHUTTING_DOWN;
    }
    // The message carries pointers to res and to the caller's addresses. They stay valid because
    // the post waits for the handler, which writes its answer through them.
    QvResult res = resFE_FAIL;
    QvResult* pResult = &res;
    CSocketAddr* pLocal = &rLocal;
    const CSocketAddr* pPeer = &rPeer;
    CMarshaler* pParameters = Pack(pLocal, pPeer, eTransport, pResult, uDestinationId);
    if (pParameters == nullptr)
    {
        return resFE_OUT_OF_MEMORY;
    }
    if (m_pMessageService == nullptr)
    {
        // With no message service the handler fills res before this call returns.
        EvMessageServiceMgrAwaken(true, eMSG_GET_LOCAL_PORT, pParameters);
        EventDrivenPosting::Free(pParameters);
        return res;
    }
    const QvResult resPost = PostMessage(true, eMSG_GET_LOCAL_PORT, pParameters);
    if (QV_FAILED(resPost))
    {
        EventDrivenPosting::Free(pParameters);
        // The handler never ran, so rLocal is unchanged.
        return resFE_FAIL;
    }
    return res;
}

void CSipTransportMgr::ReHandleEvPacketReceivedA(const CSipPacket& rPacket)
{
    // The message carries a reference of its own, which its handler drops.
    CSipPacketHold spPacket(&rPacket);
    const CSipPacket* pPacket = &rPacket;
    CMarshaler* pParameters = Pack(pPacket);
    // No user is attached, so a packet that cannot be posted is dropped without a report, and
    // spPacket gives the reference back on return.
    if (pParameters == nullptr ||
        (m_pMessageService != nullptr && QV_FAILED(PostMessage(false, eMSG_REHANDLE_PACKET, pParameters))))
    {
        EventDrivenPosting::Free(pParameters);
        return;
    }
    // From here on the reference belongs to the message. A direct call must come after this step,
    // since the handler adopts the reference.
    spPacket.Detach();
    if (m_pMessageService == nullptr)
    {
        EvMessageServiceMgrAwaken(false, eMSG_REHANDLE_PACKET, pParameters);
        EventDrivenPosting::Free(pParameters);
    }
}

void CSipTransportMgr::AddListenAddressInParserSvcA(const CString& rstrAddress, unsigned short uPort,
                                                    const CVector<CString>* pvecstrAliases)
{
    // Adding and removing differ only in the message number, which the dispatcher turns into the
    // bAdd flag.
    PostListenAddressChangeA(eMSG_ADD_LISTEN_ADDRESS, rstrAddress, uPort, pvecstrAliases);
}

void CSipTransportMgr::RemoveListenAddressInParserSvcA(const CString& rstrAddress, unsigned short uPort,
                                                       const CVector<CString>* pvecstrAliases)
{
    PostListenAddressChangeA(eMSG_REMOVE_LISTEN_ADDRESS, rstrAddress, uPort, pvecstrAliases);
}

void CSipTransportMgr::PostListenAddressChangeA(unsigned uMessage, const CString& rstrAddress, unsigned short uPort,
                                                const CVector<CString>* pvecstrAliases)
{
    // The parser service is about to go away, so the change no longer matters and is dropped
    // without a report.
    if (IsShuttingDown())
    {
        return;
    }
    // The post does not wait, so the caller's string and aliases may be gone when the handler
    // runs. Heap copies travel in the message, and the handler deletes them.
    CString* pstrAddress = new (std::nothrow) CString(rstrAddress);
    CVector<CString>* pvecCopy =
        pvecstrAliases != nullptr ? new (std::nothrow) CVector<CString>(*pvecstrAliases) : nullptr;
    // The port is packed as uint16_t, the same type that the handler reads back.
    CMarshaler* pParameters = Pack(pstrAddress, static_cast<uint16_t>(uPort), pvecCopy);
    if (pstrAddress == nullptr || pParameters == nullptr ||
        (m_pMessageService != nullptr && QV_FAILED(PostMessage(false, uMessage, pParameters))))
    {
        // Without a handler to take them over, the message and both copies are released here.
        EventDrivenPosting::Free(pParameters);
        delete pstrAddress;
        delete pvecCopy;
        return;
    }
    if (m_pMessageService == nullptr)
    {
        EvMessageServiceMgrAwaken(false, uMessage, pParameters);
        EventDrivenPosting::Free(pParameters);
    }
}

// ---- Handling side ----

void CSipTransportMgr::EvMessageServiceMgrAwaken(bool bPosterWaits, unsigned uMessage, CMarshaler* pParameters)
{
    // Normally runs on the transport thread, which puts commands in sequence; without a message
    // service the public methods call it directly. The handlers do not free pParameters.
    switch (uMessage)
    {
    case eMSG_ADD_OBSERVER: InternalAddObserverA(pParameters); break;
    case eMSG_REMOVE_OBSERVER: InternalRemoveObserverA(pParameters); break;
    case eMSG_CONNECT: InternalConnectA(pParameters); break;
    case eMSG_DISCONNECT: InternalDisconnectA(pParameters); break;
    case eMSG_LISTEN: InternalListenA(pParameters); break;
    case eMSG_STOP_LISTENING: InternalStopListeningA(pParameters); break;
    case eMSG_SEND: InternalSendA(pParameters); break;
    case eMSG_SHUTDOWN: InternalShutdownA(pParameters); break;
    case eMSG_SHUTDOWN_COMPLETED: InternalShutdownCompletedA(pParameters); break;
    case eMSG_GET_LOCAL_PORT: InternalGetLocalPortS(pParameters); break;
    case eMSG_REHANDLE_PACKET: InternalReHandleEvPacketReceivedA(pParameters); break;
    case eMSG_ADD_LISTEN_ADDRESS: InternalListenAddressInParserSvcA(pParameters, true); break;
    case eMSG_REMOVE_LISTEN_ADDRESS: InternalListenAddressInParserSvcA(pParameters, false); break;
    default: CEventDriven::EvMessageServiceMgrAwaken(bPosterWaits, uMessage, pParameters); break;
    }
}

// Does what Report does and also traces the report under the handler's name.
#define REPORT_FROM(NAME, USER, RES, OPAQUE)                                                                           \
    if ((USER) != nullptr)                                                                                             \
    {                                                                                                                  \
        QvTrace4(0, TRACE_NODE, "CSipTransportMgr(%p)::" NAME "-Reporting EvCommandResult(%d, %p)",                    \
                 static_cast<void*>(this), static_cast<int>(RES), (OPAQUE));                                           \
        (USER)->EvCommandResult(static_cast<int>(RES), (OPAQUE));                                                      \
    }

void CSipTransportMgr::InternalAddObserverA(CMarshaler* pParameters)
{
    ISipTransportObserver* pObserver = nullptr;
    uint32_t uPriority = 0;
    *pParameters >> pObserver >> uPriority;
    if (pObserver == nullptr)
    {
        return;
    }
    if (IsShuttingDown())
    {
        QvTrace4(0, TRACE_NODE, "CSipTransportMgr(%p)::InternalAddObserverA-Reporting EvObserverRemoved()",
                 static_cast<void*>(this));
        pObserver->EvObserverRemoved();
        return;
    }
    // High priority goes to the front, the rest to the end. With A and B in the list, adding H at
    // high priority gives H, A, B; a second one, K, then gives K, H, A, B, so the latest high one
    // is called first.
    if (uPriority == ISipTransportObserver::eHIGH_PRIORITY)
    {
        m_vecpObservers.Insert(0, pObserver);
    }
    else
    {
        m_vecpObservers.Append(pObserver);
    }
}

void CSipTransportMgr::InternalRemoveObserverA(CMarshaler* pParameters)
{
    ISipTransportObserver* pObserver = nullptr;
    *pParameters >> pObserver;
    // During shutdown the list is emptied by CompleteShutdown, which tells the observers itself.
    if (IsShuttingDown() || pObserver == nullptr)
    {
        return;
    }
    for (unsigned int u = 0; u < m_vecpObservers.GetSize(); ++u)
    {
        if (m_vecpObservers[u] == pObserver)
        {
            QvTrace4(0, TRACE_NODE, "CSipTransportMgr(%p)::InternalRemoveObserverA-Reporting EvObserverRemoved()",
                     static_cast<void*>(this));
            pObserver->EvObserverRemoved();
            m_vecpObservers.Erase(u, 1);
            // Only the first match is removed, so an observer added twice has to be removed twice.
            // One that is not in the list gets no event.
            return;
        }
    }
}

void CSipTransportMgr::InternalConnectA(CMarshaler* pParameters)
{
    CSocketAddr local;
    CSocketAddr peer;
    ESipTransport eTransport = eUDP;
    CString strHost;
    ISipTransportUser* pUser = nullptr;
    void* pOpaque = nullptr;
    unsigned int uDestinationId = 0;
    *pParameters >> local >> peer >> eTransport >> strHost >> pUser >> pOpaque >> uDestinationId;
    // Stands as the result unless the test below finds the manager still open.
    QvResult res = resFE_SIPTRANSPORT_SHUTTING_DOWN;
    if (!IsShuttingDown())
    {
        // A null service means that Initialize did not succeed or was never called; the command
        // then fails with a result instead of a crash.
        res = m_pConnectionSvc == nullptr ? resFE_FAIL
                                          : m_pConnectionSvc->Connect(local, peer, eTransport, strHost, uDestinationId);
    }
    // The user learns what Connect returned. An established connection is announced separately, to
    // the observers, through SocketConnected.
    REPORT_FROM("InternalConnectA", pUser, res, pOpaque);
}

void CSipTransportMgr::InternalDisconnectA(CMarshaler* pParameters)
{
    CSocketAddr local;
    CSocketAddr peer;
    ESipTransport eTransport = eUDP;
    ISipTransportUser* pUser = nullptr;
    void* pOpaque = nullptr;
    unsigned int uDestinationId = 0;
    *pParameters >> local >> peer >> eTransport >> pUser >> pOpaque >> uDestinationId;
    QvResult res = resFE_SIPTRANSPORT_SHUTTING_DOWN;
    if (!IsShuttingDown())
    {
        res = m_pConnectionSvc == nullptr ? resFE_FAIL
                                          : m_pConnectionSvc->Disconnect(local, peer, eTransport, uDestinationId);
    }
    // Tells the user what Disconnect returned; the closure itself reaches the observers through
    // SocketClosed.
    REPORT_FROM("InternalDisconnectA", pUser, res, pOpaque);
}

void CSipTransportMgr::InternalListenA(CMarshaler* pParameters)
{
    ESipTransport eTransport = eUDP;
    CSocketAddr local;
    ISipTransportUser* pUser = nullptr;
    void* pOpaque = nullptr;
    *pParameters >> eTransport >> local >> pUser >> pOpaque;
    QvResult res = resFE_SIPTRANSPORT_SHUTTING_DOWN;
    if (!IsShuttingDown() && m_pConnectionSvc != nullptr)
    {
        // The user goes along with the command, because the outcome of the bind is known only
        // later.
        res = m_pConnectionSvc->ListenOnNetwork(eTransport, local, pUser, pOpaque);
    }
    // Success is told by the new socket once bound.
    if (QV_FAILED(res))
    {
        // A listening socket whose construction fails clears its own user pointer, so this is the
        // only report of that failure.
        REPORT_FROM("InternalListenA", pUser, res, pOpaque);
    }
}

void CSipTransportMgr::InternalStopListeningA(CMarshaler* pParameters)
{
    ESipTransport eTransport = eUDP;
    CSocketAddr local;
    ISipTransportUser* pUser = nullptr;
    void* pOpaque = nullptr;
    *pParameters >> eTransport >> local >> pUser >> pOpaque;
    QvResult res = resFE_SIPTRANSPORT_SHUTTING_DOWN;
    if (!IsShuttingDown() && m_pConnectionSvc != nullptr)
    {
        res = m_pConnectionSvc->StopListeningOnNetwork(eTransport, local);
    }
    // Unlike a listen command, stopping is reported here in both cases, as the service is not
    // given the user.
    REPORT_FROM("InternalStopListeningA", pUser, res, pOpaque);
}

void CSipTransportMgr::InternalSendA(CMarshaler* pParameters)
{
    const CSipPacket* pPacket = nullptr;
    ISipTransportUser* pUser = nullptr;
    void* pOpaque = nullptr;
    *pParameters >> pPacket >> pUser >> pOpaque;
    // Adopts the reference that SendA detached, so it is released at the end of this method on
    // either branch.
    const CSipPacketHold spPacket = AdoptShared<SRefReleasePolicy>(pPacket);
    if (IsShuttingDown() || m_pConnectionSvc == nullptr)
    {
        // A manager never initialized has nothing to send with.
        const QvResult res = IsShuttingDown() ? resFE_SIPTRANSPORT_SHUTTING_DOWN : resFE_FAIL;
        REPORT_FROM("InternalSendA", pUser, res, pOpaque);
    }
    else
    {
        // The chain tells the user exactly once, whatever it returns: nothing to report here.
        static_cast<void>(CSipTransportSvc::SendToNetwork(const_cast<CSipPacket&>(*pPacket), nullptr, pUser, pOpaque));
    }
}

void CSipTransportMgr::InternalGetLocalPortS(CMarshaler* pParameters)
{
    CSocketAddr* pLocal = nullptr;
    const CSocketAddr* pPeer = nullptr;
    ESipTransport eTransport = eUDP;
    QvResult* pResult = nullptr;
    unsigned int uDestinationId = 0;
    *pParameters >> pLocal >> pPeer >> eTransport >> pResult >> uDestinationId;
    if (IsShuttingDown())
    {
        *pResult = resFE_SIPTRANSPORT_SHUTTING_DOWN;
    }
    else if (m_pConnectionSvc == nullptr)
    {
        *pResult = resFE_FAIL;
    }
    else
    {
        *pResult = m_pConnectionSvc->GetLocalPort(*pLocal, *pPeer, eTransport, uDestinationId);
    }
}

void CSipTransportMgr::InternalReHandleEvPacketReceivedA(CMarshaler* pParameters)
{
    const CSipPacket* pPacket = nullptr;
    *pParameters >> pPacket;
    // Takes over the reference that ReHandleEvPacketReceivedA left to the message.
    const CSipPacketHold spPacket = AdoptShared<SRefReleasePolicy>(pPacket);
    // Offers the packet to the observers again, as on its first arrival. After a shutdown the list
    // is empty, and only the trace remains.
    if (!DispatchPacketToObservers(*pPacket))
    {
        QvTrace4(0, TRACE_NODE,
                 "CSipTransportMgr(%p)::InternalReHandleEvPacketReceivedA()-Packet %p was not handled by any observer.",
                 static_cast<void*>(this), static_cast<const void*>(pPacket));
    }
}

void CSipTransportMgr::InternalListenAddressInParserSvcA(CMarshaler* pParameters, bool bAdd)
{
    CString* pstrAddress = nullptr;
    uint16_t uPort = 0;
    CVector<CString>* pvecAliases = nullptr;
    *pParameters >> pstrAddress >> uPort >> pvecAliases;
    // Before Initialize and after a completed shutdown there is no parser service. The change is
    // then ignored, but the copies below must still be deleted.
    if (m_pParserSvc != nullptr)
    {
        if (bAdd)
        {
            m_pParserSvc->AddListenAddress(*pstrAddress, uPort, pvecAliases);
        }
        else
        {
            m_pParserSvc->RemoveListenAddress(*pstrAddress, uPort, pvecAliases);
        }
    }
    // The copies made by PostListenAddressChangeA are owned by the message, and this is where they
    // end.
    delete pstrAddress;
    delete pvecAliases;
}

// ---- Events from the chain ----

bool CSipTransportMgr::DispatchPacketToObservers(const CSipPacket& rPacket)
{
    bool bHandled = false;
    // An observer may remove itself while called: walk a copy.
    CVector<ISipTransportObserver*> vecpObservers(m_vecpObservers);
    // The packet goes to each observer, even after one has handled it; bHandled tells the later
    // ones. If three observers return 1, 0 and 1, the first two see false, the third sees true,
    // and the result is true.
    for (unsigned int u = 0; u < vecpObservers.GetSize(); ++u)
    {
        if (vecpObservers[u]->EvPacketReceived(rPacket, bHandled) == 0)
        {
            bHandled = true;
        }
    }
    return bHandled;
}

void CSipTransportMgr::ReceivedFromNetwork(CSipPacket* pPacket, CSipClientSocket* pSocket)
{
    if (pPacket == nullptr)
    {
        return;
    }
    // An unhandled packet is only traced, and only when a socket is there to name. The packet is
    // still offered to the observers without one.
    if (!DispatchPacketToObservers(*pPacket) && pSocket != nullptr)
    {
        QvTrace4(0, TRACE_NODE,
                 "CSipTransportMgr(%p)::ReceivedFromNetwork-Packet from socket %s:%u over %s, was not handled by any "
                 "observer.",
                 static_cast<void*>(this), pSocket->GetLocalAddr().GetAddress(false).CStr(),
                 pSocket->GetLocalAddr().GetPort(), CSipTransportTools::ConvertTransportId(pSocket->GetTransport()));
    }
}

void CSipTransportMgr::SocketConnected(CSipClientSocket& rSocket)
{
    // Walks a copy for the same reason as the packet dispatch: a callback may change the list.
    CVector<ISipTransportObserver*> vecpObservers(m_vecpObservers);
    for (unsigned int u = 0; u < vecpObservers.GetSize(); ++u)
    {
        QvTrace4(0, TRACE_NODE, "CSipTransportMgr(%p)::SocketConnected-ReportingEvConnectionEstablished(%p, %p, %d)",
                 static_cast<void*>(this), static_cast<const void*>(&rSocket.GetLocalAddr()),
                 static_cast<const void*>(&rSocket.GetPeerAddr()), static_cast<int>(rSocket.GetTransport()));
        // The addresses are references into the socket, so an observer that needs them after the
        // callback has to copy them.
        vecpObservers[u]->EvConnectionEstablished(rSocket.GetLocalAddr(), rSocket.GetPeerAddr(),
                                                  rSocket.GetTransport());
    }
    // The base class gets the event after the observers, an order that the error and closed events
    // share.
    CSipTransportSvc::SocketConnected(rSocket);
}

void CSipTransportMgr::SocketError(CSipClientSocket& rSocket, int nError)
{
    CVector<ISipTransportObserver*> vecpObservers(m_vecpObservers);
    for (unsigned int u = 0; u < vecpObservers.GetSize(); ++u)
    {
        QvTrace4(0, TRACE_NODE, "CSipTransportMgr(%p)::SocketError-Reporting EvTransportError(%d, %p, %p, %d)",
                 static_cast<void*>(this), nError, static_cast<const void*>(&rSocket.GetLocalAddr()),
                 static_cast<const void*>(&rSocket.GetPeerAddr()), static_cast<int>(rSocket.GetTransport()));
        vecpObservers[u]->EvTransportError(nError, rSocket.GetLocalAddr(), rSocket.GetPeerAddr(),
                                           rSocket.GetTransport());
    }
    // The manager only reports the error; it does not close the socket here.
    CSipTransportSvc::SocketError(rSocket, nError);
}

void CSipTransportMgr::SocketClosed(CSipClientSocket& rSocket, ISipTransportObserver::EClosureType eClosure)
{
    CVector<ISipTransportObserver*> vecpObservers(m_vecpObservers);
    for (unsigned int u = 0; u < vecpObservers.GetSize(); ++u)
    {
        QvTrace4(0, TRACE_NODE, "CSipTransportMgr(%p)::SocketClosed-Reporting EvConnectionClosed(%p, %p, %d, %d)",
                 static_cast<void*>(this), static_cast<const void*>(&rSocket.GetLocalAddr()),
                 static_cast<const void*>(&rSocket.GetPeerAddr()), static_cast<int>(rSocket.GetTransport()),
                 static_cast<int>(eClosure));
        vecpObservers[u]->EvConnectionClosed(rSocket.GetLocalAddr(), rSocket.GetPeerAddr(), rSocket.GetTransport(),
                                             eClosure);
    }
    // Comes last, once the observers have read the socket's addresses and the type of closure.
    CSipTransportSvc::SocketClosed(rSocket, eClosure);
}

// ---- Shutdown ----

QvResult CSipTransportMgr::SpecificShutdown(ISipTransportUser* pUser, void* /*pOpaque*/)
{
    bool bShuttingDown = false;
    {
        CScopedLock lock(m_mutex);
        // Read under the mutex that InternalShutdownA holds when it raises the flag. The
        // assertions then check that the shutdown came from there, with this manager as the user
        // who collects the answers.
        bShuttingDown = m_bShuttingDown.load();
    }
    QvAssert(bShuttingDown);
    QvAssert(pUser == static_cast<ISipTransportUser*>(this));
    return resS_OK;
}

void CSipTransportMgr::InternalShutdownA(CMarshaler* pParameters)
{
    ISipTransportUser* pUser = nullptr;
    void* pOpaque = nullptr;
    *pParameters >> pUser >> pOpaque;
    bool bWasShuttingDown = false;
    {
        CScopedLock lock(m_mutex);
        // Test and set in one step, so of several shutdown commands in the queue only the first
        // goes on; the others are told that a shutdown is under way.
        bWasShuttingDown = m_bShuttingDown.exchange(true);
    }
    if (bWasShuttingDown)
    {
        QvTrace2(0, TRACE_NODE, "CSipTransportMgr(%p)::InternalShutdownA-Already shutting down.",
                 static_cast<void*>(this));
        Report(pUser, resFE_SIPTRANSPORT_SHUTTING_DOWN, pOpaque);
        return;
    }
    // No service was created, so no answer will come and waiting would never end.
    if (m_uAwaitedServices == 0)
    {
        CompleteShutdown(pUser, pOpaque);
        return;
    }
    // The services answer to this manager and not to the original user, so user and opaque value
    // are kept in a message that comes back as the opaque pointer.
    CMarshaler* pContext = Pack(pUser, pOpaque);
    if (pContext == nullptr)
    {
        // Without room for the context the services are still shut down; the user is told at once.
        m_uAwaitedServices = 0;
        // Passing no user means that no answers are expected, which matches the count just set to
        // 0.
        CSipTransportSvc::Shutdown(nullptr, nullptr);
        CompleteShutdown(pUser, pOpaque);
        return;
    }
    // The answers arrive in EvCommandResult, once per service, each with the same context.
    const QvResult res = CSipTransportSvc::Shutdown(static_cast<ISipTransportUser*>(this), pContext);
    QvAssert(res == resS_OK);
}

void CSipTransportMgr::EvCommandResult(int /*nResult*/, void* pOpaque)
{
    // With a count of 0 the context has already been freed, or was never made, so an extra answer
    // must return before touching pOpaque.
    if (m_uAwaitedServices == 0)
    {
        QvTrace2(0, TRACE_NODE, "CSipTransportMgr(%p)::EvCommandResult-received extra EvCommandResult.",
                 static_cast<void*>(this));
        return;
    }
    // With two services the count goes from 2 to 1 and the method returns; the second answer
    // brings it to 0 and goes on. The context may be unpacked and freed only then, as both answers
    // carry it.
    if (--m_uAwaitedServices != 0)
    {
        return;
    }
    CMarshaler* pContext = static_cast<CMarshaler*>(pOpaque);
    ISipTransportUser* pUser = nullptr;
    void* pUserOpaque = nullptr;
    *pContext >> pUser >> pUserOpaque;
    EventDrivenPosting::Free(pContext);
    CompleteShutdown(pUser, pUserOpaque);
}

void CSipTransportMgr::CompleteShutdown(ISipTransportUser* pUser, void* pOpaque)
{
    // The size is read anew on each turn and the observer is taken off before it is told, so a
    // callback that changes the list cannot upset the loop. Observers leave in the reverse of
    // their calling order.
    while (m_vecpObservers.GetSize() != 0)
    {
        const unsigned int uLast = m_vecpObservers.GetSize() - 1;
        ISipTransportObserver* const pObserver = m_vecpObservers[uLast];
        m_vecpObservers.Erase(uLast, 1);
        QvTrace4(0, TRACE_NODE, "CSipTransportMgr(%p)::CompleteShutdown-Reporting EvObserverRemoved()",
                 static_cast<void*>(this));
        pObserver->EvObserverRemoved();
    }
    // Posted instead of done here, because this method can run inside a call from one of the
    // services. Releasing them must wait until that call has returned.
    PostOrReport(eMSG_SHUTDOWN_COMPLETED, Pack(pUser, pOpaque), pUser, pOpaque, "CompleteShutdown");
}

void CSipTransportMgr::InternalShutdownCompletedA(CMarshaler* pParameters)
{
    ISipTransportUser* pUser = nullptr;
    void* pOpaque = nullptr;
    *pParameters >> pUser >> pOpaque;
    if (m_pConnectionSvc != nullptr)
    {
        m_pConnectionSvc->ReleaseService();
        // Cleared after the release, so that commands still in the queue find null and do not use
        // a service that was given up.
        m_pConnectionSvc = nullptr;
    }
    if (m_pParserSvc != nullptr)
    {
        m_pParserSvc->ReleaseService();
        m_pParserSvc = nullptr;
    }
    // The base class pointed at the connection service just released.
    m_pLowerSvc = nullptr;
    QvTrace4(0, TRACE_NODE, "CSipTransportMgr(%p)::InternalShutdownCompletedA-Reporting EvCommandResult(%d, %p)",
             static_cast<void*>(this), 0, pOpaque);
    // The final step: no member is used after it, so the user may give up the manager in this
    // callback. The shutdown flag stays raised.
    Report(pUser, resS_OK, pOpaque);
}
