// The people of the address book as rows: each person's name (the one it is shown and sorted by),
// record identifier and values ([{label, value}], numbers then addresses). CPeopleList filters
// and sorts it. Main thread only.
#pragma once

#include <QAbstractListModel>
#include <vector>

#include "platform/addressbook/IAddressBook.h"

class CPeopleModel : public QAbstractListModel
{
    Q_OBJECT

public:
    enum ERole
    {
        eNAME = Qt::DisplayRole,
        eRECORD_ID = Qt::UserRole + 1,
        eVALUES
    };

    explicit CPeopleModel(QObject* pParent = nullptr);

    // The people anew.
    void SetPeople(std::vector<platform::SAddressBookCard> vecPeople);
    const platform::SAddressBookCard* PersonAt(int nRow) const;
    const std::vector<platform::SAddressBookCard>& People() const { return m_vecPeople; }

    int rowCount(const QModelIndex& rParent = QModelIndex()) const override;
    QVariant data(const QModelIndex& rIndex, int nRole) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    std::vector<platform::SAddressBookCard> m_vecPeople;
    // The names shown, made once per change.
    std::vector<QString> m_vecNames;
};
