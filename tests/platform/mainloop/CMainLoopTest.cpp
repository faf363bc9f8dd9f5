/*
 * Checks that the main loop runs signalled sources on the thread that turns it. Signals set before
 * a turn merge into one run, and RunOnce returns the number of runs, which the tests compare with
 * the counter.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/mainloop/CMainLoop.h"

namespace
{
struct SCounter
{
    std::atomic<int> nRuns{0};
    platform::CMainLoopSource* pResignal = nullptr;
};

// Signals again only on the first run, when the old count is 0. Without that condition a source
// that signals itself would keep the turn going for ever.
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
    // Both signals came before this turn, as the thread was joined, and they make a single run.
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
    // Goes on signalling until a run is counted, which proves that the other thread has entered
    // Run before Stop is called.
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
