// The life cycle with doubles on the test clock: when the registration can be kept alive in the
// background, the keep-alive timer's re-registrations, unregistering and then stopping when the
// background is not allowed, the memory-warning flag, categories, and a cellular call holding the
// SIP calls.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FakeManagerDelegate.h"
#include "Framework/Kernel/CTestClock.h"
#include "app/Shell/Calls/CCallController.h"
#include "app/Shell/Engine/CKavelovumoManager.h"
#include "app/Shell/Sounds/CKeyClicks.h"
#include "app/Shell/Process/CLifeCycle.h"
#include "app/Shell/CNotificationDialog.h"
#include "app/Shell/Sounds/CRingtoneHandler.h"
#include "platform/ui/CRunLoop.h"
#include "support/RecordingKeyClickEngine.h"
#include "support/RecordingScreens.h"

namespace
{
typedef std::vector<std::string> VS;

// The starting point from which the socket test varies: as it stands, the answer is yes. Transport
// 2 is TCP, with 1 for UDP and 3 for TLS; network 1 is Wi-Fi and 2 cellular. The 3G keep-alive is
// on to show that it does not matter on Wi-Fi.
SBackgroundFacts OverTcpOnWiFi()
{
    SBackgroundFacts st;
    st.bSettings = true;
    st.bBackgroundAllowed = true;
    st.nSystemMajor = 4;
    st.bActiveAccount = true;
    st.uRegisterExpiry = 3600;
    st.nSipTransport = 2;
    st.bTcpBatteryOptimization = true;
    st.bCallManager = true;
    st.nConnectedApType = 1;
    st.bWiFiKeepAlive = false;
    st.b3GKeepAlive = true;
    return st;
}

class LifeCycle : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The manager is one instance for the whole process, so what an earlier test left is
        // cleared before this test's doubles go in.
        CKavelovumoManager::instance().Reset();
        CKavelovumoManager::instance().setDelegate(&m_delegate);
        CKavelovumoManager::instance().SetScreens(m_screens.All());
        CNotificationDialog::instance().dismissCurrentNotification();
    }
    void TearDown() override
    {
        // The delegate and screens are members of the fixture and die with it, so the manager must
        // let go of them here.
        CKavelovumoManager::instance().Reset();
        CKavelovumoManager::instance().setDelegate(nullptr);
        CNotificationDialog::instance().dismissCurrentNotification();
    }
    // The functions read the fixture's members at the time of the call. A test can therefore
    // change m_stFacts or m_bRegistered after the life cycle has been built, but the life cycle
    // must not outlive the fixture.
    SLifeCycleEnvironment Environment()
    {
        SLifeCycleEnvironment st;
        st.fnFacts = [this] { return m_stFacts; };
        st.fnHasFacade = [] { return true; };
        st.fnRegistered = [this] { return m_bRegistered; };
        st.fnGsmCalls = [this] { return m_bGsm; };
        st.fnRefreshRegistration = [this] { Add("refresh"); };
        st.fnUnregister = [this] { Add("unregister"); };
        st.fnStopUnattended = [this] { Add("stop"); };
        st.fnSetCategory = [this](uint32_t u) {
            // A category is four characters packed into 32 bits, the first in the highest byte:
            // 0x6D656469 becomes "medi". The zero ends the string.
            const char sz[5] = {char(u >> 24), char(u >> 16), char(u >> 8), char(u), 0};
            Add(std::string("category ") + sz);
        };
        st.fnMemoryFlag = [this] { return m_bMemoryFlag; };
        st.fnSetMemoryFlag = [this](bool b) { m_bMemoryFlag = b; };
        st.pKeyClicks = &m_clicks;
        return st;
    }
    // The time is cut to whole seconds, which loses nothing as the clock moves in steps of 1000
    // ms.
    void Add(const std::string& rstr) { m_vecCalls.push_back(std::to_string(m_clock.GetMs() / 1000) + "s " + rstr); }
    VS Take()
    {
        VS vec;
        // The swap empties the record, so each check sees just the calls made since the last one.
        vec.swap(m_vecCalls);
        return vec;
    }
    // The loop runs after every second, so a refresh is recorded at the second it fell due and a
    // repeating timer gets each of its turns.
    void AdvanceSeconds(uint64_t uSeconds)
    {
        for (uint64_t u = 0; u < uSeconds; ++u)
        {
            m_clock.AdvanceMs(1000);
            platform::ui::CRunLoop::Main().RunDue();
        }
    }

    CTestClock m_clock{0};
    shell_test::CFakeManagerDelegate m_delegate;
    test_support::CRecordingScreens m_screens;
    test_support::CRecordingKeyClickEngine m_engine;
    // No sounds and no music function: these tests stop clicks but do not play one.
    CKeyClicks m_clicks{{}, nullptr};
    SBackgroundFacts m_stFacts = OverTcpOnWiFi();
    bool m_bRegistered = true;
    bool m_bGsm = false;
    bool m_bMemoryFlag = false;
    VS m_vecCalls;
};
}  // namespace

