// Locks, events, timers, condition variables, the reader/writer lock and reference counts, with
// every timed wait on the simulated clock.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "PlatformTestSupport.h"
#include "ThreadState.h"
#include "voice_engine/platform/DAVUConditionVariable.h"
#include "voice_engine/platform/DAVUCriticalSection.h"
#include "voice_engine/platform/DAVUEvent.h"
#include "voice_engine/platform/DAVURWLock.h"
#include "voice_engine/platform/DAVURefCount.h"

using ve_test::CEngineTestClock;

namespace
{
// These tests drive the engine's locks, events and condition variables from real threads, while
// timed waits run on a simulated clock that the tests move by hand. The usual path is to start
// threads that block, confirm they are parked, then set, wake, release or move the clock, and join
// to read the results. Timed waits are confirmed through the clock's waiter count, and waits
// without a deadline through the kernel's thread state. That confirmation has to come before the
// triggering step, or the outcome would depend on thread scheduling.
constexpr unsigned long kFOREVER = 0xFFFFFFFFul;

// Threads each making one call that may block; results read once all have returned.
class CWaiters
{
public:
    // Serves one Start per object, because Join clears the threads but not m_nDone, so a second
    // round's count would begin too high. The threads capture this, so the object must stay in
    // place until Join.
    template <typename F>
    void Start(int nCount, F fnCall)
    {
        // Sized before any thread exists, so the vector does not reallocate while threads write,
        // each to its own element without a lock.
        m_vecnResults.assign(static_cast<size_t>(nCount), 0);
        for (int i = 0; i < nCount; ++i)
        {
            m_vecThreads.emplace_back([this, i, fnCall] {
                // Stored before m_nDone goes up, so a full count means that every result is in
                // place.
                m_vecnResults[static_cast<size_t>(i)] = fnCall();
                ++m_nDone;
            });
        }
    }
    int Done() const { return m_nDone.load(); }
    bool WaitAllDone() const
    {
        return test_support::WaitUntil([this] { return m_nDone.load() == static_cast<int>(m_vecThreads.size()); });
    }
    // Joins; a waiter that missed its instant is let go by moving the clock far.
    std::vector<int> Join(CEngineTestClock& rClock)
    {
        if (!WaitAllDone())
        {
            // A non-fatal failure, so control goes on to move the clock and join the threads.
            ADD_FAILURE() << "a wait did not end";
            rClock.AdvanceMs(24ull * 3600 * 1000);
        }
        for (std::thread& rThread : m_vecThreads)
        {
            rThread.join();
        }
        m_vecThreads.clear();
        return m_vecnResults;
    }

private:
    // Must be joined before destruction, since destroying a joinable std::thread terminates the
    // process.
    std::vector<std::thread> m_vecThreads;
    std::vector<int> m_vecnResults;
    std::atomic<int> m_nDone{0};
};

// One row steers the test's phases in order: set, consume, start the waiters, set while they wait,
// run to the deadline. bConsumeFirst needs bSetBefore, or the test's own thread would block, and
// bSetWhileWaiting needs a finite ulWait so that the clock can count the waiters.
struct SEventCase
{
    const char* szName;
    bool bSetBefore;       // Set before anyone waits
    bool bConsumeFirst;    // a first Wait without limit takes that Set
    int nWaiters;          // threads that then wait
    unsigned long ulWait;  // their wait in ms
    bool bSetWhileWaiting;
    int nExpected;       // each waiter's result
    uint64_t uEndsAtMs;  // simulated instant at which a timed-out wait ends (0: none)
};

class EventWait : public ::testing::TestWithParam<SEventCase>
{};

TEST_P(EventWait, EndsAsItsStateAndTheClockSay)
{
    const SEventCase& rCase = GetParam();
    CEngineTestClock clock(0);
    ASSERT_TRUE(clock.IsInstalled());
    std::unique_ptr<DAVUEvent> pEvent(DAVUEvent::CreateDavuEvent());
    ASSERT_NE(pEvent, nullptr);
    if (rCase.bSetBefore)
    {
        ASSERT_TRUE(pEvent->Set());
    }
    if (rCase.bConsumeFirst)
    {
        ASSERT_EQ(kEventSignaled, pEvent->Wait(kFOREVER));
    }
    CWaiters waiters;
    waiters.Start(rCase.nWaiters, [&pEvent, &rCase] { return pEvent->Wait(rCase.ulWait); });
    if (rCase.bSetWhileWaiting)
    {
        // Both waiters must be parked before the Set. One arriving later would find the event
        // already reset by the other's wait and would run into its own deadline.
        ASSERT_TRUE(clock.WaitForWaiters(static_cast<unsigned>(rCase.nWaiters)));
        pEvent->Set();
    }
    if (rCase.uEndsAtMs > 0)
    {
        ASSERT_TRUE(clock.WaitForWaiters(static_cast<unsigned>(rCase.nWaiters)));
        // Brackets the deadline: for a 250 ms wait begun at 0, nobody may be done at 249, and all
        // must end once the clock reads 250.
        clock.SetMs(rCase.uEndsAtMs - 1);
        EXPECT_EQ(0, waiters.Done()) << "ended before its deadline";
        clock.SetMs(rCase.uEndsAtMs);
    }
    for (int nResult : waiters.Join(clock))
    {
        EXPECT_EQ(rCase.nExpected, nResult);
    }
    // Every wait leaves the event reset.
    EXPECT_EQ(kEventTimeout, pEvent->Wait(0));
}

// In OneSetFreesTwoWaiters the clock stays at 0, so the 1000 ms limit cannot end the waits and
// only the Set can.
const SEventCase kEVENT_CASES[] = {
    {"SetThenWaitWithoutLimit", true, false, 1, kFOREVER, false, kEventSignaled, 0},
    {"SecondWaitTimesOutAtItsDeadline", true, true, 1, 10, false, kEventTimeout, 10},
    {"ZeroWaitOnResetEvent", false, false, 1, 0, false, kEventTimeout, 0},
    {"OneSetFreesTwoWaiters", false, false, 2, 1000, true, kEventSignaled, 0},
    {"TimedWaitWithoutSet", false, false, 1, 250, false, kEventTimeout, 250},
};

// The generator turns szName into part of the test name, so GoogleTest requires names that are
// unique within the table and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Cases, EventWait, ::testing::ValuesIn(kEVENT_CASES),
                         [](const ::testing::TestParamInfo<SEventCase>& rInfo) { return rInfo.param.szName; });

