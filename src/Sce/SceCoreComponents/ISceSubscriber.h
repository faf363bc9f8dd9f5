// The engine's generic event subscriber: one subscription at a time, kept alive, retried and
// ended on its own, with its NOTIFY bodies handed to the manager or, for watcher information
// and resource lists, parsed and reported item by item.
#pragma once

#include "Framework/Basic/QvTrace.h"
#include "Framework/Cap/CVector.h"
#include "Framework/ECom/IEComUnknown.h"
#include "Sce/SceSipTypes/SipTypes.h"

class CGenParamList;
class CNameAddr;
class CSceCallerPreferences;
class CSipMessageBody;
class CXmlElement;
class ISceSubscriber;
class ISceUserConfig;
class ISipServerEventControl;
class IUri;

inline constexpr SEComGuid IID_ISceSubscriber = MakeEComGuid("ISceSubscriber");
inline constexpr SEComGuid CLSID_CSceSubscriber = MakeEComGuid("CSceSubscriber");

class ISceSubscriberMgr
{
public:
    enum ESubscriptionStatus
    {
        eSUBSCRIPTION_WAITING_RETRY = 0,
        eSUBSCRIPTION_SUBSCRIBING = 1,
        eSUBSCRIPTION_PENDING = 2,
        eSUBSCRIPTION_ACTIVATED = 3,
        eSUBSCRIPTION_REFRESHING = 4,
        eSUBSCRIPTION_UNSUBSCRIBING = 5,
        eSUBSCRIPTION_FAILED = 6,
        // Only reported, in place of 8, after the user's registration was rejected.
        eSUBSCRIPTION_TERMINATED_BY_USER_EVENT = 7,
        eSUBSCRIPTION_TERMINATED = 8
    };

    enum EWatcherStatus
    {
        eWATCHER_STATUS_PENDING = 0,
        eWATCHER_STATUS_ACTIVE = 1,
        eWATCHER_STATUS_WAITING = 2,
        eWATCHER_STATUS_TERMINATED = 3,
        eWATCHER_STATUS_INVALID = 4
    };

    enum EWatcherEvent
    {
        eWATCHER_EVENT_SUBSCRIBE = 0,
        eWATCHER_EVENT_APPROVED = 1,
        eWATCHER_EVENT_DEACTIVATED = 2,
        eWATCHER_EVENT_PROBATION = 3,
        eWATCHER_EVENT_REJECTED = 4,
        eWATCHER_EVENT_TIMEOUT = 5,
        eWATCHER_EVENT_GIVEUP = 6,
        eWATCHER_EVENT_NORESOURCE = 7,
        eWATCHER_EVENT_INVALID = 8
    };

    // One watcher of a watcher-information document; the texts point into the parsed document
    // and are valid only during the report.
    struct SWatcherInfo
    {
        const char* m_pszWatcherUri;
        const char* m_pszId;
        const char* m_pszDisplayName;  // null when absent
        const char* m_pszLanguage;     // xml:lang, null when absent
        EWatcherStatus m_eStatus;
        EWatcherEvent m_eEvent;
        uint32_t m_uDurationSubscribedS;
        uint32_t m_uExpirationS;
    };

    struct SResourceListInstanceInfo
    {
        const char* m_pszId;
        ESubscriptionStatus m_eState;
        const CSipMessageBody* m_pBody;  // the part named by the instance's cid, or null
    };

    // One resource of a resource list; valid only during the report.
    struct SResourceListResourceInfo
    {
        SResourceListResourceInfo();
        ~SResourceListResourceInfo();
        SResourceListResourceInfo(const SResourceListResourceInfo&) = delete;
        SResourceListResourceInfo& operator=(const SResourceListResourceInfo&) = delete;

        const char* m_pszResourceUri;
        const char* m_pszListUri;
        CVector<CXmlElement*> m_vecpNames;
        CVector<SResourceListInstanceInfo*> m_vecpInstances;
    };

    virtual void EvSubscriptionStatus(ISceSubscriber* pSubscriber, ESubscriptionStatus eStatus) = 0;
    // The manager answers the NOTIFY through pCtrl (during the call or later on the core thread).
    virtual void EvResourceStateUpdate(ISceSubscriber* pSubscriber, ISipServerEventControl* pCtrl,
                                       const CSipMessageBody& rBody) = 0;
    // bFirstOfFullState: the first watcher reported from a full-state document.
    virtual void EvWatcherInfo(ISceSubscriber* pSubscriber, const SWatcherInfo& rstInfo, bool bFirstOfFullState) = 0;
    virtual void EvWatcherInfoUpdateDone() = 0;
    virtual void EvResourceListUpdate(const char* pszListUri, CVector<CXmlElement*>& rvecpNames, bool bFullState) = 0;
    virtual void EvResourceListUpdateDone() = 0;
    virtual void EvResourceListItemUpdate(ISceSubscriber* pSubscriber, const SResourceListResourceInfo* pstInfo) = 0;

protected:
    virtual ~ISceSubscriberMgr() {}
};

class ISceSubscriber : public IEComUnknown
{
public:
    // Not referenced; null gives 0x80000003.
    [[nodiscard]] virtual QvResult SetManager(ISceSubscriberMgr* pMgr) = 0;
    // An object exposing ISceUserConfig; only once.
    [[nodiscard]] virtual QvResult SetConfiguration(IEComUnknown* pConfig) = 0;
    // With a reference added; null when none.
    virtual void GetConfiguration(ISceUserConfig*& rpConfig) = 0;
    virtual ISceSubscriberMgr::ESubscriptionStatus GetSubscriptionState() const = 0;
    virtual void SetOpaque(void* opq) = 0;
    virtual void* GetOpaque() = 0;
    virtual void SetSubscriptionRetryDelay(unsigned int uDelayS) = 0;
    virtual unsigned int GetSubscriptionRetryDelay() const = 0;
    virtual QvResult EnableNotificationParsing(bool bEnable) = 0;
    // Every pointer argument is taken over, also when the call fails.
    virtual QvResult Subscribe(CNameAddr* pResourceAor, IUri* pRequestUri, ESipEventType eEvent,
                               unsigned int uSubscriptionPeriodS, CSceCallerPreferences* pCallerPrefs,
                               CGenParamList* pEventParams, CSipMessageBody* pBody) = 0;
    virtual QvResult SubscribeWatcherInfo(CNameAddr* pResourceAor, IUri* pRequestUri, ESipEventType eEvent,
                                          unsigned int uSubscriptionPeriodS, CSceCallerPreferences* pCallerPrefs,
                                          CSipMessageBody* pBody) = 0;
    virtual QvResult Refresh(CGenParamList* pEventParams, CSipMessageBody* pBody) = 0;
    virtual QvResult Unsubscribe() = 0;
    virtual QvResult Abort() = 0;
    virtual void OverrideTracingNodes(STraceNode& rstNode, STraceNode& rstEcomNode) = 0;
};
