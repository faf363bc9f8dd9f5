/*
 * Fixes a tab screen's id and title when it is made.
 */
#include "app/Shell/Tabs/CTabScreen.h"

CTabScreen::CTabScreen(int nTabId, const QString& rstrTitle, QObject* pParent)
    : QObject(pParent), m_nTabId(nTabId), m_strTitle(rstrTitle)
{
}
