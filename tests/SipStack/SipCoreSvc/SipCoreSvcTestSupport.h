// Set-up of the core services tests: the SIP core thread pumped by the test, the resolver
// servicing thread running on its own (the locator blocks there on DNS lookups), the DNS
// resolver, the message model, the services' classes, and a request context that records what
// the services call back.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Framework/ECom/EComFactory.h"
#include "Framework/Kernel/CTestClock.h"
#include "Framework/Network/CAsyncSocketFactory.h"
#include "Framework/Network/CAsyncTcpSocket.h"
#include "Framework/Network/CAsyncUdpSocket.h"
#include "Framework/Resolver/CAsyncResolver.h"
#include "Framework/Resolver/NetworkTools.h"
#include "Framework/ServicingThread/CServicingThread.h"
#include "Framework/ServicingThread/IActivationService.h"
#include "SipStack/SipCore/CSipContext.h"
#include "SipStack/SipCore/ISipRequestContext.h"
#include "SipStack/SipCore/SipCoreGlobals.h"
#include "SipStack/SipCore/SipCoreResult.h"
#include "SipStack/SipCore/SipCoreTrace.h"
#include "SipStack/SipCoreSvc/CServerLocator.h"
#include "SipStack/SipCoreSvc/CSipConnectionBlacklist.h"
#include "SipStack/SipCoreSvc/CSipConnectionBlacklistSvc.h"
#include "SipStack/SipCoreSvc/CSipDestinationSelectionSvc.h"
#include "SipStack/SipCoreSvc/CSipReqCtxServerLocationSvc.h"
#include "SipStack/SipCoreSvc/CSipServerLocationSvc.h"
#include "SipStack/SipCoreSvc/SipCoreSvcTrace.h"
#include "SipStack/SipParser/CHeaderDefinition.h"
#include "SipStack/SipParser/CSipPacket.h"
#include "SipStack/SipParser/CUriFactory.h"
#include "SipStack/SipParser/SipParserTrace.h"
#include "support/AssertRecorder.h"
#include "support/DnsPeers.h"
#include "support/FrameworkModules.h"
#include "support/TraceLines.h"

namespace core_svc_test
{
inline bool HaveSipp()
{
    // The shell's exit status is 0 when it finds the program on the path, and the output is thrown
    // away so the test log stays quiet. A missing program or an error from system gives a nonzero
    // value, so the answer is false.
    return system("command -v sipp > /dev/null 2>&1") == 0;
}

// A request context that only records the calls the services make on it.
class CRecordingContext : public ISipRequestContext
{
public:
    // One OnPacketUpdated call. The packet is held as a bare address with no reference taken, so
    // compare it freely but dereference it only while the test still keeps the packet alive.
    struct SUpdate
    {
        int nResult;
        CSipPacket* pPacket;
    };

    QvResult QueryIf(const SEComGuid*, void**) override { return resFE_FAIL; }
    // The count starts at 1 for the test that owns the object. Dropping to 0 deletes nothing, so
    // the context can live on the stack, and Refs() tells whether a service gave back what it
    // took.
    unsigned AddIfRef() override { return ++m_uRefs; }
    unsigned ReleaseIfRef() override { return --m_uRefs; }
    QvResult Initialize(IEComUnknown*) override { return resS_OK; }
    QvResult UpdatePacket(CSipPacket&) override { return resFE_FAIL; }
    // The lock lets a service report from a thread other than the one on which the test reads the
    // results.
    void OnPacketUpdated(int nResult, CSipPacket& rPacket) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_vecUpdates.push_back({nResult, &rPacket});
    }
    QvResult EnableForkedDialogGrouper(ISipForkedDialogGrouperMgr&, IPrivateSipContext&, const CToken*) override
    {
        return resFE_FAIL;
    }
    // The three send calls fail without sending, so a service that tries to send through this
    // context sees an error and not a false success.
    QvResult SendPacketThroughTransaction(CSipPacket&) override { return resFE_FAIL; }
    QvResult SendPacketThroughTransport(CSipPacket&) override { return resFE_FAIL; }
    QvResult SendRetransmissionThroughTransport(CSipPacket&) override { return resFE_FAIL; }
    void ProcessEvents(const CSipPacket&) override {}
    QvResult CreateServerTransaction(ISipTransactionMgr::ETransactionRole, const CSipPacket&) override
    {
        return resFE_FAIL;
    }
    void SetOwner(ISipReqCtxCoreSvc*) override {}
    void StoreReIssueData(ISipClientSvc&, const CToken&, CHeaderList*, CSipMessageBody*, void*) override {}
    std::vector<ISipReqCtxCoreSvc*>& GetCoreSvcVector() override { return m_vecpCore; }
    std::vector<ISipReqCtxConnectionSvc*>& GetConnectionSvcVector() override { return m_vecpConnection; }
    void ClearEvents() override {}
    void MuteIncomingCancel(bool) override {}
    void* GetOpaque() override { return nullptr; }
    void SetOpaque(void*) override {}
    void SetTransactionStatistics(ISipTransactionStatistics*) override {}
    QvResult Terminate() override { return resS_OK; }
    const CSipPacket* GetLastPacketSent() override { return nullptr; }
    // Sets the caller's pointer to null explicitly, since the function has no result through which
    // to say that no packet was received.
    void GetLastPacketReceived(const CSipPacket*& rpPacket) override { rpPacket = nullptr; }

