// The module process thread on the simulated clock: when modules are asked and processed.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "PlatformTestSupport.h"
#include "voice_engine/platform/DAVUModule.h"
#include "voice_engine/platform/DAVUModuleProcessThread.h"

using ve_test::CEngineTestClock;

namespace
{
// Due at a clock instant; once processed, due again after its interval.
class CTimedModule : public DAVUModule
{
public:
    // nDueMs is an instant on the clock, not a delay: 495 on a clock that stands at 500 means
    // already five milliseconds late.
    CTimedModule(int64_t nDueMs, int64_t nIntervalMs) : m_nDueMs(nDueMs), m_nIntervalMs(nIntervalMs) {}
    ~CTimedModule() override {}

    int Version(char*, unsigned long&, unsigned long&) const override { return 0; }
    int ChangeUniqueId(long) override { return 0; }
    // Negative once the due instant has passed, which is how the module reports that it is
    // overdue.
    int TimeUntilNextProcess() override
    {
        ++m_nAsked;
        std::lock_guard<std::mutex> lock(m_mutex);
        return static_cast<int>(m_nDueMs - static_cast<int64_t>(platform::ClockNowMs()));
    }
    int Process() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_vecProcessedAt.push_back(platform::ClockNowMs());
        // Counted from the moment of processing, not from the missed instant. A module due at 495
        // but processed at 500 with an interval of 1000 is next due at 1500, not 1495.
        m_nDueMs = static_cast<int64_t>(platform::ClockNowMs()) + m_nIntervalMs;
        return 0;
    }
    // Returns a copy made under the lock, since the process thread may append while the test is
    // looking.
    std::vector<uint64_t> ProcessedAt() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_vecProcessedAt;
    }
    int Asked() const { return m_nAsked.load(); }

private:
    mutable std::mutex m_mutex;
    int64_t m_nDueMs;
    int64_t m_nIntervalMs;
    std::vector<uint64_t> m_vecProcessedAt;
    // Atomic because the test reads it without the lock while the process thread counts.
    std::atomic<int> m_nAsked{0};
};

// Owns the process thread object and hands it back through the class's own destroy function
// instead of delete.
struct CProcessThread
{
    std::unique_ptr<DAVUModuleProcessThread, void (*)(DAVUModuleProcessThread*)> p{
        DAVUModuleProcessThread::CreateDAVUModuleProcessThread(),
        &DAVUModuleProcessThread::DestroyDAVUModuleProcessThread};
    // Runs before the member is destroyed, so the thread is stopped first even when a failed
    // ASSERT leaves a test early. A repeated Stop returns 0, so tests may also stop it themselves.
    ~CProcessThread() { p->Stop(); }
};

// Returns 0 when no wait has a deadline. The tests expect deadlines above 0, so the two cannot be
// confused.
uint64_t NextDeadline()
{
    uint64_t uDeadline = 0;
    return platform::GetTestClockNextDeadlineMs(uDeadline) ? uDeadline : 0;
}

TEST(DAVUModuleProcessThread, ModuleDueInThirtyMsIsProcessedAtThirty)
{
    // Installed before the thread object exists and removed after it is gone, so the thread's
    // timed waits run on this clock.
    CEngineTestClock clock(0);
    CProcessThread thread;
    CTimedModule module(30, 1000);
    ASSERT_EQ(0, thread.p->RegisterModule(&module));
    ASSERT_EQ(0, thread.p->Start());
    // A deadline of 30 shows that the thread has asked the module and gone to sleep. Moving the
    // clock before that could pass the instant the test wants to observe.
    ASSERT_TRUE(test_support::WaitUntil([] { return NextDeadline() == 30; }));
    clock.SetMs(29);
    EXPECT_TRUE(module.ProcessedAt().empty());
    clock.SetMs(30);
    // Processing happens on the other thread, so even with a simulated clock the test has to wait
    // in real time for the result.
    ASSERT_TRUE(test_support::WaitUntil([&] { return module.ProcessedAt().size() == 1; }));
    EXPECT_EQ(30u, module.ProcessedAt()[0]);
    EXPECT_EQ(0, thread.p->Stop());
    EXPECT_EQ(0, thread.p->DeRegisterModule(&module));
}

