// Users' persistent TLS connections over the started stack's own persistent connection list,
// against openssl s_server on 127.0.0.1: sharing by Route host and port, and the name a numeric
// Route makes the peer prove.
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Framework/Kernel/CTestClock.h"
#include "Framework/Pki/CCertificate.h"
#include "Framework/Resolver/NetworkTools.h"
#include "Framework/Tls/CTlsContext.h"
#include "support/TlsTestSupport.h"
#include "Sce/SceCoreComponents/CScePersistentConnectionList.h"
#include "Sce/SceCoreComponents/CSceOodRequestSender.h"
#include "Sce/SceCoreComponents/CSceUserConfig.h"
#include "Sce/SceCoreComponents/ISceUserSecurityConfig.h"
#include "SipStack/SipParser/CNameAddr.h"
#include "SipStack/SipParser/CSipHeader.h"
#include "SipStack/SipParser/CUriFactory.h"
#include "SipStack/SipTransport/ISipTlsContextFactory.h"
#include "SipStack/SipParser/CSipStatusLine.h"
#include "support/DnsPeers.h"
#include "support/LoopbackPort.h"
#include "support/SceEngineHarness.h"

namespace
{
using sce_test::CSceEngineHarness;

// Keeps each callback as a line of text made of the observer's name and the event, so two
// observers in one test can be told apart in failure output. The mutex lets the test poll the log
// while the stack's callbacks append to it.
class CTlsObserver : public IScePersistentConnectionObserver
{
public:
    explicit CTlsObserver(const char* pszName) : m_strName(pszName) {}
    void EvConnectionEstablished(ISceUserConfig*) override { Log("established"); }
    void EvErrorOnConnection(ISceUserConfig*) override { Log("error"); }
    void EvConnectionTerminated(ISceUserConfig*) override { Log("terminated"); }

    // Compares the whole entry, name included: an observer named "a" matches "a established", not
    // "established". A match does not consume the entry, so it stays true until Clear.
    bool Heard(const std::string& rstrEvent)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const std::string& r : m_vecLog)
        {
            if (r == rstrEvent)
            {
                return true;
            }
        }
        return false;
    }
    // Returns a copy made under the lock, so the caller can print or walk it while new events keep
    // arriving.
    std::vector<std::string> Log()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_vecLog;
    }
    // Called before a step whose event must be new; otherwise Heard would be satisfied by the same
    // event from an earlier step.
    void Clear()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_vecLog.clear();
    }

private:
    // Takes the mutex itself, and std::mutex is not recursive, so it must not be called from code
    // that already holds the lock. With the name "o" and the event "error" it stores "o error".
    void Log(const char* pszEvent)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_vecLog.push_back(m_strName + " " + pszEvent);
    }
    std::string m_strName;
    std::mutex m_mutex;
    std::vector<std::string> m_vecLog;
};

