// Diffie-Hellman parameters and keys: the class the rest of the system names.
#pragma once

#include "Framework/Crypto/CDiffieHellmanOpenSsl.h"

class CDiffieHellman : public CDiffieHellmanOpenSsl
{
public:
    CDiffieHellman() {}
    CDiffieHellman(const CDiffieHellman& rOther) : CDiffieHellmanOpenSsl(rOther) {}
    CDiffieHellman& operator=(const CDiffieHellman& rOther)
    {
        CDiffieHellmanOpenSsl::operator=(rOther);
        return *this;
    }
    ~CDiffieHellman() override {}
};
