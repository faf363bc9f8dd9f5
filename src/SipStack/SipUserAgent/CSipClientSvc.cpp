/*
 * Builds and sends SIP requests for the services derived from it. SendRequest takes a request
 * context from the derived service's GetRequestContext, fills a packet through the parent
 * context's user-agent service, has the request context update it and hands it to the transaction.
 * A single result code runs through these steps, so a later step runs only while the earlier ones
 * succeeded, and every path ends in the same cleanup. Once a request context exists, a failure is
 * reported through RequestContextInError so that the derived service can let go of it.
 */
#include "SipStack/SipUserAgent/CSipClientSvc.h"

#include <new>

#include "Framework/Basic/QvAssert.h"
#include "SipStack/SipCore/ISipClientTransaction.h"
#include "SipStack/SipCore/ISipContext.h"
#include "SipStack/SipCore/ISipRequestContext.h"
#include "SipStack/SipCore/SipCoreResult.h"
#include "SipStack/SipParser/CHeaderList.h"
#include "SipStack/SipParser/CSipHeader.h"
#include "SipStack/SipParser/CSipMessageBody.h"
#include "SipStack/SipParser/CSipPacket.h"
#include "SipStack/SipParser/CToken.h"
#include "SipStack/SipUserAgent/ISipUserAgentSvc.h"
#include "SipStack/SipUserAgent/SipUserAgentTrace.h"

#define TRACE_NODE (&g_stSipUserAgentCSipClientSvc)

CSipClientSvc::CSipClientSvc(IEComUnknown* pOuter) : CEComDelegatingUnknown(pOuter)
{
}

void CSipClientSvc::ReplaceContactWithDummy(CHeaderList& rHeaders)
{
    CSipHeader* pContact = new (std::nothrow) CSipHeader(eHDR_CONTACT);
    QvAssert(pContact != nullptr);
    // Without memory the list keeps its Contact headers as they were, and the caller gets no
    // result to tell it so.
    if (pContact == nullptr)
    {
        return;
    }
    pContact->GetInternalNameAddr().SetSipUri(CString("uri.invalid"), CHostPort::ms_uUSE_SIP_DEFAULT_DONT_OUTPUT_PORT,
                                              CString(), CSipUri::eUNSECURE, CString());
    const QvResult res = rHeaders.ReplaceHeaderTypeWith(pContact);
    QvAssert(QV_SUCCEEDED(res));
}

void CSipClientSvc::RequestContextInError(ISipRequestContext& rRequestContext)
{
    rRequestContext.SetOwner(nullptr);
}

void CSipClientSvc::GetParentSipContext(IPrivateSipContext*& rpContext)
{
    rpContext = nullptr;
    // The pointer goes back to null on failure, so callers test the pointer alone and SendRequest
    // can adopt it without looking at a result.
    if (QV_FAILED(QueryIf(&IID_IPrivateSipContext, reinterpret_cast<void**>(&rpContext))))
    {
        rpContext = nullptr;
    }
}

// This class stores nothing under opqService, so the base version only traces; a derived service
// that keeps data for a re-issue overrides it.
void CSipClientSvc::ClearReIssueData(void* opqService)
{
    QvTrace4(0, TRACE_NODE, "CSipClientSvc(%p)::ClearReIssueData-(%p)", static_cast<void*>(this), opqService);
}

