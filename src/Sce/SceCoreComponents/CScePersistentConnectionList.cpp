/*
 * Lets users with the same peer share one TLS connection and tells each user's observers how it
 * fares. Connections and observers sit in two static lists common to all instances, which exist
 * between the class's initialization and its finalization. Enabling a user reads the peer from its
 * preloaded route and joins or creates a connection in ConnectHelper; disabling the last user
 * terminates it. Events from the stack carry the connection's handle, which FindByHandle turns
 * back into a record, and go on through the users' security configurations to WarnObservers.
 */
#include "Sce/SceCoreComponents/CScePersistentConnectionList.h"

#include <algorithm>
#include <new>
#include <utility>

#include "Framework/Basic/QvAssert.h"
#include "Framework/ECom/EComFactory.h"
#include "Framework/ECom/EComUtils.h"
#include "Sce/SceCoreComponents/SceCoreComponentsHelpers.h"
#include "Sce/SceCoreComponents/ISceUserConfig.h"
#include "Sce/SceCoreComponents/ISceUserSecurityConfig.h"
#include "Sce/SceCoreComponents/SceCoreComponentsTrace.h"
#include "SipStack/SipCore/ISipCoreConfig.h"
#include "SipStack/SipCoreSvc/CSipPersistentConnectionList.h"
#include "SipStack/SipParser/CNameAddr.h"
#include "SipStack/SipParser/CSipHeader.h"
#include "SipStack/SipParser/CSipUri.h"
#include "SipStack/SipTransport/SipTlsPeerName.h"

// Both lists hold raw pointers to records allocated in this class, so code that takes a record out
// of its list also has to delete it.
std::vector<CScePersistentConnectionList::SConnection*>* CScePersistentConnectionList::ms_pvlststConnections = nullptr;
std::vector<CScePersistentConnectionList::SObservers*>* CScePersistentConnectionList::ms_pvlststObservers = nullptr;
// When set, Stack() returns this in place of the real stack. It is not owned here.
CScePersistentConnectionList::IStack* CScePersistentConnectionList::ms_pStackForTest = nullptr;

namespace
{
// The stack's own persistent connection list; TLS always, the stack retrying on its own.
class CStackList : public CScePersistentConnectionList::IStack
{
public:
    // The host name may be null: ConnectHelper passes one only when the account's domain could be
    // read.
    QvResult Establish(const CSocketAddr& rPeer, const CString* pstrPeerHostName, ISipPersistentConnectionMgr* pMgr,
                       void*& ropqConnection) override
    {
        CSipPersistentConnectionList* pList = List();
        return pList == nullptr ? resFE_INVALID_STATE
                                : pList->Establish(eTLS, CSipPersistentConnectionList::opqLOCAL_ADDRESS_ANY, 0, rPeer,
                                                   pMgr, ropqConnection, pstrPeerHostName,
                                                   CSipPersistentConnectionList::eRETRY_DEFAULT, 0);
    }
    QvResult Establish(const CString& rstrHost, uint16_t uPort, ISipPersistentConnectionMgr* pMgr,
                       void*& ropqConnection) override
    {
        CSipPersistentConnectionList* pList = List();
        return pList == nullptr
                   ? resFE_INVALID_STATE
                   : pList->Establish(eTLS, CSipPersistentConnectionList::opqLOCAL_ADDRESS_ANY, 0, rstrHost, uPort,
                                      pMgr, ropqConnection, CSipPersistentConnectionList::eRETRY_DEFAULT, 0);
    }
    QvResult Terminate(void* opqConnection) override
    {
        CSipPersistentConnectionList* pList = List();
        return pList == nullptr ? resFE_INVALID_STATE : pList->Terminate(opqConnection);
    }

private:
    // Fetched anew for each call, so the class keeps no state of its own. Null, when there is no
    // configuration object, becomes resFE_INVALID_STATE in the callers.
    static CSipPersistentConnectionList* List()
    {
        CSharedPtr<ISipCoreConfig> spConfig;
        CreateEComInstance(&CLSID_CSipCoreConfig, nullptr, &IID_ISipCoreConfig, spConfig.Receive());
        return spConfig ? spConfig->GetPersistentConnectionList() : nullptr;
    }
};

CStackList gs_stackList;

// Null when the user does not offer the interface. EnablePersistentConnection refuses such a user,
// and the event handlers test the result again.
CSharedPtr<ISceUserSecurityConfig> SecurityOf(ISceUserConfig* pUser)
{
    return QueryShared<ISceUserSecurityConfig>(pUser, IID_ISceUserSecurityConfig);
}

// The host of the account's address: the name a TLS peer reached by number must prove.
bool UserDomain(ISceUserConfig* pUser, CString& rstrDomain)
{
    const IUri* pUri = pUser->GetUserAddress().GetUri();
    // The type has to be checked before the cast below, which holds only for SIP and SIPS URIs. An
    // account with a tel address, for example, has no domain to give.
    if (pUri == nullptr || (pUri->GetUriType() != IUri::eSIP && pUri->GetUriType() != IUri::eSIPS))
    {
        return false;
    }
    rstrDomain = static_cast<const CSipUri*>(pUri)->GetHostPort().GetHost();
    return !rstrDomain.IsEmpty();
}
}  // namespace

