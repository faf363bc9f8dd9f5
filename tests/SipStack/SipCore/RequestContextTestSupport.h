// Set-up of the request context tests: the core thread (also the transaction thread) is pumped
// by the test on the test clock, the transaction manager is the real one over a recording
// transport stand-in, and the services of a context log what they are asked, in order.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "Framework/ECom/EComFactory.h"
#include "Framework/Kernel/CTestClock.h"
#include "Framework/ServicingThread/CServicingThread.h"
#include "Framework/ServicingThread/IActivationService.h"
#include "SipStack/SipCore/CSipReqCtxConnectionSvc.h"
#include "SipStack/SipCore/CSipReqCtxCoreSvc.h"
#include "SipStack/SipCore/CSipRequestContext.h"
#include "SipStack/SipCore/SipCoreGlobals.h"
#include "SipStack/SipCore/SipCoreResult.h"
#include "SipStack/SipCore/SipCoreTrace.h"
#include "SipStack/SipParser/CHeaderDefinition.h"
#include "SipStack/SipParser/CSipPacket.h"
#include "SipStack/SipParser/CSipStatusLine.h"
#include "SipStack/SipParser/CRequestLine.h"
#include "SipStack/SipParser/SipParserTrace.h"
#include "SipStack/SipTransaction/CSipServerInviteTransaction.h"
#include "SipStack/SipTransaction/CSipTransaction.h"
#include "SipStack/SipTransaction/CSipTransactionMgr.h"
#include "SipStack/SipTransaction/SipTransactionGlobals.h"
#include "SipStack/SipTransport/ISipTransportMgr.h"
#include "SipStack/SipTransport/ISipTransportUser.h"
#include "support/AssertRecorder.h"
#include "support/FrameworkModules.h"
#include "support/SipPacketText.h"
#include "support/TraceLines.h"

