// The session service on the real request context, transaction manager and UDP transport
// against SIPp on 127.0.0.1: an outgoing call to SIPp's built-in server and to a server that
// resends its 200, and an incoming call from SIPp's built-in client. Server location and Via
// management are not part of this package: a small connection service of the test sends every
// request to SIPp's port with a Via of our listening port.
#include <signal.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "SessionTestSupport.h"

#include "Framework/Crypto/CCrypto.h"
#include "Framework/Crypto/CSecurePrngTarvoFw.h"
#include "Framework/Crypto/CSecureSeedTarvoFw.h"
#include "Framework/Crypto/CUuidGeneratorTarvoFw.h"
#include "Framework/ECom/CEComDelegatingUnknown.h"
#include "Framework/ECom/EComUtils.h"
#include "SipStack/SipCore/CSipContext.h"
#include "SipStack/SipCore/CSipCoreConfig.h"
#include "SipStack/SipCore/CSipDialogMatcherList.h"
#include "SipStack/SipCore/CSipNetworkInterfaceList.h"
#include "SipStack/SipCore/CSipReqCtxConnectionSvc.h"
#include "SipStack/SipCore/CSipRequestContext.h"
#include "SipStack/SipCore/ISipClientEventControl.h"
#include "SipStack/SipCore/ISipClientTransaction.h"
#include "SipStack/SipCore/ISipServerEventControl.h"
#include "SipStack/SipCore/SipCoreGlobals.h"
#include "SipStack/SipCore/SipCoreResult.h"
#include "SipStack/SipCore/SipCoreTrace.h"
#include "SipStack/SipParser/CGenParamList.h"
#include "SipStack/SipParser/CUriFactory.h"
#include "SipStack/SipTransaction/CSipServerInviteTransaction.h"
#include "SipStack/SipTransaction/CSipTransaction.h"
#include "SipStack/SipTransaction/CSipTransactionMgr.h"
#include "SipStack/SipTransaction/SipTransactionGlobals.h"
#include "SipStack/SipTransaction/SipTransactionTrace.h"
#include "SipStack/SipTransport/TransportMgrTestSupport.h"
#include "SipStack/SipUserAgent/CSipUaRandom.h"
#include "SipStack/SipUserAgent/CSipSessionSvc.h"
#include "SipStack/SipUserAgent/CSipSessionTransaction.h"
#include "SipStack/SipUserAgent/CSipUserAgentSvc.h"
#include "SipStack/SipUserAgent/SipUserAgentTrace.h"

namespace
{
uint16_t g_uLocalPort = 0;
uint16_t g_uPeerPort = 0;
unsigned g_uBranch = 0;

// Stands for server location and Via management: every request goes to the peer's port with a
// Via naming our listening port.
inline constexpr SEComGuid CLSID_CSessionWireSvc = MakeEComGuid("CSessionWireSvc");

class CSessionWireSvc : public CEComDelegatingUnknown, public ISipConnectionSvc, public CSipReqCtxConnectionSvc
{
public:
    explicit CSessionWireSvc(IEComUnknown* pOuter) : CEComDelegatingUnknown(pOuter) {}
    static QvResult CreateInstance(IEComUnknown* pOuter, CEComUnknown** ppCreated)
    {
        *ppCreated = new CSessionWireSvc(pOuter);
        return resS_OK;
    }
    ECOM_DELEGATING_UNKNOWN_METHODS
    QvResult NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface) override
    {
        if (IsEqualSEComGuid(pIid, &IID_ISipConnectionSvc))
        {
            *ppInterface = static_cast<ISipConnectionSvc*>(this);
            AddIfRef();
            return resS_OK;
        }
        return CEComDelegatingUnknown::NonDelegatingQueryIf(pIid, ppInterface);
    }
    ISipReqCtxConnectionSvc* GetReqCtxConnectionSvcInstance(const CSipPacket&, ISipConnectionSvc::EDirection) override
    {
        AddIfRef();
        return this;
    }
    void ClearConnectionSvc() override {}
    void ReleaseReqCtxConnectionSvcInstance() override { ReleaseIfRef(); }
    QvResult UpdatePacket(ISipRequestContext&, CSipPacket& rPacket) override
    {
        if (!rPacket.IsRequest())
        {
            return resS_OK;
        }
        CSipHeader* pVia = new CSipHeader(eHDR_VIA);
        pVia->GetTokenForm().m_tok1 = "SIP";
        pVia->GetTokenForm().m_tok2 = "2.0";
        pVia->GetTokenForm().m_tok3 = "UDP";
        pVia->GetTokenForm().m_hostPort = CHostPort(CString("127.0.0.1"), g_uLocalPort);
        pVia->SetParam("branch", CString(("z9hG4bK-se" + std::to_string(++g_uBranch)).c_str()));
        rPacket.GetHeaderList().ReplaceHeaderTypeWith(pVia);
        rPacket.SetLocalAddr(CSocketAddr("127.0.0.1", g_uLocalPort));
        rPacket.SetPeerAddr(CSocketAddr("127.0.0.1", g_uPeerPort));
        rPacket.SetTransport(eUDP);
        return resS_OK;
    }
};

