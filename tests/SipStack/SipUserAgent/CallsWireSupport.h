// Calls on the wire with the INVITE-session extensions: every new INVITE from the peer gets a SIP
// context of its own with the user agent, session, UPDATE, 100rel, Replaces, session-timer and
// statistics services, all reporting to managers of the fixture that write one timeline. SIPp
// runs with the arguments a test gives.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "WireTestSupport.h"

#include "SessionTestSupport.h"
#include "SipStack/SipCoreSvc/CSipStatisticsContainer.h"
#include "SipStack/SipCoreSvc/CSipStatisticsSvc.h"
#include "SipStack/SipCoreSvc/ISipStatisticsInfo.h"
#include "SipStack/SipCoreSvc/ISipStatisticsSvc.h"
#include "SipStack/SipCoreSvc/SipCoreSvcTrace.h"
#include "SipStack/SipUserAgent/CSipReliableProvisionalResponseSvc.h"
#include "SipStack/SipUserAgent/CSipReplacesSvc.h"
#include "SipStack/SipUserAgent/CSipSessionSvc.h"
#include "SipStack/SipUserAgent/CSipSessionTimerSvc.h"
#include "SipStack/SipUserAgent/CSipSessionTransaction.h"
#include "SipStack/SipUserAgent/CSipUpdateSvc.h"

