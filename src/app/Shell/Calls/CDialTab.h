// The Dial tab and what it stands on: the dial pad, the address book folder with its contact
// index kept current while the folder changes, and the cards the dial pad's action key opens to
// add a caller. The manager finds the dial pad and the index through its screens. Main thread only.
#pragma once

#include <QObject>
#include <QString>
#include <QVariantList>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/Contacts/CAddContactManager.h"
#include "app/Contacts/CPeopleList.h"

class CContactIndex;
class CDialPadModel;

namespace platform
{
class CAddressBookFolder;
}

class CDialTab : public QObject, public IAddContactManagerDelegate
{
    Q_OBJECT
    // The cards pushed on the Contacts tab, the top one last: each a map with "name", "unknown",
    // "recordId", "photo", "givenName" and "familyName" (what an editor starts from), "message"
    // (what went wrong with the last write, empty for nothing) and "values" (maps with "value",
    // "label", "sipUri", and "url", "rawLabel", "original" for an editor).
    Q_PROPERTY(QVariantList cards READ Cards NOTIFY cardsChanged)
    // The tab's dial pad.
    Q_PROPERTY(CDialPadModel* dialPad READ DialPad CONSTANT)
    Q_MOC_INCLUDE("app/Shell/Calls/CDialPadModel.h")
    // The people of the address book, for choosing one to add a value to. Follows the folder.
    Q_PROPERTY(CPeopleList* people READ People CONSTANT)
    // The trace screen the dial pad's hidden code opens, shown over the Dial tab.
    Q_PROPERTY(bool traceShown READ TraceShown NOTIFY traceShownChanged)

public:
    struct SHost
    {
        // The application delegate's registration state; 3 registered.
        std::function<int()> fnRegistrationState;
        // Selects the Contacts tab, on which the cards are shown.
        std::function<void()> fnShowContacts;
        // The selected tab and its change: leaving the last card returns to the tab it came from.
        std::function<int()> fnSelectedTab;
        std::function<void(int)> fnSelectTab;
    };

    explicit CDialTab(SHost stHost, QObject* pParent = nullptr);
    ~CDialTab() override;

    // Reads the address book in the folder (made when missing) into the contact index, follows
    // the folder's changes (the people, the cards' names and the dial pad's contact with it), and
    // hands the dial pad and the index to the manager. With bReadInBackground (the program's
    // launch) the folder's first read runs on the index's thread and the people follow when it is in.
    void OpenAddressBook(const std::string& rstrFolder, bool bReadInBackground = false);
    // Stops following the folder and takes the dial pad and the index back from the manager.
    void Close();

    CDialPadModel* DialPad() const { return m_pDialPad.get(); }
    CContactIndex* Contacts() const { return m_pContacts.get(); }
    platform::CAddressBookFolder* AddressBook() const { return m_pAddressBook.get(); }
    CAddContactManager* AddContactManager() const { return m_pAddContact.get(); }
    const std::vector<SCardPage>& CardStack() const { return m_vecCards; }
    QVariantList Cards() const;
    bool TraceShown() const;
    Q_INVOKABLE void dismissTrace();

    // The screens of the cards: a tapped value, a new person made from the top card, the top card
    // left.
    // Each write that fails leaves its message on the top card ("message") and false.
    Q_INVOKABLE void tapValue(int nValue);
    Q_INVOKABLE bool createNewPerson(const QString& rstrGiven, const QString& rstrFamily);
    Q_INVOKABLE void leaveCard();
    // The unknown top card's value goes to that person, whose card then replaces it.
    Q_INVOKABLE bool addToExistingPerson(int nRecordId);
    // The person's top card as edited (names, and values as the card's "values" give them) is
    // written to the person's file and shown again; when the card changed in its file meanwhile,
    // nothing is written and the card is shown as it is now. True when the editor is done (either
    // of those).
    Q_INVOKABLE bool saveCard(const QString& rstrGiven, const QString& rstrFamily, const QVariantList& rlstValues);
    CPeopleList* People() { return &m_people; }

    // A value of a contact's card dials, with the contact's name.
    void callSelectedContact(int nRecordId, const contactcard::SCardValue& rstValue) override;
    bool isViewAnimated() override { return false; }
    void pushCard(const SCardPage& rstPage, bool bAnimated) override;
    void popCard(bool bAnimated) override;
    std::vector<SContact> searchContacts(const QString& rstrNumber) override;

    // Shows the Contacts tab with the card of the number: its contact's, or a new one holding it
    // under the proposed name (the dial pad's action key, the Recents detail button).
    void AddContact(const QString& rstrNumber, const QString& rstrName = QString());

signals:
    void cardsChanged();
    void traceShownChanged();
    // The contact index read the folder's changes.
    void addressBookChanged();

private:
    void ContactsChanged();
    // The write's message on the top card; false when there is one.
    bool Told(const QString& rstrMessage);

    SHost m_stHost;
    std::unique_ptr<CDialPadModel> m_pDialPad;
    std::unique_ptr<platform::CAddressBookFolder> m_pAddressBook;
    std::unique_ptr<CContactIndex> m_pContacts;
    std::unique_ptr<CAddContactManager> m_pAddContact;
    std::vector<SCardPage> m_vecCards;
    CPeopleList m_people;
    // The tab the first card was opened from, when that was not the Contacts tab; -1 otherwise.
    int m_nReturnTab = -1;
};
