/*
 * Runs the speed dial grid, where key 0 is voicemail and key n shows stored entry n - 1. A press
 * on a filled key calls, or tells the delegate if there is one; in edit mode, or on an empty key,
 * it opens the matching contact's card or else a people picker. While a card, picker or delete
 * question is open, m_nEditingKey names the key concerned, and it goes back to -1 afterwards.
 * Edits are written to the folder first and then read back by Reload, so the grid shows what is
 * stored. With a delegate nothing can be edited.
 */
#include "app/Screens/CSpeedDialScreen.h"

#include <QUrl>

#include "app/Contacts/CContactIndex.h"
#include "app/Contacts/ContactPeople.h"
#include "app/Shell/Engine/CKavelovumoManager.h"
#include "app/Shell/ShellText.h"

using shell_text::Text;

// Loads nothing; the entries and the voicemail number come with Reload, which viewDidAppear runs.
CSpeedDialScreen::CSpeedDialScreen(SSpeedDialEnvironment stEnvironment, ISpeedDialDelegate* pDelegate, QObject* pParent)
    : QObject(pParent), m_stEnvironment(std::move(stEnvironment)), m_pDelegate(pDelegate)
{
}

CSpeedDialScreen::~CSpeedDialScreen()
{
    // An alert of ours still waiting would answer a screen that is gone.
    CNotificationDialog::instance().withdrawNotifications(this);
}

void CSpeedDialScreen::viewDidAppear()
{
    Reload();
}

void CSpeedDialScreen::Reload()
{
    m_strVoicemail = m_stEnvironment.fnVoicemailNumber ? m_stEnvironment.fnVoicemailNumber() : QString();
    for (unsigned u = 0; u < speeddial::uENTRIES; ++u)
    {
        m_aEntries[u] = speeddial::Load(m_stEnvironment.strFolder, u);
    }
    // Deleting the last entry ends edit mode, as nothing is left to edit.
    if (!IsEditable())
    {
        m_bEditing = false;
    }
    Changed();
}

// The revision rises before the signal, so a page that reads keyImage again in answer to it gets a
// new address.
void CSpeedDialScreen::Changed()
{
    ++m_nRevision;
    emit changed();
}

QString CSpeedDialScreen::keyDigit(int nKey)
{
    // The keypad read row by row, as the grid is.
    static const char s_szKEYPAD[] = "123456789*0#";
    // The key index is a place in the grid, not the digit: key 0 gives "1", key 9 "*", key 10 "0"
    // and key 11 "#".
    return nKey >= 0 && nKey < nKEYS ? QString(QLatin1Char(s_szKEYPAD[nKey])) : QString();
}

// Keys out of range count as unfilled and get the "undefined" text too, so the entry below is read
// only when it exists. An entry without a name shows its number.
QString CSpeedDialScreen::keyName(int nKey) const
{
    if (!isFilled(nKey))
    {
        return Text(KV_TEXT_KEY("SettingsCallManagementSpeedUndefined"));
    }
    if (nKey == 0)
    {
        return Text(KV_TEXT_KEY("Voicemail"));
    }
    const speeddial::SEntry& rst = *m_aEntries[nKey - 1];
    return rst.strName.isEmpty() ? rst.strNumber : rst.strName;
}

QString CSpeedDialScreen::keyLabel(int nKey) const
{
    // The test for nKey > 0 is needed besides isFilled: key 0 can be filled, but has no entry, and
    // would index place -1.
    return nKey > 0 && isFilled(nKey) ? m_aEntries[nKey - 1]->strLabel : QString();
}

// The guard the other methods rely on: true for a key above 0 means that m_aEntries[nKey - 1] is
// in range and holds a value.
bool CSpeedDialScreen::isFilled(int nKey) const
{
    if (nKey == 0)
    {
        return !m_strVoicemail.isEmpty();
    }
    return nKey > 0 && nKey < nKEYS && m_aEntries[nKey - 1].has_value();
}

QString CSpeedDialScreen::keyImage(int nKey) const
{
    if (nKey <= 0 || !isFilled(nKey) || m_aEntries[nKey - 1]->picture.isNull())
    {
        return QString();
    }
    QUrl url = QUrl::fromLocalFile(
        QString::fromStdString(speeddial::ImagePath(m_stEnvironment.strFolder, static_cast<unsigned>(nKey - 1))));
    // A replaced picture keeps its file path, and Qt Quick caches images by address. The revision,
    // as in "r=7", makes the address differ after each change.
    url.setQuery(QStringLiteral("r=%1").arg(m_nRevision));
    return url.toString();
}

