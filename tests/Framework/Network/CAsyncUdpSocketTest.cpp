// The asynchronous UDP socket against a plain UDP peer on 127.0.0.1.
#include <netinet/in.h>
#include <netinet/ip.h>
#include <sys/socket.h>

#include <cstring>

#include "AsyncSocketTestSupport.h"
#include "Framework/Cap/CBlob.h"
#include "SocketTestPeer.h"

namespace
{
int GetIntOption(int nHandle, int nLevel, int nOption)
{
    // A failed getsockopt leaves the -1 in place. None of the values expected in this file is -1,
    // so an option that cannot be read fails the comparison.
    int nValue = -1;
    socklen_t uLength = sizeof(nValue);
    getsockopt(nHandle, nLevel, nOption, &nValue, &uLength);
    return nValue;
}

uint16_t HandlePort(int nHandle)
{
    // If getsockname fails, the zeroed structure yields port 0, which no bound socket has.
    sockaddr_in stAddr = {};
    socklen_t uLength = sizeof(stAddr);
    getsockname(nHandle, reinterpret_cast<sockaddr*>(&stAddr), &uLength);
    return ntohs(stAddr.sin_port);
}

// Sends a datagram from the peer to the port on 127.0.0.1.
void PeerSendTo(const CPeerSocket& rPeer, uint16_t uPort, const void* pvData, size_t uSize)
{
    sockaddr_in stTo = {};
    stTo.sin_family = AF_INET;
    stTo.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    stTo.sin_port = htons(uPort);
    ASSERT_EQ(static_cast<ssize_t>(uSize),
              sendto(rPeer.Handle(), pvData, uSize, 0, reinterpret_cast<sockaddr*>(&stTo), sizeof(stTo)));
}
}  // namespace

// Fixture for a UDP socket whose servicing thread is pumped by the test. Bind, connect and close
// report through m_mgr during a pump, while sends and receives give their result directly. The
// same socket is reached through a connected interface, m_pIo, and an unconnected one,
// m_pUnconnected; after ConnectA only the first may carry data, and before it only the second.
class CAsyncUdpSocketTest : public AsyncSocketTest
{
protected:
    void SetUp() override
    {
        AsyncSocketTest::SetUp();
        m_pThread = NewPumpedThread();
        // The factory is given the count 2 separately, so it has to follow the length of this
        // array.
        const char* apszLabels[] = {"DNS", "UDP"};
        ASSERT_EQ(resS_OK, CAsyncSocketFactory::CreateAsyncSocket(m_pThread, apszLabels, 2, &m_pSocket));
        ASSERT_EQ(resS_OK, m_pSocket->QueryIf(&IID_IAsyncClientSocket, reinterpret_cast<void**>(&m_pClient)));
        ASSERT_EQ(resS_OK, m_pSocket->QueryIf(&IID_IAsyncIoSocket, reinterpret_cast<void**>(&m_pIo)));
        ASSERT_EQ(resS_OK,
                  m_pSocket->QueryIf(&IID_IAsyncUnconnectedIoSocket, reinterpret_cast<void**>(&m_pUnconnected)));
        m_pSocket->SetOpaque(&m_nOpaque);
        m_pSocket->SetAsyncSocketMgr(&m_mgr);
        // Only the socket and client callbacks are registered for all tests. A test that expects
        // receive reports registers m_mgr on m_pUnconnected or m_pIo itself, and the two report
        // under different event kinds.
        m_pClient->SetAsyncClientSocketMgr(&m_mgr);
    }

    void TearDown() override
    {
        m_pUnconnected->ReleaseIfRef();
        m_pIo->ReleaseIfRef();
        m_pClient->ReleaseIfRef();
        // The thread must still be there to be pumped while the last socket reference goes, so its
        // own release comes afterwards.
        ReleaseOnPumped(m_pSocket, m_pThread);
        m_pThread->ReleaseIfRef();
        AsyncSocketTest::TearDown();
    }

    // Binds to 127.0.0.1 with a port chosen by the system.
    void BindLoopback()
    {
        const CSocketAddr local("127.0.0.1", 0);
        ASSERT_EQ(resS_OK, m_pClient->BindA(&local));
        // Waits for a count of exactly 1, so this helper only suits the first bind in a test.
        // Later binds call BindA directly and wait for their own total.
        ASSERT_TRUE(PumpUntil(m_pThread, [&] { return m_mgr.Count(EAsyncEvent::eBound) == 1; }));
    }