TEST(CanRunBackgroundSockets, OnlyAStreamTransportWithALongExpiryAndNoEngineKeepAlive)
{
    struct SCase
    {
        const char* pszWhat;
        // A plain function pointer is enough, since the lambdas capture nothing.
        void (*pfnChange)(SBackgroundFacts&);
        bool bExpected;
    };
    // The expiry limit lies between 649 and 650 s. At 650 the timer still gets 650 - 50 = 600 s.
    const SCase astCases[] = {
        {"TCP, 3600 s, Wi-Fi, Wi-Fi keep-alive off", [](SBackgroundFacts&) {}, true},
        {"expiry 649 s", [](SBackgroundFacts& r) { r.uRegisterExpiry = 649; }, false},
        {"expiry 650 s", [](SBackgroundFacts& r) { r.uRegisterExpiry = 650; }, true},
        {"UDP", [](SBackgroundFacts& r) { r.nSipTransport = 1; }, false},
        {"no transport", [](SBackgroundFacts& r) { r.nSipTransport = 0; }, false},
        {"TLS", [](SBackgroundFacts& r) { r.nSipTransport = 3; }, true},
        {"battery optimisation off", [](SBackgroundFacts& r) { r.bTcpBatteryOptimization = false; }, false},
        {"Wi-Fi keep-alive on", [](SBackgroundFacts& r) { r.bWiFiKeepAlive = true; }, false},
        {"cellular, 3G keep-alive on", [](SBackgroundFacts& r) { r.nConnectedApType = 2; }, false},
        {"cellular, 3G keep-alive off",
         [](SBackgroundFacts& r) {
             // The Wi-Fi keep-alive is switched on as well, to prove that on cellular just the 3G
             // setting decides.
             r.nConnectedApType = 2;
             r.b3GKeepAlive = false;
             r.bWiFiKeepAlive = true;
         },
         true},
        {"no call manager: the 3G setting", [](SBackgroundFacts& r) { r.bCallManager = false; }, false},
        {"no call manager, 3G keep-alive off",
         [](SBackgroundFacts& r) {
             // The network still says Wi-Fi here, yet the 3G setting decides: without a call
             // manager the network type is not used.
             r.bCallManager = false;
             r.b3GKeepAlive = false;
         },
         true},
        {"background not allowed", [](SBackgroundFacts& r) { r.bBackgroundAllowed = false; }, false},
        {"no settings", [](SBackgroundFacts& r) { r.bSettings = false; }, false},
        {"system 3", [](SBackgroundFacts& r) { r.nSystemMajor = 3; }, false},
        {"no active account", [](SBackgroundFacts& r) { r.bActiveAccount = false; }, false},
    };
    for (const SCase& rst : astCases)
    {
        // A fresh copy for each case, so that no change carries over to the next.
        SBackgroundFacts st = OverTcpOnWiFi();
        rst.pfnChange(st);
        EXPECT_EQ(CLifeCycle::CanRunBackgroundSockets(st), rst.bExpected) << rst.pszWhat;
    }
}

