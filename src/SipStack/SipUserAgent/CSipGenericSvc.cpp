/*
 * Sends requests of any method for the layer above and takes ownership of received packets, giving
 * each request a fresh component built by NewComponent. Received packets pass
 * GetOwnerConfidenceLevel and get their component from GetOwnerInstance, while GetRequestContext
 * supplies the context for requests being sent. The service itself keeps just the manager pointer,
 * which the components read through GetManager at the time they report an event. SetManager
 * therefore has to come before the first event, and ClearCoreSvc ends the reporting.
 */
#include "SipStack/SipUserAgent/CSipGenericSvc.h"

#include "Framework/Basic/COwned.h"
#include "Framework/Basic/QvAssert.h"
#include "Framework/ECom/EComFactory.h"
#include "Framework/ECom/EComUtils.h"
#include "SipStack/SipCore/ISipRequestContext.h"
#include "SipStack/SipParser/CHeaderList.h"
#include "SipStack/SipParser/CRequestLine.h"
#include "SipStack/SipParser/CSipMessageBody.h"
#include "SipStack/SipParser/CSipPacket.h"
#include "SipStack/SipParser/CToken.h"
#include "SipStack/SipParser/SipMethod.h"
#include "SipStack/SipUserAgent/CSipGenericReqCtxCoreSvc.h"
#include "SipStack/SipUserAgent/ISipTransactionCompletionSvc.h"
#include "SipStack/SipUserAgent/SipUserAgentTrace.h"

#define TRACE_NODE (&g_stSipUserAgentCSipGenericSvc)

QvResult CSipGenericSvc::InitializeCSipGenericSvc()
{
    if (QV_FAILED(RegisterECom(&CLSID_CSipGenericSvc, &CSipGenericSvc::CreateInstance)))
    {
        QvTrace2(0, TRACE_NODE, "CSipGenericSvc::InitializeCSipGenericSvc-unable to register to ECOM mechanism");
        return resFE_FAIL;
    }
    return resS_OK;
}

void CSipGenericSvc::FinalizeCSipGenericSvc()
{
    UnregisterECom(&CLSID_CSipGenericSvc);
}

QvResult CSipGenericSvc::CreateInstance(IEComUnknown* pOuter, CEComUnknown** ppCreated)
{
    return CreateAggregatedInstance<CSipGenericSvc>(pOuter, ppCreated, TRACE_NODE, "CSipGenericSvc");
}

// Until SetManager is called the manager is null, and a component answers a received request with
// 500 by itself.
CSipGenericSvc::CSipGenericSvc(IEComUnknown* pOuter) : CSipClientSvc(pOuter), m_pMgr(nullptr)
{
}

