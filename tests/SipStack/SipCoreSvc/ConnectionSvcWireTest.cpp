// The connection services on the wire: a started stack on pumped threads sends OPTIONS through a
// request context to SIPp, which checks the Via by regular expression.
#include <signal.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ConnectionSvcTestSupport.h"
#include "Framework/Cap/CBlob.h"
#include "Framework/ECom/EComFactory.h"
#include "Framework/Network/CAsyncSocketFactory.h"
#include "Framework/Network/CAsyncTcpServerSocket.h"
#include "Framework/Network/CAsyncTcpSocket.h"
#include "Framework/Network/CAsyncUdpSocket.h"
#include "Framework/Network/CTcpSocketOptions.h"
#include "SipStack/SipCore/CSipCoreEventList.h"
#include "SipStack/SipCore/CSipEntity.h"
#include "SipStack/SipCore/CSipReqCtxCoreSvc.h"
#include "SipStack/SipCore/CSipRequestContext.h"
#include "SipStack/SipCore/ISipCoreSvc.h"
#include "SipStack/SipCore/SipCoreResult.h"
#include "SipStack/SipCoreSvc/CServerLocator.h"
#include "SipStack/SipParser/CRequestLine.h"
#include "SipStack/SipParser/CSipHeader.h"
#include "SipStack/SipTransaction/CSipServerInviteTransaction.h"
#include "SipStack/SipTransaction/CSipTransaction.h"
#include "SipStack/SipTransaction/CSipTransactionMgr.h"
#include "SipStack/SipTransport/CSipAsyncSocketFactoryConfigurationMgr.h"
#include "SipStack/SipTransport/CSipClientSocket.h"
#include "SipStack/SipTransport/CSipConnectionSvc.h"
#include "SipStack/SipTransport/CSipParserSvc.h"
#include "SipStack/SipTransport/CSipServerSocket.h"
#include "SipStack/SipTransport/CSipTransportMgr.h"
#include "SipStack/SipTransport/SipTransportGlobals.h"
#include "SipStack/SipTransport/SipTransportTrace.h"
#include "support/LoopbackPort.h"

using namespace connection_svc_test;

