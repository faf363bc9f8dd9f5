// Shared stack-on-the-wire fixture of the user-agent tests against real peers (SIPp, Kamailio) on
// 127.0.0.1: the transaction manager, request contexts and transport on the test's thread, one SIP
// context with the user agent, the services under test and a connection service of the test, and
// SIPp started and awaited while the stack is pumped. Server location and Via management are not
// part of this package: the connection service sends every request to the peer's port with a Via
// of our listening port.
#pragma once

#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>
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
#include "SipStack/SipUserAgent/CSipSessionTransaction.h"
#include "SipStack/SipUserAgent/CSipUserAgentSvc.h"
#include "SipStack/SipUserAgent/SipUserAgentTrace.h"

namespace ua_wire
{
// The wire of the running test; the fixture resets it in SetUp.
inline uint16_t g_uLocalPort = 0;
inline uint16_t g_uPeerPort = 0;
inline unsigned g_uBranch = 0;
inline const char* g_pszBranchPrefix = "z9hG4bK-ua";
inline ESipTransport g_eTransport = eUDP;
inline bool g_bNewConnectionAllowed = false;
// Where given: "Call-ID CSeq[ auth]" of each request sent.
inline std::vector<std::string>* g_pvecSent = nullptr;

inline constexpr SEComGuid CLSID_CWireSvc = MakeEComGuid("CUaWireSvc");

// Stands for server location and Via management: every request goes to the peer's port with a
// Via naming our listening port.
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
        EXPECT_EQ(resS_OK,
                  pVia->SetParam("branch", CString((g_pszBranchPrefix + std::to_string(++g_uBranch)).c_str())));
        rPacket.GetHeaderList().ReplaceHeaderTypeWith(pVia);
        // A stream leaves from a port of its own.
        rPacket.SetLocalAddr(CSocketAddr("127.0.0.1", g_eTransport == eUDP ? g_uLocalPort : 0));
        rPacket.SetPeerAddr(CSocketAddr("127.0.0.1", g_uPeerPort));
        if (g_bNewConnectionAllowed)
        {
            rPacket.SetNewConnectionAllowed(true);
        }
        if (g_pvecSent != nullptr)
        {
            const CSipHeader* pCallId = rPacket.GetHeaderList().Get(eHDR_CALL_ID, nullptr, 1);
            const CSipHeader* pCSeq = rPacket.GetHeaderList().Get(eHDR_CSEQ, nullptr, 1);
            g_pvecSent->push_back(
                std::string(pCallId->GetTokenForm().m_tok1.CStr()) + " " + pCSeq->GetTokenForm().m_tok1.CStr() +
                (rPacket.GetHeaderList().Get(eHDR_AUTHORIZATION, nullptr, 1) != nullptr ? " auth" : ""));
        }
        rPacket.SetTransport(g_eTransport);
        return resS_OK;
    }
};

// The stack's entity and the client engine in one: a request no transaction took goes to its
// dialog, else to the one SIP context of the test.
class CWireEntity : public ISipTransportObserver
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

// A fresh folder of the temporary directory for a peer's files.
inline std::string SippDir(const std::string& rName)
{
    const std::string strDir = std::string(::testing::TempDir()) + "/sipp-ua-" + std::to_string(getpid()) + rName;
    system(("mkdir -p " + strDir).c_str());
    return strDir;
}

// The lines of a peer's output file, in order.
inline std::vector<std::string> LinesOf(const std::string& rstrFile)
{
    std::vector<std::string> vec;
    std::ifstream file(rstrFile);
    for (std::string strLine; std::getline(file, strLine);)
    {
        vec.push_back(strLine);
    }
    return vec;
}

// The stack on the wire; a test names its services and managers through the hooks.
class CUaWireTest : public TransportMgrTest
{
protected:
    // Initialized after the user-agent service, finalized before it.
    virtual void InitializeServices() = 0;
    virtual void FinalizeServices() = 0;
    // Attached between the user-agent service and the connection service.
    virtual std::vector<const SEComGuid*> Services() const = 0;
    // Queries the services and sets their managers; m_pUa is set.
    virtual void AttachManagers() = 0;
    // Releases what AttachManagers took, before the user agent goes.
    virtual void ReleaseServices() = 0;
    // Checks once every request context ended.
    virtual void CheckServicesEnded() {}
    // Runs once the peer's port is chosen / once the stack is finalized.
    virtual void OnPeerPortChosen() {}
    virtual void OnStackFinalized() {}

