/*
 * Keeps long-lived SIP connections to chosen peers, reopens them after failures and steers packets
 * onto them. An entry goes from Establish through optional resolution to Connect, which tries
 * targets one at a time through Initiate; ConnectedStep and FailureStep settle the outcome, and
 * Remove ends the entry. Transport and resolver callbacks post messages, and the Internal handlers
 * look the entry up again by id or addresses, because it may have gone meanwhile. The uState flags
 * and m_bConnecting decide what a late event may still do. Initialize must supply the transport
 * manager before a list is built.
 */
#include "SipStack/SipCoreSvc/CSipPersistentConnectionList.h"

#include <algorithm>
#include <new>

#include "Framework/Basic/COwned.h"
#include "Framework/ServicingThread/EventDrivenPosting.h"
#include "SipStack/SipCore/CSipCoreConfig.h"
#include "SipStack/SipCore/CSipNetworkInterfaceList.h"
#include "SipStack/SipCore/SipCoreGlobals.h"
#include "SipStack/SipCore/SipCoreResult.h"
#include "SipStack/SipCoreSvc/CSipPersistentConnectionLocator.h"
#include "SipStack/SipCoreSvc/ISipPersistentConnectionMgr.h"
#include "SipStack/SipCoreSvc/SipConnectionSvcTrace.h"
#include "SipStack/SipParser/CGenParamList.h"
#include "SipStack/SipParser/CGenericParam.h"
#include "SipStack/SipParser/CHeaderDefinition.h"
#include "SipStack/SipParser/CHeaderList.h"
#include "SipStack/SipParser/CSipHeader.h"
#include "SipStack/SipParser/CSipPacket.h"
#include "SipStack/SipParser/CSipUri.h"
#include "SipStack/SipTransport/ISipTransportMgr.h"
#include "SipStack/SipTransport/SipTlsPeerName.h"

#define TRACE_NODE (&g_stSipCoreCSipPersistentConnectionList)

namespace
{
// The first retry waits 30 seconds, and no backoff delay exceeds 480 seconds; FailureStep starts
// over at the base once doubling would pass that limit.
const uint64_t uBASE_RETRY_DELAY_MS = 30000;
const uint64_t uMAX_RETRY_DELAY_MS = 480000;
// Last error when every target was tried (or none was found) and nothing else was recorded.
const QvResult resFE_NO_TARGET_LEFT = static_cast<QvResult>(0x80028401u);
const uint16_t uSIP_PORT = 5060;
const uint16_t uSIPS_PORT = 5061;

// Running counter behind m_uTimerId. It is incremented before use, so the first entry gets 1. The
// same number serves as timer id, as connection id in the transport's command data and as the
// resolver's opaque value.
unsigned gs_uTimerId = 0;

// The URI to locate for a host, port and transport; null for a transport the list cannot use.
CSipUri* NewUriToResolve(const CString& rstrHost, uint16_t uPort, ESipTransport eTransport)
{
    // TLS runs over TCP, so both are named tcp here; the secure URI form set further down is what
    // tells them apart.
    const char* pszTransport = eTransport == eUDP                           ? "udp"
                               : (eTransport == eTCP || eTransport == eTLS) ? "tcp"
                                                                            : nullptr;
    if (pszTransport == nullptr)
    {
        QvTrace2(0, TRACE_NODE, "CSipPersistentConnectionList::NewUriToResolve-Unsupported transport");
        return nullptr;
    }
    CSipUri* pUri = new (std::nothrow) CSipUri();
    CGenParamList* pParams = new (std::nothrow) CGenParamList();
    CGenericParam* pTransport =
        new (std::nothrow) CGenericParam(CGenericParam::eCS_SIPURI_PARAM, CString("transport"), CString(pszTransport));
    // The three allocations are checked together. Deleting a null pointer does nothing, so
    // whichever of them succeeded is freed without separate cases.
    if (pUri == nullptr || pParams == nullptr || pTransport == nullptr)
    {
        delete pUri;
        delete pParams;
        delete pTransport;
        return nullptr;
    }
    pUri->Set(rstrHost, uPort, CString(), eTransport == eTLS ? CSipUri::eSECURE : CSipUri::eUNSECURE);
    pParams->Append(pTransport);
    pUri->SetParamList(pParams);
    return pUri;
}

bool SameLocal(const CSocketAddr& rEntry, const CSocketAddr& rEvent)
{
    // An entry bound to any interface learns its address from the transport's report.
    const bool bAddress = !rEntry.IsValidAddress() || rEntry.IsEqualAddress(rEvent);
    // Port 0 in the entry means that no port is known yet and matches every reported port. An
    // entry at port 5070 matches a report for 5070 only, while an entry at port 0 matches a report
    // for 49152 as well.
    return bAddress && (rEntry.GetPort() == 0 || rEntry.GetPort() == rEvent.GetPort());
}
}  // namespace

// A null handle stands for any local interface, so EstablishCommon skips the interface lookup for
// it and Initiate picks the address for each target instead.
void* const CSipPersistentConnectionList::opqLOCAL_ADDRESS_ANY = nullptr;
ISipTransportMgr* CSipPersistentConnectionList::ms_pTransportMgr = nullptr;

QvResult CSipPersistentConnectionList::InitializeCSipPersistentConnectionList()
{
    ms_pTransportMgr = nullptr;
    return resS_OK;
}

void CSipPersistentConnectionList::FinalizeCSipPersistentConnectionList()
{
    ms_pTransportMgr = nullptr;
}

// Keeps the address only, so the manager must outlive its use by the lists. Without this call a
// list registers no observer, and Initiate refuses every attempt with resFE_INVALID_STATE.
void CSipPersistentConnectionList::Initialize(ISipTransportMgr& rTransportMgr)
{
    ms_pTransportMgr = &rTransportMgr;
}

CSipPersistentConnectionList::CSipPersistentConnectionList()
    : CSipPersistentConnectionList(g_pCoreThread, CSipPersistentConnectionLocator::Create(g_pResolverThread))
{
    QvAssert(g_pResolverThread != nullptr);
}

CSipPersistentConnectionList::CSipPersistentConnectionList(IEComUnknown* pCoreThread,
                                                           ISipPersistentConnectionLocator* pLocator)
    : m_pLocator(pLocator), m_bShutdown(false), m_uPendingResolutions(0), m_bReleaseAsked(false), m_bReleased(false)
{
    QvAssert(pCoreThread != nullptr);
    // Activation ties the object to the core thread, where the posted messages are handled. It
    // comes before the observer registration, so that transport events arriving from then on have
    // a thread to be posted to.
    if (pCoreThread != nullptr)
    {
        const QvResult res = Activate(pCoreThread);
        QvAssert(QV_SUCCEEDED(res));
    }
    QvAssert(ms_pTransportMgr != nullptr);
    if (ms_pTransportMgr != nullptr)
    {
        ms_pTransportMgr->AddObserverA(this, ISipTransportObserver::eNORMAL_PRIORITY);
    }
}

