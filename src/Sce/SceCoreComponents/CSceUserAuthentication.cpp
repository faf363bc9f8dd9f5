/*
 * Matches authentication challenges with stored credentials. A challenge enters through
 * EvCredentialsRequired, where its realm must first be allowed; it is then answered from a stored
 * credential, cancelled, or queued while the manager is asked. AddCredentials and
 * CancelAuthentication later take matching entries off the queue and call the source back with the
 * opaque value it supplied. Sources may call back into this object, so entries leave the queue
 * before their source is called and credentials are copied before they are passed out.
 */
#include "Sce/SceCoreComponents/CSceUserAuthentication.h"

#include <strings.h>

#include <new>

#include "Framework/Basic/CSharedPtr.h"
#include "Framework/Basic/QvAssert.h"
#include "Framework/ECom/EComFactory.h"
#include "Framework/ECom/EComUtils.h"
#include "Sce/SceCoreComponents/CSceUserConfig.h"
#include "Sce/SceCoreComponents/SceCoreComponentsHelpers.h"
#include "Sce/SceCoreComponents/SceCoreComponentsTrace.h"
#include "SipStack/SipParser/CSipUri.h"

namespace
{
// Wildcard service name. It is compared without regard to case, so "all" works as well.
const char* const kszALL = "ALL";

bool Same(const CString& rstr1, const CString& rstr2)
{
    return strcasecmp(rstr1.CStr(), rstr2.CStr()) == 0;
}

// A stored or cancelling service serves the asked one when equal or "ALL".
bool Serves(const CString& rstrServing, const CString& rstrAsked)
{
    // The match is one-way: a serving "ALL" covers an asked "sip", but a serving "sip" does not
    // cover an asked "ALL".
    return Same(rstrServing, rstrAsked) || Same(rstrServing, CString(kszALL));
}
}  // namespace

CSceUserAuthentication::CSceUserAuthentication(IEComUnknown* pOuter) : CEComDelegatingUnknown(pOuter), m_pMgr(nullptr)
{
}

CSceUserAuthentication::~CSceUserAuthentication()
{
    ResetCredentials();
    if (!m_vecpChallenges.IsEmpty())
    {
        QvTrace2(0, &g_stSceAuthentication,
                 "CSceUserAuthentication(%p)::~CSceUserAuthentication-Not all challenges have been answered, calling "
                 "CancelAuthentication on the remaining challenges",
                 static_cast<void*>(this));
    }
    while (!m_vecpChallenges.IsEmpty())
    {
        // Copies are needed because CancelAuthentication takes references and deletes the
        // challenge that holds these strings. The pair matches at least entry 0, so each pass
        // removes that entry and the loop can end.
        const CString strRealm = m_vecpChallenges[0]->m_strRealm;
        const CString strService = m_vecpChallenges[0]->m_strService;
        CancelAuthentication(strRealm, strService);
    }
}

QvResult CSceUserAuthentication::CreateInstance(IEComUnknown* pOuter, CEComUnknown** ppCreated)
{
    return CreateAggregatedInstance<CSceUserAuthentication>(
        pOuter, ppCreated, &g_stSceAuthentication, "CSceUserAuthentication(static)", [pOuter](CSceUserAuthentication&) {
            // IsAllowedRealm reads the account's address through this interface, so an outer
            // object without it is refused. CSceUserConfig answers this query itself, which lets
            // the check pass while its parts are still being created.
            if (!QueryShared<ISceUserConfig>(pOuter, IID_ISceUserConfig))
            {
                QvTrace2(0, &g_stSceAuthentication,
                         "CSceUserAuthentication(static)::CreateInstance-must be aggregated to a ISceUserConfig");
                return resFE_INVALID_ARGUMENT;
            }
            return resS_OK;
        });
}

QvResult CSceUserAuthentication::InitializeCSceUserAuthentication()
{
    QvResult res = RegisterECom(&CLSID_CSceUserAuthentication, &CSceUserAuthentication::CreateInstance);
    QvAssert(((int32_t)res >= 0));
    if (QV_SUCCEEDED(res))
    {
        res = CSceUserConfig::RegisterUserPart(&CLSID_CSceUserAuthentication);
    }
    return res;
}

