#include "SipStack/SipCore/CSipCoreConfig.h"

#include <string.h>

#include <memory>
#include <new>

#include "Framework/Basic/COwned.h"
#include "Framework/Basic/CSharedPtr.h"
#include "Framework/Basic/QvAssert.h"
#include "Framework/Basic/QvStringFormat.h"
#include "Framework/Cap/CMarshaler.h"
#include "Framework/Cap/CPool.h"
#include "Framework/Cap/CList.h"
#include "Framework/ECom/EComFactory.h"
#include "Framework/Network/CAsyncSocketFactory.h"
#include "Framework/Network/IAsyncIoSocket.h"
#include "Framework/Network/IAsyncSocket.h"
#include "Framework/ECom/EComUtils.h"
#include "Framework/ServicingThread/EventDrivenPosting.h"
#include "Framework/ServicingThread/IActivationService.h"
#include "Framework/ServicingThread/IMessageService.h"
#include "Framework/ServicingThread/ITimerService.h"
#include "SipStack/SipCore/CSipDialogMatcherList.h"
#include "SipStack/SipCore/CSipEntity.h"
#include "SipStack/SipCore/CSipNetworkInterfaceList.h"
#include "SipStack/SipCore/CSipRequestContext.h"
#include "SipStack/SipCore/ISipCoreUser.h"
#include "SipStack/SipCore/SipCoreGlobals.h"
#include "SipStack/SipCore/SipCoreSvcHooks.h"
#include "SipStack/SipCore/SipCoreTrace.h"
#include "SipStack/SipParser/CHostPort.h"
#include "SipStack/SipParser/CSipHeader.h"
#include "SipStack/SipParser/CSipPacket.h"
#include "SipStack/SipParser/CToken.h"
#include "SipStack/SipTransaction/CSipClientInviteTransaction.h"
#include "SipStack/SipTransaction/CSipClientNonInviteTransaction.h"
#include "SipStack/SipTransaction/CSipServerInviteTransaction.h"
#include "SipStack/SipTransaction/CSipServerNonInviteTransaction.h"
#include "SipStack/SipTransaction/CSipTransaction.h"
#include "SipStack/SipTransaction/CSipTransactionMgr.h"
#include "SipStack/SipTransport/CSipTransportMgr.h"
#include "Framework/Cap/CBlob.h"
#include "SipStack/SipTransaction/SipTransactionGlobals.h"
#include "SipStack/SipTransport/CSipClientSocket.h"
#include "SipStack/SipTransport/CSipConnectionSvc.h"
#include "SipStack/SipTransport/CSipDefaultDataLogger.h"
#include "SipStack/SipTransport/CSipParserSvc.h"
#include "SipStack/SipTransport/CSipTlsContextFactory.h"
#include "SipStack/SipTransport/ISipTlsContextFactory.h"
#include "SipStack/SipTransport/SipTransportGlobals.h"

#define TRACE_NODE (&g_stSipStackSipCoreCSipCoreConfig)

namespace
{
const char szBANNER[] = " Q7K SIP Stack/";
static_assert(sizeof(szBANNER) == 16, "banner with its terminating NUL");

// Ends one of the stack's event-driven objects, which the configuration alone owns: it is deleted
// on its thread, after the work already queued for it.
template <class T>
void ReleaseEventDriven(T*& rpObject)
{
    rpObject->Release();
    rpObject = nullptr;
}
}  // namespace

using EventDrivenPosting::Extract;

const char* const CSipCoreConfig::ms_pszVersion = "4.1.8.12";
CSipDefaultDataLogger* CSipCoreConfig::ms_pDefaultDataLogger = nullptr;
ISipDataLogger* CSipCoreConfig::ms_pCurrentDataLogger = nullptr;
ISipTlsContextFactory* CSipCoreConfig::ms_pTlsContextFactory = nullptr;
bool CSipCoreConfig::ms_bAddStackVersion = true;
CString* CSipCoreConfig::ms_pstrUserAgentId = nullptr;
CString* CSipCoreConfig::ms_pstrServerId = nullptr;
ISipCoreConfig::EAddressTypePreference CSipCoreConfig::ms_eAddressTypePreference = ISipCoreConfig::eHOST_NAME_FIRST;
bool CSipCoreConfig::ms_b64bitsSequenceNumberSupported = false;
CSipNetworkInterfaceList* CSipCoreConfig::ms_pNetworkInterfaceList = nullptr;
ISocket::ECloseBehavior CSipCoreConfig::ms_eSocketClosure = ISocket::eCLOSE_GRACEFUL;
CSipTransportMgr* CSipCoreConfig::ms_pTransportMgr = nullptr;
CSipTransactionMgr* CSipCoreConfig::ms_pTransactionMgr = nullptr;
CSipEntity* CSipCoreConfig::ms_pEntity = nullptr;
CSipPersistentConnectionList* CSipCoreConfig::ms_pPersistentConnectionList = nullptr;
const SSipCoreSvcHooks* CSipCoreConfig::ms_pSvcHooks = nullptr;
bool CSipCoreConfig::ms_bReqCtxTimerRunning = false;
CSipDialogMatcherList* CSipCoreConfig::ms_pDefaultDialogMatcherList = nullptr;
unsigned int CSipCoreConfig::ms_uDefaultContactMatchingType = 6;
QvResult (*CSipCoreConfig::ms_pfnSetDefaultContactMatchingType)(unsigned int) = nullptr;
void (*CSipCoreConfig::ms_pfnSetClientAuthUnknownQopBehavior)(int) = nullptr;

// ---- Class life ----

QvResult CSipCoreConfig::InitializeCSipCoreConfig()
{
    ms_pDefaultDataLogger = nullptr;
    ms_pCurrentDataLogger = nullptr;
    ms_pTlsContextFactory = nullptr;
    ms_bAddStackVersion = true;
    ms_pstrUserAgentId = nullptr;
    ms_pstrServerId = nullptr;
    ms_eAddressTypePreference = eHOST_NAME_FIRST;
    ms_b64bitsSequenceNumberSupported = false;
    ms_pDefaultDialogMatcherList = nullptr;
    ms_uDefaultContactMatchingType = 6;
    ms_eSocketClosure = ISocket::eCLOSE_GRACEFUL;
    ms_pSvcHooks = nullptr;
    if (QV_FAILED(RegisterECom(&CLSID_CSipCoreConfig, &CSipCoreConfig::CreateInstance)))
    {
        QvTrace4(0, &g_stSipStackSipCoreCSipCoreConfigFeatureECOM,
                 "CSipCoreConfig(static) unable to register to ECOM mechanism");
        return resFE_FAIL;
    }
    return resS_OK;
}

void CSipCoreConfig::FinalizeCSipCoreConfig()
{
    ms_pSvcHooks = nullptr;
    ReleaseTlsContextFactory();
    if (g_pSipDataLogger == ms_pCurrentDataLogger)
    {
        g_pSipDataLogger = nullptr;
    }
    delete ms_pDefaultDataLogger;
    ms_pDefaultDataLogger = nullptr;
    ms_pCurrentDataLogger = nullptr;
    delete ms_pstrUserAgentId;
    ms_pstrUserAgentId = nullptr;
    delete ms_pstrServerId;
    ms_pstrServerId = nullptr;
    // A buffer sized before any start-up; a started stack frees its own at shutdown.
    if (ms_pTransportMgr == nullptr)
    {
        delete g_pPrincipalBuffer;
        g_pPrincipalBuffer = nullptr;
    }
    ReleaseThreads();
    UnregisterECom(&CLSID_CSipCoreConfig);
}

void CSipCoreConfig::ReleaseThreads()
{
    // The core thread is held twice: as core thread and as transaction thread. The globals are
    // the stack's plain pointers, each holding the reference its setter took.
    IEComUnknown** appThreads[] = {&g_pCoreThread, &g_pTransactionThread, &g_pTransportThread, &g_pResolverThread};
    for (IEComUnknown** ppThread : appThreads)
    {
        // The reference its setter took, dropped after the global is cleared.
        const auto spThread = AdoptShared(*ppThread);
        *ppThread = nullptr;
    }
}

void CSipCoreConfig::ReleaseTlsContextFactory()
{
    const auto spFactory = AdoptShared(ms_pTlsContextFactory);
    ms_pTlsContextFactory = nullptr;
}

