// Stand-ins around the connection services: a transport manager that records its commands, a
// request context that only exists, a locator answering from a script, a recording manager of
// persistent connections, and a fixture with a network interface list and a pumped core thread
// on the test clock.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "Framework/Kernel/CTestClock.h"
#include "Framework/ServicingThread/CServicingThread.h"
#include "SipStack/SipCore/CSipContext.h"
#include "SipStack/SipCore/CSipCoreConfig.h"
#include "SipStack/SipCore/CSipNetworkInterfaceList.h"
#include "SipStack/SipCore/ISipCoreUser.h"
#include "SipStack/SipCore/ISipRequestContext.h"
#include "SipStack/SipCore/SipCoreGlobals.h"
#include "SipStack/SipCore/SipCoreTrace.h"
#include "SipStack/SipCoreSvc/CSipPersistentConnectionList.h"
#include "SipStack/SipCoreSvc/CSipPersistentConnectionSvc.h"
#include "SipStack/SipCoreSvc/CSipSymmetricUdpSvc.h"
#include "SipStack/SipCoreSvc/CSipViaManagementSvc.h"
#include "SipStack/SipCoreSvc/ISipPersistentConnectionMgr.h"
#include "SipStack/SipCoreSvc/SipConnectionSvcTrace.h"
#include "SipStack/SipParser/CHeaderDefinition.h"
#include "SipStack/SipParser/CSipPacket.h"
#include "SipStack/SipParser/CSipUri.h"
#include "SipStack/SipParser/SipParserTrace.h"
#include "SipStack/SipTransport/ISipTransportMgr.h"
#include "Framework/Crypto/CUuidGeneratorTarvoFw.h"
#include "support/AssertRecorder.h"
#include "support/FrameworkModules.h"
#include "support/TraceLines.h"
#include "SipCoreSvcTestSupport.h"

namespace connection_svc_test
{
// Parses a whole message given as text.
inline CSipPacket* PacketFromText(const std::string& rText)
{
    // The text is first appended as raw data and then committed. A failure is reported together
    // with the text but does not stop the function, so the caller gets a packet in either case.
    // The caller owns it and must release it.
    CSipPacket* pPacket = new CSipPacket();
    const char* pc = rText.c_str();
    EXPECT_TRUE(QV_SUCCEEDED(pPacket->AppendRawData(pc, rText.c_str() + rText.size()))) << rText;
    EXPECT_TRUE(QV_SUCCEEDED(pPacket->CommitRawDataList(nullptr))) << rText;
    return pPacket;
}

inline std::string Text(const CSocketAddr& rAddr)
{
    return std::string(rAddr.GetAddress(false).CStr()) + ":" + std::to_string(rAddr.GetPort());
}

// Records every command; listen commands are answered at once, the others by the test.
class CFakeTransportMgr : public ISipTransportMgr
{
public:
    // Besides what was asked, it keeps the user and the opaque value, because answering a command
    // means calling EvCommandResult on that user with that same opaque value. A disconnect has no
    // host name and leaves it empty.
    struct SCommand
    {
        bool bDisconnect;
        CSocketAddr local;
        CSocketAddr peer;
        ESipTransport eTransport;
        std::string strHost;
        ISipTransportUser* pUser;
        void* pOpaque;
        unsigned uDestinationId;
    };
    QvResult Initialize() override { return resS_OK; }
    void AddObserverA(ISipTransportObserver* pObserver, ISipTransportObserver::EInsertObserverPriority) override
    {
        m_vecpObservers.push_back(pObserver);
    }
    void RemoveObserverA(ISipTransportObserver* pObserver) override
    {
        // Removes each entry of this observer, even if it was added more than once.
        m_vecpObservers.erase(std::remove(m_vecpObservers.begin(), m_vecpObservers.end(), pObserver),
                              m_vecpObservers.end());
    }
    void ConnectA(const CSocketAddr& rLocal, const CSocketAddr& rPeer, ESipTransport eTransport,
                  const CString& rstrPeerHostName, ISipTransportUser* pUser, void* pOpaque,
                  unsigned int uDestinationId) override
    {
        m_vecCommands.push_back(
            {false, rLocal, rPeer, eTransport, rstrPeerHostName.CStr(), pUser, pOpaque, uDestinationId});
    }
    void DisconnectA(const CSocketAddr& rLocal, const CSocketAddr& rPeer, ESipTransport eTransport,
                     ISipTransportUser* pUser, void* pOpaque, unsigned int uDestinationId) override
    {
        m_vecCommands.push_back({true, rLocal, rPeer, eTransport, "", pUser, pOpaque, uDestinationId});
    }
    QvResult GetLocalPortS(CSocketAddr& rLocal, const CSocketAddr&, ESipTransport, unsigned int) override
    {
        // The port is not advanced between calls, so connections get the same local port until the
        // test changes the field.
        rLocal.SetPort(m_uNextLocalPort);
        return resS_OK;
    }
    QvResult ListenA(ESipTransport, const CSocketAddr&, ISipTransportUser* pUser, void* pOpaque) override
    {
        // The result arrives before ListenA has returned, so nothing has to be pumped for it. The
        // user must therefore cope with a callback from inside its own call.
        pUser->EvCommandResult(0, pOpaque);
        return resS_OK;
    }
    void StopListeningA(ESipTransport, const CSocketAddr&, ISipTransportUser* pUser, void* pOpaque) override
    {
        pUser->EvCommandResult(0, pOpaque);
    }
    // Packets are dropped without a result, so code that waits for the outcome of a send would
    // wait forever with this manager.
    void SendA(const CSipPacket&, ISipTransportUser*, void*) override {}
    void ShutdownA(ISipTransportUser&, void*) override {}
    void ReHandleEvPacketReceivedA(const CSipPacket&) override {}
    void AddListenAddressInParserSvcA(const CString& rstrAddress, unsigned short uPort,
                                      const CVector<CString>*) override
    {
        m_vecParser.push_back("+" + std::string(rstrAddress.CStr()) + ":" + std::to_string(uPort));
    }
    void RemoveListenAddressInParserSvcA(const CString& rstrAddress, unsigned short uPort,
                                         const CVector<CString>*) override
    {
        m_vecParser.push_back("-" + std::string(rstrAddress.CStr()) + ":" + std::to_string(uPort));
    }

