#include "SipStack/SipUserAgent/CSipGlareSvc.h"

#include <gtest/gtest.h>

#include <set>

#include "SessionTestSupport.h"

using namespace session_test;

namespace
{
class CGlareMgr : public ISipGlareMgr
{
public:
    void EvReadyToRetry(ISipGlareSvc*, bool bCrossed) override { m_vecReports.push_back(bCrossed); }
    std::vector<bool> m_vecReports;
};

std::string Response491(bool bToReInvite = true)
{
    return ua_test::ResponseText(491, "cid-1", "lt", "rt", bToReInvite ? "2 INVITE" : "1 INVITE");
}

std::string PeerInDialogRequest(const std::string& rstrMethod, unsigned uCSeq)
{
    ua_test::SRequest r;
    r.strMethod = rstrMethod;
    r.uCSeq = uCSeq;
    r.strToTag = "lt";
    return ua_test::RequestText(r);
}
}  // namespace

// The glare service of one context, fed packets through a recording request context as the
// request contexts would, its timer on the test clock.
class GlareTest : public CSessionFixture
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(CSessionFixture::SetUp());
        ASSERT_EQ(resS_OK, CSipGlareSvc::InitializeCSipGlareSvc());
        m_pReqCtx = new ua_test::CFakeReqCtx(nullptr);
        NewGlare();
    }
    void TearDown() override
    {
        DropGlare();
        m_pReqCtx->NonDelegatingReleaseIfRef();
        CSipGlareSvc::FinalizeCSipGlareSvc();
        CSessionFixture::TearDown();
    }
    void NewGlare(bool bManager = true)
    {
        m_pContext = NewContext({&CLSID_CSipGlareSvc});
        m_pGlare = Query<ISipGlareSvc>(m_pContext, IID_ISipGlareSvc);
        if (bManager)
        {
            EXPECT_EQ(resS_OK, m_pGlare->SetManager(&m_glareMgr));
        }
        m_pGlareImpl = static_cast<CSipGlareSvc*>(m_pGlare);
    }
    void DropGlare()
    {
        if (m_pContext == nullptr)
        {
            return;
        }
        m_pGlare->ReleaseIfRef();
        m_pContext->Clear();
        m_pContext->ReleaseIfRef();
        m_pContext = nullptr;
        Pump();
    }
    // What a request context does with a received packet: every core service that takes part
    // sees it.
    void Receive(const std::string& rstrText)
    {
        CSipPacket* p = ua_test::Parse(rstrText);
        ISipReqCtxCoreSvc* pSvc = m_pGlareImpl->GetReqCtxCoreSvcInstance(*p, ISipCoreSvc::eRECEIVED);
        if (pSvc != nullptr)
        {
            CSipCoreEventList events;
            events.Initialize(*m_pReqCtx, *p);
            pSvc->OnPacketReceived(*m_pReqCtx, *p, events);
            EXPECT_FALSE(QV_SUCCEEDED(events.CallNextEvent())) << "no event queued";
            events.Finalize();
        }
        p->Release();
        Pump();
    }
    void Send(const std::string& rstrText)
    {
        CSipPacket* p = ua_test::Parse(rstrText);
        ISipReqCtxCoreSvc* pSvc = m_pGlareImpl->GetReqCtxCoreSvcInstance(*p, ISipCoreSvc::eTO_SEND);
        ASSERT_NE(nullptr, pSvc);
        EXPECT_EQ(resS_OK, pSvc->UpdatePacket(*m_pReqCtx, *p));
        p->Release();
    }
    void AdvanceTo(uint64_t uMs)
    {
        m_pClock->SetMs(uMs);
        Pump();
    }
    // The wait the next draw gives, by the rule of the side given.
    static uint64_t NextWait(uint64_t uSeed, bool bOwner)
    {
        CSipUaRandom::Seed(uSeed);
        const uint32_t u = CSipUaRandom::Next31();
        CSipUaRandom::Seed(uSeed);
        return bOwner ? (u % 190) * 10 + 2100 : (u % 200) * 10;
    }

    ua_test::CFakeReqCtx* m_pReqCtx = nullptr;
    IPrivateSipContext* m_pContext = nullptr;
    ISipGlareSvc* m_pGlare = nullptr;
    CSipGlareSvc* m_pGlareImpl = nullptr;
    CGlareMgr m_glareMgr;
};

