// A certificate extension: the class the rest of the system names.
#pragma once

#include "Framework/Pki/CCertificateExtensionOpenSsl.h"

class CCertificateExtension : public CCertificateExtensionOpenSsl
{
public:
    CCertificateExtension() {}
    ~CCertificateExtension() override {}
};
