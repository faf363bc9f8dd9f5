// The engine registering with SIPp as its registrar on 127.0.0.1, its signals taken by the bridge
// as the program takes them: the first answer after network access shows its message.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <sstream>
#include <set>
#include <string>
#include <vector>

#include "DialTabWireFixture.h"
#include "ShellTestSupport.h"
#include "ZevEngine/Config/CZezuzAccountSettings.h"
#include "ZevEngine/Config/CZezuzSettings.h"
#include "ZevEngine/ZevEngine/CZevClientManager.h"
#include "ZevEngine/ZevEngine/IUiEvent.h"
#include "app/Shell/Calls/CCallController.h"
#include "app/Shell/Engine/CEngineBridge.h"
#include "app/Shell/Engine/CKavelovumoManager.h"
#include "app/Shell/CNotificationDialog.h"
#include "app/Shell/Tabs/CTabBarModel.h"
#include "platform/audiosession/CDarwinCoreAudioSessionHandler.h"
#include "platform/ui/CFakeDesktopNotifier.h"
#include "platform/ui/CRunLoop.h"
#include "platform/ui/CLocalizedStrings.h"
#include "platform/ui/ITelephony.h"
#include "support/KamailioRegistrar.h"
#include "support/LoopbackPort.h"
#include "support/RecordingScreens.h"
#include "support/TsharkFields.h"
#include "support/WaitUntil.h"

namespace
{
// SIPp answering one REGISTER with a status code.
class CSippRegistrar
{
public:
    // Ends a peer that is still running and reaps it. The guard matters: after Succeeded has
    // reaped the process m_nPid is -1, as it is before Run or after a failed fork, and kill(-1,
    // ...) would signal every process the user may signal.
    ~CSippRegistrar()
    {
        if (m_nPid > 0)
        {
            kill(m_nPid, SIGTERM);
            waitpid(m_nPid, nullptr, 0);
        }
    }
    // The empty target makes Run use the server form of the command line, so true comes back only
    // once SIPp holds its port and a REGISTER can reach it.
    bool Start(const std::string& rstrDir, const std::string& rstrCode, const std::string& rstrHeader)
    {
        return Run(rstrDir, "ua-uas-register-answer", {{"@code@", rstrCode}, {"@hdr@", rstrHeader}}, std::string());
    }
    // With a target: a client scenario calling it once.
    bool Run(const std::string& rstrDir, const char* pszScenario, const std::map<std::string, std::string>& rmapKeys,
             const std::string& rstrTarget)
    {
        // Must come first: the scenario is written into this folder and the child changes to it.
        // -p also makes the parents, as for "sheet0/bob", where neither level exists yet.
        system(("mkdir -p " + rstrDir).c_str());
        std::string strScenario =
            test_support::ReadWholeFile(std::string(KV_TEST_DATA) + "/sip/sipp/" + pszScenario + ".xml");
        // The keys are plain text, not only @name@ marks: the blind transfer test swaps a whole
        // recv element this way. They are replaced in the map's sorted order, so a value that
        // holds a later key has that key replaced too.
        for (const auto& r : rmapKeys)
        {
            Replace(strScenario, r.first, r.second);
        }
        const std::string strPath = rstrDir + "/scenario.xml";
        // The stream is a temporary, closed at the end of this statement, so the scenario is
        // complete on disk before SIPp is started to read it.
        std::ofstream(strPath) << strScenario;
        m_uPort = test_support::FreePort(SOCK_DGRAM);
        const std::string strPort = std::to_string(m_uPort);
        const std::string strOut = rstrDir + "/sipp.out";
        m_strDir = rstrDir;
        // The port and path strings are made before the fork, so both processes have them. rstrDir
        // has to be an absolute path, since the child still uses the paths built from it after its
        // chdir.
        m_nPid = fork();
        if (m_nPid == 0)
        {
            // SIPp writes its message log into its working folder, where Messages() looks for it.
            // stdout is opened with "w" to empty the file and stderr with "a", so that opening the
            // second does not wipe the first.
            if (chdir(rstrDir.c_str()) != 0 || freopen(strOut.c_str(), "w", stdout) == nullptr ||
                freopen(strOut.c_str(), "a", stderr) == nullptr)
            {
                // _exit and not exit: the child is a copy of the test process and must not run its
                // exit handlers or flush its buffered output a second time.
                _exit(126);
            }
            if (rstrTarget.empty())
            {
                // A server: -m 1 ends it after one call, and -timeout ends one that is never
                // called. Its 30 s outlast the 25 s Succeeded waits, so there a silent peer shows
                // as not ended and is left to the destructor.
                execlp("sipp", "sipp", "-sf", strPath.c_str(), "-t", "u1", "-i", "127.0.0.1", "-p", strPort.c_str(),
                       "-m", "1", "-nostdin", "-timeout", "30", "-trace_msg", static_cast<char*>(nullptr));
            }
            else
            {
                // A client: the target comes first, and -timeout_error makes running out of time a
                // failing exit. Its 20 s are shorter than the 25 s of Succeeded, which therefore
                // sees SIPp's own verdict and not just a wait that ran out.
                execlp("sipp", "sipp", rstrTarget.c_str(), "-sf", strPath.c_str(), "-t", "u1", "-i", "127.0.0.1", "-p",
                       strPort.c_str(), "-m", "1", "-nostdin", "-timeout", "20", "-timeout_error", "-trace_msg",
                       static_cast<char*>(nullptr));
            }
            // Reached only when execlp could not start SIPp; on success it does not return.
            _exit(127);
        }
        // Kept apart from m_nPid, which Succeeded sets back to -1: the log's file name carries the
        // process id and is still read after the peer has ended.
        m_nStartedPid = m_nPid;
        // A server must hold its port before the test goes on, or the engine's first request would
        // find nobody there. A client sends by itself and has nothing to wait for. A failed fork
        // leaves -1 and gives false.
        return m_nPid > 0 &&
               (!rstrTarget.empty() || test_support::WaitUntil([&] { return test_support::UdpPortTaken(m_uPort); }));
    }
    // Waits for a client's end (draining meanwhile); true when its call went as scripted.
    template <typename F>
    bool Succeeded(F&& fnMeanwhile)
    {
        // Starts as a value that is no normal exit, so a wait that runs out cannot read as
        // success. To be asked once for each Run: afterwards m_nPid is -1, which waitpid takes to
        // mean any child.
        int nStatus = -1;
        const bool bEnded = test_support::WaitUntil(
            [&] {
                // Runs on the test's own thread before every look at the process. Without it the
                // two sides could wait on each other: the peer for the engine's next message, the
                // test for the peer's end.
                fnMeanwhile();
                // With WNOHANG waitpid gives 0 while the peer still runs and its process id once
                // it has ended, which also reaps it.
                return waitpid(m_nPid, &nStatus, WNOHANG) == m_nPid;
            },
            25);
        // The process is reaped and its id may be given to another, so the destructor must not
        // signal it.
        if (bEnded)
        {
            m_nPid = -1;
        }
        // SIPp exits with 0 when its calls went as scripted. Another code, or death by a signal,
        // counts as failure, so a PeerSucceeded check covers all that the scenario demands.
        return bEnded && WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0;
    }
    // The messages it sent and received so far.
    std::string Messages() const
    {
        // Read anew at each call, because the file grows while the peer runs; tests poll it to
        // learn how far the dialogue has come.
        return test_support::ReadWholeFile(m_strDir + "/scenario_" + std::to_string(m_nStartedPid) + "_messages.log");
    }
    // How often the text occurs in them.
    size_t Count(const std::string& rstrText) const
    {
        // Messages sent and received are both searched. Tests put a line break before the method,
        // as in "\nACK sip:", so that a request line counts but the ACK in a CSeq or Allow header
        // does not.
        const std::string str = Messages();
        size_t uCount = 0;
        for (size_t u = str.find(rstrText); u != std::string::npos; u = str.find(rstrText, u + 1))
        {
            ++uCount;
        }
        return uCount;
    }
    // Chosen by Run and 0 before it, so an address for this peer can be built only after Run.
    uint16_t m_uPort = 0;

private:
    static void Replace(std::string& rstr, const std::string& rstrKey, const std::string& rstrValue)
    {
        // The search goes on behind the inserted value, as a value may hold its own key:
        // "</scenario>" becomes a Reference element followed by "</scenario>". Searching on from u
        // + 1 would find that one again and never end.
        for (size_t u = rstr.find(rstrKey); u != std::string::npos; u = rstr.find(rstrKey, u + rstrValue.size()))
        {
            rstr.replace(u, rstrKey.size(), rstrValue);
        }
    }
    // The child still to be reaped, or -1 for none.
    pid_t m_nPid = -1;
    pid_t m_nStartedPid = -1;
    std::string m_strDir;
};

// Expected texts are looked up by key like this, so the tests check which message is shown and not
// its wording.
std::string Text(const char* pszKey)
{
    return platform::ui::LocalizedString(pszKey);
}
}  // namespace