void CSceUserAuthentication::FinalizeCSceUserAuthentication()
{
    if (QV_FAILED(UnregisterECom(&CLSID_CSceUserAuthentication)))
    {
        QvTrace2(0, &g_stSceAuthentication,
                 "CSceUserAuthentication(static)::FinalizeCSceUserAuthentication-Unable to unregister ECOM");
    }
}

QvResult CSceUserAuthentication::NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface)
{
    if (pIid != nullptr && ppInterface != nullptr)
    {
        // One interface serves the side that supplies credentials, the other the challenge
        // sources. Detach leaves the reference with the caller, who has to release it.
        if (IsEqualSEComGuid(pIid, &IID_ISceUserAuthentication))
        {
            *ppInterface = CSharedPtr<ISceUserAuthentication>(this).Detach();
            return resS_OK;
        }
        if (IsEqualSEComGuid(pIid, &IID_IPrivateSceAuthentication))
        {
            *ppInterface = CSharedPtr<IPrivateSceAuthentication>(this).Detach();
            return resS_OK;
        }
    }
    return CEComDelegatingUnknown::NonDelegatingQueryIf(pIid, ppInterface);
}

// Succeeds once at most: null is refused, and so is a second call, even with the same manager. The
// plain pointer is stored without taking a reference, so the manager has to stay valid for as long
// as challenges can arrive.
QvResult CSceUserAuthentication::SetManager(ISceUserAuthenticationMgr* pMgr)
{
    if (pMgr == nullptr)
    {
        QvTrace2(0, &g_stSceAuthentication, "CSceUserAuthentication(%p)::SetManager-Manager cannot be NULL",
                 static_cast<void*>(this));
        return resFE_INVALID_ARGUMENT;
    }
    if (m_pMgr != nullptr)
    {
        QvTrace2(0, &g_stSceAuthentication, "CSceUserAuthentication(%p)::SetManager-Manager already set",
                 static_cast<void*>(this));
        return resFE_INVALID_STATE;
    }
    m_pMgr = pMgr;
    return resS_OK;
}

// Returns the index of the first match in insertion order, or -1. With "sip" stored before "ALL"
// for a realm, asking for "sip" gives the first entry and asking for "xcap" gives the second.
int CSceUserAuthentication::FindCredential(const CString& rstrRealm, const CString& rstrService) const
{
    for (unsigned u = 0; u < m_vecpCredentials.GetSize(); ++u)
    {
        const SCredential* p = m_vecpCredentials[u];
        if (Same(p->m_strRealm, rstrRealm) && Serves(p->m_strService, rstrService))
        {
            return static_cast<int>(u);
        }
    }
    return -1;
}

void CSceUserAuthentication::DeleteCredential(unsigned uIndex)
{
    // The vector holds raw pointers, so the object is deleted by hand before its slot is removed.
    // Later entries then move down by one, which makes indexes found earlier stale.
    delete m_vecpCredentials[uIndex];
    m_vecpCredentials.Erase(uIndex, 1);
}

bool CSceUserAuthentication::IsAllowedRealm(const CString& rstrRealm)
{
    for (unsigned u = 0; u < m_vecstrAllowedRealms.GetSize(); ++u)
    {
        if (Same(m_vecstrAllowedRealms[u], rstrRealm))
        {
            return true;
        }
    }
    // By default the domain of the account's address.
    bool bAllowed = false;
    CSharedPtr<ISceUserConfig> spUserConfig;
    if (QV_SUCCEEDED(QueryIf(&IID_ISceUserConfig, spUserConfig.Receive())) && spUserConfig)
    {
        const IUri* pUri = spUserConfig->GetUserAddress().GetUri();
        // The type check is what makes the cast below valid. A missing address or another URI type
        // leaves the realm refused.
        if (pUri != nullptr && (pUri->GetUriType() == IUri::eSIP || pUri->GetUriType() == IUri::eSIPS))
        {
            bAllowed = Same(static_cast<const CSipUri*>(pUri)->GetHostPort().GetHost(), rstrRealm);
        }
    }
    return bAllowed;
}

