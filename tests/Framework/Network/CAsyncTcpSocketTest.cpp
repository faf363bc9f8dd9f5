// The asynchronous TCP socket against plain TCP endpoints on 127.0.0.1, on a servicing thread
// pumped by the test (time on the test clock).
#include <poll.h>

#include <cstring>
#include <string>

#include "AsyncSocketTestSupport.h"
#include "AsyncTcpTestPeer.h"
#include "Framework/Cap/CBlob.h"
#include "Framework/Kernel/CTestClock.h"
#include "SocketTestPeer.h"

// Takes one asynchronous TCP socket through bind, connect, transfer and close, and checks each
// outcome as an event recorded by m_mgr. Requests such as BindA and ConnectA only start the work;
// their result is recorded once the servicing thread is pumped, so the tests alternate a request
// with PumpUntilCount. The same recorder is registered for the socket, client and I/O callbacks,
// which puts the whole history in one place. Counts are never reset within a test, so expected
// counts are running totals. Time-outs follow m_pClock, which a test advances by hand.
class CAsyncTcpSocketTest : public AsyncSocketTest
{
protected:
    void SetUp() override
    {
        AsyncSocketTest::SetUp();
        // Made before the servicing thread and deleted in TearDown after the thread's reference is
        // given up, so the clock is there for as long as the fixture holds the thread.
        m_pClock = new CTestClock(1000);
        m_pThread = NewPumpedThread();
        // The number of labels is passed separately as 2, so a change to this array needs the same
        // change in the call below.
        const char* apszLabels[] = {"SIP", "TCP, m=client"};
        ASSERT_EQ(resS_OK, CAsyncSocketFactory::CreateAsyncSocket(m_pThread, apszLabels, 2, &m_pSocket));
        ASSERT_EQ(resS_OK, m_pSocket->QueryIf(&IID_IAsyncClientSocket, reinterpret_cast<void**>(&m_pClient)));
        ASSERT_EQ(resS_OK, m_pSocket->QueryIf(&IID_IAsyncIoSocket, reinterpret_cast<void**>(&m_pIo)));
        ASSERT_EQ(resS_OK, m_pSocket->QueryIf(&IID_IAsyncSocketTcpOptions, reinterpret_cast<void**>(&m_pTcpOptions)));
        // Only the address of m_nOpaque matters: events carry it back as pvOpaque, which lets a
        // test check that the report belongs to this socket.
        m_pSocket->SetOpaque(&m_nOpaque);
        m_pSocket->SetAsyncSocketMgr(&m_mgr);
        m_pClient->SetAsyncClientSocketMgr(&m_mgr);
        m_pIo->SetAsyncIoSocketMgr(&m_mgr);
    }

    void TearDown() override
    {
        // The extra interfaces from QueryIf each hold a reference, so they go first and leave
        // m_pSocket as the fixture's last one.
        m_pTcpOptions->ReleaseIfRef();
        m_pIo->ReleaseIfRef();
        m_pClient->ReleaseIfRef();
        // Needs the thread as well as the socket, so it has to come before the thread's own
        // release; the clock goes last.
        ReleaseOnPumped(m_pSocket, m_pThread);
        m_pThread->ReleaseIfRef();
        delete m_pClock;
        AsyncSocketTest::TearDown();
    }

    // The downcast is unchecked. It holds only while the labels in SetUp make the factory create a
    // CAsyncTcpSocket.
    CAsyncTcpSocket::EState State() { return static_cast<CAsyncTcpSocket*>(m_pSocket)->GetState(); }

    void BindLoopback()
    {
        // Port 0 lets the kernel pick a free port, so tests running side by side do not compete
        // for a fixed one.
        const CSocketAddr local("127.0.0.1", 0);
        ASSERT_EQ(resS_OK, m_pClient->BindA(&local));
        ASSERT_TRUE(PumpUntilCount(EAsyncEvent::eBound, 1));
    }

    // Binds, connects to the peer and accepts there; returns the peer's end.
    int ConnectToPeer(CPeerSocket& rPeer)
    {
        BindLoopback();
        const CSocketAddr peerAddress = rPeer.Address();
        EXPECT_EQ(resS_OK, m_pClient->ConnectA(&peerAddress));
        EXPECT_TRUE(PumpUntilCount(EAsyncEvent::eConnected, 1));
        // The connection is already established when eConnected has been seen, so it waits in the
        // listener's queue and can be taken here. The caller owns the returned descriptor and
        // closes it; -1 means the accept failed.
        return accept4(rPeer.Handle(), nullptr, nullptr, SOCK_CLOEXEC);
    }

