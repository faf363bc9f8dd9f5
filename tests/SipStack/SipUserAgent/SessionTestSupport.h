// Set-up of the session tests: the real request contexts and transaction manager on one
// servicing thread pumped by the test on a CTestClock, a transport stand-in that keeps what is
// sent, a connection service that gives requests a Via, and a session manager that records its
// events and may answer by itself.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "Framework/Kernel/CTestClock.h"
#include "Framework/ServicingThread/CServicingThread.h"
#include "Framework/ServicingThread/IActivationService.h"
#include "SipStack/SipCore/CSipForkedDialogGrouper.h"
#include "SipStack/SipCore/CSipRequestContext.h"
#include "SipStack/SipCore/CSipReqCtxConnectionSvc.h"
#include "SipStack/SipCore/ISipConnectionSvc.h"
#include "SipStack/SipCore/SipCoreGlobals.h"
#include "SipStack/SipCore/SipCoreResult.h"
#include "SipStack/SipParser/CSipHeader.h"
#include "SipStack/SipParser/CUriFactory.h"
#include "SipStack/SipTransaction/CSipServerInviteTransaction.h"
#include "SipStack/SipTransaction/CSipTransaction.h"
#include "SipStack/SipTransaction/CSipTransactionMgr.h"
#include "SipStack/SipTransaction/SipTransactionGlobals.h"
#include "SipStack/SipTransaction/SipTransactionResult.h"
#include "SipStack/SipTransaction/SipTransactionTrace.h"
#include "SipStack/SipUserAgent/CSipAutomaticAnswererReqCtxSvc.h"
#include "SipStack/SipUserAgent/CSipSessionSvc.h"
#include "SipStack/SipUserAgent/CSipSessionTransaction.h"
#include "SipStack/SipUserAgent/CSipUaRandom.h"
#include "SipStack/SipUserAgent/ISipSessionSvc.h"
#include "UaTestSupport.h"

namespace session_test
{
using ua_test::Header;
using ua_test::Hex;
using ua_test::StartLine;
using ua_test::TagOf;
using ua_test::Text;

// uAtMs is the test clock's time at the send. pPacket carries one reference, taken in SendA and
// given back only in CRecordingTransport::Clear, so a copy of this struct must not release it.
struct SSent
{
    uint64_t uAtMs;
    CSipPacket* pPacket;
};

// Keeps every packet sent, with the test clock's time; each send succeeds.
class CRecordingTransport : public ISipTransportMgr
{
public:
    explicit CRecordingTransport(CTestClock& rClock) : m_rClock(rClock) {}
    // Gives back the references on the kept packets, so the fixture deletes the transport only
    // after the transaction manager that sends through it has been released.
    ~CRecordingTransport() override { Clear(); }
    // After this, pointers handed out earlier by PacketsOf or Last may dangle, because the list
    // may have held the last reference to those packets.
    void Clear()
    {
        for (SSent& r : m_vecSent)
        {
            r.pPacket->Release();
        }
        m_vecSent.clear();
    }
    QvResult Initialize() override { return resS_OK; }
    void AddObserverA(ISipTransportObserver*, ISipTransportObserver::EInsertObserverPriority) override {}
    void RemoveObserverA(ISipTransportObserver*) override {}
    void ConnectA(const CSocketAddr&, const CSocketAddr&, ESipTransport, const CString&, ISipTransportUser*, void*,
                  unsigned int) override
    {
    }
    void DisconnectA(const CSocketAddr&, const CSocketAddr&, ESipTransport, ISipTransportUser*, void*,
                     unsigned int) override
    {
    }
    QvResult GetLocalPortS(CSocketAddr&, const CSocketAddr&, ESipTransport, unsigned int) override { return resS_OK; }
    QvResult ListenA(ESipTransport, const CSocketAddr&, ISipTransportUser*, void*) override { return resS_OK; }
    void StopListeningA(ESipTransport, const CSocketAddr&, ISipTransportUser*, void*) override {}
    // The packet itself is kept, not a copy, so a later change to it by its sender would show up
    // in the recording. The result is reported from inside this call, before SendA returns: a
    // sender sees its completion at once, without a Pump in between.
    void SendA(const CSipPacket& rPacket, ISipTransportUser* pUser, void* pOpaque) override
    {
        // The reference must be taken before the packet is stored, as the sender may let go of its
        // own as soon as this returns. The const_cast below is there because the list later calls
        // Release through a plain pointer.
        rPacket.AddRef();
        m_vecSent.push_back({m_rClock.GetMs(), const_cast<CSipPacket*>(&rPacket)});
        if (pUser != nullptr)
        {
            pUser->EvCommandResult(0, pOpaque);
        }
    }
    // There is no connection to close, so shutdown completes within the call; the packets kept so
    // far stay readable.
    void ShutdownA(ISipTransportUser& rUser, void* pOpaque) override { rUser.EvCommandResult(0, pOpaque); }
    void ReHandleEvPacketReceivedA(const CSipPacket&) override {}
    void AddListenAddressInParserSvcA(const CString&, unsigned short, const CVector<CString>*) override {}
    void RemoveListenAddressInParserSvcA(const CString&, unsigned short, const CVector<CString>*) override {}

