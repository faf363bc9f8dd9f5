#include "SipStack/SipUserAgent/CSipSessionSvc.h"

#include <gtest/gtest.h>

#include "SessionTestSupport.h"

using namespace session_test;

namespace
{
using Strings = std::vector<std::string>;

std::string CSeqOf(const CSipPacket& rPacket)
{
    return Header(rPacket, eHDR_CSEQ);
}
}  // namespace

class SessionTest : public CSessionFixture
{
protected:
    // Sends the INVITE of a new outgoing call and gives it back.
    const CSipPacket* Call(SCall& rCall)
    {
        SetTarget(rCall, "sip:bob@127.0.0.1:5070");
        ISipClientTransaction* pTransaction = nullptr;
        EXPECT_EQ(resS_OK, rCall.pSession->Invite(nullptr, nullptr, nullptr, pTransaction));
        EXPECT_NE(nullptr, pTransaction);
        if (pTransaction != nullptr)
        {
            pTransaction->ReleaseIfRef();
        }
        Pump();
        return m_pTransport->Last("INVITE");
    }
    size_t CountOf(const std::string& rstrStart) const
    {
        const std::vector<std::string> vec = Events();
        return static_cast<size_t>(
            std::count_if(vec.begin(), vec.end(), [&](const std::string& r) { return r.rfind(rstrStart, 0) == 0; }));
    }
};

// The outgoing call of the wire check: 180, 200, the ACK with the 200's CSeq, our BYE answered.
TEST_F(SessionTest, OutgoingCallIsAnsweredAcknowledgedAndEndedByOurBye)
{
    SCall& call = NewCall();
    const CSipPacket* pInvite = Call(call);
    ASSERT_NE(nullptr, pInvite);
    EXPECT_EQ("<sip:alice@127.0.0.1:5060>", Header(*pInvite, eHDR_CONTACT));
    Receive(ResponseTo(*pInvite, 180, "b1"));
    Receive(ResponseTo(*pInvite, 200, "b1"));
    EXPECT_EQ((Strings{"EvProgress SIP/2.0 180 Peer", "EvSuccess SIP/2.0 200 Peer"}), Events());
    ASSERT_EQ(1u, m_pTransport->PacketsOf("ACK").size());
    const CSipPacket* pAck = m_pTransport->Last("ACK");
    EXPECT_EQ(CSeqOf(*pInvite).substr(0, CSeqOf(*pInvite).find(" INVITE")) + " ACK", CSeqOf(*pAck));
    EXPECT_NE(std::string::npos, Header(*pAck, eHDR_TO).find("tag=b1"));
    EXPECT_EQ(CSipSessionSvc::eESTABLISHED, call.pSessionImpl->GetState());

    // A 200 retransmission gets the very same ACK.
    Receive(ResponseTo(*pInvite, 200, "b1"));
    ASSERT_EQ(2u, m_pTransport->PacketsOf("ACK").size());
    EXPECT_EQ(Text(*pAck), Text(*m_pTransport->Last("ACK")));

    ISipClientTransaction* pBye = nullptr;
    ASSERT_EQ(resS_OK, call.pSession->Bye(nullptr, nullptr, nullptr, pBye));
    pBye->ReleaseIfRef();
    Pump();
    const CSipPacket* pByePacket = m_pTransport->Last("BYE");
    ASSERT_NE(nullptr, pByePacket);
    Receive(ResponseTo(*pByePacket, 200, "b1"));
    EXPECT_EQ("EvTerminationSuccess SIP/2.0 200 Peer", Events().back());
    EXPECT_EQ(CSipSessionSvc::eTERMINATED, call.pSessionImpl->GetState());
    RunUntil(40000);
    EXPECT_EQ(0u, call.pSessionImpl->GetTransactionCount());
}

