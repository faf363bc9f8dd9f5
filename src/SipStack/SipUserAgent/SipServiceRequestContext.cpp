/*
 * Holds the steps the services share around a request context: opening the server transaction of a
 * received request, making, keeping and ending contexts, and passing a response through the
 * context before it is sent. References are handed over by hand: a new context arrives with one
 * for its receiver, and a deferred final response leaves one on the service that must be taken
 * back later.
 */
#include "SipStack/SipUserAgent/SipServiceRequestContext.h"

#include <utility>

#include "Framework/Basic/QvAssert.h"
#include "Framework/ECom/EComFactory.h"
#include "Framework/ECom/IEComUnknown.h"
#include "SipStack/SipCore/CSipRequestContext.h"
#include "SipStack/SipCore/ISipConnectionSvc.h"
#include "SipStack/SipCore/ISipContext.h"
#include "SipStack/SipCore/ISipCoreSvc.h"
#include "SipStack/SipCore/ISipClientEventControl.h"
#include "SipStack/SipCore/ISipRequestContext.h"
#include "SipStack/SipCore/ISipServerEventControl.h"
#include "SipStack/SipCore/SipCoreResult.h"
#include "SipStack/SipParser/CSipPacket.h"

QvResult QvServeReceivedRequest(ISipRequestContext& rReqCtx, const CSipPacket& rRequest, IEComUnknown& rService,
                                STraceNode* pstNode, const char* pszService, const void* pvService,
                                bool bContextExpected, const char* pszTransactionError)
{
    QvResult res = rReqCtx.CreateServerTransaction(ISipTransactionMgr::eSERVER_WITH_MERGED_REQUEST_DETECTION, rRequest);
    if (QV_FAILED(res))
    {
        rReqCtx.SetOwner(nullptr);
        // A duplicate is returned untraced and under its own code, so the caller can tell it from
        // a real failure.
        if (res != resFE_DUPLICATE)
        {
            QvTrace2(0, pstNode, "%s(%p)::HandlePacket-%s", pszService, pvService, pszTransactionError);
            res = resFE_FAIL;
        }
        return res;
    }
    CSharedPtr<IPrivateSipContext> spContext;
    if (QV_FAILED(rService.QueryIf(&IID_IPrivateSipContext, spContext.Receive())))
    {
        spContext.Detach();  // a failed query leaves nothing held
    }
    QvAssert(!bContextExpected || spContext != nullptr);
    if (spContext)
    {
        // Both vectors are filled before ProcessEvents, so the services are in place when the
        // request is processed. Without a SIP context this is skipped and the events still run.
        spContext->GetReqCtxCoreSvc(rRequest, ISipCoreSvc::eRECEIVED, rReqCtx.GetCoreSvcVector());
        spContext->GetReqCtxConnectionSvc(rRequest, ISipConnectionSvc::eRECEIVED, rReqCtx.GetConnectionSvcVector());
    }
    rReqCtx.ProcessEvents(rRequest);
    return resS_OK;
}

ISipRequestContext* QvCreateServiceRequestContext(IEComUnknown* pService, ISipReqCtxCoreSvc* pOwner,
                                                  void* opqApplication)
{
    ISipRequestContext* pReqCtx = nullptr;
    // Success with a null pointer counts as failure too, since the pointer is used right below.
    if (QV_FAILED(CreateEComInstance(&CLSID_CSipRequestContext, nullptr, &IID_ISipRequestContext,
                                     reinterpret_cast<void**>(&pReqCtx))) ||
        pReqCtx == nullptr)
    {
        return nullptr;
    }
    pReqCtx->Initialize(pService);
    pReqCtx->SetOwner(pOwner);
    pReqCtx->SetOpaque(opqApplication);
    return pReqCtx;
}

SQvEventControls::SQvEventControls(ISipRequestContext& rContext)
{
    rContext.QueryIf(&IID_ISipServerEventControl, spServer.Receive());
    rContext.QueryIf(&IID_ISipClientEventControl, spClient.Receive());
}

ISipRequestContext* QvKeepNewServiceRequestContext(CSharedPtr<ISipRequestContext>& rspKept, IEComUnknown* pService,
                                                   ISipReqCtxCoreSvc* pOwner, void* opqApplication)
{
    // rspKept takes over the creation reference; the temporary copy below adds a second, which
    // Detach leaves to the caller. If creation fails, both are null.
    rspKept = AdoptShared(QvCreateServiceRequestContext(pService, pOwner, opqApplication));
    return CSharedPtr<ISipRequestContext>(rspKept).Detach();
}

void QvEndServiceRequestContext(CSharedPtr<ISipRequestContext>& rspKept)
{
    // Moving to a local empties rspKept before SetOwner runs, so a call back into the service
    // finds no current context, while the local keeps the object alive until the function ends.
    const CSharedPtr<ISipRequestContext> spContext = std::move(rspKept);
    if (spContext)
    {
        spContext->SetOwner(nullptr);
    }
}

QvResult QvUpdateAndSendResponse(ISipRequestContext& rContext, CSipPacket& rResponse, const CSipPacket& rRequest,
                                 bool bFinal, bool bUpdateFailureIsFail, IEComUnknown& rService, STraceNode* pstNode,
                                 const char* pszService, const void* pvService, bool& rbAsync)
{
    rbAsync = false;
    QvResult res = rContext.UpdatePacket(rResponse);
    if (QV_FAILED(res))
    {
        QvTrace2(0, pstNode,
                 "%s(%p)::SendResponse-Unable to update (%x) response %p to request %p through request context %p",
                 pszService, pvService, static_cast<unsigned>(res), static_cast<void*>(&rResponse),
                 static_cast<const void*>(&rRequest), static_cast<void*>(&rContext));
        return bUpdateFailureIsFail ? resFE_FAIL : res;
    }
    // The deferral code gets past the failure test above, so it needs its own check. The caller
    // also sees resS_OK for a sent response, and only rbAsync tells the two apart.
    if (res == resSW_SIPCORE_WAIT_ASYNC_RESPONSE)
    {
        rbAsync = true;
        if (bFinal)
        {
            // This reference is balanced by AdoptAsyncResponseHold. A provisional response takes
            // none, so adopting after one would release a reference that was never added.
            KeepForAsyncResponse(&rService);
        }
        return resS_OK;
    }
    // A send failure is returned as it is; bUpdateFailureIsFail covers only the update.
    res = rContext.SendPacketThroughTransaction(rResponse);
    if (QV_FAILED(res))
    {
        QvTrace2(0, pstNode,
                 "%s(%p)::SendResponse-Unable to send (%x) response %p to request %p through request context %p",
                 pszService, pvService, static_cast<unsigned>(res), static_cast<void*>(&rResponse),
                 static_cast<const void*>(&rRequest), static_cast<void*>(&rContext));
    }
    return res;
}
