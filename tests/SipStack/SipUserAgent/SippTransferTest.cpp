// Call transfer inside an INVITE dialog on the real request context, transaction manager and UDP
// transport against SIPp on 127.0.0.1: SIPp calls us and REFERs (we are the transferee), and
// SIPp answers our call and takes our blind and attended REFERs (we are the transferor). Server
// location and Via management are not part of this package: a small connection service of the
// test sends every request to SIPp's port with a Via of our listening port.
#include <fstream>
#include <string>
#include <vector>

#include "WireTestSupport.h"

#include "SessionTestSupport.h"
#include "SipStack/SipParser/CSipStatusLine.h"
#include "SipStack/SipUserAgent/CSipNotifierSvc.h"
#include "SipStack/SipUserAgent/CSipRefereeSvc.h"
#include "SipStack/SipUserAgent/CSipReferrerSvc.h"
#include "SipStack/SipUserAgent/CSipSessionSvc.h"
#include "SipStack/SipUserAgent/CSipSessionTransaction.h"
#include "SipStack/SipUserAgent/CSipSubscriberSvc.h"
#include "SipStack/SipUserAgent/CSipTransferSvc07.h"
#include "support/TraceLines.h"

namespace
{
using ua_test::CountStarting;
using ua_test::Hex;
using ua_wire::g_uLocalPort;
using ua_wire::g_uPeerPort;
using ua_wire::SippDir;

// The call's side of the transfer: records what it hears, accepts REFERs with uAnswer and
// answers every report 200.
class CWireTransferMgr : public ISipTransferMgr07
{
public:
    // Provisional answers to our REFER are dropped from the record, so the exact event lists the
    // tests compare do not depend on whether the peer sends a 1xx first.
    void EvReferProgress(ISipTransferSvc07*, ISipClientEventControl* pCtrl, const CSipPacket&) override
    {
        pCtrl->ClearClientEvents();
    }
    void EvReferSuccess(ISipTransferSvc07*, ISipClientEventControl* pCtrl, const CSipPacket& r) override
    {
        // The status code becomes part of the recorded string, so a test must wait for the full
        // text, such as "EvReferFailure 603" in the handler below.
        Add("EvReferSuccess " + std::to_string(r.GetStatusLine()->GetStatusCode()));
        pCtrl->ClearClientEvents();
    }
    void EvReferFailure(ISipTransferSvc07*, ISipClientEventControl* pCtrl, const CSipPacket& r) override
    {
        Add("EvReferFailure " + std::to_string(r.GetStatusLine()->GetStatusCode()));
        pCtrl->ClearClientEvents();
    }
    void EvProgressReport(ISipTransferSvc07*, ISipServerEventControl* pCtrl, ISipReferrerMgr::EState eState,
                          const CSipStatusLine& rStatus, const CHeaderList*, const CSipPacket&) override
    {
        // The state is written as its number and the sipfrag status follows: state 0 with status
        // 100 gives "EvProgressReport 0 100", state 1 with 180 gives "EvProgressReport 1 180".
        Add("EvProgressReport " + std::to_string(static_cast<int>(eState)) + " " +
            std::to_string(rStatus.GetStatusCode()));
        pCtrl->SendResponse(200, nullptr, nullptr, nullptr);
    }
    void EvFinalReport(ISipTransferSvc07*, ISipServerEventControl* pCtrl, const CSipStatusLine& rStatus,
                       const CHeaderList*, const CSipPacket&) override
    {
        Add("EvFinalReport " + std::to_string(rStatus.GetStatusCode()));
        // The 200 matters to the stack as well as to the peer: it ends the transferor's role, and
        // the transferor test starts its attended transfer only after that.
        pCtrl->SendResponse(200, nullptr, nullptr, nullptr);
    }
    // Recorded only so that it shows up: no test expects the string, so an expiry during a test
    // breaks the exact comparison of vecEvents.
    void EvReportingExpired(ISipTransferSvc07*) override { Add("EvReportingExpired"); }
    void EvTransferred(ISipTransferSvc07*, ISipServerEventControl* pCtrl, const CNameAddr& rReferTo,
                       const CSipPacket&) override
    {
        CSipHeader header(eHDR_REFER_TO);
        header.GetInternalNameAddr() = rReferTo;
        CBlob blob;
        header.Serialize(blob);
        vecReferTo.emplace_back(reinterpret_cast<const char*>(blob.GetData()), blob.GetSize());
        Add("EvTransferred");
        // The REFER is answered inside the callback, but nothing is reported to the referrer here.
        // The test itself must call ReportPending and ReportFinalStatus afterwards to send the
        // NOTIFYs.
        pCtrl->SendResponse(uAnswer, nullptr, nullptr, nullptr);
    }
    void EvNotifyProgress(ISipTransferSvc07*, ISipClientEventControl* pCtrl, const CSipPacket&) override
    {
        pCtrl->ClearClientEvents();
    }
    void EvNotifySuccess(ISipTransferSvc07*, ISipClientEventControl* pCtrl, const CSipPacket&) override
    {
        Add("EvNotifySuccess");
        pCtrl->ClearClientEvents();
    }
    void EvNotifyFailure(ISipTransferSvc07*, ISipClientEventControl* pCtrl, const CSipPacket& r) override
    {
        Add("EvNotifyFailure " + std::to_string(r.GetStatusLine()->GetStatusCode()));
        pCtrl->ClearClientEvents();
    }
    // No action is taken and the packet, which comes as a pointer, is not read. As with
    // EvReportingExpired, no test lists the event, so its arrival makes the comparison fail.
    void EvFinalStatusRequired(ISipTransferSvc07*, const CSipPacket*) override { Add("EvFinalStatusRequired"); }
    // Hears of messages the service refused. No event control comes with the call, so nothing is
    // answered here; the answer is checked on the peer's side. The reason is kept in hexadecimal
    // with the method, as in "EvInvalidRequest 8002C403 REFER". The request line is read only when
    // the packet is a request.
    void EvInvalidRequest(ISipTransferSvc07*, void*, const CSipPacket& rPacket, QvResult nReason) override
    {
        Add("EvInvalidRequest " + Hex(nReason) + " " +
            (rPacket.IsRequest() ? std::string(rPacket.GetRequestLine()->GetMethodToken().CStr()) : "response"));
    }

