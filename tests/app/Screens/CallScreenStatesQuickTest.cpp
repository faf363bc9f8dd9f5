// The call screen's states offscreen, as a person reads them: a selected function button (mute,
// hold) is filled, a held call shows its held icon and is dimmed, and the in-call dialler says
// whether it adds a call or picks a transfer target; a peer change turns the picture over before
// the new peer's photo shows.
#include <gtest/gtest.h>

#include <algorithm>

#include <QColor>
#include <QImage>
#include <QUrl>

#include "Framework/Kernel/CTestClock.h"
#include "QuickPage.h"
#include "app/Screens/CInCallDiallerHost.h"
#include "app/Shell/Calls/CCallController.h"
#include "platform/ui/CApplicationState.h"
#include "platform/ui/CLocalizedStrings.h"
#include "platform/ui/CRunLoop.h"

namespace
{
using screens_test::CQuickPage;

class CallScreenStates : public screens_test::CScreensTest
{
protected:
    void SetUp() override
    {
        CScreensTest::SetUp();
        platform::ui::CApplicationState::Set(platform::ui::CApplicationState::eACTIVE);
    }
};

// The call screen with its chooser on a page of its own, one call to Alice established.
class CEstablishedCallPage
{
public:
    explicit CEstablishedCallPage(const std::string& rstrFolder) : m_host(m_callScreen, Setup(rstrFolder))
    {
        m_page.Models().pCallController = &m_callScreen;
    }
    bool Show()
    {
        if (!m_page.Load("CallScreen { anchors.fill: parent }"))
        {
            return false;
        }
        m_callScreen.callWithCallId(&m_nCall, QStringLiteral("Alice"), QString(), false);
        m_callScreen.changeCallStatus(CCallController::eESTABLISHED, &m_nCall);
        test_support::Spin(50);
        return true;
    }

    CCallController m_callScreen{CKavelovumoManager::instance()};
    CInCallDiallerHost m_host;
    CQuickPage m_page;

private:
    // The main tab order with Recents first; the chooser opens on its dial pad.
    static SInCallDiallerSetup Setup(const std::string& rstrFolder)
    {
        SInCallDiallerSetup st;
        st.fnTabIds = [] { return QVector<int>{0, 1, 2, 3, 5}; };
        st.fnStartupScreen = [] { return 2; };
        st.fnSpeedDial = [rstrFolder] {
            SSpeedDialEnvironment stSpeedDial;
            stSpeedDial.strFolder = rstrFolder;
            return stSpeedDial;
        };
        return st;
    }

    int m_nCall = 0;
};

QColor Fill(const CQuickPage& rPage, int nButton)
{
    return rPage.Property(("functionButtonBack" + std::to_string(nButton)).c_str(), "color").value<QColor>();
}
}  // namespace

TEST_F(CallScreenStates, HeldAndMutedReadAtAGlanceAndTheDiallerSaysWhatItIsFor)
{
    CEstablishedCallPage call(m_folder.Path());
    ASSERT_TRUE(call.Show());
    CQuickPage& page = call.m_page;
    const QColor plain = Fill(page, 5);
    EXPECT_EQ(nullptr, page.Find("oneCallHeld"));
    EXPECT_EQ(1.0, page.Property("oneCallView", "opacity").toDouble());

    for (const int nButton : {1, 5})
    {
        ASSERT_TRUE(page.Tap(("functionButton" + std::to_string(nButton)).c_str()));
        EXPECT_EQ(QColor("#2f7de1"), Fill(page, nButton)) << nButton;
    }
    ASSERT_NE(nullptr, page.Find("oneCallHeld"));
    EXPECT_NE(nullptr, page.Find("oneCallHeldIcon"));
    EXPECT_NE(std::string::npos, page.Property("oneCallHeld", "text")
                                     .toString()
                                     .toStdString()
                                     .find(platform::ui::LocalizedString("CallWindowOnHold")));
    EXPECT_EQ(0.5, page.Property("oneCallView", "opacity").toDouble());
    page.Snap("call_held_muted");
    for (const int nButton : {1, 5})
    {
        ASSERT_TRUE(page.Tap(("functionButton" + std::to_string(nButton)).c_str()));
        EXPECT_EQ(plain, Fill(page, nButton)) << nButton;
    }
    EXPECT_EQ(nullptr, page.Find("oneCallHeld"));

    // The keypad takes typed digits as its keys.
    ASSERT_TRUE(page.Tap("functionButton2"));
    ASSERT_NE(nullptr, page.Find("dtmfKeypad"));
    m_delegate.vecCalls.clear();
    page.Key(Qt::Key_5);
    page.Key(Qt::Key_Asterisk);
    EXPECT_EQ((std::vector<std::string>{"playSound 4", "playSound 9"}), m_delegate.vecCalls);
    ASSERT_TRUE(page.Tap("hideKeypadButton"));

    // The chooser names itself; an added call cancelled leaves the first call held, and it says so.
    struct SCase
    {
        const char* pszButton;
        const char* pszHeading;
    };
    for (const SCase& rst :
         {SCase{"functionButton6", "CallWindowTransferToTitle"}, SCase{"functionButton4", "CallWindowAddCallTitle"}})
    {
        ASSERT_TRUE(page.Tap(rst.pszButton));
        ASSERT_NE(nullptr, page.Find("inCallDialler")) << rst.pszButton;
        const std::string strHeading = page.Property("inCallHeading", "text").toString().toStdString();
        EXPECT_EQ(platform::ui::LocalizedString(rst.pszHeading), strHeading);
        // Words to read: no format left unfilled.
        EXPECT_EQ(std::string::npos, strHeading.find("%@")) << strHeading;
        ASSERT_TRUE(page.Tap("inCallClose"));
        EXPECT_EQ(nullptr, page.Find("inCallDialler"));
    }
    EXPECT_NE(nullptr, page.Find("oneCallHeld"));
    EXPECT_EQ(QColor("#2f7de1"), Fill(page, 5));
}

