// The request context over the real transaction manager and a recording transport: the sending
// pipeline, send outcomes and failover, events of responses and requests, CANCEL both ways and
// re-issue.
#include <gtest/gtest.h>

#include "Framework/ECom/EComUtils.h"
#include "SipStack/SipCore/ISipClientEventControl.h"
#include "SipStack/SipCore/ISipClientSvc.h"
#include "SipStack/SipCore/ISipClientTransaction.h"
#include "SipStack/SipCore/ISipServerEventControl.h"
#include "SipStack/SipParser/CSipHeader.h"
#include "SipStack/SipParser/CSipMessageBody.h"
#include "SipStack/SipParser/CToken.h"
#include "RequestContextTestSupport.h"

namespace
{
using namespace reqctx_test;
using VS = std::vector<std::string>;

template <typename I>
I* Query(ISipRequestContext* pContext, const SEComGuid& rIid)
{
    I* p = nullptr;
    EXPECT_EQ(resS_OK, pContext->QueryIf(&rIid, reinterpret_cast<void**>(&p)));
    return p;
}

TEST_F(RequestContextTest, RequestRunsCoreThenConnectionServicesThenItsTransactionAndItsResponseBecomesAnEvent)
{
    CCoreSvc& rOwner = Core("owner");
    CCoreSvc& rA = Core("a");
    CConnectionSvc& rX = Connection("x");
    CConnectionSvc& rY = Connection("y");
    ISipRequestContext* pContext = NewContext(rOwner, {&rA}, {&rX, &rY});
    ASSERT_EQ(resS_OK, SendRequest(*pContext, SRequest()));
    EXPECT_EQ((VS{"OPTIONS sip:bob@127.0.0.1:5060 SIP/2.0"}), m_transport.StartLines());
    EXPECT_EQ(
        (VS{"a update OPTIONS", "x update OPTIONS", "y update OPTIONS", "a ready OPTIONS", "owner ready OPTIONS"}),
        m_log);
    m_log.clear();

    Receive(ResponseText(SRequest(), 200));
    EXPECT_EQ((VS{"x success OPTIONS", "y success OPTIONS", "a received 200", "owner received 200", "a event 200"}),
              m_log);
    m_log.clear();
    ISipClientEventControl* pEvents = Query<ISipClientEventControl>(pContext, IID_ISipClientEventControl);
    EXPECT_EQ(resS_OK, pEvents->CallNextClientEvent());
    EXPECT_EQ(resFE_FAIL, pEvents->CallNextClientEvent());
    EXPECT_TRUE(Traced("Failed on the event list"));
    EXPECT_EQ(resS_OK, pEvents->ClearClientEvents());
    EXPECT_EQ((VS{"owner event 200"}), m_log);
    EXPECT_EQ(resFE_FAIL, pEvents->CallNextClientEvent());
    EXPECT_TRUE(Traced("Called when not processing events."));
    pEvents->ReleaseIfRef();

    const CSipPacket* pReceived = nullptr;
    pContext->GetLastPacketReceived(pReceived);
    ASSERT_NE(nullptr, pReceived);
    EXPECT_EQ("SIP/2.0 200 Reason", StartLine(*pReceived));
    pReceived->Release();
    EXPECT_EQ(rX.m_uReleased, 0u);
}

TEST_F(RequestContextTest, ServiceThatWaitsResumesWithTheNextServiceAndTheOwnerSends)
{
    CCoreSvc& rOwner = Core("owner");
    CCoreSvc& rA = Core("a");
    CCoreSvc& rB = Core("b");
    rA.m_resUpdate = resSW_SIPCORE_WAIT_ASYNC_RESPONSE;
    ISipRequestContext* pContext = NewContext(rOwner, {&rA, &rB}, {});
    ASSERT_EQ(resSW_SIPCORE_WAIT_ASYNC_RESPONSE, SendRequest(*pContext, SRequest()));
    EXPECT_EQ((VS{"a update OPTIONS"}), m_log);
    EXPECT_TRUE(m_transport.m_vecpSent.empty());
    rA.FinishUpdate(0);
    Pump();
    EXPECT_EQ((VS{"a update OPTIONS", "b update OPTIONS", "owner updated OPTIONS", "a ready OPTIONS", "b ready OPTIONS",
                  "owner ready OPTIONS"}),
              m_log);
    EXPECT_EQ(1u, m_transport.m_vecpSent.size());
}

// The owner hears a locally made 503 as a received response, whether the service failed after
// a wait or the owner left meanwhile (then without any call into the owner).
TEST_F(RequestContextTest, ServiceThatWaitsThenFailsGivesTheOwnerALocal503)
{
    for (bool bOwnerLeaves : {false, true})
    {
        SCOPED_TRACE(bOwnerLeaves ? "owner leaves" : "owner stays");
        m_log.clear();
        CCoreSvc& rOwner = Core("owner");
        CCoreSvc& rA = Core("a");
        CCoreSvc& rB = Core("b");
        CConnectionSvc& rX = Connection("x");
        rA.m_resUpdate = resSW_SIPCORE_WAIT_ASYNC_RESPONSE;
        ISipRequestContext* pContext = NewContext(rOwner, {&rA, &rB}, {&rX});
        ASSERT_EQ(resSW_SIPCORE_WAIT_ASYNC_RESPONSE, SendRequest(*pContext, SRequest()));
        if (bOwnerLeaves)
        {
            pContext->SetOwner(nullptr);
        }
        rA.FinishUpdate(bOwnerLeaves ? 0 : static_cast<int>(resFE_FAIL));
        Pump();
        EXPECT_TRUE(m_transport.m_vecpSent.empty());
        if (bOwnerLeaves)
        {
            EXPECT_EQ((VS{"a update OPTIONS", "b update OPTIONS"}), m_log);
            EXPECT_EQ(0u, rOwner.m_uRcs);
        }
        else
        {
            EXPECT_EQ(
                (VS{"a update OPTIONS", "a received 503L", "b received 503L", "owner received 503L", "a event 503L"}),
                m_log);
        }
        ISipClientEventControl* pEvents = Query<ISipClientEventControl>(pContext, IID_ISipClientEventControl);
        pEvents->ClearClientEvents();
        pEvents->ReleaseIfRef();
    }
}

TEST_F(RequestContextTest, SecondRequestOnOneContextIsRefused)
{
    CCoreSvc& rOwner = Core("owner");
    ISipRequestContext* pContext = NewContext(rOwner, {}, {});
    ASSERT_EQ(resS_OK, SendRequest(*pContext, SRequest()));
    SRequest second;
    second.strBranch = "z9hG4bK-rc2";
    EXPECT_EQ(resFE_INVALID_STATE, SendRequest(*pContext, second));
    EXPECT_TRUE(Traced("Already asynchronously updating a request"));
    // A response on a client context is refused too.
    CSipPacket* pRequest = Parse(RequestText(SRequest()));
    CSipPacket* pResponse =
        new CSipPacket(*pRequest, 200, "OK", CSipPacket::eDONT_COPY_RECORD_ROUTE, nullptr, nullptr, false);
    EXPECT_EQ(resFE_INVALID_STATE, pContext->UpdatePacket(*pResponse));
    EXPECT_TRUE(Traced("Attempting to update a response"));
    pResponse->Release();
    pRequest->Release();
    EXPECT_EQ(1u, m_transport.m_vecpSent.size());
}

TEST_F(RequestContextTest, TransportFailureWithASendAgainSendsThePacketOnceMore)
{
    CCoreSvc& rOwner = Core("owner");
    CConnectionSvc& rX = Connection("x");
    CConnectionSvc& rY = Connection("y");
    rY.m_uSendAgain = 1;
    ISipRequestContext* pContext = NewContext(rOwner, {}, {&rX, &rY});
    CSipPacket* pAck = Parse(RequestText(SRequest{"ACK"}));
    m_transport.m_nResult = static_cast<int>(resFE_FAIL);
    ASSERT_EQ(resS_OK, pContext->SendPacketThroughTransport(*pAck));
    m_transport.m_nResult = 0;
    Pump();
    EXPECT_EQ((VS{"x update ACK", "y update ACK", "owner ready ACK", "y failure ACK 80000001", "x failure ACK 80000001",
                  "x update ACK", "y update ACK", "owner ready ACK", "x success ACK", "y success ACK"}),
              m_log);
    EXPECT_EQ(2u, m_transport.m_vecpSent.size());
    // A retransmission skips the updates but still reports the outcome.
    m_log.clear();
    ASSERT_EQ(resS_OK, pContext->SendRetransmissionThroughTransport(*pAck));
    Pump();
    EXPECT_EQ((VS{"x success ACK", "y success ACK"}), m_log);
    pAck->Release();
}

// Gives each attempt a branch of its own, as the Via service does, so that a resend after a
// failover makes a new transaction: "<branch>-<attempt>".
class CBranchPerAttemptSvc : public CConnectionSvc
{
public:
    using CConnectionSvc::CConnectionSvc;
    QvResult UpdatePacket(ISipRequestContext& rContext, CSipPacket& rPacket) override
    {
        QvResult res = resS_OK;
        CSipHeader* pVia = rPacket.GetHeaderList().Get(eHDR_VIA, &res, 1);
        CToken* ptokBranch = pVia != nullptr ? pVia->GetParam("branch", CSipHeader::eCREATE, nullptr) : nullptr;
        if (ptokBranch != nullptr)
        {
            if (m_strBranch.empty())
            {
                m_strBranch = ptokBranch->CStr();
            }
            *ptokBranch = CString((m_strBranch + "-" + std::to_string(++m_uAttempts)).c_str());
            EXPECT_EQ(resS_OK, pVia->SetRawHeader(nullptr));
        }
        return CConnectionSvc::UpdatePacket(rContext, rPacket);
    }
    std::string m_strBranch;
    unsigned m_uAttempts = 0;
};

// A server's 503 sends the request on to the next target. When no later target answers (the
// resend fails, or times out) the owner hears that server's 503 with its Retry-After rather than
// a local failure; a later target's own answer is the one that counts.
TEST_F(RequestContextTest, ServersOwn503StandsWhenNoLaterTargetAnswers)
{
    enum ELater
    {
        eSEND_FAILS,
        eTIMES_OUT,
        eANSWERS_486
    };
    const char* const apszNames[] = {"send fails", "times out", "answers 486"};
    for (ELater eLater : {eSEND_FAILS, eTIMES_OUT, eANSWERS_486})
    {
        SCOPED_TRACE(apszNames[eLater]);
        m_log.clear();
        m_transport.Clear();
        CCoreSvc& rOwner = Core("owner");
        CBranchPerAttemptSvc* pX = new CBranchPerAttemptSvc(m_log, "x");
        m_vecpConnection.push_back(pX);
        CBranchPerAttemptSvc& rX = *pX;
        rX.m_uSendAgain = 1;
        ISipRequestContext* pContext = NewContext(rOwner, {}, {&rX});
        SRequest request;
        request.strBranch = "z9hG4bK-fo" + std::to_string(static_cast<int>(eLater));
        ASSERT_EQ(resS_OK, SendRequest(*pContext, request));
        SRequest first = request;
        first.strBranch += "-1";
        std::string strUnavailable = ResponseText(first, 503);
        strUnavailable.insert(strUnavailable.find("Content-Length"), "Retry-After: 30\r\n");
        m_transport.m_nResult = eLater == eSEND_FAILS ? static_cast<int>(resFE_FAIL) : 0;
        Receive(strUnavailable);
        m_transport.m_nResult = 0;
        EXPECT_EQ(2u, m_transport.m_vecpSent.size()) << "sent on to the next target";
        if (eLater == eANSWERS_486)
        {
            SRequest second = request;
            second.strBranch += "-2";
            Receive(ResponseText(second, 486));
        }
        else if (eLater == eTIMES_OUT)
        {
            RunUntil(m_pClock->GetMs() + 32000);
        }
        const std::string strFinal = eLater == eANSWERS_486 ? "486" : "503";
        EXPECT_EQ(1u, std::count(m_log.begin(), m_log.end(), "owner received " + strFinal))
            << ::testing::PrintToString(m_log);
        EXPECT_EQ(0u, std::count_if(
                          m_log.begin(), m_log.end(),
                          [](const std::string& r) { return r.rfind("owner received", 0) == 0 && r.back() == 'L'; }))
            << "no local answer";
        const CSipPacket* pReceived = nullptr;
        pContext->GetLastPacketReceived(pReceived);
        ASSERT_NE(nullptr, pReceived);
        EXPECT_EQ(eLater == eANSWERS_486 ? "<none>" : "30", sip_test::FirstHeaderText(*pReceived, eHDR_RETRY_AFTER));
        pReceived->Release();
        ISipClientEventControl* pEvents = Query<ISipClientEventControl>(pContext, IID_ISipClientEventControl);
        pEvents->ClearClientEvents();
        pEvents->ReleaseIfRef();
    }
}

// CANCEL asked before any response: held until the first 1xx, then sent with the INVITE's
// branch and CSeq number; with no final answer the request ends with a local 408 at 32 s.
TEST_F(RequestContextTest, CancelBeforeAnyResponseLeavesAfterTheFirstProvisionalAndTimesOutWith408)
{
    CCoreSvc& rOwner = Core("owner");
    ISipRequestContext* pContext = NewContext(rOwner, {}, {});
    SRequest invite{"INVITE", "z9hG4bK-inv1", 31};
    ASSERT_EQ(resS_OK, SendRequest(*pContext, invite));
    ISipClientTransaction* pTransaction = Query<ISipClientTransaction>(pContext, IID_ISipClientTransaction);
    EXPECT_EQ(resS_OK, pTransaction->CancelRequest(nullptr, nullptr));
    Pump();
    EXPECT_EQ(nullptr, m_transport.Last("CANCEL"));

    Receive(ResponseText(invite, 180));
    const CSipPacket* pCancel = m_transport.Last("CANCEL");
    ASSERT_NE(nullptr, pCancel);
    EXPECT_EQ("CANCEL sip:bob@127.0.0.1:5060 SIP/2.0", StartLine(*pCancel));
    EXPECT_EQ("SIP/2.0/UDP 127.0.0.1:5070;branch=z9hG4bK-inv1", sip_test::FirstHeaderText(*pCancel, eHDR_VIA));
    EXPECT_EQ("31 CANCEL", sip_test::FirstHeaderText(*pCancel, eHDR_CSEQ));
    EXPECT_EQ("rc-1@127.0.0.1", sip_test::FirstHeaderText(*pCancel, eHDR_CALL_ID));
    EXPECT_EQ(m_transport.m_vecpSent.size(), 2u);
    EXPECT_EQ(resFE_FAIL, pTransaction->CancelRequest(nullptr, nullptr));
    EXPECT_TRUE(Traced("Called in invalid state"));

    ISipClientEventControl* pEvents = Query<ISipClientEventControl>(pContext, IID_ISipClientEventControl);
    pEvents->ClearClientEvents();
    m_log.clear();
    RunUntil(31500);
    EXPECT_EQ(VS{}, m_log);
    RunUntil(32000);
    EXPECT_EQ((VS{"owner received 408L", "owner event 408L"}), m_log);
    pEvents->ClearClientEvents();
    pEvents->ReleaseIfRef();
    pTransaction->ReleaseIfRef();
}

TEST_F(RequestContextTest, FinalResponseBeforeAnyProvisionalMeansNoCancelIsEverSent)
{
    CCoreSvc& rOwner = Core("owner");
    ISipRequestContext* pContext = NewContext(rOwner, {}, {});
    SRequest invite{"INVITE", "z9hG4bK-inv2", 3};
    ASSERT_EQ(resS_OK, SendRequest(*pContext, invite));
    ISipClientTransaction* pTransaction = Query<ISipClientTransaction>(pContext, IID_ISipClientTransaction);
    EXPECT_EQ(resS_OK, pTransaction->CancelRequest(nullptr, nullptr));
    Receive(ResponseText(invite, 486));
    RunUntil(40000);
    m_log.erase(m_log.begin());
    EXPECT_EQ(nullptr, m_transport.Last("CANCEL"));
    EXPECT_EQ((VS{"owner received 486", "owner event 486"}), m_log);
    EXPECT_EQ(resFE_FAIL, pTransaction->CancelRequest(nullptr, nullptr));
    EXPECT_TRUE(Traced("Final response already received"));
    ISipClientEventControl* pEvents = Query<ISipClientEventControl>(pContext, IID_ISipClientEventControl);
    pEvents->ClearClientEvents();
    pEvents->ReleaseIfRef();
    pTransaction->ReleaseIfRef();
}

TEST_F(RequestContextTest, ResponseArrivingWhileEventsAreOpenIsHeldUntilTheyAreCleared)
{
    CCoreSvc& rOwner = Core("owner");
    ISipRequestContext* pContext = NewContext(rOwner, {}, {});
    SRequest invite{"INVITE", "z9hG4bK-inv3", 4};
    ASSERT_EQ(resS_OK, SendRequest(*pContext, invite));
    m_log.clear();
    Receive(ResponseText(invite, 180));
    Receive(ResponseText(invite, 183));
    Receive(ResponseText(invite, 200));
    EXPECT_EQ((VS{"owner received 180", "owner event 180"}), m_log);
    ISipClientEventControl* pEvents = Query<ISipClientEventControl>(pContext, IID_ISipClientEventControl);
    pEvents->ClearClientEvents();
    EXPECT_EQ((VS{"owner received 180", "owner event 180", "owner received 183", "owner event 183"}), m_log);
    pEvents->ClearClientEvents();
    pEvents->ClearClientEvents();
    EXPECT_EQ((VS{"owner received 180", "owner event 180", "owner received 183", "owner event 183",
                  "owner received 200", "owner event 200"}),
              m_log);
    pEvents->ClearClientEvents();
    pEvents->ReleaseIfRef();
    // Let the INVITE transaction end.
    RunUntil(40000);
}

// The owner leaving a client context ends its transaction without any report: a late answer
// from the peer reaches nobody.
TEST_F(RequestContextTest, OwnerLeavingEndsTheClientTransactionSilently)
{
    CCoreSvc& rOwner = Core("owner");
    CConnectionSvc& rX = Connection("x");
    ISipRequestContext* pContext = NewContext(rOwner, {}, {&rX});
    SRequest invite{"INVITE", "z9hG4bK-inv5", 6};
    ASSERT_EQ(resS_OK, SendRequest(*pContext, invite));
    Receive(ResponseText(invite, 180));
    ISipClientEventControl* pEvents = Query<ISipClientEventControl>(pContext, IID_ISipClientEventControl);
    pEvents->ClearClientEvents();
    pEvents->ReleaseIfRef();
    const unsigned uTransactions = m_pMgr->GetTransactionCount();
    pContext->SetOwner(nullptr);
    EXPECT_EQ(0u, rOwner.m_uRcs);
    EXPECT_EQ(uTransactions - 1, m_pMgr->GetTransactionCount());
    m_log.clear();
    EXPECT_NE(0, Receive(ResponseText(invite, 200)));
    EXPECT_EQ(VS{}, m_log);
    // Nothing left to end.
    EXPECT_EQ(resS_OK, pContext->Terminate());
}

// Terminate cancels an INVITE (once), ends any other request with a local 408, and answers a
// received request 487.
TEST_F(RequestContextTest, TerminateCancelsAnInviteAndTimesOutOtherRequests)
{
    CCoreSvc& rOwner = Core("owner");
    ISipRequestContext* pInvite = NewContext(rOwner, {}, {});
    SRequest invite{"INVITE", "z9hG4bK-inv6", 8};
    ASSERT_EQ(resS_OK, SendRequest(*pInvite, invite));
    Receive(ResponseText(invite, 183));
    ISipClientEventControl* pEvents = Query<ISipClientEventControl>(pInvite, IID_ISipClientEventControl);
    pEvents->ClearClientEvents();
    pEvents->ReleaseIfRef();
    EXPECT_EQ(resS_OK, pInvite->Terminate());
    Pump();
    EXPECT_NE(nullptr, m_transport.Last("CANCEL"));
    EXPECT_EQ(resS_OK, pInvite->Terminate());
    ISipRequestContext* pOptions = NewContext(rOwner, {}, {});
    m_log.clear();
    ASSERT_EQ(resS_OK, SendRequest(*pOptions, SRequest{"OPTIONS", "z9hG4bK-opt6", 9}));
    pOptions->Terminate();
    EXPECT_EQ((VS{"owner ready OPTIONS", "owner received 408L", "owner event 408L"}), m_log);
}

class CClientSvc : public ISipClientSvc
{
public:
    QvResult QueryIf(const SEComGuid*, void**) override { return resFE_FAIL; }
    unsigned AddIfRef() override { return ++m_uRefs; }
    unsigned ReleaseIfRef() override { return --m_uRefs; }
    QvResult SendRequest(void* opqApplication, const CToken& rMethod, CHeaderList* pExtraHeaders,
                         CSipMessageBody* pBody, void* opqService, ISipClientTransaction*& rpTransaction,
                         CSipPacket** ppPacket, ISipForkedDialogGrouperMgr* pMgr, const CToken* pMethod) override
    {
        m_strCall = std::string(rMethod.CStr()) +
                    " app=" + std::to_string(reinterpret_cast<uintptr_t>(opqApplication)) +
                    " svc=" + std::to_string(reinterpret_cast<uintptr_t>(opqService)) +
                    " headers=" + (pExtraHeaders != nullptr ? "yes" : "no") +
                    (ppPacket == nullptr && pMgr == nullptr && pMethod == nullptr ? "" : " grouper");
        delete pExtraHeaders;
        delete pBody;
        rpTransaction = nullptr;
        return m_resSend;
    }
    void ClearReIssueData(void* opqService) override
    {
        m_strCleared = std::to_string(reinterpret_cast<uintptr_t>(opqService));
    }
    unsigned m_uRefs = 1;
    std::string m_strCall;
    std::string m_strCleared;
    QvResult m_resSend = resS_OK;
};

TEST_F(RequestContextTest, ReIssueAfterAFinalResponseOnlyCallsTheStoredClientService)
{
    CCoreSvc& rOwner = Core("owner");
    ISipRequestContext* pContext = NewContext(rOwner, {}, {});
    CClientSvc svc;
    CHeaderList headers;
    pContext->StoreReIssueData(svc, CToken(CToken::eCS_SIP_HEADER, "INVITE"), &headers, nullptr,
                               reinterpret_cast<void*>(9));
    EXPECT_EQ(2u, svc.m_uRefs);
    SRequest invite{"INVITE", "z9hG4bK-inv4", 5};
    ASSERT_EQ(resS_OK, SendRequest(*pContext, invite));
    ISipClientEventControl* pEvents = Query<ISipClientEventControl>(pContext, IID_ISipClientEventControl);
    ISipClientTransaction* pNew = nullptr;
    EXPECT_EQ(resFE_FAIL, pEvents->ReIssueRequest(reinterpret_cast<void*>(3), pNew));
    Receive(ResponseText(invite, 180));
    EXPECT_EQ(resFE_FAIL, pEvents->ReIssueRequest(reinterpret_cast<void*>(3), pNew));
    EXPECT_TRUE(Traced("Called while in bad state"));
    pEvents->ClearClientEvents();
    Receive(ResponseText(invite, 401));
    svc.m_resSend = resFE_INVALID_ARGUMENT;
    EXPECT_EQ(resFE_INVALID_ARGUMENT, pEvents->ReIssueRequest(reinterpret_cast<void*>(3), pNew));
    EXPECT_EQ("INVITE app=3 svc=9 headers=yes", svc.m_strCall);
    EXPECT_TRUE(Traced("SendRequest failed on the m_pClientSvc"));
    pEvents->ReleaseIfRef();
    // Dropping the context gives the service back.
    m_vecpContexts.clear();
    pContext->ReleaseIfRef();
    Pump(20);
    EXPECT_EQ(1u, svc.m_uRefs);
    EXPECT_EQ("0", svc.m_strCleared);
    RunUntil(40000);
}

// Aggregates a request context as the user agent's components do; counts the live ones.
class CAggregator : public CEComUnknown, public IEComUnknown
{
public:
    CAggregator() : CEComUnknown(nullptr)
    {
        ++ms_uLive;
        EXPECT_EQ(resS_OK, CreateEComInstance(&CLSID_CSipRequestContext, static_cast<IEComUnknown*>(this),
                                              &IID_IEComUnknown, reinterpret_cast<void**>(&m_pInner)));
    }
    ~CAggregator() override { --ms_uLive; }
    ECOM_OWN_UNKNOWN_METHODS
    QvResult NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface) override
    {
        if (IsEqualSEComGuid(pIid, &IID_IEComUnknown) || m_pInner == nullptr)
        {
            return CEComUnknown::NonDelegatingQueryIf(pIid, ppInterface);
        }
        return m_pInner->QueryIf(pIid, ppInterface);
    }
    void UninitializeInstance(bool* pbDeleteThis) override
    {
        CEComUnknown::UninitializeInstance(pbDeleteThis);
        IEComUnknown* pInner = m_pInner;
        m_pInner = nullptr;
        pInner->ReleaseIfRef();
    }
    // Borrowed: valid while the aggregator lives.
    ISipRequestContext* Context()
    {
        ISipRequestContext* pContext = nullptr;
        m_pInner->QueryIf(&IID_ISipRequestContext, reinterpret_cast<void**>(&pContext));
        pContext->ReleaseIfRef();
        return pContext;
    }

