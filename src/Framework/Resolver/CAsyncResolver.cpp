#include "Framework/Resolver/CAsyncResolver.h"

#include <stdint.h>

#include <new>

#include "Framework/Basic/CSharedPtr.h"
#include "Framework/Basic/QvAssert.h"
#include "Framework/Resolver/CDnsAnswerWalks.h"
#include "Framework/Resolver/CPortableResolver.h"
#include "Framework/Resolver/ResolverPosting.h"
#include "Framework/Resolver/ResolverTrace.h"

CAsyncResolver* CAsyncResolver::ms_pInstance = nullptr;

CAsyncResolver::CAsyncResolver() : m_pPortableResolver(nullptr), m_vecpQuery(false, nullptr), m_uNextQueryId(0)
{
}

CAsyncResolver::~CAsyncResolver()
{
    QvTrace6(0, &g_stFrameworkResolver, "CAsyncResolver(%p)::~CAsyncResolver()", static_cast<void*>(this));
    if (m_pPortableResolver != nullptr)
    {
        m_pPortableResolver->DetachMgr();
        m_pPortableResolver->Release();
        m_pPortableResolver = nullptr;
    }
    for (unsigned u = 0; u < m_vecpQuery.GetSize(); ++u)
    {
        delete m_vecpQuery[u]->m_pAccumulatedResponse;
        delete m_vecpQuery[u];
    }
    m_vecpQuery.EraseAll();
    QvTrace7(0, &g_stFrameworkResolver, "CAsyncResolver(%p)::~CAsyncResolverExit()", static_cast<void*>(this));
}

CAsyncResolver* CAsyncResolver::GetInstance()
{
    QvTrace6(0, &g_stFrameworkResolver, "CAsyncResolver(static)::GetInstance()");
    if (ms_pInstance == nullptr)
    {
        ms_pInstance = new (std::nothrow) CAsyncResolver();
    }
    QvTrace7(0, &g_stFrameworkResolver, "CAsyncResolver(static)::GetInstanceExit(%p)",
             static_cast<void*>(ms_pInstance));
    return ms_pInstance;
}

QvResult CAsyncResolver::Activate()
{
    return Activate(nullptr);
}

QvResult CAsyncResolver::Activate(IEComUnknown* pServicingThread)
{
    QvTrace6(0, &g_stFrameworkResolver, "CAsyncResolver(%p)::Activate(%p)", static_cast<void*>(this),
             static_cast<void*>(pServicingThread));
    if (m_pPortableResolver == nullptr)
    {
        m_pPortableResolver = new (std::nothrow) CPortableResolver(this);
        if (m_pPortableResolver == nullptr)
        {
            QvTrace2(0, &g_stFrameworkResolver, "CAsyncResolver(%p)::Activate-%s", static_cast<void*>(this),
                     QvResultGetMsgStr(resFE_OUT_OF_MEMORY));
            return resFE_OUT_OF_MEMORY;
        }
    }
    QvResult res = CEventDriven::Activate(pServicingThread, "CAsyncResolver", 0, CThread::eNORMAL);
    if (QV_FAILED(res))
    {
        QvTrace2(0, &g_stFrameworkResolver, "CAsyncResolver(%p)::CAsyncResolvercould not activate the async resolver.",
                 static_cast<void*>(this));
        res = resFE_FAIL;
    }
    else
    {
        const CSharedPtr<IEComUnknown> spOwnThread = AdoptShared(GetIEComUnknown());
        res = m_pPortableResolver->Activate(spOwnThread.Get());
        if (QV_FAILED(res))
        {
            QvTrace2(0, &g_stFrameworkResolver,
                     "CAsyncResolver(%p)::CAsyncResolvercould not activate the resolver core.",
                     static_cast<void*>(this));
            res = resFE_FAIL;
        }
    }
    QvTrace7(0, &g_stFrameworkResolver, "CAsyncResolver(%p)::ActivateExit(%x)", static_cast<void*>(this), res);
    return res;
}

CMutex& CAsyncResolver::GetInstanceLock()
{
    static CMutex s_lock;
    return s_lock;
}

