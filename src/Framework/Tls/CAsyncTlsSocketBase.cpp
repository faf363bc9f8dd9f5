// Component operations, operations forwarded to the inner TCP socket, the posting of the public
// operations to the servicing thread, and the set-up of the inner socket for each role.
#include "Framework/Tls/CAsyncTlsSocketBase.h"

#include <new>

#include "Framework/Basic/QvAssert.h"
#include "Framework/Cap/CMarshaler.h"
#include "Framework/Cap/CPool.h"
#include "Framework/ECom/EComFactory.h"
#include "Framework/ECom/EComUtils.h"
#include "Framework/Network/AsyncSocketClassIds.h"
#include "Framework/Network/AsyncSocketInterfaceTable.h"
#include "Framework/Network/CAsyncSocketFactory.h"
#include "Framework/Network/CSocketAddr.h"
#include "Framework/Pki/CCertificateChain.h"
#include "Framework/ServicingThread/EventDrivenPosting.h"
#include "Framework/Tls/AsyncTlsSocketTrace.h"
#include "Framework/Tls/CTlsContext.h"
#include "Framework/Tls/CTlsSession.h"
#include "Framework/Tls/TlsTrace.h"

namespace
{
const char* const gs_apszDefaultLabels[] = {"TLS, m=client", "TCP, m=client"};

const char* const gs_apszStateNames[] = {"eBOUND",
                                         "eCLOSED",
                                         "eCLOSED_BY_PEER_TLS",
                                         "eCLOSING_TCP",
                                         "eCLOSING_TLS",
                                         "eCONNECTED_TCP",
                                         "eCONNECTED_TLS",
                                         "eCONNECTING_TCP",
                                         "eCONNECTING_TLS",
                                         "eCONNECTING_TLS_AWAITING_APPROVAL",
                                         "eERRORED",
                                         "eRENEGOTIATING_AUTO",
                                         "eRENEGOTIATING_AUTO_AWAITING_APPROVAL",
                                         "eRENEGOTIATING_EXPLICIT",
                                         "eRENEGOTIATING_EXPLICIT_AWAITING_APPROVAL",
                                         "eRENEGOTIATING_INITIATED_BY_PEER",
                                         "eRENEGOTIATING_INITIATED_BY_PEER_AWAITING_APPROVAL"};

template <typename... Ts>
void Pack(CMarshaler& rMarshaler, const Ts&... values)
{
    (rMarshaler << ... << values);
}

template <typename T>
void ReleaseInterface(T*& rpInterface)
{
    if (rpInterface != nullptr)
    {
        T* pInterface = rpInterface;
        rpInterface = nullptr;
        pInterface->ReleaseIfRef();
    }
}
}  // namespace

const char* CAsyncTlsSocketBase::GetStateName(EAsyncTlsSocketState eState)
{
    return eState < sizeof(gs_apszStateNames) / sizeof(gs_apszStateNames[0]) ? gs_apszStateNames[eState] : "UNKNOWN";
}

CAsyncTlsSocketBase::CAsyncTlsSocketBase(IEComUnknown* pOuterIEComUnknown)
    : CAsyncTlsSocketCommon(pOuterIEComUnknown, "CAsyncTlsSocketBase", &g_stFrameworkTlsCAsyncTlsSocketBase),
      m_eSocketMode(eMODE_CLIENT),
      m_pPeerChain(nullptr),
      m_uBytesReceived(0),
      m_uBytesSent(0),
      m_bCloseRequested(false),
      m_bReadyToSendOwed(false),
      m_uPendingClosedNotifications(0),
      m_eRole(eROLE_NONE),
      m_puRecvBuffer(nullptr),
      m_uRecvCapacity(0),
      m_uRecvStart(0),
      m_uRecvEnd(0),
      m_pTlsContext(nullptr),
      m_pTlsSession(nullptr),
      m_uAutoRenegotiationThresholdInByte(0x10000),
      m_uAutoRenegotiationThresholdInTimeMs(30000),
      m_uAutoRenegotiationTimeoutMs(60000),
      m_uExplicitRenegotiationTimeoutMs(0),
      m_bTryToStartAutoRenegotiationTimerExpired(false),
      m_bAllRenegotiationNotifications(false),
      m_pClientMgr(nullptr),
      m_pIoMgr(nullptr),
      m_pTlsMgr(nullptr),
      m_pRenegotiationMgr(nullptr),
      m_eState(eCLOSED),
      m_labels(gs_apszDefaultLabels[0])
{
    ReserveRecvBuffer(uBUFFER_RESERVE);
    m_blobSend.ReserveCapacity(uBUFFER_RESERVE);
    m_labels.Set(gs_apszDefaultLabels, 2);
}

