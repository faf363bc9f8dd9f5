// The Dial tab as the program wires it, over the real engine registered at Kamailio on 127.0.0.1,
// which relays other requests to SIPp: a speed dial recalled by a held key and released dials,
// a tapped value of a contact's card dials, and a changed account (all bits) makes Kamailio drop
// the binding and take it again. On a machine without a sound device, a number typed with its key
// clicks and dialled leaves the engine's sound path asleep once the call is refused or given up.
#include <gtest/gtest.h>
#include <stdint.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickWindow>
#include <QTest>

#include "DialTabWireFixture.h"
#include "Framework/Basic/CSharedPtr.h"
#include "Rtp/MteiDavu/MteiDavuInterfaces.h"
#include "ZevEngine/ZevCall/CAudioControl.h"
#include "app/Models/QmlModels.h"
#include "support/QmlWarnings.h"
#include "app/Contacts/CContactIndex.h"
#include "app/Shell/Calls/CDialPadModel.h"
#include "app/Shell/Engine/CHelpers.h"
#include "app/Shell/Engine/ScreenInterfaces.h"
#include "app/Shell/Sounds/CEngineKeyClickChannel.h"
#include "app/Shell/Sounds/CKeyClicks.h"
#include "platform/ui/CApplicationState.h"
#include "platform/ui/CLocalizedStrings.h"
#include "platform/ui/CUserDefaults.h"
#include "voice_engine/core/DORIVEBaseImpl.h"
#include "voice_engine/core/interfaces/DORIVEBase.h"
#include "voice_engine/platform/DAVUIPhoneSndCardStream.h"

using DialTabWire = shell_test::CDialTabWire;
using shell_test::Count;

namespace
{
// The program's key clicks on the media engine's own channel, with no sound device.
class DialTabWireWithoutDevice : public shell_test::CDialTabWire
{
protected:
    void TearDown() override
    {
        m_bridge.SetKeyClicks(nullptr);
        if (m_pClicks != nullptr)
        {
            m_pClicks->stopDtmfPlayback();
            m_pClicks->SetEngine(nullptr, -1);
        }
        m_pClickChannel.reset();
        CDialTabWire::TearDown();
    }
    void StartWithClicks(uint16_t uRelayPort)
    {
        ASSERT_NO_FATAL_FAILURE(Start(uRelayPort));
        if (IsSkipped())
        {
            return;
        }
        m_pClickChannel = CEngineKeyClickChannel::CreateOnMediaEngine();
        ASSERT_NE(nullptr, m_pClickChannel);
        std::vector<std::string> vecPaths;
        for (const char* psz : CKeyClicks::s_apszSOUNDS)
        {
            vecPaths.push_back(std::string(KV_TEST_SOURCE_DIR "/../../../src/app/bundle/sounds/") + psz + ".wav");
        }
        m_pClicks = std::make_unique<CKeyClicks>(std::move(vecPaths), [] { return false; });
        m_pClicks->SetEngine(m_pClickChannel.get(), m_pClickChannel->Channel());
        m_bridge.SetKeyClicks(m_pClicks.get());
        m_pStream = MediaEngineStream();
        ASSERT_NE(nullptr, m_pStream);
    }
    // Each digit pressed and released on the dial pad, then the call key.
    void TypeAndDial(const char* pszNumber)
    {
        CDialPadModel& rPad = *m_pDialTab->DialPad();
        for (const char* psz = pszNumber; *psz != '\0'; ++psz)
        {
            const QString strKey = QString(QLatin1Char(*psz));
            rPad.buttonPressedDownDigit(strKey);
            rPad.buttonPressedDigit(strKey);
        }
        ASSERT_EQ(QString::fromLatin1(pszNumber), rPad.PhoneText());
        rPad.buttonPressedGreen();
    }
    // The handle of the call the screens were shown, null before.
    void* ShownCall()
    {
        for (const std::string& rstr : m_vecLines)
        {
            if (rstr.rfind("callWithCallId ", 0) == 0)
            {
                return reinterpret_cast<void*>(std::stoull(rstr.substr(15)));
            }
        }
        return nullptr;
    }
    // The screens were told that the shown call ended.
    bool ShownCallEnded()
    {
        const std::string strEnded = "changeCallStatus " + std::to_string(ICallScreen::eENDED) + " " +
                                     std::to_string(reinterpret_cast<uintptr_t>(ShownCall()));
        return ShownCall() != nullptr && std::find(m_vecLines.begin(), m_vecLines.end(), strEnded) != m_vecLines.end();
    }
    bool ServeAndRecord(const std::function<bool()>& rfnCondition)
    {
        return Serve([&] {
            for (std::string& rstr : m_screens.Take())
            {
                m_vecLines.push_back(std::move(rstr));
            }
            return rfnCondition();
        });
    }
    // The engine's own state: nothing played or recorded, and the send thread asleep, waking not
    // once in the second after.
    void ExpectTheSoundPathAsleep()
    {
        EXPECT_TRUE(Serve([&] { return m_pStream->SendThreadAsleep(); })) << "the send thread still passes every 5 ms";
        EXPECT_EQ(0, m_pStream->IsPlaying());
        EXPECT_EQ(0, m_pStream->IsRecording());
        const uint32_t uWaits = m_pStream->SendThreadWaits();
        EXPECT_FALSE(Serve([&] { return m_pStream->SendThreadWaits() != uWaits; }, 1)) << "the send thread woke";
    }

