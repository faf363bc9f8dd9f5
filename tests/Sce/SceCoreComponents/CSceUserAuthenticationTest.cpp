// A user's authentication part between challenged components and the application's manager:
// stored credentials answer at once, a realm is reported once, one answer serves every pending
// challenge it matches, and realms that are not the account's are cancelled unreported.
#include <string>
#include <vector>

#include "Framework/Basic/QvTrace.h"
#include "Framework/ECom/CEComUnknown.h"
#include "Sce/SceCoreComponents/CSceUserConfig.h"
#include "Sce/SceCoreComponents/IPrivateSceAuthentication.h"
#include "Sce/SceCoreComponents/ISceUserAuthentication.h"
#include "SipStack/SipParser/CNameAddr.h"
#include "support/SceEngineHarness.h"
#include "support/TraceLines.h"

namespace
{
using sce_test::CSceEngineHarness;
using test_support::CTraceLines;

// Both sources and the manager append to this one vector, so it shows the order of calls across
// objects. Tests compare the whole vector, which makes an unexpected extra call fail just like a
// missing one.
std::vector<std::string> g_vecAuthLog;

// A challenged component: logs what it is given; its answer to SetCredentials is scripted.
class CSource : public CEComUnknown, public IPrivateSceChallengeSource
{
public:
    explicit CSource(const char* pszName) : CEComUnknown(nullptr), m_strName(pszName) {}
    ECOM_OWN_UNKNOWN_METHODS
    QvResult SetCredentials(const CString& rstrRealm, const CString& rstrUser, const CString& rstrPassword,
                            void* pOpaque) override
    {
        // An entry reads, for example, "call set EXAMPLE.com u2/p2 7": source, realm,
        // user/password, then the opaque value as a number. It is written before the scripted
        // result is returned, so a refused attempt shows up too.
        g_vecAuthLog.push_back(m_strName + " set " + rstrRealm.CStr() + " " + rstrUser.CStr() + "/" +
                               rstrPassword.CStr() + " " + std::to_string(reinterpret_cast<uintptr_t>(pOpaque)));
        return m_resSet;
    }
    void CancelAuthentication(const CString& rstrRealm, void* pOpaque) override
    {
        g_vecAuthLog.push_back(m_strName + " cancel " + rstrRealm.CStr() + " " +
                               std::to_string(reinterpret_cast<uintptr_t>(pOpaque)));
    }
    std::string m_strName;
    // Setting this to resFE_FAIL makes the source refuse the credentials it is given; the call is
    // still logged.
    QvResult m_resSet = resS_OK;
};

// The manager only records the report and never answers from inside the callback. Each test
// therefore decides afterwards whether to add credentials or to cancel.
class CMgr : public ISceUserAuthenticationMgr
{
public:
    void EvChallenged(ISceUserAuthentication*, const CString& rstrRealm, const CString& rstrService) override
    {
        g_vecAuthLog.push_back(std::string("challenged ") + rstrRealm.CStr() + " " + rstrService.CStr());
    }
};

// The number is never dereferenced here, only cast back for the log. Giving each challenge in a
// test its own number shows which of them was answered or cancelled.
void* Opaque(uintptr_t u)
{
    return reinterpret_cast<void*>(u);
}

class CSceUserAuthenticationTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        g_vecAuthLog.clear();
        // A fatal failure inside the harness only leaves the harness's own function. The wrapper
        // makes SetUp stop as well, instead of creating a user without a working engine.
        ASSERT_NO_FATAL_FAILURE(m_engine.SetUp());
        ASSERT_EQ(resS_OK, CreateEComInstance(&CLSID_CSceUserConfig, nullptr, &IID_ISceUserConfig,
                                              reinterpret_cast<void**>(&m_pUser)));
        CNameAddr address;
        // The account's host is example.com. Challenges for that realm are reported to the manager
        // in the tests below, while evil.example.net counts as foreign.
        address.SetSipUri(CString("example.com"), 0, CString("alice"), CSipUri::eUNSECURE, CString());
        m_pUser->SetUserAddress(address);
        // Two views of the same user: m_pAuth is the application's side, m_pPrivate the side that
        // challenged components call. Each successful query yields a reference that must be
        // released.
        ASSERT_EQ(resS_OK, m_pUser->QueryIf(&IID_ISceUserAuthentication, reinterpret_cast<void**>(&m_pAuth)));
        ASSERT_EQ(resS_OK, m_pUser->QueryIf(&IID_IPrivateSceAuthentication, reinterpret_cast<void**>(&m_pPrivate)));
    }
    void TearDown() override
    {
        // GoogleTest runs TearDown even when SetUp failed halfway, and one test releases the
        // pointers itself and nulls them, so each pointer is checked on its own.
        if (m_pPrivate != nullptr)
        {
            m_pPrivate->ReleaseIfRef();
        }
        if (m_pAuth != nullptr)
        {
            m_pAuth->ReleaseIfRef();
        }
        if (m_pUser != nullptr)
        {
            m_pUser->ReleaseIfRef();
        }
        m_engine.TearDown();
        // The handler is reset here rather than in the tracing test, so it is also removed when an
        // assertion ends that test early.
        QvTraceSetNewOutputHandler(nullptr);
    }
    // Plays the part of a component that received a challenge. The service defaults to "SIP";
    // tests pass "MSRP" where the service has to differ.
    void Challenge(CSource& rSource, const char* pszRealm, uintptr_t uOpaque, const char* pszService = "SIP")
    {
        m_pPrivate->EvCredentialsRequired(&rSource, CString(pszService), CString(pszRealm), Opaque(uOpaque));
    }

    CSceEngineHarness m_engine;
    ISceUserConfig* m_pUser = nullptr;
    ISceUserAuthentication* m_pAuth = nullptr;
    IPrivateSceAuthentication* m_pPrivate = nullptr;
    CMgr m_mgr;
    // The sources are fixture members and so outlive TearDown. A cancel that arrives while the
    // user is being released still finds a live object.
    CSource m_call{"call"};
    CSource m_registration{"reg"};
};