CAsyncTlsSocketBase::~CAsyncTlsSocketBase()
{
    ReleaseBaseResources();
    delete m_pPeerChain;
    m_pPeerChain = nullptr;
    if (m_pInnerSocket != nullptr)
    {
        // The inner socket may outlive this object by a few queued events: it must report to
        // nobody, and a connection never closed by the user is closed now.
        m_pInnerSocket->SetAsyncSocketMgr(nullptr);
        if (m_pInnerIoSocket != nullptr)
        {
            m_pInnerIoSocket->SetAsyncIoSocketMgr(nullptr);
        }
        if (m_pInnerClientSocket != nullptr)
        {
            m_pInnerClientSocket->SetAsyncClientSocketMgr(nullptr);
        }
        m_pInnerSocket->CloseA(ISocket::eCLOSE_FORCED);
    }
    ReleaseTcpSocketInterfaces();
    m_pClientMgr = nullptr;
    m_pIoMgr = nullptr;
    m_pTlsMgr = nullptr;
    m_pRenegotiationMgr = nullptr;
    delete[] m_puRecvBuffer;
}

// ---- Component ----

QvResult CAsyncTlsSocketBase::InitializeInstance()
{
    QvResult res = QueryTcpSocketInterfaces();
    if (QV_FAILED(res))
    {
        ReleaseTcpSocketInterfaces();
        QvTrace2(
            0, &g_stFrameworkTlsCAsyncTlsSocketBase,
            "CAsyncTlsSocketBase(%p)::CAsyncTlsSocketBase-ERROR: Could not create internal TCP socket, (%x) \"%s\"",
            static_cast<void*>(this), res, QvResultGetMsgStr(res));
    }
    return res;
}

QvResult CAsyncTlsSocketBase::NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface)
{
    const SAsyncSocketInterfaceEntry astTable[] = {
        // An accepted connection cannot bind or connect.
        {&IID_IAsyncClientSocket, m_eSocketMode == eMODE_CLIENT ? static_cast<IAsyncClientSocket*>(this) : nullptr},
        {&IID_IAsyncIoSocket, static_cast<IAsyncIoSocket*>(this)},
        {&IID_IAsyncSocket, static_cast<IAsyncSocket*>(this)},
        {&IID_IAsyncSocketBufferSizeOptions, static_cast<IAsyncSocketBufferSizeOptions*>(this)},
        {&IID_IAsyncSocketQualityOfServiceOptions, static_cast<IAsyncSocketQualityOfServiceOptions*>(this)},
        {&IID_IAsyncSocketTcpOptions, static_cast<IAsyncSocketTcpOptions*>(this)},
        {&IID_IAsyncTlsSocket, static_cast<IAsyncTlsSocket*>(this)},
        {&IID_IAsyncTlsRenegotiation, static_cast<IAsyncTlsRenegotiation*>(this)},
    };
    if (FindAsyncSocketInterface(astTable, pIid, ppInterface))
    {
        return resS_OK;
    }
    return CEComDelegatingUnknown::NonDelegatingQueryIf(pIid, ppInterface);
}

void CAsyncTlsSocketBase::UninitializeInstance(bool* pbDeleteThis)
{
    CEComDelegatingUnknown::UninitializeInstance(pbDeleteThis);
    *pbDeleteThis = false;
    CEventDriven::Release();
}

QvResult CAsyncTlsSocketBase::Activate(IEComUnknown* pServicingThread)
{
    QvResult res = CEventDriven::Activate(pServicingThread);
    if (QV_FAILED(res))
    {
        return res;
    }
    if (m_pInnerSocket == nullptr)
    {
        res = resFE_INVALID_STATE;
        QvTrace2(0, &g_stFrameworkTlsCAsyncTlsSocketBase,
                 "CAsyncTlsSocketBase(%p)::Activate-ERROR: Could not activate the internal TCP socket, (%x) \"%s\"",
                 static_cast<void*>(this), res, QvResultGetMsgStr(res));
        return res;
    }
    res = ActivateInnerSocket();
    if (QV_SUCCEEDED(res))
    {
        res = ResetToDefault(eMODE_CLIENT, nullptr);
    }
    return res;
}