namespace reqctx_test
{
// Text without a line end comes back whole, because find then gives npos and substr takes
// everything.
inline std::string StartLine(const CSipPacket& rPacket)
{
    const std::string str = sip_test::PacketText(rPacket);
    return str.substr(0, str.find("\r\n"));
}

// The caller owns the returned packet and owes it one Release, as Receive and SendRequest do. A
// parse failure is recorded as a non-fatal test failure with the text, and the packet is still
// returned.
inline CSipPacket* Parse(const std::string& rText)
{
    CSipPacket* pPacket = new CSipPacket();
    const char* pc = rText.c_str();
    EXPECT_TRUE(QV_SUCCEEDED(pPacket->AppendRawData(pc, rText.c_str() + rText.size()))) << rText;
    EXPECT_TRUE(QV_SUCCEEDED(pPacket->CommitRawDataList(nullptr))) << rText;
    // These addresses agree with the texts built below: 5070 is the port in the Via and Contact,
    // 5060 the one in the request URI. Change them together.
    pPacket->SetPeerAddr(CSocketAddr("127.0.0.1", 5070));
    pPacket->SetLocalAddr(CSocketAddr("127.0.0.1", 5060));
    pPacket->SetTransport(eUDP);
    return pPacket;
}

// Pass the same values to RequestText and ResponseText to get a response whose branch and CSeq
// match the request. A test that wants a separate transaction gives another strBranch, keeping the
// z9hG4bK prefix that SIP requires of a branch.
struct SRequest
{
    std::string strMethod = "OPTIONS";
    std::string strBranch = "z9hG4bK-rc1";
    unsigned uCSeq = 7;
};

// Ends right after the To address, with no line end, so that ResponseText can append the To tag
// while RequestText goes straight on to the next header.
inline std::string Common(const SRequest& r)
{
    return "Via: SIP/2.0/UDP 127.0.0.1:5070;branch=" + r.strBranch +
           "\r\nFrom: <sip:alice@127.0.0.1>;tag=ft1\r\nTo: <sip:bob@127.0.0.1>";
}

inline std::string RequestText(const SRequest& r)
{
    return r.strMethod + " sip:bob@127.0.0.1:5060 SIP/2.0\r\n" + Common(r) +
           "\r\nCall-ID: rc-1@127.0.0.1\r\nCSeq: " + std::to_string(r.uCSeq) + " " + r.strMethod +
           "\r\nMax-Forwards: 70\r\nContact: <sip:alice@127.0.0.1:5070>\r\nContent-Length: 0\r\n\r\n";
}

// A non-empty rstrMethod replaces the method in the CSeq only. With strMethod "INVITE" and
// rstrMethod "CANCEL" the header reads "CSeq: 7 CANCEL" on the INVITE's branch, which is how a
// response to a CANCEL looks. The To tag is added whatever the status.
inline std::string ResponseText(const SRequest& r, unsigned uStatus, const std::string& rstrMethod = "")
{
    return "SIP/2.0 " + std::to_string(uStatus) + " Reason\r\n" + Common(r) +
           ";tag=tt1\r\nCall-ID: rc-1@127.0.0.1\r\n" + "CSeq: " + std::to_string(r.uCSeq) + " " +
           (rstrMethod.empty() ? r.strMethod : rstrMethod) + "\r\nContent-Length: 0\r\n\r\n";
}

// Keeps every packet sent; answers each send that asks for a result with m_nResult, or keeps
// the results back while m_bHoldResults is set.
class CFakeTransport : public ISipTransportMgr
{
public:
    ~CFakeTransport() override { Clear(); }
    // Gives back the reference SendA took on each packet. Emptying the list afterwards makes a
    // second call harmless, which matters because TearDown calls this before the destructor does.
    // Pointers obtained from Last must not be used after it.
    void Clear()
    {
        for (CSipPacket* p : m_vecpSent)
        {
            p->Release();
        }
        m_vecpSent.clear();
    }
    QvResult Initialize() override { return resS_OK; }
    void AddObserverA(ISipTransportObserver*, ISipTransportObserver::EInsertObserverPriority) override {}
    void RemoveObserverA(ISipTransportObserver*) override {}
    // Nothing is reported to the user, so a test can't wait for a connection result from here.
    void ConnectA(const CSocketAddr&, const CSocketAddr&, ESipTransport, const CString&, ISipTransportUser*, void*,
                  unsigned int) override
    {
    }
    void DisconnectA(const CSocketAddr&, const CSocketAddr&, ESipTransport, ISipTransportUser*, void*,
                     unsigned int) override
    {
    }
    // Reports success but leaves the address argument as the caller set it.
    QvResult GetLocalPortS(CSocketAddr&, const CSocketAddr&, ESipTransport, unsigned int) override { return resS_OK; }
    QvResult ListenA(ESipTransport, const CSocketAddr&, ISipTransportUser*, void*) override { return resS_OK; }
    void StopListeningA(ESipTransport, const CSocketAddr&, ISipTransportUser*, void*) override {}
    // The result is reported from inside this call, so the sender must cope with EvCommandResult
    // before SendA has returned. Setting m_bHoldResults gives the other order, with the answer
    // coming at ReleaseHeld. A null user gets no answer either way.
    void SendA(const CSipPacket& rPacket, ISipTransportUser* pUser, void* pOpaque) override
    {
        // The list keeps the sender's own packet object, not a copy, so the reference is needed to
        // outlive the sender's, and a later change to the packet would show in the record.
        rPacket.AddRef();
        m_vecpSent.push_back(const_cast<CSipPacket*>(&rPacket));
        if (pUser != nullptr)
        {
            if (m_bHoldResults)
            {
                m_vecHeld.push_back({pUser, pOpaque});
            }
            else
            {
                pUser->EvCommandResult(m_nResult, pOpaque);
            }
        }
    }
    // Answers with nResult, not m_nResult, and leaves m_bHoldResults as it is.
    void ReleaseHeld(int nResult)
    {
        std::vector<std::pair<ISipTransportUser*, void*>> vec;
        // A user may send again while it is being answered, which would add to m_vecHeld during
        // the loop. Swapping first keeps the iteration valid and leaves such new results held for
        // the next call.
        vec.swap(m_vecHeld);
        for (auto& r : vec)
        {
            r.first->EvCommandResult(nResult, r.second);
        }
    }
    void ShutdownA(ISipTransportUser& rUser, void* pOpaque) override { rUser.EvCommandResult(0, pOpaque); }
    void ReHandleEvPacketReceivedA(const CSipPacket&) override {}
    void AddListenAddressInParserSvcA(const CString&, unsigned short, const CVector<CString>*) override {}
    void RemoveListenAddressInParserSvcA(const CString&, unsigned short, const CVector<CString>*) override {}

