// The stack on loopback: threads given, started, listening, a request handed to the core user,
// shut down and started again.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <stdio.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "Framework/ECom/EComFactory.h"
#include "support/LoopbackPort.h"
#include "support/RestoreOnExit.h"
#include "Framework/Network/CAsyncSocketFactory.h"
#include "Framework/Network/CAsyncTcpServerSocket.h"
#include "Framework/Network/CAsyncTcpSocket.h"
#include "Framework/Network/CAsyncUdpSocket.h"
#include "Framework/Network/CTcpSocketOptions.h"
#include "Framework/ServicingThread/CServicingThread.h"
#include "Framework/ServicingThread/IActivationService.h"
#include "Framework/ServicingThread/IMessageService.h"
#include "Framework/ECom/EComUtils.h"
#include "SipStack/SipCore/CSipCoreConfig.h"
#include "Framework/Kernel/CTestClock.h"
#include "Framework/Kernel/CTimer.h"
#include "SipStack/SipCore/CSipEntity.h"
#include "SipStack/SipCore/CSipRequestContext.h"
#include "SipStack/SipCore/ISipClientEventControl.h"
#include "SipStack/SipCore/ISipClientTransaction.h"
#include "SipStack/SipCore/ISipCoreUser.h"
#include "SipStack/SipCore/SipCoreGlobals.h"
#include "SipStack/SipCore/SipCoreTrace.h"
#include "SipStack/SipParser/CHeaderDefinition.h"
#include "SipStack/SipParser/CSipPacket.h"
#include "SipStack/SipParser/SipParserTrace.h"
#include "SipStack/SipTransaction/CSipServerInviteTransaction.h"
#include "SipStack/SipTransaction/CSipTransaction.h"
#include "SipStack/SipTransport/CSipAsyncSocketFactoryConfigurationMgr.h"
#include "SipStack/SipTransport/CSipClientSocket.h"
#include "SipStack/SipTransport/CSipConnectionSvc.h"
#include "SipStack/SipTransport/CSipParserSvc.h"
#include "SipStack/SipTransport/CSipServerSocket.h"
#include "SipStack/SipTransport/SipTransportGlobals.h"
#include "SipStack/SipTransport/SipTransportTrace.h"
#include "support/AssertRecorder.h"
#include "support/FrameworkModules.h"
#include "support/TraceLines.h"
#include "RequestContextTestSupport.h"

namespace
{
// A core thread that refuses every message.
class CRefusingThread : public CEComUnknown, public IMessageService
{
public:
    CRefusingThread() : CEComUnknown(nullptr) {}
    ECOM_OWN_UNKNOWN_METHODS
    QvResult NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface) override
    {
        // The pointer is handed out with a reference already added, so the caller has to release
        // it. Requests for other interfaces go to the base class.
        if (IsEqualSEComGuid(pIid, &IID_IMessageService))
        {
            IMessageService* p = this;
            *ppInterface = p;
            p->AddIfRef();
            return resS_OK;
        }
        return CEComUnknown::NonDelegatingQueryIf(pIid, ppInterface);
    }
    // Fails without touching the marshaler, so the parameters packed for the message are never
    // consumed here and stay the poster's to clean up.
    QvResult PostMessage(IMessageServiceMgr*, bool, unsigned, CMarshaler*) override { return resFE_FAIL; }
};

// Keeps what the stack reports in plain members without a lock. The PumpUntil conditions read them
// between rounds, and they add up over a whole test, including a second start of the stack.
class CCoreUser : public ISipCoreUser
{
public:
    void EvOnPacketReceived(const CSipPacket& rPacket) override
    {
        m_vecMethods.push_back(rPacket.IsResponse() ? "response" : "request");
    }
    // A count and not a flag, because a test that starts the stack twice has to tell the first end
    // (1) from the second (2).
    void EvShutdownCompleted() override { ++m_uShutdowns; }
    // Listen and stop results land in one list in order of arrival, and the opaque value is
    // ignored. Tests therefore wait on the size: 2 after two listens, 3 once a stop has been
    // answered too.
    void EvCommandResult(int nResult, void*) override { m_vecResults.push_back(nResult); }
    std::vector<std::string> m_vecMethods;
    std::vector<int> m_vecResults;
    unsigned m_uShutdowns = 0;
};

using test_support::FreePort;

// The sockets ss lists for these options (for example "-lun").
std::string Sockets(const char* pszOptions)
{
    // -H leaves out the column titles and errors are thrown away. An empty string thus means
    // either that nothing matched or that ss could not run, which is why the check that a port is
    // gone comes after one that saw it listed.
    std::string strCommand = std::string("ss -H ") + pszOptions + " 2>/dev/null";
    std::string strOut;
    FILE* pPipe = popen(strCommand.c_str(), "r");
    if (pPipe == nullptr)
    {
        return strOut;
    }
    char acBuffer[512];
    // A line longer than the buffer comes back in pieces. Appending them in order joins it again,
    // so a search for address and port still works.
    while (fgets(acBuffer, sizeof(acBuffer), pPipe) != nullptr)
    {
        strOut += acBuffer;
    }
    pclose(pPipe);
    return strOut;
}

