#include "SipStack/SipTransport/CSipClientSocket.h"

#include <new>

#include "Framework/Basic/QvAssert.h"
#include "Framework/Basic/QvTrace.h"
#include "Framework/Network/CAsyncSocketFactory.h"
#include "Framework/Network/IAsyncClientSocket.h"
#include "Framework/Network/IAsyncIoSocket.h"
#include "Framework/Network/IAsyncSocket.h"
#include "Framework/Network/IAsyncUnconnectedIoSocket.h"
#include "Framework/Tls/IAsyncTlsSocket.h"
#include "SipStack/SipParser/CSipPacket.h"
#include "SipStack/SipTransport/CSipTransportSvc.h"
#include "SipStack/SipTransport/ISipDataLogger.h"
#include "SipStack/SipTransport/ISipTransportUser.h"
#include "SipStack/SipTransport/SipTransportGlobals.h"
#include "SipStack/SipTransport/SipTransportResult.h"
#include "SipStack/SipTransport/SipTransportTrace.h"

#define TRACE_NODE (&g_stSipTransportCSipClientSocket)

CSipTransportSvc* CSipClientSocket::ms_pNetworkSideSvc = nullptr;
unsigned int CSipClientSocket::ms_uMaxBufferSize = 0xffff;

namespace
{
bool gs_bInitialized = false;
const char* const gs_apszUDP[] = {"SIP", "UDP"};
const char* const gs_apszClientTCP[] = {"SIP", "TCP, m=client"};
const char* const gs_apszClientTLS[] = {"SIP", "TLS, m=client", "TCP, m=client"};
}  // namespace

// ---- Queue records ----

CSipClientSocket::SPacketData::SPacketData(const CSipPacket* pPacket, ISipTransportUser* pUser, void* pOpaque)
    : m_spPacket(pPacket), m_pUser(pUser), m_pOpaque(pOpaque)
{
}

CSipClientSocket::SPacketData::SPacketData(const CBlob& rData, const CSipPacket* pPacket, ISipTransportUser* pUser,
                                           void* pOpaque)
    : SPacketData(pPacket, pUser, pOpaque)
{
    m_buffer.ReserveCapacity(rData.GetSize() + 1);
    if (rData.GetSize() != 0)
    {
        m_buffer.Append(rData.GetData(), rData.GetSize());
    }
}

// ---- Module steps ----

QvResult CSipClientSocket::InitializeCSipClientSocket()
{
    if (gs_bInitialized)
    {
        QvTrace2(0, TRACE_NODE, "CSipClientSocket(static)::InitializeCSipClientSocket-already initialized");
        return resFE_INVALID_STATE;
    }
    gs_bInitialized = true;
    ms_uMaxBufferSize = 0xffff;
    ms_pNetworkSideSvc = nullptr;
    ms_pfnHandshakeValidator = nullptr;
    return CreateTlsSessionCache();
}

void CSipClientSocket::FinalizeCSipClientSocket()
{
    gs_bInitialized = false;
    ms_pNetworkSideSvc = nullptr;
    DeleteTlsSessionCache();
}

// ---- Construction ----

void CSipClientSocket::InitMembers(ESipTransport eTransport)
{
    m_bClosing = false;
    m_bClosedByPeer = false;
    m_uPendingBytes = 0;
    m_bConnected = false;
    m_bHandshakeDone = eTransport != eTLS;
    m_pvTlsSessionHandle = nullptr;
    m_eTransport = eTransport;
    m_pCommandUser = nullptr;
    m_pCommandOpaque = nullptr;
    m_uDestinationId = 0;
    m_bClientMode = true;
    for (void*& rpv : m_apvSvcInfo)
    {
        rpv = nullptr;
    }
}

CSipClientSocket::CSipClientSocket(CSipTransportSvc& rSvc, ESipTransport eTransport, const CSocketAddr& rLocal,
                                   const CSocketAddr& rPeer, ISipTransportUser* pUser, void* pOpaque,
                                   unsigned int uDestinationId, const CString& rstrPeerHostname, int& rnResult)
{
    InitMembers(eTransport);
    m_pCommandUser = pUser;
    m_pCommandOpaque = pOpaque;
    m_uDestinationId = uDestinationId;
    m_strPeerHostname = rstrPeerHostname;
    m_localAddr = rLocal;
    m_peerAddr = rPeer;
    m_sourceAddr = rPeer;
    ms_pNetworkSideSvc = &rSvc;
    rnResult = static_cast<int>(Create(rLocal));
    if (QV_FAILED(rnResult))
    {
        // The creator deletes the socket: nobody is to be told.
        m_pCommandUser = nullptr;
    }
}

