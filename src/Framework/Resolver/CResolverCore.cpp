#include "Framework/Resolver/CResolverCore.h"

#include <new>

#include "Framework/Basic/QvAssert.h"
#include "Framework/Cap/CBlob.h"
#include "Framework/Resolver/CDnsWireCodec.h"
#include "Framework/Resolver/ResolverPosting.h"
#include "Framework/Resolver/ResolverTrace.h"

CResolverCore::STransaction::STransaction(const CDnsPacket::SQuestion& rQuestion, void* pvOpaque)
    : m_pQuestion(new (std::nothrow) CDnsPacket::SQuestion(rQuestion)),
      m_uId(0),
      m_vecpvOpaque(false, nullptr),
      m_uNameServerIndex(0),
      m_uPassCount(0),
      m_pvTransport(nullptr)
{
    m_vecpvOpaque.Append(pvOpaque);
}

CResolverCore::STransaction::~STransaction()
{
    delete m_pQuestion;
}

CResolverCore::CResolverCore(IResolverCoreMgr* pMgr) : m_pMgr(pMgr), m_vecpTransaction(false, nullptr)
{
    QvTrace6(0, &g_stFrameworkResolver, "CResolverCore(%p)::CResolverCore(%p)", static_cast<void*>(this),
             static_cast<void*>(pMgr));
    QvTrace7(0, &g_stFrameworkResolver, "CResolverCore(%p)::CResolverCoreExit()", static_cast<void*>(this));
}

CResolverCore::~CResolverCore()
{
    QvTrace6(0, &g_stFrameworkResolver, "CResolverCore(%p)::~CResolverCore()", static_cast<void*>(this));
    // Transactions still queued are dropped without a word to their waiters.
    for (unsigned u = 0; u < m_vecpTransaction.GetSize(); ++u)
    {
        delete m_vecpTransaction[u];
    }
    m_vecpTransaction.EraseAll();
    QvTrace7(0, &g_stFrameworkResolver, "CResolverCore(%p)::~CResolverCoreExit()", static_cast<void*>(this));
}

void CResolverCore::CancelA(const CDnsPacket::SQuestion& rQuestion, void* pvOpaque)
{
    QvTrace6(0, &g_stFrameworkResolver, "CResolverCore(%p)::CancelA(%s, %p)", static_cast<void*>(this),
             rQuestion.strName.CStr(), pvOpaque);
    CDnsPacket::SQuestion* pCopy = new (std::nothrow) CDnsPacket::SQuestion(rQuestion);
    if (pCopy == nullptr || QV_FAILED(ResolverPosting::Post(*this, false, eMSG_CANCEL, pCopy, pvOpaque)))
    {
        QvTrace2(0, &g_stFrameworkResolver, "CResolverCore(%p)::CancelA-the cancellation could not be posted.",
                 static_cast<void*>(this));
        delete pCopy;
    }
    QvTrace7(0, &g_stFrameworkResolver, "CResolverCore(%p)::CancelAExit()", static_cast<void*>(this));
}

QvResult CResolverCore::QueryA(const CDnsPacket::SQuestion& rQuestion, void* pvOpaque)
{
    QvTrace6(0, &g_stFrameworkResolver, "CResolverCore(%p)::QueryA(%s, %p)", static_cast<void*>(this),
             rQuestion.strName.CStr(), pvOpaque);
    CDnsPacket::SQuestion* pCopy = new (std::nothrow) CDnsPacket::SQuestion(rQuestion);
    if (pCopy == nullptr)
    {
        return resFE_OUT_OF_MEMORY;
    }
    if (QV_FAILED(ResolverPosting::Post(*this, false, eMSG_QUERY, pCopy, pvOpaque)))
    {
        delete pCopy;
    }
    QvTrace7(0, &g_stFrameworkResolver, "CResolverCore(%p)::QueryAExit(%x)", static_cast<void*>(this), resS_OK);
    return resS_OK;
}

QvResult CResolverCore::Activate(IEComUnknown* pServicingThread)
{
    QvResult res = CEventDriven::Activate(pServicingThread);
    if (QV_FAILED(res))
    {
        QvTrace2(0, &g_stFrameworkResolver, "CResolverCore(%p)::Activate-%s", static_cast<void*>(this),
                 QvResultGetMsgStr(res));
        return resFE_FAIL;
    }
    return res;
}

void CResolverCore::Release()
{
    CEventDriven::Release();
}

QvResult CResolverCore::Parse(const CBlob& rMessage, CDnsPacket& rPacket) const
{
    return CDnsWireCodec::Parse(rMessage.GetData(), rMessage.GetSize(), rPacket);
}

bool CResolverCore::Enqueue(const CDnsPacket::SQuestion& rQuestion, void* pvOpaque)
{
    for (unsigned u = 0; u < m_vecpTransaction.GetSize(); ++u)
    {
        STransaction* pTransaction = m_vecpTransaction[u];
        if (pTransaction->m_pQuestion->IsSame(rQuestion))
        {
            if (QV_FAILED(pTransaction->m_vecpvOpaque.Append(pvOpaque)))
            {
                AnswerWithoutTransaction(rQuestion, pvOpaque);
            }
            return true;
        }
    }
    STransaction* pTransaction = new (std::nothrow) STransaction(rQuestion, pvOpaque);
    if (pTransaction == nullptr || pTransaction->m_pQuestion == nullptr || pTransaction->m_vecpvOpaque.IsEmpty() ||
        QV_FAILED(m_vecpTransaction.Append(pTransaction)))
    {
        delete pTransaction;
        AnswerWithoutTransaction(rQuestion, pvOpaque);
        return true;
    }
    return false;
}

