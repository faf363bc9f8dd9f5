#include "SipStack/SipTransaction/CSipServerNonInviteTransaction.h"
#include "SipStack/SipTransaction/CSipTransactionMgr.h"

#include "SipStack/SipTransaction/CSipServerBounds.h"
#include "SipStack/SipTransaction/CSipServerInviteTransaction.h"
#include "SipStack/SipTransaction/CSipServerInviteTransaction.h"

#include "TransactionTestSupport.h"
#include "support/HeapInUse.h"

using namespace txn_test;

namespace
{
class TransactionMgrTest : public TransactionTest
{};
}  // namespace

TEST_F(TransactionMgrTest, CompatibilityFollowsTheBranchCookie)
{
    const struct
    {
        const char* pszBranch;  // empty: no branch parameter
        CSipTransaction::ERfcCompatibility eExpected;
    } aCases[] = {
        {"z9hG4bK-1", CSipTransaction::eRFC3261}, {"Z9HG4BKabc", CSipTransaction::eRFC3261},
        {"z9hG4bK", CSipTransaction::eRFC2543},  // the cookie alone is not enough
        {"abc123", CSipTransaction::eRFC2543},    {"", CSipTransaction::eRFC2543},
    };
    for (const auto& c : aCases)
    {
        SRequest r;
        r.strBranch = c.pszBranch;
        CSipPacket* p = Parse(RequestText(r));
        EXPECT_EQ(c.eExpected, CSipTransaction::GetRfcCompatibilityHelper(*p, nullptr)) << c.pszBranch;
        p->Release();
    }
    CSipPacket* pNoVia = Parse("OPTIONS sip:a@b SIP/2.0\r\nCall-ID: x\r\nCSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n");
    EXPECT_EQ(CSipTransaction::eERRONEOUS, CSipTransaction::GetRfcCompatibilityHelper(*pNoVia, nullptr));
    EXPECT_EQ(0u, CSipTransaction::CreateKey(*pNoVia, ISipTransactionMgr::eCLIENT, eSIP_METHOD_OPTIONS));
    EXPECT_EQ(0u, CSipTransaction::CreateKey(*pNoVia, ISipTransactionMgr::eSERVER_WITH_MERGED_REQUEST_DETECTION,
                                             eSIP_METHOD_OPTIONS));
    pNoVia->Release();
}

// Which received packet reaches an existing INVITE server transaction (created for an INVITE
// from 127.0.0.1:5070, branch z9hG4bK-abc, or without cookie for the RFC 2543 rows).
TEST_F(TransactionMgrTest, ReceivedPacketsMatchTheirServerTransaction)
{
    struct SCase
    {
        const char* pszName;
        bool bRfc2543;
        std::function<void(SRequest&)> fnChange;
        const char* pszPeer;
        uint16_t uPort;
        const char* pszExpected;  // what the user hears, "" when the packet goes on
    };
    const SCase aCases[] = {
        {"retransmission", false, [](SRequest&) {}, "127.0.0.1", 5070, "retransmission"},
        {"branch in other case", false, [](SRequest& r) { r.strBranch = "Z9HG4BK-ABC"; }, "127.0.0.1", 5070,
         "retransmission"},
        {"other branch", false,
         [](SRequest& r) {
             r.strBranch = "z9hG4bK-other";
             r.uCSeq = 2;
         },
         "127.0.0.1", 5070, ""},
        {"other sent-by", false, [](SRequest& r) { r.strSentBy = "127.0.0.1:5071"; }, "127.0.0.1", 5070, ""},
        {"CANCEL", false, [](SRequest& r) { r.strMethod = "CANCEL"; }, "127.0.0.1", 5070, "cancelled"},
        {"CANCEL from another port", false, [](SRequest& r) { r.strMethod = "CANCEL"; }, "127.0.0.1", 6000,
         "cancelled"},
        {"CANCEL from another address", false, [](SRequest& r) { r.strMethod = "CANCEL"; }, "127.0.0.2", 5070, ""},
        {"ACK from another address", false, [](SRequest& r) { r.strMethod = "ACK"; }, "127.0.0.2", 5070, ""},
        {"ACK from another port", false, [](SRequest& r) { r.strMethod = "ACK"; }, "127.0.0.1", 6000, "confirmed"},
        {"2543 retransmission", true, [](SRequest&) {}, "127.0.0.1", 5070, "retransmission"},
        {"2543 other CSeq", true, [](SRequest& r) { r.uCSeq = 7; }, "127.0.0.1", 5070, ""},
        {"2543 other Call-ID", true, [](SRequest& r) { r.strCallId = "zzz"; }, "127.0.0.1", 5070, ""},
        {"2543 Call-ID in other case", true, [](SRequest& r) { r.strCallId = "CALL-1@127.0.0.1"; }, "127.0.0.1", 5070,
         "retransmission"},
        {"2543 CANCEL", true, [](SRequest& r) { r.strMethod = "CANCEL"; }, "127.0.0.1", 5070, "cancelled"},
        {"2543 CANCEL from another address", true, [](SRequest& r) { r.strMethod = "CANCEL"; }, "127.0.0.2", 5070, ""},
        {"2543 ACK", true, [](SRequest& r) { r.strMethod = "ACK"; }, "127.0.0.1", 5070, "confirmed"},
    };
    unsigned uCall = 0;
    for (const SCase& c : aCases)
    {
        SCOPED_TRACE(c.pszName);
        m_pTransport->Clear();
        m_pUser->m_vecEvents.clear();
        SRequest invite;
        invite.strCallId = "call-1@127.0.0.1";
        invite.strFromTag = "ft" + std::to_string(++uCall);
        if (c.bRfc2543)
        {
            invite.strBranch = "";
        }
        void* pHandle = nullptr;
        ASSERT_EQ(resS_OK,
                  Create(ISipTransactionMgr::eSERVER_WITH_MERGED_REQUEST_DETECTION, RequestText(invite), pHandle));
        RunUntil(m_pClock->GetMs() + 300);  // the 100 Trying went out
        const bool bAckCase = std::string(c.pszExpected) == "confirmed";
        if (bAckCase)
        {
            ASSERT_EQ(resS_OK, Respond(pHandle, RequestText(invite), 486));
        }
        const size_t uSentBefore = m_pTransport->m_vecSent.size();
        SRequest received = invite;
        c.fnChange(received);
        if (received.strMethod == "ACK" && bAckCase)
        {
            const std::string strTo = Header(*m_pTransport->PacketsOf("SIP/2.0 486")[0], eHDR_TO);
            received.strToTag = strTo.substr(strTo.find("tag=") + 4);
        }
        const int nResult = Receive(RequestText(received), c.pszPeer, c.uPort);
        const std::string strExpected = c.pszExpected;
        if (strExpected.empty())
        {
            EXPECT_EQ(static_cast<int>(resSW_SIPCORE_NO_TRANSACTION), nResult);
            EXPECT_EQ(uSentBefore, m_pTransport->m_vecSent.size()) << "nothing changed";
            EXPECT_TRUE(m_pUser->Names().empty() || m_pUser->Names() == std::vector<std::string>{"responseSuccess"});
        }
        else
        {
            EXPECT_EQ(static_cast<int>(resS_OK), nResult);
            if (strExpected == "retransmission")
            {
                EXPECT_EQ(uSentBefore + 1, m_pTransport->m_vecSent.size()) << "the 100 again";
            }
            else if (strExpected == "cancelled")
            {
                EXPECT_EQ((std::vector<std::string>{"cancelled"}), m_pUser->Names());
            }
            else
            {
                RunUntil(m_pClock->GetMs() + 2000);
                EXPECT_EQ(uSentBefore, m_pTransport->m_vecSent.size()) << "the ACK stopped the 486";
            }
        }
        m_pMgr->ForceTransactionTimeout(pHandle);
        Pump(8);
        EXPECT_EQ(0u, m_pMgr->GetTransactionCount());
    }
}

TEST_F(TransactionMgrTest, ResponsesMatchTheirClientTransactionByBranchAndMethod)
{
    SRequest invite;
    invite.strBranch = "z9hG4bK-Client";
    void* pHandle = nullptr;
    ASSERT_EQ(resS_OK, Create(ISipTransactionMgr::eCLIENT, RequestText(invite), pHandle));
    SRequest other = invite;
    other.strBranch = "z9hG4bK-client-2";
    EXPECT_EQ(static_cast<int>(resSW_SIPCORE_NO_TRANSACTION), Receive(ResponseText(other, 180)));
    SRequest otherMethod = invite;
    otherMethod.strCSeqMethod = "BYE";
    EXPECT_EQ(static_cast<int>(resSW_SIPCORE_NO_TRANSACTION), Receive(ResponseText(otherMethod, 180)));
    SRequest caseOnly = invite;
    caseOnly.strBranch = "Z9HG4BK-CLIENT";
    EXPECT_EQ(static_cast<int>(resS_OK), Receive(ResponseText(caseOnly, 180)));
    EXPECT_EQ((std::vector<std::string>{"progress 180"}), m_pUser->Names());
    EXPECT_EQ(resFE_DUPLICATE, Create(ISipTransactionMgr::eCLIENT, RequestText(invite), pHandle));
}

// The same request reaching us along a second path (new branch, same From tag, Call-ID and CSeq,
// no To tag) is a loop: 482 from a transaction of its own, again for its retransmissions.
TEST_F(TransactionMgrTest, MergedRequestIsAnsweredLoopDetected)
{
    SRequest first;
    void* pFirst = nullptr;
    ASSERT_EQ(resS_OK, Create(ISipTransactionMgr::eSERVER_WITH_MERGED_REQUEST_DETECTION, RequestText(first), pFirst));
    SRequest forked = first;
    forked.strBranch = "z9hG4bK-path2";
    forked.strSentBy = "127.0.0.1:5080";
    void* pForked = reinterpret_cast<void*>(1);
    EXPECT_EQ(resFE_DUPLICATE,
              Create(ISipTransactionMgr::eSERVER_WITH_MERGED_REQUEST_DETECTION, RequestText(forked), pForked));
    EXPECT_EQ(nullptr, pForked);
    ASSERT_EQ(1u, m_pTransport->PacketsOf("SIP/2.0 482").size());
    EXPECT_EQ("SIP/2.0 482 Loop Detected", StartLine(*m_pTransport->PacketsOf("SIP/2.0 482")[0]));
    EXPECT_EQ(static_cast<int>(resS_OK), Receive(RequestText(forked)));
    EXPECT_EQ(2u, m_pTransport->PacketsOf("SIP/2.0 482").size()) << "the retransmission gets it again";
    EXPECT_TRUE(m_pUser->Names().empty()) << "nothing reaches the user";
    // A CANCEL of the merged copy is answered by its user-less transaction.
    SRequest cancel = forked;
    cancel.strMethod = "CANCEL";
    EXPECT_EQ(static_cast<int>(resS_OK), Receive(RequestText(cancel)));
    EXPECT_EQ(1u, m_pTransport->PacketsOf("SIP/2.0 200 OK").size());
    EXPECT_TRUE(m_pUser->Names().empty());
    // Another request with a different CSeq is no merge.
    SRequest next = first;
    next.strBranch = "z9hG4bK-next";
    next.uCSeq = 2;
    void* pNext = nullptr;
    EXPECT_EQ(resS_OK, Create(ISipTransactionMgr::eSERVER_WITH_MERGED_REQUEST_DETECTION, RequestText(next), pNext));
    // Nor is a retransmission: it is a duplicate.
    EXPECT_EQ(resFE_DUPLICATE,
              Create(ISipTransactionMgr::eSERVER_WITH_MERGED_REQUEST_DETECTION, RequestText(first), pNext));
}

