// What a registration reads in the registrar's reg-info documents: this device's own contact in
// them and what its state and event ask of the registration.
#pragma once

#include "SipStack/SipParser/CReginfo.h"

class IUri;

enum EUaSspRegContactAction
{
    eREGCONTACT_NOTHING = 0,       // active, nothing to do
    eREGCONTACT_SHORTENED = 1,     // active, with a shorter expiration
    eREGCONTACT_EXPIRED = 2,       // terminated: register again
    eREGCONTACT_PROBATION = 3,     // terminated: try again later or elsewhere
    eREGCONTACT_UNREGISTERED = 4,  // terminated by an un-REGISTER
    eREGCONTACT_REJECTED = 5,      // terminated: the registrar refuses this contact
    eREGCONTACT_DEACTIVATED = 6,   // terminated: register again
    eREGCONTACT_UNKNOWN_EVENT = 7  // terminated with an event that means nothing here: as deactivated
};

// The last valid contact of the registration whose URI is equivalent to rContactUri; null when none.
const CReginfo::SContact* UaSspFindContactInRegistration(const CReginfo::SRegistration& rRegistration,
                                                         const IUri& rContactUri);

// In document order, the first valid registration of rAor that holds this contact, and that
// contact; null when none. rbRegistrationTerminated: that registration's state is "terminated".
const CReginfo::SContact* UaSspFindOwnContact(const CReginfo& rReginfo, const IUri& rAor, const IUri& rContactUri,
                                              bool& rbRegistrationTerminated);

// Texts compare without regard to case.
EUaSspRegContactAction UaSspClassifyContact(const CReginfo::SContact& rContact, bool bRegistrationTerminated);
