#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/utsname.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "EngineTestSupport.h"
#include "Framework/Cap/CMarshaler.h"
#include "Framework/Cap/CPool.h"
#include "Framework/Kernel/CTestClock.h"
#include "support/WaitUntil.h"
#include "SipStack/SipParser/CMessageSummary.h"
#include "ZevEngine/Config/CZezuzAccountSettings.h"
#include "ZevEngine/Config/CZezuzSettings.h"
#include "ZevEngine/ZevEngine/CZevClientManager.h"

namespace
{
using namespace engine_test;

class CSink : public IUiEvent
{
public:
    void EvApplicationSpecificEvent() override { ++m_nCalls; }
    std::atomic<int> m_nCalls{0};
};

// Takes one record apart by its table: every value with its exact size, then nothing is left.
struct SRecord
{
    uint32_t uId = 0xFFFFFFFF;
    std::vector<std::string> vecValues;
};

SRecord Take(CMarshaler* pRecord)
{
    SRecord st;
    EXPECT_EQ(resS_OK, pRecord->Extract(&st.uId, sizeof(st.uId)));
    const CZevClientManager::EParameter* pe =
        CZevClientManager::GetSignalParameters(static_cast<CZevClientManager::ESignalID>(st.uId));
    for (; pe != nullptr && *pe != CZevClientManager::ePARAM_END; ++pe)
    {
        switch (*pe)
        {
        case CZevClientManager::ePARAM_U32:
        {
            uint32_t u = 0;
            EXPECT_EQ(resS_OK, pRecord->Extract(&u, 4));
            st.vecValues.push_back(std::to_string(u));
            break;
        }
        case CZevClientManager::ePARAM_BOOL:
        {
            uint8_t u = 9;
            EXPECT_EQ(resS_OK, pRecord->Extract(&u, 1));
            st.vecValues.push_back("b" + std::to_string(u));
            break;
        }
        case CZevClientManager::ePARAM_TEXT:
        {
            CString* p = nullptr;
            EXPECT_EQ(resS_OK, pRecord->Extract(&p, sizeof(p)));
            st.vecValues.push_back(p == nullptr ? "<null>" : "'" + std::string(p->CStr()) + "'");
            delete p;
            break;
        }
        default:
        {
            void* p = nullptr;
            EXPECT_EQ(resS_OK, pRecord->Extract(&p, sizeof(p)));
            char sz[32];
            snprintf(sz, sizeof(sz), "%p", p);
            st.vecValues.push_back(sz);
            if (*pe == CZevClientManager::ePARAM_LOG && p != nullptr)
            {
                static_cast<ISessionLogEntryHandler*>(p)->UpdateComplete();
            }
            break;
        }
        }
    }
    EXPECT_TRUE(pRecord->IsEmpty()) << "record " << st.uId << " holds more than its table";
    CPool<CMarshaler>::Delete(pRecord);
    return st;
}

class CFacade : public ::testing::Test
{
protected:
    void SetUp() override
    {
        CTraceLines::Instance().Clear();
        // The facade traces before it reads its stored settings, which a test before may have
        // left switching the engine's nodes off.
        QvTraceEnableNode("/Q7KZevClient", true);
    }
    void TearDown() override
    {
        if (m_pFacade != nullptr)
        {
            if (m_bStarted)
            {
                // The engine's threads end with the engine: stop it and wait for its end.
                m_pFacade->StopEngineA();
                EXPECT_TRUE(test_support::WaitUntil([&] {
                    Drain();
                    return CTraceLines::Instance().Contains("Signaling event-eZUREZADE_ENGINE_FINALIZED");
                }));
            }
            m_pFacade->Finalize();
            // A stop the guard cut short still ends before the next test starts an engine.
            EXPECT_TRUE(WaitForFacadeGone()) << "the engine did not end";
        }
    }
    QvResult StartEngine()
    {
        QvResult res = m_pFacade->StartEngine(nullptr);
        m_bStarted = true;
        return res;
    }

