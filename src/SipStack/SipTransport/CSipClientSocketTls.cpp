// The TLS side of the SIP client socket: its context from the TLS context factory, the session
// cache, and the approval of a peer after the handshake.
#include <new>

#include "Framework/Basic/QvAssert.h"
#include "Framework/Basic/QvTrace.h"
#include "Framework/Cap/CBlob.h"
#include "Framework/Cap/CList.h"
#include "Framework/Cap/CVector.h"
#include "Framework/Network/IAsyncSocket.h"
#include "Framework/Pki/CCertificate.h"
#include "Framework/Pki/CCertificateChain.h"
#include "Framework/Tls/CTlsContext.h"
#include "Framework/Tls/IAsyncTlsSocket.h"
#include "Framework/Tls/TlsOpenSslAdapter.h"
#include "SipStack/SipTransport/CSipClientSocket.h"
#include "SipStack/SipTransport/ISipTlsContextFactory.h"
#include "SipStack/SipTransport/ISipTlsContextFactorySource.h"
#include "SipStack/SipTransport/SipTlsPeerName.h"
#include "SipStack/SipTransport/SipTransportTrace.h"

#define TRACE_NODE (&g_stSipTransportCSipClientSocket)

// Both statics belong to the class, not to a socket, so SetHandshakeValidator changes the rule for
// every connection whose handshake has yet to complete.
CSipClientSocket::PFNHandshakeValidator CSipClientSocket::ms_pfnHandshakeValidator = nullptr;
bool CSipClientSocket::ms_bOverrideDefaultBehaviour = false;

namespace
{
constexpr unsigned int uDEFAULT_TLS_SESSION_CACHE_SIZE = 100;

// Owns its entries and keeps them in order of use, the least recently used first.
// FetchTlsSessionCache and ModifyTlsSessionCache move an entry to the end, and eviction takes from
// the front. Null means that there is no cache.
CList<CSipClientSocket::STlsSessionCache*>* gs_plstTlsSession = nullptr;
unsigned int gs_uTlsSessionCacheCapacity = uDEFAULT_TLS_SESSION_CACHE_SIZE;

// Applied both when an entry is stored and when one is looked up, so "Example.COM" and
// "example.com" share an entry.
CString LowerCase(const CString& rstr)
{
    CString str(rstr);
    str.ToLowerCase();
    return str;
}
}  // namespace

// ---- Session cache ----

QvResult CSipClientSocket::CreateTlsSessionCache()
{
    // A repeated call keeps the list, its entries and the limit now in force.
    if (gs_plstTlsSession != nullptr)
    {
        return resS_OK;
    }
    gs_plstTlsSession = new (std::nothrow) CList<STlsSessionCache*>();
    if (gs_plstTlsSession == nullptr)
    {
        return resFE_OUT_OF_MEMORY;
    }
    // The limit outlives DeleteTlsSessionCache, so a value set for an earlier cache has to be
    // replaced here.
    gs_uTlsSessionCacheCapacity = uDEFAULT_TLS_SESSION_CACHE_SIZE;
    gs_plstTlsSession->ReserveCapacity(gs_uTlsSessionCacheCapacity);
    return resS_OK;
}

void CSipClientSocket::DeleteTlsSessionCache()
{
    if (gs_plstTlsSession == nullptr)
    {
        return;
    }
    // The list holds plain pointers, so each entry has to be deleted before the list itself.
    for (STlsSessionCache** pp = gs_plstTlsSession->GetFirst(); pp != nullptr; pp = gs_plstTlsSession->GetNext(pp))
    {
        delete *pp;
    }
    delete gs_plstTlsSession;
    gs_plstTlsSession = nullptr;
}

unsigned int CSipClientSocket::GetTlsSessionCacheSize()
{
    return gs_plstTlsSession != nullptr ? gs_plstTlsSession->GetSize() : 0;
}

QvResult CSipClientSocket::SetTlsSessionCacheMaxSize(unsigned int uMaxSize)
{
    QvTrace4(0, TRACE_NODE, "CSipClientSocket()::SetTlsSessionCacheMaxSize(%u)", uMaxSize);
    // Asking for the limit already in force is refused like zero: 100 right after creation returns
    // resFE_INVALID_ARGUMENT.
    if (gs_plstTlsSession == nullptr || uMaxSize == 0 || uMaxSize == gs_uTlsSessionCacheCapacity)
    {
        return resFE_INVALID_ARGUMENT;
    }
    // Entries go before the storage shrinks below. With 5 entries and a new limit of 3, the two
    // least recently used are deleted.
    while (gs_plstTlsSession->GetSize() > uMaxSize)
    {
        STlsSessionCache** ppOldest = gs_plstTlsSession->GetFirst();
        delete *ppOldest;
        gs_plstTlsSession->Erase(ppOldest);
    }
    gs_uTlsSessionCacheCapacity = uMaxSize;
    // The result speaks of the storage only; the new limit is already in force, even if this
    // fails.
    return uMaxSize > gs_plstTlsSession->GetCapacity() ? gs_plstTlsSession->ReserveCapacity(uMaxSize)
                                                       : gs_plstTlsSession->ReduceCapacity(uMaxSize);
}