void CAsyncResolver::Finalize()
{
    CAsyncResolver* pInstance = nullptr;
    {
        // A blocked caller that is cancelling its lookup finishes first; later ones see no instance.
        CScopedLock<CMutex> lock(GetInstanceLock());
        pInstance = ms_pInstance;
        ms_pInstance = nullptr;
    }
    if (pInstance != nullptr)
    {
        pInstance->CEventDriven::Release();
    }
}

void CAsyncResolver::ReleasionFirstStep()
{
    // Every lookup posted before the release is registered by now: a caller blocked on one must
    // not wait for an answer that will never be delivered. The other users are not called.
    for (unsigned u = 0; u < m_vecpQuery.GetSize(); ++u)
    {
        SQuery* pQuery = m_vecpQuery[u];
        if (!pQuery->m_bIsCanceled && pQuery->m_bReportAbort)
        {
            pQuery->m_bIsCanceled = true;
            pQuery->m_pUser->EvAsyncResolverUserAborted(pQuery->m_pvOpaque);
        }
    }
    CEventDriven::ReleasionFirstStep();
}

QvResult InitializeCAsyncResolver()
{
    CAsyncResolver* pInstance = CAsyncResolver::GetInstance();
    return pInstance == nullptr ? resFE_FAIL : pInstance->Activate();
}

QvResult FinalizeCAsyncResolver()
{
    CAsyncResolver::Finalize();
    return resS_OK;
}

void* CAsyncResolver::OpaqueOf(const SQuery* pQuery)
{
    // The transport is given the lookup's identifier, never its address: an answer that comes
    // for a lookup already gone is then found missing instead of touching freed memory.
    return reinterpret_cast<void*>(static_cast<uintptr_t>(pQuery->m_uQueryId));
}

// ---------------------------------------------------------------------------------------------
// Public operations

QvResult CAsyncResolver::PostLookup(unsigned uMessage, const char* pszOperation, const CString& rstrName,
                                    uint32_t uType, IAsyncResolverUser* pUser, void* pvOpaque,
                                    CSocketAddr::EAddressFamily eFamily)
{
    QvTrace6(0, &g_stFrameworkResolver, "CAsyncResolver(%p)::%s(%s, %p, %p, %i)", static_cast<void*>(this),
             pszOperation, rstrName.CStr(), static_cast<void*>(pUser), pvOpaque, static_cast<int>(eFamily));
    if (pUser == nullptr || rstrName.IsEmpty())
    {
        QvTrace2(0, &g_stFrameworkResolver, "CAsyncResolver(%p)::%s-%s", static_cast<void*>(this), pszOperation,
                 QvResultGetMsgStr(resFE_INVALID_ARGUMENT));
        return resFE_INVALID_ARGUMENT;
    }
    SQuery* pQuery = new (std::nothrow) SQuery{0,
                                               CDnsPacket::SQuestion(rstrName, uType, CDnsPacket::ms_uCLASS_IN),
                                               eFamily,
                                               ms_uMAX_FOLLOW_UP_QUERIES,
                                               nullptr,
                                               pUser,
                                               pvOpaque,
                                               false,
                                               pUser->OutlivesItsLookups(),
                                               CList<CDnsPacket::SQuestion>()};
    if (pQuery == nullptr)
    {
        return resFE_OUT_OF_MEMORY;
    }
    // A lookup that could not be posted would never be answered: the caller is told at once.
    const QvResult res = ResolverPosting::Post(*this, false, uMessage, pQuery);
    if (QV_FAILED(res))
    {
        delete pQuery;
    }
    QvTrace7(0, &g_stFrameworkResolver, "CAsyncResolver(%p)::%sExit(%x)", static_cast<void*>(this), pszOperation, res);
    return QV_FAILED(res) ? res : resS_OK;
}

QvResult CAsyncResolver::GetHostByNameA(const CString& rstrName, IAsyncResolverUser* pUser, void* pvOpaque,
                                        CSocketAddr::EAddressFamily eFamily)
{
    return PostLookup(eMSG_GET_HOST_BY_NAME, "GetHostByNameA", rstrName,
                      eFamily == CSocketAddr::eINET ? CDnsPacket::ms_uTYPE_A : CDnsPacket::ms_uTYPE_AAAA, pUser,
                      pvOpaque, eFamily);
}

