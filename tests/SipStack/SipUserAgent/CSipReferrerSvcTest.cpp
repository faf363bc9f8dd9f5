/*
 * Drives the referrer service through a context whose sent packets are captured and whose received
 * packets are built from text. A test sends a REFER, answers it through the fake request context,
 * then feeds in NOTIFYs of the same dialog and compares both the response that went out and the
 * ordered strings the recording manager kept. The steps share the CSeq of the REFER: it has to be
 * stored before the answer is built, and its number is the id by which a NOTIFY's Event header
 * names that REFER. The last test needs no context and calls the body reader directly.
 */
#include "SipStack/SipUserAgent/CSipReferrerSvc.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SipStack/SipParser/CNameAddr.h"
#include "SipStack/SipUserAgent/CSipSubscriberSvc.h"
#include "SipStack/SipUserAgent/SipSubscriptionResult.h"
#include "SubscriberTestSupport.h"

using namespace ua_test;

namespace
{
// The payload as the transport hands it over: exactly the body's bytes, no terminator counted.
void SetBody(CSipPacket& rPacket, const std::string& rstrBody)
{
    // An empty string sets no payload at all, rather than a payload of zero length.
    if (!rstrBody.empty())
    {
        // The counts come from the string's size, so "SIP/2.0 200 OK" goes in as 14 bytes with no
        // line end or terminator behind them. The packet is handed the blob, and nothing here
        // deletes it.
        rPacket.SetPayload(new CBlob(reinterpret_cast<const unsigned char*>(rstrBody.data()),
                                     static_cast<unsigned>(rstrBody.size()), static_cast<unsigned>(rstrBody.size()),
                                     nullptr));
    }
}

// Turns each callback into one string, so that a test can compare the whole history, order and
// unexpected extras included, with a single vector comparison. The opaque value is printed as a
// number because the service uses it as a REFER counter: the first accepted REFER gives
// "EvReferSuccess 0 202".
class CRecordingReferrerMgr : public ISipReferrerMgr
{
public:
    void EvReferProgress(ISipReferrerSvc*, ISipClientEventControl*, void* opq, const CSipPacket& r) override
    {
        Add("EvReferProgress", opq, r);
    }
    void EvReferSuccess(ISipReferrerSvc*, ISipClientEventControl*, void* opq, const CSipPacket& r) override
    {
        Add("EvReferSuccess", opq, r);
    }
    void EvReferFailure(ISipReferrerSvc*, ISipClientEventControl*, void* opq, const CSipPacket& r) override
    {
        Add("EvReferFailure", opq, r);
    }
    void EvSubscribeProgress(ISipReferrerSvc*, ISipClientEventControl*, void* opq, const CSipPacket& r) override
    {
        Add("EvSubscribeProgress", opq, r);
    }
    void EvSubscribeSuccess(ISipReferrerSvc*, ISipClientEventControl*, void* opq, const CSipPacket& r) override
    {
        Add("EvSubscribeSuccess", opq, r);
    }
    void EvIntervalTooSmall(ISipReferrerSvc*, ISipClientEventControl*, unsigned int, void* opq,
                            const CSipPacket& r) override
    {
        Add("EvIntervalTooSmall", opq, r);
    }
    void EvSubscribeFailure(ISipReferrerSvc*, ISipClientEventControl*, void* opq, const CSipPacket& r) override
    {
        Add("EvSubscribeFailure", opq, r);
    }
    // The text holds the REFER's id, the state, the status code of the fragment and the number of
    // headers after its status line. As the tests show, a pending subscription gives state 0, an
    // active one 1 and a terminated one 2. Null headers are written as "no-headers", to tell them
    // from an empty list.
    void EvReferStatus(ISipReferrerSvc*, ISipServerEventControl* pCtrl, void* opq, EState eState,
                       const CSipStatusLine& rStatus, const CHeaderList* pFragHeaders, const CSipPacket&) override
    {
        vecEvents.push_back(
            "EvReferStatus " + std::to_string(reinterpret_cast<uintptr_t>(opq)) + " " +
            std::to_string(static_cast<int>(eState)) + " " + std::to_string(rStatus.GetStatusCode()) +
            (pFragHeaders == nullptr ? " no-headers" : " headers=" + std::to_string(pFragHeaders->GetSize())));
        // The manager answers an accepted NOTIFY itself, and this is the "SIP/2.0 200 OK" that
        // Notify() returns. A refused NOTIFY comes in through EvInvalidNotify, which gets no
        // control object, so there the service has to send the answer.
        pCtrl->SendResponse(200, nullptr, nullptr, nullptr);
    }
    void EvInvalidNotify(ISipReferrerSvc*, void*, const CSipPacket&, QvResult nReason) override
    {
        vecEvents.push_back("EvInvalidNotify " + Hex(nReason));
    }
    void EvExpiring(ISipReferrerSvc*, void* opq) override
    {
        vecEvents.push_back("EvExpiring " + std::to_string(reinterpret_cast<uintptr_t>(opq)));
    }
    void EvExpired(ISipReferrerSvc*, void* opq) override
    {
        vecEvents.push_back("EvExpired " + std::to_string(reinterpret_cast<uintptr_t>(opq)));
    }

