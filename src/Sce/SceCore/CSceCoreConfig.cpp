#include "Sce/SceCore/CSceCoreConfig.h"

#include <new>

#include "Framework/Basic/CSharedPtr.h"
#include "Framework/Basic/QvAssert.h"
#include "Framework/ECom/EComFactory.h"
#include "Framework/ECom/EComUtils.h"
#include "Framework/Kernel/CThread.h"
#include "Framework/ServicingThread/CServicingThread.h"
#include "Framework/ServicingThread/IActivationService.h"
#include "Sce/SceCore/CSceRequestDispatcher.h"
#include "Sce/SceCore/CSceUserList.h"
#include "Sce/SceCore/SceCoreTrace.h"
#include "Sce/SceSipTypes/SceInstanceId.h"
#include "SipStack/SipParser/CHostPort.h"
#include "SipStack/SipCore/ISipCoreConfig.h"

uint32_t CSceCoreConfig::ms_uMethods = 0;
uint32_t CSceCoreConfig::ms_uExtensions = 0;
uint32_t CSceCoreConfig::ms_uPayloads = 0;
uint32_t CSceCoreConfig::ms_uEvents = 0;
CSceUserList* CSceCoreConfig::ms_pCoreUserList = nullptr;
CSceRequestDispatcher* CSceCoreConfig::ms_pCoreRequestDispatcher = nullptr;
std::atomic<int> CSceCoreConfig::ms_nSceState{0};
bool CSceCoreConfig::ms_bIgnoreTopViaSentBy = false;
CVector<CSceCoreConfig::SStartupShutdownCallbacks*>* CSceCoreConfig::ms_pvecstStartupShutdownCallbacks = nullptr;
CVector<const SEComGuid*>* CSceCoreConfig::g_pvecRegisteredClassId = nullptr;

namespace
{
// As the user list's, but the creation's result goes to rres.
CSharedPtr<ISipCoreConfig> NewStackConfigChecked(QvResult& rres)
{
    CSharedPtr<ISipCoreConfig> spConfig;
    rres = CreateEComInstance(&CLSID_CSipCoreConfig, nullptr, &IID_ISipCoreConfig, spConfig.Receive());
    return spConfig;
}

// A servicing thread of the stack running in a thread of its own.
QvResult NewActiveThread(const char* pszName, CSharedPtr<IEComUnknown>& rspThread)
{
    CSharedPtr<IActivationService> spActivation;
    QvResult res =
        CreateEComInstance(&CLSID_CServicingThread, nullptr, &IID_IActivationService, spActivation.Receive());
    if (QV_FAILED(res))
    {
        return res;
    }
    rspThread.Reset(spActivation.Get());
    return spActivation->Activate(pszName, 0, CThread::eNORMAL);
}
}  // namespace

CSceCoreConfig::CSceCoreConfig(IEComUnknown* pOuter) : CEComDelegatingUnknown(pOuter), m_pShutdownMgr(nullptr)
{
}

CSceCoreConfig::~CSceCoreConfig()
{
}

QvResult CSceCoreConfig::CreateInstance(IEComUnknown* pOuter, CEComUnknown** ppCreated)
{
    if (ppCreated == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    *ppCreated = new (std::nothrow) CSceCoreConfig(pOuter);
    return *ppCreated != nullptr ? resS_OK : resFE_OUT_OF_MEMORY;
}

QvResult CSceCoreConfig::NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface)
{
    if (pIid != nullptr && ppInterface != nullptr)
    {
        if (IsEqualSEComGuid(pIid, &IID_ISceCoreConfig))
        {
            *ppInterface = CSharedPtr<ISceCoreConfig>(this).Detach();
            return resS_OK;
        }
        if (IsEqualSEComGuid(pIid, &IID_ISceUserConfigRegistry))
        {
            *ppInterface = CSharedPtr<ISceUserConfigRegistry>(this).Detach();
            return resS_OK;
        }
    }
    return CEComDelegatingUnknown::NonDelegatingQueryIf(pIid, ppInterface);
}

QvResult CSceCoreConfig::InitializeCSceCoreConfig()
{
    const QvResult res = RegisterECom(&CLSID_CSceCoreConfig, &CSceCoreConfig::CreateInstance);
    ms_uMethods = 0;
    ms_uExtensions = 0;
    ms_uPayloads = 0;
    ms_uEvents = 0;
    ms_nSceState = 0;
    ms_pCoreUserList = new (std::nothrow) CSceUserList();
    ms_pCoreRequestDispatcher = new (std::nothrow) CSceRequestDispatcher();
    ms_pvecstStartupShutdownCallbacks = new (std::nothrow) CVector<SStartupShutdownCallbacks*>();
    g_pvecRegisteredClassId = new (std::nothrow) CVector<const SEComGuid*>();
    if (ms_pCoreUserList == nullptr || ms_pCoreRequestDispatcher == nullptr ||
        ms_pvecstStartupShutdownCallbacks == nullptr || g_pvecRegisteredClassId == nullptr)
    {
        FinalizeCSceCoreConfig();
        return resFE_OUT_OF_MEMORY;
    }
    ms_pCoreUserList->SetDispatcher(ms_pCoreRequestDispatcher);
    g_pvecRegisteredClassId->ReserveCapacity(10);
    return res;
}

