// The dial pad's QML screen under Qt Quick Test, offscreen, over the real model and the test
// clock: keys pressed with the mouse; the rendered screen is checked by pngcheck.
#include <gtest/gtest.h>

#include <QObject>
#include <QQmlContext>
#include <QQmlEngine>
#include <QtQuickTest>
#include <map>

#include "FakeManagerDelegate.h"
#include "QuickProbes.h"
#include "Framework/Kernel/CTestClock.h"
#include "ShellTestSupport.h"
#include "app/Shell/Calls/CDialPadModel.h"
#include "app/Shell/Engine/CKavelovumoManager.h"
#include "app/Models/QmlModels.h"
#include "platform/ui/CRunLoop.h"
#include "support/QmlWarnings.h"

namespace
{
// Runs the QML cases of qml_dialpad against one CDialPadModel whose environment gives fixed
// answers, with a fake delegate behind the manager. Qt Quick Test calls the setup object when it
// has an engine, and that slot provides the models and the probe to QML. The probe and the test
// share the speed dial map and the temporary folder, where the PNG checked at the end is expected,
// so both must outlive the run.
class CDialSetup : public QObject
{
    Q_OBJECT
public:
    CDialSetup(CDialPadModel* pModel, CDialProbe* pProbe) : m_pModel(pModel), m_pProbe(pProbe) {}
public slots:
    // Qt Quick Test looks this slot up by name and argument type; renamed, it would no longer be
    // called and the screen would find no models.
    void qmlEngineAvailable(QQmlEngine* pEngine)
    {
        test_support::FailOnQmlWarnings(pEngine);
        ProvideModels(SQmlModels());
        m_pProbe->m_pModel = m_pModel;
        SQmlDialProbe::Provide(m_pProbe);
    }

private:
    CDialPadModel* m_pModel;
    CDialProbe* m_pProbe;
};
}  // namespace

TEST(DialPadScreen, QuickTestsPassAndTheRenderedPadIsACleanPng)
{
    shell_test::CTempFolder folder;
    shell_test::CFakeManagerDelegate delegate;
    CKavelovumoManager::instance().Reset();
    CKavelovumoManager::instance().setDelegate(&delegate);
    std::map<unsigned, QString> mapSpeedDial;
    SDialPadEnvironment st;
    st.fnVoicemailNumber = [] { return QStringLiteral("500"); };
    st.fnAccountName = [] { return QStringLiteral("Office"); };
    st.fnShowExtraAccountOptions = [] { return true; };
    st.fnRegistrationState = [] { return 3; };
    // The map is captured by reference, so an entry added after the model is built is found too;
    // an absent entry gives an empty string.
    st.fnSpeedDial = [&](unsigned uEntry) {
        const auto it = mapSpeedDial.find(uEntry);
        return it == mapSpeedDial.end() ? QString() : it->second;
    };
    {
        // The inner block ends the model, probe and setup before the manager is reset and loses
        // its delegate.
        CDialPadModel model(st);
        model.updateProviderLabel();
        model.setNetworkStatus(4);
        model.shouldDisplayVmBadge(true);
        model.setNumberMessages(3);
        CDialProbe probe(delegate, mapSpeedDial, QString::fromStdString(folder.Path()));
        CDialSetup setup(&model, &probe);
        static char szName[] = "test_app_Shell";
        static char szInput[] = "-input";
        static char szPlatform[] = "-platform";
        static char szOffscreen[] = "offscreen";
        // The count passed below covers the five strings and leaves out the closing null.
        char* apszArgv[] = {
            szName, szPlatform, szOffscreen, szInput, const_cast<char*>(KV_TEST_SOURCE_DIR "/qml_dialpad"), nullptr};
        EXPECT_EQ(0, quick_test_main_with_setup(5, apszArgv, "DialPad", KV_TEST_SOURCE_DIR "/qml_dialpad", &setup));
    }
    CKavelovumoManager::instance().Reset();
    CKavelovumoManager::instance().setDelegate(nullptr);
    const std::string strPng = folder.Path() + "/dialpad.png";
    // Without pngcheck on the machine only the size check below judges the picture.
    if (system("command -v pngcheck > /dev/null 2>&1") == 0)
    {
        EXPECT_EQ(0, system(("pngcheck -q " + strPng).c_str()));
    }
    EXPECT_GT(shell_test::ReadWholeFile(strPng).size(), 1000u);
}

#include "DialPadQuickTest.moc"
