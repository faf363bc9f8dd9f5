/*
 * Serves a vector of cards as a flat list, with a vector of search texts beside it. SetPeople
 * replaces both inside one model reset, so the same row number means the same person in either.
 */
#include "app/Contacts/CPeopleModel.h"

#include "app/Contacts/ContactCard.h"

CPeopleModel::CPeopleModel(QObject* pParent) : QAbstractListModel(pParent)
{
}

void CPeopleModel::SetPeople(std::vector<platform::SAddressBookCard> vecPeople)
{
    // Pointers handed out by PersonAt lead into the vector replaced here and must not be kept
    // across this call.
    beginResetModel();
    m_vecPeople = std::move(vecPeople);
    m_vecSearchable.clear();
    for (const platform::SAddressBookCard& rPerson : m_vecPeople)
    {
        m_vecSearchable.push_back(contactpeople::SearchableOf(rPerson.stCard));
    }
    endResetModel();
}

const platform::SAddressBookCard* CPeopleModel::PersonAt(int nRow) const
{
    return nRow >= 0 && static_cast<size_t>(nRow) < m_vecPeople.size() ? &m_vecPeople[static_cast<size_t>(nRow)]
                                                                       : nullptr;
}

int CPeopleModel::rowCount(const QModelIndex& rParent) const
{
    // A valid parent is a row of this list, and rows have no children.
    return rParent.isValid() ? 0 : static_cast<int>(m_vecPeople.size());
}

QVariant CPeopleModel::data(const QModelIndex& rIndex, int nRole) const
{
    // PersonAt's range check also covers the m_vecSearchable look-ups below, as both vectors have
    // equal length.
    const platform::SAddressBookCard* pPerson =
        rIndex.isValid() && !rIndex.parent().isValid() ? PersonAt(rIndex.row()) : nullptr;
    if (pPerson == nullptr)
    {
        return QVariant();
    }
    switch (nRole)
    {
    case eNAME: return m_vecSearchable[static_cast<size_t>(rIndex.row())].strName;
    case eSORT_KEY: return m_vecSearchable[static_cast<size_t>(rIndex.row())].strSortKey;
    case eRECORD_ID: return pPerson->nRecordId;
    // Built anew on each request, unlike the names; false leaves the e-mail addresses out.
    case eVALUES: return contactcard::ShownValues(contactcard::ValuesOf(pPerson->stCard, false));
    default: return QVariant();
    }
}

QHash<int, QByteArray> CPeopleModel::roleNames() const
{
    return {{eNAME, "name"}, {eRECORD_ID, "recordId"}, {eVALUES, "values"}, {eSORT_KEY, "sortKey"}};
}