namespace calls_wire
{
using Strings = std::vector<std::string>;

// The cast to unsigned keeps the bit pattern of a negative result, and the width is always eight
// digits: 10 gives "0000000A" and -1 gives "FFFFFFFF".
inline std::string Hex(int n)
{
    char sz[16];
    snprintf(sz, sizeof(sz), "%08X", static_cast<unsigned>(n));
    return sz;
}

// One timeline of every manager's reports.
struct SLog
{
    Strings vec;
    void Add(const std::string& r) { vec.push_back(r); }
    // Counts the entries that begin with rstrStart. With "EvUpdated" and one "EvUpdateSuccess ..."
    // in the log, Count("EvUpdate") is 2 and Count("EvUpdated") is 1; an empty start counts every
    // entry.
    size_t Count(const std::string& rstrStart) const
    {
        size_t u = 0;
        for (const std::string& r : vec)
        {
            // rfind from position 0 can match at index 0 alone, so this is a prefix test that
            // doesn't search the rest of the entry.
            u += r.rfind(rstrStart, 0) == 0 ? 1 : 0;
        }
        return u;
    }
};

// Answers new INVITEs as told (through the reliable control first when m_bReliable and the peer
// supports 100rel), answers BYEs 200 and may send an UPDATE once the ACK is in.
class CCallsSessionMgr : public session_test::CTestSessionMgr
{
public:
    explicit CCallsSessionMgr(SLog& rLog) : m_rLog(rLog) {}
    // Sends the whole answer from inside the callback. The codes of m_vecuAnswerInvite go out in
    // order without waiting for a PRACK in between: {180, 200} sends 180, then 200. An empty
    // vector sends nothing and leaves the INVITE unanswered here.
    void EvInvited(ISipSessionSvc* pSvc, ISipServerEventControl* pCtrl, const CSipPacket& r) override
    {
        m_rLog.Add("EvInvited " + ua_test::StartLine(r));
        ISipReliableProvisionalResponseSvc* pRel = nullptr;
        pSvc->QueryIf(&IID_ISipReliableProvisionalResponseSvc, reinterpret_cast<void**>(&pRel));
        ISipServerEventControl* pReliable = nullptr;
        // All three conditions must hold; otherwise pReliable stays null and the plain control
        // carries the answers.
        if (m_bReliable && pRel != nullptr && pRel->IsReliabilitySupportedByPeer())
        {
            pRel->MakeReliableServerEventControl(pCtrl, pReliable);
        }
        if (pRel != nullptr)
        {
            pRel->ReleaseIfRef();
        }
        ISipServerEventControl* pUse = pReliable != nullptr ? pReliable : pCtrl;
        for (unsigned u : m_vecuAnswerInvite)
        {
            pUse->SendResponse(u, nullptr, nullptr, nullptr);
        }
        // The reliable control was made here, so its reference is given back here. pCtrl belongs
        // to the caller and is not released.
        if (pReliable != nullptr)
        {
            pReliable->ReleaseIfRef();
        }
    }
    // The base class handles the ACK first, then the log and the header copies are written, and an
    // UPDATE goes out last, still inside this callback.
    void EvAcknowledged(ISipSessionSvc* pSvc, void* opq, const CSipPacket& r) override
    {
        session_test::CTestSessionMgr::EvAcknowledged(pSvc, opq, r);
        m_rLog.Add("EvAcknowledged");
        // Overwritten by each ACK, whichever call it belongs to, so a test with several calls must
        // read these before the next ACK arrives.
        m_strAckCallId = ua_test::Header(r, eHDR_CALL_ID);
        m_strAckFrom = ua_test::Header(r, eHDR_FROM);
        m_strAckTo = ua_test::Header(r, eHDR_TO);
        // Runs for every ACK while the flag is set, so each adds one more result. The context must
        // have the UPDATE service attached, as NewCallContext does, because pUpdate is used
        // without a null check.
        if (m_bUpdateOnAck)
        {
            ISipUpdateSvc* pUpdate = nullptr;
            pSvc->QueryIf(&IID_ISipUpdateSvc, reinterpret_cast<void**>(&pUpdate));
            ISipClientTransaction* pTransaction = nullptr;
            m_vecUpdateResults.push_back(pUpdate->Update(nullptr, nullptr, nullptr, pTransaction));
            // The transaction is not needed afterwards: the UPDATE's outcome is reported to
            // CCallsUpdateMgr.
            if (pTransaction != nullptr)
            {
                pTransaction->ReleaseIfRef();
            }
            pUpdate->ReleaseIfRef();
        }
    }
    // Logged before the base class acts, so this entry stands ahead of any report that its
    // handling sets off.
    void EvTerminated(ISipSessionSvc* pSvc, ISipServerEventControl* pCtrl, const CSipPacket& r) override
    {
        m_rLog.Add("EvTerminated");
        session_test::CTestSessionMgr::EvTerminated(pSvc, pCtrl, r);
    }
    void EvSuccess(ISipSessionSvc* pSvc, ISipClientEventControl* pCtrl, const CSipPacket& r) override
    {
        m_rLog.Add("EvSuccess " + ua_test::StartLine(r));
        session_test::CTestSessionMgr::EvSuccess(pSvc, pCtrl, r);
    }
    void EvTerminationSuccess(ISipSessionSvc* pSvc, ISipClientEventControl* pCtrl, const CSipPacket& r) override
    {
        m_rLog.Add("EvTerminationSuccess");
        session_test::CTestSessionMgr::EvTerminationSuccess(pSvc, pCtrl, r);
    }

