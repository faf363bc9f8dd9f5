// Key clicks on a recording engine and the test clock: the playout ends 500 ms after the file,
// a new key cuts the previous click, the volume follows the music, and nothing plays before the
// engine's key-click channel exists.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Framework/Kernel/CTestClock.h"
#include "app/Shell/Sounds/CKeyClicks.h"
#include "platform/ui/CRunLoop.h"
#include "support/RecordingKeyClickEngine.h"

namespace
{
typedef std::vector<std::string> VS;

class KeyClicks : public ::testing::Test
{
protected:
    // The map gives the recorder the length in ms of two files. SetEngine attaches it on channel
    // 7, the "ch7" at the end of the recorded lines.
    KeyClicks()
    {
        m_engine.mapLengthMs = {{"/s/DTMF5.wav", 120}, {"/s/DTMF1.wav", 90}};
        m_clicks.SetEngine(&m_engine, 7);
    }
    // One path per entry of s_apszSOUNDS, in table order, because playSound takes an index: 4 must
    // play DTMF5.wav and 0 DTMF1.wav.
    static std::vector<std::string> Paths()
    {
        std::vector<std::string> vec;
        for (const char* psz : CKeyClicks::s_apszSOUNDS)
        {
            vec.push_back(std::string("/s/") + psz + ".wav");
        }
        return vec;
    }
    // Steps of 1 ms let each timer run in the millisecond it falls due. A single jump would stamp
    // every recorded line with the final time.
    void Advance(uint64_t uMs)
    {
        for (uint64_t u = 0; u < uMs; ++u)
        {
            m_clock.AdvanceMs(1);
            platform::ui::CRunLoop::Main().RunDue();
        }
    }

    // Members are destroyed in reverse order, so m_clicks goes before the music flag, engine and
    // clock it works with.
    CTestClock m_clock{1000};
    test_support::CRecordingKeyClickEngine m_engine;
    bool m_bMusic = false;
    CKeyClicks m_clicks{Paths(), [this] { return m_bMusic; }};
};
}  // namespace

TEST_F(KeyClicks, TheClickPlaysItsFileAndThePlayoutStops500msAfterItsEnd)
{
    m_clicks.playSound(4);
    EXPECT_EQ(m_engine.Take(), (VS{"1000 StopPlayingFileLocally ch7", "1000 StartPlayout ch7",
                                   "1000 StartPlayingFileLocally /s/DTMF5.wav loop=0 format=1 volume=0.075 ch7"}));
    // The file lasts 120 ms and the tail 500 ms, so nothing may happen up to 1619 and the stop
    // comes at 1620.
    Advance(619);
    EXPECT_TRUE(m_engine.Take().empty());
    Advance(1);
    EXPECT_EQ(m_engine.Take(), (VS{"1620 StopPlayout ch7"}));
    EXPECT_FALSE(m_clicks.IsPlaying());
}

TEST_F(KeyClicks, AnUnreadableFileEndsThePlayoutAfter499ms)
{
    m_clicks.playSound(12);
    m_engine.Take();
    // Sound 12 has no length in the map. The playout that began at 1000 then ends at 1499, not
    // 1500.
    Advance(498);
    EXPECT_TRUE(m_engine.Take().empty());
    Advance(1);
    EXPECT_EQ(m_engine.Take(), (VS{"1499 StopPlayout ch7"}));
}

TEST_F(KeyClicks, ASecondKey50msLaterCutsTheFirstAndThePlayoutStopsOnce)
{
    const unsigned uPending = platform::ui::CRunLoop::Main().PendingCount();
    m_clicks.playSound(4);
    Advance(50);
    m_clicks.playSound(0);
    // The second key replaces the pending stop of the first. One more timer than before the test,
    // not two, proves it.
    EXPECT_EQ(platform::ui::CRunLoop::Main().PendingCount(), uPending + 1);
    Advance(2000);
    VS vecStops;
    for (const std::string& rstr : m_engine.Take())
    {
        if (rstr.find("StopPlayout") != std::string::npos)
        {
            vecStops.push_back(rstr);
        }
    }
    // The second click starts at 1050 and lasts 90 ms: 1050 + 90 + 500 = 1640. The first click's
    // stop at 1620 must not appear.
    EXPECT_EQ(vecStops, (VS{"1640 StopPlayout ch7"}));
}

TEST_F(KeyClicks, WhileMusicPlaysTheClickIsLouder)
{
    m_bMusic = true;
    m_clicks.playSound(4);
    EXPECT_EQ(m_engine.Take().back(), "1000 StartPlayingFileLocally /s/DTMF5.wav loop=0 format=1 volume=0.250 ch7");
}

TEST_F(KeyClicks, DiallingStopsTheClickAtOnceAndNothingFollows)
{
    // With no click playing, the stop must not reach the engine at all.
    m_clicks.stopDtmfPlayback();
    EXPECT_TRUE(m_engine.Take().empty());
    m_clicks.playSound(4);
    Advance(30);
    m_engine.Take();
    m_clicks.stopDtmfPlayback();
    EXPECT_EQ(m_engine.Take(), (VS{"1030 StopPlayout ch7"}));
    // Runs to 2030, past 1620 where the cancelled stop would have come.
    Advance(1000);
    EXPECT_TRUE(m_engine.Take().empty());
}

TEST_F(KeyClicks, NothingPlaysBeforeTheEngineHasItsChannel)
{
    m_clicks.SetEngine(nullptr, -1);
    m_clicks.playSound(4);
    EXPECT_FALSE(m_clicks.IsPlaying());
    m_clicks.stopDtmfPlayback();
    Advance(1000);
    EXPECT_TRUE(m_engine.Take().empty());
}