    static inline unsigned ms_uLive = 0;

private:
    IEComUnknown* m_pInner = nullptr;
};

// A received INVITE: its events are called, the responses given back to back leave in order,
// an incoming CANCEL is answered 200 and reaches the owner unless muted.
class ServerContextTest : public RequestContextTest
{
protected:
    ISipRequestContext* Serve(CCoreSvc& rOwner, const SRequest& r)
    {
        ISipRequestContext* pContext = NewContext(rOwner, {}, {});
        m_pRequest = Parse(RequestText(r));
        EXPECT_EQ(resS_OK, pContext->CreateServerTransaction(ISipTransactionMgr::eSERVER_WITH_MERGED_REQUEST_DETECTION,
                                                             *m_pRequest));
        pContext->ProcessEvents(*m_pRequest);
        Pump();
        return pContext;
    }
    void TearDown() override
    {
        if (m_pRequest != nullptr)
        {
            m_pRequest->Release();
        }
        RequestContextTest::TearDown();
    }
    CSipPacket* m_pRequest = nullptr;
};

TEST_F(ServerContextTest, ResponsesGivenBackToBackLeaveInOrder)
{
    CCoreSvc& rOwner = Core("owner");
    m_transport.m_bHoldResults = true;
    ISipRequestContext* pContext = Serve(rOwner, SRequest{"INVITE", "z9hG4bK-s1", 1});
    EXPECT_EQ((VS{"owner received INVITE", "owner event INVITE"}), m_log);
    ISipServerEventControl* pServer = Query<ISipServerEventControl>(pContext, IID_ISipServerEventControl);
    EXPECT_EQ(resS_OK, pServer->SendResponse(180, "Ringing", nullptr, nullptr));
    EXPECT_EQ(resSW_SIPCORE_WAIT_ASYNC_RESPONSE, pServer->SendResponse(200, "OK", nullptr, nullptr));
    Pump();
    EXPECT_EQ((VS{"SIP/2.0 180 Ringing"}), m_transport.StartLines());
    m_transport.ReleaseHeld(0);
    Pump();
    EXPECT_EQ((VS{"SIP/2.0 180 Ringing", "SIP/2.0 200 OK"}), m_transport.StartLines());
    // A final response was started: no other one.
    EXPECT_EQ(resFE_FAIL, pServer->SendResponse(486, nullptr, nullptr, nullptr));
    EXPECT_TRUE(Traced("Cannot send response"));
    m_transport.m_bHoldResults = false;
    m_transport.ReleaseHeld(0);
    pServer->ReleaseIfRef();
    Receive(RequestText(SRequest{"ACK", "z9hG4bK-s1", 1}));
    RunUntil(40000);
}

