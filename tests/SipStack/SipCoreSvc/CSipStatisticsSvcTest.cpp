/*
 * Reports parsed SIP messages to a statistics container and reads the counters back. Reports reach
 * it directly through Sent and Received, through a per-request part that decides whether a sending
 * is new or a retransmission, or through the service that hands out such parts. The fixture holds
 * the container by two interfaces, m_pStats for reporting and m_pInfo for reading. Because the
 * container checks are made on reference counts too, what a test obtains must be given back before
 * TearDown.
 */
#include "SipStack/SipCoreSvc/CSipStatisticsSvc.h"

#include <gtest/gtest.h>

#include <thread>

#include "SipStack/SipCore/CSipContext.h"
#include "SipStack/SipCoreSvc/CSipStatisticsContainer.h"
#include "SipStack/SipCoreSvc/CSipStatisticsReqCtxSvc.h"
#include "SipStack/SipCoreSvc/SipCoreSvcTrace.h"
#include "SipStack/SipCore/SipCoreTrace.h"
#include "SipCoreSvcTestSupport.h"

using namespace core_svc_test;

namespace
{
// The CSeq method follows the request method unless a second name is given. Request("ACK",
// "INVITE") uses this to build an ACK whose CSeq line reads "1 INVITE".
std::string Request(const std::string& rstrMethod, const std::string& rstrCSeqMethod = "")
{
    return rstrMethod +
           " sip:b@192.0.2.10 SIP/2.0\r\nVia: SIP/2.0/UDP 192.0.2.9:5060;branch=z9hG4bK1\r\n"
           "From: <sip:a@192.0.2.9>;tag=1\r\nTo: <sip:b@192.0.2.10>\r\nCall-ID: c1\r\nCSeq: 1 " +
           (rstrCSeqMethod.empty() ? rstrMethod : rstrCSeqMethod) + "\r\nContent-Length: 0\r\n\r\n";
}

// rstrExtra is placed between the CSeq and Content-Length lines, so it must consist of whole
// header lines that each end in CRLF; otherwise it would run into Content-Length.
std::string Response(unsigned uStatus, const std::string& rstrMethod, const std::string& rstrExtra = "")
{
    return "SIP/2.0 " + std::to_string(uStatus) +
           " X\r\nVia: SIP/2.0/UDP 192.0.2.9:5060;branch=z9hG4bK1\r\nFrom: <sip:a@192.0.2.9>;tag=1\r\n"
           "To: <sip:b@192.0.2.10>;tag=2\r\nCall-ID: c1\r\nCSeq: 1 " +
           rstrMethod + "\r\n" + rstrExtra + "Content-Length: 0\r\n\r\n";
}

// Records the statistics the services hand to the request context.
class CStatisticsContext : public CRecordingContext
{
public:
    // Keeps the bare pointer without taking a reference; it serves only for comparison while the
    // fixture holds the container.
    void SetTransactionStatistics(ISipTransactionStatistics* p) override { m_pGiven = p; }
    ISipTransactionStatistics* m_pGiven = nullptr;
};
}  // namespace

