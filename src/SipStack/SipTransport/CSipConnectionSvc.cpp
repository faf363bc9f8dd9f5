/*
 * Finds, opens, ages out and closes the sockets that carry SIP packets. SendToNetwork picks or
 * creates a socket, marks it as used and passes the packet on; ReceivedFromNetwork marks use in
 * the same way. Connections with a peer are listed in a table keyed by destination. Managed ones
 * also have a place in the LRU list, which the idle timer and the connection limits work on, while
 * persistent ones made by Connect do not. Close() only starts a closure: SocketClosed later
 * unlists and deletes the socket. A shutdown is reported once the table and both listener lists
 * are empty.
 */
#include "SipStack/SipTransport/CSipConnectionSvc.h"

#include <string.h>

#include <new>

#include "Framework/Basic/QvAssert.h"
#include "Framework/Basic/QvTrace.h"
#include "Framework/Kernel/CTimer.h"
#include "SipStack/SipParser/CSipPacket.h"
#include "SipStack/SipTransport/CSipClientSocket.h"
#include "SipStack/SipTransport/CSipServerSocket.h"
#include "SipStack/SipTransport/ISipTransportUser.h"
#include "SipStack/SipTransport/SipTransportGlobals.h"
#include "SipStack/SipTransport/SipTransportResult.h"
#include "SipStack/SipTransport/SipTransportTrace.h"

#define TRACE_NODE (&g_stSipTransportCSipConnectionSvc)

namespace
{
// No connection and none may be opened, or a listening socket already exists.
constexpr QvResult resFE_NO_CONNECTION = 0x8000000Au;
// Timer id of the idle check; EvTimerServiceMgrAwaken leaves other ids to the base class.
constexpr unsigned int uIDLE_TIMER = 0;

// The result goes straight into %s trace arguments, so an unknown transport must not yield null.
const char* TransportName(ESipTransport eTransport)
{
    const char* psz = CSipTransportTools::ConvertTransportId(eTransport);
    return psz != nullptr ? psz : "?";
}

// A TLS connection carries a packet only when its peer proved the name the packet's peer must
// prove; a packet that names no host (a response, an internal lookup) asks for no name.
bool CarriesName(const CSipClientSocket& rSocket, const CString& rstrPeerHostName)
{
    // A TLS connection opened for one host is not reused for another, even at the same address and
    // port. An accepted TLS connection fails IsCheckedFor for any name, so it carries only packets
    // that name no host.
    return rSocket.GetTransport() != eTLS || rstrPeerHostName.IsEmpty() || rSocket.IsCheckedFor(rstrPeerHostName);
}

// True when all address bytes are zero, the "any" address of IPv4 or IPv6, and also when no bytes
// are returned. The port plays no part.
bool IsUnspecified(const CSocketAddr& rAddr)
{
    uint8_t au[g_uSIZE_OF_IPV6_ADDRESS] = {};
    unsigned uLen = 0;
    rAddr.GetAddress(sizeof(au), au, &uLen);
    for (unsigned u = 0; u < uLen && u < sizeof(au); ++u)
    {
        if (au[u] != 0)
        {
            return false;
        }
    }
    return true;
}
}  // namespace

// Shared by all instances. Up to the minimum, idle connections are left open; above it, those idle
// for longer than the time limit are closed; above the maximum, the head of the LRU list is closed
// however recent its activity. Persistent connections are not counted.
unsigned int CSipConnectionSvc::ms_uMinConnections = 5;
unsigned int CSipConnectionSvc::ms_uMaxConnections = 50;
unsigned int CSipConnectionSvc::ms_uMaxIdleTimeMs = 32000;

QvResult CSipConnectionSvc::InitializeCSipConnectionSvc()
{
    // Repeats the initial values, so a new initialization drops what SetConnectionParameters
    // stored.
    ms_uMinConnections = 5;
    ms_uMaxConnections = 50;
    ms_uMaxIdleTimeMs = 32000;
    return resS_OK;
}

// Either all three values are stored or none. The longest timeout accepted is 4294967 seconds,
// which gives 4294967000 ms; one second more would exceed 32 bits. Equal target and maximum are
// allowed.
QvResult CSipConnectionSvc::SetConnectionParameters(unsigned int uNumConnectionTarget,
                                                    unsigned int uMaxNumberOfConnections,
                                                    unsigned int uInactivityTimeoutSec)
{
    // The product must fit the millisecond field.
    if (uInactivityTimeoutSec == 0 || uMaxNumberOfConnections < uNumConnectionTarget ||
        uInactivityTimeoutSec > 0xFFFFFFFFu / 1000u)
    {
        QvTrace2(0, TRACE_NODE, "CSipConnectionSvc(static)::SetConnectionParameters-Invalid connection parameters.");
        return resFF_SIPTRANSPORT_INIT_PARAMETERS;
    }
    // Open connections are not looked at here. The new limits count from the next run of
    // ManageClientConnections, and an idle timer already running keeps its old duration.
    ms_uMinConnections = uNumConnectionTarget;
    ms_uMaxConnections = uMaxNumberOfConnections;
    ms_uMaxIdleTimeMs = uInactivityTimeoutSec * 1000u;
    return resS_OK;
}

CSipConnectionSvc::CSipConnectionSvc()
    : m_pNetworkSideSvc(nullptr),
      m_pLruConnection(nullptr),
      m_bShuttingDown(false),
      m_pShutdownUser(nullptr),
      m_pShutdownOpaque(nullptr)
{
}

// Deletes the lists in the table but not the sockets in them. Those are deleted when their closure
// is reported, so the shutdown should have completed before this runs.
CSipConnectionSvc::~CSipConnectionSvc()
{
    for (unsigned int u = 0; u < m_mapClientConnections.GetSize(); ++u)
    {
        delete m_mapClientConnections.GetAt(u)->second;
    }
}

QvResult CSipConnectionSvc::Initialize(CSipTransportSvc* pLower, CSipTransportSvc* pUpper,
                                       CSipTransportSvc& rNetworkSide)
{
    QvAssert(g_pTransportThread != nullptr);
    Activate(g_pTransportThread);
    const QvResult res = CSipTransportSvc::Initialize(pLower, pUpper);
    if (QV_SUCCEEDED(res))
    {
        // Set last: while this is null, no socket can be created, and ListenOnNetwork and
        // GetClientConnection answer resFE_SIPTRANSPORT_SHUTTING_DOWN.
        m_pNetworkSideSvc = &rNetworkSide;
    }
    return res;
}

void CSipConnectionSvc::ReleaseService()
{
    CEventDriven::Release();
}