// The route set comes from the answer that confirms the dialog: the 200 replaces what the
// early 180 gave, and a later re-INVITE's 200 without Record-Route leaves it as it was.
TEST_F(SessionTest, TheRouteSetComesFromTheConfirmingAnswerAndOutlivesReInvites)
{
    SCall& call = NewCall();
    const CSipPacket* pInvite = Call(call);
    ASSERT_NE(nullptr, pInvite);
    Receive(ResponseTo(*pInvite, 180, "b1", "Record-Route: <sip:early.example.com;lr>\n"));
    Receive(ResponseTo(*pInvite, 200, "b1",
                       "Record-Route: <sip:b.example.com;lr>\nRecord-Route: <sip:a.example.com;lr>\n"));
    const CSipPacket* pAck = m_pTransport->Last("ACK");
    ASSERT_NE(nullptr, pAck);
    const std::string strRoute = "<sip:a.example.com;lr>, <sip:b.example.com;lr>";
    EXPECT_EQ(strRoute, ua_test::AllValues(*pAck, eHDR_ROUTE));

    ISipClientTransaction* pTransaction = nullptr;
    ASSERT_EQ(resS_OK, call.pSession->Invite(nullptr, nullptr, nullptr, pTransaction));
    pTransaction->ReleaseIfRef();
    Pump();
    const CSipPacket* pReInvite = m_pTransport->Last("INVITE");
    ASSERT_NE(pInvite, pReInvite);
    EXPECT_EQ(strRoute, ua_test::AllValues(*pReInvite, eHDR_ROUTE));
    Receive(ResponseTo(*pReInvite, 200, "b1"));
    EXPECT_EQ(strRoute, ua_test::AllValues(*m_pTransport->Last("ACK"), eHDR_ROUTE));

    ISipClientTransaction* pBye = nullptr;
    ASSERT_EQ(resS_OK, call.pSession->Bye(nullptr, nullptr, nullptr, pBye));
    pBye->ReleaseIfRef();
    Pump();
    const CSipPacket* pByePacket = m_pTransport->Last("BYE");
    ASSERT_NE(nullptr, pByePacket);
    EXPECT_EQ(strRoute, ua_test::AllValues(*pByePacket, eHDR_ROUTE)) << "still through the proxies";
}

// The answered INVITE's group collects further answers for 32 s. A call ended and let go before
// then takes the group with it: the collection's end, already due when the group's release is
// still queued, finds nothing to end and the group goes once.
TEST_F(SessionTest, AGroupLetGoBeforeItsCollectionEndsGoesOnce)
{
    SCall& call = NewCall();
    const CSipPacket* pInvite = Call(call);
    ASSERT_NE(nullptr, pInvite);
    Receive(ResponseTo(*pInvite, 200, "b1"));
    ASSERT_EQ(1u, CSipForkedDialogGrouper::GetInstanceCount());
    ISipClientTransaction* pBye = nullptr;
    ASSERT_EQ(resS_OK, call.pSession->Bye(nullptr, nullptr, nullptr, pBye));
    pBye->ReleaseIfRef();
    Pump();
    const CSipPacket* pByePacket = m_pTransport->Last("BYE");
    ASSERT_NE(nullptr, pByePacket);
    Receive(ResponseTo(*pByePacket, 200, "b1"));
    const size_t uEvents = Events().size();
    // Let go, and the collection due before the core thread turns again.
    EndCall(call);
    m_pClock->SetMs(40000);
    Pump(40);
    EXPECT_EQ(uEvents, Events().size());
    EXPECT_EQ(0u, CSipForkedDialogGrouper::GetInstanceCount());
}

namespace
{
// A request of the peer on the incoming call's dialog.
std::string PeerRequestOnCall(const std::string& rstrMethod, unsigned uCSeq, const std::string& rstrToTag,
                              const std::string& rstrExtra = "", const std::string& rstrCSeqMethod = "")
{
    ua_test::SRequest r;
    r.strMethod = rstrMethod;
    r.uCSeq = uCSeq;
    r.strToTag = rstrToTag;
    r.strExtra = rstrExtra;
    std::string str = ua_test::RequestText(r);
    if (!rstrCSeqMethod.empty())
    {
        const std::string strFrom = "CSeq: " + std::to_string(uCSeq) + " " + rstrMethod;
        str.replace(str.find(strFrom), strFrom.size(), "CSeq: " + std::to_string(uCSeq) + " " + rstrCSeqMethod);
    }
    return str;
}

std::string WithBranch(std::string str, const std::string& rstrBranch)
{
    const size_t u = str.find("branch=");
    const size_t uEnd = str.find('\n', u);
    return str.replace(u + 7, uEnd - u - 7, rstrBranch);
}

}  // namespace

class IncomingSessionTest : public SessionTest
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(SessionTest::SetUp());
        m_pCall = &NewCall();
    }
    // The peer's INVITE (CSeq 1) reaches the call's context; the manager answers as set.
    void Invited(const std::string& rstrExtra = "")
    {
        Receive(PeerRequestOnCall("INVITE", 1, "", rstrExtra), m_pCall->pContext);
    }
    std::string OurTag() const
    {
        const CSipPacket* p = m_pTransport->Last("SIP/2.0 200");
        return p != nullptr ? TagOf(Header(*p, eHDR_TO)) : std::string();
    }

    SCall* m_pCall = nullptr;
};

