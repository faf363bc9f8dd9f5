// A certificate's subject name: the class the rest of the system names.
#pragma once

#include "Framework/Pki/CCertificateSubjectOpenSsl.h"

class CCertificateSubject : public CCertificateSubjectOpenSsl
{
public:
    CCertificateSubject() {}
    ~CCertificateSubject() override {}
};
