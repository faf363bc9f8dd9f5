/*
 * Carries one SIP request through its life as a single object made of this component and the
 * request context it aggregates. A received request enters at HandlePacket, which creates the
 * server transaction and starts event processing; OnPacketReceived turns packets into event codes,
 * and CallEvent hands those to the parent service's manager. Responses leave through SendResponse,
 * or through OnPacketUpdated when the packet update finishes later, and may establish a dialog on
 * the way. The context holds the component as its owner until SetOwner(nullptr), which follows a
 * final response. SetParentSvc has to come before the first packet.
 */
#include "SipStack/SipUserAgent/CSipGenericReqCtxCoreSvc.h"

#include <atomic>
#include <new>

#include "Framework/Basic/COwned.h"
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
#include "SipStack/SipUserAgent/SipServiceRequestContext.h"
#include "SipStack/SipUserAgent/SipUserAgentTrace.h"

#define TRACE_NODE (&g_stSipUserAgentCSipGenericSvc)

namespace
{
// Raised by the constructor and lowered by the destructor; atomic, so GetInstanceCount can read it
// without a lock.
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

// The outer object is ignored and the base class gets nullptr, so this component cannot be
// aggregated into another one, though it aggregates a request context itself. With nothrow new,
// lack of memory comes back as a result code instead of an exception.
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

CSipGenericReqCtxCoreSvc::CSipGenericReqCtxCoreSvc() : CEComUnknown(nullptr), m_bEstablishDialog(false)
{
    ++g_uGenericReqCtxInstances;
}

CSipGenericReqCtxCoreSvc::~CSipGenericReqCtxCoreSvc()
{
    // The parent is let go before the count falls, so a count of zero also means that no component
    // still holds its service.
    m_spParentSvc.Reset(nullptr);
    --g_uGenericReqCtxInstances;
}

// Builds the aggregate: the request context is created with this component as its outer object and
// is then told that the component is its owner. From then on each side refers to the other, until
// SetOwner(nullptr) is called on the context.
QvResult CSipGenericReqCtxCoreSvc::InitializeInstance()
{
    QvResult res = CreateEComInstance(&CLSID_CSipRequestContext, static_cast<IPrivateSipGenericReqCtxSvc*>(this),
                                      &IID_IEComUnknown, m_spReqCtx.Receive());
    // Success with a null pointer counts as a failure too and becomes resFE_FAIL, so the caller
    // does not go on with half an aggregate.
    if (QV_FAILED(res) || m_spReqCtx == nullptr)
    {
        m_spReqCtx.Detach();  // a failed creation hands over nothing
        return QV_FAILED(res) ? res : resFE_FAIL;
    }
    const CSharedPtr<ISipRequestContext> spReqCtx = RequestContext();
    if (!spReqCtx)
    {
        return resFE_FAIL;
    }
    spReqCtx->SetOwner(static_cast<IPrivateSipGenericReqCtxSvc*>(this));
    return resS_OK;
}

// The context is released here and not left to the destructor, so the component is still a
// complete object while its aggregated part goes away.
void CSipGenericReqCtxCoreSvc::UninitializeInstance(bool* pbDeleteThis)
{
    CEComUnknown::UninitializeInstance(pbDeleteThis);
    m_spReqCtx.Reset(nullptr);
}

// The result is null when there is no context or when the query fails, so callers have to test it.
CSharedPtr<ISipRequestContext> CSipGenericReqCtxCoreSvc::RequestContext()
{
    CSharedPtr<ISipRequestContext> spReqCtx;
    if (m_spReqCtx == nullptr || QV_FAILED(m_spReqCtx->QueryIf(&IID_ISipRequestContext, spReqCtx.Receive())))
    {
        return CSharedPtr<ISipRequestContext>();
    }
    return spReqCtx;
}

// Answers for the component and its context as one object. The two interfaces implemented here
// come first, then the identity interface, and whatever is left goes to the context. This is how
// ISipRequestContext and ISipServerEventControl can be queried from the component.
QvResult CSipGenericReqCtxCoreSvc::NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface)
{
    if (ppInterface == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    *ppInterface = nullptr;
    if (IsEqualSEComGuid(pIid, &IID_IPrivateSipGenericReqCtxSvc))
    {
        *ppInterface = CSharedPtr<IPrivateSipGenericReqCtxSvc>(this).Detach();
    }
    else if (IsEqualSEComGuid(pIid, &IID_ISipDialogServerEventCtrl))
    {
        *ppInterface = CSharedPtr<ISipDialogServerEventCtrl>(this).Detach();
    }
    if (*ppInterface != nullptr)
    {
        return resS_OK;
    }
    // Identity has to be answered here: passed on to the context, this query could yield the
    // context's own identity instead of the component's.
    if (IsEqualSEComGuid(pIid, &IID_IEComUnknown))
    {
        return CEComUnknown::NonDelegatingQueryIf(pIid, ppInterface);
    }
    // There is no context before InitializeInstance and after UninitializeInstance; queries at
    // those times fall back to the base class.
    if (m_spReqCtx != nullptr)
    {
        return m_spReqCtx->QueryIf(pIid, ppInterface);
    }
    return CEComUnknown::NonDelegatingQueryIf(pIid, ppInterface);
}

// Holds a counted reference, so the service stays alive while the component needs it. Without a
// parent, HandlePacket fails and CallEvent reports nothing.
void CSipGenericReqCtxCoreSvc::SetParentSvc(CSipGenericSvc& rSvc)
{
    m_spParentSvc.Reset(&rSvc);
}

// ---- Received packets ----

QvResult CSipGenericReqCtxCoreSvc::HandlePacket(const CSipPacket& rPacket)
{
    // This local reference keeps the context usable for the whole call, including the
    // SetOwner(nullptr) at the end. Success leaves by the early return with the owner still set;
    // failures found after this check fall through to the end, where the owner is cleared.
    const CSharedPtr<ISipRequestContext> spReqCtx = RequestContext();
    QvAssert(spReqCtx != nullptr);
    if (!spReqCtx)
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
        res = spReqCtx->CreateServerTransaction(ISipTransactionMgr::eSERVER_WITH_MERGED_REQUEST_DETECTION, rPacket);
        if (QV_FAILED(res))
        {
            // resFE_DUPLICATE is returned unchanged and without a trace, so the caller can tell a
            // merged copy of a known request from a real error. Other failures become resFE_FAIL.
            if (res != resFE_DUPLICATE)
            {
                QvTrace2(0, TRACE_NODE,
                         "CSipGenericReqCtxCoreSvc(%p)::HandlePacket-Error when trying to create the transaction.",
                         static_cast<void*>(this));
                res = resFE_FAIL;
            }
        }
        else if (m_spParentSvc == nullptr)
        {
            QvTrace2(0, TRACE_NODE, "CSipGenericReqCtxCoreSvc(%p)::HandlePacket-Parent service is not set.",
                     static_cast<void*>(this));
            res = resFE_FAIL;
        }
        else
        {
            // The context's service vectors are filled before ProcessEvents gets the packet, so
            // those services can take part in its handling.
            CollectContextServices(*spReqCtx, rPacket);
            spReqCtx->ProcessEvents(rPacket);
            return resS_OK;
        }
    }
    // The request context ends with its owner.
    spReqCtx->SetOwner(nullptr);
    return res;
}

