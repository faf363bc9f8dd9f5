// Adding a number or SIP address to the address book, from the dial pad and the Recents screen:
// a number that already belongs to a contact opens that person's card (numbers and addresses
// only); any other opens a new card holding it, from which the user makes a new person or adds
// the value to an existing one. Taps on a value are handed to the owner, which dials. The cards
// are pages pushed on the owner's navigation stack; what is written goes through the contact
// index's book, which reads the change at once. Main thread only.
#pragma once

#include <QString>
#include <functional>
#include <vector>

#include "app/Contacts/ContactCard.h"

class CContactIndex;

// A card page: a known person (nRecordId set, the card as read in stLoaded) or an unknown one
// holding one value.
struct SCardPage
{
    bool bUnknownPerson = false;
    int nRecordId = -1;
    QString strName;  // the person's, or the proposed name
    // What an editor of the name starts from (for an unknown card, the proposed name's).
    contactcard::SNameFields stNameFields;
    QString strPhoto;  // image address, empty for none
    std::vector<contactcard::SCardValue> vecValues;
    platform::SAddressBookCard stLoaded;
    // What went wrong with the last write from this card; empty when nothing did.
    QString strMessage;
};

class IAddContactManagerDelegate
{
public:
    // Dial the tapped value.
    virtual void callSelectedContact(int nRecordId, const contactcard::SCardValue& rstValue) = 0;
    virtual bool isViewAnimated() = 0;
    virtual void pushCard(const SCardPage& rstPage, bool bAnimated) = 0;
    virtual void popCard(bool bAnimated) = 0;
    // The contacts of a number, a SIP address's user part tried too (the manager's search).
    virtual std::vector<SContact> searchContacts(const QString& rstrNumber) = 0;

protected:
    ~IAddContactManagerDelegate() = default;
};

class CAddContactManager
{
public:
    static constexpr const char* pszSIP_URI_LABEL = platform::CVCardReader::pszSIP_LABEL;

    CAddContactManager(IAddContactManagerDelegate& rDelegate, CContactIndex& rContacts);

    void addContactFromNumber(const QString& rstrNumber, const QString& rstrName);
    // Digits, "*" and "#", with "+" only first; an empty text counts.
    static bool isPhoneNumber(const QString& rstrText) { return contactcard::IsPhoneNumber(rstrText); }

    // The card's value was tapped: the owner dials it; the default action never runs.
    void shouldPerformDefaultAction(const SCardPage& rstPage, unsigned uValue);
    // The unknown card becomes a new person (named as given, else by the value); an empty text
    // when it did, else what went wrong.
    QString createNewPerson(const SCardPage& rstUnknown, const QString& rstrGiven, const QString& rstrFamily);
    // The unknown card's value is added to an existing person's card; the same answer.
    QString addToExistingPerson(const SCardPage& rstUnknown, int nRecordId);
    // The unknown card was left without a person: the stack stays as it is.
    void unknownPersonCancelled() {}
    // The top card is replaced by that person's card, as the index has it now.
    void resolvedToPerson(int nRecordId);
    // The page of that person's card; false when no card has that record.
    bool PersonPage(int nRecordId, SCardPage& rPage) const;

private:
    IAddContactManagerDelegate& m_rDelegate;
    CContactIndex& m_rContacts;
};
