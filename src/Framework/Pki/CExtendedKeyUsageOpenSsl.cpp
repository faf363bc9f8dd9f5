#include "Framework/Pki/CExtendedKeyUsageOpenSsl.h"

#include <openssl/objects.h>
#include <openssl/x509v3.h>

#include "Framework/Crypto/CCrypto.h"
#include "Framework/Pki/ExtensionFlags.h"

namespace
{
const SExtensionFlag gs_astExtendedKeyUsageFlags[] = {
    {CExtendedKeyUsageOpenSsl::eSERVER_AUTHENTICATION,
     "Extended key usage server authentication settings are different."},
    {CExtendedKeyUsageOpenSsl::eCLIENT_AUTHENTICATION,
     "Extended key usage client authentication settings are different."},
    {CExtendedKeyUsageOpenSsl::eEMAIL_PROTECTION, "Extended key usage e-mail protection settings are different."},
    {CExtendedKeyUsageOpenSsl::eCODE_SIGNING, "Extended key usage code signing settings are different."},
    {CExtendedKeyUsageOpenSsl::eOCSP_SIGNING, "Extended key usage OCSP signing settings are different."},
    {CExtendedKeyUsageOpenSsl::eTIME_STAMPING, "Extended key usage time stamping settings are different."},
};

int PurposeNid(unsigned uFlag)
{
    switch (uFlag)
    {
    case CExtendedKeyUsageOpenSsl::eSERVER_AUTHENTICATION: return NID_server_auth;
    case CExtendedKeyUsageOpenSsl::eCLIENT_AUTHENTICATION: return NID_client_auth;
    case CExtendedKeyUsageOpenSsl::eEMAIL_PROTECTION: return NID_email_protect;
    case CExtendedKeyUsageOpenSsl::eCODE_SIGNING: return NID_code_sign;
    case CExtendedKeyUsageOpenSsl::eOCSP_SIGNING: return NID_OCSP_sign;
    case CExtendedKeyUsageOpenSsl::eTIME_STAMPING: return NID_time_stamp;
    default: return NID_undef;
    }
}
}  // namespace

QvResult CExtendedKeyUsageOpenSsl::GetFlag(unsigned uFlag) const
{
    CScopedLock lock(m_pCrypto);
    if (m_x509.Get() == nullptr)
    {
        QvTrace2(0, &g_stFrameworkPki, "CExtendedKeyUsageOpenSsl(%p)::GetFlag-Invalid state.", this);
        return resFE_INVALID_STATE;
    }
    EXTENDED_KEY_USAGE* pUsage = static_cast<EXTENDED_KEY_USAGE*>(DecodeLocked(NID_ext_key_usage));
    if (pUsage == nullptr)
    {
        return resFE_FAIL;
    }
    const int nWanted = PurposeNid(uFlag);
    bool bListed = false;
    for (int n = 0; nWanted != NID_undef && n < sk_ASN1_OBJECT_num(pUsage) && !bListed; ++n)
    {
        bListed = OBJ_obj2nid(sk_ASN1_OBJECT_value(pUsage, n)) == nWanted;
    }
    EXTENDED_KEY_USAGE_free(pUsage);
    return bListed ? 1 : 2;
}

bool CExtendedKeyUsageOpenSsl::operator==(const CExtendedKeyUsageOpenSsl& rOther) const
{
    return QvCompareExtensionFlags(*this, rOther, "CExtendedKeyUsageOpenSsl", gs_astExtendedKeyUsageFlags);
}
