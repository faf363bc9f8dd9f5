#include "SipStack/SipTransaction/CSipTransactionMgr.h"

#include <malloc.h>

#include <new>

#include "Framework/Basic/QvAssert.h"
#include "Framework/Network/CSocketAddr.h"
#include "Framework/ServicingThread/EventDrivenPosting.h"
#include "SipStack/SipParser/CHeaderDefinition.h"
#include "SipStack/SipParser/CHeaderList.h"
#include "SipStack/SipParser/CRequestLine.h"
#include "SipStack/SipParser/CSipHeader.h"
#include "SipStack/SipParser/CSipPacket.h"
#include "SipStack/SipTransaction/CSipClientInviteTransaction.h"
#include "SipStack/SipTransaction/CSipClientNonInviteTransaction.h"
#include "SipStack/SipTransaction/CSipServerInviteTransaction.h"
#include "SipStack/SipTransaction/CSipServerNonInviteTransaction.h"
#include "SipStack/SipTransaction/SipTransactionGlobals.h"
#include "SipStack/SipTransaction/SipTransactionResult.h"
#include "SipStack/SipTransaction/SipTransactionTrace.h"
#include "SipStack/SipTransport/ISipTransportMgr.h"
#include "SipStack/SipTransport/ISipTransportUser.h"

#define TRACE_NODE (&g_stSipTransactionCSipTransactionMgr)

namespace
{
// A burst of at least this many server transactions is trimmed from the heap once it drains to
// uTRIM_LOW_WATER: the freed memory goes back to the system instead of staying with the allocator.
constexpr unsigned int uTRIM_AFTER_PEAK = 256;
constexpr unsigned int uTRIM_LOW_WATER = 8;
}  // namespace

CSipTransactionMgr::CSipTransactionMgr()
    : m_uServerCount(0),
      m_uServerPeak(0),
      m_uMaxServer(uDEFAULT_MAX_SERVER_TRANSACTIONS),
      m_uMaxServerPerSource(uDEFAULT_MAX_SERVER_TRANSACTIONS_PER_SOURCE),
      m_uRefused(0),
      m_uTrims(0),
      m_bIsShuttingDown(false)
{
    QvAssert(g_pTransactionThread != nullptr);
    const QvResult res = Activate(g_pTransactionThread);
    QvAssert(QV_SUCCEEDED(res));
}

CSipTransactionMgr::~CSipTransactionMgr() = default;

QvResult CSipTransactionMgr::Initialize(ISipTransportMgr& rTransport)
{
    CSipTransaction::ms_pTransportMgr = &rTransport;
    CSipTransaction::ms_pTransactionMgr = this;
    return resS_OK;
}

