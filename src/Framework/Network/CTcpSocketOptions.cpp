#include "Framework/Network/CTcpSocketOptions.h"

#include <new>

#include "Framework/Basic/CSharedPtr.h"
#include "Framework/ECom/EComFactory.h"
#include "Framework/ECom/EComShared.h"
#include "Framework/ECom/EComUtils.h"
#include "Framework/Network/AsyncSocketInterfaceTable.h"
#include "Framework/Network/IAsyncSocket.h"

CTcpSocketOptions::CTcpSocketOptions(IEComUnknown* pOuterIEComUnknown) : CEComDelegatingUnknown(pOuterIEComUnknown)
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
    const SAsyncSocketInterfaceEntry astTable[] = {
        {&IID_ITcpSocketOptionsConfigure, static_cast<ITcpSocketOptionsConfigure*>(this)},
        {&IID_IAsyncSocketBufferSizeOptions, static_cast<IAsyncSocketBufferSizeOptions*>(this)},
        {&IID_IAsyncSocketQualityOfServiceOptions, static_cast<IAsyncSocketQualityOfServiceOptions*>(this)},
        {&IID_IAsyncSocketTcpOptions, static_cast<IAsyncSocketTcpOptions*>(this)},
    };
    if (FindAsyncSocketInterface(astTable, pIid, ppInterface))
    {
        return resS_OK;
    }
    return CEComDelegatingUnknown::NonDelegatingQueryIf(pIid, ppInterface);
}

QvResult CTcpSocketOptions::SetReceiveBufferSize(unsigned int uBytes)
{
    CScopedLock lock(m_mutex);
    m_options.SetReceiveBufferSize(uBytes);
    return resS_OK;
}

QvResult CTcpSocketOptions::SetTransmitBufferSize(unsigned int uBytes)
{
    CScopedLock lock(m_mutex);
    m_options.SetTransmitBufferSize(uBytes);
    return resS_OK;
}

QvResult CTcpSocketOptions::Set8021QUserPriority(bool bEnable, unsigned char uPriority)
{
    CScopedLock lock(m_mutex);
    m_options.Set8021QUserPriority(bEnable, uPriority);
    return resS_OK;
}

QvResult CTcpSocketOptions::SetTos(unsigned char uTos)
{
    CScopedLock lock(m_mutex);
    m_options.SetTos(uTos);
    return resS_OK;
}

QvResult CTcpSocketOptions::SetKeepAlive(bool bEnable)
{
    CScopedLock lock(m_mutex);
    m_options.SetKeepAlive(bEnable);
    return resS_OK;
}

QvResult CTcpSocketOptions::SetNagle(bool bEnable)
{
    CScopedLock lock(m_mutex);
    m_options.SetNagle(bEnable);
    return resS_OK;
}

void CTcpSocketOptions::SetConnectTimeoutMs(unsigned long long uTimeoutMs)
{
    CScopedLock lock(m_mutex);
    m_options.SetConnectTimeoutMs(uTimeoutMs);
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
        CScopedLock lock(m_mutex);
        stOptions = m_options.Get();
    }
    ApplyBufferSizes(stOptions, pSocket);
    ApplyQualityOfService(stOptions, pSocket);
    ApplyTcp(stOptions, pSocket);
    return resS_OK;
}

void CTcpSocketOptions::ApplyBufferSizes(const SOptions& rstOptions, IAsyncSocket* pSocket)
{
    const CSharedPtr<IAsyncSocketBufferSizeOptions> spOptions =
        QueryShared<IAsyncSocketBufferSizeOptions>(pSocket, IID_IAsyncSocketBufferSizeOptions);
    IAsyncSocketBufferSizeOptions* const pOptions = spOptions.Get();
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
}

void CTcpSocketOptions::ApplyQualityOfService(const SOptions& rstOptions, IAsyncSocket* pSocket)
{
    const CSharedPtr<IAsyncSocketQualityOfServiceOptions> spOptions =
        QueryShared<IAsyncSocketQualityOfServiceOptions>(pSocket, IID_IAsyncSocketQualityOfServiceOptions);
    IAsyncSocketQualityOfServiceOptions* const pOptions = spOptions.Get();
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
}

void CTcpSocketOptions::ApplyTcp(const SOptions& rstOptions, IAsyncSocket* pSocket)
{
    const CSharedPtr<IAsyncSocketTcpOptions> spOptions =
        QueryShared<IAsyncSocketTcpOptions>(pSocket, IID_IAsyncSocketTcpOptions);
    IAsyncSocketTcpOptions* const pOptions = spOptions.Get();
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
}

QvResult InitializeCTcpSocketOptions()
{
    return RegisterECom(&CLSID_CTcpSocketOptions, &CTcpSocketOptions::CreateInstance);
}

QvResult FinalizeCTcpSocketOptions()
{
    return UnregisterECom(&CLSID_CTcpSocketOptions);
}