    std::vector<SUpdate> Updates()
    {
        // Returns a copy made under the lock, so the caller can walk it while further updates are
        // being recorded.
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_vecUpdates;
    }
    unsigned Refs() const { return m_uRefs; }

private:
    std::atomic<unsigned> m_uRefs{1};
    std::mutex m_mutex;
    std::vector<SUpdate> m_vecUpdates;
    std::vector<ISipReqCtxCoreSvc*> m_vecpCore;
    std::vector<ISipReqCtxConnectionSvc*> m_vecpConnection;
};

// "SERVICES replacement | port target address:port ..." per NAPTR record, one SRV record after
// another.
inline std::vector<std::string> TargetTexts(const CList<SNaptrRecord>& rlst)
{
    std::vector<std::string> vec;
    for (const SNaptrRecord* p = rlst.GetFirst(); p != nullptr; p = rlst.GetNext(p))
    {
        std::string str = std::string(p->strServices.CStr()) + " " + p->strReplacement.CStr();
        for (const SSrvRecord* pSrv = p->lstSrvRecord.GetFirst(); pSrv != nullptr; pSrv = p->lstSrvRecord.GetNext(pSrv))
        {
            str += " | " + std::to_string(pSrv->uPort) + " " + pSrv->strTarget.CStr();
            for (const CSocketAddr* pA = pSrv->lstSocketAddr.GetFirst(); pA != nullptr;
                 pA = pSrv->lstSocketAddr.GetNext(pA))
            {
                str += " " + std::string(pA->GetAddress(false).CStr()) + ":" + std::to_string(pA->GetPort());
            }
        }
        vec.push_back(str);
    }
    return vec;
}

inline IUri* NewUri(const std::string& rstrText)
{
    IUri* pUri = nullptr;
    const char* pc = rstrText.c_str();
    // A parse error marks the test as failed but does not stop it, so the caller can still be
    // handed null when ParseUri has set nothing.
    EXPECT_EQ(resS_OK, CUriFactory::ParseUri(IUri::eSPECIAL_CHARACTERS_ALLOWED, pc, pUri)) << rstrText;
    return pUri;
}

// Builds a packet from text as if it had come from the network. The raw bytes are appended and
// then committed, which does the parsing, and the addresses and transport are filled in by hand
// because no socket was involved. Parse errors are recorded as test failures, yet the packet is
// still returned.
inline CSipPacket* ParsePacket(const std::string& rText, const char* pszPeer = "192.0.2.50", uint16_t uPeerPort = 5070,
                               ESipTransport eTransport = eUDP)
{
    CSipPacket* pPacket = new CSipPacket();
    const char* pc = rText.c_str();
    EXPECT_TRUE(QV_SUCCEEDED(pPacket->AppendRawData(pc, rText.c_str() + rText.size()))) << rText;
    EXPECT_TRUE(QV_SUCCEEDED(pPacket->CommitRawDataList(nullptr))) << rText;
    pPacket->SetPeerAddr(CSocketAddr(pszPeer, uPeerPort));
    pPacket->SetLocalAddr(CSocketAddr("127.0.0.1", 5060));
    pPacket->SetTransport(eTransport);
    return pPacket;
}

// An OPTIONS request to the URI, with the given extra header lines.
inline CSipPacket* NewRequest(const std::string& rstrUri, const std::string& rstrExtra = std::string())
{
    return ParsePacket("OPTIONS " + rstrUri +
                       " SIP/2.0\r\n"
                       "Via: SIP/2.0/UDP 192.0.2.9:5060;branch=z9hG4bK1234\r\n"
                       "From: <sip:a@192.0.2.9>;tag=1\r\nTo: <sip:b@192.0.2.10>\r\n"
                       "Call-ID: c1\r\nCSeq: 1 OPTIONS\r\n" +
                       rstrExtra + "Content-Length: 0\r\n\r\n");
}