// Counts managed and persistent connections, including those still closing, but no listening
// sockets.
unsigned int CSipConnectionSvc::GetConnectionCount() const
{
    unsigned int uCount = 0;
    for (unsigned int u = 0; u < m_mapClientConnections.GetSize(); ++u)
    {
        uCount += m_mapClientConnections.GetAt(u)->second->GetSize();
    }
    return uCount;
}

// ---- Keys ----

uint32_t CSipConnectionSvc::Hash(const CSocketAddr& rPeer, ESipTransport eTransport)
{
    // Zeroed because an IPv4 address fills only the first of the four words summed below; the
    // other three then add nothing.
    uint8_t au[16] = {};
    unsigned uLen = 0;
    rPeer.GetAddress(sizeof(au), au, &uLen);
    uint32_t uSum = 0;
    for (unsigned u = 0; u < 4; ++u)
    {
        uint32_t uWord = 0;
        memcpy(&uWord, au + u * 4, sizeof(uWord));
        uSum += uWord;
    }
    // The sum wraps freely and different destinations may share it: port 5061 with one transport
    // gives the same value as port 5060 with the transport numbered one higher. That is why
    // lookups compare the sockets themselves and do not rely on the key.
    return uSum + rPeer.GetPort() + static_cast<uint32_t>(eTransport);
}

// A destination id other than 0 is itself the key, and it may equal some hash, so one list can
// hold both kinds of socket. Insertion, lookup and removal all compute the key anew, so a socket's
// peer, transport and id must not change while it is listed.
uint32_t CSipConnectionSvc::KeyOf(const CSocketAddr& rPeer, ESipTransport eTransport, unsigned int uDestinationId)
{
    return uDestinationId != 0 ? uDestinationId : Hash(rPeer, eTransport);
}

// ---- Lookup ----

QvResult CSipConnectionSvc::GetClientConnection(const CSocketAddr& rLocal, const CSocketAddr& rPeer,
                                                ESipTransport eTransport, const CString& rstrPeerHostName,
                                                bool bAllowNew, unsigned int uDestinationId,
                                                CSipClientSocket*& rpSocket)
{
    // Cleared first, as Disconnect and GetLocalPort test the pointer and not the result. The
    // search goes through the table, then the listening UDP sockets if a full local address is
    // given, and only then is a new connection considered.
    rpSocket = nullptr;
    if (!rPeer.IsValid())
    {
        QvTrace2(0, TRACE_NODE, "CSipConnectionSvc(%p)::GetClientConnection-Invalid peer address, cannot send packet.",
                 static_cast<void*>(this));
        return resFE_INVALID_ARGUMENT;
    }
    const bool bLocalUnspecified = IsUnspecified(rLocal);
    // Three forms of local address are accepted: address and port, address with port 0 for any
    // port on it, and unspecified with port 0 for no preference. A port without an address is
    // refused.
    if (bLocalUnspecified && rLocal.GetPort() != 0)
    {
        QvTrace2(0, TRACE_NODE,
                 "CSipConnectionSvc(%p)::GetClientConnection-Specified local address is invalid for this method.",
                 static_cast<void*>(this));
        return resFE_INVALID_ARGUMENT;
    }
    QvTrace4(0, TRACE_NODE,
             "CSipConnectionSvc(%p)::GetClientConnection-Finding socket for sending (packet info): Local: %s:%u, Peer: "
             "%s:%u, Transport: %s. DestinationId:%u",
             static_cast<void*>(this), rLocal.GetAddress(false).CStr(), rLocal.GetPort(),
             rPeer.GetAddress(false).CStr(), rPeer.GetPort(), TransportName(eTransport), uDestinationId);
    TSocketList** ppList = m_mapClientConnections.FindPtr(KeyOf(rPeer, eTransport, uDestinationId));
    TSocketList* pList = ppList != nullptr ? *ppList : nullptr;
    if (!bLocalUnspecified)
    {
        if (pList != nullptr)
        {
            for (CSipClientSocket** pp = pList->GetFirst(); pp != nullptr && rpSocket == nullptr;
                 pp = pList->GetNext(pp))
            {
                CSipClientSocket* const p = *pp;
                // With an id, the id alone selects the destination and even a closing socket
                // qualifies. Without one, sockets that carry an id are passed over, and peer,
                // transport and closing state are compared.
                const bool bCandidate = uDestinationId != 0 ? p->GetDestinationId() == uDestinationId
                                                            : p->GetDestinationId() == 0 && p->GetPeerAddr() == rPeer &&
                                                                  p->GetTransport() == eTransport && !p->IsClosing();
                // With port 0 in rLocal only the address has to agree, so a connection from local
                // port 40000 of that address is accepted.
                if (bCandidate &&
                    (p->GetLocalAddr() == rLocal ||
                     (rLocal.GetPort() == 0 && p->GetLocalAddr().GetAddress(false) == rLocal.GetAddress(false))) &&
                    CarriesName(*p, rstrPeerHostName))
                {
                    rpSocket = p;
                    QvTrace4(0, TRACE_NODE,
                             "CSipConnectionSvc(%p)::GetClientConnection-Found socket in client connection list: %p.",
                             static_cast<void*>(this), static_cast<void*>(p));
                }
            }
        }
        // A listening socket can send to any peer, so it serves when no connection fits. It has no
        // valid peer address of its own, which Connect and Disconnect test to tell it from a
        // connection. Port 0 is left out because FindListeningUdp compares the port too.
        if (rpSocket == nullptr && rLocal.GetPort() != 0)
        {
            rpSocket = FindListeningUdp(rLocal, eTransport, true);
            if (rpSocket != nullptr)
            {
                QvTrace4(0, TRACE_NODE,
                         "CSipConnectionSvc(%p)::GetClientConnection-Foundsocket in listening client connection list: "
                         "%p.",
                         static_cast<void*>(this), static_cast<void*>(rpSocket));
            }
        }
    }
    else if (pList != nullptr)
    {
        // Without a local preference the first usable connection wins. The destination id only
        // chose the list here; the match rests on peer, transport and name.
        for (CSipClientSocket** pp = pList->GetFirst(); pp != nullptr; pp = pList->GetNext(pp))
        {
            CSipClientSocket* const p = *pp;
            if (p->GetPeerAddr() == rPeer && p->GetTransport() == eTransport && !p->IsClosing() &&
                CarriesName(*p, rstrPeerHostName))
            {
                rpSocket = p;
                QvTrace4(0, TRACE_NODE,
                         "CSipConnectionSvc(%p)::GetClientConnection-Found socket in client connection list: %p.",
                         static_cast<void*>(this), static_cast<void*>(p));
                break;
            }
        }
    }
    if (rpSocket != nullptr)
    {
        return resS_OK;
    }
    // Connect takes this particular result as leave to open a connection of its own, so it must
    // stay distinct from the argument errors above.
    if (!bAllowNew)
    {
        QvTrace2(0, TRACE_NODE, "CSipConnectionSvc(%p)::GetClientConnection-New connections are not allowed.",
                 static_cast<void*>(this));
        return resFE_NO_CONNECTION;
    }
    if (m_pNetworkSideSvc == nullptr)
    {
        return resFE_SIPTRANSPORT_SHUTTING_DOWN;
    }
    int nResult = 0;
    // The constructor reports failure through nResult, so an object may exist and still be
    // unusable. It is not listed yet and is deleted below.
    CSipClientSocket* pSocket = new (std::nothrow) CSipClientSocket(
        *m_pNetworkSideSvc, eTransport, rLocal, rPeer, nullptr, nullptr, uDestinationId, rstrPeerHostName, nResult);
    QvResult res = pSocket == nullptr ? resFE_OUT_OF_MEMORY : static_cast<QvResult>(nResult);
    if (QV_FAILED(res))
    {
        delete pSocket;
        QvTrace2(0, TRACE_NODE,
                 "CSipConnectionSvc(%p)::GetClientConnection-Could not create a new client connection: %s:%u to %s:%u "
                 "over %s.",
                 static_cast<void*>(this), rLocal.GetAddress(false).CStr(), rLocal.GetPort(),
                 rPeer.GetAddress(false).CStr(), rPeer.GetPort(), TransportName(eTransport));
        return res;
    }
    // Inserted as managed, which may close older connections to respect the limits. After a
    // failure the socket is no longer in the table, so it can be deleted here.
    res = InsertClientConnection(*pSocket, true);
    if (QV_FAILED(res))
    {
        delete pSocket;
        QvTrace2(0, TRACE_NODE,
                 "CSipConnectionSvc(%p)::GetClientConnection-Could not insert a new client connection: %s:%u to %s:%u "
                 "over %s.",
                 static_cast<void*>(this), rLocal.GetAddress(false).CStr(), rLocal.GetPort(),
                 rPeer.GetAddress(false).CStr(), rPeer.GetPort(), TransportName(eTransport));
        return res;
    }
    rpSocket = pSocket;
    return resS_OK;
}

