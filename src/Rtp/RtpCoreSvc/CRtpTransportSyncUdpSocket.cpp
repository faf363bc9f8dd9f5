/*
 * Runs an RTP stream and its RTCP companion over two non-blocking UDP sockets that are polled, not
 * waited on. Initialize registers for the session's process event and creates the socket objects,
 * but a port is bound only by SetLocalAddresses. From then on each process event drains the
 * sockets through the base class, which calls back into RecvRtpData and RecvRtcpData for the raw
 * reads and does the source checks itself. Sending goes the other way, from the base through
 * SendRtpData and SendRtcpData to the remote address held beside each socket, which the base may
 * move to a learnt source. RTCP addresses are derived from the RTP ones, port plus one, until the
 * caller gives explicit ones, and ReleaseAllAddresses returns to that state.
 */
#include "Rtp/RtpCoreSvc/CRtpTransportSyncUdpSocket.h"

#include <sys/socket.h>

#include <new>

#include "Framework/Basic/CSharedPtr.h"
#include "Framework/Basic/QvAssert.h"
#include "Framework/ECom/EComFactory.h"
#include "Framework/ECom/EComUtils.h"

// Passes true for latching without SRTP, because Send reads its destination from the same remote
// record that the base moves when it takes a source. Both RTCP addresses start out as derived from
// RTP.
CRtpTransportSyncUdpSocket::CRtpTransportSyncUdpSocket()
    : CRtpTransportBase(true), m_bRtcpLocalAddressDerived(true), m_bRtcpRemoteAddressDerived(true)
{
}

CRtpTransportSyncUdpSocket::~CRtpTransportSyncUdpSocket()
{
    m_RtpSocket.Terminate();
    m_RtcpSocket.Terminate();
}

// Aggregation is not supported, so an outer object is refused before anything is allocated. When
// memory runs out, *ppCreated is set to null along with the error.
QvResult CRtpTransportSyncUdpSocket::CreateInstance(IEComUnknown* pOuter, CEComUnknown** ppCreated)
{
    if (ppCreated == nullptr || pOuter != nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    CRtpTransportSyncUdpSocket* pObject = new (std::nothrow) CRtpTransportSyncUdpSocket();
    *ppCreated = pObject;
    return pObject != nullptr ? resS_OK : resFE_OUT_OF_MEMORY;
}

// The base's static state is set up before the class can be created through the factory. If
// registration fails that step is undone here, so a failed call must not be paired with the
// Finalize method.
QvResult CRtpTransportSyncUdpSocket::InitializeCRtpTransportSyncUdpSocket()
{
    InitializeCRtpTransportBase();
    const QvResult res = RegisterECom(&CLSID_CRtpTransportSyncUdpSocket, &CRtpTransportSyncUdpSocket::CreateInstance);
    if (QV_FAILED(res))
    {
        FinalizeCRtpTransportBase();
    }
    return res;
}

// Undoes the initialization in reverse: no new instance can be requested by class ID once the
// base's static state is let go.
QvResult CRtpTransportSyncUdpSocket::FinalizeCRtpTransportSyncUdpSocket()
{
    UnregisterECom(&CLSID_CRtpTransportSyncUdpSocket);
    return FinalizeCRtpTransportBase();
}

// Answers for the one interface this class adds and leaves the others to the base. The reference
// is taken with the non-delegating call, so it counts on this object itself.
QvResult CRtpTransportSyncUdpSocket::NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface)
{
    if (ppInterface != nullptr && IsEqualSEComGuid(pIid, &IID_IRtpTransportSyncSocket))
    {
        *ppInterface = static_cast<IRtpTransportSyncSocket*>(this);
        NonDelegatingAddIfRef();
        return resS_OK;
    }
    return CRtpTransportBase::NonDelegatingQueryIf(pIid, ppInterface);
}

// ---------------------------------------------------------------------------------------------
// Life

QvResult CRtpTransportSyncUdpSocket::Initialize(IRtpSession* pSession)
{
    QvResult res = CRtpTransportBase::Initialize(pSession);
    if (QV_FAILED(res))
    {
        return res;
    }
    {
        // The scope releases the dispatcher as soon as the handler is registered. Process events
        // can be registered for before the sockets exist, since HandleEvent polls only once
        // IsAbleToReceive finds them open.
        CSharedPtr<IRtpEventDispatcher> spDispatcher;
        res = pSession->QueryIf(&IID_IRtpEventDispatcher, spDispatcher.Receive());
        if (QV_SUCCEEDED(res))
        {
            res = spDispatcher->RegisterEventHandler(CRtpCoreEvent::ePROCESS, this);
        }
    }
    if (QV_SUCCEEDED(res))
    {
        res = m_RtpSocket.Initialize("RTP", this);
    }
    if (QV_SUCCEEDED(res))
    {
        res = m_RtcpSocket.Initialize("RTCP", this);
    }
    if (QV_FAILED(res))
    {
        m_RtpSocket.Terminate();
        m_RtcpSocket.Terminate();
    }
    return res;
}

