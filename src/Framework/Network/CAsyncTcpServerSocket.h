// The asynchronous listening TCP socket: one non-blocking CTcpServerSocket driven by a servicing
// thread. Each waiting connection is reported once; AcceptA turns it into a connected
// CAsyncTcpSocket that carries the options of the accepted-options set (QueryAcceptedOptionsIf)
// and the TOS and 802.1Q priority set on the listening socket. The factory creates it for labels
// whose last one is "TCP, m=server".
#pragma once

#include <stdint.h>

#include "Framework/Basic/COwned.h"
#include "Framework/Basic/CSharedPtr.h"
#include "Framework/ECom/CEComDelegatingUnknown.h"
#include "Framework/Network/AsyncSocketClassIds.h"
#include "Framework/Network/CAsyncSocketBase.h"
#include "Framework/Network/IAsyncServerSocket.h"
#include "Framework/Network/IAsyncSocketQualityOfServiceOptions.h"

class CTcpServerSocket;
class CTcpSocket;
class ITcpSocketOptionsConfigure;

// "CAsyncTcpServerSocket" node, registered by the framework start-up under the network node.
extern STraceNode g_stFrameworkNetworkCAsyncTcpServerSocket;

class CAsyncTcpServerSocket : public CEComDelegatingUnknown,
                              public CAsyncSocketBase,
                              public IAsyncServerSocket,
                              public IAsyncSocketQualityOfServiceOptions
{
public:
    static QvResult CreateInstance(IEComUnknown* pOuterIEComUnknown, CEComUnknown** ppCreated);

    ECOM_DELEGATING_UNKNOWN_METHODS

    // CEComUnknown. The accepted-options set is made by InitializeInstance.
    QvResult NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface) override;
    unsigned NonDelegatingReleaseIfRef() override;
    QvResult InitializeInstance() override;
    void UninitializeInstance(bool* pbDeleteThis) override;

    // IAsyncServerSocket
    QvResult AcceptA(IEComUnknown* pServicingThread) override;
    QvResult BindA(const CSocketAddr* pLocalAddress) override;
    QvResult Listen(unsigned int uBacklog) override;
    QvResult QueryAcceptedOptionsIf(const SEComGuid* pIid, void** ppInterface) override;
    QvResult SetAsyncServerSocketMgr(IAsyncServerSocketMgr* pMgr) override;

    // IAsyncSocket (the rest is CAsyncSocketBase's)
    QvResult SetAsyncSocketMgr(IAsyncSocketMgr* pMgr) override;

    // IAsyncSocketQualityOfServiceOptions: also given to every connection accepted afterwards.
    QvResult Set8021QUserPriority(bool bEnable, unsigned char uPriority) override;
    QvResult SetTos(unsigned char uTos) override;

    // CEventDriven
    void EvMessageServiceMgrAwaken(bool bPosterWaits, unsigned uMessage, CMarshaler* pParameters) override;
    void EvSocketServiceMgrAwaken(int nSocket, unsigned uEvents, void* pOpaque) override;
    // The end of a pause in accepting (see PauseAccepting).
    void EvTimerServiceMgrAwaken(bool bStopped, unsigned uTimerId, void* pOpaque) override;

    // Out of descriptors, the listener is left unwatched for a pause that doubles from the first
    // value to the last while accepting keeps failing.
    static constexpr uint64_t ms_uFIRST_ACCEPT_PAUSE_MS = 100;
    static constexpr uint64_t ms_uMAX_ACCEPT_PAUSE_MS = 1000;
    static constexpr unsigned ms_uACCEPT_PAUSE_TIMER = 1;

protected:
    ~CAsyncTcpServerSocket() override;

    // CAsyncSocketBase
    ISocket* GetNativeSocket() const override;
    CSocket* GetNativeCSocket() const override;
    void ReleaseNativeSocket() override;
    QvResult CreateNativeSocket() override;
    QvResult BindNativeSocket(const CSocketAddr* pLocalAddress, CSocketAddr* pEffectiveAddress) override;
    void ReportBound(CSocketAddr* pEffectiveAddress) override;

private:
    explicit CAsyncTcpServerSocket(IEComUnknown* pOuterIEComUnknown);

    void InternalAcceptA(CMarshaler* pParameters);
    QvResult AcceptOne(CSharedPtr<IEComUnknown> spServicingThread);
    QvResult CreateAcceptedSocket(IEComUnknown* pServicingThread, CSharedPtr<IAsyncSocket>* pspSocket);
    QvResult WrapAcceptedConnection(IAsyncSocket* pSocket, COwnedByRelease<CTcpSocket> pConnection);
    // Stops watching the listener for the next pause; false when no timer could be started.
    bool PauseAccepting();

    CSharedPtr<ITcpSocketOptionsConfigure> m_pAcceptedTcpSocketOptionsConfigure;
    IAsyncServerSocketMgr* m_pServerMgr;
    COwnedByRelease<CTcpServerSocket> m_pSocket;
    // The current pause; 0 while accepting works.
    uint64_t m_uAcceptPauseMs;
};

// Module steps: register and unregister the class.
QvResult InitializeCAsyncTcpServerSocket();
QvResult FinalizeCAsyncTcpServerSocket();