// The chooser's dial pad has the keyboard as soon as it opens, as the Dial tab has: typed digits
// and Enter pick the number, with no click on its field first.
TEST_F(CallScreenStates, TheChooserTakesTypedDigitsAndEnterWithoutAClick)
{
    CEstablishedCallPage call(m_folder.Path());
    ASSERT_TRUE(call.Show());
    CQuickPage& page = call.m_page;
    // Add call: the number is dialled; transfer: the call is being transferred to it.
    for (const char* pszButton : {"functionButton4", "functionButton6"})
    {
        SCOPED_TRACE(pszButton);
        ASSERT_TRUE(page.Tap(pszButton));
        ASSERT_NE(nullptr, page.Find("inCall_phoneField"));
        EXPECT_TRUE(page.Property("inCall_phoneField", "activeFocus").toBool());
        m_delegate.vecCalls.clear();
        for (const Qt::Key eKey : {Qt::Key_2, Qt::Key_0, Qt::Key_1})
        {
            page.Key(eKey);
        }
        EXPECT_EQ("201", page.Property("inCall_phoneField", "text").toString().toStdString());
        page.Key(Qt::Key_Return);
        EXPECT_EQ(nullptr, page.Find("inCallDialler"));
        const bool bDialled =
            std::find(m_delegate.vecCalls.begin(), m_delegate.vecCalls.end(), "Dial 201") != m_delegate.vecCalls.end();
        EXPECT_EQ(pszButton == std::string("functionButton4"), bDialled) << testing::PrintToString(m_delegate.vecCalls);
    }
    EXPECT_EQ(platform::ui::LocalizedString("CallWindowTransferProgress"),
              page.Property("oneCallStatus", "text").toString().toStdString());
}

TEST_F(CallScreenStates, APeerChangeTurnsThePictureOverThenShowsTheNewPeersPhoto)
{
    CTestClock clock{10000};
    const auto photo = [this](const char* pszName, Qt::GlobalColor eColour) {
        const QString strPath = QString::fromStdString(m_folder.Path() + "/" + pszName);
        QImage image(32, 32, QImage::Format_RGB32);
        image.fill(eColour);
        image.save(strPath, "PNG");
        return QUrl::fromLocalFile(strPath).toString();
    };
    const QString strAlice = photo("alice.png", Qt::red);
    const QString strBob = photo("bob.png", Qt::blue);
    CCallController callScreen(Manager());
    CQuickPage page;
    page.Models().pCallController = &callScreen;
    ASSERT_TRUE(page.Load("CallScreen { anchors.fill: parent }"));
    int nCall = 0;
    callScreen.callWithCallId(&nCall, QStringLiteral("Alice"), strAlice, false);
    callScreen.changeCallStatus(CCallController::eESTABLISHED, &nCall);
    ASSERT_TRUE(screens_test::SpinUntil([&] { return page.Find("oneCallPicturePhoto") != nullptr; }));
    EXPECT_FALSE(page.Property("callScreen", "pictureFlipping").toBool());

    callScreen.changeCallPeerInfoForCall(&nCall, QStringLiteral("Bob"), strBob);
    EXPECT_TRUE(page.Property("callScreen", "pictureFlipping").toBool()) << "the picture turns over";
    EXPECT_EQ("Bob", page.Property("oneCallContact", "text").toString().toStdString());
    // Two flips of 0.5 s on the test clock, then the new photo.
    for (int nMs = 1; nMs <= 1000; ++nMs)
    {
        clock.AdvanceMs(1);
        platform::ui::CRunLoop::Main().RunDue();
        ASSERT_EQ(nMs < 1000 ? strAlice : strBob, page.Property("oneCallPicture", "source").toString()) << nMs;
    }
    ASSERT_TRUE(screens_test::SpinUntil([&] {
        return page.Property("oneCallPicturePhoto", "source").toString() == strBob &&
               page.Property("oneCallPicturePhoto", "status").toInt() == 1;
    })) << "the new peer's photo is drawn";
    EXPECT_EQ(nullptr, page.Find("oneCallPictureUnknown"));
}