// The caller gives up pExtraHeaders and pMessageBody: they go into the packet or are deleted at
// the end. On failure rpClientTransaction and *ppPacket stay null; on success *ppPacket, when
// asked for, holds a reference that the caller must release.
QvResult CSipClientSvc::SendRequest(void* opqApplication, const CToken& rMethod, CHeaderList* pExtraHeaders,
                                    CSipMessageBody* pMessageBody, void* opqService,
                                    ISipClientTransaction*& rpClientTransaction, CSipPacket** ppPacket,
                                    ISipForkedDialogGrouperMgr* pGrouperMgr, const CToken* pGrouperMethod)
{
    QvTrace4(0, TRACE_NODE, "CSipClientSvc(%p)::SendRequest- Sending a %s", static_cast<void*>(this), rMethod.CStr());
    rpClientTransaction = nullptr;
    if (ppPacket != nullptr)
    {
        *ppPacket = nullptr;
    }
    // Released packet first, then agent, request context and SIP context.
    CSharedPtr<IPrivateSipContext> spContext;
    CSharedPtr<ISipRequestContext> spReqCtx;
    CSharedPtr<IPrivateSipUserAgentSvc> spUa;
    CSharedPtr<CSipPacket, SRefReleasePolicy> spPacket;
    QvResult res = resS_OK;

    IPrivateSipContext* pContext = nullptr;
    GetParentSipContext(pContext);
    // Adopting takes over the reference that GetParentSipContext obtained, so each way out
    // releases it.
    spContext = AdoptShared(pContext);
    if (pContext == nullptr)
    {
        QvTrace2(0, TRACE_NODE, "CSipClientSvc(%p)::SendRequest-unable to obtain parent ISipContext.",
                 static_cast<void*>(this));
        res = resFE_FAIL;
    }
    if (QV_SUCCEEDED(res))
    {
        ISipRequestContext* pNewReqCtx = nullptr;
        GetRequestContext(opqApplication, rMethod, pNewReqCtx);
        spReqCtx = AdoptShared(pNewReqCtx);
        if (!spReqCtx)
        {
            QvTrace2(0, TRACE_NODE, "CSipClientSvc(%p)::SendRequest-unable to obtain a request context",
                     static_cast<void*>(this));
            res = resFE_FAIL;
        }
    }
    if (QV_SUCCEEDED(res))
    {
        // This has to come before the packet is built, because the packet takes the headers and
        // body and both pointers are cleared afterwards.
        spReqCtx->StoreReIssueData(*this, rMethod, pExtraHeaders, pMessageBody, opqService);
        if (QV_FAILED(pContext->QueryIf(&IID_IPrivateSipUserAgentSvc, spUa.Receive())) || !spUa)
        {
            QvTrace2(0, TRACE_NODE, "CSipClientSvc(%p)::SendRequest-cannot get ISipUserAgentSvc from %p.",
                     static_cast<void*>(this), static_cast<void*>(pContext));
            spUa.Detach();  // a failed query leaves nothing held
            res = resFE_FAIL;
            // The error branch further down is skipped once res holds a failure, so the context is
            // reported here and only once.
            RequestContextInError(*spReqCtx);
        }
    }
    if (QV_SUCCEEDED(res))
    {
        spPacket = AdoptShared<SRefReleasePolicy>(new (std::nothrow) CSipPacket(rMethod, pExtraHeaders, pMessageBody));
        CSipPacket* const pPacket = spPacket.Get();
        // Both were passed to the packet; clearing the pointers keeps the deletes at the end from
        // freeing them a second time.
        pExtraHeaders = nullptr;
        pMessageBody = nullptr;
        if (pPacket == nullptr)
        {
            res = resFE_OUT_OF_MEMORY;
        }
        else if (QV_FAILED(spUa->CreateBasicRequest(*pPacket)))
        {
            QvTrace2(0, TRACE_NODE, "CSipClientSvc(%p)::SendRequest-error creating the request",
                     static_cast<void*>(this));
            res = resFE_FAIL;
        }
        else if (pGrouperMgr != nullptr &&
                 QV_FAILED(spReqCtx->EnableForkedDialogGrouper(*pGrouperMgr, *pContext, pGrouperMethod)))
        {
            QvTrace2(0, TRACE_NODE,
                     "CSipClientSvc(%p)::SendRequest-Failed to enable forked dialog grouper %p (%p) on "
                     "ISipRequestContext %p",
                     static_cast<void*>(this), static_cast<void*>(pGrouperMgr),
                     static_cast<const void*>(pGrouperMethod), static_cast<void*>(spReqCtx.Get()));
            res = resFE_FAIL;
        }
        else
        {
            // The context's service vectors are filled before UpdatePacket, so that the services
            // chosen for this packet are in place when it is updated.
            pContext->GetReqCtxCoreSvc(*pPacket, ISipCoreSvc::eTO_SEND, spReqCtx->GetCoreSvcVector());
            pContext->GetReqCtxConnectionSvc(*pPacket, ISipConnectionSvc::eTO_SEND, spReqCtx->GetConnectionSvcVector());
            res = spReqCtx->UpdatePacket(*pPacket);
            if (QV_FAILED(res))
            {
                QvTrace2(0, TRACE_NODE, "CSipClientSvc(%p)::SendRequest-unable to update the request to send",
                         static_cast<void*>(this));
            }
            else if (res == resS_OK)
            {
                // Only a plain resS_OK sends now. Another success code, such as
                // resSW_SIPCORE_WAIT_ASYNC_RESPONSE, skips the sending but still counts as success
                // below.
                res = spReqCtx->SendPacketThroughTransaction(*pPacket);
                if (QV_FAILED(res))
                {
                    QvTrace2(0, TRACE_NODE,
                             "CSipClientSvc(%p)::SendRequest-unable to send the packet through the transaction manager",
                             static_cast<void*>(this));
                }
            }
        }
        if (QV_SUCCEEDED(res))
        {
            spReqCtx->QueryIf(&IID_ISipClientTransaction, reinterpret_cast<void**>(&rpClientTransaction));
            QvAssert(rpClientTransaction != nullptr);
            if (ppPacket != nullptr)
            {
                *ppPacket = spPacket.Detach();
            }
        }
        else
        {
            // All failures after the user-agent service was found meet here, whether in building,
            // updating or sending.
            RequestContextInError(*spReqCtx);
        }
    }
    // These are still set only when a step before the packet's creation failed; deleting null does
    // nothing.
    delete pExtraHeaders;
    delete pMessageBody;
    // Waiting for an asynchronous answer is no error to the caller, so that code is turned into
    // resS_OK; other codes pass through unchanged.
    return res == resSW_SIPCORE_WAIT_ASYNC_RESPONSE ? resS_OK : res;
}
