// A person's card as the pages show and edit it, in one place: its values with their labels, what
// an editor starts from (the given and family names, the numbers and addresses), and the one way
// an edit, a delete or a new card is written, each saying in a message what went wrong. Any
// thread; the messages are the user's language.
#pragma once

#include <QString>
#include <QVariantList>
#include <vector>

#include "app/Contacts/Contact.h"
#include "platform/addressbook/IAddressBook.h"

namespace contactcard
{
enum class EValue
{
    ePHONE,
    eURL,
    eEMAIL,
    // Shown, never called: an address of no call scheme.
    ePOSTAL
};

// One value as a card shows it.
struct SCardValue
{
    QString strValue;
    // As shown, localised.
    QString strLabel;
    // As the card has it: "mobile", "home", ..., "SIP-URI", or empty.
    QString strRawLabel;
    EValue eKind = EValue::ePHONE;
    // Its place among the card's numbers (or addresses); -1 for one of no card yet.
    int nOriginal = -1;
};

// Names and values longer than this are refused when a card is written.
constexpr int nMAX_FIELD_CHARS = 1000;

// The card's numbers, then its addresses (URL and IMPP), then, when asked, its e-mail addresses.
std::vector<SCardValue> ValuesOf(const platform::SVCard& rCard, bool bWithEmails);
// [{label, value}], for a page.
QVariantList ShownValues(const std::vector<SCardValue>& rvecValues);
// The numbers and addresses as an editor takes them: [{rawLabel, value, url, original}].
QVariantList EditableValues(const platform::SVCard& rCard);
// A value of the card as the manager dials it, with the card's name and photo.
SContact ContactOf(const platform::SAddressBookCard& rCard, const SCardValue& rValue);

// The given and family names an editor starts from: those of N, or, for a card with none, the
// formatted name's last word as the family name and the words before it as the given name.
struct SNameFields
{
    QString strGiven;
    QString strFamily;
};
SNameFields NameFieldsOf(const platform::SVCard& rCard);

// Each writes to the card as it was read (rLoaded) and gives an empty text when it was written,
// else the message saying why not (the card and its file are then as they were).
// The editor's answer: its names (written only when they differ from NameFieldsOf) and values
// (as EditableValues has them; an emptied value is a removed one).
QString Save(platform::IAddressBook& rBook, const platform::SAddressBookCard& rLoaded, const QString& rstrGiven,
             const QString& rstrFamily, const QVariantList& rlstValues, platform::EVCardWrite* peResult = nullptr);
QString Delete(platform::IAddressBook& rBook, const platform::SAddressBookCard& rLoaded,
               platform::EVCardWrite* peResult = nullptr);
// A main number, or a "SIP-URI" address for anything that is no phone number, added to the card.
QString AddValue(platform::IAddressBook& rBook, const platform::SAddressBookCard& rLoaded, const QString& rstrValue);
// A new card of that name holding the value (as AddValue has it); its place in pAdded.
QString Create(platform::IAddressBook& rBook, const QString& rstrGiven, const QString& rstrFamily,
               const QString& rstrValue, platform::SCardRef* pAdded);
// What a write's result tells the user; empty for eOK.
QString MessageOf(platform::EVCardWrite eResult);
// Digits, "*" and "#", with "+" only first; an empty text counts.
bool IsPhoneNumber(const QString& rstrText);
}  // namespace contactcard
