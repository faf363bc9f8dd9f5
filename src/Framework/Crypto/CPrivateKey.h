// A private key: the class the rest of the system names.
#pragma once

#include "Framework/Crypto/CPrivateKeyOpenSsl.h"

class CPrivateKey : public CPrivateKeyOpenSsl
{
public:
    CPrivateKey() {}
    explicit CPrivateKey(const CPrivateKeyOpenSsl* pOther) : CPrivateKeyOpenSsl(pOther) {}
    ~CPrivateKey() override {}
};