QvResult CSipCoreConfig::CreateInstance(IEComUnknown* pOuterIEComUnknown, CEComUnknown** ppCreated)
{
    if (pOuterIEComUnknown != nullptr)
    {
        QvTrace4(0, &g_stSipStackSipCoreCSipCoreConfigFeatureECOM,
                 "Forbidden delegation of CSipCoreConfig to pOuterIEComUnknown (%p)",
                 static_cast<void*>(pOuterIEComUnknown));
        return resFE_INVALID_ARGUMENT;
    }
    if (ppCreated == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    CSipCoreConfig* pConfig = new (std::nothrow) CSipCoreConfig();
    if (pConfig == nullptr)
    {
        return resFE_OUT_OF_MEMORY;
    }
    *ppCreated = pConfig;
    return resS_OK;
}

QvResult CSipCoreConfig::NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface)
{
    if (IsEqualSEComGuid(pIid, &IID_ISipCoreConfig))
    {
        *ppInterface = CSharedPtr<ISipCoreConfig>(this).Detach();
        return resS_OK;
    }
    if (IsEqualSEComGuid(pIid, &IID_ISipTlsContextFactorySource))
    {
        *ppInterface = CSharedPtr<ISipTlsContextFactorySource>(this).Detach();
        return resS_OK;
    }
    return CEComUnknown::NonDelegatingQueryIf(pIid, ppInterface);
}

// ---- Threads ----

QvResult CSipCoreConfig::CheckThreadInterfaces(IEComUnknown* pThread)
{
    if (pThread == nullptr)
    {
        QvTrace4(0, TRACE_NODE, "CSipCoreConfig(static)::CheckThreadInterfaces-thread interface must not be NULL");
        return resFE_INVALID_ARGUMENT;
    }
    struct SNeeded
    {
        const SEComGuid* pIid;
        const char* pszName;
    };
    const SNeeded aNeeded[] = {{&IID_IActivationService, "IID_IActivationService"},
                               {&IID_ITimerService, "IID_ITimerService"},
                               {&IID_IMessageService, "IID_IMessageService"}};
    QvResult res = resS_OK;
    // Every interface is asked, so that the trace lists each one missing.
    for (const SNeeded& rNeeded : aNeeded)
    {
        CSharedPtr<IEComUnknown> spInterface;
        if (QV_FAILED(pThread->QueryIf(rNeeded.pIid, spInterface.Receive())) || !spInterface)
        {
            QvTrace4(0, TRACE_NODE,
                     "CSipCoreConfig(static)::CheckThreadInterfaces-thread (%p) must support %s interface",
                     static_cast<void*>(pThread), rNeeded.pszName);
            res = resFE_INVALID_ARGUMENT;
        }
    }
    return res;
}

QvResult CSipCoreConfig::SetThread(IEComUnknown*& rpGlobal, IEComUnknown* pThread, const char* pszSetter)
{
    if (rpGlobal != nullptr)
    {
        QvTrace4(0, TRACE_NODE, "CSipCoreConfig(static)::%s-thread already set to %p", pszSetter,
                 static_cast<void*>(rpGlobal));
        return resFE_UNEXPECTED;
    }
    if (QV_FAILED(CheckThreadInterfaces(pThread)))
    {
        QvTrace4(0, TRACE_NODE, "CSipCoreConfig(static)::%s-thread is missing interfaces", pszSetter);
        return resFE_INVALID_ARGUMENT;
    }
    rpGlobal = CSharedPtr<IEComUnknown>(pThread).Detach();
    return resS_OK;
}

QvResult CSipCoreConfig::SetCoreThread(IEComUnknown* pThread)
{
    if (g_pCoreThread != nullptr || g_pTransactionThread != nullptr)
    {
        QvTrace4(0, TRACE_NODE, "CSipCoreConfig(%p)::SetCoreThread-Core thread already set to %p",
                 static_cast<void*>(this),
                 static_cast<void*>(g_pCoreThread != nullptr ? g_pCoreThread : g_pTransactionThread));
        return resFE_UNEXPECTED;
    }
    QvResult res = SetThread(g_pCoreThread, pThread, "SetCoreThread");
    if (QV_SUCCEEDED(res))
    {
        g_pTransactionThread = CSharedPtr<IEComUnknown>(pThread).Detach();
    }
    return res;
}

QvResult CSipCoreConfig::SetTransportThread(IEComUnknown* pThread)
{
    if (g_pTransportThread != nullptr)
    {
        QvTrace4(0, TRACE_NODE, "CSipCoreConfig(%p)::SetTransportThread-Transport thread already set to %p",
                 static_cast<void*>(this), static_cast<void*>(g_pTransportThread));
        return resFE_UNEXPECTED;
    }
    return SetThread(g_pTransportThread, pThread, "SetTransportThread");
}

QvResult CSipCoreConfig::SetDnsResolverThread(IEComUnknown* pThread)
{
    return SetThread(g_pResolverThread, pThread, "SetDnsResolverThread");
}

// ---- Identity ----

QvResult CSipCoreConfig::SetApplicationId(const CString& rstrUserAgentId, const CString* pstrServerId)
{
    // Copies first: the arguments may be the stored ids themselves.
    CString* pstrUserAgent = new (std::nothrow) CString(rstrUserAgentId);
    CString* pstrServer = new (std::nothrow) CString(pstrServerId != nullptr ? *pstrServerId : rstrUserAgentId);
    if (pstrUserAgent == nullptr || pstrServer == nullptr)
    {
        delete pstrUserAgent;
        delete pstrServer;
        return resFE_OUT_OF_MEMORY;
    }
    delete ms_pstrUserAgentId;
    delete ms_pstrServerId;
    ms_pstrUserAgentId = pstrUserAgent;
    ms_pstrServerId = pstrServer;
    if (ms_bAddStackVersion)
    {
        CString strUserAgent;
        CString strServer;
        strUserAgent.Format(0, "%s%s%s", ms_pstrUserAgentId->CStr(), szBANNER, ms_pszVersion);
        strServer.Format(0, "%s%s%s", ms_pstrServerId->CStr(), szBANNER, ms_pszVersion);
        CSipPacket::SetEntityId(strUserAgent, strServer);
    }
    else
    {
        CSipPacket::SetEntityId(*ms_pstrUserAgentId, *ms_pstrServerId);
    }
    return resS_OK;
}

QvResult CSipCoreConfig::AddStackVersionToId(bool bAdd)
{
    ms_bAddStackVersion = bAdd;
    if (ms_pstrUserAgentId == nullptr)
    {
        return resS_OK;
    }
    const CString strUserAgent(*ms_pstrUserAgentId);
    if (ms_pstrServerId != nullptr)
    {
        const CString strServer(*ms_pstrServerId);
        return SetApplicationId(strUserAgent, &strServer);
    }
    return SetApplicationId(strUserAgent, nullptr);
}

QvResult CSipCoreConfig::AddUserAgentToRequests(bool bAdd)
{
    CSipPacket::AddUserAgentToRequests(bAdd);
    return resS_OK;
}

QvResult CSipCoreConfig::AddServerToResponses(bool bAdd)
{
    CSipPacket::AddServerToResponses(bAdd);
    return resS_OK;
}

QvResult CSipCoreConfig::SetMaxForwards(unsigned int uMaxForwards)
{
    CSipPacket::SetMaxForwards(uMaxForwards);
    return resS_OK;
}

QvResult CSipCoreConfig::SetViaAddressType(EAddressTypePreference ePreference)
{
    ms_eAddressTypePreference = ePreference;
    return resS_OK;
}

// ---- Listening ----

QvResult CSipCoreConfig::ListenA(void* opqAddress, unsigned short uPort, ESipTransport eTransport, ISipCoreUser* pUser,
                                 void* pOpaque, void*& ropqListenHandle)
{
    ropqListenHandle = nullptr;
    if (uPort == 0)
    {
        QvTrace4(0, TRACE_NODE, "CSipCoreConfig(%p)::ListenA-Invalid argument.", static_cast<void*>(this));
        return resFE_INVALID_ARGUMENT;
    }
    if (g_pTransportThread == nullptr || g_pCoreThread == nullptr || ms_pNetworkInterfaceList == nullptr)
    {
        QvTrace4(0, TRACE_NODE, "CSipCoreConfig(%p)::ListenA-The stack must be started first.",
                 static_cast<void*>(this));
        return resFE_INVALID_STATE;
    }
    SListenArgs args{opqAddress, uPort, eTransport, pUser, pOpaque, &ropqListenHandle};
    return PostWaited(g_pCoreThread, eMSG_LISTEN, &args);
}

