// The access-point manager between reachability and the network controller: connection,
// loss, and the growing greylisting after the server failed, on the test clock.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "EngineTestSupport.h"
#include "Framework/ECom/EComFactory.h"
#include "Framework/Kernel/CTestClock.h"
#include "Framework/ServicingThread/CServicingThread.h"
#include "Framework/ServicingThread/IActivationService.h"
#include "ZevEngine/Config/CZezuzSettings.h"
#include "ZevEngine/ZevEngine/CAccessPointManager.h"
#include "support/EventQueue.h"

namespace
{
using namespace engine_test;

// Stands for the network controller: records what it is told.
class CControllerRecorder : public IAccessPointManagerMgr, public test_support::CEventQueue
{
public:
    // The behaviour and validation arguments stay unnamed and are dropped, so a test compares the
    // state and type alone: (0, 1) is recorded as "state 0 type 1".
    void EvUpdateConnectionState(EAPConnectionState eState, EAPType eType, EAPBehaviour, EAPValidation) override
    {
        Add("state " + std::to_string(eState) + " type " + std::to_string(eType));
    }
    void EvAPConnecting() override { Add("connecting"); }
    void EvAPConnected(unsigned uId) override { Add("connected " + std::to_string(uId)); }
    void EvAPDisconnected(ETerminationReason eReason) override { Add("disconnected " + std::to_string(eReason)); }
    void EvAPGreylisted(unsigned, ETerminationReason) override { Add("greylisted"); }
    void EvAPScanningStopped(ETerminationReason) override { Add("scanning stopped"); }
    void EvSignalStrengthUpdate(unsigned uLevel) override { Add("signal " + std::to_string(uLevel)); }
};

// Runs a real manager on a servicing thread of its own, between settings kept in a temporary
// directory and the recorder in the controller's place. A test hands the manager an event, calls
// Sync() so that the thread has dealt with it, and only then reads the state and takes the
// records.
class CAccessPoints : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const CString strDir((m_dir.Path() + "/").c_str());
        ASSERT_EQ(resS_OK,
                  m_settings.InitializeSettings(strDir, strDir + "ZurezadeSettings.xml", strDir + "TraceSettings.xml",
                                                CString("kavelophone.enc"), strDir + "Application_Settings.enc", true));
        ASSERT_EQ(resS_OK, CreateEComInstance(&CLSID_CServicingThread, nullptr, &IID_IActivationService,
                                              reinterpret_cast<void**>(&m_pThread)));
        ASSERT_EQ(resS_OK, m_pThread->Activate("Zurezade Thread", 0, CThread::eNORMAL));
        m_pManager = new CAccessPointManager();
        ASSERT_EQ(resS_OK, m_pManager->InitializeA(&m_settings, &m_controller, m_pThread));
    }
    void TearDown() override
    {
        // TearDown also runs when an ASSERT ended SetUp early, so either pointer can still be null
        // here. The manager goes first because it was initialized with the thread.
        if (m_pManager != nullptr)
        {
            m_pManager->Release();
        }
        if (m_pThread != nullptr)
        {
            m_pThread->ReleaseIfRef();
        }
    }
    // Everything posted so far has run (message 0 does nothing and is waited for).
    void Sync() { ASSERT_EQ(resS_OK, m_pManager->PostMessage(true, 0, nullptr)); }
    // Leaves the manager connected and the recorder empty, so that the first Take() of a test
    // holds only what happened after the connection.
    void Connect()
    {
        m_pManager->EvUpdateConnectionStateA(0, 1);
        Sync();
        ASSERT_EQ(CAccessPointManager::eCONNECTED, m_pManager->GetState());
        m_controller.Take();
    }

    CTempDir m_dir;
    CZezuzSettings m_settings;
    IActivationService* m_pThread = nullptr;
    CAccessPointManager* m_pManager = nullptr;
    CControllerRecorder m_controller;
};

