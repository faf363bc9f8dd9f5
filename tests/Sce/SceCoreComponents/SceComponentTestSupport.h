// Test support for the component base: a small component of the test's own, the phone engine's
// packet observer and extension manager that log what they see, and the started engine with a
// user and SIPp on 127.0.0.1.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Sce/SceCoreComponents/CSceBaseComponent.h"
#include "Sce/SceCoreComponents/CSceUserConfig.h"
#include "Sce/SceCoreComponents/ISceUserAuthentication.h"
#include "Sce/SceCoreComponents/ISceUserConfig.h"
#include "Sce/SceCoreComponents/ISceUserIdentityConfig.h"
#include "Sce/SceCoreComponents/SceCoreComponentsTrace.h"
#include "SipStack/SipCore/CSipRequestContext.h"
#include "SipStack/SipCore/ISipContext.h"
#include "SipStack/SipParser/CNameAddr.h"
#include "SipStack/SipParser/CSipStatusLine.h"
#include "SipStack/SipParser/CSipUri.h"
#include "SipStack/SipParser/CTelUri.h"
#include "SipStack/SipParser/CUriFactory.h"
#include "support/SippRunSupport.h"
#include "Framework/Resolver/NetworkTools.h"
#include "support/DnsPeers.h"
#include "support/LoopbackPort.h"
#include "support/SceEngineHarness.h"
#include "support/SipPacketText.h"
#include "support/SipReceivedText.h"

namespace sce_component_test
{
using sce_test::CSceEngineHarness;

// A SIP context that logs the class of every service attached, in order, and forwards all to a
// real context.
class CSpyContext : public CEComUnknown, public ISipContext
{
public:
    // Takes over the caller's reference to the real context without adding one; the destructor
    // gives it back.
    explicit CSpyContext(ISipContext* pReal) : CEComUnknown(nullptr), m_pReal(pReal) {}
    ~CSpyContext() override { m_pReal->ReleaseIfRef(); }
    ECOM_OWN_UNKNOWN_METHODS
    QvResult NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface) override
    {
        // The spy answers for ISipContext alone, which keeps attachments passing through its log.
        // Other interfaces come straight from the real context, and calls on them are not seen
        // here.
        if (IsEqualSEComGuid(pIid, &IID_ISipContext))
        {
            *ppInterface = static_cast<ISipContext*>(this);
            NonDelegatingAddIfRef();
            return resS_OK;
        }
        return m_pReal->QueryIf(pIid, ppInterface);
    }
    QvResult AttachService(const SEComGuid* pClsid) override
    {
        // Forwards before logging, because the entry depends on the outcome: a refused service is
        // listed with " (failed)" after its class name.
        const QvResult res = m_pReal->AttachService(pClsid);
        m_vecstrAttached.push_back(std::string(pClsid->pszName) + (QV_SUCCEEDED(res) ? "" : " (failed)"));
        return res;
    }
    QvResult OnPacketReceived(const CSipPacket& rPacket) override { return m_pReal->OnPacketReceived(rPacket); }
    QvResult Clear() override { return m_pReal->Clear(); }
    void SetOpaque(void* pOpaque) override { m_pReal->SetOpaque(pOpaque); }
    void* GetOpaque() override { return m_pReal->GetOpaque(); }
    void SetEntityId(unsigned int uId) override { m_pReal->SetEntityId(uId); }
    unsigned int GetEntityId() override { return m_pReal->GetEntityId(); }

    ISipContext* m_pReal;
    std::vector<std::string> m_vecstrAttached;
};

