/*
 * Finds our own contact in a reg-info document and turns its state and event into the action to
 * take. UaSspFindOwnContact yields the contact and a flag telling whether its registration is
 * terminated; both are then the input of UaSspClassifyContact. State and event texts are compared
 * without regard to case.
 */
#include "Sce/SceUaSsp/UaSspReginfoHelpers.h"

#include <strings.h>

#include "Framework/Basic/QvAssert.h"
#include "SipStack/SipParser/IUri.h"

namespace
{
// An absent text equals nothing; the null test also keeps strcasecmp from reading a null pointer.
bool SameText(const CString& rstrText, const char* pszExpected)
{
    return rstrText.CStr() != nullptr && strcasecmp(rstrText.CStr(), pszExpected) == 0;
}
}  // namespace

const CReginfo::SContact* UaSspFindContactInRegistration(const CReginfo::SRegistration& rRegistration,
                                                         const IUri& rContactUri)
{
    const CReginfo::SContact* pstFound = nullptr;
    for (unsigned int u = 0; u < rRegistration.m_vecpContacts.GetSize(); ++u)
    {
        const CReginfo::SContact* pstContactTmp = rRegistration.m_vecpContacts[u];
        QvAssert(pstContactTmp != nullptr);
        if (pstContactTmp == nullptr || !pstContactTmp->IsValid())
        {
            continue;
        }
        const IUri* pUri = pstContactTmp->m_address.GetUri();
        if (pUri != nullptr && pUri->IsEquivalent(rContactUri))
        {
            // No break here: among several equivalent contacts the last in document order wins.
            pstFound = pstContactTmp;
        }
    }
    return pstFound;
}

const CReginfo::SContact* UaSspFindOwnContact(const CReginfo& rReginfo, const IUri& rAor, const IUri& rContactUri,
                                              bool& rbRegistrationTerminated)
{
    // Stays false on every path that finds no contact, so the flag means something only with a
    // non-null result.
    rbRegistrationTerminated = false;
    for (unsigned int u = 0; u < rReginfo.GetNbRegistrations(); ++u)
    {
        const CReginfo::SRegistration* pstRegistration = rReginfo.GetRegistration(u);
        if (pstRegistration == nullptr || !pstRegistration->IsValid() || pstRegistration->m_pAor == nullptr ||
            !pstRegistration->m_pAor->IsEquivalent(rAor))
        {
            continue;
        }
        const CReginfo::SContact* pstContact = UaSspFindContactInRegistration(*pstRegistration, rContactUri);
        if (pstContact != nullptr)
        {
            rbRegistrationTerminated = SameText(pstRegistration->m_strState, "terminated");
            return pstContact;
        }
    }
    return nullptr;
}

EUaSspRegContactAction UaSspClassifyContact(const CReginfo::SContact& rContact, bool bRegistrationTerminated)
{
    // A contact counts as ended when either it or its whole registration is terminated. While
    // neither is, only "shortened" asks for action. For example, an "active" contact with event
    // "expired" gives eREGCONTACT_NOTHING, but the same contact in a terminated registration gives
    // eREGCONTACT_EXPIRED.
    if (!bRegistrationTerminated && !SameText(rContact.m_strState, "terminated"))
    {
        return SameText(rContact.m_strEvent, "shortened") ? eREGCONTACT_SHORTENED : eREGCONTACT_NOTHING;
    }
    static const struct
    {
        const char* m_pszEvent;
        EUaSspRegContactAction m_eAction;
    } s_astEvents[] = {{"expired", eREGCONTACT_EXPIRED},
                       {"probation", eREGCONTACT_PROBATION},
                       {"unregistered", eREGCONTACT_UNREGISTERED},
                       {"rejected", eREGCONTACT_REJECTED},
                       {"deactivated", eREGCONTACT_DEACTIVATED}};
    for (const auto& rstEvent : s_astEvents)
    {
        if (SameText(rContact.m_strEvent, rstEvent.m_pszEvent))
        {
            return rstEvent.m_eAction;
        }
    }
    // Reached only for an ended contact whose event is missing or not in the table. "shortened"
    // ends here too once the contact is terminated.
    return eREGCONTACT_UNKNOWN_EVENT;
}