    int Handle()
    {
        int nHandle = -1;
        EXPECT_EQ(resS_OK, m_pSocket->GetHandle(&nHandle));
        return nHandle;
    }

    bool PumpUntilCount(EAsyncEvent eKind, unsigned uCount)
    {
        // Satisfied by at least uCount events, counted from the start of the test; a total already
        // reached returns without waiting.
        return PumpUntil(m_pThread, [&] { return m_mgr.Count(eKind) >= uCount; });
    }

    int m_nOpaque = 0;
    IEComUnknown* m_pThread = nullptr;
    IAsyncSocket* m_pSocket = nullptr;
    IAsyncClientSocket* m_pClient = nullptr;
    IAsyncIoSocket* m_pIo = nullptr;
    IAsyncUnconnectedIoSocket* m_pUnconnected = nullptr;
    CRecordingMgr m_mgr;
};

TEST_F(CAsyncUdpSocketTest, BindingToPortZeroReportsThePortTheKernelChose)
{
    ASSERT_EQ(resS_OK, m_pClient->BindA(nullptr));
    ASSERT_TRUE(PumpUntilCount(EAsyncEvent::eBound, 1));

    const SAsyncEvent stBound = m_mgr.Last(EAsyncEvent::eBound);
    EXPECT_EQ(&m_nOpaque, stBound.pvOpaque);
    EXPECT_NE(0, stBound.address.GetPort());
    // The port in the event is compared with what the kernel says about the handle, so a report
    // that echoed the requested port 0 would fail.
    EXPECT_EQ(HandlePort(Handle()), stBound.address.GetPort());
    EXPECT_EQ(CString("0.0.0.0"), stBound.address.GetAddress(false));
    CSocketAddr local;
    ASSERT_EQ(resS_OK, m_pSocket->GetLocalAddress(&local));
    EXPECT_EQ(stBound.address.GetPort(), local.GetPort());
}

TEST_F(CAsyncUdpSocketTest, OptionsSetBeforeTheBindReachTheHandle)
{
    IAsyncSocketQualityOfServiceOptions* pQos = nullptr;
    IAsyncSocketBufferSizeOptions* pBuffers = nullptr;
    IAsyncSocketUdpOptions* pUdp = nullptr;
    ASSERT_EQ(resS_OK, m_pSocket->QueryIf(&IID_IAsyncSocketQualityOfServiceOptions, reinterpret_cast<void**>(&pQos)));
    ASSERT_EQ(resS_OK, m_pSocket->QueryIf(&IID_IAsyncSocketBufferSizeOptions, reinterpret_cast<void**>(&pBuffers)));
    ASSERT_EQ(resS_OK, m_pSocket->QueryIf(&IID_IAsyncSocketUdpOptions, reinterpret_cast<void**>(&pUdp)));

    // Kept while there is no handle.
    EXPECT_EQ(resS_OK, pQos->SetTos(0xB8));
    // The two sizes differ so that a mix-up of receive and transmit shows: the read-backs are
    // 65536 and 98304. Both need the system's limits for socket buffers to be at least the sizes
    // asked for.
    EXPECT_EQ(resS_OK, pBuffers->SetReceiveBufferSize(32768));
    EXPECT_EQ(resS_OK, pBuffers->SetTransmitBufferSize(49152));
    EXPECT_EQ(resS_OK, pUdp->SetBroadcast(true));
    // The bind brings the handle into being, so this is where the four kept options have to be
    // applied.
    BindLoopback();

    const int nHandle = Handle();
    EXPECT_EQ(0xB8, GetIntOption(nHandle, IPPROTO_IP, IP_TOS));
    EXPECT_EQ(1, GetIntOption(nHandle, SOL_SOCKET, SO_BROADCAST));
    // Linux reports twice the size asked for (its bookkeeping share).
    EXPECT_EQ(2 * 32768, GetIntOption(nHandle, SOL_SOCKET, SO_RCVBUF));
    EXPECT_EQ(2 * 49152, GetIntOption(nHandle, SOL_SOCKET, SO_SNDBUF));

    // With a handle the value goes to it at once.
    EXPECT_EQ(resS_OK, pQos->SetTos(0x28));
    EXPECT_EQ(0x28, GetIntOption(nHandle, IPPROTO_IP, IP_TOS));

    // These three references are not known to the fixture and must be given back before TearDown
    // drops its own.
    pUdp->ReleaseIfRef();
    pBuffers->ReleaseIfRef();
    pQos->ReleaseIfRef();
}

