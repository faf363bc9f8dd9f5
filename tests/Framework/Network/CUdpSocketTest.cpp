#include "Framework/Network/CUdpSocket.h"

#include <fcntl.h>
#include <netinet/ip.h>

#include <string.h>

#include <gtest/gtest.h>

#include "Framework/Cap/CBlob.h"
#include "SocketTestPeer.h"

namespace
{
class CUdpSocketTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(resS_OK, m_socket.Create(CSocketAddr::eINET));
        ASSERT_EQ(resS_OK, m_socket.Bind(&g_loopbackAnyPort, &m_local));
    }

    CUdpSocket m_socket;
    CSocketAddr m_local;
};

TEST_F(CUdpSocketTest, EchoThroughAConnectedSocket)
{
    CPeerSocket peer(SOCK_DGRAM);
    EXPECT_EQ("127.0.0.1", std::string(m_local.GetAddress(false).CStr()));
    EXPECT_NE(0, m_local.GetPort());

    const CSocketAddr peerAddress = peer.Address();
    ASSERT_EQ(resS_OK, m_socket.Connect(&peerAddress));
    CSocketAddr stored;
    EXPECT_EQ(resS_OK, m_socket.GetPeerAddress(&stored));
    EXPECT_TRUE(stored == peerAddress);

    const uint8_t auMessage[] = "hello over udp";
    unsigned uSent = 0;
    ASSERT_EQ(resS_OK, m_socket.Send(auMessage, sizeof(auMessage), &uSent));
    EXPECT_EQ(sizeof(auMessage), uSent);
    ASSERT_TRUE(peer.EchoOneDatagram());

    uint8_t auBuffer[64] = {};
    unsigned uReceived = 0;
    ASSERT_EQ(resS_OK, m_socket.Recv(auBuffer, sizeof(auBuffer), &uReceived));
    EXPECT_EQ(sizeof(auMessage), uReceived);
    EXPECT_EQ(0, memcmp(auMessage, auBuffer, sizeof(auMessage)));

    // The blob forms carry the same bytes and set the blob's size.
    CBlob blobOut(auMessage, 5, 0, nullptr);
    ASSERT_EQ(resS_OK, m_socket.Send(&blobOut, &uSent));
    EXPECT_EQ(5u, uSent);
    ASSERT_TRUE(peer.EchoOneDatagram());
    CBlob blobIn(128, nullptr);
    ASSERT_EQ(resS_OK, m_socket.Recv(&blobIn));
    EXPECT_TRUE(blobIn == blobOut);

    EXPECT_EQ(resFE_INVALID_STATE, m_socket.SendTo(auMessage, 1, &uSent, &peerAddress)) << "already connected";
}

TEST_F(CUdpSocketTest, EchoThroughSendToAndRecvFrom)
{
    CPeerSocket peer(SOCK_DGRAM);
    const CSocketAddr peerAddress = peer.Address();
    const uint8_t auMessage[] = {1, 2, 3, 4, 5};
    unsigned uSent = 0;
    ASSERT_EQ(resS_OK, m_socket.SendTo(auMessage, sizeof(auMessage), &uSent, &peerAddress));
    ASSERT_TRUE(peer.EchoOneDatagram());
    uint8_t auBuffer[16];
    unsigned uReceived = 0;
    CSocketAddr from("9.9.9.9", 1234);
    ASSERT_TRUE(CPeerSocket::WaitReadable(m_socket.GetHandle()));
    ASSERT_EQ(resS_OK, m_socket.RecvFrom(auBuffer, sizeof(auBuffer), &uReceived, &from));
    EXPECT_EQ(sizeof(auMessage), uReceived);
    EXPECT_TRUE(from == peerAddress);

    EXPECT_EQ(resFE_INVALID_ARGUMENT, m_socket.RecvFrom(auBuffer, sizeof(auBuffer), &uReceived, nullptr));
    EXPECT_EQ(resFE_INVALID_ARGUMENT, m_socket.SendTo(static_cast<const CBlob*>(nullptr), &uSent, &peerAddress));
}

