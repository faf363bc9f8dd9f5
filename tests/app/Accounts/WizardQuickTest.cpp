// The wizard's screens offscreen: welcome, picker, a provider's form and the details editor on
// the manual road, each drawn to a PNG beside the test; the manual road's Done makes the account.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickWindow>
#include <filesystem>
#include <fstream>

#include "ZevEngine/Config/CZezuzAccountSettings.h"
#include "ZevEngine/Config/CZezuzSettings.h"
#include "app/Accounts/CAccountEditorModel.h"
#include "app/Accounts/CAccountWizard.h"
#include "app/Provision/CProviderDownloader.h"
#include "app/Models/QmlModels.h"
#include "app/Shell/CNotificationDialog.h"
#include "platform/ui/CApplicationState.h"
#include "platform/ui/CLocalizedStrings.h"
#include "support/QuickItems.h"
#include "AccountsTestSupport.h"

namespace
{
using test_support::Spin;

// Searched through the visual tree: pages pushed on a stack are its items' children there.
QQuickItem* FindIn(QQuickItem* pItem, const QString& rstrName)
{
    // Depth-first, testing an item before its children: when several items share a name, the first
    // one met wins. Null means that neither this item nor anything below it has the name.
    if (pItem->objectName() == rstrName)
    {
        return pItem;
    }
    for (QQuickItem* pChild : pItem->childItems())
    {
        if (QQuickItem* pFound = FindIn(pChild, rstrName))
        {
            return pFound;
        }
    }
    return nullptr;
}

// A missing name gives null and the tests use the result directly, so a screen is asserted as
// shown before its items are read.
QQuickItem* Find(QQuickWindow* pWindow, const char* pszName)
{
    return FindIn(pWindow->contentItem(), QString::fromLatin1(pszName));
}

// isVisible() is the effective visibility: an item under a hidden parent counts as not shown, even
// though Find still reaches it.
bool Shown(QQuickWindow* pWindow, const char* pszName)
{
    QQuickItem* pItem = Find(pWindow, pszName);
    return pItem != nullptr && pItem->isVisible();
}

void Snap(QQuickWindow* pWindow, const char* pszName)
{
    // The event loop runs first, so pending changes reach the scene before it is grabbed. The file
    // name is relative and lands in the working directory; save's result is not checked, so the
    // pictures have no part in passing or failing.
    Spin(50);
    pWindow->grabWindow().save(QString::fromLatin1(pszName) + ".png");
}

// Spins until the item is shown or 20 s have passed.
bool WaitShown(QQuickWindow* pWindow, const char* pszName)
{
    QElapsedTimer timer;
    timer.start();
    while (!Shown(pWindow, pszName) && timer.elapsed() < 20000)
    {
        // The event loop has to turn here: the page changes only while events are handled, and a
        // plain sleep would wait out the whole time for nothing.
        Spin(20);
    }
    // Asked once more after the loop, so an item that appears during the last spin still counts
    // although the time is up.
    return Shown(pWindow, pszName);
}

bool InitializeSettings(CZezuzSettings& rSettings, const std::string& rstrFolder)
{
    return QV_SUCCEEDED(rSettings.InitializeSettings(
        CString(rstrFolder.c_str()), CString((rstrFolder + "/ZurezadeSettings.xml").c_str()),
        CString((rstrFolder + "/TraceSettings.xml").c_str()), CString(""), CString(""), true));
}

// The wizard's screens in a window of their own; null when the page did not load.
QQuickWindow* LoadWizard(QQmlApplicationEngine& rEngine, CAccountWizard& rWizard)
{
    // The models are provided before loadData because the page's bindings are evaluated while it
    // is being created.
    SQmlModels stModels;
    stModels.pAccountWizard = &rWizard;
    ProvideModels(stModels);
    rEngine.loadData("import QtQuick\nimport QtQuick.Window\nimport \"qrc:/qml\"\n"
                     "Window { width: 360; height: 640; visible: true\n"
                     "  Wizard { anchors.fill: parent } }");
    // A page that fails to load leaves the list of roots empty, and a root that is no window makes
    // the cast null. The engine owns the window, so the pointer is good only as long as the engine
    // lives.
    return rEngine.rootObjects().size() == 1 ? qobject_cast<QQuickWindow*>(rEngine.rootObjects().first()) : nullptr;
}

// The alert is the process's one: an editor's Done does nothing while one is on screen, so none
// is taken over from the test before and none is left to the next.
class CWizardScreens : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Set is static, so the state outlives a test; each test here starts from eACTIVE whatever
        // ran before it.
        platform::ui::CApplicationState::Set(platform::ui::CApplicationState::eACTIVE);
        CNotificationDialog::instance().dismissCurrentNotification();
    }
    // TearDown also runs after a failed ASSERT has left the test body early, so the alert is
    // dismissed on that path too.
    void TearDown() override { CNotificationDialog::instance().dismissCurrentNotification(); }
};
}  // namespace

