// The registration and digest services on the real request context, transaction manager and
// transport against Kamailio on 127.0.0.1 (registrar with usrloc in memory and pv_auth_check with
// qop auth): a challenged REGISTER answered and re-issued, a refresh, Clear then GetList, and the
// registrar's minimum interval. Server location and Via management are not part of this
// package: a small connection service of the test sends every request to Kamailio's port.

#include <atomic>
#include <thread>
#include <string>
#include <vector>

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
#include "SipStack/SipUserAgent/CSipDigestClientAuthSvc.h"
#include "SipStack/SipUserAgent/CSipRegistrationSvc.h"
#include "SipStack/SipUserAgent/CSipUserAgentSvc.h"
#include "SipStack/SipUserAgent/SipUserAgentTrace.h"
#include "support/KamailioRegistrar.h"

namespace
{
uint16_t g_uLocalPort = 0;
uint16_t g_uPeerPort = 0;
unsigned g_uBranch = 0;
ESipTransport g_eTransport = eUDP;
// "Call-ID CSeq[ auth]" of each request sent.
std::vector<std::string> g_vecSent;

// Stands for server location and Via management: every request goes to the peer's port with a
// Via naming our listening port.
inline constexpr SEComGuid CLSID_CWireSvc = MakeEComGuid("CWireSvc");

class CWireSvc : public CEComDelegatingUnknown, public ISipConnectionSvc, public CSipReqCtxConnectionSvc
{
public:
    explicit CWireSvc(IEComUnknown* pOuter) : CEComDelegatingUnknown(pOuter) {}
    static QvResult CreateInstance(IEComUnknown* pOuter, CEComUnknown** ppCreated)
    {
        *ppCreated = new CWireSvc(pOuter);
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
        pVia->GetTokenForm().m_tok3 = g_eTransport == eUDP ? "UDP" : "TCP";
        pVia->GetTokenForm().m_hostPort = CHostPort(CString("127.0.0.1"), g_uLocalPort);
        pVia->SetParam("branch", CString(("z9hG4bK-ua" + std::to_string(++g_uBranch)).c_str()));
        rPacket.GetHeaderList().ReplaceHeaderTypeWith(pVia);
        // A stream leaves from a port of its own.
        rPacket.SetLocalAddr(CSocketAddr("127.0.0.1", g_eTransport == eUDP ? g_uLocalPort : 0));
        rPacket.SetPeerAddr(CSocketAddr("127.0.0.1", g_uPeerPort));
        rPacket.SetNewConnectionAllowed(true);
        const CSipHeader* pCallId = rPacket.GetHeaderList().Get(eHDR_CALL_ID, nullptr, 1);
        const CSipHeader* pCSeq = rPacket.GetHeaderList().Get(eHDR_CSEQ, nullptr, 1);
        g_vecSent.push_back(std::string(pCallId->GetTokenForm().m_tok1.CStr()) + " " +
                            pCSeq->GetTokenForm().m_tok1.CStr() +
                            (rPacket.GetHeaderList().Get(eHDR_AUTHORIZATION, nullptr, 1) != nullptr ? " auth" : ""));
        rPacket.SetTransport(g_eTransport);
        return resS_OK;
    }
};

// The layer above: records the events, answers challenges and ends each response's events.
class CMgr : public ISipRegistrationMgr, public ISipDigestClientAuthMgr
{
public:
    void EvProgress(ISipRegistrationSvc*, ISipClientEventControl* pCtrl, const CSipPacket&) override
    {
        pCtrl->ClearClientEvents();
    }
    void EvSuccess(ISipRegistrationSvc*, ISipClientEventControl* pCtrl, const CSipPacket& r) override
    {
        QvResult res = resS_OK;
        unsigned uContacts = 0;
        for (const CSipHeader* p = r.GetHeaderList().Get(eHDR_CONTACT, &res, 0xFFFF); p != nullptr;
             p = p->InternalGetNextHeader(0))
        {
            ++uContacts;
        }
        m_vecEvents.push_back("success " + std::to_string(uContacts));
        pCtrl->ClearClientEvents();
    }
    void EvFailure(ISipRegistrationSvc*, ISipClientEventControl* pCtrl, const CSipPacket& r) override
    {
        const CSipHeader* pMin = r.GetHeaderList().Get(eHDR_MIN_EXPIRES, nullptr, 1);
        m_vecEvents.push_back("failure " + std::to_string(r.GetStatusLine()->GetStatusCode()) +
                              (pMin != nullptr ? std::string(" min ") + pMin->GetTokenForm().m_tok1.CStr() : ""));
        pCtrl->ClearClientEvents();
    }
    void EvExpiring(ISipRegistrationSvc*, CSipHeader* pContacts) override { delete pContacts; }
    void EvExpired(ISipRegistrationSvc*, CSipHeader* pContacts) override { delete pContacts; }
    void EvCredentialsRequired(ISipDigestClientAuthSvc* pSvc, ISipClientEventControl* pCtrl, const CSipPacket&) override
    {
        m_vecEvents.push_back("credentials required");
        // H(A1) of alice:kavelo.test:s3cret; the password itself never reaches the stack.
        pSvc->Authenticate("kavelo.test", "alice", "f6a3d3cbe20bd1a67fbb7729f12c135d");
        ReIssue(pCtrl);
    }
    void EvCredentialsExist(ISipDigestClientAuthSvc*, ISipClientEventControl* pCtrl, const CSipPacket&) override
    {
        m_vecEvents.push_back("credentials exist");
        ReIssue(pCtrl);
    }
    void EvInvalidCredentials(ISipDigestClientAuthSvc*, ISipClientEventControl* pCtrl, const CString&,
                              const CSipPacket&) override
    {
        m_vecEvents.push_back("invalid credentials");
        pCtrl->CallNextClientEvent();
    }
    void EvAuthLoop(ISipDigestClientAuthSvc*, ISipClientEventControl* pCtrl, const CSipPacket&) override
    {
        m_vecEvents.push_back("loop");
        pCtrl->CallNextClientEvent();
    }
    void EvInvalidResponseCredentials(ISipDigestClientAuthSvc*, ISipClientEventControl* pCtrl, CList<int>&,
                                      const CSipPacket&) override
    {
        pCtrl->CallNextClientEvent();
    }
    std::vector<std::string> m_vecEvents;

private:
    static void ReIssue(ISipClientEventControl* pCtrl)
    {
        ISipClientTransaction* pTx = nullptr;
        EXPECT_EQ(resS_OK, pCtrl->ReIssueRequest(pCtrl->GetOpaque(), pTx));
        if (pTx != nullptr)
        {
            pTx->ReleaseIfRef();
        }
    }
};

// The stack's entity and the client engine in one: a request no transaction took goes to its
// dialog, else to the one SIP context of the test.
class CEntity : public ISipTransportObserver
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

}  // namespace