// A component as the engine's own are built: user, context, services, user-agent service.
class CTestComponent : public CSceBaseComponent
{
public:
    unsigned int GetSupportedServicesBitset() const override
    {
        // Zero stands for "not set" and leaves the base class's choice in force, so a test cannot
        // ask for an empty set this way.
        return m_uServices != 0 ? m_uServices : CSceBaseComponent::GetSupportedServicesBitset();
    }
    QvResult CreateInternalSipContext() override
    {
        // The base class builds the real context first; the spy is then slipped in front of it,
        // and just when that went well.
        const QvResult res = CSceBaseComponent::CreateInternalSipContext();
        if (m_bSpy && res == resS_OK)
        {
            // The spy takes over the real context's reference.
            m_pSpy = new CSpyContext(m_spContext.Detach());
            // From here on the base class works with the spy as its context, so services attached
            // later show up in the log.
            m_spContext = AdoptShared(static_cast<ISipContext*>(m_pSpy));
        }
        return res;
    }
    // The services' classes in attachment order (with a spied context).
    std::vector<std::string> Attached() const
    {
        // Read this while the component still holds its context: m_pSpy is a plain pointer and
        // does not keep the spy alive.
        return m_pSpy != nullptr ? m_pSpy->m_vecstrAttached : std::vector<std::string>();
    }

    // Set it before Configure, which reads the set when it attaches the services.
    unsigned int m_uServices = 0;
    // Has an effect only when set before the context is created.
    bool m_bSpy = false;
    CSpyContext* m_pSpy = nullptr;

    CTestComponent() : CSceBaseComponent(nullptr, g_stSceOodRequestSender, g_stSceOodRequestSenderEcom) {}

    void UninitializeInstance(bool* pbDeleteThis) override
    {
        // Lets go of the context, and with it the attached services, before the base class winds
        // up the rest of the component.
        ReleaseInternalSipContext();
        CSceBaseComponent::UninitializeInstance(pbDeleteThis);
    }

    // The component-side steps of a client component; the first failure is returned.
    QvResult Configure(ISceUserConfig* pUserConfig, const std::string& rstrTarget)
    {
        // The order matters: the services are attached to the context, so it has to exist by then.
        // Each step is skipped once an earlier one has failed, and res keeps that first failure.
        QvResult res = SetUserConfig(pUserConfig);
        if (QV_SUCCEEDED(res))
        {
            res = CreateInternalSipContext();
        }
        if (QV_SUCCEEDED(res))
        {
            res = AttachServices(GetSupportedServicesBitset());
        }
        if (QV_FAILED(res))
        {
            // A failed setup leaves no half-equipped context behind. This also runs when the user
            // was refused and no context was made yet.
            ReleaseInternalSipContext();
            return res;
        }
        IUri* pTarget = nullptr;
        const char* pc = rstrTarget.c_str();
        res = CUriFactory::ParseUri(IUri::eSPECIAL_CHARACTERS_ALLOWED, pc, pTarget);
        // From this point a failure leaves the context in place; UninitializeInstance releases it
        // later.
        if (QV_FAILED(res))
        {
            return res;
        }
        CNameAddr peer;
        peer = *pTarget;
        res = ConfigureUserAgentSvc(peer, pTarget);
        // The parsed URI stays owned by this method, so it is freed whatever the call returned.
        delete pTarget;
        return res;
    }

    // Both pointers belong to the receiver, so they are deleted here; either may be null. The test
    // keeps nothing but the result code.
    void OnUserAgentServiceConfigured(int nResult, CTelUri* pTelUri, CList<CSipUri>* plstSipUris) override
    {
        delete pTelUri;
        delete plstSipUris;
        m_vecConfigured.push_back(nResult);
    }

    // Releases the component's own reference (the engine's release steps delete it).
    void Drop() { GetNonDelegatingIEComUnknown()->ReleaseIfRef(); }

    using CSceBaseComponent::BuildContactHelper;
    using CSceBaseComponent::GetSupportedServicesBitset;
    using CSceBaseComponent::HandleInitialServerRequest;
    using CSceBaseComponent::m_bPrivacyResolutionPending;
    using CSceBaseComponent::m_spContext;
    using CSceBaseComponent::VerifyServerRequest;

    // One result per callback, in the order in which they came.
    std::vector<int> m_vecConfigured;
};

