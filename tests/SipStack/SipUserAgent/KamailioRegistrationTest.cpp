// The registration and digest services on the real request context, transaction manager and
// transport against Kamailio on 127.0.0.1 (registrar with usrloc in memory and pv_auth_check with
// qop auth): a challenged REGISTER answered and re-issued, a refresh, Clear then GetList, the
// registrar's minimum interval and a local registration. Server location and Via management are
// not part of this package: a small connection service of the test sends every request to
// Kamailio's port. The same stack meets SIPp as registrar (digest check), redirector, proxy
// asserting an identity and compositor.
#include <atomic>
#include <fstream>
#include <functional>
#include <thread>
#include <string>
#include <vector>

#include "WireTestSupport.h"

#include "SipStack/SipCoreSvc/CServerLocator.h"
#include "SipStack/SipUserAgent/CSipDigestClientAuthSvc.h"
#include "SipStack/SipUserAgent/CSipPublishSvc.h"
#include "SipStack/SipUserAgent/CSipRedirectionSvc.h"
#include "SipStack/SipUserAgent/CSipRegistrationSvc.h"
#include "SipStack/SipUserAgent/CSipUaAssertedIdentitySvc.h"
#include "support/KamailioRegistrar.h"

namespace
{
using ua_wire::g_eTransport;
using ua_wire::g_uLocalPort;
using ua_wire::g_uPeerPort;
// "Call-ID CSeq[ auth]" of each request sent.
std::vector<std::string> g_vecSent;

// The layer above: records the events, answers challenges and ends each response's events.
class CRegistrationWireMgr : public ISipRegistrationMgr, public ISipDigestClientAuthMgr
{
public:
    // Provisional responses are ended without a record, so they never show in Events() and cannot
    // make Run stop before the final answer.
    void EvProgress(ISipRegistrationSvc*, ISipClientEventControl* pCtrl, const CSipPacket&) override
    {
        pCtrl->ClearClientEvents();
    }
    // Turns a 2xx into "success N", N being the number of Contact headers in it. A registrar that
    // holds no binding answers without a Contact, so the loop body never runs and the record is
    // "success 0".
    void EvSuccess(ISipRegistrationSvc*, ISipClientEventControl* pCtrl, const CSipPacket& r) override
    {
        QvResult res = resS_OK;
        unsigned uContacts = 0;
        // The list describes one response only. Without the clear, the bindings of earlier answers
        // would pile up and the comparisons with a single expected address would fail.
        m_vecContacts.clear();
        for (const CSipHeader* p = r.GetHeaderList().Get(eHDR_CONTACT, &res, 0xFFFF); p != nullptr;
             p = p->InternalGetNextHeader(0))
        {
            // Counted before the URI is looked at: a Contact without a SIP URI still adds to N but
            // gives no entry in m_vecContacts, so the two sizes may differ.
            ++uContacts;
            const CSipUri* pUri = p->GetInternalNameAddr().InternalGetSipUri();
            if (pUri != nullptr)
            {
                m_vecContacts.push_back(std::string(pUri->GetHostPort().GetHost().CStr()) + ":" +
                                        std::to_string(pUri->GetHostPort().GetPort()));
            }
        }
        m_vecEvents.push_back("success " + std::to_string(uContacts));
        pCtrl->ClearClientEvents();
    }
    void EvFailure(ISipRegistrationSvc*, ISipClientEventControl* pCtrl, const CSipPacket& r) override
    {
        // Min-Expires is optional. A 423 that carries 60 is recorded as "failure 423 min 60",
        // while a 480 without the header gives plain "failure 480".
        const CSipHeader* pMin = r.GetHeaderList().Get(eHDR_MIN_EXPIRES, nullptr, 1);
        m_vecEvents.push_back("failure " + std::to_string(r.GetStatusLine()->GetStatusCode()) +
                              (pMin != nullptr ? std::string(" min ") + pMin->GetTokenForm().m_tok1.CStr() : ""));
        pCtrl->ClearClientEvents();
    }
    // The Contact headers handed over belong to the manager, which has to delete them. Neither
    // expiry event is recorded, so a timer that fires during a test does not alter the expected
    // event strings.
    void EvExpiring(ISipRegistrationSvc*, CSipHeader* pContacts) override { delete pContacts; }
    void EvExpired(ISipRegistrationSvc*, CSipHeader* pContacts) override { delete pContacts; }
    // Answers a challenge within the event itself. The text recorded starts with "credentials",
    // the prefix by which Run knows that another request is on its way and that it must go on
    // pumping.
    void EvCredentialsRequired(ISipDigestClientAuthSvc* pSvc, ISipClientEventControl* pCtrl, const CSipPacket&) override
    {
        m_vecEvents.push_back("credentials required");
        // H(A1) of alice:kavelo.test:s3cret; the password itself never reaches the stack.
        pSvc->Authenticate("kavelo.test", "alice", "f6a3d3cbe20bd1a67fbb7729f12c135d");
        // Comes after Authenticate, because the request sent again has to be built with the
        // credentials just given.
        ReIssue(pCtrl);
    }
    // The service already holds credentials here, so the request is sent again without a new
    // Authenticate. The expected strings never contain this event, so a refresh that met a
    // needless challenge would fail its check.
    void EvCredentialsExist(ISipDigestClientAuthSvc*, ISipClientEventControl* pCtrl, const CSipPacket&) override
    {
        m_vecEvents.push_back("credentials exist");
        ReIssue(pCtrl);
    }
    // Does not try again: the response goes on to the next service, so the registration can report
    // it as its own failure. The recorded text starts with "invalid", not "credentials", so Run
    // takes it for an outcome.
    void EvInvalidCredentials(ISipDigestClientAuthSvc*, ISipClientEventControl* pCtrl, const CString&,
                              const CSipPacket&) override
    {
        m_vecEvents.push_back("invalid credentials");
        pCtrl->CallNextClientEvent();
    }
    void EvAuthLoop(ISipDigestClientAuthSvc*, ISipClientEventControl* pCtrl, const CSipPacket&) override
    {
        m_vecEvents.push_back("loop");
        pCtrl->CallNextClientEvent();
    }
    void EvInvalidResponseCredentials(ISipDigestClientAuthSvc*, ISipClientEventControl* pCtrl, CList<int>&,
                                      const CSipPacket&) override
    {
        pCtrl->CallNextClientEvent();
    }
    // The redirection, identity and publish managers below hold a reference to this same vector,
    // so one string shows the events of all services in the order they occurred.
    std::vector<std::string> m_vecEvents;
    // host:port of each Contact of the last 2xx.
    std::vector<std::string> m_vecContacts;

private:
    // Sends the request again under the opaque value of the original one. The new transaction
    // comes back with a reference that the test gives up at once, since it follows the outcome
    // through manager events and not through the transaction.
    static void ReIssue(ISipClientEventControl* pCtrl)
    {
        ISipClientTransaction* pTx = nullptr;
        EXPECT_EQ(resS_OK, pCtrl->ReIssueRequest(pCtrl->GetOpaque(), pTx));
        // The pointer stays null when no transaction was made, for example because the call above
        // failed.
        if (pTx != nullptr)
        {
            pTx->ReleaseIfRef();
        }
    }
};
}  // namespace

