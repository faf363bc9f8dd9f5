/*
 * Stores default TLS contexts and contexts per peer host or local address, and applies changes to
 * sockets that already exist. Each public operation wraps its work in a lambda and hands it to
 * RunOnThread, which runs it on the transport thread while the caller waits; the maps and defaults
 * therefore need no lock. A change first updates the stored data and then walks the framework's
 * socket list, except that a removal pushes the default context before it deletes the entry. At
 * the end, a free function fetches the factory in use from the core's configuration component.
 */
#include "SipStack/SipTransport/CSipTlsContextFactory.h"

#include <string.h>

#include <functional>
#include <new>

#include "Framework/Basic/CSharedPtr.h"
#include "Framework/Basic/QvAssert.h"
#include "Framework/Basic/QvTrace.h"
#include "Framework/Cap/CBlob.h"
#include "Framework/Cap/CList.h"
#include "Framework/Cap/CMarshaler.h"
#include "Framework/Cap/CPool.h"
#include "Framework/ServicingThread/EventDrivenPosting.h"
#include "Framework/ECom/EComFactory.h"
#include "Framework/ECom/EComUtils.h"
#include "Framework/Network/CAsyncSocketFactory.h"
#include "Framework/Network/CSocketAddr.h"
#include "Framework/Network/IAsyncSocket.h"
#include "Framework/Tls/IAsyncTlsServerSocket.h"
#include "Framework/Tls/IAsyncTlsSocket.h"
#include "SipStack/SipTransport/ISipTlsContextFactorySource.h"
#include "SipStack/SipTransport/SipTransportGlobals.h"
#include "SipStack/SipTransport/SipTransportInternal.h"
#include "SipStack/SipTransport/SipTransportTrace.h"

#define TRACE_NODE (&g_stSipTransportCSipTlsContextFactory)

namespace
{
// The type under which the waiting caller's work travels through the message, as a pointer to an
// object on the caller's stack.
typedef std::function<QvResult()> TWork;

using SipTransportInternal::BeginsWith;

// Decides which half of the actions may touch a socket: client actions reach outgoing ones, server
// actions accepted and listening ones. A socket with no role is left alone.
enum ERole
{
    eROLE_NONE,
    eROLE_OUTGOING,
    eROLE_ACCEPTED_OR_LISTENING
};

// SIP over TLS over TCP, and the socket's role from its TLS label.
ERole RoleOf(IAsyncSocket& rSocket)
{
    // The labels are read from the end, where the transport stands, so extra layers above SIP do
    // no harm. The test for fewer than 3 must come first: with 2 labels, uSize - 3 would wrap
    // around to a huge index.
    unsigned int uSize = 0;
    const char* const* ppszType = rSocket.GetSocketType(&uSize);
    if (ppszType == nullptr || uSize < 3 || !BeginsWith(ppszType[uSize - 1], "TCP") ||
        !BeginsWith(ppszType[uSize - 2], "TLS") || !BeginsWith(ppszType[uSize - 3], "SIP"))
    {
        return eROLE_NONE;
    }
    const char* const pszTls = ppszType[uSize - 2];
    if (strstr(pszTls, "m=client") != nullptr)
    {
        return eROLE_OUTGOING;
    }
    // Accepted connections and listeners share a role because both are selected by their local
    // address. A listener created with "TLS, m=server" ends up here.
    if (strstr(pszTls, "m=accepted") != nullptr || strstr(pszTls, "m=server") != nullptr)
    {
        return eROLE_ACCEPTED_OR_LISTENING;
    }
    return eROLE_NONE;
}
}  // namespace

// ---- Component ----

QvResult CSipTlsContextFactory::InitializeCSipTlsContextFactory()
{
    if (QV_FAILED(RegisterECom(&CLSID_CSipTlsContextFactory, &CSipTlsContextFactory::CreateInstance)))
    {
        QvTrace4(0, TRACE_NODE, "CSipTlsContextFactory(static) unable to register to ECOM mechanism");
        return resFE_FAIL;
    }
    return resS_OK;
}

QvResult CSipTlsContextFactory::FinalizeCSipTlsContextFactory()
{
    return UnregisterECom(&CLSID_CSipTlsContextFactory);
}

