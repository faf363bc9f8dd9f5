// The tones with fake players on the test clock: the ringtone's pattern on a device that rings
// and on one that the probe finds silenced, the call-waiting repetition, the ringback tone, and
// which ringtone is chosen and stored.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Framework/Kernel/CTestClock.h"
#include "app/Shell/Sounds/CRingtoneHandler.h"
#include "platform/ui/CRunLoop.h"
#include "support/FakeAudioPlayer.h"

namespace
{
// Expected lists are written as (VS{...}) with outer parentheses, because the preprocessor would
// otherwise split the macro's arguments at the commas inside the braces.
typedef std::vector<std::string> VS;
const uint64_t g_uSTART_MS = 200000;

class Tones : public ::testing::Test
{
protected:
    Tones()
    {
        // These lengths decide when a fake player ends by itself: "Default" started at 100 ms ends
        // at 2100.
        m_factory.mapLengthMs = {{"Default", 2000},
                                 {"Bells", 1500},
                                 {"CallWaitingTone", 3000},
                                 {"RingBackTone", 4000},
                                 {"1s_silence", 1000}};
    }
    // The lambdas read the fixture's members at each call, so a test can change the route or the
    // stored name after the handler is made. They capture this, so the handler must not outlive
    // the fixture.
    SRingtoneEnvironment Environment(int nDeviceKind)
    {
        SRingtoneEnvironment st;
        st.pFactory = &m_factory;
        st.nDeviceKind = nDeviceKind;
        st.fnAudioRoute = [this] { return m_nRoute; };
        st.fnApplicationActive = [] { return true; };
        st.fnCanRunBackgroundSockets = [] { return true; };
        // Written like the players' lines, time first, so that Events can parse both.
        st.fnVibrate = [this] { m_factory.vecLog.push_back(std::to_string(m_clock.GetMs()) + " vibrate"); };
        st.fnStoredRingtone = [this] { return m_strStored; };
        st.fnStoreRingtone = [this](const std::string& rstr) { m_strStored = rstr; };
        st.vecBundledRingtones = {"Default", "Bells"};
        return st;
    }
    // Advances a millisecond at a time; with bEarlyProbe the probe ends 100 ms after each start.
    void Advance(uint64_t uMs, bool bEarlyProbe = false)
    {
        for (uint64_t u = 0; u < uMs; ++u)
        {
            // The clock moves before the due work runs, and the probe is checked last, so a probe
            // started in this very millisecond is already seen.
            m_clock.AdvanceMs(1);
            platform::ui::CRunLoop::Main().RunDue();
            test_support::CFakeAudioPlayer* pProbe = m_factory.Latest("1s_silence");
            if (bEarlyProbe && pProbe != nullptr && pProbe->isPlaying() && m_clock.GetMs() - pProbe->StartMs() >= 100)
            {
                pProbe->EndNow();
            }
        }
    }
    // The log's lines of one sound or of the vibration, each as "<ms since the start> <event>".
    VS Events(const std::string& rstrWhat)
    {
        VS vec;
        for (const std::string& rstr : m_factory.vecLog)
        {
            // For "Default", the line "200100 Default play" splits at its first space into 200100,
            // less 200000, and "Default play", giving "100 play". A vibration at 200050 has
            // nothing after its name and gives just "50".
            const size_t uSpace = rstr.find(' ');
            const uint64_t uMs = std::stoull(rstr.substr(0, uSpace)) - g_uSTART_MS;
            const std::string strRest = rstr.substr(uSpace + 1);
            if (strRest.rfind(rstrWhat, 0) == 0)
            {
                vec.push_back(std::to_string(uMs) + strRest.substr(rstrWhat.size()));
            }
        }
        return vec;
    }

    CTestClock m_clock{g_uSTART_MS};
    test_support::CFakeAudioPlayerFactory m_factory;
    int m_nRoute = 0;
    std::string m_strStored;
};
}  // namespace

// The first play comes at 100 ms; 2000 ms of sound and a 100 ms pause make a period of 2100, hence
// 2200 and 4300. The last 3000 ms show that no pending repetition survives the stop.
TEST_F(Tones, OnADeviceWithoutVibrationTheFileRepeatsATenthOfASecondAfterEachEnd)
{
    CRingtoneHandler handler(Environment(3));
    handler.startRingtone();
    Advance(4500);
    EXPECT_EQ(Events("Default"), (VS{"100 play", "2100 end", "2200 play", "4200 end", "4300 play"}));
    EXPECT_TRUE(Events("vibrate").empty());
    handler.stopRingtone();
    EXPECT_EQ(Events("Default").back(), "4500 stop");
    Advance(3000);
    EXPECT_EQ(Events("Default").back(), "4500 stop");
}

