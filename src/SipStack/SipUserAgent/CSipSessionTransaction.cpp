#include "SipStack/SipUserAgent/CSipSessionTransaction.h"

#include <atomic>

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

CSipSessionTransaction::CSipSessionTransaction() : m_pSessionTransactionController(nullptr)
{
    ++g_uSessionTransactionInstances;
}

CSipSessionTransaction::~CSipSessionTransaction()
{
    if (m_pSessionTransactionController != nullptr)
    {
        m_pSessionTransactionController->ReleaseIfRef();
    }
    --g_uSessionTransactionInstances;
}

void CSipSessionTransaction::SetController(ISipSessionTransactionController* pController)
{
    QvAssert(pController != nullptr);
    QvAssert(m_pSessionTransactionController == nullptr);
    if (pController == nullptr || m_pSessionTransactionController != nullptr)
    {
        return;
    }
    m_pSessionTransactionController = pController;
    pController->AddIfRef();
}

ISipSessionTransactionController* CSipSessionTransaction::DetachController()
{
    ISipSessionTransactionController* p = m_pSessionTransactionController;
    m_pSessionTransactionController = nullptr;
    return p;
}

void CSipSessionTransaction::GetReqCtxCoreSvc(ISipReqCtxCoreSvc*& rpSvc)
{
    AddRcsRef();
    rpSvc = this;
}

QvResult CSipSessionTransaction::Invite(ISipForkedDialogGrouperMgr*, void*, CHeaderList* pExtraHeaders,
                                        CSipMessageBody* pBody, ISipClientTransaction*& rpTransaction)
{
    delete pExtraHeaders;
    delete pBody;
    rpTransaction = nullptr;
    return resFE_INVALID_STATE;
}

QvResult CSipSessionTransaction::Ack(CHeaderList* pExtraHeaders, CSipMessageBody* pBody)
{
    delete pExtraHeaders;
    delete pBody;
    return resFE_INVALID_STATE;
}

QvResult CSipSessionTransaction::Bye(void*, CHeaderList* pExtraHeaders, CSipMessageBody* pBody,
                                     ISipClientTransaction*& rpTransaction)
{
    delete pExtraHeaders;
    delete pBody;
    rpTransaction = nullptr;
    return resFE_INVALID_STATE;
}

IPrivateSipUserAgentSvc* CSipSessionTransaction::GetUserAgentSvc()
{
    IPrivateSipUserAgentSvc* pUa = nullptr;
    if (m_pSessionTransactionController == nullptr ||
        QV_FAILED(
            m_pSessionTransactionController->QueryIf(&IID_IPrivateSipUserAgentSvc, reinterpret_cast<void**>(&pUa))))
    {
        return nullptr;
    }
    return pUa;
}

ISipSessionSvc* CSipSessionTransaction::GetSessionSvc()
{
    ISipSessionSvc* pSvc = nullptr;
    if (m_pSessionTransactionController == nullptr ||
        QV_FAILED(m_pSessionTransactionController->QueryIf(&IID_ISipSessionSvc, reinterpret_cast<void**>(&pSvc))))
    {
        return nullptr;
    }
    return pSvc;
}

ISipSessionMgr* CSipSessionTransaction::GetSessionMgr()
{
    return m_pSessionTransactionController != nullptr ? m_pSessionTransactionController->GetSessionMgr() : nullptr;
}