TEST_F(CAsyncUdpSocketTest, ReadyToRecvIsOneShotUntilAReceiveFindsNothing)
{
    CPeerSocket peer(SOCK_DGRAM);
    // Registered before the bind, so the first datagram cannot arrive while there is nobody to
    // report it to.
    ASSERT_EQ(resS_OK, m_pUnconnected->SetAsyncUnconnectedIoSocketMgr(&m_mgr));
    BindLoopback();
    const uint16_t uPort = m_mgr.Last(EAsyncEvent::eBound).address.GetPort();

    PeerSendTo(peer, uPort, "one", 3);
    ASSERT_TRUE(PumpUntilCount(EAsyncEvent::eUnconnectedReadyToRecv, 1));
    // A second datagram while nothing was received brings no second report.
    PeerSendTo(peer, uPort, "two", 3);
    // Waits until a datagram is waiting at the handle, so that the unchanged count below is not
    // just a matter of pumping too early.
    ASSERT_TRUE(CPeerSocket::WaitReadable(Handle()));
    Pump(m_pThread, 5);
    EXPECT_EQ(1u, m_mgr.Count(EAsyncEvent::eUnconnectedReadyToRecv));

    unsigned char auBuffer[64];
    unsigned uReceived = 0;
    CSocketAddr from;
    // Each receive takes one whole datagram, so "one" and "two" come out separately and in order
    // although a single report announced them.
    ASSERT_EQ(resS_OK, m_pUnconnected->RecvFrom(auBuffer, sizeof(auBuffer), &uReceived, &from));
    EXPECT_EQ("one", std::string(reinterpret_cast<char*>(auBuffer), uReceived));
    EXPECT_EQ(peer.Port(), from.GetPort());
    EXPECT_EQ(CString("127.0.0.1"), from.GetAddress(false));
    ASSERT_EQ(resS_OK, m_pUnconnected->RecvFrom(auBuffer, sizeof(auBuffer), &uReceived, &from));
    EXPECT_EQ("two", std::string(reinterpret_cast<char*>(auBuffer), uReceived));
    Pump(m_pThread, 5);
    EXPECT_EQ(1u, m_mgr.Count(EAsyncEvent::eUnconnectedReadyToRecv)) << "receives that found data do not re-arm";

    // The receive that finds nothing arms the next report.
    ASSERT_EQ(resS_OK, m_pUnconnected->RecvFrom(auBuffer, sizeof(auBuffer), &uReceived, &from));
    // Finding nothing is a success with 0 bytes, not an error, so a reader can loop until it sees
    // 0 and then wait for the next report.
    EXPECT_EQ(0u, uReceived);
    PeerSendTo(peer, uPort, "three", 5);
    ASSERT_TRUE(PumpUntilCount(EAsyncEvent::eUnconnectedReadyToRecv, 2));
}

TEST_F(CAsyncUdpSocketTest, OversizedDatagramStillArmsTheNextReport)
{
    CPeerSocket peer(SOCK_DGRAM);
    ASSERT_EQ(resS_OK, m_pUnconnected->SetAsyncUnconnectedIoSocketMgr(&m_mgr));
    BindLoopback();
    const uint16_t uPort = m_mgr.Last(EAsyncEvent::eBound).address.GetPort();

    // 27 is the length of the text without its terminator, against a buffer of 4 bytes.
    PeerSendTo(peer, uPort, "far too long for the buffer", 27);
    ASSERT_TRUE(PumpUntilCount(EAsyncEvent::eUnconnectedReadyToRecv, 1));
    unsigned char auSmall[4];
    unsigned uReceived = 0;
    CSocketAddr from;
    // The datagram does not fit, so the call fails instead of passing off the first 4 bytes as a
    // complete message.
    EXPECT_EQ(resFE_TARVOFW_NET_SOCK_MSGSIZE, m_pUnconnected->RecvFrom(auSmall, sizeof(auSmall), &uReceived, &from));

    PeerSendTo(peer, uPort, "ok", 2);
    // No receive has come back empty in this test, so the second report shows that the failed
    // receive armed it. Without that, a reader that waits for reports would never be woken again.
    ASSERT_TRUE(PumpUntilCount(EAsyncEvent::eUnconnectedReadyToRecv, 2)) << "the socket must not go deaf";
}

