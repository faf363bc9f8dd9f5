/*
 * Checks the audio session handler, a singleton whose operations run on the main loop's thread.
 * Tests use it in three ways: with a second thread running the loop, with the test thread attached
 * as the main one and turning the loop by hand, or without Initialize, where an operation has
 * already run when the call returns. Run counts, pending and waiting counts and the observers'
 * events show what ran, how often and in which order. The handler and the loop are shared by all
 * the tests here, so state must be reset and observers removed before a test ends.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/audiosession/CDarwinCoreAudioSessionHandler.h"
#include "base/mainloop/CMainLoop.h"
#include "support/TraceLines.h"

namespace
{
typedef CDarwinCoreAudioSessionHandler H;

// The handler joined to the main loop, which a thread of its own runs.
class CMainLoopThread
{
public:
    // Returns only when the loop has its thread and the handler has been initialized through it,
    // so a test can call the handler at once.
    CMainLoopThread()
    {
        m_thread = std::thread([] { platform::CMainLoop::Main().Run(); });
        // Both conditions are needed: the calling thread may itself still count as the main one
        // after an earlier test attached it, and then Initialize below would not go through the
        // new thread.
        while (!platform::CMainLoop::Main().HasMainThread() || platform::CMainLoop::Main().IsMainThread())
        {
            std::this_thread::yield();
        }
        H::GetInstance()->Initialize();
    }
    ~CMainLoopThread()
    {
        // Finalize comes while the loop still runs. Only then is the loop stopped and the thread
        // joined, since destroying a std::thread that is still joinable ends the process.
        H::GetInstance()->Finalize();
        platform::CMainLoop::Main().Stop();
        m_thread.join();
    }

private:
    std::thread m_thread;
};

// Polls every 100 microseconds with no time limit, so the condition must be one that another
// thread is sure to bring about.
void WaitFor(const std::function<bool()>& fnDone)
{
    while (!fnDone())
    {
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
}

// Writes one letter for each event, and the reason number after a route change, so that one string
// comparison checks kinds, count and order together. An interruption, a route change of reason 7
// and a resume give "IC7R".
class CRecordingObserver : public IDarwinCoreAudioSessionObserver
{
public:
    void EvDCASInterrupted() override { m_strEvents += "I"; }
    void EvDCASResumed() override { m_strEvents += "R"; }
    void EvDCASAudioRouteChanged(int nReason, int, int) override { m_strEvents += "C" + std::to_string(nReason); }
    void EvDCASAllMediaStreamsTerminated() override { m_strEvents += "T"; }
    std::string m_strEvents;
};

// Reset on both sides gives every test run counts that start at zero and keeps its route, category
// and interruption from the next one. The tests compare counts with absolute numbers and rely on
// this.
class CDarwinCoreAudioSessionHandlerTest : public ::testing::Test
{
protected:
    void SetUp() override { H::GetInstance()->Reset(); }
    void TearDown() override { H::GetInstance()->Reset(); }
};
}  // namespace

// Two callers wait at the same time for operations of different kinds. A caller woken by the
// other's operation would return too soon, and the counts taken around each call would show it.
TEST_F(CDarwinCoreAudioSessionHandlerTest, TwoThreadsQueuingDifferentOperationsEachReturnAfterTheirOwn)
{
    CMainLoopThread loop;
    H* pHandler = H::GetInstance();
    const unsigned uROUNDS = 10000;
    std::atomic<unsigned> uEarlyReturns{0};
    auto fnMix = [&] {
        for (unsigned i = 0; i < uROUNDS; ++i)
        {
            // Only this thread asks for this kind of operation, so the count can grow between the
            // two reads only through its own call. An equal count afterwards means the call
            // returned before its operation ran.
            const unsigned uBefore = pHandler->GetOperationRunCount(H::eOP_ENABLE_MIX_WITH_OTHERS);
            // The value must differ in every round, because a request that changes nothing runs no
            // operation. Mixing is on after a reset, so round 0 asks for false, round 1 for true,
            // and all 10000 calls count.
            pHandler->EnableMixWithOthers(i % 2 == 0 ? false : true);
            if (pHandler->GetOperationRunCount(H::eOP_ENABLE_MIX_WITH_OTHERS) == uBefore)
            {
                ++uEarlyReturns;
            }
        }
    };
    auto fnCategory = [&] {
        for (unsigned i = 0; i < uROUNDS; ++i)
        {
            const unsigned uBefore = pHandler->GetOperationRunCount(H::eOP_SET_AUDIO_SESSION_CATEGORY);
            // Starts with play and record for the same reason: ambient sound is the category after
            // a reset, and asking for it first would run nothing.
            pHandler->SetAudioSessionCategory(i % 2 == 0 ? H::eDCAS_CATEGORY_PLAY_AND_RECORD
                                                         : H::eDCAS_CATEGORY_AMBIENT_SOUND);
            if (pHandler->GetOperationRunCount(H::eOP_SET_AUDIO_SESSION_CATEGORY) == uBefore)
            {
                ++uEarlyReturns;
            }
        }
    };
    std::thread a(fnMix);
    std::thread b(fnCategory);
    a.join();
    b.join();
    EXPECT_EQ(0u, uEarlyReturns.load());
    // Exact equality also rules out that two requests were merged into one: each caller waits, so
    // it never has two of its own pending.
    EXPECT_EQ(uROUNDS, pHandler->GetOperationRunCount(H::eOP_ENABLE_MIX_WITH_OTHERS));
    EXPECT_EQ(uROUNDS, pHandler->GetOperationRunCount(H::eOP_SET_AUDIO_SESSION_CATEGORY));
    EXPECT_EQ(0u, pHandler->GetPendingOperationCount());
}

TEST_F(CDarwinCoreAudioSessionHandlerTest, ADuplicateQueuesOnceAndWaitsForThePendingOne)
{
    platform::CMainLoop& rLoop = platform::CMainLoop::Main();
    // This thread becomes the main one and turns the loop only through RunOnce, so a queued
    // operation stays pending for as long as the test wants to look at it.
    rLoop.AttachCurrentThread();
    H* pHandler = H::GetInstance();
    ASSERT_EQ(resS_OK, InitializeQvTrace());
    pHandler->Initialize();
    // Initialize was called on the main thread and left nothing in the queue. The turn counted
    // further down therefore holds only the route change.
    ASSERT_EQ(0u, rLoop.RunOnce(0));
    QvTraceSetNewOutputHandler(&test_support::CTraceLines::Handler);
    QvTraceEnableNode("/DarwinHelpers", true);

    std::atomic<int> nReturned{0};
    std::thread first([&] {
        pHandler->SetAudioRoute(H::eDCAS_ROUTE_SPEAKER);
        ++nReturned;
    });
    // The second thread starts only once the first is known to wait. This fixes which request is
    // the pending one and which the duplicate.
    WaitFor([&] { return pHandler->GetWaitingCallerCount() == 1; });
    std::thread second([&] {
        pHandler->SetAudioRoute(H::eDCAS_ROUTE_RECEIVER);
        ++nReturned;
    });
    WaitFor([&] { return pHandler->GetWaitingCallerCount() == 2; });
    // Two callers wait but one operation is queued: the second call joined the pending one, and
    // neither has returned since the loop has not turned.
    EXPECT_EQ(1u, pHandler->GetPendingOperationCount());
    EXPECT_EQ(0, nReturned.load());

    // One turn runs the single operation and must release both callers, or the joins below would
    // never end.
    EXPECT_EQ(1u, rLoop.RunOnce(1000));
    first.join();
    second.join();
    EXPECT_EQ(2, nReturned.load());
    EXPECT_EQ(1u, pHandler->GetOperationRunCount(H::eOP_SET_AUDIO_ROUTE));
    // The one run uses the value asked for last: the speaker of the first caller was replaced by
    // the receiver before the loop turned.
    EXPECT_EQ(H::eDCAS_ROUTE_RECEIVER, pHandler->GetAudioRoute());
    test_support::CTraceLines& rTraces = test_support::CTraceLines::Instance();
    EXPECT_TRUE(rTraces.Contains("::ProcessOnMainRunloop(5)- \"eOP_SET_AUDIO_ROUTE\""));
    EXPECT_TRUE(rTraces.Contains("::ProcessOnMainRunloop-Queuing"));

    pHandler->Finalize();
    QvTraceSetNewOutputHandler(nullptr);
    FinalizeQvTrace();
}

// The voice engine's callback thread reports a missing microphone and goes on at once; the
// observers hear of it on the main thread.
TEST_F(CDarwinCoreAudioSessionHandlerTest, ACaptureDeviceProblemIsQueuedWithoutWaitingAndReachesTheObservers)
{
    platform::CMainLoop& rLoop = platform::CMainLoop::Main();
    rLoop.AttachCurrentThread();
    H* pHandler = H::GetInstance();
    pHandler->Initialize();
    ASSERT_EQ(0u, rLoop.RunOnce(0));
    struct CObserver : IDarwinCoreAudioSessionObserver
    {
        void EvDCASCaptureDeviceProblem() override
        {
            bOnMain = platform::CMainLoop::Main().IsMainThread();
            ++nProblems;
        }
        int nProblems = 0;
        bool bOnMain = false;
    } problems, others;
    // Each observer is registered for one kind of event, so the second one shows that a capture
    // problem is not sent to those who asked only for route changes.
    pHandler->AddObserver(H::eDCAS_CAPTURE_DEVICE_PROBLEM, &problems);
    pHandler->AddObserver(H::eDCAS_ROUTE_CHANGE, &others);

    std::thread engine([&] {
        pHandler->CaptureDeviceProblem();
        pHandler->CaptureDeviceProblem();
    });
    // The loop has not turned yet, so this join can end only if neither report waited for its
    // operation.
    engine.join();
    EXPECT_EQ(0, problems.nProblems) << "nothing runs before the main loop does";
    EXPECT_EQ(0u, pHandler->GetWaitingCallerCount());
    EXPECT_EQ(1u, rLoop.RunOnce(1000));
    EXPECT_EQ(1, problems.nProblems) << "a report still pending is not queued twice";
    EXPECT_TRUE(problems.bOnMain);
    EXPECT_EQ(0, others.nProblems);

    pHandler->RemoveObserver(H::eDCAS_CAPTURE_DEVICE_PROBLEM, &problems);
    pHandler->RemoveObserver(H::eDCAS_ROUTE_CHANGE, &others);
    pHandler->Finalize();
}

// The loop helper's constructor has already waited for Initialize, so its results can be read
// straight away.
TEST_F(CDarwinCoreAudioSessionHandlerTest, InitializeLeavesAnActiveSessionOnTheReceiver)
{
    CMainLoopThread loop;
    H* pHandler = H::GetInstance();
    EXPECT_EQ(1u, pHandler->GetOperationRunCount(H::eOP_INITIALIZE));
    EXPECT_TRUE(pHandler->IsAudioSessionActive());
    EXPECT_TRUE(pHandler->IsAudioInputAvailable());
    EXPECT_EQ(H::eDCAS_ROUTE_RECEIVER, pHandler->GetAudioRoute());
}

// Without Initialize there is no queue to turn, and the run counts can be checked right after each
// call.
TEST_F(CDarwinCoreAudioSessionHandlerTest, OnlyChangesRunAndOnlySpeakerChangesTouchTheOverride)
{
    H* pHandler = H::GetInstance();
    // Going from the receiver to another route involves no speaker: the new route is stored, but
    // no operation runs for it.
    pHandler->SetAudioRoute(H::eDCAS_ROUTE_OTHER);
    EXPECT_EQ(H::eDCAS_ROUTE_OTHER, pHandler->GetAudioRoute());
    EXPECT_EQ(0u, pHandler->GetOperationRunCount(H::eOP_SET_AUDIO_ROUTE));
    // Both steps involve the speaker, first as the new route and then as the old one, which makes
    // two runs.
    pHandler->SetAudioRoute(H::eDCAS_ROUTE_SPEAKER);
    pHandler->SetAudioRoute(H::eDCAS_ROUTE_RECEIVER);
    EXPECT_EQ(2u, pHandler->GetOperationRunCount(H::eOP_SET_AUDIO_ROUTE));

    // All four calls ask for what already holds after a reset, so none of them may run an
    // operation.
    pHandler->SetAudioSessionCategory(H::eDCAS_CATEGORY_AMBIENT_SOUND);
    pHandler->EnableMixWithOthers(true);
    pHandler->EnableOtherAudioShouldDuck(false);
    pHandler->ActivateAudioSession(false);
    EXPECT_EQ(0u, pHandler->GetOperationRunCount(H::eOP_SET_AUDIO_SESSION_CATEGORY));
    EXPECT_EQ(0u, pHandler->GetOperationRunCount(H::eOP_ENABLE_MIX_WITH_OTHERS));
    EXPECT_EQ(0u, pHandler->GetOperationRunCount(H::eOP_ENABLE_OTHERS_SHOULD_DUCK));
    EXPECT_EQ(0u, pHandler->GetOperationRunCount(H::eOP_ACTIVATE_AUDIO_SESSION));
}

TEST_F(CDarwinCoreAudioSessionHandlerTest, InterruptionsAndRouteChangesReachTheObserversInOrder)
{
    H* pHandler = H::GetInstance();
    CRecordingObserver observer;
    pHandler->AddObserver(H::eDCAS_ALL, &observer);
    pHandler->ActivateAudioSession(true);

    pHandler->ReportInterruption(true);
    pHandler->ReportInterruption(true);  // already interrupted: nothing
    EXPECT_TRUE(pHandler->IsInterrupted());
    EXPECT_FALSE(pHandler->IsAudioSessionActive());
    // While interrupted the route is reported but not taken.
    pHandler->ReportRouteChange(H::eDCAS_REASON_NO_SUITABLE_ROUTE, 0, 2);
    EXPECT_EQ(H::eDCAS_ROUTE_RECEIVER, pHandler->GetAudioRoute());
    pHandler->ReportInterruption(false);
    EXPECT_FALSE(pHandler->IsInterrupted());
    EXPECT_TRUE(pHandler->IsAudioSessionActive());

    // Ending while still active: resumed without activating again.
    pHandler->ReportInterruption(true);
    // Activating during an interruption ends it without a resume event, which is why the later end
    // report finds nothing to do.
    pHandler->ActivateAudioSession(true);
    // Taken after the activation above, so the comparison below fails if the late end report or
    // the route change activates the session again.
    const unsigned uActivations = pHandler->GetOperationRunCount(H::eOP_ACTIVATE_AUDIO_SESSION);
    pHandler->ReportInterruption(false);  // no longer interrupted: nothing
    pHandler->ReportRouteChange(H::eDCAS_REASON_NEW_DEVICE_AVAILABLE, 0, 2);
    EXPECT_EQ(H::eDCAS_ROUTE_OTHER, pHandler->GetAudioRoute());
    pHandler->AllMediaStreamsTerminated();
    EXPECT_EQ(uActivations, pHandler->GetOperationRunCount(H::eOP_ACTIVATE_AUDIO_SESSION));
    EXPECT_EQ("IC7RIC1T", observer.m_strEvents);
    pHandler->RemoveObserver(H::eDCAS_ALL, &observer);
}

// Goes through four reasons with and without other audio playing. Each must give one route event,
// take the new route and leave the session active.
TEST_F(CDarwinCoreAudioSessionHandlerTest, ARouteChangeOfAnyReasonIsNoInterruption)
{
    H* pHandler = H::GetInstance();
    CRecordingObserver observer;
    pHandler->AddObserver(H::eDCAS_ALL, &observer);
    pHandler->ActivateAudioSession(true);
    for (const bool bOtherAudio : {false, true})
    {
        pHandler->ReportOtherAudioPlaying(bOtherAudio);
        for (const int nReason : {H::eDCAS_REASON_NEW_DEVICE_AVAILABLE, H::eDCAS_REASON_OLD_DEVICE_UNAVAILABLE,
                                  H::eDCAS_REASON_CATEGORY_CHANGE, H::eDCAS_REASON_NO_SUITABLE_ROUTE})
        {
            observer.m_strEvents.clear();
            pHandler->ReportRouteChange(nReason, H::eDCAS_ROUTE_RECEIVER, H::eDCAS_ROUTE_OTHER);
            EXPECT_EQ("C" + std::to_string(nReason), observer.m_strEvents);
            EXPECT_FALSE(pHandler->IsInterrupted()) << nReason;
            EXPECT_TRUE(pHandler->IsAudioSessionActive()) << nReason;
            EXPECT_EQ(H::eDCAS_ROUTE_OTHER, pHandler->GetAudioRoute()) << nReason;
            // Puts the route back on the receiver so that every round starts from the same one.
            // The event this records is dropped by the clear at the top of the next round.
            pHandler->ReportRouteChange(H::eDCAS_REASON_OLD_DEVICE_UNAVAILABLE, H::eDCAS_ROUTE_OTHER,
                                        H::eDCAS_ROUTE_RECEIVER);
        }
    }
    pHandler->RemoveObserver(H::eDCAS_ALL, &observer);
}

TEST(CDarwinCoreAudioSessionHandlerStatic, NamesRoutesDevicesAndStatuses)
{
    EXPECT_EQ(H::eDCAS_ROUTE_SPEAKER, H::GetAudioRouteFromCASValue("SpeakerAndMicrophone"));
    // The match ignores case and needs only the start of the name, so longer names of the same
    // family give the same route.
    EXPECT_EQ(H::eDCAS_ROUTE_SPEAKER, H::GetAudioRouteFromCASValue("speakerish"));
    EXPECT_EQ(H::eDCAS_ROUTE_RECEIVER, H::GetAudioRouteFromCASValue("ReceiverAndMicrophone"));
    EXPECT_EQ(H::eDCAS_ROUTE_RECEIVER, H::GetAudioRouteFromCASValue(""));
    EXPECT_EQ(H::eDCAS_ROUTE_OTHER, H::GetAudioRouteFromCASValue("HeadsetInOut"));

    EXPECT_EQ(H::eDEVICE_PHONE, H::DeviceTypeFromMachineName("iPhone2,1"));
    EXPECT_EQ(H::eDEVICE_POD_2_3, H::DeviceTypeFromMachineName("iPod3,1"));
    EXPECT_EQ(H::eDEVICE_POD_OTHER, H::DeviceTypeFromMachineName("ipod4,1"));
    EXPECT_EQ(H::eDEVICE_PAD, H::DeviceTypeFromMachineName("iPad1,1"));
    // A machine name of none of the known families counts as a phone.
    EXPECT_EQ(H::eDEVICE_PHONE, H::DeviceTypeFromMachineName("x86_64"));

    EXPECT_STREQ("eOP_ALL_MEDIA_STREAMS_TERMINATED", H::GetOperationName(H::eOP_ALL_MEDIA_STREAMS_TERMINATED));
    EXPECT_STREQ("kAudioSessionNoError", H::GetInstance()->LogAudioSessionError(0));
    EXPECT_STREQ("kAudioSessionIncompatibleCategory", H::GetInstance()->LogAudioSessionError(0x21636174));
    EXPECT_STREQ("Unknown", H::GetInstance()->LogAudioSessionError(12345));
}
