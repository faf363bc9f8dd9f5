#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "Framework/Kernel/CTestClock.h"
#include "Framework/Network/CPollSocket.h"
#include "ServicingThreadTestSupport.h"
#include "support/OwnNetworkNamespace.h"

namespace
{
class CLogMgr : public IMessageServiceMgr, public ITimerServiceMgr
{
public:
    void EvMessageServiceMgrAwaken(bool, unsigned uMessage, CMarshaler*) override
    {
        Add("M" + std::to_string(uMessage));
        if (m_fnOnMessage)
        {
            m_fnOnMessage(uMessage);
        }
    }
    void EvTimerServiceMgrAwaken(bool bStopped, unsigned uTimerId, void*) override
    {
        Add((bStopped ? "S" : "T") + std::to_string(uTimerId));
    }
    void Add(const std::string& rstr)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_vecLog.push_back(rstr);
    }
    std::vector<std::string> Log()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_vecLog;
    }

    std::function<void(unsigned)> m_fnOnMessage;

private:
    std::mutex m_mutex;
    std::vector<std::string> m_vecLog;
};

// Counts readiness reports and lets the test wait for them.
class CSocketMgr : public ISocketServiceMgr
{
public:
    void EvSocketServiceMgrAwaken(int nSocket, unsigned uEvents, void* pOpaque) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_vecReports.push_back({nSocket, uEvents, pOpaque});
        m_cond.notify_all();
    }
    bool WaitForReports(size_t uCount)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cond.wait_for(lock, std::chrono::seconds(10), [&] { return m_vecReports.size() >= uCount; });
    }
    struct SReport
    {
        int nSocket;
        unsigned uEvents;
        void* pOpaque;
    };
    std::vector<SReport> Reports()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_vecReports;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cond;
    std::vector<SReport> m_vecReports;
};

struct SSocketPair
{
    SSocketPair() { socketpair(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, anHandles); }
    ~SSocketPair()
    {
        close(anHandles[0]);
        close(anHandles[1]);
    }
    void MakeReadable() const { ASSERT_EQ(1, write(anHandles[1], "x", 1)); }
    int anHandles[2];
};

class CServicingThreadActivationTest : public ServicingThreadTest
{};

TEST_F(CServicingThreadActivationTest, ZeroTimeOutPumpRunsOneMessage)
{
    CServicingThread* pThread = NewServicingThread();
    Pump(pThread, 1);
    CLogMgr mgr;
    for (unsigned i = 1; i <= 3; ++i)
    {
        ASSERT_EQ(resS_OK, pThread->PostMessage(&mgr, false, i, nullptr));
    }
    Pump(pThread, 1);
    EXPECT_EQ((std::vector<std::string>{"M1"}), mgr.Log());
    Pump(pThread, 2);
    EXPECT_EQ((std::vector<std::string>{"M1", "M2", "M3"}), mgr.Log());
    ReleaseServicingThread(pThread);
}

TEST_F(CServicingThreadActivationTest, LongPumpAlternatesMessagesAndTimers)
{
    CTestClock clock(1000);
    CServicingThread* pThread = NewServicingThread();
    Pump(pThread, 1);
    CLogMgr mgr;
    // A timer turn first, so that the next turn is a message turn.
    ASSERT_EQ(resS_OK, pThread->StartTimer(&mgr, 0, 0, nullptr, ITimerService::ePERIODICITY_ONCE));
    Pump(pThread, 1);
    ASSERT_EQ((std::vector<std::string>{"T0"}), mgr.Log());

    ASSERT_EQ(resS_OK, pThread->StartTimer(&mgr, 1, 0, nullptr, ITimerService::ePERIODICITY_ONCE));
    for (unsigned i = 1; i <= 3; ++i)
    {
        ASSERT_EQ(resS_OK, pThread->PostMessage(&mgr, false, i, nullptr));
    }
    // The last message ends the pump by moving the clock to its end.
    mgr.m_fnOnMessage = [&](unsigned uMessage) {
        if (uMessage == 3)
        {
            clock.AdvanceMs(500);
        }
    };
    bool bLast = false;
    EXPECT_TRUE(QV_SUCCEEDED(pThread->Activate(static_cast<uint64_t>(500), &bLast)));
    EXPECT_TRUE(bLast);
    EXPECT_EQ((std::vector<std::string>{"T0", "M1", "T1", "M2", "M3"}), mgr.Log());
    ReleaseServicingThread(pThread);
}

