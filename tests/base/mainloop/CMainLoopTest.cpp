#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "base/mainloop/CMainLoop.h"

namespace
{
struct SCounter
{
    std::atomic<int> nRuns{0};
    platform::CMainLoopSource* pResignal = nullptr;
};

void Count(void* pContext)
{
    SCounter* p = static_cast<SCounter*>(pContext);
    if (p->nRuns++ == 0 && p->pResignal != nullptr)
    {
        platform::CMainLoop::Main().SignalSource(*p->pResignal);
    }
}
}  // namespace

TEST(CMainLoop, RunsASignalledSourceOnceOnTheMainThread)
{
    platform::CMainLoop& rLoop = platform::CMainLoop::Main();
    SCounter counter;
    platform::CMainLoopSource source(&Count, &counter);
    ASSERT_TRUE(rLoop.AddSource(source));
    EXPECT_FALSE(rLoop.AddSource(source));
    EXPECT_EQ(0u, rLoop.RunOnce(0));

    std::thread([&] {
        rLoop.SignalSource(source);
        rLoop.SignalSource(source);
    }).join();
    EXPECT_EQ(1u, rLoop.RunOnce(0));
    EXPECT_EQ(1, counter.nRuns.load());

    // Signalled from its own perform function: runs again in the same turn.
    counter.pResignal = &source;
    counter.nRuns = 0;
    rLoop.SignalSource(source);
    EXPECT_EQ(2u, rLoop.RunOnce(0));

    rLoop.RemoveSource(source);
    rLoop.SignalSource(source);
    EXPECT_EQ(0u, rLoop.RunOnce(0));
}

TEST(CMainLoop, RunServesOtherThreadsUntilStopped)
{
    platform::CMainLoop& rLoop = platform::CMainLoop::Main();
    SCounter counter;
    platform::CMainLoopSource source(&Count, &counter);
    ASSERT_TRUE(rLoop.AddSource(source));
    std::thread main([&] { rLoop.Run(); });
    while (counter.nRuns.load() == 0)
    {
        rLoop.SignalSource(source);
        std::this_thread::yield();
    }
    EXPECT_FALSE(rLoop.IsMainThread());
    rLoop.Stop();
    main.join();
    rLoop.RemoveSource(source);

    // A Stop asked before Run still ends it.
    rLoop.Stop();
    rLoop.Run();
    EXPECT_TRUE(rLoop.IsMainThread());
}

// The main thread waiting for another thread that itself needs the main loop keeps the loop
// going, else neither would ever go on.
TEST(CMainLoop, WaitServingRunsTheSourcesOtherThreadsSignalUntilDone)
{
    platform::CMainLoop& rLoop = platform::CMainLoop::Main();
    rLoop.AttachCurrentThread();
    SCounter counter;
    platform::CMainLoopSource source(&Count, &counter);
    ASSERT_TRUE(rLoop.AddSource(source));
    std::atomic<bool> bDone(false);
    std::thread other([&] {
        rLoop.SignalSource(source);
        // Bounded: a wait that serves nothing fails the test rather than hangs it.
        const auto tEnd = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (counter.nRuns.load() == 0 && std::chrono::steady_clock::now() < tEnd)
        {
            std::this_thread::yield();
        }
        bDone = true;
        rLoop.Wake();
    });
    rLoop.WaitServing([](void* pContext) { return static_cast<std::atomic<bool>*>(pContext)->load(); }, &bDone);
    other.join();
    EXPECT_EQ(1, counter.nRuns.load());
    rLoop.RemoveSource(source);
}

namespace
{
struct SNested
{
    platform::CMainLoopSource* pSelf = nullptr;
    platform::CMainLoopSource* pOther = nullptr;
    int nSelfRuns = 0;
    int nSelfRunsSeenByOther = -1;
    bool bOtherRan = false;
};

// First run: signals itself and the other source, then waits for the other one.
void RunSelf(void* pContext)
{
    SNested* pst = static_cast<SNested*>(pContext);
    if (pst->nSelfRuns++ != 0)
    {
        return;
    }
    platform::CMainLoop::Main().SignalSource(*pst->pSelf);
    platform::CMainLoop::Main().SignalSource(*pst->pOther);
    platform::CMainLoop::Main().WaitServing([](void* p) { return static_cast<SNested*>(p)->bOtherRan; }, pst);
}

void RunOther(void* pContext)
{
    SNested* pst = static_cast<SNested*>(pContext);
    pst->nSelfRunsSeenByOther = pst->nSelfRuns;
    pst->bOtherRan = true;
}
}  // namespace

TEST(CMainLoop, ASourceWaitingInsideItsPerformRunsAgainOnlyAfterIt)
{
    platform::CMainLoop& rLoop = platform::CMainLoop::Main();
    rLoop.AttachCurrentThread();
    SNested st;
    platform::CMainLoopSource self(&RunSelf, &st);
    platform::CMainLoopSource other(&RunOther, &st);
    st.pSelf = &self;
    st.pOther = &other;
    ASSERT_TRUE(rLoop.AddSource(self));
    ASSERT_TRUE(rLoop.AddSource(other));
    rLoop.SignalSource(self);
    // The other source ran inside the wait, the signalled one only after its perform returned.
    rLoop.RunOnce(0);
    EXPECT_EQ(1, st.nSelfRunsSeenByOther);
    EXPECT_EQ(2, st.nSelfRuns);
    rLoop.RemoveSource(self);
    rLoop.RemoveSource(other);
}