    int Handle()
    {
        // A failing GetHandle marks the test as failed but does not stop it, so the start value is
        // one no valid descriptor has.
        int nHandle = -1;
        EXPECT_EQ(resS_OK, m_pSocket->GetHandle(&nHandle));
        return nHandle;
    }

    bool PumpUntilCount(EAsyncEvent eKind, unsigned uCount)
    {
        // The comparison is at-least, so a total that was reached earlier returns without waiting
        // for anything new. Tests that need an exact number pump a little more and compare the
        // count themselves.
        return PumpUntil(m_pThread, [&] { return m_mgr.Count(eKind) >= uCount; });
    }

    int m_nOpaque = 0;
    CTestClock* m_pClock = nullptr;
    IEComUnknown* m_pThread = nullptr;
    IAsyncSocket* m_pSocket = nullptr;
    IAsyncClientSocket* m_pClient = nullptr;
    IAsyncIoSocket* m_pIo = nullptr;
    IAsyncSocketTcpOptions* m_pTcpOptions = nullptr;
    // Held by value, so it is destroyed only after TearDown has released the socket that was given
    // its address.
    CRecordingMgr m_mgr;
};

TEST_F(CAsyncTcpSocketTest, RefusedConnectionReportsConnRefusedAndCloses)
{
    // Holds a port that is bound but not listening for the length of the test, so the connect is
    // refused and no other program can start listening there.
    CBoundTcpHandle nobodyListens;
    BindLoopback();
    const CSocketAddr target = nobodyListens.Address();
    ASSERT_EQ(resS_OK, m_pClient->ConnectA(&target));
    ASSERT_TRUE(PumpUntilCount(EAsyncEvent::eError, 1));

    EXPECT_EQ(resFE_TARVOFW_NET_SOCK_CONNREFUSED, m_mgr.Last(EAsyncEvent::eError).res);
    EXPECT_EQ(&m_nOpaque, m_mgr.Last(EAsyncEvent::eError).pvOpaque);
    // A refusal closes the socket by itself, without CloseA. The time-out in the next test
    // differs: it leaves the state at eConnecting.
    EXPECT_EQ(CAsyncTcpSocket::eClosed, State());
    EXPECT_EQ(0u, m_mgr.Count(EAsyncEvent::eConnected));
    unsigned uSent = 0;
    EXPECT_EQ(resFE_INVALID_STATE, m_pIo->Send(reinterpret_cast<const unsigned char*>("x"), 1, &uSent));
}

TEST_F(CAsyncTcpSocketTest, PeerThatNeverAnswersTimesOutAtTheConfiguredTime)
{
    // The connect to this listener gets neither an acceptance nor a refusal, so only the connect
    // timer can end the wait.
    CSaturatedListener silent;
    m_pTcpOptions->SetConnectTimeoutMs(3000);
    BindLoopback();
    const CSocketAddr target = silent.Address();
    ASSERT_EQ(resS_OK, m_pClient->ConnectA(&target));
    // Lets the attempt get under way before the clock moves, so that the 3000 ms are counted from
    // here.
    Pump(m_pThread, 5);
    ASSERT_EQ(CAsyncTcpSocket::eConnecting, State());

    // 2999 ms and then 1 ms add up to exactly the configured 3000, which checks both sides of the
    // limit: silent one millisecond before it, reported on it.
    m_pClock->AdvanceMs(2999);
    Pump(m_pThread, 5);
    EXPECT_EQ(0u, m_mgr.Count(EAsyncEvent::eError)) << "not before the time-out";
    m_pClock->AdvanceMs(1);
    ASSERT_TRUE(PumpUntilCount(EAsyncEvent::eError, 1));
    // The time-out has no result code of its own here; it arrives as a connection reset.
    EXPECT_EQ(resFE_TARVOFW_NET_SOCK_CONNRESET, m_mgr.Last(EAsyncEvent::eError).res);
    EXPECT_EQ(CAsyncTcpSocket::eConnecting, State()) << "left for the user to close";

    // The time-out did not close the socket, so the user has to. The counts below show that the
    // close adds neither a second error nor a late eConnected.
    ASSERT_EQ(resS_OK, m_pSocket->CloseA(ISocket::eCLOSE_FORCED));
    ASSERT_TRUE(PumpUntilCount(EAsyncEvent::eClosed, 1));
    EXPECT_EQ(1u, m_mgr.Count(EAsyncEvent::eError));
    EXPECT_EQ(0u, m_mgr.Count(EAsyncEvent::eConnected));
}