namespace
{
using core_svc_test::HaveSipp;

// Returns what the command wrote to its standard output. The exit status is dropped, and a command
// that cannot be started gives an empty string, just like one that finds nothing, so callers can
// only test for text that is there.
std::string Shell(const std::string& rstrCommand)
{
    std::string strOut;
    FILE* pPipe = popen(rstrCommand.c_str(), "r");
    if (pPipe == nullptr)
    {
        return strOut;
    }
    char acBuffer[512];
    while (fgets(acBuffer, sizeof(acBuffer), pPipe) != nullptr)
    {
        // A line longer than the buffer arrives in several pieces, which are simply joined again.
        strOut += acBuffer;
    }
    pclose(pPipe);
    return strOut;
}

// TCP connections of this process to the port, as ss lists them.
unsigned ConnectionsTo(uint16_t uPort)
{
    // The filter is on the destination port, so the sockets of SIPp, which have that port as their
    // source, are left out. If ss cannot run, the count is 0.
    const std::string strOut =
        Shell("ss -Htnp state established '( dport = :" + std::to_string(uPort) + " )' 2>/dev/null");
    // The comma ends the number, so that process 12 is not counted for process 123.
    const std::string strPid = "pid=" + std::to_string(getpid()) + ",";
    unsigned uCount = 0;
    for (size_t u = strOut.find(strPid); u != std::string::npos; u = strOut.find(strPid, u + 1))
    {
        ++uCount;
    }
    return uCount;
}

// SIPp in the background, stopped by its own end or by the test (by its id only).
class CSipp
{
public:
    CSipp(const std::string& rstrName, const std::string& rstrScenario, const char* pszTransport, uint16_t uPort,
          unsigned uCalls)
    {
        // The process id and the name keep test runs and tests apart. The directory is wiped
        // first, so the logs in it belong to this run.
        m_strDir = std::string(::testing::TempDir()) + "/sipp-cxsvc-" + std::to_string(getpid()) + rstrName;
        system(("rm -rf " + m_strDir + " && mkdir -p " + m_strDir).c_str());
        // The exec replaces the shell by SIPp, so the id kept from fork is that of SIPp itself and
        // Kill reaches it rather than a shell around it. KV_TEST_DATA has to be a string literal,
        // as it is joined with its neighbours at compile time.
        const std::string strCommand = "cd " + m_strDir + " && exec sipp -sf " KV_TEST_DATA "/sip/sipp/" +
                                       rstrScenario + " -t " + pszTransport + " -i 127.0.0.1 -p " +
                                       std::to_string(uPort) + " -m " + std::to_string(uCalls) +
                                       " -trace_msg -nostdin -timeout 30 -timeout_error > sipp.out 2>&1";
        // The command string is complete before the fork, so the child only has to call execl. If
        // fork fails, the id is -1, and Wait and Kill then do nothing because they require a
        // positive one.
        m_nPid = fork();
        if (m_nPid == 0)
        {
            execl("/bin/sh", "sh", "-c", strCommand.c_str(), static_cast<char*>(nullptr));
            // Reached only if the shell could not be started. _exit ends the child without running
            // the exit handlers or flushing the output buffers it has copied from the test.
            _exit(127);
        }
    }
    ~CSipp() { Kill(); }
    // The exit status once SIPp has ended (waits at most 30 s), -1 otherwise.
    int Wait()
    {
        // 3000 polls of 10 ms make the 30 s. The threads of the stack are not pumped meanwhile, so
        // the calls must have been completed before. An end by a signal gives -1 too.
        for (int i = 0; i < 3000 && m_nPid > 0; ++i)
        {
            int nStatus = 0;
            if (waitpid(m_nPid, &nStatus, WNOHANG) == m_nPid)
            {
                // The child has been collected, so its id may be reused by the system; forgetting
                // it keeps the destructor from killing another process.
                m_nPid = -1;
                return WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : -1;
            }
            usleep(10000);
        }
        return -1;
    }
    void Kill()
    {
        if (m_nPid > 0)
        {
            kill(m_nPid, SIGKILL);
            // Collects the killed child, which would otherwise remain as a zombie. It also makes
            // sure that SIPp has ended, and its sockets with it, when Kill returns.
            waitpid(m_nPid, nullptr, 0);
            m_nPid = -1;
        }
    }
    const std::string& Dir() const { return m_strDir; }

private:
    pid_t m_nPid = -1;
    std::string m_strDir;
};

// Owns the request contexts of the test: records the final responses it hears.
class COwner : public CSipReqCtxCoreSvc
{
public:
    void OnPacketReceived(ISipRequestContext&, const CSipPacket& rPacket, CSipCoreEventList& rEvents) override
    {
        // The reference keeps the packet alive after the callback; the destructor gives it back.
        // Nothing looks at the status code here, so every packet delivered to the owner counts as
        // a response in the tests.
        rPacket.AddRef();
        m_vecpResponses.push_back(&rPacket);
        // The event names this object as its service, and its CallEvent and ClearEvent have
        // nothing to do.
        rEvents.AddEvent(nullptr, this, false);
    }
    void CallEvent(ISipRequestContext&, void*, const CSipPacket&) override {}
    void ClearEvent(ISipRequestContext&, void*) override {}
    QvResult OnPacketUpdated(ISipRequestContext&, CSipPacket&) override { return resS_OK; }
    // Counted but without effect on the lifetime, because the owner is a member of the fixture.
    unsigned int AddRcsRef() override { return ++m_uRefs; }
    unsigned int ReleaseRcsRef() override { return --m_uRefs; }
    ~COwner() override
    {
        for (const CSipPacket* p : m_vecpResponses)
        {
            p->Release();
        }
    }
    std::vector<const CSipPacket*> m_vecpResponses;
    unsigned m_uRefs = 0;
};

// Answers every request no transaction took with 200, straight through the transport.
class CCoreUser : public ISipCoreUser
{
public:
    void EvOnPacketReceived(const CSipPacket& rPacket) override
    {
        // Only requests are answered; a response that reaches this point is ignored.
        if (!rPacket.IsRequest())
        {
            return;
        }
        CSipPacket* pOk =
            new CSipPacket(rPacket, 200, nullptr, CSipPacket::eDONT_COPY_RECORD_ROUTE, nullptr, nullptr, false);
        // Taken from the finished response and not from the request, so the list shows the
        // destination worked out for the answer.
        m_vecAnsweredTo.push_back(Text(pOk->GetPeerAddr()));
        CSipCoreConfig::ms_pTransportMgr->SendA(*pOk, nullptr, nullptr);
        pOk->Release();
    }
    // One entry for each request answered, as "address:port".
    std::vector<std::string> m_vecAnsweredTo;
    void EvShutdownCompleted() override { ++m_uShutdowns; }
    void EvCommandResult(int nResult, void*) override { m_vecResults.push_back(nResult); }
    // Results of listen commands in order of arrival; Listen waits for this vector to grow.
    std::vector<int> m_vecResults;
    unsigned m_uShutdowns = 0;
};

// Unlike the fixture with the fake transport, this one starts the whole stack on real sockets. Its
// three servicing threads run only while the test pumps them, and the timers of the stack follow
// the test clock, while waiting for SIPp is measured in real time.
class ConnectionSvcWireTest : public ::testing::Test
{
protected:
    // Lower layers are initialized before those that use them: threads and sockets, then parser,
    // transport, transactions, core and finally the connection services. The threads and the core
    // user have to be set before Startup.
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(test_support::InitializeBaseModules());
        QvTraceSetNewOutputHandler(&test_support::CTraceLines::Handler);
        test_support::CTraceLines::Instance().Clear();
        ASSERT_TRUE(RegisterSipStackTraceNodes());
        ASSERT_TRUE(RegisterSipTransportTraceNodes());
        ASSERT_TRUE(RegisterSipCoreTraceNodes());
        ASSERT_TRUE(RegisterSipConnectionSvcTraceNodes());
        ASSERT_EQ(resS_OK, InitializeCServicingThread());
        ASSERT_EQ(resS_OK, InitializeAsyncSocketFactory());
        ASSERT_EQ(resS_OK, InitializeCTcpSocketOptions());
        ASSERT_EQ(resS_OK, InitializeCAsyncUdpSocket());
        ASSERT_EQ(resS_OK, InitializeCAsyncTcpSocket());
        ASSERT_EQ(resS_OK, InitializeCAsyncTcpServerSocket());
        ASSERT_EQ(resS_OK, InitializeCUuidGeneratorTarvoFw());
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
        ASSERT_EQ(resS_OK, CSipContext::InitializeCSipContext());
        ASSERT_EQ(resS_OK, CSipRequestContext::InitializeCSipRequestContext());
        ASSERT_EQ(resS_OK, CServerLocator::InitializeCServerLocator());
        ASSERT_EQ(resS_OK, CSipViaManagementSvc::InitializeCSipViaManagementSvc());
        ASSERT_EQ(resS_OK, CSipSymmetricUdpSvc::InitializeCSipSymmetricUdpSvc());
        ASSERT_EQ(resS_OK, CSipPersistentConnectionSvc::InitializeCSipPersistentConnectionSvc());
        ASSERT_EQ(resS_OK, CSipPersistentConnectionList::InitializeCSipPersistentConnectionList());
        m_pAsserts = new test_support::CAssertRecorder();
        m_pClock = new CTestClock(1000);
        ASSERT_TRUE(m_pClock->IsInstalled());
        ASSERT_EQ(resS_OK, CreateEComInstance(&CLSID_CSipCoreConfig, nullptr, &IID_ISipCoreConfig,
                                              reinterpret_cast<void**>(&m_pConfig)));
        // The slots are core, transport and DNS resolver, in this order. Pump skips slots that are
        // still null.
        for (IEComUnknown*& rp : m_apThreads)
        {
            ASSERT_EQ(resS_OK, CreateEComInstance(&CLSID_CServicingThread, nullptr, &IID_IEComUnknown,
                                                  reinterpret_cast<void**>(&rp)));
        }
        Pump();
        ASSERT_EQ(resS_OK, m_pConfig->SetCoreThread(m_apThreads[0]));
        ASSERT_EQ(resS_OK, m_pConfig->SetTransportThread(m_apThreads[1]));
        ASSERT_EQ(resS_OK, m_pConfig->SetDnsResolverThread(m_apThreads[2]));
        ASSERT_EQ(resS_OK, m_pConfig->SetCoreUser(&m_user));
        ASSERT_EQ(resS_OK, m_pConfig->Startup());
        // Both managers are dereferenced here, so this has to come after Startup.
        CSipRequestContext::Initialize(*CSipCoreConfig::ms_pTransactionMgr, *CSipCoreConfig::ms_pTransportMgr);
        ASSERT_EQ(resS_OK, m_pConfig->AddLocalAddress(CSocketAddr("127.0.0.1", 0), nullptr, nullptr, m_opqAddress));
        // Set as the last step, so TearDown shuts the stack down only if it came up completely.
        m_bStarted = true;
    }

