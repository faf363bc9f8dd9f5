// The settings screens' navigation under Qt Quick Test, offscreen, over the real models and a
// settings store in a temporary folder: every pushed screen has a title bar with Back, and Back,
// Esc and Alt+Left leave it; a choice list left by Back keeps its value; a sub-screen's Back keeps
// what it wrote in the account copy and the account editor's Cancel drops it; a screen whose
// question waits stays; the wizard's server screen's Done checks the account and leaves the
// wizard open while it is incomplete.
#include <gtest/gtest.h>

#include <QObject>
#include <QQmlEngine>
#include <QtQuickTest>
#include <filesystem>
#include <fstream>

#include "ZevEngine/Config/CZezuzAccountSettings.h"
#include "ZevEngine/Config/CZezuzSettings.h"
#include "app/Accounts/CAccountWizard.h"
#include "app/Accounts/CSettingsScreens.h"
#include "app/Shell/CNotificationDialog.h"
#include "AccountsTestSupport.h"
#include "NavigationProbe.h"

namespace
{
class CNavigationSetup : public QObject
{
    Q_OBJECT

public:
    CNavigationSetup(CNavigationProbe* pProbe, CAccountWizard* pWizard) : m_pProbe(pProbe), m_pWizard(pWizard) {}
public slots:
    void qmlEngineAvailable(QQmlEngine*)
    {
        SQmlModels stModels;
        stModels.pAccountWizard = m_pWizard;
        ProvideModels(stModels);
        SQmlNavigationProbe::Provide(m_pProbe);
    }

private:
    CNavigationProbe* m_pProbe;
    CAccountWizard* m_pWizard;
};
}  // namespace

TEST(SettingsNavigation, QuickTestsPass)
{
    char szTemplate[] = "/tmp/kv-navigation-XXXXXX";
    const std::string strFolder = mkdtemp(szTemplate);
    {
        CZezuzSettings settings;
        ASSERT_TRUE(QV_SUCCEEDED(settings.InitializeSettings(
            CString(strFolder.c_str()), CString((strFolder + "/ZurezadeSettings.xml").c_str()),
            CString((strFolder + "/TraceSettings.xml").c_str()), CString(""), CString(""), true)));
        accounts_test::AddAccount(settings, "A", true);
        accounts_test::AddAccount(settings, "B", false);
        settings.SetExtraAccountOptionsVisible(true);
        settings.SaveZurezadeSettings();
        std::ofstream(strFolder + "/Providers.xml")
            << "<Providers><Version>1</Version><Country><Name>France</Name><Flag>fr.png</Flag>"
               "<Provider><Name>Alpha</Name><Icon>a.png</Icon><HomePage>https://a.example/</HomePage></Provider>"
               "</Country></Providers>";
        CAccountWizard wizard(strFolder, accounts_test::UnansweredProvisioning(settings), &settings);
        CSettingsScreens screens(&settings);
        CNavigationProbe probe(settings, screens);
        CNavigationSetup setup(&probe, &wizard);
        // The binary's application is already offscreen.
        static char szName[] = "test_app_Accounts";
        static char szInput[] = "-input";
        char* apszArgv[] = {szName, szInput, const_cast<char*>(KV_TEST_SOURCE_DIR "/qml_navigation"), nullptr};
        EXPECT_EQ(0,
                  quick_test_main_with_setup(3, apszArgv, "Navigation", KV_TEST_SOURCE_DIR "/qml_navigation", &setup));
        CNotificationDialog::instance().dismissCurrentNotification();
    }
    std::filesystem::remove_all(strFolder);
}

#include "NavigationQuickTest.moc"