    std::vector<std::string> vecEvents;

private:
    // Works only for packets that are responses, since the status line is used without a null
    // check.
    void Add(const char* psz, void* opq, const CSipPacket& r)
    {
        vecEvents.push_back(std::string(psz) + " " + std::to_string(reinterpret_cast<uintptr_t>(opq)) + " " +
                            std::to_string(r.GetStatusLine()->GetStatusCode()));
    }
};
}  // namespace

class ReferrerTest : public CCoreThreadFixture
{
protected:
    void SetUp() override
    {
        // The modules come up before the context that creates their services: the subscriber
        // module first, then the referrer module. TearDown() takes them down in the opposite
        // order.
        ASSERT_NO_FATAL_FAILURE(CCoreThreadFixture::SetUp());
        ASSERT_EQ(resS_OK, CSipSubscriberSvc::InitializeCSipSubscriberSvc());
        ASSERT_EQ(resS_OK, CSipReferrerSvc::InitializeCSipReferrerSvc());
        m_pContext = NewContext({&CLSID_CSipUserAgentSvc, &CLSID_CSipReferrerSvc});
        m_pUa = Query<IPrivateSipUserAgentSvc>(m_pContext, IID_IPrivateSipUserAgentSvc);
        m_pSvc = Query<ISipReferrerSvc>(m_pContext, IID_ISipReferrerSvc);
        // Stops here on a failed query, because the next steps dereference both pointers.
        ASSERT_NE(nullptr, m_pUa);
        ASSERT_NE(nullptr, m_pSvc);
        ASSERT_NO_FATAL_FAILURE(PrepareUserAgent(*m_pUa, "sip:bob@127.0.0.1:5070"));
        ASSERT_EQ(resS_OK, m_pSvc->SetManager(&m_mgr));
    }
    void TearDown() override
    {
        // The transactions handed out by Refer() are held until now, because RespondToRefer()
        // finds the fake request context through them. They go before the services and the
        // context, and the modules are finalized only when all of these have been released.
        for (ISipClientTransaction* p : m_vecpTransactions)
        {
            p->ReleaseIfRef();
        }
        m_pSvc->ReleaseIfRef();
        m_pUa->ReleaseIfRef();
        m_pContext->Clear();
        m_pContext->ReleaseIfRef();
        CSipReferrerSvc::FinalizeCSipReferrerSvc();
        CSipSubscriberSvc::FinalizeCSipSubscriberSvc();
        CCoreThreadFixture::TearDown();
    }
    QvResult Refer(void*& ropqId)
    {
        // Clearing the record first means that whatever vecSent holds afterwards was sent by this
        // REFER. References to packets recorded earlier must not be used past this point.
        g_record.Reset();
        CNameAddr referTo;
        referTo.SetSipUri(CString("127.0.0.1"), 5080, CString("carol"), CSipUri::eUNSECURE, CString());
        ISipClientTransaction* pTransaction = nullptr;
        const QvResult res = m_pSvc->Refer(referTo, nullptr, nullptr, nullptr, ropqId, pTransaction);
        // A refused REFER may yield no transaction. The vector then stays as it was, and its last
        // entry is still the REFER that is waiting for an answer.
        if (pTransaction != nullptr)
        {
            m_vecpTransactions.push_back(pTransaction);
        }
        return res;
    }
    void RespondToRefer(unsigned uStatus)
    {
        ASSERT_FALSE(m_vecpTransactions.empty());
        CFakeReqCtx* pFake = FakeOf(m_vecpTransactions.back());
        ASSERT_NE(nullptr, pFake);
        // The response repeats the Call-ID, local tag and CSeq of the request, so m_strReferCSeq
        // must already be set. The remote tag "peer" is the one Notify() later puts in its From
        // header, which places those NOTIFYs in the dialog this response sets up.
        CSipPacket* p = Parse(ResponseText(uStatus, Str(m_pUa->GetCallId().GetTokenForm().m_tok1),
                                           Str(m_pUa->GetLocalTag()), "peer", m_strReferCSeq));
        pFake->ProcessEvents(*p);
        p->Release();
    }
    // A NOTIFY of the peer in the REFER's dialog with the given headers and body.
    std::string Notify(const std::string& rstrHeaders, const std::string& rstrBody, unsigned uCSeq = 1)
    {
        // After the reset, the last recorded packet can only be an answer to this NOTIFY. The CSeq
        // number also goes into the branch, so NOTIFYs with different numbers are different
        // transactions.
        g_record.Reset();
        const std::string strText =
            "NOTIFY sip:alice@127.0.0.1 SIP/2.0\nVia: SIP/2.0/UDP 127.0.0.1:5070;branch=z9hG4bK-n" +
            std::to_string(uCSeq) +
            "\nFrom: <sip:bob@127.0.0.1>;tag=peer\nTo: <sip:alice@127.0.0.1>;tag=" + Str(m_pUa->GetLocalTag()) +
            "\nCall-ID: " + Str(m_pUa->GetCallId().GetTokenForm().m_tok1) + "\nCSeq: " + std::to_string(uCSeq) +
            " NOTIFY\nContact: <sip:bob@127.0.0.1:5070>\n" + rstrHeaders +
            "Content-Length: " + std::to_string(rstrBody.size()) + "\n\n";
        CSipPacket* p = Parse(strText);
        if (!rstrBody.empty())
        {
            // The body's own bytes, CR LF as given.
            CSipPacket* pWithBody = new CSipPacket();
            // Only the header part gets its LF turned into CR LF. The body is appended untouched,
            // because Content-Length was computed from its size as given: "SIP/2.0 100 Trying\r\n"
            // counts 20 bytes and has to stay at 20.
            std::string strAll;
            for (char c : strText)
            {
                strAll += c == '\n' ? std::string("\r\n") : std::string(1, c);
            }
            strAll += rstrBody;
            const char* pc = strAll.c_str();
            EXPECT_TRUE(QV_SUCCEEDED(pWithBody->AppendRawData(pc, strAll.c_str() + strAll.size())));
            EXPECT_TRUE(QV_SUCCEEDED(pWithBody->CommitRawDataList(nullptr)));
            SetBody(*pWithBody, rstrBody);
            // The packet built from raw bytes takes its addresses and transport from the one
            // Parse() made, so a NOTIFY with a body appears to arrive from the same place as one
            // without. The first packet is released once they are copied.
            pWithBody->SetPeerAddr(p->GetPeerAddr());
            pWithBody->SetLocalAddr(p->GetLocalAddr());
            pWithBody->SetTransport(p->GetTransport());
            p->Release();
            p = pWithBody;
        }
        m_pContext->OnPacketReceived(*p);
        p->Release();
        return g_record.vecSent.empty() ? "<none>" : StartLine(*g_record.vecSent.back());
    }
    // Sends a REFER and has it accepted; its CSeq number.
    std::string ReferAccepted()
    {
        void* opqId = nullptr;
        EXPECT_EQ(resS_OK, Refer(opqId));
        EXPECT_EQ(1u, g_record.vecSent.size());
        // Returning early avoids indexing an empty vector. The caller then goes on with an empty
        // id, and the failure is already recorded by the check above.
        if (g_record.vecSent.empty())
        {
            return "";
        }
        const std::string strCSeq = Header(*g_record.vecSent[0], eHDR_CSEQ);
        // Stored before the answer, which echoes the full value. The return value keeps only the
        // part before the space, so "1 REFER" becomes "1", the form used in "Event: refer;id=1".
        m_strReferCSeq = strCSeq;
        RespondToRefer(202);
        return strCSeq.substr(0, strCSeq.find(' '));
    }