    // A reference, not a copy: the log must outlive the manager.
    SLog& m_rLog;
    bool m_bReliable = false;
    bool m_bUpdateOnAck = false;
    std::vector<QvResult> m_vecUpdateResults;
    // Of the last ACK received.
    std::string m_strAckCallId;
    std::string m_strAckFrom;
    std::string m_strAckTo;
};

class CCallsRelMgr : public ISipReliableProvisionalResponseMgr
{
public:
    explicit CCallsRelMgr(SLog& rLog) : m_rLog(rLog) {}
    // Answers each reliable provisional response with a PRACK at once and keeps the result of the
    // attempt. The INVITE's event then moves on with CallNextClientEvent, whereas the handlers of
    // the PRACK's own responses below end theirs with ClearClientEvents.
    void EvReliableResponseReceived(ISipReliableProvisionalResponseSvc* pSvc, ISipClientEventControl* pCtrl,
                                    const CSipPacket& r) override
    {
        m_rLog.Add("EvReliableResponseReceived " + ua_test::StartLine(r));
        ISipClientTransaction* pTransaction = nullptr;
        m_vecPrackResults.push_back(pSvc->Prack(nullptr, nullptr, nullptr, pTransaction));
        if (pTransaction != nullptr)
        {
            pTransaction->ReleaseIfRef();
        }
        pCtrl->CallNextClientEvent();
    }
    // A PRACK is a request with a transaction of its own and needs its own final response, apart
    // from the one to the INVITE.
    void EvResponseAcknowledged(ISipReliableProvisionalResponseSvc*, ISipServerEventControl* pCtrl,
                                const CSipPacket&) override
    {
        m_rLog.Add("EvResponseAcknowledged");
        pCtrl->SendResponse(200, nullptr, nullptr, nullptr);
    }
    // No event control comes with this report, so nothing is answered here; the result is logged
    // as eight hex digits, which a test can match.
    void EvInvalidPrack(ISipReliableProvisionalResponseSvc*, void*, const CSipPacket&, int nResult) override
    {
        m_rLog.Add("EvInvalidPrack " + Hex(nResult));
    }
    void EvReliableProvisionalResponseTimeout(ISipReliableProvisionalResponseSvc*, void*) override
    {
        m_rLog.Add("EvReliableProvisionalResponseTimeout");
    }
    // Leaves no entry, so a provisional response to a PRACK does not show in the timeline.
    void EvPrackProgress(ISipReliableProvisionalResponseSvc*, ISipClientEventControl* pCtrl, const CSipPacket&) override
    {
        pCtrl->ClearClientEvents();
    }
    void EvPrackSuccess(ISipReliableProvisionalResponseSvc*, ISipClientEventControl* pCtrl,
                        const CSipPacket& r) override
    {
        m_rLog.Add("EvPrackSuccess " + ua_test::StartLine(r));
        pCtrl->ClearClientEvents();
    }
    void EvPrackFailure(ISipReliableProvisionalResponseSvc*, ISipClientEventControl* pCtrl,
                        const CSipPacket& r) override
    {
        m_rLog.Add("EvPrackFailure " + ua_test::StartLine(r));
        pCtrl->ClearClientEvents();
    }
    SLog& m_rLog;
    // One entry for each reliable response received, in order of arrival.
    std::vector<QvResult> m_vecPrackResults;
};

// Records what the timer service reports. Neither a due refresh nor an expiry makes it send a
// refresh or a BYE; a test that wants one has to act itself, for example through Bye().
class CCallsTimerMgr : public ISipSessionTimerMgr
{
public:
    explicit CCallsTimerMgr(SLog& rLog) : m_rLog(rLog) {}
    void EvSessionIntervalTooShortSent(ISipSessionTimerSvc*, void*, const CSipPacket&) override
    {
        m_rLog.Add("EvSessionIntervalTooShortSent");
    }
    void EvSessionIntervalTooShortRecv(ISipSessionTimerSvc*, ISipClientEventControl* pCtrl, const CSipPacket&) override
    {
        m_rLog.Add("EvSessionIntervalTooShortRecv");
        // The event is passed on, not cleared, so this manager doesn't end the handling of the
        // rejected request.
        pCtrl->CallNextClientEvent();
    }
    void EvSessionMustRefresh(ISipSessionTimerSvc*) override { m_rLog.Add("EvSessionMustRefresh"); }
    void EvSessionExpired(ISipSessionTimerSvc*) override { m_rLog.Add("EvSessionExpired"); }
    SLog& m_rLog;
};

// Answers each UPDATE 200 unless told to hold them.
class CCallsUpdateMgr : public ISipUpdateMgr
{
public:
    explicit CCallsUpdateMgr(SLog& rLog) : m_rLog(rLog) {}
    // Covers an object used without the fixture's TearDown. After TearDown the list is already
    // empty and this does nothing.
    ~CCallsUpdateMgr() override { ReleaseHeld(); }
    void EvUpdated(ISipUpdateSvc*, ISipServerEventControl* pCtrl, const CSipPacket&) override
    {
        m_rLog.Add("EvUpdated");
        // Looked at for each UPDATE as it arrives. Clearing the flag later affects new UPDATEs but
        // does not answer those already held.
        if (m_bHold)
        {
            // The control is kept beyond this callback, so it needs a reference of its own, which
            // ReleaseHeld gives back.
            pCtrl->AddIfRef();
            m_vecpHeld.push_back(pCtrl);
            return;
        }
        pCtrl->SendResponse(200, nullptr, nullptr, nullptr);
    }
    void EvInvalidUpdate(ISipUpdateSvc*, void*, const CSipPacket&, int nResult) override
    {
        m_rLog.Add("EvInvalidUpdate " + Hex(nResult));
    }
    void EvProgress(ISipUpdateSvc*, ISipClientEventControl* pCtrl, const CSipPacket&) override
    {
        pCtrl->ClearClientEvents();
    }
    void EvSuccess(ISipUpdateSvc*, ISipClientEventControl* pCtrl, const CSipPacket& r) override
    {
        // Logged under another name than the method's, because CCallsSessionMgr already writes
        // "EvSuccess" to the same log: Count("EvSuccess") leaves UPDATE results out.
        m_rLog.Add("EvUpdateSuccess " + ua_test::StartLine(r));
        pCtrl->ClearClientEvents();
    }
    void EvFailure(ISipUpdateSvc*, ISipClientEventControl* pCtrl, const CSipPacket& r) override
    {
        m_rLog.Add("EvUpdateFailure " + ua_test::StartLine(r));
        pCtrl->ClearClientEvents();
    }
    // Gives the references back without sending a response. Clearing the list afterwards makes a
    // second call harmless.
    void ReleaseHeld()
    {
        for (ISipServerEventControl* p : m_vecpHeld)
        {
            p->ReleaseIfRef();
        }
        m_vecpHeld.clear();
    }
    SLog& m_rLog;
    bool m_bHold = false;
    std::vector<ISipServerEventControl*> m_vecpHeld;
};

class CCallsReplacesMgr : public ISipReplacesMgr
{
public:
    explicit CCallsReplacesMgr(SLog& rLog) : m_rLog(rLog) {}
    // Builds one entry with its words in fixed order, so tests can match a prefix. With all three
    // flags set it reads "EvReplaces early-only early authenticated from " and the peer's address;
    // with none, "EvReplaces confirmed from " and the address.
    void EvReplaces(ISipReplacesSvc*, ISipUserAgentSvc*, bool bEarlyOnly, const CSipPacket&, void*&,
                    const SSipReplacesFacts& rFacts) override
    {
        m_rLog.Add(std::string("EvReplaces") + (bEarlyOnly ? " early-only" : "") +
                   (rFacts.bEarly ? " early" : " confirmed") +
                   (rFacts.bAuthenticatedConnection ? " authenticated" : "") + " from " +
                   rFacts.peerAddr.GetAddress(false).CStr());
    }
    void EvInvalidReplaces(ISipReplacesSvc*, void*, const CSipPacket&, int nResult) override
    {
        m_rLog.Add("EvInvalidReplaces " + Hex(nResult));
    }
    SLog& m_rLog;
};

// The entity and client engine: a packet of no dialog that is an INVITE gets a new call context.
class CCallsEntity : public ISipTransportObserver
{
public:
    int EvPacketReceived(const CSipPacket& rPacket, bool bHandled) override
    {
        // The order counts: the matcher list is offered a packet only if no observer has handled
        // it, and a packet it takes goes no further. Of the rest, responses are dropped and every
        // request, whatever its method, leads to a new context.
        if (bHandled || m_pList->OnPacketReceived(rPacket) == resS_OK || !rPacket.IsRequest())
        {
            return 0;
        }
        IPrivateSipContext* pContext = m_fnNewCall();
        if (pContext != nullptr)
        {
            // The matcher list was asked before this context existed, so the first request has to
            // be handed to it directly.
            pContext->OnPacketReceived(rPacket);
        }
        return 0;
    }
    void EvTransportError(int, const CSocketAddr&, const CSocketAddr&, ESipTransport) override {}
    void EvConnectionClosed(const CSocketAddr&, const CSocketAddr&, ESipTransport, EClosureType) override {}
    void EvConnectionEstablished(const CSocketAddr&, const CSocketAddr&, ESipTransport) override {}
    void EvObserverRemoved() override {}
    // This and m_fnNewCall are used unchecked, so both must be set before the object is registered
    // as an observer.
    CSipDialogMatcherList* m_pList = nullptr;
    std::function<IPrivateSipContext*()> m_fnNewCall;
};

class CCallsWireTest : public ua_wire::CSessionWireTest
{
protected:
    void SetUp() override
    {
        // Names CUaWireTest rather than the direct base CSessionWireTest; TearDown does the same,
        // so the two stay a pair.
        ASSERT_NO_FATAL_FAILURE(CUaWireTest::SetUp());
        // "z9hG4bK" is the start that SIP requires of every branch; the rest marks the branches of
        // these tests.
        ua_wire::g_pszBranchPrefix = "z9hG4bK-calls";
        ASSERT_TRUE(QvTraceEnableNode("/SipStack/SipUserAgent", true));
        // SIPp's own retransmissions run on 500 ms; ours too.
        CSipTransaction::ms_uGlobalT1Ms = 500;
        // m_calls takes the place of the inherited entity, so new requests go to NewCallContext.
        // Its two fields are filled before it is registered.
        m_pMgr->RemoveObserverA(&m_entity);
        m_calls.m_pList = &m_matchers;
        m_calls.m_fnNewCall = [this] { return NewCallContext(); };
        m_pMgr->AddObserverA(&m_calls, ISipTransportObserver::eNORMAL_PRIORITY);
        // One container serves every context. NewCallContext uses it, so it must exist before the
        // first request is pumped in.
        ASSERT_EQ(resS_OK, CreateEComInstance(&CLSID_CSipStatisticsContainer, nullptr, &IID_ISipStatisticsInfo,
                                              reinterpret_cast<void**>(&m_pStatistics)));
        Pump(2);
    }
    void TearDown() override
    {
        // Goes first, so that no packet can create another context while the existing ones are
        // being released.
        m_pMgr->RemoveObserverA(&m_calls);
        m_updateMgr.ReleaseHeld();
        m_sessionMgr.ReleaseControls();
        for (IPrivateSipContext* p : m_vecpContexts)
        {
            // Clear must precede the release, since the pointer may not be used once the test's
            // reference is gone.
            p->Clear();
            p->ReleaseIfRef();
        }
        m_vecpContexts.clear();
        // Null if SetUp stopped at an assertion before creating it; GoogleTest runs TearDown even
        // then.
        if (m_pStatistics != nullptr)
        {
            m_pStatistics->ReleaseIfRef();
        }
        CUaWireTest::TearDown();
    }
    void InitializeServices() override
    {
        ASSERT_TRUE(RegisterSipCoreSvcTraceNodes());
        ASSERT_EQ(resS_OK, CSipSessionSvc::InitializeSessionClasses());
        ASSERT_EQ(resS_OK, CSipUpdateSvc::InitializeCSipUpdateSvc());
        ASSERT_EQ(resS_OK, CSipReliableProvisionalResponseSvc::InitializeCSipReliableProvisionalResponseSvc());
        ASSERT_EQ(resS_OK, CSipReplacesSvc::InitializeCSipReplacesSvc());
        ASSERT_EQ(resS_OK, CSipSessionTimerSvc::InitializeCSipSessionTimerSvc());
        ASSERT_EQ(resS_OK, CSipStatisticsContainer::InitializeCSipStatisticsContainer());
        ASSERT_EQ(resS_OK, CSipStatisticsSvc::InitializeCSipStatisticsSvc());
    }
    // Exactly the reverse of the order in InitializeServices; a service added there belongs at the
    // mirrored place here.
    void FinalizeServices() override
    {
        CSipStatisticsSvc::FinalizeCSipStatisticsSvc();
        CSipStatisticsContainer::FinalizeCSipStatisticsContainer();
        CSipSessionTimerSvc::FinalizeCSipSessionTimerSvc();
        CSipReplacesSvc::FinalizeCSipReplacesSvc();
        CSipReliableProvisionalResponseSvc::FinalizeCSipReliableProvisionalResponseSvc();
        CSipUpdateSvc::FinalizeCSipUpdateSvc();
        CSipSessionSvc::FinalizeSessionClasses();
        UnregisterSipCoreSvcTraceNodes();
    }
    // This hook and the next two do nothing, because services and managers belong to each call's
    // context and are set up in NewCallContext.
    std::vector<const SEComGuid*> Services() const override { return {}; }
    void AttachManagers() override {}
    void ReleaseServices() override {}

