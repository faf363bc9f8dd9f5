/*
 * Turns address-book cards into the texts that lists show, sort and search. SearchableOf derives a
 * person's name, sort key, folded name and phone digits from one card, and QueryOf prepares a
 * typed text with the same SearchDigits and SearchFolded. Matches then only compares prepared
 * strings, so a change to either helper has to reach both sides: people prepared under older rules
 * would no longer meet new queries. The functions keep no changing state between calls.
 */
#include "app/Contacts/ContactPeople.h"

#include <algorithm>
#include <iterator>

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
    // The order of this list is the order of preference. Entries that hold only blanks are passed
    // over, so a blank phone number does not hide a usable address.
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
    // indexOf finds an empty text at position 0. Without this check, a card with no family name
    // would pull the start of the sort key back to the title.
    if (rstrWords.isEmpty())
    {
        return -1;
    }
    // The search resumes one character after a rejected hit, so a hit inside a word does not hide
    // a later whole word: "Ann" in "Joanna Ann" is rejected at 2 and returned at 7.
    for (qsizetype n = rstrText.indexOf(rstrWords, 0, Qt::CaseInsensitive); n >= 0;
         n = rstrText.indexOf(rstrWords, n + 1, Qt::CaseInsensitive))
    {
        const qsizetype nAfter = n + rstrWords.size();
        // The start and end of the text count as word borders. Testing them first also keeps at()
        // within range.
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
    // The range starts inverted, so the first part found sets both ends and, with none found, the
    // test at the end fails. For "Dr. Karla Edwards PhD" the parts stand at 4 and 10, which gives
    // the range 4 to 17. Anything between the two names, such as a middle name, stays in the key,
    // and either name may come first.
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
    // One character other than 0 to 9 empties the whole result, which tells Matches to leave
    // digits out of the comparison.
    for (QChar c : strKey)
    {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
        {
            return QString();
        }
    }
    // "+4930" and "004930" both end as "4930". A text of just "00" becomes empty.
    if (strKey.startsWith(QLatin1String("00")))
    {
        strKey.remove(0, 2);
    }
    return strKey;
}

QString SearchFolded(const QString& rstrText)
{
    // Letters that no decomposition takes apart, as a reader would spell them without the mark.
    static const struct
    {
        char16_t c;
        const char* psz;
    } s_astSpelled[] = {{u'\u00DF', "ss"}, {u'\u00E6', "ae"}, {u'\u0153', "oe"}, {u'\u00F8', "o"}, {u'\u0111', "d"},
                        {u'\u0142', "l"},  {u'\u00FE', "th"}, {u'\u0131', "i"},  {u'\u00F0', "d"}, {u'\u0127', "h"}};
    // Case is folded first, so the table needs small letters only. The decomposition then splits
    // "å" into "a" and a ring, and the loop drops the ring as a mark.
    const QString strDecomposed = rstrText.toCaseFolded().normalized(QString::NormalizationForm_KD);
    QString strFolded;
    strFolded.reserve(strDecomposed.size());
    for (const QChar c : strDecomposed)
    {
        if (c.category() == QChar::Mark_NonSpacing || c.category() == QChar::Mark_SpacingCombining ||
            c.category() == QChar::Mark_Enclosing)
        {
            continue;
        }
        const auto it = std::find_if(std::begin(s_astSpelled), std::end(s_astSpelled),
                                     [c](const auto& r) { return r.c == c.unicode(); });
        if (it != std::end(s_astSpelled))
        {
            strFolded += QLatin1String(it->psz);
        }
        else
        {
            strFolded += c;
        }
    }
    // A capital that folds to a letter with a mark (or the other way) is folded once more.
    return strFolded.toCaseFolded();
}

SSearchable SearchableOf(const platform::SVCard& rCard)
{
    SSearchable st;
    st.strName = ShownName(rCard);
    st.strFoldedName = SearchFolded(st.strName);
    st.strSortKey = SortKeyOf(rCard, st.strName);
    for (const platform::SVCardValue& rPhone : rCard.vecPhones)
    {
        st.vecPhones.push_back(QString::fromStdString(rPhone.strValue));
        // A digit entry is added for each phone, even an empty one, because Matches reads both
        // vectors with the same index.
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
    // The values follow the member order of SQuery: text, digits, folded. All three are QString,
    // so a swap would still compile.
    return SQuery{strText, SearchDigits(strText), SearchFolded(strText)};
}

bool Matches(const SSearchable& rPerson, const SQuery& rQuery)
{
    // An empty or blank search text finds everyone.
    if (rQuery.strText.isEmpty() || rPerson.strFoldedName.contains(rQuery.strFolded))
    {
        return true;
    }
    for (size_t u = 0; u < rPerson.vecPhones.size(); ++u)
    {
        // The number is tried as written, then by digits. The emptiness check matters because each
        // string contains the empty one: without it, typing a letter would find everybody with a
        // phone.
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
    // The pointer leads into the caller's vector and is good only until that vector changes. If
    // records share a number, the first one wins.
    return it != rvecCards.end() ? &*it : nullptr;
}
}  // namespace contactpeople