QvResult CSipClientSocket::Create(const CSocketAddr& rLocal)
{
    const char* const* ppszType = nullptr;
    unsigned int uTypeSize = 2;
    if (m_eTransport == eUDP)
    {
        ppszType = gs_apszUDP;
    }
    else if (m_eTransport == eTCP)
    {
        ppszType = gs_apszClientTCP;
    }
    else if (m_eTransport == eTLS)
    {
        ppszType = gs_apszClientTLS;
        uTypeSize = 3;
    }
    else
    {
        QvTrace2(0, TRACE_NODE, "CSipClientSocket(%p)::CSipClientSocket-ERROR: Invalid socket transport type!",
                 static_cast<void*>(this));
        return resFE_INVALID_ARGUMENT;
    }
    IAsyncSocket* pSocket = nullptr;
    QvResult res = CAsyncSocketFactory::CreateAsyncSocket(g_pTransportThread, ppszType, uTypeSize, &pSocket);
    m_spAsyncSocket = AdoptShared(pSocket);
    if (QV_SUCCEEDED(res))
    {
        res = m_spAsyncSocket->SetAsyncSocketMgr(this);
    }
    if (QV_SUCCEEDED(res))
    {
        res = m_spAsyncSocket->QueryIf(&IID_IAsyncClientSocket, m_spAsyncClientSocket.Receive());
    }
    if (QV_SUCCEEDED(res))
    {
        res = m_spAsyncClientSocket->SetAsyncClientSocketMgr(this);
    }
    if (QV_SUCCEEDED(res))
    {
        res = m_spAsyncSocket->QueryIf(&IID_IAsyncIoSocket, m_spAsyncIoSocket.Receive());
    }
    if (QV_SUCCEEDED(res))
    {
        res = m_spAsyncIoSocket->SetAsyncIoSocketMgr(this);
    }
    if (QV_SUCCEEDED(res) && m_eTransport == eUDP)
    {
        res = m_spAsyncSocket->QueryIf(&IID_IAsyncUnconnectedIoSocket, m_spAsyncUnconnectedSocket.Receive());
        if (QV_SUCCEEDED(res))
        {
            res = m_spAsyncUnconnectedSocket->SetAsyncUnconnectedIoSocketMgr(this);
        }
    }
    if (QV_SUCCEEDED(res) && m_eTransport == eTLS)
    {
        res = PrepareOutgoingTls();
    }
    if (QV_SUCCEEDED(res))
    {
        res = m_spAsyncClientSocket->BindA(&rLocal);
    }
    if (QV_FAILED(res))
    {
        QvTrace2(0, TRACE_NODE, "CSipClientSocket(%p)::CSipClientSocket-ERROR creating socket: (%X) \"%s\"",
                 static_cast<void*>(this), res, QvResultGetMsgStr(res));
        if (m_spAsyncSocket)
        {
            m_spAsyncSocket->SetAsyncSocketMgr(nullptr);
        }
        ReleaseInterfaces();
    }
    return res;
}