// The owner leaving while a response waits behind another: the waiting one is dropped without
// any call into the owner.
TEST_F(ServerContextTest, ResponseQueuedWhenTheOwnerLeavesIsDroppedWithoutTheOwner)
{
    CCoreSvc& rOwner = Core("owner");
    m_transport.m_bHoldResults = true;
    ISipRequestContext* pContext = Serve(rOwner, SRequest{"INVITE", "z9hG4bK-q1", 1});
    ISipServerEventControl* pServer = Query<ISipServerEventControl>(pContext, IID_ISipServerEventControl);
    EXPECT_EQ(resS_OK, pServer->SendResponse(180, "Ringing", nullptr, nullptr));
    EXPECT_EQ(resSW_SIPCORE_WAIT_ASYNC_RESPONSE, pServer->SendResponse(200, "OK", nullptr, nullptr));
    pServer->ReleaseIfRef();
    Pump();
    pContext->SetOwner(nullptr);
    m_log.clear();
    m_transport.m_bHoldResults = false;
    m_transport.ReleaseHeld(0);
    Pump();
    EXPECT_EQ((VS{"SIP/2.0 180 Ringing"}), m_transport.StartLines());
    EXPECT_EQ(VS{}, m_log);
    EXPECT_EQ(0u, rOwner.m_uRcs);
    RunUntil(40000);
}

