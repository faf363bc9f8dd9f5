// The network controller's choices that need no network: the local port after the last one, the
// registration identity per transport, and the registration status of a final response; and its
// posts to its own thread.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <deque>
#include <fstream>
#include <string>

#include "EngineTestSupport.h"
#include "Framework/Cap/CMarshaler.h"
#include "Framework/Cap/CPool.h"
#include "Framework/ECom/CEComUnknown.h"
#include "Framework/ECom/EComFactory.h"
#include "Framework/ECom/EComUtils.h"
#include "Framework/ServicingThread/IActivationService.h"
#include "Framework/ServicingThread/IMessageService.h"
#include "Framework/ServicingThread/ISocketService.h"
#include "Framework/ServicingThread/ITimerService.h"
#include "Sce/SceCoreComponents/ISceUserConfig.h"
#include "SipStack/SipParser/CHostPort.h"
#include "ZevEngine/Config/CZezuzAccountSettings.h"
#include "ZevEngine/Config/CZezuzSettings.h"
#include "ZevEngine/ZevEngine/CSipNetworkController.h"
#include "support/TimerRefusingThread.h"

namespace
{
using namespace engine_test;

// The candidate is the port after the last one, or the start if that falls outside the range. UDP
// and TCP step over 5061 and TLS steps over 5060, and a step beyond the end goes back to the
// start.
TEST(CSipNetworkController, SelectsTheNextPortOfTheRangeSkippingTheOtherTransportsWellKnownPort)
{
    struct SCase
    {
        uint16_t uLast;
        uint16_t uStart;
        uint16_t uEnd;
        ESipTransport eTransport;
        uint16_t uExpected;
    };
    // Traced for the less obvious rows: last 5060 in 5060-5070 with UDP gives 5061, which is
    // skipped, so 5062. In 5060-5061 the same skip lands on 5062, past the end, so the answer is
    // 5060 again. With TLS in 5060-5060 the start is the only port there is and is taken although
    // TLS otherwise avoids it.
    const SCase astCases[] = {
        {0xFFFF, 5060, 5070, eUDP, 5060},                                  // no port file
        {5059, 5000, 5100, eTLS, 5061},                                    // 5060 is UDP's and TCP's
        {5059, 5000, 5100, eUDP, 5060},   {5060, 5060, 5070, eUDP, 5062},  // 5061 is TLS's
        {5060, 5060, 5070, eTCP, 5062},   {5070, 5060, 5070, eUDP, 5060},  // the end wraps to the start
        {5059, 5060, 5070, eUDP, 5060},                                    // below the range
        {5071, 5060, 5070, eUDP, 5060},                                    // above the range
        {5069, 5060, 5070, eUDP, 5070},   {5060, 5060, 5061, eUDP, 5060},  // skipping 5061 leaves the range
        {5059, 5060, 5060, eTLS, 5060},                                    // the start itself is never skipped
    };
    for (const SCase& r : astCases)
    {
        EXPECT_EQ(r.uExpected, CSipNetworkController::SelectPort(r.uLast, r.uStart, r.uEnd, r.eTransport))
            << r.uLast << " in " << r.uStart << "-" << r.uEnd << " transport " << r.eTransport;
    }
}

TEST(CSipNetworkController, ThePortFileHoldsFourLittleEndianBytesAndOnlyAWholeRecordCounts)
{
    CTempDir dir;
    const std::string strPath = dir.Path() + "/last_used_port.dat";
    // The second argument is what the caller gets back when the file holds no whole record.
    EXPECT_EQ(0xFFFF, CSipNetworkController::ReadPortFile(strPath.c_str(), 0xFFFF));  // no file
    CSipNetworkController::WritePortFile(strPath.c_str(), 5060);
    // 5060 is 0x13C4, so the low byte C4 comes first, then 13 and two zero bytes. The length 4
    // must be given, because a string built from the literal alone would end at the first zero
    // byte.
    EXPECT_EQ(std::string("\xC4\x13\x00\x00", 4), ReadWhole(strPath));
    EXPECT_EQ(5060, CSipNetworkController::ReadPortFile(strPath.c_str(), 0xFFFF));
    // A short file names nothing: the port kept in memory stays.
    {
        // The temporary stream is closed at the end of this statement, so the two bytes are in the
        // file before it is read. They are the low half of 5061, a value that would show up below
        // if half a record were accepted.
        std::ofstream(strPath, std::ios::trunc | std::ios::binary) << std::string("\xC5\x13", 2);
    }
    EXPECT_EQ(5070, CSipNetworkController::ReadPortFile(strPath.c_str(), 5070));
    // A second, different fallback proves that the argument is returned and not some fixed port.
    EXPECT_EQ(0xFFFF, CSipNetworkController::ReadPortFile(strPath.c_str(), 0xFFFF));
}

TEST(CSipNetworkController, MapsFinalResponsesToRegistrationStatuses)
{
    // The grouping is by what the refusal is about: 404 counts as an authentication refusal along
    // with 401 and 407, and the four address codes share one status. 503 is kept apart from 500,
    // which like 408 ends in the general failure.
    const struct
    {
        unsigned uCode;
        ERegistrationStatus eStatus;
    } astCases[] = {{401, eREGISTRATION_REJECTED_AUTH},
                    {407, eREGISTRATION_REJECTED_AUTH},
                    {404, eREGISTRATION_REJECTED_AUTH},
                    {403, eREGISTRATION_REJECTED_FORBIDDEN},
                    {405, eREGISTRATION_REJECTED_ADDRESS},
                    {414, eREGISTRATION_REJECTED_ADDRESS},
                    {416, eREGISTRATION_REJECTED_ADDRESS},
                    {484, eREGISTRATION_REJECTED_ADDRESS},
                    {423, eREGISTRATION_REJECTED_INTERVAL},
                    {503, eREGISTRATION_SERVICE_UNAVAILABLE},
                    {500, eREGISTRATION_FAILED},
                    {408, eREGISTRATION_FAILED}};
    for (const auto& r : astCases)
    {
        EXPECT_EQ(r.eStatus, CSipNetworkController::StatusOfCode(r.uCode)) << r.uCode;
    }
}

// A registrar that stopped answering or refused service leaves the UDP port listening, so that
// calls to it are still answered while the server is waited for; a lost network, a refusal of the
// account, a local failure or a connection-oriented transport close it as before.
TEST(CSipNetworkController, OnlyAServerFailureOnAConnectedNetworkKeepsTheUdpPortListening)
{
    // A port is kept only if three things hold together: one of the two server reasons, connection
    // state 0, and UDP. Every row expected to be false breaks exactly one of them, so a condition
    // dropped from KeepsListeningPort makes at least one row fail.
    const struct
    {
        ETerminationReason eReason;
        EAPConnectionState eConnectionState;
        ESipTransport eTransport;
        bool bKept;
    } astCases[] = {
        {eDISCONNECT_SERVER_FAILED, 0, eUDP, true},
        {eDISCONNECT_REGISTER_NO_RESPONSE, 0, eUDP, true},
        {eDISCONNECT_SERVER_FAILED, 2, eUDP, false},  // the access point's signal went
        {eDISCONNECT_REGISTER_NO_RESPONSE, 1, eUDP, false},
        {eDISCONNECT_SERVER_FAILED, 0, eTCP, false},
        {eDISCONNECT_REGISTER_NO_RESPONSE, 0, eTLS, false},
        {eDISCONNECT_REGISTRATION_FAILED, 0, eUDP, false},
        {eDISCONNECT_AP_LOST, 0, eUDP, false},
        {eDISCONNECT_RESET, 0, eUDP, false},
        {eDISCONNECT_FINALIZE, 0, eUDP, false},
        {eDISCONNECT_UNREGISTER, 0, eUDP, false},
        {eDISCONNECT_INTERFACE_FAILED, 0, eUDP, false},
    };
    for (const auto& r : astCases)
    {
        EXPECT_EQ(r.bKept, CSipNetworkController::KeepsListeningPort(r.eReason, r.eConnectionState, r.eTransport))
            << "reason " << r.eReason << " connection state " << r.eConnectionState << " transport " << r.eTransport;
    }
}

// Gives each test a fresh account, alice at sip.example.org:5070, from settings in a temporary
// directory. The identity tests change the account; the controller tests further down use only the
// settings.
class CRegistrationIdentity : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const CString strDir((m_dir.Path() + "/").c_str());
        ASSERT_EQ(resS_OK,
                  m_settings.InitializeSettings(strDir, strDir + "ZurezadeSettings.xml", strDir + "TraceSettings.xml",
                                                CString("kavelophone.enc"), strDir + "Application_Settings.enc", true));
        // The pointer comes with a reference that TearDown releases.
        m_pAccount = m_settings.AddAndCommitAccount();
        ASSERT_NE(nullptr, m_pAccount);
        m_pAccount->SetUsername("alice");
        m_pAccount->SetRegistrarAddress("sip.example.org");
        m_pAccount->SetRegistrarPort(5070);
    }
    void TearDown() override
    {
        // Null if SetUp stopped before the account was made.
        if (m_pAccount != nullptr)
        {
            m_pAccount->Release();
        }
    }

    CTempDir m_dir;
    CZezuzSettings m_settings;
    CZezuzAccountSettings* m_pAccount = nullptr;
};