void CSpeedDialScreen::pressKey(int nKey)
{
    if (nKey < 0 || nKey >= nKEYS)
    {
        return;
    }
    if (m_bEditing || !isFilled(nKey))
    {
        // The voicemail key and the in-call dialler's keys are never edited.
        if (nKey != 0 && m_pDelegate == nullptr)
        {
            OpenPicker(nKey);
        }
        return;
    }
    if (nKey == 0)
    {
        // Key 0 gets here only with a voicemail number set and edit mode off.
        m_pDelegate != nullptr ? m_pDelegate->EvVoicemailSpeedDialSelected()
                               : CKavelovumoManager::instance().callVoiceMail();
        return;
    }
    // A copy, so it stays valid even if the call leads to a Reload that replaces the entries.
    const QString strNumber = m_aEntries[nKey - 1]->strNumber;
    if (m_pDelegate != nullptr)
    {
        m_pDelegate->EvSpeedDialSelected(strNumber);
        return;
    }
    CKavelovumoManager::instance().dial(strNumber);
}

// Tries the card of the contact behind the key's number first and falls back to the picker.
// OpenCard has side effects, and the short-circuit keeps it from running while a picker or card is
// already open.
void CSpeedDialScreen::OpenPicker(int nKey)
{
    // One picker (or card) at a time.
    if (m_bPickerShown || m_bCardShown || OpenCard(nKey))
    {
        return;
    }
    m_nEditingKey = nKey;
    CContactIndex* pContacts = Contacts();
    // Without a contact index the picker still opens, with an empty list.
    m_people.SetPeople(pContacts != nullptr ? pContacts->Cards() : std::vector<platform::SAddressBookCard>());
    m_bPickerShown = true;
    Changed();
}

// Null if the callback is unset or returns null; each caller checks.
CContactIndex* CSpeedDialScreen::Contacts() const
{
    return m_stEnvironment.fnContacts ? m_stEnvironment.fnContacts() : nullptr;
}

// Takes the value at once when the person has exactly one. With none or several nothing happens
// here, and the choice must come through pickValue.
void CSpeedDialScreen::pickPerson(int nRecordId)
{
    const platform::SAddressBookCard* pPerson = m_people.Person(nRecordId);
    if (pPerson != nullptr && contactcard::ValuesOf(pPerson->stCard, false).size() == 1)
    {
        pickValue(nRecordId, 0);
    }
}

void CSpeedDialScreen::pickValue(int nRecordId, int nValue)
{
    const platform::SAddressBookCard* pPerson = m_people.Person(nRecordId);
    if (!m_bPickerShown || pPerson == nullptr || m_nEditingKey <= 0)
    {
        return;
    }
    const std::vector<contactcard::SCardValue> vecValues = contactcard::ValuesOf(pPerson->stCard, false);
    if (nValue < 0 || static_cast<size_t>(nValue) >= vecValues.size())
    {
        return;
    }
    if (!FillEditingKey(contactcard::ContactOf(*pPerson, vecValues[static_cast<size_t>(nValue)])))
    {
        // The picker stays for another choice.
        TellInvalidValue();
        return;
    }
    // Must follow the filling: it sets m_nEditingKey to -1 and empties m_people, from which
    // pPerson was taken.
    cancelPicker();
    Reload();
}

// False sends OpenPicker on to the picker: the key is empty, no contact has its number, or the
// contact's card cannot be read. If several contacts match, the first is taken.
bool CSpeedDialScreen::OpenCard(int nKey)
{
    if (nKey <= 0 || !isFilled(nKey))
    {
        return false;
    }
    const std::vector<SContact> vecFound =
        CKavelovumoManager::instance().searchContactsWithNumber(m_aEntries[nKey - 1]->strNumber, false);
    if (vecFound.empty())
    {
        return false;
    }
    // Set before CardPerson, which looks the card up by this member; taken back if the lookup
    // fails.
    m_nCardRecordId = vecFound[0].nRecordId;
    platform::SAddressBookCard stPerson;
    if (!CardPerson(stPerson))
    {
        m_nCardRecordId = -1;
        return false;
    }
    // The index numbers a card's values: its numbers, then its addresses.
    const int nPhones = static_cast<int>(stPerson.stCard.vecPhones.size());
    // Splits the running index into a kind and a place within that kind. With 2 numbers, value 1
    // is number place 1, and value 3 is address place 1.
    m_bCardValueUrl = vecFound[0].nValueId >= nPhones;
    m_nCardValuePlace = m_bCardValueUrl ? vecFound[0].nValueId - nPhones : vecFound[0].nValueId;
    m_nEditingKey = nKey;
    m_bCardShown = true;
    // m_bCardShown must already be true here, or ReadCard would clear the card instead of filling
    // it.
    ReadCard();
    Changed();
    return true;
}

