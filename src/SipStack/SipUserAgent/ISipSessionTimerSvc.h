// Session timers (RFC 4028) of a SIP context's INVITE session: negotiates Session-Expires, Min-SE
// and the refresher in INVITE and UPDATE exchanges and tells the manager when to refresh the
// session and when it has expired. Sends no request itself.
#pragma once

#include "Framework/ECom/IEComUnknown.h"

class CSipPacket;
class ISipClientEventControl;
class ISipSessionTimerSvc;

inline constexpr SEComGuid IID_ISipSessionTimerSvc = MakeEComGuid("ISipSessionTimerSvc");

// Implemented by the layer above; called on the SIP core thread.
class ISipSessionTimerMgr
{
public:
    // A received request was answered 422; opq is its server event control's.
    virtual void EvSessionIntervalTooShortSent(ISipSessionTimerSvc* pSvc, void* opq, const CSipPacket& rRequest) = 0;
    // A 422 came back; the intervals were already raised to its Min-SE. The manager continues the
    // response's events through pCtrl (typically re-issuing the request).
    virtual void EvSessionIntervalTooShortRecv(ISipSessionTimerSvc* pSvc, ISipClientEventControl* pCtrl,
                                               const CSipPacket& rResponse) = 0;
    virtual void EvSessionMustRefresh(ISipSessionTimerSvc* pSvc) = 0;
    virtual void EvSessionExpired(ISipSessionTimerSvc* pSvc) = 0;

    virtual ~ISipSessionTimerMgr() {}
};

class ISipSessionTimerSvc : public IEComUnknown
{
public:
    enum ERefresher
    {
        eNO_PREFERENCE = 0,
        eLOCAL = 1,
        eREMOTE = 2
    };
    enum EMissingSessionExpireBehaviour
    {
        // The timer stays, with the local side refreshing.
        eKEEP_TIMER_LOCAL_REFRESHER = 0,
        eDROP_TIMERS = 1
    };

    // Not referenced; null is refused.
    [[nodiscard]] virtual QvResult SetManager(ISipSessionTimerMgr* pMgr) = 0;
    virtual void SetSessionTimerDemanded(bool bInUse, bool bSendMinSE) = 0;
    // Values below the minimum are raised (resSW_WARNING); above 86,400 s lowered (resSW_WARNING).
    [[nodiscard]] virtual QvResult SetSessionExpiresSec(unsigned int uSec) = 0;
    [[nodiscard]] virtual QvResult SetMinSESec(unsigned int uSec) = 0;
    virtual void SetRefresher(ERefresher eRefresher) = 0;
    virtual unsigned int GetSessionExpiresSec() const = 0;
    virtual unsigned int GetMinSESec() const = 0;
    // Refresh uRefreshSec and expire uExpirationSec before the interval ends; the first must be
    // the larger.
    [[nodiscard]] virtual QvResult SetExpirationThresholds(unsigned int uRefreshSec, unsigned int uExpirationSec) = 0;
    virtual void Reset() = 0;
    virtual QvResult ResetSessionTimer() = 0;
    virtual void SetMissingSessionExpiresInAnswerBehaviour(EMissingSessionExpireBehaviour eBehaviour) = 0;
};
