// Sending through the client socket over real loopback connections: the queue a stream builds
// while the peer does not read, its limit, its order, what its users hear on a failure, and the
// size limit the parser service enforces before anything reaches the socket.
#include "SipTransportTestSupport.h"

namespace
{
// Drives the client socket through the parser service against a real loopback peer that the test
// controls by its descriptor. NewRequest builds a message whose Call-ID names it, the test sends
// it with an Id as opaque value, and CRecordingUser gathers the results under that Id. Sends go to
// the kernel until its buffers are full and then wait in the socket's queue, which empties while
// PumpUntil runs the loop. The tests compare three views: the return value of the send, the
// results told to the user, and the bytes the peer reads.
CSipPacket* NewRequest(const std::string& rCallId, size_t uBodySize)
{
    // Content-Length has to equal the body attached below, because on a stream it is what tells
    // the reader where the message ends.
    std::string strText = "MESSAGE sip:bob@127.0.0.1 SIP/2.0\r\n"
                          "Via: SIP/2.0/TCP 127.0.0.1:5070;branch=z9hG4bK-" +
                          rCallId +
                          "\r\n"
                          "From: <sip:alice@127.0.0.1>;tag=a1\r\nTo: <sip:bob@127.0.0.1>\r\n"
                          "Call-ID: " +
                          rCallId +
                          "\r\nCSeq: 1 MESSAGE\r\n"
                          "Content-Length: " +
                          std::to_string(uBodySize) + "\r\n\r\n";
    CSipPacket* pPacket = new CSipPacket();
    const char* pc = strText.c_str();
    const char* const pcEnd = pc + strText.size();
    pPacket->AppendHeaderBlock(pc, pcEnd);
    pPacket->CommitRawDataList(nullptr);
    CBlob* pPayload = new CBlob();
    const std::string strBody(uBodySize, 'b');
    pPayload->Append(reinterpret_cast<const unsigned char*>(strBody.data()), static_cast<unsigned>(strBody.size()));
    pPacket->SetPayload(pPayload);
    pPacket->SetTransport(eTCP);
    return pPacket;
}

}  // namespace

TEST_F(SipTransportTest, StreamSendsQueueWhileThePeerDoesNotReadAndLeaveInOrder)
{
    int nFd = -1;
    CSipClientSocket* pSocket = ConnectTcp(nFd, 4096);
    CRecordingUser user;
    // Fill the kernel's buffers until sends start to queue, then past the queue's limit.
    size_t uSent = 0;
    // Both numbers count from 1, so that 0 can mean "not yet". If uRefused is 40, the refused
    // message is q39 and the last accepted one is q38.
    size_t uFirstQueued = 0;
    size_t uRefused = 0;
    // The bound of 2000 messages, 16 MB of bodies, ends the loop if the limit is not reached; the
    // asserts below then say which stage was missing.
    for (; uSent < 2000 && uRefused == 0; ++uSent)
    {
        CSipPacket* pPacket = NewRequest("q" + std::to_string(uSent), 8000);
        // The return value is resS_OK even for the message the full queue refuses; the refusal is
        // told through the user.
        EXPECT_EQ(resS_OK, m_pParser->SendToNetwork(*pPacket, pSocket, &user, Id(uSent)));
        pPacket->Release();
        if (uFirstQueued == 0 && pSocket->GetQueuedCount() != 0)
        {
            uFirstQueued = uSent + 1;
        }
        // A queued send has no result yet, so the list must be checked for being empty before its
        // first entry is read.
        if (!user.ResultsFor(Id(uSent)).empty() &&
            user.ResultsFor(Id(uSent))[0] == static_cast<int>(resSW_SIPTRANSPORT_QUEUE_FULL))
        {
            uRefused = uSent + 1;
        }
    }
    ASSERT_NE(0u, uFirstQueued) << "the peer's buffers never filled";
    ASSERT_NE(0u, uRefused) << "the queue never reached its limit";
    EXPECT_LE(pSocket->GetPendingByteCount(), CSipClientSocket::ms_uMaxBufferSize);
    // Queued sends have heard nothing yet; the refused one heard the warning once.
    for (size_t u = uFirstQueued - 1; u + 1 < uRefused; ++u)
    {
        // With uFirstQueued 30 and uRefused 40 this checks q29 to q38, the messages waiting in the
        // queue.
        EXPECT_TRUE(user.ResultsFor(Id(u)).empty()) << u;
    }
    EXPECT_EQ(std::vector<int>{static_cast<int>(resSW_SIPTRANSPORT_QUEUE_FULL)}, user.ResultsFor(Id(uRefused - 1)));

    // The peer reads: everything but the refused one arrives, in order, each user told 0 once.
    std::string strStream;
    ASSERT_TRUE(PumpUntil([&] {
        strStream += ReadAvailable(nFd);
        // One result per send, the refused one included, adds up to uRefused: for 40 sends, 39
        // times 0 and one warning. Reading in the same condition is what makes room for the queue
        // to drain.
        return pSocket->GetQueuedCount() == 0 && user.m_vecResults.size() == uRefused;
    }));
    // A send is done once the kernel holds it; the last ones may still wait in its buffers.
    const std::string strLast = "Call-ID: q" + std::to_string(uRefused - 2) + "\r\n";
    EXPECT_TRUE(PumpUntil([&] {
        strStream += ReadAvailable(nFd);
        return strStream.find(strLast) != std::string::npos;
    }));
    for (size_t u = 0; u < uRefused; ++u)
    {
        EXPECT_EQ(1u, user.ResultsFor(Id(u)).size()) << u;
        if (u + 1 != uRefused)
        {
            EXPECT_EQ(0, user.ResultsFor(Id(u))[0]) << u;
        }
    }
    size_t uPos = 0;
    for (size_t u = 0; u + 1 < uRefused; ++u)
    {
        // The search goes on from the previous match, so a message that overtook another would not
        // be found. The line break in the pattern keeps q3 from matching q38.
        const size_t uAt = strStream.find("Call-ID: q" + std::to_string(u) + "\r\n", uPos);
        ASSERT_NE(std::string::npos, uAt) << "message " << u << " arrives after the one before it";
        uPos = uAt;
    }
    EXPECT_EQ(std::string::npos, strStream.find("Call-ID: q" + std::to_string(uRefused - 1) + "\r\n"));
    EXPECT_EQ(0u, pSocket->GetPendingByteCount());
}

