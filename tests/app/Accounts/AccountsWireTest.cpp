// Accounts made and switched on screen, with the engine launched by the delegate against Kamailio
// on 127.0.0.1: the bindings Kamailio holds afterwards (kamcmd ul.dump).
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <string>

#include "Framework/Kernel/CTestClock.h"
#include "ZevEngine/Config/CZezuzAccountSettings.h"
#include "ZevEngine/Config/CZezuzSettings.h"
#include "ZevEngine/Startup/CQ7KZevClientInitializer.h"
#include "ZevEngine/ZevEngine/CZevClientManager.h"
#include "app/Accounts/CAccountEditorModel.h"
#include "app/Accounts/CAccountListModel.h"
#include "app/Accounts/CAccountWizard.h"
#include "app/Accounts/CAdvancedEditorModel.h"
#include "app/Accounts/CChoiceListModel.h"
#include "app/Accounts/CServerEditorModel.h"
#include "app/Provision/CProviderDownloader.h"
#include "app/Shell/CAppDelegate.h"
#include "app/Shell/CEngineBridge.h"
#include "app/Shell/CNotificationDialog.h"
#include "app/Shell/DelegateRunSupport.h"
#include "app/Shell/ShellTestSupport.h"
#include "platform/ui/CQtMainLoopHost.h"
#include "platform/ui/CUserDefaults.h"
#include "support/KamailioRegistrar.h"
#include "support/LoopbackPort.h"
#include "support/TsharkFields.h"
#include "support/WaitUntil.h"