TEST_F(ServerContextTest, IncomingCancelIsAnsweredAndReachesTheOwnerUnlessMuted)
{
    for (bool bMute : {false, true})
    {
        SCOPED_TRACE(bMute ? "muted" : "not muted");
        m_log.clear();
        m_transport.Clear();
        CCoreSvc& rOwner = Core("owner");
        SRequest invite{"INVITE", bMute ? "z9hG4bK-c2" : "z9hG4bK-c1", 1};
        ISipRequestContext* pContext = Serve(rOwner, invite);
        pContext->MuteIncomingCancel(bMute);
        SRequest cancel = invite;
        cancel.strMethod = "CANCEL";
        Receive(RequestText(cancel));
        EXPECT_EQ(1u, m_transport.StartLines().size());
        ASSERT_NE(nullptr, m_transport.Last("SIP/2.0 200 OK"));
        EXPECT_EQ("1 CANCEL", sip_test::FirstHeaderText(*m_transport.Last("SIP/2.0 200"), eHDR_CSEQ));
        EXPECT_EQ(bMute ? (VS{"owner received INVITE", "owner event INVITE"})
                        : (VS{"owner received INVITE", "owner event INVITE", "owner cancelled CANCEL"}),
                  m_log);
        ISipServerEventControl* pServer = Query<ISipServerEventControl>(pContext, IID_ISipServerEventControl);
        EXPECT_EQ(resS_OK, pServer->SendResponse(487, "Request Terminated", nullptr, nullptr));
        pServer->ReleaseIfRef();
        Pump();
        EXPECT_NE(nullptr, m_transport.Last("SIP/2.0 487"));
        m_pRequest->Release();
        m_pRequest = nullptr;
        RunUntil(m_pClock->GetMs() + 40000);
    }
}