QvResult CSipCoreConfig::AddLocalAddress(const CSocketAddr& rAddress, const CVector<CString>* pvecstrHostNames,
                                         const CVector<CSipNetworkInterfaceList::SAccessibleNetwork>* pvecNetworks,
                                         void*& ropqHandle)
{
    COwned<const CVector<CString>> pOwnedHostNames(pvecstrHostNames);
    COwned<const CVector<CSipNetworkInterfaceList::SAccessibleNetwork>> pOwnedNetworks(pvecNetworks);
    ropqHandle = nullptr;
    if (g_pCoreThread == nullptr || ms_pNetworkInterfaceList == nullptr)
    {
        QvTrace4(0, TRACE_NODE, "CSipCoreConfig(%p)::AddLocalAddress-The stack must be started first.",
                 static_cast<void*>(this));
        return resFE_INVALID_STATE;
    }
    SAddArgs args{&rAddress, pvecstrHostNames, pvecNetworks, &ropqHandle, false};
    const QvResult res = PostWaited(g_pCoreThread, eMSG_ADD_LOCAL_ADDRESS, &args);
    if (args.bListsTaken)
    {
        // The handler ran and took the lists; otherwise they are still this operation's to free.
        pOwnedHostNames.release();
        pOwnedNetworks.release();
    }
    return res;
}

QvResult CSipCoreConfig::PostToList(EMessage eMessage, SListArgs& rArgs, const char* pszOperation)
{
    if (g_pCoreThread == nullptr || ms_pNetworkInterfaceList == nullptr)
    {
        QvTrace4(0, TRACE_NODE, "CSipCoreConfig(%p)::%s-The stack must be started first.", static_cast<void*>(this),
                 pszOperation);
        return resFE_INVALID_STATE;
    }
    return PostWaited(g_pCoreThread, eMessage, &rArgs);
}

QvResult CSipCoreConfig::RemoveLocalAddress(void* opqAddress)
{
    SListArgs args{opqAddress, nullptr, nullptr, 0, nullptr};
    return PostToList(eMSG_REMOVE_LOCAL_ADDRESS, args, "RemoveLocalAddress");
}

QvResult CSipCoreConfig::StopListeningA(void* opqListenHandle, ISipCoreUser* pUser, void* pOpaque)
{
    SListArgs args{opqListenHandle, pUser, pOpaque, 0, nullptr};
    return PostToList(eMSG_STOP_LISTENING, args, "StopListeningA");
}

QvResult CSipCoreConfig::SetEntityId(void* opqListenHandle, unsigned int uEntityId)
{
    SListArgs args{opqListenHandle, nullptr, nullptr, uEntityId, nullptr};
    return PostToList(eMSG_ENTITY_ID, args, "SetEntityId");
}

QvResult CSipCoreConfig::GetNetworkInterfaceList(CVector<CSipNetworkInterfaceList::SNetworkIf>& rvecOut)
{
    SListArgs args{nullptr, nullptr, nullptr, 0, &rvecOut};
    return PostToList(eMSG_GET_INTERFACE_LIST, args, "GetNetworkInterfaceList");
}

QvResult CSipCoreConfig::CloseAllConnections(const CSocketAddr* pPeer)
{
    if (ms_pNetworkInterfaceList == nullptr)
    {
        return resFE_INVALID_STATE;
    }
    CList<IAsyncSocket*> lstpSockets;
    const QvResult res = CAsyncSocketFactory::GetSocketList(&lstpSockets);
    if (QV_FAILED(res))
    {
        return res;
    }
    for (IAsyncSocket** pp = lstpSockets.GetFirst(); pp != nullptr; pp = lstpSockets.GetNext(pp))
    {
        // The list hands over one reference per socket.
        const auto spSocket = AdoptShared(*pp);
        IAsyncSocket* const pSocket = spSocket.Get();
        unsigned int uLabels = 0;
        const char* const* ppszLabels = pSocket->GetSocketType(&uLabels);
        CSocketAddr peer;
        bool bHasPeer = false;
        if (CSharedPtr<IAsyncIoSocket> spIo;
            QV_SUCCEEDED(pSocket->QueryIf(&IID_IAsyncIoSocket, spIo.Receive())) && spIo)
        {
            bHasPeer = QV_SUCCEEDED(spIo->GetPeerAddress(&peer)) && peer.IsValid();
        }
        if (ppszLabels != nullptr && uLabels >= 2 && ppszLabels[0] != nullptr && ppszLabels[1] != nullptr &&
            strcmp(ppszLabels[0], "SIP") == 0)
        {
            const bool bConnection = (strcmp(ppszLabels[1], "UDP") == 0 && bHasPeer) ||
                                     strstr(ppszLabels[1], "m=client") != nullptr ||
                                     strstr(ppszLabels[1], "m=accepted") != nullptr;
            if (bConnection && (pPeer == nullptr || (bHasPeer && peer == *pPeer)))
            {
                pSocket->CloseA(ms_eSocketClosure);
            }
        }
    }
    return resS_OK;
}

QvResult CSipCoreConfig::SetCoreUser(ISipCoreUser* pUser)
{
    return PostWaited(g_pCoreThread, eMSG_CORE_USER, pUser);
}

// ---- Start-up and shutdown ----

QvResult CSipCoreConfig::Startup()
{
    if (ms_pTransportMgr != nullptr || ms_pTransactionMgr != nullptr || ms_pEntity != nullptr ||
        ms_pNetworkInterfaceList != nullptr)
    {
        QvTrace4(0, TRACE_NODE, "CSipCoreConfig(%p)::Startup-Cannot Startup: Stack is already running",
                 static_cast<void*>(this));
        return resFE_FAIL;
    }
    if (g_pCoreThread == nullptr)
    {
        QvTrace4(0, TRACE_NODE, "CSipCoreConfig(%p)::Startup-The stack must be started first.",
                 static_cast<void*>(this));
        return resFE_INVALID_STATE;
    }
    if (ms_pCurrentDataLogger == nullptr && ms_pDefaultDataLogger == nullptr)
    {
        CSipDefaultDataLogger* pLogger = new (std::nothrow) CSipDefaultDataLogger();
        if (pLogger != nullptr)
        {
            ms_pDefaultDataLogger = pLogger;
            SetSipDataLogger(pLogger);
        }
    }
    if (g_pPrincipalBuffer == nullptr)
    {
        g_pPrincipalBuffer = new (std::nothrow) CBlob();
        if (g_pPrincipalBuffer == nullptr || QV_FAILED(g_pPrincipalBuffer->ReserveCapacity(65536)))
        {
            QvTrace4(0, TRACE_NODE,
                     "CSipCoreConfig(%p)::Startup-Unable to reserve the default capacity (%d) for the principal buffer",
                     static_cast<void*>(this), 65536);
            return resFE_FAIL;
        }
    }
    ms_pTransactionMgr = new (std::nothrow) CSipTransactionMgr();
    ms_pTransportMgr = new (std::nothrow) CSipTransportMgr();
    if (ms_pTransactionMgr == nullptr || ms_pTransportMgr == nullptr)
    {
        return resFE_OUT_OF_MEMORY;
    }
    ms_pTransportMgr->Initialize();
    ms_pTransactionMgr->Initialize(*ms_pTransportMgr);
    ms_pEntity = new (std::nothrow) CSipEntity();
    ms_pNetworkInterfaceList = new (std::nothrow) CSipNetworkInterfaceList(*ms_pTransportMgr, g_pCoreThread);
    if (ms_pEntity == nullptr || ms_pNetworkInterfaceList == nullptr)
    {
        return resFE_OUT_OF_MEMORY;
    }
    CSipRequestContext::Initialize(*ms_pTransactionMgr, *ms_pTransportMgr);
    ms_pTransportMgr->AddObserverA(ms_pTransactionMgr, ISipTransportObserver::eNORMAL_PRIORITY);
    ms_pTransportMgr->AddObserverA(ms_pEntity, ISipTransportObserver::eNORMAL_PRIORITY);
    // The persistent connection list (an observer after the entity) and the blacklist.
    if (ms_pSvcHooks != nullptr)
    {
        return ms_pSvcHooks->pfnStartup(*ms_pTransportMgr, ms_pPersistentConnectionList);
    }
    return resS_OK;
}

void CSipCoreConfig::ShutdownA()
{
    // Held until the shutdown has completed (InternalShutdownCompleted), whatever the caller does
    // with its own reference meanwhile.
    m_spShutdownHold.Reset(this);
    if (ms_pTransportMgr == nullptr || ms_pTransactionMgr == nullptr || ms_pEntity == nullptr ||
        ms_pNetworkInterfaceList == nullptr)
    {
        // Never started: only the end is reported, nothing is torn down.
        QvTrace4(0, TRACE_NODE, "CSipCoreConfig(%p)::ShutdownA-The stack is not started.", static_cast<void*>(this));
        if (QV_FAILED(PostMessage(g_pCoreThread, false, eMSG_SHUTDOWN_COMPLETED, nullptr)))
        {
            InternalShutdownCompleted();
        }
        return;
    }
    // The entity, the lists and their commands belong to the core thread (inline when called there).
    if (QV_FAILED(PostMessage(g_pCoreThread, true, eMSG_SHUTDOWN_START, nullptr)))
    {
        InternalShutdownStart();
    }
}

