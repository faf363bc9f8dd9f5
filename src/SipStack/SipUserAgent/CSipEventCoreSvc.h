// The core-service plumbing the event services share (notifier, subscriber, referee, referrer,
// update): the service owns the requests it takes itself, with a reference each, which a final
// response sent after asynchronous treatment gives back; the manager the layer above sets must
// not be null. Each service overrides what it does otherwise.
#pragma once

#include <map>
#include <new>
#include <vector>

#include "Framework/Basic/CSharedPtr.h"
#include "Framework/Basic/QvAssert.h"
#include "Framework/Basic/QvTrace.h"
#include "Framework/ECom/CEComUnknown.h"
#include "Framework/ECom/EComFactory.h"
#include "Framework/ECom/EComShared.h"
#include "SipStack/SipCore/ISipCoreSvc.h"
#include "SipStack/SipCore/SipCoreGlobals.h"
#include "SipStack/SipParser/CToken.h"
#include "SipStack/SipParser/SipMethod.h"
#include "SipStack/SipUserAgent/CSipReqCtxCoreSvcOf.h"

class CHeaderList;
class CSipClientSvc;
class CSipMessageBody;
class CString;
class CToken;
class IPrivateSipUserAgentSvc;
class ISipClientTransaction;
class ISipRequestContext;
class ISipServerEventControl;
class ISipUserAgentSvc;

class CSipEventCoreSvc : public CSipReqCtxCoreSvcOf<CSipEventCoreSvc>, public ISipCoreSvc
{
public:
    // ISipCoreSvc
    ISipReqCtxCoreSvc* GetReqCtxCoreSvcInstance(const CSipPacket&, ISipCoreSvc::EDirection) override { return nullptr; }
    void GetOwnerInstance(const CSipPacket& rPacket, ISipReqCtxCoreSvc*& rpOwner) override;

    // ISipReqCtxCoreSvc
    QvResult OnPacketUpdated(ISipRequestContext& rContext, CSipPacket& rPacket) override;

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
    // it copies Record-Route and carries the agent's current Contact. Out of memory, it frees the
    // headers and body it took and gives null.
    static CSipPacket* NewResponse(const CSipPacket& rRequest, unsigned int uCode, const char* pszReason,
                                   IPrivateSipUserAgentSvc* pUa, CHeaderList* pExtraHeaders, CSipMessageBody* pBody);

    // After a send's result: the new request's context into rspContext.
    static void KeepRequestContext(QvResult resSend, ISipClientTransaction* pTransaction,
                                   CSharedPtr<ISipRequestContext>& rspContext);

    // The end of a SUBSCRIBE or NOTIFY the service built: the dummy Contact (the user agent puts
    // its own at the last moment), the send through rClient's SendRequest, and a trace naming
    // pszHelper when it fails. pvService is the service as its own traces show it.
    QvResult SendBuiltRequest(CSipClientSvc& rClient, const void* pvService, const char* pszHelper,
                              const char* pszMethod, void* opq, CHeaderList* pExtraHeaders, CSipMessageBody* pBody,
                              ISipClientTransaction*& rpTransaction);

    // rClient's SendRequest for one subscription: refused while pspPending (the subscription's
    // pending request; null when there is no subscription) holds a context, else sent by
    // CSipClientSvc with the new request's context kept in *pspPending.
    QvResult SendForSubscription(CSipClientSvc& rClient, const void* pvService, const char* pszMethod,
                                 CSharedPtr<ISipRequestContext>* pspPending, void* opqApplication,
                                 const CToken& rMethod, CHeaderList* pExtraHeaders, CSipMessageBody* pMessageBody,
                                 void* opqService, ISipClientTransaction*& rpClientTransaction, CSipPacket** ppPacket);

    // The user agent of the service's SIP context, held, or null.
    CSharedPtr<ISipUserAgentSvc> UserAgent();
    CSharedPtr<IPrivateSipUserAgentSvc> PrivateUserAgent();

    // OnPacketReadyToSend of a service that sends eMethod requests: such a request carrying a
    // Contact gets the user agent's current one.
    void UpdateContactOfSent(CSipPacket& rPacket, ESipMethod eMethod);

    // The server control of a received request's context, held; null when there is none, or,
    // after a 500 answer, when the service has no manager.
    static CSharedPtr<ISipServerEventControl> ServerControlOrRefusal(ISipRequestContext& rContext, bool bManagerSet);

    // The event package's information in rmap, or null.
    template <class TInfo>
    static TInfo* FindEventInfo(const std::map<CToken, TInfo*>& rmap, const CToken& rtokEvent)
    {
        const auto it = rmap.find(rtokEvent);
        return it != rmap.end() ? it->second : nullptr;
    }

    // AddEvent: the package rstrEvent with its default duration; resFE_DUPLICATE when known.
    template <class TInfo>
    static QvResult AddEventInfo(std::map<CToken, TInfo*>& rmap, const CString& rstrEvent,
                                 unsigned int uDefaultExpirationS)
    {
        const CToken tokEvent(CToken::eCS_SIP_HEADER, rstrEvent);
        if (FindEventInfo(rmap, tokEvent) != nullptr)
        {
            return resFE_DUPLICATE;
        }
        TInfo* pInfo = new (std::nothrow) TInfo();
        if (pInfo == nullptr)
        {
            return resFE_FAIL;
        }
        pInfo->m_uDefaultExpirationS = uDefaultExpirationS;
        rmap[tokEvent] = pInfo;
        return resS_OK;
    }

    // The destructor's share: the subscriptions, last first, then the event packages.
    template <class TSub, class TInfo>
    static void DeleteSubscriptionsAndEvents(std::vector<TSub*>& rvecp, std::map<CToken, TInfo*>& rmap)
    {
        for (auto it = rvecp.rbegin(); it != rvecp.rend(); ++it)
        {
            delete *it;
        }
        for (auto& rEntry : rmap)
        {
            delete rEntry.second;
        }
    }

    // Serves a received request in its new context spReqCtx; null fails.
    QvResult ServeInNewContext(const CSharedPtr<ISipRequestContext>& spReqCtx, const CSipPacket& rRequest,
                               IEComUnknown& rService);

    // HandlePacket of a service that owns the eMethod (pszMethod) requests it receives: each is
    // served in a new request context of rClient, for rService; any other packet fails.
    QvResult ServeOwnedRequest(CSipClientSvc& rClient, IEComUnknown& rService, const CSipPacket& rPacket,
                               ESipMethod eMethod, const char* pszMethod);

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
    static TSub* FindSubscription(const std::vector<TSub*>& rvec, CSharedPtr<ISipRequestContext> TSub::*pmContext,
                                  const ISipRequestContext& rContext)
    {
        for (TSub* p : rvec)
        {
            if ((p->*pmContext).Get() == &rContext)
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
