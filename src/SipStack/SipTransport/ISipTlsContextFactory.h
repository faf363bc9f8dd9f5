// The TLS contexts of the SIP transport: defaults for outgoing connections and for listening
// sockets, and contexts of their own for peer host names and local addresses. Every change
// reaches the TLS sockets that exist at once. Operations may be called from any thread and
// run on the transport thread.
#pragma once

#include "Framework/Basic/Result.h"
#include "Framework/ECom/IEComUnknown.h"

class CSocketAddr;
class CString;
class CTlsContext;

inline constexpr SEComGuid CLSID_CSipTlsContextFactory = MakeEComGuid("CSipTlsContextFactory");
inline constexpr SEComGuid IID_ISipTlsContextFactory = MakeEComGuid("ISipTlsContextFactory");

class ISipTlsContextFactory : public IEComUnknown
{
public:
    [[nodiscard]] virtual QvResult SetDefaultTlsClientContextS(const CTlsContext& rContext) = 0;
    [[nodiscard]] virtual QvResult SetDefaultTlsServerContextS(const CTlsContext& rContext) = 0;
    // Host names are compared ignoring case. 0x80000002 when the host (address) already has one.
    virtual QvResult AddTlsClientContextS(const CString& rstrHost, const CTlsContext& rContext) = 0;
    virtual QvResult AddTlsServerContextS(const CSocketAddr& rAddress, const CTlsContext& rContext) = 0;
    // 0x80000002 when the host (address) has none.
    virtual QvResult UpdateTlsClientContextS(const CString& rstrHost, const CTlsContext& rContext) = 0;
    virtual QvResult UpdateTlsServerContextS(const CSocketAddr& rAddress, const CTlsContext& rContext) = 0;
    virtual QvResult RemoveTlsClientContextS(const CString& rstrHost) = 0;
    virtual QvResult RemoveTlsServerContextS(const CSocketAddr& rAddress) = 0;
    virtual QvResult GetDefaultTlsClientContextS(CTlsContext& rContext) = 0;
    virtual QvResult GetDefaultTlsServerContextS(CTlsContext& rContext) = 0;
    virtual QvResult GetTlsClientContextS(const CString& rstrHost, CTlsContext& rContext) = 0;
    virtual QvResult GetTlsServerContextS(const CSocketAddr& rAddress, CTlsContext& rContext) = 0;
};