// A server transaction matches and detects merged copies on text of its own: once the received
// request's last holder lets go, none of the message stays with the transaction (a flood's
// transactions live until Timer J, each would hold a whole received message).
TEST_F(TransactionMgrTest, AServerTransactionHoldsNothingOfItsReceivedRequest)
{
    std::string strPadding;
    for (int i = 0; i < 64; ++i)
    {
        strPadding += "X-Padding-" + std::to_string(i) + ": " + std::string(200, 'p') + "\r\n";
    }
    for (const char* pszMethod : {"OPTIONS", "MESSAGE"})
    {
        SCOPED_TRACE(pszMethod);
        SRequest request;
        request.strMethod = pszMethod;
        request.strCallId = std::string(pszMethod) + "@127.0.0.1";
        request.strBranch = std::string("z9hG4bK-") + pszMethod;
        std::string strText = RequestText(request);
        strText.insert(strText.find("Content-Length"), strPadding);
        const size_t uBefore = test_support::HeapInUse();
        void* pHandle = nullptr;
        ASSERT_EQ(resS_OK, Create(ISipTransactionMgr::eSERVER_WITH_MERGED_REQUEST_DETECTION, strText, pHandle));
        const size_t uHeld = test_support::HeapInUse() - uBefore;
        EXPECT_LT(uHeld, strPadding.size() / 2);
        // It still knows a merged copy.
        SRequest forked = request;
        forked.strBranch += "-path2";
        void* pForked = reinterpret_cast<void*>(1);
        EXPECT_EQ(resFE_DUPLICATE,
                  Create(ISipTransactionMgr::eSERVER_WITH_MERGED_REQUEST_DETECTION, RequestText(forked), pForked));
        EXPECT_EQ(nullptr, pForked);
    }
}

// An answered request other than INVITE over UDP stays a merge candidate through its kept answer
// until Timer J: a copy by another path (same From tag, Call-ID and CSeq, another branch) gets 482
// and its retransmissions get it again, nothing reaching the user; after Timer J it is new.
TEST_F(TransactionMgrTest, AMergedCopyOfAnAnsweredRequestIsAnsweredLoopDetectedUntilTimerJ)
{
    for (const char* pszMethod : {"MESSAGE", "OPTIONS"})
    {
        SCOPED_TRACE(pszMethod);
        m_pTransport->Clear();
        SRequest first;
        first.strMethod = pszMethod;
        first.strCallId = std::string(pszMethod) + "@127.0.0.1";
        first.strBranch = std::string("z9hG4bK-") + pszMethod;
        void* pFirst = nullptr;
        ASSERT_EQ(resS_OK,
                  Create(ISipTransactionMgr::eSERVER_WITH_MERGED_REQUEST_DETECTION, RequestText(first), pFirst));
        ASSERT_EQ(resS_OK, Respond(pFirst, RequestText(first), 200));
        ASSERT_EQ(0u, m_pMgr->GetTransactionCount()) << "only its answer is kept";
        const size_t uNamesBefore = m_pUser->Names().size();
        SRequest forked = first;
        forked.strBranch += "-path2";
        forked.strSentBy = "127.0.0.1:5080";
        void* pForked = reinterpret_cast<void*>(1);
        EXPECT_EQ(resFE_DUPLICATE,
                  Create(ISipTransactionMgr::eSERVER_WITH_MERGED_REQUEST_DETECTION, RequestText(forked), pForked));
        EXPECT_EQ(nullptr, pForked);
        EXPECT_EQ(1u, m_pTransport->PacketsOf("SIP/2.0 482").size());
        EXPECT_EQ(static_cast<int>(resS_OK), Receive(RequestText(forked)));
        EXPECT_EQ(2u, m_pTransport->PacketsOf("SIP/2.0 482").size()) << "the retransmission gets it again";
        EXPECT_EQ(uNamesBefore, m_pUser->Names().size()) << "nothing reaches the user";
        // The request itself is no merged copy of its own answer.
        EXPECT_EQ(static_cast<int>(resS_OK), Receive(RequestText(first)));
        EXPECT_EQ(2u, m_pTransport->PacketsOf("SIP/2.0 200").size());
        RunUntil(m_pClock->GetMs() + CSipServerNonInviteTransaction::GetTimerJMs() + 100);
        SRequest late = forked;
        late.strBranch += "-late";
        void* pLate = nullptr;
        EXPECT_EQ(resS_OK, Create(ISipTransactionMgr::eSERVER_WITH_MERGED_REQUEST_DETECTION, RequestText(late), pLate));
        EXPECT_NE(nullptr, pLate);
        ASSERT_EQ(resS_OK, Respond(pLate, RequestText(late), 200));
        RunUntil(m_pClock->GetMs() + CSipServerNonInviteTransaction::GetTimerJMs() + 100);
        EXPECT_EQ(0u, m_pMgr->GetAnswerCount());
    }
}

TEST_F(TransactionMgrTest, StrayPacketsPassOnAndChangeNothing)
{
    SRequest invite;
    void* pHandle = nullptr;
    ASSERT_EQ(resS_OK, Create(ISipTransactionMgr::eSERVER_WITH_MERGED_REQUEST_DETECTION, RequestText(invite), pHandle));
    RunUntil(300);
    const size_t uSent = m_pTransport->m_vecSent.size();
    SRequest stray = invite;
    stray.strBranch = "z9hG4bK-stray";
    stray.strCallId = "stray";
    const std::string aTexts[] = {
        ResponseText(stray, 200),
        ResponseText(invite, 200),  // a response never matches a server transaction
        [&] {
            SRequest r = stray;
            r.strMethod = "ACK";
            return RequestText(r);
        }(),
        [&] {
            SRequest r = stray;
            r.strMethod = "CANCEL";
            return RequestText(r);
        }(),
        "OPTIONS sip:a@b SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1;branch=z9hG4bK-x\r\nCall-ID: x\r\nContent-Length: "
        "0\r\n\r\n",
        "OPTIONS sip:a@b SIP/2.0\r\nCall-ID: x\r\nCSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n",
    };
    for (const std::string& rText : aTexts)
    {
        EXPECT_EQ(static_cast<int>(resSW_SIPCORE_NO_TRANSACTION), Receive(rText)) << rText;
    }
    CSipPacket* p = Parse(RequestText(invite));
    EXPECT_EQ(static_cast<int>(resSW_SIPCORE_NO_TRANSACTION), m_pMgr->EvPacketReceived(*p, true)) << "already handled";
    p->Release();
    Pump(8);
    EXPECT_EQ(uSent, m_pTransport->m_vecSent.size());
    EXPECT_TRUE(m_pUser->Names().empty());
    EXPECT_EQ(1u, m_pMgr->GetTransactionCount());
}

// A request without Via still gets a transaction (key 0) and nothing received there breaks it.
TEST_F(TransactionMgrTest, RequestWithoutViaLivesUnderKeyZero)
{
    const std::string strText =
        "OPTIONS sip:a@b SIP/2.0\r\nFrom: <sip:x@y>;tag=1\r\nTo: <sip:a@b>\r\nCall-ID: x\r\nCSeq: 1 OPTIONS\r\n"
        "Content-Length: 0\r\n\r\n";
    void* pHandle = nullptr;
    EXPECT_EQ(resS_OK, Create(ISipTransactionMgr::eSERVER_WITHOUT_MERGED_REQUEST_DETECTION, strText, pHandle));
    EXPECT_EQ(resS_OK, Create(ISipTransactionMgr::eCLIENT, strText, pHandle)) << "a client request too";
    EXPECT_EQ(2u, m_pMgr->GetTransactionCount());
    // Without branch on either side, a response meets the client transaction of key 0.
    EXPECT_EQ(static_cast<int>(resS_OK),
              Receive("SIP/2.0 200 OK\r\nCall-ID: x\r\nCSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n"));
    EXPECT_EQ((std::vector<std::string>{"success 200"}), m_pUser->Names());
    EXPECT_EQ(static_cast<int>(resSW_SIPCORE_NO_TRANSACTION), Receive(strText))
        << "a request without Via matches nothing and is not given to the client transaction";
    EXPECT_EQ((std::vector<std::string>{"success 200"}), m_pUser->Names());
}

TEST_F(TransactionMgrTest, ShutdownEndsEveryTransactionAndRefusesNewOnes)
{
    SRequest r;
    void* pHandle = nullptr;
    for (int i = 0; i < 3; ++i)
    {
        r.strBranch = "z9hG4bK-c" + std::to_string(i);
        ASSERT_EQ(resS_OK, Create(ISipTransactionMgr::eCLIENT, RequestText(r), pHandle));
    }
    r.strBranch = "z9hG4bK-s";
    r.strCallId = "server";
    ASSERT_EQ(resS_OK, Create(ISipTransactionMgr::eSERVER_WITH_MERGED_REQUEST_DETECTION, RequestText(r), pHandle));
    CShutdownUser first;
    m_pMgr->ShutdownA(first, nullptr);
    Pump(40);
    EXPECT_TRUE(first.m_bDone);
    EXPECT_EQ(0, first.m_nResult);
    EXPECT_EQ((std::vector<std::string>{"failed 408", "failed 408", "failed 408", "terminated"}), [&] {
        auto vec = m_pUser->Names();
        std::sort(vec.begin(), vec.end());
        return vec;
    }());
    for (const SEvent& e : m_pUser->m_vecEvents)
    {
        if (e.strName == "failed")
        {
            EXPECT_EQ(static_cast<int>(resFE_SIPCORE_SHUTTING_DOWN), e.nResult);
        }
    }
    EXPECT_EQ(0u, m_pMgr->GetTransactionCount());
    r.strBranch = "z9hG4bK-late";
    EXPECT_EQ(resFE_SIPCORE_SHUTTING_DOWN, Create(ISipTransactionMgr::eCLIENT, RequestText(r), pHandle));
    CShutdownUser second;
    m_pMgr->ShutdownA(second, nullptr);
    Pump(8);
    EXPECT_EQ(static_cast<int>(resFE_SIPCORE_SHUTTING_DOWN), second.m_nResult);
}

TEST_F(TransactionMgrTest, InvalidHandlesAndPacketsAreRefused)
{
    SRequest r;
    CSipPacket* pRequest = Parse(RequestText(r));
    EXPECT_EQ(resFE_FAIL, m_pMgr->SendResponse(*pRequest, nullptr));
    CSipPacket* pResponse = Parse(ResponseText(r, 200));
    EXPECT_EQ(resFE_FAIL, m_pMgr->SendResponse(*pResponse, nullptr));
    EXPECT_EQ(resFE_FAIL, m_pMgr->SendResponse(*pResponse, pResponse)) << "not a transaction";
    void* pHandle = nullptr;
    EXPECT_EQ(resFE_FAIL,
              m_pMgr->CreateTransaction(ISipTransactionMgr::eCLIENT, *pResponse, m_pUser, nullptr, pHandle, nullptr));
    EXPECT_EQ(resFE_FAIL, m_pMgr->AbandonLastResponse(nullptr));
    m_pMgr->SetTransactionStatistics(pResponse, nullptr);
    pRequest->Release();
    pResponse->Release();
}

namespace
{
// Sends the same request again over TCP, in a new transaction, from inside the first failure
// report, as the request context does after a send refused over UDP.
class CResendingUser : public CRecordingTxnUser
{
public:
    CResendingUser(CTestClock& rClock, CSipTransactionMgr& rMgr, CFakeTransport& rTransport, std::string strRequest)
        : CRecordingTxnUser(rClock), m_rMgr(rMgr), m_rTransport(rTransport), m_strRequest(std::move(strRequest))
    {
    }
    void EvRequestFailed(const CSipPacket& r, void* p, int n) override
    {
        CRecordingTxnUser::EvRequestFailed(r, p, n);
        if (m_pResent != nullptr)
        {
            return;
        }
        m_rTransport.m_nResult = 0;
        CSipPacket* pRequest = Parse(m_strRequest, "127.0.0.1", 5070, eTCP);
        m_resResend =
            m_rMgr.CreateTransaction(ISipTransactionMgr::eCLIENT, *pRequest, this, nullptr, m_pResent, nullptr);
        m_uCountInReport = m_rMgr.GetTransactionCount();
        pRequest->Release();
    }
    CSipTransactionMgr& m_rMgr;
    CFakeTransport& m_rTransport;
    std::string m_strRequest;
    void* m_pResent = nullptr;
    QvResult m_resResend = resFE_FAIL;
    unsigned m_uCountInReport = 0;
};
}  // namespace

