// The settings screens' navigation under Qt Quick Test, offscreen, over the real models and a
// settings store in a temporary folder: every pushed screen has a title bar with Back, and Back,
// Esc and Alt+Left leave it; a choice list left by Back keeps its value; a sub-screen's Back keeps
// what it wrote in the account copy and the account editor's Cancel drops it; a screen whose
// question waits stays; the wizard's server screen's Done checks the account and leaves the
// wizard open while it is incomplete.
#include <gtest/gtest.h>

#include <QObject>
#include <QQmlContext>
#include <QQmlEngine>
#include <QtQuickTest>
#include <filesystem>
#include <fstream>

#include "ZevEngine/Config/CZezuzAccountSettings.h"
#include "ZevEngine/Config/CZezuzSettings.h"
#include "app/Accounts/CAccountWizard.h"
#include "app/Accounts/CSettingsScreens.h"
#include "app/Shell/CNotificationDialog.h"
#include "app/Shell/CStringTable.h"
#include "AccountsTestSupport.h"

namespace
{
// What the QML test reads of the store and the screens' models it opens.
class CNavigationProbe : public QObject
{
    Q_OBJECT

public:
    CNavigationProbe(CZezuzSettings& rSettings, CSettingsScreens& rScreens) : m_rSettings(rSettings), m_rScreens(rScreens)
    {
    }
    Q_INVOKABLE QObject* mainSettings() { return m_rScreens.mainSettings(); }
    Q_INVOKABLE QObject* accountList() { return m_rScreens.accountList(); }
    Q_INVOKABLE int noiseSuppression() const { return static_cast<int>(m_rSettings.GetNoiseSuppressionMode()); }
    Q_INVOKABLE void setNoiseSuppression(int nMode) { m_rSettings.SetNoiseSuppressionMode(nMode); }
    Q_INVOKABLE int startupScreen() const { return static_cast<int>(m_rSettings.GetStartupScreen()); }
    // The stored (not the copy's) registrar of the account of that name; "-" without one.
    Q_INVOKABLE QString registrarOf(const QString& rstrName) const
    {
        QString strFound = QStringLiteral("-");
        CVector<CZezuzAccountSettings*> vecActive;
        CVector<CZezuzAccountSettings*> vecOthers;
        m_rSettings.GetAccountsList(vecActive, vecOthers);
        for (CVector<CZezuzAccountSettings*>* pvec : {&vecActive, &vecOthers})
        {
            for (unsigned u = 0; u < pvec->GetSize(); ++u)
            {
                CZezuzAccountSettings* pAccount = (*pvec)[u];
                if (QString::fromUtf8(pAccount->GetAccountName().CStr()) == rstrName)
                {
                    strFound = QString::fromUtf8(pAccount->GetRegistrarAddress().CStr());
                }
            }
        }
        CZezuzSettings::ReleaseAccounts(vecActive);
        CZezuzSettings::ReleaseAccounts(vecOthers);
        return strFound;
    }
    Q_INVOKABLE int accountCount() const
    {
        CVector<CZezuzAccountSettings*> vecActive;
        CVector<CZezuzAccountSettings*> vecOthers;
        m_rSettings.GetAccountsList(vecActive, vecOthers);
        const int nCount = static_cast<int>(vecActive.GetSize() + vecOthers.GetSize());
        CZezuzSettings::ReleaseAccounts(vecActive);
        CZezuzSettings::ReleaseAccounts(vecOthers);
        return nCount;
    }

private:
    CZezuzSettings& m_rSettings;
    CSettingsScreens& m_rScreens;
};

class CNavigationSetup : public QObject
{
    Q_OBJECT

public:
    CNavigationSetup(QObject* pProbe, QObject* pStrings, QObject* pWizard)
        : m_pProbe(pProbe), m_pStrings(pStrings), m_pWizard(pWizard)
    {
    }
public slots:
    void qmlEngineAvailable(QQmlEngine* pEngine)
    {
        pEngine->rootContext()->setContextProperty(QStringLiteral("navProbe"), m_pProbe);
        pEngine->rootContext()->setContextProperty(QStringLiteral("strings"), m_pStrings);
        pEngine->rootContext()->setContextProperty(QStringLiteral("accountWizard"), m_pWizard);
        pEngine->rootContext()->setContextProperty(QStringLiteral("notificationDialog"),
                                                   &CNotificationDialog::instance());
    }

private:
    QObject* m_pProbe;
    QObject* m_pStrings;
    QObject* m_pWizard;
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
        CStringTable strings;
        CNavigationSetup setup(&probe, &strings, &wizard);
        // The binary's application is already offscreen.
        static char szName[] = "test_app_Accounts";
        static char szInput[] = "-input";
        char* apszArgv[] = {szName, szInput, const_cast<char*>(KV_TEST_SOURCE_DIR "/qml_navigation"), nullptr};
        EXPECT_EQ(0, quick_test_main_with_setup(3, apszArgv, "Navigation", KV_TEST_SOURCE_DIR "/qml_navigation",
                                                &setup));
        CNotificationDialog::instance().dismissCurrentNotification();
    }
    std::filesystem::remove_all(strFolder);
}

#include "NavigationQuickTest.moc"