// Each status code gets an engine, a registrar, a bridge and a folder of its own. The manager and
// the notification dialog are single objects for the whole process, so they are cleared at both
// ends of each round.
TEST(EngineBridgeWire, TheFirstRegistrarAnswerAfterNetworkAccessShowsItsMessage)
{
    if (system("command -v sipp > /dev/null 2>&1") != 0)
    {
        GTEST_SKIP() << "sipp is not installed";
    }
    // Title and message are joined with "|", so one comparison further down checks both, and a
    // failure prints both.
    const std::string strWrong =
        Text("RegisterWrongUsernameOrPasswordTitle") + "|" + Text("RegisterWrongUsernameOrPasswordText");
    const struct
    {
        const char* pszCode;
        const char* pszHeader;
        std::string strShown;
    } astCases[] = {
        {"403", "Server: test", strWrong},
        {"404", "Server: test", strWrong},
        // Without a Min-Expires the engine could follow, 423 is final.
        {"423", "Server: test", Text("Registration failed") + "|" + Text("Register423")},
        {"503", "Server: test", Text("Registration failed") + "|" + Text("Registration failed explanation")},
    };
    for (const auto& r : astCases)
    {
        SCOPED_TRACE(r.pszCode);
        shell_test::CTempFolder folder;
        CSippRegistrar sipp;
        // SIPp's own output is added to the failure, since it holds the reason when the peer did
        // not start.
        ASSERT_TRUE(sipp.Start(folder.Path() + "/sipp", r.pszCode, r.pszHeader))
            << test_support::ReadWholeFile(folder.Path() + "/sipp/sipp.out");
        shell_test::CWireSink sink;
        shell_test::CWireEngineHost host;
        platform::ui::CNoTelephony telephony;
        platform::ui::CFakeDesktopNotifier notifier;
        // Made from the three objects above it, so it is declared after them and destroyed before
        // them.
        CEngineBridge bridge(host, telephony, notifier);
        test_support::CRecordingScreens screens;
        CKavelovumoManager::instance().Reset();
        CKavelovumoManager::instance().setDelegate(&bridge);
        CKavelovumoManager::instance().SetScreens(screens.All());
        // A notice left from before would satisfy the wait for a visible notification at once, and
        // its text would then be compared with this case's.
        CNotificationDialog::instance().dismissCurrentNotification();

        host.m_pFacade = new CZevClientManager();
        ASSERT_EQ(resS_OK, host.m_pFacade->Initialize("Kavelo-vumo/test", false, folder.Path().c_str(), &sink));
        CZezuzAccountSettings* pAccount = host.m_pFacade->GetSettings()->AddAndCommitAccount();
        pAccount->SetUsername("alice");
        pAccount->SetPassword("secret");
        pAccount->SetRegistrarAddress("127.0.0.1");
        pAccount->SetRegistrarPort(sipp.m_uPort);
        // The range is a single port, which fixes where the engine listens for SIP. FreePort picks
        // one that is free at the moment, so a fixed number cannot clash with another program.
        const uint16_t uLocal = test_support::FreePort(SOCK_DGRAM);
        pAccount->SetLocalSipPortRangeStart(uLocal);
        pAccount->SetLocalSipPortRangeEnd(uLocal);
        pAccount->EnableMwi(false);
        pAccount->Enable(true, true);
        pAccount->Release();
        ASSERT_EQ(resS_OK, host.m_pFacade->StartEngine(nullptr));
        // Network access is reported by hand here, after the engine has started; the answer
        // awaited below is the first one after it.
        host.m_pFacade->GetIIPhoneReachabilityMgr()->EvUpdateConnectionStateA(0, 1);
        // The bridge hands on the engine's signals when it is drained, so every poll drains first
        // and looks afterwards.
        EXPECT_TRUE(test_support::WaitUntil([&] {
            bridge.Drain();
            return CNotificationDialog::instance().IsNotificationVisible();
        }));
        EXPECT_EQ(r.strShown, CNotificationDialog::instance().Title().toStdString() + "|" +
                                  CNotificationDialog::instance().Message().toStdString());

        // Stopping runs on while the test continues. Finalize is called after the host has seen
        // the end, and the wait has to drain because that news arrives among the signals.
        host.m_pFacade->StopEngineA();
        EXPECT_TRUE(test_support::WaitUntil([&] {
            bridge.Drain();
            return host.m_bFinalized;
        }));
        host.m_pFacade->Finalize();
        // The bridge and the screens are locals of this round while the manager lives on, so it is
        // emptied and loses its delegate before they are destroyed.
        CKavelovumoManager::instance().Reset();
        CKavelovumoManager::instance().setDelegate(nullptr);
        CNotificationDialog::instance().dismissCurrentNotification();
    }
}

// Two calls come in over one registration. During the first the screens report our own call as
// still calling, and the caller's script expects 486. For the second that flag is off, and the
// call must ring.
TEST(EngineBridgeWire, AnIncomingCallIsRefusedBusyWhileOursIsBeingSetUpElseToldOnceAsPlainText)
{
    if (system("command -v sipp > /dev/null 2>&1") != 0)
    {
        GTEST_SKIP() << "sipp is not installed";
    }
    shell_test::CTempFolder folder;
    CSippRegistrar registrar;
    ASSERT_TRUE(registrar.Start(folder.Path() + "/registrar", "200", "Server: test"));
    shell_test::CWireSink sink;
    shell_test::CWireEngineHost host;
    platform::ui::CNoTelephony telephony;
    platform::ui::CFakeDesktopNotifier notifier;
    CEngineBridge bridge(host, telephony, notifier);
    test_support::CRecordingScreens screens;
    CKavelovumoManager::instance().Reset();
    CKavelovumoManager::instance().setDelegate(&bridge);
    CKavelovumoManager::instance().SetScreens(screens.All());

    host.m_pFacade = new CZevClientManager();
    ASSERT_EQ(resS_OK, host.m_pFacade->Initialize("Kavelo-vumo/test", false, folder.Path().c_str(), &sink));
    CZezuzAccountSettings* pAccount = host.m_pFacade->GetSettings()->AddAndCommitAccount();
    pAccount->SetUsername("alice");
    pAccount->SetPassword("secret");
    pAccount->SetRegistrarAddress("127.0.0.1");
    pAccount->SetRegistrarPort(registrar.m_uPort);
    // Needed below: both callers send straight to this port, not by way of the registrar.
    const uint16_t uLocal = test_support::FreePort(SOCK_DGRAM);
    pAccount->SetLocalSipPortRangeStart(uLocal);
    pAccount->SetLocalSipPortRangeEnd(uLocal);
    pAccount->EnableMwi(false);
    pAccount->Enable(true, true);
    pAccount->Release();
    ASSERT_EQ(resS_OK, host.m_pFacade->StartEngine(nullptr));
    host.m_pFacade->GetIIPhoneReachabilityMgr()->EvUpdateConnectionStateA(0, 1);
    EXPECT_TRUE(test_support::WaitUntil([&] {
        bridge.Drain();
        return bridge.RegistrationState() == CEngineBridge::eREG_REGISTERED;
    }));
    // Drops what was recorded during registration, so that the later searches see lines of the
    // calls alone.
    screens.Take();

    // Our own outgoing call is still at its start.
    screens.m_bFirstCallCalling = true;
    // The script is told to expect 486, so the answer is checked by SIPp: with a different one it
    // does not end with success.
    CSippRegistrar caller;
    ASSERT_TRUE(caller.Run(folder.Path() + "/caller", "zevcall-uac-refused",
                           {{"@user@", "alice"}, {"@caller@", "bob"}, {"@name@", "Bob"}, {"@code@", "486"}},
                           "127.0.0.1:" + std::to_string(uLocal)));
    EXPECT_TRUE(caller.Succeeded([&] { bridge.Drain(); }));
    // The last poll drained before it saw the peer's end. Signals that came in between are handed
    // on here, so that the checks for nothing shown do not pass merely because they ran too early.
    bridge.Drain();
    EXPECT_TRUE(notifier.m_vecNotices.empty());
    // The refused call may not reach the call screen at all, so no line may name it.
    for (const std::string& r : screens.Take())
    {
        EXPECT_EQ(std::string::npos, r.find("callWithCallId")) << r;
    }

    // Otherwise the call is told once, on the call screen and as a notice, the caller's name as
    // plain text.
    screens.m_bFirstCallCalling = false;
    screens.m_strActiveName = QStringLiteral("<b>Bob</b>");
    CSippRegistrar ringer;
    ASSERT_TRUE(ringer.Run(folder.Path() + "/ringer", "zevcall-uac-ring-cancel",
                           {{"@user@", "alice"}, {"@caller@", "bob"}, {"@name@", "<b>Bob</b>"}, {"@ring_ms@", "300"}},
                           "127.0.0.1:" + std::to_string(uLocal)));
    EXPECT_TRUE(ringer.Succeeded([&] { bridge.Drain(); }));
    bridge.Drain();
    ASSERT_EQ(1u, notifier.m_vecNotices.size());
    // The notice's text can be read as markup, so the angle brackets have to arrive as &lt; and
    // &gt;. The call screen's line further down keeps the name as it was sent.
    EXPECT_EQ("Call from &lt;b&gt;Bob&lt;/b&gt;", notifier.m_vecNotices[0].strBody);
    size_t uShown = 0;
    for (const std::string& r : screens.Take())
    {
        // Adds 1 for a line that holds both parts. The closing 1 tells this incoming call from a
        // dialled one, whose line ends in 0, as in "Bob Builder  0".
        uShown += r.find("callWithCallId") != std::string::npos && r.find("<b>Bob</b>  1") != std::string::npos;
    }
    EXPECT_EQ(1u, uShown);

    host.m_pFacade->StopEngineA();
    EXPECT_TRUE(test_support::WaitUntil([&] {
        bridge.Drain();
        return host.m_bFinalized;
    }));
    host.m_pFacade->Finalize();
    CKavelovumoManager::instance().Reset();
    CKavelovumoManager::instance().setDelegate(nullptr);
    CNotificationDialog::instance().dismissCurrentNotification();
}