// Fills the hooks of CUaWireTest with the registration and digest services and with Kamailio as
// the peer. Derived fixtures exchange the peer through StartsKamailio and add a service through
// the three Extra hooks, while Run and Events give each test the same cycle: start an operation,
// pump until its outcome, compare the recorded events.
class KamailioRegistrationTest : public ua_wire::CUaWireTest
{
protected:
    void SetUp() override
    {
        // An ASSERT in a called function returns from that function only. The wrapper makes this
        // SetUp stop too, instead of going on with a half-built stack.
        ASSERT_NO_FATAL_FAILURE(CUaWireTest::SetUp());
        // Streams connect on demand; every request sent is recorded.
        ua_wire::g_bNewConnectionAllowed = true;
        // The vector is global, so the pointer stays valid after the fixture is gone. It also
        // keeps the entries of earlier tests, which is why the registration flow clears it before
        // it counts.
        ua_wire::g_pvecSent = &g_vecSent;
    }
    void InitializeServices() override
    {
        ASSERT_EQ(resS_OK, CSipRegistrationSvc::InitializeCSipRegistrationSvc());
        ASSERT_EQ(resS_OK, CSipDigestClientAuthSvc::InitializeCSipDigestClientAuthSvc());
        ASSERT_NO_FATAL_FAILURE(InitializeExtraServices());
    }
    void FinalizeServices() override
    {
        // Runs in the reverse order of InitializeServices: the extra services first, the
        // registration service last.
        FinalizeExtraServices();
        CSipDigestClientAuthSvc::FinalizeCSipDigestClientAuthSvc();
        CSipRegistrationSvc::FinalizeCSipRegistrationSvc();
    }
    std::vector<const SEComGuid*> Services() const override
    {
        // The order matters. The expected strings show that a service added later hears a response
        // earlier: the digest, redirection and identity events come before the "success" or
        // "failure" of the registration service, which is first in this list.
        std::vector<const SEComGuid*> vecServices = {&CLSID_CSipRegistrationSvc, &CLSID_CSipDigestClientAuthSvc};
        for (const SEComGuid* pClass : ExtraServices())
        {
            vecServices.push_back(pClass);
        }
        return vecServices;
    }
    // Each QueryIf yields a reference that ReleaseServices gives back. The same m_mgr serves both
    // services, so challenges and registration outcomes land in one list.
    void AttachManagers() override
    {
        m_pContext->QueryIf(&IID_ISipRegistrationSvc, reinterpret_cast<void**>(&m_pReg));
        m_pContext->QueryIf(&IID_ISipDigestClientAuthSvc, reinterpret_cast<void**>(&m_pAuth));
        ASSERT_NE(nullptr, m_pReg);
        ASSERT_EQ(resS_OK, m_pReg->SetManager(&m_mgr));
        ASSERT_EQ(resS_OK, m_pAuth->SetManager(&m_mgr));
    }
    void ReleaseServices() override
    {
        // The pointers may still be null when the set-up stopped before AttachManagers.
        if (m_pReg != nullptr)
        {
            m_pReg->ReleaseIfRef();
        }
        if (m_pAuth != nullptr)
        {
            m_pAuth->ReleaseIfRef();
        }
    }
    // The peer can be started only now, because it has to listen on g_uPeerPort, the port the
    // stack sends its requests to.
    void OnPeerPortChosen() override
    {
        if (StartsKamailio())
        {
            StartKamailio();
        }
    }
    // The stop is called for the SIPp fixtures too, whose registrar was never started.
    void OnStackFinalized() override { StopKamailio(); }