// Every test gets a container of its own, so the expected counts can be absolute numbers.
class StatisticsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure inside a helper only leaves that helper; the wrapper makes it end SetUp
        // as well.
        ASSERT_NO_FATAL_FAILURE(test_support::InitializeBaseModules());
        ASSERT_TRUE(RegisterSipStackTraceNodes());
        ASSERT_TRUE(RegisterSipCoreTraceNodes());
        ASSERT_TRUE(RegisterSipCoreSvcTraceNodes());
        m_pAsserts = new test_support::CAssertRecorder();
        InitializeCHeaderDefinition();
        ASSERT_EQ(resS_OK, CSipPacket::InitializeCSipPacket());
        ASSERT_EQ(resS_OK, CSipContext::InitializeCSipContext());
        ASSERT_EQ(resS_OK, CSipStatisticsContainer::InitializeCSipStatisticsContainer());
        ASSERT_EQ(resS_OK, CSipStatisticsSvc::InitializeCSipStatisticsSvc());
        ASSERT_EQ(resS_OK, CreateEComInstance(&CLSID_CSipStatisticsContainer, nullptr, &IID_ISipStatisticsInfo,
                                              reinterpret_cast<void**>(&m_pInfo)));
        // A second interface of the same object, with a reference of its own that TearDown gives
        // back separately.
        ASSERT_EQ(resS_OK, m_pInfo->QueryIf(&IID_ISipTransactionStatistics, reinterpret_cast<void**>(&m_pStats)));
    }
    // Finalizes in the reverse order of SetUp. m_pStats is released first, so the release through
    // m_pInfo must be the last one and return 0; a reference kept by a part or a service would
    // show up here.
    void TearDown() override
    {
        m_pStats->ReleaseIfRef();
        EXPECT_EQ(0u, m_pInfo->ReleaseIfRef()) << "no reference left behind";
        CSipStatisticsSvc::FinalizeCSipStatisticsSvc();
        CSipStatisticsContainer::FinalizeCSipStatisticsContainer();
        CSipContext::FinalizeCSipContext();
        CSipPacket::FinalizeCSipPacket();
        FinalizeCHeaderDefinition();
        // Compared after the finalizers, so an assertion raised while shutting down counts too.
        // With the default empty list none is accepted.
        EXPECT_EQ(m_vecExpectedAsserts, m_pAsserts->Expressions());
        delete m_pAsserts;
        UnregisterSipCoreSvcTraceNodes();
        UnregisterSipCoreTraceNodes();
        UnregisterSipStackTraceNodes();
        test_support::FinalizeBaseModules();
    }
    void Sent(const std::string& rstrText, bool bRetransmission = false)
    {
        CSipPacket* p = ParsePacket(rstrText);
        m_pStats->NotifySentPacket(*p, bRetransmission);
        p->Release();
    }
    // Each call parses a new packet object, so the same text reported twice counts twice. Only a
    // repeated report of one object is ignored.
    void Received(const std::string& rstrText, bool bRetransmission = false)
    {
        CSipPacket* p = ParsePacket(rstrText);
        m_pStats->NotifyReceivedPacket(*p, bRetransmission);
        p->Release();
    }

    test_support::CAssertRecorder* m_pAsserts = nullptr;
    // A test that provokes an assertion lists its expression here before it ends, for TearDown to
    // compare.
    std::vector<std::string> m_vecExpectedAsserts;
    ISipStatisticsInfo* m_pInfo = nullptr;
    ISipTransactionStatistics* m_pStats = nullptr;
};

// Each report lands in its total and in the one per-method counter its kind, direction and
// retransmission flag name.
TEST_F(StatisticsTest, ReportsRaiseTotalsAndTheirPerMethodCounter)
{
    Sent(Request("INVITE"));
    Sent(Request("INVITE"), true);
    Sent(Response(180, "INVITE"));
    Sent(Response(180, "INVITE"), true);
    Sent(Response(200, "INVITE"));
    Sent(Response(200, "INVITE"), true);
    Received(Request("BYE"));
    Received(Request("BYE"), true);
    Received(Response(183, "INVITE"));
    Received(Response(183, "INVITE"), true);
    Received(Response(486, "INVITE"));
    Received(Response(486, "INVITE"), true);

    // Totals include retransmissions: the INVITE and its resend make 2 requests sent, and the 180
    // and the 200 with their resends make 4 responses sent. The received side adds up in the same
    // way.
    EXPECT_EQ(2u, m_pInfo->GetTotalNumRequestsTx());
    EXPECT_EQ(4u, m_pInfo->GetTotalNumResponsesTx());
    EXPECT_EQ(2u, m_pInfo->GetTotalNumRequestsRx());
    EXPECT_EQ(4u, m_pInfo->GetTotalNumResponsesRx());
    // The per-method counters keep first sendings and resends apart, so each of them stands at 1.
    EXPECT_EQ(1u, m_pInfo->GetNumRequestsTx(eSIP_METHOD_INVITE));
    EXPECT_EQ(1u, m_pInfo->GetNumRequestRetransmissionsTx(eSIP_METHOD_INVITE));
    EXPECT_EQ(1u, m_pInfo->GetNumNonFinalResponseTx(eSIP_METHOD_INVITE));
    EXPECT_EQ(1u, m_pInfo->GetNumNonFinalResponseRetransmissionsTx(eSIP_METHOD_INVITE));
    EXPECT_EQ(1u, m_pInfo->GetNumFinalResponseTx(eSIP_METHOD_INVITE));
    EXPECT_EQ(1u, m_pInfo->GetNumFinalResponseRetransmissionsTx(eSIP_METHOD_INVITE));
    EXPECT_EQ(1u, m_pInfo->GetNumRequestsRx(eSIP_METHOD_BYE));
    EXPECT_EQ(1u, m_pInfo->GetNumRequestRetransmissionsRx(eSIP_METHOD_BYE));
    EXPECT_EQ(1u, m_pInfo->GetNumNonFinalResponseRx(eSIP_METHOD_INVITE)) << "a resent 1xx counts in the total only";
    EXPECT_EQ(1u, m_pInfo->GetNumFinalResponseRx(eSIP_METHOD_INVITE));
    EXPECT_EQ(1u, m_pInfo->GetNumFinalResponseRetransmissionsRx(eSIP_METHOD_INVITE));
    // The INVITE requests were only sent, so the receiving counter must not have moved.
    EXPECT_EQ(0u, m_pInfo->GetNumRequestsRx(eSIP_METHOD_INVITE));
}