TEST_F(CServicingThreadActivationTest, ActivationIsBoundToOneModeAndOneThread)
{
    CServicingThread* pOwn = NewServicingThread();
    ASSERT_EQ(resS_OK, pOwn->Activate("Own", 0, CThread::eNORMAL));
    EXPECT_EQ(resFE_INVALID_STATE, pOwn->Activate("Own", 0, CThread::eNORMAL));
    ReleaseServicingThread(pOwn);

    CServicingThread* pPumped = NewServicingThread();
    Pump(pPumped, 1);
    EXPECT_EQ(resFE_INVALID_STATE, pPumped->Activate("Own", 0, CThread::eNORMAL)) << "already pumped";
    bool bLast = false;
    EXPECT_EQ(resFE_INVALID_ARGUMENT, pPumped->Activate(static_cast<uint64_t>(0), nullptr));
    QvResult resOther = resS_OK;
    std::thread other([&] { resOther = pPumped->Activate(static_cast<uint64_t>(0), &bLast); });
    other.join();
    EXPECT_EQ(resFE_INVALID_STATE, resOther);
    EXPECT_TRUE(pPumped->IsCurrentExecutionContext());
    ReleaseServicingThread(pPumped);
}

TEST_F(CServicingThreadActivationTest, ReleasingAPumpedThreadEndsItsPump)
{
    CServicingThread* pThread = NewServicingThread();
    std::mutex mutex;
    std::condition_variable cond;
    int nStage = 0;
    bool bFirstLast = false;
    QvResult resFirst = resFE_FAIL;
    QvResult resAgain = resFE_FAIL;
    std::thread owner([&] {
        Pump(pThread, 1);
        {
            std::lock_guard<std::mutex> lock(mutex);
            nStage = 1;
            cond.notify_all();
        }
        resFirst = pThread->Activate(UINT64_MAX, &bFirstLast);
        bool bLast = false;
        resAgain = pThread->Activate(static_cast<uint64_t>(0), &bLast);
        ReleaseServicingThread(pThread);
    });
    {
        std::unique_lock<std::mutex> lock(mutex);
        cond.wait(lock, [&] { return nStage == 1; });
    }
    static_cast<IActivationService*>(pThread)->AddIfRef();
    static_cast<IActivationService*>(pThread)->ReleaseIfRef();
    owner.join();
    EXPECT_TRUE(QV_SUCCEEDED(resFirst));
    EXPECT_TRUE(bFirstLast);
    EXPECT_TRUE(QV_SUCCEEDED(resAgain)) << "a pumped thread can be pumped again";
}

TEST_F(CServicingThreadActivationTest, PostsWhileBlockedInSelectSendOneWakeUp)
{
    CTestClock clock(0);
    CServicingThread* pThread = NewServicingThread();
    ASSERT_EQ(resS_OK, pThread->Activate("Select", 0, CThread::eNORMAL));
    // A socket of a user makes the loop wait in select; a far timer bounds the wait on the clock.
    SSocketPair pair;
    CSocketMgr socketMgr;
    ASSERT_EQ(resS_OK, pThread->RegisterSocket(pair.anHandles[0], &socketMgr, nullptr));
    CLogMgr mgr;
    ASSERT_EQ(resS_OK, pThread->StartTimer(&mgr, 1, 1000000, nullptr, ITimerService::ePERIODICITY_ONCE));
    ASSERT_TRUE(clock.WaitForWaiters(1));
    const unsigned uBefore = pThread->GetWakeUpSignalCount();

    // The first message holds the loop until every post is made, so the posts all meet a loop
    // that is not waiting any more.
    std::mutex mutex;
    std::condition_variable cond;
    bool bGo = false;
    bool bDone = false;
    mgr.m_fnOnMessage = [&](unsigned uMessage) {
        std::unique_lock<std::mutex> lock(mutex);
        if (uMessage == 1)
        {
            cond.wait(lock, [&] { return bGo; });
        }
        if (uMessage == 10)
        {
            bDone = true;
            cond.notify_all();
        }
    };
    for (unsigned i = 1; i <= 10; ++i)
    {
        ASSERT_EQ(resS_OK, pThread->PostMessage(&mgr, false, i, nullptr));
    }
    const unsigned uAfterPosts = pThread->GetWakeUpSignalCount();
    {
        std::unique_lock<std::mutex> lock(mutex);
        bGo = true;
        cond.notify_all();
        cond.wait(lock, [&] { return bDone; });
    }
    EXPECT_EQ(uBefore + 1, uAfterPosts);
    EXPECT_EQ(10u, mgr.Log().size());

    ASSERT_EQ(resS_OK, pThread->StopAllTimers(&mgr));
    ASSERT_EQ(resS_OK, pThread->UnregisterSocket(pair.anHandles[0], nullptr));
    ReleaseServicingThread(pThread);
}