QvResult CSipTlsContextFactory::CreateInstance(IEComUnknown* pOuterIEComUnknown, CEComUnknown** ppCreated)
{
    // Aggregation is refused: the constructor hands a null outer object to its base.
    if (pOuterIEComUnknown != nullptr)
    {
        QvTrace4(0, TRACE_NODE, "CSipTlsContextFactory(static)::CreateInstance-pOuterIEComUnknown(%p) must be NULL",
                 static_cast<void*>(pOuterIEComUnknown));
        return resFE_INVALID_ARGUMENT;
    }
    if (ppCreated == nullptr)
    {
        QvTrace4(0, TRACE_NODE, "CSipTlsContextFactory(static)::CreateInstance-ppCEComUnknown must not be NULL");
        return resFE_INVALID_ARGUMENT;
    }
    CSipTlsContextFactory* pFactory = new (std::nothrow) CSipTlsContextFactory();
    if (pFactory == nullptr)
    {
        return resFE_OUT_OF_MEMORY;
    }
    // Without a transport thread the factory stays inactive, and RunOnThread then does the work
    // directly on the calling thread.
    if (g_pTransportThread != nullptr)
    {
        pFactory->CEventDriven::Activate(g_pTransportThread);
    }
    *ppCreated = pFactory;
    return resS_OK;
}

CSipTlsContextFactory::CSipTlsContextFactory() : CEComUnknown(nullptr)
{
}

CSipTlsContextFactory::~CSipTlsContextFactory()
{
    // The maps hold plain pointers to copies made by DoAdd, so the entries left at the end must be
    // deleted here.
    for (unsigned int u = 0; u < m_mapClientContexts.GetSize(); ++u)
    {
        delete m_mapClientContexts.GetAt(u)->second;
    }
    for (unsigned int u = 0; u < m_mapServerContexts.GetSize(); ++u)
    {
        delete m_mapServerContexts.GetAt(u)->second;
    }
}

QvResult CSipTlsContextFactory::NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface)
{
    // Only the factory interface is answered here; other identifiers, and null arguments, go to
    // the base class. The reference held by the temporary pointer passes to the caller.
    if (pIid != nullptr && ppInterface != nullptr && IsEqualSEComGuid(pIid, &IID_ISipTlsContextFactory))
    {
        *ppInterface = CSharedPtr<ISipTlsContextFactory>(this).Detach();
        return resS_OK;
    }
    return CEComUnknown::NonDelegatingQueryIf(pIid, ppInterface);
}

void CSipTlsContextFactory::UninitializeInstance(bool* pbDeleteThis)
{
    CEComUnknown::UninitializeInstance(pbDeleteThis);
    // Destroyed on the transport thread, after the work already queued for it.
    *pbDeleteThis = false;
    // Takes the place of the deletion that the flag above just switched off.
    CEventDriven::Release();
}

// ---- Posting ----

template <typename F>
QvResult CSipTlsContextFactory::RunOnThread(unsigned uMessage, F&& fnWork, QvResult resPostFailure)
{
    // Work already on the transport thread must run at once: posting to that same thread and
    // waiting would block it for good. This is the path of a listener asking for its context in
    // its bound callback.
    if (m_pActivationService == nullptr || IsCurrentExecutionContext())
    {
        return fnWork();
    }
    // The lambdas capture the caller's arguments by reference, and work and res live on this
    // stack. That holds only because the message is posted with waiting on, so this frame outlives
    // the handler.
    TWork work(std::forward<F>(fnWork));
    QvResult res = resPostFailure;
    QvResult* pResult = &res;
    TWork* pWork = &work;
    if (QV_FAILED(EventDrivenPosting::PackAndPost(
            [this, uMessage](CMarshaler* pParameters) { return PostMessage(true, uMessage, pParameters); }, pResult,
            pWork)))
    {
        return resPostFailure;
    }
    return res;
}

void CSipTlsContextFactory::EvMessageServiceMgrAwaken(bool bPosterWaits, unsigned uMessage, CMarshaler* pParameters)
{
    // The range must match the numbers that the operations pass to RunOnThread, 1 to 12. Work
    // posted under 13 would go to the base class and never run, so a new operation has to widen
    // this test.
    if (uMessage >= 1 && uMessage <= 12 && pParameters != nullptr)
    {
        QvResult* pResult = nullptr;
        TWork* pWork = nullptr;
        *pParameters >> pResult >> pWork;
        *pResult = (*pWork)();
        return;
    }
    CEventDriven::EvMessageServiceMgrAwaken(bPosterWaits, uMessage, pParameters);
}

// ---- Keys ----