TEST(DAVUModuleProcessThread, OverdueModuleIsProcessedWithoutWaiting)
{
    CEngineTestClock clock(500);
    CProcessThread thread;
    CTimedModule module(495, 1000);
    ASSERT_EQ(0, thread.p->RegisterModule(&module));
    ASSERT_EQ(0, thread.p->Start());
    // The clock stays at 500 throughout, so the module can be processed only if the thread does
    // not wait for time to pass.
    ASSERT_TRUE(test_support::WaitUntil([&] { return module.ProcessedAt().size() == 1; }));
    EXPECT_EQ(500u, module.ProcessedAt()[0]);
    EXPECT_EQ(0, thread.p->Stop());
    thread.p->DeRegisterModule(&module);
}

// Idle (no channel, so no module) the thread has no deadline at all; a module registered wakes it.
TEST(DAVUModuleProcessThread, SleepsWithoutModulesUntilOneIsRegisteredThenWakesEveryHundredMsForALongInterval)
{
    CEngineTestClock clock(0);
    CProcessThread thread;
    ASSERT_EQ(0, thread.p->Start());
    // Long enough for the thread to have begun its wait, whatever it waits for.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(0u, NextDeadline()) << "an idle thread waits for a time";
    clock.SetMs(300);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Moving the clock to 300 must not give the idle thread a deadline either.
    EXPECT_EQ(0u, NextDeadline());
    CTimedModule module(100000, 100000);
    ASSERT_EQ(0, thread.p->RegisterModule(&module));
    // The module is not due until 100000, yet the deadline is 300 + 100 = 400, because one wait
    // lasts at most 100 ms. The count of askings shows that the thread has really looked at the
    // new module.
    ASSERT_TRUE(test_support::WaitUntil([&] { return module.Asked() >= 2 && NextDeadline() == 400; }));
    // Taken before the clock moves, so that a higher count later proves a new asking.
    const int nAsked = module.Asked();
    clock.SetMs(400);
    ASSERT_TRUE(test_support::WaitUntil([] { return NextDeadline() == 500; }));
    EXPECT_GT(module.Asked(), nAsked) << "asked again after 100 ms";
    // Being asked is not being processed: at 400 the module still has 99600 ms to go.
    EXPECT_TRUE(module.ProcessedAt().empty());
    EXPECT_EQ(0, thread.p->Stop());
    thread.p->DeRegisterModule(&module);
}

TEST(DAVUModuleProcessThread, RefusesRepeatsAndUnknownModules)
{
    ve_test::CTempDir dir;
    ve_test::CScopedTrace trace;
    ASSERT_EQ(0, DAVUTrace::SetEncryptedTraceFile(dir.Path("enc.txt").c_str()));
    {
        // The inner scope ends the thread before the trace is released, so its lines are in the
        // file by the time it is decoded.
        CProcessThread thread;
        CTimedModule module(100000, 100000);
        CTimedModule other(100000, 100000);
        EXPECT_EQ(0, thread.p->Stop()) << "never started";
        EXPECT_EQ(0, thread.p->Start());
        EXPECT_EQ(-1, thread.p->Start());
        EXPECT_EQ(0, thread.p->RegisterModule(&module));
        EXPECT_EQ(-1, thread.p->RegisterModule(&module));
        EXPECT_EQ(-1, thread.p->DeRegisterModule(&other));
        EXPECT_EQ(0, thread.p->DeRegisterModule(&module));
        EXPECT_EQ(-1, thread.p->DeRegisterModule(&module));
        EXPECT_EQ(0, thread.p->Stop());
        EXPECT_EQ(0, thread.p->Stop());
        // Left running on purpose; the wrapper's destructor stops it.
        EXPECT_EQ(0, thread.p->Start()) << "again after a stop";
    }
    trace.Release();
    const std::string strLines = ve_test::RunDecoder(dir.Path("enc.txt"));
    // Counts occurrences in the whole text, moving on one character after each match.
    auto Count = [&strLines](const std::string& strPart) {
        size_t uCount = 0;
        for (size_t uAt = strLines.find(strPart); uAt != std::string::npos; uAt = strLines.find(strPart, uAt + 1))
        {
            ++uCount;
        }
        return uCount;
    };
    // The refused second registration must not report a change in the number of modules, so the
    // line appears once.
    EXPECT_EQ(1u, Count("number of registered modules has increased to 1"));
    EXPECT_EQ(1u, Count("number of registered modules has decreased to 0"));
    // Calls are traced whether or not they succeed: two registrations and three removals were
    // attempted, although only one of each took effect.
    EXPECT_EQ(2u, Count("; RegisterModule(module:0x"));
    EXPECT_EQ(3u, Count("; DeRegisterModule(module:0x"));
    // Start was called three times; the refused call started no thread, so two lines remain.
    EXPECT_EQ(2u, Count("Thread with name:DAVUModuleProcessThread started "));
}
}  // namespace