// Starts the engine, makes the stack trust the test CA and holds the persistent connection list
// for the test. The list and the user configurations are used only inside m_engine.Run, directly
// or through OnCore, and tests must keep to that.
class ScePersistentTlsConnectionTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        tls_test::Keys();
        // A failed ASSERT inside the harness's SetUp only returns from that function; the wrapper
        // makes it stop this one too.
        ASSERT_NO_FATAL_FAILURE(m_engine.SetUp());
        ASSERT_EQ(resS_OK, m_engine.Startup());
        // A local address for the stack to connect from.
        ASSERT_NE(0, m_engine.ListenUdp());
        // Starts as a failure, so the assertion after Run passes only if the lambda really got as
        // far as storing a success.
        QvResult res = resFE_FAIL;
        m_engine.Run([&] {
            ISipCoreConfig* pStack = nullptr;
            CreateEComInstance(&CLSID_CSipCoreConfig, nullptr, &IID_ISipCoreConfig, reinterpret_cast<void**>(&pStack));
            ISipTlsContextFactory* pFactory = nullptr;
            res = pStack->GetTlsContextFactory(pFactory);
            if (res == resS_OK)
            {
                // Trusting the test CA; the name to check is each connection's own.
                CTlsContext context;
                CVector<CCertificate> vecTrusted;
                vecTrusted.Append(tls_test::MakeCertificate(tls_test::Keys().ca, false));
                context.SetTrustedCertificates(&vecTrusted);
                // Set as the stack's default client context, so the connections a test opens later
                // accept certificates issued by the test CA without each test configuring trust.
                res = pFactory->SetDefaultTlsClientContextS(context);
                pFactory->ReleaseIfRef();
            }
            pStack->ReleaseIfRef();
            // This result is not stored in res; a failed creation shows as a null m_pList in the
            // assertion below. The reference is kept until TearDown.
            CreateEComInstance(&CLSID_CScePersistentConnectionList, nullptr, &IID_IScePersistentConnectionList,
                               reinterpret_cast<void**>(&m_pList));
        });
        ASSERT_EQ(resS_OK, res);
        ASSERT_NE(nullptr, m_pList);
    }
    void TearDown() override
    {
        // Google Test runs TearDown even when SetUp stopped on a fatal failure, so the list may
        // not have been created.
        if (m_pList != nullptr)
        {
            // Released while the engine still runs, because the release itself has to go through
            // Run.
            m_engine.Run([&] { m_pList->ReleaseIfRef(); });
        }
        m_engine.TearDown();
        // Read after the engine is down, when nothing should hold a connection or a user
        // configuration any more. A test that forgets to release a user fails here, even if its
        // own checks passed.
        EXPECT_EQ(0u, CScePersistentConnectionList::GetConnectionCount());
        EXPECT_EQ(0u, CSceUserConfig::GetInstanceCount());
    }
    // A user of the domain whose pre-loaded Route is the given URI.
    ISceUserConfig* NewUser(const char* pszDomain, const std::string& rstrRoute)
    {
        ISceUserConfig* p = nullptr;
        m_engine.Run([&] {
            CreateEComInstance(&CLSID_CSceUserConfig, nullptr, &IID_ISceUserConfig, reinterpret_cast<void**>(&p));
            CNameAddr address;
            address.SetSipUri(CString(pszDomain), 0, CString("alice"), CSipUri::eUNSECURE, CString());
            p->SetUserAddress(address);
            IUri* pUri = nullptr;
            const char* pc = rstrRoute.c_str();
            CUriFactory::ParseUri(IUri::eSPECIAL_CHARACTERS_ALLOWED, pc, pUri);
            // The header is handed to the configuration and not deleted here.
            CSipHeader* pRoute = new CSipHeader(eHDR_ROUTE);
            pRoute->GetInternalNameAddr().SetUri(pUri, CString());
            p->SetPreLoadedRoute(pRoute);
        });
        return p;
    }
    // Carries a result out of the engine's context. The lambda writes to a local by reference, so
    // this relies on Run returning only after the lambda has finished. If it did not run, the
    // caller sees resFE_FAIL.
    QvResult OnCore(const std::function<QvResult()>& rfn)
    {
        QvResult res = resFE_FAIL;
        m_engine.Run([&] { res = rfn(); });
        return res;
    }
    static std::string Route(uint16_t uPort) { return "sip:127.0.0.1:" + std::to_string(uPort) + ";transport=tls"; }

    CSceEngineHarness m_engine;
    // Null until SetUp has created it, which TearDown relies on.
    IScePersistentConnectionList* m_pList = nullptr;
};