    // Takes the oldest command not answered yet.
    SCommand Take()
    {
        // Commands come out in the order in which they were recorded. On an empty list the test
        // fails and gets a zeroed command, whose null user must not be called.
        EXPECT_FALSE(m_vecCommands.empty());
        if (m_vecCommands.empty())
        {
            return SCommand{};
        }
        SCommand st = m_vecCommands.front();
        m_vecCommands.erase(m_vecCommands.begin());
        return st;
    }

    std::vector<ISipTransportObserver*> m_vecpObservers;
    std::vector<SCommand> m_vecCommands;
    std::vector<std::string> m_vecParser;
    uint16_t m_uNextLocalPort = 40000;
};

// Each callback appends one text and one handle, so the same index in both vectors belongs to the
// same event. Clearing one without the other would break that pairing.
class CRecordingConnectionMgr : public ISipPersistentConnectionMgr
{
public:
    void EvConnectionEstablished(void* opq, const CSocketAddr& rLocal, const CSocketAddr& rPeer) override
    {
        m_vecEvents.push_back("established " + Text(rLocal) + " " + Text(rPeer));
        m_vecHandles.push_back(opq);
    }
    void EvConnectionTerminated(void* opq) override
    {
        m_vecEvents.push_back("terminated");
        m_vecHandles.push_back(opq);
    }
    void EvErrorOnConnection(void* opq, int nResult) override
    {
        char sz[16];
        // The cast prints a negative result as its bit pattern in eight digits, such as
        // "80008401", which fits the buffer with its terminator.
        snprintf(sz, sizeof(sz), "%08x", static_cast<unsigned>(nResult));
        m_vecEvents.push_back(std::string("error ") + sz);
        m_vecHandles.push_back(opq);
    }
    void EvSipErrorOnConnection(void* opq, const CSipPacket&, int nResult) override
    {
        char sz[16];
        snprintf(sz, sizeof(sz), "%08x", static_cast<unsigned>(nResult));
        m_vecEvents.push_back(std::string("sip error ") + sz);
        m_vecHandles.push_back(opq);
    }
    std::vector<std::string> Drain()
    {
        // The swap empties the recorded events in one step, and the handles go with them. A test
        // that needs a handle must read it before draining.
        std::vector<std::string> vec;
        vec.swap(m_vecEvents);
        m_vecHandles.clear();
        return vec;
    }
    std::vector<std::string> m_vecEvents;
    std::vector<void*> m_vecHandles;
};

// Answers from a script by host: numeric targets at once, names later (when the test says) or
// never; a host missing from the script fails.
class CScriptedLocator : public ISipPersistentConnectionLocator
{
public:
    // A question held back until Answer. The target list is already filled and stays with this
    // entry until it is handed to the manager.
    struct SPending
    {
        CList<SNaptrRecord>* plst;
        ISipPersistentConnectionLocatorMgr* pMgr;
        void* opaque;
        std::string strHost;
    };
    // Targets "a.b.c.d:port" per host; bAsync answers only on Answer().
    void Script(const std::string& rHost, std::vector<std::string> vecTargets, bool bAsync)
    {
        // Scripting the same host again replaces its earlier targets and mode.
        m_mapTargets[rHost] = {std::move(vecTargets), bAsync};
    }
    // Takes over both the URI and the list. The URI is deleted in every case; the list is deleted
    // when the host is unknown, handed back through the last parameter for an immediate answer, or
    // kept among the pending ones for a later answer.
    QvResult ResolveUri(IUri* pUri, CList<SNaptrRecord>* plst, ISipPersistentConnectionLocatorMgr* pMgr, void* opaque,
                        CList<SNaptrRecord>*& rplstResolved) override
    {
        rplstResolved = nullptr;
        // The cast is unchecked, so this locator may only be given SIP URIs.
        CSipUri* pSipUri = static_cast<CSipUri*>(pUri);
        const std::string strHost = pSipUri->GetHostPort().GetHost().CStr();
        // Recorded before the lookup, so hosts missing from the script are listed as well. The
        // host was copied into a string first, because the URI is deleted on the next line.
        m_vecAsked.push_back(strHost + ":" + std::to_string(pSipUri->GetHostPort().GetPort()));
        delete pUri;
        auto it = m_mapTargets.find(strHost);
        if (it == m_mapTargets.end())
        {
            delete plst;
            return resFE_FAIL;
        }
        Fill(*plst, it->second.first);
        if (!it->second.second)
        {
            rplstResolved = plst;
            return resS_OK;
        }
        m_vecPending.push_back({plst, pMgr, opaque, strHost});
        // Returned with the output list still null: the targets follow through
        // OnAllTargetsResolved, with the opaque value given here.
        return 0x40024401u;
    }
    // Only noted, not deleted, because the locator is a member of the fixture.
    void Release() override { m_bReleased = true; }