// The incoming call of the wire check, with the 2xx resent on T1, doubling to T2, until the ACK.
TEST_F(IncomingSessionTest, AnsweredCallResendsItsOkUntilTheAckThenEndsOnTheirBye)
{
    m_mgr.m_vecuAnswerInvite = {180, 200};
    Invited();
    ASSERT_EQ(1u, m_pTransport->PacketsOf("SIP/2.0 200").size());
    const std::string strTag = OurTag();
    ASSERT_FALSE(strTag.empty());
    EXPECT_EQ("<sip:alice@127.0.0.1:5060>", Header(*m_pTransport->Last("SIP/2.0 180"), eHDR_CONTACT));
    EXPECT_EQ(CSipSessionSvc::eESTABLISHED, m_pCall->pSessionImpl->GetState());
    RunUntil(12000);
    EXPECT_EQ((std::vector<uint64_t>{0, 500, 1500, 3500, 7500, 11500}), m_pTransport->TimesOf("SIP/2.0 200"));
    Receive(PeerRequestOnCall("ACK", 1, strTag));
    RunUntil(20000);
    EXPECT_EQ(6u, m_pTransport->PacketsOf("SIP/2.0 200").size()) << "the ACK stops the resends";
    EXPECT_EQ(
        (Strings{"EvInvited INVITE sip:alice@127.0.0.1 SIP/2.0", "EvAcknowledged ACK sip:alice@127.0.0.1 SIP/2.0"}),
        Events());

    Receive(PeerRequestOnCall("BYE", 2, strTag));
    EXPECT_EQ("EvTerminated BYE sip:alice@127.0.0.1 SIP/2.0", Events().back());
    EXPECT_EQ(2u, m_pTransport->PacketsOf("SIP/2.0 200").size() - 5u);
    EXPECT_NE(std::string::npos, Header(*m_pTransport->Last("SIP/2.0 200"), eHDR_CSEQ).find("BYE"));
    EXPECT_EQ(CSipSessionSvc::eTERMINATED, m_pCall->pSessionImpl->GetState());

    // The dialog is gone: a later BYE of the same dialog reaches the context as a new request.
    Receive(PeerRequestOnCall("BYE", 3, strTag), m_pCall->pContext);
    EXPECT_EQ("SIP/2.0 481 Call Leg/Transaction Does Not Exist", StartLine(*m_pTransport->m_vecSent.back().pPacket));
    EXPECT_EQ("EvInvalidInvite 8002C402 BYE sip:alice@127.0.0.1 SIP/2.0", Events().back());
}

// Without the ACK the 2xx goes on every T2 and the transaction gives up at 32 s; the session
// stays established for the manager to end.
TEST_F(IncomingSessionTest, WithheldAckEndsInSuccessResponseTimeout)
{
    m_mgr.m_vecuAnswerInvite = {200};
    Invited();
    RunUntil(40000);
    const std::vector<uint64_t> vecTimes = m_pTransport->TimesOf("SIP/2.0 200");
    EXPECT_EQ((std::vector<uint64_t>{0, 500, 1500, 3500, 7500, 11500, 15500, 19500, 23500, 27500, 31500}), vecTimes);
    EXPECT_EQ("EvInviteSuccessResponseTimeout SIP/2.0 200 OK", Events().back());
    EXPECT_EQ(0u, m_pCall->pSessionImpl->GetTransactionCount());
    EXPECT_EQ(CSipSessionSvc::eESTABLISHED, m_pCall->pSessionImpl->GetState());
}

// An ACK arriving late still stops the resends; one with another CSeq is not this INVITE's.
TEST_F(IncomingSessionTest, LateAckStopsResendsAndForeignAckIsIgnored)
{
    m_mgr.m_vecuAnswerInvite = {200};
    Invited();
    const std::string strTag = OurTag();
    RunUntil(5000);
    Receive(PeerRequestOnCall("ACK", 7, strTag));
    RunUntil(8000);
    EXPECT_EQ(5u, m_pTransport->PacketsOf("SIP/2.0 200").size()) << "a foreign ACK does not stop them";
    EXPECT_EQ(1u, m_pCall->pSessionImpl->GetTransactionCount());
    Receive(PeerRequestOnCall("ACK", 1, strTag));
    RunUntil(20000);
    EXPECT_EQ(5u, m_pTransport->PacketsOf("SIP/2.0 200").size());
    EXPECT_EQ("EvAcknowledged ACK sip:alice@127.0.0.1 SIP/2.0", Events().back());
    EXPECT_EQ(0u, m_pCall->pSessionImpl->GetTransactionCount());
}