TEST_F(CSceUserAuthenticationTest, TheManagerIsSetOnce)
{
    EXPECT_EQ(resFE_INVALID_ARGUMENT, m_pAuth->SetManager(nullptr));
    EXPECT_EQ(resS_OK, m_pAuth->SetManager(&m_mgr));
    // Even the same manager is refused a second time, whereas the null argument before it did not
    // use up the single assignment.
    EXPECT_EQ(resFE_INVALID_STATE, m_pAuth->SetManager(&m_mgr));
}

TEST_F(CSceUserAuthenticationTest, StoredCredentialsAnswerAtOnceWithoutTheManager)
{
    ASSERT_EQ(resS_OK, m_pAuth->SetManager(&m_mgr));
    m_pAuth->AddCredentials(CString("EXAMPLE.com"), CString("u1"), CString("p1"), CString("ALL"));
    // Realms compare without regard to case, so this call updates the first entry rather than
    // adding one. The entry keeps its first spelling, which is why the source is given
    // "EXAMPLE.com" together with u2/p2.
    m_pAuth->AddCredentials(CString("example.com"), CString("u2"), CString("p2"), CString("ALL"));
    Challenge(m_call, "example.com", 7);
    EXPECT_EQ(std::vector<std::string>{"call set EXAMPLE.com u2/p2 7"}, g_vecAuthLog)
        << "one credential, the later values";
}

TEST_F(CSceUserAuthenticationTest, ARealmIsReportedOnceAndOneAnswerServesItsChallengesInOrder)
{
    ASSERT_EQ(resS_OK, m_pAuth->SetManager(&m_mgr));
    Challenge(m_registration, "example.com", 1);
    Challenge(m_call, "example.com", 2);
    // A different service does not lead to a second report while the realm is already pending.
    Challenge(m_call, "example.com", 3, "MSRP");
    EXPECT_EQ(std::vector<std::string>{"challenged example.com SIP"}, g_vecAuthLog);
    g_vecAuthLog.clear();
    // Credentials for "SIP" answer opaque 1 and 2 in order of arrival and leave 3, the MSRP
    // challenge, pending.
    m_pAuth->AddCredentials(CString("example.com"), CString("alice"), CString("secret"), CString("SIP"));
    EXPECT_EQ((std::vector<std::string>{"reg set example.com alice/secret 1", "call set example.com alice/secret 2"}),
              g_vecAuthLog)
        << "the MSRP challenge waits for its own service";
    g_vecAuthLog.clear();
    // "ALL" covers every service. Only opaque 3 is cancelled, which shows that the two answered
    // challenges are no longer pending.
    m_pAuth->CancelAuthentication(CString("example.com"), CString("ALL"));
    EXPECT_EQ(std::vector<std::string>{"call cancel example.com 3"}, g_vecAuthLog);
}