void CSipCoreConfig::InternalShutdownStart()
{
    ms_pEntity->Shutdown();
    if (ms_pSvcHooks != nullptr && ms_pPersistentConnectionList != nullptr)
    {
        ms_pSvcHooks->pfnShutdown(*ms_pPersistentConnectionList);
    }
    ms_pNetworkInterfaceList->ShutdownA(this, reinterpret_cast<void*>(0));
}

void CSipCoreConfig::EvCommandResult(int nResult, void* pOpaque)
{
    if (nResult != 0)
    {
        QvTrace4(0, TRACE_NODE, "CSipCoreConfig(%p)::EvCommandResult-shutdown of a component (%p) failed",
                 static_cast<void*>(this), pOpaque);
    }
    switch (reinterpret_cast<uintptr_t>(pOpaque))
    {
    case 0: ms_pTransportMgr->ShutdownA(*this, reinterpret_cast<void*>(1)); break;
    case 1: ms_pTransactionMgr->ShutdownA(*this, reinterpret_cast<void*>(2)); break;
    case 2:
        // Request contexts still alive keep the stack's objects in use: check again every second.
        if (CSipRequestContext::ms_uReqCtxCount == 0 || !StartReqCtxTimer())
        {
            PostShutdownCompleted();
        }
        break;
    default: QvAssert(false); break;
    }
}

void CSipCoreConfig::PostShutdownCompleted()
{
    if (QV_FAILED(PostMessage(g_pCoreThread, false, eMSG_SHUTDOWN_COMPLETED, nullptr)))
    {
        InternalShutdownCompleted();
    }
}

bool CSipCoreConfig::StartReqCtxTimer()
{
    CSharedPtr<ITimerService> spTimers;
    if (g_pCoreThread == nullptr || QV_FAILED(g_pCoreThread->QueryIf(&IID_ITimerService, spTimers.Receive())) ||
        !spTimers)
    {
        return false;
    }
    ms_bReqCtxTimerRunning = true;
    const QvResult res = spTimers->StartTimer(this, eTIMER_REQUEST_CONTEXTS, uREQ_CTX_CHECK_MS, nullptr,
                                              ITimerService::ePERIODICITY_FROM_NOW);
    if (QV_FAILED(res))
    {
        ms_bReqCtxTimerRunning = false;
        return false;
    }
    return true;
}

void CSipCoreConfig::EvTimerServiceMgrAwaken(bool bStopped, unsigned uTimerId, void* /*pOpaque*/)
{
    if (uTimerId != eTIMER_REQUEST_CONTEXTS || !ms_bReqCtxTimerRunning)
    {
        return;
    }
    if (!bStopped && CSipRequestContext::ms_uReqCtxCount != 0)
    {
        QvTrace4(0, TRACE_NODE, "CSipCoreConfig(%p)::EvTimerServiceMgrAwaken-Waiting for %u request contexts",
                 static_cast<void*>(this), CSipRequestContext::ms_uReqCtxCount.load());
        return;
    }
    // No context left (or the timer was stopped from outside): the shutdown finishes. A timer
    // stopped from its own expiry gets no stop report, so the completion is posted here.
    ms_bReqCtxTimerRunning = false;
    if (!bStopped)
    {
        CSharedPtr<ITimerService> spTimers;
        if (g_pCoreThread != nullptr && QV_SUCCEEDED(g_pCoreThread->QueryIf(&IID_ITimerService, spTimers.Receive())) &&
            spTimers)
        {
            spTimers->StopTimer(this, eTIMER_REQUEST_CONTEXTS);
        }
    }
    PostShutdownCompleted();
}

void CSipCoreConfig::InternalShutdownCompleted()
{
    if (ms_pTransportMgr != nullptr)
    {
        // The transport let go of the list, its observer, with its own shutdown.
        if (ms_pSvcHooks != nullptr)
        {
            ms_pSvcHooks->pfnShutdownCompleted(ms_pPersistentConnectionList);
        }
        ms_pPersistentConnectionList = nullptr;
        ms_pTransportMgr->ReleaseService();
        ms_pTransportMgr = nullptr;
        InternalSetSipDataLogger(nullptr);
        ReleaseEventDriven(ms_pTransactionMgr);
        ReleaseEventDriven(ms_pEntity);
        ReleaseEventDriven(ms_pNetworkInterfaceList);
        ReleaseTlsContextFactory();
        delete g_pPrincipalBuffer;
        g_pPrincipalBuffer = nullptr;
        ReleaseThreads();
        delete ms_pstrUserAgentId;
        ms_pstrUserAgentId = nullptr;
        delete ms_pstrServerId;
        ms_pstrServerId = nullptr;
        CSipPacket::SetEntityId(CString(), CString());
    }
    if (CSipEntity::ms_pCoreUser != nullptr)
    {
        QvTrace4(0, TRACE_NODE, "CSipCoreConfig(%p)::InternalShutdownCompleted-Reporting EvShutdownCompleted()",
                 static_cast<void*>(this));
        ISipCoreUser* pUser = CSipEntity::ms_pCoreUser;
        CSipEntity::ms_pCoreUser = nullptr;
        pUser->EvShutdownCompleted();
    }
    // The hold ShutdownA took.
    m_spShutdownHold.Reset(nullptr);
}

// ---- Posting ----

QvResult CSipCoreConfig::PostMessage(IEComUnknown* pThread, bool bWait, EMessage eMessage, CMarshaler* pParameters)
{
    // Kept alive until the handler has run: a posted message carries this reference, which the
    // handler drops.
    CSharedPtr<CSipCoreConfig> spHold(this);
    CSharedPtr<IMessageService> spService;
    if (pThread == nullptr)
    {
        QvTrace4(0, TRACE_NODE, "CSipCoreConfig(%p)::PostMessage-Message (%d) cannot be posted to a NULL thread",
                 static_cast<void*>(this), static_cast<int>(eMessage));
    }
    else if (QV_FAILED(pThread->QueryIf(&IID_IMessageService, spService.Receive())) || !spService)
    {
        QvTrace4(
            0, TRACE_NODE,
            "CSipCoreConfig(%p)::PostMessage-Message (%d): IID_IMessageService interface not supported by thread (%p)",
            static_cast<void*>(this), static_cast<int>(eMessage), static_cast<void*>(pThread));
        spService.Reset(nullptr);
    }
    QvResult res = resFE_FAIL;
    if (spService)
    {
        res = spService->PostMessage(this, bWait, static_cast<unsigned>(eMessage), pParameters);
    }
    if (QV_FAILED(res))
    {
        return resFE_FAIL;
    }
    spHold.Detach();
    return resS_OK;
}

template <typename... A>
QvResult CSipCoreConfig::PostWaited(IEComUnknown* pThread, EMessage eMessage, const A&... args)
{
    return EventDrivenPosting::PostWaitedWith(
        [&](CMarshaler* pParameters) { return PostMessage(pThread, true, eMessage, pParameters); }, args...);
}

// One handler per message, run on the thread the message went to: it reads the message's
// arguments and returns the operation's result. A nested class reaches the private operations.
struct CSipCoreConfig::SHandlers
{
    using PFNHandler = QvResult (*)(CSipCoreConfig& rThis, CMarshaler* pParameters);

    template <EMessage eMESSAGE>
    static QvResult Timer(CSipCoreConfig&, CMarshaler* pParameters)
    {
        unsigned int uMs = 0;
        Extract(pParameters, uMs);
        return InternalSetTimer(eMESSAGE, uMs);
    }

    template <EMessage eMESSAGE>
    static QvResult TransportValue(CSipCoreConfig&, CMarshaler* pParameters)
    {
        unsigned int uValue = 0;
        Extract(pParameters, uValue);
        return InternalSetTransportValue(eMESSAGE, uValue);
    }

    // The server locator's values, set through its hooks.
    template <void (*SSipCoreSvcHooks::*pmSET)(int)>
    static QvResult LocatorValue(CSipCoreConfig&, CMarshaler* pParameters)
    {
        int nValue = 0;
        Extract(pParameters, nValue);
        if (ms_pSvcHooks != nullptr)
        {
            (ms_pSvcHooks->*pmSET)(nValue);
        }
        return resS_OK;
    }

