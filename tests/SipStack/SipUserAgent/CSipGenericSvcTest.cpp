/*
 * Checks the generic request service from both sides: requests it sends and the events their
 * responses raise, and requests it receives and the answers that go back. The request contexts are
 * fakes that record sent packets in g_record, so a test reads the packet there and plays the peer
 * by passing responses to the fake's ProcessEvents. Incoming requests enter through the SIP
 * context or, inside a dialog, through the matcher list, and end at CRecordingMgr, which replies
 * from a prepared list. The user agent service in the same context supplies target, tags, CSeq and
 * dialog state, which carry over from one table row to the next unless ended.
 */
#include "SipStack/SipUserAgent/CSipGenericSvc.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SipStack/SipCore/SipCoreResult.h"
#include "SipStack/SipParser/CUriFactory.h"
#include "SipStack/SipUserAgent/CSipAutomaticAnswererReqCtxSvc.h"
#include "SipStack/SipUserAgent/CSipGenericReqCtxCoreSvc.h"
#include "SipStack/SipUserAgent/ISipDialogServerEventCtrl.h"
#include "SipStack/SipUserAgent/SipUserAgentResult.h"
#include "UaTestSupport.h"

using namespace ua_test;

namespace
{
// Records the events it hears and answers requests as told.
class CRecordingMgr : public ISipGenericMgr
{
public:
    // Plays all prepared answers in order on the same event control, which lets one request get a
    // 180 and then a 200. Each result is kept, as a later answer may return something other than
    // the first.
    void EvRequest(ISipGenericSvc*, ISipServerEventControl* pCtrl, const CSipPacket& rRequest) override
    {
        vecEvents.push_back("EvRequest " + StartLine(rRequest));
        for (const SAnswer& a : vecAnswers)
        {
            if (a.bEstablishing)
            {
                ISipDialogServerEventCtrl* pDialogCtrl = nullptr;
                // QueryIf hands out a reference of its own, which has to be released after use or
                // the component would outlive the request.
                pCtrl->QueryIf(&IID_ISipDialogServerEventCtrl, reinterpret_cast<void**>(&pDialogCtrl));
                EXPECT_NE(nullptr, pDialogCtrl);
                vecResults.push_back(pDialogCtrl->SendDialogEstablishingResponse(a.uStatus, nullptr, nullptr, nullptr));
                pDialogCtrl->ReleaseIfRef();
            }
            else
            {
                vecResults.push_back(pCtrl->SendResponse(a.uStatus, nullptr, nullptr, nullptr));
            }
        }
    }
    void EvProgress(ISipGenericSvc*, ISipClientEventControl*, const CSipPacket& r) override
    {
        vecEvents.push_back("EvProgress " + StartLine(r));
    }
    void EvSuccess(ISipGenericSvc*, ISipClientEventControl*, const CSipPacket& r) override
    {
        vecEvents.push_back("EvSuccess " + StartLine(r));
    }
    void EvFailure(ISipGenericSvc*, ISipClientEventControl*, const CSipPacket& r) override
    {
        vecEvents.push_back("EvFailure " + StartLine(r));
    }

    struct SAnswer
    {
        unsigned uStatus;
        // Chooses between the dialog-establishing call and the plain SendResponse, which leaves
        // the user agent without a dialog even for a 200.
        bool bEstablishing;
    };
    std::vector<SAnswer> vecAnswers;
    std::vector<std::string> vecEvents;
    // One entry per answer sent. Tests that compare it clear it first.
    std::vector<QvResult> vecResults;
};
}  // namespace