// INVITEs without exactly one usable Contact are refused 400 before any transaction exists.
TEST_F(IncomingSessionTest, InviteWithoutOneUsableContactIsRefused)
{
    const struct
    {
        const char* pszName;
        std::string strContacts;  // replaces the one Contact of the INVITE
    } aCases[] = {
        {"two values", "Contact: <sip:bob@127.0.0.1:5070>, <sip:bob@127.0.0.2>\n"},
        {"two headers", "Contact: <sip:bob@127.0.0.1:5070>\nContact: <sip:bob@127.0.0.2>\n"},
        {"wildcard", "Contact: *\n"},
        {"none", ""},
        {"not a SIP URI", "Contact: <tel:+15550100>\n"},
    };
    unsigned uCSeq = 1;
    for (const auto& c : aCases)
    {
        SCOPED_TRACE(c.pszName);
        std::string str = PeerRequestOnCall("INVITE", uCSeq, "");
        const std::string strContact = "Contact: <sip:bob@127.0.0.1:5070>\n";
        str.replace(str.find(strContact), strContact.size(), c.strContacts);
        // Each a new call: another Call-ID.
        const std::string strCallId = "Call-ID: cid-1";
        str.replace(str.find(strCallId), strCallId.size(), "Call-ID: cid-bad-" + std::to_string(uCSeq));
        Receive(str, m_pCall->pContext);
        ASSERT_FALSE(m_pTransport->m_vecSent.empty());
        EXPECT_EQ("SIP/2.0 400 Missing, Erroneous or Multiple Contact header field(s)",
                  StartLine(*m_pTransport->m_vecSent.back().pPacket));
        EXPECT_EQ("EvInvalidInvite 8002C400 INVITE sip:alice@127.0.0.1 SIP/2.0", Events().back());
        EXPECT_EQ(0u, m_pCall->pSessionImpl->GetTransactionCount());
        ++uCSeq;
    }
    EXPECT_EQ(CSipSessionSvc::eNOT_ESTABLISHED, m_pCall->pSessionImpl->GetState());
}

// A BYE before the session, an INVITE while an incoming one is unanswered, a second BYE while
// the first is unanswered.
TEST_F(IncomingSessionTest, RequestsTheSessionCannotTakeNowAreRefused)
{
    Receive(PeerRequestOnCall("BYE", 1, ""), m_pCall->pContext);
    EXPECT_EQ("SIP/2.0 481 Call Leg/Transaction Does Not Exist", StartLine(*m_pTransport->m_vecSent.back().pPacket));
    EXPECT_EQ("EvInvalidInvite 8002C402 BYE sip:alice@127.0.0.1 SIP/2.0", Events().back());

    m_mgr.m_vecuAnswerInvite = {180};
    Invited();
    const std::string strTag = TagOf(Header(*m_pTransport->Last("SIP/2.0 180"), eHDR_TO));
    ASSERT_FALSE(strTag.empty());
    Receive(PeerRequestOnCall("INVITE", 2, strTag));
    const CSipPacket* p500 = m_pTransport->m_vecSent.back().pPacket;
    EXPECT_EQ("SIP/2.0 500 Internal Server Error", StartLine(*p500));
    const std::string strRetry = Header(*p500, eHDR_RETRY_AFTER);
    ASSERT_NE("<none>", strRetry);
    EXPECT_GE(std::stoi(strRetry), 1);
    EXPECT_LE(std::stoi(strRetry), 10);
    EXPECT_EQ("EvInvalidInvite 8002C403 INVITE sip:alice@127.0.0.1 SIP/2.0", Events().back());

    // The BYE is accepted during the early dialog; the manager keeps it unanswered.
    m_mgr.m_uAnswerBye = 0;
    Receive(PeerRequestOnCall("BYE", 3, strTag));
    EXPECT_EQ("EvTerminated BYE sip:alice@127.0.0.1 SIP/2.0", Events().back());
    Receive(PeerRequestOnCall("BYE", 4, strTag));
    EXPECT_EQ("SIP/2.0 500 Internal Server Error", StartLine(*m_pTransport->m_vecSent.back().pPacket));
    EXPECT_EQ("<none>", Header(*m_pTransport->m_vecSent.back().pPacket, eHDR_RETRY_AFTER));
    EXPECT_EQ("EvInvalidInvite 8002C403 BYE sip:alice@127.0.0.1 SIP/2.0", Events().back());
    ASSERT_NE(nullptr, m_mgr.m_pByeCtrl);
    EXPECT_EQ(resS_OK, m_mgr.m_pByeCtrl->SendResponse(200, nullptr, nullptr, nullptr));
    EXPECT_EQ(CSipSessionSvc::eTERMINATED, m_pCall->pSessionImpl->GetState());
}

