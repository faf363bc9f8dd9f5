// The Contacts tab: the people of the address book, and a chosen person's card with its phone
// numbers, addresses (URL and IMPP values) and e-mail addresses. A tapped number, or an address
// of a call scheme, is called through the manager with the person's name; an e-mail address or a
// web address does nothing, and the desktop's own action (mail program, browser) never runs.
// The list is in name order and follows the folder's changes; a
// person's card can be edited (name, numbers and addresses) and the person deleted, both written
// to the person's vCard file. Main thread only.
#pragma once

#include <QObject>
#include <QVariantList>
#include <functional>
#include <string>
#include <vector>

#include "app/Screens/ContactCard.h"
#include "platform/addressbook/IAddressBook.h"

namespace platform
{
class CAddressBookFolder;
}

class CContactsScreen : public QObject
{
    Q_OBJECT
    // Per person, in name order: {name, recordId, values: [{value}]}.
    Q_PROPERTY(QVariantList people READ People NOTIFY changed)
    Q_PROPERTY(bool cardShown READ IsCardShown NOTIFY changed)
    // The card shown: the name, the values ([{label, value}]), the same for the editor (see
    // contactcard::EditableValues) and the photo (an image address, empty for none).
    Q_PROPERTY(QString cardName READ CardName NOTIFY changed)
    Q_PROPERTY(QVariantList cardValues READ CardValues NOTIFY changed)
    Q_PROPERTY(QVariantList cardEditValues READ CardEditValues NOTIFY changed)
    Q_PROPERTY(QString cardPhoto READ CardPhoto NOTIFY changed)
    // Where the people come from: the vCard files of the address book folder.
    Q_PROPERTY(QString sourceHint READ SourceHint NOTIFY changed)

public:
    // fnPeople: a fresh read of the address book; fnFolder: its folder (empty while none is open).
    explicit CContactsScreen(std::function<std::vector<platform::SAddressBookCard>()> fnPeople,
                             std::function<std::string()> fnFolder = nullptr, QObject* pParent = nullptr);

    // Reads the people again; a card shown stays.
    Q_INVOKABLE void loadPeople();
    // Opens the card of the person at that place of the list.
    Q_INVOKABLE void selectPerson(int nPerson);
    // Opens the card of that record; false when no person has it.
    bool ShowPerson(int nRecordId);
    // The card shown as edited (name and values as the card's editValues): written to its file;
    // false when the file could not be written (the card then stays as it was).
    Q_INVOKABLE bool saveCard(const QString& rstrName, const QVariantList& rlstValues);
    // Deletes the person of the card shown and goes back to the list.
    Q_INVOKABLE bool deletePerson();
    // The folder to write to, when there is one.
    void SetAddressBook(std::function<platform::CAddressBookFolder*()> fnAddressBook)
    {
        m_fnAddressBook = std::move(fnAddressBook);
    }
    // A value of the card shown was tapped; the card stays.
    Q_INVOKABLE void tapValue(int nValue);
    // Back to the list.
    Q_INVOKABLE void leaveCard();

    QVariantList People() const;
    bool IsCardShown() const { return m_bCardShown; }
    QString CardName() const { return m_strCardName; }
    QVariantList CardValues() const;
    QVariantList CardEditValues() const { return m_lstEditValues; }
    QString CardPhoto() const { return m_strCardPhoto; }
    QString SourceHint() const;

signals:
    void changed();

private:
    struct SValue
    {
        contactcard::EValue eKind;
        SContact stContact;
    };

    std::function<std::vector<platform::SAddressBookCard>()> m_fnPeople;
    void ShowCard(const platform::SAddressBookCard& rPerson);

    std::function<std::string()> m_fnFolder;
    std::function<platform::CAddressBookFolder*()> m_fnAddressBook;
    std::vector<platform::SAddressBookCard> m_vecPeople;
    bool m_bCardShown = false;
    int m_nCardRecordId = -1;
    QString m_strCardName;
    QString m_strCardPhoto;
    QVariantList m_lstEditValues;
    std::vector<SValue> m_vecCard;
};