    // Gives the oldest held answer, as the resolver thread would.
    void Answer()
    {
        ASSERT_FALSE(m_vecPending.empty());
        SPending st = m_vecPending.front();
        // The entry is copied and removed before the callback, so a new question asked from inside
        // the callback can be added to the vector without disturbing this one.
        m_vecPending.erase(m_vecPending.begin());
        st.pMgr->OnAllTargetsResolved(st.plst, st.opaque);
    }

    static void Fill(CList<SNaptrRecord>& rlst, const std::vector<std::string>& rvecTargets)
    {
        SNaptrRecord naptr;
        // The NAPTR service name for SIP over TCP.
        naptr.strServices = "SIP+D2T";
        for (const std::string& r : rvecTargets)
        {
            const size_t uColon = r.find(':');
            SSrvRecord srv;
            srv.uPort = static_cast<uint16_t>(std::stoi(r.substr(uColon + 1)));
            // The port of the address stays 0; it is the SRV record that carries the port.
            srv.lstSocketAddr.Append(CSocketAddr(r.substr(0, uColon).c_str(), 0));
            naptr.lstSrvRecord.Append(srv);
        }
        rlst.Append(naptr);
    }

    std::map<std::string, std::pair<std::vector<std::string>, bool>> m_mapTargets;
    std::vector<SPending> m_vecPending;
    std::vector<std::string> m_vecAsked;
    bool m_bReleased = false;
};

// Receives the results of the listen commands in SetUp, which the fake transport reports during
// the call and which no test needs.
class CNullCoreUser : public ISipCoreUser
{
public:
    void EvCommandResult(int, void*) override {}
    void EvOnPacketReceived(const CSipPacket&) override {}
    void EvShutdownCompleted() override {}
};

// Base modules, the services registered, a network interface list (127.0.0.1 listening UDP 5060,
// TCP 5062, TLS 5061) and a pumped core thread on the test clock.
class ConnectionSvcTest : public ::testing::Test
{
protected:
    // The order matters: base modules and trace nodes, then the classes of the stack, then clock,
    // thread and interface list, which are built from those classes. Each ASSERT ends the setup at
    // the first failure.
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(test_support::InitializeBaseModules());
        QvTraceSetNewOutputHandler(&test_support::CTraceLines::Handler);
        test_support::CTraceLines::Instance().Clear();
        ASSERT_TRUE(RegisterSipStackTraceNodes());
        ASSERT_TRUE(RegisterSipCoreTraceNodes());
        ASSERT_TRUE(RegisterSipConnectionSvcTraceNodes());
        ASSERT_TRUE(QvTraceEnableNode("/SipStack/SipCore", true));
        ASSERT_EQ(resS_OK, InitializeCServicingThread());
        ASSERT_EQ(resS_OK, InitializeCUuidGeneratorTarvoFw());
        InitializeCHeaderDefinition();
        QvSetDefaultHeaderOrder();
        ASSERT_EQ(resS_OK, CSipPacket::InitializeCSipPacket());
        ASSERT_EQ(resS_OK, CSipContext::InitializeCSipContext());
        ASSERT_EQ(resS_OK, CSipViaManagementSvc::InitializeCSipViaManagementSvc());
        ASSERT_EQ(resS_OK, CSipSymmetricUdpSvc::InitializeCSipSymmetricUdpSvc());
        ASSERT_EQ(resS_OK, CSipPersistentConnectionSvc::InitializeCSipPersistentConnectionSvc());
        ASSERT_EQ(resS_OK, CSipPersistentConnectionList::InitializeCSipPersistentConnectionList());
        m_pAsserts = new test_support::CAssertRecorder();
        // Installed before the servicing thread is created, and deleted in TearDown only after
        // that thread has been released.
        m_pClock = new CTestClock(0);
        ASSERT_TRUE(m_pClock->IsInstalled());
        ASSERT_EQ(resS_OK, CreateEComInstance(&CLSID_CServicingThread, nullptr, &IID_IEComUnknown,
                                              reinterpret_cast<void**>(&m_pThread)));
        Pump();
        m_pInterfaces = new CSipNetworkInterfaceList(m_transport, nullptr);
        // The list is published through this static pointer. TearDown clears it before deleting
        // the list, so that the pointer does not outlive its object.
        CSipCoreConfig::ms_pNetworkInterfaceList = m_pInterfaces;
        ASSERT_EQ(resS_OK,
                  m_pInterfaces->AddLocalAddress(CSocketAddr("127.0.0.1", 0), nullptr, nullptr, m_opqLoopback));
        // The ports are part of what tests expect in a Via. TCP and TLS have ports other than
        // 5060, so a mix-up of listening entries shows.
        const std::pair<uint16_t, ESipTransport> aListen[] = {{5060, eUDP}, {5062, eTCP}, {5061, eTLS}};
        for (const auto& r : aListen)
        {
            void* opqListen = nullptr;
            ASSERT_EQ(resS_OK,
                      m_pInterfaces->ListenA(m_opqLoopback, r.first, r.second, &m_coreUser, nullptr, opqListen));
        }
        // Drops whatever adding the address and listening have recorded, so that a test sees only
        // its own entries.
        m_transport.m_vecParser.clear();
        CSipPersistentConnectionList::Initialize(m_transport);
    }