CString CSipTlsContextFactory::HostKey(const CString& rstrHost)
{
    // Lower case makes host names compare without regard to case: "Proxy.Example.COM" and
    // "proxy.example.com" share the key "proxy.example.com". Stored entries, lookups and the names
    // read from sockets must all pass through here.
    CString strKey(rstrHost);
    strKey.ToLowerCase();
    return strKey;
}

CString CSipTlsContextFactory::AddressKey(const CSocketAddr& rAddress)
{
    return rAddress.GetAddress(true);
}

QvResult CSipTlsContextFactory::DoAdd(TContextMap& rMap, const CString& rstrKey, const CTlsContext& rContext)
{
    // An existing key is refused and its context left as it is; replacing one is the task of
    // DoUpdate.
    if (rMap.FindPtr(rstrKey) != nullptr)
    {
        return resFE_INVALID_STATE;
    }
    // The map owns a copy of its own, so the caller's context may go away after the call.
    CTlsContext* pCopy = new (std::nothrow) CTlsContext(rContext);
    if (pCopy == nullptr)
    {
        return resFE_OUT_OF_MEMORY;
    }
    const QvResult res = rMap.Insert(rstrKey, pCopy);
    if (QV_FAILED(res))
    {
        // A failed insertion leaves the copy without an owner.
        delete pCopy;
    }
    return res;
}

QvResult CSipTlsContextFactory::DoUpdate(TContextMap& rMap, const CString& rstrKey, const CTlsContext& rContext)
{
    // Overwrites the stored object in place, so the map keeps its pointer. An unknown key is an
    // error and is not added.
    CTlsContext** ppContext = rMap.FindPtr(rstrKey);
    if (ppContext == nullptr)
    {
        return resFE_INVALID_STATE;
    }
    **ppContext = rContext;
    return resS_OK;
}

QvResult CSipTlsContextFactory::DoGet(const TContextMap& rMap, const CString& rstrKey, CTlsContext& rContext) const
{
    // On an unknown key rContext stays untouched, so the caller can fall back to a default
    // context, as the listening socket does.
    CTlsContext* const* ppContext = rMap.FindPtr(rstrKey);
    if (ppContext == nullptr)
    {
        return resFE_INVALID_STATE;
    }
    rContext = **ppContext;
    return resS_OK;
}

// ---- Operations ----

QvResult CSipTlsContextFactory::SetDefaultTlsClientContextS(const CTlsContext& rContext)
{
    return RunOnThread(
        1,
        [&]() -> QvResult {
            // Stored first, then pushed to the outgoing sockets whose host has no entry of its
            // own.
            m_defaultClientContext = rContext;
            SetTlsContextInExistingSockets(m_defaultClientContext, eSET_DEFAULT_CLIENT, nullptr, CString());
            return resS_OK;
        },
        resFE_FAIL);
}

QvResult CSipTlsContextFactory::SetDefaultTlsServerContextS(const CTlsContext& rContext)
{
    return RunOnThread(
        2,
        [&]() -> QvResult {
            m_defaultServerContext = rContext;
            SetTlsContextInExistingSockets(m_defaultServerContext, eSET_DEFAULT_SERVER, nullptr, CString());
            return resS_OK;
        },
        resFE_FAIL);
}

QvResult CSipTlsContextFactory::AddTlsClientContextS(const CString& rstrHost, const CTlsContext& rContext)
{
    return RunOnThread(
        3,
        [&]() -> QvResult {
            const CString strKey = HostKey(rstrHost);
            const QvResult res = DoAdd(m_mapClientContexts, strKey, rContext);
            // Existing sockets are touched only when the entry was stored, so a refused duplicate
            // changes nothing anywhere.
            if (QV_SUCCEEDED(res))
            {
                SetTlsContextInExistingSockets(rContext, eADD_CLIENT, nullptr, strKey);
            }
            return res;
        },
        resFE_FAIL);
}

QvResult CSipTlsContextFactory::AddTlsServerContextS(const CSocketAddr& rAddress, const CTlsContext& rContext)
{
    return RunOnThread(
        4,
        [&]() -> QvResult {
            const CString strKey = AddressKey(rAddress);
            const QvResult res = DoAdd(m_mapServerContexts, strKey, rContext);
            if (QV_SUCCEEDED(res))
            {
                SetTlsContextInExistingSockets(rContext, eADD_SERVER, &rAddress, strKey);
            }
            return res;
        },
        resFE_FAIL);
}