    template <typename I>
    I* Service(IPrivateSipContext* pContext, const SEComGuid& rIid)
    {
        I* p = nullptr;
        pContext->QueryIf(&rIid, reinterpret_cast<void**>(&p));
        if (p != nullptr)
        {
            p->ReleaseIfRef();  // the context keeps it
        }
        return p;
    }

    // A call context with every service and manager, kept until the test ends.
    IPrivateSipContext* NewCallContext()
    {
        IPrivateSipContext* pContext = nullptr;
        CreateEComInstance(&CLSID_CSipContext, nullptr, &IID_IPrivateSipContext, reinterpret_cast<void**>(&pContext));
        // All services are attached before any is looked up, since the Service calls below are
        // used without null checks.
        for (const SEComGuid* pClass : {&CLSID_CSipUserAgentSvc, &CLSID_CSipSessionSvc, &CLSID_CSipUpdateSvc,
                                        &CLSID_CSipReliableProvisionalResponseSvc, &CLSID_CSipReplacesSvc,
                                        &CLSID_CSipSessionTimerSvc, &CLSID_CSipStatisticsSvc, &ua_wire::CLSID_CWireSvc})
        {
            EXPECT_EQ(resS_OK, pContext->AttachService(pClass));
        }
        // The reference from creation passes to this list and is given back in TearDown, so
        // callers must not release the returned context.
        m_vecpContexts.push_back(pContext);
        EXPECT_EQ(resS_OK, Service<ISipSessionSvc>(pContext, IID_ISipSessionSvc)->SetManager(&m_sessionMgr));
        EXPECT_EQ(resS_OK, Service<ISipUpdateSvc>(pContext, IID_ISipUpdateSvc)->SetManager(&m_updateMgr));
        EXPECT_EQ(resS_OK, Service<ISipReliableProvisionalResponseSvc>(pContext, IID_ISipReliableProvisionalResponseSvc)
                               ->SetManager(&m_relMgr));
        EXPECT_EQ(resS_OK, Service<ISipReplacesSvc>(pContext, IID_ISipReplacesSvc)->SetManager(&m_replacesMgr));
        ISipSessionTimerSvc* pTimer = Service<ISipSessionTimerSvc>(pContext, IID_ISipSessionTimerSvc);
        EXPECT_EQ(resS_OK, pTimer->SetManager(&m_timerMgr));
        // Runs before the context sees or sends its first message, so a test's timer settings hold
        // from the first INVITE. Set the function before the call starts; contexts that already
        // exist are not touched.
        if (m_fnConfigureTimer)
        {
            m_fnConfigureTimer(*pTimer);
        }
        ISipTransactionStatistics* pStats = nullptr;
        m_pStatistics->QueryIf(&IID_ISipTransactionStatistics, reinterpret_cast<void**>(&pStats));
        Service<ISipStatisticsSvc>(pContext, IID_ISipStatisticsSvc)->SetTransactionStatistics(pStats);
        // The container itself lives on through m_pStatistics, which TearDown releases after the
        // contexts.
        pStats->ReleaseIfRef();
        IPrivateSipUserAgentSvc* pUa = Service<IPrivateSipUserAgentSvc>(pContext, IID_IPrivateSipUserAgentSvc);
        // The peer sends its later requests in the dialog to this address, so it carries the port
        // the stack listens on.
        CSipHeader* pContact = new CSipHeader(eHDR_CONTACT);
        pContact->GetInternalNameAddr().SetSipUri(CString("127.0.0.1"), ua_wire::g_uLocalPort, CString("alice"),
                                                  CSipUri::eUNSECURE, CString());
        EXPECT_EQ(resS_OK, pUa->AddLocalContact(pContact));
        return pContext;
    }

