/*
 * Answers one BYE received by a session. HandlePacket builds a request context with a server
 * transaction, attaches the context's services and runs the events, which come back through
 * OnPacketReceived and CallEvent to the session manager. The answer travels through SendResponse
 * and OnPacketUpdated, directly or after an asynchronous packet update. A 2xx that went out ends
 * the session dialog first; then a final answer of whatever class detaches the context and reports
 * the transaction as terminated through End. m_bEnded keeps that report from being made twice, and
 * m_uFinalResponseUpdateState makes Clear wait for a final response still being updated.
 */
#include "SipStack/SipUserAgent/CSipSessionTransactionUasBye.h"

#include <new>

#include "Framework/Basic/COwned.h"
#include "Framework/Basic/CSharedPtr.h"
#include "Framework/Basic/QvAssert.h"
#include "Framework/ECom/EComFactory.h"
#include "Framework/ECom/EComUtils.h"
#include "SipStack/SipCore/CSipCoreEventList.h"
#include "SipStack/SipCore/ISipContext.h"
#include "SipStack/SipCore/ISipRequestContext.h"
#include "SipStack/SipCore/ISipServerEventControl.h"
#include "SipStack/SipCore/SipCoreResult.h"
#include "SipStack/SipParser/CHeaderList.h"
#include "SipStack/SipParser/CRequestLine.h"
#include "SipStack/SipParser/CSipMessageBody.h"
#include "SipStack/SipParser/CSipPacket.h"
#include "SipStack/SipParser/CSipStatusLine.h"
#include "SipStack/SipParser/SipStatusCode.h"
#include "SipStack/SipUserAgent/ISipSessionSvc.h"
#include "SipStack/SipCore/CSipRequestContext.h"
#include "SipStack/SipUserAgent/SipUserAgentResult.h"
#include "SipStack/SipUserAgent/SipUserAgentTrace.h"

#define TRACE_NODE (&g_stSipUserAgentCSipSessionTransaction)

QvResult CSipSessionTransactionUasBye::InitializeCSipSessionTransactionUasBye()
{
    if (QV_FAILED(RegisterECom(&CLSID_CSipSessionTransactionUasBye, &CSipSessionTransactionUasBye::CreateInstance)))
    {
        return resFE_FAIL;
    }
    return resS_OK;
}

void CSipSessionTransactionUasBye::FinalizeCSipSessionTransactionUasBye()
{
    UnregisterECom(&CLSID_CSipSessionTransactionUasBye);
}

// The outer object is ignored and the constructor passes a null outer to its base, so this
// component is not aggregated. A failed allocation leaves *ppCreated null and returns
// resFE_OUT_OF_MEMORY.
QvResult CSipSessionTransactionUasBye::CreateInstance(IEComUnknown*, CEComUnknown** ppCreated)
{
    if (ppCreated == nullptr)
    {
        QvTrace2(0, TRACE_NODE, "CSipSessionTransactionUasBye::CreateInstance-ppCEComUnknown is NULL");
        return resFE_INVALID_ARGUMENT;
    }
    *ppCreated = new (std::nothrow) CSipSessionTransactionUasBye();
    return *ppCreated != nullptr ? resS_OK : resFE_OUT_OF_MEMORY;
}

CSipSessionTransactionUasBye::CSipSessionTransactionUasBye()
    : CEComDelegatingUnknown(nullptr), m_uFinalResponseUpdateState(0), m_bEnded(false)
{
}

QvResult CSipSessionTransactionUasBye::NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface)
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

// Both the normal path and Clear finish here. The flag is set before the controller is called, so
// a nested call from inside EvTransactionTerminated returns at once instead of reporting again.
void CSipSessionTransactionUasBye::End()
{
    if (m_bEnded)
    {
        return;
    }
    m_bEnded = true;
    if (m_spSessionTransactionController != nullptr)
    {
        // Keeps this object alive through the callback, in case the controller drops its reference
        // there.
        const CRcsRefHold<CSipSessionTransaction> spSelf(this);
        m_spSessionTransactionController->EvTransactionTerminated(this);
    }
}

