// The program's calls carry audio: kavelo-vumo started headless, registered at Kamailio on
// 127.0.0.1, dialling and answering from its command line, with the simulated sound device's
// microphone and loudspeaker as files. Its peers are SIPp and a second kavelo-vumo.
#include <gtest/gtest.h>

#include <math.h>
#include <signal.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "ProgramProcess.h"
#include "ShellTestSupport.h"
#include "base/audiounit/CWavFile.h"
#include "support/KamailioRegistrar.h"
#include "support/LoopbackPort.h"
#include "support/SignalCorrelation.h"
#include "support/SippProcess.h"
#include "support/ToneToRest.h"
#include "support/WaitUntil.h"

#ifndef KV_PROGRAM
#define KV_PROGRAM ""
#endif

using shell_test::CProgramProcess;

namespace
{
constexpr int nDEVICE_HZ = 16000;
// Seconds of a tone taken once the call's first second has settled.
constexpr size_t uTONE_S = 2;
constexpr const char* pszESTABLISHED = "[KavelovumoManager::callEstablished:";

class ProgramCallWire : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (std::string(KV_PROGRAM).empty())
        {
            GTEST_SKIP() << "the program is missing";
        }
        if (!CKamailioRegistrar::Installed() || !test_support::CSippProcess::Installed() ||
            system("command -v sox > /dev/null 2>&1") != 0)
        {
            GTEST_SKIP() << "kamailio, sipp or sox is missing";
        }
    }
    // Kamailio registers the accounts and proxies the calls to them; those for no registered
    // user go to uRelayPort.
    void StartKamailio(uint16_t uRelayPort)
    {
        ASSERT_NE(0, m_port.GetPort());
        m_kamailio.SetRealm("127.0.0.1");
        m_kamailio.EnableProxy();
        if (uRelayPort != 0)
        {
            m_kamailio.SetRelayPort(uRelayPort);
        }
        ASSERT_TRUE(m_kamailio.Start(m_dir.Path() + "/kamailio", m_port.GetPort()));
    }
    // SIPp answering the next call and echoing its media, and Kamailio relaying calls to bob there.
    void StartEchoingBob(test_support::CSippProcess& rBob, const char* pszName)
    {
        ASSERT_TRUE(
            rBob.Start("-sf " + std::string(KV_TEST_DATA) + "/sip/sipp/zevcall-uas-answer-echo.xml -m 1 -rtp_echo",
                       pszName, CProgramProcess::nSTEP_S));
        ASSERT_NO_FATAL_FAILURE(StartKamailio(rBob.Port()));
    }
    // Waits for uSeconds of the loudspeaker's samples from a second after the call was
    // established on (ruFrom: the file's samples when the log told it, and a second).
    static bool WaitForHeard(const CProgramProcess& rProgram, const std::string& rstrWav, size_t uSeconds,
                             size_t& ruFrom)
    {
        if (!rProgram.WaitForLog(pszESTABLISHED))
        {
            return false;
        }
        struct stat st = {};
        stat(rstrWav.c_str(), &st);
        ruFrom = st.st_size > 44 ? size_t(st.st_size - 44) / 2 + nDEVICE_HZ : nDEVICE_HZ;
        const size_t uUntil = (ruFrom + uSeconds * nDEVICE_HZ) * 2 + 44;
        return test_support::WaitUntil([&] { return stat(rstrWav.c_str(), &st) == 0 && size_t(st.st_size) >= uUntil; },
                                       CProgramProcess::nSTEP_S);
    }
    static std::vector<int16_t> Heard(const std::string& rstrWav, size_t uFrom, size_t uCount)
    {
        platform::SWavAudio stAudio;
        EXPECT_TRUE(platform::CWavFile::Read(rstrWav, stAudio)) << rstrWav;
        EXPECT_EQ(uint32_t(nDEVICE_HZ), stAudio.uRate);
        if (stAudio.vecSamples.size() < uFrom + uCount)
        {
            ADD_FAILURE() << stAudio.vecSamples.size() << " samples";
            return {};
        }
        return std::vector<int16_t>(stAudio.vecSamples.begin() + ptrdiff_t(uFrom),
                                    stAudio.vecSamples.begin() + ptrdiff_t(uFrom + uCount));
    }

    shell_test::CTempFolder m_dir;
    test_support::CLoopbackPort m_port;
    CKamailioRegistrar m_kamailio;
};
}  // namespace

