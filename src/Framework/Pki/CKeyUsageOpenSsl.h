// The key-usage extension of a certificate, read flag by flag.
#pragma once

#include "Framework/Pki/CCertificateExtension.h"

class CKeyUsageOpenSsl : public CCertificateExtension
{
public:
    // Masks in OpenSSL's key-usage encoding.
    enum EFlag : unsigned
    {
        eDIGITAL_SIGNATURE = 0x80,
        eNON_REPUDIATION = 0x40,
        eKEY_ENCIPHERMENT = 0x20,
        eDATA_ENCIPHERMENT = 0x10,
        eKEY_AGREEMENT = 0x08,
        eKEY_CERT_SIGN = 0x04,
        eCRL_SIGN = 0x02,
        eENCIPHER_ONLY = 0x01,
        eDECIPHER_ONLY = 0x8000
    };

    CKeyUsageOpenSsl() {}
    ~CKeyUsageOpenSsl() override {}

    // 1 when every bit of the mask is set, 2 when not.
    QvResult GetFlag(unsigned uMask) const;

    bool operator==(const CKeyUsageOpenSsl& rOther) const;
    bool operator!=(const CKeyUsageOpenSsl& rOther) const { return !(*this == rOther); }
};
