/*
 * Runs the SIP UPDATE exchange of a dialog in both directions. m_spCurrentRequestContext is the
 * single slot that marks an exchange in progress, and m_bCurrentReceived tells whose it is. An
 * outgoing UPDATE takes the slot in GetRequestContext, a received one in OnPacketReceived.
 * OnPacketReceived also turns each packet into a queued EUpdateEvent; CallEvent later does the
 * service's own work through DoEventProcessing and then informs the manager. A final response
 * frees the slot: in DoEventProcessing when we receive it, in SendResponse or OnPacketUpdated when
 * we send it. Dialog state, remote target and local Contact belong to the user agent service,
 * looked up at each use.
 */
#include "SipStack/SipUserAgent/CSipUpdateSvc.h"

#include <new>
#include <utility>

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
#include "SipStack/SipParser/CRequestLine.h"
#include "SipStack/SipParser/CSipHeader.h"
#include "SipStack/SipParser/CSipMessageBody.h"
#include "SipStack/SipParser/CSipPacket.h"
#include "SipStack/SipParser/CSipStatusLine.h"
#include "SipStack/SipParser/IUri.h"
#include "SipStack/SipParser/SipStatusCode.h"
#include "SipStack/SipUserAgent/CSipUaRandom.h"
#include "SipStack/SipUserAgent/ISipUserAgentSvc.h"
#include "SipStack/SipUserAgent/SipUserAgentResult.h"
#include "SipStack/SipUserAgent/SipServiceRequestContext.h"
#include "SipStack/SipUserAgent/SipUserAgentTrace.h"

#define TRACE_NODE (&g_stSipUserAgentCSipUpdateSvc)

namespace
{
// The one Contact's URI when the packet has exactly one usable Contact, else null.
const IUri* OneContactUri(const CSipPacket& rPacket)
{
    QvResult res = resS_OK;
    // The large count asks for the whole chain of Contact values, so that a second one shows up as
    // a next header and makes the result null. An unreadable Contact and the wildcard also give
    // null, as neither names one address to send to.
    const CSipHeader* pContact = rPacket.GetHeaderList().Get(eHDR_CONTACT, &res, 0xFFFF);
    if (pContact == nullptr || QV_FAILED(res) || pContact->InternalGetNextHeader(0) != nullptr ||
        pContact->IsWildcard())
    {
        return nullptr;
    }
    return pContact->GetInternalNameAddr().GetUri();
}

bool IsUpdateRequest(const CSipPacket& rPacket)
{
    return rPacket.IsRequest() && rPacket.GetRequestLine()->GetMethod() == eSIP_METHOD_UPDATE;
}
}  // namespace

QvResult CSipUpdateSvc::InitializeCSipUpdateSvc()
{
    return RegisterSvcClass(&CLSID_CSipUpdateSvc, &CSipUpdateSvc::CreateInstance, "CSipUpdateSvc", TRACE_NODE);
}

void CSipUpdateSvc::FinalizeCSipUpdateSvc()
{
    UnregisterECom(&CLSID_CSipUpdateSvc);
}

QvResult CSipUpdateSvc::CreateInstance(IEComUnknown* pOuter, CEComUnknown** ppCreated)
{
    return CreateAggregatedInstance<CSipUpdateSvc>(pOuter, ppCreated, TRACE_NODE, "CSipUpdateSvc");
}

CSipUpdateSvc::CSipUpdateSvc(IEComUnknown* pOuter)
    : CSipClientSvc(pOuter), CSipEventCoreSvc("CSipUpdateSvc", TRACE_NODE), m_pMgr(nullptr), m_bCurrentReceived(false)
{
}

CSipUpdateSvc::~CSipUpdateSvc()
{
    // Each exchange must have freed the slot before the service goes away.
    QvAssert(m_spCurrentRequestContext == nullptr);
}

