// An account's registration watching itself through the reg event package (RFC 3680) against a
// SIPp registrar and reg-event notifier on 127.0.0.1, on the test clock: its own contact rejected ends the
// registration, "shortened" brings the refresh forward, and a document about another address
// of record changes nothing.
#include <gtest/gtest.h>

#include "RegistrationTestSupport.h"

namespace
{
using namespace reg_test;
using M = IUaSspRegistrationMgr;

// The un-SUBSCRIBE the subscriber sends once the user's registration is rejected, answered and
// followed by the final NOTIFY.
const char* const pszUNSUBSCRIBE_TAIL = R"(
  <recv request="SUBSCRIBE">
    <action>
      <ereg regexp="^ *0$" search_in="hdr" header="Expires:" check_it="true" assign_to="x9"/>
    </action>
  </recv>
  <send>
    <![CDATA[

      SIP/2.0 200 OK
      [last_Via:]
      [last_From:]
      [last_To:]
      [last_Call-ID:]
      [last_CSeq:]
      Expires: 0
      Content-Length: 0

    ]]>
  </send>
  <send>
    <![CDATA[

      NOTIFY [$subcontact] SIP/2.0
      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
      From: <sip:alice@kavelo.test>;tag=rn[call_number]
      To: <sip:alice@kavelo.test>;tag=[$fromtag]
      [last_Call-ID:]
      CSeq: 2 NOTIFY
      Contact: <sip:reg@127.0.0.1:[local_port]>
      Max-Forwards: 70
      Event: reg
      Subscription-State: terminated
      Content-Length: 0

    ]]>
  </send>
  <recv response="200" />
  <Reference variables="x9" />
)";

class CUaSspRegistrationRegEventTest : public CRegistrationTest
{
protected:
    // The reg-event notifier, the registrar that routes to it, and the account with reg-event
    // monitoring registered with them.
    void StartMonitored(const std::map<std::string, std::string>& rmapNotifierKeys, const char* pszRegistrarTail)
    {
        m_pNotifier = &StartPeer("sce-uas-regevent-notifier", rmapNotifierKeys);
        ASSERT_NE(0u, m_pNotifier->m_uPort);
        m_pRegistrar = &StartPeer("sce-uas-registrar-service-route",
                                  {{"route", std::to_string(m_pNotifier->m_uPort)}, {"tail", pszRegistrarTail}});
        ASSERT_NE(0u, m_pRegistrar->m_uPort);
        ASSERT_EQ(resS_OK, NewAccount({m_pRegistrar->m_uPort}, 0, ISceUserConfig::eSERVICE_ROUTE_SERVICE_ONLY,
                                      [&](ISceUserConfig* pUser) {
                                          m_engine.m_pConfig->RegisterSupportedMethod(eSIPMETHODTYPE_SUBSCRIBE);
                                          m_engine.m_pConfig->RegisterSupportedEvent(eSIPEVENTTYPE_REG);
                                          IUaSspRegistrationConfig* pConfig = nullptr;
                                          pUser->QueryIf(&IID_IUaSspRegistrationConfig,
                                                         reinterpret_cast<void**>(&pConfig));
                                          pConfig->SetRegistrationStateMonitoringMode(
                                              IUaSspRegistrationConfig::eMONITORING_REG_EVENT);
                                          pConfig->SetRegistrationStateSubscriptionDuration(600);
                                          pConfig->ReleaseIfRef();
                                      }));
        ASSERT_EQ(resS_OK, Register());
    }

    // SIPp on a free port; tried again when another process took the port first.
    SSipp& StartPeer(const char* pszScenario, const std::map<std::string, std::string>& rmapKeys)
    {
        SSipp* pSipp = &StartSipp(pszScenario, rmapKeys);
        for (unsigned u = 0; u < 2 && pSipp->m_uPort == 0; ++u)
        {
            pSipp = &StartSipp(pszScenario, rmapKeys);
        }
        return *pSipp;
    }

    // The application terminates its registration before letting it go: the subscription
    // holds the component until then.
    void TearDown() override
    {
        m_engine.Run([&] {
            if (m_pRegistration != nullptr)
            {
                m_pRegistration->Terminate(false);
            }
        });
        CRegistrationTest::TearDown();
    }

    SSipp* m_pNotifier = nullptr;
    SSipp* m_pRegistrar = nullptr;
};

TEST_F(CUaSspRegistrationRegEventTest, ItsContactRejectedReportsRejectedAndEndsTheSubscription)
{
    if (m_bNoSipp)
    {
        GTEST_SKIP() << "sipp is not installed";
    }
    ASSERT_NO_FATAL_FAILURE(StartMonitored({{"aor", "sip:alice@kavelo.test"},
                                            {"state", "terminated"},
                                            {"event", "rejected"},
                                            {"expires", "0"},
                                            {"tail", pszUNSUBSCRIBE_TAIL}},
                                           ""));
    ASSERT_TRUE(WaitForStatuses(3)) << ::testing::PrintToString(m_recorder.Statuses());
    ExpectPassed(*m_pRegistrar);
    ExpectPassed(*m_pNotifier);
    EXPECT_EQ(Statuses({M::eREG_REGISTERING, M::eREG_REGISTERED, M::eREG_REJECTED}), m_recorder.Statuses());
    // The subscription ended by the rejection ends the component: it cannot register again.
    EXPECT_TRUE(QV_FAILED(Register()));
}

TEST_F(CUaSspRegistrationRegEventTest, AShortenedRegistrationRefreshesWithinHalfAMinute)
{
    if (m_bNoSipp)
    {
        GTEST_SKIP() << "sipp is not installed";
    }
    ASSERT_NO_FATAL_FAILURE(StartMonitored({{"aor", "sip:alice@kavelo.test"},
                                            {"state", "active"},
                                            {"event", "shortened"},
                                            {"expires", "60"},
                                            {"tail", ""}},
                                           ""));
    ASSERT_TRUE(WaitForStatuses(2)) << ::testing::PrintToString(m_recorder.Statuses());
    ExpectPassed(*m_pRegistrar);
    ExpectPassed(*m_pNotifier);
    // Granted an hour (refreshed at half of it), shortened to a minute: the refresh leaves at
    // half a minute. (Where it goes is the registration's: the registrar has ended here.)
    m_pClock->AdvanceMs(29000);
    Settle();
    EXPECT_EQ(2u, m_recorder.Count()) << ::testing::PrintToString(m_recorder.Statuses());
    m_pClock->AdvanceMs(1000);
    EXPECT_TRUE(WaitForStatuses(3)) << ::testing::PrintToString(m_recorder.Statuses());
    EXPECT_EQ(Statuses({M::eREG_REGISTERING, M::eREG_REGISTERED, M::eREG_REFRESHING}), m_recorder.Statuses());
}

TEST_F(CUaSspRegistrationRegEventTest, ADocumentAboutAnotherAddressOfRecordChangesNothing)
{
    if (m_bNoSipp)
    {
        GTEST_SKIP() << "sipp is not installed";
    }
    ASSERT_NO_FATAL_FAILURE(StartMonitored({{"aor", "sip:bob@kavelo.test"},
                                            {"state", "terminated"},
                                            {"event", "rejected"},
                                            {"expires", "0"},
                                            {"tail", ""}},
                                           ""));
    ExpectPassed(*m_pRegistrar);
    ExpectPassed(*m_pNotifier);
    Settle();
    EXPECT_EQ(Statuses({M::eREG_REGISTERING, M::eREG_REGISTERED}), m_recorder.Statuses());
}
}  // namespace
