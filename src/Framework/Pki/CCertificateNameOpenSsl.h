// What the subject and issuer views of a certificate share: a reference to the certificate and
// the reading of one name's attributes. Each view holds its own reference, so it stays valid
// after the certificate object that handed it out is gone.
#pragma once

#include <openssl/types.h>

#include "Framework/Basic/Result.h"
#include "Framework/Pki/CX509Reference.h"

class CCrypto;
class CString;

class CCertificateNameOpenSsl
{
public:
    // OpenSSL's numbers of the name attributes the system reads.
    enum EName : int
    {
        eCOMMON_NAME = 13,
        eCOUNTRY_NAME = 14,
        eLOCALITY_NAME = 15,
        eSTATE_OR_PROVINCE_NAME = 16,
        eORGANIZATION_NAME = 17,
        eORGANIZATIONAL_UNIT_NAME = 18
    };

    virtual ~CCertificateNameOpenSsl();

    // Holds a reference to the certificate (dropping the one held before); 0x80000003 for null.
    QvResult Initialize(X509* pX509);
    // The text of the first entry with the attribute (at most 255 characters); *pbFound tells
    // whether there is one.
    QvResult GetName(EName eAttribute, CString* pstrText, bool* pbFound) const;

protected:
    // bSubject: a view of the subject name, else of the issuer name.
    explicit CCertificateNameOpenSsl(bool bSubject);
    CCertificateNameOpenSsl(const CCertificateNameOpenSsl& rOther) = default;
    CCertificateNameOpenSsl& operator=(const CCertificateNameOpenSsl& rOther) = default;

    // The six attributes compare alike (exact text, presence).
    bool IsEqual(const CCertificateNameOpenSsl& rOther) const;
    // Under the crypto mutex: the viewed name, or null.
    X509_NAME* GetNameLocked() const;
    const char* ClassName() const;

    CCrypto* m_pCrypto;
    CX509Reference m_x509;
    bool m_bSubject;
};
