/*
 * Carries out the steps that SIP event services have in common: owning received requests, sending
 * requests and responses, and looking up the user agent. A received request is checked for its
 * method, given a new request context and served there; a response sent later passes through
 * OnPacketUpdated, which ends the ownership once the response is final. On the sending side, a
 * subscription's pending context acts as a lock: while it is set, SendForSubscription refuses
 * another request. Header lists and bodies handed to NewResponse and SendForSubscription belong to
 * those calls from entry, even when they fail.
 */
#include "SipStack/SipUserAgent/CSipEventCoreSvc.h"

#include <new>

#include "Framework/Basic/COwned.h"
#include "SipStack/SipCore/ISipClientTransaction.h"
#include "SipStack/SipCore/ISipRequestContext.h"
#include "SipStack/SipCore/ISipServerEventControl.h"
#include "SipStack/SipParser/CHeaderList.h"
#include "SipStack/SipParser/CSipMessageBody.h"
#include "SipStack/SipParser/CSipPacket.h"
#include "SipStack/SipParser/CSipStatusLine.h"
#include "SipStack/SipParser/SipStatusCode.h"
#include "SipStack/SipParser/CToken.h"
#include "SipStack/SipUserAgent/CSipClientSvc.h"
#include "SipStack/SipUserAgent/ISipUserAgentSvc.h"
#include "SipStack/SipUserAgent/SipPacketLookup.h"
#include "SipStack/SipUserAgent/SipServiceRequestContext.h"

// Detach hands the caller a counted reference without releasing it. It stays outstanding until
// OnPacketUpdated adopts it back.
void CSipEventCoreSvc::GetOwnerInstance(const CSipPacket&, ISipReqCtxCoreSvc*& rpOwner)
{
    rpOwner = CSharedPtr<ISipReqCtxCoreSvc, SRcsRefPolicy>(this).Detach();
}

// A failed send only changes the result. The ownership step below still runs, so a final response
// that could not be sent releases the service all the same.
QvResult CSipEventCoreSvc::OnPacketUpdated(ISipRequestContext& rContext, CSipPacket& rPacket)
{
    QvResult res = resS_OK;
    if (QV_FAILED(rContext.SendPacketThroughTransaction(rPacket)))
    {
        QvTrace2(0, m_pstTraceNode, "%s(%p)::OnPacketUpdated-Unable to send packet %p after asynchronous treatment",
                 m_pszTraceName, static_cast<void*>(this), static_cast<void*>(&rPacket));
        res = resFE_FAIL;
    }
    // A 180 leaves the owner in place because more responses follow; a 200 or a 486 is final and
    // ends the ownership.
    if (rPacket.IsResponse() &&
        QvGetSipStatusClass(rPacket.GetStatusLine()->GetStatusCode()) != eSIP_STATUS_CLASS_PROVISIONAL)
    {
        // Takes over the reference given out by GetOwnerInstance, and must come before SetOwner so
        // that the service outlives that call. The reference drops at the end of this block and
        // may be the last one, so only the local result is used afterwards.
        const auto spHold = AdoptAsyncResponseHold<SRcsRefPolicy>(this);
        rContext.SetOwner(nullptr);
    }
    return res;
}

// Whatever failure code the registration gives, the caller sees resFE_FAIL.
QvResult CSipEventCoreSvc::RegisterSvcClass(const SEComGuid* pClsid, PFNEComCreateInstance pfnCreate,
                                            const char* pszTraceName, STraceNode* pstTraceNode)
{
    if (QV_FAILED(RegisterECom(pClsid, pfnCreate)))
    {
        QvTrace2(0, pstTraceNode, "%s::Initialize%s-unable to register to ECOM mechanism", pszTraceName, pszTraceName);
        return resFE_FAIL;
    }
    return resS_OK;
}