QvResult CSipTransactionMgr::CreateTransaction(ETransactionRole eRole, const CSipPacket& rRequest,
                                               ISipTransactionUser* pUser, ISipTransactionStatistics* pStatistics,
                                               void*& rpTransaction, const STransactionsTimers* pTimers)
{
    if (m_bIsShuttingDown)
    {
        return resFE_SIPCORE_SHUTTING_DOWN;
    }
    rpTransaction = uINVALID_TRANSACTION_HANDLE;
    if (!rRequest.IsRequest())
    {
        QvTrace2(0, TRACE_NODE, "CSipTransactionMgr(%p)::CreateTransaction-Transaction Creation has failed.",
                 static_cast<void*>(this));
        return resFE_FAIL;
    }
    const ESipMethod eMethod = rRequest.GetRequestLine()->GetMethod();
    CSipTransaction* pNew = nullptr;
    if (eRole == eCLIENT)
    {
        pNew = eMethod == eSIP_METHOD_INVITE
                   ? static_cast<CSipTransaction*>(
                         new (std::nothrow) CSipClientInviteTransaction(pUser, rRequest, pStatistics, pTimers))
                   : new (std::nothrow) CSipClientNonInviteTransaction(pUser, rRequest, eMethod, pStatistics, pTimers);
    }
    else
    {
        pNew = eMethod == eSIP_METHOD_INVITE
                   ? static_cast<CSipTransaction*>(
                         new (std::nothrow) CSipServerInviteTransaction(pUser, rRequest, eRole, pStatistics, pTimers))
                   : new (std::nothrow)
                         CSipServerNonInviteTransaction(pUser, rRequest, eMethod, eRole, pStatistics, pTimers);
    }
    if (pNew == nullptr)
    {
        QvTrace2(0, TRACE_NODE, "CSipTransactionMgr(%p)::CreateTransaction-Transaction Creation has failed.",
                 static_cast<void*>(this));
        return resFE_OUT_OF_MEMORY;
    }
    bool bMerged = false;
    {
        CScopedLock lock(m_mutex);
        auto it = m_mapTransactions.find(pNew->GetKey());
        if (it != m_mapTransactions.end())
        {
            for (auto rit = it->second.rbegin(); rit != it->second.rend(); ++rit)
            {
                if ((*rit)->Match(rRequest, eMethod))
                {
                    QvTrace4(0, TRACE_NODE, "CSipTransactionMgr(%p)::CreateTransaction-Transaction Already Exists.",
                             static_cast<void*>(this));
                    pNew->DetachUser();
                    pNew->Release();
                    return resFE_DUPLICATE;
                }
            }
        }
        QvResult res = resS_OK;
        const CSipHeader* pTo = rRequest.GetHeaderList().Get(eHDR_TO, &res, 1);
        if (eRole == eSERVER_WITH_MERGED_REQUEST_DETECTION && pTo != nullptr && QV_SUCCEEDED(res) &&
            pTo->GetParam("tag", nullptr) == nullptr)
        {
            const uint32_t uMergeKey = pNew->GetMergeKey();
            for (auto rit = m_vecpMergedCandidates.rbegin(); rit != m_vecpMergedCandidates.rend(); ++rit)
            {
                if ((*rit)->GetMergeKey() == uMergeKey && (*rit)->IsMergedRequest(rRequest))
                {
                    bMerged = true;
                    break;
                }
            }
            m_vecpMergedCandidates.push_back(pNew);
        }
        res = pNew->Activate(g_pTransactionThread);
        QvAssert(QV_SUCCEEDED(res));
        m_mapTransactions[pNew->GetKey()].push_back(pNew);
        m_mapHandles[pNew] = pNew->GetKey();
        CountServerTransaction(*pNew, true);
    }
    if (!bMerged)
    {
        rpTransaction = pNew->GetHandle();
        if (eRole == eCLIENT)
        {
            pNew->Send(rRequest, true, false, false);
        }
        else
        {
            pNew->ProcessOriginalRequest(rRequest);
        }
        return resS_OK;
    }
    QvTrace4(0, TRACE_NODE, "CSipTransactionMgr(%p)::CreateTransaction-Transaction Already Exists.",
             static_cast<void*>(this));
    pNew->DetachUser();
    pNew->ProcessOriginalRequest(rRequest);
    if (const auto spLoop = AdoptShared<SRefReleasePolicy>(new (std::nothrow) CSipPacket(
            rRequest, 482, "Loop Detected", CSipPacket::eDONT_COPY_RECORD_ROUTE, nullptr, nullptr, true)))
    {
        spLoop->GetHeaderList().Sort();
        pNew->Send(*spLoop, false, false, true);
    }
    return resFE_DUPLICATE;
}

CSipTransaction* CSipTransactionMgr::FindHandle(void* pTransaction) const
{
    CScopedLock lock(m_mutex);
    return pTransaction != nullptr && m_mapHandles.count(pTransaction) != 0
               ? static_cast<CSipTransaction*>(pTransaction)
               : nullptr;
}

QvResult CSipTransactionMgr::SendResponse(const CSipPacket& rResponse, void* pTransaction)
{
    QvResult res = resFE_FAIL;
    CSipTransaction* pFound = FindHandle(pTransaction);
    if (!rResponse.IsResponse())
    {
        res = resFE_FAIL;
    }
    else if (pFound == nullptr)
    {
        QvTrace2(0, TRACE_NODE, "CSipTransactionMgr(%p)::SendResponse-Invalid Transaction Handle.",
                 static_cast<void*>(this));
    }
    else
    {
        res = pFound->Send(rResponse, true, false, false);
    }
    if (QV_FAILED(res))
    {
        QvTrace2(0, TRACE_NODE, "CSipTransactionMgr(%p)::SendResponse-Sending the response failed.",
                 static_cast<void*>(this));
    }
    return res;
}

