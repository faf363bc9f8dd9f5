/*
 * Serves one INVITE received by a session, initial or re-INVITE, until its 2xx is acknowledged, it
 * is refused, or the wait for the ACK runs out. HandlePacket stores the remote Contact as target,
 * creates the request context and runs its events; CallEvent then asks the manager for an answer.
 * Answers go through SendResponse and OnPacketUpdated, which moves m_eState forward, and a sent
 * 2xx is repeated by timer until the ACK. The paths to the end meet in Terminate, which reports
 * dialog termination before transaction termination. Timers need the SIP core thread, so
 * InitializeInstance fails without it.
 */
#include "SipStack/SipUserAgent/CSipSessionTransactionUasInvite.h"

#include <new>
#include <utility>

#include "Framework/Basic/COwned.h"
#include "Framework/Basic/CSharedPtr.h"
#include "Framework/Basic/QvAssert.h"
#include "Framework/ECom/EComFactory.h"
#include "Framework/ECom/EComUtils.h"
#include "SipStack/SipCore/CSipCoreEventList.h"
#include "SipStack/SipCore/ISipContext.h"
#include "SipStack/SipCore/ISipRequestContext.h"
#include "SipStack/SipCore/ISipServerEventControl.h"
#include "SipStack/SipCore/SipCoreGlobals.h"
#include "SipStack/SipCore/SipCoreResult.h"
#include "SipStack/SipParser/CHeaderList.h"
#include "SipStack/SipParser/CRequestLine.h"
#include "SipStack/SipParser/CSipHeader.h"
#include "SipStack/SipParser/CSipMessageBody.h"
#include "SipStack/SipParser/CSipPacket.h"
#include "SipStack/SipParser/CSipStatusLine.h"
#include "SipStack/SipParser/IUri.h"
#include "SipStack/SipParser/SipStatusCode.h"
#include "SipStack/SipTransaction/CSipTransaction.h"
#include "SipStack/SipUserAgent/CSipAutomaticAnswererReqCtxSvc.h"
#include "SipStack/SipUserAgent/CSipClientSvc.h"
#include "SipStack/SipUserAgent/CSipSessionSvc.h"
#include "SipStack/SipUserAgent/CSipUaRandom.h"
#include "SipStack/SipUserAgent/ISipSessionSvc.h"
#include "SipStack/SipCore/CSipRequestContext.h"
#include "SipStack/SipUserAgent/SipUserAgentResult.h"
#include "SipStack/SipUserAgent/SipUserAgentTrace.h"

#define TRACE_NODE (&g_stSipUserAgentCSipSessionTransaction)

namespace
{
// Narrows the code to the 16 bits the status helper takes; SIP status codes have three digits, so
// nothing is lost.
ESipStatusClass ClassOf(unsigned uCode)
{
    return QvGetSipStatusClass(static_cast<uint16_t>(uCode));
}

bool Is2xxResponse(const CSipPacket& rPacket)
{
    return rPacket.IsResponse() && ClassOf(rPacket.GetStatusLine()->GetStatusCode()) == eSIP_STATUS_CLASS_SUCCESS;
}
}  // namespace

QvResult CSipSessionTransactionUasInvite::InitializeCSipSessionTransactionUasInvite()
{
    if (QV_FAILED(
            RegisterECom(&CLSID_CSipSessionTransactionUasInvite, &CSipSessionTransactionUasInvite::CreateInstance)))
    {
        return resFE_FAIL;
    }
    return resS_OK;
}

void CSipSessionTransactionUasInvite::FinalizeCSipSessionTransactionUasInvite()
{
    UnregisterECom(&CLSID_CSipSessionTransactionUasInvite);
}

// The outer object is ignored, so the component is not aggregated. When the allocation fails,
// *ppCreated is null and the result is resFE_OUT_OF_MEMORY.
QvResult CSipSessionTransactionUasInvite::CreateInstance(IEComUnknown*, CEComUnknown** ppCreated)
{
    if (ppCreated == nullptr)
    {
        QvTrace2(0, TRACE_NODE, "CSipSessionTransactionUasInvite::CreateInstance-ppCEComUnknown is NULL");
        return resFE_INVALID_ARGUMENT;
    }
    *ppCreated = new (std::nothrow) CSipSessionTransactionUasInvite();
    return *ppCreated != nullptr ? resS_OK : resFE_OUT_OF_MEMORY;
}

// Starts as an initial INVITE with no answer sent. The dialog state, not a flag of its own, later
// decides whether the manager sees an INVITE or a re-INVITE.
CSipSessionTransactionUasInvite::CSipSessionTransactionUasInvite()
    : CEComDelegatingUnknown(nullptr),
      m_eSessionDialogState(eSESSION_DIALOG_NOT_ESTABLISHED),
      m_pRequestContext(nullptr),
      m_eState(eWAITING_RESPONSE),
      m_nIsSessionDialogNeededValue(m_nESESSIONDIALOGTERMINATIONTYPE_INVALID_VALUE),
      m_uFinalResponseUpdateState(0)
{
}

CSipSessionTransactionUasInvite::~CSipSessionTransactionUasInvite()
{
}