CSipClientSocket::CSipClientSocket(CSipTransportSvc& rSvc, ESipTransport eTransport, IAsyncIoSocket* pAccepted,
                                   int& rnResult)
{
    InitMembers(eTransport);
    m_bClientMode = false;
    QvTrace4(0, TRACE_NODE, "CSipClientSocket(%p)::CSipClientSocket-New created from passive connection.",
             static_cast<void*>(this));
    ms_pNetworkSideSvc = &rSvc;
    QvResult res =
        pAccepted != nullptr && (eTransport == eTCP || eTransport == eTLS) ? resS_OK : resFE_INVALID_ARGUMENT;
    if (QV_SUCCEEDED(res))
    {
        m_spAsyncIoSocket.Reset(pAccepted);
        res = m_spAsyncIoSocket->SetAsyncIoSocketMgr(this);
    }
    if (QV_SUCCEEDED(res))
    {
        res = m_spAsyncIoSocket->QueryIf(&IID_IAsyncSocket, m_spAsyncSocket.Receive());
    }
    if (QV_SUCCEEDED(res))
    {
        res = m_spAsyncSocket->SetAsyncSocketMgr(this);
    }
    if (QV_SUCCEEDED(res) && eTransport == eTLS)
    {
        // Its context comes from the listening socket.
        // A plain connection is no TLS connection.
        res = QV_SUCCEEDED(m_spAsyncSocket->QueryIf(&IID_IAsyncTlsSocket, m_spAsyncTlsSocket.Receive()))
                  ? m_spAsyncTlsSocket->SetAsyncTlsSocketMgr(this)
                  : resFE_INVALID_ARGUMENT;
    }
    if (QV_SUCCEEDED(res))
    {
        m_spAsyncIoSocket->GetPeerAddress(&m_peerAddr);
        m_spAsyncSocket->GetLocalAddress(&m_localAddr);
        m_sourceAddr = m_peerAddr;
        m_bConnected = true;
    }
    rnResult = static_cast<int>(res);
    if (QV_FAILED(res))
    {
        // Nobody owns a socket that is never reported: report the failure and close the
        // connection instead of leaving it open and unread.
        QvTrace2(0, TRACE_NODE, "CSipClientSocket(%p)::CSipClientSocket-ERROR accepting connection: (%X) \"%s\"",
                 static_cast<void*>(this), res, QvResultGetMsgStr(res));
        CSharedPtr<IAsyncSocket> spSocket = m_spAsyncSocket;
        if (!spSocket && pAccepted != nullptr)
        {
            pAccepted->QueryIf(&IID_IAsyncSocket, spSocket.Receive());
        }
        if (spSocket)
        {
            spSocket->SetAsyncSocketMgr(nullptr);
            spSocket->CloseA(ISocket::eCLOSE_FORCED);
            spSocket.Reset(nullptr);
        }
        if (m_spAsyncIoSocket)
        {
            m_spAsyncIoSocket->SetAsyncIoSocketMgr(nullptr);
        }
        ReleaseInterfaces();
        return;
    }
    ms_pNetworkSideSvc->SocketConnected(*this);
}

CSipClientSocket::CSipClientSocket(CSipTransportSvc& rSvc, ESipTransport eTransport, const CSocketAddr& rLocal,
                                   const CSocketAddr& rPeer)
{
    InitMembers(eTransport);
    m_localAddr = rLocal;
    m_peerAddr = rPeer;
    m_sourceAddr = rPeer;
    m_bConnected = true;
    ms_pNetworkSideSvc = &rSvc;
}

CSipClientSocket::~CSipClientSocket()
{
    DeleteBuffered();
    DetachFromSockets();
}

void CSipClientSocket::DetachFromSockets()
{
    if (m_spAsyncSocket)
    {
        m_spAsyncSocket->SetAsyncSocketMgr(nullptr);
        if (!m_bClosing)
        {
            m_spAsyncSocket->CloseA(ISocket::eCLOSE_FORCED);
        }
    }
    if (m_spAsyncIoSocket)
    {
        m_spAsyncIoSocket->SetAsyncIoSocketMgr(nullptr);
    }
    if (m_spAsyncClientSocket)
    {
        m_spAsyncClientSocket->SetAsyncClientSocketMgr(nullptr);
    }
    if (m_spAsyncUnconnectedSocket)
    {
        m_spAsyncUnconnectedSocket->SetAsyncUnconnectedIoSocketMgr(nullptr);
    }
    ReleaseInterfaces();
}

void CSipClientSocket::ReleaseInterfaces()
{
    if (m_spAsyncTlsSocket)
    {
        m_spAsyncTlsSocket->SetAsyncTlsSocketMgr(nullptr);
        m_spAsyncTlsSocket.Reset(nullptr);
    }
    // In this order: the socket itself last.
    m_spAsyncUnconnectedSocket.Reset(nullptr);
    m_spAsyncClientSocket.Reset(nullptr);
    m_spAsyncIoSocket.Reset(nullptr);
    m_spAsyncSocket.Reset(nullptr);
}

// ---- Service information ----

void* CSipClientSocket::GetSvcInfo(EServiceId eId) const
{
    QvAssert(eId >= 0 && eId < eALL);
    return eId >= 0 && eId < eALL ? m_apvSvcInfo[eId] : nullptr;
}

void CSipClientSocket::SetSvcInfo(EServiceId eId, void* pvInfo)
{
    QvAssert(eId >= 0 && eId < eALL);
    if (eId >= 0 && eId < eALL)
    {
        m_apvSvcInfo[eId] = pvInfo;
    }
}