    void Add(const std::string& rstr) { vecEvents.push_back(rstr); }
    // Compares whole strings, not beginnings: "EvReferFailure" alone counts nothing when the
    // record holds "EvReferFailure 603".
    size_t Count(const std::string& rstr) const { return std::count(vecEvents.begin(), vecEvents.end(), rstr); }

    // The status for accepted REFERs. It has to be set before the REFER arrives, because
    // EvTransferred answers at once.
    unsigned uAnswer = 202;
    std::vector<std::string> vecReferTo;
    std::vector<std::string> vecEvents;
};

// Escapes compare without regard to the case of their hexadecimal digits.
std::string UpperEscapes(std::string str)
{
    // The bound i + 2 makes sure that both digits after a '%' exist; a '%' among the last two
    // characters is left as it is. "%3b" becomes "%3B", and text outside escapes keeps its case.
    for (size_t i = 0; i + 2 < str.size(); ++i)
    {
        if (str[i] == '%')
        {
            // The cast to unsigned char is needed because toupper is undefined for negative
            // values, which a plain char above 127 may have.
            str[i + 1] = static_cast<char>(toupper(static_cast<unsigned char>(str[i + 1])));
            str[i + 2] = static_cast<char>(toupper(static_cast<unsigned char>(str[i + 2])));
        }
    }
    return str;
}

}  // namespace

