#include "Framework/Tls/CTlsContext.h"

#include "Framework/Basic/QvAssert.h"
#include "Framework/Tls/TlsTrace.h"

CTlsContext::CTlsContext()
{
    QvTrace6(0, &g_stFrameworkTlsCTlsContext, "CTlsContext(%p)::CTlsContext()", this);
    SetDefaults();
}

CTlsContext::CTlsContext(const CTlsContext& rOther)
{
    QvTrace6(0, &g_stFrameworkTlsCTlsContext, "CTlsContext(%p)::CTlsContext(%p)", this, &rOther);
    SetDefaults();
    *this = rOther;
}

CTlsContext::CTlsContext(const CTlsContext* pOther)
{
    QvTrace6(0, &g_stFrameworkTlsCTlsContext, "CTlsContext(%p)::CTlsContext(%p)", this, pOther);
    SetDefaults();
    if (pOther != nullptr)
    {
        *this = *pOther;
    }
}

CTlsContext::~CTlsContext()
{
    QvTrace6(0, &g_stFrameworkTlsCTlsContext, "CTlsContext(%p)::~CTlsContext()", this);
}

void CTlsContext::SetDefaults()
{
    m_bAuthenticatePeer = true;
    m_bSystemStoreTrusted = false;
    m_strCiphers = pszDEFAULT_CIPHERS;
    m_veceProtocolVersions.ReserveCapacity(2);
    m_veceProtocolVersions.Append(eTLS_VERSION_TLS_1_2);
    m_veceProtocolVersions.Append(eTLS_VERSION_TLS_1_3);
}

CTlsContext& CTlsContext::operator=(const CTlsContext& rOther)
{
    QvTrace6(0, &g_stFrameworkTlsCTlsContext, "CTlsContext(%p)::operator=(%p)", this, &rOther);
    if (&rOther != this)
    {
        m_bAuthenticatePeer = rOther.m_bAuthenticatePeer;
        m_certificateChain = rOther.m_certificateChain;
        m_strCiphers = rOther.m_strCiphers;
        m_ephemeralDiffieHellman = rOther.m_ephemeralDiffieHellman;
        m_veceProtocolVersions = rOther.m_veceProtocolVersions;
        m_vecTrustedCertificates = rOther.m_vecTrustedCertificates;
        m_bSystemStoreTrusted = rOther.m_bSystemStoreTrusted;
        m_strPeerHostName = rOther.m_strPeerHostName;
    }
    QvTrace7(0, &g_stFrameworkTlsCTlsContext, "CTlsContext(%p)::operator=Exit()", this);
    return *this;
}

void CTlsContext::SetPeerAuthentication(bool bAuthenticatePeer)
{
    QvTrace6(0, &g_stFrameworkTlsCTlsContext, "CTlsContext(%p)::SetPeerAuthentication(%d)", this, bAuthenticatePeer);
    CScopedLock lock(m_mutex);
    m_bAuthenticatePeer = bAuthenticatePeer;
}

void CTlsContext::SetProtocolVersions(const CVector<ETlsVersion>* pveceProtocolVersions)
{
    QvTrace6(0, &g_stFrameworkTlsCTlsContext, "CTlsContext(%p)::SetProtocolVersions(%p)", this, pveceProtocolVersions);
    QvAssert(pveceProtocolVersions);
    if (pveceProtocolVersions != nullptr)
    {
        CScopedLock lock(m_mutex);
        m_veceProtocolVersions = *pveceProtocolVersions;
    }
}

void CTlsContext::SetCertificateChain(const CCertificateChain* pCertificateChain)
{
    QvTrace6(0, &g_stFrameworkTlsCTlsContext, "CTlsContext(%p)::SetCertificateChain(%p)", this, pCertificateChain);
    QvAssert(pCertificateChain);
    if (pCertificateChain != nullptr)
    {
        CScopedLock lock(m_mutex);
        m_certificateChain = *pCertificateChain;
    }
}

void CTlsContext::SetCiphers(const CString* pstrCiphers)
{
    QvTrace6(0, &g_stFrameworkTlsCTlsContext, "CTlsContext(%p)::SetCiphers(%p)", this, pstrCiphers);
    QvAssert(pstrCiphers);
    if (pstrCiphers != nullptr)
    {
        CScopedLock lock(m_mutex);
        m_strCiphers = *pstrCiphers;
    }
}

