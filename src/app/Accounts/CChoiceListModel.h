// The single-choice list the settings editors push: a title, the rows' texts with optional
// icons and the chosen row (-1 for none). Tapping a row chooses it and asks the page to close;
// leaving by Back keeps the selection the editor gave, so the editor applies the old value again.
#pragma once

#include <QString>
#include <QStringList>

#include "app/Accounts/CPageModel.h"

class CChoiceListModel : public CPageModel
{
    Q_OBJECT
    Q_PROPERTY(QString title READ Title CONSTANT)
    Q_PROPERTY(QStringList items READ Items NOTIFY itemsChanged)
    Q_PROPERTY(QStringList icons READ Icons NOTIFY itemsChanged)
    Q_PROPERTY(int selection READ Selection NOTIFY selectionChanged)

public:
    explicit CChoiceListModel(const QString& rstrTitle, QObject* pParent = nullptr);

    QString Title() const { return m_strTitle; }
    QStringList Items() const { return m_listItems; }
    QStringList Icons() const { return m_listIcons; }
    int Selection() const { return m_nSelection; }

    void SetItems(const QStringList& rlistItems);
    // An index beyond the rows is ignored.
    void SetItemIcon(const QString& rstrIcon, int nIndex);
    void SetSelection(int nSelection);

    Q_INVOKABLE bool isChecked(int nRow) const { return nRow >= 0 && nRow == m_nSelection; }
    Q_INVOKABLE void choose(int nRow);

signals:
    void itemsChanged();
    void selectionChanged();
    void closeRequested();

private:
    QString m_strTitle;
    QStringList m_listItems;
    QStringList m_listIcons;
    int m_nSelection = -1;
};
