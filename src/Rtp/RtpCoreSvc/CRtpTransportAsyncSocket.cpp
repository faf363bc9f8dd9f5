/*
 * Moves datagrams between the base transport and two asynchronous sockets supplied by the caller.
 * A readiness report reaches a CSocketHelper, which passes it to its owner; under the stack lock
 * the owner calls the base's RecvRtp or RecvRtcp, and these come back through RecvRtpData or
 * RecvRtcpData for the bytes. Having a socket is what makes the transport able to send or receive,
 * from SetRtpSocket or SetRtcpSocket until ReleaseAllAddresses or Terminate.
 */
#include "Rtp/RtpCoreSvc/CRtpTransportAsyncSocket.h"

#include <new>

#include "Framework/Basic/CSharedPtr.h"
#include "Framework/Basic/QvAssert.h"
#include "Framework/ECom/EComFactory.h"
#include "Framework/ECom/EComUtils.h"

// The helpers are members registered as managers of the sockets. A socket that lives on through
// another reference would otherwise report to a destroyed object.
CRtpTransportAsyncSocket::~CRtpTransportAsyncSocket()
{
    m_RtpSocket.Terminate();
    m_RtcpSocket.Terminate();
}

QvResult CRtpTransportAsyncSocket::CreateInstance(IEComUnknown* pOuter, CEComUnknown** ppCreated)
{
    // Aggregation is refused, so an outer object is an invalid argument.
    if (ppCreated == nullptr || pOuter != nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    CRtpTransportAsyncSocket* pObject = new (std::nothrow) CRtpTransportAsyncSocket();
    *ppCreated = pObject;
    return pObject != nullptr ? resS_OK : resFE_OUT_OF_MEMORY;
}

QvResult CRtpTransportAsyncSocket::InitializeCRtpTransportAsyncSocket()
{
    InitializeCRtpTransportBase();
    const QvResult res = RegisterECom(&CLSID_CRtpTransportAsyncSocket, &CRtpTransportAsyncSocket::CreateInstance);
    if (QV_FAILED(res))
    {
        // Gives back the count the base took above. Otherwise the last finalisation would not
        // bring it to zero and the shared emergency buffer would stay allocated.
        FinalizeCRtpTransportBase();
    }
    return res;
}

QvResult CRtpTransportAsyncSocket::FinalizeCRtpTransportAsyncSocket()
{
    // Unregistering comes first, so that the class can no longer be created by its id when the
    // base gives up its shared buffer.
    UnregisterECom(&CLSID_CRtpTransportAsyncSocket);
    return FinalizeCRtpTransportBase();
}

QvResult CRtpTransportAsyncSocket::NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface)
{
    if (ppInterface != nullptr && IsEqualSEComGuid(pIid, &IID_IRtpTransportAsyncSocket))
    {
        *ppInterface = static_cast<IRtpTransportAsyncSocket*>(this);
        NonDelegatingAddIfRef();
        return resS_OK;
    }
    return CRtpTransportBase::NonDelegatingQueryIf(pIid, ppInterface);
}

void CRtpTransportAsyncSocket::Terminate()
{
    // The base asserts that nothing can be sent or received any more, so ReleaseAllAddresses must
    // have run before. The calls below then find at most an RTCP socket left from a time when RTCP
    // was not used.
    CRtpTransportBase::Terminate();
    m_RtpSocket.Terminate();
    m_RtcpSocket.Terminate();
}

void CRtpTransportAsyncSocket::ReleaseAllAddresses()
{
    CRtpTransportBase::ReleaseAllAddresses();
    m_RtpSocket.Terminate();
    if (IsRtcpUsed())
    {
        m_RtcpSocket.Terminate();
    }
}

bool CRtpTransportAsyncSocket::IsAbleToReceive()
{
    // With RTCP in use one socket is not enough: while the RTCP socket is missing, the readiness
    // handler reads nothing from the RTP socket either.
    return m_RtpSocket.HasSocket() && (!IsRtcpUsed() || m_RtcpSocket.HasSocket());
}

bool CRtpTransportAsyncSocket::IsAbleToSendRtp()
{
    return m_RtpSocket.HasSocket();
}

bool CRtpTransportAsyncSocket::IsAbleToSendRtcp()
{
    return IsRtcpUsed() && m_RtcpSocket.HasSocket();
}

QvResult CRtpTransportAsyncSocket::SetRtpSocket(IAsyncSocket* pSocket)
{
    QvTrace6(0, &g_stRtpStack, "[SesId:%u] CRtpTransportAsyncSocket(%p)::SetRtpSocket()", SessionId(), this);
    const QvResult res = SetSocket(true, pSocket);
    QvTrace7(0, &g_stRtpStack, "[SesId:%u] CRtpTransportAsyncSocket(%p)::SetRtpSocketExit(%x)", SessionId(), this,
             static_cast<unsigned>(res));
    return res;
}