// ---- Helpers ----

void CSipClientSocket::LogRaw(int nDirection, const CSocketAddr& rPeer, const CBlob& rData, unsigned int uSize) const
{
    if (g_pSipDataLogger != nullptr)
    {
        g_pSipDataLogger->LogRawData(static_cast<ISipDataLogger::EDirection>(nDirection), m_localAddr, rPeer, rData,
                                     uSize);
    }
}

void CSipClientSocket::ReportCommandResult(QvResult res)
{
    ISipTransportUser* const pUser = m_pCommandUser;
    m_pCommandUser = nullptr;
    if (pUser != nullptr)
    {
        pUser->EvCommandResult(static_cast<int>(res), m_pCommandOpaque);
    }
}

// ---- Bind, connect ----

void CSipClientSocket::EvAsyncClientSocketMgrBound(void* /*pvOpaque*/, CSocketAddr* pLocalAddress)
{
    if (pLocalAddress != nullptr)
    {
        m_localAddr = *pLocalAddress;
    }
    if (m_pCommandUser != nullptr)
    {
        QvTrace4(0, TRACE_NODE, "CSipClientSocket(%p)::EvAsyncClientSocketMgrBound-Reporting EvCommandResult(%x, %p)",
                 static_cast<void*>(this), 0u, m_pCommandOpaque);
        ReportCommandResult(resS_OK);
    }
    if (m_peerAddr.IsValid() && m_spAsyncClientSocket)
    {
        OfferCachedTlsSession();
        const QvResult res = m_spAsyncClientSocket->ConnectA(&m_peerAddr);
        if (QV_FAILED(res))
        {
            OnErrorDetected(static_cast<int>(res));
        }
    }
}

void CSipClientSocket::EvAsyncClientSocketMgrConnected(void* /*pvOpaque*/)
{
    m_bConnected = true;
    ms_pNetworkSideSvc->SocketConnected(*this);
    DrainQueue();
}

// ---- Receiving ----

void CSipClientSocket::EvAsyncIoSocketMgrReadyToRecv(void* /*pvOpaque*/)
{
    OnReadyToRecv();
}

void CSipClientSocket::EvAsyncUnconnectedIoSocketMgrReadyToRecv(void* /*pvOpaque*/)
{
    OnReadyToRecv();
}

void CSipClientSocket::OnReadyToRecv()
{
    if (g_pPrincipalBuffer == nullptr)
    {
        return;
    }
    const bool bUnconnected = !m_peerAddr.IsValid();
    while (!m_bClosing)
    {
        CBlob& rBuffer = *g_pPrincipalBuffer;
        rBuffer.EraseAll();
        if (rBuffer.GetCapacity() < 2)
        {
            rBuffer.ReserveCapacity(2);
        }
        // The last byte stays free for the terminating zero the parser appends.
        const unsigned int uRoom = rBuffer.GetCapacity() - 1;
        unsigned int uReceived = 0;
        QvResult res = resFE_INVALID_STATE;
        if (bUnconnected && m_spAsyncUnconnectedSocket)
        {
            CSocketAddr from;
            res = m_spAsyncUnconnectedSocket->RecvFrom(rBuffer.GetData(), uRoom, &uReceived, &from);
            if (QV_SUCCEEDED(res) && uReceived != 0)
            {
                m_sourceAddr = from;
            }
        }
        else if (m_spAsyncIoSocket)
        {
            res = m_spAsyncIoSocket->Recv(rBuffer.GetData(), uRoom, &uReceived);
        }
        if (res == resFE_TARVOFW_NET_SOCK_MSGSIZE)
        {
            QvTrace2(0, TRACE_NODE,
                     "CSipClientSocket(%p)::OnReadyToRecv-resFE_TARVOFW_NET_SOCK_MSGSIZE error when calling "
                     "Recv(From). Discarding data.",
                     static_cast<void*>(this));
            continue;
        }
        if (QV_FAILED(res))
        {
            if (!m_bConnected)
            {
                QvTrace2(0, TRACE_NODE,
                         "CSipClientSocket(%p)::OnReadyToRecv- Error %d calling Recv(From)() for NON-CONNECTED socket!",
                         static_cast<void*>(this), static_cast<int>(res));
            }
            else
            {
                QvTrace2(0, TRACE_NODE, "CSipClientSocket(%p)::OnReadyToRecv- Error %d calling Recv().",
                         static_cast<void*>(this), static_cast<int>(res));
            }
            rBuffer.EraseAll();
            OnErrorDetected(static_cast<int>(res));
            return;
        }
        if (uReceived == 0 || uReceived > uRoom)
        {
            QvTrace4(0, TRACE_NODE, "CSipClientSocket()::OnReadyToRecv-No more data on socket.");
            rBuffer.EraseAll();
            return;
        }
        // The bytes are already in place: inserting them onto themselves only sets the size.
        rBuffer.Insert(0, rBuffer.GetData(), uReceived);
        QvTrace8(0, TRACE_NODE,
                 bUnconnected ? "CSipClientSocket(%p)::OnReadyToRecv-Called RecvFrom() for %u bytes"
                              : "CSipClientSocket(%p)::OnReadyToRecv-Called Recv() for %u bytes",
                 static_cast<void*>(this), uReceived);
        LogRaw(ISipDataLogger::eRECEIVED, m_sourceAddr, rBuffer, uReceived);
        QvTrace4(0, TRACE_NODE, "CSipClientSocket(%p)::OnReadyToRecv-Handling received data...",
                 static_cast<void*>(this));
        ms_pNetworkSideSvc->ReceivedFromNetwork(nullptr, this);
    }
}