// The stack's entity and the client engine in one: a request no transaction took goes to its
// dialog, else to the one SIP context of the test.
class CSessionEntity : public ISipTransportObserver
{
public:
    int EvPacketReceived(const CSipPacket& rPacket, bool bHandled) override
    {
        if (bHandled)
        {
            return 0;
        }
        if (m_pList->OnPacketReceived(rPacket) != resS_OK)
        {
            m_pContext->OnPacketReceived(rPacket);
        }
        return 0;
    }
    void EvTransportError(int, const CSocketAddr&, const CSocketAddr&, ESipTransport) override {}
    void EvConnectionClosed(const CSocketAddr&, const CSocketAddr&, ESipTransport, EClosureType) override {}
    void EvConnectionEstablished(const CSocketAddr&, const CSocketAddr&, ESipTransport) override {}
    void EvObserverRemoved() override {}
    CSipDialogMatcherList* m_pList = nullptr;
    IPrivateSipContext* m_pContext = nullptr;
};

std::string SippDir(const std::string& rName)
{
    const std::string strDir = std::string(::testing::TempDir()) + "/sipp-ua-" + std::to_string(getpid()) + rName;
    system(("mkdir -p " + strDir).c_str());
    return strDir;
}
}  // namespace

class SippSessionTest : public TransportMgrTest
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(TransportMgrTest::SetUp());
        ASSERT_TRUE(RegisterSipTransactionTraceNodes());
        ASSERT_TRUE(RegisterSipCoreTraceNodes());
        ASSERT_TRUE(RegisterSipUserAgentTraceNodes());
        ASSERT_EQ(resS_OK, InitializeCUuidGeneratorTarvoFw());
        ASSERT_EQ(resS_OK, InitializeCCrypto());
        ASSERT_EQ(resS_OK, InitializeCSecurePrngTarvoFw());
        ASSERT_EQ(resS_OK, InitializeCSecureSeedTarvoFw());
        ASSERT_EQ(resS_OK, CSipTransaction::InitializeCSipTransaction());
        ASSERT_EQ(resS_OK, CSipServerInviteTransaction::InitializeCSipServerInviteTransaction());
        ASSERT_EQ(resS_OK, CSipContext::InitializeCSipContext());
        ASSERT_EQ(resS_OK, CSipRequestContext::InitializeCSipRequestContext());
        ASSERT_EQ(resS_OK, CSipUserAgentSvc::InitializeCSipUserAgentSvc());
        ASSERT_EQ(resS_OK, CSipSessionSvc::InitializeSessionClasses());
        ASSERT_EQ(resS_OK, RegisterECom(&CLSID_CSessionWireSvc, &CSessionWireSvc::CreateInstance));
        // Short timers: the transactions end soon after their final response.
        m_auSavedTimers[0] = CSipTransaction::ms_uGlobalT1Ms;
        m_auSavedTimers[1] = CSipTransaction::ms_uGlobalT4Ms;
        m_auSavedTimers[2] = CSipServerInviteTransaction::ms_uTimerHMs;
        m_auSavedTimers[3] = CSipTransaction::ms_uTimeoutTimerMs;
        CSipTransaction::ms_uTimeoutTimerMs = 1500;
        CSipTransaction::ms_uGlobalT1Ms = 100;
        CSipTransaction::ms_uGlobalT4Ms = 200;
        CSipServerInviteTransaction::ms_uTimerHMs = 1500;
        g_pTransactionThread = m_pThread;
        g_pCoreThread = m_pThread;
        m_pTxnMgr = new CSipTransactionMgr();
        ASSERT_EQ(resS_OK, m_pMgr->Initialize());
        ASSERT_EQ(resS_OK, m_pTxnMgr->Initialize(*m_pMgr));
        m_pMgr->AddObserverA(m_pTxnMgr, ISipTransportObserver::eHIGH_PRIORITY);
        CSipRequestContext::Initialize(*m_pTxnMgr, *m_pMgr);
        Pump(2);
        g_uLocalPort = Listen(eUDP);
        ASSERT_NE(0u, g_uLocalPort);
        m_pMgr->AddListenAddressInParserSvcA("127.0.0.1", g_uLocalPort, nullptr);
        g_uPeerPort = FreePort(SOCK_DGRAM);
        m_pInterfaces = new CSipNetworkInterfaceList(*m_pMgr, nullptr);
        void* opqHandle = nullptr;
        ASSERT_EQ(resS_OK, m_pInterfaces->AddLocalAddress(CSocketAddr("127.0.0.1", 0), nullptr, nullptr, opqHandle));
        CSipCoreConfig::ms_pNetworkInterfaceList = m_pInterfaces;
        CSipDialogMatcherList::ms_pDefaultDialogMatcherList = &m_matchers;

        ASSERT_EQ(resS_OK, CreateEComInstance(&CLSID_CSipContext, nullptr, &IID_IPrivateSipContext,
                                              reinterpret_cast<void**>(&m_pContext)));
        for (const SEComGuid* pClass : {&CLSID_CSipUserAgentSvc, &CLSID_CSipSessionSvc, &CLSID_CSessionWireSvc})
        {
            ASSERT_EQ(resS_OK, m_pContext->AttachService(pClass));
        }
        m_pContext->QueryIf(&IID_ISipUserAgentSvc, reinterpret_cast<void**>(&m_pUa));
        m_pContext->QueryIf(&IID_ISipSessionSvc, reinterpret_cast<void**>(&m_pSession));
        ASSERT_NE(nullptr, m_pUa);
        ASSERT_NE(nullptr, m_pSession);
        ASSERT_EQ(resS_OK, m_pSession->SetManager(&m_mgr));
        CSipHeader* pContact = new CSipHeader(eHDR_CONTACT);
        pContact->GetInternalNameAddr().SetSipUri(CString("127.0.0.1"), g_uLocalPort, CString("alice"),
                                                  CSipUri::eUNSECURE, CString());
        ASSERT_EQ(resS_OK, m_pUa->AddLocalContact(pContact));
        m_entity.m_pList = &m_matchers;
        m_entity.m_pContext = m_pContext;
        m_pMgr->AddObserverA(&m_entity, ISipTransportObserver::eNORMAL_PRIORITY);
        Pump(2);
    }

    void TearDown() override
    {
        m_pMgr->RemoveObserverA(&m_entity);
        Pump(2);
        m_mgr.ReleaseControls();
        if (m_pSession != nullptr)
        {
            m_pSession->ReleaseIfRef();
        }
        if (m_pUa != nullptr)
        {
            m_pUa->ReleaseIfRef();
        }
        if (m_pContext != nullptr)
        {
            m_pContext->Clear();
            m_pContext->ReleaseIfRef();
        }
        // Every request context ends with its transaction.
        EXPECT_TRUE(PumpUntil([] { return CSipRequestContext::ms_uReqCtxCount == 0; }, 10))
            << CSipRequestContext::ms_uReqCtxCount << " request contexts left";
        EXPECT_TRUE(PumpUntil([] { return CSipSessionTransaction::GetInstanceCount() == 0; }, 5))
            << CSipSessionTransaction::GetInstanceCount() << " session transactions left";
        CRecordingUser user;
        m_pTxnMgr->ShutdownA(user, nullptr);
        EXPECT_TRUE(PumpUntil([&] { return !user.m_vecResults.empty(); }));
        ShutdownAndRelease();
        m_pTxnMgr->Release();
        Pump(10);
        CSipDialogMatcherList::ms_pDefaultDialogMatcherList = nullptr;
        CSipCoreConfig::ms_pNetworkInterfaceList = nullptr;
        delete m_pInterfaces;
        g_pTransactionThread = nullptr;
        g_pCoreThread = nullptr;
        CSipTransaction::ms_uGlobalT1Ms = m_auSavedTimers[0];
        CSipTransaction::ms_uGlobalT4Ms = m_auSavedTimers[1];
        CSipServerInviteTransaction::ms_uTimerHMs = m_auSavedTimers[2];
        CSipTransaction::ms_uTimeoutTimerMs = m_auSavedTimers[3];
        UnregisterECom(&CLSID_CSessionWireSvc);
        CSipSessionSvc::FinalizeSessionClasses();
        CSipUserAgentSvc::FinalizeCSipUserAgentSvc();
        CSipRequestContext::FinalizeCSipRequestContext();
        CSipContext::FinalizeCSipContext();
        CSipServerInviteTransaction::FinalizeCSipServerInviteTransaction();
        CSipTransaction::FinalizeCSipTransaction();
        FinalizeCSecureSeedTarvoFw();
        FinalizeCSecurePrngTarvoFw();
        FinalizeCCrypto();
        FinalizeCUuidGeneratorTarvoFw();
        UnregisterSipUserAgentTraceNodes();
        UnregisterSipCoreTraceNodes();
        UnregisterSipTransactionTraceNodes();
        TransportMgrTest::TearDown();
    }

    // SIPp with the scenario, run in the background while the test drives the stack.
    // A scenario file of the test data, or SIPp's built-in "uas" or "uac".
    void StartSipp(const char* pszScenario, bool bClient)
    {
        m_strDir = SippDir(pszScenario);
        const std::string strScenario =
            std::string(pszScenario).rfind("ua", 0) == 0 && std::string(pszScenario).size() == 3
                ? std::string("-sn ") + pszScenario
                : std::string("-sf ") + KV_TEST_DATA + "/sip/sipp/" + pszScenario + ".xml";
        std::string strCommand = "cd " + m_strDir + " && sipp " + strScenario + " -t u1 -i 127.0.0.1 -p " +
                                 std::to_string(g_uPeerPort) +
                                 " -m 1 -nostdin -timeout 20 -timeout_error -trace_err -trace_msg";
        if (bClient)
        {
            strCommand += " 127.0.0.1:" + std::to_string(g_uLocalPort);
        }
        strCommand += " > sipp.out 2>&1";
        m_bSippDone = false;
        m_peer = std::thread([this, strCommand] {
            m_nSippStatus = system(strCommand.c_str());
            m_bSippDone = true;
        });
        if (!bClient)
        {
            EXPECT_TRUE(WaitUntilPortTaken(g_uPeerPort, SOCK_DGRAM));
        }
    }
    void WaitForSipp()
    {
        EXPECT_TRUE(PumpUntil([this] { return m_bSippDone.load(); }, 30));
        m_peer.join();
        EXPECT_TRUE(WIFEXITED(m_nSippStatus) && WEXITSTATUS(m_nSippStatus) == 0)
            << "sipp reports a failed call; see " << m_strDir;
    }
    void SetTarget(const std::string& rstrUri)
    {
        IUri* pUri = nullptr;
        const char* pc = rstrUri.c_str();
        ASSERT_TRUE(QV_SUCCEEDED(CUriFactory::ParseUri(IUri::eSPECIAL_CHARACTERS_ALLOWED, pc, pUri)));
        ASSERT_EQ(resS_OK, m_pUa->SetCurrentTarget(pUri, ISipUserAgentSvc::eREPLACE_TARGET_HEADERS));
        delete pUri;
    }
    void OutgoingCall(const char* pszScenario);

    CSipTransactionMgr* m_pTxnMgr = nullptr;
    CSipNetworkInterfaceList* m_pInterfaces = nullptr;
    CSipDialogMatcherList m_matchers;
    IPrivateSipContext* m_pContext = nullptr;
    ISipUserAgentSvc* m_pUa = nullptr;
    ISipSessionSvc* m_pSession = nullptr;
    session_test::CTestSessionMgr m_mgr;
    CSessionEntity m_entity;
    std::thread m_peer;
    std::atomic<bool> m_bSippDone{false};
    int m_nSippStatus = -1;
    std::string m_strDir;
    unsigned m_auSavedTimers[4] = {0, 0, 0, 0};
};