// CANCEL after 180: 200 to the CANCEL, the manager's 487; a CANCEL after the 2xx is not reported.
TEST_F(IncomingSessionTest, CancelBeforeTheAnswerIsReportedAndNotAfter)
{
    m_mgr.m_vecuAnswerInvite = {180};
    Invited();
    Receive(WithBranch(PeerRequestOnCall("CANCEL", 1, ""), "z9hG4bK-1INVITE"));
    EXPECT_EQ("EvInviteCancelled CANCEL sip:alice@127.0.0.1 SIP/2.0", Events().back());
    ASSERT_EQ(1u, m_pTransport->PacketsOf("SIP/2.0 487").size());
    EXPECT_EQ(1u, m_pTransport->PacketsOf("SIP/2.0 200").size()) << "the CANCEL's 200";
    const std::string strTag = TagOf(Header(*m_pTransport->Last("SIP/2.0 487"), eHDR_TO));
    Receive(PeerRequestOnCall("ACK", 1, strTag));
    EXPECT_EQ(0u, m_pCall->pSessionImpl->GetTransactionCount());
    EXPECT_EQ(CSipSessionSvc::eTERMINATED, m_pCall->pSessionImpl->GetState())
        << "the early dialog ends for good on the UAS side";

    SCall& other = NewCall();
    m_mgr.m_vecuAnswerInvite = {200};
    const size_t uEvents = Events().size();
    std::string str = WithBranch(PeerRequestOnCall("INVITE", 1, ""), "z9hG4bK-2INVITE");
    str.replace(str.find("cid-1"), 5, "cid-2");
    Receive(str, other.pContext);
    str = WithBranch(PeerRequestOnCall("CANCEL", 1, ""), "z9hG4bK-2INVITE");
    str.replace(str.find("cid-1"), 5, "cid-2");
    Receive(str);
    ASSERT_EQ(uEvents + 1, Events().size());
    EXPECT_EQ("EvInvited INVITE sip:alice@127.0.0.1 SIP/2.0", Events().back());
}

// A BYE answered 200 while the INVITE still waits for its ACK ends the dialog only once that
// INVITE transaction ends.
TEST_F(IncomingSessionTest, DialogEndWaitsForTheInviteAwaitingItsAck)
{
    m_mgr.m_vecuAnswerInvite = {200};
    Invited();
    const std::string strTag = OurTag();
    Receive(PeerRequestOnCall("BYE", 2, strTag));
    EXPECT_EQ("EvTerminated BYE sip:alice@127.0.0.1 SIP/2.0", Events().back());
    EXPECT_EQ(CSipSessionSvc::eTERMINATED, m_pCall->pSessionImpl->GetState());
    EXPECT_EQ(ISipUserAgentSvc::eDIALOG_ESTABLISHED, m_pCall->pUa->GetState()) << "still used by the INVITE";
    EXPECT_FALSE(m_matchers.IsEmpty());
    Receive(PeerRequestOnCall("ACK", 1, strTag));
    EXPECT_EQ("EvAcknowledged ACK sip:alice@127.0.0.1 SIP/2.0", Events().back());
    EXPECT_EQ(ISipUserAgentSvc::eNO_DIALOG, m_pCall->pUa->GetState());
    EXPECT_TRUE(m_matchers.IsEmpty());
}

// An INVITE with an old CSeq is refused 500 by the dialog; the session stays as it was.
TEST_F(IncomingSessionTest, OldCSeqInviteIsRefusedByTheDialog)
{
    m_mgr.m_vecuAnswerInvite = {200};
    Invited();
    const std::string strTag = OurTag();
    Receive(PeerRequestOnCall("ACK", 1, strTag));
    const size_t uEvents = Events().size();
    Receive(WithBranch(PeerRequestOnCall("INVITE", 1, strTag), "z9hG4bK-again"));
    EXPECT_EQ("SIP/2.0 500 CSeq Number Out of order", StartLine(*m_pTransport->m_vecSent.back().pPacket));
    EXPECT_EQ(uEvents, Events().size());
    EXPECT_EQ(CSipSessionSvc::eESTABLISHED, m_pCall->pSessionImpl->GetState());
    EXPECT_EQ(0u, m_pCall->pSessionImpl->GetTransactionCount());
}

