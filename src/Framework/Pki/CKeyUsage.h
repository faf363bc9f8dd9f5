// The key-usage extension: the class the rest of the system names.
#pragma once

#include "Framework/Pki/CKeyUsageOpenSsl.h"

class CKeyUsage : public CKeyUsageOpenSsl
{
public:
    CKeyUsage() {}
    ~CKeyUsage() override {}
};
