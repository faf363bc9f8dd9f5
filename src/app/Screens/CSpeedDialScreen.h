// The Speed dial tab's model: twelve keys read as a keypad, key 0 calling the active account's
// voicemail and keys 1 to 11 the stored entries (storage index = key − 1). A filled key dials;
// an empty key, or any key in editing mode, opens the people picker over the address book, whose
// chosen phone number or SIP address fills the key; a filled key is deleted after a
// confirmation. In the in-call dialler (with a delegate) keys only hand their number over and
// nothing is edited. Main thread only.
#pragma once

#include <QObject>
#include <QString>
#include <QVariantList>
#include <functional>
#include <optional>
#include <string>

#include "app/Contacts/CPeopleList.h"
#include "app/Contacts/ContactCard.h"
#include "app/Screens/SpeedDialStore.h"
#include "app/Shell/CNotificationDialog.h"

class CContactIndex;

class ISpeedDialDelegate
{
public:
    virtual void EvSpeedDialSelected(const QString& rstrNumber) = 0;
    virtual void EvVoicemailSpeedDialSelected() = 0;

protected:
    ~ISpeedDialDelegate() = default;
};

struct SSpeedDialEnvironment
{
    // The private folder of the pictures.
    std::string strFolder;
    // The active account's voicemail number; empty without one.
    std::function<QString()> fnVoicemailNumber;
    // The contact index: the people for the picker, their photos, and the book a person's card
    // is edited in; null while no address book is open.
    std::function<CContactIndex*()> fnContacts;
};

class CSpeedDialScreen : public QObject, public INotificationDialogDelegate
{
    Q_OBJECT
    Q_PROPERTY(bool editing READ IsEditing WRITE setEditing NOTIFY changed)
    Q_PROPERTY(bool editable READ IsEditable NOTIFY changed)
    Q_PROPERTY(int revision READ Revision NOTIFY changed)
    Q_PROPERTY(bool pickerShown READ IsPickerShown NOTIFY changed)
    Q_PROPERTY(CPeopleList* people READ People CONSTANT)
    // A filled key being edited whose number is a contact's opens that person's card instead of
    // the picker: its name, photo, values (see contactcard::EditableValues), the names an editor
    // starts from, and what went wrong with the last save (empty when nothing did).
    Q_PROPERTY(bool cardShown READ IsCardShown NOTIFY changed)
    Q_PROPERTY(QString cardName READ CardName NOTIFY changed)
    Q_PROPERTY(QString cardGivenName READ CardGivenName NOTIFY changed)
    Q_PROPERTY(QString cardFamilyName READ CardFamilyName NOTIFY changed)
    Q_PROPERTY(QString cardPhoto READ CardPhoto NOTIFY changed)
    Q_PROPERTY(QVariantList cardValues READ CardValues NOTIFY changed)
    Q_PROPERTY(QString cardMessage READ CardMessage NOTIFY changed)

public:
    static constexpr int nKEYS = 12;

    // With a delegate: the in-call dialler's page.
    explicit CSpeedDialScreen(SSpeedDialEnvironment stEnvironment, ISpeedDialDelegate* pDelegate = nullptr,
                              QObject* pParent = nullptr);
    ~CSpeedDialScreen() override;

    // Reads the voicemail number and the stored entries again.
    Q_INVOKABLE void viewDidAppear();

    // The dial-pad key whose long press recalls the key ("1" the voicemail, "2" to "9", "*", "0",
    // "#"); empty outside the grid.
    Q_INVOKABLE static QString keyDigit(int nKey);
    Q_INVOKABLE QString keyName(int nKey) const;
    Q_INVOKABLE QString keyLabel(int nKey) const;
    Q_INVOKABLE bool isFilled(int nKey) const;
    // The picture's file URL (empty for none), changed with every store so it is read again.
    Q_INVOKABLE QString keyImage(int nKey) const;
    Q_INVOKABLE void pressKey(int nKey);
    // The delete button of a filled key 1 to 11: asks first.
    Q_INVOKABLE void deleteKey(int nKey);
    void clickedButtonAtIndex(int nIndex) override;

    // A value of the picker's person of that record: its phone numbers first, then its addresses.
    Q_INVOKABLE void pickValue(int nRecordId, int nValue);
    // The person's row: its value when it has only one.
    Q_INVOKABLE void pickPerson(int nRecordId);
    Q_INVOKABLE void cancelPicker();
    // The card's value fills the key and the card closes.
    Q_INVOKABLE void tapCardValue(int nValue);
    // The person's card as edited is written to its file as it was read; the card stays. True when
    // the editor is done: written, or not because the card changed in its file meanwhile and is
    // shown as it is now; cardMessage says what went wrong.
    Q_INVOKABLE bool saveCard(const QString& rstrGiven, const QString& rstrFamily, const QVariantList& rlstValues);
    // The card is left without a choice: the key is read again from the person, who may have
    // been edited meanwhile; a value no longer there empties the key.
    Q_INVOKABLE void cancelCard();
    bool IsCardShown() const { return m_bCardShown; }
    QString CardName() const { return m_strCardName; }
    QString CardGivenName() const { return m_stNameFields.strGiven; }
    QString CardFamilyName() const { return m_stNameFields.strFamily; }
    QString CardPhoto() const { return m_strCardPhoto; }
    QVariantList CardValues() const { return m_lstCardValues; }
    QString CardMessage() const { return m_strCardMessage; }

    bool IsEditing() const { return m_bEditing; }
    void setEditing(bool bEditing);
    // Editing mode is offered while at least one key is filled, never in the in-call dialler.
    bool IsEditable() const;
    int Revision() const { return m_nRevision; }
    bool IsPickerShown() const { return m_bPickerShown; }
    CPeopleList* People() { return &m_people; }
    int EditingKey() const { return m_nEditingKey; }

signals:
    void changed();

private:
    void Reload();
    void OpenPicker(int nKey);
    bool OpenCard(int nKey);
    CContactIndex* Contacts() const;
    // The person of the card as the index has it now; false when gone.
    bool CardPerson(platform::SAddressBookCard& rPerson) const;
    // The card as the page shows it, read again from the folder.
    void ReadCard();
    void ClearCard();
    void CloseCard();
    // The key being edited takes the value, with its person's photo; false when it cannot.
    bool FillEditingKey(const SContact& rValue);
    // Told when a value cannot fill a key.
    static void TellInvalidValue();
    void Changed();

    SSpeedDialEnvironment m_stEnvironment;
    ISpeedDialDelegate* m_pDelegate;
    QString m_strVoicemail;
    std::optional<speeddial::SEntry> m_aEntries[speeddial::uENTRIES];
    bool m_bEditing = false;
    bool m_bPickerShown = false;
    int m_nEditingKey = -1;
    int m_nRevision = 0;
    CPeopleList m_people;
    bool m_bCardShown = false;
    int m_nCardRecordId = -1;
    // The card shown, as it was read: what a save applies to.
    platform::SAddressBookCard m_stLoaded;
    contactcard::SNameFields m_stNameFields;
    QString m_strCardMessage;
    // The key's value on the card: an address or a number, and its place among them; -1 gone.
    bool m_bCardValueUrl = false;
    int m_nCardValuePlace = -1;
    QString m_strCardName;
    QString m_strCardPhoto;
    QVariantList m_lstCardValues;
};
