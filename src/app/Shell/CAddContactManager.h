// Adding a number or SIP address to the address book, from the dial pad and the Recents screen:
// a number that already belongs to a contact opens that person's card (numbers and addresses
// only); any other opens a new card holding it, from which the user makes a new person or adds
// the value to an existing one. Taps on a value are handed to the owner, which dials. The cards
// are pages pushed on the owner's navigation stack. Main thread only.
#pragma once

#include <QString>
#include <vector>

namespace platform
{
class CAddressBookFolder;
}

// One value shown on a card.
struct SCardValue
{
    QString strValue;
    QString strLabel;
    bool bIsSipUri = false;
    // For an editor: the label as the card has it ("mobile", "home"... or empty) and the value's
    // place among the card's numbers (or addresses); -1 on an unknown card.
    QString strRawLabel;
    int nOriginal = -1;
};

// A card page: a known person (nRecordId set) or an unknown one holding one value.
struct SCardPage
{
    bool bUnknownPerson = false;
    int nRecordId = -1;
    QString strName;   // the person's, or the proposed name
    QString strPhoto;  // image address, empty for none
    std::vector<SCardValue> vecValues;
};

class IAddContactManagerDelegate
{
public:
    // Dial the tapped value (its index among the card's values).
    virtual void callSelectedContact(int nRecordId, const SCardValue& rstValue) = 0;
    virtual bool isViewAnimated() = 0;
    virtual void pushCard(const SCardPage& rstPage, bool bAnimated) = 0;
    virtual void popCard(bool bAnimated) = 0;

protected:
    ~IAddContactManagerDelegate() = default;
};

class CAddContactManager
{
public:
    static constexpr const char* pszSIP_URI_LABEL = "SIP-URI";

    CAddContactManager(IAddContactManagerDelegate& rDelegate, platform::CAddressBookFolder& rAddressBook);

    void addContactFromNumber(const QString& rstrNumber, const QString& rstrName);
    // Digits, "*" and "#", with "+" only first; an empty text counts.
    static bool isPhoneNumber(const QString& rstrText);
    // The card line that holds the value: a main phone number or a "SIP-URI" address.
    static std::string ValueLine(const QString& rstrValue);

    // The card's value was tapped: the owner dials it; the default action never runs.
    void shouldPerformDefaultAction(const SCardPage& rstPage, unsigned uValue);
    // The unknown card becomes a new person (name as given, else the value).
    bool createNewPerson(const SCardPage& rstUnknown, const QString& rstrName);
    // The unknown card's value is added to an existing person's card.
    bool addToExistingPerson(const SCardPage& rstUnknown, int nRecordId);
    // The unknown card was left without a person: the stack stays as it is.
    void unknownPersonCancelled() {}
    // The top card is replaced by that person's card, read again from the folder.
    void resolvedToPerson(int nRecordId);

private:
    void pushPersonCard(int nRecordId);

    IAddContactManagerDelegate& m_rDelegate;
    platform::CAddressBookFolder& m_rAddressBook;
};
