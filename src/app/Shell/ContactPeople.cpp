/*
 * Turns address book cards into what lists and editors show, and an editor's answer back into a
 * card edit. The shown name serves both the list entry and the sort key of a card without
 * structured names, so such a card sorts by the text the user sees. EditableValues and EditOf form
 * a round trip: the raw label and index put into each map are read back from it to tie an edited
 * value to the one it came from.
 */
#include "app/Shell/ContactPeople.h"

#include <QCollator>
#include <algorithm>

#include "app/Shell/LocalizedText.h"

namespace contactcard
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

void SortByName(std::vector<platform::SAddressBookCard>& rvecCards)
{
    // Numeric mode compares runs of digits as numbers, so "Room 9" comes before "Room 10".
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    collator.setNumericMode(true);
    const auto key = [](const platform::SVCard& rCard) {
        // One of the two names is enough. A card with only the given name "Ann" gets the key ("",
        // "Ann") and sorts ahead of those with a family name.
        if (!rCard.strFamilyName.empty() || !rCard.strGivenName.empty())
        {
            return std::make_pair(QString::fromStdString(rCard.strFamilyName),
                                  QString::fromStdString(rCard.strGivenName));
        }
        return std::make_pair(ShownName(rCard), QString());
    };
    std::stable_sort(rvecCards.begin(), rvecCards.end(),
                     [&](const platform::SAddressBookCard& rA, const platform::SAddressBookCard& rB) {
                         const auto stA = key(rA.stCard);
                         const auto stB = key(rB.stCard);
                         const int nFirst = collator.compare(stA.first, stB.first);
                         // Equal keys must yield false both ways, as the sort needs a strict
                         // order; that also lets it keep their sequence.
                         return nFirst != 0 ? nFirst < 0 : collator.compare(stA.second, stB.second) < 0;
                     });
}

QVariantMap ListEntry(const platform::SAddressBookCard& rCard)
{
    QVariantList lstValues;
    for (const std::vector<platform::SVCardValue>* pValues : {&rCard.stCard.vecPhones, &rCard.stCard.vecUrls})
    {
        for (const platform::SVCardValue& rValue : *pValues)
        {
            lstValues << QVariantMap{{QStringLiteral("value"), QString::fromStdString(rValue.strValue)}};
        }
    }
    return QVariantMap{{QStringLiteral("name"), ShownName(rCard.stCard)},
                       {QStringLiteral("recordId"), rCard.nRecordId},
                       {QStringLiteral("values"), lstValues}};
}

const platform::SAddressBookCard* FindPerson(const std::vector<platform::SAddressBookCard>& rvecCards, int nRecordId)
{
    const auto it = std::find_if(rvecCards.begin(), rvecCards.end(),
                                 [nRecordId](const platform::SAddressBookCard& r) { return r.nRecordId == nRecordId; });
    // The pointer leads into the caller's vector and dangles once that is resized or destroyed.
    return it != rvecCards.end() ? &*it : nullptr;
}

QVariantList EditableValues(const platform::SVCard& rCard)
{
    QVariantList lstValues;
    for (bool bUrl : {false, true})
    {
        const std::vector<platform::SVCardValue>& rvec = bUrl ? rCard.vecUrls : rCard.vecPhones;
        // The index restarts for the addresses: two numbers and one address give 0, 1, 0, so
        // "original" identifies a value only together with "url".
        for (size_t u = 0; u < rvec.size(); ++u)
        {
            lstValues << QVariantMap{
                {QStringLiteral("label"),
                 LocalizedLabel(rvec[u].strLabel, bUrl ? KV_TEXT_KEY("URL") : KV_TEXT_KEY("phone"))},
                {QStringLiteral("rawLabel"), QString::fromStdString(rvec[u].strLabel)},
                {QStringLiteral("value"), QString::fromStdString(rvec[u].strValue)},
                {QStringLiteral("url"), bUrl},
                {QStringLiteral("original"), static_cast<int>(u)}};
        }
    }
    return lstValues;
}

platform::SCardEdit EditOf(const QString& rstrName, const QVariantList& rlstValues)
{
    platform::SCardEdit stEdit;
    stEdit.strName = rstrName.trimmed().toStdString();
    for (const QVariant& rValue : rlstValues)
    {
        const QVariantMap map = rValue.toMap();
        const QString strValue = map.value(QStringLiteral("value")).toString().trimmed();
        // An entry without "original" gets -1, which is no index into the card's values.
        const int nOriginal = map.value(QStringLiteral("original"), -1).toInt();
        // An emptied value is a removed one.
        if (strValue.isEmpty())
        {
            // Later entries keep their own "original": emptying the first of three numbers leaves
            // 1 and 2, not 0 and 1.
            continue;
        }
        stEdit.vecValues.push_back(
            platform::SCardEdit::SValue{map.value(QStringLiteral("url")).toBool(), nOriginal, strValue.toStdString(),
                                        map.value(QStringLiteral("rawLabel")).toString().toStdString()});
    }
    return stEdit;
}

}  // namespace contactcard
