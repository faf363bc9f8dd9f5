// The notifier and user-agent services on the real request context, transaction manager and
// transport against a SIPp subscriber on 127.0.0.1: an unknown package, a duration below the
// minimum, then an accepted subscription and its first NOTIFY. Server location and Via
// management are not part of this package: a small connection service of the test sends every
// request to SIPp's port with a Via of our listening port.
#include <signal.h>

#include <fstream>
#include <string>
#include <vector>

#include "Framework/Crypto/CCrypto.h"
#include "Framework/Crypto/CSecurePrngTarvoFw.h"
#include "Framework/Crypto/CSecureSeedTarvoFw.h"
#include "Framework/Crypto/CUuidGeneratorTarvoFw.h"
#include "Framework/ECom/CEComDelegatingUnknown.h"
#include "Framework/ECom/EComUtils.h"
#include "Framework/Kernel/CTimer.h"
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
#include "SipStack/SipUserAgent/CSipNotifierSvc.h"
#include "SipStack/SipUserAgent/CSipUserAgentSvc.h"
#include "SipStack/SipUserAgent/SipUserAgentTrace.h"

namespace
{
uint16_t g_uLocalPort = 0;
uint16_t g_uPeerPort = 0;
unsigned g_uBranch = 0;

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
        pVia->GetTokenForm().m_tok3 = "UDP";
        pVia->GetTokenForm().m_hostPort = CHostPort(CString("127.0.0.1"), g_uLocalPort);
        pVia->SetParam("branch", CString(("z9hG4bK-ua" + std::to_string(++g_uBranch)).c_str()));
        rPacket.GetHeaderList().ReplaceHeaderTypeWith(pVia);
        rPacket.SetLocalAddr(CSocketAddr("127.0.0.1", g_uLocalPort));
        rPacket.SetPeerAddr(CSocketAddr("127.0.0.1", g_uPeerPort));
        rPacket.SetTransport(eUDP);
        return resS_OK;
    }
};

// The subscriptions' server: accepts every SUBSCRIBE it hears 200 and at once sends the first
// NOTIFY, after checking that a NOTIFY beyond the remaining time is refused.
class CMgr : public ISipNotifierMgr
{
public:
    void EvSubscribed(ISipNotifierSvc* pSvc, ISipServerEventControl* pCtrl, const CString& rstrEvent,
                      const CString& rstrId, unsigned int uExpiresS, const CSipPacket&) override
    {
        m_vecEvents.push_back("subscribed " + std::to_string(uExpiresS));
        m_resAnswer = pCtrl->SendResponse(200, nullptr, nullptr, nullptr);
        ISipClientTransaction* pTransaction = nullptr;
        m_resBeyond = pSvc->Notify(rstrEvent, rstrId, ISipNotifierSvc::eACTIVE, uExpiresS + 1, nullptr, nullptr,
                                   nullptr, nullptr, pTransaction);
        m_bBeyondSentNothing = pTransaction == nullptr;
        m_resNotify = pSvc->Notify(rstrEvent, rstrId, ISipNotifierSvc::eACTIVE, 0, nullptr, nullptr, nullptr, nullptr,
                                   pTransaction);
        if (pTransaction != nullptr)
        {
            pTransaction->ReleaseIfRef();
        }
    }
    void EvFetched(ISipNotifierSvc*, ISipServerEventControl* pCtrl, const CString&, const CString&,
                   const CSipPacket&) override
    {
        m_vecEvents.push_back("fetched");
        pCtrl->SendResponse(200, nullptr, nullptr, nullptr);
    }
    void EvRefreshed(ISipNotifierSvc*, ISipServerEventControl* pCtrl, const CString&, const CString&, unsigned int,
                     const CSipPacket&) override
    {
        m_vecEvents.push_back("refreshed");
        pCtrl->SendResponse(200, nullptr, nullptr, nullptr);
    }
    void EvTerminated(ISipNotifierSvc*, ISipServerEventControl* pCtrl, const CString&, const CString&,
                      const CSipPacket&) override
    {
        m_vecEvents.push_back("terminated");
        pCtrl->SendResponse(200, nullptr, nullptr, nullptr);
    }
    void EvInvalidSubscribe(ISipNotifierSvc*, void*, const CSipPacket&, QvResult nResult) override
    {
        char sz[16];
        snprintf(sz, sizeof(sz), "%08X", static_cast<unsigned>(nResult));
        m_vecEvents.push_back(std::string("invalid ") + sz);
    }
    void EvProgress(ISipNotifierSvc*, ISipClientEventControl* pCtrl, const CString&, const CString&,
                    const CSipPacket&) override
    {
        pCtrl->ClearClientEvents();
    }
    void EvSuccess(ISipNotifierSvc*, ISipClientEventControl* pCtrl, const CString&, const CString&,
                   const CSipPacket&) override
    {
        m_vecEvents.push_back("notify answered");
        pCtrl->ClearClientEvents();
    }
    void EvFailure(ISipNotifierSvc*, ISipClientEventControl* pCtrl, const CString&, const CString&,
                   const CSipPacket&) override
    {
        m_vecEvents.push_back("notify failed");
        pCtrl->ClearClientEvents();
    }
    void EvExpired(ISipNotifierSvc*, const CString&, const CString&) override { m_vecEvents.push_back("expired"); }