// Puts a session service and a transfer service on one request context, so that REFER and NOTIFY
// travel inside the dialog the INVITE made. The tests drive both interfaces, pump the stack until
// the two managers have recorded the awaited events, and then compare the records with what the
// peer saw. The requests we send are collected in m_vecSent for the CSeq checks.
class SippTransferTest : public ua_wire::CSessionWireTest
{
protected:
    void SetUp() override
    {
        // The call names CUaWireTest, so a SetUp of the direct base CSessionWireTest would not run
        // from here. On a fatal failure the macro returns and the two globals below stay as they
        // were.
        ASSERT_NO_FATAL_FAILURE(CUaWireTest::SetUp());
        // The branch starts with z9hG4bK, the cookie RFC 3261 requires of a branch that identifies
        // its transaction; the rest tells these tests' branches apart.
        ua_wire::g_pszBranchPrefix = "z9hG4bK-xf";
        // GoogleTest builds a new fixture object for each test, so the global must be pointed at
        // the new object's vector every time.
        ua_wire::g_pvecSent = &m_vecSent;
    }
    void InitializeServices() override
    {
        // Six classes are initialized although Services() names only the session and transfer
        // services. The subscriber, notifier, referrer and referee classes come before the
        // transfer service, and FinalizeServices undoes the steps in exact reverse. A class added
        // here needs its counterpart there.
        ASSERT_EQ(resS_OK, CSipSessionSvc::InitializeSessionClasses());
        ASSERT_EQ(resS_OK, CSipSubscriberSvc::InitializeCSipSubscriberSvc());
        ASSERT_EQ(resS_OK, CSipNotifierSvc::InitializeCSipNotifierSvc());
        ASSERT_EQ(resS_OK, CSipReferrerSvc::InitializeCSipReferrerSvc());
        ASSERT_EQ(resS_OK, CSipRefereeSvc::InitializeCSipRefereeSvc());
        ASSERT_EQ(resS_OK, CSipTransferSvc07::InitializeCSipTransferSvc07());
    }
    void FinalizeServices() override
    {
        CSipTransferSvc07::FinalizeCSipTransferSvc07();
        CSipRefereeSvc::FinalizeCSipRefereeSvc();
        CSipReferrerSvc::FinalizeCSipReferrerSvc();
        CSipNotifierSvc::FinalizeCSipNotifierSvc();
        CSipSubscriberSvc::FinalizeCSipSubscriberSvc();
        CSipSessionSvc::FinalizeSessionClasses();
    }
    std::vector<const SEComGuid*> Services() const override
    {
        // Both services must be on the context, since AttachManagers queries it for their
        // interfaces and fails the test when one is missing.
        return {&CLSID_CSipSessionSvc, &CLSID_CSipTransferSvc07};
    }
    void AttachManagers() override
    {
        // Each successful query leaves us a reference that ReleaseServices gives back. The asserts
        // come after both queries, and the members start as null, so a half-finished attach can
        // still be cleaned up.
        m_pContext->QueryIf(&IID_ISipSessionSvc, reinterpret_cast<void**>(&m_pSession));
        m_pContext->QueryIf(&IID_ISipTransferSvc07, reinterpret_cast<void**>(&m_pTransfer));
        ASSERT_NE(nullptr, m_pSession);
        ASSERT_NE(nullptr, m_pTransfer);
        ASSERT_EQ(resS_OK, m_pSession->SetManager(&m_session));
        ASSERT_EQ(resS_OK, m_pTransfer->SetManager(&m_transfer));
        AddAliceContact();
    }
    void ReleaseServices() override
    {
        // The session manager drops the controls it still holds first, while our references to the
        // services are still in place.
        m_session.ReleaseControls();
        if (m_pTransfer != nullptr)
        {
            m_pTransfer->ReleaseIfRef();
        }
        if (m_pSession != nullptr)
        {
            m_pSession->ReleaseIfRef();
        }
    }
    bool WaitFor(const std::string& rstr, size_t uCount = 1)
    {
        // The count runs from the start of the test, as vecEvents is not cleared between waits. To
        // wait for a second "EvNotifySuccess" the caller must pass 2; with 1 the wait would end at
        // once on the first.
        return PumpUntil([&] { return m_transfer.Count(rstr) >= uCount; }, 20);
    }
    // The lines of SIPp's message log that start with rstrStart (the messages SIPp got and sent).
    std::vector<std::string> SippLogLines(const std::string& rstrStart) const
    {
        std::vector<std::string> vec;
        // The shell expands the wildcard, so the name of the log need not be known. If there is no
        // log, the error text is discarded and the result is an empty vector, which the caller's
        // search then reports as a failure.
        const std::string strCommand = "cat " + m_strSippDir + "/*_messages.log 2>/dev/null";
        FILE* pFile = popen(strCommand.c_str(), "r");
        if (pFile == nullptr)
        {
            return vec;
        }
        // fgets takes at most 2047 characters at a time; a longer line comes in pieces, each
        // tested against rstrStart as if it were a line of its own.
        char ac[2048];
        while (fgets(ac, sizeof(ac), pFile) != nullptr)
        {
            std::string str(ac);
            // SIP lines end in CR LF, so both characters must go before a line can equal an
            // expected string.
            while (!str.empty() && (str.back() == '\n' || str.back() == '\r'))
            {
                str.pop_back();
            }
            // With position 0, rfind matches only at the very start of the line, so a header name
            // in the middle of a line does not count.
            if (str.rfind(rstrStart, 0) == 0)
            {
                vec.push_back(str);
            }
        }
        pclose(pFile);
        return vec;
    }