TEST_F(CAsyncUdpSocketTest, ConnectedSocketExchangesWithItsPeerOnly)
{
    CPeerSocket peer(SOCK_DGRAM);
    // Connected traffic is reported through the I/O manager as eReadyToRecv, so this registration
    // takes the place of the one on m_pUnconnected.
    ASSERT_EQ(resS_OK, m_pIo->SetAsyncIoSocketMgr(&m_mgr));
    BindLoopback();

    // On the owning thread the connect is made at once and reported from the dispatch.
    const CSocketAddr peerAddress = peer.Address();
    ASSERT_EQ(resS_OK, m_pClient->ConnectA(&peerAddress));
    EXPECT_EQ(0u, m_mgr.Count(EAsyncEvent::eConnected)) << "never reported from inside the call";
    ASSERT_TRUE(PumpUntilCount(EAsyncEvent::eConnected, 1));

    unsigned uSent = 0;
    ASSERT_EQ(resS_OK, m_pIo->Send(reinterpret_cast<const unsigned char*>("ping"), 4, &uSent));
    EXPECT_EQ(4u, uSent);
    // The peer has no thread of its own: it answers only inside this call, which therefore has to
    // stand between the send and the wait for the reply.
    ASSERT_TRUE(peer.EchoOneDatagram());
    ASSERT_TRUE(PumpUntilCount(EAsyncEvent::eReadyToRecv, 1));

    CBlob blob(64, nullptr);
    ASSERT_EQ(resS_OK, m_pIo->Recv(&blob));
    // The blob was made for 64 bytes; its size afterwards is that of the datagram.
    ASSERT_EQ(4u, blob.GetSize());
    EXPECT_EQ(0, memcmp("ping", blob.GetData(), 4));
    CSocketAddr reportedPeer;
    ASSERT_EQ(resS_OK, m_pIo->GetPeerAddress(&reportedPeer));
    EXPECT_EQ(peer.Port(), reportedPeer.GetPort());

    // The unconnected forms are refused now.
    unsigned char auBuffer[8];
    unsigned uReceived = 0;
    CSocketAddr from;
    EXPECT_EQ(resFE_INVALID_STATE, m_pUnconnected->RecvFrom(auBuffer, sizeof(auBuffer), &uReceived, &from));
    // Refused even though the address is that of the connected peer: the state decides, not the
    // destination.
    EXPECT_EQ(resFE_INVALID_STATE, m_pUnconnected->SendTo(auBuffer, 1, &uSent, &peerAddress));
}

TEST_F(CAsyncUdpSocketTest, OperationsRefusedInTheWrongState)
{
    unsigned char auBuffer[8] = {};
    unsigned uCount = 0;
    CSocketAddr address("127.0.0.1", 9);
    // Nothing bound yet.
    EXPECT_EQ(resFE_INVALID_STATE, m_pSocket->GetLocalAddress(&address));
    int nHandle = 0;
    EXPECT_EQ(resFE_INVALID_STATE, m_pSocket->GetHandle(&nHandle));
    // Starts as the wrong type, so the eDATAGRAM checked after the bind must have been written by
    // GetSocketType.
    ISocket::ESocketType eType = ISocket::eSTREAM;
    EXPECT_EQ(resFE_INVALID_STATE, m_pSocket->GetSocketType(&eType));
    // On the owning thread the state can be checked within the call, so the refusal is the return
    // value. From another thread the same mistake is accepted and reported as an event, as the
    // last test shows.
    EXPECT_EQ(resFE_INVALID_STATE, m_pClient->ConnectA(&address)) << "on the owning thread, before any bind";
    EXPECT_EQ(resFE_INVALID_STATE, m_pUnconnected->SendTo(auBuffer, 1, &uCount, &address));

    BindLoopback();
    EXPECT_EQ(resFE_INVALID_STATE, m_pIo->Send(auBuffer, 1, &uCount)) << "bound but not connected";
    EXPECT_EQ(resFE_INVALID_STATE, m_pIo->Recv(auBuffer, sizeof(auBuffer), &uCount));
    EXPECT_EQ(resS_OK, m_pSocket->GetSocketType(&eType));
    EXPECT_EQ(ISocket::eDATAGRAM, eType);

    // Null arguments are refused before anything else.
    EXPECT_EQ(resFE_INVALID_ARGUMENT, m_pIo->Send(nullptr, 1, &uCount));
    EXPECT_EQ(resFE_INVALID_ARGUMENT, m_pUnconnected->SendTo(auBuffer, 1, &uCount, nullptr));
    EXPECT_EQ(resFE_INVALID_ARGUMENT, m_pClient->ConnectA(nullptr));
    // Refusals given as return values are not reported a second time through the manager.
    EXPECT_EQ(0u, m_mgr.Count(EAsyncEvent::eError));
}