namespace
{
// A registered engine whose signals the bridge takes, the screens recording, and SIPp peers on
// 127.0.0.1 for the calls; with m_bThroughKamailio, Kamailio is the registrar and the proxy every
// request of the calls passes, both ways.
class BridgeCallWire : public ::testing::Test
{
protected:
    // Brings the engine to the registered state, which the tests take for granted. The options
    // m_eDtmfMethod, m_uNtePayload and m_bThroughKamailio are read here, so a derived fixture has
    // to set them in its constructor.
    void SetUp() override
    {
        if (system("command -v sipp > /dev/null 2>&1") != 0)
        {
            GTEST_SKIP() << "sipp is not installed";
        }
        if (m_bThroughKamailio)
        {
            ASSERT_NO_FATAL_FAILURE(StartKamailio());
        }
        else
        {
            ASSERT_TRUE(m_registrar.Start(m_folder.Path() + "/registrar", "200", "Server: test"));
        }
        m_host.m_pFacade = new CZevClientManager();
        ASSERT_EQ(resS_OK, m_host.m_pFacade->Initialize("Kavelo-vumo/test", false, m_folder.Path().c_str(), &m_sink));
        m_tabBar.Build(m_host.m_pFacade->GetSettings());
        Manager().Reset();
        Manager().setDelegate(&m_bridge);
        Manager().setTabBarController(&m_tabBar);
        Manager().SetScreens(m_screens.All());
        CZezuzAccountSettings* pAccount = m_host.m_pFacade->GetSettings()->AddAndCommitAccount();
        pAccount->SetUsername("alice");
        pAccount->SetPassword(m_bThroughKamailio ? CKamailioRegistrar::ms_pszPassword : "secret");
        pAccount->SetRegistrarAddress("127.0.0.1");
        pAccount->SetRegistrarPort(m_bThroughKamailio ? m_kamailioPort.GetPort() : m_registrar.m_uPort);
        // With the proxy set too, the engine's requests for a call pass Kamailio even when the
        // dialled address names a peer's own port.
        if (m_bThroughKamailio)
        {
            pAccount->SetProxyAddress("127.0.0.1");
            pAccount->SetProxyPort(m_kamailioPort.GetPort());
            pAccount->EnableProxy(true);
        }
        m_uLocal = test_support::FreePort(SOCK_DGRAM);
        pAccount->SetLocalSipPortRangeStart(m_uLocal);
        pAccount->SetLocalSipPortRangeEnd(m_uLocal);
        pAccount->SetDtmfTransportMethod(m_eDtmfMethod);
        if (m_uNtePayload != 0)
        {
            pAccount->SetDtmfNtePayloadNumber(m_uNtePayload);
        }
        pAccount->EnableMwi(false);
        pAccount->Enable(true, true);
        pAccount->Release();
        ASSERT_EQ(resS_OK, m_host.m_pFacade->StartEngine(nullptr));
        // Set only once the start has succeeded, so TearDown does not wait for the end of an
        // engine that never ran.
        m_bStarted = true;
        m_host.m_pFacade->GetIIPhoneReachabilityMgr()->EvUpdateConnectionStateA(0, 1);
        ASSERT_TRUE(test_support::WaitUntil([&] {
            Drain();
            return m_bridge.RegistrationState() == CEngineBridge::eREG_REGISTERED;
        })) << KamailioLog();
        // Lines from the registration go, so HandleAfter and MissingInOrder see the test's own
        // calls only.
        m_vecLines.clear();
    }
    void StartKamailio()
    {
        if (!CKamailioRegistrar::Installed())
        {
            GTEST_SKIP() << "kamailio is not installed";
        }
        // The realm, the proxy role and the request log are chosen before Start. Relayed() depends
        // on the log, whose marked lines it collects.
        m_kamailio.SetRealm("127.0.0.1");
        m_kamailio.EnableProxy();
        m_kamailio.EnableRequestLog();
        ASSERT_NE(0, m_kamailioPort.GetPort());
        ASSERT_TRUE(m_kamailio.Start(m_folder.Path() + "/kamailio", m_kamailioPort.GetPort()));
        // Started does not yet mean listening: without this wait the engine's first REGISTER could
        // be sent to a port nobody holds.
        ASSERT_TRUE(test_support::WaitUntil([&] { return test_support::UdpPortTaken(m_kamailioPort.GetPort()); }));
    }
    std::string KamailioLog() const
    {
        return m_bThroughKamailio ? test_support::ReadWholeFile(m_folder.Path() + "/kamailio/kamailio.log")
                                  : std::string();
    }
    // The requests Kamailio took, in its order, as "<method> <request URI>".
    std::vector<std::string> Relayed() const
    {
        std::vector<std::string> vec;
        std::istringstream log(KamailioLog());
        const std::string strMark = "kv-request ";
        for (std::string strLine; std::getline(log, strLine);)
        {
            const size_t uAt = strLine.find(strMark);
            if (uAt != std::string::npos)
            {
                vec.push_back(strLine.substr(uAt + strMark.size()));
            }
        }
        return vec;
    }
    // Runs after a skipped or failed SetUp as well, so it stops an engine only if one was started
    // and finalizes a facade only if one was made.
    void TearDown() override
    {
        if (m_bStarted)
        {
            m_host.m_pFacade->StopEngineA();
            EXPECT_TRUE(test_support::WaitUntil([&] {
                Drain();
                return m_host.m_bFinalized;
            }));
        }
        if (m_host.m_pFacade != nullptr)
        {
            m_host.m_pFacade->Finalize();
        }
        // The manager outlives the fixture, whose bridge and tab bar it was given, so it must let
        // go of them here.
        Manager().Reset();
        Manager().setDelegate(nullptr);
        Manager().setTabBarController(nullptr);
        CNotificationDialog::instance().dismissCurrentNotification();
    }
    static CKavelovumoManager& Manager() { return CKavelovumoManager::instance(); }
    // Hands on the engine's signals, then moves the screen calls they caused to the end of
    // m_vecLines. Take empties the recorder, so each call is kept once and in order, and a test
    // can look back over all of them.
    void Drain()
    {
        m_bridge.Drain();
        for (std::string& r : m_screens.Take())
        {
            m_vecLines.push_back(std::move(r));
        }
    }
    bool Has(const std::string& rstrLine) const
    {
        // Whole lines are compared, so a handle that merely begins with the same digits does not
        // match.
        for (const std::string& r : m_vecLines)
        {
            if (r == rstrLine)
            {
                return true;
            }
        }
        return false;
    }
    // The screen calls so far, one a line.
    std::string Lines() const
    {
        std::string str;
        for (const std::string& r : m_vecLines)
        {
            str += r + "\n";
        }
        return str;
    }
    // The handle the screens were first given with a line starting so; null for none.
    void* HandleAfter(const std::string& rstrPrefix) const
    {
        for (const std::string& r : m_vecLines)
        {
            if (r.compare(0, rstrPrefix.size(), rstrPrefix) == 0)
            {
                // stoull stops at the first character that is no digit: "callWithCallId 94080 Bob
                // Builder  0" with the prefix "callWithCallId " gives 94080. As the first such
                // line wins, a test that makes a second call clears m_vecLines before it.
                return reinterpret_cast<void*>(std::stoull(r.substr(rstrPrefix.size())));
            }
        }
        return nullptr;
    }
    // The lines appear in this order (others between them allowed); the first missing when not.
    std::string MissingInOrder(const std::vector<std::string>& rvec) const
    {
        // uAt moves past every match, so a line named twice must have been recorded twice. For A,
        // B in the recorded lines A, X, B it goes from 0 to 1, skips X, ends at 3, and the result
        // is empty, meaning that all were found.
        size_t uAt = 0;
        for (const std::string& rstr : rvec)
        {
            while (uAt < m_vecLines.size() && m_vecLines[uAt] != rstr)
            {
                ++uAt;
            }
            if (uAt == m_vecLines.size())
            {
                return rstr;
            }
            ++uAt;
        }
        return std::string();
    }
    // A peer's scenario run to its end, the bridge drained meanwhile.
    bool PeerSucceeded(CSippRegistrar& rPeer)
    {
        return rPeer.Succeeded([&] { Drain(); });
    }
    // The port tells the peers apart, as they all share one address; FirstRelayed looks for it
    // too.
    std::string Uri(const char* pszUser, const CSippRegistrar& rPeer) const
    {
        return std::string("sip:") + pszUser + "@127.0.0.1:" + std::to_string(rPeer.m_uPort);
    }
    // Where a SIPp caller sends its INVITE for alice.
    std::string Target() const
    {
        // Kamailio finds alice by her registration, and m_uLocal is 0 until SetUp has chosen it,
        // so either way a caller can be sent here only after SetUp.
        return "127.0.0.1:" + std::to_string(m_bThroughKamailio ? m_kamailioPort.GetPort() : m_uLocal);
    }