// Sends the text as one datagram from an unbound socket, so the kernel picks the source port. The
// socket is closed at once and no answer is ever read from it.
void SendUdp(uint16_t uPort, const std::string& rstrText)
{
    const int nFd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(uPort);
    EXPECT_EQ(static_cast<ssize_t>(rstrText.size()),
              sendto(nFd, rstrText.data(), rstrText.size(), 0, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)));
    close(nFd);
}

// A complete request without a body: Content-Length is 0 and the empty line ends the headers. The
// Via names port 9, not the port SendUdp really sends from, and the tests using this text don't
// look for a response.
const std::string strOPTIONS =
    "OPTIONS sip:probe@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:9;branch=z9hG4bK-boot1\r\n"
    "Max-Forwards: 70\r\nFrom: <sip:a@127.0.0.1>;tag=1\r\nTo: <sip:probe@127.0.0.1>\r\n"
    "Call-ID: boot-1@127.0.0.1\r\nCSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n";

// Runs a real stack whose three servicing threads are driven by the test itself: the work queued
// on them is done while Pump activates them. A test therefore has to pump before it can expect a
// callback, a socket change or the end of a shutdown.
class SipStackBootTest : public ::testing::Test
{
protected:
    // Brings the modules up from the bottom: base and traces, sockets, packet parsing, transport,
    // transactions and then the core. Each step is an ASSERT, so the first failure ends the set-up
    // and the test body is not run.
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(test_support::InitializeBaseModules());
        QvTraceSetNewOutputHandler(&test_support::CTraceLines::Handler);
        // The trace collector is shared by the tests. Without clearing it, a search for a message
        // could be satisfied by a line left from an earlier test.
        test_support::CTraceLines::Instance().Clear();
        ASSERT_TRUE(RegisterSipStackTraceNodes());
        ASSERT_TRUE(RegisterSipTransportTraceNodes());
        ASSERT_TRUE(RegisterSipCoreTraceNodes());
        // Two tests wait for or look up trace texts of the core, so the output of this node has to
        // be on before the stack runs.
        ASSERT_TRUE(QvTraceEnableNode("/SipStack/SipCore", true));
        ASSERT_EQ(resS_OK, InitializeCServicingThread());
        ASSERT_EQ(resS_OK, InitializeAsyncSocketFactory());
        ASSERT_EQ(resS_OK, InitializeCTcpSocketOptions());
        ASSERT_EQ(resS_OK, InitializeCAsyncUdpSocket());
        ASSERT_EQ(resS_OK, InitializeCAsyncTcpSocket());
        ASSERT_EQ(resS_OK, InitializeCAsyncTcpServerSocket());
        InitializeCHeaderDefinition();
        QvSetDefaultHeaderOrder();
        ASSERT_EQ(resS_OK, CSipPacket::InitializeCSipPacket());
        ASSERT_EQ(resS_OK, CSipClientSocket::InitializeCSipClientSocket());
        ASSERT_EQ(resS_OK, CSipParserSvc::InitializeCSipParserSvc());
        ASSERT_EQ(resS_OK, InitializeCSipAsyncSocketFactoryConfigurationMgr());
        ASSERT_EQ(resS_OK, CSipConnectionSvc::InitializeCSipConnectionSvc());
        ASSERT_EQ(resS_OK, CSipServerSocket::InitializeCSipServerSocket());
        ASSERT_EQ(resS_OK, CSipTransaction::InitializeCSipTransaction());
        ASSERT_EQ(resS_OK, CSipServerInviteTransaction::InitializeCSipServerInviteTransaction());
        ASSERT_EQ(resS_OK, CSipEntity::InitializeCSipEntity());
        ASSERT_EQ(resS_OK, CSipCoreConfig::InitializeCSipCoreConfig());
        ASSERT_EQ(resS_OK, CSipRequestContext::InitializeCSipRequestContext());
        // Created ahead of the config object and read near the end of TearDown, so the config's
        // whole life falls within the recorder's.
        m_pAsserts = new test_support::CAssertRecorder();
        // The fixture owns this one reference and gives it back first thing in TearDown. A test
        // may start and shut down the stack several times on the same object.
        ASSERT_EQ(resS_OK, CreateEComInstance(&CLSID_CSipCoreConfig, nullptr, &IID_ISipCoreConfig,
                                              reinterpret_cast<void**>(&m_pConfig)));
    }

    // Goes from the config object and the core down to the base modules, roughly the reverse of
    // SetUp, so that upper layers are gone before those they rest on.
    void TearDown() override
    {
        m_pConfig->ReleaseIfRef();
        CSipRequestContext::FinalizeCSipRequestContext();
        CSipCoreConfig::FinalizeCSipCoreConfig();
        // Runs after the config has been released and while the transaction, transport and socket
        // modules are still up, because the last messages are pumped here. It does nothing for
        // threads a test has already released.
        ReleaseThreads();
        CSipEntity::FinalizeCSipEntity();
        CSipServerInviteTransaction::FinalizeCSipServerInviteTransaction();
        CSipTransaction::FinalizeCSipTransaction();
        CSipConnectionSvc::InitializeCSipConnectionSvc();
        FinalizeCSipAsyncSocketFactoryConfigurationMgr();
        CSipParserSvc::FinalizeCSipParserSvc();
        CSipClientSocket::FinalizeCSipClientSocket();
        CSipPacket::FinalizeCSipPacket();
        FinalizeCHeaderDefinition();
        FinalizeCAsyncTcpServerSocket();
        FinalizeCAsyncTcpSocket();
        FinalizeCAsyncUdpSocket();
        FinalizeCTcpSocketOptions();
        FinalizeAsyncSocketFactory();
        FinalizeCServicingThread();
        // Comparing with an empty list, and not just a count with zero, makes a failure print the
        // expressions that were asserted.
        EXPECT_EQ(std::vector<std::string>(), m_pAsserts->Expressions()) << "no assertion check failed";
        delete m_pAsserts;
        UnregisterSipCoreTraceNodes();
        UnregisterSipStackTraceNodes();
        test_support::FinalizeBaseModules();
    }

    // Creates the three threads and assigns them by position: 0 core, 1 transport, 2 DNS resolver.
    // The array entries are overwritten, so earlier threads must have gone through ReleaseThreads
    // first. Callers wrap this in ASSERT_NO_FATAL_FAILURE, since an ASSERT in a helper returns
    // only from the helper.
    void GiveThreads()
    {
        for (IEComUnknown*& rp : m_apThreads)
        {
            ASSERT_EQ(resS_OK, CreateEComInstance(&CLSID_CServicingThread, nullptr, &IID_IEComUnknown,
                                                  reinterpret_cast<void**>(&rp)));
        }
        Pump();
        ASSERT_EQ(resS_OK, m_pConfig->SetCoreThread(m_apThreads[0]));
        ASSERT_EQ(resS_OK, m_pConfig->SetTransportThread(m_apThreads[1]));
        ASSERT_EQ(resS_OK, m_pConfig->SetDnsResolverThread(m_apThreads[2]));
    }

    // Pumps before each release so that messages still queued are handled first. Released entries
    // become null and are skipped by Pump: with three threads, the first is pumped once, the
    // second twice and the third three times. Null entries also make a second call harmless.
    void ReleaseThreads()
    {
        for (IEComUnknown*& rp : m_apThreads)
        {
            if (rp != nullptr)
            {
                Pump();
                rp->ReleaseIfRef();
                rp = nullptr;
            }
        }
    }

    // Activates each given thread once, in array order, on the calling thread. A message that a
    // later thread posts to an earlier one, say from 2 to 0, has to wait for the next round, so
    // one call is seldom enough to finish an exchange.
    void Pump()
    {
        for (IEComUnknown* p : m_apThreads)
        {
            if (p == nullptr)
            {
                continue;
            }
            IActivationService* pActivation = nullptr;
            // QueryIf hands over a reference of its own, which is released again at the end of
            // each round.
            ASSERT_EQ(resS_OK, p->QueryIf(&IID_IActivationService, reinterpret_cast<void**>(&pActivation)));
            bool bLast = false;
            pActivation->Activate(static_cast<uint64_t>(0), &bLast);
            pActivation->ReleaseIfRef();
        }
    }

    // Tests the condition before anything else, so one that already holds returns true without
    // pumping. The 30 s limit is measured on the steady clock in real time and so still works
    // while a CTestClock holds the stack's time still. Running out of time returns false, and the
    // caller decides whether that is fatal.
    template <typename F>
    bool PumpUntil(F&& fnCondition)
    {
        const auto tEnd = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!fnCondition())
        {
            if (std::chrono::steady_clock::now() > tEnd)
            {
                return false;
            }
            Pump();
        }
        return true;
    }

    ISipCoreConfig* m_pConfig = nullptr;
    // The fixture holds one reference for each entry; null means no thread has been created or it
    // was released.
    IEComUnknown* m_apThreads[3] = {nullptr, nullptr, nullptr};
    test_support::CAssertRecorder* m_pAsserts = nullptr;
    // As a member of the fixture it outlives TearDown, so a callback that arrives while the last
    // messages are pumped still finds a living object.
    CCoreUser m_user;
    uint16_t m_uTcpPort = 0;
};

