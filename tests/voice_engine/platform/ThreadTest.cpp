// Threads: start-up handshake, priorities on the round-robin range, names as the system shows
// them, start and stop lines, and Stop.
#include <gtest/gtest.h>

#include <dirent.h>
#include <errno.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <string>

#include "PlatformTestSupport.h"
#include "voice_engine/platform/DAVUEvent.h"
#include "voice_engine/platform/DAVUThread.h"
#include "voice_engine/platform/DAVUThreadScheduling.h"

using ve_test::CScopedTrace;
using ve_test::CTraceRecorder;

namespace
{
// A scheduler with the range 15..47 that records the priority asked for and answers as told.
struct SFakeScheduler
{
    static std::atomic<int> s_nAsked;
    static std::atomic<int> s_nAnswer;
    static int Min(int) { return 15; }
    static int Max(int) { return 47; }
    static int Set(pthread_t, int nPolicy, const struct sched_param* pParam)
    {
        s_nAsked = nPolicy == SCHED_RR ? pParam->sched_priority : -100;
        return s_nAnswer.load();
    }
};
std::atomic<int> SFakeScheduler::s_nAsked{0};
std::atomic<int> SFakeScheduler::s_nAnswer{0};
const SDavuSchedulerOps kFAKE_SCHEDULER = {&SFakeScheduler::Min, &SFakeScheduler::Max, &SFakeScheduler::Set};

class CFakeScheduling
{
public:
    explicit CFakeScheduling(int nAnswer)
    {
        SFakeScheduler::s_nAsked = 0;
        SFakeScheduler::s_nAnswer = nAnswer;
        DAVUThreadSetSchedulerOps(&kFAKE_SCHEDULER);
    }
    ~CFakeScheduling() { DAVUThreadSetSchedulerOps(nullptr); }
};

// A run function that counts its calls and sleeps on an event until stopped.
struct SWorker
{
    std::atomic<int> nCalls{0};
    std::unique_ptr<DAVUEvent> pWake{DAVUEvent::CreateDavuEvent()};
    bool bContinue = true;

