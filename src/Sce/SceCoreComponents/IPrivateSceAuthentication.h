// The user authentication as the component base uses it, and the challenged component's side.
#pragma once

#include "Framework/Cap/CString.h"
#include "Framework/ECom/IEComUnknown.h"

inline constexpr SEComGuid IID_IPrivateSceAuthentication = MakeEComGuid("IPrivateSceAuthentication");
inline constexpr SEComGuid IID_IPrivateSceChallengeSource = MakeEComGuid("IPrivateSceChallengeSource");

class IPrivateSceChallengeSource : public IEComUnknown
{
public:
    virtual QvResult SetCredentials(const CString& rstrRealm, const CString& rstrUserName, const CString& rstrPassword,
                                    void* pOpaque) = 0;
    // The component gives up authenticating that challenge.
    virtual void CancelAuthentication(const CString& rstrRealm, void* pOpaque) = 0;
};

class IPrivateSceAuthentication : public IEComUnknown
{
public:
    virtual void EvCredentialsRequired(IPrivateSceChallengeSource* pSource, const CString& rstrService,
                                       const CString& rstrRealm, void* pOpaque) = 0;
    virtual void EvInvalidCredentials(IPrivateSceChallengeSource* pSource, const CString& rstrService,
                                      const CString& rstrRealm, void* pOpaque) = 0;
};
