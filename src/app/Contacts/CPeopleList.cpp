/*
 * Wraps the model it owns as a filtered and sorted list, so callers hand over cards and read back
 * rows as shown. A new search text is parsed once into m_stQuery, which filterAcceptsRow tests
 * against the prepared texts of each source row. lessThan orders what passes by sort key, then
 * name, then source row.
 */
#include "app/Contacts/CPeopleList.h"

CPeopleList::CPeopleList(QObject* pParent) : QSortFilterProxyModel(pParent)
{
    // Names compared as the user's language sorts them, "Person 9" before "Person 10".
    m_collator.setCaseSensitivity(Qt::CaseInsensitive);
    m_collator.setNumericMode(true);
    setSourceModel(&m_people);
    setSortRole(CPeopleModel::eSORT_KEY);
    setDynamicSortFilter(true);
    // Until a column is sorted by, the proxy keeps the source order and never calls lessThan.
    sort(0);
}

void CPeopleList::SetPeople(std::vector<platform::SAddressBookCard> vecPeople)
{
    // Counted before the swap: 3 people replaced by 3 others reset the rows without a
    // totalChanged.
    const int nBefore = Total();
    m_people.SetPeople(std::move(vecPeople));
    if (Total() != nBefore)
    {
        emit totalChanged();
    }
}

const platform::SAddressBookCard* CPeopleList::Person(int nRecordId) const
{
    return contactpeople::FindPerson(m_people.People(), nRecordId);
}

int CPeopleList::RecordIdAt(int nRow) const
{
    const QModelIndex index = this->index(nRow, 0);
    return index.isValid() ? data(index, CPeopleModel::eRECORD_ID).toInt() : -1;
}

void CPeopleList::setFilterText(const QString& rstrText)
{
    if (rstrText == m_strFilter)
    {
        return;
    }
    m_strFilter = rstrText;
    m_stQuery = contactpeople::QueryOf(rstrText);
    // Runs filterAcceptsRow again, so m_stQuery must already hold the new query.
    invalidateRowsFilter();
    emit filterTextChanged();
}

bool CPeopleList::filterAcceptsRow(int nSourceRow, const QModelIndex&) const
{
    // The null test comes first because SearchableAt indexes without a bounds check.
    return m_people.PersonAt(nSourceRow) != nullptr &&
           contactpeople::Matches(m_people.SearchableAt(nSourceRow), m_stQuery);
}

bool CPeopleList::lessThan(const QModelIndex& rLeft, const QModelIndex& rRight) const
{
    int nOrder = m_collator.compare(rLeft.data(CPeopleModel::eSORT_KEY).toString(),
                                    rRight.data(CPeopleModel::eSORT_KEY).toString());
    if (nOrder == 0)
    {
        nOrder =
            m_collator.compare(rLeft.data(CPeopleModel::eNAME).toString(), rRight.data(CPeopleModel::eNAME).toString());
    }
    // Equal names keep the book's order.
    return nOrder != 0 ? nOrder < 0 : rLeft.row() < rRight.row();
}
