#include "Framework/Resolver/CResolverCache.h"

#include <new>

#include "Framework/Resolver/ResolverTrace.h"

namespace
{
// A message holding only a copy of the question: the key of the tree's searches. False when
// memory runs out.
bool MakeKey(const CDnsPacket::SQuestion& rQuestion, CUncmp<CDnsPacket>& rKey)
{
    CDnsPacket::SQuestion* pCopy = new (std::nothrow) CDnsPacket::SQuestion(rQuestion);
    if (pCopy == nullptr || QV_FAILED(rKey.m_lstpQuestion.Append(pCopy)))
    {
        delete pCopy;
        return false;
    }
    return true;
}
}  // namespace

CResolverCache::CResolverCache() : m_pNewest(nullptr), m_pOldest(nullptr), m_bAcceptNonAuthoritative(true)
{
    QvTrace6(0, &g_stFrameworkResolver, "CResolverCache(%p)::CResolverCache()", static_cast<void*>(this));
    m_treeEntries.SetComparisonFunction(&CResolverCache::Compare, nullptr);
    m_treeEntries.ReserveCapacity(ms_uCAPACITY);
    m_treeEntries.LockCapacity();
    QvTrace7(0, &g_stFrameworkResolver, "CResolverCache(%p)::CResolverCacheExit()", static_cast<void*>(this));
}

CResolverCache::~CResolverCache()
{
    QvTrace6(0, &g_stFrameworkResolver, "CResolverCache(%p)::~CResolverCache()", static_cast<void*>(this));
    QvTrace7(0, &g_stFrameworkResolver, "CResolverCache(%p)::~CResolverCacheExit()", static_cast<void*>(this));
}

int CResolverCache::Compare(const CUncmp<CDnsPacket>& rA, const CUncmp<CDnsPacket>& rB, void*)
{
    const CDnsPacket::SQuestion* pQuestionA = rA.GetFirstQuestion();
    if (pQuestionA == nullptr || rB.GetFirstQuestion() == nullptr)
    {
        return -1;
    }
    return rB.CompareQuestions(*pQuestionA);
}

unsigned CResolverCache::GetSize()
{
    CScopedLock lock(m_mutex);
    return m_treeEntries.GetSize();
}

void CResolverCache::Unlink(CDnsPacket* pEntry)
{
    if (pEntry->m_pOlder != nullptr)
    {
        pEntry->m_pOlder->m_pNewer = pEntry->m_pNewer;
    }
    if (pEntry->m_pNewer != nullptr)
    {
        pEntry->m_pNewer->m_pOlder = pEntry->m_pOlder;
    }
    if (m_pNewest == pEntry)
    {
        m_pNewest = pEntry->m_pOlder;
    }
    if (m_pOldest == pEntry)
    {
        m_pOldest = pEntry->m_pNewer;
    }
    pEntry->m_pNewer = nullptr;
    pEntry->m_pOlder = nullptr;
}

void CResolverCache::LinkAtHead(CDnsPacket* pEntry)
{
    pEntry->m_pNewer = nullptr;
    pEntry->m_pOlder = m_pNewest;
    if (m_pNewest != nullptr)
    {
        m_pNewest->m_pNewer = pEntry;
    }
    m_pNewest = pEntry;
    if (m_pOldest == nullptr)
    {
        m_pOldest = pEntry;
    }
}

void CResolverCache::EraseEntry(CDnsPacket* pEntry)
{
    Unlink(pEntry);
    CUncmp<CDnsPacket> key;
    const CDnsPacket::SQuestion* pQuestion = pEntry->GetFirstQuestion();
    if (pQuestion != nullptr && MakeKey(*pQuestion, key))
    {
        m_treeEntries.EraseElement(key);
    }
}