    static QvResult ConnectionParameters(CSipCoreConfig&, CMarshaler* pParameters)
    {
        unsigned int uTarget = 0;
        unsigned int uMax = 0;
        unsigned int uTimeout = 0;
        Extract(pParameters, uTarget, uMax, uTimeout);
        return InternalSetConnectionParameters(uTarget, uMax, uTimeout);
    }

    static QvResult DataLogger(CSipCoreConfig&, CMarshaler* pParameters)
    {
        ISipDataLogger* pLogger = nullptr;
        Extract(pParameters, pLogger);
        InternalSetSipDataLogger(pLogger);
        return resS_OK;
    }

    static QvResult GetTlsContextFactory(CSipCoreConfig&, CMarshaler* pParameters)
    {
        ISipTlsContextFactory** ppFactory = nullptr;
        Extract(pParameters, ppFactory);
        return InternalGetTlsContextFactory(*ppFactory);
    }

    static QvResult CoreUser(CSipCoreConfig&, CMarshaler* pParameters)
    {
        ISipCoreUser* pUser = nullptr;
        Extract(pParameters, pUser);
        CSipEntity::ms_pCoreUser = pUser;
        return resS_OK;
    }

    static QvResult AddLocalAddress(CSipCoreConfig&, CMarshaler* pParameters)
    {
        SAddArgs* pArgs = nullptr;
        Extract(pParameters, pArgs);
        pArgs->bListsTaken = true;
        if (ms_pNetworkInterfaceList == nullptr)
        {
            delete pArgs->pvecstrHostNames;
            delete pArgs->pvecNetworks;
            return resFE_INVALID_STATE;
        }
        return ms_pNetworkInterfaceList->AddLocalAddress(*pArgs->pAddress, pArgs->pvecstrHostNames, pArgs->pvecNetworks,
                                                         *pArgs->ppHandle);
    }

    static QvResult Listen(CSipCoreConfig&, CMarshaler* pParameters)
    {
        SListenArgs* pArgs = nullptr;
        Extract(pParameters, pArgs);
        if (ms_pNetworkInterfaceList == nullptr)
        {
            return resFE_INVALID_STATE;
        }
        return ms_pNetworkInterfaceList->ListenA(pArgs->opqAddress, pArgs->uPort, pArgs->eTransport, pArgs->pUser,
                                                 pArgs->pOpaque, *pArgs->ppListenHandle);
    }

    // The interface list's operations: fn(rList, rArgs) once the list exists.
    template <typename F>
    static QvResult OnList(CMarshaler* pParameters, F&& fn)
    {
        SListArgs* pArgs = nullptr;
        Extract(pParameters, pArgs);
        if (ms_pNetworkInterfaceList == nullptr)
        {
            return resFE_INVALID_STATE;
        }
        return fn(*ms_pNetworkInterfaceList, *pArgs);
    }

    static QvResult RemoveLocalAddress(CSipCoreConfig&, CMarshaler* pParameters)
    {
        return OnList(pParameters, [](CSipNetworkInterfaceList& rList, SListArgs& rArgs) {
            return rList.RemoveLocalAddress(rArgs.opqHandle);
        });
    }

    static QvResult StopListening(CSipCoreConfig&, CMarshaler* pParameters)
    {
        return OnList(pParameters, [](CSipNetworkInterfaceList& rList, SListArgs& rArgs) {
            return rList.StopListeningA(rArgs.opqHandle, rArgs.pUser, rArgs.pOpaque);
        });
    }

    static QvResult EntityId(CSipCoreConfig&, CMarshaler* pParameters)
    {
        return OnList(pParameters, [](CSipNetworkInterfaceList& rList, SListArgs& rArgs) {
            return rList.SetEntityId(rArgs.opqHandle, rArgs.uEntityId);
        });
    }

    static QvResult GetInterfaceList(CSipCoreConfig&, CMarshaler* pParameters)
    {
        return OnList(pParameters, [](CSipNetworkInterfaceList& rList, SListArgs& rArgs) {
            rList.GetNetworkInterfaceList(*rArgs.pvecOut);
            return resS_OK;
        });
    }

    static QvResult CommaSeparatedHeader(CSipCoreConfig&, CMarshaler* pParameters)
    {
        ESipHeaderType eType = eHDR_ACCEPT;
        ECommaSeparatedHeaderConfig eConfig = eCOMMA_SEPARATED;
        Extract(pParameters, eType, eConfig);
        return InternalSetCommaSeparatedHeader(eType, eConfig);
    }

    static QvResult HeaderForm(CSipCoreConfig&, CMarshaler* pParameters)
    {
        EHeaderFormPreference ePreference = eLONG_FORM;
        Extract(pParameters, ePreference);
        CSipHeader::ms_bUseShortName = ePreference == eCOMPACT_FORM;
        return resS_OK;
    }

    static QvResult MultipleViasCheck(CSipCoreConfig&, CMarshaler* pParameters)
    {
        bool bCheck = false;
        std::unique_ptr<CVector<CString>>* ppOwned = nullptr;
        Extract(pParameters, bCheck, ppOwned);
        return CSipParserSvc::SetUaResponseMultipleViasCheck(bCheck, ppOwned->release());
    }

    static QvResult IgnoreTopViaSentBy(CSipCoreConfig&, CMarshaler* pParameters)
    {
        bool bIgnore = false;
        Extract(pParameters, bIgnore);
        CSipParserSvc::IgnoreTopViaSentByInReceivedResponses(bIgnore);
        return resS_OK;
    }

    static QvResult PrincipalBufferSize(CSipCoreConfig&, CMarshaler* pParameters)
    {
        unsigned int uSize = 0;
        Extract(pParameters, uSize);
        return InternalSetPrincipalBufferSize(uSize);
    }

    static QvResult PacketInspector(CSipCoreConfig&, CMarshaler* pParameters)
    {
        PFNPacketInspector pfn = nullptr;
        Extract(pParameters, pfn);
        CSipParserSvc::ms_pfnTransportPacketInspector = pfn;
        return resS_OK;
    }

    static QvResult PacketModifier(CSipCoreConfig&, CMarshaler* pParameters)
    {
        PFNPacketModifier pfn = nullptr;
        Extract(pParameters, pfn);
        CSipParserSvc::ms_pfnTransportPacketModifier = pfn;
        return resS_OK;
    }

    static QvResult UdpSizeThreshold(CSipCoreConfig&, CMarshaler* pParameters)
    {
        unsigned int uBytes = 0;
        Extract(pParameters, uBytes);
        if (ms_pSvcHooks != nullptr)
        {
            ms_pSvcHooks->pfnSetUdpMaxSizeThreshold(uBytes);
        }
        return resS_OK;
    }

    static QvResult CSeq64Bits(CSipCoreConfig&, CMarshaler* pParameters)
    {
        bool bSupported = false;
        Extract(pParameters, bSupported);
        ms_b64bitsSequenceNumberSupported = bSupported;
        CSipParserSvc::ms_b64bitsSequenceNumberSupported = bSupported;
        return resS_OK;
    }

    static QvResult HandshakeValidator(CSipCoreConfig&, CMarshaler* pParameters)
    {
        PFNHandshakeValidator pfn = nullptr;
        bool bOverride = false;
        Extract(pParameters, pfn, bOverride);
        return InternalSetHandshakeValidator(pfn, bOverride);
    }

    static QvResult TlsSessionCacheSize(CSipCoreConfig&, CMarshaler* pParameters)
    {
        unsigned int uSize = 0;
        Extract(pParameters, uSize);
        return CSipClientSocket::SetTlsSessionCacheMaxSize(uSize);
    }

    static QvResult SocketClosureType(CSipCoreConfig&, CMarshaler* pParameters)
    {
        ISocket::ECloseBehavior eBehavior = ISocket::eCLOSE_GRACEFUL;
        Extract(pParameters, eBehavior);
        ms_eSocketClosure = eBehavior;
        return resS_OK;
    }

    static QvResult ForceVisibleAddress(CSipCoreConfig&, CMarshaler* pParameters)
    {
        void* opqAddress = nullptr;
        std::unique_ptr<CHostPort>* ppOwned = nullptr;
        Extract(pParameters, opqAddress, ppOwned);
        if (ms_pNetworkInterfaceList == nullptr)
        {
            return resFE_INVALID_STATE;
        }
        return ms_pNetworkInterfaceList->ForceVisibleLocalAddress(opqAddress, ppOwned->release());
    }

