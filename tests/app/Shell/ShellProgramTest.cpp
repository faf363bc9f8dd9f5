// The program as a user starts it, offscreen and without a display, against Kamailio on
// 127.0.0.1: its interface log and SIP trace read from its private folder afterwards.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <QLibraryInfo>

#include "ShellTestSupport.h"
#include "ZevEngine/Config/CZezuzAccountSettings.h"
#include "ZevEngine/Config/CZezuzSettings.h"
#include "support/KamailioRegistrar.h"
#include "platform/ui/PrivateBus.h"
#include "base/audiounit/CWavFile.h"
#include "support/LoopbackPort.h"
#include "support/SignalCorrelation.h"
#include "support/SippProcess.h"
#include "support/CommandOutput.h"

#ifndef KV_PROGRAM
#define KV_PROGRAM ""
#endif

using shell_test::ReadWholeFile;

namespace
{
// How long the program may take to reach a step. Sanitized, it needs seconds of CPU to start and
// shares the machine with the rest of the tests: these are bounds for a hang, never for speed.
constexpr int nSTEP_S = 60;

class ShellProgram : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (std::string(KV_PROGRAM).empty())
        {
            GTEST_SKIP() << "the program is missing";
        }
        m_strFolder = m_dir.Path() + "/kavelo-vumo/";
        mkdir(m_strFolder.c_str(), 0700);
    }
    void TearDown() override
    {
        if (m_nPid > 0)
        {
            kill(m_nPid, SIGKILL);
            waitpid(m_nPid, nullptr, 0);
        }
    }
    // Settings with the interface log on; an account when uRegistrarPort is not 0 (registrar
    // "127.0.0.1", or none when bNoRegistrar).
    void WriteSettings(uint16_t uRegistrarPort, int32_t nStartupScreen, bool bNoRegistrar = false,
                       const char* pszTraceNode = nullptr)
    {
        CZezuzSettings settings;
        const CString strDir(m_strFolder.c_str());
        ASSERT_EQ(resS_OK,
                  settings.InitializeSettings(strDir, strDir + "ZurezadeSettings.xml", strDir + "TraceSettings.xml",
                                              CString("kavelophone.enc"), strDir + "Application_Settings.enc", true));
        if (uRegistrarPort != 0)
        {
            CZezuzAccountSettings* pAccount = settings.AddAndCommitAccount();
            ASSERT_NE(nullptr, pAccount);
            pAccount->SetUsername("alice");
            pAccount->SetPassword(CKamailioRegistrar::ms_pszPassword);
            pAccount->SetRegistrarAddress(bNoRegistrar ? "" : "127.0.0.1");
            pAccount->SetRegistrarPort(uRegistrarPort);
            pAccount->SetRegistrationTimer(60);
            const uint16_t uLocal = test_support::FreePort(SOCK_DGRAM);
            pAccount->SetLocalSipPortRangeStart(uLocal);
            pAccount->SetLocalSipPortRangeEnd(uLocal);
            pAccount->Enable(true, true);
            pAccount->Release();
        }
        if (nStartupScreen >= 0)
        {
            settings.SetStartupScreen(nStartupScreen);
        }
        ASSERT_EQ(resS_OK, settings.SaveSettings());
        CVector<CZezuzSettings::STraceNodeSetting> vecNodes;
        settings.GetTraceNodes(vecNodes);
        CString strClasses("/Q7KZevClient/Classes");
        EXPECT_EQ(resS_OK, settings.SetTraceNodeState(strClasses, true));
        if (pszTraceNode != nullptr)
        {
            EXPECT_EQ(resS_OK, settings.SetTraceNodeState(CString(pszTraceNode), true));
        }
        ASSERT_EQ(resS_OK, settings.SaveSettings());
    }
    void Start(const std::vector<std::string>& rvecEnv, const char* pszArgument = nullptr)
    {
        m_nPid = fork();
        if (m_nPid == 0)
        {
            unsetenv("DISPLAY");
            unsetenv("WAYLAND_DISPLAY");
            unsetenv("QT_QPA_PLATFORM");
            setenv("XDG_CONFIG_HOME", m_dir.Path().c_str(), 1);
            setenv("XDG_DATA_HOME", m_dir.Path().c_str(), 1);
            // Its own hand-over socket: a program of another test is no running instance of it.
            setenv("XDG_RUNTIME_DIR", m_dir.Path().c_str(), 1);
            for (const std::string& rstr : rvecEnv)
            {
                putenv(strdup(rstr.c_str()));
            }
            freopen((m_dir.Path() + "/stderr.txt").c_str(), "w", stderr);
            execl(KV_PROGRAM, "kavelo-vumo", pszArgument, static_cast<char*>(nullptr));
            _exit(127);
        }
        ASSERT_GT(m_nPid, 0);
    }
    int Wait(int nMs)
    {
        for (int i = 0; i < nMs / 10; ++i)
        {
            int nStatus = 0;
            if (waitpid(m_nPid, &nStatus, WNOHANG) == m_nPid)
            {
                m_nPid = -1;
                return WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : 128 + WTERMSIG(nStatus);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1;
    }
    int Stop()
    {
        kill(m_nPid, SIGTERM);
        return Wait(nSTEP_S * 1000);
    }
    template <typename F>
    bool WaitFor(F&& fn, int nSeconds)
    {
        const auto tEnd = std::chrono::steady_clock::now() + std::chrono::seconds(nSeconds);
        while (!fn())
        {
            if (std::chrono::steady_clock::now() > tEnd)
            {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return true;
    }
    std::string Log() const { return ReadWholeFile(m_strFolder + "Kavelo-vumo_Traces.txt"); }
    std::string SipTrace() const { return ReadWholeFile(m_strFolder + "Kavelo-vumo_SipTraces.txt"); }
    std::string Err() const { return ReadWholeFile(m_dir.Path() + "/stderr.txt"); }
    void StartKamailio()
    {
        ASSERT_NE(0, m_port.GetPort());
        m_kamailio.SetRealm("127.0.0.1");
        ASSERT_TRUE(m_kamailio.Start(m_dir.Path() + "/kamailio", m_port.GetPort()));
    }
    bool Registered()
    {
        return WaitFor([&] { return SipTrace().find("SIP/2.0 200 OK") != std::string::npos; }, nSTEP_S);
    }

    shell_test::CTempFolder m_dir;
    std::string m_strFolder;
    test_support::CLoopbackPort m_port;
    CKamailioRegistrar m_kamailio;
    pid_t m_nPid = -1;
};

// The positions of the texts in the text, in order; npos for one missing or out of order.
bool InOrder(const std::string& rstrText, const std::vector<std::string>& rvec, std::string& rstrMissing)
{
    size_t uAt = 0;
    for (const std::string& rstr : rvec)
    {
        const size_t uFound = rstrText.find(rstr, uAt);
        if (uFound == std::string::npos)
        {
            rstrMissing = rstr;
            return false;
        }
        uAt = uFound + rstr.size();
    }
    return true;
}
}  // namespace

TEST_F(ShellProgram, OffscreenLaunchRunsTheStepsInOrderAndRegistersWithItsUserAgent)
{
    if (!CKamailioRegistrar::Installed())
    {
        GTEST_SKIP() << "kamailio is missing";
    }
    ASSERT_NO_FATAL_FAILURE(StartKamailio());
    ASSERT_NO_FATAL_FAILURE(WriteSettings(m_port.GetPort(), 1));
    ASSERT_NO_FATAL_FAILURE(Start({"QT_QPA_PLATFORM=offscreen"}));
    ASSERT_TRUE(Registered()) << Err() << SipTrace();
    ASSERT_TRUE(WaitFor([&] { return Log().find("launchApplicationStepFinalSteps]") != std::string::npos; }, nSTEP_S))
        << Log();
    EXPECT_NE(std::string::npos, Log().find("[main] window 360x640 shown")) << Log() << Err();
    std::string strMissing;
    EXPECT_TRUE(InOrder(
        Log(),
        {"Status: Initializing Framework...", "launchApplicationStepFramework]", "Status: Initializing Sound Files...",
         "launchApplicationStepSoundFiles]", "Status: Initializing User Interface...", "launchApplicationStepGui]",
         "Status: Initializing SIP Engine...", "launchApplicationStepInitEngine]", "starting view 1 at index 1",
         "Status: Applying updates...", "launchApplicationStepApplyUpdatePatches]", "Status: Starting SIP Engine...",
         "launchApplicationStepStartEngine]", "Event=eZUREZADE_ENGINE_INITIALIZED", "launchApplicationStepFinalSteps]"},
        strMissing))
        << strMissing << "\n"
        << Log();
    const std::string strTrace = SipTrace();
    EXPECT_NE(std::string::npos, strTrace.find("\r\nUser-Agent: Kavelo-vumo/" KV_APP_VERSION "\r\n")) << strTrace;
    EXPECT_EQ(0, Stop()) << Err();
    EXPECT_NE(std::string::npos, SipTrace().find(";expires=0")) << SipTrace();
    EXPECT_EQ("", shell_test::QmlWarningLines(Err()));
}

TEST_F(ShellProgram, WithoutAUsableAccountTheWindowShowsTheWizardOnDialAndNothingRegisters)
{
    for (bool bNoRegistrar : {false, true})
    {
        SCOPED_TRACE(bNoRegistrar ? "no registrar" : "no account");
        system(("rm -rf " + m_strFolder + "*").c_str());
        ASSERT_NO_FATAL_FAILURE(WriteSettings(bNoRegistrar ? 5060 : 0, -1, bNoRegistrar));
        ASSERT_NO_FATAL_FAILURE(Start({"QT_QPA_PLATFORM=offscreen"}));
        ASSERT_TRUE(WaitFor([&] { return Log().find("showConfigurationWizard") != std::string::npos; }, nSTEP_S))
            << Log();
        EXPECT_NE(std::string::npos, Log().find("starting view 2 at index 2")) << Log();
        // The window stays on the wizard until the user quits.
        EXPECT_EQ(-1, Wait(300));
        EXPECT_NE(std::string::npos, Log().find("[main] window 360x640 shown")) << Log() << Err();
        EXPECT_EQ(0, Stop()) << Err();
        EXPECT_EQ("", shell_test::QmlWarningLines(Err()));
        EXPECT_EQ(std::string::npos, SipTrace().find("REGISTER")) << SipTrace();
        EXPECT_EQ(std::string::npos, Log().find("launchApplicationStepFinalSteps]"));
    }
}

// Asked for no window, the program registers and stops as it always did, whatever the display.
TEST_F(ShellProgram, HeadlessRegistersAndSigtermUnregistersAndExitsZero)
{
    if (!CKamailioRegistrar::Installed())
    {
        GTEST_SKIP() << "kamailio is missing";
    }
    ASSERT_NO_FATAL_FAILURE(StartKamailio());
    ASSERT_NO_FATAL_FAILURE(WriteSettings(m_port.GetPort(), 0));
    // A display nobody serves: a window would fail.
    ASSERT_NO_FATAL_FAILURE(Start({"DISPLAY=:97"}, "--headless"));
    ASSERT_TRUE(Registered()) << Err() << SipTrace();
    // The address book in the private data folder is watched: a card written there is read by
    // the index's rebuild (a broken one is told and skipped), and the stop ends that thread too.
    std::ofstream(m_dir.Path() + "/kavelo-vumo/contacts/broken.vcf") << "BEGIN:VCARD\r\nFN:half\r\n";
    EXPECT_TRUE(WaitFor([&] { return Err().find("of broken.vcf could not be read") != std::string::npos; }, nSTEP_S))
        << Err();
    EXPECT_EQ(0, Stop()) << Err();
    EXPECT_NE(std::string::npos, SipTrace().find(";expires=0")) << SipTrace();
    EXPECT_NE(std::string::npos, Log().find("launchApplicationStepFinalSteps]")) << Log();
    EXPECT_NE(std::string::npos, Log().find(":key clicks on channel ")) << Log();
    // The key clicks gave their channel back: the voice engine could end.
    EXPECT_EQ(std::string::npos, Err().find("resources are leaking")) << Err();
}

// With a tray on the desktop the program's icon appears there, and Quit in its menu ends the
// program as the window's Quit does.
TEST_F(ShellProgram, TheTrayIconAppearsAndItsMenusQuitEndsTheProgram)
{
    ui_test::CPrivateBus& rBus = ui_test::CPrivateBus::Get();
    if (!rBus.Ready())
    {
        GTEST_SKIP() << "dbus-daemon or python3-dbus is missing";
    }
    ASSERT_NO_FATAL_FAILURE(WriteSettings(0, -1));
    ASSERT_NO_FATAL_FAILURE(Start({"QT_QPA_PLATFORM=offscreen"}));
    const std::string strMenu = "Menu org.kde.StatusNotifierItem-" + std::to_string(m_nPid) + "-1|";
    // The window with every tab's page comes first: a bound for a hang, as for every step.
    EXPECT_TRUE(WaitFor([&] { return rBus.Log().find(strMenu) != std::string::npos; }, nSTEP_S));
    ASSERT_NE(std::string::npos, rBus.Log().find(strMenu)) << rBus.Log();
    EXPECT_NE(std::string::npos, rBus.Log().find("Quit=")) << rBus.Log();
    EXPECT_EQ(0, system("/usr/bin/python3 -c \"import dbus; dbus.SessionBus().get_object("
                        "'org.kde.StatusNotifierWatcher', '/StatusNotifierWatcher').ClickMenu("
                        "'Quit', dbus_interface='org.kavelo.Test')\""));
    EXPECT_EQ(0, Wait(10000)) << ReadWholeFile(m_dir.Path() + "/stderr.txt");
    EXPECT_EQ("", shell_test::QmlWarningLines(Err()));
}

// The options a person may ask for: --help and --version answer on standard output and end the
// program at once with 0; an unknown option is refused in one line on standard error with 2.
TEST_F(ShellProgram, HelpAndVersionAnswerAndEndAndAnUnknownOptionIsRefused)
{
    struct SCase
    {
        const char* pszArgument;
        int nExit;
        const char* pszOut;
        const char* pszErr;
    };
    const SCase kCASES[] = {
        {"--help", 0, "--headless", ""},
        {"--version", 0, "kavelo-vumo " KV_APP_VERSION "\n", ""},
        {"--bogus", 2, "", "kavelo-vumo: unknown option --bogus (--help lists the options)\n"},
        {"-x", 2, "", "kavelo-vumo: unknown option -x (--help lists the options)\n"},
        {"--dial", 2, "", "kavelo-vumo: --dial needs a value: --dial=...\n"},
    };
    for (const SCase& c : kCASES)
    {
        SCOPED_TRACE(c.pszArgument);
        int nStatus = -1;
        // With a display named: the answer comes before any window would.
        const std::string strOut = test_support::CommandOutput(
            "XDG_CONFIG_HOME='" + m_dir.Path() + "' QT_QPA_PLATFORM=offscreen '" KV_PROGRAM "' " + c.pszArgument +
                " 2> '" + m_dir.Path() + "/stderr.txt'",
            &nStatus);
        ASSERT_TRUE(WIFEXITED(nStatus));
        EXPECT_EQ(c.nExit, WEXITSTATUS(nStatus));
        EXPECT_NE(std::string::npos, strOut.find(c.pszOut)) << strOut;
        EXPECT_EQ(c.nExit == 0, !strOut.empty()) << strOut;
        EXPECT_EQ(c.pszErr, Err());
    }
    // Nothing was started: no settings written.
    struct stat st;
    EXPECT_NE(0, stat((m_strFolder + "ZurezadeSettings.xml").c_str(), &st));
}

// QML modules missing from the machine (here QtQuick's folder, with its controls and window,
// absent from the import path a qt.conf beside the program gives) leave no window: the program
// says why and ends with 1 rather than running on without one.
TEST_F(ShellProgram, WithoutTheQtQuickModulesTheQmlErrorIsToldAndTheProgramEndsNonZero)
{
    // The program linked into a folder of its own beside it (the same file system), whose
    // qt.conf names the system's plugins and a copy of its QML modules less QtQuick.
    const std::string strProgram = KV_PROGRAM;
    const std::string strDir = strProgram.substr(0, strProgram.rfind('/')) + "/no-qtquick-" + std::to_string(getpid());
    const std::string strQml = strDir + "/qml";
    ASSERT_EQ(0, system(("rm -rf '" + strDir + "' && mkdir -p '" + strQml + "'").c_str()));
    const std::string strSystemQml = QLibraryInfo::path(QLibraryInfo::QmlImportsPath).toStdString();
    ASSERT_EQ(0, system(("for f in '" + strSystemQml +
                         "'/*; do [ \"$(basename \"$f\")\" = QtQuick ] || ln -s \"$f\" '" + strQml + "'/; done")
                            .c_str()));
    std::ofstream(strDir + "/qt.conf") << "[Paths]\nPrefix="
                                       << QLibraryInfo::path(QLibraryInfo::PrefixPath).toStdString()
                                       << "\nPlugins=" << QLibraryInfo::path(QLibraryInfo::PluginsPath).toStdString()
                                       << "\nQml2Imports=" << strQml << "\n";
    if (link(strProgram.c_str(), (strDir + "/kavelo-vumo").c_str()) != 0)
    {
        ASSERT_EQ(0, system(("cp '" + strProgram + "' '" + strDir + "/kavelo-vumo'").c_str()));
    }
    ASSERT_NO_FATAL_FAILURE(WriteSettings(0, -1));
    const std::string strErrFile = m_dir.Path() + "/stderr.txt";
    int nStatus = -1;
    test_support::CommandOutput("env -u QML_IMPORT_PATH -u QML2_IMPORT_PATH XDG_CONFIG_HOME='" + m_dir.Path() +
                                    "' XDG_DATA_HOME='" + m_dir.Path() + "' XDG_RUNTIME_DIR='" + m_dir.Path() +
                                    "' QT_QPA_PLATFORM=offscreen timeout 60 '" + strDir + "/kavelo-vumo' 2> '" +
                                    strErrFile + "'",
                                &nStatus);
    system(("rm -rf '" + strDir + "'").c_str());
    ASSERT_TRUE(WIFEXITED(nStatus));
    EXPECT_EQ(1, WEXITSTATUS(nStatus)) << Err();
    EXPECT_NE(std::string::npos, Err().find("qrc:/qml/Main.qml:2:1: module \"QtQuick.Controls\" is not installed"))
        << Err();
    EXPECT_NE(std::string::npos, Err().find("kavelo-vumo: the window could not be made")) << Err();
    EXPECT_EQ(std::string::npos, Log().find("[main] window 360x640 shown")) << Log();
}

// An incoming call rings through the sound device: the ringtone bundled beside the program
// reaches ALSA's default PCM (here a file PCM over a null one) as it was made.
TEST_F(ShellProgram, AnIncomingCallsRingtoneReachesTheSoundDevice)
{
    if (!CKamailioRegistrar::Installed() || !test_support::CSippProcess::Installed())
    {
        GTEST_SKIP() << "kamailio or sipp is missing";
    }
    const std::string strProgram = KV_PROGRAM;
    platform::SWavAudio stRing;
    ASSERT_TRUE(platform::CWavFile::Read(strProgram.substr(0, strProgram.rfind('/')) + "/sounds/Default.wav", stRing));
    const std::string strRaw = m_dir.Path() + "/out.raw";
    const std::string strConf = m_dir.Path() + "/asound.conf";
    std::ofstream(strConf) << "pcm.default {\n    type file\n    slave.pcm \"kv_null\"\n    file \"" << strRaw
                           << "\"\n    format \"raw\"\n}\npcm.kv_null {\n    type null\n}\n";
    m_kamailio.SetRelayPort(test_support::FreePort(SOCK_DGRAM));
    ASSERT_NO_FATAL_FAILURE(StartKamailio());
    ASSERT_NO_FATAL_FAILURE(WriteSettings(m_port.GetPort(), 0));
    ASSERT_NO_FATAL_FAILURE(Start({"ALSA_CONFIG_PATH=" + strConf}, "--headless"));
    ASSERT_TRUE(Registered()) << Err() << SipTrace();
    // Nothing rings yet: the device is not held.
    struct stat stFile;
    EXPECT_NE(0, stat(strRaw.c_str(), &stFile));
    test_support::CSippProcess caller;
    caller.DiscardFolder();
    ASSERT_TRUE(caller.Start("-sf " + std::string(KV_TEST_DATA) +
                                 "/sip/sipp/zevcall-uac-ring-until-ended.xml 127.0.0.1:" +
                                 std::to_string(m_port.GetPort()) + " -s alice -m 1",
                             "program-ring", 60));
    // A second of the ring at the device's 16 kHz, taken as it is (each new play starts the file
    // anew).
    std::string strPlayed;
    EXPECT_TRUE(WaitFor(
        [&] {
            strPlayed = ReadWholeFile(strRaw);
            return strPlayed.size() >= 32000;
        },
        nSTEP_S))
        << Err() << SipTrace();
    EXPECT_EQ(0, Stop()) << Err();
    EXPECT_TRUE(caller.Passed(10)) << caller.Messages();
    // The first warble, brought to 16 kHz as the player does (linear interpolation).
    std::vector<int16_t> vecWarble;
    for (size_t u = 0; u < stRing.uRate * 4 / 10 && u + 1 < stRing.vecSamples.size(); ++u)
    {
        vecWarble.push_back(stRing.vecSamples[u]);
        vecWarble.push_back(static_cast<int16_t>((stRing.vecSamples[u] + stRing.vecSamples[u + 1]) / 2));
    }
    std::vector<int16_t> vecPlayed(strPlayed.size() / 2);
    std::copy(strPlayed.data(), strPlayed.data() + vecPlayed.size() * 2, reinterpret_cast<char*>(vecPlayed.data()));
    EXPECT_GE(test_support::BestCorrelation(vecWarble, vecPlayed), 0.9);
}

// The battery's state and level reach the trace once, 15 s after the launch.
TEST_F(ShellProgram, TheBatteryLineIsTracedFifteenSecondsAfterTheLaunch)
{
    if (!CKamailioRegistrar::Installed())
    {
        GTEST_SKIP() << "kamailio is missing";
    }
    ASSERT_NO_FATAL_FAILURE(StartKamailio());
    ASSERT_NO_FATAL_FAILURE(WriteSettings(m_port.GetPort(), 0, false, "/Q7KZevClient/Battery"));
    const auto tStart = std::chrono::steady_clock::now();
    ASSERT_NO_FATAL_FAILURE(Start({}, "--headless"));
    EXPECT_TRUE(WaitFor([&] { return Log().find("Battery level:") != std::string::npos; }, nSTEP_S)) << Err();
    // Never earlier; how much later depends on the machine's load.
    EXPECT_GE(std::chrono::steady_clock::now() - tStart, std::chrono::seconds(15));
    EXPECT_EQ(0, Stop()) << Err();
    const std::string strLog = Log();
    const size_t uLevel = strLog.find("Battery level:");
    ASSERT_NE(std::string::npos, uLevel) << strLog;
    EXPECT_EQ(std::string::npos, strLog.find("Battery level:", uLevel + 1)) << strLog;
    const size_t uState = strLog.rfind("\nState: ", uLevel) + 1;
    ASSERT_NE(0u, uState) << strLog;
    const std::string strState = strLog.substr(uState + 7, strLog.find_first_of("\r\n", uState) - uState - 7);
    EXPECT_TRUE(strState == "Plugged" || strState == "Unplugged") << strState;
}

// Three calls cancelled while they ring, through Kamailio: three missed calls not yet seen, kept
// in the user defaults as the Recents tab's count, and still there after the program has ended.
TEST_F(ShellProgram, ThreeCallsCancelledWhileRingingAreThreeUnseenMissedCallsInTheDefaults)
{
    if (!CKamailioRegistrar::Installed() || !test_support::CSippProcess::Installed())
    {
        GTEST_SKIP() << "kamailio or sipp is missing";
    }
    m_kamailio.SetRelayPort(test_support::FreePort(SOCK_DGRAM));
    ASSERT_NO_FATAL_FAILURE(StartKamailio());
    ASSERT_NO_FATAL_FAILURE(WriteSettings(m_port.GetPort(), 0));
    ASSERT_NO_FATAL_FAILURE(Start({}, "--headless"));
    ASSERT_TRUE(Registered()) << Err() << SipTrace();

    const std::string strScenario = m_dir.Path() + "/ring-cancel.xml";
    std::ofstream(strScenario) << test_support::FilledScenario(
        std::string(KV_TEST_DATA) + "/sip/sipp/zevcall-uac-ring-cancel.xml",
        {{"@user@", "alice"}, {"@caller@", "bob"}, {"@name@", "Bob"}, {"@ring_ms@", "300"}});
    // One call at a time: each rings alone and is cancelled.
    test_support::CSippProcess caller;
    ASSERT_TRUE(caller.Start("-sf " + strScenario + " 127.0.0.1:" + std::to_string(m_port.GetPort()) + " -m 3 -l 1",
                             "program-missed", 60));
    EXPECT_TRUE(caller.Passed(nSTEP_S)) << caller.Messages() << SipTrace() << Err();
    const std::string strDefaults = m_strFolder + "UserDefaults.txt";
    EXPECT_TRUE(
        WaitFor([&] { return ReadWholeFile(strDefaults).find("i num_recents 3\n") != std::string::npos; }, nSTEP_S))
        << ReadWholeFile(strDefaults) << Err();
    EXPECT_EQ(0, Stop()) << Err();
    EXPECT_NE(std::string::npos, ReadWholeFile(strDefaults).find("i num_recents 3\n")) << ReadWholeFile(strDefaults);
}