// Reads the card from the index at each call instead of using m_stLoaded, so callers notice a
// contact that has changed or gone.
bool CSpeedDialScreen::CardPerson(platform::SAddressBookCard& rPerson) const
{
    CContactIndex* pContacts = Contacts();
    return m_nCardRecordId >= 0 && pContacts != nullptr && pContacts->Card(m_nCardRecordId, rPerson);
}

// Fills what the card page shows. If the contact can no longer be read, the contents are emptied,
// but the card stays open until CloseCard.
void CSpeedDialScreen::ReadCard()
{
    platform::SAddressBookCard stPerson;
    if (!m_bCardShown || !CardPerson(stPerson))
    {
        ClearCard();
        return;
    }
    m_strCardName = contactpeople::ShownName(stPerson.stCard);
    m_stNameFields = contactcard::NameFieldsOf(stPerson.stCard);
    m_strCardPhoto = PhotoAddressOf(stPerson.stCard.pPhoto.get());
    m_lstCardValues = contactcard::EditableValues(stPerson.stCard);
    // Moved last, as the lines above still read stPerson. saveCard hands this copy to Save as the
    // card the user's edits started from.
    m_stLoaded = std::move(stPerson);
}

// Empties the contents only; the open flag, record, place and key are reset by CloseCard.
void CSpeedDialScreen::ClearCard()
{
    m_strCardName.clear();
    m_stNameFields = contactcard::SNameFields();
    m_strCardPhoto.clear();
    m_lstCardValues.clear();
    m_strCardMessage.clear();
    m_stLoaded = platform::SAddressBookCard();
}

// nValue counts numbers and addresses together, in the order of ValuesOf. It is checked against
// the card as it is now, which may be shorter than the one shown.
void CSpeedDialScreen::tapCardValue(int nValue)
{
    platform::SAddressBookCard stPerson;
    if (!m_bCardShown || m_nEditingKey <= 0 || !CardPerson(stPerson))
    {
        return;
    }
    const std::vector<contactcard::SCardValue> vecValues = contactcard::ValuesOf(stPerson.stCard, false);
    if (nValue < 0 || static_cast<size_t>(nValue) >= vecValues.size())
    {
        return;
    }
    if (!FillEditingKey(contactcard::ContactOf(stPerson, vecValues[static_cast<size_t>(nValue)])))
    {
        TellInvalidValue();
        return;
    }
    // After the filling, because CloseCard forgets which key is being edited. An invalid value
    // returns earlier and leaves the card open.
    CloseCard();
    Reload();
}

// Saves the edited card and follows the key's value to its new place, for cancelCard to use. True
// means that the card was read again, which happens for eCHANGED as well as for eOK.
bool CSpeedDialScreen::saveCard(const QString& rstrGiven, const QString& rstrFamily, const QVariantList& rlstValues)
{
    CContactIndex* pContacts = Contacts();
    if (!m_bCardShown || pContacts == nullptr)
    {
        return false;
    }
    platform::EVCardWrite eResult = platform::EVCardWrite::eOK;
    const QString strMessage =
        contactcard::Save(pContacts->Book(), m_stLoaded, rstrGiven, rstrFamily, rlstValues, &eResult);
    if (eResult == platform::EVCardWrite::eOK)
    {
        // The key's value keeps its place among those kept before it; new values come after them.
        int nPlace = 0;
        int nFound = -1;
        for (const QVariant& rValue : rlstValues)
        {
            const QVariantMap map = rValue.toMap();
            const int nOriginal = map.value(QStringLiteral("original"), -1).toInt();
            // Skips rows of the other kind, new rows and emptied rows, since none of them is a
            // kept value that could move the key's one. If the key's value was at place 2 and row
            // 0 was emptied, original 1 gets place 0 and original 2 place 1, so 1 is stored. If
            // the key's own row was emptied, -1 remains.
            if (map.value(QStringLiteral("url")).toBool() != m_bCardValueUrl || nOriginal < 0 ||
                map.value(QStringLiteral("value")).toString().trimmed().isEmpty())
            {
                continue;
            }
            nFound = nOriginal == m_nCardValuePlace ? nPlace : nFound;
            ++nPlace;
        }
        m_nCardValuePlace = nFound;
    }
    if (eResult == platform::EVCardWrite::eOK || eResult == platform::EVCardWrite::eCHANGED)
    {
        pContacts->ReadNow();
        ReadCard();
    }
    // Set after ReadCard, which may go through ClearCard and wipe the message.
    m_strCardMessage = strMessage;
    Changed();
    return eResult == platform::EVCardWrite::eOK || eResult == platform::EVCardWrite::eCHANGED;
}