CSipPersistentConnectionList::~CSipPersistentConnectionList()
{
    // The locator belongs to the list, which gives it back here. ReleaseWhenIdle holds back the
    // final release while counted resolutions are pending, as those still carry a pointer to this
    // list.
    if (m_pLocator != nullptr)
    {
        m_pLocator->Release();
    }
    // Nobody is told any more: the stack is going away.
    for (SConnectionData* p : m_vecpstConnections)
    {
        DeleteRecords(*p);
        delete p;
    }
}

// ---- Helpers ----

CSipPersistentConnectionList::ERetryMode CSipPersistentConnectionList::Mode(const SConnectionData& r)
{
    // A default mode behaves as exponential backoff. Code that compares eRetryMode directly sees
    // the unmapped value, which makes no difference where only eRETRY_NONE is tested.
    return r.eRetryMode == eRETRY_DEFAULT ? eRETRY_EXPONENTIAL_BACKOFF : r.eRetryMode;
}

bool CSipPersistentConnectionList::IsActive(const SConnectionData& r)
{
    // An entry that waits for a retry or is still resolving is not active. It therefore does not
    // block a second Establish to the same peer; DuplicatesAttempt catches the clash later, when
    // an attempt is about to start.
    return (r.uState & eSTATE_CONNECTED) != 0 || r.m_bConnecting;
}

// The handle is only compared with the stored addresses and not dereferenced, so a handle of an
// entry already removed can be passed in.
CSipPersistentConnectionList::SConnectionData* CSipPersistentConnectionList::Find(const void* opqConnection) const
{
    for (SConnectionData* p : m_vecpstConnections)
    {
        if (p == opqConnection)
        {
            return p;
        }
    }
    return nullptr;
}

// Used wherever an entry may have been deleted since the id was noted. An address could be taken
// by a later entry, whereas ids come from a running counter.
CSipPersistentConnectionList::SConnectionData* CSipPersistentConnectionList::FindById(unsigned uId) const
{
    for (SConnectionData* p : m_vecpstConnections)
    {
        if (p->m_uTimerId == uId)
        {
            return p;
        }
    }
    return nullptr;
}

// With bActiveOnly set, entries that are neither connected nor connecting are passed over, so a
// report cannot be attributed to an entry that merely waits for its retry. The first match in
// order of establishment wins.
CSipPersistentConnectionList::SConnectionData* CSipPersistentConnectionList::FindByAddresses(const CSocketAddr& rLocal,
                                                                                             const CSocketAddr& rPeer,
                                                                                             ESipTransport eTransport,
                                                                                             bool bActiveOnly) const
{
    for (SConnectionData* p : m_vecpstConnections)
    {
        if ((!bActiveOnly || IsActive(*p)) && p->eTransport == eTransport && p->peerAddr == rPeer &&
            SameLocal(p->localAddr, rLocal))
        {
            return p;
        }
    }
    return nullptr;
}

// Compares what the callers asked for, not the addresses actually in use, since a new entry by
// host has no resolved peer yet. Only active entries count.
bool CSipPersistentConnectionList::IsDuplicate(const SConnectionData& rNew) const
{
    for (const SConnectionData* p : m_vecpstConnections)
    {
        if (p == &rNew || !IsActive(*p) || p->eTransport != rNew.eTransport ||
            p->opqLocalAddress != rNew.opqLocalAddress || p->uPeerPort != rNew.uPeerPort ||
            !(p->m_strPeerHostnameToResolve == rNew.m_strPeerHostnameToResolve))
        {
            continue;
        }
        // By address the names are empty: the peers themselves must be the same.
        const bool bSamePeer = !p->m_strPeerHostnameToResolve.IsEmpty() || p->peerAddr == rNew.peerAddr;
        // An active entry that asked for port 0 blocks a new request for any local port to the
        // same peer. One that asked for 5070 blocks only another request for 5070; a new request
        // for port 0 passes here and is compared again in DuplicatesAttempt.
        if (bSamePeer && (p->uLocalPort == 0 || p->uLocalPort == rNew.uLocalPort))
        {
            return true;
        }
    }
    return false;
}

// The second duplicate check, made once the target and local address of an attempt are known. Two
// host names that resolve to one peer pass IsDuplicate but meet here. If this entry asks for local
// port 0, an active connection from the same local address to that peer counts whatever its port.
bool CSipPersistentConnectionList::DuplicatesAttempt(const SConnectionData& rEntry) const
{
    for (const SConnectionData* p : m_vecpstConnections)
    {
        if (p != &rEntry && IsActive(*p) && p->eTransport == rEntry.eTransport && p->peerAddr == rEntry.peerAddr &&
            p->localAddr.IsEqualAddress(rEntry.localAddr) &&
            (p->localAddr.GetPort() == rEntry.localAddr.GetPort() || rEntry.localAddr.GetPort() == 0))
        {
            return true;
        }
    }
    return false;
}

// Leaves the pointer null, so it can be called repeatedly and on entries that never had records.
void CSipPersistentConnectionList::DeleteRecords(SConnectionData& rEntry)
{
    delete rEntry.m_plststRecords;
    rEntry.m_plststRecords = nullptr;
}

void CSipPersistentConnectionList::StopRetryTimer(SConnectionData& rEntry)
{
    // The flag tells whether a timer is outstanding, so StopTimer is called only for an entry
    // marked as waiting. The flag is cleared first, so the entry no longer counts as waiting.
    if ((rEntry.uState & eSTATE_WAITING_RETRY) != 0)
    {
        rEntry.uState &= ~eSTATE_WAITING_RETRY;
        StopTimer(rEntry.m_uTimerId);
    }
}

// ---- Establish, terminate, query ----

QvResult CSipPersistentConnectionList::Establish(ESipTransport eTransport, void* opqLocalAddress, uint16_t uLocalPort,
                                                 const CSocketAddr& rPeerAddr, ISipPersistentConnectionMgr* pMgr,
                                                 void*& ropqConnection, const CString* pstrPeerHostName,
                                                 ERetryMode eRetryMode, unsigned int uDestinationId)
{
    SConnectionData* pEntry = new (std::nothrow) SConnectionData();
    if (pEntry == nullptr)
    {
        return resFE_OUT_OF_MEMORY;
    }
    pEntry->eTransport = eTransport;
    pEntry->opqLocalAddress = opqLocalAddress;
    pEntry->uLocalPort = uLocalPort;
    pEntry->peerAddr = rPeerAddr;
    // The port is kept apart from peerAddr, because Connect overwrites peerAddr with resolved
    // targets while a new resolution starts from uPeerPort.
    pEntry->uPeerPort = rPeerAddr.GetPort();
    // Without a name a TLS peer is checked against its address, never against nothing.
    pEntry->strPeerHostName =
        pstrPeerHostName != nullptr && !pstrPeerHostName->IsEmpty() ? *pstrPeerHostName : rPeerAddr.GetAddress(false);
    pEntry->pMgr = pMgr;
    pEntry->eRetryMode = eRetryMode;
    pEntry->uDestinationId = uDestinationId;
    return EstablishCommon(pEntry, ropqConnection);
}