    void TearDown() override
    {
        // Must come first: releasing the list pumps the thread and answers commands of the fake
        // transport, so both still have to work.
        if (m_pList != nullptr)
        {
            ReleaseList();
        }
        CSipCoreConfig::ms_pNetworkInterfaceList = nullptr;
        delete m_pInterfaces;
        m_pThread->ReleaseIfRef();
        delete m_pClock;
        // A static that would otherwise carry over into the next test.
        CSipViaManagementSvc::ms_bAddRport = false;
        CSipPersistentConnectionList::FinalizeCSipPersistentConnectionList();
        CSipPersistentConnectionSvc::FinalizeCSipPersistentConnectionSvc();
        CSipSymmetricUdpSvc::FinalizeCSipSymmetricUdpSvc();
        CSipViaManagementSvc::FinalizeCSipViaManagementSvc();
        CSipContext::FinalizeCSipContext();
        CSipPacket::FinalizeCSipPacket();
        FinalizeCHeaderDefinition();
        FinalizeCServicingThread();
        // Read after the finalizers, so that an assertion raised while shutting down counts as
        // well.
        EXPECT_EQ(std::vector<std::string>(), m_pAsserts->Expressions()) << "no assertion check failed";
        delete m_pAsserts;
        UnregisterSipConnectionSvcTraceNodes();
        UnregisterSipCoreTraceNodes();
        UnregisterSipStackTraceNodes();
        test_support::FinalizeBaseModules();
    }

    // Activates the core thread from the test's own thread, with a time of 0 for each turn.
    // Several turns are run because the work done in one turn may post more work for the next.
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