// An INVITE crossing ours is refused 491 until ours has its final response.
TEST_F(SessionTest, CrossingInviteGets491WhileOursIsPending)
{
    SCall& call = NewCall();
    const CSipPacket* pInvite = Call(call);
    ASSERT_NE(nullptr, pInvite);
    Receive(ResponseTo(*pInvite, 180, "b1"));
    const std::string strOurTag = TagOf(Header(*pInvite, eHDR_FROM));
    std::string str = PeerRequestOnCall("INVITE", 5, strOurTag);
    str.replace(str.find("cid-1"), 5, Header(*pInvite, eHDR_CALL_ID));
    str.replace(str.find("tag=rt"), 6, "tag=b1");
    Receive(str);
    EXPECT_EQ("SIP/2.0 491 Request Pending", StartLine(*m_pTransport->m_vecSent.back().pPacket));
    EXPECT_EQ("EvInvalidInvite 8002C403 INVITE sip:alice@127.0.0.1 SIP/2.0", Events().back());
}

// 180 then 486: the early dialog goes, the session may call again; BYE is allowed only once a
// provisional response established the dialog.
TEST_F(SessionTest, FailureAfterRingingReleasesTheEarlyDialogForANewInvite)
{
    SCall& call = NewCall();
    const CSipPacket* pInvite = Call(call);
    ASSERT_NE(nullptr, pInvite);
    ISipClientTransaction* pBye = nullptr;
    Receive(ResponseTo(*pInvite, 100, ""));
    EXPECT_EQ(resFE_INVALID_STATE, call.pSession->Bye(nullptr, nullptr, nullptr, pBye));
    EXPECT_EQ(resFE_INVALID_STATE, call.pSession->Ack(nullptr, nullptr));
    Receive(ResponseTo(*pInvite, 180, "b1"));
    EXPECT_EQ(CSipSessionSvc::eESTABLISHED, call.pSessionImpl->GetState());
    EXPECT_EQ(ISipUserAgentSvc::eDIALOG_ESTABLISHED, call.pUa->GetState());
    Receive(ResponseTo(*pInvite, 486, "b1"));
    EXPECT_EQ((Strings{"EvProgress SIP/2.0 100 Peer", "EvProgress SIP/2.0 180 Peer", "EvFailure SIP/2.0 486 Peer"}),
              Events());
    EXPECT_EQ(1u, m_pTransport->PacketsOf("ACK").size()) << "the transaction's ACK of the 486";
    EXPECT_EQ(CSipSessionSvc::eNOT_ESTABLISHED, call.pSessionImpl->GetState());
    EXPECT_EQ(ISipUserAgentSvc::eNO_DIALOG, call.pUa->GetState());
    EXPECT_EQ(0u, call.pSessionImpl->GetTransactionCount());
    EXPECT_TRUE(m_matchers.IsEmpty());
    ISipClientTransaction* pAgain = nullptr;
    EXPECT_EQ(resS_OK, call.pSession->Invite(nullptr, nullptr, nullptr, pAgain));
    ASSERT_NE(nullptr, pAgain);
    pAgain->ReleaseIfRef();
    EXPECT_EQ(2u, m_pTransport->PacketsOf("INVITE").size());
}