    // A fixture that returns false keeps g_uPeerPort free, so that its test can let SIPp bind it.
    virtual bool StartsKamailio() const { return true; }
    // Services a test attaches after the digest service.
    virtual std::vector<const SEComGuid*> ExtraServices() const { return {}; }
    virtual void InitializeExtraServices() {}
    virtual void FinalizeExtraServices() {}
    // Starts SIPp on the peer port with a scenario; the returned thread sets rbDone and rnStatus.
    std::thread StartSipp(const char* pszScenario, std::atomic<bool>& rbDone, int& rnStatus)
    {
        // The process id and the scenario name keep the folders of parallel runs and of different
        // tests apart. The path stays in a member because the failure messages of the tests point
        // to it.
        m_strSippDir = std::string(::testing::TempDir()) + "/sipp-ua-" + std::to_string(getpid()) + "-" + pszScenario;
        system(("mkdir -p " + m_strSippDir).c_str());
        // Started in its own folder so that sipp.out and the error trace end up there. SIPp plays
        // one call (-m 1) and exits; -timeout 20 bounds a call that hangs, and -timeout_error
        // turns that into a failing exit status, so status 0 means that the scenario ran to its
        // end.
        const std::string strCommand = "cd " + m_strSippDir + " && sipp -sf " + KV_TEST_DATA + "/sip/sipp/" +
                                       pszScenario + " -t u1 -i 127.0.0.1 -p " + std::to_string(g_uPeerPort) +
                                       " -m 1 -nostdin -timeout 20 -timeout_error -trace_err > sipp.out 2>&1";
        // The command is captured by copy because the local string is gone once StartSipp returns.
        // The flag and the status are captured by reference, so the caller's variables must live
        // until the thread is joined.
        std::thread peer([&rbDone, &rnStatus, strCommand] {
            rnStatus = system(strCommand.c_str());
            // Set after the status: whoever reads true from the atomic flag also sees the finished
            // write to the plain int.
            rbDone = true;
        });
        // A request sent before SIPp has bound its port would find nobody listening. The datagram
        // type matches the UDP mode (-t u1) of the command.
        EXPECT_TRUE(WaitUntilPortTaken(g_uPeerPort, SOCK_DGRAM));
        // The thread moves to the caller, who has to join it.
        return peer;
    }
    // Sets the same address of record as local and remote address, since a REGISTER names the user
    // being registered in both From and To. Needed before the first request of a test.
    void SetAor()
    {
        IPrivateSipUserAgentSvc* pUa = nullptr;
        m_pContext->QueryIf(&IID_IPrivateSipUserAgentSvc, reinterpret_cast<void**>(&pUa));
        ASSERT_NE(nullptr, pUa);
        CNameAddr aor;
        aor.SetSipUri(CString("kavelo.test"), 0, CString("alice"), CSipUri::eUNSECURE, CString());
        pUa->SetLocalAddr(aor);
        pUa->SetRemoteAddr(aor);
        pUa->ReleaseIfRef();
    }
    // Waits for the UDP and the TCP port separately: the server binds them one after the other,
    // and the same fixture serves the tests of both transports. The start is asserted, because
    // waiting for the ports of a process that never started would be pointless.
    void StartKamailio()
    {
        m_strDir = std::string(::testing::TempDir()) + "/kamailio-reg-" + std::to_string(getpid());
        ASSERT_TRUE(m_kamailio.Start(m_strDir, g_uPeerPort));
        EXPECT_TRUE(WaitUntilPortTaken(g_uPeerPort, SOCK_DGRAM)) << "kamailio did not start; see " << m_strDir;
        EXPECT_TRUE(WaitUntilPortTaken(g_uPeerPort, SOCK_STREAM)) << "kamailio did not start; see " << m_strDir;
    }
    void StopKamailio() { m_kamailio.Stop(); }
    CKamailioRegistrar m_kamailio;
    // Builds a Contact for alice at the stack's own port, with "expires" set only when a text is
    // given: "120" yields a binding asked for 120 seconds. The caller owns the header until an
    // operation accepts it; a refused operation leaves it to the caller to delete.
    CSipHeader* Contact(const char* pszExpires)
    {
        CSipHeader* pContact = new CSipHeader(eHDR_CONTACT);
        pContact->GetInternalNameAddr().SetSipUri(CString("127.0.0.1"), g_uLocalPort, CString("alice"),
                                                  CSipUri::eUNSECURE, CString());
        if (pszExpires != nullptr)
        {
            EXPECT_EQ(resS_OK, pContact->SetParam("expires", CString(pszExpires)));
        }
        return pContact;
    }
    // Runs one operation and pumps until the manager heard its outcome.
    void Run(const std::function<QvResult(ISipClientTransaction*&)>& rfnOperation, const char* pszWhat)
    {
        // Taken before the operation starts, so an event recorded while the operation itself still
        // runs counts as new.
        const size_t uBefore = m_mgr.m_vecEvents.size();
        ISipClientTransaction* pTx = nullptr;
        ASSERT_EQ(resS_OK, rfnOperation(pTx)) << pszWhat;
        // The reference is dropped at once; from here on only the manager's events tell how the
        // operation ends.
        if (pTx != nullptr)
        {
            pTx->ReleaseIfRef();
        }
        EXPECT_TRUE(PumpUntil(
            [&] {
                // The size is compared first, so back() is never called on an empty vector, and 11
                // is the length of "credentials". For a challenged Add, uBefore is 0: "credentials
                // required" makes the size 1 but is skipped, then "success 1" makes it 2 and ends
                // the wait. Any other event that merely announces a further request would end the
                // wait too early.
                return m_mgr.m_vecEvents.size() > uBefore &&
                       m_mgr.m_vecEvents.back().compare(0, 11, "credentials") != 0;
            },
            10))
            << pszWhat;
    }
    void RunRegistrationFlow();
    // Joins the events with " | " and empties the list, so each check covers just what happened
    // since the one before. Without events the result is an empty string, which makes a missing
    // answer visible in the comparison.
    std::string Events()
    {
        std::string str;
        for (const std::string& s : m_mgr.m_vecEvents)
        {
            str += (str.empty() ? "" : " | ") + s;
        }
        m_mgr.m_vecEvents.clear();
        return str;
    }

    // Set in AttachManagers and valid until ReleaseServices; both pointers hold a reference.
    ISipRegistrationSvc* m_pReg = nullptr;
    ISipDigestClientAuthSvc* m_pAuth = nullptr;
    CRegistrationWireMgr m_mgr;
    std::string m_strDir;
};

