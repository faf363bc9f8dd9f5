// The asynchronous UDP socket: one non-blocking CUdpSocket driven by a servicing thread, used
// connected (IAsyncClientSocket, IAsyncIoSocket) or unconnected (IAsyncUnconnectedIoSocket).
// The factory creates it for labels whose last one begins with "UDP".
#pragma once

#include <stdint.h>

#include "Framework/ECom/CEComDelegatingUnknown.h"
#include "Framework/Network/AsyncSocketClassIds.h"
#include "Framework/Network/AsyncSocketDispatch.h"
#include "Framework/Network/CAsyncSocketEvents.h"
#include "Framework/Network/CAsyncSocketLabels.h"
#include "Framework/Network/CAsyncSocketUserInfo.h"
#include "Framework/Network/IAsyncClientSocket.h"
#include "Framework/Network/IAsyncIoSocket.h"
#include "Framework/Network/IAsyncSocket.h"
#include "Framework/Network/IAsyncSocketBufferSizeOptions.h"
#include "Framework/Network/IAsyncSocketQualityOfServiceOptions.h"
#include "Framework/Network/IAsyncSocketUdpOptions.h"
#include "Framework/Network/IAsyncUnconnectedIoSocket.h"
#include "Framework/ServicingThread/CEventDriven.h"

class CUdpSocket;
class IAsyncUnconnectedIoSocketMgr;

// "CAsyncUdpSocket" node, registered by the framework start-up under the network node.
extern STraceNode g_stFrameworkNetworkCAsyncUdpSocket;

class CAsyncUdpSocket : public CEComDelegatingUnknown,
                        public CEventDriven,
                        public IAsyncClientSocket,
                        public IAsyncIoSocket,
                        public IAsyncSocket,
                        public IAsyncSocketBufferSizeOptions,
                        public IAsyncSocketQualityOfServiceOptions,
                        public IAsyncSocketUdpOptions,
                        public IAsyncUnconnectedIoSocket
{
public:
    static QvResult CreateInstance(IEComUnknown* pOuterIEComUnknown, CEComUnknown** ppCreated);

    ECOM_DELEGATING_UNKNOWN_METHODS

    // CEComUnknown
    QvResult NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface) override;
    // Drops the factory list's reference when it is the only one left.
    unsigned NonDelegatingReleaseIfRef() override;
    // Hands the object to the servicing thread's two-step release.
    void UninitializeInstance(bool* pbDeleteThis) override;

    // IAsyncClientSocket
    QvResult BindA(const CSocketAddr* pLocalAddress) override;
    // On the servicing thread it connects at once and reports through a posted message.
    QvResult ConnectA(const CSocketAddr* pPeerAddress) override;
    QvResult SetAsyncClientSocketMgr(IAsyncClientSocketMgr* pMgr) override;

    // IAsyncIoSocket: need the socket connected.
    QvResult GetPeerAddress(CSocketAddr* pPeerAddress) const override;
    QvResult Recv(CBlob* pBlob) override;
    QvResult Recv(unsigned char* puData, unsigned int uSize, unsigned int* puReceived) override;
    QvResult Send(const CBlob* pBlob, unsigned int* puSent) override;
    QvResult Send(const unsigned char* puData, unsigned int uSize, unsigned int* puSent) override;
    QvResult SetAsyncIoSocketMgr(IAsyncIoSocketMgr* pMgr) override;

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

    // Options: applied at once with a native socket, else kept until the bind creates one.
    QvResult SetReceiveBufferSize(unsigned int uBytes) override;
    QvResult SetTransmitBufferSize(unsigned int uBytes) override;
    QvResult Set8021QUserPriority(bool bEnable, unsigned char uPriority) override;
    QvResult SetTos(unsigned char uTos) override;
    QvResult SetBroadcast(bool bEnable) override;

    // IAsyncUnconnectedIoSocket: need the socket bound and not connected.
    QvResult RecvFrom(CBlob* pBlob, CSocketAddr* pFromAddress) override;
    QvResult RecvFrom(unsigned char* puData, unsigned int uSize, unsigned int* puReceived,
                      CSocketAddr* pFromAddress) override;
    QvResult SendTo(const CBlob* pBlob, unsigned int* puSent, const CSocketAddr* pToAddress) override;
    QvResult SendTo(const unsigned char* puData, unsigned int uSize, unsigned int* puSent,
                    const CSocketAddr* pToAddress) override;
    QvResult SetAsyncUnconnectedIoSocketMgr(IAsyncUnconnectedIoSocketMgr* pMgr) override;

    // CEventDriven
    void EvMessageServiceMgrAwaken(bool bPosterWaits, unsigned uMessage, CMarshaler* pParameters) override;
    void EvSocketServiceMgrAwaken(int nSocket, unsigned uEvents, void* pOpaque) override;

protected:
    ~CAsyncUdpSocket() override;

private:
    explicit CAsyncUdpSocket(IEComUnknown* pOuterIEComUnknown);

    bool RunsHere() const;
    int Handle() const;
    QvResult EnableEvents(unsigned uEvents);
    QvResult DisableEvents(unsigned uEvents);
    QvResult TraceError(const char* pszOperation, QvResult res) const;

    void InternalBindA(CMarshaler* pParameters);
    QvResult CreateNativeSocket();
    void ApplyPendingOptions();
    void InternalConnectA(CMarshaler* pParameters);
    void InternalConnectAJustNotify(CMarshaler* pParameters);
    void InternalCloseA(CMarshaler* pParameters);
    QvResult CloseNativeSocket(ISocket::ECloseBehavior eBehavior);
    QvResult FinishRecv(QvResult res, unsigned int* puReceived);

    void ReportError(QvResult res);
    void ReportReadyToRecv();
    void ReportUnconnectedReadyToRecv();

    void* m_pvOpaque;
    IAsyncClientSocketMgr* m_pClientMgr;
    IAsyncIoSocketMgr* m_pIoMgr;
    IAsyncSocketMgr* m_pSocketMgr;
    IAsyncUnconnectedIoSocketMgr* m_pUnconnectedIoMgr;
    CAsyncSocketEvents m_events;
    bool m_bBound;
    bool m_bConnected;
    CUdpSocket* m_pSocket;
    bool m_bReceiveBufferPending;
    uint32_t m_uReceiveBufferSize;
    bool m_bTransmitBufferPending;
    uint32_t m_uTransmitBufferSize;
    bool m_b8021QPending;
    bool m_b8021QEnable;
    uint8_t m_u8021QPriority;
    bool m_bTosPending;
    uint8_t m_uTos;
    bool m_bBroadcastPending;
    bool m_bBroadcast;
    CAsyncSocketLabels m_labels;
    CAsyncSocketUserInfo m_userInfo;
    SAsyncSocketInterfaces m_stInterfaces;
};

// Module steps: register and unregister the class.
QvResult InitializeCAsyncUdpSocket();
QvResult FinalizeCAsyncUdpSocket();