class KamailioRegistrationTest : public TransportMgrTest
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
        ASSERT_EQ(resS_OK, CSipRegistrationSvc::InitializeCSipRegistrationSvc());
        ASSERT_EQ(resS_OK, CSipDigestClientAuthSvc::InitializeCSipDigestClientAuthSvc());
        ASSERT_EQ(resS_OK, RegisterECom(&CLSID_CWireSvc, &CWireSvc::CreateInstance));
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
        if (StartsKamailio())
        {
            StartKamailio();
        }
        m_pInterfaces = new CSipNetworkInterfaceList(*m_pMgr, nullptr);
        void* opqHandle = nullptr;
        ASSERT_EQ(resS_OK, m_pInterfaces->AddLocalAddress(CSocketAddr("127.0.0.1", 0), nullptr, nullptr, opqHandle));
        CSipCoreConfig::ms_pNetworkInterfaceList = m_pInterfaces;
        CSipDialogMatcherList::ms_pDefaultDialogMatcherList = &m_matchers;

        ASSERT_EQ(resS_OK, CreateEComInstance(&CLSID_CSipContext, nullptr, &IID_IPrivateSipContext,
                                              reinterpret_cast<void**>(&m_pContext)));
        for (const SEComGuid* pClass :
             {&CLSID_CSipUserAgentSvc, &CLSID_CSipRegistrationSvc, &CLSID_CSipDigestClientAuthSvc, &CLSID_CWireSvc})
        {
            ASSERT_EQ(resS_OK, m_pContext->AttachService(pClass));
        }
        m_pContext->QueryIf(&IID_ISipUserAgentSvc, reinterpret_cast<void**>(&m_pUa));
        m_pContext->QueryIf(&IID_ISipRegistrationSvc, reinterpret_cast<void**>(&m_pReg));
        m_pContext->QueryIf(&IID_ISipDigestClientAuthSvc, reinterpret_cast<void**>(&m_pAuth));
        ASSERT_NE(nullptr, m_pUa);
        ASSERT_NE(nullptr, m_pReg);
        ASSERT_EQ(resS_OK, m_pReg->SetManager(&m_mgr));
        ASSERT_EQ(resS_OK, m_pAuth->SetManager(&m_mgr));
        m_entity.m_pList = &m_matchers;
        m_entity.m_pContext = m_pContext;
        m_pMgr->AddObserverA(&m_entity, ISipTransportObserver::eNORMAL_PRIORITY);
        Pump(2);
    }

    void TearDown() override
    {
        m_pMgr->RemoveObserverA(&m_entity);
        Pump(2);
        if (m_pReg != nullptr)
        {
            m_pReg->ReleaseIfRef();
        }
        if (m_pAuth != nullptr)
        {
            m_pAuth->ReleaseIfRef();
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
        UnregisterECom(&CLSID_CWireSvc);
        CSipDigestClientAuthSvc::FinalizeCSipDigestClientAuthSvc();
        CSipRegistrationSvc::FinalizeCSipRegistrationSvc();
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
        StopKamailio();
        TransportMgrTest::TearDown();
    }

    virtual bool StartsKamailio() const { return true; }
    void StartKamailio()
    {
        const std::string strDir = std::string(::testing::TempDir()) + "/kamailio-reg-" + std::to_string(getpid());
        ASSERT_TRUE(m_kamailio.Start(strDir, g_uPeerPort));
        EXPECT_TRUE(WaitUntilPortTaken(g_uPeerPort, SOCK_DGRAM)) << "kamailio did not start; see " << strDir;
        EXPECT_TRUE(WaitUntilPortTaken(g_uPeerPort, SOCK_STREAM)) << "kamailio did not start; see " << strDir;
    }
    void StopKamailio() { m_kamailio.Stop(); }
    void SetTarget(const std::string& rstrUri)
    {
        IUri* pUri = nullptr;
        const char* pc = rstrUri.c_str();
        ASSERT_TRUE(QV_SUCCEEDED(CUriFactory::ParseUri(IUri::eSPECIAL_CHARACTERS_ALLOWED, pc, pUri)));
        ASSERT_EQ(resS_OK, m_pUa->SetCurrentTarget(pUri, ISipUserAgentSvc::eREPLACE_TARGET_HEADERS));
        delete pUri;
    }
    CSipHeader* Contact(const char* pszExpires)
    {
        CSipHeader* pContact = new CSipHeader(eHDR_CONTACT);
        pContact->GetInternalNameAddr().SetSipUri(CString("127.0.0.1"), g_uLocalPort, CString("alice"),
                                                  CSipUri::eUNSECURE, CString());
        if (pszExpires != nullptr)
        {
            pContact->SetParam("expires", CString(pszExpires));
        }
        return pContact;
    }
    // Runs one operation and pumps until the manager heard its outcome.
    void Run(const std::function<QvResult(ISipClientTransaction*&)>& rfnOperation, const char* pszWhat)
    {
        const size_t uBefore = m_mgr.m_vecEvents.size();
        ISipClientTransaction* pTx = nullptr;
        ASSERT_EQ(resS_OK, rfnOperation(pTx)) << pszWhat;
        if (pTx != nullptr)
        {
            pTx->ReleaseIfRef();
        }
        EXPECT_TRUE(PumpUntil(
            [&] {
                return m_mgr.m_vecEvents.size() > uBefore &&
                       m_mgr.m_vecEvents.back().compare(0, 11, "credentials") != 0;
            },
            10))
            << pszWhat;
    }
    void RunRegistrationFlow();
    std::string Events()
    {
        std::string str;
        for (const std::string& s : m_mgr.m_vecEvents)
        {
            str += (str.empty() ? "" : " | ") + s;
        }
        m_mgr.m_vecEvents.clear();
        return str;
    }

    CSipTransactionMgr* m_pTxnMgr = nullptr;
    CSipNetworkInterfaceList* m_pInterfaces = nullptr;
    CSipDialogMatcherList m_matchers;
    IPrivateSipContext* m_pContext = nullptr;
    ISipUserAgentSvc* m_pUa = nullptr;
    ISipRegistrationSvc* m_pReg = nullptr;
    ISipDigestClientAuthSvc* m_pAuth = nullptr;
    CMgr m_mgr;
    CEntity m_entity;
    CKamailioRegistrar m_kamailio;
    unsigned m_auSavedTimers[4] = {0, 0, 0, 0};
};