// ---- Sending ----

QvResult CSipClientSocket::Send(const CSipPacket& rPacket, ISipTransportUser* pUser, void* pOpaque)
{
    // SendHelper has told the user the outcome; the chain reports it only once.
    static_cast<void>(SendHelper(rPacket, pUser, pOpaque));
    return resS_OK;
}

QvResult CSipClientSocket::SendHelper(const CSipPacket& rPacket, ISipTransportUser* pUser, void* pOpaque)
{
    CBlob* const pBuffer = g_pPrincipalBuffer;
    if (pBuffer == nullptr || m_bClosing || !m_spAsyncSocket)
    {
        if (pBuffer != nullptr)
        {
            pBuffer->EraseAll();
        }
        if (pUser != nullptr)
        {
            pUser->EvCommandResult(static_cast<int>(resFE_UNEXPECTED), pOpaque);
        }
        return resFE_UNEXPECTED;
    }
    const unsigned int uSize = pBuffer->GetSize();
    QvResult res = resS_OK;
    if (!m_peerAddr.IsValid())
    {
        unsigned int uSent = 0;
        res = m_spAsyncUnconnectedSocket ? m_spAsyncUnconnectedSocket->SendTo(pBuffer, &uSent, &rPacket.GetPeerAddr())
                                         : resFE_INVALID_STATE;
        if (QV_SUCCEEDED(res))
        {
            LogRaw(ISipDataLogger::eSENT, rPacket.GetPeerAddr(), *pBuffer, uSent);
            QvTrace8(0, TRACE_NODE, "CSipClientSocket(%p)::SendHelper-Sent %u of %u bytes", static_cast<void*>(this),
                     uSent, uSize);
        }
    }
    else if (!m_bConnected || m_vecpQueue.GetSize() != 0)
    {
        if (m_uPendingBytes + static_cast<unsigned long long>(uSize) > ms_uMaxBufferSize)
        {
            QvTrace4(0, TRACE_NODE, "CSipClientSocket(%p)::SendHelper-Data size is too big.", static_cast<void*>(this));
            res = resSW_SIPTRANSPORT_QUEUE_FULL;
        }
        else
        {
            QvTrace4(0, TRACE_NODE, "CSipClientSocket(%p)::SendHelper-The data to send has been buffered.",
                     static_cast<void*>(this));
            SPacketData* pRecord = new (std::nothrow) SPacketData(*pBuffer, &rPacket, pUser, pOpaque);
            if (pRecord == nullptr || QV_FAILED(m_vecpQueue.Append(pRecord)))
            {
                delete pRecord;
                res = resFE_OUT_OF_MEMORY;
            }
            else
            {
                m_uPendingBytes += pRecord->m_buffer.GetCapacity();
                res = resS_SIPTRANSPORT_QUEUED;
            }
        }
    }
    else
    {
        unsigned int uSent = 0;
        res = m_spAsyncIoSocket->Send(pBuffer, &uSent);
        if (QV_SUCCEEDED(res) && uSent < uSize)
        {
            SPacketData* pRecord = new (std::nothrow) SPacketData(&rPacket, pUser, pOpaque);
            if (pRecord == nullptr || QV_FAILED(pRecord->m_buffer.ReserveCapacity(uSize - uSent + 1)) ||
                QV_FAILED(pRecord->m_buffer.Append(pBuffer->GetData() + uSent, uSize - uSent)) ||
                QV_FAILED(m_vecpQueue.Append(pRecord)))
            {
                delete pRecord;
                res = resFE_OUT_OF_MEMORY;
            }
            else
            {
                m_uPendingBytes += pRecord->m_buffer.GetCapacity();
                QvTrace4(0, TRACE_NODE, "CSipClientSocket(%p)::SendHelper-Incomplete send.", static_cast<void*>(this));
                res = resS_SIPTRANSPORT_QUEUED;
            }
            if (uSent != 0)
            {
                LogRaw(ISipDataLogger::eSENT, m_peerAddr, *pBuffer, uSent);
            }
        }
        else if (QV_SUCCEEDED(res))
        {
            LogRaw(ISipDataLogger::eSENT, m_peerAddr, *pBuffer, uSent);
            QvTrace8(0, TRACE_NODE, "CSipClientSocket(%p)::SendHelper-Sent %u of %u bytes", static_cast<void*>(this),
                     uSent, uSize);
        }
    }
    pBuffer->EraseAll();
    if (res != resS_SIPTRANSPORT_QUEUED)
    {
        if (pUser != nullptr)
        {
            QvTrace4(0, TRACE_NODE, "CSipClientSocket(%p)::SendHelper-Reporting EvCommandResult(%d, %p)",
                     static_cast<void*>(this), static_cast<int>(res), pOpaque);
            pUser->EvCommandResult(static_cast<int>(res), pOpaque);
        }
        if (QV_FAILED(res))
        {
            QvTrace2(0, TRACE_NODE, "CSipClientSocket(%p)::SendHelper-Error %d on Send().", static_cast<void*>(this),
                     static_cast<int>(res));
            OnErrorDetected(static_cast<int>(res));
        }
    }
    return res;
}