TEST_F(CAccessPoints, ReachableConnectsAtOnceAndUnreachableWaitsForTheSipSide)
{
    m_pManager->EvUpdateConnectionStateA(0, 1);
    Sync();
    EXPECT_EQ(CAccessPointManager::eCONNECTED, m_pManager->GetState());
    EXPECT_EQ((std::vector<std::string>{"signal 7", "connected 0", "state 0 type 1"}), m_controller.Take());

    // Losing reachability is reported at once, but "disconnected" is held back until the SIP side
    // says it has terminated; the two Take() calls show which report belongs to which step.
    m_pManager->EvUpdateConnectionStateA(2, 1);
    Sync();
    EXPECT_EQ(CAccessPointManager::eDISCONNECTED_WAIT_SIP_TERMINATION, m_pManager->GetState());
    EXPECT_EQ((std::vector<std::string>{"signal 0", "state 2 type 1"}), m_controller.Take());
    m_pManager->EvSipNetworkTerminated(eDISCONNECT_AP_LOST);
    Sync();
    EXPECT_EQ(CAccessPointManager::eNOT_CONNECTED, m_pManager->GetState());
    EXPECT_EQ((std::vector<std::string>{"disconnected 8"}), m_controller.Take());
    // Reachable again: connected again.
    m_pManager->EvUpdateConnectionStateA(0, 1);
    Sync();
    EXPECT_EQ(CAccessPointManager::eCONNECTED, m_pManager->GetState());
}

TEST_F(CAccessPoints, AServerFailureGreylistsForSixtySecondsDoublingUpToTheMaximum)
{
    CTestClock clock(1000);
    Connect();
    // Each failure doubles the wait: 60, 120, 240, 480. The next doubling would give 960, which is
    // cut to 900, and the second 900 shows that it stays there.
    for (uint64_t uSeconds : {60u, 120u, 240u, 480u, 900u, 900u})
    {
        m_pManager->EvSipNetworkTerminated(eDISCONNECT_SERVER_FAILED);
        Sync();
        ASSERT_EQ(CAccessPointManager::eCONNECTED_SIP_TERMINATED, m_pManager->GetState()) << uSeconds;
        // The clock may move only once something waits on it; otherwise the advance could pass
        // before the timer is set.
        ASSERT_TRUE(clock.WaitForWaiters(1));
        // Stops one millisecond short, at 59999 ms in the first round, to prove that the wait
        // isn't shorter than stated; the single millisecond below then ends it.
        clock.AdvanceMs(uSeconds * 1000 - 1);
        Sync();
        EXPECT_EQ(CAccessPointManager::eCONNECTED_SIP_TERMINATED, m_pManager->GetState()) << uSeconds;
        clock.AdvanceMs(1);
        // The expiry is handled on the manager's thread at no fixed moment after the advance, so
        // one Sync() may come too early. The loop is bounded so that a missing retry fails the
        // test instead of hanging it.
        for (int i = 0; i < 500 && m_pManager->GetState() != CAccessPointManager::eCONNECTED; ++i)
        {
            Sync();
        }
        EXPECT_EQ(CAccessPointManager::eCONNECTED, m_pManager->GetState()) << uSeconds;
        // The controller is told to try again.
        EXPECT_EQ((std::vector<std::string>{"connected 0", "state 0 type 1"}), m_controller.Take()) << uSeconds;
    }
}

TEST_F(CAccessPoints, ReachableWhileGreylistedRetriesAfterFifteenSecondsAndResetsTheDuration)
{
    CTestClock clock(1000);
    Connect();
    m_pManager->EvSipNetworkTerminated(eDISCONNECT_REGISTER_NO_RESPONSE);
    Sync();
    ASSERT_EQ(CAccessPointManager::eCONNECTED_SIP_TERMINATED, m_pManager->GetState());
    // The value is already the one for the next failure: the first greylisting lasts 60 s, and by
    // now the duration has doubled to 120000 ms.
    EXPECT_EQ(120000u, m_pManager->GetGreylistDurationMs());
    m_pManager->EvUpdateConnectionStateA(0, 1);
    Sync();
    EXPECT_EQ(60000u, m_pManager->GetGreylistDurationMs());
    ASSERT_TRUE(clock.WaitForWaiters(1));
    // 15 s is far below the 60 s this greylisting would have lasted, so the return to connected
    // can only come from the shortened retry.
    clock.AdvanceMs(15000);
    for (int i = 0; i < 500 && m_pManager->GetState() != CAccessPointManager::eCONNECTED; ++i)
    {
        Sync();
    }
    EXPECT_EQ(CAccessPointManager::eCONNECTED, m_pManager->GetState());
}
}  // namespace