// Without a Startup, ShutdownA still answers through EvShutdownCompleted but leaves the global
// thread pointers alone. After a real run the same call clears them, as the next test checks.
TEST_F(SipStackBootTest, ShutdownOfAStackNeverStartedOnlyReportsTheEnd)
{
    ASSERT_NO_FATAL_FAILURE(GiveThreads());
    ASSERT_EQ(resS_OK, m_pConfig->SetCoreUser(&m_user));
    m_pConfig->ShutdownA();
    EXPECT_TRUE(PumpUntil([&] { return m_user.m_uShutdowns == 1; }));
    // Nothing was torn down: the threads stay given.
    EXPECT_EQ(m_apThreads[0], g_pCoreThread);
    EXPECT_EQ(m_apThreads[1], g_pTransportThread);
}

// Walks through one life of the stack in order. The steps build on each other: the address must
// exist before a port can be opened on it, both listens must be answered before traffic is sent,
// and the threads must be given again before the second start.
TEST_F(SipStackBootTest, StartsListensHandsARequestUpShutsDownAndStartsAgain)
{
    ASSERT_NO_FATAL_FAILURE(GiveThreads());
    ASSERT_EQ(resS_OK, m_pConfig->SetCoreUser(&m_user));
    void* opqAddress = nullptr;
    // An address can be added only to a running stack, so the call is refused before Startup.
    EXPECT_EQ(resFE_INVALID_STATE,
              m_pConfig->AddLocalAddress(CSocketAddr("127.0.0.1", 0), nullptr, nullptr, opqAddress));
    ASSERT_EQ(resS_OK, m_pConfig->Startup());
    // The refused second start must leave the running stack as it was; the address added further
    // down succeeds on it.
    EXPECT_EQ(resFE_FAIL, m_pConfig->Startup());
    bool bTraced = false;
    for (const std::string& rLine : test_support::CTraceLines::Instance().Lines())
    {
        bTraced = bTraced || rLine.find("Cannot Startup: Stack is already running") != std::string::npos;
    }
    EXPECT_TRUE(bTraced);

    ASSERT_EQ(resS_OK, m_pConfig->AddLocalAddress(CSocketAddr("127.0.0.1", 0), nullptr, nullptr, opqAddress));
    void* opqSecond = nullptr;
    // The same address can't be added twice. The refused call gets its own handle variable, so the
    // valid one that the listens need is not put at risk.
    EXPECT_EQ(resFE_INVALID_STATE,
              m_pConfig->AddLocalAddress(CSocketAddr("127.0.0.1", 0), nullptr, nullptr, opqSecond));
    const uint16_t uPort = FreePort(SOCK_DGRAM);
    void* opqListen = nullptr;
    // A good return value says only that the request was accepted. The outcome arrives later
    // through EvCommandResult of the user passed here.
    ASSERT_EQ(resS_OK, m_pConfig->ListenA(opqAddress, uPort, eUDP, &m_user, nullptr, opqListen));
    void* opqTcp = nullptr;
    m_uTcpPort = FreePort(SOCK_STREAM);
    ASSERT_EQ(resS_OK, m_pConfig->ListenA(opqAddress, m_uTcpPort, eTCP, &m_user, nullptr, opqTcp));
    ASSERT_TRUE(PumpUntil([&] { return m_user.m_vecResults.size() == 2; }));
    EXPECT_EQ((std::vector<int>{0, 0}), m_user.m_vecResults);

    // Asks the system and not the stack, so a listen reported as done without a bound socket would
    // be noticed.
    const std::string strUdp = Sockets("-lun");
    EXPECT_NE(std::string::npos, strUdp.find("127.0.0.1:" + std::to_string(uPort))) << strUdp;

    // A request from a peer that no transaction takes reaches the core user.
    SendUdp(uPort, strOPTIONS);
    EXPECT_TRUE(PumpUntil([&] { return m_user.m_vecMethods.size() == 1; }));

    // An accepted TCP connection is closed, its listener stays.
    const int nClient = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in tcpAddr = {};
    tcpAddr.sin_family = AF_INET;
    tcpAddr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    tcpAddr.sin_port = htons(m_uTcpPort);
    // The kernel completes the handshake from the listen queue, so this blocking connect returns
    // although no thread is pumped and the stack has not accepted yet.
    ASSERT_EQ(0, connect(nClient, reinterpret_cast<sockaddr*>(&tcpAddr), sizeof(tcpAddr)));
    const std::string strPort = ":" + std::to_string(m_uTcpPort);
    auto fnEstablished = [&] {
        // Both ends are on this machine and the search doesn't tell local from peer address. A
        // match proves that the connection exists, not that the stack has taken it.
        return Sockets("-tn state established").find("127.0.0.1" + strPort) != std::string::npos;
    };
    ASSERT_TRUE(PumpUntil(fnEstablished));
    // Since the listing can't show whether the stack has accepted, a few more rounds give it the
    // chance to do so before all connections are closed.
    for (int i = 0; i < 5; ++i)
    {
        Pump();
    }
    EXPECT_EQ(resS_OK, m_pConfig->CloseAllConnections(nullptr));
    char c = 0;
    // MSG_DONTWAIT makes recv return -1 while the connection is open and silent, and 0 once the
    // other side has closed it in order. Only the latter ends the wait, and pumping goes on in
    // between.
    ASSERT_TRUE(PumpUntil([&] { return recv(nClient, &c, 1, MSG_DONTWAIT) == 0; }));
    close(nClient);
    EXPECT_NE(std::string::npos, Sockets("-ltn").find("127.0.0.1" + strPort));

    CVector<CSipNetworkInterfaceList::SNetworkIf> vecIf;
    ASSERT_EQ(resS_OK, m_pConfig->GetNetworkInterfaceList(vecIf));
    ASSERT_EQ(1u, vecIf.GetSize());
    // One address was added, so there is one entry. Its port is that of the UDP listen, although
    // TCP was opened on a different one.
    EXPECT_EQ(uPort, vecIf[0].uUdpTcpPort);

    // Stopping the UDP port: gone from the system's sockets once its result came.
    ASSERT_EQ(resS_OK, m_pConfig->StopListeningA(opqListen, &m_user, nullptr));
    // No round has been pumped since the first stop, so the handle is refused as soon as a stop
    // has been asked for, not only when it is done. The refusal brings no callback: the next wait
    // expects 3 results, two listens and one stop.
    EXPECT_EQ(resFE_INVALID_STATE, m_pConfig->StopListeningA(opqListen, &m_user, nullptr));
    ASSERT_TRUE(PumpUntil([&] { return m_user.m_vecResults.size() == 3; }));
    EXPECT_TRUE(
        PumpUntil([&] { return Sockets("-lun").find("127.0.0.1:" + std::to_string(uPort)) == std::string::npos; }));

    m_pConfig->ShutdownA();
    EXPECT_TRUE(PumpUntil([&] { return m_user.m_uShutdowns == 1; }));
    // A completed shutdown drops the threads it was given and the transport manager. That is why
    // GiveThreads has to run again before the next Startup.
    EXPECT_EQ(nullptr, g_pCoreThread);
    EXPECT_EQ(nullptr, CSipCoreConfig::ms_pTransportMgr);
    // The end has been reported, but messages may still be queued on the threads. These rounds let
    // them run before the threads are released.
    for (int i = 0; i < 20; ++i)
    {
        Pump();
    }
    ReleaseThreads();

    // A fresh stack after giving the threads again.
    ASSERT_NO_FATAL_FAILURE(GiveThreads());
    ASSERT_EQ(resS_OK, m_pConfig->SetCoreUser(&m_user));
    ASSERT_EQ(resS_OK, m_pConfig->Startup());
    m_pConfig->ShutdownA();
    // The user is the same object as in the first run, so the second shutdown brings its count to
    // 2.
    EXPECT_TRUE(PumpUntil([&] { return m_user.m_uShutdowns == 2; }));
    for (int i = 0; i < 20; ++i)
    {
        Pump();
    }
}
// SetCoreUser is left out on purpose here. Passing m_user to ListenA only makes it the receiver of
// that command's result, so the listen is still answered while the packet finds nobody.
TEST_F(SipStackBootTest, PacketWithoutCoreUserIsDroppedWithItsTrace)
{
    ASSERT_NO_FATAL_FAILURE(GiveThreads());
    ASSERT_EQ(resS_OK, m_pConfig->Startup());
    void* opqAddress = nullptr;
    ASSERT_EQ(resS_OK, m_pConfig->AddLocalAddress(CSocketAddr("127.0.0.1", 0), nullptr, nullptr, opqAddress));
    const uint16_t uPort = FreePort(SOCK_DGRAM);
    void* opqListen = nullptr;
    ASSERT_EQ(resS_OK, m_pConfig->ListenA(opqAddress, uPort, eUDP, &m_user, nullptr, opqListen));
    ASSERT_TRUE(PumpUntil([&] { return m_user.m_vecResults.size() == 1; }));
    SendUdp(uPort, strOPTIONS);
    // Searches all collected lines again on each call, since the message appears only in a later
    // round, once the datagram has been read and parsed.
    auto fnDropped = [] {
        for (const std::string& rLine : test_support::CTraceLines::Instance().Lines())
        {
            if (rLine.find("ISipCoreUser not initialized") != std::string::npos)
            {
                return true;
            }
        }
        return false;
    };
    EXPECT_TRUE(PumpUntil(fnDropped));
    EXPECT_TRUE(m_user.m_vecMethods.empty());
    m_pConfig->ShutdownA();
    // With no core user set there is nobody to count the shutdown, so its end is read from the
    // transport manager going away.
    EXPECT_TRUE(PumpUntil([&] { return CSipCoreConfig::ms_pTransportMgr == nullptr; }));
    for (int i = 0; i < 20; ++i)
    {
        Pump();
    }
}