QvResult CAsyncTlsSocketBase::GetServicingThreadIEcomUnknown(IEComUnknown** ppServicingThread) const
{
    if (ppServicingThread == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    *ppServicingThread = GetIEComUnknown();
    return *ppServicingThread != nullptr ? resS_OK : resFE_FAIL;
}

// ---- Posting ----

QvResult CAsyncTlsSocketBase::PostNoWait(unsigned uMessage, CMarshaler* pParameters) const
{
    QvResult resPost = PostMessage(false, uMessage, pParameters);
    if (QV_FAILED(resPost))
    {
        CPool<CMarshaler>::Delete(pParameters);
    }
    return resPost;
}

template <typename T>
QvResult CAsyncTlsSocketBase::PostOperationA(unsigned uMessage, const T& value) const
{
    CMarshaler* pParameters = EventDrivenPosting::Pack(value);
    if (pParameters == nullptr)
    {
        return resFE_OUT_OF_MEMORY;
    }
    PostNoWait(uMessage, pParameters);
    return resS_OK;
}

QvResult CAsyncTlsSocketBase::SetAsyncIoSocketMgr(IAsyncIoSocketMgr* pMgr)
{
    if (RunsHere())
    {
        m_pIoMgr = pMgr;
        return resS_OK;
    }
    return EventDrivenPosting::PostWaited(*this, eMSG_SET_ASYNC_IO_SOCKET_MGR, pMgr);
}

QvResult CAsyncTlsSocketBase::SetAsyncClientSocketMgr(IAsyncClientSocketMgr* pMgr)
{
    if (RunsHere())
    {
        if (m_eSocketMode == eMODE_ACCEPTED)
        {
            TLSBASE_TRACE_ERROR("SetAsyncClientSocketMgr", resFE_INVALID_STATE);
            return resFE_INVALID_STATE;
        }
        m_pClientMgr = pMgr;
        return resS_OK;
    }
    return EventDrivenPosting::PostWaited(*this, eMSG_SET_ASYNC_CLIENT_SOCKET_MGR, pMgr);
}

QvResult CAsyncTlsSocketBase::SetAsyncTlsSocketMgr(IAsyncTlsSocketMgr* pMgr)
{
    if (RunsHere())
    {
        m_pTlsMgr = pMgr;
        return resS_OK;
    }
    return EventDrivenPosting::PostWaited(*this, eMSG_SET_ASYNC_TLS_SOCKET_MGR, pMgr);
}

const char* const* CAsyncTlsSocketBase::GetSocketType(unsigned int* puSize) const
{
    if (puSize == nullptr)
    {
        QvTrace2(0, &g_stFrameworkTlsCAsyncTlsSocketBase,
                 "CAsyncTlsSocketBase(%p)::GetSocketType-ERROR: puSize is NULL.", static_cast<const void*>(this));
        return nullptr;
    }
    if (RunsHere())
    {
        return m_labels.Get(puSize);
    }
    const char* const* ppszLabels = nullptr;
    QvResult res = resS_OK;
    const unsigned uOverload = 2;
    QvResult* pRes = &res;
    const char* const** pppszLabels = &ppszLabels;
    QvResult resPost =
        EventDrivenPosting::Post(*this, true, eMSG_GET_SOCKET_TYPE, uOverload, pRes, puSize, pppszLabels);
    if (QV_FAILED(resPost) || QV_FAILED(res))
    {
        *puSize = 0;
        return nullptr;
    }
    return ppszLabels;
}

QvResult CAsyncTlsSocketBase::SetSocketType(const char* const* ppszType, unsigned int uSize)
{
    if (ppszType == nullptr || uSize == 0)
    {
        return resFE_INVALID_ARGUMENT;
    }
    if (RunsHere())
    {
        return m_labels.Set(ppszType, uSize);
    }
    return EventDrivenPosting::PostWaited(*this, eMSG_SET_SOCKET_TYPE, ppszType, uSize);
}

QvResult CAsyncTlsSocketBase::Recv(unsigned char* puData, unsigned int uSize, unsigned int* puReceived)
{
    if (RunsHere())
    {
        return RecvHere(puData, uSize, puReceived);
    }
    return EventDrivenPosting::PostWaited(*this, eMSG_RECV, puData, uSize, puReceived);
}

QvResult CAsyncTlsSocketBase::Send(const unsigned char* puData, unsigned int uSize, unsigned int* puSent)
{
    if (RunsHere())
    {
        return SendHere(puData, uSize, puSent);
    }
    return EventDrivenPosting::PostWaited(*this, eMSG_SEND, puData, uSize, puSent);
}

QvResult CAsyncTlsSocketBase::Recv(CBlob* pBlob)
{
    if (pBlob == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    unsigned char uNoStorage = 0;
    unsigned char* puStorage = pBlob->GetData() != nullptr ? pBlob->GetData() : &uNoStorage;
    const unsigned uCapacity = pBlob->GetData() != nullptr ? pBlob->GetCapacity() : 0;
    unsigned uReceived = 0;
    QvResult res = Recv(puStorage, uCapacity, &uReceived);
    if (QV_SUCCEEDED(res) && uReceived <= uCapacity)
    {
        const unsigned uSize = pBlob->GetSize();
        if (uReceived > uSize)
        {
            // The bytes are already in place: appending them onto themselves only sets the size.
            res = pBlob->Insert(uSize, puStorage + uSize, uReceived - uSize);
        }
        else if (uReceived < uSize)
        {
            pBlob->Erase(uReceived, uSize - uReceived);
        }
    }
    return res;
}

QvResult CAsyncTlsSocketBase::Send(const CBlob* pBlob, unsigned int* puSent)
{
    if (pBlob == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    return Send(pBlob->GetData(), pBlob->GetSize(), puSent);
}

QvResult CAsyncTlsSocketBase::GetTlsContext(CTlsContext* pContext) const
{
    if (pContext == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    if (RunsHere())
    {
        if (m_pTlsContext == nullptr)
        {
            return resFE_INVALID_STATE;
        }
        *pContext = *m_pTlsContext;
        return resS_OK;
    }
    return EventDrivenPosting::PostWaited(*this, eMSG_GET_TLS_CONTEXT, pContext);
}

QvResult CAsyncTlsSocketBase::SetTlsContext(const CTlsContext* pContext)
{
    // Without a protocol there is nothing to apply a context to.
    (void)pContext;
    return resFE_NOT_IMPLEMENTED;
}

QvResult CAsyncTlsSocketBase::SetTlsSession(const CTlsSession* pSession)
{
    if (pSession == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    if (RunsHere())
    {
        if (m_pTlsSession != nullptr)
        {
            *m_pTlsSession = *pSession;
            return resS_OK;
        }
        m_pTlsSession = new (std::nothrow) CTlsSession(pSession);
        return m_pTlsSession != nullptr ? resS_OK : resFE_OUT_OF_MEMORY;
    }
    return EventDrivenPosting::PostWaited(*this, eMSG_SET_TLS_SESSION, pSession);
}

QvResult CAsyncTlsSocketBase::SetTcpSocket(IAsyncIoSocket* pSocket)
{
    if (pSocket == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    if (RunsHere())
    {
        return ResetToDefault(eMODE_ACCEPTED, pSocket);
    }
    return EventDrivenPosting::PostWaited(*this, eMSG_SET_TCP_SOCKET, pSocket);
}

QvResult CAsyncTlsSocketBase::PerformTlsHandshakingA(CTlsContext*, void*)
{
    return resFE_NOT_IMPLEMENTED;
}

QvResult CAsyncTlsSocketBase::EnableAllRenegotiationNotifications(bool bEnable)
{
    if (RunsHere())
    {
        m_bAllRenegotiationNotifications = bEnable;
        return resS_OK;
    }
    return EventDrivenPosting::PostWaited(*this, eMSG_ENABLE_ALL_RENEGOTIATION_NOTIFICATIONS, bEnable);
}

QvResult CAsyncTlsSocketBase::SetAutoRenegotiationThresholdInByte(unsigned int uBytes)
{
    if (RunsHere())
    {
        m_uAutoRenegotiationThresholdInByte = uBytes;
        return resS_OK;
    }
    return EventDrivenPosting::PostWaited(*this, eMSG_SET_AUTO_RENEGOTIATION_THRESHOLD_IN_BYTE, uBytes);
}

QvResult CAsyncTlsSocketBase::SetAutoRenegotiationThresholdInTimeMs(unsigned long long uTimeMs)
{
    if (RunsHere())
    {
        m_uAutoRenegotiationThresholdInTimeMs = uTimeMs;
        if (m_eState == eCONNECTED_TLS && !m_bCloseRequested)
        {
            StopGuardTimer(eTIMER_AUTO_RENEGOTIATION);
            if (uTimeMs != 0)
            {
                StartGuardTimer(eTIMER_AUTO_RENEGOTIATION, uTimeMs);
            }
        }
        return resS_OK;
    }
    return EventDrivenPosting::PostWaited(*this, eMSG_SET_AUTO_RENEGOTIATION_THRESHOLD_IN_TIME_MS, uTimeMs);
}

QvResult CAsyncTlsSocketBase::SetAutoRenegotiationTimeoutMs(unsigned long long uTimeoutMs)
{
    if (RunsHere())
    {
        m_uAutoRenegotiationTimeoutMs = uTimeoutMs;
        if (m_eState == eRENEGOTIATING_AUTO || m_eState == eRENEGOTIATING_EXPLICIT)
        {
            StopGuardTimer(eTIMER_RENEGOTIATION);
            if (uTimeoutMs != 0)
            {
                StartGuardTimer(eTIMER_RENEGOTIATION, uTimeoutMs);
            }
        }
        return resS_OK;
    }
    return EventDrivenPosting::PostWaited(*this, eMSG_SET_AUTO_RENEGOTIATION_TIMEOUT_MS, uTimeoutMs);
}

QvResult CAsyncTlsSocketBase::SetAsyncTlsRenegotiationMgr(IAsyncTlsRenegotiationMgr* pMgr)
{
    if (RunsHere())
    {
        m_pRenegotiationMgr = pMgr;
        return resS_OK;
    }
    return EventDrivenPosting::PostWaited(*this, eMSG_SET_ASYNC_TLS_RENEGOTIATION_MGR, pMgr);
}

// ---- Asynchronous operations ----

QvResult CAsyncTlsSocketBase::CloseA(ISocket::ECloseBehavior eBehavior)
{
    return PostOperationA(eMSG_CLOSE_A, static_cast<uint32_t>(eBehavior));
}

QvResult CAsyncTlsSocketBase::ConnectA(const CSocketAddr* pPeerAddress)
{
    if (pPeerAddress == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    return PostOperationA(eMSG_CONNECT_A, *pPeerAddress);
}

QvResult CAsyncTlsSocketBase::TlsHandshakingApprovalCompletedA(QvResult resVerdict)
{
    return PostOperationA(eMSG_TLS_HANDSHAKING_APPROVAL_COMPLETED_A, resVerdict);
}

QvResult CAsyncTlsSocketBase::RenegotiateA(unsigned long long uTimeoutMs)
{
    return PostOperationA(eMSG_RENEGOTIATE_A, static_cast<uint64_t>(uTimeoutMs));
}

void CAsyncTlsSocketBase::PostStepA(unsigned uMessage) const
{
    if (!IsReleasing())
    {
        PostNoWait(uMessage, nullptr);
    }
}

void CAsyncTlsSocketBase::ReceivingTlsA()
{
    PostStepA(eMSG_RECEIVING_TLS_A);
}

void CAsyncTlsSocketBase::SendingTlsA()
{
    PostStepA(eMSG_SENDING_TLS_A);
}

void CAsyncTlsSocketBase::RenegotiatingTlsA()
{
    PostStepA(eMSG_RENEGOTIATING_TLS_A);
}

void CAsyncTlsSocketBase::ClosingTlsA()
{
    PostStepA(eMSG_CLOSING_TLS_A);
}

void CAsyncTlsSocketBase::PostNotifyReadyToSend()
{
    PostStepA(eMSG_NOTIFY_READY_TO_SEND_A);
}

void CAsyncTlsSocketBase::PostNotifyClosedByPeer()
{
    PostStepA(eMSG_NOTIFY_CLOSED_BY_PEER_A);
}

void CAsyncTlsSocketBase::PostNotifyErrorDetected(QvResult res)
{
    if (!IsReleasing())
    {
        PostOperationA(eMSG_NOTIFY_ERROR_DETECTED_A, res);
    }
}

// ---- Message dispatch ----

void CAsyncTlsSocketBase::EvMessageServiceMgrAwaken(bool bPosterWaits, unsigned uMessage, CMarshaler* pParameters)
{
    switch (uMessage)
    {
    case eMSG_CLOSE_A: InternalCloseA(pParameters); break;
    case eMSG_GET_OPAQUE: InternalGetOpaque(pParameters); break;
    case eMSG_GET_SOCKET_TYPE: InternalGetSocketType(pParameters); break;
    case eMSG_SET_ASYNC_SOCKET_MGR: InternalSetAsyncSocketMgr(pParameters); break;
    case eMSG_SET_OPAQUE: InternalSetOpaque(pParameters); break;
    case eMSG_SET_SOCKET_TYPE: InternalSetSocketType(pParameters); break;
    case eMSG_RECV: InternalRecv(pParameters); break;
    case eMSG_SEND: InternalSend(pParameters); break;
    case eMSG_SET_ASYNC_IO_SOCKET_MGR: InternalSetAsyncIoSocketMgr(pParameters); break;
    case eMSG_CONNECT_A: InternalConnectA(pParameters); break;
    case eMSG_SET_ASYNC_CLIENT_SOCKET_MGR: InternalSetAsyncClientSocketMgr(pParameters); break;
    case eMSG_NOTIFY_READY_TO_SEND_A:
        QvAssert(pParameters == nullptr);
        InternalNotifyReadyToSendA();
        break;
    case eMSG_NOTIFY_CLOSED_BY_PEER_A:
        QvAssert(pParameters == nullptr);
        InternalNotifyClosedByPeerA();
        break;
    case eMSG_NOTIFY_ERROR_DETECTED_A: InternalNotifyErrorDetectedA(pParameters); break;
    case eMSG_GET_TLS_CONTEXT: InternalGetTlsContext(pParameters); break;
    case eMSG_SET_TLS_CONTEXT: InternalSetTlsContext(pParameters); break;
    case eMSG_SET_TLS_SESSION: InternalSetTlsSession(pParameters); break;
    case eMSG_SET_ASYNC_TLS_SOCKET_MGR: InternalSetAsyncTlsSocketMgr(pParameters); break;
    case eMSG_TLS_HANDSHAKING_APPROVAL_COMPLETED_A: InternalTlsHandshakingApprovalCompletedA(pParameters); break;
    case eMSG_RENEGOTIATE_A: InternalRenegotiateA(pParameters); break;
    case eMSG_SET_AUTO_RENEGOTIATION_THRESHOLD_IN_BYTE: InternalSetAutoRenegotiationThresholdInByte(pParameters); break;
    case eMSG_SET_AUTO_RENEGOTIATION_THRESHOLD_IN_TIME_MS:
        InternalSetAutoRenegotiationThresholdInTimeMs(pParameters);
        break;
    case eMSG_SET_AUTO_RENEGOTIATION_TIMEOUT_MS: InternalSetAutoRenegotiationTimeoutMs(pParameters); break;
    case eMSG_SET_ASYNC_TLS_RENEGOTIATION_MGR: InternalSetAsyncTlsRenegotiationMgr(pParameters); break;
    case eMSG_ENABLE_ALL_RENEGOTIATION_NOTIFICATIONS: InternalEnableAllRenegotiationNotifications(pParameters); break;
    case eMSG_RECEIVING_TLS_A:
        if (!IsReleasing())
        {
            ReceivingTls();
        }
        break;
    case eMSG_SENDING_TLS_A:
        if (!IsReleasing())
        {
            SendingTls();
        }
        break;
    case eMSG_RENEGOTIATING_TLS_A:
        if (!IsReleasing())
        {
            RenegotiatingTls(false);
        }
        break;
    case eMSG_CLOSING_TLS_A:
        if (!IsReleasing())
        {
            ClosingTls(false);
        }
        break;
    case eMSG_SET_TCP_SOCKET: InternalSetTcpSocket(pParameters); break;
    default: CEventDriven::EvMessageServiceMgrAwaken(bPosterWaits, uMessage, pParameters); break;
    }
}

// The waiting handlers take the result address and the arguments back and call the public
// operation again, which now runs here.
void CAsyncTlsSocketBase::InternalSetAsyncIoSocketMgr(CMarshaler* pParameters)
{
    EventDrivenPosting::RunWaited<IAsyncIoSocketMgr*>(
        pParameters, [this](IAsyncIoSocketMgr* pMgr) { return SetAsyncIoSocketMgr(pMgr); });
}

void CAsyncTlsSocketBase::InternalSetAsyncClientSocketMgr(CMarshaler* pParameters)
{
    EventDrivenPosting::RunWaited<IAsyncClientSocketMgr*>(
        pParameters, [this](IAsyncClientSocketMgr* pMgr) { return SetAsyncClientSocketMgr(pMgr); });
}

void CAsyncTlsSocketBase::InternalSetAsyncTlsSocketMgr(CMarshaler* pParameters)
{
    EventDrivenPosting::RunWaited<IAsyncTlsSocketMgr*>(
        pParameters, [this](IAsyncTlsSocketMgr* pMgr) { return SetAsyncTlsSocketMgr(pMgr); });
}

void CAsyncTlsSocketBase::InternalGetSocketType(CMarshaler* pParameters)
{
    unsigned uOverload = 0;
    QvResult* pRes = nullptr;
    *pParameters >> uOverload >> pRes;
    QvAssert(uOverload == 1 || uOverload == 2);
    if (uOverload == 2)
    {
        unsigned* puSize = nullptr;
        const char* const** pppszLabels = nullptr;
        *pParameters >> puSize >> pppszLabels;
        *pppszLabels = GetSocketType(puSize);
        *pRes = resS_OK;
    }
    else if (uOverload == 1)
    {
        ISocket::ESocketType* peType = nullptr;
        *pParameters >> peType;
        *pRes = GetSocketType(peType);
    }
}

void CAsyncTlsSocketBase::InternalSetSocketType(CMarshaler* pParameters)
{
    EventDrivenPosting::RunWaited<const char* const*, unsigned>(
        pParameters, [this](const char* const* ppszType, unsigned uSize) { return SetSocketType(ppszType, uSize); });
}

void CAsyncTlsSocketBase::InternalRecv(CMarshaler* pParameters)
{
    EventDrivenPosting::RunWaited<unsigned char*, unsigned, unsigned*>(
        pParameters, [this](unsigned char* puData, unsigned uSize, unsigned* puReceived) {
            return Recv(puData, uSize, puReceived);
        });
}

void CAsyncTlsSocketBase::InternalSend(CMarshaler* pParameters)
{
    EventDrivenPosting::RunWaited<const unsigned char*, unsigned, unsigned*>(
        pParameters,
        [this](const unsigned char* puData, unsigned uSize, unsigned* puSent) { return Send(puData, uSize, puSent); });
}

void CAsyncTlsSocketBase::InternalGetTlsContext(CMarshaler* pParameters)
{
    EventDrivenPosting::RunWaited<CTlsContext*>(pParameters,
                                                [this](CTlsContext* pContext) { return GetTlsContext(pContext); });
}

void CAsyncTlsSocketBase::InternalSetTlsContext(CMarshaler* pParameters)
{
    EventDrivenPosting::RunWaited<const CTlsContext*>(
        pParameters, [this](const CTlsContext* pContext) { return SetTlsContext(pContext); });
}

void CAsyncTlsSocketBase::InternalSetTlsSession(CMarshaler* pParameters)
{
    EventDrivenPosting::RunWaited<const CTlsSession*>(
        pParameters, [this](const CTlsSession* pSession) { return SetTlsSession(pSession); });
}

void CAsyncTlsSocketBase::InternalSetAutoRenegotiationThresholdInByte(CMarshaler* pParameters)
{
    EventDrivenPosting::RunWaited<unsigned>(
        pParameters, [this](unsigned uBytes) { return SetAutoRenegotiationThresholdInByte(uBytes); });
}

void CAsyncTlsSocketBase::InternalSetAutoRenegotiationThresholdInTimeMs(CMarshaler* pParameters)
{
    EventDrivenPosting::RunWaited<unsigned long long>(
        pParameters, [this](unsigned long long uTimeMs) { return SetAutoRenegotiationThresholdInTimeMs(uTimeMs); });
}

void CAsyncTlsSocketBase::InternalSetAutoRenegotiationTimeoutMs(CMarshaler* pParameters)
{
    EventDrivenPosting::RunWaited<unsigned long long>(
        pParameters, [this](unsigned long long uTimeoutMs) { return SetAutoRenegotiationTimeoutMs(uTimeoutMs); });
}

void CAsyncTlsSocketBase::InternalSetAsyncTlsRenegotiationMgr(CMarshaler* pParameters)
{
    EventDrivenPosting::RunWaited<IAsyncTlsRenegotiationMgr*>(
        pParameters, [this](IAsyncTlsRenegotiationMgr* pMgr) { return SetAsyncTlsRenegotiationMgr(pMgr); });
}

void CAsyncTlsSocketBase::InternalEnableAllRenegotiationNotifications(CMarshaler* pParameters)
{
    EventDrivenPosting::RunWaited<bool>(pParameters,
                                        [this](bool bEnable) { return EnableAllRenegotiationNotifications(bEnable); });
}

void CAsyncTlsSocketBase::InternalSetTcpSocket(CMarshaler* pParameters)
{
    EventDrivenPosting::RunWaited<IAsyncIoSocket*>(pParameters,
                                                   [this](IAsyncIoSocket* pSocket) { return SetTcpSocket(pSocket); });
}

// ---- Forwarded to the inner socket ----

QvResult CAsyncTlsSocketBase::BindA(const CSocketAddr* pLocalAddress)
{
    ASYNC_TLS_FORWARD(m_pInnerClientSocket, "BindA", BindA(pLocalAddress));
}

QvResult CAsyncTlsSocketBase::GetPeerAddress(CSocketAddr* pPeerAddress) const
{
    ASYNC_TLS_FORWARD(m_pInnerIoSocket, "GetPeerAddress", GetPeerAddress(pPeerAddress));
}

QvResult CAsyncTlsSocketBase::SetReceiveBufferSize(unsigned int uBytes)
{
    ASYNC_TLS_FORWARD(m_pInnerBufferSizeOptions, "SetReceiveBufferSize", SetReceiveBufferSize(uBytes));
}

QvResult CAsyncTlsSocketBase::SetTransmitBufferSize(unsigned int uBytes)
{
    ASYNC_TLS_FORWARD(m_pInnerBufferSizeOptions, "SetTransmitBufferSize", SetTransmitBufferSize(uBytes));
}

QvResult CAsyncTlsSocketBase::Set8021QUserPriority(bool bEnable, unsigned char uPriority)
{
    ASYNC_TLS_FORWARD(m_pInnerQualityOfServiceOptions, "Set8021QUserPriority",
                      Set8021QUserPriority(bEnable, uPriority));
}

QvResult CAsyncTlsSocketBase::SetTos(unsigned char uTos)
{
    ASYNC_TLS_FORWARD(m_pInnerQualityOfServiceOptions, "SetTos", SetTos(uTos));
}

QvResult CAsyncTlsSocketBase::SetKeepAlive(bool bEnable)
{
    ASYNC_TLS_FORWARD(m_pInnerTcpOptions, "SetKeepAlive", SetKeepAlive(bEnable));
}

QvResult CAsyncTlsSocketBase::SetNagle(bool bEnable)
{
    ASYNC_TLS_FORWARD(m_pInnerTcpOptions, "SetNagle", SetNagle(bEnable));
}

void CAsyncTlsSocketBase::SetConnectTimeoutMs(unsigned long long uTimeoutMs)
{
    if (m_pInnerTcpOptions == nullptr)
    {
        TLSBASE_TRACE_ERROR("SetConnectTimeoutMs", resFE_INVALID_STATE);
        return;
    }
    m_pInnerTcpOptions->SetConnectTimeoutMs(uTimeoutMs);
}

// ---- Inner socket set-up ----

QvResult CAsyncTlsSocketBase::QueryTcpSocketInterfaces()
{
    QvResult res = resS_OK;
    const char* pszFailed = nullptr;
    if (m_pInnerSocket == nullptr)
    {
        res = CreateEComInstance(&CLSID_CAsyncTcpSocket, nullptr, &IID_IAsyncSocket,
                                 reinterpret_cast<void**>(&m_pInnerSocket));
        pszFailed = "all interfaces";
    }
    if (QV_SUCCEEDED(res) && m_eSocketMode == eMODE_CLIENT)
    {
        res = m_pInnerSocket->QueryIf(&IID_IAsyncClientSocket, m_pInnerClientSocket.Receive());
        pszFailed = "the IAsyncClientSocket interface";
    }
    if (QV_SUCCEEDED(res))
    {
        res = m_pInnerSocket->QueryIf(&IID_IAsyncIoSocket, m_pInnerIoSocket.Receive());
        pszFailed = "the IAsyncIoSocket interface";
    }
    if (QV_SUCCEEDED(res))
    {
        res = m_pInnerSocket->QueryIf(&IID_IAsyncSocketBufferSizeOptions, m_pInnerBufferSizeOptions.Receive());
        pszFailed = "the IAsyncSocketBufferSizeOptions interface";
    }
    if (QV_SUCCEEDED(res))
    {
        res = m_pInnerSocket->QueryIf(&IID_IAsyncSocketQualityOfServiceOptions,
                                      m_pInnerQualityOfServiceOptions.Receive());
        pszFailed = "the IAsyncSocketQualityOfServiceOptions interface";
    }
    if (QV_SUCCEEDED(res))
    {
        res = m_pInnerSocket->QueryIf(&IID_IAsyncSocketTcpOptions, m_pInnerTcpOptions.Receive());
        pszFailed = "the IAsyncSocketTcpOptions interface";
    }
    if (QV_FAILED(res))
    {
        QvTrace2(0, &g_stFrameworkTlsCAsyncTlsSocketBase,
                 "CAsyncTlsSocketBase(%p)::QueryTcpSocketInterfaces-ERROR: Could not Query %s, (%x) \"%s\"",
                 static_cast<void*>(this), pszFailed, res, QvResultGetMsgStr(res));
    }
    return res;
}

void CAsyncTlsSocketBase::ReleaseTcpSocketInterfaces()
{
    ReleaseInterface(m_pInnerSocket);
    m_pInnerClientSocket.Reset(nullptr);
    m_pInnerIoSocket.Reset(nullptr);
    m_pInnerBufferSizeOptions.Reset(nullptr);
    m_pInnerQualityOfServiceOptions.Reset(nullptr);
    m_pInnerTcpOptions.Reset(nullptr);
}

QvResult CAsyncTlsSocketBase::ResetToDefault(ESocketMode eMode, IAsyncIoSocket* pSocket)
{
    if (eMode == eMODE_ACCEPTED && pSocket == nullptr)
    {
        TLSBASE_TRACE_ERROR("ResetToDefault", resFE_INVALID_ARGUMENT);
        return resFE_INVALID_ARGUMENT;
    }
    m_eSocketMode = eMode;
    QvResult res = resS_OK;
    if (eMode == eMODE_CLIENT)
    {
        m_eRole = eROLE_CLIENT;
        if (m_pInnerSocket != nullptr)
        {
            res = m_pInnerSocket->SetSocketType(gs_apszDefaultLabels, 2);
        }
    }
    else
    {
        if (m_pInnerSocket != nullptr)
        {
            // The inner socket made at initialisation was never connected: it must not report
            // to this object any more.
            m_pInnerSocket->SetAsyncSocketMgr(nullptr);
            if (m_pInnerIoSocket != nullptr)
            {
                m_pInnerIoSocket->SetAsyncIoSocketMgr(nullptr);
            }
            if (m_pInnerClientSocket != nullptr)
            {
                m_pInnerClientSocket->SetAsyncClientSocketMgr(nullptr);
            }
        }
        ReleaseTcpSocketInterfaces();
        m_eRole = eROLE_ACCEPTED;
        m_pClientMgr = nullptr;
        res = pSocket->QueryIf(&IID_IAsyncSocket, reinterpret_cast<void**>(&m_pInnerSocket));
        if (QV_FAILED(res))
        {
            QvTrace2(
                0, &g_stFrameworkTlsCAsyncTlsSocketBase,
                "CAsyncTlsSocketBase(%p)::ResetToDefault-ERROR: Could not query IAsyncSocket interface, (%x) \"%s\"",
                static_cast<void*>(this), res, QvResultGetMsgStr(res));
        }
        else
        {
            res = QueryTcpSocketInterfaces();
        }
        if (QV_SUCCEEDED(res))
        {
            // The connection stands: a close before the handshake starts must close it.
            SetState(eCONNECTED_TCP);
        }
    }
    if (QV_SUCCEEDED(res))
    {
        res = m_pInnerSocket->SetAsyncSocketMgr(this);
        if (QV_FAILED(res))
        {
            QvTrace2(0, &g_stFrameworkTlsCAsyncTlsSocketBase,
                     "CAsyncTlsSocketBase(%p)::ResetToDefault-ERROR: Could not set the %s interface, (%x) \"%s\"",
                     static_cast<void*>(this), "IAsyncSocketMgr", res, QvResultGetMsgStr(res));
        }
    }
    if (QV_SUCCEEDED(res))
    {
        res = m_pInnerIoSocket->SetAsyncIoSocketMgr(this);
        if (QV_FAILED(res))
        {
            QvTrace2(0, &g_stFrameworkTlsCAsyncTlsSocketBase,
                     "CAsyncTlsSocketBase(%p)::ResetToDefault-ERROR: Could not set the %s interface, (%x) \"%s\"",
                     static_cast<void*>(this), "IAsyncIoSocketMgr", res, QvResultGetMsgStr(res));
        }
    }
    if (QV_SUCCEEDED(res) && eMode == eMODE_CLIENT)
    {
        res = m_pInnerClientSocket->SetAsyncClientSocketMgr(this);
        if (QV_FAILED(res))
        {
            QvTrace2(0, &g_stFrameworkTlsCAsyncTlsSocketBase,
                     "CAsyncTlsSocketBase(%p)::ResetToDefault-ERROR: Could not set the %s interface, (%x) \"%s\"",
                     static_cast<void*>(this), "IAsyncClientSocketMgr", res, QvResultGetMsgStr(res));
        }
    }
    if (QV_SUCCEEDED(res))
    {
        // Handshake records are small and latency-bound.
        m_pInnerTcpOptions->SetNagle(false);
    }
    return res;
}

QvResult CAsyncTlsSocketBase::ReserveRecvBuffer(unsigned uCapacity)
{
    if (uCapacity <= m_uRecvCapacity)
    {
        return resS_OK;
    }
    unsigned char* puNew = new (std::nothrow) unsigned char[uCapacity];
    if (puNew == nullptr)
    {
        return resFE_OUT_OF_MEMORY;
    }
    unsigned uBuffered = RecvBufferedSize();
    for (unsigned u = 0; u < uBuffered; ++u)
    {
        puNew[u] = m_puRecvBuffer[m_uRecvStart + u];
    }
    delete[] m_puRecvBuffer;
    m_puRecvBuffer = puNew;
    m_uRecvCapacity = uCapacity;
    m_uRecvStart = 0;
    m_uRecvEnd = uBuffered;
    return resS_OK;
}
