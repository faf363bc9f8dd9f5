// Threads: start-up handshake, priorities on the round-robin range below the audio thread, names
// as the system shows them, start and stop lines, and Stop.
#include <gtest/gtest.h>

#include <errno.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <string>

#include "PlatformTestSupport.h"
#include "base/thread/PlatformThread.h"
#include "voice_engine/platform/DAVUEvent.h"
#include "voice_engine/platform/DAVUThread.h"
#include "voice_engine/platform/DAVUThreadScheduling.h"

using ve_test::CScopedTrace;
using ve_test::CTraceRecorder;

namespace
{
// A scheduler with a range of the test's (15..47 unless set) that records the priority asked for
// and answers as told.
struct SFakeScheduler
{
    static std::atomic<int> s_nAsked;
    static std::atomic<int> s_nAnswer;
    static std::atomic<int> s_nMin;
    static std::atomic<int> s_nMax;
    static int Min(int) { return s_nMin.load(); }
    static int Max(int) { return s_nMax.load(); }
    static int Set(pthread_t, int nPolicy, const struct sched_param* pParam)
    {
        s_nAsked = nPolicy == SCHED_RR ? pParam->sched_priority : -100;
        return s_nAnswer.load();
    }
};
std::atomic<int> SFakeScheduler::s_nAsked{0};
std::atomic<int> SFakeScheduler::s_nAnswer{0};
std::atomic<int> SFakeScheduler::s_nMin{15};
std::atomic<int> SFakeScheduler::s_nMax{47};
const SDavuSchedulerOps kFAKE_SCHEDULER = {&SFakeScheduler::Min, &SFakeScheduler::Max, &SFakeScheduler::Set};

class CFakeScheduling
{
public:
    explicit CFakeScheduling(int nAnswer, int nMin = 15, int nMax = 47)
    {
        SFakeScheduler::s_nAsked = 0;
        SFakeScheduler::s_nAnswer = nAnswer;
        SFakeScheduler::s_nMin = nMin;
        SFakeScheduler::s_nMax = nMax;
        DAVUThreadSetSchedulerOps(&kFAKE_SCHEDULER);
    }
    ~CFakeScheduling()
    {
        DAVUThreadSetSchedulerOps(nullptr);
        SFakeScheduler::s_nMin = 15;
        SFakeScheduler::s_nMax = 47;
    }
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

// A limit on real-time priorities below the audio thread's own lowers it, and the engine's with it.
bool RealtimeLimitBelowTheAudioThreads()
{
    struct rlimit stLimit;
    return getrlimit(RLIMIT_RTPRIO, &stLimit) == 0 && stLimit.rlim_cur != RLIM_INFINITY && stLimit.rlim_cur > 0 &&
           stLimit.rlim_cur < rlim_t(platform::kAUDIO_THREAD_PRIORITY);
}

struct SPriorityCase
{
    const char* szName;
    int nMin;
    int nMax;
    // For priorities 1 to 5.
    int anExpected[5];
};

class ThreadPriority : public ::testing::TestWithParam<SPriorityCase>
{};

// The engine's threads run below the device's audio thread (10 where the range allows), which runs
// below any sound server's: 1 just above the range's lowest, 2 midway, 3 to 5 just below 10; on a
// range that ends below 10 just below its end, and one that starts above 10 gives its lowest to all.
TEST_P(ThreadPriority, MapsBelowTheAudioThreadWithinTheRoundRobinRange)
{
    if (RealtimeLimitBelowTheAudioThreads())
    {
        GTEST_SKIP() << "RLIMIT_RTPRIO holds the audio thread below " << platform::kAUDIO_THREAD_PRIORITY;
    }
    const SPriorityCase& rCase = GetParam();
    for (int nPriority = 1; nPriority <= 5; ++nPriority)
    {
        CFakeScheduling scheduling(0, rCase.nMin, rCase.nMax);
        SWorker worker;
        std::unique_ptr<DAVUThread> pThread(
            DAVUThread::CreateThread(&SWorker::Run, &worker, static_cast<DAVUThreadPriority>(nPriority), "prio"));
        unsigned int uId = 0;
        ASSERT_TRUE(pThread->Start(uId));
        EXPECT_EQ(rCase.anExpected[nPriority - 1], SFakeScheduler::s_nAsked.load()) << "priority " << nPriority;
        EXPECT_TRUE(worker.Stop(*pThread));
    }
}

INSTANTIATE_TEST_SUITE_P(Ranges, ThreadPriority,
                         ::testing::Values(SPriorityCase{"Linux", 1, 99, {2, 5, 7, 8, 9}},
                                           SPriorityCase{"EndingBelowTheAudioThread", 1, 6, {2, 3, 3, 4, 5}},
                                           SPriorityCase{"StartingAboveTheAudioThread", 15, 47, {15, 15, 15, 15, 15}}),
                         [](const ::testing::TestParamInfo<SPriorityCase>& rInfo) { return rInfo.param.szName; });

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
    SWorker third;
    std::unique_ptr<DAVUThread> pLong(
        DAVUThread::CreateThread(&SWorker::Run, &first, kNormalPriority, "DAVUModuleProcessThread"));
    std::unique_ptr<DAVUThread> pShort(DAVUThread::CreateThread(&SWorker::Run, &second, kNormalPriority, "DAVUTrace"));
    // A system name of its own stands in for the name, cut as well.
    std::unique_ptr<DAVUThread> pJob(DAVUThread::CreateThread(
        &SWorker::Run, &third, kNormalPriority, "DAVULinuxSocketManagerImplThread", "ve-net-receive-xyz"));
    unsigned int uId = 0;
    ASSERT_TRUE(pLong->Start(uId));
    ASSERT_TRUE(pShort->Start(uId));
    ASSERT_TRUE(pJob->Start(uId));
    const std::set<std::string> setNames = ve_test::ThreadNamesOfProcess();
    EXPECT_EQ(1u, setNames.count("DAVUModuleProce"));
    EXPECT_EQ(1u, setNames.count("DAVUTrace"));
    EXPECT_EQ(1u, setNames.count("ve-net-receive-"));
    EXPECT_EQ(0u, setNames.count("DAVULinuxSocket"));
    EXPECT_TRUE(first.Stop(*pLong));
    EXPECT_TRUE(second.Stop(*pShort));
    EXPECT_TRUE(third.Stop(*pJob));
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

// A worker's thread started on the test clock, and its stop waiting on another thread.
class StoppingThread : public ::testing::Test
{
protected:
    void StartAndStop(const char* szName)
    {
        m_pThread.reset(DAVUThread::CreateThread(&SWorker::Run, &m_worker, kNormalPriority, szName));
        unsigned int uId = 0;
        ASSERT_TRUE(m_pThread->Start(uId));
        ASSERT_TRUE(test_support::WaitUntil([&] { return m_worker.nCalls.load() > 0; }));
        m_stopper = std::thread([this] { m_nStopped = m_pThread->Stop() ? 1 : 0; });
        ASSERT_TRUE(m_clock.WaitForWaiters(1));
    }
    void TearDown() override
    {
        m_worker.pWake->Set();
        if (m_stopper.joinable())
        {
            m_stopper.join();
        }
        if (m_pThread)
        {
            m_pThread->Stop();
        }
    }

