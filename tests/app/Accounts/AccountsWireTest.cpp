// Accounts made, edited and switched on screen, with the engine launched by the delegate against
// Kamailio on 127.0.0.1: the bindings Kamailio holds afterwards (kamcmd ul.dump), the REGISTERs it
// took, and the INVITE it relayed to SIPp after an edit.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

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
#include "app/Accounts/CCodecEditorModel.h"
#include "app/Accounts/CKeepAliveEditorModel.h"
#include "app/Accounts/CServerEditorModel.h"
#include "app/Provision/CProviderDownloader.h"
#include "app/Shell/Process/CAppDelegate.h"
#include "app/Shell/Engine/CEngineBridge.h"
#include "app/Shell/Engine/CKavelovumoManager.h"
#include "app/Shell/CNotificationDialog.h"
#include "app/Shell/DelegateRunSupport.h"
#include "app/Shell/ShellTestSupport.h"
#include "platform/ui/CQtMainLoopHost.h"
#include "platform/ui/CUserDefaults.h"
#include "support/KamailioRegistrar.h"
#include "support/LoopbackPort.h"
#include "support/SipUdpPeer.h"
#include "support/SippProcess.h"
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
        ASSERT_NO_FATAL_FAILURE(StartPeers());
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

    // Before Kamailio starts: the peers it relays to.
    virtual void StartPeers() {}

    std::string Bindings()
    {
        return test_support::CommandOutput("kamcmd -s unix:" + m_folder.Path() + "/kamailio/ctl ul.dump 2>&1");
    }

    // An account made on the wizard's manual road: the registrar and the transport set on the
    // server editor, the local SIP port on the advanced editor.
    // With a proxy, calls go through Kamailio too.
    void MakeAccount(const char* pszUser, int nTransportRow, uint16_t uLocalPort,
                     const char* pszPassword = CKamailioRegistrar::ms_pszPassword, bool bProxy = false,
                     uint16_t uRegistrarPort = 0)
    {
        CAccountWizard wizard(m_folder.Path(), m_endpoint);
        wizard.openPicker();
        wizard.selectManual();
        auto* pEditor = qobject_cast<CAccountEditorModel*>(wizard.Editor());
        ASSERT_NE(nullptr, pEditor);
        auto* pServer = qobject_cast<CServerEditorModel*>(pEditor->openServer());
        ASSERT_NE(nullptr, pServer);
        pServer->fieldEdited(CServerEditorModel::eREGISTRAR_ADDRESS, "127.0.0.1");
        pServer->fieldEdited(CServerEditorModel::eREGISTRAR_PORT,
                             QString::number(uRegistrarPort != 0 ? uRegistrarPort : m_port.GetPort()));
        auto* pTransports = qobject_cast<CChoiceListModel*>(pServer->openTransportList());
        ASSERT_NE(nullptr, pTransports);
        pTransports->choose(nTransportRow);
        pServer->choiceClosed();
        ASSERT_FALSE(pServer->IsWalking());
        if (bProxy)
        {
            pServer->setSwitch(CServerEditorModel::ePROXY, true);
            pServer->fieldEdited(CServerEditorModel::ePROXY_ADDRESS, "127.0.0.1");
            pServer->fieldEdited(CServerEditorModel::ePROXY_PORT, QString::number(m_port.GetPort()));
        }
        auto* pAdvanced = qobject_cast<CAdvancedEditorModel*>(pEditor->openAdvanced());
        ASSERT_NE(nullptr, pAdvanced);
        pAdvanced->fieldEdited(CAdvancedEditorModel::eLOCAL_SIP_START, QString::number(uLocalPort));
        pAdvanced->fieldEdited(CAdvancedEditorModel::eLOCAL_SIP_END, QString::number(uLocalPort));
        pEditor->fieldEdited(1, pszUser);
        pEditor->fieldEdited(2, pszPassword);
        ASSERT_TRUE(pEditor->done());
        QCoreApplication::processEvents();
    }

    // The account list's editor of the active account, as the settings screen opens it.
    CAccountEditorModel* EditActive()
    {
        CZezuzSettings* pSettings = CZevClientManager::Instance()->GetSettings();
        if (pSettings == nullptr)
        {
            return nullptr;
        }
        m_pList = std::make_unique<CAccountListModel>(*pSettings, SAccountListActions::Application(),
                                                      SAccountEditorActions::Application());
        m_pList->shown();
        return m_pList->Active().size() == 1 ? qobject_cast<CAccountEditorModel*>(m_pList->openAccount(0, 0)) : nullptr;
    }

    // The authenticated REGISTERs Kamailio took so far.
    size_t Registers() const
    {
        const std::string strLog = shell_test::ReadWholeFile(m_folder.Path() + "/kamailio/kamailio.log");
        size_t uCount = 0;
        for (size_t u = strLog.find("kv-register "); u != std::string::npos; u = strLog.find("kv-register ", u + 1))
        {
            ++uCount;
        }
        return uCount;
    }
    std::string KamailioLog() const { return shell_test::ReadWholeFile(m_folder.Path() + "/kamailio/kamailio.log"); }

    // Events served for a while of real time: whatever an edit or the clock set going has gone out.
    static void ServeAWhile(int nMs = 2000)
    {
        const auto tEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(nMs);
        while (std::chrono::steady_clock::now() < tEnd)
        {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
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
            m_pList.reset();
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
    std::unique_ptr<CAccountListModel> m_pList;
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

TEST_F(CAccountsWire, TheActiveAccountSwitchedFromUdpToTcpIsBoundOverTcp)
{
    if (!m_bAlone)
    {
        return;
    }
    WithDelegate([&](CAppDelegate&, CTestClock&) {
        ASSERT_NO_FATAL_FAILURE(MakeAccount("alice", 0, test_support::FreePort(SOCK_DGRAM)));
        const std::string strUdp = "udp:127.0.0.1:" + std::to_string(m_port.GetPort());
        EXPECT_NE(std::string::npos, WaitForBinding("alice").find(strUdp));
        CAccountEditorModel* pEditor = EditActive();
        ASSERT_NE(nullptr, pEditor);
        auto* pServer = qobject_cast<CServerEditorModel*>(pEditor->openServer());
        ASSERT_NE(nullptr, pServer);
        auto* pTransports = qobject_cast<CChoiceListModel*>(pServer->openTransportList());
        ASSERT_NE(nullptr, pTransports);
        pTransports->choose(1);
        pServer->choiceClosed();
        // UDP to TCP asks nothing.
        ASSERT_FALSE(pServer->IsWalking());
        ASSERT_TRUE(pEditor->done());
        // The UDP binding goes and a TCP one comes.
        const std::string strTcp = "tcp:127.0.0.1:" + std::to_string(m_port.GetPort());
        std::string strBinding;
        EXPECT_TRUE(shell_test::ServeUntil([&] {
            strBinding = Binding(Bindings(), "alice");
            return strBinding.find(strTcp) != std::string::npos && strBinding.find(strUdp) == std::string::npos;
        })) << strBinding
            << KamailioLog();
    });
}

TEST_F(CAccountsWire, AWrongPasswordCorrectedInTheEditorRegisters)
{
    if (!m_bAlone)
    {
        return;
    }
    WithDelegate([&](CAppDelegate& rDelegate, CTestClock&) {
        ASSERT_NO_FATAL_FAILURE(MakeAccount("alice", 0, test_support::FreePort(SOCK_DGRAM), "wrong"));
        // Refused: the engine tells of the failure without a binding. Done waits while a
        // notification shows: the failure's goes first.
        ASSERT_TRUE(shell_test::ServeUntil([&] { return CNotificationDialog::instance().IsNotificationVisible(); }));
        EXPECT_TRUE(Binding(Bindings(), "alice").empty());
        EXPECT_EQ(0u, Registers());
        CNotificationDialog::instance().dismissCurrentNotification();
        CAccountEditorModel* pEditor = EditActive();
        ASSERT_NE(nullptr, pEditor);
        pEditor->fieldEdited(2, CKamailioRegistrar::ms_pszPassword);
        ASSERT_TRUE(pEditor->done());
        WaitForBinding("alice");
        EXPECT_TRUE(shell_test::ServeUntil(
            [&] { return rDelegate.Bridge()->RegistrationState() == CEngineBridge::eREG_REGISTERED; }));
    });
}

struct SQuietEdit
{
    const char* pszName;
    void (*fnEdit)(CAccountEditorModel& rEditor);
};
const SQuietEdit g_astQUIET_EDITS[] = {
    {"Name", [](CAccountEditorModel& rEditor) { rEditor.fieldEdited(0, QStringLiteral("Work")); }},
    // Media only: the engine takes the new list for the next call.
    {"Codecs",
     [](CAccountEditorModel& rEditor) {
         auto* pCodecs = qobject_cast<CCodecEditorModel*>(rEditor.openCodecs(0));
         ASSERT_NE(nullptr, pCodecs);
         ASSERT_GT(pCodecs->Enabled().size(), 1);
         pCodecs->move(0, 1, 0, 0);
     }},
};

class CAccountsWireQuietEdit : public CAccountsWire, public ::testing::WithParamInterface<SQuietEdit>
{};

TEST_P(CAccountsWireQuietEdit, AnEditThatNeedsNoRegistrationSendsNoRegister)
{
    if (!m_bAlone)
    {
        return;
    }
    WithDelegate([&](CAppDelegate& rDelegate, CTestClock&) {
        ASSERT_NO_FATAL_FAILURE(MakeAccount("alice", 0, test_support::FreePort(SOCK_DGRAM)));
        WaitForBinding("alice");
        ASSERT_TRUE(shell_test::ServeUntil([&] {
            return rDelegate.Bridge() != nullptr &&
                   rDelegate.Bridge()->RegistrationState() == CEngineBridge::eREG_REGISTERED;
        }));
        ServeAWhile(1000);
        const size_t uRegisters = Registers();
        ASSERT_GE(uRegisters, 1u);
        CAccountEditorModel* pEditor = EditActive();
        ASSERT_NE(nullptr, pEditor);
        ASSERT_NO_FATAL_FAILURE(GetParam().fnEdit(*pEditor));
        ASSERT_TRUE(pEditor->done());
        ServeAWhile();
        EXPECT_EQ(uRegisters, Registers()) << KamailioLog();
        EXPECT_FALSE(Binding(Bindings(), "alice").empty());
        EXPECT_EQ(CEngineBridge::eREG_REGISTERED, rDelegate.Bridge()->RegistrationState());
    });
}

INSTANTIATE_TEST_SUITE_P(Edits, CAccountsWireQuietEdit, ::testing::ValuesIn(g_astQUIET_EDITS),
                         [](const ::testing::TestParamInfo<SQuietEdit>& rInfo) { return rInfo.param.pszName; });

namespace
{
// Kamailio relays calls to a busy SIPp callee, which keeps the INVITE it took.
class CAccountsCallWire : public CAccountsWire
{
protected:
    void StartPeers() override
    {
        if (!test_support::CSippProcess::Installed())
        {
            GTEST_SKIP() << "sipp is missing";
        }
        ASSERT_TRUE(
            m_callee.Start("-sf " + std::string(KV_TEST_DATA) + "/sip/sipp/sipcall-uas-busy.xml -m 1", "accounts", 60));
        m_kamailio.SetRelayPort(m_callee.Port());
    }

    // The INVITE the callee took, up to the end of its body.
    std::string Invite() const
    {
        const std::string strMessages = m_callee.Messages();
        const size_t uStart = strMessages.find("INVITE sip:");
        return uStart == std::string::npos ? std::string()
                                           : strMessages.substr(uStart, strMessages.find("-----", uStart) - uStart);
    }

    test_support::CSippProcess m_callee;
};
}  // namespace

TEST_F(CAccountsCallWire, TheNextInviteCarriesTheEditedEventPayloadPlusPrefixAndCodecOrder)
{
    if (!m_bAlone)
    {
        return;
    }
    WithDelegate([&](CAppDelegate& rDelegate, CTestClock&) {
        ASSERT_NO_FATAL_FAILURE(
            MakeAccount("alice", 0, test_support::FreePort(SOCK_DGRAM), CKamailioRegistrar::ms_pszPassword, true));
        WaitForBinding("alice");
        CAccountEditorModel* pEditor = EditActive();
        ASSERT_NE(nullptr, pEditor);
        auto* pAdvanced = qobject_cast<CAdvancedEditorModel*>(pEditor->openAdvanced());
        ASSERT_NE(nullptr, pAdvanced);
        pAdvanced->fieldEdited(CAdvancedEditorModel::eNTE_PAYLOAD, QStringLiteral("96"));
        pAdvanced->fieldEdited(CAdvancedEditorModel::eDIAL_PLUS_AS, QStringLiteral("00"));
        // G.729 dragged above G.711 mu-law in the Wi-Fi list.
        auto* pCodecs = qobject_cast<CCodecEditorModel*>(pEditor->openCodecs(0));
        ASSERT_NE(nullptr, pCodecs);
        auto fnRow = [&](const QVariantList& rlist) {
            for (int n = 0; n < rlist.size(); ++n)
            {
                if (rlist[n].toMap()[QStringLiteral("codec")].toInt() == CZezuzAccountSettings::eG729)
                {
                    return n;
                }
            }
            return -1;
        };
        const int nEnabled = fnRow(pCodecs->Enabled());
        const int nDisabled = fnRow(pCodecs->Disabled());
        ASSERT_TRUE(nEnabled >= 0 || nDisabled >= 0);
        pCodecs->move(nEnabled >= 0 ? 0 : 1, nEnabled >= 0 ? nEnabled : nDisabled, 0, 0);
        ASSERT_TRUE(pEditor->done());
        ASSERT_TRUE(shell_test::ServeUntil(
            [&] { return rDelegate.Bridge()->RegistrationState() == CEngineBridge::eREG_REGISTERED; }));
        CKavelovumoManager::instance().dial(QStringLiteral("+4411"));
        // The engine's events are served while the callee answers and takes the ACK.
        EXPECT_TRUE(shell_test::ServeUntil([&] { return m_callee.Done(); }));
        EXPECT_TRUE(m_callee.Passed()) << m_callee.Messages() << KamailioLog();
        const std::string strInvite = Invite();
        EXPECT_EQ(0u, strInvite.find("INVITE sip:004411@")) << strInvite;
        EXPECT_NE(std::string::npos, strInvite.find("a=rtpmap:96 telephone-event/8000")) << strInvite;
        const size_t uMedia = strInvite.find("m=audio ");
        ASSERT_NE(std::string::npos, uMedia) << strInvite;
        const std::string strMedia = strInvite.substr(uMedia, strInvite.find('\n', uMedia) - uMedia);
        EXPECT_NE(std::string::npos, strMedia.find(" RTP/AVP 18 ")) << strMedia;
    });
}

namespace
{
// A registrar on UDP 127.0.0.1 answering from a thread of its own: REGISTER 200 for an hour,
// other requests 404; it counts the keep-alives ("\r\n\r\n") it takes.
class CKeepAliveRegistrar
{
public:
    CKeepAliveRegistrar()
        : m_thread([this] {
              while (!m_bStop)
              {
                  const std::string strMessage = m_peer.Receive(50);
                  if (strMessage == "\r\n\r\n")
                  {
                      ++m_nKeepAlives;
                  }
                  else if (!strMessage.empty() && strMessage.compare(0, 8, "SIP/2.0 ") != 0 &&
                           strMessage.find(' ') != std::string::npos)
                  {
                      m_peer.SetRemotePort(Port(test_support::CSipUdpPeer::Header(strMessage, "Via", "v")));
                      const bool bRegister = strMessage.compare(0, 9, "REGISTER ") == 0;
                      m_peer.Reply(strMessage, bRegister ? 200 : 404, bRegister ? "OK" : "Not Found",
                                   bRegister
                                       ? "Contact: " + test_support::CSipUdpPeer::Header(strMessage, "Contact", "m") +
                                             ";expires=3600\r\n"
                                       : std::string());
                  }
              }
          })
    {
    }
    ~CKeepAliveRegistrar()
    {
        m_bStop = true;
        m_thread.join();
    }
    uint16_t GetPort() const { return m_peer.GetPort(); }
    int KeepAlives() const { return m_nKeepAlives; }

private:
    // The port of a Via's sent-by ("SIP/2.0/UDP 127.0.0.1:5062;branch=...").
    static uint16_t Port(const std::string& rstrVia)
    {
        const size_t uColon = rstrVia.find(':');
        return uColon == std::string::npos ? 5060 : static_cast<uint16_t>(atoi(rstrVia.c_str() + uColon + 1));
    }

    test_support::CSipUdpPeer m_peer;
    std::atomic<bool> m_bStop{false};
    std::atomic<int> m_nKeepAlives{0};
    std::thread m_thread;
};
}  // namespace

TEST_F(CAccountsWire, AWiFiUdpKeepAliveOf20sIsSentEvery20sOfTheClockUntilSwitchedOff)
{
    if (!m_bAlone)
    {
        return;
    }
    CKeepAliveRegistrar registrar;
    ASSERT_NE(0, registrar.GetPort());
    WithDelegate([&](CAppDelegate& rDelegate, CTestClock& rClock) {
        ASSERT_NO_FATAL_FAILURE(MakeAccount("alice", 0, test_support::FreePort(SOCK_DGRAM),
                                            CKamailioRegistrar::ms_pszPassword, false, registrar.GetPort()));
        ASSERT_TRUE(shell_test::ServeUntil([&] {
            return rDelegate.Bridge() != nullptr &&
                   rDelegate.Bridge()->RegistrationState() == CEngineBridge::eREG_REGISTERED;
        }));
        // The network the delegate's judge reports on this machine is Wi-Fi.
        ASSERT_TRUE(shell_test::ServeUntil([&] { return rDelegate.Facade()->GetConnectedApType() == 1; }))
            << rDelegate.Facade()->GetConnectedApType();
        CAccountEditorModel* pEditor = EditActive();
        ASSERT_NE(nullptr, pEditor);
        auto* pKeepAlive = qobject_cast<CKeepAliveEditorModel*>(pEditor->openKeepAlive());
        ASSERT_NE(nullptr, pKeepAlive);
        ASSERT_TRUE(pKeepAlive->IsWiFiEnabled());
        pKeepAlive->fieldEdited(CKeepAliveEditorModel::eUDP_WIFI, QStringLiteral("20"));
        ASSERT_TRUE(pEditor->done());
        // Whatever the Done sent has gone; the timer runs from the last send.
        ServeAWhile(1000);
        int nKeepAlives = registrar.KeepAlives();
        for (int nPeriod = 0; nPeriod < 2; ++nPeriod)
        {
            rClock.AdvanceMs(19000);
            ServeAWhile(1000);
            EXPECT_EQ(nKeepAlives, registrar.KeepAlives()) << "period " << nPeriod;
            const unsigned uQuiet = rClock.GetWaiterCount();
            rClock.AdvanceMs(1000);
            EXPECT_TRUE(shell_test::ServeUntil([&] { return registrar.KeepAlives() == nKeepAlives + 1; }))
                << "period " << nPeriod;
            nKeepAlives = registrar.KeepAlives();
            // The timer is re-armed from the clock read after the send returns: the clock moves
            // on only once the woken waits are blocked again, or the next period would start late.
            EXPECT_TRUE(rClock.WaitForWaiters(uQuiet)) << "period " << nPeriod;
        }

        // Switched off: nothing more after the Done.
        pEditor = EditActive();
        ASSERT_NE(nullptr, pEditor);
        pKeepAlive = qobject_cast<CKeepAliveEditorModel*>(pEditor->openKeepAlive());
        ASSERT_NE(nullptr, pKeepAlive);
        pKeepAlive->setEnabled(0, false);
        ASSERT_TRUE(pEditor->done());
        ServeAWhile(1000);
        nKeepAlives = registrar.KeepAlives();
        rClock.AdvanceMs(60000);
        ServeAWhile(1000);
        EXPECT_EQ(nKeepAlives, registrar.KeepAlives());
    });
}