    IPrivateSipContext* m_pContext = nullptr;
    IPrivateSipUserAgentSvc* m_pUa = nullptr;
    ISipReferrerSvc* m_pSvc = nullptr;
    std::vector<ISipClientTransaction*> m_vecpTransactions;
    // Full CSeq value of the last REFER, method included. ReferAccepted() fills it in; a test that
    // calls Refer() directly has to do so itself before RespondToRefer().
    std::string m_strReferCSeq;
    CRecordingReferrerMgr m_mgr;
};

TEST_F(ReferrerTest, TransferReportsFollowTheReferUntilTheFinalNotify)
{
    // Starts at a value other than 0 to prove that Refer() writes the id and does not merely leave
    // the argument alone.
    void* opqId = reinterpret_cast<void*>(7);
    ASSERT_EQ(resS_OK, Refer(opqId));
    EXPECT_EQ(nullptr, opqId) << "the first REFER of the context is 0";
    ASSERT_EQ(1u, g_record.vecSent.size());
    const CSipPacket& rRefer = *g_record.vecSent[0];
    EXPECT_EQ("REFER sip:bob@127.0.0.1:5070 SIP/2.0", StartLine(rRefer));
    EXPECT_EQ("<sip:carol@127.0.0.1:5080>", Header(rRefer, eHDR_REFER_TO));
    // Copied now, because the second Refer() below resets the record that rRefer points into.
    m_strReferCSeq = Header(rRefer, eHDR_CSEQ);
    const std::string strId = m_strReferCSeq.substr(0, m_strReferCSeq.find(' '));
    void* opqSecond = nullptr;
    EXPECT_EQ(resFE_FAIL, Refer(opqSecond)) << "one REFER at a time";
    RespondToRefer(202);
    EXPECT_EQ(std::vector<std::string>{"EvReferSuccess 0 202"}, m_mgr.vecEvents);
    const std::string strFrag = "Content-Type: message/sipfrag\n";
    EXPECT_EQ("SIP/2.0 200 OK", Notify("Event: refer;id=" + strId + "\nSubscription-State: pending\n" + strFrag,
                                       "SIP/2.0 100 Trying\r\n"));
    // The CSeq rises with every NOTIFY, as a dialog requires. This one is terminated, which ends
    // the subscription and lets the next REFER go out.
    EXPECT_EQ("SIP/2.0 200 OK",
              Notify("Event: refer;id=" + strId + "\nSubscription-State: terminated;reason=noresource\n" + strFrag,
                     "SIP/2.0 200 OK\r\n", 2));
    EXPECT_EQ((std::vector<std::string>{"EvReferSuccess 0 202", "EvReferStatus 0 0 100 no-headers",
                                        "EvReferStatus 0 2 200 no-headers"}),
              m_mgr.vecEvents);
    // The next REFER is 1 and its reports find it by its own CSeq.
    m_mgr.vecEvents.clear();
    const std::string strSecondId = ReferAccepted();
    EXPECT_NE(strId, strSecondId);
    // CSeq 3 carries on from the two NOTIFYs above, since the second REFER runs in the same
    // dialog. The Contact line after the status line is what makes the report say "headers=1".
    EXPECT_EQ("SIP/2.0 200 OK",
              Notify("Event: refer;id=" + strSecondId + "\nSubscription-State: active;expires=60\n" + strFrag,
                     "SIP/2.0 180 Ringing\r\nContact: <sip:carol@127.0.0.1>\r\n", 3));
    EXPECT_EQ("EvReferStatus 1 1 180 headers=1", m_mgr.vecEvents.back());
}

