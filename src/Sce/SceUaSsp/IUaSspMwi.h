// Message waiting toward the phone engine: the component (subscribed or unsolicited) and the
// manager that hears the subscription's status and each mailbox summary.
#pragma once

#include "Framework/ECom/IEComUnknown.h"
#include "Sce/SceCoreComponents/ISceSubscriber.h"

class CMessageSummary;
class CSceCallerPreferences;
class CSipPacket;
class ISceUserConfig;
class IUaSspMwi;

inline constexpr SEComGuid IID_IUaSspMwi = MakeEComGuid("IUaSspMwi");
inline constexpr SEComGuid CLSID_CUaSspMwi = MakeEComGuid("CUaSspMwi");
inline constexpr SEComGuid CLSID_CUaSspBlindMwi = MakeEComGuid("CUaSspBlindMwi");

class IUaSspMwiMgr
{
public:
    // The unsolicited form reports only eSUBSCRIPTION_TERMINATED, from Terminate.
    virtual void EvSubscriptionStatus(IUaSspMwi* pMwi, ISceSubscriberMgr::ESubscriptionStatus eStatus) = 0;
    // Valid only during the call.
    virtual void EvMailboxStatus(IUaSspMwi* pMwi, const CMessageSummary& rSummary) = 0;

protected:
    virtual ~IUaSspMwiMgr() {}
};

// 0x80000004 from an operation means that it does not apply to this form of the component.
class IUaSspMwi : public IEComUnknown
{
public:
    [[nodiscard]] virtual QvResult SetManager(IUaSspMwiMgr* pMgr) = 0;
    [[nodiscard]] virtual QvResult SetConfiguration(IEComUnknown* pUserConfig) = 0;
    virtual void GetConfiguration(ISceUserConfig*& rpConfig) = 0;
    virtual void SetOpaque(void* opq) = 0;
    virtual void* GetOpaque() = 0;
    // Takes over the preferences.
    virtual QvResult Subscribe(CSceCallerPreferences* pCallerPrefs) = 0;
    virtual QvResult Unsubscribe() = 0;
    virtual void Terminate() = 0;
    virtual QvResult HandleIncomingNotify(const CSipPacket& rRequest) = 0;
};