    static QvResult DefaultContactMatchingType(CSipCoreConfig&, CMarshaler* pParameters)
    {
        unsigned int uType = 0;
        Extract(pParameters, uType);
        if ((uType & 0x7u) == 0)
        {
            QvTrace4(0, TRACE_NODE,
                     "CSipCoreConfig(static)::SetDefaultRegistrationContactMatchingType-Invalid argument.");
            return resFE_INVALID_ARGUMENT;
        }
        ms_uDefaultContactMatchingType = uType;
        return ms_pfnSetDefaultContactMatchingType != nullptr ? ms_pfnSetDefaultContactMatchingType(uType) : resS_OK;
    }

    static QvResult ShutdownStart(CSipCoreConfig& rThis, CMarshaler*)
    {
        rThis.InternalShutdownStart();
        return resS_OK;
    }

    // Releases the reference ShutdownA took; the posting's own goes after the handler.
    static QvResult ShutdownCompleted(CSipCoreConfig& rThis, CMarshaler*)
    {
        rThis.InternalShutdownCompleted();
        return resS_OK;
    }

    // The message's handler; null for a number that names none.
    static PFNHandler Find(unsigned uMessage)
    {
        static constexpr struct
        {
            EMessage eMessage;
            PFNHandler pfnHandler;
        } astHandlers[] = {
            {eMSG_T1, &Timer<eMSG_T1>},
            {eMSG_T2, &Timer<eMSG_T2>},
            {eMSG_T4, &Timer<eMSG_T4>},
            {eMSG_TIMEOUT_TIMER, &Timer<eMSG_TIMEOUT_TIMER>},
            {eMSG_TIMER_B, &Timer<eMSG_TIMER_B>},
            {eMSG_TIMER_D, &Timer<eMSG_TIMER_D>},
            {eMSG_TIMER_F, &Timer<eMSG_TIMER_F>},
            {eMSG_TIMER_H, &Timer<eMSG_TIMER_H>},
            {eMSG_TIMER_J, &Timer<eMSG_TIMER_J>},
            {eMSG_MAX_SEND_BUFFER, &TransportValue<eMSG_MAX_SEND_BUFFER>},
            {eMSG_MAX_PAYLOAD, &TransportValue<eMSG_MAX_PAYLOAD>},
            {eMSG_MAX_RECEIVE_PACKET, &TransportValue<eMSG_MAX_RECEIVE_PACKET>},
            {eMSG_CONNECTION_PARAMETERS, &ConnectionParameters},
            {eMSG_DATA_LOGGER, &DataLogger},
            {eMSG_GET_TLS_CONTEXT_FACTORY, &GetTlsContextFactory},
            {eMSG_CORE_USER, &CoreUser},
            {eMSG_ADD_LOCAL_ADDRESS, &AddLocalAddress},
            {eMSG_LISTEN, &Listen},
            {eMSG_REMOVE_LOCAL_ADDRESS, &RemoveLocalAddress},
            {eMSG_STOP_LISTENING, &StopListening},
            {eMSG_ENTITY_ID, &EntityId},
            {eMSG_GET_INTERFACE_LIST, &GetInterfaceList},
            {eMSG_COMMA_SEPARATED_HEADER, &CommaSeparatedHeader},
            {eMSG_HEADER_FORM, &HeaderForm},
            {eMSG_MULTIPLE_VIAS_CHECK, &MultipleViasCheck},
            {eMSG_IGNORE_TOP_VIA_SENT_BY, &IgnoreTopViaSentBy},
            {eMSG_PRINCIPAL_BUFFER_SIZE, &PrincipalBufferSize},
            {eMSG_PACKET_INSPECTOR, &PacketInspector},
            {eMSG_PACKET_MODIFIER, &PacketModifier},
            {eMSG_UDP_SIZE_THRESHOLD, &UdpSizeThreshold},
            {eMSG_SUPPORTED_TRANSPORTS, &LocatorValue<&SSipCoreSvcHooks::pfnSetSupportedSipTransport>},
            {eMSG_SUPPORTED_DNS_QUERIES, &LocatorValue<&SSipCoreSvcHooks::pfnSetSupportedDnsQueries>},
            {eMSG_FAILOVER_MODE, &LocatorValue<&SSipCoreSvcHooks::pfnSetFailoverMode>},
            {eMSG_IP_VERSION, &LocatorValue<&SSipCoreSvcHooks::pfnSetSupportedIpVersion>},
            {eMSG_CSEQ_64_BITS, &CSeq64Bits},
            {eMSG_HANDSHAKE_VALIDATOR, &HandshakeValidator},
            {eMSG_TLS_SESSION_CACHE_SIZE, &TlsSessionCacheSize},
            {eMSG_SOCKET_CLOSURE_TYPE, &SocketClosureType},
            {eMSG_FORCE_VISIBLE_ADDRESS, &ForceVisibleAddress},
            {eMSG_DEFAULT_CONTACT_MATCHING_TYPE, &DefaultContactMatchingType},
            {eMSG_SHUTDOWN_START, &ShutdownStart},
            {eMSG_SHUTDOWN_COMPLETED, &ShutdownCompleted},
        };
        for (const auto& rstEntry : astHandlers)
        {
            if (static_cast<unsigned>(rstEntry.eMessage) == uMessage)
            {
                return rstEntry.pfnHandler;
            }
        }
        return nullptr;
    }
};

void CSipCoreConfig::EvMessageServiceMgrAwaken(bool /*bPosterWaits*/, unsigned uMessage, CMarshaler* pParameters)
{
    // The reference taken when posting, dropped once the handler has run.
    const auto spPosted = AdoptShared(this);
    // Every message but the shutdown's carries the poster's result address first.
    QvResult* pResult = nullptr;
    Extract(pParameters, pResult);
    QvResult res = resS_OK;
    const SHandlers::PFNHandler pfnHandler = SHandlers::Find(uMessage);
    QvAssert(pfnHandler != nullptr);
    if (pfnHandler != nullptr)
    {
        res = pfnHandler(*this, pParameters);
    }
    if (pResult != nullptr)
    {
        *pResult = res;
    }
}

// ---- Transaction timers ----

QvResult CSipCoreConfig::InternalSetTimer(EMessage eMessage, unsigned int uMs)
{
    switch (eMessage)
    {
    case eMSG_T1: CSipTransaction::ms_uGlobalT1Ms = uMs; break;
    case eMSG_T2: CSipTransaction::ms_uGlobalT2Ms = uMs; break;
    case eMSG_T4: CSipTransaction::ms_uGlobalT4Ms = uMs; break;
    case eMSG_TIMEOUT_TIMER: CSipTransaction::ms_uTimeoutTimerMs = uMs; break;
    case eMSG_TIMER_B: CSipClientInviteTransaction::ms_uTimerBMs = uMs; break;
    case eMSG_TIMER_D: CSipClientInviteTransaction::ms_uTimerDMs = uMs; break;
    case eMSG_TIMER_F: CSipClientNonInviteTransaction::ms_uTimerFMs = uMs; break;
    case eMSG_TIMER_H: CSipServerInviteTransaction::ms_uTimerHMs = uMs; break;
    case eMSG_TIMER_J: CSipServerNonInviteTransaction::ms_uTimerJMs = uMs; break;
    default: return resFE_INVALID_ARGUMENT;
    }
    return resS_OK;
}

// The value setters: each posts its value to the thread that reads it and waits until it is
// stored there (InternalSetTimer, InternalSetTransportValue).
#define KV_POSTED_VALUE_SETTER(NAME, THREAD, MESSAGE)                                                                  \
    QvResult CSipCoreConfig::NAME(unsigned int uValue)                                                                 \
    {                                                                                                                  \
        return PostWaited(THREAD, MESSAGE, uValue);                                                                    \
    }
KV_POSTED_VALUE_SETTER(SetT1, g_pTransactionThread, eMSG_T1)
KV_POSTED_VALUE_SETTER(SetT2, g_pTransactionThread, eMSG_T2)
KV_POSTED_VALUE_SETTER(SetT4, g_pTransactionThread, eMSG_T4)
KV_POSTED_VALUE_SETTER(SetTimeoutTimer, g_pTransactionThread, eMSG_TIMEOUT_TIMER)
KV_POSTED_VALUE_SETTER(SetTimerB, g_pTransactionThread, eMSG_TIMER_B)
KV_POSTED_VALUE_SETTER(SetTimerD, g_pTransactionThread, eMSG_TIMER_D)
KV_POSTED_VALUE_SETTER(SetTimerF, g_pTransactionThread, eMSG_TIMER_F)
KV_POSTED_VALUE_SETTER(SetTimerH, g_pTransactionThread, eMSG_TIMER_H)
KV_POSTED_VALUE_SETTER(SetTimerJ, g_pTransactionThread, eMSG_TIMER_J)
KV_POSTED_VALUE_SETTER(SetMaxSendBufferSize, g_pTransportThread, eMSG_MAX_SEND_BUFFER)
KV_POSTED_VALUE_SETTER(SetMaxPayloadSize, g_pTransportThread, eMSG_MAX_PAYLOAD)
KV_POSTED_VALUE_SETTER(SetMaxReceivePacketSize, g_pTransportThread, eMSG_MAX_RECEIVE_PACKET)
#undef KV_POSTED_VALUE_SETTER

