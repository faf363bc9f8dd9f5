// The people of the address book as the lists and cards show them: in name order, each named by
// its name or else its first number, and a card's numbers and addresses handed to an editor and
// back. Any thread.
#pragma once

#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <vector>

#include "platform/addressbook/CAddressBookFolder.h"
#include "platform/addressbook/IAddressBook.h"

namespace contactcard
{
// People in name order: the family name, then the given name; the formatted name where a card has
// no structured name; a nameless card by its first number or address. Compared as the user's
// locale compares; equal names keep their order.
void SortByName(std::vector<platform::SAddressBookCard>& rvecCards);
// What a list shows for a person: the name, else the first number or address.
QString ShownName(const platform::SVCard& rCard);
// A list entry: {name, recordId, values: [{value}]}, numbers then addresses.
QVariantMap ListEntry(const platform::SAddressBookCard& rCard);
// The person of that record among the cards; null when none has it.
const platform::SAddressBookCard* FindPerson(const std::vector<platform::SAddressBookCard>& rvecCards, int nRecordId);

// The numbers and addresses of a card as an editor takes them: {label (shown), rawLabel, value,
// url, original (the place among the card's numbers or addresses)}.
QVariantList EditableValues(const platform::SVCard& rCard);
// What an editor gave back (name and values as EditableValues has them) as an edit of the card.
platform::SCardEdit EditOf(const QString& rstrName, const QVariantList& rlstValues);
}  // namespace contactcard