QvResult CSipGenericSvc::NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface)
{
    if (ppInterface == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    if (IsEqualSEComGuid(pIid, &IID_ISipGenericSvc))
    {
        *ppInterface = CSharedPtr<ISipGenericSvc>(this).Detach();
    }
    else if (IsEqualSEComGuid(pIid, &IID_ISipCoreSvc))
    {
        *ppInterface = CSharedPtr<ISipCoreSvc>(this).Detach();
    }
    else
    {
        return CEComDelegatingUnknown::NonDelegatingQueryIf(pIid, ppInterface);
    }
    return resS_OK;
}

QvResult CSipGenericSvc::SetManager(ISipGenericMgr* pMgr)
{
    if (pMgr == nullptr)
    {
        QvTrace2(0, TRACE_NODE, "CSipGenericSvc(%p)::SetManager-manager cannot be NULL", static_cast<void*>(this));
        return resFE_INVALID_ARGUMENT;
    }
    // A plain pointer with no reference taken: the manager has to stay alive until it is replaced
    // or ClearCoreSvc is called.
    m_pMgr = pMgr;
    return resS_OK;
}

QvResult CSipGenericSvc::SendRequest(const char* pszMethod, void* opqApplication, CHeaderList* pExtraHeaders,
                                     CSipMessageBody* pMessageBody, ISipClientTransaction*& rpClientTransaction)
{
    // Ownership is taken before the first check, so headers and body are freed on each early
    // return.
    COwned<CHeaderList> pOwnedExtraHeaders(pExtraHeaders);
    COwned<CSipMessageBody> pOwnedMessageBody(pMessageBody);
    // Cleared first, so a refused request leaves the caller with null and not with an old pointer.
    rpClientTransaction = nullptr;
    if (pszMethod == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    const CToken tokMethod(CToken::eCS_SIP_HEADER, pszMethod);
    CSharedPtr<ISipTransactionCompletionSvc> spCompletion;
    // The completion service is optional. When present it can veto the method, which gives
    // resFE_INVALID_STATE; when absent, the request is sent without this check.
    if (QV_SUCCEEDED(QueryIf(&IID_ISipTransactionCompletionSvc, spCompletion.Receive())) && spCompletion)
    {
        const bool bAllowed = spCompletion->IsNewRequestAllowed(tokMethod);
        // Let go before sending, so no reference to the completion service is held during the
        // send.
        spCompletion.Reset(nullptr);
        if (!bAllowed)
        {
            return resFE_INVALID_STATE;
        }
    }
    return CSipClientSvc::SendRequest(opqApplication, tokMethod, pOwnedExtraHeaders.release(),
                                      pOwnedMessageBody.release(), nullptr, rpClientTransaction, nullptr, nullptr,
                                      nullptr);
}

ISipReqCtxCoreSvc* CSipGenericSvc::GetReqCtxCoreSvcInstance(const CSipPacket&, ISipCoreSvc::EDirection)
{
    // This service adds nothing to requests that another service owns.
    return nullptr;
}

ISipCoreSvc::EOwnerConfidenceLevel CSipGenericSvc::GetOwnerConfidenceLevel(const CSipPacket& rPacket)
{
    // SIP has no response to an ACK, so an ACK must not be owned here and treated as a request to
    // be answered. The IsRequest test comes first because a response has no request line.
    if (rPacket.IsRequest() && rPacket.GetRequestLine()->GetMethod() == eSIP_METHOD_ACK)
    {
        return eCANNOT_HANDLE;
    }
    return eOWNS_UNEXPECTED_PACKETS;
}

CSharedPtr<IPrivateSipGenericReqCtxSvc> CSipGenericSvc::NewComponent()
{
    CSharedPtr<IPrivateSipGenericReqCtxSvc> spComponent;
    const QvResult res = CreateEComInstance(&CLSID_CSipGenericReqCtxCoreSvc, nullptr, &IID_IPrivateSipGenericReqCtxSvc,
                                            spComponent.Receive());
    QvAssert(QV_SUCCEEDED(res) && spComponent != nullptr);
    if (QV_FAILED(res) || !spComponent)
    {
        spComponent.Detach();  // a failed creation hands over nothing
        return CSharedPtr<IPrivateSipGenericReqCtxSvc>();
    }
    {
        // The inner block drops this reference as soon as the context is initialized.
        CSharedPtr<ISipRequestContext> spReqCtx;
        spComponent->QueryIf(&IID_ISipRequestContext, spReqCtx.Receive());
        QvAssert(spReqCtx != nullptr);
        if (spReqCtx)
        {
            spReqCtx->Initialize(static_cast<ISipGenericSvc*>(this));
        }
    }
    // Set before the component is handed out, because its HandlePacket and CallEvent both depend
    // on the parent.
    spComponent->SetParentSvc(*this);
    return spComponent;
}

void CSipGenericSvc::GetOwnerInstance(const CSipPacket&, ISipReqCtxCoreSvc*& rpOwner)
{
    rpOwner = nullptr;
    // This creation reference ends with the method; the component lives on through the context's
    // hold and the reference given to the caller.
    const CSharedPtr<IPrivateSipGenericReqCtxSvc> spComponent = NewComponent();
    if (!spComponent)
    {
        return;
    }
    // The request context holds the component as its owner; the caller gets a reference more.
    rpOwner = CSharedPtr<ISipReqCtxCoreSvc, SRcsRefPolicy>(spComponent.Get()).Detach();
}

void CSipGenericSvc::GetRequestContext(void* opqApplication, const CToken&, ISipRequestContext*& rpRequestContext)
{
    rpRequestContext = nullptr;
    const CSharedPtr<IPrivateSipGenericReqCtxSvc> spComponent = NewComponent();
    if (!spComponent)
    {
        return;
    }
    // The component forwards this query to its aggregated context. The reference goes to the
    // caller, and the result stays null if the query fails.
    spComponent->QueryIf(&IID_ISipRequestContext, reinterpret_cast<void**>(&rpRequestContext));
    if (rpRequestContext != nullptr)
    {
        rpRequestContext->SetOpaque(opqApplication);
    }
}

QvResult CSipGenericSvc::ClearCoreSvc()
{
    // Components still alive after this find no manager: they answer requests with 500 and clear
    // the client events of responses.
    m_pMgr = nullptr;
    return resS_OK;
}
