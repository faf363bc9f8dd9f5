#include "SipStack/SipCore/CSipReqCtxCoreSvc.h"

#include "Framework/Basic/COwned.h"
#include "Framework/Basic/QvAssert.h"
#include "SipStack/SipCore/SipCoreTrace.h"
#include "SipStack/SipParser/CHeaderList.h"
#include "SipStack/SipParser/CSipMessageBody.h"

#define TRACE_NODE (&g_stSipCoreCSipReqCtxSvc)

namespace
{
QvResult NeverCalled(const void* pThis, const char* pszOperation)
{
    QvTrace2(0, TRACE_NODE, "CSipReqCtxCoreSvc(%p)::%s-Should never be called", pThis, pszOperation);
    QvAssert(false);
    return resFE_FAIL;
}
}  // namespace

QvResult CSipReqCtxCoreSvc::HandlePacket(const CSipPacket&)
{
    return NeverCalled(this, "HandlePacket");
}

void CSipReqCtxCoreSvc::OnPacketReceived(ISipRequestContext&, const CSipPacket&, CSipCoreEventList&)
{
    NeverCalled(this, "OnPacketReceived");
}

QvResult CSipReqCtxCoreSvc::UpdatePacket(ISipRequestContext&, CSipPacket&)
{
    return NeverCalled(this, "UpdatePacket");
}

QvResult CSipReqCtxCoreSvc::OnPacketUpdated(ISipRequestContext&, CSipPacket&)
{
    return NeverCalled(this, "OnPacketUpdated");
}

QvResult CSipReqCtxCoreSvc::SendResponse(ISipRequestContext&, const CSipPacket&, unsigned int, const char*,
                                         CHeaderList* pExtraHeaders, CSipMessageBody* pBody)
{
    // The headers and the body were handed over.
    const COwned<CHeaderList> pOwnedExtraHeaders(pExtraHeaders);
    const COwned<CSipMessageBody> pOwnedBody(pBody);
    return NeverCalled(this, "SendResponse");
}

void CSipReqCtxCoreSvc::OnRequestCancelled(ISipRequestContext&, const CSipPacket&)
{
    NeverCalled(this, "OnRequestCancelled");
}

void CSipReqCtxCoreSvc::OnPacketReadyToSend(ISipRequestContext&, CSipPacket&)
{
}

void CSipReqCtxCoreSvc::CallEvent(ISipRequestContext&, void*, const CSipPacket&)
{
    NeverCalled(this, "CallEvent");
}

void CSipReqCtxCoreSvc::ClearEvent(ISipRequestContext&, void*)
{
    NeverCalled(this, "ClearEvent");
}
