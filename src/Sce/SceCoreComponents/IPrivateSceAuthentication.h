// The user authentication as the component base uses it, and the challenged component's side.
#pragma once

#include "Framework/Cap/CString.h"
#include "Framework/ECom/IEComUnknown.h"
#include "Sce/SceCoreComponents/IPrivateSceChallengeSource.h"

inline constexpr SEComGuid IID_IPrivateSceAuthentication = MakeEComGuid("IPrivateSceAuthentication");

class IPrivateSceAuthentication : public IEComUnknown
{
public:
    virtual void EvCredentialsRequired(IPrivateSceChallengeSource* pSource, const CString& rstrService,
                                       const CString& rstrRealm, void* pOpaque) = 0;
    virtual void EvInvalidCredentials(IPrivateSceChallengeSource* pSource, const CString& rstrService,
                                      const CString& rstrRealm, void* pOpaque) = 0;
};
