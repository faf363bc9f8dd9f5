// The engine's two stack services in a real SIP context of the started engine, beside the
// generic service, against SIPp: of 401, 407, 403 and 200 only the two challenges are reported
// as such, every response is observed and reaches the generic service; challenges from the wire
// go on to the account's authentication.
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Framework/ECom/CEComUnknown.h"
#include "Sce/SceCoreComponents/CSceUserConfig.h"
#include "Sce/SceCoreComponents/IPrivateSceAuthentication.h"
#include "Sce/SceCoreComponents/ISceUserAuthentication.h"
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
#include "support/SippRunSupport.h"
#include "SipStack/SipUserAgent/ISipGenericSvc.h"
#include "SipStack/SipUserAgent/ISipUserAgentSvc.h"
#include "support/LoopbackPort.h"
#include "support/SceEngineHarness.h"

namespace
{
using sce_test::CSceEngineHarness;

using test_support::UdpPortTaken;

// Stands for the engine's authentication manager, the packet observer's manager and the layer
// above the generic service at once; every event in arrival order.
class CRecorder : public ISipGenericClientAuthenticationMgr, public ISipPacketObserverSvcMgr, public ISipGenericMgr
{
public:
    void EvChallenged(ISipGenericClientAuthenticationSvc*, ISipClientEventControl* pCtrl, const CSipPacket& r) override
    {
        Log("challenged", r);
        // The hook runs while the packet is still in hand, before the response moves on to the
        // generic service; an empty hook is skipped.
        if (m_pfnOnChallenge)
        {
            m_pfnOnChallenge(r);
        }
        // No credentials here: the response goes on to the generic service as it is.
        pCtrl->CallNextClientEvent();
    }
    void EvRequestReceived(ISipPacketObserverSvc*, ISipServerEventControl*, const CSipPacket&) override {}
    // Logs first and then passes the response on: this service sits in the chain before the
    // generic one, so without CallNextClientEvent no final would be counted and SendMessages would
    // wait in vain.
    void EvResponseReceived(ISipPacketObserverSvc*, ISipClientEventControl* pCtrl, const CSipPacket& r) override
    {
        Log("observed", r);
        pCtrl->CallNextClientEvent();
    }
    void EvRequest(ISipGenericSvc*, ISipServerEventControl*, const CSipPacket&) override {}
    // Provisional responses are neither logged nor counted, so m_uFinals moves only with a final
    // response.
    void EvProgress(ISipGenericSvc*, ISipClientEventControl*, const CSipPacket&) override {}
    void EvSuccess(ISipGenericSvc*, ISipClientEventControl* pCtrl, const CSipPacket& r) override { Final(pCtrl, r); }
    void EvFailure(ISipGenericSvc*, ISipClientEventControl* pCtrl, const CSipPacket& r) override { Final(pCtrl, r); }

    // Picks the entries of one kind and returns their status codes in arrival order. The space
    // belongs to the match: for "challenged" the entry "challenged 401" matches and substr(11)
    // leaves "401".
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
    // Raised in the service callbacks and polled by SendMessages outside m_engine.Run, hence
    // atomic.
    std::atomic<unsigned> m_uFinals{0};
    // Has no lock of its own, so it is set before the first request goes out and reset after SIPp
    // has finished.
    std::function<void(const CSipPacket&)> m_pfnOnChallenge;

private:
    // The packet must be a response, as the status line is used without a check.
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
        // Counted last: whoever sees the new count also finds the log entry, and the client events
        // are already cleared.
        ++m_uFinals;
    }
    std::mutex m_mutex;
    std::vector<std::string> m_vecLog;
};

