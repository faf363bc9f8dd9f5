#include "SipStack/SipUserAgent/CSipAutomaticAnswererReqCtxSvc.h"

#include <atomic>
#include <new>

#include "Framework/Basic/COwned.h"
#include "Framework/Basic/QvAssert.h"
#include "Framework/ECom/EComFactory.h"
#include "SipStack/SipCore/CSipCoreEventList.h"
#include "SipStack/SipCore/ISipContext.h"
#include "SipStack/SipCore/ISipRequestContext.h"
#include "SipStack/SipCore/ISipServerEventControl.h"
#include "SipStack/SipCore/SipCoreResult.h"
#include "SipStack/SipParser/CHeaderList.h"
#include "SipStack/SipParser/CSipPacket.h"
#include "SipStack/SipParser/CSipMessageBody.h"
#include "SipStack/SipParser/CSipStatusLine.h"
#include "SipStack/SipParser/SipStatusCode.h"
#include "SipStack/SipUserAgent/ISipAutomaticAnswererReqCtxSvcMgr.h"
#include "SipStack/SipCore/CSipRequestContext.h"
#include "SipStack/SipUserAgent/SipUserAgentTrace.h"

#define TRACE_NODE (&g_stSipUserAgentCSipAutomaticAnswererReqCtxSvc)

namespace
{
std::atomic<unsigned int> g_uAnswererInstances{0};

bool IsFinalResponse(const CSipPacket& rPacket)
{
    return rPacket.IsResponse() &&
           QvGetSipStatusClass(rPacket.GetStatusLine()->GetStatusCode()) != eSIP_STATUS_CLASS_PROVISIONAL;
}
}  // namespace

CSipAutomaticAnswererReqCtxSvc::CSipAutomaticAnswererReqCtxSvc(IPrivateSipContext* pParentSipContext,
                                                               unsigned short uStatus, const char* pszReason,
                                                               CHeaderList* pExtraHeaders,
                                                               ISipAutomaticAnswererReqCtxSvcMgr* pMgr, void* opq)
    : m_spParentSipContext(pParentSipContext),
      m_uRefCount(1),
      m_uStatus(uStatus),
      m_pszReason(pszReason),
      m_pExtraHeaders(pExtraHeaders),
      m_pMgr(pMgr),
      m_opq(opq)
{
    QvAssert(pParentSipContext != nullptr);
    ++g_uAnswererInstances;
}

CSipAutomaticAnswererReqCtxSvc::~CSipAutomaticAnswererReqCtxSvc()
{
    QvAssert(m_uRefCount == 0);
    m_spParentSipContext.Reset(nullptr);
    delete m_pExtraHeaders;
    --g_uAnswererInstances;
}

unsigned int CSipAutomaticAnswererReqCtxSvc::GetInstanceCount()
{
    return g_uAnswererInstances.load();
}

unsigned int CSipAutomaticAnswererReqCtxSvc::AddRcsRef()
{
    return ++m_uRefCount;
}

unsigned int CSipAutomaticAnswererReqCtxSvc::ReleaseRcsRef()
{
    const unsigned int uCount = --m_uRefCount;
    if (uCount == 0)
    {
        delete this;
    }
    return uCount;
}

