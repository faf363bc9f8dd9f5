// The callback manager: reports reach the observers in order on the callback thread, or are
// dropped when nobody observes, and the manager outlives a thread stuck in a callback.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "PlatformTestSupport.h"
#include "ThreadState.h"
#include "voice_engine/platform/VECallbackManager.h"

using ve_test::CEngineTestClock;
using ve_test::CGate;

namespace
{
// Records what the callback manager delivers and can hold its thread inside a chosen delivery,
// which lets the tests act at a known moment. Callbacks run on the manager's thread while the test
// thread reads the results, so both lists are guarded by one mutex. A typical test sets the
// observer, reports, waits until the expected number has arrived and then compares. Tests that
// need a busy callback thread arm BlockOn, report the matching code, wait for the thread to reach
// the gate, and queue more reports behind it or tear the manager down.
class CObserver : public ZAVUVodizUverizObserver, public DORIVEConnectionObserver
{
public:
    void CallbackOnError(int nErrCode, int nChannel) override
    {
        {
            // The lock ends before the gate below; held longer, it would block Errors() on the
            // test thread while this delivery waits. The error therefore counts as received
            // although its callback has not returned.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_vecErrors.emplace_back(nErrCode, nChannel);
        }
        if (m_pGate != nullptr && nErrCode == m_nGateCode)
        {
            m_pGate->Pass();
            if (m_pOnGate)
            {
                m_pOnGate();
            }
        }
    }
    void CallbackOnTrace(DAVU::TraceLevel, const char*, int) override {}
    void OnPeriodicDeadOrAlive(int nChannel, bool bAlive) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_vecStates.emplace_back(nChannel, bAlive);
    }

    // Returns a copy taken under the lock, so the caller can compare it while deliveries go on.
    std::vector<std::pair<int, int>> Errors() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_vecErrors;
    }
    std::vector<std::pair<int, bool>> States() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_vecStates;
    }

    // The delivery of error nCode waits at the gate, then runs fnAfter on the callback thread.
    void BlockOn(int nCode, CGate* pGate, std::function<void()> fnAfter = nullptr)
    {
        // These fields are written without the mutex, so call this before reporting nCode; the
        // report is what leads the callback thread to use them.
        m_nGateCode = nCode;
        m_pGate = pGate;
        m_pOnGate = std::move(fnAfter);
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::pair<int, int>> m_vecErrors;
    std::vector<std::pair<int, bool>> m_vecStates;
    // Has no effect while m_pGate is null, so code 0 is not held by default.
    int m_nGateCode = 0;
    CGate* m_pGate = nullptr;
    std::function<void()> m_pOnGate;
};

TEST(VECallbackManager, ErrorsArriveInOrderAsCodeAndChannel)
{
    // Declared before the manager and so destroyed after it, which keeps the pointer given to
    // SetObserver valid for the manager's whole life.
    CObserver observer;
    VECallbackManager manager;
    manager.Init();
    manager.SetObserver(&observer);
    // ReportError takes the channel first, while the observer receives the code first, so (1,
    // 8035) is recorded as {8035, 1}.
    EXPECT_EQ(0, manager.ReportError(1, 8035));
    EXPECT_EQ(0, manager.ReportError(-1, 9022));
    EXPECT_EQ(0, manager.ReportError(5, 8082));
    ASSERT_TRUE(test_support::WaitUntil([&] { return observer.Errors().size() == 3; }));
    const std::vector<std::pair<int, int>> vecExpected = {{8035, 1}, {9022, -1}, {8082, 5}};
    EXPECT_EQ(vecExpected, observer.Errors());
    ZAVUVodizUverizObserver* pCurrent = nullptr;
    manager.GetObserver(pCurrent);
    EXPECT_EQ(&observer, pCurrent);
    manager.Terminate();
}

TEST(VECallbackManager, ReportsWithoutObserverAreLost)
{
    CObserver observer;
    VECallbackManager manager;
    manager.Init();
    manager.ReportError(0, 8035);
    manager.ReportConnectionDeadOrAlive(0, true);
    // Both early reports must have left the queue before an observer is set, or they could still
    // be delivered to it.
    ASSERT_TRUE(test_support::WaitUntil([&] { return manager.UndeliveredReports() == 0; }));
    manager.SetObserver(&observer);
    manager.SetPeriodicConnectionObserver(&observer);
    manager.ReportError(2, 8082);
    manager.ReportConnectionDeadOrAlive(3, false);
    // Waiting for the state is enough: it was reported after the error, and delivery keeps the
    // order.
    ASSERT_TRUE(test_support::WaitUntil([&] { return observer.States().size() == 1; }));
    EXPECT_EQ((std::vector<std::pair<int, int>>{{8082, 2}}), observer.Errors());
    EXPECT_EQ((std::vector<std::pair<int, bool>>{{3, false}}), observer.States());
    manager.Terminate();
}

TEST(VECallbackManager, QueuedDeadOrAliveReportIsDroppedOnceItsObserverIsRemoved)
{
    CObserver observer;
    VECallbackManager manager;
    manager.Init();
    manager.SetObserver(&observer);
    manager.SetPeriodicConnectionObserver(&observer);
    CGate gate;
    // Runs on the callback thread once the gate opens, so the observer is removed after the report
    // for channel 4 was queued but before its turn comes.
    observer.BlockOn(1, &gate, [&] { manager.SetPeriodicConnectionObserver(nullptr); });
    manager.ReportError(0, 1);
    // From here the thread is held inside error 1, so the next two reports stay queued behind it.
    ASSERT_TRUE(gate.WaitForWaiter());
    manager.ReportConnectionDeadOrAlive(4, true);
    // A marker behind the dead-or-alive report: when error 2 arrives, that report has already been
    // passed over, and an empty list is final.
    manager.ReportError(0, 2);
    gate.Open();
    ASSERT_TRUE(test_support::WaitUntil([&] { return observer.Errors().size() == 2; }));
    EXPECT_TRUE(observer.States().empty());
    EXPECT_EQ(nullptr, manager.PeriodicConnectionObserver());
    manager.Terminate();
}

