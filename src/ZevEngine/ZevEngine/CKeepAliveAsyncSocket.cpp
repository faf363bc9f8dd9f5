/*
 * Wraps a UDP, TCP or TLS socket by aggregation and sends a small keep-alive through it when the
 * timer fires. SetInnerSocketType has to come first: it creates the inner socket, fills either
 * m_pDatagram or m_pStream and starts the timer. Until then the I/O methods return
 * resFE_INVALID_STATE. Each send restarts the timer and is then passed on, while receives are
 * passed on without touching it.
 */
#include "ZevEngine/ZevEngine/CKeepAliveAsyncSocket.h"

#include <string.h>

#include <new>

#include "Framework/Basic/QvTrace.h"
#include "Framework/Cap/CBlob.h"
#include "Framework/ECom/EComFactory.h"
#include "Framework/ECom/EComUtils.h"
#include "Framework/Network/AsyncSocketClassIds.h"
#include "Framework/Network/CAsyncSocketFactory.h"
#include "Framework/Network/IAsyncSocket.h"
#include "Framework/ServicingThread/ITimerService.h"
#include "Framework/Tls/CAsyncTlsSocket.h"
#include "SipStack/SipTransport/SipTransportGlobals.h"
#include "ZevEngine/Config/CZezuzAccountSettings.h"
#include "ZevEngine/Config/CZezuzSettings.h"
#include "ZevEngine/ZevEngine/CZevClientManager.h"
#include "ZevEngine/ZevEngine/ZevEngineTrace.h"

namespace
{
const unsigned char gs_auKEEP_ALIVE[4] = {0x0D, 0x0A, 0x0D, 0x0A};

// Returns a counted reference, so the account stays alive while the caller reads it. The result is
// null without a facade, settings or active account.
CSharedPtr<CZezuzAccountSettings> ActiveAccount()
{
    CZevClientManager* pFacade = CZevClientManager::Instance();
    CZezuzSettings* pSettings = pFacade != nullptr ? pFacade->GetSettings() : nullptr;
    return pSettings != nullptr ? pSettings->HoldActiveAccount() : CSharedPtr<CZezuzAccountSettings>();
}

bool IsWiFi()
{
    CZevClientManager* pFacade = CZevClientManager::Instance();
    return pFacade != nullptr && pFacade->GetConnectedApType() == 1;
}
}  // namespace

CKeepAliveAsyncSocket::CKeepAliveAsyncSocket(IEComUnknown* pOuter)
    : CEComDelegatingUnknown(pOuter), m_pDatagram(nullptr), m_pStream(nullptr), m_pAsyncSocket(nullptr)
{
}

CKeepAliveAsyncSocket::~CKeepAliveAsyncSocket()
{
}