// A transfer whose final report never comes: the implicit subscription runs out a minute after
// the REFER, whatever duration the NOTIFYs claim, and the expiry is reported once.
TEST_F(ReferrerTest, TheImplicitSubscriptionRunsOutAfterTheRefersMinute)
{
    // Read before the REFER is sent, so that the minute is measured from the sending and not from
    // the answer or the NOTIFY.
    const uint64_t uSent = Now();
    const std::string strId = ReferAccepted();
    m_mgr.vecEvents.clear();
    EXPECT_EQ("SIP/2.0 200 OK", Notify("Event: refer;id=" + strId +
                                           "\nSubscription-State: active;expires=4294967294\n"
                                           "Content-Type: message/sipfrag\n",
                                       "SIP/2.0 180 Ringing\r\n"));
    // Subtracting Now() absorbs any time already spent and puts the clock at 59999 ms after the
    // REFER. The one step that follows reaches 60000 ms, which pins the expiry to the millisecond.
    Advance(uSent + 59999 - Now());
    EXPECT_EQ(std::vector<std::string>{"EvReferStatus 0 1 180 no-headers"}, m_mgr.vecEvents);
    Advance(1);
    EXPECT_EQ((std::vector<std::string>{"EvReferStatus 0 1 180 no-headers", "EvExpired 0"}), m_mgr.vecEvents);
    // A further hour adds no event, so neither a repeated expiry nor the huge duration in the
    // NOTIFY has left a timer behind.
    Advance(3600000);
    EXPECT_EQ(2u, m_mgr.vecEvents.size());
}