void CSipTransactionMgr::SetTransactionStatistics(void* pTransaction, ISipTransactionStatistics* pStatistics)
{
    CSipTransaction* pFound = FindHandle(pTransaction);
    if (pFound == nullptr)
    {
        QvTrace2(0, TRACE_NODE, "CSipTransactionMgr(%p)::SetTransactionStatistics-Invalid Transaction Handle.",
                 static_cast<void*>(this));
        return;
    }
    pFound->SetTransactionStatistics(pStatistics);
}

bool CSipTransactionMgr::FindTransaction(CSipTransaction* pTransaction, bool bRemove)
{
    CScopedLock lock(m_mutex);
    auto itHandle = m_mapHandles.find(pTransaction);
    if (itHandle == m_mapHandles.end())
    {
        return false;
    }
    if (!bRemove)
    {
        return true;
    }
    auto it = m_mapTransactions.find(itHandle->second);
    if (it != m_mapTransactions.end())
    {
        std::vector<CSipTransaction*>& rvec = it->second;
        for (size_t u = rvec.size(); u-- > 0;)
        {
            if (rvec[u] == pTransaction)
            {
                rvec.erase(rvec.begin() + static_cast<long>(u));
                break;
            }
        }
        if (rvec.empty())
        {
            m_mapTransactions.erase(it);
        }
    }
    for (size_t u = m_vecpMergedCandidates.size(); u-- > 0;)
    {
        if (m_vecpMergedCandidates[u] == pTransaction)
        {
            m_vecpMergedCandidates.erase(m_vecpMergedCandidates.begin() + static_cast<long>(u));
            break;
        }
    }
    m_mapHandles.erase(itHandle);
    CountServerTransaction(*pTransaction, false);
    pTransaction->SetRemoved();
    return true;
}

QvResult CSipTransactionMgr::RemoveTransactionHelper(void* pTransaction, bool bKeepUser)
{
    CSipTransaction* pFound = static_cast<CSipTransaction*>(pTransaction);
    if (pTransaction == nullptr || !FindTransaction(pFound, true))
    {
        QvTrace2(0, TRACE_NODE, "CSipTransactionMgr(%p)::RemoveTransactionHelper-Invalid Transaction Handle.",
                 static_cast<void*>(this));
        return resFE_FAIL;
    }
    if (!bKeepUser)
    {
        pFound->DetachUser();
    }
    pFound->Release();
    return resS_OK;
}

QvResult CSipTransactionMgr::AbandonLastResponse(void* pTransaction)
{
    return RemoveTransactionHelper(pTransaction, true);
}

QvResult CSipTransactionMgr::ForceTransactionTimeout(void* pTransaction)
{
    return RemoveTransactionHelper(pTransaction, false);
}

void CSipTransactionMgr::RemoveTransaction(CSipTransaction& rTransaction)
{
    if (FindTransaction(&rTransaction, true))
    {
        rTransaction.Release();
    }
}

unsigned int CSipTransactionMgr::GetTransactionCount() const
{
    CScopedLock lock(m_mutex);
    return static_cast<unsigned int>(m_mapHandles.size());
}

void CSipTransactionMgr::SetServerTransactionBounds(unsigned int uOverall, unsigned int uPerSource)
{
    CScopedLock lock(m_mutex);
    m_uMaxServer = uOverall;
    m_uMaxServerPerSource = uPerSource;
}

unsigned int CSipTransactionMgr::GetRefusedCount() const
{
    CScopedLock lock(m_mutex);
    return m_uRefused;
}

unsigned int CSipTransactionMgr::GetTrimCount() const
{
    CScopedLock lock(m_mutex);
    return m_uTrims;
}

std::string CSipTransactionMgr::SourceKey(const CSocketAddr& rSource)
{
    return std::string(rSource.GetAddress(true).CStr()) + "|" + std::to_string(rSource.GetPort());
}

bool CSipTransactionMgr::IsOverBoundLocked(const std::string& rstrSource) const
{
    if (m_uMaxServer != 0 && m_uServerCount >= m_uMaxServer)
    {
        return true;
    }
    if (m_uMaxServerPerSource == 0)
    {
        return false;
    }
    const auto it = m_mapServerPerSource.find(rstrSource);
    return it != m_mapServerPerSource.end() && it->second >= m_uMaxServerPerSource;
}