TEST_F(ScePersistentTlsConnectionTest, UsersOfOneHostAndPortShareOneConnectionClosedWithTheLastUser)
{
    test_support::CLoopbackPort port;
    std::unique_ptr<tls_test::CPeerProcess> pServer = tls_test::StartServer(port.GetPort(), tls_test::Keys().localhost);
    ISceUserConfig* pA = NewUser("localhost", Route(port.GetPort()));
    // Same domain and same Route as the first user: both must match for the two to share a
    // connection.
    ISceUserConfig* pB = NewUser("localhost", Route(port.GetPort()));
    CTlsObserver a("a");
    CTlsObserver b("b");
    ASSERT_EQ(resS_OK, OnCore([&] { return m_pList->RegisterObserver(pA, &a); }));
    ASSERT_EQ(resS_OK, OnCore([&] { return m_pList->RegisterObserver(pB, &b); }));
    ASSERT_EQ(resS_OK, OnCore([&] { return m_pList->EnablePersistentConnection(pA); }));
    ASSERT_EQ(resS_OK, OnCore([&] { return m_pList->EnablePersistentConnection(pB); }));
    // Each user must be told, including the one that joins a connection the other has already
    // asked for.
    EXPECT_TRUE(CSceEngineHarness::WaitUntil([&] { return a.Heard("a established") && b.Heard("b established"); }))
        << ::testing::PrintToString(a.Log()) << ::testing::PrintToString(b.Log()) << pServer->Output();
    EXPECT_EQ(1u, CScePersistentConnectionList::GetConnectionCount());
    EXPECT_EQ(1u, pServer->CountInOutput("ACCEPT")) << "one TLS connection for both users";

    ASSERT_EQ(resS_OK, OnCore([&] { return m_pList->DisablePersistentConnection(pA); }));
    // The first user's leaving must only drop its share; the entry stays as long as the second
    // user has it enabled.
    EXPECT_EQ(1u, CScePersistentConnectionList::GetConnectionCount());
    EXPECT_EQ(0u, pServer->CountInOutput("DONE")) << "still open for the second user";
    ASSERT_EQ(resS_OK, OnCore([&] { return m_pList->DisablePersistentConnection(pB); }));
    // s_server gets the close_notify and ends the session.
    EXPECT_TRUE(pServer->WaitForOutput("DONE")) << pServer->Output();
    // Polled rather than read once, since the entry may go some time after the disabling call has
    // returned.
    EXPECT_TRUE(CSceEngineHarness::WaitUntil([&] { return CScePersistentConnectionList::GetConnectionCount() == 0; }));
    // The observers are locals of the test, so they are unregistered before they go out of scope
    // and while the users they were registered for still exist.
    EXPECT_EQ(resS_OK, OnCore([&] { return m_pList->UnregisterObserver(pA, &a); }));
    EXPECT_EQ(resS_OK, OnCore([&] { return m_pList->UnregisterObserver(pB, &b); }));
    m_engine.Run([&] {
        pA->ReleaseIfRef();
        pB->ReleaseIfRef();
    });
    pServer->Stop();
}

// The numeric Route's peer must prove the account's domain: the localhost certificate passes for
// a localhost account, one issued to another name does not.
TEST_F(ScePersistentTlsConnectionTest, ANumericRouteAcceptsTheAccountsDomainAndRefusesAnotherName)
{
    // The server's identity and whether the client should accept it. pIdentity points into the
    // object Keys() returns and is not owned.
    struct SCase
    {
        const tls_test::SIdentity* pIdentity;
        bool bEstablished;
    };
    // The account and the form of the Route are the same in both rounds, so the certificate alone
    // decides the result: localhost is accepted, otherName is refused.
    for (const SCase& r : {SCase{&tls_test::Keys().localhost, true}, SCase{&tls_test::Keys().otherName, false}})
    {
        // Names the certificate in any failure of this round, as both rounds run the same lines.
        SCOPED_TRACE(r.pIdentity->strCertificateFile);
        test_support::CLoopbackPort port;
        std::unique_ptr<tls_test::CPeerProcess> pServer = tls_test::StartServer(port.GetPort(), *r.pIdentity);
        ISceUserConfig* pUser = NewUser("localhost", Route(port.GetPort()));
        CTlsObserver o("o");
        ASSERT_EQ(resS_OK, OnCore([&] { return m_pList->RegisterObserver(pUser, &o); }));
        // Drops anything logged during registration, so the checks below see only what enabling
        // caused.
        o.Clear();
        // Succeeds in both rounds: the return value says the attempt was started, and the outcome
        // of the handshake comes later through the observer.
        ASSERT_EQ(resS_OK, OnCore([&] { return m_pList->EnablePersistentConnection(pUser); }));
        if (r.bEstablished)
        {
            EXPECT_TRUE(CSceEngineHarness::WaitUntil([&] { return o.Heard("o established"); }))
                << ::testing::PrintToString(o.Log());
        }
        else
        {
            // The client refuses the certificate: s_server gets the alert, the user never hears
            // of an established connection.
            EXPECT_TRUE(pServer->WaitForOutput("alert bad certificate")) << pServer->Output();
            EXPECT_TRUE(CSceEngineHarness::WaitUntil([&] { return o.Heard("o error"); }))
                << ::testing::PrintToString(o.Log());
            // Checked only after the error has been heard. Before that, a missing "established"
            // could just mean the handshake was still going on.
            EXPECT_FALSE(o.Heard("o established")) << ::testing::PrintToString(o.Log());
        }
        // Needed after a refusal too: the failed user still has its connection enabled, and the
        // count must get back to zero before the next round.
        ASSERT_EQ(resS_OK, OnCore([&] { return m_pList->DisablePersistentConnection(pUser); }));
        EXPECT_EQ(resS_OK, OnCore([&] { return m_pList->UnregisterObserver(pUser, &o); }));
        m_engine.Run([&] { pUser->ReleaseIfRef(); });
        EXPECT_TRUE(
            CSceEngineHarness::WaitUntil([&] { return CScePersistentConnectionList::GetConnectionCount() == 0; }));
        pServer->Stop();
    }
}

