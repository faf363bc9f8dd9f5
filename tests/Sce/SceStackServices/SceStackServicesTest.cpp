// The engine's two stack services inside a SIP context: the packet observer reports every
// packet, the challenge reporter only 401 and 407; without a manager responses pass straight on.
#include <string>
#include <vector>

#include "Framework/ECom/CEComUnknown.h"
#include "Sce/SceStackServices/ISipGenericClientAuthenticationSvc.h"
#include "Sce/SceStackServices/ISipPacketObserverSvc.h"
#include "SipStack/SipCore/CSipContext.h"
#include "SipStack/SipCore/CSipCoreEventList.h"
#include "SipStack/SipCore/ISipClientEventControl.h"
#include "SipStack/SipCore/ISipContext.h"
#include "SipStack/SipCore/ISipCoreSvc.h"
#include "SipStack/SipCore/ISipReqCtxCoreSvc.h"
#include "SipStack/SipCore/ISipRequestContext.h"
#include "SipStack/SipCore/ISipServerEventControl.h"
#include "SipStack/SipParser/CSipPacket.h"
#include "SipStack/SipParser/CSipStatusLine.h"
#include "support/SceEngineHarness.h"

namespace
{
using sce_test::CSceEngineHarness;

// The request context and the manager both write here, so one list shows what happened and in
// which order across the two.
std::vector<std::string> g_vecLog;

// Only what the services use of a request context: its event controls.
class CReqCtx : public CEComUnknown,
                public ISipRequestContext,
                public ISipClientEventControl,
                public ISipServerEventControl
{
public:
    // The null argument means there is no outer object, so the context handles its own reference
    // count and interface queries.
    CReqCtx() : CEComUnknown(nullptr) {}
    ECOM_OWN_UNKNOWN_METHODS
    QvResult NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface) override
    {
        // The services reach the event controls through this query. The casts matter because, with
        // several base classes, each interface has its own address inside the object. An
        // identifier other than these two goes to the base class.
        if (IsEqualSEComGuid(pIid, &IID_ISipClientEventControl))
        {
            *ppInterface = static_cast<ISipClientEventControl*>(this);
        }
        else if (IsEqualSEComGuid(pIid, &IID_ISipServerEventControl))
        {
            *ppInterface = static_cast<ISipServerEventControl*>(this);
        }
        else
        {
            return CEComUnknown::NonDelegatingQueryIf(pIid, ppInterface);
        }
        // The pointer handed out carries a reference, which the one who asked for it has to
        // release.
        NonDelegatingAddIfRef();
        return resS_OK;
    }
    // ISipClientEventControl
    QvResult CallNextClientEvent() override
    {
        // The call is only logged and does not run the next event. Receive drives the queue
        // itself, so the event of the second service still gets its turn.
        g_vecLog.push_back("next");
        return resS_OK;
    }
    QvResult ReIssueRequest(void*, ISipClientTransaction*&) override { return resFE_FAIL; }
    QvResult ClearClientEvents() override { return resS_OK; }
    // ISipServerEventControl
    QvResult SendResponse(unsigned int uCode, const char*, CHeaderList*, CSipMessageBody*) override
    {
        // Logging the status code makes any response a service sends visible. The test without a
        // manager relies on this when it expects an empty log.
        g_vecLog.push_back("respond " + std::to_string(uCode));
        return resS_OK;
    }
    // Shared by both controls and the request context.
    void* GetOpaque() override { return nullptr; }
    void SetOpaque(void*) override {}
    // ISipRequestContext: not used by the services.
    QvResult Initialize(IEComUnknown*) override { return resFE_FAIL; }
    QvResult UpdatePacket(CSipPacket&) override { return resFE_FAIL; }
    void OnPacketUpdated(int, CSipPacket&) override {}
    QvResult EnableForkedDialogGrouper(ISipForkedDialogGrouperMgr&, IPrivateSipContext&, const CToken*) override
    {
        return resFE_FAIL;
    }
    QvResult SendPacketThroughTransaction(CSipPacket&) override { return resFE_FAIL; }
    QvResult SendPacketThroughTransport(CSipPacket&) override { return resFE_FAIL; }
    QvResult SendRetransmissionThroughTransport(CSipPacket&) override { return resFE_FAIL; }
    void ProcessEvents(const CSipPacket&) override {}
    QvResult CreateServerTransaction(ISipTransactionMgr::ETransactionRole, const CSipPacket&) override
    {
        return resFE_FAIL;
    }
    void SetOwner(ISipReqCtxCoreSvc*) override {}
    void StoreReIssueData(ISipClientSvc&, const CToken&, CHeaderList*, CSipMessageBody*, void*) override {}
    // This and the next method return references, so the vectors have to be members even though
    // they stay empty.
    std::vector<ISipReqCtxCoreSvc*>& GetCoreSvcVector() override { return m_vecCore; }
    std::vector<ISipReqCtxConnectionSvc*>& GetConnectionSvcVector() override { return m_vecConnection; }
    void ClearEvents() override {}
    void MuteIncomingCancel(bool) override {}
    void SetTransactionStatistics(ISipTransactionStatistics*) override {}
    QvResult Terminate() override { return resS_OK; }
    const CSipPacket* GetLastPacketSent() override { return nullptr; }
    void GetLastPacketReceived(const CSipPacket*& rp) override { rp = nullptr; }