TEST_F(CAsyncUdpSocketTest, SecondBindFailsAndKeepsTheFirstBinding)
{
    BindLoopback();
    // Noted before the second bind, because an unchanged port afterwards is the proof that the
    // first binding survived.
    const uint16_t uPort = HandlePort(Handle());
    // Accepted by the return value although the socket is bound; the refusal follows as an event.
    ASSERT_EQ(resS_OK, m_pClient->BindA(nullptr));
    ASSERT_TRUE(PumpUntilCount(EAsyncEvent::eError, 1));
    EXPECT_EQ(resFE_INVALID_STATE, m_mgr.Last(EAsyncEvent::eError).res);
    EXPECT_EQ(&m_nOpaque, m_mgr.Last(EAsyncEvent::eError).pvOpaque);
    EXPECT_EQ(uPort, HandlePort(Handle()));
}

TEST_F(CAsyncUdpSocketTest, ConnectWithoutClientManagerConnectsButReportsAnError)
{
    BindLoopback();
    // Taken away only after the bind, so the connect is the step that finds no client manager.
    m_pClient->SetAsyncClientSocketMgr(nullptr);
    CPeerSocket peer(SOCK_DGRAM);
    const CSocketAddr peerAddress = peer.Address();
    ASSERT_EQ(resS_OK, m_pClient->ConnectA(&peerAddress));
    // The error still gets through because the manager set with SetAsyncSocketMgr is a separate
    // registration and remains in place.
    ASSERT_TRUE(PumpUntilCount(EAsyncEvent::eError, 1));
    EXPECT_EQ(resFE_INVALID_STATE, m_mgr.Last(EAsyncEvent::eError).res);
    unsigned uSent = 0;
    // Send is refused on a socket that is bound but not connected, so its success proves that the
    // connect took effect despite the reported error.
    EXPECT_EQ(resS_OK, m_pIo->Send(reinterpret_cast<const unsigned char*>("x"), 1, &uSent));
}

TEST_F(CAsyncUdpSocketTest, CloseReportsClosedAndTheSocketCanBeBoundAgain)
{
    // Never bound: closing reports at once.
    ASSERT_EQ(resS_OK, m_pSocket->CloseA(ISocket::eCLOSE_GRACEFUL));
    ASSERT_TRUE(PumpUntilCount(EAsyncEvent::eClosed, 1));

    BindLoopback();
    ASSERT_EQ(resS_OK, m_pSocket->CloseA(ISocket::eCLOSE_FORCED));
    ASSERT_TRUE(PumpUntilCount(EAsyncEvent::eClosed, 2));
    int nHandle = 0;
    // The close gives up the handle, so the socket is back in the state it had before its first
    // bind.
    EXPECT_EQ(resFE_INVALID_STATE, m_pSocket->GetHandle(&nHandle));

    ASSERT_EQ(resS_OK, m_pClient->BindA(nullptr));
    // The second bind after one close, and no error along the way: closing is what makes a further
    // BindA acceptable.
    ASSERT_TRUE(PumpUntilCount(EAsyncEvent::eBound, 2));
    EXPECT_EQ(0u, m_mgr.Count(EAsyncEvent::eError));
}