// The phone engine's side: every packet and report, in order.
class CEngineSide : public ISceSipPacketObserver, public ISceBasicExtensionMgr
{
public:
    void EvOutgoingRequest(ISceBasicExtensionControl*, const CSipPacket& rPacket) override
    {
        // Stores the text instead of the packet, so the test can look at it long after this call
        // has returned.
        Add(m_vecOutgoing, sip_test::PacketText(rPacket));
    }
    void EvOutgoingResponse(ISceBasicExtensionControl*, const CSipPacket&) override {}
    void EvIncomingRequest(ISceBasicExtensionControl*, const CSipPacket&) override {}
    void EvIncomingResponse(ISceBasicExtensionControl*, const CSipPacket& rPacket) override
    {
        Add(m_vecIncoming, std::to_string(rPacket.GetStatusLine()->GetStatusCode()));
    }
    void EvUnhandledRequest(ISceBasicExtensionControl*, ISceUserConfig*, ISipServerEventControl* pCtrl,
                            const CSipPacket& rRequest, IEComUnknown*) override
    {
        // The Call-ID identifies the request in the log; "?" stands in when the header is missing.
        const CSipHeader* pCallId = rRequest.GetHeaderList().Get(eHDR_CALL_ID, nullptr, 0);
        Add(m_vecUnhandled, pCallId != nullptr ? pCallId->GetTokenForm().m_tok1.CStr() : "?");
        // Answering at once gives the sender a final response, which is what CUdpPeer::Receive
        // waits for.
        pCtrl->SendResponse(200, "OK", nullptr, nullptr);
    }
    void EvResponse(ISceBasicExtensionControl*, ISceUserConfig* pUserConfig, void* opq,
                    const CSipPacket& rResponse) override
    {
        const unsigned uCode = rResponse.GetStatusLine()->GetStatusCode();
        // The opaque value is written as a number before the status: a MESSAGE sent with 7 and
        // answered with 200 gives "7 200", or "7 200 no user" without a user configuration.
        Add(m_vecResponses, std::to_string(reinterpret_cast<uintptr_t>(opq)) + " " + std::to_string(uCode) +
                                (pUserConfig != nullptr ? "" : " no user"));
        if (uCode >= 200)
        {
            // Raised after the line is stored, so whoever waits for this counter finds the
            // response in Responses(). Provisional answers below 200 are not counted.
            ++m_uFinals;
        }
    }
    void EvChallenged(ISceBasicExtensionControl*, const CSipPacket&, void*) override {}
    void EvSipContextCreated(ISceBasicExtensionControl*, ISipContext*) override { ++m_uContexts; }

    // These four return copies taken under the lock, so a test can walk the result while further
    // packets are being logged.
    std::vector<std::string> Outgoing() { return Get(m_vecOutgoing); }
    std::vector<std::string> Incoming() { return Get(m_vecIncoming); }
    std::vector<std::string> Responses() { return Get(m_vecResponses); }
    std::vector<std::string> Unhandled() { return Get(m_vecUnhandled); }

    // Atomic because tests poll it in a wait loop without taking the mutex.
    std::atomic<unsigned> m_uFinals{0};
    std::atomic<unsigned> m_uContexts{0};

private:
    void Add(std::vector<std::string>& rvec, const std::string& rstr)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        rvec.push_back(rstr);
    }
    std::vector<std::string> Get(const std::vector<std::string>& rvec)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return rvec;
    }
    // Guards the four vectors below; they are reached through Add and Get alone.
    std::mutex m_mutex;
    std::vector<std::string> m_vecOutgoing;
    std::vector<std::string> m_vecIncoming;
    std::vector<std::string> m_vecResponses;
    std::vector<std::string> m_vecUnhandled;
};