TEST_F(Tones, AProbeEndingEarlyGivesVibrationsEvery1550msAndNoFileUnlessTheRouteIsOther)
{
    CRingtoneHandler handler(Environment(0));
    EXPECT_TRUE(handler.IsDeviceSilent());
    handler.startRingtone();
    Advance(3500, true);
    EXPECT_EQ(Events("vibrate"), (VS{"50", "1600", "3150"}));
    EXPECT_TRUE(Events("Default").empty());
    EXPECT_TRUE(handler.IsDeviceSilent());
    handler.stopRingtone();
    // Empties the log, so the lists below hold the second ring only. Times still count from the
    // fixture's start: that ring begins at 3500, vibrates 50 ms later and plays the file after
    // 100.
    m_factory.Take();

    m_nRoute = 2;
    handler.startRingtone();
    Advance(200, true);
    EXPECT_EQ(Events("vibrate"), (VS{"3550"}));
    EXPECT_EQ(Events("Default"), (VS{"3600 play"}));
    handler.stopRingtone();
}

// Without bEarlyProbe the silent file runs its whole 1000 ms, which tells the handler that the
// device is not silenced: one more vibration at 1050, then the file at 1100.
TEST_F(Tones, AProbeThatTakesItsFullSecondSwitchesAPhoneFromVibrationToTheFile)
{
    CRingtoneHandler handler(Environment(0));
    handler.startRingtone();
    Advance(1200);
    EXPECT_FALSE(handler.IsDeviceSilent());
    EXPECT_EQ(Events("vibrate"), (VS{"50", "1050"}));
    EXPECT_EQ(Events("Default"), (VS{"1100 play"}));
    handler.stopRingtone();
}

// Each repetition starts 10 s after the previous end: 3000 + 10000 = 13000. The next would fall at
// 39000, within the 20 s advanced after the stop, so a timer left running would show as a seventh
// event.
TEST_F(Tones, AThreeSecondCallWaitingTonePlaysAt0And13And26Seconds)
{
    CRingtoneHandler handler(Environment(3));
    handler.startCallWaitingTone();
    Advance(30000);
    EXPECT_EQ(Events("CallWaitingTone"),
              (VS{"0 play", "3000 end", "13000 play", "16000 end", "26000 play", "29000 end"}));
    handler.stopCallWaitingTone();
    Advance(20000);
    EXPECT_EQ(Events("CallWaitingTone").size(), 6u);
}

TEST_F(Tones, TheRingbackLoopsUntilStoppedAndRestartsWhenInputReturns)
{
    CRingtoneHandler handler(Environment(3));
    handler.startRingbackTone();
    // More than two lengths of the 4000 ms tone pass without an "end", since the looping player
    // never finishes by itself.
    Advance(9000);
    EXPECT_EQ(Events("RingBackTone"), (VS{"0 play"}));
    handler.audioInputAvailable(true);
    EXPECT_EQ(Events("RingBackTone"), (VS{"0 play", "9000 stop", "9000 play"}));
    handler.stopRingbackTone();
    EXPECT_EQ(Events("RingBackTone").back(), "9000 stop");
    EXPECT_EQ(handler.RingbackState(), 0);
}

TEST_F(Tones, OnlyABundledRingtoneIsPlayedOrStoredAndNothingChangesWhileRinging)
{
    struct SCase
    {
        const char* pszStored;
        const char* pszPlayed;
    };
    const SCase astCases[] = {
        {"Bells", "Bells"}, {"", "Default"}, {"../../etc/passwd", "Default"}, {"/tmp/x", "Default"}, {"..", "Default"}};
    for (const SCase& rst : astCases)
    {
        m_strStored = rst.pszStored;
        // Cleared, like the stored name set above, before the handler is constructed: its
        // constructor already picks the ringtone and makes the player, which must then be the
        // first entry.
        m_factory.vecMade.clear();
        CRingtoneHandler handler(Environment(3));
        EXPECT_EQ(handler.RingtoneName(), rst.pszPlayed) << rst.pszStored;
        EXPECT_EQ(m_factory.vecMade.front(), std::string(rst.pszPlayed) + ".wav") << rst.pszStored;
    }
    m_strStored = "Default";
    CRingtoneHandler handler(Environment(3));
    handler.startRingtone();
    // While ringing, both calls are ignored although "Bells" is bundled; the same selection after
    // the stop succeeds, so the ringing was the reason and not the name.
    handler.selectRingtone("Bells");
    handler.playRingtoneSample("Bells");
    EXPECT_EQ(m_strStored, "Default");
    EXPECT_EQ(handler.SampleState(), 0);
    handler.stopRingtone();
    handler.selectRingtone("../Bells");
    EXPECT_EQ(m_strStored, "Default");
    handler.selectRingtone("Bells");
    EXPECT_EQ(m_strStored, "Bells");
    EXPECT_EQ(handler.RingtoneName(), "Bells");
}