// ListenOnNetwork passes false for bSkipClosing, so an address counts as taken until its old
// socket is really gone. Sending and StopListeningOnNetwork pass true, as a closing socket is of
// no use to them.
CSipClientSocket* CSipConnectionSvc::FindListeningUdp(const CSocketAddr& rLocal, ESipTransport eTransport,
                                                      bool bSkipClosing) const
{
    for (CSipClientSocket** pp = m_lstpListeningClientConnections.GetFirst(); pp != nullptr;
         pp = m_lstpListeningClientConnections.GetNext(pp))
    {
        CSipClientSocket* const p = *pp;
        if (p->GetLocalAddr() == rLocal && p->GetTransport() == eTransport && !(bSkipClosing && p->IsClosing()))
        {
            return p;
        }
    }
    return nullptr;
}

// ---- Table and LRU ----

QvResult CSipConnectionSvc::InsertClientConnection(CSipClientSocket& rSocket, bool bManaged)
{
    // Lists the socket under its key and, if bManaged, also in the LRU list. A failure at any
    // stage undoes the earlier ones and leaves the socket to the caller. Sockets without a peer
    // belong in the listening list instead.
    QvAssert(rSocket.GetPeerAddr().IsValid());
    QvTrace4(
        0, TRACE_NODE,
        "CSipConnectionSvc(%p)::InsertClientConnection-New client connection to insert: Local: %s:%u, Peer: %s:%u.",
        static_cast<void*>(this), rSocket.GetLocalAddr().GetAddress(false).CStr(), rSocket.GetLocalAddr().GetPort(),
        rSocket.GetPeerAddr().GetAddress(false).CStr(), rSocket.GetPeerAddr().GetPort());
    const uint32_t uKey = KeyOf(rSocket.GetPeerAddr(), rSocket.GetTransport(), rSocket.GetDestinationId());
    TSocketList** ppList = m_mapClientConnections.FindPtr(uKey, true);
    if (ppList == nullptr)
    {
        return resFE_OUT_OF_MEMORY;
    }
    // A key just added still has a null list. It must not stay that way, because the other
    // functions use the list pointer without testing it.
    if (*ppList == nullptr)
    {
        *ppList = new (std::nothrow) TSocketList();
        if (*ppList == nullptr)
        {
            m_mapClientConnections.Erase(uKey);
            return resFE_OUT_OF_MEMORY;
        }
    }
    QvResult res = (*ppList)->Append(&rSocket);
    if (QV_FAILED(res))
    {
        // Empty only if the list was created by this call; a list with other sockets stays.
        if ((*ppList)->IsEmpty())
        {
            delete *ppList;
            m_mapClientConnections.Erase(uKey);
        }
        return res;
    }
    // A persistent connection stops here. Having no SConnectionSvcInfo is what exempts it from the
    // limits and what Connect recognizes it by.
    if (!bManaged)
    {
        return resS_OK;
    }
    // One place above the maximum, because the new socket goes in before ManageClientConnections
    // closes the excess.
    m_lstpLruConnections.ReserveCapacity(ms_uMaxConnections + 1);
    QvTrace4(0, TRACE_NODE, "CSipConnectionSvc(%p)::InsertClientConnection-m_lstpLruConnections.GetSize() = %u.",
             static_cast<void*>(this), m_lstpLruConnections.GetSize());
    const unsigned int uSize = m_lstpLruConnections.GetSize();
    // A new connection goes ahead of the most recently used ones, as many as the minimum, and
    // reaches the end only through traffic. With a minimum of 5 and 8 listed, it gets index 3 and
    // five stay behind it; with 4 listed, it gets index 0. One that stays silent is thus closed
    // before those five.
    const unsigned int uIndex = uSize >= ms_uMinConnections ? uSize - ms_uMinConnections : 0;
    CSipClientSocket* pSocket = &rSocket;
    res = m_lstpLruConnections.Insert(uIndex, pSocket);
    SConnectionSvcInfo* pInfo = QV_SUCCEEDED(res) ? new (std::nothrow) SConnectionSvcInfo : nullptr;
    if (pInfo == nullptr)
    {
        // pInfo is null for two reasons: the insertion failed, or it succeeded and the allocation
        // did not. Only in the second case is there a list position to take back.
        if (QV_SUCCEEDED(res))
        {
            m_lstpLruConnections.Erase(uIndex, 1);
            res = resFE_OUT_OF_MEMORY;
        }
        // Not managed: take it back out of the table, the caller deletes it.
        (*ppList)->Erase((*ppList)->GetLast());
        if ((*ppList)->IsEmpty())
        {
            delete *ppList;
            m_mapClientConnections.Erase(uKey);
        }
        return res;
    }
    // Must be complete before ManageClientConnections runs, which reads this record from whichever
    // socket is at the head. RemoveLruItem frees it.
    pInfo->m_uLastActivityMs = CTimer::GetSystemUpTimeMs();
    pInfo->m_ppLruPosition = m_lstpLruConnections.Find(uIndex);
    rSocket.SetSvcInfo(CSipClientSocket::eCONNECTION_SVC, pInfo);
    QvTrace4(0, TRACE_NODE,
             "CSipConnectionSvc(%p)::InsertClientConnection-SetSvcInfo socket: %p, connection service "
             "info: %p.",
             static_cast<void*>(this), static_cast<void*>(&rSocket), static_cast<void*>(pInfo));
    ManageClientConnections();
    return res;
}