QvResult CSipPersistentConnectionList::Establish(ESipTransport eTransport, void* opqLocalAddress, uint16_t uLocalPort,
                                                 const CString& rstrPeerHost, uint16_t uPeerPort,
                                                 ISipPersistentConnectionMgr* pMgr, void*& ropqConnection,
                                                 ERetryMode eRetryMode, unsigned int uDestinationId)
{
    SConnectionData* pEntry = new (std::nothrow) SConnectionData();
    if (pEntry == nullptr)
    {
        return resFE_OUT_OF_MEMORY;
    }
    pEntry->eTransport = eTransport;
    pEntry->opqLocalAddress = opqLocalAddress;
    pEntry->uLocalPort = uLocalPort;
    // A non-empty name makes EstablishCommon take the resolving path. peerAddr stays unset until
    // Connect copies a resolved target into it.
    pEntry->m_strPeerHostnameToResolve = rstrPeerHost;
    pEntry->strPeerHostName = rstrPeerHost;
    pEntry->uPeerPort = uPeerPort;
    pEntry->pMgr = pMgr;
    pEntry->eRetryMode = eRetryMode;
    pEntry->uDestinationId = uDestinationId;
    return EstablishCommon(pEntry, ropqConnection);
}

// Shared end of both Establish forms: validates the entry, puts it in the list and starts
// resolving or connecting. On failure the entry is freed and ropqConnection is left untouched; on
// success the list owns the entry and its address becomes the handle.
QvResult CSipPersistentConnectionList::EstablishCommon(SConnectionData* pEntry, void*& ropqConnection)
{
    // Freed on every refusal; kept by the list once established.
    COwned<SConnectionData> pOwnedEntry(pEntry);
    pEntry->m_uTimerId = ++gs_uTimerId;
    QvResult res = resS_OK;
    // A manager is mandatory, since the later steps call pMgr without checking it for null.
    if (pEntry->pMgr == nullptr)
    {
        res = resFE_INVALID_ARGUMENT;
    }
    else if (m_bShutdown)
    {
        res = resFE_FAIL;
    }
    else if (pEntry->opqLocalAddress != opqLOCAL_ADDRESS_ANY)
    {
        CSocketAddr interfaceAddr;
        const CSipNetworkInterfaceList* pInterfaces = CSipCoreConfig::ms_pNetworkInterfaceList;
        if (pInterfaces == nullptr ||
            QV_FAILED(pInterfaces->FindNetworkInterface(pEntry->opqLocalAddress, interfaceAddr)))
        {
            res = resFE_INVALID_ARGUMENT;
        }
        else
        {
            pEntry->localAddr = interfaceAddr;
            // Only the interface address is wanted here. Initiate puts in the requested local port
            // before each attempt.
            pEntry->localAddr.SetPort(0);
        }
    }
    if (QV_SUCCEEDED(res) && IsDuplicate(*pEntry))
    {
        res = static_cast<QvResult>(0x80000009u);
    }
    if (QV_FAILED(res))
    {
        QvTrace2(0, TRACE_NODE, "CSipPersistentConnectionList(%p)::Establish-refused (%x)", static_cast<void*>(this),
                 res);
        return res;
    }
    // The entry must be in the list before anything starts. A synchronous answer can run Connect
    // and FailureStep at once, and these use FindById, and Remove uses the list position, to work
    // on the entry.
    m_vecpstConnections.push_back(pEntry);
    if (!pEntry->m_strPeerHostnameToResolve.IsEmpty())
    {
        pEntry->uState = eSTATE_RESOLVING;
        res = StartResolution(pEntry);
        if (QV_FAILED(res))
        {
            // The list has to let go of the entry before returning, because pOwnedEntry then frees
            // it and the list would keep a dangling pointer.
            m_vecpstConnections.pop_back();
            DeleteRecords(*pEntry);
            return res == resFE_INVALID_ARGUMENT ? res : resFE_FAIL;
        }
    }
    else
    {
        const ESipTransport eTransport = pEntry->eTransport;
        if (eTransport != eUDP && eTransport != eTCP && eTransport != eTLS)
        {
            m_vecpstConnections.pop_back();
            return resFE_INVALID_ARGUMENT;
        }
        // Without a port the transport's default is used: a TCP peer given with port 0 is
        // contacted at 5060, a TLS peer at 5061. uPeerPort is updated too, so that a later
        // resolution and the duplicate check see the port really used.
        if (pEntry->peerAddr.GetPort() == 0)
        {
            QvTrace4(0, TRACE_NODE,
                     "CSipPersistentConnectionList(%p)::Establish-Peer port invalid, changing it to transport's "
                     "default port.",
                     static_cast<void*>(this));
            pEntry->peerAddr.SetPort(eTransport == eTLS ? uSIPS_PORT : uSIP_PORT);
            pEntry->peerAddr.ConvertToOsSpecific();
            pEntry->uPeerPort = pEntry->peerAddr.GetPort();
        }
        pEntry->uState = eSTATE_CONNECTING;
        if (QV_FAILED(Initiate(*pEntry)))
        {
            m_vecpstConnections.erase(std::find(m_vecpstConnections.begin(), m_vecpstConnections.end(), pEntry));
            return resFE_FAIL;
        }
    }
    pOwnedEntry.release();
    ropqConnection = pEntry;
    return resS_OK;
}

// Returns resSW_SIPCORE_WAIT_ASYNC_RESPONSE when a disconnect was requested; the entry then stays
// until the close is reported or the disconnect is refused. A second call on an entry already
// terminating fails with resFE_FAIL.
QvResult CSipPersistentConnectionList::Terminate(void* opqConnection)
{
    SConnectionData* pEntry = Find(opqConnection);
    if (pEntry == nullptr)
    {
        QvTrace2(0, TRACE_NODE, "CSipPersistentConnectionList(%p)::Terminate-Cannot remove unknown opqConnection",
                 static_cast<void*>(this));
        return resFE_INVALID_ARGUMENT;
    }
    if ((pEntry->uState & eSTATE_TERMINATING) != 0)
    {
        return resFE_FAIL;
    }
    QvResult res = resS_OK;
    if ((pEntry->uState & eSTATE_CONNECTED) != 0 && (pEntry->uState & eSTATE_FAILED) == 0)
    {
        if (ms_pTransportMgr == nullptr)
        {
            res = resFE_FAIL;
        }
        else
        {
            Disconnect(*pEntry);
            res = resSW_SIPCORE_WAIT_ASYNC_RESPONSE;
        }
    }
    pEntry->uState |= eSTATE_TERMINATING;
    // No further event is due for an entry that waits for its retry, nor is one needed for an
    // unconnected entry without retries, so both are removed at once. Other unconnected entries
    // keep the flag: a pending resolution ends in Connect, which removes them, and a connection
    // that still succeeds is disconnected by ConnectedStep.
    const bool bWaiting = (pEntry->uState & eSTATE_WAITING_RETRY) != 0;
    const bool bIdleForGood = (pEntry->uState & eSTATE_CONNECTED) == 0 && pEntry->eRetryMode == eRETRY_NONE;
    if (bWaiting || bIdleForGood)
    {
        Remove(pEntry);
    }
    return res;
}

