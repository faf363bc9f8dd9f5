#include "app/Screens/CContactsScreen.h"

#include "app/Shell/LocalizedText.h"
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
    emit changed();
}

void CContactsScreen::selectPerson(int nPerson)
{
    if (nPerson < 0 || static_cast<size_t>(nPerson) >= m_vecPeople.size())
    {
        return;
    }
    const platform::SAddressBookCard& rPerson = m_vecPeople[nPerson];
    m_strCardName = QString::fromStdString(rPerson.stCard.strName);
    m_vecCard.clear();
    const auto add = [&](contactcard::EValue eKind, const platform::SVCardValue& rValue, const char* pszKey) {
        SValue st{eKind, {}};
        st.stContact.strName = m_strCardName;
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
    m_vecCard.clear();
    emit changed();
}

QVariantList CContactsScreen::People() const
{
    QVariantList lstPeople;
    for (const platform::SAddressBookCard& rPerson : m_vecPeople)
    {
        lstPeople << QVariantMap{{QStringLiteral("name"), QString::fromStdString(rPerson.stCard.strName)}};
    }
    return lstPeople;
}

QVariantMap CContactsScreen::Card() const
{
    QVariantList lstValues;
    for (const SValue& rst : m_vecCard)
    {
        lstValues << QVariantMap{{QStringLiteral("label"), rst.stContact.strLabel},
                                 {QStringLiteral("value"), rst.stContact.strNumberOrUri}};
    }
    return QVariantMap{{QStringLiteral("name"), m_strCardName}, {QStringLiteral("values"), lstValues}};
}
