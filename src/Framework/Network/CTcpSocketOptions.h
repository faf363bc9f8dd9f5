// A remembered set of buffer-size, quality-of-service and TCP options that can be applied to
// any asynchronous socket: the listening TCP socket keeps one and applies it to every
// connection it accepts. Setters only record (from any thread); nothing clears a value.
#pragma once

#include <stdint.h>

#include "Framework/ECom/CEComDelegatingUnknown.h"
#include "Framework/Kernel/CMutex.h"
#include "Framework/Network/AsyncSocketClassIds.h"
#include "Framework/Network/CAsyncSocketOptionCache.h"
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

    typedef CAsyncSocketOptionCache::SValues SOptions;

    static void ApplyBufferSizes(const SOptions& rstOptions, IAsyncSocket* pSocket);
    static void ApplyQualityOfService(const SOptions& rstOptions, IAsyncSocket* pSocket);
    static void ApplyTcp(const SOptions& rstOptions, IAsyncSocket* pSocket);

    CMutex m_mutex;
    CAsyncSocketOptionCache m_options;
};

// Module steps: register and unregister the class.
QvResult InitializeCTcpSocketOptions();
QvResult FinalizeCTcpSocketOptions();