// Ends the management of a socket without closing it or taking it out of the table. It does
// nothing when there is no record, so it can be called for persistent connections and more than
// once for the same socket.
void CSipConnectionSvc::RemoveLruItem(CSipClientSocket& rSocket)
{
    SConnectionSvcInfo* const pInfo =
        static_cast<SConnectionSvcInfo*>(rSocket.GetSvcInfo(CSipClientSocket::eCONNECTION_SVC));
    if (pInfo == nullptr)
    {
        return;
    }
    m_lstpLruConnections.Erase(pInfo->m_ppLruPosition);
    delete pInfo;
    rSocket.SetSvcInfo(CSipClientSocket::eCONNECTION_SVC, nullptr);
    // Otherwise ManageClientConnections could take the timer as still armed for a socket that has
    // left the list.
    if (m_pLruConnection == &rSocket)
    {
        m_pLruConnection = nullptr;
    }
}

void CSipConnectionSvc::NetworkActivity(CSipClientSocket& rSocket)
{
    SConnectionSvcInfo* const pInfo =
        static_cast<SConnectionSvcInfo*>(rSocket.GetSvcInfo(CSipClientSocket::eCONNECTION_SVC));
    if (pInfo == nullptr)
    {
        return;
    }
    pInfo->m_uLastActivityMs = CTimer::GetSystemUpTimeMs();
    // The stored position is not renewed after the move, so it has to remain valid while the list
    // is reordered.
    m_lstpLruConnections.MoveToLast(pInfo->m_ppLruPosition);
    ManageClientConnections();
}

// Closes what exceeds the limits, starting at the head, then arms the timer for the remaining
// head. With a minimum of 5 and a maximum of 50, the head of 6 connections goes after 32001 ms
// without traffic, the last 5 stay however long they are idle, and with 51 the head goes at once.
void CSipConnectionSvc::ManageClientConnections()
{
    const uint64_t uNow = CTimer::GetSystemUpTimeMs();
    CSipClientSocket** ppHead = m_lstpLruConnections.GetFirst();
    while (ppHead != nullptr)
    {
        CSipClientSocket* const pHead = *ppHead;
        const SConnectionSvcInfo* const pInfo =
            static_cast<const SConnectionSvcInfo*>(pHead->GetSvcInfo(CSipClientSocket::eCONNECTION_SVC));
        const unsigned int uSize = m_lstpLruConnections.GetSize();
        // An activity time later than uNow counts as no idle time; the unsigned difference would
        // otherwise wrap to a huge value and close the connection.
        const uint64_t uIdle = uNow >= pInfo->m_uLastActivityMs ? uNow - pInfo->m_uLastActivityMs : 0;
        if (!((uSize > ms_uMinConnections && uIdle > ms_uMaxIdleTimeMs) || uSize > ms_uMaxConnections))
        {
            break;
        }
        QvTrace4(0, TRACE_NODE,
                 "CSipConnectionSvc(%p)::ManageClientConnections-Closing connection from %s:%d to %s:%d (connections = "
                 "%u, max = %u, min = %u).",
                 static_cast<void*>(this), pHead->GetLocalAddr().GetAddress(false).CStr(),
                 pHead->GetLocalAddr().GetPort(), pHead->GetPeerAddr().GetAddress(false).CStr(),
                 pHead->GetPeerAddr().GetPort(), uSize, ms_uMaxConnections, ms_uMinConnections);
        // Taken off the list before Close(), so each pass shortens the list and the loop ends. The
        // position and the record are gone after this, hence the fresh GetFirst() below. The
        // socket stays in the table until SocketClosed.
        RemoveLruItem(*pHead);
        pHead->Close();
        ppHead = m_lstpLruConnections.GetFirst();
    }
    if (ppHead == nullptr)
    {
        QvTrace4(0, TRACE_NODE, "CSipConnectionSvc(%p)::ManageClientConnections-List is empty, stopping the timer.",
                 static_cast<void*>(this));
        StopTimer(uIDLE_TIMER);
        m_pLruConnection = nullptr;
        return;
    }
    CSipClientSocket* const pHead = *ppHead;
    // The head has been dealt with already, so a running timer is left alone. An insertion that
    // takes the count above the minimum puts the new socket at index 0, which changes the head and
    // so gets past this test to arm the timer.
    if (pHead == m_pLruConnection)
    {
        return;
    }
    if (m_lstpLruConnections.GetSize() > ms_uMinConnections)
    {
        const SConnectionSvcInfo* const pInfo =
            static_cast<const SConnectionSvcInfo*>(pHead->GetSvcInfo(CSipClientSocket::eCONNECTION_SVC));
        // The loop stopped with more than the minimum listed, so the idle time is at most the
        // limit and the subtraction below cannot wrap. A head idle for 12000 of 32000 ms gets a
        // timer of 20001 ms.
        const uint64_t uIdle = uNow >= pInfo->m_uLastActivityMs ? uNow - pInfo->m_uLastActivityMs : 0;
        QvTrace4(0, TRACE_NODE, "CSipConnectionSvc(%p)::ManageClientConnections-(Re)starting the timer.",
                 static_cast<void*>(this));
        StopTimer(uIDLE_TIMER);
        // One millisecond past the limit: a connection idle for exactly the limit stays.
        const QvResult res =
            StartTimer(uIDLE_TIMER, ms_uMaxIdleTimeMs - uIdle + 1, nullptr, ITimerService::ePERIODICITY_ONCE);
        if (QV_FAILED(res))
        {
            // Not remembered as watched: the next change of the list tries again.
            QvTrace2(0, TRACE_NODE, "CSipConnectionSvc(%p)::ManageClientConnections-Timer not started (%x).",
                     static_cast<void*>(this), res);
            return;
        }
    }
    else
    {
        QvTrace4(0, TRACE_NODE,
                 "CSipConnectionSvc(%p)::ManageClientConnections-List under or equal to %u connections, stopping the "
                 "timer.",
                 static_cast<void*>(this), ms_uMinConnections);
        // At or below the minimum nothing expires, so no timer is needed, but the head is still
        // remembered below.
        StopTimer(uIDLE_TIMER);
    }
    m_pLruConnection = pHead;
}