// A client transaction that fails locally (send refused, connection error, timeout) has left the
// table when its user hears of it: the same request may be sent again at once.
TEST_F(TransactionMgrTest, SameRequestCanBeSentAgainFromInsideALocalFailureReport)
{
    enum EFailure
    {
        eSEND_REFUSED,
        eCONNECTION_ERROR,
        eTIMEOUT
    };
    const struct
    {
        const char* pszMethod;
        EFailure eFailure;
        unsigned uStatus;
    } aCases[] = {
        {"OPTIONS", eSEND_REFUSED, 503}, {"OPTIONS", eCONNECTION_ERROR, 503}, {"OPTIONS", eTIMEOUT, 408},
        {"INVITE", eSEND_REFUSED, 503},  {"INVITE", eCONNECTION_ERROR, 503},  {"INVITE", eTIMEOUT, 408},
    };
    for (const auto& c : aCases)
    {
        SCOPED_TRACE(std::string(c.pszMethod) + " failure " + std::to_string(c.eFailure));
        SRequest r;
        r.strMethod = c.pszMethod;
        r.strCallId = "resend-" + std::to_string(m_pClock->GetMs());
        const std::string strRequest = RequestText(r);
        CResendingUser user(*m_pClock, *m_pMgr, *m_pTransport, strRequest);
        m_pTransport->Clear();
        m_pTransport->m_nResult = c.eFailure == eSEND_REFUSED ? static_cast<int>(resFE_SIPCORE_PACKET_TOO_LARGE) : 0;
        void* pFirst = nullptr;
        ASSERT_EQ(resS_OK, Create(ISipTransactionMgr::eCLIENT, strRequest, pFirst, eUDP, &user));
        if (c.eFailure == eCONNECTION_ERROR)
        {
            m_pMgr->EvTransportError(static_cast<int>(0x80008406u), CSocketAddr("127.0.0.1", 5060),
                                     CSocketAddr("127.0.0.1", 5070), eUDP);
            Pump(8);
        }
        else if (c.eFailure == eTIMEOUT)
        {
            RunUntil(m_pClock->GetMs() + 32100);
        }
        ASSERT_EQ((std::vector<std::string>{"failed " + std::to_string(c.uStatus)}), user.Names());
        EXPECT_EQ(resS_OK, user.m_resResend) << "not taken for a duplicate of the failed one";
        EXPECT_EQ(1u, user.m_uCountInReport) << "only the new transaction is in the table";
        EXPECT_NE(pFirst, user.m_pResent);
        const std::vector<const CSipPacket*> vecSent = m_pTransport->PacketsOf(c.pszMethod);
        ASSERT_FALSE(vecSent.empty());
        EXPECT_EQ(eTCP, vecSent.back()->GetTransport()) << "the new transaction sent it";
        EXPECT_EQ(resS_OK, Receive(ResponseText(r, 200), "127.0.0.1", 5070, eTCP));
        EXPECT_EQ((std::vector<std::string>{"failed " + std::to_string(c.uStatus), "success 200"}), user.Names())
            << "the answer reaches the new transaction";
        RunUntil(m_pClock->GetMs() + 100);
        EXPECT_EQ(0u, m_pMgr->GetTransactionCount());
    }
}

namespace
{
std::string Options(const std::string& rstrBranch)
{
    SRequest r;
    r.strMethod = "OPTIONS";
    r.strBranch = rstrBranch;
    r.strCallId = rstrBranch + "@127.0.0.1";
    return RequestText(r);
}

// A request other than OPTIONS and INVITE, whose answer shares the calls' store.
std::string Message(const std::string& rstrBranch)
{
    SRequest r;
    r.strMethod = "MESSAGE";
    r.strBranch = rstrBranch;
    r.strCallId = rstrBranch + "@127.0.0.1";
    return RequestText(r);
}

std::string Ack(const std::string& rstrBranch)
{
    SRequest r;
    r.strMethod = "ACK";
    r.strBranch = rstrBranch;
    return RequestText(r);
}
}  // namespace

// Two per source address, four in all: a new request beyond either bound is refused statelessly
// and makes no transaction, while retransmissions, ACKs and other sources go on as before. The
// source is its address: another port of it is the same source.
TEST_F(TransactionMgrTest, NewRequestsBeyondTheServerBoundsAreRefused503WithRetryAfter)
{
    m_pMgr->SetServerTransactionBounds(4, 2);
    std::vector<void*> vecHandles;
    const auto create = [&](const std::string& rstrBranch, const char* pszPeer) {
        void* pHandle = nullptr;
        EXPECT_EQ(resS_OK, Create(ISipTransactionMgr::eSERVER_WITH_MERGED_REQUEST_DETECTION, Options(rstrBranch),
                                  pHandle, eUDP, nullptr, pszPeer));
        vecHandles.push_back(pHandle);
    };
    create("z9hG4bK-a1", "127.0.0.1");
    create("z9hG4bK-a2", "127.0.0.1");
    const struct
    {
        const char* pszName;
        std::string strBranch;
        bool bAck;
        const char* pszPeer;
        uint16_t uPort;
        bool bRefused;
    } aCases[] = {
        {"a third from the full source", "z9hG4bK-a3", false, "127.0.0.1", 5070, true},
        {"a third from another port of the full source", "z9hG4bK-a4", false, "127.0.0.1", 6000, true},
        {"a retransmission of one of its own", "z9hG4bK-a1", false, "127.0.0.1", 5070, false},
        {"an ACK from the full source", "z9hG4bK-ack", true, "127.0.0.1", 5070, false},
        {"a new one from another source", "z9hG4bK-b1", false, "127.0.0.2", 5070, false},
    };
    for (const auto& c : aCases)
    {
        SCOPED_TRACE(c.pszName);
        // A source is told at most once a second.
        RunUntil(m_pClock->GetMs() + 1000);
        m_pTransport->Clear();
        const int nResult = Receive(c.bAck ? Ack(c.strBranch) : Options(c.strBranch), c.pszPeer, c.uPort);
        const std::vector<const CSipPacket*> vecRefusals = m_pTransport->PacketsOf("SIP/2.0 503");
        if (c.bRefused)
        {
            EXPECT_EQ(static_cast<int>(resS_OK), nResult) << "taken here, seen by no one above";
            ASSERT_EQ(1u, vecRefusals.size());
            EXPECT_EQ("5", Header(*vecRefusals[0], eHDR_RETRY_AFTER));
            EXPECT_EQ("SIP/2.0/UDP 127.0.0.1:5070;branch=" + c.strBranch, Header(*vecRefusals[0], eHDR_VIA));
        }
        else
        {
            EXPECT_TRUE(vecRefusals.empty());
        }
        EXPECT_EQ(2u, m_pMgr->GetTransactionCount());
    }
    create("z9hG4bK-b1", "127.0.0.2");
    create("z9hG4bK-c1", "127.0.0.3");
    m_pTransport->Clear();
    EXPECT_EQ(static_cast<int>(resS_OK), Receive(Options("z9hG4bK-d1"), "127.0.0.4")) << "four live in all";
    EXPECT_EQ(1u, m_pTransport->PacketsOf("SIP/2.0 503").size());
    EXPECT_EQ(3u, m_pMgr->GetRefusedCount());

    // Once answered, the sources are welcome again at once: an answer kept for retransmissions
    // is not a live transaction.
    for (void* pHandle : vecHandles)
    {
        ASSERT_EQ(resS_OK, Respond(pHandle, Options("z9hG4bK-a1"), 200));
    }
    EXPECT_EQ(0u, m_pMgr->GetTransactionCount());
    EXPECT_EQ(4u, m_pMgr->GetAnswerCount());
    m_pTransport->Clear();
    EXPECT_EQ(static_cast<int>(resSW_SIPCORE_NO_TRANSACTION), Receive(Options("z9hG4bK-a5"), "127.0.0.1"));
    EXPECT_EQ(static_cast<int>(resSW_SIPCORE_NO_TRANSACTION), Receive(Options("z9hG4bK-d2"), "127.0.0.4"));
    EXPECT_TRUE(m_pTransport->PacketsOf("SIP/2.0 503").empty());
}

namespace
{
// A request in text form inside the dialog of that Call-ID, To tag (ours) and From tag (theirs).
std::string InDialog(const char* pszMethod, const std::string& rstrBranch, const std::string& rstrCallId,
                     const std::string& rstrToTag, const std::string& rstrFromTag = "theirs")
{
    SRequest r;
    r.strMethod = pszMethod;
    r.strBranch = rstrBranch;
    r.strCallId = rstrCallId;
    r.strToTag = rstrToTag;
    r.strFromTag = rstrFromTag;
    r.uCSeq = 2;
    return RequestText(r);
}
}  // namespace

// With the overall bound full of other sources, a new request passes it only from the account's
// registrar or proxy (where its REGISTER went, any port) within its own bound (twice a
// stranger's), inside a dialog the program has or had in the last 32 s (its Call-ID and both
// tags), as an ACK, or as the CANCEL of a live INVITE. Our tag learnt from one call does not pass
// with another Call-ID or From tag. A request inside a live dialog passes its source's own bound;
// the registrar is told 503 each time it is refused, never dropped.
TEST_F(TransactionMgrTest, WithTheOverallBoundFullOnlyTheProxyAndOurLiveDialogsPass)
{
    m_pMgr->SetServerTransactionBounds(4, 1);
    void* pHandle = nullptr;
    SRequest reg;
    reg.strMethod = "REGISTER";
    reg.strBranch = "z9hG4bK-reg";
    ASSERT_EQ(resS_OK, Create(ISipTransactionMgr::eCLIENT, RequestText(reg), pHandle, eUDP, nullptr, "127.0.0.9"));
    m_pMgr->NoteDialog("out@127.0.0.1", "ours-out", "theirs", true);
    m_pMgr->NoteDialog("in@127.0.0.1", "Ours-In", "Theirs", true);
    m_pMgr->NoteDialog("ended@127.0.0.1", "ours-ended", "theirs", true);
    m_pMgr->NoteDialog("ended@127.0.0.1", "ours-ended", "theirs", false);
    // The overall bound filled by four others, one of them a ringing INVITE.
    SRequest ringing;
    ringing.strBranch = "z9hG4bK-ringing";
    ringing.strCallId = "ringing@127.0.0.4";
    ASSERT_EQ(resS_OK, Create(ISipTransactionMgr::eSERVER_WITH_MERGED_REQUEST_DETECTION, RequestText(ringing), pHandle,
                              eUDP, nullptr, "127.0.0.4"));
    void* pRinging = pHandle;
    for (const char* pszPeer : {"127.0.0.2", "127.0.0.3", "127.0.0.10"})
    {
        ASSERT_EQ(resS_OK, Create(ISipTransactionMgr::eSERVER_WITH_MERGED_REQUEST_DETECTION,
                                  Options(std::string("z9hG4bK-fill-") + pszPeer), pHandle, eUDP, nullptr, pszPeer));
    }
    SRequest cancel = ringing;
    cancel.strMethod = "CANCEL";
    enum EOutcome
    {
        eREFUSED,
        ePASSES,
        eCANCELS
    };
    const struct
    {
        const char* pszName;
        std::string strText;
        const char* pszPeer;
        uint16_t uPort;
        unsigned uLiveBefore;  // transactions added for the source first
        EOutcome eOutcome;
    } aCases[] = {
        {"a new source", Options("z9hG4bK-new"), "127.0.0.5", 5070, 0, eREFUSED},
        {"our tag learnt, another Call-ID", InDialog("INVITE", "z9hG4bK-learnt", "other@127.0.0.5", "ours-in"),
         "127.0.0.5", 5070, 0, eREFUSED},
        {"our Call-ID and tag, another From tag",
         InDialog("BYE", "z9hG4bK-forged", "in@127.0.0.1", "ours-in", "forged"), "127.0.0.6", 5070, 0, eREFUSED},
        {"the registrar's address, another port", Options("z9hG4bK-proxy"), "127.0.0.9", 7000, 0, ePASSES},
        {"a BYE in our outgoing dialog", InDialog("BYE", "z9hG4bK-bye-out", "out@127.0.0.1", "ours-out"), "127.0.0.6",
         5070, 0, ePASSES},
        {"a re-INVITE in our incoming dialog", InDialog("INVITE", "z9hG4bK-reinvite", "in@127.0.0.1", "ours-in"),
         "127.0.0.7", 5070, 0, ePASSES},
        {"a BYE in a dialog ended just now", InDialog("BYE", "z9hG4bK-late-bye", "ended@127.0.0.1", "ours-ended"),
         "127.0.0.7", 5070, 0, ePASSES},
        {"an ACK", Ack("z9hG4bK-new-ack"), "127.0.0.5", 5070, 0, ePASSES},
        {"the CANCEL of the ringing INVITE", RequestText(cancel), "127.0.0.4", 5070, 0, eCANCELS},
        // Last: the transactions they are given stay.
        {"our dialog's peer at its own bound", InDialog("INFO", "z9hG4bK-info-full", "in@127.0.0.1", "ours-in"),
         "127.0.0.8", 5070, 1, ePASSES},
        {"the registrar with a stranger's bound live", Options("z9hG4bK-proxy-1"), "127.0.0.9", 5060, 1, ePASSES},
        {"the registrar at its own bound", Options("z9hG4bK-proxy-full"), "127.0.0.9", 5060, 1, eREFUSED},
    };
    unsigned uFiller = 0;
    for (const auto& c : aCases)
    {
        SCOPED_TRACE(c.pszName);
        RunUntil(m_pClock->GetMs() + 1000);
        for (unsigned u = 0; u < c.uLiveBefore; ++u)
        {
            ASSERT_EQ(resS_OK,
                      Create(ISipTransactionMgr::eSERVER_WITH_MERGED_REQUEST_DETECTION,
                             Options("z9hG4bK-own-" + std::to_string(++uFiller)), pHandle, eUDP, nullptr, c.pszPeer));
        }
        m_pTransport->Clear();
        m_pUser->m_vecEvents.clear();
        const int nResult = Receive(c.strText, c.pszPeer, c.uPort);
        EXPECT_EQ(c.eOutcome == eREFUSED ? 1u : 0u, m_pTransport->PacketsOf("SIP/2.0 503").size());
        EXPECT_EQ(static_cast<int>(c.eOutcome == ePASSES ? resSW_SIPCORE_NO_TRANSACTION : resS_OK), nResult);
        EXPECT_EQ(c.eOutcome == eCANCELS, m_pUser->Names() == std::vector<std::string>{"cancelled"});
        if (c.eOutcome == eCANCELS)
        {
            EXPECT_EQ(pRinging, m_pUser->m_vecEvents[0].pTransaction);
        }
    }
    m_pTransport->Clear();
    EXPECT_EQ(static_cast<int>(resS_OK), Receive(Options("z9hG4bK-proxy-again"), "127.0.0.9", 5060));
    EXPECT_EQ(1u, m_pTransport->PacketsOf("SIP/2.0 503").size()) << "the registrar is told again at once";
    // 32 s after its end a dialog is a stranger's.
    RunUntil(m_pClock->GetMs() + 32000);
    m_pTransport->Clear();
    EXPECT_EQ(static_cast<int>(resS_OK),
              Receive(InDialog("BYE", "z9hG4bK-later-bye", "ended@127.0.0.1", "ours-ended"), "127.0.0.7"));
    EXPECT_EQ(1u, m_pTransport->PacketsOf("SIP/2.0 503").size());
}