void CSipClientSocket::EvAsyncIoSocketMgrReadyToSend(void* /*pvOpaque*/)
{
    DrainQueue();
}

void CSipClientSocket::EvAsyncUnconnectedIoSocketMgrReadyToSend(void* /*pvOpaque*/)
{
    DrainQueue();
}

void CSipClientSocket::DrainQueue()
{
    while (m_vecpQueue.GetSize() != 0)
    {
        const QvResult res = SendBuffered();
        if (res != resS_OK)
        {
            if (res != resS_SIPTRANSPORT_QUEUED)
            {
                OnErrorDetected(static_cast<int>(res));
            }
            return;
        }
    }
}

QvResult CSipClientSocket::SendBuffered()
{
    if (m_vecpQueue.GetSize() == 0)
    {
        return resFE_INVALID_STATE;
    }
    if (g_pPrincipalBuffer == nullptr)
    {
        QvTrace2(0, TRACE_NODE, "CSipClientSocket(%p)::SendBuffered-Error principal buffer is NULL.",
                 static_cast<void*>(this));
        return resFE_INVALID_STATE;
    }
    if (!m_spAsyncIoSocket || !m_bConnected)
    {
        return resFE_INVALID_STATE;
    }
    SPacketData* const pRecord = m_vecpQueue[0];
    const unsigned int uSize = pRecord->m_buffer.GetSize();
    unsigned int uSent = 0;
    const QvResult res = m_spAsyncIoSocket->Send(&pRecord->m_buffer, &uSent);
    if (QV_FAILED(res))
    {
        QvTrace2(0, TRACE_NODE, "CSipClientSocket(%p)::SendBuffered-Error %d.", static_cast<void*>(this),
                 static_cast<int>(res));
        return res;
    }
    if (pRecord->m_spPacket && uSent != 0)
    {
        LogRaw(ISipDataLogger::eSENT, m_peerAddr, pRecord->m_buffer, uSent);
    }
    if (uSent >= uSize)
    {
        QvTrace8(0, TRACE_NODE, "CSipClientSocket(%p)::SendBuffered-Sent %u of %u bytes", static_cast<void*>(this),
                 uSent, uSize);
        m_vecpQueue.Erase(0, 1);
        m_uPendingBytes -=
            pRecord->m_buffer.GetCapacity() <= m_uPendingBytes ? pRecord->m_buffer.GetCapacity() : m_uPendingBytes;
        ISipTransportUser* const pUser = pRecord->m_pUser;
        void* const pOpaque = pRecord->m_pOpaque;
        delete pRecord;
        if (pUser != nullptr)
        {
            QvTrace4(0, TRACE_NODE, "CSipClientSocket(%p)::SendBuffered-Reporting EvCommandResult(%d, %p)",
                     static_cast<void*>(this), 0, pOpaque);
            pUser->EvCommandResult(static_cast<int>(resS_OK), pOpaque);
        }
        return resS_OK;
    }
    if (uSent != 0)
    {
        pRecord->m_buffer.Erase(0, uSent);
    }
    return resS_SIPTRANSPORT_QUEUED;
}

