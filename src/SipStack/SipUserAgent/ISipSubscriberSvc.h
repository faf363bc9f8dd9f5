// The subscriber side of SIP event notification: subscriptions identified by event package and
// id, kept alive with SUBSCRIBE and fed by the NOTIFYs of the notifier.
#pragma once

#include "Framework/ECom/IEComUnknown.h"

class CGenParamList;
class CHeaderList;
class CSipMessageBody;
class CSipPacket;
class CString;
class ISipClientEventControl;
class ISipClientTransaction;
class ISipServerEventControl;

inline constexpr SEComGuid IID_ISipSubscriberSvc = MakeEComGuid("ISipSubscriberSvc");

class ISipSubscriberSvc;

// Implemented by the subscription's user; called on the SIP core thread. The controls are
// released after each call: a manager that keeps one adds a reference.
class ISipSubscriberMgr
{
public:
    virtual void EvProgress(ISipSubscriberSvc* pSvc, ISipClientEventControl* pCtrl, const CString& rstrEvent,
                            const CString& rstrId, const CSipPacket& rResponse) = 0;
    // A 2xx, already applied to the subscription.
    virtual void EvSuccess(ISipSubscriberSvc* pSvc, ISipClientEventControl* pCtrl, const CString& rstrEvent,
                           const CString& rstrId, const CSipPacket& rResponse) = 0;
    // A 423 with a readable Min-Expires.
    virtual void EvIntervalTooSmall(ISipSubscriberSvc* pSvc, ISipClientEventControl* pCtrl, unsigned int uMinExpiresS,
                                    const CString& rstrEvent, const CString& rstrId, const CSipPacket& rResponse) = 0;
    virtual void EvFailure(ISipSubscriberSvc* pSvc, ISipClientEventControl* pCtrl, const CString& rstrEvent,
                           const CString& rstrId, const CSipPacket& rResponse) = 0;
    // A valid NOTIFY that does not end the subscription; answered through pCtrl.
    virtual void EvNotified(ISipSubscriberSvc* pSvc, ISipServerEventControl* pCtrl, const CString& rstrEvent,
                            const CString& rstrId, const CSipPacket& rNotify) = 0;
    // A NOTIFY with the state "terminated"; answered through pCtrl.
    virtual void EvTerminated(ISipSubscriberSvc* pSvc, ISipServerEventControl* pCtrl, const CString& rstrEvent,
                              const CString& rstrId, const CSipPacket& rNotify) = 0;
    // A NOTIFY the service has already refused, with the reason.
    virtual void EvInvalidNotify(ISipSubscriberSvc* pSvc, void* opqNotify, const CSipPacket& rNotify,
                                 QvResult nResult) = 0;
    virtual void EvExpiring(ISipSubscriberSvc* pSvc, const CString& rstrEvent, const CString& rstrId) = 0;
    virtual void EvExpired(ISipSubscriberSvc* pSvc, const CString& rstrEvent, const CString& rstrId) = 0;

protected:
    virtual ~ISipSubscriberMgr() {}
};

class ISipSubscriberSvc : public IEComUnknown
{
public:
    enum EType
    {
        eIMPLICIT = 0,  // lives without SUBSCRIBE requests (the one a REFER creates)
        eEXPLICIT = 1
    };

    enum EThresholdType
    {
        eTHRESHOLD_AS_SET = 0,
        // Lowered to half of what a 2xx grants when that is smaller.
        eTHRESHOLD_HALF_OF_GRANTED = 1
    };

    // Not referenced; null is refused.
    [[nodiscard]] virtual QvResult SetManager(ISipSubscriberMgr* pMgr) = 0;
    virtual QvResult AddEvent(const CString& rstrEvent, unsigned int uDefaultExpirationS) = 0;
    [[nodiscard]] virtual QvResult SetExpiringThreshold(const CString& rstrEvent, unsigned int uThresholdS,
                                                        EThresholdType eType) = 0;
    // The lists, headers and bodies given below belong to the service from the call on.
    [[nodiscard]] virtual QvResult CreateSubscription(const CString& rstrEvent, const CString& rstrId,
                                                      unsigned int uExpiresS, EType eType,
                                                      CGenParamList* pEventParams) = 0;
    virtual QvResult AbortSubscription(const CString& rstrEvent, const CString& rstrId) = 0;
    virtual QvResult Subscribe(const CString& rstrEvent, const CString& rstrId, unsigned int uExpiresS, void* opq,
                               CHeaderList* pExtraHeaders, CSipMessageBody* pBody, CGenParamList* pEventParams,
                               ISipClientTransaction*& rpTransaction) = 0;
    virtual QvResult Fetch(const CString& rstrEvent, const CString& rstrId, void* opq, CHeaderList* pExtraHeaders,
                           CSipMessageBody* pBody, CGenParamList* pEventParams,
                           ISipClientTransaction*& rpTransaction) = 0;
    virtual QvResult Refresh(const CString& rstrEvent, const CString& rstrId, unsigned int uExpiresS, void* opq,
                             CHeaderList* pExtraHeaders, CSipMessageBody* pBody, ISipClientTransaction*& rpTransaction,
                             CGenParamList* pEventParams) = 0;
    virtual QvResult Terminate(const CString& rstrEvent, const CString& rstrId, void* opq, CHeaderList* pExtraHeaders,
                               CSipMessageBody* pBody, ISipClientTransaction*& rpTransaction) = 0;
};
