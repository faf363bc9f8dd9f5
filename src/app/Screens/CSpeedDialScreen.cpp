#include "app/Screens/CSpeedDialScreen.h"

#include <QUrl>

#include "app/Screens/ContactCard.h"
#include "app/Shell/CKavelovumoManager.h"
#include "platform/addressbook/CAddressBookFolder.h"
#include "app/Shell/ShellText.h"

using shell_text::Text;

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
    if (!IsEditable())
    {
        m_bEditing = false;
    }
    Changed();
}

void CSpeedDialScreen::Changed()
{
    ++m_nRevision;
    emit changed();
}

QString CSpeedDialScreen::keyDigit(int nKey)
{
    // The keypad read row by row, as the grid is.
    static const char s_szKEYPAD[] = "123456789*0#";
    return nKey >= 0 && nKey < nKEYS ? QString(QLatin1Char(s_szKEYPAD[nKey])) : QString();
}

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
    return nKey > 0 && isFilled(nKey) ? m_aEntries[nKey - 1]->strLabel : QString();
}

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
        m_pDelegate != nullptr ? m_pDelegate->EvVoicemailSpeedDialSelected()
                               : CKavelovumoManager::instance().callVoiceMail();
        return;
    }
    const QString strNumber = m_aEntries[nKey - 1]->strNumber;
    m_pDelegate != nullptr ? m_pDelegate->EvSpeedDialSelected(strNumber)
                           : CKavelovumoManager::instance().dial(strNumber);
}

void CSpeedDialScreen::OpenPicker(int nKey)
{
    // One picker (or card) at a time.
    if (m_bPickerShown || m_bCardShown || OpenCard(nKey))
    {
        return;
    }
    m_nEditingKey = nKey;
    m_stPeople = contactcard::PeopleOf(m_stEnvironment.fnPeople ? m_stEnvironment.fnPeople()
                                                                : std::vector<platform::SAddressBookCard>());
    m_bPickerShown = true;
    Changed();
}

void CSpeedDialScreen::pickValue(int nPerson, int nValue)
{
    const SContact* pValue = m_stPeople.At(nPerson, nValue);
    if (!m_bPickerShown || pValue == nullptr || m_nEditingKey <= 0)
    {
        return;
    }
    if (!FillEditingKey(*pValue))
    {
        // The picker stays for another choice.
        TellInvalidValue();
        return;
    }
    cancelPicker();
    Reload();
}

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
    m_nCardRecordId = vecFound[0].nRecordId;
    platform::SAddressBookCard stPerson;
    if (!CardPerson(stPerson))
    {
        m_nCardRecordId = -1;
        return false;
    }
    // The index numbers a card's values: its numbers, then its addresses.
    const int nPhones = static_cast<int>(stPerson.stCard.vecPhones.size());
    m_bCardValueUrl = vecFound[0].nValueId >= nPhones;
    m_nCardValuePlace = m_bCardValueUrl ? vecFound[0].nValueId - nPhones : vecFound[0].nValueId;
    m_nEditingKey = nKey;
    m_bCardShown = true;
    ReadCard();
    Changed();
    return true;
}

bool CSpeedDialScreen::CardPerson(platform::SAddressBookCard& rPerson) const
{
    if (m_nCardRecordId < 0 || !m_stEnvironment.fnPeople)
    {
        return false;
    }
    const std::vector<platform::SAddressBookCard> vecPeople = m_stEnvironment.fnPeople();
    const platform::SAddressBookCard* pPerson = contactcard::FindPerson(vecPeople, m_nCardRecordId);
    if (pPerson != nullptr)
    {
        rPerson = *pPerson;
    }
    return pPerson != nullptr;
}

void CSpeedDialScreen::ReadCard()
{
    platform::SAddressBookCard stPerson;
    if (!m_bCardShown || !CardPerson(stPerson))
    {
        ClearCard();
        return;
    }
    m_strCardName = QString::fromStdString(stPerson.stCard.strName);
    m_strCardPhoto = contactcard::PhotoAddress(stPerson.stCard);
    m_lstCardValues = contactcard::EditableValues(stPerson.stCard);
}

void CSpeedDialScreen::ClearCard()
{
    m_strCardName.clear();
    m_strCardPhoto.clear();
    m_lstCardValues.clear();
}