QvResult CSipAutomaticAnswererReqCtxSvc::HandlePacket(const CSipPacket& rRequest)
{
    QvAssert(rRequest.IsRequest());
    CSharedPtr<ISipRequestContext> spReqCtx;
    QvResult res = CreateEComInstance(&CLSID_CSipRequestContext, nullptr, &IID_ISipRequestContext, spReqCtx.Receive());
    if (QV_FAILED(res) || !spReqCtx)
    {
        QvTrace2(0, TRACE_NODE, "CSipAutomaticAnswererReqCtxSvc(%p)::HandlePacket-unable to create request context",
                 static_cast<void*>(this));
        spReqCtx.Detach();  // a failed creation hands over nothing
        res = resFE_FAIL;
    }
    else
    {
        spReqCtx->Initialize(m_spParentSipContext.Get());
        spReqCtx->SetOwner(this);
        res = spReqCtx->CreateServerTransaction(ISipTransactionMgr::eSERVER_WITH_MERGED_REQUEST_DETECTION, rRequest);
        if (QV_SUCCEEDED(res))
        {
            m_spParentSipContext->GetReqCtxCoreSvc(rRequest, ISipCoreSvc::eRECEIVED, spReqCtx->GetCoreSvcVector());
            m_spParentSipContext->GetReqCtxConnectionSvc(rRequest, ISipConnectionSvc::eRECEIVED,
                                                         spReqCtx->GetConnectionSvcVector());
            spReqCtx->ProcessEvents(rRequest);
            return res;
        }
        if (res != resFE_DUPLICATE)
        {
            QvTrace2(
                0, TRACE_NODE,
                "CSipAutomaticAnswererReqCtxSvc(%p)::HandlePacket-Failed to create server transaction for packet %p",
                static_cast<void*>(this), static_cast<const void*>(&rRequest));
            res = resFE_FAIL;
        }
        spReqCtx->SetOwner(nullptr);
    }
    if (m_pMgr != nullptr)
    {
        QvTrace4(
            0, TRACE_NODE,
            "CSipAutomaticAnswererReqCtxSvc(%p)::HandlePacket- Reporting EvResponseNotSent(%p, %p, %p, %u, %p, %p)",
            static_cast<void*>(this), static_cast<void*>(this), static_cast<void*>(spReqCtx.Get()),
            static_cast<const void*>(&rRequest), static_cast<unsigned>(m_uStatus),
            static_cast<const void*>(m_pszReason), m_opq);
        m_pMgr->EvResponseNotSent(this, spReqCtx.Get(), rRequest, m_uStatus, m_pszReason, m_opq);
    }
    return res;
}

void CSipAutomaticAnswererReqCtxSvc::OnPacketReceived(ISipRequestContext&, const CSipPacket&,
                                                      CSipCoreEventList& rEvents)
{
    rEvents.AddEvent(nullptr, this, false);
}

void CSipAutomaticAnswererReqCtxSvc::CallEvent(ISipRequestContext& rContext, void*, const CSipPacket& rRequest)
{
    QvResult res = resFE_FAIL;
    {
        CSharedPtr<ISipServerEventControl> spServerEventCtrl;
        rContext.QueryIf(&IID_ISipServerEventControl, spServerEventCtrl.Receive());
        QvAssert(spServerEventCtrl != nullptr);
        if (spServerEventCtrl)
        {
            CHeaderList* pHeaders = m_pExtraHeaders;
            m_pExtraHeaders = nullptr;
            res = spServerEventCtrl->SendResponse(m_uStatus, m_pszReason, pHeaders, nullptr);
        }
    }
    if (m_pMgr == nullptr)
    {
        return;
    }
    if (QV_FAILED(res))
    {
        QvTrace4(0, TRACE_NODE,
                 "CSipAutomaticAnswererReqCtxSvc(%p)::CallEvent- Reporting EvResponseNotSent(%p, %p, %p, %u, %p, %p)",
                 static_cast<void*>(this), static_cast<void*>(this), static_cast<void*>(&rContext),
                 static_cast<const void*>(&rRequest), static_cast<unsigned>(m_uStatus),
                 static_cast<const void*>(m_pszReason), m_opq);
        m_pMgr->EvResponseNotSent(this, &rContext, rRequest, m_uStatus, m_pszReason, m_opq);
    }
    else
    {
        QvTrace4(0, TRACE_NODE,
                 "CSipAutomaticAnswererReqCtxSvc(%p)::CallEvent- Reporting EvResponseSent(%p, %p, %p, %u, %p, %p)",
                 static_cast<void*>(this), static_cast<void*>(this), static_cast<void*>(&rContext),
                 static_cast<const void*>(&rRequest), static_cast<unsigned>(m_uStatus),
                 static_cast<const void*>(m_pszReason), m_opq);
        m_pMgr->EvResponseSent(this, &rContext, rRequest, m_uStatus, m_pszReason, m_opq);
    }
}

