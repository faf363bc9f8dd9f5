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
#include "platform/clock/PlatformClock.h"

namespace
{
struct SCall
{
    int nSocket;
    unsigned uEvents;
    void* pOpaque;
};

class CRecordingMgr : public IPolledSocketMgr
{
public:
    void EvPolledSocketMgrEventDetected(int nSocket, unsigned uEvents, void* pOpaque) override
    {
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
    CRecordingMgr mgr;
    SPair pair;
    int nOpaque = 0;
    ASSERT_EQ(resS_OK, poller.RegisterSocket(pair.A(), &mgr, &nOpaque));
    ASSERT_EQ(resS_OK, poller.EnableEventsDetection(pair.A(), CPollSocket::eEVENT_READ | CPollSocket::eEVENT_WRITE));
    pair.MakeReadable();
    EXPECT_EQ(CPollSocket::resS_EVENTS_DISPATCHED, poller.Poll(1000));
    ASSERT_EQ(1u, mgr.m_vecCalls.size());
    EXPECT_EQ(pair.A(), mgr.m_vecCalls[0].nSocket);
    EXPECT_EQ(6u, mgr.m_vecCalls[0].uEvents);
    EXPECT_EQ(&nOpaque, mgr.m_vecCalls[0].pOpaque);
}

TEST(CPollSocket, UnregisteringAnotherReadySocketSuppressesItsCallback)
{
    CPollSocket poller;
    CRecordingMgr mgr;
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
        void* pOpaque = &mgr;
        EXPECT_EQ(resS_OK, poller.UnregisterSocket(nOther, &pOpaque));
        EXPECT_EQ(nullptr, pOpaque);
    };
    EXPECT_EQ(CPollSocket::resS_EVENTS_DISPATCHED, poller.Poll(1000));
    EXPECT_EQ(1u, mgr.m_vecCalls.size());
    EXPECT_EQ(1u, poller.GetRegisteredSocketCount());
}

TEST(CPollSocket, UnregisteringItselfAndDisablingALaterSocketInsideCallbacks)
{
    CPollSocket poller;
    CRecordingMgr mgr;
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
    CRecordingMgr mgr;
    SPair pair;
    ASSERT_EQ(resS_OK, poller.RegisterSocket(pair.A(), &mgr, nullptr));
    ASSERT_EQ(resS_OK, poller.EnableEventsDetection(pair.A(), CPollSocket::eEVENT_READ));
    EXPECT_EQ(CPollSocket::resS_TIMEOUT, poller.Poll(0));
    pair.MakeReadable();
    mgr.m_fnOnCall = [&](int) { pair.Drain(); };
    EXPECT_EQ(CPollSocket::resS_TIMEOUT, poller.Poll(0)) << "the second look finds the drained socket idle";
    EXPECT_EQ(1u, mgr.m_vecCalls.size());

    // A callback that leaves the socket readable is served twice.
    pair.MakeReadable();
    mgr.m_fnOnCall = nullptr;
    EXPECT_EQ(CPollSocket::resS_EVENTS_DISPATCHED, poller.Poll(0));
    EXPECT_EQ(3u, mgr.m_vecCalls.size());
}

TEST(CPollSocket, RegistrationsAreValidated)
{
    CPollSocket poller;
    CRecordingMgr mgr;
    SPair pair;
    EXPECT_EQ(resFE_INVALID_ARGUMENT, poller.RegisterSocket(-1, &mgr, nullptr));
    EXPECT_EQ(resFE_INVALID_ARGUMENT, poller.RegisterSocket(pair.A(), nullptr, nullptr));
    // select cannot watch a handle beyond its sets.
    EXPECT_EQ(resFE_INVALID_ARGUMENT, poller.RegisterSocket(FD_SETSIZE, &mgr, nullptr));
    EXPECT_EQ(resFE_INVALID_ARGUMENT, poller.EnableEventsDetection(FD_SETSIZE + 5, 2));
    EXPECT_EQ(resFE_INVALID_ARGUMENT, poller.EnableEventsDetection(pair.A(), 2)) << "not registered";
    ASSERT_EQ(resS_OK, poller.RegisterSocket(pair.A(), &mgr, nullptr));
    EXPECT_EQ(resFE_INVALID_ARGUMENT, poller.RegisterSocket(pair.A(), &mgr, nullptr)) << "twice";
    EXPECT_EQ(resFE_INVALID_ARGUMENT, poller.EnableEventsDetection(pair.A(), 8));
    EXPECT_EQ(resS_OK, poller.EnableEventsDetection(pair.A(), 0));
    EXPECT_EQ(resFE_INVALID_ARGUMENT, poller.DisableEventsDetection(-1, 2));
    EXPECT_EQ(resFE_INVALID_ARGUMENT, poller.UnregisterSocket(-1, nullptr));
    EXPECT_EQ(resS_OK, poller.UnregisterSocket(pair.A(), nullptr));
    EXPECT_EQ(resFE_INVALID_ARGUMENT, poller.UnregisterSocket(pair.A(), nullptr));
    EXPECT_EQ(0u, poller.GetRegisteredSocketCount());
}

TEST(CPollSocket, WaitsRunOnTheTestClock)
{
    CTestClock clock(1000);
    ASSERT_TRUE(clock.IsInstalled());
    CPollSocket poller;
    CRecordingMgr mgr;
    SPair pair;
    ASSERT_EQ(resS_OK, poller.RegisterSocket(pair.A(), &mgr, nullptr));
    ASSERT_EQ(resS_OK, poller.EnableEventsDetection(pair.A(), CPollSocket::eEVENT_READ));

    QvResult res = resS_OK;
    std::thread waiter([&] { res = poller.Poll(5000); });
    ASSERT_TRUE(clock.WaitForWaiters(1));
    clock.AdvanceMs(4999);
    ASSERT_TRUE(clock.WaitForWaiters(1)) << "still waiting one millisecond before its end";
    clock.AdvanceMs(1);
    waiter.join();
    EXPECT_EQ(CPollSocket::resS_TIMEOUT, res);

    // Nothing enabled: a plain sleep on the clock.
    EXPECT_EQ(resS_OK, poller.DisableEventsDetection(pair.A(), CPollSocket::eEVENT_READ));
    std::thread sleeper([&] { res = poller.Poll(5000); });
    ASSERT_TRUE(clock.WaitForWaiters(1));
    clock.AdvanceMs(5000);
    sleeper.join();
    EXPECT_EQ(CPollSocket::resS_TIMEOUT, res);
    EXPECT_TRUE(mgr.m_vecCalls.empty());
}

// A wait computed from an earlier reading ends at that reading plus its time, though the clock
// moved before the wait began; with and without sockets to watch.
TEST(CPollSocket, AWaitCountedFromAnEarlierReadingEndsAtItsInstant)
{
    CTestClock clock(1000);
    ASSERT_TRUE(clock.IsInstalled());
    CPollSocket poller;
    CRecordingMgr mgr;
    SPair pair;
    ASSERT_EQ(resS_OK, poller.RegisterSocket(pair.A(), &mgr, nullptr));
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
        const platform::SClockReading stRead = platform::ReadClock();
        clock.AdvanceMs(4000);
        QvResult res = resS_OK;
        std::atomic<uint64_t> uEndedAt{0};
        std::thread waiter([&] {
            res = poller.Poll(5000, &stRead);
            uEndedAt = CTimer::GetSystemUpTimeMs();
        });
        ASSERT_TRUE(clock.WaitForWaiters(1));
        clock.AdvanceMs(999);
        ASSERT_TRUE(clock.WaitForWaiters(1)) << "still waiting one millisecond before its end";
        clock.AdvanceMs(1);
        waiter.join();
        EXPECT_EQ(CPollSocket::resS_TIMEOUT, res);
        EXPECT_EQ(stRead.uMs + 5000, uEndedAt.load());

        // Its instant already passed: one look, no wait.
        const platform::SClockReading stOld = platform::ReadClock();
        clock.AdvanceMs(6000);
        EXPECT_EQ(CPollSocket::resS_TIMEOUT, poller.Poll(5000, &stOld));
        EXPECT_EQ(0u, clock.GetWaiterCount());
    }
    EXPECT_TRUE(mgr.m_vecCalls.empty());
}
}  // namespace
