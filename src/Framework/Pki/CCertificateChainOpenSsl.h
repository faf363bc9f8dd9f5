// A certificate chain built from OpenSSL's certificate stacks (a TLS peer's chain).
#pragma once

#include <openssl/types.h>

#include "Framework/Pki/CCertificateChainBase.h"

struct stack_st_X509;

class CCertificateChainOpenSsl : public CCertificateChainBase
{
public:
    CCertificateChainOpenSsl();
    CCertificateChainOpenSsl(const CCertificateChainOpenSsl& rOther) : CCertificateChainBase(rOther) {}
    CCertificateChainOpenSsl& operator=(const CCertificateChainOpenSsl& rOther);
    ~CCertificateChainOpenSsl() override;

    // Appends the stack's certificates, from index 0, while each continues the chain (roots
    // allowed). A certificate that does not fit is reported through the assertion handler and
    // ends the walk; what was added stays.
    void Set(const stack_st_X509* pStack);
    // The same with the peer's own certificate offered first; nothing happens without it.
    void Set(const stack_st_X509* pStack, X509* pPeerCertificate);

private:
    void AppendStack(const stack_st_X509* pStack, QvResult res);
};
