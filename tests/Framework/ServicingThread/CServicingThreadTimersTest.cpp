/*
 * Drives a servicing thread's timers from the test's own thread on a clock that moves only when
 * told to, so every firing time is exact. A test starts timers, jumps the clock with At(), which
 * then pumps the loop, and compares the log its managers kept. The order matters: the clock is
 * installed before the thread is created and removed after it is released. The cases cover the
 * periodicities, growing timeouts, firing order, stop reports and refused arguments.
 */
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "Framework/Kernel/CTestClock.h"
#include "ServicingThreadTestSupport.h"

namespace
{
// One callback as it was received, with the test clock's time at that moment.
struct SFiring
{
    uint64_t uAtMs;
    bool bStopped;
    unsigned uTimerId;
    void* pOpaque;
    const void* pManager;

    // Leaves the manager out, so expected values can pass nullptr for it; tests that care about
    // the manager compare that field on its own.
    bool operator==(const SFiring& rOther) const
    {
        return uAtMs == rOther.uAtMs && bStopped == rOther.bStopped && uTimerId == rOther.uTimerId &&
               pOpaque == rOther.pOpaque;
    }
};

std::ostream& operator<<(std::ostream& rStream, const SFiring& rFiring)
{
    return rStream << "{" << rFiring.uAtMs << (rFiring.bStopped ? " stopped " : " fired ") << rFiring.uTimerId << "}";
}

// Records every callback with the up-time at which it came, shared by several managers.
class CTimerLog
{
public:
    std::vector<SFiring> m_vecFirings;
};

class CTimerMgr : public ITimerServiceMgr
{
public:
    // Without a shared log, m_pLog points at this object's own m_ownLog, so such a manager has to
    // stay where it was built.
    explicit CTimerMgr(CTimerLog* pLog = nullptr) : m_pLog(pLog != nullptr ? pLog : &m_ownLog) {}

    void EvTimerServiceMgrAwaken(bool bStopped, unsigned uTimerId, void* pOpaque) override
    {
        // Recorded before the hook runs, so a hook that looks at Firings() already finds the
        // current callback in it.
        m_pLog->m_vecFirings.push_back({CTimer::GetSystemUpTimeMs(), bStopped, uTimerId, pOpaque, this});
        if (m_fnOnCall)
        {
            m_fnOnCall(bStopped, uTimerId);
        }
    }

    std::vector<SFiring>& Firings() { return m_pLog->m_vecFirings; }

    // Optional reaction to a callback, run inside it; tests use it to start or stop timers from
    // within the loop.
    std::function<void(bool, unsigned)> m_fnOnCall;

private:
    CTimerLog m_ownLog;
    CTimerLog* m_pLog;
};

// A servicing thread pumped by the test on the test clock.
class CServicingThreadTimersTest : public ServicingThreadTest
{
protected:
    void SetUp() override
    {
        ServicingThreadTest::SetUp();
        // Installed at 0 before the servicing thread exists, so due times in the tests are simply
        // the sums of the timeouts.
        m_pClock = new CTestClock(0);
        ASSERT_TRUE(m_pClock->IsInstalled());
        m_pThread = NewServicingThread();
        // The first turn ties the loop to this thread, so later timer calls from the test run
        // directly on it.
        Pump(m_pThread, 1);
    }

    void TearDown() override
    {
        // The thread goes first, while the clock its timers are armed on still exists; the base
        // class then checks for leaks and brings the modules down.
        ReleaseServicingThread(m_pThread);
        delete m_pClock;
        ServicingThreadTest::TearDown();
    }

    // Moves the clock and lets the loop run what became due.
    void At(uint64_t uMs, unsigned uTurns = 40)
    {
        // The clock jumps straight to the new time with no turn in between, which is how tests
        // make a timer late: At(350) handles a timer due at 100 with a delay of 250. Several turns
        // follow because one turn need not handle everything that is due.
        m_pClock->SetMs(uMs);
        Pump(m_pThread, uTurns);
    }

