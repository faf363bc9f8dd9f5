// The whole stack brought up by its initializer, given its threads and started on loopback: a
// real SIP server (SIPp) checks the User-Agent that the configured application id gives, and the
// configuration's operations of a started stack reach the stack's own objects.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <stdio.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "Framework/ECom/EComFactory.h"
#include "Framework/Kernel/CTestClock.h"
#include "Framework/ServicingThread/CServicingThread.h"
#include "Framework/ServicingThread/IActivationService.h"
#include "SipStack/SipCore/CSipCoreConfig.h"
#include "SipStack/SipCore/CSipDialogMatcherList.h"
#include "SipStack/SipCoreSvc/CServerLocator.h"
#include "SipStack/SipCoreSvc/CSipConnectionBlacklist.h"
#include "SipStack/SipCoreSvc/CSipPersistentConnectionList.h"
#include "SipStack/SipCoreSvc/CSipPersistentConnectionSvc.h"
#include "SipStack/SipCoreSvc/CSipReqCtxServerLocationSvc.h"
#include "SipStack/SipCoreSvc/CSipViaManagementSvc.h"
#include "SipStack/SipCore/CSipRequestContext.h"
#include "SipStack/SipCore/ISipCoreUser.h"
#include "SipStack/SipCore/ISipRequestContext.h"
#include "SipStack/SipParser/CHeaderList.h"
#include "SipStack/SipParser/CHostPort.h"
#include "SipStack/SipParser/CRequestLine.h"
#include "SipStack/SipParser/CSipPacket.h"
#include "SipStack/SipTransport/CSipTransportMgr.h"
#include "SipStack/Startup/CSipStackInitializer.h"
#include "support/LoopbackPort.h"

