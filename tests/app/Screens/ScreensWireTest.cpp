// The secondary screens over the real engine registered at Kamailio on 127.0.0.1, which relays
// calls to SIPp: a tapped row of the dialled calls calls its number again, a message summary sets
// the voicemail counts and the mailbox is called once per appearance, and a number picked on the
// in-call chooser during a call becomes the transfer's Refer-To, no tab dialling it.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <fstream>
#include <memory>

#include "ScreensTestSupport.h"
#include "app/Screens/CInCallDiallerHost.h"
#include "app/Screens/CRecentsScreen.h"
#include "app/Screens/CVoicemailScreen.h"
#include "app/Shell/Calls/CCallController.h"
#include "app/Shell/DialTabWireFixture.h"
#include "platform/ui/CLocalizedStrings.h"

namespace
{
// First of the bases: the engine's packages are there before the engine and after it.
struct SEngineFirst
{
    SEngineFirst() { screens_test::App(); }
    screens_test::CEngineFramework framework;
};

using shell_test::Count;

class ScreensWire : private SEngineFirst, public shell_test::CDialTabWire
{
protected:
    void SetUp() override { ASSERT_TRUE(framework.IsInitialized()); }
    // How many INVITEs to bob the callee took.
    static size_t InvitesToBob(const test_support::CSippProcess& rCallee)
    {
        return Count(rCallee.Messages(), "\nINVITE sip:bob@");
    }

    // The test's screens outlive the engine's last events.
    std::unique_ptr<CCallController> m_pCallScreen;
    std::unique_ptr<CVoicemailScreen> m_pVoicemail;
};
}  // namespace

TEST_F(ScreensWire, ATappedDialledRowCallsItsNumberAgain)
{
    test_support::CSippProcess callee;
    if (!test_support::CSippProcess::Installed())
    {
        GTEST_SKIP() << "sipp is missing";
    }
    ASSERT_TRUE(
        callee.Start("-sf " + std::string(KV_TEST_DATA) + "/sip/sipp/sipcall-uas-busy.xml -m 2", "recents", 60));
    ASSERT_NO_FATAL_FAILURE(Start(callee.Port()));
    Manager().dial(QStringLiteral("bob"));
    ASSERT_TRUE(Serve([&] { return InvitesToBob(callee) == 1; })) << callee.Messages() << KamailioLog();
    const std::string strLog = m_folder.Path() + "/Call.log";
    ASSERT_TRUE(Serve([&] { return shell_test::ReadWholeFile(strLog).find('\n') != std::string::npos; }))
        << shell_test::ReadWholeFile(strLog);

    CRecentsScreen recents{SRecentsEnvironment()};
    recents.viewDidLoad();
    recents.selectCategory(CRecentsScreen::eDIALLED);
    ASSERT_EQ(1, recents.RowCount());
    EXPECT_EQ(QStringLiteral("bob"), recents.peerAt(0));
    recents.selectRow(0);
    EXPECT_TRUE(callee.Passed()) << callee.Messages() << KamailioLog();
    EXPECT_EQ(2u, InvitesToBob(callee)) << callee.Messages();
    EXPECT_EQ(QStringLiteral("bob"), Manager().lastDialedNumber());
}

