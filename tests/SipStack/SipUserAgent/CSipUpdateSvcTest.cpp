/*
 * Tests the UPDATE service inside an incoming call: when a received UPDATE is refused or handed to
 * the manager, and how one we send is completed. The fixture attaches the service to the call's
 * context, and Establish() runs INVITE, 200 and ACK to create the dialog and learn our tag, which
 * later peer requests need in their To header. The manager double records its callbacks as text
 * and either answers an UPDATE at once or keeps it open. The tests then compare the recorded
 * events with the packets the transport has sent.
 */
#include "SipStack/SipUserAgent/CSipUpdateSvc.h"

#include <gtest/gtest.h>

#include "SessionTestSupport.h"

using namespace session_test;

namespace
{
using Strings = std::vector<std::string>;

// Manager double that records each callback with the start line of its packet. m_uAnswer selects
// how a received UPDATE is treated: a status code is sent from inside the callback, while 0 leaves
// the request unanswered and keeps its control in m_pCtrl.
class CUpdateMgr : public ISipUpdateMgr
{
public:
    ~CUpdateMgr() override { ReleaseControl(); }
    void EvUpdated(ISipUpdateSvc*, ISipServerEventControl* pCtrl, const CSipPacket& r) override
    {
        m_vecEvents.push_back("EvUpdated " + StartLine(r));
        if (m_uAnswer != 0)
        {
            pCtrl->SendResponse(m_uAnswer, nullptr, nullptr, nullptr);
            return;
        }
        // A control kept from an earlier UPDATE is released before the new one takes its place.
        // The added reference keeps the new one usable after the callback returns.
        ReleaseControl();
        pCtrl->AddIfRef();
        m_pCtrl = pCtrl;
    }
    void EvInvalidUpdate(ISipUpdateSvc*, void*, const CSipPacket& r, int nResult) override
    {
        char sz[16];
        // The code takes eight hex digits and a terminator, 9 of the 16 bytes.
        snprintf(sz, sizeof(sz), "%08X", static_cast<unsigned>(nResult));
        m_vecEvents.push_back(std::string("EvInvalidUpdate ") + sz + " " + StartLine(r));
    }
    void EvProgress(ISipUpdateSvc*, ISipClientEventControl* pCtrl, const CSipPacket& r) override
    {
        m_vecEvents.push_back("EvProgress " + StartLine(r));
        // The client callbacks pass the event on, so processing of the response continues past
        // this manager.
        pCtrl->CallNextClientEvent();
    }
    void EvSuccess(ISipUpdateSvc*, ISipClientEventControl* pCtrl, const CSipPacket& r) override
    {
        m_vecEvents.push_back("EvSuccess " + StartLine(r));
        pCtrl->CallNextClientEvent();
    }
    void EvFailure(ISipUpdateSvc*, ISipClientEventControl* pCtrl, const CSipPacket& r) override
    {
        m_vecEvents.push_back("EvFailure " + StartLine(r));
        pCtrl->CallNextClientEvent();
    }
    // Clears the pointer after the release, so TearDown() and the destructor can both call it.
    void ReleaseControl()
    {
        if (m_pCtrl != nullptr)
        {
            m_pCtrl->ReleaseIfRef();
            m_pCtrl = nullptr;
        }
    }
    Strings m_vecEvents;
    unsigned m_uAnswer = 200;
    ISipServerEventControl* m_pCtrl = nullptr;
};

}  // namespace