bool CSipTransactionMgr::IsSourceOverBound(const CSocketAddr& rSource) const
{
    const std::string strKey = SourceKey(rSource);
    CScopedLock lock(m_mutex);
    return IsOverBoundLocked(strKey);
}

void CSipTransactionMgr::CountServerTransaction(const CSipTransaction& rTransaction, bool bAdded)
{
    if (rTransaction.GetRole() != eCLIENT)
    {
        CountSource(rTransaction.GetPeerAddr(), bAdded);
    }
}

void CSipTransactionMgr::CountSource(const CSocketAddr& rSource, bool bAdded)
{
    const std::string strKey = SourceKey(rSource);
    if (bAdded)
    {
        ++m_uServerCount;
        ++m_mapServerPerSource[strKey];
        if (m_uServerCount > m_uServerPeak)
        {
            m_uServerPeak = m_uServerCount;
        }
        return;
    }
    QvAssert(m_uServerCount > 0);
    --m_uServerCount;
    auto it = m_mapServerPerSource.find(strKey);
    if (it != m_mapServerPerSource.end() && --it->second == 0)
    {
        m_mapServerPerSource.erase(it);
    }
    if (m_uServerPeak >= uTRIM_AFTER_PEAK && m_uServerCount <= uTRIM_LOW_WATER && !m_bIsShuttingDown)
    {
        m_uServerPeak = m_uServerCount;
        if (QV_FAILED(EventDrivenPosting::Post(*this, false, eMSG_TRIM_HEAP)))
        {
            QvTrace2(0, TRACE_NODE, "CSipTransactionMgr(%p)::CountSource-Unable to post the trim.",
                     static_cast<void*>(this));
        }
    }
}

bool CSipTransactionMgr::HoldPendingRequest(const CSipPacket& rPacket)
{
    if (!rPacket.IsRequest() || rPacket.GetRequestLine()->GetMethod() == eSIP_METHOD_ACK)
    {
        return false;
    }
    CScopedLock lock(m_mutex);
    CountSource(rPacket.GetPeerAddr(), true);
    return true;
}

void CSipTransactionMgr::ReleasePendingRequest(const CSipPacket& rPacket)
{
    CScopedLock lock(m_mutex);
    CountSource(rPacket.GetPeerAddr(), false);
}

bool CSipTransactionMgr::RefusedOverBound(const CSipPacket& rRequest, ESipMethod eMethod)
{
    // An ACK makes no transaction; CANCEL and the rest do.
    if (!rRequest.IsRequest() || eMethod == eSIP_METHOD_ACK || !IsOverBoundLocked(SourceKey(rRequest.GetPeerAddr())))
    {
        return false;
    }
    ++m_uRefused;
    QvTrace4(0, TRACE_NODE, "CSipTransactionMgr(%p)::RefusedOverBound-%u server transactions live: 503.",
             static_cast<void*>(this), m_uServerCount);
    ISipTransportMgr* pTransport = CSipTransaction::ms_pTransportMgr;
    CHeaderList* pHeaders = new (std::nothrow) CHeaderList();
    CSipHeader* pRetryAfter = new (std::nothrow) CSipHeader(eHDR_RETRY_AFTER);
    if (pTransport == nullptr || pHeaders == nullptr || pRetryAfter == nullptr)
    {
        delete pHeaders;
        delete pRetryAfter;
        return true;
    }
    pRetryAfter->GetTokenForm().m_tok1 = uREFUSED_RETRY_AFTER_S;
    pHeaders->ReplaceHeaderTypeWith(pRetryAfter);
    if (const auto spRefusal = AdoptShared<SRefReleasePolicy>(new (std::nothrow) CSipPacket(
            rRequest, 503, "Service Unavailable", CSipPacket::eDONT_COPY_RECORD_ROUTE, pHeaders, nullptr, true)))
    {
        spRefusal->GetHeaderList().Sort();
        pTransport->SendA(*spRefusal, nullptr, nullptr);
    }
    return true;
}