// Forking: 180 from A, 180 from B, 200 from B. B gets a session of its own, which takes the
// 200 and acknowledges it; A, which never answered, gets a local 408 without To tag 32 s later.
TEST_F(SessionTest, ForkedCallGivesTheAnsweringForkASessionOfItsOwn)
{
    SCall& call = NewCall();
    SCall* pForked = nullptr;
    m_mgr.m_fnNewSession = [&](ISipSessionSvc* pSvc, const CSipPacket& rResponse) {
        pForked = &NewCall();
        EXPECT_EQ(resS_OK, pSvc->HandleOriginalInviteResponseNewSession(nullptr, pForked->pSession, rResponse));
    };
    const CSipPacket* pInvite = Call(call);
    ASSERT_NE(nullptr, pInvite);
    Receive(ResponseTo(*pInvite, 180, "tagA"));
    Receive(ResponseTo(*pInvite, 180, "tagB"));
    ASSERT_NE(nullptr, pForked);
    Receive(ResponseTo(*pInvite, 200, "tagB"));
    EXPECT_EQ((Strings{"EvProgress SIP/2.0 180 Peer", "EvNewSessionNeededForOriginalInviteResponse SIP/2.0 180 Peer",
                       "EvProgress SIP/2.0 180 Peer", "EvSuccess SIP/2.0 200 Peer"}),
              Events());
    ASSERT_EQ(1u, m_pTransport->PacketsOf("ACK").size());
    const CSipPacket* pAck = m_pTransport->Last("ACK");
    EXPECT_EQ("tagB", TagOf(Header(*pAck, eHDR_TO)));
    EXPECT_EQ(Header(*pInvite, eHDR_CALL_ID), Header(*pAck, eHDR_CALL_ID));
    EXPECT_EQ(CSipSessionSvc::eESTABLISHED, pForked->pSessionImpl->GetState());
    EXPECT_EQ("tagB", std::string(pForked->pUa->GetRemoteTag().CStr()));

    RunUntil(31000);
    EXPECT_EQ(4u, Events().size());
    RunUntil(33000);
    ASSERT_EQ(5u, Events().size());
    EXPECT_EQ("EvFailure SIP/2.0 408 Request Timeout", Events().back());
    EXPECT_EQ(CSipSessionSvc::eNOT_ESTABLISHED, call.pSessionImpl->GetState());
    EXPECT_EQ(0u, call.pSessionImpl->GetTransactionCount());
    EXPECT_EQ(0u, CSipForkedDialogGrouper::GetInstanceCount());

    // The answered fork goes on as an ordinary call.
    ISipClientTransaction* pBye = nullptr;
    ASSERT_EQ(resS_OK, pForked->pSession->Bye(nullptr, nullptr, nullptr, pBye));
    pBye->ReleaseIfRef();
    Pump();
    const CSipPacket* pByePacket = m_pTransport->Last("BYE");
    ASSERT_NE(nullptr, pByePacket);
    EXPECT_EQ("tagB", TagOf(Header(*pByePacket, eHDR_TO)));
    Receive(ResponseTo(*pByePacket, 200, "tagB"));
    EXPECT_EQ("EvTerminationSuccess SIP/2.0 200 Peer", Events().back());
}

// A final failure while forks are early: every early dialog hears it, the group ends, and a
// remote tag differing only in letter case is the same fork.
TEST_F(SessionTest, ForkedCallFailureReachesEveryEarlyDialog)
{
    SCall& call = NewCall();
    SCall* pForked = nullptr;
    m_mgr.m_fnNewSession = [&](ISipSessionSvc* pSvc, const CSipPacket& rResponse) {
        pForked = &NewCall();
        EXPECT_EQ(resS_OK, pSvc->HandleOriginalInviteResponseNewSession(nullptr, pForked->pSession, rResponse));
    };
    const CSipPacket* pInvite = Call(call);
    ASSERT_NE(nullptr, pInvite);
    Receive(ResponseTo(*pInvite, 180, "tagA"));
    Receive(ResponseTo(*pInvite, 180, "tagB"));
    Receive(ResponseTo(*pInvite, 183, "TAGB"));
    ASSERT_NE(nullptr, pForked);
    EXPECT_EQ(1u, CountOf("EvNewSessionNeededForOriginalInviteResponse"));
    Receive(ResponseTo(*pInvite, 486, "tagA"));
    EXPECT_EQ(2u, CountOf("EvFailure SIP/2.0 486"));
    EXPECT_EQ(CSipSessionSvc::eNOT_ESTABLISHED, call.pSessionImpl->GetState());
    EXPECT_EQ(CSipSessionSvc::eNOT_ESTABLISHED, pForked->pSessionImpl->GetState());
    EXPECT_EQ(0u, call.pSessionImpl->GetTransactionCount());
    EXPECT_EQ(0u, pForked->pSessionImpl->GetTransactionCount());
    Pump();
    EXPECT_EQ(0u, CSipForkedDialogGrouper::GetInstanceCount());
}