TEST_F(ScreensWire, ANumberPickedOnTheInCallChooserIsTheReferToOfTheTransfer)
{
    if (!test_support::CSippProcess::Installed())
    {
        GTEST_SKIP() << "sipp is missing";
    }
    test_support::CSippProcess bob;
    const std::string strScenario = m_folder.Path() + "/transferee.xml";
    std::ofstream(strScenario) << test_support::FilledScenario(
        std::string(KV_TEST_DATA) + "/sip/sipp/callscreen-uas-refer.xml",
        {{"@target@", "sip:5551234@127\\.0\\.0\\.1[:;>]"}, {"@sipfrag@", "SIP/2.0 486 Busy Here"}});
    ASSERT_TRUE(bob.Start("-sf " + strScenario + " -m 1", "transferee", 60));
    m_pCallScreen = std::make_unique<CCallController>(Manager());
    CCallController& callScreen = *m_pCallScreen;
    m_stOwnScreens.pCallScreen = &callScreen;
    // In-dialog requests go through Kamailio too.
    m_kamailio.EnableProxy();
    ASSERT_NO_FATAL_FAILURE(Start(bob.Port()));
    auto pHost = std::make_unique<CInCallDiallerHost>(callScreen, SInCallDiallerSetup());

    Manager().dial(QStringLiteral("bob"));
    ASSERT_TRUE(Serve([&] { return callScreen.getCallsCount() > 0 && callScreen.Call(0).eStatus == 2; }))
        << bob.Messages() << KamailioLog();
    callScreen.functionButtonPressed(6);
    ASSERT_NE(nullptr, pHost->InCallDialler());
    // The hold's re-INVITE done before the target is given.
    ASSERT_TRUE(Serve([&] { return bob.MessageCount("ACK ") >= 2; })) << bob.Messages();
    pHost->InCallDialler()->numberDialled(QStringLiteral("5551234"));
    EXPECT_EQ(nullptr, pHost->InCallDialler());
    EXPECT_TRUE(Serve([&] {
        return callScreen.OneCallStatus().toStdString() == platform::ui::LocalizedString("CallWindowTransferFailed");
    })) << bob.Messages();
    callScreen.endCallButtonPressed();
    EXPECT_TRUE(bob.Passed()) << bob.Messages() << KamailioLog();
    EXPECT_EQ(1u, bob.MessageCount("REFER ")) << bob.Messages();
    EXPECT_EQ(0u, bob.MessageCount("INVITE sip:5551234")) << "the picked number is never dialled";
    pHost.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST_F(ScreensWire, AMessageSummaryShowsTheCountsAndTheGreenButtonCallsTheMailboxOncePerAppearance)
{
    if (!test_support::CSippProcess::Installed())
    {
        GTEST_SKIP() << "sipp is missing";
    }
    test_support::CSippProcess mailbox;
    ASSERT_TRUE(
        mailbox.Start("-sf " + std::string(KV_TEST_DATA) + "/sip/sipp/sipcall-uas-busy.xml -m 2", "mailbox", 60));
    SVoicemailEnvironment stVoicemail;
    stVoicemail.fnVoicemailNumber = [this] {
        CZezuzAccountSettings* pAccount = m_host.m_pFacade->GetSettings()->GetActiveAccount();
        return pAccount != nullptr ? QString::fromUtf8(pAccount->GetVoicemailNumber().CStr()) : QString();
    };
    stVoicemail.fnRegistrationState = [this] { return m_bridge.RegistrationState(); };
    m_pVoicemail = std::make_unique<CVoicemailScreen>(stVoicemail);
    CVoicemailScreen& voicemail = *m_pVoicemail;
    m_stOwnScreens.pVoicemail = &voicemail;
    // The counts reach the screen while its tab is shown.
    m_host.m_nSelectedTabId = 3;
    ASSERT_NO_FATAL_FAILURE(Start(mailbox.Port()));

    // Registered without a voicemail number: red, and a press calls nothing.
    EXPECT_FALSE(voicemail.IsButtonGreen());
    voicemail.buttonPressedCallVm();
    EXPECT_TRUE(Manager().lastDialedNumber().isEmpty());

    test_support::CSippProcess server;
    const std::string strScenario = m_folder.Path() + "/mwi.xml";
    std::ofstream(strScenario) << test_support::FilledScenario(
        std::string(KV_TEST_DATA) + "/sip/sipp/shell-uac-mwi-notify.xml",
        {{"@user@", "alice"}, {"@waiting@", "yes"}, {"@summary@", "\n      Voice-Message: 2/5"}});
    // Its one NOTIFY may be answered before the start has seen it listen: the end tells.
    server.Start("-sf " + strScenario + " 127.0.0.1:" + std::to_string(m_uLocal) + " -m 1", "mwi", 60);
    ASSERT_TRUE(server.Passed()) << server.Messages();
    const std::string strNew = platform::ui::LocalizedString("VoicemailNewMsg") + ": 2";
    ASSERT_TRUE(Serve([&] { return voicemail.NewMessagesText().toStdString() == strNew; }))
        << voicemail.NewMessagesText().toStdString();
    EXPECT_EQ(platform::ui::LocalizedString("VoicemailOldMsg") + ": 5", voicemail.OldMessagesText().toStdString());

    CZezuzAccountSettings* pAccount = m_host.m_pFacade->GetSettings()->GetActiveAccount();
    ASSERT_NE(nullptr, pAccount);
    pAccount->SetVoicemailNumber("vmail");
    voicemail.viewWillAppear();
    EXPECT_TRUE(voicemail.IsButtonGreen());
    const std::string strLog = m_folder.Path() + "/Call.log";
    for (int nAppearance = 1; nAppearance <= 2; ++nAppearance)
    {
        SCOPED_TRACE(nAppearance);
        voicemail.buttonPressedCallVm();
        voicemail.buttonPressedCallVm();
        // The mailbox's 486 ends the call; the log has it.
        ASSERT_TRUE(Serve([&] {
            return Count(shell_test::ReadWholeFile(strLog), "\n") == static_cast<size_t>(nAppearance);
        })) << mailbox.Messages();
        EXPECT_EQ(static_cast<size_t>(nAppearance), Count(mailbox.Messages(), "\nINVITE sip:vmail@"))
            << mailbox.Messages();
        voicemail.viewWillAppear();
        voicemail.viewDidAppear();
    }
    EXPECT_TRUE(mailbox.Passed()) << mailbox.Messages();
}