QvResult CSipTlsContextFactory::UpdateTlsClientContextS(const CString& rstrHost, const CTlsContext& rContext)
{
    return RunOnThread(
        5,
        [&]() -> QvResult {
            const CString strKey = HostKey(rstrHost);
            const QvResult res = DoUpdate(m_mapClientContexts, strKey, rContext);
            if (QV_SUCCEEDED(res))
            {
                SetTlsContextInExistingSockets(rContext, eUPDATE_CLIENT, nullptr, strKey);
            }
            // A host that was never added and a failed post give the same code here, unlike in the
            // other operations, where a failed post gives resFE_FAIL.
            return res;
        },
        resFE_INVALID_STATE);
}

QvResult CSipTlsContextFactory::UpdateTlsServerContextS(const CSocketAddr& rAddress, const CTlsContext& rContext)
{
    return RunOnThread(
        6,
        [&]() -> QvResult {
            const CString strKey = AddressKey(rAddress);
            const QvResult res = DoUpdate(m_mapServerContexts, strKey, rContext);
            if (QV_SUCCEEDED(res))
            {
                SetTlsContextInExistingSockets(rContext, eUPDATE_SERVER, &rAddress, strKey);
            }
            return res;
        },
        resFE_FAIL);
}

QvResult CSipTlsContextFactory::RemoveTlsClientContextS(const CString& rstrHost)
{
    return RunOnThread(
        7,
        [&]() -> QvResult {
            const CString strKey = HostKey(rstrHost);
            CTlsContext** ppContext = m_mapClientContexts.FindPtr(strKey);
            if (ppContext == nullptr)
            {
                return resFE_INVALID_STATE;
            }
            // Sockets to this host go back to the default context. The entry is still in the map,
            // which does no harm: a removal selects sockets by comparing keys and does not search
            // the map.
            SetTlsContextInExistingSockets(m_defaultClientContext, eREMOVE_CLIENT, nullptr, strKey);
            // The context is deleted before its entry is erased, since ppContext points into the
            // map and must not be used afterwards.
            delete *ppContext;
            m_mapClientContexts.Erase(strKey);
            return resS_OK;
        },
        resFE_FAIL);
}

QvResult CSipTlsContextFactory::RemoveTlsServerContextS(const CSocketAddr& rAddress)
{
    return RunOnThread(
        8,
        [&]() -> QvResult {
            const CString strKey = AddressKey(rAddress);
            CTlsContext** ppContext = m_mapServerContexts.FindPtr(strKey);
            if (ppContext == nullptr)
            {
                return resFE_INVALID_STATE;
            }
            // Accepted connections and listeners on this address return to the default server
            // context before the entry goes.
            SetTlsContextInExistingSockets(m_defaultServerContext, eREMOVE_SERVER, &rAddress, strKey);
            delete *ppContext;
            m_mapServerContexts.Erase(strKey);
            return resS_OK;
        },
        resFE_FAIL);
}

QvResult CSipTlsContextFactory::GetDefaultTlsClientContextS(CTlsContext& rContext)
{
    return RunOnThread(
        9,
        [&]() -> QvResult {
            rContext = m_defaultClientContext;
            return resS_OK;
        },
        resFE_FAIL);
}

QvResult CSipTlsContextFactory::GetDefaultTlsServerContextS(CTlsContext& rContext)
{
    return RunOnThread(
        10,
        [&]() -> QvResult {
            rContext = m_defaultServerContext;
            return resS_OK;
        },
        resFE_FAIL);
}

QvResult CSipTlsContextFactory::GetTlsClientContextS(const CString& rstrHost, CTlsContext& rContext)
{
    // The key is built inside the lambda, so rstrHost is read while the caller is still waiting.
    return RunOnThread(
        11, [&]() -> QvResult { return DoGet(m_mapClientContexts, HostKey(rstrHost), rContext); }, resFE_FAIL);
}

QvResult CSipTlsContextFactory::GetTlsServerContextS(const CSocketAddr& rAddress, CTlsContext& rContext)
{
    return RunOnThread(
        12, [&]() -> QvResult { return DoGet(m_mapServerContexts, AddressKey(rAddress), rContext); }, resFE_FAIL);
}

// ---- Existing sockets ----