    // One entry per SendA call, oldest first, so a packet sent twice is listed twice.
    std::vector<std::string> StartLines() const
    {
        std::vector<std::string> vec;
        for (const CSipPacket* p : m_vecpSent)
        {
            vec.push_back(StartLine(*p));
        }
        return vec;
    }
    // Searches from the newest packet back and matches the beginning of the start line: "SIP/2.0
    // 200" finds the latest 200 response. The pointer is borrowed from the list, and null means no
    // match.
    const CSipPacket* Last(const std::string& rstrStart) const
    {
        for (auto it = m_vecpSent.rbegin(); it != m_vecpSent.rend(); ++it)
        {
            if (StartLine(**it).rfind(rstrStart, 0) == 0)
            {
                return *it;
            }
        }
        return nullptr;
    }

    std::vector<CSipPacket*> m_vecpSent;
    // Holds plain pointers, so the users must still exist when ReleaseHeld runs. TearDown
    // therefore calls it before releasing the transaction manager.
    std::vector<std::pair<ISipTransportUser*, void*>> m_vecHeld;
    int m_nResult = 0;
    bool m_bHoldResults = false;
};

// Gives the short form used in the logs: "INVITE" for a request, "180" for a response, and "408L"
// for a 408 that was generated locally.
inline std::string Describe(const CSipPacket& rPacket)
{
    if (rPacket.IsResponse())
    {
        return std::to_string(rPacket.GetStatusLine()->GetStatusCode()) + (rPacket.IsGeneratedLocally() ? "L" : "");
    }
    return rPacket.GetRequestLine()->GetMethodToken().CStr();
}

// A core service (and owner) that logs every call as "name what".
class CCoreSvc : public CSipReqCtxCoreSvc
{
public:
    // The log is kept by reference and shared between services, so the order of calls across
    // several services can be checked in one list.
    CCoreSvc(std::vector<std::string>& rLog, const char* pszName) : m_rLog(rLog), m_strName(pszName) {}

    // Returns whatever the test put in m_resUpdate. For the waiting result it also keeps the
    // context and packet, with a reference on each, until FinishUpdate. There is room for one
    // wait, so finish it before the next begins.
    QvResult UpdatePacket(ISipRequestContext& rContext, CSipPacket& rPacket) override
    {
        Log("update " + Describe(rPacket));
        if (m_resUpdate == resSW_SIPCORE_WAIT_ASYNC_RESPONSE)
        {
            m_pWaitingContext = &rContext;
            m_pWaitingPacket = &rPacket;
            rContext.AddIfRef();
            rPacket.AddRef();
        }
        return m_resUpdate;
    }
    // Ends a wait started by UpdatePacket.
    void FinishUpdate(int nResult)
    {
        // A wait must be pending, since the pointers are used unchecked. They are moved to locals
        // and cleared first because OnPacketUpdated may lead to a new UpdatePacket on this
        // service, and clearing afterwards would wipe out that new wait. The references are
        // dropped last, so both objects live through the call.
        ISipRequestContext* pContext = m_pWaitingContext;
        CSipPacket* pPacket = m_pWaitingPacket;
        m_pWaitingContext = nullptr;
        m_pWaitingPacket = nullptr;
        pContext->OnPacketUpdated(nResult, *pPacket);
        pPacket->Release();
        pContext->ReleaseIfRef();
    }
    void OnPacketReceived(ISipRequestContext&, const CSipPacket& rPacket, CSipCoreEventList& rEvents) override
    {
        Log("received " + Describe(rPacket));
        if (m_bAddEvent)
        {
            rEvents.AddEvent(nullptr, this, false);
        }
    }
    void CallEvent(ISipRequestContext& rContext, void*, const CSipPacket& rPacket) override
    {
        // Logged before the hook runs, so whatever the hook triggers appears after this entry.
        Log("event " + Describe(rPacket));
        if (m_fnOnEvent)
        {
            m_fnOnEvent(rContext, rPacket);
        }
    }
    void ClearEvent(ISipRequestContext&, void*) override { Log("clear"); }
    // The owner's half of a delayed update. SendRequest and SendResponse send only when the update
    // gives resS_OK at once; a packet whose update ends later is sent from here.
    QvResult OnPacketUpdated(ISipRequestContext& rContext, CSipPacket& rPacket) override
    {
        Log("updated " + Describe(rPacket));
        return rContext.SendPacketThroughTransaction(rPacket);
    }
    QvResult SendResponse(ISipRequestContext& rContext, const CSipPacket& rRequest, unsigned int uCode,
                          const char* pszReason, CHeaderList* pExtraHeaders, CSipMessageBody* pBody) override
    {
        CSipPacket* pResponse = new CSipPacket(rRequest, uCode, pszReason != nullptr ? pszReason : "Reason",
                                               CSipPacket::eDONT_COPY_RECORD_ROUTE, pExtraHeaders, pBody, false);
        QvResult res = rContext.UpdatePacket(*pResponse);
        // Only resS_OK goes on to the send. Any other result, the waiting one included, is
        // returned with the response unsent.
        if (res == resS_OK)
        {
            res = rContext.SendPacketThroughTransaction(*pResponse);
        }
        pResponse->Release();
        return res;
    }
    void OnRequestCancelled(ISipRequestContext&, const CSipPacket& rCancel) override
    {
        Log("cancelled " + Describe(rCancel));
    }
    void OnPacketReadyToSend(ISipRequestContext&, CSipPacket& rPacket) override { Log("ready " + Describe(rPacket)); }
    // A bare count that deletes nothing at zero. The fixture owns the service and checks in
    // TearDown that the count is back to 0.
    unsigned int AddRcsRef() override { return ++m_uRcs; }
    unsigned int ReleaseRcsRef() override { return --m_uRcs; }