TEST_F(CAsyncTcpSocketTest, CloseWhileConnectingStopsTheConnectTimer)
{
    CSaturatedListener silent;
    m_pTcpOptions->SetConnectTimeoutMs(3000);
    BindLoopback();
    const CSocketAddr target = silent.Address();
    ASSERT_EQ(resS_OK, m_pClient->ConnectA(&target));
    Pump(m_pThread, 3);
    ASSERT_EQ(resS_OK, m_pSocket->CloseA(ISocket::eCLOSE_FORCED));
    ASSERT_TRUE(PumpUntilCount(EAsyncEvent::eClosed, 1));

    // Far beyond the 3000 ms limit, so a timer that survived the close would fire during the next
    // pump and be counted as an error.
    m_pClock->AdvanceMs(10000);
    Pump(m_pThread, 5);
    EXPECT_EQ(0u, m_mgr.Count(EAsyncEvent::eError)) << "no report after the socket reported closed";
}

TEST_F(CAsyncTcpSocketTest, ConnectionInTimeStopsTheTimer)
{
    CPeerSocket peer(SOCK_STREAM);
    // Set before the connect, since the limit has to be known when the attempt starts.
    m_pTcpOptions->SetConnectTimeoutMs(3000);
    const int nPeer = ConnectToPeer(peer);
    ASSERT_NE(-1, nPeer);
    EXPECT_EQ(CAsyncTcpSocket::eConnected, State());
    m_pClock->AdvanceMs(10000);
    Pump(m_pThread, 5);
    EXPECT_EQ(0u, m_mgr.Count(EAsyncEvent::eError));
    close(nPeer);
}

TEST_F(CAsyncTcpSocketTest, ServerThatDoesNotReadForcesAPartialSendAndOneReadyToSend)
{
    IAsyncSocketBufferSizeOptions* pBuffers = nullptr;
    ASSERT_EQ(resS_OK, m_pSocket->QueryIf(&IID_IAsyncSocketBufferSizeOptions, reinterpret_cast<void**>(&pBuffers)));
    // A small transmit buffer here and a small receive buffer at the peer keep the amount in
    // flight low, so the sends below soon fall short.
    ASSERT_EQ(resS_OK, pBuffers->SetTransmitBufferSize(8192));
    pBuffers->ReleaseIfRef();
    CPeerSocket peer(SOCK_STREAM);
    const int nSmall = 8192;
    // Set on the listening socket before the connect, because an accepted socket inherits the size
    // and the window is agreed during the handshake; after the accept it would come late.
    setsockopt(peer.Handle(), SOL_SOCKET, SO_RCVBUF, &nSmall, sizeof(nSmall));
    const int nPeer = ConnectToPeer(peer);
    ASSERT_NE(-1, nPeer);

    // 65536 bytes, eight times the 8192 asked for on either side.
    std::vector<unsigned char> vecChunk(64 * 1024, 0x5A);
    unsigned uSent = 0;
    unsigned uTotal = 0;
    unsigned uReady = 0;
    bool bStuck = false;
    // Each short send arms one report; loopback keeps moving data into the peer's buffer for a
    // while, until the peer's window is full and a short send stays without an answer.
    for (int i = 0; i < 1000 && !bStuck; ++i)
    {
        ASSERT_EQ(resS_OK, m_pIo->Send(vecChunk.data(), static_cast<unsigned>(vecChunk.size()), &uSent));
        // Counts only the bytes the socket accepted, which may be fewer than offered; the drain
        // loop below relies on this total.
        uTotal += uSent;
        if (uSent < vecChunk.size())
        {
            Pump(m_pThread, 5);
            // Compared before uReady is updated. If uReady is 3 and the count rises to 4, the
            // short send was answered and the loop goes on; if the next short send leaves it at 4,
            // the sender is stuck.
            bStuck = m_mgr.Count(EAsyncEvent::eReadyToSend) == uReady;
            uReady = m_mgr.Count(EAsyncEvent::eReadyToSend);
            EXPECT_LE(uReady, static_cast<unsigned>(i + 1)) << "one report per short send at most";
        }
    }
    ASSERT_TRUE(bStuck) << "a peer that does not read makes a send fall short for good";

    // The peer reads everything sent so far: room again, reported once.
    std::vector<unsigned char> vecSink(65536);
    unsigned uRead = 0;
    // The peer's descriptor blocks, so the loop must stop at exactly uTotal; one more recv would
    // wait for bytes nobody sends. Reading also opens the window, which lets the bytes still held
    // by the sender follow.
    while (uRead < uTotal)
    {
        const ssize_t nRead = recv(nPeer, vecSink.data(), vecSink.size(), 0);
        ASSERT_GT(nRead, 0);
        uRead += static_cast<unsigned>(nRead);
    }
    // The last short send is still owed its report, hence one more than the total noted in the
    // loop.
    ASSERT_TRUE(PumpUntilCount(EAsyncEvent::eReadyToSend, uReady + 1));
    Pump(m_pThread, 5);
    EXPECT_EQ(uReady + 1, m_mgr.Count(EAsyncEvent::eReadyToSend)) << "one report until the next short send";
    close(nPeer);
}

