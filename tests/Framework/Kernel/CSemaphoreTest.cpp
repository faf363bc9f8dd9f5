/*
 * Checks how CSemaphore and CBinarySemaphore count units and end their waits. In the tests on
 * simulated time a second thread waits while the test thread moves a CTestClock, so long deadlines
 * cost no real time. Where the deadline is still ahead, the order matters: create the clock, start
 * the waiter, see it counted as waiting, and only then advance. Wait results come back in atomics
 * that start at the opposite of the expected value, so a result that was never written fails the
 * test.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "Framework/Kernel/CBinarySemaphore.h"
#include "Framework/Kernel/CSemaphore.h"
#include "Framework/Kernel/CTestClock.h"
#include "Framework/Kernel/CTimer.h"
#include "KernelTestSupport.h"
#include "base/clock/PlatformClock.h"
#include "support/WaitUntil.h"

namespace
{
class CSemaphoreTest : public KernelTest
{};

// Counts the free units by taking them with zero waits until one is refused, so the semaphore is
// empty afterwards. The count is exact only while no other thread signals or waits.
unsigned DrainUnits(const CSemaphore& rSem)
{
    unsigned uUnits = 0;
    while (rSem.Wait(0))
    {
        ++uUnits;
    }
    return uUnits;
}

struct SCountCase
{
    const char* pszName;
    unsigned uInitial;
    unsigned uMaximum;
    bool bTimed;
    unsigned uSignals;
    unsigned uExpectedUnits;
};

class CSemaphoreCount : public KernelTest, public ::testing::WithParamInterface<SCountCase>
{};

TEST_P(CSemaphoreCount, KeepsUnitsUpToItsCap)
{
    const SCountCase& c = GetParam();
    CSemaphore sem(c.uInitial, c.uMaximum, c.bTimed);
    for (unsigned i = 0; i < c.uSignals; ++i)
    {
        // The argument alternates, true for even i and false for odd, because the number of units
        // kept must not depend on it.
        sem.Signal(i % 2 == 0);
    }
    EXPECT_EQ(c.uExpectedUnits, DrainUnits(sem));
}

// In the capped case five signals on an empty semaphore with a maximum of 3 leave 3 units. The
// last case starts with 4 and adds 1, so 5 can be drained.
INSTANTIATE_TEST_SUITE_P(Modes, CSemaphoreCount,
                         ::testing::Values(
                             // A binary semaphore signalled twice before any wait gives one unit.
                             SCountCase{"BinarySignalledTwice", 0, 1, true, 2, 1},
                             SCountCase{"BinaryWithoutTimedWaits", 0, 1, false, 3, 1},
                             SCountCase{"CappedCountLosesExtraSignals", 0, 3, true, 5, 3},
                             SCountCase{"InitialCountIsAvailable", 2, 2, true, 0, 2},
                             // Without timed waits and with a maximum above 1 the host semaphore counts uncapped.
                             SCountCase{"HostSemaphoreIsNotCapped", 0, 3, false, 5, 5},
                             SCountCase{"HostSemaphoreInitialCount", 4, 1000, false, 1, 5}),
                         [](const ::testing::TestParamInfo<SCountCase>& info) {
                             return std::string(info.param.pszName);
                         });

TEST_F(CSemaphoreTest, BinarySemaphoreStartsEmptyAndAllowsTimedWaits)
{
    CTestClock clock(0);
    CBinarySemaphore sem;
    EXPECT_FALSE(sem.Wait(0));
    std::atomic<bool> bResult{true};
    std::thread waiter([&] { bResult = sem.Wait(10); });
    // Advancing before the wait has begun would move its deadline from 10 to 20, and the join
    // would then never return.
    ASSERT_TRUE(clock.WaitForWaiters(1));
    clock.AdvanceMs(10);
    waiter.join();
    EXPECT_FALSE(bResult);
}

TEST_F(CSemaphoreTest, ZeroWaitAnswersAtOnceAndIsNotAWaiter)
{
    CTestClock clock(0);
    for (bool bTimed : {true, false})
    {
        CSemaphore empty(0, 5, bTimed);
        EXPECT_FALSE(empty.Wait(0));
        // The refused wait must leave nothing registered with the clock, or later calls to
        // WaitForWaiters would count it.
        EXPECT_EQ(0u, clock.GetWaiterCount());
        empty.Signal();
        EXPECT_TRUE(empty.Wait(0));
    }
}

// A wait counts from its start, or from an earlier reading of the clock however far the clock
// moved since (a loop that read the clock, worked, then waits); a reading of the real clock does
// not measure a wait on the test clock.
TEST_F(CSemaphoreTest, TimedWaitEndsExactlyAtItsDeadlineOnTheClock)
{
    enum EFrom
    {
        eSTART,
        eEARLIER_READING,
        eREAL_CLOCK_READING
    };
    for (const EFrom eFrom : {eSTART, eEARLIER_READING, eREAL_CLOCK_READING})
    {
        SCOPED_TRACE(eFrom);
        CTestClock clock(1000);
        CSemaphore sem(0, 1, true);
        platform::SClockReading stFrom = platform::ReadClock();
        ASSERT_TRUE(stFrom.bSimulated);
        if (eFrom == eREAL_CLOCK_READING)
        {
            // Marked as not simulated, this reading cannot be compared with the test clock, so the
            // wait has to count from its own start.
            stFrom = {platform::MonotonicNowMs(), false};
        }
        // The reading was taken at 1000, so 500 ms from it end at 1500. The other two cases count
        // from the wait's start, after the advance to 1300, and end at 1800.
        const uint64_t uEnd = eFrom == eEARLIER_READING ? 1500 : 1800;
        clock.AdvanceMs(300);
        std::atomic<bool> bReturned{false};
        std::atomic<bool> bTaken{true};
        std::atomic<uint64_t> uReturnedAt{0};
        std::thread waiter([&] {
            bTaken = sem.Wait(500, eFrom == eSTART ? nullptr : &stFrom);
            uReturnedAt = CTimer::GetSystemUpTimeMs();
            // Set last, so whoever sees it true also finds the result and the return time stored.
            bReturned = true;
        });
        ASSERT_TRUE(clock.WaitForWaiters(1));
        ASSERT_TRUE(clock.SetMs(uEnd - 1));
        // Still blocked on a deadline not reached: counted again at once.
        ASSERT_TRUE(clock.WaitForWaiters(1));
        EXPECT_FALSE(bReturned);
        clock.AdvanceMs(1);
        EXPECT_TRUE(test_support::JoinOrLetGo(clock, waiter, bReturned));
        EXPECT_FALSE(bTaken);
        EXPECT_EQ(uEnd, uReturnedAt.load());
    }
}

// The reading at 1000 plus 500 gives 1500, but the clock already stands at 1800 when the wait
// starts. The test does not ask for a waiter to be counted here, since the wait may end without
// ever blocking.
TEST_F(CSemaphoreTest, AWaitWhoseInstantPassedBeforeItBeganEndsAtOnce)
{
    CTestClock clock(1000);
    CSemaphore sem(0, 1, true);
    const platform::SClockReading stRead = platform::ReadClock();
    clock.AdvanceMs(800);
    std::atomic<bool> bReturned{false};
    std::atomic<bool> bTaken{true};
    std::thread waiter([&] {
        bTaken = sem.Wait(500, &stRead);
        bReturned = true;
    });
    EXPECT_TRUE(test_support::JoinOrLetGo(clock, waiter, bReturned));
    EXPECT_FALSE(bTaken);
}

TEST_F(CSemaphoreTest, TimedWaitTakesAUnitSignalledBeforeItsDeadline)
{
    CTestClock clock(0);
    CSemaphore sem(0, 1, true);
    std::atomic<bool> bTaken{false};
    std::thread waiter([&] { bTaken = sem.Wait(60000); });
    ASSERT_TRUE(clock.WaitForWaiters(1));
    // One millisecond short of the deadline at 60000, so only the signal can end the wait.
    clock.AdvanceMs(59999);
    sem.Signal();
    waiter.join();
    EXPECT_TRUE(bTaken);
    EXPECT_EQ(0u, clock.GetWaiterCount());
}

TEST_F(CSemaphoreTest, InfiniteWaitIsNotATimedWaitAndEndsOnSignal)
{
    CTestClock clock(0);
    CSemaphore sem(0, 1, false);
    std::atomic<bool> bTaken{false};
    // No handshake is needed before the signal: if it comes before the wait, the unit is kept and
    // the wait takes it.
    std::thread waiter([&] { bTaken = sem.Wait(CSemaphore::uINFINITE_WAIT_MS); });
    clock.AdvanceMs(1000000);
    EXPECT_EQ(0u, clock.GetWaiterCount());
    sem.Signal();
    waiter.join();
    EXPECT_TRUE(bTaken);
}

TEST_F(CSemaphoreTest, TimedWaitWithoutTimedWaitsAllowedRaisesTheCheck)
{
    CAssertRecorder recorder;
    // Both semaphores hold a unit, which shows that the timed wait is refused for its timeout and
    // not for lack of units.
    CSemaphore binary(1, 1, false);
    CSemaphore counting(1, 5, false);
    EXPECT_FALSE(binary.Wait(100));
    EXPECT_FALSE(counting.Wait(100));
    EXPECT_EQ((std::vector<std::string>{"m_bAllowTimedWait == true", "m_bAllowTimedWait == true"}),
              recorder.Expressions());
    // The refused waits took nothing.
    EXPECT_TRUE(binary.Wait(0));
    EXPECT_TRUE(counting.Wait(0));
}

TEST_F(CSemaphoreTest, SignalWakesEveryWaiterInTurn)
{
    // The maximum of 10 leaves room for both units if the signals come before either thread waits.
    // With a maximum of 1 the second could be lost and one join would hang.
    CSemaphore sem(0, 10, true);
    std::atomic<int> nTaken{0};
    std::thread a([&] { nTaken += sem.Wait() ? 1 : 0; });
    std::thread b([&] { nTaken += sem.Wait() ? 1 : 0; });
    sem.Signal();
    sem.Signal();
    a.join();
    b.join();
    EXPECT_EQ(2, nTaken.load());
}

// The real clock path: the wait ends on its own, and not before its time has passed.
TEST_F(CSemaphoreTest, TimedWaitOnTheRealClockLastsAtLeastItsTimeout)
{
    CSemaphore sem(0, 1, true);
    // Read before the wait starts, so the measured span covers all of it and cannot come out too
    // short.
    uint64_t uStart = platform::MonotonicNowMs();
    EXPECT_FALSE(sem.Wait(20));
    EXPECT_GE(platform::MonotonicNowMs() - uStart, 20u);
}

}  // namespace
