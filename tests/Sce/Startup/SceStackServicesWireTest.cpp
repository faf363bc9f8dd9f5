// The engine's two stack services in a real SIP context of the started engine, beside the
// generic service, against SIPp answering four MESSAGEs 401, 407, 403 and 200: only the two
// challenges are reported as such, every response is observed and reaches the generic service.
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Sce/SceStackServices/ISipGenericClientAuthenticationSvc.h"
#include "Sce/SceStackServices/ISipPacketObserverSvc.h"
#include "SipStack/SipCore/CSipContext.h"
#include "SipStack/SipCore/CSipRequestContext.h"
#include "SipStack/SipCore/ISipClientEventControl.h"
#include "SipStack/SipCore/ISipClientTransaction.h"
#include "SipStack/SipCoreSvc/CSipViaManagementSvc.h"
#include "SipStack/SipCoreSvc/ISipConnectionBlacklistSvc.h"
#include "SipStack/SipCoreSvc/ISipDestinationSelectionSvc.h"
#include "SipStack/SipCoreSvc/ISipServerLocationSvc.h"
#include "SipStack/SipParser/CNameAddr.h"
#include "SipStack/SipParser/CSipStatusLine.h"
#include "SipStack/SipParser/CUriFactory.h"
#include "SipStack/SipUserAgent/ISipGenericSvc.h"
#include "SipStack/SipUserAgent/ISipUserAgentSvc.h"
#include "support/SceEngineHarness.h"

namespace
{
using sce_test::CSceEngineHarness;

bool UdpPortTaken(uint16_t uPort)
{
    const int nSocket = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in stAddr{};
    stAddr.sin_family = AF_INET;
    stAddr.sin_port = htons(uPort);
    stAddr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool bTaken = bind(nSocket, reinterpret_cast<sockaddr*>(&stAddr), sizeof(stAddr)) != 0;
    close(nSocket);
    return bTaken;
}

// Stands for the engine's authentication manager, the packet observer's manager and the layer
// above the generic service at once; every event in arrival order.
class CRecorder : public ISipGenericClientAuthenticationMgr, public ISipPacketObserverSvcMgr, public ISipGenericMgr
{
public:
    void EvChallenged(ISipGenericClientAuthenticationSvc*, ISipClientEventControl* pCtrl, const CSipPacket& r) override
    {
        Log("challenged", r);
        // No credentials here: the response goes on to the generic service as it is.
        pCtrl->CallNextClientEvent();
    }
    void EvRequestReceived(ISipPacketObserverSvc*, ISipServerEventControl*, const CSipPacket&) override {}
    void EvResponseReceived(ISipPacketObserverSvc*, ISipClientEventControl* pCtrl, const CSipPacket& r) override
    {
        Log("observed", r);
        pCtrl->CallNextClientEvent();
    }
    void EvRequest(ISipGenericSvc*, ISipServerEventControl*, const CSipPacket&) override {}
    void EvProgress(ISipGenericSvc*, ISipClientEventControl*, const CSipPacket&) override {}
    void EvSuccess(ISipGenericSvc*, ISipClientEventControl* pCtrl, const CSipPacket& r) override { Final(pCtrl, r); }
    void EvFailure(ISipGenericSvc*, ISipClientEventControl* pCtrl, const CSipPacket& r) override { Final(pCtrl, r); }

    std::vector<std::string> Events(const std::string& rstrKind)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<std::string> vec;
        for (const std::string& r : m_vecLog)
        {
            if (r.rfind(rstrKind + " ", 0) == 0)
            {
                vec.push_back(r.substr(rstrKind.size() + 1));
            }
        }
        return vec;
    }
    std::atomic<unsigned> m_uFinals{0};

private:
    void Log(const char* psz, const CSipPacket& r)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_vecLog.push_back(std::string(psz) + " " + std::to_string(r.GetStatusLine()->GetStatusCode()));
    }
    void Final(ISipClientEventControl* pCtrl, const CSipPacket& r)
    {
        Log("final", r);
        // Done with the request: its context may end.
        pCtrl->ClearClientEvents();
        ++m_uFinals;
    }
    std::mutex m_mutex;
    std::vector<std::string> m_vecLog;
};

class SceStackServicesWireTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(m_engine.SetUp()); }
    void TearDown() override { m_engine.TearDown(); }

    CSceEngineHarness m_engine;
};

