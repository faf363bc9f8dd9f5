#include "SipStack/SipUserAgent/CSipGenericReqCtxCoreSvc.h"

#include <atomic>
#include <new>

#include "Framework/Basic/QvAssert.h"
#include "Framework/ECom/EComFactory.h"
#include "Framework/ECom/EComUtils.h"
#include "SipStack/SipCore/CSipCoreEventList.h"
#include "SipStack/SipCore/ISipClientEventControl.h"
#include "SipStack/SipCore/ISipContext.h"
#include "SipStack/SipCore/ISipRequestContext.h"
#include "SipStack/SipCore/ISipServerEventControl.h"
#include "SipStack/SipCore/SipCoreResult.h"
#include "SipStack/SipParser/CHeaderList.h"
#include "SipStack/SipParser/CSipMessageBody.h"
#include "SipStack/SipParser/CSipPacket.h"
#include "SipStack/SipParser/CSipStatusLine.h"
#include "SipStack/SipParser/SipStatusCode.h"
#include "SipStack/SipUserAgent/CSipGenericSvc.h"
#include "SipStack/SipUserAgent/ISipUserAgentSvc.h"
#include "SipStack/SipCore/CSipRequestContext.h"
#include "SipStack/SipUserAgent/SipUserAgentResult.h"
#include "SipStack/SipUserAgent/SipPacketLookup.h"
#include "SipStack/SipUserAgent/SipUserAgentTrace.h"

#define TRACE_NODE (&g_stSipUserAgentCSipGenericSvc)

namespace
{
std::atomic<unsigned int> g_uGenericReqCtxInstances{0};

using SipPacketLookup::StatusClass;
}  // namespace

QvResult CSipGenericReqCtxCoreSvc::InitializeCSipGenericReqCtxCoreSvc()
{
    if (QV_FAILED(RegisterECom(&CLSID_CSipGenericReqCtxCoreSvc, &CSipGenericReqCtxCoreSvc::CreateInstance)))
    {
        QvTrace2(0, TRACE_NODE,
                 "CSipGenericReqCtxCoreSvc::InitializeCSipGenericReqCtxCoreSvc-unable to register to ECOM mechanism");
        return resFE_FAIL;
    }
    return resS_OK;
}

void CSipGenericReqCtxCoreSvc::FinalizeCSipGenericReqCtxCoreSvc()
{
    UnregisterECom(&CLSID_CSipGenericReqCtxCoreSvc);
}