void CSipConnectionSvc::EvTimerServiceMgrAwaken(bool bStopped, unsigned uTimerId, void* pOpaque)
{
    if (uTimerId == uIDLE_TIMER)
    {
        // Only a timer that ran out matters. ManageClientConnections stops the timer itself, and
        // that must not start another round. Forgetting the head is needed because the same-head
        // test would otherwise return with no timer running.
        if (!bStopped)
        {
            // The armed head is due: let the management look again.
            m_pLruConnection = nullptr;
            // Idle time is measured anew, so a head that is not yet over the limit stays and gets
            // a timer for the rest.
            ManageClientConnections();
        }
        return;
    }
    CEventDriven::EvTimerServiceMgrAwaken(bStopped, uTimerId, pOpaque);
}

// Tells only whether this very socket is in the table; a closing one still counts. SocketConnected
// uses it to tell outgoing connections, listed when created, from accepted ones.
bool CSipConnectionSvc::IsClientConnectionActive(const CSipClientSocket& rSocket) const
{
    TSocketList* const* ppList = m_mapClientConnections.FindPtr(
        KeyOf(rSocket.GetPeerAddr(), rSocket.GetTransport(), rSocket.GetDestinationId()));
    if (ppList == nullptr)
    {
        return false;
    }
    for (CSipClientSocket** pp = (*ppList)->GetFirst(); pp != nullptr; pp = (*ppList)->GetNext(pp))
    {
        if (*pp == &rSocket)
        {
            return true;
        }
    }
    return false;
}

// On success the socket is deleted and rSocket must not be used again. On failure it is left as it
// was.
QvResult CSipConnectionSvc::RemoveClientConnection(CSipClientSocket& rSocket)
{
    QvAssert(rSocket.GetPeerAddr().IsValid());
    const uint32_t uKey = KeyOf(rSocket.GetPeerAddr(), rSocket.GetTransport(), rSocket.GetDestinationId());
    TSocketList** ppList = m_mapClientConnections.FindPtr(uKey);
    if (ppList == nullptr)
    {
        QvTrace2(0, TRACE_NODE, "CSipConnectionSvc(%p)::RemoveClientConnection-Error: connection not listed.",
                 static_cast<void*>(this));
        return resFE_INVALID_STATE;
    }
    TSocketList* const pList = *ppList;
    for (CSipClientSocket** pp = pList->GetFirst(); pp != nullptr; pp = pList->GetNext(pp))
    {
        // The very socket: two entries with equal addresses may exist while one is closing.
        if (*pp != &rSocket)
        {
            continue;
        }
        // Must precede the deletion, or the LRU list would keep a pointer to a deleted socket. The
        // head may have changed, so the limits and the timer are looked at again.
        if (rSocket.GetSvcInfo(CSipClientSocket::eCONNECTION_SVC) != nullptr)
        {
            RemoveLruItem(rSocket);
            ManageClientConnections();
            QvTrace4(0, TRACE_NODE,
                     "CSipConnectionSvc(%p)::RemoveClientConnection-SetSvcInfo socket: %p, connection service info: 0.",
                     static_cast<void*>(this), static_cast<void*>(&rSocket));
        }
        pList->Erase(pp);
        delete &rSocket;
        // An empty list may not stay behind: ReportCompletedShutDownIfNeeded waits for the table
        // itself to be empty.
        if (pList->IsEmpty())
        {
            delete pList;
            m_mapClientConnections.Erase(uKey);
        }
        // Gives back storage after SetConnectionParameters has lowered the maximum; the extra
        // place is the one InsertClientConnection reserves.
        if (m_lstpLruConnections.GetCapacity() > ms_uMaxConnections + 1)
        {
            m_lstpLruConnections.ReduceCapacity(ms_uMaxConnections + 1);
        }
        return resS_OK;
    }
    return resFE_INVALID_STATE;
}

// ---- Commands ----

QvResult CSipConnectionSvc::ListenOnNetwork(ESipTransport eTransport, const CSocketAddr& rLocal,
                                            ISipTransportUser* pUser, void* pOpaque)
{
    if (m_pNetworkSideSvc == nullptr)
    {
        return resFE_SIPTRANSPORT_SHUTTING_DOWN;
    }
    QvResult res = resS_OK;
    // TCP and TLS get a server socket that accepts connections. Any other transport gets a client
    // socket without a peer, which both receives and sends.
    if (eTransport == eTCP || eTransport == eTLS)
    {
        for (CSipServerSocket** pp = m_lstpServerConnections.GetFirst(); pp != nullptr;
             pp = m_lstpServerConnections.GetNext(pp))
        {
            // Closing sockets count as well, so the address is free again only after SocketClosed.
            // The comparison uses the effective address, so a request for port 0 does not collide
            // with an earlier one whose port has been resolved.
            if ((*pp)->GetLocalAddr() == rLocal && (*pp)->GetTransport() == eTransport)
            {
                QvTrace2(0, TRACE_NODE, "CSipConnectionSvc(%p)::ListenOnNetwork-Error: connection already existing.",
                         static_cast<void*>(this));
                return resFE_NO_CONNECTION;
            }
        }
        int nResult = 0;
        CSipServerSocket* pServer =
            new (std::nothrow) CSipServerSocket(*m_pNetworkSideSvc, eTransport, rLocal, pUser, pOpaque, nResult);
        res = pServer == nullptr ? resFE_OUT_OF_MEMORY : static_cast<QvResult>(nResult);
        if (QV_SUCCEEDED(res))
        {
            // From here the list holds the socket until SocketClosed deletes it; if the append
            // fails, it is deleted below.
            res = m_lstpServerConnections.Append(pServer);
        }
        if (QV_FAILED(res))
        {
            delete pServer;
        }
    }
    else
    {
        if (FindListeningUdp(rLocal, eTransport, false) != nullptr)
        {
            QvTrace2(0, TRACE_NODE, "CSipConnectionSvc(%p)::ListenOnNetwork-Error: connection already existing.",
                     static_cast<void*>(this));
            return resFE_NO_CONNECTION;
        }
        int nResult = 0;
        // The default peer address is not valid, and that is what marks a listening socket in
        // SocketError, SocketClosed and Connect.
        CSipClientSocket* pSocket = new (std::nothrow) CSipClientSocket(
            *m_pNetworkSideSvc, eTransport, rLocal, CSocketAddr(), pUser, pOpaque, 0, CString(), nResult);
        res = pSocket == nullptr ? resFE_OUT_OF_MEMORY : static_cast<QvResult>(nResult);
        if (QV_SUCCEEDED(res))
        {
            res = m_lstpListeningClientConnections.Append(pSocket);
        }
        if (QV_FAILED(res))
        {
            delete pSocket;
        }
    }
    if (QV_SUCCEEDED(res))
    {
        QvTrace4(
            0, TRACE_NODE, "CSipConnectionSvc(%p)::ListenOnNetwork-New listening connection created on %s:%u over %s.",
            static_cast<void*>(this), rLocal.GetAddress(false).CStr(), rLocal.GetPort(), TransportName(eTransport));
    }
    else
    {
        QvTrace2(0, TRACE_NODE,
                 "CSipConnectionSvc(%p)::ListenOnNetwork-Could not create a new listening connection on %s:%u over %s.",
                 static_cast<void*>(this), rLocal.GetAddress(false).CStr(), rLocal.GetPort(),
                 TransportName(eTransport));
    }
    return res;
}

