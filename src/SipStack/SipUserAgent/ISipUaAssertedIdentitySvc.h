// Asserted identity within a trust domain: preferred identities on the way out, asserted
// identities of trusted proxies on the way in.
#pragma once

#include "Framework/Cap/CVector.h"
#include "Framework/ECom/IEComUnknown.h"

class CNameAddr;
class CSipPacket;
class CSipUri;
class ISipClientEventControl;
class ISipUaAssertedIdentitySvc;

inline constexpr SEComGuid IID_ISipUaAssertedIdentitySvc = MakeEComGuid("ISipUaAssertedIdentitySvc");

// Implemented by the layer above; called on the SIP core thread.
class ISipUaAssertedIdentityMgr
{
public:
    virtual void EvUntrustedProxy(ISipUaAssertedIdentitySvc* pSvc, const CSipPacket& rRequest, void*& ropq) = 0;
    virtual void EvUntrustedProxy(ISipUaAssertedIdentitySvc* pSvc, ISipClientEventControl* pCtrl,
                                  const CSipPacket& rResponse) = 0;
    // The identities point into the message and live for the call.
    virtual void EvAssertedIdentity(ISipUaAssertedIdentitySvc* pSvc, const CNameAddr* pSipIdentity,
                                    const CNameAddr* pTelIdentity, bool bPrivacyId, const CSipPacket& rRequest,
                                    void*& ropq) = 0;
    virtual void EvAssertedIdentity(ISipUaAssertedIdentitySvc* pSvc, const CNameAddr* pSipIdentity,
                                    const CNameAddr* pTelIdentity, bool bPrivacyId, ISipClientEventControl* pCtrl,
                                    const CSipPacket& rResponse) = 0;
    // The request was already answered 400.
    virtual void EvInvalidAssertedIdentity(ISipUaAssertedIdentitySvc* pSvc, const CSipPacket& rRequest, void* opq,
                                           int nResult) = 0;
    virtual void EvInvalidAssertedIdentity(ISipUaAssertedIdentitySvc* pSvc, ISipClientEventControl* pCtrl,
                                           const CSipPacket& rResponse, int nResult) = 0;
    virtual void EvTrustedProxyDnsResolutionCompleted(ISipUaAssertedIdentitySvc* pSvc, bool bShared) = 0;

protected:
    virtual ~ISipUaAssertedIdentityMgr() {}
};

class ISipUaAssertedIdentitySvc : public IEComUnknown
{
public:
    [[nodiscard]] virtual QvResult SetManager(ISipUaAssertedIdentityMgr* pMgr) = 0;
    [[nodiscard]] virtual QvResult SetSharedTrustedProxy(const CSipUri& rUri) = 0;
    [[nodiscard]] virtual QvResult SetSharedTrustedProxy(const CVector<CSipUri>& rvecUris) = 0;
    [[nodiscard]] virtual QvResult SetInstanceTrustedProxy(const CSipUri& rUri) = 0;
    [[nodiscard]] virtual QvResult SetInstanceTrustedProxy(const CVector<CSipUri>& rvecUris) = 0;
    [[nodiscard]] virtual QvResult SetPreferredIdentities(const CNameAddr* pSipIdentity,
                                                          const CNameAddr* pTelIdentity) = 0;
};
