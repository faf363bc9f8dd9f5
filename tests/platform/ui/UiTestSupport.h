// Test support of the interface's platform layer: one Qt application for the whole binary (a
// graphical one, offscreen unless told otherwise, for the tray icon's window and drawing), with
// Qt's loop serving the main loop, and a wait that runs that loop.
#pragma once

#include <QCoreApplication>
#include <QGuiApplication>
#include <QEventLoop>
#include <chrono>
#include <memory>

#include "platform/ui/CQtMainLoopHost.h"

namespace ui_test
{
inline QCoreApplication& App()
{
    static int s_nArgc = 1;
    static char s_szName[] = "test_platform_ui";
    static char* s_apszArgv[] = {s_szName, nullptr};
    static QCoreApplication* s_pApp = [] {
        if (QCoreApplication::instance() != nullptr)
        {
            return QCoreApplication::instance();
        }
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        {
            qputenv("QT_QPA_PLATFORM", "offscreen");
        }
        return static_cast<QCoreApplication*>(new QGuiApplication(s_nArgc, s_apszArgv));
    }();
    return *s_pApp;
}

// Runs Qt's loop until the condition holds or the real seconds run out.
template <typename F>
bool SpinUntil(F&& fn, int nSeconds = 10)
{
    App();
    const auto tEnd = std::chrono::steady_clock::now() + std::chrono::seconds(nSeconds);
    while (!fn())
    {
        if (std::chrono::steady_clock::now() > tEnd)
        {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
}
}  // namespace ui_test
