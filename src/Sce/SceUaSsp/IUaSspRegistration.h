// One account's registration, as the phone engine drives it: configure, Register, Refresh,
// Unregister, Terminate. Every change of state arrives through IUaSspRegistrationMgr.
#pragma once

#include "Framework/ECom/IEComUnknown.h"

class ISceUserConfig;
class IUaSspRegistrationMgr;

inline constexpr SEComGuid IID_IUaSspRegistration = MakeEComGuid("IUaSspRegistration");
inline constexpr SEComGuid CLSID_CUaSspRegistration = MakeEComGuid("CUaSspRegistration");

class IUaSspRegistration : public IEComUnknown
{
public:
    // Not referenced; 0x80000003 for null.
    [[nodiscard]] virtual QvResult SetManager(IUaSspRegistrationMgr* pMgr) = 0;
    // The user configuration with its registration part; once only.
    [[nodiscard]] virtual QvResult SetConfiguration(IEComUnknown* pUserConfig) = 0;
    // With a reference added, or null.
    virtual void GetConfiguration(ISceUserConfig*& rpUserConfig) = 0;
    virtual void SetOpaque(void* pOpaque) = 0;
    virtual void* GetOpaque() = 0;
    // 0 once the REGISTER is handed to the stack; the outcome is reported.
    virtual QvResult Register() = 0;
    virtual QvResult Refresh() = 0;
    virtual QvResult Unregister() = 0;
    // With bWait, an outstanding REGISTER completes first. Reports eREG_TERMINATED once.
    virtual void Terminate(bool bWait) = 0;
    // An interface of the reg-event subscriber other than ISceSubscriber itself.
    virtual QvResult QuerySubscriber(const SEComGuid* pIid, void** ppInterface) = 0;
};