void CSpeedDialScreen::tapCardValue(int nValue)
{
    platform::SAddressBookCard stPerson;
    if (!m_bCardShown || m_nEditingKey <= 0 || !CardPerson(stPerson))
    {
        return;
    }
    const contactcard::SPeople stValues = contactcard::PeopleOf({stPerson});
    const SContact* pValue = stValues.At(0, nValue);
    if (pValue == nullptr)
    {
        return;
    }
    if (!FillEditingKey(*pValue))
    {
        TellInvalidValue();
        return;
    }
    CloseCard();
    Reload();
}

bool CSpeedDialScreen::saveCard(const QString& rstrName, const QVariantList& rlstValues)
{
    platform::CAddressBookFolder* pBook = m_stEnvironment.fnAddressBook ? m_stEnvironment.fnAddressBook() : nullptr;
    const platform::SCardEdit stEdit = contactcard::EditOf(rstrName, rlstValues);
    if (!m_bCardShown || pBook == nullptr || !pBook->EditCard(m_nCardRecordId, stEdit))
    {
        return false;
    }
    // The key's value keeps its place among those kept before it; new values come after them.
    int nPlace = 0;
    int nFound = -1;
    for (const platform::SCardEdit::SValue& rValue : stEdit.vecValues)
    {
        if (rValue.bUrl != m_bCardValueUrl || rValue.nOriginal < 0)
        {
            continue;
        }
        if (rValue.nOriginal == m_nCardValuePlace)
        {
            nFound = nPlace;
        }
        ++nPlace;
    }
    m_nCardValuePlace = nFound;
    ReadCard();
    Changed();
    return true;
}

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
        speeddial::Remove(m_stEnvironment.strFolder, uIndex);
    }
    else
    {
        const int nValue = m_bCardValueUrl ? static_cast<int>(stPerson.stCard.vecPhones.size()) + m_nCardValuePlace
                                           : m_nCardValuePlace;
        const contactcard::SPeople stValues = contactcard::PeopleOf({stPerson});
        if (const SContact* pValue = stValues.At(0, nValue))
        {
            FillEditingKey(*pValue);
        }
    }
    CloseCard();
    Reload();
}

bool CSpeedDialScreen::FillEditingKey(const SContact& rValue)
{
    const QImage photo = m_stEnvironment.fnPhoto ? m_stEnvironment.fnPhoto(rValue.nRecordId) : QImage();
    return speeddial::FillFromContact(m_stEnvironment.strFolder, static_cast<unsigned>(m_nEditingKey - 1), rValue,
                                      photo);
}

void CSpeedDialScreen::TellInvalidValue()
{
    CNotificationDialog::instance().showOneButtonNotification(Text(KV_TEXT_KEY("SpeedDialInvalid")),
                                                              Text(KV_TEXT_KEY("SpeedDialInvalidUriMessage")));
}

void CSpeedDialScreen::CloseCard()
{
    m_bCardShown = false;
    m_nCardRecordId = -1;
    m_nCardValuePlace = -1;
    m_nEditingKey = -1;
    ClearCard();
}

void CSpeedDialScreen::cancelPicker()
{
    m_bPickerShown = false;
    m_nEditingKey = -1;
    m_stPeople = contactcard::SPeople();
    Changed();
}

void CSpeedDialScreen::deleteKey(int nKey)
{
    if (nKey <= 0 || !isFilled(nKey) || m_pDelegate != nullptr)
    {
        return;
    }
    m_nEditingKey = nKey;
    CNotificationDialog::instance().showTwoButtonNotification(
        QString(), Text(KV_TEXT_KEY("SettingsCallManagementSpeedDeleteMsg")), Text(KV_TEXT_KEY("Cancel")),
        Text(KV_TEXT_KEY("Delete")), this);
}

void CSpeedDialScreen::clickedButtonAtIndex(int nIndex)
{
    if (nIndex == 1 && m_nEditingKey > 0 && m_nEditingKey < nKEYS)
    {
        speeddial::Remove(m_stEnvironment.strFolder, static_cast<unsigned>(m_nEditingKey - 1));
    }
    m_nEditingKey = -1;
    Reload();
}

void CSpeedDialScreen::setEditing(bool bEditing)
{
    m_bEditing = bEditing && m_pDelegate == nullptr && IsEditable();
    Changed();
}

bool CSpeedDialScreen::IsEditable() const
{
    if (m_pDelegate != nullptr)
    {
        return false;
    }
    for (const std::optional<speeddial::SEntry>& r : m_aEntries)
    {
        if (r.has_value())
        {
            return true;
        }
    }
    return false;
}