// An incoming call whose context carries the UPDATE service, on the real request contexts.
class UpdateTest : public CSessionFixture
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(CSessionFixture::SetUp());
        ASSERT_EQ(resS_OK, CSipUpdateSvc::InitializeCSipUpdateSvc());
        m_pCall = &NewCall();
        ASSERT_EQ(resS_OK, m_pCall->pContext->AttachService(&CLSID_CSipUpdateSvc));
        m_pUpdate = Query<ISipUpdateSvc>(m_pCall->pContext, IID_ISipUpdateSvc);
        ASSERT_NE(nullptr, m_pUpdate);
        // The query's reference is dropped at once. The pointer stays usable because the call's
        // context keeps the attached service alive.
        m_pUpdate->ReleaseIfRef();
        // A null manager is refused, and a valid one can still be set afterwards.
        EXPECT_EQ(resFE_INVALID_ARGUMENT, m_pUpdate->SetManager(nullptr));
        EXPECT_EQ(resS_OK, m_pUpdate->SetManager(&m_updateMgr));
    }
    void TearDown() override
    {
        // A kept control is released while the call and its service still exist. The service class
        // is finalized last, after the base fixture has taken the call down.
        m_updateMgr.ReleaseControl();
        CSessionFixture::TearDown();
        CSipUpdateSvc::FinalizeCSipUpdateSvc();
    }
    // Builds a request from the peer, addressed to our tag once it is known. RequestText() writes
    // a fixed Contact line, which is located and exchanged here. An empty rstrContact removes the
    // line entirely, and a comma-separated value gives two contacts in one header.
    std::string PeerRequest(const std::string& rstrMethod, unsigned uCSeq, const std::string& rstrExtra = "",
                            const std::string& rstrContact = "<sip:bob@127.0.0.1:5070>")
    {
        ua_test::SRequest r;
        r.strMethod = rstrMethod;
        r.uCSeq = uCSeq;
        r.strToTag = m_strTag;
        r.strExtra = rstrExtra;
        std::string str = ua_test::RequestText(r);
        const std::string strContact = "Contact: <sip:bob@127.0.0.1:5070>\n";
        str.replace(str.find(strContact), strContact.size(),
                    rstrContact.empty() ? std::string() : "Contact: " + rstrContact + "\n");
        return str;
    }
    void Establish()
    {
        m_mgr.m_vecuAnswerInvite = {200};
        Receive(PeerRequest("INVITE", 1), m_pCall->pContext);
        // Our tag exists only in the To header of the 200, so it must be read before the ACK is
        // built and before the transport record is cleared.
        m_strTag = TagOf(Header(*m_pTransport->Last("SIP/2.0 200"), eHDR_TO));
        Receive(PeerRequest("ACK", 1));
        m_pTransport->Clear();
    }
    // Start line of the packet sent last, or an empty string if nothing has been sent since the
    // record was cleared.
    std::string LastAnswer() const
    {
        return m_pTransport->m_vecSent.empty() ? std::string() : StartLine(*m_pTransport->m_vecSent.back().pPacket);
    }

    SCall* m_pCall = nullptr;
    ISipUpdateSvc* m_pUpdate = nullptr;
    CUpdateMgr m_updateMgr;
    // Empty until Establish(), so a request built earlier has no To tag and falls outside the
    // dialog.
    std::string m_strTag;
};

// Before the dialog an UPDATE gets 481; with it, one with two Contacts or none gets 400; a good
// one reaches the manager, whose 200 makes its Contact the remote target.
TEST_F(UpdateTest, ReceivedUpdateRefusedOutsideDialogOrWithBadContactElseAnswered)
{
    Receive(PeerRequest("UPDATE", 1), m_pCall->pContext);
    EXPECT_EQ("SIP/2.0 481 Call Leg/Transaction Does Not Exist", LastAnswer());
    Establish();
    // Events of the call so far are dropped, and the list below holds just the three UPDATEs that
    // follow.
    m_updateMgr.m_vecEvents.clear();
    Receive(PeerRequest("UPDATE", 2, "", "<sip:bob@127.0.0.1:5070>, <sip:bob@192.0.2.7>"));
    EXPECT_EQ("SIP/2.0 400 Missing, Erroneous or Multiple Contact header field(s)", LastAnswer());
    Receive(PeerRequest("UPDATE", 3, "", ""));
    EXPECT_EQ("SIP/2.0 400 Missing, Erroneous or Multiple Contact header field(s)", LastAnswer());
    Receive(PeerRequest("UPDATE", 4, "", "<sip:bob@192.0.2.77:5090>"));
    // The first 14 characters are exactly "SIP/2.0 200 OK", so any text after them is ignored.
    EXPECT_EQ("SIP/2.0 200 OK", LastAnswer().substr(0, 14));
    EXPECT_EQ((Strings{"EvInvalidUpdate 8002C400 UPDATE sip:alice@127.0.0.1 SIP/2.0",
                       "EvInvalidUpdate 8002C400 UPDATE sip:alice@127.0.0.1 SIP/2.0",
                       "EvUpdated UPDATE sip:alice@127.0.0.1 SIP/2.0"}),
              m_updateMgr.m_vecEvents);
    EXPECT_EQ("<sip:alice@127.0.0.1:5060>", Header(*m_pTransport->m_vecSent.back().pPacket, eHDR_CONTACT));
    ISipClientTransaction* pTransaction = nullptr;
    // Sending an UPDATE of our own makes the remote target visible: its request line must show the
    // Contact of the UPDATE with CSeq 4, not that of the INVITE or of the refused ones.
    ASSERT_EQ(resS_OK, m_pUpdate->Update(nullptr, nullptr, nullptr, pTransaction));
    pTransaction->ReleaseIfRef();
    Pump();
    EXPECT_EQ("UPDATE sip:bob@192.0.2.77:5090 SIP/2.0", StartLine(*m_pTransport->Last("UPDATE"))) << "new target";
}