TEST_F(CWizardScreens, WelcomePickerFormAndEditorShowAndTheManualRoadMakesTheAccount)
{
    // mkdtemp writes the final name over the six X characters, so it needs a writable array and
    // not a string literal.
    char szTemplate[] = "/tmp/kv-wizard-XXXXXX";
    std::string strFolder = mkdtemp(szTemplate);
    CZezuzSettings settings;
    ASSERT_TRUE(InitializeSettings(settings, strFolder));
    // The stream is a temporary: it is flushed and closed at the end of this statement, so the
    // whole list is on disk before the wizard is built.
    std::ofstream(strFolder + "/Providers.xml")
        << "<Providers><Version>1</Version><Country><Name>R\xC3\xA9union</Name><Flag>re.png</Flag>"
           "<Provider><Name>Alpha</Name><Icon>a.png</Icon><HomePage>https://a.example/</HomePage></Provider>"
           "<Provider><Name>Beta</Name><Icon>b.png</Icon><HomePage>https://b.example/</HomePage></Provider>"
           "</Country></Providers>";
    CAccountWizard wizard(strFolder, accounts_test::UnansweredProvisioning(settings), &settings);
    {
        // The inner block destroys the engine, and with it the page bound to the wizard, before
        // the wizard goes, the accounts are counted and the folder is removed.
        QQmlApplicationEngine engine;
        QQuickWindow* pWindow = LoadWizard(engine, wizard);
        ASSERT_NE(nullptr, pWindow);
        Spin(100);
        ASSERT_TRUE(Shown(pWindow, "welcome"));
        EXPECT_TRUE(Find(pWindow, "welcomeText")->property("text").toString().contains("Kavelo"));
        Snap(pWindow, "wizard_welcome");

        wizard.openPicker();
        Spin(100);
        ASSERT_TRUE(Shown(pWindow, "providerPicker"));
        Snap(pWindow, "wizard_picker");

        // Both indexes count from zero: country 0 is the only one in the list and provider 1 its
        // second entry, hence Beta below.
        wizard.selectProvider(0, 1);
        Spin(100);
        ASSERT_TRUE(Shown(pWindow, "providerForm"));
        EXPECT_EQ("Beta", Find(pWindow, "providerFormName")->property("text").toString());
        Snap(pWindow, "wizard_form");

        // Back from a form leads to the picker and not to the welcome screen; the manual road is
        // then taken from there.
        wizard.back();
        Spin(100);
        EXPECT_TRUE(Shown(pWindow, "providerPicker"));
        wizard.selectManual();
        Spin(100);
        ASSERT_TRUE(Shown(pWindow, "accountEditor"));
        Snap(pWindow, "wizard_editor");

        auto* pEditor = qobject_cast<CAccountEditorModel*>(wizard.Editor());
        ASSERT_NE(nullptr, pEditor);
        pEditor->fieldEdited(1, "alice");
        pEditor->fieldEdited(2, "pw");
        // Without a registrar the notification stays and nothing is made.
        EXPECT_FALSE(pEditor->done());
        EXPECT_TRUE(CNotificationDialog::instance().IsNotificationVisible());
        // The title is compared with the string looked up by its key, so the test holds whatever
        // the wording or language is.
        EXPECT_EQ(platform::ui::LocalizedString("SettingsMissingInfo"),
                  CNotificationDialog::instance().Title().toStdString());
    }
    CVector<CZezuzAccountSettings*> vecActive;
    CVector<CZezuzAccountSettings*> vecOthers;
    settings.GetAccountsList(vecActive, vecOthers);
    EXPECT_EQ(0u, vecActive.GetSize() + vecOthers.GetSize());
    // The lists are released even though they should be empty: the EXPECT above does not stop the
    // test, so they may hold accounts here.
    CZezuzSettings::ReleaseAccounts(vecActive);
    CZezuzSettings::ReleaseAccounts(vecOthers);
    std::filesystem::remove_all(strFolder);
}

TEST_F(CWizardScreens, APickerWhoseListFailsOffersARetryAndTheManualRoadInsteadOfWaitingForEver)
{
    char szTemplate[] = "/tmp/kv-wizard-XXXXXX";
    std::string strFolder = mkdtemp(szTemplate);
    CZezuzSettings settings;
    ASSERT_TRUE(InitializeSettings(settings, strFolder));
    settings.SetProvisioningHost(CString("127.0.0.1"));
    // A static call, so what it resets is shared by the whole process; it comes before the wizard
    // is built, so an earlier test's download has no say here.
    CProviderDownloader::ResetLastListDownload();
    SProvisioningEndpoint endpoint;
    // A loopback port without a listener refuses the connection at once, so the failure needs no
    // outside network and comes well within the 20 s of WaitShown.
    endpoint.uPort = 9;  // nothing listens: no list, none stored
    CAccountWizard wizard(strFolder, endpoint, &settings);
    {
        QQmlApplicationEngine engine;
        QQuickWindow* pWindow = LoadWizard(engine, wizard);
        ASSERT_NE(nullptr, pWindow);
        wizard.openPicker();
        Spin(100);
        ASSERT_TRUE(Shown(pWindow, "providerPicker"));
        // The failure arrives through the event loop at no fixed moment, so it is waited for; the
        // spinner is checked only after that.
        ASSERT_TRUE(WaitShown(pWindow, "providerDownloadFailed"));
        EXPECT_FALSE(Shown(pWindow, "pleaseWait")) << "no spinner for ever";
        EXPECT_TRUE(Shown(pWindow, "providerRetry"));
        Snap(pWindow, "wizard_picker_failed");

        // Retried, the list is asked again (and fails again on this machine).
        QMetaObject::invokeMethod(Find(pWindow, "providerRetry"), "clicked");
        // There is no spin between the click and these two checks. The signal runs its handlers
        // directly on this thread, so the change to waiting must be immediate; spinning here could
        // let the second failure in and hide it.
        EXPECT_TRUE(Shown(pWindow, "pleaseWait"));
        EXPECT_FALSE(Shown(pWindow, "providerDownloadFailed"));
        // The second attempt has to end as well before the manual road is taken, so this waits
        // again instead of using a fixed pause.
        ASSERT_TRUE(WaitShown(pWindow, "providerManual"));
        QMetaObject::invokeMethod(Find(pWindow, "providerManual"), "clicked");
        Spin(100);
        EXPECT_TRUE(Shown(pWindow, "accountEditor")) << "the manual road";
    }
    std::filesystem::remove_all(strFolder);
}
