#include "app/Contacts/ContactPeople.h"

#include <algorithm>

#include "app/Contacts/CContactDatabase.h"

namespace contactpeople
{
QString ShownName(const platform::SVCard& rCard)
{
    if (!rCard.strName.empty())
    {
        return QString::fromStdString(rCard.strName);
    }
    if (!rCard.vecPhones.empty())
    {
        return QString::fromStdString(rCard.vecPhones[0].strValue);
    }
    return rCard.vecUrls.empty() ? QString() : QString::fromStdString(rCard.vecUrls[0].strValue);
}

QString SearchDigits(const QString& rstrText)
{
    // The index's own key of a number: separators gone, "+" at either end dropped.
    QString strKey = CContactDatabase::getPhoneNumberKey(rstrText);
    for (QChar c : strKey)
    {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
        {
            return QString();
        }
    }
    if (strKey.startsWith(QLatin1String("00")))
    {
        strKey.remove(0, 2);
    }
    return strKey;
}

SSearchable SearchableOf(const platform::SVCard& rCard)
{
    SSearchable st;
    st.strName = ShownName(rCard);
    for (const platform::SVCardValue& rPhone : rCard.vecPhones)
    {
        st.vecPhones.push_back(QString::fromStdString(rPhone.strValue));
        st.vecPhoneDigits.push_back(SearchDigits(st.vecPhones.back()));
    }
    for (const platform::SVCardValue& rUrl : rCard.vecUrls)
    {
        st.vecUrls.push_back(QString::fromStdString(rUrl.strValue));
    }
    return st;
}

SQuery QueryOf(const QString& rstrText)
{
    const QString strText = rstrText.trimmed();
    return SQuery{strText, SearchDigits(strText)};
}

bool Matches(const SSearchable& rPerson, const SQuery& rQuery)
{
    if (rQuery.strText.isEmpty() || rPerson.strName.contains(rQuery.strText, Qt::CaseInsensitive))
    {
        return true;
    }
    for (size_t u = 0; u < rPerson.vecPhones.size(); ++u)
    {
        if (rPerson.vecPhones[u].contains(rQuery.strText, Qt::CaseInsensitive) ||
            (!rQuery.strDigits.isEmpty() && rPerson.vecPhoneDigits[u].contains(rQuery.strDigits)))
        {
            return true;
        }
    }
    return std::any_of(rPerson.vecUrls.begin(), rPerson.vecUrls.end(),
                       [&](const QString& rstrUrl) { return rstrUrl.contains(rQuery.strText, Qt::CaseInsensitive); });
}

const platform::SAddressBookCard* FindPerson(const std::vector<platform::SAddressBookCard>& rvecCards, int nRecordId)
{
    const auto it = std::find_if(rvecCards.begin(), rvecCards.end(),
                                 [nRecordId](const platform::SAddressBookCard& r) { return r.nRecordId == nRecordId; });
    return it != rvecCards.end() ? &*it : nullptr;
}
}  // namespace contactpeople
