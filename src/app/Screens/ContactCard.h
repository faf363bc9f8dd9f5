// What a tap on a value of a contact's card does on the Contacts tab: a phone number or an
// address (URL value, which holds SIP addresses) is called through the manager with the
// contact's name and picture; an e-mail or postal address does nothing. The desktop's own action
// (mail program, browser) never runs.
#pragma once

#include <QVariantList>
#include <QVariantMap>
#include <vector>

#include "app/Shell/ScreenInterfaces.h"
#include "app/Shell/ContactPeople.h"
#include "platform/addressbook/IAddressBook.h"

namespace contactcard
{
enum class EValue
{
    ePHONE,
    eURL,
    eEMAIL,
    ePOSTAL
};

// Always false: the desktop's action for the value is not to run.
bool ShouldPerformDefaultAction(EValue eValue, const SContact& rstContact);

// The people of the address book as a picker lists them: per card its phone numbers, then its
// addresses (SIP URIs), each with its localised label.
struct SPeople
{
    // For the page: {name, values: [{label, value}]} per card.
    QVariantList lstShown;
    // The same values, by card and place.
    std::vector<std::vector<SContact>> vecValues;

    // Null when either index is out of range.
    const SContact* At(int nPerson, int nValue) const;
};
// The card's photo as an image address; empty for none.
QString PhotoAddress(const platform::SVCard& rCard);

// In name order (see SortByName).
SPeople PeopleOf(const std::vector<platform::SAddressBookCard>& rvecCards);
// The values as a card or a picker shows them: [{label, value}].
QVariantList ShownValues(const std::vector<SContact>& rvecValues);

}  // namespace contactcard
