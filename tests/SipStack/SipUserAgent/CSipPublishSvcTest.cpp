/*
 * Exercises the publishing client against a simulated server and a clock the test controls.
 * Publish, Refresh, Modify and Remove each produce a PUBLISH that g_wire captures, and Answer
 * feeds a matching response back into that request's context. The service then reports to the
 * recording manager and, after a successful grant, times the publication. RunUntil moves the clock
 * so that the expiring and expired reports can be checked to the step. The entity tag and granted
 * duration from one answer are expected in the next request.
 */
#include "SipStack/SipUserAgent/CSipPublishSvc.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Framework/ECom/EComFactory.h"
#include "Framework/Kernel/CTestClock.h"
#include "Framework/ServicingThread/CServicingThread.h"
#include "Framework/ServicingThread/IActivationService.h"
#include "SipStack/SipCore/SipCoreGlobals.h"
#include "SipStack/SipParser/CUriFactory.h"
#include "PolicyTestSupport.h"

using namespace policy_test;

namespace
{
// Turns each callback into a short text, adding the status code or the number where the callback
// carries one, so that a whole sequence can be compared at once.
class CPubMgr : public ISipPublishMgr
{
public:
    void EvProgress(ISipPublishSvc*, ISipClientEventControl*, const CSipPacket&) override { vec.push_back("progress"); }
    void EvSuccess(ISipPublishSvc*, ISipClientEventControl*, const CSipPacket&) override { vec.push_back("success"); }
    void EvFailure(ISipPublishSvc*, ISipClientEventControl*, const CSipPacket& r) override
    {
        vec.push_back("failure " + std::to_string(r.GetStatusLine()->GetStatusCode()));
    }
    void EvExpiresIntervalTooBrief(ISipPublishSvc*, ISipClientEventControl*, unsigned int u, const CSipPacket&) override
    {
        vec.push_back("too brief " + std::to_string(u));
    }
    void EvConditionalRequestFailed(ISipPublishSvc*, ISipClientEventControl*, unsigned int u,
                                    const CSipPacket&) override
    {
        vec.push_back("conditional failed " + std::to_string(u));
    }
    void EvProtocolError(ISipPublishSvc*, ISipClientEventControl*, const CSipPacket&) override
    {
        vec.push_back("protocol error");
    }
    void EvExpiring(ISipPublishSvc*) override { vec.push_back("expiring"); }
    void EvExpired(ISipPublishSvc*) override { vec.push_back("expired"); }
    // Returns the events since the last call and forgets them. An empty result proves that nothing
    // was reported in between.
    std::string Take()
    {
        std::string str;
        for (const std::string& s : vec)
        {
            str += (str.empty() ? "" : " | ") + s;
        }
        vec.clear();
        return str;
    }
    std::vector<std::string> vec;
};
}  // namespace

