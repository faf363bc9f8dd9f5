// Reliable provisional responses on the real request contexts, transaction manager and UDP
// transport against SIPp on 127.0.0.1: a SIPp client PRACKs our reliable 183 without RAck, with a
// wrong one and with the right one; a SIPp server sends a reliable 183 that we PRACK.
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "WireTestSupport.h"

#include "SessionTestSupport.h"
#include "SipStack/SipUserAgent/CSipReliableProvisionalResponseSvc.h"
#include "SipStack/SipUserAgent/CSipSessionSvc.h"
#include "SipStack/SipUserAgent/CSipSessionTransaction.h"

namespace
{
using ua_test::CountStarting;
using ua_wire::g_uLocalPort;
using ua_wire::g_uPeerPort;

// Answers each new INVITE through the reliable control: a 183, then a 200 that waits for the
// PRACK's 200.
class CReliableSessionMgr : public session_test::CTestSessionMgr
{
public:
    void EvInvited(ISipSessionSvc* pSvc, ISipServerEventControl* pCtrl, const CSipPacket& r) override
    {
        session_test::CTestSessionMgr::EvInvited(pSvc, pCtrl, r);
        ISipServerEventControl* pReliable = nullptr;
        m_vecResults.push_back(m_pRel->MakeReliableServerEventControl(pCtrl, pReliable));
        if (pReliable == nullptr)
        {
            return;
        }
        m_vecResults.push_back(pReliable->SendResponse(183, "Session Progress", nullptr, nullptr));
        m_vecResults.push_back(pReliable->SendResponse(200, nullptr, nullptr, nullptr));
        pReliable->ReleaseIfRef();
    }
    ISipReliableProvisionalResponseSvc* m_pRel = nullptr;
    std::vector<QvResult> m_vecResults;
};

class CWireRelMgr : public ISipReliableProvisionalResponseMgr
{
public:
    void EvReliableResponseReceived(ISipReliableProvisionalResponseSvc* pSvc, ISipClientEventControl* pCtrl,
                                    const CSipPacket& r) override
    {
        m_vecEvents.push_back("EvReliableResponseReceived " + ua_test::StartLine(r));
        ISipClientTransaction* pTransaction = nullptr;
        m_vecPrackResults.push_back(pSvc->Prack(nullptr, nullptr, nullptr, pTransaction));
        if (pTransaction != nullptr)
        {
            pTransaction->ReleaseIfRef();
        }
        pCtrl->CallNextClientEvent();
    }
    void EvResponseAcknowledged(ISipReliableProvisionalResponseSvc*, ISipServerEventControl* pCtrl,
                                const CSipPacket& r) override
    {
        m_vecEvents.push_back("EvResponseAcknowledged " + ua_test::StartLine(r));
        pCtrl->SendResponse(200, nullptr, nullptr, nullptr);
    }
    void EvInvalidPrack(ISipReliableProvisionalResponseSvc*, void*, const CSipPacket&, int nResult) override
    {
        char sz[16];
        snprintf(sz, sizeof(sz), "%08X", static_cast<unsigned>(nResult));
        m_vecEvents.push_back(std::string("EvInvalidPrack ") + sz);
    }
    void EvReliableProvisionalResponseTimeout(ISipReliableProvisionalResponseSvc*, void*) override
    {
        m_vecEvents.push_back("EvReliableProvisionalResponseTimeout");
    }
    void EvPrackProgress(ISipReliableProvisionalResponseSvc*, ISipClientEventControl* pCtrl, const CSipPacket&) override
    {
        pCtrl->ClearClientEvents();
    }
    void EvPrackSuccess(ISipReliableProvisionalResponseSvc*, ISipClientEventControl* pCtrl,
                        const CSipPacket& r) override
    {
        m_vecEvents.push_back("EvPrackSuccess " + ua_test::StartLine(r));
        pCtrl->ClearClientEvents();
    }
    void EvPrackFailure(ISipReliableProvisionalResponseSvc*, ISipClientEventControl* pCtrl,
                        const CSipPacket& r) override
    {
        m_vecEvents.push_back("EvPrackFailure " + ua_test::StartLine(r));
        pCtrl->ClearClientEvents();
    }
    std::vector<std::string> m_vecEvents;
    std::vector<QvResult> m_vecPrackResults;
};

// The text between the first "rstrBefore" that is followed on its line by "rstrAfter", and that
// "rstrAfter"; empty when there is none.
std::string ValueAfter(const std::string& rstrText, const std::string& rstrBefore, const std::string& rstrAfter)
{
    for (size_t u = rstrText.find(rstrBefore); u != std::string::npos; u = rstrText.find(rstrBefore, u + 1))
    {
        const size_t uStart = u + rstrBefore.size();
        const size_t uEol = rstrText.find_first_of("\r\n", uStart);
        const size_t uEnd = rstrText.find(rstrAfter, uStart);
        if (uEnd != std::string::npos && uEnd < uEol)
        {
            return rstrText.substr(uStart, uEnd - uStart);
        }
    }
    return std::string();
}

// The text of SIPp's message log of the run.
std::string AllMessageLogs(const std::string& rstrDir)
{
    std::string strAll;
    const std::string strList = rstrDir + "/logs.txt";
    system(("ls " + rstrDir + "/*_messages.log > " + strList + " 2>/dev/null").c_str());
    std::ifstream list(strList);
    std::string strFile;
    while (std::getline(list, strFile))
    {
        std::ifstream in(strFile);
        std::stringstream ss;
        ss << in.rdbuf();
        strAll += ss.str();
    }
    return strAll;
}
}  // namespace

