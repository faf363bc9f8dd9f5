#include "Framework/Pki/CNetscapeCertificateType.h"

#include <openssl/asn1.h>
#include <openssl/objects.h>

#include "Framework/Crypto/CCrypto.h"
#include "Framework/Pki/ExtensionFlags.h"

namespace
{
const SExtensionFlag gs_astCertificateTypeFlags[] = {
    {CNetscapeCertificateType::eSSL_CLIENT, "Netscape certificate type client authentication settings are different."},
    {CNetscapeCertificateType::eSSL_SERVER, "Netscape certificate type server authentication settings are different."},
    {CNetscapeCertificateType::eSMIME, "Netscape certificate type S/MIME settings are different."},
    {CNetscapeCertificateType::eOBJECT_SIGNING, "Netscape certificate type object signing settings are different."},
    {CNetscapeCertificateType::eSSL_CA, "Netscape certificate type SSL CA settings are different."},
    {CNetscapeCertificateType::eSMIME_CA, "Netscape certificate type S/MIME CA settings are different."},
    {CNetscapeCertificateType::eOBJECT_SIGNING_CA,
     "Netscape certificate type object signing CA settings are different."},
};
}  // namespace

QvResult CNetscapeCertificateType::GetFlag(unsigned uMask) const
{
    CScopedLock lock(m_pCrypto);
    if (m_x509.Get() == nullptr)
    {
        QvTrace2(0, &g_stFrameworkPki, "CNetscapeCertificateType(%p)::GetFlag-Invalid state.", this);
        return resFE_INVALID_STATE;
    }
    ASN1_BIT_STRING* pBits = static_cast<ASN1_BIT_STRING*>(DecodeLocked(NID_netscape_cert_type));
    if (pBits == nullptr)
    {
        return resFE_FAIL;
    }
    bool bSet = ASN1_STRING_length(pBits) > 0 && (ASN1_STRING_get0_data(pBits)[0] & uMask) == uMask;
    ASN1_BIT_STRING_free(pBits);
    return bSet ? 1 : 2;
}

bool CNetscapeCertificateType::operator==(const CNetscapeCertificateType& rOther) const
{
    return QvCompareExtensionFlags(*this, rOther, "CNetscapeCertificateType", gs_astCertificateTypeFlags);
}
