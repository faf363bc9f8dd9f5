// A SIP socket that keeps its path open: it wraps one UDP, TCP or TLS socket of the factory
// (aggregated inside it), passes every data operation through, restarts an idle timer on each
// send and, when the timer fires, sends "\r\n\r\n" to the last peer (UDP) or on the connection
// (TCP, TLS). The interval follows the active account, the network type and the transport.
#pragma once

#include "Framework/Basic/CSharedPtr.h"
#include "Framework/ECom/CEComDelegatingUnknown.h"
#include "Framework/Network/CSocketAddr.h"
#include "Framework/Network/IAsyncIoSocket.h"
#include "Framework/Network/IAsyncUnconnectedIoSocket.h"
#include "Framework/ServicingThread/ITimerServiceMgr.h"
#include "Framework/Kernel/CMutex.h"

class IAsyncSocket;
class ITimerService;

inline constexpr SEComGuid IID_IKeepAliveAsyncSocket = MakeEComGuid("IKeepAliveAsyncSocket");
inline constexpr SEComGuid CLSID_CKeepAliveAsyncSocket = MakeEComGuid("CKeepAliveAsyncSocket");

class IKeepAliveAsyncSocket : public IEComUnknown
{
public:
    [[nodiscard]] virtual QvResult SetInnerSocketType(const char* pszType) = 0;
    virtual void StopTimer() = 0;
    virtual void ResetTimer() = 0;
};

class CKeepAliveAsyncSocket : public CEComDelegatingUnknown,
                              public ITimerServiceMgr,
                              public IAsyncUnconnectedIoSocket,
                              public IAsyncIoSocket,
                              public IKeepAliveAsyncSocket
{
public:
    static const unsigned uDEFAULT_UDP_INTERVAL_S = 15;
    static const unsigned uDEFAULT_STREAM_INTERVAL_S = 60;

    [[nodiscard]] static QvResult CreateInstance(IEComUnknown* pOuterIEComUnknown, CEComUnknown** ppCreated);
    static QvResult InitializeCKeepAliveAsyncSocket();
    static void FinalizeCKeepAliveAsyncSocket();

    ECOM_DELEGATING_UNKNOWN_METHODS

    QvResult NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface) override;
    unsigned NonDelegatingReleaseIfRef() override;
    QvResult InitializeInstance() override { return resS_OK; }
    void UninitializeInstance(bool* pbDeleteThis) override;

    // IKeepAliveAsyncSocket
    [[nodiscard]] QvResult SetInnerSocketType(const char* pszType) override;
    void StopTimer() override;
    void ResetTimer() override;

    // IAsyncUnconnectedIoSocket
    QvResult RecvFrom(CBlob* pBlob, CSocketAddr* pFromAddress) override;
    QvResult RecvFrom(unsigned char* puData, unsigned int uSize, unsigned int* puReceived,
                      CSocketAddr* pFromAddress) override;
    [[nodiscard]] QvResult SendTo(const CBlob* pBlob, unsigned int* puSent, const CSocketAddr* pToAddress) override;
    [[nodiscard]] QvResult SendTo(const unsigned char* puData, unsigned int uSize, unsigned int* puSent,
                                  const CSocketAddr* pToAddress) override;
    [[nodiscard]] QvResult SetAsyncUnconnectedIoSocketMgr(IAsyncUnconnectedIoSocketMgr* pMgr) override;

    // IAsyncIoSocket
    QvResult GetPeerAddress(CSocketAddr* pPeerAddress) const override;
    QvResult Recv(CBlob* pBlob) override;
    QvResult Recv(unsigned char* puData, unsigned int uSize, unsigned int* puReceived) override;
    [[nodiscard]] QvResult Send(const CBlob* pBlob, unsigned int* puSent) override;
    [[nodiscard]] QvResult Send(const unsigned char* puData, unsigned int uSize, unsigned int* puSent) override;
    [[nodiscard]] QvResult SetAsyncIoSocketMgr(IAsyncIoSocketMgr* pMgr) override;

    void EvTimerServiceMgrAwaken(bool bStopped, unsigned uTimerId, void* pOpaque) override;

    bool IsStream() const { return m_pStream != nullptr; }

private:
    explicit CKeepAliveAsyncSocket(IEComUnknown* pOuter);
    ~CKeepAliveAsyncSocket() override;
    // The interval in seconds for the current account and network; 0 when keep-alive is off.
    unsigned SelectIntervalS() const;
    void RememberPeer(const CSocketAddr* pToAddress);

    CSharedPtr<IEComUnknown> m_pInner;
    IAsyncUnconnectedIoSocket* m_pDatagram;
    IAsyncIoSocket* m_pStream;
    IAsyncSocket* m_pAsyncSocket;
    CMutex m_peerMutex;
    CSocketAddr m_peer;
    CSharedPtr<ITimerService> m_pTimerService;
};
