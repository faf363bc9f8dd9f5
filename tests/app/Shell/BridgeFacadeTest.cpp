// The bridge over a real engine facade that is not started: records queued from several threads
// drained in order on this thread, the call history through the facade's log, the unreachable
// server's message silenced for good in the settings, and the stop when nobody is there.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "Framework/Cap/CMarshaler.h"
#include "Framework/Cap/CPool.h"
#include "ShellTestSupport.h"
#include "ZevEngine/Config/CZezuzAccountSettings.h"
#include "ZevEngine/Config/CZezuzSettings.h"
#include "ZevEngine/ZevEngine/CZevClientManager.h"
#include "ZevEngine/ZevEngine/IUiEvent.h"
#include "app/Shell/Engine/CEngineBridge.h"
#include "app/Shell/Engine/CKavelovumoManager.h"
#include "app/Shell/CNotificationDialog.h"
#include "platform/audiosession/CDarwinCoreAudioSessionHandler.h"
#include "platform/ui/CFakeDesktopNotifier.h"
#include "platform/ui/CLocalizedStrings.h"
#include "platform/ui/ITelephony.h"
#include "app/Shell/QVLog.h"
#include "support/RecordingScreens.h"
#include "support/WaitUntil.h"

namespace
{
typedef std::vector<std::string> VS;

// Counts the facade's notices that a record is queued. They may come on another thread while the
// test polls the number, hence the atomic.
class CCountingSink : public IUiEvent
{
public:
    void EvApplicationSpecificEvent() override { ++m_uCount; }
    std::atomic<unsigned> m_uCount{0};
};

// Gives the bridge fixed answers and keeps two facts for the tests: how often an unattended stop
// was asked for, and whether the engine's end was reported.
class CFacadeHost : public IEngineBridgeHost
{
public:
    CZevClientManager* Facade() override { return m_pFacade; }
    void EngineInitialized() override {}
    void EngineFinalized() override { m_bFinalized = true; }
    void RegistrationReported(uint32_t) override {}
    void StopUnattended() override { ++m_nStops; }
    int HostReachability() override { return 1; }
    void UpdateNetworkStatus() override {}
    void SetupReachability() override {}
    uint16_t LocalSipPort() override { return 5060; }
    int SelectedTabId() override { return 2; }

    CZevClientManager* m_pFacade = nullptr;
    int m_nStops = 0;
    bool m_bFinalized = false;
};

// Runs the bridge between a real facade and recording screens. The facade is initialized but its
// engine stays off unless a test starts it, and queued records reach the screens only when the
// test drains the bridge on its own thread.
class EngineBridgeFacade : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_host.m_pFacade = new CZevClientManager();
        ASSERT_TRUE(
            QV_SUCCEEDED(m_host.m_pFacade->Initialize("Kavelo-vumo/test", false, m_folder.Path().c_str(), &m_sink)));
        CDarwinCoreAudioSessionHandler::Instance()->SetApplicationActive(true);
        Manager().Reset();
        Manager().setDelegate(&m_bridge);
        Manager().SetScreens(m_screens.All());
        CNotificationDialog::instance().dismissCurrentNotification();
    }
    // The order matters: a started engine is stopped first, then what it queued is drained while
    // the manager still has its delegate and screens, and the facade is finalized last, as the
    // bridge reaches it through the host.
    void TearDown() override
    {
        if (m_bStarted)
        {
            // The engine's threads end with the engine: stop it and wait for its end.
            m_host.m_pFacade->StopEngineA();
            // The condition drains on each poll, so records from the stopping engine keep being
            // handled while the test waits for the flag that EngineFinalized sets.
            EXPECT_TRUE(test_support::WaitUntil([&] {
                m_bridge.Drain();
                return m_host.m_bFinalized;
            }));
        }
        m_bridge.Drain();
        Manager().Reset();
        Manager().setDelegate(nullptr);
        CNotificationDialog::instance().dismissCurrentNotification();
        CDarwinCoreAudioSessionHandler::Instance()->SetApplicationActive(true);
        if (m_host.m_pFacade != nullptr)
        {
            m_host.m_pFacade->Finalize();
        }
    }
    static CKavelovumoManager& Manager() { return CKavelovumoManager::instance(); }
    // Until the facade's thread has queued everything posted before.
    void Sync()
    {
        ASSERT_EQ(resS_OK, m_host.m_pFacade->PostMessage(true, 3, nullptr));
        ASSERT_EQ(resS_OK, m_host.m_pFacade->PostMessage(true, 3, nullptr));
    }
    void AddLog(uint32_t uType, const char* pszNumber, const char* pszName, uint16_t uHour)
    {
        auto* p = new ISessionLogEntryHandler::SLogEvent();
        p->uType = uType;
        p->strNumber = pszNumber;
        p->strName = pszName;
        p->uYear = 2026;
        p->uMonth = 12;
        p->uDay = 14;
        p->uHour = uHour;
        m_host.m_pFacade->GetCallLog().Add(p);
    }

    shell_test::CTempFolder m_folder;
    CCountingSink m_sink;
    CFacadeHost m_host;
    platform::ui::CFakeTelephony m_telephony;
    platform::ui::CFakeDesktopNotifier m_notifier;
    // Declared after the host, the telephony and the notifier whose references it takes, so it is
    // destroyed before them.
    CEngineBridge m_bridge{m_host, m_telephony, m_notifier};
    test_support::CRecordingScreens m_screens;
    bool m_bStarted = false;
};
}  // namespace

