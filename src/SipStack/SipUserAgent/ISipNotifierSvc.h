// The notifier side of SIP event notification: received SUBSCRIBEs classified for the manager,
// which answers them, and NOTIFYs sent for each subscription with its remaining time.
#pragma once

#include <vector>

#include "Framework/Cap/CString.h"
#include "Framework/ECom/IEComUnknown.h"

// Sets out the contract between a notifier service and its manager, in which an event name and an
// id together name a subscription in both directions. Callbacks for a SUBSCRIBE bring a server
// event control to answer with, and those for the outcome of a NOTIFY bring a client event control
// and the response. The manager acts on its subscriptions through the service's own methods, and
// expiry is reported with no message at all.
class CGenParamList;
class CHeaderList;
class CSipMessageBody;
class CSipPacket;
class ISipClientEventControl;
class ISipClientTransaction;
class ISipServerEventControl;

inline constexpr SEComGuid IID_ISipNotifierSvc = MakeEComGuid("ISipNotifierSvc");

class ISipNotifierSvc;

// Implemented by the subscriptions' server; called on the SIP core thread. SUBSCRIBEs are
// answered through pCtrl; the controls are released after each call.
class ISipNotifierMgr
{
public:
    // uExpiresS is the duration in seconds. EvRefreshed carries one too, while EvFetched and
    // EvTerminated have none, since neither leaves a subscription running.
    virtual void EvSubscribed(ISipNotifierSvc* pSvc, ISipServerEventControl* pCtrl, const CString& rstrEvent,
                              const CString& rstrId, unsigned int uExpiresS, const CSipPacket& rSubscribe) = 0;
    virtual void EvFetched(ISipNotifierSvc* pSvc, ISipServerEventControl* pCtrl, const CString& rstrEvent,
                           const CString& rstrId, const CSipPacket& rSubscribe) = 0;
    virtual void EvRefreshed(ISipNotifierSvc* pSvc, ISipServerEventControl* pCtrl, const CString& rstrEvent,
                             const CString& rstrId, unsigned int uExpiresS, const CSipPacket& rSubscribe) = 0;
    // The end came by a SUBSCRIBE, so a request still waits for its answer through pCtrl; a
    // subscription that runs out is told by EvExpired, which has no control.
    virtual void EvTerminated(ISipNotifierSvc* pSvc, ISipServerEventControl* pCtrl, const CString& rstrEvent,
                              const CString& rstrId, const CSipPacket& rSubscribe) = 0;
    // A SUBSCRIBE the service has already refused.
    virtual void EvInvalidSubscribe(ISipNotifierSvc* pSvc, void* opqSubscribe, const CSipPacket& rSubscribe,
                                    QvResult nResult) = 0;
    // Provisional responses to a NOTIFY come here and the final one goes to EvSuccess or
    // EvFailure, so one NOTIFY can lead to several calls.
    virtual void EvProgress(ISipNotifierSvc* pSvc, ISipClientEventControl* pCtrl, const CString& rstrEvent,
                            const CString& rstrId, const CSipPacket& rResponse) = 0;
    virtual void EvSuccess(ISipNotifierSvc* pSvc, ISipClientEventControl* pCtrl, const CString& rstrEvent,
                           const CString& rstrId, const CSipPacket& rResponse) = 0;
    virtual void EvFailure(ISipNotifierSvc* pSvc, ISipClientEventControl* pCtrl, const CString& rstrEvent,
                           const CString& rstrId, const CSipPacket& rResponse) = 0;
    virtual void EvExpired(ISipNotifierSvc* pSvc, const CString& rstrEvent, const CString& rstrId) = 0;

protected:
    // Protected, so the service cannot delete its manager through this interface.
    virtual ~ISipNotifierMgr() {}
};

class ISipNotifierSvc : public IEComUnknown
{
public:
    // An implicit subscription exists without a SUBSCRIBE, like the one a REFER creates.
    enum EType
    {
        eIMPLICIT = 0,
        eEXPLICIT = 1,
        eNO_EXPIRATION = 2
    };

    // Holds live states only: ending a subscription goes through Terminate with an EReason, so
    // Notify has no value for a terminated one.
    enum EState
    {
        eACTIVE = 0,
        ePENDING = 1
    };

    // The reason tells the subscriber whether to try again: after eDEACTIVATED it may resubscribe
    // at once, after eREJECTED it should not.
    enum EReason
    {
        eDEACTIVATED = 0,
        ePROBATION = 1,
        eREJECTED = 2,
        eTIMEOUT = 3,
        eGIVEUP = 4,
        eNORESOURCE = 5,
        eNO_REASON = 6
    };

    // Both fields are needed to tell subscriptions apart: event "refer" with id 1 and with id 2
    // make two entries.
    struct SSubscriptionInfo
    {
        CString m_strEvent;
        CString m_strId;
    };

    // Not referenced; null is refused.
    [[nodiscard]] virtual QvResult SetManager(ISipNotifierMgr* pMgr) = 0;
    virtual QvResult AddEvent(const CString& rstrEvent, unsigned int uDefaultExpirationS) = 0;
    [[nodiscard]] virtual QvResult SetMinimumExpiration(const CString& rstrEvent, unsigned int uMinimumS) = 0;
    [[nodiscard]] virtual QvResult CreateSubscription(const CString& rstrEvent, const CString& rstrId,
                                                      unsigned int uExpiresS, EType eType) = 0;
    virtual QvResult ExtendImplicitSubscription(const CString& rstrEvent, const CString& rstrId,
                                                unsigned int uExpiresS) = 0;
    // The headers, body and parameters belong to the service from the call on.
    virtual QvResult Notify(const CString& rstrEvent, const CString& rstrId, EState eState, unsigned int uExpiresS,
                            void* opq, CHeaderList* pExtraHeaders, CSipMessageBody* pBody, CGenParamList* pEventParams,
                            ISipClientTransaction*& rpTransaction) = 0;
    // uRetryAfterS is in seconds; the standard gives a retry delay a meaning for ePROBATION and
    // eGIVEUP.
    virtual QvResult Terminate(const CString& rstrEvent, const CString& rstrId, EReason eReason,
                               unsigned int uRetryAfterS, void* opq, CHeaderList* pExtraHeaders, CSipMessageBody* pBody,
                               CGenParamList* pEventParams, ISipClientTransaction*& rpTransaction) = 0;
    virtual void GetCurrentSubscriptions(std::vector<SSubscriptionInfo>& rvecInfo) = 0;
};
