#include "SipStack/SipCoreSvc/SipCoreSvcStackHooks.h"

#include <new>

#include "Framework/Network/CSocketAddr.h"
#include "SipStack/SipCore/SipCoreGlobals.h"
#include "SipStack/SipCoreSvc/CServerLocator.h"
#include "SipStack/SipCoreSvc/CSipConnectionBlacklist.h"
#include "SipStack/SipCoreSvc/CSipPersistentConnectionList.h"
#include "SipStack/SipCoreSvc/CSipPersistentConnectionSvc.h"
#include "SipStack/SipCoreSvc/CSipReqCtxDestinationSelectionSvc.h"
#include "SipStack/SipCoreSvc/CSipReqCtxServerLocationSvc.h"
#include "SipStack/SipCoreSvc/CSipViaManagementSvc.h"
#include "SipStack/SipTransport/CSipTransportMgr.h"

namespace
{
void SetAddRport(bool bAdd)
{
    CSipViaManagementSvc::ms_bAddRport = bAdd;
}

QvResult Startup(CSipTransportMgr& rTransportMgr, CSipPersistentConnectionList*& rpList)
{
    CSipPersistentConnectionList::Initialize(rTransportMgr);
    // Without a resolver thread the list keeps connections by address only.
    rpList = g_pResolverThread != nullptr ? new (std::nothrow) CSipPersistentConnectionList()
                                          : new (std::nothrow) CSipPersistentConnectionList(g_pCoreThread, nullptr);
    if (rpList == nullptr)
    {
        return resFE_OUT_OF_MEMORY;
    }
    CSipPersistentConnectionSvc::Initialize(*rpList);
    // A blacklist given before start-up is kept.
    if (CSipConnectionBlacklist::GetStackInstance() == nullptr)
    {
        return CSipConnectionBlacklist::CreateStackInstance();
    }
    return resS_OK;
}

void Shutdown(CSipPersistentConnectionList& rList)
{
    rList.Shutdown();
}

void ShutdownCompleted(CSipPersistentConnectionList* pList)
{
    CSipPersistentConnectionSvc::ms_pPersistentConnectionList = nullptr;
    CSipPersistentConnectionList::ms_pTransportMgr = nullptr;
    if (pList != nullptr)
    {
        pList->Release();
    }
    CSipConnectionBlacklist::ReleaseStackInstance();
}

void RemoveLocalAddress(CSipPersistentConnectionList& rList, const CSocketAddr& rAddress)
{
    rList.RemoveLocalAddress(rAddress);
}

const SSipCoreSvcHooks gs_stHOOKS = {
    &CSipReqCtxServerLocationSvc::SetUdpMaxSizeThreshold,
    &CServerLocator::SetSupportedSipTransport,
    &CServerLocator::SetSupportedDnsQueries,
    &CServerLocator::SetFailoverMode,
    &CServerLocator::SetSupportedIpVersion,
    &CServerLocator::GetSupportedIpVersion,
    &SetAddRport,
    &CSipConnectionBlacklist::SetStackInstance,
    &CSipConnectionBlacklist::GetStackInstance,
    &Startup,
    &Shutdown,
    &ShutdownCompleted,
    &RemoveLocalAddress,
    &CSipReqCtxDestinationSelectionSvc::SetPacketPeerAddress,
};
}  // namespace

const SSipCoreSvcHooks& GetSipCoreSvcStackHooks()
{
    return gs_stHOOKS;
}
