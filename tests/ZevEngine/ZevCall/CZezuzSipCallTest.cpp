// The SIP call against SIPp on 127.0.0.1: placing, answering, forks, hold and resume, OPTIONS
// and media set-up failures.
#include "CZezuzSipCallTestSupport.h"

namespace sipcall_test
{
namespace
{
class CSipCallTest : public sipcall_test::CSipCallTest
{
protected:
    // The owner's events without the media proxy's hold and resume reports.
    std::string Significant() const
    {
        std::string str;
        for (const std::string& rstr : m_owner.Events())
        {
            if (rstr != "EvReInvited")
            {
                str += rstr + " ";
            }
        }
        return str;
    }
};

TEST_F(CSipCallTest, PlacedCallReportsAnswerAndMediaThenEndsWithBye)
{
    if (!HaveTool("sipp"))
    {
        GTEST_SKIP() << "sipp is not installed";
    }
    ASSERT_TRUE(StartSipp("-sf " + Scenario("call-uas-answer.xml") + " -m 1", "answer"));
    CZezuzSipCall* pCall = Place(SippUri());
    ASSERT_NE(nullptr, pCall);
    ASSERT_TRUE(m_owner.WaitFor("EvAnswered")) << m_owner.Joined();
    m_engine.Run([&] { EXPECT_EQ(resS_OK, pCall->Terminate()); });
    EXPECT_TRUE(SippPassed()) << m_strSippDir;
    EXPECT_TRUE(m_owner.WaitFor("EvTerminated")) << m_owner.Joined();
    EXPECT_EQ("EvProgress(180) EvAnswered EvMediaDirectionUpdate(4) EvTerminated ", Significant());
}

TEST_F(CSipCallTest, FirstForkedAnswerWinsAndTheLaterForkGetsBye)
{
    if (!HaveTool("sipp"))
    {
        GTEST_SKIP() << "sipp is not installed";
    }
    ASSERT_TRUE(StartSipp("-sf " + Scenario("sipcall-uas-forked.xml") + " -m 1", "forked"));
    ASSERT_NE(nullptr, Place(SippUri()));
    // SIPp requires the later fork's BYE, then ends the first one itself.
    EXPECT_TRUE(SippPassed()) << m_strSippDir;
    ASSERT_TRUE(m_owner.WaitFor("EvTerminated")) << m_owner.Joined();
    EXPECT_EQ("EvProgress(180) EvAnswered EvMediaDirectionUpdate(4) EvTerminated ", Significant());
}
}  // namespace
}  // namespace sipcall_test