// A method outside the table raises the totals and no per-method counter (nothing is written
// past the arrays: ASan); the getters answer 0 for it.
TEST_F(StatisticsTest, UnknownMethodCountsInTotalsOnly)
{
    Received(Request("FOOBAR"));
    Sent(Response(501, "FOOBAR"));
    Sent(Request("FOOBAR"), true);
    EXPECT_EQ(1u, m_pInfo->GetTotalNumRequestsRx());
    EXPECT_EQ(1u, m_pInfo->GetTotalNumResponsesTx());
    EXPECT_EQ(1u, m_pInfo->GetTotalNumRequestsTx());
    // The bound is inclusive so that eSIP_METHOD_UNKNOWN itself is asked for. Each of the three
    // getters matches one of the reports above, so a report booked under a wrong method would make
    // the sum nonzero.
    for (unsigned u = 0; u <= eSIP_METHOD_UNKNOWN; ++u)
    {
        const ESipMethod e = static_cast<ESipMethod>(u);
        EXPECT_EQ(0u, m_pInfo->GetNumRequestsRx(e) + m_pInfo->GetNumFinalResponseTx(e) +
                          m_pInfo->GetNumRequestRetransmissionsTx(e))
            << u;
    }
}

// A received packet is counted once however many reporters see it.
TEST_F(StatisticsTest, ReceivedPacketCountedOnce)
{
    // The same object has to be reported twice; Received would parse two separate packets and
    // count both.
    CSipPacket* p = ParsePacket(Request("OPTIONS"));
    m_pStats->NotifyReceivedPacket(*p, false);
    m_pStats->NotifyReceivedPacket(*p, false);
    p->Release();
    EXPECT_EQ(1u, m_pInfo->GetTotalNumRequestsRx());
    EXPECT_EQ(1u, m_pInfo->GetNumRequestsRx(eSIP_METHOD_OPTIONS));
}

// Reset clears the counters but not the transactions still running, whose ends come later; an
// end with none active is refused without wrapping.
TEST_F(StatisticsTest, ResetKeepsActiveTransactions)
{
    m_pStats->NotifyTransactionStart();
    m_pStats->NotifyTransactionStart();
    Sent(Request("OPTIONS"));
    m_pInfo->Reset();
    EXPECT_EQ(0u, m_pInfo->GetTotalNumRequestsTx());
    EXPECT_EQ(0u, m_pInfo->GetNumRequestsTx(eSIP_METHOD_OPTIONS));
    // The total of started transactions is cleared although the two running ones remain in the
    // active count.
    EXPECT_EQ(0u, m_pInfo->GetTotalNumTransactions());
    EXPECT_EQ(2u, m_pInfo->GetNumActiveTransactions());
    m_pStats->NotifyTransactionEnd();
    m_pStats->NotifyTransactionEnd();
    EXPECT_EQ(0u, m_pInfo->GetNumActiveTransactions());
    // The two ends above brought the count from 2 to 0, so this third one trips the assertion and
    // leaves it at 0.
    m_pStats->NotifyTransactionEnd();
    // Announces that assertion to TearDown, which would otherwise fail the test.
    m_vecExpectedAsserts = {"u > 0"};
    EXPECT_EQ(0u, m_pInfo->GetNumActiveTransactions());
}

// Counters written from two threads at once lose nothing.
TEST_F(StatisticsTest, ConcurrentReportsAreAllCounted)
{
    // The cast holds because m_pStats points to the container created in SetUp.
    CSipStatisticsContainer* pContainer = static_cast<CSipStatisticsContainer*>(m_pStats);
    auto fn = [pContainer]() {
        // Two threads with 20000 rounds each must give exactly 40000; an update lost between them
        // would leave a smaller number.
        for (unsigned u = 0; u < 20000; ++u)
        {
            pContainer->NotifyDnsQueryResult(true);
            pContainer->NotifyTransactionStart();
        }
    };
    std::thread t1(fn);
    std::thread t2(fn);
    // Both threads are joined before the counters are read, so no report is still under way.
    t1.join();
    t2.join();
    EXPECT_EQ(40000u, m_pInfo->GetNumDnsQueriesSucceeded());
    EXPECT_EQ(40000u, m_pInfo->GetTotalNumTransactions());
    EXPECT_EQ(0u, m_pInfo->GetNumDnsQueriesFailed());
}