namespace
{
size_t CountStarting(const std::vector<std::string>& rvec, const std::string& rstrStart)
{
    return static_cast<size_t>(
        std::count_if(rvec.begin(), rvec.end(), [&](const std::string& r) { return r.rfind(rstrStart, 0) == 0; }));
}
}  // namespace

// Our call to a SIPp server: 180 and 200 reported, the ACK, our BYE answered.
void SippSessionTest::OutgoingCall(const char* pszScenario)
{
    SetTarget("sip:bob@127.0.0.1:" + std::to_string(g_uPeerPort));
    CNameAddr local;
    local.SetSipUri(CString("127.0.0.1"), 0, CString("alice"), CSipUri::eUNSECURE, CString());
    m_pUa->SetLocalAddr(local);
    CNameAddr remote;
    remote.SetSipUri(CString("127.0.0.1"), 0, CString("bob"), CSipUri::eUNSECURE, CString());
    m_pUa->SetRemoteAddr(remote);
    StartSipp(pszScenario, false);
    ISipClientTransaction* pTransaction = nullptr;
    ASSERT_EQ(resS_OK, m_pSession->Invite(nullptr, nullptr, nullptr, pTransaction));
    pTransaction->ReleaseIfRef();
    ASSERT_TRUE(PumpUntil([this] { return CountStarting(m_mgr.m_vecEvents, "EvSuccess") == 1; }, 20));
    EXPECT_EQ("EvProgress SIP/2.0 180 Ringing", m_mgr.m_vecEvents.front());
    ASSERT_FALSE(m_mgr.m_vecAckResults.empty());
    EXPECT_EQ(resS_OK, m_mgr.m_vecAckResults.back());
    // Time for a resent 200 and its ACK.
    PumpUntil([] { return false; }, 1);
    ISipClientTransaction* pBye = nullptr;
    ASSERT_EQ(resS_OK, m_pSession->Bye(nullptr, nullptr, nullptr, pBye));
    pBye->ReleaseIfRef();
    ASSERT_TRUE(PumpUntil([this] { return CountStarting(m_mgr.m_vecEvents, "EvTermination") == 1; }, 20));
    EXPECT_EQ("EvTerminationSuccess SIP/2.0 200 OK", m_mgr.m_vecEvents.back());
    WaitForSipp();
}

