// The people of the address book as rows: each person's name (the one it is shown by), the key it
// is sorted by (that name without its titles),
// record identifier and values ([{label, value}], numbers then addresses). CPeopleList filters
// and sorts it. Main thread only.
#pragma once

#include <QAbstractListModel>
#include <vector>

#include "app/Contacts/ContactPeople.h"
#include "platform/addressbook/IAddressBook.h"

class CPeopleModel : public QAbstractListModel
{
    Q_OBJECT

public:
    enum ERole
    {
        eNAME = Qt::DisplayRole,
        eRECORD_ID = Qt::UserRole + 1,
        eVALUES,
        // The name shown without its titles, as the list sorts it.
        eSORT_KEY
    };

    explicit CPeopleModel(QObject* pParent = nullptr);

    // The people anew.
    void SetPeople(std::vector<platform::SAddressBookCard> vecPeople);
    const platform::SAddressBookCard* PersonAt(int nRow) const;
    // The person of that row as a search compares it; nRow must be a row of the model.
    const contactpeople::SSearchable& SearchableAt(int nRow) const
    {
        return m_vecSearchable[static_cast<size_t>(nRow)];
    }
    const std::vector<platform::SAddressBookCard>& People() const { return m_vecPeople; }

    int rowCount(const QModelIndex& rParent = QModelIndex()) const override;
    QVariant data(const QModelIndex& rIndex, int nRole) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    std::vector<platform::SAddressBookCard> m_vecPeople;
    // The names shown and what a search compares, made once per change.
    std::vector<contactpeople::SSearchable> m_vecSearchable;
};