TEST_F(LifeCycle, InTheBackgroundOverTcpTheRegistrationIsRefreshedAtOnceThenEvery3550s)
{
    CLifeCycle life(Environment());
    life.applicationDidEnterBackground();
    EXPECT_EQ(Take(), (VS{"0s refresh"}));
    EXPECT_EQ(life.KeepAliveIntervalMs(), 3550000u);
    AdvanceSeconds(3549);
    EXPECT_TRUE(Take().empty());
    AdvanceSeconds(1);
    EXPECT_EQ(Take(), (VS{"3550s refresh"}));
    // The second refresh at 7100 s shows that the timer repeats without entering the background
    // again.
    AdvanceSeconds(3550);
    EXPECT_EQ(Take(), (VS{"7100s refresh"}));
    life.applicationWillEnterForeground();
    EXPECT_FALSE(life.HasKeepAlive());
    // Longer than one period of 3550 s, so a timer that survived the return would have fired.
    AdvanceSeconds(4000);
    EXPECT_TRUE(Take().empty());

    // The facts are read anew on each entry: 650 - 50 = 600 s, the shortest interval allowed.
    m_stFacts.uRegisterExpiry = 650;
    life.applicationDidEnterBackground();
    EXPECT_EQ(life.KeepAliveIntervalMs(), 600000u);
    // The timer is dropped first, so that its absence after the next entry is not hidden by the
    // old one.
    life.clearKeepAliveTimeout();
    m_stFacts.nSipTransport = 1;
    Take();
    life.applicationDidEnterBackground();
    EXPECT_FALSE(life.HasKeepAlive());
    EXPECT_TRUE(Take().empty());
}

TEST_F(LifeCycle, BackgroundNotAllowedUnregistersFirstThenStopsTheProgramInOrder)
{
    m_stFacts.bBackgroundAllowed = false;
    CLifeCycle life(Environment());
    // With a call in progress, entering the background neither unregisters nor stops the program.
    m_screens.m_uCalls = 1;
    life.applicationDidEnterBackground();
    EXPECT_TRUE(Take().empty());
    m_screens.m_uCalls = 0;
    // While registered, this entry only unregisters. The stop comes when the background is entered
    // again with the registration gone, so the registrar hears of it before the program ends.
    life.applicationDidEnterBackground();
    EXPECT_EQ(Take(), (VS{"0s unregister"}));
    m_bRegistered = false;
    life.applicationDidEnterBackground();
    EXPECT_EQ(Take(), (VS{"0s stop"}));
    EXPECT_FALSE(life.HasKeepAlive());
}

TEST_F(LifeCycle, ACellularCallStopsTheKeyClickAndHoldsTheSipCalls)
{
    m_clicks.SetEngine(&m_engine, 3);
    CLifeCycle life(Environment());
    // A connected cellular call holds nothing; incoming and dialling ones do.
    life.cellularCallEvent(CLifeCycle::eCELL_CONNECTED);
    EXPECT_TRUE(m_screens.Take().empty());
    life.cellularCallEvent(CLifeCycle::eCELL_INCOMING);
    EXPECT_EQ(m_screens.Take(), (VS{"holdAllCalls"}));
    // Both stops are sent though no click was started, unlike stopDtmfPlayback, which stays silent
    // when nothing plays.
    EXPECT_EQ(m_engine.Take(), (VS{"0 StopPlayingFileLocally ch3", "0 StopPlayout ch3"}));
    // Without the engine's interfaces the voice engine is left alone.
    m_clicks.SetEngine(nullptr, -1);
    life.cellularCallEvent(CLifeCycle::eCELL_DIALING);
    EXPECT_EQ(m_screens.Take(), (VS{"holdAllCalls"}));
    EXPECT_TRUE(m_engine.Take().empty());
}