// A plain UDP peer on 127.0.0.1 that sends one request and reads its final answer.
class CUdpPeer
{
public:
    CUdpPeer()
    {
        m_nSocket = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in stAddr{};
        stAddr.sin_family = AF_INET;
        stAddr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The port in stAddr is still zero, so the system picks a free one; getsockname then tells
        // which, for the Via and Contact headers.
        bind(m_nSocket, reinterpret_cast<sockaddr*>(&stAddr), sizeof(stAddr));
        socklen_t uLength = sizeof(stAddr);
        getsockname(m_nSocket, reinterpret_cast<sockaddr*>(&stAddr), &uLength);
        m_uPort = ntohs(stAddr.sin_port);
        // Makes recv give up after 200000 microseconds, or 0.2 s. Receive relies on this to end,
        // as its 25 tries then take at most 5 s.
        timeval stTimeout{0, 200000};
        setsockopt(m_nSocket, SOL_SOCKET, SO_RCVTIMEO, &stTimeout, sizeof(stTimeout));
    }
    ~CUdpPeer() { close(m_nSocket); }

    // The first final answer (1xx skipped), empty after 5 s.
    std::string Exchange(uint16_t uEnginePort, const std::string& rstrMethod, const std::string& rstrUri,
                         const std::string& rstrHeaders = "", const std::string& rstrBody = "")
    {
        // Meant for one request at a time: Receive does not compare the answer with the request,
        // so an answer left over from an earlier Send would be returned instead.
        Send(uEnginePort, rstrMethod, rstrUri, rstrHeaders, rstrBody);
        return Receive();
    }

    // A request of a call of its own ("dh<n>-<pid>@127.0.0.1").
    void Send(uint16_t uEnginePort, const std::string& rstrMethod, const std::string& rstrUri,
              const std::string& rstrHeaders = "", const std::string& rstrBody = "")
    {
        const unsigned uId = ++m_uCount;
        // The extra headers are placed directly before Content-Length, so each line in rstrHeaders
        // must end with its own CRLF. The length is counted from the body and must not be passed
        // in as well.
        const std::string strRequest =
            rstrMethod + " " + rstrUri + " SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" + std::to_string(m_uPort) +
            ";branch=z9hG4bK-dh" + std::to_string(uId) +
            ";rport\r\nMax-Forwards: 70\r\nFrom: <sip:peer@127.0.0.1>;tag=p" + std::to_string(uId) +
            "\r\nTo: <sip:x@127.0.0.1>\r\nCall-ID: dh" + std::to_string(uId) + "-" + std::to_string(getpid()) +
            "@127.0.0.1\r\nCSeq: 1 " + rstrMethod + "\r\nContact: <sip:peer@127.0.0.1:" + std::to_string(m_uPort) +
            ">\r\n" + rstrHeaders + "Content-Length: " + std::to_string(rstrBody.size()) + "\r\n\r\n" + rstrBody;
        sockaddr_in stTo{};
        stTo.sin_family = AF_INET;
        stTo.sin_port = htons(uEnginePort);
        stTo.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sendto(m_nSocket, strRequest.data(), strRequest.size(), 0, reinterpret_cast<sockaddr*>(&stTo), sizeof(stTo));
    }

    std::string Receive()
    {
        for (unsigned uTry = 0; uTry < 25; ++uTry)
        {
            char acBuffer[4096];
            const ssize_t nSize = recv(m_nSocket, acBuffer, sizeof(acBuffer), 0);
            // Covers the -1 of a timeout as well as datagrams too short for a status line with its
            // code and a following blank. Either one uses up a try.
            if (nSize <= 12)
            {
                continue;
            }
            std::string strResponse(acBuffer, static_cast<size_t>(nSize));
            // Codes 100 to 199 begin with "SIP/2.0 1" and are passed over. Whatever else arrives
            // is returned, including a request sent by the engine.
            if (strResponse.compare(0, 9, "SIP/2.0 1") != 0)
            {
                return strResponse;
            }
        }
        return std::string();
    }

private:
    int m_nSocket = -1;
    uint16_t m_uPort = 0;
    unsigned m_uCount = 0;
};

// The first line of a header of that name in a packet's text ("<none>" when absent).
inline std::string HeaderLine(const std::string& rstrPacket, const std::string& rstrName)
{
    // The line break in front and the colon behind make the whole name match: "To" does not hit
    // "Reply-To:". The comparison is case-sensitive and knows no short header forms.
    const size_t uAt = rstrPacket.find("\r\n" + rstrName + ":");
    if (uAt == std::string::npos)
    {
        return "<none>";
    }
    const size_t uStart = uAt + 2;
    return rstrPacket.substr(uStart, rstrPacket.find("\r\n", uStart) - uStart);
}