TEST_F(CRegistrationIdentity, ContactFromAndRouteFollowTheTransport)
{
    // The three ports differ on purpose: 5062 is the local one and belongs in Contact, 5070 is the
    // registrar's in From and 5080 the proxy's in Route. A port taken from the wrong source
    // therefore changes the text.
    const CSocketAddr local("192.0.2.7", 5062);
    const CHostPort registrar(CString("sip.example.org"), 5070);
    m_pAccount->SetProxyAddress("proxy.example.org");
    m_pAccount->SetProxyPort(5080);
    m_pAccount->EnableProxy(true);
    struct SCase
    {
        // This is the account's own transport enum, not the global ESipTransport that the Build
        // functions take.
        CZezuzAccountSettings::ESipTransport eTransport;
        bool bForceSip;
        bool bTcpInContact;
        const char* pszContact;
        const char* pszFrom;
        const char* pszRoute;
    };
    // The transport can show in two ways. TLS normally shows as the "sips" scheme with no
    // parameter; with the "sip" scheme forced, ";transport=tls" has to carry it instead. TCP is
    // named only when the account asks for it, and then in all three values, not just in Contact.
    const SCase astCases[] = {
        {CZezuzAccountSettings::eUDP, false, false, "<sip:alice@192.0.2.7:5062>",
         "\"alice\" <sip:alice@sip.example.org:5070>", "<sip:proxy.example.org:5080;lr>"},
        {CZezuzAccountSettings::eTCP, false, false, "<sip:alice@192.0.2.7:5062>",
         "\"alice\" <sip:alice@sip.example.org:5070>", "<sip:proxy.example.org:5080;lr>"},
        {CZezuzAccountSettings::eTCP, false, true, "<sip:alice@192.0.2.7:5062;transport=tcp>",
         "\"alice\" <sip:alice@sip.example.org:5070;transport=tcp>", "<sip:proxy.example.org:5080;lr;transport=tcp>"},
        {CZezuzAccountSettings::eTLS, false, false, "<sips:alice@192.0.2.7:5062>",
         "\"alice\" <sips:alice@sip.example.org:5070>", "<sips:proxy.example.org:5080;lr>"},
        {CZezuzAccountSettings::eTLS, true, false, "<sip:alice@192.0.2.7:5062;transport=tls>",
         "\"alice\" <sip:alice@sip.example.org:5070;transport=tls>", "<sip:proxy.example.org:5080;lr;transport=tls>"},
    };
    for (const SCase& r : astCases)
    {
        // All three settings are written for every row, because the rows share one account and a
        // flag left over from the row before would change the result.
        m_pAccount->SetSipTransport(r.eTransport);
        m_pAccount->ForceSipScheme(r.bForceSip);
        m_pAccount->AddTransportTcpToContact(r.bTcpInContact);
        // Converts by number, so the two enums must keep the same values for the same transports.
        const ESipTransport eTransport = static_cast<ESipTransport>(r.eTransport);
        EXPECT_STREQ(r.pszContact, CSipNetworkController::BuildContact(*m_pAccount, eTransport, local).CStr());
        EXPECT_STREQ(r.pszFrom, CSipNetworkController::BuildFrom(*m_pAccount, eTransport, registrar).CStr());
        EXPECT_STREQ(r.pszRoute, CSipNetworkController::BuildRoute(*m_pAccount, eTransport).CStr());
    }
}

