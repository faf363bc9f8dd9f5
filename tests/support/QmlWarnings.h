// Test support: a QML warning (a binding loop, a failed import, an unknown property, a script
// error) fails the test that caused it, where Qt would only print it. Including this header
// installs a Qt message handler that does so before main; Qt Quick Test runs, which take the
// handler over, hand their engine to FailOnQmlWarnings instead.
#pragma once

#include <gtest/gtest.h>

#include <QList>
#include <QObject>
#include <QQmlEngine>
#include <QQmlError>
#include <QString>
#include <QtGlobal>

namespace test_support
{
// Whether a message Qt logs comes from QML: its category, or the file:line of a .qml file that
// the engine puts in front of its warnings.
inline bool IsQmlWarning(QtMsgType eType, const QMessageLogContext& rContext, const QString& rstrMessage)
{
    if (eType == QtDebugMsg || eType == QtInfoMsg)
    {
        return false;
    }
    const QString strCategory = QString::fromLatin1(rContext.category != nullptr ? rContext.category : "");
    return strCategory == QLatin1String("qml") || strCategory == QLatin1String("js") ||
           strCategory.startsWith(QLatin1String("qt.qml")) || rstrMessage.contains(QLatin1String(".qml:"));
}

inline QtMessageHandler& PreviousQtHandler()
{
    static QtMessageHandler s_pPrevious = nullptr;
    return s_pPrevious;
}

inline void FailOnQmlMessage(QtMsgType eType, const QMessageLogContext& rContext, const QString& rstrMessage)
{
    if (IsQmlWarning(eType, rContext, rstrMessage))
    {
        ADD_FAILURE() << "QML warning: " << rstrMessage.toStdString();
    }
    if (PreviousQtHandler() != nullptr)
    {
        PreviousQtHandler()(eType, rContext, rstrMessage);
    }
}

inline const bool g_bQmlWarningsFail = [] {
    PreviousQtHandler() = qInstallMessageHandler(&FailOnQmlMessage);
    return true;
}();

// Every warning of the engine fails the test that runs.
inline void FailOnQmlWarnings(QQmlEngine* pEngine)
{
    QObject::connect(pEngine, &QQmlEngine::warnings, pEngine, [](const QList<QQmlError>& rlstWarnings) {
        for (const QQmlError& rError : rlstWarnings)
        {
            ADD_FAILURE() << "QML warning: " << rError.toString().toStdString();
        }
    });
}
}  // namespace test_support
