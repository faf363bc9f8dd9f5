// The asynchronous listening TCP socket: one non-blocking CTcpServerSocket driven by a servicing
// thread. Each waiting connection is reported once; AcceptA turns it into a connected
// CAsyncTcpSocket that carries the options of the accepted-options set (QueryAcceptedOptionsIf)
// and the TOS and 802.1Q priority set on the listening socket. The factory creates it for labels
// whose last one is "TCP, m=server".
#pragma once

#include <stdint.h>

#include "Framework/ECom/CEComDelegatingUnknown.h"
#include "Framework/Network/AsyncSocketClassIds.h"
#include "Framework/Network/AsyncSocketDispatch.h"
#include "Framework/Network/CAsyncSocketEvents.h"
#include "Framework/Network/CAsyncSocketLabels.h"
#include "Framework/Network/CAsyncSocketUserInfo.h"
#include "Framework/Network/IAsyncServerSocket.h"
#include "Framework/Network/IAsyncSocket.h"
#include "Framework/Network/IAsyncSocketQualityOfServiceOptions.h"
#include "Framework/ServicingThread/CEventDriven.h"

class CTcpServerSocket;
class CTcpSocket;
class ITcpSocketOptionsConfigure;

// "CAsyncTcpServerSocket" node, registered by the framework start-up under the network node.
extern STraceNode g_stFrameworkNetworkCAsyncTcpServerSocket;

class CAsyncTcpServerSocket : public CEComDelegatingUnknown,
                              public CEventDriven,
                              public IAsyncServerSocket,
                              public IAsyncSocket,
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

    // IAsyncSocket
    QvResult Activate(IEComUnknown* pServicingThread) override;
    QvResult CloseA(ISocket::ECloseBehavior eBehavior) override;
    QvResult GetHandle(int* pnHandle) const override;
    QvResult GetLocalAddress(CSocketAddr* pLocalAddress) const override;
    QvResult GetLocalInterfaceAddress(CSocketAddr* pLocalAddress) const override;
    QvResult GetOpaque(void** ppvOpaque) const override;
    QvResult GetServicingThreadIEcomUnknown(IEComUnknown** ppServicingThread) const override;
    QvResult GetSocketType(ISocket::ESocketType* peType) const override;
    QvResult SetAsyncSocketMgr(IAsyncSocketMgr* pMgr) override;
    QvResult SetOpaque(void* pvOpaque) override;
    const char* const* GetSocketType(unsigned int* puSize) const override;
    QvResult SetSocketType(const char* const* ppszType, unsigned int uSize) override;
    QvResult EraseAllUserInfo() override;
    QvResult EraseUserInfo(const char* pszKey) override;
    QvResult GetUserInfo(const char* pszKey, CBlob* pValue) const override;
    QvResult InsertUserInfo(const char* pszKey, const CBlob* pValue) override;

    // IAsyncSocketQualityOfServiceOptions: also given to every connection accepted afterwards.
    QvResult Set8021QUserPriority(bool bEnable, unsigned char uPriority) override;
    QvResult SetTos(unsigned char uTos) override;

    // CEventDriven
    void EvMessageServiceMgrAwaken(bool bPosterWaits, unsigned uMessage, CMarshaler* pParameters) override;
    void EvSocketServiceMgrAwaken(int nSocket, unsigned uEvents, void* pOpaque) override;

protected:
    ~CAsyncTcpServerSocket() override;

private:
    explicit CAsyncTcpServerSocket(IEComUnknown* pOuterIEComUnknown);

    bool RunsHere() const;
    int Handle() const;
    QvResult TraceError(const char* pszOperation, QvResult res) const;

    void InternalBindA(CMarshaler* pParameters);
    QvResult CreateNativeSocket();
    void InternalAcceptA(CMarshaler* pParameters);
    QvResult AcceptOne(IEComUnknown* pServicingThread);
    QvResult CreateAcceptedSocket(IEComUnknown* pServicingThread, IAsyncSocket** ppSocket);
    QvResult WrapAcceptedConnection(IAsyncSocket* pSocket, CTcpSocket* pConnection);
    void InternalCloseA(CMarshaler* pParameters);
    QvResult CloseNativeSocket();
    void ReleaseResources(bool bCloseFirst);

    void ReportError(QvResult res);

    void* m_pvOpaque;
    ITcpSocketOptionsConfigure* m_pAcceptedTcpSocketOptionsConfigure;
    IAsyncServerSocketMgr* m_pServerMgr;
    IAsyncSocketMgr* m_pSocketMgr;
    CAsyncSocketEvents m_events;
    bool m_bBound;
    CTcpServerSocket* m_pSocket;
    bool m_b8021QPending;
    bool m_b8021QEnable;
    uint8_t m_u8021QPriority;
    bool m_bTosPending;
    uint8_t m_uTos;
    CAsyncSocketLabels m_labels;
    CAsyncSocketUserInfo m_userInfo;
    SAsyncSocketInterfaces m_stInterfaces;
};

// Module steps: register and unregister the class.
QvResult InitializeCAsyncTcpServerSocket();
QvResult FinalizeCAsyncTcpServerSocket();