// Holds one SIP context with the user agent and generic services, and fails a test at teardown if
// it left components or matchers behind.
class GenericSvcTest : public CUaFixture
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(CUaFixture::SetUp());
        ASSERT_EQ(resS_OK, CSipGenericSvc::InitializeCSipGenericSvc());
        ASSERT_EQ(resS_OK, CSipGenericReqCtxCoreSvc::InitializeCSipGenericReqCtxCoreSvc());
        // The generic service needs the user agent beside it to send.
        // ContextWithoutUserAgentCannotSend shows what happens when it is missing.
        m_pContext = NewContext({&CLSID_CSipUserAgentSvc, &CLSID_CSipGenericSvc});
        m_pUa = Query<IPrivateSipUserAgentSvc>(m_pContext, IID_IPrivateSipUserAgentSvc);
        m_pGeneric = Query<ISipGenericSvc>(m_pContext, IID_ISipGenericSvc);
        ASSERT_NE(nullptr, m_pUa);
        ASSERT_NE(nullptr, m_pGeneric);
        ASSERT_EQ(resS_OK, m_pGeneric->SetManager(&m_mgr));
    }
    void TearDown() override
    {
        m_pGeneric->ReleaseIfRef();
        m_pUa->ReleaseIfRef();
        m_pContext->Clear();
        m_pContext->ReleaseIfRef();
        // Checked after the last fixture reference is gone and before the classes are finalized. A
        // matcher or instance left here means that a test kept a transaction handle or a dialog
        // open.
        EXPECT_TRUE(m_matchers.IsEmpty());
        EXPECT_EQ(0u, CSipGenericReqCtxCoreSvc::GetInstanceCount());
        EXPECT_EQ(0u, CSipAutomaticAnswererReqCtxSvc::GetInstanceCount());
        CSipGenericReqCtxCoreSvc::FinalizeCSipGenericReqCtxCoreSvc();
        CSipGenericSvc::FinalizeCSipGenericSvc();
        CUaFixture::TearDown();
    }
    // The parsed URI remains the caller's after SetCurrentTarget and is deleted here.
    void SetTarget(const char* pszUri)
    {
        IUri* pUri = nullptr;
        const char* pc = pszUri;
        ASSERT_TRUE(QV_SUCCEEDED(CUriFactory::ParseUri(IUri::eSPECIAL_CHARACTERS_ALLOWED, pc, pUri)));
        ASSERT_EQ(resS_OK, m_pUa->SetCurrentTarget(pUri, ISipUserAgentSvc::eREPLACE_TARGET_HEADERS));
        delete pUri;
    }
    // The recording request context behind a client transaction.
    static CFakeReqCtx* FakeOf(ISipClientTransaction* pTransaction)
    {
        CFakeReqCtx* pFake = nullptr;
        pTransaction->QueryIf(&IID_IFakeReqCtx, reinterpret_cast<void**>(&pFake));
        if (pFake != nullptr)
        {
            // The reference is given back at once, so the returned pointer is borrowed: it is good
            // just as long as something else, such as the caller's transaction handle, keeps the
            // object alive. Null means that the transaction has no fake behind it.
            pFake->ReleaseIfRef();
        }
        return pFake;
    }
    // Takes the way of a packet that belongs to no known transaction or dialog and returns the
    // context's verdict, which tests use to tell handled requests from refused ones.
    QvResult Receive(const std::string& rstrText)
    {
        CSipPacket* p = Parse(rstrText);
        const QvResult res = m_pContext->OnPacketReceived(*p);
        p->Release();
        return res;
    }

    IPrivateSipContext* m_pContext = nullptr;
    IPrivateSipUserAgentSvc* m_pUa = nullptr;
    ISipGenericSvc* m_pGeneric = nullptr;
    CRecordingMgr m_mgr;
};

