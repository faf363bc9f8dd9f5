#include "Framework/Network/SocketOptions.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace
{
class SocketOptionsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_nHandle = socket(AF_INET, SOCK_STREAM, 0);
        ASSERT_NE(-1, m_nHandle);
    }
    void TearDown() override { close(m_nHandle); }

    int IntOption(int nLevel, int nOption) const
    {
        int nValue = -1;
        socklen_t uLength = sizeof(nValue);
        EXPECT_EQ(0, getsockopt(m_nHandle, nLevel, nOption, &nValue, &uLength));
        return nValue;
    }

    int m_nHandle = -1;
};

TEST_F(SocketOptionsTest, BooleanOptionsReachTheHandle)
{
    struct SCase
    {
        QvResult (*pfnSet)(int, bool);
        int nLevel;
        int nOption;
        bool bArgument;
        int nExpected;
    } astCases[] = {
        {SetSockOptReuseAddress, SOL_SOCKET, SO_REUSEADDR, true, 1},
        {SetSockOptReuseAddress, SOL_SOCKET, SO_REUSEADDR, false, 0},
        {SetSockOptKeepAliveEnable, SOL_SOCKET, SO_KEEPALIVE, true, 1},
        {SetSockOptBroadcast, SOL_SOCKET, SO_BROADCAST, true, 1},
        // Keeping Nagle's algorithm means no TCP_NODELAY.
        {SetSockOptNagle, IPPROTO_TCP, TCP_NODELAY, false, 1},
        {SetSockOptNagle, IPPROTO_TCP, TCP_NODELAY, true, 0},
    };
    for (const SCase& rCase : astCases)
    {
        SCOPED_TRACE(rCase.nOption);
        EXPECT_EQ(resS_OK, rCase.pfnSet(m_nHandle, rCase.bArgument));
        EXPECT_EQ(rCase.nExpected, IntOption(rCase.nLevel, rCase.nOption) != 0 ? 1 : 0);
    }
}

TEST_F(SocketOptionsTest, BufferSizesRefuseZero)
{
    EXPECT_EQ(resFE_INVALID_ARGUMENT, SetSockOptTransmitBufferSize(m_nHandle, 0));
    EXPECT_EQ(resFE_INVALID_ARGUMENT, SetSockOptReceiveBufferSize(m_nHandle, 0));
    EXPECT_EQ(resFE_INVALID_ARGUMENT, SetSockOptTransmitBufferSize(-1, 0)) << "refused before any call";
    EXPECT_EQ(resS_OK, SetSockOptTransmitBufferSize(m_nHandle, 65536));
    EXPECT_EQ(resS_OK, SetSockOptReceiveBufferSize(m_nHandle, 65536));
    // The kernel doubles what it is given.
    EXPECT_GE(IntOption(SOL_SOCKET, SO_SNDBUF), 65536);
    EXPECT_GE(IntOption(SOL_SOCKET, SO_RCVBUF), 65536);
}

TEST_F(SocketOptionsTest, BlockingModeTosLingerAndPendingError)
{
    EXPECT_EQ(resS_OK, SetSockOptBlocking(m_nHandle, false));
    EXPECT_NE(0, fcntl(m_nHandle, F_GETFL) & O_NONBLOCK);
    EXPECT_EQ(resS_OK, SetSockOptBlocking(m_nHandle, true));
    EXPECT_EQ(0, fcntl(m_nHandle, F_GETFL) & O_NONBLOCK);

    EXPECT_EQ(resS_OK, SetSockOptTos(m_nHandle, 0x10));
    EXPECT_EQ(0x10, IntOption(IPPROTO_IP, IP_TOS));

    EXPECT_EQ(resS_OK, SetSockOptLinger(m_nHandle, true, 0));
    linger stLinger = {};
    socklen_t uLength = sizeof(stLinger);
    ASSERT_EQ(0, getsockopt(m_nHandle, SOL_SOCKET, SO_LINGER, &stLinger, &uLength));
    EXPECT_EQ(1, stLinger.l_onoff);
    EXPECT_EQ(0, stLinger.l_linger);

    unsigned uPending = 99;
    EXPECT_EQ(resS_OK, GetSockOptError(m_nHandle, &uPending));
    EXPECT_EQ(0u, uPending);
    EXPECT_EQ(resS_OK, GetSockOptError(m_nHandle, nullptr));
    EXPECT_EQ(resS_OK, SetSockOpt8021QUserPriority(m_nHandle, true, 5));
    EXPECT_EQ(resS_OK, SetSockOptNoSigPipe(m_nHandle, true));
}

TEST(SocketOptions, ClosedHandleMapsToOther)
{
    const int nHandle = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_NE(-1, nHandle);
    close(nHandle);
    EXPECT_EQ(resFE_TARVOFW_NET_SOCK_OTHER, SetSockOptReuseAddress(nHandle, true));
    EXPECT_EQ(resFE_TARVOFW_NET_SOCK_OTHER, SetSockOptBlocking(nHandle, false));
    EXPECT_EQ(resFE_TARVOFW_NET_SOCK_OTHER, GetSockOptError(nHandle, nullptr));
    EXPECT_EQ(resS_OK, SetSockOptLinger(nHandle, true, 0)) << "a failed linger is only traced";
}
}  // namespace
