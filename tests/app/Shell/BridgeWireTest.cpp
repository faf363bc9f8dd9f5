// The engine registering with SIPp as its registrar on 127.0.0.1, its signals taken by the bridge
// as the program takes them: the first answer after network access shows its message.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "ShellTestSupport.h"
#include "ZevEngine/Config/CZezuzAccountSettings.h"
#include "ZevEngine/Config/CZezuzSettings.h"
#include "ZevEngine/ZevEngine/CZevClientManager.h"
#include "ZevEngine/ZevEngine/IUiEvent.h"
#include "app/Shell/CEngineBridge.h"
#include "app/Shell/CKavelovumoManager.h"
#include "app/Shell/CNotificationDialog.h"
#include "platform/audiosession/CDarwinCoreAudioSessionHandler.h"
#include "platform/ui/CFakeDesktopNotifier.h"
#include "platform/ui/CLocalizedStrings.h"
#include "platform/ui/ITelephony.h"
#include "support/LoopbackPort.h"
#include "support/RecordingScreens.h"
#include "support/WaitUntil.h"

namespace
{
class CNullSink : public IUiEvent
{
public:
    void EvApplicationSpecificEvent() override {}
};

class CWireHost : public IEngineBridgeHost
{
public:
    CZevClientManager* Facade() override { return m_pFacade; }
    void EngineInitialized() override {}
    void EngineFinalized() override { m_bFinalized = true; }
    void RegistrationReported(uint32_t) override {}
    void StopUnattended() override {}
    int HostReachability() override { return 1; }
    void UpdateNetworkStatus() override {}
    void SetupReachability() override {}
    uint16_t LocalSipPort() override { return 0; }
    int SelectedTabId() override { return 2; }

    CZevClientManager* m_pFacade = nullptr;
    bool m_bFinalized = false;
};

// SIPp answering one REGISTER with a status code.
class CSippRegistrar
{
public:
    ~CSippRegistrar()
    {
        if (m_nPid > 0)
        {
            kill(m_nPid, SIGTERM);
            waitpid(m_nPid, nullptr, 0);
        }
    }
    bool Start(const std::string& rstrDir, const std::string& rstrCode, const std::string& rstrHeader)
    {
        return Run(rstrDir, "ua-uas-register-answer", {{"@code@", rstrCode}, {"@hdr@", rstrHeader}}, std::string());
    }
    // With a target: a client scenario calling it once.
    bool Run(const std::string& rstrDir, const char* pszScenario, const std::map<std::string, std::string>& rmapKeys,
             const std::string& rstrTarget)
    {
        system(("mkdir -p " + rstrDir).c_str());
        std::string strScenario =
            test_support::ReadWholeFile(std::string(KV_TEST_DATA) + "/sip/sipp/" + pszScenario + ".xml");
        for (const auto& r : rmapKeys)
        {
            Replace(strScenario, r.first, r.second);
        }
        const std::string strPath = rstrDir + "/scenario.xml";
        std::ofstream(strPath) << strScenario;
        m_uPort = test_support::FreePort(SOCK_DGRAM);
        const std::string strPort = std::to_string(m_uPort);
        const std::string strOut = rstrDir + "/sipp.out";
        m_nPid = fork();
        if (m_nPid == 0)
        {
            if (chdir(rstrDir.c_str()) != 0 || freopen(strOut.c_str(), "w", stdout) == nullptr ||
                freopen(strOut.c_str(), "a", stderr) == nullptr)
            {
                _exit(126);
            }
            if (rstrTarget.empty())
            {
                execlp("sipp", "sipp", "-sf", strPath.c_str(), "-t", "u1", "-i", "127.0.0.1", "-p", strPort.c_str(),
                       "-m", "1", "-nostdin", "-timeout", "30", static_cast<char*>(nullptr));
            }
            else
            {
                execlp("sipp", "sipp", rstrTarget.c_str(), "-sf", strPath.c_str(), "-t", "u1", "-i", "127.0.0.1", "-p",
                       strPort.c_str(), "-m", "1", "-nostdin", "-timeout", "20", "-timeout_error",
                       static_cast<char*>(nullptr));
            }
            _exit(127);
        }
        return m_nPid > 0 &&
               (!rstrTarget.empty() || test_support::WaitUntil([&] { return test_support::UdpPortTaken(m_uPort); }));
    }
    // Waits for a client's end (draining meanwhile); true when its call went as scripted.
    template <typename F>
    bool Succeeded(F&& fnMeanwhile)
    {
        int nStatus = -1;
        const bool bEnded = test_support::WaitUntil(
            [&] {
                fnMeanwhile();
                return waitpid(m_nPid, &nStatus, WNOHANG) == m_nPid;
            },
            25);
        if (bEnded)
        {
            m_nPid = -1;
        }
        return bEnded && WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0;
    }
    uint16_t m_uPort = 0;

private:
    static void Replace(std::string& rstr, const std::string& rstrKey, const std::string& rstrValue)
    {
        for (size_t u = rstr.find(rstrKey); u != std::string::npos; u = rstr.find(rstrKey, u + rstrValue.size()))
        {
            rstr.replace(u, rstrKey.size(), rstrValue);
        }
    }
    pid_t m_nPid = -1;
};

std::string Text(const char* pszKey)
{
    return platform::ui::LocalizedString(pszKey);
}
}  // namespace