TEST_F(SceStackServicesWireTest, OnlyThe401AndThe407FromSippAreReportedAsChallenges)
{
    if (system("command -v sipp >/dev/null 2>&1") != 0)
    {
        GTEST_SKIP() << "sipp is not installed";
    }
    ASSERT_EQ(resS_OK, m_engine.Startup());
    ASSERT_NE(0u, m_engine.ListenUdp());
    const uint16_t uSippPort = test_support::FreePort(SOCK_DGRAM);
    const std::string strDir = std::string(::testing::TempDir()) + "/sipp-sce-challenges-" + std::to_string(getpid());
    const std::string strCommand = "mkdir -p " + strDir + " && cd " + strDir +
                                   " && sipp -sf " KV_TEST_DATA "/sip/sipp/uas-message-challenges.xml -t u1 -i "
                                   "127.0.0.1 -p " +
                                   std::to_string(uSippPort) +
                                   " -m 1 -nostdin -timeout 20 -timeout_error -trace_err > sipp.out 2>&1";
    std::atomic<bool> bDone{false};
    int nStatus = -1;
    std::thread peer([&] {
        nStatus = system(strCommand.c_str());
        bDone = true;
    });
    const bool bBound = CSceEngineHarness::WaitUntil([&] { return bDone.load() || UdpPortTaken(uSippPort); });

    IPrivateSipContext* pContext = nullptr;
    ISipUserAgentSvc* pUa = nullptr;
    ISipGenericSvc* pGeneric = nullptr;
    ISipGenericClientAuthenticationSvc* pAuth = nullptr;
    ISipPacketObserverSvc* pObserver = nullptr;
    CRecorder recorder;
    m_engine.Run([&] {
        ASSERT_EQ(resS_OK, CreateEComInstance(&CLSID_CSipContext, nullptr, &IID_IPrivateSipContext,
                                              reinterpret_cast<void**>(&pContext)));
        for (const SEComGuid* pClass :
             {&CLSID_CSipUserAgentSvc, &CLSID_CSipGenericSvc, &CLSID_CSipPacketObserverSvc,
              &CLSID_CSipGenericClientAuthenticationSvc, &CLSID_CSipDestinationSelectionSvc,
              &CLSID_CSipServerLocationSvc, &CLSID_CSipViaManagementSvc, &CLSID_CSipConnectionBlacklistSvc})
        {
            EXPECT_EQ(resS_OK, pContext->AttachService(pClass));
        }
        pContext->QueryIf(&IID_ISipUserAgentSvc, reinterpret_cast<void**>(&pUa));
        pContext->QueryIf(&IID_ISipGenericSvc, reinterpret_cast<void**>(&pGeneric));
        pContext->QueryIf(&IID_ISipGenericClientAuthenticationSvc, reinterpret_cast<void**>(&pAuth));
        pContext->QueryIf(&IID_ISipPacketObserverSvc, reinterpret_cast<void**>(&pObserver));
        ASSERT_TRUE(pUa != nullptr && pGeneric != nullptr && pAuth != nullptr && pObserver != nullptr);
        EXPECT_EQ(resS_OK, pGeneric->SetManager(&recorder));
        EXPECT_EQ(resS_OK, pAuth->SetManager(&recorder));
        EXPECT_EQ(resS_OK, pObserver->SetManager(&recorder));
        CNameAddr local;
        local.SetSipUri(CString("127.0.0.1"), 0, CString("alice"), CSipUri::eUNSECURE, CString());
        pUa->SetLocalAddr(local);
        CNameAddr remote;
        remote.SetSipUri(CString("127.0.0.1"), 0, CString("bob"), CSipUri::eUNSECURE, CString());
        pUa->SetRemoteAddr(remote);
        const std::string strTarget = "sip:bob@127.0.0.1:" + std::to_string(uSippPort);
        IUri* pUri = nullptr;
        const char* pc = strTarget.c_str();
        ASSERT_TRUE(QV_SUCCEEDED(CUriFactory::ParseUri(IUri::eSPECIAL_CHARACTERS_ALLOWED, pc, pUri)));
        EXPECT_EQ(resS_OK, pUa->SetCurrentTarget(pUri, ISipUserAgentSvc::eREPLACE_TARGET_HEADERS));
        delete pUri;
    });
    ASSERT_NE(nullptr, pObserver);
    if (bBound && !bDone)
    {
        // One MESSAGE at a time: SIPp answers them in its scenario's order.
        for (unsigned u = 1; u <= 4; ++u)
        {
            ISipClientTransaction* pTransaction = nullptr;
            m_engine.Run([&] {
                EXPECT_EQ(resS_OK, pGeneric->SendRequest("MESSAGE", nullptr, nullptr, nullptr, pTransaction));
            });
            EXPECT_TRUE(CSceEngineHarness::WaitUntil([&] { return recorder.m_uFinals.load() >= u; }, 20)) << u;
            m_engine.Run([&] {
                if (pTransaction != nullptr)
                {
                    pTransaction->ReleaseIfRef();
                }
            });
        }
    }
    const bool bFinished = CSceEngineHarness::WaitUntil([&] { return bDone.load(); }, 30);
    peer.join();
    EXPECT_TRUE(bFinished);
    EXPECT_TRUE(bBound) << "sipp never bound its port";
    EXPECT_TRUE(WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0) << "see " << strDir;

    EXPECT_EQ((std::vector<std::string>{"401", "407"}), recorder.Events("challenged"));
    EXPECT_EQ((std::vector<std::string>{"401", "407", "403", "200"}), recorder.Events("observed"));
    EXPECT_EQ((std::vector<std::string>{"401", "407", "403", "200"}), recorder.Events("final"));

    m_engine.Run([&] {
        pObserver->ReleaseIfRef();
        pAuth->ReleaseIfRef();
        pGeneric->ReleaseIfRef();
        pUa->ReleaseIfRef();
        pContext->Clear();
        pContext->ReleaseIfRef();
    });
    EXPECT_TRUE(CSceEngineHarness::WaitUntil([] { return CSipRequestContext::ms_uReqCtxCount == 0; }, 5));
    if (WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0)
    {
        system(("rm -rf " + strDir).c_str());
    }
}
}  // namespace