QvResult CRtpTransportAsyncSocket::SetRtcpSocket(IAsyncSocket* pSocket)
{
    QvTrace6(0, &g_stRtpStack, "[SesId:%u] CRtpTransportAsyncSocket(%p)::SetRtcpSocket()", SessionId(), this);
    const QvResult res = SetSocket(false, pSocket);
    QvTrace7(0, &g_stRtpStack, "[SesId:%u] CRtpTransportAsyncSocket(%p)::SetRtcpSocketExit(%x)", SessionId(), this,
             static_cast<unsigned>(res));
    return res;
}

QvResult CRtpTransportAsyncSocket::SetSocket(bool bIsRtp, IAsyncSocket* pSocket)
{
    if (pSocket == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    // Replacing a socket must not overlap a read from it; the readiness handler takes the same
    // lock.
    CScopedLock lock(m_pStackMgr);
    return (bIsRtp ? m_RtpSocket : m_RtcpSocket).Initialize(bIsRtp, this, pSocket);
}

// Reads at most the cap of a tick, so that a flood cannot hold the thread. A read that found
// nothing arms the next report; a stop at the cap arms it here, and the rest is read on that
// report, after what else the thread has to serve. Dropped datagrams are counted by the base.
void CRtpTransportAsyncSocket::EvAsyncIoSocketMgrReadyToRecv(void*, bool bIsRtp)
{
    CScopedLock lock(m_pStackMgr);
    // A report can still arrive after the sockets were released, or for RTCP while it is not in
    // use.
    if (!IsAbleToReceive() || (!bIsRtp && !IsRtcpUsed()))
    {
        return;
    }
    for (unsigned uReads = 0; uReads < ms_uMAX_READS_PER_TICK; ++uReads)
    {
        // Dropped datagrams count towards the cap just as accepted ones do, so a flood of refused
        // packets also ends the loop.
        if ((bIsRtp ? RecvRtp() : RecvRtcp()) == eREAD_NOTHING)
        {
            return;
        }
    }
    (bIsRtp ? m_RtpSocket : m_RtcpSocket).ArmRecv();
}

// Nothing waits for this report: Send hands each datagram straight to the socket and returns a
// failure to the caller instead of queueing.
void CRtpTransportAsyncSocket::EvAsyncIoSocketMgrReadyToSend(void*, bool)
{
}

QvResult CRtpTransportAsyncSocket::SendRtpData(const unsigned char* puData, unsigned uSize)
{
    QvAssert(puData != nullptr && uSize > 0);
    return m_RtpSocket.Send(puData, uSize);
}

QvResult CRtpTransportAsyncSocket::SendRtcpData(const unsigned char* puData, unsigned uSize)
{
    QvAssert(puData != nullptr && uSize > 0);
    return m_RtcpSocket.Send(puData, uSize);
}

QvResult CRtpTransportAsyncSocket::SetIpTosHelper(unsigned char uTos)
{
    // The options are held exactly as long as the RTP socket is, so a null pointer means that no
    // socket is set.
    return m_RtpSocket.m_spQosOptions != nullptr ? m_RtpSocket.m_spQosOptions->SetTos(uTos) : resFE_INVALID_STATE;
}

QvResult CRtpTransportAsyncSocket::RecvRtpData(unsigned char* puData, unsigned uCapacity, unsigned* puSize,
                                               CSocketAddr* pFrom)
{
    return m_RtpSocket.Recv(puData, uCapacity, puSize, pFrom);
}

QvResult CRtpTransportAsyncSocket::RecvRtcpData(unsigned char* puData, unsigned uCapacity, unsigned* puSize,
                                                CSocketAddr* pFrom)
{
    return m_RtcpSocket.Recv(puData, uCapacity, puSize, pFrom);
}

// The base uses this to choose the IP overhead in GetMaxDataSize. Without a socket the answer is
// false, which selects the IPv4 overhead.
bool CRtpTransportAsyncSocket::IsIpv6() const
{
    CSocketAddr local;
    CSharedPtr<IAsyncSocket> spSocket;
    if (m_RtpSocket.m_spIoSocket == nullptr ||
        QV_FAILED(m_RtpSocket.m_spIoSocket->QueryIf(&IID_IAsyncSocket, spSocket.Receive())))
    {
        return false;
    }
    spSocket->GetLocalAddress(&local);
    return local.GetFamily() == CSocketAddr::eINET6;
}

// ---------------------------------------------------------------------------------------------
// Socket helper

QvResult CRtpTransportAsyncSocket::CSocketHelper::Initialize(bool bIsRtp, CRtpTransportAsyncSocket* pOwner,
                                                             IAsyncSocket* pSocket)
{
    QvAssert(pSocket != nullptr);
    // A second call replaces the socket: the old one is detached and its remote address forgotten
    // before the new one is looked at.
    Terminate();
    QvResult res = pSocket->QueryIf(&IID_IAsyncIoSocket, m_spIoSocket.Receive());
    if (QV_SUCCEEDED(res))
    {
        // The connected peer is the only source accepted; without one nothing is.
        m_remote = SRemote();
        CSocketAddr peer;
        // A socket without a peer is still installed and can be asked to send, but its remote
        // address stays invalid and the base drops what arrives as eNO_REMOTE.
        if (QV_SUCCEEDED(m_spIoSocket->GetPeerAddress(&peer)))
        {
            // Uses the parameter because Terminate has just cleared m_pOwner, which is set again
            // at the end.
            m_remote.Announce(peer, pOwner->NowMs());
        }
        res = m_spIoSocket->SetAsyncIoSocketMgr(this);
    }
    if (QV_SUCCEEDED(res))
    {
        // The options are mandatory: a socket that lacks the interface is refused although its I/O
        // interface was found.
        res = pSocket->QueryIf(&IID_IAsyncSocketQualityOfServiceOptions, m_spQosOptions.Receive());
    }
    if (QV_FAILED(res))
    {
        // Detaches what was set up so far, so that HasSocket is false after a failure.
        Terminate();
        return res;
    }
    m_bIsRtp = bIsRtp;
    m_pOwner = pOwner;
    return resS_OK;
}

void CRtpTransportAsyncSocket::CSocketHelper::Terminate()
{
    // Cleared first, so that a report delivered while the socket is being detached finds no owner
    // and is ignored.
    m_pOwner = nullptr;
    m_remote = SRemote();
    m_spQosOptions.Reset(nullptr);
    if (m_spIoSocket != nullptr)
    {
        // Detached before the reference goes, since others may keep the socket alive.
        m_spIoSocket->SetAsyncIoSocketMgr(nullptr);
        m_spIoSocket.Reset(nullptr);
    }
}

QvResult CRtpTransportAsyncSocket::CSocketHelper::Send(const unsigned char* puData, unsigned uSize)
{
    if (m_spIoSocket == nullptr)
    {
        return resFE_INVALID_STATE;
    }
    unsigned uSent = 0;
    return m_spIoSocket->Send(puData, uSize, &uSent);
}

QvResult CRtpTransportAsyncSocket::CSocketHelper::Recv(unsigned char* puData, unsigned uCapacity, unsigned* puSize,
                                                       CSocketAddr* pFrom)
{
    QvAssert(puData != nullptr && puSize != nullptr && pFrom != nullptr);
    *puSize = 0;
    if (m_spIoSocket == nullptr)
    {
        return resFE_INVALID_STATE;
    }
    const QvResult res = m_spIoSocket->Recv(puData, uCapacity, puSize);
    if (QV_FAILED(res))
    {
        // An empty socket is the normal end of a read loop and not a failure, so it becomes
        // success without data. Other errors pass through; the base needs to see the one for an
        // oversized datagram in order to count it.
        return res == resFE_TARVOFW_NET_SOCK_WOULDBLOCK ? resS_OK : res;
    }
    // A connected socket delivers only what its peer sent.
    m_spIoSocket->GetPeerAddress(pFrom);
    return res;
}

// Setting the manager again asks the socket for a readiness report.
void CRtpTransportAsyncSocket::CSocketHelper::ArmRecv()
{
    if (m_spIoSocket != nullptr)
    {
        m_spIoSocket->SetAsyncIoSocketMgr(this);
    }
}

void CRtpTransportAsyncSocket::CSocketHelper::EvAsyncIoSocketMgrReadyToRecv(void* pvOpaque)
{
    if (m_pOwner != nullptr)
    {
        m_pOwner->EvAsyncIoSocketMgrReadyToRecv(pvOpaque, m_bIsRtp);
    }
}

void CRtpTransportAsyncSocket::CSocketHelper::EvAsyncIoSocketMgrReadyToSend(void* pvOpaque)
{
    if (m_pOwner != nullptr)
    {
        m_pOwner->EvAsyncIoSocketMgrReadyToSend(pvOpaque, m_bIsRtp);
    }
}