QvResult CAsyncResolver::GetServicesA(const CString& rstrName, IAsyncResolverUser* pUser, void* pvOpaque,
                                      CSocketAddr::EAddressFamily eFamily)
{
    return PostLookup(eMSG_GET_SERVICES, "GetServicesA", rstrName, CDnsPacket::ms_uTYPE_SRV, pUser, pvOpaque, eFamily);
}

QvResult CAsyncResolver::GetNamingAuthorityPointersA(const CString& rstrName, IAsyncResolverUser* pUser, void* pvOpaque,
                                                     CSocketAddr::EAddressFamily eFamily)
{
    return PostLookup(eMSG_GET_NAMING_AUTHORITY_POINTERS, "GetNamingAuthorityPointersA", rstrName,
                      CDnsPacket::ms_uTYPE_NAPTR, pUser, pvOpaque, eFamily);
}

QvResult CAsyncResolver::Cancel(const CDnsPacket::SQuestion& rQuestion, IAsyncResolverUser* pUser, void* pvOpaque)
{
    QvTrace6(0, &g_stFrameworkResolver, "CAsyncResolver(%p)::Cancel(%s, %p, %p)", static_cast<void*>(this),
             rQuestion.strName.CStr(), static_cast<void*>(pUser), pvOpaque);
    if (pUser == nullptr)
    {
        QvTrace2(0, &g_stFrameworkResolver, "CAsyncResolver(%p)::Cancel-%s", static_cast<void*>(this),
                 QvResultGetMsgStr(resFE_INVALID_ARGUMENT));
        return resFE_INVALID_ARGUMENT;
    }
    if (IsCurrentExecutionContext())
    {
        InternalCancel(rQuestion, pUser, pvOpaque);
    }
    else
    {
        const CDnsPacket::SQuestion* pQuestion = &rQuestion;
        // A resolver whose loop has ended has nothing left to cancel.
        (void)ResolverPosting::Post(*this, true, eMSG_CANCEL, pQuestion, pUser, pvOpaque);
    }
    QvTrace7(0, &g_stFrameworkResolver, "CAsyncResolver(%p)::CancelExit(%x)", static_cast<void*>(this), resS_OK);
    return resS_OK;
}