class PublishTest : public CPolicyFixture
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(CPolicyFixture::SetUp());
        ASSERT_EQ(resS_OK, InitializeCServicingThread());
        // The clock exists before the servicing thread is created and is deleted only after the
        // thread is released. It starts at 1000 ms, which is why the first test adds 1000 to its
        // times.
        m_pClock = new CTestClock(1000);
        ASSERT_EQ(resS_OK, CreateEComInstance(&CLSID_CServicingThread, nullptr, &IID_IEComUnknown,
                                              reinterpret_cast<void**>(&m_pThread)));
        Pump();
        g_pCoreThread = m_pThread;
        ASSERT_EQ(resS_OK, CSipPublishSvc::InitializeCSipPublishSvc());
        m_pContext = NewContext({&CLSID_CSipUserAgentSvc, &CLSID_CSipPublishSvc});
        m_pUa = Query<IPrivateSipUserAgentSvc>(m_pContext, IID_IPrivateSipUserAgentSvc);
        m_pPub = Query<ISipPublishSvc>(m_pContext, IID_ISipPublishSvc);
        ASSERT_NE(nullptr, m_pPub);
        // Tried before a manager is set and before anything is published, so there is nothing to
        // refresh. m_pTx is still null afterwards.
        EXPECT_EQ(resFE_INVALID_STATE, m_pPub->Refresh(nullptr, nullptr, m_pTx));
        ASSERT_EQ(resS_OK, m_pPub->SetManager(&m_mgr));
        IUri* pUri = nullptr;
        const char* pc = "sip:kavelo.test";
        ASSERT_TRUE(QV_SUCCEEDED(CUriFactory::ParseUri(IUri::eSPECIAL_CHARACTERS_ALLOWED, pc, pUri)));
        // This target supplies the request URI that the first test expects in the PUBLISH start
        // line. The fixture owns the parsed URI and deletes it itself.
        ASSERT_EQ(resS_OK, m_pUa->SetCurrentTarget(pUri, ISipUserAgentSvc::eREPLACE_TARGET_HEADERS));
        delete pUri;
    }
    void TearDown() override
    {
        m_pPub->ReleaseIfRef();
        m_pUa->ReleaseIfRef();
        m_pContext->Clear();
        m_pContext->ReleaseIfRef();
        Pump();
        // Checked after the service and context are released and the thread has run, so a count
        // above zero means that some request context kept a reference.
        EXPECT_EQ(0u, g_wire.uLive) << "request contexts left";
        CSipPublishSvc::FinalizeCSipPublishSvc();
        g_pCoreThread = nullptr;
        m_pThread->ReleaseIfRef();
        delete m_pClock;
        FinalizeCServicingThread();
        CPolicyFixture::TearDown();
    }
    // Runs the servicing thread by hand, four activations at a time, so timers and queued work
    // fire only when the test asks for it.
    void Pump()
    {
        IActivationService* pActivation = nullptr;
        ASSERT_EQ(resS_OK, m_pThread->QueryIf(&IID_IActivationService, reinterpret_cast<void**>(&pActivation)));
        for (int i = 0; i < 4; ++i)
        {
            bool bLast = false;
            pActivation->Activate(static_cast<uint64_t>(0), &bLast);
        }
        pActivation->ReleaseIfRef();
    }
    // Moves the clock to an absolute time (ms), running what falls due on the way.
    void RunUntil(uint64_t ullMs)
    {
        // Work queued by the previous call is handled at the present time before the clock moves.
        Pump();
        while (m_pClock->GetMs() < ullMs)
        {
            // Steps are at most 500 ms, and the last is cut short to stop exactly at the target:
            // from 1000 to 1600 the clock moves by 500 and then 100. A target already reached only
            // pumps the thread.
            const uint64_t ullStep = std::min<uint64_t>(ullMs - m_pClock->GetMs(), 500);
            m_pClock->AdvanceMs(ullStep);
            Pump();
        }
    }
    // A REGISTER to the last request context, answered with the given status and extra lines.
    void Answer(unsigned uCode, const std::string& rstrExtra)
    {
        ASSERT_NE(nullptr, g_wire.pLast);
        const CSipPacket& rSent = g_wire.Last();
        QvResult res = resS_OK;
        // The CSeq number and Call-ID are copied from the request just sent, so the answer belongs
        // to it whatever values the service chose.
        const CSipHeader* pCSeq = rSent.GetHeaderList().Get(eHDR_CSEQ, &res, 1);
        const CSipHeader* pCallId = rSent.GetHeaderList().Get(eHDR_CALL_ID, &res, 1);
        const std::string strCSeq = Str(pCSeq->GetTokenForm().m_tok1) + " PUBLISH";
        CSipPacket* p = Response(
            "SIP/2.0 " + std::to_string(uCode) +
            " X\nVia: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bK-x\nFrom: <sip:a@kavelo.test>;tag=l\n"
            "To: <sip:a@kavelo.test>;tag=r\nCall-ID: " +
            Str(pCallId->GetTokenForm().m_tok1) + "\nCSeq: " + strCSeq + "\n" + rstrExtra + "Content-Length: 0\n\n");
        CPolicyReqCtx* pCtx = g_wire.pLast;
        // Handling a final response can make other holders let go of the context, so an own
        // reference keeps it alive until ProcessEvents has returned.
        pCtx->AddIfRef();
        pCtx->ProcessEvents(*p);
        pCtx->ReleaseIfRef();
        p->Release();
    }
    // Meant to wrap a service call: the argument is evaluated first, so m_pTx is already filled in
    // when the body checks the result and drops the transaction. Resetting it to null prevents a
    // second release.
    void Release(QvResult res)
    {
        EXPECT_EQ(resS_OK, res);
        if (m_pTx != nullptr)
        {
            m_pTx->ReleaseIfRef();
            m_pTx = nullptr;
        }
    }
    // Gives the tests access to GetExpiration, which they call on the concrete class.
    CSipPublishSvc& Impl() { return *static_cast<CSipPublishSvc*>(m_pPub); }

    CTestClock* m_pClock = nullptr;
    IEComUnknown* m_pThread = nullptr;
    IPrivateSipContext* m_pContext = nullptr;
    IPrivateSipUserAgentSvc* m_pUa = nullptr;
    ISipPublishSvc* m_pPub = nullptr;
    ISipClientTransaction* m_pTx = nullptr;
    CPubMgr m_mgr;
};

