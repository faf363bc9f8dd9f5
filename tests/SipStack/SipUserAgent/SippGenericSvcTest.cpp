// The generic and user-agent services on the real request context, transaction manager and
// transport against SIPp on 127.0.0.1: INFO and MESSAGE sent to a SIPp server that answers 180,
// 200 and 486, and a dialog made by a SIPp caller whose INVITE carries Record-Route A, B.
// Server location and Via management are not part of this package: a small connection service
// of the test sends every request to SIPp's port with a Via of our listening port.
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
#include "SipStack/SipUserAgent/CSipGenericReqCtxCoreSvc.h"
#include "SipStack/SipUserAgent/CSipGenericSvc.h"
#include "SipStack/SipUserAgent/CSipUserAgentSvc.h"
#include "SipStack/SipUserAgent/ISipDialogServerEventCtrl.h"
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

// The layer above: records the events and answers requests as told.
class CMgr : public ISipGenericMgr
{
public:
    void EvRequest(ISipGenericSvc*, ISipServerEventControl* pCtrl, const CSipPacket& rRequest) override
    {
        m_vecEvents.push_back("request " + std::string(rRequest.GetRequestLine()->GetMethodToken().CStr()));
        if (rRequest.GetRequestLine()->GetMethod() != eSIP_METHOD_INVITE)
        {
            pCtrl->SendResponse(200, nullptr, nullptr, nullptr);
            return;
        }
        // Where the peer is reached inside the dialog: its Contact, whose URI headers never apply.
        const CSipHeader* pContact = rRequest.GetHeaderList().Get(eHDR_CONTACT, nullptr, 1);
        if (pContact != nullptr && pContact->GetInternalNameAddr().GetUri() != nullptr)
        {
            m_pUa->SetCurrentTarget(pContact->GetInternalNameAddr().GetUri(), ISipUserAgentSvc::eREMOTE_CONTACT_TARGET);
        }
        ISipDialogServerEventCtrl* pDialogCtrl = nullptr;
        pCtrl->QueryIf(&IID_ISipDialogServerEventCtrl, reinterpret_cast<void**>(&pDialogCtrl));
        ASSERT_NE(nullptr, pDialogCtrl);
        m_resEstablish = pDialogCtrl->SendDialogEstablishingResponse(200, nullptr, nullptr, nullptr);
        pDialogCtrl->ReleaseIfRef();
    }
    void EvProgress(ISipGenericSvc*, ISipClientEventControl* pCtrl, const CSipPacket& r) override
    {
        Record("progress", pCtrl, r);
    }
    void EvSuccess(ISipGenericSvc*, ISipClientEventControl* pCtrl, const CSipPacket& r) override
    {
        Record("success", pCtrl, r);
    }
    void EvFailure(ISipGenericSvc*, ISipClientEventControl* pCtrl, const CSipPacket& r) override
    {
        Record("failure", pCtrl, r);
    }

