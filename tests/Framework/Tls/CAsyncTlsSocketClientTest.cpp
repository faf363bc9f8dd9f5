// A TLS client socket against openssl s_server on 127.0.0.1: handshake and approval, data both
// ways, record sizes, closing in both directions, certificate checks, resumption, alerts and
// time-outs.
#include <arpa/inet.h>
#include <signal.h>
#include <stdlib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <tuple>

#include "Framework/Network/IAsyncClientSocket.h"
#include "Framework/Network/IAsyncIoSocket.h"
#include "Framework/Network/IAsyncSocket.h"
#include "Framework/Tls/CAsyncTlsSocket.h"
#include "Framework/Tls/IAsyncTlsSocket.h"
#include "Framework/Tls/TlsResults.h"
#include "support/TlsTestSupport.h"

namespace tls_test
{
namespace
{
// Base of the parameterised fixtures below. It adds two steps that several tests share: waiting
// for the outcome of a handshake, and making a full first connection just to obtain its session.
class TlsClientTest : public TlsTest
{
protected:
    // Waits for either outcome, so a refused handshake ends the wait at once instead of using up
    // the whole time limit, then tells the two apart by looking for the connected event again.
    // False therefore means an error or no outcome at all; tests that expect a refusal look at the
    // recorded errors afterwards.
    bool WaitConnected(SClient& rClient)
    {
        return WaitUntil([&] {
                   return rClient.recorder.Count(ETlsEvent::eConnected) != 0 ||
                          rClient.recorder.Count(ETlsEvent::eError) != 0;
               }) &&
               rClient.recorder.Count(ETlsEvent::eConnected) != 0;
    }