// A numeric Route's connection proved one account's domain: a user of another domain on the same
// Route never shares it, and its own connection must prove its own domain.
TEST_F(ScePersistentTlsConnectionTest, AConnectionThatProvedOneDomainIsNeverSharedWithAnotherDomain)
{
    test_support::CLoopbackPort port;
    std::unique_ptr<tls_test::CPeerProcess> pServer = tls_test::StartServer(port.GetPort(), tls_test::Keys().localhost);
    ISceUserConfig* pA = NewUser("localhost", Route(port.GetPort()));
    // Differs from the first user only in the domain; the Route is identical. Sharing by host and
    // port alone would join the two.
    ISceUserConfig* pB = NewUser("other.example", Route(port.GetPort()));
    CTlsObserver a("a");
    CTlsObserver b("b");
    ASSERT_EQ(resS_OK, OnCore([&] { return m_pList->RegisterObserver(pA, &a); }));
    ASSERT_EQ(resS_OK, OnCore([&] { return m_pList->RegisterObserver(pB, &b); }));
    ASSERT_EQ(resS_OK, OnCore([&] { return m_pList->EnablePersistentConnection(pA); }));
    // The first connection must be up before the second user is enabled, so that there is a proven
    // connection it could wrongly be given.
    ASSERT_TRUE(CSceEngineHarness::WaitUntil([&] { return a.Heard("a established"); }))
        << ::testing::PrintToString(a.Log()) << pServer->Output();

    // The stack holds one connection to an address at a time: the other domain's waits.
    b.Clear();
    // The refusal comes back in the return value, and the count below shows that no second entry
    // was left behind.
    EXPECT_NE(resS_OK, OnCore([&] { return m_pList->EnablePersistentConnection(pB); }));
    EXPECT_FALSE(b.Heard("b established")) << ::testing::PrintToString(b.Log());
    EXPECT_EQ(1u, CScePersistentConnectionList::GetConnectionCount());

    ASSERT_EQ(resS_OK, OnCore([&] { return m_pList->DisablePersistentConnection(pA); }));
    ASSERT_TRUE(pServer->WaitForOutput("DONE")) << pServer->Output();
    // Enabled once the stack has let the first connection go.
    EXPECT_TRUE(CSceEngineHarness::WaitUntil(
        [&] { return OnCore([&] { return m_pList->EnablePersistentConnection(pB); }) == resS_OK; }));
    // The server still presents the localhost certificate, which does not prove other.example, so
    // the second user's own handshake has to fail.
    EXPECT_TRUE(pServer->WaitForOutput("alert bad certificate")) << pServer->Output();
    EXPECT_TRUE(CSceEngineHarness::WaitUntil([&] { return b.Heard("b error"); })) << ::testing::PrintToString(b.Log());
    EXPECT_FALSE(b.Heard("b established")) << ::testing::PrintToString(b.Log());

    EXPECT_EQ(resS_OK, OnCore([&] { return m_pList->DisablePersistentConnection(pB); }));
    EXPECT_EQ(resS_OK, OnCore([&] { return m_pList->UnregisterObserver(pA, &a); }));
    EXPECT_EQ(resS_OK, OnCore([&] { return m_pList->UnregisterObserver(pB, &b); }));
    m_engine.Run([&] {
        pA->ReleaseIfRef();
        pB->ReleaseIfRef();
    });
    EXPECT_TRUE(CSceEngineHarness::WaitUntil([&] { return CScePersistentConnectionList::GetConnectionCount() == 0; }));
    pServer->Stop();
}