    // The stack has to be taken down in stages: the list closes its connections while the
    // transport still works, then the stack shuts down, and only then is the list released. The
    // class finalizers follow once objects and threads are gone.
    void TearDown() override
    {
        if (m_pList != nullptr)
        {
            m_pList->Shutdown();
            Pump(20);
        }
        if (m_bStarted)
        {
            m_pConfig->ShutdownA();
            // The shutdown looks for live request contexts once a second (test clock).
            EXPECT_TRUE(PumpUntil([&] {
                // Each poll moves the test clock by 100 ms, so a timer of one second comes due
                // after ten polls and not after a real second.
                m_pClock->AdvanceMs(100);
                return m_user.m_uShutdowns == 1;
            }));
            Pump(20);
        }
        if (m_pList != nullptr)
        {
            // Both static pointers are cleared before the release, so that neither the services
            // nor the list class keep a pointer to something that is going away.
            CSipPersistentConnectionSvc::ms_pPersistentConnectionList = nullptr;
            CSipPersistentConnectionList::ms_pTransportMgr = nullptr;
            m_pList->Release();
            Pump(20);
        }
        m_pConfig->ReleaseIfRef();
        // A test that forgets to end a request, or to wait for its transaction, is caught here.
        EXPECT_EQ(0u, CSipRequestContext::ms_uReqCtxCount.load());
        for (IEComUnknown*& rp : m_apThreads)
        {
            // Lets the remaining threads finish posted work before the next one goes. A released
            // slot is set to null, so later turns pass over it.
            Pump();
            rp->ReleaseIfRef();
            rp = nullptr;
        }
        delete m_pClock;
        EXPECT_EQ(0u, CServicingThread::GetInstanceCount()) << "every servicing thread is gone";
        CSipViaManagementSvc::ms_bAddRport = false;
        CSipPersistentConnectionList::FinalizeCSipPersistentConnectionList();
        CSipPersistentConnectionSvc::FinalizeCSipPersistentConnectionSvc();
        CSipSymmetricUdpSvc::FinalizeCSipSymmetricUdpSvc();
        CSipViaManagementSvc::FinalizeCSipViaManagementSvc();
        CSipRequestContext::FinalizeCSipRequestContext();
        CSipContext::FinalizeCSipContext();
        CSipCoreConfig::FinalizeCSipCoreConfig();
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
        // Read after the finalizers, so that assertions raised during the teardown count too.
        EXPECT_EQ(std::vector<std::string>(), m_pAsserts->Expressions()) << "no assertion check failed";
        delete m_pAsserts;
        UnregisterSipConnectionSvcTraceNodes();
        UnregisterSipCoreTraceNodes();
        UnregisterSipStackTraceNodes();
        test_support::FinalizeBaseModules();
    }