// A component challenged on the wire as the engine's components report it to the user's
// authentication: service "SIP", the realm of the challenge, the status code as its opaque.
class CChallengeSource : public CEComUnknown, public IPrivateSceChallengeSource
{
public:
    CChallengeSource() : CEComUnknown(nullptr) {}
    ECOM_OWN_UNKNOWN_METHODS
    QvResult SetCredentials(const CString& rstrRealm, const CString& rstrUser, const CString& rstrPassword,
                            void* pOpaque) override
    {
        // The opaque pointer is printed as the number it carries, so the answer to a 407 reads
        // "set kavelo.test alice/secret 407".
        m_vecLog.push_back(std::string("set ") + rstrRealm.CStr() + " " + rstrUser.CStr() + "/" + rstrPassword.CStr() +
                           " " + std::to_string(reinterpret_cast<uintptr_t>(pOpaque)));
        return resS_OK;
    }
    void CancelAuthentication(const CString& rstrRealm, void* pOpaque) override
    {
        m_vecLog.push_back(std::string("cancel ") + rstrRealm.CStr() + " " +
                           std::to_string(reinterpret_cast<uintptr_t>(pOpaque)));
    }
    // Called from the recorder's hook; m_pAuth must be set by then. A failed ASSERT leaves only
    // this method, so the challenge is not reported but the response still goes on to the generic
    // service.
    void OnChallenge(const CSipPacket& r)
    {
        const unsigned uCode = r.GetStatusLine()->GetStatusCode();
        // A 407 carries its challenge in Proxy-Authenticate; any other code is looked up in
        // WWW-Authenticate.
        const CSipHeader* pHeader =
            r.GetHeaderList().Get(uCode == 407 ? eHDR_PROXY_AUTHENTICATE : eHDR_WWW_AUTHENTICATE, nullptr, 1);
        QvResult res = resS_OK;
        // A missing header also ends up as a null realm, so the one assertion below covers both
        // the header and its parameter.
        const CToken* pRealm = pHeader != nullptr ? pHeader->GetParam("realm", &res) : nullptr;
        ASSERT_NE(nullptr, pRealm) << uCode;
        std::string strRealm = pRealm->CStr();
        // The parameter may keep the quotes of its quoted string, while the account's realm has
        // none: 13 characters with quotes become substr(1, 11), "kavelo.test". The size check
        // keeps a lone quote from counting as both ends.
        if (strRealm.size() >= 2 && strRealm.front() == '"' && strRealm.back() == '"')
        {
            strRealm = strRealm.substr(1, strRealm.size() - 2);
        }
        // The status code travels as a pointer value that is never dereferenced here; it comes
        // back in SetCredentials or CancelAuthentication and tells which challenge is meant.
        m_pAuth->EvCredentialsRequired(this, CString("SIP"), CString(strRealm.c_str()),
                                       reinterpret_cast<void*>(static_cast<uintptr_t>(uCode)));
    }
    // Filled by QueryIf in the test, which also releases it; this class does not.
    IPrivateSceAuthentication* m_pAuth = nullptr;
    // Has no lock, so the test reads and clears it only inside m_engine.Run.
    std::vector<std::string> m_vecLog;
};

// Stands for the application above the account's authentication: it notes which realm and service
// are reported and supplies no credentials itself, so that the test decides when the answer comes.
class CUserAuthMgr : public ISceUserAuthenticationMgr
{
public:
    void EvChallenged(ISceUserAuthentication*, const CString& rstrRealm, const CString& rstrService) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_vecLog.push_back(std::string("challenged ") + rstrRealm.CStr() + " " + rstrService.CStr());
    }
    // Returns a copy made under the lock, so the test can compare it outside m_engine.Run.
    std::vector<std::string> Log()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_vecLog;
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_vecLog;
};

