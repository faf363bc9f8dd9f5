/*
 * Checks how a servicing thread delivers posted messages and handles timer calls made from other
 * threads. Most tests start a thread with a loop of its own, post to it through a manager that
 * wraps a lambda, and compare what the lambda captured. A waiting post doubles as the
 * synchronisation point: once it returns, its handler has run, so captured data can be read
 * without a lock. Marshalers come from a pool and belong to the servicing thread after a
 * successful post, but stay with the caller after a failed one; the fixture's tear-down compares
 * the pool count to catch leaks.
 */
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "ServicingThreadTestSupport.h"
#include "base/mainloop/CMainLoop.h"

namespace
{
// Runs a function for every message it is given.
class CFunctionMgr : public IMessageServiceMgr
{
public:
    explicit CFunctionMgr(std::function<void(bool, unsigned, CMarshaler*)> fn) : m_fn(std::move(fn)) {}
    void EvMessageServiceMgrAwaken(bool bPosterWaits, unsigned uMessage, CMarshaler* pParameters) override
    {
        m_fn(bPosterWaits, uMessage, pParameters);
    }

private:
    std::function<void(bool, unsigned, CMarshaler*)> m_fn;
};

// Takes a marshaler from the pool and writes both values, even when the second is left at 0. A
// reader therefore extracts two unsigned values in the same order. The caller owns the result
// until a post accepts it.
CMarshaler* Pack(unsigned uA, unsigned uB = 0)
{
    CMarshaler* pMarshaler = CPool<CMarshaler>::New();
    *pMarshaler << uA << uB;
    return pMarshaler;
}

class CServicingThreadMessagesTest : public ServicingThreadTest
{
protected:
    // A servicing thread running in a thread of its own.
    CServicingThread* StartOwnThread(const char* pszName)
    {
        CServicingThread* pThread = NewServicingThread();
        // This overload of Activate gives the loop its own thread, whereas Pump() drives it from
        // the test. EXPECT is used because the ASSERT macros return without a value and so cannot
        // appear in a function that returns a pointer.
        EXPECT_EQ(resS_OK, pThread->Activate(pszName, 0, CThread::eNORMAL));
        return pThread;
    }
};

TEST_F(CServicingThreadMessagesTest, PostsWithoutWaitRunInOrderAndGiveTheirParametersBack)
{
    CServicingThread* pThread = StartOwnThread("Ordered");
    // Filled on the servicing thread and read by the test only after the waiting post below has
    // returned.
    std::vector<unsigned> vecSeen;
    std::atomic<bool> bWaitFlagSeen(false);
    CFunctionMgr mgr([&](bool bPosterWaits, unsigned uMessage, CMarshaler* pParameters) {
        // The last post carries null parameters, so this return must come before the extraction
        // below.
        if (uMessage == 100)
        {
            return;  // the final synchronising post
        }
        bWaitFlagSeen = bWaitFlagSeen || bPosterWaits;
        unsigned uA = 0;
        unsigned uB = 0;
        *pParameters >> uA >> uB;
        vecSeen.push_back(uA);
    });
    for (unsigned i = 0; i < 10; ++i)
    {
        // No delete follows because an accepted post takes the marshaler over; the tear-down check
        // on the pool count shows that it went back.
        ASSERT_EQ(resS_OK, pThread->PostMessage(&mgr, false, i, Pack(i)));
    }
    // Queued behind the ten others and waited for, so when it returns they have all been handled.
    ASSERT_EQ(resS_OK, pThread->PostMessage(&mgr, true, 100, nullptr));
    EXPECT_EQ((std::vector<unsigned>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}), vecSeen);
    EXPECT_FALSE(bWaitFlagSeen);
    ReleaseServicingThread(pThread);
}