QvResult CSipGenericReqCtxCoreSvc::CreateInstance(IEComUnknown*, CEComUnknown** ppCreated)
{
    if (ppCreated == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    *ppCreated = new (std::nothrow) CSipGenericReqCtxCoreSvc();
    if (*ppCreated == nullptr)
    {
        QvTrace2(0, TRACE_NODE, "CSipGenericReqCtxCoreSvc::CreateInstance-Out of memory.");
        return resFE_OUT_OF_MEMORY;
    }
    return resS_OK;
}

unsigned int CSipGenericReqCtxCoreSvc::GetInstanceCount()
{
    return g_uGenericReqCtxInstances.load();
}

CSipGenericReqCtxCoreSvc::CSipGenericReqCtxCoreSvc()
    : CEComUnknown(nullptr), m_pReqCtx(nullptr), m_pParentSvc(nullptr), m_bEstablishDialog(false)
{
    ++g_uGenericReqCtxInstances;
}

CSipGenericReqCtxCoreSvc::~CSipGenericReqCtxCoreSvc()
{
    if (m_pParentSvc != nullptr)
    {
        m_pParentSvc->ReleaseIfRef();
    }
    --g_uGenericReqCtxInstances;
}

QvResult CSipGenericReqCtxCoreSvc::InitializeInstance()
{
    QvResult res = CreateEComInstance(&CLSID_CSipRequestContext, static_cast<IPrivateSipGenericReqCtxSvc*>(this),
                                      &IID_IEComUnknown, reinterpret_cast<void**>(&m_pReqCtx));
    if (QV_FAILED(res) || m_pReqCtx == nullptr)
    {
        m_pReqCtx = nullptr;
        return QV_FAILED(res) ? res : resFE_FAIL;
    }
    ISipRequestContext* pReqCtx = RequestContext();
    if (pReqCtx == nullptr)
    {
        return resFE_FAIL;
    }
    pReqCtx->SetOwner(static_cast<IPrivateSipGenericReqCtxSvc*>(this));
    pReqCtx->ReleaseIfRef();
    return resS_OK;
}

void CSipGenericReqCtxCoreSvc::UninitializeInstance(bool* pbDeleteThis)
{
    CEComUnknown::UninitializeInstance(pbDeleteThis);
    if (m_pReqCtx != nullptr)
    {
        IEComUnknown* pReqCtx = m_pReqCtx;
        m_pReqCtx = nullptr;
        pReqCtx->ReleaseIfRef();
    }
}

ISipRequestContext* CSipGenericReqCtxCoreSvc::RequestContext()
{
    ISipRequestContext* pReqCtx = nullptr;
    if (m_pReqCtx == nullptr ||
        QV_FAILED(m_pReqCtx->QueryIf(&IID_ISipRequestContext, reinterpret_cast<void**>(&pReqCtx))))
    {
        return nullptr;
    }
    return pReqCtx;
}

QvResult CSipGenericReqCtxCoreSvc::NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface)
{
    if (ppInterface == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    *ppInterface = nullptr;
    if (IsEqualSEComGuid(pIid, &IID_IPrivateSipGenericReqCtxSvc))
    {
        *ppInterface = static_cast<IPrivateSipGenericReqCtxSvc*>(this);
        AddIfRef();
        return resS_OK;
    }
    if (IsEqualSEComGuid(pIid, &IID_ISipDialogServerEventCtrl))
    {
        *ppInterface = static_cast<ISipDialogServerEventCtrl*>(this);
        AddIfRef();
        return resS_OK;
    }
    if (IsEqualSEComGuid(pIid, &IID_IEComUnknown))
    {
        return CEComUnknown::NonDelegatingQueryIf(pIid, ppInterface);
    }
    if (m_pReqCtx != nullptr)
    {
        return m_pReqCtx->QueryIf(pIid, ppInterface);
    }
    return CEComUnknown::NonDelegatingQueryIf(pIid, ppInterface);
}

void CSipGenericReqCtxCoreSvc::SetParentSvc(CSipGenericSvc& rSvc)
{
    rSvc.AddIfRef();
    if (m_pParentSvc != nullptr)
    {
        m_pParentSvc->ReleaseIfRef();
    }
    m_pParentSvc = &rSvc;
}

// ---- Received packets ----

QvResult CSipGenericReqCtxCoreSvc::HandlePacket(const CSipPacket& rPacket)
{
    ISipRequestContext* pReqCtx = RequestContext();
    QvAssert(pReqCtx != nullptr);
    if (pReqCtx == nullptr)
    {
        return resFE_FAIL;
    }
    QvResult res = resS_OK;
    if (!rPacket.IsRequest())
    {
        QvTrace2(0, TRACE_NODE, "CSipGenericReqCtxCoreSvc(%p)::HandlePacket-Incoming packet is not a Request.",
                 static_cast<void*>(this));
        res = resFE_FAIL;
    }
    else
    {
        res = pReqCtx->CreateServerTransaction(ISipTransactionMgr::eSERVER_WITH_MERGED_REQUEST_DETECTION, rPacket);
        if (QV_FAILED(res))
        {
            if (res != resFE_DUPLICATE)
            {
                QvTrace2(0, TRACE_NODE,
                         "CSipGenericReqCtxCoreSvc(%p)::HandlePacket-Error when trying to create the transaction.",
                         static_cast<void*>(this));
                res = resFE_FAIL;
            }
        }
        else if (m_pParentSvc == nullptr)
        {
            QvTrace2(0, TRACE_NODE, "CSipGenericReqCtxCoreSvc(%p)::HandlePacket-Parent service is not set.",
                     static_cast<void*>(this));
            res = resFE_FAIL;
        }
        else
        {
            IPrivateSipContext* pContext = nullptr;
            m_pParentSvc->QueryIf(&IID_IPrivateSipContext, reinterpret_cast<void**>(&pContext));
            QvAssert(pContext != nullptr);
            if (pContext != nullptr)
            {
                pContext->GetReqCtxCoreSvc(rPacket, ISipCoreSvc::eRECEIVED, pReqCtx->GetCoreSvcVector());
                pContext->GetReqCtxConnectionSvc(rPacket, ISipConnectionSvc::eRECEIVED,
                                                 pReqCtx->GetConnectionSvcVector());
                pContext->ReleaseIfRef();
            }
            pReqCtx->ProcessEvents(rPacket);
            pReqCtx->ReleaseIfRef();
            return resS_OK;
        }
    }
    // The request context ends with its owner.
    pReqCtx->SetOwner(nullptr);
    pReqCtx->ReleaseIfRef();
    return res;
}

void CSipGenericReqCtxCoreSvc::OnPacketReceived(ISipRequestContext& rContext, const CSipPacket& rPacket,
                                                CSipCoreEventList& rEvents)
{
    EEvent eEvent = eEV_REQUEST;
    if (rPacket.IsRequest())
    {
        eEvent = eEV_REQUEST;
    }
    else if (rPacket.IsResponse())
    {
        switch (StatusClass(rPacket))
        {
        case eSIP_STATUS_CLASS_PROVISIONAL: eEvent = eEV_PROGRESS; break;
        case eSIP_STATUS_CLASS_SUCCESS: eEvent = eEV_SUCCESS; break;
        default: eEvent = eEV_FAILURE; break;
        }
    }
    else
    {
        QvTrace2(0, TRACE_NODE,
                 "CSipGenericReqCtxCoreSvc(%p)::OnPacketReceived-Incoming packet is neither a request nor a response.",
                 static_cast<void*>(this));
        QvAssert(false);
        return;
    }
    rEvents.AddEvent(reinterpret_cast<void*>(static_cast<uintptr_t>(eEvent)),
                     static_cast<IPrivateSipGenericReqCtxSvc*>(this), false);
    if (eEvent == eEV_SUCCESS || eEvent == eEV_FAILURE)
    {
        rContext.SetOwner(nullptr);
    }
}

void CSipGenericReqCtxCoreSvc::CallEvent(ISipRequestContext& rContext, void* opqEvent, const CSipPacket& rPacket)
{
    ISipServerEventControl* pServerEvCtrl = nullptr;
    ISipClientEventControl* pClientEvCtrl = nullptr;
    rContext.QueryIf(&IID_ISipServerEventControl, reinterpret_cast<void**>(&pServerEvCtrl));
    rContext.QueryIf(&IID_ISipClientEventControl, reinterpret_cast<void**>(&pClientEvCtrl));
    QvAssert(pServerEvCtrl != nullptr);
    QvAssert(pClientEvCtrl != nullptr);
    const EEvent eEvent = static_cast<EEvent>(reinterpret_cast<uintptr_t>(opqEvent));
    bool bReported = false;
    if (m_pParentSvc == nullptr)
    {
        QvTrace2(
            0, TRACE_NODE,
            "CSipGenericReqCtxCoreSvc(%p)::CallEvent-Could not report events because the parent service is not set.",
            static_cast<void*>(this));
    }
    else
    {
        ISipGenericSvc* pGenericSvc = nullptr;
        m_pParentSvc->QueryIf(&IID_ISipGenericSvc, reinterpret_cast<void**>(&pGenericSvc));
        QvAssert(pGenericSvc != nullptr);
        ISipGenericMgr* pMgr = m_pParentSvc->GetManager();
        if (pMgr == nullptr)
        {
            QvTrace4(0, TRACE_NODE, "CSipGenericReqCtxCoreSvc(%p)::CallEvent-There is no service manager (Mgr = %p).",
                     static_cast<void*>(this), static_cast<void*>(pMgr));
        }
        else if (pGenericSvc != nullptr)
        {
            bReported = true;
            switch (eEvent)
            {
            case eEV_REQUEST:
                QvTrace4(0, TRACE_NODE, "CSipGenericReqCtxCoreSvc(%p)::CallEvent-Reporting EvRequest(%p, %p, %p).",
                         static_cast<void*>(this), static_cast<void*>(pGenericSvc), static_cast<void*>(pServerEvCtrl),
                         static_cast<const void*>(&rPacket));
                pMgr->EvRequest(pGenericSvc, pServerEvCtrl, rPacket);
                break;
            case eEV_PROGRESS:
                QvTrace4(0, TRACE_NODE, "CSipGenericReqCtxCoreSvc(%p)::CallEvent-Reporting EvProgress(%p, %p, %p).",
                         static_cast<void*>(this), static_cast<void*>(pGenericSvc), static_cast<void*>(pClientEvCtrl),
                         static_cast<const void*>(&rPacket));
                pMgr->EvProgress(pGenericSvc, pClientEvCtrl, rPacket);
                break;
            case eEV_SUCCESS:
                QvTrace4(0, TRACE_NODE, "CSipGenericReqCtxCoreSvc(%p)::CallEvent-Reporting EvSuccess(%p, %p, %p).",
                         static_cast<void*>(this), static_cast<void*>(pGenericSvc), static_cast<void*>(pClientEvCtrl),
                         static_cast<const void*>(&rPacket));
                pMgr->EvSuccess(pGenericSvc, pClientEvCtrl, rPacket);
                break;
            case eEV_FAILURE:
                QvTrace4(0, TRACE_NODE, "CSipGenericReqCtxCoreSvc(%p)::CallEvent-Reporting EvFailure(%p, %p, %p).",
                         static_cast<void*>(this), static_cast<void*>(pGenericSvc), static_cast<void*>(pClientEvCtrl),
                         static_cast<const void*>(&rPacket));
                pMgr->EvFailure(pGenericSvc, pClientEvCtrl, rPacket);
                break;
            default:
                QvTrace2(0, TRACE_NODE,
                         "CSipGenericReqCtxCoreSvc(%p)::CallEvent-Called with an unknown event (opqEvent = %p).",
                         static_cast<void*>(this), opqEvent);
                QvAssert(false);
                break;
            }
        }
        if (pGenericSvc != nullptr)
        {
            pGenericSvc->ReleaseIfRef();
        }
    }
    if (!bReported)
    {
        // Nobody hears of it: a request is still answered, a response's events are dropped.
        if (rPacket.IsRequest() && pServerEvCtrl != nullptr)
        {
            pServerEvCtrl->SendResponse(500, "Internal Server Error", nullptr, nullptr);
        }
        else if (rPacket.IsResponse() && pClientEvCtrl != nullptr)
        {
            pClientEvCtrl->ClearClientEvents();
        }
    }
    if (pServerEvCtrl != nullptr)
    {
        pServerEvCtrl->ReleaseIfRef();
    }
    if (pClientEvCtrl != nullptr)
    {
        pClientEvCtrl->ReleaseIfRef();
    }
}

void CSipGenericReqCtxCoreSvc::OnPacketReadyToSend(ISipRequestContext&, CSipPacket& rPacket)
{
    if (m_pParentSvc == nullptr || !rPacket.IsRequest() ||
        rPacket.GetHeaderList().Get(eHDR_CONTACT, nullptr, 1) == nullptr)
    {
        return;
    }
    IPrivateSipUserAgentSvc* pPrivateUASvc = nullptr;
    m_pParentSvc->QueryIf(&IID_IPrivateSipUserAgentSvc, reinterpret_cast<void**>(&pPrivateUASvc));
    QvAssert(pPrivateUASvc != nullptr);
    if (pPrivateUASvc != nullptr)
    {
        pPrivateUASvc->UpdateCurrentContact(rPacket);
        pPrivateUASvc->ReleaseIfRef();
    }
}

QvResult CSipGenericReqCtxCoreSvc::UpdatePacket(ISipRequestContext&, CSipPacket&)
{
    return resS_OK;
}

void CSipGenericReqCtxCoreSvc::OnRequestCancelled(ISipRequestContext&, const CSipPacket&)
{
}

void CSipGenericReqCtxCoreSvc::ClearEvent(ISipRequestContext&, void*)
{
}

// ---- Responses ----

QvResult CSipGenericReqCtxCoreSvc::SendResponse(ISipRequestContext& rContext, const CSipPacket& rRequest,
                                                unsigned int uCode, const char* pszReason, CHeaderList* pExtraHeaders,
                                                CSipMessageBody* pBody)
{
    const ESipStatusClass eClass = QvGetSipStatusClass(static_cast<uint16_t>(uCode));
    const bool bEstablishing = m_bEstablishDialog && (eClass == eSIP_STATUS_CLASS_SUCCESS ||
                                                      (eClass == eSIP_STATUS_CLASS_PROVISIONAL && uCode > 100));
    CSipPacket* pResponse = new (std::nothrow)
        CSipPacket(rRequest, uCode, pszReason,
                   bEstablishing ? CSipPacket::eCOPY_RECORD_ROUTE : CSipPacket::eDONT_COPY_RECORD_ROUTE, pExtraHeaders,
                   pBody, true);
    if (pResponse == nullptr)
    {
        delete pExtraHeaders;
        delete pBody;
        return resFE_OUT_OF_MEMORY;
    }
    const bool bFinal = eClass != eSIP_STATUS_CLASS_PROVISIONAL;
    QvResult res = rContext.UpdatePacket(*pResponse);
    if (res == resS_OK)
    {
        res = EstablishDialog(*pResponse);
    }
    else if (QV_FAILED(res))
    {
        QvTrace2(0, TRACE_NODE,
                 "CSipGenericReqCtxCoreSvc(%p)::SendResponse-Unable to update (%x) response %p to request %p through "
                 "request context %p",
                 static_cast<void*>(this), static_cast<unsigned>(res), static_cast<void*>(pResponse),
                 static_cast<const void*>(&rRequest), static_cast<void*>(&rContext));
    }
    if (res == resSW_SIPCORE_WAIT_ASYNC_RESPONSE)
    {
        // The response leaves from OnPacketUpdated; the component lives until then.
        if (bFinal)
        {
            AddRcsRef();
        }
        pResponse->Release();
        return resS_OK;
    }
    if (QV_SUCCEEDED(res))
    {
        const QvResult resSend = rContext.SendPacketThroughTransaction(*pResponse);
        if (QV_FAILED(resSend))
        {
            QvTrace2(0, TRACE_NODE,
                     "CSipGenericReqCtxCoreSvc(%p)::SendResponse-Unable to send (%x) response %p to request %p through "
                     "request context %p",
                     static_cast<void*>(this), static_cast<unsigned>(resSend), static_cast<void*>(pResponse),
                     static_cast<const void*>(&rRequest), static_cast<void*>(&rContext));
            res = resSend;
        }
    }
    if (bFinal)
    {
        rContext.SetOwner(nullptr);
    }
    pResponse->Release();
    return res;
}

QvResult CSipGenericReqCtxCoreSvc::OnPacketUpdated(ISipRequestContext& rContext, CSipPacket& rPacket)
{
    QvResult resEstablish = resS_OK;
    if (rPacket.IsResponse())
    {
        resEstablish = EstablishDialog(rPacket);
    }
    QvResult res = resS_OK;
    if (QV_FAILED(rContext.SendPacketThroughTransaction(rPacket)))
    {
        QvTrace2(
            0, TRACE_NODE,
            "CSipGenericReqCtxCoreSvc(%p)::OnPacketUpdated-Unable to send the packet through the transaction manager.",
            static_cast<void*>(this));
        res = resFE_FAIL;
    }
    else if (resEstablish == resSW_SIPUA_REGISTRATION_SKIPPED)
    {
        res = resEstablish;
    }
    if (rPacket.IsResponse() && StatusClass(rPacket) != eSIP_STATUS_CLASS_PROVISIONAL)
    {
        AddRcsRef();
        rContext.SetOwner(nullptr);
        // The reference taken when the response had to wait.
        ReleaseRcsRef();
        ReleaseRcsRef();
    }
    return res;
}

QvResult CSipGenericReqCtxCoreSvc::SendDialogEstablishingResponse(unsigned int uStatus, const char* pszReason,
                                                                  CHeaderList* pExtraHeaders,
                                                                  CSipMessageBody* pMessageBody)
{
    m_bEstablishDialog = true;
    ISipServerEventControl* pServerEvCtrl = nullptr;
    QueryIf(&IID_ISipServerEventControl, reinterpret_cast<void**>(&pServerEvCtrl));
    if (pServerEvCtrl == nullptr)
    {
        QvTrace2(
            0, TRACE_NODE,
            "CSipGenericReqCtxCoreSvc(%p)::SendDialogEstablishingResponse-Could not retrieve the server event control "
            "interface.",
            static_cast<void*>(this));
        delete pExtraHeaders;
        delete pMessageBody;
        return resFE_FAIL;
    }
    const QvResult res = pServerEvCtrl->SendResponse(uStatus, pszReason, pExtraHeaders, pMessageBody);
    pServerEvCtrl->ReleaseIfRef();
    return res;
}

QvResult CSipGenericReqCtxCoreSvc::EstablishDialog(const CSipPacket& rResponse)
{
    if (m_pParentSvc == nullptr)
    {
        QvTrace2(0, TRACE_NODE,
                 "CSipGenericReqCtxCoreSvc(%p)::EstablishDialog-Could not establish a dialog because the parent "
                 "service is not set.",
                 static_cast<void*>(this));
        return resSW_SIPUA_REGISTRATION_SKIPPED;
    }
    if (!m_bEstablishDialog)
    {
        return resSW_SIPUA_REGISTRATION_SKIPPED;
    }
    m_bEstablishDialog = false;
    ISipUserAgentSvc* pUa = nullptr;
    m_pParentSvc->QueryIf(&IID_ISipUserAgentSvc, reinterpret_cast<void**>(&pUa));
    if (pUa == nullptr)
    {
        QvTrace2(0, TRACE_NODE, "CSipGenericReqCtxCoreSvc(%p)::EstablishDialog-Could not query the User Agent service.",
                 static_cast<void*>(this));
        return resSW_SIPUA_REGISTRATION_SKIPPED;
    }
    QvResult res = resSW_SIPUA_REGISTRATION_SKIPPED;
    if (pUa->GetState() == ISipUserAgentSvc::eDIALOG_ESTABLISHED)
    {
        QvTrace4(0, TRACE_NODE, "CSipGenericReqCtxCoreSvc(%p)::EstablishDialog-A dialog is already established.",
                 static_cast<void*>(this));
    }
    else
    {
        res = pUa->Establish(rResponse, ISipUserAgentSvc::eSENT);
        if (QV_FAILED(res))
        {
            QvTrace4(0, TRACE_NODE,
                     "CSipGenericReqCtxCoreSvc(%p)::EstablishDialog-Could not establish a dialog with the packet %p.",
                     static_cast<void*>(this), static_cast<const void*>(&rResponse));
            res = resSW_SIPUA_REGISTRATION_SKIPPED;
        }
    }
    pUa->ReleaseIfRef();
    return res;
}