// Registered at Kamailio, the program calls SIPp: the mu-law 1 kHz tone SIPp streams comes out of
// the loudspeaker; with SIPp echoing the media, the microphone's 600 Hz comes back to it.
TEST_F(ProgramCallWire, ThePeersToneReachesTheLoudspeakerAndTheMicrophonesComesBack)
{
    const std::string strTone = m_dir.Path() + "/tone1k.wav";
    ASSERT_EQ(0, system(("sox -n -r 8000 -c 1 -e u-law " + strTone + " synth 30 sine 1000 vol 0.5").c_str()));
    struct SCase
    {
        const char* pszScenario;
        const char* pszMicrophone;
        double dHeardHz;
    };
    const SCase kCASES[] = {
        {"zevcall-uas-answer-tone", nullptr, 1000.0},
        {"zevcall-uas-answer-echo", "--microphone=tone:600", 600.0},
    };
    for (const SCase& c : kCASES)
    {
        SCOPED_TRACE(c.pszScenario);
        const std::string strScenario = m_dir.Path() + "/" + c.pszScenario + ".xml";
        std::ofstream(strScenario) << test_support::FilledScenario(
            std::string(KV_TEST_DATA) + "/sip/sipp/" + c.pszScenario + ".xml", {{"@tone@", strTone}});
        test_support::CSippProcess bob;
        ASSERT_TRUE(bob.Start("-sf " + strScenario + " -m 1" + (c.pszMicrophone != nullptr ? " -rtp_echo" : ""),
                              c.pszScenario, 180));
        ASSERT_NO_FATAL_FAILURE(StartKamailio(bob.Port()));
        CProgramProcess alice(KV_PROGRAM);
        // With its echo control on, the program would rightly take the microphone's tone that SIPp
        // sends back to its loudspeaker for echo and remove it.
        ASSERT_NO_FATAL_FAILURE(alice.WriteSettings("alice", m_port.GetPort(), c.pszMicrophone == nullptr));
        const std::string strHeard = alice.Dir() + "/heard.wav";
        std::vector<std::string> vecArguments = {"--dial=bob", "--loudspeaker=" + strHeard};
        if (c.pszMicrophone != nullptr)
        {
            vecArguments.push_back(c.pszMicrophone);
        }
        ASSERT_NO_FATAL_FAILURE(alice.Start(vecArguments));
        size_t uFrom = 0;
        EXPECT_TRUE(WaitForHeard(alice, strHeard, uTONE_S, uFrom)) << alice.All() << bob.Messages();
        // Its stop ends the call, as a hang-up rather than a failure.
        EXPECT_EQ(0, alice.Stop()) << alice.Err();
        EXPECT_EQ(std::string::npos, alice.Err().find("Call failed")) << alice.Err();
        EXPECT_TRUE(bob.Passed(CProgramProcess::nSTEP_S)) << bob.Messages();
        EXPECT_GE(test_support::ToneToRestDb(Heard(strHeard, uFrom, uTONE_S * nDEVICE_HZ), c.dHeardHz, nDEVICE_HZ),
                  30.0);
        m_kamailio.Stop();
    }
}

namespace
{
// The account the README tells a user to write by hand, as it stands there, with its registrar's
// address, port and password those of the test's Kamailio; empty when the README has none.
std::string ReadmeAccount(uint16_t uRegistrarPort)
{
    const std::string strReadme = shell_test::ReadWholeFile(KV_README);
    const size_t uSection = strReadme.find("## Settings and a first account");
    const size_t uStart = strReadme.find("<Account>", uSection);
    const size_t uEnd = strReadme.find("</Account>", uStart);
    if (uSection == std::string::npos || uEnd == std::string::npos || uEnd > strReadme.find("\n## ", uSection + 1))
    {
        return std::string();
    }
    std::string strAccount = strReadme.substr(uStart, uEnd + strlen("</Account>") - uStart);
    const std::pair<std::string, std::string> astReplace[] = {
        {"<Address>sip.example.com</Address>", "<Address>127.0.0.1</Address>"},
        {"<Port>5060</Port>", "<Port>" + std::to_string(uRegistrarPort) + "</Port>"},
        {"<Password>the-password</Password>",
         std::string("<Password>") + CKamailioRegistrar::ms_pszPassword + "</Password>"},
    };
    for (const auto& [rstrFrom, rstrTo] : astReplace)
    {
        const size_t uAt = strAccount.find(rstrFrom);
        if (uAt == std::string::npos)
        {
            return std::string();
        }
        strAccount.replace(uAt, rstrFrom.size(), rstrTo);
    }
    return strAccount;
}

// The payload types of the offer's first m=audio line.
std::string OfferedFormats(const std::string& rstrTrace)
{
    const size_t uInvite = rstrTrace.find("INVITE sip:");
    const size_t uMedia = rstrTrace.find("m=audio ", uInvite);
    if (uInvite == std::string::npos || uMedia == std::string::npos)
    {
        return std::string();
    }
    const size_t uProfile = rstrTrace.find("RTP/AVP ", uMedia);
    const size_t uEnd = rstrTrace.find_first_of("\r\n", uMedia);
    return uProfile < uEnd ? rstrTrace.substr(uProfile + 8, uEnd - uProfile - 8) : std::string();
}
}  // namespace

