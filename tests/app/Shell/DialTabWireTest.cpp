// The Dial tab as the program wires it, over the real engine registered at Kamailio on 127.0.0.1,
// which relays other requests to SIPp: a speed dial recalled by a held key and released dials,
// a tapped value of a contact's card dials, and a changed account (all bits) makes Kamailio drop
// the binding and take it again.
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
#include "app/Shell/CContactDatabase.h"
#include "app/Shell/CDialPadModel.h"
#include "app/Shell/CDialTab.h"
#include "app/Shell/CEngineBridge.h"
#include "app/Shell/CHelpers.h"
#include "app/Shell/CKavelovumoManager.h"
#include "app/Shell/CNotificationDialog.h"
#include "app/Shell/CTabBarModel.h"
#include "platform/mainloop/CMainLoop.h"
#include "platform/ui/CFakeDesktopNotifier.h"
#include "platform/ui/CRunLoop.h"
#include "platform/ui/CUserDefaults.h"
#include "platform/ui/ITelephony.h"
#include "support/KamailioRegistrar.h"
#include "support/LoopbackPort.h"
#include "support/RecordingScreens.h"
#include "support/SippProcess.h"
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

// How often the text occurs in the text.
size_t Count(const std::string& rstrText, const std::string& rstrNeedle)
{
    size_t uCount = 0;
    for (size_t u = rstrText.find(rstrNeedle); u != std::string::npos; u = rstrText.find(rstrNeedle, u + 1))
    {
        ++uCount;
    }
    return uCount;
}

class DialTabWire : public ::testing::Test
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
        ASSERT_TRUE(test_support::WaitUntil([&] { return test_support::UdpPortTaken(m_port.GetPort()); }));

        m_host.m_pFacade = new CZevClientManager();
        ASSERT_EQ(resS_OK, m_host.m_pFacade->Initialize("Kavelo-vumo/test", false, m_folder.Path().c_str(), &m_sink));
        m_tabBar.Build(m_host.m_pFacade->GetSettings());
        Manager().Reset();
        Manager().setDelegate(&m_bridge);
        Manager().setTabBarController(&m_tabBar);
        Manager().SetScreens(m_screens.All());
        CZezuzAccountSettings* pAccount = m_host.m_pFacade->GetSettings()->AddAndCommitAccount();
        pAccount->SetUsername("alice");
        pAccount->SetPassword(CKamailioRegistrar::ms_pszPassword);
        pAccount->SetRegistrarAddress("127.0.0.1");
        pAccount->SetRegistrarPort(m_port.GetPort());
        // Calls go through Kamailio too.
        pAccount->SetProxyAddress("127.0.0.1");
        pAccount->SetProxyPort(m_port.GetPort());
        pAccount->EnableProxy(true);
        pAccount->SetRegistrationTimer(60);
        m_uLocal = test_support::FreePort(SOCK_DGRAM);
        pAccount->SetLocalSipPortRangeStart(m_uLocal);
        pAccount->SetLocalSipPortRangeEnd(m_uLocal);
        pAccount->EnableMwi(false);
        pAccount->Enable(true, true);
        pAccount->Release();

        // The folder's changes are told on the main loop, served here.
        platform::CMainLoop::Main().AttachCurrentThread();
        platform::ui::CUserDefaults::Standard().Open(m_folder.Path() + "/UserDefaults.txt");
        CDialTab::SHost stHost;
        stHost.fnRegistrationState = [this] { return m_bridge.RegistrationState(); };
        stHost.fnShowContacts = [this] { ++m_nContactsShown; };
        m_pDialTab = std::make_unique<CDialTab>(std::move(stHost));
        m_pDialTab->OpenAddressBook(m_folder.Path() + "/contacts");

        ASSERT_EQ(resS_OK, m_host.m_pFacade->StartEngine(nullptr));
        m_bStarted = true;
        m_host.m_pFacade->GetIIPhoneReachabilityMgr()->EvUpdateConnectionStateA(0, 1);
        ASSERT_TRUE(Serve([&] { return m_bridge.RegistrationState() == CEngineBridge::eREG_REGISTERED; }))
            << KamailioLog();
    }
    void TearDown() override
    {
        if (m_bStarted)
        {
            m_host.m_pFacade->StopEngineA();
            EXPECT_TRUE(Serve([&] { return m_host.m_bFinalized; }));
        }
        m_pDialTab.reset();
        if (m_host.m_pFacade != nullptr)
        {
            m_host.m_pFacade->Finalize();
        }
        platform::ui::CUserDefaults::Standard().Remove("speed_dial_entry_3");
        Manager().Reset();
        Manager().setDelegate(nullptr);
        Manager().setTabBarController(nullptr);
        CNotificationDialog::instance().dismissCurrentNotification();
    }
    static CKavelovumoManager& Manager() { return CKavelovumoManager::instance(); }
    // Engine events and the main run loop served until the condition holds.
    template <typename F>
    bool Serve(F&& fnCondition, int nSeconds = 20)
    {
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
        return rCallee.Start("-sf " + std::string(KV_TEST_DATA) + "/sip/sipp/sipcall-uas-busy.xml -m 1", "dialtab", 60);
    }
    // The request line of the INVITE the callee took.
    static std::string InviteLine(const test_support::CSippProcess& rCallee)
    {
        const std::string strMessages = rCallee.Messages();
        const size_t uStart = strMessages.find("INVITE sip:");
        return uStart == std::string::npos ? std::string()
                                           : strMessages.substr(uStart, strMessages.find('\n', uStart) - uStart);
    }

    shell_test::CTempFolder m_folder;
    test_support::CLoopbackPort m_port;
    CKamailioRegistrar m_kamailio;
    CNullSink m_sink;
    CWireHost m_host;
    platform::ui::CNoTelephony m_telephony;
    platform::ui::CFakeDesktopNotifier m_notifier;
    CEngineBridge m_bridge{m_host, m_telephony, m_notifier};
    test_support::CRecordingScreens m_screens;
    CTabBarModel m_tabBar;
    std::unique_ptr<CDialTab> m_pDialTab;
    int m_nContactsShown = 0;
    uint16_t m_uLocal = 0;
    bool m_bStarted = false;
};
}  // namespace

