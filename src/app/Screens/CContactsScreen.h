// The Contacts tab: the people of the address book, and a chosen person's card with its phone
// numbers, addresses (URL and IMPP values) and e-mail addresses. A tapped number, or an address
// of a call scheme, is called through the manager with the person's name; an e-mail address or a
// web address does nothing, and the desktop's own action (mail program, browser) never runs.
// The list is in the order of the names it shows, searchable, and follows the contact index; a
// person's card can be edited (given and family names, numbers and addresses) and the person
// deleted, both written to the person's vCard file as the card was read: when it changed there
// meanwhile, or the write fails, nothing is written and the card says so. Main thread only.
#pragma once

#include <QObject>
#include <QVariantList>
#include <functional>
#include <string>
#include <vector>

#include "app/Contacts/CPeopleList.h"
#include "app/Contacts/ContactCard.h"

class CContactIndex;

class CContactsScreen : public QObject
{
    Q_OBJECT
    Q_PROPERTY(CPeopleList* people READ People CONSTANT)
    Q_PROPERTY(bool cardShown READ IsCardShown NOTIFY changed)
    // The card shown: the name, the values ([{label, value}]), the same for the editor (see
    // contactcard::EditableValues) with the names it starts from, and the photo (an image address,
    // empty for none).
    Q_PROPERTY(QString cardName READ CardName NOTIFY changed)
    Q_PROPERTY(QString cardGivenName READ CardGivenName NOTIFY changed)
    Q_PROPERTY(QString cardFamilyName READ CardFamilyName NOTIFY changed)
    Q_PROPERTY(QVariantList cardValues READ CardValues NOTIFY changed)
    Q_PROPERTY(QVariantList cardEditValues READ CardEditValues NOTIFY changed)
    Q_PROPERTY(QString cardPhoto READ CardPhoto NOTIFY changed)
    // What went wrong with the last save or delete of the card; empty when nothing did.
    Q_PROPERTY(QString cardMessage READ CardMessage NOTIFY changed)
    // The delete question for the card shown: its file removed, or the card taken out of a file
    // that keeps other cards.
    Q_PROPERTY(QString deleteQuestion READ DeleteQuestion NOTIFY changed)
    // How many cards of the folder could not be read, said for the list; empty when all read.
    Q_PROPERTY(QString unreadHint READ UnreadHint NOTIFY changed)
    // Where the people come from: the vCard files of the address book folder.
    Q_PROPERTY(QString sourceHint READ SourceHint NOTIFY changed)

public:
    // fnContacts: the contact index (null while no address book is open); fnFolder: its folder.
    explicit CContactsScreen(std::function<CContactIndex*()> fnContacts,
                             std::function<std::string()> fnFolder = nullptr, QObject* pParent = nullptr);

    // Always false: the desktop's action for the value is not to run. A number, or an address of a
    // call scheme, is dialled with the contact's name and photo.
    static bool ShouldPerformDefaultAction(contactcard::EValue eValue, const SContact& rstContact);

    // Reads the people again from the index; a card shown follows its person.
    Q_INVOKABLE void loadPeople();
    // Opens the card of that record; false when no person has it.
    Q_INVOKABLE bool selectPerson(int nRecordId);
    // The card shown as edited (names, and values as cardEditValues has them) is written. True
    // when the editor is done: written, or not because the card changed in its file meanwhile and
    // is shown as it is now; cardMessage says what went wrong.
    Q_INVOKABLE bool saveCard(const QString& rstrGiven, const QString& rstrFamily, const QVariantList& rlstValues);
    // Deletes the person of the card shown and goes back to the list; false when it was not
    // deleted (cardMessage says why).
    Q_INVOKABLE bool deletePerson();
    // A value of the card shown was tapped; the card stays.
    Q_INVOKABLE void tapValue(int nValue);
    // Back to the list.
    Q_INVOKABLE void leaveCard();

    CPeopleList* People() { return &m_people; }
    bool IsCardShown() const { return m_bCardShown; }
    QString CardName() const { return m_strCardName; }
    QString CardGivenName() const { return m_stNameFields.strGiven; }
    QString CardFamilyName() const { return m_stNameFields.strFamily; }
    QVariantList CardValues() const;
    QVariantList CardEditValues() const { return contactcard::EditableValues(m_stLoaded.stCard); }
    QString CardPhoto() const { return m_strCardPhoto; }
    QString CardMessage() const { return m_strCardMessage; }
    QString SourceHint() const;
    QString DeleteQuestion() const;
    QString UnreadHint() const;

signals:
    void changed();

private:
    void ShowCard(const platform::SAddressBookCard& rPerson);
    // After a write, or a refusal because the file changed: the index reads it now.
    void ReadAgain();

    std::function<CContactIndex*()> m_fnContacts;
    std::function<std::string()> m_fnFolder;
    CPeopleList m_people;
    bool m_bCardShown = false;
    // The card shown, as it was read: what a save or delete applies to.
    platform::SAddressBookCard m_stLoaded;
    QString m_strCardName;
    contactcard::SNameFields m_stNameFields;
    QString m_strCardPhoto;
    QString m_strCardMessage;
    std::vector<contactcard::SCardValue> m_vecCard;
};
