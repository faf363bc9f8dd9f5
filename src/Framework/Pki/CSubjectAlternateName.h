// The subject-alternative-name extension of a certificate.
#pragma once

#include "Framework/Pki/CAlternateName.h"

class CSubjectAlternateName : public CAlternateName
{
public:
    CSubjectAlternateName() {}
    ~CSubjectAlternateName() override {}
};