    // One turn activates each of the three threads once, with a time of 0. Something that passes
    // from one thread to another may need several turns, hence the larger counts used around
    // shutdowns.
    void Pump(unsigned uTurns = 1)
    {
        for (unsigned i = 0; i < uTurns; ++i)
        {
            for (IEComUnknown* p : m_apThreads)
            {
                if (p == nullptr)
                {
                    continue;
                }
                IActivationService* pActivation = nullptr;
                ASSERT_EQ(resS_OK, p->QueryIf(&IID_IActivationService, reinterpret_cast<void**>(&pActivation)));
                bool bLast = false;
                pActivation->Activate(static_cast<uint64_t>(0), &bLast);
                pActivation->ReleaseIfRef();
            }
        }
    }

    // Checks the condition before pumping, so one that already holds costs nothing. The condition
    // is called on every pass and may have side effects; some callers move the test clock in it.
    // The limit is in real time, because SIPp is a real process that does not know the test clock.
    // Returns false when the time is up.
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
            // Gives the kernel and SIPp a moment to run instead of spinning through the loop.
            usleep(200);
        }
        return true;
    }

    // Opens a listening entry on a free port and returns that port. TLS needs a stream port just
    // as TCP does, so only UDP is told apart.
    uint16_t Listen(ESipTransport eTransport)
    {
        const uint16_t uPort = test_support::FreePort(eTransport == eUDP ? SOCK_DGRAM : SOCK_STREAM);
        void* opqListen = nullptr;
        const size_t uBefore = m_user.m_vecResults.size();
        EXPECT_EQ(resS_OK, m_pConfig->ListenA(m_opqAddress, uPort, eTransport, &m_user, nullptr, opqListen));
        // The result comes through the core user after some pumping. Comparing with the count
        // taken before the call keeps the result of an earlier listen from being mistaken for this
        // one.
        EXPECT_TRUE(PumpUntil([&] { return m_user.m_vecResults.size() > uBefore; }));
        EXPECT_EQ(0, m_user.m_vecResults.back());
        return uPort;
    }

    // The services are attached in the order given, and the caller releases the context.
    IPrivateSipContext* NewContext(std::initializer_list<const SEComGuid*> services)
    {
        IPrivateSipContext* pContext = nullptr;
        EXPECT_EQ(resS_OK, CreateEComInstance(&CLSID_CSipContext, nullptr, &IID_IPrivateSipContext,
                                              reinterpret_cast<void**>(&pContext)));
        for (const SEComGuid* p : services)
        {
            EXPECT_EQ(resS_OK, pContext->AttachService(p));
        }
        return pContext;
    }

    // Sends an OPTIONS to the peer through a new request context of the context and a client
    // transaction; the request context is returned for the test to end.
    ISipRequestContext* SendOptions(IPrivateSipContext& rContext, uint16_t uPeerPort, ESipTransport eTransport,
                                    unsigned uNumber)
    {
        const std::string strPeer = "127.0.0.1:" + std::to_string(uPeerPort);
        // Carries no Via, so the one that SIPp checks comes from the connection services. The
        // number goes into the tag and the Call-ID, so it must differ between the requests of a
        // test to keep their dialogs apart.
        const std::string strText = "OPTIONS sip:uas@" + strPeer + " SIP/2.0\r\nMax-Forwards: 70\r\n" +
                                    "From: <sip:us@127.0.0.1>;tag=us" + std::to_string(uNumber) + "\r\nTo: <sip:uas@" +
                                    strPeer + ">\r\nCall-ID: cxsvc-" + std::to_string(uNumber) +
                                    "@127.0.0.1\r\nCSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n";
        CSipPacket* pPacket = PacketFromText(strText);
        pPacket->SetPeerAddr(CSocketAddr("127.0.0.1", uPeerPort));
        pPacket->SetTransport(eTransport);
        ISipRequestContext* pRequest = nullptr;
        EXPECT_EQ(resS_OK, CreateEComInstance(&CLSID_CSipRequestContext, nullptr, &IID_ISipRequestContext,
                                              reinterpret_cast<void**>(&pRequest)));
        // The owner has to be known before the packet leaves, because the response is delivered to
        // it.
        pRequest->SetOwner(&m_owner);
        // The services are put straight into the vectors of the request context. This must happen
        // before UpdatePacket, which runs them over the packet.
        rContext.GetReqCtxCoreSvc(*pPacket, ISipCoreSvc::eTO_SEND, pRequest->GetCoreSvcVector());
        rContext.GetReqCtxConnectionSvc(*pPacket, ISipConnectionSvc::eTO_SEND, pRequest->GetConnectionSvcVector());
        // Has to precede the sending, since it is this step that gives the packet its Via.
        EXPECT_EQ(resS_OK, pRequest->UpdatePacket(*pPacket));
        EXPECT_EQ(resS_OK, pRequest->SendPacketThroughTransaction(*pPacket));
        // Drops only the reference of this function; tests get the packet back later through
        // GetLastPacketSent.
        pPacket->Release();
        return pRequest;
    }

    static std::string TopVia(const CSipPacket& rPacket)
    {
        const CSipHeader* pVia = rPacket.GetHeaderList().Get(eHDR_VIA, nullptr, 1);
        CBlob blob;
        if (pVia != nullptr)
        {
            pVia->Serialize(blob);
        }
        return std::string(reinterpret_cast<const char*>(blob.GetData()), blob.GetSize());
    }

    // The client transactions linger (timer K) before they let their contexts go.
    void EndRequests()
    {
        // Each poll moves the test clock by 500 ms, so a timer of 5 s has run out after ten polls.
        // To be called once the test has ended its requests with End, as contexts that are still
        // referenced keep the count above 0.
        EXPECT_TRUE(PumpUntil([&] {
            m_pClock->AdvanceMs(500);
            return CSipRequestContext::ms_uReqCtxCount.load() == 0;
        }));
    }

    static void End(ISipRequestContext* pRequest)
    {
        // The owner is detached before the reference is dropped, because the context may live on
        // with its transaction and must not call back into the test by then.
        pRequest->ClearEvents();
        pRequest->SetOwner(nullptr);
        pRequest->ReleaseIfRef();
    }

    ISipCoreConfig* m_pConfig = nullptr;
    IEComUnknown* m_apThreads[3] = {nullptr, nullptr, nullptr};
    test_support::CAssertRecorder* m_pAsserts = nullptr;
    CTestClock* m_pClock = nullptr;
    CCoreUser m_user;
    COwner m_owner;
    void* m_opqAddress = nullptr;
    bool m_bStarted = false;
    // Set only by the test that uses persistent connections; TearDown skips its steps for the list
    // when it is null.
    CSipPersistentConnectionList* m_pList = nullptr;
};
}  // namespace

