// The engine's UDP sockets and the socket manager that polls them, on real loopback sockets.
#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/time.h>

#include <atomic>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/WaitUntil.h"
#include "voice_engine/platform/DAVUEvent.h"
#include "voice_engine/platform/DAVULinuxSocket.h"
#include "voice_engine/platform/DAVULinuxSocketManager.h"
#include "voice_engine/platform/DAVUSocket.h"
#include "voice_engine/platform/DAVUSocketManager.h"
#include "SocketSupport.h"

using test_support::WaitUntil;
using ve_test::CDatagramRecorder;
using ve_test::CUdpPeer;

namespace
{
// One reference to the process-wide manager for a test's life.
class CManagerReference
{
public:
    explicit CManagerReference(unsigned char uWorkers = 1)
    {
        // uWorkers is this constructor's own copy, so a count written back by the call, as happens
        // when the manager already exists, doesn't reach the caller. Tests declare this object
        // first, so that it gives its reference back last.
        m_pManager = DAVUSocketManager::CreateDAVUSocketManager(7, uWorkers, nullptr);
    }
    ~CManagerReference() { DAVUSocketManager::ReturnDAVUSocketManager(); }
    DAVUSocketManager* Get() const { return m_pManager; }

private:
    DAVUSocketManager* m_pManager;
};

// A receiving socket bound to a free port of the loopback address.
DAVUSocket* BoundSocket(DAVUSocketManager* pManager, CDatagramRecorder& rRecorder, bool bIpV6 = false)
{
    // Null when the manager refuses the socket. Otherwise the test must end it with CloseBlocking
    // or CloseAbortive and not delete it, and keep rRecorder alive until then.
    DAVUSocket* pSocket = DAVUSocket::CreateSocket(1, pManager, &rRecorder, &CDatagramRecorder::Callback, bIpV6);
    if (pSocket == nullptr)
    {
        return nullptr;
    }
    davu_sockaddr_storage address;
    DavuSockaddrFromText(bIpV6 ? "::1" : "127.0.0.1", 0, bIpV6, address);
    // ASSERT_TRUE can't be used in a function that returns a value, so a failed bind is reported
    // here and the socket still returned.
    EXPECT_TRUE(pSocket->Bind(address));
    return pSocket;
}

TEST(DAVUSocketAddress, TakesTheLengthOfItsFamily)
{
    davu_sockaddr_storage address;
    ASSERT_TRUE(DavuSockaddrFromText("10.0.0.1", 5004, false, address));
    // The sizes of sockaddr_in and sockaddr_in6 on Linux. The storage can hold either, so its own
    // size would not tell the kernel which one it is.
    EXPECT_EQ(16u, DavuSockaddrLength(address));
    EXPECT_EQ(AF_INET, address.family);
    EXPECT_EQ(htons(5004), address.v4.sin_port);
    ASSERT_TRUE(DavuSockaddrFromText("fe80::1", 5004, true, address));
    EXPECT_EQ(28u, DavuSockaddrLength(address));
    char szText[64];
    uint16_t uPort = 0;
    ASSERT_TRUE(DavuSockaddrToText(address, szText, sizeof(szText), uPort));
    EXPECT_STREQ("fe80::1", szText);
    EXPECT_EQ(5004, uPort);
    // The storage still holds fe80::1 from above. A text that can't be parsed must clear the
    // family, so that the old address isn't taken for the result.
    EXPECT_FALSE(DavuSockaddrFromText("a.b.c.d", 1, false, address));
    EXPECT_EQ(0, address.family);
}

TEST(DAVUSocket, DeliversDatagramsWhileReceivingAndDropsThoseBefore)
{
    CManagerReference manager;
    CDatagramRecorder recorder;
    DAVUSocket* pSocket = BoundSocket(manager.Get(), recorder);
    ASSERT_NE(nullptr, pSocket);
    const uint16_t uPort = ve_test::BoundPort(pSocket->GetFd());
    CUdpPeer peer;
    // The last read's receive time, which the kernel keeps from this first ask on: there is one
    // once the socket has read a datagram. An empty queue alone may be one the datagram has not
    // reached yet, on a busy machine.
    timeval tvLastRead;
    // Has to fail here: a success would mean a datagram was read already, and the wait below could
    // end before "early" was.
    ASSERT_NE(0, ioctl(pSocket->GetFd(), SIOCGSTAMP, &tvLastRead));
    ASSERT_TRUE(peer.SendTo(uPort, "early"));
    // The early one is read and dropped while the socket is not receiving.
    ASSERT_TRUE(WaitUntil([&] {
        int nQueued = 0;
        return ioctl(pSocket->GetFd(), SIOCGSTAMP, &tvLastRead) == 0 &&
               ioctl(pSocket->GetFd(), FIONREAD, &nQueued) == 0 && nQueued == 0;
    }));
    ASSERT_TRUE(pSocket->StartReceiving());
    // One byte too long, then exactly the longest allowed. The long one goes first, so if it were
    // delivered it would show up as an extra or wrong first record.
    ASSERT_TRUE(peer.SendTo(uPort, std::string(DAVUSocket::kMAX_DATAGRAM + 1, 'x')));
    ASSERT_TRUE(peer.SendTo(uPort, std::string(DAVUSocket::kMAX_DATAGRAM, 'y')));
    ASSERT_TRUE(WaitUntil([&] { return recorder.Count() >= 1; }));
    // Closed before the records are looked at, so that the list checked is the final one.
    pSocket->CloseBlocking();
    const auto vecReceived = recorder.Received();
    ASSERT_EQ(1u, vecReceived.size());
    EXPECT_EQ(std::string(DAVUSocket::kMAX_DATAGRAM, 'y'), vecReceived[0].strData);
    EXPECT_EQ("127.0.0.1", vecReceived[0].strFrom);
    EXPECT_EQ(peer.Port(), vecReceived[0].uFromPort);
    EXPECT_EQ(AF_INET, vecReceived[0].nFamily);
}

TEST(DAVUSocket, ReceivesAndSendsOverIpV6Loopback)
{
    if (!ve_test::IpV6LoopbackAvailable())
    {
        GTEST_SKIP() << "no ::1 here";
    }
    CManagerReference manager;
    CDatagramRecorder recorder;
    DAVUSocket* pSocket = BoundSocket(manager.Get(), recorder, true);
    ASSERT_NE(nullptr, pSocket);
    pSocket->StartReceiving();
    CUdpPeer peer(true);
    ASSERT_TRUE(peer.SendTo(ve_test::BoundPort(pSocket->GetFd()), "v6"));
    ASSERT_TRUE(WaitUntil([&] { return recorder.Count() == 1; }));
    EXPECT_EQ("::1", recorder.Received()[0].strFrom);
    EXPECT_EQ(AF_INET6, recorder.Received()[0].nFamily);
    davu_sockaddr_storage to;
    DavuSockaddrFromText("::1", peer.Port(), true, to);
    // The result is the number of bytes sent, here the five letters of "reply". The peer then
    // blocks until they arrive, at most 10 s.
    EXPECT_EQ(5, pSocket->SendTo("reply", 5, to));
    EXPECT_EQ("reply", peer.Receive());
    pSocket->CloseBlocking();
}

TEST(DAVUSocket, SetsTheTypeOfServiceAndKeepsFlowParameters)
{
    CManagerReference manager;
    CDatagramRecorder recorder;
    DAVUSocket* pSocket = BoundSocket(manager.Get(), recorder);
    ASSERT_NE(nullptr, pSocket);
    EXPECT_EQ(0, pSocket->SetTOS(0xB8));
    // Read back from the kernel, so the check doesn't rest on SetTOS's own result. Starting from
    // 0, a failed getsockopt fails the comparison too.
    int nTos = 0;
    socklen_t uLength = sizeof(nTos);
    getsockopt(pSocket->GetFd(), IPPROTO_IP, IP_TOS, &nTos, &uLength);
    EXPECT_EQ(0xB8, nTos);
    davu_sockaddr_storage to;
    DavuSockaddrFromText("127.0.0.1", 9, false, to);
    EXPECT_TRUE(pSocket->SetQos(1, 8000, 512, 8000, 12, 1500, to, 0));
    // The flow values are kept only by the Linux class, hence the cast. Those checked are the
    // second, third and fourth arguments of SetQos.
    const DAVUSocketQos qos = static_cast<DAVULinuxSocket*>(pSocket)->Qos();
    EXPECT_EQ(8000, qos.lTokenRate);
    EXPECT_EQ(512, qos.lBucketSize);
    EXPECT_EQ(8000, qos.lPeakBandwidth);
    // The kernel refuses to bind a socket twice, which gives a sure failure for GetError to
    // report.
    EXPECT_FALSE(pSocket->Bind(to)) << "bound already";
    EXPECT_NE(0, static_cast<DAVULinuxSocket*>(pSocket)->GetError());
    pSocket->CloseBlocking();
}

TEST(DAVUSocket, CloseAbortiveWithAnEventSetsItOnceTheWorkerDeletedTheSocket)
{
    CManagerReference manager;
    CDatagramRecorder recorder;
    DAVUSocket* pSocket = BoundSocket(manager.Get(), recorder);
    ASSERT_NE(nullptr, pSocket);
    std::unique_ptr<DAVUEvent> pEvent(DAVUEvent::CreateDavuEvent());
    // From here on pSocket must not be used, since the worker may delete it at any moment. The
    // wait below also keeps the event and the recorder alive until that has happened.
    pSocket->CloseAbortive(pEvent.get());
    EXPECT_EQ(kEventSignaled, pEvent->Wait(10000));
}

TEST(DAVUSocket, CloseBlockingOfASocketNoWorkerKnowsReturnsAtOnce)
{
    // A manager without workers knows no socket; the closer ends the socket itself (ASan: no leak).
    DAVULinuxSocketManager manager(1, 0);
    // Made directly, because CreateSocket refuses a manager without workers. There is no delete in
    // the test: CloseBlocking ends the socket.
    auto* pSocket = new DAVULinuxSocket(1, &manager, false);
    pSocket->CloseBlocking();
}

TEST(DAVUSocketManager, WithoutWorkersRefusesSockets)
{
    DAVULinuxSocketManager manager(1, 0);
    // Starting with no workers counts as success. The refusal comes only when a socket is created,
    // as a null pointer.
    EXPECT_TRUE(manager.Start());
    CDatagramRecorder recorder;
    EXPECT_EQ(nullptr, DAVUSocket::CreateSocket(1, &manager, &recorder, &CDatagramRecorder::Callback, false));
    EXPECT_TRUE(manager.Stop());
}

TEST(DAVUSocketManager, IsSharedAndCountsItsWorkers)
{
    struct SCase
    {
        unsigned char uAsked;
        unsigned char uRunning;
    };
    // Asking for 12 runs only 8 workers, though WorkThreads() still answers 12. The second
    // caller's 1 is overwritten with the first caller's number, 2 or 12. The numbers hold only if
    // no other reference to the shared manager exists when the test begins.
    for (const SCase& rCase : {SCase{2, 2}, SCase{12, 8}})
    {
        unsigned char uFirst = rCase.uAsked;
        unsigned char uSecond = 1;
        DAVUSocketManager* pFirst = DAVUSocketManager::CreateDAVUSocketManager(1, uFirst, nullptr);
        DAVUSocketManager* pSecond = DAVUSocketManager::CreateDAVUSocketManager(2, uSecond, nullptr);
        EXPECT_EQ(pFirst, pSecond);
        EXPECT_EQ(rCase.uAsked, uSecond);
        EXPECT_EQ(rCase.uAsked, pFirst->WorkThreads());
        EXPECT_EQ(rCase.uRunning, static_cast<DAVULinuxSocketManager*>(pFirst)->Workers());
        // The first return leaves one reference, so the manager is still given back; the second
        // drops the last and gives null. Without both, the next case would get this manager with
        // its 2 workers instead of a new one.
        EXPECT_EQ(pFirst, DAVUSocketManager::ReturnDAVUSocketManager());
        EXPECT_EQ(nullptr, DAVUSocketManager::ReturnDAVUSocketManager());
    }
}

TEST(DAVUSocketManager, SpreadsSocketsOverItsWorkersInTurn)
{
    CManagerReference manager(2);
    // One recorder for each socket, so that the thread that served it can be told.
    CDatagramRecorder recorders[3];
    std::vector<DAVUSocket*> vecSockets;
    CUdpPeer peer;
    for (auto& rRecorder : recorders)
    {
        vecSockets.push_back(BoundSocket(manager.Get(), rRecorder));
        ASSERT_NE(nullptr, vecSockets.back());
        vecSockets.back()->StartReceiving();
        ASSERT_TRUE(peer.SendTo(ve_test::BoundPort(vecSockets.back()->GetFd()), "x"));
    }
    for (auto& rRecorder : recorders)
    {
        // Every recorder needs its datagram before the code below may take element 0 of its list.
        ASSERT_TRUE(WaitUntil([&] { return rRecorder.Count() == 1; }));
    }
    // A socket's worker is known by the thread its callback ran on. With two workers taken in
    // turn, sockets 0, 1 and 2 go to the first, the second and the first again.
    const auto first = recorders[0].Received()[0].threadId;
    EXPECT_NE(first, recorders[1].Received()[0].threadId);
    EXPECT_EQ(first, recorders[2].Received()[0].threadId);
    for (DAVUSocket* pSocket : vecSockets)
    {
        pSocket->CloseBlocking();
    }
}

TEST(DAVUSocketManager, DeletesASocketRemovedBeforeItsInsertionUnpolled)
{
    // Not started yet, so no worker runs while the socket is created, bound, sent to and closed.
    // Its insertion and its removal are then both pending when Start() is called.
    DAVULinuxSocketManager manager(1, 1);
    CDatagramRecorder recorder;
    DAVUSocket* pSocket = BoundSocket(&manager, recorder);
    ASSERT_NE(nullptr, pSocket);
    // Receiving is on and a datagram is waiting, so a worker that polled the socket even once
    // would hand it to the recorder and the last check would fail.
    pSocket->StartReceiving();
    CUdpPeer peer;
    ASSERT_TRUE(peer.SendTo(ve_test::BoundPort(pSocket->GetFd()), "never"));
    std::unique_ptr<DAVUEvent> pEvent(DAVUEvent::CreateDavuEvent());
    pSocket->CloseAbortive(pEvent.get());
    ASSERT_TRUE(manager.Start());
    EXPECT_EQ(kEventSignaled, pEvent->Wait(10000));
    // Stopped before the count is read, so that no worker can still add to it.
    EXPECT_TRUE(manager.Stop());
    EXPECT_EQ(0u, recorder.Count());
}

TEST(DAVUSocketManager, SurvivesManyCreateAndBlockingCloseCyclesUnderTraffic)
{
    CManagerReference manager(2);
    // Counted once the manager exists, so the descriptors it holds are in both counts and only
    // those the cycles leave open make a difference.
    const int nDescriptors = ve_test::OpenDescriptors();
    // Shared by the four threads: one that gets no socket ends its loop, and the others stop at
    // their next cycle.
    std::atomic<bool> bFailed{false};
    std::vector<std::thread> vecThreads;
    for (int nThread = 0; nThread < 4; ++nThread)
    {
        vecThreads.emplace_back([&] {
            CUdpPeer peer;
            for (int nCycle = 0; nCycle < 250 && !bFailed; ++nCycle)
            {
                // A new recorder on the stack for each cycle. CloseBlocking must not return while
                // a callback can still run, or that callback would write to a recorder already
                // gone.
                CDatagramRecorder recorder;
                DAVUSocket* pSocket = BoundSocket(manager.Get(), recorder);
                if (pSocket == nullptr)
                {
                    bFailed = true;
                    break;
                }
                pSocket->StartReceiving();
                // The results are ignored and no arrival is checked. The datagrams are there to
                // have callbacks under way as the socket closes, over 4 x 250 = 1000 sockets.
                peer.SendTo(ve_test::BoundPort(pSocket->GetFd()), "traffic");
                peer.SendTo(ve_test::BoundPort(pSocket->GetFd()), "traffic");
                pSocket->CloseBlocking();
            }
        });
    }
    for (auto& rThread : vecThreads)
    {
        // The peers close with their threads, so all must be joined before the descriptors are
        // counted again.
        rThread.join();
    }
    EXPECT_FALSE(bFailed);
    EXPECT_EQ(nDescriptors, ve_test::OpenDescriptors());
}
}  // namespace