TEST_F(SippSessionTest, OutgoingCallToSippBuiltInServer)
{
    if (!HaveSipp())
    {
        GTEST_SKIP() << "sipp is not installed";
    }
    OutgoingCall("uas");
}

// The server resends its 200 after our ACK and requires the ACK again.
TEST_F(SippSessionTest, OutgoingCallAcknowledgesEachResent200)
{
    if (!HaveSipp())
    {
        GTEST_SKIP() << "sipp is not installed";
    }
    OutgoingCall("session-uas-200-again");
}

// SIPp's built-in client calls us; the manager answers 180 and 200 by itself, hears the ACK and
// answers SIPp's BYE.
TEST_F(SippSessionTest, IncomingCallFromSippClient)
{
    if (!HaveSipp())
    {
        GTEST_SKIP() << "sipp is not installed";
    }
    m_mgr.m_vecuAnswerInvite = {180, 200};
    StartSipp("uac", true);
    WaitForSipp();
    ASSERT_TRUE(PumpUntil([this] { return CountStarting(m_mgr.m_vecEvents, "EvTerminated") == 1; }, 5));
    ASSERT_EQ(3u, m_mgr.m_vecEvents.size());
    EXPECT_EQ(0u, m_mgr.m_vecEvents[0].rfind("EvInvited INVITE", 0));
    EXPECT_EQ(0u, m_mgr.m_vecEvents[1].rfind("EvAcknowledged ACK", 0));
    EXPECT_EQ(0u, m_mgr.m_vecEvents[2].rfind("EvTerminated BYE", 0));
}