TEST_F(CRegistrationIdentity, PortlessRegistrarAndProxyAndTheDisplayName)
{
    // With the account's port at 0 no port appears in From, even though the registrar passed in
    // carries 5060. The proxy's port 0 is likewise left out of the route instead of being written
    // as ":0".
    m_pAccount->SetRegistrarPort(0);
    m_pAccount->SetDisplayName("Alice A");
    m_pAccount->SetProxyAddress("proxy.example.org");
    m_pAccount->SetProxyPort(0);
    m_pAccount->EnableProxy(true);
    const CHostPort registrar(CString("sip.example.org"), 5060);
    // The display name now fills the quoted part, where the user name stood when none was set.
    EXPECT_STREQ("\"Alice A\" <sip:alice@sip.example.org>",
                 CSipNetworkController::BuildFrom(*m_pAccount, eUDP, registrar).CStr());
    EXPECT_STREQ("<sip:proxy.example.org;lr>", CSipNetworkController::BuildRoute(*m_pAccount, eUDP).CStr());
    // Sent through the domain, or disabled: no preloaded route.
    m_pAccount->EnableProxySendThroughDomain(true);
    EXPECT_STREQ("", CSipNetworkController::BuildRoute(*m_pAccount, eUDP).CStr());
    // Switched back before the proxy is disabled, so that the second empty route can only be due
    // to the disabled proxy.
    m_pAccount->EnableProxySendThroughDomain(false);
    m_pAccount->EnableProxy(false);
    EXPECT_STREQ("", CSipNetworkController::BuildRoute(*m_pAccount, eUDP).CStr());
}

