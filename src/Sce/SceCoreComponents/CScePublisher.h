// The publisher of one user's event state to one resource: the initial PUBLISH once the SIP
// context is configured, refreshes before expiry, modifications (held while a refresh is out),
// retries after failures, re-issues after 412 and 423, and the removal when terminated.
#pragma once

#include <cstdint>

#include "Framework/Basic/COwned.h"
#include "Sce/SceCoreComponents/CSceBaseComponent.h"
#include "Sce/SceCoreComponents/IScePublisher.h"
#include "SipStack/SipParser/CNameAddr.h"
#include "SipStack/SipUserAgent/ISipPublishSvc.h"

// One object plays three parts: it is the component its owner drives through IScePublisher, the
// manager that the SIP publish service calls back through ISipPublishMgr, and the target of its
// own timer. The outcome of a PUBLISH therefore arrives in a later Ev call, not in the result of
// Publish(), and m_eState carries the progress between those calls.
class CScePublisher : public CSceBaseComponent, public IScePublisher, public ISipPublishMgr
{
public:
    enum EState
    {
        eSTATE_IDLE = 0,
        eSTATE_CONFIGURING = 1,
        eSTATE_RETRYING_INITIAL = 2,
        eSTATE_PUBLISHING = 3,
        eSTATE_REFRESHING = 4,
        eSTATE_PUBLISHED = 5,
        eSTATE_REMOVED = 6,
        eSTATE_FAILED = 7,
        eSTATE_TERMINATED = 8
    };

    // The opaque value of each PUBLISH.
    enum ETypeOfPublish
    {
        // Numbering starts at 1, so a null opaque matches none of the kinds. KindOf() gives the
        // kind back from the control of a request, which lets one set of callbacks serve all four.
        eTYPE_INITIAL = 1,
        eTYPE_REFRESH = 2,
        eTYPE_MODIFY = 3,
        eTYPE_REMOVE = 4
    };

    // Owns both parts of a publication, so replacing or emptying it frees what it held. Either
    // pointer may be null.
    struct SDataToPublish
    {
        COwned<CHeaderList> m_pHeaders;
        COwned<CSipMessageBody> m_pBody;
        void Empty();
    };

    // Both defaults are in seconds: a minute between attempts and an hour of lifetime.
    static constexpr unsigned int uDEFAULT_RETRY_DELAY_S = 60;
    static constexpr unsigned int uDEFAULT_EXPIRATION_S = 3600;
    // A Retry-After longer than a day is taken as a day.
    static constexpr uint64_t uMAX_RETRY_AFTER_S = 86400;
    static constexpr unsigned int uRETRY_TIMER = 0;

    static QvResult InitializeCScePublisher();
    static void FinalizeCScePublisher();
    [[nodiscard]] static QvResult CreateInstance(IEComUnknown* pOuter, CEComUnknown** ppCreated);

