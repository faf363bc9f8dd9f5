// The basic-constraints extension: the class the rest of the system names.
#pragma once

#include "Framework/Pki/CBasicConstraintsOpenSsl.h"

class CBasicConstraints : public CBasicConstraintsOpenSsl
{
public:
    CBasicConstraints() {}
    ~CBasicConstraints() override {}
};