void CRtpTransportSyncUdpSocket::Terminate()
{
    // The dispatcher is reached through the session, so the handler is unregistered before the
    // base terminates. The sockets go last, when process events no longer lead to a poll.
    if (m_pRtpSession != nullptr)
    {
        CSharedPtr<IRtpEventDispatcher> spDispatcher;
        if (QV_SUCCEEDED(m_pRtpSession->QueryIf(&IID_IRtpEventDispatcher, spDispatcher.Receive())))
        {
            spDispatcher->UnregisterEventHandler(CRtpCoreEvent::ePROCESS, this);
        }
    }
    CRtpTransportBase::Terminate();
    m_RtpSocket.Terminate();
    m_RtcpSocket.Terminate();
}

// Events other than the process event are accepted and ignored. A process event before the local
// addresses are set also does nothing and still reports success.
QvResult CRtpTransportSyncUdpSocket::HandleEvent(const CRtpEvent& rEvent)
{
    QvAssert(rEvent.GetType() == CRtpEvent::eTYPE_CORE);
    if (rEvent.GetEvent() == CRtpCoreEvent::ePROCESS && IsAbleToReceive())
    {
        PollSockets();
    }
    return resS_OK;
}

// Each tick drains both sockets: a datagram left waiting would make the kernel drop the call's
// own ones behind it. Refused sources cost only the read; the chain's work is budgeted.
void CRtpTransportSyncUdpSocket::PollSockets()
{
    // Must come before the reads: it renews the budgets that RecvRtp and RecvRtcp spend and sets
    // the tick's time.
    StartTick();
    // A dropped datagram does not end the loop, only an empty or failed socket or the read limit
    // does. With 3 datagrams waiting, of which 2 are refused, the loop makes 4 reads, the last one
    // finding nothing.
    for (unsigned uReads = 0; uReads < ms_uMAX_READS_PER_DRAIN && RecvRtp() != eREAD_NOTHING; ++uReads)
    {
    }
    if (!IsRtcpUsed())
    {
        return;
    }
    for (unsigned uReads = 0; uReads < ms_uMAX_READS_PER_DRAIN && RecvRtcp() != eREAD_NOTHING; ++uReads)
    {
    }
}

// ---------------------------------------------------------------------------------------------
// Addresses

void CRtpTransportSyncUdpSocket::ReleaseAllAddresses()
{
    // Assigning fresh remotes forgets the negotiated address and what was learnt about sources, so
    // sending is impossible until SetRemoteAddresses is called again. RTCP addresses are derived
    // from RTP once more, even if explicit ones were given before.
    CRtpTransportBase::ReleaseAllAddresses();
    m_RtpSocket.Close();
    if (IsRtcpUsed())
    {
        m_RtcpSocket.Close();
    }
    m_RtpSocket.m_remote = SRemote();
    m_RtcpSocket.m_remote = SRemote();
    m_bRtcpLocalAddressDerived = true;
    m_bRtcpRemoteAddressDerived = true;
}

// With RTCP in use both sockets must be open, otherwise neither stream is polled.
bool CRtpTransportSyncUdpSocket::IsAbleToReceive()
{
    return m_RtpSocket.IsOpen() && (!IsRtcpUsed() || m_RtcpSocket.IsOpen());
}

bool CRtpTransportSyncUdpSocket::IsAbleToSendRtp()
{
    return m_RtpSocket.m_remote.m_address.IsValid();
}

bool CRtpTransportSyncUdpSocket::IsAbleToSendRtcp()
{
    return IsRtcpUsed() && m_RtcpSocket.m_remote.m_address.IsValid();
}

