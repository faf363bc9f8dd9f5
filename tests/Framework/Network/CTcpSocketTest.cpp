#include "Framework/Network/CTcpSocket.h"

#include <fcntl.h>
#include <netinet/ip.h>
#include <signal.h>
#include <string.h>

#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "Framework/Network/CTcpServerSocket.h"
#include "Framework/Network/CUdpSocket.h"
#include "AsyncTcpTestPeer.h"
#include "SocketTestPeer.h"
#include "base/voip/VoipStreams.h"

namespace
{
// Connects a new client socket to the peer's listening port (blocking).
void ConnectTo(CTcpSocket& rSocket, const CSocketAddr& rPeer)
{
    ASSERT_EQ(resS_OK, rSocket.Create(CSocketAddr::eINET));
    ASSERT_EQ(resS_OK, rSocket.Bind(&g_loopbackAnyPort, nullptr));
    ASSERT_EQ(resS_OK, rSocket.Connect(&rPeer));
}

TEST(CTcpSocket, EchoWithAPeer)
{
    CPeerSocket listener(SOCK_STREAM);
    CTcpSocket socket;
    ConnectTo(socket, listener.Address());
    const int nPeer = accept(listener.Handle(), nullptr, nullptr);
    ASSERT_NE(-1, nPeer);

    const char szMessage[] = "INVITE sip:echo SIP/2.0\r\n\r\n";
    unsigned uSent = 0;
    ASSERT_EQ(resS_OK, socket.Send(reinterpret_cast<const uint8_t*>(szMessage), sizeof(szMessage), &uSent));
    EXPECT_EQ(sizeof(szMessage), uSent);
    char acEcho[64];
    const ssize_t nEchoed = recv(nPeer, acEcho, sizeof(acEcho), 0);
    ASSERT_EQ(static_cast<ssize_t>(sizeof(szMessage)), nEchoed);
    ASSERT_EQ(nEchoed, send(nPeer, acEcho, static_cast<size_t>(nEchoed), 0));

    uint8_t auBuffer[64];
    unsigned uReceived = 0;
    unsigned uTotal = 0;
    while (uTotal < sizeof(szMessage))
    {
        ASSERT_EQ(resS_OK, socket.Recv(auBuffer + uTotal, sizeof(auBuffer) - uTotal, &uReceived));
        ASSERT_NE(0u, uReceived);
        uTotal += uReceived;
    }
    EXPECT_EQ(0, memcmp(szMessage, auBuffer, sizeof(szMessage)));

    // The peer closing shows as a successful receive of nothing.
    close(nPeer);
    EXPECT_EQ(resS_OK, socket.Recv(auBuffer, sizeof(auBuffer), &uReceived));
    EXPECT_EQ(0u, uReceived);
}

TEST(CTcpSocket, SendAfterThePeerResetFailsAndTheProcessSurvives)
{
    // The default action of SIGPIPE would end the test binary here.
    struct sigaction stOld;
    struct sigaction stDefault = {};
    stDefault.sa_handler = SIG_DFL;
    sigaction(SIGPIPE, &stDefault, &stOld);

    CPeerSocket listener(SOCK_STREAM);
    CTcpSocket socket;
    ConnectTo(socket, listener.Address());
    const int nPeer = accept(listener.Handle(), nullptr, nullptr);
    ASSERT_NE(-1, nPeer);
    const linger stReset = {1, 0};
    ASSERT_EQ(0, setsockopt(nPeer, SOL_SOCKET, SO_LINGER, &stReset, sizeof(stReset)));
    close(nPeer);
    ASSERT_TRUE(CPeerSocket::WaitReadable(socket.GetHandle()));

    const uint8_t auData[] = "after reset";
    std::vector<QvResult> vecResults;
    for (int i = 0; i < 3; ++i)
    {
        unsigned uSent = 0;
        vecResults.push_back(socket.Send(auData, sizeof(auData), &uSent));
        if (QV_FAILED(vecResults.back()))
        {
            EXPECT_EQ(0xFFFFFFFFu, uSent);
        }
    }
    // The reset itself is reported first; every later send finds the connection gone.
    EXPECT_TRUE(vecResults[0] == resFE_TARVOFW_NET_SOCK_CONNRESET || vecResults[0] == resFE_TARVOFW_NET_SOCK_NOTCONN)
        << std::hex << vecResults[0];
    EXPECT_EQ(resFE_TARVOFW_NET_SOCK_NOTCONN, vecResults[1]);
    EXPECT_EQ(resFE_TARVOFW_NET_SOCK_NOTCONN, vecResults[2]);
    sigaction(SIGPIPE, &stOld, nullptr);
}

TEST(CTcpSocket, ConnectFailuresAndStates)
{
    CTcpSocket socket;
    EXPECT_EQ(resFE_NOT_IMPLEMENTED, socket.Create(CSocketAddr::eINET6));
    ASSERT_EQ(resS_OK, socket.Create(CSocketAddr::eINET));
    EXPECT_EQ(resFE_INVALID_STATE, socket.Create(CSocketAddr::eINET));
    EXPECT_NE(0, fcntl(socket.GetHandle(), F_GETFD) & FD_CLOEXEC);
    // Held bound without listening: no other program can start listening there meanwhile.
    const CBoundTcpHandle nobodyListens;
    const CSocketAddr closedPort = nobodyListens.Address();
    EXPECT_EQ(resFE_INVALID_STATE, socket.Connect(&closedPort)) << "not bound";
    EXPECT_EQ(resFE_INVALID_ARGUMENT, socket.Connect(nullptr));
    ASSERT_EQ(resS_OK, socket.Bind(nullptr, nullptr));
    EXPECT_EQ(resFE_TARVOFW_NET_SOCK_CONNREFUSED, socket.Connect(&closedPort));
    EXPECT_FALSE(socket.IsConnected());

    uint8_t auBuffer[4];
    unsigned uReceived = 0;
    EXPECT_EQ(resFE_INVALID_STATE, socket.Recv(auBuffer, sizeof(auBuffer), &uReceived));
    CSocketAddr peer;
    EXPECT_EQ(resFE_INVALID_STATE, socket.RecvFrom(auBuffer, sizeof(auBuffer), &uReceived, &peer));
    EXPECT_EQ(resFE_INVALID_ARGUMENT, socket.Recv(nullptr, 4, &uReceived));

    EXPECT_EQ(resS_OK, socket.Close(ISocket::eCLOSE_FORCED));
    EXPECT_FALSE(socket.IsCreated());
    EXPECT_EQ(resS_OK, socket.Close(ISocket::eCLOSE_FORCED)) << "closing a fresh socket";
}

TEST(CTcpSocket, NonBlockingConnectIsInProgressAndCountsAsConnected)
{
    CPeerSocket listener(SOCK_STREAM);
    CTcpSocket socket;
    ASSERT_EQ(resS_OK, socket.Create(CSocketAddr::eINET));
    ASSERT_EQ(resS_OK, socket.SetBlocking(false));
    ASSERT_EQ(resS_OK, socket.Bind(nullptr, nullptr));
    const CSocketAddr peer = listener.Address();
    const QvResult res = socket.Connect(&peer);
    EXPECT_TRUE(res == resS_OK || res == resFE_TARVOFW_NET_SOCK_WOULDBLOCK) << std::hex << res;
    EXPECT_TRUE(socket.IsConnected());
}

TEST(CTcpServerSocket, AcceptedConnectionsInheritMarkedOptions)
{
    CTcpServerSocket server;
    EXPECT_EQ(resFE_NOT_IMPLEMENTED, server.Create(CSocketAddr::eINET6));
    ASSERT_EQ(resS_OK, server.Create(CSocketAddr::eINET));
    EXPECT_EQ(resFE_INVALID_STATE, server.Listen(5)) << "not bound";
    CSocketAddr local;
    ASSERT_EQ(resS_OK, server.Bind(&g_loopbackAnyPort, &local));
    ASSERT_EQ(resS_OK, server.Listen(5));
    ASSERT_EQ(resS_OK, server.SetTos(0x10));
    ASSERT_EQ(resS_OK, server.SetBlocking(false));
    server.SetInheritBlocking(true);

    CTcpSocket client;
    ConnectTo(client, local);
    ASSERT_TRUE(CPeerSocket::WaitReadable(server.GetHandle()));
    IIoSocket* pAccepted = nullptr;
    ASSERT_EQ(resS_OK, server.Accept(&pAccepted));
    ASSERT_NE(nullptr, pAccepted);
    CTcpSocket* pTcp = static_cast<CTcpSocket*>(pAccepted);
    EXPECT_TRUE(pTcp->IsConnected());
    EXPECT_TRUE(pTcp->IsBound());
    int nTos = 0;
    socklen_t uLength = sizeof(nTos);
    ASSERT_EQ(0, getsockopt(pTcp->GetHandle(), IPPROTO_IP, IP_TOS, &nTos, &uLength));
    EXPECT_EQ(0x10, nTos);
    EXPECT_NE(0, fcntl(pTcp->GetHandle(), F_GETFL) & O_NONBLOCK);
    EXPECT_NE(0, fcntl(pTcp->GetHandle(), F_GETFD) & FD_CLOEXEC);

    CSocketAddr clientLocal;
    ASSERT_EQ(resS_OK, client.GetLocalAddress(&clientLocal));
    CSocketAddr acceptedPeer;
    ASSERT_EQ(resS_OK, pAccepted->GetPeerAddress(&acceptedPeer));
    EXPECT_TRUE(acceptedPeer == clientLocal);

    const uint8_t auData[] = {7, 8, 9};
    unsigned uSent = 0;
    ASSERT_EQ(resS_OK, client.Send(auData, sizeof(auData), &uSent));
    ASSERT_TRUE(CPeerSocket::WaitReadable(pTcp->GetHandle()));
    uint8_t auBuffer[8];
    unsigned uReceived = 0;
    ASSERT_EQ(resS_OK, pAccepted->Recv(auBuffer, sizeof(auBuffer), &uReceived));
    EXPECT_EQ(3u, uReceived);
    EXPECT_EQ(resS_OK, pAccepted->Release());

    // Nothing pending on a non-blocking listener.
    EXPECT_EQ(resFE_TARVOFW_NET_SOCK_WOULDBLOCK, server.Accept(&pAccepted));
    EXPECT_EQ(nullptr, pAccepted);
}

// Records what the sockets ask of the platform's VoIP facility.
class CRecordingVoipStreams : public platform::IVoipStreams
{
public:
    struct SObject
    {
        char cKind;  // 'S' socket, 'R' read stream, 'W' write stream
        int nHandle;
        bool bOpen = false;
        bool bClosed = false;
        bool bReleased = false;
        bool bNoNativeClose = false;
        bool bVoip = false;
    };