// A request sent through the service and what each response reports.
TEST_F(GenericSvcTest, SentRequestsReportProgressSuccessAndFailure)
{
    SetTarget("sip:bob@127.0.0.1:5070");
    // The test does not delete the route header after handing it to the user agent. It must then
    // appear in each request below.
    CSipHeader* pRoute = new CSipHeader(eHDR_ROUTE);
    pRoute->GetInternalNameAddr().SetSipUri(CString("127.0.0.1"), 5090, CString(), CSipUri::eUNSECURE, CString());
    ASSERT_EQ(resS_OK, m_pUa->SetPreloadedRoute(pRoute));
    const struct
    {
        const char* pszMethod;
        std::vector<unsigned> vecStatus;
        std::vector<std::string> vecEvents;
    } aCases[] = {
        {"INFO", {180, 200}, {"EvProgress SIP/2.0 180 Reason", "EvSuccess SIP/2.0 200 Reason"}},
        {"MESSAGE", {486}, {"EvFailure SIP/2.0 486 Reason"}},
        {"OPTIONS",
         {100, 183, 699},
         {"EvProgress SIP/2.0 100 Reason", "EvProgress SIP/2.0 183 Reason", "EvFailure SIP/2.0 699 Reason"}},
    };
    // The three rows share one user agent, so their CSeq numbers are consecutive: with a first
    // number n they are n, n+1 and n+2.
    const unsigned uFirst = m_pUa->GetLocalSequenceNumber();
    unsigned uExpectedCSeq = uFirst;
    int nOpaque = 0;
    for (const auto& c : aCases)
    {
        // Forgets the packets of the row before, so that exactly one sent packet is expected and
        // index 0 is this row's request.
        g_record.Reset();
        m_mgr.vecEvents.clear();
        ISipClientTransaction* pTransaction = nullptr;
        ASSERT_EQ(resS_OK, m_pGeneric->SendRequest(c.pszMethod, &nOpaque, nullptr, nullptr, pTransaction));
        ASSERT_NE(nullptr, pTransaction);
        ASSERT_EQ(1u, g_record.vecSent.size());
        const CSipPacket& rSent = *g_record.vecSent[0];
        EXPECT_EQ(std::string(c.pszMethod) + " sip:bob@127.0.0.1:5070 SIP/2.0", StartLine(rSent));
        EXPECT_EQ(std::to_string(uExpectedCSeq++) + " " + c.pszMethod, Header(rSent, eHDR_CSEQ));
        EXPECT_EQ("<sip:127.0.0.1:5090>", Header(rSent, eHDR_ROUTE));
        CFakeReqCtx* pFake = FakeOf(pTransaction);
        ASSERT_NE(nullptr, pFake);
        // The opaque value is compared by address: it must reach the request context untouched.
        EXPECT_EQ(&nOpaque, pFake->GetOpaque());
        for (unsigned uStatus : c.vecStatus)
        {
            // The expected number was already advanced above, so one is subtracted to give the
            // response the CSeq of the request it answers. Call-ID and local tag are read from the
            // user agent for the same reason.
            CSipPacket* pResponse =
                Parse(ResponseText(uStatus, Str(m_pUa->GetCallId().GetTokenForm().m_tok1), Str(m_pUa->GetLocalTag()),
                                   "peer", std::to_string(uExpectedCSeq - 1) + " " + c.pszMethod));
            pFake->ProcessEvents(*pResponse);
            pResponse->Release();
        }
        EXPECT_EQ(c.vecEvents, m_mgr.vecEvents);
        // The final response ends the component: only the caller's handle keeps it.
        EXPECT_EQ(nullptr, pFake->Owner());
        // The instance count can reach zero only after this release, since the handle is the last
        // thing that keeps the component.
        pTransaction->ReleaseIfRef();
        EXPECT_EQ(0u, CSipGenericReqCtxCoreSvc::GetInstanceCount());
        EXPECT_EQ(0u, g_record.uLive);
    }
}

TEST_F(GenericSvcTest, ResponsesWithoutManagerAreDroppedAndRequestsRefusedWithoutTarget)
{
    ISipClientTransaction* pTransaction = nullptr;
    // No target: the request cannot be built and its context ends at once.
    EXPECT_EQ(resFE_FAIL, m_pGeneric->SendRequest("INFO", nullptr, new CHeaderList(), nullptr, pTransaction));
    EXPECT_EQ(nullptr, pTransaction);
    EXPECT_EQ(0u, CSipGenericReqCtxCoreSvc::GetInstanceCount());
    EXPECT_EQ(0u, g_record.uLive);

    SetTarget("sip:bob@127.0.0.1:5070");
    ASSERT_EQ(resS_OK, m_pGeneric->SendRequest("INFO", nullptr, nullptr, nullptr, pTransaction));
    ASSERT_EQ(resS_OK, m_pContext->Clear());  // forgets the manager
    CSipPacket* pResponse = Parse(
        ResponseText(200, Str(m_pUa->GetCallId().GetTokenForm().m_tok1), Str(m_pUa->GetLocalTag()), "peer", "1 INFO"));
    // The response arrives while the transaction is still open but the manager is gone. It must be
    // dropped without an event, and the log must show that the pending client events were cleared.
    FakeOf(pTransaction)->ProcessEvents(*pResponse);
    pResponse->Release();
    EXPECT_TRUE(m_mgr.vecEvents.empty());
    EXPECT_EQ("clear client events", g_record.vecLog.back());
    pTransaction->ReleaseIfRef();
    EXPECT_EQ(resFE_INVALID_ARGUMENT, m_pGeneric->SetManager(nullptr));
}

TEST_F(GenericSvcTest, ContextWithoutUserAgentCannotSend)
{
    IPrivateSipContext* pBare = NewContext({&CLSID_CSipGenericSvc});
    ISipGenericSvc* pGeneric = Query<ISipGenericSvc>(pBare, IID_ISipGenericSvc);
    ISipClientTransaction* pTransaction = nullptr;
    EXPECT_EQ(resFE_FAIL, pGeneric->SendRequest("INFO", nullptr, new CHeaderList(), nullptr, pTransaction));
    // The trace line tells this failure from the one for a missing target, which returns the same
    // code.
    EXPECT_TRUE(test_support::CTraceLines::Instance().Contains("cannot get ISipUserAgentSvc from"));
    EXPECT_EQ(0u, CSipGenericReqCtxCoreSvc::GetInstanceCount());
    // TearDown knows only the fixture's own context, so this one is released here.
    pGeneric->ReleaseIfRef();
    pBare->ReleaseIfRef();
}