QvResult CRtpTransportSyncUdpSocket::SetLocalAddresses(const CSocketAddr* pRtp, const CSocketAddr* pRtcp,
                                                       uint16_t uRetryCount)
{
    // Retries count upward from a given port, which makes no sense when the system picks it. This
    // is refused before any socket is touched, so addresses already in use stay as they are.
    if ((pRtp == nullptr || pRtp->GetPort() == 0) && uRetryCount != 0)
    {
        QvTrace4(0, &g_stRtpStack,
                 "[SesId:%u] CRtpTransportSyncUdpSocket(%p)::SetLocalAddresses() - Error: It is not allowed to specify "
                 "a retry count greater than 0 when the RTP port must be chosen by the operating system.",
                 SessionId(), this);
        return resFE_INVALID_ARGUMENT;
    }
    const QvResult res = OpenLocal(pRtp, pRtcp, uRetryCount);
    if (QV_FAILED(res))
    {
        QvTrace4(
            0, &g_stRtpStack,
            "[SesId:%u] CRtpTransportSyncUdpSocket(%p)::SetLocalAddresses() - Failed to allocate the local addresses.",
            SessionId(), this);
        // A failure leaves nothing half open: an RTP socket that was bound before RTCP failed is
        // closed too, and the remote addresses are forgotten.
        ReleaseAllAddresses();
        return res;
    }
    QvTrace4(0, &g_stRtpStack,
             "[SesId:%u] CRtpTransportSyncUdpSocket(%p)::SetLocalAddresses() - Local addresses successfully allocated.",
             SessionId(), this);
    // Noted only after success. From here on, reopening RTP alone no longer moves the RTCP socket,
    // until ReleaseAllAddresses.
    if (pRtcp != nullptr)
    {
        m_bRtcpLocalAddressDerived = false;
    }
    return resS_OK;
}

// Opens only what the arguments call for. An open RTP socket is kept when pRtp is null, so a call
// with two null pointers can add the RTCP socket next to a running RTP one.
QvResult CRtpTransportSyncUdpSocket::OpenLocal(const CSocketAddr* pRtp, const CSocketAddr* pRtcp, uint16_t uRetryCount)
{
    const bool bReopenRtp = !m_RtpSocket.IsOpen() || pRtp != nullptr;
    if (bReopenRtp)
    {
        // Works on a copy, because Open advances the port in place while retrying and the caller's
        // address must not change. Without an address, port 0 lets the system choose.
        CSocketAddr address = pRtp != nullptr ? *pRtp : CSocketAddr(CSocketAddr::eINET_ADDR_ANY, 0);
        m_RtpSocket.Close();
        const QvResult res = m_RtpSocket.Open(&address, uRetryCount);
        if (QV_FAILED(res))
        {
            return res;
        }
    }
    if (!IsRtcpUsed())
    {
        return resS_OK;
    }
    // An open RTCP socket is kept unless a new address is given for it, or RTP was reopened and
    // the RTCP port has to follow. For example, RTP moving from 5004 to 5010 takes a derived RTCP
    // from 5005 to 5011 but leaves an explicit one alone.
    if (m_RtcpSocket.IsOpen() && pRtcp == nullptr && !(bReopenRtp && m_bRtcpLocalAddressDerived))
    {
        return resS_OK;
    }
    CSocketAddr address;
    if (pRtcp != nullptr)
    {
        address = *pRtcp;
    }
    else
    {
        // The RTP socket's bound address, port plus one.
        m_RtpSocket.m_pSocket->GetLocalAddress(&address);
        // Asking the socket, not the request, gives the right port after retries or a system
        // choice: a request for 5004 that ended up on 5008 yields 5009.
        address.SetPort(static_cast<uint16_t>(address.GetPort() + 1));
    }
    m_RtcpSocket.Close();
    // No retries for RTCP, since another port would break the pairing with RTP. A port already
    // taken fails the whole call.
    return m_RtcpSocket.Open(&address, 0);
}