void CResolverCore::AnswerWithoutTransaction(const CDnsPacket::SQuestion& rQuestion, void* pvOpaque)
{
    QvTrace2(0, &g_stFrameworkResolver, "CResolverCore(%p)::Enqueue-%s", static_cast<void*>(this),
             QvResultGetMsgStr(resFE_OUT_OF_MEMORY));
    CDnsPacket packet;
    packet.m_uFlags1 = CDnsPacket::ms_uFLAG1_QR | CDnsPacket::ms_uFLAG1_RD;
    packet.m_uFlags2 = CDnsPacket::ms_uSERVFAIL;
    CDnsPacket::SQuestion* pCopy = new (std::nothrow) CDnsPacket::SQuestion(rQuestion);
    if (pCopy != nullptr && QV_FAILED(packet.m_lstpQuestion.Append(pCopy)))
    {
        delete pCopy;
    }
    packet.m_uQuestionCount = static_cast<uint16_t>(packet.m_lstpQuestion.GetSize());
    if (!IsReleaseStarted() && m_pMgr != nullptr)
    {
        m_pMgr->EvResponseReceivedA(packet, pvOpaque);
    }
}

bool CResolverCore::Dequeue(CVector<void*>& rvecpvOpaque)
{
    if (m_vecpTransaction.IsEmpty())
    {
        return false;
    }
    STransaction* pTransaction = m_vecpTransaction[0];
    rvecpvOpaque = pTransaction->m_vecpvOpaque;
    RemoveTransaction(pTransaction);
    return !m_vecpTransaction.IsEmpty();
}

unsigned CResolverCore::IndexOf(const STransaction* pTransaction) const
{
    for (unsigned u = 0; u < m_vecpTransaction.GetSize(); ++u)
    {
        if (m_vecpTransaction[u] == pTransaction)
        {
            return u;
        }
    }
    return m_vecpTransaction.GetSize();
}

CResolverCore::STransaction* CResolverCore::GetTransaction(unsigned uIndex) const
{
    return uIndex < m_vecpTransaction.GetSize() ? m_vecpTransaction[uIndex] : nullptr;
}

void CResolverCore::ForgetTransaction(STransaction* pTransaction)
{
    if (pTransaction->m_uId != 0)
    {
        StopTimer(pTransaction->m_uId);
    }
}

void CResolverCore::RemoveTransaction(STransaction* pTransaction)
{
    const unsigned uIndex = IndexOf(pTransaction);
    if (uIndex == m_vecpTransaction.GetSize())
    {
        return;
    }
    ForgetTransaction(pTransaction);
    m_vecpTransaction.Erase(uIndex, 1);
    delete pTransaction;
}

void CResolverCore::EvMessageServiceMgrAwaken(bool bPosterWaits, unsigned uMessage, CMarshaler* pParameters)
{
    switch (uMessage)
    {
    case eMSG_CANCEL: InternalCancelA(pParameters); break;
    case eMSG_QUERY: InternalQueryA(pParameters); break;
    case eMSG_SEND: Send(nullptr); break;
    default: CEventDriven::EvMessageServiceMgrAwaken(bPosterWaits, uMessage, pParameters); break;
    }
}

void CResolverCore::InternalQueryA(CMarshaler* pParameters)
{
    CDnsPacket::SQuestion* pQuestion = nullptr;
    void* pvOpaque = nullptr;
    ResolverPosting::Extract(pParameters, pQuestion, pvOpaque);
    Enqueue(*pQuestion, pvOpaque);
    delete pQuestion;
    EventDrivenPosting::PostReport(*this, eMSG_SEND);
}

void CResolverCore::InternalCancelA(CMarshaler* pParameters)
{
    CDnsPacket::SQuestion* pQuestion = nullptr;
    void* pvOpaque = nullptr;
    ResolverPosting::Extract(pParameters, pQuestion, pvOpaque);
    QvTrace6(0, &g_stFrameworkResolver, "CResolverCore(%p)::InternalCancelA(%s, %p)", static_cast<void*>(this),
             pQuestion->strName.CStr(), pvOpaque);
    STransaction* pTransaction = nullptr;
    for (unsigned u = 0; u < m_vecpTransaction.GetSize() && pTransaction == nullptr; ++u)
    {
        if (m_vecpTransaction[u]->m_pQuestion->IsSame(*pQuestion))
        {
            pTransaction = m_vecpTransaction[u];
        }
    }
    delete pQuestion;
    if (pTransaction == nullptr)
    {
        return;
    }
    CVector<void*>& rvecpvWaiters = pTransaction->m_vecpvOpaque;
    for (unsigned u = 0; u < rvecpvWaiters.GetSize(); ++u)
    {
        if (rvecpvWaiters[u] != pvOpaque)
        {
            continue;
        }
        if (rvecpvWaiters.GetSize() == 1)
        {
            RemoveTransaction(pTransaction);
        }
        else
        {
            rvecpvWaiters.Erase(u, 1);
        }
        if (m_pMgr != nullptr && !IsReleaseStarted())
        {
            m_pMgr->EvQueryCanceledA(pvOpaque);
        }
        return;
    }
}