    // The account's keypad method and RTP event payload type (0: the default), set before SetUp.
    CZezuzAccountSettings::EEventTransport m_eDtmfMethod = CZezuzAccountSettings::eSIP_INFO;
    uint32_t m_uNtePayload = 0;
    bool m_bThroughKamailio = false;
    // Declared before the members that run processes in it, so it is destroyed after them and they
    // still have their folder while they end.
    shell_test::CTempFolder m_folder;
    CSippRegistrar m_registrar;
    test_support::CLoopbackPort m_kamailioPort;
    CKamailioRegistrar m_kamailio;
    shell_test::CWireSink m_sink;
    shell_test::CWireEngineHost m_host;
    platform::ui::CNoTelephony m_telephony;
    platform::ui::CFakeDesktopNotifier m_notifier;
    // Takes the three members above by its initializer, so it must stay declared after them.
    CEngineBridge m_bridge{m_host, m_telephony, m_notifier};
    test_support::CRecordingScreens m_screens;
    CTabBarModel m_tabBar;
    uint16_t m_uLocal = 0;
    bool m_bStarted = false;
    // All screen calls since the last clear, filled by Drain.
    std::vector<std::string> m_vecLines;
};
}  // namespace

TEST_F(BridgeCallWire, ADialledCallRingsIsAnsweredEndsByTheFarEndAndIsLoggedAsOutgoing)
{
    CSippRegistrar callee;
    ASSERT_TRUE(callee.Run(m_folder.Path() + "/callee", "zevcall-uas-progress-answer-bye", {{"@hold_ms@", "300"}},
                           std::string()));
    const std::string strUri = Uri("bob", callee);
    // The contact's number is the dialled address itself, so the call screen and the log are
    // expected to show "Bob Builder" in place of the address.
    m_screens.m_vecContacts.push_back(
        {QStringLiteral("Bob Builder"), QStringLiteral("work"), QString::fromStdString(strUri), {}});
    Manager().dial(QString::fromStdString(strUri));
    EXPECT_TRUE(PeerSucceeded(callee)) << test_support::ReadWholeFile(m_folder.Path() + "/callee/sipp.out");
    const std::string strLog = m_folder.Path() + "/Call.log";
    // Waits for the line break and not just for the file, so that the entry read below is
    // complete.
    EXPECT_TRUE(test_support::WaitUntil([&] {
        Drain();
        return test_support::ReadWholeFile(strLog).find('\n') != std::string::npos;
    }));
    void* pCall = HandleAfter("callWithCallId ");
    ASSERT_NE(nullptr, pCall) << Lines();
    const std::string strCall = std::to_string(reinterpret_cast<uintptr_t>(pCall));
    // 180 starts ringback, 183 with SDP stops it, 200 brings the call up, the BYE ends it.
    EXPECT_EQ("", MissingInOrder({"callWithCallId " + strCall + " Bob Builder  0", "startRingbackTone",
                                  "changeCallStatus 1 " + strCall, "stopRingbackTone", "changeCallStatus 2 " + strCall,
                                  "changeCallStatus 4 " + strCall, "dialPad.callTerminated"}))
        << Lines();
    // MissingInOrder lets extra lines pass, so a second start of the ringback has to be ruled out
    // by counting.
    EXPECT_EQ(1u, std::count(m_vecLines.begin(), m_vecLines.end(), std::string("startRingbackTone"))) << Lines();
    const std::string strEntry = test_support::ReadWholeFile(strLog);
    // rfind with position 0 can match only at the very start, so 0 means that the entry begins
    // with this field.
    EXPECT_EQ(0u, strEntry.rfind("33\t", 0)) << strEntry;
    EXPECT_NE(std::string::npos, strEntry.find("Bob Builder")) << strEntry;
    EXPECT_EQ(1, std::count(strEntry.begin(), strEntry.end(), '\n')) << strEntry;
}

TEST_F(BridgeCallWire, TheVoicemailNumberDialledIsCalledAsVoicemailAndHungUpWithABye)
{
    CSippRegistrar mailbox;
    ASSERT_TRUE(mailbox.Run(m_folder.Path() + "/mailbox", "zevcall-uas-answer-wait-bye", {}, std::string()));
    // Dialled as the user types it, without the scheme.
    const std::string strNumber = Uri("vmail", mailbox).substr(4);
    // Set here and not in SetUp, because the number holds the mailbox's port, which is known only
    // once that peer runs.
    CZezuzAccountSettings* pAccount = m_host.m_pFacade->GetSettings()->GetActiveAccount();
    ASSERT_NE(nullptr, pAccount);
    pAccount->SetVoicemailNumber(strNumber.c_str());
    Manager().dial(QString::fromStdString(strNumber));
    Drain();
    // A single Drain is enough: the screen is told of the call while it is being dialled, not when
    // the far end answers.
    void* pCall = HandleAfter("connectingToVoicemail ");
    ASSERT_NE(nullptr, pCall) << Lines();
    // A voicemail call is announced by its own line instead of the usual one, not in addition to
    // it.
    EXPECT_EQ(nullptr, HandleAfter("callWithCallId ")) << Lines();
    const std::string strCall = std::to_string(reinterpret_cast<uintptr_t>(pCall));
    // The call has to be up before it is ended: one that is not yet answered would be given up
    // with a CANCEL, and the script waits for a BYE.
    EXPECT_TRUE(test_support::WaitUntil([&] {
        Drain();
        return Has("changeCallStatus 2 " + strCall);
    })) << Lines();
    Manager().evEndCallButtonPressed(pCall);
    EXPECT_TRUE(PeerSucceeded(mailbox)) << test_support::ReadWholeFile(m_folder.Path() + "/mailbox/sipp.out");
    // The number is remembered as it was typed, without the "sip:" that a call needs.
    EXPECT_EQ(QString::fromStdString(strNumber), Manager().lastDialedNumber());
}

TEST_F(BridgeCallWire, HoldAndResumeAreReInvitesAndKeyedDigitsGoAsInfoRequests)
{
    {
        SCOPED_TRACE("hold");
        CSippRegistrar callee;
        ASSERT_TRUE(callee.Run(m_folder.Path() + "/held", "sipcall-uas-hold", {}, std::string()));
        void* pCall = nullptr;
        // Dialled through the bridge, which gives the handle straight back, so it need not be
        // looked up among the screen lines.
        m_bridge.Z3wManagerDial(QString::fromStdString(Uri("bob", callee)), QString(), &pCall);
        ASSERT_NE(nullptr, pCall);
        const std::string strCall = std::to_string(reinterpret_cast<uintptr_t>(pCall));
        ASSERT_TRUE(test_support::WaitUntil([&] {
            Drain();
            return Has("changeCallStatus 2 " + strCall);
        })) << Lines();
        // Each change waits for the one before to be acknowledged; SIPp checks the directions.
        m_bridge.Z3wManagerSetHoldState(true, pCall);
        // The log's ACKs show the progress: the call's set-up makes the first, the hold the second
        // and the resume the third.
        EXPECT_TRUE(test_support::WaitUntil([&] { return callee.Count("\nACK sip:") == 2; })) << callee.Messages();
        m_bridge.Z3wManagerSetHoldState(false, pCall);
        EXPECT_TRUE(test_support::WaitUntil([&] { return callee.Count("\nACK sip:") == 3; })) << callee.Messages();
        Manager().evEndCallButtonPressed(pCall);
        EXPECT_TRUE(PeerSucceeded(callee)) << callee.Messages();
        // The count covers offers and answers of the whole call, so the hold alone may have
        // carried this direction.
        EXPECT_EQ(1u, callee.Count("a=sendonly")) << callee.Messages();
    }
    {
        SCOPED_TRACE("dtmf");
        // Lines of the finished call go, so they cannot satisfy the waits for the next one should
        // it get the same handle.
        m_vecLines.clear();
        CSippRegistrar callee;
        ASSERT_TRUE(callee.Run(m_folder.Path() + "/dtmf", "sipcall-uas-dtmf-info", {}, std::string()));
        void* pCall = nullptr;
        m_bridge.Z3wManagerDial(QString::fromStdString(Uri("bob", callee)), QString(), &pCall);
        ASSERT_NE(nullptr, pCall);
        const std::string strCall = std::to_string(reinterpret_cast<uintptr_t>(pCall));
        ASSERT_TRUE(test_support::WaitUntil([&] {
            Drain();
            return Has("changeCallStatus 2 " + strCall);
        })) << Lines();
        // Keyed one by one on the call screen, in the order SIPp requires; "+" goes as signal A.
        for (const char* psz : {"1", "2", "#", "+", "5", "5"})
        {
            Manager().evSendDTMF(QString::fromLatin1(psz), pCall);
        }
        // Six keys make six requests: the repeated 5 must go out twice and not be taken for one
        // key.
        EXPECT_TRUE(test_support::WaitUntil([&] { return callee.Count("\nINFO sip:") == 6; })) << callee.Messages();
        Manager().evEndCallButtonPressed(pCall);
        EXPECT_TRUE(PeerSucceeded(callee)) << callee.Messages();
    }
}