TEST(VECallbackManager, TerminateRemovesTheObserversOnce)
{
    CObserver observer;
    VECallbackManager manager;
    // Terminate has to be accepted before Init as well.
    manager.Terminate();
    manager.SetObserver(&observer);
    manager.Terminate();
    ZAVUVodizUverizObserver* pCurrent = nullptr;
    manager.GetObserver(pCurrent);
    EXPECT_EQ(&observer, pCurrent) << "without a thread Terminate changes nothing";
    manager.Init();
    manager.SetPeriodicConnectionObserver(&observer);
    // This time a thread is running, so Terminate clears both observers.
    manager.Terminate();
    manager.GetObserver(pCurrent);
    EXPECT_EQ(nullptr, pCurrent);
    EXPECT_EQ(nullptr, manager.PeriodicConnectionObserver());
    manager.Terminate();
    // Init after Terminate starts a new thread.
    manager.Init();
    manager.SetObserver(&observer);
    manager.ReportError(1, 10020);
    ASSERT_TRUE(test_support::WaitUntil([&] { return observer.Errors().size() == 1; }));
    manager.Terminate();
}

TEST(VECallbackManager, IdleThreadWakesOnceASecond)
{
    CEngineTestClock clock(0);
    VECallbackManager manager;
    manager.Init();
    for (uint64_t uDue : {1000u, 2000u, 3000u})
    {
        // The clock moves only after the thread is seen waiting for exactly uDue. Moved earlier,
        // it could make the thread count its second from a later time and miss the expected
        // deadline.
        ASSERT_TRUE(test_support::WaitUntil([uDue] {
            uint64_t uNext = 0;
            return platform::GetTestClockNextDeadlineMs(uNext) && uNext == uDue;
        })) << uDue;
        clock.SetMs(uDue);
    }
    manager.Terminate();
}

TEST(VECallbackManager, FullQueueDropsCountsAndTracesTheReport)
{
    ve_test::CTraceRecorder recorder;
    ve_test::CScopedTrace trace;
    ASSERT_EQ(0, DAVUTrace::SetTraceCallback(&recorder));
    CObserver observer;
    VECallbackManager manager;
    manager.Init();
    manager.SetObserver(&observer);
    CGate gate;
    // No follow-up function here: the gate just keeps the thread busy so that the queue can fill.
    observer.BlockOn(1, &gate);
    manager.ReportError(0, 1);
    ASSERT_TRUE(gate.WaitForWaiter());
    // Runs kREPORT_SLOTS + 1 times. Error 1 is already being delivered and takes no slot, so with
    // 4 slots codes 100 to 103 would fit and 104 would be dropped.
    for (unsigned i = 0; i <= VECallbackManager::kREPORT_SLOTS; ++i)
    {
        manager.ReportError(0, 100 + static_cast<int>(i));
    }
    EXPECT_EQ(1u, manager.DroppedReports());
    gate.Open();
    // The extra one is error 1, which was held at the gate.
    ASSERT_TRUE(
        test_support::WaitUntil([&] { return observer.Errors().size() == VECallbackManager::kREPORT_SLOTS + 1; }));
    // The last code delivered is the last that found a slot, which shows that the newest report is
    // dropped and the older ones are kept.
    EXPECT_EQ(100 + static_cast<int>(VECallbackManager::kREPORT_SLOTS) - 1, observer.Errors().back().first);
    manager.Terminate();
    trace.Release();
    EXPECT_EQ(1u, recorder.CountContaining("report queue full"));
}

TEST(VECallbackManager, OutlivesACallbackThreadThatCouldNotBeStopped)
{
    CObserver observer;
    std::unique_ptr<VECallbackManager> pManager(new VECallbackManager());
    pManager->Init();
    pManager->SetObserver(&observer);
    // The host ends the engine from inside a callback: the callback thread cannot wait for
    // itself, and it goes on running after Terminate returned.
    CGate entered;
    // Holds the callback thread after its own Terminate has returned, so the manager's thread is
    // still running when the delete begins.
    CGate stillInCallback;
    std::atomic<bool> bTerminated{false};
    observer.BlockOn(7, &entered, [&] {
        pManager->Terminate();
        bTerminated = true;
        stillInCallback.Pass();
    });
    // Opened in advance, so error 7 goes straight on to the function given to BlockOn.
    entered.Open();
    pManager->ReportError(0, 7);
    ASSERT_TRUE(stillInCallback.WaitForWaiter());
    EXPECT_TRUE(bTerminated.load());
    std::atomic<bool> bDeleted{false};
    std::atomic<long> lDeleterTid{0};
    // Deleting is expected to block until the callback returns, so it needs its own thread; the
    // test thread must stay free to open the gate.
    std::thread deleter([&] {
        // Published before the delete starts, so the test can watch this thread fall asleep inside
        // it.
        lDeleterTid = ve_test::CurrentTid();
        pManager.reset();
        bDeleted = true;
    });
    ASSERT_TRUE(test_support::WaitUntil([&] { return lDeleterTid.load() != 0; }));
    ASSERT_TRUE(ve_test::WaitUntilAsleep(lDeleterTid));
    EXPECT_FALSE(bDeleted.load()) << "freed under its running thread";
    // Must come before join: the deleter waits for the callback thread, which waits at this gate.
    stillInCallback.Open();
    deleter.join();
    EXPECT_TRUE(bDeleted.load());
}
}  // namespace