    // Our call from a new context to SIPp's server.
    IPrivateSipContext* CallOut()
    {
        // SIPp must already be listening, which StartSippWith ensures when bClient is false. The
        // method doesn't wait for an answer: the test pumps the stack, and the outcome reaches
        // m_sessionMgr.
        IPrivateSipContext* pContext = NewCallContext();
        IPrivateSipUserAgentSvc* pUa = Service<IPrivateSipUserAgentSvc>(pContext, IID_IPrivateSipUserAgentSvc);
        IUri* pUri = nullptr;
        const std::string strTarget = "sip:bob@127.0.0.1:" + std::to_string(ua_wire::g_uPeerPort);
        const char* pc = strTarget.c_str();
        EXPECT_TRUE(QV_SUCCEEDED(CUriFactory::ParseUri(IUri::eSPECIAL_CHARACTERS_ALLOWED, pc, pUri)));
        // The target decides where the INVITE goes, hence SIPp's port in it; the local and remote
        // addresses below name the parties and are given port 0.
        EXPECT_EQ(resS_OK, pUa->SetCurrentTarget(pUri, ISipUserAgentSvc::eREPLACE_TARGET_HEADERS));
        delete pUri;
        CNameAddr local;
        local.SetSipUri(CString("127.0.0.1"), 0, CString("alice"), CSipUri::eUNSECURE, CString());
        pUa->SetLocalAddr(local);
        CNameAddr remote;
        remote.SetSipUri(CString("127.0.0.1"), 0, CString("bob"), CSipUri::eUNSECURE, CString());
        pUa->SetRemoteAddr(remote);
        ISipClientTransaction* pTransaction = nullptr;
        EXPECT_EQ(
            resS_OK,
            Service<ISipSessionSvc>(pContext, IID_ISipSessionSvc)->Invite(nullptr, nullptr, nullptr, pTransaction));
        if (pTransaction != nullptr)
        {
            pTransaction->ReleaseIfRef();
        }
        return pContext;
    }
    // Starts the BYE and returns; a success shows up later as "EvTerminationSuccess" in the log.
    void Bye(IPrivateSipContext* pContext)
    {
        ISipClientTransaction* pBye = nullptr;
        EXPECT_EQ(resS_OK, Service<ISipSessionSvc>(pContext, IID_ISipSessionSvc)->Bye(nullptr, nullptr, nullptr, pBye));
        if (pBye != nullptr)
        {
            pBye->ReleaseIfRef();
        }
    }