// A socket on a servicing thread of its own: every call from the test thread is posted.
TEST_F(AsyncSocketTest, UdpCallsFromAnotherThreadArePostedAndCallbacksComeFromTheServicingThread)
{
    // This thread runs by itself, so the test does not pump; mgr.WaitFor waits until the other
    // thread has recorded the event.
    IEComUnknown* pThread = NewOwnThread("udp test");
    IAsyncSocket* pSocket = nullptr;
    const char* apszLabels[] = {"SIP", "UDP"};
    ASSERT_EQ(resS_OK, CAsyncSocketFactory::CreateAsyncSocket(pThread, apszLabels, 2, &pSocket));
    IAsyncClientSocket* pClient = nullptr;
    IAsyncUnconnectedIoSocket* pUnconnected = nullptr;
    ASSERT_EQ(resS_OK, pSocket->QueryIf(&IID_IAsyncClientSocket, reinterpret_cast<void**>(&pClient)));
    ASSERT_EQ(resS_OK, pSocket->QueryIf(&IID_IAsyncUnconnectedIoSocket, reinterpret_cast<void**>(&pUnconnected)));
    // A local that the servicing thread calls into, so it must outlive the last callback. The wait
    // for eClosed near the end provides for that.
    CRecordingMgr mgr;
    ASSERT_EQ(resS_OK, pSocket->SetAsyncSocketMgr(&mgr));
    ASSERT_EQ(resS_OK, pClient->SetAsyncClientSocketMgr(&mgr));

    // Connecting before any bind, from another thread, is reported.
    CPeerSocket peer(SOCK_DGRAM);
    const CSocketAddr peerAddress = peer.Address();
    // Returns resS_OK because the call is only handed over; the missing bind is discovered on the
    // servicing thread.
    ASSERT_EQ(resS_OK, pClient->ConnectA(&peerAddress));
    ASSERT_TRUE(mgr.WaitFor(EAsyncEvent::eError));
    EXPECT_EQ(resFE_INVALID_STATE, mgr.Last(EAsyncEvent::eError).res);
    EXPECT_NE(CThread::GetCurrentId(), mgr.Last(EAsyncEvent::eError).uThreadId);

    ASSERT_EQ(resS_OK, pUnconnected->SetAsyncUnconnectedIoSocketMgr(&mgr));
    ASSERT_EQ(resS_OK, pClient->BindA(nullptr));
    ASSERT_TRUE(mgr.WaitFor(EAsyncEvent::eBound));
    // Read only after eBound, since the bind happens on the other thread and the port is unknown
    // until then.
    const uint16_t uPort = mgr.Last(EAsyncEvent::eBound).address.GetPort();
    int nHandle = -1;
    ASSERT_EQ(resS_OK, pSocket->GetHandle(&nHandle));
    EXPECT_EQ(uPort, HandlePort(nHandle));

    PeerSendTo(peer, uPort, "hello", 5);
    ASSERT_TRUE(mgr.WaitFor(EAsyncEvent::eUnconnectedReadyToRecv));
    unsigned char auBuffer[16];
    unsigned uReceived = 0;
    CSocketAddr from;
    // Unlike bind and connect, a receive has its data and count ready on return, even when called
    // from this thread.
    ASSERT_EQ(resS_OK, pUnconnected->RecvFrom(auBuffer, sizeof(auBuffer), &uReceived, &from));
    EXPECT_EQ(5u, uReceived);
    unsigned uSent = 0;
    ASSERT_EQ(resS_OK, pUnconnected->SendTo(auBuffer, uReceived, &uSent, &peerAddress));
    EXPECT_EQ(5u, uSent);
    ASSERT_TRUE(CPeerSocket::WaitReadable(peer.Handle()));

    // Closing and waiting for the report comes before any release, so the socket has finished with
    // mgr by the time the references go.
    ASSERT_EQ(resS_OK, pSocket->CloseA(ISocket::eCLOSE_GRACEFUL));
    ASSERT_TRUE(mgr.WaitFor(EAsyncEvent::eClosed));
    // This test uses the base fixture, which does not know these pointers, so it releases them
    // itself: the interfaces, then the socket, and the thread last.
    pUnconnected->ReleaseIfRef();
    pClient->ReleaseIfRef();
    pSocket->ReleaseIfRef();
    pThread->ReleaseIfRef();
}