// Reliable provisional responses are told apart by RSeq: 180 RSeq 1, the same again, 183 RSeq 2
// are two new and one resent; a lower RSeq is not counted.
TEST_F(StatisticsTest, PerRequestServiceTellsReliableResendsByRSeq)
{
    CStatisticsContext context;
    CSipStatisticsReqCtxSvc* pSvc = new CSipStatisticsReqCtxSvc(m_pStats);
    // Each entry is a three-digit status, a comma and the RSeq, so "183,2" is split at fixed
    // positions into 183 and 2.
    for (const char* psz : {"180,1", "180,1", "183,2", "183,1"})
    {
        const std::string str(psz);
        // Every sending is a newly parsed packet, so a resend can be recognised only by its RSeq
        // and not by the object.
        CSipPacket* p = ParsePacket(
            Response(std::stoul(str.substr(0, 3)), "INVITE", "Require: 100rel\r\nRSeq: " + str.substr(4) + "\r\n"));
        pSvc->OnSendSuccess(context, *p);
        p->Release();
    }
    // A reliable one without a readable RSeq counts as new.
    CSipPacket* pBad = ParsePacket(Response(183, "INVITE", "Require: 100rel\r\nRSeq: x1\r\n"));
    pSvc->OnSendSuccess(context, *pBad);
    pBad->Release();
    // The part is given back through its own release method and must not be used afterwards.
    pSvc->ReleaseReqCtxConnectionSvcInstance();
    // New are 180 with RSeq 1, 183 with RSeq 2 and the unreadable one; the repeated 180 is the
    // single resend. The 183 with RSeq 1 is missing even from the total, which is 4 for five
    // sendings.
    EXPECT_EQ(3u, m_pInfo->GetNumNonFinalResponseTx(eSIP_METHOD_INVITE));
    EXPECT_EQ(1u, m_pInfo->GetNumNonFinalResponseRetransmissionsTx(eSIP_METHOD_INVITE));
    EXPECT_EQ(4u, m_pInfo->GetTotalNumResponsesTx());
}

// A 2xx to INVITE resent as the same packet is a retransmission, a different 2xx is new; an ACK
// is a transaction from its first sending to the end of its request context.
TEST_F(StatisticsTest, PerRequestServiceTracks2xxAndAck)
{
    CStatisticsContext context;
    CSipStatisticsReqCtxSvc* pSvc = new CSipStatisticsReqCtxSvc(m_pStats);
    CSipPacket* p200 = ParsePacket(Response(200, "INVITE"));
    // The text is the same as that of p200, but it is another object, and that makes it a new
    // response. Both are held until all three sendings are reported, so they stay distinct.
    CSipPacket* pOther200 = ParsePacket(Response(200, "INVITE"));
    pSvc->OnSendSuccess(context, *p200);
    pSvc->OnSendSuccess(context, *p200);
    pSvc->OnSendSuccess(context, *pOther200);
    p200->Release();
    pOther200->Release();
    pSvc->ReleaseReqCtxConnectionSvcInstance();
    EXPECT_EQ(2u, m_pInfo->GetNumFinalResponseTx(eSIP_METHOD_INVITE));
    EXPECT_EQ(1u, m_pInfo->GetNumFinalResponseRetransmissionsTx(eSIP_METHOD_INVITE));
    EXPECT_EQ(0u, m_pInfo->GetNumActiveTransactions());

    // The second half needs a new part because the first was released above.
    pSvc = new CSipStatisticsReqCtxSvc(m_pStats);
    CSipPacket* pAck = ParsePacket(Request("ACK", "INVITE"));
    // Preparing the packet is also the moment at which the part hands the statistics to the
    // request context.
    EXPECT_EQ(resS_OK, pSvc->UpdatePacket(context, *pAck));
    EXPECT_EQ(m_pStats, context.m_pGiven);
    pSvc->OnSendSuccess(context, *pAck);
    EXPECT_EQ(1u, m_pInfo->GetNumActiveTransactions());
    EXPECT_EQ(1u, m_pInfo->GetTotalNumTransactions());
    // The second sending of the same ACK raises the retransmission counter but starts no second
    // transaction.
    pSvc->OnSendSuccess(context, *pAck);
    EXPECT_EQ(1u, m_pInfo->GetTotalNumTransactions());
    pAck->Release();
    // Releasing the part ends the transaction of the ACK, so the active count falls from 1 to 0.
    pSvc->ReleaseReqCtxConnectionSvcInstance();
    EXPECT_EQ(0u, m_pInfo->GetNumActiveTransactions());
    EXPECT_EQ(2u, m_pInfo->GetTotalNumRequestsTx());
    EXPECT_EQ(1u, m_pInfo->GetNumRequestRetransmissionsTx(eSIP_METHOD_INVITE)) << "an ACK's CSeq names INVITE";
}