TEST_F(ConnectionSvcWireTest, UdpRequestsLeaveFromTheListeningPortWithAFreshBranchAndRport)
{
    if (!HaveSipp())
    {
        GTEST_SKIP() << "sipp is not installed";
    }
    const uint16_t uLocal = Listen(eUDP);
    CSipViaManagementSvc::ms_bAddRport = true;
    const uint16_t uSippPort = test_support::FreePort(SOCK_DGRAM);
    // Two calls are expected, after which SIPp ends by itself and its exit status can be read.
    CSipp sipp("udp", "uas-via-udp.xml", "u1", uSippPort, 2);
    // A datagram sent before SIPp has bound its port would be lost. With its header line switched
    // off, ss prints something containing a colon only when a socket on this port exists.
    ASSERT_TRUE(PumpUntil([&] {
        return Shell("ss -Hlun 'sport = :" + std::to_string(uSippPort) + "' 2>/dev/null").find(':') !=
               std::string::npos;
    })) << "sipp never listened";
    IPrivateSipContext* pContext = NewContext({&CLSID_CSipViaManagementSvc, &CLSID_CSipSymmetricUdpSvc});
    std::vector<ISipRequestContext*> vecpRequests;
    for (unsigned u = 0; u < 2; ++u)
    {
        vecpRequests.push_back(SendOptions(*pContext, uSippPort, eUDP, u));
        // The next request waits for this answer, so response u belongs to request u and the two
        // can be compared by index below.
        ASSERT_TRUE(PumpUntil([&] { return m_owner.m_vecpResponses.size() == u + 1; })) << "no answer to " << u;
    }
    // SIPp ends with 0 only if its calls have succeeded, and the checks on the Via in its scenario
    // are part of that.
    EXPECT_EQ(0, sipp.Wait()) << "sipp refused a Via; see " << sipp.Dir();
    // The answers came back to the listening socket, the only one the requests used.
    std::set<std::string> setBranches;
    for (size_t u = 0; u < vecpRequests.size(); ++u)
    {
        EXPECT_EQ("127.0.0.1:" + std::to_string(uLocal), Text(m_owner.m_vecpResponses[u]->GetLocalAddr()));
        // Hands out a reference, which is released after the Via has been read.
        const CSipPacket* pSent = vecpRequests[u]->GetLastPacketSent();
        ASSERT_NE(nullptr, pSent);
        const std::string strVia = TopVia(*pSent);
        EXPECT_EQ(0u, strVia.find("SIP/2.0/UDP 127.0.0.1:" + std::to_string(uLocal) + ";branch=")) << strVia;
        // Keeps everything from "branch=" to the end of the Via. What follows the branch is alike
        // in both requests, so two entries in the set mean two different branches.
        setBranches.insert(strVia.substr(strVia.find("branch=")));
        pSent->Release();
        End(vecpRequests[u]);
    }
    EXPECT_EQ(2u, setBranches.size()) << "a new branch per request";
    pContext->ReleaseIfRef();
    EndRequests();
}

