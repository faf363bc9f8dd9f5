// Access to the OpenSSL connection of a TLS socket; the pointer may be used only on the
// socket's servicing thread.
#pragma once

#include "Framework/ECom/IEComUnknown.h"

struct ssl_st;

inline constexpr SEComGuid IID_IAsyncTlsOpenSsl = MakeEComGuid("IAsyncTlsOpenSsl");

class IAsyncTlsOpenSsl : public IEComUnknown
{
public:
    virtual QvResult GetSsl(const ssl_st** ppSsl) const = 0;
};
