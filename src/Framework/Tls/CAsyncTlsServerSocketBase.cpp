/*
 * Puts a TLS listening socket between a manager and an aggregated TCP listening socket. Calls go
 * down to the inner socket, and its reports come back because Activate registers this object as
 * both of its managers; they are passed on with this object's own opaque value. Access to the
 * server manager and the accepted context moves to the servicing thread by a message whose handler
 * calls the same method again. A new TCP connection goes through CreateAcceptedTlsSocket, HandOver
 * and PerformTlsHandShake in that order, and a failure on the way ends in ReportConnectionFailed.
 */
#include "Framework/Tls/CAsyncTlsServerSocketBase.h"

#include <new>
#include <string.h>

#include "Framework/Basic/CSharedPtr.h"
#include "Framework/Basic/QvAssert.h"
#include "Framework/Cap/CMarshaler.h"
#include "Framework/Cap/CPool.h"
#include "Framework/ECom/EComFactory.h"
#include "Framework/ECom/EComUtils.h"
#include "Framework/Network/AsyncSocketClassIds.h"
#include "Framework/Network/AsyncSocketInterfaceTable.h"
#include "Framework/Network/CAsyncSocketFactory.h"
#include "Framework/Network/IAsyncIoSocket.h"
#include "Framework/Network/IAsyncSocketBufferSizeOptions.h"
#include "Framework/Network/IAsyncSocketQualityOfServiceOptions.h"
#include "Framework/Network/IAsyncSocketTcpOptions.h"
#include "Framework/ServicingThread/EventDrivenPosting.h"
#include "Framework/Tls/CAsyncTlsSocket.h"
#include "Framework/Tls/CTlsContext.h"
#include "Framework/Tls/IPrivateAsyncTlsSocket.h"
#include "Framework/Tls/TlsTrace.h"

// pszOperation is joined to its neighbours by the preprocessor, so it has to be a string literal.
// res is expanded twice, so pass a plain value and not a call. The macro uses this and works only
// in non-static members.
#define TLSSERVERBASE_TRACE_ERROR(pszOperation, res)                                                                   \
    QvTrace2(0, &g_stFrameworkTlsCAsyncTlsServerSocketBase,                                                            \
             "CAsyncTlsServerSocketBase(%p)::" pszOperation "-ERROR: (%x) \"%s\"", static_cast<const void*>(this),     \
             (res), QvResultGetMsgStr(res))

namespace
{
// Activate gives these to the inner socket with a count of 2, which has to change together with
// the array. CreateAcceptedTlsSocket reads the labels back from the inner socket and derives the
// accepted ones from them.
const char* const gs_apszServerLabels[] = {"TLS, m=server", "TCP, m=server"};
const char gs_szTlsAccepted[] = "TLS, m=accepted";
const char gs_szTcpAccepted[] = "TCP, m=accepted";

// The labels of an accepted connection: a TLS label becomes "TLS, m=accepted", otherwise a TCP
// label "TCP, m=accepted", anything else stays. The array points at static or given texts.
const char** MakeAcceptedLabels(const char* const* ppszLabels, unsigned uCount)
{
    // The caller frees the array with delete[] but not the texts in it. A label that is kept as it
    // was is still the caller's pointer, so the array must not outlive the labels it was made
    // from.
    const char** ppszAccepted = new (std::nothrow) const char*[uCount];
    if (ppszAccepted == nullptr)
    {
        return nullptr;
    }
    for (unsigned u = 0; u < uCount; ++u)
    {
        // strstr needs a real string, so a null label is treated as an empty one and comes out as
        // an empty text, not as null.
        const char* pszLabel = ppszLabels[u] != nullptr ? ppszLabels[u] : "";
        // TLS is looked for first, so a label containing both words counts as TLS. "TCP, m=server"
        // has no "TLS" in it, falls to the second test and becomes "TCP, m=accepted".
        ppszAccepted[u] = strstr(pszLabel, "TLS") != nullptr   ? gs_szTlsAccepted
                          : strstr(pszLabel, "TCP") != nullptr ? gs_szTcpAccepted
                                                               : pszLabel;
    }
    return ppszAccepted;
}
}  // namespace