// Needs a parent service, which HandlePacket checks before the call. If the parent cannot supply
// its SIP context, the request goes on without the extra services.
void CSipGenericReqCtxCoreSvc::CollectContextServices(ISipRequestContext& rReqCtx, const CSipPacket& rPacket)
{
    CSharedPtr<IPrivateSipContext> spContext;
    m_spParentSvc->QueryIf(&IID_IPrivateSipContext, spContext.Receive());
    QvAssert(spContext != nullptr);
    if (spContext)
    {
        spContext->GetReqCtxCoreSvc(rPacket, ISipCoreSvc::eRECEIVED, rReqCtx.GetCoreSvcVector());
        spContext->GetReqCtxConnectionSvc(rPacket, ISipConnectionSvc::eRECEIVED, rReqCtx.GetConnectionSvcVector());
    }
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
        // The status class picks the event: 180 gives eEV_PROGRESS, 200 gives eEV_SUCCESS, while
        // 302, 486 and 503 reach the default and give eEV_FAILURE.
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
    // The event code travels in the opaque pointer itself. eEV_REQUEST is 0 and so arrives in
    // CallEvent as a null pointer, which there means a request and not a missing value.
    rEvents.AddEvent(reinterpret_cast<void*>(static_cast<uintptr_t>(eEvent)),
                     static_cast<IPrivateSipGenericReqCtxSvc*>(this), false);
    // A final response ends the request, so the context lets go of the component. The event is
    // added first, because it names this component as its receiver.
    if (eEvent == eEV_SUCCESS || eEvent == eEV_FAILURE)
    {
        rContext.SetOwner(nullptr);
    }
}