// The caller chooses g_eTransport first. The steps build on each other: the refresh relies on the
// Call-ID and credentials of the first Add, and the later counts rely on what Clear left at the
// registrar.
void KamailioRegistrationTest::RunRegistrationFlow()
{
    // Drops what earlier tests sent, so that index 0 below is the first request of this flow.
    g_vecSent.clear();
    SetTarget("sip:kavelo.test");
    IPrivateSipUserAgentSvc* pUa = nullptr;
    m_pContext->QueryIf(&IID_IPrivateSipUserAgentSvc, reinterpret_cast<void**>(&pUa));
    ASSERT_NE(nullptr, pUa);
    CNameAddr aor;
    aor.SetSipUri(CString("kavelo.test"), 0, CString("alice"), CSipUri::eUNSECURE, CString());
    pUa->SetLocalAddr(aor);
    pUa->SetRemoteAddr(aor);
    pUa->ReleaseIfRef();
    // One Add causes two requests: the first goes out without credentials and is challenged, the
    // second is sent from within EvCredentialsRequired. Run returns only after the answer to the
    // second.
    Run([&](ISipClientTransaction*& rpTx) { return m_pReg->Add(Contact("120"), nullptr, nullptr, nullptr, rpTx); },
        "Add");
    EXPECT_EQ("credentials required | success 1", Events());
    ASSERT_EQ(2u, g_vecSent.size());
    const std::string strCallId = g_vecSent[0].substr(0, g_vecSent[0].find(' '));
    // Skips the Call-ID and the space after it. With "abc 7" the Call-ID is "abc" and the number
    // 7, so the next entry must read "abc 8 auth".
    const unsigned long ulCSeq = std::stoul(g_vecSent[0].substr(strCallId.size() + 1));
    // Rebuilds the whole entry to prove that nothing follows the CSeq, that is, the first request
    // carried no credentials.
    EXPECT_EQ(strCallId + " " + std::to_string(ulCSeq), g_vecSent[0]);
    EXPECT_EQ(strCallId + " " + std::to_string(ulCSeq + 1) + " auth", g_vecSent[1]);

    // A refresh: same Call-ID, CSeq one more, credentials carried at once.
    Run([&](ISipClientTransaction*& rpTx) { return m_pReg->Add(Contact("120"), nullptr, nullptr, nullptr, rpTx); },
        "refresh");
    EXPECT_EQ("success 1", Events());
    // Exactly one more request than before: the refresh was accepted at the first try, without a
    // second challenge.
    ASSERT_EQ(3u, g_vecSent.size());
    EXPECT_EQ(strCallId + " " + std::to_string(ulCSeq + 2) + " auth", g_vecSent[2]);

    Run([&](ISipClientTransaction*& rpTx) { return m_pReg->Clear(nullptr, nullptr, nullptr, rpTx); }, "Clear");
    EXPECT_EQ("success 0", Events());
    // Asks the registrar afresh, so the empty result rests on its stored bindings and not just on
    // its answer to Clear.
    Run([&](ISipClientTransaction*& rpTx) { return m_pReg->GetList(nullptr, nullptr, nullptr, rpTx); }, "GetList");
    EXPECT_EQ("success 0", Events());

    // Ten seconds is below the registrar's minimum, so it refuses with 423 and names 60 in
    // Min-Expires. The next Add asks for exactly 60, which shows that the limit itself is still
    // accepted.
    Run([&](ISipClientTransaction*& rpTx) { return m_pReg->Add(Contact("10"), nullptr, nullptr, nullptr, rpTx); },
        "Add 10");
    EXPECT_EQ("failure 423 min 60", Events());
    Run([&](ISipClientTransaction*& rpTx) { return m_pReg->Add(Contact("60"), nullptr, nullptr, nullptr, rpTx); },
        "Add 60");
    EXPECT_EQ("success 1", Events());
}

TEST_F(KamailioRegistrationTest, OverUdpChallengedRegisterRefreshClearAndMinimumInterval)
{
    if (system("command -v kamailio > /dev/null 2>&1") != 0)
    {
        GTEST_SKIP() << "kamailio is not installed";
    }
    // The transport is a global that outlives a test, so each test sets the one it needs before it
    // sends anything.
    g_eTransport = eUDP;
    RunRegistrationFlow();
}

TEST_F(KamailioRegistrationTest, OverTcpChallengedRegisterRefreshClearAndMinimumInterval)
{
    if (system("command -v kamailio > /dev/null 2>&1") != 0)
    {
        GTEST_SKIP() << "kamailio is not installed";
    }
    g_eTransport = eTCP;
    RunRegistrationFlow();
    // Puts the shared value back for the tests that follow. It is reached even when an ASSERT in
    // the flow fails, because that returns from RunRegistrationFlow only.
    g_eTransport = eUDP;
}

