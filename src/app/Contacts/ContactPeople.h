// The people of the address book as the lists show and find them: each by one name, the name
// shown being the name sorted by; found by a part of the name, of an address, or of a number's
// digits however the number is written. Any thread.
#pragma once

#include <QString>
#include <vector>

#include "platform/addressbook/IAddressBook.h"

namespace contactpeople
{
// What a list and a card show for a person: the formatted name (FN, else the parts of N), else
// the first number, address or e-mail address; blanks around it gone.
QString ShownName(const platform::SVCard& rCard);
// What a list sorts a person by, as address books do: the name shown without the titles before
// and after the names of N ("Dr. Karla Edwards PhD" sorts as "Karla Edwards"); the name shown
// when it spells neither of them.
QString SortKeyOf(const platform::SVCard& rCard, const QString& rstrShown);
// The digits of a number as a search compares them: spaces, dashes, dots, slashes and brackets
// ignored, and a leading "+" or "00" (an international prefix); empty for a text that holds
// anything else (a letter, "@") or no digit.
QString SearchDigits(const QString& rstrText);
// A text as a search compares names: case folded and accents gone, both in the name shown and in
// what is typed ("Åström", "ASTROM" and "astrom" are alike; "ß" is "ss", "ø" is "o").
QString SearchFolded(const QString& rstrText);
// A person as a search compares it, made once per change of the people rather than for every
// search text typed: the name shown (and folded), the numbers as written and their digits, the
// addresses.
struct SSearchable
{
    QString strName;
    QString strFoldedName;
    QString strSortKey;
    std::vector<QString> vecPhones;
    std::vector<QString> vecPhoneDigits;
    std::vector<QString> vecUrls;
};
SSearchable SearchableOf(const platform::SVCard& rCard);
// A search text as it is compared, made once per text: trimmed, folded (SearchFolded), and its
// digits (SearchDigits).
struct SQuery
{
    QString strText;
    QString strDigits;
    QString strFolded;
};
SQuery QueryOf(const QString& rstrText);
// Whether a person is found by the text: a part of the name (folded both), of an address (any
// case), or a number whose digits hold the text's.
bool Matches(const SSearchable& rPerson, const SQuery& rQuery);
// The person of that record among the cards; null when none has it.
const platform::SAddressBookCard* FindPerson(const std::vector<platform::SAddressBookCard>& rvecCards, int nRecordId);
}  // namespace contactpeople