TEST_F(CAsyncTcpSocketTest, PeerCloseGivesAZeroByteReceiveThenClosedByPeer)
{
    CPeerSocket peer(SOCK_STREAM);
    const int nPeer = ConnectToPeer(peer);
    ASSERT_NE(-1, nPeer);
    // The data and the close are both under way before the first receive. TCP delivers them in
    // order, so the three bytes come first and the end of the stream after them.
    ASSERT_EQ(3, send(nPeer, "bye", 3, 0));
    close(nPeer);
    ASSERT_TRUE(PumpUntilCount(EAsyncEvent::eReadyToRecv, 1));

    CBlob blob(16, nullptr);
    ASSERT_EQ(resS_OK, m_pIo->Recv(&blob));
    // Recv sets the blob's size to what arrived, 3 bytes, and not to the 16 it was made with.
    ASSERT_EQ(3u, blob.GetSize());
    EXPECT_EQ(0, memcmp("bye", blob.GetData(), 3));

    unsigned char auBuffer[16];
    // Starts at a value Recv cannot give for a 16-byte buffer, so the zero checked below must have
    // been written by the call.
    unsigned uReceived = 99;
    ASSERT_EQ(resS_OK, m_pIo->Recv(auBuffer, sizeof(auBuffer), &uReceived));
    EXPECT_EQ(0u, uReceived);
    EXPECT_EQ(0u, m_mgr.Count(EAsyncEvent::eClosedByPeer)) << "never from inside the call";
    // Asking again before the report is no second report.
    ASSERT_EQ(resS_OK, m_pIo->Recv(auBuffer, sizeof(auBuffer), &uReceived));
    ASSERT_TRUE(PumpUntilCount(EAsyncEvent::eClosedByPeer, 1));
    Pump(m_pThread, 5);
    EXPECT_EQ(1u, m_mgr.Count(EAsyncEvent::eClosedByPeer));
    EXPECT_EQ(CAsyncTcpSocket::eClosedByPeer, State());
}

TEST_F(CAsyncTcpSocketTest, ReceiveWithNothingWaitingArmsReceiveReadiness)
{
    CPeerSocket peer(SOCK_STREAM);
    const int nPeer = ConnectToPeer(peer);
    ASSERT_NE(-1, nPeer);
    ASSERT_EQ(2, send(nPeer, "ab", 2, 0));
    ASSERT_TRUE(PumpUntilCount(EAsyncEvent::eReadyToRecv, 1));
    unsigned char auBuffer[16];
    unsigned uReceived = 0;
    ASSERT_EQ(resS_OK, m_pIo->Recv(auBuffer, sizeof(auBuffer), &uReceived));
    EXPECT_EQ(2u, uReceived);
    ASSERT_EQ(2, send(nPeer, "cd", 2, 0));
    // Makes sure "cd" has reached the socket before pumping; otherwise a missing second report
    // could simply mean that the data was late.
    ASSERT_TRUE(CPeerSocket::WaitReadable(Handle()));
    Pump(m_pThread, 5);
    EXPECT_EQ(1u, m_mgr.Count(EAsyncEvent::eReadyToRecv)) << "data received: still one-shot";

    ASSERT_EQ(resS_OK, m_pIo->Recv(auBuffer, sizeof(auBuffer), &uReceived));
    EXPECT_EQ(2u, uReceived);
    // This receive finds nothing and thereby arms the next report. It returns resS_OK with 0
    // bytes, just as after a peer's close, so the state is what tells the two apart.
    ASSERT_EQ(resS_OK, m_pIo->Recv(auBuffer, sizeof(auBuffer), &uReceived));
    EXPECT_EQ(0u, uReceived);
    EXPECT_EQ(CAsyncTcpSocket::eConnected, State()) << "nothing waiting is not a shut-down";
    ASSERT_EQ(2, send(nPeer, "ef", 2, 0));
    ASSERT_TRUE(PumpUntilCount(EAsyncEvent::eReadyToRecv, 2));
    close(nPeer);
}