TEST_F(ReferrerTest, BadReportsAreRefusedAndReported)
{
    // One accepted REFER serves all rows. A refused NOTIFY must therefore leave the subscription
    // alive, or the later rows would get 481 in place of their own error.
    const std::string strId = ReferAccepted();
    const std::string strEvent = "Event: refer;id=" + strId + "\n";
    // The rows cover a wrong content type, an empty body, a body that is not a status line, a
    // Subscription-State without a value, which counts as a missing header, and an id that no
    // REFER had.
    const struct
    {
        std::string strHeaders;
        std::string strBody;
        const char* pszAnswer;
        const char* pszEvent;
    } aCases[] = {
        {strEvent + "Subscription-State: active\nContent-Type: text/plain\n", "SIP/2.0 200 OK\r\n",
         "SIP/2.0 415 Unsupported Media Type", "EvInvalidNotify 8002C409"},
        {strEvent + "Subscription-State: active\nContent-Type: message/sipfrag\n", "",
         "SIP/2.0 400 Missing status-line", "EvInvalidNotify 8002C409"},
        {strEvent + "Subscription-State: active\nContent-Type: message/sipfrag\n", "hello\r\n",
         "SIP/2.0 400 Missing status-line", "EvInvalidNotify 8002C409"},
        {strEvent + "Subscription-State: \nContent-Type: message/sipfrag\n", "SIP/2.0 200 OK\r\n",
         "SIP/2.0 400 Missing Subscription-State Header", "EvInvalidNotify 8002C407"},
        {"Event: refer;id=999\nSubscription-State: active\nContent-Type: message/sipfrag\n", "SIP/2.0 200 OK\r\n",
         "SIP/2.0 481 Subscription does not exist", "EvInvalidNotify 8002C404"},
    };
    unsigned uCSeq = 1;
    for (const auto& c : aCases)
    {
        m_mgr.vecEvents.clear();
        EXPECT_EQ(c.pszAnswer, Notify(c.strHeaders, c.strBody, uCSeq++)) << c.strHeaders << c.strBody;
        EXPECT_EQ(std::vector<std::string>{c.pszEvent}, m_mgr.vecEvents) << c.strHeaders << c.strBody;
        // Only the 415 answer has to name the accepted type, so the Accept header is checked for
        // that row alone.
        if (std::string(c.pszAnswer).find("415") != std::string::npos && !g_record.vecSent.empty())
        {
            EXPECT_EQ("message/sipfrag", Header(*g_record.vecSent.back(), eHDR_ACCEPT));
        }
    }
}