// A local registration binds the address the REGISTER leaves from, whatever its Contact named,
// and the registrar's 2xx confirms the rewritten binding; the other style is then refused and
// leaves the Contact with its caller.
TEST_F(KamailioRegistrationTest, LocalRegistrationBindsTheAddressTheRegisterLeavesFrom)
{
    if (system("command -v kamailio > /dev/null 2>&1") != 0)
    {
        GTEST_SKIP() << "kamailio is not installed";
    }
    g_eTransport = eUDP;
    SetTarget("sip:kavelo.test");
    SetAor();
    const auto elsewhere = [] {
        CSipHeader* pContact = new CSipHeader(eHDR_CONTACT);
        pContact->GetInternalNameAddr().SetSipUri(CString("192.0.2.7"), 9, CString("alice"), CSipUri::eUNSECURE,
                                                  CString());
        EXPECT_EQ(resS_OK, pContact->SetParam("expires", CString("120")));
        return pContact;
    };
    const std::vector<std::string> vecOurs = {"127.0.0.1:" + std::to_string(g_uLocalPort)};
    Run(
        [&](ISipClientTransaction*& rpTx) {
            return m_pReg->AddLocalRegistration(elsewhere(), nullptr, nullptr, nullptr, rpTx);
        },
        "AddLocalRegistration");
    EXPECT_EQ("credentials required | success 1", Events());
    EXPECT_EQ(vecOurs, m_mgr.m_vecContacts);

    // Kept in a variable, unlike the headers passed straight into the calls above, because the
    // refused Add does not take it and this test still has to delete it.
    CSipHeader* pContact = elsewhere();
    ISipClientTransaction* pTx = nullptr;
    EXPECT_EQ(resFE_INVALID_STATE, m_pReg->Add(pContact, nullptr, nullptr, nullptr, pTx));
    // The refusal happens before anything is sent: no transaction exists that would need a
    // release.
    EXPECT_EQ(nullptr, pTx);
    delete pContact;

    // Shows that the refused Add changed nothing at the registrar: there is still one binding, at
    // our own address.
    Run([&](ISipClientTransaction*& rpTx) { return m_pReg->GetList(nullptr, nullptr, nullptr, rpTx); }, "GetList");
    EXPECT_EQ("success 1", Events());
    EXPECT_EQ(vecOurs, m_mgr.m_vecContacts);
    // Passes the foreign address again. Had the rewritten Contact not matched the existing
    // binding, the registrar would now list two and the event would be "success 2".
    Run(
        [&](ISipClientTransaction*& rpTx) {
            return m_pReg->AddLocalRegistration(elsewhere(), nullptr, nullptr, nullptr, rpTx);
        },
        "refresh");
    EXPECT_EQ("success 1", Events()) << "the refresh matches the binding it made";
    EXPECT_EQ(vecOurs, m_mgr.m_vecContacts);
    Run([&](ISipClientTransaction*& rpTx) { return m_pReg->Clear(nullptr, nullptr, nullptr, rpTx); }, "Clear");
    EXPECT_EQ("success 0", Events());
}

// SIPp as the registrar checks our digest answer with its own verifyauth.
class SippDigestTest : public KamailioRegistrationTest
{
protected:
    // Leaves the peer port to the SIPp process each test starts for itself. The redirection,
    // identity and publish fixtures inherit this.
    bool StartsKamailio() const override { return false; }
};

TEST_F(SippDigestTest, SippVerifyAuthAcceptsOurAnswer)
{
    if (system("command -v sipp > /dev/null 2>&1") != 0)
    {
        GTEST_SKIP() << "sipp is not installed";
    }
    g_eTransport = eUDP;
    const std::string strDir = std::string(::testing::TempDir()) + "/sipp-auth-" + std::to_string(getpid());
    system(("mkdir -p " + strDir).c_str());
    const std::string strCommand = "cd " + strDir + " && sipp -sf " + KV_TEST_DATA +
                                   "/sip/sipp/ua-uas-register-verifyauth.xml -t u1 -i 127.0.0.1 -p " +
                                   std::to_string(g_uPeerPort) +
                                   " -m 1 -nostdin -timeout 20 -timeout_error -trace_err > sipp.out 2>&1";
    std::atomic<bool> bDone{false};
    // A value that does not read as a normal exit, so the final check fails unless the thread
    // stored a real status.
    int nStatus = -1;
    // Capturing everything by reference works here, since the command, flag and status are all
    // locals of this test and outlive the thread, which is joined below.
    std::thread peer([&] {
        nStatus = system(strCommand.c_str());
        bDone = true;
    });
    EXPECT_TRUE(WaitUntilPortTaken(g_uPeerPort, SOCK_DGRAM));
    SetTarget("sip:kavelo.test");
    IPrivateSipUserAgentSvc* pUa = nullptr;
    m_pContext->QueryIf(&IID_IPrivateSipUserAgentSvc, reinterpret_cast<void**>(&pUa));
    ASSERT_NE(nullptr, pUa);
    CNameAddr aor;
    aor.SetSipUri(CString("kavelo.test"), 0, CString("alice"), CSipUri::eUNSECURE, CString());
    pUa->SetLocalAddr(aor);
    pUa->SetRemoteAddr(aor);
    pUa->ReleaseIfRef();
    Run([&](ISipClientTransaction*& rpTx) { return m_pReg->Add(Contact("120"), nullptr, nullptr, nullptr, rpTx); },
        "Add");
    EXPECT_EQ("credentials required | success 1", Events()) << "see " << strDir;
    // Pumps instead of joining straight away, so the stack keeps handling its traffic while SIPp
    // finishes its scenario.
    EXPECT_TRUE(PumpUntil([&] { return bDone.load(); }, 30));
    peer.join();
    // system() returns a wait status, so the exit code means something only after WIFEXITED. This
    // check carries the verdict of SIPp, which the recorded events cannot show.
    EXPECT_TRUE(WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0) << "see " << strDir;
}

namespace
{
// Moves to the next Contact and re-issues while one is left.
class CRedirWireMgr : public ISipRedirectionMgr
{
public:
    // Keeps a reference, not a copy, so the vector must outlive the manager. The same holds for
    // the identity and publish managers below.
    explicit CRedirWireMgr(std::vector<std::string>& rvecEvents) : m_rvecEvents(rvecEvents) {}
    void EvRedirected(ISipRedirectionSvc* pSvc, ISipClientEventControl* pCtrl, const CSipPacket& r) override
    {
        m_rvecEvents.push_back("redirected " + std::to_string(r.GetStatusLine()->GetStatusCode()));
        // Decides between another try and the end. With two Contacts, the 302 moves to the first
        // and its 480 to the second; after the second 480 none is left, so the response goes on to
        // the registration service, which reports "failure 480".
        if (pSvc->UseNextContact() != resS_OK)
        {
            pCtrl->CallNextClientEvent();
            return;
        }
        ISipClientTransaction* pTx = nullptr;
        EXPECT_EQ(resS_OK, pCtrl->ReIssueRequest(pCtrl->GetOpaque(), pTx));
        if (pTx != nullptr)
        {
            pTx->ReleaseIfRef();
        }
    }

private:
    std::vector<std::string>& m_rvecEvents;
};
}  // namespace

