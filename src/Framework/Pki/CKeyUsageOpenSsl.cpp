#include "Framework/Pki/CKeyUsageOpenSsl.h"

#include <openssl/asn1.h>
#include <openssl/objects.h>

#include "Framework/Crypto/CCrypto.h"
#include "Framework/Pki/ExtensionFlags.h"

namespace
{
const SExtensionFlag gs_astKeyUsageFlags[] = {
    {CKeyUsageOpenSsl::eDIGITAL_SIGNATURE, "Key usage digital signature settings are different."},
    {CKeyUsageOpenSsl::eNON_REPUDIATION, "Key usage non repudiation settings are different."},
    {CKeyUsageOpenSsl::eKEY_ENCIPHERMENT, "Key usage key encipherment settings are different."},
    {CKeyUsageOpenSsl::eDATA_ENCIPHERMENT, "Key usage data encipherment settings are different."},
    {CKeyUsageOpenSsl::eKEY_AGREEMENT, "Key usage key agreement settings are different."},
    {CKeyUsageOpenSsl::eKEY_CERT_SIGN, "Key usage certificate signing settings are different."},
    {CKeyUsageOpenSsl::eCRL_SIGN, "Key usage CRL signing settings are different."},
    {CKeyUsageOpenSsl::eENCIPHER_ONLY, "Key usage encipher only settings are different."},
    {CKeyUsageOpenSsl::eDECIPHER_ONLY, "Key usage decipher only settings are different."},
};
}  // namespace

QvResult CKeyUsageOpenSsl::GetFlag(unsigned uMask) const
{
    CScopedLock lock(m_pCrypto);
    if (m_x509.Get() == nullptr)
    {
        QvTrace2(0, &g_stFrameworkPki, "CKeyUsageOpenSsl(%p)::GetFlag-Invalid state.", this);
        return resFE_INVALID_STATE;
    }
    ASN1_BIT_STRING* pBits = static_cast<ASN1_BIT_STRING*>(DecodeLocked(NID_key_usage));
    if (pBits == nullptr)
    {
        return resFE_FAIL;
    }
    const unsigned char* puData = ASN1_STRING_get0_data(pBits);
    int nLength = ASN1_STRING_length(pBits);
    unsigned uValue = 0;
    if (nLength > 0)
    {
        uValue = puData[0];
    }
    if (nLength > 1)
    {
        uValue |= static_cast<unsigned>(puData[1]) << 8;
    }
    ASN1_BIT_STRING_free(pBits);
    return (uValue & uMask) == uMask ? 1 : 2;
}

bool CKeyUsageOpenSsl::operator==(const CKeyUsageOpenSsl& rOther) const
{
    return QvCompareExtensionFlags(*this, rOther, "CKeyUsageOpenSsl", gs_astKeyUsageFlags);
}