TEST_F(SipTransportTest, AFailedConnectionTellsEveryQueuedUserOnce)
{
    int nFd = -1;
    CSipClientSocket* pSocket = ConnectTcp(nFd, 4096);
    CRecordingUser user;
    size_t uCount = 0;
    // Nothing is pumped between the sends, so the queue grows by one message at a time and the
    // last three sent are the ones queued.
    while (pSocket->GetQueuedCount() < 3 && uCount < 2000)
    {
        CSipPacket* pPacket = NewRequest("e" + std::to_string(uCount), 8000);
        m_pParser->SendToNetwork(*pPacket, pSocket, &user, Id(uCount));
        pPacket->Release();
        ++uCount;
    }
    ASSERT_EQ(3u, pSocket->GetQueuedCount());
    // Sends the kernel had already taken have their result by now. The copy gives the number from
    // which the three failures are counted.
    const std::vector<std::pair<void*, int>> vecBefore = user.m_vecResults;
    // The peer resets the connection without reading.
    linger stLinger = {1, 0};
    // Lingering switched on with a time of 0 makes close reset the connection instead of ending it
    // in the normal way.
    setsockopt(nFd, SOL_SOCKET, SO_LINGER, &stLinger, sizeof(stLinger));
    close(nFd);
    // The descriptor is closed here, and the system may give its number to another one, so the
    // list must not keep it.
    m_vecFds.erase(std::find(m_vecFds.begin(), m_vecFds.end(), nFd));
    ASSERT_TRUE(PumpUntil([&] { return user.m_vecResults.size() == vecBefore.size() + 3; }));
    // The wait ends as soon as the third result is there. Further turns give a repeated report the
    // chance to show up in the next check.
    Pump(10);
    ASSERT_EQ(vecBefore.size() + 3, user.m_vecResults.size());
    for (size_t u = uCount - 3; u < uCount; ++u)
    {
        EXPECT_EQ(std::vector<int>{static_cast<int>(resFE_FAIL)}, user.ResultsFor(Id(u))) << u;
    }
    EXPECT_LE(m_upper.m_vecErrors.size() + m_upper.m_vecClosures.size(), 2u);
}