    std::vector<std::string> m_vecEvents;
    ISipUserAgentSvc* m_pUa = nullptr;
    QvResult m_resEstablish = resFE_FAIL;

private:
    void Record(const char* psz, ISipClientEventControl* pCtrl, const CSipPacket& r)
    {
        m_vecEvents.push_back(std::string(psz) + " " + std::to_string(r.GetStatusLine()->GetStatusCode()));
        // Done with this response: the next one may come.
        pCtrl->ClearClientEvents();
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

std::string SippDir(const std::string& rName)
{
    const std::string strDir = std::string(::testing::TempDir()) + "/sipp-ua-" + std::to_string(getpid()) + rName;
    system(("mkdir -p " + strDir).c_str());
    return strDir;
}
}  // namespace

class SippGenericSvcTest : public TransportMgrTest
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
        ASSERT_EQ(resS_OK, CSipGenericSvc::InitializeCSipGenericSvc());
        ASSERT_EQ(resS_OK, CSipGenericReqCtxCoreSvc::InitializeCSipGenericReqCtxCoreSvc());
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
        for (const SEComGuid* pClass : {&CLSID_CSipUserAgentSvc, &CLSID_CSipGenericSvc, &CLSID_CWireSvc})
        {
            ASSERT_EQ(resS_OK, m_pContext->AttachService(pClass));
        }
        m_pContext->QueryIf(&IID_ISipUserAgentSvc, reinterpret_cast<void**>(&m_pUa));
        m_pContext->QueryIf(&IID_ISipGenericSvc, reinterpret_cast<void**>(&m_pGeneric));
        ASSERT_NE(nullptr, m_pUa);
        ASSERT_NE(nullptr, m_pGeneric);
        m_mgr.m_pUa = m_pUa;
        ASSERT_EQ(resS_OK, m_pGeneric->SetManager(&m_mgr));
        m_entity.m_pList = &m_matchers;
        m_entity.m_pContext = m_pContext;
        m_pMgr->AddObserverA(&m_entity, ISipTransportObserver::eNORMAL_PRIORITY);
        Pump(2);
    }

    void TearDown() override
    {
        m_pMgr->RemoveObserverA(&m_entity);
        Pump(2);
        if (m_pGeneric != nullptr)
        {
            m_pGeneric->ReleaseIfRef();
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
        EXPECT_EQ(0u, CSipGenericReqCtxCoreSvc::GetInstanceCount());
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
        CSipGenericReqCtxCoreSvc::FinalizeCSipGenericReqCtxCoreSvc();
        CSipGenericSvc::FinalizeCSipGenericSvc();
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
    // Sends a request and pumps until its final response; the CSeq it went out with.
    std::string SendAndWait(const char* pszMethod, size_t uEventsAfter)
    {
        ISipClientTransaction* pTransaction = nullptr;
        EXPECT_EQ(resS_OK, m_pGeneric->SendRequest(pszMethod, nullptr, nullptr, nullptr, pTransaction));
        if (pTransaction == nullptr)
        {
            return "";
        }
        ISipRequestContext* pReqCtx = nullptr;
        pTransaction->QueryIf(&IID_ISipRequestContext, reinterpret_cast<void**>(&pReqCtx));
        std::string strCSeq;
        const CSipPacket* pSent = pReqCtx != nullptr ? pReqCtx->GetLastPacketSent() : nullptr;
        if (pSent != nullptr)
        {
            const CSipHeader* pCSeq = pSent->GetHeaderList().Get(eHDR_CSEQ, nullptr, 1);
            strCSeq = std::string(pCSeq->GetTokenForm().m_tok1.CStr()) + " " + pCSeq->GetTokenForm().m_tok2.CStr();
            pSent->Release();
        }
        if (pReqCtx != nullptr)
        {
            pReqCtx->ReleaseIfRef();
        }
        EXPECT_TRUE(PumpUntil([&] { return m_mgr.m_vecEvents.size() >= uEventsAfter; }, 20)) << pszMethod;
        pTransaction->ReleaseIfRef();
        return strCSeq;
    }

    CSipTransactionMgr* m_pTxnMgr = nullptr;
    CSipNetworkInterfaceList* m_pInterfaces = nullptr;
    CSipDialogMatcherList m_matchers;
    IPrivateSipContext* m_pContext = nullptr;
    ISipUserAgentSvc* m_pUa = nullptr;
    ISipGenericSvc* m_pGeneric = nullptr;
    CMgr m_mgr;
    CEntity m_entity;
    std::thread m_peer;
    std::atomic<bool> m_bSippDone{false};
    int m_nSippStatus = -1;
    std::string m_strDir;
    unsigned m_auSavedTimers[4] = {0, 0, 0, 0};
};

TEST_F(SippGenericSvcTest, InfoAndMessageReportProgressSuccessAndFailure)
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
    CSipHeader* pRoute = new CSipHeader(eHDR_ROUTE);
    pRoute->GetInternalNameAddr().SetSipUri(CString("127.0.0.1"), g_uPeerPort, CString(), CSipUri::eUNSECURE,
                                            CString());
    CGenParamList* pParams = new CGenParamList();
    pParams->Append(new CGenericParam(CGenericParam::eCS_SIPURI_PARAM, CString("lr"), CString()));
    pRoute->GetInternalNameAddr().InternalGetSipUri()->SetParamList(pParams);
    ASSERT_EQ(resS_OK, m_pUa->SetPreloadedRoute(pRoute));
    StartSipp("ua-uas-info-message", false);
    const unsigned uFirst = m_pUa->GetLocalSequenceNumber();
    EXPECT_EQ(std::to_string(uFirst) + " INFO", SendAndWait("INFO", 2));
    EXPECT_EQ(std::to_string(uFirst + 1) + " MESSAGE", SendAndWait("MESSAGE", 3));
    WaitForSipp();
    EXPECT_EQ((std::vector<std::string>{"progress 180", "success 200", "failure 486"}), m_mgr.m_vecEvents);
    // The components end with their final responses.
    EXPECT_TRUE(PumpUntil([] { return CSipGenericReqCtxCoreSvc::GetInstanceCount() == 0; }, 5));
}

