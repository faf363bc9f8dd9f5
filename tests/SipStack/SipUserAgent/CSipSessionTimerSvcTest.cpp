/*
 * Runs the session timer service inside calls of the session fixture and checks what it puts into
 * messages and when it reports. Each test sets intervals, sends an INVITE with Call or takes one
 * from the peer with Receive, then moves the clock with JumpTo. The timer manager turns each
 * report into a line of text with a start line or a clock time, so one vector shows content, order
 * and timing together. Expected times are absolute, which works because the calls are set up while
 * the clock still reads 0.
 */
#include "SipStack/SipUserAgent/CSipSessionTimerSvc.h"

#include <gtest/gtest.h>

#include "SessionTestSupport.h"
#include "SipStack/SipUserAgent/SipSessionTimerValue.h"

using namespace session_test;

namespace
{
using Strings = std::vector<std::string>;

// Keeps reports as text in the order they come. Time reports carry the clock reading, so a timer
// that fires too early or twice shows up as a different vector.
class CTimerMgr : public ISipSessionTimerMgr
{
public:
    // Binds to the fixture's clock pointer itself, not to its value at construction, so the clock
    // is looked up when an event arrives.
    explicit CTimerMgr(CTestClock*& rpClock) : m_rpClock(rpClock) {}
    void EvSessionIntervalTooShortSent(ISipSessionTimerSvc*, void*, const CSipPacket& r) override
    {
        m_vecEvents.push_back("TooShortSent " + StartLine(r));
    }
    void EvSessionIntervalTooShortRecv(ISipSessionTimerSvc*, ISipClientEventControl* pCtrl,
                                       const CSipPacket& r) override
    {
        m_vecEvents.push_back("TooShortRecv " + StartLine(r));
        pCtrl->ClearClientEvents();
    }
    void EvSessionMustRefresh(ISipSessionTimerSvc*) override
    {
        m_vecEvents.push_back("MustRefresh at " + std::to_string(m_rpClock->GetMs()));
    }
    void EvSessionExpired(ISipSessionTimerSvc*) override
    {
        m_vecEvents.push_back("Expired at " + std::to_string(m_rpClock->GetMs()));
    }
    CTestClock*& m_rpClock;
    Strings m_vecEvents;
};

// rstrExtra holds whole header lines, each ended by a newline, which go into the INVITE as they
// are.
std::string PeerInvite(const std::string& rstrExtra)
{
    ua_test::SRequest r;
    r.strMethod = "INVITE";
    r.strExtra = rstrExtra;
    return ua_test::RequestText(r);
}
}  // namespace

// Calls whose contexts carry the session timer after the session service, on the real request
// contexts and transactions, timers on the test clock.
class SessionTimerTest : public CSessionFixture
{
protected:
    // The service is initialized before it is attached by its CLSID. The base SetUp is wrapped
    // because a fatal failure inside it would return from that function alone and let this one go
    // on.
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(CSessionFixture::SetUp());
        ASSERT_EQ(resS_OK, CSipSessionTimerSvc::InitializeCSipSessionTimerSvc());
        m_pCall = &NewCall();
        ASSERT_EQ(resS_OK, m_pCall->pContext->AttachService(&CLSID_CSipSessionTimerSvc));
        m_pTimer = Query<ISipSessionTimerSvc>(m_pCall->pContext, IID_ISipSessionTimerSvc);
        ASSERT_NE(nullptr, m_pTimer);
        m_pTimerImpl = static_cast<CSipSessionTimerSvc*>(m_pTimer);
        EXPECT_EQ(resS_OK, m_pTimer->SetManager(&m_timerMgr));
        // Gives back the reference from the query. From here m_pTimer and m_pTimerImpl are
        // borrowed and good only as long as the call's context keeps the service.
        m_pTimer->ReleaseIfRef();
    }
    void TearDown() override
    {
        // Reverse of SetUp: the base fixture comes down before the service is finalized.
        CSessionFixture::TearDown();
        CSipSessionTimerSvc::FinalizeCSipSessionTimerSvc();
    }
    // Sends an INVITE and returns the latest one on the transport, or null if none went out. The
    // transaction reference is dropped at once because the tests follow the call through its
    // packets. A second use returns the new INVITE.
    const CSipPacket* Call()
    {
        SetTarget(*m_pCall, "sip:bob@127.0.0.1:5070");
        ISipClientTransaction* pTransaction = nullptr;
        EXPECT_EQ(resS_OK, m_pCall->pSession->Invite(nullptr, nullptr, nullptr, pTransaction));
        if (pTransaction != nullptr)
        {
            pTransaction->ReleaseIfRef();
        }
        Pump();
        return m_pTransport->Last("INVITE");
    }
    // Jumps the clock, letting what falls due run.
    void JumpTo(uint64_t uMs)
    {
        // uMs is an absolute reading, not a step.
        m_pClock->SetMs(uMs);
        Pump();
    }

    SCall* m_pCall = nullptr;
    ISipSessionTimerSvc* m_pTimer = nullptr;
    CSipSessionTimerSvc* m_pTimerImpl = nullptr;
    CTimerMgr m_timerMgr{m_pClock};
};