    ve_test::CEngineTestClock m_clock{0};
    SWorker m_worker;
    std::unique_ptr<DAVUThread> m_pThread;
    std::atomic<int> m_nStopped{-1};
    std::thread m_stopper;
};

TEST_F(StoppingThread, FailsWhenTheLoopDoesNotEndWithinTenSeconds)
{
    ASSERT_NO_FATAL_FAILURE(StartAndStop("stuck"));
    m_clock.AdvanceMs(9999);
    EXPECT_EQ(-1, m_nStopped.load());
    m_clock.AdvanceMs(1);
    m_stopper.join();
    EXPECT_EQ(0, m_nStopped.load());
    // Woken, the run function returns and the loop ends.
    m_worker.pWake->Set();
    EXPECT_TRUE(m_pThread->Stop());
}

// The test clock jumping past the bound while the loop is ending (a test running out its timers
// while a call's media closes) does not make the stop give up on a loop that ends a moment later.
TEST_F(StoppingThread, StillJoinsALoopThatEndsJustAfterTheTestClockRunsPastTheBound)
{
    ASSERT_NO_FATAL_FAILURE(StartAndStop("ending"));
    m_clock.AdvanceMs(40000);
    // The loop ends a real moment later, well within the real time the stop still gives it.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    m_worker.pWake->Set();
    m_stopper.join();
    EXPECT_EQ(1, m_nStopped.load());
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