TEST_F(CUdpSocketTest, DatagramLargerThanTheBufferIsReportedAndDropped)
{
    CPeerSocket peer(SOCK_DGRAM);
    const CSocketAddr peerAddress = peer.Address();
    ASSERT_EQ(resS_OK, m_socket.Connect(&peerAddress));
    ASSERT_EQ(resS_OK, m_socket.SetBlocking(false));

    uint8_t auLarge[100];
    memset(auLarge, 'L', sizeof(auLarge));
    unsigned uSent = 0;
    ASSERT_EQ(resS_OK, m_socket.Send(auLarge, sizeof(auLarge), &uSent));
    ASSERT_TRUE(peer.EchoOneDatagram());
    const uint8_t auSmall[] = {'s', 'm'};
    ASSERT_EQ(resS_OK, m_socket.Send(auSmall, sizeof(auSmall), &uSent));
    ASSERT_TRUE(peer.EchoOneDatagram());

    ASSERT_TRUE(CPeerSocket::WaitReadable(m_socket.GetHandle()));
    uint8_t auBuffer[10];
    unsigned uReceived = 77;
    EXPECT_EQ(resFE_TARVOFW_NET_SOCK_MSGSIZE, m_socket.Recv(auBuffer, sizeof(auBuffer), &uReceived));
    EXPECT_EQ(0u, uReceived);
    // The cut datagram is gone; the next one arrives whole.
    ASSERT_TRUE(CPeerSocket::WaitReadable(m_socket.GetHandle()));
    EXPECT_EQ(resS_OK, m_socket.Recv(auBuffer, sizeof(auBuffer), &uReceived));
    EXPECT_EQ(2u, uReceived);
    EXPECT_EQ(resFE_TARVOFW_NET_SOCK_WOULDBLOCK, m_socket.Recv(auBuffer, sizeof(auBuffer), &uReceived));

    // The blob form does not take a cut datagram either.
    ASSERT_EQ(resS_OK, m_socket.Send(auLarge, sizeof(auLarge), &uSent));
    ASSERT_TRUE(peer.EchoOneDatagram());
    ASSERT_TRUE(CPeerSocket::WaitReadable(m_socket.GetHandle()));
    CBlob blob(8, nullptr);
    EXPECT_EQ(resFE_TARVOFW_NET_SOCK_MSGSIZE, m_socket.Recv(&blob));
    EXPECT_EQ(0u, blob.GetSize());
}

TEST_F(CUdpSocketTest, ConnectRefusesUnusableDestinations)
{
    const CSocketAddr aDestinations[] = {CSocketAddr("0.0.0.0", 5060), CSocketAddr("255.255.255.255", 5060),
                                         CSocketAddr("127.0.0.1", 0)};
    for (const CSocketAddr& rDestination : aDestinations)
    {
        EXPECT_EQ(resFE_TARVOFW_NET_SOCK_UNREACH, m_socket.Connect(&rDestination));
    }
    EXPECT_FALSE(m_socket.IsConnected());
    EXPECT_EQ(resFE_INVALID_ARGUMENT, m_socket.Connect(nullptr));

    CUdpSocket unbound;
    ASSERT_EQ(resS_OK, unbound.Create(CSocketAddr::eINET));
    const CSocketAddr destination("127.0.0.1", 9);
    EXPECT_EQ(resFE_INVALID_STATE, unbound.Connect(&destination));
}

TEST(CUdpSocket, LifecycleCreateTwiceCloseAndRecreate)
{
    CUdpSocket socket;
    EXPECT_EQ(resFE_NOT_IMPLEMENTED, socket.Create(CSocketAddr::eINET6));
    ISocket::EProtocolFamily eFamily;
    EXPECT_EQ(resS_OK, socket.GetProtocolFamily(&eFamily));
    EXPECT_EQ(ISocket::ePF_NONE, eFamily);
    CSocketAddr::EAddressFamily eAddressFamily;
    EXPECT_EQ(resFE_FAIL, socket.GetAddressFamily(&eAddressFamily));

    EXPECT_EQ(resS_OK, socket.Close(ISocket::eCLOSE_GRACEFUL)) << "closing a fresh socket";
    EXPECT_EQ(resS_OK, socket.SetTos(0x20)) << "before Create: nothing happens";
    EXPECT_EQ(0, socket.GetTos());

    ASSERT_EQ(resS_OK, socket.Create(CSocketAddr::eINET));
    EXPECT_EQ(resFE_INVALID_STATE, socket.Create(CSocketAddr::eINET));
    EXPECT_NE(0, fcntl(socket.GetHandle(), F_GETFD) & FD_CLOEXEC);
    EXPECT_EQ(resS_OK, socket.SetTos(0x20));
    int nTos = 0;
    socklen_t uLength = sizeof(nTos);
    ASSERT_EQ(0, getsockopt(socket.GetHandle(), IPPROTO_IP, IP_TOS, &nTos, &uLength));
    EXPECT_EQ(0x20, nTos);
    EXPECT_EQ(resS_OK, socket.GetAddressFamily(&eAddressFamily));
    EXPECT_EQ(CSocketAddr::eINET, eAddressFamily);
    ISocket::ESocketType eType;
    EXPECT_EQ(resS_OK, socket.GetSocketType(&eType));
    EXPECT_EQ(ISocket::eDATAGRAM, eType);
    CSocketAddr local;
    EXPECT_EQ(resFE_INVALID_STATE, socket.GetLocalAddress(&local)) << "not bound yet";

    const int nHandle = socket.GetHandle();
    EXPECT_EQ(resS_OK, socket.Close(ISocket::eCLOSE_GRACEFUL));
    EXPECT_EQ(-1, fcntl(nHandle, F_GETFD)) << "the handle is closed";
    EXPECT_EQ(-1, socket.GetHandle());
    EXPECT_FALSE(socket.IsCreated());
    EXPECT_EQ(resS_OK, socket.Create(CSocketAddr::eINET));
}

