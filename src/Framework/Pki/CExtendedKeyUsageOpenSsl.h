// The extended-key-usage extension of a certificate: which purposes it lists.
#pragma once

#include "Framework/Pki/CCertificateExtension.h"

class CExtendedKeyUsageOpenSsl : public CCertificateExtension
{
public:
    enum EFlag : unsigned
    {
        eSERVER_AUTHENTICATION = 0x01,
        eCLIENT_AUTHENTICATION = 0x02,
        eEMAIL_PROTECTION = 0x04,
        eCODE_SIGNING = 0x08,
        eOCSP_SIGNING = 0x20,
        eTIME_STAMPING = 0x40
    };

    CExtendedKeyUsageOpenSsl() {}
    ~CExtendedKeyUsageOpenSsl() override {}

    // 1 when the extension lists the single purpose given, 2 otherwise (also for any value that
    // is not one purpose).
    QvResult GetFlag(unsigned uFlag) const;

    bool operator==(const CExtendedKeyUsageOpenSsl& rOther) const;
    bool operator!=(const CExtendedKeyUsageOpenSsl& rOther) const { return !(*this == rOther); }
};