TEST_F(ReferrerTest, RefusedReferEndsItsImplicitSubscriptions)
{
    void* opqId = nullptr;
    ASSERT_EQ(resS_OK, Refer(opqId));
    m_strReferCSeq = Header(*g_record.vecSent[0], eHDR_CSEQ);
    const std::string strId = m_strReferCSeq.substr(0, m_strReferCSeq.find(' '));
    RespondToRefer(403);
    EXPECT_EQ(std::vector<std::string>{"EvReferFailure 0 403"}, m_mgr.vecEvents);
    m_mgr.vecEvents.clear();
    // The 403 has already removed the subscription. The answer is the same 481 text as for an id
    // that never existed, but the manager is given a different result code, 8002C406 instead of
    // 8002C404.
    EXPECT_EQ("SIP/2.0 481 Subscription does not exist",
              Notify("Event: refer;id=" + strId + "\nSubscription-State: active\nContent-Type: message/sipfrag\n",
                     "SIP/2.0 100 Trying\r\n"));
    EXPECT_EQ(std::vector<std::string>{"EvInvalidNotify 8002C406"}, m_mgr.vecEvents);
    ISipClientTransaction* pTransaction = nullptr;
    // No REFER was given id 5, so there is nothing to terminate and the argument is refused.
    EXPECT_EQ(resFE_INVALID_ARGUMENT,
              m_pSvc->Terminate(reinterpret_cast<void*>(5), nullptr, nullptr, nullptr, pTransaction));
}

TEST(CSipReferrerSvc, SipFragReaderStaysWithinTheBody)
{
    // Covered with the packet model of the fixture-less path: a NOTIFY without body or type.
    ASSERT_NO_FATAL_FAILURE(test_support::InitializeBaseModules());
    InitializeCHeaderDefinition();
    ASSERT_EQ(resS_OK, CSipPacket::InitializeCSipPacket());
    // A status line is accepted without a line end and with headers after it. A line without a
    // status code, a request line and a body of bare line ends are refused with 400. For those
    // nStatus is unused, as no fragment is expected.
    const struct
    {
        const char* pszBody;
        unsigned uRefusal;
        int nStatus;
    } aCases[] = {
        {"SIP/2.0 200 OK", 0, 200}, {"SIP/2.0 503 Service Unavailable\r\nRetry-After: 5\r\n\r\n", 0, 503},
        {"SIP/2.0", 400, 0},        {"INVITE sip:a@b SIP/2.0\r\n", 400, 0},
        {"\r\n\r\n", 400, 0},
    };
    for (const auto& c : aCases)
    {
        const std::string strBody = c.pszBody;
        const std::string strText = "NOTIFY sip:a@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1;branch=z9hG4bK-x\r\n"
                                    "From: <sip:b@127.0.0.1>;tag=1\r\nTo: <sip:a@127.0.0.1>;tag=2\r\nCall-ID: c\r\n"
                                    "CSeq: 1 NOTIFY\r\nContent-Type: message/sipfrag\r\nContent-Length: " +
                                    std::to_string(strBody.size()) + "\r\n\r\n" + strBody;
        CSipPacket* p = new CSipPacket();
        const char* pc = strText.c_str();
        ASSERT_TRUE(QV_SUCCEEDED(p->AppendRawData(pc, strText.c_str() + strText.size())));
        ASSERT_TRUE(QV_SUCCEEDED(p->CommitRawDataList(nullptr)));
        SetBody(*p, strBody);
        // Starts at 1, so a success that forgets to write 0 is noticed.
        unsigned uRefusal = 1;
        CSipPacket* pFragment = nullptr;
        const QvResult res = CSipReferrerSvc::ReadSipFrag(*p, uRefusal, pFragment);
        EXPECT_EQ(c.uRefusal, uRefusal) << c.pszBody;
        EXPECT_EQ(c.uRefusal == 0, QV_SUCCEEDED(res)) << c.pszBody;
        // A fragment that is returned belongs to the caller and is released apart from the packet
        // it was read from.
        if (pFragment != nullptr)
        {
            EXPECT_EQ(c.nStatus, pFragment->GetStatusLine()->GetStatusCode());
            pFragment->Release();
        }
        p->Release();
    }
    CSipPacket::FinalizeCSipPacket();
    FinalizeCHeaderDefinition();
    test_support::FinalizeBaseModules();
}