inline std::string AddressText(const CSocketAddr& rAddress)
{
    return std::string(rAddress.GetAddress(false).CStr()) + ":" + std::to_string(rAddress.GetPort());
}

// Fixture that brings the stack up and down around each test. Work queued on the core thread runs
// inside Pump, so a test decides when it happens, while the resolver thread runs in parallel.
// Results that depend on both are best awaited with PumpUntil.
class SipCoreSvcTest : public ::testing::Test
{
protected:
    // Tests that drive time install the clock before any thread starts waiting.
    virtual bool UsesTestClock() const { return false; }

    void SetUp() override
    {
        // A fatal failure inside a called function only returns from that function, so the wrapper
        // is needed to stop SetUp as well.
        ASSERT_NO_FATAL_FAILURE(test_support::InitializeBaseModules());
        QvTraceSetNewOutputHandler(&test_support::CTraceLines::Handler);
        test_support::CTraceLines::Instance().Clear();
        ASSERT_TRUE(RegisterSipStackTraceNodes());
        ASSERT_TRUE(RegisterSipCoreTraceNodes());
        ASSERT_TRUE(RegisterSipCoreSvcTraceNodes());
        ASSERT_TRUE(QvTraceEnableNode("/SipStack/SipCoreSvc", true));
        m_pAsserts = new test_support::CAssertRecorder();
        ASSERT_EQ(resS_OK, InitializeCServicingThread());
        ASSERT_EQ(resS_OK, InitializeAsyncSocketFactory());
        ASSERT_EQ(resS_OK, InitializeCAsyncUdpSocket());
        ASSERT_EQ(resS_OK, InitializeCAsyncTcpSocket());
        // Without the override m_pClock stays null, and the delete in TearDown then does nothing.
        if (UsesTestClock())
        {
            m_pClock = new CTestClock(1000);
            ASSERT_TRUE(m_pClock->IsInstalled());
        }
        ASSERT_EQ(resS_OK, CAsyncResolver::GetInstance()->Activate());
        InitializeCHeaderDefinition();
        QvSetDefaultHeaderOrder();
        ASSERT_EQ(resS_OK, CSipPacket::InitializeCSipPacket());
        ASSERT_EQ(resS_OK, CSipContext::InitializeCSipContext());
        ASSERT_EQ(resS_OK, CSipServerLocationSvc::InitializeCSipServerLocationSvc());
        ASSERT_EQ(resS_OK, CSipDestinationSelectionSvc::InitializeCSipDestinationSelectionSvc());
        ASSERT_EQ(resS_OK, CSipConnectionBlacklistSvc::InitializeCSipConnectionBlacklistSvc());
        ASSERT_EQ(resS_OK, CServerLocator::InitializeCServerLocator());
        // These settings are static and so shared by the tests in a process. Setting them here
        // gives each test the same start, whatever an earlier one chose.
        CServerLocator::SetFailoverMode(0);
        CSipReqCtxServerLocationSvc::SetUdpMaxSizeThreshold(1300);

        ASSERT_EQ(resS_OK, CreateEComInstance(&CLSID_CServicingThread, nullptr, &IID_IEComUnknown,
                                              reinterpret_cast<void**>(&m_pCoreThread)));
        ASSERT_EQ(resS_OK, CreateEComInstance(&CLSID_CServicingThread, nullptr, &IID_IEComUnknown,
                                              reinterpret_cast<void**>(&m_pResolverThread)));
        // The activation interface is a temporary reference, released once the thread is started.
        // The fixture's own reference in m_pResolverThread remains until TearDown.
        IActivationService* pActivation = nullptr;
        ASSERT_EQ(resS_OK, m_pResolverThread->QueryIf(&IID_IActivationService, reinterpret_cast<void**>(&pActivation)));
        ASSERT_EQ(resS_OK, pActivation->Activate("SipResolverTest", 0, CThread::eNORMAL));
        pActivation->ReleaseIfRef();
        Pump();
        // The globals are plain copies of the fixture's pointers, with no reference added here.
        // TearDown therefore clears them before it releases the threads.
        g_pCoreThread = m_pCoreThread;
        g_pResolverThread = m_pResolverThread;
    }

