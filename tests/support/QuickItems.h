// Offscreen QML pages in tests: the event loop spun for a while, and items found by object name.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QQuickItem>
#include <QString>

#include "support/QmlWarnings.h"

namespace test_support
{
inline void Spin(int nMs)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < nMs)
    {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
}

// The first visible item below pItem with the name; hidden pages and their items are skipped.
inline QQuickItem* FindVisibleIn(QQuickItem* pItem, const QString& rstrName)
{
    if (!pItem->isVisible())
    {
        return nullptr;
    }
    if (pItem->objectName() == rstrName)
    {
        return pItem;
    }
    for (QQuickItem* pChild : pItem->childItems())
    {
        if (QQuickItem* pFound = FindVisibleIn(pChild, rstrName))
        {
            return pFound;
        }
    }
    return nullptr;
}
}  // namespace test_support