// Only starts the closure; the socket leaves its list in SocketClosed. Closing sockets are
// skipped, so a second call for the same address returns resFE_INVALID_STATE unless another
// listener matches.
QvResult CSipConnectionSvc::StopListeningOnNetwork(ESipTransport eTransport, const CSocketAddr& rLocal)
{
    if (eTransport == eTCP || eTransport == eTLS)
    {
        for (CSipServerSocket** pp = m_lstpServerConnections.GetFirst(); pp != nullptr;
             pp = m_lstpServerConnections.GetNext(pp))
        {
            // The requested or the effective address (a port of 0 was resolved at bind time).
            if ((*pp)->GetTransport() == eTransport &&
                ((*pp)->GetLocalAddr() == rLocal || (*pp)->GetRequestedAddr() == rLocal) && !(*pp)->IsClosing())
            {
                (*pp)->Close();
                return resS_OK;
            }
        }
    }
    else
    {
        CSipClientSocket* const pSocket = FindListeningUdp(rLocal, eTransport, true);
        if (pSocket != nullptr)
        {
            pSocket->Close();
            return resS_OK;
        }
    }
    QvTrace2(0, TRACE_NODE,
             "CSipConnectionSvc(%p)::StopListeningOnNetwork-StopListening called on absent socket: %s:%u over %s.",
             static_cast<void*>(this), rLocal.GetAddress(false).CStr(), rLocal.GetPort(), TransportName(eTransport));
    return resFE_INVALID_STATE;
}

// Provides a connection that neither idle time nor the limits will close, either by taking a
// managed one out of the LRU list or by opening a new one. GetClientConnection is asked not to
// create, since it would list the new socket as managed.
QvResult CSipConnectionSvc::Connect(const CSocketAddr& rLocal, const CSocketAddr& rPeer, ESipTransport eTransport,
                                    const CString& rstrPeerHostName, unsigned int uDestinationId)
{
    QvTrace8(0, TRACE_NODE, "CSipConnectionSvc(%p)::Connect-rstrPeerHostName=%s", static_cast<void*>(this),
             rstrPeerHostName.CStr());
    CSipClientSocket* pSocket = nullptr;
    // Over TLS only a connection checked against the same name is made persistent.
    const QvResult res =
        GetClientConnection(rLocal, rPeer, eTransport, rstrPeerHostName, false, uDestinationId, pSocket);
    if (QV_SUCCEEDED(res) && !pSocket->GetPeerAddr().IsValid())
    {
        // A listening UDP socket is no connection to make persistent.
        pSocket = nullptr;
    }
    if (pSocket != nullptr)
    {
        // A record means that the connection is managed and can be converted; without one it is
        // persistent already, which is reported as resFE_UNEXPECTED.
        if (pSocket->GetSvcInfo(CSipClientSocket::eCONNECTION_SVC) != nullptr)
        {
            RemoveLruItem(*pSocket);
            ManageClientConnections();
            return pSocket->IsConnected() ? resS_OK : resS_SIPTRANSPORT_CONNECTING;
        }
        QvTrace2(0, TRACE_NODE, "CSipConnectionSvc(%p)::Connect-persistent connection already existing",
                 static_cast<void*>(this));
        return resFE_UNEXPECTED;
    }
    // Two outcomes lead to a new connection: none was found, or only a listening UDP socket was,
    // in which case the pointer was cleared above. Other errors, such as an invalid address, end
    // as resFE_FAIL.
    if (QV_SUCCEEDED(res) || res == resFE_NO_CONNECTION)
    {
        if (m_pNetworkSideSvc == nullptr)
        {
            return resFE_SIPTRANSPORT_SHUTTING_DOWN;
        }
        int nResult = 0;
        pSocket = new (std::nothrow) CSipClientSocket(*m_pNetworkSideSvc, eTransport, rLocal, rPeer, nullptr, nullptr,
                                                      uDestinationId, rstrPeerHostName, nResult);
        QvResult resNew = pSocket == nullptr ? resFE_OUT_OF_MEMORY : static_cast<QvResult>(nResult);
        if (QV_SUCCEEDED(resNew))
        {
            // Listed without a place in the LRU list. After a failure it is not in the table
            // either, so deleting it below leaves nothing behind.
            resNew = InsertClientConnection(*pSocket, false);
        }
        if (QV_FAILED(resNew))
        {
            QvTrace2(
                0, TRACE_NODE, "CSipConnectionSvc(%p)::Connect-Could not add persistent connection for %s:%u over %s.",
                static_cast<void*>(this), rPeer.GetAddress(false).CStr(), rPeer.GetPort(), TransportName(eTransport));
            delete pSocket;
            return resNew;
        }
        QvTrace4(0, TRACE_NODE, "CSipConnectionSvc(%p)::Connect-Persistent connection added for %s:%u over %s.",
                 static_cast<void*>(this), rPeer.GetAddress(false).CStr(), rPeer.GetPort(), TransportName(eTransport));
        // Says only that the attempt has begun; its outcome arrives later through SocketConnected
        // or SocketError.
        return resS_SIPTRANSPORT_CONNECTING;
    }
    QvTrace2(0, TRACE_NODE, "CSipConnectionSvc(%p)::Connect-Error when seeking connection.", static_cast<void*>(this));
    return resFE_FAIL;
}

