#include "SipStack/SipUserAgent/CSipEventCoreSvc.h"

#include "SipStack/SipCore/ISipRequestContext.h"
#include "SipStack/SipParser/CSipPacket.h"
#include "SipStack/SipParser/CSipStatusLine.h"
#include "SipStack/SipParser/SipStatusCode.h"

void CSipEventCoreSvc::GetOwnerInstance(const CSipPacket&, ISipReqCtxCoreSvc*& rpOwner)
{
    AddRcsRef();
    rpOwner = this;
}

QvResult CSipEventCoreSvc::OnPacketUpdated(ISipRequestContext& rContext, CSipPacket& rPacket)
{
    QvResult res = resS_OK;
    if (QV_FAILED(rContext.SendPacketThroughTransaction(rPacket)))
    {
        QvTrace2(0, m_pstTraceNode, "%s(%p)::OnPacketUpdated-Unable to send packet %p after asynchronous treatment",
                 m_pszTraceName, static_cast<void*>(this), static_cast<void*>(&rPacket));
        res = resFE_FAIL;
    }
    if (rPacket.IsResponse() &&
        QvGetSipStatusClass(rPacket.GetStatusLine()->GetStatusCode()) != eSIP_STATUS_CLASS_PROVISIONAL)
    {
        rContext.SetOwner(nullptr);
        ReleaseRcsRef();
    }
    return res;
}

void CSipEventCoreSvc::TraceNullManager() const
{
    QvTrace2(0, m_pstTraceNode, "%s(%p)::SetManager-manager cannot be NULL", m_pszTraceName,
             static_cast<const void*>(this));
}
