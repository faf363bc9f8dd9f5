// The dial pad's QML screen under Qt Quick Test, offscreen, over the real model and the test
// clock: keys pressed with the mouse; the rendered screen is checked by pngcheck.
#include <gtest/gtest.h>

#include <QObject>
#include <QQmlContext>
#include <QQmlEngine>
#include <QtQuickTest>
#include <map>

#include "FakeManagerDelegate.h"
#include "Framework/Kernel/CTestClock.h"
#include "ShellTestSupport.h"
#include "app/Shell/CDialPadModel.h"
#include "app/Shell/CKavelovumoManager.h"
#include "app/Shell/CStringTable.h"
#include "platform/ui/CRunLoop.h"
#include "support/QmlWarnings.h"

namespace
{
// The test clock and what the manager's delegate was asked, for the QML test.
class CDialProbe : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString outputFolder MEMBER m_strOutput CONSTANT)

public:
    CDialProbe(shell_test::CFakeManagerDelegate& rDelegate, std::map<unsigned, QString>& rmapSpeedDial,
               const QString& rstrOutput)
        : m_rDelegate(rDelegate), m_rmapSpeedDial(rmapSpeedDial), m_strOutput(rstrOutput)
    {
    }
    Q_INVOKABLE void advance(int nMs)
    {
        for (int i = 0; i < nMs; ++i)
        {
            m_clock.AdvanceMs(1);
            platform::ui::CRunLoop::Main().RunDue();
        }
    }
    Q_INVOKABLE QStringList calls()
    {
        QStringList lst;
        for (const std::string& rstr : m_rDelegate.vecCalls)
        {
            if (rstr.rfind("playSound", 0) != 0)
            {
                lst.append(QString::fromStdString(rstr));
            }
        }
        return lst;
    }
    Q_INVOKABLE void reset() { m_rDelegate.vecCalls.clear(); }
    Q_INVOKABLE void setSpeedDial(int nEntry, const QString& rstr) { m_rmapSpeedDial[unsigned(nEntry)] = rstr; }

private:
    CTestClock m_clock{50000};
    shell_test::CFakeManagerDelegate& m_rDelegate;
    std::map<unsigned, QString>& m_rmapSpeedDial;
    QString m_strOutput;
};

class CDialSetup : public QObject
{
    Q_OBJECT
public:
    CDialSetup(QObject* pModel, QObject* pStrings, QObject* pProbe)
        : m_pModel(pModel), m_pStrings(pStrings), m_pProbe(pProbe)
    {
    }
public slots:
    void qmlEngineAvailable(QQmlEngine* pEngine)
    {
        test_support::FailOnQmlWarnings(pEngine);
        pEngine->rootContext()->setContextProperty(QStringLiteral("dialPad"), m_pModel);
        pEngine->rootContext()->setContextProperty(QStringLiteral("strings"), m_pStrings);
        pEngine->rootContext()->setContextProperty(QStringLiteral("dialProbe"), m_pProbe);
    }

private:
    QObject* m_pModel;
    QObject* m_pStrings;
    QObject* m_pProbe;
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
    st.fnSpeedDial = [&](unsigned uEntry) {
        const auto it = mapSpeedDial.find(uEntry);
        return it == mapSpeedDial.end() ? QString() : it->second;
    };
    {
        CDialPadModel model(st);
        model.updateProviderLabel();
        model.setNetworkStatus(4);
        model.shouldDisplayVmBadge(true);
        model.setNumberMessages(3);
        CStringTable strings;
        CDialProbe probe(delegate, mapSpeedDial, QString::fromStdString(folder.Path()));
        CDialSetup setup(&model, &strings, &probe);
        static char szName[] = "test_app_Shell";
        static char szInput[] = "-input";
        static char szPlatform[] = "-platform";
        static char szOffscreen[] = "offscreen";
        char* apszArgv[] = {
            szName, szPlatform, szOffscreen, szInput, const_cast<char*>(KV_TEST_SOURCE_DIR "/qml_dialpad"), nullptr};
        EXPECT_EQ(0, quick_test_main_with_setup(5, apszArgv, "DialPad", KV_TEST_SOURCE_DIR "/qml_dialpad", &setup));
    }
    CKavelovumoManager::instance().Reset();
    CKavelovumoManager::instance().setDelegate(nullptr);
    const std::string strPng = folder.Path() + "/dialpad.png";
    if (system("command -v pngcheck > /dev/null 2>&1") == 0)
    {
        EXPECT_EQ(0, system(("pngcheck -q " + strPng).c_str()));
    }
    EXPECT_GT(shell_test::ReadWholeFile(strPng).size(), 1000u);
}

#include "DialPadQuickTest.moc"