// Fails without a cache, without a matching entry, or when the entry has no session yet. In all
// three cases rSession and rpvHandle stay untouched. On success the handle is the entry's address,
// which ModifyTlsSessionCache later looks for.
QvResult CSipClientSocket::FetchTlsSessionCache(const CString& rstrHost, const CSocketAddr& rPeer,
                                                CTlsSession& rSession, void*& rpvHandle)
{
    if (gs_plstTlsSession == nullptr)
    {
        return resFE_FAIL;
    }
    const CString strHost = LowerCase(rstrHost);
    // AddTlsSessionCache does not look for duplicates, so one host and peer may have several
    // entries; searching from the back takes the one used last.
    for (STlsSessionCache** pp = gs_plstTlsSession->GetLast(); pp != nullptr; pp = gs_plstTlsSession->GetPrevious(pp))
    {
        STlsSessionCache* const pEntry = *pp;
        if (pEntry->m_peerAddr == rPeer && pEntry->m_strHost == strHost)
        {
            // Done before the session test, so an entry still waiting for its first session also
            // moves away from the end where eviction happens.
            gs_plstTlsSession->MoveToLast(pp);
            if (!pEntry->m_bSessionPresent)
            {
                return resFE_FAIL;
            }
            rSession = pEntry->m_session;
            rpvHandle = pEntry;
            return resS_OK;
        }
    }
    return resFE_FAIL;
}

// Adds a placeholder without a session and returns its address as the handle, through which
// ModifyTlsSessionCache fills it once the peer has issued a session.
QvResult CSipClientSocket::AddTlsSessionCache(const CString& rstrHost, const CSocketAddr& rPeer, void*& rpvHandle)
{
    if (gs_plstTlsSession == nullptr)
    {
        return resFE_INVALID_STATE;
    }
    // Room is made before the new entry exists: at a limit of 100 with 100 entries, the first one
    // goes and the size returns to 100. The socket that holds the evicted entry's handle is not
    // told.
    if (gs_plstTlsSession->GetSize() >= gs_uTlsSessionCacheCapacity)
    {
        STlsSessionCache** ppOldest = gs_plstTlsSession->GetFirst();
        delete *ppOldest;
        gs_plstTlsSession->Erase(ppOldest);
    }
    STlsSessionCache* pEntry = new (std::nothrow) STlsSessionCache();
    if (pEntry == nullptr)
    {
        return resFE_OUT_OF_MEMORY;
    }
    pEntry->m_strHost = LowerCase(rstrHost);
    pEntry->m_peerAddr = rPeer;
    pEntry->m_bSessionPresent = false;
    const QvResult res = gs_plstTlsSession->Append(pEntry);
    if (QV_FAILED(res))
    {
        // The list did not take the pointer, so it is still owned here.
        delete pEntry;
        return res;
    }
    rpvHandle = pEntry;
    return resS_OK;
}

void CSipClientSocket::ModifyTlsSessionCache(void* pvHandle, const CTlsSession& rSession)
{
    if (gs_plstTlsSession == nullptr || pvHandle == nullptr)
    {
        return;
    }
    // The handle is only compared, not dereferenced, because its entry may have been evicted since
    // the socket received it. If no entry matches, the session is dropped.
    for (STlsSessionCache** pp = gs_plstTlsSession->GetFirst(); pp != nullptr; pp = gs_plstTlsSession->GetNext(pp))
    {
        if (*pp == pvHandle)
        {
            (*pp)->m_session = rSession;
            (*pp)->m_bSessionPresent = true;
            gs_plstTlsSession->MoveToLast(pp);
            return;
        }
    }
}

// ---- Outgoing connection ----