void KamailioRegistrationTest::RunRegistrationFlow()
{
    g_vecSent.clear();
    SetTarget("sip:kavelo.test");
    IPrivateSipUserAgentSvc* pUa = nullptr;
    m_pContext->QueryIf(&IID_IPrivateSipUserAgentSvc, reinterpret_cast<void**>(&pUa));
    ASSERT_NE(nullptr, pUa);
    CNameAddr aor;
    aor.SetSipUri(CString("kavelo.test"), 0, CString("alice"), CSipUri::eUNSECURE, CString());
    pUa->SetLocalAddr(aor);
    pUa->SetRemoteAddr(aor);
    pUa->ReleaseIfRef();
    Run([&](ISipClientTransaction*& rpTx) { return m_pReg->Add(Contact("120"), nullptr, nullptr, nullptr, rpTx); },
        "Add");
    EXPECT_EQ("credentials required | success 1", Events());
    ASSERT_EQ(2u, g_vecSent.size());
    const std::string strCallId = g_vecSent[0].substr(0, g_vecSent[0].find(' '));
    const unsigned long ulCSeq = std::stoul(g_vecSent[0].substr(strCallId.size() + 1));
    EXPECT_EQ(strCallId + " " + std::to_string(ulCSeq), g_vecSent[0]);
    EXPECT_EQ(strCallId + " " + std::to_string(ulCSeq + 1) + " auth", g_vecSent[1]);

    // A refresh: same Call-ID, CSeq one more, credentials carried at once.
    Run([&](ISipClientTransaction*& rpTx) { return m_pReg->Add(Contact("120"), nullptr, nullptr, nullptr, rpTx); },
        "refresh");
    EXPECT_EQ("success 1", Events());
    ASSERT_EQ(3u, g_vecSent.size());
    EXPECT_EQ(strCallId + " " + std::to_string(ulCSeq + 2) + " auth", g_vecSent[2]);

    Run([&](ISipClientTransaction*& rpTx) { return m_pReg->Clear(nullptr, nullptr, nullptr, rpTx); }, "Clear");
    EXPECT_EQ("success 0", Events());
    Run([&](ISipClientTransaction*& rpTx) { return m_pReg->GetList(nullptr, nullptr, nullptr, rpTx); }, "GetList");
    EXPECT_EQ("success 0", Events());

    Run([&](ISipClientTransaction*& rpTx) { return m_pReg->Add(Contact("10"), nullptr, nullptr, nullptr, rpTx); },
        "Add 10");
    EXPECT_EQ("failure 423 min 60", Events());
    Run([&](ISipClientTransaction*& rpTx) { return m_pReg->Add(Contact("60"), nullptr, nullptr, nullptr, rpTx); },
        "Add 60");
    EXPECT_EQ("success 1", Events());
}