// Whoever was in a dialog knows its Call-ID and tags. From as many addresses as it has, its
// requests pass the full overall bound only while the dialog holds fewer than 8 open, and all that
// passes it stops at a ceiling (twice the bound), so the requests live at once stay bounded
// whatever it sends; the proxy's too.
TEST_F(TransactionMgrTest, ADialogsRequestsPassTheFullBoundOnlyAFewAtATime)
{
    m_pMgr->SetServerTransactionBounds(8, 2);
    SRequest reg;
    reg.strMethod = "REGISTER";
    reg.strBranch = "z9hG4bK-reg";
    void* pRegister = nullptr;
    ASSERT_EQ(resS_OK, Create(ISipTransactionMgr::eCLIENT, RequestText(reg), pRegister, eUDP, nullptr, "127.0.0.9"));
    m_pMgr->NoteDialog("call@127.0.0.7", "ours", "theirs", true);
    void* pHandle = nullptr;
    for (unsigned u = 1; u <= 8; ++u)
    {
        const std::string strPeer = "127.0.1." + std::to_string(u);
        ASSERT_EQ(resS_OK, Create(ISipTransactionMgr::eSERVER_WITH_MERGED_REQUEST_DETECTION,
                                  Options("z9hG4bK-fill-" + strPeer), pHandle, eUDP, nullptr, strPeer.c_str()));
    }
    const auto flood = [&](const std::string& rstrName) -> unsigned {
        unsigned uAdmitted = 0;
        for (unsigned u = 1; u <= 40; ++u)
        {
            const std::string strPeer = "10.2.0." + std::to_string(u);
            const std::string strText =
                InDialog("INFO", "z9hG4bK-" + rstrName + "-" + std::to_string(u), "call@127.0.0.7", "ours");
            if (Receive(strText, strPeer.c_str()) == static_cast<int>(resSW_SIPCORE_NO_TRANSACTION))
            {
                // Taken on by the core, as it would.
                ++uAdmitted;
                EXPECT_EQ(resS_OK, Create(ISipTransactionMgr::eSERVER_WITH_MERGED_REQUEST_DETECTION, strText, pHandle,
                                          eUDP, nullptr, strPeer.c_str()));
            }
        }
        return uAdmitted;
    };
    EXPECT_EQ(8u, flood("a"));
    EXPECT_EQ(32u, m_pMgr->GetRefusedCount());
    EXPECT_EQ(0u, flood("b")) << "the dialog holds its 8";
    EXPECT_EQ(static_cast<int>(resS_OK), Receive(Options("z9hG4bK-proxy"), "127.0.0.9", 5060))
        << "the registrar's request is refused at the ceiling too";
}

// Each early dialog of a forked INVITE of ours (same Call-ID and local tag, another remote tag) is
// a dialog of its own: its requests pass the full bound while it lives, and one ending leaves the
// others theirs. A dialog that learns its remote tag no longer passes any other.
TEST_F(TransactionMgrTest, EachEarlyDialogOfAForkedInviteIsItsOwn)
{
    m_pMgr->SetServerTransactionBounds(1, 1);
    void* pHandle = nullptr;
    ASSERT_EQ(resS_OK, Create(ISipTransactionMgr::eSERVER_WITH_MERGED_REQUEST_DETECTION, Options("z9hG4bK-fill"),
                              pHandle, eUDP, nullptr, "127.0.0.2"));
    m_pMgr->NoteDialog("forked@127.0.0.1", "ours", "fork-a", true);
    m_pMgr->NoteDialog("forked@127.0.0.1", "ours", "fork-b", true);
    m_pMgr->NoteDialog("pending@127.0.0.1", "ours", "", true);
    m_pMgr->NoteDialog("pending@127.0.0.1", "ours", "known", true);
    unsigned uBranch = 0;
    const auto passes = [&](const char* pszCallId, const char* pszFromTag) {
        RunUntil(m_pClock->GetMs() + 1000);
        return Receive(InDialog("INFO", "z9hG4bK-info-" + std::to_string(++uBranch), pszCallId, "ours", pszFromTag),
                       "127.0.0.5") == static_cast<int>(resSW_SIPCORE_NO_TRANSACTION);
    };
    EXPECT_TRUE(passes("forked@127.0.0.1", "fork-a"));
    EXPECT_TRUE(passes("forked@127.0.0.1", "fork-b"));
    EXPECT_FALSE(passes("forked@127.0.0.1", "fork-c"));
    EXPECT_TRUE(passes("pending@127.0.0.1", "known"));
    EXPECT_FALSE(passes("pending@127.0.0.1", "other"));
    m_pMgr->NoteDialog("forked@127.0.0.1", "ours", "fork-a", false);
    RunUntil(m_pClock->GetMs() + 32000);
    EXPECT_FALSE(passes("forked@127.0.0.1", "fork-a")) << "ended 32 s ago";
    EXPECT_TRUE(passes("forked@127.0.0.1", "fork-b")) << "still live";
}

// Refusals to one source address go out at most once a second, whatever its ports; the others
// are dropped without a word, and another source is told on its own. A flood from more sources
// than the refusals remembered within a second (spoofed, as likely as not) gets no answers beyond
// them, and a second later the sources are told again.
TEST_F(TransactionMgrTest, RefusalsToASourceAreAtMostOneASecond)
{
    m_pMgr->SetServerTransactionBounds(0, 1);
    void* pHandle = nullptr;
    for (const char* pszPeer : {"127.0.0.2", "127.0.0.3"})
    {
        ASSERT_EQ(resS_OK, Create(ISipTransactionMgr::eSERVER_WITH_MERGED_REQUEST_DETECTION,
                                  Options(std::string("z9hG4bK-live-") + pszPeer), pHandle, eUDP, nullptr, pszPeer));
    }
    unsigned uSent = 0;
    for (uint64_t uMs = 100; uMs < 3000; uMs += 100)
    {
        RunUntil(uMs);
        for (int i = 0; i < 5; ++i)
        {
            const uint16_t uPort = static_cast<uint16_t>(6000 + i);
            Receive(Options("z9hG4bK-flood-" + std::to_string(++uSent)), "127.0.0.2", uPort);
        }
    }
    Receive(Options("z9hG4bK-other"), "127.0.0.3");
    EXPECT_EQ(uSent + 1, m_pMgr->GetRefusedCount());
    std::vector<uint64_t> vecuTimes;
    for (const SSent& r : m_pTransport->m_vecSent)
    {
        if (StartLine(*r.pPacket).rfind("SIP/2.0 503", 0) == 0 &&
            Header(*r.pPacket, eHDR_VIA).find("flood") != std::string::npos)
        {
            vecuTimes.push_back(r.uAtMs);
        }
    }
    EXPECT_EQ((std::vector<uint64_t>{100, 1100, 2100}), vecuTimes);
    EXPECT_EQ(4u, m_pTransport->PacketsOf("SIP/2.0 503").size()) << "and one to the other source";

    const unsigned uMany = CSipServerBounds::uMAX_REFUSED_SOURCES + 100;
    for (const uint64_t uAtMs : {uint64_t{5000}, uint64_t{6000}})
    {
        SCOPED_TRACE(uAtMs);
        RunUntil(uAtMs);
        m_pMgr->SetServerTransactionBounds(1, 1);
        m_pTransport->Clear();
        for (unsigned u = 0; u < uMany; ++u)
        {
            const std::string strPeer = "10.1." + std::to_string(u / 250) + "." + std::to_string(u % 250 + 1);
            CSipPacket* pPacket = Parse(Options("z9hG4bK-spoofed-" + std::to_string(u)), strPeer.c_str(), 5060);
            EXPECT_EQ(static_cast<int>(resS_OK), m_pMgr->EvPacketReceived(*pPacket, false));
            pPacket->Release();
        }
        EXPECT_EQ(CSipServerBounds::uMAX_REFUSED_SOURCES, m_pTransport->PacketsOf("SIP/2.0 503").size());
    }
}

// Answers are kept up to a share per source address and up to a total; beyond either the
// transaction lives out Timer J itself, so that a retransmission is still absorbed, never handed up
// as a new request. A retransmission gets its answer again only as the same request: same branch
// and sent-by, or without the RFC 3261 cookie the same Request-URI, tags, Call-ID, CSeq and top Via.
TEST_F(TransactionMgrTest, AnswersAreKeptWithinTheirBoundsForTheirOwnRetransmissions)
{
    m_pMgr->SetAnswerBounds(4, 2);
    SRequest old;
    old.strMethod = "MESSAGE";
    old.strBranch = "";
    old.strCallId = "old@127.0.0.1";
    const std::pair<std::string, const char*> aAnswered[] = {
        {Message("z9hG4bK-a1"), "127.0.0.1"}, {Message("z9hG4bK-a2"), "127.0.0.1"},
        {Message("z9hG4bK-a3"), "127.0.0.1"}, {RequestText(old), "127.0.0.2"},
        {Message("z9hG4bK-c1"), "127.0.0.3"}, {Message("z9hG4bK-e1"), "127.0.0.4"},
    };
    for (const auto& r : aAnswered)
    {
        void* pHandle = nullptr;
        ASSERT_EQ(resS_OK, Create(ISipTransactionMgr::eSERVER_WITH_MERGED_REQUEST_DETECTION, r.first, pHandle, eUDP,
                                  nullptr, r.second));
        ASSERT_EQ(resS_OK, Respond(pHandle, r.first, 200));
    }
    EXPECT_EQ(2u, m_pMgr->GetTransactionCount()) << "a3 and e1, beyond the caps";
    EXPECT_EQ(4u, m_pMgr->GetAnswerCount());
    SRequest oldOtherCSeq = old;
    oldOtherCSeq.uCSeq = 9;
    const struct
    {
        const char* pszName;
        std::string strText;
        const char* pszPeer;
        bool bAnswered;
    } aCases[] = {
        {"the oldest", Message("z9hG4bK-a1"), "127.0.0.1", true},
        {"within its source's share", Message("z9hG4bK-a2"), "127.0.0.1", true},
        {"beyond its source's share, by its transaction", Message("z9hG4bK-a3"), "127.0.0.1", true},
        {"without the cookie", RequestText(old), "127.0.0.2", true},
        {"without the cookie, another CSeq", RequestText(oldOtherCSeq), "127.0.0.2", false},
        {"beyond the total, by its transaction", Message("z9hG4bK-e1"), "127.0.0.4", true},
    };
    for (const auto& c : aCases)
    {
        SCOPED_TRACE(c.pszName);
        m_pTransport->Clear();
        const int nResult = Receive(c.strText, c.pszPeer);
        EXPECT_EQ(static_cast<int>(c.bAnswered ? resS_OK : resSW_SIPCORE_NO_TRANSACTION), nResult);
        const std::vector<const CSipPacket*> vec200 = m_pTransport->PacketsOf("SIP/2.0 200");
        ASSERT_EQ(c.bAnswered ? 1u : 0u, vec200.size());
        if (c.bAnswered)
        {
            CSipPacket* pRequest = Parse(c.strText);
            EXPECT_EQ(Header(*pRequest, eHDR_CALL_ID), Header(*vec200[0], eHDR_CALL_ID));
            pRequest->Release();
        }
    }
}