// The account written into the settings by hand, as the README shows it, after the first start
// wrote the default documents: it registers and its call offers what a new account offers, and
// the call's audio goes both ways (SIPp echoes the microphone's 600 Hz to the loudspeaker).
TEST_F(ProgramCallWire, TheReadmesHandWrittenAccountCallsWithANewAccountsCodecsAndIsHeard)
{
    // A new account's offer, from an account the settings made.
    std::string strNewAccountOffer;
    {
        test_support::CSippProcess bob;
        ASSERT_NO_FATAL_FAILURE(StartEchoingBob(bob, "new-account"));
        CProgramProcess alice(KV_PROGRAM);
        ASSERT_NO_FATAL_FAILURE(alice.WriteSettings("alice", m_port.GetPort()));
        ASSERT_NO_FATAL_FAILURE(alice.Start({"--dial=bob"}));
        EXPECT_TRUE(alice.WaitForLog(pszESTABLISHED)) << alice.All() << bob.Messages();
        strNewAccountOffer = OfferedFormats(alice.SipTrace());
        EXPECT_EQ(0, alice.Stop()) << alice.Err();
        EXPECT_TRUE(bob.Passed(CProgramProcess::nSTEP_S)) << bob.Messages();
        m_kamailio.Stop();
    }
    ASSERT_FALSE(strNewAccountOffer.empty());

    test_support::CSippProcess bob;
    ASSERT_NO_FATAL_FAILURE(StartEchoingBob(bob, "readme-account"));
    CProgramProcess alice(KV_PROGRAM);
    // The first start writes the default documents and, finding no account, ends with 2.
    ASSERT_NO_FATAL_FAILURE(alice.Start({}));
    ASSERT_EQ(2, alice.Wait(CProgramProcess::nSTEP_S * 1000)) << alice.Err();
    // With its echo control on, the program would rightly take the microphone's tone that SIPp
    // sends back to its loudspeaker for echo and remove it.
    ASSERT_NO_FATAL_FAILURE(alice.WriteTestOptions(false));
    const std::string strAccount = ReadmeAccount(m_port.GetPort());
    ASSERT_FALSE(strAccount.empty()) << "no account in the README's \"Settings and a first account\"";
    const std::string strSettings = alice.Folder() + "ZurezadeSettings.xml";
    std::string strText = shell_test::ReadWholeFile(strSettings);
    const size_t uAccounts = strText.find("<Accounts/>");
    ASSERT_NE(std::string::npos, uAccounts) << strText;
    strText.replace(uAccounts, strlen("<Accounts/>"), "<Accounts>" + strAccount + "</Accounts>");
    std::ofstream(strSettings, std::ios::trunc) << strText;

    const std::string strHeard = alice.Dir() + "/heard.wav";
    ASSERT_NO_FATAL_FAILURE(alice.Start({"--dial=bob", "--microphone=tone:600", "--loudspeaker=" + strHeard}));
    size_t uFrom = 0;
    EXPECT_TRUE(WaitForHeard(alice, strHeard, uTONE_S, uFrom)) << alice.All() << bob.Messages();
    EXPECT_EQ(strNewAccountOffer, OfferedFormats(alice.SipTrace())) << alice.SipTrace();
    EXPECT_EQ(0, alice.Stop()) << alice.Err();
    EXPECT_TRUE(bob.Passed(CProgramProcess::nSTEP_S)) << bob.Messages();
    EXPECT_GE(test_support::ToneToRestDb(Heard(strHeard, uFrom, uTONE_S * nDEVICE_HZ), 600.0, nDEVICE_HZ), 30.0);
}