TEST_F(PublishTest, PublishRefreshWithTheGrantedExpiresAndTimersOnTheClock)
{
    Release(m_pPub->Publish(nullptr, 3600, "presence", nullptr, nullptr, m_pTx));
    const CSipPacket& rFirst = g_wire.Last();
    EXPECT_EQ("PUBLISH sip:kavelo.test SIP/2.0", StartLine(rFirst));
    EXPECT_EQ("3600", Header(rFirst, eHDR_EXPIRES));
    EXPECT_EQ("presence", Header(rFirst, eHDR_EVENT));
    EXPECT_EQ("<none>", AllValues(rFirst, eHDR_SIP_IF_MATCH));
    EXPECT_EQ(resFE_INVALID_STATE, m_pPub->Publish(nullptr, 60, "presence", nullptr, nullptr, m_pTx))
        << "one request at a time";
    Answer(200, "SIP-ETag: e1\nExpires: 3600\n");
    EXPECT_EQ("success", m_mgr.Take());
    // The grant of 3600 s is reported as expiring 60 s before its end, at 3540 s. The clock stood
    // at 1000 ms when the answer came, so nothing may be reported at 3540500 ms and the report is
    // due by 3541000 ms.
    RunUntil(1000 + 3539500);
    EXPECT_EQ("", m_mgr.Take());
    RunUntil(1000 + 3540000);
    EXPECT_EQ("expiring", m_mgr.Take());
    Release(m_pPub->Refresh(nullptr, nullptr, m_pTx));
    EXPECT_EQ("e1", Header(g_wire.Last(), eHDR_SIP_IF_MATCH));
    EXPECT_EQ("3600", Header(g_wire.Last(), eHDR_EXPIRES));
    Answer(200, "SIP-ETag: e2\nExpires: 1800\n");
    EXPECT_EQ("success", m_mgr.Take());
    Release(m_pPub->Modify(nullptr, nullptr, nullptr, m_pTx));
    EXPECT_EQ("e2", Header(g_wire.Last(), eHDR_SIP_IF_MATCH));
    EXPECT_EQ("1800", Header(g_wire.Last(), eHDR_EXPIRES)) << "the granted duration, not the first asked";
    Answer(200, "SIP-ETag: e3\n");
    EXPECT_EQ("success", m_mgr.Take());
    EXPECT_EQ(3600u, Impl().GetExpiration()) << "no Expires: the default";
    const uint64_t ullNow = m_pClock->GetMs();
    // Only "expiring" appears here, although the previous grant of 1800 s would have run out long
    // before. The latest answer replaced its timer.
    RunUntil(ullNow + 3540000);
    EXPECT_EQ("expiring", m_mgr.Take());
    RunUntil(ullNow + 3600000);
    EXPECT_EQ("expired", m_mgr.Take());
    EXPECT_EQ(resFE_INVALID_STATE, m_pPub->Refresh(nullptr, nullptr, m_pTx)) << "the publication lapsed";
    // After the expiry a fresh Publish is accepted again, whereas Refresh needs a live
    // publication.
    Release(m_pPub->Publish(nullptr, 60, "presence", nullptr, nullptr, m_pTx));
    EXPECT_EQ("<none>", AllValues(g_wire.Last(), eHDR_SIP_IF_MATCH)) << "an initial publication never sends the tag";
    Answer(200, "SIP-ETag: e4\nExpires: 60\n");
    EXPECT_EQ("success", m_mgr.Take());
    RunUntil(m_pClock->GetMs() + 60000);
    EXPECT_EQ("expired", m_mgr.Take()) << "a grant not above the threshold has no expiring report";
}