// Setters keep the interval between the 90 s floor and 86,400 s, warning when they adjust.
TEST_F(SessionTimerTest, SettersRaiseOrLowerWithWarning)
{
    EXPECT_EQ(resSW_WARNING, m_pTimer->SetSessionExpiresSec(60));
    EXPECT_EQ(90u, m_pTimer->GetSessionExpiresSec());
    // Raising the minimum pulls the interval up with it: 90 s becomes 120 s, and the warning tells
    // the caller that another value moved.
    EXPECT_EQ(resSW_WARNING, m_pTimer->SetMinSESec(120));
    EXPECT_EQ(120u, m_pTimer->GetSessionExpiresSec());
    EXPECT_EQ(resSW_WARNING, m_pTimer->SetMinSESec(30));
    EXPECT_EQ(90u, m_pTimer->GetMinSESec());
    // In 32-bit milliseconds 4294968 s would be 4294968000 - 4294967296 = 704 ms; it has to end at
    // the ceiling of 86,400 s instead.
    EXPECT_EQ(resSW_WARNING, m_pTimer->SetSessionExpiresSec(4294968));
    EXPECT_EQ(86400u, m_pTimer->GetSessionExpiresSec());
    EXPECT_EQ(resS_OK, m_pTimer->SetSessionExpiresSec(1800));
    // A first threshold smaller than the second is refused; the same two numbers the other way
    // round are accepted.
    EXPECT_EQ(resFE_INVALID_ARGUMENT, m_pTimer->SetExpirationThresholds(10, 60));
    EXPECT_EQ(resS_OK, m_pTimer->SetExpirationThresholds(60, 10));
    EXPECT_EQ(resFE_INVALID_ARGUMENT, m_pTimer->SetManager(nullptr));
    EXPECT_EQ(resFE_INVALID_STATE, m_pTimer->ResetSessionTimer()) << "no session timer in use yet";
}

// Session-Expires 60 from a peer supporting "timer" is refused 422 with Min-SE 90; without the
// support it is taken at 90 and the 200 says so, with us refreshing.
TEST_F(SessionTimerTest, TooShortIntervalRefused422OrRaised)
{
    // The session manager stands ready to answer 200, so a 422 shows that the timer service
    // stepped in before the session heard of the INVITE.
    m_mgr.m_vecuAnswerInvite = {200};
    Receive(PeerInvite("Supported: timer\nSession-Expires: 60\n"), m_pCall->pContext);
    const CSipPacket* p422 = m_pTransport->Last("SIP/2.0 422");
    ASSERT_NE(nullptr, p422);
    EXPECT_EQ("SIP/2.0 422 Session Interval Too Small", StartLine(*p422));
    EXPECT_EQ("90", Header(*p422, eHDR_MIN_SE));
    EXPECT_EQ("timer", Header(*p422, eHDR_SUPPORTED));
    EXPECT_EQ(Strings{"TooShortSent INVITE sip:alice@127.0.0.1 SIP/2.0"}, m_timerMgr.m_vecEvents);
    EXPECT_TRUE(Events().empty()) << "the session never hears of it";
}