// Taking 127.0.0.1 off the loopback interface must not cut the loop off from its posters.
// Runs inside a network namespace of its own.
TEST_F(CServicingThreadActivationTest, PostsWakeTheLoopWhileLoopbackHasNoAddress)
{
    if (!test_support::InOwnNetworkNamespace())
    {
        int nStatus = -1;
        std::string strOutput;
        if (!test_support::RunInOwnNetworkNamespace(
                "CServicingThreadActivationTest.PostsWakeTheLoopWhileLoopbackHasNoAddress", nStatus, strOutput))
        {
            GTEST_SKIP() << "no unprivileged network namespace here (unshare -rn)";
        }
        EXPECT_EQ(0, nStatus) << strOutput;
        EXPECT_NE(std::string::npos, strOutput.find("[       OK ]")) << strOutput;
        return;
    }
    CServicingThread* pThread = NewServicingThread();
    ASSERT_EQ(resS_OK, pThread->Activate("NoLoopback", 0, CThread::eNORMAL));
    // A socket of a user makes the loop wait in select, where only the wake-up socket reaches it.
    SSocketPair pair;
    CSocketMgr socketMgr;
    ASSERT_EQ(resS_OK, pThread->RegisterSocket(pair.anHandles[0], &socketMgr, nullptr));
    ASSERT_EQ(0, system("ip addr del 127.0.0.1/8 dev lo"));

    std::mutex mutex;
    std::condition_variable cond;
    bool bRan = false;
    CLogMgr mgr;
    mgr.m_fnOnMessage = [&](unsigned) {
        std::lock_guard<std::mutex> lock(mutex);
        bRan = true;
        cond.notify_all();
    };
    EXPECT_EQ(resS_OK, pThread->PostMessage(&mgr, false, 7, nullptr));
    {
        // Bounds a failure only: the message runs at once when the wake-up arrives.
        std::unique_lock<std::mutex> lock(mutex);
        EXPECT_TRUE(cond.wait_for(lock, std::chrono::seconds(10), [&] { return bRan; }));
    }
    EXPECT_EQ(std::vector<std::string>{"M7"}, mgr.Log());

    EXPECT_EQ(0, system("ip addr add 127.0.0.1/8 dev lo"));
    ASSERT_EQ(resS_OK, pThread->UnregisterSocket(pair.anHandles[0], nullptr));
    ReleaseServicingThread(pThread);
}