    platform::VoipSocketRef CreateSocketWithNative(int nHandle, void*) override { return New('S', nHandle); }
    int GetNative(platform::VoipSocketRef socket) override { return Object(socket).nHandle; }
    void CreateStreamPairWithSocket(int nHandle, platform::VoipReadStreamRef* pRead,
                                    platform::VoipWriteStreamRef* pWrite) override
    {
        *pRead = New('R', nHandle);
        *pWrite = New('W', nHandle);
    }
    void SetReadStreamProperty(platform::VoipReadStreamRef stream, platform::EVoipStreamProperty eProperty,
                               platform::EVoipPropertyValue eValue) override
    {
        SetProperty(stream, 'R', eProperty, eValue);
    }
    void SetWriteStreamProperty(platform::VoipWriteStreamRef stream, platform::EVoipStreamProperty eProperty,
                                platform::EVoipPropertyValue eValue) override
    {
        SetProperty(stream, 'W', eProperty, eValue);
    }
    void OpenReadStream(platform::VoipReadStreamRef stream) override { Object(stream).bOpen = true; }
    void OpenWriteStream(platform::VoipWriteStreamRef stream) override { Object(stream).bOpen = true; }
    void CloseReadStream(platform::VoipReadStreamRef stream) override { Object(stream).bClosed = true; }
    void CloseWriteStream(platform::VoipWriteStreamRef stream) override { Object(stream).bClosed = true; }
    void Release(void* ref) override { Object(ref).bReleased = true; }