// ---- Errors and closing ----

void CSipClientSocket::EvAsyncSocketMgrErrorDetected(void* /*pvOpaque*/, QvResult res)
{
    if (m_pCommandUser != nullptr)
    {
        QvTrace4(0, TRACE_NODE, "CSipClientSocket(%p)::EvAsyncSocketMgrErrorDetected-Reporting EvCommandResult(%x, %p)",
                 static_cast<void*>(this), resFE_FAIL, m_pCommandOpaque);
        ReportCommandResult(resFE_FAIL);
    }
    OnErrorDetected(static_cast<int>(res));
}

void CSipClientSocket::OnErrorDetected(int nError)
{
    DeleteBuffered();
    ms_pNetworkSideSvc->SocketError(*this, nError);
}

void CSipClientSocket::DeleteBuffered()
{
    // Detach the queue first: a user told here may send again on this socket.
    CVector<SPacketData*> vecpQueue;
    for (unsigned int u = 0; u < m_vecpQueue.GetSize(); ++u)
    {
        vecpQueue.Append(m_vecpQueue[u]);
    }
    m_vecpQueue.EraseAll();
    m_uPendingBytes = 0;
    for (unsigned int u = 0; u < vecpQueue.GetSize(); ++u)
    {
        SPacketData* const pRecord = vecpQueue[u];
        if (pRecord->m_pUser != nullptr)
        {
            QvTrace4(0, TRACE_NODE, "CSipClientSocket(%p)::DeleteBuffered-Reporting EvCommandResult(%d, %p)",
                     static_cast<void*>(this), static_cast<int>(resFE_FAIL), pRecord->m_pOpaque);
            pRecord->m_pUser->EvCommandResult(static_cast<int>(resFE_FAIL), pRecord->m_pOpaque);
        }
        delete pRecord;
    }
}

QvResult CSipClientSocket::Close()
{
    return CloseWith(ISocket::eCLOSE_GRACEFUL);
}

QvResult CSipClientSocket::CloseForShutdown()
{
    return CloseWith(m_bConnected && m_bHandshakeDone ? ISocket::eCLOSE_GRACEFUL : ISocket::eCLOSE_FORCED);
}

QvResult CSipClientSocket::CloseWith(ISocket::ECloseBehavior eBehavior)
{
    if (!m_bClosing && m_spAsyncSocket)
    {
        m_bClosing = true;
        m_bClosedByPeer = false;
        m_spAsyncSocket->CloseA(eBehavior);
        return resS_OK;
    }
    m_bClosing = true;
    QvTrace2(0, TRACE_NODE, "CSipClientSocket(%p)::Close-Error on closing client socket.", static_cast<void*>(this));
    return resFE_FAIL;
}

void CSipClientSocket::EvAsyncSocketMgrClosedByPeer(void* /*pvOpaque*/)
{
    if (!m_bClosing)
    {
        m_bClosing = true;
        m_bClosedByPeer = true;
        if (m_spAsyncSocket)
        {
            m_spAsyncSocket->CloseA(ISocket::eCLOSE_GRACEFUL);
        }
    }
}

void CSipClientSocket::EvAsyncSocketMgrClosed(void* /*pvOpaque*/)
{
    m_bClosing = true;
    DetachFromSockets();
    // Last step: the owner may delete the socket on this report.
    ms_pNetworkSideSvc->SocketClosed(*this, m_bClosedByPeer ? ISipTransportObserver::eCLOSED_BY_PEER
                                                            : ISipTransportObserver::eCLOSED_LOCALLY);
}