namespace
{
// Keeps what the stack reports to the core user, for the tests to wait on. The stack's threads get
// their turns from Pump, on the test's own thread, so these fields carry no lock.
class CStartedCoreUser : public ISipCoreUser
{
public:
    void EvOnPacketReceived(const CSipPacket& rPacket) override
    {
        // Both counters are unsigned lvalues, so the conditional yields the chosen counter itself
        // and the increment lands in it.
        ++(rPacket.IsResponse() ? m_uResponses : m_uRequests);
    }
    void EvShutdownCompleted() override { m_bShutdown = true; }
    // The opaque value is dropped, so results are told apart by their order alone; the tests
    // therefore keep one command of this user outstanding at a time.
    void EvCommandResult(int nResult, void*) override { m_vecResults.push_back(nResult); }
    unsigned m_uResponses = 0;
    unsigned m_uRequests = 0;
    bool m_bShutdown = false;
    std::vector<int> m_vecResults;
};

// Claims every received packet when asked to, ahead of the stack's own observers.
class CObserver : public ISipTransportObserver
{
public:
    int EvPacketReceived(const CSipPacket&, bool bHandled) override
    {
        // One entry per packet seen, so the size also serves as the packet count.
        m_vecHandled.push_back(bHandled);
        return m_bClaim ? 0 : -1;
    }
    void EvTransportError(int, const CSocketAddr&, const CSocketAddr&, ESipTransport) override {}
    void EvConnectionClosed(const CSocketAddr&, const CSocketAddr&, ESipTransport, EClosureType) override {}
    void EvConnectionEstablished(const CSocketAddr&, const CSocketAddr&, ESipTransport) override {}
    // Removal is asynchronous; a test has to wait for this flag before it may assume that packets
    // pass the observer by.
    void EvObserverRemoved() override { m_bRemoved = true; }
    std::vector<bool> m_vecHandled;
    bool m_bClaim = true;
    bool m_bRemoved = false;
};

// Sends one datagram to the loopback port from a short-lived socket with a port of the system's
// choosing. Nothing is reported back: a caller learns of the arrival by waiting for a callback of
// the stack.
void SendUdp(uint16_t uPort, const std::string& rstrText)
{
    const int nFd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(uPort);
    sendto(nFd, rstrText.data(), rstrText.size(), 0, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    close(nFd);
}

std::string Options(unsigned uNumber)
{
    return "OPTIONS sip:probe@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:9;branch=z9hG4bK-obs" +
           std::to_string(uNumber) +
           "\r\nMax-Forwards: 70\r\nFrom: <sip:a@127.0.0.1>;tag=1\r\nTo: <sip:probe@127.0.0.1>\r\n"
           "Call-ID: obs-" +
           std::to_string(uNumber) + "@127.0.0.1\r\nCSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n";
}

// Takes the result of a connection attempt apart from the fixture's core user, whose list already
// holds the result of ListenA; a size of 1 here means that the connection attempt alone has ended.
class CTransportUser : public ISipTransportUser
{
public:
    void EvCommandResult(int nResult, void*) override { m_vecResults.push_back(nResult); }
    std::vector<int> m_vecResults;
};

// A plain TCP listener on 127.0.0.1, port chosen by the system; -1 on failure.
int ListenTcp(uint16_t& ruPort)
{
    const int nFd = socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed address leaves the port at 0, which asks bind for a free one; getsockname then
    // reads back which port that was.
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t uLength = sizeof(addr);
    // The order matters: a negative descriptor ends the chain before bind uses it, and getsockname
    // has a port to report only once bind has succeeded.
    if (nFd < 0 || bind(nFd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || listen(nFd, 4) != 0 ||
        getsockname(nFd, reinterpret_cast<sockaddr*>(&addr), &uLength) != 0)
    {
        if (nFd >= 0)
        {
            close(nFd);
        }
        return -1;
    }
    // Accept is called from inside a PumpUntil condition. A blocking accept would stop the pumping
    // that the awaited connection itself depends on.
    fcntl(nFd, F_SETFL, O_NONBLOCK);
    // The port is written on success only; on failure the caller's value stays as it was. The
    // caller owns the returned descriptor and closes it.
    ruPort = ntohs(addr.sin_port);
    return nFd;
}

// Looks from outside, through the ss tool, whether a UDP socket is bound to the loopback port,
// without binding or sending anything itself. It also answers false when the tool gives no output.
bool UdpPortBound(uint16_t uPort)
{
    FILE* pPipe = popen("ss -H -lun 2>/dev/null", "r");
    if (pPipe == nullptr)
    {
        return false;
    }
    std::string strOut;
    char acBuffer[512];
    while (fgets(acBuffer, sizeof(acBuffer), pPipe) != nullptr)
    {
        // A line longer than the buffer arrives in pieces; joining them all before the search
        // keeps an address from being cut in two.
        strOut += acBuffer;
    }
    pclose(pPipe);
    return strOut.find("127.0.0.1:" + std::to_string(uPort) + " ") != std::string::npos;
}

// An OPTIONS built by the stack (so that it carries the configured identity) around the given
// dialog headers, to go from our listening port to the peer.
CSipPacket* NewOptions(uint16_t uLocalPort, uint16_t uPeerPort, unsigned uCSeq)
{
    // The CSeq number also ends the branch, so requests 1 and 2 are separate transactions, while
    // the fixed Call-ID and From tag keep them in the same call for the peer.
    const std::string strText = "OPTIONS sip:probe@127.0.0.1:" + std::to_string(uPeerPort) +
                                " SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" + std::to_string(uLocalPort) +
                                ";branch=z9hG4bK-ua" + std::to_string(uCSeq) +
                                "\r\nFrom: <sip:probe@127.0.0.1>;tag=ua\r\nTo: <sip:probe@127.0.0.1>\r\n"
                                "Call-ID: user-agent-check@127.0.0.1\r\nCSeq: " +
                                std::to_string(uCSeq) + " OPTIONS\r\nContent-Length: 0\r\n\r\n";
    // The template is there only to have the text parsed into headers and a request line; it is
    // never sent.
    CSipPacket* pTemplate = new CSipPacket();
    const char* pc = strText.c_str();
    EXPECT_TRUE(QV_SUCCEEDED(pTemplate->AppendRawData(pc, strText.c_str() + strText.size())));
    EXPECT_TRUE(QV_SUCCEEDED(pTemplate->CommitRawDataList(nullptr)));
    CSipPacket* pPacket = new CSipPacket(CString("OPTIONS"), new CHeaderList(pTemplate->GetHeaderList()), nullptr);
    pPacket->SetRequestLine(new CRequestLine(*pTemplate->GetRequestLine()));
    // Both the header list and the request line have been copied by now, so the new packet no
    // longer needs the template.
    pTemplate->Release();
    // The packet did not come from a socket, so the addresses and the transport that the sending
    // goes by are filled in by hand.
    pPacket->SetLocalAddr(CSocketAddr("127.0.0.1", uLocalPort));
    pPacket->SetPeerAddr(CSocketAddr("127.0.0.1", uPeerPort));
    pPacket->SetTransport(eUDP);
    // The caller holds the reference and releases it after sending.
    return pPacket;
}

class StartedSipStackTest : public ::testing::Test
{
protected:
    // Brings the stack up in order: the initializer, the objects, the threads and the user, then
    // Startup. A failed assertion leaves at once with m_bStarted still false, so TearDown won't
    // wait for the end of a stack that never started.
    void SetUp() override
    {
        ASSERT_EQ(resS_OK, CSipStackInitializer::Initialize());
        ASSERT_EQ(resS_OK, CreateEComInstance(&CLSID_CSipCoreConfig, nullptr, &IID_ISipCoreConfig,
                                              reinterpret_cast<void**>(&m_pConfig)));
        for (IEComUnknown*& rp : m_apThreads)
        {
            ASSERT_EQ(resS_OK, CreateEComInstance(&CLSID_CServicingThread, nullptr, &IID_IEComUnknown,
                                                  reinterpret_cast<void**>(&rp)));
        }
        Pump();
        // The index fixes the role: 0 is the core thread, 1 the transport thread and 2 the
        // resolver thread.
        ASSERT_EQ(resS_OK, m_pConfig->SetCoreThread(m_apThreads[0]));
        ASSERT_EQ(resS_OK, m_pConfig->SetTransportThread(m_apThreads[1]));
        ASSERT_EQ(resS_OK, m_pConfig->SetDnsResolverThread(m_apThreads[2]));
        ASSERT_EQ(resS_OK, m_pConfig->SetCoreUser(&m_user));
        ASSERT_EQ(resS_OK, m_pConfig->Startup());
        m_bStarted = true;
    }

    void TearDown() override
    {
        if (m_bStarted)
        {
            // The shutdown only begins here. Its end is told through EvShutdownCompleted, which
            // needs the threads to keep getting turns.
            m_pConfig->ShutdownA();
            EXPECT_TRUE(PumpUntil([&] { return m_user.m_bShutdown; }));
        }
        // Further turns let messages still queued after the shutdown run while the threads and the
        // configuration exist.
        for (int i = 0; i < 20; ++i)
        {
            Pump();
        }
        for (IEComUnknown*& rp : m_apThreads)
        {
            if (rp != nullptr)
            {
                rp->ReleaseIfRef();
                rp = nullptr;
            }
        }
        // Null when SetUp failed before the configuration was made.
        if (m_pConfig != nullptr)
        {
            m_pConfig->ReleaseIfRef();
        }
        // Comes last, once the fixture has given back its references to the threads and the
        // configuration.
        CSipStackInitializer::Finalize();
    }

    // Gives each existing thread one turn, in the order core, transport, resolver. Work that a
    // later thread posts to an earlier one waits for the next call, which is why the tests pump
    // several times in a row.
    void Pump()
    {
        for (IEComUnknown* p : m_apThreads)
        {
            IActivationService* pActivation = nullptr;
            // Entries may still be null while SetUp is creating the threads, or once TearDown has
            // released them.
            if (p != nullptr &&
                QV_SUCCEEDED(p->QueryIf(&IID_IActivationService, reinterpret_cast<void**>(&pActivation))))
            {
                bool bLast = false;
                pActivation->Activate(static_cast<uint64_t>(0), &bLast);
                // Balances the reference that QueryIf handed out.
                pActivation->ReleaseIfRef();
            }
        }
    }

    // Pumps until the condition holds or the time is up. The condition is tested first, so one
    // that already holds costs no turn; it runs once per round, so it has to bear repetition.
    template <typename F>
    bool PumpUntil(F&& fnCondition, int nSeconds = 30)
    {
        const auto tEnd = std::chrono::steady_clock::now() + std::chrono::seconds(nSeconds);
        while (!fnCondition())
        {
            if (std::chrono::steady_clock::now() > tEnd)
            {
                return false;
            }
            Pump();
            // The short sleep leaves the processor to the other side, such as a SIPp process or
            // the peer thread.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    ISipCoreConfig* m_pConfig = nullptr;
    IEComUnknown* m_apThreads[3] = {nullptr, nullptr, nullptr};
    // A member of the fixture, so it is still alive while TearDown pumps the shutdown that reports
    // to it.
    CStartedCoreUser m_user;
    // Outlives the stack's shutdown, which may still tell it of closed sockets.
    CObserver m_observer;
    // True while TearDown still owes the stack a shutdown. A test that calls ShutdownA itself sets
    // it back to false, so that none is asked for twice.
    bool m_bStarted = false;
};

TEST_F(StartedSipStackTest, SippSeesTheApplicationIdWithTheStackVersionThenWithout)
{
    if (system("command -v sipp >/dev/null 2>&1") != 0)
    {
        GTEST_SKIP() << "sipp is not installed";
    }
    void* opqAddress = nullptr;
    ASSERT_EQ(resS_OK, m_pConfig->AddLocalAddress(CSocketAddr("127.0.0.1", 0), nullptr, nullptr, opqAddress));
    const uint16_t uLocalPort = test_support::FreePort(SOCK_DGRAM);
    void* opqListen = nullptr;
    ASSERT_EQ(resS_OK, m_pConfig->ListenA(opqAddress, uLocalPort, eUDP, &m_user, nullptr, opqListen));
    // ListenA only posts the request; the port is usable once its result has arrived at the core
    // user.
    ASSERT_TRUE(PumpUntil([&] { return m_user.m_vecResults.size() == 1; }));
    ASSERT_EQ(0, m_user.m_vecResults[0]);

    const uint16_t uPeerPort = test_support::FreePort(SOCK_DGRAM);
    // The process id keeps the directories of test runs going on at the same time apart.
    const std::string strDir = std::string(::testing::TempDir()) + "/sipp-ua-" + std::to_string(getpid());
    // One call is enough for both requests, as they share a Call-ID. The 20-second limit makes
    // SIPp fail by itself before the 30-second waits below run out.
    const std::string strCommand = "mkdir -p " + strDir + " && cd " + strDir +
                                   " && sipp -sf " KV_TEST_DATA "/sip/sipp/uas-user-agent.xml -t u1 -i 127.0.0.1 -p " +
                                   std::to_string(uPeerPort) +
                                   " -m 1 -nostdin -timeout 20 -timeout_error > sipp.out 2>&1";
    // Atomic because the peer thread sets it while this one polls it. The plain nStatus is written
    // before it and read only after the join.
    std::atomic<bool> bDone{false};
    int nStatus = -1;
    // system() blocks until SIPp ends, so it gets a thread of its own while this one goes on
    // pumping the stack.
    std::thread peer([&] {
        nStatus = system(strCommand.c_str());
        bDone = true;
    });
    // A datagram sent before SIPp has bound its port would be lost. The wait also ends when SIPp
    // exits early, which the check of bDone below then sees.
    const bool bBound = PumpUntil([&] { return bDone.load() || UdpPortBound(uPeerPort); });

    ASSERT_EQ(resS_OK, m_pConfig->SetApplicationId(CString("Probe"), nullptr));
    if (bBound && !bDone)
    {
        CSipPacket* pFirst = NewOptions(uLocalPort, uPeerPort, 1);
        // Goes straight to the transport manager, past the layers that would create a transaction
        // for the request.
        CSipCoreConfig::ms_pTransportMgr->SendA(*pFirst, nullptr, nullptr);
        pFirst->Release();
        // The answer comes back through the transport to the core user: no transaction took it.
        EXPECT_TRUE(PumpUntil([&] { return m_user.m_uResponses == 1 || bDone.load(); }));

        // Changed only after the first exchange has ended, so the first request has surely left
        // with the version in its identity.
        ASSERT_EQ(resS_OK, m_pConfig->AddStackVersionToId(false));
        CSipPacket* pSecond = NewOptions(uLocalPort, uPeerPort, 2);
        CSipCoreConfig::ms_pTransportMgr->SendA(*pSecond, nullptr, nullptr);
        pSecond->Release();
        EXPECT_TRUE(PumpUntil([&] { return m_user.m_uResponses == 2 || bDone.load(); }));
    }
    const bool bFinished = PumpUntil([&] { return bDone.load(); }, 30);
    // Joined before the assertion, which would otherwise leave the function with the thread still
    // joinable.
    peer.join();
    ASSERT_TRUE(bFinished);
    EXPECT_TRUE(bBound) << "sipp never bound its port";
    // The comparison of the User-Agent values is done by the SIPp scenario; its verdict comes back
    // only as the exit status, which is meaningful once WIFEXITED holds.
    EXPECT_TRUE(WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0) << "sipp saw another User-Agent; see " << strDir;
    // SIPp may end before its last answer has come through our threads.
    EXPECT_TRUE(PumpUntil([&] { return m_user.m_uResponses == 2; }, 5)) << m_user.m_uResponses;
    // On failure the directory stays, so that SIPp's output can be read.
    if (WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0)
    {
        system(("rm -rf " + strDir).c_str());
    }
}
}  // namespace

namespace
{
TEST_F(StartedSipStackTest, OperationsOfTheStartedStackReachItsObjects)
{
    void* opqAddress = nullptr;
    ASSERT_EQ(resS_OK, m_pConfig->AddLocalAddress(CSocketAddr("127.0.0.1", 0), nullptr, nullptr, opqAddress));
    const uint16_t uPort = test_support::FreePort(SOCK_DGRAM);
    void* opqListen = nullptr;
    ASSERT_EQ(resS_OK, m_pConfig->ListenA(opqAddress, uPort, eUDP, &m_user, nullptr, opqListen));
    ASSERT_TRUE(PumpUntil([&] { return m_user.m_vecResults.size() == 1; }));
    CSipNetworkInterfaceList* pList = m_pConfig->GetNetworkInterfaceListInstance();
    ASSERT_NE(nullptr, pList);

    // The advertised address follows a forced one, and the own one again once it is dropped.
    CHostPort* pForced = new CHostPort();
    pForced->SetHost(CString("sbc.example.com"));
    pForced->SetPort(5080);
    EXPECT_EQ(resS_OK, m_pConfig->ForceVisibleLocalAddress(opqAddress, pForced));
    CSocketAddr local;
    CHostPort visible;
    bool bForced = false;
    EXPECT_EQ(resS_OK, pList->GetLocalAddress(CSocketAddr("127.0.0.1", 5060), eUDP, 0, local, &visible, &bForced));
    EXPECT_TRUE(bForced);
    EXPECT_EQ(CString("sbc.example.com"), visible.GetHost());
    EXPECT_EQ(5080u, visible.GetPort());
    EXPECT_EQ(resS_OK, m_pConfig->ForceVisibleLocalAddress(opqAddress, nullptr));
    EXPECT_EQ(resS_OK, pList->GetLocalAddress(CSocketAddr("127.0.0.1", 5060), eUDP, 0, local, &visible, &bForced));
    EXPECT_FALSE(bForced);
    // With nothing forced, the advertised port is that of the listener instead of 5080.
    EXPECT_EQ(uPort, visible.GetPort());
    // The handle 1 was never given out by AddLocalAddress, so no address matches it.
    EXPECT_EQ(resFE_FAIL, m_pConfig->ForceVisibleLocalAddress(reinterpret_cast<void*>(1), new CHostPort()));

    struct SCase
    {
        unsigned uType;
        QvResult res;
    };
    // The refused values 0 and 8 come first and the accepted 1 and 6 after them, so the stored
    // value ends as 6, which is checked after the loop.
    for (const SCase& r :
         {SCase{0, resFE_INVALID_ARGUMENT}, SCase{8, resFE_INVALID_ARGUMENT}, SCase{1, resS_OK}, SCase{6, resS_OK}})
    {
        EXPECT_EQ(r.res, m_pConfig->SetDefaultRegistrationContactMatchingType(r.uType)) << r.uType;
    }
    EXPECT_EQ(6u, CSipCoreConfig::ms_uDefaultContactMatchingType);

    EXPECT_EQ(resS_OK, m_pConfig->SetSocketClosureType(ISocket::eCLOSE_FORCED));
    EXPECT_EQ(ISocket::eCLOSE_FORCED, CSipCoreConfig::ms_eSocketClosure);
    // The closure type is a static of the configuration class and would carry over into later
    // tests, so the graceful one is put back.
    EXPECT_EQ(resS_OK, m_pConfig->SetSocketClosureType(ISocket::eCLOSE_GRACEFUL));

    // A first-priority observer sees each request before the stack and, claiming it, keeps it
    // from the core user; once removed, requests reach the core user again.
    CObserver& observer = m_observer;
    EXPECT_EQ(resS_OK, m_pConfig->AddTransportObserverA(&observer, ISipTransportObserver::eHIGH_PRIORITY));
    // The addition is posted to the transport thread: let it run before the request comes.
    for (int i = 0; i < 5; ++i)
    {
        Pump();
    }
    SendUdp(uPort, Options(1));
    ASSERT_TRUE(PumpUntil([&] { return observer.m_vecHandled.size() == 1; }));
    // False shows that nobody had handled the packet before this observer.
    EXPECT_FALSE(observer.m_vecHandled[0]);
    // Absence can't be waited for: these turns give the request ample chance to reach the core
    // user if the claim did not hold it back.
    for (int i = 0; i < 10; ++i)
    {
        Pump();
    }
    EXPECT_EQ(0u, m_user.m_uRequests);
    EXPECT_EQ(resS_OK, m_pConfig->RemoveTransportObserverA(&observer));
    ASSERT_TRUE(PumpUntil([&] { return observer.m_bRemoved; }));
    SendUdp(uPort, Options(2));
    EXPECT_TRUE(PumpUntil([&] { return m_user.m_uRequests == 1; }));
    // Still 1: the second request reached the core user without passing the removed observer.
    EXPECT_EQ(1u, observer.m_vecHandled.size());
}
}  // namespace

namespace
{
TEST_F(StartedSipStackTest, ClosingAllConnectionsClosesClientConnectionsOfTheGivenPeerOnlyAndNoListener)
{
    void* opqAddress = nullptr;
    ASSERT_EQ(resS_OK, m_pConfig->AddLocalAddress(CSocketAddr("127.0.0.1", 0), nullptr, nullptr, opqAddress));
    const uint16_t uUdpPort = test_support::FreePort(SOCK_DGRAM);
    void* opqListen = nullptr;
    ASSERT_EQ(resS_OK, m_pConfig->ListenA(opqAddress, uUdpPort, eUDP, &m_user, nullptr, opqListen));
    ASSERT_TRUE(PumpUntil([&] { return m_user.m_vecResults.size() == 1; }));

    uint16_t uPeerPort = 0;
    const int nListener = ListenTcp(uPeerPort);
    ASSERT_GE(nListener, 0);
    CTransportUser user;
    const CSocketAddr peer("127.0.0.1", uPeerPort);
    CSipCoreConfig::ms_pTransportMgr->ConnectA(CSocketAddr("127.0.0.1", 0), peer, eTCP, CString(), &user, nullptr, 0);
    int nAccepted = -1;
    // Two things have to happen in either order: the listener accepts the connection and the stack
    // reports its result. Once accepted, the descriptor is kept and accept isn't called again.
    ASSERT_TRUE(PumpUntil([&] {
        if (nAccepted < 0)
        {
            nAccepted = accept(nListener, nullptr, nullptr);
        }
        return nAccepted >= 0 && user.m_vecResults.size() == 1;
    }));
    EXPECT_TRUE(QV_SUCCEEDED(user.m_vecResults[0])) << user.m_vecResults[0];
    for (int i = 0; i < 10; ++i)
    {
        Pump();
    }

    // Another peer's connections only: this one stays open.
    char c = 0;
    // Same host, neighbouring port, so only the port tells the peers apart. At 65535 adding one
    // would wrap to 0, hence the 1.
    const CSocketAddr other("127.0.0.1", static_cast<uint16_t>(uPeerPort == 65535 ? 1 : uPeerPort + 1));
    EXPECT_EQ(resS_OK, m_pConfig->CloseAllConnections(&other));
    for (int i = 0; i < 10; ++i)
    {
        Pump();
    }
    // With MSG_DONTWAIT an open connection without data gives -1, whereas an orderly close by the
    // stack would give 0.
    EXPECT_EQ(-1, recv(nAccepted, &c, 1, MSG_DONTWAIT));

    // Every peer: the client connection closes, the UDP listener stays.
    EXPECT_EQ(resS_OK, m_pConfig->CloseAllConnections(nullptr));
    EXPECT_TRUE(PumpUntil([&] { return recv(nAccepted, &c, 1, MSG_DONTWAIT) == 0; }));
    EXPECT_TRUE(UdpPortBound(uUdpPort));
    close(nAccepted);
    close(nListener);
}
}  // namespace

namespace
{
TEST_F(StartedSipStackTest, ShutdownWaitsForTheLastRequestContextCheckingOnceASecond)
{
    // From here on the stack's time moves only by AdvanceMs, starting at 1000 ms. PumpUntil is not
    // affected, as it measures real time.
    CTestClock clock(1000);
    ASSERT_TRUE(clock.IsInstalled());
    ISipRequestContext* pContext = nullptr;
    ASSERT_EQ(resS_OK, CreateEComInstance(&CLSID_CSipRequestContext, nullptr, &IID_ISipRequestContext,
                                          reinterpret_cast<void**>(&pContext)));
    // The context made above is the only one alive, so it alone holds up the shutdown.
    ASSERT_EQ(1u, CSipRequestContext::ms_uReqCtxCount.load());

    m_pConfig->ShutdownA();
    m_bStarted = false;
    for (int i = 0; i < 20; ++i)
    {
        Pump();
    }
    EXPECT_FALSE(m_user.m_bShutdown) << "a request context is alive";
    // Each second the check finds it still alive.
    for (int nSecond = 0; nSecond < 3; ++nSecond)
    {
        // The clock goes through 2000, 3000 and 4000 ms; each step makes one check due, and the
        // turns after it let that check run.
        clock.AdvanceMs(1000);
        for (int i = 0; i < 5; ++i)
        {
            Pump();
        }
        EXPECT_FALSE(m_user.m_bShutdown) << nSecond;
    }

    pContext->ReleaseIfRef();
    for (int i = 0; i < 5; ++i)
    {
        Pump();
    }
    ASSERT_EQ(0u, CSipRequestContext::ms_uReqCtxCount.load());
    EXPECT_FALSE(m_user.m_bShutdown) << "only the next check ends the shutdown";
    // One millisecond short of the next check: the clock stands at 4999 ms, and the further 1 ms
    // below brings it to 5000.
    clock.AdvanceMs(999);
    for (int i = 0; i < 5; ++i)
    {
        Pump();
    }
    EXPECT_FALSE(m_user.m_bShutdown);
    clock.AdvanceMs(1);
    EXPECT_TRUE(PumpUntil([&] { return m_user.m_bShutdown; }));
    // The completed shutdown has also cleared the shared transport manager pointer.
    EXPECT_EQ(nullptr, CSipCoreConfig::ms_pTransportMgr);
}
}  // namespace

namespace
{
// The configuration's values and objects that the core services own reach them, each on its
// thread.
TEST_F(StartedSipStackTest, ConfigurationReachesTheCoreServices)
{
    // A UDP size threshold of 0 means none at all.
    m_pConfig->SetUdpMaxSizeThreshold(0);
    // The largest 32-bit value stands for no limit, since no packet size can exceed it.
    EXPECT_EQ(0xFFFFFFFFu, CSipReqCtxServerLocationSvc::GetUdpMaxSizeThreshold());
    m_pConfig->SetUdpMaxSizeThreshold(1500);
    EXPECT_EQ(1500u, CSipReqCtxServerLocationSvc::GetUdpMaxSizeThreshold());
    m_pConfig->SetUdpMaxSizeThreshold(1300);

    m_pConfig->SetSupportedSipTransport(eTCP);
    EXPECT_EQ(static_cast<int>(eTCP), CServerLocator::GetSupportedSipTransport());
    // Transports are combined as bits. The TCP-only setting above is widened again, as the value
    // is held outside the fixture.
    m_pConfig->SetSupportedSipTransport(eUDP | eTCP | eTLS);
    m_pConfig->SetSupportedIpVersion(static_cast<ISipCoreConfig::EIpVersionConfig>(1));
    EXPECT_EQ(1, static_cast<int>(m_pConfig->GetSupportedIpVersion()));
    m_pConfig->SetSupportedIpVersion(ISipCoreConfig::eIP_VERSION_DEFAULT);
    EXPECT_EQ(ISipCoreConfig::eIP_VERSION_DEFAULT, m_pConfig->GetSupportedIpVersion());

    EXPECT_EQ(resS_OK, m_pConfig->AddViaRportParam(true));
    EXPECT_TRUE(CSipViaManagementSvc::ms_bAddRport);
    EXPECT_EQ(resS_OK, m_pConfig->AddViaRportParam(false));
    EXPECT_FALSE(CSipViaManagementSvc::ms_bAddRport);

    CSipDialogMatcherList matchers;
    m_pConfig->SetDefaultDialogMatcherList(matchers);
    // Comparing addresses shows that the caller's list itself is referred to, not a copy of it.
    EXPECT_EQ(&matchers, CSipDialogMatcherList::ms_pDefaultDialogMatcherList);
    // The list is local to this test, so the static pointer must be cleared before the list goes
    // out of scope.
    CSipDialogMatcherList::ms_pDefaultDialogMatcherList = nullptr;

    // The start-up made the list and the blacklist; a blacklist given replaces the stack's own,
    // whose reference the stack gives back.
    ASSERT_NE(nullptr, m_pConfig->GetPersistentConnectionList());
    // The same list has to be seen by the configuration, the connection service and the static
    // pointer, since each of them holds its own pointer to it.
    EXPECT_EQ(m_pConfig->GetPersistentConnectionList(), CSipPersistentConnectionSvc::ms_pPersistentConnectionList);
    EXPECT_EQ(m_pConfig->GetPersistentConnectionList(), CSipCoreConfig::ms_pPersistentConnectionList);
    CSipConnectionBlacklist* pOwn = m_pConfig->GetConnectionBlacklistInstance();
    ASSERT_NE(nullptr, pOwn);
    CSipConnectionBlacklist* pGiven = new CSipConnectionBlacklist();
    // From this call on pOwn must not be used: the stack has given up its reference to that
    // object.
    m_pConfig->SetConnectionBlacklistInstance(pGiven);
    EXPECT_EQ(pGiven, m_pConfig->GetConnectionBlacklistInstance());
    EXPECT_EQ(pGiven, CSipConnectionBlacklist::GetStackInstance());
    // The shutdown clears what the start-up set.
    m_pConfig->ShutdownA();
    // This test waits for the end of the shutdown itself, because the pointers below are cleared
    // only by then.
    m_bStarted = false;
    EXPECT_TRUE(PumpUntil([&] { return m_user.m_bShutdown; }));
    EXPECT_EQ(nullptr, m_pConfig->GetPersistentConnectionList());
    EXPECT_EQ(nullptr, m_pConfig->GetConnectionBlacklistInstance());
    EXPECT_EQ(nullptr, CSipPersistentConnectionSvc::ms_pPersistentConnectionList);
    EXPECT_EQ(nullptr, CSipPersistentConnectionList::ms_pTransportMgr);
}
}  // namespace