TEST(DAVUEvent, ResetClearsAPendingSet)
{
    std::unique_ptr<DAVUEvent> pEvent(DAVUEvent::CreateDavuEvent());
    ASSERT_TRUE(pEvent->Set());
    ASSERT_TRUE(pEvent->Reset());
    EXPECT_EQ(kEventTimeout, pEvent->Wait(0));
}

// With a start at 1000 and a period of 100, the first set falls at 1200, not 1100, and the next
// ones at 1300 and 1400.
TEST(DAVUEvent, TimerSetsTheEventTwoPeriodsAfterTheStartThenEveryPeriod)
{
    CEngineTestClock clock(1000);
    ASSERT_TRUE(clock.IsInstalled());
    std::unique_ptr<DAVUEvent> pEvent(DAVUEvent::CreateDavuEvent());
    ASSERT_TRUE(pEvent->StartTimer(false, 100));
    // The refused call must also leave the running timer alone: the loop below still finds the 100
    // ms spacing.
    EXPECT_FALSE(pEvent->StartTimer(true, 50)) << "a second timer";
    for (uint64_t uDue : {1200u, 1300u, 1400u})
    {
        // The single waiter is the timer itself, as the test thread only polls. The clock may move
        // only once the timer is waiting for its next expiry.
        ASSERT_TRUE(clock.WaitForWaiters(1));
        clock.SetMs(uDue - 1);
        EXPECT_EQ(kEventTimeout, pEvent->Wait(0)) << "set before " << uDue;
        clock.SetMs(uDue);
        // Polled because the timer's thread sets the event a real moment after the clock moves.
        // The successful Wait(0) also resets the event, so the next round starts clear.
        EXPECT_TRUE(test_support::WaitUntil([&] { return pEvent->Wait(0) == kEventSignaled; }))
            << "not set at " << uDue;
    }
    EXPECT_TRUE(pEvent->StopTimer());
    // Goes from 1400 to 2400, past ten instants at which a running timer would have set the event.
    clock.AdvanceMs(1000);
    EXPECT_EQ(kEventTimeout, pEvent->Wait(0)) << "set after the timer stopped";
    // A stopped timer can start again.
    EXPECT_TRUE(pEvent->StartTimer(false, 100));
    EXPECT_TRUE(pEvent->StopTimer());
}

TEST(DAVUEvent, TimerExpiriesKeepToTheStartGridWhenTheClockJumps)
{
    CEngineTestClock clock(0);
    std::unique_ptr<DAVUEvent> pEvent(DAVUEvent::CreateDavuEvent());
    ASSERT_TRUE(pEvent->StartTimer(true, 100));
    ASSERT_TRUE(clock.WaitForWaiters(1));
    // Late by 50 ms: the expiry at 200 fires at once, the next stays at 300.
    clock.SetMs(250);
    EXPECT_TRUE(test_support::WaitUntil([&] { return pEvent->Wait(0) == kEventSignaled; }));
    // The timer must be waiting again before its next deadline can be read.
    ASSERT_TRUE(clock.WaitForWaiters(1));
    uint64_t uNext = 0;
    ASSERT_TRUE(platform::GetTestClockNextDeadlineMs(uNext));
    // Counted from the start, not from the late wake-up, which would give 250 + 100 = 350.
    EXPECT_EQ(300u, uNext);
    EXPECT_TRUE(pEvent->StopTimer());
}

