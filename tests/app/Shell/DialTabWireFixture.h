// The engine as the program wires it under the shell's screens, registered at Kamailio on
// 127.0.0.1 (which relays other requests to a SIPp peer), with the bridge, the manager, the
// recording screens and the Dial tab; engine events and the main run loop are served while waiting.
#pragma once

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <fstream>
#include <memory>
#include <string>

#include "ShellTestSupport.h"
#include "ZevEngine/Config/CZezuzAccountSettings.h"
#include "ZevEngine/Config/CZezuzSettings.h"
#include "ZevEngine/ZevEngine/CZevClientManager.h"
#include "ZevEngine/ZevEngine/IUiEvent.h"
#include "app/Contacts/CContactIndex.h"
#include "app/Shell/Calls/CDialPadModel.h"
#include "app/Shell/Calls/CDialTab.h"
#include "app/Shell/Engine/CEngineBridge.h"
#include "app/Shell/Engine/CHelpers.h"
#include "app/Shell/Engine/CKavelovumoManager.h"
#include "app/Shell/CNotificationDialog.h"
#include "app/Shell/Tabs/CTabBarModel.h"
#include "base/mainloop/CMainLoop.h"
#include "platform/ui/CFakeDesktopNotifier.h"
#include "platform/ui/CRunLoop.h"
#include "platform/ui/CUserDefaults.h"
#include "platform/ui/ITelephony.h"
#include "support/KamailioRegistrar.h"
#include "support/LoopbackPort.h"
#include "support/RecordingScreens.h"
#include "support/SippProcess.h"
#include "support/WaitUntil.h"

namespace shell_test
{
// Handed to Initialize because the engine takes an event sink. The call does nothing: Serve drains
// the bridge on each pass, so events are picked up by polling.
class CWireSink : public IUiEvent
{
public:
    void EvApplicationSpecificEvent() override {}
};

// What the bridge asks of its host, answered with fixed values. The facade, the finalized flag and
// the selected tab are the only state, and Start and the tests set or read them directly.
class CWireEngineHost : public IEngineBridgeHost
{
public:
    CZevClientManager* Facade() override { return m_pFacade; }
    void EngineInitialized() override {}
    // TearDown waits for this flag between stopping the engine and finalizing the facade.
    void EngineFinalized() override { m_bFinalized = true; }
    void RegistrationReported(uint32_t) override {}
    void StopUnattended() override {}
    int HostReachability() override { return 1; }
    void UpdateNetworkStatus() override {}
    void SetupReachability() override {}
    uint16_t LocalSipPort() override { return 0; }
    int SelectedTabId() override { return m_nSelectedTabId; }

