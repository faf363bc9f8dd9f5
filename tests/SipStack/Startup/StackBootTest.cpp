// The stack as the layer above boots it: the initializer, the three threads, start-up, a local
// address listening on UDP, and a SIP context with the user agent and the core services. An
// OPTIONS to SIPp by host name is located through dnsmasq, leaves with the branch and rport Via
// that SIPp checks, and its 200 comes back to the generic service's manager; then the stack
// shuts down. Run twice: on threads pumped by the test, and on three real servicing threads
// (transport, core, resolver), which the thread sanitizer build also runs.
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "Framework/Cap/CList.h"
#include "Framework/ECom/EComFactory.h"
#include "Framework/Resolver/NetworkTools.h"
#include "Framework/ServicingThread/CServicingThread.h"
#include "Framework/ServicingThread/IActivationService.h"
#include "Framework/ServicingThread/IMessageService.h"
#include "Framework/ServicingThread/IMessageServiceMgr.h"
#include "SipStack/SipCore/CSipContext.h"
#include "SipStack/SipCore/CSipCoreConfig.h"
#include "SipStack/SipCore/CSipDialogMatcherList.h"
#include "SipStack/SipCore/CSipRequestContext.h"
#include "SipStack/SipCore/ISipClientTransaction.h"
#include "SipStack/SipCore/ISipCoreUser.h"
#include "SipStack/SipCoreSvc/CSipConnectionBlacklist.h"
#include "SipStack/SipCoreSvc/CSipPersistentConnectionSvc.h"
#include "SipStack/SipCoreSvc/CSipViaManagementSvc.h"
#include "SipStack/SipCoreSvc/ISipConnectionBlacklistSvc.h"
#include "SipStack/SipCoreSvc/ISipDestinationSelectionSvc.h"
#include "SipStack/SipCoreSvc/ISipServerLocationSvc.h"
#include "SipStack/SipParser/CNameAddr.h"
#include "SipStack/SipParser/CSipPacket.h"
#include "SipStack/SipParser/CSipStatusLine.h"
#include "SipStack/SipParser/CUriFactory.h"
#include "SipStack/SipUserAgent/CSipGenericReqCtxCoreSvc.h"
#include "SipStack/SipUserAgent/CSipGenericSvc.h"
#include "SipStack/SipUserAgent/CSipUserAgentSvc.h"
#include "SipStack/SipUserAgent/ISipGenericSvc.h"
#include "SipStack/SipUserAgent/ISipUserAgentSvc.h"
#include "SipStack/Startup/CSipStackInitializer.h"
#include "support/DnsPeers.h"
#include "support/LoopbackPort.h"

