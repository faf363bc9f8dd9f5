/*
 * Decides for each socket the factory is asked for whether to build it here or to answer
 * eNOT_HANDLED. A socket built here is created, given its transport, activated and only then
 * handed to the caller.
 */
#include "ZevEngine/ZevEngine/CKeepAlive.h"

#include <string.h>

#include "Framework/ECom/EComFactory.h"
#include "Framework/ECom/EComShared.h"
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
    // The second label names the transport, so "SIP" with "UDP" is taken while "SIP" alone is not.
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
    CSharedPtr<IKeepAliveAsyncSocket> spKeepAlive;
    QvResult res =
        CreateEComInstance(&CLSID_CKeepAliveAsyncSocket, nullptr, &IID_IKeepAliveAsyncSocket, spKeepAlive.Receive());
    if (QV_FAILED(res) || spKeepAlive == nullptr)
    {
        return QV_FAILED(res) ? res : resFE_FAIL;
    }
    const QvResult resType = spKeepAlive->SetInnerSocketType(ppszType[1]);
    *ppSocket = nullptr;
    CSharedPtr<IAsyncSocket> spSocket;
    if (QV_SUCCEEDED(resType))
    {
        spSocket = QueryShared<IAsyncSocket>(spKeepAlive.Get(), IID_IAsyncSocket);
    }
    // From here spSocket alone keeps the object alive, so a failed return below also frees it.
    spKeepAlive.Reset(nullptr);
    if (QV_FAILED(resType) || spSocket == nullptr)
    {
        return QV_FAILED(resType) ? resType : resFE_FAIL;
    }
    // The caller's pointer is filled only after activation; on failure it stays null and the
    // reference is released. Detach then passes that reference to the caller.
    res = spSocket->Activate(pServicingThread);
    if (QV_FAILED(res))
    {
        return res;
    }
    *ppSocket = spSocket.Detach();
    return eCREATED;
}