// SIPp as a redirector checks the Request-URI of each request that follows its 302.
class SippRedirectionTest : public SippDigestTest
{
protected:
    // The redirection service can be queried only after the base SetUp, which builds the context
    // with the services from ExtraServices.
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(SippDigestTest::SetUp());
        m_pContext->QueryIf(&IID_ISipRedirectionSvc, reinterpret_cast<void**>(&m_pRedir));
        ASSERT_NE(nullptr, m_pRedir);
        ASSERT_EQ(resS_OK, m_pRedir->SetManager(&m_redirMgr));
    }
    void TearDown() override
    {
        // Given back before the base TearDown takes the stack down; null when SetUp stopped early.
        if (m_pRedir != nullptr)
        {
            m_pRedir->ReleaseIfRef();
        }
        SippDigestTest::TearDown();
    }
    std::vector<const SEComGuid*> ExtraServices() const override { return {&CLSID_CSipRedirectionSvc}; }
    void InitializeExtraServices() override { ASSERT_EQ(resS_OK, CSipRedirectionSvc::InitializeCSipRedirectionSvc()); }
    void FinalizeExtraServices() override { CSipRedirectionSvc::FinalizeCSipRedirectionSvc(); }
    ISipRedirectionSvc* m_pRedir = nullptr;
    // The vector belongs to a base class, which is constructed before this member and destroyed
    // after it, so the reference stays valid for the manager's whole life.
    CRedirWireMgr m_redirMgr{m_mgr.m_vecEvents};
};

TEST_F(SippRedirectionTest, TriesTheContactsOfA302InQOrder)
{
    if (system("command -v sipp > /dev/null 2>&1") != 0)
    {
        GTEST_SKIP() << "sipp is not installed";
    }
    g_eTransport = eUDP;
    std::atomic<bool> bDone{false};
    int nStatus = -1;
    std::thread peer = StartSipp("ua-uas-register-redirect.xml", bDone, nStatus);
    SetTarget("sip:kavelo.test");
    SetAor();
    // Run is not used here: it would take "redirected 302" for the outcome and return while the
    // Contacts are still being tried.
    ISipClientTransaction* pTx = nullptr;
    ASSERT_EQ(resS_OK, m_pReg->Add(Contact("120"), nullptr, nullptr, nullptr, pTx));
    if (pTx != nullptr)
    {
        pTx->ReleaseIfRef();
    }
    // Waits for the registration's own verdict, the one event that starts with "failure" (7
    // characters). The "redirected" events before it are steps on the way.
    EXPECT_TRUE(PumpUntil(
        [&] { return !m_mgr.m_vecEvents.empty() && m_mgr.m_vecEvents.back().compare(0, 7, "failure") == 0; }, 10));
    EXPECT_EQ("redirected 302 | redirected 480 | redirected 480 | failure 480", Events()) << "see " << m_strSippDir;
    EXPECT_TRUE(PumpUntil([&] { return bDone.load(); }, 30));
    peer.join();
    EXPECT_TRUE(WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0) << "see " << m_strSippDir;
}

namespace
{
// Records identities of responses and lets the registration hear its answer.
class CIdWireMgr : public ISipUaAssertedIdentityMgr
{
public:
    explicit CIdWireMgr(std::vector<std::string>& rvecEvents) : m_rvecEvents(rvecEvents) {}
    // The overloads without an event control concern requests received, which these tests do not
    // expect. They are recorded under names of their own, so an unexpected call would break the
    // string comparison.
    void EvUntrustedProxy(ISipUaAssertedIdentitySvc*, const CSipPacket&, void*&) override
    {
        m_rvecEvents.push_back("untrusted request");
    }
    // Being untrusted does not end the response: it is passed on, so the registration still hears
    // its 2xx and the result is "untrusted | success 1".
    void EvUntrustedProxy(ISipUaAssertedIdentitySvc*, ISipClientEventControl* pCtrl, const CSipPacket&) override
    {
        m_rvecEvents.push_back("untrusted");
        pCtrl->CallNextClientEvent();
    }
    void EvAssertedIdentity(ISipUaAssertedIdentitySvc*, const CNameAddr*, const CNameAddr*, bool, const CSipPacket&,
                            void*&) override
    {
        m_rvecEvents.push_back("asserted request");
    }
    void EvAssertedIdentity(ISipUaAssertedIdentitySvc*, const CNameAddr* pSip, const CNameAddr* pTel, bool bId,
                            ISipClientEventControl* pCtrl, const CSipPacket&) override
    {
        m_rvecEvents.push_back("asserted " + Text(pSip) + " " + Text(pTel) + (bId ? " id" : ""));
        pCtrl->CallNextClientEvent();
    }
    void EvInvalidAssertedIdentity(ISipUaAssertedIdentitySvc*, const CSipPacket&, void*, int) override
    {
        m_rvecEvents.push_back("invalid request");
    }
    void EvInvalidAssertedIdentity(ISipUaAssertedIdentitySvc*, ISipClientEventControl* pCtrl, const CSipPacket&,
                                   int) override
    {
        m_rvecEvents.push_back("invalid");
        pCtrl->CallNextClientEvent();
    }
    // The event Trust waits for before any request relies on the new proxy list.
    void EvTrustedProxyDnsResolutionCompleted(ISipUaAssertedIdentitySvc*, bool) override
    {
        m_rvecEvents.push_back("resolved");
    }

private:
    static std::string Text(const CNameAddr* pAddr)
    {
        if (pAddr == nullptr || pAddr->GetUri() == nullptr)
        {
            return "-";
        }
        CBlob blob;
        pAddr->GetUri()->Serialize(blob);
        // Built from pointer and size, so the serialized bytes need no terminating zero.
        return std::string(reinterpret_cast<const char*>(blob.GetData()), blob.GetSize());
    }
    std::vector<std::string>& m_rvecEvents;
};
}  // namespace