// ---- Transport values ----

QvResult CSipCoreConfig::InternalSetTransportValue(EMessage eMessage, unsigned int uValue)
{
    switch (eMessage)
    {
    case eMSG_MAX_SEND_BUFFER: CSipClientSocket::ms_uMaxBufferSize = uValue; break;
    case eMSG_MAX_PAYLOAD: CSipParserSvc::ms_uMaxPayloadSize = uValue; break;
    case eMSG_MAX_RECEIVE_PACKET: CSipParserSvc::ms_uMaxReceivePacketSize = uValue; break;
    default: return resFE_INVALID_ARGUMENT;
    }
    return resS_OK;
}

QvResult CSipCoreConfig::InternalSetConnectionParameters(unsigned int uTarget, unsigned int uMax,
                                                         unsigned int uTimeoutSec)
{
    const QvResult res = CSipConnectionSvc::SetConnectionParameters(uTarget, uMax, uTimeoutSec);
    if (QV_FAILED(res))
    {
        QvTrace4(0, TRACE_NODE,
                 "CSipCoreConfig(static)::InternalSetConnectionParameters-Unable to set the connection parameters with "
                 "these values: uNumConnectionTarget (%d) uMaxNumberOfConnections (%d) uInactivityTimeoutSec (%d)",
                 uTarget, uMax, uTimeoutSec);
    }
    // The refusal goes back to the caller: the previous values stay in force.
    return res;
}

QvResult CSipCoreConfig::SetConnectionParameters(unsigned int uNumConnectionTarget,
                                                 unsigned int uMaxNumberOfConnections,
                                                 unsigned int uInactivityTimeoutSec)
{
    return PostWaited(g_pTransportThread, eMSG_CONNECTION_PARAMETERS, uNumConnectionTarget, uMaxNumberOfConnections,
                      uInactivityTimeoutSec);
}

void CSipCoreConfig::InternalSetSipDataLogger(ISipDataLogger* pLogger)
{
    if (ms_pDefaultDataLogger != nullptr && static_cast<ISipDataLogger*>(ms_pDefaultDataLogger) != pLogger)
    {
        delete ms_pDefaultDataLogger;
        ms_pDefaultDataLogger = nullptr;
    }
    ms_pCurrentDataLogger = pLogger;
    g_pSipDataLogger = pLogger;
}

void CSipCoreConfig::SetSipDataLogger(ISipDataLogger* pLogger)
{
    if (QV_FAILED(PostWaited(g_pTransportThread, eMSG_DATA_LOGGER, pLogger)))
    {
        QvTrace4(0, TRACE_NODE, "CSipCoreConfig(%p)::SetSipDataLogger-Unable to post the message",
                 static_cast<void*>(this));
    }
}

QvResult CSipCoreConfig::InternalGetTlsContextFactory(ISipTlsContextFactory*& rpFactory)
{
    if (ms_pTlsContextFactory == nullptr)
    {
        const QvResult res = CreateEComInstance(&CLSID_CSipTlsContextFactory, nullptr, &IID_ISipTlsContextFactory,
                                                reinterpret_cast<void**>(&ms_pTlsContextFactory));
        if (QV_FAILED(res))
        {
            ms_pTlsContextFactory = nullptr;
            return res;
        }
    }
    rpFactory = CSharedPtr<ISipTlsContextFactory>(ms_pTlsContextFactory).Detach();
    return resS_OK;
}

QvResult CSipCoreConfig::GetTlsContextFactory(ISipTlsContextFactory*& rpFactory)
{
    rpFactory = nullptr;
    QvResult resOperation = resS_OK;
    QvResult* pResult = &resOperation;
    ISipTlsContextFactory** ppFactory = &rpFactory;
    // A post that fails is told apart from a factory that cannot be made.
    if (QV_FAILED(EventDrivenPosting::PackAndPost(
            [&](CMarshaler* pParameters) {
                return PostMessage(g_pTransportThread, true, eMSG_GET_TLS_CONTEXT_FACTORY, pParameters);
            },
            pResult, ppFactory)))
    {
        QvTrace4(0, TRACE_NODE, "CSipCoreConfig(%p)::GetTlsContextFactory-Unable to post the message",
                 static_cast<void*>(this));
        return resFE_INVALID_STATE;
    }
    return resOperation;
}

// ---- Header forms, parser and sockets ----

bool CSipCoreConfig::IsStarted(bool bNeedTransactionThread, bool bNeedTransportMgr, const char* pszOperation)
{
    if (g_pCoreThread == nullptr || ms_pNetworkInterfaceList == nullptr ||
        (bNeedTransactionThread && g_pTransactionThread == nullptr) ||
        (bNeedTransportMgr && ms_pTransportMgr == nullptr))
    {
        QvTrace4(0, TRACE_NODE, "CSipCoreConfig(%p)::%s-The stack must be started first.", static_cast<void*>(this),
                 pszOperation);
        return false;
    }
    return true;
}

QvResult CSipCoreConfig::InternalSetCommaSeparatedHeader(ESipHeaderType eType, ECommaSeparatedHeaderConfig eConfig)
{
    if (static_cast<unsigned int>(eType) >= uHEADER_TYPE_COUNT)
    {
        return resFE_INVALID_ARGUMENT;
    }
    if ((g_astHeaderDescriptor[eType].uFlags & uHDRFLAG_COMMA_SEPARATED) == 0)
    {
        QvTrace4(0, TRACE_NODE,
                 "CSipCoreConfig(static)::InternalSetCommaSeparatedHeader-Header '%s' cannot be combined",
                 QvGetHeaderLongName(eType));
        return resFE_FAIL;
    }
    QvSetGenCombined(eType, eConfig == eCOMMA_SEPARATED);
    return resS_OK;
}

QvResult CSipCoreConfig::SetCommaSeparatedHeader(ESipHeaderType eType, ECommaSeparatedHeaderConfig eConfig)
{
    return PostWaited(g_pTransportThread, eMSG_COMMA_SEPARATED_HEADER, eType, eConfig);
}

QvResult CSipCoreConfig::SetHeaderFormPreference(EHeaderFormPreference ePreference)
{
    return PostWaited(g_pTransportThread, eMSG_HEADER_FORM, ePreference);
}

QvResult CSipCoreConfig::SetUaResponseMultipleViasCheck(bool bCheck, CVector<CString>* pvecstrProxyIds)
{
    // Handed over only when the handler runs; otherwise the vector is still ours.
    std::unique_ptr<CVector<CString>> pOwned(pvecstrProxyIds);
    std::unique_ptr<CVector<CString>>* ppOwned = &pOwned;
    return PostWaited(g_pTransportThread, eMSG_MULTIPLE_VIAS_CHECK, bCheck, ppOwned);
}

QvResult CSipCoreConfig::IgnoreTopViaSentByInReceivedResponses(bool bIgnore)
{
    return PostWaited(g_pTransportThread, eMSG_IGNORE_TOP_VIA_SENT_BY, bIgnore);
}

QvResult CSipCoreConfig::AddViaRportParam(bool bAdd)
{
    if (ms_pSvcHooks != nullptr)
    {
        ms_pSvcHooks->pfnSetAddRport(bAdd);
    }
    return resS_OK;
}

QvResult CSipCoreConfig::ForceVisibleLocalAddress(void* opqAddress, CHostPort* pHostPort)
{
    // Handed over only when the handler runs; otherwise the address is still ours.
    COwned<CHostPort> pOwned(pHostPort);
    if (g_pCoreThread == nullptr)
    {
        QvTrace4(0, TRACE_NODE, "CSipCoreConfig(%p)::ForceVisibleLocalAddress-The stack must be started first.",
                 static_cast<void*>(this));
        return resFE_INVALID_STATE;
    }
    if (opqAddress == nullptr)
    {
        QvTrace4(0, TRACE_NODE, "CSipCoreConfig(%p)::ForceVisibleLocalAddress-opqAddress (%p) parameter is invalid.",
                 static_cast<void*>(this), opqAddress);
        return resFE_INVALID_ARGUMENT;
    }
    if (ms_pNetworkInterfaceList == nullptr)
    {
        QvTrace4(0, TRACE_NODE,
                 "CSipCoreConfig(%p)::ForceVisibleLocalAddress-The stack's network layer must be started first.",
                 static_cast<void*>(this));
        return resFE_INVALID_STATE;
    }
    COwned<CHostPort>* ppOwned = &pOwned;
    return PostWaited(g_pCoreThread, eMSG_FORCE_VISIBLE_ADDRESS, opqAddress, ppOwned);
}