// A 486 to a quiet caller's INVITE follows Timer G (T1, then doubling up to T2) until its ACK,
// while other sources fill the overall bound: only a source over its own bound loses them.
TEST_F(TransactionMgrTest, AQuietCallersFinalResponseFollowsTimerGWhileOthersFillTheOverallBound)
{
    m_pMgr->SetServerTransactionBounds(2, 512);
    // A caller that acknowledged a refusal before.
    m_pMgr->NoteAcknowledged(CSocketAddr("127.0.0.1", 5070));
    void* pHandle = nullptr;
    ASSERT_EQ(resS_OK, Create(ISipTransactionMgr::eSERVER_WITH_MERGED_REQUEST_DETECTION, Options("z9hG4bK-other"),
                              pHandle, eUDP, nullptr, "127.0.0.2"));
    SRequest invite;
    invite.strBranch = "z9hG4bK-quiet";
    ASSERT_EQ(resS_OK, Create(ISipTransactionMgr::eSERVER_WITH_MERGED_REQUEST_DETECTION, RequestText(invite), pHandle));
    RunUntil(1000);
    ASSERT_EQ(resS_OK, Respond(pHandle, RequestText(invite), 486));
    RunUntil(1000 + 10000);
    EXPECT_EQ((std::vector<uint64_t>{1000, 1500, 2500, 4500, 8500}), m_pTransport->TimesOf("SIP/2.0 486"));
}

// A 486 to an INVITE is sent again until its ACK to a source that acknowledges refusals, unless it
// fills its bound: a flood that never acknowledges gets each final response once.
TEST_F(TransactionMgrTest, FinalResponsesAreNotRetransmittedToASourceOverItsBound)
{
    const struct
    {
        unsigned uPerSource;
        bool bRetransmitted;
    } aCases[] = {{3, true}, {2, false}};
    unsigned uRound = 0;
    for (const auto& c : aCases)
    {
        SCOPED_TRACE(c.uPerSource);
        m_pMgr->SetServerTransactionBounds(0, c.uPerSource);
        m_pMgr->NoteAcknowledged(CSocketAddr("127.0.0.1", 5070));
        m_pTransport->Clear();
        std::vector<std::pair<void*, std::string>> vecInvites;
        for (int i = 0; i < 2; ++i)
        {
            SRequest invite;
            invite.strBranch = "z9hG4bK-inv" + std::to_string(++uRound);
            invite.strCallId = invite.strBranch + "@127.0.0.1";
            void* pHandle = nullptr;
            ASSERT_EQ(resS_OK,
                      Create(ISipTransactionMgr::eSERVER_WITH_MERGED_REQUEST_DETECTION, RequestText(invite), pHandle));
            vecInvites.emplace_back(pHandle, RequestText(invite));
        }
        for (const auto& r : vecInvites)
        {
            ASSERT_EQ(resS_OK, Respond(r.first, r.second, 486));
        }
        RunUntil(m_pClock->GetMs() + 40000);
        const size_t uSent = m_pTransport->TimesOf("SIP/2.0 486").size();
        if (c.bRetransmitted)
        {
            EXPECT_GT(uSent, 10u);
        }
        else
        {
            EXPECT_EQ(2u, uSent) << "each once";
        }
        EXPECT_EQ(0u, m_pMgr->GetTransactionCount()) << "Timer H still ends them";
    }
}

// Refused INVITEs over UDP cost only their refusals' bytes: none holds a live transaction, so the
// bounds stay free for callers. A source that never acknowledges fills only its own share of the
// kept refusals, its oldest making way for its newest, and another source's refusal is kept.
TEST_F(TransactionMgrTest, RefusedInvitesHoldNoTransactionAndAFloodFillsOnlyItsOwnShare)
{
    m_pMgr->SetServerTransactionBounds(4, 2);
    m_pMgr->SetAnswerBounds(8, 4);
    std::vector<std::string> vecTexts;
    for (unsigned u = 0; u < 10; ++u)
    {
        SRequest invite;
        invite.strBranch = "z9hG4bK-flood-" + std::to_string(u);
        invite.strCallId = invite.strBranch + "@127.0.0.2";
        vecTexts.push_back(RequestText(invite));
        void* pHandle = nullptr;
        ASSERT_EQ(resS_OK, Create(ISipTransactionMgr::eSERVER_WITH_MERGED_REQUEST_DETECTION, vecTexts.back(), pHandle,
                                  eUDP, nullptr, "127.0.0.2"));
        ASSERT_EQ(resS_OK, Respond(pHandle, vecTexts.back(), 486));
    }
    EXPECT_EQ(0u, m_pMgr->GetTransactionCount());
    EXPECT_EQ(4u, m_pMgr->GetAnswerCount());
    m_pTransport->Clear();
    EXPECT_EQ(static_cast<int>(resS_OK), Receive(vecTexts.back(), "127.0.0.2")) << "the newest is kept";
    EXPECT_EQ(1u, m_pTransport->PacketsOf("SIP/2.0 486").size());
    EXPECT_EQ(static_cast<int>(resSW_SIPCORE_NO_TRANSACTION), Receive(Options("z9hG4bK-next"), "127.0.0.2"))
        << "its bound is free";
    SRequest caller;
    caller.strBranch = "z9hG4bK-caller";
    caller.strCallId = "caller@127.0.0.3";
    void* pHandle = nullptr;
    ASSERT_EQ(resS_OK, Create(ISipTransactionMgr::eSERVER_WITH_MERGED_REQUEST_DETECTION, RequestText(caller), pHandle,
                              eUDP, nullptr, "127.0.0.3"));
    ASSERT_EQ(resS_OK, Respond(pHandle, RequestText(caller), 486));
    EXPECT_EQ(5u, m_pMgr->GetAnswerCount());
    EXPECT_EQ(0u, m_pMgr->GetTransactionCount());
}

// With the total kept, a refusal takes the place of the oldest refusal still waiting for its ACK,
// even behind an older answer: that answer stays for its own retransmissions, and no refusal is
// left to its transaction.
TEST_F(TransactionMgrTest, ARefusalTakesTheOldestRefusalsPlaceBehindAnOlderAnswer)
{
    m_pMgr->SetAnswerBounds(4, 4);
    void* pHandle = nullptr;
    ASSERT_EQ(resS_OK, Create(ISipTransactionMgr::eSERVER_WITH_MERGED_REQUEST_DETECTION, Message("z9hG4bK-probe"),
                              pHandle, eUDP, nullptr, "127.0.0.3"));
    ASSERT_EQ(resS_OK, Respond(pHandle, Message("z9hG4bK-probe"), 200));
    for (unsigned u = 0; u < 6; ++u)
    {
        SRequest invite;
        invite.strBranch = "z9hG4bK-flood-" + std::to_string(u);
        invite.strCallId = invite.strBranch + "@127.0.0.2";
        ASSERT_EQ(resS_OK, Create(ISipTransactionMgr::eSERVER_WITH_MERGED_REQUEST_DETECTION, RequestText(invite),
                                  pHandle, eUDP, nullptr, "127.0.0.2"));
        ASSERT_EQ(resS_OK, Respond(pHandle, RequestText(invite), 486));
    }
    EXPECT_EQ(0u, m_pMgr->GetTransactionCount());
    EXPECT_EQ(4u, m_pMgr->GetAnswerCount());
    m_pTransport->Clear();
    EXPECT_EQ(static_cast<int>(resS_OK), Receive(Message("z9hG4bK-probe"), "127.0.0.3"));
    EXPECT_EQ(1u, m_pTransport->PacketsOf("SIP/2.0 200").size()) << "the older answer is still kept";
}

namespace
{
std::string Invite(const std::string& rstrBranch, const std::string& rstrToTag = std::string())
{
    SRequest r;
    r.strBranch = rstrBranch;
    r.strCallId = rstrBranch + "@127.0.0.1";
    r.strToTag = rstrToTag;
    return RequestText(r);
}

// The ACK of the INVITE Invite(rstrBranch) made, with that To tag.
std::string AckOf(const std::string& rstrBranch, const std::string& rstrToTag = std::string())
{
    SRequest r;
    r.strMethod = "ACK";
    r.strBranch = rstrBranch;
    r.strCallId = rstrBranch + "@127.0.0.1";
    r.strToTag = rstrToTag;
    return RequestText(r);
}

// The To tag of the last response sent to the INVITE Invite(rstrBranch) made.
std::string ToTagSentFor(const CFakeTransport& rTransport, const std::string& rstrBranch)
{
    std::string strTag;
    for (const SSent& r : rTransport.m_vecSent)
    {
        if (Header(*r.pPacket, eHDR_CALL_ID) == rstrBranch + "@127.0.0.1")
        {
            const std::string strTo = Header(*r.pPacket, eHDR_TO);
            const size_t uAt = strTo.find("tag=");
            strTag = uAt != std::string::npos ? strTo.substr(uAt + 4) : std::string();
        }
    }
    return strTag;
}

// When the refusals of the INVITE Invite(rstrBranch) made went out, after t0.
std::vector<uint64_t> RefusalTimes(const CFakeTransport& rTransport, const std::string& rstrBranch, uint64_t t0,
                                   const std::string& rstrStart = "SIP/2.0 486")
{
    std::vector<uint64_t> vec;
    for (const SSent& r : rTransport.m_vecSent)
    {
        if (StartLine(*r.pPacket).rfind(rstrStart, 0) == 0 &&
            Header(*r.pPacket, eHDR_CALL_ID) == rstrBranch + "@127.0.0.1")
        {
            vec.push_back(r.uAtMs - t0);
        }
    }
    return vec;
}
}  // namespace

// OPTIONS relayed by the registrar at 400/s (anyone may send them to a registered user) are all
// answered, retransmissions of the early ones too, and cost no call: an INVITE through the
// registrar in the middle of them passes. Their answers are kept apart from the calls' and, beyond
// their bound, cost nothing after the answer: no transaction lives on for Timer J.
TEST_F(TransactionMgrTest, OptionsRelayedByTheRegistrarRefuseNoCallThroughIt)
{
    m_pMgr->SetServerTransactionBounds(64, 16);
    m_pMgr->SetAnswerBounds(128, 32);
    void* pHandle = nullptr;
    SRequest reg;
    reg.strMethod = "REGISTER";
    reg.strBranch = "z9hG4bK-reg";
    ASSERT_EQ(resS_OK, Create(ISipTransactionMgr::eCLIENT, RequestText(reg), pHandle, eUDP, nullptr, "127.0.0.9"));
    const uint64_t t0 = m_pClock->GetMs();
    unsigned uSent = 0;
    unsigned uRefused = 0;
    const auto offer = [&](const std::string& rstrText) {
        m_pTransport->Clear();
        const int nResult = Receive(rstrText, "127.0.0.9", 5060);
        uRefused += static_cast<unsigned>(m_pTransport->PacketsOf("SIP/2.0 503").size());
        return nResult;
    };
    for (unsigned uStep = 1; uStep <= 400; ++uStep)
    {
        RunUntil(t0 + 5 * uStep);
        for (int i = 0; i < 2; ++i)
        {
            const std::string strText = Options("z9hG4bK-relayed-" + std::to_string(++uSent));
            if (offer(strText) == static_cast<int>(resSW_SIPCORE_NO_TRANSACTION))
            {
                // The layers above answer it, as the program does.
                ASSERT_EQ(resS_OK, Create(ISipTransactionMgr::eSERVER_WITH_MERGED_REQUEST_DETECTION, strText, pHandle,
                                          eUDP, nullptr, "127.0.0.9"));
                ASSERT_EQ(resS_OK, Respond(pHandle, strText, 200));
            }
        }
        if (uStep % 50 == 0)
        {
            // An early one retransmitted: answered again, kept or not.
            const int nResult = offer(Options("z9hG4bK-relayed-" + std::to_string(uStep)));
            EXPECT_TRUE(nResult == static_cast<int>(resSW_SIPCORE_NO_TRANSACTION) ||
                        m_pTransport->PacketsOf("SIP/2.0 200").size() == 1)
                << uStep;
        }
    }
    EXPECT_EQ(0u, uRefused);
    EXPECT_EQ(1u, m_pMgr->GetTransactionCount()) << "the REGISTER only";
    EXPECT_EQ(static_cast<int>(resSW_SIPCORE_NO_TRANSACTION), offer(Invite("z9hG4bK-call")))
        << "the call through the registrar";
    EXPECT_EQ(0u, uRefused);
}

