// A user's credentials and the challenges that wait for them, for the application; and the
// application's manager that is asked once per realm.
#pragma once

#include "Framework/Cap/CString.h"
#include "Framework/ECom/IEComUnknown.h"

class ISceUserAuthentication;

inline constexpr SEComGuid IID_ISceUserAuthentication = MakeEComGuid("ISceUserAuthentication");
inline constexpr SEComGuid CLSID_CSceUserAuthentication = MakeEComGuid("CSceUserAuthentication");

class ISceUserAuthenticationMgr
{
public:
    // Answered, at once or later, with AddCredentials or CancelAuthentication for the realm.
    virtual void EvChallenged(ISceUserAuthentication* pAuthentication, const CString& rstrRealm,
                              const CString& rstrService) = 0;

protected:
    virtual ~ISceUserAuthenticationMgr() {}
};

class ISceUserAuthentication : public IEComUnknown
{
public:
    // Once: 0x80000003 for null, 0x80000002 when set already.
    [[nodiscard]] virtual QvResult SetManager(ISceUserAuthenticationMgr* pMgr) = 0;
    // Service "ALL" serves every service.
    virtual void AddCredentials(const CString& rstrRealm, const CString& rstrUserName, const CString& rstrPassword,
                                const CString& rstrService) = 0;
    virtual void ResetCredentials() = 0;
    virtual void CancelAuthentication(const CString& rstrRealm, const CString& rstrService) = 0;
    // Credentials answer only the account's realms: the user address's domain and those added
    // here (the registrar's challenge realm, realms the application trusts). Another realm's
    // challenge is cancelled at once, never reported.
    virtual void AddAllowedRealm(const CString& rstrRealm) = 0;
};