TEST(EngineBridgeWire, TheFirstRegistrarAnswerAfterNetworkAccessShowsItsMessage)
{
    if (system("command -v sipp > /dev/null 2>&1") != 0)
    {
        GTEST_SKIP() << "sipp is not installed";
    }
    const std::string strWrong =
        Text("RegisterWrongUsernameOrPasswordTitle") + "|" + Text("RegisterWrongUsernameOrPasswordText");
    const struct
    {
        const char* pszCode;
        const char* pszHeader;
        std::string strShown;
    } astCases[] = {
        {"403", "Server: test", strWrong},
        {"404", "Server: test", strWrong},
        // Without a Min-Expires the engine could follow, 423 is final.
        {"423", "Server: test", Text("Registration failed") + "|" + Text("Register423")},
        {"503", "Server: test", Text("Registration failed") + "|" + Text("Registration failed explanation")},
    };
    for (const auto& r : astCases)
    {
        SCOPED_TRACE(r.pszCode);
        shell_test::CTempFolder folder;
        CSippRegistrar sipp;
        ASSERT_TRUE(sipp.Start(folder.Path() + "/sipp", r.pszCode, r.pszHeader))
            << test_support::ReadWholeFile(folder.Path() + "/sipp/sipp.out");
        CNullSink sink;
        CWireHost host;
        platform::ui::CNoTelephony telephony;
        platform::ui::CFakeDesktopNotifier notifier;
        CEngineBridge bridge(host, telephony, notifier);
        test_support::CRecordingScreens screens;
        CKavelovumoManager::instance().Reset();
        CKavelovumoManager::instance().setDelegate(&bridge);
        CKavelovumoManager::instance().SetScreens(screens.All());
        CNotificationDialog::instance().dismissCurrentNotification();

        host.m_pFacade = new CZevClientManager();
        ASSERT_EQ(resS_OK, host.m_pFacade->Initialize("Kavelo-vumo/test", false, folder.Path().c_str(), &sink));
        CZezuzAccountSettings* pAccount = host.m_pFacade->GetSettings()->AddAndCommitAccount();
        pAccount->SetUsername("alice");
        pAccount->SetPassword("secret");
        pAccount->SetRegistrarAddress("127.0.0.1");
        pAccount->SetRegistrarPort(sipp.m_uPort);
        const uint16_t uLocal = test_support::FreePort(SOCK_DGRAM);
        pAccount->SetLocalSipPortRangeStart(uLocal);
        pAccount->SetLocalSipPortRangeEnd(uLocal);
        pAccount->EnableMwi(false);
        pAccount->Enable(true, true);
        pAccount->Release();
        ASSERT_EQ(resS_OK, host.m_pFacade->StartEngine(nullptr));
        host.m_pFacade->GetIIPhoneReachabilityMgr()->EvUpdateConnectionStateA(0, 1);
        EXPECT_TRUE(test_support::WaitUntil([&] {
            bridge.Drain();
            return CNotificationDialog::instance().IsNotificationVisible();
        }));
        EXPECT_EQ(r.strShown, CNotificationDialog::instance().Title().toStdString() + "|" +
                                  CNotificationDialog::instance().Message().toStdString());

        host.m_pFacade->StopEngineA();
        EXPECT_TRUE(test_support::WaitUntil([&] {
            bridge.Drain();
            return host.m_bFinalized;
        }));
        host.m_pFacade->Finalize();
        CKavelovumoManager::instance().Reset();
        CKavelovumoManager::instance().setDelegate(nullptr);
        CNotificationDialog::instance().dismissCurrentNotification();
    }
}