// A servicing thread that never runs on the caller's thread: it queues posts until the test runs
// them (a waited one runs at once), or refuses them while told to. No timer ever fires.
class CQueueingThread : public CEComUnknown,
                        public IActivationService,
                        public IMessageService,
                        public ISocketService,
                        public ITimerService
{
public:
    CQueueingThread() : CEComUnknown(nullptr) {}
    ECOM_OWN_UNKNOWN_METHODS
    QvResult NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface) override
    {
        return test_support::QueryThreadService(this, pIid, ppInterface);
    }

    QvResult Activate(const char*, unsigned, CThread::EPriority) override { return resS_OK; }
    QvResult Activate(uint64_t, bool*) override { return resS_OK; }
    // Answering false makes a caller that asks post its work instead of doing it directly,
    // although the test and the "thread" are really one thread.
    bool IsCurrentExecutionContext() override { return false; }

    // A waited post runs at once, as if the thread had run it while the poster waited.
    QvResult PostMessage(IMessageServiceMgr* pManager, bool bWait, unsigned uMessage, CMarshaler* pParameters) override
    {
        // Returns before anything is queued and leaves pParameters alone, so they still belong to
        // the poster, who has to give them back to the pool.
        if (m_bRefuse)
        {
            return resFE_INVALID_STATE;
        }
        m_queue.push_back({pManager, uMessage, pParameters});
        // Runs the whole queue and not just this post, so posts made earlier still come first.
        if (bWait)
        {
            RunAll();
        }
        return resS_OK;
    }
    // Runs what is queued, and what that queues, in order.
    void RunAll()
    {
        while (!m_queue.empty())
        {
            // The entry is copied and removed before it is run, because the handler may post again
            // or, through a waited post, enter RunAll() a second time. An entry still at the front
            // would then be run twice.
            const SPost stPost = m_queue.front();
            m_queue.pop_front();
            stPost.pManager->EvMessageServiceMgrAwaken(true, stPost.uMessage, stPost.pParameters);
            // Once a post was accepted its parameters belong to the queue, which returns them to
            // the pool after the handler has read them.
            CPool<CMarshaler>::Delete(stPost.pParameters);
        }
    }

    // Socket calls fail outright, whereas the timer calls below report success and do nothing: a
    // controller sees timers that started and simply never expire.
    QvResult RegisterSocket(int, ISocketServiceMgr*, void*) override { return resFE_FAIL; }
    QvResult EnableEventsDetection(int, unsigned) override { return resFE_FAIL; }
    QvResult DisableEventsDetection(int, unsigned) override { return resFE_FAIL; }
    QvResult UnregisterSocket(int, void**) override { return resFE_FAIL; }
    QvResult StartTimer(ITimerServiceMgr*, unsigned, uint64_t, uint64_t, unsigned, unsigned, bool, void*,
                        EPeriodicity) override
    {
        return resS_OK;
    }
    QvResult StartTimer(ITimerServiceMgr*, unsigned, uint64_t, void*, EPeriodicity) override { return resS_OK; }
    QvResult StopTimer(ITimerServiceMgr*, unsigned) override { return resS_OK; }
    QvResult StopAllTimers(ITimerServiceMgr*) override { return resS_OK; }

    // Affects new posts only; what is already queued can still be run.
    bool m_bRefuse = false;

