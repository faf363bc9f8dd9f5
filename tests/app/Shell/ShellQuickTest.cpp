// The shell's QML screens under Qt Quick Test, offscreen, over real view models and a settings
// folder of their own; the rendered splash, tab bar and call screens are checked by pngcheck.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QGuiApplication>
#include <QObject>
#include <QQmlContext>
#include <QQmlEngine>
#include <QVariantList>
#include <QtQuickTest>
#include <fstream>

#include "FakeManagerDelegate.h"
#include "ShellTestSupport.h"
#include "ZevEngine/Config/CZezuzSettings.h"
#include "app/Shell/CAppDelegate.h"
#include "app/Shell/CDialPadModel.h"
#include "app/Shell/CDialTab.h"
#include "app/Shell/CKavelovumoManager.h"
#include "app/Shell/CCallController.h"
#include "app/Shell/CNotificationDialog.h"
#include "app/Shell/CStringTable.h"
#include "support/QmlWarnings.h"
#include "app/Shell/CTabBarModel.h"
#include "platform/ui/CApplicationState.h"

namespace
{
// What the QML tests read back from C++.
class CProbe : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int storeCount MEMBER m_nStoreCount NOTIFY changed)
    Q_PROPERTY(int listenerPort MEMBER m_nListenerPort CONSTANT)
    Q_PROPERTY(QString outputFolder MEMBER m_strOutput CONSTANT)

public:
    CProbe(CZezuzSettings* pSettings, int nListener, int nPort, const QString& rstrOutput)
        : m_pSettings(pSettings), m_nListener(nListener), m_nListenerPort(nPort), m_strOutput(rstrOutput)
    {
    }
    // Where the stored order puts the tab, re-read from the settings.
    Q_INVOKABLE int storedIndexOf(int nTabId)
    {
        CVector<int> vecIds;
        m_pSettings->GetTabBarItems(vecIds);
        for (unsigned i = 0; i < vecIds.GetSize(); ++i)
        {
            if (vecIds[i] == nTabId)
            {
                return static_cast<int>(i);
            }
        }
        return -1;
    }
    // The numbers the manager's delegate was asked to dial.
    Q_INVOKABLE QStringList dials() const
    {
        QStringList lst;
        for (const std::string& rstr : m_fake.vecCalls)
        {
            if (rstr.rfind("Dial ", 0) == 0)
            {
                lst.append(QString::fromStdString(rstr.substr(5)));
            }
        }
        return lst;
    }
    Q_INVOKABLE int listenerConnections()
    {
        int nCount = 0;
        for (int nFd = accept(m_nListener, nullptr, nullptr); nFd >= 0; nFd = accept(m_nListener, nullptr, nullptr))
        {
            close(nFd);
            ++nCount;
        }
        return nCount;
    }
    // The call screen with one established call, or with a second call added.
    Q_INVOKABLE void putCall(int nCall)
    {
        static int s_anCalls[2];
        CCallController* p = m_pCallController;
        void* pCall = &s_anCalls[nCall & 1];
        p->callWithCallId(pCall, nCall == 0 ? QStringLiteral("Alice") : QStringLiteral("Bob"), QString(), false);
        p->changeCallStatus(2, pCall);
    }
    CCallController* m_pCallController = nullptr;
    void Stored()
    {
        ++m_nStoreCount;
        emit changed();
    }

signals:
    void changed();

private:
    CZezuzSettings* m_pSettings;
    int m_nListener;
    int m_nStoreCount = 0;

public:
    shell_test::CFakeManagerDelegate m_fake;

private:
    int m_nListenerPort;
    QString m_strOutput;
};

