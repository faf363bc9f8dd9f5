#include "Framework/Network/CTcpSocketOptions.h"

#include <new>

#include "Framework/ECom/EComFactory.h"
#include "Framework/ECom/EComUtils.h"
#include "Framework/Network/IAsyncSocket.h"

namespace
{
class CLock
{
public:
    explicit CLock(CMutex& rMutex) : m_rMutex(rMutex) { m_rMutex.Lock(); }
    ~CLock() { m_rMutex.Unlock(); }
    CLock(const CLock&) = delete;
    CLock& operator=(const CLock&) = delete;

private:
    CMutex& m_rMutex;
};

// The socket's interface I, or null when it has none.
template<typename I>
I* QueryOption(IAsyncSocket* pSocket, const SEComGuid* pIid)
{
    I* pInterface = nullptr;
    if (QV_FAILED(pSocket->QueryIf(pIid, reinterpret_cast<void**>(&pInterface))))
    {
        return nullptr;
    }
    return pInterface;
}
}  // namespace

CTcpSocketOptions::CTcpSocketOptions(IEComUnknown* pOuterIEComUnknown)
    : CEComDelegatingUnknown(pOuterIEComUnknown)
{
}

QvResult CTcpSocketOptions::CreateInstance(IEComUnknown* pOuterIEComUnknown, CEComUnknown** ppCreated)
{
    if (ppCreated == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    *ppCreated = new (std::nothrow) CTcpSocketOptions(pOuterIEComUnknown);
    return *ppCreated != nullptr ? resS_OK : resFE_OUT_OF_MEMORY;
}

QvResult CTcpSocketOptions::NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface)
{
    IEComUnknown* pInterface = nullptr;
    if (ppInterface != nullptr && pIid != nullptr)
    {
        if (IsEqualSEComGuid(pIid, &IID_ITcpSocketOptionsConfigure))
        {
            pInterface = static_cast<ITcpSocketOptionsConfigure*>(this);
        }
        else if (IsEqualSEComGuid(pIid, &IID_IAsyncSocketBufferSizeOptions))
        {
            pInterface = static_cast<IAsyncSocketBufferSizeOptions*>(this);
        }
        else if (IsEqualSEComGuid(pIid, &IID_IAsyncSocketQualityOfServiceOptions))
        {
            pInterface = static_cast<IAsyncSocketQualityOfServiceOptions*>(this);
        }
        else if (IsEqualSEComGuid(pIid, &IID_IAsyncSocketTcpOptions))
        {
            pInterface = static_cast<IAsyncSocketTcpOptions*>(this);
        }
    }
    if (pInterface == nullptr)
    {
        return CEComDelegatingUnknown::NonDelegatingQueryIf(pIid, ppInterface);
    }
    pInterface->AddIfRef();
    *ppInterface = pInterface;
    return resS_OK;
}

QvResult CTcpSocketOptions::SetReceiveBufferSize(unsigned int uBytes)
{
    CLock lock(m_mutex);
    m_stOptions.bReceiveBufferPending = true;
    m_stOptions.uReceiveBufferSize = uBytes;
    return resS_OK;
}

QvResult CTcpSocketOptions::SetTransmitBufferSize(unsigned int uBytes)
{
    CLock lock(m_mutex);
    m_stOptions.bTransmitBufferPending = true;
    m_stOptions.uTransmitBufferSize = uBytes;
    return resS_OK;
}

QvResult CTcpSocketOptions::Set8021QUserPriority(bool bEnable, unsigned char uPriority)
{
    CLock lock(m_mutex);
    m_stOptions.b8021QPending = true;
    m_stOptions.b8021QEnable = bEnable;
    m_stOptions.u8021QPriority = uPriority;
    return resS_OK;
}

QvResult CTcpSocketOptions::SetTos(unsigned char uTos)
{
    CLock lock(m_mutex);
    m_stOptions.bTosPending = true;
    m_stOptions.uTos = uTos;
    return resS_OK;
}

QvResult CTcpSocketOptions::SetKeepAlive(bool bEnable)
{
    CLock lock(m_mutex);
    m_stOptions.bKeepAlivePending = true;
    m_stOptions.bKeepAlive = bEnable;
    return resS_OK;
}