// Holds one engine, one SIPp run and one SIP context per test. The order is Start, SendMessages,
// WaitForSipp and then the recorder's logs; TearDown lets go of what Start obtained.
class SceStackServicesWireTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(m_engine.SetUp()); }
    void TearDown() override
    {
        // A test skipped for want of SIPp never created a context, so there is nothing to release.
        if (m_pContext != nullptr)
        {
            m_engine.Run([&] {
                // Each of the four interfaces came from QueryIf with its own reference; these go
                // first, then the context is cleared and its own reference dropped.
                m_pObserver->ReleaseIfRef();
                m_pAuth->ReleaseIfRef();
                m_pGeneric->ReleaseIfRef();
                m_pUa->ReleaseIfRef();
                m_pContext->Clear();
                m_pContext->ReleaseIfRef();
            });
            // Request contexts may outlast the release above, so the engine is shut down only
            // after they are gone or the wait runs out. The counter is static: a leftover would
            // also show in the next test.
            EXPECT_TRUE(CSceEngineHarness::WaitUntil([] { return CSipRequestContext::ms_uReqCtxCount == 0; }, 5));
        }
        m_engine.TearDown();
    }

    // Starts the engine and SIPp, then builds the context: the generic service, the engine's two
    // services, and the stack's services that route and Via the requests. False when skipped.
    bool Start(const char* pszScenario)
    {
        // The shell's "command -v" fails when sipp is not on the path. Asking before Startup means
        // a skipped test has started neither the engine nor a peer thread.
        if (system("command -v sipp >/dev/null 2>&1") != 0)
        {
            return false;
        }
        EXPECT_EQ(resS_OK, m_engine.Startup());
        EXPECT_NE(0u, m_engine.ListenUdp());
        const uint16_t uSippPort = test_support::FreePort(SOCK_DGRAM);
        sce_sipp_test::StartSippThread(pszScenario, uSippPort, m_strDir, m_peer, m_nStatus, m_bDone);
        // Waits until SIPp holds its port, since a MESSAGE sent earlier would find no listener. An
        // early end of SIPp also stops the wait, so m_bBound alone does not prove that it is
        // running.
        m_bBound = CSceEngineHarness::WaitUntil([&] { return m_bDone.load() || UdpPortTaken(uSippPort); });
        m_engine.Run([&] {
            ASSERT_EQ(resS_OK, CreateEComInstance(&CLSID_CSipContext, nullptr, &IID_IPrivateSipContext,
                                                  reinterpret_cast<void**>(&m_pContext)));
            // The first four are fetched by QueryIf below; the other four only have to be
            // attached, and no pointer to them is kept.
            for (const SEComGuid* pClass :
                 {&CLSID_CSipUserAgentSvc, &CLSID_CSipGenericSvc, &CLSID_CSipPacketObserverSvc,
                  &CLSID_CSipGenericClientAuthenticationSvc, &CLSID_CSipDestinationSelectionSvc,
                  &CLSID_CSipServerLocationSvc, &CLSID_CSipViaManagementSvc, &CLSID_CSipConnectionBlacklistSvc})
            {
                EXPECT_EQ(resS_OK, m_pContext->AttachService(pClass));
            }
            m_pContext->QueryIf(&IID_ISipUserAgentSvc, reinterpret_cast<void**>(&m_pUa));
            m_pContext->QueryIf(&IID_ISipGenericSvc, reinterpret_cast<void**>(&m_pGeneric));
            m_pContext->QueryIf(&IID_ISipGenericClientAuthenticationSvc, reinterpret_cast<void**>(&m_pAuth));
            m_pContext->QueryIf(&IID_ISipPacketObserverSvc, reinterpret_cast<void**>(&m_pObserver));
            // The members start as null and the QueryIf results are not looked at, so this is
            // where a missing service shows.
            ASSERT_TRUE(m_pUa != nullptr && m_pGeneric != nullptr && m_pAuth != nullptr && m_pObserver != nullptr);
            EXPECT_EQ(resS_OK, m_pGeneric->SetManager(&m_recorder));
            EXPECT_EQ(resS_OK, m_pAuth->SetManager(&m_recorder));
            EXPECT_EQ(resS_OK, m_pObserver->SetManager(&m_recorder));
            CNameAddr local;
            local.SetSipUri(CString("127.0.0.1"), 0, CString("alice"), CSipUri::eUNSECURE, CString());
            m_pUa->SetLocalAddr(local);
            CNameAddr remote;
            remote.SetSipUri(CString("127.0.0.1"), 0, CString("bob"), CSipUri::eUNSECURE, CString());
            m_pUa->SetRemoteAddr(remote);
            const std::string strTarget = "sip:bob@127.0.0.1:" + std::to_string(uSippPort);
            IUri* pUri = nullptr;
            const char* pc = strTarget.c_str();
            ASSERT_TRUE(QV_SUCCEEDED(CUriFactory::ParseUri(IUri::eSPECIAL_CHARACTERS_ALLOWED, pc, pUri)));
            EXPECT_EQ(resS_OK, m_pUa->SetCurrentTarget(pUri, ISipUserAgentSvc::eREPLACE_TARGET_HEADERS));
            // The parsed URI still belongs to this function after the target is set.
            delete pUri;
        });
        // An ASSERT inside the lambda leaves only the lambda, so the outcome is checked again
        // here.
        return m_pContext != nullptr && m_pObserver != nullptr;
    }

    // One MESSAGE at a time, each waiting for its final response: SIPp answers in its order.
    void SendMessages(unsigned uCount)
    {
        // Both flags count: m_bBound is also true when SIPp ended before binding, and then m_bDone
        // is set. WaitForSipp reports the failure.
        if (!m_bBound || m_bDone)
        {
            return;
        }
        for (unsigned u = 1; u <= uCount; ++u)
        {
            // Fresh in each round, so a failed send leaves null and the release below is skipped.
            ISipClientTransaction* pTransaction = nullptr;
            m_engine.Run([&] {
                EXPECT_EQ(resS_OK, m_pGeneric->SendRequest("MESSAGE", nullptr, nullptr, nullptr, pTransaction));
            });
            // The count runs over the whole test: the third MESSAGE waits for 3 finals, not for 1.
            // A timeout is recorded, and the loop goes on.
            EXPECT_TRUE(CSceEngineHarness::WaitUntil([&] { return m_recorder.m_uFinals.load() >= u; }, 20)) << u;
            m_engine.Run([&] {
                if (pTransaction != nullptr)
                {
                    pTransaction->ReleaseIfRef();
                }
            });
        }
    }

    void WaitForSipp()
    {
        // The result is kept because after the join the peer has ended in any case. The join comes
        // before the checks, as a std::thread destroyed while joinable ends the process.
        const bool bFinished = CSceEngineHarness::WaitUntil([&] { return m_bDone.load(); }, 30);
        m_peer.join();
        EXPECT_TRUE(bFinished);
        EXPECT_TRUE(m_bBound) << "sipp never bound its port";
        // The exit status has a meaning only after a normal exit. The start value -1 does not read
        // as one, so a status that was never written counts as failed.
        const bool bPassed = WIFEXITED(m_nStatus) && WEXITSTATUS(m_nStatus) == 0;
        EXPECT_TRUE(bPassed) << "see " << m_strDir;
        // After a failure the directory stays, because the message above points to it.
        if (bPassed)
        {
            system(("rm -rf " + m_strDir).c_str());
        }
    }

    CSceEngineHarness m_engine;
    CRecorder m_recorder;
    IPrivateSipContext* m_pContext = nullptr;
    ISipUserAgentSvc* m_pUa = nullptr;
    ISipGenericSvc* m_pGeneric = nullptr;
    ISipGenericClientAuthenticationSvc* m_pAuth = nullptr;
    ISipPacketObserverSvc* m_pObserver = nullptr;
    std::thread m_peer;
    // Set for the peer thread's end and polled from the test's thread, hence atomic.
    std::atomic<bool> m_bDone{false};
    bool m_bBound = false;
    int m_nStatus = -1;
    std::string m_strDir;
};