struct SSleepCase
{
    const char* szName;
    unsigned long ulSleep;
    int nSleepers;
    int nWakes;  // 0 none, 1 Wake, 2 WakeAll
    bool bExpected;
    uint64_t uEndsAtMs;
};

class ConditionSleep : public ::testing::TestWithParam<SSleepCase>
{};

// Each sleeper reports SleepCS's result as 1 or 0. The test first makes sure that all are asleep,
// then moves the clock or wakes them.
TEST_P(ConditionSleep, ReturnsFalseOnlyWhenTheTimeRanOut)
{
    const SSleepCase& rCase = GetParam();
    CEngineTestClock clock(0);
    std::unique_ptr<DAVUCriticalSection> pCritSect(DAVUCriticalSection::CreateCriticalSection());
    std::unique_ptr<DAVUConditionVariable> pCondition(DAVUConditionVariable::CreateConditionVariable());
    std::atomic<int> nSlot{0};
    std::atomic<int> nAsleep{0};
    std::vector<long> vecTids(static_cast<size_t>(rCase.nSleepers));
    CWaiters sleepers;
    sleepers.Start(rCase.nSleepers, [&] {
        DAVUCriticalSectionScoped lock(*pCritSect);
        // nSlot hands each sleeper its own element. The id is written before nAsleep goes up, so
        // once the count is full the test can read all ids.
        vecTids[static_cast<size_t>(nSlot++)] = ve_test::CurrentTid();
        ++nAsleep;
        // The critical section is given up during the sleep, which is what lets a second sleeper
        // get in and be counted.
        return pCondition->SleepCS(*pCritSect, rCase.ulSleep) ? 1 : 0;
    });
    // The count rises just before SleepCS, so it does not yet prove sleep; the checks that follow
    // do.
    ASSERT_TRUE(test_support::WaitUntil([&] { return nAsleep.load() == rCase.nSleepers; }));
    if (rCase.ulSleep != kFOREVER)
    {
        ASSERT_TRUE(clock.WaitForWaiters(static_cast<unsigned>(rCase.nSleepers)));
    }
    else
    {
        for (long lTid : vecTids)
        {
            // A sleep without limit has no deadline for the clock to count, so the kernel's state
            // for the thread is asked instead.
            ASSERT_TRUE(ve_test::WaitUntilAsleep(lTid));
        }
    }
    if (rCase.uEndsAtMs > 0)
    {
        clock.SetMs(rCase.uEndsAtMs - 1);
        EXPECT_EQ(0, sleepers.Done());
        clock.SetMs(rCase.uEndsAtMs);
    }
    {
        // Sleepers hold this lock from being counted until they sleep, so a wake sent under it
        // cannot come too early. The scope ends before Join so that woken sleepers can take the
        // lock back and return.
        DAVUCriticalSectionScoped lock(*pCritSect);
        if (rCase.nWakes == 1)
        {
            pCondition->Wake();
        }
        else if (rCase.nWakes == 2)
        {
            pCondition->WakeAll();
        }
    }
    for (int nResult : sleepers.Join(clock))
    {
        EXPECT_EQ(rCase.bExpected ? 1 : 0, nResult);
    }
}

// In both woken rows the clock stays at 0, so a true result can come only from the wake.
const SSleepCase kSLEEP_CASES[] = {
    {"WithoutLimitWokenByWake", kFOREVER, 1, 1, true, 0},
    {"TimedOutAtTwentyMs", 20, 1, 0, false, 20},
    {"TimedWokenByWakeAll", 1000, 2, 2, true, 0},
};

INSTANTIATE_TEST_SUITE_P(Cases, ConditionSleep, ::testing::ValuesIn(kSLEEP_CASES),
                         [](const ::testing::TestParamInfo<SSleepCase>& rInfo) { return rInfo.param.szName; });

