// The core-service plumbing the event services share (notifier, subscriber, referee, referrer,
// update): the service owns the requests it takes itself, with a reference each, which a final
// response sent after asynchronous treatment gives back; the manager the layer above sets must
// not be null. Each service overrides what it does otherwise.
#pragma once

#include <vector>

#include "Framework/Basic/CSharedPtr.h"
#include "Framework/Basic/QvAssert.h"
#include "Framework/Basic/QvTrace.h"
#include "Framework/ECom/CEComUnknown.h"
#include "Framework/ECom/EComFactory.h"
#include "SipStack/SipCore/CSipReqCtxCoreSvc.h"
#include "SipStack/SipCore/ISipCoreSvc.h"
#include "SipStack/SipCore/SipCoreGlobals.h"

class CHeaderList;
class CSipMessageBody;
class CString;
class CToken;
class IPrivateSipUserAgentSvc;
class ISipClientTransaction;

class CSipEventCoreSvc : public CSipReqCtxCoreSvc, public ISipCoreSvc
{
public:
    // ISipCoreSvc
    ISipReqCtxCoreSvc* GetReqCtxCoreSvcInstance(const CSipPacket&, ISipCoreSvc::EDirection) override { return nullptr; }
    void GetOwnerInstance(const CSipPacket& rPacket, ISipReqCtxCoreSvc*& rpOwner) override;

    // ISipReqCtxCoreSvc
    QvResult OnPacketUpdated(ISipRequestContext& rContext, CSipPacket& rPacket) override;
    unsigned int AddRcsRef() override { return AddIfRef(); }
    unsigned int ReleaseRcsRef() override { return ReleaseIfRef(); }

protected:
    // The class name and node of the shared steps' traces.
    CSipEventCoreSvc(const char* pszTraceName, STraceNode* pstTraceNode)
        : m_pszTraceName(pszTraceName), m_pstTraceNode(pstTraceNode)
    {
    }
    ~CSipEventCoreSvc() override = default;

    // Initialize<class>: registers the class's creator with ECom, tracing a refusal.
    static QvResult RegisterSvcClass(const SEComGuid* pClsid, PFNEComCreateInstance pfnCreate, const char* pszTraceName,
                                     STraceNode* pstTraceNode);

    // CreateInstance of a service that must be aggregated and runs on the core thread.
    template <class TSvc>
    [[nodiscard]] static QvResult CreateOnCoreThread(IEComUnknown* pOuter, CEComUnknown** ppCreated,
                                                     const char* pszTraceName, STraceNode* pstTraceNode)
    {
        return CreateAggregatedInstance<TSvc>(pOuter, ppCreated, pstTraceNode, pszTraceName, [](TSvc& rSvc) {
            QvAssert(g_pCoreThread != nullptr);
            if (g_pCoreThread == nullptr)
            {
                return resFE_INVALID_STATE;
            }
            return rSvc.Activate(g_pCoreThread);
        });
    }

    // The response to rRequest, taking pExtraHeaders and pBody. With pUa (a dialog-forming answer)
    // it copies Record-Route and carries the agent's current Contact. Out of memory, it frees what
    // it took, the agent's reference included, and gives null.
    static CSipPacket* NewResponse(const CSipPacket& rRequest, unsigned int uCode, const char* pszReason,
                                   IPrivateSipUserAgentSvc* pUa, CHeaderList* pExtraHeaders, CSipMessageBody* pBody);

    // The interface pIid of an aggregated inner service, held, or null (no inner service, or no such
    // interface).
    template <class I>
    static CSharedPtr<I> QueryInner(IEComUnknown* pInner, const SEComGuid* pIid)
    {
        CSharedPtr<I> sp;
        if (pInner == nullptr || QV_FAILED(pInner->QueryIf(pIid, sp.Receive())))
        {
            return {};
        }
        return sp;
    }

    // After a send's result: the new request's context (one reference) into rpContext.
    static void KeepRequestContext(QvResult resSend, ISipClientTransaction* pTransaction,
                                   ISipRequestContext*& rpContext);

    // Serves a received request in its new context pReqCtx, whose reference it drops; null fails.
    QvResult ServeInNewContext(ISipRequestContext* pReqCtx, const CSipPacket& rRequest, IEComUnknown& rService);

    // The subscription of rvec for that event and id, or null.
    template <class TSub>
    static TSub* FindSubscription(const std::vector<TSub*>& rvec, const CToken& rtokEvent, const CString& rstrId)
    {
        for (TSub* p : rvec)
        {
            if (p->m_tokEvent == rtokEvent && p->m_strId == rstrId)
            {
                return p;
            }
        }
        return nullptr;
    }

    // The subscription of rvec whose pending request (the member pmContext) is rContext, or null.
    template <class TSub>
    static TSub* FindSubscription(const std::vector<TSub*>& rvec, ISipRequestContext* TSub::*pmContext,
                                  const ISipRequestContext& rContext)
    {
        for (TSub* p : rvec)
        {
            if (p->*pmContext == &rContext)
            {
                return p;
            }
        }
        return nullptr;
    }

    // SetManager of the service's own interface.
    template <class TMgr>
    QvResult StoreManager(TMgr*& rpMgr, TMgr* pMgr)
    {
        if (pMgr == nullptr)
        {
            TraceNullManager();
            return resFE_INVALID_ARGUMENT;
        }
        rpMgr = pMgr;
        return resS_OK;
    }

    const char* const m_pszTraceName;
    STraceNode* const m_pstTraceNode;

private:
    void TraceNullManager() const;
};