    // Null until Start creates the engine, so TearDown checks it before calling Finalize.
    CZevClientManager* m_pFacade = nullptr;
    bool m_bFinalized = false;
    // The Dial tab unless a test shows another.
    int m_nSelectedTabId = 2;
};

// How often the text occurs in the text.
inline size_t Count(const std::string& rstrText, const std::string& rstrNeedle)
{
    size_t uCount = 0;
    // The search resumes one character on, so overlapping hits count: "aa" occurs twice in "aaa".
    for (size_t u = rstrText.find(rstrNeedle); u != std::string::npos; u = rstrText.find(rstrNeedle, u + 1))
    {
        ++uCount;
    }
    return uCount;
}

// Start is called by the test and not from SetUp, so a callee can be started first and its port
// handed over as the relay port.
class CDialTabWire : public ::testing::Test
{
protected:
    // Kamailio relays what is not for a registered user to uRelayPort (0: none).
    void Start(uint16_t uRelayPort)
    {
        if (!CKamailioRegistrar::Installed())
        {
            GTEST_SKIP() << "kamailio is missing";
        }
        m_kamailio.SetRealm("127.0.0.1");
        m_kamailio.SetMinExpires(30);
        m_kamailio.EnableRegisterLog();
        if (uRelayPort != 0)
        {
            m_kamailio.SetRelayPort(uRelayPort);
        }
        ASSERT_NE(0, m_port.GetPort());
        ASSERT_TRUE(m_kamailio.Start(m_folder.Path() + "/kamailio", m_port.GetPort()));
        // The process may run before its socket is bound; without this wait the first REGISTER
        // could reach a port nobody listens on.
        ASSERT_TRUE(test_support::WaitUntil([&] { return test_support::UdpPortTaken(m_port.GetPort()); }));

        m_host.m_pFacade = new CZevClientManager();
        ASSERT_EQ(resS_OK, m_host.m_pFacade->Initialize("Kavelo-vumo/test", false, m_folder.Path().c_str(), &m_sink));
        m_tabBar.Build(m_host.m_pFacade->GetSettings());
        // The manager is one instance for the whole process, so what an earlier test left is
        // cleared before this test's bridge, tab bar and screens are set.
        Manager().Reset();
        Manager().setDelegate(&m_bridge);
        Manager().setTabBarController(&m_tabBar);
        Manager().SetScreens(m_screens.All());
        // Comes after the recording screens, as the test's own are meant to go over them.
        Manager().SetScreens(m_stOwnScreens);
        CZezuzAccountSettings* pAccount = m_host.m_pFacade->GetSettings()->AddAndCommitAccount();
        pAccount->SetUsername("alice");
        pAccount->SetPassword(CKamailioRegistrar::ms_pszPassword);
        pAccount->SetRegistrarAddress("127.0.0.1");
        pAccount->SetRegistrarPort(m_port.GetPort());
        // Calls go through Kamailio too.
        pAccount->SetProxyAddress("127.0.0.1");
        pAccount->SetProxyPort(m_port.GetPort());
        pAccount->EnableProxy(true);
        // Stays above the minimum of 30 set on Kamailio above.
        pAccount->SetRegistrationTimer(60);
        m_uLocal = test_support::FreePort(SOCK_DGRAM);
        pAccount->SetLocalSipPortRangeStart(m_uLocal);
        pAccount->SetLocalSipPortRangeEnd(m_uLocal);
        pAccount->EnableMwi(false);
        pAccount->Enable(true, true);
        pAccount->Release();

        // The folder's changes are told on the main loop, served here.
        platform::CMainLoop::Main().AttachCurrentThread();
        // The defaults are kept in the test's own folder, and are opened before the Dial tab is
        // made.
        platform::ui::CUserDefaults::Standard().Open(m_folder.Path() + "/UserDefaults.txt");
        CDialTab::SHost stHost;
        stHost.fnRegistrationState = [this] { return m_bridge.RegistrationState(); };
        stHost.fnShowContacts = [this] { ++m_nContactsShown; };
        m_pDialTab = std::make_unique<CDialTab>(std::move(stHost));
        m_pDialTab->OpenAddressBook(m_folder.Path() + "/contacts");

        // Started last, once the delegate, screens, account and Dial tab are in place to receive
        // what the engine reports.
        ASSERT_EQ(resS_OK, m_host.m_pFacade->StartEngine(nullptr));
        m_bStarted = true;
        m_host.m_pFacade->GetIIPhoneReachabilityMgr()->EvUpdateConnectionStateA(0, 1);
        ASSERT_TRUE(Serve([&] { return m_bridge.RegistrationState() == CEngineBridge::eREG_REGISTERED; }))
            << KamailioLog();
    }
    void TearDown() override
    {
        // Start may have returned early, on a skip or a failed assertion, so only an engine that
        // did start is stopped and waited for.
        if (m_bStarted)
        {
            m_host.m_pFacade->StopEngineA();
            // The end of the engine is reported through the bridge, so events must still be served
            // here. EXPECT lets the rest of the clean-up run even when the wait fails.
            EXPECT_TRUE(Serve([&] { return m_host.m_bFinalized; }));
        }
        m_pDialTab.reset();
        if (m_host.m_pFacade != nullptr)
        {
            m_host.m_pFacade->Finalize();
        }
        platform::ui::CUserDefaults::Standard().Remove("speed_dial_entry_3");
        Manager().Reset();
        // The manager outlives the fixture, whose bridge and tab bar are destroyed after this; the
        // pointers to them must not remain.
        Manager().setDelegate(nullptr);
        Manager().setTabBarController(nullptr);
        CNotificationDialog::instance().dismissCurrentNotification();
    }
    static CKavelovumoManager& Manager() { return CKavelovumoManager::instance(); }
    // Engine events and the main run loop served until the condition holds.
    template <typename F>
    bool Serve(F&& fnCondition, int nSeconds = 20)
    {
        // Everything is served on the calling thread before the condition is checked, so a
        // condition may read the screens and models without locks. False means that the time ran
        // out, which a test can also use to show that something did not happen.
        return test_support::WaitUntil(
            [&] {
                m_bridge.Drain();
                platform::ui::CRunLoop::Main().RunDue();
                platform::CMainLoop::Main().RunOnce(10);
                return fnCondition();
            },
            nSeconds);
    }
    std::string KamailioLog() const { return shell_test::ReadWholeFile(m_folder.Path() + "/kamailio/kamailio.log"); }
    // A callee answering 486, started before Kamailio so that its port is known.
    bool StartBusyCallee(test_support::CSippProcess& rCallee)
    {
        if (!test_support::CSippProcess::Installed())
        {
            return false;
        }
        // With -m 1 SIPp ends after one call, so the callee's result can be awaited.
        return rCallee.Start("-sf " + std::string(KV_TEST_DATA) + "/sip/sipp/sipcall-uas-busy.xml -m 1", "dialtab", 60);
    }
    // The request line of the INVITE the callee took.
    static std::string InviteLine(const test_support::CSippProcess& rCallee)
    {
        const std::string strMessages = rCallee.Messages();
        const size_t uStart = strMessages.find("INVITE sip:");
        // Empty when no INVITE came, so a test of the prefix fails. The line keeps its trailing
        // carriage return; callers compare only its beginning, such as "INVITE sip:bob@".
        return uStart == std::string::npos ? std::string()
                                           : strMessages.substr(uStart, strMessages.find('\n', uStart) - uStart);
    }

    // Declared first and so destroyed last, after Kamailio, which keeps its files in it.
    CTempFolder m_folder;
    test_support::CLoopbackPort m_port;
    CKamailioRegistrar m_kamailio;
    CWireSink m_sink;
    CWireEngineHost m_host;
    platform::ui::CNoTelephony m_telephony;
    platform::ui::CFakeDesktopNotifier m_notifier;
    // Takes the three members above, so it must be declared after them.
    CEngineBridge m_bridge{m_host, m_telephony, m_notifier};
    test_support::CRecordingScreens m_screens;
    // A test's own screens, set over the recording ones before the engine starts.
    SScreens m_stOwnScreens;
    CTabBarModel m_tabBar;
    std::unique_ptr<CDialTab> m_pDialTab;
    int m_nContactsShown = 0;
    uint16_t m_uLocal = 0;
    bool m_bStarted = false;
};
}  // namespace shell_test
