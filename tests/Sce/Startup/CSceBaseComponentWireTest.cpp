// The component base on the wire against SIPp: the requests it builds for an account, digest
// challenges answered from the account's stored credentials (checked by SIPp's verifyauth),
// challenges of foreign realms left unanswered, redirections followed a bounded number of times
// with the application's opaque value kept, and the anonymous From of privacy.
#include "SceComponentTestSupport.h"

namespace
{
using namespace sce_component_test;

class CSceBaseComponentWireTest : public CComponentWireTest
{
};

TEST_F(CSceBaseComponentWireTest, AnswersItsRealmsChallengeFromStoredCredentialsAndNoForeignOne)
{
    if (m_bNoSipp)
    {
        GTEST_SKIP() << "sipp is not installed";
    }
    ASSERT_TRUE(StartSipp("sce-uas-message-auth"));
    CreateComponent();
    m_engine.Run([&] { EXPECT_EQ(std::vector<int>{0}, m_pComponent->m_vecConfigured); });
    EXPECT_EQ(1u, m_side.m_uContexts.load());

    SendMessage(17);
    SendMessage(18);
    WaitForSipp();

    EXPECT_EQ((std::vector<std::string>{"17 200", "18 401"}), m_side.Responses());
    EXPECT_EQ((std::vector<std::string>{"401", "200", "401"}), m_side.Incoming());
    const std::vector<std::string> vecSent = m_side.Outgoing();
    ASSERT_EQ(3u, vecSent.size());
    const std::string strTarget = "MESSAGE sip:bob@127.0.0.1:" + std::to_string(m_uSippPort) + " SIP/2.0";
    for (const std::string& rstrSent : vecSent)
    {
        EXPECT_EQ(strTarget, RequestLine(rstrSent));
        EXPECT_NE(std::string::npos, HeaderLine(rstrSent, "From").find("<sip:alice@kavelo.test>")) << rstrSent;
    }
    EXPECT_EQ("<none>", HeaderLine(vecSent[0], "Authorization"));
    const std::string strAuthorization = HeaderLine(vecSent[1], "Authorization");
    EXPECT_NE(std::string::npos, strAuthorization.find("realm=\"kavelo.test\"")) << strAuthorization;
    EXPECT_NE(std::string::npos, strAuthorization.find("opaque=\"op1\"")) << strAuthorization;
    // The foreign realm's challenge is the request's failure: no credentials go to it, and the
    // request is not sent again.
    EXPECT_EQ(std::string::npos, vecSent[2].find("foreign.test")) << vecSent[2];
}

TEST_F(CSceBaseComponentWireTest, FollowsFiveRedirectionsWithTheOriginalOpaqueAndFailsOnTheSixth)
{
    if (m_bNoSipp)
    {
        GTEST_SKIP() << "sipp is not installed";
    }
    ASSERT_TRUE(StartSipp("sce-uas-message-redirect"));
    CreateComponent();
    SendMessage(33);
    WaitForSipp();

    EXPECT_EQ(std::vector<std::string>{"33 302"}, m_side.Responses());
    const std::vector<std::string> vecSent = m_side.Outgoing();
    std::vector<std::string> vecTargets;
    for (const std::string& rstrSent : vecSent)
    {
        vecTargets.push_back(RequestLine(rstrSent));
    }
    const std::string strPort = std::to_string(m_uSippPort);
    std::vector<std::string> vecExpected = {"MESSAGE sip:bob@127.0.0.1:" + strPort + " SIP/2.0"};
    for (unsigned u = 1; u <= 5; ++u)
    {
        vecExpected.push_back("MESSAGE sip:hop" + std::to_string(u) + "@127.0.0.1:" + strPort + " SIP/2.0");
    }
    EXPECT_EQ(vecExpected, vecTargets);
}

TEST_F(CSceBaseComponentWireTest, PrivacyModeTwoSendsTheAnonymousFrom)
{
    if (m_bNoSipp)
    {
        GTEST_SKIP() << "sipp is not installed";
    }
    ASSERT_TRUE(StartSipp("sce-uas-message-200"));
    SetPrivacyMode(2);
    CreateComponent();
    SendMessage(1);
    SendMessage(2);
    WaitForSipp();

    EXPECT_EQ((std::vector<std::string>{"1 200", "2 200"}), m_side.Responses());
    const std::vector<std::string> vecSent = m_side.Outgoing();
    ASSERT_EQ(2u, vecSent.size());
    const std::string strFrom = HeaderLine(vecSent[0], "From");
    EXPECT_EQ(0u, strFrom.find("From: \"Anonymous\" <sip:anonymous@anonymous.invalid>;tag=")) << strFrom;
    EXPECT_EQ(std::string::npos, vecSent[0].find("alice")) << vecSent[0];
}
}  // namespace
