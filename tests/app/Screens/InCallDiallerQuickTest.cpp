// The in-call dialler's dial pad under Qt Quick Test, offscreen, over the real chooser: its keys,
// found by name, type the digit and play its tone; the call key hands the number to the call
// screen and nothing is dialled.
#include <gtest/gtest.h>

#include <QObject>
#include <QQmlContext>
#include <QQmlEngine>
#include <QtQuickTest>

#include "ScreensTestSupport.h"
#include "app/Screens/CInCallDialler.h"
#include "app/Shell/CStringTable.h"

namespace
{
// What the call screen was handed and what the manager's delegate was asked, for the QML test.
class CInCallProbe : public QObject
{
    Q_OBJECT

public:
    CInCallProbe(screens_test::CRecordingCallScreen& rCall, shell_test::CFakeManagerDelegate& rDelegate)
        : m_rCall(rCall), m_rDelegate(rDelegate)
    {
    }
    Q_INVOKABLE QStringList handedOver() const { return Texts(m_rCall.vec); }
    Q_INVOKABLE QStringList asked() const { return Texts(m_rDelegate.vecCalls); }
    Q_INVOKABLE void reset()
    {
        m_rCall.vec.clear();
        m_rDelegate.vecCalls.clear();
    }

private:
    static QStringList Texts(const std::vector<std::string>& rvec)
    {
        QStringList lst;
        for (const std::string& rstr : rvec)
        {
            lst << QString::fromStdString(rstr);
        }
        return lst;
    }

    screens_test::CRecordingCallScreen& m_rCall;
    shell_test::CFakeManagerDelegate& m_rDelegate;
};

class CInCallSetup : public QObject
{
    Q_OBJECT

public:
    CInCallSetup(QObject* pDialler, QObject* pStrings, QObject* pProbe)
        : m_pDialler(pDialler), m_pStrings(pStrings), m_pProbe(pProbe)
    {
    }
public slots:
    void qmlEngineAvailable(QQmlEngine* pEngine)
    {
        pEngine->rootContext()->setContextProperty(QStringLiteral("inCallModel"), m_pDialler);
        pEngine->rootContext()->setContextProperty(QStringLiteral("strings"), m_pStrings);
        pEngine->rootContext()->setContextProperty(QStringLiteral("inCallProbe"), m_pProbe);
    }

private:
    QObject* m_pDialler;
    QObject* m_pStrings;
    QObject* m_pProbe;
};

using InCallDiallerScreen = screens_test::CScreensTest;
}  // namespace

TEST_F(InCallDiallerScreen, QuickTestsPass)
{
    screens_test::App();
    screens_test::CRecordingCallScreen call;
    CInCallDialler dialler(call, {0, 1, 2, 3, 5, 6, 7, 8, 10, 11}, 0, SRecentsEnvironment());
    dialler.SetDialPad(screens_test::UnregisteredDialPad());
    CStringTable strings;
    CInCallProbe probe(call, m_delegate);
    CInCallSetup setup(&dialler, &strings, &probe);
    // The binary's application is already offscreen.
    static char szName[] = "test_app_Screens";
    static char szInput[] = "-input";
    char* apszArgv[] = {szName, szInput, const_cast<char*>(KV_TEST_SOURCE_DIR "/qml_incall"), nullptr};
    EXPECT_EQ(0, quick_test_main_with_setup(3, apszArgv, "InCallDialler", KV_TEST_SOURCE_DIR "/qml_incall", &setup));
}

#include "InCallDiallerQuickTest.moc"
