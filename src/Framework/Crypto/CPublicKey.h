// A public key: the class the rest of the system names.
#pragma once

#include "Framework/Crypto/CPublicKeyOpenSsl.h"

class CPublicKey : public CPublicKeyOpenSsl
{
public:
    CPublicKey() {}
    ~CPublicKey() override {}
};
