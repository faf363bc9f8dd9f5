#include "SipStack/SipUserAgent/CSipAutomaticAnswererReqCtxSvc.h"

#include <atomic>
#include <new>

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
    : m_pParentSipContext(pParentSipContext),
      m_uRefCount(1),
      m_uStatus(uStatus),
      m_pszReason(pszReason),
      m_pExtraHeaders(pExtraHeaders),
      m_pMgr(pMgr),
      m_opq(opq)
{
    QvAssert(pParentSipContext != nullptr);
    if (m_pParentSipContext != nullptr)
    {
        m_pParentSipContext->AddIfRef();
    }
    ++g_uAnswererInstances;
}

CSipAutomaticAnswererReqCtxSvc::~CSipAutomaticAnswererReqCtxSvc()
{
    QvAssert(m_uRefCount == 0);
    if (m_pParentSipContext != nullptr)
    {
        m_pParentSipContext->ReleaseIfRef();
    }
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
    ISipRequestContext* pReqCtx = nullptr;
    QvResult res = CreateEComInstance(&CLSID_CSipRequestContext, nullptr, &IID_ISipRequestContext,
                                      reinterpret_cast<void**>(&pReqCtx));
    if (QV_FAILED(res) || pReqCtx == nullptr)
    {
        QvTrace2(0, TRACE_NODE, "CSipAutomaticAnswererReqCtxSvc(%p)::HandlePacket-unable to create request context",
                 static_cast<void*>(this));
        pReqCtx = nullptr;
        res = resFE_FAIL;
    }
    else
    {
        pReqCtx->Initialize(m_pParentSipContext);
        pReqCtx->SetOwner(this);
        res = pReqCtx->CreateServerTransaction(ISipTransactionMgr::eSERVER_WITH_MERGED_REQUEST_DETECTION, rRequest);
        if (QV_SUCCEEDED(res))
        {
            m_pParentSipContext->GetReqCtxCoreSvc(rRequest, ISipCoreSvc::eRECEIVED, pReqCtx->GetCoreSvcVector());
            m_pParentSipContext->GetReqCtxConnectionSvc(rRequest, ISipConnectionSvc::eRECEIVED,
                                                        pReqCtx->GetConnectionSvcVector());
            pReqCtx->ProcessEvents(rRequest);
            pReqCtx->ReleaseIfRef();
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
        pReqCtx->SetOwner(nullptr);
    }
    if (m_pMgr != nullptr)
    {
        QvTrace4(
            0, TRACE_NODE,
            "CSipAutomaticAnswererReqCtxSvc(%p)::HandlePacket- Reporting EvResponseNotSent(%p, %p, %p, %u, %p, %p)",
            static_cast<void*>(this), static_cast<void*>(this), static_cast<void*>(pReqCtx),
            static_cast<const void*>(&rRequest), static_cast<unsigned>(m_uStatus),
            static_cast<const void*>(m_pszReason), m_opq);
        m_pMgr->EvResponseNotSent(this, pReqCtx, rRequest, m_uStatus, m_pszReason, m_opq);
    }
    if (pReqCtx != nullptr)
    {
        pReqCtx->ReleaseIfRef();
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
    ISipServerEventControl* pServerEventCtrl = nullptr;
    rContext.QueryIf(&IID_ISipServerEventControl, reinterpret_cast<void**>(&pServerEventCtrl));
    QvAssert(pServerEventCtrl != nullptr);
    QvResult res = resFE_FAIL;
    if (pServerEventCtrl != nullptr)
    {
        CHeaderList* pHeaders = m_pExtraHeaders;
        m_pExtraHeaders = nullptr;
        res = pServerEventCtrl->SendResponse(m_uStatus, m_pszReason, pHeaders, nullptr);
        pServerEventCtrl->ReleaseIfRef();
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
    CSipPacket* pResponse = new (std::nothrow)
        CSipPacket(rRequest, uCode, pszReason, CSipPacket::eCOPY_RECORD_ROUTE, pExtraHeaders, pBody, true);
    if (pResponse == nullptr)
    {
        delete pExtraHeaders;
        delete pBody;
        return resFE_OUT_OF_MEMORY;
    }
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
    pResponse->Release();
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
    pRequest->Release();
}
