// Transfers of the SIP call against SIPp on 127.0.0.1: a blind transfer whose target is busy,
// and a far-end REFER to a foreign domain that the phone declines.
#include "CZezuzSipCallTestSupport.h"

namespace sipcall_test
{
namespace
{
class CSipCallTransfer : public CSipCallTest
{
};

TEST_F(CSipCallTransfer, BlindTransferFailingWithSipfrag486ReportsTheStatus)
{
    if (!HaveTool("sipp"))
    {
        GTEST_SKIP() << "sipp is not installed";
    }
    ASSERT_TRUE(StartSipp("-sf " + Scenario("sipcall-uas-refer-486.xml") + " -m 1", "refer-486"));
    CZezuzSipCall* pCall = Place(SippUri());
    ASSERT_NE(nullptr, pCall);
    ASSERT_TRUE(m_owner.WaitFor("EvAnswered")) << m_owner.Joined();
    QvResult res = resFE_FAIL;
    m_engine.Run([&] {
        CNameAddr target = NameAddr("sip:carol@example.com");
        res = pCall->Transfer(target);
        // A second blind transfer while the first runs is ignored.
        CNameAddr other = NameAddr("sip:dave@example.com");
        EXPECT_NE(resS_OK, pCall->Transfer(other));
    });
    EXPECT_EQ(resS_OK, res);
    ASSERT_TRUE(m_owner.WaitFor("EvTransferorTransferResult(2,486)")) << m_owner.Joined();
    // The call stays up: the user ends it.
    EXPECT_EQ(0u, m_owner.Count("EvTerminated"));
    m_engine.Run([&] { pCall->Terminate(); });
    EXPECT_TRUE(SippPassed()) << m_strSippDir;
    EXPECT_TRUE(m_owner.WaitFor("EvTerminated")) << m_owner.Joined();
}

TEST_F(CSipCallTransfer, FarEndReferToAForeignDomainIsDeclined)
{
    if (!HaveTool("sipp"))
    {
        GTEST_SKIP() << "sipp is not installed";
    }
    // SIPp REFERs to sip:carol@127.0.0.1, which is neither registrar nor proxy here.
    m_settings.GetActiveAccount()->SetRegistrarAddress("registrar.example.com");
    test_support::CTraceLines::Instance().Clear();
    ASSERT_TRUE(StartSippCaller("call-uac-refer-declined.xml", "refer-declined"));
    ASSERT_TRUE(CSceEngineHarness::WaitUntil([&] {
        for (const std::string& rstr : m_owner.Events())
        {
            if (rstr.rfind("EvCalled(", 0) == 0)
            {
                return true;
            }
        }
        return false;
    })) << m_owner.Joined();
    QvResult res = resFE_FAIL;
    m_engine.Run([&] { res = m_owner.Call(0)->Answer(); });
    EXPECT_EQ(resS_OK, res);
    EXPECT_TRUE(SippPassed()) << m_strSippDir;
    EXPECT_TRUE(m_owner.WaitFor("EvTerminated")) << m_owner.Joined();
    EXPECT_EQ(std::string::npos, m_owner.Joined().find("EvTransfereeTransferResult")) << m_owner.Joined();
    EXPECT_EQ(1u, m_owner.CallCount());
    EXPECT_TRUE(test_support::CTraceLines::Instance().Contains("::EvTransfereeTransferRequested-Declined (answered: 1)"));
}
}  // namespace
}  // namespace sipcall_test