void CSceUserAuthentication::AddAllowedRealm(const CString& rstrRealm)
{
    // Realms that already pass, the account's own domain included, are not stored again, so the
    // list gets no duplicates that differ only in case.
    if (!IsAllowedRealm(rstrRealm))
    {
        m_vecstrAllowedRealms.Append(rstrRealm);
    }
}

void CSceUserAuthentication::AddCredentials(const CString& rstrRealm, const CString& rstrUserName,
                                            const CString& rstrPassword, const CString& rstrService)
{
    SCredential* pCredential = nullptr;
    // The lookup honours the wildcard. With "ALL" stored for the realm, adding "sip" overwrites
    // that entry's user name and password and leaves its service as "ALL"; with only "sip" stored,
    // adding "ALL" appends a second entry.
    const int nIndex = FindCredential(rstrRealm, rstrService);
    if (nIndex >= 0)
    {
        pCredential = m_vecpCredentials[static_cast<unsigned>(nIndex)];
    }
    else
    {
        pCredential = new (std::nothrow) SCredential;
        if (pCredential == nullptr || QV_FAILED(m_vecpCredentials.Append(pCredential)))
        {
            // Reached when either the allocation or the append failed; deleting null does nothing.
            // Queued challenges stay pending.
            delete pCredential;
            return;
        }
        pCredential->m_strRealm = rstrRealm;
        pCredential->m_strService = rstrService;
    }
    pCredential->m_strUserName = rstrUserName;
    pCredential->m_strPassword = rstrPassword;
    // The credential is copied: a source may add or reset credentials while it is answered.
    const SCredential stCredential = *pCredential;
    // One credential can answer several queued challenges. The index advances only past entries
    // that stay, because an erase moves the next entry into slot u.
    for (unsigned u = 0; u < m_vecpChallenges.GetSize();)
    {
        SChallenge* pChallenge = m_vecpChallenges[u];
        if (!Same(pChallenge->m_strRealm, stCredential.m_strRealm) ||
            !Serves(stCredential.m_strService, pChallenge->m_strService))
        {
            ++u;
            continue;
        }
        // Taken off the queue before the source is called, so a nested AddCredentials or
        // CancelAuthentication cannot find the same challenge and handle it twice.
        m_vecpChallenges.Erase(u, 1);
        pChallenge->m_pSource->SetCredentials(stCredential.m_strRealm, stCredential.m_strUserName,
                                              stCredential.m_strPassword, pChallenge->m_pOpaque);
        delete pChallenge;
    }
}

void CSceUserAuthentication::ResetCredentials()
{
    while (!m_vecpCredentials.IsEmpty())
    {
        // Removing from the end means no other entry has to move. Queued challenges are not
        // touched here.
        DeleteCredential(m_vecpCredentials.GetSize() - 1);
    }
}

// Passing "ALL" cancels the realm's challenges for every service. The arguments must not refer to
// strings inside a queued challenge, since they are compared again after matching entries have
// been deleted.
void CSceUserAuthentication::CancelAuthentication(const CString& rstrRealm, const CString& rstrService)
{
    for (unsigned u = 0; u < m_vecpChallenges.GetSize();)
    {
        SChallenge* pChallenge = m_vecpChallenges[u];
        if (!Same(pChallenge->m_strRealm, rstrRealm) || !Serves(rstrService, pChallenge->m_strService))
        {
            ++u;
            continue;
        }
        m_vecpChallenges.Erase(u, 1);
        // The source receives a reference to the realm stored in the challenge, so the delete has
        // to come after this call.
        pChallenge->m_pSource->CancelAuthentication(pChallenge->m_strRealm, pChallenge->m_pOpaque);
        delete pChallenge;
    }
}

