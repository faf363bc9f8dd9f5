// Message waiting by subscription: subscribes to "message-summary" at the user's message-waiting
// server through a subscriber it aggregates, relays the subscription's status and reports each
// mailbox summary that a NOTIFY brings.
#pragma once

#include "Framework/Basic/CSharedPtr.h"
#include "Framework/ECom/CEComDelegatingUnknown.h"
#include "Framework/Basic/QvTrace.h"
#include "Sce/SceCoreComponents/ISceSubscriber.h"
#include "Sce/SceUaSsp/IUaSspMwi.h"

class CBlob;
class IUaSspMwiConfig;

class CUaSspMwi : public CEComDelegatingUnknown, public IUaSspMwi, public ISceSubscriberMgr
{
public:
    static QvResult CreateInstance(IEComUnknown* pOuter, CEComUnknown** ppCreated);
    static QvResult InitializeCUaSspMwi();
    static void FinalizeCUaSspMwi();

    ECOM_DELEGATING_UNKNOWN_METHODS
    QvResult NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface) override;

    // ---- IUaSspMwi ----
    QvResult SetManager(IUaSspMwiMgr* pMgr) override;
    QvResult SetConfiguration(IEComUnknown* pUserConfig) override;
    void GetConfiguration(ISceUserConfig*& rpConfig) override;
    void SetOpaque(void* opq) override { m_opqApplication = opq; }
    void* GetOpaque() override { return m_opqApplication; }
    QvResult Subscribe(CSceCallerPreferences* pCallerPrefs) override;
    QvResult Unsubscribe() override;
    void Terminate() override;
    QvResult HandleIncomingNotify(const CSipPacket& rRequest) override;

    // ---- ISceSubscriberMgr ----
    void EvSubscriptionStatus(ISceSubscriber* pSubscriber, ESubscriptionStatus eStatus) override;
    void EvResourceStateUpdate(ISceSubscriber* pSubscriber, ISipServerEventControl* pCtrl,
                               const CSipMessageBody& rBody) override;
    void EvWatcherInfo(ISceSubscriber* pSubscriber, const SWatcherInfo& rstInfo, bool bFirst) override;
    void EvWatcherInfoUpdateDone() override;
    void EvResourceListUpdate(const char* pszListUri, CVector<CXmlElement*>& rvecpNames, bool bFull) override;
    void EvResourceListUpdateDone() override;
    void EvResourceListItemUpdate(ISceSubscriber* pSubscriber, const SResourceListResourceInfo* pstInfo) override;

private:
    explicit CUaSspMwi(IEComUnknown* pOuter);
    ~CUaSspMwi() override;

    // The subscriber's interface without a lasting reference (it is aggregated here).
    ISceSubscriber* GetSubscriber();
    QvResult ReportEvMailboxStatusHelper(const CBlob* pPayload);

    void* m_opqApplication;
    IUaSspMwiMgr* m_pMgr;
    CSharedPtr<IUaSspMwiConfig> m_spMwiConfig;
    // The aggregated subscriber's own (non-delegating) unknown.
    CSharedPtr<IEComUnknown> m_spSubscriber;
};