QvResult CAsyncResolver::CancelAll(IAsyncResolverUser* pUser, void* pvOpaque)
{
    if (pUser == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    if (IsCurrentExecutionContext())
    {
        InternalCancelUser(pUser, pvOpaque);
        return resS_OK;
    }
    return ResolverPosting::Post(*this, true, eMSG_CANCEL_USER, pUser, pvOpaque);
}

QvResult CAsyncResolver::SetNameServers(const CList<CSocketAddr>& rlstServers)
{
    if (m_pPortableResolver == nullptr)
    {
        return resFE_INVALID_STATE;
    }
    if (IsCurrentExecutionContext())
    {
        return m_pPortableResolver->SetNameServers(rlstServers);
    }
    QvResult resHandler = resS_OK;
    const CList<CSocketAddr>* plstServers = &rlstServers;
    QvResult* pResult = &resHandler;
    const QvResult res = ResolverPosting::Post(*this, true, eMSG_SET_NAME_SERVERS, plstServers, pResult);
    return QV_FAILED(res) ? res : resHandler;
}

QvResult CAsyncResolver::GetNameServers(CList<CSocketAddr>& rlstServers)
{
    if (m_pPortableResolver == nullptr)
    {
        return resFE_INVALID_STATE;
    }
    if (IsCurrentExecutionContext())
    {
        return m_pPortableResolver->GetNameServers(rlstServers);
    }
    CList<CSocketAddr>* plstServers = &rlstServers;
    return ResolverPosting::Post(*this, true, eMSG_GET_NAME_SERVERS, plstServers);
}

unsigned CAsyncResolver::GetNameServerCount() const
{
    return m_pPortableResolver != nullptr ? m_pPortableResolver->GetNameServerCount() : 0;
}

void CAsyncResolver::EvResponseReceivedA(CDnsPacket& rPacket, void* pvOpaque)
{
    // A copy short of memory reads as a server failure: the lookup still ends.
    CDnsPacket* pCopy = new (std::nothrow) CDnsPacket();
    if (pCopy != nullptr)
    {
        pCopy->CopyFrom(rPacket);
    }
    if (pCopy == nullptr || QV_FAILED(ResolverPosting::Post(*this, false, eMSG_RESPONSE_RECEIVED, pCopy, pvOpaque)))
    {
        QvTrace2(0, &g_stFrameworkResolver, "CAsyncResolver(%p)::EvResponseReceivedA-the response is lost.",
                 static_cast<void*>(this));
        delete pCopy;
    }
}

void CAsyncResolver::EvQueryCanceledA(void* pvOpaque)
{
    EventDrivenPosting::PostReport(*this, eMSG_QUERY_CANCELED, pvOpaque);
}

// ---------------------------------------------------------------------------------------------
// Handlers

void CAsyncResolver::EvMessageServiceMgrAwaken(bool bPosterWaits, unsigned uMessage, CMarshaler* pParameters)
{
    switch (uMessage)
    {
    case eMSG_CANCEL:
    {
        const CDnsPacket::SQuestion* pQuestion = nullptr;
        IAsyncResolverUser* pUser = nullptr;
        void* pvOpaque = nullptr;
        ResolverPosting::Extract(pParameters, pQuestion, pUser, pvOpaque);
        InternalCancel(*pQuestion, pUser, pvOpaque);
        break;
    }
    case eMSG_CANCEL_USER:
    {
        IAsyncResolverUser* pUser = nullptr;
        void* pvOpaque = nullptr;
        ResolverPosting::Extract(pParameters, pUser, pvOpaque);
        InternalCancelUser(pUser, pvOpaque);
        break;
    }
    case eMSG_QUERY_CANCELED:
    {
        void* pvOpaque = nullptr;
        ResolverPosting::Extract(pParameters, pvOpaque);
        InternalEvQueryCanceledA(pvOpaque);
        break;
    }
    case eMSG_RESPONSE_RECEIVED:
    {
        CDnsPacket* pPacket = nullptr;
        void* pvOpaque = nullptr;
        ResolverPosting::Extract(pParameters, pPacket, pvOpaque);
        InternalEvResponseReceivedA(pPacket, pvOpaque);
        break;
    }
    case eMSG_GET_HOST_BY_NAME:
    {
        SQuery* pQuery = nullptr;
        ResolverPosting::Extract(pParameters, pQuery);
        InternalGetHostByNameA(pQuery);
        break;
    }
    case eMSG_GET_HOST_BY_ADDRESS:
    case eMSG_GET_SERVICES:
    case eMSG_GET_NAMING_AUTHORITY_POINTERS:
    {
        SQuery* pQuery = nullptr;
        ResolverPosting::Extract(pParameters, pQuery);
        Register(pQuery);
        break;
    }
    case eMSG_GET_NAME_SERVERS:
    {
        CList<CSocketAddr>* plstServers = nullptr;
        ResolverPosting::Extract(pParameters, plstServers);
        m_pPortableResolver->GetNameServers(*plstServers);
        break;
    }
    case eMSG_SET_NAME_SERVERS:
    {
        const CList<CSocketAddr>* plstServers = nullptr;
        QvResult* pResult = nullptr;
        ResolverPosting::Extract(pParameters, plstServers, pResult);
        *pResult = m_pPortableResolver->SetNameServers(*plstServers);
        break;
    }
    default: CEventDriven::EvMessageServiceMgrAwaken(bPosterWaits, uMessage, pParameters); break;
    }
}

void CAsyncResolver::Register(SQuery* pQuery)
{
    pQuery->m_uQueryId = m_uNextQueryId++;
    pQuery->m_lstAsked.Append(pQuery->m_stQuestion);
    m_vecpQuery.Append(pQuery);
    Query(pQuery);
}

void CAsyncResolver::InternalGetHostByNameA(SQuery* pQuery)
{
    QvTrace6(0, &g_stFrameworkResolver, "CAsyncResolver(%p)::InternalGetHostByNameA(%p)", static_cast<void*>(this),
             static_cast<void*>(pQuery));
    CSocketAddr numeric;
    if (QV_SUCCEEDED(numeric.SetAddress(pQuery->m_stQuestion.strName.CStr(), 0, static_cast<EQvBase>(0), false)))
    {
        // A name written as an address needs no DNS at all.
        CList<CSocketAddr> lstAddresses;
        const bool bIpv4 = numeric.GetFamily() == CSocketAddr::eINET;
        if (bIpv4 == (pQuery->m_stQuestion.uType == CDnsPacket::ms_uTYPE_A))
        {
            lstAddresses.Append(numeric);
        }
        if (!IsReleaseStarted())
        {
            pQuery->m_pUser->EvAsyncResolverUserResponseReceived(lstAddresses, pQuery->m_pvOpaque);
        }
        delete pQuery;
        return;
    }
    Register(pQuery);
}

void CAsyncResolver::InternalCancel(const CDnsPacket::SQuestion& rQuestion, IAsyncResolverUser* pUser, void* pvOpaque)
{
    for (unsigned u = 0; u < m_vecpQuery.GetSize(); ++u)
    {
        SQuery* pQuery = m_vecpQuery[u];
        if (pQuery->m_pvOpaque == pvOpaque && pQuery->m_pUser == pUser &&
            pQuery->m_stQuestion.strName == rQuestion.strName && !pQuery->m_bIsCanceled)
        {
            pQuery->m_bIsCanceled = true;
            m_pPortableResolver->CancelA(pQuery->m_stQuestion, OpaqueOf(pQuery));
            return;
        }
    }
}

void CAsyncResolver::InternalCancelUser(IAsyncResolverUser* pUser, void* pvOpaque)
{
    for (unsigned u = 0; u < m_vecpQuery.GetSize(); ++u)
    {
        SQuery* pQuery = m_vecpQuery[u];
        if (pQuery->m_pvOpaque == pvOpaque && pQuery->m_pUser == pUser && !pQuery->m_bIsCanceled)
        {
            pQuery->m_bIsCanceled = true;
            m_pPortableResolver->CancelA(pQuery->m_stQuestion, OpaqueOf(pQuery));
        }
    }
}

unsigned CAsyncResolver::FindQuery(uint32_t uQueryId) const
{
    for (unsigned u = 0; u < m_vecpQuery.GetSize(); ++u)
    {
        if (m_vecpQuery[u]->m_uQueryId == uQueryId)
        {
            return u;
        }
    }
    return m_vecpQuery.GetSize();
}

void CAsyncResolver::FreeQuery(SQuery* pQuery)
{
    const unsigned uIndex = FindQuery(pQuery->m_uQueryId);
    if (uIndex < m_vecpQuery.GetSize() && m_vecpQuery[uIndex] == pQuery)
    {
        m_vecpQuery.Erase(uIndex, 1);
    }
    delete pQuery->m_pAccumulatedResponse;
    delete pQuery;
}

void CAsyncResolver::InternalEvQueryCanceledA(void* pvOpaque)
{
    const unsigned uIndex = FindQuery(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pvOpaque)));
    const unsigned uNumActiveQueries = m_vecpQuery.GetSize();
    const unsigned uActiveQuery = uIndex;
    QvAssert(uActiveQuery < uNumActiveQueries);
    if (uIndex >= m_vecpQuery.GetSize())
    {
        return;
    }
    SQuery* pstCanceledQuery = m_vecpQuery[uIndex];
    QvAssert(pstCanceledQuery->m_bIsCanceled);
    FreeQuery(pstCanceledQuery);
}

