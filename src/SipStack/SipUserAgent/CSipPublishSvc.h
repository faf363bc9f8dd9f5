// The client side of event state publication for one SIP context: PUBLISH in its four forms,
// the entity tag kept from SIP-ETag and sent back in SIP-If-Match, and one timer that warns the
// manager before the publication lapses and then reports the lapse.
#pragma once

#include <stdint.h>

#include "Framework/Basic/CSharedPtr.h"
#include "Framework/ServicingThread/CEventDriven.h"
#include "SipStack/SipCore/CCoreThreadRelease.h"
#include "SipStack/SipCore/ISipCoreSvc.h"
#include "SipStack/SipUserAgent/CSipClientSvc.h"
#include "SipStack/SipUserAgent/CSipReqCtxCoreSvcOf.h"
#include "SipStack/SipUserAgent/ISipPublishSvc.h"

inline constexpr SEComGuid CLSID_CSipPublishSvc = MakeEComGuid("CSipPublishSvc");

// One instance follows one publication with at most one pending request. It gets its timer from
// CEventDriven and the sending of requests from CSipClientSvc, and serves as its own request
// context service to see the responses.
class CSipPublishSvc : public CEventDriven,
                       public CSipClientSvc,
                       public CSipReqCtxCoreSvcOf<CSipPublishSvc>,
                       public ISipPublishSvc,
                       public ISipCoreSvc
{
public:
    // Every kind but eINITIAL needs an active publication and carries SIP-If-Match.
    enum ETypeOfRequest
    {
        eINITIAL = 0,
        eMODIFY = 1,
        eREFRESH = 2,
        eREMOVE = 3
    };
    // The values are cast to the opaque pointer of a core event and back, so 0 means progress and
    // not a missing event. Each value but eEV_PROGRESS ends the request.
    enum EEvent
    {
        eEV_PROGRESS = 0,
        eEV_SUCCESS = 1,
        eEV_TOO_BRIEF = 2,
        eEV_CONDITIONAL_FAILED = 3,
        eEV_PROTOCOL_ERROR = 4,
        eEV_FAILURE = 5
    };
    // Both phases of the countdown use this id, so one StopTimer call ends whichever is running.
    static constexpr unsigned int g_uPUBLISH_TIMER = 0;

    static QvResult InitializeCSipPublishSvc();
    static void FinalizeCSipPublishSvc();
    [[nodiscard]] static QvResult CreateInstance(IEComUnknown* pOuter, CEComUnknown** ppCreated);

    explicit CSipPublishSvc(IEComUnknown* pOuter);

    ECOM_DELEGATING_UNKNOWN_METHODS
    QvResult NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface) override;
    unsigned NonDelegatingReleaseIfRef() override;

    // ISipPublishSvc
    [[nodiscard]] QvResult SetManager(ISipPublishMgr* pMgr) override;
    [[nodiscard]] QvResult SetExpiringThreshold(unsigned int uSeconds) override;
    [[nodiscard]] QvResult SetDefaultExpiration(unsigned int uSeconds) override;
    QvResult GetEntityTag(CString& rstrTag) override;
    [[nodiscard]] QvResult SetEntityTag(const CString& rstrTag) override;
    // In all four request methods the service takes over pExtraHeaders, which may be null, and the
    // body if there is one, even when the call is refused.
    QvResult Publish(void* opq, unsigned int uExpiration, const CString& rstrEvent, CHeaderList* pExtraHeaders,
                     CSipMessageBody* pBody, ISipClientTransaction*& rpTransaction) override;
    QvResult Modify(void* opq, CHeaderList* pExtraHeaders, CSipMessageBody* pBody,
                    ISipClientTransaction*& rpTransaction) override;
    QvResult Refresh(void* opq, CHeaderList* pExtraHeaders, ISipClientTransaction*& rpTransaction) override;
    QvResult Remove(void* opq, CHeaderList* pExtraHeaders, ISipClientTransaction*& rpTransaction) override;

    // ISipCoreSvc
    ISipReqCtxCoreSvc* GetReqCtxCoreSvcInstance(const CSipPacket& rPacket, EDirection eDirection) override;
    EOwnerConfidenceLevel GetOwnerConfidenceLevel(const CSipPacket& rPacket) override;
    void GetOwnerInstance(const CSipPacket& rPacket, ISipReqCtxCoreSvc*& rpOwner) override;
    QvResult ClearCoreSvc() override;

    // ISipReqCtxCoreSvc
    QvResult OnPacketUpdated(ISipRequestContext& rContext, CSipPacket& rPacket) override;
    QvResult UpdatePacket(ISipRequestContext& rContext, CSipPacket& rPacket) override;
    void OnPacketReceived(ISipRequestContext& rContext, const CSipPacket& rPacket, CSipCoreEventList& rEvents) override;
    void CallEvent(ISipRequestContext& rContext, void* opqEvent, const CSipPacket& rPacket) override;
    void ClearEvent(ISipRequestContext& rContext, void* opqEvent) override;

    // CSipClientSvc
    void GetRequestContext(void* opqApplication, const CToken& rMethod, ISipRequestContext*& rpRequestContext) override;
    void RequestContextInError(ISipRequestContext& rRequestContext) override;

    // CEventDriven
    void EvTimerServiceMgrAwaken(bool bStopped, unsigned uTimerId, void* pOpaque) override;

    // Seconds as last granted, not a countdown of what is left. The value returns to 0 on expiry,
    // on a 412 and on ClearCoreSvc.
    unsigned int GetExpiration() const { return m_uExpiration; }

protected:
    ~CSipPublishSvc() override;
    void ReleaseInstance() override;

private:
    [[nodiscard]] QvResult SendPublish(ETypeOfRequest eType, void* opq, unsigned int uExpiration,
                                       const CString& rstrEvent, CHeaderList* pExtraHeaders, CSipMessageBody* pBody,
                                       ISipClientTransaction*& rpTransaction);
    // pResponse is null when the event is cleared instead of called.
    void HandleEvent(ISipRequestContext& rContext, EEvent eEvent, const CSipPacket* pResponse);
    void EndRequest();
    void StartPublicationTimer();

    // Not owned. Null before SetManager and after ClearCoreSvc.
    ISipPublishMgr* m_pMgr;
    // Set while a request is pending; SendPublish refuses another one until EndRequest clears it.
    CSharedPtr<ISipRequestContext> m_spCurrentRequestContext;
    // Seconds before expiry at which EvExpiring is due; 0 means no warning.
    unsigned int m_uExpiringThreshold;
    // Seconds; 0 marks that there is no active publication.
    unsigned int m_uExpiration;
    unsigned int m_uDefaultExpiration;
    // Seconds from the warning to the expiry, fixed when the first phase starts.
    unsigned int m_uRemainingTime;
    // Describes the last request that passed the checks and is read when its success is handled.
    ETypeOfRequest m_eTypeOfRequest;
    // Replaced by each 2xx that carries exactly one tag, emptied on a 412.
    CString m_strEntityTag;
    // Set by Publish and repeated in the requests that follow, which take no event name of their
    // own.
    CString m_strEvent;
    CCoreThreadRelease m_release;
};
