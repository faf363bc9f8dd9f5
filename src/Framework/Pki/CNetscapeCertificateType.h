// The Netscape certificate-type extension of a certificate, read flag by flag.
#pragma once

#include "Framework/Pki/CCertificateExtension.h"

class CNetscapeCertificateType : public CCertificateExtension
{
public:
    // Masks of the first byte.
    enum EFlag : unsigned
    {
        eSSL_CLIENT = 0x80,
        eSSL_SERVER = 0x40,
        eSMIME = 0x20,
        eOBJECT_SIGNING = 0x10,
        eSSL_CA = 0x04,
        eSMIME_CA = 0x02,
        eOBJECT_SIGNING_CA = 0x01
    };

    CNetscapeCertificateType() {}
    ~CNetscapeCertificateType() override {}

    // 1 when every bit of the mask is set in the first byte, 2 when not (also for no bits).
    QvResult GetFlag(unsigned uMask) const;

    bool operator==(const CNetscapeCertificateType& rOther) const;
    bool operator!=(const CNetscapeCertificateType& rOther) const { return !(*this == rOther); }
};