// Keeps the status code of the latest response, with 0 meaning none has come yet. It is atomic
// because the callback writes it while the test polls it.
class COodApp : public ISceOodRequestSenderMgr
{
public:
    void EvOodResponse(ISceOodRequestSender*, ISceUserConfig*, void*, const CSipPacket& rResponse) override
    {
        m_nFinal = static_cast<int>(rResponse.GetStatusLine()->GetStatusCode());
    }
    std::atomic<int> m_nFinal{0};
};

// Two names of one address (served by dnsmasq), a server certified for the first: a request of a
// user whose Route names the second never rides the first's persistent connection.
TEST_F(ScePersistentTlsConnectionTest, ARequestForAnotherNameAtTheSameAddressNeverRidesTheConnection)
{
    // The process id keeps test processes running at the same time from overwriting each other's
    // file.
    const std::string strConf = std::string(::testing::TempDir()) + "/sce-tls-names-" + std::to_string(getpid());
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before dnsmasq is started on it.
    std::ofstream(strConf) << "host-record=localhost,127.0.0.1\nhost-record=other.example,127.0.0.1\n";
    test_support::CDnsmasq dnsmasq(strConf);
    ASSERT_TRUE(dnsmasq.IsReady());
    CList<CSocketAddr> lstServers;
    lstServers.Append(CSocketAddr("127.0.0.1", dnsmasq.GetPort()));
    // Sends the resolver to the dnsmasq above, which answers both names with 127.0.0.1. With the
    // same port in both Routes, the two users end up at one and the same socket address.
    ASSERT_EQ(resS_OK, ResolverSetServerList(lstServers));
    test_support::CLoopbackPort port;
    std::unique_ptr<tls_test::CPeerProcess> pServer = tls_test::StartServer(port.GetPort(), tls_test::Keys().localhost);
    const std::string strPort = std::to_string(port.GetPort());
    ISceUserConfig* pA = NewUser("localhost", "sip:localhost:" + strPort + ";transport=tls;lr");
    // This user is not enabled for a persistent connection. The only one open belongs to the first
    // user, so reusing it would be the stack's own choice.
    ISceUserConfig* pB = NewUser("other.example", "sip:other.example:" + strPort + ";transport=tls;lr");
    CTlsObserver a("a");
    ASSERT_EQ(resS_OK, OnCore([&] { return m_pList->RegisterObserver(pA, &a); }));
    ASSERT_EQ(resS_OK, OnCore([&] { return m_pList->EnablePersistentConnection(pA); }));
    ASSERT_TRUE(CSceEngineHarness::WaitUntil([&] { return a.Heard("a established"); }))
        << ::testing::PrintToString(a.Log()) << pServer->Output();

    // Must outlive the sender that holds its address; the sender is released before the test ends.
    COodApp app;
    ISceOodRequestSender* pSender = nullptr;
    m_engine.Run([&] {
        // A failed ASSERT in here leaves only the lambda, not the test, which is why pSender is
        // checked again after Run.
        ASSERT_EQ(resS_OK, CreateEComInstance(&CLSID_CSceOodRequestSender, nullptr, &IID_ISceOodRequestSender,
                                              reinterpret_cast<void**>(&pSender)));
        ASSERT_EQ(resS_OK, pSender->SetOodRequestSenderManager(&app));
        ASSERT_EQ(resS_OK, pSender->SetConfig(pB));
        CNameAddr peer;
        peer.SetSipUri(CString("other.example"), port.GetPort(), CString("bob"), CSipUri::eUNSECURE, CString());
        ASSERT_EQ(resS_OK, pSender->SetPeerAddr(peer));
        ASSERT_EQ(resS_OK, pSender->SendOodRequest(eSIPMETHODTYPE_MESSAGE, nullptr, nullptr, nullptr, nullptr));
    });
    ASSERT_NE(nullptr, pSender);
    EXPECT_TRUE(CSceEngineHarness::WaitUntil([&] { return app.m_nFinal.load() != 0; }));
    // Any response sets the code, so the wait above ends on a success as well; only a failure code
    // of 400 or more shows the request was not delivered.
    EXPECT_GE(app.m_nFinal.load(), 400);
    // s_server prints the data it receives, so a request that had reached it over either
    // connection would show its request line here.
    EXPECT_EQ(0u, pServer->CountInOutput("MESSAGE sip:")) << pServer->Output();

    m_engine.Run([&] { pSender->ReleaseIfRef(); });
    ASSERT_EQ(resS_OK, OnCore([&] { return m_pList->DisablePersistentConnection(pA); }));
    EXPECT_EQ(resS_OK, OnCore([&] { return m_pList->UnregisterObserver(pA, &a); }));
    m_engine.Run([&] {
        pA->ReleaseIfRef();
        pB->ReleaseIfRef();
    });
    EXPECT_TRUE(CSceEngineHarness::WaitUntil([&] { return CScePersistentConnectionList::GetConnectionCount() == 0; }));
    pServer->Stop();
    remove(strConf.c_str());
}