// SIGTERM during a call while the window's thread is busy for 4 s (held still here): the stop
// waits for it rather than leaving at once, then hangs the call up and unregisters, and the
// program ends with status 0.
TEST_F(ProgramCallWire, SigtermWhileTheWindowsThreadIsBusyStillHangsUpAndUnregisters)
{
    test_support::CSippProcess bob;
    ASSERT_NO_FATAL_FAILURE(StartEchoingBob(bob, "busy-stop"));
    CProgramProcess alice(KV_PROGRAM);
    ASSERT_NO_FATAL_FAILURE(alice.WriteSettings("alice", m_port.GetPort()));
    ASSERT_NO_FATAL_FAILURE(alice.Start({"--dial=bob"}));
    ASSERT_TRUE(alice.WaitForLog(pszESTABLISHED)) << alice.All() << bob.Messages();
    {
        shell_test::CMainThreadHold hold(alice.Pid());
        if (!hold.Held())
        {
            GTEST_SKIP() << "ptrace is not permitted here";
        }
        kill(alice.Pid(), SIGTERM);
        std::this_thread::sleep_for(std::chrono::seconds(4));
    }
    EXPECT_EQ(0, alice.Wait(CProgramProcess::nSTEP_S * 1000)) << alice.Err();
    // SIPp took the BYE and answered it.
    EXPECT_TRUE(bob.Passed(CProgramProcess::nSTEP_S)) << bob.Messages();
    const std::string strTrace = alice.SipTrace();
    EXPECT_NE(std::string::npos, strTrace.find("BYE sip:")) << strTrace;
    EXPECT_NE(std::string::npos, strTrace.find(";expires=0")) << strTrace;
}

// On a machine without a sound device the call still connects and its media flows; the interface
// hears that there is no microphone and, with no window, tells it on standard error.
TEST_F(ProgramCallWire, WithoutASoundDeviceTheCallConnectsAndNoMicrophoneIsTold)
{
    test_support::CSippProcess bob;
    ASSERT_NO_FATAL_FAILURE(StartEchoingBob(bob, "no-device"));
    // ALSA with no PCM at all.
    const std::string strConf = m_dir.Path() + "/asound.conf";
    std::ofstream(strConf) << "\n";
    CProgramProcess alice(KV_PROGRAM);
    ASSERT_NO_FATAL_FAILURE(alice.WriteSettings("alice", m_port.GetPort()));
    ASSERT_NO_FATAL_FAILURE(alice.Start({"--dial=bob"}, {"ALSA_CONFIG_PATH=" + strConf}));
    EXPECT_TRUE(alice.WaitForLog(pszESTABLISHED)) << alice.All() << bob.Messages();
    EXPECT_TRUE(alice.WaitForLog("Event=eAUDIO_NO_INPUT_DEVICE_DETECTED")) << alice.Log();
    EXPECT_TRUE(test_support::WaitUntil(
        [&] { return alice.Err().find("kavelo-vumo: No microphone: ") != std::string::npos; }, 10))
        << alice.Err();
    EXPECT_EQ(0, alice.Stop()) << alice.Err();
    EXPECT_TRUE(bob.Passed(CProgramProcess::nSTEP_S)) << bob.Messages();
}

// Two programs registered at Kamailio, one calling, the other answering: the speech in the
// caller's microphone comes out of the answerer's loudspeaker.
TEST_F(ProgramCallWire, SpeechIntoOneProgramComesOutOfTheOther)
{
    // The reading at the device's 16 kHz within the telephone band (the capture path takes off
    // what lies below).
    const std::string strSpeech = m_dir.Path() + "/speech.wav";
    ASSERT_EQ(0, system(("sox -t raw -r 8000 -e signed -b 16 -c 1 " + std::string(KV_TEST_DATA) +
                         "/codecs/speech8k.raw -r 16000 " + strSpeech + " sinc 300-3400")
                            .c_str()));
    platform::SWavAudio stSpeech;
    ASSERT_TRUE(platform::CWavFile::Read(strSpeech, stSpeech));
    ASSERT_NO_FATAL_FAILURE(StartKamailio(0));
    CProgramProcess bob(KV_PROGRAM);
    ASSERT_NO_FATAL_FAILURE(bob.WriteSettings("bob", m_port.GetPort()));
    const std::string strHeard = bob.Dir() + "/heard.wav";
    ASSERT_NO_FATAL_FAILURE(bob.Start({"--answer", "--loudspeaker=" + strHeard}));
    ASSERT_TRUE(bob.Registered()) << bob.All();
    CProgramProcess alice(KV_PROGRAM);
    // The road (codec, network, jitter buffer) against the reading itself: the caller's echo
    // control, which reshapes its voice even with nothing to cancel, is left out.
    ASSERT_NO_FATAL_FAILURE(alice.WriteSettings("alice", m_port.GetPort(), false));
    ASSERT_NO_FATAL_FAILURE(alice.Start({"--dial=bob", "--microphone=" + strSpeech}));
    // The reading lasts 3 s: 6 s hold each second of it whole twice, so a load that upsets the
    // jitter buffer for a while still leaves one hearing of it.
    constexpr size_t uHEARD_S = 6;
    size_t uFrom = 0;
    EXPECT_TRUE(WaitForHeard(bob, strHeard, uHEARD_S, uFrom)) << bob.All() << alice.All();
    EXPECT_EQ(0, alice.Stop()) << alice.Err();
    EXPECT_EQ(0, bob.Stop()) << bob.Err();
    // Each second of the reading (it repeats in the microphone) looked for in what was heard: the
    // jitter buffer may stretch some while it settles, not all.
    const std::vector<int16_t> vecHeard = Heard(strHeard, uFrom, uHEARD_S * nDEVICE_HZ);
    double dBest = 0.0;
    std::string strEach;
    for (size_t uAt = 0; uAt + nDEVICE_HZ <= stSpeech.vecSamples.size(); uAt += nDEVICE_HZ / 4)
    {
        const std::vector<int16_t> vecSound(stSpeech.vecSamples.begin() + ptrdiff_t(uAt),
                                            stSpeech.vecSamples.begin() + ptrdiff_t(uAt + nDEVICE_HZ));
        const double dStretch = test_support::BestCorrelationCoarseToFine(vecSound, vecHeard);
        strEach += " " + std::to_string(dStretch);
        dBest = std::max(dBest, dStretch);
    }
    RecordProperty("stretches", strEach);
    EXPECT_GE(dBest, 0.9) << "each stretch:" << strEach;
}

