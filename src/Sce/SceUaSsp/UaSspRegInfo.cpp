/*
 * Looks up this device's contact in a reg-info document with two nested searches: the outer one
 * picks registrations by address of record, the inner one picks a contact by URI. Both compare
 * with IsEquivalent, so differently written but equivalent URIs still match. The result points
 * into the document and is usable only as long as that lives.
 */
#include "Sce/SceUaSsp/UaSspRegInfo.h"

#include "Framework/Basic/QvAssert.h"
#include "Framework/Basic/QvStringFormat.h"
#include "SipStack/SipParser/IUri.h"

namespace
{
const CReginfo::SContact* ValidateContact(const CReginfo::SRegistration& rstRegistration, const IUri& rContactUri)
{
    const CReginfo::SContact* pFound = nullptr;
    for (unsigned int u = 0; u < rstRegistration.m_vecpContacts.GetSize(); ++u)
    {
        const CReginfo::SContact* pstContactTmp = rstRegistration.m_vecpContacts[u];
        QvAssert(pstContactTmp != nullptr);
        if (pstContactTmp == nullptr || !pstContactTmp->IsValid())
        {
            continue;
        }
        const IUri* pUri = pstContactTmp->m_address.GetUri();
        if (pUri != nullptr && pUri->IsEquivalent(rContactUri))
        {
            // The loop runs on after a match, so a later one replaces it: with matches at 0 and 2,
            // the contact at 2 is returned.
            pFound = pstContactTmp;
        }
    }
    return pFound;
}
}  // namespace

bool UaSspFindRegisteredContact(const CReginfo& rDocument, const IUri& rAor, const IUri& rContactUri,
                                SUaSspRegContact& rstFound)
{
    // Cleared first, so a false return leaves a null contact and a false flag.
    rstFound = SUaSspRegContact();
    for (unsigned int u = 0; u < rDocument.GetNbRegistrations(); ++u)
    {
        const CReginfo::SRegistration* pstRegistration = rDocument.GetRegistration(u);
        if (pstRegistration == nullptr || !pstRegistration->IsValid() || pstRegistration->m_pAor == nullptr ||
            !pstRegistration->m_pAor->IsEquivalent(rAor))
        {
            continue;
        }
        const CReginfo::SContact* pContact = ValidateContact(*pstRegistration, rContactUri);
        // A matching registration without our contact doesn't end the search; a later one for the
        // same address may hold it.
        if (pContact != nullptr)
        {
            rstFound.m_pContact = pContact;
            rstFound.m_bRegistrationTerminated =
                QvStringCaseCompare(pstRegistration->m_strState.CStr(), "terminated") == 0;
            return true;
        }
    }
    return false;
}