    void SetUp() override
    {
        g_pszBranchPrefix = "z9hG4bK-ua";
        g_eTransport = eUDP;
        g_bNewConnectionAllowed = false;
        g_pvecSent = nullptr;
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
        ASSERT_NO_FATAL_FAILURE(InitializeServices());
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
        OnPeerPortChosen();
        m_pInterfaces = new CSipNetworkInterfaceList(*m_pMgr, nullptr);
        void* opqHandle = nullptr;
        ASSERT_EQ(resS_OK, m_pInterfaces->AddLocalAddress(CSocketAddr("127.0.0.1", 0), nullptr, nullptr, opqHandle));
        CSipCoreConfig::ms_pNetworkInterfaceList = m_pInterfaces;
        CSipDialogMatcherList::ms_pDefaultDialogMatcherList = &m_matchers;

        ASSERT_EQ(resS_OK, CreateEComInstance(&CLSID_CSipContext, nullptr, &IID_IPrivateSipContext,
                                              reinterpret_cast<void**>(&m_pContext)));
        std::vector<const SEComGuid*> vecServices = {&CLSID_CSipUserAgentSvc};
        for (const SEComGuid* pClass : Services())
        {
            vecServices.push_back(pClass);
        }
        vecServices.push_back(&CLSID_CWireSvc);
        for (const SEComGuid* pClass : vecServices)
        {
            ASSERT_EQ(resS_OK, m_pContext->AttachService(pClass));
        }
        m_pContext->QueryIf(&IID_ISipUserAgentSvc, reinterpret_cast<void**>(&m_pUa));
        ASSERT_NE(nullptr, m_pUa);
        ASSERT_NO_FATAL_FAILURE(AttachManagers());
        m_entity.m_pList = &m_matchers;
        m_entity.m_pContext = m_pContext;
        m_pMgr->AddObserverA(&m_entity, ISipTransportObserver::eNORMAL_PRIORITY);
        Pump(2);
    }

    void TearDown() override
    {
        m_pMgr->RemoveObserverA(&m_entity);
        Pump(2);
        ReleaseServices();
        if (m_pUa != nullptr)
        {
            m_pUa->ReleaseIfRef();
        }
        if (m_pContext != nullptr)
        {
            m_pContext->Clear();
            m_pContext->ReleaseIfRef();
        }
        // Every request context ends with its transaction. A test may stretch a transaction's
        // life to 12 s after SIPp's last message; on a loaded machine its timer fires later still.
        EXPECT_TRUE(PumpUntil([] { return CSipRequestContext::ms_uReqCtxCount.load() == 0; }, 30))
            << CSipRequestContext::ms_uReqCtxCount.load() << " request contexts left";
        CheckServicesEnded();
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
        FinalizeServices();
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
        OnStackFinalized();
        TransportMgrTest::TearDown();
    }

    // SIPp with the scenario, run in the background while the test drives the stack.
    // A scenario file of the test data, or SIPp's built-in "uas" or "uac".
    void StartSipp(const char* pszScenario, bool bClient)
    {
        m_strSippDir = SippDir(pszScenario);
        const std::string strScenario =
            std::string(pszScenario).rfind("ua", 0) == 0 && std::string(pszScenario).size() == 3
                ? std::string("-sn ") + pszScenario
                : std::string("-sf ") + KV_TEST_DATA + "/sip/sipp/" + pszScenario + ".xml";
        std::string strCommand = "cd " + m_strSippDir + " && sipp " + strScenario + " -t u1 -i 127.0.0.1 -p " +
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
            << "sipp reports a failed call; see " << m_strSippDir;
    }
    void SetTarget(const std::string& rstrUri)
    {
        IUri* pUri = nullptr;
        const char* pc = rstrUri.c_str();
        ASSERT_TRUE(QV_SUCCEEDED(CUriFactory::ParseUri(IUri::eSPECIAL_CHARACTERS_ALLOWED, pc, pUri)));
        ASSERT_EQ(resS_OK, m_pUa->SetCurrentTarget(pUri, ISipUserAgentSvc::eREPLACE_TARGET_HEADERS));
        delete pUri;
    }
    // Our side is alice, the far side bob, both on 127.0.0.1.
    void SetAliceAndBob()
    {
        CNameAddr local;
        local.SetSipUri(CString("127.0.0.1"), 0, CString("alice"), CSipUri::eUNSECURE, CString());
        m_pUa->SetLocalAddr(local);
        CNameAddr remote;
        remote.SetSipUri(CString("127.0.0.1"), 0, CString("bob"), CSipUri::eUNSECURE, CString());
        m_pUa->SetRemoteAddr(remote);
    }
    // Alice's contact: our address and port.
    void AddAliceContact()
    {
        CSipHeader* pContact = new CSipHeader(eHDR_CONTACT);
        pContact->GetInternalNameAddr().SetSipUri(CString("127.0.0.1"), g_uLocalPort, CString("alice"),
                                                  CSipUri::eUNSECURE, CString());
        ASSERT_EQ(resS_OK, m_pUa->AddLocalContact(pContact));
    }
    // Alice's requests go to bob at SIPp's port.
    void TargetBobAtSipp()
    {
        SetTarget("sip:bob@127.0.0.1:" + std::to_string(g_uPeerPort));
        SetAliceAndBob();
    }

    CSipTransactionMgr* m_pTxnMgr = nullptr;
    CSipNetworkInterfaceList* m_pInterfaces = nullptr;
    CSipDialogMatcherList m_matchers;
    IPrivateSipContext* m_pContext = nullptr;
    ISipUserAgentSvc* m_pUa = nullptr;
    CWireEntity m_entity;
    std::thread m_peer;
    std::atomic<bool> m_bSippDone{false};
    int m_nSippStatus = -1;
    std::string m_strSippDir;
    unsigned m_auSavedTimers[4] = {0, 0, 0, 0};
};

// A wire test whose calls run on session transactions: none may be left at the end.
class CSessionWireTest : public CUaWireTest
{
protected:
    void CheckServicesEnded() override
    {
        EXPECT_TRUE(PumpUntil([] { return CSipSessionTransaction::GetInstanceCount() == 0; }, 5))
            << CSipSessionTransaction::GetInstanceCount() << " session transactions left";
    }
};
}  // namespace ua_wire
