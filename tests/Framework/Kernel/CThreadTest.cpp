/*
 * Runs CThread through its life: names, priorities, start, join, identifiers, thread-specific data
 * and the module's finaliser. Small routines run on the started thread and write what they see
 * into a struct or variable of the test, which reads plain fields only after Join has returned.
 * Semaphores hold a thread at a chosen point where the order of events matters. Tests that call
 * FinalizeCThread call InitializeCThread again, because the module is state shared by the whole
 * process. Key destructors report through globals guarded by a mutex or held in atomics.
 */
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <pthread.h>
#include <sched.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Framework/Kernel/CBinarySemaphore.h"
#include "Framework/Kernel/CThread.h"
#include "KernelTestSupport.h"
#include "base/thread/PlatformThread.h"

namespace
{
class CThreadTest : public KernelTest
{};

// Hands its argument back as the exit value, so a test can compare the pointer that Join delivers
// with the one it passed in. Tests that need only some thread to run use it with null.
void* ReturnArgument(void* pArg)
{
    return pArg;
}

// ---- Names ----

struct SNameCase
{
    const char* pszTestName;
    const char* pszName;
    std::string strExpected;
};

class CThreadName : public KernelTest, public ::testing::WithParamInterface<SNameCase>
{};

void* RecordSystemName(void* pArg)
{
    // Room for 15 characters and the terminator, the least that pthread_getname_np accepts on
    // Linux.
    char szName[16] = {};
    pthread_getname_np(pthread_self(), szName, sizeof(szName));
    *static_cast<std::string*>(pArg) = szName;
    return nullptr;
}

// What ps shows: the first 15 characters, the system's own limit.
TEST_F(CThreadTest, TheSystemShowsTheThreadsNameCutTo15Characters)
{
    std::string strSeen;
    CThread thread;
    ASSERT_EQ(resS_OK, thread.StartThread(&RecordSystemName, &strSeen, "0123456789abcdefghij", 0, CThread::eNORMAL));
    ASSERT_EQ(resS_OK, thread.Join(nullptr));
    EXPECT_EQ("0123456789abcde", strSeen);
}

// Covers the name the object keeps, which is longer than the one the system shows. The
// 40-character name is cut to its first 31, ending in the 0 that follows the third run of digits.
// A null name becomes "CThread", while an empty one stays empty. The name is still there after
// Join; "(Not started)" is seen only before the first start.
TEST_P(CThreadName, IsStoredCutTo31Characters)
{
    const SNameCase& c = GetParam();
    CThread thread;
    EXPECT_STREQ("(Not started)", thread.GetName());
    ASSERT_EQ(resS_OK, thread.StartThread(&ReturnArgument, nullptr, c.pszName, 0, CThread::eNORMAL));
    EXPECT_EQ(c.strExpected, thread.GetName());
    EXPECT_EQ(resS_OK, thread.Join(nullptr));
    EXPECT_EQ(c.strExpected, thread.GetName());
}

INSTANTIATE_TEST_SUITE_P(
    Names, CThreadName,
    ::testing::Values(SNameCase{"Null", nullptr, "CThread"}, SNameCase{"Empty", "", ""},
                      SNameCase{"Short", "Q7KSipTransport", "Q7KSipTransport"},
                      SNameCase{"Exactly31", "0123456789012345678901234567890", "0123456789012345678901234567890"},
                      SNameCase{"Forty", "0123456789012345678901234567890123456789",
                                "0123456789012345678901234567890"}),
    [](const ::testing::TestParamInfo<SNameCase>& info) { return std::string(info.param.pszTestName); });

// ---- Start, priorities and join ----

TEST_F(CThreadTest, InvalidPriorityIsRefusedAndChangesNothing)
{
    // The value 5 lies just past the five classes 0 to 4. The refused start must leave the object
    // as if it had never been called: idle, unnamed, without an identifier, and with a Join that
    // returns at once.
    CThread thread;
    EXPECT_EQ(resFE_TARVOFW_THREAD_START,
              thread.StartThread(&ReturnArgument, nullptr, "Bad", 0, static_cast<CThread::EPriority>(5)));
    EXPECT_EQ(CThread::eIDLE, thread.GetState());
    EXPECT_STREQ("(Not started)", thread.GetName());
    EXPECT_EQ(CThread::eNORMAL, thread.GetPriority());
    EXPECT_EQ(0u, thread.GetThreadId());
    EXPECT_EQ(resS_OK, thread.Join(nullptr));
}

// A sound server runs at 20 (through RTKit) or higher; the audio thread just below it, at most
// at the process's real-time limit. Every class below the audio thread and in order, whatever
// room the limit leaves.
TEST_F(CThreadTest, SchedulingClassesStayInOrderBelowTheAudioThread)
{
    struct SCase
    {
        int nMin;
        int nAudio;
        std::vector<int> vecExpected;
    };
    // The three lower classes climb from the minimum and the two upper ones sit just under the
    // audio thread. With 1 and 7 that gives 1, 2, 3 and then 5, 6. With less room values repeat
    // but never fall: with 1 and 4 nothing may pass 3, so the last three are all 3. With 1 and 1
    // there is no room below, and every class gets 1.
    const SCase astCases[] = {
        {1, platform::kAUDIO_THREAD_PRIORITY, {1, 2, 3, 8, 9}},
        {1, 7, {1, 2, 3, 5, 6}},
        {1, 5, {1, 2, 3, 3, 4}},
        {1, 4, {1, 2, 3, 3, 3}},
        {1, 3, {1, 2, 2, 2, 2}},
        {1, 1, {1, 1, 1, 1, 1}},
        {15, 20, {15, 16, 17, 18, 19}},
    };
    for (const SCase& c : astCases)
    {
        std::vector<int> vecSeen;
        for (int i = CThread::eLOWEST; i <= CThread::eHIGHEST; ++i)
        {
            const SThreadSchedulingInfo st = ThreadSchedulingInfo(static_cast<CThread::EPriority>(i), c.nMin, c.nAudio);
            // On Linux 2 is SCHED_RR, the round-robin policy.
            EXPECT_EQ(2, st.nPolicy);
            vecSeen.push_back(st.nPriority);
        }
        EXPECT_EQ(c.vecExpected, vecSeen) << "min " << c.nMin << ", audio thread " << c.nAudio;
    }
    for (int i = CThread::eLOWEST; i <= CThread::eHIGHEST; ++i)
    {
        // Called without limits the function uses its default arguments, and even then each class
        // must stay strictly below the audio thread's constant.
        EXPECT_LT(ThreadSchedulingInfo(static_cast<CThread::EPriority>(i)).nPriority, platform::kAUDIO_THREAD_PRIORITY);
    }
}

struct SSchedulingSeen
{
    // Neither field can be -1 after a successful query, so a routine that never ran does not look
    // like a real answer.
    int nPolicy = -1;
    int nPriority = -1;
};

// Asks for the scheduling from inside the thread, so it reports what the system really granted and
// not what StartThread requested.
void* RecordScheduling(void* pArg)
{
    SSchedulingSeen* pSeen = static_cast<SSchedulingSeen*>(pArg);
    struct sched_param param;
    pthread_getschedparam(pthread_self(), &pSeen->nPolicy, &param);
    pSeen->nPriority = param.sched_priority;
    return nullptr;
}

// Round-robin scheduling needs privileges; without them the thread runs as its creator does,
// and the start is still a success.
TEST_F(CThreadTest, ThreadsRunRoundRobinOrWithTheInheritedScheduling)
{
    int nCreatorPolicy;
    struct sched_param creatorParam;
    pthread_getschedparam(pthread_self(), &nCreatorPolicy, &creatorParam);
    for (CThread::EPriority ePriority : {CThread::eLOWEST, CThread::eHIGHEST})
    {
        SSchedulingSeen seen;
        CThread thread;
        ASSERT_EQ(resS_OK, thread.StartThread(&RecordScheduling, &seen, "Sched", 0, ePriority));
        ASSERT_EQ(resS_OK, thread.Join(nullptr));
        // The object keeps the priority it was asked for, even when the system did not grant
        // round-robin scheduling.
        EXPECT_EQ(ePriority, thread.GetPriority());
        // Which branch runs depends on the rights of the test process. With the rights the
        // priority must be the computed one; without them both policy and priority must equal the
        // creator's, read before the loop.
        if (seen.nPolicy == SCHED_RR)
        {
            EXPECT_EQ(ThreadSchedulingInfo(ePriority).nPriority, seen.nPriority);
        }
        else
        {
            EXPECT_EQ(nCreatorPolicy, seen.nPolicy);
            EXPECT_EQ(creatorParam.sched_priority, seen.nPriority);
        }
    }
}

// In a process of its own, as a desktop user runs it: real time allowed up to 5 (RLIMIT_RTPRIO)
// and no privilege beyond it. Each class's thread reports the scheduling it got; the process
// leaves with 0 when every class runs round-robin at or below the audio thread, in order.
[[noreturn]] void RunEveryClassUnderARealTimeLimitOf5()
{
    // Sets the soft and the hard limit together, so the process cannot raise its soft limit above
    // 5 without privilege.
    const struct rlimit stLimit = {5, 5};
    if (setrlimit(RLIMIT_RTPRIO, &stLimit) != 0)
    {
        fprintf(stderr, "setrlimit failed\n");
        // Each failure has its own exit code: 2 for the limit, 3 for a thread that did not run, 4
        // for wrong scheduling. _exit ends the process at once, without exit handlers or static
        // destructors.
        _exit(2);
    }
    // Root may always schedule in real time: the capability goes, as a user has none.
    __user_cap_header_struct stHeader = {_LINUX_CAPABILITY_VERSION_3, 0};
    // Version 3 of the capability interface passes 64 bits as two 32-bit halves, so the kernel
    // reads and writes two elements.
    __user_cap_data_struct astData[2] = {};
    if (syscall(SYS_capget, &stHeader, astData) == 0)
    {
        // The bit has to leave both sets: the effective set must stay within the permitted one,
        // and a capability that is still permitted could be switched on again. The threads started
        // below inherit the reduced sets from this one.
        astData[0].effective &= ~(1u << CAP_SYS_NICE);
        astData[0].permitted &= ~(1u << CAP_SYS_NICE);
        syscall(SYS_capset, &stHeader, astData);
    }
    // Read after the limit and the capability have changed, so that it is the priority this
    // restricted process would use.
    const int nAudio = platform::AudioThreadPriority();
    int nPrevious = 0;
    for (int i = CThread::eLOWEST; i <= CThread::eHIGHEST; ++i)
    {
        SSchedulingSeen seen;
        CThread thread;
        if (thread.StartThread(&RecordScheduling, &seen, "Class", 0, static_cast<CThread::EPriority>(i)) != resS_OK ||
            thread.Join(nullptr) != resS_OK)
        {
            fprintf(stderr, "class %d did not run\n", i);
            _exit(3);
        }
        fprintf(stderr, "class %d: policy %d priority %d (audio thread %d)\n", i, seen.nPolicy, seen.nPriority, nAudio);
        // Equal neighbours must pass, because a low limit leaves too few levels: an audio priority
        // of 5 gives 1, 2, 3, 3, 4 in the table above. Only a class that falls below the one
        // before it, or rises above the audio thread, is an error.
        if (seen.nPolicy != SCHED_RR || seen.nPriority > nAudio || seen.nPriority < nPrevious)
        {
            _exit(4);
        }
        nPrevious = seen.nPriority;
    }
    _exit(0);
}

TEST_F(CThreadTest, UnderARealTimeLimitOf5EveryClassRunsAtOrBelowTheAudioThreadInOrder)
{
    struct rlimit stLimit;
    ASSERT_EQ(0, getrlimit(RLIMIT_RTPRIO, &stLimit));
    __user_cap_header_struct stHeader = {_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct astData[2] = {};
    const bool bMayRaise =
        syscall(SYS_capget, &stHeader, astData) == 0 && (astData[0].effective & (1u << CAP_SYS_RESOURCE)) != 0;
    // The child must set its hard limit to 5. Lowering it needs no privilege, but raising it takes
    // CAP_SYS_RESOURCE, so the test is skipped only when the limit is below 5 and that capability
    // is absent.
    if (!bMayRaise && stLimit.rlim_max != RLIM_INFINITY && stLimit.rlim_max < 5)
    {
        GTEST_SKIP() << "RLIMIT_RTPRIO's hard limit is " << stLimit.rlim_max
                     << " and this process may not raise it (no CAP_SYS_RESOURCE)";
    }
    // In this style the child runs the test binary afresh up to the death statement instead of
    // going on from a bare fork, which matters in a process that may have threads. The lowered
    // limit and dropped capability stay in the child.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The pattern is searched for in the child's stderr. Class 4 is the last one reported, so a
    // match together with exit code 0 shows that the loop reached its end.
    EXPECT_EXIT(RunEveryClassUnderARealTimeLimitOf5(), ::testing::ExitedWithCode(0), "class 4: policy 2");
}

TEST_F(CThreadTest, StackSizeZeroIsRecordedAsTheDefault)
{
    CThread thread;
    ASSERT_EQ(resS_OK, thread.StartThread(&ReturnArgument, nullptr, "Stack", 0, CThread::eNORMAL));
    EXPECT_EQ(CThread::uDEFAULT_STACK_SIZE, thread.GetStackSize());
    ASSERT_EQ(resS_OK, thread.Join(nullptr));
    // A second start on the same object must replace the recorded size, and a size other than 0 is
    // kept as given.
    ASSERT_EQ(resS_OK, thread.StartThread(&ReturnArgument, nullptr, "Stack", 65536, CThread::eNORMAL));
    EXPECT_EQ(65536u, thread.GetStackSize());
}

TEST_F(CThreadTest, JoinGivesTheExitValueAndTheObjectCanBeStartedAgain)
{
    CThread thread;
    int anValues[2] = {};
    // Each round passes a different address, so an exit value left over from the first run would
    // be noticed in the second.
    for (int& rValue : anValues)
    {
        ASSERT_EQ(resS_OK, thread.StartThread(&ReturnArgument, &rValue, "Again", 0, CThread::eNORMAL));
        void* pExit = nullptr;
        ASSERT_EQ(resS_OK, thread.Join(&pExit));
        EXPECT_EQ(&rValue, pExit);
        EXPECT_EQ(CThread::eIDLE, thread.GetState());
    }
    // Joining an idle object succeeds at once.
    EXPECT_EQ(resS_OK, thread.Join(nullptr));
}

// The first routine blocks until it is released, and the release comes from another thread because
// the second StartThread may already be waiting for the first run. When that call returns,
// bFirstDone must be set: a start that did not join would most likely return too early.
TEST_F(CThreadTest, StartJoinsTheEarlierRunFirst)
{
    CThread thread;
    CBinarySemaphore release;
    std::atomic<bool> bFirstDone{false};
    struct SArgs
    {
        CBinarySemaphore* pRelease;
        std::atomic<bool>* pbDone;
    } args{&release, &bFirstDone};
    auto first = [](void* pArg) -> void* {
        SArgs* p = static_cast<SArgs*>(pArg);
        p->pRelease->Wait();
        *p->pbDone = true;
        return nullptr;
    };
    ASSERT_EQ(resS_OK, thread.StartThread(first, &args, "First", 0, CThread::eNORMAL));
    std::thread releaser([&] { release.Signal(); });
    ASSERT_EQ(resS_OK, thread.StartThread(&ReturnArgument, nullptr, "Second", 0, CThread::eNORMAL));
    EXPECT_TRUE(bFirstDone);
    releaser.join();
    EXPECT_EQ(resS_OK, thread.Join(nullptr));
}

// Carries both results out of the thread. The test reads them only after its own Join, when the
// thread can no longer write them.
struct SSelfJoin
{
    CThread* pThread;
    QvResult resJoin = 0;
    QvResult resRestart = 0;
    CBinarySemaphore* pDone;
};

// The order matters: the Join is refused with its own error and detaches the thread, and the
// restart is then tried while the object is still running this very routine, so it must be refused
// as well.
void* JoinItself(void* pArg)
{
    SSelfJoin* p = static_cast<SSelfJoin*>(pArg);
    p->resJoin = p->pThread->Join(nullptr);
    // Starting again from its own thread would wait for its own end.
    p->resRestart = p->pThread->StartThread(&ReturnArgument, nullptr, "Restart", 0, CThread::eNORMAL);
    return nullptr;
}

// Both args and the CThread live on the test's stack, so the outside Join is also what keeps them
// alive until the detached thread has finished. After it the object is idle like any other joined
// one.
TEST_F(CThreadTest, JoinFromItsOwnThreadDetachesIt)
{
    CThread thread;
    SSelfJoin args{&thread, 0, 0, nullptr};
    ASSERT_EQ(resS_OK, thread.StartThread(&JoinItself, &args, "Self", 0, CThread::eNORMAL));
    // The outside Join still waits for the end of the (now detached) thread.
    EXPECT_EQ(resS_OK, thread.Join(nullptr));
    EXPECT_EQ(resFE_TARVOFW_THREAD_JOIN_SELF, args.resJoin);
    EXPECT_EQ(resFE_INVALID_STATE, args.resRestart);
    EXPECT_EQ(CThread::eIDLE, thread.GetState());
}

// Receives the address of a pointer, not the object itself, and copies the pointer out before the
// object goes.
void* DeleteItself(void* pArg)
{
    CThread* pThread = *static_cast<CThread**>(pArg);
    // Destroyed from its own thread: the thread's end must not touch the freed object.
    delete pThread;
    return nullptr;
}

TEST_F(CThreadTest, DestroyedFromItsOwnThreadItIsForgottenAtThreadEnd)
{
    // Once the thread has started it may already have deleted the object, so the test does not use
    // pThread again. With no object left to join, FinalizeCThread is the only way to wait for the
    // end, and it also keeps pArg alive long enough.
    CThread* pThread = new CThread;
    CThread* pArg = pThread;
    ASSERT_EQ(resS_OK, pThread->StartThread(&DeleteItself, &pArg, "Delete", 0, CThread::eNORMAL));
    // The module's finaliser waits for the thread's end; the sanitizers watch that end.
    EXPECT_EQ(resS_OK, FinalizeCThread());
    EXPECT_EQ(resS_OK, InitializeCThread());
}

// ---- Identifiers ----

TEST_F(CThreadTest, IdentifiersAreStablePerThreadAndDistinct)
{
    unsigned uMain = CThread::GetCurrentId();
    EXPECT_NE(0u, uMain);
    EXPECT_EQ(uMain, CThread::GetCurrentId());

    unsigned uForeign = 0;
    // A thread that was not started through CThread must still get an identifier of its own.
    std::thread foreign([&] { uForeign = CThread::GetCurrentId(); });
    foreign.join();

    struct SSeen
    {
        unsigned uId;
    } seen{0};
    CThread thread;
    auto routine = [](void* pArg) -> void* {
        static_cast<SSeen*>(pArg)->uId = CThread::GetCurrentId();
        return nullptr;
    };
    ASSERT_EQ(resS_OK, thread.StartThread(routine, &seen, "Id", 0, CThread::eNORMAL));
    ASSERT_EQ(resS_OK, thread.Join(nullptr));
    EXPECT_EQ(thread.GetThreadId(), seen.uId);
    // A set drops duplicates, so a size of 3 shows that the main, the foreign and the CThread
    // identifiers all differ. Zero is reserved for "no identifier", which is what a caller gets
    // without the module.
    std::set<unsigned> ids{uMain, uForeign, seen.uId};
    EXPECT_EQ(3u, ids.size());
    EXPECT_EQ(0u, ids.count(0));
}

// Uses TEST and not the KernelTest fixture, so the module is not initialised here. Creating and
// deleting keys still works; the calls that need a record for the current thread report it as
// unavailable, and the identifier is 0.
TEST(CThreadModule, ThreadServicesNeedTheModule)
{
    unsigned uKey = 0;
    ASSERT_EQ(resS_OK, CThread::CreateKey(nullptr, uKey));
    void* pValue = nullptr;
    EXPECT_EQ(0u, CThread::GetCurrentId());
    EXPECT_EQ(resFE_TARVOFW_THREAD_TSD_UNAVAILABLE, CThread::SetSpecific(uKey, &uKey));
    EXPECT_EQ(resFE_TARVOFW_THREAD_TSD_UNAVAILABLE, CThread::GetSpecific(uKey, pValue));
    // A thread started without the module still runs and is joined.
    CThread thread;
    int nValue = 0;
    ASSERT_EQ(resS_OK, thread.StartThread(&ReturnArgument, &nValue, "NoModule", 0, CThread::eNORMAL));
    void* pExit = nullptr;
    EXPECT_EQ(resS_OK, thread.Join(&pExit));
    EXPECT_EQ(&nValue, pExit);
    EXPECT_EQ(resS_OK, CThread::DeleteKey(uKey));
}

// ---- Thread-specific data ----

std::mutex gs_destroyedMutex;
// Filled by key destructors, which run on whichever thread is ending, so access goes through the
// mutex above.
std::vector<int> gs_vecDestroyed;

// Records the number and not the pointer. The int must therefore still exist when the thread ends,
// which holds as the tests keep it until after Join or the finaliser.
void RecordDestroyed(void* pValue)
{
    std::lock_guard<std::mutex> lock(gs_destroyedMutex);
    gs_vecDestroyed.push_back(*static_cast<int*>(pValue));
}

// Swapping with an empty vector also clears the record, so each call returns only what was
// destroyed since the last one. Sorting makes the result independent of the order in which threads
// end.
std::vector<int> TakeDestroyed()
{
    std::lock_guard<std::mutex> lock(gs_destroyedMutex);
    std::vector<int> vec;
    vec.swap(gs_vecDestroyed);
    std::sort(vec.begin(), vec.end());
    return vec;
}

class CThreadSpecificData : public KernelTest
{
protected:
    void SetUp() override
    {
        KernelTest::SetUp();
        // Throws away anything an earlier test left behind, so that each test compares only its
        // own values.
        TakeDestroyed();
    }
};

struct SKeyUse
{
    unsigned uKey;
    int* pnValue;
    QvResult resSet = 1;
    QvResult resGet = 1;
    void* pRead = nullptr;
};

// Reads the value back on the thread that set it, since another thread would see its own value for
// the same key.
void* SetAndRead(void* pArg)
{
    SKeyUse* p = static_cast<SKeyUse*>(pArg);
    p->resSet = CThread::SetSpecific(p->uKey, p->pnValue);
    p->resGet = CThread::GetSpecific(p->uKey, p->pRead);
    return nullptr;
}

// The same key holds 1 on the main thread and 2 on the started one. After Join only 2 has been
// destroyed and the main thread still reads its own pointer; 1 follows when the module is
// finalised.
TEST_F(CThreadSpecificData, ValuesArePerThreadAndDestroyedBeforeJoinReturns)
{
    unsigned uKey = 0;
    ASSERT_EQ(resS_OK, CThread::CreateKey(&RecordDestroyed, uKey));
    int nMain = 1;
    ASSERT_EQ(resS_OK, CThread::SetSpecific(uKey, &nMain));

    int nOther = 2;
    SKeyUse use{uKey, &nOther};
    CThread thread;
    ASSERT_EQ(resS_OK, thread.StartThread(&SetAndRead, &use, "Tsd", 0, CThread::eNORMAL));
    ASSERT_EQ(resS_OK, thread.Join(nullptr));
    EXPECT_EQ(resS_OK, use.resSet);
    EXPECT_EQ(resS_OK, use.resGet);
    EXPECT_EQ(&nOther, use.pRead);
    // Join waits for the complete end of the thread, destructors included.
    EXPECT_EQ(std::vector<int>{2}, TakeDestroyed());

    void* pValue = nullptr;
    ASSERT_EQ(resS_OK, CThread::GetSpecific(uKey, pValue));
    EXPECT_EQ(&nMain, pValue);
    // The main thread's record is released by the module's finaliser, destructor included.
    FinalizeCThread();
    EXPECT_EQ(std::vector<int>{1}, TakeDestroyed());
    InitializeCThread();
}

TEST_F(CThreadSpecificData, UnknownAndDeletedKeysAreNotFound)
{
    // Starts as a pointer that is not null, so the null read further down for a key without a
    // value must have been written by GetSpecific.
    void* pValue = &pValue;
    EXPECT_EQ(resFE_TARVOFW_THREAD_TSD_KEY_NOT_FOUND, CThread::GetSpecific(12345, pValue));
    EXPECT_EQ(resFE_TARVOFW_THREAD_TSD_KEY_NOT_FOUND, CThread::SetSpecific(12345, pValue));
    EXPECT_EQ(resFE_TARVOFW_THREAD_TSD_KEY_NOT_FOUND, CThread::DeleteKey(12345));
    EXPECT_EQ(resFE_TARVOFW_THREAD_TSD_KEY_NOT_FOUND, CThread::GetSpecific(0, pValue));

    unsigned uFirst = 0;
    unsigned uSecond = 0;
    ASSERT_EQ(resS_OK, CThread::CreateKey(nullptr, uFirst));
    ASSERT_EQ(resS_OK, CThread::CreateKey(nullptr, uSecond));
    EXPECT_NE(0u, uFirst);
    EXPECT_GT(uSecond, uFirst);
    EXPECT_EQ(resS_OK, CThread::GetSpecific(uFirst, pValue));
    EXPECT_EQ(nullptr, pValue);
    EXPECT_EQ(resS_OK, CThread::DeleteKey(uFirst));
    EXPECT_EQ(resFE_TARVOFW_THREAD_TSD_KEY_NOT_FOUND, CThread::GetSpecific(uFirst, pValue));
    EXPECT_EQ(resFE_TARVOFW_THREAD_TSD_KEY_NOT_FOUND, CThread::DeleteKey(uFirst));
    // Numbers are never reused.
    unsigned uThird = 0;
    ASSERT_EQ(resS_OK, CThread::CreateKey(nullptr, uThird));
    // The first key is deleted by now, so a number taken from a free list would be smaller than
    // the second and fail here.
    EXPECT_GT(uThird, uSecond);
}

struct SNullCase
{
    unsigned uKey;
    int* pnFirst;      // set first when not null
    bool bClearAfter;  // then set null
    QvResult resClear = 1;
    // Starts not null for the same reason: a null found afterwards was really delivered by the
    // read.
    void* pRead = &pRead;
};

// Does the optional set, the optional clear and the read on one thread, so all three work on the
// same record.
void* SetThenClear(void* pArg)
{
    SNullCase* p = static_cast<SNullCase*>(pArg);
    if (p->pnFirst != nullptr)
    {
        CThread::SetSpecific(p->uKey, p->pnFirst);
    }
    if (p->bClearAfter)
    {
        p->resClear = CThread::SetSpecific(p->uKey, nullptr);
    }
    CThread::GetSpecific(p->uKey, p->pRead);
    return nullptr;
}

TEST_F(CThreadSpecificData, ClearingAValueDropsItWithoutItsDestructor)
{
    unsigned uKey = 0;
    ASSERT_EQ(resS_OK, CThread::CreateKey(&RecordDestroyed, uKey));
    int nValue = 7;
    // A value set and cleared again: no destructor at thread end.
    SNullCase cleared{uKey, &nValue, true};
    // A null set on a thread without a value: an entry holding null, no destructor.
    SNullCase nullOnly{uKey, nullptr, true};
    for (SNullCase* p : {&cleared, &nullOnly})
    {
        CThread thread;
        ASSERT_EQ(resS_OK, thread.StartThread(&SetThenClear, p, "Null", 0, CThread::eNORMAL));
        ASSERT_EQ(resS_OK, thread.Join(nullptr));
        EXPECT_EQ(resS_OK, p->resClear);
        EXPECT_EQ(nullptr, p->pRead);
    }
    // Both threads have ended completely by now, so an empty list means that neither the cleared 7
    // nor the null entry reached the destructor.
    EXPECT_TRUE(TakeDestroyed().empty());
    EXPECT_EQ(resS_OK, CThread::DeleteKey(uKey));
}

// Two semaphores give the test control over the thread: holding tells that the value is set,
// release lets the thread end.
struct SHolder
{
    unsigned uKey;
    int nValue;
    CBinarySemaphore holding;
    CBinarySemaphore release;
};

void* HoldValue(void* pArg)
{
    SHolder* p = static_cast<SHolder*>(pArg);
    CThread::SetSpecific(p->uKey, &p->nValue);
    p->holding.Signal();
    p->release.Wait();
    return nullptr;
}

// Both values must be in place before the key is deleted, hence the two waits. Deleting hides the
// key from GetSpecific at once, but the destructor still runs for each thread at its own end:
// first 10 alone after A is joined, then 20 after B. A's end must not take B's value with it.
TEST_F(CThreadSpecificData, KeyDeletedWhileThreadsHoldValuesStillDestroysThem)
{
    unsigned uKey = 0;
    ASSERT_EQ(resS_OK, CThread::CreateKey(&RecordDestroyed, uKey));
    SHolder a{uKey, 10, {}, {}};
    SHolder b{uKey, 20, {}, {}};
    CThread threadA;
    CThread threadB;
    ASSERT_EQ(resS_OK, threadA.StartThread(&HoldValue, &a, "A", 0, CThread::eNORMAL));
    ASSERT_EQ(resS_OK, threadB.StartThread(&HoldValue, &b, "B", 0, CThread::eNORMAL));
    a.holding.Wait();
    b.holding.Wait();
    ASSERT_EQ(resS_OK, CThread::DeleteKey(uKey));
    void* pValue = nullptr;
    EXPECT_EQ(resFE_TARVOFW_THREAD_TSD_KEY_NOT_FOUND, CThread::GetSpecific(uKey, pValue));
    a.release.Signal();
    ASSERT_EQ(resS_OK, threadA.Join(nullptr));
    EXPECT_EQ(std::vector<int>{10}, TakeDestroyed());
    b.release.Signal();
    ASSERT_EQ(resS_OK, threadB.Join(nullptr));
    EXPECT_EQ(std::vector<int>{20}, TakeDestroyed());
}

// The destructor receives nothing but the value, so the key and the findings have to travel
// through globals.
unsigned gs_uKeyForReentry = 0;
std::atomic<unsigned> gs_uIdSeenInDestructor{0};
std::atomic<bool> gs_bValueSeenInDestructor{false};

// Calls back into the thread services while the record is being torn down. It needs the identifier
// to be that of the ending thread, and a read of its own key to succeed with null, not to fail or
// return the value once more.
void DestructorThatUsesTheThreadServices(void* pValue)
{
    gs_uIdSeenInDestructor = CThread::GetCurrentId();
    void* pStill = nullptr;
    // The entry being destroyed is gone already; the record itself is still the thread's.
    gs_bValueSeenInDestructor = CThread::GetSpecific(gs_uKeyForReentry, pStill) == resS_OK && pStill == nullptr;
    (void)pValue;
}

TEST_F(CThreadSpecificData, DestructorsRunWithTheThreadsRecordStillCurrent)
{
    ASSERT_EQ(resS_OK, CThread::CreateKey(&DestructorThatUsesTheThreadServices, gs_uKeyForReentry));
    int nValue = 3;
    SKeyUse use{gs_uKeyForReentry, &nValue};
    CThread thread;
    ASSERT_EQ(resS_OK, thread.StartThread(&SetAndRead, &use, "Reentry", 0, CThread::eNORMAL));
    ASSERT_EQ(resS_OK, thread.Join(nullptr));
    // The object keeps its thread identifier after Join, so it can be compared with the one the
    // destructor saw.
    EXPECT_EQ(thread.GetThreadId(), gs_uIdSeenInDestructor.load());
    EXPECT_TRUE(gs_bValueSeenInDestructor);
    EXPECT_EQ(resS_OK, CThread::DeleteKey(gs_uKeyForReentry));
}

// ---- The module's finaliser ----

struct SEnding
{
    unsigned uKey;
    CBinarySemaphore release;
    std::atomic<bool> bEnded{false};
};

// Sets the flag from the key destructor and not from the routine, so it marks the end of the
// thread's bookkeeping and not just the routine's return.
void MarkEnded(void* pValue)
{
    static_cast<SEnding*>(pValue)->bEnded = true;
}

void* WaitThenEnd(void* pArg)
{
    SEnding* p = static_cast<SEnding*>(pArg);
    // The key destructor runs at the very end of the thread's bookkeeping.
    CThread::SetSpecific(p->uKey, p);
    p->release.Wait();
    return nullptr;
}

TEST_F(CThreadTest, FinaliserReturnsOnlyAfterEveryStartedThreadHasEnded)
{
    SEnding ending;
    ASSERT_EQ(resS_OK, CThread::CreateKey(&MarkEnded, ending.uKey));
    CThread thread;
    ASSERT_EQ(resS_OK, thread.StartThread(&WaitThenEnd, &ending, "Ending", 0, CThread::eNORMAL));

    std::atomic<bool> bEndedWhenFinalized{false};
    CBinarySemaphore finalizing;
    // The finaliser blocks until the started thread has ended, and that thread waits for a release
    // from here, so finalising on this thread would hang.
    std::thread finalizer([&] {
        finalizing.Signal();
        FinalizeCThread();
        // Read straight after the finaliser returns. A later read could find the flag set even if
        // the finaliser had come back too early.
        bEndedWhenFinalized = ending.bEnded.load();
    });
    // Shows only that the finalizer thread is running, not that it is already inside
    // FinalizeCThread. The check holds in either order.
    finalizing.Wait();
    ending.release.Signal();
    finalizer.join();
    EXPECT_TRUE(bEndedWhenFinalized);
    EXPECT_EQ(resS_OK, thread.Join(nullptr));
    EXPECT_EQ(resS_OK, InitializeCThread());
}

TEST_F(CThreadTest, ManyThreadsStartAndEndConcurrently)
{
    constexpr int nTHREADS = 8;
    CThread aThreads[nTHREADS];
    int anValues[nTHREADS];
    for (int i = 0; i < nTHREADS; ++i)
    {
        anValues[i] = i;
        // All eight threads are started before the first is joined, so their lives can overlap.
        // The remainder gives the classes 0 to 4 and then 0 to 2 again.
        ASSERT_EQ(resS_OK, aThreads[i].StartThread(&ReturnArgument, &anValues[i], "Many", 0,
                                                   static_cast<CThread::EPriority>(i % 5)));
    }
    std::set<unsigned> ids;
    for (int i = 0; i < nTHREADS; ++i)
    {
        void* pExit = nullptr;
        ASSERT_EQ(resS_OK, aThreads[i].Join(&pExit));
        // Each object must deliver the address given to its own thread, so exit values mixed up
        // between threads are caught here.
        EXPECT_EQ(&anValues[i], pExit);
        ids.insert(aThreads[i].GetThreadId());
    }
    EXPECT_EQ(static_cast<size_t>(nTHREADS), ids.size());
}

}  // namespace