QvResult CSipClientSocket::PrepareOutgoingTls()
{
    // Without a peer host name the blob stays empty, but it is attached to the socket all the
    // same.
    CBlob name;
    QvResult res = resS_OK;
    if (m_strPeerHostname.GetSize() != 0)
    {
        res = name.Append(reinterpret_cast<const uint8_t*>(m_strPeerHostname.CStr()), m_strPeerHostname.GetSize());
    }
    // Each step runs only if the ones before it succeeded, so the first failure is the one
    // returned below. The interface received here is what OfferCachedTlsSession and
    // IsAuthenticatedConnection work on later.
    if (QV_SUCCEEDED(res))
    {
        res = m_spAsyncSocket->InsertUserInfo("Peer Host Name", &name);
    }
    if (QV_SUCCEEDED(res))
    {
        res = m_spAsyncSocket->QueryIf(&IID_IAsyncTlsSocket, m_spAsyncTlsSocket.Receive());
    }
    if (QV_SUCCEEDED(res))
    {
        res = m_spAsyncTlsSocket->SetAsyncTlsSocketMgr(this);
    }
    if (QV_FAILED(res))
    {
        return res;
    }
    CTlsContext context;
    if (const auto spFactory = AdoptShared(GetSipTlsContextFactory()))
    {
        // A context made for this host name comes first; the factory's default one is used when
        // that request fails.
        if (QV_FAILED(spFactory->GetTlsClientContextS(m_strPeerHostname, context)))
        {
            spFactory->GetDefaultTlsClientContextS(context);
        }
    }
    // Set after the factory has filled the context, so the name applies to the host's own context
    // and to the default one alike.
    if (m_strPeerHostname.GetSize() != 0)
    {
        // The handshake checks the chain against this name (else against the address).
        context.SetPeerHostName(&m_strPeerHostname);
    }
    return m_spAsyncTlsSocket->SetTlsContext(&context);
}

// Needs the interface that PrepareOutgoingTls obtains, and has to run before the handshake for the
// offered session to be of use. Either a stored session is offered, or a placeholder is added to
// receive the one this connection will get.
void CSipClientSocket::OfferCachedTlsSession()
{
    if (!m_spAsyncTlsSocket)
    {
        return;
    }
    CTlsSession session;
    void* pvHandle = nullptr;
    if (QV_SUCCEEDED(FetchTlsSessionCache(m_strPeerHostname, m_peerAddr, session, pvHandle)))
    {
        m_spAsyncTlsSocket->SetTlsSession(&session);
    }
    else
    {
        const QvResult res = AddTlsSessionCache(m_strPeerHostname, m_peerAddr, pvHandle);
        // Expects CreateTlsSessionCache to have run: without a cache both the fetch and the add
        // fail.
        QvAssert(res == resS_OK);
    }
    // After a hit this is the entry whose session was offered, so a newer session from the peer
    // replaces it there.
    m_pvTlsSessionHandle = pvHandle;
}

void CSipClientSocket::EvAsyncTlsSocketMgrNewTlsSession(void* /*pvOpaque*/, const CTlsSession* pSession)
{
    // Only the connecting side offers sessions, so those of accepted connections are not stored. A
    // further session on the same connection overwrites the previous one.
    if (pSession != nullptr && m_bClientMode)
    {
        ModifyTlsSessionCache(m_pvTlsSessionHandle, *pSession);
    }
}

// ---- Approval ----

bool CSipClientSocket::IsAuthenticatedConnection() const
{
    if (!m_spAsyncTlsSocket)
    {
        return false;
    }
    CTlsContext context;
    if (QV_FAILED(m_spAsyncTlsSocket->GetTlsContext(&context)))
    {
        return false;
    }
    bool bAuthenticate = false;
    context.GetPeerAuthentication(&bAuthenticate);
    return bAuthenticate;
}

// Compares rstrName with the name that ValidateTlsPersonalCertificateHelper uses for an outgoing
// connection: the host name, or the peer address when there is none. It looks at neither the
// certificate nor the state of the handshake. CSipConnectionSvc asks this before it reuses a TLS
// connection.
bool CSipClientSocket::IsCheckedFor(const CString& rstrName) const
{
    if (!m_bClientMode)
    {
        return false;
    }
    return IsSameTlsPeerName(m_strPeerHostname.GetSize() != 0 ? m_strPeerHostname : m_peerAddr.GetAddress(false),
                             rstrName);
}

// With bOverride false the validator can only reject, as its approval still leads to the built-in
// check. With true its answer is final. A null validator leaves the built-in check alone in
// charge, whatever bOverride says.
void CSipClientSocket::SetHandshakeValidator(PFNHandshakeValidator pfnValidator, bool bOverride)
{
    ms_pfnHandshakeValidator = pfnValidator;
    ms_bOverrideDefaultBehaviour = bOverride;
}