    // Handles that got a complete VoIP set-up: both streams open with both properties.
    std::multiset<int> VoipHandles() const
    {
        std::multiset<int> setHandles;
        for (const SObject& rObject : m_vecObjects)
        {
            if (rObject.cKind == 'S')
            {
                setHandles.insert(rObject.nHandle);
            }
        }
        for (const SObject& rObject : m_vecObjects)
        {
            if (rObject.cKind != 'S')
            {
                EXPECT_TRUE(rObject.bOpen && rObject.bNoNativeClose && rObject.bVoip);
            }
        }
        return setHandles;
    }
    bool AllReleased() const
    {
        for (const SObject& rObject : m_vecObjects)
        {
            if (!rObject.bReleased || (rObject.cKind != 'S' && !rObject.bClosed))
            {
                return false;
            }
        }
        return true;
    }
    size_t ObjectCount() const { return m_vecObjects.size(); }

private:
    void* New(char cKind, int nHandle)
    {
        m_vecObjects.push_back(SObject{cKind, nHandle});
        return reinterpret_cast<void*>(m_vecObjects.size());
    }
    SObject& Object(void* ref) { return m_vecObjects.at(reinterpret_cast<size_t>(ref) - 1); }
    void SetProperty(void* ref, char cKind, platform::EVoipStreamProperty eProperty,
                     platform::EVoipPropertyValue eValue)
    {
        SObject& rObject = Object(ref);
        EXPECT_EQ(cKind, rObject.cKind);
        if (eProperty == platform::eVOIP_PROPERTY_SHOULD_CLOSE_NATIVE_SOCKET && eValue == platform::eVOIP_VALUE_FALSE)
        {
            rObject.bNoNativeClose = true;
        }
        if (eProperty == platform::eVOIP_PROPERTY_NETWORK_SERVICE_TYPE &&
            eValue == platform::eVOIP_VALUE_SERVICE_TYPE_VOIP)
        {
            rObject.bVoip = true;
        }
    }