TEST_F(ConnectionSvcWireTest, PersistentTcpConnectionByHostCarriesTheContextAndRetriesWhenLost)
{
    if (!HaveSipp())
    {
        GTEST_SKIP() << "sipp is not installed";
    }
    // The list class gets its transport manager before a list is created, and the list exists
    // before it is published to the services.
    CSipPersistentConnectionList::Initialize(*CSipCoreConfig::ms_pTransportMgr);
    m_pList = new CSipPersistentConnectionList();
    CSipPersistentConnectionSvc::Initialize(*m_pList);
    Pump(5);
    const uint16_t uSippPort = test_support::FreePort(SOCK_STREAM);
    // Allows far more calls than the test makes, so SIPp does not end after the second one and is
    // still there to be killed later.
    CSipp sipp("tcp", "uas-options-tcp.xml", "t1", uSippPort, 100);
    ASSERT_TRUE(PumpUntil([&] {
        return Shell("ss -Hltn 'sport = :" + std::to_string(uSippPort) + "' 2>/dev/null").find(':') !=
               std::string::npos;
    })) << "sipp never listened";
    CRecordingConnectionMgr mgr;
    void* opq = nullptr;
    // The handle returned in opq identifies the connection in the events and is needed to
    // terminate it.
    ASSERT_EQ(resS_OK,
              m_pList->Establish(eTCP, CSipPersistentConnectionList::opqLOCAL_ADDRESS_ANY, 0, CString("127.0.0.1"),
                                 uSippPort, &mgr, opq, CSipPersistentConnectionList::eRETRY_DEFAULT, 0));
    ASSERT_TRUE(PumpUntil([&] { return !mgr.m_vecEvents.empty(); }));
    // "established 127.0.0.1:<local port> 127.0.0.1:<sipp port>"
    const std::string strEvent = mgr.m_vecEvents[0];
    const std::string strPrefix = "established 127.0.0.1:";
    const std::string strSuffix = " 127.0.0.1:" + std::to_string(uSippPort);
    ASSERT_EQ(0u, strEvent.find(strPrefix)) << strEvent;
    // The suffix must start exactly its own length before the end, which means that the text ends
    // with it.
    ASSERT_EQ(strEvent.size() - strSuffix.size(), strEvent.rfind(strSuffix)) << strEvent;
    const std::string strLocalPort =
        strEvent.substr(strPrefix.size(), strEvent.size() - strSuffix.size() - strPrefix.size());
    EXPECT_NE("0", strLocalPort) << "the real local port";
    // The event must carry the same handle that Establish gave out.
    EXPECT_EQ(opq, mgr.m_vecHandles[0]);
    mgr.Drain();

    // Two requests of a context: one connection, the Via naming its local end.
    IPrivateSipContext* pContext = NewContext({&CLSID_CSipPersistentConnectionSvc, &CLSID_CSipViaManagementSvc});
    std::vector<ISipRequestContext*> vecpRequests;
    for (unsigned u = 0; u < 2; ++u)
    {
        // Numbers 10 and 11 give the two requests different tags and Call-IDs.
        vecpRequests.push_back(SendOptions(*pContext, uSippPort, eTCP, 10 + u));
        ASSERT_TRUE(PumpUntil([&] { return m_owner.m_vecpResponses.size() == u + 1; })) << "no answer to " << u;
    }
    // One connection after two answers shows that both requests used the established one and that
    // none was opened beside it.
    EXPECT_EQ(1u, ConnectionsTo(uSippPort)) << Shell("ss -tnp");
    for (ISipRequestContext* p : vecpRequests)
    {
        const CSipPacket* pSent = p->GetLastPacketSent();
        EXPECT_EQ(0u, TopVia(*pSent).find("SIP/2.0/TCP 127.0.0.1:" + strLocalPort + ";branch=z9hG4bK"))
            << TopVia(*pSent);
        pSent->Release();
        End(p);
    }
    pContext->ReleaseIfRef();
    EndRequests();

    // Closing it on purpose: the end is reported once the transport has closed it.
    EXPECT_EQ(resSW_SIPCORE_WAIT_ASYNC_RESPONSE, m_pList->Terminate(opq));
    ASSERT_TRUE(PumpUntil([&] { return !mgr.m_vecEvents.empty(); }));
    EXPECT_EQ(std::vector<std::string>{"terminated"}, mgr.Drain());
    // Polled, because ss reports the state of the kernel, which may lag a little behind the event.
    EXPECT_TRUE(PumpUntil([&] { return ConnectionsTo(uSippPort) == 0; }));

    // Losing it: reported, reopened at once, then retried on the backoff schedule.
    ASSERT_EQ(resS_OK,
              m_pList->Establish(eTCP, CSipPersistentConnectionList::opqLOCAL_ADDRESS_ANY, 0, CString("127.0.0.1"),
                                 uSippPort, &mgr, opq, CSipPersistentConnectionList::eRETRY_EXPONENTIAL_BACKOFF, 0));
    ASSERT_TRUE(PumpUntil([&] { return !mgr.m_vecEvents.empty(); }));
    EXPECT_EQ(0u, mgr.Drain()[0].find("established"));
    // Takes away the connection and the listening port together, so the open connection is lost
    // and each attempt to reopen it is refused.
    sipp.Kill();
    ASSERT_TRUE(PumpUntil([&] { return mgr.m_vecEvents.size() >= 2; })) << "lost, then refused at once";
    EXPECT_EQ(0u, mgr.m_vecEvents[0].find("error ")) << mgr.m_vecEvents[0];
    // The refusal of the immediate reopening; the later retries below have to report the same
    // code.
    EXPECT_EQ("error 80008401", mgr.m_vecEvents[1]);
    mgr.Drain();
    // The first 30 s slot went to the immediate reopening.
    for (uint64_t uDelayS : {60, 120, 240, 480, 30})
    {
        // Stops one second short of the retry: for 60 s the clock moves by 59000 ms, and nothing
        // may happen. The last 1000 ms then make it due. Real time spent pumping does not count,
        // as the timers follow the test clock.
        m_pClock->AdvanceMs(uDelayS * 1000 - 1000);
        Pump(20);
        EXPECT_TRUE(mgr.m_vecEvents.empty()) << "nothing before " << uDelayS << " s";
        m_pClock->AdvanceMs(1000);
        EXPECT_TRUE(PumpUntil([&] { return !mgr.m_vecEvents.empty(); })) << "retry after " << uDelayS << " s";
        EXPECT_EQ(std::vector<std::string>{"error 80008401"}, mgr.Drain()) << uDelayS;
    }
    // Waiting for its next retry: removed at once.
    EXPECT_EQ(resS_OK, m_pList->Terminate(opq));
    EXPECT_EQ(std::vector<std::string>{"terminated"}, mgr.Drain());
}