TEST(CUdpSocket, SocketConnectedToItselfGetsWhatItSendsAndClosesItsHandle)
{
    CUdpSocket socket;
    ASSERT_EQ(resS_OK, socket.CreateConnectedToItself());
    EXPECT_TRUE(socket.IsCreated() && socket.IsBound() && socket.IsConnected());
    EXPECT_EQ(resFE_INVALID_STATE, socket.CreateConnectedToItself());
    EXPECT_EQ(resFE_INVALID_STATE, socket.Create(CSocketAddr::eINET));
    EXPECT_NE(0, fcntl(socket.GetHandle(), F_GETFD) & FD_CLOEXEC);
    ASSERT_EQ(resS_OK, socket.SetBlocking(false));
    uint8_t auByte[1] = {0x5a};
    unsigned uSent = 0;
    ASSERT_EQ(resS_OK, socket.Send(auByte, 1, &uSent));
    EXPECT_EQ(1u, uSent);
    uint8_t auIn[2] = {};
    unsigned uReceived = 0;
    ASSERT_EQ(resS_OK, socket.Recv(auIn, sizeof(auIn), &uReceived));
    EXPECT_EQ(1u, uReceived);
    EXPECT_EQ(0x5a, auIn[0]);
    EXPECT_EQ(resFE_TARVOFW_NET_SOCK_WOULDBLOCK, socket.Recv(auIn, sizeof(auIn), &uReceived)) << "nothing else";

    const int nHandle = socket.GetHandle();
    EXPECT_EQ(resS_OK, socket.Close(ISocket::eCLOSE_FORCED));
    EXPECT_EQ(-1, fcntl(nHandle, F_GETFD)) << "the handle is closed";
    EXPECT_FALSE(socket.IsCreated());
}

TEST(CUdpSocket, BindingATakenPortGivesAccessError)
{
    CUdpSocket first;
    CUdpSocket second;
    ASSERT_EQ(resS_OK, first.Create(CSocketAddr::eINET));
    ASSERT_EQ(resS_OK, second.Create(CSocketAddr::eINET));
    CSocketAddr bound;
    ASSERT_EQ(resS_OK, first.Bind(&g_loopbackAnyPort, &bound));
    EXPECT_EQ(resFE_TARVOFW_NET_SOCK_ACCES, second.Bind(&bound, nullptr));
    EXPECT_FALSE(second.IsBound());
}

TEST(CUdpSocket, NullPointersFailWithoutWriting)
{
    CUdpSocket socket;
    ASSERT_EQ(resS_OK, socket.Create(CSocketAddr::eINET));
    uint8_t auData[4] = {};
    unsigned uSize = 0;
    EXPECT_EQ(resFE_INVALID_ARGUMENT, socket.Send(nullptr, 4, &uSize));
    EXPECT_EQ(resFE_INVALID_ARGUMENT, socket.Send(auData, 4, nullptr));
    EXPECT_EQ(resFE_INVALID_ARGUMENT, socket.Recv(auData, 4, nullptr));
    EXPECT_EQ(resFE_INVALID_ARGUMENT, socket.Recv(static_cast<CBlob*>(nullptr)));
    EXPECT_EQ(resFE_INVALID_ARGUMENT, socket.GetLocalAddress(nullptr));
    EXPECT_EQ(resFE_INVALID_ARGUMENT, socket.GetPeerAddress(nullptr));
    EXPECT_EQ(resFE_INVALID_ARGUMENT, socket.GetSocketType(nullptr));
}
}  // namespace