    void Start(IUiEvent* pSink)
    {
        m_pFacade = new CZevClientManager();
        ASSERT_EQ(m_pFacade, CZevClientManager::Instance());
        ASSERT_TRUE(QV_SUCCEEDED(m_pFacade->Initialize("Kavelo-vumo/2.0", false, m_dir.Path().c_str(), pSink)));
        // The stored trace settings switched the engine's nodes off.
        QvTraceEnableNode("/Q7KZevClient", true);
    }
    // Returns once the facade's thread ran everything posted before, and the events those
    // handlers posted in turn.
    void Sync()
    {
        ASSERT_EQ(resS_OK, m_pFacade->PostMessage(true, 3, nullptr));
        ASSERT_EQ(resS_OK, m_pFacade->PostMessage(true, 3, nullptr));
    }
    // After a timer's due time: the thread may serve a posted message before the expiry, and a
    // loaded machine may not run the timer thread for a while.
    std::vector<SRecord> DrainAfterTimer()
    {
        std::vector<SRecord> vec;
        test_support::WaitUntil([&] {
            Sync();
            vec = Drain();
            return !vec.empty();
        });
        return vec;
    }
    void WaitForDateUpdates(unsigned uCount)
    {
        test_support::WaitUntil([&] {
            Sync();
            return m_pFacade->GetDateUpdateCount() >= uCount;
        });
        // The count moves inside the timer's handler; the timer is armed again only once that
        // returns, from the clock's reading then. A message served after it makes sure the clock
        // moves on only from there: else a move between the two pushes the next expiry out by it.
        Sync();
    }
    std::vector<SRecord> Drain()
    {
        std::vector<SRecord> vec;
        for (CMarshaler* p = m_pFacade->GetNextEvent(); p != nullptr; p = m_pFacade->GetNextEvent())
        {
            vec.push_back(Take(p));
        }
        return vec;
    }
    void AddActiveAccount()
    {
        CZezuzAccountSettings* pAccount = m_pFacade->GetSettings()->AddAndCommitAccount();
        pAccount->Enable(true, false);
        pAccount->Release();
    }