private:
    struct SPost
    {
        // Kept as a plain pointer with no reference taken, so the manager has to be alive when the
        // post is run.
        IMessageServiceMgr* pManager;
        unsigned uMessage;
        CMarshaler* pParameters;
    };
    std::deque<SPost> m_queue;
};

// Records the access-point reports it is told.
class CNetworkControllerListener : public ISipNetworkControllerMgr
{
public:
    void EvSipNetworkReady(EAPType, EAPBehaviour, EAPValidation) override {}
    void EvSipNetworkNotReady() override {}
    void EvSipRegistrationStatus(ERegistrationStatus) override {}
    // Reports are appended to one string, each closed by ";", so a single comparison checks their
    // content, their order and that none came twice.
    void EvAccessPointConnected(unsigned uId) override { m_strReports += "connected " + std::to_string(uId) + ";"; }
    void EvAccessPointDisconnected(ETerminationReason eReason) override
    {
        m_strReports += "disconnected " + std::to_string(eReason) + ";";
    }
    void EvAPGreylisted(unsigned uId, ETerminationReason eReason) override
    {
        m_strReports += "greylisted " + std::to_string(uId) + " " + std::to_string(eReason) + ";";
    }
    void EvAPScanningStopped(ETerminationReason eReason) override
    {
        m_strReports += "scanning stopped " + std::to_string(eReason) + ";";
    }
    void EvSignalStrengthUpdate(unsigned uStrength) override
    {
        m_strReports += "strength " + std::to_string(uStrength) + ";";
    }
    void EvRegisterResponseReceived(const CSipPacket*) override {}
    void EvSipCallActive() override {}
    void EvSipCallTerminated() override {}
    void EvNumberOfActiveCallsChange(unsigned) override {}

    // Grows over the listener's whole life; nothing here clears it.
    std::string m_strReports;
};

