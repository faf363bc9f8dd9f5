// A view of a certificate's subject name.
#pragma once

#include "Framework/Pki/CCertificateNameOpenSsl.h"

template <class T>
class CVector;

class CCertificateSubjectOpenSsl : public CCertificateNameOpenSsl
{
public:
    CCertificateSubjectOpenSsl() : CCertificateNameOpenSsl(true) {}
    CCertificateSubjectOpenSsl(const CCertificateSubjectOpenSsl& rOther) : CCertificateNameOpenSsl(rOther) {}
    CCertificateSubjectOpenSsl& operator=(const CCertificateSubjectOpenSsl& rOther)
    {
        CCertificateNameOpenSsl::operator=(rOther);
        return *this;
    }
    ~CCertificateSubjectOpenSsl() override {}

    // Every entry with the attribute, in the order of the name (texts up to a NUL, unconverted;
    // entries without data skipped).
    QvResult GetNames(EName eAttribute, CVector<CString>* pvecstrOut) const;

    bool operator==(const CCertificateSubjectOpenSsl& rOther) const { return IsEqual(rOther); }
    bool operator!=(const CCertificateSubjectOpenSsl& rOther) const { return !IsEqual(rOther); }
};