TEST_F(SipStackBootTest, LocalAddressWhoseMessageIsRefusedGivesBackTheListsItWasHanded)
{
    ASSERT_NO_FATAL_FAILURE(GiveThreads());
    ASSERT_EQ(resS_OK, m_pConfig->Startup());
    // The handler never runs, so the lists are freed by the operation (the leak check sees them).
    {
        const CSharedPtr<IEComUnknown> spRefusing = AdoptShared<SIfRefPolicy, IEComUnknown>(new CRefusingThread());
        // Puts the refusing thread in place of the core thread until the block ends. It is
        // declared after spRefusing and so destroyed before it: the real thread is back before the
        // refusing one can go. ShutdownA below needs the real one.
        const test_support::CRestoreOnExit<IEComUnknown*> restoreCoreThread(g_pCoreThread, spRefusing.Get());
        // Filled with one name so that the list's content has to be freed as well as the list.
        // Both lists belong to the operation once the call is made, even though it fails, so the
        // test must not delete them.
        CVector<CString>* pvecNames = new CVector<CString>();
        EXPECT_EQ(resS_OK, pvecNames->Append(CString("host.example")));
        void* opqAddress = nullptr;
        EXPECT_EQ(resFE_FAIL,
                  m_pConfig->AddLocalAddress(CSocketAddr("127.0.0.1", 0), pvecNames,
                                             new CVector<CSipNetworkInterfaceList::SAccessibleNetwork>(), opqAddress));
        EXPECT_EQ(nullptr, opqAddress);
    }
    m_pConfig->ShutdownA();
    EXPECT_TRUE(PumpUntil([&] { return CSipCoreConfig::ms_pTransportMgr == nullptr; }));
    for (int i = 0; i < 20; ++i)
    {
        Pump();
    }
}

