// What a registrar's reg-info document says about this device: the contact of our address of
// record whose URI is our own Contact's.
#pragma once

#include "SipStack/SipParser/CReginfo.h"

class IUri;

struct SUaSspRegContact
{
    const CReginfo::SContact* m_pContact = nullptr;
    // The registration element holding the contact is "terminated".
    bool m_bRegistrationTerminated = false;
};

// The first valid registration of the address of record that has a valid contact for our
// Contact URI gives the last such contact in document order; false when none does.
bool UaSspFindRegisteredContact(const CReginfo& rDocument, const IUri& rAor, const IUri& rContactUri,
                                SUaSspRegContact& rstFound);