QvResult CSipAutomaticAnswererReqCtxSvc::SendResponse(ISipRequestContext& rContext, const CSipPacket& rRequest,
                                                      unsigned int uCode, const char* pszReason,
                                                      CHeaderList* pExtraHeaders, CSipMessageBody* pBody)
{
    COwned<CHeaderList> pOwnedExtraHeaders(pExtraHeaders);
    COwned<CSipMessageBody> pOwnedBody(pBody);
    const auto spResponse = AdoptShared<SRefReleasePolicy>(new (std::nothrow) CSipPacket(
        rRequest, uCode, pszReason, CSipPacket::eCOPY_RECORD_ROUTE, pOwnedExtraHeaders.get(), pOwnedBody.get(), true));
    CSipPacket* const pResponse = spResponse.Get();
    if (pResponse == nullptr)
    {
        return resFE_OUT_OF_MEMORY;
    }
    // The packet owns them now.
    static_cast<void>(pOwnedExtraHeaders.release());
    static_cast<void>(pOwnedBody.release());
    QvResult res = rContext.UpdatePacket(*pResponse);
    if (QV_FAILED(res))
    {
        QvTrace2(
            0, TRACE_NODE,
            "CSipAutomaticAnswererReqCtxSvc(%p)::SendResponse-unable to update response %p to request %p with request "
            "context %p",
            static_cast<void*>(this), static_cast<void*>(pResponse), static_cast<const void*>(&rRequest),
            static_cast<void*>(&rContext));
        res = resFE_FAIL;
    }
    else if (res != resS_OK)
    {
        QvAssert(res == resSW_SIPCORE_WAIT_ASYNC_RESPONSE);
        res = resS_OK;
    }
    else if (QV_FAILED(rContext.SendPacketThroughTransaction(*pResponse)))
    {
        QvTrace2(
            0, TRACE_NODE,
            "CSipAutomaticAnswererReqCtxSvc(%p)::SendResponse-unable to send response %p to request %p with request "
            "context %p",
            static_cast<void*>(this), static_cast<void*>(pResponse), static_cast<const void*>(&rRequest),
            static_cast<void*>(&rContext));
        res = resFE_FAIL;
    }
    else if (QvGetSipStatusClass(static_cast<uint16_t>(uCode)) != eSIP_STATUS_CLASS_PROVISIONAL)
    {
        rContext.SetOwner(nullptr);
    }
    return res;
}

QvResult CSipAutomaticAnswererReqCtxSvc::OnPacketUpdated(ISipRequestContext& rContext, CSipPacket& rPacket)
{
    QvResult res = resS_OK;
    if (QV_FAILED(rContext.SendPacketThroughTransaction(rPacket)))
    {
        QvTrace2(
            0, TRACE_NODE,
            "CSipAutomaticAnswererReqCtxSvc(%p)::OnPacketUpdated-Unable to send packet %p after asynchronous treatment",
            static_cast<void*>(this), static_cast<void*>(&rPacket));
        res = resFE_FAIL;
    }
    if (IsFinalResponse(rPacket))
    {
        rContext.SetOwner(nullptr);
    }
    return res;
}

void CSipAutomaticAnswererReqCtxSvc::ClearEvent(ISipRequestContext& rContext, void*)
{
    if (m_pMgr == nullptr)
    {
        return;
    }
    const CSipPacket* pRequest = nullptr;
    rContext.GetLastPacketReceived(pRequest);
    const auto spRequest = AdoptShared<SRefReleasePolicy>(pRequest);  // the getter hands a reference
    QvAssert(pRequest != nullptr);
    if (pRequest == nullptr)
    {
        return;
    }
    QvTrace4(0, TRACE_NODE,
             "CSipAutomaticAnswererReqCtxSvc(%p)::ClearEvent- Reporting EvResponseNotSent(%p, %p, %p, %u, %p, %p)",
             static_cast<void*>(this), static_cast<void*>(this), static_cast<void*>(&rContext),
             static_cast<const void*>(pRequest), static_cast<unsigned>(m_uStatus),
             static_cast<const void*>(m_pszReason), m_opq);
    m_pMgr->EvResponseNotSent(this, &rContext, *pRequest, m_uStatus, m_pszReason, m_opq);
}