void CSceCoreConfig::FinalizeCSceCoreConfig()
{
    if (ms_pCoreUserList != nullptr)
    {
        QvTrace4(0, &g_stSceCoreConfig,
                 "CSceCoreConfig(static)::FinalizeCSceCoreConfig-Deleting the core user list (%p).",
                 static_cast<void*>(ms_pCoreUserList));
        delete ms_pCoreUserList;
        ms_pCoreUserList = nullptr;
    }
    if (ms_pCoreRequestDispatcher != nullptr)
    {
        QvTrace4(0, &g_stSceCoreConfig,
                 "CSceCoreConfig(static)::FinalizeCSceCoreConfig-Deleting the core request dispatcher (%p).",
                 static_cast<void*>(ms_pCoreRequestDispatcher));
        delete ms_pCoreRequestDispatcher;
        ms_pCoreRequestDispatcher = nullptr;
    }
    if (ms_pvecstStartupShutdownCallbacks != nullptr)
    {
        for (unsigned u = ms_pvecstStartupShutdownCallbacks->GetSize(); u > 0; --u)
        {
            delete (*ms_pvecstStartupShutdownCallbacks)[u - 1];
        }
        QvTrace4(0, &g_stSceCoreConfig,
                 "CSceCoreConfig(static)::FinalizeCSceCoreConfig-Deleting vector startup/shutdown callbacks (%p).",
                 static_cast<void*>(ms_pvecstStartupShutdownCallbacks));
        delete ms_pvecstStartupShutdownCallbacks;
        ms_pvecstStartupShutdownCallbacks = nullptr;
    }
    if (g_pvecRegisteredClassId != nullptr)
    {
        QvTrace4(0, &g_stSceCoreConfig,
                 "CSceCoreConfig(static)::FinalizeCSceCoreConfig-Deleting vector of class-id (%p).",
                 static_cast<void*>(g_pvecRegisteredClassId));
        delete g_pvecRegisteredClassId;
        g_pvecRegisteredClassId = nullptr;
    }
    ms_nSceState = 0;
    if (QV_FAILED(UnregisterECom(&CLSID_CSceCoreConfig)))
    {
        QvTrace2(0, &g_stSceCoreConfig, "CSceCoreConfig(static)::FinalizeCSceCoreConfig-Unable to unregister ECOM");
    }
}

QvResult CSceCoreConfig::SetSceThread(IEComUnknown* pCoreThread)
{
    QvResult res = resS_OK;
    const CSharedPtr<ISipCoreConfig> spConfig = NewStackConfigChecked(res);
    ISipCoreConfig* const pConfig = spConfig.Get();
    if (pConfig == nullptr)
    {
        return QV_FAILED(res) ? res : resFE_FAIL;
    }
    pConfig->AddViaRportParam(true);
    // The stack holds its own references on the threads it is given; these go when the function
    // ends, the transport thread's first.
    CSharedPtr<IEComUnknown> spDns;
    CSharedPtr<IEComUnknown> spTransport;
    res = NewActiveThread("Q7KSipTransport", spTransport);
    IEComUnknown* const pTransport = spTransport.Get();
    if (pTransport == nullptr)
    {
        QvTrace2(0, &g_stSceCoreConfig, "CSceCoreConfig(%p)::SetSceThread-Could not create the transport thread (%x).",
                 static_cast<void*>(this), res);
    }
    if (QV_SUCCEEDED(res))
    {
        res = NewActiveThread("Q7KDnsResolver", spDns);
        if (!spDns)
        {
            QvTrace2(0, &g_stSceCoreConfig, "CSceCoreConfig(%p)::SetSceThread-Could not create the DNS thread. (%x).",
                     static_cast<void*>(this), res);
        }
    }
    if (QV_SUCCEEDED(res))
    {
        res = pConfig->SetCoreThread(pCoreThread);
    }
    if (QV_SUCCEEDED(res))
    {
        res = pConfig->SetTransportThread(pTransport);
    }
    if (QV_SUCCEEDED(res))
    {
        res = pConfig->SetDnsResolverThread(spDns.Get());
    }
    return res;
}