    std::vector<ISipReqCtxCoreSvc*> m_vecCore;
    std::vector<ISipReqCtxConnectionSvc*> m_vecConnection;
};

// One object serves as manager for both services. Its callbacks only log and do not pass the event
// on, so "next" in the log can come only from a service acting by itself.
class CMgr : public ISipPacketObserverSvcMgr, public ISipGenericClientAuthenticationMgr
{
public:
    void EvRequestReceived(ISipPacketObserverSvc*, ISipServerEventControl*, const CSipPacket& r) override
    {
        g_vecLog.push_back(std::string("request ") + r.GetRequestLine()->GetMethodToken().CStr());
    }
    void EvResponseReceived(ISipPacketObserverSvc*, ISipClientEventControl*, const CSipPacket& r) override
    {
        g_vecLog.push_back("response " + std::to_string(r.GetStatusLine()->GetStatusCode()));
    }
    void EvChallenged(ISipGenericClientAuthenticationSvc*, ISipClientEventControl*, const CSipPacket& r) override
    {
        g_vecLog.push_back("challenged " + std::to_string(r.GetStatusLine()->GetStatusCode()));
    }
};

// The packet is returned with one reference, which Receive gives back. The checks are EXPECT and
// not ASSERT because an ASSERT can be used only in a function that returns nothing.
CSipPacket* Parse(const std::string& rstrText)
{
    CSipPacket* pPacket = new CSipPacket();
    const char* pc = rstrText.c_str();
    EXPECT_TRUE(QV_SUCCEEDED(pPacket->AppendRawData(pc, rstrText.c_str() + rstrText.size())));
    EXPECT_TRUE(QV_SUCCEEDED(pPacket->CommitRawDataList(nullptr)));
    return pPacket;
}

// The code is the only part that varies, so a difference between two runs must come from the
// status code and not from another header.
std::string Response(unsigned uCode)
{
    return "SIP/2.0 " + std::to_string(uCode) +
           " X\r\nVia: SIP/2.0/UDP 127.0.0.1;branch=z9hG4bK-1\r\nFrom: <sip:a@x>;tag=1\r\nTo: <sip:b@x>\r\n"
           "Call-ID: c\r\nCSeq: 1 REGISTER\r\nContent-Length: 0\r\n\r\n";
}

class SceStackServicesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The log is global and outlives a single fixture, so entries of an earlier test have to
        // go first.
        g_vecLog.clear();
        // A fatal failure inside the harness would only leave the harness function. This macro
        // makes it end SetUp too, before a context is created on an engine that isn't running.
        ASSERT_NO_FATAL_FAILURE(m_engine.SetUp());
        ASSERT_EQ(resS_OK, CreateEComInstance(&CLSID_CSipContext, nullptr, &IID_IPrivateSipContext,
                                              reinterpret_cast<void**>(&m_pContext)));
        // The services must be attached before their interfaces are queried below, since the
        // context offers these through them. The observer goes first, and its report is also the
        // first in the expected logs.
        ASSERT_EQ(resS_OK, m_pContext->AttachService(&CLSID_CSipPacketObserverSvc));
        ASSERT_EQ(resS_OK, m_pContext->AttachService(&CLSID_CSipGenericClientAuthenticationSvc));
        ASSERT_EQ(resS_OK, m_pContext->QueryIf(&IID_ISipPacketObserverSvc, reinterpret_cast<void**>(&m_pObserver)));
        ASSERT_EQ(resS_OK,
                  m_pContext->QueryIf(&IID_ISipGenericClientAuthenticationSvc, reinterpret_cast<void**>(&m_pAuth)));
    }
    void TearDown() override
    {
        // The references from the two queries are released first, then the context is cleared and
        // released. The engine comes last because the other objects live on it.
        m_pAuth->ReleaseIfRef();
        m_pObserver->ReleaseIfRef();
        m_pContext->Clear();
        m_pContext->ReleaseIfRef();
        m_engine.TearDown();
    }
    // What the services make of one received packet: their events queued, then run in order.
    void Receive(const std::string& rstrText)
    {
        CSipPacket* pPacket = Parse(rstrText);
        std::vector<ISipReqCtxCoreSvc*> vecpServices;
        // The context picks the services that want to see this packet. They come with references,
        // which are given back at the end.
        m_pContext->GetReqCtxCoreSvc(*pPacket, ISipCoreSvc::eRECEIVED, vecpServices);
        CReqCtx* pReqCtx = new CReqCtx();
        CSipCoreEventList events;
        events.Initialize(*pReqCtx, *pPacket);
        for (ISipReqCtxCoreSvc* p : vecpServices)
        {
            // At this point the services only queue events; nothing is logged until the queue
            // runs.
            p->OnPacketReceived(*pReqCtx, *pPacket, events);
        }
        // The loop goes on until the queue is empty because neither the request context nor the
        // manager moves it forward.
        while (events.GetEventCount() != 0)
        {
            events.CallNextEvent();
        }
        // The event list was initialised with the request context and the packet, so it is
        // finalized while both, and the services, still exist.
        events.Finalize();
        for (ISipReqCtxCoreSvc* p : vecpServices)
        {
            p->ReleaseRcsRef();
        }
        // This gives back the reference the context was created with; it is not deleted directly
        // because a service may have held one as well.
        pReqCtx->NonDelegatingReleaseIfRef();
        pPacket->Release();
    }

    CSceEngineHarness m_engine;
    IPrivateSipContext* m_pContext = nullptr;
    ISipPacketObserverSvc* m_pObserver = nullptr;
    ISipGenericClientAuthenticationSvc* m_pAuth = nullptr;
    // The manager is a member of the fixture, so it is still alive when TearDown releases the
    // services that were given its address.
    CMgr m_mgr;
};

