// The extended-key-usage extension: the class the rest of the system names.
#pragma once

#include "Framework/Pki/CExtendedKeyUsageOpenSsl.h"

class CExtendedKeyUsage : public CExtendedKeyUsageOpenSsl
{
public:
    CExtendedKeyUsage() {}
    ~CExtendedKeyUsage() override {}
};
