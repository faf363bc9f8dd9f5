// An account's registration against SIPp registrars on 127.0.0.1, on the test clock: the REGISTER
// as sent (Contact, capability headers), the digest answer checked by SIPp, the Service-Route
// and GRUUs of the 200, the refresh at half the grant, un-REGISTER, failover between registrars
// by status code, Min-Expires, and termination during a REGISTER.
#include <gtest/gtest.h>

#include "Framework/Cap/CBlob.h"
#include "RegistrationTestSupport.h"
#include "Sce/SceCoreComponents/ISceBasicExtensionControl.h"
#include "Sce/SceCoreComponents/ISceBasicExtensionMgr.h"
#include "Sce/SceCoreComponents/ISceGruuConfig.h"
#include "SipStack/SipParser/CSipHeader.h"
#include "SipStack/SipParser/CSipUri.h"

namespace
{
using namespace reg_test;
using M = IUaSspRegistrationMgr;

std::string UriText(const IUri* pUri)
{
    if (pUri == nullptr)
    {
        return "<none>";
    }
    CBlob blob;
    pUri->Serialize(blob);
    // The length comes from the blob's own size, so the copy does not rely on a terminating zero
    // in the serialized bytes.
    return std::string(reinterpret_cast<const char*>(blob.GetData()), blob.GetSize());
}

// Counts the responses to the application's own requests.
class CExtensionRecorder : public ISceBasicExtensionMgr
{
public:
    void EvUnhandledRequest(ISceBasicExtensionControl*, ISceUserConfig*, ISipServerEventControl*, const CSipPacket&,
                            IEComUnknown*) override
    {
    }
    // Any response counts, whatever its status code or its request: the packet is not looked at.
    // The test therefore only learns that an answer to its MESSAGE came back.
    void EvResponse(ISceBasicExtensionControl*, ISceUserConfig*, void*, const CSipPacket&) override { ++m_uResponses; }
    void EvChallenged(ISceBasicExtensionControl*, const CSipPacket&, void*) override {}
    void EvSipContextCreated(ISceBasicExtensionControl*, ISipContext*) override {}
    // Atomic because the engine raises it from its callback while the test thread polls it in
    // WaitUntil().
    std::atomic<unsigned> m_uResponses{0};
};

class CUaSspRegistrationWireTest : public CRegistrationTest
{};

// One account goes through its whole life here, and the recorder is never reset: every expected
// count includes the statuses before it, 2 after registering, 4 after the refresh, 5 after the
// un-REGISTER. The digest round adds no status of its own.
TEST_F(CUaSspRegistrationWireTest, RegistersWithDigestKeepsRouteAndGruusRefreshesAtHalfTheGrantAndUnregisters)
{
    if (m_bNoSipp)
    {
        GTEST_SKIP() << "sipp is not installed";
    }
    SSipp& rRegistrar = StartSipp("ua-uas-register-gruu", {});
    ASSERT_NE(0u, rRegistrar.m_uPort);
    ASSERT_EQ(resS_OK, NewAccount({rRegistrar.m_uPort}, 60, ISceUserConfig::eSERVICE_ROUTE_PRELOADED_THEN_SERVICE));
    ASSERT_EQ(resS_OK, Register());
    ASSERT_TRUE(WaitForStatuses(2));
    EXPECT_EQ(Statuses({M::eREG_REGISTERING, M::eREG_REGISTERED}), m_recorder.Statuses());

    // The results are copied out as text and a flag, because the URIs belong to the configuration
    // and are only looked at inside Run().
    std::string strPublic;
    std::string strTemp;
    bool bServiceRoute = false;
    m_engine.Run([&] {
        ISceGruuConfig* pGruu = nullptr;
        // An ASSERT leaves only this lambda, not the test. If the query fails the strings stay
        // empty, and the comparisons after Run() fail as well.
        ASSERT_EQ(resS_OK, m_pUser->QueryIf(&IID_ISceGruuConfig, reinterpret_cast<void**>(&pGruu)));
        strPublic = UriText(pGruu->GetPublicGruu());
        strTemp = UriText(pGruu->GetTempGruu());
        pGruu->ReleaseIfRef();
        bServiceRoute = m_pUser->GetServiceRoute() != nullptr;
    });
    EXPECT_EQ("sip:alice@kavelo.test;gr=urn:uuid:f81d4fae-7dec-11d0-a765-00a0c91e6bf6", strPublic);
    EXPECT_EQ("sip:tgruu.7hs==jd7vnzga5w7fajsc7-ajd6fabz0f8g5@kavelo.test;gr", strTemp);
    EXPECT_TRUE(bServiceRoute);

    // 120 s granted: the refresh goes out at 60 s, not before.
    ASSERT_TRUE(m_pClock->WaitForTimerDue(m_pClock->GetMs() + 60000));
    // The clock moves only once the timer is known to be armed. Were it advanced earlier, the
    // refresh would be counted from the later time. 59000 of the 60000 ms pass here, which leaves
    // the refresh 1000 ms away.
    m_pClock->AdvanceMs(59000);
    // Lets the core thread work off what the clock's move set going. Without it the count could
    // still be 2 merely because nothing had run yet.
    FenceCoreThread();
    EXPECT_EQ(2u, m_recorder.Count()) << "no refresh before half the grant";
    // 59000 + 1000 ms reaches the 60000 ms at which the timer is due, half of the 120 s granted.
    m_pClock->AdvanceMs(1000);
    ASSERT_TRUE(WaitForStatuses(4));
    EXPECT_EQ(Statuses({M::eREG_REGISTERING, M::eREG_REGISTERED, M::eREG_REFRESHING, M::eREG_REGISTERED}),
              m_recorder.Statuses());

    // A request of the account follows the learned route.
    CExtensionRecorder extension;
    // The recorder is declared outside the lambda because the response comes after Run() has
    // returned. The registration component keeps using it until the manager is set back to null
    // further down.
    m_engine.Run([&] {
        ISceBasicExtensionControl* pControl = nullptr;
        ASSERT_EQ(resS_OK,
                  m_pRegistration->QueryIf(&IID_ISceBasicExtensionControl, reinterpret_cast<void**>(&pControl)));
        pControl->SetBasicExtensionManager(&extension);
        EXPECT_EQ(resS_OK, pControl->SendRequest(eSIPMETHODTYPE_MESSAGE, nullptr, nullptr, nullptr, nullptr));
        pControl->ReleaseIfRef();
    });
    EXPECT_TRUE(CSceEngineHarness::WaitUntil([&] { return extension.m_uResponses.load() >= 1; }, 15));

    // Starts as a failure, so that resS_OK can only come from the Unregister() call itself.
    QvResult res = resFE_FAIL;
    m_engine.Run([&] { res = m_pRegistration->Unregister(); });
    EXPECT_EQ(resS_OK, res);
    ASSERT_TRUE(WaitForStatuses(5));
    EXPECT_EQ(M::eREG_TERMINATED, m_recorder.Statuses().back());
    // The end is final: the GRUUs and the service route learned from the 200 are gone from the
    // account, and a further Register() is turned down instead of starting over.
    m_engine.Run([&] {
        ISceGruuConfig* pGruu = nullptr;
        ASSERT_EQ(resS_OK, m_pUser->QueryIf(&IID_ISceGruuConfig, reinterpret_cast<void**>(&pGruu)));
        EXPECT_EQ(nullptr, pGruu->GetPublicGruu()) << "an un-REGISTER invalidates the GRUUs";
        pGruu->ReleaseIfRef();
        EXPECT_EQ(nullptr, m_pUser->GetServiceRoute());
        EXPECT_EQ(static_cast<QvResult>(resFE_INVALID_STATE), m_pRegistration->Register()) << "terminated";
        ISceBasicExtensionControl* pControl = nullptr;
        m_pRegistration->QueryIf(&IID_ISceBasicExtensionControl, reinterpret_cast<void**>(&pControl));
        // The recorder is a local of this test and dies before the fixture's teardown, so the
        // component must let go of it here.
        pControl->SetBasicExtensionManager(nullptr);
        pControl->ReleaseIfRef();
    });
    ExpectPassed(rRegistrar);
}

// Registrars A, B and C answer 503, 403 and 480. The REGISTERs go to B, then C; C is the only one
// left once the list wrapped: without a retry delay it is tried again after a back-off of 1 s,
// with one the registration fails there.
TEST_F(CUaSspRegistrationWireTest, FailsOverThroughTheRegistrarsByStatusCode)
{
    if (m_bNoSipp)
    {
        GTEST_SKIP() << "sipp is not installed";
    }
    // The same three failures are played twice. Only the retry delay differs, and it alone decides
    // whether the end of the list means eREG_UNREGISTERED with a retry or eREG_FAILED.
    for (unsigned uDelay : {0u, 60u})
    {
        SCOPED_TRACE(uDelay);
        if (uDelay != 0)
        {
            // The second round needs a fresh start, since it compares the complete list of
            // statuses again and would otherwise find those of the first round in it.
            Restart();
        }
        const std::map<std::string, std::string> mapNoHeader = {{"hdr", "X-Test: none"}};
        // Copies the base keys and adds the status code. "X-Test: none" fills the header key for
        // answers that need no particular header.
        auto keys = [&](const char* pszCode) {
            auto map = mapNoHeader;
            map["code"] = pszCode;
            return map;
        };
        SSipp& rA = StartSipp("ua-uas-register-answer", keys("503"));
        SSipp& rB = StartSipp("ua-uas-register-answer", keys("403"));
        auto mapC = keys("480");
        // In the round without a delay C is asked twice: 480 first, then 200 for the retry, whose
        // REGISTER must carry expires=3600. insert() leaves existing keys alone, but none of these
        // three is in the map yet.
        mapC.insert({{"code2", "200"}, {"hdr2", "X-Test: none"}, {"expect2", "expires=3600"}});
        SSipp& rC = StartSipp(uDelay == 0 ? "ua-uas-register-answer-twice" : "ua-uas-register-answer",
                              uDelay == 0 ? mapC : keys("480"));
        ASSERT_TRUE(rA.m_uPort != 0 && rB.m_uPort != 0 && rC.m_uPort != 0);
        // The order of the ports is the order of the attempts. A's 503 leads to B, B's 403 to C,
        // and C's 480 finds the list used up: three eREG_REGISTERING and one closing status, four
        // in all.
        ASSERT_EQ(resS_OK, NewAccount({rA.m_uPort, rB.m_uPort, rC.m_uPort}, uDelay));
        ASSERT_EQ(resS_OK, Register());
        ASSERT_TRUE(WaitForStatuses(4));
        if (uDelay == 0)
        {
            EXPECT_EQ(Statuses({M::eREG_REGISTERING, M::eREG_REGISTERING, M::eREG_REGISTERING, M::eREG_UNREGISTERED}),
                      m_recorder.Statuses());
            ASSERT_TRUE(m_pClock->WaitForTimerDue(m_pClock->GetMs() + 1000));
            // The back-off timer is armed by now but the test clock has not moved, so after the
            // fence the count must still be 4.
            FenceCoreThread();
            EXPECT_EQ(4u, m_recorder.Count()) << "the retry waits for its back-off";
            m_pClock->AdvanceMs(1000);
            ASSERT_TRUE(WaitForStatuses(6));
            EXPECT_EQ(Statuses({M::eREG_REGISTERING, M::eREG_REGISTERING, M::eREG_REGISTERING, M::eREG_UNREGISTERED,
                                M::eREG_REGISTERING, M::eREG_REGISTERED}),
                      m_recorder.Statuses());
        }
        else
        {
            EXPECT_EQ(Statuses({M::eREG_REGISTERING, M::eREG_REGISTERING, M::eREG_REGISTERING, M::eREG_FAILED}),
                      m_recorder.Statuses());
            // Moves the clock by the full retry delay of 60 s. Still nothing may be sent, as
            // eREG_FAILED leaves the next step to the application.
            m_pClock->AdvanceMs(60000);
            FenceCoreThread();
            EXPECT_EQ(4u, m_recorder.Count()) << "a failed registration waits for its manager";
        }
        ExpectPassed(rA);
        ExpectPassed(rB);
        ExpectPassed(rC);
    }
}

// One registrar, answers as scripted; retry delay 60 so that a failure ends the story.
struct SAnswerCase
{
    const char* m_pszName;
    // Decides how many REGISTERs are answered: one, two ("-twice") or three ("-thrice").
    const char* m_pszScenario;
    // Values for the scenario: "code" and "hdr" shape the first answer; the same keys ending in 2
    // or 3 shape the later ones, and "expect2" or "expect3" is the expiry the REGISTER before that
    // answer must carry.
    std::map<std::string, std::string> m_mapKeys;
    // 0 lets the account retry after a back-off; 60 makes a failure final, so the list of statuses
    // ends there.
    unsigned m_uRetryDelay;
    // Clock moves after the statuses before it arrived (0: none).
    unsigned m_uAdvanceMsAfter;
    // How many statuses to wait for before the clock is moved. Read only when m_uAdvanceMsAfter is
    // not 0.
    size_t m_uAdvanceAt;
    // The complete sequence. Its length is also the number of statuses the test waits for.
    std::vector<EStatus> m_vecExpected;
};

TEST_F(CUaSspRegistrationWireTest, AnswersOfOneRegistrar)
{
    if (m_bNoSipp)
    {
        GTEST_SKIP() << "sipp is not installed";
    }
    const std::map<std::string, std::string> mapBase = {
        {"hdr", "X-Test: none"}, {"hdr2", "X-Test: none"}, {"expect2", "expires=3600"}};
    // Lays a case's keys over the defaults. Assigning through operator[] replaces a default such
    // as "hdr", which insert() would have kept.
    auto with = [&](std::initializer_list<std::pair<const std::string, std::string>> list) {
        auto map = mapBase;
        for (const auto& r : list)
        {
            map[r.first] = r.second;
        }
        return map;
    };
    // A 423 that is followed shows as eREG_UNREGISTERED with no new eREG_REGISTERING after it. In
    // the longest case the account asks for 3600, is told 7200 and asks for that, is told 9000 and
    // asks for that; the third 423, with 12000, is not followed and ends in eREG_FAILED.
    const std::vector<SAnswerCase> vecCases = {
        {"408 keeps the registrar, tried again after the back-off",
         "ua-uas-register-answer-twice",
         with({{"code", "408"}, {"code2", "200"}}),
         0,
         1000,
         2,
         {M::eREG_REGISTERING, M::eREG_UNREGISTERED, M::eREG_REGISTERING, M::eREG_REGISTERED}},
        {"423 with Min-Expires 7200 re-registers there with 7200",
         "ua-uas-register-answer-twice",
         with({{"code", "423"}, {"hdr", "Min-Expires: 7200"}, {"code2", "200"}, {"expect2", "expires=7200"}}),
         60,
         0,
         0,
         {M::eREG_REGISTERING, M::eREG_UNREGISTERED, M::eREG_REGISTERED}},
        {"423 with a Min-Expires that is no number fails",
         "ua-uas-register-answer",
         with({{"code", "423"}, {"hdr", "Min-Expires: soon"}}),
         60,
         0,
         0,
         {M::eREG_REGISTERING, M::eREG_FAILED}},
        {"423 asking again for what was sent fails",
         "ua-uas-register-answer-twice",
         with({{"code", "423"},
               {"hdr", "Min-Expires: 7200"},
               {"code2", "423"},
               {"hdr2", "Min-Expires: 7200"},
               {"expect2", "expires=7200"}}),
         60,
         0,
         0,
         {M::eREG_REGISTERING, M::eREG_UNREGISTERED, M::eREG_FAILED}},
        {"423 is followed at most twice per registrar",
         "ua-uas-register-answer-thrice",
         with({{"code", "423"},
               {"hdr", "Min-Expires: 7200"},
               {"code2", "423"},
               {"hdr2", "Min-Expires: 9000"},
               {"expect2", "expires=7200"},
               {"code3", "423"},
               {"hdr3", "Min-Expires: 12000"},
               {"expect3", "expires=9000"}}),
         60,
         0,
         0,
         {M::eREG_REGISTERING, M::eREG_UNREGISTERED, M::eREG_UNREGISTERED, M::eREG_FAILED}},
        {"423 without Min-Expires fails",
         "ua-uas-register-answer",
         with({{"code", "423"}}),
         60,
         0,
         0,
         {M::eREG_REGISTERING, M::eREG_FAILED}},
    };
    bool bFirst = true;
    for (const SAnswerCase& rCase : vecCases)
    {
        SCOPED_TRACE(rCase.m_pszName);
        if (!bFirst)
        {
            Restart();
        }
        bFirst = false;
        SSipp& rRegistrar = StartSipp(rCase.m_pszScenario, rCase.m_mapKeys);
        ASSERT_NE(0u, rRegistrar.m_uPort);
        ASSERT_EQ(resS_OK, NewAccount({rRegistrar.m_uPort}, rCase.m_uRetryDelay));
        ASSERT_EQ(resS_OK, Register());
        // Only the 408 case moves the clock. The 423 cases run with the time standing still, which
        // shows that the REGISTER with the longer expiry goes out without a back-off.
        if (rCase.m_uAdvanceMsAfter != 0)
        {
            ASSERT_TRUE(WaitForStatuses(rCase.m_uAdvanceAt));
            // The status goes out before the back-off is armed.
            ASSERT_TRUE(m_pClock->WaitForTimerDue(m_pClock->GetMs() + rCase.m_uAdvanceMsAfter));
            m_pClock->AdvanceMs(rCase.m_uAdvanceMsAfter);
        }
        ASSERT_TRUE(WaitForStatuses(rCase.m_vecExpected.size()));
        // The wait above ends as soon as enough statuses are there. Settling first lets a surplus
        // one arrive, so that the comparison would catch it.
        Settle();
        EXPECT_EQ(rCase.m_vecExpected, m_recorder.Statuses());
        ExpectPassed(rRegistrar);
    }
}

// Terminate(true) while the REGISTER is out: nothing until its answer, then one eREG_TERMINATED
// and nothing for the answer itself. Terminate(false) reports at once; a second is ignored.
TEST_F(CUaSspRegistrationWireTest, TerminationDuringARegisterReportsOnceWhenItEnds)
{
    if (m_bNoSipp)
    {
        GTEST_SKIP() << "sipp is not installed";
    }
    SSipp& rRegistrar = StartSipp("ua-uas-register-slow", {});
    ASSERT_NE(0u, rRegistrar.m_uPort);
    ASSERT_EQ(resS_OK, NewAccount({rRegistrar.m_uPort}, 60));
    // All three calls sit in one Run(), so Terminate(true) comes while the REGISTER is still
    // unanswered. The second Terminate(true) must not lead to a second eREG_TERMINATED.
    m_engine.Run([&] {
        EXPECT_EQ(resS_OK, m_pRegistration->Register());
        m_pRegistration->Terminate(true);
        m_pRegistration->Terminate(true);
    });
    EXPECT_EQ(Statuses({M::eREG_REGISTERING}), m_recorder.Statuses());
    // The registrar is waited for first: once its script is through, its late answer has been
    // sent, and the final status can be expected.
    ExpectPassed(rRegistrar);
    ASSERT_TRUE(WaitForStatuses(2));
    Settle();
    EXPECT_EQ(Statuses({M::eREG_REGISTERING, M::eREG_TERMINATED}), m_recorder.Statuses());
    // The component has already ended, so Terminate(false) has nothing left to report and the
    // count stays at 2. Register() is refused from now on.
    m_engine.Run([&] {
        m_pRegistration->Terminate(false);
        EXPECT_EQ(static_cast<QvResult>(resFE_INVALID_STATE), m_pRegistration->Register());
    });
    EXPECT_EQ(2u, m_recorder.Count());
}
}  // namespace