void CSceUserAuthentication::EvCredentialsRequired(IPrivateSceChallengeSource* pSource, const CString& rstrService,
                                                   const CString& rstrRealm, void* pOpaque)
{
    if (pSource == nullptr)
    {
        return;
    }
    if (!IsAllowedRealm(rstrRealm))
    {
        // Never hand this account's credentials, nor ask for them, for a realm it does not own.
        QvTrace2(0, &g_stSceAuthentication,
                 "CSceUserAuthentication(%p)::EvCredentialsRequired-Realm \"%s\" is not one of the account's; the "
                 "challenge is cancelled",
                 static_cast<void*>(this), rstrRealm.CStr());
        pSource->CancelAuthentication(rstrRealm, pOpaque);
        return;
    }
    const int nIndex = FindCredential(rstrRealm, rstrService);
    if (nIndex >= 0)
    {
        // A copy, because the source may reset or replace the stored credentials while
        // SetCredentials runs.
        const SCredential stCredential = *m_vecpCredentials[static_cast<unsigned>(nIndex)];
        if (QV_SUCCEEDED(pSource->SetCredentials(stCredential.m_strRealm, stCredential.m_strUserName,
                                                 stCredential.m_strPassword, pOpaque)))
        {
            return;
        }
        // The source refused the credential, so it is dropped and the manager gets asked instead.
        // The lookup is repeated because the list may have changed during the call, and nIndex
        // could then name another entry or lie past the end.
        const int nStill = FindCredential(rstrRealm, rstrService);
        if (nStill >= 0)
        {
            DeleteCredential(static_cast<unsigned>(nStill));
        }
    }
    // Without a manager nobody would be told about the challenge, so it ends here rather than
    // being queued.
    if (m_pMgr == nullptr)
    {
        QvTrace4(0, &g_stSceAuthentication,
                 "CSceUserAuthentication(%p)::EvCredentialsRequired-Credentials are needed/invalid and the manager is "
                 "NULL, we call the next event",
                 static_cast<void*>(this));
        pSource->CancelAuthentication(rstrRealm, pOpaque);
        return;
    }
    // Compares the realm alone, and must run before the append or the new challenge would find
    // itself. If "sip" is queued for a realm and "xcap" arrives, the second is queued without a
    // report; an "ALL" credential then answers both.
    bool bPending = false;
    for (unsigned u = 0; u < m_vecpChallenges.GetSize() && !bPending; ++u)
    {
        bPending = Same(m_vecpChallenges[u]->m_strRealm, rstrRealm);
    }
    SChallenge* pChallenge = new (std::nothrow) SChallenge{rstrRealm, rstrService, pSource, pOpaque};
    if (pChallenge == nullptr || QV_FAILED(m_vecpChallenges.Append(pChallenge)))
    {
        delete pChallenge;
        // The source gets an answer even when the challenge cannot be queued, so it is not left
        // waiting.
        pSource->CancelAuthentication(rstrRealm, pOpaque);
        return;
    }
    if (!bPending)
    {
        QvTrace4(0, &g_stSceAuthentication,
                 "CSceUserAuthentication(%p)::EvCredentialsRequired-Reporting EvChallenged()",
                 static_cast<void*>(this));
        // Comes last so that a manager calling AddCredentials from inside this event finds the
        // challenge already queued.
        m_pMgr->EvChallenged(static_cast<ISceUserAuthentication*>(this), rstrRealm, rstrService);
    }
}

void CSceUserAuthentication::EvInvalidCredentials(IPrivateSceChallengeSource* pSource, const CString& rstrService,
                                                  const CString& rstrRealm, void* pOpaque)
{
    // The realm's stored credential goes first, since EvCredentialsRequired could otherwise find
    // it and offer the rejected values again.
    for (unsigned u = 0; u < m_vecpCredentials.GetSize(); ++u)
    {
        if (Same(m_vecpCredentials[u]->m_strRealm, rstrRealm))
        {
            DeleteCredential(u);
            break;
        }
    }
    EvCredentialsRequired(pSource, rstrService, rstrRealm, pOpaque);
}