// Shows alerts as the program's callers do, sets the application state and records what the
// alert's delegate is told.
class CAlertProbe : public QObject, public INotificationDialogDelegate
{
    Q_OBJECT
    Q_PROPERTY(QVariantList clicks READ Clicks NOTIFY changed)

public:
    Q_INVOKABLE void setState(int nState)
    {
        platform::ui::CApplicationState::Set(static_cast<platform::ui::CApplicationState::EState>(nState));
    }
    Q_INVOKABLE void showTwo(const QString& rstrTitle, const QString& rstrMessage, bool bInAnyState)
    {
        CNotificationDialog::instance().showTwoButtonNotification(rstrTitle, rstrMessage, QStringLiteral("First"),
                                                                  QStringLiteral("Second"), this, bInAnyState);
    }
    Q_INVOKABLE void showOne(const QString& rstrTitle, const QString& rstrMessage)
    {
        CNotificationDialog::instance().showOneButtonNotification(rstrTitle, rstrMessage);
    }
    Q_INVOKABLE void reset()
    {
        m_lstClicks.clear();
        CNotificationDialog::instance().dismissCurrentNotification();
        setState(platform::ui::CApplicationState::eACTIVE);
        emit changed();
    }
    void clickedButtonAtIndex(int nIndex) override
    {
        m_lstClicks.append(nIndex);
        emit changed();
    }
    QVariantList Clicks() const { return m_lstClicks; }

signals:
    void changed();

private:
    QVariantList m_lstClicks;
};

// The wizard's account screens as the wizard page reads them: none open yet; it counts the
// openings of the picker.
class CWizardStandIn : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QObject* picker READ None NOTIFY changed)
    Q_PROPERTY(QObject* form READ None NOTIFY changed)
    Q_PROPERTY(QObject* editor READ None NOTIFY changed)
    Q_PROPERTY(QString welcomeText MEMBER m_strWelcome CONSTANT)
    Q_PROPERTY(int pickerOpenings MEMBER m_nPickerOpenings NOTIFY changed)

public:
    QObject* None() const { return nullptr; }
    Q_INVOKABLE void openPicker()
    {
        ++m_nPickerOpenings;
        emit changed();
    }

signals:
    void changed();

private:
    QString m_strWelcome = QStringLiteral("Welcome to Kavelo-vumo");
    int m_nPickerOpenings = 0;
};

class CSetup : public QObject
{
    Q_OBJECT
public:
    CSetup(QObject* pDelegate, QObject* pTabBar, QObject* pStrings, QObject* pProbe, QObject* pDialTab,
           QObject* pDialPad)
        : m_pDelegate(pDelegate),
          m_pTabBar(pTabBar),
          m_pStrings(pStrings),
          m_pProbe(pProbe),
          m_pDialTab(pDialTab),
          m_pDialPad(pDialPad)
    {
    }
public slots:
    void qmlEngineAvailable(QQmlEngine* pEngine)
    {
        test_support::FailOnQmlWarnings(pEngine);
        pEngine->rootContext()->setContextProperty(QStringLiteral("appDelegate"), m_pDelegate);
        pEngine->rootContext()->setContextProperty(QStringLiteral("tabBarModel"), m_pTabBar);
        pEngine->rootContext()->setContextProperty(QStringLiteral("strings"), m_pStrings);
        pEngine->rootContext()->setContextProperty(QStringLiteral("probe"), m_pProbe);
        pEngine->rootContext()->setContextProperty(QStringLiteral("dialTab"), m_pDialTab);
        pEngine->rootContext()->setContextProperty(QStringLiteral("dialPad"), m_pDialPad);
        pEngine->rootContext()->setContextProperty(QStringLiteral("notificationDialog"),
                                                   &CNotificationDialog::instance());
        pEngine->rootContext()->setContextProperty(QStringLiteral("alertProbe"), &m_alertProbe);
        pEngine->rootContext()->setContextProperty(QStringLiteral("callController"),
                                                   static_cast<CAppDelegate*>(m_pDelegate)->CallController());
        pEngine->rootContext()->setContextProperty(QStringLiteral("accountWizard"), &m_wizard);
    }

private:
    QObject* m_pDelegate;
    QObject* m_pTabBar;
    QObject* m_pStrings;
    QObject* m_pProbe;
    QObject* m_pDialTab;
    QObject* m_pDialPad;
    CAlertProbe m_alertProbe;
    CWizardStandIn m_wizard;
};
}  // namespace