    ISipSessionSvc* m_pSession = nullptr;
    ISipTransferSvc07* m_pTransfer = nullptr;
    session_test::CTestSessionMgr m_session;
    CWireTransferMgr m_transfer;
    // Filled through g_pvecSent with one string for each request we send; the CSeq number stands
    // right after the first space.
    std::vector<std::string> m_vecSent;
};

// SIPp calls, REFERs with CSeq 102 and checks our 202 and the two sipfrag NOTIFYs of id 102.
TEST_F(SippTransferTest, TransfereeAcceptsReferAndReportsTryingThenOk)
{
    if (!HaveSipp())
    {
        GTEST_SKIP() << "sipp is not installed";
    }
    // The one incoming INVITE is accepted with 200. It must be set before SIPp starts, because the
    // call may arrive as soon as the stack is pumped.
    m_session.m_vecuAnswerInvite = {200};
    // The flag is true here, where SIPp places the call, and false in the scenarios where it waits
    // for our request.
    StartSipp("ua-uac-call-refer", true);
    ASSERT_TRUE(WaitFor("EvTransferred")) << "see " << m_strSippDir;
    ASSERT_EQ(1u, m_transfer.vecReferTo.size());
    EXPECT_EQ("<sip:carol@127.0.0.1:5099>", m_transfer.vecReferTo[0]);
    ISipClientTransaction* pTransaction = nullptr;
    // Sends the first of the two NOTIFYs. The call hands back a reference to its transaction,
    // which the test does not need and releases at once; the outcome arrives through the manager.
    ASSERT_EQ(resS_OK, m_pTransfer->ReportPending(nullptr, 0, nullptr, pTransaction));
    pTransaction->ReleaseIfRef();
    // Waiting for the answer to the first NOTIFY keeps the two apart, so that a count of 2 further
    // down can only mean the final report was answered.
    ASSERT_TRUE(WaitFor("EvNotifySuccess")) << "see " << m_strSippDir;
    CSipStatusLine ok;
    ok.Set(200, CString("OK"));
    ASSERT_EQ(resS_OK, m_pTransfer->ReportFinalStatus(nullptr, ok, nullptr, pTransaction));
    pTransaction->ReleaseIfRef();
    ASSERT_TRUE(WaitFor("EvNotifySuccess", 2)) << "see " << m_strSippDir;
    // The refused call starts no NOTIFY, which the check for exactly two sent requests below also
    // confirms, and so there is no transaction to release.
    EXPECT_EQ(resFE_INVALID_STATE, m_pTransfer->ReportProgress(nullptr, 0, ok, nullptr, pTransaction))
        << "the final report ended the transferee's role";
    WaitForSipp();
    // SIPp may have exited before our side has handled its BYE, so the stack is pumped further
    // until the session manager has heard of it.
    ASSERT_TRUE(PumpUntil([this] { return CountStarting(m_session.m_vecEvents, "EvTerminated BYE") == 1; }, 5));
    EXPECT_EQ((std::vector<std::string>{"EvTransferred", "EvNotifySuccess", "EvNotifySuccess"}), m_transfer.vecEvents);
    // Each NOTIFY left with a CSeq above the previous request of ours in that dialog.
    ASSERT_EQ(2u, m_vecSent.size());
    // stoul stops at the first character that is not a digit: from "NOTIFY 7 x" the substring is
    // "7 x" and the result 7.
    const auto cseq = [](const std::string& r) { return std::stoul(r.substr(r.find(' ') + 1)); };
    EXPECT_EQ(cseq(m_vecSent[0]) + 1, cseq(m_vecSent[1]));
}

