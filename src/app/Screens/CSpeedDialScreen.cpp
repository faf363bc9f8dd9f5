#include "app/Screens/CSpeedDialScreen.h"

#include <QUrl>

#include "app/Screens/ContactCard.h"
#include "app/Shell/CKavelovumoManager.h"
#include "app/Shell/ShellText.h"

using shell_text::Text;

CSpeedDialScreen::CSpeedDialScreen(SSpeedDialEnvironment stEnvironment, ISpeedDialDelegate* pDelegate, QObject* pParent)
    : QObject(pParent), m_stEnvironment(std::move(stEnvironment)), m_pDelegate(pDelegate)
{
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
    // One picker at a time.
    if (m_bPickerShown)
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
    const SContact& rst = *pValue;
    const QImage photo = m_stEnvironment.fnPhoto ? m_stEnvironment.fnPhoto(rst.nRecordId) : QImage();
    if (!speeddial::FillFromContact(m_stEnvironment.strFolder, static_cast<unsigned>(m_nEditingKey - 1), rst, photo))
    {
        // The picker stays for another choice.
        CNotificationDialog::instance().showOneButtonNotification(Text(KV_TEXT_KEY("SpeedDialInvalid")),
                                                                  Text(KV_TEXT_KEY("SpeedDialInvalidUriMessage")));
        return;
    }
    cancelPicker();
    Reload();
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