TEST_F(SessionTimerTest, TooShortIntervalWithoutSupportRaisedTo90)
{
    m_mgr.m_vecuAnswerInvite = {200};
    Receive(PeerInvite("Session-Expires: 60\n"), m_pCall->pContext);
    const CSipPacket* p200 = m_pTransport->Last("SIP/2.0 200");
    ASSERT_NE(nullptr, p200);
    // We received this INVITE, so "uas" names our side, which is why the current refresher is the
    // local one below.
    EXPECT_EQ("90;refresher=uas", Header(*p200, eHDR_SESSION_EXPIRES));
    EXPECT_EQ(90u, m_pTimer->GetSessionExpiresSec());
    EXPECT_EQ(CSipSessionTimerSvc::eREFRESHER_LOCAL, m_pTimerImpl->GetCurrentRefresher());
    // 90 s: refresh at 45 s, expiry at two thirds.
    JumpTo(45000);
    // The expiry report leads the end of the interval by the smaller of 32 s and a third of it.
    // For 90 s a third is 30 s, so it comes at 60 s and not at 58 s.
    JumpTo(60000);
    EXPECT_EQ((Strings{"MustRefresh at 45000", "Expired at 60000"}), m_timerMgr.m_vecEvents);
}

// Our INVITE asks for the timer; the 2xx's "1800;refresher=uac" makes us refresh at 900 s and
// report expiry at 1768 s.
TEST_F(SessionTimerTest, AnsweredRefresherUacRefreshesAtHalfAndExpires32sEarly)
{
    m_pTimer->SetSessionTimerDemanded(true, false);
    const CSipPacket* pInvite = Call();
    ASSERT_NE(nullptr, pInvite);
    EXPECT_EQ("timer", Header(*pInvite, eHDR_SUPPORTED));
    // No test code has set an interval here, so 1800 is the service's own default.
    EXPECT_EQ("1800", Header(*pInvite, eHDR_SESSION_EXPIRES));
    Receive(ResponseTo(*pInvite, 200, "b1", "Session-Expires: 1800;refresher=uac\n"));
    EXPECT_EQ("<none>", ua_test::AllValues(*m_pTransport->Last("ACK"), eHDR_SESSION_EXPIRES)) << "ACK untouched";
    // One second before half of 1800 s nothing may be reported. A third of the interval is 600 s,
    // more than 32 s, so expiry is due at 1800 - 32 = 1768 s.
    JumpTo(899000);
    EXPECT_TRUE(m_timerMgr.m_vecEvents.empty());
    JumpTo(900000);
    JumpTo(1767000);
    EXPECT_EQ(Strings{"MustRefresh at 900000"}, m_timerMgr.m_vecEvents);
    JumpTo(1768000);
    EXPECT_EQ((Strings{"MustRefresh at 900000", "Expired at 1768000"}), m_timerMgr.m_vecEvents);
}

// A huge Session-Expires is held to 86,400 s in 64-bit arithmetic: it never ends the call early
// (in 32-bit milliseconds 4294968 s would wrap to under a second).
TEST_F(SessionTimerTest, HugeSessionExpiresNeverEndsCallEarly)
{
    const CSipPacket* pInvite = Call();
    ASSERT_NE(nullptr, pInvite);
    // We sent the INVITE, so "uas" makes the peer refresh. No MustRefresh may appear, although the
    // clock passes half of the interval.
    Receive(ResponseTo(*pInvite, 200, "b1", "Session-Expires: 4294968;refresher=uas\n"));
    EXPECT_EQ(86400u, m_pTimer->GetSessionExpiresSec());
    // 86,400 - 32 = 86,368 s, so one second earlier must still be silent.
    JumpTo(86367000);
    EXPECT_TRUE(m_timerMgr.m_vecEvents.empty());
    JumpTo(86368000);
    EXPECT_EQ(Strings{"Expired at 86368000"}, m_timerMgr.m_vecEvents);
}