    void TearDown() override
    {
        // Released while the core thread can still be pumped and the globals are still set. The 20
        // turns that follow give work queued by the release a chance to run.
        CSipConnectionBlacklist::ReleaseStackInstance();
        Pump(20);
        g_pCoreThread = nullptr;
        g_pResolverThread = nullptr;
        // The stack's services release their server locators on the resolver thread: let that work
        // finish.
        const auto tEnd = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        m_pCoreThread->ReleaseIfRef();
        m_pResolverThread->ReleaseIfRef();
        FinalizeCAsyncResolver();
        // Giving up a reference does not mean the thread has ended, as work in progress may still
        // hold it. The loop polls the instance count for up to ten seconds in real time, so a
        // leaked reference shows up as a failed check and not as a hang.
        while (CServicingThread::GetInstanceCount() != 0 && std::chrono::steady_clock::now() < tEnd)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_EQ(0u, CServicingThread::GetInstanceCount()) << "every servicing thread is gone";
        // Deleted after the wait, since a servicing thread that is still running could be reading
        // the time from it.
        delete m_pClock;
        m_pClock = nullptr;
        // From here the modules are finalized in the exact reverse of their set-up order, so a
        // module goes before the ones it was built on. The resolver is the exception, having been
        // finalized before the wait.
        CSipConnectionBlacklistSvc::FinalizeCSipConnectionBlacklistSvc();
        CSipDestinationSelectionSvc::FinalizeCSipDestinationSelectionSvc();
        CSipServerLocationSvc::FinalizeCSipServerLocationSvc();
        CSipContext::FinalizeCSipContext();
        CSipPacket::FinalizeCSipPacket();
        FinalizeCHeaderDefinition();
        FinalizeCAsyncTcpSocket();
        FinalizeCAsyncUdpSocket();
        FinalizeAsyncSocketFactory();
        FinalizeCServicingThread();
        // Checked after the finalizers, so that an assertion raised while shutting down also fails
        // the test.
        EXPECT_EQ(std::vector<std::string>(), m_pAsserts->Expressions()) << "no assertion check failed";
        delete m_pAsserts;
        UnregisterSipCoreSvcTraceNodes();
        UnregisterSipCoreTraceNodes();
        UnregisterSipStackTraceNodes();
        test_support::FinalizeBaseModules();
    }

    // Runs the core thread's due work on the test's thread.
    void Pump(unsigned uTurns = 1)
    {
        // A fatal check here ends Pump alone, and the calling test carries on.
        IActivationService* pActivation = nullptr;
        ASSERT_EQ(resS_OK, m_pCoreThread->QueryIf(&IID_IActivationService, reinterpret_cast<void**>(&pActivation)));
        for (unsigned u = 0; u < uTurns; ++u)
        {
            bool bLast = false;
            pActivation->Activate(static_cast<uint64_t>(0), &bLast);
        }
        pActivation->ReleaseIfRef();
    }

    // Tests the condition before pumping, so one that already holds returns true without running
    // any work. The limit is measured on the steady clock, so it still expires when a test clock
    // is installed. The short sleep between turns leaves time for the resolver thread.
    template <typename F>
    bool PumpUntil(F&& fnCondition, int nSeconds = 30)
    {
        const auto tEnd = std::chrono::steady_clock::now() + std::chrono::seconds(nSeconds);
        while (!fnCondition())
        {
            if (std::chrono::steady_clock::now() > tEnd)
            {
                return false;
            }
            Pump();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return true;
    }

    // Points the resolver at a single server on the loopback address, so lookups go to the DNS
    // peer that the test runs on that port.
    static void UseNameServer(uint16_t uPort)
    {
        CList<CSocketAddr> lstServers;
        lstServers.Append(CSocketAddr("127.0.0.1", uPort));
        ASSERT_EQ(resS_OK, ResolverSetServerList(lstServers));
    }

    test_support::CAssertRecorder* m_pAsserts = nullptr;
    CTestClock* m_pClock = nullptr;
    // The fixture holds one reference to each of the two threads, and TearDown gives them back.
    IEComUnknown* m_pCoreThread = nullptr;
    IEComUnknown* m_pResolverThread = nullptr;
};
}  // namespace core_svc_test