// SIPp as a proxy on a port of the test's choosing asserts an identity in its answers.
class SippAssertedIdentityTest : public SippDigestTest
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(SippDigestTest::SetUp());
        // Points to the thread of this fixture, so it is set once the base SetUp has provided that
        // thread and is reset only after the base TearDown, when the stack no longer runs.
        g_pResolverThread = m_pThread;
        m_pContext->QueryIf(&IID_ISipUaAssertedIdentitySvc, reinterpret_cast<void**>(&m_pId));
        ASSERT_NE(nullptr, m_pId);
        ASSERT_EQ(resS_OK, m_pId->SetManager(&m_idMgr));
    }
    void TearDown() override
    {
        if (m_pId != nullptr)
        {
            m_pId->ReleaseIfRef();
        }
        SippDigestTest::TearDown();
        g_pResolverThread = nullptr;
    }
    std::vector<const SEComGuid*> ExtraServices() const override { return {&CLSID_CSipUaAssertedIdentitySvc}; }
    void InitializeExtraServices() override
    {
        ASSERT_EQ(resS_OK, CServerLocator::InitializeCServerLocator());
        ASSERT_EQ(resS_OK, CSipUaAssertedIdentitySvc::InitializeCSipUaAssertedIdentitySvc());
    }
    void FinalizeExtraServices() override { CSipUaAssertedIdentitySvc::FinalizeCSipUaAssertedIdentitySvc(); }
    void Trust(uint16_t uPort)
    {
        CVector<CSipUri> vec;
        CSipUri uri;
        uri.Set(CString("127.0.0.1"), uPort, CString(), CSipUri::eUNSECURE);
        vec.Append(uri);
        ASSERT_EQ(resS_OK, m_pId->SetInstanceTrustedProxy(vec));
        EXPECT_TRUE(PumpUntil([&] { return !m_mgr.m_vecEvents.empty(); }, 5));
        EXPECT_EQ("resolved", Events());
    }
    ISipUaAssertedIdentitySvc* m_pId = nullptr;
    CIdWireMgr m_idMgr{m_mgr.m_vecEvents};
};

TEST_F(SippAssertedIdentityTest, TrustsTheProxysOwnPortOnly)
{
    if (system("command -v sipp > /dev/null 2>&1") != 0)
    {
        GTEST_SKIP() << "sipp is not installed";
    }
    g_eTransport = eUDP;
    std::atomic<bool> bDone{false};
    int nStatus = -1;
    std::thread peer = StartSipp("ua-uas-register-pai.xml", bDone, nStatus);
    ASSERT_NO_FATAL_FAILURE(Trust(g_uPeerPort));
    SetTarget("sip:kavelo.test");
    SetAor();
    Run([&](ISipClientTransaction*& rpTx) { return m_pReg->Add(Contact("120"), nullptr, nullptr, nullptr, rpTx); },
        "Add");
    EXPECT_EQ("asserted sip:alice@kavelo.test tel:+15551234 id | success 1", Events()) << "see " << m_strSippDir;
    // Another port of the same host is anyone.
    ASSERT_NO_FATAL_FAILURE(Trust(FreePort(SOCK_DGRAM)));
    // The SIPp process still holds g_uPeerPort, so the free port trusted now is a different one.
    // The answers come from the same host as before, and only the port makes them untrusted.
    Run([&](ISipClientTransaction*& rpTx) { return m_pReg->Add(Contact("120"), nullptr, nullptr, nullptr, rpTx); },
        "refresh");
    EXPECT_EQ("untrusted | success 1", Events()) << "see " << m_strSippDir;
    EXPECT_TRUE(PumpUntil([&] { return bDone.load(); }, 30));
    peer.join();
    EXPECT_TRUE(WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0) << "see " << m_strSippDir;
}

namespace
{
// Writes one short text per outcome of a PUBLISH and ends the response there, since no other
// service needs to hear it. Progress stays silent so that Run waits for the final answer.
class CPubWireMgr : public ISipPublishMgr
{
public:
    explicit CPubWireMgr(std::vector<std::string>& rvecEvents) : m_rvecEvents(rvecEvents) {}
    void EvProgress(ISipPublishSvc*, ISipClientEventControl* pCtrl, const CSipPacket&) override
    {
        pCtrl->ClearClientEvents();
    }
    void EvSuccess(ISipPublishSvc*, ISipClientEventControl* pCtrl, const CSipPacket&) override
    {
        m_rvecEvents.push_back("success");
        pCtrl->ClearClientEvents();
    }
    void EvFailure(ISipPublishSvc*, ISipClientEventControl* pCtrl, const CSipPacket& r) override
    {
        m_rvecEvents.push_back("failure " + std::to_string(r.GetStatusLine()->GetStatusCode()));
        pCtrl->ClearClientEvents();
    }
    // Kept apart from "failure", as are the next two, so a test can tell which rule the service
    // applied to the response.
    void EvExpiresIntervalTooBrief(ISipPublishSvc*, ISipClientEventControl* pCtrl, unsigned int,
                                   const CSipPacket&) override
    {
        m_rvecEvents.push_back("too brief");
        pCtrl->ClearClientEvents();
    }
    void EvConditionalRequestFailed(ISipPublishSvc*, ISipClientEventControl* pCtrl, unsigned int,
                                    const CSipPacket&) override
    {
        m_rvecEvents.push_back("conditional failed");
        pCtrl->ClearClientEvents();
    }
    void EvProtocolError(ISipPublishSvc*, ISipClientEventControl* pCtrl, const CSipPacket&) override
    {
        m_rvecEvents.push_back("protocol error");
        pCtrl->ClearClientEvents();
    }
    // The expiry events have no response to end. They are recorded, unlike those of the
    // registration, so a publication that runs out during a test shows up in the next comparison.
    void EvExpiring(ISipPublishSvc*) override { m_rvecEvents.push_back("expiring"); }
    void EvExpired(ISipPublishSvc*) override { m_rvecEvents.push_back("expired"); }

private:
    std::vector<std::string>& m_rvecEvents;
};
}  // namespace