// The same manager is set on both services. A 401 or 407 reaches it twice, from the observer and
// then from the challenge reporter, while 403 shows that other failure codes are not treated as
// challenges.
TEST_F(SceStackServicesTest, OnlyChallengesAreReportedAsChallengesAndEveryPacketIsObserved)
{
    ASSERT_EQ(resS_OK, m_pObserver->SetManager(&m_mgr));
    ASSERT_EQ(resS_OK, m_pAuth->SetManager(&m_mgr));
    struct SCase
    {
        unsigned uCode;
        std::vector<std::string> vecExpected;
    };
    const SCase astCases[] = {
        {401, {"response 401", "challenged 401"}},
        {407, {"response 407", "challenged 407"}},
        {403, {"response 403"}},
        {200, {"response 200"}},
    };
    for (const SCase& r : astCases)
    {
        // Each case starts with an empty log, since the whole list is compared.
        g_vecLog.clear();
        Receive(Response(r.uCode));
        EXPECT_EQ(r.vecExpected, g_vecLog) << r.uCode;
    }
    g_vecLog.clear();
    Receive("MESSAGE sip:a@x SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1;branch=z9hG4bK-2\r\nFrom: <sip:b@x>;tag=2\r\n"
            "To: <sip:a@x>\r\nCall-ID: d\r\nCSeq: 1 MESSAGE\r\nContent-Length: 0\r\n\r\n");
    // The exact comparison also shows that the challenge reporter adds nothing for a request.
    EXPECT_EQ(std::vector<std::string>{"request MESSAGE"}, g_vecLog);
}

TEST_F(SceStackServicesTest, WithoutAManagerResponsesPassStraightOnAndRequestsAreDropped)
{
    // A null manager is refused, so the services stay without one, which is the state the rest of
    // this test needs.
    EXPECT_EQ(resFE_INVALID_ARGUMENT, m_pObserver->SetManager(nullptr));
    EXPECT_EQ(resFE_INVALID_ARGUMENT, m_pAuth->SetManager(nullptr));
    Receive(Response(407));
    // Each of the two services passes the response on once. Without that, a service with no
    // manager would hold up the events behind it.
    EXPECT_EQ((std::vector<std::string>{"next", "next"}), g_vecLog);
    g_vecLog.clear();
    Receive("INFO sip:a@x SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1;branch=z9hG4bK-3\r\nFrom: <sip:b@x>;tag=2\r\n"
            "To: <sip:a@x>\r\nCall-ID: e\r\nCSeq: 1 INFO\r\nContent-Length: 0\r\n\r\n");
    EXPECT_TRUE(g_vecLog.empty()) << "no callback and no response";

    // A manager set later reinstates the reports.
    ASSERT_EQ(resS_OK, m_pObserver->SetManager(&m_mgr));
    g_vecLog.clear();
    Receive(Response(200));
    // Only the observer has a manager now. The challenge reporter still has none, but a 200 is no
    // challenge, so it doesn't add a "next" either.
    EXPECT_EQ(std::vector<std::string>{"response 200"}, g_vecLog);
}
}  // namespace