// The peer's UPDATE crosses ours: theirs gets 491, ours is then answered 200 and its request
// context ends with the transaction.
TEST_F(UpdateTest, CrossingUpdateGets491AndOursEndsOn2xx)
{
    Establish();
    m_updateMgr.m_vecEvents.clear();
    ISipClientTransaction* pTransaction = nullptr;
    ASSERT_EQ(resS_OK, m_pUpdate->Update(nullptr, nullptr, nullptr, pTransaction));
    pTransaction->ReleaseIfRef();
    // The request reaches the transport record during the pump, not in the Update() call that
    // started it.
    Pump();
    const CSipPacket* pOurs = m_pTransport->Last("UPDATE");
    ASSERT_NE(nullptr, pOurs);
    // Last() returns a pointer into the transport's record. The extra reference keeps our request
    // alive until the response to it has been built.
    pOurs->AddRef();
    Receive(PeerRequest("UPDATE", 2));
    EXPECT_EQ("SIP/2.0 491 Request Pending", LastAnswer());
    Receive(ResponseTo(*pOurs, 200, m_strTag));
    pOurs->Release();
    EXPECT_EQ((Strings{"EvInvalidUpdate 8002C403 UPDATE sip:alice@127.0.0.1 SIP/2.0", "EvSuccess SIP/2.0 200 Peer"}),
              m_updateMgr.m_vecEvents);
    EXPECT_FALSE(static_cast<CSipUpdateSvc*>(m_pUpdate)->IsUpdateInProgress());
}

// While a received UPDATE is unanswered a second one gets 500 with a Retry-After of 1 to 9 s.
TEST_F(UpdateTest, SecondReceivedUpdateGets500WithRetryAfter)
{
    Establish();
    // With 0 the manager keeps the first UPDATE open, which is the state the following requests
    // run into.
    m_updateMgr.m_uAnswer = 0;
    Receive(PeerRequest("UPDATE", 2));
    ASSERT_NE(nullptr, m_updateMgr.m_pCtrl);
    // Five attempts, CSeq 3 to 7, check the range of the delay more than once, as its value may
    // differ between answers.
    for (unsigned uCSeq = 3; uCSeq < 8; ++uCSeq)
    {
        Receive(PeerRequest("UPDATE", uCSeq));
        const CSipPacket* p500 = m_pTransport->m_vecSent.back().pPacket;
        EXPECT_EQ("SIP/2.0 500 Internal Server Error", StartLine(*p500));
        const std::string strRetry = Header(*p500, eHDR_RETRY_AFTER);
        ASSERT_NE("<none>", strRetry);
        EXPECT_GE(std::stoi(strRetry), 1);
        EXPECT_LE(std::stoi(strRetry), 9);
    }
    // The refused requests did not disturb the first one: its control can still send the 200.
    EXPECT_EQ(resS_OK, m_updateMgr.m_pCtrl->SendResponse(200, nullptr, nullptr, nullptr));
    EXPECT_EQ("SIP/2.0 200 OK", LastAnswer().substr(0, 14));
}