// Received requests: what the manager hears and what goes back.
TEST_F(GenericSvcTest, ReceivedRequestsReachTheManagerOrAreRefused)
{
    const struct
    {
        const char* pszMethod;
        // False removes the manager before the request arrives. The service must then answer 500
        // by itself, for known and unknown methods alike.
        bool bManager;
        std::vector<CRecordingMgr::SAnswer> vecAnswers;
        std::vector<std::string> vecEvents;
        std::vector<std::string> vecSent;
    } aCases[] = {
        {"OPTIONS", true, {{200, false}}, {"EvRequest OPTIONS sip:alice@127.0.0.1 SIP/2.0"}, {"SIP/2.0 200 OK"}},
        {"FOO",
         true,
         {{405, false}},
         {"EvRequest FOO sip:alice@127.0.0.1 SIP/2.0"},
         {"SIP/2.0 405 Method Not Allowed"}},
        {"MESSAGE", false, {}, {}, {"SIP/2.0 500 Internal Server Error"}},
        {"FOO", false, {}, {}, {"SIP/2.0 500 Internal Server Error"}},
    };
    for (const auto& c : aCases)
    {
        g_record.Reset();
        m_mgr.vecEvents.clear();
        m_mgr.vecAnswers = c.vecAnswers;
        if (!c.bManager)
        {
            m_pContext->Clear();
        }
        SRequest r;
        r.strMethod = c.pszMethod;
        // The result is a success in each row, even where a 500 goes back, because the request was
        // taken and answered.
        EXPECT_EQ(resS_OK, Receive(RequestText(r)));
        EXPECT_EQ(c.vecEvents, m_mgr.vecEvents);
        std::vector<std::string> vecSent;
        for (CSipPacket* p : g_record.vecSent)
        {
            vecSent.push_back(StartLine(*p));
        }
        EXPECT_EQ(c.vecSent, vecSent) << c.pszMethod;
        EXPECT_EQ(0u, CSipGenericReqCtxCoreSvc::GetInstanceCount());
        // Clearing the context also forgot the manager, so it is set again for the next row.
        m_pGeneric->SetManager(&m_mgr);
    }
    // An ACK that no transaction took is nobody's.
    SRequest ack;
    ack.strMethod = "ACK";
    // An ACK cannot be answered, so there is nothing to send and the context reports a failure.
    EXPECT_EQ(resFE_FAIL, Receive(RequestText(ack)));
}

TEST_F(GenericSvcTest, DuplicateRequestEndsItsComponentQuietly)
{
    // Makes the fake refuse to create a server transaction, as for a retransmission of a request
    // already being handled. The code must come back to the caller with no event, no response and
    // no component left over.
    g_record.resCreateServerTransaction = resFE_DUPLICATE;
    SRequest r;
    EXPECT_EQ(resFE_DUPLICATE, Receive(RequestText(r)));
    EXPECT_TRUE(m_mgr.vecEvents.empty());
    EXPECT_TRUE(g_record.vecSent.empty());
    EXPECT_EQ(0u, CSipGenericReqCtxCoreSvc::GetInstanceCount());
}