    void Log(const std::string& rstr) { m_rLog.push_back(m_strName + " " + rstr); }

    std::vector<std::string>& m_rLog;
    std::string m_strName;
    QvResult m_resUpdate = resS_OK;
    bool m_bAddEvent = true;
    std::function<void(ISipRequestContext&, const CSipPacket&)> m_fnOnEvent;
    // Set together with m_pWaitingPacket during a wait, each holding a reference, and null
    // otherwise.
    ISipRequestContext* m_pWaitingContext = nullptr;
    CSipPacket* m_pWaitingPacket = nullptr;
    unsigned m_uRcs = 0;
};

class CConnectionSvc : public CSipReqCtxConnectionSvc
{
public:
    CConnectionSvc(std::vector<std::string>& rLog, const char* pszName) : m_rLog(rLog), m_strName(pszName) {}
    void OnSendSuccess(ISipRequestContext&, const CSipPacket& rSent) override { Log("success " + Describe(rSent)); }
    // The result is logged as unsigned hex, so -1 would appear as "ffffffff". With m_uSendAgain at
    // 2, the first two failures ask for another send and the third returns resS_OK. The bool
    // argument is left untouched.
    QvResult OnSendFailure(ISipRequestContext&, const CSipPacket& rSent, int nResult, bool&) override
    {
        char acCode[16];
        snprintf(acCode, sizeof(acCode), "%x", static_cast<unsigned>(nResult));
        Log("failure " + Describe(rSent) + " " + acCode);
        if (m_uSendAgain > 0)
        {
            --m_uSendAgain;
            return resSW_SIPCORE_SEND_AGAIN;
        }
        return resS_OK;
    }
    QvResult UpdatePacket(ISipRequestContext& rContext, CSipPacket& rPacket) override
    {
        Log("update " + Describe(rPacket));
        if (m_bReferencesContext)
        {
            // As a service that keeps the context while it works (server location does).
            rContext.AddIfRef();
            rContext.ReleaseIfRef();
        }
        return resS_OK;
    }
    // Counts the call instead of deleting, so a test can still read m_uReleased; TearDown deletes
    // the object.
    void ReleaseReqCtxConnectionSvcInstance() override { ++m_uReleased; }
    void Log(const std::string& rstr) { m_rLog.push_back(m_strName + " " + rstr); }