    void AdvanceSeconds(uint64_t uSeconds)
    {
        // The first pump lets work already posted start its timers at the present time; the second
        // runs what has come due. Without the first, a timer asked for just before would start
        // counting after the jump. AdvanceSeconds(30) moves the clock by 30000 ms in one step.
        Pump();
        m_pClock->AdvanceMs(uSeconds * 1000);
        Pump();
    }

    // The stack's list over the fake transport, published for the services.
    CSipPersistentConnectionList* NewList()
    {
        // Uses the scripted locator of the fixture. The list is remembered in the member, so
        // TearDown releases it if the test does not.
        m_pList = new CSipPersistentConnectionList(m_pThread, &m_locator);
        CSipPersistentConnectionSvc::Initialize(*m_pList);
        return m_pList;
    }

    void ReleaseList()
    {
        // The list is withdrawn from the services before it shuts down, so that no service reaches
        // it through this pointer from then on.
        CSipPersistentConnectionSvc::ms_pPersistentConnectionList = nullptr;
        m_pList->Shutdown();
        Pump();
        // The transport answers what is still outstanding when it shuts down.
        while (!m_transport.m_vecCommands.empty())
        {
            CFakeTransportMgr::SCommand st = m_transport.Take();
            // Every open command is answered with a failure. Pumping after each answer may bring
            // up new commands, which is why the loop runs until none is left and not over a fixed
            // number. Only then is the list released.
            st.pUser->EvCommandResult(static_cast<int>(0x8001C403u), st.pOpaque);
            Pump();
        }
        m_pList->Release();
        m_pList = nullptr;
        Pump();
    }

    // A context with the given services attached in that order.
    IPrivateSipContext* NewContext(std::initializer_list<const SEComGuid*> services)
    {
        // The caller owns the context and gives it back with ReleaseIfRef. The attached classes
        // must have been initialized before.
        IPrivateSipContext* pContext = nullptr;
        EXPECT_EQ(resS_OK, CreateEComInstance(&CLSID_CSipContext, nullptr, &IID_IPrivateSipContext,
                                              reinterpret_cast<void**>(&pContext)));
        for (const SEComGuid* p : services)
        {
            EXPECT_EQ(resS_OK, pContext->AttachService(p));
        }
        return pContext;
    }

    // Runs the packet through the context's connection services as a request context would.
    QvResult Update(IPrivateSipContext& rContext, CSipPacket& rPacket)
    {
        // Collects the connection services of the context for this packet and runs them in turn.
        // After the first failure the others are no longer asked to update, but the loop goes on,
        // because each instance handed out has to be released. The result is that first failure,
        // or the result of the last service if none failed.
        std::vector<ISipReqCtxConnectionSvc*> vecSvc;
        rContext.GetReqCtxConnectionSvc(rPacket, ISipConnectionSvc::eTO_SEND, vecSvc);
        QvResult res = resS_OK;
        for (size_t u = 0; u < vecSvc.size(); ++u)
        {
            if (QV_SUCCEEDED(res))
            {
                res = vecSvc[u]->UpdatePacket(m_requestContext, rPacket);
            }
            vecSvc[u]->ReleaseReqCtxConnectionSvcInstance();
        }
        return res;
    }

    QvResult Fail(IPrivateSipContext& rContext, CSipPacket& rPacket, int nResult)
    {
        // Unlike Update, this calls every service whatever the one before it returned, and gives
        // the result of the last. The handled flag passes from one service to the next and is not
        // reported to the test.
        std::vector<ISipReqCtxConnectionSvc*> vecSvc;
        rContext.GetReqCtxConnectionSvc(rPacket, ISipConnectionSvc::eTO_SEND, vecSvc);
        QvResult res = resS_OK;
        bool bHandled = false;
        for (size_t u = 0; u < vecSvc.size(); ++u)
        {
            res = vecSvc[u]->OnSendFailure(m_requestContext, rPacket, nResult, bHandled);
            vecSvc[u]->ReleaseReqCtxConnectionSvcInstance();
        }
        return res;
    }

    test_support::CAssertRecorder* m_pAsserts = nullptr;
    CTestClock* m_pClock = nullptr;
    IEComUnknown* m_pThread = nullptr;
    CFakeTransportMgr m_transport;
    CNullCoreUser m_coreUser;
    CSipNetworkInterfaceList* m_pInterfaces = nullptr;
    void* m_opqLoopback = nullptr;
    CScriptedLocator m_locator;
    CSipPersistentConnectionList* m_pList = nullptr;
    // The services here never call their request context: it only has to exist.
    core_svc_test::CRecordingContext m_requestContext;
};
}  // namespace connection_svc_test
