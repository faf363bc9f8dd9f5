// A remembered set of buffer-size, quality-of-service and TCP options that can be applied to
// any asynchronous socket: the listening TCP socket keeps one and applies it to every
// connection it accepts. Setters only record (from any thread); nothing clears a value.
#pragma once

#include <stdint.h>

#include "Framework/ECom/CEComDelegatingUnknown.h"
#include "Framework/Kernel/CMutex.h"
#include "Framework/Network/AsyncSocketClassIds.h"
#include "Framework/Network/IAsyncSocketBufferSizeOptions.h"
#include "Framework/Network/IAsyncSocketQualityOfServiceOptions.h"
#include "Framework/Network/IAsyncSocketTcpOptions.h"
#include "Framework/Network/ITcpSocketOptionsConfigure.h"

class CTcpSocketOptions : public CEComDelegatingUnknown,
                          public IAsyncSocketBufferSizeOptions,
                          public IAsyncSocketQualityOfServiceOptions,
                          public IAsyncSocketTcpOptions,
                          public ITcpSocketOptionsConfigure
{
public:
    static QvResult CreateInstance(IEComUnknown* pOuterIEComUnknown, CEComUnknown** ppCreated);

    ECOM_DELEGATING_UNKNOWN_METHODS

    QvResult NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface) override;

    // IAsyncSocketBufferSizeOptions
    QvResult SetReceiveBufferSize(unsigned int uBytes) override;
    QvResult SetTransmitBufferSize(unsigned int uBytes) override;
    // IAsyncSocketQualityOfServiceOptions
    QvResult Set8021QUserPriority(bool bEnable, unsigned char uPriority) override;
    QvResult SetTos(unsigned char uTos) override;
    // IAsyncSocketTcpOptions
    QvResult SetKeepAlive(bool bEnable) override;
    QvResult SetNagle(bool bEnable) override;
    void SetConnectTimeoutMs(unsigned long long uTimeoutMs) override;
    // ITcpSocketOptionsConfigure: every option set so far goes to the socket through those of
    // its option interfaces it offers; the setters' results are not looked at.
    QvResult ApplyOptions(IAsyncSocket* pSocket) override;

private:
    explicit CTcpSocketOptions(IEComUnknown* pOuterIEComUnknown);

    struct SOptions
    {
        bool bReceiveBufferPending = false;
        uint32_t uReceiveBufferSize = 0;
        bool bTransmitBufferPending = false;
        uint32_t uTransmitBufferSize = 0;
        bool b8021QPending = false;
        bool b8021QEnable = false;
        uint8_t u8021QPriority = 0;
        bool bTosPending = false;
        uint8_t uTos = 0;
        bool bKeepAlivePending = false;
        bool bKeepAlive = false;
        bool bNaglePending = false;
        bool bNagle = false;
        bool bConnectTimeoutPending = false;
        uint64_t uConnectTimeoutMs = UINT64_MAX;
    };

    static void ApplyBufferSizes(const SOptions& rstOptions, IAsyncSocket* pSocket);
    static void ApplyQualityOfService(const SOptions& rstOptions, IAsyncSocket* pSocket);
    static void ApplyTcp(const SOptions& rstOptions, IAsyncSocket* pSocket);

    CMutex m_mutex;
    SOptions m_stOptions;
};

// Module steps: register and unregister the class.
QvResult InitializeCTcpSocketOptions();
QvResult FinalizeCTcpSocketOptions();