    // SIPp with the scenario of the test data and more arguments, in the background.
    void StartSippWith(const std::string& rstrScenario, bool bClient, const std::string& rstrArgs)
    {
        m_strSippDir = ua_wire::SippDir(rstrScenario);
        // One UDP socket serves all of SIPp's calls (-t u1). With -timeout_error, a scenario still
        // running after 30 seconds ends as a failure instead of hanging the test.
        std::string strCommand = "cd " + m_strSippDir + " && sipp -sf " + KV_TEST_DATA + "/sip/sipp/" + rstrScenario +
                                 ".xml -t u1 -i 127.0.0.1 -p " + std::to_string(ua_wire::g_uPeerPort) +
                                 " -nostdin -timeout 30 -timeout_error -trace_err -trace_msg " + rstrArgs;
        // A client scenario needs the address to call; without one SIPp waits for calls on its own
        // port.
        if (bClient)
        {
            strCommand += " 127.0.0.1:" + std::to_string(ua_wire::g_uLocalPort);
        }
        strCommand += " > sipp.out 2>&1";
        // Reset before the thread starts; done later, it could wipe out the flag of a run that
        // ended quickly.
        m_bSippDone = false;
        // The command is captured by copy, because the local is gone once this method returns. The
        // status is stored before the flag is raised. Assigning to m_peer while it still holds an
        // unjoined thread would terminate the program, so a second SIPp alongside goes through
        // RunOtherSipp.
        m_peer = std::thread([this, strCommand] {
            m_nSippStatus = system(strCommand.c_str());
            m_bSippDone = true;
        });
        if (!bClient)
        {
            // A server must have its port before the stack sends to it, or the first INVITE would
            // be lost. A client makes the first move itself and needs no wait.
            EXPECT_TRUE(WaitUntilPortTaken(ua_wire::g_uPeerPort, SOCK_DGRAM));
        }
    }