QvResult CSipCoreConfig::UpdateParserGrammar(unsigned int uCharacter, bool bAllowed, CToken::ECharSet eCharSet)
{
    return CToken::SetParserGrammar(uCharacter, bAllowed, eCharSet);
}

QvResult CSipCoreConfig::InternalSetPrincipalBufferSize(unsigned int uSize)
{
    if (g_pPrincipalBuffer != nullptr && g_pPrincipalBuffer->GetSize() > uSize)
    {
        delete g_pPrincipalBuffer;
        g_pPrincipalBuffer = nullptr;
    }
    if (g_pPrincipalBuffer == nullptr)
    {
        g_pPrincipalBuffer = new (std::nothrow) CBlob();
    }
    if (g_pPrincipalBuffer == nullptr || QV_FAILED(g_pPrincipalBuffer->ReserveCapacity(uSize)))
    {
        QvTrace4(0, TRACE_NODE,
                 "CSipCoreConfig(static)::InternalSetPrincipalBufferSize-Unable to reserve %d bytes for the principal "
                 "buffer",
                 uSize);
        return resFE_FAIL;
    }
    return resS_OK;
}

QvResult CSipCoreConfig::SetPrincipalBufferSize(unsigned int uSize)
{
    return PostWaited(g_pTransportThread, eMSG_PRINCIPAL_BUFFER_SIZE, uSize);
}

void CSipCoreConfig::SetUdpMaxSizeThreshold(unsigned int uBytes)
{
    // 0: no threshold at all.
    PostWaited(g_pCoreThread, eMSG_UDP_SIZE_THRESHOLD, uBytes == 0 ? 0xFFFFFFFFu : uBytes);
}

QvResult CSipCoreConfig::SetPacketInspectorCallback(PFNPacketInspector pfnInspector)
{
    return PostWaited(g_pTransportThread, eMSG_PACKET_INSPECTOR, pfnInspector);
}

QvResult CSipCoreConfig::SetPacketModifierCallback(PFNPacketModifier pfnModifier)
{
    return PostWaited(g_pTransportThread, eMSG_PACKET_MODIFIER, pfnModifier);
}

// The server locator owns these values, on the resolver thread.
void CSipCoreConfig::SetSupportedSipTransport(int nTransports)
{
    PostWaited(g_pResolverThread, eMSG_SUPPORTED_TRANSPORTS, nTransports);
}
void CSipCoreConfig::SetSupportedDnsQueries(int nQueries)
{
    PostWaited(g_pResolverThread, eMSG_SUPPORTED_DNS_QUERIES, nQueries);
}
void CSipCoreConfig::SetFailoverMode(EFailoverMode eMode)
{
    PostWaited(g_pResolverThread, eMSG_FAILOVER_MODE, static_cast<int>(eMode));
}
ISipCoreConfig::EIpVersionConfig CSipCoreConfig::GetSupportedIpVersion()
{
    return ms_pSvcHooks != nullptr ? static_cast<EIpVersionConfig>(ms_pSvcHooks->pfnGetSupportedIpVersion())
                                   : eIP_VERSION_DEFAULT;
}
void CSipCoreConfig::SetSupportedIpVersion(EIpVersionConfig eVersion)
{
    PostWaited(g_pResolverThread, eMSG_IP_VERSION, static_cast<int>(eVersion));
}

void CSipCoreConfig::SetCSeq64BitsSupport(bool bSupported)
{
    if (QV_FAILED(PostWaited(g_pTransportThread, eMSG_CSEQ_64_BITS, bSupported)))
    {
        QvTrace4(0, TRACE_NODE, "CSipCoreConfig(%p)::SetCSeq64BitsSupport-Unable to post the message",
                 static_cast<void*>(this));
    }
}

QvResult CSipCoreConfig::InternalSetHandshakeValidator(PFNHandshakeValidator pfnValidator, bool bOverride)
{
    if (bOverride)
    {
        // A validator never replaces the built-in peer checks: it can only refuse more peers.
        QvTrace4(0, TRACE_NODE,
                 "CSipCoreConfig(static)::InternalSetHandshakeValidator-The validator is added to the built-in TLS "
                 "checks; they are not overridden.");
    }
    CSipClientSocket::SetHandshakeValidator(pfnValidator, false);
    return resS_OK;
}

QvResult CSipCoreConfig::SetHandshakeValidatorCallback(PFNHandshakeValidator pfnValidator, bool bOverride)
{
    return PostWaited(g_pTransportThread, eMSG_HANDSHAKE_VALIDATOR, pfnValidator, bOverride);
}

QvResult CSipCoreConfig::SetTlsSessionCacheMaxSize(unsigned int uMaxSize)
{
    if (uMaxSize == 0)
    {
        return resFE_INVALID_ARGUMENT;
    }
    return PostWaited(g_pTransportThread, eMSG_TLS_SESSION_CACHE_SIZE, uMaxSize);
}

// ---- Observers, lists and policies ----

QvResult CSipCoreConfig::AddTransportObserverA(ISipTransportObserver* pObserver,
                                               ISipTransportObserver::EInsertObserverPriority ePriority)
{
    if (ms_pTransportMgr == nullptr)
    {
        QvTrace4(0, TRACE_NODE, "CSipCoreConfig(%p)::AddTransportObserverA-The stack must be started first.",
                 static_cast<void*>(this));
        return resFE_INVALID_STATE;
    }
    ms_pTransportMgr->AddObserverA(pObserver, ePriority);
    return resS_OK;
}

QvResult CSipCoreConfig::RemoveTransportObserverA(ISipTransportObserver* pObserver)
{
    if (ms_pTransportMgr == nullptr)
    {
        QvTrace4(0, TRACE_NODE, "CSipCoreConfig(%p)::RemoveTransportObserverA-The stack must be started first.",
                 static_cast<void*>(this));
        return resFE_INVALID_STATE;
    }
    ms_pTransportMgr->RemoveObserverA(pObserver);
    return resS_OK;
}

CSipPersistentConnectionList* CSipCoreConfig::GetPersistentConnectionList()
{
    return ms_pPersistentConnectionList;
}

void CSipCoreConfig::SetDefaultDialogMatcherList(CSipDialogMatcherList& rList)
{
    ms_pDefaultDialogMatcherList = &rList;
    // Where the user-agent services look for it.
    CSipDialogMatcherList::ms_pDefaultDialogMatcherList = &rList;
}

void CSipCoreConfig::SetConnectionBlacklistInstance(CSipConnectionBlacklist* pBlacklist)
{
    if (ms_pSvcHooks != nullptr)
    {
        ms_pSvcHooks->pfnSetBlacklist(pBlacklist);
    }
}

CSipConnectionBlacklist* CSipCoreConfig::GetConnectionBlacklistInstance()
{
    return ms_pSvcHooks != nullptr ? ms_pSvcHooks->pfnGetBlacklist() : nullptr;
}

QvResult CSipCoreConfig::SetDefaultRegistrationContactMatchingType(unsigned int uType)
{
    if (!IsStarted(false, false, "SetDefaultRegistrationContactMatchingType"))
    {
        return resFE_INVALID_STATE;
    }
    return PostWaited(g_pCoreThread, eMSG_DEFAULT_CONTACT_MATCHING_TYPE, uType);
}

QvResult CSipCoreConfig::SetSocketClosureType(ISocket::ECloseBehavior eBehavior)
{
    if (!IsStarted(true, false, "SetSocketClosureType"))
    {
        return resFE_INVALID_STATE;
    }
    return PostWaited(g_pCoreThread, eMSG_SOCKET_CLOSURE_TYPE, eBehavior);
}

void CSipCoreConfig::SetClientAuthUnknownQopBehavior(int nBehavior)
{
    // The digest client authentication keeps this behaviour.
    if (ms_pfnSetClientAuthUnknownQopBehavior != nullptr)
    {
        ms_pfnSetClientAuthUnknownQopBehavior(nBehavior);
    }
}
