#include "SipStack/SipTransaction/CSipTransactionMgr.h"

#include "TransactionTestSupport.h"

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

std::string Ack(const std::string& rstrBranch)
{
    SRequest r;
    r.strMethod = "ACK";
    r.strBranch = rstrBranch;
    return RequestText(r);
}
}  // namespace

// Two per source, four in all: a new request beyond either bound is refused statelessly and makes
// no transaction, while retransmissions, ACKs and other sources go on as before.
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
        std::string strText;
        const char* pszPeer;
        bool bRefused;
    } aCases[] = {
        {"a third from the full source", Options("z9hG4bK-a3"), "127.0.0.1", true},
        {"a retransmission of one of its own", Options("z9hG4bK-a1"), "127.0.0.1", false},
        {"an ACK from the full source", Ack("z9hG4bK-ack"), "127.0.0.1", false},
        {"a new one from another source", Options("z9hG4bK-b1"), "127.0.0.2", false},
    };
    for (const auto& c : aCases)
    {
        SCOPED_TRACE(c.pszName);
        m_pTransport->Clear();
        const int nResult = Receive(c.strText, c.pszPeer);
        const std::vector<const CSipPacket*> vecRefusals = m_pTransport->PacketsOf("SIP/2.0 503");
        if (c.bRefused)
        {
            EXPECT_EQ(static_cast<int>(resS_OK), nResult) << "taken here, seen by no one above";
            ASSERT_EQ(1u, vecRefusals.size());
            EXPECT_EQ("5", Header(*vecRefusals[0], eHDR_RETRY_AFTER));
            EXPECT_EQ("SIP/2.0/UDP 127.0.0.1:5070;branch=z9hG4bK-a3", Header(*vecRefusals[0], eHDR_VIA));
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
    EXPECT_EQ(2u, m_pMgr->GetRefusedCount());

    // Once answered and ended, the source is welcome again.
    for (void* pHandle : vecHandles)
    {
        ASSERT_EQ(resS_OK, Respond(pHandle, Options("z9hG4bK-a1"), 200));
    }
    RunUntil(m_pClock->GetMs() + 33000);
    EXPECT_EQ(0u, m_pMgr->GetTransactionCount());
    m_pTransport->Clear();
    EXPECT_EQ(static_cast<int>(resSW_SIPCORE_NO_TRANSACTION), Receive(Options("z9hG4bK-a4"), "127.0.0.1"));
    EXPECT_TRUE(m_pTransport->PacketsOf("SIP/2.0 503").empty());
}

// A 486 to an INVITE is sent again until its ACK, unless its source fills its bound: a flood
// that never acknowledges gets each final response once.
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

// The heap is trimmed once after a burst of server transactions drains, not per transaction.
TEST_F(TransactionMgrTest, TheHeapIsTrimmedOnceABurstOfServerTransactionsDrains)
{
    std::vector<void*> vecHandles;
    for (int i = 0; i < 300; ++i)
    {
        void* pHandle = nullptr;
        CSipPacket* pPacket = Parse(Options("z9hG4bK-burst" + std::to_string(i)), "127.0.0.1", 5070);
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
        EXPECT_EQ(u + 1 < vecHandles.size() - 8 ? 0u : 1u, m_pMgr->GetTrimCount()) << u;
    }
}
