// The OpenSSL implementation of MD5: one running digest context.
#pragma once

#include "Framework/Crypto/CDigestOpenSsl.h"

class CMd5OpenSsl : public CDigestOpenSsl
{
public:
    CMd5OpenSsl() : CDigestOpenSsl(1, 16, resFE_FAIL, &QvOpenSslMd5) {}
    ~CMd5OpenSsl() override {}
};