    // Returns the packets whose start line begins with the given text, in sending order. "SIP/2.0
    // 2" thus selects every 2xx response and "SIP/2.0 200" only the 200s. The pointers are
    // borrowed from m_vecSent and no reference is added for the caller.
    std::vector<const CSipPacket*> PacketsOf(const std::string& rstrStart) const
    {
        std::vector<const CSipPacket*> vec;
        for (const SSent& r : m_vecSent)
        {
            // rfind with position 0 can match only at the very start, so text found later in the
            // line, such as a method name inside a URI, does not count.
            if (StartLine(*r.pPacket).rfind(rstrStart, 0) == 0)
            {
                vec.push_back(r.pPacket);
            }
        }
        return vec;
    }
    // Uses the same filter and order as PacketsOf, so for equal text the time at index i belongs
    // to the packet at index i. With RunUntil the times are those of its steps, not the exact
    // moments at which timers fell due.
    std::vector<uint64_t> TimesOf(const std::string& rstrStart) const
    {
        std::vector<uint64_t> vec;
        for (const SSent& r : m_vecSent)
        {
            if (StartLine(*r.pPacket).rfind(rstrStart, 0) == 0)
            {
                vec.push_back(r.uAtMs);
            }
        }
        return vec;
    }
    // Gives the newest match, or null if nothing matched, so a test must check the pointer before
    // reading the packet.
    const CSipPacket* Last(const std::string& rstrStart) const
    {
        const std::vector<const CSipPacket*> vec = PacketsOf(rstrStart);
        return vec.empty() ? nullptr : vec.back();
    }

    CTestClock& m_rClock;
    std::vector<SSent> m_vecSent;
};

// A connection service that gives each request without a Via one with a fresh branch, as the
// Via management service would.
inline constexpr SEComGuid CLSID_CTestViaSvc = MakeEComGuid("CTestViaSvc");
// One counter for the whole test program, not reset between tests: the first request gets branch
// z9hG4bK-t1, the next z9hG4bK-t2. Transactions are matched by branch, so a repeated value could
// tie a request to an earlier transaction.
inline unsigned g_uBranch = 0;

class CTestViaSvc : public CEComDelegatingUnknown, public ISipConnectionSvc, public CSipReqCtxConnectionSvc
{
public:
    explicit CTestViaSvc(IEComUnknown* pOuter) : CEComDelegatingUnknown(pOuter) {}
    static QvResult CreateInstance(IEComUnknown* pOuter, CEComUnknown** ppCreated)
    {
        *ppCreated = new CTestViaSvc(pOuter);
        return resS_OK;
    }
    ECOM_DELEGATING_UNKNOWN_METHODS
    QvResult NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface) override
    {
        // Only the connection service interface is answered here; other ids go on to the base
        // class. The cast comes first because the class has several bases, and the caller needs
        // the address of the ISipConnectionSvc part.
        if (IsEqualSEComGuid(pIid, &IID_ISipConnectionSvc))
        {
            *ppInterface = static_cast<ISipConnectionSvc*>(this);
            AddIfRef();
            return resS_OK;
        }
        return CEComDelegatingUnknown::NonDelegatingQueryIf(pIid, ppInterface);
    }
    // The service holds no data per request, so it hands itself out for each one. The reference
    // added here is the one that ReleaseReqCtxConnectionSvcInstance gives back; the two calls must
    // stay paired, or the service is freed early or outlives its context.
    ISipReqCtxConnectionSvc* GetReqCtxConnectionSvcInstance(const CSipPacket&, ISipConnectionSvc::EDirection) override
    {
        AddIfRef();
        return this;
    }
    void ClearConnectionSvc() override {}
    void ReleaseReqCtxConnectionSvcInstance() override { ReleaseIfRef(); }
    QvResult UpdatePacket(ISipRequestContext&, CSipPacket& rPacket) override
    {
        QvResult res = resS_OK;
        // Responses, and requests that already have a Via, pass through untouched, addresses and
        // transport included. A second Via on top would change the branch that the peer's answer
        // has to match.
        if (!rPacket.IsRequest() || rPacket.GetHeaderList().Get(eHDR_VIA, &res, 1) != nullptr)
        {
            return resS_OK;
        }
        // SIP requires a branch to begin with z9hG4bK to count as unique. The text ends in an
        // empty line, as a header block does on the wire.
        const std::string str =
            "Via: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bK-t" + std::to_string(++g_uBranch) + "\r\n\r\n";
        CHeaderList* pVia = new CHeaderList();
        const char* pc = str.c_str();
        EXPECT_TRUE(QV_SUCCEEDED(pVia->AppendRawData(pc, str.c_str() + str.size())));
        EXPECT_TRUE(QV_SUCCEEDED(pVia->CommitRawDataList(nullptr)));
        rPacket.GetHeaderList().Append(pVia);
        // Port 5070 is the peer's, the same one that ResponseTo puts in its Contact, and 5060 is
        // ours, as in the contact set by NewCall.
        rPacket.SetPeerAddr(CSocketAddr("127.0.0.1", 5070));
        rPacket.SetLocalAddr(CSocketAddr("127.0.0.1", 5060));
        rPacket.SetTransport(eUDP);
        return resS_OK;
    }
};

