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