TEST_F(CAsyncTcpSocketTest, OptionsBeforeTheBindReachTheHandleAndAfterwardsApplyAtOnce)
{
    IAsyncSocketQualityOfServiceOptions* pQos = nullptr;
    ASSERT_EQ(resS_OK, m_pSocket->QueryIf(&IID_IAsyncSocketQualityOfServiceOptions, reinterpret_cast<void**>(&pQos)));
    EXPECT_EQ(resS_OK, pQos->SetTos(0xB8));
    // TCP_NODELAY has the opposite sense: Nagle off is read back as 1 below, and Nagle on as 0.
    EXPECT_EQ(resS_OK, m_pTcpOptions->SetNagle(false));
    EXPECT_EQ(resS_OK, m_pTcpOptions->SetKeepAlive(true));
    BindLoopback();
    const int nHandle = Handle();
    EXPECT_EQ(0xB8, ReadIntOption(nHandle, IPPROTO_IP, IP_TOS));
    EXPECT_EQ(1, ReadIntOption(nHandle, IPPROTO_TCP, TCP_NODELAY));
    EXPECT_EQ(1, ReadIntOption(nHandle, SOL_SOCKET, SO_KEEPALIVE));
    // The test never asked for address reuse or non-blocking mode; the socket sets both on its
    // handle itself.
    EXPECT_EQ(1, ReadIntOption(nHandle, SOL_SOCKET, SO_REUSEADDR));
    EXPECT_NE(0, fcntl(nHandle, F_GETFL) & O_NONBLOCK);

    // No pump stands between this call and the read-back, so the option must be applied inside the
    // call.
    EXPECT_EQ(resS_OK, m_pTcpOptions->SetNagle(true));
    EXPECT_EQ(0, ReadIntOption(nHandle, IPPROTO_TCP, TCP_NODELAY));
    EXPECT_EQ(resS_OK, pQos->SetTos(0x10));
    EXPECT_EQ(0x10, ReadIntOption(nHandle, IPPROTO_IP, IP_TOS));
    pQos->ReleaseIfRef();
}

TEST_F(CAsyncTcpSocketTest, BindFailuresAndConnectBeforeBind)
{
    // Connect before any bind.
    CPeerSocket peer(SOCK_STREAM);
    const CSocketAddr peerAddress = peer.Address();
    // A null address is refused by the return value, while the missing bind in the next call is
    // accepted and reported later as an event.
    EXPECT_EQ(resFE_INVALID_ARGUMENT, m_pClient->ConnectA(nullptr));
    ASSERT_EQ(resS_OK, m_pClient->ConnectA(&peerAddress));
    ASSERT_TRUE(PumpUntilCount(EAsyncEvent::eError, 1));
    EXPECT_EQ(resFE_INVALID_STATE, m_mgr.Last(EAsyncEvent::eError).res);

    // The port of a listening socket is taken: the native bind fails and keeps the handle.
    ASSERT_EQ(resS_OK, m_pClient->BindA(&peerAddress));
    ASSERT_TRUE(PumpUntilCount(EAsyncEvent::eError, 2));
    EXPECT_EQ(resFE_TARVOFW_NET_SOCK_OTHER == m_mgr.Last(EAsyncEvent::eError).res ||
                  QV_FAILED(m_mgr.Last(EAsyncEvent::eError).res),
              true);
    int nHandle = -1;
    // The handle is still there after the failed bind, which is why the next BindA is refused
    // until CloseA has run.
    EXPECT_EQ(resS_OK, m_pSocket->GetHandle(&nHandle));
    ASSERT_EQ(resS_OK, m_pClient->BindA(nullptr));
    ASSERT_TRUE(PumpUntilCount(EAsyncEvent::eError, 3));
    EXPECT_EQ(resFE_INVALID_STATE, m_mgr.Last(EAsyncEvent::eError).res) << "until the socket is closed";

    ASSERT_EQ(resS_OK, m_pSocket->CloseA(ISocket::eCLOSE_GRACEFUL));
    ASSERT_TRUE(PumpUntilCount(EAsyncEvent::eClosed, 1));
    ASSERT_EQ(resS_OK, m_pClient->BindA(nullptr));
    ASSERT_TRUE(PumpUntilCount(EAsyncEvent::eBound, 1));
    EXPECT_NE(0, m_mgr.Last(EAsyncEvent::eBound).address.GetPort());

    // A second bind of a bound socket leaves it as it was.
    const uint16_t uPort = LocalPortOf(Handle());
    ASSERT_EQ(resS_OK, m_pClient->BindA(nullptr));
    // The fourth error in all: connect without a bind, taken port, bind on the kept handle, and
    // now the bind of a bound socket.
    ASSERT_TRUE(PumpUntilCount(EAsyncEvent::eError, 4));
    EXPECT_EQ(resFE_INVALID_STATE, m_mgr.Last(EAsyncEvent::eError).res);
    EXPECT_EQ(uPort, LocalPortOf(Handle()));
}