// Each poster numbers its own posts from 0, and the handler tracks the next number expected from
// each. Posts of different posters may interleave freely; only the order within one poster is
// checked, over 4 * 100000 = 400000 messages.
TEST_F(CServicingThreadMessagesTest, FourPostersKeepTheirOrderAcrossManyPosts)
{
    const unsigned uPosters = 4;
    const unsigned uPostsEach = 100000;
    CServicingThread* pThread = StartOwnThread("Many");
    std::vector<unsigned> vecNext(uPosters, 0);
    unsigned uOutOfOrder = 0;
    unsigned uHandled = 0;
    CFunctionMgr mgr([&](bool, unsigned uMessage, CMarshaler* pParameters) {
        if (pParameters == nullptr)
        {
            return;
        }
        unsigned uPoster = 0;
        unsigned uSequence = 0;
        *pParameters >> uPoster >> uSequence;
        // The message number repeats the poster's index, so parameters delivered with the wrong
        // message are counted too. If poster 2 should send 5 but 7 arrives, that is one error, and
        // the next line then expects 8, so one gap is not counted again for each later post.
        uOutOfOrder += (uPoster != uMessage || vecNext[uPoster] != uSequence) ? 1 : 0;
        vecNext[uPoster] = uSequence + 1;
        ++uHandled;
    });
    std::vector<std::thread> vecPosters;
    std::atomic<unsigned> uFailures(0);
    for (unsigned uPoster = 0; uPoster < uPosters; ++uPoster)
    {
        // The poster index is captured by value because the loop variable changes while the
        // threads run; everything else is shared by reference.
        vecPosters.emplace_back([&, uPoster] {
            for (unsigned i = 0; i < uPostsEach; ++i)
            {
                CMarshaler* pMarshaler = Pack(uPoster, i);
                // A refused post leaves the marshaler with this thread, which has to give it back
                // to the pool itself. The failure count is atomic since four threads may raise it.
                if (QV_FAILED(pThread->PostMessage(&mgr, false, uPoster, pMarshaler)))
                {
                    ++uFailures;
                    pMarshaler->ReleaseSegments();
                    CPool<CMarshaler>::Delete(pMarshaler);
                }
            }
        });
    }
    // Joining first guarantees that the waiting post below is queued after the last post of each
    // poster, so its return means the whole load was handled.
    for (std::thread& rThread : vecPosters)
    {
        rThread.join();
    }
    ASSERT_EQ(resS_OK, pThread->PostMessage(&mgr, true, 0, nullptr));
    EXPECT_EQ(0u, uFailures.load());
    EXPECT_EQ(uPosters * uPostsEach, uHandled);
    EXPECT_EQ(0u, uOutOfOrder);
    ReleaseServicingThread(pThread);
}

// A handler that waits for its own loop would wait for ever if the inner message were queued,
// since the loop is busy running that handler. The inner post must therefore call the manager
// directly and return its result, which gives the calls (1, true) and then (2, true).
TEST_F(CServicingThreadMessagesTest, WaitingPostFromTheLoopItselfRunsAtOnce)
{
    CServicingThread* pThread = StartOwnThread("Self");
    CTraceRecorder trace(&g_stFrameworkServicingThreadCServicingThreadMessageService);
    std::vector<std::pair<unsigned, bool>> vecCalls;
    // Starts at a value other than the expected 0, so a handler that never got that far cannot
    // pass the check.
    unsigned uQueuedDuringInner = 99;
    QvResult resInner = resFE_FAIL;
    // The lambda posts to the very manager built from it, so it reaches it through a pointer set
    // once the manager exists.
    CFunctionMgr* pMgr = nullptr;
    CFunctionMgr mgr([&](bool bPosterWaits, unsigned uMessage, CMarshaler*) {
        vecCalls.emplace_back(uMessage, bPosterWaits);
        if (uMessage == 1)
        {
            resInner = pThread->PostMessage(pMgr, true, 2, nullptr);
            uQueuedDuringInner = pThread->GetQueuedMessageCount();
        }
    });
    pMgr = &mgr;
    ASSERT_EQ(resS_OK, pThread->PostMessage(&mgr, true, 1, nullptr));
    EXPECT_EQ(resS_OK, resInner);
    ASSERT_EQ(2u, vecCalls.size());
    EXPECT_EQ(std::make_pair(2u, true), vecCalls[1]) << "the inner post ran inside the outer handler";
    EXPECT_EQ(0u, uQueuedDuringInner);
    // Running the inner post directly is the normal path for the loop's own thread and must not be
    // reported as a dead lock.
    EXPECT_EQ(0u, trace.Count("Dead lock found and fixed."));
    ReleaseServicingThread(pThread);
}