TEST_F(SippGenericSvcTest, DialogFromReceivedInviteKeepsRecordRouteOrder)
{
    if (!HaveSipp())
    {
        GTEST_SKIP() << "sipp is not installed";
    }
    StartSipp("ua-uac-invite-record-route", true);
    ASSERT_TRUE(PumpUntil([this] { return m_pUa->GetState() == ISipUserAgentSvc::eDIALOG_ESTABLISHED; }, 20));
    EXPECT_EQ(resS_OK, m_mgr.m_resEstablish);
    EXPECT_EQ("uacfrom1", std::string(m_pUa->GetRemoteTag().CStr()));
    // Give the ACK time to arrive before the in-dialog request.
    PumpUntil([] { return false; }, 1);
    const std::string strCSeq = SendAndWait("INFO", 2);
    EXPECT_EQ(std::to_string(m_pUa->GetLocalSequenceNumber() - 1) + " INFO", strCSeq);
    WaitForSipp();
    EXPECT_EQ((std::vector<std::string>{"request INVITE", "success 200"}), m_mgr.m_vecEvents);
    EXPECT_EQ(resS_OK, m_pUa->TerminateUsage());
}

// A Python peer makes a dialog (remote CSeq 5) and sends requests with new, repeated and old
// CSeq numbers: only the new ones reach the manager.
TEST_F(SippGenericSvcTest, InDialogRequestsWithOldSequenceNumbersAreAnsweredBelowTheManager)
{
    const std::string strOut = SippDir("cseq") + "/injector.out";
    const int nStatus = RunWhilePumping(std::string("/usr/bin/python3 ") + KV_TEST_DATA + "/sip/ua/cseq_injector.py " +
                                            std::to_string(g_uLocalPort) + " > " + strOut + " 2>&1",
                                        30);
    EXPECT_TRUE(WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0) << "see " << strOut;
    std::ifstream file(strOut);
    std::vector<std::string> vecLines;
    for (std::string strLine; std::getline(file, strLine);)
    {
        vecLines.push_back(strLine);
    }
    const std::vector<std::string> vecExpected = {
        "INVITE5 SIP/2.0 200 OK",
        "ACK5 none",
        "INFO6 SIP/2.0 200 OK",
        "INFO6again SIP/2.0 500 CSeq Number Out of order",
        "CANCEL6 SIP/2.0 481 Call Leg/Transaction Does Not Exist",
        "ACK5again none",
        "INFO7 SIP/2.0 200 OK",
    };
    EXPECT_EQ(vecExpected, vecLines);
    EXPECT_EQ((std::vector<std::string>{"request INVITE", "request INFO", "request INFO"}), m_mgr.m_vecEvents);
    EXPECT_EQ(7u, m_pUa->GetRemoteSequenceNumber());
    EXPECT_EQ(resS_OK, m_pUa->TerminateUsage());
}