TEST_F(CAsyncTcpSocketTest, DataOperationsNeedAConnection)
{
    unsigned char auBuffer[4] = {};
    unsigned uCount = 0;
    // These refusals come back as return values and leave no event, which the comparison of the
    // whole history at the end depends on.
    EXPECT_EQ(resFE_INVALID_STATE, m_pIo->Send(auBuffer, 1, &uCount));
    EXPECT_EQ(resFE_INVALID_STATE, m_pIo->Recv(auBuffer, sizeof(auBuffer), &uCount));
    CSocketAddr address;
    EXPECT_EQ(resFE_INVALID_STATE, m_pIo->GetPeerAddress(&address));
    EXPECT_EQ(resFE_INVALID_STATE, m_pSocket->GetLocalAddress(&address));
    // A blob that never held storage is refused.
    CBlob empty;
    // The socket is not connected either, yet the result names the argument: the blob is checked
    // before the state.
    EXPECT_EQ(resFE_INVALID_ARGUMENT, m_pIo->Recv(&empty));
    EXPECT_EQ(resFE_INVALID_ARGUMENT, m_pIo->Send(&empty, &uCount));
    // Closing a socket that was never bound reports closed and nothing else.
    ASSERT_EQ(resS_OK, m_pSocket->CloseA(ISocket::eCLOSE_GRACEFUL));
    ASSERT_TRUE(PumpUntilCount(EAsyncEvent::eClosed, 1));
    EXPECT_EQ(std::vector<EAsyncEvent>{EAsyncEvent::eClosed}, m_mgr.Kinds());
}

TEST_F(CAsyncTcpSocketTest, ReleaseDuringConnectStopsTheTimerWithoutReports)
{
    CSaturatedListener silent;
    m_pTcpOptions->SetConnectTimeoutMs(3000);
    BindLoopback();
    const CSocketAddr target = silent.Address();
    ASSERT_EQ(resS_OK, m_pClient->ConnectA(&target));
    Pump(m_pThread, 3);
    // The fixture's release runs here; the clock then passes the time-out.
    m_pTcpOptions->ReleaseIfRef();
    m_pIo->ReleaseIfRef();
    m_pClient->ReleaseIfRef();
    ReleaseOnPumped(m_pSocket, m_pThread);
    // Past the 3000 ms limit, so a timer that outlived the socket would fire in the pump below.
    m_pClock->AdvanceMs(5000);
    Pump(m_pThread, 5);
    EXPECT_EQ(0u, m_mgr.Count(EAsyncEvent::eError));
    // Re-made for the fixture's tear-down.
    const char* apszLabels[] = {"TCP, m=client"};
    // TearDown releases all four pointers without a check, and they still hold the addresses
    // released above, so each must refer to a live object again.
    ASSERT_EQ(resS_OK, CAsyncSocketFactory::CreateAsyncSocket(m_pThread, apszLabels, 1, &m_pSocket));
    m_pSocket->QueryIf(&IID_IAsyncClientSocket, reinterpret_cast<void**>(&m_pClient));
    m_pSocket->QueryIf(&IID_IAsyncIoSocket, reinterpret_cast<void**>(&m_pIo));
    m_pSocket->QueryIf(&IID_IAsyncSocketTcpOptions, reinterpret_cast<void**>(&m_pTcpOptions));
}