void CAsyncResolver::InternalEvResponseReceivedA(CDnsPacket* pPacket, void* pvOpaque)
{
    QvTrace6(0, &g_stFrameworkResolver, "CAsyncResolver(%p)::InternalEvResponseReceivedA(%p, %p)",
             static_cast<void*>(this), static_cast<void*>(pPacket), pvOpaque);
    const unsigned uActiveQuery = FindQuery(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pvOpaque)));
    const unsigned uNumActiveQueries = m_vecpQuery.GetSize();
    QvAssert(uActiveQuery < uNumActiveQueries);
    if (uActiveQuery < uNumActiveQueries)
    {
        SQuery* pQuery = m_vecpQuery[uActiveQuery];
        m_cache.Update(*pPacket);
        if (pQuery->m_bIsCanceled || Notify(*pPacket, pQuery))
        {
            FreeQuery(pQuery);
        }
    }
    delete pPacket;
    QvTrace7(0, &g_stFrameworkResolver, "CAsyncResolver(%p)::InternalEvResponseReceivedAExit()",
             static_cast<void*>(this));
}

// ---------------------------------------------------------------------------------------------
// Lookups

void CAsyncResolver::Query(SQuery* pQuery)
{
    QvTrace6(0, &g_stFrameworkResolver, "CAsyncResolver(%p)::Query(%p)", static_cast<void*>(this),
             static_cast<void*>(pQuery));
    CDnsPacket* pCached = nullptr;
    if (m_cache.Query(pQuery->m_stQuestion, pCached) == CResolverCache::ms_resFOUND)
    {
        QvTrace4(0, &g_stFrameworkResolver, "CAsyncResolver(%p)::Query-answer found in the cache.",
                 static_cast<void*>(this));
        // Notify copies the cached message before it can ask anything that touches the cache.
        if (Notify(*pCached, pQuery))
        {
            FreeQuery(pQuery);
        }
    }
    else if (m_pPortableResolver->QueryA(pQuery->m_stQuestion, OpaqueOf(pQuery)) == resFE_INVALID_STATE)
    {
        ReportNothing(pQuery);
        FreeQuery(pQuery);
    }
    QvTrace7(0, &g_stFrameworkResolver, "CAsyncResolver(%p)::QueryExit()", static_cast<void*>(this));
}