namespace
{
// The shutdown flag is atomic because with real threads the callback runs on another thread than
// the waiting test.
class CCoreUser : public ISipCoreUser
{
public:
    void EvOnPacketReceived(const CSipPacket&) override {}
    void EvShutdownCompleted() override { m_bShutdown = true; }
    void EvCommandResult(int nResult, void*) override { m_vecResults.push_back(nResult); }
    std::atomic<bool> m_bShutdown{false};
    // Written on the core thread, read by the test once the count is seen.
    std::vector<int> m_vecResults;
    std::atomic<size_t> m_uResults{0};
};

// Adds the count that tells the test when a result may be read.
class CCountingCoreUser : public CCoreUser
{
public:
    void EvCommandResult(int nResult, void* pOpaque) override
    {
        CCoreUser::EvCommandResult(nResult, pOpaque);
        // Raised after the result has been appended: a reader that sees 1 may read element 0
        // without racing the append.
        ++m_uResults;
    }
};

// Final answers of the generic service, as status codes.
class CGenericMgr : public ISipGenericMgr
{
public:
    void EvRequest(ISipGenericSvc*, ISipServerEventControl*, const CSipPacket&) override {}
    void EvProgress(ISipGenericSvc*, ISipClientEventControl*, const CSipPacket&) override {}
    // Success and failure both lead to Final, so a refused request shows as a wrong status code at
    // once instead of as a timeout. Provisional answers are ignored.
    void EvSuccess(ISipGenericSvc*, ISipClientEventControl* pCtrl, const CSipPacket& r) override { Final(pCtrl, r); }
    void EvFailure(ISipGenericSvc*, ISipClientEventControl* pCtrl, const CSipPacket& r) override { Final(pCtrl, r); }
    std::atomic<unsigned> m_uLastStatus{0};
    std::atomic<unsigned> m_uFinals{0};

private:
    void Final(ISipClientEventControl* pCtrl, const CSipPacket& r)
    {
        m_uLastStatus = r.GetStatusLine()->GetStatusCode();
        // Done with the request: its context may end.
        pCtrl->ClearClientEvents();
        // Raised last, because the test waits on this count and then reads the status; by then the
        // status is stored and the client events are cleared.
        ++m_uFinals;
    }
};

// Runs a function on a servicing thread and waits for it.
class CRunner : public IMessageServiceMgr
{
public:
    // The runner lives on this stack frame, so the post has to be the waiting kind, which the true
    // argument asks for. Waiting also lets the passed function capture the caller's locals by
    // reference.
    static void Run(IEComUnknown* pThread, const std::function<void()>& rfn)
    {
        CRunner runner(rfn);
        IMessageService* pService = nullptr;
        ASSERT_EQ(resS_OK, pThread->QueryIf(&IID_IMessageService, reinterpret_cast<void**>(&pService)));
        EXPECT_EQ(resS_OK, pService->PostMessage(&runner, true, 0, nullptr));
        pService->ReleaseIfRef();
    }
    // There is just one kind of message, so its number and parameters are ignored.
    void EvMessageServiceMgrAwaken(bool, unsigned, CMarshaler*) override { m_fn(); }

private:
    explicit CRunner(const std::function<void()>& rfn) : m_fn(rfn) {}
    std::function<void()> m_fn;
};

bool HaveSipp()
{
    return system("command -v sipp > /dev/null 2>&1") == 0;
}

using test_support::UdpPortTaken;

// The parameter chooses who drives the three servicing threads: false for the test through Pump,
// true for threads of their own.
class StackBootTest : public ::testing::TestWithParam<bool>
{
protected:
    bool RealThreads() const { return GetParam(); }

    void SetUp() override
    {
        ASSERT_EQ(resS_OK, CSipStackInitializer::Initialize());
        ASSERT_EQ(resS_OK, CreateEComInstance(&CLSID_CSipCoreConfig, nullptr, &IID_ISipCoreConfig,
                                              reinterpret_cast<void**>(&m_pConfig)));
        // The order is that of m_apThreads: 0 core, 1 transport, 2 resolver. The setters below and
        // OnCore use the same indexes.
        const char* apszNames[] = {"BootCore", "BootTransport", "BootResolver"};
        for (unsigned u = 0; u < 3; ++u)
        {
            ASSERT_EQ(resS_OK, CreateEComInstance(&CLSID_CServicingThread, nullptr, &IID_IEComUnknown,
                                                  reinterpret_cast<void**>(&m_apThreads[u])));
            // In the pumped variant the objects are left without a thread, and Pump gives them
            // their turns.
            if (RealThreads())
            {
                IActivationService* pActivation = nullptr;
                ASSERT_EQ(resS_OK,
                          m_apThreads[u]->QueryIf(&IID_IActivationService, reinterpret_cast<void**>(&pActivation)));
                // This overload takes a name and a priority and starts a thread; the one used in
                // Pump runs on the caller instead.
                EXPECT_EQ(resS_OK, pActivation->Activate(apszNames[u], 0, CThread::eNORMAL));
                pActivation->ReleaseIfRef();
            }
        }
        Pump();
        ASSERT_EQ(resS_OK, m_pConfig->SetCoreThread(m_apThreads[0]));
        ASSERT_EQ(resS_OK, m_pConfig->SetTransportThread(m_apThreads[1]));
        ASSERT_EQ(resS_OK, m_pConfig->SetDnsResolverThread(m_apThreads[2]));
        ASSERT_EQ(resS_OK, m_pConfig->SetCoreUser(&m_user));
        ASSERT_EQ(resS_OK, m_pConfig->Startup());
        // Tells TearDown that there is a running stack to shut down; any failed step above leaves
        // it false.
        m_bStarted = true;
    }

