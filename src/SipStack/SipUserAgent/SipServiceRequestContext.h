// The request contexts of the user-agent services: serving a request a service received (the
// server transaction is opened and the context's services are given the request) and making
// the contexts of the requests they send.
#pragma once

#include "Framework/Basic/CSharedPtr.h"
#include "Framework/Basic/QvTrace.h"
#include "Framework/Basic/Result.h"

class CSipPacket;
class IEComUnknown;
class ISipClientEventControl;
class ISipRequestContext;
class ISipServerEventControl;

// Both event controls of a request context, held (either may be null).
struct SQvEventControls
{
    explicit SQvEventControls(ISipRequestContext& rContext);

    CSharedPtr<ISipServerEventControl> spServer;
    CSharedPtr<ISipClientEventControl> spClient;
};

// rService answers for the component that owns rReqCtx; pvService and pszService name it in the
// trace. On failure rReqCtx gives up its owner; a duplicate request is left to the transaction
// layer (resFE_DUPLICATE), any other failure is resFE_FAIL. bContextExpected asserts that the
// component is inside a SIP context. pszTransactionError is the trace's reason when the server
// transaction cannot be made.
QvResult QvServeReceivedRequest(ISipRequestContext& rReqCtx, const CSipPacket& rRequest, IEComUnknown& rService,
                                STraceNode* pstNode, const char* pszService, const void* pvService,
                                bool bContextExpected,
                                const char* pszTransactionError = "Unable to create server transaction");

class ISipReqCtxCoreSvc;

// A new request context for pService's component, owned by pOwner and carrying opqApplication;
// nullptr when none can be made. The caller holds the one reference.
ISipRequestContext* QvCreateServiceRequestContext(IEComUnknown* pService, ISipReqCtxCoreSvc* pOwner,
                                                  void* opqApplication);

// The same, kept as the service's current request context in rspKept and handed out with a
// reference of its own; nullptr (and rspKept empty) when none can be made.
ISipRequestContext* QvKeepNewServiceRequestContext(CSharedPtr<ISipRequestContext>& rspKept, IEComUnknown* pService,
                                                   ISipReqCtxCoreSvc* pOwner, void* opqApplication);

// Ends the service's current request context: rspKept is cleared first, then the context loses
// its owner, then the kept reference goes.
void QvEndServiceRequestContext(CSharedPtr<ISipRequestContext>& rspKept);

// Passes rResponse to rRequest through rContext's services, then sends it on the transaction
// unless a service answers later: rbAsync is set then, and a final response keeps rService
// alive until it goes. bUpdateFailureIsFail reports a refused update as resFE_FAIL.
QvResult QvUpdateAndSendResponse(ISipRequestContext& rContext, CSipPacket& rResponse, const CSipPacket& rRequest,
                                 bool bFinal, bool bUpdateFailureIsFail, IEComUnknown& rService, STraceNode* pstNode,
                                 const char* pszService, const void* pvService, bool& rbAsync);

// A final response whose update a service finishes later keeps the service alive until its
// OnPacketUpdated has sent it: KeepForAsyncResponse takes that reference when the update is
// deferred, AdoptAsyncResponseHold takes it back in OnPacketUpdated and drops it on leaving.
template <class P = SIfRefPolicy, class T>
void KeepForAsyncResponse(T* pService)
{
    CSharedPtr<T, P>(pService).Detach();
}

template <class P = SIfRefPolicy, class T>
CSharedPtr<T, P> AdoptAsyncResponseHold(T* pService)
{
    return AdoptShared<P>(pService);
}