    // The session of a first connection made with the context (empty when it failed).
    CTlsSession FirstSession(const CTlsContext& rContext, uint16_t uPort)
    {
        // The checks in this method are EXPECT and not ASSERT, because gtest's ASSERT macros
        // return without a value and only compile in void functions. A failure lets the method run
        // on, so callers must test the returned session with IsEmpty() before using it.
        std::unique_ptr<SClient> pFirst = NewClient(rContext, uPort);
        Connect(*pFirst);
        EXPECT_TRUE(WaitConnected(*pFirst));
        // Being connected is not enough: in TLS 1.3 the tickets come after the handshake, so the
        // session has an event of its own to wait for.
        EXPECT_TRUE(WaitUntil([&] { return pFirst->recorder.Count(ETlsEvent::eNewSession) != 0; }));
        // A TLS 1.3 server sends a second ticket, which the socket's thread may be storing now:
        // the session is read once the socket is gone.
        CloseAndRelease(*pFirst);
        // The recorder goes away with pFirst on return, so the session is handed out by value as
        // an object of its own.
        return CTlsSession(&pFirst->recorder.m_lastSession);
    }
};

TEST_F(TlsClientTest, HandshakeShowsTheServersChainAndDataGoesBothWays)
{
    const test_support::CLoopbackPort port;
    uint16_t uPort = port.GetPort();
    std::unique_ptr<CPeerProcess> pServer = StartServer(uPort, Keys().localhost);
    std::unique_ptr<SClient> pClient = NewClient(ClientContext(), uPort);
    Connect(*pClient);
    // The server's output is added to the failure message, since the reason for a failed handshake
    // is often visible only on its side.
    ASSERT_TRUE(WaitConnected(*pClient)) << pServer->Output();
    EXPECT_EQ(1u, pClient->recorder.Count(ETlsEvent::eAwaitingApproval));
    // The server sends its certificate and the CA's.
    ASSERT_EQ(2u, pClient->recorder.m_uChainLength);
    CVector<CCertificate> vecChain;
    ASSERT_EQ(resS_OK, pClient->recorder.m_lastChain.GetCertificates(&vecChain));
    // The order matters: the server's own certificate comes first and its issuer second, as TLS
    // sends them.
    EXPECT_TRUE(vecChain[0] == MakeCertificate(Keys().localhost, false));
    EXPECT_TRUE(vecChain[1] == MakeCertificate(Keys().ca, false));
    EXPECT_EQ(CAsyncTlsSocketBase::eCONNECTED_TLS, State(*pClient));

    pClient->recorder.SendAll("hello from the client\n");
    ASSERT_TRUE(pServer->WaitForOutput("hello from the client"));
    pServer->Write("hello from the server\n");
    // The text is searched for in what was received rather than compared with it, so it does not
    // matter how the stream was cut into pieces.
    ASSERT_TRUE(
        WaitUntil([&] { return pClient->recorder.Received().find("hello from the server\n") != std::string::npos; }));
    CloseAndRelease(*pClient);
}

TEST_F(TlsClientTest, LargeSendGoesOutInRecordsOfAtMostSixteenKilobytes)
{
    const test_support::CLoopbackPort port;
    uint16_t uPort = port.GetPort();
    std::unique_ptr<CPeerProcess> pServer = StartServer(uPort, Keys().localhost);
    std::unique_ptr<SClient> pClient = NewClient(ClientContext(), uPort);
    Connect(*pClient);
    ASSERT_TRUE(WaitConnected(*pClient));
    std::string strData;
    // The running number makes each line differ, so the end of the block cannot be mistaken for an
    // earlier part of it. The loop stops at the first size of 40,000 or more and the resize below
    // cuts the surplus.
    for (unsigned u = 0; strData.size() < 40000; ++u)
    {
        strData += "line " + std::to_string(u) + " of a long block\n";
    }
    strData.resize(40000);
    unsigned uSent = 0;
    // Starts at a value the call should never give, so that the later check for 0 shows that
    // Send() wrote the count and did not merely leave it alone.
    unsigned uSecond = 99;
    // Both sends are made in one function on the thread, so the second call follows the first
    // directly, while the first block is still being written.
    RunOnThread([&] {
        EXPECT_EQ(resS_OK, pClient->pIo->Send(reinterpret_cast<const unsigned char*>(strData.data()),
                                              static_cast<unsigned>(strData.size()), &uSent));
        // A second block while the first is being written is refused and announced later.
        EXPECT_EQ(resS_OK, pClient->pIo->Send(reinterpret_cast<const unsigned char*>("x"), 1, &uSecond));
    });
    // The whole block is taken by one call although it is larger than a record; cutting it up is
    // the socket's work, not the caller's.
    EXPECT_EQ(40000u, uSent);
    EXPECT_EQ(0u, uSecond);
    // This event is the announcement owed for the refused second block. Without it a user whose
    // send was refused would not know when to try again.
    ASSERT_TRUE(WaitUntil([&] { return pClient->recorder.Count(ETlsEvent::eReadyToSend) != 0; }));
    // s_server -msg shows each application-data record it reads with its length.
    ASSERT_TRUE(pServer->WaitForOutput(strData.substr(39000)));
    // The last 1,000 characters of the block have been printed by now, so the dumps of the records
    // before them are in this snapshot too.
    std::string strOutput = pServer->Output();
    unsigned uRecords = 0;
    unsigned uLargest = 0;
    // Visits each message that s_server marks as received. The search resumes one character after
    // the last hit, so it moves on even when the body skips an entry with continue.
    for (size_t uPos = strOutput.find("<<< "); uPos != std::string::npos; uPos = strOutput.find("<<< ", uPos + 1))
    {
        size_t uLine = strOutput.find('\n', uPos);
        std::string strLine = strOutput.substr(uPos, uLine - uPos);
        size_t uLength = strLine.find("[length ");
        // Only entries for record headers are of interest; the others describe the messages inside
        // the records and would count the same data twice.
        if (strLine.find("RecordHeader") == std::string::npos || uLength == std::string::npos)
        {
            continue;
        }
        unsigned uRecordLength = static_cast<unsigned>(std::stoul(strLine.substr(uLength + 8), nullptr, 16));
        (void)uRecordLength;
        // The record header's own length field follows in the dump: bytes 3 and 4.
        size_t uDump = strOutput.find('\n', uLine + 1);
        std::string strDump = strOutput.substr(uLine + 1, uDump - uLine - 1);
        unsigned auBytes[5] = {};
        // The dump line must yield all five header bytes: type, two of version, two of length.
        // Type 0x17 is application data, so plain handshake records (0x16) and alerts (0x15) are
        // left out.
        if (sscanf(strDump.c_str(), " %x %x %x %x %x", &auBytes[0], &auBytes[1], &auBytes[2], &auBytes[3],
                   &auBytes[4]) == 5 &&
            auBytes[0] == 0x17)
        {
            // The length is big-endian and covers the protected payload, not the header. Bytes 40
            // 11, for example, give 0x4000 | 0x11 = 16,401: a full 16,384 bytes of data and 17
            // bytes of protection.
            unsigned uPayload = (auBytes[3] << 8) | auBytes[4];
            uLargest = uPayload > uLargest ? uPayload : uLargest;
            ++uRecords;
        }
    }
    // Two full records hold only 2 * 16,384 = 32,768 bytes, so the remaining 7,232 need a third.
    EXPECT_GE(uRecords, 3u) << "40,000 bytes need at least three records";
    // A record carries at most 16,384 bytes of data plus its protection.
    EXPECT_LE(uLargest, 16384u + 256u);
    CloseAndRelease(*pClient);
}

TEST_F(TlsClientTest, GracefulCloseSendsCloseNotify)
{
    const test_support::CLoopbackPort port;
    uint16_t uPort = port.GetPort();
    std::unique_ptr<CPeerProcess> pServer = StartServer(uPort, Keys().localhost);
    std::unique_ptr<SClient> pClient = NewClient(ClientContext(), uPort);
    Connect(*pClient);
    ASSERT_TRUE(WaitConnected(*pClient));
    // The client is gone after this call, so the proof of an orderly end has to come from the
    // server's output. The server process outlives the client and can still be waited for.
    CloseAndRelease(*pClient);
    EXPECT_TRUE(pServer->WaitForOutput("close_notify"));
    EXPECT_TRUE(pServer->WaitForOutput("DONE"));
}

TEST_F(TlsClientTest, ServersCloseNotifyIsClosedByPeerWithoutError)
{
    // In -www mode s_server answers one request and closes with a close_notify.
    const test_support::CLoopbackPort port;
    uint16_t uPort = port.GetPort();
    std::unique_ptr<CPeerProcess> pServer = StartServer(uPort, Keys().localhost, {"-www"});
    std::unique_ptr<SClient> pClient = NewClient(ClientContext(), uPort);
    Connect(*pClient);
    ASSERT_TRUE(WaitConnected(*pClient));
    pClient->recorder.SendAll("GET / HTTP/1.0\r\n\r\n");
    ASSERT_TRUE(WaitUntil([&] { return pClient->recorder.Count(ETlsEvent::eClosedByPeer) != 0; }));
    // The reply must have reached the user although the close followed right behind it.
    EXPECT_NE(std::string::npos, pClient->recorder.Received().find("HTTP/1.0 200 ok"));
    EXPECT_EQ(0u, pClient->recorder.Count(ETlsEvent::eError));
    // The socket keeps the peer's close as a state of its own until the user closes his side.
    EXPECT_EQ(CAsyncTlsSocketBase::eCLOSED_BY_PEER_TLS, State(*pClient));
    CloseAndRelease(*pClient);
    // Checked a second time because closing a connection that the peer has already ended must not
    // produce an error either.
    EXPECT_EQ(0u, pClient->recorder.Count(ETlsEvent::eError));
}

// How a killed server's system ends the connection: with a FIN when the server had read
// everything, with a reset when bytes were still waiting in its receive queue.
enum class EVanish
{
    eFin,
    eReset
};

// Runs the test once for each way of vanishing, so that both are held to the same result.
class TlsClientVanishTest : public TlsClientTest, public ::testing::WithParamInterface<EVanish>
{};

TEST_P(TlsClientVanishTest, PeerThatVanishesWithoutCloseNotifyIsAnErrorNotAClose)
{
    const test_support::CLoopbackPort port;
    uint16_t uPort = port.GetPort();
    std::unique_ptr<CPeerProcess> pServer = StartServer(uPort, Keys().localhost);
    std::unique_ptr<SClient> pClient = NewClient(ClientContext(), uPort);
    Connect(*pClient);
    ASSERT_TRUE(WaitConnected(*pClient));
    // s_server prints its cipher once it has read the client's last handshake message.
    ASSERT_TRUE(pServer->WaitForOutput("CIPHER is"));
    if (GetParam() == EVanish::eReset)
    {
        // The stopped process can no longer read, but its kernel still takes in data, so the bytes
        // sent next stay in the receive queue. Waiting until they are there before the kill is
        // what makes the system answer with a reset; a kill before they arrive could end the
        // connection with a FIN instead.
        kill(pServer->Pid(), SIGSTOP);
        pClient->recorder.SendAll("never read");
        ASSERT_TRUE(WaitUntil([&] { return ServerHoldsUnreadBytes(uPort); }));
    }
    // SIGKILL cannot be caught and works on a stopped process too, so s_server has no chance to
    // send a close_notify in either case.
    kill(pServer->Pid(), SIGKILL);
    ASSERT_TRUE(WaitUntil([&] { return !pClient->recorder.Errors().empty(); }));
    // Data may have been cut short: the user hears an error, not an orderly close.
    EXPECT_EQ(resFE_TARVOFW_NET_SOCK_CONNRESET, pClient->recorder.Errors()[0]);
    EXPECT_EQ(0u, pClient->recorder.Count(ETlsEvent::eClosedByPeer));
    CloseAndRelease(*pClient);
    // Releasing the broken connection must not report the failure a second time.
    EXPECT_EQ(1u, pClient->recorder.Errors().size());
}

// The function supplies the end of the test's name, so a failure reads "Fin" or "Reset" instead of
// a bare index.
INSTANTIATE_TEST_SUITE_P(Ways, TlsClientVanishTest, ::testing::Values(EVanish::eFin, EVanish::eReset),
                         [](const ::testing::TestParamInfo<EVanish>& rInfo) {
                             return std::string(rInfo.param == EVanish::eFin ? "Fin" : "Reset");
                         });

// ---- Certificate checks ----

struct SCertificateCase
{
    // Becomes part of the gtest name, so it must be unique in the table and hold nothing but
    // letters, digits and underscores.
    const char* pszName;
    // A function instead of a reference, so that Keys() is first called when a test runs and not
    // while this table is being initialised. The lambdas in the table convert to it because they
    // capture nothing.
    const SIdentity& (*pfnIdentity)();
    QvResult resExpected;  // 0: the handshake is approved
};

// Apart from the first row, each identity is unacceptable in its own way, and the result names the
// alert that the client sends for it. A wrong name gives the general bad-certificate alert, as TLS
// has no alert just for that.
const SCertificateCase gs_astCertificateCases[] = {
    {"IssuedForLocalhost", []() -> const SIdentity& { return Keys().localhost; }, resS_OK},
    {"IssuedForAnotherName", []() -> const SIdentity& { return Keys().otherName; },
     resFE_TARVOFW_TLS_ALERT_BAD_CERTIFICATE_SENT},
    {"Expired", []() -> const SIdentity& { return Keys().expired; }, resFE_TARVOFW_TLS_ALERT_CERTIFICATE_EXPIRED_SENT},
    {"SelfSignedNotTrusted", []() -> const SIdentity& { return Keys().selfSigned; },
     resFE_TARVOFW_TLS_ALERT_UNKNOWN_CA_SENT},
    {"NameWithEmbeddedNul", []() -> const SIdentity& { return Keys().nulName; },
     resFE_TARVOFW_TLS_ALERT_BAD_CERTIFICATE_SENT},
};

class TlsCertificateTest : public TlsClientTest, public ::testing::WithParamInterface<SCertificateCase>
{};

// Connects to a server with the case's identity, always asking for "localhost". A refusal must
// come before the approval step, so that the user is never asked about a chain that already failed
// the checks.
TEST_P(TlsCertificateTest, OnlyAValidCertificateForTheHostIsAccepted)
{
    const SCertificateCase& rstCase = GetParam();
    const test_support::CLoopbackPort port;
    uint16_t uPort = port.GetPort();
    std::unique_ptr<CPeerProcess> pServer = StartServer(uPort, rstCase.pfnIdentity());
    std::unique_ptr<SClient> pClient = NewClient(ClientContext("localhost"), uPort);
    Connect(*pClient);
    // Kept rather than asserted, because either outcome is right for some row of the table.
    bool bConnected = WaitConnected(*pClient);
    if (rstCase.resExpected == resS_OK)
    {
        EXPECT_TRUE(bConnected);
        EXPECT_EQ(1u, pClient->recorder.Count(ETlsEvent::eAwaitingApproval));
    }
    else
    {
        EXPECT_FALSE(bConnected);
        EXPECT_EQ(0u, pClient->recorder.Count(ETlsEvent::eAwaitingApproval)) << "a refused peer is never shown";
        // Has to be an ASSERT: the next line reads element 0, which does not exist when no error
        // was recorded.
        ASSERT_EQ(1u, pClient->recorder.Errors().size());
        EXPECT_EQ(rstCase.resExpected, pClient->recorder.Errors()[0]) << std::hex << pClient->recorder.Errors()[0];
    }
    CloseAndRelease(*pClient);
}

INSTANTIATE_TEST_SUITE_P(Certificates, TlsCertificateTest, ::testing::ValuesIn(gs_astCertificateCases),
                         [](const ::testing::TestParamInfo<SCertificateCase>& rInfo) { return rInfo.param.pszName; });

TEST_F(TlsClientTest, AuthenticationOffIsAnExplicitChoiceThatStillShowsTheChain)
{
    const test_support::CLoopbackPort port;
    uint16_t uPort = port.GetPort();
    std::unique_ptr<CPeerProcess> pServer = StartServer(uPort, Keys().selfSigned);
    CTlsContext context;
    // Without the checks a self-signed certificate gets as far as the approval step, where the
    // user is the only one left who can refuse it.
    context.SetPeerAuthentication(false);
    std::unique_ptr<SClient> pClient = NewClient(context, uPort);
    // The verdict has to be in place before Connect(), as the approval is asked for while the
    // handshake runs.
    pClient->recorder.m_resVerdict = resFE_REFUSED;
    Connect(*pClient);
    ASSERT_TRUE(WaitUntil([&] { return pClient->recorder.Count(ETlsEvent::eError) != 0; }));
    EXPECT_EQ(1u, pClient->recorder.Count(ETlsEvent::eAwaitingApproval));
    // A self-signed certificate is a chain of one, unlike the two certificates sent for the
    // localhost identity.
    EXPECT_EQ(1u, pClient->recorder.m_uChainLength);
    // The user's refusal is the reported failure.
    EXPECT_EQ(std::vector<QvResult>{resFE_REFUSED}, pClient->recorder.Errors());
    EXPECT_EQ(0u, pClient->recorder.Count(ETlsEvent::eConnected));
    CloseAndRelease(*pClient);
}

TEST_F(TlsClientTest, WithoutTrustedCertificatesTheSystemStoreRefusesTheTestCa)
{
    const test_support::CLoopbackPort port;
    uint16_t uPort = port.GetPort();
    std::unique_ptr<CPeerProcess> pServer = StartServer(uPort, Keys().localhost);
    CTlsContext context;
    CString strHost("localhost");
    // The name matches the server's certificate, so the unknown issuer is the one thing left to
    // refuse. No trusted certificates are set on this context.
    context.SetPeerHostName(&strHost);
    std::unique_ptr<SClient> pClient = NewClient(context, uPort);
    Connect(*pClient);
    ASSERT_FALSE(WaitConnected(*pClient));
    EXPECT_EQ(std::vector<QvResult>{resFE_TARVOFW_TLS_ALERT_UNKNOWN_CA_SENT}, pClient->recorder.Errors());
    CloseAndRelease(*pClient);
}

// The system's store stands in here as the file OpenSSL reads for it (SSL_CERT_FILE), holding the
// self-signed "localhost" certificate; the context's own trusted certificate is the test CA.
TEST_F(TlsClientTest, TheSystemStoreStaysTrustedBesidesTheGivenCertificatesWhenAsked)
{
    struct SSystemFile
    {
        // Set before any context of this test is made, so that it is in place whenever OpenSSL
        // looks up its default certificate file. The destructor takes it away even when an ASSERT
        // leaves the test early, so later tests do not trust this certificate.
        SSystemFile() { setenv("SSL_CERT_FILE", Keys().selfSigned.strCertificateFile.c_str(), 1); }
        ~SSystemFile() { unsetenv("SSL_CERT_FILE"); }
    } systemFile;
    // The rows combine who signed the server's certificate with whether the system's store counts.
    // The same self-signed server is accepted in the first row and refused in the third, so the
    // setting alone makes the difference.
    const struct
    {
        const SIdentity* pServer;
        bool bSystemStoreTrusted;
        bool bAccepted;
    } astCases[] = {
        {&Keys().selfSigned, true, true},    // through the system's store
        {&Keys().localhost, true, true},     // through the given CA
        {&Keys().selfSigned, false, false},  // the given CA replaces the system's store
        {&Keys().otherName, true, false},    // the host name is still checked
    };
    for (const auto& rCase : astCases)
    {
        // Identities are told apart by address, which works because the table's pointers were
        // taken from the same Keys() members.
        SCOPED_TRACE(std::string(rCase.pServer == &Keys().selfSigned  ? "self-signed"
                                 : rCase.pServer == &Keys().localhost ? "localhost"
                                                                      : "other name") +
                     (rCase.bSystemStoreTrusted ? " with the system's store" : " without it"));
        const test_support::CLoopbackPort port;
        const uint16_t uPort = port.GetPort();
        std::unique_ptr<CPeerProcess> pServer = StartServer(uPort, *rCase.pServer);
        CTlsContext context = ClientContext();
        context.SetSystemStoreTrusted(rCase.bSystemStoreTrusted);
        // A copy keeps the choice.
        const CTlsContext copy(&context);
        // Starts as the opposite of the expected value, so a getter that left it untouched would
        // fail the check.
        bool bTrusted = !rCase.bSystemStoreTrusted;
        copy.GetSystemStoreTrusted(&bTrusted);
        EXPECT_EQ(rCase.bSystemStoreTrusted, bTrusted);
        // The connection uses the copy and not the original, so the handshake also proves that the
        // trusted certificates and the host name came along.
        std::unique_ptr<SClient> pClient = NewClient(copy, uPort);
        Connect(*pClient);
        EXPECT_EQ(rCase.bAccepted, WaitConnected(*pClient)) << ::testing::PrintToString(pClient->recorder.Errors());
        CloseAndRelease(*pClient);
    }
}

TEST_F(TlsClientTest, WithoutAHostNameTheConnectedAddressMustBeCertified)
{
    // The localhost certificate also names 127.0.0.1; the one for another name does not.
    for (const SIdentity* pIdentity : {&Keys().localhost, &Keys().otherName})
    {
        const test_support::CLoopbackPort port;
        uint16_t uPort = port.GetPort();
        std::unique_ptr<CPeerProcess> pServer = StartServer(uPort, *pIdentity);
        std::unique_ptr<SClient> pClient = NewClient(ClientContext(""), uPort);
        Connect(*pClient);
        EXPECT_EQ(pIdentity == &Keys().localhost, WaitConnected(*pClient));
        CloseAndRelease(*pClient);
    }
}

TEST_F(TlsClientTest, ServerDemandingAClientCertificateGivesTheReceivedHandshakeFailure)
{
    const test_support::CLoopbackPort port;
    uint16_t uPort = port.GetPort();
    // The version is held at TLS 1.2 on purpose. There the server judges the client's certificate
    // before the handshake ends, so its refusal arrives as a handshake failure. In TLS 1.3 the
    // client finishes first and would be told only afterwards, with a different alert.
    std::unique_ptr<CPeerProcess> pServer =
        StartServer(uPort, Keys().localhost, {"-Verify", "1", "-tls1_2", "-CAfile", Keys().ca.strCertificateFile});
    std::unique_ptr<SClient> pClient = NewClient(ClientContext(), uPort);
    Connect(*pClient);
    ASSERT_FALSE(WaitConnected(*pClient));
    EXPECT_EQ(std::vector<QvResult>{resFE_TARVOFW_TLS_ALERT_HANDSHAKE_FAILURE_RECEIVED}, pClient->recorder.Errors());
    CloseAndRelease(*pClient);
}

TEST_F(TlsClientTest, ClientCertificateFromTheContextIsPresented)
{
    const test_support::CLoopbackPort port;
    uint16_t uPort = port.GetPort();
    std::unique_ptr<CPeerProcess> pServer =
        StartServer(uPort, Keys().localhost, {"-Verify", "1", "-CAfile", Keys().ca.strCertificateFile});
    CTlsContext context = ClientContext();
    CCertificateChain chain;
    CCertificate own = MakeCertificate(Keys().client, true);
    chain.Extend(&own, true);
    // The chain belongs to the context and must be set before the client is made from it.
    context.SetCertificateChain(&chain);
    std::unique_ptr<SClient> pClient = NewClient(context, uPort);
    Connect(*pClient);
    ASSERT_TRUE(WaitConnected(*pClient));
    pClient->recorder.SendAll("with a certificate\n");
    // In TLS 1.3 a client can count as connected before the server has judged its certificate.
    // Only data that comes out at the server shows that the certificate was accepted.
    EXPECT_TRUE(pServer->WaitForOutput("with a certificate"));
    // The subject's name in the server's output shows that it was this certificate that arrived.
    EXPECT_NE(std::string::npos, pServer->Output().find("kavelo client"));
    CloseAndRelease(*pClient);
}

TEST_F(TlsClientTest, ListenerThatNeverAnswersTimesOutAfterTheGuardTime)
{
    // A listening socket that never accepts: the kernel completes the TCP connection, nobody
    // answers the hello.
    int nListener = socket(AF_INET, SOCK_STREAM, 0);
    // Zeroing the address leaves the port at 0, which makes bind() choose a free one.
    // getsockname() below writes the chosen port back into the same structure, from where the
    // client takes it.
    sockaddr_in stAddress = {};
    stAddress.sin_family = AF_INET;
    stAddress.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(0, bind(nListener, reinterpret_cast<sockaddr*>(&stAddress), sizeof(stAddress)));
    ASSERT_EQ(0, listen(nListener, 4));
    socklen_t uLength = sizeof(stAddress);
    getsockname(nListener, reinterpret_cast<sockaddr*>(&stAddress), &uLength);
    std::unique_ptr<SClient> pClient = NewClient(ClientContext(), ntohs(stAddress.sin_port));
    Connect(*pClient);
    // The TLS handshake must have begun before the clock is moved; otherwise the time added below
    // would not count against its guard time.
    ASSERT_TRUE(WaitUntil([&] { return State(*pClient) == CAsyncTlsSocketBase::eCONNECTING_TLS; }));
    // Goes to one millisecond before the limit, where there must be no error yet. The single
    // millisecond added afterwards makes up the full guard time, so a time-out that comes too
    // early fails the test as well as one that never comes.
    AdvanceClock(CAsyncTlsSocketBase::uHANDSHAKE_GUARD_MS - 1);
    ASSERT_TRUE(SettleClock());
    EXPECT_EQ(0u, pClient->recorder.Count(ETlsEvent::eError));
    AdvanceClock(1);
    ASSERT_TRUE(WaitUntil([&] { return pClient->recorder.Count(ETlsEvent::eError) != 0; }));
    EXPECT_EQ(std::vector<QvResult>{resFE_TARVOFW_TLS_HANDSHAKE_TIMEOUT}, pClient->recorder.Errors());
    CloseAndRelease(*pClient);
    close(nListener);
}

// ---- Resumption ----

// The server's identity: issued by the trusted CA itself, or through an intermediate CA that
// only the server presents (the session is then checked again with that chain).
enum class EServerChain
{
    eDirect,
    eViaIntermediate
};

// The parameter pairs the server's chain with the protocol version, so each kind of chain is
// resumed under each version.
class TlsResumptionTest : public TlsClientTest,
                          public ::testing::WithParamInterface<std::tuple<EServerChain, ETlsVersion>>
{};

TEST_P(TlsResumptionTest, SecondConnectionGivenTheFirstSessionIsResumed)
{
    const test_support::CLoopbackPort port;
    uint16_t uPort = port.GetPort();
    const bool bDirect = std::get<0>(GetParam()) == EServerChain::eDirect;
    std::unique_ptr<CPeerProcess> pServer = StartServer(uPort, bDirect ? Keys().localhost : Keys().viaIntermediate);
    CTlsContext context = ClientContext();
    // A single version is allowed, because TLS 1.2 and TLS 1.3 resume in different ways and each
    // has to be tested by itself.
    SetVersions(context, {std::get<1>(GetParam())});
    // Both connections go to the same server process, which must stay up in between: a restarted
    // one could not honour the session it gave out.
    CTlsSession session = FirstSession(context, uPort);
    ASSERT_FALSE(session.IsEmpty());

    std::unique_ptr<SClient> pSecond = NewClient(context, uPort, &session);
    Connect(*pSecond);
    ASSERT_TRUE(WaitConnected(*pSecond));
    EXPECT_TRUE(pServer->WaitForOutput("Reused session-id"));
    // The session was approved when it was made: no second approval.
    EXPECT_EQ(0u, pSecond->recorder.Count(ETlsEvent::eAwaitingApproval));
    // Data has to get through as well, which shows that both sides derived the same keys from the
    // old session.
    pSecond->recorder.SendAll("resumed\n");
    EXPECT_TRUE(pServer->WaitForOutput("resumed"));
    CloseAndRelease(*pSecond);
}

// Two chains times two versions make four tests, with names such as "DirectTls12" and
// "ViaIntermediateTls13".
INSTANTIATE_TEST_SUITE_P(Versions, TlsResumptionTest,
                         ::testing::Combine(::testing::Values(EServerChain::eDirect, EServerChain::eViaIntermediate),
                                            ::testing::Values(eTLS_VERSION_TLS_1_2, eTLS_VERSION_TLS_1_3)),
                         [](const ::testing::TestParamInfo<std::tuple<EServerChain, ETlsVersion>>& rInfo) {
                             return std::string(std::get<0>(rInfo.param) == EServerChain::eDirect ? "Direct"
                                                                                                  : "ViaIntermediate") +
                                    (std::get<1>(rInfo.param) == eTLS_VERSION_TLS_1_2 ? "Tls12" : "Tls13");
                         });

// ---- Sessions under other trust ----

// The context of a first connection, whose session a second context is then given.
struct SSessionTrustCase
{
    const char* pszName;
    const SIdentity& (*pfnServer)();
    // Must accept the server, since the session comes from a connection made with this context.
    CTlsContext (*pfnFirst)();
    // Must refuse the same server in a fresh handshake; the test first makes sure of that and then
    // offers the session.
    CTlsContext (*pfnSecond)();
};

// Its sessions come from servers whose certificates were never checked, so they prove nothing to a
// context that does check.
CTlsContext UnauthenticatedContext()
{
    CTlsContext context;
    context.SetPeerAuthentication(false);
    return context;
}

// Trusts a root other than the test CA: the CA was removed.
CTlsContext WithoutTheTestCa()
{
    CTlsContext context;
    CVector<CCertificate> vecTrusted;
    vecTrusted.Append(MakeCertificate(Keys().selfSigned, false));
    context.SetTrustedCertificates(&vecTrusted);
    // The host name still matches the localhost certificate, so the missing CA is the only reason
    // to refuse.
    CString strHost("localhost");
    context.SetPeerHostName(&strHost);
    return context;
}

// In each row the second context is stricter or simply different: it checks where the first did
// not, trusts another root, or expects another host. A session must not carry the first context's
// approval over to the second.
const SSessionTrustCase gs_astSessionTrustCases[] = {
    {"UnauthenticatedSessionOfferedToAnAuthenticatingContext", []() -> const SIdentity& { return Keys().selfSigned; },
     &UnauthenticatedContext, [] { return ClientContext(); }},
    {"SessionOfferedAfterItsCaIsNoLongerTrusted", []() -> const SIdentity& { return Keys().localhost; },
     [] { return ClientContext(); }, &WithoutTheTestCa},
    {"SessionOfferedForAnotherHost", []() -> const SIdentity& { return Keys().localhost; },
     [] { return ClientContext("localhost"); }, [] { return ClientContext("sip.example"); }},
};

class TlsSessionTrustTest : public TlsClientTest,
                            public ::testing::WithParamInterface<std::tuple<SSessionTrustCase, ETlsVersion>>
{};

// Makes three connections to one server: a fresh one that must fail and so supplies the expected
// error, one with the first context that yields a session, and one that offers this session under
// the second context. Offering a session must not change the outcome in any way the user can see.
TEST_P(TlsSessionTrustTest, SessionIsRefusedWithTheErrorOfAFreshConnection)
{
    const SSessionTrustCase& rCase = std::get<0>(GetParam());
    const test_support::CLoopbackPort port;
    uint16_t uPort = port.GetPort();
    std::unique_ptr<CPeerProcess> pServer = StartServer(uPort, rCase.pfnServer());
    CTlsContext first = rCase.pfnFirst();
    CTlsContext second = rCase.pfnSecond();
    SetVersions(first, {std::get<1>(GetParam())});
    SetVersions(second, {std::get<1>(GetParam())});

    std::unique_ptr<SClient> pFresh = NewClient(second, uPort);
    Connect(*pFresh);
    ASSERT_FALSE(WaitConnected(*pFresh));
    const std::vector<QvResult> vecFreshErrors = pFresh->recorder.Errors();
    // Exactly one error is required here, because the message of a later check reads element 0.
    ASSERT_EQ(1u, vecFreshErrors.size());
    CloseAndRelease(*pFresh);

    CTlsSession session = FirstSession(first, uPort);
    ASSERT_FALSE(session.IsEmpty());

    std::unique_ptr<SClient> pSecond = NewClient(second, uPort, &session);
    Connect(*pSecond);
    ASSERT_FALSE(WaitConnected(*pSecond));
    // The whole list is compared, so an additional error would fail the test just as a different
    // one would.
    EXPECT_EQ(vecFreshErrors, pSecond->recorder.Errors()) << std::hex << vecFreshErrors[0];
    EXPECT_EQ(0u, pSecond->recorder.Count(ETlsEvent::eAwaitingApproval));
    // The count covers the server's whole output so far, that is, all three connections.
    EXPECT_EQ(0u, pServer->CountInOutput("Reused session-id")) << "the session is never resumed";
    CloseAndRelease(*pSecond);
}

// Three trust cases times two versions make six tests.
INSTANTIATE_TEST_SUITE_P(Cases, TlsSessionTrustTest,
                         ::testing::Combine(::testing::ValuesIn(gs_astSessionTrustCases),
                                            ::testing::Values(eTLS_VERSION_TLS_1_2, eTLS_VERSION_TLS_1_3)),
                         [](const ::testing::TestParamInfo<std::tuple<SSessionTrustCase, ETlsVersion>>& rInfo) {
                             return std::string(std::get<0>(rInfo.param).pszName) +
                                    (std::get<1>(rInfo.param) == eTLS_VERSION_TLS_1_2 ? "Tls12" : "Tls13");
                         });

TEST_F(TlsClientTest, HostNameWithATrailingDotMatchesAndIsSentWithoutIt)
{
    // s_server refuses any other server name than "localhost" with a fatal alert.
    const test_support::CLoopbackPort port;
    uint16_t uPort = port.GetPort();
    // The second certificate and key are what s_server uses once the client has asked for the
    // expected name. They are the same as the first pair, so the choice between them cannot affect
    // the result.
    std::unique_ptr<CPeerProcess> pServer =
        StartServer(uPort, Keys().localhost,
                    {"-servername", "localhost", "-servername_fatal", "-cert2", Keys().localhost.strCertificateFile,
                     "-key2", Keys().localhost.strKeyFile});
    // The trailing dot marks a fully qualified DNS name, but neither certificates nor the server
    // name extension carry it. Left in place it would fail twice: the server would refuse the
    // name, and the certificate would not match.
    std::unique_ptr<SClient> pClient = NewClient(ClientContext("localhost."), uPort);
    Connect(*pClient);
    ASSERT_TRUE(WaitConnected(*pClient)) << pServer->Output();
    EXPECT_TRUE(pServer->WaitForOutput("Hostname in TLS extension: \"localhost\""));
    CloseAndRelease(*pClient);
}
}  // namespace
}  // namespace tls_test