TEST_F(CServicingThreadActivationTest, ReadySocketIsReportedOnceUntilEnabledAgain)
{
    CServicingThread* pThread = NewServicingThread();
    ASSERT_EQ(resS_OK, pThread->Activate("Sockets", 0, CThread::eNORMAL));
    SSocketPair pair;
    CSocketMgr socketMgr;
    int nOpaque = 0;
    const int nSocket = pair.anHandles[0];
    ASSERT_EQ(resS_OK, pThread->RegisterSocket(nSocket, &socketMgr, &nOpaque));
    EXPECT_EQ(resFE_INVALID_ARGUMENT, pThread->RegisterSocket(nSocket, &socketMgr, &nOpaque)) << "twice";
    EXPECT_EQ(resFE_INVALID_ARGUMENT, pThread->RegisterSocket(nSocket, nullptr, nullptr));
    ASSERT_EQ(resS_OK, pThread->EnableEventsDetection(nSocket, CPollSocket::eEVENT_READ));
    pair.MakeReadable();
    ASSERT_TRUE(socketMgr.WaitForReports(1));
    // Still readable, but switched off: more loop turns report nothing.
    CLogMgr mgr;
    for (unsigned i = 0; i < 5; ++i)
    {
        ASSERT_EQ(resS_OK, pThread->PostMessage(&mgr, true, i, nullptr));
    }
    std::vector<CSocketMgr::SReport> vecReports = socketMgr.Reports();
    ASSERT_EQ(1u, vecReports.size());
    EXPECT_EQ(nSocket, vecReports[0].nSocket);
    EXPECT_EQ(2u, vecReports[0].uEvents);
    EXPECT_EQ(&nOpaque, vecReports[0].pOpaque);

    ASSERT_EQ(resS_OK, pThread->EnableEventsDetection(nSocket, CPollSocket::eEVENT_READ));
    ASSERT_TRUE(socketMgr.WaitForReports(2));

    void* pOpaque = nullptr;
    ASSERT_EQ(resS_OK, pThread->UnregisterSocket(nSocket, &pOpaque));
    EXPECT_EQ(&nOpaque, pOpaque);
    // A registration record is reused.
    ASSERT_EQ(resS_OK, pThread->RegisterSocket(nSocket, &socketMgr, nullptr));
    ASSERT_EQ(resS_OK, pThread->UnregisterSocket(nSocket, &pOpaque));
    EXPECT_EQ(nullptr, pOpaque);
    ReleaseServicingThread(pThread);
}

TEST_F(CServicingThreadActivationTest, OwnThreadEndingWithTimersLeftAsserts)
{
    CAssertRecorder asserts;
    CLogMgr mgr;
    CServicingThread* pThread = NewServicingThread();
    ASSERT_EQ(resS_OK, pThread->Activate("Leaky", 0, CThread::eNORMAL));
    ASSERT_EQ(resS_OK, pThread->StartTimer(&mgr, 1, 3600000, nullptr, ITimerService::ePERIODICITY_ONCE));
    ReleaseServicingThread(pThread);
    while (CServicingThread::GetInstanceCount() != 0)
    {
        std::this_thread::yield();
    }
    EXPECT_TRUE(asserts.Saw("m_treeTimerManagers.IsEmpty()"));
    EXPECT_TRUE(asserts.Saw("m_treeTimers.IsEmpty()"));
    EXPECT_TRUE(mgr.Log().empty()) << "freed without callbacks";
}

TEST_F(CServicingThreadActivationTest, QueriesAnswerTheFourServices)
{
    CServicingThread* pThread = NewServicingThread();
    const SEComGuid* apIids[] = {&IID_IActivationService, &IID_IMessageService, &IID_ISocketService, &IID_ITimerService,
                                 &IID_IEComUnknown};
    for (const SEComGuid* pIid : apIids)
    {
        SCOPED_TRACE(pIid->pszName);
        void* pvInterface = nullptr;
        ASSERT_EQ(resS_OK, static_cast<IActivationService*>(pThread)->QueryIf(pIid, &pvInterface));
        ASSERT_NE(nullptr, pvInterface);
        static_cast<IEComUnknown*>(pvInterface)->ReleaseIfRef();
    }
    const SEComGuid iidOther = MakeEComGuid("IOther");
    void* pvInterface = nullptr;
    EXPECT_EQ(resFE_TARVOFW_ECOM_NO_INTERFACE,
              static_cast<IActivationService*>(pThread)->QueryIf(&iidOther, &pvInterface));
    EXPECT_EQ(resFE_INVALID_ARGUMENT, pThread->NonDelegatingQueryIf(&IID_ITimerService, nullptr));
    ReleaseServicingThread(pThread);
}
}  // namespace