// Over 200 seeded trials each side waits exactly its drawn time: the Call-ID owner 2100 to 3990
// ms, the other side 0 to 1990 ms, both in steps of 10 ms.
TEST_F(GlareTest, WaitAfter491DependsOnCallIdOwnershipOverSeededTrials)
{
    std::set<uint64_t> setOwner;
    std::set<uint64_t> setOther;
    for (uint64_t uSeed = 1; uSeed <= 200; ++uSeed)
    {
        for (bool bOwner : {true, false})
        {
            DropGlare();
            NewGlare();
            m_glareMgr.m_vecReports.clear();
            // The first packet the context receives decides who started the dialog.
            if (bOwner)
            {
                Receive(ua_test::ResponseText(200, "cid-1", "lt", "rt", "1 INVITE"));
            }
            else
            {
                Receive(PeerInDialogRequest("INVITE", 1));
            }
            const uint64_t uWait = NextWait(uSeed, bOwner);
            (bOwner ? setOwner : setOther).insert(uWait);
            const uint64_t uStart = m_pClock->GetMs();
            Receive(Response491());
            ASSERT_EQ(CSipGlareSvc::eWAITING, m_pGlareImpl->GetRetryState());
            if (uWait >= 10)
            {
                AdvanceTo(uStart + uWait - 10);
                ASSERT_TRUE(m_glareMgr.m_vecReports.empty()) << "seed " << uSeed << " wait " << uWait;
            }
            AdvanceTo(uStart + uWait);
            ASSERT_EQ(std::vector<bool>{false}, m_glareMgr.m_vecReports) << "seed " << uSeed << " wait " << uWait;
            EXPECT_EQ(CSipGlareSvc::eIDLE, m_pGlareImpl->GetRetryState());
        }
    }
    for (uint64_t u : setOwner)
    {
        EXPECT_TRUE(u >= 2100 && u <= 3990 && u % 10 == 0) << u;
    }
    for (uint64_t u : setOther)
    {
        EXPECT_TRUE(u <= 1990 && u % 10 == 0) << u;
    }
    EXPECT_GT(setOwner.size(), 100u) << "the draws spread over the range";
    EXPECT_GT(setOther.size(), 100u);
}

// A request other than ACK, theirs or ours, during the wait makes the report say so; ACK and
// responses do not.
TEST_F(GlareTest, RequestCrossingTheWaitIsReported)
{
    struct SCase
    {
        const char* pszName;
        bool bSent;
        const char* pszMethod;
        bool bCrossed;
    };
    const SCase aCases[] = {
        {"their re-INVITE", false, "INVITE", true},
        {"their UPDATE", false, "UPDATE", true},
        {"our re-INVITE", true, "INVITE", true},
        {"their ACK", false, "ACK", false},
        {"our ACK", true, "ACK", false},
    };
    for (const SCase& c : aCases)
    {
        DropGlare();
        NewGlare();
        m_glareMgr.m_vecReports.clear();
        Receive(ua_test::ResponseText(180, "cid-1", "lt", "rt", "1 INVITE"));
        const uint64_t uStart = m_pClock->GetMs();
        Receive(Response491());
        if (c.bSent)
        {
            Send(std::string(c.pszMethod) +
                 " sip:bob@127.0.0.1 SIP/2.0\nVia: SIP/2.0/UDP 127.0.0.1;branch=z9hG4bK1\n"
                 "From: <sip:alice@127.0.0.1>;tag=lt\nTo: <sip:bob@127.0.0.1>;tag=rt\nCall-ID: cid-1\nCSeq: 3 " +
                 c.pszMethod + "\nContent-Length: 0\n\n");
        }
        else
        {
            Receive(PeerInDialogRequest(c.pszMethod, 5));
        }
        // A second 491 meanwhile does not restart the wait.
        AdvanceTo(uStart + 2000);
        Receive(Response491());
        AdvanceTo(uStart + 3990);
        EXPECT_EQ(std::vector<bool>{c.bCrossed}, m_glareMgr.m_vecReports) << c.pszName;
    }
}

// Without a manager the service stays out of every request, so never waits.
TEST_F(GlareTest, WithoutManagerTakesNoPartAndNeverWaits)
{
    DropGlare();
    NewGlare(false);
    CSipPacket* p = ua_test::Parse(Response491());
    EXPECT_EQ(nullptr, m_pGlareImpl->GetReqCtxCoreSvcInstance(*p, ISipCoreSvc::eRECEIVED));
    EXPECT_EQ(nullptr, m_pGlareImpl->GetReqCtxCoreSvcInstance(*p, ISipCoreSvc::eTO_SEND));
    EXPECT_EQ(ISipCoreSvc::eCANNOT_HANDLE, m_pGlareImpl->GetOwnerConfidenceLevel(*p));
    p->Release();
    EXPECT_EQ(resFE_INVALID_ARGUMENT, m_pGlare->SetManager(nullptr));
}

// The context going away while the wait runs ends the service on the core thread with no report.
TEST_F(GlareTest, ContextReleasedDuringWaitReportsNothing)
{
    Receive(ua_test::ResponseText(200, "cid-1", "lt", "rt", "1 INVITE"));
    Receive(Response491());
    DropGlare();
    AdvanceTo(5000);
    EXPECT_TRUE(m_glareMgr.m_vecReports.empty());
}