CScePersistentConnectionList::CScePersistentConnectionList(IEComUnknown* pOuter) : CEComDelegatingUnknown(pOuter)
{
}

CScePersistentConnectionList::~CScePersistentConnectionList()
{
}

CScePersistentConnectionList::IStack* CScePersistentConnectionList::Stack()
{
    return ms_pStackForTest != nullptr ? ms_pStackForTest : &gs_stackList;
}

QvResult CScePersistentConnectionList::CreateInstance(IEComUnknown* pOuter, CEComUnknown** ppCreated)
{
    if (ppCreated == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    *ppCreated = new (std::nothrow) CScePersistentConnectionList(pOuter);
    return *ppCreated != nullptr ? resS_OK : resFE_OUT_OF_MEMORY;
}

// A second call is refused, since new lists would lose the records held in the old ones. The lists
// are created only once the class is registered.
QvResult CScePersistentConnectionList::InitializeCScePersistentConnectionList()
{
    if (ms_pvlststConnections != nullptr)
    {
        return resFE_INVALID_STATE;
    }
    const QvResult res =
        RegisterECom(&CLSID_CScePersistentConnectionList, &CScePersistentConnectionList::CreateInstance);
    if (QV_SUCCEEDED(res))
    {
        ms_pvlststConnections = new (std::nothrow) std::vector<SConnection*>();
        ms_pvlststObservers = new (std::nothrow) std::vector<SObservers*>();
    }
    return res;
}

void CScePersistentConnectionList::FinalizeCScePersistentConnectionList()
{
    // Deleting the vectors does not delete the records they point to, so users have to be disabled
    // and observers unregistered before this runs.
    QvAssert(ms_pvlststConnections == nullptr || ms_pvlststConnections->size() == 0);
    QvAssert(ms_pvlststObservers == nullptr || ms_pvlststObservers->size() == 0);
    delete ms_pvlststConnections;
    ms_pvlststConnections = nullptr;
    delete ms_pvlststObservers;
    ms_pvlststObservers = nullptr;
    UnregisterECom(&CLSID_CScePersistentConnectionList);
}

// Counts connections, not users: three users sharing one connection give 1.
unsigned CScePersistentConnectionList::GetConnectionCount()
{
    return ms_pvlststConnections != nullptr ? static_cast<unsigned>(ms_pvlststConnections->size()) : 0;
}

QvResult CScePersistentConnectionList::NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface)
{
    if (ppInterface == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    if (pIid != nullptr && IsEqualSEComGuid(pIid, &IID_IScePersistentConnectionList))
    {
        *ppInterface = CSharedPtr<IScePersistentConnectionList>(this).Detach();
        return resS_OK;
    }
    return CEComDelegatingUnknown::NonDelegatingQueryIf(pIid, ppInterface);
}

// Callers have to check that the list exists. Null is an ordinary result: an event that arrives
// after the last user has left gets it.
CScePersistentConnectionList::SConnection* CScePersistentConnectionList::FindByHandle(void* opqConnection)
{
    for (SConnection* p : *ms_pvlststConnections)
    {
        if (p->opqConnection == opqConnection)
        {
            return p;
        }
    }
    return nullptr;
}

// A user is on one connection at most, because EnablePersistentConnection refuses one that is
// found here, so the first match is the only one. The position is written only on a hit and spares
// DisablePersistentConnection a second search.
CScePersistentConnectionList::SConnection* CScePersistentConnectionList::FindByUser(const ISceUserConfig* pUser,
                                                                                    unsigned* puPosition)
{
    for (SConnection* p : *ms_pvlststConnections)
    {
        for (unsigned u = 0; u < p->vecpUsers.size(); ++u)
        {
            if (p->vecpUsers[u].Get() == pUser)
            {
                if (puPosition != nullptr)
                {
                    *puPosition = u;
                }
                return p;
            }
        }
    }
    return nullptr;
}

CScePersistentConnectionList::SObservers* CScePersistentConnectionList::FindObservers(const ISceUserConfig* pUser)
{
    for (SObservers* p : *ms_pvlststObservers)
    {
        if (p->spUser.Get() == pUser)
        {
            return p;
        }
    }
    return nullptr;
}

void CScePersistentConnectionList::Report(IScePersistentConnectionObserver* pObserver, ISceUserConfig* pUser,
                                          EEvent eEvent)
{
    switch (eEvent)
    {
    case eESTABLISHED: pObserver->EvConnectionEstablished(pUser); break;
    case eERROR: pObserver->EvErrorOnConnection(pUser); break;
    case eTERMINATED: pObserver->EvConnectionTerminated(pUser); break;
    }
}

void CScePersistentConnectionList::WarnObservers(ISceUserConfig* pUser, EEvent eEvent)
{
    SObservers* pEntry = FindObservers(pUser);
    if (pEntry == nullptr)
    {
        return;
    }
    // An observer may leave while it is told: walk a copy, telling those still registered.
    const std::vector<IScePersistentConnectionObserver*> vecpObservers = pEntry->vecpObservers;
    for (IScePersistentConnectionObserver* pObserver : vecpObservers)
    {
        // Looked up again on each turn, because the observer just told may have unregistered the
        // last one, which deletes the entry. With observers A and B, if A removes B while being
        // told, B is still in the copy but is skipped. An observer added meanwhile is not in the
        // copy; RegisterObserver has told it already.
        pEntry = FindObservers(pUser);
        if (pEntry == nullptr)
        {
            return;
        }
        if (std::find(pEntry->vecpObservers.begin(), pEntry->vecpObservers.end(), pObserver) ==
            pEntry->vecpObservers.end())
        {
            continue;
        }
        QvTrace4(0, &g_stScePersistentConnectionList,
                 "CScePersistentConnectionList(%p)::WarnObservers- reporting IScePersistentConnectionObserver::%s(%p)",
                 static_cast<void*>(this),
                 eEvent == eESTABLISHED ? "EvConnectionEstablished"
                 : eEvent == eERROR     ? "EvErrorOnConnection"
                                        : "EvConnectionTerminated",
                 static_cast<void*>(pUser));
        Report(pObserver, pUser, eEvent);
    }
}

QvResult CScePersistentConnectionList::EnablePersistentConnection(ISceUserConfig* pUser)
{
    // Refusing a user that already has a connection keeps it from being listed twice.
    if (pUser == nullptr || ms_pvlststConnections == nullptr || FindByUser(pUser, nullptr) != nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    // The event handlers later store the local address and the disabled state through this
    // interface.
    if (!SecurityOf(pUser))
    {
        QvTrace2(0, &g_stScePersistentConnectionList,
                 "CScePersistentConnectionList(%p)::EnablePersistentConnection-pUserConfig must support "
                 "ISceUserSecurityConfig interface",
                 static_cast<void*>(this));
        return resFE_INVALID_ARGUMENT;
    }
    const CSipHeader* pRoute = pUser->GetPreLoadedRoute();
    if (pRoute == nullptr)
    {
        QvTrace2(0, &g_stScePersistentConnectionList,
                 "CScePersistentConnectionList(%p)::pUserConfig must have a preloaded route", static_cast<void*>(this));
        return resFE_INVALID_ARGUMENT;
    }
    // The peer's host and port come from the route's URI, and only these two types allow the cast
    // at the end.
    const IUri* pUri = pRoute->GetInternalNameAddr().GetUri();
    if (pUri == nullptr || (pUri->GetUriType() != IUri::eSIP && pUri->GetUriType() != IUri::eSIPS))
    {
        QvTrace2(0, &g_stScePersistentConnectionList,
                 "CScePersistentConnectionList(%p)::Route must contain SIP or SIPS uri", static_cast<void*>(this));
        return resFE_INVALID_ARGUMENT;
    }
    return ConnectHelper(pUser, static_cast<const CSipUri*>(pUri)->GetHostPort());
}

// Finds a connection the user may share or creates one, adds the user to it and tells the user's
// observers the present state.
QvResult CScePersistentConnectionList::ConnectHelper(ISceUserConfig* pUser, const CHostPort& rPeer)
{
    // Reached by number, the TLS peer must still prove the account's domain; by name, that name.
    const CSocketAddr numeric(rPeer.GetHost().CStr(), rPeer.GetPort());
    CString strDomain;
    // Three cases follow. A numeric host with a readable account domain must prove that domain, a
    // numeric host without one is recorded under its own address text, and a host name must prove
    // itself.
    const bool bDomain = numeric.IsValid() && UserDomain(pUser, strDomain);
    const CString strProvedName =
        numeric.IsValid() ? (bDomain ? strDomain : numeric.GetAddress(false)) : rPeer.GetHost();
    SConnection* pConnection = nullptr;
    // Two accounts of domain A routed to the same numeric address and port share a connection,
    // while an account of domain B gets its own. With the route given by host name all three share
    // one, as the name to prove is then the same.
    for (SConnection* p : *ms_pvlststConnections)
    {
        // Shared only by users whose peer must prove the same name: a connection checked for one
        // account's domain never carries another's.
        if (IsSameTlsPeerName(p->peer.GetHost(), rPeer.GetHost()) && p->peer.GetPort() == rPeer.GetPort() &&
            IsSameTlsPeerName(p->strProvedName, strProvedName))
        {
            pConnection = p;
            break;
        }
    }
    if (pConnection == nullptr)
    {
        QvTrace4(0, &g_stScePersistentConnectionList,
                 "CScePersistentConnectionList(%p)::ConnectHelper-Creating persistent connection to '%s:%u'",
                 static_cast<void*>(this), rPeer.GetHost().CStr(), static_cast<unsigned>(rPeer.GetPort()));
        void* opqConnection = nullptr;
        QvResult res = resS_OK;
        // A numeric peer without an account domain is passed on with a null name. By host name, no
        // separate name is needed.
        if (numeric.IsValid())
        {
            res = Stack()->Establish(numeric, bDomain ? &strDomain : nullptr, this, opqConnection);
        }
        else
        {
            res = Stack()->Establish(rPeer.GetHost(), rPeer.GetPort(), this, opqConnection);
        }
        // Nothing has been recorded so far, so a failed start leaves the list and the user as they
        // were.
        if (QV_FAILED(res))
        {
            return res;
        }
        // Starts as not established and without users; the flag is raised only by
        // EvConnectionEstablished.
        pConnection = new (std::nothrow) SConnection{opqConnection, rPeer, strProvedName, false, {}};
        if (pConnection == nullptr)
        {
            Stack()->Terminate(opqConnection);
            return resFE_OUT_OF_MEMORY;
        }
        AddIfRef();  // the stack's manager of this connection until it reports it terminated
        ms_pvlststConnections->push_back(pConnection);
    }
    // The entry holds a reference to the user for as long as it is on the connection.
    pConnection->vecpUsers.emplace_back(pUser);
    pUser->IncrementNumCircularReferences();
    // The first user of a new connection has its observers hear an error now and the establishment
    // later, while a user joining a running connection is reported as established at once. The
    // record is not touched after this call, because an observer may disable the user and so
    // delete it.
    WarnObservers(pUser, pConnection->bEstablished ? eESTABLISHED : eERROR);
    return resS_OK;
}

QvResult CScePersistentConnectionList::DisablePersistentConnection(ISceUserConfig* pUser)
{
    unsigned uPosition = 0;
    // Missing lists are treated like a user without a connection, so FindByUser never runs on a
    // null list here.
    SConnection* pConnection =
        pUser != nullptr && ms_pvlststConnections != nullptr ? FindByUser(pUser, &uPosition) : nullptr;
    if (pConnection == nullptr)
    {
        if (pUser != nullptr)
        {
            QvTrace2(0, &g_stScePersistentConnectionList,
                     "CScePersistentConnectionList(%p)::DisablePersistentConnection-user is not using persistent "
                     "connection",
                     static_cast<void*>(this));
        }
        return resFE_INVALID_ARGUMENT;
    }
    // The user is held until its observers have been told.
    const CSharedPtr<ISceUserConfig> spUser = std::move(pConnection->vecpUsers[uPosition]);
    pConnection->vecpUsers.erase(pConnection->vecpUsers.begin() + uPosition);
    // The connection stays up while others use it: with two users, the first disable only removes
    // its user and the second ends the connection.
    if (pConnection->vecpUsers.empty())
    {
        // The record goes before the stack is told, so EvConnectionTerminated finds none for this
        // handle and the observers are not told twice. The handle is copied out because it is
        // needed after the delete.
        ms_pvlststConnections->erase(
            std::find(ms_pvlststConnections->begin(), ms_pvlststConnections->end(), pConnection));
        void* opqConnection = pConnection->opqConnection;
        delete pConnection;
        Stack()->Terminate(opqConnection);
    }
    WarnObservers(pUser, eTERMINATED);
    return resS_OK;
}

QvResult CScePersistentConnectionList::RegisterObserver(ISceUserConfig* pUser,
                                                        IScePersistentConnectionObserver* pObserver)
{
    if (pUser == nullptr || pObserver == nullptr || ms_pvlststObservers == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    SObservers* pEntry = FindObservers(pUser);
    // An observer is listed once for a given user, but the same observer may watch several users.
    if (pEntry != nullptr &&
        std::find(pEntry->vecpObservers.begin(), pEntry->vecpObservers.end(), pObserver) != pEntry->vecpObservers.end())
    {
        QvTrace2(0, &g_stScePersistentConnectionList,
                 "CScePersistentConnectionList(%p)::RegisterObserver-observer already observes user",
                 static_cast<void*>(this));
        return resFE_INVALID_ARGUMENT;
    }
    if (pEntry == nullptr)
    {
        // The entry holds a reference to the user until its last observer leaves, whether or not
        // the user has a connection.
        pEntry = new (std::nothrow) SObservers{CSharedPtr<ISceUserConfig>(pUser), {}};
        if (pEntry == nullptr)
        {
            return resFE_OUT_OF_MEMORY;
        }
        ms_pvlststObservers->push_back(pEntry);
    }
    pEntry->vecpObservers.push_back(pObserver);
    const SConnection* pConnection = FindByUser(pUser, nullptr);
    // A new observer need not wait for the next event: it hears terminated when the user has no
    // connection, established on a running one and error on one that is not up.
    const EEvent eState = pConnection == nullptr ? eTERMINATED : pConnection->bEstablished ? eESTABLISHED : eERROR;
    QvTrace4(0, &g_stScePersistentConnectionList,
             "CScePersistentConnectionList(%p)::RegisterObserver- reporting IScePersistentConnectionObserver::%s(%p)",
             static_cast<void*>(this),
             eState == eESTABLISHED ? "EvConnectionEstablished"
             : eState == eERROR     ? "EvErrorOnConnection"
                                    : "EvConnectionTerminated",
             static_cast<void*>(pUser));
    // Comes after the entry is complete, since the observer may unregister itself from within the
    // call.
    Report(pObserver, pUser, eState);
    return resS_OK;
}

QvResult CScePersistentConnectionList::UnregisterObserver(ISceUserConfig* pUser,
                                                          IScePersistentConnectionObserver* pObserver)
{
    SObservers* pEntry = pUser != nullptr && ms_pvlststObservers != nullptr ? FindObservers(pUser) : nullptr;
    // Without an entry this is an empty iterator that must not be compared; the test below looks
    // at pEntry first and stops there.
    auto it = pEntry != nullptr ? std::find(pEntry->vecpObservers.begin(), pEntry->vecpObservers.end(), pObserver)
                                : std::vector<IScePersistentConnectionObserver*>::iterator();
    if (pEntry == nullptr || pObserver == nullptr || it == pEntry->vecpObservers.end())
    {
        QvTrace2(0, &g_stScePersistentConnectionList,
                 "CScePersistentConnectionList(%p)::UnregisterObserver-observer %p does not observes user config %p",
                 static_cast<void*>(this), static_cast<void*>(pObserver), static_cast<void*>(pUser));
        return resFE_INVALID_ARGUMENT;
    }
    pEntry->vecpObservers.erase(it);
    // Removing an empty entry releases the user and lets the finalizer find the observer list
    // empty.
    if (pEntry->vecpObservers.empty())
    {
        ms_pvlststObservers->erase(std::find(ms_pvlststObservers->begin(), ms_pvlststObservers->end(), pEntry));
        delete pEntry;
    }
    return resS_OK;
}

void CScePersistentConnectionList::EvConnectionEstablished(void* opqConnection, const CSocketAddr& rLocal,
                                                           const CSocketAddr& /*rPeer*/)
{
    SConnection* pConnection = ms_pvlststConnections != nullptr ? FindByHandle(opqConnection) : nullptr;
    if (pConnection == nullptr)
    {
        return;
    }
    // Set before anyone is told, so that an observer registered from within a report hears the new
    // state.
    pConnection->bEstablished = true;
    // A copy with its own references, because an observer may disable its user, which changes the
    // vector or deletes the record during the loop.
    const std::vector<CSharedPtr<ISceUserConfig>> vecspUsers = pConnection->vecpUsers;
    for (const CSharedPtr<ISceUserConfig>& rspUser : vecspUsers)
    {
        if (const CSharedPtr<ISceUserSecurityConfig> spSecurity = SecurityOf(rspUser.Get()))
        {
            // Stored first, so that the address is already set when the observers hear of the
            // connection.
            spSecurity->SetPersistentConnectionLocalAddress(&rLocal);
        }
        WarnObservers(rspUser.Get(), eESTABLISHED);
    }
}

void CScePersistentConnectionList::EvErrorOnConnection(void* opqConnection, int /*nResult*/)
{
    SConnection* pConnection = ms_pvlststConnections != nullptr ? FindByHandle(opqConnection) : nullptr;
    if (pConnection == nullptr)
    {
        return;
    }
    // The record and its users stay in place through an error: the stack retries, and a later
    // EvConnectionEstablished raises the flag again.
    pConnection->bEstablished = false;
    const std::vector<CSharedPtr<ISceUserConfig>> vecspUsers = pConnection->vecpUsers;
    for (const CSharedPtr<ISceUserConfig>& rspUser : vecspUsers)
    {
        if (const CSharedPtr<ISceUserSecurityConfig> spSecurity = SecurityOf(rspUser.Get()))
        {
            // Clears the address that was set when the connection came up, before the observers
            // are told that it is down.
            spSecurity->SetPersistentConnectionLocalAddress(nullptr);
        }
        WarnObservers(rspUser.Get(), eERROR);
    }
}

void CScePersistentConnectionList::EvConnectionTerminated(void* opqConnection)
{
    // After DisablePersistentConnection has removed the record there are no users left to tell,
    // and only the reference at the end remains to be released.
    SConnection* pConnection = ms_pvlststConnections != nullptr ? FindByHandle(opqConnection) : nullptr;
    if (pConnection != nullptr)
    {
        // The stack ended a connection still in use: its users let go of it and are told, and
        // their security parts count it disabled so that a later enable connects again.
        ms_pvlststConnections->erase(
            std::find(ms_pvlststConnections->begin(), ms_pvlststConnections->end(), pConnection));
        // Moved out so that the record is gone before anyone is called. FindByUser then no longer
        // finds these users, and an observer that enables one again from its report gets a new
        // connection.
        std::vector<CSharedPtr<ISceUserConfig>> vecspUsers = std::move(pConnection->vecpUsers);
        delete pConnection;
        for (CSharedPtr<ISceUserConfig>& rspUser : vecspUsers)
        {
            if (const CSharedPtr<ISceUserSecurityConfig> spSecurity = SecurityOf(rspUser.Get()))
            {
                // Comes before the report, so it cannot undo an enable that an observer makes in
                // answer to it.
                spSecurity->EnablePersistentTlsConnection(false);
            }
            WarnObservers(rspUser.Get(), eTERMINATED);
            // Has to precede the reset, which empties the pointer and may drop the last reference
            // to the user.
            rspUser->DecrementNumCircularReferences();
            rspUser.Reset(nullptr);
        }
    }
    // Has to stay the last step, since it may destroy this object.
    ReleaseIfRef();  // the one ConnectHelper took for the stack's manager
}

// Only traced: the connection keeps its state and the observers are not told.
void CScePersistentConnectionList::EvSipErrorOnConnection(void* opqConnection, const CSipPacket& /*rPacket*/,
                                                          int nResult)
{
    QvTrace4(0, &g_stScePersistentConnectionList, "CScePersistentConnectionList(%p)::EvSipErrorOnConnection-(%p, %x)",
             static_cast<void*>(this), opqConnection, static_cast<unsigned>(nResult));
}