    std::vector<std::string> m_vecEvents;
    QvResult m_resAnswer = resFE_FAIL;
    QvResult m_resBeyond = resS_OK;
    QvResult m_resNotify = resFE_FAIL;
    bool m_bBeyondSentNothing = false;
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

std::string SippDir(const std::string& rName)
{
    const std::string strDir = std::string(::testing::TempDir()) + "/sipp-ua-" + std::to_string(getpid()) + rName;
    system(("mkdir -p " + strDir).c_str());
    return strDir;
}
}  // namespace

class SippNotifierSvcTest : public TransportMgrTest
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
        ASSERT_EQ(resS_OK, CSipNotifierSvc::InitializeCSipNotifierSvc());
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
        m_pInterfaces = new CSipNetworkInterfaceList(*m_pMgr, nullptr);
        void* opqHandle = nullptr;
        ASSERT_EQ(resS_OK, m_pInterfaces->AddLocalAddress(CSocketAddr("127.0.0.1", 0), nullptr, nullptr, opqHandle));
        CSipCoreConfig::ms_pNetworkInterfaceList = m_pInterfaces;
        CSipDialogMatcherList::ms_pDefaultDialogMatcherList = &m_matchers;

        ASSERT_EQ(resS_OK, CreateEComInstance(&CLSID_CSipContext, nullptr, &IID_IPrivateSipContext,
                                              reinterpret_cast<void**>(&m_pContext)));
        for (const SEComGuid* pClass : {&CLSID_CSipUserAgentSvc, &CLSID_CSipNotifierSvc, &CLSID_CWireSvc})
        {
            ASSERT_EQ(resS_OK, m_pContext->AttachService(pClass));
        }
        m_pContext->QueryIf(&IID_ISipUserAgentSvc, reinterpret_cast<void**>(&m_pUa));
        m_pContext->QueryIf(&IID_ISipNotifierSvc, reinterpret_cast<void**>(&m_pSvc));
        ASSERT_NE(nullptr, m_pUa);
        ASSERT_NE(nullptr, m_pSvc);
        ASSERT_EQ(resS_OK, m_pSvc->SetManager(&m_mgr));
        m_entity.m_pList = &m_matchers;
        m_entity.m_pContext = m_pContext;
        m_pMgr->AddObserverA(&m_entity, ISipTransportObserver::eNORMAL_PRIORITY);
        Pump(2);
    }

    void TearDown() override
    {
        m_pMgr->RemoveObserverA(&m_entity);
        Pump(2);
        if (m_pSvc != nullptr)
        {
            m_pSvc->ReleaseIfRef();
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
        CSipNotifierSvc::FinalizeCSipNotifierSvc();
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
    void StartSipp(const char* pszScenario, bool bClient)
    {
        m_strDir = SippDir(pszScenario);
        std::string strCommand = "cd " + m_strDir + " && sipp -sf " + KV_TEST_DATA + "/sip/sipp/" + pszScenario +
                                 ".xml -t u1 -i 127.0.0.1 -p " + std::to_string(g_uPeerPort) +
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
    CSipTransactionMgr* m_pTxnMgr = nullptr;
    CSipNetworkInterfaceList* m_pInterfaces = nullptr;
    CSipDialogMatcherList m_matchers;
    IPrivateSipContext* m_pContext = nullptr;
    ISipUserAgentSvc* m_pUa = nullptr;
    ISipNotifierSvc* m_pSvc = nullptr;
    CMgr m_mgr;
    CEntity m_entity;
    std::thread m_peer;
    std::atomic<bool> m_bSippDone{false};
    int m_nSippStatus = -1;
    std::string m_strDir;
    unsigned m_auSavedTimers[4] = {0, 0, 0, 0};
};

TEST_F(SippNotifierSvcTest, SubscriberIsRefusedThenAcceptedAndNotified)
{
    if (!HaveSipp())
    {
        GTEST_SKIP() << "sipp is not installed";
    }
    CSipHeader* pContact = new CSipHeader(eHDR_CONTACT);
    pContact->GetInternalNameAddr().SetSipUri(CString("127.0.0.1"), g_uLocalPort, CString("alice"), CSipUri::eUNSECURE,
                                              CString());
    IPrivateSipUserAgentSvc* pPrivate = nullptr;
    m_pContext->QueryIf(&IID_IPrivateSipUserAgentSvc, reinterpret_cast<void**>(&pPrivate));
    ASSERT_NE(nullptr, pPrivate);
    ASSERT_EQ(resS_OK, pPrivate->AddLocalContact(pContact));
    pPrivate->ReleaseIfRef();
    ASSERT_EQ(resS_OK, m_pSvc->AddEvent(CString("presence"), 1800));
    ASSERT_EQ(resS_OK, m_pSvc->AddEvent(CString("message-summary"), 1800));
    ASSERT_EQ(resS_OK, m_pSvc->SetMinimumExpiration(CString("presence"), 60));

    StartSipp("ua-uac-subscribe", true);
    EXPECT_TRUE(PumpUntil([&] { return m_mgr.m_vecEvents.size() >= 4; }, 20));
    WaitForSipp();
    EXPECT_EQ((std::vector<std::string>{"invalid 8002C405", "invalid 8002C408", "subscribed 3600", "notify answered"}),
              m_mgr.m_vecEvents);
    EXPECT_EQ(resS_OK, m_mgr.m_resAnswer);
    EXPECT_EQ(resFE_INVALID_ARGUMENT, m_mgr.m_resBeyond) << "beyond the remaining time";
    EXPECT_TRUE(m_mgr.m_bBeyondSentNothing);
    EXPECT_EQ(resS_OK, m_mgr.m_resNotify);
}