TEST_F(CRegistrationIdentity, AListenerChangeThatCannotBePostedReportsItsFailureAndGivesItsParametersBack)
{
    CQueueingThread* pThread = new CQueueingThread;  // created holding one reference
    CSipNetworkController* pController = new CSipNetworkController(&m_settings);
    // Activating on the thread is enough for the listener calls; the full Initialize() with its
    // managers isn't needed here.
    ASSERT_EQ(resS_OK, pController->Activate(static_cast<IActivationService*>(pThread)));
    CNetworkControllerListener listener;
    // Counted after the activation, so that a difference later on comes from the calls under test.
    const unsigned uPoolAtStart = CPool<CMarshaler>::GetAllocatedCount();

    pThread->m_bRefuse = true;
    // Both calls have to pack parameters before they can post. A refused post must therefore do
    // two things: return the failure and put the parameters back, which the pool count below
    // shows.
    EXPECT_TRUE(QV_FAILED(pController->AddNetworkControllerMgr(&listener)));
    EXPECT_TRUE(QV_FAILED(pController->RemoveNetworkControllerMgr(&listener)));
    EXPECT_EQ(uPoolAtStart, CPool<CMarshaler>::GetAllocatedCount()) << "the refused posts' parameters";

    // Accepted, the same posts reach the listener on the controller's thread.
    pThread->m_bRefuse = false;
    EXPECT_EQ(resS_OK, pController->AddNetworkControllerMgr(&listener));
    // The listener is added only when the post is run, so this has to come before the reports are
    // checked.
    pThread->RunAll();
    pController->EvAPConnected(7);
    pController->EvAPGreylisted(8, eDISCONNECT_REGISTRATION_FAILED);
    pController->EvAPScanningStopped(eDISCONNECT_REGISTRATION_FAILED);
    pController->EvSignalStrengthUpdate(3);
    pThread->RunAll();
    // Built from the enum instead of a written number, so the expected text follows the enum's
    // value.
    const std::string strLost = std::to_string(eDISCONNECT_REGISTRATION_FAILED);
    EXPECT_EQ("connected 7;greylisted 8 " + strLost + ";scanning stopped " + strLost + ";strength 3;",
              listener.m_strReports);
    EXPECT_EQ(resS_OK, pController->RemoveNetworkControllerMgr(&listener));
    pThread->RunAll();
    // An id not used before, so that finding "connected 9" in the collected text could only mean
    // that the removed listener was still told.
    pController->EvAPConnected(9);
    pThread->RunAll();
    EXPECT_EQ(std::string::npos, listener.m_strReports.find("connected 9")) << "removed";

    pController->Release();
    // Runs whatever the release queued. The pool can be compared with its starting count only
    // after that, since queued parameters are returned when their post has run.
    pThread->RunAll();
    EXPECT_EQ(uPoolAtStart, CPool<CMarshaler>::GetAllocatedCount());
    // Gives up the reference the object was created with. The cast names one of the several
    // interfaces the class inherits.
    static_cast<IActivationService*>(pThread)->ReleaseIfRef();
}

// The managers a controller is started with; nothing reaches them while its thread refuses posts.
class CSilentManagers : public IZezuzNetworkControllerMgr,
                        public ISipNetworkControllerAPMgr,
                        public ISipNetworkControllerCallMgr
{
public:
    // One object can stand for all three managers, since the start never gets far enough to need
    // an answer from them.
    void EvTerminated() override {}
    void EvSipNetworkConnected() override {}
    void EvSipNetworkTerminated(ETerminationReason) override {}
    void EvShuttingDown() override {}
    void EvNumberOfActiveCallsChange(unsigned) override {}
    void EvNumberOfActiveSipComponentsChange(unsigned) override {}
    void EvSipNetworkFound(EAPType, EAPBehaviour) override {}
    void EvSipNetworkLost(bool) override {}
    void EvSipNetworkStopped() override {}
    void EvSipNetworkAttempt() override {}
};