    // Another SIPp on a port of its own, run to its end while the stack is pumped; its exit
    // status, and its folder in rstrDir.
    int RunOtherSipp(const std::string& rstrScenario, const std::string& rstrArgs, std::string& rstrDir)
    {
        // The counter runs across all scenarios: "a" and then "b" use the names "a1" and "b2", so
        // repeated runs don't share a name.
        rstrDir = ua_wire::SippDir(rstrScenario + std::to_string(++m_uOtherRuns));
        // A free port lets this run beside the SIPp of StartSippWith, and -m 1 ends it after one
        // call.
        const std::string strCommand = "cd " + rstrDir + " && sipp -sf " + KV_TEST_DATA + "/sip/sipp/" + rstrScenario +
                                       ".xml -t u1 -i 127.0.0.1 -p " + std::to_string(FreePort(SOCK_DGRAM)) +
                                       " -m 1 -nostdin -timeout 20 -timeout_error -trace_err -trace_msg " + rstrArgs +
                                       " 127.0.0.1:" + std::to_string(ua_wire::g_uLocalPort) + " > sipp.out 2>&1";
        std::atomic<bool> bDone{false};
        int nStatus = -1;
        // Capturing the locals by reference works because the thread is joined before the method
        // returns.
        std::thread peer([&] {
            nStatus = system(strCommand.c_str());
            bDone = true;
        });
        // SIPp needs the stack's answers to get through its scenario, so this thread pumps while
        // the other one blocks in system().
        EXPECT_TRUE(PumpUntil([&] { return bDone.load(); }, 30));
        peer.join();
        // The raw value of system(): 0 is success, but on Linux a SIPp exit code of 1 comes back
        // as 256.
        return nStatus;
    }

    // Declared ahead of the managers, which keep references to it: it is constructed before them
    // and destroyed after them.
    SLog m_log;
    unsigned m_uOtherRuns = 0;
    CCallsSessionMgr m_sessionMgr{m_log};
    CCallsRelMgr m_relMgr{m_log};
    CCallsTimerMgr m_timerMgr{m_log};
    CCallsUpdateMgr m_updateMgr{m_log};
    CCallsReplacesMgr m_replacesMgr{m_log};
    CCallsEntity m_calls;
    ISipStatisticsInfo* m_pStatistics = nullptr;
    // Optional; left empty, the timer service keeps its own defaults.
    std::function<void(ISipSessionTimerSvc&)> m_fnConfigureTimer;
    std::vector<IPrivateSipContext*> m_vecpContexts;
};
}  // namespace calls_wire