// The inner pointers stay null until InitializeInstance and the manager and context until their
// setters run; the methods test for null instead of relying on a separate state flag.
CAsyncTlsServerSocketBase::CAsyncTlsServerSocketBase(IEComUnknown* pOuterIEComUnknown)
    : CAsyncTlsSocketCommon(pOuterIEComUnknown, "CAsyncTlsServerSocketBase",
                            &g_stFrameworkTlsCAsyncTlsServerSocketBase),
      m_pAcceptedTlsContext(nullptr),
      m_pInnerServerSocket(nullptr),
      m_pServerMgr(nullptr)
{
}

CAsyncTlsServerSocketBase::~CAsyncTlsServerSocketBase()
{
    // ReleaseResources sets the pointer to null after deleting, so this frees the context only if
    // it is still held. The manager is not owned and is merely forgotten.
    delete m_pAcceptedTlsContext;
    m_pServerMgr = nullptr;
}

// ---- Component ----

QvResult CAsyncTlsServerSocketBase::InitializeInstance()
{
    // The inner socket gets this object's controlling object as its outer, so both appear to
    // callers as one component with one reference count. m_pInner is the reference that keeps the
    // inner socket alive.
    QvResult res =
        CreateEComInstance(&CLSID_CAsyncTcpServerSocket, GetOuterIEComUnknown(), &IID_IEComUnknown, m_pInner.Receive());
    if (QV_FAILED(res))
    {
        QvTrace2(
            0, &g_stFrameworkTlsCAsyncTlsServerSocketBase,
            "CAsyncTlsServerSocketBase(%p)::InitializeInstance-ERROR: Could not create internal TCP Server Socket, "
            "res(%x, \"%s\")",
            static_cast<void*>(this), res, QvResultGetMsgStr(res));
        return res;
    }
    // The queries count on the controlling object: this one keeps plain pointers.
    {
        // Keeping this reference would make the component hold itself, and its count could never
        // reach zero. The plain pointer stays usable after the shared one lets go because m_pInner
        // keeps the inner socket in existence.
        CSharedPtr<IAsyncServerSocket> spServerSocket;
        res = m_pInner->QueryIf(&IID_IAsyncServerSocket, spServerSocket.Receive());
        m_pInnerServerSocket = spServerSocket.Get();
    }
    if (QV_FAILED(res))
    {
        QvTrace2(
            0, &g_stFrameworkTlsCAsyncTlsServerSocketBase,
            "CAsyncTlsServerSocketBase(%p)::InitializeInstance-ERROR: Could not query IAsyncServerSocket on the TCP "
            "server socket, (%x) \"%s\"",
            static_cast<void*>(this), res, QvResultGetMsgStr(res));
        return res;
    }
    {
        CSharedPtr<IAsyncSocket> spSocket;
        res = m_pInner->QueryIf(&IID_IAsyncSocket, spSocket.Receive());
        m_pInnerSocket = spSocket.Get();
    }
    if (QV_FAILED(res))
    {
        QvTrace2(
            0, &g_stFrameworkTlsCAsyncTlsServerSocketBase,
            "CAsyncTlsServerSocketBase(%p)::InitializeInstance-ERROR: Could not query IAsyncSocket on the TCP server "
            "socket, (%x) \"%s\"",
            static_cast<void*>(this), res, QvResultGetMsgStr(res));
        return res;
    }
    return resS_OK;
}

QvResult CAsyncTlsServerSocketBase::NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface)
{
    // Null arguments are left to the base class, so the table search and the GUID comparisons
    // below work on valid pointers.
    if (pIid == nullptr || ppInterface == nullptr)
    {
        return CEComDelegatingUnknown::NonDelegatingQueryIf(pIid, ppInterface);
    }
    // Each cast picks the base subobject of that interface. With several interface bases their
    // addresses differ, so a plain this in the table would hand out the wrong pointer.
    const SAsyncSocketInterfaceEntry astTable[] = {
        {&IID_IAsyncTlsServerSocket, static_cast<IAsyncTlsServerSocket*>(this)},
        {&IID_IAsyncServerSocket, static_cast<IAsyncServerSocket*>(this)},
        {&IID_IAsyncSocket, static_cast<IAsyncSocket*>(this)},
    };
    if (FindAsyncSocketInterface(astTable, pIid, ppInterface))
    {
        return resS_OK;
    }
    // The option interfaces are answered by the inner TCP socket itself. This object's own
    // interfaces are tried first, so a caller asking for IAsyncSocket gets the TLS listening
    // socket and not the TCP one beneath it.
    if (m_pInner != nullptr && (IsEqualSEComGuid(pIid, &IID_IAsyncSocketBufferSizeOptions) ||
                                IsEqualSEComGuid(pIid, &IID_IAsyncSocketQualityOfServiceOptions) ||
                                IsEqualSEComGuid(pIid, &IID_IAsyncSocketTcpOptions)))
    {
        return m_pInner->QueryIf(pIid, ppInterface);
    }
    return CEComDelegatingUnknown::NonDelegatingQueryIf(pIid, ppInterface);
}