// What the registrar relays of out-of-dialog requests other than INVITE (its share held by
// transactions still answering) leaves a quarter of its share to the calls: an INVITE and a request
// inside a dialog we have pass where one more MESSAGE is refused, and so is a request naming a To
// tag of no dialog of ours.
TEST_F(TransactionMgrTest, TheRegistrarsShareKeepsAReserveForCalls)
{
    m_pMgr->SetServerTransactionBounds(0, 4);
    m_pMgr->NoteDialog("in@127.0.0.1", "ours", "theirs", true);
    void* pHandle = nullptr;
    SRequest reg;
    reg.strMethod = "REGISTER";
    reg.strBranch = "z9hG4bK-reg";
    ASSERT_EQ(resS_OK, Create(ISipTransactionMgr::eCLIENT, RequestText(reg), pHandle, eUDP, nullptr, "127.0.0.9"));
    unsigned uAdmitted = 0;
    for (unsigned u = 0; u < 10; ++u)
    {
        RunUntil(m_pClock->GetMs() + 1000);
        const std::string strText = Message("z9hG4bK-relayed-" + std::to_string(u));
        if (Receive(strText, "127.0.0.9", 5060) == static_cast<int>(resSW_SIPCORE_NO_TRANSACTION))
        {
            ++uAdmitted;
            ASSERT_EQ(resS_OK, Create(ISipTransactionMgr::eSERVER_WITH_MERGED_REQUEST_DETECTION, strText, pHandle, eUDP,
                                      nullptr, "127.0.0.9"));
        }
    }
    EXPECT_EQ(6u, uAdmitted) << "three quarters of twice a stranger's share";
    const struct
    {
        const char* pszName;
        std::string strText;
        bool bPasses;
    } aCases[] = {
        {"an INVITE", Invite("z9hG4bK-call"), true},
        {"a request inside a dialog", InDialog("BYE", "z9hG4bK-bye", "in@127.0.0.1", "ours"), true},
        {"one more out-of-dialog MESSAGE", Message("z9hG4bK-one-more"), false},
        {"an OPTIONS", Options("z9hG4bK-probe"), false},
        {"a MESSAGE with a made-up To tag", InDialog("MESSAGE", "z9hG4bK-made-up", "made-up@127.0.0.1", "made-up"),
         false},
        {"a MESSAGE with our tag and another Call-ID", InDialog("MESSAGE", "z9hG4bK-learnt", "other@127.0.0.1", "ours"),
         false},
    };
    for (const auto& c : aCases)
    {
        SCOPED_TRACE(c.pszName);
        m_pTransport->Clear();
        EXPECT_EQ(static_cast<int>(c.bPasses ? resSW_SIPCORE_NO_TRANSACTION : resS_OK),
                  Receive(c.strText, "127.0.0.9", 5060));
        EXPECT_EQ(c.bPasses ? 0u : 1u, m_pTransport->PacketsOf("SIP/2.0 503").size());
    }
}

// An INVITE naming a dialog we do not have is refused 481, to a source address the INVITE may
// have forged: a source that never acknowledges its refusals gets at most two datagrams for each
// it sends, whether the manager keeps the refusals or their transactions do. A caller that
// acknowledged a refusal before gets a lost refusal again on Timer G's schedule until its ACK.
TEST_F(TransactionMgrTest, ARefusalGoesAgainAtMostOnceToASourceThatNeverAcknowledges)
{
    for (const bool bKept : {true, false})
    {
        SCOPED_TRACE(bKept ? "kept by the manager" : "kept by their transactions");
        m_pMgr->SetAnswerBounds(bKept ? CSipTransactionMgr::uDEFAULT_MAX_ANSWERS : 0,
                                CSipTransactionMgr::uDEFAULT_MAX_ANSWERS_PER_SOURCE);
        m_pTransport->Clear();
        const std::string strRound = bKept ? "kept-" : "held-";
        unsigned uIn = 0;
        for (unsigned u = 0; u < 100; ++u)
        {
            RunUntil(m_pClock->GetMs() + 50);
            const std::string strText = Invite("z9hG4bK-" + strRound + std::to_string(u), "unknown");
            void* pHandle = nullptr;
            ++uIn;
            ASSERT_EQ(resS_OK, Create(ISipTransactionMgr::eSERVER_WITH_MERGED_REQUEST_DETECTION, strText, pHandle, eUDP,
                                      nullptr, "127.0.0.2"));
            ASSERT_EQ(resS_OK, Respond(pHandle, strText, 481));
            if (u % 10 == 0)
            {
                // Its retransmission, answered again.
                ++uIn;
                EXPECT_EQ(static_cast<int>(resS_OK), Receive(strText, "127.0.0.2"));
            }
        }
        RunUntil(m_pClock->GetMs() + 40000);
        const size_t uOut = m_pTransport->PacketsOf("SIP/2.0 481").size();
        EXPECT_LE(uOut, 2u * uIn);
        EXPECT_GT(uOut, uIn) << "each still went again once";
        EXPECT_EQ(0u, m_pMgr->GetTransactionCount());

        // A caller that acknowledges: its first refusal ACKed, its second lost on the way.
        m_pTransport->Clear();
        void* pHandle = nullptr;
        const std::string strFirst = Invite("z9hG4bK-" + strRound + "caller-1");
        ASSERT_EQ(resS_OK, Create(ISipTransactionMgr::eSERVER_WITH_MERGED_REQUEST_DETECTION, strFirst, pHandle, eUDP,
                                  nullptr, "127.0.0.3"));
        ASSERT_EQ(resS_OK, Respond(pHandle, strFirst, 486));
        const std::string strFirstTag = ToTagSentFor(*m_pTransport, "z9hG4bK-" + strRound + "caller-1");
        ASSERT_FALSE(strFirstTag.empty());
        EXPECT_EQ(static_cast<int>(resS_OK),
                  Receive(AckOf("z9hG4bK-" + strRound + "caller-1", strFirstTag), "127.0.0.3"));
        const std::string strSecond = Invite("z9hG4bK-" + strRound + "caller-2");
        ASSERT_EQ(resS_OK, Create(ISipTransactionMgr::eSERVER_WITH_MERGED_REQUEST_DETECTION, strSecond, pHandle, eUDP,
                                  nullptr, "127.0.0.3"));
        m_pTransport->Clear();
        const uint64_t t0 = m_pClock->GetMs();
        ASSERT_EQ(resS_OK, Respond(pHandle, strSecond, 486));
        RunUntil(t0 + 10000);
        std::vector<uint64_t> vecTimes;
        for (const uint64_t u : m_pTransport->TimesOf("SIP/2.0 486"))
        {
            vecTimes.push_back(u - t0);
        }
        EXPECT_EQ((std::vector<uint64_t>{0, 500, 1500, 3500, 7500}), vecTimes);
        EXPECT_EQ(static_cast<int>(resS_OK), Receive(AckOf("z9hG4bK-" + strRound + "caller-2"), "127.0.0.3"));
        RunUntil(m_pClock->GetMs() + 40000);
    }
}

// A source earns the whole schedule only with the ACK of a refusal carrying that refusal's own To
// tag, which a blind forger of its address never saw, and keeps it for 5 minutes after its last
// such ACK: after them, or after an ACK with the right branch and sent-by but another To tag, its
// next refusal goes twice only, whether the manager keeps it or its transaction does.
TEST_F(TransactionMgrTest, AnAcknowledgingSourceIsOneThatAckedItsRefusalsOwnTagInTheLastFiveMinutes)
{
    const struct
    {
        const char* pszName;
        bool bOwnTag;
        uint64_t uQuietMs;
        std::vector<uint64_t> vecTimes;  // of the next refusal, within 10 s
    } aCases[] = {
        {"its own To tag, quiet 4 minutes", true, 240000, {0, 500, 1500, 3500, 7500}},
        {"its own To tag, quiet 5 minutes", true, 300000, {0, 500}},
        {"another To tag", false, 1000, {0, 500}},
    };
    unsigned uRound = 0;
    for (const bool bKept : {true, false})
    {
        m_pMgr->SetAnswerBounds(bKept ? CSipTransactionMgr::uDEFAULT_MAX_ANSWERS : 0,
                                CSipTransactionMgr::uDEFAULT_MAX_ANSWERS_PER_SOURCE);
        for (const auto& c : aCases)
        {
            SCOPED_TRACE(std::string(c.pszName) + (bKept ? ", kept by the manager" : ", kept by their transactions"));
            const std::string strPeer = "127.0.0." + std::to_string(20 + ++uRound);
            const std::string strFirst = "z9hG4bK-acked-" + std::to_string(uRound);
            const std::string strNext = "z9hG4bK-next-" + std::to_string(uRound);
            void* pHandle = nullptr;
            ASSERT_EQ(resS_OK, Create(ISipTransactionMgr::eSERVER_WITH_MERGED_REQUEST_DETECTION, Invite(strFirst),
                                      pHandle, eUDP, nullptr, strPeer.c_str()));
            ASSERT_EQ(resS_OK, Respond(pHandle, Invite(strFirst), 486, eUDP, strPeer.c_str()));
            const std::string strTag = ToTagSentFor(*m_pTransport, strFirst);
            ASSERT_FALSE(strTag.empty());
            EXPECT_EQ(static_cast<int>(resS_OK),
                      Receive(AckOf(strFirst, c.bOwnTag ? strTag : "forged"), strPeer.c_str()));
            RunUntil(m_pClock->GetMs() + c.uQuietMs);
            ASSERT_EQ(resS_OK, Create(ISipTransactionMgr::eSERVER_WITH_MERGED_REQUEST_DETECTION, Invite(strNext),
                                      pHandle, eUDP, nullptr, strPeer.c_str()));
            const uint64_t t0 = m_pClock->GetMs();
            ASSERT_EQ(resS_OK, Respond(pHandle, Invite(strNext), 486, eUDP, strPeer.c_str()));
            RunUntil(t0 + 10000);
            EXPECT_EQ(c.vecTimes, RefusalTimes(*m_pTransport, strNext, t0));
            RunUntil(m_pClock->GetMs() + 32000);
            EXPECT_EQ(0u, m_pMgr->GetTransactionCount());
        }
    }
}

// A phone rings a few calls at once: a source with 4 final responses of calls that rang waiting
// for their ACK (one forged by someone who cancels the INVITEs he sends) gets the next on the short
// schedule, and the 4 still on the whole one.
TEST_F(TransactionMgrTest, BeyondFourRungCallsAwaitingTheirAckTheNextFinalGoesOnTheShortSchedule)
{
    std::vector<std::pair<void*, std::string>> vecCalls;
    for (unsigned u = 0; u < 6; ++u)
    {
        const std::string strBranch = "z9hG4bK-rung-" + std::to_string(u);
        void* pHandle = nullptr;
        ASSERT_EQ(resS_OK, Create(ISipTransactionMgr::eSERVER_WITH_MERGED_REQUEST_DETECTION, Invite(strBranch), pHandle,
                                  eUDP, nullptr, "127.0.0.30"));
        ASSERT_EQ(resS_OK, Respond(pHandle, Invite(strBranch), 180, eUDP, "127.0.0.30"));
        vecCalls.emplace_back(pHandle, strBranch);
    }
    const uint64_t t0 = m_pClock->GetMs();
    for (const auto& r : vecCalls)
    {
        ASSERT_EQ(resS_OK, Respond(r.first, Invite(r.second), 603, eUDP, "127.0.0.30"));
    }
    RunUntil(t0 + 10000);
    for (unsigned u = 0; u < vecCalls.size(); ++u)
    {
        SCOPED_TRACE(u);
        EXPECT_EQ(u < 4 ? (std::vector<uint64_t>{0, 500, 1500, 3500, 7500}) : (std::vector<uint64_t>{0, 500}),
                  RefusalTimes(*m_pTransport, vecCalls[u].second, t0, "SIP/2.0 603"));
    }
}