// A forking server: 180 from A, 180 and 200 from B. B's dialog gets a session of its own in a
// new context, which acknowledges B and ends the call with a BYE to B (checked by SIPp); A's
// early dialog ends with a local 408 when the collection time is over.
TEST_F(SippSessionTest, ForkedCallContinuesOnTheAnsweringFork)
{
    if (!HaveSipp())
    {
        GTEST_SKIP() << "sipp is not installed";
    }
    IPrivateSipContext* pForked = nullptr;
    ISipSessionSvc* pForkedSession = nullptr;
    m_mgr.m_fnNewSession = [&](ISipSessionSvc* pSvc, const CSipPacket& rResponse) {
        ASSERT_EQ(resS_OK, CreateEComInstance(&CLSID_CSipContext, nullptr, &IID_IPrivateSipContext,
                                              reinterpret_cast<void**>(&pForked)));
        for (const SEComGuid* pClass : {&CLSID_CSipUserAgentSvc, &CLSID_CSipSessionSvc, &CLSID_CSessionWireSvc})
        {
            ASSERT_EQ(resS_OK, pForked->AttachService(pClass));
        }
        IPrivateSipUserAgentSvc* pUa = nullptr;
        pForked->QueryIf(&IID_IPrivateSipUserAgentSvc, reinterpret_cast<void**>(&pUa));
        ASSERT_NE(nullptr, pUa);
        CSipHeader* pContact = new CSipHeader(eHDR_CONTACT);
        pContact->GetInternalNameAddr().SetSipUri(CString("127.0.0.1"), g_uLocalPort, CString("alice"),
                                                  CSipUri::eUNSECURE, CString());
        EXPECT_EQ(resS_OK, pUa->AddLocalContact(pContact));
        pUa->ReleaseIfRef();
        pForked->QueryIf(&IID_ISipSessionSvc, reinterpret_cast<void**>(&pForkedSession));
        ASSERT_NE(nullptr, pForkedSession);
        EXPECT_EQ(resS_OK, pForkedSession->SetManager(&m_mgr));
        EXPECT_EQ(resS_OK, pSvc->HandleOriginalInviteResponseNewSession(nullptr, pForkedSession, rResponse));
    };
    SetTarget("sip:bob@127.0.0.1:" + std::to_string(g_uPeerPort));
    CNameAddr local;
    local.SetSipUri(CString("127.0.0.1"), 0, CString("alice"), CSipUri::eUNSECURE, CString());
    m_pUa->SetLocalAddr(local);
    CNameAddr remote;
    remote.SetSipUri(CString("127.0.0.1"), 0, CString("bob"), CSipUri::eUNSECURE, CString());
    m_pUa->SetRemoteAddr(remote);
    StartSipp("session-uas-fork", false);
    ISipClientTransaction* pTransaction = nullptr;
    ASSERT_EQ(resS_OK, m_pSession->Invite(nullptr, nullptr, nullptr, pTransaction));
    pTransaction->ReleaseIfRef();
    ASSERT_TRUE(PumpUntil([this] { return CountStarting(m_mgr.m_vecEvents, "EvSuccess") == 1; }, 20));
    ASSERT_NE(nullptr, pForkedSession);
    ISipClientTransaction* pBye = nullptr;
    ASSERT_EQ(resS_OK, pForkedSession->Bye(nullptr, nullptr, nullptr, pBye));
    pBye->ReleaseIfRef();
    ASSERT_TRUE(PumpUntil([this] { return CountStarting(m_mgr.m_vecEvents, "EvTermination") == 1; }, 20));
    WaitForSipp();
    // A hears its local 408 once the collection time (the transaction time-out) is over.
    EXPECT_TRUE(PumpUntil([this] { return CountStarting(m_mgr.m_vecEvents, "EvFailure SIP/2.0 408") == 1; }, 10));
    const std::vector<std::string> vecExpected = {
        "EvProgress SIP/2.0 180 Ringing",      "EvNewSessionNeededForOriginalInviteResponse SIP/2.0 180 Ringing",
        "EvProgress SIP/2.0 180 Ringing",      "EvSuccess SIP/2.0 200 OK",
        "EvTerminationSuccess SIP/2.0 200 OK", "EvFailure SIP/2.0 408 Request Timeout",
    };
    EXPECT_EQ(vecExpected, m_mgr.m_vecEvents);
    pForkedSession->ReleaseIfRef();
    pForked->Clear();
    pForked->ReleaseIfRef();
}