int CSipTransactionMgr::EvPacketReceived(const CSipPacket& rPacket, bool bAlreadyHandled)
{
    if (bAlreadyHandled)
    {
        return static_cast<int>(resSW_SIPCORE_NO_TRANSACTION);
    }
    QvResult res = resS_OK;
    const CSipHeader* pCSeq = rPacket.GetHeaderList().Get(eHDR_CSEQ, &res, 1);
    if (pCSeq == nullptr || QV_FAILED(res) || !(rPacket.IsRequest() || rPacket.IsResponse()))
    {
        return static_cast<int>(resSW_SIPCORE_NO_TRANSACTION);
    }
    const ESipMethod eMethod = QvConvertSipMethod(CString(pCSeq->GetTokenForm().m_tok2.CStr()));
    const ETransactionRole eRole = rPacket.IsResponse() ? eCLIENT : eSERVER_WITH_MERGED_REQUEST_DETECTION;
    const uint32_t uKey = CSipTransaction::CreateKey(rPacket, eRole, eMethod);
    CScopedLock lock(m_mutex);
    auto it = m_mapTransactions.find(uKey);
    if (it == m_mapTransactions.end())
    {
        return static_cast<int>(RefusedOverBound(rPacket, eMethod) ? resS_OK : resSW_SIPCORE_NO_TRANSACTION);
    }
    CSipTransaction* pCancelled = nullptr;
    for (auto rit = it->second.rbegin(); rit != it->second.rend(); ++rit)
    {
        CSipTransaction* pTransaction = *rit;
        // Key 0 holds client and server transactions alike: each takes only its own kind of packet.
        if ((pTransaction->GetRole() == eCLIENT) != (eRole == eCLIENT))
        {
            continue;
        }
        if (pTransaction->Match(rPacket, eMethod))
        {
            if (!pTransaction->TakesMatchedPacket(rPacket))
            {
                // Its outcome is known: the packet belongs to the layers above.
                return static_cast<int>(resSW_SIPCORE_NO_TRANSACTION);
            }
            pTransaction->EvProcessPacketA(rPacket);
            return static_cast<int>(resS_OK);
        }
        if (pTransaction->MatchCancel(rPacket, eMethod))
        {
            pCancelled = pTransaction;
        }
    }
    if (pCancelled != nullptr)
    {
        pCancelled->EvRequestCancelledA(rPacket);
        return static_cast<int>(resS_OK);
    }
    return static_cast<int>(RefusedOverBound(rPacket, eMethod) ? resS_OK : resSW_SIPCORE_NO_TRANSACTION);
}

void CSipTransactionMgr::EvTransportError(int nError, const CSocketAddr& rLocal, const CSocketAddr& rPeer,
                                          ESipTransport eTransport)
{
    if (QV_FAILED(EventDrivenPosting::Post(*this, false, eMSG_TRANSPORT_ERROR, nError, rLocal, rPeer,
                                           static_cast<uint32_t>(eTransport))))
    {
        QvTrace2(0, TRACE_NODE, "CSipTransactionMgr(%p)::EvTransportError-Unable to post the error.",
                 static_cast<void*>(this));
    }
}

void CSipTransactionMgr::InternalTransportErrorA(int nError, const CSocketAddr& rPeer, ESipTransport eTransport)
{
    const QvResult res = static_cast<QvResult>(nError);
    if (res != resFE_TARVOFW_NET_SOCK_CONNREFUSED && res != resFE_TARVOFW_NET_SOCK_UNREACH && res != 0x80008405u &&
        res != 0x80008406u)
    {
        return;
    }
    CScopedLock lock(m_mutex);
    // A hit transaction may leave the table (and a user may create another) during the walk.
    std::vector<CSipTransaction*> vecpAll;
    vecpAll.reserve(m_mapHandles.size());
    for (const auto& rEntry : m_mapTransactions)
    {
        vecpAll.insert(vecpAll.end(), rEntry.second.begin(), rEntry.second.end());
    }
    for (size_t u = vecpAll.size(); u-- > 0;)
    {
        CSipTransaction* pTransaction = vecpAll[u];
        if (m_mapHandles.count(pTransaction) == 0)
        {
            continue;
        }
        const CSipPacket* pLast = pTransaction->GetLastPacketSent();
        if (pLast != nullptr && pLast->GetPeerAddr() == rPeer && pLast->GetTransport() == eTransport)
        {
            pTransaction->EvTransportError(nError);
        }
    }
}