// With every kept answer taken by other addresses' refusals, before a caller's refusal or after
// it, the caller's retransmitted INVITE meets its own 486 (kept by the manager or by its
// transaction), never a new request's handling: a kept refusal makes way only for its own
// source's.
TEST_F(TransactionMgrTest, ACallersRefusalIsNotEvictedByOtherSourcesRefusals)
{
    m_pMgr->SetAnswerBounds(8, 8);
    for (const bool bCallerFirst : {true, false})
    {
        SCOPED_TRACE(bCallerFirst ? "the caller refused first" : "the caller refused last");
        const std::string strRound = bCallerFirst ? "first-" : "last-";
        const std::string strCaller = Invite("z9hG4bK-" + strRound + "caller");
        const auto refuseCaller = [&] {
            void* pHandle = nullptr;
            ASSERT_EQ(resS_OK, Create(ISipTransactionMgr::eSERVER_WITH_MERGED_REQUEST_DETECTION, strCaller, pHandle,
                                      eUDP, nullptr, "127.0.0.3"));
            ASSERT_EQ(resS_OK, Respond(pHandle, strCaller, 486));
        };
        if (bCallerFirst)
        {
            refuseCaller();
        }
        for (unsigned u = 0; u < 20; ++u)
        {
            const std::string strText = Invite("z9hG4bK-" + strRound + "flood-" + std::to_string(u));
            void* pHandle = nullptr;
            ASSERT_EQ(resS_OK, Create(ISipTransactionMgr::eSERVER_WITH_MERGED_REQUEST_DETECTION, strText, pHandle, eUDP,
                                      nullptr, ("10.0.0." + std::to_string(u + 1)).c_str()));
            ASSERT_EQ(resS_OK, Respond(pHandle, strText, 486));
        }
        if (!bCallerFirst)
        {
            refuseCaller();
        }
        EXPECT_EQ(8u, m_pMgr->GetAnswerCount());
        RunUntil(m_pClock->GetMs() + 1000);
        m_pTransport->Clear();
        EXPECT_EQ(static_cast<int>(resS_OK), Receive(strCaller, "127.0.0.3")) << "its retransmission";
        const std::vector<const CSipPacket*> vec486 = m_pTransport->PacketsOf("SIP/2.0 486");
        ASSERT_FALSE(vec486.empty());
        EXPECT_EQ("z9hG4bK-" + strRound + "caller@127.0.0.1", Header(*vec486.back(), eHDR_CALL_ID));
        RunUntil(m_pClock->GetMs() + 40000);
        EXPECT_EQ(0u, m_pMgr->GetTransactionCount());
    }
}

// Strangers' out-of-dialog requests are shared fairly between their sources: MESSAGEs from 64
// addresses, piling up faster than they are answered, leave room for a bystander's OPTIONS (and
// another's MESSAGE), which are answered, and for a call.
TEST_F(TransactionMgrTest, ABystandersOptionsAreAnsweredThroughAMessageFloodFromManySources)
{
    m_pMgr->SetServerTransactionBounds(256, 64);
    void* pHandle = nullptr;
    struct SWaiting
    {
        void* pHandle;
        std::string strText;
        std::string strPeer;
    };
    std::vector<SWaiting> vecFlood;
    for (unsigned uTurn = 0; uTurn < 8; ++uTurn)
    {
        for (unsigned u = 1; u <= 64; ++u)
        {
            const std::string strPeer = "10.3.0." + std::to_string(u);
            const std::string strText = Message("z9hG4bK-flood-" + std::to_string(uTurn) + "-" + strPeer);
            if (Receive(strText, strPeer.c_str()) == static_cast<int>(resSW_SIPCORE_NO_TRANSACTION))
            {
                // Taken on by the core, which has yet to answer it.
                ASSERT_EQ(resS_OK, Create(ISipTransactionMgr::eSERVER_WITH_MERGED_REQUEST_DETECTION, strText, pHandle,
                                          eUDP, nullptr, strPeer.c_str()));
                vecFlood.push_back({pHandle, strText, strPeer});
            }
        }
    }
    EXPECT_LT(vecFlood.size(), 8u * 64u) << "the flood is refused beyond its share";
    const struct
    {
        const char* pszName;
        std::string strText;
        const char* pszPeer;
        unsigned uStatus;
    } aCases[] = {
        {"a bystander's OPTIONS", Options("z9hG4bK-bystander"), "127.0.0.50", 200},
        {"another's MESSAGE", Message("z9hG4bK-other"), "127.0.0.51", 200},
        {"a call", Invite("z9hG4bK-call"), "127.0.0.52", 180},
    };
    for (const auto& c : aCases)
    {
        SCOPED_TRACE(c.pszName);
        m_pTransport->Clear();
        const int nResult = Receive(c.strText, c.pszPeer);
        EXPECT_EQ(static_cast<int>(resSW_SIPCORE_NO_TRANSACTION), nResult);
        if (nResult == static_cast<int>(resSW_SIPCORE_NO_TRANSACTION))
        {
            EXPECT_EQ(resS_OK, Create(ISipTransactionMgr::eSERVER_WITH_MERGED_REQUEST_DETECTION, c.strText, pHandle,
                                      eUDP, nullptr, c.pszPeer));
            EXPECT_EQ(resS_OK, Respond(pHandle, c.strText, c.uStatus, eUDP, c.pszPeer));
        }
        EXPECT_EQ(1u, m_pTransport->PacketsOf("SIP/2.0 " + std::to_string(c.uStatus)).size());
    }
    // The core catches up.
    for (const SWaiting& r : vecFlood)
    {
        EXPECT_EQ(resS_OK, Respond(r.pHandle, r.strText, 200, eUDP, r.strPeer.c_str()));
    }
}

// Timer H and Timer J may differ: each kept answer ends at its own, whichever was kept first.
TEST_F(TransactionMgrTest, TimerHSetApartFromTimerJKeepsEachAnswerToItsOwn)
{
    const unsigned uTimerHMs = CSipServerInviteTransaction::ms_uTimerHMs;
    const struct
    {
        unsigned uTimerHMs;
        bool bInviteFirst;
    } aCases[] = {{64000, true}, {10000, false}};
    unsigned uRound = 0;
    for (const auto& c : aCases)
    {
        SCOPED_TRACE(c.uTimerHMs);
        CSipServerInviteTransaction::ms_uTimerHMs = c.uTimerHMs;
        const std::string strRound = std::to_string(++uRound);
        const std::string strInvite = Invite("z9hG4bK-refused-" + strRound);
        const std::string strMessage = Message("z9hG4bK-answered-" + strRound);
        const uint64_t t0 = m_pClock->GetMs();
        for (int i = 0; i < 2; ++i)
        {
            const bool bInvite = (i == 0) == c.bInviteFirst;
            void* pHandle = nullptr;
            const std::string& rstrText = bInvite ? strInvite : strMessage;
            ASSERT_EQ(resS_OK, Create(ISipTransactionMgr::eSERVER_WITH_MERGED_REQUEST_DETECTION, rstrText, pHandle));
            ASSERT_EQ(resS_OK, Respond(pHandle, rstrText, bInvite ? 486 : 200));
        }
        EXPECT_EQ(static_cast<int>(resS_OK), Receive(AckOf("z9hG4bK-refused-" + strRound)));
        EXPECT_EQ(2u, m_pMgr->GetAnswerCount());
        const uint64_t uShorterMs = std::min<uint64_t>(c.uTimerHMs, 32000);
        const uint64_t uLongerMs = std::max<uint64_t>(c.uTimerHMs, 32000);
        RunUntil(t0 + uShorterMs + 1000);
        const bool bInviteShorter = c.uTimerHMs < 32000;
        EXPECT_EQ(static_cast<int>(bInviteShorter ? resSW_SIPCORE_NO_TRANSACTION : resS_OK), Receive(strInvite))
            << "the INVITE's refusal at Timer H";
        EXPECT_EQ(static_cast<int>(bInviteShorter ? resS_OK : resSW_SIPCORE_NO_TRANSACTION), Receive(strMessage))
            << "the MESSAGE's answer at Timer J";
        EXPECT_EQ(1u, m_pMgr->GetAnswerCount());
        RunUntil(t0 + uLongerMs + 1000);
        EXPECT_EQ(0u, m_pMgr->GetAnswerCount());
    }
    CSipServerInviteTransaction::ms_uTimerHMs = uTimerHMs;
}

// Live requests are bounded in the bytes they came in as too: a 30 KB INVITE costs its size, so a
// source's large requests fill its share in bytes before its share in number, and the overall
// bound likewise; a small request still fits where a large one does not, and the registrar has
// twice a stranger's.
TEST_F(TransactionMgrTest, LiveRequestsAreBoundedInBytes)
{
    m_pMgr->SetServerTransactionBounds(64, 16);
    m_pMgr->SetServerTransactionByteBounds(100000, 70000);
    void* pHandle = nullptr;
    SRequest reg;
    reg.strMethod = "REGISTER";
    reg.strBranch = "z9hG4bK-reg";
    ASSERT_EQ(resS_OK, Create(ISipTransactionMgr::eCLIENT, RequestText(reg), pHandle, eUDP, nullptr, "127.0.0.9"));
    std::string strVias;
    for (unsigned u = 0; u < 150; ++u)
    {
        strVias += (strVias.empty() ? "" : ", ") + std::string("SIP/2.0/UDP 10.9.9.") + std::to_string(u % 250) +
                   ":5060;branch=z9hG4bK-hop-" + std::to_string(u) + std::string(150, 'x');
    }
    unsigned uBranch = 0;
    // Offered as received; taken on as the core would when it passes.
    const auto offer = [&](bool bLarge, const char* pszPeer) {
        RunUntil(m_pClock->GetMs() + 1000);
        SRequest r;
        r.strBranch = "z9hG4bK-live-" + std::to_string(++uBranch);
        r.strCallId = r.strBranch + "@127.0.0.1";
        r.strExtraVia = bLarge ? strVias : std::string();
        const std::string strText = RequestText(r);
        EXPECT_TRUE(!bLarge || strText.size() > 30000);
        if (Receive(strText, pszPeer) != static_cast<int>(resSW_SIPCORE_NO_TRANSACTION))
        {
            return false;
        }
        EXPECT_EQ(resS_OK, Create(ISipTransactionMgr::eSERVER_WITH_MERGED_REQUEST_DETECTION, strText, pHandle, eUDP,
                                  nullptr, pszPeer));
        return true;
    };
    EXPECT_TRUE(offer(true, "127.0.0.2"));
    EXPECT_TRUE(offer(true, "127.0.0.2"));
    EXPECT_FALSE(offer(true, "127.0.0.2")) << "its share in bytes";
    EXPECT_TRUE(offer(false, "127.0.0.2")) << "a small one fits";
    EXPECT_TRUE(offer(true, "127.0.0.4"));
    EXPECT_FALSE(offer(true, "127.0.0.5")) << "the overall bound in bytes";
    EXPECT_TRUE(offer(false, "127.0.0.5"));
    EXPECT_GT(m_pMgr->GetServerTransactionBytes(), 90000u);
    EXPECT_TRUE(offer(true, "127.0.0.9")) << "the registrar, up to the ceiling";
    RunUntil(m_pClock->GetMs() + 40000);
}

