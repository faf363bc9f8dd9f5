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

bool Matches(const platform::SVCard& rCard, const QString& rstrQuery)
{
    const QString strQuery = rstrQuery.trimmed();
    if (strQuery.isEmpty() || ShownName(rCard).contains(strQuery, Qt::CaseInsensitive))
    {
        return true;
    }
    const QString strDigits = SearchDigits(strQuery);
    for (const platform::SVCardValue& rPhone : rCard.vecPhones)
    {
        const QString strValue = QString::fromStdString(rPhone.strValue);
        if (strValue.contains(strQuery, Qt::CaseInsensitive) ||
            (!strDigits.isEmpty() && SearchDigits(strValue).contains(strDigits)))
        {
            return true;
        }
    }
    return std::any_of(rCard.vecUrls.begin(), rCard.vecUrls.end(), [&](const platform::SVCardValue& rUrl) {
        return QString::fromStdString(rUrl.strValue).contains(strQuery, Qt::CaseInsensitive);
    });
}

const platform::SAddressBookCard* FindPerson(const std::vector<platform::SAddressBookCard>& rvecCards, int nRecordId)
{
    const auto it = std::find_if(rvecCards.begin(), rvecCards.end(),
                                 [nRecordId](const platform::SAddressBookCard& r) { return r.nRecordId == nRecordId; });
    return it != rvecCards.end() ? &*it : nullptr;
}
}  // namespace contactpeople