// SIPp as a compositor checks the entity tag and the granted duration of each refresh.
class SippPublishTest : public SippDigestTest
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(SippDigestTest::SetUp());
        m_pContext->QueryIf(&IID_ISipPublishSvc, reinterpret_cast<void**>(&m_pPub));
        ASSERT_NE(nullptr, m_pPub);
        ASSERT_EQ(resS_OK, m_pPub->SetManager(&m_pubMgr));
    }
    void TearDown() override
    {
        // The same order as in the other fixtures: the reference goes before the base class
        // finalizes the services.
        if (m_pPub != nullptr)
        {
            m_pPub->ReleaseIfRef();
        }
        SippDigestTest::TearDown();
    }
    std::vector<const SEComGuid*> ExtraServices() const override { return {&CLSID_CSipPublishSvc}; }
    void InitializeExtraServices() override { ASSERT_EQ(resS_OK, CSipPublishSvc::InitializeCSipPublishSvc()); }
    void FinalizeExtraServices() override { CSipPublishSvc::FinalizeCSipPublishSvc(); }
    ISipPublishSvc* m_pPub = nullptr;
    CPubWireMgr m_pubMgr{m_mgr.m_vecEvents};
};

TEST_F(SippPublishTest, RefreshesWithTheTagAndTheGrantedDurationUntilA412)
{
    if (system("command -v sipp > /dev/null 2>&1") != 0)
    {
        GTEST_SKIP() << "sipp is not installed";
    }
    g_eTransport = eUDP;
    std::atomic<bool> bDone{false};
    int nStatus = -1;
    std::thread peer = StartSipp("ua-uas-publish.xml", bDone, nStatus);
    SetTarget("sip:kavelo.test");
    SetAor();
    Run(
        [&](ISipClientTransaction*& rpTx) {
            return m_pPub->Publish(nullptr, 3600, "presence", nullptr, nullptr, rpTx);
        },
        "Publish");
    EXPECT_EQ("success", Events()) << "see " << m_strSippDir;
    // The tag is read from the service, which shows that it stored the one from the 2xx and did
    // not merely report success.
    CString strTag;
    EXPECT_EQ(resS_OK, m_pPub->GetEntityTag(strTag));
    EXPECT_STREQ("e1", strTag.CStr());
    // Sends "e1" back and is answered with a new tag, so the next refresh has to carry "e2". The
    // events look alike for either tag; only the scenario sees which one arrived.
    Run([&](ISipClientTransaction*& rpTx) { return m_pPub->Refresh(nullptr, nullptr, rpTx); }, "refresh");
    EXPECT_EQ("success", Events()) << "see " << m_strSippDir;
    Run([&](ISipClientTransaction*& rpTx) { return m_pPub->Refresh(nullptr, nullptr, rpTx); }, "refresh of e2");
    EXPECT_EQ("conditional failed", Events()) << "see " << m_strSippDir;
    EXPECT_EQ(resS_OK, m_pPub->GetEntityTag(strTag));
    EXPECT_STREQ("", strTag.CStr()) << "412 clears the tag";
    EXPECT_TRUE(PumpUntil([&] { return bDone.load(); }, 30));
    peer.join();
    EXPECT_TRUE(WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0) << "see " << m_strSippDir;
}

// A 2xx is taken only with exactly one entity tag: one with two SIP-ETag lines is a malformed
// message that the transport drops, so the PUBLISH ends in a local 408; one with two tags on
// one line reaches the service as a protocol error. Neither stores a tag: the next PUBLISH is an
// initial one, and only its single tag is sent back.
TEST_F(SippPublishTest, TwoEntityTagsAreNeverTaken)
{
    if (system("command -v sipp > /dev/null 2>&1") != 0)
    {
        GTEST_SKIP() << "sipp is not installed";
    }
    g_eTransport = eUDP;
    std::atomic<bool> bDone{false};
    int nStatus = -1;
    std::thread peer = StartSipp("ua-uas-publish-two-etags.xml", bDone, nStatus);
    SetTarget("sip:kavelo.test");
    SetAor();
    // The same call with the same arguments three times: what differs between the steps is only
    // the answer SIPp gives.
    const auto publish = [&](ISipClientTransaction*& rpTx) {
        return m_pPub->Publish(nullptr, 3600, "presence", nullptr, nullptr, rpTx);
    };
    Run(publish, "two lines");
    EXPECT_EQ("failure 408", Events()) << "see " << m_strSippDir;
    Run(publish, "two tags on one line");
    EXPECT_EQ("protocol error", Events()) << "see " << m_strSippDir;
    // Starts with a text of its own, so the empty result proves that GetEntityTag wrote to it and
    // that no tag was kept from the two bad answers.
    CString strTag("x");
    EXPECT_EQ(resS_OK, m_pPub->GetEntityTag(strTag));
    EXPECT_STREQ("", strTag.CStr());
    Run(publish, "one tag");
    EXPECT_EQ("success", Events()) << "see " << m_strSippDir;
    // The event only says that the refresh was accepted. That it carried the single tag is for the
    // scenario to judge, through the exit status checked at the end.
    Run([&](ISipClientTransaction*& rpTx) { return m_pPub->Refresh(nullptr, nullptr, rpTx); }, "refresh");
    EXPECT_EQ("success", Events()) << "see " << m_strSippDir;
    EXPECT_TRUE(PumpUntil([&] { return bDone.load(); }, 30));
    peer.join();
    EXPECT_TRUE(WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0) << "see " << m_strSippDir;
}