// A caller CANCELs after our 180: the manager hears it and answers the INVITE 487.
TEST_F(SippSessionTest, IncomingCallCancelledAfterRinging)
{
    if (!HaveSipp())
    {
        GTEST_SKIP() << "sipp is not installed";
    }
    m_mgr.m_vecuAnswerInvite = {180};
    StartSipp("session-uac-cancel", true);
    WaitForSipp();
    ASSERT_EQ(2u, m_mgr.m_vecEvents.size());
    EXPECT_EQ(0u, m_mgr.m_vecEvents[0].rfind("EvInvited INVITE", 0));
    EXPECT_EQ(0u, m_mgr.m_vecEvents[1].rfind("EvInviteCancelled CANCEL", 0));
}

// A caller that never acknowledges: our 200 is resent until the transaction time-out (1.5 s
// here), the manager hears EvInviteSuccessResponseTimeout and the caller's later BYE is still
// answered on the established session.
TEST_F(SippSessionTest, IncomingCallWithoutAckTimesOut)
{
    if (!HaveSipp())
    {
        GTEST_SKIP() << "sipp is not installed";
    }
    m_mgr.m_vecuAnswerInvite = {200};
    StartSipp("session-uac-no-ack", true);
    WaitForSipp();
    ASSERT_EQ(3u, m_mgr.m_vecEvents.size());
    EXPECT_EQ(0u, m_mgr.m_vecEvents[0].rfind("EvInvited INVITE", 0));
    EXPECT_EQ("EvInviteSuccessResponseTimeout SIP/2.0 200 OK", m_mgr.m_vecEvents[1]);
    EXPECT_EQ(0u, m_mgr.m_vecEvents[2].rfind("EvTerminated BYE", 0));
    // SIPp's statistics row of the first 200: messages, then retransmissions received.
    std::ifstream file(m_strDir + "/sipp.out");
    unsigned uRetrans = 0;
    for (std::string strLine; std::getline(file, strLine);)
    {
        const size_t u = strLine.find("200 <----------");
        if (u != std::string::npos)
        {
            std::istringstream fields(strLine.substr(u + 15));
            unsigned uMessages = 0;
            fields >> uMessages >> uRetrans;
            break;
        }
    }
    EXPECT_GE(uRetrans, 2u) << "the 200 is resent to SIPp";
}

