#include "app/Contacts/ContactPeople.h"

#include <algorithm>

#include "app/Contacts/CContactIndex.h"

namespace contactpeople
{
QString ShownName(const platform::SVCard& rCard)
{
    const QString strName = QString::fromStdString(rCard.strName).trimmed();
    if (!strName.isEmpty())
    {
        return strName;
    }
    for (const std::vector<platform::SVCardValue>* pvec : {&rCard.vecPhones, &rCard.vecUrls, &rCard.vecEmails})
    {
        for (const platform::SVCardValue& rValue : *pvec)
        {
            const QString strValue = QString::fromStdString(rValue.strValue).trimmed();
            if (!strValue.isEmpty())
            {
                return strValue;
            }
        }
    }
    return QString();
}

namespace
{
// Where the words stand in the text as whole words, in any case; -1 when they do not.
qsizetype WordsAt(const QString& rstrText, const QString& rstrWords)
{
    if (rstrWords.isEmpty())
    {
        return -1;
    }
    for (qsizetype n = rstrText.indexOf(rstrWords, 0, Qt::CaseInsensitive); n >= 0;
         n = rstrText.indexOf(rstrWords, n + 1, Qt::CaseInsensitive))
    {
        const qsizetype nAfter = n + rstrWords.size();
        if ((n == 0 || !rstrText.at(n - 1).isLetterOrNumber()) &&
            (nAfter == rstrText.size() || !rstrText.at(nAfter).isLetterOrNumber()))
        {
            return n;
        }
    }
    return -1;
}
}  // namespace

QString SortKeyOf(const platform::SVCard& rCard, const QString& rstrShown)
{
    if (!rCard.bHasN)
    {
        return rstrShown;
    }
    qsizetype nBegin = rstrShown.size();
    qsizetype nEnd = 0;
    for (const std::string* pstrPart : {&rCard.strGivenName, &rCard.strFamilyName})
    {
        const QString strPart = QString::fromStdString(*pstrPart).trimmed();
        const qsizetype nAt = WordsAt(rstrShown, strPart);
        if (nAt >= 0)
        {
            nBegin = std::min(nBegin, nAt);
            nEnd = std::max(nEnd, nAt + strPart.size());
        }
    }
    return nBegin < nEnd ? rstrShown.mid(nBegin, nEnd - nBegin) : rstrShown;
}

QString SearchDigits(const QString& rstrText)
{
    // The index's own key of a number: separators gone, "+" at either end dropped.
    QString strKey = CContactIndex::getPhoneNumberKey(rstrText);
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
    st.strSortKey = SortKeyOf(rCard, st.strName);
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
