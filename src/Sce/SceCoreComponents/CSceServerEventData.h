// The engine's per-request scratch record, carried as the request's opaque value between the
// user-agent services' callbacks that precede the request's own report; deleted by its last user.
#pragma once

#include "Framework/Basic/CSharedPtr.h"

class CNameAddr;
class IEComUnknown;

class CSceServerEventData
{
public:
    CSceServerEventData();
    virtual ~CSceServerEventData();
    CSceServerEventData(const CSceServerEventData&) = delete;
    CSceServerEventData& operator=(const CSceServerEventData&) = delete;

    // The call whose dialog an INVITE with Replaces replaces; a reference is held (null allowed).
    void SetEvReplacesReplacedCall(IEComUnknown* pCall);
    // With a reference added for the caller; null when none.
    void GetEvReplacesReplacedCall(IEComUnknown*& rpCall) const;
    // Takes ownership of both, deleting those held before.
    void StoreEvAssertedIdentityParam(CNameAddr* pSip, CNameAddr* pTel);
    // Hands both over (ownership passes) and clears them.
    void RetrieveEvAssertedIdentityParam(CNameAddr*& rpSip, CNameAddr*& rpTel);

    bool m_bEarlyOnly;
    bool m_bUncertifiedPrivacy;
    bool m_bUntrustedProxy;

private:
    CSharedPtr<IEComUnknown> m_spReplacedCall;
    CNameAddr* m_pSip;
    CNameAddr* m_pTel;
};