// An OPTIONS sent through a request context to a SIPp server comes back as an event; the
// shutdown then waits, a second at a time, for that context to be released.
TEST_F(SipStackBootTest, OptionsToSippComesBackAsAnEventAndShutdownWaitsForTheLastContext)
{
    // A missing tool skips the test instead of failing it.
    if (system("command -v sipp > /dev/null 2>&1") != 0)
    {
        GTEST_SKIP() << "sipp is not installed";
    }
    ASSERT_NO_FATAL_FAILURE(GiveThreads());
    ASSERT_EQ(resS_OK, m_pConfig->SetCoreUser(&m_user));
    ASSERT_EQ(resS_OK, m_pConfig->Startup());
    void* opqAddress = nullptr;
    ASSERT_EQ(resS_OK, m_pConfig->AddLocalAddress(CSocketAddr("127.0.0.1", 0), nullptr, nullptr, opqAddress));
    const uint16_t uPort = FreePort(SOCK_DGRAM);
    void* opqListen = nullptr;
    ASSERT_EQ(resS_OK, m_pConfig->ListenA(opqAddress, uPort, eUDP, &m_user, nullptr, opqListen));
    ASSERT_TRUE(PumpUntil([&] { return m_user.m_vecResults.size() == 1; }));

    const uint16_t uSippPort = FreePort(SOCK_DGRAM);
    const std::string strDir = std::string(::testing::TempDir()) + "/sipp-core-" + std::to_string(getpid());
    // -m 1 ends SIPp after one call, and the timeout options make it exit with an error after 20
    // s. The peer thread therefore finishes before the 30 s limit of PumpUntil, and join does not
    // wait forever on a lost message.
    const std::string strCommand = "mkdir -p " + strDir + " && cd " + strDir + " && sipp -sf " + KV_TEST_DATA +
                                   "/sip/sipp/uas-options.xml -t u1 -i 127.0.0.1 -p " + std::to_string(uSippPort) +
                                   " -m 1 -nostdin -timeout 20 -timeout_error > sipp.out 2>&1";
    // The flag is atomic because the peer thread sets it while the test polls it. nStatus can stay
    // a plain int, since it is read only after the join.
    std::atomic<bool> bDone{false};
    int nStatus = -1;
    std::thread peer([&] {
        nStatus = system(strCommand.c_str());
        bDone = true;
    });
    const std::string strSipp = "127.0.0.1:" + std::to_string(uSippPort);
    // A request sent before SIPp has bound its port would be lost, so the port has to show up in
    // the system's list first.
    ASSERT_TRUE(PumpUntil([&] { return Sockets("-lun").find(strSipp) != std::string::npos; }));

    std::vector<std::string> vecLog;
    reqctx_test::CCoreSvc owner(vecLog, "owner");
    ISipRequestContext* pContext = nullptr;
    ASSERT_EQ(resS_OK, CreateEComInstance(&CLSID_CSipRequestContext, nullptr, &IID_ISipRequestContext,
                                          reinterpret_cast<void**>(&pContext)));
    pContext->SetOwner(&owner);
    // The Via carries the port the stack listens on, so the response comes back to the stack's own
    // socket.
    const std::string strText = "OPTIONS sip:probe@" + strSipp +
                                " SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" + std::to_string(uPort) +
                                ";branch=z9hG4bK-core-opt1\r\nMax-Forwards: 70\r\nFrom: <sip:core@127.0.0.1>;tag=c1\r\n"
                                "To: <sip:probe@127.0.0.1>\r\nCall-ID: core-opt1@127.0.0.1\r\nCSeq: 1 OPTIONS\r\n"
                                "Content-Length: 0\r\n\r\n";
    CSipPacket* pOptions = reqctx_test::Parse(strText);
    // The packet was built from text and not received, so the addresses that tell where it goes
    // and which local socket it leaves from are set by hand.
    pOptions->SetPeerAddr(CSocketAddr("127.0.0.1", uSippPort));
    pOptions->SetLocalAddr(CSocketAddr("127.0.0.1", uPort));
    ASSERT_EQ(resS_OK, pContext->UpdatePacket(*pOptions));
    ASSERT_EQ(resS_OK, pContext->SendPacketThroughTransaction(*pOptions));
    pOptions->Release();
    // SIPp can be finished before the stack has read the 200 from its socket, so both the exit and
    // the three log entries are waited for.
    EXPECT_TRUE(PumpUntil([&] { return bDone.load() && vecLog.size() >= 3; }));
    peer.join();
    EXPECT_TRUE(WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0) << "sipp failed; see " << strDir;
    EXPECT_EQ((std::vector<std::string>{"owner ready OPTIONS", "owner received 200", "owner event 200"}), vecLog);
    ISipClientEventControl* pEvents = nullptr;
    ASSERT_EQ(resS_OK, pContext->QueryIf(&IID_ISipClientEventControl, reinterpret_cast<void**>(&pEvents)));
    EXPECT_EQ(resS_OK, pEvents->ClearClientEvents());
    pEvents->ReleaseIfRef();

    {
        // From here time moves only with the test.
        CTestClock clock(CTimer::GetSystemUpTimeMs());
        // The clock starts at the present up time, so timers already running see no jump when it
        // takes over.
        ASSERT_TRUE(clock.IsInstalled());
        m_pConfig->ShutdownA();
        // Time stands still during these rounds, so the shutdown gets as far as it can without a
        // timer.
        for (int i = 0; i < 200; ++i)
        {
            Pump();
        }
        // Each pass moves time by one second and then lets the resulting messages run. Three
        // checks thus go by, and the shutdown must not be reported in any of them while the
        // context lives.
        for (int nSecond = 0; nSecond < 3; ++nSecond)
        {
            clock.AdvanceMs(1000);
            for (int i = 0; i < 20; ++i)
            {
                Pump();
            }
            EXPECT_EQ(0u, m_user.m_uShutdowns) << "a request context is still alive";
        }
        EXPECT_EQ(1u, CSipRequestContext::ms_uReqCtxCount.load());
        // The owner is detached before the reference is given up, and the count of living contexts
        // is expected to drop from 1 to 0 in the following rounds.
        pContext->SetOwner(nullptr);
        pContext->ReleaseIfRef();
        for (int i = 0; i < 20; ++i)
        {
            Pump();
        }
        EXPECT_EQ(0u, CSipRequestContext::ms_uReqCtxCount.load());
        EXPECT_EQ(0u, m_user.m_uShutdowns) << "checked once a second";
        // The release alone does not wake the shutdown. The count is already 0, but only the next
        // one-second check sees it, so time has to move once more.
        clock.AdvanceMs(1000);
        EXPECT_TRUE(PumpUntil([&] { return m_user.m_uShutdowns == 1; }));
        for (int i = 0; i < 20; ++i)
        {
            Pump();
        }
    }
    ReleaseThreads();

    // A fresh stack after giving the threads again; starting twice is refused.
    ASSERT_NO_FATAL_FAILURE(GiveThreads());
    ASSERT_EQ(resS_OK, m_pConfig->SetCoreUser(&m_user));
    ASSERT_EQ(resS_OK, m_pConfig->Startup());
    EXPECT_EQ(resFE_FAIL, m_pConfig->Startup());
    m_pConfig->ShutdownA();
    EXPECT_TRUE(PumpUntil([&] { return m_user.m_uShutdowns == 2; }));
    for (int i = 0; i < 20; ++i)
    {
        Pump();
    }
    EXPECT_EQ(0u, owner.m_uRcs);
}