TEST_F(BridgeCallWire, ABlindTransferRefersToTheDigitsOfTheTypedNumber)
{
    CSippRegistrar callee;
    // The plain wait for a REFER is replaced by one that checks the Refer-To header; with check_it
    // SIPp fails the call when the pattern does not match. SIPp refuses a variable that is set but
    // never used, hence the Reference element put in at the scenario's end.
    ASSERT_TRUE(callee.Run(m_folder.Path() + "/transferee", "zevcall-uas-refer-trying",
                           {{"<recv request=\"REFER\"/>",
                             "<recv request=\"REFER\"><action><ereg regexp=\"sip:\\+155501099@127\\.0\\.0\\.1[:;>]\" "
                             "search_in=\"hdr\" header=\"Refer-To:\" check_it=\"true\" assign_to=\"target\"/>"
                             "</action></recv>"},
                            {"</scenario>", "<Reference variables=\"target\"/></scenario>"}},
                           std::string()));
    void* pCall = nullptr;
    m_bridge.Z3wManagerDial(QString::fromStdString(Uri("bob", callee)), QString(), &pCall);
    ASSERT_NE(nullptr, pCall);
    const std::string strCall = std::to_string(reinterpret_cast<uintptr_t>(pCall));
    ASSERT_TRUE(test_support::WaitUntil([&] {
        Drain();
        return Has("changeCallStatus 2 " + strCall);
    })) << Lines();
    // Only the plus sign and the digits may remain: "+1 (555) 010-99" has to arrive as +155501099,
    // the number in the pattern above.
    m_bridge.Z3wManagerTransferCallWithId(pCall, QStringLiteral("+1 (555) 010-99"));
    // The transferee's "100 Trying" is answered before we hang up.
    EXPECT_TRUE(test_support::WaitUntil([&] {
        Drain();
        // The log holds the NOTIFY and its answer, and both carry this CSeq, so two occurrences
        // mean that it has been answered.
        return callee.Count("CSeq: 1 NOTIFY") == 2;
    })) << callee.Messages();
    Manager().evEndCallButtonPressed(pCall);
    EXPECT_TRUE(PeerSucceeded(callee)) << callee.Messages();
}

TEST_F(BridgeCallWire, DecliningARingingCallAnswers603AndEndingOursWhileItRingsCancelsIt)
{
    {
        SCOPED_TRACE("decline");
        CSippRegistrar caller;
        // The script ends well only on a 603, so the end of this peer proves which answer the
        // decline gave.
        ASSERT_TRUE(caller.Run(m_folder.Path() + "/caller", "zevcall-uac-refused",
                               {{"@user@", "alice"}, {"@caller@", "bob"}, {"@name@", "Bob"}, {"@code@", "603"}},
                               Target()));
        void* pCall = nullptr;
        ASSERT_TRUE(test_support::WaitUntil([&] {
            Drain();
            pCall = HandleAfter("callWithCallId ");
            return pCall != nullptr;
        })) << Lines();
        Manager().evDeclineButtonPressed(pCall);
        EXPECT_TRUE(PeerSucceeded(caller)) << caller.Messages();
    }
    {
        SCOPED_TRACE("cancel");
        m_vecLines.clear();
        CSippRegistrar callee;
        ASSERT_TRUE(callee.Run(m_folder.Path() + "/ringing", "call-uas-ring-cancel", {}, std::string()));
        void* pCall = nullptr;
        m_bridge.Z3wManagerDial(QString::fromStdString(Uri("bob", callee)), QString(), &pCall);
        ASSERT_NE(nullptr, pCall);
        const std::string strCall = std::to_string(reinterpret_cast<uintptr_t>(pCall));
        // A CANCEL may be sent only after a provisional answer to the INVITE, so the call has to
        // be ringing before it is ended.
        ASSERT_TRUE(test_support::WaitUntil([&] {
            Drain();
            return Has("changeCallStatus 1 " + strCall);
        })) << Lines();
        Manager().evEndCallButtonPressed(pCall);
        EXPECT_TRUE(PeerSucceeded(callee)) << callee.Messages();
        // One CANCEL and no BYE: the call never came up, so there is no dialogue to end with a
        // BYE.
        EXPECT_EQ(1u, callee.Count("\nCANCEL sip:")) << callee.Messages();
        EXPECT_EQ(0u, callee.Count("\nBYE sip:")) << callee.Messages();
    }
}

TEST_F(BridgeCallWire, AMessageSummaryNotifySetsTheVoicemailBadge)
{
    // In "2/8" the first number is the new messages and the second the old ones, so the badge
    // shows 2. The order of the cases counts: the last one has to clear the "*" that the case
    // before it left.
    const struct
    {
        const char* pszWaiting;
        const char* pszSummary;
        const char* pszBadge;
    } astCases[] = {
        {"yes", "\n      Voice-Message: 2/8", "2"},
        // Messages wait, their number untold.
        {"yes", "", "*"},
        {"no", "", ""},
    };
    int nCase = 0;
    for (const auto& r : astCases)
    {
        SCOPED_TRACE(std::string(r.pszWaiting) + r.pszSummary);
        CSippRegistrar server;
        // The NOTIFY comes unasked, as SetUp has switched EnableMwi off for the account. Each case
        // has a folder of its own, so the peers' files do not mix.
        ASSERT_TRUE(server.Run(m_folder.Path() + "/mwi" + std::to_string(nCase++), "shell-uac-mwi-notify",
                               {{"@user@", "alice"}, {"@waiting@", r.pszWaiting}, {"@summary@", r.pszSummary}},
                               Target()));
        EXPECT_TRUE(PeerSucceeded(server)) << server.Messages();
        EXPECT_TRUE(test_support::WaitUntil([&] {
            Drain();
            return m_tabBar.badgeValue(3).toStdString() == r.pszBadge;
        })) << m_tabBar.badgeValue(3).toStdString();
    }
}

namespace
{
// The call screen's own model in place of the recording one, its calls through Kamailio.
class CallScreenWire : public BridgeCallWire
{
protected:
    // SetUp reads the option, so it has to be set by then.
    CallScreenWire() { m_bThroughKamailio = true; }
    // The base sets the recording screens, which are replaced here. From then on calls no longer
    // show up in m_vecLines, so these tests ask m_callScreen for its state instead of using Has or
    // HandleAfter.
    void SetUp() override
    {
        BridgeCallWire::SetUp();
        SScreens st;
        st.pCallScreen = &m_callScreen;
        Manager().SetScreens(st);
    }
    // The directions offered by the re-INVITEs the peer took, each change once.
    static std::vector<std::string> Directions(const CSippRegistrar& rPeer)
    {
        const std::string str = rPeer.Messages();
        std::vector<std::string> vec;
        bool bFirst = true;
        for (size_t u = str.find("\nINVITE sip:"); u != std::string::npos; u = str.find("\nINVITE sip:", u + 1))
        {
            // The first INVITE sets the call up and is no change of direction.
            if (bFirst)
            {
                bFirst = false;
                continue;
            }
            // SIPp puts a line of dashes between logged messages. The last message may have none
            // after it yet and is then taken to the end of the text.
            const size_t uEnd = str.find("\n----", u);
            const std::string strMessage = str.substr(u, uEnd == std::string::npos ? std::string::npos : uEnd - u);
            std::string strDirection = "none";
            for (const char* psz : {"a=sendonly", "a=sendrecv", "a=recvonly", "a=inactive"})
            {
                if (strMessage.find(psz) != std::string::npos)
                {
                    // Skips the "a=", so "a=sendonly" is kept as "sendonly". A message with none
                    // of the four stays "none", which makes a missing direction visible in the
                    // comparison.
                    strDirection = psz + 2;
                }
            }
            // An INVITE sent again, or one that repeats the direction, adds nothing: sendonly,
            // sendonly, sendrecv gives {"sendonly", "sendrecv"}.
            if (vec.empty() || vec.back() != strDirection)
            {
                vec.push_back(strDirection);
            }
        }
        return vec;
    }
    bool Established(unsigned uSlot)
    {
        return test_support::WaitUntil([&] {
            Drain();
            // The count is checked first, because the slot may not exist yet: slot 1 needs two
            // calls. Status 2 is the one a call gets when it is answered.
            return m_callScreen.getCallsCount() > uSlot && m_callScreen.Call(uSlot).eStatus == 2;
        });
    }
    bool DirectionsAre(const CSippRegistrar& rPeer, const std::vector<std::string>& rvec)
    {
        return test_support::WaitUntil([&] {
            Drain();
            // The whole history has to be equal, not just the latest direction. A test therefore
            // lists the earlier changes again, and an unexpected extra re-INVITE makes the wait
            // run out.
            return Directions(rPeer) == rvec;
        });
    }