    static bool Run(void* pObj)
    {
        SWorker* pWorker = static_cast<SWorker*>(pObj);
        ++pWorker->nCalls;
        pWorker->pWake->Wait(0xFFFFFFFF);
        return pWorker->bContinue;
    }
    bool Stop(DAVUThread& rThread)
    {
        rThread.SetNotAlive();
        pWake->Set();
        return rThread.Stop();
    }
};

bool ReturnsFalse(void*)
{
    return false;
}

std::set<std::string> ThreadNamesOfProcess()
{
    std::set<std::string> setNames;
    if (DIR* pDir = opendir("/proc/self/task"))
    {
        while (dirent* pEntry = readdir(pDir))
        {
            if (pEntry->d_name[0] == '.')
            {
                continue;
            }
            std::string strComm = ve_test::ReadWholeFile(std::string("/proc/self/task/") + pEntry->d_name + "/comm");
            if (!strComm.empty() && strComm.back() == '\n')
            {
                strComm.pop_back();
            }
            setNames.insert(strComm);
        }
        closedir(pDir);
    }
    return setNames;
}

struct SPriorityCase
{
    DAVUThreadPriority ePriority;
    int nExpected;
};

class ThreadPriority : public ::testing::TestWithParam<SPriorityCase>
{};

TEST_P(ThreadPriority, MapsOntoTheRoundRobinRange)
{
    CFakeScheduling scheduling(0);
    SWorker worker;
    std::unique_ptr<DAVUThread> pThread(DAVUThread::CreateThread(&SWorker::Run, &worker, GetParam().ePriority, "prio"));
    unsigned int uId = 0;
    ASSERT_TRUE(pThread->Start(uId));
    EXPECT_EQ(GetParam().nExpected, SFakeScheduler::s_nAsked.load());
    EXPECT_TRUE(worker.Stop(*pThread));
}

INSTANTIATE_TEST_SUITE_P(Range15To47, ThreadPriority,
                         ::testing::Values(SPriorityCase{kLowPriority, 16}, SPriorityCase{kNormalPriority, 31},
                                           SPriorityCase{kHighPriority, 44}, SPriorityCase{kHighestPriority, 45},
                                           SPriorityCase{kRealtimePriority, 46}));

TEST(DAVUThread, PriorityOutsideOneToFiveFailsStartWithTheThreadRunning)
{
    CFakeScheduling scheduling(0);
    SWorker worker;
    std::unique_ptr<DAVUThread> pThread(
        DAVUThread::CreateThread(&SWorker::Run, &worker, static_cast<DAVUThreadPriority>(0), "prio0"));
    unsigned int uId = 0;
    EXPECT_FALSE(pThread->Start(uId));
    EXPECT_TRUE(test_support::WaitUntil([&] { return worker.nCalls.load() > 0; })) << "the thread must run";
    EXPECT_TRUE(worker.Stop(*pThread));
}

struct SRefusalCase
{
    const char* szName;
    int nAnswer;
    bool bStarts;
};

class SchedulingRefusal : public ::testing::TestWithParam<SRefusalCase>
{};

TEST_P(SchedulingRefusal, FailsStartOnlyForInvalidParameters)
{
    CFakeScheduling scheduling(GetParam().nAnswer);
    SWorker worker;
    std::unique_ptr<DAVUThread> pThread(DAVUThread::CreateThread(&SWorker::Run, &worker, kRealtimePriority, "rr"));
    unsigned int uId = 0;
    EXPECT_EQ(GetParam().bStarts, pThread->Start(uId));
    EXPECT_TRUE(test_support::WaitUntil([&] { return worker.nCalls.load() > 0; }));
    EXPECT_TRUE(worker.Stop(*pThread));
}

INSTANTIATE_TEST_SUITE_P(Answers, SchedulingRefusal,
                         ::testing::Values(SRefusalCase{"NoPrivilege", EPERM, true},
                                           SRefusalCase{"NoSuchThread", ESRCH, true},
                                           SRefusalCase{"Invalid", EINVAL, false}),
                         [](const ::testing::TestParamInfo<SRefusalCase>& rInfo) { return rInfo.param.szName; });

TEST(DAVUThread, RunsWithTheHostsSchedulingWhateverItAllows)
{
    SWorker worker;
    std::unique_ptr<DAVUThread> pThread(DAVUThread::CreateThread(&SWorker::Run, &worker, kRealtimePriority, "host"));
    unsigned int uId = 0;
    EXPECT_TRUE(pThread->Start(uId));
    EXPECT_TRUE(test_support::WaitUntil([&] { return worker.nCalls.load() > 0; }));
    EXPECT_TRUE(worker.Stop(*pThread));
}

TEST(DAVUThread, NamesShowInTheTaskListCutToFifteenCharacters)
{
    SWorker first;
    SWorker second;
    std::unique_ptr<DAVUThread> pLong(
        DAVUThread::CreateThread(&SWorker::Run, &first, kNormalPriority, "DAVUModuleProcessThread"));
    std::unique_ptr<DAVUThread> pShort(DAVUThread::CreateThread(&SWorker::Run, &second, kNormalPriority, "DAVUTrace"));
    unsigned int uId = 0;
    ASSERT_TRUE(pLong->Start(uId));
    ASSERT_TRUE(pShort->Start(uId));
    const std::set<std::string> setNames = ThreadNamesOfProcess();
    EXPECT_EQ(1u, setNames.count("DAVUModuleProce"));
    EXPECT_EQ(1u, setNames.count("DAVUTrace"));
    EXPECT_TRUE(first.Stop(*pLong));
    EXPECT_TRUE(second.Stop(*pShort));
}

TEST(DAVUThread, WithoutRunFunctionDoesNotStart)
{
    std::unique_ptr<DAVUThread> pThread(DAVUThread::CreateThread(nullptr, nullptr, kNormalPriority, "none"));
    ASSERT_NE(pThread, nullptr);
    unsigned int uId = 0;
    EXPECT_FALSE(pThread->Start(uId));
    EXPECT_TRUE(pThread->Stop());
}

TEST(DAVUThread, StopOfANeverStartedThreadSucceedsAtOnce)
{
    SWorker worker;
    std::unique_ptr<DAVUThread> pThread(DAVUThread::CreateThread(&SWorker::Run, &worker, kNormalPriority, "idle"));
    EXPECT_TRUE(pThread->Stop());
    EXPECT_EQ(0, worker.nCalls.load());
}

TEST(DAVUThread, StopFailsWhenTheLoopDoesNotEndWithinTenSeconds)
{
    ve_test::CEngineTestClock clock(0);
    SWorker worker;
    std::unique_ptr<DAVUThread> pThread(DAVUThread::CreateThread(&SWorker::Run, &worker, kNormalPriority, "stuck"));
    unsigned int uId = 0;
    ASSERT_TRUE(pThread->Start(uId));
    ASSERT_TRUE(test_support::WaitUntil([&] { return worker.nCalls.load() > 0; }));
    std::atomic<int> nStopped{-1};
    std::thread stopper([&] { nStopped = pThread->Stop() ? 1 : 0; });
    ASSERT_TRUE(clock.WaitForWaiters(1));
    clock.AdvanceMs(9999);
    EXPECT_EQ(-1, nStopped.load());
    clock.AdvanceMs(1);
    stopper.join();
    EXPECT_EQ(0, nStopped.load());
    // Woken, the run function returns and the loop ends.
    worker.pWake->Set();
    EXPECT_TRUE(pThread->Stop());
}

struct SLinesCase
{
    const char* szName;  // thread name, or null
    const char* szStarted;
    const char* szStopped;  // null: no stop line
    size_t uStarts;         // the trace writer, itself "DAVUTrace", traces a start line too
};

class ThreadTraceLines : public ::testing::TestWithParam<SLinesCase>
{};

TEST_P(ThreadTraceLines, StartAndStopAreTraced)
{
    const SLinesCase& rCase = GetParam();
    CTraceRecorder recorder;
    CScopedTrace trace;
    ASSERT_EQ(0, DAVUTrace::SetTraceCallback(&recorder));
    std::unique_ptr<DAVUThread> pThread(
        DAVUThread::CreateThread(&ReturnsFalse, nullptr, kNormalPriority, rCase.szName));
    unsigned int uId = 0;
    ASSERT_TRUE(pThread->Start(uId));
    EXPECT_TRUE(pThread->Stop());
    pThread.reset();
    trace.Release();
    const std::string strUtility = "STATEINFO ; ";
    EXPECT_EQ(rCase.uStarts, recorder.CountContaining(rCase.szStarted));
    if (rCase.szStopped != nullptr)
    {
        EXPECT_EQ(1u, recorder.CountContaining(rCase.szStopped));
    }
    else
    {
        EXPECT_EQ(0u, recorder.CountContaining(" stopped"));
    }
    for (const std::string& strLine : recorder.Lines())
    {
        if (strLine.find("Thread with") != std::string::npos && strLine.find(rCase.szStarted) != std::string::npos)
        {
            EXPECT_EQ(0u, strLine.find(strUtility)) << strLine;
            EXPECT_NE(std::string::npos, strLine.find("     UTILITY:-1         ;")) << strLine;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Names, ThreadTraceLines,
    ::testing::Values(SLinesCase{"worker", "Thread with name:worker started ", "Thread with name:worker stopped", 1},
                      SLinesCase{nullptr, "Thread without name started", "Thread without name stopped", 1},
                      SLinesCase{"DAVUTrace", "Thread with name:DAVUTrace started ", nullptr, 2}),
    [](const ::testing::TestParamInfo<SLinesCase>& rInfo) {
        return std::string(rInfo.param.szName != nullptr ? rInfo.param.szName : "Unnamed");
    });
}  // namespace