// A CANCEL asked before any response leaves only after SIPp's 180, with the INVITE's branch and
// CSeq number (SIPp checks both); SIPp never answers the INVITE, so at 32 s the owner gets a
// local 408.
TEST_F(SipStackBootTest, CancelAskedEarlyReachesSippAfterTheRingingAndEndsWithALocal408)
{
    if (system("command -v sipp > /dev/null 2>&1") != 0)
    {
        GTEST_SKIP() << "sipp is not installed";
    }
    ASSERT_NO_FATAL_FAILURE(GiveThreads());
    ASSERT_EQ(resS_OK, m_pConfig->SetCoreUser(&m_user));
    ASSERT_EQ(resS_OK, m_pConfig->Startup());
    void* opqAddress = nullptr;
    ASSERT_EQ(resS_OK, m_pConfig->AddLocalAddress(CSocketAddr("127.0.0.1", 0), nullptr, nullptr, opqAddress));
    const uint16_t uPort = FreePort(SOCK_DGRAM);
    void* opqListen = nullptr;
    ASSERT_EQ(resS_OK, m_pConfig->ListenA(opqAddress, uPort, eUDP, &m_user, nullptr, opqListen));
    ASSERT_TRUE(PumpUntil([&] { return m_user.m_vecResults.size() == 1; }));
    // Our timers run on the test clock; SIPp and the sockets in real time.
    CTestClock clock(CTimer::GetSystemUpTimeMs());
    // With this clock at rest, however long SIPp takes in real time, none of the 32 s are used up.
    // They pass only in the steps further down.
    ASSERT_TRUE(clock.IsInstalled());

    const uint16_t uSippPort = FreePort(SOCK_DGRAM);
    const std::string strDir = std::string(::testing::TempDir()) + "/sipp-cancel-" + std::to_string(getpid());
    const std::string strCommand = "mkdir -p " + strDir + " && cd " + strDir + " && sipp -sf " + KV_TEST_DATA +
                                   "/sip/sipp/uas-180-then-cancel.xml -t u1 -i 127.0.0.1 -p " +
                                   std::to_string(uSippPort) +
                                   " -m 1 -nostdin -timeout 20 -timeout_error > sipp.out 2>&1";
    std::atomic<bool> bDone{false};
    int nStatus = -1;
    std::thread peer([&] {
        nStatus = system(strCommand.c_str());
        bDone = true;
    });
    const std::string strSipp = "127.0.0.1:" + std::to_string(uSippPort);
    ASSERT_TRUE(PumpUntil([&] { return Sockets("-lun").find(strSipp) != std::string::npos; }));

    std::vector<std::string> vecLog;
    reqctx_test::CCoreSvc owner(vecLog, "owner");
    ISipRequestContext* pContext = nullptr;
    ASSERT_EQ(resS_OK, CreateEComInstance(&CLSID_CSipRequestContext, nullptr, &IID_ISipRequestContext,
                                          reinterpret_cast<void**>(&pContext)));
    pContext->SetOwner(&owner);
    // CSeq starts at 31 so that a CANCEL numbered on its own, for example from 1, would not match
    // by chance.
    const std::string strText = "INVITE sip:callee@" + strSipp +
                                " SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" + std::to_string(uPort) +
                                ";branch=z9hG4bK-cancel-1\r\nMax-Forwards: 70\r\nFrom: <sip:core@127.0.0.1>;tag=c9\r\n"
                                "To: <sip:callee@127.0.0.1>\r\nCall-ID: core-cancel1@127.0.0.1\r\nCSeq: 31 INVITE\r\n"
                                "Contact: <sip:core@127.0.0.1:" +
                                std::to_string(uPort) + ">\r\nContent-Length: 0\r\n\r\n";
    CSipPacket* pInvite = reqctx_test::Parse(strText);
    pInvite->SetPeerAddr(CSocketAddr("127.0.0.1", uSippPort));
    pInvite->SetLocalAddr(CSocketAddr("127.0.0.1", uPort));
    ASSERT_EQ(resS_OK, pContext->UpdatePacket(*pInvite));
    ASSERT_EQ(resS_OK, pContext->SendPacketThroughTransaction(*pInvite));
    pInvite->Release();
    ISipClientTransaction* pTransaction = nullptr;
    ASSERT_EQ(resS_OK, pContext->QueryIf(&IID_ISipClientTransaction, reinterpret_cast<void**>(&pTransaction)));
    // Nothing has been pumped since the INVITE was handed over, so the stack can't have seen a
    // response yet. The call still succeeds, and the CANCEL is held back until the 180 arrives.
    EXPECT_EQ(resS_OK, pTransaction->CancelRequest(nullptr, nullptr));
    pTransaction->ReleaseIfRef();

    EXPECT_TRUE(PumpUntil([&] { return bDone.load(); }));
    peer.join();
    EXPECT_TRUE(WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0) << "sipp refused the CANCEL; see " << strDir;
    // The CANCEL leaves no entry here; the owner has heard only about its INVITE and the 180.
    EXPECT_EQ((std::vector<std::string>{"owner ready INVITE", "owner received 180", "owner event 180"}), vecLog);
    ISipClientEventControl* pEvents = nullptr;
    ASSERT_EQ(resS_OK, pContext->QueryIf(&IID_ISipClientEventControl, reinterpret_cast<void**>(&pEvents)));
    EXPECT_EQ(resS_OK, pEvents->ClearClientEvents());

    // Thirty-one steps of 1000 ms stop one second short of the limit, so the log must still hold
    // its 3 entries. Small steps with rounds in between let timers that fall due on the way run in
    // order.
    for (int nStep = 0; nStep < 31; ++nStep)
    {
        clock.AdvanceMs(1000);
        for (int i = 0; i < 4; ++i)
        {
            Pump();
        }
    }
    EXPECT_EQ(3u, vecLog.size()) << "no final response before 32 s";
    // The 32nd second, 64 times the usual 500 ms T1 of SIP, ends the wait for a final response.
    // Two entries follow, taking the log from 3 to 5.
    clock.AdvanceMs(1000);
    EXPECT_TRUE(PumpUntil([&] { return vecLog.size() == 5; }));
    EXPECT_EQ("owner event 408L", vecLog.back());
    EXPECT_EQ(resS_OK, pEvents->ClearClientEvents());
    pEvents->ReleaseIfRef();
    // The context has to go before ShutdownA. A living one would hold the shutdown back for a
    // check a second later, and the test clock is not advanced any more.
    pContext->SetOwner(nullptr);
    pContext->ReleaseIfRef();

    m_pConfig->ShutdownA();
    EXPECT_TRUE(PumpUntil([&] { return m_user.m_uShutdowns == 1; }));
    for (int i = 0; i < 20; ++i)
    {
        Pump();
    }
    EXPECT_EQ(0u, CSipRequestContext::ms_uReqCtxCount.load());
}
}  // namespace
