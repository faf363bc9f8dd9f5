// The subscriber and user-agent services on the real request context, transaction manager and
// transport against a SIPp notifier on 127.0.0.1: the grant of a 2xx, a NOTIFY that shortens the
// subscription, and NOTIFYs of foreign tags answered 481 and never reported. Server location and
// Via management are not part of this package: a small connection service of the test sends
// every request to SIPp's port with a Via of our listening port.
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
#include "SipStack/SipUserAgent/CSipSubscriberSvc.h"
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

// The subscription's user: records the events and answers every NOTIFY it hears 200.
class CMgr : public ISipSubscriberMgr
{
public:
    void EvProgress(ISipSubscriberSvc*, ISipClientEventControl* pCtrl, const CString&, const CString&,
                    const CSipPacket&) override
    {
        m_vecEvents.push_back("progress");
        pCtrl->ClearClientEvents();
    }
    void EvSuccess(ISipSubscriberSvc*, ISipClientEventControl* pCtrl, const CString&, const CString&,
                   const CSipPacket&) override
    {
        m_vecEvents.push_back("success");
        pCtrl->ClearClientEvents();
    }
    void EvIntervalTooSmall(ISipSubscriberSvc*, ISipClientEventControl* pCtrl, unsigned int, const CString&,
                            const CString&, const CSipPacket&) override
    {
        m_vecEvents.push_back("interval too small");
        pCtrl->ClearClientEvents();
    }
    void EvFailure(ISipSubscriberSvc*, ISipClientEventControl* pCtrl, const CString&, const CString&,
                   const CSipPacket&) override
    {
        m_vecEvents.push_back("failure");
        pCtrl->ClearClientEvents();
    }
    void EvNotified(ISipSubscriberSvc*, ISipServerEventControl* pCtrl, const CString&, const CString&,
                    const CSipPacket& rNotify) override
    {
        const CSipHeader* pState = rNotify.GetHeaderList().Get(eHDR_SUBSCRIPTION_STATE, nullptr, 1);
        m_vecEvents.push_back("notified " + std::string(pState != nullptr ? pState->GetTokenForm().m_tok1.CStr() : ""));
        pCtrl->SendResponse(200, nullptr, nullptr, nullptr);
    }
    void EvTerminated(ISipSubscriberSvc*, ISipServerEventControl* pCtrl, const CString&, const CString&,
                      const CSipPacket&) override
    {
        m_vecEvents.push_back("terminated");
        pCtrl->SendResponse(200, nullptr, nullptr, nullptr);
    }
    void EvInvalidNotify(ISipSubscriberSvc*, void*, const CSipPacket&, QvResult) override
    {
        m_vecEvents.push_back("invalid notify");
    }
    void EvExpiring(ISipSubscriberSvc*, const CString&, const CString&) override { m_vecEvents.push_back("expiring"); }
    void EvExpired(ISipSubscriberSvc*, const CString&, const CString&) override { m_vecEvents.push_back("expired"); }

    std::vector<std::string> m_vecEvents;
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

class SippSubscriberSvcTest : public TransportMgrTest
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
        ASSERT_EQ(resS_OK, CSipSubscriberSvc::InitializeCSipSubscriberSvc());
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
        for (const SEComGuid* pClass : {&CLSID_CSipUserAgentSvc, &CLSID_CSipSubscriberSvc, &CLSID_CWireSvc})
        {
            ASSERT_EQ(resS_OK, m_pContext->AttachService(pClass));
        }
        m_pContext->QueryIf(&IID_ISipUserAgentSvc, reinterpret_cast<void**>(&m_pUa));
        m_pContext->QueryIf(&IID_ISipSubscriberSvc, reinterpret_cast<void**>(&m_pSvc));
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
        CSipSubscriberSvc::FinalizeCSipSubscriberSvc();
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
    ISipSubscriberSvc* m_pSvc = nullptr;
    CMgr m_mgr;
    CEntity m_entity;
    std::thread m_peer;
    std::atomic<bool> m_bSippDone{false};
    int m_nSippStatus = -1;
    std::string m_strDir;
    unsigned m_auSavedTimers[4] = {0, 0, 0, 0};
};

TEST_F(SippSubscriberSvcTest, NotifierGrantsAndShortensAndForeignTagsAreRefused)
{
    if (!HaveSipp())
    {
        GTEST_SKIP() << "sipp is not installed";
    }
    SetTarget("sip:bob@127.0.0.1:" + std::to_string(g_uPeerPort));
    CNameAddr local;
    local.SetSipUri(CString("127.0.0.1"), 0, CString("alice"), CSipUri::eUNSECURE, CString());
    m_pUa->SetLocalAddr(local);
    CNameAddr remote;
    remote.SetSipUri(CString("127.0.0.1"), 0, CString("bob"), CSipUri::eUNSECURE, CString());
    m_pUa->SetRemoteAddr(remote);
    CSipHeader* pContact = new CSipHeader(eHDR_CONTACT);
    pContact->GetInternalNameAddr().SetSipUri(CString("127.0.0.1"), g_uLocalPort, CString("alice"), CSipUri::eUNSECURE,
                                              CString());
    IPrivateSipUserAgentSvc* pPrivate = nullptr;
    m_pContext->QueryIf(&IID_IPrivateSipUserAgentSvc, reinterpret_cast<void**>(&pPrivate));
    ASSERT_NE(nullptr, pPrivate);
    ASSERT_EQ(resS_OK, pPrivate->AddLocalContact(pContact));
    pPrivate->ReleaseIfRef();
    const CString strEvent("message-summary");
    ASSERT_EQ(resS_OK, m_pSvc->AddEvent(strEvent, 1800));

    StartSipp("ua-uas-subscribe-notify", false);
    ISipClientTransaction* pTransaction = nullptr;
    ASSERT_EQ(resS_OK, m_pSvc->Subscribe(strEvent, CString(), 3600, nullptr, nullptr, nullptr, nullptr, pTransaction));
    ASSERT_NE(nullptr, pTransaction);
    pTransaction->ReleaseIfRef();
    CSipSubscriberSvc* pImpl = static_cast<CSipSubscriberSvc*>(m_pSvc);
    uint64_t uLeftAfterGrant = 0;
    // The 200 and the first NOTIFY may come in one turn: the grant is read as soon as it applies.
    EXPECT_TRUE(PumpUntil(
        [&] {
            if (uLeftAfterGrant == 0 && !m_mgr.m_vecEvents.empty() && m_mgr.m_vecEvents[0] == "success")
            {
                uLeftAfterGrant = pImpl->GetExpirationMs(strEvent, CString()) - CTimer::GetSystemUpTimeMs();
            }
            return m_mgr.m_vecEvents.size() >= 2;
        },
        20));
    WaitForSipp();
    EXPECT_EQ((std::vector<std::string>{"success", "notified active"}), m_mgr.m_vecEvents)
        << "foreign NOTIFYs are not reported";
    if (uLeftAfterGrant != 0)
    {
        EXPECT_LE(uLeftAfterGrant, 3600000u) << "the 2xx never grants more than asked";
        EXPECT_GT(uLeftAfterGrant, 3590000u);
    }
    const uint64_t uLeft = pImpl->GetExpirationMs(strEvent, CString()) - CTimer::GetSystemUpTimeMs();
    EXPECT_LE(uLeft, 60000u) << "the NOTIFY shortened it; the foreign ones did not";
    EXPECT_GT(uLeft, 50000u);
    EXPECT_EQ("notifier1", std::string(m_pUa->GetRemoteTag().CStr()));
}
