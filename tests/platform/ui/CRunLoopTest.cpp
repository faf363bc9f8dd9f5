// The run loop of the interface served by Qt's event loop, on the framework's test clock.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "Framework/Kernel/CTestClock.h"
#include "Framework/Kernel/CTimer.h"
#include "UiTestSupport.h"
#include "base/mainloop/CMainLoop.h"
#include "platform/ui/CRunLoop.h"

using platform::ui::CRunLoop;
using platform::ui::CUiTimer;

namespace
{
// Gives each test a host that lets Qt's loop serve the run loop. CRunLoop::Main() itself is shared
// by the tests, and some compare PendingCount with exact numbers, so a test must leave no perform
// or timer behind.
class CRunLoopTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The application comes first, as Qt's event loop needs one.
        ui_test::App();
        m_pHost = std::make_unique<platform::ui::CQtMainLoopHost>();
        ASSERT_TRUE(m_pHost->IsServing());
    }
    void TearDown() override { m_pHost.reset(); }
    std::unique_ptr<platform::ui::CQtMainLoopHost> m_pHost;
};

// Has no lock: the performs that fill it are expected on the main thread, and vecThreads lets a
// test check that.
struct SRecord
{
    std::vector<std::pair<intptr_t, intptr_t>> vecRuns;  // (target, object)
    std::vector<std::thread::id> vecThreads;
};

void Record(void* pTarget, void* pObject)
{
    SRecord* p = static_cast<SRecord*>(pTarget);
    // The first number is 0 here and 1 in RecordOther, so that a run shows which of the two
    // functions made it.
    p->vecRuns.emplace_back(0, reinterpret_cast<intptr_t>(pObject));
    p->vecThreads.push_back(std::this_thread::get_id());
}
void RecordOther(void* pTarget, void* pObject)
{
    SRecord* p = static_cast<SRecord*>(pTarget);
    p->vecRuns.emplace_back(1, reinterpret_cast<intptr_t>(pObject));
}
}  // namespace

TEST_F(CRunLoopTest, PerformsFromFourThreadsRunOnTheMainThreadInTheOrderAsked)
{
    SRecord record;
    constexpr int nTHREADS = 4;
    constexpr int nEACH = 2500;
    std::vector<std::thread> vecThreads;
    for (int t = 0; t < nTHREADS; ++t)
    {
        vecThreads.emplace_back([&, t] {
            for (int i = 0; i < nEACH; ++i)
            {
                // The object carries the thread and its count.
                CRunLoop::Main().PerformOnMainThread(&Record, &record,
                                                     reinterpret_cast<void*>(intptr_t(t * 100000 + i)));
            }
        });
    }
    for (std::thread& r : vecThreads)
    {
        // The main thread is blocked here and runs nothing, so the 10000 performs pile up; asking
        // for one must therefore not wait until it has run.
        r.join();
    }
    ASSERT_TRUE(ui_test::SpinUntil([&] { return record.vecRuns.size() == nTHREADS * nEACH; }));
    // The next count expected from each thread. An object of 300007 is thread 3 and count 7, so
    // nEACH must stay below 100000. Order is checked within a thread, not between threads.
    int anNext[nTHREADS] = {};
    for (size_t u = 0; u < record.vecRuns.size(); ++u)
    {
        const intptr_t n = record.vecRuns[u].second;
        const int t = static_cast<int>(n / 100000);
        ASSERT_EQ(anNext[t], n % 100000) << "thread " << t;
        ++anNext[t];
        ASSERT_EQ(std::this_thread::get_id(), record.vecThreads[u]);
    }
}

namespace
{
struct SChain
{
    std::vector<int> vecOrder;
    int nPasses = 0;
};
void ChainStep(void* pTarget, void* pObject)
{
    SChain* p = static_cast<SChain*>(pTarget);
    const int n = static_cast<int>(reinterpret_cast<intptr_t>(pObject));
    p->vecOrder.push_back(n);
    // Each step schedules a follower with no delay, which must wait for the next pass.
    if (n < 3)
    {
        CRunLoop::Main().PerformAfterDelay(&ChainStep, p, reinterpret_cast<void*>(intptr_t(n + 10)), 0);
    }
}
}  // namespace