    // Drops the stop reports, which tests check separately.
    std::vector<uint64_t> FiringTimes(CTimerMgr& rMgr)
    {
        std::vector<uint64_t> vecTimes;
        for (const SFiring& rFiring : rMgr.Firings())
        {
            if (!rFiring.bStopped)
            {
                vecTimes.push_back(rFiring.uAtMs);
            }
        }
        return vecTimes;
    }

    CTestClock* m_pClock = nullptr;
    CServicingThread* m_pThread = nullptr;
};

// The from-now timer handled at 230 is next due at 330, so 329 stays silent. It is then due at
// 430, and the jump to 1000 gives one firing, not one for each period missed. The one-shot leaves
// a single entry because expiring is not reported as a stop.
TEST_F(CServicingThreadTimersTest, LinearTimersFollowTheirPeriodicity)
{
    CTimerMgr once;
    CTimerMgr fromNow;
    ASSERT_EQ(resS_OK, m_pThread->StartTimer(&once, 1, 100, nullptr, ITimerService::ePERIODICITY_ONCE));
    ASSERT_EQ(resS_OK, m_pThread->StartTimer(&fromNow, 1, 100, nullptr, ITimerService::ePERIODICITY_FROM_NOW));
    At(99);
    EXPECT_TRUE(once.Firings().empty());
    At(100);
    At(230);  // 30 late: the next one counts from now
    At(329);
    At(330);
    At(1000);
    EXPECT_EQ((std::vector<SFiring>{{100, false, 1, nullptr, nullptr}}), once.Firings()) << "fired once, no stop";
    EXPECT_EQ((std::vector<uint64_t>{100, 230, 330, 1000}), FiringTimes(fromNow));
    m_pThread->StopAllTimers(&fromNow);
}

TEST_F(CServicingThreadTimersTest, OnGridTimerStaysOnItsFirstSchedule)
{
    CTimerMgr mgr;
    ASSERT_EQ(resS_OK, m_pThread->StartTimer(&mgr, 3, 100, nullptr, ITimerService::ePERIODICITY_ON_GRID));
    At(350);  // due at 100, handled 250 late: next at 400, 50 after now
    At(399);
    At(400);
    EXPECT_EQ((std::vector<uint64_t>{350, 400}), FiringTimes(mgr));
    // A long stall skips the missed instants without firing for each of them.
    At(1000000000000ull + 50);
    // The grid lies on multiples of 100 from the start at 0. The late firing at ...050 therefore
    // leads to ...100, only 50 later, not to ...150.
    At(1000000000000ull + 100);
    EXPECT_EQ((std::vector<uint64_t>{350, 400, 1000000000050ull, 1000000000100ull}), FiringTimes(mgr));
    m_pThread->StopTimer(&mgr, 3);
}

TEST_F(CServicingThreadTimersTest, CatchUpTimerFiresMissedExpiriesOnePerTimerTurn)
{
    std::vector<std::string> vecOrder;
    CTimerMgr timerMgr;
    // Labels each callback with its running number, T1 being the first, in the list the messages
    // also write to.
    timerMgr.m_fnOnCall = [&](bool, unsigned) { vecOrder.push_back("T" + std::to_string(timerMgr.Firings().size())); };
    struct CMessageMgr : IMessageServiceMgr
    {
        std::vector<std::string>* pvecOrder;
        void EvMessageServiceMgrAwaken(bool, unsigned uMessage, CMarshaler*) override
        {
            pvecOrder->push_back("M" + std::to_string(uMessage));
        }
    } messageMgr;
    messageMgr.pvecOrder = &vecOrder;

    ASSERT_EQ(resS_OK, m_pThread->StartTimer(&timerMgr, 9, 100, nullptr, ITimerService::ePERIODICITY_CATCH_UP));
    // Sets the clock without pumping, so that the timer is already overdue when the messages are
    // queued. At 450 the due times 100, 200, 300 and 400 have passed, which makes four firings.
    m_pClock->SetMs(450);
    for (unsigned i = 1; i <= 3; ++i)
    {
        ASSERT_EQ(resS_OK, m_pThread->PostMessage(&messageMgr, false, i, nullptr));
    }
    Pump(m_pThread, 20);
    // The timer fires late once, then three more times for the due times it missed, taking
    // turns with the messages.
    EXPECT_EQ((std::vector<std::string>{"T1", "M1", "T2", "M2", "T3", "M3", "T4"}), vecOrder);
    At(499);
    EXPECT_EQ(4u, timerMgr.Firings().size()) << "the next due time (500) is in the future";
    At(500);
    EXPECT_EQ(5u, timerMgr.Firings().size());
    m_pThread->StopTimer(&timerMgr, 9);
}

// One growing timer and what it should do. After each firing the timeout is multiplied by uMultBy
// / uDivBy up to uMaximum; bStop tells whether the timer ends there or goes on at that period.
struct SExponentialCase
{
    const char* pszName;
    uint64_t uInitial;
    uint64_t uMaximum;
    unsigned uMultBy;
    unsigned uDivBy;
    bool bStop;
    ITimerService::EPeriodicity ePeriodicity;
    std::vector<uint64_t> vecFirings;  // up to 2000 ms
    bool bStoppedAtTheEnd;
};

class CServicingThreadExponentialTimersTest : public CServicingThreadTimersTest,
                                              public ::testing::WithParamInterface<SExponentialCase>
{};

// Advances 1 ms at a time, so no firing is late and the three repeating periodicities can be held
// to the same arithmetic.
TEST_P(CServicingThreadExponentialTimersTest, FireAtTheGrowingPeriods)
{
    const SExponentialCase& rCase = GetParam();
    CTimerMgr mgr;
    // The manager's own address serves as the opaque value, so the stop report can be checked for
    // carrying it.
    ASSERT_EQ(resS_OK, m_pThread->StartTimer(&mgr, 4, rCase.uInitial, rCase.uMaximum, rCase.uMultBy, rCase.uDivBy,
                                             rCase.bStop, &mgr, rCase.ePeriodicity));
    for (uint64_t uMs = 1; uMs <= 2000; ++uMs)
    {
        At(uMs, 4);
    }
    EXPECT_EQ(rCase.vecFirings, FiringTimes(mgr));
    // A stop can only be the last entry, since a stopped timer does not fire again.
    const bool bStopped = !mgr.Firings().empty() && mgr.Firings().back().bStopped;
    EXPECT_EQ(rCase.bStoppedAtTheEnd, bStopped);
    if (bStopped)
    {
        EXPECT_EQ(mgr.Firings().back().uAtMs, rCase.vecFirings.back()) << "stopped right after the last firing";
        EXPECT_EQ(&mgr, mgr.Firings().back().pOpaque);
    }
    m_pThread->StopAllTimers(&mgr);
}

// Doubling from 100 to 400 gives periods 100, 200 and 400, so firings at 100, 300 and 700; the
// timer then stops or repeats every 400. Growth by 3/2 is in whole milliseconds: 100, 150, 225,
// 337, 505, so the fourth firing is at 475 + 337 = 812. A multiplier equal to the divisor is
// accepted when the initial timeout already is the maximum. The zero timeout fires at 1 because
// that is the first time the test pumps.
INSTANTIATE_TEST_SUITE_P(
    Cases, CServicingThreadExponentialTimersTest,
    ::testing::Values(
        SExponentialCase{
            "StopAtMaximum", 100, 400, 2, 1, true, ITimerService::ePERIODICITY_FROM_NOW, {100, 300, 700}, true},
        SExponentialCase{"KeepAtMaximum",
                         100,
                         400,
                         2,
                         1,
                         false,
                         ITimerService::ePERIODICITY_FROM_NOW,
                         {100, 300, 700, 1100, 1500, 1900},
                         false},
        SExponentialCase{"ThreeHalves",
                         100,
                         1000,
                         3,
                         2,
                         false,
                         ITimerService::ePERIODICITY_FROM_NOW,
                         {100, 250, 475, 812, 1317},
                         false},
        SExponentialCase{"CatchUpDoubling",
                         50,
                         1600,
                         2,
                         1,
                         false,
                         ITimerService::ePERIODICITY_CATCH_UP,
                         {50, 150, 350, 750, 1550},
                         false},
        SExponentialCase{"InitialIsMaximum",
                         300,
                         300,
                         1,
                         1,
                         false,
                         ITimerService::ePERIODICITY_ON_GRID,
                         {300, 600, 900, 1200, 1500, 1800},
                         false},
        SExponentialCase{"ZeroWithStop", 0, 0, 1, 1, true, ITimerService::ePERIODICITY_FROM_NOW, {1}, true}),
    [](const ::testing::TestParamInfo<SExponentialCase>& rInfo) { return std::string(rInfo.param.pszName); });

TEST_F(CServicingThreadTimersTest, OnGridExponentialTimerCatchesUpWithoutSpinning)
{
    CTimerMgr mgr;
    ASSERT_EQ(resS_OK,
              m_pThread->StartTimer(&mgr, 1, 10, 80, 2, 1, true, nullptr, ITimerService::ePERIODICITY_ON_GRID));
    At(10);
    // Far behind: the timeout grows on the way to its maximum, which ends the timer.
    At(1000000000000ull);
    // The firing at 10, one late firing and the stop. After 10 the due times would be 30, 70 and
    // 150 with periods 20, 40 and 80; all lie in the past, so the maximum is reached within a
    // single late firing.
    ASSERT_EQ(3u, mgr.Firings().size());
    EXPECT_TRUE(mgr.Firings()[2].bStopped);

    CTimerMgr endless;
    ASSERT_EQ(resS_OK,
              m_pThread->StartTimer(&endless, 2, 10, 80, 2, 1, false, nullptr, ITimerService::ePERIODICITY_ON_GRID));
    // At a period of 80, a jump of 10^12 ms passes 12.5 billion instants. Each jump must give one
    // firing, with the next due time computed rather than reached step by step.
    At(2000000000000ull);
    At(4000000000000ull);
    EXPECT_EQ(2u, FiringTimes(endless).size());
    m_pThread->StopAllTimers(&endless);
}

TEST_F(CServicingThreadTimersTest, EqualDueTimesFireByManagerAddressThenId)
{
    // Shared by both managers, so the log keeps the order of callbacks between them.
    CTimerLog log;
    CTimerMgr aMgrs[2] = {CTimerMgr(&log), CTimerMgr(&log)};
    // Started in the reverse of the expected order, so start order cannot explain the result.
    // Array elements have rising addresses, which makes aMgrs[0] sort first, and its id 2 comes
    // before its id 5.
    ASSERT_EQ(resS_OK, m_pThread->StartTimer(&aMgrs[1], 5, 100, nullptr, ITimerService::ePERIODICITY_ONCE));
    ASSERT_EQ(resS_OK, m_pThread->StartTimer(&aMgrs[0], 5, 100, nullptr, ITimerService::ePERIODICITY_ONCE));
    ASSERT_EQ(resS_OK, m_pThread->StartTimer(&aMgrs[0], 2, 100, nullptr, ITimerService::ePERIODICITY_ONCE));
    At(100);
    ASSERT_EQ(3u, log.m_vecFirings.size());
    EXPECT_EQ(&aMgrs[0], log.m_vecFirings[0].pManager);
    EXPECT_EQ(2u, log.m_vecFirings[0].uTimerId);
    EXPECT_EQ(&aMgrs[0], log.m_vecFirings[1].pManager);
    EXPECT_EQ(5u, log.m_vecFirings[1].uTimerId);
    EXPECT_EQ(&aMgrs[1], log.m_vecFirings[2].pManager);
}

TEST_F(CServicingThreadTimersTest, RestartingAndStoppingReportStops)
{
    CTimerMgr mgr;
    int nOld = 0;
    int nNew = 0;
    ASSERT_EQ(resS_OK, m_pThread->StartTimer(&mgr, 1, 100, &nOld, ITimerService::ePERIODICITY_ONCE));
    // The same manager and id replace the running timer. The old one is reported stopped at once,
    // at time 0 and with its own opaque pointer, and nothing fires at 100.
    ASSERT_EQ(resS_OK, m_pThread->StartTimer(&mgr, 1, 200, &nNew, ITimerService::ePERIODICITY_ONCE));
    At(100);
    At(200);
    EXPECT_EQ((std::vector<SFiring>{{0, true, 1, &nOld, nullptr}, {200, false, 1, &nNew, nullptr}}), mgr.Firings());

    // A handler that stops its own timer gets no stop report for it.
    CTimerMgr selfStopping;
    // The timer starts at 200 and fires at 300, where this hook stops it. The stop must also
    // prevent the re-arming, so 500 brings nothing.
    selfStopping.m_fnOnCall = [&](bool, unsigned uTimerId) { m_pThread->StopTimer(&selfStopping, uTimerId); };
    ASSERT_EQ(resS_OK, m_pThread->StartTimer(&selfStopping, 2, 100, nullptr, ITimerService::ePERIODICITY_FROM_NOW));
    At(300);
    At(500);
    EXPECT_EQ((std::vector<SFiring>{{300, false, 2, nullptr, nullptr}}), selfStopping.Firings());
}

// The clock sees each armed timer by its due time, the earliest of a thread or not: a test waits
// for a timer another thread arms instead of sleeping, and a timer stopped, fired or re-armed
// elsewhere is no longer seen at its former time.
TEST_F(CServicingThreadTimersTest, TheClockSeesEachArmedTimerByItsDueTime)
{
    CTimerMgr mgr;
    // The first argument is an absolute due time on the test clock, the second limits how long to
    // wait for it; 0 only looks at the present state.
    EXPECT_FALSE(m_pClock->WaitForTimerDue(5000, 0));
    ASSERT_EQ(resS_OK, m_pThread->StartTimer(&mgr, 1, 100, nullptr, ITimerService::ePERIODICITY_FROM_NOW));
    ASSERT_EQ(resS_OK, m_pThread->StartTimer(&mgr, 2, 5000, nullptr, ITimerService::ePERIODICITY_ONCE));
    EXPECT_TRUE(m_pClock->WaitForTimerDue(5000, 0));
    EXPECT_TRUE(m_pClock->WaitForTimerDue(100, 0));
    At(100);
    EXPECT_FALSE(m_pClock->WaitForTimerDue(100, 0)) << "fired and re-armed";
    EXPECT_TRUE(m_pClock->WaitForTimerDue(200, 0));
    m_pThread->StopTimer(&mgr, 2);
    EXPECT_FALSE(m_pClock->WaitForTimerDue(5000, 0)) << "stopped";
    m_pThread->StopAllTimers(&mgr);
    EXPECT_FALSE(m_pClock->WaitForTimerDue(200, 0));

    // Another thread waits while this one arms it.
    bool bSeen = false;
    // The clock stands at 100, so a timeout of 700 is due at 800. The thread may begin to wait
    // before or after the timer is armed, and must see it either way.
    std::thread waiting([&] { bSeen = m_pClock->WaitForTimerDue(800, 5000); });
    ASSERT_EQ(resS_OK, m_pThread->StartTimer(&mgr, 3, 700, nullptr, ITimerService::ePERIODICITY_ONCE));
    waiting.join();
    EXPECT_TRUE(bSeen);
    m_pThread->StopAllTimers(&mgr);
}

TEST_F(CServicingThreadTimersTest, StopAllTimersKeepsTimersStartedByItsCallbacks)
{
    CTimerMgr mgr;
    // Runs inside StopAllTimers, when timer 1 is reported stopped, and starts a new timer for the
    // same manager while the others are still being stopped.
    mgr.m_fnOnCall = [&](bool bStopped, unsigned uTimerId) {
        if (bStopped && uTimerId == 1)
        {
            m_pThread->StartTimer(&mgr, 10, 50, nullptr, ITimerService::ePERIODICITY_ONCE);
        }
    };
    ASSERT_EQ(resS_OK, m_pThread->StartTimer(&mgr, 1, 1000, nullptr, ITimerService::ePERIODICITY_FROM_NOW));
    ASSERT_EQ(resS_OK, m_pThread->StartTimer(&mgr, 2, 1000, nullptr, ITimerService::ePERIODICITY_FROM_NOW));
    ASSERT_EQ(resS_OK, m_pThread->StopAllTimers(&mgr));
    At(50);
    // Two stops and then the firing of timer 10. Had the sweep taken in the new timer, the third
    // entry would be a stop at 0.
    ASSERT_EQ(3u, mgr.Firings().size());
    EXPECT_TRUE(mgr.Firings()[0].bStopped);
    EXPECT_TRUE(mgr.Firings()[1].bStopped);
    EXPECT_EQ((SFiring{50, false, 10, nullptr, nullptr}), mgr.Firings()[2]);
}

TEST_F(CServicingThreadTimersTest, TimersThatCouldSpinOrHangAreRefused)
{
    CTimerMgr mgr;
    // The periodicity is a plain int so that the table can hold 4, which lies outside the accepted
    // values.
    struct SCase
    {
        const char* pszWhy;
        uint64_t uInitial;
        uint64_t uMaximum;
        unsigned uMultBy;
        unsigned uDivBy;
        bool bStop;
        int nPeriodicity;
    } astCases[] = {
        {"maximum below initial", 100, 50, 2, 1, false, 1},
        {"multiplier above 255", 100, 400, 256, 1, false, 1},
        {"divisor above 255", 100, 400, 2, 256, false, 1},
        {"divisor 0", 100, 400, 2, 0, false, 1},
        {"periodicity once", 100, 400, 2, 1, false, 0},
        {"periodicity 4", 100, 400, 2, 1, false, 4},
        {"multiplier equal to divisor", 100, 400, 3, 3, false, 1},
        {"multiplier below divisor", 100, 400, 1, 2, true, 2},
        {"integer growth of nothing", 1, 400, 3, 2, false, 1},
        {"multiplier 0", 100, 400, 0, 1, false, 1},
        {"zero period never stopping", 0, 0, 2, 1, false, 1},
        {"zero initial", 0, 400, 2, 1, false, 2},
    };
    // Growth must be able to reach the maximum in whole milliseconds: 1 * 3 / 2 is 1 again, so
    // that timer would stay at 1 for ever, and a timeout of 0 stays 0 whatever the multiplier. The
    // description is traced so that a failure names its row.
    for (const SCase& rCase : astCases)
    {
        SCOPED_TRACE(rCase.pszWhy);
        EXPECT_EQ(resFE_INVALID_ARGUMENT,
                  m_pThread->StartTimer(&mgr, 1, rCase.uInitial, rCase.uMaximum, rCase.uMultBy, rCase.uDivBy,
                                        rCase.bStop, nullptr,
                                        static_cast<ITimerService::EPeriodicity>(rCase.nPeriodicity)));
    }
    // Linear timers follow the same rule: for each of the three repeating periodicities a period
    // of 0 would be due again at once.
    for (int nPeriodicity = 1; nPeriodicity <= 3; ++nPeriodicity)
    {
        EXPECT_EQ(resFE_INVALID_ARGUMENT,
                  m_pThread->StartTimer(&mgr, 1, 0, nullptr, static_cast<ITimerService::EPeriodicity>(nPeriodicity)));
    }
    EXPECT_EQ(resFE_INVALID_ARGUMENT, m_pThread->StartTimer(nullptr, 1, 10, nullptr, ITimerService::ePERIODICITY_ONCE));
    EXPECT_EQ(resFE_INVALID_ARGUMENT,
              m_pThread->StartTimer(nullptr, 1, 10, 20, 2, 1, false, nullptr, ITimerService::ePERIODICITY_FROM_NOW));
    EXPECT_EQ(resFE_INVALID_ARGUMENT, m_pThread->StopTimer(nullptr, 1));
    EXPECT_EQ(resFE_INVALID_ARGUMENT, m_pThread->StopAllTimers(nullptr));

    // A one-shot of 0 ms is fine: it fires on the next timer turn.
    ASSERT_EQ(resS_OK, m_pThread->StartTimer(&mgr, 7, 0, nullptr, ITimerService::ePERIODICITY_ONCE));
    // The clock does not move here; the timer is due at the time it was started.
    Pump(m_pThread, 4);
    EXPECT_EQ(1u, mgr.Firings().size());
}
}  // namespace