TEST_F(LifeCycle, AMemoryWarningSetsTheFlagOnlyWhileInactiveAndActivationClearsIt)
{
    CLifeCycle life(Environment());
    // The argument says whether the program is inactive. In the front the user is shown a message
    // and the flag stays as it is.
    life.applicationDidReceiveMemoryWarning(false);
    EXPECT_FALSE(m_bMemoryFlag);
    EXPECT_TRUE(CNotificationDialog::instance().IsNotificationVisible());
    life.applicationDidReceiveMemoryWarning(true);
    EXPECT_TRUE(m_bMemoryFlag);
    // An activation with false leaves the flag alone; the one with true clears it.
    life.applicationDidBecomeActive(false);
    EXPECT_TRUE(m_bMemoryFlag);
    life.applicationDidBecomeActive(true);
    EXPECT_FALSE(m_bMemoryFlag);
}

TEST_F(LifeCycle, LeavingTheFrontPausesARingingCallAndComingBackResumesIt)
{
    // A real call screen takes the place of the recording one, because the ringing state has to
    // come from an actual call.
    CCallController screen(CKavelovumoManager::instance());
    SScreens st;
    st.pCallScreen = &screen;
    CKavelovumoManager::instance().SetScreens(st);
    CRingtoneHandler ringtones{SRingtoneEnvironment()};
    SLifeCycleEnvironment stEnvironment = Environment();
    stEnvironment.pRingtones = &ringtones;
    m_stFacts.nSipTransport = 1;
    CLifeCycle life(stEnvironment);
    life.applicationWillResignActive();
    EXPECT_EQ(Take(), (VS{"0s category medi"}));
    // The address of this variable serves as the call's id, so the same address must be passed to
    // changeCallStatus.
    int nCall = 0;
    screen.callWithCallId(&nCall, QStringLiteral("bob"), QString(), true);
    life.applicationWillResignActive();
    EXPECT_TRUE(ringtones.IsRingtonePaused());
    life.applicationDidBecomeActive(true);
    EXPECT_FALSE(ringtones.IsRingtonePaused());
    // Leaving and coming back during the ringing give one category change between them, where
    // leaving without a call already gave one.
    EXPECT_EQ(Take(), (VS{"0s category plar"}));
    screen.changeCallStatus(4, &nCall);
    AdvanceSeconds(1);
    // The manager still points to the local screen, which is gone before TearDown runs, so it is
    // reset here.
    CKavelovumoManager::instance().Reset();
}

TEST_F(LifeCycle, TheWindowsStatesCallTheOperationsInAPhonesOrder)
{
    // UDP and no background permission rule out the keep-alive, so entering the background can
    // only unregister or stop.
    m_stFacts.nSipTransport = 1;
    m_stFacts.bBackgroundAllowed = false;
    m_bRegistered = true;
    CLifeCycle life(Environment());
    // Unfocused: resigns; hidden: enters the background (unregisters); shown and focused: back.
    life.ApplicationStateChanged(0, 1, true);
    EXPECT_EQ(Take(), (VS{"0s category medi"}));
    life.ApplicationStateChanged(1, 2, true);
    EXPECT_EQ(Take(), (VS{"0s unregister"}));
    // Back from hidden to the front in one step: one category change, and no new registration is
    // asked for.
    life.ApplicationStateChanged(2, 0, true);
    EXPECT_EQ(Take(), (VS{"0s category ambi"}));
    // Minimised straight from the front: resigns, then enters the background.
    m_bRegistered = false;
    // State 1 is skipped, yet resigning still comes before entering the background. As the
    // registration is already gone, the stop follows without an unregister.
    life.ApplicationStateChanged(0, 2, true);
    EXPECT_EQ(Take(), (VS{"0s category medi", "0s stop"}));
}