// Records the manager's events as text and answers as told.
class CTestSessionMgr : public ISipSessionMgr
{
public:
    // Keeps the newest INVITE's control, so that a test can answer later through m_pInviteCtrl,
    // and then sends the listed statuses in order: {180, 200} rings and then accepts, while an
    // empty list leaves the INVITE pending.
    void EvInvited(ISipSessionSvc* pSvc, ISipServerEventControl* pCtrl, const CSipPacket& r) override
    {
        Log("EvInvited", r);
        // The new reference is taken before the old one is dropped, so getting the same control
        // twice cannot free it in between.
        pCtrl->AddIfRef();
        if (m_pInviteCtrl != nullptr)
        {
            m_pInviteCtrl->ReleaseIfRef();
        }
        m_pInviteCtrl = pCtrl;
        for (unsigned u : m_vecuAnswerInvite)
        {
            pCtrl->SendResponse(u, nullptr, nullptr, nullptr);
        }
        (void)pSvc;
    }
    // Answers from the same list as EvInvited but keeps no control, so with an empty list the test
    // has no handle for answering the re-INVITE later.
    void EvReInvited(ISipSessionSvc*, ISipServerEventControl* pCtrl, const CSipPacket& r) override
    {
        Log("EvReInvited", r);
        for (unsigned u : m_vecuAnswerInvite)
        {
            pCtrl->SendResponse(u, nullptr, nullptr, nullptr);
        }
    }
    // Only the latest opaque value is kept; an earlier one is overwritten.
    void EvAcknowledged(ISipSessionSvc*, void* opq, const CSipPacket& r) override
    {
        Log("EvAcknowledged", r);
        m_opqAcknowledged = opq;
    }
    // A status of 0 in m_uAnswerBye means that the BYE is left open. Then the first control is
    // kept with a reference for the test to answer; while it is held, further BYEs are logged but
    // neither answered nor kept.
    void EvTerminated(ISipSessionSvc*, ISipServerEventControl* pCtrl, const CSipPacket& r) override
    {
        Log("EvTerminated", r);
        if (m_uAnswerBye != 0)
        {
            pCtrl->SendResponse(m_uAnswerBye, nullptr, nullptr, nullptr);
        }
        else if (m_pByeCtrl == nullptr)
        {
            m_pByeCtrl = pCtrl;
            pCtrl->AddIfRef();
        }
    }
    void EvInviteCancelled(ISipSessionSvc*, ISipServerEventControl* pCtrl, const CSipPacket& r) override
    {
        Log("EvInviteCancelled", r);
        if (m_bAnswerCancel)
        {
            // 487 is the final answer to the cancelled INVITE itself, not to the CANCEL. With
            // m_bAnswerCancel off, the INVITE stays unanswered until the test acts.
            pCtrl->SendResponse(487, nullptr, nullptr, nullptr);
        }
    }
    void EvReInviteCancelled(ISipSessionSvc*, ISipServerEventControl*, const CSipPacket& r) override
    {
        Log("EvReInviteCancelled", r);
    }
    // Unlike the other events, this one has the result code between name and start line, as eight
    // hex digits: 0x80000003 gives "EvInvalidInvite 80000003 INVITE ...". Eight digits and the
    // terminator fit in the 16 bytes.
    void EvInvalidInvite(ISipSessionSvc*, void*, const CSipPacket& r, int nResult) override
    {
        char sz[16];
        snprintf(sz, sizeof(sz), "%08X", static_cast<unsigned>(nResult));
        m_vecEvents.push_back(std::string("EvInvalidInvite ") + sz + " " + StartLine(r));
    }
    void EvProgress(ISipSessionSvc*, ISipClientEventControl* pCtrl, const CSipPacket& r) override
    {
        Log("EvProgress", r);
        pCtrl->ClearClientEvents();
    }
    void EvSuccess(ISipSessionSvc* pSvc, ISipClientEventControl* pCtrl, const CSipPacket& r) override
    {
        Log("EvSuccess", r);
        if (m_bAutoAck)
        {
            // The ACK is sent from within the event and its result kept for the test to check.
            // With m_bAutoAck off, the test must call Ack itself, or the 2xx stays unacknowledged.
            m_vecAckResults.push_back(pSvc->Ack(nullptr, nullptr));
        }
        pCtrl->ClearClientEvents();
    }
    void EvFailure(ISipSessionSvc*, ISipClientEventControl* pCtrl, const CSipPacket& r) override
    {
        Log("EvFailure", r);
        // The hook runs while the control has not yet been cleared, so a test can still act
        // through it, for example to send the request again. An unset hook is skipped, as calling
        // an empty std::function throws.
        if (m_fnFailure)
        {
            m_fnFailure(pCtrl, r);
        }
        pCtrl->ClearClientEvents();
    }
    void EvTerminationProgress(ISipSessionSvc*, ISipClientEventControl* pCtrl, const CSipPacket& r) override
    {
        Log("EvTerminationProgress", r);
        pCtrl->ClearClientEvents();
    }
    void EvTerminationSuccess(ISipSessionSvc*, ISipClientEventControl* pCtrl, const CSipPacket& r) override
    {
        Log("EvTerminationSuccess", r);
        pCtrl->ClearClientEvents();
    }
    void EvTerminationFailure(ISipSessionSvc*, ISipClientEventControl* pCtrl, const CSipPacket& r) override
    {
        Log("EvTerminationFailure", r);
        pCtrl->ClearClientEvents();
    }
    void EvNewSessionNeededForOriginalInviteResponse(ISipSessionSvc* pSvc, ISipClientEventControl* pCtrl,
                                                     const CSipPacket& r) override
    {
        // This event comes without a client control, so unlike the other response events there is
        // nothing to clear. The hook gets the session service and the response, from which a test
        // can set up the new session.
        EXPECT_EQ(nullptr, pCtrl);
        Log("EvNewSessionNeededForOriginalInviteResponse", r);
        if (m_fnNewSession)
        {
            m_fnNewSession(pSvc, r);
        }
    }
    void EvInviteSuccessResponseTimeout(ISipSessionSvc*, void*, const CSipPacket& r) override
    {
        Log("EvInviteSuccessResponseTimeout", r);
    }