QvResult CSceCoreConfig::Startup()
{
    if ((ms_nSceState & eSTATE_STARTED) != 0)
    {
        QvTrace2(0, &g_stSceCoreConfig, "CSceCoreConfig(%p)::Startup-The SIP client engine is already started.",
                 static_cast<void*>(this));
        return resFE_INVALID_STATE;
    }
    if (ms_pCoreUserList == nullptr || ms_pvecstStartupShutdownCallbacks == nullptr)
    {
        return resFE_INVALID_STATE;
    }
    // The stack discards responses whose top Via sent-by is not ours (RFC 3261 18.1.2); only an
    // engine told so relaxes that.
    QvResult res = resS_OK;
    if (ms_bIgnoreTopViaSentBy)
    {
        if (const CSharedPtr<ISipCoreConfig> spConfig = NewStackConfigChecked(res))
        {
            res = spConfig->IgnoreTopViaSentByInReceivedResponses(true);
        }
        else if (QV_SUCCEEDED(res))
        {
            res = resFE_FAIL;
        }
    }
    if (QV_FAILED(res))
    {
        QvTrace2(0, &g_stSceCoreConfig, "CSceCoreConfig(%p)::Startup-Could not set setting to ignore Via sent-by (%x).",
                 static_cast<void*>(this), res);
        return res;
    }
    // Servers answer with host names whose last label starts with a digit; the engine takes them.
    CHostPort::ms_bAllowLastLabelAlphanumFirstCharacter = true;
    res = ms_pCoreUserList->Startup();
    if (res != resS_OK)
    {
        QvTrace2(0, &g_stSceCoreConfig, "CSceCoreConfig(%p)::Startup-The user list could not be started (%x).",
                 static_cast<void*>(this), res);
        return res;
    }
    const unsigned uCount = ms_pvecstStartupShutdownCallbacks->GetSize();
    for (unsigned u = 0; u < uCount; ++u)
    {
        SStartupShutdownCallbacks* pEntry = (*ms_pvecstStartupShutdownCallbacks)[u];
        if (pEntry->m_pfnStartup == nullptr)
        {
            continue;
        }
        res = pEntry->m_pfnStartup();
        if (QV_FAILED(res))
        {
            QvTrace2(0, &g_stSceCoreConfig, "CSceCoreConfig(%p)::Startup-A Startup callback (index %u) failed.",
                     static_cast<void*>(this), u);
            break;
        }
        pEntry->m_bArmed = true;
    }
    ms_nSceState = (ms_nSceState | eSTATE_STARTED) & ~eSTATE_SHUTTING_DOWN;
    return res;
}

QvResult CSceCoreConfig::ShutdownA(ISceShutdownMgr* pMgr, void* pOpaque)
{
    if ((ms_nSceState & eSTATE_STARTED) == 0)
    {
        QvTrace2(0, &g_stSceCoreConfig, "CSceCoreConfig(%p)::ShutdownA-Service not started yet!",
                 static_cast<void*>(this));
        return resFE_INVALID_STATE;
    }
    if ((ms_nSceState & eSTATE_SHUTTING_DOWN) != 0)
    {
        QvTrace2(0, &g_stSceCoreConfig, "CSceCoreConfig(%p)::ShutdownA-A shutdown is already underway.",
                 static_cast<void*>(this));
        return resFE_INVALID_STATE;
    }
    // Kept alive until EvOnShutdownCompleted, which takes this reference back.
    CSharedPtr<ISceCoreConfig> spHold(this);
    for (unsigned u = ms_pvecstStartupShutdownCallbacks->GetSize(); u > 0; --u)
    {
        SStartupShutdownCallbacks* pEntry = (*ms_pvecstStartupShutdownCallbacks)[u - 1];
        if (pEntry->m_bArmed && pEntry->m_pfnShutdown != nullptr)
        {
            pEntry->m_pfnShutdown();
            if (pEntry->m_pfnStartup != nullptr)
            {
                pEntry->m_bArmed = false;
            }
        }
    }
    // The users may complete the shutdown on the core thread before ShutdownA returns: the manager
    // and the state are in place before they are asked.
    m_pShutdownMgr = pMgr;
    ms_nSceState |= eSTATE_SHUTTING_DOWN;
    const QvResult res = ms_pCoreUserList->ShutdownA(static_cast<ISceShutdownMgr*>(this), pOpaque);
    QvAssert(res == resS_OK);
    if (QV_FAILED(res))
    {
        m_pShutdownMgr = nullptr;
        ms_nSceState &= ~eSTATE_SHUTTING_DOWN;
        return res;
    }
    spHold.Detach();
    return res;
}