// Either address may be null, which leaves that stream's remote as it is, apart from an RTCP
// address derived from a new RTP one. An invalid address, or an RTP address while the RTP socket
// is closed, does not just fail the call: it releases the local addresses as well.
QvResult CRtpTransportSyncUdpSocket::SetRemoteAddresses(const CSocketAddr* pRtp, const CSocketAddr* pRtcp)
{
    if ((pRtp != nullptr && !pRtp->IsValid()) || (pRtcp != nullptr && !pRtcp->IsValid()) ||
        (pRtp != nullptr && !m_RtpSocket.IsOpen()))
    {
        QvTrace4(
            0, &g_stRtpStack,
            "[SesId:%u] CRtpTransportSyncUdpSocket(%p)::SetRemoteAddresses() - Failed to set the remote addresses.",
            SessionId(), this);
        ReleaseAllAddresses();
        return resFE_INVALID_ARGUMENT;
    }
    if (pRtp != nullptr)
    {
        m_RtpSocket.SetRemoteAddress(*pRtp);
    }
    if (IsRtcpUsed())
    {
        if (pRtcp != nullptr)
        {
            m_RtcpSocket.SetRemoteAddress(*pRtcp);
        }
        else if (pRtp != nullptr && m_bRtcpRemoteAddressDerived)
        {
            // RTP at port 6000 puts RTCP at 6001. Once an explicit RTCP address has been given
            // this branch is skipped, so a later RTP-only change does not overwrite it.
            CSocketAddr address = *pRtp;
            address.SetPort(static_cast<uint16_t>(pRtp->GetPort() + 1));
            m_RtcpSocket.SetRemoteAddress(address);
        }
    }
    QvTrace4(0, &g_stRtpStack,
             "[SesId:%u] CRtpTransportSyncUdpSocket(%p)::SetRemoteAddresses() - Remote addresses successfully set.",
             SessionId(), this);
    if (pRtcp != nullptr)
    {
        m_bRtcpRemoteAddressDerived = false;
    }
    return resS_OK;
}