QvResult CSipSessionTransactionUasInvite::NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface)
{
    if (ppInterface == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    if (IsEqualSEComGuid(pIid, &IID_ISipSessionTransaction))
    {
        *ppInterface = CSharedPtr<ISipSessionTransaction>(this).Detach();
        return resS_OK;
    }
    return CEComDelegatingUnknown::NonDelegatingQueryIf(pIid, ppInterface);
}

// The retransmission and timeout timers are served by the thread activated here, so the object
// cannot be used before this has succeeded.
QvResult CSipSessionTransactionUasInvite::InitializeInstance()
{
    if (g_pCoreThread == nullptr)
    {
        QvTrace2(0, TRACE_NODE, "CSipSessionTransactionUasInvite(%p)::InitializeInstance-No Core thread.",
                 static_cast<void*>(this));
        return resFE_INVALID_STATE;
    }
    return CEventDriven::Activate(g_pCoreThread);
}

// The asserts state what has to be true by then: Terminate has released the request context, and a
// recorded dialog termination has been handed to the controller. Dropping the last reference
// without Terminate would break both.
void CSipSessionTransactionUasInvite::UninitializeInstance(bool* pbDeleteThis)
{
    CEComDelegatingUnknown::UninitializeInstance(pbDeleteThis);
    m_release.OnUninitialize(pbDeleteThis, *this, [this] {
        QvAssert(m_pRequestContext == nullptr);
        QvAssert(m_nIsSessionDialogNeededValue == m_nESESSIONDIALOGTERMINATIONTYPE_INVALID_VALUE);
    });
}

void CSipSessionTransactionUasInvite::ReleaseInstance()
{
    NonDelegatingReleaseIfRef();
}

// ---- The INVITE ----

void CSipSessionTransactionUasInvite::RejectBadContact(const CSipPacket& rInvite)
{
    {
        CSharedPtr<IPrivateSipContext> spContext;
        if (m_spSessionTransactionController != nullptr)
        {
            m_spSessionTransactionController->QueryIf(&IID_IPrivateSipContext, spContext.Receive());
        }
        if (spContext)
        {
            // AdoptShared takes over the creation reference, so this function's hold on the
            // answerer ends with the block, before Terminate.
            const auto spAnswerer = AdoptShared<SRcsRefPolicy>(new (std::nothrow) CSipAutomaticAnswererReqCtxSvc(
                spContext.Get(), 400, CSipSessionSvc::ms_pszBAD_CONTACT_REASON, nullptr, nullptr, nullptr));
            if (spAnswerer)
            {
                spAnswerer->HandlePacket(rInvite);
            }
        }
    }
    Terminate();
}

// Takes both the INVITE that starts the transaction and the later ACK of its 2xx. The ACK is fed
// into the context the INVITE created; a second INVITE is refused with resFE_FAIL because a
// context or a later state already exists.
QvResult CSipSessionTransactionUasInvite::HandlePacket(const CSipPacket& rRequest)
{
    QvAssert(m_spSessionTransactionController != nullptr);
    QvAssert(rRequest.IsRequest());
    if (m_spSessionTransactionController == nullptr || !rRequest.IsRequest())
    {
        return resFE_FAIL;
    }
    const ESipMethod eMethod = rRequest.GetRequestLine()->GetMethod();
    if (eMethod == eSIP_METHOD_ACK)
    {
        QvAssert(CanHandlePacket(eSIP_METHOD_ACK, rRequest));
        if (m_pRequestContext != nullptr)
        {
            // Handling the ACK ends in Terminate, which gives up m_pRequestContext's reference, so
            // the context is held here while it is still running its events.
            const CSharedPtr<ISipRequestContext> spContext(m_pRequestContext);
            spContext->ProcessEvents(rRequest);
        }
        return resS_OK;
    }
    QvAssert(eMethod == eSIP_METHOD_INVITE);
    if (m_eState != eWAITING_RESPONSE || m_pRequestContext != nullptr)
    {
        QvTrace2(0, TRACE_NODE,
                 "CSipSessionTransactionUasInvite(%p)::HandlePacket-Cannot handle INVITE %p in state %i.",
                 static_cast<void*>(this), static_cast<const void*>(&rRequest), static_cast<int>(m_eState));
        return resFE_FAIL;
    }
    // Several paths below reach Terminate, after which the controller may let go of this object.
    const CRcsRefHold<CSipSessionTransaction> spSelf(this);
    QvResult res = resFE_FAIL;
    {
        CSharedPtr<IPrivateSipUserAgentSvc> spUa;
        spUa = AdoptShared(GetUserAgentSvc());
        QvAssert(spUa.Get() != nullptr);
        if (spUa)
        {
            QvResult resContact = resS_OK;
            // The Contact becomes the address for later requests in the dialog, so it is set
            // before anything else is built. A missing Contact and one without a URI both give
            // resFE_INVALID_ARGUMENT and lead to the 400.
            const CSipHeader* pContact = rRequest.GetHeaderList().Get(eHDR_CONTACT, &resContact, 1);
            const IUri* pUri = pContact != nullptr ? pContact->GetInternalNameAddr().GetUri() : nullptr;
            res = pUri != nullptr ? spUa->SetCurrentTarget(pUri, ISipUserAgentSvc::eREMOTE_CONTACT_TARGET)
                                  : resFE_INVALID_ARGUMENT;
        }
    }
    if (QV_FAILED(res))
    {
        // Never left unanswered: refused like an INVITE without a usable Contact.
        QvTrace2(0, TRACE_NODE,
                 "CSipSessionTransactionUasInvite(%p)::HandlePacket-Could not set the current target (%x)",
                 static_cast<void*>(this), static_cast<unsigned>(res));
        RejectBadContact(rRequest);
        // The INVITE has been dealt with by the refusal, so the caller gets success and has no
        // reason to answer it again.
        return resS_OK;
    }
    // m_pRequestContext is a raw pointer that owns the reference received here. TerminateHeld
    // adopts and releases it, so it must not be overwritten or released elsewhere.
    if (QV_FAILED(CreateEComInstance(&CLSID_CSipRequestContext, nullptr, &IID_ISipRequestContext,
                                     reinterpret_cast<void**>(&m_pRequestContext))) ||
        m_pRequestContext == nullptr)
    {
        m_pRequestContext = nullptr;
        Terminate();
        return resFE_FAIL;
    }
    const QvResult resInit = m_pRequestContext->Initialize(m_spSessionTransactionController.Get());
    QvAssert(QV_SUCCEEDED(resInit));
    (void)resInit;
    // From here the context calls back into this object, until TerminateHeld clears the owner
    // again.
    m_pRequestContext->SetOwner(this);
    res =
        m_pRequestContext->CreateServerTransaction(ISipTransactionMgr::eSERVER_WITH_MERGED_REQUEST_DETECTION, rRequest);
    if (QV_FAILED(res))
    {
        QvTrace2(0, TRACE_NODE,
                 "CSipSessionTransactionUasInvite(%p)::HandlePacket-Could not create the transaction (%x); calling "
                 "Terminate.",
                 static_cast<void*>(this), static_cast<unsigned>(res));
        // Terminate also detaches and releases the half-built context, so no separate cleanup is
        // needed.
        Terminate();
        return res;
    }
    // The connection service list's reference, dropped by ReleaseReqCtxConnectionSvcInstance.
    m_pRequestContext->GetConnectionSvcVector().push_back(CRcsRefHold<CSipSessionTransactionUasInvite>(this).Detach());
    {
        CSharedPtr<IPrivateSipContext> spContext;
        m_spSessionTransactionController->QueryIf(&IID_IPrivateSipContext, spContext.Receive());
        QvAssert(spContext.Get() != nullptr);
        if (spContext)
        {
            // The session's own services are added after this object has entered the connection
            // list and before ProcessEvents, so that they take part in handling this INVITE.
            spContext->GetReqCtxCoreSvc(rRequest, ISipCoreSvc::eRECEIVED, m_pRequestContext->GetCoreSvcVector());
            spContext->GetReqCtxConnectionSvc(rRequest, ISipConnectionSvc::eRECEIVED,
                                              m_pRequestContext->GetConnectionSvcVector());
        }
    }
    {
        // The manager may answer from within ProcessEvents. A 486 sent there runs Terminate and
        // empties m_pRequestContext, so a local reference carries the context to the end of the
        // call.
        const CSharedPtr<ISipRequestContext> spReqCtx(m_pRequestContext);
        spReqCtx->ProcessEvents(rRequest);
    }
    return res;
}

void CSipSessionTransactionUasInvite::OnPacketReceived(ISipRequestContext&, const CSipPacket& rRequest,
                                                       CSipCoreEventList& rEvents)
{
    QvAssert(rRequest.IsRequest());
    if (!rRequest.IsRequest())
    {
        return;
    }
    // The method number itself travels as the opaque pointer; no memory is allocated, so nothing
    // has to be freed when the event is called or cleared. CallEvent and ClearEvent cast it back.
    rEvents.AddEvent(reinterpret_cast<void*>(static_cast<uintptr_t>(rRequest.GetRequestLine()->GetMethod())), this,
                     false);
}

// Holds the part of event handling that is needed whether the event is called or cleared: an ACK
// stops the 2xx timers and ends the transaction. An INVITE event does nothing here.
void CSipSessionTransactionUasInvite::ProcessEvent(ESipMethod eMethod)
{
    if (eMethod == eSIP_METHOD_ACK)
    {
        StopTimer(uTIMER_RETRANSMIT);
        StopTimer(uTIMER_TIMEOUT);
        QvTrace4(0, TRACE_NODE, "CSipSessionTransactionUasInvite(%p)::ProcessEvent-Calling Terminate.",
                 static_cast<void*>(this));
        Terminate();
    }
}

void CSipSessionTransactionUasInvite::CallEvent(ISipRequestContext& rContext, void* opqEvent,
                                                const CSipPacket& rRequest)
{
    QvAssert(&rContext == m_pRequestContext);
    QvAssert(rRequest.IsRequest());
    // Taken before the work starts, because an ACK terminates the transaction halfway through
    // CallEventHeld.
    const CRcsRefHold<CSipSessionTransaction> spSelf(this);
    CallEventHeld(rContext, static_cast<ESipMethod>(reinterpret_cast<uintptr_t>(opqEvent)), rRequest);
}

// Gives the manager the INVITE or the ACK. The manager, session and context are fetched or held
// before ProcessEvent, since for an ACK that call detaches the context and tells the controller
// that the transaction is over.
void CSipSessionTransactionUasInvite::CallEventHeld(ISipRequestContext& rContext, ESipMethod eMethod,
                                                    const CSipPacket& rRequest)
{
    const CSharedPtr<ISipRequestContext> spContext(&rContext);
    ISipSessionMgr* pMgr = GetSessionMgr();
    CSharedPtr<ISipSessionSvc> spSession;
    spSession = AdoptShared(GetSessionSvc());
    ISipSessionSvc* const pSession = spSession.Get();
    // For an ACK this leaves m_eState at eFINISHED, yet the manager is still to be told below. The
    // test there uses >= eSUCCESS_SENT and so depends on eFINISHED ranking no lower in the enum.
    ProcessEvent(eMethod);
    if (m_eState == eWAITING_RESPONSE && eMethod == eSIP_METHOD_INVITE)
    {
        CSharedPtr<ISipServerEventControl> spCtrl;
        rContext.QueryIf(&IID_ISipServerEventControl, spCtrl.Receive());
        QvAssert(spCtrl.Get() != nullptr);
        if (ISipServerEventControl* const pCtrl = spCtrl.Get())
        {
            // Without a manager or session nobody would ever answer, so the INVITE is refused with
            // 500 instead of being left open.
            if (pMgr == nullptr || pSession == nullptr)
            {
                QvTrace2(0, TRACE_NODE,
                         "CSipSessionTransactionUasInvite(%p)::CallEvent-No manager; rejecting INVITE %p.",
                         static_cast<void*>(this), static_cast<const void*>(&rRequest));
                if (QV_FAILED(pCtrl->SendResponse(500, nullptr, nullptr, nullptr)))
                {
                    QvTrace2(0, TRACE_NODE,
                             "CSipSessionTransactionUasInvite(%p)::CallEvent-Failed to reject INVITE; ignoring error.",
                             static_cast<void*>(this));
                }
            }
            else if (m_eSessionDialogState == eSESSION_DIALOG_NOT_ESTABLISHED)
            {
                pMgr->EvInvited(pSession, pCtrl, rRequest);
            }
            else
            {
                pMgr->EvReInvited(pSession, pCtrl, rRequest);
            }
        }
    }
    else if (eMethod == eSIP_METHOD_ACK && m_eState >= eSUCCESS_SENT)
    {
        // The context's remaining events are dropped before the manager is called, as the ACK has
        // completed the exchange.
        rContext.ClearEvents();
        if (pMgr != nullptr && pSession != nullptr)
        {
            pMgr->EvAcknowledged(pSession, rContext.GetOpaque(), rRequest);
        }
        else
        {
            QvTrace4(0, TRACE_NODE, "CSipSessionTransactionUasInvite(%p)::CallEvent-No manager for the ACK %p.",
                     static_cast<void*>(this), static_cast<const void*>(&rRequest));
        }
    }
}

// An ACK event that is cleared rather than called must still stop the retransmissions, so
// ProcessEvent runs here too. The manager gets no EvAcknowledged in that case.
void CSipSessionTransactionUasInvite::ClearEvent(ISipRequestContext&, void* opqEvent)
{
    const CRcsRefHold<CSipSessionTransaction> spSelf(this);
    ProcessEvent(static_cast<ESipMethod>(reinterpret_cast<uintptr_t>(opqEvent)));
}

// ---- Responses ----

QvResult CSipSessionTransactionUasInvite::SendResponse(ISipRequestContext& rContext, const CSipPacket& rRequest,
                                                       unsigned int uCode, const char* pszReason,
                                                       CHeaderList* pExtraHeaders, CSipMessageBody* pBody)
{
    COwned<CHeaderList> pOwnedExtraHeaders(pExtraHeaders);
    COwned<CSipMessageBody> pOwnedBody(pBody);
    QvAssert(&rContext == m_pRequestContext);
    const ESipStatusClass eClass = ClassOf(uCode);
    // True for responses that can set up or confirm a dialog: 180 and 200 qualify, while 100, 302
    // and 486 do not. Those that qualify carry the Record-Route headers back, so that the caller
    // can build its route set, and a Contact.
    const bool bDialogResponse =
        (eClass == eSIP_STATUS_CLASS_PROVISIONAL && uCode != 100) || eClass == eSIP_STATUS_CLASS_SUCCESS;
    CSipPacket* pResponse = new (std::nothrow)
        CSipPacket(rRequest, uCode, pszReason,
                   bDialogResponse ? CSipPacket::eCOPY_RECORD_ROUTE : CSipPacket::eDONT_COPY_RECORD_ROUTE,
                   pOwnedExtraHeaders.get(), pOwnedBody.get(), true);
    if (pResponse == nullptr)
    {
        return resFE_OUT_OF_MEMORY;
    }
    // The packet owns them now.
    static_cast<void>(pOwnedExtraHeaders.release());
    static_cast<void>(pOwnedBody.release());
    const CRcsRefHold<CSipSessionTransaction> spSelf(this);
    const auto spResponse = AdoptShared<SRefReleasePolicy>(pResponse);
    QvResult res = resS_OK;
    if (bDialogResponse)
    {
        // The Contact is a placeholder at this point. OnPacketReadyToSend later passes the packet
        // to the user agent's UpdateCurrentContact, just before it leaves.
        CSipClientSvc::ReplaceContactWithDummy(pResponse->GetHeaderList());
        {
            CSharedPtr<IPrivateSipUserAgentSvc> spUa;
            spUa = AdoptShared(GetUserAgentSvc());
            // A user agent that fails validation, or is not there, stops the response. m_eState
            // does not change, so the transaction stays open and the caller gets the error.
            res = spUa ? spUa->Validate() : resFE_FAIL;
        }
        if (QV_FAILED(res))
        {
            QvTrace2(0, TRACE_NODE,
                     "CSipSessionTransactionUasInvite(%p)::SendResponse-Validation of the user agent failed (%x)",
                     static_cast<void*>(this), static_cast<unsigned>(res));
        }
    }
    if (QV_SUCCEEDED(res))
    {
        // resS_OK means the packet is ready and is sent right here. With the wait code the context
        // still has work to do, and OnPacketUpdated runs when that is finished.
        res = rContext.UpdatePacket(*pResponse);
        if (res == resS_OK)
        {
            res = OnPacketUpdated(rContext, *pResponse);
            if (QV_FAILED(res))
            {
                QvTrace2(0, TRACE_NODE,
                         "CSipSessionTransactionUasInvite(%p)::SendResponse-Response could not be sent through the "
                         "transaction (%x)",
                         static_cast<void*>(this), static_cast<unsigned>(res));
            }
        }
        else if (res == resSW_SIPCORE_WAIT_ASYNC_RESPONSE)
        {
            // Marks a final response in progress so that Clear holds off. A pending 180 does not
            // set the mark, and Clear may then terminate immediately.
            if (eClass != eSIP_STATUS_CLASS_PROVISIONAL)
            {
                m_uFinalResponseUpdateState = 1;
            }
            res = resS_OK;
        }
        else if (QV_FAILED(res))
        {
            QvTrace2(0, TRACE_NODE,
                     "CSipSessionTransactionUasInvite(%p)::SendResponse-Could not update the packet (%x)",
                     static_cast<void*>(this), static_cast<unsigned>(res));
        }
    }
    return res;
}

// Sends the response and moves the state by its class. For an initial INVITE, 180 then 200
// establishes the dialog on the 180 alone and ends in eSUCCESS_SENT; 180 then 486 establishes it,
// records a final termination and calls Terminate; a lone 486 just terminates.
QvResult CSipSessionTransactionUasInvite::OnPacketUpdated(ISipRequestContext& rContext, CSipPacket& rResponse)
{
    QvAssert(rResponse.IsResponse());
    const CRcsRefHold<CSipSessionTransaction> spSelf(this);
    const unsigned uCode = rResponse.GetStatusLine()->GetStatusCode();
    const ESipStatusClass eClass = ClassOf(uCode);
    // Saved before sending because the field is reset to 0 further down, while the last test still
    // has to know whether Clear came during the update.
    const unsigned uUpdateStateOnEntry = m_uFinalResponseUpdateState;
    const QvResult res = rContext.SendPacketThroughTransaction(rResponse);
    if (QV_FAILED(res))
    {
        QvTrace2(0, TRACE_NODE, "CSipSessionTransactionUasInvite(%p)::OnPacketUpdated-Could not send the response (%x)",
                 static_cast<void*>(this), static_cast<unsigned>(res));
    }
    else
    {
        // Applies to an initial INVITE only; a re-INVITE already has its dialog. A 100 is left out
        // because it does not create one.
        if (m_eSessionDialogState == eSESSION_DIALOG_NOT_ESTABLISHED && uCode != 100 &&
            m_spSessionTransactionController != nullptr)
        {
            // The eWAITING_RESPONSE test limits this to the first dialog-forming response, so a
            // second 180 or the 200 after it does not establish the dialog again.
            if ((eClass == eSIP_STATUS_CLASS_PROVISIONAL || eClass == eSIP_STATUS_CLASS_SUCCESS) &&
                m_eState == eWAITING_RESPONSE)
            {
                m_spSessionTransactionController->EvEstablishSessionDialog(this, rResponse, ISipUserAgentSvc::eSENT);
            }
            else if (eClass > eSIP_STATUS_CLASS_SUCCESS && m_eState == ePROVISIONAL_SENT)
            {
                // An earlier provisional response set up a dialog that this refusal makes void.
                // The value is only noted here; TerminateHeld passes it to the controller.
                m_nIsSessionDialogNeededValue = ISipSessionTransactionController::eFINAL_TERMINATION;
            }
        }
        // Runs after the dialog block above, which needs to see the state as it was before this
        // response.
        if (eClass == eSIP_STATUS_CLASS_PROVISIONAL && uCode != 100)
        {
            m_eState = ePROVISIONAL_SENT;
        }
        else if (eClass == eSIP_STATUS_CLASS_SUCCESS)
        {
            m_eState = eSUCCESS_SENT;
            // Limits the wait for the ACK. It starts with the 2xx itself, whereas the
            // retransmission timer waits for OnSendSuccess, so the limit holds even if no
            // successful send is ever reported.
            const QvResult resTimer = StartTimer(uTIMER_TIMEOUT, CSipTransaction::ms_uTimeoutTimerMs, nullptr,
                                                 ITimerService::ePERIODICITY_ONCE);
            QvAssert(QV_SUCCEEDED(resTimer));
            (void)resTimer;
        }
        m_uFinalResponseUpdateState = 0;
    }
    // A final refusal ends the transaction even when sending failed. State 2 means Clear was
    // called during the update, so then a 2xx ends it as well instead of waiting for its ACK.
    if (eClass > eSIP_STATUS_CLASS_SUCCESS || uUpdateStateOnEntry == 2)
    {
        QvTrace4(0, TRACE_NODE, "CSipSessionTransactionUasInvite(%p)::OnPacketUpdated-Calling Terminate.",
                 static_cast<void*>(this));
        m_uFinalResponseUpdateState = 0;
        Terminate();
    }
    return res;
}

// Last step before a response leaves: the user agent updates the Contact in it. This is limited to
// the responses for which SendResponse put a Contact in, and skipped if the header is absent.
void CSipSessionTransactionUasInvite::OnPacketReadyToSend(ISipRequestContext&, CSipPacket& rResponse)
{
    if (!rResponse.IsResponse())
    {
        return;
    }
    const unsigned uCode = rResponse.GetStatusLine()->GetStatusCode();
    const ESipStatusClass eClass = ClassOf(uCode);
    QvResult res = resS_OK;
    if (((eClass == eSIP_STATUS_CLASS_PROVISIONAL && uCode != 100) || eClass == eSIP_STATUS_CLASS_SUCCESS) &&
        rResponse.GetHeaderList().Get(eHDR_CONTACT, &res, 1) != nullptr)
    {
        CSharedPtr<IPrivateSipUserAgentSvc> spUa;
        spUa = AdoptShared(GetUserAgentSvc());
        QvAssert(spUa.Get() != nullptr);
        if (spUa)
        {
            const QvResult resUpdate = spUa->UpdateCurrentContact(rResponse);
            QvAssert(QV_SUCCEEDED(resUpdate));
            (void)resUpdate;
        }
    }
}

// Tells the manager that the caller gave up. No response is sent and no state changes here; the
// final answer to the INVITE is left to the manager. After a final 2xx the CANCEL comes too late
// and is ignored.
void CSipSessionTransactionUasInvite::OnRequestCancelled(ISipRequestContext& rContext, const CSipPacket& rCancel)
{
    QvAssert(&rContext == m_pRequestContext);
    ISipSessionMgr* pMgr = GetSessionMgr();
    if ((m_eState != eWAITING_RESPONSE && m_eState != ePROVISIONAL_SENT) || pMgr == nullptr)
    {
        return;
    }
    const CRcsRefHold<CSipSessionTransaction> spSelf(this);
    {
        CSharedPtr<ISipSessionSvc> spSession;
        spSession = AdoptShared(GetSessionSvc());
        CSharedPtr<ISipServerEventControl> spCtrl;
        rContext.QueryIf(&IID_ISipServerEventControl, spCtrl.Receive());
        if (spSession && spCtrl)
        {
            // Uses the same distinction as CallEventHeld, so the manager hears of the cancellation
            // under the same kind of INVITE it was offered.
            if (m_eSessionDialogState == eSESSION_DIALOG_NOT_ESTABLISHED)
            {
                pMgr->EvInviteCancelled(spSession.Get(), spCtrl.Get(), rCancel);
            }
            else
            {
                pMgr->EvReInviteCancelled(spSession.Get(), spCtrl.Get(), rCancel);
            }
        }
    }
}

// ---- Sending results ----

void CSipSessionTransactionUasInvite::OnSendSuccess(ISipRequestContext&, const CSipPacket& rSent)
{
    if (Is2xxResponse(rSent) && m_eState == eSUCCESS_SENT)
    {
        const QvResult res =
            StartTimer(uTIMER_RETRANSMIT, CSipTransaction::ms_uGlobalT1Ms, CSipTransaction::ms_uGlobalT2Ms, 2, 1, false,
                       nullptr, ITimerService::ePERIODICITY_FROM_NOW);
        QvAssert(QV_SUCCEEDED(res));
        (void)res;
        m_eState = eSUCCESS_RETRANSMITTING;
    }
}

// Stops repeating a 2xx that could not be sent. Going back to eSUCCESS_SENT lets a later
// successful send start the timer again through OnSendSuccess. The timeout timer keeps running, so
// the transaction still ends if nothing gets through.
QvResult CSipSessionTransactionUasInvite::OnSendFailure(ISipRequestContext&, const CSipPacket& rSent, int, bool&)
{
    if (Is2xxResponse(rSent) && m_eState == eSUCCESS_RETRANSMITTING)
    {
        StopTimer(uTIMER_RETRANSMIT);
        m_eState = eSUCCESS_SENT;
    }
    return resS_OK;
}

// This object has nothing to change in the packet, so it reports completion at once rather than an
// asynchronous wait.
QvResult CSipSessionTransactionUasInvite::UpdatePacket(ISipRequestContext&, CSipPacket&)
{
    return resS_OK;
}

void CSipSessionTransactionUasInvite::ReleaseReqCtxConnectionSvcInstance()
{
    // The connection service list's reference, taken in HandlePacket.
    ReleaseRcsRef();
}

// ---- Timers ----

void CSipSessionTransactionUasInvite::EvTimerServiceMgrAwaken(bool bStopped, unsigned uTimerId, void* pOpaque)
{
    // Timers not started by this class belong to the base.
    if (uTimerId != uTIMER_RETRANSMIT && uTimerId != uTIMER_TIMEOUT)
    {
        CEventDriven::EvTimerServiceMgrAwaken(bStopped, uTimerId, pOpaque);
        return;
    }
    // A stopped timer also reports here. Acting on it would resend the 2xx or report a timeout
    // just after the ACK had stopped both timers.
    if (bStopped || m_pRequestContext == nullptr)
    {
        return;
    }
    const CRcsRefHold<CSipSessionTransaction> spSelf(this);
    // Holds the 2xx on its own, because Terminate below releases the request context but the
    // packet is still passed to the manager afterwards.
    const CSipPacketHold sp2xx = AdoptShared<SRefReleasePolicy>(m_pRequestContext->GetLastPacketSent());
    const CSipPacket* const p2xx = sp2xx.Get();
    QvAssert(p2xx != nullptr && Is2xxResponse(*p2xx));
    if (uTimerId == uTIMER_RETRANSMIT)
    {
        // Goes directly to the transport with the very packet sent before, so no new response is
        // built. A failed attempt is just traced and the timer goes on.
        if (p2xx != nullptr &&
            QV_FAILED(m_pRequestContext->SendRetransmissionThroughTransport(const_cast<CSipPacket&>(*p2xx))))
        {
            QvTrace2(
                0, TRACE_NODE,
                "CSipSessionTransactionUasInvite(%p)::EvTimerServiceMgrAwaken-Failed to send 2xx retransmission on %p.",
                static_cast<void*>(this), static_cast<void*>(m_pRequestContext));
        }
    }
    else
    {
        // No ACK came in time. What the manager needs is collected first: the opaque value comes
        // from the context, which m_pRequestContext no longer points to after Terminate.
        StopTimer(uTIMER_RETRANSMIT);
        void* const opq = m_pRequestContext->GetOpaque();
        ISipSessionMgr* pMgr = GetSessionMgr();
        CSharedPtr<ISipSessionSvc> spSession;
        spSession = AdoptShared(GetSessionSvc());
        QvTrace4(0, TRACE_NODE, "CSipSessionTransactionUasInvite(%p)::EvTimerServiceMgrAwaken-Calling Terminate.",
                 static_cast<void*>(this));
        Terminate();
        if (pMgr != nullptr && spSession && p2xx != nullptr)
        {
            // Called after Terminate, so the manager finds this transaction already finished and
            // can start its own follow-up on the session.
            pMgr->EvInviteSuccessResponseTimeout(spSession.Get(), opq, *p2xx);
        }
    }
}

// ---- Votes ----

bool CSipSessionTransactionUasInvite::AllowSendingRequest(ESipMethod eMethod)
{
    QvAssert(eMethod == eSIP_METHOD_INVITE || eMethod == eSIP_METHOD_BYE);
    return eMethod == eSIP_METHOD_INVITE && m_eState >= eSUCCESS_SENT;
}

// A BYE is let through in each state, and another INVITE once the 2xx has been sent. Before that
// the INVITE is refused with 500 and a random Retry-After, so that the peer tries again later.
QvResult CSipSessionTransactionUasInvite::AllowReceivingRequest(ESipMethod eMethod, const CSipPacket&,
                                                                unsigned short& ruStatus, CHeaderList** ppExtraHeaders)
{
    ruStatus = 0;
    if (ppExtraHeaders != nullptr)
    {
        *ppExtraHeaders = nullptr;
    }
    if (eMethod == eSIP_METHOD_BYE || m_eState >= eSUCCESS_SENT)
    {
        return resS_OK;
    }
    ruStatus = 500;
    if (ppExtraHeaders != nullptr)
    {
        CHeaderList* pHeaders = new (std::nothrow) CHeaderList();
        CSipHeader* pRetryAfter = new (std::nothrow) CSipHeader(eHDR_RETRY_AFTER);
        // Either allocation may fail. The refusal still stands, with an empty header list or none
        // at all; the caller receives ownership of the list that is returned.
        if (pHeaders != nullptr && pRetryAfter != nullptr)
        {
            // 1 to 10 seconds.
            pRetryAfter->GetTokenForm().m_tok1 = static_cast<unsigned int>(CSipUaRandom::Next31() % 10 + 1);
            // The list takes over the header, so the pointer is cleared and the delete below does
            // nothing. That delete matters when the header was allocated but the list was not.
            pHeaders->ReplaceHeaderTypeWith(pRetryAfter);
            pRetryAfter = nullptr;
        }
        delete pRetryAfter;
        *ppExtraHeaders = pHeaders;
    }
    return resFE_SIPUA_REQUEST_PENDING;
}

// Decides whether an ACK belongs to this INVITE: a 2xx must have been sent, the transaction must
// not be finished, and the CSeq numbers must be equal. The ACK of a 2xx is matched this way
// because in SIP it is a transaction of its own.
bool CSipSessionTransactionUasInvite::CanHandlePacket(ESipMethod eMethod, const CSipPacket& rPacket)
{
    QvAssert(rPacket.IsRequest() && eMethod == eSIP_METHOD_ACK);
    if (eMethod != eSIP_METHOD_ACK || !rPacket.IsRequest())
    {
        return false;
    }
    if (m_eState < eSUCCESS_SENT || m_eState == eFINISHED || m_pRequestContext == nullptr)
    {
        QvTrace4(0, TRACE_NODE,
                 "CSipSessionTransactionUasInvite(%p)::CanHandlePacket-Cannot handle ACK in state (%i, %p).",
                 static_cast<void*>(this), static_cast<int>(m_eState), static_cast<void*>(m_pRequestContext));
        return false;
    }
    const CSipPacket* pInvite = nullptr;
    m_pRequestContext->GetLastPacketReceived(pInvite);
    // The call above returned a reference, which is adopted so that it is released on each way
    // out.
    const CSipPacketHold spInvite = AdoptShared<SRefReleasePolicy>(pInvite);
    if (pInvite == nullptr)
    {
        QvTrace4(0, TRACE_NODE, "CSipSessionTransactionUasInvite(%p)::CanHandlePacket-No INVITE received",
                 static_cast<void*>(this));
        return false;
    }
    QvResult res = resS_OK;
    const CSipHeader* pInviteCSeq = pInvite->GetHeaderList().Get(eHDR_CSEQ, &res, 1);
    const CSipHeader* pAckCSeq = rPacket.GetHeaderList().Get(eHDR_CSEQ, &res, 1);
    // Just the number is compared. For "7 INVITE" an ACK with "7 ACK" matches and "8 ACK" does
    // not; the method part differs by design.
    const bool bMatch = pInviteCSeq != nullptr && pAckCSeq != nullptr &&
                        pInviteCSeq->GetTokenForm().m_tok1 == pAckCSeq->GetTokenForm().m_tok1;
    if (!bMatch)
    {
        QvTrace4(0, TRACE_NODE, "CSipSessionTransactionUasInvite(%p)::CanHandlePacket-ACK sequence does not match",
                 static_cast<void*>(this));
    }
    return bMatch;
}

// While it runs, this transaction keeps the dialog and remembers how it is to be terminated later.
// A recorded final termination is not replaced by a weaker type, but a weaker one can still become
// final. Once finished it answers false and records nothing.
bool CSipSessionTransactionUasInvite::IsSessionDialogNeeded(
    ISipSessionTransactionController::ESessionDialogTerminationType eType)
{
    if (m_eState == eFINISHED)
    {
        return false;
    }
    if (m_nIsSessionDialogNeededValue != ISipSessionTransactionController::eFINAL_TERMINATION)
    {
        m_nIsSessionDialogNeededValue = eType;
    }
    return true;
}

// ---- The end ----

void CSipSessionTransactionUasInvite::Terminate()
{
    if (m_eState == eFINISHED)
    {
        return;
    }
    const CRcsRefHold<CSipSessionTransaction> spSelf(this);
    m_eState = eFINISHED;
    StopAllTimers();
    TerminateHeld();
}

// The order matters: first the postponed dialog termination, then the context is detached, and
// last the controller learns that the transaction is gone. The controller is held because those
// calls may clear the member that points to it.
void CSipSessionTransactionUasInvite::TerminateHeld()
{
    const CSharedPtr<ISipSessionTransactionController> spController(m_spSessionTransactionController.Get());
    ISipSessionTransactionController* const pController = spController.Get();
    if (m_nIsSessionDialogNeededValue != m_nESESSIONDIALOGTERMINATIONTYPE_INVALID_VALUE)
    {
        const int nType = m_nIsSessionDialogNeededValue;
        // Reset before the call, so the termination is passed on once even if the controller calls
        // back, and the check in UninitializeInstance holds.
        m_nIsSessionDialogNeededValue = m_nESESSIONDIALOGTERMINATIONTYPE_INVALID_VALUE;
        QvAssert(nType == 0 || nType == 1);
        if (pController != nullptr)
        {
            pController->EvTerminateSessionDialog(
                this, static_cast<ISipSessionTransactionController::ESessionDialogTerminationType>(nType));
        }
    }
    if (m_pRequestContext != nullptr)
    {
        // m_pRequestContext's own reference: the context stops calling this owner before it goes.
        const auto spContext = AdoptShared(std::exchange(m_pRequestContext, nullptr));
        spContext->SetOwner(nullptr);
    }
    if (pController != nullptr)
    {
        // Comes last, since the controller may drop its reference to this object here; only the
        // holds taken above keep both valid.
        pController->EvTransactionTerminated(this);
    }
}

// Ends the transaction from outside. With a final response still being updated it moves from 1 to
// 2 and returns, so that the response can still be sent; OnPacketUpdated sees the 2 and calls
// Terminate. The timers stop in both cases.
void CSipSessionTransactionUasInvite::Clear()
{
    StopAllTimers();
    if (m_uFinalResponseUpdateState == 1)
    {
        m_uFinalResponseUpdateState = 2;
        return;
    }
    QvTrace4(0, TRACE_NODE, "CSipSessionTransactionUasInvite(%p)::Clear-Calling Terminate.", static_cast<void*>(this));
    Terminate();
}