QvResult CResolverCache::Update(CDnsPacket& rPacket)
{
    QvTrace6(0, &g_stFrameworkResolver, "CResolverCache(%p)::Update(%p)", static_cast<void*>(this),
             static_cast<void*>(&rPacket));
    QvResult res = ms_resNOT_STORED;
    const bool bAuthoritative = (rPacket.m_uFlags1 & CDnsPacket::ms_uFLAG1_AA) != 0;
    if ((!m_bAcceptNonAuthoritative && !bAuthoritative) ||
        (rPacket.m_lstpAnswer.IsEmpty() && rPacket.m_lstpAuthority.IsEmpty()) || rPacket.GetFirstQuestion() == nullptr)
    {
        rPacket.m_uExpiry = 0;
        QvTrace4(0, &g_stFrameworkResolver, "CResolverCache(%p)::Update-ignoring no-authoritative answers.",
                 static_cast<void*>(this));
    }
    else
    {
        rPacket.ComputeTtl();
        if (rPacket.m_uExpiry == 0)
        {
            QvTrace4(0, &g_stFrameworkResolver, "CResolverCache(%p)::Update-computed TTL is zero.",
                     static_cast<void*>(this));
        }
        else
        {
            CUncmp<CDnsPacket> key;
            if (MakeKey(*rPacket.GetFirstQuestion(), key))
            {
                CScopedLock lock(m_mutex);
                res = Store(key, rPacket);
            }
        }
    }
    QvTrace7(0, &g_stFrameworkResolver, "CResolverCache(%p)::UpdateExit(%x)", static_cast<void*>(this), res);
    return res;
}

QvResult CResolverCache::Store(const CUncmp<CDnsPacket>& rKey, const CDnsPacket& rPacket)
{
    if (m_treeEntries.GetSize() >= ms_uCAPACITY && m_pOldest != nullptr)
    {
        EraseEntry(m_pOldest);
    }
    CUncmp<CDnsPacket>* pEntry = m_treeEntries.Find(rKey);
    if (pEntry != nullptr)
    {
        // A duplicate keeps its content and only moves to the head.
        Unlink(pEntry);
        LinkAtHead(pEntry);
        return ms_resSTORED;
    }
    // The answer is copied once, straight into its place in the tree.
    void* pvZone = nullptr;
    if (QV_FAILED(m_treeEntries.AllocateSorted(rKey, &pvZone)))
    {
        return ms_resNOT_STORED;
    }
    pEntry = new (pvZone) CUncmp<CDnsPacket>();
    if (QV_FAILED(pEntry->CopyFrom(rPacket)))
    {
        m_treeEntries.EraseElement(rKey);
        return ms_resNOT_STORED;
    }
    pEntry->m_pNewer = nullptr;
    pEntry->m_pOlder = nullptr;
    LinkAtHead(pEntry);
    return ms_resSTORED;
}

QvResult CResolverCache::Query(const CDnsPacket::SQuestion& rQuestion, CDnsPacket*& rpPacket)
{
    QvTrace6(0, &g_stFrameworkResolver, "CResolverCache(%p)::Query(%p, %p)", static_cast<void*>(this),
             static_cast<const void*>(&rQuestion), static_cast<void*>(&rpPacket));
    rpPacket = nullptr;
    CUncmp<CDnsPacket> key;
    if (!MakeKey(rQuestion, key))
    {
        return ms_resNOT_FOUND;
    }
    {
        CScopedLock lock(m_mutex);
        CUncmp<CDnsPacket>* pEntry = m_treeEntries.Find(key);
        if (pEntry != nullptr)
        {
            if (pEntry->IsExpired())
            {
                Unlink(pEntry);
                m_treeEntries.EraseElement(key);
            }
            else
            {
                if (m_pNewest != pEntry)
                {
                    Unlink(pEntry);
                    LinkAtHead(pEntry);
                }
                rpPacket = pEntry;
            }
        }
    }
    const QvResult res = rpPacket != nullptr ? ms_resFOUND : ms_resNOT_FOUND;
    QvTrace7(0, &g_stFrameworkResolver, "CResolverCache(%p)::QueryExit(%x)", static_cast<void*>(this), res);
    return res;
}
