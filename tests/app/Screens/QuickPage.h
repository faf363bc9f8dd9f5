// One QML page of the screens offscreen in a window of its own: found by object name, tapped,
// drawn to a PNG in the working folder. Waits are generous for a loaded machine.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <functional>
#include <string>
#include <vector>

#include "ScreensTestSupport.h"
#include "app/Models/QmlModels.h"
#include "support/QuickItems.h"

namespace screens_test
{
using test_support::Spin;

// Spins until fnDone holds or 10 s have passed; false then.
inline bool SpinUntil(const std::function<bool()>& fnDone)
{
    QElapsedTimer timer;
    timer.start();
    while (!fnDone())
    {
        if (timer.elapsed() > 10000)
        {
            return false;
        }
        Spin(10);
    }
    return true;
}

// Qt's software scene graph frees a picture's texture only in a frame drawn after the picture went:
// after the items its engine left to be deleted later, and after the picture cache, where it
// stays half a minute after its last use. The last page of a run would leave its pictures to the
// exit, where the leak check finds them. Gone after the page's engine, it deletes those items,
// drops the pictures no page shows and draws a frame.
class CPictureCacheRelease
{
public:
    CPictureCacheRelease() = default;
    CPictureCacheRelease(const CPictureCacheRelease&) = delete;
    CPictureCacheRelease& operator=(const CPictureCacheRelease&) = delete;
    ~CPictureCacheRelease()
    {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QQuickWindow window;
        window.releaseResources();
        window.grabWindow();
    }
};

class CQuickPage
{
public:
    // The program-wide models the page's screens use, provided when it loads; none by default.
    SQmlModels& Models() { return m_stModels; }
    // A model of the page's own, named in its QML.
    void SetModel(const char* pszName, QObject* pModel)
    {
        m_engine.rootContext()->setContextProperty(QString::fromLatin1(pszName), pModel);
    }
    // pszPage: the page's QML (e.g. "RecentsScreen { recents: recentsModel }"), with the alert above it.
    bool Load(const char* pszPage)
    {
        ProvideModels(m_stModels);
        m_engine.loadData(
            QByteArray("import QtQuick\nimport QtQuick.Window\nimport Kavelo.Models\nimport \"qrc:/qml\"\n"
                       "Window { width: 400; height: 640; visible: true\n  ") +
            pszPage + "\n  AlertDialog { anchors.fill: parent } }");
        if (m_engine.rootObjects().size() != 1)
        {
            return false;
        }
        m_pWindow = qobject_cast<QQuickWindow*>(m_engine.rootObjects().first());
        Spin(100);
        return m_pWindow != nullptr;
    }
    QQuickItem* Find(const char* pszName) const
    {
        return FindIn(m_pWindow->contentItem(), QString::fromLatin1(pszName));
    }
    QVariant Property(const char* pszName, const char* pszProperty) const
    {
        QQuickItem* pItem = Find(pszName);
        return pItem != nullptr ? pItem->property(pszProperty) : QVariant();
    }
    // False when no visible item has the name.
    bool Tap(const char* pszName)
    {
        QQuickItem* pItem = Find(pszName);
        if (pItem == nullptr)
        {
            return false;
        }
        const QPoint centre = pItem->mapToScene(QPointF(pItem->width() / 2, pItem->height() / 2)).toPoint();
        QTest::mouseClick(m_pWindow, Qt::LeftButton, {}, centre);
        Spin(50);
        return true;
    }
    // The texts of the visible items named prefix0, prefix1, … up to the first missing.
    std::vector<std::string> Texts(const char* pszPrefix) const
    {
        std::vector<std::string> vec;
        for (int i = 0;; ++i)
        {
            const std::string strName = pszPrefix + std::to_string(i);
            if (Find(strName.c_str()) == nullptr)
            {
                return vec;
            }
            vec.push_back(Property(strName.c_str(), "text").toString().toStdString());
        }
    }
    // Types into a field as the user would: the field's text as a whole; false without the field.
    bool Type(const char* pszName, const char* pszText)
    {
        QQuickItem* pItem = Find(pszName);
        return pItem != nullptr && pItem->setProperty("text", QString::fromUtf8(pszText));
    }
    void Key(Qt::Key eKey, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QTest::keyClick(m_pWindow, eKey, modifiers);
        Spin(50);
    }
    void Snap(const char* pszName)
    {
        Spin(50);
        m_pWindow->grabWindow().save(QString::fromLatin1(pszName) + ".png");
    }

private:
    static QQuickItem* FindIn(QQuickItem* pItem, const QString& rstrName)
    {
        return test_support::FindVisibleIn(pItem, rstrName);
    }

    // Before the engine: it needs the application.
    QCoreApplication& m_rApp = App();
    CPictureCacheRelease m_pictureCacheRelease;
    SQmlModels m_stModels;
    QQmlApplicationEngine m_engine;
    QQuickWindow* m_pWindow = nullptr;
};
}  // namespace screens_test