    // Two established calls: rBob's held, rCarol's current.
    void TwoCalls(CSippRegistrar& rBob, CSippRegistrar& rCarol)
    {
        Manager().dial(QString::fromStdString(Uri("bob", rBob)));
        ASSERT_TRUE(Established(0)) << Lines();
        // With one call on the screen button 4 holds it and opens the dialler; with two it merges
        // them. The hold has to reach bob's peer before the second call is dialled.
        m_callScreen.functionButtonPressed(4);
        ASSERT_TRUE(DirectionsAre(rBob, {"sendonly"})) << rBob.Messages();
        m_callScreen.EvDialSelectedNumber(QString::fromStdString(Uri("carol", rCarol)));
        ASSERT_TRUE(Established(1)) << Lines();
    }
    // Ends what calls are left, each once, and waits for the screen to close.
    void EndAll()
    {
        // At most four rounds of up to 2 s each, so a call that never ends cannot hang the test.
        for (int i = 0; i < 4 && m_callScreen.getCallsCount() != 0; ++i)
        {
            // A call already in status 3 is left alone, so the button is not pressed again while
            // that call is on its way out.
            if (m_callScreen.Call(m_callScreen.CurrentCall()).eStatus != 3)
            {
                m_callScreen.endCallButtonPressed();
            }
            test_support::WaitUntil(
                [&] {
                    Drain();
                    return m_callScreen.getCallsCount() == 0;
                },
                2);
        }
    }
    // Every request of the method the peer took, one at least, came by way of Kamailio: its Via
    // is the first.
    bool CameThroughKamailio(const CSippRegistrar& rPeer, const char* pszMethod) const
    {
        const std::string str = rPeer.Messages();
        const std::string strStart = std::string("\n") + pszMethod + " sip:";
        // The topmost Via names the last hop. A request sent straight from the engine would show
        // the engine's port there. The closing ";" keeps port 508 from matching 5080.
        const std::string strVia = "\nVia: SIP/2.0/UDP 127.0.0.1:" + std::to_string(m_kamailioPort.GetPort()) + ";";
        size_t uCount = 0;
        for (size_t u = str.find(strStart); u != std::string::npos; u = str.find(strStart, u + 1))
        {
            // The peer's own requests are in the log too and carry its own port in their first
            // Via, so this is for methods the peer receives but does not send.
            const size_t uVia = str.find("\nVia:", u);
            if (uVia == std::string::npos || str.compare(uVia, strVia.size(), strVia) != 0)
            {
                return false;
            }
            ++uCount;
        }
        return uCount != 0;
    }
    // Where the first request of the method for the peer stands among those Kamailio took; npos
    // for none.
    size_t FirstRelayed(const std::string& rstrMethod, const CSippRegistrar& rPeer) const
    {
        // Both the method and the peer's address must match. The space after the method rules out
        // longer names, and the check of the next character keeps port 5070 from matching 50701.
        // uAfter means nothing when the address was not found, so it is used only after the test
        // for npos.
        const std::vector<std::string> vec = Relayed();
        const std::string strHost = "127.0.0.1:" + std::to_string(rPeer.m_uPort);
        for (size_t u = 0; u < vec.size(); ++u)
        {
            const size_t uAt = vec[u].find(strHost);
            const size_t uAfter = uAt + strHost.size();
            if (vec[u].compare(0, rstrMethod.size() + 1, rstrMethod + " ") == 0 && uAt != std::string::npos &&
                (uAfter == vec[u].size() || !isdigit(static_cast<unsigned char>(vec[u][uAfter]))))
            {
                return u;
            }
        }
        return std::string::npos;
    }

    CCallController m_callScreen{CKavelovumoManager::instance()};
};
}  // namespace

TEST_F(CallScreenWire, AddCallHoldsTheFirstAndSwapMergeAndATouchReInviteInTheScreensOrder)
{
    CSippRegistrar bob;
    CSippRegistrar carol;
    // Both peers run from the start, since their ports are part of the addresses dialled later.
    ASSERT_TRUE(bob.Run(m_folder.Path() + "/bob", "callscreen-uas-reinvites", {}, std::string()));
    ASSERT_TRUE(carol.Run(m_folder.Path() + "/carol", "callscreen-uas-reinvites", {}, std::string()));
    Manager().dial(QString::fromStdString(Uri("bob", bob)));
    ASSERT_TRUE(Established(0)) << Lines();
    m_callScreen.functionButtonPressed(4);
    EXPECT_TRUE(m_callScreen.DiallerVisible());
    ASSERT_TRUE(DirectionsAre(bob, {"sendonly"})) << bob.Messages();
    m_callScreen.EvDialSelectedNumber(QString::fromStdString(Uri("carol", carol)));
    ASSERT_TRUE(Established(1)) << Lines();
    EXPECT_EQ(m_callScreen.CurrentCall(), 1u);
    // Swap: the second call held, the first resumed.
    m_callScreen.functionButtonPressed(5);
    ASSERT_TRUE(DirectionsAre(carol, {"sendonly"})) << carol.Messages();
    ASSERT_TRUE(DirectionsAre(bob, {"sendonly", "sendrecv"})) << bob.Messages();
    // Merge: both resumed.
    m_callScreen.functionButtonPressed(4);
    ASSERT_TRUE(DirectionsAre(carol, {"sendonly", "sendrecv"})) << carol.Messages();
    EXPECT_TRUE(m_callScreen.IsConference());
    // A touch on the second row splits: the first call held, the second stays.
    m_callScreen.touchEnded(1);
    ASSERT_TRUE(DirectionsAre(bob, {"sendonly", "sendrecv", "sendonly"})) << bob.Messages();
    EXPECT_EQ(m_callScreen.CurrentCall(), 1u);
    // Looked at after bob's hold has arrived: carol's list is as before, so the split sent her no
    // re-INVITE.
    EXPECT_EQ(Directions(carol), (std::vector<std::string>{"sendonly", "sendrecv"})) << carol.Messages();
    // Ends the current call, carol's. The next press waits until one call is left, or it could
    // meet the call that is still ending.
    m_callScreen.endCallButtonPressed();
    ASSERT_TRUE(test_support::WaitUntil([&] {
        Drain();
        return m_callScreen.getCallsCount() == 1;
    })) << Lines();
    m_callScreen.endCallButtonPressed();
    EXPECT_TRUE(PeerSucceeded(carol)) << carol.Messages();
    EXPECT_TRUE(PeerSucceeded(bob)) << bob.Messages();
    // ACK and BYE belong to a dialogue that is already set up and could go straight to the peer,
    // so each of the three methods is checked for its way through the proxy.
    for (const CSippRegistrar* pPeer : {&bob, &carol})
    {
        for (const char* pszMethod : {"INVITE", "ACK", "BYE"})
        {
            EXPECT_TRUE(CameThroughKamailio(*pPeer, pszMethod)) << pszMethod << "\n" << pPeer->Messages();
        }
    }
}

TEST_F(CallScreenWire, ATransferToANumberRefersToItAndABusyTargetShowsTheFailureThenTheDuration)
{
    CSippRegistrar bob;
    // The script gets the pattern for the number the REFER has to name and the status line it
    // reports back, here a busy target.
    ASSERT_TRUE(bob.Run(m_folder.Path() + "/bob", "callscreen-uas-refer",
                        {{"@target@", "sip:5551234@127\\.0\\.0\\.1[:;>]"}, {"@sipfrag@", "SIP/2.0 486 Busy Here"}},
                        std::string()));
    Manager().dial(QString::fromStdString(Uri("bob", bob)));
    ASSERT_TRUE(Established(0)) << Lines();
    m_callScreen.functionButtonPressed(6);
    EXPECT_TRUE(m_callScreen.IsTransferring());
    ASSERT_TRUE(DirectionsAre(bob, {"sendonly"})) << bob.Messages();
    // The second ACK ends the re-INVITE of the hold, so the REFER goes out in a call that is no
    // longer changing.
    ASSERT_TRUE(test_support::WaitUntil([&] { return bob.Count("\nACK sip:") == 2; })) << bob.Messages();
    m_callScreen.EvDialSelectedNumber(QStringLiteral("5551234"));
    EXPECT_EQ(m_callScreen.OneCallStatus().toStdString(), Text("CallWindowTransferProgress"));
    ASSERT_TRUE(test_support::WaitUntil([&] {
        Drain();
        return m_callScreen.OneCallStatus().toStdString() == Text("CallWindowTransferFailed");
    })) << bob.Messages()
        << Lines();
    // Only the transfer has failed; the call with bob is still up.
    EXPECT_EQ(m_callScreen.Call(0).eStatus, 2);
    // The duration returns once the failure has been shown for 5 s.
    EXPECT_TRUE(test_support::WaitUntil(
        [&] {
            Drain();
            // Timed work on the main run loop is done only when it is asked for here, so without
            // this the failure text would stay. The limit of 8 s leaves room beyond the 5 s.
            platform::ui::CRunLoop::Main().RunDue();
            return m_callScreen.Call(0).eTransferStatus == 4 &&
                   m_callScreen.OneCallStatus().toStdString() != Text("CallWindowTransferFailed");
        },
        8));
    // A colon is enough to tell a duration from the other texts without depending on the time the
    // test took.
    EXPECT_NE(m_callScreen.OneCallStatus().indexOf(QLatin1Char(':')), -1) << m_callScreen.OneCallStatus().toStdString();
    m_callScreen.endCallButtonPressed();
    EXPECT_TRUE(PeerSucceeded(bob)) << bob.Messages();
    EXPECT_TRUE(CameThroughKamailio(bob, "REFER")) << bob.Messages();
    // The NOTIFY is sent by the peer, so its own log cannot show the way it took. Kamailio's log
    // can.
    const std::vector<std::string> vecRelayed = Relayed();
    EXPECT_TRUE(std::any_of(vecRelayed.begin(), vecRelayed.end(), [](const std::string& r) {
        return r.compare(0, 7, "NOTIFY ") == 0;
    })) << KamailioLog();
}