TEST_F(SipTransportTest, AMessageAboveItsMaximumSizeReachesNeitherSocketNorLogger)
{
    int nFd = -1;
    CSipClientSocket* pSocket = ConnectTcp(nFd);
    CRecordingLogger logger;
    g_pSipDataLogger = &logger;
    CRecordingUser user;
    CSipPacket* pLarge = NewRequest("big", 1400);
    // The body of 1400 bytes is above 1300 by itself, so the result does not depend on the length
    // of the headers.
    pLarge->SetMaxSize(1300);
    // Unlike a full queue, this failure is both returned to the caller and told to the user.
    EXPECT_EQ(resFE_SIPTRANSPORT_PACKET_TOO_LARGE, m_pParser->SendToNetwork(*pLarge, pSocket, &user, Id(0)));
    pLarge->Release();
    EXPECT_EQ(std::vector<int>{static_cast<int>(resFE_SIPTRANSPORT_PACKET_TOO_LARGE)}, user.ResultsFor(Id(0)));
    EXPECT_TRUE(logger.m_vecRaw.empty());
    EXPECT_TRUE(logger.m_vecPackets.empty());
    EXPECT_EQ(0u, g_pPrincipalBuffer->GetSize());

    // Sent on the same socket to show that the refusal left the connection usable.
    CSipPacket* pSmall = NewRequest("small", 10);
    pSmall->SetMaxSize(1300);
    EXPECT_EQ(resS_OK, m_pParser->SendToNetwork(*pSmall, pSocket, &user, Id(1)));
    pSmall->Release();
    EXPECT_EQ(std::vector<int>{0}, user.ResultsFor(Id(1)));
    std::string strStream;
    ASSERT_TRUE(PumpUntil([&] {
        strStream += ReadAvailable(nFd);
        // Ten times b is the entire body and the end of the message, so the stream is complete
        // when it is compared with the logged bytes.
        return strStream.find("bbbbbbbbbb") != std::string::npos;
    }));
    // Position 0 means that nothing came before the small message.
    EXPECT_EQ(0u, strStream.find("MESSAGE sip:bob@127.0.0.1 SIP/2.0\r\n"));
    EXPECT_EQ(std::string::npos, strStream.find("Call-ID: big"));
    ASSERT_EQ(1u, logger.m_vecRaw.size());
    EXPECT_EQ(strStream, logger.m_vecRaw[0].second);
    ASSERT_EQ(1u, logger.m_vecPackets.size());
    EXPECT_EQ(ISipDataLogger::eSENT, logger.m_vecPackets[0].first);
}

TEST_F(SipTransportTest, ClosingReportsWhoEndedTheConnection)
{
    int nFd = -1;
    CSipClientSocket* pSocket = ConnectTcp(nFd);
    EXPECT_EQ(resS_OK, pSocket->Close());
    // The second call is refused although the closure has not been reported upward yet, and it
    // adds no second closure.
    EXPECT_EQ(resFE_FAIL, pSocket->Close());
    ASSERT_TRUE(PumpUntil([&] { return m_upper.m_vecClosures.size() == 1; }));
    EXPECT_EQ(ISipTransportObserver::eCLOSED_LOCALLY, m_upper.m_vecClosures[0]);

    int nFd2 = -1;
    ConnectTcp(nFd2);
    // The peer has nothing unread, so this is a normal end of the connection and not a reset.
    close(nFd2);
    m_vecFds.erase(std::find(m_vecFds.begin(), m_vecFds.end(), nFd2));
    ASSERT_TRUE(PumpUntil([&] { return m_upper.m_vecClosures.size() == 2; }));
    EXPECT_EQ(ISipTransportObserver::eCLOSED_BY_PEER, m_upper.m_vecClosures[1]);
    EXPECT_TRUE(m_upper.m_vecpSockets.empty()) << "the owner deleted both on their closure";
}

TEST_F(SipTransportTest, SendsOnASocketWithoutNetworkAreRefusedAndReportedOnce)
{
    // Built directly and not connected, so there is no network socket behind it.
    CSipClientSocket socket(*m_pParser, eTCP, CSocketAddr("127.0.0.1", 5060), CSocketAddr("127.0.0.1", 5070));
    CRecordingUser user;
    CSipPacket* pPacket = NewRequest("none", 4);
    // The send itself returns resS_OK; the user hears the failure, and does so without the loop
    // being pumped.
    EXPECT_EQ(resS_OK, m_pParser->SendToNetwork(*pPacket, &socket, &user, Id(0)));
    pPacket->Release();
    EXPECT_EQ(std::vector<int>{static_cast<int>(resFE_UNEXPECTED)}, user.ResultsFor(Id(0)));
    EXPECT_EQ(0u, g_pPrincipalBuffer->GetSize());
}

TEST_F(SipTransportTest, AnAcceptedConnectionThatCannotBeSetUpIsClosedNotLeftOpen)
{
    const uint16_t uPort = ListenTcp();
    // TLS connections need the TLS layer: wrapping a plain accepted connection as TLS must fail.
    m_pAcceptor->m_eTransport = eTLS;
    const int nFd = socket(AF_INET, SOCK_STREAM, 0);
    m_vecFds.push_back(nFd);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(uPort);
    // The kernel completes the connection for a listening socket before the program accepts it, so
    // this succeeds although the set-up fails later.
    ASSERT_EQ(0, connect(nFd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)));
    ASSERT_TRUE(PumpUntil([&] { return !m_pAcceptor->m_vecFailures.empty(); }));
    EXPECT_EQ(static_cast<int>(resFE_INVALID_ARGUMENT), m_pAcceptor->m_vecFailures[0]);
    EXPECT_EQ(0u, m_upper.m_uConnected) << "never reported upward";
    bool bClosed = false;
    ASSERT_TRUE(PumpUntil([&] {
        char c = 0;
        // recv gives 0 when the other side has closed and -1 while the connection is open with
        // nothing to read. MSG_DONTWAIT keeps it from blocking the loop that has to do the
        // closing.
        bClosed = recv(nFd, &c, 1, MSG_DONTWAIT) == 0;
        return bClosed;
    }));
}