void CTlsContext::SetEphemeralDiffieHellman(const CDiffieHellman* pEphemeralDiffieHellman)
{
    QvTrace6(0, &g_stFrameworkTlsCTlsContext, "CTlsContext(%p)::SetEphemeralDiffieHellman(%p)", this,
             pEphemeralDiffieHellman);
    QvAssert(pEphemeralDiffieHellman);
    if (pEphemeralDiffieHellman != nullptr)
    {
        CScopedLock lock(m_mutex);
        m_ephemeralDiffieHellman = *pEphemeralDiffieHellman;
    }
}

void CTlsContext::SetTrustedCertificates(const CVector<CCertificate>* pvecTrustedCertificates)
{
    QvTrace6(0, &g_stFrameworkTlsCTlsContext, "CTlsContext(%p)::SetTrustedCertificates(%p)", this,
             pvecTrustedCertificates);
    QvAssert(pvecTrustedCertificates);
    if (pvecTrustedCertificates != nullptr)
    {
        CScopedLock lock(m_mutex);
        m_vecTrustedCertificates = *pvecTrustedCertificates;
    }
}

void CTlsContext::SetPeerHostName(const CString* pstrPeerHostName)
{
    QvTrace6(0, &g_stFrameworkTlsCTlsContext, "CTlsContext(%p)::SetPeerHostName(%p)", this, pstrPeerHostName);
    QvAssert(pstrPeerHostName);
    if (pstrPeerHostName != nullptr)
    {
        CScopedLock lock(m_mutex);
        m_strPeerHostName = *pstrPeerHostName;
    }
}

void CTlsContext::GetPeerAuthentication(bool* pbAuthenticatePeer) const
{
    QvAssert(pbAuthenticatePeer);
    if (pbAuthenticatePeer != nullptr)
    {
        CScopedLock lock(m_mutex);
        *pbAuthenticatePeer = m_bAuthenticatePeer;
    }
}

void CTlsContext::GetCertificateChain(CCertificateChain* pCertificateChain) const
{
    QvAssert(pCertificateChain);
    if (pCertificateChain != nullptr)
    {
        CScopedLock lock(m_mutex);
        *pCertificateChain = m_certificateChain;
    }
}

void CTlsContext::GetCiphers(CString* pstrCiphers) const
{
    QvAssert(pstrCiphers);
    if (pstrCiphers != nullptr)
    {
        CScopedLock lock(m_mutex);
        *pstrCiphers = m_strCiphers;
    }
}

void CTlsContext::GetEphemeralDiffieHellman(CDiffieHellman* pEphemeralDiffieHellman) const
{
    QvAssert(pEphemeralDiffieHellman);
    if (pEphemeralDiffieHellman != nullptr)
    {
        CScopedLock lock(m_mutex);
        *pEphemeralDiffieHellman = m_ephemeralDiffieHellman;
    }
}

void CTlsContext::GetProtocolVersions(CVector<ETlsVersion>* pveceProtocolVersions) const
{
    QvAssert(pveceProtocolVersions);
    if (pveceProtocolVersions != nullptr)
    {
        CScopedLock lock(m_mutex);
        *pveceProtocolVersions = m_veceProtocolVersions;
    }
}

void CTlsContext::GetTrustedCertificates(CVector<CCertificate>* pvecTrustedCertificates) const
{
    QvAssert(pvecTrustedCertificates);
    if (pvecTrustedCertificates != nullptr)
    {
        CScopedLock lock(m_mutex);
        *pvecTrustedCertificates = m_vecTrustedCertificates;
    }
}

void CTlsContext::SetSystemStoreTrusted(bool bSystemStoreTrusted)
{
    QvTrace6(0, &g_stFrameworkTlsCTlsContext, "CTlsContext(%p)::SetSystemStoreTrusted(%d)", this, bSystemStoreTrusted);
    CScopedLock lock(m_mutex);
    m_bSystemStoreTrusted = bSystemStoreTrusted;
}

void CTlsContext::GetSystemStoreTrusted(bool* pbSystemStoreTrusted) const
{
    QvAssert(pbSystemStoreTrusted);
    if (pbSystemStoreTrusted != nullptr)
    {
        CScopedLock lock(m_mutex);
        *pbSystemStoreTrusted = m_bSystemStoreTrusted;
    }
}

void CTlsContext::GetPeerHostName(CString* pstrPeerHostName) const
{
    QvAssert(pstrPeerHostName);
    if (pstrPeerHostName != nullptr)
    {
        CScopedLock lock(m_mutex);
        *pstrPeerHostName = m_strPeerHostName;
    }
}