void CSceCoreConfig::EvOnShutdownCompleted(void* pOpaque)
{
    // The reference ShutdownA took; it goes once the manager has been told.
    const CSharedPtr<ISceCoreConfig> spHold = AdoptShared(static_cast<ISceCoreConfig*>(this));
    ms_nSceState &= ~(eSTATE_STARTED | eSTATE_SHUTTING_DOWN);
    ISceShutdownMgr* pMgr = m_pShutdownMgr;
    m_pShutdownMgr = nullptr;
    if (pMgr != nullptr)
    {
        QvTrace4(0, &g_stSceCoreConfig,
                 "CSceCoreConfig(%p)::EvOnShutdownCompleted-ReportingEvOnShutdownCompleted. (%p, %p)",
                 static_cast<void*>(this), static_cast<void*>(pMgr), pOpaque);
        pMgr->EvOnShutdownCompleted(pOpaque);
    }
}

QvResult CSceCoreConfig::RegisterRequestHandler(ISceRequestHandler* pHandler)
{
    return ms_pCoreRequestDispatcher != nullptr ? ms_pCoreRequestDispatcher->RegisterRequestHandler(pHandler)
                                                : resFE_INVALID_STATE;
}

QvResult CSceCoreConfig::GetHandlerInterface(const SEComGuid* pIid, void** ppInterface) const
{
    return ms_pCoreRequestDispatcher != nullptr ? ms_pCoreRequestDispatcher->GetHandlerInterface(pIid, ppInterface)
                                                : resFE_INVALID_STATE;
}

QvResult CSceCoreConfig::RegisterUser(ISceUser* pUser)
{
    return ms_pCoreUserList != nullptr ? ms_pCoreUserList->RegisterUser(pUser) : resFE_INVALID_STATE;
}

QvResult CSceCoreConfig::UnregisterUser(ISceUser* pUser)
{
    return ms_pCoreUserList != nullptr ? ms_pCoreUserList->UnregisterUser(pUser) : resFE_INVALID_STATE;
}

QvResult CSceCoreConfig::RegisterUserConfigObject(const SEComGuid* pClsid)
{
    if (pClsid == nullptr)
    {
        QvTrace2(0, &g_stSceCoreConfig, "CSceCoreConfig(%p)::RegisterUserConfigObject-classId == NULL.",
                 static_cast<void*>(this));
        return resFE_INVALID_ARGUMENT;
    }
    if (g_pvecRegisteredClassId == nullptr)
    {
        return resFE_INVALID_STATE;
    }
    for (unsigned u = g_pvecRegisteredClassId->GetSize(); u > 0; --u)
    {
        if ((*g_pvecRegisteredClassId)[u - 1] == pClsid)
        {
            QvTrace2(0, &g_stSceCoreConfig, "CSceCoreConfig(%p)::RegisterUserConfigObject-Already registered.",
                     static_cast<void*>(this));
            return resFE_DUPLICATE;
        }
    }
    return g_pvecRegisteredClassId->Append(pClsid);
}

QvResult CSceCoreConfig::UnregisterUserConfigObject(const SEComGuid* pClsid)
{
    for (unsigned u = 0; g_pvecRegisteredClassId != nullptr && u < g_pvecRegisteredClassId->GetSize(); ++u)
    {
        if ((*g_pvecRegisteredClassId)[u] == pClsid)
        {
            g_pvecRegisteredClassId->Erase(u, 1);
            return resS_OK;
        }
    }
    return resFE_INVALID_STATE;
}

unsigned CSceCoreConfig::GetUserConfigClassCount()
{
    return g_pvecRegisteredClassId != nullptr ? g_pvecRegisteredClassId->GetSize() : 0;
}

const SEComGuid* CSceCoreConfig::GetUserConfigClass(unsigned uIndex)
{
    return uIndex < GetUserConfigClassCount() ? (*g_pvecRegisteredClassId)[uIndex] : nullptr;
}

void CSceCoreConfig::GenerateInstanceId(const CString& rstrNode, unsigned long long uTime, CString& rstrOut)
{
    ::GenerateInstanceId(rstrNode, uTime, rstrOut);
}

void CSceCoreConfig::RegisterStartupShutdownCallbacks(PFNStartup pfnStartup, PFNShutdown pfnShutdown)
{
    QvAssert(ms_pvecstStartupShutdownCallbacks != nullptr);
    if (ms_pvecstStartupShutdownCallbacks == nullptr)
    {
        return;
    }
    SStartupShutdownCallbacks* pEntry = new (std::nothrow) SStartupShutdownCallbacks(pfnStartup, pfnShutdown);
    if (pEntry != nullptr && QV_FAILED(ms_pvecstStartupShutdownCallbacks->Append(pEntry)))
    {
        delete pEntry;
    }
}
