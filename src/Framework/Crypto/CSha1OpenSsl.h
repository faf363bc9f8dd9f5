// The OpenSSL implementation of SHA-1: one running digest context.
#pragma once

#include "Framework/Crypto/CDigestOpenSsl.h"

class CSha1OpenSsl : public CDigestOpenSsl
{
public:
    CSha1OpenSsl() : CDigestOpenSsl(2, 20, resFE_INVALID_ARGUMENT, &QvOpenSslSha1) {}
    ~CSha1OpenSsl() override {}
};
