// A challenged component, as the user authentication answers it: credentials for the realm of
// an opaque challenge, or none.
#pragma once

#include "Framework/Cap/CString.h"
#include "Framework/ECom/IEComUnknown.h"

inline constexpr SEComGuid IID_IPrivateSceChallengeSource = MakeEComGuid("IPrivateSceChallengeSource");

class IPrivateSceChallengeSource : public IEComUnknown
{
public:
    [[nodiscard]] virtual QvResult SetCredentials(const CString& rstrRealm, const CString& rstrUserName,
                                                  const CString& rstrPassword, void* pOpaque) = 0;
    // The component gives up authenticating that challenge.
    virtual void CancelAuthentication(const CString& rstrRealm, void* pOpaque) = 0;
};