QvResult CTcpSocketOptions::SetNagle(bool bEnable)
{
    CLock lock(m_mutex);
    m_stOptions.bNaglePending = true;
    m_stOptions.bNagle = bEnable;
    return resS_OK;
}

void CTcpSocketOptions::SetConnectTimeoutMs(unsigned long long uTimeoutMs)
{
    CLock lock(m_mutex);
    m_stOptions.bConnectTimeoutPending = true;
    m_stOptions.uConnectTimeoutMs = uTimeoutMs;
}

QvResult CTcpSocketOptions::ApplyOptions(IAsyncSocket* pSocket)
{
    if (pSocket == nullptr)
    {
        QvTrace2(0, &g_stFramework, "CTcpSocketOptions(%p)::ApplyOptions-ERROR: (%x) \"%s\"",
                 static_cast<const void*>(this), resFE_INVALID_ARGUMENT, QvResultGetMsgStr(resFE_INVALID_ARGUMENT));
        return resFE_INVALID_ARGUMENT;
    }
    // A consistent snapshot, applied without the lock: the socket's setters may wait for its
    // servicing thread, where a user may be waiting for this lock.
    SOptions stOptions;
    {
        CLock lock(m_mutex);
        stOptions = m_stOptions;
    }
    ApplyBufferSizes(stOptions, pSocket);
    ApplyQualityOfService(stOptions, pSocket);
    ApplyTcp(stOptions, pSocket);
    return resS_OK;
}

void CTcpSocketOptions::ApplyBufferSizes(const SOptions& rstOptions, IAsyncSocket* pSocket)
{
    IAsyncSocketBufferSizeOptions* pOptions =
        QueryOption<IAsyncSocketBufferSizeOptions>(pSocket, &IID_IAsyncSocketBufferSizeOptions);
    if (pOptions == nullptr)
    {
        return;
    }
    if (rstOptions.bReceiveBufferPending)
    {
        pOptions->SetReceiveBufferSize(rstOptions.uReceiveBufferSize);
    }
    if (rstOptions.bTransmitBufferPending)
    {
        pOptions->SetTransmitBufferSize(rstOptions.uTransmitBufferSize);
    }
    pOptions->ReleaseIfRef();
}

void CTcpSocketOptions::ApplyQualityOfService(const SOptions& rstOptions, IAsyncSocket* pSocket)
{
    IAsyncSocketQualityOfServiceOptions* pOptions =
        QueryOption<IAsyncSocketQualityOfServiceOptions>(pSocket, &IID_IAsyncSocketQualityOfServiceOptions);
    if (pOptions == nullptr)
    {
        return;
    }
    if (rstOptions.b8021QPending)
    {
        pOptions->Set8021QUserPriority(rstOptions.b8021QEnable, rstOptions.u8021QPriority);
    }
    if (rstOptions.bTosPending)
    {
        pOptions->SetTos(rstOptions.uTos);
    }
    pOptions->ReleaseIfRef();
}

void CTcpSocketOptions::ApplyTcp(const SOptions& rstOptions, IAsyncSocket* pSocket)
{
    IAsyncSocketTcpOptions* pOptions = QueryOption<IAsyncSocketTcpOptions>(pSocket, &IID_IAsyncSocketTcpOptions);
    if (pOptions == nullptr)
    {
        return;
    }
    if (rstOptions.bKeepAlivePending)
    {
        pOptions->SetKeepAlive(rstOptions.bKeepAlive);
    }
    if (rstOptions.bNaglePending)
    {
        pOptions->SetNagle(rstOptions.bNagle);
    }
    if (rstOptions.bConnectTimeoutPending)
    {
        pOptions->SetConnectTimeoutMs(rstOptions.uConnectTimeoutMs);
    }
    pOptions->ReleaseIfRef();
}

QvResult InitializeCTcpSocketOptions()
{
    return RegisterECom(&CLSID_CTcpSocketOptions, &CTcpSocketOptions::CreateInstance);
}

QvResult FinalizeCTcpSocketOptions() { return UnregisterECom(&CLSID_CTcpSocketOptions); }