inline std::string RequestLine(const std::string& rstrPacket)
{
    // Gives the whole text back when it contains no line break.
    return rstrPacket.substr(0, rstrPacket.find("\r\n"));
}

using test_support::UdpPortTaken;

// The started engine listening on 127.0.0.1, one account (alice@kavelo.test, contact identity
// 0123456789abcdef, password s3cret for kavelo.test), SIPp playing a scenario, one component.
class CComponentWireTest : public ::testing::Test
{
protected:
    static constexpr const char* pszCONTACT_ID = "0123456789abcdef";

    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(m_engine.SetUp());
        if (system("command -v sipp >/dev/null 2>&1") != 0)
        {
            // Without the sipp program SetUp stops here with no failure, leaving the engine not
            // started and m_pUserConfig null. A test has to look at this flag before using either.
            m_bNoSipp = true;
            return;
        }
        ASSERT_EQ(resS_OK, m_engine.Startup());
        m_uEnginePort = m_engine.ListenUdp();
        ASSERT_NE(0u, m_uEnginePort);
        // The fixture makes and uses its engine objects inside Run. An ASSERT in the lambda leaves
        // just the lambda, and SetUp carries on after it.
        m_engine.Run([&] {
            ASSERT_EQ(resS_OK, CreateEComInstance(&CLSID_CSceUserConfig, nullptr, &IID_ISceUserConfig,
                                                  reinterpret_cast<void**>(&m_pUserConfig)));
            CNameAddr address;
            address.SetSipUri(CString("kavelo.test"), 0, CString("alice"), CSipUri::eUNSECURE, CString());
            m_pUserConfig->SetUserAddress(address);
            m_pUserConfig->SetLocalContactIdentity(CString(pszCONTACT_ID));
            ISceUserAuthentication* pAuth = nullptr;
            m_pUserConfig->QueryIf(&IID_ISceUserAuthentication, reinterpret_cast<void**>(&pAuth));
            ASSERT_NE(nullptr, pAuth);
            pAuth->AddCredentials(CString("kavelo.test"), CString("alice"), CString("s3cret"), CString("SIP"));
            pAuth->ReleaseIfRef();
        });
    }

    void TearDown() override
    {
        m_engine.Run([&] {
            if (m_pComponent != nullptr)
            {
                // Takes m_side out of the component first, so that nothing is reported to it while
                // the component is being released.
                m_pComponent->SetSipPacketObserver(nullptr);
                m_pComponent->SetBasicExtensionManager(nullptr);
                m_pComponent->Drop();
                m_pComponent = nullptr;
            }
            if (m_pUserConfig != nullptr)
            {
                m_pUserConfig->ReleaseIfRef();
                m_pUserConfig = nullptr;
            }
        });
        if (m_bCheckContextsEnded)
        {
            // Waits for the request contexts to end before the engine is shut down; one that stays
            // shows up as a failure here.
            EXPECT_TRUE(CSceEngineHarness::WaitUntil([] { return CSipRequestContext::ms_uReqCtxCount == 0; }, 10));
        }
        if (m_peer.joinable())
        {
            // A thread object that is still joinable when destroyed ends the program, so this is
            // needed for a test that did not go through WaitForSipp.
            m_peer.join();
        }
        m_engine.TearDown();
    }

    void SetPrivacyMode(unsigned uMode)
    {
        m_engine.Run([&] {
            ISceUserIdentityConfig* pId = nullptr;
            m_pUserConfig->QueryIf(&IID_ISceUserIdentityConfig, reinterpret_cast<void**>(&pId));
            ASSERT_NE(nullptr, pId);
            // The number is cast without a check, so the caller must pass a value of EPrivacyMode.
            // The user configuration must exist by now.
            pId->SetPrivacyMode(static_cast<ISceUserIdentityConfig::EPrivacyMode>(uMode));
            pId->ReleaseIfRef();
        });
    }

    // Starts SIPp on a free port; false when it never bound it.
    bool StartSipp(const char* pszScenario)
    {
        m_uSippPort = test_support::FreePort(SOCK_DGRAM);
        sce_sipp_test::StartSippThread(pszScenario, m_uSippPort, m_strDir, m_peer, m_nStatus, m_bDone);
        // The wait ends when SIPp has taken the port or has already quit. The second test of
        // m_bDone sorts out the latter, since a finished SIPp no longer answers anyone.
        return CSceEngineHarness::WaitUntil([&] { return m_bDone.load() || UdpPortTaken(m_uSippPort); }) &&
               !m_bDone.load();
    }

    // Creates and configures the component towards bob on SIPp's port.
    void CreateComponent()
    {
        m_engine.Run([&] {
            // StartSipp has to come first, as the port it chose goes into the target address
            // below.
            m_pComponent = new CTestComponent();
            ASSERT_EQ(resS_OK, m_pComponent->InitializeInstance());
            // Observer and manager are in place before Configure, so that m_side is there when the
            // context is created and from the first packet on.
            m_pComponent->SetSipPacketObserver(&m_side);
            m_pComponent->SetBasicExtensionManager(&m_side);
            EXPECT_EQ(resS_OK,
                      m_pComponent->Configure(m_pUserConfig, "sip:bob@127.0.0.1:" + std::to_string(m_uSippPort)));
        });
    }

    // A MESSAGE through the extension control, waiting for its final response.
    void SendMessage(uintptr_t uOpaque)
    {
        // Noted before sending, so a response that arrives very quickly is not missed by the wait
        // below.
        const unsigned uBefore = m_side.m_uFinals;
        // Starts as a failure, so the check after Run cannot pass unless SendRequest itself
        // reported success.
        QvResult res = resFE_FAIL;
        m_engine.Run([&] {
            res = m_pComponent->SendRequest(eSIPMETHODTYPE_MESSAGE, reinterpret_cast<void*>(uOpaque), nullptr, nullptr,
                                            nullptr);
        });
        ASSERT_EQ(resS_OK, res);
        // Any new final response ends the wait, so send one message at a time. A challenge
        // answered by a resend is not told apart from the last response here.
        EXPECT_TRUE(CSceEngineHarness::WaitUntil([&] { return m_side.m_uFinals > uBefore; }, 20)) << uOpaque;
    }

    void WaitForSipp()
    {
        const bool bFinished = CSceEngineHarness::WaitUntil([&] { return m_bDone.load(); }, 30);
        EXPECT_TRUE(bFinished);
        // The join comes before m_nStatus is read, because that plain int is filled in on behalf
        // of the SIPp thread.
        if (m_peer.joinable())
        {
            m_peer.join();
        }
        // Passing needs a normal exit with code 0. The initial -1 does not count as a normal exit
        // on Linux, so a status that was not filled in fails too.
        const bool bPassed = WIFEXITED(m_nStatus) && WEXITSTATUS(m_nStatus) == 0;
        EXPECT_TRUE(bPassed) << "see " << m_strDir;
        if (bPassed)
        {
            // The directory is removed after success and kept after a failure, where the message
            // above points to it.
            system(("rm -rf " + m_strDir).c_str());
        }
    }

    CSceEngineHarness m_engine;
    CEngineSide m_side;
    ISceUserConfig* m_pUserConfig = nullptr;
    CTestComponent* m_pComponent = nullptr;
    bool m_bNoSipp = false;
    // Server transactions outlive a test by their timers: a test that answered requests says so.
    bool m_bCheckContextsEnded = true;
    uint16_t m_uEnginePort = 0;
    // Chosen by StartSipp; 0 until then.
    uint16_t m_uSippPort = 0;
    std::thread m_peer;
    // Polled by the waits in StartSipp and WaitForSipp while the SIPp thread is running.
    std::atomic<bool> m_bDone{false};
    int m_nStatus = -1;
    std::string m_strDir;
};
}  // namespace sce_component_test