TEST(DAVUConditionVariable, SleeperWithALaterDeadlineSleepsOnWhenAnEarlierOneEnds)
{
    CEngineTestClock clock(0);
    std::unique_ptr<DAVUCriticalSection> pCritSect(DAVUCriticalSection::CreateCriticalSection());
    std::unique_ptr<DAVUConditionVariable> pCondition(DAVUConditionVariable::CreateConditionVariable());
    CWaiters early;
    CWaiters late;
    early.Start(1, [&] {
        DAVUCriticalSectionScoped lock(*pCritSect);
        return pCondition->SleepCS(*pCritSect, 20) ? 1 : 0;
    });
    late.Start(1, [&] {
        DAVUCriticalSectionScoped lock(*pCritSect);
        return pCondition->SleepCS(*pCritSect, 50) ? 1 : 0;
    });
    ASSERT_TRUE(clock.WaitForWaiters(2));
    clock.SetMs(20);
    // The braces make a vector with one element of value 0, meaning one sleeper that timed out.
    // Join returns after the early sleeper has really ended, so the check on the late one is not
    // made too soon.
    EXPECT_EQ(std::vector<int>{0}, early.Join(clock));
    EXPECT_EQ(0, late.Done());
    clock.SetMs(50);
    EXPECT_EQ(std::vector<int>{0}, late.Join(clock));
}

TEST(DAVUCriticalSection, OwnerEntersThreeDeepAndOthersWaitForThreeLeaves)
{
    std::unique_ptr<DAVUCriticalSection> pCritSect(DAVUCriticalSection::CreateCriticalSection());
    for (int i = 0; i < 3; ++i)
    {
        pCritSect->Enter();
    }
    std::atomic<long> lTid{0};
    std::atomic<bool> bEntered{false};
    std::thread other([&] {
        // Published just before Enter, so the test knows which thread to watch; being asleep then
        // shows that it is blocked on the lock.
        lTid = ve_test::CurrentTid();
        pCritSect->Enter();
        bEntered = true;
        pCritSect->Leave();
    });
    ASSERT_TRUE(test_support::WaitUntil([&] { return lTid.load() != 0; }));
    for (int i = 0; i < 2; ++i)
    {
        pCritSect->Leave();
        // Three enters need three leaves: after the first and the second, the other thread must
        // still be blocked.
        ASSERT_TRUE(ve_test::WaitUntilAsleep(lTid));
        EXPECT_FALSE(bEntered.load()) << "entered after " << i + 1 << " leaves";
    }
    pCritSect->Leave();
    other.join();
    EXPECT_TRUE(bEntered.load());
}

TEST(DAVURWLock, ReaderArrivingBehindAWaitingWriterGetsTheLockAfterBothWriters)
{
    std::unique_ptr<DAVURWLock> pLock(DAVURWLock::CreateRWLock());
    std::atomic<int> nStep{0};
    std::atomic<int> nSecondWriterAt{-1};
    std::atomic<int> nReaderAt{-1};
    std::atomic<long> lWriterTid{0};
    std::atomic<long> lReaderTid{0};
    pLock->AcquireLockExclusive();
    std::thread writer([&] {
        lWriterTid = ve_test::CurrentTid();
        pLock->AcquireLockExclusive();
        // The step is taken while the lock is held, so the numbers follow the order in which the
        // lock was granted: 0 for this writer, 1 for the reader.
        nSecondWriterAt = nStep++;
        pLock->ReleaseLockExclusive();
    });
    ASSERT_TRUE(test_support::WaitUntil([&] { return lWriterTid.load() != 0; }));
    // The writer must be queued before the reader starts, or the reader might arrive first and the
    // order would prove nothing.
    ASSERT_TRUE(ve_test::WaitUntilAsleep(lWriterTid));
    std::thread reader([&] {
        lReaderTid = ve_test::CurrentTid();
        pLock->AcquireLockShared();
        nReaderAt = nStep++;
        pLock->ReleaseLockShared();
    });
    ASSERT_TRUE(test_support::WaitUntil([&] { return lReaderTid.load() != 0; }));
    ASSERT_TRUE(ve_test::WaitUntilAsleep(lReaderTid));
    // Both threads are blocked by now, so this release alone decides who goes next.
    pLock->ReleaseLockExclusive();
    writer.join();
    reader.join();
    EXPECT_EQ(0, nSecondWriterAt.load());
    EXPECT_EQ(1, nReaderAt.load());
}

TEST(DAVURWLock, ReadersShareTheLock)
{
    std::unique_ptr<DAVURWLock> pLock(DAVURWLock::CreateRWLock());
    pLock->AcquireLockShared();
    std::atomic<bool> bSecond{false};
    std::thread reader([&] {
        pLock->AcquireLockShared();
        bSecond = true;
        pLock->ReleaseLockShared();
    });
    // Joined while the first shared hold is still in place. If readers excluded each other, this
    // would hang rather than fail the check below.
    reader.join();
    EXPECT_TRUE(bSecond.load());
    pLock->ReleaseLockShared();
}

TEST(DAVURefCount, CountsUnderItsLock)
{
    DAVURefCount count;
    count.Inc();
    count.Inc();
    count.Dec();
    EXPECT_EQ(1, count.GetCount());
    // The count is 1 here, after two Inc and one Dec, so the 0 that follows comes from Reset.
    count.Reset();
    EXPECT_EQ(0, count.GetCount());
}
}  // namespace