// A request arriving while the events of the previous one are open is held and replayed once
// that list is finished: it is not lost.
TEST_F(ServerContextTest, RequestHeldWhileEventsAreOpenIsReplayedWhenTheyEnd)
{
    CCoreSvc& rOwner = Core("owner");
    ISipRequestContext* pContext = Serve(rOwner, SRequest{"INVITE", "z9hG4bK-h1", 1});
    CSipPacket* pPrack = Parse(RequestText(SRequest{"PRACK", "z9hG4bK-h2", 2}));
    pContext->ProcessEvents(*pPrack);
    Pump();
    EXPECT_EQ((VS{"owner received INVITE", "owner event INVITE"}), m_log);
    pContext->ClearEvents();
    Pump();
    EXPECT_EQ((VS{"owner received INVITE", "owner event INVITE", "owner received PRACK", "owner event PRACK"}), m_log);
    pContext->ClearEvents();
    pPrack->Release();
    ISipServerEventControl* pServer = Query<ISipServerEventControl>(pContext, IID_ISipServerEventControl);
    EXPECT_EQ(resS_OK, pServer->SendResponse(486, nullptr, nullptr, nullptr));
    pServer->ReleaseIfRef();
    Pump();
    Receive(RequestText(SRequest{"ACK", "z9hG4bK-h1", 1}));
    RunUntil(40000);
}