    shell_test::CSoundDeviceSwap m_deviceSwap{nullptr};
    std::unique_ptr<CEngineKeyClickChannel> m_pClickChannel;
    std::unique_ptr<CKeyClicks> m_pClicks;
    DAVUIPhoneSndCardStream* m_pStream = nullptr;
    std::vector<std::string> m_vecLines;

private:
    // The sound-card stream of the media engine that runs now.
    static DAVUIPhoneSndCardStream* MediaEngineStream()
    {
        CSharedPtr<IEndpoint> spEndpoint = CAudioControl::GetEndpoint();
        CSharedPtr<IPrivateEndpoint> spPrivate;
        if (!spEndpoint || QV_FAILED(spEndpoint->QueryIf(&IID_IPrivateEndpoint, spPrivate.Receive())))
        {
            return nullptr;
        }
        DORIVEBase* pBase = DORIVEBase::DORIVE_GetInterface(spPrivate->GetZavuVodizUveriz());
        if (pBase == nullptr)
        {
            return nullptr;
        }
        // The stream lives as long as the engine, which the phone engine holds.
        DAVUIPhoneSndCardStream* pStream =
            dynamic_cast<DAVUIPhoneSndCardStream*>(static_cast<DORIVEBaseImpl*>(pBase)->SoundCard());
        pBase->DORIVE_Release();
        return pStream;
    }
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

// The Dial tab's page as drawn: digits typed with no click first fill the number and Enter sends
// the INVITE.
TEST_F(DialTabWire, DigitsTypedOnTheDialTabAndEnterSendTheInvite)
{
    test_support::CSippProcess callee;
    if (!StartBusyCallee(callee))
    {
        GTEST_SKIP() << "sipp is missing";
    }
    ASSERT_NO_FATAL_FAILURE(Start(callee.Port()));
    // A window needs the application of a screen: made here when the run has none yet.
    static int s_nArgc = 1;
    static char s_szName[] = "test_app_Shell";
    static char* s_apszArgv[] = {s_szName, nullptr};
    std::unique_ptr<QGuiApplication> pApp;
    if (QCoreApplication::instance() == nullptr)
    {
        pApp = std::make_unique<QGuiApplication>(s_nArgc, s_apszArgv);
    }
    QQmlApplicationEngine engine;
    test_support::FailOnQmlWarnings(&engine);
    ProvideModels(SQmlModels());
    engine.rootContext()->setContextProperty(QStringLiteral("dialPadModel"), m_pDialTab->DialPad());
    engine.loadData("import QtQuick\nimport QtQuick.Window\nimport \"qrc:/qml\"\n"
                    "Window { width: 360; height: 600; visible: true\n"
                    "  DialPad { anchors.fill: parent; model: dialPadModel } }");
    ASSERT_EQ(1, engine.rootObjects().size());
    auto* pWindow = qobject_cast<QQuickWindow*>(engine.rootObjects().first());
    ASSERT_NE(nullptr, pWindow);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(pWindow));
    CDialPadModel& rPad = *m_pDialTab->DialPad();
    for (const char c : {'2', '0', '0', '1'})
    {
        QTest::keyClick(pWindow, c);
    }
    ASSERT_TRUE(Serve([&] { return rPad.PhoneText() == QStringLiteral("2001"); })) << rPad.PhoneText().toStdString();
    QTest::keyClick(pWindow, Qt::Key_Return);
    EXPECT_TRUE(callee.Passed()) << callee.Messages() << KamailioLog();
    EXPECT_EQ(0u, InviteLine(callee).rfind("INVITE sip:2001@", 0)) << callee.Messages();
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

// An account whose every Wi-Fi codec is switched off: its call is not sent, and the alert says
// that no audio format is on. Switched on again, the same number reaches the callee.
TEST_F(DialTabWire, ACallFromAnAccountWithEveryCodecOffIsNotSentAndTheAlertSaysWhy)
{
    test_support::CSippProcess callee;
    if (!StartBusyCallee(callee))
    {
        GTEST_SKIP() << "sipp is missing";
    }
    ASSERT_NO_FATAL_FAILURE(Start(callee.Port()));
    platform::ui::CApplicationState::Set(platform::ui::CApplicationState::eACTIVE);
    CNotificationDialog& rDialog = CNotificationDialog::instance();
    rDialog.dismissCurrentNotification();
    CZezuzAccountSettings* pAccount = m_host.m_pFacade->GetSettings()->GetActiveAccount();
    ASSERT_NE(nullptr, pAccount);
    // Every codec off, then iLBC alone, which no coder here speaks.
    CVector<CZezuzAccountSettings::SCodecDescriptor> vecIlbc;
    vecIlbc.Append({CZezuzAccountSettings::eILBC, true, 0});
    for (const auto& rvecOn : {CVector<CZezuzAccountSettings::SCodecDescriptor>(), vecIlbc})
    {
        pAccount->SetCodecs(CZezuzAccountSettings::eWIFI, rvecOn);
        Manager().dial(QStringLiteral("bob"));
        ASSERT_TRUE(Serve([&] { return rDialog.IsNotificationVisible(); }));
        EXPECT_EQ(QString::fromStdString(platform::ui::LocalizedString("NoAudioFormatTitle")), rDialog.Title());
        EXPECT_TRUE(rDialog.Message().contains(QStringLiteral("No audio format"))) << rDialog.Message().toStdString();
        rDialog.clickButton(0);
    }

    CVector<CZezuzAccountSettings::SCodecDescriptor> vecOn;
    vecOn.Append({CZezuzAccountSettings::eG711U, true, 0});
    pAccount->SetCodecs(CZezuzAccountSettings::eWIFI, vecOn);
    Manager().dial(QStringLiteral("bob"));
    EXPECT_TRUE(callee.Passed()) << callee.Messages() << KamailioLog();
    // The callee took one INVITE: the second call's.
    EXPECT_EQ(1u, Count(callee.Messages(), "INVITE sip:bob@")) << callee.Messages();
    EXPECT_FALSE(rDialog.IsNotificationVisible()) << rDialog.Title().toStdString();
}

// Kamailio answers 404 for a number nobody registered.
TEST_F(DialTabWireWithoutDevice, ANumberTypedAndRefusedLeavesTheSoundPathAsleep)
{
    ASSERT_NO_FATAL_FAILURE(StartWithClicks(0));
    ASSERT_NO_FATAL_FAILURE(TypeAndDial("3000"));
    ASSERT_TRUE(ServeAndRecord([&] { return ShownCallEnded(); }));
    ExpectTheSoundPathAsleep();
}

// The callee rings until the user ends the call, which is cancelled.
TEST_F(DialTabWireWithoutDevice, ANumberTypedAndGivenUpWhileItRingsLeavesTheSoundPathAsleep)
{
    test_support::CSippProcess callee;
    if (!test_support::CSippProcess::Installed() ||
        !callee.Start("-sf " + std::string(KV_TEST_DATA) + "/sip/sipp/call-uas-ring-cancel.xml -m 1", "dialtab", 60))
    {
        GTEST_SKIP() << "sipp is missing";
    }
    ASSERT_NO_FATAL_FAILURE(StartWithClicks(callee.Port()));
    ASSERT_NO_FATAL_FAILURE(TypeAndDial("3000"));
    ASSERT_TRUE(ServeAndRecord([&] { return ShownCall() != nullptr && callee.MessageCount("SIP/2.0 180") != 0; }))
        << callee.Messages();
    Manager().evEndCallButtonPressed(ShownCall());
    EXPECT_TRUE(callee.Passed()) << callee.Messages();
    ASSERT_TRUE(ServeAndRecord([&] { return ShownCallEnded(); }));
    ExpectTheSoundPathAsleep();
}