QvResult CSipClientSocket::CheckPeerCertificate(const CCertificateChain& rChain, const CString& rstrName)
{
    CVector<CCertificate> vecCertificates;
    if (QV_FAILED(rChain.GetCertificates(&vecCertificates)) || vecCertificates.GetSize() == 0)
    {
        QvTrace2(0, TRACE_NODE,
                 "CSipClientSocket(static)::ValidateTlsPersonalCertificateHelper-Not Approved: no personal certificate "
                 "found.");
        return resFE_FAIL;
    }
    // Only the first certificate, the peer's own in a TLS chain, is compared with the name.
    if (!QvTlsCheckPeerNameWithoutWildcards(vecCertificates[0].GetX509(), rstrName.CStr()))
    {
        QvTrace2(0, TRACE_NODE,
                 "CSipClientSocket(static)::ValidateTlsPersonalCertificateHelper-Not Approved: hostname does not match "
                 "CommonName or SubjectAltName.");
        return resFE_FAIL;
    }
    QvTrace4(0, TRACE_NODE, "CSipClientSocket(static)::ValidateTlsPersonalCertificateHelper-Approved: %s",
             rstrName.CStr());
    return resS_OK;
}

QvResult CSipClientSocket::ValidateTlsPersonalCertificateHelper(const CCertificateChain& rChain) const
{
    // An outgoing connection without a host name names its peer by address; an accepted one
    // has no name, and an empty name approves nothing.
    if (m_bClientMode && m_strPeerHostname.GetSize() == 0)
    {
        return CheckPeerCertificate(rChain, m_peerAddr.GetAddress(false));
    }
    return CheckPeerCertificate(rChain, m_strPeerHostname);
}

// The socket waits for a verdict, which comes from the validator, from the built-in check, or from
// both in that order. Every path has to reach the TlsHandshakingApprovalCompletedA call at the
// end, so an early return here would leave the handshake pending.
void CSipClientSocket::EvAsyncTlsSocketMgrTlsHandshakingCompletedAwaitingApproval(void* /*pvOpaque*/,
                                                                                  const CCertificateChain* pPeerChain,
                                                                                  IAsyncTlsSocket* pSocket)
{
    QvAssert(m_eTransport == eTLS);
    // Set before the verdict, so it is also true for a handshake that is then rejected.
    m_bHandshakeDone = true;
    const bool bAuth = IsAuthenticatedConnection();
    QvResult res = resS_OK;
    bool bDecided = false;
    if (ms_pfnHandshakeValidator != nullptr)
    {
        QvTrace4(0, TRACE_NODE,
                 "CSipClientSocket(%p)::EvAsyncTlsSocketMgrTlsHandshakingCompletedAwaitingApproval-Calling "
                 "ms_pfnHandshakeValidator(%d, %d, %p, %p)",
                 static_cast<void*>(this), m_bClientMode, bAuth, static_cast<const void*>(pPeerChain),
                 static_cast<void*>(&m_strPeerHostname));
        // The validator takes a reference, so a missing chain reaches it as an empty one. The
        // built-in check below turns a null chain into a failure instead.
        CCertificateChain empty;
        res = ms_pfnHandshakeValidator(m_bClientMode, bAuth, pPeerChain != nullptr ? *pPeerChain : empty,
                                       m_strPeerHostname);
        // A rejection is final. An approval is final only with the override; otherwise the
        // built-in check still follows and may reject.
        bDecided = QV_FAILED(res) || ms_bOverrideDefaultBehaviour;
    }
    if (!bDecided)
    {
        QvTrace4(
            0, TRACE_NODE,
            m_bClientMode
                ? "CSipClientSocket(%p)::EvAsyncTlsSocketMgrTlsHandshakingCompletedAwaitingApproval-In TLS client mode."
                : "CSipClientSocket(%p)::EvAsyncTlsSocketMgrTlsHandshakingCompletedAwaitingApproval-In TLS server "
                  "mode.",
            static_cast<void*>(this));
        if (!bAuth)
        {
            QvTrace4(0, TRACE_NODE,
                     m_bClientMode ? "CSipClientSocket(%p)::EvAsyncTlsSocketMgrTlsHandshakingCompletedAwaitingApproval-"
                                     "Approved on client side because peer authentication is disabled"
                                   : "CSipClientSocket(%p)::EvAsyncTlsSocketMgrTlsHandshakingCompletedAwaitingApproval-"
                                     "Approved because no authentication enabled.",
                     static_cast<void*>(this));
        }
        else
        {
            res = pPeerChain != nullptr ? ValidateTlsPersonalCertificateHelper(*pPeerChain) : resFE_FAIL;
        }
    }
    if (QV_FAILED(res))
    {
        QvTrace2(
            0, TRACE_NODE,
            "CSipClientSocket(%p)::EvAsyncTlsSocketMgrTlsHandshakingCompletedAwaitingApproval-Handshaking Approval "
            "Failed",
            static_cast<void*>(this));
    }
    if (pSocket != nullptr)
    {
        pSocket->TlsHandshakingApprovalCompletedA(res);
    }
}