void CSipGenericReqCtxCoreSvc::CallEvent(ISipRequestContext& rContext, void* opqEvent, const CSipPacket& rPacket)
{
    // This object keeps both control interfaces referenced until the method returns, so the raw
    // pointers taken from it stay valid during the manager's callback.
    const SQvEventControls controls(rContext);
    ISipServerEventControl* const pServerEvCtrl = controls.spServer.Get();
    ISipClientEventControl* const pClientEvCtrl = controls.spClient.Get();
    QvAssert(pServerEvCtrl != nullptr);
    QvAssert(pClientEvCtrl != nullptr);
    const EEvent eEvent = static_cast<EEvent>(reinterpret_cast<uintptr_t>(opqEvent));
    // Stays false when the parent, its manager or its generic service interface is missing; the
    // end of the method then settles the request itself.
    bool bReported = false;
    if (m_spParentSvc == nullptr)
    {
        QvTrace2(
            0, TRACE_NODE,
            "CSipGenericReqCtxCoreSvc(%p)::CallEvent-Could not report events because the parent service is not set.",
            static_cast<void*>(this));
    }
    else
    {
        CSharedPtr<ISipGenericSvc> spGenericSvc;
        m_spParentSvc->QueryIf(&IID_ISipGenericSvc, spGenericSvc.Receive());
        ISipGenericSvc* const pGenericSvc = spGenericSvc.Get();
        QvAssert(pGenericSvc != nullptr);
        ISipGenericMgr* pMgr = m_spParentSvc->GetManager();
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
                // A request is reported with the server control, through which it can be answered;
                // the three response events carry the client control instead.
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
}

// Acts on outgoing requests that already carry a Contact header and leaves that header to the user
// agent service. Responses, and requests without a Contact, go out untouched by this step.
void CSipGenericReqCtxCoreSvc::OnPacketReadyToSend(ISipRequestContext&, CSipPacket& rPacket)
{
    if (m_spParentSvc == nullptr || !rPacket.IsRequest() ||
        rPacket.GetHeaderList().Get(eHDR_CONTACT, nullptr, 1) == nullptr)
    {
        return;
    }
    CSharedPtr<IPrivateSipUserAgentSvc> spPrivateUASvc;
    m_spParentSvc->QueryIf(&IID_IPrivateSipUserAgentSvc, spPrivateUASvc.Receive());
    QvAssert(spPrivateUASvc != nullptr);
    if (spPrivateUASvc)
    {
        spPrivateUASvc->UpdateCurrentContact(rPacket);
    }
}

// Changes nothing and asks for no wait, so this component never holds a packet back.
QvResult CSipGenericReqCtxCoreSvc::UpdatePacket(ISipRequestContext&, CSipPacket&)
{
    return resS_OK;
}

// A cancellation is not passed to the manager and does not clear the owner, so the component stays
// in place for the final response.
void CSipGenericReqCtxCoreSvc::OnRequestCancelled(ISipRequestContext&, const CSipPacket&)
{
}

// There is nothing to free, since the opaque value is an event code and not an allocated object.
void CSipGenericReqCtxCoreSvc::ClearEvent(ISipRequestContext&, void*)
{
}

// ---- Responses ----

QvResult CSipGenericReqCtxCoreSvc::SendResponse(ISipRequestContext& rContext, const CSipPacket& rRequest,
                                                unsigned int uCode, const char* pszReason, CHeaderList* pExtraHeaders,
                                                CSipMessageBody* pBody)
{
    // Headers and body belong to this method from the start, so they are freed on the
    // out-of-memory return as well. They are released only once the packet exists: when nothrow
    // new yields null, the constructor that takes them over never runs.
    COwned<CHeaderList> pOwnedExtraHeaders(pExtraHeaders);
    COwned<CSipMessageBody> pOwnedBody(pBody);
    const ESipStatusClass eClass = QvGetSipStatusClass(static_cast<uint16_t>(uCode));
    // Record-Route is copied only into responses that can form a dialog. With m_bEstablishDialog
    // set, codes 101 to 299 qualify, so 180 and 200 copy it while 100 and 486 do not.
    const bool bEstablishing = m_bEstablishDialog && (eClass == eSIP_STATUS_CLASS_SUCCESS ||
                                                      (eClass == eSIP_STATUS_CLASS_PROVISIONAL && uCode > 100));
    const auto spResponse = AdoptShared<SRefReleasePolicy>(new (std::nothrow) CSipPacket(
        rRequest, uCode, pszReason,
        bEstablishing ? CSipPacket::eCOPY_RECORD_ROUTE : CSipPacket::eDONT_COPY_RECORD_ROUTE, pOwnedExtraHeaders.get(),
        pOwnedBody.get(), true));
    CSipPacket* const pResponse = spResponse.Get();
    if (pResponse == nullptr)
    {
        return resFE_OUT_OF_MEMORY;
    }
    // The packet owns them now.
    static_cast<void>(pOwnedExtraHeaders.release());
    static_cast<void>(pOwnedBody.release());
    const bool bFinal = eClass != eSIP_STATUS_CLASS_PROVISIONAL;
    QvResult res = rContext.UpdatePacket(*pResponse);
    // The dialog is established before the response is sent. If the update is still pending, this
    // step is passed over with the flag left set, and OnPacketUpdated does it later.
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
            // Takes a reference that OnPacketUpdated adopts under the same condition, a response
            // that is not provisional. The two have to stay paired: a hold never adopted would
            // leak the component, and adopting one never taken would drop a reference still in
            // use.
            KeepForAsyncResponse<SRcsRefPolicy>(this);
        }
        // The caller sees plain success although nothing has been sent yet; a later send failure
        // shows only in the result of OnPacketUpdated.
        return resS_OK;
    }
    // resSW_SIPUA_REGISTRATION_SKIPPED passes this test too, so a response that establishes no
    // dialog is still sent.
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
    // A final response ends the request even when the update or the send failed. Use no member
    // after this call, because the context's hold on the component is gone.
    if (bFinal)
    {
        rContext.SetOwner(nullptr);
    }
    return res;
}