void CAsyncTlsServerSocketBase::UninitializeInstance(bool* pbDeleteThis)
{
    CEComDelegatingUnknown::UninitializeInstance(pbDeleteThis);
    *pbDeleteThis = false;
    // The inner socket is closed through m_pInnerSocket, so this comes before the pointers are
    // cleared. The two plain pointers go before m_pInner, which keeps their target alive.
    ReleaseResources(true);
    m_pInnerServerSocket = nullptr;
    m_pInnerSocket = nullptr;
    m_pInner.Reset(nullptr);
    // Stays the last step: the caller has been told not to delete the object, and no member is
    // touched after this release.
    CEventDriven::Release();
}

QvResult CAsyncTlsServerSocketBase::Activate(IEComUnknown* pServicingThread)
{
    // The servicing thread is attached first. The inner socket is then activated and given this
    // object as its server manager and socket manager, and each step runs only if the one before
    // it succeeded.
    QvResult res = CEventDriven::Activate(pServicingThread);
    if (QV_FAILED(res))
    {
        return res;
    }
    if (m_pInnerSocket == nullptr || m_pInnerServerSocket == nullptr)
    {
        TLSSERVERBASE_TRACE_ERROR("Activate", resFE_INVALID_STATE);
        return resFE_INVALID_STATE;
    }
    res = ActivateInnerSocket();
    if (QV_SUCCEEDED(res))
    {
        res = m_pInnerServerSocket->SetAsyncServerSocketMgr(this);
    }
    if (QV_SUCCEEDED(res))
    {
        res = m_pInnerSocket->SetAsyncSocketMgr(this);
    }
    if (QV_SUCCEEDED(res))
    {
        res = m_pInnerSocket->SetSocketType(gs_apszServerLabels, 2);
    }
    return res;
}

QvResult CAsyncTlsServerSocketBase::GetServicingThreadIEcomUnknown(IEComUnknown** ppServicingThread) const
{
    QvResult res = resS_OK;
    if (ppServicingThread == nullptr)
    {
        res = resFE_INVALID_ARGUMENT;
    }
    else
    {
        *ppServicingThread = GetIEComUnknown();
        // The pointer handed out carries a reference that the caller has to release;
        // CreateAcceptedTlsSocket adopts the one it gets from the TCP connection in the same way.
        res = *ppServicingThread != nullptr ? resS_OK : resFE_FAIL;
    }
    if (QV_FAILED(res))
    {
        TLSSERVERBASE_TRACE_ERROR("GetServicingThreadIEcomUnknownExit", res);
    }
    return res;
}

// ---- Thread-aware accessors ----

QvResult CAsyncTlsServerSocketBase::SetAsyncServerSocketMgr(IAsyncServerSocketMgr* pMgr)
{
    // On the servicing thread the value is stored at once. Elsewhere the call posts a message and
    // waits; InternalSetAsyncServerSocketMgr then calls this method again on the right thread,
    // where it takes this branch. The manager is kept as a plain pointer without a reference.
    if (RunsHere())
    {
        m_pServerMgr = pMgr;
        return resS_OK;
    }
    return EventDrivenPosting::PostWaited(*this, eMSG_SET_ASYNC_SERVER_SOCKET_MGR, pMgr);
}