// The start and the stop run on the controller's thread: one that could not be posted there did
// not happen, and the engine must not count the controller as running (or stopped).
TEST_F(CRegistrationIdentity, AStartOrStopThatCannotBePostedReportsItsFailure)
{
    CQueueingThread* pThread = new CQueueingThread;  // created holding one reference
    CSipNetworkController* pController = new CSipNetworkController(&m_settings);
    ISceUserConfig* pUserConfig = nullptr;
    // Initialize() takes a user configuration, so a real one is made; its reference is released at
    // the end, after the controller's.
    ASSERT_EQ(resS_OK, CreateEComInstance(&CLSID_CSceUserConfig, nullptr, &IID_ISceUserConfig,
                                          reinterpret_cast<void**>(&pUserConfig)));
    CSilentManagers managers;

    pThread->m_bRefuse = true;
    // The expected code is the very one CQueueingThread::PostMessage returns while refusing, so
    // the caller learns the reason and not just that something failed.
    EXPECT_EQ(resFE_INVALID_STATE,
              pController->Initialize(eUDP, static_cast<IActivationService*>(pThread), pUserConfig, &managers,
                                      &managers, &managers, CString(m_dir.Path().c_str())));
    EXPECT_EQ(resFE_INVALID_STATE, pController->Finalize());

    // Posts are accepted again before the release, so that anything the controller still queues on
    // its way out can run.
    pThread->m_bRefuse = false;
    pController->Release();
    pThread->RunAll();
    pUserConfig->ReleaseIfRef();
    static_cast<IActivationService*>(pThread)->ReleaseIfRef();
}

// Told of an access point, removes another listener from the controller and frees it, as an
// owner stopping on the controller's own thread does.
class CRemovingListener : public CNetworkControllerListener
{
public:
    // Takes over pVictim, which must have been made with new, as it is deleted on the first
    // access-point report.
    CRemovingListener(CSipNetworkController* pController, CNetworkControllerListener* pVictim)
        : m_pController(pController), m_pVictim(pVictim)
    {
    }
    void EvAccessPointConnected(unsigned uId) override
    {
        // Recorded first, so that the remover's own report is kept whatever the removal does.
        CNetworkControllerListener::EvAccessPointConnected(uId);
        if (m_pVictim != nullptr)
        {
            // The removal must be complete when this call returns, even though it is made in the
            // middle of a report, because the listener is deleted right after it.
            EXPECT_EQ(resS_OK, m_pController->RemoveNetworkControllerMgr(m_pVictim));
            delete m_pVictim;
            // Cleared so that a further report neither removes nor deletes the listener again.
            m_pVictim = nullptr;
        }
    }

private:
    CSipNetworkController* m_pController;
    // Owned until the first report, null afterwards.
    CNetworkControllerListener* m_pVictim;
};

TEST_F(CRegistrationIdentity, AListenerRemovedWhileAReportIsBeingToldIsNotToldIt)
{
    CQueueingThread* pThread = new CQueueingThread;  // created holding one reference
    CSipNetworkController* pController = new CSipNetworkController(&m_settings);
    ASSERT_EQ(resS_OK, pController->Activate(static_cast<IActivationService*>(pThread)));
    CNetworkControllerListener* pVictim = new CNetworkControllerListener;
    CRemovingListener remover(pController, pVictim);
    CNetworkControllerListener last;
    // The order matters: the victim stands between the other two. The remover acts while the
    // victim's turn is still to come, and the last one shows that taking out an entry doesn't make
    // the round miss the entry after it.
    EXPECT_EQ(resS_OK, pController->AddNetworkControllerMgr(&remover));
    EXPECT_EQ(resS_OK, pController->AddNetworkControllerMgr(pVictim));
    EXPECT_EQ(resS_OK, pController->AddNetworkControllerMgr(&last));
    // Puts the three additions into effect before the report is made.
    pThread->RunAll();

    // The freed listener is skipped (reading it would be a use after free); the others are told.
    pController->EvAPConnected(7);
    pThread->RunAll();
    // The whole string is compared, so a listener told twice would fail as well as one not told at
    // all.
    EXPECT_EQ("connected 7;", remover.m_strReports);
    EXPECT_EQ("connected 7;", last.m_strReports);

    // The remover and the last listener are still registered here; they are locals of the test and
    // outlive both the release and the posts run after it.
    pController->Release();
    pThread->RunAll();
    static_cast<IActivationService*>(pThread)->ReleaseIfRef();
}
}  // namespace
