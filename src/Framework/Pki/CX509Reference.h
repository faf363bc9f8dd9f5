// One counted reference on an OpenSSL certificate, shared by copies. Taking and dropping it
// happens under the crypto mutex (CCrypto), so that reference counts never change at the same
// time from two threads.
#pragma once

#include <openssl/types.h>

class CCrypto;

class CX509Reference
{
public:
    CX509Reference();
    CX509Reference(const CX509Reference& rOther);
    CX509Reference& operator=(const CX509Reference& rOther);
    ~CX509Reference();

    // Takes a reference to the certificate (null: none) and drops the one held before.
    void Set(X509* pX509);
    // Holds the already counted reference given (as a parser returns it).
    void Adopt(X509* pX509);
    X509* Get() const { return m_pX509; }
    CCrypto* GetCrypto() const { return m_pCrypto; }

private:
    CCrypto* m_pCrypto;
    X509* m_pX509;
};
