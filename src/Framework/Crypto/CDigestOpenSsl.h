// State and operations shared by the OpenSSL hash implementations (CSha1OpenSsl, CMd5OpenSsl):
// one running digest context.
#pragma once

#include <stdint.h>

#include "Framework/Basic/Result.h"
#include "Framework/Crypto/OpenSslAdapter.h"

class CBlob;
class CHash;

class CDigestOpenSsl
{
public:
    virtual ~CDigestOpenSsl();
    CDigestOpenSsl(const CDigestOpenSsl&) = delete;
    CDigestOpenSsl& operator=(const CDigestOpenSsl&) = delete;

    // Accepts 0 (the own algorithm) and the own algorithm's number; 0x80000003 otherwise.
    QvResult Begin(unsigned uAlgorithm);
    QvResult Update(const uint8_t* puData, unsigned uSize);
    QvResult End(uint8_t* puDigest);
    QvResult Update(const CBlob* pData);
    // The blob holds exactly the digest afterwards.
    QvResult End(CBlob* pDigest);
    // Continues from the other hash's running state: 0 for null (nothing done), 0x80000003 for
    // another algorithm, 0x80000002 when it runs no digest.
    QvResult CopyStateFrom(const CHash* pOther);

    unsigned GetDigestSize() const { return m_uDigestSize; }

protected:
    typedef const EVP_MD* (*PFNGetMd)();
    // resBadArgument: what a null buffer or a blob without storage gives (differs per class).
    CDigestOpenSsl(unsigned uAlgorithm, unsigned uDigestSize, QvResult resBadArgument, PFNGetMd pfnGetMd);

private:
    CQvEvpDigest m_digest;
    const unsigned m_uAlgorithm;
    const unsigned m_uDigestSize;
    const QvResult m_resBadArgument;
    const PFNGetMd m_pfnGetMd;
};