// The test waits on A with message 1, A's handler waits on B with message 2, and B's handler waits
// on A with message 3. A is blocked, so message 3 can only complete if B's thread runs A's handler
// itself. That unwinds the chain: 3 returns to B, 2 to A and 1 to the test.
TEST_F(CServicingThreadMessagesTest, TwoThreadsWaitingOnEachOtherResolveTheDeadLock)
{
    CServicingThread* pA = StartOwnThread("A");
    CServicingThread* pB = StartOwnThread("B");
    CTraceRecorder trace(&g_stFrameworkServicingThreadCServicingThreadMessageService);
    std::atomic<unsigned> uThirdRanOn(0);
    std::atomic<unsigned> uBId(0);
    QvResult resAtoB = resFE_FAIL;
    QvResult resBtoA = resFE_FAIL;
    CFunctionMgr* pMgrA = nullptr;
    CFunctionMgr mgrB([&](bool, unsigned, CMarshaler*) {
        uBId = CThread::GetCurrentId();
        resBtoA = pA->PostMessage(pMgrA, true, 3, nullptr);
    });
    CFunctionMgr mgrA([&](bool, unsigned uMessage, CMarshaler*) {
        if (uMessage == 1)
        {
            resAtoB = pB->PostMessage(&mgrB, true, 2, nullptr);
        }
        else
        {
            // Reached for message 3 only; records which thread ran it.
            uThirdRanOn = CThread::GetCurrentId();
        }
    });
    pMgrA = &mgrA;
    ASSERT_EQ(resS_OK, pA->PostMessage(&mgrA, true, 1, nullptr));
    EXPECT_EQ(resS_OK, resAtoB);
    EXPECT_EQ(resS_OK, resBtoA);
    // Both identifiers start at 0, so equality alone would prove little; the two result checks
    // above show that both inner posts really completed.
    EXPECT_EQ(uBId.load(), uThirdRanOn.load()) << "A's handler ran on B's thread";
    EXPECT_EQ(1u, trace.Count("Dead lock found and fixed."));
    ReleaseServicingThread(pA);
    ReleaseServicingThread(pB);
}

// The main thread waiting for a handler that itself waits for the main loop (as an audio-session
// operation does) keeps running the loop's sources meanwhile.
TEST_F(CServicingThreadMessagesTest, TheMainThreadWaitingForAHandlerServesTheMainLoop)
{
    CServicingThread* pThread = StartOwnThread("Handler");
    platform::CMainLoop& rLoop = platform::CMainLoop::Main();
    // Makes the test's thread the one that serves the main loop, so that its waiting post below
    // has sources to run.
    rLoop.AttachCurrentThread();
    std::atomic<bool> bPerformed(false);
    platform::CMainLoopSource source([](void* pContext) { *static_cast<std::atomic<bool>*>(pContext) = true; },
                                     &bPerformed);
    ASSERT_TRUE(rLoop.AddSource(source));
    bool bServed = false;
    CFunctionMgr mgr([&](bool, unsigned, CMarshaler*) {
        // Signalled from the servicing thread while the test's thread is blocked in PostMessage;
        // the flag can only turn true if that wait runs the source.
        rLoop.SignalSource(source);
        // Bounded: a main thread that only sleeps fails the test rather than hangs it.
        const auto tEnd = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!bPerformed && std::chrono::steady_clock::now() < tEnd)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        bServed = bPerformed;
    });
    ASSERT_EQ(resS_OK, pThread->PostMessage(&mgr, true, 1, nullptr));
    EXPECT_TRUE(bServed);
    // The source is a local object and has to leave the loop before it goes out of scope.
    rLoop.RemoveSource(source);
    ReleaseServicingThread(pThread);
}

// Every handler waits on the next thread, so the waits nest. The test's post is link 1 and handler
// i makes link i + 2: handlers 0 to 3 make links 2 to 5, which succeed, and handler 4 makes link
// 6, which is refused. The refusal returns as an ordinary result, so the outer links still
// complete.
TEST_F(CServicingThreadMessagesTest, ASixthLinkInAWaitChainIsRefused)
{
    const unsigned uThreads = 6;
    std::vector<CServicingThread*> vecThreads;
    for (unsigned i = 0; i < uThreads; ++i)
    {
        vecThreads.push_back(StartOwnThread("Chain"));
    }
    std::vector<QvResult> vecResults(uThreads, resFE_FAIL);
    CFunctionMgr* pMgr = nullptr;
    CFunctionMgr mgr([&](bool, unsigned uIndex, CMarshaler*) {
        if (uIndex + 1 < uThreads)
        {
            vecResults[uIndex] = vecThreads[uIndex + 1]->PostMessage(pMgr, true, uIndex + 1, nullptr);
        }
    });
    pMgr = &mgr;
    ASSERT_EQ(resS_OK, vecThreads[0]->PostMessage(&mgr, true, 0, nullptr));
    for (unsigned i = 0; i + 2 < uThreads; ++i)
    {
        EXPECT_EQ(resS_OK, vecResults[i]) << "link " << i + 2;
    }
    // Index 4 holds the result of the post to the last thread, whose own handler never runs.
    EXPECT_EQ(resFE_OUT_OF_MEMORY, vecResults[uThreads - 2]) << "the sixth post";
    for (CServicingThread* pThread : vecThreads)
    {
        ReleaseServicingThread(pThread);
    }
}