// Each thread sends the numbers 0 to 2499 under a call handle of its own. Order is expected within
// one thread only; the threads may interleave in any way, which is why the check goes call by
// call.
TEST_F(EngineBridgeFacade, RecordsFromFourThreadsDrainInTheirOrderAndAnUnknownOneUnread)
{
    const unsigned uTHREADS = 4;
    const unsigned uPER_THREAD = 2500;
    // Taken before the first record, so that the same count at the end shows that no record is
    // left out of the pool.
    const unsigned uPoolAtStart = CPool<CMarshaler>::GetAllocatedCount();
    // Only the addresses serve, as four distinct call handles; resizing the vector could change
    // them.
    std::vector<int> vecCalls(uTHREADS);
    std::vector<std::thread> vecThreads;
    for (unsigned t = 0; t < uTHREADS; ++t)
    {
        vecThreads.emplace_back([&, t] {
            for (unsigned i = 0; i < uPER_THREAD; ++i)
            {
                CMarshaler* pRecord = CPool<CMarshaler>::New();
                uint32_t uId = CZevClientManager::eREMOTE_PARTY_UPDATE;
                const void* pCall = &vecCalls[t];
                // The record carries the pointer and not the text, so the string has to live until
                // the bridge reads it; the sending side does not delete it.
                CString* pNumber = new CString(std::to_string(i).c_str());
                pRecord->Insert(&uId, sizeof(uId));
                pRecord->Insert(&pCall, sizeof(pCall));
                pRecord->Insert(&pNumber, sizeof(pNumber));
                m_host.m_pFacade->SignalEvent(pRecord);
            }
        });
    }
    {
        CMarshaler* pRecord = CPool<CMarshaler>::New();
        // The bridge does not handle id 60: the record is notified and pooled like the others, yet
        // HandledCount leaves it out.
        const uint32_t uId = 60;
        pRecord->Insert(&uId, sizeof(uId));
        m_host.m_pFacade->SignalEvent(pRecord);
    }
    for (std::thread& r : vecThreads)
    {
        r.join();
    }
    Sync();
    // 4 times 2500 and the one unknown make 10001 notices. Draining before all are in would leave
    // records behind for the checks below.
    ASSERT_TRUE(test_support::WaitUntil([&] { return m_sink.m_uCount.load() >= uTHREADS * uPER_THREAD + 1; }));
    m_bridge.Drain();
    EXPECT_EQ(uTHREADS * uPER_THREAD, m_bridge.HandledCount());
    EXPECT_EQ(nullptr, m_host.m_pFacade->GetNextEvent());
    // Handled and unread records alike go back to the pool.
    EXPECT_EQ(uPoolAtStart, CPool<CMarshaler>::GetAllocatedCount());
    // The next number expected for each call. A new key starts at 0, so a call's first record must
    // carry 0, the next 1; a lost, doubled or swapped one fails at once.
    std::map<std::string, int> mapNext;
    for (const std::string& rstr : m_screens.Take())
    {
        // "changeCallPeerInfo <call> <number>"
        const size_t uSpace = rstr.rfind(' ');
        const std::string strCall = rstr.substr(0, uSpace);
        ASSERT_EQ(mapNext[strCall], std::stoi(rstr.substr(uSpace + 1))) << rstr;
        ++mapNext[strCall];
    }
    EXPECT_EQ(uTHREADS, mapNext.size());
    for (const auto& r : mapNext)
    {
        EXPECT_EQ(static_cast<int>(uPER_THREAD), r.second);
    }
}