QvResult CRtpTransportSyncUdpSocket::GetRtpLocalAddress(CSocketAddr* pOut)
{
    if (pOut == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    if (!m_RtpSocket.IsOpen())
    {
        pOut->Reset();
        return resFE_INVALID_STATE;
    }
    return m_RtpSocket.m_pSocket->GetLocalAddress(pOut);
}

// Without RTCP in use, an empty address is a valid answer and returns success; with RTCP in use
// but its socket closed, the empty address comes with an error.
QvResult CRtpTransportSyncUdpSocket::GetRtcpLocalAddress(CSocketAddr* pOut)
{
    if (pOut == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    if (!IsRtcpUsed() || !m_RtcpSocket.IsOpen())
    {
        pOut->Reset();
        return IsRtcpUsed() ? resFE_INVALID_STATE : resS_OK;
    }
    return m_RtcpSocket.m_pSocket->GetLocalAddress(pOut);
}

// Reports where packets are sent now, which is a learnt source once one was taken and need not be
// the negotiated address. Before any remote is set the result is an empty address with success.
QvResult CRtpTransportSyncUdpSocket::GetRtpRemoteAddress(CSocketAddr* pOut)
{
    if (pOut == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    *pOut = m_RtpSocket.m_remote.m_address.IsValid() ? m_RtpSocket.m_remote.m_address : CSocketAddr();
    return resS_OK;
}

QvResult CRtpTransportSyncUdpSocket::GetRtcpRemoteAddress(CSocketAddr* pOut)
{
    if (pOut == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    *pOut = m_RtcpSocket.m_remote.m_address.IsValid() ? m_RtcpSocket.m_remote.m_address : CSocketAddr();
    return resS_OK;
}

int CRtpTransportSyncUdpSocket::GetRtpSocketHandle()
{
    // The stack manager's lock keeps the socket object from changing between the test and the use
    // by other holders of that lock. Without a socket object the result is -1.
    CScopedLock lock(m_pStackMgr);
    QvAssert(m_RtpSocket.m_pSocket != nullptr);
    return m_RtpSocket.m_pSocket != nullptr ? m_RtpSocket.m_pSocket->GetHandle() : -1;
}

int CRtpTransportSyncUdpSocket::GetRtcpSocketHandle()
{
    CScopedLock lock(m_pStackMgr);
    return m_RtcpSocket.m_pSocket != nullptr ? m_RtcpSocket.m_pSocket->GetHandle() : -1;
}

// ---------------------------------------------------------------------------------------------
// Socket operations

QvResult CRtpTransportSyncUdpSocket::SendRtpData(const unsigned char* puData, unsigned uSize)
{
    QvAssert(puData != nullptr && uSize > 0);
    return m_RtpSocket.Send(puData, uSize);
}

QvResult CRtpTransportSyncUdpSocket::SendRtcpData(const unsigned char* puData, unsigned uSize)
{
    QvAssert(puData != nullptr && uSize > 0);
    return m_RtcpSocket.Send(puData, uSize);
}

QvResult CRtpTransportSyncUdpSocket::SetIpTosHelper(unsigned char uTos)
{
    // Applies to the RTP socket alone and needs it open, because the setting belongs to the
    // created socket.
    return m_RtpSocket.IsOpen() ? m_RtpSocket.m_pSocket->SetTos(uTos) : resFE_INVALID_STATE;
}

QvResult CRtpTransportSyncUdpSocket::RecvRtpData(unsigned char* puData, unsigned uCapacity, unsigned* puSize,
                                                 CSocketAddr* pFrom)
{
    QvAssert(puData != nullptr && puSize != nullptr && pFrom != nullptr);
    *puSize = 0;
    if (!m_RtpSocket.IsOpen())
    {
        return resFE_INVALID_STATE;
    }
    const QvResult res = m_RtpSocket.m_pSocket->RecvFrom(puData, uCapacity, puSize, pFrom);
    // On a non-blocking socket, would-block is the normal end of a drain. It becomes success with
    // a size of 0, which the base reads as nothing waiting, while real socket errors pass through.
    return res == resFE_TARVOFW_NET_SOCK_WOULDBLOCK ? resS_OK : res;
}

QvResult CRtpTransportSyncUdpSocket::RecvRtcpData(unsigned char* puData, unsigned uCapacity, unsigned* puSize,
                                                  CSocketAddr* pFrom)
{
    QvAssert(puData != nullptr && puSize != nullptr && pFrom != nullptr);
    *puSize = 0;
    if (!m_RtcpSocket.IsOpen())
    {
        return resFE_INVALID_STATE;
    }
    const QvResult res = m_RtcpSocket.m_pSocket->RecvFrom(puData, uCapacity, puSize, pFrom);
    return res == resFE_TARVOFW_NET_SOCK_WOULDBLOCK ? resS_OK : res;
}

// Counts as IPv4 while there is no socket object to ask.
bool CRtpTransportSyncUdpSocket::IsIpv6() const
{
    ISocket::EProtocolFamily eFamily = ISocket::ePF_INET;
    if (m_RtpSocket.m_pSocket != nullptr)
    {
        m_RtpSocket.m_pSocket->GetProtocolFamily(&eFamily);
    }
    return eFamily == ISocket::ePF_INET6;
}

// ---------------------------------------------------------------------------------------------
// Socket helper

QvResult CRtpTransportSyncUdpSocket::CSocketHelper::Initialize(const char* pszName, CRtpTransportSyncUdpSocket* pOwner)
{
    m_pszName = pszName;
    m_pOwner = pOwner;
    m_pSocket.reset(new (std::nothrow) CUdpSocket());
    return m_pSocket != nullptr ? resS_OK : resFE_OUT_OF_MEMORY;
}

void CRtpTransportSyncUdpSocket::CSocketHelper::Terminate()
{
    Close();
    m_pSocket.reset();
}

// Creates, configures and binds the socket, trying at most uRetryCount + 1 ports. On return
// pAddress holds the last port tried, and on failure the socket is closed again.
QvResult CRtpTransportSyncUdpSocket::CSocketHelper::Open(CSocketAddr* pAddress, uint16_t uRetryCount)
{
    const unsigned uSessionId = m_pOwner->SessionId();
    QvTrace6(0, &g_stRtpStack,
             "[SesId:%u] CRtpTransportSyncUdpSocket(%p)::CSocketHelper(%s)::Open(): Trying to allocate a socket using "
             "the %s:%u address and uRetryCount = %u.",
             uSessionId, m_pOwner, m_pszName, pAddress->GetAddress(false).CStr(), pAddress->GetPort(), uRetryCount);
    QvAssert(m_pSocket != nullptr);
    if (m_pSocket == nullptr)
    {
        return resFE_INVALID_STATE;
    }
    QvResult res = m_pSocket->Create(pAddress->GetFamily());
    QvTrace4(0, &g_stRtpStack, "[SesId:%u] CRtpTransportSyncUdpSocket(%p)::CSocketHelper(%s)::Open() - Create() %s: %u",
             uSessionId, m_pOwner, m_pszName, QV_SUCCEEDED(res) ? "succeeded" : "failed", res & 0x3FFF);
    if (QV_SUCCEEDED(res))
    {
        // PollSockets reads until nothing is waiting, so on a blocking socket the last read of
        // each tick would hang the processing thread.
        res = m_pSocket->SetBlocking(false);
        QvTrace4(0, &g_stRtpStack,
                 "[SesId:%u] CRtpTransportSyncUdpSocket(%p)::CSocketHelper(%s)::Open() - SetBlocking() %s: %u",
                 uSessionId, m_pOwner, m_pszName, QV_SUCCEEDED(res) ? "succeeded" : "failed", res & 0x3FFF);
    }
    if (QV_SUCCEEDED(res))
    {
        CSocketAddr bound;
        res = m_pSocket->Bind(pAddress, &bound);
        for (uint16_t uRetry = 0; QV_FAILED(res) && uRetry < uRetryCount; ++uRetry)
        {
            // Steps of 2 keep the port's parity, leaving the port above each candidate for RTCP.
            // Starting at 5004 with 2 retries, the ports tried are 5004, 5006 and 5008.
            pAddress->SetPort(static_cast<uint16_t>(pAddress->GetPort() + 2));
            res = m_pSocket->Bind(pAddress, &bound);
        }
        if (QV_SUCCEEDED(res))
        {
            // Room for a tick's worth of a flood, so the call's datagrams queued behind it survive
            // until the tick drains them; the system's ceiling may grant less.
            int nBytes = ms_nRECEIVE_BUFFER_BYTES;
            // The result is not checked: a smaller buffer does not stop the socket from working,
            // so it is no reason to fail Open.
            setsockopt(m_pSocket->GetHandle(), SOL_SOCKET, SO_RCVBUF, &nBytes, sizeof(nBytes));
            QvTrace4(0, &g_stRtpStack,
                     "[SesId:%u] CRtpTransportSyncUdpSocket(%p)::CSocketHelper(%s)::Open() - Bind() to address %s:%u "
                     "succeeded.",
                     uSessionId, m_pOwner, m_pszName, bound.GetAddress(false).CStr(), bound.GetPort());
            QvTrace4(0, &g_stRtpStack,
                     "[SesId:%u] CRtpTransportSyncUdpSocket(%p)::CSocketHelper(%s)::Open(): Local address successfully "
                     "allocated.",
                     uSessionId, m_pOwner, m_pszName);
            return resS_OK;
        }
        QvTrace4(
            0, &g_stRtpStack,
            "[SesId:%u] CRtpTransportSyncUdpSocket(%p)::CSocketHelper(%s)::Open() - Bind() to address %s:%u failed "
            "with code %u.",
            uSessionId, m_pOwner, m_pszName, pAddress->GetAddress(false).CStr(), pAddress->GetPort(), res & 0x3FFF);
    }
    Close();
    return res;
}

// Does nothing when already closed. The socket object and the remote address survive, so OpenLocal
// can close and reopen a socket on another port without the remote being set again.
void CRtpTransportSyncUdpSocket::CSocketHelper::Close()
{
    if (!IsOpen())
    {
        return;
    }
    const QvResult res = m_pSocket->Close(ISocket::eCLOSE_FORCED);
    QvTrace4(0, &g_stRtpStack, "[SesId:%u] CRtpTransportSyncUdpSocket(%p)::CSocketHelper(%s)::Close() - Close() %s: %u",
             m_pOwner->SessionId(), m_pOwner, m_pszName, QV_SUCCEEDED(res) ? "succeeded" : "failed", res & 0x3FFF);
}

void CRtpTransportSyncUdpSocket::CSocketHelper::SetRemoteAddress(const CSocketAddr& rAddress)
{
    QvTrace6(
        0, &g_stRtpStack,
        "[SesId:%u] CRtpTransportSyncUdpSocket(%p)::CSocketHelper(%s)::SetRemoteAddress(): Trying to set the remote "
        "address to %s:%u.",
        m_pOwner->SessionId(), m_pOwner, m_pszName, rAddress.GetAddress(false).CStr(), rAddress.GetPort());
    // A new negotiated address is learnt anew; the same one keeps what was learnt.
    m_remote.Announce(rAddress, m_pOwner->NowMs());
    QvTrace4(0, &g_stRtpStack,
             "[SesId:%u] CRtpTransportSyncUdpSocket(%p)::CSocketHelper(%s)::SetRemoteAddress(): Remote address "
             "successfully set.",
             m_pOwner->SessionId(), m_pOwner, m_pszName);
}

// The remote address is passed with each datagram instead of connecting the socket, so a move to a
// learnt source takes effect with the next packet and datagrams from other sources can still be
// received and checked.
QvResult CRtpTransportSyncUdpSocket::CSocketHelper::Send(const unsigned char* puData, unsigned uSize)
{
    if (!IsOpen())
    {
        return resFE_INVALID_STATE;
    }
    unsigned uSent = 0;
    return m_pSocket->SendTo(puData, uSize, &uSent, &m_remote.m_address);
}
