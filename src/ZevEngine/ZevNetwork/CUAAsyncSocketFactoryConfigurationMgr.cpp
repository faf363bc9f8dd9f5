#include "ZevEngine/ZevNetwork/CUAAsyncSocketFactoryConfigurationMgr.h"

#include <string.h>

#include "Framework/Basic/CSharedPtr.h"
#include "Framework/Network/CAsyncSocketFactory.h"
#include "Framework/Network/IAsyncSocket.h"
#include "Framework/Network/IAsyncSocketTcpOptions.h"

CUAAsyncSocketFactoryConfigurationMgr::CUAAsyncSocketFactoryConfigurationMgr(unsigned uOptions) : m_uOptions(uOptions)
{
    CAsyncSocketFactory::RegisterConfigurationMgr(this);
}

CUAAsyncSocketFactoryConfigurationMgr::~CUAAsyncSocketFactoryConfigurationMgr()
{
    CAsyncSocketFactory::UnregisterConfigurationMgr(this);
}

QvResult CUAAsyncSocketFactoryConfigurationMgr::EvConfigurationRequested(const char* const* ppszType,
                                                                         unsigned int uSize, IAsyncSocket* pSocket)
{
    if ((m_uOptions & eENABLE_TCP_KEEP_ALIVE) == 0 || ppszType == nullptr || uSize == 0 || pSocket == nullptr)
    {
        return eNOT_HANDLED;
    }
    // The last label is the native socket's own.
    const char* const pszLabel = ppszType[uSize - 1];
    if (pszLabel == nullptr || (strstr(pszLabel, "m=client") == nullptr && strstr(pszLabel, "m=accepted") == nullptr))
    {
        return eNOT_HANDLED;
    }
    CSharedPtr<IAsyncSocketTcpOptions> spOptions;
    if (QV_FAILED(pSocket->QueryIf(&IID_IAsyncSocketTcpOptions, spOptions.Receive())) || spOptions.Get() == nullptr)
    {
        return eNOT_HANDLED;
    }
    spOptions->SetKeepAlive(true);
    return eHANDLED;
}