    void Log(const char* pszEvent, const CSipPacket& r)
    {
        m_vecEvents.push_back(std::string(pszEvent) + " " + StartLine(r));
    }
    // Both pointers are reset, so a second call does nothing. TearDown calls this first, because a
    // held control could keep alive objects that it later expects to be gone.
    void ReleaseControls()
    {
        if (m_pByeCtrl != nullptr)
        {
            m_pByeCtrl->ReleaseIfRef();
            m_pByeCtrl = nullptr;
        }
        if (m_pInviteCtrl != nullptr)
        {
            m_pInviteCtrl->ReleaseIfRef();
            m_pInviteCtrl = nullptr;
        }
    }

    std::vector<std::string> m_vecEvents;
    // Used for INVITEs and re-INVITEs of every call, since all calls share one manager. Empty by
    // default, so nothing is answered unless a test fills it.
    std::vector<unsigned> m_vecuAnswerInvite;
    unsigned m_uAnswerBye = 200;
    bool m_bAnswerCancel = true;
    bool m_bAutoAck = true;
    std::vector<QvResult> m_vecAckResults;
    ISipServerEventControl* m_pInviteCtrl = nullptr;
    ISipServerEventControl* m_pByeCtrl = nullptr;  // a BYE left unanswered
    void* m_opqAcknowledged = nullptr;
    std::function<void(ISipSessionSvc*, const CSipPacket&)> m_fnNewSession;
    std::function<void(ISipClientEventControl*, const CSipPacket&)> m_fnFailure;
};