TEST_F(PublishTest, ErrorsAndTheirEffects)
{
    Release(m_pPub->Publish(nullptr, 600, "presence", nullptr, nullptr, m_pTx));
    // A second SIP-ETag line is refused by the parser; two tags on one line reach the service.
    Answer(200, "SIP-ETag: a, b\n");
    EXPECT_EQ("protocol error", m_mgr.Take());
    // A 200 with an unusable tag creates no publication, so no duration is kept. The request still
    // counts as finished, since the next Publish is accepted.
    EXPECT_EQ(0u, Impl().GetExpiration());
    Release(m_pPub->Publish(nullptr, 600, "presence", nullptr, nullptr, m_pTx));
    Answer(200, "SIP-ETag:\n");
    EXPECT_EQ("protocol error", m_mgr.Take());
    Release(m_pPub->Publish(nullptr, 10, "presence", nullptr, nullptr, m_pTx));
    Answer(423, "Min-Expires: 60\n");
    EXPECT_EQ("too brief 0", m_mgr.Take());
    Release(m_pPub->Publish(nullptr, 600, "presence", nullptr, nullptr, m_pTx));
    Answer(200, "SIP-ETag: t1\nExpires: 600\n");
    EXPECT_EQ("success", m_mgr.Take());
    Release(m_pPub->Modify(nullptr, nullptr, nullptr, m_pTx));
    Answer(500, "");
    EXPECT_EQ("failure 500", m_mgr.Take());
    EXPECT_EQ(600u, Impl().GetExpiration()) << "a failure leaves the publication";
    Release(m_pPub->Modify(nullptr, nullptr, nullptr, m_pTx));
    Answer(412, "");
    EXPECT_EQ("conditional failed 0", m_mgr.Take());
    // Filled beforehand, so that the empty result below shows GetEntityTag really overwrote it.
    CString strTag("x");
    EXPECT_EQ(resS_OK, m_pPub->GetEntityTag(strTag));
    EXPECT_EQ("", Str(strTag));
    // 700 s is well past the 600 s grant, so a timer that was still running would have reported by
    // now.
    RunUntil(m_pClock->GetMs() + 700000);
    EXPECT_EQ("", m_mgr.Take()) << "412 stopped the timer";
}

TEST_F(PublishTest, LongGrantsAreTimedInSixtyFourBits)
{
    // In milliseconds this is 4294968000, which is 704 more than 2 to the power of 32. Kept in 32
    // bits it would wrap to 704 ms, and the expiry would show up within the 5 s that follow.
    Release(m_pPub->Publish(nullptr, 4294968, "presence", nullptr, nullptr, m_pTx));
    Answer(200, "SIP-ETag: big\nExpires: 4294968\n");
    EXPECT_EQ("success", m_mgr.Take());
    RunUntil(m_pClock->GetMs() + 5000);
    EXPECT_EQ("", m_mgr.Take()) << "4294968 s is not 704 ms";
}

TEST_F(PublishTest, RemoveStopsTheTimer)
{
    Release(m_pPub->Publish(nullptr, 600, "presence", nullptr, nullptr, m_pTx));
    Answer(200, "SIP-ETag: t1\nExpires: 600\n");
    // Throws away the "success" of the first answer so that the later checks start empty.
    m_mgr.Take();
    Release(m_pPub->Remove(nullptr, nullptr, m_pTx));
    EXPECT_EQ("0", Header(g_wire.Last(), eHDR_EXPIRES));
    EXPECT_EQ("t1", Header(g_wire.Last(), eHDR_SIP_IF_MATCH));
    // Even a new tag starts no timer when the granted duration is 0. The long run afterwards also
    // shows that the timer of the first grant is gone.
    Answer(200, "SIP-ETag: t2\nExpires: 0\n");
    EXPECT_EQ("success", m_mgr.Take());
    RunUntil(m_pClock->GetMs() + 700000);
    EXPECT_EQ("", m_mgr.Take());
}