namespace core_svc_test
{
// A SIP context with the given services attached in order, and the per-request parts it hands
// out for one packet; released (parts first) by the destructor.
class CContextWithServices
{
public:
    // Attach results are stored, not checked, so a test can also cover a refused service. The
    // result at an index of m_vecAttach belongs to the class at the same index of the argument.
    explicit CContextWithServices(const std::vector<const SEComGuid*>& rvecClasses)
    {
        EXPECT_EQ(resS_OK, CreateEComInstance(&CLSID_CSipContext, nullptr, &IID_IPrivateSipContext,
                                              reinterpret_cast<void**>(&m_pContext)));
        for (const SEComGuid* pClsid : rvecClasses)
        {
            m_vecAttach.push_back(m_pContext->AttachService(pClsid));
        }
    }
    ~CContextWithServices()
    {
        ReleaseParts();
        m_pContext->ReleaseIfRef();
    }
    // A copy would release the same parts and the same context reference a second time.
    CContextWithServices(const CContextWithServices&) = delete;
    CContextWithServices& operator=(const CContextWithServices&) = delete;

    // The parts of a new request, replacing those of the previous one.
    std::vector<ISipReqCtxConnectionSvc*>& NewParts(const CSipPacket& rPacket)
    {
        ReleaseParts();
        m_pContext->GetReqCtxConnectionSvc(rPacket, ISipConnectionSvc::eTO_SEND, m_vecpParts);
        // This is the member itself and not a copy, so the next NewParts or ReleaseParts changes
        // what the caller sees.
        return m_vecpParts;
    }
    // Clearing the vector makes a repeated call harmless, such as the destructor's after a test
    // has already released the parts.
    void ReleaseParts()
    {
        for (ISipReqCtxConnectionSvc* p : m_vecpParts)
        {
            p->ReleaseReqCtxConnectionSvcInstance();
        }
        m_vecpParts.clear();
    }
    // Returns a borrowed pointer, or null with a recorded failure. The reference from QueryIf is
    // dropped at once, so the caller must not release it and may use it only while this object
    // keeps the context alive.
    template <typename I>
    I* Get(const SEComGuid& rIid)
    {
        I* p = nullptr;
        EXPECT_EQ(resS_OK, m_pContext->QueryIf(&rIid, reinterpret_cast<void**>(&p)));
        if (p != nullptr)
        {
            p->ReleaseIfRef();
        }
        return p;
    }

    // Runs the connection parts' UpdatePacket in order as a request context does; the result of
    // the first that does not answer 0.
    QvResult Update(ISipRequestContext& rContext, CSipPacket& rPacket, size_t uFrom = 0)
    {
        // With three parts, if the second does not answer resS_OK, m_uStoppedAt becomes 1 and the
        // third is not called. Passing 1 as uFrom later asks that part again, and 2 carries on
        // after it. A uFrom at or past the end calls nothing and returns resS_OK.
        for (size_t u = uFrom; u < m_vecpParts.size(); ++u)
        {
            const QvResult res = m_vecpParts[u]->UpdatePacket(rContext, rPacket);
            if (res != resS_OK)
            {
                m_uStoppedAt = u;
                return res;
            }
        }
        return resS_OK;
    }
    // The failure pass, last part first: whether someone asked for a resend.
    bool Fail(ISipRequestContext& rContext, const CSipPacket& rPacket, QvResult res)
    {
        bool bHandled = false;
        bool bAgain = false;
        // The index is tested before it is lowered, so three parts are visited as 2, 1, 0 and an
        // empty vector is skipped without the unsigned value wrapping inside the body.
        for (size_t u = m_vecpParts.size(); u-- > 0;)
        {
            // The call stands left of the ||, so a part is still told of the failure after another
            // has asked for a resend. The same bHandled variable goes to one part after the other.
            bAgain = m_vecpParts[u]->OnSendFailure(rContext, rPacket, static_cast<int>(res), bHandled) ==
                         resSW_SIPCORE_SEND_AGAIN ||
                     bAgain;
        }
        return bAgain;
    }
    // Runs first part to last, the opposite of Fail.
    void Succeed(ISipRequestContext& rContext, const CSipPacket& rPacket)
    {
        for (ISipReqCtxConnectionSvc* p : m_vecpParts)
        {
            p->OnSendSuccess(rContext, rPacket);
        }
    }

    IPrivateSipContext* m_pContext = nullptr;
    std::vector<QvResult> m_vecAttach;
    std::vector<ISipReqCtxConnectionSvc*> m_vecpParts;
    // Written only when Update stops early. A full pass leaves the old value, so read it only
    // after a result other than resS_OK.
    size_t m_uStoppedAt = 0;
};
}  // namespace core_svc_test