void CAsyncResolver::ReportNothing(SQuery* pQuery)
{
    if (IsReleaseStarted() || pQuery->m_bIsCanceled)
    {
        return;
    }
    const CDnsPacket::SQuestion* pFirst = pQuery->m_lstAsked.GetFirst();
    const uint32_t uType = pFirst != nullptr ? pFirst->uType : pQuery->m_stQuestion.uType;
    if (uType == CDnsPacket::ms_uTYPE_SRV)
    {
        CList<CDnsPacket::SSrvRecordData> lstServices;
        pQuery->m_pUser->EvAsyncResolverUserResponseReceived(lstServices, pQuery->m_pvOpaque);
    }
    else if (uType == CDnsPacket::ms_uTYPE_NAPTR)
    {
        CList<CDnsPacket::SNaptrRecordData> lstPointers;
        pQuery->m_pUser->EvAsyncResolverUserResponseReceived(lstPointers, pQuery->m_pvOpaque);
    }
    else if (uType == CDnsPacket::ms_uTYPE_PTR)
    {
        CList<CString> lstNames;
        pQuery->m_pUser->EvAsyncResolverUserResponseReceived(lstNames, pQuery->m_pvOpaque);
    }
    else
    {
        CList<CSocketAddr> lstAddresses;
        pQuery->m_pUser->EvAsyncResolverUserResponseReceived(lstAddresses, pQuery->m_pvOpaque);
    }
}

void CAsyncResolver::FollowUp(SQuery* pQuery, const CDnsPacket::SQuestion& rQuestion)
{
    --pQuery->m_uRemainingQueries;
    pQuery->m_stQuestion = rQuestion;
    pQuery->m_lstAsked.Append(rQuestion);
    // The answer may come from the cache at once and complete (and free) the lookup inside.
    Query(pQuery);
}

