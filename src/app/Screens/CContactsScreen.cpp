/*
 * Carries people from the contact index into m_people, and one chosen person into m_stLoaded and
 * the card fields derived from it, with changed telling the screen to read again. The index is
 * asked for anew on each use, since it may be null at one call and present at the next. Saving and
 * deleting work on m_stLoaded, then read the index again through ReadAgain and loadPeople, which
 * refreshes or closes the card. Tapped values pass through ShouldPerformDefaultAction, the one
 * place that dials.
 */
#include "app/Screens/CContactsScreen.h"

#include "app/Contacts/CContactIndex.h"
#include "app/Contacts/ContactPeople.h"
#include "app/Shell/Engine/CKavelovumoManager.h"
#include "app/Shell/LocalizedText.h"
#include "platform/ui/CBundle.h"
#include "platform/ui/CLocalizedStrings.h"

namespace
{
// The bundle's URL types decide which schemes are calls, so no scheme is named here.
bool IsCallAddress(const QString& rstrValue)
{
    return platform::ui::CBundle::UrlTypeOf(rstrValue.toStdString()) == "CallUris";
}
}  // namespace

CContactsScreen::CContactsScreen(std::function<CContactIndex*()> fnContacts, std::function<std::string()> fnFolder,
                                 QObject* pParent)
    : QObject(pParent), m_fnContacts(std::move(fnContacts)), m_fnFolder(std::move(fnFolder))
{
}

bool CContactsScreen::ShouldPerformDefaultAction(contactcard::EValue eValue, const SContact& rstContact)
{
    if ((eValue == contactcard::EValue::ePHONE || eValue == contactcard::EValue::eURL) &&
        !rstContact.strNumberOrUri.isEmpty())
    {
        CKavelovumoManager::instance().dial(rstContact.strNumberOrUri, rstContact.PhotoAddress(), rstContact.strName,
                                            rstContact.bIsSipUri);
    }
    return false;
}

QString CContactsScreen::SourceHint() const
{
    const std::string strFolder = m_fnFolder ? m_fnFolder() : std::string();
    return QString::fromStdString(strFolder.empty() ? platform::ui::LocalizedString("ContactsSourceUnknown")
                                                    : FormatLocalized(KV_TEXT_KEY("ContactsSource"), {strFolder}));
}

QString CContactsScreen::DeleteQuestion() const
{
    const CContactIndex* pContacts = m_fnContacts ? m_fnContacts() : nullptr;
    // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole name is kept.
    const std::string strFile = m_stLoaded.strFile.substr(m_stLoaded.strFile.rfind('/') + 1);
    if (pContacts != nullptr && m_bCardShown && pContacts->CardsInFile(m_stLoaded.strFile) > 1)
    {
        return QString::fromStdString(FormatLocalized(KV_TEXT_KEY("ContactDeleteSharedFileMsg"), {strFile}));
    }
    return QString::fromStdString(FormatLocalized(KV_TEXT_KEY("ContactDeleteFileMsg"), {strFile}));
}

QString CContactsScreen::UnreadHint() const
{
    const CContactIndex* pContacts = m_fnContacts ? m_fnContacts() : nullptr;
    // This counts cards while the names below are files, so the number and the length of the list
    // can differ.
    const size_t uUnread = pContacts != nullptr ? pContacts->UnreadCards() : 0;
    if (uUnread == 0)
    {
        return QString();
    }
    // The files by name, so that the user knows which to mend whatever is traced.
    std::string strFiles;
    for (const std::string& rstrFile : pContacts->UnreadFiles())
    {
        strFiles += (strFiles.empty() ? "" : ", ") + rstrFile.substr(rstrFile.rfind('/') + 1);
    }
    return QString::fromStdString(
        uUnread == 1 ? FormatLocalized(KV_TEXT_KEY("ContactsUnreadOne"), {strFiles})
                     : FormatLocalized(KV_TEXT_KEY("ContactsUnreadMany"), {std::to_string(uUnread), strFiles}));
}

void CContactsScreen::loadPeople()
{
    CContactIndex* pContacts = m_fnContacts ? m_fnContacts() : nullptr;
    // A null index gives an empty list, which also closes a card that is shown.
    m_people.SetPeople(pContacts != nullptr ? pContacts->Cards() : std::vector<platform::SAddressBookCard>());
    // The card shown follows its person's file; a person gone takes the card with it.
    if (m_bCardShown)
    {
        // Looked up after SetPeople, so the card is filled from the new reading and not from the
        // old one.
        if (const platform::SAddressBookCard* pPerson = m_people.Person(m_stLoaded.nRecordId))
        {
            // ShowCard emits changed itself, hence the return.
            ShowCard(*pPerson);
            return;
        }
        m_bCardShown = false;
        m_vecCard.clear();
    }
    emit changed();
}

