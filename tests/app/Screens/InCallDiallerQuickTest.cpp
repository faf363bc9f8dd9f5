// The in-call dialler's dial pad under Qt Quick Test, offscreen, over the real chooser: its keys,
// found by name, type the digit and play its tone; the call key hands the number to the call
// screen and nothing is dialled.
#include <gtest/gtest.h>

#include <QObject>
#include <QQmlEngine>
#include <QtQuickTest>

#include "ScreensTestSupport.h"
#include "app/Screens/CInCallDialler.h"
#include "InCallProbe.h"
#include "app/Models/QmlModels.h"
#include "support/QmlWarnings.h"

namespace
{
class CInCallSetup : public QObject
{
    Q_OBJECT

public:
    explicit CInCallSetup(CInCallProbe* pProbe) : m_pProbe(pProbe) {}
public slots:
    void qmlEngineAvailable(QQmlEngine* pEngine)
    {
        test_support::FailOnQmlWarnings(pEngine);
        ProvideModels(SQmlModels());
        SQmlInCallProbe::Provide(m_pProbe);
    }

private:
    CInCallProbe* m_pProbe;
};

using InCallDiallerScreen = screens_test::CScreensTest;
}  // namespace

TEST_F(InCallDiallerScreen, QuickTestsPass)
{
    screens_test::App();
    screens_test::CRecordingCallScreen call;
    CInCallDialler dialler(call, {0, 1, 2, 3, 5, 6, 7, 8, 10, 11}, 0, SRecentsEnvironment());
    dialler.SetDialPad(screens_test::UnregisteredDialPad());
    CInCallProbe probe(call, m_delegate);
    probe.m_pDialler = &dialler;
    CInCallSetup setup(&probe);
    // The binary's application is already offscreen.
    static char szName[] = "test_app_Screens";
    static char szInput[] = "-input";
    char* apszArgv[] = {szName, szInput, const_cast<char*>(KV_TEST_SOURCE_DIR "/qml_incall"), nullptr};
    EXPECT_EQ(0, quick_test_main_with_setup(3, apszArgv, "InCallDialler", KV_TEST_SOURCE_DIR "/qml_incall", &setup));
}

#include "InCallDiallerQuickTest.moc"