    std::vector<SObject> m_vecObjects;
};

class CVoipModeTest : public ::testing::TestWithParam<const char*>
{
protected:
    void SetUp() override { m_pPrevious = platform::SetVoipStreams(&m_recorder); }
    void TearDown() override
    {
        platform::SetVoipStreams(m_pPrevious);
        CSocket::SetInitParameters(nullptr, 0);
    }

    // Connects a client, binds a listener, accepts one connection and runs a UDP socket; returns
    // the handles of the client and the listener.
    std::multiset<int> RunSockets()
    {
        std::multiset<int> setExpected;
        CTcpServerSocket server;
        EXPECT_EQ(resS_OK, server.Create(CSocketAddr::eINET));
        CSocketAddr local;
        EXPECT_EQ(resS_OK, server.Bind(&g_loopbackAnyPort, &local));
        EXPECT_EQ(resS_OK, server.Listen(2));
        setExpected.insert(server.GetHandle());

        CTcpSocket client;
        ConnectTo(client, local);
        setExpected.insert(client.GetHandle());
        CTcpSocket* pAccepted = nullptr;
        EXPECT_EQ(resS_OK, server.Accept(&pAccepted));
        EXPECT_FALSE(pAccepted != nullptr && pAccepted->HasVoipStreams()) << "accepted sockets stay plain";
        if (pAccepted != nullptr)
        {
            pAccepted->Release();
        }

        // A connect that fails asks for nothing.
        CTcpSocket refused;
        EXPECT_EQ(resS_OK, refused.Create(CSocketAddr::eINET));
        EXPECT_EQ(resS_OK, refused.Bind(nullptr, nullptr));
        const CSocketAddr nobody("127.0.0.1", 1);
        EXPECT_TRUE(QV_FAILED(refused.Connect(&nobody)));

        // UDP sockets never ask for VoIP mode.
        CUdpSocket udp;
        EXPECT_EQ(resS_OK, udp.Create(CSocketAddr::eINET));
        EXPECT_EQ(resS_OK, udp.Bind(&g_loopbackAnyPort, nullptr));
        const CSocketAddr udpPeer("127.0.0.1", 9);
        EXPECT_EQ(resS_OK, udp.Connect(&udpPeer));
        return setExpected;
    }

    CRecordingVoipStreams m_recorder;
    platform::IVoipStreams* m_pPrevious = nullptr;
};
TEST_P(CVoipModeTest, OnlyConnectedAndListeningTcpSocketsOfNewPlatformsAskForIt)
{
    const char* apszParameters[] = {"Other=1", GetParam()};
    CSocket::SetInitParameters(apszParameters, 2);
    const std::multiset<int> setTcpHandles = RunSockets();
    const bool bWanted = strcmp(GetParam(), "iOSVersion=4") == 0 || strcmp(GetParam(), "iOSVersion=5") == 0;
    if (bWanted)
    {
        EXPECT_EQ(setTcpHandles, m_recorder.VoipHandles());
        EXPECT_EQ(6u, m_recorder.ObjectCount());
        EXPECT_TRUE(m_recorder.AllReleased()) << "closing releases every platform object";
    }
    else
    {
        EXPECT_EQ(0u, m_recorder.ObjectCount());
    }
}

INSTANTIATE_TEST_SUITE_P(Versions, CVoipModeTest,
                         ::testing::Values("iOSVersion=3", "iOSVersion=4", "iOSVersion=5", "NoVersion=9"));
}  // namespace