TEST_F(CallScreenWire, TheSecondCallSheetDeclines603OrHoldsAndAnswersOrEndsTheFirstAndAnswers)
{
    m_host.m_pFacade->GetSettings()->EnableCallWaiting(true);
    // The buttons in turn: 0 declines the second call, 1 holds the first and answers, 2 ends the
    // first and answers. Each round starts with bob's call up and ends with no calls left.
    for (int nButton = 0; nButton < 3; ++nButton)
    {
        SCOPED_TRACE(nButton);
        const std::string strDir = m_folder.Path() + "/sheet" + std::to_string(nButton);
        CSippRegistrar bob;
        ASSERT_TRUE(bob.Run(strDir + "/bob", "callscreen-uas-reinvites", {}, std::string()));
        Manager().dial(QString::fromStdString(Uri("bob", bob)));
        ASSERT_TRUE(Established(0)) << Lines();
        CSippRegistrar carol;
        // Only the declined caller has to expect 603; the other two rounds need a caller that goes
        // on to a full call.
        if (nButton == 0)
        {
            ASSERT_TRUE(carol.Run(strDir + "/carol", "zevcall-uac-refused",
                                  {{"@user@", "alice"}, {"@caller@", "carol"}, {"@name@", "Carol"}, {"@code@", "603"}},
                                  Target()));
        }
        else
        {
            ASSERT_TRUE(carol.Run(strDir + "/carol", "sipcall-uac-call", {}, Target()));
        }
        ASSERT_TRUE(test_support::WaitUntil([&] {
            Drain();
            return m_callScreen.Sheet() == CCallController::eSHEET_INCOMING_2ND;
        })) << Lines();
        m_callScreen.sheetButtonClicked(nButton);
        if (nButton == 0)
        {
            EXPECT_TRUE(PeerSucceeded(carol)) << carol.Messages();
            // Declining must leave the first call alone, so bob's peer has had no re-INVITE.
            EXPECT_TRUE(Directions(bob).empty()) << bob.Messages();
        }
        else if (nButton == 1)
        {
            ASSERT_TRUE(Established(1)) << Lines();
            EXPECT_EQ(m_callScreen.CurrentCall(), 1u);
            EXPECT_TRUE(DirectionsAre(bob, {"sendonly"})) << bob.Messages();
            m_callScreen.endCallButtonPressed();
            EXPECT_TRUE(PeerSucceeded(carol)) << carol.Messages();
        }
        else
        {
            // The first call may end before the second is up: the second is then the only one.
            EXPECT_TRUE(PeerSucceeded(bob)) << bob.Messages();
            ASSERT_TRUE(test_support::WaitUntil([&] {
                Drain();
                return m_callScreen.getCallsCount() == 1 && m_callScreen.Call(0).eStatus == 2;
            })) << Lines();
            EXPECT_NE(m_callScreen.OneCallContact().toStdString().find("carol"), std::string::npos)
                << m_callScreen.OneCallContact().toStdString();
            m_callScreen.endCallButtonPressed();
            EXPECT_TRUE(PeerSucceeded(carol)) << carol.Messages();
        }
        if (m_callScreen.getCallsCount() != 0)
        {
            // Carol's call may still be in the list here. Waiting for one established call makes
            // sure that the press ends bob's.
            ASSERT_TRUE(test_support::WaitUntil([&] {
                Drain();
                return m_callScreen.getCallsCount() == 1 && m_callScreen.Call(0).eStatus == 2;
            })) << Lines();
            m_callScreen.endCallButtonPressed();
            EXPECT_TRUE(PeerSucceeded(bob)) << bob.Messages();
        }
        EXPECT_TRUE(CameThroughKamailio(bob, "BYE")) << bob.Messages();
        // In round 0 carol's call never came up, so there is no BYE to look for.
        EXPECT_TRUE(nButton == 0 || CameThroughKamailio(carol, "BYE")) << carol.Messages();
        ASSERT_TRUE(test_support::WaitUntil([&] {
            Drain();
            return m_callScreen.getCallsCount() == 0;
        })) << Lines();
        // The screen's closing runs on the main run loop.
        test_support::WaitUntil([&] {
            // Without this the view would still be closing when the next round dials.
            platform::ui::CRunLoop::Main().RunDue();
            return !m_callScreen.IsClosingView();
        });
    }
}

TEST_F(CallScreenWire, EndingAConferenceWithTheSheetsFirstButtonEndsBothCallsTheFirstFirst)
{
    CSippRegistrar bob;
    CSippRegistrar carol;
    ASSERT_TRUE(bob.Run(m_folder.Path() + "/bob", "callscreen-uas-reinvites", {}, std::string()));
    ASSERT_TRUE(carol.Run(m_folder.Path() + "/carol", "callscreen-uas-reinvites", {}, std::string()));
    TwoCalls(bob, carol);
    // Merges the two calls, which resumes bob's; ending then concerns a conference and not a
    // single call.
    m_callScreen.functionButtonPressed(4);
    ASSERT_TRUE(DirectionsAre(bob, {"sendonly", "sendrecv"})) << bob.Messages();
    // The merge's re-INVITE done: a call still changing would send its BYE only after.
    ASSERT_TRUE(test_support::WaitUntil([&] { return bob.Count("\nACK sip:") >= 3; })) << bob.Messages();
    // In a conference this button ends nothing yet but opens the sheet that asks which calls are
    // meant.
    m_callScreen.endCallButtonPressed();
    ASSERT_EQ(m_callScreen.Sheet(), CCallController::eSHEET_END_CONFERENCE);
    m_callScreen.sheetButtonClicked(1);
    EXPECT_TRUE(PeerSucceeded(bob)) << bob.Messages();
    EXPECT_TRUE(PeerSucceeded(carol)) << carol.Messages();
    EndAll();
    // Both BYEs passed the one Kamailio, which took them in the order they were sent.
    EXPECT_TRUE(CameThroughKamailio(bob, "BYE")) << bob.Messages();
    EXPECT_TRUE(CameThroughKamailio(carol, "BYE")) << carol.Messages();
    const size_t uFirst = FirstRelayed("BYE", bob);
    const size_t uSecond = FirstRelayed("BYE", carol);
    EXPECT_NE(uFirst, std::string::npos) << KamailioLog();
    // npos is the largest value, so this would also hold if carol's BYE were missing from the log;
    // the check of her BYE above rules that out.
    EXPECT_LT(uFirst, uSecond) << KamailioLog();
}

TEST_F(CallScreenWire, TheTransferSheetsFirstButtonRefersTheCurrentCallWithReplacesAndShowsProgressEverywhere)
{
    CSippRegistrar bob;
    CSippRegistrar carol;
    ASSERT_TRUE(bob.Run(m_folder.Path() + "/bob", "callscreen-uas-refer",
                        {{"@target@", "Replaces"}, {"@sipfrag@", "SIP/2.0 200 OK"}}, std::string()));
    ASSERT_TRUE(carol.Run(m_folder.Path() + "/carol", "callscreen-uas-refer",
                          {{"@target@", "Replaces"}, {"@sipfrag@", "SIP/2.0 200 OK"}}, std::string()));
    TwoCalls(bob, carol);
    m_callScreen.functionButtonPressed(6);
    ASSERT_EQ(m_callScreen.Sheet(), CCallController::eSHEET_TRANSFER);
    // The sheet holds the second call first; the choice comes once that is done.
    ASSERT_TRUE(test_support::WaitUntil([&] { return carol.Count("\nACK sip:") == 2; })) << carol.Messages();
    m_callScreen.sheetButtonClicked(1);
    const std::string strProgress = Text("CallWindowTransferProgress");
    // The one-call view and both rows must show the progress at once, though only one of the calls
    // gets the REFER.
    EXPECT_EQ(m_callScreen.OneCallStatus().toStdString(), strProgress);
    EXPECT_EQ(m_callScreen.RowStatus(0).toStdString(), strProgress);
    EXPECT_EQ(m_callScreen.RowStatus(1).toStdString(), strProgress);
    // The current call (the second) is referred to the first, which it replaces.
    EXPECT_TRUE(test_support::WaitUntil([&] {
        Drain();
        return carol.Count("\nREFER sip:") >= 1;
    })) << carol.Messages();
    const std::string strMessages = carol.Messages();
    // The search begins at the REFER itself, and the header is cut at its line end, so that "bob@"
    // and "Replaces" are found in this header and not elsewhere in the log.
    const size_t uReferTo = strMessages.find("Refer-To:", strMessages.find("\nREFER sip:"));
    ASSERT_NE(uReferTo, std::string::npos) << strMessages;
    const std::string strReferTo = strMessages.substr(uReferTo, strMessages.find('\n', uReferTo) - uReferTo);
    EXPECT_NE(strReferTo.find("bob@"), std::string::npos) << strReferTo;
    EXPECT_NE(strReferTo.find("Replaces"), std::string::npos) << strReferTo;
    // Only the current call is referred; bob's peer learns of the transfer by other means.
    EXPECT_EQ(bob.Count("\nREFER sip:"), 0u) << bob.Messages();
    EXPECT_TRUE(CameThroughKamailio(carol, "REFER")) << carol.Messages();
    EndAll();
    EXPECT_TRUE(PeerSucceeded(carol)) << test_support::ReadWholeFile(m_folder.Path() + "/carol/sipp.out");
    EXPECT_TRUE(PeerSucceeded(bob)) << test_support::ReadWholeFile(m_folder.Path() + "/bob/sipp.out");
}