// Closes the card without undoing anything saved. The key's entry is written again from the
// contact as it now stands, so a number edited on the card reaches the key too.
void CSpeedDialScreen::cancelCard()
{
    if (!m_bCardShown || m_nEditingKey <= 0)
    {
        CloseCard();
        Changed();
        return;
    }
    const unsigned uIndex = static_cast<unsigned>(m_nEditingKey - 1);
    platform::SAddressBookCard stPerson;
    const bool bFound = CardPerson(stPerson);
    const std::vector<platform::SVCardValue>& rvecValues =
        m_bCardValueUrl ? stPerson.stCard.vecUrls : stPerson.stCard.vecPhones;
    if (!bFound || m_nCardValuePlace < 0 || static_cast<size_t>(m_nCardValuePlace) >= rvecValues.size())
    {
        // The contact or the key's value is gone, for instance emptied in saveCard, so the key is
        // emptied as well.
        speeddial::Remove(m_stEnvironment.strFolder, uIndex);
    }
    else
    {
        // The reverse of the split in OpenCard: with 2 numbers, address place 1 becomes index 3 in
        // ValuesOf.
        const size_t uValue = m_bCardValueUrl ? stPerson.stCard.vecPhones.size() + m_nCardValuePlace
                                              : static_cast<size_t>(m_nCardValuePlace);
        const std::vector<contactcard::SCardValue> vecValues = contactcard::ValuesOf(stPerson.stCard, false);
        // If ValuesOf lists fewer values than the card holds, the stored entry is left as it was.
        if (uValue < vecValues.size())
        {
            FillEditingKey(contactcard::ContactOf(stPerson, vecValues[uValue]));
        }
    }
    CloseCard();
    Reload();
}

// Needs m_nEditingKey above 0, which its callers check; -1 would wrap in the cast to an entry
// index. The grid shows the new entry only after a Reload.
bool CSpeedDialScreen::FillEditingKey(const SContact& rValue)
{
    CContactIndex* pContacts = Contacts();
    const QImage photo = pContacts != nullptr ? pContacts->photo(rValue.nRecordId) : QImage();
    return speeddial::FillFromContact(m_stEnvironment.strFolder, static_cast<unsigned>(m_nEditingKey - 1), rValue,
                                      photo);
}

// Passes no receiver, unlike deleteKey, so the answer does not come to clickedButtonAtIndex, which
// would forget the key under a picker or card still open.
void CSpeedDialScreen::TellInvalidValue()
{
    CNotificationDialog::instance().showOneButtonNotification(Text(KV_TEXT_KEY("SpeedDialInvalid")),
                                                              Text(KV_TEXT_KEY("SpeedDialInvalidUriMessage")));
}

// Emits nothing; callers follow it with Changed or Reload.
void CSpeedDialScreen::CloseCard()
{
    m_bCardShown = false;
    m_nCardRecordId = -1;
    m_nCardValuePlace = -1;
    m_nEditingKey = -1;
    ClearCard();
}

// Also the normal end of a successful pick, not only of a cancelled one.
void CSpeedDialScreen::cancelPicker()
{
    m_bPickerShown = false;
    m_nEditingKey = -1;
    m_people.SetPeople({});
    Changed();
}

void CSpeedDialScreen::deleteKey(int nKey)
{
    if (nKey <= 0 || !isFilled(nKey) || m_pDelegate != nullptr)
    {
        return;
    }
    // Kept until the answer arrives in clickedButtonAtIndex, which removes the entry.
    m_nEditingKey = nKey;
    CNotificationDialog::instance().showTwoButtonNotification(
        QString(), Text(KV_TEXT_KEY("SettingsCallManagementSpeedDeleteMsg")), Text(KV_TEXT_KEY("Cancel")),
        Text(KV_TEXT_KEY("Delete")), this);
}

void CSpeedDialScreen::clickedButtonAtIndex(int nIndex)
{
    // Button 1 is Delete and 0 is Cancel. The key is checked again because closing a picker or
    // card meanwhile sets it to -1.
    if (nIndex == 1 && m_nEditingKey > 0 && m_nEditingKey < nKEYS)
    {
        speeddial::Remove(m_stEnvironment.strFolder, static_cast<unsigned>(m_nEditingKey - 1));
    }
    m_nEditingKey = -1;
    Reload();
}

void CSpeedDialScreen::setEditing(bool bEditing)
{
    // Edit mode can always be left, but is entered only without a delegate and with at least one
    // filled entry.
    m_bEditing = bEditing && m_pDelegate == nullptr && IsEditable();
    Changed();
}

bool CSpeedDialScreen::IsEditable() const
{
    if (m_pDelegate != nullptr)
    {
        return false;
    }
    // The voicemail number does not count: a grid with only key 0 filled has nothing to edit.
    for (const std::optional<speeddial::SEntry>& r : m_aEntries)
    {
        if (r.has_value())
        {
            return true;
        }
    }
    return false;
}
