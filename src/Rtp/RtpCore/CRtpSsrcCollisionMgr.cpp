#include "Rtp/RtpCore/CRtpSsrcCollisionMgr.h"

#include <new>

#include "Framework/Basic/CSharedPtr.h"
#include "Framework/Basic/QvAssert.h"
#include "Framework/ECom/EComFactory.h"
#include "Framework/ECom/EComUtils.h"
#include "Rtp/RtpCore/CRtpPacket.h"

CRtpSsrcCollisionMgr::CRtpSsrcCollisionMgr() : m_uLocalSsrc(0), m_pRtpSession(nullptr)
{
}

QvResult CRtpSsrcCollisionMgr::CreateInstance(IEComUnknown* /*pOuter*/, CEComUnknown** ppCreated)
{
    if (ppCreated == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    CRtpSsrcCollisionMgr* pObject = new (std::nothrow) CRtpSsrcCollisionMgr();
    *ppCreated = pObject;
    return pObject != nullptr ? resS_OK : resFE_OUT_OF_MEMORY;
}

QvResult CRtpSsrcCollisionMgr::InitializeCRtpSsrcCollisionMgr()
{
    return RegisterECom(&CLSID_CRtpSsrcCollisionMgr, &CRtpSsrcCollisionMgr::CreateInstance);
}

QvResult CRtpSsrcCollisionMgr::FinalizeCRtpSsrcCollisionMgr()
{
    return UnregisterECom(&CLSID_CRtpSsrcCollisionMgr);
}

QvResult CRtpSsrcCollisionMgr::NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface)
{
    if (IsEqualSEComGuid(pIid, &IID_IRtpOutgoing) || IsEqualSEComGuid(pIid, &IID_IPrivateRtpOutgoingStep))
    {
        if (ppInterface != nullptr)
        {
            *ppInterface = nullptr;
        }
        return resFE_TARVOFW_ECOM_NO_INTERFACE;
    }
    return CRtpStdIncomingOutgoingStep::NonDelegatingQueryIf(pIid, ppInterface);
}

unsigned CRtpSsrcCollisionMgr::GetOutgoingRank() const
{
    QvAssert(false);
    return 255;
}

QvResult CRtpSsrcCollisionMgr::ProcessOutgoingRtpPacket(CRtpPacket* /*pPacket*/)
{
    QvAssert(false);
    return resS_OK;
}

QvResult CRtpSsrcCollisionMgr::Initialize(IRtpSession* pSession)
{
    QvAssert(m_pRtpSession == nullptr);
    if (pSession == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    QvResult res = CRtpStdIncomingOutgoingStep::Initialize(pSession);
    m_pRtpSession = pSession;
    CSharedPtr<IRtpEventDispatcher> spDispatcher;
    QvResult resQuery = pSession->QueryIf(&IID_IRtpEventDispatcher, spDispatcher.Receive());
    if (QV_FAILED(resQuery))
    {
        return resQuery;
    }
    res = QvRGetWorstOf(res, spDispatcher->RegisterEventHandler(CRtpCoreEvent::eSSRC_COLLISION, this));
    res = QvRGetWorstOf(res, spDispatcher->RegisterEventHandler(CRtpCoreEvent::eLOCAL_SSRC_DEFINED, this));
    return res;
}

void CRtpSsrcCollisionMgr::Terminate()
{
    if (m_pRtpSession != nullptr)
    {
        CSharedPtr<IRtpEventDispatcher> spDispatcher;
        if (QV_SUCCEEDED(m_pRtpSession->QueryIf(&IID_IRtpEventDispatcher, spDispatcher.Receive())))
        {
            spDispatcher->UnregisterEventHandler(CRtpCoreEvent::eSSRC_COLLISION, this);
            spDispatcher->UnregisterEventHandler(CRtpCoreEvent::eLOCAL_SSRC_DEFINED, this);
        }
    }
    m_pRtpSession = nullptr;
    CRtpStdIncomingOutgoingStep::Terminate();
}

QvResult CRtpSsrcCollisionMgr::HandleEvent(const CRtpEvent& rEvent)
{
    QvAssert(rEvent.GetType() == CRtpEvent::eTYPE_CORE);
    if (rEvent.GetEvent() == CRtpCoreEvent::eLOCAL_SSRC_DEFINED && m_pRtpSession != nullptr)
    {
        m_pRtpSession->GetLocalSsrc(&m_uLocalSsrc);
    }
    return resS_OK;
}

QvResult CRtpSsrcCollisionMgr::ProcessIncomingRtpPacket(CRtpPacket* pPacket)
{
    QvAssert(pPacket != nullptr && m_pNextIncomingStep != nullptr);
    if (pPacket == nullptr || m_pNextIncomingStep == nullptr)
    {
        return resFE_INVALID_STATE;
    }
    if (pPacket->GetSsrc() == m_uLocalSsrc && m_pRtpSession != nullptr)
    {
        CSharedPtr<IPrivateRtpEventDispatcher> spDispatcher;
        if (QV_SUCCEEDED(m_pRtpSession->QueryIf(&IID_IPrivateRtpEventDispatcher, spDispatcher.Receive())))
        {
            spDispatcher->DispatchEvent(CRtpCoreEvent(CRtpCoreEvent::eSSRC_COLLISION, nullptr));
        }
    }
    return m_pNextIncomingStep->ProcessIncomingRtpPacket(pPacket);
}