    CTempDir m_dir;
    // Outlives the test body: the engine's end is reported after it.
    CSink m_sink;
    CZevClientManager* m_pFacade = nullptr;
    bool m_bStarted = false;
};

TEST_F(CFacade, StartWithoutAccountFailsWithBothTracesAndNoEvent)
{
    CSink& sink = m_sink;
    Start(&sink);
    EXPECT_EQ(resFE_FAIL, StartEngine());
    Sync();
    EXPECT_TRUE(CTraceLines::Instance().Contains("::StartEngine-No active account"));
    EXPECT_TRUE(CTraceLines::Instance().Contains("::StartEngine-ERROR in initializer"));
    EXPECT_EQ(nullptr, m_pFacade->GetNextEvent());
    EXPECT_EQ(0, sink.m_nCalls.load());
    EXPECT_FALSE(FileExists(m_dir / "Call.log"));
}

// The start's first line names the system the program runs on as its kernel does, no other.
TEST_F(CFacade, TheTraceNamesTheSystemItRunsOn)
{
    struct utsname stSystem = {};
    ASSERT_EQ(0, uname(&stSystem));
    Start(&m_sink);
    EXPECT_TRUE(CTraceLines::Instance().Contains(std::string("::Initialize-Kavelo-vumo/2.0 / Running on ") +
                                                 stSystem.sysname + " " + stSystem.release + " (" + stSystem.machine +
                                                 ")"));
    EXPECT_FALSE(CTraceLines::Instance().Contains("iOS"));
}

// How many threads of this process carry the SIP core thread's name.
size_t SipCoreThreads()
{
    size_t u = 0;
    DIR* pDir = opendir("/proc/self/task");
    for (dirent* pEntry = pDir != nullptr ? readdir(pDir) : nullptr; pEntry != nullptr; pEntry = readdir(pDir))
    {
        std::ifstream in(std::string("/proc/self/task/") + pEntry->d_name + "/comm");
        std::string str;
        std::getline(in, str);
        u += str == "SCE Core Thread" ? 1 : 0;
    }
    if (pDir != nullptr)
    {
        closedir(pDir);
    }
    return u;
}

// A start that fails (here for want of an account, after the client engine was started) ends
// the SIP core thread it made, and reports nothing; the application's stop that follows it finds
// nothing left to end and is reported complete at once, before the shutdown guard's time.
TEST_F(CFacade, AFailedStartEndsItsSipCoreThreadAndTheStopAfterItCompletesAtOnce)
{
    Start(&m_sink);
    ASSERT_EQ(0u, SipCoreThreads());
    EXPECT_EQ(resFE_FAIL, StartEngine());
    EXPECT_TRUE(test_support::WaitUntil([] { return SipCoreThreads() == 0; }));
    Sync();
    EXPECT_EQ(nullptr, m_pFacade->GetNextEvent());

    CTestClock clock(1000);
    m_pFacade->StopEngineA();
    m_bStarted = false;
    std::vector<SRecord> vec;
    EXPECT_TRUE(test_support::WaitUntil([&] {
        Sync();
        vec = Drain();
        return !vec.empty();
    }));
    ASSERT_EQ(1u, vec.size());
    EXPECT_EQ(CZevClientManager::eZUREZADE_ENGINE_FINALIZED, vec[0].uId);
    EXPECT_EQ(std::vector<std::string>{"b1"}, vec[0].vecValues) << "completed, not cut short by the guard";
}

TEST_F(CFacade, StartWithAnAccountOpensTheLogAndReportsTheEngineUp)
{
    CTestClock clock(1000);
    CSink& sink = m_sink;
    Start(&sink);
    AddActiveAccount();
    ASSERT_EQ(resS_OK, StartEngine());
    Sync();
    std::vector<SRecord> vec = Drain();
    ASSERT_EQ(1u, vec.size());
    EXPECT_EQ(CZevClientManager::eZUREZADE_ENGINE_INITIALIZED, vec[0].uId);
    EXPECT_EQ(1u, m_pFacade->GetDateUpdateCount());
    // The date is taken again every minute.
    ASSERT_TRUE(clock.WaitForWaiters(1));
    clock.AdvanceMs(60000);
    WaitForDateUpdates(2);
    EXPECT_EQ(2u, m_pFacade->GetDateUpdateCount());
}

TEST_F(CFacade, TheDateIsTracedAtStartThenOnceAnHour)
{
    CTestClock clock(1000);
    CSink& sink = m_sink;
    Start(&sink);
    AddActiveAccount();
    ASSERT_EQ(resS_OK, StartEngine());
    Sync();
    auto fnTraced = [] {
        int n = 0;
        for (const std::string& rLine : CTraceLines::Instance().Lines())
        {
            n += rLine.find("::UpdateDate-Current Date/Time: ") != std::string::npos ? 1 : 0;
        }
        return n;
    };
    EXPECT_EQ(1, fnTraced());
    for (unsigned uMinute = 1; uMinute <= 60; ++uMinute)
    {
        ASSERT_TRUE(clock.WaitForWaiters(1));
        clock.AdvanceMs(60000);
        WaitForDateUpdates(uMinute + 1);
        ASSERT_EQ(uMinute + 1, m_pFacade->GetDateUpdateCount());
        EXPECT_EQ(uMinute < 60 ? 1 : 2, fnTraced()) << uMinute;
    }
}

TEST_F(CFacade, RecordsCarryTheirParametersWithExactSizes)
{
    CSink& sink = m_sink;
    Start(&sink);
    void* pCall = reinterpret_cast<void*>(static_cast<uintptr_t>(0x123456789abcULL));
    m_pFacade->EvCalled(pCall, "sip:alice@example.org", nullptr, eSIP_TLS_CALL);
    m_pFacade->EvPlayRingTone(false);
    m_pFacade->EvMediaEstablishmentInProgress(true);
    m_pFacade->EvFailed(pCall, "bob", 486, "Busy Here");
    m_pFacade->EvAPGreylisted(7, 2);
    m_pFacade->EvSignalStrengthUpdate(55);
    m_pFacade->EvSipNetworkReady(1, 2, 3);
    Sync();
    std::vector<SRecord> vec = Drain();
    ASSERT_EQ(7u, vec.size());
    char szCall[32];
    snprintf(szCall, sizeof(szCall), "%p", pCall);
    EXPECT_EQ(0u, vec[0].uId);
    EXPECT_EQ((std::vector<std::string>{szCall, "'sip:alice@example.org'", "<null>", "3"}), vec[0].vecValues);
    EXPECT_EQ(11u, vec[1].uId);
    EXPECT_TRUE(vec[1].vecValues.empty());
    EXPECT_EQ(45u, vec[2].uId);
    EXPECT_EQ((std::vector<std::string>{"b1"}), vec[2].vecValues);
    EXPECT_EQ(3u, vec[3].uId);
    EXPECT_EQ((std::vector<std::string>{szCall, "'bob'", "486", "'Busy Here'"}), vec[3].vecValues);
    EXPECT_EQ((std::vector<std::string>{"7", "2"}), vec[4].vecValues);
    EXPECT_EQ(14u, vec[6].uId);
    EXPECT_EQ((std::vector<std::string>{"1", "2", "3"}), vec[6].vecValues);
    EXPECT_EQ(7, sink.m_nCalls.load());
    EXPECT_TRUE(
        CTraceLines::Instance().Contains("::EvSignalStrengthUpdate-Signaling event-eAP_SIGNAL_STRENGTH_UPDATE SS=55"));
    EXPECT_EQ(nullptr, m_pFacade->GetNextEvent());
}

TEST_F(CFacade, AMailboxSummaryIsQueuedAsACopyThatTheRecordOwns)
{
    Start(&m_sink);
    CMessageSummary* pSummary = new CMessageSummary();
    const char* pc = "Messages-Waiting: yes\r\nVoice-Message: 2/8 (0/2)\r\n";
    ASSERT_EQ(resS_OK, pSummary->Parse(pc));
    m_pFacade->EvMailboxStatus(nullptr, *pSummary);
    m_pFacade->EvMailboxStatus(nullptr, *pSummary);
    // The engine's summary is valid during the call only.
    delete pSummary;
    Sync();
    CMarshaler* pRecord = m_pFacade->GetNextEvent();
    ASSERT_NE(nullptr, pRecord);
    uint32_t uId = 0;
    ASSERT_EQ(resS_OK, pRecord->Extract(&uId, sizeof(uId)));
    EXPECT_EQ(static_cast<uint32_t>(CZevClientManager::eMWI_NOTIFY_RECEIVED), uId);
    CMessageSummary* pCopy = nullptr;
    ASSERT_EQ(resS_OK, pRecord->Extract(&pCopy, sizeof(pCopy)));
    ASSERT_NE(nullptr, pCopy);
    EXPECT_TRUE(pCopy->GetMessagesWaiting());
    ASSERT_EQ(1u, pCopy->GetSummaryLines().GetSize());
    EXPECT_EQ(2u, pCopy->GetSummaryLines()[0].m_uNewMessages);
    EXPECT_EQ(8u, pCopy->GetSummaryLines()[0].m_uOldMessages);
    delete pCopy;
    CPool<CMarshaler>::Delete(pRecord);
    // Discarding the second record frees its copy (LSan finds nothing left over).
    pRecord = m_pFacade->GetNextEvent();
    ASSERT_NE(nullptr, pRecord);
    EXPECT_EQ(static_cast<uint32_t>(CZevClientManager::eMWI_NOTIFY_RECEIVED),
              CZevClientManager::DiscardRecord(pRecord));
    EXPECT_EQ(nullptr, m_pFacade->GetNextEvent());
}

TEST_F(CFacade, EventsFromTwoThreadsKeepTheirOrder)
{
    CSink& sink = m_sink;
    Start(&sink);
    auto fnRaise = [&](unsigned uBase) {
        for (unsigned i = 0; i < 1000; ++i)
        {
            m_pFacade->EvVolumeChanged(uBase + i);
        }
    };
    std::thread first(fnRaise, 0);
    std::thread second(fnRaise, 100000);
    first.join();
    second.join();
    Sync();
    std::vector<SRecord> vec = Drain();
    ASSERT_EQ(2000u, vec.size());
    long nNextLow = 0;
    long nNextHigh = 100000;
    for (const SRecord& rst : vec)
    {
        long n = std::stol(rst.vecValues[0]);
        long& rNext = n < 100000 ? nNextLow : nNextHigh;
        ASSERT_EQ(rNext, n);
        ++rNext;
    }
}

TEST_F(CFacade, WithoutASinkRecordsAreFreedAndLogEntriesCompleted)
{
    Start(nullptr);
    AddActiveAccount();
    ASSERT_EQ(resS_OK, StartEngine());
    m_pFacade->EvCalled(nullptr, "a", "b", eGSM_CALL);
    m_pFacade->EvNewOutgoingGsmCall("123");
    ISessionLogEntryHandler::SLogEvent* pRecord = new ISessionLogEntryHandler::SLogEvent;
    pRecord->uType = 0x24;
    pRecord->strNumber = "555";
    pRecord->uYear = 2026;
    pRecord->uMonth = 1;
    pRecord->uDay = 1;
    ASSERT_EQ(resS_OK, m_pFacade->GetCallLog().Add(pRecord));
    Sync();
    EXPECT_EQ(nullptr, m_pFacade->GetNextEvent());
    EXPECT_TRUE(CTraceLines::Instance().Contains("::InternalSignalEvent()-m_pUiEvent is NULL."));
    // The record was stored although nobody completed it; LSan finds nothing left over.
    EXPECT_EQ(1u, m_pFacade->GetCallLog().GetRecordCount());
}

TEST_F(CFacade, ShutdownGuardForcesCompletionAtItsTimeAndDropsLateCompletions)
{
    CTestClock clock(5000);
    CSink& sink = m_sink;
    Start(&sink);
    m_pFacade->StopEngineA();
    Sync();
    ASSERT_TRUE(clock.WaitForWaiters(1));
    clock.AdvanceMs(4499);
    Sync();
    EXPECT_TRUE(Drain().empty());
    clock.AdvanceMs(1);
    std::vector<SRecord> vec = DrainAfterTimer();
    ASSERT_EQ(1u, vec.size());
    EXPECT_EQ(CZevClientManager::eZUREZADE_ENGINE_FINALIZED, vec[0].uId);
    EXPECT_EQ((std::vector<std::string>{"b0"}), vec[0].vecValues);
    EXPECT_TRUE(CTraceLines::Instance().Contains("Shutdown is taking too long, forcing finalization"));
    // The client engine's own completion comes too late: nothing more.
    m_pFacade->EvTerminated();
    m_pFacade->EvOnShutdownCompleted(nullptr);
    Sync();
    EXPECT_TRUE(Drain().empty());
}

TEST_F(CFacade, TimelyShutdownReportsSuccessAndStopsTheGuard)
{
    CTestClock clock(5000);
    CSink& sink = m_sink;
    Start(&sink);
    m_pFacade->StopEngineA();
    m_pFacade->EvTerminated();
    m_pFacade->EvOnShutdownCompleted(nullptr);
    Sync();
    std::vector<SRecord> vec = Drain();
    ASSERT_EQ(1u, vec.size());
    EXPECT_EQ((std::vector<std::string>{"b1"}), vec[0].vecValues);
    clock.AdvanceMs(10000);
    Sync();
    EXPECT_TRUE(Drain().empty());
}

TEST_F(CFacade, InitializeAppliesTheTraceSettings)
{
    CSink& sink = m_sink;
    Start(&sink);
    ASSERT_EQ(resS_OK, m_pFacade->SynchronizeNodeSettings());
    // Only "/Assert" is on in the defaults; ours went off recursively.
    EXPECT_FALSE(QvTraceFindNode("/Q7KZevClient/ZevEngine")->bEnabled);
    CZezuzSettings* pSettings = m_pFacade->GetSettings();
    ASSERT_EQ(resS_OK, pSettings->SetTraceNodeState(CString("/Q7KZevClient/ZevEngine"), true));
    ASSERT_EQ(resS_OK, pSettings->SetTraceNodeState(CString("/Q7KZevClient/ZevEngine/CZevClientManager"), true));
    ASSERT_EQ(resS_OK, pSettings->AddTraceNode(CString("/No/Such/Node"), true));
    CTraceLines::Instance().Clear();
    EXPECT_EQ(resS_OK, m_pFacade->SynchronizeNodeSettings());
    EXPECT_TRUE(QvTraceFindNode("/Q7KZevClient/ZevEngine")->bEnabled);
    EXPECT_TRUE(QvTraceFindNode("/Q7KZevClient/ZevEngine/CZevClientManager")->bEnabled);
    EXPECT_FALSE(QvTraceFindNode("/Q7KZevClient/ZevEngine/CZezuzSettings")->bEnabled);
    EXPECT_TRUE(CTraceLines::Instance().Contains("The trace node /No/Such/Node could not be found."));
    EXPECT_NE(std::string::npos, ReadWhole(m_dir / "TraceSettings.xml").find("/No/Such/Node"));
    // Back on for the other tests.
    QvTraceEnableNode("/Q7KZevClient", true);
}
}  // namespace