// A dialog-establishing answer to a received INVITE with Record-Route A, B and what follows.
TEST_F(GenericSvcTest, DialogEstablishingResponseCopiesRecordRouteAndEstablishesTheDialog)
{
    const std::string strRecordRoutes = "Record-Route: <sip:a.example.com;lr>\nRecord-Route: <sip:b.example.com;lr>\n";
    const struct
    {
        std::vector<CRecordingMgr::SAnswer> vecAnswers;
        // In the 180 and 200 row the first answer already establishes the dialog, so the second
        // has nothing more to register and returns the warning although it is sent.
        std::vector<QvResult> vecResults;
        std::vector<std::string> vecRecordRoutes;  // of each response sent
        ISipUserAgentSvc::EState eState;
    } aCases[] = {
        {{{200, true}},
         {resS_OK},
         {"<sip:a.example.com;lr>, <sip:b.example.com;lr>"},
         ISipUserAgentSvc::eDIALOG_ESTABLISHED},
        {{{180, true}, {200, true}},
         {resS_OK, resSW_SIPUA_REGISTRATION_SKIPPED},
         {"<sip:a.example.com;lr>, <sip:b.example.com;lr>", "<sip:a.example.com;lr>, <sip:b.example.com;lr>"},
         ISipUserAgentSvc::eDIALOG_ESTABLISHED},
        // A plain answer, and a failure, establish nothing (a success with a warning).
        {{{200, false}}, {resSW_SIPUA_REGISTRATION_SKIPPED}, {"<none>"}, ISipUserAgentSvc::eNO_DIALOG},
        {{{486, true}}, {resSW_SIPUA_REGISTRATION_SKIPPED}, {"<none>"}, ISipUserAgentSvc::eNO_DIALOG},
    };
    for (const auto& c : aCases)
    {
        g_record.Reset();
        m_mgr.vecResults.clear();
        m_mgr.vecAnswers = c.vecAnswers;
        SRequest r;
        r.strMethod = "INVITE";
        r.uCSeq = 1;
        r.strExtra = strRecordRoutes;
        EXPECT_EQ(resS_OK, Receive(RequestText(r)));
        EXPECT_EQ(c.vecResults, m_mgr.vecResults);
        // The sizes must agree before the loop below uses the expected index on the sent packets.
        ASSERT_EQ(c.vecRecordRoutes.size(), g_record.vecSent.size());
        for (size_t u = 0; u < c.vecRecordRoutes.size(); ++u)
        {
            EXPECT_EQ(c.vecRecordRoutes[u], AllValues(*g_record.vecSent[u], eHDR_RECORD_ROUTE));
        }
        EXPECT_EQ(c.eState, m_pUa->GetState());
        if (c.eState == ISipUserAgentSvc::eDIALOG_ESTABLISHED)
        {
            // The next in-dialog request: Route A, B, To tag = the peer's From tag, our tag from
            // the To tag of the response.
            SetTarget("sip:bob@127.0.0.1:5070");
            // Removes the recorded INVITE responses, so the INFO becomes packet 0.
            g_record.Reset();
            ISipClientTransaction* pTransaction = nullptr;
            ASSERT_EQ(resS_OK, m_pGeneric->SendRequest("INFO", nullptr, nullptr, nullptr, pTransaction));
            ASSERT_EQ(1u, g_record.vecSent.size());
            const CSipPacket& rInfo = *g_record.vecSent[0];
            EXPECT_EQ("<sip:a.example.com;lr>, <sip:b.example.com;lr>", AllValues(rInfo, eHDR_ROUTE));
            EXPECT_EQ("<sip:bob@127.0.0.1>;tag=rt", Header(rInfo, eHDR_TO));
            EXPECT_NE(std::string::npos, Header(rInfo, eHDR_FROM).find(";tag=" + Str(m_pUa->GetLocalTag())));
            EXPECT_EQ("cid-1", Header(rInfo, eHDR_CALL_ID));
            CSipPacket* pOk =
                Parse(ResponseText(200, "cid-1", Str(m_pUa->GetLocalTag()), "rt", Header(rInfo, eHDR_CSEQ)));
            // The INFO needs a final response, as its component would otherwise still be counted
            // at the end of the row.
            FakeOf(pTransaction)->ProcessEvents(*pOk);
            pOk->Release();
            pTransaction->ReleaseIfRef();
            // Ends the dialog so that the next row starts without one. The last two rows expect
            // eNO_DIALOG and would otherwise see the state left by the row before.
            EXPECT_EQ(resS_OK, m_pUa->TerminateUsage());
        }
        EXPECT_EQ(0u, CSipGenericReqCtxCoreSvc::GetInstanceCount());
    }
}