// Once the controller check has passed, each failure also goes through End, so the controller is
// told that this transaction is gone besides getting the error code.
QvResult CSipSessionTransactionUasBye::HandlePacket(const CSipPacket& rBye)
{
    QvAssert(m_spSessionTransactionController != nullptr);
    QvAssert(rBye.IsRequest() && rBye.GetRequestLine()->GetMethod() == eSIP_METHOD_BYE);
    if (m_spSessionTransactionController == nullptr)
    {
        return resFE_FAIL;
    }
    const CRcsRefHold<CSipSessionTransaction> spSelf(this);
    CSharedPtr<ISipRequestContext> spReqCtx;
    QvResult res = CreateEComInstance(&CLSID_CSipRequestContext, nullptr, &IID_ISipRequestContext, spReqCtx.Receive());
    ISipRequestContext* const pReqCtx = spReqCtx.Get();
    if (QV_FAILED(res) || pReqCtx == nullptr)
    {
        End();
        return QV_FAILED(res) ? res : resFE_FAIL;
    }
    // The controller and owner are set before the server transaction is created and events run,
    // because the events are delivered to the owner.
    pReqCtx->Initialize(m_spSessionTransactionController.Get());
    pReqCtx->SetOwner(this);
    res = pReqCtx->CreateServerTransaction(ISipTransactionMgr::eSERVER_WITH_MERGED_REQUEST_DETECTION, rBye);
    if (QV_FAILED(res))
    {
        QvTrace2(0, TRACE_NODE, "CSipSessionTransactionUasBye(%p)::HandlePacket-Could not create the transaction (%x)",
                 static_cast<void*>(this), static_cast<unsigned>(res));
        // The context must stop pointing at this object before End, which may lead to its release.
        pReqCtx->SetOwner(nullptr);
        End();
    }
    else
    {
        {
            // The inner scope drops the context interface before ProcessEvents, which can run the
            // whole exchange down to End.
            CSharedPtr<IPrivateSipContext> spContext;
            m_spSessionTransactionController->QueryIf(&IID_IPrivateSipContext, spContext.Receive());
            QvAssert(spContext != nullptr);
            if (spContext)
            {
                spContext->GetReqCtxCoreSvc(rBye, ISipCoreSvc::eRECEIVED, pReqCtx->GetCoreSvcVector());
                spContext->GetReqCtxConnectionSvc(rBye, ISipConnectionSvc::eRECEIVED,
                                                  pReqCtx->GetConnectionSvcVector());
            }
        }
        pReqCtx->ProcessEvents(rBye);
    }
    return res;
}

void CSipSessionTransactionUasBye::OnPacketReceived(ISipRequestContext&, const CSipPacket&, CSipCoreEventList& rEvents)
{
    // No opaque value is needed to tell events apart, since HandlePacket expects nothing but a
    // BYE; CallEvent ignores that argument.
    rEvents.AddEvent(nullptr, this, false);
}

// Passes the BYE to the manager along with the control it answers with. Without a manager or
// session nobody could answer, so the BYE is refused with 500 here.
void CSipSessionTransactionUasBye::CallEvent(ISipRequestContext& rContext, void*, const CSipPacket& rBye)
{
    const CRcsRefHold<CSipSessionTransaction> spSelf(this);
    CSharedPtr<ISipServerEventControl> spCtrl;
    rContext.QueryIf(&IID_ISipServerEventControl, spCtrl.Receive());
    ISipServerEventControl* const pCtrl = spCtrl.Get();
    QvAssert(pCtrl != nullptr);
    ISipSessionMgr* pMgr = GetSessionMgr();
    // GetSessionSvc hands over a reference, which AdoptShared takes without adding another. The
    // manager pointer is used as it comes, with no reference held.
    const CSharedPtr<ISipSessionSvc> spSession = AdoptShared(GetSessionSvc());
    ISipSessionSvc* const pSession = spSession.Get();
    if (pCtrl != nullptr)
    {
        if (pMgr == nullptr || pSession == nullptr)
        {
            QvTrace2(0, TRACE_NODE, "CSipSessionTransactionUasBye(%p)::CallEvent-No manager; rejecting BYE %p.",
                     static_cast<void*>(this), static_cast<const void*>(&rBye));
            if (QV_FAILED(pCtrl->SendResponse(500, nullptr, nullptr, nullptr)))
            {
                QvTrace2(0, TRACE_NODE,
                         "CSipSessionTransactionUasBye(%p)::CallEvent-Failed to reject BYE; ignoring error.",
                         static_cast<void*>(this));
            }
        }
        else
        {
            pMgr->EvTerminated(pSession, pCtrl, rBye);
        }
    }
}

