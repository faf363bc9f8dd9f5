#include "app/Screens/CContactsScreen.h"

#include "app/Shell/LocalizedText.h"
#include "platform/addressbook/CAddressBookFolder.h"
#include "platform/ui/CBundle.h"
#include "platform/ui/CLocalizedStrings.h"

namespace
{
bool IsCallAddress(const std::string& rstrValue)
{
    return platform::ui::CBundle::UrlTypeOf(rstrValue) == "CallUris";
}
}  // namespace

CContactsScreen::CContactsScreen(std::function<std::vector<platform::SAddressBookCard>()> fnPeople,
                                 std::function<std::string()> fnFolder, QObject* pParent)
    : QObject(pParent), m_fnPeople(std::move(fnPeople)), m_fnFolder(std::move(fnFolder))
{
}

QString CContactsScreen::SourceHint() const
{
    const std::string strFolder = m_fnFolder ? m_fnFolder() : std::string();
    return QString::fromStdString(strFolder.empty() ? platform::ui::LocalizedString("ContactsSourceUnknown")
                                                    : FormatLocalized(KV_TEXT_KEY("ContactsSource"), {strFolder}));
}

void CContactsScreen::loadPeople()
{
    m_vecPeople = m_fnPeople ? m_fnPeople() : std::vector<platform::SAddressBookCard>();
    contactcard::SortByName(m_vecPeople);
    // The card shown follows its person's file; a person gone takes the card with it.
    if (m_bCardShown && m_nCardRecordId >= 0)
    {
        if (const platform::SAddressBookCard* pPerson = contactcard::FindPerson(m_vecPeople, m_nCardRecordId))
        {
            ShowCard(*pPerson);
            return;
        }
        m_bCardShown = false;
        m_vecCard.clear();
    }
    emit changed();
}

void CContactsScreen::selectPerson(int nPerson)
{
    if (nPerson >= 0 && static_cast<size_t>(nPerson) < m_vecPeople.size())
    {
        ShowCard(m_vecPeople[nPerson]);
    }
}

bool CContactsScreen::ShowPerson(int nRecordId)
{
    const platform::SAddressBookCard* pPerson = contactcard::FindPerson(m_vecPeople, nRecordId);
    if (pPerson != nullptr)
    {
        ShowCard(*pPerson);
    }
    return pPerson != nullptr;
}

bool CContactsScreen::saveCard(const QString& rstrName, const QVariantList& rlstValues)
{
    platform::CAddressBookFolder* pBook = m_fnAddressBook ? m_fnAddressBook() : nullptr;
    if (!m_bCardShown || pBook == nullptr ||
        !pBook->EditCard(m_nCardRecordId, contactcard::EditOf(rstrName, rlstValues)))
    {
        return false;
    }
    // At once, not only when the folder's watch reports the write.
    loadPeople();
    return true;
}

bool CContactsScreen::deletePerson()
{
    platform::CAddressBookFolder* pBook = m_fnAddressBook ? m_fnAddressBook() : nullptr;
    if (!m_bCardShown || pBook == nullptr || !pBook->DeleteCard(m_nCardRecordId))
    {
        return false;
    }
    leaveCard();
    loadPeople();
    return true;
}

void CContactsScreen::ShowCard(const platform::SAddressBookCard& rPerson)
{
    m_nCardRecordId = rPerson.nRecordId;
    m_strCardPhoto = contactcard::PhotoAddress(rPerson.stCard);
    m_lstEditValues = contactcard::EditableValues(rPerson.stCard);
    m_strCardName = QString::fromStdString(rPerson.stCard.strName);
    m_vecCard.clear();
    const auto add = [&](contactcard::EValue eKind, const platform::SVCardValue& rValue, const char* pszKey) {
        SValue st{eKind, {}};
        st.stContact.strName = m_strCardName;
        st.stContact.strPhoto = m_strCardPhoto;
        st.stContact.strLabel = LocalizedLabel(rValue.strLabel, pszKey);
        st.stContact.strNumberOrUri = QString::fromStdString(rValue.strValue);
        st.stContact.nRecordId = rPerson.nRecordId;
        st.stContact.nValueId = static_cast<int>(m_vecCard.size());
        st.stContact.bIsSipUri = eKind == contactcard::EValue::eURL;
        m_vecCard.push_back(st);
    };
    for (const platform::SVCardValue& rValue : rPerson.stCard.vecPhones)
    {
        add(contactcard::EValue::ePHONE, rValue, KV_TEXT_KEY("phone"));
    }
    for (const platform::SVCardValue& rValue : rPerson.stCard.vecUrls)
    {
        // A web address is shown like the others but is no call.
        add(IsCallAddress(rValue.strValue) ? contactcard::EValue::eURL : contactcard::EValue::ePOSTAL, rValue,
            KV_TEXT_KEY("URL"));
    }
    for (const platform::SVCardValue& rValue : rPerson.stCard.vecEmails)
    {
        add(contactcard::EValue::eEMAIL, rValue, KV_TEXT_KEY("email"));
    }
    m_bCardShown = true;
    emit changed();
}

void CContactsScreen::tapValue(int nValue)
{
    if (!m_bCardShown || nValue < 0 || static_cast<size_t>(nValue) >= m_vecCard.size())
    {
        return;
    }
    // A copy: the call may bring the call screen up and this card with it.
    const SValue st = m_vecCard[nValue];
    contactcard::ShouldPerformDefaultAction(st.eKind, st.stContact);
}

void CContactsScreen::leaveCard()
{
    m_bCardShown = false;
    m_nCardRecordId = -1;
    m_vecCard.clear();
    emit changed();
}

QVariantList CContactsScreen::People() const
{
    QVariantList lstPeople;
    for (const platform::SAddressBookCard& rPerson : m_vecPeople)
    {
        lstPeople << contactcard::ListEntry(rPerson);
    }
    return lstPeople;
}

QVariantList CContactsScreen::CardValues() const
{
    QVariantList lstValues;
    for (const SValue& rst : m_vecCard)
    {
        lstValues << QVariantMap{{QStringLiteral("label"), rst.stContact.strLabel},
                                 {QStringLiteral("value"), rst.stContact.strNumberOrUri}};
    }
    return lstValues;
}
