// The Contacts tab: the people of the address book, and a chosen person's card with its phone
// numbers, addresses (URL and IMPP values) and e-mail addresses. A tapped number, or an address
// of a call scheme, is called through the manager with the person's name; an e-mail address or a
// web address does nothing, and the desktop's own action (mail program, browser) never runs.
// Main thread only.
#pragma once

#include <QObject>
#include <QVariantList>
#include <QVariantMap>
#include <functional>
#include <string>
#include <vector>

#include "app/Screens/ContactCard.h"
#include "platform/addressbook/IAddressBook.h"

class CContactsScreen : public QObject
{
    Q_OBJECT
    // Per person: {name}.
    Q_PROPERTY(QVariantList people READ People NOTIFY changed)
    Q_PROPERTY(bool cardShown READ IsCardShown NOTIFY changed)
    // The card shown: {name, values: [{label, value}]}.
    Q_PROPERTY(QVariantMap card READ Card NOTIFY changed)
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
    // A value of the card shown was tapped; the card stays.
    Q_INVOKABLE void tapValue(int nValue);
    // Back to the list.
    Q_INVOKABLE void leaveCard();

    QVariantList People() const;
    bool IsCardShown() const { return m_bCardShown; }
    QVariantMap Card() const;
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
    std::function<std::string()> m_fnFolder;
    std::vector<platform::SAddressBookCard> m_vecPeople;
    bool m_bCardShown = false;
    QString m_strCardName;
    std::vector<SValue> m_vecCard;
};