TEST(ShellScreens, QuickTestsPassAndTheRenderedScreensAreCleanPngs)
{
    shell_test::CTempFolder folder;
    const std::string strDir = folder.Path() + "/";
    CZezuzSettings settings;
    const CString str(strDir.c_str());
    ASSERT_EQ(resS_OK, settings.InitializeSettings(str, str + "ZurezadeSettings.xml", str + "TraceSettings.xml",
                                                   CString("kavelophone.enc"), str + "Application_Settings.enc", true));
    // A listener that must never be reached: outside text with markup fetches nothing.
    const int nListener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in stAddress{};
    stAddress.sin_family = AF_INET;
    stAddress.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t uLength = sizeof(stAddress);
    ASSERT_EQ(0, bind(nListener, reinterpret_cast<sockaddr*>(&stAddress), sizeof(stAddress)));
    ASSERT_EQ(0, listen(nListener, 4));
    ASSERT_EQ(0, getsockname(nListener, reinterpret_cast<sockaddr*>(&stAddress), &uLength));

    // Qt Quick Test makes the application itself when there is none; the models need none.
    CAppDelegate::SOptions stOptions;
    stOptions.strFolder = folder.Path();
    CAppDelegate delegate(stOptions);
    CTabBarModel* pTabBar = delegate.TabBar();
    pTabBar->Build(&settings);
    CStringTable strings;
    CProbe probe(&settings, nListener, ntohs(stAddress.sin_port), QString::fromStdString(folder.Path()));
    probe.m_pCallController = delegate.CallController();
    QObject::connect(pTabBar, &CTabBarModel::orderStored, [&] { probe.Stored(); });
    // The Dial and Contacts tabs as the program wires them, over an address book folder of their own.
    const std::string strContacts = folder.Path() + "/contacts";
    system(("mkdir -p " + strContacts).c_str());
    std::ofstream(strContacts + "/ann.vcf")
        << "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:Ann Example\r\nTEL;TYPE=cell:+1 555 0100\r\nEND:VCARD\r\n";
    CKavelovumoManager::instance().Reset();
    CKavelovumoManager::instance().setDelegate(&probe.m_fake);
    CKavelovumoManager::instance().setTabBarController(pTabBar);
    delegate.DialTab()->OpenAddressBook(strContacts);
    CSetup setup(&delegate, pTabBar, &strings, &probe, delegate.DialTab(), delegate.DialTab()->DialPad());

    static char szName[] = "test_app_Shell";
    static char szInput[] = "-input";
    static char szPlatform[] = "-platform";
    static char szOffscreen[] = "offscreen";
    char* apszArgv[] = {szName, szPlatform, szOffscreen, szInput, const_cast<char*>(KV_TEST_SOURCE_DIR "/qml"),
                        nullptr};
    EXPECT_EQ(0, quick_test_main_with_setup(5, apszArgv, "Shell", KV_TEST_SOURCE_DIR "/qml", &setup));
    close(nListener);
    delegate.DialTab()->Close();
    CKavelovumoManager::instance().setDelegate(nullptr);
    CKavelovumoManager::instance().setTabBarController(nullptr);

    for (const char* pszPng :
         {"/splash.png", "/tabbar.png", "/dialpad.png", "/onecall.png", "/twocalls.png", "/wizard.png"})
    {
        const std::string strPng = folder.Path() + pszPng;
        if (system("command -v pngcheck > /dev/null 2>&1") == 0)
        {
            EXPECT_EQ(0, system(("pngcheck -q " + strPng).c_str())) << pszPng;
        }
        EXPECT_GT(shell_test::ReadWholeFile(strPng).size(), 1000u) << pszPng;
        // Kept for review when asked.
        if (getenv("KV_SHELL_PNG_DIR") != nullptr)
        {
            system(("cp " + strPng + " " + getenv("KV_SHELL_PNG_DIR")).c_str());
        }
    }
}

#include "ShellQuickTest.moc"