    void TearDown() override
    {
        if (m_bStarted)
        {
            // The completion arrives on the core user, from a pumped turn or from the core thread,
            // so it is waited for in both variants.
            m_pConfig->ShutdownA();
            EXPECT_TRUE(PumpUntil([&] { return m_user.m_bShutdown.load(); }));
        }
        // Of use to the pumped variant alone, for work still queued after the shutdown; with real
        // threads each round returns at once.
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
        if (m_pConfig != nullptr)
        {
            m_pConfig->ReleaseIfRef();
        }
        // Stays behind the releases above, as the objects come from classes that the rows
        // registered.
        CSipStackInitializer::Finalize();
    }

    void Pump()
    {
        // The objects have threads of their own here; activating them from the test too would
        // bring a second thread into the same services.
        if (RealThreads())
        {
            return;
        }
        for (IEComUnknown* p : m_apThreads)
        {
            IActivationService* pActivation = nullptr;
            if (p != nullptr &&
                QV_SUCCEEDED(p->QueryIf(&IID_IActivationService, reinterpret_cast<void**>(&pActivation))))
            {
                bool bLast = false;
                pActivation->Activate(static_cast<uint64_t>(0), &bLast);
                pActivation->ReleaseIfRef();
            }
        }
    }

    // With real threads this is plain polling every millisecond, so the conditions on callback
    // results read atomics.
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
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    // On the core thread (the test's own when the threads are pumped).
    void OnCore(const std::function<void()>& rfn)
    {
        // The context and its services are used on the core thread, so calls to them go through
        // here. When pumped, the test's thread already plays that part and calls directly; either
        // way the function has finished on return.
        if (RealThreads())
        {
            CRunner::Run(m_apThreads[0], rfn);
        }
        else
        {
            rfn();
        }
    }