TEST_F(EngineBridgeFacade, HistoryIndexZeroIsTheNewestAndOnlyTheFourFiltersChangeTheView)
{
    // The engine opens its log when it starts.
    ASSERT_EQ(resS_OK, m_host.m_pFacade->GetCallLog().Initialize((m_folder.Path() + "/Call.log").c_str()));
    AddLog(0x21, "200", "Bob", 9);
    AddLog(0x22, "300", "Carol", 10);
    AddLog(0x24, "400", "", 11);
    // Answered and missed calls are completed by the interface before the log keeps them.
    Sync();
    // The bridge completes the entries in this drain, so it has to come after Sync and before the
    // view is filtered.
    m_bridge.Drain();
    m_bridge.applyHistoryFilter(3);
    ASSERT_EQ(3u, m_bridge.getHistoryViewSize());
    EXPECT_EQ(QStringLiteral("11:00:00"), m_bridge.getHistoryEventTime(0));
    EXPECT_EQ(QStringLiteral("2026/12/14"), m_bridge.getHistoryEventDate(0));
    EXPECT_EQ(QStringLiteral("400"), m_bridge.getHistoryEventPhoneNumber(0));
    EXPECT_EQ(QStringLiteral("400"), m_bridge.getHistoryEventPeer(0));
    EXPECT_EQ(QStringLiteral("Bob"), m_bridge.getHistoryEventPeer(2));
    // Three entries end at index 2; one past them gives a null text instead of failing.
    EXPECT_TRUE(m_bridge.getHistoryEventTime(3).isNull());
    struct SCase
    {
        int nFilter;
        VS vecNumbers;  // newest first
    };
    // The rows depend on their order: 4 and -1 are no filters and must leave the view of filter 2
    // standing, so both still show 400. The last row shows that a valid filter works again after
    // them.
    const SCase astCases[] = {
        {0, {"200"}}, {1, {"300"}}, {2, {"400"}}, {4, {"400"}}, {-1, {"400"}}, {3, {"400", "300", "200"}},
    };
    for (const SCase& rst : astCases)
    {
        m_bridge.applyHistoryFilter(rst.nFilter);
        VS vec;
        for (unsigned u = 0; u < m_bridge.getHistoryViewSize(); ++u)
        {
            vec.push_back(m_bridge.getHistoryEventPhoneNumber(u).toStdString());
        }
        EXPECT_EQ(rst.vecNumbers, vec) << rst.nFilter;
    }
}

TEST_F(EngineBridgeFacade, DismissForeverSilencesTheUnreachableServerInTheStoredSettings)
{
    CZezuzSettings* pSettings = m_host.m_pFacade->GetSettings();
    ASSERT_TRUE(pSettings->IsServerUnreachableWarningEnabled());
    m_bridge.showServerUnreachableMessage();
    ASSERT_TRUE(CNotificationDialog::instance().IsNotificationVisible());
    EXPECT_EQ(platform::ui::LocalizedString("DismissForever"),
              CNotificationDialog::instance().SecondButton().toStdString());
    CNotificationDialog::instance().clickButton(1);
    EXPECT_FALSE(pSettings->IsServerUnreachableWarningEnabled());
    m_bridge.showServerUnreachableMessage();
    EXPECT_FALSE(CNotificationDialog::instance().IsNotificationVisible());

    const std::string strFile = m_folder.Path() + "/ZurezadeSettings.xml";
    const std::string strOut = m_folder.Path() + "/xpath";
    // The file itself is read only where xmllint is installed; elsewhere the reread below is the
    // only check of what was stored.
    if (system("xmllint --version >/dev/null 2>&1") == 0)
    {
        ASSERT_EQ(0, system(("xmllint --xpath 'string(//Application/ServerUnreachableWarning)' " + strFile + " > " +
                             strOut + " 2>&1")
                                .c_str()));
        EXPECT_EQ("0\n", shell_test::ReadWholeFile(strOut));
    }
    // What a restart reads.
    CZezuzSettings reread;
    const CString str((m_folder.Path() + "/").c_str());
    ASSERT_EQ(resS_OK, reread.InitializeSettings(str, str + "ZurezadeSettings.xml", str + "TraceSettings.xml",
                                                 CString("kavelophone.enc"), str + "Application_Settings.enc", true));
    EXPECT_FALSE(reread.IsServerUnreachableWarningEnabled());
}