// SIPp answers our call; our blind REFER leaves with the CSeq after the INVITE's, SIPp's
// NOTIFYs with the REFER's CSeq as id reach us as a pending 100 and a final 200; then our
// attended REFER names the call with a Replaces URI header and SIPp refuses it.
TEST_F(SippTransferTest, TransferorRefersBlindThenAttendedInsideTheCall)
{
    if (!HaveSipp())
    {
        GTEST_SKIP() << "sipp is not installed";
    }
    SetTarget("sip:bob@127.0.0.1:" + std::to_string(g_uPeerPort));
    SetAliceAndBob();
    // SIPp has to be listening before the INVITE leaves, so it is started first.
    StartSipp("ua-uas-call-referred", false);
    ISipClientTransaction* pTransaction = nullptr;
    ASSERT_EQ(resS_OK, m_pSession->Invite(nullptr, nullptr, nullptr, pTransaction));
    pTransaction->ReleaseIfRef();
    // The transfer goes inside the call, so the 2xx to the INVITE must have been heard and the
    // dialog established before Transfer is called.
    ASSERT_TRUE(PumpUntil([this] { return CountStarting(m_session.m_vecEvents, "EvSuccess") == 1; }, 20));
    ASSERT_EQ(ISipUserAgentSvc::eDIALOG_ESTABLISHED, m_pUa->GetState());

    CNameAddr carol;
    carol.SetSipUri(CString("127.0.0.1"), 5099, CString("carol"), CSipUri::eUNSECURE, CString());
    ASSERT_EQ(resS_OK, m_pTransfer->Transfer(nullptr, carol, nullptr, nullptr, pTransaction));
    pTransaction->ReleaseIfRef();
    // The final report is awaited rather than the 202, because the 202 may be heard after the
    // first NOTIFY and says nothing of how the transfer ended.
    ASSERT_TRUE(WaitFor("EvFinalReport 200")) << "see " << m_strSippDir;
    const auto cseq = [](const std::string& r) { return std::stoul(r.substr(r.find(' ') + 1)); };
    // The first request is the INVITE and the last is the REFER, since our answers to the NOTIFYs
    // are not requests. An ACK between them repeats the INVITE's number, so an INVITE with 1 gives
    // a REFER with 2. The check must stay before the attended transfer, whose REFER would become
    // the last entry.
    EXPECT_EQ(cseq(m_vecSent.front()) + 1, cseq(m_vecSent.back())) << "the REFER takes the dialog's next CSeq";

    // The 2xx to the final NOTIFY ended the transferor's role: an attended transfer may start.
    ASSERT_EQ(resS_OK, m_pTransfer->Transfer(nullptr, static_cast<const ISipUserAgentSvc*>(m_pUa), nullptr, nullptr,
                                             pTransaction, true));
    pTransaction->ReleaseIfRef();
    // The attended REFER names this same call, as m_pUa was passed for the Replaces. SIPp's 603
    // ends the attempt without any NOTIFY, so the BYE can follow directly.
    ASSERT_TRUE(WaitFor("EvReferFailure 603")) << "see " << m_strSippDir;
    ISipClientTransaction* pBye = nullptr;
    ASSERT_EQ(resS_OK, m_pSession->Bye(nullptr, nullptr, nullptr, pBye));
    pBye->ReleaseIfRef();
    ASSERT_TRUE(PumpUntil([this] { return CountStarting(m_session.m_vecEvents, "EvTermination") == 1; }, 20));
    WaitForSipp();
    // SIPp's 202 and its first NOTIFY may be handled in either order.
    std::vector<std::string> vecReports;
    // Taking out the one event whose place may vary leaves a list with a fixed order. Four events
    // with one "EvReferSuccess 202" leave three, and the difference of 1 shows that it came
    // exactly once.
    for (const std::string& rstrEvent : m_transfer.vecEvents)
    {
        if (rstrEvent != "EvReferSuccess 202")
        {
            vecReports.push_back(rstrEvent);
        }
    }
    EXPECT_EQ(1u, m_transfer.vecEvents.size() - vecReports.size()) << ::testing::PrintToString(m_transfer.vecEvents);
    EXPECT_EQ((std::vector<std::string>{"EvProgressReport 0 100", "EvFinalReport 200", "EvReferFailure 603"}),
              vecReports);

    // SIPp's own log holds the attended Refer-To as it arrived (RFC 3891 escaping).
    const std::string strCallId(m_pUa->GetCallId().GetTokenForm().m_tok1.CStr());
    // Replaces takes the tags as SIPp sees the dialog: to-tag is its own tag and from-tag is ours.
    // Inside the URI header ';' is written %3B and '=' is written %3D.
    const std::string strExpected =
        UpperEscapes("Refer-To: <sip:bob@127.0.0.1?Replaces=" + strCallId + "%3Bto-tag%3Dtransferee1%3Bfrom-tag%3D" +
                     m_pUa->GetLocalTag().CStr() + ">");
    // The log also holds the Refer-To of the blind transfer, so the expected line is searched for
    // instead of being read at a fixed place.
    std::vector<std::string> vecReferTo = SippLogLines("Refer-To:");
    for (std::string& r : vecReferTo)
    {
        r = UpperEscapes(r);
    }
    EXPECT_NE(vecReferTo.end(), std::find(vecReferTo.begin(), vecReferTo.end(), strExpected))
        << "expected " << strExpected << "; see " << m_strSippDir;
}