// On an established call: the peer's re-INVITE is EvReInvited and its ACK EvAcknowledged; our
// re-INVITE goes without a grouper and its 200 is acknowledged; a BYE answered 481 leaves the
// session as it was.
TEST_F(IncomingSessionTest, ReInvitesBothWaysAndAFailedBye)
{
    m_mgr.m_vecuAnswerInvite = {200};
    Invited();
    const std::string strTag = OurTag();
    Receive(PeerRequestOnCall("ACK", 1, strTag));
    Receive(WithBranch(PeerRequestOnCall("INVITE", 2, strTag), "z9hG4bK-re2"));
    EXPECT_EQ("EvReInvited INVITE sip:alice@127.0.0.1 SIP/2.0", Events().back());
    Receive(PeerRequestOnCall("ACK", 2, strTag));
    EXPECT_EQ("EvAcknowledged ACK sip:alice@127.0.0.1 SIP/2.0", Events().back());

    ISipClientTransaction* pTransaction = nullptr;
    ASSERT_EQ(resS_OK, m_pCall->pSession->Invite(nullptr, nullptr, nullptr, pTransaction));
    pTransaction->ReleaseIfRef();
    Pump();
    const CSipPacket* pReInvite = m_pTransport->Last("INVITE");
    ASSERT_NE(nullptr, pReInvite);
    EXPECT_EQ("rt", TagOf(Header(*pReInvite, eHDR_TO)));
    EXPECT_EQ("INVITE sip:bob@127.0.0.1:5070 SIP/2.0", StartLine(*pReInvite)) << "to the peer's Contact";
    EXPECT_EQ(0u, CSipForkedDialogGrouper::GetInstanceCount()) << "a re-INVITE has no grouper";
    Receive(ResponseTo(*pReInvite, 200, "rt"));
    EXPECT_EQ("EvSuccess SIP/2.0 200 Peer", Events().back());
    ASSERT_NE(nullptr, m_pTransport->Last("ACK"));
    EXPECT_EQ(CSipSessionSvc::eESTABLISHED, m_pCall->pSessionImpl->GetState());

    ISipClientTransaction* pBye = nullptr;
    ASSERT_EQ(resS_OK, m_pCall->pSession->Bye(nullptr, nullptr, nullptr, pBye));
    pBye->ReleaseIfRef();
    Pump();
    const CSipPacket* pByePacket = m_pTransport->Last("BYE");
    ASSERT_NE(nullptr, pByePacket);
    Receive(ResponseTo(*pByePacket, 481, "rt"));
    EXPECT_EQ("EvTerminationFailure SIP/2.0 481 Peer", Events().back());
    EXPECT_EQ(CSipSessionSvc::eESTABLISHED, m_pCall->pSessionImpl->GetState());
    EXPECT_EQ(ISipUserAgentSvc::eDIALOG_ESTABLISHED, m_pCall->pUa->GetState());
}

// A 401 ends the INVITE transaction; re-issuing the request brings the same transaction back
// into the session with a new request context, whose 200 is acknowledged.
TEST_F(SessionTest, ChallengedInviteIsReissuedThroughTheSameTransaction)
{
    SCall& call = NewCall();
    m_mgr.m_fnFailure = [&](ISipClientEventControl* pCtrl, const CSipPacket&) {
        EXPECT_EQ(0u, call.pSessionImpl->GetTransactionCount()) << "ended before the manager hears of it";
        ISipClientTransaction* pAgain = nullptr;
        EXPECT_EQ(resS_OK, pCtrl->ReIssueRequest(nullptr, pAgain));
        ASSERT_NE(nullptr, pAgain);
        pAgain->ReleaseIfRef();
        EXPECT_EQ(1u, call.pSessionImpl->GetTransactionCount());
    };
    const CSipPacket* pInvite = Call(call);
    ASSERT_NE(nullptr, pInvite);
    Receive(ResponseTo(*pInvite, 401, "b1"));
    m_mgr.m_fnFailure = nullptr;
    ASSERT_EQ(2u, m_pTransport->PacketsOf("INVITE").size());
    const CSipPacket* pSecond = m_pTransport->Last("INVITE");
    EXPECT_NE(Header(*pInvite, eHDR_CSEQ), Header(*pSecond, eHDR_CSEQ));
    Receive(ResponseTo(*pSecond, 200, "b2"));
    EXPECT_EQ("EvSuccess SIP/2.0 200 Peer", Events().back());
    const CSipPacket* pAck = m_pTransport->Last("ACK");
    ASSERT_NE(nullptr, pAck);
    EXPECT_EQ("b2", TagOf(Header(*pAck, eHDR_TO)));
    EXPECT_EQ(CSipSessionSvc::eESTABLISHED, call.pSessionImpl->GetState());
}