QvResult CKeepAliveAsyncSocket::CreateInstance(IEComUnknown* pOuterIEComUnknown, CEComUnknown** ppCreated)
{
    if (ppCreated == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    *ppCreated = new (std::nothrow) CKeepAliveAsyncSocket(pOuterIEComUnknown);
    return *ppCreated != nullptr ? resS_OK : resFE_OUT_OF_MEMORY;
}

QvResult CKeepAliveAsyncSocket::InitializeCKeepAliveAsyncSocket()
{
    return RegisterECom(&CLSID_CKeepAliveAsyncSocket, &CKeepAliveAsyncSocket::CreateInstance);
}

void CKeepAliveAsyncSocket::FinalizeCKeepAliveAsyncSocket()
{
    UnregisterECom(&CLSID_CKeepAliveAsyncSocket);
}

// The I/O interfaces are answered by this object and not by the inner one, so that sends pass
// through here and restart the timer. Each is offered only if the inner socket is of that kind.
// What is not known here is asked of the inner object.
QvResult CKeepAliveAsyncSocket::NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface)
{
    if (ppInterface == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    if (IsEqualSEComGuid(pIid, &IID_IEComUnknown))
    {
        return CEComDelegatingUnknown::NonDelegatingQueryIf(pIid, ppInterface);
    }
    if (IsEqualSEComGuid(pIid, &IID_IAsyncUnconnectedIoSocket) && m_pDatagram != nullptr)
    {
        *ppInterface = static_cast<IAsyncUnconnectedIoSocket*>(this);
        NonDelegatingAddIfRef();
        return resS_OK;
    }
    if (IsEqualSEComGuid(pIid, &IID_IAsyncIoSocket) && m_pStream != nullptr)
    {
        *ppInterface = static_cast<IAsyncIoSocket*>(this);
        NonDelegatingAddIfRef();
        return resS_OK;
    }
    if (IsEqualSEComGuid(pIid, &IID_IKeepAliveAsyncSocket))
    {
        *ppInterface = static_cast<IKeepAliveAsyncSocket*>(this);
        NonDelegatingAddIfRef();
        return resS_OK;
    }
    if (m_pInner == nullptr)
    {
        *ppInterface = nullptr;
        return resFE_TARVOFW_ECOM_NO_INTERFACE;
    }
    QvResult res = m_pInner->QueryIf(pIid, ppInterface);
    if (QV_SUCCEEDED(res) && IsEqualSEComGuid(pIid, &IID_IAsyncSocket))
    {
        // Kept without a reference of its own; NonDelegatingReleaseIfRef needs this pointer to
        // find the socket in the factory's list.
        m_pAsyncSocket = static_cast<IAsyncSocket*>(*ppInterface);
    }
    return res;
}

unsigned CKeepAliveAsyncSocket::NonDelegatingReleaseIfRef()
{
    // Copied before the release, which may destroy the object and its members with it.
    IAsyncSocket* pSocket = m_pAsyncSocket;
    const unsigned uCount = CEComDelegatingUnknown::NonDelegatingReleaseIfRef();
    // Only the factory's list holds the socket: it goes with that reference.
    if (uCount == 1 && pSocket != nullptr)
    {
        // Removal from the list gives back the last reference, hence the count of 0. If the list
        // did not remove it, the remaining reference is reported.
        return CAsyncSocketFactory::RemoveSocketFromFactoryList(pSocket) == CAsyncSocketFactory::eREMOVED ? 0 : 1;
    }
    return uCount;
}

void CKeepAliveAsyncSocket::UninitializeInstance(bool* pbDeleteThis)
{
    // Has to come before the timer service is dropped, because StopTimer does nothing without it.
    StopTimer();
    m_pTimerService.Reset(nullptr);
    // The borrowed inner interfaces are forgotten before the inner object goes.
    CSharedPtr<IEComUnknown> spInner = std::move(m_pInner);
    m_pDatagram = nullptr;
    m_pStream = nullptr;
    m_pAsyncSocket = nullptr;
    spInner.Reset(nullptr);
    CEComDelegatingUnknown::UninitializeInstance(pbDeleteThis);
    *pbDeleteThis = true;
}

// Picks the inner class by the first three characters, so text after "UDP", "TCP" or "TLS" is
// ignored. It works once per object: with an inner socket in place it returns resFE_INVALID_STATE.
QvResult CKeepAliveAsyncSocket::SetInnerSocketType(const char* pszType)
{
    if (pszType == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    const SEComGuid* pClsid = nullptr;
    bool bStream = true;
    if (strncmp(pszType, "UDP", 3) == 0)
    {
        pClsid = &CLSID_CAsyncUdpSocket;
        bStream = false;
    }
    else if (strncmp(pszType, "TCP", 3) == 0)
    {
        pClsid = &CLSID_CAsyncTcpSocket;
    }
    else if (strncmp(pszType, "TLS", 3) == 0)
    {
        pClsid = &CLSID_CAsyncTlsSocket;
    }
    else
    {
        return resFE_INVALID_ARGUMENT;
    }
    if (m_pInner != nullptr)
    {
        return resFE_INVALID_STATE;
    }
    // Passing the outer object makes this an aggregation: the inner socket shares the outer's
    // lifetime, and m_pInner is the way to its own interfaces.
    QvResult res = CreateEComInstance(pClsid, GetOuterIEComUnknown(), &IID_IEComUnknown, m_pInner.Receive());
    if (QV_FAILED(res) || m_pInner == nullptr)
    {
        return QV_FAILED(res) ? res : resFE_FAIL;
    }
    // The inner interfaces count on the outer object: that reference is given back at once.
    if (bStream)
    {
        res = m_pInner->QueryIf(&IID_IAsyncIoSocket, reinterpret_cast<void**>(&m_pStream));
        if (QV_SUCCEEDED(res))
        {
            // Kept, this reference would be the object holding itself, and its count could never
            // reach zero.
            GetOuterIEComUnknown()->ReleaseIfRef();
        }
    }
    else
    {
        res = m_pInner->QueryIf(&IID_IAsyncUnconnectedIoSocket, reinterpret_cast<void**>(&m_pDatagram));
        if (QV_SUCCEEDED(res))
        {
            GetOuterIEComUnknown()->ReleaseIfRef();
        }
    }
    if (QV_FAILED(res))
    {
        // With both pointers null the I/O methods refuse to work instead of using a half-built
        // socket.
        m_pStream = nullptr;
        m_pDatagram = nullptr;
        return res;
    }
    m_pTimerService.Reset(nullptr);
    // Without a transport thread the timer service stays null; the socket then works, only without
    // keep-alives.
    if (g_pTransportThread != nullptr)
    {
        g_pTransportThread->QueryIf(&IID_ITimerService, m_pTimerService.Receive());
    }
    ResetTimer();
    return res;
}

// Returns seconds, where 0 means keep-alives are switched off. Without an active account the
// built-in defaults apply. Otherwise the network in use selects the Wi-Fi or the 3G settings, and
// the kind of socket selects the stream or the UDP interval.
unsigned CKeepAliveAsyncSocket::SelectIntervalS() const
{
    const bool bStream = m_pStream != nullptr;
    CSharedPtr<CZezuzAccountSettings> spAccount = ActiveAccount();
    CZezuzAccountSettings* pAccount = spAccount.Get();
    if (pAccount == nullptr)
    {
        return bStream ? uDEFAULT_STREAM_INTERVAL_S : uDEFAULT_UDP_INTERVAL_S;
    }
    if (IsWiFi())
    {
        if (!pAccount->IsWiFiKeepAliveEnabled())
        {
            return 0;
        }
        return bStream ? pAccount->GetTcpTlsWiFiKeepAliveIntervalS() : pAccount->GetUdpWiFiKeepAliveIntervalS();
    }
    if (!pAccount->Is3GKeepAliveEnabled())
    {
        return 0;
    }
    return bStream ? pAccount->GetTcpTls3GKeepAliveIntervalS() : pAccount->GetUdp3GKeepAliveIntervalS();
}

// Reads the settings anew on each call, so a changed interval takes effect with the next send. An
// interval of 30 s starts the timer with 30000 ms.
void CKeepAliveAsyncSocket::ResetTimer()
{
    const unsigned uIntervalS = SelectIntervalS();
    if (uIntervalS == 0 || m_pTimerService == nullptr)
    {
        // A timer already running is not stopped here; EvTimerServiceMgrAwaken does that after its
        // next firing.
        return;
    }
    m_pTimerService->StartTimer(this, 0, uIntervalS * 1000ull, nullptr, ITimerService::ePERIODICITY_FROM_NOW);
}

void CKeepAliveAsyncSocket::StopTimer()
{
    if (m_pTimerService != nullptr)
    {
        m_pTimerService->StopTimer(this, 0);
    }
}

void CKeepAliveAsyncSocket::EvTimerServiceMgrAwaken(bool bStopped, unsigned /*uTimerId*/, void* /*pOpaque*/)
{
    if (bStopped)
    {
        return;
    }
    unsigned uSent = 0;
    if (m_pDatagram != nullptr)
    {
        CSocketAddr peer;
        {
            // The address is copied under the lock and used outside it, so a slow send does not
            // hold up RememberPeer.
            CScopedLock lock(m_peerMutex);
            peer = m_peer;
        }
        // Before the first SendTo there is no peer, and this firing sends nothing.
        if (peer.IsValid())
        {
            QvTrace4(0, &g_stZevNetworkCKeepAlive,
                     "CKeepAliveAsyncSocket(%p)::EvTimerServiceMgrAwaken-Sending keep alive", static_cast<void*>(this));
            // Goes straight to the inner socket, so a keep-alive does not restart the timer as the
            // SendTo of this class would.
            m_pDatagram->SendTo(gs_auKEEP_ALIVE, sizeof(gs_auKEEP_ALIVE), &uSent, &peer);
        }
    }
    else if (m_pStream != nullptr)
    {
        QvTrace4(0, &g_stZevNetworkCKeepAlive, "CKeepAliveAsyncSocket(%p)::EvTimerServiceMgrAwaken-Sending keep alive",
                 static_cast<void*>(this));
        m_pStream->Send(gs_auKEEP_ALIVE, sizeof(gs_auKEEP_ALIVE), &uSent);
    }
    // Keep-alives were switched off after the timer had started. The test follows the send, so one
    // last keep-alive may still go out.
    if (ActiveAccount() && SelectIntervalS() == 0)
    {
        StopTimer();
    }
}

void CKeepAliveAsyncSocket::RememberPeer(const CSocketAddr* pToAddress)
{
    // A null address leaves the last known peer in place.
    if (pToAddress != nullptr)
    {
        CScopedLock lock(m_peerMutex);
        m_peer = *pToAddress;
    }
}

QvResult CKeepAliveAsyncSocket::RecvFrom(CBlob* pBlob, CSocketAddr* pFromAddress)
{
    return m_pDatagram != nullptr ? m_pDatagram->RecvFrom(pBlob, pFromAddress) : resFE_INVALID_STATE;
}

QvResult CKeepAliveAsyncSocket::RecvFrom(unsigned char* puData, unsigned int uSize, unsigned int* puReceived,
                                         CSocketAddr* pFromAddress)
{
    return m_pDatagram != nullptr ? m_pDatagram->RecvFrom(puData, uSize, puReceived, pFromAddress)
                                  : resFE_INVALID_STATE;
}

QvResult CKeepAliveAsyncSocket::SendTo(const CBlob* pBlob, unsigned int* puSent, const CSocketAddr* pToAddress)
{
    if (m_pDatagram == nullptr)
    {
        return resFE_INVALID_STATE;
    }
    // The timer restarts before the send and whatever its result, so a failed send also delays the
    // next keep-alive.
    ResetTimer();
    RememberPeer(pToAddress);
    return m_pDatagram->SendTo(pBlob, puSent, pToAddress);
}

QvResult CKeepAliveAsyncSocket::SendTo(const unsigned char* puData, unsigned int uSize, unsigned int* puSent,
                                       const CSocketAddr* pToAddress)
{
    if (m_pDatagram == nullptr)
    {
        return resFE_INVALID_STATE;
    }
    ResetTimer();
    // The latest destination becomes the target of the keep-alives. A socket that sends to several
    // peers keeps only the path to the last one open.
    RememberPeer(pToAddress);
    return m_pDatagram->SendTo(puData, uSize, puSent, pToAddress);
}

QvResult CKeepAliveAsyncSocket::SetAsyncUnconnectedIoSocketMgr(IAsyncUnconnectedIoSocketMgr* pMgr)
{
    // The manager is set on the inner socket itself, so its events do not pass through this
    // object.
    return m_pDatagram != nullptr ? m_pDatagram->SetAsyncUnconnectedIoSocketMgr(pMgr) : resFE_INVALID_STATE;
}

QvResult CKeepAliveAsyncSocket::GetPeerAddress(CSocketAddr* pPeerAddress) const
{
    return m_pStream != nullptr ? m_pStream->GetPeerAddress(pPeerAddress) : resFE_INVALID_STATE;
}

QvResult CKeepAliveAsyncSocket::Recv(CBlob* pBlob)
{
    return m_pStream != nullptr ? m_pStream->Recv(pBlob) : resFE_INVALID_STATE;
}

QvResult CKeepAliveAsyncSocket::Recv(unsigned char* puData, unsigned int uSize, unsigned int* puReceived)
{
    return m_pStream != nullptr ? m_pStream->Recv(puData, uSize, puReceived) : resFE_INVALID_STATE;
}

QvResult CKeepAliveAsyncSocket::Send(const CBlob* pBlob, unsigned int* puSent)
{
    if (m_pStream == nullptr)
    {
        return resFE_INVALID_STATE;
    }
    // Traffic on the stream delays the keep-alive just as SendTo does; no peer is remembered,
    // since a stream has a fixed one.
    ResetTimer();
    return m_pStream->Send(pBlob, puSent);
}

QvResult CKeepAliveAsyncSocket::Send(const unsigned char* puData, unsigned int uSize, unsigned int* puSent)
{
    if (m_pStream == nullptr)
    {
        return resFE_INVALID_STATE;
    }
    ResetTimer();
    return m_pStream->Send(puData, uSize, puSent);
}

QvResult CKeepAliveAsyncSocket::SetAsyncIoSocketMgr(IAsyncIoSocketMgr* pMgr)
{
    return m_pStream != nullptr ? m_pStream->SetAsyncIoSocketMgr(pMgr) : resFE_INVALID_STATE;
}
