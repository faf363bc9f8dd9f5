#include "SipStack/SipTransport/CSipAsyncSocketFactoryConfigurationMgr.h"

#include <string.h>

#include <new>

#include "Framework/Basic/CSharedPtr.h"
#include "Framework/Basic/QvTrace.h"
#include "Framework/Network/CAsyncSocketFactory.h"
#include "Framework/Network/IAsyncSocket.h"
#include "Framework/Network/IAsyncSocketTcpOptions.h"
#include "Framework/Tls/IAsyncTlsRenegotiation.h"
#include "SipStack/SipTransport/SipTransportInternal.h"
#include "SipStack/SipTransport/SipTransportTrace.h"

#define TRACE_NODE (&g_stSipTransportCSipAsyncSocketFactoryConfigurationMgr)

namespace
{
CSipAsyncSocketFactoryConfigurationMgr* gs_pSipSocketFactoryConfigurationMgr = nullptr;

using SipTransportInternal::BeginsWith;

bool Contains(const char* pszText, const char* pszPart)
{
    return pszText != nullptr && strstr(pszText, pszPart) != nullptr;
}

bool IsConnection(const char* pszLabel)
{
    return Contains(pszLabel, "m=client") || Contains(pszLabel, "m=accepted");
}
}  // namespace

QvResult CSipAsyncSocketFactoryConfigurationMgr::EvConfigurationRequested(const char* const* ppszType,
                                                                          unsigned int uSize, IAsyncSocket* pSocket)
{
    if (uSize == 0 || ppszType == nullptr || pSocket == nullptr)
    {
        QvTrace2(0, TRACE_NODE,
                 "CSipAsyncSocketFactoryConfigurationMgr(%p)::EvConfigurationRequested-ERROR: (%X) \"%s\"",
                 static_cast<void*>(this), resFE_INVALID_ARGUMENT, QvResultGetMsgStr(resFE_INVALID_ARGUMENT));
        return resFE_INVALID_ARGUMENT;
    }
    if (uSize < 2 || !BeginsWith(ppszType[0], "SIP"))
    {
        return eNOT_HANDLED;
    }
    const char* const pszBottom = ppszType[uSize - 1];
    QvResult res = eNOT_HANDLED;
    bool bConfigure = false;
    if (!BeginsWith(pszBottom, "UDP") && BeginsWith(pszBottom, "TCP"))
    {
        const char* const pszAbove = uSize > 2 ? ppszType[uSize - 2] : nullptr;
        if (BeginsWith(pszAbove, "TLS") && IsConnection(pszAbove))
        {
            CSharedPtr<IAsyncTlsRenegotiation> spRenegotiation;
            if (QV_SUCCEEDED(pSocket->QueryIf(&IID_IAsyncTlsRenegotiation, spRenegotiation.Receive())))
            {
                if (QV_SUCCEEDED(spRenegotiation->SetAutoRenegotiationThresholdInByte(0)))
                {
                    spRenegotiation->SetAutoRenegotiationThresholdInTimeMs(0);
                }
            }
            bConfigure = true;
        }
        else
        {
            bConfigure = IsConnection(pszBottom);
        }
    }
    if (bConfigure)
    {
        CSharedPtr<IAsyncSocketTcpOptions> spOptions;
        res = pSocket->QueryIf(&IID_IAsyncSocketTcpOptions, spOptions.Receive());
        if (QV_SUCCEEDED(res))
        {
            if (QV_FAILED(spOptions->SetNagle(false)))
            {
                QvTrace4(0, TRACE_NODE,
                         "CSipAsyncSocketFactoryConfigurationMgr(%p)::EvConfigurationRequested-The Nagle algorithm "
                         "could not be explicitly disabled.",
                         static_cast<void*>(this));
            }
            return eHANDLED;
        }
    }
    QvTrace2(0, TRACE_NODE, "CSipAsyncSocketFactoryConfigurationMgr(%p)::EvConfigurationRequested-Error: (%X) \"%s\"",
             static_cast<void*>(this), res, QvResultGetMsgStr(res));
    return res;
}

QvResult InitializeCSipAsyncSocketFactoryConfigurationMgr()
{
    if (gs_pSipSocketFactoryConfigurationMgr == nullptr)
    {
        gs_pSipSocketFactoryConfigurationMgr = new (std::nothrow) CSipAsyncSocketFactoryConfigurationMgr();
        if (gs_pSipSocketFactoryConfigurationMgr == nullptr)
        {
            return resFE_OUT_OF_MEMORY;
        }
        CAsyncSocketFactory::RegisterConfigurationMgr(gs_pSipSocketFactoryConfigurationMgr);
    }
    return resS_OK;
}

void FinalizeCSipAsyncSocketFactoryConfigurationMgr()
{
    if (gs_pSipSocketFactoryConfigurationMgr != nullptr)
    {
        CAsyncSocketFactory::UnregisterConfigurationMgr(gs_pSipSocketFactoryConfigurationMgr);
        delete gs_pSipSocketFactoryConfigurationMgr;
        gs_pSipSocketFactoryConfigurationMgr = nullptr;
    }
}
