/*
 * Exercises a select-based socket poller against real socket pairs and checks both Poll's result
 * and the callbacks it makes. A typical test registers one end of a pair, enables events on it,
 * writes to the other end and calls Poll; the recording manager stores what arrives and can run a
 * hook that changes the poller in the middle of a dispatch. Registration has to come before
 * enabling, which fails on an unknown socket. The timing test installs a test clock and moves it
 * by hand while a second thread waits in Poll.
 */
#include "Framework/Network/CPollSocket.h"

#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Framework/Kernel/CTestClock.h"
#include "Framework/Kernel/CTimer.h"
#include "base/clock/PlatformClock.h"
#include "support/WaitUntil.h"

namespace
{
struct SCall
{
    int nSocket;
    unsigned uEvents;
    void* pOpaque;
};

class CRecordingPollMgr : public IPolledSocketMgr
{
public:
    void EvPolledSocketMgrEventDetected(int nSocket, unsigned uEvents, void* pOpaque) override
    {
        // The call is stored before the hook runs, so a hook that unregisters or drains a socket
        // cannot hide the call that triggered it.
        m_vecCalls.push_back({nSocket, uEvents, pOpaque});
        if (m_fnOnCall)
        {
            m_fnOnCall(nSocket);
        }
    }

    std::vector<SCall> m_vecCalls;
    std::function<void(int)> m_fnOnCall;
};

// A connected pair of datagram sockets: writing one byte to b makes a readable.
struct SPair
{
    // Non-blocking mode is what lets Drain end: once the queue is empty, read returns -1 instead
    // of waiting.
    SPair() { socketpair(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, anHandles); }
    ~SPair()
    {
        close(anHandles[0]);
        close(anHandles[1]);
    }
    int A() const { return anHandles[0]; }
    void MakeReadable() const { ASSERT_EQ(1, write(anHandles[1], "x", 1)); }
    void Drain() const
    {
        char c;
        while (read(anHandles[0], &c, 1) > 0)
        {
        }
    }
    int anHandles[2];
};

TEST(CPollSocket, ReadableAndWritableComeInOneCallback)
{
    CPollSocket poller;
    CRecordingPollMgr mgr;
    SPair pair;
    int nOpaque = 0;
    ASSERT_EQ(resS_OK, poller.RegisterSocket(pair.A(), &mgr, &nOpaque));
    ASSERT_EQ(resS_OK, poller.EnableEventsDetection(pair.A(), CPollSocket::eEVENT_READ | CPollSocket::eEVENT_WRITE));
    pair.MakeReadable();
    EXPECT_EQ(CPollSocket::resS_EVENTS_DISPATCHED, poller.Poll(1000));
    ASSERT_EQ(1u, mgr.m_vecCalls.size());
    EXPECT_EQ(pair.A(), mgr.m_vecCalls[0].nSocket);
    // Both bits arrive in one mask: 6 is 2 and 4 together, not two calls with one bit each.
    EXPECT_EQ(6u, mgr.m_vecCalls[0].uEvents);
    EXPECT_EQ(&nOpaque, mgr.m_vecCalls[0].pOpaque);
}

TEST(CPollSocket, UnregisteringAnotherReadySocketSuppressesItsCallback)
{
    CPollSocket poller;
    CRecordingPollMgr mgr;
    SPair first;
    SPair second;
    for (const SPair* pPair : {&first, &second})
    {
        ASSERT_EQ(resS_OK, poller.RegisterSocket(pPair->A(), &mgr, nullptr));
        ASSERT_EQ(resS_OK, poller.EnableEventsDetection(pPair->A(), CPollSocket::eEVENT_READ));
        pPair->MakeReadable();
    }
    mgr.m_fnOnCall = [&](int nSocket) {
        // Whichever comes first removes the other.
        const int nOther = nSocket == first.A() ? second.A() : first.A();
        // Starts as a non-null pointer, so finding null afterwards proves that UnregisterSocket
        // wrote back the opaque value given at registration.
        void* pOpaque = &mgr;
        EXPECT_EQ(resS_OK, poller.UnregisterSocket(nOther, &pOpaque));
        EXPECT_EQ(nullptr, pOpaque);
    };
    EXPECT_EQ(CPollSocket::resS_EVENTS_DISPATCHED, poller.Poll(1000));
    // Both sockets were readable when Poll looked, so a second call would mean an event was
    // delivered for a socket already removed.
    EXPECT_EQ(1u, mgr.m_vecCalls.size());
    EXPECT_EQ(1u, poller.GetRegisteredSocketCount());
}

TEST(CPollSocket, UnregisteringItselfAndDisablingALaterSocketInsideCallbacks)
{
    CPollSocket poller;
    CRecordingPollMgr mgr;
    SPair a;
    SPair b;
    SPair c;
    for (const SPair* pPair : {&a, &b, &c})
    {
        ASSERT_EQ(resS_OK, poller.RegisterSocket(pPair->A(), &mgr, nullptr));
        ASSERT_EQ(resS_OK, poller.EnableEventsDetection(pPair->A(), CPollSocket::eEVENT_READ));
        pPair->MakeReadable();
    }
    mgr.m_fnOnCall = [&](int nSocket) {
        if (nSocket == a.A())
        {
            EXPECT_EQ(resS_OK, poller.UnregisterSocket(a.A(), nullptr));
            // c is already readable in the same look; its callback is held back because the
            // enabled events count at its turn, not at the time of the look.
            EXPECT_EQ(resS_OK, poller.DisableEventsDetection(c.A(), CPollSocket::eEVENT_READ));
        }
    };
    EXPECT_EQ(CPollSocket::resS_EVENTS_DISPATCHED, poller.Poll(1000));
    ASSERT_EQ(2u, mgr.m_vecCalls.size()) << "a, then b; c was switched off before its turn";
    EXPECT_EQ(a.A(), mgr.m_vecCalls[0].nSocket);
    EXPECT_EQ(b.A(), mgr.m_vecCalls[1].nSocket);
}

TEST(CPollSocket, ZeroTimeOutLooksTwice)
{
    CPollSocket poller;
    CRecordingPollMgr mgr;
    SPair pair;
    ASSERT_EQ(resS_OK, poller.RegisterSocket(pair.A(), &mgr, nullptr));
    ASSERT_EQ(resS_OK, poller.EnableEventsDetection(pair.A(), CPollSocket::eEVENT_READ));
    EXPECT_EQ(CPollSocket::resS_TIMEOUT, poller.Poll(0));
    pair.MakeReadable();
    mgr.m_fnOnCall = [&](int) { pair.Drain(); };
    // Timeout here does not mean that nothing was served: the first look ran the callback, and the
    // result follows the second.
    EXPECT_EQ(CPollSocket::resS_TIMEOUT, poller.Poll(0)) << "the second look finds the drained socket idle";
    EXPECT_EQ(1u, mgr.m_vecCalls.size());

    // A callback that leaves the socket readable is served twice.
    pair.MakeReadable();
    mgr.m_fnOnCall = nullptr;
    EXPECT_EQ(CPollSocket::resS_EVENTS_DISPATCHED, poller.Poll(0));
    // One call from the drained round plus one for each of the two looks makes 3.
    EXPECT_EQ(3u, mgr.m_vecCalls.size());
}

TEST(CPollSocket, RegistrationsAreValidated)
{
    CPollSocket poller;
    CRecordingPollMgr mgr;
    SPair pair;
    EXPECT_EQ(resFE_INVALID_ARGUMENT, poller.RegisterSocket(-1, &mgr, nullptr));
    EXPECT_EQ(resFE_INVALID_ARGUMENT, poller.RegisterSocket(pair.A(), nullptr, nullptr));
    // select cannot watch a handle beyond its sets.
    EXPECT_EQ(resFE_INVALID_ARGUMENT, poller.RegisterSocket(FD_SETSIZE, &mgr, nullptr));
    EXPECT_EQ(resFE_INVALID_ARGUMENT, poller.EnableEventsDetection(FD_SETSIZE + 5, 2));
    EXPECT_EQ(resFE_INVALID_ARGUMENT, poller.EnableEventsDetection(pair.A(), 2)) << "not registered";
    ASSERT_EQ(resS_OK, poller.RegisterSocket(pair.A(), &mgr, nullptr));
    EXPECT_EQ(resFE_INVALID_ARGUMENT, poller.RegisterSocket(pair.A(), &mgr, nullptr)) << "twice";
    // The socket is registered by now, so the refusal comes from the mask: 8 is not an event bit
    // this call accepts.
    EXPECT_EQ(resFE_INVALID_ARGUMENT, poller.EnableEventsDetection(pair.A(), 8));
    EXPECT_EQ(resS_OK, poller.EnableEventsDetection(pair.A(), 0));
    EXPECT_EQ(resFE_INVALID_ARGUMENT, poller.DisableEventsDetection(-1, 2));
    EXPECT_EQ(resFE_INVALID_ARGUMENT, poller.UnregisterSocket(-1, nullptr));
    EXPECT_EQ(resS_OK, poller.UnregisterSocket(pair.A(), nullptr));
    EXPECT_EQ(resFE_INVALID_ARGUMENT, poller.UnregisterSocket(pair.A(), nullptr));
    // Refused registrations leave no entry behind, and the duplicate did not add a second one.
    EXPECT_EQ(0u, poller.GetRegisteredSocketCount());
}

// Watching a socket or as a plain sleep, a wait runs on the test clock. It counts from its start,
// or from an earlier reading of the clock though the clock moved before the wait began.
TEST(CPollSocket, WaitsRunOnTheTestClock)
{
    CTestClock clock(1000);
    ASSERT_TRUE(clock.IsInstalled());
    CPollSocket poller;
    CRecordingPollMgr mgr;
    SPair pair;
    ASSERT_EQ(resS_OK, poller.RegisterSocket(pair.A(), &mgr, nullptr));
    // Watching comes first because the second pass turns off the event that the first pass
    // enabled.
    for (const bool bWatching : {true, false})
    {
        SCOPED_TRACE(bWatching ? "watching a socket" : "nothing enabled");
        if (bWatching)
        {
            ASSERT_EQ(resS_OK, poller.EnableEventsDetection(pair.A(), CPollSocket::eEVENT_READ));
        }
        else
        {
            ASSERT_EQ(resS_OK, poller.DisableEventsDetection(pair.A(), CPollSocket::eEVENT_READ));
        }
        for (const bool bFromEarlier : {false, true})
        {
            SCOPED_TRACE(bFromEarlier ? "from an earlier reading" : "from its start");
            const platform::SClockReading stRead = platform::ReadClock();
            if (bFromEarlier)
            {
                clock.AdvanceMs(4000);
            }
            // Both cases end 5000 ms after stRead. If it was taken at 1000, the plain wait ends at
            // 1000 + 5000 = 6000, and the other starts at 5000 with 1000 left, also 6000.
            const uint64_t uEnd = clock.GetMs() + (bFromEarlier ? 1000 : 5000);
            QvResult res = resS_OK;
            std::atomic<uint64_t> uEndedAt{0};
            std::atomic<bool> bDone{false};
            std::thread waiter([&] {
                res = poller.Poll(5000, bFromEarlier ? &stRead : nullptr);
                uEndedAt = CTimer::GetSystemUpTimeMs();
                // Set last, so a true flag means the result and the end time have been stored.
                bDone = true;
            });
            // The clock may move only once the thread is waiting; without an earlier reading, a
            // wait that began after the step would count from the later time and end too late.
            ASSERT_TRUE(clock.WaitForWaiters(1));
            ASSERT_TRUE(clock.SetMs(uEnd - 1));
            ASSERT_TRUE(clock.WaitForWaiters(1)) << "still waiting one millisecond before its end";
            clock.AdvanceMs(1);
            EXPECT_TRUE(test_support::JoinOrLetGo(clock, waiter, bDone));
            EXPECT_EQ(CPollSocket::resS_TIMEOUT, res);
            EXPECT_EQ(uEnd, uEndedAt.load());
        }
        // Its instant already passed: one look, no wait.
        const platform::SClockReading stOld = platform::ReadClock();
        // 6000 ms is past the 5000 ms limit, so the thread has to finish without another clock
        // step.
        clock.AdvanceMs(6000);
        QvResult res = resS_OK;
        std::atomic<bool> bDone{false};
        std::thread waiter([&] {
            res = poller.Poll(5000, &stOld);
            bDone = true;
        });
        EXPECT_TRUE(test_support::JoinOrLetGo(clock, waiter, bDone));
        EXPECT_EQ(CPollSocket::resS_TIMEOUT, res);
    }
    // Nothing is ever written to the pair, so even the watching pass must stay silent.
    EXPECT_TRUE(mgr.m_vecCalls.empty());
}
}  // namespace
