/*
 * Converts address book cards into contacts that can be listed and dialled. PeopleOf fills two
 * parallel structures in one loop, lstShown for the page and vecValues for lookup, so the indices
 * the page sends back lead At to the matching contact. ShouldPerformDefaultAction passes such a
 * contact on to the manager.
 */
#include "app/Screens/ContactCard.h"

#include <QVariantMap>
#include <algorithm>

#include "app/Shell/CContactDatabase.h"
#include "app/Shell/CKavelovumoManager.h"
#include "app/Shell/LocalizedText.h"
#include "platform/ui/CLocalizedStrings.h"

namespace contactcard
{
namespace
{
// strPhoto is not filled in here; PhotoAddress gives a card's picture separately.
SContact ContactValue(const platform::SAddressBookCard& rCard, const platform::SVCardValue& rValue, bool bUri)
{
    SContact st;
    st.strName = QString::fromStdString(rCard.stCard.strName);
    st.strLabel = LocalizedLabel(rValue.strLabel, bUri ? KV_TEXT_KEY("URL") : KV_TEXT_KEY("phone"));
    st.strNumberOrUri = QString::fromStdString(rValue.strValue);
    st.nRecordId = rCard.nRecordId;
    st.bIsSipUri = bUri;
    return st;
}
}  // namespace

bool ShouldPerformDefaultAction(EValue eValue, const SContact& rstContact)
{
    // Other kinds of value, and an empty number, fall through without dialling.
    if ((eValue == EValue::ePHONE || eValue == EValue::eURL) && !rstContact.strNumberOrUri.isEmpty())
    {
        CKavelovumoManager::instance().dial(rstContact.strNumberOrUri, rstContact.strPhoto, rstContact.strName,
                                            rstContact.bIsSipUri);
    }
    return false;
}

const SContact* SPeople::At(int nPerson, int nValue) const
{
    // The person index must be checked first, because the last condition already uses it to reach
    // the inner list.
    if (nPerson < 0 || static_cast<size_t>(nPerson) >= vecValues.size() || nValue < 0 ||
        static_cast<size_t>(nValue) >= vecValues[nPerson].size())
    {
        return nullptr;
    }
    // Points into this SPeople, so it is valid only while the object lives and vecValues is
    // unchanged.
    return &vecValues[nPerson][nValue];
}

QString PhotoAddress(const platform::SVCard& rCard)
{
    return CContactDatabase::PhotoAddress(rCard.vecPhoto);
}

QVariantList ShownValues(const std::vector<SContact>& rvecValues)
{
    QVariantList lstValues;
    for (const SContact& rst : rvecValues)
    {
        lstValues << QVariantMap{{QStringLiteral("label"), rst.strLabel},
                                 {QStringLiteral("value"), rst.strNumberOrUri}};
    }
    return lstValues;
}

SPeople PeopleOf(const std::vector<platform::SAddressBookCard>& rvecUnsorted)
{
    SPeople stPeople;
    std::vector<platform::SAddressBookCard> vecCards = rvecUnsorted;
    SortByName(vecCards);
    for (const platform::SAddressBookCard& rCard : vecCards)
    {
        std::vector<SContact> vecValues;
        for (const platform::SVCardValue& rValue : rCard.stCard.vecPhones)
        {
            vecValues.push_back(ContactValue(rCard, rValue, false));
        }
        // Addresses follow the phones in the same list: with two phones, the first address has
        // value index 2.
        for (const platform::SVCardValue& rValue : rCard.stCard.vecUrls)
        {
            vecValues.push_back(ContactValue(rCard, rValue, true));
        }
        stPeople.lstShown << QVariantMap{{QStringLiteral("name"), ShownName(rCard.stCard)},
                                         {QStringLiteral("values"), ShownValues(vecValues)}};
        // The move must come last, since lstShown is built from vecValues just above.
        stPeople.vecValues.push_back(std::move(vecValues));
    }
    return stPeople;
}
}  // namespace contactcard