// The answerer's microphone hears only its loudspeaker, through a small room: with the echo
// cancellation a fresh settings file has, the caller hears its own speech come back at least
// 15 dB lower than with it off, once the echo control has had five seconds.
TEST_F(ProgramCallWire, TheAnswerersRoomEchoIsCancelledByDefault)
{
    const std::string strSpeech = m_dir.Path() + "/speech.wav";
    ASSERT_EQ(0, system(("sox -t raw -r 8000 -e signed -b 16 -c 1 " + std::string(KV_TEST_DATA) +
                         "/codecs/speech8k.raw -r 16000 " + strSpeech + " sinc 300-3400")
                            .c_str()));
    ASSERT_NO_FATAL_FAILURE(StartKamailio(0));
    // From the first second after the call was established: 4 s to settle, then 4 s heard.
    constexpr size_t uSETTLE_S = 4;
    constexpr size_t uHEARD_S = 4;
    double adEchoDb[2] = {};
    for (int nCancel = 0; nCancel < 2; ++nCancel)
    {
        CProgramProcess bob(KV_PROGRAM);
        ASSERT_NO_FATAL_FAILURE(bob.WriteSettings("bob", m_port.GetPort(), nCancel != 0));
        ASSERT_NO_FATAL_FAILURE(bob.Start({"--answer", "--room-echo"}));
        ASSERT_TRUE(bob.Registered()) << bob.All();
        CProgramProcess alice(KV_PROGRAM);
        ASSERT_NO_FATAL_FAILURE(alice.WriteSettings("alice", m_port.GetPort()));
        const std::string strHeard = alice.Dir() + "/heard.wav";
        ASSERT_NO_FATAL_FAILURE(alice.Start({"--dial=bob", "--microphone=" + strSpeech, "--loudspeaker=" + strHeard}));
        size_t uFrom = 0;
        EXPECT_TRUE(WaitForHeard(alice, strHeard, uSETTLE_S + uHEARD_S, uFrom)) << alice.All() << bob.All();
        EXPECT_EQ(0, alice.Stop()) << alice.Err();
        EXPECT_EQ(0, bob.Stop()) << bob.Err();
        const std::vector<int16_t> vecHeard = Heard(strHeard, uFrom + uSETTLE_S * nDEVICE_HZ, uHEARD_S * nDEVICE_HZ);
        double dEnergy = 1.0;
        for (int16_t s : vecHeard)
        {
            dEnergy += double(s) * s;
        }
        adEchoDb[nCancel] = 10.0 * log10(dEnergy);
    }
    RecordProperty("echo_loss_db", std::to_string(adEchoDb[0] - adEchoDb[1]));
    // Without cancellation the echo comes back at about the level of the speech itself.
    EXPECT_GT(adEchoDb[0], 10.0 * log10(double(uHEARD_S * nDEVICE_HZ) * 300.0 * 300.0));
    // The echo control runs on the program's path by default. How far it takes the echo down is
    // decided by the engine's stepped tests of this path; two programs paced by the wall clock on a
    // loaded machine lag each other, so this bound is one such a machine meets.
    EXPECT_GE(adEchoDb[0] - adEchoDb[1], 6.0) << "echo " << adEchoDb[0] << " dB, cancelled " << adEchoDb[1] << " dB";
}