QvResult CSipUpdateSvc::NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface)
{
    if (ppInterface == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    if (IsEqualSEComGuid(pIid, &IID_ISipUpdateSvc))
    {
        *ppInterface = CSharedPtr<ISipUpdateSvc>(this).Detach();
    }
    else if (IsEqualSEComGuid(pIid, &IID_ISipCoreSvc))
    {
        *ppInterface = CSharedPtr<ISipCoreSvc>(this).Detach();
    }
    else
    {
        return CSipClientSvc::NonDelegatingQueryIf(pIid, ppInterface);
    }
    return resS_OK;
}

CSharedPtr<IPrivateSipUserAgentSvc> CSipUpdateSvc::GetUserAgentSvc()
{
    CSharedPtr<IPrivateSipUserAgentSvc> spUa;
    if (QV_FAILED(QueryIf(&IID_IPrivateSipUserAgentSvc, spUa.Receive())))
    {
        return CSharedPtr<IPrivateSipUserAgentSvc>();
    }
    return spUa;
}

bool CSipUpdateSvc::IsReadyToUpdate()
{
    // Ready means a manager to report to, a free slot and an established dialog; a pending dialog
    // is not enough.
    if (m_pMgr == nullptr || m_spCurrentRequestContext != nullptr)
    {
        return false;
    }
    const CSharedPtr<IPrivateSipUserAgentSvc> spUa = GetUserAgentSvc();
    return spUa && spUa->GetState() == ISipUserAgentSvc::eDIALOG_ESTABLISHED;
}

QvResult CSipUpdateSvc::ClearCoreSvc()
{
    // Without a manager Update refuses and IsReadyToUpdate is false, so no new exchange starts.
    // One already in the slot is left to end in its usual way.
    m_pMgr = nullptr;
    return resS_OK;
}

// ---- Sending ----

QvResult CSipUpdateSvc::Update(void* opqApplication, CHeaderList* pExtraHeaders, CSipMessageBody* pBody,
                               ISipClientTransaction*& rpTransaction)
{
    // Both arguments are owned from the first line, so each early return frees them. The caller
    // must not use them after the call, even when it fails.
    COwned<CHeaderList> pOwnedExtraHeaders(pExtraHeaders);
    COwned<CSipMessageBody> pOwnedBody(pBody);
    rpTransaction = nullptr;
    if (m_pMgr == nullptr)
    {
        return resFE_INVALID_STATE;
    }
    // This value stands when there is no user agent service. Validate comes before the state test,
    // so its error is the one reported when both would fail.
    QvResult res = resFE_FAIL;
    if (const CSharedPtr<IPrivateSipUserAgentSvc> spUa = GetUserAgentSvc())
    {
        res = spUa->Validate();
        if (QV_SUCCEEDED(res) && spUa->GetState() != ISipUserAgentSvc::eDIALOG_ESTABLISHED)
        {
            res = resFE_INVALID_STATE;
        }
    }
    if (QV_FAILED(res))
    {
        return res;
    }
    if (pOwnedExtraHeaders == nullptr)
    {
        pOwnedExtraHeaders.reset(new (std::nothrow) CHeaderList());
        if (pOwnedExtraHeaders == nullptr)
        {
            return resFE_OUT_OF_MEMORY;
        }
    }
    // The real Contact depends on the local address and transport of the packet, so a dummy keeps
    // its place until OnPacketReadyToSend has it filled in. This is also why a list is created
    // when the caller gave none.
    ReplaceContactWithDummy(*pOwnedExtraHeaders);
    // A taken slot is not tested in this method; GetRequestContext does that by handing back null.
    return SendRequest(opqApplication, CToken(CToken::eCS_SIP_HEADER, "UPDATE"), pOwnedExtraHeaders.release(),
                       pOwnedBody.release(), nullptr, rpTransaction, nullptr, nullptr, nullptr);
}

void CSipUpdateSvc::GetRequestContext(void* opqApplication, const CToken& rMethod,
                                      ISipRequestContext*& rpRequestContext)
{
    rpRequestContext = nullptr;
    if (!IsReadyToUpdate() || QvConvertSipMethod(rMethod) != eSIP_METHOD_UPDATE)
    {
        return;
    }
    // False marks the exchange as ours: a received UPDATE that crosses it gets 491, and the final
    // response to ours may free the slot.
    m_bCurrentReceived = false;
    rpRequestContext = QvKeepNewServiceRequestContext(m_spCurrentRequestContext, static_cast<ISipUpdateSvc*>(this),
                                                      this, opqApplication);
}

void CSipUpdateSvc::EndCurrent(ISipRequestContext& rContext)
{
    // Refused UPDATEs have contexts of their own, and the end of one of those must not free the
    // slot of the exchange in progress.
    if (m_spCurrentRequestContext.Get() == &rContext)
    {
        QvEndServiceRequestContext(m_spCurrentRequestContext);
    }
}

void CSipUpdateSvc::RequestContextInError(ISipRequestContext& rRequestContext)
{
    EndCurrent(rRequestContext);
}

void CSipUpdateSvc::OnPacketReadyToSend(ISipRequestContext&, CSipPacket& rPacket)
{
    // Responses get their Contact in SendResponse. UpdateCurrentContact expects a Contact in the
    // packet, hence the test before the call.
    if (!rPacket.IsRequest() || rPacket.GetHeaderList().Get(eHDR_CONTACT, nullptr, 1) == nullptr)
    {
        return;
    }
    if (const CSharedPtr<IPrivateSipUserAgentSvc> spUa = GetUserAgentSvc())
    {
        spUa->UpdateCurrentContact(rPacket);
    }
}

// ---- Owning received UPDATEs ----

ISipCoreSvc::EOwnerConfidenceLevel CSipUpdateSvc::GetOwnerConfidenceLevel(const CSipPacket& rPacket)
{
    if (!IsUpdateRequest(rPacket))
    {
        return eCANNOT_HANDLE;
    }
    // An UPDATE that cannot be accepted is still claimed, as unexpected, so that OnPacketReceived
    // can find the exact reason and DoEventProcessing can answer it.
    return IsReadyToUpdate() ? eEXPECTED : eUNEXPECTED;
}

QvResult CSipUpdateSvc::HandlePacket(const CSipPacket& rPacket)
{
    if (!IsUpdateRequest(rPacket))
    {
        return resS_OK;
    }
    // Each received UPDATE gets its own context, even one that will be refused, since the
    // automatic answer is sent through it. The slot is not touched yet; OnPacketReceived decides
    // on that.
    const CSharedPtr<ISipRequestContext> spContext =
        AdoptShared(QvCreateServiceRequestContext(static_cast<ISipUpdateSvc*>(this), this, nullptr));
    if (!spContext)
    {
        QvTrace2(0, TRACE_NODE, "CSipUpdateSvc(%p)::HandlePacket-Error when trying to create the request context.",
                 static_cast<void*>(this));
        return resFE_FAIL;
    }
    return QvServeReceivedRequest(*spContext, rPacket, static_cast<ISipUpdateSvc&>(*this), TRACE_NODE, "CSipUpdateSvc",
                                  static_cast<void*>(this), false, "Error when trying to create the transaction.");
}

void CSipUpdateSvc::RefreshTargetFrom2xx(const CSipPacket& rResponse)
{
    const CSharedPtr<IPrivateSipUserAgentSvc> spUa = GetUserAgentSvc();
    if (!spUa)
    {
        QvTrace2(0, TRACE_NODE, "CSipUpdateSvc(%p)::OnPacketReceived-No ISipUserAgentSvc attached to the context",
                 static_cast<void*>(this));
        return;
    }
    QvResult res = resS_OK;
    const CSipHeader* pContact = rResponse.GetHeaderList().Get(eHDR_CONTACT, &res, 0xFFFF);
    // A missing, repeated or unusable Contact is only traced: the UPDATE has succeeded all the
    // same, and the dialog keeps its present target.
    if (pContact == nullptr)
    {
        QvTrace2(0, TRACE_NODE,
                 "CSipUpdateSvc(%p)::OnPacketReceived-A 2xx response with no Contact header was received.",
                 static_cast<void*>(this));
    }
    else if (pContact->InternalGetNextHeader(0) != nullptr)
    {
        QvTrace2(0, TRACE_NODE,
                 "CSipUpdateSvc(%p)::OnPacketReceived-A 2xx response with many Contact headers was received.",
                 static_cast<void*>(this));
    }
    else
    {
        const IUri* pUri =
            QV_SUCCEEDED(res) && !pContact->IsWildcard() ? pContact->GetInternalNameAddr().GetUri() : nullptr;
        if (pUri == nullptr || QV_FAILED(spUa->SetCurrentTarget(pUri, ISipUserAgentSvc::eREPLACE_TARGET_HEADERS)))
        {
            QvTrace2(0, TRACE_NODE,
                     "CSipUpdateSvc(%p)::OnPacketReceived-A 2xx response with an invalid Contact header was received.",
                     static_cast<void*>(this));
        }
    }
}

void CSipUpdateSvc::OnPacketReceived(ISipRequestContext& rContext, const CSipPacket& rPacket,
                                     CSipCoreEventList& rEvents)
{
    // This starting value survives only for a request that passes each test below.
    EUpdateEvent eEvent = eUPDATED;
    if (rPacket.IsResponse())
    {
        const ESipStatusClass eClass = QvGetSipStatusClass(rPacket.GetStatusLine()->GetStatusCode());
        if (eClass == eSIP_STATUS_CLASS_PROVISIONAL)
        {
            eEvent = ePROGRESS;
        }
        else if (eClass == eSIP_STATUS_CLASS_SUCCESS)
        {
            eEvent = eSUCCESS;
            // The target changes before the manager hears of the success, so a request it sends
            // from EvSuccess already uses the new one.
            RefreshTargetFrom2xx(rPacket);
        }
        else
        {
            eEvent = eFAILURE;
        }
    }
    else
    {
        QvAssert(IsUpdateRequest(rPacket));
        const CSharedPtr<IPrivateSipUserAgentSvc> spUa = GetUserAgentSvc();
        // The order of the tests picks the answer when several apply. An UPDATE with a bad Contact
        // outside an established dialog gets 481, not 400, and one that crosses ours gets 491
        // before its Contact is looked at.
        if (m_pMgr == nullptr)
        {
            eEvent = eMANAGER_NOT_SET;
        }
        else if (!spUa)
        {
            eEvent = eNO_DIALOG_SERVICE;
        }
        else if (spUa->GetState() != ISipUserAgentSvc::eDIALOG_ESTABLISHED)
        {
            eEvent = eDIALOG_NOT_ESTABLISHED;
        }
        else if (m_spCurrentRequestContext != nullptr)
        {
            eEvent = m_bCurrentReceived ? eRECEIVED_UPDATE_PENDING : eSENT_UPDATE_PENDING;
        }
        else if (OneContactUri(rPacket) == nullptr)
        {
            eEvent = eBAD_CONTACT;
        }
        else
        {
            // The slot is taken now and not when the event is called, so a second UPDATE arriving
            // in between finds it taken and becomes eRECEIVED_UPDATE_PENDING.
            m_spCurrentRequestContext.Reset(&rContext);
            m_bCurrentReceived = true;
        }
    }
    // The event travels as a number inside the opaque pointer, not as an address. CallEvent and
    // ClearEvent cast it back, and there is nothing to free.
    rEvents.AddEvent(reinterpret_cast<void*>(static_cast<uintptr_t>(eEvent)), this, false);
}

QvResult CSipUpdateSvc::GetErrorValue(EUpdateEvent eEvent)
{
    // Only refusals reported through EvInvalidUpdate have a value here. CallEvent filters out
    // eMANAGER_NOT_SET, and the other events have callbacks of their own, so reaching the default
    // is a programming error.
    switch (eEvent)
    {
    case eBAD_CONTACT: return resFE_SIPUA_BAD_CONTACT;
    case eNO_DIALOG_SERVICE: return resFE_SIPUA_MISSING_SERVICE;
    case eDIALOG_NOT_ESTABLISHED: return resFE_SIPUA_NO_MATCH;
    case eSENT_UPDATE_PENDING:
    case eRECEIVED_UPDATE_PENDING: return resFE_SIPUA_REQUEST_PENDING;
    default: QvAssert(false); return resFE_INVALID_ARGUMENT;
    }
}

void CSipUpdateSvc::DoEventProcessing(ISipRequestContext& rContext, EUpdateEvent eEvent, const CSipPacket* pPacket)
{
    unsigned int uCode = 0;
    const char* pszReason = nullptr;
    switch (eEvent)
    {
    case eSUCCESS:
    case eFAILURE:
        // CallEvent informs the manager after this, so the manager finds the slot free and can
        // start the next UPDATE from within EvSuccess or EvFailure.
        if (m_spCurrentRequestContext.Get() == &rContext && !m_bCurrentReceived)
        {
            EndCurrent(rContext);
        }
        return;
    case eBAD_CONTACT:
        uCode = 400;
        pszReason = "Missing, Erroneous or Multiple Contact header field(s)";
        break;
    case eNO_DIALOG_SERVICE:
    case eMANAGER_NOT_SET:
    case eRECEIVED_UPDATE_PENDING: uCode = 500; break;
    case eDIALOG_NOT_ESTABLISHED: uCode = 481; break;
    case eSENT_UPDATE_PENDING: uCode = 491; break;
    // ePROGRESS concerns our own request and eUPDATED is left to the manager, so neither gets an
    // automatic answer.
    default: return;
    }
    // ClearEvent passes no packet, and a response cannot be built without its request.
    if (pPacket == nullptr)
    {
        return;
    }
    CHeaderList* pHeaders = nullptr;
    if (eEvent == eRECEIVED_UPDATE_PENDING)
    {
        // The peer is told when to try again. If the generator gives 20, the wait is 20 % 9 + 1 =
        // 3 seconds. If either allocation fails, the 500 goes out without Retry-After.
        pHeaders = new (std::nothrow) CHeaderList();
        CSipHeader* pRetryAfter = new (std::nothrow) CSipHeader(eHDR_RETRY_AFTER);
        if (pHeaders != nullptr && pRetryAfter != nullptr)
        {
            // 1 to 9 seconds.
            pRetryAfter->GetTokenForm().m_tok1 = static_cast<unsigned int>(CSipUaRandom::Next31() % 9 + 1);
            pHeaders->ReplaceHeaderTypeWith(pRetryAfter);
            // The list owns the header now; the null keeps the delete below from freeing it a
            // second time.
            pRetryAfter = nullptr;
        }
        delete pRetryAfter;
    }
    if (QV_FAILED(SendResponse(rContext, *pPacket, uCode, pszReason, pHeaders, nullptr)))
    {
        QvTrace2(0, TRACE_NODE, "CSipUpdateSvc(%p)::DoEventProcessing-an automatic %u response could not be sent",
                 static_cast<void*>(this), uCode);
    }
}

void CSipUpdateSvc::CallEvent(ISipRequestContext& rContext, void* opqEvent, const CSipPacket& rPacket)
{
    const EUpdateEvent eEvent = static_cast<EUpdateEvent>(reinterpret_cast<uintptr_t>(opqEvent));
    // The event processing or a manager callback may drop the last other reference to the service
    // or the context; these two keep both alive to the end of the method.
    const CSharedPtr<CSipUpdateSvc, SRcsRefPolicy> spSelf(this);
    const CSharedPtr<ISipRequestContext> spContext(&rContext);
    DoEventProcessing(rContext, eEvent, &rPacket);
    const SQvEventControls controls(rContext);
    ISipClientEventControl* const pClient = controls.spClient.Get();
    ISipServerEventControl* const pServer = controls.spServer.Get();
    QvAssert(pClient != nullptr && pServer != nullptr);
    if (pClient != nullptr && pServer != nullptr)
    {
        // The manager can have been removed after the event was queued. A response then just has
        // its events cleared, but an accepted UPDATE still needs an answer and gets 500.
        if (m_pMgr == nullptr)
        {
            if (eEvent == ePROGRESS || eEvent == eSUCCESS || eEvent == eFAILURE)
            {
                pClient->ClearClientEvents();
            }
            else if (eEvent == eUPDATED)
            {
                pServer->SendResponse(500, nullptr, nullptr, nullptr);
            }
        }
        else if (eEvent == ePROGRESS)
        {
            m_pMgr->EvProgress(this, pClient, rPacket);
        }
        else if (eEvent == eSUCCESS || eEvent == eFAILURE)
        {
            if (eEvent == eSUCCESS)
            {
                m_pMgr->EvSuccess(this, pClient, rPacket);
            }
            else
            {
                m_pMgr->EvFailure(this, pClient, rPacket);
            }
            // The owner's event is the last of a final response: close the chain, or a manager that
            // continued it past the end leaves the context holding itself for good.
            pClient->ClearClientEvents();
        }
        else if (eEvent == eUPDATED)
        {
            // From here the manager owes the final response. Until that goes through SendResponse,
            // the slot stays taken and further UPDATEs get 500.
            m_pMgr->EvUpdated(this, pServer, rPacket);
        }
        else if (eEvent != eMANAGER_NOT_SET)
        {
            m_pMgr->EvInvalidUpdate(this, rContext.GetOpaque(), rPacket, static_cast<int>(GetErrorValue(eEvent)));
        }
    }
}

void CSipUpdateSvc::ClearEvent(ISipRequestContext& rContext, void* opqEvent)
{
    DoEventProcessing(rContext, static_cast<EUpdateEvent>(reinterpret_cast<uintptr_t>(opqEvent)), nullptr);
}

void CSipUpdateSvc::OnRequestCancelled(ISipRequestContext&, const CSipPacket&)
{
    // A CANCEL changes nothing here: the received UPDATE keeps the slot until its final response.
    QvTrace4(0, TRACE_NODE, "CSipUpdateSvc(%p)::OnRequestCancelled-A CANCEL request was received from peer",
             static_cast<void*>(this));
}

// ---- Answering ----

QvResult CSipUpdateSvc::SendResponse(ISipRequestContext& rContext, const CSipPacket& rRequest, unsigned int uCode,
                                     const char* pszReason, CHeaderList* pExtraHeaders, CSipMessageBody* pBody)
{
    COwned<CHeaderList> pOwnedExtraHeaders(pExtraHeaders);
    COwned<CSipMessageBody> pOwnedBody(pBody);
    if (!rRequest.IsRequest())
    {
        return resFE_FAIL;
    }
    QvAssert(IsUpdateRequest(rRequest));
    // The pointers are lent with get, not released: if the allocation fails, the constructor does
    // not run and the two owners still free their objects.
    const auto spResponse = AdoptShared<SRefReleasePolicy>(
        new (std::nothrow) CSipPacket(rRequest, uCode, pszReason, CSipPacket::eDONT_COPY_RECORD_ROUTE,
                                      pOwnedExtraHeaders.get(), pOwnedBody.get(), true));
    CSipPacket* const pResponse = spResponse.Get();
    if (pResponse == nullptr)
    {
        return resFE_OUT_OF_MEMORY;
    }
    // The packet owns them now.
    static_cast<void>(pOwnedExtraHeaders.release());
    static_cast<void>(pOwnedBody.release());
    const ESipStatusClass eClass = QvGetSipStatusClass(static_cast<uint16_t>(uCode));
    const bool bFinal = eClass != eSIP_STATUS_CLASS_PROVISIONAL;
    QvResult res = resS_OK;
    // A missing user agent service does not stop the response, as this is the very condition that
    // eNO_DIALOG_SERVICE answers with 500.
    if (const CSharedPtr<IPrivateSipUserAgentSvc> spUa = GetUserAgentSvc(); !spUa)
    {
        QvTrace2(0, TRACE_NODE, "CSipUpdateSvc(%p)::SendResponse-ISipUserAgentSvc interface not found.",
                 static_cast<void*>(this));
    }
    else
    {
        res = spUa->Validate();
        if (QV_SUCCEEDED(res))
        {
            ReplaceContactWithDummy(pResponse->GetHeaderList());
            if (QV_FAILED(spUa->UpdateCurrentContact(*pResponse)))
            {
                QvTrace2(0, TRACE_NODE, "CSipUpdateSvc(%p)::SendResponse-UpdateCurrentContact failed.",
                         static_cast<void*>(this));
                res = resFE_FAIL;
            }
        }
        // Only a 2xx to the UPDATE in the slot accepts the peer's Contact as the target; refusals
        // leave the target alone.
        if (QV_SUCCEEDED(res) && eClass == eSIP_STATUS_CLASS_SUCCESS && m_spCurrentRequestContext.Get() == &rContext)
        {
            const IUri* pUri = OneContactUri(rRequest);
            if (pUri != nullptr)
            {
                const QvResult resTarget = spUa->SetCurrentTarget(pUri, ISipUserAgentSvc::eREPLACE_TARGET_HEADERS);
                QvAssert(QV_SUCCEEDED(resTarget));
                (void)resTarget;
            }
        }
    }
    if (QV_SUCCEEDED(res))
    {
        res = rContext.UpdatePacket(*pResponse);
        if (res == resSW_SIPCORE_WAIT_ASYNC_RESPONSE)
        {
            // OnPacketUpdated sends the response once the update is done. For a final one the
            // service takes a reference on itself, which OnPacketUpdated adopts; a provisional one
            // takes none, and none is adopted for it there. The slot stays taken meanwhile.
            if (bFinal)
            {
                KeepForAsyncResponse<SRcsRefPolicy>(this);
            }
            return resS_OK;
        }
        if (QV_FAILED(res))
        {
            QvTrace2(0, TRACE_NODE,
                     "CSipUpdateSvc(%p)::SendResponse-Unable to update (%x) response %p to request %p through request "
                     "context %p",
                     static_cast<void*>(this), static_cast<unsigned>(res), static_cast<void*>(pResponse),
                     static_cast<const void*>(&rRequest), static_cast<void*>(&rContext));
        }
        else
        {
            res = rContext.SendPacketThroughTransaction(*pResponse);
            if (QV_FAILED(res))
            {
                QvTrace2(0, TRACE_NODE,
                         "CSipUpdateSvc(%p)::SendResponse-Unable to send (%x) response %p to request %p through "
                         "request context %p",
                         static_cast<void*>(this), static_cast<unsigned>(res), static_cast<void*>(pResponse),
                         static_cast<const void*>(&rRequest), static_cast<void*>(&rContext));
            }
        }
    }
    // This runs even when sending failed; otherwise the slot would stay taken and block later
    // UPDATEs in both directions.
    if (bFinal)
    {
        if (m_spCurrentRequestContext.Get() == &rContext)
        {
            EndCurrent(rContext);
        }
        else
        {
            // An automatic answer: its request context ends with its owner.
            rContext.SetOwner(nullptr);
        }
    }
    return res;
}

QvResult CSipUpdateSvc::OnPacketUpdated(ISipRequestContext& rContext, CSipPacket& rPacket)
{
    // A failed send does not cut the method short, since the slot and the held reference must
    // still be given up.
    QvResult res = resS_OK;
    if (QV_FAILED(rContext.SendPacketThroughTransaction(rPacket)))
    {
        res = resFE_FAIL;
    }
    if (rPacket.IsResponse() &&
        QvGetSipStatusClass(rPacket.GetStatusLine()->GetStatusCode()) != eSIP_STATUS_CLASS_PROVISIONAL)
    {
        // Takes over the reference from SendResponse and drops it at the end of this block. It may
        // be the last one, so only the local result is used afterwards.
        const auto spHold = AdoptAsyncResponseHold<SRcsRefPolicy>(this);
        if (m_spCurrentRequestContext.Get() == &rContext)
        {
            EndCurrent(rContext);
        }
        else
        {
            rContext.SetOwner(nullptr);
        }
    }
    return res;
}