    ECOM_DELEGATING_UNKNOWN_METHODS
    QvResult NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface) override;
    void UninitializeInstance(bool* pbDeleteThis) override;

    // ---- IScePublisher ----
    [[nodiscard]] QvResult SetManager(IScePublisherMgr* pMgr) override;
    [[nodiscard]] QvResult SetConfiguration(IEComUnknown* pConfig) override;
    QvResult GetConfiguration(ISceUserConfig*& rpConfig) override;
    // The pointer is stored and handed back untouched by GetOpaque(); it is separate from the
    // opaque that marks the kind of each PUBLISH.
    void SetOpaque(void* pOpaque) override { m_pOpaque = pOpaque; }
    void* GetOpaque() override { return m_pOpaque; }
    [[nodiscard]] QvResult SetEventType(ESipEventType eEvent) override;
    ESipEventType GetEventType() override { return m_eEventType; }
    [[nodiscard]] QvResult SetPeerAddr(const CNameAddr& rPeer) override;
    QvResult GetPeerAddr(CNameAddr& rPeer) override;
    // Only stores the value, with no range check, so 0 is kept as 0 and a timer already running is
    // not re-armed from here.
    void SetPublicationRetryDelay(unsigned int uSeconds) override { m_uRetryDelayS = uSeconds; }
    unsigned int GetPublicationRetryDelay() const override { return m_uRetryDelayS; }
    // Only stores the value; the call itself sends nothing, so an existing publication is not
    // changed by it.
    void SetPublicationExpirationTime(unsigned int uSeconds) override { m_uExpirationS = uSeconds; }
    unsigned int GetPublicationExpirationTime() const override { return m_uExpirationS; }
    QvResult Publish(void* opq, CHeaderList* pExtraHeaders, CSipMessageBody* pBody,
                     CSceCallerPreferences* pCallerPrefs) override;
    QvResult Terminate() override;
    QvResult Abort() override;

    // ---- ISipPublishMgr ----
    void EvProgress(ISipPublishSvc* pSvc, ISipClientEventControl* pCtrl, const CSipPacket& rResponse) override;
    // Declaring this name hides the base class overloads that share it, as for EvProgress and
    // EvFailure; the using-declarations below make them visible again.
    void EvSuccess(ISipPublishSvc* pSvc, ISipClientEventControl* pCtrl, const CSipPacket& rResponse) override;
    void EvFailure(ISipPublishSvc* pSvc, ISipClientEventControl* pCtrl, const CSipPacket& rResponse) override;
    void EvExpiresIntervalTooBrief(ISipPublishSvc* pSvc, ISipClientEventControl* pCtrl, unsigned int uExpiration,
                                   const CSipPacket& rResponse) override;
    void EvConditionalRequestFailed(ISipPublishSvc* pSvc, ISipClientEventControl* pCtrl, unsigned int uExpiration,
                                    const CSipPacket& rResponse) override;
    void EvProtocolError(ISipPublishSvc* pSvc, ISipClientEventControl* pCtrl, const CSipPacket& rResponse) override;
    void EvExpiring(ISipPublishSvc* pSvc) override;
    void EvExpired(ISipPublishSvc* pSvc) override;
    using CSceBaseComponent::EvFailure;
    using CSceBaseComponent::EvProgress;
    using CSceBaseComponent::EvSuccess;

    // ---- CEventDriven ----
    void EvTimerServiceMgrAwaken(bool bStopped, unsigned uTimerId, void* pOpaque) override;

    // The delay before re-sending after that final response, 0 for none.
    uint64_t GetRetryTime(const CSipPacket& rResponse) const;
    EState GetState() const { return m_eState; }

protected:
    // Protected, as is the destructor, so outside code can neither construct nor delete a
    // publisher directly and has to go through CreateInstance() and the interface's reference
    // counting.
    explicit CScePublisher(IEComUnknown* pOuter);
    ~CScePublisher() override;

    unsigned int GetSupportedServicesBitset() const override;
    void OnUserAgentServiceConfigured(int nResult, CTelUri* pTelUri, CList<CSipUri>* plstSipUris) override;

private:
    // Both owners are taken by value, so the caller has given up the headers and the body whatever
    // the result is.
    QvResult PrepareToSendPublish(COwned<CHeaderList> pHeaders, COwned<CSipMessageBody> pBody);
    [[nodiscard]] QvResult CreateContext();
    // The headers are copied; the body goes to the service.
    [[nodiscard]] QvResult SendPublish(ETypeOfPublish eType, const CHeaderList* pHeaders,
                                       COwned<CSipMessageBody> pBody);
    void SendPendingModification(const char* pszWhere);
    QvResult ReIssuePublish(ISipClientEventControl* pCtrl);
    void ProcessFailureToReissue(ISipClientEventControl* pCtrl);
    void Shutdown(bool bOnError);
    void ResumeShutdown(bool bOnError);
    void ShutdownSecondStep();
    void Report(IScePublisherMgr::EPublicationStatus eStatus);
    void ReplaceStoredHeaders(COwned<CHeaderList> pHeaders);
    // Static, so the kind comes from the control alone and does not depend on m_eState, which may
    // have moved on since the request was sent.
    static ETypeOfPublish KindOf(ISipClientEventControl* pCtrl);

    void* m_pOpaque;
    // A plain pointer, unlike the COwned members: it neither frees the manager nor keeps it alive
    // by itself.
    IScePublisherMgr* m_pMgr;
    EState m_eState;
    CNameAddr m_peer;
    ESipEventType m_eEventType;
    unsigned int m_uRetryDelayS;
    unsigned int m_uExpirationS;
    SDataToPublish m_stDataToPublish;
    // Kept apart from m_stDataToPublish so that holding a modification back does not overwrite the
    // data already in use.
    SDataToPublish m_stPendingModification;
    COwned<CHeaderList> m_pStoredHeaders;
    // A flag of its own, because two null pointers in m_stPendingModification could not tell a
    // held modification without headers or body from no modification.
    bool m_bModificationPending;
    bool m_bShuttingDown;
    bool m_bShutdownOnError;
    bool m_bAborted;
};
