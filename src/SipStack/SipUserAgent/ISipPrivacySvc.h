// The user agent's privacy policy: revealing headers stripped, privacy asked of the proxies, and
// received requests checked against the known privacy services.
#pragma once

#include "Framework/ECom/IEComUnknown.h"

class CSipPacket;
class CSipUri;
class ISipPrivacySvc;

inline constexpr SEComGuid IID_ISipPrivacySvc = MakeEComGuid("ISipPrivacySvc");

// Implemented by the layer above; called on the SIP core thread.
class ISipPrivacyMgr
{
public:
    // The manager may replace the request's opaque value.
    virtual void EvUncertifiedPrivacy(ISipPrivacySvc* pSvc, const CSipPacket& rRequest, void*& ropq) = 0;
    virtual void EvPrivacyDnsResolutionCompleted(ISipPrivacySvc* pSvc, bool bShared) = 0;

protected:
    virtual ~ISipPrivacyMgr() {}
};

class ISipPrivacySvc : public IEComUnknown
{
public:
    // Bits of the privacy values stated in the Privacy header.
    enum EPrivValue
    {
        ePRIV_HEADER = 1,
        ePRIV_SESSION = 2,
        ePRIV_USER = 4,
        ePRIV_NONE = 8,
        ePRIV_CRITICAL = 16,
        ePRIV_ID = 32
    };

    [[nodiscard]] virtual QvResult SetManager(ISipPrivacyMgr* pMgr) = 0;
    [[nodiscard]] virtual QvResult SetSharedPrivacyService(const CSipUri& rUri) = 0;
    [[nodiscard]] virtual QvResult SetInstancePrivacyService(const CSipUri& rUri) = 0;
    virtual QvResult AddProxyRequire(bool bAdd) = 0;
    [[nodiscard]] virtual QvResult SetPrivacyType(unsigned int uValues) = 0;
    virtual void EnableHeaderRemoval(bool bEnable) = 0;
    // The addresses the instance privacy service resolved to (0 while resolving or after a
    // failed resolution).
    virtual unsigned int GetInstancePrivacyServiceCount() const = 0;
};