TEST_F(CRunLoopTest, ZeroDelayPerformsKeepTheirOrderAndFollowersWaitForTheNextPass)
{
    SChain chain;
    for (int i = 0; i < 4; ++i)
    {
        CRunLoop::Main().PerformAfterDelay(&ChainStep, &chain, reinterpret_cast<void*>(intptr_t(i)), 0);
    }
    // One pass runs the four asked before it, not the followers they ask for.
    EXPECT_EQ(4u, CRunLoop::Main().RunDue());
    EXPECT_EQ((std::vector<int>{0, 1, 2, 3}), chain.vecOrder);
    ASSERT_TRUE(ui_test::SpinUntil([&] { return chain.vecOrder.size() == 7; }));
    EXPECT_EQ((std::vector<int>{0, 1, 2, 3, 10, 11, 12}), chain.vecOrder);
}

TEST_F(CRunLoopTest, AOneSecondPerformFiresAtOneThousandMillisecondsNotBefore)
{
    // The clock is put in place before the perform is asked for, so the deadline is reckoned from
    // 5000 and falls at 6000.
    CTestClock clock(5000);
    SRecord record;
    CRunLoop::Main().PerformAfterDelay(&Record, &record, nullptr, 1.0);
    clock.AdvanceMs(999);
    // At 5999 neither Qt's loop nor a direct pass may find the perform due.
    QCoreApplication::processEvents();
    CRunLoop::Main().RunDue();
    EXPECT_TRUE(record.vecRuns.empty());
    clock.AdvanceMs(1);
    // The clock's deadline wakes Qt's loop: nothing else runs the perform.
    EXPECT_TRUE(ui_test::SpinUntil([&] { return record.vecRuns.size() == 1; }, 5));
}

TEST_F(CRunLoopTest, CancelTakesOnlyThePerformsOfThatSelectorTargetAndObject)
{
    CTestClock clock(1000);
    SRecord record;
    SRecord other;
    // The objects are only marks to compare and are not dereferenced.
    void* const pA = reinterpret_cast<void*>(intptr_t(1));
    void* const pB = reinterpret_cast<void*>(intptr_t(2));
    CRunLoop::Main().PerformAfterDelay(&Record, &record, pA, 0.5);
    CRunLoop::Main().PerformAfterDelay(&Record, &record, pB, 0.5);
    CRunLoop::Main().PerformAfterDelay(&RecordOther, &record, pA, 0.5);
    CRunLoop::Main().PerformAfterDelay(&Record, &other, pA, 0.5);
    // Only the first of the four matches in all three parts. The others differ in object, function
    // or target, so three remain.
    CRunLoop::Main().CancelPerforms(&Record, &record, pA);
    EXPECT_EQ(3u, CRunLoop::Main().PendingCount());
    clock.AdvanceMs(500);
    ASSERT_TRUE(ui_test::SpinUntil([&] { return record.vecRuns.size() == 2 && other.vecRuns.size() == 1; }, 5));
    // {0, 2} is Record with pB and {1, 1} is RecordOther with pA; with equal deadlines they run in
    // the order asked.
    EXPECT_EQ((std::vector<std::pair<intptr_t, intptr_t>>{{0, 2}, {1, 1}}), record.vecRuns);
    CRunLoop::Main().PerformAfterDelay(&Record, &record, pA, 0.5);
    CRunLoop::Main().PerformAfterDelay(&Record, &other, pA, 0.5);
    // This one goes by target alone, so the perform for the other record stays pending.
    CRunLoop::Main().CancelAllPerforms(&record);
    EXPECT_EQ(1u, CRunLoop::Main().PendingCount());
    // Both records are locals, so no perform may outlive the test with a pointer to one.
    CRunLoop::Main().CancelAllPerforms(&other);
}

namespace
{
struct STicks
{
    int nTicks = 0;
    // The tick count is raised before it is compared, so 0 never matches and such a timer runs
    // until it is invalidated from outside.
    int nStopAt = 0;
    std::vector<uint64_t> vecAt;
};
void Tick(CUiTimer* pTimer, void* pContext)
{
    STicks* p = static_cast<STicks*>(pContext);
    ++p->nTicks;
    p->vecAt.push_back(CTimer::GetSystemUpTimeMs());
    if (p->nTicks == p->nStopAt)
    {
        CRunLoop::Main().Invalidate(pTimer);
    }
}
}  // namespace