TEST(EngineBridgeWire, AnIncomingCallIsRefusedBusyWhileOursIsBeingSetUpElseToldOnceAsPlainText)
{
    if (system("command -v sipp > /dev/null 2>&1") != 0)
    {
        GTEST_SKIP() << "sipp is not installed";
    }
    shell_test::CTempFolder folder;
    CSippRegistrar registrar;
    ASSERT_TRUE(registrar.Start(folder.Path() + "/registrar", "200", "Server: test"));
    CNullSink sink;
    CWireHost host;
    platform::ui::CNoTelephony telephony;
    platform::ui::CFakeDesktopNotifier notifier;
    CEngineBridge bridge(host, telephony, notifier);
    test_support::CRecordingScreens screens;
    CKavelovumoManager::instance().Reset();
    CKavelovumoManager::instance().setDelegate(&bridge);
    CKavelovumoManager::instance().SetScreens(screens.All());

    host.m_pFacade = new CZevClientManager();
    ASSERT_EQ(resS_OK, host.m_pFacade->Initialize("Kavelo-vumo/test", false, folder.Path().c_str(), &sink));
    CZezuzAccountSettings* pAccount = host.m_pFacade->GetSettings()->AddAndCommitAccount();
    pAccount->SetUsername("alice");
    pAccount->SetPassword("secret");
    pAccount->SetRegistrarAddress("127.0.0.1");
    pAccount->SetRegistrarPort(registrar.m_uPort);
    const uint16_t uLocal = test_support::FreePort(SOCK_DGRAM);
    pAccount->SetLocalSipPortRangeStart(uLocal);
    pAccount->SetLocalSipPortRangeEnd(uLocal);
    pAccount->EnableMwi(false);
    pAccount->Enable(true, true);
    pAccount->Release();
    ASSERT_EQ(resS_OK, host.m_pFacade->StartEngine(nullptr));
    host.m_pFacade->GetIIPhoneReachabilityMgr()->EvUpdateConnectionStateA(0, 1);
    EXPECT_TRUE(test_support::WaitUntil([&] {
        bridge.Drain();
        return bridge.RegistrationState() == CEngineBridge::eREG_REGISTERED;
    }));
    screens.Take();

    // Our own outgoing call is still at its start.
    screens.m_bFirstCallCalling = true;
    CSippRegistrar caller;
    ASSERT_TRUE(caller.Run(folder.Path() + "/caller", "zevcall-uac-refused",
                           {{"@user@", "alice"}, {"@caller@", "bob"}, {"@name@", "Bob"}, {"@code@", "486"}},
                           "127.0.0.1:" + std::to_string(uLocal)));
    EXPECT_TRUE(caller.Succeeded([&] { bridge.Drain(); }));
    bridge.Drain();
    EXPECT_TRUE(notifier.m_vecNotices.empty());
    for (const std::string& r : screens.Take())
    {
        EXPECT_EQ(std::string::npos, r.find("callWithCallId")) << r;
    }

    // Otherwise the call is told once, on the call screen and as a notice, the caller's name as
    // plain text.
    screens.m_bFirstCallCalling = false;
    screens.m_strActiveName = QStringLiteral("<b>Bob</b>");
    CSippRegistrar ringer;
    ASSERT_TRUE(ringer.Run(folder.Path() + "/ringer", "zevcall-uac-ring-cancel",
                           {{"@user@", "alice"}, {"@caller@", "bob"}, {"@name@", "<b>Bob</b>"}, {"@ring_ms@", "300"}},
                           "127.0.0.1:" + std::to_string(uLocal)));
    EXPECT_TRUE(ringer.Succeeded([&] { bridge.Drain(); }));
    bridge.Drain();
    ASSERT_EQ(1u, notifier.m_vecNotices.size());
    EXPECT_EQ("Call from &lt;b&gt;Bob&lt;/b&gt;", notifier.m_vecNotices[0].strBody);
    size_t uShown = 0;
    for (const std::string& r : screens.Take())
    {
        uShown += r.find("callWithCallId") != std::string::npos && r.find("<b>Bob</b>  1") != std::string::npos;
    }
    EXPECT_EQ(1u, uShown);

    host.m_pFacade->StopEngineA();
    EXPECT_TRUE(test_support::WaitUntil([&] {
        bridge.Drain();
        return host.m_bFinalized;
    }));
    host.m_pFacade->Finalize();
    CKavelovumoManager::instance().Reset();
    CKavelovumoManager::instance().setDelegate(nullptr);
    CNotificationDialog::instance().dismissCurrentNotification();
}