TEST_F(CSceUserAuthenticationTest, RefusedOrInvalidCredentialsAreDroppedAndTheManagerAskedAgain)
{
    ASSERT_EQ(resS_OK, m_pAuth->SetManager(&m_mgr));
    m_pAuth->AddCredentials(CString("example.com"), CString("alice"), CString("old"), CString("ALL"));
    m_call.m_resSet = resFE_FAIL;
    // The stored password is tried first; the source refuses it, so the challenge becomes pending
    // and goes to the manager.
    Challenge(m_call, "example.com", 1);
    EXPECT_EQ((std::vector<std::string>{"call set example.com alice/old 1", "challenged example.com SIP"}),
              g_vecAuthLog);
    // Without this cancel, opaque 1 would still be pending and the next AddCredentials would
    // answer it, adding an entry to the log.
    m_pAuth->CancelAuthentication(CString("example.com"), CString("SIP"));

    g_vecAuthLog.clear();
    m_call.m_resSet = resS_OK;
    m_pAuth->AddCredentials(CString("example.com"), CString("alice"), CString("new"), CString("ALL"));
    // Matching credentials are stored at this point, yet the log holds no "reg set": a report of
    // invalid credentials must not lead to the same ones being offered again.
    m_pPrivate->EvInvalidCredentials(&m_registration, CString("SIP"), CString("example.com"), Opaque(2));
    EXPECT_EQ(std::vector<std::string>{"challenged example.com SIP"}, g_vecAuthLog);
    g_vecAuthLog.clear();
    m_pAuth->ResetCredentials();
    EXPECT_TRUE(g_vecAuthLog.empty()) << "pending challenges stay";
    // The cancel entry for opaque 2 proves that ResetCredentials removed only credentials and left
    // the challenge waiting.
    m_pAuth->CancelAuthentication(CString("example.com"), CString("SIP"));
    EXPECT_EQ(std::vector<std::string>{"reg cancel example.com 2"}, g_vecAuthLog);
}

TEST_F(CSceUserAuthenticationTest, ForeignRealmsAreCancelledUnreportedUnlessAllowed)
{
    ASSERT_EQ(resS_OK, m_pAuth->SetManager(&m_mgr));
    // Credentials are stored for the foreign realm on purpose: the realm check has to win over a
    // matching entry.
    m_pAuth->AddCredentials(CString("evil.example.net"), CString("alice"), CString("secret"), CString("ALL"));
    Challenge(m_call, "evil.example.net", 1);
    EXPECT_EQ(std::vector<std::string>{"call cancel evil.example.net 1"}, g_vecAuthLog)
        << "no credentials handed out and no EvChallenged for a realm the account does not own";
    g_vecAuthLog.clear();
    m_pAuth->AddAllowedRealm(CString("registrar.example.org"));
    // The allowed realm matches regardless of case, and the manager sees the spelling used in the
    // challenge.
    Challenge(m_registration, "Registrar.Example.org", 2);
    EXPECT_EQ(std::vector<std::string>{"challenged Registrar.Example.org SIP"}, g_vecAuthLog);
    m_pAuth->CancelAuthentication(CString("registrar.example.org"), CString("ALL"));
}

TEST_F(CSceUserAuthenticationTest, WithoutAManagerEveryChallengeIsCancelled)
{
    Challenge(m_call, "example.com", 4);
    EXPECT_EQ(std::vector<std::string>{"call cancel example.com 4"}, g_vecAuthLog);
}

TEST_F(CSceUserAuthenticationTest, PendingChallengesAreCancelledOnceWhenTheUserGoes)
{
    ASSERT_EQ(resS_OK, m_pAuth->SetManager(&m_mgr));
    Challenge(m_call, "example.com", 1);
    Challenge(m_registration, "example.com", 2, "MSRP");
    g_vecAuthLog.clear();
    // All three references must go before the user can be destroyed. Each pointer is nulled so
    // that TearDown does not release it again.
    m_pPrivate->ReleaseIfRef();
    m_pPrivate = nullptr;
    m_pAuth->ReleaseIfRef();
    m_pAuth = nullptr;
    m_pUser->ReleaseIfRef();
    m_pUser = nullptr;
    // The cancels follow the order of arrival and cover both services, with one entry for each
    // challenge.
    EXPECT_EQ((std::vector<std::string>{"call cancel example.com 1", "reg cancel example.com 2"}), g_vecAuthLog);
}

TEST_F(CSceUserAuthenticationTest, NoUserNameOrPasswordIsTraced)
{
    QvTraceSetNewOutputHandler(&CTraceLines::Handler);
    ASSERT_TRUE(QvTraceEnableNode("/", true));
    CTraceLines::Instance().Clear();
    ASSERT_EQ(resS_OK, m_pAuth->SetManager(&m_mgr));
    // The calls from here on take three paths with tracing enabled: a pending challenge answered
    // by AddCredentials, one answered at once from the stored credentials, and one for a foreign
    // realm.
    Challenge(m_call, "example.com", 1);
    m_pAuth->AddCredentials(CString("example.com"), CString("zq-user-77"), CString("zq-pass-88"), CString("ALL"));
    Challenge(m_registration, "example.com", 2);
    Challenge(m_registration, "other.example", 3);
    QvTraceDisableNode("/", true);
    // Without this check the two that follow would also pass if no trace line had been captured at
    // all.
    EXPECT_FALSE(CTraceLines::Instance().Lines().empty());
    EXPECT_FALSE(CTraceLines::Instance().Contains("zq-user-77"));
    EXPECT_FALSE(CTraceLines::Instance().Contains("zq-pass-88"));
}
}  // namespace