namespace
{
const char* const g_pszALONE = "KV_ACCOUNTS_WIRE_ALONE";
const char* const g_pszPASSED = "kv-accounts-wire: passed";

// The engine is set up once per process: each test runs in a process of its own. True when this
// is that process.
bool RunAlone()
{
    if (getenv(g_pszALONE) != nullptr)
    {
        return true;
    }
    const ::testing::TestInfo* pInfo = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string strTest = std::string(pInfo->test_suite_name()) + "." + pInfo->name();
    char acSelf[4096];
    const ssize_t nLength = readlink("/proc/self/exe", acSelf, sizeof(acSelf) - 1);
    if (nLength <= 0)
    {
        ADD_FAILURE() << "no path to the test program";
        return false;
    }
    acSelf[nLength] = '\0';
    const std::string strOutput = test_support::CommandOutput(std::string(g_pszALONE) + "=1 '" + acSelf +
                                                              "' --gtest_filter='" + strTest + "' 2>&1");
    EXPECT_NE(std::string::npos, strOutput.find(g_pszPASSED)) << strOutput;
    return false;
}

// The part of ul.dump from the user's AoR on up to the next AoR.
std::string Binding(const std::string& rstrDump, const std::string& rstrUser)
{
    const size_t uAor = rstrDump.find("AoR: " + rstrUser + "\n");
    if (uAor == std::string::npos)
    {
        return std::string();
    }
    return rstrDump.substr(uAor, rstrDump.find("AoR: ", uAor + 1) - uAor);
}

// Kamailio as the registrar of every account, its control socket for ul.dump.
class CAccountsWire : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!CKamailioRegistrar::Installed())
        {
            GTEST_SKIP() << "kamailio is missing";
        }
        m_bAlone = RunAlone();
        if (!m_bAlone)
        {
            return;
        }
        ASSERT_NE(0, m_port.GetPort());
        // The account's domain is the registrar's address.
        m_kamailio.SetRealm("127.0.0.1");
        m_kamailio.EnableControl();
        m_kamailio.EnableRegisterLog();
        ASSERT_TRUE(m_kamailio.Start(m_folder.Path() + "/kamailio", m_port.GetPort()));
        ASSERT_TRUE(test_support::WaitUntilPortTaken(m_port.GetPort(), SOCK_DGRAM));
        ASSERT_TRUE(test_support::WaitUntilPortTaken(m_port.GetPort(), SOCK_STREAM));
        platform::ui::CUserDefaults::Standard().Open(m_folder.Path() + "/UserDefaults.txt");
        // As the program's entry does: the engine's SIP trace goes to the folder.
        SetTracePath(m_folder.Path().c_str());
        // The provider list is asked of this machine only, where nothing listens.
        CProviderDownloader::ResetLastListDownload();
        m_endpoint.strHost = "127.0.0.1";
        m_endpoint.uPort = 9;
    }

    // The process of its own ends here: the framework's finalisation at the binary's end would
    // wait for the engine's threads that the delegate leaves to the program's exit.
    void TearDown() override
    {
        if (!m_bAlone)
        {
            return;
        }
        const bool bPassed = !HasFailure();
        m_kamailio.Stop();
        system(("rm -rf " + m_folder.Path()).c_str());
        if (bPassed)
        {
            printf("%s\n", g_pszPASSED);
        }
        fflush(stdout);
        fflush(stderr);
        _exit(bPassed ? 0 : 1);
    }

    std::string Bindings()
    {
        return test_support::CommandOutput("kamcmd -s unix:" + m_folder.Path() + "/kamailio/ctl ul.dump 2>&1");
    }

    // An account made on the wizard's manual road: the registrar and the transport set on the
    // server editor, the local SIP port on the advanced editor.
    void MakeAccount(const char* pszUser, int nTransportRow, uint16_t uLocalPort)
    {
        CAccountWizard wizard(m_folder.Path(), m_endpoint);
        wizard.openPicker();
        wizard.selectManual();
        auto* pEditor = qobject_cast<CAccountEditorModel*>(wizard.Editor());
        ASSERT_NE(nullptr, pEditor);
        auto* pServer = qobject_cast<CServerEditorModel*>(pEditor->openServer());
        ASSERT_NE(nullptr, pServer);
        pServer->fieldEdited(CServerEditorModel::eREGISTRAR_ADDRESS, "127.0.0.1");
        pServer->fieldEdited(CServerEditorModel::eREGISTRAR_PORT, QString::number(m_port.GetPort()));
        auto* pTransports = qobject_cast<CChoiceListModel*>(pServer->openTransportList());
        ASSERT_NE(nullptr, pTransports);
        pTransports->choose(nTransportRow);
        pServer->choiceClosed();
        ASSERT_FALSE(pServer->IsWalking());
        auto* pAdvanced = qobject_cast<CAdvancedEditorModel*>(pEditor->openAdvanced());
        ASSERT_NE(nullptr, pAdvanced);
        pAdvanced->fieldEdited(CAdvancedEditorModel::eLOCAL_SIP_START, QString::number(uLocalPort));
        pAdvanced->fieldEdited(CAdvancedEditorModel::eLOCAL_SIP_END, QString::number(uLocalPort));
        pEditor->fieldEdited(1, pszUser);
        pEditor->fieldEdited(2, CKamailioRegistrar::ms_pszPassword);
        ASSERT_TRUE(pEditor->done());
        QCoreApplication::processEvents();
    }

    // The delegate launched on the empty folder until the wizard shows, fnBody, then its stop.
    template <typename F>
    void WithDelegate(F&& fnBody)
    {
        CTestClock clock(1000);
        int nExit = -1;
        {
            platform::ui::CQtMainLoopHost host;
            CAppDelegate::SOptions stOptions;
            stOptions.strFolder = m_folder.Path();
            stOptions.strContactsFolder = m_folder.Path() + "/contacts";
            CAppDelegate delegate(stOptions);
            delegate.DidFinishLaunching();
            ASSERT_TRUE(shell_test::ServeUntil([&] { return delegate.IsWizardVisible(); }));
            EXPECT_FALSE(delegate.IsAppInitialized());
            fnBody(delegate, clock);
            nExit = shell_test::StopDelegate(*QCoreApplication::instance(), delegate, clock);
            CNotificationDialog::instance().dismissCurrentNotification();
        }
        EXPECT_EQ(0, nExit);
    }

    // Events served until Kamailio holds a binding of the user; its part of ul.dump.
    std::string WaitForBinding(const std::string& rstrUser)
    {
        std::string strDump;
        std::string strBinding;
        EXPECT_TRUE(shell_test::ServeUntil([&] {
            strDump = Bindings();
            strBinding = Binding(strDump, rstrUser);
            return !strBinding.empty();
        })) << rstrUser
            << "\n"
            << strDump;
        return strBinding;
    }

    bool m_bAlone = false;
    shell_test::CTempFolder m_folder;
    test_support::CLoopbackPort m_port;
    CKamailioRegistrar m_kamailio;
    SProvisioningEndpoint m_endpoint;
};