// A 422 raises the minimum and interval to its Min-SE and is reported; one without Min-SE, or a
// 2xx with a larger interval than ours, is traced and changes nothing.
TEST_F(SessionTimerTest, Received422RaisesIntervalsAndBadAnswersAreIgnored)
{
    m_pTimer->SetSessionTimerDemanded(true, false);
    // 200 s lies above the 90 s floor and below the 300 s of the coming 422, so both the interval
    // and the minimum have to move.
    ASSERT_EQ(resS_OK, m_pTimer->SetSessionExpiresSec(200));
    const CSipPacket* pInvite = Call();
    ASSERT_NE(nullptr, pInvite);
    Receive(ResponseTo(*pInvite, 422, "b1", "Min-SE: 300\n"));
    EXPECT_EQ(300u, m_pTimer->GetMinSESec());
    EXPECT_EQ(300u, m_pTimer->GetSessionExpiresSec());
    EXPECT_EQ(Strings{"TooShortRecv SIP/2.0 422 Peer"}, m_timerMgr.m_vecEvents);

    m_timerMgr.m_vecEvents.clear();
    const CSipPacket* pSecond = Call();
    ASSERT_NE(nullptr, pSecond);
    // The minimum learned from the first 422 goes out in the next INVITE.
    EXPECT_EQ("300", Header(*pSecond, eHDR_MIN_SE));
    Receive(ResponseTo(*pSecond, 422, "b2"));
    EXPECT_EQ(300u, m_pTimer->GetMinSESec());
    EXPECT_TRUE(m_timerMgr.m_vecEvents.empty());
    EXPECT_TRUE(test_support::CTraceLines::Instance().Contains("Invalid or missing Min-SE header in incoming 422"));
}

// Values that are not numbers are traced and handled without crashing.
TEST_F(SessionTimerTest, MalformedValuesAreTracedAndSurvived)
{
    m_mgr.m_vecuAnswerInvite = {200};
    Receive(PeerInvite("Supported: timer\nSession-Expires: abc\nMin-SE: 9x\n"), m_pCall->pContext);
    EXPECT_NE(nullptr, m_pTransport->Last("SIP/2.0 200"));
    EXPECT_TRUE(test_support::CTraceLines::Instance().Contains("Invalid Session-Expires in incoming request"));
    EXPECT_TRUE(test_support::CTraceLines::Instance().Contains("Invalid Min-SE in incoming request"));
    // An unreadable Session-Expires counts as none: the call is answered 200 and no timer starts,
    // where a readable 60 from the same peer would get a 422.
    EXPECT_FALSE(m_pTimerImpl->IsSessionTimerInUse());

    struct SCase
    {
        const char* pszText;
        bool bOk;
        uint32_t uValue;
    };
    // 4294967295 is the largest value that fits 32 bits and one more is refused. Eleven digits are
    // refused even when the value is 1, so leading zeros count towards the length. A sign, a
    // trailing blank and empty text fail too.
    const SCase aCases[] = {
        {"90", true, 90}, {"4294967295", true, 4294967295u}, {"4294967296", false, 0}, {"", false, 0},
        {"-1", false, 0}, {"00000000001", false, 0},         {"1800 ", false, 0}};
    for (const SCase& c : aCases)
    {
        uint32_t u = 0;
        const std::string str(c.pszText);
        EXPECT_EQ(c.bOk, QvReadDeltaSeconds(str.data(), str.data() + str.size(), u)) << c.pszText;
        // The output is compared on success alone; nothing is promised about it after a refusal.
        if (c.bOk)
        {
            EXPECT_EQ(c.uValue, u);
        }
    }
}