bool CAsyncResolver::Notify(CDnsPacket& rPacket, SQuery* pQuery)
{
    QvTrace6(0, &g_stFrameworkResolver, "CAsyncResolver(%p)::Notify(%p, %p)", static_cast<void*>(this),
             static_cast<void*>(&rPacket), static_cast<void*>(pQuery));
    if (pQuery->m_pAccumulatedResponse == nullptr)
    {
        pQuery->m_pAccumulatedResponse = new (std::nothrow) CDnsPacket();
        if (pQuery->m_pAccumulatedResponse == nullptr)
        {
            QvTrace2(0, &g_stFrameworkResolver, "CAsyncResolver(%p)::Notify-%s", static_cast<void*>(this),
                     QvResultGetMsgStr(resFE_OUT_OF_MEMORY));
            ReportNothing(pQuery);
            return true;
        }
        pQuery->m_pAccumulatedResponse->CopyFrom(rPacket);
    }
    else if (QV_FAILED(pQuery->m_pAccumulatedResponse->AddRecords(rPacket)))
    {
        QvTrace2(0, &g_stFrameworkResolver, "CAsyncResolver(%p)::Notify-%s", static_cast<void*>(this),
                 QvResultGetMsgStr(resFE_OUT_OF_MEMORY));
    }
    CDnsPacket* pMessage = pQuery->m_pAccumulatedResponse;
    const CDnsPacket::SQuestion* pFirst = pMessage->GetFirstQuestion();
    if (pFirst == nullptr)
    {
        ReportNothing(pQuery);
        return true;
    }
    // The walks start again from the name the user asked for.
    const CDnsPacket::SQuestion first(*pFirst);
    const bool bMayFollow = pQuery->m_uRemainingQueries != 0;
    CDnsPacket::SQuestion newQuestion;
    CList<CString> lstVisited;
    QvResult res = resS_OK;
    switch (first.uType)
    {
    case CDnsPacket::ms_uTYPE_A:
    case CDnsPacket::ms_uTYPE_AAAA:
    {
        CList<CSocketAddr> lstAddresses;
        res = CDnsAnswerWalks::RetrieveAddresses(
            first.strName, pMessage, first.uType == CDnsPacket::ms_uTYPE_A ? CSocketAddr::eINET : CSocketAddr::eINET6,
            lstVisited, newQuestion, lstAddresses, &pQuery->m_lstAsked);
        if (res == CDnsAnswerWalks::ms_resINCOMPLETE && !newQuestion.strName.IsEmpty() && bMayFollow)
        {
            FollowUp(pQuery, newQuestion);
            return false;
        }
        if (!IsReleaseStarted())
        {
            pQuery->m_pUser->EvAsyncResolverUserResponseReceived(lstAddresses, pQuery->m_pvOpaque);
        }
        return true;
    }
    case CDnsPacket::ms_uTYPE_PTR:
    {
        CList<CString> lstNames;
        CDnsAnswerWalks::RetrieveNames(&rPacket, lstNames);
        if (!IsReleaseStarted())
        {
            pQuery->m_pUser->EvAsyncResolverUserResponseReceived(lstNames, pQuery->m_pvOpaque);
        }
        return true;
    }
    case CDnsPacket::ms_uTYPE_SRV:
    {
        CList<CDnsPacket::SSrvRecordData> lstServices;
        res = CDnsAnswerWalks::RetrieveServices(first.strName, pMessage, pQuery->m_eFamily, newQuestion, lstServices,
                                                &pQuery->m_lstAsked);
        if (res == CDnsAnswerWalks::ms_resINCOMPLETE && !newQuestion.strName.IsEmpty() && bMayFollow)
        {
            FollowUp(pQuery, newQuestion);
            return false;
        }
        if (!IsReleaseStarted())
        {
            CList<CDnsPacket::SSrvRecordData> lstSorted;
            CDnsAnswerWalks::SortSrvRecords(lstServices, lstSorted);
            pQuery->m_pUser->EvAsyncResolverUserResponseReceived(lstSorted, pQuery->m_pvOpaque);
        }
        return true;
    }
    case CDnsPacket::ms_uTYPE_NAPTR:
    {
        CList<CDnsPacket::SNaptrRecordData> lstPointers;
        res = CDnsAnswerWalks::RetrievePointers(first.strName, pMessage, pQuery->m_eFamily, newQuestion, lstVisited,
                                                lstPointers, &pQuery->m_lstAsked);
        if (res == CDnsAnswerWalks::ms_resINCOMPLETE && !newQuestion.strName.IsEmpty() && bMayFollow)
        {
            FollowUp(pQuery, newQuestion);
            return false;
        }
        CDnsAnswerWalks::SortSrvRecordsInNaptrResults(lstPointers);
        if (!IsReleaseStarted())
        {
            pQuery->m_pUser->EvAsyncResolverUserResponseReceived(lstPointers, pQuery->m_pvOpaque);
        }
        return true;
    }
    default:
        QvAssert(false);
        ReportNothing(pQuery);
        return true;
    }
}