CSipPacket* CSipEventCoreSvc::NewResponse(const CSipPacket& rRequest, unsigned int uCode, const char* pszReason,
                                          IPrivateSipUserAgentSvc* pUa, CHeaderList* pExtraHeaders,
                                          CSipMessageBody* pBody)
{
    COwned<CHeaderList> pOwnedExtraHeaders(pExtraHeaders);
    COwned<CSipMessageBody> pOwnedBody(pBody);
    // An empty reason is passed as null, just like a missing one. The holders keep the headers and
    // body until the packet exists, so a failed allocation frees both on return.
    CSipPacket* pResponse = new (std::nothrow)
        CSipPacket(rRequest, uCode, pszReason != nullptr && *pszReason != '\0' ? pszReason : nullptr,
                   pUa != nullptr ? CSipPacket::eCOPY_RECORD_ROUTE : CSipPacket::eDONT_COPY_RECORD_ROUTE,
                   pOwnedExtraHeaders.get(), pOwnedBody.get(), true);
    if (pResponse == nullptr)
    {
        return nullptr;
    }
    // The packet owns them now.
    static_cast<void>(pOwnedExtraHeaders.release());
    static_cast<void>(pOwnedBody.release());
    if (pUa != nullptr)
    {
        pUa->UpdateCurrentContact(*pResponse);
    }
    return pResponse;
}

// After a failed send, or without a transaction, rspContext is left as it was, so a subscription
// that had no pending request still has none.
void CSipEventCoreSvc::KeepRequestContext(QvResult resSend, ISipClientTransaction* pTransaction,
                                          CSharedPtr<ISipRequestContext>& rspContext)
{
    if (QV_SUCCEEDED(resSend) && pTransaction != nullptr)
    {
        pTransaction->QueryIf(&IID_ISipRequestContext, rspContext.Receive());
    }
}

QvResult CSipEventCoreSvc::SendBuiltRequest(CSipClientSvc& rClient, const void* pvService, const char* pszHelper,
                                            const char* pszMethod, void* opq, CHeaderList* pExtraHeaders,
                                            CSipMessageBody* pBody, ISipClientTransaction*& rpTransaction)
{
    // pExtraHeaders must not be null here. The Contact is replaced before the send because the
    // list is handed over with it.
    CSipClientSvc::ReplaceContactWithDummy(*pExtraHeaders);
    const QvResult res = rClient.SendRequest(opq, CToken(CToken::eCS_SIP_HEADER, pszMethod), pExtraHeaders, pBody,
                                             nullptr, rpTransaction, nullptr, nullptr, nullptr);
    if (QV_FAILED(res))
    {
        QvTrace2(0, m_pstTraceNode, "%s(%p)::%s-unable to send %s request (%x)", m_pszTraceName, pvService, pszHelper,
                 pszMethod, static_cast<unsigned>(res));
    }
    return res;
}

QvResult CSipEventCoreSvc::SendForSubscription(CSipClientSvc& rClient, const void* pvService, const char* pszMethod,
                                               CSharedPtr<ISipRequestContext>* pspPending, void* opqApplication,
                                               const CToken& rMethod, CHeaderList* pExtraHeaders,
                                               CSipMessageBody* pMessageBody, void* opqService,
                                               ISipClientTransaction*& rpClientTransaction, CSipPacket** ppPacket)
{
    COwned<CHeaderList> pOwnedExtraHeaders(pExtraHeaders);
    COwned<CSipMessageBody> pOwnedMessageBody(pMessageBody);
    // A null pspPending, meaning no subscription, is refused in the same way as a pending request;
    // the output parameters are then left untouched.
    if (pspPending == nullptr || *pspPending != nullptr)
    {
        QvTrace2(0, m_pstTraceNode, "%s(%p)::SendRequest-%s request pending", m_pszTraceName, pvService, pszMethod);
        return resFE_FAIL;
    }
    // The qualified name bypasses any override in rClient's own class, so an override that
    // forwards to this method is not entered again.
    const QvResult res = rClient.CSipClientSvc::SendRequest(opqApplication, rMethod, pOwnedExtraHeaders.release(),
                                                            pOwnedMessageBody.release(), opqService,
                                                            rpClientTransaction, ppPacket, nullptr, nullptr);
    KeepRequestContext(res, rpClientTransaction, *pspPending);
    return res;
}

