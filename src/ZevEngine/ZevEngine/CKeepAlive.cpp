#include "ZevEngine/ZevEngine/CKeepAlive.h"

#include <string.h>

#include "Framework/ECom/EComFactory.h"
#include "Framework/Network/CAsyncSocketFactory.h"
#include "Framework/Network/IAsyncSocket.h"
#include "ZevEngine/ZevEngine/CKeepAliveAsyncSocket.h"

CKeepAlive::CKeepAlive()
{
    CAsyncSocketFactory::RegisterCreationMgr(this);
}

CKeepAlive::~CKeepAlive()
{
    CAsyncSocketFactory::UnregisterCreationMgr(this);
}

QvResult CKeepAlive::EvCreationRequested(IEComUnknown* pServicingThread, const char* const* ppszType,
                                         unsigned int uSize, IAsyncSocket** ppSocket)
{
    if (ppSocket == nullptr || ppszType == nullptr || uSize == 0)
    {
        return resFE_INVALID_ARGUMENT;
    }
    if (uSize < 2 || ppszType[0] == nullptr || strncmp(ppszType[0], "SIP", 3) != 0)
    {
        return eNOT_HANDLED;
    }
    // A listening socket sends nothing: it stays the factory's own.
    for (unsigned i = 1; i < uSize; ++i)
    {
        if (ppszType[i] == nullptr || strstr(ppszType[i], "m=server") != nullptr)
        {
            return eNOT_HANDLED;
        }
    }
    IKeepAliveAsyncSocket* pKeepAlive = nullptr;
    QvResult res = CreateEComInstance(&CLSID_CKeepAliveAsyncSocket, nullptr, &IID_IKeepAliveAsyncSocket,
                                      reinterpret_cast<void**>(&pKeepAlive));
    if (QV_FAILED(res) || pKeepAlive == nullptr)
    {
        return QV_FAILED(res) ? res : resFE_FAIL;
    }
    const QvResult resType = pKeepAlive->SetInnerSocketType(ppszType[1]);
    *ppSocket = nullptr;
    if (QV_SUCCEEDED(resType))
    {
        pKeepAlive->QueryIf(&IID_IAsyncSocket, reinterpret_cast<void**>(ppSocket));
    }
    pKeepAlive->ReleaseIfRef();
    if (QV_FAILED(resType) || *ppSocket == nullptr)
    {
        if (*ppSocket != nullptr)
        {
            (*ppSocket)->ReleaseIfRef();
            *ppSocket = nullptr;
        }
        return QV_FAILED(resType) ? resType : resFE_FAIL;
    }
    res = (*ppSocket)->Activate(pServicingThread);
    if (QV_FAILED(res))
    {
        (*ppSocket)->ReleaseIfRef();
        *ppSocket = nullptr;
        return res;
    }
    return eCREATED;
}