bool CContactsScreen::selectPerson(int nRecordId)
{
    const platform::SAddressBookCard* pPerson = m_people.Person(nRecordId);
    if (pPerson != nullptr)
    {
        // Cleared here and not in ShowCard, because loadPeople also calls that after a save, when
        // the message just set must stay visible.
        m_strCardMessage.clear();
        ShowCard(*pPerson);
    }
    return pPerson != nullptr;
}

void CContactsScreen::ReadAgain()
{
    if (CContactIndex* pContacts = m_fnContacts ? m_fnContacts() : nullptr)
    {
        pContacts->ReadNow();
    }
    loadPeople();
}

bool CContactsScreen::saveCard(const QString& rstrGiven, const QString& rstrFamily, const QVariantList& rlstValues)
{
    CContactIndex* pContacts = m_fnContacts ? m_fnContacts() : nullptr;
    if (!m_bCardShown || pContacts == nullptr)
    {
        return false;
    }
    platform::EVCardWrite eResult = platform::EVCardWrite::eOK;
    // The message is set before ReadAgain, so the changed signals sent from there already carry
    // it.
    m_strCardMessage = contactcard::Save(pContacts->Book(), m_stLoaded, rstrGiven, rstrFamily, rlstValues, &eResult);
    // At once, not only when the folder's watch reports the write; a card changed meanwhile is
    // shown as it is now.
    if (eResult == platform::EVCardWrite::eOK || eResult == platform::EVCardWrite::eCHANGED)
    {
        ReadAgain();
    }
    // Needed for a failed write, where ReadAgain did not run and nothing else would show the
    // message.
    emit changed();
    return eResult == platform::EVCardWrite::eOK || eResult == platform::EVCardWrite::eCHANGED;
}

bool CContactsScreen::deletePerson()
{
    CContactIndex* pContacts = m_fnContacts ? m_fnContacts() : nullptr;
    if (!m_bCardShown || pContacts == nullptr)
    {
        return false;
    }
    platform::EVCardWrite eResult = platform::EVCardWrite::eOK;
    m_strCardMessage = contactcard::Delete(pContacts->Book(), m_stLoaded, &eResult);
    if (eResult == platform::EVCardWrite::eOK)
    {
        // The card is left before the reading, so loadPeople does not look for the person just
        // deleted. This also clears the message.
        leaveCard();
    }
    if (eResult == platform::EVCardWrite::eOK || eResult == platform::EVCardWrite::eCHANGED)
    {
        ReadAgain();
    }
    emit changed();
    // Unlike in saveCard, eCHANGED counts as not done here: the person still has to be deleted,
    // and a card still found is shown as it is now.
    return eResult == platform::EVCardWrite::eOK;
}

void CContactsScreen::ShowCard(const platform::SAddressBookCard& rPerson)
{
    // A copy, because the next SetPeople replaces the list that rPerson comes from, while a save
    // needs the card as it was read.
    m_stLoaded = rPerson;
    m_strCardPhoto = PhotoAddressOf(rPerson.stCard.pPhoto.get());
    m_strCardName = contactpeople::ShownName(rPerson.stCard);
    m_stNameFields = contactcard::NameFieldsOf(rPerson.stCard);
    m_vecCard = contactcard::ValuesOf(rPerson.stCard, true);
    for (contactcard::SCardValue& rValue : m_vecCard)
    {
        // A web address is shown like the others but is no call.
        if (rValue.eKind == contactcard::EValue::eURL && !IsCallAddress(rValue.strValue))
        {
            // The kind is changed so that ShouldPerformDefaultAction does not dial it. Only the
            // shown values are touched; the editor takes its own from m_stLoaded.
            rValue.eKind = contactcard::EValue::ePOSTAL;
        }
    }
    m_bCardShown = true;
    emit changed();
}

void CContactsScreen::tapValue(int nValue)
{
    // The index comes from the screen and is checked against the present card: with three values,
    // 0 to 2 pass and anything else is ignored.
    if (!m_bCardShown || nValue < 0 || static_cast<size_t>(nValue) >= m_vecCard.size())
    {
        return;
    }
    // Copies: the call may bring the call screen up and this card with it.
    const contactcard::SCardValue stValue = m_vecCard[static_cast<size_t>(nValue)];
    const platform::SAddressBookCard stPerson = m_stLoaded;
    ShouldPerformDefaultAction(stValue.eKind, contactcard::ContactOf(stPerson, stValue));
}

void CContactsScreen::leaveCard()
{
    m_bCardShown = false;
    // Emptying the loaded card also empties cardEditValues, which is computed from it on each
    // read.
    m_stLoaded = platform::SAddressBookCard();
    m_strCardMessage.clear();
    m_vecCard.clear();
    emit changed();
}

QVariantList CContactsScreen::CardValues() const
{
    return contactcard::ShownValues(m_vecCard);
}