QvResult CSipConnectionSvc::Disconnect(const CSocketAddr& rLocal, const CSocketAddr& rPeer, ESipTransport eTransport,
                                       unsigned int uDestinationId)
{
    // Port 0 acts as a wildcard in GetClientConnection, so it could select and close a connection
    // other than the one meant.
    if (rLocal.GetPort() == 0)
    {
        QvTrace2(0, TRACE_NODE, "CSipConnectionSvc(%p)::Disconnect-Invalid local address, port is 0",
                 static_cast<void*>(this));
        QvTrace2(0, TRACE_NODE, "CSipConnectionSvc(%p)::Disconnect-No socket to disconnect.", static_cast<void*>(this));
        return resFE_FAIL;
    }
    CSipClientSocket* pSocket = nullptr;
    // The empty name lets a TLS connection match whichever host it was opened for. The result is
    // not needed, as the pointer stays null on failure.
    GetClientConnection(rLocal, rPeer, eTransport, CString(), false, uDestinationId, pSocket);
    if (pSocket == nullptr || !pSocket->GetPeerAddr().IsValid())
    {
        QvTrace2(0, TRACE_NODE, "CSipConnectionSvc(%p)::Disconnect-No socket to disconnect.", static_cast<void*>(this));
        return resFE_FAIL;
    }
    // Reached only when a destination id is given, because the other lookups pass over closing
    // sockets.
    if (pSocket->IsClosing())
    {
        return resS_OK;
    }
    QvTrace4(0, TRACE_NODE, "CSipConnectionSvc(%p)::Disconnect-Removing persistent socket connected to: %s:%u over %s.",
             static_cast<void*>(this), rPeer.GetAddress(false).CStr(), rPeer.GetPort(), TransportName(eTransport));
    // Works for managed connections too. Taking the socket off the LRU list first keeps the idle
    // management from closing it a second time.
    RemoveLruItem(*pSocket);
    pSocket->Close();
    ManageClientConnections();
    return resS_OK;
}

// rLocal goes in as the wanted local address, possibly with port 0, and comes out as the full
// address of the socket found. It is unchanged on failure. A listening UDP socket also counts as
// found.
QvResult CSipConnectionSvc::GetLocalPort(CSocketAddr& rLocal, const CSocketAddr& rPeer, ESipTransport eTransport,
                                         unsigned int uDestinationId)
{
    CSipClientSocket* pSocket = nullptr;
    GetClientConnection(rLocal, rPeer, eTransport, CString(), false, uDestinationId, pSocket);
    if (pSocket == nullptr)
    {
        QvTrace2(0, TRACE_NODE, "CSipConnectionSvc(%p)::GetLocalPort-No connection to %s:%u over %s.",
                 static_cast<void*>(this), rPeer.GetAddress(false).CStr(), rPeer.GetPort(), TransportName(eTransport));
        return resFE_FAIL;
    }
    rLocal = pSocket->GetLocalAddr();
    return resS_OK;
}

// ---- Chain ----

QvResult CSipConnectionSvc::SendToNetwork(CSipPacket& rPacket, CSipClientSocket* pSocket, ISipTransportUser* pUser,
                                          void* pOpaque)
{
    // This service chooses the socket, so none may have been chosen before the packet gets here.
    QvAssert(pSocket == nullptr);
    // The name a persistent connection chose for the packet, else its target's.
    const CString& strHost = !rPacket.GetPeerHostName().IsEmpty() ? rPacket.GetPeerHostName()
                                                                  : rPacket.GetTargetUri().GetHostPort().GetHost();
    CSipClientSocket* pFound = nullptr;
    const QvResult res =
        GetClientConnection(rPacket.GetLocalAddr(), rPacket.GetPeerAddr(), rPacket.GetTransport(), strHost,
                            rPacket.GetNewConnectionAllowed(), rPacket.GetDestinationId(), pFound);
    if (QV_FAILED(res))
    {
        // Told here: whoever gets a result from SendToNetwork never reports it again.
        if (pUser != nullptr)
        {
            QvTrace4(0, TRACE_NODE, "CSipConnectionSvc(%p)::SendToNetwork-Reporting EvCommandResult(%d, %p)",
                     static_cast<void*>(this), static_cast<int>(res), pOpaque);
            pUser->EvCommandResult(static_cast<int>(res), pOpaque);
        }
        return res;
    }
    // Moves the socket to the end of the LRU list before the limits are applied, so the connection
    // about to be used is the last candidate for closing. Persistent and listening sockets have no
    // record and are unaffected.
    NetworkActivity(*pFound);
    return CSipTransportSvc::SendToNetwork(rPacket, pFound, pUser, pOpaque);
}

void CSipConnectionSvc::ReceivedFromNetwork(CSipPacket* pPacket, CSipClientSocket* pSocket)
{
    QvAssert(pSocket != nullptr);
    // A packet without a socket is still passed on; there is just no activity to note.
    if (pSocket != nullptr)
    {
        NetworkActivity(*pSocket);
    }
    CSipTransportSvc::ReceivedFromNetwork(pPacket, pSocket);
}

void CSipConnectionSvc::SocketConnected(CSipClientSocket& rSocket)
{
    // An outgoing connection is listed already and goes straight on. An accepted one is listed as
    // managed here, an attempt that is skipped while shutting down. When it cannot be kept, the
    // rest of the chain does not hear of the connection from here.
    if (!IsClientConnectionActive(rSocket) && (m_bShuttingDown || QV_FAILED(InsertClientConnection(rSocket, true))))
    {
        // Accepted while shutting down (or no room to manage it): listed only so that its
        // closure finds and deletes it, and closed at once.
        InsertClientConnection(rSocket, false);
        rSocket.Close();
        return;
    }
    CSipTransportSvc::SocketConnected(rSocket);
}

void CSipConnectionSvc::SocketError(CSipClientSocket& rSocket, int nError)
{
    // An error on a listening UDP socket is passed on but does not close it, since it serves all
    // peers and not just one connection.
    const bool bListeningUdp = !rSocket.GetPeerAddr().IsValid();
    if (!rSocket.IsClosing() && !bListeningUdp)
    {
        RemoveLruItem(rSocket);
        rSocket.Close();
    }
    CSipTransportSvc::SocketError(rSocket, nError);
}