TEST_F(CRunLoopTest, AHalfSecondTimerTicks250TimesIn125SecondsAndMayInvalidateItself)
{
    CTestClock clock(0);
    STicks ticks;
    CUiTimer* pTimer = CRunLoop::Main().ScheduleTimer(0.5, true, &Tick, &ticks);
    ASSERT_NE(nullptr, pTimer);
    // 1250 steps of 100 ms make 125000 ms, and one tick per 500 ms gives 250, the first at 500 and
    // the last at 125000.
    for (int i = 0; i < 1250; ++i)
    {
        clock.AdvanceMs(100);
        CRunLoop::Main().RunDue();
    }
    EXPECT_EQ(250, ticks.nTicks);
    EXPECT_EQ(500u, ticks.vecAt.front());
    EXPECT_EQ(125000u, ticks.vecAt.back());
    CRunLoop::Main().Invalidate(pTimer);

    // A timer that ends itself from its own tick.
    STicks once;
    // The third tick comes after 1500 of the 10000 ms; the rest of the loop shows that no fourth
    // follows.
    once.nStopAt = 3;
    CRunLoop::Main().ScheduleTimer(0.5, true, &Tick, &once);
    for (int i = 0; i < 100; ++i)
    {
        clock.AdvanceMs(100);
        CRunLoop::Main().RunDue();
    }
    EXPECT_EQ(3, once.nTicks);
    EXPECT_EQ(0u, CRunLoop::Main().PendingCount());

    // A loop late by several intervals ticks once and keeps to the grid.
    STicks late;
    pTimer = CRunLoop::Main().ScheduleTimer(0.5, true, &Tick, &late);
    const uint64_t uStart = clock.GetMs();
    // Ticks were due 500, 1000 and 1500 ms after the start, but the late pass gives one. The next
    // is set for 2000, a multiple of the interval, and not for 1700 + 500 = 2200.
    clock.AdvanceMs(1700);
    CRunLoop::Main().RunDue();
    EXPECT_EQ(1, late.nTicks);
    EXPECT_EQ(uStart + 2000, pTimer->FireTimeMs());
    CRunLoop::Main().Invalidate(pTimer);
}

namespace
{
// The flags are atomic because each is set on one thread and read on another; pSource is set
// before the second thread starts and needs no such care.
struct SWaitState
{
    platform::CMainLoopSource* pSource = nullptr;
    std::atomic<bool> bSourceRan{false};
    std::atomic<bool> bDone{false};
};
// Blocks the main thread until the other thread is done, while that thread spins until the main
// thread has run the source. A wait that did not serve sources would never end.
void WaitInPerform(void* pTarget, void*)
{
    SWaitState* p = static_cast<SWaitState*>(pTarget);
    std::thread other([p] {
        // This thread needs the main loop before the main thread's wait can end.
        platform::CMainLoop::Main().SignalSource(*p->pSource);
        while (!p->bSourceRan.load())
        {
            std::this_thread::yield();
        }
        // The flag is set before the wake, so the woken wait finds its condition true.
        p->bDone = true;
        platform::CMainLoop::Main().Wake();
    });
    platform::CMainLoop::Main().WaitServing([](void* pc) { return static_cast<SWaitState*>(pc)->bDone.load(); }, p);
    // The thread may still be inside Wake when the wait ends. It has to be joined before the
    // thread object is destroyed, which would otherwise terminate the process.
    other.join();
}
}  // namespace

// The stop of the engine waits on the main thread for threads that need the main loop: under
// Qt's loop the wait still serves the sources.
TEST_F(CRunLoopTest, AWaitOfTheMainThreadServesTheSourcesUnderQtsLoop)
{
    SWaitState state;
    platform::CMainLoopSource source([](void* p) { static_cast<SWaitState*>(p)->bSourceRan = true; }, &state);
    state.pSource = &source;
    ASSERT_TRUE(platform::CMainLoop::Main().AddSource(source));
    bool bReturned = false;
    // Asked for as a perform, so that the wait begins inside a pass of Qt's loop. The flag is set
    // only after both the wait and the join have ended.
    CRunLoop::Main().PerformAfterDelay(
        [](void* pTarget, void* pFlag) {
            WaitInPerform(pTarget, nullptr);
            *static_cast<bool*>(pFlag) = true;
        },
        &state, &bReturned, 0);
    EXPECT_TRUE(ui_test::SpinUntil([&] { return bReturned; }, 10));
    // The source and its state are locals, so the main loop must let go of the source before they
    // are destroyed.
    platform::CMainLoop::Main().RemoveSource(source);
}