TEST_F(CServicingThreadMessagesTest, RefusedPostsLeaveTheParametersWithTheCaller)
{
    CServicingThread* pThread = StartOwnThread("Refuse");
    CMarshaler* pMarshaler = Pack(1);
    // Reading the 1 back below shows that the refusal neither consumed nor freed the parameters.
    EXPECT_EQ(resFE_INVALID_ARGUMENT, pThread->PostMessage(nullptr, false, 0, pMarshaler));
    unsigned uA = 0;
    unsigned uB = 0;
    *pMarshaler >> uA >> uB;
    EXPECT_EQ(1u, uA);
    CPool<CMarshaler>::Delete(pMarshaler);

    CAssertRecorder asserts;
    CMarshaler* pUnknown = CPool<CMarshaler>::New();
    // The servicing thread is itself a message manager, and 8 is a number it does not know. The
    // post still succeeds and the complaint comes as a failed assertion. The marshaler was
    // accepted, so the test does not delete it.
    EXPECT_EQ(resS_OK, pThread->PostMessage(static_cast<IMessageServiceMgr*>(pThread), true, 8, pUnknown));
    EXPECT_TRUE(asserts.Saw("0")) << "Unknown Message";
    ReleaseServicingThread(pThread);
}

TEST_F(CServicingThreadMessagesTest, AWaitingPosterIsReleasedWhenItsMessageCanNoLongerRun)
{
    CServicingThread* pThread = NewServicingThread();
    Pump(pThread, 1);  // pumped from this thread from now on
    CFunctionMgr mgr([&](bool, unsigned, CMarshaler*) { ADD_FAILURE() << "never runs"; });
    QvResult resPoster = resS_OK;
    CMarshaler* pMarshaler = Pack(5);
    std::thread poster([&] { resPoster = pThread->PostMessage(&mgr, true, 1, pMarshaler); });
    // Waits until the message is queued, so that the release below meets a poster already
    // depending on it.
    while (pThread->GetQueuedMessageCount() == 0)
    {
        std::this_thread::yield();
    }
    // Nobody pumps it any more: the last release destroys it with the message still queued.
    ReleaseServicingThread(pThread);
    poster.join();
    EXPECT_EQ(resFE_INVALID_STATE, resPoster);
    unsigned uA = 0;
    unsigned uB = 0;
    *pMarshaler >> uA >> uB;
    EXPECT_EQ(5u, uA) << "the parameters came back to the poster";
    CPool<CMarshaler>::Delete(pMarshaler);
}

// Callbacks arrive on the servicing thread while the test reads from its own, so both sides lock,
// and Events() hands out a copy rather than a reference to the guarded vector.
class CStopRecorder : public ITimerServiceMgr
{
public:
    void EvTimerServiceMgrAwaken(bool bStopped, unsigned uTimerId, void*) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_vecEvents.emplace_back(bStopped, uTimerId);
    }
    std::vector<std::pair<bool, unsigned>> Events()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_vecEvents;
    }

private:
    std::mutex m_mutex;
    std::vector<std::pair<bool, unsigned>> m_vecEvents;
};

TEST_F(CServicingThreadMessagesTest, TimerOperationsFromAnotherThreadReturnTheLoopsResult)
{
    CServicingThread* pThread = StartOwnThread("Timers");
    CStopRecorder mgr;
    // An hour-long timeout cannot expire during the test, so each recorded event must be a stop.
    ASSERT_EQ(resS_OK, pThread->StartTimer(&mgr, 7, 3600000, nullptr, ITimerService::ePERIODICITY_ONCE));
    ASSERT_EQ(resS_OK, pThread->StopTimer(&mgr, 7));
    EXPECT_EQ((std::vector<std::pair<bool, unsigned>>{{true, 7}}), mgr.Events()) << "removed before StopTimer returned";
    EXPECT_EQ(resS_OK, pThread->StopTimer(&mgr, 7)) << "a missing timer stops silently";
    // A repeating timer of period 0 is refused, and the caller on another thread gets that very
    // result.
    EXPECT_EQ(resFE_INVALID_ARGUMENT, pThread->StartTimer(&mgr, 8, 0, nullptr, ITimerService::ePERIODICITY_FROM_NOW));
    ASSERT_EQ(resS_OK, pThread->StartTimer(&mgr, 9, 3600000, nullptr, ITimerService::ePERIODICITY_FROM_NOW));
    ASSERT_EQ(resS_OK, pThread->StopAllTimers(&mgr));
    // Just one event was added: the second stop of 7 reported nothing and timer 8 never started.
    EXPECT_EQ((std::vector<std::pair<bool, unsigned>>{{true, 7}, {true, 9}}), mgr.Events());
    ReleaseServicingThread(pThread);
}
}  // namespace