class SippReliableResponseTest : public ua_wire::CSessionWireTest
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(CUaWireTest::SetUp());
        ua_wire::g_pszBranchPrefix = "z9hG4bK-rel";
        // Retransmissions of the 183 stay rare while SIPp walks through its PRACKs.
        CSipTransaction::ms_uGlobalT1Ms = 500;
    }
    void InitializeServices() override
    {
        ASSERT_EQ(resS_OK, CSipSessionSvc::InitializeSessionClasses());
        ASSERT_EQ(resS_OK, CSipReliableProvisionalResponseSvc::InitializeCSipReliableProvisionalResponseSvc());
    }
    void FinalizeServices() override
    {
        CSipReliableProvisionalResponseSvc::FinalizeCSipReliableProvisionalResponseSvc();
        CSipSessionSvc::FinalizeSessionClasses();
    }
    std::vector<const SEComGuid*> Services() const override
    {
        return {&CLSID_CSipSessionSvc, &CLSID_CSipReliableProvisionalResponseSvc};
    }
    void AttachManagers() override
    {
        m_pContext->QueryIf(&IID_ISipSessionSvc, reinterpret_cast<void**>(&m_pSession));
        ASSERT_NE(nullptr, m_pSession);
        ASSERT_EQ(resS_OK, m_pSession->SetManager(&m_mgr));
        m_pContext->QueryIf(&IID_ISipReliableProvisionalResponseSvc, reinterpret_cast<void**>(&m_pRel));
        ASSERT_NE(nullptr, m_pRel);
        ASSERT_EQ(resS_OK, m_pRel->SetManager(&m_relMgr));
        m_mgr.m_pRel = m_pRel;
        AddAliceContact();
    }
    void ReleaseServices() override
    {
        m_mgr.ReleaseControls();
        if (m_pSession != nullptr)
        {
            m_pSession->ReleaseIfRef();
        }
        if (m_pRel != nullptr)
        {
            m_pRel->ReleaseIfRef();
        }
    }

    ISipSessionSvc* m_pSession = nullptr;
    ISipReliableProvisionalResponseSvc* m_pRel = nullptr;
    CReliableSessionMgr m_mgr;
    CWireRelMgr m_relMgr;
};

// SIPp's PRACK without RAck gets 400, with RAck 2 481, with the right RAck 200; only then does
// the held 200 leave (SIPp checks the order, the Require and the RSeq).
TEST_F(SippReliableResponseTest, SippClientPracksWithoutWrongAndRightRAck)
{
    if (!HaveSipp())
    {
        GTEST_SKIP() << "sipp is not installed";
    }
    StartSipp("rel-uac-prack", true);
    WaitForSipp();
    ASSERT_TRUE(PumpUntil([this] { return CountStarting(m_mgr.m_vecEvents, "EvTerminated") == 1; }, 5));
    EXPECT_EQ((std::vector<QvResult>{resS_OK, resS_OK, resS_OK}), m_mgr.m_vecResults);
    EXPECT_EQ((std::vector<std::string>{
                  "EvInvalidPrack 8002C407", "EvInvalidPrack 8002C402",
                  "EvResponseAcknowledged PRACK sip:alice@127.0.0.1:" + std::to_string(g_uLocalPort) + " SIP/2.0"}),
              m_relMgr.m_vecEvents);
}

// Our call to a SIPp server that sends a reliable 183: the PRACK's RAck names RSeq 1 and our
// INVITE's CSeq number; the 200 is then acknowledged and the call ended by our BYE.
TEST_F(SippReliableResponseTest, OutgoingCallPracksSippReliable183)
{
    if (!HaveSipp())
    {
        GTEST_SKIP() << "sipp is not installed";
    }
    TargetBobAtSipp();
    StartSipp("rel-uas-183", false);
    ISipClientTransaction* pTransaction = nullptr;
    ASSERT_EQ(resS_OK, m_pSession->Invite(nullptr, nullptr, nullptr, pTransaction));
    pTransaction->ReleaseIfRef();
    ASSERT_TRUE(PumpUntil([this] { return CountStarting(m_mgr.m_vecEvents, "EvSuccess") == 1; }, 20));
    EXPECT_EQ((std::vector<QvResult>{resS_OK}), m_relMgr.m_vecPrackResults);
    ISipClientTransaction* pBye = nullptr;
    ASSERT_EQ(resS_OK, m_pSession->Bye(nullptr, nullptr, nullptr, pBye));
    pBye->ReleaseIfRef();
    ASSERT_TRUE(PumpUntil([this] { return CountStarting(m_mgr.m_vecEvents, "EvTermination") == 1; }, 20));
    WaitForSipp();
    EXPECT_EQ((std::vector<std::string>{"EvReliableResponseReceived SIP/2.0 183 Session Progress",
                                        "EvPrackSuccess SIP/2.0 200 OK"}),
              m_relMgr.m_vecEvents);
    const std::string strLog = AllMessageLogs(m_strSippDir);
    // "CSeq: <n> INVITE" of our INVITE and "RAck: <rseq> <n> INVITE" of our PRACK.
    const std::string strCSeq = ValueAfter(strLog, "CSeq: ", " INVITE");
    const std::string strRAck = ValueAfter(strLog, "RAck: ", " INVITE");
    ASSERT_FALSE(strCSeq.empty()) << strLog;
    EXPECT_EQ("1 " + strCSeq, strRAck);
}