TEST_F(EngineBridgeFacade, LosingTheRegistrationUnattendedWithoutBackgroundStopsInOrder)
{
    m_host.m_pFacade->GetSettings()->SetBackgroundAllowed(false);
    // Builds a status record, id first and then the value, and gives it straight to Dispatch. The
    // facade's queue is not involved, so the stop count can be checked right after.
    auto Status = [&](uint32_t u) {
        CMarshaler* pRecord = CPool<CMarshaler>::New();
        const uint32_t uId = CZevClientManager::eREGISTRATION_STATUS;
        pRecord->Insert(&uId, sizeof(uId));
        pRecord->Insert(&u, sizeof(u));
        m_bridge.Dispatch(pRecord);
    };
    Status(0);
    EXPECT_EQ(0, m_host.m_nStops);
    // From here nobody is at the application. 12 and 8 each ask for a stop, while 0 asked for none
    // when it was active and 1 asks for none now.
    CDarwinCoreAudioSessionHandler::Instance()->SetApplicationActive(false);
    Status(12);
    Status(8);
    EXPECT_EQ(2, m_host.m_nStops);
    Status(1);
    EXPECT_EQ(2, m_host.m_nStops);
}

TEST_F(EngineBridgeFacade, VoicemailWithoutAnAccountAndDiallingBeforeTheEngineRuns)
{
    void* pCall = &m_sink;
    m_bridge.Z3wManagerCallVoiceMail(&pCall);
    EXPECT_EQ(nullptr, pCall);
    EXPECT_FALSE(CNotificationDialog::instance().IsNotificationVisible());
    // The engine is not started: the dial fails with code 0 and no handle.
    pCall = &m_sink;
    m_bridge.Z3wManagerDial(QStringLiteral("200"), QString(), &pCall);
    EXPECT_EQ(nullptr, pCall);
    EXPECT_EQ(platform::ui::LocalizedString("Call failed"), CNotificationDialog::instance().Title().toStdString());
    // Takes the alert off the screen, as a later one would only wait behind it and its title would
    // not be seen.
    CNotificationDialog::instance().clickButton(0);
    // A cellular call blocks dialling with its own message.
    m_telephony.Raise(platform::ui::ITelephony::eINCOMING);
    m_bridge.Z3wManagerDial(QStringLiteral("200"), QString(), &pCall);
    EXPECT_EQ(platform::ui::LocalizedString("GsmCallActiveTitle"),
              CNotificationDialog::instance().Title().toStdString());
}

TEST_F(EngineBridgeFacade, StartingWithCredentialsStoresTheAccountAndThePasswordReachesNoLog)
{
    const char* const pszPASSWORD = "s3cret-Pa55";
    QvTraceEnableNode("/Q7KZevClient", true);
    shell_test::CTraceRecorder::Get().Take();
    // Set before the start, so that TearDown stops the engine even when an ASSERT below ends the
    // test early.
    m_bStarted = true;
    m_bridge.Z3wStartEngine(QStringLiteral("alice"), QString::fromLatin1(pszPASSWORD), QStringLiteral("127.0.0.1:5070"),
                            QStringLiteral("*98"), QStringLiteral("Alice"), false);
    CZezuzAccountSettings* pAccount = m_host.m_pFacade->GetSettings()->GetActiveAccount();
    ASSERT_NE(nullptr, pAccount);
    EXPECT_STREQ("127.0.0.1", pAccount->GetRegistrarAddress().CStr());
    EXPECT_EQ(5070u, pAccount->GetRegistrarPort());
    EXPECT_STREQ("alice", pAccount->GetUsername().CStr());
    EXPECT_STREQ("*98", pAccount->GetVoicemailNumber().CStr());
    // The engine tries to register meanwhile; its failure is shown as an alert.
    test_support::WaitUntil(
        [&] {
            // The result of this wait is not checked: it gives the failure time to appear, and the
            // checks below apply with or without an alert.
            m_bridge.Drain();
            return CNotificationDialog::instance().IsNotificationVisible();
        },
        3);
    // A known line proves that the recorder is catching the log. Without it, an empty list would
    // pass the search for the password.
    QVLog("the interface log runs");
    const std::vector<shell_test::STraceLine> vecLines = shell_test::CTraceRecorder::Get().Take();
    bool bLogged = false;
    for (const shell_test::STraceLine& r : vecLines)
    {
        EXPECT_EQ(std::string::npos, r.strLine.find(pszPASSWORD)) << r.strLine;
        bLogged = bLogged || r.strLine.find("the interface log runs") != std::string::npos;
    }
    EXPECT_TRUE(bLogged);
    EXPECT_EQ(std::string::npos, CNotificationDialog::instance().Message().toStdString().find(pszPASSWORD));
}