QvResult CAsyncTlsServerSocketBase::GetAcceptedTlsContext(CTlsContext* pContext) const
{
    if (pContext == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    if (RunsHere())
    {
        // With no context set, or after ReleaseResources has dropped it, the caller gets
        // resFE_INVALID_STATE and its object is left as it was.
        if (m_pAcceptedTlsContext == nullptr)
        {
            TLSSERVERBASE_TRACE_ERROR("GetAcceptedTlsContext", resFE_INVALID_STATE);
            return resFE_INVALID_STATE;
        }
        *pContext = *m_pAcceptedTlsContext;
        return resS_OK;
    }
    // Passing the caller's own pointer across threads works because the caller waits here until
    // the handler has filled it in.
    return EventDrivenPosting::PostWaited(*this, eMSG_GET_ACCEPTED_TLS_CONTEXT, pContext);
}

QvResult CAsyncTlsServerSocketBase::SetAcceptedTlsContext(const CTlsContext* pContext)
{
    if (pContext == nullptr)
    {
        TLSSERVERBASE_TRACE_ERROR("SetAcceptedTlsContext", resFE_INVALID_ARGUMENT);
        return resFE_INVALID_ARGUMENT;
    }
    if (RunsHere())
    {
        // The copy is made before the old context is deleted, so running out of memory leaves the
        // earlier context in force. The caller keeps its own object and may change or delete it
        // after the call.
        CTlsContext* pCopy = new (std::nothrow) CTlsContext(*pContext);
        if (pCopy == nullptr)
        {
            return resFE_OUT_OF_MEMORY;
        }
        delete m_pAcceptedTlsContext;
        m_pAcceptedTlsContext = pCopy;
        return resS_OK;
    }
    return EventDrivenPosting::PostWaited(*this, eMSG_SET_ACCEPTED_TLS_CONTEXT, pContext);
}

QvResult CAsyncTlsServerSocketBase::AcceptA(IEComUnknown* pServicingThread)
{
    // The message carries a reference of its own, which the handler takes over.
    CSharedPtr<IEComUnknown> spPosted(pServicingThread);
    const QvResult res = EventDrivenPosting::Post(*this, false, eMSG_ACCEPT_A, pServicingThread);
    if (QV_SUCCEEDED(res))
    {
        spPosted.Detach();
    }
    spPosted.Reset(nullptr);
    // Only a lack of memory is returned to the caller. Failures met later, when the accept itself
    // runs, arrive through the manager's connection-failed report.
    return res == resFE_OUT_OF_MEMORY ? res : resS_OK;
}

void CAsyncTlsServerSocketBase::EvMessageServiceMgrAwaken(bool bPosterWaits, unsigned uMessage, CMarshaler* pParameters)
{
    // Runs on the servicing thread. Messages that are not listed belong to the event-driven base
    // and have to be passed on to it.
    switch (uMessage)
    {
    case eMSG_GET_OPAQUE: InternalGetOpaque(pParameters); break;
    case eMSG_SET_ASYNC_SOCKET_MGR: InternalSetAsyncSocketMgr(pParameters); break;
    case eMSG_SET_OPAQUE: InternalSetOpaque(pParameters); break;
    case eMSG_ACCEPT_A: InternalAcceptA(pParameters); break;
    case eMSG_SET_ASYNC_SERVER_SOCKET_MGR: InternalSetAsyncServerSocketMgr(pParameters); break;
    case eMSG_GET_ACCEPTED_TLS_CONTEXT: InternalGetAcceptedTlsContext(pParameters); break;
    case eMSG_SET_ACCEPTED_TLS_CONTEXT: InternalSetAcceptedTlsContext(pParameters); break;
    default: CEventDriven::EvMessageServiceMgrAwaken(bPosterWaits, uMessage, pParameters); break;
    }
}

void CAsyncTlsServerSocketBase::InternalSetAsyncServerSocketMgr(CMarshaler* pParameters)
{
    // The type argument is the same as that of the value posted by SetAsyncServerSocketMgr; change
    // both together, since the handler reads back what the poster wrote.
    EventDrivenPosting::RunWaited<IAsyncServerSocketMgr*>(
        pParameters, [this](IAsyncServerSocketMgr* pMgr) { return SetAsyncServerSocketMgr(pMgr); });
}

void CAsyncTlsServerSocketBase::InternalGetAcceptedTlsContext(CMarshaler* pParameters)
{
    EventDrivenPosting::RunWaited<CTlsContext*>(
        pParameters, [this](CTlsContext* pContext) { return GetAcceptedTlsContext(pContext); });
}

void CAsyncTlsServerSocketBase::InternalSetAcceptedTlsContext(CMarshaler* pParameters)
{
    EventDrivenPosting::RunWaited<const CTlsContext*>(
        pParameters, [this](const CTlsContext* pContext) { return SetAcceptedTlsContext(pContext); });
}

void CAsyncTlsServerSocketBase::InternalAcceptA(CMarshaler* pParameters)
{
    IEComUnknown* pGiven = nullptr;
    *pParameters >> pGiven;
    // The reference AcceptA posted.
    CSharedPtr<IEComUnknown> spThread = AdoptShared(pGiven);
    // Without a manager there is nobody to report to, so the request ends with a trace. spThread
    // already owns the posted reference and releases it on this return too.
    if (m_pInnerServerSocket == nullptr || m_pServerMgr == nullptr)
    {
        QvTrace2(0, &g_stFrameworkTlsCAsyncTlsServerSocket,
                 "CAsyncTlsServerSocket(%p)::InternalAcceptA-ERROR: (%x) \"%s\"", static_cast<void*>(this),
                 resFE_INVALID_STATE, QvResultGetMsgStr(resFE_INVALID_STATE));
        return;
    }
    // A null thread in AcceptA means that the accepted connection is served by the listening
    // socket's own thread.
    if (spThread == nullptr)
    {
        spThread = AdoptShared(GetIEComUnknown());
    }
    // This value survives when no servicing thread could be found, so that case is reported as a
    // failed connection like an error from the inner AcceptA.
    QvResult res = resFE_FAIL;
    if (spThread != nullptr)
    {
        res = m_pInnerServerSocket->AcceptA(spThread.Get());
    }
    spThread.Reset(nullptr);
    if (QV_FAILED(res))
    {
        QvTrace2(0, &g_stFrameworkTlsCAsyncTlsServerSocket,
                 "CAsyncTlsServerSocket(%p)::InternalAcceptA-ERROR: (%x) \"%s\"", static_cast<void*>(this), res,
                 QvResultGetMsgStr(res));
        ReportConnectionFailed(res);
    }
}

// ---- Forwarded to the inner socket ----

QvResult CAsyncTlsServerSocketBase::BindA(const CSocketAddr* pLocalAddress)
{
    // The outcome of the bind comes back through EvAsyncServerSocketMgrBound below.
    ASYNC_TLS_FORWARD(m_pInnerServerSocket, "BindA", BindA(pLocalAddress));
}

QvResult CAsyncTlsServerSocketBase::Listen(unsigned int uBacklog)
{
    ASYNC_TLS_FORWARD(m_pInnerServerSocket, "Listen", Listen(uBacklog));
}

QvResult CAsyncTlsServerSocketBase::QueryAcceptedOptionsIf(const SEComGuid* pIid, void** ppInterface)
{
    ASYNC_TLS_FORWARD(m_pInnerServerSocket, "QueryAcceptedOptionsIf", QueryAcceptedOptionsIf(pIid, ppInterface));
}

QvResult CAsyncTlsServerSocketBase::CloseA(ISocket::ECloseBehavior eBehavior)
{
    // Once the inner socket reports that it is closed, EvAsyncSocketMgrClosed drops the accepted
    // context and tells the manager.
    ASYNC_TLS_FORWARD(m_pInnerSocket, "CloseA", CloseA(eBehavior));
}

const char* const* CAsyncTlsServerSocketBase::GetSocketType(unsigned int* puSize) const
{
    if (m_pInnerSocket == nullptr)
    {
        TLSSERVERBASE_TRACE_ERROR("GetSocketType", resFE_INVALID_STATE);
        return nullptr;
    }
    return m_pInnerSocket->GetSocketType(puSize);
}

QvResult CAsyncTlsServerSocketBase::SetSocketType(const char* const* ppszType, unsigned int uSize)
{
    ASYNC_TLS_FORWARD(m_pInnerSocket, "SetSocketType", SetSocketType(ppszType, uSize));
}

// ---- Inner socket's reports ----

void CAsyncTlsServerSocketBase::EvAsyncServerSocketMgrBound(void*, CSocketAddr* pLocalAddress)
{
    // A release in progress silences the reports, so the manager hears nothing more from an object
    // that is being taken down. The other handlers keep the same rule.
    if (m_pServerMgr == nullptr || IsReleasing())
    {
        return;
    }
    IAsyncSocket* pSelf = static_cast<IAsyncSocket*>(this);
    // For a socket in the factory's list the configuration call comes before the manager hears of
    // the bind. HandOver keeps the same order for accepted sockets.
    if (CAsyncSocketFactory::IsAsyncSocketInList(pSelf))
    {
        CAsyncSocketFactory::CallConfigurationMgr(pSelf);
    }
    m_pServerMgr->EvAsyncServerSocketMgrBound(m_pvOpaque, pLocalAddress);
}

void CAsyncTlsServerSocketBase::EvAsyncServerSocketMgrConnectionRequested(void*)
{
    if (m_pServerMgr != nullptr && !IsReleasing())
    {
        m_pServerMgr->EvAsyncServerSocketMgrConnectionRequested(m_pvOpaque);
    }
}

void CAsyncTlsServerSocketBase::EvAsyncServerSocketMgrConnectionFailed(void*, QvResult res)
{
    ReportConnectionFailed(res);
}

void CAsyncTlsServerSocketBase::ReportConnectionFailed(QvResult res)
{
    // Shared by the inner socket's own report, a failed AcceptA and a connection that could not be
    // turned into TLS, so all of them reach the manager in one form.
    if (m_pServerMgr != nullptr && !IsReleasing())
    {
        m_pServerMgr->EvAsyncServerSocketMgrConnectionFailed(m_pvOpaque, res);
    }
}

void CAsyncTlsServerSocketBase::EvAsyncSocketMgrClosed(void*)
{
    // False because the inner socket has just closed by itself. The accepted context is gone
    // before the manager is told, so a socket that is to accept again needs SetAcceptedTlsContext
    // first.
    ReleaseResources(false);
    if (m_pSocketMgr != nullptr && !IsReleasing())
    {
        m_pSocketMgr->EvAsyncSocketMgrClosed(m_pvOpaque);
    }
}

void CAsyncTlsServerSocketBase::EvAsyncSocketMgrClosedByPeer(void*)
{
    if (m_pSocketMgr != nullptr && !IsReleasing())
    {
        m_pSocketMgr->EvAsyncSocketMgrClosedByPeer(m_pvOpaque);
    }
}

void CAsyncTlsServerSocketBase::EvAsyncSocketMgrErrorDetected(void*, QvResult res)
{
    if (m_pSocketMgr != nullptr && !IsReleasing())
    {
        m_pSocketMgr->EvAsyncSocketMgrErrorDetected(m_pvOpaque, res);
    }
}

void CAsyncTlsServerSocketBase::EvAsyncServerSocketMgrConnectionAccepted(void*, IAsyncIoSocket* pTcpConnection)
{
    CSharedPtr<IAsyncSocket> spTlsSocket;
    QvResult res = CreateAcceptedTlsSocket(pTcpConnection, &spTlsSocket);
    IAsyncSocket* const pTlsSocket = spTlsSocket.Get();
    // Separates two kinds of failure. Before the handover, letting go of spTlsSocket is enough;
    // after it, the TLS socket has the TCP connection and the manager may hold a reference, so it
    // has to be closed explicitly.
    bool bHandedOver = false;
    if (QV_SUCCEEDED(res))
    {
        res = HandOver(pTlsSocket, pTcpConnection);
        bHandedOver = QV_SUCCEEDED(res);
    }
    if (QV_SUCCEEDED(res))
    {
        // The manager already knows the connection at this point, so a failure here is reported as
        // a failed connection and is followed by a forced close.
        res = PerformTlsHandShake(pTlsSocket, pTcpConnection);
    }
    if (QV_FAILED(res))
    {
        ReportConnectionFailed(res);
        if (pTlsSocket != nullptr && bHandedOver)
        {
            // A connection whose handshake cannot start must not stay open.
            pTlsSocket->CloseA(ISocket::eCLOSE_FORCED);
        }
    }
}

QvResult CAsyncTlsServerSocketBase::CreateAcceptedTlsSocket(IAsyncIoSocket* pTcpConnection,
                                                            CSharedPtr<IAsyncSocket>* pspTlsSocket)
{
    CSharedPtr<IAsyncSocket>& rspTlsSocket = *pspTlsSocket;
    // Cleared first, so that an early return leaves the caller with null and not with an older
    // socket.
    rspTlsSocket.Reset(nullptr);
    if (pTcpConnection == nullptr || m_pInnerSocket == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    CSharedPtr<IAsyncSocket> spTcpSocket;
    QvResult res = pTcpConnection->QueryIf(&IID_IAsyncSocket, spTcpSocket.Receive());
    IEComUnknown* pThread = nullptr;
    if (QV_SUCCEEDED(res))
    {
        res = spTcpSocket->GetServicingThreadIEcomUnknown(&pThread);
    }
    // Adopting the reference right away releases the thread on every path below, including
    // failures. pThread is used as a borrowed pointer from here on.
    const CSharedPtr<IEComUnknown> spThread = AdoptShared(pThread);
    unsigned uCount = 0;
    const char* const* ppszLabels = QV_SUCCEEDED(res) ? m_pInnerSocket->GetSocketType(&uCount) : nullptr;
    const char** ppszAccepted = ppszLabels != nullptr && uCount != 0 ? MakeAcceptedLabels(ppszLabels, uCount) : nullptr;
    // A null list, a count of zero and a failed allocation all leave ppszAccepted null and end
    // with this result.
    if (QV_SUCCEEDED(res) && ppszAccepted == nullptr)
    {
        res = resFE_OUT_OF_MEMORY;
    }
    if (QV_SUCCEEDED(res))
    {
        // The accepted socket is made the way the listening one was: through the factory if this
        // socket is in its list, otherwise directly, with activation and labels done here step by
        // step.
        if (CAsyncSocketFactory::IsAsyncSocketInList(static_cast<IAsyncSocket*>(this)))
        {
            IAsyncSocket* pCreated = nullptr;
            res = CAsyncSocketFactory::CreateAsyncSocket(pThread, ppszAccepted, uCount, &pCreated);
            rspTlsSocket = AdoptShared(pCreated);
        }
        else
        {
            res = CreateEComInstance(&CLSID_CAsyncTlsSocket, nullptr, &IID_IAsyncSocket, rspTlsSocket.Receive());
            if (QV_SUCCEEDED(res))
            {
                res = rspTlsSocket->Activate(pThread);
            }
            if (QV_SUCCEEDED(res))
            {
                res = rspTlsSocket->SetSocketType(ppszAccepted, uCount);
            }
            // A socket that was created but not fully set up is dropped, so on this path a failure
            // comes with a null socket.
            if (QV_FAILED(res))
            {
                rspTlsSocket.Reset(nullptr);
            }
        }
    }
    delete[] ppszAccepted;
    return res;
}

QvResult CAsyncTlsServerSocketBase::HandOver(IAsyncSocket* pTlsSocket, IAsyncIoSocket* pTcpConnection)
{
    QvResult res = resS_OK;
    {
        CSharedPtr<IPrivateAsyncTlsSocket> spPrivate;
        res = pTlsSocket->QueryIf(&IID_IPrivateAsyncTlsSocket, spPrivate.Receive());
        // The TLS socket gets its TCP connection before the configuration call and the manager's
        // report, so neither of them sees a socket without a transport.
        if (QV_SUCCEEDED(res))
        {
            res = spPrivate->SetTcpSocket(pTcpConnection);
        }
    }
    if (QV_FAILED(res))
    {
        return res;
    }
    if (CAsyncSocketFactory::IsAsyncSocketInList(pTlsSocket))
    {
        CAsyncSocketFactory::CallConfigurationMgr(pTlsSocket);
    }
    // Without a manager the report is skipped but the handover still counts as done, and the
    // caller goes on to the handshake.
    if (m_pServerMgr != nullptr && !IsReleasing())
    {
        CSharedPtr<IAsyncIoSocket> spAcceptedAsyncIoTlsSocket;
        pTlsSocket->QueryIf(&IID_IAsyncIoSocket, spAcceptedAsyncIoTlsSocket.Receive());
        QvAssert(spAcceptedAsyncIoTlsSocket.Get() != nullptr);
        if (spAcceptedAsyncIoTlsSocket.Get() != nullptr)
        {
            m_pServerMgr->EvAsyncServerSocketMgrConnectionAccepted(m_pvOpaque, spAcceptedAsyncIoTlsSocket.Get());
        }
    }
    return resS_OK;
}

void CAsyncTlsServerSocketBase::ReleaseResources(bool bCloseInner)
{
    if (bCloseInner && m_pInnerSocket != nullptr)
    {
        // The manager is taken off before the forced close, so the close is not reported back
        // through EvAsyncSocketMgrClosed while this object is being released.
        m_pInnerSocket->SetAsyncSocketMgr(nullptr);
        m_pInnerSocket->CloseA(ISocket::eCLOSE_FORCED);
    }
    delete m_pAcceptedTlsContext;
    m_pAcceptedTlsContext = nullptr;
}