// Two PRACKs held behind the INVITE; the owner ends the events of the first one as soon as it is
// replayed, which posts the replay of the second from inside the first: that replay holds the
// context of its own until it runs, even when every other holder lets go meanwhile.
TEST_F(ServerContextTest, AReplayPostedDuringAReplayHoldsTheContextUntilItRuns)
{
    CCoreSvc& rOwner = Core("owner");
    ISipRequestContext* pContext = Serve(rOwner, SRequest{"INVITE", "z9hG4bK-r1", 1});
    CSipPacket* apPrack[] = {Parse(RequestText(SRequest{"PRACK", "z9hG4bK-r2", 2})),
                             Parse(RequestText(SRequest{"PRACK", "z9hG4bK-r3", 3}))};
    for (CSipPacket* pPrack : apPrack)
    {
        pContext->ProcessEvents(*pPrack);
        pPrack->Release();
    }
    rOwner.m_fnOnEvent = [](ISipRequestContext& rContext, const CSipPacket& rPacket) {
        if (Describe(rPacket) == "PRACK")
        {
            rContext.ClearEvents();
        }
    };
    const auto Holders = [pContext] {
        const unsigned uCount = pContext->AddIfRef();
        pContext->ReleaseIfRef();
        return uCount - 1;
    };
    // Its own, the test's, the server transaction's and the open events'.
    EXPECT_EQ(4u, Holders());
    pContext->ClearEvents();
    EXPECT_EQ(4u, Holders()) << "the events are closed and the first replay is posted";
    // One turn: the first replay runs and posts the second.
    Pump(1);
    EXPECT_EQ((VS{"owner received INVITE", "owner event INVITE", "owner received PRACK", "owner event PRACK"}), m_log);
    EXPECT_EQ(4u, Holders()) << "the second replay holds the context as the first did";

    // Every other holder lets go; the queued replay then runs on a live context, which goes after.
    m_vecpContexts.erase(std::find(m_vecpContexts.begin(), m_vecpContexts.end(), pContext));
    pContext->SetOwner(nullptr);
    pContext->ReleaseIfRef();
    Pump();
    EXPECT_TRUE(Traced("No owner for held packet"));
    EXPECT_EQ(0u, CSipRequestContext::ms_uReqCtxCount.load());
}
}  // namespace