// Takes ownership of pExtraHeaders and pBody on every path. If the packet cannot be allocated its
// constructor does not run, and the two owners free them on return.
QvResult CSipSessionTransactionUasBye::SendResponse(ISipRequestContext& rContext, const CSipPacket& rBye,
                                                    unsigned int uCode, const char* pszReason,
                                                    CHeaderList* pExtraHeaders, CSipMessageBody* pBody)
{
    COwned<CHeaderList> pOwnedExtraHeaders(pExtraHeaders);
    COwned<CSipMessageBody> pOwnedBody(pBody);
    CSipPacket* pResponse = new (std::nothrow) CSipPacket(rBye, uCode, pszReason, CSipPacket::eDONT_COPY_RECORD_ROUTE,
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
    // Three outcomes: resS_OK sends the response now, the wait code means that sending happens
    // later in OnPacketUpdated, and other results go back to the caller with nothing sent.
    QvResult res = rContext.UpdatePacket(*pResponse);
    if (res == resS_OK)
    {
        res = OnPacketUpdated(rContext, *pResponse);
    }
    else if (res == resSW_SIPCORE_WAIT_ASYNC_RESPONSE)
    {
        // Only a final response makes Clear wait. A pending 180 leaves the state at 0, while a
        // pending 200 sets it to 1. The wait is reported to the caller as success.
        if (QvGetSipStatusClass(static_cast<uint16_t>(uCode)) != eSIP_STATUS_CLASS_PROVISIONAL)
        {
            m_uFinalResponseUpdateState = 1;
        }
        res = resS_OK;
    }
    else
    {
        QvTrace2(0, TRACE_NODE, "CSipSessionTransactionUasBye(%p)::SendResponse-Could not update the packet (%x)",
                 static_cast<void*>(this), static_cast<unsigned>(res));
    }
    return res;
}

// Sends the prepared response, then closes down if it was final. With a 200 that is sent, the
// controller gets EvTerminateSessionDialog and then EvTransactionTerminated; with a 500 it gets
// just the second; a provisional response changes nothing.
QvResult CSipSessionTransactionUasBye::OnPacketUpdated(ISipRequestContext& rContext, CSipPacket& rResponse)
{
    const CRcsRefHold<CSipSessionTransaction> spSelf(this);
    const QvResult res = rContext.SendPacketThroughTransaction(rResponse);
    const ESipStatusClass eClass = QvGetSipStatusClass(rResponse.GetStatusLine()->GetStatusCode());
    if (QV_FAILED(res))
    {
        QvTrace2(0, TRACE_NODE, "CSipSessionTransactionUasBye(%p)::OnPacketUpdated-Could not send the packet",
                 static_cast<void*>(this));
    }
    else if (eClass == eSIP_STATUS_CLASS_SUCCESS && m_spSessionTransactionController != nullptr && !m_bEnded)
    {
        // Must come before End, while the controller still counts this transaction as running. The
        // m_bEnded test skips it when End has already made its report.
        m_spSessionTransactionController->EvTerminateSessionDialog(
            this, ISipSessionTransactionController::eFINAL_TERMINATION);
    }
    // Runs even when sending failed, so a final response that could not go out does not keep the
    // transaction open.
    if (eClass != eSIP_STATUS_CLASS_PROVISIONAL)
    {
        m_uFinalResponseUpdateState = 0;
        rContext.SetOwner(nullptr);
        End();
    }
    return res;
}

// Ending now would detach this object while its final response is still being updated, so the end
// is left to OnPacketUpdated, which calls End for a final response.
void CSipSessionTransactionUasBye::Clear()
{
    if (m_uFinalResponseUpdateState == 1)
    {
        QvTrace4(0, TRACE_NODE,
                 "CSipSessionTransactionUasBye(%p)::Clear-a final response is being updated; wait for OnPacketUpdated "
                 "before terminating this object.",
                 static_cast<void*>(this));
        m_uFinalResponseUpdateState = 2;
        return;
    }
    End();
}

bool CSipSessionTransactionUasBye::AllowSendingRequest(ESipMethod)
{
    return false;
}

// INVITE and BYE alike are refused with 500 while this transaction lives. No extra headers are
// offered, but the output is still set to null so the caller can read it.
QvResult CSipSessionTransactionUasBye::AllowReceivingRequest(ESipMethod, const CSipPacket&, unsigned short& ruStatus,
                                                             CHeaderList** ppExtraHeaders)
{
    if (ppExtraHeaders != nullptr)
    {
        *ppExtraHeaders = nullptr;
    }
    ruStatus = 500;
    return resFE_SIPUA_REQUEST_PENDING;
}
