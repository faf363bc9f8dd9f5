// A private key attached to a certificate and handed to OpenSSL as the key of the endpoint's
// own certificate. Holds one reference on an OpenSSL key; copies share it. Every access holds
// the crypto mutex (CCrypto). SetKey serves the code that loads the endpoint's key.
#pragma once

#include "Framework/Crypto/CEvpKeyOpenSsl.h"

class CPrivateKeyOpenSsl : public CEvpKeyOpenSsl
{
public:
    CPrivateKeyOpenSsl() : CEvpKeyOpenSsl("CPrivateKeyOpenSsl") {}
    // Assigns from pOther when it is not null.
    explicit CPrivateKeyOpenSsl(const CPrivateKeyOpenSsl* pOther) : CEvpKeyOpenSsl("CPrivateKeyOpenSsl")
    {
        if (pOther != nullptr)
        {
            CEvpKeyOpenSsl::operator=(*pOther);
        }
    }
    CPrivateKeyOpenSsl(const CPrivateKeyOpenSsl& rOther) : CEvpKeyOpenSsl(rOther) {}
    CPrivateKeyOpenSsl& operator=(const CPrivateKeyOpenSsl& rOther)
    {
        CEvpKeyOpenSsl::operator=(rOther);
        return *this;
    }
    ~CPrivateKeyOpenSsl() override {}
};
