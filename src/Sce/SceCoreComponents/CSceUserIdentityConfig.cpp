/*
 * Keeps the preferred SIP and TEL identities of an account, along with its privacy and network
 * asserted identity modes. Registration makes the class known to the ECom factory and then lists
 * it as a user part, so that user configurations created afterwards include one.
 * SetPreferredIdentity is the one place where the identities change: it takes over both addresses,
 * checks their URI types, and then replaces the stored pair as a whole or not at all.
 */
#include "Sce/SceCoreComponents/CSceUserIdentityConfig.h"

#include <new>

#include "Framework/Basic/COwned.h"
#include "Framework/Basic/CSharedPtr.h"
#include "Framework/Basic/QvAssert.h"
#include "Framework/ECom/EComFactory.h"
#include "Framework/ECom/EComUtils.h"
#include "Sce/SceCoreComponents/CSceUserConfig.h"
#include "Sce/SceCoreComponents/SceCoreComponentsTrace.h"
#include "SipStack/SipParser/CNameAddr.h"
#include "SipStack/SipParser/IUri.h"

namespace
{
// Takes two types so that one call can accept either SIP or SIPS; a caller that wants a single
// type passes it twice. An address without a URI does not match. pAddress is dereferenced
// unchecked, so callers test for null first.
bool HasUriType(const CNameAddr* pAddress, IUri::EUriType eType1, IUri::EUriType eType2)
{
    const IUri* pUri = pAddress->GetUri();
    return pUri != nullptr && (pUri->GetUriType() == eType1 || pUri->GetUriType() == eType2);
}

}  // namespace

// Starts with no identity, privacy disabled and the default mode, so the getters give defined
// values before any setter has run.
CSceUserIdentityConfig::CSceUserIdentityConfig(IEComUnknown* pOuter)
    : CEComDelegatingUnknown(pOuter),
      m_pSipIdentity(nullptr),
      m_pTelIdentity(nullptr),
      m_ePrivacyMode(ePRIVACY_DISABLED),
      m_eNaiMode(eNAI_DEFAULT)
{
}

CSceUserIdentityConfig::~CSceUserIdentityConfig()
{
    delete m_pSipIdentity;
    delete m_pTelIdentity;
}

QvResult CSceUserIdentityConfig::CreateInstance(IEComUnknown* pOuter, CEComUnknown** ppCreated)
{
    if (ppCreated == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    *ppCreated = nullptr;
    if (pOuter == nullptr)
    {
        QvTrace2(0, &g_stSceUserConfig,
                 "CSceUserIdentityConfig(static)::CreateInstance-Error pOuterIEComUnknown == NULL");
        return resFE_INVALID_ARGUMENT;
    }
    *ppCreated = new (std::nothrow) CSceUserIdentityConfig(pOuter);
    return *ppCreated != nullptr ? resS_OK : resFE_OUT_OF_MEMORY;
}

QvResult CSceUserIdentityConfig::InitializeCSceUserIdentityConfig()
{
    QvResult res = RegisterECom(&CLSID_CSceUserIdentityConfig, &CSceUserIdentityConfig::CreateInstance);
    if (QV_SUCCEEDED(res))
    {
        res = CSceUserConfig::RegisterUserPart(&CLSID_CSceUserIdentityConfig);
    }
    return res;
}

void CSceUserIdentityConfig::FinalizeCSceUserIdentityConfig()
{
    UnregisterECom(&CLSID_CSceUserIdentityConfig);
}

QvResult CSceUserIdentityConfig::NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface)
{
    // Tested on its own because the lines below write through this pointer. A null pIid is not
    // refused here but goes on to the base class.
    if (ppInterface == nullptr)
    {
        QvTrace2(0, &g_stSceUserConfig, "NonDelegatingQueryIf(%p)::CreateInstance-Error ppInterface == NULL",
                 static_cast<void*>(this));
        return resFE_INVALID_ARGUMENT;
    }
    if (pIid != nullptr && IsEqualSEComGuid(pIid, &IID_ISceUserIdentityConfig))
    {
        *ppInterface = CSharedPtr<ISceUserIdentityConfig>(this).Detach();
        return resS_OK;
    }
    return CEComDelegatingUnknown::NonDelegatingQueryIf(pIid, ppInterface);
}

// Takes ownership of both addresses on entry, even when the call fails, so the caller must not use
// or delete them afterwards. Null is accepted and clears that identity: passing a SIP address and
// null drops a TEL identity stored earlier.
QvResult CSceUserIdentityConfig::SetPreferredIdentity(CNameAddr* pSipIdentity, CNameAddr* pTelIdentity)
{
    COwned<CNameAddr> pOwnedSipIdentity(pSipIdentity);
    COwned<CNameAddr> pOwnedTelIdentity(pTelIdentity);
    const bool bBadSip = pOwnedSipIdentity != nullptr && !HasUriType(pOwnedSipIdentity.get(), IUri::eSIP, IUri::eSIPS);
    // Checked only when the SIP identity is acceptable, so if both are wrong just the SIP one is
    // traced. The result is the same either way.
    const bool bBadTel =
        !bBadSip && pOwnedTelIdentity != nullptr && !HasUriType(pOwnedTelIdentity.get(), IUri::eTEL, IUri::eTEL);
    if (bBadSip)
    {
        QvTrace2(0, &g_stSceUserConfig,
                 "CSceUserIdentityConfig(%p)::SetPreferredIdentity-Parameter pSipIdentity is not of SIP or SIPS type.",
                 static_cast<void*>(this));
    }
    if (bBadTel)
    {
        QvTrace2(0, &g_stSceUserConfig,
                 "CSceUserIdentityConfig(%p)::SetPreferredIdentity-Parameter pTelIdentity is not of TEL type.",
                 static_cast<void*>(this));
    }
    // Returns before any member is touched: the stored pair stays in force and the owning wrappers
    // delete the refused addresses.
    if (bBadSip || bBadTel)
    {
        return resFE_INVALID_ARGUMENT;
    }
    if (m_pSipIdentity != nullptr)
    {
        QvTrace4(0, &g_stSceUserConfig,
                 "CSceUserIdentityConfig(%p)::SetPreferredIdentity-Replacing existing SIP identity.",
                 static_cast<void*>(this));
        // The member dangles only until it is assigned below. Do not add a return in between, or
        // the destructor would delete the address a second time.
        delete m_pSipIdentity;
    }
    if (m_pTelIdentity != nullptr)
    {
        QvTrace4(0, &g_stSceUserConfig,
                 "CSceUserIdentityConfig(%p)::SetPreferredIdentity-Replacing existing TEL identity.",
                 static_cast<void*>(this));
        delete m_pTelIdentity;
    }
    // release makes the wrapper give up its address; with get, it would delete the object just
    // stored when the method returns.
    m_pSipIdentity = pOwnedSipIdentity.release();
    m_pTelIdentity = pOwnedTelIdentity.release();
    return resS_OK;
}
