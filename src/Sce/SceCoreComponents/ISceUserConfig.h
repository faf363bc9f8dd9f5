// One account's configuration: its address of record, routes, contact identity, forced Contact,
// TEL URI handling and instance identifier. The parts registered as per-user configuration
// classes are reached by querying it for their interfaces.
#pragma once

#include "Framework/Cap/CString.h"
#include "Framework/ECom/IEComUnknown.h"
#include "Rtp/MteiContract/ISceUserConfigRegistry.h"

class CNameAddr;
class CSipHeader;

inline constexpr SEComGuid IID_ISceUserConfig = MakeEComGuid("ISceUserConfig");

class ISceUserConfig : public IEComUnknown
{
public:
    enum EServiceRouteTreatment
    {
        eSERVICE_ROUTE_DEFAULT = 0,
        eSERVICE_ROUTE_SERVICE_ONLY = 1,
        eSERVICE_ROUTE_PRELOADED_THEN_SERVICE = 2
    };
    enum ETelUriBehavior
    {
        eTELURI_RESOLVE_ENUM = 0,
        eTELURI_DONTRESOLVE = 1
    };

    virtual void SetInstanceId(const CString& rstrInstanceId) = 0;
    virtual const CString& GetInstanceId() const = 0;
    virtual void SetUserAddress(const CNameAddr& rAddress) = 0;
    virtual const CNameAddr& GetUserAddress() const = 0;
    // A Route chain or null, owned from then on; another type: 0x80000003, not taken.
    [[nodiscard]] virtual QvResult SetPreLoadedRoute(CSipHeader* pRoute) = 0;
    virtual const CSipHeader* GetPreLoadedRoute() const = 0;
    // A Route or Service-Route chain or null (stored as Route headers); another type:
    // 0x80000003, not taken.
    [[nodiscard]] virtual QvResult SetServiceRoute(CSipHeader* pRoute) = 0;
    virtual const CSipHeader* GetServiceRoute() const = 0;
    virtual void SetServiceRouteTreatment(EServiceRouteTreatment eTreatment) = 0;
    virtual EServiceRouteTreatment GetServiceRouteTreatment() const = 0;
    virtual void SetLocalContactIdentity(const CString& rstrIdentity) = 0;
    virtual const CString& GetLocalContactIdentity() const = 0;
    // A Contact or null, owned from then on; another type: 0x80000003 and deleted.
    [[nodiscard]] virtual QvResult SetForcedContact(CSipHeader* pContact) = 0;
    virtual const CSipHeader* GetForcedContact() const = 0;
    virtual void SetTelUriBehavior(ETelUriBehavior eBehavior) = 0;
    virtual ETelUriBehavior GetTelUriBehavior() const = 0;
    virtual void SetOpaque(void* pOpaque) = 0;
    virtual void* GetOpaque() = 0;
    // For a holder that this configuration keeps alive through one of its parts.
    virtual unsigned IncrementNumCircularReferences() = 0;
    // For such a holder that lets go other than through the configuration's termination (its
    // connection ended on its own).
    virtual unsigned DecrementNumCircularReferences() = 0;
};