struct STransportCase
{
    const char* pszName;
    int nTransportRow;  // in the server editor's list
    int nSocketType;
    const char* pszSocket;  // Kamailio's socket the binding came in on
};
const STransportCase g_astTRANSPORTS[] = {
    {"Udp", 0, SOCK_DGRAM, "udp:127.0.0.1:"},
    {"Tcp", 1, SOCK_STREAM, "tcp:127.0.0.1:"},
};

class CAccountsWireTransport : public CAccountsWire, public ::testing::WithParamInterface<STransportCase>
{};
}  // namespace

TEST_P(CAccountsWireTransport, AnAccountMadeInTheEditorRegistersOverItsTransportAtKamailio)
{
    if (!m_bAlone)
    {
        return;
    }
    const STransportCase& rstCase = GetParam();
    WithDelegate([&](CAppDelegate& rDelegate, CTestClock&) {
        EXPECT_TRUE(Binding(Bindings(), "alice").empty());
        ASSERT_NO_FATAL_FAILURE(
            MakeAccount("alice", rstCase.nTransportRow, test_support::FreePort(rstCase.nSocketType)));
        // Its Done closes the wizard and starts the engine, which registers the account.
        const std::string strBinding = WaitForBinding("alice");
        EXPECT_NE(std::string::npos, strBinding.find(rstCase.pszSocket + std::to_string(m_port.GetPort())))
            << strBinding;
        EXPECT_FALSE(rDelegate.IsWizardVisible());
    });
}

INSTANTIATE_TEST_SUITE_P(Transports, CAccountsWireTransport, ::testing::ValuesIn(g_astTRANSPORTS),
                         [](const ::testing::TestParamInfo<STransportCase>& rInfo) { return rInfo.param.pszName; });

TEST_F(CAccountsWire, AnInactiveAccountDraggedIntoTheActiveSectionIsBoundOnceTheListIsLeft)
{
    if (!m_bAlone)
    {
        return;
    }
    WithDelegate([&](CAppDelegate&, CTestClock& rClock) {
        ASSERT_NO_FATAL_FAILURE(MakeAccount("alice", 0, test_support::FreePort(SOCK_DGRAM)));
        WaitForBinding("alice");
        // A second account stays inactive.
        ASSERT_NO_FATAL_FAILURE(MakeAccount("bob", 0, test_support::FreePort(SOCK_DGRAM)));
        CZezuzSettings* pSettings = CZevClientManager::Instance()->GetSettings();
        ASSERT_NE(nullptr, pSettings);
        CAccountListModel list(*pSettings, SAccountListActions::Application(), SAccountEditorActions::Application());
        list.shown();
        ASSERT_EQ(1, list.Active().size());
        ASSERT_EQ(1, list.Inactive().size());
        list.move(1, 0, 0, 0);
        // The list reloads 0.4 s after the drop.
        rClock.AdvanceMs(400);
        // Nothing changes at Kamailio while the list shows.
        for (int i = 0; i < 50; ++i)
        {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        EXPECT_TRUE(Binding(Bindings(), "bob").empty());
        list.leaving();
        WaitForBinding("bob");
    });
}