TEST_F(SceStackServicesWireTest, OnlyThe401AndThe407FromSippAreReportedAsChallenges)
{
    if (!Start("uas-message-challenges"))
    {
        GTEST_SKIP() << "sipp is not installed";
    }
    // One MESSAGE for each of the four answers compared below. The 403 is a failure too, so its
    // absence from "challenged" shows that the service selects by code and not by failure.
    SendMessages(4);
    WaitForSipp();
    EXPECT_EQ((std::vector<std::string>{"401", "407"}), m_recorder.Events("challenged"));
    EXPECT_EQ((std::vector<std::string>{"401", "407", "403", "200"}), m_recorder.Events("observed"));
    EXPECT_EQ((std::vector<std::string>{"401", "407", "403", "200"}), m_recorder.Events("final"));
}

// The challenges from the wire handed to the account's authentication: its realm is reported
// once, one answer serves both challenges in order, the foreign realm is cancelled unreported.
TEST_F(SceStackServicesWireTest, ChallengesOfOneRealmAreReportedOnceAndAForeignRealmIsCancelled)
{
    if (!Start("uas-message-challenges-realms"))
    {
        GTEST_SKIP() << "sipp is not installed";
    }
    ISceUserConfig* pUser = nullptr;
    ISceUserAuthentication* pUserAuth = nullptr;
    CUserAuthMgr userMgr;
    CChallengeSource source;
    m_engine.Run([&] {
        ASSERT_EQ(resS_OK, CreateEComInstance(&CLSID_CSceUserConfig, nullptr, &IID_ISceUserConfig,
                                              reinterpret_cast<void**>(&pUser)));
        CNameAddr address;
        address.SetSipUri(CString("kavelo.test"), 0, CString("alice"), CSipUri::eUNSECURE, CString());
        pUser->SetUserAddress(address);
        pUser->QueryIf(&IID_ISceUserAuthentication, reinterpret_cast<void**>(&pUserAuth));
        pUser->QueryIf(&IID_IPrivateSceAuthentication, reinterpret_cast<void**>(&source.m_pAuth));
        ASSERT_TRUE(pUserAuth != nullptr && source.m_pAuth != nullptr);
        EXPECT_EQ(resS_OK, pUserAuth->SetManager(&userMgr));
    });
    // The ASSERT inside the lambda did not leave the test, so the pointer the hook relies on is
    // checked again.
    ASSERT_NE(nullptr, source.m_pAuth);
    m_recorder.m_pfnOnChallenge = [&](const CSipPacket& r) { source.OnChallenge(r); };
    SendMessages(3);
    WaitForSipp();
    EXPECT_EQ((std::vector<std::string>{"401", "407", "401"}), m_recorder.Events("challenged"));
    EXPECT_EQ(std::vector<std::string>{"challenged kavelo.test SIP"}, userMgr.Log());
    m_engine.Run([&] {
        // No credentials exist yet, so there is no "set" entry; the 401 is the opaque of the third
        // challenge, the foreign one. Clearing the log leaves only what AddCredentials causes for
        // the next comparison.
        EXPECT_EQ(std::vector<std::string>{"cancel foreign.test 401"}, source.m_vecLog);
        source.m_vecLog.clear();
        pUserAuth->AddCredentials(CString("kavelo.test"), CString("alice"), CString("secret"), CString("SIP"));
        EXPECT_EQ((std::vector<std::string>{"set kavelo.test alice/secret 401", "set kavelo.test alice/secret 407"}),
                  source.m_vecLog);
        source.m_pAuth->ReleaseIfRef();
        pUserAuth->ReleaseIfRef();
        pUser->ReleaseIfRef();
    });
    // The hook refers to the local source, while the recorder lives on into TearDown.
    m_recorder.m_pfnOnChallenge = nullptr;
}
}  // namespace
