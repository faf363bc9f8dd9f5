// The whole stack brought up by its initializer, configured and started on loopback, sends
// OPTIONS straight through its transport to a real SIP server (SIPp), which checks the
// User-Agent header that the configured application id gives.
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
#include "Framework/ServicingThread/CServicingThread.h"
#include "Framework/ServicingThread/IActivationService.h"
#include "SipStack/SipCore/CSipCoreConfig.h"
#include "SipStack/SipCore/ISipCoreUser.h"
#include "SipStack/SipParser/CHeaderList.h"
#include "SipStack/SipParser/CRequestLine.h"
#include "SipStack/SipParser/CSipPacket.h"
#include "SipStack/SipTransport/CSipTransportMgr.h"
#include "SipStack/Startup/CSipStackInitializer.h"
#include "support/LoopbackPort.h"

namespace
{
// The callbacks arrive while the test itself pumps the servicing threads, so plain members are
// enough here.
class CCoreUser : public ISipCoreUser
{
public:
    void EvOnPacketReceived(const CSipPacket& rPacket) override
    {
        // Requests are ignored; the tests wait on the number of answers.
        if (rPacket.IsResponse())
        {
            ++m_uResponses;
        }
    }
    void EvShutdownCompleted() override { m_bShutdown = true; }
    void EvCommandResult(int nResult, void*) override { m_vecResults.push_back(nResult); }
    unsigned m_uResponses = 0;
    bool m_bShutdown = false;
    std::vector<int> m_vecResults;
};

// Looks for the port in the UDP socket list that ss prints. If ss cannot be run the answer is
// false, the same as for an unbound port, so a caller that waits on it runs into its own time
// limit.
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
        strOut += acBuffer;
    }
    pclose(pPipe);
    // The trailing space ends the port number: without it, a search for port 506 would also match
    // 5060.
    return strOut.find("127.0.0.1:" + std::to_string(uPort) + " ") != std::string::npos;
}

// An OPTIONS built by the stack (so that it carries the configured identity) around the given
// dialog headers, to go from our listening port to the peer.
CSipPacket* NewOptions(uint16_t uLocalPort, uint16_t uPeerPort, unsigned uCSeq)
{
    // The sequence number goes into both the branch and CSeq, so 1 gives z9hG4bK-ua1 and 2 gives
    // z9hG4bK-ua2, while the Call-ID stays the same and SIPp sees one call. The Via names our
    // listening port, which is where the answer over UDP is sent.
    const std::string strText = "OPTIONS sip:probe@127.0.0.1:" + std::to_string(uPeerPort) +
                                " SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" + std::to_string(uLocalPort) +
                                ";branch=z9hG4bK-ua" + std::to_string(uCSeq) +
                                "\r\nFrom: <sip:probe@127.0.0.1>;tag=ua\r\nTo: <sip:probe@127.0.0.1>\r\n"
                                "Call-ID: user-agent-check@127.0.0.1\r\nCSeq: " +
                                std::to_string(uCSeq) + " OPTIONS\r\nContent-Length: 0\r\n\r\n";
    // The template serves only to turn the text into parsed headers and a request line; the packet
    // that is sent is a second one.
    CSipPacket* pTemplate = new CSipPacket();
    const char* pc = strText.c_str();
    EXPECT_TRUE(QV_SUCCEEDED(pTemplate->AppendRawData(pc, strText.c_str() + strText.size())));
    EXPECT_TRUE(QV_SUCCEEDED(pTemplate->CommitRawDataList(nullptr)));
    // Header list and request line are copied because the template they come from is released just
    // below.
    CSipPacket* pPacket = new CSipPacket(CString("OPTIONS"), new CHeaderList(pTemplate->GetHeaderList()), nullptr);
    pPacket->SetRequestLine(new CRequestLine(*pTemplate->GetRequestLine()));
    pTemplate->Release();
    pPacket->SetLocalAddr(CSocketAddr("127.0.0.1", uLocalPort));
    pPacket->SetPeerAddr(CSocketAddr("127.0.0.1", uPeerPort));
    pPacket->SetTransport(eUDP);
    // The caller receives the reference made by new and has to release it.
    return pPacket;
}

class SipStackUserAgentSippTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Comes first because the component classes created below are registered by the stack's
        // rows.
        ASSERT_EQ(resS_OK, CSipStackInitializer::Initialize());
        ASSERT_EQ(resS_OK, CreateEComInstance(&CLSID_CSipCoreConfig, nullptr, &IID_ISipCoreConfig,
                                              reinterpret_cast<void**>(&m_pConfig)));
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
        // Set last, so that after a failed SetUp the teardown does not wait for the end of a stack
        // that never started.
        m_bStarted = true;
    }

    void TearDown() override
    {
        if (m_bStarted)
        {
            // Only asks for the shutdown; its completion is reported through the core user and
            // needs further pumping to arrive.
            m_pConfig->ShutdownA();
            EXPECT_TRUE(PumpUntil([&] { return m_user.m_bShutdown; }));
        }
        // A few more rounds let work that the shutdown left queued run before the thread objects
        // are released.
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
        // The rows are undone last, after the configuration and the threads made from their
        // classes have been given back.
        CSipStackInitializer::Finalize();
    }

    // Gives each servicing thread object one turn on the calling thread. Slots that are still null
    // are passed over, so it can be called during a partly completed setup.
    void Pump()
    {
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

    // The condition is tested before the clock, so one that already holds returns at once without
    // pumping. Running out of time gives false rather than a failure, leaving the caller to choose
    // how serious that is.
    template <typename F>
    bool PumpUntil(F&& fnCondition, int nSeconds = 10)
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

    ISipCoreConfig* m_pConfig = nullptr;
    IEComUnknown* m_apThreads[3] = {nullptr, nullptr, nullptr};
    CCoreUser m_user;
    bool m_bStarted = false;
};

// Both requests go to a single SIPp run, whose scenario judges the headers; its exit status is the
// verdict and the answers counted here show that the exchange completed.
TEST_F(SipStackUserAgentSippTest, SippSeesTheApplicationIdWithTheStackVersionThenWithout)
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
    // ListenA reports its outcome later through EvCommandResult, so the first recorded result
    // belongs to it.
    ASSERT_TRUE(PumpUntil([&] { return m_user.m_vecResults.size() == 1; }));
    ASSERT_EQ(0, m_user.m_vecResults[0]);

    const uint16_t uPeerPort = test_support::FreePort(SOCK_DGRAM);
    const std::string strDir = std::string(::testing::TempDir()) + "/sipp-ua-" + std::to_string(getpid());
    // The run ends after one call, or with an error after 20 seconds, so the thread waiting for it
    // does not hang when a request goes missing.
    const std::string strCommand = "mkdir -p " + strDir + " && cd " + strDir +
                                   " && sipp -sf " KV_TEST_DATA "/sip/sipp/uas-user-agent.xml -t u1 -i 127.0.0.1 -p " +
                                   std::to_string(uPeerPort) +
                                   " -m 1 -nostdin -timeout 20 -timeout_error > sipp.out 2>&1";
    std::atomic<bool> bDone{false};
    int nStatus = -1;
    // system blocks until SIPp exits, hence a thread of its own while the test goes on pumping.
    // The status is written before the flag and read after the join.
    std::thread peer([&] {
        nStatus = system(strCommand.c_str());
        bDone = true;
    });
    // A datagram sent before SIPp has bound its port would be lost. The flag ends the wait early
    // when SIPp fails at its start.
    const bool bBound = PumpUntil([&] { return bDone.load() || UdpPortBound(uPeerPort); });

    ASSERT_EQ(resS_OK, m_pConfig->SetApplicationId(CString("Probe"), nullptr));
    if (bBound && !bDone)
    {
        // Built after the application id was set, because the packet takes the identity when it is
        // constructed.
        CSipPacket* pFirst = NewOptions(uLocalPort, uPeerPort, 1);
        CSipCoreConfig::ms_pTransportMgr->SendA(*pFirst, nullptr, nullptr);
        pFirst->Release();
        // The answer comes back through the transport to the core user: no transaction took it.
        EXPECT_TRUE(PumpUntil([&] { return m_user.m_uResponses == 1 || bDone.load(); }));

        // For the same reason the second packet is created after this change: it must carry the id
        // without the version.
        ASSERT_EQ(resS_OK, m_pConfig->AddStackVersionToId(false));
        CSipPacket* pSecond = NewOptions(uLocalPort, uPeerPort, 2);
        CSipCoreConfig::ms_pTransportMgr->SendA(*pSecond, nullptr, nullptr);
        pSecond->Release();
        EXPECT_TRUE(PumpUntil([&] { return m_user.m_uResponses == 2 || bDone.load(); }));
    }
    // Longer than SIPp's own 20 seconds, so its timeout strikes first and leaves an exit status to
    // judge.
    const bool bFinished = PumpUntil([&] { return bDone.load(); }, 30);
    peer.join();
    ASSERT_TRUE(bFinished);
    EXPECT_TRUE(bBound) << "sipp never bound its port";
    EXPECT_TRUE(WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0) << "sipp saw another User-Agent; see " << strDir;
    // SIPp may end before its last answer has come through our threads.
    EXPECT_TRUE(PumpUntil([&] { return m_user.m_uResponses == 2; }, 5)) << m_user.m_uResponses;
    // On failure the directory stays, since sipp.out in it holds SIPp's account of what went
    // wrong.
    if (WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0)
    {
        system(("rm -rf " + strDir).c_str());
    }
}
}  // namespace
