#include "Framework/Tls/CAsyncTlsSocketFactoryCreationMgr.h"

#include <new>
#include <string.h>

#include "Framework/Basic/CSharedPtr.h"
#include "Framework/ECom/EComFactory.h"
#include "Framework/Network/CAsyncSocketFactory.h"
#include "Framework/Network/IAsyncSocket.h"
#include "Framework/Tls/CAsyncTlsServerSocket.h"
#include "Framework/Tls/CAsyncTlsSocket.h"
#include "Framework/Tls/TlsTrace.h"

namespace
{
alignas(CAsyncTlsSocketFactoryCreationMgr) unsigned char gs_auStorage[sizeof(CAsyncTlsSocketFactoryCreationMgr)];
CAsyncTlsSocketFactoryCreationMgr* gs_pInstance = nullptr;
}  // namespace

CAsyncTlsSocketFactoryCreationMgr::CAsyncTlsSocketFactoryCreationMgr()
{
    QvTrace6(0, &g_stFrameworkTlsCAsyncTlsSocketFactoryCreationMgr,
             "CAsyncTlsSocketFactoryCreationMgr(%p)::CAsyncTlsSocketFactoryCreationMgr()", static_cast<void*>(this));
}

CAsyncTlsSocketFactoryCreationMgr::~CAsyncTlsSocketFactoryCreationMgr()
{
    QvTrace6(0, &g_stFrameworkTlsCAsyncTlsSocketFactoryCreationMgr,
             "CAsyncTlsSocketFactoryCreationMgr(%p)::~CAsyncTlsSocketFactoryCreationMgr()", static_cast<void*>(this));
}

QvResult CAsyncTlsSocketFactoryCreationMgr::EvCreationRequested(IEComUnknown* pServicingThread,
                                                                const char* const* ppszType, unsigned int uSize,
                                                                IAsyncSocket** ppSocket)
{
    if (ppSocket == nullptr || ppszType == nullptr || uSize == 0)
    {
        QvTrace2(0, &g_stFrameworkTlsCAsyncTlsSocketFactoryCreationMgr,
                 "CAsyncTlsSocketFactoryCreationMgr(%p)::EvCreationRequested-ERROR: (%X) \"%s\"",
                 static_cast<void*>(this), resFE_INVALID_ARGUMENT, QvResultGetMsgStr(resFE_INVALID_ARGUMENT));
        return resFE_INVALID_ARGUMENT;
    }
    const char* pszTransport = ppszType[uSize - 1];
    const char* pszTls = uSize >= 2 ? ppszType[uSize - 2] : nullptr;
    if (pszTls == nullptr || pszTransport == nullptr || strncmp(pszTransport, "TCP", 3) != 0 ||
        strncmp(pszTls, "TLS", 3) != 0)
    {
        return eNOT_HANDLED;
    }
    const SEComGuid* pClsid = nullptr;
    if (strstr(pszTls, "m=client") != nullptr || strstr(pszTls, "m=accepted") != nullptr)
    {
        pClsid = &CLSID_CAsyncTlsSocket;
    }
    else if (strstr(pszTls, "m=server") != nullptr)
    {
        pClsid = &CLSID_CAsyncTlsServerSocket;
    }
    else
    {
        QvTrace2(
            0, &g_stFrameworkTlsCAsyncTlsSocketFactoryCreationMgr,
            "CAsyncTlsSocketFactoryCreationMgr(%p)::EvCreationRequested-Error: TLS specified with no \"m=\" option.",
            static_cast<void*>(this));
        return resFE_FAIL;
    }
    CSharedPtr<IAsyncSocket> spCreated;
    QvResult res = CreateEComInstance(pClsid, nullptr, &IID_IAsyncSocket, spCreated.Receive());
    if (QV_SUCCEEDED(res))
    {
        res = spCreated->Activate(pServicingThread);
    }
    if (QV_FAILED(res))
    {
        return res;
    }
    *ppSocket = spCreated.Detach();
    return eCREATED;
}

QvResult InitializeCAsyncTlsSocketFactoryCreationMgr()
{
    if (gs_pInstance == nullptr)
    {
        gs_pInstance = new (gs_auStorage) CAsyncTlsSocketFactoryCreationMgr();
        CAsyncSocketFactory::RegisterCreationMgr(gs_pInstance);
    }
    return resS_OK;
}

QvResult FinalizeCAsyncTlsSocketFactoryCreationMgr()
{
    if (gs_pInstance != nullptr)
    {
        CAsyncSocketFactory::UnregisterCreationMgr(gs_pInstance);
        gs_pInstance->~CAsyncTlsSocketFactoryCreationMgr();
        gs_pInstance = nullptr;
    }
    return resS_OK;
}