TEST_F(DialTabWire, AHeldKeyRecallsItsSpeedDialAndTheReleaseSendsTheInvite)
{
    test_support::CSippProcess callee;
    if (!StartBusyCallee(callee))
    {
        GTEST_SKIP() << "sipp is missing";
    }
    ASSERT_NO_FATAL_FAILURE(Start(callee.Port()));
    platform::ui::CUserDefaults::Standard().SetString("speed_dial_entry_3", "bob");
    CDialPadModel& rPad = *m_pDialTab->DialPad();
    rPad.buttonPressedDownDigit(QStringLiteral("5"));
    // Its timing is the dial pad's own test's; here the number reaches the far end.
    ASSERT_TRUE(Serve([&] { return rPad.PhoneText() == QStringLiteral("bob"); }));
    rPad.buttonPressedDigit(QStringLiteral("5"));
    EXPECT_TRUE(rPad.PhoneText().isEmpty());
    EXPECT_TRUE(callee.Passed()) << callee.Messages() << KamailioLog();
    EXPECT_EQ(0u, InviteLine(callee).rfind("INVITE sip:bob@", 0)) << callee.Messages();
    EXPECT_EQ(QStringLiteral("bob"), Manager().lastDialedNumber());
}

TEST_F(DialTabWire, ATappedValueOfTheCardTheActionKeyOpensDialsIt)
{
    test_support::CSippProcess callee;
    if (!StartBusyCallee(callee))
    {
        GTEST_SKIP() << "sipp is missing";
    }
    ASSERT_NO_FATAL_FAILURE(Start(callee.Port()));
    // A card written by anyone reaches the index through the folder's watch.
    std::ofstream(m_folder.Path() + "/contacts/bob.vcf")
        << "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:Bob Builder\r\nTEL;TYPE=work:+1 555 0100\r\n"
           "IMPP:sip:bob@127.0.0.1\r\nEND:VCARD\r\n";
    ASSERT_TRUE(Serve([&] { return m_pDialTab->Contacts()->BuildCount() >= 2; }));
    CDialPadModel& rPad = *m_pDialTab->DialPad();
    rPad.setPhoneLabel(QStringLiteral("15550100"));
    ASSERT_TRUE(Serve([&] { return rPad.ContactLabel() == QStringLiteral("Bob Builder"); }));
    rPad.buttonPressedAction();
    EXPECT_EQ(1, m_nContactsShown);
    ASSERT_EQ(1u, m_pDialTab->CardStack().size());
    const SCardPage& rCard = m_pDialTab->CardStack().back();
    EXPECT_FALSE(rCard.bUnknownPerson);
    ASSERT_EQ(2u, rCard.vecValues.size());
    EXPECT_EQ(QStringLiteral("sip:bob@127.0.0.1"), rCard.vecValues[1].strValue);
    m_pDialTab->tapValue(1);
    EXPECT_TRUE(callee.Passed()) << callee.Messages() << KamailioLog();
    EXPECT_EQ(0u, InviteLine(callee).rfind("INVITE sip:bob@127.0.0.1", 0)) << callee.Messages();
    // Dialled with the card's name; the card stays where it was.
    EXPECT_EQ(QStringLiteral("Bob Builder"), Manager().compositeName());
    EXPECT_EQ(1u, m_pDialTab->CardStack().size());
}

TEST_F(DialTabWire, AnAccountChangedInEveryBitMakesKamailioDropTheBindingAndTakeItAgain)
{
    ASSERT_NO_FATAL_FAILURE(Start(0));
    const std::string strContact = "sip:alice@127.0.0.1:" + std::to_string(m_uLocal);
    ASSERT_EQ(0u, Count(KamailioLog(), "expires=0")) << KamailioLog();
    const size_t uBefore = Count(KamailioLog(), "kv-register contact=<" + strContact);
    CHelpers::applyActiveAccountModification(-1);
    // The binding goes (expires 0), then a new REGISTER takes it again.
    ASSERT_TRUE(Serve([&] {
        const std::string strLog = KamailioLog();
        const size_t uRemoved = strLog.find("expires=0");
        return uRemoved != std::string::npos &&
               strLog.find("kv-register contact=<" + strContact, uRemoved) != std::string::npos;
    })) << KamailioLog();
    EXPECT_GT(Count(KamailioLog(), "kv-register contact=<" + strContact), uBefore + 1) << KamailioLog();
    EXPECT_TRUE(Serve([&] { return m_bridge.RegistrationState() == CEngineBridge::eREG_REGISTERED; }));
}
