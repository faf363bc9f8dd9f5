/*
 * Keeps the rows and the chosen index of a list and signals each change; a tap runs through
 * choose().
 */
#include "app/Accounts/CChoiceListModel.h"

CChoiceListModel::CChoiceListModel(const QString& rstrTitle, QObject* pParent)
    : CPageModel(pParent), m_strTitle(rstrTitle)
{
}

void CChoiceListModel::SetItems(const QStringList& rlistItems)
{
    m_listItems = rlistItems;
    m_listIcons = QStringList();
    for (int n = 0; n < m_listItems.size(); ++n)
    {
        // One empty icon per row keeps both lists equally long; SetItemIcon checks its index
        // against the texts only.
        m_listIcons << QString();
    }
    emit itemsChanged();
}

void CChoiceListModel::SetItemIcon(const QString& rstrIcon, int nIndex)
{
    if (nIndex < 0 || nIndex >= m_listItems.size())
    {
        return;
    }
    m_listIcons[nIndex] = rstrIcon;
    emit itemsChanged();
}

void CChoiceListModel::SetSelection(int nSelection)
{
    m_nSelection = nSelection;
    emit selectionChanged();
}

void CChoiceListModel::choose(int nRow)
{
    if (nRow < 0 || nRow >= m_listItems.size())
    {
        return;
    }
    // The selection is set first, so a handler of closeRequested already reads the new row.
    SetSelection(nRow);
    emit closeRequested();
}
