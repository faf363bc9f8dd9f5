#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Framework/Kernel/CSemaphore.h"
#include "Framework/Kernel/CTestClock.h"
#include "Framework/Kernel/CTimer.h"
#include "Framework/Kernel/QvTraceKernel.h"
#include "KernelTestSupport.h"
#include "base/clock/PlatformClock.h"

namespace
{
class CTimerTest : public KernelTest
{};

TEST_F(CTimerTest, UpTimeFollowsTheInstalledTestClock)
{
    CTestClock clock(771);
    ASSERT_TRUE(clock.IsInstalled());
    EXPECT_EQ(771u, CTimer::GetSystemUpTimeMs());
    clock.AdvanceMs(5);
    EXPECT_EQ(776u, CTimer::GetSystemUpTimeMs());
    EXPECT_TRUE(clock.SetMs(10000));
    EXPECT_EQ(10000u, CTimer::GetSystemUpTimeMs());
}

TEST_F(CTimerTest, TestClockNeverGoesBack)
{
    CTestClock clock(5000);
    EXPECT_FALSE(clock.SetMs(4999));
    EXPECT_EQ(5000u, clock.GetMs());
    EXPECT_TRUE(clock.SetMs(5000));
    EXPECT_EQ(5000u, CTimer::GetSystemUpTimeMs());
}

TEST_F(CTimerTest, OnlyOneTestClockIsInstalled)
{
    CTestClock first(100);
    {
        CTestClock second(7);
        EXPECT_FALSE(second.IsInstalled());
        EXPECT_EQ(100u, CTimer::GetSystemUpTimeMs());
    }
    // Destroying the refused clock left the first one in place.
    EXPECT_TRUE(platform::IsTestClockInstalled());
    EXPECT_EQ(100u, CTimer::GetSystemUpTimeMs());
}

TEST_F(CTimerTest, RealUpTimeCountsFromStartUpAndNeverGoesBack)
{
    uint64_t uPrevious = CTimer::GetSystemUpTimeMs();
    uint64_t uStart = platform::MonotonicNowMs();
    while (platform::MonotonicNowMs() - uStart < 3)
    {
        uint64_t uNow = CTimer::GetSystemUpTimeMs();
        ASSERT_GE(uNow, uPrevious);
        uPrevious = uNow;
    }
    // A second start-up of the framework keeps the first origin.
    uint64_t uBefore = CTimer::GetSystemUpTimeMs();
    FinalizeCTimer();
    InitializeCTimer();
    EXPECT_GE(CTimer::GetSystemUpTimeMs(), uBefore);
}

TEST_F(CTimerTest, WaitSemaphoreOfTheUpTimeClockSleepsOnTheClock)
{
    CTestClock clock(0);
    std::atomic<uint64_t> uWokeAt{0};
    std::thread sleeper([&] {
        CTimer::ms_semWait.Wait(250);
        uWokeAt = CTimer::GetSystemUpTimeMs();
    });
    ASSERT_TRUE(clock.WaitForWaiters(1));
    clock.AdvanceMs(250);
    sleeper.join();
    EXPECT_EQ(250u, uWokeAt.load());
}

TEST_F(CTimerTest, AdvanceToNextDeadlineWakesTheEarliestWaiterOnly)
{
    CTestClock clock(0);
    CSemaphore early(0, 1, true);
    CSemaphore late(0, 1, true);
    std::atomic<uint64_t> uEarlyAt{0};
    std::atomic<uint64_t> uLateAt{0};
    std::thread a([&] {
        early.Wait(300);
        uEarlyAt = CTimer::GetSystemUpTimeMs();
    });
    std::thread b([&] {
        late.Wait(700);
        uLateAt = CTimer::GetSystemUpTimeMs();
    });
    ASSERT_TRUE(clock.WaitForWaiters(2));
    uint64_t uNext = 0;
    ASSERT_TRUE(platform::GetTestClockNextDeadlineMs(uNext));
    EXPECT_EQ(300u, uNext);
    ASSERT_TRUE(clock.AdvanceToNextDeadline());
    a.join();
    EXPECT_EQ(300u, uEarlyAt.load());
    EXPECT_EQ(1u, clock.GetWaiterCount());
    ASSERT_TRUE(clock.AdvanceToNextDeadline());
    b.join();
    EXPECT_EQ(700u, uLateAt.load());
    EXPECT_FALSE(clock.AdvanceToNextDeadline());
}

TEST_F(CTimerTest, WaitForWaitersGivesUpAfterItsRealTimeout)
{
    CTestClock clock(0);
    EXPECT_FALSE(clock.WaitForWaiters(1, 1));
}

TEST_F(CTimerTest, RemovingTheTestClockMovesRunningWaitsToTheRealClock)
{
    std::atomic<bool> bTaken{true};
    std::thread waiter;
    {
        CTestClock clock(0);
        CSemaphore* pSem = new CSemaphore(0, 1, true);
        waiter = std::thread([&bTaken, pSem] {
            bTaken = pSem->Wait(1005);
            delete pSem;
        });
        ASSERT_TRUE(clock.WaitForWaiters(1));
        clock.AdvanceMs(1000);
    }
    // 5 ms of simulated time were left; they now pass on the real clock.
    waiter.join();
    EXPECT_FALSE(bTaken);
}

// ---- The trace line's up-time column ----

std::mutex gs_linesMutex;
std::vector<std::string> gs_vecLines;

void CaptureLine(EQvTraceLevel, unsigned, const char* pszLine, int)
{
    std::lock_guard<std::mutex> lock(gs_linesMutex);
    gs_vecLines.push_back(pszLine);
}

TEST_F(CTimerTest, UpTimeColumnShowsTheUpTimeInMilliseconds)
{
    CTestClock clock(771);
    ASSERT_EQ(resS_OK, InitializeQvTraceKernel());
    gs_vecLines.clear();
    QvTraceSetNewOutputHandler(&CaptureLine);
    STraceNode stNode = {};
    ASSERT_TRUE(QvTraceRegisterNode(&g_stTraceRoot, &stNode, "KernelTimerTest"));
    ASSERT_TRUE(QvTraceEnableNode("/KernelTimerTest", false));
    QvTrace4(0, &stNode, "hello");
    QvTraceUnregisterNode(&g_stTraceRoot, &stNode);
    FinalizeQvTraceKernel();
    ASSERT_EQ(1u, gs_vecLines.size());
    EXPECT_NE(std::string::npos, gs_vecLines[0].find("|771|")) << gs_vecLines[0];
}

struct SColumnCase
{
    uint64_t uUpTime;
    int nSize;
    const char* pszExpected;  // null: nothing written
};

class CTimerUpTimeColumn : public KernelTest, public ::testing::WithParamInterface<SColumnCase>
{};

TEST_P(CTimerUpTimeColumn, WritesTheDigitsOnlyWhenTheyFit)
{
    const SColumnCase& c = GetParam();
    CTestClock clock(c.uUpTime);
    char acOut[32];
    memset(acOut, '#', sizeof(acOut));
    int nWritten = GetFormattedSysTime(acOut, c.nSize);
    if (c.pszExpected == nullptr)
    {
        EXPECT_EQ(0, nWritten);
        EXPECT_EQ('#', acOut[0]);
    }
    else
    {
        ASSERT_EQ(static_cast<int>(strlen(c.pszExpected)), nWritten);
        EXPECT_EQ(std::string(c.pszExpected), std::string(acOut, static_cast<size_t>(nWritten)));
        // No NUL after the digits.
        EXPECT_EQ('#', acOut[nWritten]);
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, CTimerUpTimeColumn,
                         ::testing::Values(SColumnCase{771, 16, "771"}, SColumnCase{771, 3, "771"},
                                           SColumnCase{771, 2, nullptr}, SColumnCase{0, 1, "0"},
                                           SColumnCase{0, 0, nullptr},
                                           SColumnCase{18446744073709551614ull, 20, "18446744073709551614"}));

}  // namespace