TEST_F(ConnectionSvcWireTest, ResponseGoesToReceivedAndRportNotToAUnicastMaddr)
{
    if (!HaveSipp())
    {
        GTEST_SKIP() << "sipp is not installed";
    }
    const uint16_t uLocal = Listen(eUDP);
    const uint16_t uSippPort = test_support::FreePort(SOCK_DGRAM);
    const std::string strDir = std::string(::testing::TempDir()) + "/sipp-cxsvc-" + std::to_string(getpid()) + "maddr";
    const std::string strCommand = "rm -rf " + strDir + " && mkdir -p " + strDir + " && cd " + strDir +
                                   " && sipp 127.0.0.1:" + std::to_string(uLocal) +
                                   " -sf " KV_TEST_DATA "/sip/sipp/uac-options-maddr.xml -t u1 -i 127.0.0.2 -p " +
                                   std::to_string(uSippPort) +
                                   " -m 1 -trace_msg -nostdin -timeout 10 -timeout_error > sipp.out 2>&1";
    // Set by the helper thread when the command has ended, and polled by the test thread, hence
    // atomic.
    std::atomic<bool> bDone{false};
    int nStatus = -1;
    // system blocks until SIPp has finished, and SIPp waits for an answer from a stack that runs
    // only while it is pumped. The command therefore gets its own thread, and the test thread
    // keeps pumping.
    std::thread peer([&] {
        nStatus = system(strCommand.c_str());
        bDone = true;
    });
    // The 20 s leave room for the 10 s limit of SIPp itself, so the command should have ended one
    // way or the other before this gives up.
    const bool bFinished = PumpUntil([&] { return bDone.load(); }, 20);
    // The status is a plain variable written by the helper thread, so it may be read only after
    // this join.
    peer.join();
    EXPECT_TRUE(bFinished);
    EXPECT_TRUE(WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0) << "sipp got no answer; see " << strDir;
    // The comparison covers the whole list: exactly one answer was sent, to the address and port
    // that SIPp used as its source.
    EXPECT_EQ(std::vector<std::string>{"127.0.0.2:" + std::to_string(uSippPort)}, m_user.m_vecAnsweredTo);
}