void CSipTransactionMgr::EvConnectionClosed(const CSocketAddr&, const CSocketAddr&, ESipTransport, EClosureType)
{
    QvTrace4(0, TRACE_NODE, "CSipTransactionMgr(%p)::EvConnectionClosed", static_cast<void*>(this));
}

void CSipTransactionMgr::EvConnectionEstablished(const CSocketAddr&, const CSocketAddr&, ESipTransport)
{
    QvTrace4(0, TRACE_NODE, "CSipTransactionMgr(%p)::EvConnectionEstablished", static_cast<void*>(this));
}

void CSipTransactionMgr::EvObserverRemoved()
{
    QvTrace4(0, TRACE_NODE, "CSipTransactionMgr(%p)::EvObserverRemoved", static_cast<void*>(this));
}

void CSipTransactionMgr::ShutdownA(ISipTransportUser& rUser, void* pOpaque)
{
    ISipTransportUser* pUser = &rUser;
    if (QV_FAILED(EventDrivenPosting::Post(*this, false, eMSG_SHUTDOWN, pUser, pOpaque)))
    {
        rUser.EvCommandResult(static_cast<int>(resFE_FAIL), pOpaque);
    }
}

void CSipTransactionMgr::InternalShutdownA(ISipTransportUser* pUser, void* pOpaque)
{
    if (m_bIsShuttingDown)
    {
        QvTrace2(0, TRACE_NODE, "CSipTransactionMgr(%p)::InternalShutdownA-already shutting down.",
                 static_cast<void*>(this));
        pUser->EvCommandResult(static_cast<int>(resFE_SIPCORE_SHUTTING_DOWN), pOpaque);
        return;
    }
    m_bIsShuttingDown = true;
    {
        CScopedLock lock(m_mutex);
        while (!m_mapTransactions.empty())
        {
            auto it = m_mapTransactions.begin();
            std::vector<CSipTransaction*> vecp;
            vecp.swap(it->second);
            m_mapTransactions.erase(it);
            for (CSipTransaction* pTransaction : vecp)
            {
                m_mapHandles.erase(pTransaction);
                CountServerTransaction(*pTransaction, false);
                pTransaction->SetRemoved();
                pTransaction->Release();
            }
        }
        m_vecpMergedCandidates.clear();
        m_mapHandles.clear();
    }
    if (QV_FAILED(EventDrivenPosting::Post(*this, false, eMSG_SHUTDOWN_COMPLETED, pUser, pOpaque)))
    {
        pUser->EvCommandResult(resS_OK, pOpaque);
    }
}

void CSipTransactionMgr::EvMessageServiceMgrAwaken(bool bPosterWaits, unsigned uMessage, CMarshaler* pParameters)
{
    switch (uMessage)
    {
    case eMSG_SHUTDOWN:
    {
        ISipTransportUser* pUser = nullptr;
        void* pOpaque = nullptr;
        EventDrivenPosting::Extract(pParameters, pUser, pOpaque);
        InternalShutdownA(pUser, pOpaque);
        break;
    }
    case eMSG_SHUTDOWN_COMPLETED:
    {
        ISipTransportUser* pUser = nullptr;
        void* pOpaque = nullptr;
        EventDrivenPosting::Extract(pParameters, pUser, pOpaque);
        QvAssert(pUser != nullptr);
        if (pUser != nullptr)
        {
            pUser->EvCommandResult(resS_OK, pOpaque);
        }
        break;
    }
    case eMSG_TRANSPORT_ERROR:
    {
        int nError = 0;
        CSocketAddr local;
        CSocketAddr peer;
        uint32_t uTransport = 0;
        EventDrivenPosting::Extract(pParameters, nError, local, peer, uTransport);
        InternalTransportErrorA(nError, peer, static_cast<ESipTransport>(uTransport));
        break;
    }
    case eMSG_TRIM_HEAP:
    {
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
        // A sanitizer's allocator keeps the heap itself; the C library's trim is for its own.
        malloc_trim(0);
#endif
        CScopedLock lock(m_mutex);
        ++m_uTrims;
        break;
    }
    default: CEventDriven::EvMessageServiceMgrAwaken(bPosterWaits, uMessage, pParameters); break;
    }
}