// One call's SIP context: user agent, session and the test Via service.
struct SCall
{
    IPrivateSipContext* pContext = nullptr;
    IPrivateSipUserAgentSvc* pUa = nullptr;
    ISipSessionSvc* pSession = nullptr;
    // The same object as pSession, cast to its class, without a reference of its own: EndCall
    // releases pSession only.
    CSipSessionSvc* pSessionImpl = nullptr;
};

class CSessionFixture : public ua_test::CUaFixture
{
protected:
    // The order matters: the class-wide initialisers come before the objects that use them, and
    // TearDown undoes them largely in reverse. The assertion recorder starts before the clock and
    // thread exist, so it covers their whole life.
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(CUaFixture::SetUp());
        UnregisterECom(&CLSID_CSipRequestContext);
        ASSERT_TRUE(RegisterSipTransactionTraceNodes());
        ASSERT_EQ(resS_OK, InitializeCServicingThread());
        QvSetDefaultHeaderOrder();
        ASSERT_EQ(resS_OK, CSipTransaction::InitializeCSipTransaction());
        ASSERT_EQ(resS_OK, CSipServerInviteTransaction::InitializeCSipServerInviteTransaction());
        m_pAsserts = new test_support::CAssertRecorder();
        // The clock starts at 0 and is installed before the servicing thread and transaction
        // manager are created, so that their timers run on test time from the start.
        m_pClock = new CTestClock(0);
        ASSERT_TRUE(m_pClock->IsInstalled());
        ASSERT_EQ(resS_OK, CreateEComInstance(&CLSID_CServicingThread, nullptr, &IID_IEComUnknown,
                                              reinterpret_cast<void**>(&m_pThread)));
        Pump();
        // Both globals name the same thread, so one Pump runs the work of the core and of the
        // transactions, one piece after the other. They hold no reference of their own, which is
        // why TearDown clears them before releasing the thread.
        g_pCoreThread = m_pThread;
        g_pTransactionThread = m_pThread;
        m_pTransport = new CRecordingTransport(*m_pClock);
        m_pTransactionMgr = new CSipTransactionMgr();
        ASSERT_EQ(resS_OK, m_pTransactionMgr->Initialize(*m_pTransport));
        ASSERT_EQ(resS_OK, CSipRequestContext::InitializeCSipRequestContext());
        CSipRequestContext::Initialize(*m_pTransactionMgr, *m_pTransport);
        ASSERT_EQ(resS_OK, CSipSessionSvc::InitializeSessionClasses());
        ASSERT_EQ(resS_OK, RegisterECom(&CLSID_CTestViaSvc, &CTestViaSvc::CreateInstance));
        // A fixed seed makes the random values the same on each run, so expectations that depend
        // on them can be repeated.
        CSipUaRandom::Seed(24);
    }

    // Works from the outside in: held controls, calls, transaction manager, transport, thread,
    // clock. The pumps between the steps let queued work finish, and the instance counts are read
    // only after that, so whatever is still counted is a leak and not work in progress.
    void TearDown() override
    {
        m_mgr.ReleaseControls();
        for (SCall& r : m_vecCalls)
        {
            EndCall(r);
        }
        m_vecCalls.clear();
        Pump(40);
        // This object lives on the stack and its address goes to ShutdownA, so the callback has to
        // arrive during the pump that follows, which the check of m_bDone confirms.
        struct CShutdownUser : public ISipTransportUser
        {
            void EvCommandResult(int, void*) override { m_bDone = true; }
            bool m_bDone = false;
        } user;
        m_pTransactionMgr->ShutdownA(user, nullptr);
        Pump(40);
        EXPECT_TRUE(user.m_bDone);
        EXPECT_EQ(0u, m_pTransactionMgr->GetTransactionCount());
        m_pTransactionMgr->Release();
        Pump(40);
        EXPECT_EQ(0u, CSipRequestContext::ms_uReqCtxCount.load()) << "request contexts left";
        EXPECT_EQ(0u, CSipSessionTransaction::GetInstanceCount()) << "session transactions left";
        EXPECT_EQ(0u, CSipForkedDialogGrouper::GetInstanceCount()) << "groupers left";
        EXPECT_EQ(0u, CSipAutomaticAnswererReqCtxSvc::GetInstanceCount()) << "answerers left";
        EXPECT_TRUE(m_matchers.IsEmpty());
        // Must come after the manager's release and before the clock is deleted, as the transport
        // refers to the clock and the manager to the transport.
        delete m_pTransport;
        g_pCoreThread = nullptr;
        g_pTransactionThread = nullptr;
        m_pThread->ReleaseIfRef();
        delete m_pClock;
        CSipUaRandom::Unseed();
        UnregisterECom(&CLSID_CTestViaSvc);
        CSipSessionSvc::FinalizeSessionClasses();
        CSipRequestContext::FinalizeCSipRequestContext();
        CSipServerInviteTransaction::FinalizeCSipServerInviteTransaction();
        CSipTransaction::FinalizeCSipTransaction();
        FinalizeCServicingThread();
        // Read after the finalisers, so that an assertion failing in one of them is caught too.
        EXPECT_EQ(std::vector<std::string>(), m_pAsserts->Expressions()) << "no assertion check failed";
        delete m_pAsserts;
        UnregisterSipTransactionTraceNodes();
        CUaFixture::TearDown();
    }

    // Runs a fixed number of turns without looking at bLast, since handling one message may post
    // another. A chain of more than 8 steps needs a higher count, as the 40 in TearDown. An ASSERT
    // failing here leaves only this function, not the test.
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

    // Moves the test clock to uMs in 50 ms steps, running what becomes due at each.
    void RunUntil(uint64_t uMs)
    {
        Pump();
        while (m_pClock->GetMs() < uMs)
        {
            // Goes to the next multiple of 50, or to uMs if that is nearer: from 120 to 230 the
            // stops are 150, 200 and 230. A timer due at 170 therefore runs at 200. One big jump
            // would run all due timers at the same clock time and blur their order. A uMs already
            // past only pumps.
            m_pClock->SetMs(std::min<uint64_t>(uMs, (m_pClock->GetMs() / 50 + 1) * 50));
            Pump();
        }
    }

    // Builds a call from alice, our side, to bob. The reference returned stays valid when further
    // calls are added, because m_vecCalls is a deque; a vector could move its elements.
    SCall& NewCall()
    {
        SCall call;
        // The test Via service belongs in the list because requests of this context would
        // otherwise go out without a Via.
        call.pContext = NewContext({&CLSID_CSipUserAgentSvc, &CLSID_CSipSessionSvc, &CLSID_CTestViaSvc});
        call.pUa = Query<IPrivateSipUserAgentSvc>(call.pContext, IID_IPrivateSipUserAgentSvc);
        call.pSession = Query<ISipSessionSvc>(call.pContext, IID_ISipSessionSvc);
        call.pSessionImpl = static_cast<CSipSessionSvc*>(call.pSession);
        // Every call reports to the one m_mgr, so with several calls their events mix in
        // m_vecEvents in the order they happen.
        EXPECT_EQ(resS_OK, call.pSession->SetManager(&m_mgr));
        CSipHeader* pContact = new CSipHeader(eHDR_CONTACT);
        pContact->GetInternalNameAddr().SetSipUri(CString("127.0.0.1"), 5060, CString("alice"), CSipUri::eUNSECURE,
                                                  CString());
        EXPECT_EQ(resS_OK, call.pUa->AddLocalContact(pContact));
        CNameAddr local;
        local.SetSipUri(CString("127.0.0.1"), CHostPort::ms_uUSE_SIP_DEFAULT_DONT_OUTPUT_PORT, CString("alice"),
                        CSipUri::eUNSECURE, CString());
        call.pUa->SetLocalAddr(local);
        CNameAddr remote;
        remote.SetSipUri(CString("127.0.0.1"), CHostPort::ms_uUSE_SIP_DEFAULT_DONT_OUTPUT_PORT, CString("bob"),
                         CSipUri::eUNSECURE, CString());
        call.pUa->SetRemoteAddr(remote);
        m_vecCalls.push_back(call);
        return m_vecCalls.back();
    }

    void EndCall(SCall& r)
    {
        // A null pContext marks a call already ended, so a test may end one itself and TearDown
        // skips it. pSession, pUa and pSessionImpl are not reset and must not be used afterwards.
        if (r.pContext == nullptr)
        {
            return;
        }
        r.pSession->ReleaseIfRef();
        r.pUa->ReleaseIfRef();
        r.pContext->Clear();
        r.pContext->ReleaseIfRef();
        r.pContext = nullptr;
    }

    // Replaces the address that the next requests go to, for instance to play a peer at another
    // URI. The parsed URI remains this function's own and is deleted at the end.
    void SetTarget(SCall& rCall, const char* pszUri)
    {
        IUri* pUri = nullptr;
        const char* pc = pszUri;
        ASSERT_TRUE(QV_SUCCEEDED(CUriFactory::ParseUri(IUri::eSPECIAL_CHARACTERS_ALLOWED, pc, pUri)));
        ASSERT_EQ(resS_OK, rCall.pUa->SetCurrentTarget(pUri, ISipUserAgentSvc::eREPLACE_TARGET_HEADERS));
        delete pUri;
    }

    // The entity's path for a received packet: transactions, then dialogs, then the context
    // given for packets that match neither (an incoming call's).
    void Receive(const std::string& rstrText, IPrivateSipContext* pNewContext = nullptr)
    {
        CSipPacket* p = ua_test::Parse(rstrText);
        // A resent request or a response that belongs to a live transaction stops here. Only the
        // no-transaction result passes the packet on to the dialogs, and only when none matches
        // does pNewContext get it; without a pNewContext it is dropped.
        if (m_pTransactionMgr->EvPacketReceived(*p, false) == static_cast<int>(resSW_SIPCORE_NO_TRANSACTION))
        {
            if (m_matchers.OnPacketReceived(*p) == resSW_SIPCORE_NO_DIALOG && pNewContext != nullptr)
            {
                pNewContext->OnPacketReceived(*p);
            }
        }
        p->Release();
        Pump();
    }

    // A response of the peer to a request we sent, with the given To tag and a Contact.
    static std::string ResponseTo(const CSipPacket& rRequest, unsigned uStatus, const std::string& rstrToTag,
                                  const std::string& rstrExtra = "")
    {
        std::string strTo = Header(rRequest, eHDR_TO);
        // Pass an empty tag when the request's To already has one, as inside a dialog, or for a
        // response without a tag such as a 100; otherwise the To would carry two tags or one too
        // many. With "b1", To ends in ";tag=b1".
        if (!rstrToTag.empty())
        {
            strTo += ";tag=" + rstrToTag;
        }
        // Via, From, Call-ID and CSeq are copied from the request, since transaction and dialog
        // are found by them. rstrExtra goes in just before Content-Length, so each header line in
        // it must end with its own newline.
        return "SIP/2.0 " + std::to_string(uStatus) + " Peer\nVia: " + Header(rRequest, eHDR_VIA) +
               "\nFrom: " + Header(rRequest, eHDR_FROM) + "\nTo: " + strTo +
               "\nCall-ID: " + Header(rRequest, eHDR_CALL_ID) + "\nCSeq: " + Header(rRequest, eHDR_CSEQ) +
               "\nContact: <sip:bob@127.0.0.1:5070>\n" + rstrExtra + "Content-Length: 0\n\n";
    }

    // Returns a copy, so a list taken earlier does not grow with later events.
    std::vector<std::string> Events() const { return m_mgr.m_vecEvents; }

    test_support::CAssertRecorder* m_pAsserts = nullptr;
    CTestClock* m_pClock = nullptr;
    IEComUnknown* m_pThread = nullptr;
    CRecordingTransport* m_pTransport = nullptr;
    CSipTransactionMgr* m_pTransactionMgr = nullptr;
    CTestSessionMgr m_mgr;
    std::deque<SCall> m_vecCalls;
};
}  // namespace session_test