namespace
{
// Terminate answers a received request 487; a request left unanswered has its server
// transaction ended by the transaction layer's shutdown, which gives back the context's
// reference (the fixture checks that no context is left).
TEST_F(ServerContextTest, TerminateAnswers487AndUnansweredContextsGoAtShutdown)
{
    CCoreSvc& rOwner = Core("owner");
    ISipRequestContext* pContext = Serve(rOwner, SRequest{"INVITE", "z9hG4bK-u1", 1});
    EXPECT_EQ((VS{"owner received INVITE", "owner event INVITE"}), m_log);
    EXPECT_EQ(resS_OK, pContext->Terminate());
    Pump();
    EXPECT_NE(nullptr, m_transport.Last("SIP/2.0 487"));
    m_pRequest->Release();
    Serve(rOwner, SRequest{"INVITE", "z9hG4bK-u2", 2});
    EXPECT_EQ((VS{"owner received INVITE", "owner event INVITE", "owner ready 487", "owner received INVITE",
                  "owner event INVITE"}),
              m_log);
}
}  // namespace

// The object that aggregates a server context lets go while its response is being sent: the
// response on its way, and its resend after a failure, keep that object (the target of every
// reference taken through the context) until the outcome.
// A transport lagging behind a flood reports a response's outcome only after its transaction
// ended at timer J: the ended transaction reports nothing any more, so the context gives the
// send up then instead of holding itself (and the stack's shutdown) for ever.
TEST_F(ServerContextTest, ResponseStillOnItsWayWhenItsTransactionEndsIsGivenUp)
{
    CCoreSvc& rOwner = Core("owner");
    CAggregator* pOuter = new CAggregator();
    ISipRequestContext* pContext = pOuter->Context();
    pContext->SetOwner(&rOwner);
    m_pRequest = Parse(RequestText(SRequest{"OPTIONS", "z9hG4bK-lag", 4}));
    ASSERT_EQ(resS_OK, pContext->CreateServerTransaction(ISipTransactionMgr::eSERVER_WITH_MERGED_REQUEST_DETECTION,
                                                         *m_pRequest));
    pContext->ProcessEvents(*m_pRequest);
    m_transport.m_bHoldResults = true;
    ISipServerEventControl* pServer = Query<ISipServerEventControl>(pContext, IID_ISipServerEventControl);
    EXPECT_EQ(resS_OK, pServer->SendResponse(200, "OK", nullptr, nullptr));
    pServer->ReleaseIfRef();
    pContext->SetOwner(nullptr);
    pOuter->ReleaseIfRef();
    Pump();
    EXPECT_EQ(1u, CAggregator::ms_uLive) << "held by the response on its way";
    RunUntil(40000);
    EXPECT_EQ(0u, CAggregator::ms_uLive) << "let go with its transaction";
    m_transport.m_bHoldResults = false;
    m_transport.ReleaseHeld(0);
    Pump(20);
    EXPECT_EQ(0u, CAggregator::ms_uLive);
}