    ISipCoreConfig* m_pConfig = nullptr;
    IEComUnknown* m_apThreads[3] = {nullptr, nullptr, nullptr};
    CCountingCoreUser m_user;
    bool m_bStarted = false;
};

// Takes one request through the whole path: name lookup, destination choice, Via handling,
// transport, and the answer back up to the manager. SIPp judges what was sent and the manager's
// status shows what came back.
TEST_P(StackBootTest, OptionsByHostNameLeavesWithBranchAndRportAndComesBack)
{
    if (!HaveSipp())
    {
        GTEST_SKIP() << "sipp is not installed";
    }
    // The start-up built the core services' objects and the configuration reaches them.
    EXPECT_NE(nullptr, m_pConfig->GetPersistentConnectionList());
    // Compares pointers, so the configuration must hand out the very object that the service uses
    // and not an equal one.
    EXPECT_EQ(m_pConfig->GetPersistentConnectionList(), CSipPersistentConnectionSvc::ms_pPersistentConnectionList);
    EXPECT_NE(nullptr, m_pConfig->GetConnectionBlacklistInstance());
    EXPECT_EQ(m_pConfig->GetConnectionBlacklistInstance(), CSipConnectionBlacklist::GetStackInstance());
    EXPECT_EQ(resS_OK, m_pConfig->AddViaRportParam(true));
    // The setting must reach the service's static flag, because the Via that SIPp checks later
    // depends on it.
    EXPECT_TRUE(CSipViaManagementSvc::ms_bAddRport);
    CSipDialogMatcherList matchers;
    m_pConfig->SetDefaultDialogMatcherList(matchers);
    // The finished transaction lingers T4 only: short, so that the stack can go soon after.
    EXPECT_EQ(resS_OK, m_pConfig->SetT4(200));

    const uint16_t uSippPort = test_support::FreePort(SOCK_DGRAM);
    const std::string strConf = std::string(::testing::TempDir()) + "/boot-" + std::to_string(getpid()) + ".conf";
    {
        // The inner scope closes the stream, and so writes the file out, before dnsmasq is started
        // on it.
        std::ofstream conf(strConf);
        conf << "host-record=boot.stack.test.kv,127.0.0.1\n";
    }
    test_support::CDnsmasq dnsmasq(strConf);
    ASSERT_TRUE(dnsmasq.IsReady());
    CList<CSocketAddr> lstServers;
    lstServers.Append(CSocketAddr("127.0.0.1", dnsmasq.GetPort()));
    // From here on the stack's lookups go to the local dnsmasq, whose single record maps the
    // test's host name to 127.0.0.1.
    ASSERT_EQ(resS_OK, ResolverSetServerList(lstServers));

    void* opqAddress = nullptr;
    ASSERT_EQ(resS_OK, m_pConfig->AddLocalAddress(CSocketAddr("127.0.0.1", 0), nullptr, nullptr, opqAddress));
    const uint16_t uLocalPort = test_support::FreePort(SOCK_DGRAM);
    void* opqListen = nullptr;
    ASSERT_EQ(resS_OK, m_pConfig->ListenA(opqAddress, uLocalPort, eUDP, &m_user, nullptr, opqListen));
    // ListenA answers later through the core user; waiting on the atomic count makes the read of
    // the first result below valid in both variants.
    ASSERT_TRUE(PumpUntil([&] { return m_user.m_uResults.load() == 1; }));
    ASSERT_EQ(0, m_user.m_vecResults[0]);

    // The process id alone would not keep the two variants apart when they run in one process, so
    // the suffix does.
    const std::string strDir = std::string(::testing::TempDir()) + "/sipp-boot-" + std::to_string(getpid()) +
                               (RealThreads() ? "-threads" : "-pumped");
    const std::string strCommand = "mkdir -p " + strDir + " && cd " + strDir +
                                   " && sipp -sf " KV_TEST_DATA "/sip/sipp/uas-via-udp.xml -t u1 -i 127.0.0.1 -p " +
                                   std::to_string(uSippPort) +
                                   " -m 1 -nostdin -timeout 20 -timeout_error > sipp.out 2>&1";
    std::atomic<bool> bDone{false};
    int nStatus = -1;
    // system blocks until SIPp exits, so it gets its own thread. The status is stored before the
    // flag is raised and is read after the join.
    std::thread peer([&] {
        nStatus = system(strCommand.c_str());
        bDone = true;
    });
    // Waits for SIPp to own its port, since an earlier datagram would find no receiver, but gives
    // up at once if SIPp has already ended.
    const bool bBound = PumpUntil([&] { return bDone.load() || UdpPortTaken(uSippPort); });

    // The context as the layer above builds it, in the attach order of the services.
    IPrivateSipContext* pContext = nullptr;
    ISipUserAgentSvc* pUa = nullptr;
    ISipGenericSvc* pGeneric = nullptr;
    // Declared outside the function below because the generic service keeps reporting to it after
    // that function has returned.
    CGenericMgr mgr;
    OnCore([&] {
        // An ASSERT in this function leaves only the function, not the test, which is why pGeneric
        // is checked again after it.
        ASSERT_EQ(resS_OK, CreateEComInstance(&CLSID_CSipContext, nullptr, &IID_IPrivateSipContext,
                                              reinterpret_cast<void**>(&pContext)));
        for (const SEComGuid* pClass :
             {&CLSID_CSipUserAgentSvc, &CLSID_CSipGenericSvc, &CLSID_CSipDestinationSelectionSvc,
              &CLSID_CSipServerLocationSvc, &CLSID_CSipViaManagementSvc, &CLSID_CSipConnectionBlacklistSvc})
        {
            EXPECT_EQ(resS_OK, pContext->AttachService(pClass));
        }
        // The context answers for the interfaces of its attached services, so this has to follow
        // the attaching. Each query yields a reference that is released near the end.
        pContext->QueryIf(&IID_ISipUserAgentSvc, reinterpret_cast<void**>(&pUa));
        pContext->QueryIf(&IID_ISipGenericSvc, reinterpret_cast<void**>(&pGeneric));
        ASSERT_NE(nullptr, pUa);
        ASSERT_NE(nullptr, pGeneric);
        EXPECT_EQ(resS_OK, pGeneric->SetManager(&mgr));
        CNameAddr local;
        local.SetSipUri(CString("127.0.0.1"), 0, CString("boot"), CSipUri::eUNSECURE, CString());
        pUa->SetLocalAddr(local);
        CNameAddr remote;
        remote.SetSipUri(CString("boot.stack.test.kv"), 0, CString("probe"), CSipUri::eUNSECURE, CString());
        pUa->SetRemoteAddr(remote);
        // The port is written into the target, so by the usual SIP rules the host is looked up by
        // address and not through SRV records; the one host record is enough.
        const std::string strTarget = "sip:probe@boot.stack.test.kv:" + std::to_string(uSippPort);
        IUri* pUri = nullptr;
        const char* pc = strTarget.c_str();
        ASSERT_TRUE(QV_SUCCEEDED(CUriFactory::ParseUri(IUri::eSPECIAL_CHARACTERS_ALLOWED, pc, pUri)));
        EXPECT_EQ(resS_OK, pUa->SetCurrentTarget(pUri, ISipUserAgentSvc::eREPLACE_TARGET_HEADERS));
        // The parsed URI still belongs to the test after SetCurrentTarget, so it is deleted here.
        delete pUri;
    });
    ASSERT_NE(nullptr, pGeneric);
    if (bBound && !bDone)
    {
        ISipClientTransaction* pTransaction = nullptr;
        // Sending happens on the core thread, and the transaction comes back with a reference that
        // is released there as well.
        OnCore([&] { EXPECT_EQ(resS_OK, pGeneric->SendRequest("OPTIONS", nullptr, nullptr, nullptr, pTransaction)); });
        // Counts final answers of either kind; the status check below tells a 200 from a refusal.
        EXPECT_TRUE(PumpUntil([&] { return mgr.m_uFinals.load() == 1; }, 20));
        EXPECT_EQ(200u, mgr.m_uLastStatus.load());
        OnCore([&] {
            if (pTransaction != nullptr)
            {
                pTransaction->ReleaseIfRef();
            }
        });
    }
    // Outlasts SIPp's own limit of 20 seconds, so that SIPp normally ends by itself and leaves a
    // status.
    const bool bFinished = PumpUntil([&] { return bDone.load(); }, 30);
    peer.join();
    EXPECT_TRUE(bFinished);
    EXPECT_TRUE(bBound) << "sipp never bound its port";
    EXPECT_TRUE(WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0) << "sipp refused the Via; see " << strDir;
    // The service interfaces go first, then the context is cleared and released, all on the thread
    // that created them.
    OnCore([&] {
        pGeneric->ReleaseIfRef();
        pUa->ReleaseIfRef();
        pContext->Clear();
        pContext->ReleaseIfRef();
    });
    // The request's context and its owner end with the transaction, soon after (T4).
    EXPECT_TRUE(PumpUntil([] { return CSipRequestContext::ms_uReqCtxCount == 0; }, 5));
    // Read after the wait above, since the owner goes away together with the request's context;
    // anything left would be a leaked reference.
    EXPECT_EQ(0u, CSipGenericReqCtxCoreSvc::GetInstanceCount());
    remove(strConf.c_str());
    // The configuration file goes in any case, while SIPp's directory is kept after a failure for
    // its output.
    if (WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0)
    {
        system(("rm -rf " + strDir).c_str());
    }
}

// Runs the test body once per value and names the runs Pumped for false and Separate for true, so
// a failure shows which threading it came from.
INSTANTIATE_TEST_SUITE_P(Threads, StackBootTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& r) { return r.param ? "Separate" : "Pumped"; });
}  // namespace