// Second half of SendResponse for a packet whose update finished later; a request takes the same
// path without the dialog step. A skipped dialog is reported only if the send worked.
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
        // Adopts the reference kept by SendResponse. It is dropped at the end of this block, after
        // SetOwner(nullptr), so the component cannot be destroyed while that call is running.
        const auto spHold = AdoptAsyncResponseHold<SRcsRefPolicy>(this);
        rContext.SetOwner(nullptr);
    }
    return res;
}

QvResult CSipGenericReqCtxCoreSvc::SendDialogEstablishingResponse(unsigned int uStatus, const char* pszReason,
                                                                  CHeaderList* pExtraHeaders,
                                                                  CSipMessageBody* pMessageBody)
{
    COwned<CHeaderList> pOwnedExtraHeaders(pExtraHeaders);
    COwned<CSipMessageBody> pOwnedMessageBody(pMessageBody);
    // Has to be set before the response goes out: SendResponse reads it to decide on Record-Route,
    // and EstablishDialog reads it to decide whether to act.
    m_bEstablishDialog = true;
    CSharedPtr<ISipServerEventControl> spServerEvCtrl;
    // The component does not implement this interface itself; the query ends up at the aggregated
    // request context.
    QueryIf(&IID_ISipServerEventControl, spServerEvCtrl.Receive());
    if (!spServerEvCtrl)
    {
        QvTrace2(
            0, TRACE_NODE,
            "CSipGenericReqCtxCoreSvc(%p)::SendDialogEstablishingResponse-Could not retrieve the server event control "
            "interface.",
            static_cast<void*>(this));
        return resFE_FAIL;
    }
    return spServerEvCtrl->SendResponse(uStatus, pszReason, pOwnedExtraHeaders.release(), pOwnedMessageBody.release());
}

// A failed Establish is turned into resSW_SIPUA_REGISTRATION_SKIPPED, so trouble with the dialog
// does not stop the response from being sent.
QvResult CSipGenericReqCtxCoreSvc::EstablishDialog(const CSipPacket& rResponse)
{
    if (m_spParentSvc == nullptr)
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
    // Cleared before the attempt, so each request for a dialog leads to one attempt at most. Take
    // a 180 and then a 200, both sent through SendDialogEstablishingResponse: once the 180 has
    // established the dialog, the 200 sets the flag again, finds eDIALOG_ESTABLISHED and is
    // skipped.
    m_bEstablishDialog = false;
    CSharedPtr<ISipUserAgentSvc> spUa;
    m_spParentSvc->QueryIf(&IID_ISipUserAgentSvc, spUa.Receive());
    if (!spUa)
    {
        QvTrace2(0, TRACE_NODE, "CSipGenericReqCtxCoreSvc(%p)::EstablishDialog-Could not query the User Agent service.",
                 static_cast<void*>(this));
        return resSW_SIPUA_REGISTRATION_SKIPPED;
    }
    QvResult res = resSW_SIPUA_REGISTRATION_SKIPPED;
    if (spUa->GetState() == ISipUserAgentSvc::eDIALOG_ESTABLISHED)
    {
        QvTrace4(0, TRACE_NODE, "CSipGenericReqCtxCoreSvc(%p)::EstablishDialog-A dialog is already established.",
                 static_cast<void*>(this));
    }
    else
    {
        res = spUa->Establish(rResponse, ISipUserAgentSvc::eSENT);
        if (QV_FAILED(res))
        {
            QvTrace4(0, TRACE_NODE,
                     "CSipGenericReqCtxCoreSvc(%p)::EstablishDialog-Could not establish a dialog with the packet %p.",
                     static_cast<void*>(this), static_cast<const void*>(&rResponse));
            res = resSW_SIPUA_REGISTRATION_SKIPPED;
        }
    }
    return res;
}