QvResult CSipPersistentConnectionList::GetConnection(void* opqConnection, ESipTransport& reTransport,
                                                     const CSocketAddr*& rpLocal, const CSocketAddr*& rpPeer,
                                                     CString* pstrPeerHost) const
{
    // The outputs are cleared first, so a caller with an unknown handle gets nulls rather than
    // leftovers.
    reTransport = static_cast<ESipTransport>(0);
    rpLocal = nullptr;
    rpPeer = nullptr;
    if (pstrPeerHost != nullptr)
    {
        *pstrPeerHost = CString();
    }
    const SConnectionData* pEntry = Find(opqConnection);
    if (pEntry == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    reTransport = pEntry->eTransport;
    // These pointers lead into the entry itself. They are valid only until it is removed, and the
    // addresses behind them change when another target is tried.
    rpLocal = &pEntry->localAddr;
    rpPeer = &pEntry->peerAddr;
    if (pstrPeerHost != nullptr)
    {
        *pstrPeerHost = pEntry->m_strPeerHostnameToResolve;
    }
    return resS_OK;
}

// ---- Packets ----

CSipPersistentConnectionList::SConnectionData* CSipPersistentConnectionList::FindConnection(
    const CSipPacket& rPacket) const
{
    // Destination ids take precedence over addresses. If either side has a nonzero id, equality of
    // the ids alone decides: a packet with id 7 takes the entry with id 7 whatever its transport,
    // and skips an entry with id 0 even if the peer matches.
    const uint32_t uDestinationId = rPacket.GetDestinationId();
    const CString& rstrTargetHost = rPacket.GetTargetUri().GetHostPort().GetHost();
    // A name already set on the packet wins over the host of its target URI. After UpdatePacket
    // has stored the proven name, a later lookup for the same packet therefore goes by that name.
    const CString& rstrTlsName = !rPacket.GetPeerHostName().IsEmpty() ? rPacket.GetPeerHostName() : rstrTargetHost;
    SConnectionData* pByNumber = nullptr;
    bool bAmbiguous = false;
    for (SConnectionData* p : m_vecpstConnections)
    {
        if (p->uDestinationId != 0 || uDestinationId != 0)
        {
            if (p->uDestinationId == uDestinationId)
            {
                return p;
            }
            continue;
        }
        // The port of the target actually used: a connection by host may have asked for none.
        if (p->eTransport != rPacket.GetTransport() || p->peerAddr.GetPort() != rPacket.GetPeerAddr().GetPort())
        {
            continue;
        }
        if (p->eTransport == eTLS)
        {
            // Only for the name its peer proved, whatever the address, or (opened to an address on
            // its owner's behalf) for packets that name that address rather than a host.
            if (IsSameTlsPeerName(rstrTlsName, p->strPeerHostName))
            {
                return p;
            }
            if (p->m_strPeerHostnameToResolve.IsEmpty() && IsNumericTlsPeerName(rstrTlsName) &&
                IsSameTlsPeerName(rstrTlsName, p->peerAddr.GetAddress(false)))
            {
                // The search goes on after a match by address, as a later entry may match by name
                // and is then returned at once. If two entries share the address under different
                // proven names, bAmbiguous is set and neither is used; if the names are the same,
                // the first entry wins.
                bAmbiguous = bAmbiguous || (pByNumber != nullptr &&
                                            !IsSameTlsPeerName(pByNumber->strPeerHostName, p->strPeerHostName));
                pByNumber = pByNumber != nullptr ? pByNumber : p;
            }
            continue;
        }
        // Without TLS either the same peer address or the same host name is enough. The empty
        // check keeps a packet without a target host from matching by name.
        if (p->peerAddr.GetAddress(false) == rPacket.GetPeerAddr().GetAddress(false) ||
            (!rstrTargetHost.IsEmpty() && rstrTargetHost.CaseInsCmp(p->strPeerHostName.CStr()) == 0))
        {
            return p;
        }
    }
    // Connections that proved different names for one address: the packet cannot tell which.
    return bAmbiguous ? nullptr : pByNumber;
}

// Directs the packet to the given connection, or to a matching one when ropqConnection is null. On
// false the addresses and transport of the packet are unchanged, but its peer host name has been
// cleared.
bool CSipPersistentConnectionList::UpdatePacket(CSipPacket& rPacket, void*& ropqConnection) const
{
    const SConnectionData* pEntry = nullptr;
    // A name chosen for an earlier attempt of the packet must not steer this one.
    rPacket.SetPeerHostName(CString());
    if (ropqConnection != nullptr)
    {
        pEntry = Find(ropqConnection);
        if (pEntry == nullptr)
        {
            QvTrace2(0, TRACE_NODE,
                     "CSipPersistentConnectionList(%p)::UpdatePacket-Could not find connection, skipping packet "
                     "update",
                     static_cast<const void*>(this));
            return false;
        }
    }
    else
    {
        pEntry = FindConnection(rPacket);
    }
    if (pEntry == nullptr)
    {
        return false;
    }
    // The packet has to travel over the connection that is already there, so the transport is told
    // not to open another one for it.
    rPacket.SetNewConnectionAllowed(false);
    rPacket.SetLocalAddr(pEntry->localAddr);
    rPacket.SetPeerAddr(pEntry->peerAddr);
    rPacket.SetTransport(pEntry->eTransport);
    if (pEntry->eTransport == eTLS)
    {
        // The transport then takes the connection that proved this name.
        rPacket.SetPeerHostName(pEntry->strPeerHostName);
    }
    return true;
}

// Makes the Via header agree with the connection the packet will use, found again through
// FindConnection. It must therefore run when the packet already carries its final peer address and
// transport. Without a matching connection or a parsed Via it changes nothing and fails.
QvResult CSipPersistentConnectionList::UpdateVia(CSipPacket& rPacket, bool bSetSentBy) const
{
    const SConnectionData* pEntry = FindConnection(rPacket);
    QvResult res = resS_OK;
    CSipHeader* pVia = pEntry != nullptr ? rPacket.GetHeaderList().Get(eHDR_VIA, &res, 1) : nullptr;
    if (pVia == nullptr || QV_FAILED(res) || !pVia->IsParsedDataAvailable())
    {
        return resFE_FAIL;
    }
    if (bSetSentBy)
    {
        // The real port: the one asked for may be 0 (any).
        CHostPort& rSentBy = pVia->GetTokenForm().m_hostPort;
        rSentBy.SetHost(pEntry->localAddr.GetAddress(false));
        rSentBy.SetPort(pEntry->localAddr.GetPort());
    }
    // The transport token is set in either case; bSetSentBy governs only the host and port.
    pVia->GetTokenForm().m_tok3 = CSipTransportTools::ConvertTransportId(pEntry->eTransport);
    // Clearing the received text cannot fail.
    static_cast<void>(pVia->SetRawHeader(nullptr));
    return resS_OK;
}

void CSipPersistentConnectionList::SipErrorOnConnection(void* opq, const CSipPacket& rPacket, int nResult)
{
    // With no connections at all there is nothing to report, and leaving here avoids a trace for
    // every failed packet of an application that does not use the list.
    if (m_vecpstConnections.empty())
    {
        return;
    }
    SConnectionData* pEntry = FindConnection(rPacket);
    if (pEntry == nullptr)
    {
        QvTrace2(0, TRACE_NODE,
                 "CSipPersistentConnectionList(%p)::SipErrorOnConnection-No persistent connection found for the SIP "
                 "packet",
                 static_cast<void*>(this));
        return;
    }
    pEntry->pMgr->EvSipErrorOnConnection(opq, rPacket, nResult);
}

void CSipPersistentConnectionList::RemoveLocalAddress(const CSocketAddr& rAddr)
{
    // Ids are collected first, because Terminate can erase entries and call managers, which may
    // change the list further. Walking the vector while terminating would use invalid iterators.
    std::vector<unsigned> vecIds;
    for (const SConnectionData* p : m_vecpstConnections)
    {
        if (p->localAddr.IsEqualAddress(rAddr))
        {
            vecIds.push_back(p->m_uTimerId);
        }
    }
    for (unsigned uId : vecIds)
    {
        SConnectionData* pEntry = FindById(uId);
        // An earlier Terminate in this loop may have led a manager to end this entry as well,
        // hence the new lookup and the check of its state.
        if (pEntry != nullptr && (pEntry->uState & eSTATE_TERMINATING) == 0)
        {
            Terminate(pEntry);
        }
    }
}

// Refuses new connections from now on and asks the transport to close those that are open. Entries
// are only marked here and not removed, so the loop can walk the vector directly and no manager is
// called from it. Later events remove them, or the destructor frees what is left.
void CSipPersistentConnectionList::Shutdown()
{
    m_bShutdown = true;
    for (SConnectionData* p : m_vecpstConnections)
    {
        if ((p->uState & eSTATE_TERMINATING) != 0)
        {
            continue;
        }
        if ((p->uState & eSTATE_CONNECTED) != 0)
        {
            QvAssert(ms_pTransportMgr != nullptr);
            if (ms_pTransportMgr != nullptr)
            {
                Disconnect(*p);
            }
        }
        p->uState |= eSTATE_TERMINATING;
        StopRetryTimer(*p);
    }
}

// Only records the wish. The base class is released here or, while resolutions are outstanding,
// from InternalOnTargetsResolved after the last answer.
void CSipPersistentConnectionList::Release()
{
    m_bReleaseAsked = true;
    ReleaseWhenIdle();
}

void CSipPersistentConnectionList::ReleaseWhenIdle()
{
    // m_bReleased makes sure that the base Release runs once, even if this is reached again after
    // the count has dropped to zero.
    if (m_bReleaseAsked && !m_bReleased && m_uPendingResolutions == 0)
    {
        m_bReleased = true;
        CEventDriven::Release();
    }
}

// ---- Attempts ----

void CSipPersistentConnectionList::Disconnect(SConnectionData& rEntry)
{
    STransportMgrData* pData = new (std::nothrow) STransportMgrData();
    if (pData == nullptr)
    {
        return;
    }
    // The data carries the id and not the entry, which may be deleted before the result arrives.
    // It comes back through EvCommandResult, where InternalEvCommandResult frees it.
    pData->uConnectionId = rEntry.m_uTimerId;
    pData->bDisconnect = true;
    ms_pTransportMgr->DisconnectA(rEntry.localAddr, rEntry.peerAddr, rEntry.eTransport, this, pData,
                                  rEntry.uDestinationId);
}

// Starts one asynchronous attempt to the current peerAddr. A failure result means that nothing was
// started and the caller must deal with it. After resS_OK the caller must not rely on the entry
// still existing, since the duplicate case runs FailureStep, which can remove it.
QvResult CSipPersistentConnectionList::Initiate(SConnectionData& rEntry)
{
    if (ms_pTransportMgr == nullptr)
    {
        return resFE_INVALID_STATE;
    }
    // Only one attempt per entry may be outstanding, because results are matched to the entry and
    // not to the single attempt.
    if (rEntry.m_bConnecting)
    {
        return resS_OK;
    }
    const CSipNetworkInterfaceList* pInterfaces = CSipCoreConfig::ms_pNetworkInterfaceList;
    // The interface is looked up for each attempt, since the suitable one depends on the peer and
    // the next target may be reached through another. An empty answer leaves localAddr as it was.
    if (rEntry.opqLocalAddress == opqLOCAL_ADDRESS_ANY && pInterfaces != nullptr)
    {
        CString strLocal;
        pInterfaces->GetLocalInterface(rEntry.peerAddr, strLocal);
        if (!strLocal.IsEmpty())
        {
            rEntry.localAddr.SetAddress(strLocal.CStr(), 0);
        }
    }
    // Goes back to the port that was asked for. After an earlier connection localAddr may hold the
    // port learned from the transport, which must not be demanded again if the caller asked for
    // any.
    rEntry.localAddr.SetPort(rEntry.uLocalPort);
    rEntry.localAddr.ConvertToOsSpecific();
    // The clash is handled completely here and reported as resS_OK. A failure result would make
    // Connect go on with its next target although FailureStep has already deleted the records and
    // scheduled the retry.
    if (DuplicatesAttempt(rEntry))
    {
        rEntry.resLastError = static_cast<QvResult>(0x80000009u);
        FailureStep(&rEntry);
        return resS_OK;
    }
    STransportMgrData* pData = new (std::nothrow) STransportMgrData();
    if (pData == nullptr)
    {
        return resFE_OUT_OF_MEMORY;
    }
    pData->uConnectionId = rEntry.m_uTimerId;
    // Both marks are set before the call, so that a result or event for the attempt finds the
    // entry active.
    rEntry.m_bConnecting = true;
    rEntry.uState |= eSTATE_CONNECTING;
    ms_pTransportMgr->ConnectA(rEntry.localAddr, rEntry.peerAddr, rEntry.eTransport, rEntry.strPeerHostName, this,
                               pData, rEntry.uDestinationId);
    return resS_OK;
}

// Takes the next target out of the resolved records and tries it, so each failed attempt simply
// calls this again. With one NAPTR record holding two SRV records of one address each, the first
// call uses address one, the second address two, and the third finds nothing and ends in
// FailureStep. The entry may be gone on return.
void CSipPersistentConnectionList::Connect(SConnectionData* pEntry)
{
    while (true)
    {
        if ((pEntry->uState & eSTATE_TERMINATING) != 0)
        {
            Remove(pEntry);
            return;
        }
        CList<SNaptrRecord>* plst = pEntry->m_plststRecords;
        SNaptrRecord* pNaptr = plst != nullptr ? plst->GetFirst() : nullptr;
        if (pNaptr == nullptr)
        {
            break;
        }
        SSrvRecord* pSrv = pNaptr->lstSrvRecord.GetFirst();
        CSocketAddr* pAddr = pSrv != nullptr ? pSrv->lstSocketAddr.GetFirst() : nullptr;
        bool bTarget = false;
        if (pAddr != nullptr)
        {
            // Copied before the address is erased from its record below. A port in the address
            // itself has priority; the SRV port is used only if that one is 0.
            pEntry->peerAddr = *pAddr;
            if (pEntry->peerAddr.GetPort() == 0)
            {
                QvTrace4(0, TRACE_NODE, "CSipPersistentConnectionList(%p)::Connect-peer port %u taken from SRV record",
                         static_cast<void*>(this), pSrv->uPort);
                pEntry->peerAddr.SetPort(pSrv->uPort);
            }
            pEntry->peerAddr.ConvertToOsSpecific();
            pSrv->lstSocketAddr.Erase(pAddr);
            bTarget = true;
        }
        // Emptied records are erased from the inside out, so the first element of each list is
        // again the next candidate. This also drops records that never held an address; otherwise
        // the loop would meet the same empty record forever.
        if (pSrv != nullptr && pSrv->lstSocketAddr.IsEmpty())
        {
            pNaptr->lstSrvRecord.Erase(pSrv);
        }
        if (pNaptr->lstSrvRecord.IsEmpty())
        {
            plst->Erase(pNaptr);
        }
        if (bTarget)
        {
            const unsigned uId = pEntry->m_uTimerId;
            if (QV_SUCCEEDED(Initiate(*pEntry)))
            {
                return;
            }
            // The entry is looked up by the id saved before the attempt, because pEntry must not
            // be read if it was removed. If it is still there, the loop goes on to the next
            // target.
            if (FindById(uId) == nullptr)
            {
                return;
            }
        }
    }
    // An error recorded by an earlier attempt tells the manager more than the general one, so it
    // is kept.
    if (pEntry->resLastError == resS_OK)
    {
        pEntry->resLastError = resFE_NO_TARGET_LEFT;
    }
    FailureStep(pEntry);
}

// Asks the locator for the targets of the entry. With resS_OK the answer was already there and has
// been processed through Connect; with the wait result it comes later through
// OnAllTargetsResolved. On failure the state of the entry is unchanged and the caller decides how
// to go on.
QvResult CSipPersistentConnectionList::StartResolution(SConnectionData* pEntry)
{
    // An entry opened by address is resolved from the text of its current peer address, so retries
    // take the same path for both kinds of entry.
    const CString strHost = pEntry->m_strPeerHostnameToResolve.IsEmpty() ? pEntry->peerAddr.GetAddress(false)
                                                                         : pEntry->m_strPeerHostnameToResolve;
    CSipUri* pUri = NewUriToResolve(strHost, pEntry->uPeerPort, pEntry->eTransport);
    if (pUri == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    CList<SNaptrRecord>* plst = new (std::nothrow) CList<SNaptrRecord>();
    if (plst == nullptr || m_pLocator == nullptr)
    {
        delete pUri;
        delete plst;
        return resFE_FAIL;
    }
    CList<SNaptrRecord>* plstResolved = nullptr;
    // The id, not the entry: the entry may be gone when the answer comes.
    const QvResult res = m_pLocator->ResolveUri(
        pUri, plst, this, reinterpret_cast<void*>(static_cast<uintptr_t>(pEntry->m_uTimerId)), plstResolved);
    if (QV_FAILED(res))
    {
        return res;
    }
    if (res == resS_OK)
    {
        OnTargetsResolved(pEntry, plstResolved != nullptr ? plstResolved : plst);
        return resS_OK;
    }
    // Counted only when an answer is still to come; InternalOnTargetsResolved takes it off again.
    // While the count is above zero the list is not released, because the locator was given a
    // pointer to it.
    ++m_uPendingResolutions;
    return resSW_SIPCORE_WAIT_ASYNC_RESPONSE;
}

// Starts over with a new resolution, after a lost connection or when the retry timer has fired.
// Old records are dropped, as the addresses of the peer may have changed. The assignment to uState
// clears all other flags, so callers must have dealt with a terminating entry before.
void CSipPersistentConnectionList::ResolveAgain(SConnectionData* pEntry, bool bAfterClose)
{
    StopRetryTimer(*pEntry);
    pEntry->uState = eSTATE_RESOLVING;
    DeleteRecords(*pEntry);
    const QvResult res = StartResolution(pEntry);
    // A synchronous answer may already have run Connect and the manager's callbacks, so the entry
    // is not touched again after success.
    if (QV_SUCCEEDED(res))
    {
        return;
    }
    // After a close, Connect runs with an empty list, finds no target and ends in FailureStep.
    // That keeps the error recorded for the lost connection, while the timer case below replaces
    // it with resFE_INVALID_ARGUMENT.
    if (bAfterClose)
    {
        if (pEntry->m_plststRecords == nullptr)
        {
            pEntry->m_plststRecords = new (std::nothrow) CList<SNaptrRecord>();
        }
        pEntry->uState &= ~eSTATE_RESOLVING;
        Connect(pEntry);
        return;
    }
    DeleteRecords(*pEntry);
    pEntry->uState &= ~eSTATE_RESOLVING;
    pEntry->resLastError = resFE_INVALID_ARGUMENT;
    FailureStep(pEntry);
}

// Takes over the record list, which the entry owns from here on and DeleteRecords frees. The
// comparison avoids deleting the list when it is the one the entry already holds.
void CSipPersistentConnectionList::OnTargetsResolved(SConnectionData* pEntry, CList<SNaptrRecord>* plstRecords)
{
    QvAssert(pEntry->m_plststRecords == nullptr || pEntry->m_plststRecords == plstRecords);
    if (pEntry->m_plststRecords != plstRecords)
    {
        DeleteRecords(*pEntry);
    }
    pEntry->uState &= ~eSTATE_RESOLVING;
    pEntry->m_plststRecords = plstRecords;
    Connect(pEntry);
}

void CSipPersistentConnectionList::ConnectedStep(SConnectionData* pEntry)
{
    // The untried targets are no longer needed; a later loss of the connection resolves afresh.
    DeleteRecords(*pEntry);
    if ((pEntry->uState & eSTATE_TERMINATING) != 0)
    {
        // Termination was requested while the attempt was running. The connected flag keeps the
        // entry active, so that the report of the coming close still finds it by its addresses and
        // removes it.
        pEntry->uState = eSTATE_TERMINATING | eSTATE_CONNECTED;
        if (ms_pTransportMgr != nullptr)
        {
            Disconnect(*pEntry);
        }
        else
        {
            Remove(pEntry);
        }
        return;
    }
    // The parser learns the local address and port of the connection as one the stack listens on.
    // InternalEvConnectionClosed withdraws the same pair, so localAddr must not change in between.
    if (ms_pTransportMgr != nullptr)
    {
        ms_pTransportMgr->AddListenAddressInParserSvcA(pEntry->localAddr.GetAddress(false), pEntry->localAddr.GetPort(),
                                                       nullptr);
    }
    StopRetryTimer(*pEntry);
    // Plain assignment drops the connecting and failed flags of earlier attempts. The manager is
    // called last, when the entry is complete, because it may call Terminate from within the
    // callback.
    pEntry->uState = eSTATE_CONNECTED;
    pEntry->pMgr->EvConnectionEstablished(pEntry, pEntry->localAddr, pEntry->peerAddr);
}

// Records a failed or lost connection, arranges the retry if the mode asks for one and tells the
// manager. Returns false when the entry no longer exists, in which case the caller must not use
// pEntry again.
bool CSipPersistentConnectionList::FailureStep(SConnectionData* pEntry)
{
    DeleteRecords(*pEntry);
    pEntry->uState &= ~eSTATE_CONNECTED;
    const ERetryMode eMode = Mode(*pEntry);
    if ((pEntry->uState & eSTATE_TERMINATING) != 0)
    {
        Remove(pEntry);
        return false;
    }
    uint64_t uDelayMs = uBASE_RETRY_DELAY_MS;
    if (eMode == eRETRY_EXPONENTIAL_BACKOFF)
    {
        // With uRetryCount at 1, 2, 3, 4 and 5 the delay is 30000, 60000, 120000, 240000 and
        // 480000 ms. At 6 the shift gives 960000, above the limit, so the delay returns to 30000
        // and the count to 1; the failure after that waits 30000 once more before doubling
        // resumes. The count must be at least 1 here.
        uDelayMs = uBASE_RETRY_DELAY_MS << (pEntry->uRetryCount - 1);
        ++pEntry->uRetryCount;
        if (uDelayMs > uMAX_RETRY_DELAY_MS)
        {
            uDelayMs = uBASE_RETRY_DELAY_MS;
            pEntry->uRetryCount = 1;
        }
    }
    // Without retries the entry stays in the list as failed, and its handle remains valid until
    // the manager terminates it.
    if (eMode == eRETRY_NONE)
    {
        pEntry->uState |= eSTATE_FAILED;
    }
    else
    {
        // A timer still running under this id is stopped before the new one starts, so an entry
        // has one retry timer at most.
        StopRetryTimer(*pEntry);
        pEntry->uState |= eSTATE_WAITING_RETRY;
        if (QV_FAILED(StartTimer(pEntry->m_uTimerId, uDelayMs, pEntry, ITimerService::ePERIODICITY_ONCE)))
        {
            QvTrace2(0, TRACE_NODE, "CSipPersistentConnectionList(%p)::FailureStep-Retry timer not started.",
                     static_cast<const void*>(this));
        }
    }
    // The state is complete before the manager is called. If it answers with Terminate, the
    // waiting flag or the missing connection lets the entry be removed at once, and the lookup by
    // id then notices that without reading the freed entry.
    const unsigned uId = pEntry->m_uTimerId;
    pEntry->pMgr->EvErrorOnConnection(pEntry, pEntry->resLastError);
    return FindById(uId) != nullptr;
}

// The single way out of the list while it is in use. The entry must still be in the list, and
// pEntry is invalid on return. The timer is stopped first, so that none stays behind for an id
// that no longer exists.
void CSipPersistentConnectionList::Remove(SConnectionData* pEntry)
{
    StopRetryTimer(*pEntry);
    DeleteRecords(*pEntry);
    m_vecpstConnections.erase(std::find(m_vecpstConnections.begin(), m_vecpstConnections.end(), pEntry));
    // Out of the list first, so the manager's calls with this handle find nothing; freed after
    // the report, so the handle it receives is not a freed address.
    pEntry->pMgr->EvConnectionTerminated(pEntry);
    delete pEntry;
}

// ---- Transport and resolver events, posted to the core thread ----

int CSipPersistentConnectionList::EvPacketReceived(const CSipPacket&, bool)
{
    return static_cast<int>(0x4001C401u);
}

// Reports are posted instead of handled here, so that entries are changed and managers called from
// the message handler on the core thread.
void CSipPersistentConnectionList::EvTransportError(int nError, const CSocketAddr& rLocal, const CSocketAddr& rPeer,
                                                    ESipTransport eTransport)
{
    EventDrivenPosting::PostReport(*this, eMSG_TRANSPORT_ERROR, nError, rLocal, rPeer, eTransport);
}

void CSipPersistentConnectionList::EvConnectionClosed(const CSocketAddr& rLocal, const CSocketAddr& rPeer,
                                                      ESipTransport eTransport, EClosureType)
{
    EventDrivenPosting::PostReport(*this, eMSG_CONNECTION_CLOSED, rLocal, rPeer, eTransport);
}

void CSipPersistentConnectionList::EvConnectionEstablished(const CSocketAddr& rLocal, const CSocketAddr& rPeer,
                                                           ESipTransport eTransport)
{
    EventDrivenPosting::PostReport(*this, eMSG_CONNECTION_ESTABLISHED, rLocal, rPeer, eTransport);
}

void CSipPersistentConnectionList::EvCommandResult(int nResult, void* pOpaque)
{
    // The command data travels with the message and is freed by its handler. If posting fails no
    // handler will run, so it is freed here, after the cast back to its real type that delete
    // needs.
    if (QV_FAILED(EventDrivenPosting::Post(*this, false, eMSG_COMMAND_RESULT, nResult, pOpaque)))
    {
        delete static_cast<STransportMgrData*>(pOpaque);
    }
}

void CSipPersistentConnectionList::OnAllTargetsResolved(CList<SNaptrRecord>* plstRecords, void* opaque)
{
    // As with command results, ownership of the records passes on with the message, and they are
    // freed here if it cannot be posted.
    if (QV_FAILED(EventDrivenPosting::Post(*this, false, eMSG_TARGETS_RESOLVED, plstRecords, opaque)))
    {
        QvTrace2(0, TRACE_NODE, "CSipPersistentConnectionList(%p)::OnAllTargetsResolved-answer lost",
                 static_cast<void*>(this));
        delete plstRecords;
    }
}

// Dispatches the posted messages to their Internal handlers. Each case must extract its parameters
// in the order and with the types used when posting; the transport error, for instance, has its
// result code before the two addresses.
void CSipPersistentConnectionList::EvMessageServiceMgrAwaken(bool bPosterWaits, unsigned uMessage,
                                                             CMarshaler* pParameters)
{
    CSocketAddr local;
    CSocketAddr peer;
    ESipTransport eTransport = eUDP;
    int nResult = 0;
    switch (uMessage)
    {
    case eMSG_TARGETS_RESOLVED:
    {
        CList<SNaptrRecord>* plst = nullptr;
        void* opaque = nullptr;
        EventDrivenPosting::Extract(pParameters, plst, opaque);
        // The opaque value is the entry's id packed into a pointer by StartResolution. It is
        // turned back into a number and must not be dereferenced.
        InternalOnTargetsResolved(plst, static_cast<unsigned>(reinterpret_cast<uintptr_t>(opaque)));
        break;
    }
    case eMSG_CONNECTION_CLOSED:
        EventDrivenPosting::Extract(pParameters, local, peer, eTransport);
        InternalEvConnectionClosed(local, peer, eTransport);
        break;
    case eMSG_CONNECTION_ESTABLISHED:
        EventDrivenPosting::Extract(pParameters, local, peer, eTransport);
        InternalEvConnectionEstablished(local, peer, eTransport);
        break;
    case eMSG_COMMAND_RESULT:
    {
        void* pOpaque = nullptr;
        EventDrivenPosting::Extract(pParameters, nResult, pOpaque);
        InternalEvCommandResult(nResult, static_cast<STransportMgrData*>(pOpaque));
        break;
    }
    case eMSG_TRANSPORT_ERROR:
        EventDrivenPosting::Extract(pParameters, nResult, local, peer, eTransport);
        InternalEvTransportError(nResult, local, peer, eTransport);
        break;
    default: CEventDriven::EvMessageServiceMgrAwaken(bPosterWaits, uMessage, pParameters); break;
    }
}

void CSipPersistentConnectionList::InternalOnTargetsResolved(CList<SNaptrRecord>* plstRecords, unsigned uConnectionId)
{
    QvAssert(m_uPendingResolutions > 0);
    if (m_uPendingResolutions > 0)
    {
        --m_uPendingResolutions;
    }
    SConnectionData* pEntry = FindById(uConnectionId);
    // The resolving flag is checked as well as the id, since an entry that is no longer waiting
    // for an answer must not have its current attempt replaced by an old one.
    if (pEntry == nullptr || (pEntry->uState & eSTATE_RESOLVING) == 0)
    {
        // The entry went away (or moved on) meanwhile: the answer is nobody's.
        QvTrace4(0, TRACE_NODE, "CSipPersistentConnectionList(%p)::InternalOnTargetsResolved-late answer dropped",
                 static_cast<void*>(this));
        delete plstRecords;
    }
    else
    {
        OnTargetsResolved(pEntry, plstRecords);
    }
    // Must stay the last statement: if a release was asked for and this was the last pending
    // answer, the object may be destroyed in it.
    ReleaseWhenIdle();
}

void CSipPersistentConnectionList::InternalEvConnectionEstablished(const CSocketAddr& rLocal, const CSocketAddr& rPeer,
                                                                   ESipTransport eTransport)
{
    // Success can be announced both by this event and by the command result. Whichever is handled
    // first clears m_bConnecting, and the other then finds it false and is ignored, so
    // ConnectedStep runs once per attempt.
    SConnectionData* pEntry = FindByAddresses(rLocal, rPeer, eTransport, true);
    if (pEntry == nullptr || !pEntry->m_bConnecting)
    {
        return;
    }
    pEntry->m_bConnecting = false;
    if ((pEntry->uState & eSTATE_RESOLVING) == 0)
    {
        // The reported address carries the port really in use, where the entry may have held 0.
        pEntry->localAddr = rLocal;
    }
    ConnectedStep(pEntry);
}

void CSipPersistentConnectionList::InternalEvCommandResult(int nResult, STransportMgrData* pData)
{
    if (pData == nullptr || pData->m_eCommand != STransportMgrData::eCONNECT_DISCONNECT)
    {
        QvAssert(false);
        return;
    }
    SConnectionData* pEntry = FindById(pData->uConnectionId);
    // Copied out because the data is freed before it is needed. Freeing it here covers all the
    // following returns, including the one for an entry that is gone.
    const bool bDisconnect = pData->bDisconnect;
    delete pData;
    if (pEntry == nullptr)
    {
        return;
    }
    if (bDisconnect)
    {
        // No close will follow a refused disconnect: the entry would stay forever.
        if (QV_FAILED(nResult) && (pEntry->uState & eSTATE_TERMINATING) != 0)
        {
            Remove(pEntry);
        }
        return;
    }
    if (!pEntry->m_bConnecting)
    {
        return;
    }
    // Exactly 0 means connected and a failure code moves on to the next target. Any other success
    // code leaves the attempt open, with m_bConnecting still set.
    if (nResult == 0)
    {
        pEntry->m_bConnecting = false;
        // On this path no event has supplied the local port, so the transport is asked for it. The
        // port is needed for the parser's listen address and for matching later reports to this
        // entry.
        if (pEntry->localAddr.GetPort() == 0 && ms_pTransportMgr != nullptr)
        {
            ms_pTransportMgr->GetLocalPortS(pEntry->localAddr, pEntry->peerAddr, pEntry->eTransport,
                                            pEntry->uDestinationId);
        }
        ConnectedStep(pEntry);
    }
    else if (QV_FAILED(nResult))
    {
        pEntry->m_bConnecting = false;
        // The general resFE_FAIL says less than an error that InternalEvTransportError may have
        // stored for this attempt, so it does not overwrite it.
        if (nResult != static_cast<int>(resFE_FAIL))
        {
            pEntry->resLastError = nResult;
        }
        Connect(pEntry);
    }
}

// Handles the end of a live connection as well as that of an attempt still under way. What
// happened before is read from the flags first, because the steps below change them.
void CSipPersistentConnectionList::InternalEvConnectionClosed(const CSocketAddr& rLocal, const CSocketAddr& rPeer,
                                                              ESipTransport eTransport)
{
    SConnectionData* pEntry = FindByAddresses(rLocal, rPeer, eTransport, true);
    if (pEntry == nullptr)
    {
        return;
    }
    const bool bWasConnected = (pEntry->uState & eSTATE_CONNECTED) != 0;
    pEntry->m_bConnecting = false;
    const ERetryMode eMode = Mode(*pEntry);
    if (bWasConnected)
    {
        QvTrace4(0, TRACE_NODE, "CSipPersistentConnectionList(%p)::InternalEvConnectionClosed-connection %p closed",
                 static_cast<void*>(this), static_cast<void*>(pEntry));
        // Only a connection that was established had its address registered with the parser, so
        // only then is it withdrawn.
        if (ms_pTransportMgr != nullptr)
        {
            ms_pTransportMgr->RemoveListenAddressInParserSvcA(pEntry->localAddr.GetAddress(false),
                                                              pEntry->localAddr.GetPort(), nullptr);
        }
    }
    // This is the close that Terminate or ConnectedStep asked for, so the entry ends here without
    // a retry.
    if ((pEntry->uState & eSTATE_TERMINATING) != 0)
    {
        Remove(pEntry);
        return;
    }
    if (bWasConnected)
    {
        if (eMode == eRETRY_NONE)
        {
            pEntry->resLastError = resFE_FAIL;
        }
        // FailureStep reports the loss and has started a retry timer unless the mode is
        // eRETRY_NONE. A delayed reconnect waits for that timer. Backoff goes on to resolve and
        // connect immediately, where ResolveAgain stops the timer, so the delay applies only if
        // that new round fails too.
        if (!FailureStep(pEntry) || eMode == eRETRY_NONE || eMode == eRETRY_DELAYED_RECONNECT)
        {
            return;
        }
        ResolveAgain(pEntry, true);
        return;
    }
    // A close during an attempt counts as failure of this target only, so the next one is tried.
    if ((pEntry->uState & eSTATE_CONNECTING) != 0)
    {
        Connect(pEntry);
    }
    else if ((pEntry->uState & eSTATE_RESOLVING) == 0)
    {
        FailureStep(pEntry);
    }
}

void CSipPersistentConnectionList::InternalEvTransportError(int nResult, const CSocketAddr& rLocal,
                                                            const CSocketAddr& rPeer, ESipTransport eTransport)
{
    // Inactive entries are included as well. The error is only stored for the manager's next
    // report; the change of state is left to the close or command result.
    SConnectionData* pEntry = FindByAddresses(rLocal, rPeer, eTransport, false);
    if (pEntry != nullptr)
    {
        pEntry->resLastError = nResult;
    }
}

void CSipPersistentConnectionList::EvTimerServiceMgrAwaken(bool bStopped, unsigned uTimerId, void*)
{
    if (bStopped)
    {
        return;
    }
    // The id is used instead of the opaque pointer given to StartTimer, because the entry behind
    // that pointer may have been deleted.
    SConnectionData* pEntry = FindById(uTimerId);
    if (pEntry == nullptr)
    {
        return;
    }
    // The timer has fired, so the flag goes first; otherwise StopRetryTimer would later try to
    // stop a timer that is no longer running.
    pEntry->uState &= ~eSTATE_WAITING_RETRY;
    if ((pEntry->uState & eSTATE_TERMINATING) != 0)
    {
        Remove(pEntry);
        return;
    }
    ResolveAgain(pEntry, false);
}