namespace
{
// A second Register while the REGISTER is out sends nothing; an Unregister then waits for the
// REGISTER's 2xx, after which the un-REGISTER goes out and ends the component.
TEST_F(CUaSspRegistrationWireTest, UnregisterDuringARegisterFollowsItsSuccess)
{
    if (m_bNoSipp)
    {
        GTEST_SKIP() << "sipp is not installed";
    }
    // The script has two answers, and the second request must say expires=0. If the second
    // Register() sent a REGISTER of its own, that would arrive as the second request with a normal
    // expiry and fail the script.
    SSipp& rRegistrar = StartSipp("ua-uas-register-answer-twice", {{"code", "200"},
                                                                   {"hdr", "X-Test: none"},
                                                                   {"code2", "200"},
                                                                   {"hdr2", "X-Test: none"},
                                                                   {"expect2", "expires=0"}});
    ASSERT_NE(0u, rRegistrar.m_uPort);
    ASSERT_EQ(resS_OK, NewAccount({rRegistrar.m_uPort}, 60));
    // Within one Run() the answer to the first REGISTER cannot come between the calls.
    // Unregister() is accepted at once although its request has to wait.
    m_engine.Run([&] {
        EXPECT_EQ(resS_OK, m_pRegistration->Register());
        EXPECT_EQ(resS_OK, m_pRegistration->Register());
        EXPECT_EQ(resS_OK, m_pRegistration->Unregister());
    });
    ASSERT_TRUE(WaitForStatuses(4));
    // Two eREG_REGISTERING stand for a single REGISTER on the wire. Settling before the comparison
    // gives any extra status time to show.
    Settle();
    EXPECT_EQ(Statuses({M::eREG_REGISTERING, M::eREG_REGISTERING, M::eREG_REGISTERED, M::eREG_TERMINATED}),
              m_recorder.Statuses());
    ExpectPassed(rRegistrar);
}
}  // namespace