// A request that arrives inside the dialog goes through the matcher list to the generic service;
// an old CSeq never reaches it.
TEST_F(GenericSvcTest, InDialogRequestsReachTheManagerOnceAndOldOnesAreAnswered)
{
    // The INVITE with CSeq 5 gets an establishing 200, which fixes the peer's sequence number that
    // the rows below are measured against.
    m_mgr.vecAnswers = {{200, true}};
    SRequest invite;
    invite.strMethod = "INVITE";
    invite.uCSeq = 5;
    ASSERT_EQ(resS_OK, Receive(RequestText(invite)));
    ASSERT_EQ(ISipUserAgentSvc::eDIALOG_ESTABLISHED, m_pUa->GetState());
    m_mgr.vecAnswers = {{200, false}};
    // The rows run in order on one dialog: 6 is above 5 and is delivered, a second 6 is no longer
    // higher and gets a 500 without an event, and 7 is delivered again.
    const struct
    {
        unsigned uCSeq;
        size_t uEvents;
        const char* pszSent;
    } aCases[] = {{6, 1, "SIP/2.0 200 OK"}, {6, 0, "SIP/2.0 500 CSeq Number Out of order"}, {7, 1, "SIP/2.0 200 OK"}};
    for (const auto& c : aCases)
    {
        m_mgr.vecEvents.clear();
        g_record.Reset();
        SRequest info;
        info.uCSeq = c.uCSeq;
        // Our own tag in To is what marks the request as part of the dialog.
        info.strToTag = Str(m_pUa->GetLocalTag());
        CSipPacket* p = Parse(RequestText(info));
        // The packet goes to the matcher list, not to the context, because an established dialog
        // is found there.
        EXPECT_EQ(resS_OK, m_matchers.OnPacketReceived(*p));
        p->Release();
        EXPECT_EQ(c.uEvents, m_mgr.vecEvents.size()) << c.uCSeq;
        ASSERT_EQ(1u, g_record.vecSent.size());
        EXPECT_EQ(c.pszSent, StartLine(*g_record.vecSent[0]));
    }
    // Without this the dialog's matcher would still be listed when TearDown expects the list to be
    // empty.
    EXPECT_EQ(resS_OK, m_pUa->TerminateUsage());
}

TEST_F(GenericSvcTest, DummyContactReplacesEveryContact)
{
    CHeaderList headers;
    for (const char* pszHost : {"a.example.com", "b.example.com"})
    {
        CSipHeader* p = new CSipHeader(eHDR_CONTACT);
        p->GetInternalNameAddr().SetSipUri(CString(pszHost), 0, CString(), CSipUri::eUNSECURE, CString());
        // The list keeps the inserted header, so the test does not delete it.
        headers.Insert(p, CHeaderList::eINSERT_AFTER, false);
    }
    CSipClientSvc::ReplaceContactWithDummy(headers);
    const CSipHeader* pContact = headers.Get(eHDR_CONTACT, nullptr, 0xFFFF);
    ASSERT_NE(nullptr, pContact);
    // Two contacts went in, and zero following headers shows that a single dummy replaced both and
    // was not put in place of the first alone.
    EXPECT_EQ(0u, pContact->GetNbNextHeaders());
    CBlob blob;
    pContact->Serialize(blob);
    // A blob is not null-terminated, so the string is built from its pointer and size.
    EXPECT_EQ("<sip:uri.invalid>", std::string(reinterpret_cast<const char*>(blob.GetData()), blob.GetSize()));
}

TEST_F(GenericSvcTest, GenericOwnsEverythingButAck)
{
    // The context never hands out ISipCoreSvc: the service is asked directly.
    ISipCoreSvc* pCore = static_cast<CSipGenericSvc*>(m_pGeneric);
    IEComUnknown* pUnknown = m_pGeneric;
    for (const char* pszMethod : {"OPTIONS", "FOO", "BYE", "ACK"})
    {
        SRequest r;
        r.strMethod = pszMethod;
        CSipPacket* p = Parse(RequestText(r));
        // A method unknown to SIP such as FOO is claimed like any other. ACK is the exception,
        // which is why the one sent in ReceivedRequestsReachTheManagerOrAreRefused ends in
        // resFE_FAIL.
        EXPECT_EQ(std::string(pszMethod) == "ACK" ? ISipCoreSvc::eCANNOT_HANDLE : ISipCoreSvc::eOWNS_UNEXPECTED_PACKETS,
                  pCore->GetOwnerConfidenceLevel(*p))
            << pszMethod;
        p->Release();
    }
    // The Call-ID and tags match no request of ours: even a stray response is claimed.
    CSipPacket* pResponse = Parse(ResponseText(200, "c", "a", "b", "1 INFO"));
    EXPECT_EQ(ISipCoreSvc::eOWNS_UNEXPECTED_PACKETS, pCore->GetOwnerConfidenceLevel(*pResponse));
    pResponse->Release();
    ISipClientSvc* pClient = nullptr;
    // The generic service must not offer ISipClientSvc to a caller that asks for it. No reference
    // is obtained, so there is none to release.
    EXPECT_TRUE(QV_FAILED(pUnknown->QueryIf(&IID_ISipClientSvc, reinterpret_cast<void**>(&pClient))));
}