// The stack's retries run on the test clock.
class ScePersistentTlsRetryTest : public ScePersistentTlsConnectionTest
{
protected:
    void SetUp() override
    {
        // Created before the engine starts and destroyed after it has stopped, so the stack runs
        // on this clock for its whole life.
        m_pClock.reset(new CTestClock(1000));
        ScePersistentTlsConnectionTest::SetUp();
    }
    void TearDown() override
    {
        ScePersistentTlsConnectionTest::TearDown();
        m_pClock.reset();
    }
    // Moves the clock a retry period at a time until the condition holds.
    bool AdvanceUntil(const std::function<bool()>& rfnCondition)
    {
        for (unsigned u = 0; u < 10; ++u)
        {
            if (CSceEngineHarness::WaitUntil(rfnCondition, 1))
            {
                return true;
            }
            m_pClock->AdvanceMs(30000);
        }
        return rfnCondition();
    }
    std::unique_ptr<CTestClock> m_pClock;
};

TEST_F(ScePersistentTlsRetryTest, ARestartedServerIsReportedInErrorThenEstablishedAgain)
{
    test_support::CLoopbackPort port;
    std::unique_ptr<tls_test::CPeerProcess> pServer = tls_test::StartServer(port.GetPort(), tls_test::Keys().localhost);
    ISceUserConfig* pUser = NewUser("localhost", Route(port.GetPort()));
    CTlsObserver o("o");
    ASSERT_EQ(resS_OK, OnCore([&] { return m_pList->RegisterObserver(pUser, &o); }));
    ASSERT_EQ(resS_OK, OnCore([&] { return m_pList->EnablePersistentConnection(pUser); }));
    ASSERT_TRUE(CSceEngineHarness::WaitUntil([&] { return o.Heard("o established"); }))
        << ::testing::PrintToString(o.Log());

    // Emptied before the server stops, so the first entry afterwards must come from the loss of
    // the connection.
    o.Clear();
    // Stopped explicitly, because the assignment below starts the new server before it destroys
    // the old object, and both use the same port.
    pServer->Stop();
    EXPECT_TRUE(CSceEngineHarness::WaitUntil([&] { return o.Heard("o error"); })) << ::testing::PrintToString(o.Log());
    pServer = tls_test::StartServer(port.GetPort(), tls_test::Keys().localhost);
    EXPECT_TRUE(AdvanceUntil([&] { return o.Heard("o established"); })) << ::testing::PrintToString(o.Log());
    const std::vector<std::string> vecLog = o.Log();
    ASSERT_FALSE(vecLog.empty());
    // Only the two ends of the log are fixed. Retries that fail before the new server answers may
    // add further errors in between, as in "o error", "o error", "o established".
    EXPECT_EQ("o error", vecLog.front()) << ::testing::PrintToString(vecLog);
    EXPECT_EQ("o established", vecLog.back()) << ::testing::PrintToString(vecLog);
    // Reconnecting must reuse the user's entry and not add another.
    EXPECT_EQ(1u, CScePersistentConnectionList::GetConnectionCount());

    ASSERT_EQ(resS_OK, OnCore([&] { return m_pList->DisablePersistentConnection(pUser); }));
    EXPECT_EQ(resS_OK, OnCore([&] { return m_pList->UnregisterObserver(pUser, &o); }));
    m_engine.Run([&] { pUser->ReleaseIfRef(); });
    pServer->Stop();
}

