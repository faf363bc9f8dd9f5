#include "SipStack/SipUserAgent/CSipEventCoreSvc.h"

#include <new>

#include "SipStack/SipCore/ISipClientTransaction.h"
#include "SipStack/SipCore/ISipRequestContext.h"
#include "SipStack/SipParser/CHeaderList.h"
#include "SipStack/SipParser/CSipMessageBody.h"
#include "SipStack/SipParser/CSipPacket.h"
#include "SipStack/SipParser/CSipStatusLine.h"
#include "SipStack/SipParser/SipStatusCode.h"
#include "SipStack/SipUserAgent/ISipUserAgentSvc.h"
#include "SipStack/SipUserAgent/SipServiceRequestContext.h"

void CSipEventCoreSvc::GetOwnerInstance(const CSipPacket&, ISipReqCtxCoreSvc*& rpOwner)
{
    rpOwner = CSharedPtr<ISipReqCtxCoreSvc, SRcsRefPolicy>(this).Detach();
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
        const auto spHold = AdoptAsyncResponseHold<SRcsRefPolicy>(this);
        rContext.SetOwner(nullptr);
    }
    return res;
}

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
    CSipPacket* pResponse = new (std::nothrow)
        CSipPacket(rRequest, uCode, pszReason != nullptr && *pszReason != '\0' ? pszReason : nullptr,
                   pUa != nullptr ? CSipPacket::eCOPY_RECORD_ROUTE : CSipPacket::eDONT_COPY_RECORD_ROUTE, pExtraHeaders,
                   pBody, true);
    if (pResponse == nullptr)
    {
        delete pExtraHeaders;
        delete pBody;
        return nullptr;
    }
    if (pUa != nullptr)
    {
        pUa->UpdateCurrentContact(*pResponse);
    }
    return pResponse;
}

void CSipEventCoreSvc::KeepRequestContext(QvResult resSend, ISipClientTransaction* pTransaction,
                                          ISipRequestContext*& rpContext)
{
    if (QV_SUCCEEDED(resSend) && pTransaction != nullptr)
    {
        pTransaction->QueryIf(&IID_ISipRequestContext, reinterpret_cast<void**>(&rpContext));
    }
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

void CSipEventCoreSvc::TraceNullManager() const
{
    QvTrace2(0, m_pstTraceNode, "%s(%p)::SetManager-manager cannot be NULL", m_pszTraceName,
             static_cast<const void*>(this));
}
