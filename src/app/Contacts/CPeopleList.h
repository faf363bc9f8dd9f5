// A list of people to choose from, as a page shows it: the people of a CPeopleModel in the order
// of the names shown without their titles (CPeopleModel::eSORT_KEY), those the search text finds (see contactpeople::Matches). Each page showing
// people has its own, with its own search. Main thread only.
#pragma once

#include <QCollator>
#include <QSortFilterProxyModel>

#include "app/Contacts/CPeopleModel.h"

class CPeopleList : public QSortFilterProxyModel
{
    Q_OBJECT
    Q_PROPERTY(QString filterText READ FilterText WRITE setFilterText NOTIFY filterTextChanged)
    // How many people there are before the search: none tells the page to say how to add one.
    Q_PROPERTY(int total READ Total NOTIFY totalChanged)

public:
    explicit CPeopleList(QObject* pParent = nullptr);

    void SetPeople(std::vector<platform::SAddressBookCard> vecPeople);
    const std::vector<platform::SAddressBookCard>& People() const { return m_people.People(); }
    // The person of that record; null when none has it.
    const platform::SAddressBookCard* Person(int nRecordId) const;
    // The record of the person at that row of the list as shown; -1 outside it.
    int RecordIdAt(int nRow) const;

    QString FilterText() const { return m_strFilter; }
    void setFilterText(const QString& rstrText);
    int Total() const { return m_people.rowCount(); }

signals:
    void filterTextChanged();
    void totalChanged();

protected:
    bool filterAcceptsRow(int nSourceRow, const QModelIndex& rSourceParent) const override;
    bool lessThan(const QModelIndex& rLeft, const QModelIndex& rRight) const override;

private:
    CPeopleModel m_people;
    QString m_strFilter;
    contactpeople::SQuery m_stQuery;
    QCollator m_collator;
};