// Answers to out-of-dialog OPTIONS are kept apart from the calls': OPTIONS beyond their store end
// with their answer (a retransmission is a new request, answered the same again), and the calls'
// refusals are still kept. Kept answers are bounded in bytes as well: a refusal of a 30 KB INVITE
// costs its size, and makes way for its own source's only.
TEST_F(TransactionMgrTest, OptionsAnswersAreKeptApartAndAnswersAreBoundedInBytes)
{
    m_pMgr->SetAnswerBounds(4, 4);
    void* pHandle = nullptr;
    for (unsigned u = 0; u < 6; ++u)
    {
        const std::string strText = Options("z9hG4bK-probe-" + std::to_string(u));
        ASSERT_EQ(resS_OK, Create(ISipTransactionMgr::eSERVER_WITH_MERGED_REQUEST_DETECTION, strText, pHandle, eUDP,
                                  nullptr, "127.0.0.2"));
        ASSERT_EQ(resS_OK, Respond(pHandle, strText, 200));
    }
    EXPECT_EQ(0u, m_pMgr->GetTransactionCount()) << "none lives on for Timer J";
    EXPECT_EQ(4u, m_pMgr->GetAnswerCount());
    m_pTransport->Clear();
    EXPECT_EQ(static_cast<int>(resS_OK), Receive(Options("z9hG4bK-probe-0"), "127.0.0.2"));
    EXPECT_EQ(1u, m_pTransport->PacketsOf("SIP/2.0 200").size()) << "a kept one";
    EXPECT_EQ(static_cast<int>(resSW_SIPCORE_NO_TRANSACTION), Receive(Options("z9hG4bK-probe-5"), "127.0.0.2"))
        << "one beyond, to be answered again";
    EXPECT_TRUE(m_pTransport->PacketsOf("SIP/2.0 503").empty());
    const std::string strInvite = Invite("z9hG4bK-call");
    ASSERT_EQ(resS_OK, Create(ISipTransactionMgr::eSERVER_WITH_MERGED_REQUEST_DETECTION, strInvite, pHandle, eUDP,
                              nullptr, "127.0.0.2"));
    ASSERT_EQ(resS_OK, Respond(pHandle, strInvite, 486));
    EXPECT_EQ(5u, m_pMgr->GetAnswerCount()) << "the calls' store is its own";
    RunUntil(m_pClock->GetMs() + 40000);
    ASSERT_EQ(0u, m_pMgr->GetAnswerCount());
    EXPECT_EQ(0u, m_pMgr->GetAnswerBytes());

    m_pMgr->SetAnswerBounds(64, 64);
    m_pMgr->SetAnswerByteBounds(80000, 70000);
    std::string strVias;
    for (unsigned u = 0; u < 150; ++u)
    {
        strVias += (strVias.empty() ? "" : ", ") + std::string("SIP/2.0/UDP 10.9.9.") + std::to_string(u % 250) +
                   ":5060;branch=z9hG4bK-hop-" + std::to_string(u) + ";received=10.9.9.9;rport=5060" +
                   std::string(130, 'x');
    }
    ASSERT_GT(strVias.size(), 30000u);
    const auto bigInvite = [&](const std::string& rstrBranch) {
        SRequest r;
        r.strBranch = rstrBranch;
        r.strCallId = rstrBranch + "@127.0.0.1";
        r.strExtraVia = strVias;
        return RequestText(r);
    };
    const auto refuse = [&](const std::string& rstrText, const char* pszPeer) {
        ASSERT_EQ(resS_OK, Create(ISipTransactionMgr::eSERVER_WITH_MERGED_REQUEST_DETECTION, rstrText, pHandle, eUDP,
                                  nullptr, pszPeer));
        ASSERT_EQ(resS_OK, Respond(pHandle, rstrText, 486));
    };
    refuse(bigInvite("z9hG4bK-big-a1"), "127.0.0.2");
    ASSERT_EQ(1u, m_pMgr->GetAnswerCount());
    EXPECT_GT(m_pMgr->GetAnswerBytes(), 30000u) << "it costs its size";
    refuse(bigInvite("z9hG4bK-big-a2"), "127.0.0.2");
    refuse(bigInvite("z9hG4bK-big-a3"), "127.0.0.2");
    EXPECT_EQ(2u, m_pMgr->GetAnswerCount()) << "its source's share in bytes: its oldest made way";
    EXPECT_EQ(0u, m_pMgr->GetTransactionCount());
    refuse(bigInvite("z9hG4bK-big-b1"), "127.0.0.4");
    EXPECT_EQ(2u, m_pMgr->GetAnswerCount()) << "the total in bytes: another source's stay";
    EXPECT_EQ(1u, m_pMgr->GetTransactionCount()) << "its transaction keeps it";
    EXPECT_LE(m_pMgr->GetAnswerBytes(), 80000u);
    m_pTransport->Clear();
    EXPECT_EQ(static_cast<int>(resS_OK), Receive(bigInvite("z9hG4bK-big-b1"), "127.0.0.4"));
    EXPECT_EQ(1u, m_pTransport->PacketsOf("SIP/2.0 486").size());
    RunUntil(m_pClock->GetMs() + 40000);
    EXPECT_EQ(0u, m_pMgr->GetTransactionCount());
    EXPECT_EQ(0u, m_pMgr->GetAnswerBytes());
}

// Whether an OPTIONS is out of dialog is what the dialogs of ours say, not whether it has a To
// tag: one with a made-up tag is held to the OPTIONS' store (full here, so it ends with its answer
// and takes no room of the calls'), while one in a dialog of ours keeps its answer with the calls'.
TEST_F(TransactionMgrTest, AnOptionsWithAMadeUpToTagIsHeldToTheOptionsStore)
{
    m_pMgr->SetAnswerBounds(4, 4);
    m_pMgr->NoteDialog("live@127.0.0.1", "ours", "theirs", true);
    void* pHandle = nullptr;
    for (unsigned u = 0; u < 4; ++u)
    {
        const std::string strText = Options("z9hG4bK-fill-" + std::to_string(u));
        ASSERT_EQ(resS_OK, Create(ISipTransactionMgr::eSERVER_WITH_MERGED_REQUEST_DETECTION, strText, pHandle, eUDP,
                                  nullptr, "127.0.0.2"));
        ASSERT_EQ(resS_OK, Respond(pHandle, strText, 200));
    }
    ASSERT_EQ(4u, m_pMgr->GetAnswerCount());
    const auto options = [](const std::string& rstrBranch, const std::string& rstrCallId, const std::string& rstrTo) {
        SRequest r;
        r.strMethod = "OPTIONS";
        r.strBranch = rstrBranch;
        r.strCallId = rstrCallId;
        r.strFromTag = "theirs";
        r.strToTag = rstrTo;
        return RequestText(r);
    };
    const struct
    {
        const char* pszName;
        std::string strText;
        unsigned uAnswersAfter;
    } aCases[] = {
        {"a made-up To tag", options("z9hG4bK-made-up", "made-up@127.0.0.1", "made-up"), 4},
        {"our tag in another call", options("z9hG4bK-other", "other@127.0.0.1", "ours"), 4},
        {"a dialog of ours", options("z9hG4bK-live", "live@127.0.0.1", "ours"), 5},
    };
    for (const auto& rCase : aCases)
    {
        ASSERT_EQ(resS_OK, Create(ISipTransactionMgr::eSERVER_WITH_MERGED_REQUEST_DETECTION, rCase.strText, pHandle,
                                  eUDP, nullptr, "127.0.0.2"))
            << rCase.pszName;
        ASSERT_EQ(resS_OK, Respond(pHandle, rCase.strText, 200)) << rCase.pszName;
        EXPECT_EQ(rCase.uAnswersAfter, m_pMgr->GetAnswerCount()) << rCase.pszName;
        EXPECT_EQ(0u, m_pMgr->GetTransactionCount()) << rCase.pszName << ": none lives on for Timer J";
    }
    m_pTransport->Clear();
    EXPECT_EQ(static_cast<int>(resSW_SIPCORE_NO_TRANSACTION),
              Receive(options("z9hG4bK-made-up", "made-up@127.0.0.1", "made-up"), "127.0.0.2"))
        << "a new request, to be answered again";
    EXPECT_EQ(static_cast<int>(resS_OK), Receive(options("z9hG4bK-live", "live@127.0.0.1", "ours"), "127.0.0.2"));
    EXPECT_EQ(1u, m_pTransport->PacketsOf("SIP/2.0 200").size()) << "the dialog's kept answer";
}

// The heap is trimmed once after a burst of server transactions drains, not per transaction: a
// burst of many small requests, or of a few large ones (30 KB each) that weigh as much.
TEST_F(TransactionMgrTest, TheHeapIsTrimmedOnceABurstOfServerTransactionsDrains)
{
    std::string strVias;
    for (unsigned u = 0; u < 150; ++u)
    {
        strVias += (strVias.empty() ? "" : ", ") + std::string("SIP/2.0/UDP 10.9.9.") + std::to_string(u % 250) +
                   ":5060;branch=z9hG4bK-hop-" + std::to_string(u) + std::string(150, 'x');
    }
    const struct
    {
        int nRequests;
        bool bLarge;
    } aCases[] = {{300, false}, {80, true}};
    unsigned uTrims = 0;
    for (const auto& rCase : aCases)
    {
        std::vector<void*> vecHandles;
        for (int i = 0; i < rCase.nRequests; ++i)
        {
            void* pHandle = nullptr;
            SRequest r;
            r.strMethod = "OPTIONS";
            r.strBranch = "z9hG4bK-burst" + std::to_string(rCase.nRequests) + "-" + std::to_string(i);
            r.strCallId = r.strBranch + "@127.0.0.1";
            r.strExtraVia = rCase.bLarge ? strVias : std::string();
            CSipPacket* pPacket = Parse(RequestText(r), "127.0.0.1", 5070);
            ASSERT_EQ(resS_OK, m_pMgr->CreateTransaction(ISipTransactionMgr::eSERVER_WITH_MERGED_REQUEST_DETECTION,
                                                         *pPacket, m_pUser, nullptr, pHandle, nullptr));
            pPacket->Release();
            vecHandles.push_back(pHandle);
        }
        Pump(20);
        for (size_t u = 0; u < vecHandles.size(); ++u)
        {
            ASSERT_EQ(resS_OK, m_pMgr->ForceTransactionTimeout(vecHandles[u]));
            Pump(2);
            EXPECT_EQ(uTrims + (u + 1 < vecHandles.size() - 8 ? 0u : 1u), m_pMgr->GetTrimCount())
                << rCase.nRequests << " requests, " << u;
        }
        uTrims = m_pMgr->GetTrimCount();
    }
}

// Kept answers that end in the same lines (a 200 to OPTIONS ends in the same capabilities every
// time) share those lines; each is sent again exactly as it first went, whatever it shares: a body,
// an ending of its own, a short one.
TEST(AnsweredRequestsTest, AnswersEndingAlikeShareTheirEndingAndEachIsRebuiltWhole)
{
    const std::string strCapabilities =
        "Accept: application/sdp, message/sipfrag, multipart/mixed\r\n"
        "Allow: ACK, BYE, CANCEL, INVITE, NOTIFY, OPTIONS, REFER, SUBSCRIBE\r\nAllow-Events: refer\r\n"
        "Contact: <sip:bob@127.0.0.1:5060>\r\nSupported: eventlist, replaces, timer\r\n";
    const auto response = [&](int i, const std::string& rstrEnding) {
        SRequest r;
        r.strMethod = "OPTIONS";
        r.strBranch = "z9hG4bK-" + std::to_string(i);
        r.strFromTag = "f" + std::to_string(i);
        r.strCallId = "c" + std::to_string(i) + "@127.0.0.1";
        std::string str = ResponseText(r, 200, "t" + std::to_string(i));
        return str.substr(0, str.find("Content-Length")) + rstrEnding;
    };
    const std::string strEnding = strCapabilities + "Content-Length: 0\r\n\r\n";
    const std::vector<std::string> vecTexts = {response(0, strEnding),
                                               response(1, strEnding),
                                               response(2, strEnding),
                                               response(3, strCapabilities + "Content-Length: 5\r\n\r\nhello"),
                                               response(4, "Content-Length: 0\r\n\r\n"),
                                               response(5, strEnding)};
    std::vector<std::shared_ptr<CSipAnsweredRequests::SAnswer>> vecAnswers;
    for (const std::string& rstrText : vecTexts)
    {
        SCOPED_TRACE(rstrText);
        CSipPacket* pResponse = Parse(rstrText);
        vecAnswers.push_back(CSipAnsweredRequests::Flatten(*pResponse, "identity", "merge", nullptr));
        ASSERT_NE(nullptr, vecAnswers.back());
        EXPECT_EQ("identity", vecAnswers.back()->Identity());
        EXPECT_EQ("merge", vecAnswers.back()->Merge());
        const CSipAnsweredRequests::CPacket spRebuilt = CSipAnsweredRequests::Rebuild(*vecAnswers.back());
        ASSERT_TRUE(spRebuilt);
        EXPECT_EQ(Text(*pResponse), Text(*spRebuilt));
        pResponse->Release();
    }
    ASSERT_NE(nullptr, vecAnswers[1]->spTail);
    EXPECT_EQ(vecAnswers[1]->spTail, vecAnswers[2]->spTail);
    EXPECT_EQ(vecAnswers[1]->spTail, vecAnswers[5]->spTail) << "the ending outlives the answers between";
    EXPECT_EQ(nullptr, vecAnswers[4]->spTail);
    EXPECT_LT(vecAnswers[2]->strData.size(), vecTexts[2].size() - strCapabilities.size());
}