TEST_F(CallScreenWire, KeypadDigitsGoAsInfoRequestsOnlyOnceTheCallIsUp)
{
    CSippRegistrar callee;
    ASSERT_TRUE(callee.Run(m_folder.Path() + "/dtmf", "sipcall-uas-dtmf-info", {}, std::string()));
    Manager().dial(QString::fromStdString(Uri("bob", callee)));
    // Pressed straight after dialling, before the call is up. The key must be dropped and not kept
    // for later, which the last check of the test confirms.
    m_callScreen.dtmfButtonPressed(QStringLiteral("9"));
    ASSERT_TRUE(Established(0)) << Lines();
    // In the order SIPp requires; "+" goes as signal A.
    for (const char* psz : {"1", "2", "#", "+", "5", "5"})
    {
        m_callScreen.dtmfButtonPressed(QString::fromLatin1(psz));
    }
    EXPECT_TRUE(test_support::WaitUntil([&] { return callee.Count("\nINFO sip:") == 6; })) << callee.Messages();
    m_callScreen.endCallButtonPressed();
    EXPECT_TRUE(PeerSucceeded(callee)) << callee.Messages();
    // The log covers the whole call, so a 9 sent late, after the answer, would be found as well.
    EXPECT_EQ(0u, callee.Count("Signal=9")) << callee.Messages();
}

namespace
{
// The account sends keys as RTP events with a payload type other than the default.
class CallScreenRtpEventsWire : public CallScreenWire
{
protected:
    // Set in the constructor because SetUp hands both values to the account before the engine
    // starts.
    CallScreenRtpEventsWire()
    {
        m_eDtmfMethod = CZezuzAccountSettings::eRTP_NTE;
        m_uNtePayload = 97;
    }
};

// A UDP port on 127.0.0.1 that keeps every datagram it is sent.
class CDatagramSink
{
public:
    CDatagramSink()
    {
        // Non-blocking, so Read can take what has arrived and return instead of waiting for more.
        m_nFd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
        sockaddr_in stAddr{};
        stAddr.sin_family = AF_INET;
        stAddr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t uLength = sizeof(stAddr);
        // The address asks for port 0, so the system picks a free one and getsockname reads it
        // back. If a step fails the port stays 0, which the test checks before it uses the sink.
        if (m_nFd >= 0 && (bind(m_nFd, reinterpret_cast<sockaddr*>(&stAddr), sizeof(stAddr)) != 0 ||
                           getsockname(m_nFd, reinterpret_cast<sockaddr*>(&stAddr), &uLength) != 0))
        {
            close(m_nFd);
            m_nFd = -1;
        }
        m_uPort = ntohs(stAddr.sin_port);
    }
    ~CDatagramSink()
    {
        if (m_nFd >= 0)
        {
            close(m_nFd);
        }
    }
    void Read()
    {
        uint8_t au[2048];
        ssize_t nRead = 0;
        // Ends when nothing is waiting, as recv then gives -1. It has to be called often during a
        // call, since the system drops datagrams once the socket's buffer is full.
        while (m_nFd >= 0 && (nRead = recv(m_nFd, au, sizeof(au), 0)) > 0)
        {
            m_vecDatagrams.emplace_back(au, au + nRead);
        }
    }
    // The datagrams as a pcap of UDP to m_uPort, through text2pcap.
    bool WritePcap(const std::string& rstrPcap) const
    {
        const std::string strText = rstrPcap + ".txt";
        FILE* pFile = fopen(strText.c_str(), "w");
        if (pFile == nullptr)
        {
            return false;
        }
        for (const std::vector<uint8_t>& rvec : m_vecDatagrams)
        {
            for (size_t i = 0; i < rvec.size(); i += 16)
            {
                fprintf(pFile, "%06zx", i);
                for (size_t j = i; j < i + 16 && j < rvec.size(); ++j)
                {
                    fprintf(pFile, " %02x", rvec[j]);
                }
                fprintf(pFile, "\n");
            }
        }
        fclose(pFile);
        // The datagrams were received without their headers, so text2pcap makes up UDP ones. The
        // destination is m_uPort, by which tshark is later told what to decode; the source port
        // plays no part.
        const std::string strCommand = "text2pcap -q -u 40000," + std::to_string(m_uPort) + " '" + strText + "' '" +
                                       rstrPcap + "' > /dev/null 2>&1";
        const bool bDone = system(strCommand.c_str()) == 0;
        unlink(strText.c_str());
        return bDone;
    }

    uint16_t m_uPort = 0;
    // In order of arrival, each without its UDP header.
    std::vector<std::vector<uint8_t>> m_vecDatagrams;

private:
    int m_nFd = -1;
};
}  // namespace

TEST_F(CallScreenRtpEventsWire, KeypadDigitsGoAsRtpEventsWithTheAccountsPayloadTypeOnlyOnceTheCallIsUp)
{
    if (system("command -v tshark > /dev/null 2>&1 && command -v text2pcap > /dev/null 2>&1") != 0)
    {
        GTEST_SKIP() << "tshark is not installed";
    }
    CDatagramSink media;
    ASSERT_NE(0, media.m_uPort);
    CSippRegistrar callee;
    ASSERT_TRUE(callee.Run(m_folder.Path() + "/events", "callscreen-uas-rtp-events",
                           {{"@port@", std::to_string(media.m_uPort)}, {"@pt@", "97"}}, std::string()));
    Manager().dial(QString::fromStdString(Uri("bob", callee)));
    m_callScreen.dtmfButtonPressed(QStringLiteral("9"));
    ASSERT_TRUE(Established(0)) << Lines();
    // The screen's star is the heavy asterisk; it goes as event 10.
    for (const QString& rstr :
         {QStringLiteral("1"), QStringLiteral("\u2731"), QStringLiteral("#"), QStringLiteral("0")})
    {
        m_callScreen.dtmfButtonPressed(rstr);
    }
    // Each key ends with packets carrying the end bit; the call's voice packets flow among them.
    auto EndedEvents = [&] {
        // The time stamp stands for the key: the repeated end packets of one key share it and
        // count once.
        std::set<uint32_t> setTimestamps;
        for (const std::vector<uint8_t>& rvec : media.m_vecDatagrams)
        {
            // An RTP header of 12 bytes and an event of 4 make 16. The low 7 bits of byte 1 are
            // the payload type, the top bit of byte 13 marks the event's end, and bytes 4 to 7 are
            // the time stamp, highest byte first.
            if (rvec.size() >= 16 && (rvec[1] & 0x7F) == 97 && (rvec[13] & 0x80) != 0)
            {
                setTimestamps.insert(static_cast<uint32_t>(rvec[4]) << 24 | static_cast<uint32_t>(rvec[5]) << 16 |
                                     static_cast<uint32_t>(rvec[6]) << 8 | rvec[7]);
            }
        }
        return setTimestamps.size();
    };
    // Hanging up at once would cut off keys still being sent. The result is not checked here, as
    // the comparison of the decoded events at the end shows what is missing.
    test_support::WaitUntil([&] {
        Drain();
        media.Read();
        return EndedEvents() >= 4;
    });
    m_callScreen.endCallButtonPressed();
    EXPECT_TRUE(PeerSucceeded(callee)) << callee.Messages();
    // Takes what arrived between the last poll and the end of the call.
    media.Read();
    test_support::CTempFileName pcap(".pcap");
    ASSERT_TRUE(media.WritePcap(pcap.Path()));
    // The capture holds no SDP, so tshark has to be told that this port carries RTP and that
    // payload type 97 means telephone events.
    const auto vecRows = test_support::TsharkFields(
        pcap.Path(), "-d udp.port==" + std::to_string(media.m_uPort) + ",rtp -d rtp.pt==97,rtpevent",
        {"rtp.p_type", "rtpevent.event_id", "rtpevent.end_of_event", "rtp.timestamp"});
    // An event's end goes out three times under one time stamp: each event counts once.
    std::vector<std::string> vecEnded;
    std::set<std::string> setEndedAt;
    for (const std::vector<std::string>& rvecRow : vecRows)
    {
        ASSERT_EQ(rvecRow.size(), 4u);
        if (rvecRow[1].empty())
        {
            continue;  // voice
        }
        EXPECT_EQ(rvecRow[0], "97");
        // Versions of tshark print a set flag as 1 or as True. insert(...).second is true only for
        // a time stamp not seen before, which drops the repeated end packets.
        if ((rvecRow[2] == "1" || rvecRow[2] == "True") && setEndedAt.insert(rvecRow[3]).second)
        {
            vecEnded.push_back(rvecRow[1]);
        }
    }
    // The star is event 10 and the hash 11. No 9 may appear, as it was pressed before the call was
    // up.
    EXPECT_EQ(vecEnded, (std::vector<std::string>{"1", "10", "11", "0"})) << vecRows.size() << " packets";
}