    std::vector<std::string>& m_rLog;
    std::string m_strName;
    unsigned m_uSendAgain = 0;
    unsigned m_uReleased = 0;
    bool m_bReferencesContext = false;
};

// A test makes services with Core and Connection, joins them with NewContext, and drives them with
// SendRequest, Receive and RunUntil. It then compares m_log and the transport's start lines. Work
// queued to the thread runs only while the test pumps.
class RequestContextTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure inside a called function ends only that function; this wrapper makes
        // SetUp stop as well.
        ASSERT_NO_FATAL_FAILURE(test_support::InitializeBaseModules());
        QvTraceSetNewOutputHandler(&test_support::CTraceLines::Handler);
        // The trace lines live in a shared instance, so those of an earlier test must go or Traced
        // could find them.
        test_support::CTraceLines::Instance().Clear();
        ASSERT_TRUE(RegisterSipStackTraceNodes());
        ASSERT_TRUE(RegisterSipCoreTraceNodes());
        ASSERT_TRUE(QvTraceEnableNode("/SipStack/SipCore", true));
        ASSERT_EQ(resS_OK, InitializeCServicingThread());
        InitializeCHeaderDefinition();
        QvSetDefaultHeaderOrder();
        ASSERT_EQ(resS_OK, CSipPacket::InitializeCSipPacket());
        ASSERT_EQ(resS_OK, CSipTransaction::InitializeCSipTransaction());
        ASSERT_EQ(resS_OK, CSipServerInviteTransaction::InitializeCSipServerInviteTransaction());
        ASSERT_EQ(resS_OK, CSipRequestContext::InitializeCSipRequestContext());
        m_pAsserts = new test_support::CAssertRecorder();
        // Installed before the thread and the transaction manager are created, so they start on
        // test time 0.
        m_pClock = new CTestClock(0);
        ASSERT_TRUE(m_pClock->IsInstalled());
        ASSERT_EQ(resS_OK, CreateEComInstance(&CLSID_CServicingThread, nullptr, &IID_IEComUnknown,
                                              reinterpret_cast<void**>(&m_pThread)));
        Pump();
        // Both globals name the same thread, so one Pump serves core and transaction work. No
        // reference is added for them here, and TearDown nulls them before it releases m_pThread.
        g_pTransactionThread = m_pThread;
        g_pCoreThread = m_pThread;
        m_pMgr = new CSipTransactionMgr();
        ASSERT_EQ(resS_OK, m_pMgr->Initialize(m_transport));
        // Contexts get the manager and transport through this static call, so it has to come
        // before any NewContext.
        CSipRequestContext::Initialize(*m_pMgr, m_transport);
    }

    void TearDown() override
    {
        // Transactions still running end with a local failure, whose events are dropped as the
        // application would.
        CShutdownUser user;
        // The user is a local of TearDown, so the shutdown has to be finished with it before this
        // function returns.
        m_pMgr->ShutdownA(user, nullptr);
        Pump(40);
        // Sends still held are answered now, while the transactions waiting for them can still be
        // reached.
        m_transport.ReleaseHeld(0);
        Pump(40);
        // All contexts lose their owner and pending events before the first is released. The
        // services must still exist here, since clearing an event can call back into them.
        for (ISipRequestContext* p : m_vecpContexts)
        {
            p->SetOwner(nullptr);
            p->ClearEvents();
        }
        Pump(20);
        for (ISipRequestContext* p : m_vecpContexts)
        {
            p->ReleaseIfRef();
        }
        Pump(20);
        EXPECT_EQ(0u, CSipRequestContext::ms_uReqCtxCount.load()) << "every context is gone";
        m_pMgr->Release();
        Pump(20);
        // The recorded packets must be released before FinalizeCSipPacket below; the transport's
        // destructor would run only after TearDown.
        m_transport.Clear();
        g_pTransactionThread = nullptr;
        g_pCoreThread = nullptr;
        m_pThread->ReleaseIfRef();
        delete m_pClock;
        // The finalizers run in the reverse order of their initializers in SetUp.
        CSipRequestContext::FinalizeCSipRequestContext();
        CSipServerInviteTransaction::FinalizeCSipServerInviteTransaction();
        CSipTransaction::FinalizeCSipTransaction();
        CSipPacket::FinalizeCSipPacket();
        FinalizeCHeaderDefinition();
        FinalizeCServicingThread();
        // Read this late so that assertions raised during the teardown above count too.
        EXPECT_EQ(std::vector<std::string>(), m_pAsserts->Expressions()) << "no assertion check failed";
        delete m_pAsserts;
        UnregisterSipCoreTraceNodes();
        UnregisterSipStackTraceNodes();
        test_support::FinalizeBaseModules();
        // Services go last because contexts hold plain pointers to them. A count other than 0
        // means some context did not return the reference NewContext took.
        for (CCoreSvc* p : m_vecpCore)
        {
            EXPECT_EQ(0u, p->m_uRcs) << p->m_strName << " request-context references given back";
            delete p;
        }
        for (CConnectionSvc* p : m_vecpConnection)
        {
            delete p;
        }
    }

    struct CShutdownUser : public ISipTransportUser
    {
        void EvCommandResult(int, void*) override {}
    };

    // Runs a fixed number of turns, not until idle, and doesn't move the clock. Work that queues
    // more work needs further turns, so a long chain may need a larger uTurns, as in TearDown.
    void Pump(unsigned uTurns = 8)
    {
        IActivationService* pActivation = nullptr;
        ASSERT_EQ(resS_OK, m_pThread->QueryIf(&IID_IActivationService, reinterpret_cast<void**>(&pActivation)));
        for (unsigned i = 0; i < uTurns; ++i)
        {
            bool bLast = false;
            pActivation->Activate(static_cast<uint64_t>(0), &bLast);
        }
        pActivation->ReleaseIfRef();
    }

    // Moves the test clock to uMs in 500 ms steps, running what becomes due at each.
    void RunUntil(uint64_t uMs)
    {
        // Runs work already queued before time moves, so timers it starts count from the present
        // time. If uMs is not later than now, this is all that happens.
        Pump();
        while (m_pClock->GetMs() < uMs)
        {
            // Goes to the next multiple of 500, capped at uMs: from 700 to 1600 the stops are
            // 1000, 1500 and 1600. A single jump would make timers that restart themselves count
            // from the end time and miss the firings in between.
            m_pClock->SetMs(std::min<uint64_t>(uMs, (m_pClock->GetMs() / 500 + 1) * 500));
            Pump();
        }
    }

    // The fixture keeps ownership. The reference stays valid until TearDown even when more
    // services are made, because the vector stores pointers.
    CCoreSvc& Core(const char* pszName)
    {
        m_vecpCore.push_back(new CCoreSvc(m_log, pszName));
        return *m_vecpCore.back();
    }
    CConnectionSvc& Connection(const char* pszName)
    {
        m_vecpConnection.push_back(new CConnectionSvc(m_log, pszName));
        return *m_vecpConnection.back();
    }

    // A context with its owner and services; released by the fixture.
    ISipRequestContext* NewContext(CCoreSvc& rOwner, std::vector<CCoreSvc*> vecpCore,
                                   std::vector<CConnectionSvc*> vecpConnection)
    {
        ISipRequestContext* pContext = nullptr;
        EXPECT_EQ(resS_OK, CreateEComInstance(&CLSID_CSipRequestContext, nullptr, &IID_ISipRequestContext,
                                              reinterpret_cast<void**>(&pContext)));
        // The owner is not added to the core services; list it in vecpCore too if it should act as
        // one.
        pContext->SetOwner(&rOwner);
        for (CCoreSvc* p : vecpCore)
        {
            // Storing the plain pointer takes no reference, so it is counted here by hand. A
            // service placed in two contexts stands at 2.
            p->AddRcsRef();
            pContext->GetCoreSvcVector().push_back(p);
        }
        for (CConnectionSvc* p : vecpConnection)
        {
            pContext->GetConnectionSvcVector().push_back(p);
        }
        // The reference from CreateEComInstance now belongs to this list, so a test must not
        // release it.
        m_vecpContexts.push_back(pContext);
        return pContext;
    }

    // A packet from the network, offered to the transaction manager as the transport would.
    int Receive(const std::string& rText)
    {
        CSipPacket* pPacket = Parse(rText);
        // The manager is called directly and its answer kept before pumping, so the return value
        // tells how it took the packet, not what the queued work did later.
        const int n = m_pMgr->EvPacketReceived(*pPacket, false);
        pPacket->Release();
        Pump();
        return n;
    }

    // Sends a request through the whole client pipeline, as the client service base does.
    QvResult SendRequest(ISipRequestContext& rContext, const SRequest& r)
    {
        CSipPacket* pRequest = Parse(RequestText(r));
        // A result other than resS_OK is returned without sending here. The returned value also
        // says nothing of a send failure reported during the Pump; look for that in m_log.
        QvResult res = rContext.UpdatePacket(*pRequest);
        if (res == resS_OK)
        {
            res = rContext.SendPacketThroughTransaction(*pRequest);
        }
        pRequest->Release();
        Pump();
        return res;
    }

    // Matches any part of a line traced since SetUp cleared the list.
    bool Traced(const std::string& rstrText)
    {
        for (const std::string& rLine : test_support::CTraceLines::Instance().Lines())
        {
            if (rLine.find(rstrText) != std::string::npos)
            {
                return true;
            }
        }
        return false;
    }

    test_support::CAssertRecorder* m_pAsserts = nullptr;
    CTestClock* m_pClock = nullptr;
    IEComUnknown* m_pThread = nullptr;
    CFakeTransport m_transport;
    CSipTransactionMgr* m_pMgr = nullptr;
    // Services hold a reference to this list, and tests may clear it between steps but can't
    // replace the object.
    std::vector<std::string> m_log;
    std::vector<CCoreSvc*> m_vecpCore;
    std::vector<CConnectionSvc*> m_vecpConnection;
    std::vector<ISipRequestContext*> m_vecpContexts;
};
}  // namespace reqctx_test