// The stack ends the connection when its local address goes: the user hears it terminated, and
// enabling again connects anew. The application then lets go with the connection enabled: the
// configuration is freed all the same (the instance count in TearDown, and LSan).
TEST_F(ScePersistentTlsRetryTest, AConnectionTheStackEndsIsReportedTerminatedAndAReEnableReconnects)
{
    test_support::CLoopbackPort port;
    std::unique_ptr<tls_test::CPeerProcess> pServer = tls_test::StartServer(port.GetPort(), tls_test::Keys().localhost);
    ISceUserConfig* pUser = NewUser("localhost", Route(port.GetPort()));
    CTlsObserver o("o");
    ASSERT_EQ(resS_OK, OnCore([&] { return m_pList->RegisterObserver(pUser, &o); }));
    // Enabled through the user's security part, as the application does.
    const auto enable = [&] {
        m_engine.Run([&] {
            ISceUserSecurityConfig* pSecurity = nullptr;
            pUser->QueryIf(&IID_ISceUserSecurityConfig, reinterpret_cast<void**>(&pSecurity));
            pSecurity->EnablePersistentTlsConnection(true);
            pSecurity->ReleaseIfRef();
        });
    };
    enable();
    ASSERT_TRUE(CSceEngineHarness::WaitUntil([&] { return o.Heard("o established"); }))
        << ::testing::PrintToString(o.Log());

    o.Clear();
    ASSERT_EQ(resS_OK, OnCore([&] {
                  ISipCoreConfig* pStack = nullptr;
                  CreateEComInstance(&CLSID_CSipCoreConfig, nullptr, &IID_ISipCoreConfig,
                                     reinterpret_cast<void**>(&pStack));
                  // Takes away the address the connection was made from. The user then hears
                  // "terminated" and not "error", and the entry goes away, so nothing is left that
                  // would retry by itself.
                  const QvResult res = pStack->RemoveLocalAddress(m_engine.m_opqLocalAddress);
                  pStack->ReleaseIfRef();
                  return res;
              }));
    EXPECT_TRUE(CSceEngineHarness::WaitUntil([&] { return o.Heard("o terminated"); }))
        << ::testing::PrintToString(o.Log());
    EXPECT_TRUE(CSceEngineHarness::WaitUntil([&] { return CScePersistentConnectionList::GetConnectionCount() == 0; }));

    o.Clear();
    // The stack needs a local address again before it can connect, so this has to come before
    // enabling.
    ASSERT_NE(0, m_engine.ListenUdp());
    enable();
    EXPECT_TRUE(CSceEngineHarness::WaitUntil([&] { return o.Heard("o established"); }))
        << ::testing::PrintToString(o.Log()) << pServer->Output();
    // s_server prints this line once for each completed handshake: one from before the address was
    // removed and one from after.
    EXPECT_TRUE(CSceEngineHarness::WaitUntil([&] { return pServer->CountInOutput("CIPHER is") == 2; }))
        << "a second TLS session";

    // There is deliberately no disabling call before the release here: letting go of the user must
    // end the connection by itself. The observer is still unregistered first, as it is a local.
    EXPECT_EQ(resS_OK, OnCore([&] { return m_pList->UnregisterObserver(pUser, &o); }));
    m_engine.Run([&] { pUser->ReleaseIfRef(); });
    // One for each session: the first ended with the address, the second with the release of the
    // user.
    EXPECT_TRUE(CSceEngineHarness::WaitUntil([&] { return pServer->CountInOutput("DONE") == 2; })) << pServer->Output();
    // Moves the test clock while waiting, so timers that run on it can expire before the count is
    // expected to be zero.
    EXPECT_TRUE(AdvanceUntil([&] { return CScePersistentConnectionList::GetConnectionCount() == 0; }));
    pServer->Stop();
}
}  // namespace