void CSipTlsContextFactory::SetTlsContextInExistingSockets(const CTlsContext& rContext, ETlsContextSocketAction eAction,
                                                           const CSocketAddr* /*pAddress*/, const CString& rstrKey)
{
    // A new action must lie between these two bounds and, when it is meant for clients, be added
    // to the list below; otherwise it counts as a server action.
    QvAssert(eAction >= eSET_DEFAULT_CLIENT && eAction <= eREMOVE_SERVER);
    CList<IAsyncSocket*> lstpSockets;
    // Without the list the open sockets keep their contexts. The stored change stands and the
    // operation still succeeds.
    if (QV_FAILED(CAsyncSocketFactory::GetSocketList(&lstpSockets)))
    {
        return;
    }
    const bool bClientAction = eAction == eSET_DEFAULT_CLIENT || eAction == eADD_CLIENT || eAction == eUPDATE_CLIENT ||
                               eAction == eREMOVE_CLIENT;
    for (IAsyncSocket** pp = lstpSockets.GetFirst(); pp != nullptr; pp = lstpSockets.GetNext(pp))
    {
        // The list hands over one reference per socket.
        const auto spSocket = AdoptShared(*pp);
        IAsyncSocket* const pSocket = spSocket.Get();
        const ERole eRole = RoleOf(*pSocket);
        bool bConcerned = false;
        CString strHost;
        if (eRole == eROLE_OUTGOING && bClientAction)
        {
            CBlob blob;
            // The name comes from user information attached to the socket. When it is absent
            // strHost stays empty, and no peer name is set on the copy further down.
            if (QV_SUCCEEDED(pSocket->GetUserInfo("Peer Host Name", &blob)) && blob.GetSize() != 0)
            {
                strHost.Insert(0, 1, reinterpret_cast<const char*>(blob.GetData()), blob.GetSize());
            }
            const CString strKey = HostKey(strHost);
            if (eAction == eSET_DEFAULT_CLIENT)
            {
                // A new default must not override a specific entry. With "a.com" in the map, a
                // socket to a.com keeps its context while one to b.com gets the new default.
                bConcerned = m_mapClientContexts.FindPtr(strKey) == nullptr;
            }
            else
            {
                // Add, update and remove reach only the sockets whose key equals the changed one.
                // After a change for "a.com", a socket named "A.com" matches too, as its key is
                // put in lower case.
                bConcerned = strKey == rstrKey;
            }
        }
        else if (eRole == eROLE_ACCEPTED_OR_LISTENING && !bClientAction)
        {
            CSocketAddr local;
            // Without a local address there is no key to compare, so the socket is skipped.
            if (QV_FAILED(pSocket->GetLocalAddress(&local)))
            {
                continue;
            }
            const CString strKey = AddressKey(local);
            if (eAction == eSET_DEFAULT_SERVER)
            {
                // The same rule as for clients: an address with an entry of its own ignores the
                // default.
                bConcerned = m_mapServerContexts.FindPtr(strKey) == nullptr;
            }
            else
            {
                bConcerned = strKey == rstrKey;
            }
        }
        if (!bConcerned)
        {
            continue;
        }
        CSharedPtr<IAsyncTlsSocket> spTls;
        CSharedPtr<IAsyncTlsServerSocket> spTlsServer;
        // The order of the two queries matters. A socket offering IAsyncTlsSocket takes the
        // context for itself; otherwise a listener takes it for the connections it accepts later.
        if (QV_SUCCEEDED(pSocket->QueryIf(&IID_IAsyncTlsSocket, spTls.Receive())))
        {
            // A copy is needed because the peer name differs from socket to socket, while rContext
            // may be the stored default.
            CTlsContext copy(rContext);
            if (eRole == eROLE_OUTGOING && strHost.GetSize() != 0)
            {
                // The handshake checks the peer's certificate against this name.
                copy.SetPeerHostName(&strHost);
            }
            spTls->SetTlsContext(&copy);
        }
        else if (QV_SUCCEEDED(pSocket->QueryIf(&IID_IAsyncTlsServerSocket, spTlsServer.Receive())))
        {
            spTlsServer->SetAcceptedTlsContext(&rContext);
        }
        else
        {
            QvAssert(!"a TLS socket without TLS interface");
        }
    }
}

// ---- Through the core's configuration ----

ISipTlsContextFactory* GetSipTlsContextFactory()
{
    // Hands a reference to the caller, who must adopt it as the listening socket does. Null means
    // that the configuration component or its factory could not be obtained.
    CSharedPtr<ISipTlsContextFactorySource> spSource;
    if (QV_FAILED(CreateEComInstance(&CLSID_SipCoreConfigComponent, nullptr, &IID_ISipTlsContextFactorySource,
                                     spSource.Receive())))
    {
        return nullptr;
    }
    ISipTlsContextFactory* pFactory = nullptr;
    if (QV_FAILED(spSource->GetTlsContextFactory(pFactory)))
    {
        pFactory = nullptr;
    }
    return pFactory;
}
