// The engine's generic event notifier for one subscription a peer made, and its manager, which
// the application implements.
#pragma once

#include "Framework/Basic/QvTrace.h"
#include "Framework/ECom/IEComUnknown.h"
#include "Sce/SceSipTypes/SipTypes.h"

class CHeaderList;
class CNameAddr;
class CSipMessageBody;
class CSipPacket;
class ISceGenericEventInfo;
class ISceUserConfig;

inline constexpr SEComGuid IID_ISceNotifier = MakeEComGuid("ISceNotifier");
inline constexpr SEComGuid CLSID_CSceNotifier = MakeEComGuid("CSceNotifier");

class ISceNotifier;

// Called on the engine core thread. Bodies and event information are valid during the call only.
class ISceNotifierMgr
{
public:
    // A SUBSCRIBE (expiration granted by the stack) or a fetch (expiration 0) awaits acceptance.
    virtual void EvNewSubscription(ISceNotifier* pNotifier, const CNameAddr& rFrom, const CNameAddr& rTo,
                                   ESipEventType eEvent, unsigned int uExpirationS, const CSipMessageBody* pBody,
                                   ISceGenericEventInfo* pEventInfo) = 0;
    // 0: the subscriber ended it (already answered 200); 1: it expired.
    virtual void EvSubscriptionTerminated(ISceNotifier* pNotifier, int nReason) = 0;
    // The notifier's SIP context is gone: the application releases the object.
    virtual void EvNotifierTerminated(ISceNotifier* pNotifier) = 0;

protected:
    virtual ~ISceNotifierMgr() {}
};

class ISceNotifier : public IEComUnknown
{
public:
    enum ESubscriptionState
    {
        eNOTIFIER_STATE_ACTIVE = 0,
        // Any other value counts as pending.
        eNOTIFIER_STATE_PENDING = 1
    };

    enum ETerminatedReason
    {
        eTERMINATED_REASON_DEACTIVATED = 0,
        eTERMINATED_REASON_PROBATION = 1,
        eTERMINATED_REASON_REJECTED = 2,
        eTERMINATED_REASON_TIMEOUT = 3,
        eTERMINATED_REASON_GIVEUP = 4,
        eTERMINATED_REASON_NORESOURCE = 5,
        // And every value above: no reason parameter.
        eTERMINATED_REASON_NONE = 6
    };

    // Not referenced; null is refused (0x80000003).
    [[nodiscard]] virtual QvResult SetManager(ISceNotifierMgr* pMgr) = 0;
    // An object exposing ISceUserConfig.
    [[nodiscard]] virtual QvResult SetConfiguration(IEComUnknown* pConfig) = 0;
    // With a reference added, or null.
    virtual void GetConfiguration(ISceUserConfig*& rpConfig) = 0;
    virtual void SetOpaque(void* pOpaque) = 0;
    virtual void* GetOpaque() = 0;
    // Expiration and minimum expiration in s, retry delay in ms, maximum NOTIFY re-sends.
    virtual void ConfigureComponent(unsigned int uExpirationS, unsigned int uMinimumExpirationS,
                                    unsigned int uRetryDelayMs, unsigned int uMaxRetries) = 0;
    // 200 for active, 202 for pending, with an Expires header of the given value.
    virtual QvResult AcceptSubscription(ESubscriptionState eState, unsigned int uExpiresS) = 0;
    // The headers belong to the notifier from the call on.
    virtual QvResult RejectSubscription(unsigned short uCode, CHeaderList* pHeaders) = 0;
    // The body belongs to the notifier from the call on.
    virtual QvResult Notify(ESubscriptionState eState, CSipMessageBody* pBody) = 0;
    virtual QvResult TerminateSubscription(ETerminatedReason eReason, CSipMessageBody* pBody,
                                           unsigned int* puRetryAfterS) = 0;
    virtual void OverrideTracingNodes(STraceNode& rNode, STraceNode& rEcomNode) = 0;
    virtual QvResult HandleIncomingSubscribe(const CSipPacket& rSubscribe) = 0;
    virtual void TerminateNotifier() = 0;
};