// A request without a Contact does not gain one; only an existing Contact is brought up to date.
void CSipEventCoreSvc::UpdateContactOfSent(CSipPacket& rPacket, ESipMethod eMethod)
{
    if (!SipPacketLookup::IsMethod(rPacket, eMethod) ||
        SipPacketLookup::FindHeader(rPacket.GetHeaderList(), eHDR_CONTACT) == nullptr)
    {
        return;
    }
    if (const CSharedPtr<IPrivateSipUserAgentSvc> spUa = PrivateUserAgent())
    {
        spUa->UpdateCurrentContact(rPacket);
    }
}

CSharedPtr<ISipServerEventControl> CSipEventCoreSvc::ServerControlOrRefusal(ISipRequestContext& rContext,
                                                                            bool bManagerSet)
{
    CSharedPtr<ISipServerEventControl> spCtrl;
    rContext.QueryIf(&IID_ISipServerEventControl, spCtrl.Receive());
    // The 500 needs the control to send it, so a context without one gets no answer here. Callers
    // see null in both cases and cannot tell them apart.
    if (spCtrl && !bManagerSet)
    {
        spCtrl->SendResponse(500, "Internal Server Error", nullptr, nullptr);
        return CSharedPtr<ISipServerEventControl>();
    }
    return spCtrl;
}

CSharedPtr<ISipUserAgentSvc> CSipEventCoreSvc::UserAgent()
{
    // The cast picks which of the two interface bases the query goes through.
    return QueryShared<ISipUserAgentSvc>(static_cast<ISipCoreSvc*>(this), IID_ISipUserAgentSvc);
}

CSharedPtr<IPrivateSipUserAgentSvc> CSipEventCoreSvc::PrivateUserAgent()
{
    return QueryShared<IPrivateSipUserAgentSvc>(static_cast<ISipCoreSvc*>(this), IID_IPrivateSipUserAgentSvc);
}

QvResult CSipEventCoreSvc::ServeInNewContext(const CSharedPtr<ISipRequestContext>& spReqCtx, const CSipPacket& rRequest,
                                             IEComUnknown& rService)
{
    if (!spReqCtx)
    {
        return resFE_FAIL;
    }
    return QvServeReceivedRequest(*spReqCtx, rRequest, rService, m_pstTraceNode, m_pszTraceName,
                                  static_cast<void*>(this), false);
}

QvResult CSipEventCoreSvc::ServeOwnedRequest(CSipClientSvc& rClient, IEComUnknown& rService, const CSipPacket& rPacket,
                                             ESipMethod eMethod, const char* pszMethod)
{
    QvAssert(SipPacketLookup::IsMethod(rPacket, eMethod));
    // Repeats the asserted condition so that a packet of another method is still refused where the
    // assertion does not stop execution.
    if (!SipPacketLookup::IsMethod(rPacket, eMethod))
    {
        return resFE_FAIL;
    }
    // Starts as null so that a context that could not be obtained shows up in ServeInNewContext,
    // which turns it into resFE_FAIL.
    ISipRequestContext* pReqCtx = nullptr;
    rClient.GetRequestContext(nullptr, CToken(CToken::eCS_SIP_HEADER, pszMethod), pReqCtx);
    // AdoptShared takes over the reference received from GetRequestContext instead of adding a
    // second one.
    return ServeInNewContext(AdoptShared(pReqCtx), rPacket, rService);
}

// StoreManager calls this before returning resFE_INVALID_ARGUMENT; the manager set earlier, if
// any, stays in place.
void CSipEventCoreSvc::TraceNullManager() const
{
    QvTrace2(0, m_pstTraceNode, "%s(%p)::SetManager-manager cannot be NULL", m_pszTraceName,
             static_cast<const void*>(this));
}