// The service counts what its context is offered and what it sends, hands the statistics to
// request contexts and gives a tracking part to received INVITEs and sent ACKs only.
TEST_F(StatisticsTest, ServiceCountsOfferedAndSentPacketsAndChoosesParts)
{
    CContextWithServices context({&CLSID_CSipStatisticsSvc});
    ISipStatisticsSvc* pSvc = context.Get<ISipStatisticsSvc>(IID_ISipStatisticsSvc);
    ASSERT_NE(nullptr, pSvc);
    // The two interfaces are reached by way of the concrete class, as neither converts to the
    // other directly.
    ISipCoreSvc* pCore = static_cast<CSipStatisticsSvc*>(pSvc);
    ISipConnectionSvc* pConnection = static_cast<CSipStatisticsSvc*>(pSvc);
    pSvc->SetTransactionStatistics(m_pStats);
    ISipTransactionStatistics* pGot = nullptr;
    pSvc->GetTransactionStatistics(pGot);
    EXPECT_EQ(m_pStats, pGot);
    // The getter returned a reference that the caller has to give back.
    pGot->ReleaseIfRef();

    CSipPacket* pInvite = ParsePacket(Request("INVITE"));
    // Asking for the confidence level is what counts the packet as received. The service declines
    // to own it, so the question serves the statistics alone.
    EXPECT_EQ(ISipCoreSvc::eCANNOT_HANDLE, pCore->GetOwnerConfidenceLevel(*pInvite));
    EXPECT_EQ(1u, m_pInfo->GetNumRequestsRx(eSIP_METHOD_INVITE));

    CStatisticsContext reqCtx;
    ISipReqCtxCoreSvc* pPart = pCore->GetReqCtxCoreSvcInstance(*pInvite, ISipCoreSvc::eRECEIVED);
    CSipPacket* pOptions = ParsePacket(Request("OPTIONS"));
    EXPECT_EQ(resS_OK, pPart->UpdatePacket(reqCtx, *pOptions));
    EXPECT_EQ(m_pStats, reqCtx.m_pGiven);

    // Packets to send share one part, even an INVITE, while a received INVITE gets a part of its
    // own that can follow its responses.
    ISipReqCtxConnectionSvc* pShared =
        pConnection->GetReqCtxConnectionSvcInstance(*pOptions, ISipConnectionSvc::eTO_SEND);
    ISipReqCtxConnectionSvc* pShared2 =
        pConnection->GetReqCtxConnectionSvcInstance(*pInvite, ISipConnectionSvc::eTO_SEND);
    ISipReqCtxConnectionSvc* pTracking =
        pConnection->GetReqCtxConnectionSvcInstance(*pInvite, ISipConnectionSvc::eRECEIVED);
    EXPECT_EQ(pShared, pShared2);
    EXPECT_NE(pShared, pTracking);
    pShared->OnSendSuccess(reqCtx, *pOptions);
    EXPECT_EQ(1u, m_pInfo->GetNumRequestsTx(eSIP_METHOD_OPTIONS));
    // In simple mode a received INVITE is given the shared part as well, so its responses are not
    // tracked one by one.
    pSvc->SetServiceMode(ISipStatisticsSvc::eSERVICE_MODE_SIMPLE);
    ISipReqCtxConnectionSvc* pSimple =
        pConnection->GetReqCtxConnectionSvcInstance(*pInvite, ISipConnectionSvc::eRECEIVED);
    EXPECT_EQ(pShared, pSimple);
    // Each call that returned a part is matched by one release, even where several returned the
    // same object.
    for (ISipReqCtxConnectionSvc* p : {pShared, pShared2, pTracking, pSimple})
    {
        p->ReleaseReqCtxConnectionSvcInstance();
    }
    pOptions->Release();
    pInvite->Release();
    // Detaches the container from the service before TearDown checks that no reference is left.
    pSvc->SetTransactionStatistics(nullptr);
}