TEST_F(KamailioRegistrationTest, OverUdpChallengedRegisterRefreshClearAndMinimumInterval)
{
    if (system("command -v kamailio > /dev/null 2>&1") != 0)
    {
        GTEST_SKIP() << "kamailio is not installed";
    }
    g_eTransport = eUDP;
    RunRegistrationFlow();
}

TEST_F(KamailioRegistrationTest, OverTcpChallengedRegisterRefreshClearAndMinimumInterval)
{
    if (system("command -v kamailio > /dev/null 2>&1") != 0)
    {
        GTEST_SKIP() << "kamailio is not installed";
    }
    g_eTransport = eTCP;
    RunRegistrationFlow();
    g_eTransport = eUDP;
}

// SIPp as the registrar checks our digest answer with its own verifyauth.
class SippDigestTest : public KamailioRegistrationTest
{
protected:
    bool StartsKamailio() const override { return false; }
};

TEST_F(SippDigestTest, SippVerifyAuthAcceptsOurAnswer)
{
    if (system("command -v sipp > /dev/null 2>&1") != 0)
    {
        GTEST_SKIP() << "sipp is not installed";
    }
    g_eTransport = eUDP;
    const std::string strDir = std::string(::testing::TempDir()) + "/sipp-auth-" + std::to_string(getpid());
    system(("mkdir -p " + strDir).c_str());
    const std::string strCommand = "cd " + strDir + " && sipp -sf " + KV_TEST_DATA +
                                   "/sip/sipp/ua-uas-register-verifyauth.xml -t u1 -i 127.0.0.1 -p " +
                                   std::to_string(g_uPeerPort) +
                                   " -m 1 -nostdin -timeout 20 -timeout_error -trace_err > sipp.out 2>&1";
    std::atomic<bool> bDone{false};
    int nStatus = -1;
    std::thread peer([&] {
        nStatus = system(strCommand.c_str());
        bDone = true;
    });
    EXPECT_TRUE(WaitUntilPortTaken(g_uPeerPort, SOCK_DGRAM));
    SetTarget("sip:kavelo.test");
    IPrivateSipUserAgentSvc* pUa = nullptr;
    m_pContext->QueryIf(&IID_IPrivateSipUserAgentSvc, reinterpret_cast<void**>(&pUa));
    ASSERT_NE(nullptr, pUa);
    CNameAddr aor;
    aor.SetSipUri(CString("kavelo.test"), 0, CString("alice"), CSipUri::eUNSECURE, CString());
    pUa->SetLocalAddr(aor);
    pUa->SetRemoteAddr(aor);
    pUa->ReleaseIfRef();
    Run([&](ISipClientTransaction*& rpTx) { return m_pReg->Add(Contact("120"), nullptr, nullptr, nullptr, rpTx); },
        "Add");
    EXPECT_EQ("credentials required | success 1", Events()) << "see " << strDir;
    EXPECT_TRUE(PumpUntil([&] { return bDone.load(); }, 30));
    peer.join();
    EXPECT_TRUE(WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0) << "see " << strDir;
}
