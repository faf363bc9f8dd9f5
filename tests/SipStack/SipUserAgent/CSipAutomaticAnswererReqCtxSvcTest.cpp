#include "SipStack/SipUserAgent/CSipAutomaticAnswererReqCtxSvc.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SipStack/SipCore/SipCoreResult.h"
#include "SipStack/SipUserAgent/ISipAutomaticAnswererReqCtxSvcMgr.h"
#include "UaTestSupport.h"

using namespace ua_test;

namespace
{
class CAnswerMgr : public ISipAutomaticAnswererReqCtxSvcMgr
{
public:
    void EvResponseSent(ISipReqCtxCoreSvc*, ISipRequestContext* pCtx, const CSipPacket& rRequest,
                        unsigned short uStatus, const char* pszReason, void* opq) override
    {
        Record("sent", pCtx, rRequest, uStatus, pszReason, opq);
    }
    void EvResponseNotSent(ISipReqCtxCoreSvc*, ISipRequestContext* pCtx, const CSipPacket& rRequest,
                           unsigned short uStatus, const char* pszReason, void* opq) override
    {
        Record("not sent", pCtx, rRequest, uStatus, pszReason, opq);
    }
    std::vector<std::string> vecEvents;

private:
    void Record(const char* pszWhat, ISipRequestContext* pCtx, const CSipPacket& rRequest, unsigned short uStatus,
                const char* pszReason, void* opq)
    {
        vecEvents.push_back(std::string(pszWhat) + " " + std::to_string(uStatus) + " " + pszReason + " " +
                            StartLine(rRequest) + (pCtx != nullptr ? " ctx" : " no ctx") +
                            (opq != nullptr ? " opq" : ""));
    }
};
}  // namespace

class AutomaticAnswererTest : public CUaFixture
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(CUaFixture::SetUp());
        m_pContext = NewContext({&CLSID_CSipUserAgentSvc});
        SRequest r;
        r.strMethod = "INVITE";
        r.strExtra = "Record-Route: <sip:a.example.com;lr>\n";
        m_pRequest = Parse(RequestText(r));
    }
    void TearDown() override
    {
        m_pRequest->Release();
        m_pContext->ReleaseIfRef();
        EXPECT_EQ(0u, CSipAutomaticAnswererReqCtxSvc::GetInstanceCount());
        CUaFixture::TearDown();
    }
    QvResult Answer(CHeaderList* pHeaders, bool bMgr)
    {
        int nOpaque = 0;
        CSipAutomaticAnswererReqCtxSvc* pAnswerer = new CSipAutomaticAnswererReqCtxSvc(
            m_pContext, 500, "CSeq Number Out of order", pHeaders, bMgr ? &m_mgr : nullptr, &nOpaque);
        const QvResult res = pAnswerer->HandlePacket(*m_pRequest);
        pAnswerer->ReleaseRcsRef();
        return res;
    }

    IPrivateSipContext* m_pContext = nullptr;
    CSipPacket* m_pRequest = nullptr;
    CAnswerMgr m_mgr;
};

// The answer goes out once, through a new server transaction, with the request's Record-Route,
// and the answerer is gone afterwards.
TEST_F(AutomaticAnswererTest, AnswersOnceWithRecordRouteAndDisappears)
{
    CHeaderList* pHeaders = new CHeaderList();
    CSipHeader* pRetry = new CSipHeader(eHDR_RETRY_AFTER);
    pRetry->GetTokenForm().m_tok1 = "5";
    pHeaders->Insert(pRetry, CHeaderList::eINSERT_AFTER, false);
    EXPECT_EQ(resS_OK, Answer(pHeaders, true));
    const std::vector<std::string> vecLog = {"owner set", "server transaction INVITE sip:alice@127.0.0.1 SIP/2.0",
                                             "update SIP/2.0 500 CSeq Number Out of order",
                                             "send SIP/2.0 500 CSeq Number Out of order", "owner cleared"};
    EXPECT_EQ(vecLog, g_record.vecLog);
    ASSERT_EQ(1u, g_record.vecSent.size());
    EXPECT_EQ("<sip:a.example.com;lr>", Header(*g_record.vecSent[0], eHDR_RECORD_ROUTE));
    EXPECT_EQ("5", Header(*g_record.vecSent[0], eHDR_RETRY_AFTER));
    EXPECT_EQ(std::vector<std::string>{"sent 500 CSeq Number Out of order INVITE sip:alice@127.0.0.1 SIP/2.0 ctx opq"},
              m_mgr.vecEvents);
}

TEST_F(AutomaticAnswererTest, DuplicateOrFailedTransactionSendsNothing)
{
    const struct
    {
        QvResult resTransaction;
        QvResult res;
        bool bMgr;
    } aCases[] = {{resFE_DUPLICATE, resFE_DUPLICATE, true},
                  {resFE_FAIL, resFE_FAIL, true},
                  {resFE_OUT_OF_MEMORY, resFE_FAIL, false}};
    for (const auto& c : aCases)
    {
        g_record.Reset();
        m_mgr.vecEvents.clear();
        g_record.resCreateServerTransaction = c.resTransaction;
        // Extra headers that never go out are freed with the answerer (ASan checks).
        EXPECT_EQ(c.res, Answer(new CHeaderList(), c.bMgr));
        EXPECT_TRUE(g_record.vecSent.empty());
        EXPECT_EQ(c.bMgr ? std::vector<std::string>{"not sent 500 CSeq Number Out of order INVITE sip:alice@127.0.0.1 "
                                                    "SIP/2.0 ctx opq"}
                         : std::vector<std::string>{},
                  m_mgr.vecEvents);
    }
}

// A per-request service that finishes later: the response leaves from OnPacketUpdated.
TEST_F(AutomaticAnswererTest, ResponseWaitsForAnAsynchronousUpdate)
{
    g_record.resUpdate = resSW_SIPCORE_WAIT_ASYNC_RESPONSE;
    CSipAutomaticAnswererReqCtxSvc* pAnswerer = new CSipAutomaticAnswererReqCtxSvc(
        m_pContext, 481, "Call Leg/Transaction Does Not Exist", nullptr, &m_mgr, nullptr);
    EXPECT_EQ(resS_OK, pAnswerer->HandlePacket(*m_pRequest));
    pAnswerer->ReleaseRcsRef();
    EXPECT_TRUE(g_record.vecSent.empty());
    // The request context keeps its owner until the update completes.
    EXPECT_EQ(1u, CSipAutomaticAnswererReqCtxSvc::GetInstanceCount());
    CFakeReqCtx* pFake = g_record.pLast;
    ASSERT_NE(nullptr, pFake);
    CSipPacket* pResponse = new CSipPacket(*m_pRequest, 481, "Call Leg/Transaction Does Not Exist",
                                           CSipPacket::eCOPY_RECORD_ROUTE, nullptr, nullptr, true);
    pFake->OnPacketUpdated(0, *pResponse);
    ASSERT_EQ(1u, g_record.vecSent.size());
    EXPECT_EQ("SIP/2.0 481 Call Leg/Transaction Does Not Exist", StartLine(*g_record.vecSent[0]));
    EXPECT_EQ(0u, g_record.uLive);
    pResponse->Release();
}