// The chain is told first, while the socket still exists; the code after that deletes it, so
// rSocket may not be used once it has been removed. The validity of the peer address decides which
// container holds it.
void CSipConnectionSvc::SocketClosed(CSipClientSocket& rSocket, ISipTransportObserver::EClosureType eClosure)
{
    CSipTransportSvc::SocketClosed(rSocket, eClosure);
    if (rSocket.GetPeerAddr().IsValid())
    {
        if (QV_FAILED(RemoveClientConnection(rSocket)))
        {
            QvTrace2(0, TRACE_NODE, "CSipConnectionSvc(%p)::SocketClosed-Trying to remove an absent connection.",
                     static_cast<void*>(this));
        }
    }
    else
    {
        bool bFound = false;
        for (CSipClientSocket** pp = m_lstpListeningClientConnections.GetFirst(); pp != nullptr;
             pp = m_lstpListeningClientConnections.GetNext(pp))
        {
            if (*pp == &rSocket)
            {
                m_lstpListeningClientConnections.Erase(pp);
                delete &rSocket;
                bFound = true;
                break;
            }
        }
        if (!bFound)
        {
            QvTrace2(0, TRACE_NODE, "CSipConnectionSvc(%p)::SocketClosed-Trying to remove an absent connection.",
                     static_cast<void*>(this));
        }
    }
    // Each closure may be the last one that a shutdown is waiting for.
    ReportCompletedShutDownIfNeeded();
}

void CSipConnectionSvc::SocketError(CSipServerSocket& rSocket, int /*nError*/)
{
    if (!rSocket.IsClosing())
    {
        rSocket.Close();
    }
}

// Unlists and deletes the server socket that Close() had begun to close. Connections it accepted
// are listed separately and stay.
void CSipConnectionSvc::SocketClosed(CSipServerSocket& rSocket)
{
    bool bFound = false;
    for (CSipServerSocket** pp = m_lstpServerConnections.GetFirst(); pp != nullptr;
         pp = m_lstpServerConnections.GetNext(pp))
    {
        if (*pp == &rSocket)
        {
            m_lstpServerConnections.Erase(pp);
            delete &rSocket;
            bFound = true;
            break;
        }
    }
    QvAssert(bFound);
    ReportCompletedShutDownIfNeeded();
}

// ---- Shutdown ----

QvResult CSipConnectionSvc::SpecificShutdown(ISipTransportUser* pUser, void* pOpaque)
{
    // The second caller gets its own refusal, while the user and opaque value of the first request
    // are kept for the final report.
    if (m_bShuttingDown)
    {
        QvTrace2(0, TRACE_NODE, "CSipConnectionSvc(%p)::SpecificShutdown-Already shutting down.",
                 static_cast<void*>(this));
        if (pUser != nullptr)
        {
            QvTrace4(0, TRACE_NODE, "CSipConnectionSvc(%p)::SpecificShutdown-Reporting EvCommandResult(%d, %p)",
                     static_cast<void*>(this), static_cast<int>(resFE_SIPTRANSPORT_SHUTTING_DOWN), pOpaque);
            pUser->EvCommandResult(static_cast<int>(resFE_SIPTRANSPORT_SHUTTING_DOWN), pOpaque);
        }
        return resFE_SIPTRANSPORT_SHUTTING_DOWN;
    }
    // With no network side neither GetClientConnection nor ListenOnNetwork creates sockets any
    // more, and the flag makes SocketConnected close late accepted ones. Both are set before
    // anything is closed.
    m_pNetworkSideSvc = nullptr;
    m_bShuttingDown = true;
    m_pShutdownUser = pUser;
    m_pShutdownOpaque = pOpaque;
    // Close() may not report synchronously, but walk copies all the same: a socket may go away.
    CVector<CSipClientSocket*> vecpClients;
    for (unsigned int u = 0; u < m_mapClientConnections.GetSize(); ++u)
    {
        TSocketList* const pList = m_mapClientConnections.GetAt(u)->second;
        for (CSipClientSocket** pp = pList->GetFirst(); pp != nullptr; pp = pList->GetNext(pp))
        {
            vecpClients.Append(*pp);
        }
    }
    for (CSipClientSocket** pp = m_lstpListeningClientConnections.GetFirst(); pp != nullptr;
         pp = m_lstpListeningClientConnections.GetNext(pp))
    {
        vecpClients.Append(*pp);
    }
    CVector<CSipServerSocket*> vecpServers;
    for (CSipServerSocket** pp = m_lstpServerConnections.GetFirst(); pp != nullptr;
         pp = m_lstpServerConnections.GetNext(pp))
    {
        vecpServers.Append(*pp);
    }
    for (unsigned int u = 0; u < vecpClients.GetSize(); ++u)
    {
        // Done even for sockets already closing. With the LRU list emptied, the idle management
        // has nothing left to act on while the closures finish.
        RemoveLruItem(*vecpClients[u]);
        if (!vecpClients[u]->IsClosing())
        {
            vecpClients[u]->CloseForShutdown();
        }
    }
    for (unsigned int u = 0; u < vecpServers.GetSize(); ++u)
    {
        if (!vecpServers[u]->IsClosing())
        {
            vecpServers[u]->Close();
        }
    }
    StopTimer(uIDLE_TIMER);
    // With no sockets open no SocketClosed will follow, so the report has to come from here, and
    // the user is then called before this function returns.
    ReportCompletedShutDownIfNeeded();
    return resS_OK;
}

void CSipConnectionSvc::ReportCompletedShutDownIfNeeded()
{
    // A null user means that nobody asked for a report or that it has already been given.
    if (!m_bShuttingDown || !m_mapClientConnections.IsEmpty() || !m_lstpServerConnections.IsEmpty() ||
        !m_lstpListeningClientConnections.IsEmpty() || m_pShutdownUser == nullptr)
    {
        return;
    }
    // Cleared before the call, so the report is given only once even if the user's handler leads
    // back here.
    ISipTransportUser* const pUser = m_pShutdownUser;
    void* const pOpaque = m_pShutdownOpaque;
    m_pShutdownUser = nullptr;
    m_pShutdownOpaque = nullptr;
    QvTrace4(0, TRACE_NODE, "CSipConnectionSvc(%p)::ReportCompletedShutDownIfNeeded-Reporting EvCommandResult(%d, %p)",
             static_cast<void*>(this), 0, pOpaque);
    pUser->EvCommandResult(static_cast<int>(resS_OK), pOpaque);
}