// A Python peer sends REFERs and NOTIFYs that must be refused, each answered as below and
// reported (or not) to the call, with one good REFER and one good NOTIFY between them.
TEST_F(SippTransferTest, MalformedRefersAndNotifiesAreRefusedOnTheWire)
{
    // The handler is installed and the node enabled before any traffic, and old lines are cleared,
    // so the trace checks at the end see only what happens from here on.
    QvTraceSetNewOutputHandler(&test_support::CTraceLines::Handler);
    ASSERT_TRUE(QvTraceEnableNode("/SipStack/SipUserAgent", true));
    test_support::CTraceLines::Instance().Clear();
    m_session.m_vecuAnswerInvite = {200};
    SetAliceAndBob();
    const std::string strOut = SippDir("bad-refer-notify") + "/bad.out";
    // Error output goes into the same file as the results, so a Python traceback appears as extra
    // lines and fails the comparison with vecExpected.
    const std::string strCommand = std::string("/usr/bin/python3 ") + KV_TEST_DATA + "/sip/ua/bad_refer_notify.py " +
                                   std::to_string(g_uLocalPort) + " " + std::to_string(g_uPeerPort) + " > " + strOut +
                                   " 2>&1";
    // The atomic flag is what the pumping thread reads while the peer runs. nStatus is a plain
    // int: it is written before the flag is set and read only after the join.
    std::atomic<bool> bDone{false};
    int nStatus = -1;
    // system blocks until the script ends, while the script needs answers from our stack, so it
    // runs in its own thread and the test thread goes on pumping.
    std::thread peer([&] {
        nStatus = system(strCommand.c_str());
        bDone = true;
    });
    // Once the peer's REFERs are done, ours goes out for its NOTIFYs.
    QvResult resTransfer = resFE_FAIL;
    // The condition below runs again and again, and the event it looks for stays in the record, so
    // without the flag a new REFER would be tried on every turn.
    bool bTransferSent = false;
    EXPECT_TRUE(PumpUntil(
        [&] {
            // Reason 8002C403 is recorded for the peer's last REFER, the one answered 491 because
            // a transfer is already there. It therefore marks the point where the NOTIFY part may
            // begin.
            if (!bTransferSent && m_transfer.Count("EvInvalidRequest 8002C403 REFER") == 1)
            {
                bTransferSent = true;
                CNameAddr carol;
                carol.SetSipUri(CString("127.0.0.1"), 5099, CString("carol"), CSipUri::eUNSECURE, CString());
                ISipClientTransaction* pTransaction = nullptr;
                resTransfer = m_pTransfer->Transfer(nullptr, carol, nullptr, nullptr, pTransaction);
                // The result is checked only after the loop, so a failed Transfer can get here
                // with the pointer still null.
                if (pTransaction != nullptr)
                {
                    pTransaction->ReleaseIfRef();
                }
            }
            return bDone.load();
        },
        60));
    // The join also makes nStatus readable and keeps the captured locals alive until the thread is
    // done. It is needed even if the pumping ran out of time, since destroying a joinable
    // std::thread ends the program.
    peer.join();
    EXPECT_EQ(resS_OK, resTransfer);
    // system returns a wait status, not the exit code, so it must be taken apart with these
    // macros.
    EXPECT_TRUE(WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0) << "see " << strOut;
    const std::vector<std::string> vecLines = ua_wire::LinesOf(strOut);
    // One line for each request, in the order sent: the script's label, then the status line it
    // got back. A changed label, reason phrase or order in the script must be followed here.
    const std::vector<std::string> vecExpected = {
        "refer-outside-dialog SIP/2.0 481 Call Leg/Transaction Does Not Exist",
        "invite SIP/2.0 200 OK",
        "refer-without-refer-to SIP/2.0 400 Bad Request",
        "refer-two-refer-to SIP/2.0 400 Bad Request",
        "refer-tel SIP/2.0 488 Unsupported Refer-To URI Scheme",
        "refer-method-bye SIP/2.0 488 Unsupported Refer-To URI Scheme",
        "refer-unreadable SIP/2.0 400 Bad Request",
        "refer-route-and-from SIP/2.0 202 Accepted",
        "refer-second SIP/2.0 491 Request Pending",
        "notify-empty-state SIP/2.0 400 Missing Subscription-State Header",
        "notify-no-state SIP/2.0 400 Missing Subscription-State Header",
        "notify-other-event SIP/2.0 489 Bad Event",
        "notify-no-event SIP/2.0 489 Bad Event",
        "notify-unknown-id SIP/2.0 481 Subscription does not exist",
        "notify-text-plain SIP/2.0 415 Unsupported Media Type Accept: message/sipfrag",
        "notify-empty-body SIP/2.0 400 Missing status-line",
        "notify-not-a-status-line SIP/2.0 400 Missing status-line",
        "notify-cut-status-line SIP/2.0 400 Missing status-line",
        "notify-binary-body SIP/2.0 400 Missing status-line",
        "notify-foreign-to-tag SIP/2.0 481 Subscription does not exist",
        "notify-foreign-from-tag SIP/2.0 481 Subscription does not exist",
        "notify-huge-expires SIP/2.0 200 OK",
        "notify-final SIP/2.0 200 OK",
        "bye SIP/2.0 200 OK",
    };
    EXPECT_EQ(vecExpected, vecLines) << "see " << strOut;
    // Foreign tags are refused without a report; the others are reported with their reason. The
    // 202 to our REFER and the first NOTIFY take different paths through the stack: either may
    // be heard first.
    EXPECT_EQ(1u, m_transfer.Count("EvReferSuccess 202"));
    // std::erase removes every match, so the count has to be checked before it, or a repeated 202
    // would go unnoticed.
    std::erase(m_transfer.vecEvents, std::string("EvReferSuccess 202"));
    // The 24 answers above give 19 events. The REFER outside a dialog, the INVITE, the two foreign
    // tags and the BYE add none. Five refused REFERs come first, then the accepted one and the
    // 491; ten refused NOTIFYs follow, and the two answered 200 become the last two reports.
    const std::vector<std::string> vecEvents = {
        "EvInvalidRequest 8002C402 REFER",
        "EvInvalidRequest 8002C407 REFER",
        "EvInvalidRequest 8002C40A REFER",
        "EvInvalidRequest 8002C40A REFER",
        "EvInvalidRequest 8002C407 REFER",
        "EvTransferred",
        "EvInvalidRequest 8002C403 REFER",
        "EvInvalidRequest 8002C407 NOTIFY",
        "EvInvalidRequest 8002C407 NOTIFY",
        "EvInvalidRequest 8002C405 NOTIFY",
        "EvInvalidRequest 8002C405 NOTIFY",
        "EvInvalidRequest 8002C404 NOTIFY",
        "EvInvalidRequest 8002C409 NOTIFY",
        "EvInvalidRequest 8002C409 NOTIFY",
        "EvInvalidRequest 8002C409 NOTIFY",
        "EvInvalidRequest 8002C409 NOTIFY",
        "EvInvalidRequest 8002C409 NOTIFY",
        "EvProgressReport 1 180",
        "EvFinalReport 200",
    };
    EXPECT_EQ(vecEvents, m_transfer.vecEvents);
    // Only the Replaces of a received Refer-To is kept.
    ASSERT_EQ(1u, m_transfer.vecReferTo.size());
    // Both sides of the comparison use upper-case escapes, as the case of the digits carries no
    // meaning.
    EXPECT_EQ("<sip:carol@127.0.0.1?Replaces=abc%3Bto-tag%3D1%3Bfrom-tag%3D2>", UpperEscapes(m_transfer.vecReferTo[0]));
    // These two refusals, the tel URI and the second REFER, must also leave their reason in the
    // trace.
    for (const char* psz : {"REFER received with an unsupported URI type", "REFER received while there is a transfer"})
    {
        EXPECT_TRUE(test_support::CTraceLines::Instance().Contains(psz)) << psz;
    }
}