// A Python peer sends INVITEs without exactly one usable Contact: each is answered 400 with the
// Contact reason phrase below the manager, which hears EvInvalidInvite.
TEST_F(SippSessionTest, InvitesWithoutOneUsableContactAreRefusedOnTheWire)
{
    const std::string strOut = SippDir("bad-invites") + "/bad.out";
    const int nStatus = RunWhilePumping(std::string("/usr/bin/python3 ") + KV_TEST_DATA + "/sip/ua/bad_invites.py " +
                                            std::to_string(g_uLocalPort) + " > " + strOut + " 2>&1",
                                        30);
    EXPECT_TRUE(WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0) << "see " << strOut;
    std::ifstream file(strOut);
    std::vector<std::string> vecLines;
    for (std::string strLine; std::getline(file, strLine);)
    {
        vecLines.push_back(strLine);
    }
    const std::string strRefusal = " SIP/2.0 400 Missing, Erroneous or Multiple Contact header field(s)";
    const std::vector<std::string> vecExpected = {"two-values" + strRefusal, "two-headers" + strRefusal,
                                                  "wildcard" + strRefusal, "none" + strRefusal, "tel" + strRefusal};
    EXPECT_EQ(vecExpected, vecLines);
    EXPECT_EQ(5u, CountStarting(m_mgr.m_vecEvents, "EvInvalidInvite 8002C400 INVITE"));
}