TEST_F(ServerContextTest, ResponseOnItsWayKeepsTheAggregatingObjectUntilItsOutcome)
{
    CCoreSvc& rOwner = Core("owner");
    CConnectionSvc& rX = Connection("x");
    rX.m_uSendAgain = 1;
    rX.m_bReferencesContext = true;
    CAggregator* pOuter = new CAggregator();
    ISipRequestContext* pContext = pOuter->Context();
    pContext->SetOwner(&rOwner);
    pContext->GetConnectionSvcVector().push_back(&rX);
    m_pRequest = Parse(RequestText(SRequest{"OPTIONS", "z9hG4bK-agg", 3}));
    ASSERT_EQ(resS_OK, pContext->CreateServerTransaction(ISipTransactionMgr::eSERVER_WITH_MERGED_REQUEST_DETECTION,
                                                         *m_pRequest));
    pContext->ProcessEvents(*m_pRequest);
    m_transport.m_bHoldResults = true;
    ISipServerEventControl* pServer = Query<ISipServerEventControl>(pContext, IID_ISipServerEventControl);
    EXPECT_EQ(resS_OK, pServer->SendResponse(500, "Oops", nullptr, nullptr));
    pServer->ReleaseIfRef();
    pContext->SetOwner(nullptr);
    pOuter->ReleaseIfRef();
    Pump();
    EXPECT_EQ(1u, CAggregator::ms_uLive) << "held by the response on its way";
    m_transport.ReleaseHeld(static_cast<int>(resFE_FAIL));
    Pump();
    EXPECT_EQ(1u, CAggregator::ms_uLive) << "held by the resend";
    m_transport.m_bHoldResults = false;
    m_transport.ReleaseHeld(0);
    Pump(20);
    EXPECT_EQ(0u, CAggregator::ms_uLive) << "let go with the outcome";
    EXPECT_EQ((VS{"owner received OPTIONS", "owner event OPTIONS", "x update 500", "owner ready 500",
                  "x failure 500 80000001", "x update 500", "x success 500"}),
              m_log);
    // The context itself ends with its server transaction.
    RunUntil(40000);
    EXPECT_EQ(1u, rX.m_uReleased);
}
