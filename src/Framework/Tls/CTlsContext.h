// The configuration of one TLS endpoint: whether the peer is authenticated (and for which host
// name), the endpoint's own certificate chain, the cipher list, ephemeral Diffie-Hellman
// parameters, the accepted protocol versions and the trusted certificates. Getters hand out
// copies and setters copy in, each under the context's mutex.
//
// Defaults are the safe ones: the peer is authenticated (against the trusted certificates, or
// the system's store when none are given, or both when asked), TLS 1.2 and 1.3 only, and a
// cipher list without anonymous, null, MD5 or RC4 suites.
#pragma once

#include "Framework/Cap/CString.h"
#include "Framework/Cap/CVector.h"
#include "Framework/Crypto/CDiffieHellman.h"
#include "Framework/Kernel/CMutex.h"
#include "Framework/Pki/CCertificate.h"
#include "Framework/Pki/CCertificateChain.h"
#include "Framework/Tls/ETlsVersion.h"

class CTlsContext
{
public:
    static constexpr const char* pszDEFAULT_CIPHERS = "HIGH:!aNULL:!eNULL:!MD5:!RC4";

    CTlsContext();
    CTlsContext(const CTlsContext& rOther);
    // The defaults, then a copy of the other when it is not null.
    explicit CTlsContext(const CTlsContext* pOther);
    virtual ~CTlsContext();

    CTlsContext& operator=(const CTlsContext& rOther);

    // Turning authentication off is an explicit choice: the peer's certificate is then neither
    // verified nor checked against the host name (the approval event still shows it).
    void SetPeerAuthentication(bool bAuthenticatePeer);
    void SetProtocolVersions(const CVector<ETlsVersion>* pveceProtocolVersions);
    void SetCertificateChain(const CCertificateChain* pCertificateChain);
    void SetCiphers(const CString* pstrCiphers);
    void SetEphemeralDiffieHellman(const CDiffieHellman* pEphemeralDiffieHellman);
    void SetTrustedCertificates(const CVector<CCertificate>* pvecTrustedCertificates);
    // Keeps the system's store trusted besides the trusted certificates given (they replace it
    // otherwise). Off by default.
    void SetSystemStoreTrusted(bool bSystemStoreTrusted);
    // The name a client expects in the server's certificate, also sent as the server name
    // indication. Empty: the certificate must be issued for the connected address.
    void SetPeerHostName(const CString* pstrPeerHostName);

    void GetPeerAuthentication(bool* pbAuthenticatePeer) const;
    void GetCertificateChain(CCertificateChain* pCertificateChain) const;
    void GetCiphers(CString* pstrCiphers) const;
    void GetEphemeralDiffieHellman(CDiffieHellman* pEphemeralDiffieHellman) const;
    void GetProtocolVersions(CVector<ETlsVersion>* pveceProtocolVersions) const;
    void GetTrustedCertificates(CVector<CCertificate>* pvecTrustedCertificates) const;
    void GetSystemStoreTrusted(bool* pbSystemStoreTrusted) const;
    void GetPeerHostName(CString* pstrPeerHostName) const;

private:
    void SetDefaults();

    mutable CMutex m_mutex;
    bool m_bAuthenticatePeer;
    CCertificateChain m_certificateChain;
    CString m_strCiphers;
    CDiffieHellman m_ephemeralDiffieHellman;
    CVector<ETlsVersion> m_veceProtocolVersions;
    CVector<CCertificate> m_vecTrustedCertificates;
    bool m_bSystemStoreTrusted;
    CString m_strPeerHostName;
};
