/*
 * Holds what the session transactions share: one controller reference, a count of live instances,
 * and refusals of Invite, Ack and Bye for classes that do not override them. The controller
 * arrives through SetController and leaves through DetachController or the destructor. The user
 * agent, session and manager lookups go through it, so they give null while no controller is set.
 */
#include "SipStack/SipUserAgent/CSipSessionTransaction.h"

#include <atomic>

#include "Framework/Basic/COwned.h"
#include "Framework/Basic/QvAssert.h"
#include "SipStack/SipCore/ISipClientTransaction.h"
#include "SipStack/SipParser/CHeaderList.h"
#include "SipStack/SipParser/CSipMessageBody.h"
#include "SipStack/SipUserAgent/ISipSessionSvc.h"

namespace
{
std::atomic<unsigned int> g_uSessionTransactionInstances{0};
}

unsigned int CSipSessionTransaction::GetInstanceCount()
{
    return g_uSessionTransactionInstances.load();
}

CSipSessionTransaction::CSipSessionTransaction()
{
    ++g_uSessionTransactionInstances;
}

CSipSessionTransaction::~CSipSessionTransaction()
{
    // Released before the count goes down, so a count of zero also means that no transaction still
    // holds a controller.
    m_spSessionTransactionController.Reset(nullptr);
    --g_uSessionTransactionInstances;
}

void CSipSessionTransaction::SetController(ISipSessionTransactionController* pController)
{
    QvAssert(pController != nullptr);
    QvAssert(m_spSessionTransactionController == nullptr);
    // A second controller is refused, not swapped in. A re-issue must therefore call
    // DetachController before the session can set one again.
    if (pController == nullptr || m_spSessionTransactionController != nullptr)
    {
        return;
    }
    m_spSessionTransactionController.Reset(pController);
}

ISipSessionTransactionController* CSipSessionTransaction::DetachController()
{
    // Leaves the member null. The re-issue code tests for that null afterwards to learn whether
    // SetController was called again.
    return m_spSessionTransactionController.Detach();
}

void CSipSessionTransaction::GetReqCtxCoreSvc(ISipReqCtxCoreSvc*& rpSvc)
{
    rpSvc = CRcsRefHold<CSipSessionTransaction>(this).Detach();
}

QvResult CSipSessionTransaction::Invite(ISipForkedDialogGrouperMgr*, void*, CHeaderList* pExtraHeaders,
                                        CSipMessageBody* pBody, ISipClientTransaction*& rpTransaction)
{
    // The owners free the headers and body on return, so a refused request still consumes what the
    // caller passed.
    COwned<CHeaderList> pOwnedExtraHeaders(pExtraHeaders);
    COwned<CSipMessageBody> pOwnedBody(pBody);
    rpTransaction = nullptr;
    return resFE_INVALID_STATE;
}

QvResult CSipSessionTransaction::Ack(CHeaderList* pExtraHeaders, CSipMessageBody* pBody)
{
    COwned<CHeaderList> pOwnedExtraHeaders(pExtraHeaders);
    COwned<CSipMessageBody> pOwnedBody(pBody);
    return resFE_INVALID_STATE;
}

QvResult CSipSessionTransaction::Bye(void*, CHeaderList* pExtraHeaders, CSipMessageBody* pBody,
                                     ISipClientTransaction*& rpTransaction)
{
    COwned<CHeaderList> pOwnedExtraHeaders(pExtraHeaders);
    COwned<CSipMessageBody> pOwnedBody(pBody);
    rpTransaction = nullptr;
    return resFE_INVALID_STATE;
}

IPrivateSipUserAgentSvc* CSipSessionTransaction::GetUserAgentSvc()
{
    IPrivateSipUserAgentSvc* pUa = nullptr;
    // A reference obtained by QueryIf passes to the caller, who has to adopt or release it.
    if (m_spSessionTransactionController == nullptr ||
        QV_FAILED(
            m_spSessionTransactionController->QueryIf(&IID_IPrivateSipUserAgentSvc, reinterpret_cast<void**>(&pUa))))
    {
        return nullptr;
    }
    return pUa;
}

ISipSessionSvc* CSipSessionTransaction::GetSessionSvc()
{
    ISipSessionSvc* pSvc = nullptr;
    if (m_spSessionTransactionController == nullptr ||
        QV_FAILED(m_spSessionTransactionController->QueryIf(&IID_ISipSessionSvc, reinterpret_cast<void**>(&pSvc))))
    {
        return nullptr;
    }
    return pSvc;
}

ISipSessionMgr* CSipSessionTransaction::GetSessionMgr()
{
    return m_spSessionTransactionController != nullptr ? m_spSessionTransactionController->GetSessionMgr() : nullptr;
}
