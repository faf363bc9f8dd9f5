// Which outside party a call through the engine hears and sends its microphone to, as a user runs
// it: the facade, registered at Kamailio on 127.0.0.1, calls a SIPp callee whose answer puts its
// media at a public address (203.0.113.5), or at a private one (10.1.2.3) while it sends from
// 203.0.113.5 as from behind NAT. From the answer on, before the callee, a stranger on
// 198.51.100.7 streams PCMU of one SSRC in sequence, 50 packets a second, to the call's media
// port, as a spray of a predictable port would. The callee and the stranger play tones of their
// own; the loudspeaker is the simulated sound device's, its microphone a tone of a third
// frequency. All in a network namespace of the test's own.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "EngineTestSupport.h"
#include "Framework/Cap/CMarshaler.h"
#include "ZevEngine/Config/CZezuzAccountSettings.h"
#include "ZevEngine/Config/CZezuzSettings.h"
#include "ZevEngine/ZevEngine/CSipNetworkController.h"
#include "ZevEngine/ZevEngine/CZevClientManager.h"
#include "platform/audiosession/CDarwinCoreAudioSessionHandler.h"
#include "support/KamailioRegistrar.h"
#include "support/LoopbackPort.h"
#include "support/OwnNetworkNamespace.h"
#include "support/SippProcess.h"
#include "support/ToneToRest.h"

// Named, not anonymous: the folder's files share unity batches.
namespace facade_media_stranger
{
using namespace engine_test;
typedef CZevClientManager CEventSource;
typedef std::chrono::steady_clock CClock;

const char* const g_pszPUBLIC_PEER = "203.0.113.5";
const char* const g_pszSTRANGER = "198.51.100.7";
// What a callee behind NAT announces; local here, with nothing sent from it.
const char* const g_pszPRIVATE = "10.1.2.3";

// A veth pair where the kernel has one, else the loopback, carries every address above.
const char* const g_pszNAMESPACE_SETUP =
    "if ip link add v0 type veth peer name v1 2>/dev/null; then ip link set v0 up && ip link set v1 up && D=v0; "
    "else D=lo; fi && for a in 203.0.113.5 198.51.100.7 10.1.2.3; do ip addr add $a/32 dev $D; done";

const double g_dPEER_HZ = 1000.0;
const double g_dSTRANGER_HZ = 1700.0;
const double g_dMICROPHONE_HZ = 400.0;
// The device's rate, and the loudspeaker windows judged one by one (100 ms).
const int g_nRATE = 16000;
const size_t g_uWINDOW = 1600;

// Runs the current test again in a network namespace of its own and checks that run; false
// without a namespace here.
bool RunInOwnNamespace()
{
    const ::testing::TestInfo* pInfo = ::testing::UnitTest::GetInstance()->current_test_info();
    int nStatus = -1;
    std::string strOutput;
    if (!test_support::RunInOwnNetworkNamespace(std::string(pInfo->test_suite_name()) + "." + pInfo->name(), nStatus,
                                                strOutput, g_pszNAMESPACE_SETUP))
    {
        return false;
    }
    EXPECT_EQ(0, nStatus) << strOutput;
    EXPECT_NE(std::string::npos, strOutput.find("[  PASSED  ] 1 test")) << strOutput;
    return true;
}

// A party of the call's media on an address of its own: it streams a mu-law tone as PCMU of one
// SSRC in sequence, a packet each 20 ms, and counts the datagrams the call sends it.
class CMediaParty
{
public:
    CMediaParty(const char* pszAddress, uint32_t uSsrc, std::string strTone)
        : m_uSsrc(uSsrc), m_strTone(std::move(strTone))
    {
        m_nFd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in stAddr = {};
        stAddr.sin_family = AF_INET;
        inet_pton(AF_INET, pszAddress, &stAddr.sin_addr);
        socklen_t uLen = sizeof(stAddr);
        if (m_nFd >= 0 && bind(m_nFd, reinterpret_cast<sockaddr*>(&stAddr), sizeof(stAddr)) == 0 &&
            getsockname(m_nFd, reinterpret_cast<sockaddr*>(&stAddr), &uLen) == 0)
        {
            m_uPort = ntohs(stAddr.sin_port);
        }
    }
    ~CMediaParty()
    {
        if (m_nFd >= 0)
        {
            close(m_nFd);
        }
    }
    CMediaParty(const CMediaParty&) = delete;
    CMediaParty& operator=(const CMediaParty&) = delete;

    bool Ready() const { return m_uPort != 0 && m_strTone.size() >= 160; }
    uint16_t Port() const { return m_uPort; }

    // Sends every packet due by tNow of a stream from tStart until tStop, catching up after a late
    // tick as a sender paced by its own clock does; nothing in the pause (its sequence goes on).
    void SendDue(CClock::time_point tNow, CClock::time_point tStart, CClock::time_point tStop, const sockaddr_in& rTo)
    {
        for (CClock::time_point t = tStart + std::chrono::milliseconds(20 * m_uFrames); t <= tNow && t < tStop;
             t += std::chrono::milliseconds(20), ++m_uFrames)
        {
            if (t >= m_tPauseFrom && t < m_tPauseTo)
            {
                continue;
            }
            uint8_t au[12 + 160] = {0x80, 0};
            const uint16_t uSeq = static_cast<uint16_t>(4000 + m_uSent);
            const uint32_t uStamp = 160 * m_uFrames;
            au[2] = static_cast<uint8_t>(uSeq >> 8);
            au[3] = static_cast<uint8_t>(uSeq);
            for (int i = 0; i < 4; ++i)
            {
                au[4 + i] = static_cast<uint8_t>(uStamp >> (24 - 8 * i));
                au[8 + i] = static_cast<uint8_t>(m_uSsrc >> (24 - 8 * i));
            }
            const size_t uOffset = (160 * m_uSent) % (m_strTone.size() - m_strTone.size() % 160);
            memcpy(au + 12, m_strTone.data() + uOffset, 160);
            sendto(m_nFd, au, sizeof(au), 0, reinterpret_cast<const sockaddr*>(&rTo), sizeof(rTo));
            ++m_uSent;
            m_nLastSentMs = CallMs(t);
        }
    }
    // Reads what came by now; nCallMs is the call's time.
    void Receive(int nCallMs)
    {
        uint8_t au[2048];
        while (recv(m_nFd, au, sizeof(au), 0) > 0)
        {
            ++m_uGot;
            m_nFirstGotMs = m_nFirstGotMs < 0 ? nCallMs : m_nFirstGotMs;
        }
    }

    // The answer, from which the call's ms are counted; set before the first send.
    CClock::time_point m_tCallStart;
    CClock::time_point m_tPauseFrom = CClock::time_point::max();
    CClock::time_point m_tPauseTo = CClock::time_point::max();
    unsigned m_uGot = 0;
    int m_nFirstGotMs = -1;
    int m_nLastSentMs = -1;

private:
    int CallMs(CClock::time_point t) const
    {
        return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(t - m_tCallStart).count());
    }

    int m_nFd = -1;
    uint16_t m_uPort = 0;
    uint32_t m_uSsrc;
    std::string m_strTone;
    unsigned m_uSent = 0;
    unsigned m_uFrames = 0;  // sent or paused
};

// One call: the callee announces m_pszAnnounced and sends from m_pszPeer from m_nPeerStartMs, the
// stranger from m_nStrangerStartMs to m_nStrangerStopMs (-1: never). Times are ms from the
// answer.
struct SScenario
{
    const char* m_pszAnnounced;
    const char* m_pszPeer;
    int m_nPeerStartMs;
    int m_nStrangerStopMs;
    int m_nCallMs;
    // The call's time from which the loudspeaker must carry the callee's tone in every window.
    int m_nHeardFromMs;
    int m_nStrangerStartMs = 0;
    // The callee is silent from here to m_nPeerResumeMs (-1: never).
    int m_nPeerPauseMs = -1;
    int m_nPeerResumeMs = -1;
};

struct SOutcome
{
    bool m_bRan = false;
    // The loudspeaker from the answer on; the index of the first sample taken at m_nHeardFromMs.
    std::vector<int16_t> m_vecHeard;
    size_t m_uHeardFrom = 0;
    unsigned m_uPeerGot = 0;
    int m_nPeerFirstGotMs = -1;
    unsigned m_uStrangerGot = 0;
    unsigned m_uStrangerGotByHeardFrom = 0;
    int m_nStrangerLastSentMs = -1;
};

// The tone-to-rest ratio of each 100 ms window of the loudspeaker from uFrom on, in dB.
std::vector<double> WindowRatios(const std::vector<int16_t>& rvecHeard, size_t uFrom, double dHz)
{
    std::vector<double> vec;
    for (size_t u = uFrom; u + g_uWINDOW <= rvecHeard.size(); u += g_uWINDOW)
    {
        const std::vector<int16_t> vecWindow(rvecHeard.begin() + static_cast<long>(u),
                                             rvecHeard.begin() + static_cast<long>(u + g_uWINDOW));
        vec.push_back(test_support::ToneToRestDb(vecWindow, dHz, g_nRATE));
    }
    return vec;
}

// Ratios rounded to whole dB (-99 at the least), for a failure's message.
std::string Listed(const std::vector<double>& rvec)
{
    std::ostringstream text;
    for (double d : rvec)
    {
        text << std::lround(std::max(d, -99.0)) << " ";
    }
    return text.str();
}

class FacadeMediaStranger : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (system("command -v sipp > /dev/null 2>&1") != 0 || !CKamailioRegistrar::Installed() ||
            system("command -v sox > /dev/null 2>&1") != 0)
        {
            GTEST_SKIP() << "sipp, kamailio or sox is not installed";
        }
        if (!test_support::InOwnNetworkNamespace() && !RunInOwnNamespace())
        {
            GTEST_SKIP() << "no network namespace of our own here";
        }
        CDarwinCoreAudioSessionHandler::Instance()->ReportAudioInputAvailable(true);
    }
    void TearDown() override
    {
        if (m_pFacade != nullptr)
        {
            m_pFacade->StopEngineA();
            EXPECT_TRUE(WaitFor(
                [&] {
                    Drain();
                    return m_bFinalized;
                },
                10000));
            m_pFacade->Finalize();
            m_pFacade = nullptr;
            // A stop the guard cut short still ends before the next test starts an engine.
            EXPECT_TRUE(WaitForFacadeGone()) << "the engine did not end";
        }
        m_kamailio.Stop();
        platform::CSimulatedAudioDevice& rDevice = *SoundDevice();
        rDevice.SetInputSilence();
        rDevice.SetOutputDiscard();
        rDevice.SetMode(platform::CSimulatedAudioDevice::eMODE_STEP);
    }

    // Kamailio relays what is not for a registered user to uRelayPort (SIPp), and the engine
    // registers alice there with settings as a fresh file has them.
    void StartEngine(uint16_t uRelayPort)
    {
        ASSERT_TRUE(m_kamailio.StartRelaying(m_dir.Path() + "/kamailio", m_port.GetPort(), uRelayPort));
        m_pFacade = new CZevClientManager();
        ASSERT_EQ(resS_OK, m_pFacade->Initialize("Kavelo-vumo/test", false, m_dir.Path().c_str(), &m_sink));
        CZezuzAccountSettings* pAccount = m_pFacade->GetSettings()->AddAndCommitAccount();
        pAccount->SetUsername("alice");
        pAccount->SetPassword(CKamailioRegistrar::ms_pszPassword);
        pAccount->SetRegistrarAddress("127.0.0.1");
        pAccount->SetRegistrarPort(m_port.GetPort());
        const uint16_t uSip = test_support::FreePort(SOCK_DGRAM);
        pAccount->SetLocalSipPortRangeStart(uSip);
        pAccount->SetLocalSipPortRangeEnd(uSip);
        const uint16_t uRtp = test_support::FreeUdpRange(20);
        ASSERT_NE(0, uRtp);
        pAccount->SetRtpPorts(uRtp, static_cast<uint16_t>(uRtp + 18));
        pAccount->EnableMwi(false);
        pAccount->Enable(true, true);
        pAccount->Release();
        ASSERT_EQ(resS_OK, m_pFacade->StartEngine(nullptr));
        m_pFacade->GetIIPhoneReachabilityMgr()->EvUpdateConnectionStateA(0, 1);
        ASSERT_TRUE(WaitFor(
            [&] {
                Drain();
                return Find(CEventSource::eREGISTRATION_STATUS, nullptr, 2) != nullptr;
            },
            10000));
        // The call manager learns of the network right after the interface, on the controller's
        // thread: a round trip there (removing a listener it never had) lets that finish.
        m_pFacade->GetNetworkController()->RemoveNetworkControllerMgr(nullptr);
    }

    // Takes every queued engine event.
    void Drain()
    {
        for (CMarshaler* p = m_pFacade != nullptr ? m_pFacade->GetNextEvent() : nullptr; p != nullptr;
             p = m_pFacade->GetNextEvent())
        {
            SFacadeEvent st = TakeFacadeEvent(p);
            m_bFinalized = m_bFinalized || st.uId == CEventSource::eZUREZADE_ENGINE_FINALIZED;
            m_vecEvents.push_back(std::move(st));
        }
    }

    const SFacadeEvent* Find(uint32_t uId, void* pCall = nullptr, int64_t nFirstNumber = -1) const
    {
        for (const SFacadeEvent& r : m_vecEvents)
        {
            if (r.uId == uId && (pCall == nullptr || r.pCall == pCall) &&
                (nFirstNumber < 0 || (!r.vecNumbers.empty() && r.vecNumbers[0] == nFirstNumber)))
            {
                return &r;
            }
        }
        return nullptr;
    }
    bool WaitForEvent(uint32_t uId, void* pCall, int nMs)
    {
        return WaitFor(
            [&] {
                Drain();
                return Find(uId, pCall) != nullptr;
            },
            nMs);
    }

    // A mu-law tone of 10 s as sox writes it.
    std::string Tone(double dHz)
    {
        const std::string strPath = m_dir.Path() + "/tone" + std::to_string(std::lround(dHz)) + ".ul";
        const std::string strCommand =
            "sox -n -r 8000 -c 1 -e u-law -t raw " + strPath + " synth 10 sine " + std::to_string(dHz) + " vol 0.5";
        return system(strCommand.c_str()) == 0 ? ReadFile(strPath) : std::string();
    }

    SOutcome Run(const SScenario& rScenario);
    void PlayCall(const SScenario& rScenario, const sockaddr_in& rCall, CMediaParty& rPeer, CMediaParty& rStranger,
                  SOutcome& rOutcome);

    CTempDir m_dir;
    test_support::CLoopbackPort m_port;
    CKamailioRegistrar m_kamailio;
    CNullSink m_sink;
    CZevClientManager* m_pFacade = nullptr;
    bool m_bFinalized = false;
    std::vector<SFacadeEvent> m_vecEvents;
};

// The address and port of the audio the program offered in the INVITE of that SIPp trace.
bool OfferedMedia(const std::string& rstrTrace, sockaddr_in& rAddr)
{
    const size_t uInvite = rstrTrace.find("INVITE sip:");
    const size_t uConnection = rstrTrace.find("c=IN IP4 ", uInvite);
    const size_t uAudio = rstrTrace.find("m=audio ", uInvite);
    if (uInvite == std::string::npos || uConnection == std::string::npos || uAudio == std::string::npos)
    {
        return false;
    }
    const std::string strAddress =
        rstrTrace.substr(uConnection + 9, rstrTrace.find_first_of("\r\n", uConnection) - uConnection - 9);
    rAddr = {};
    rAddr.sin_family = AF_INET;
    rAddr.sin_port = htons(static_cast<uint16_t>(std::stoul(rstrTrace.substr(uAudio + 8))));
    return inet_pton(AF_INET, strAddress.c_str(), &rAddr.sin_addr) == 1;
}

SOutcome FacadeMediaStranger::Run(const SScenario& rScenario)
{
    SOutcome stOutcome;
    CMediaParty peer(rScenario.m_pszPeer, 0x0BEE0001, Tone(g_dPEER_HZ));
    CMediaParty stranger(g_pszSTRANGER, 0x7A5E0001, Tone(g_dSTRANGER_HZ));
    // Behind NAT the announced port is another host's: held there, so nothing sent to it is lost
    // on the way.
    const bool bNat = std::string(rScenario.m_pszAnnounced) != rScenario.m_pszPeer;
    CMediaParty announced(rScenario.m_pszAnnounced, 0, std::string(160, '\xFF'));
    EXPECT_TRUE(peer.Ready() && stranger.Ready() && announced.Ready());
    if (!peer.Ready() || !stranger.Ready() || !announced.Ready())
    {
        return stOutcome;
    }
    platform::CSimulatedAudioDevice& rDevice = *SoundDevice();
    rDevice.SetMode(platform::CSimulatedAudioDevice::eMODE_PACED);
    rDevice.SetInputTone(g_dMICROPHONE_HZ, 8000);
    test_support::CSippProcess sipp;
    const std::string strMedia =
        "m=audio " + std::to_string(bNat ? announced.Port() : peer.Port()) + " RTP/AVP 0\na=rtpmap:0 PCMU/8000";
    {
        std::ofstream(m_dir.Path() + "/answer.xml")
            << SippScenario("zevcall-uas-answer-sdp",
                            {{"conn", std::string("IN IP4 ") + rScenario.m_pszAnnounced}, {"media", strMedia}});
    }
    EXPECT_TRUE(sipp.Start("-sf " + m_dir.Path() + "/answer.xml -m 1", "stranger"));
    EXPECT_NO_FATAL_FAILURE(StartEngine(sipp.Port()));
    if (m_pFacade == nullptr || ::testing::Test::HasFatalFailure())
    {
        return stOutcome;
    }
    void* pCall = nullptr;
    EXPECT_EQ(resS_OK, m_pFacade->MakeCall(("sip:bob@127.0.0.1:" + std::to_string(sipp.Port())).c_str(), "", pCall,
                                           false, false, false));
    EXPECT_TRUE(WaitForEvent(CEventSource::eCALL_ANSWERED, pCall, 30000)) << sipp.Messages();
    sockaddr_in stCall = {};
    EXPECT_TRUE(OfferedMedia(sipp.Messages(), stCall)) << sipp.Messages();
    if (Find(CEventSource::eCALL_ANSWERED, pCall) != nullptr && stCall.sin_port != 0)
    {
        PlayCall(rScenario, stCall, peer, stranger, stOutcome);
    }
    m_pFacade->TerminateCall(pCall, eCALL_TERMINATED_NORMAL);
    EXPECT_TRUE(WaitForEvent(CEventSource::eCALL_TERMINATED, pCall, 15000)) << sipp.Messages();
    EXPECT_TRUE(sipp.Passed()) << sipp.Messages();
    // The 200 to the BYE has left SIPp: let the engine take it and release the call's media.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return stOutcome;
}

// From the answer on: the stranger and then the callee stream to the call's media port while the
// loudspeaker is recorded, each 10 ms.
void FacadeMediaStranger::PlayCall(const SScenario& rScenario, const sockaddr_in& rCall, CMediaParty& rPeer,
                                   CMediaParty& rStranger, SOutcome& rOutcome)
{
    platform::CSimulatedAudioDevice& rDevice = *SoundDevice();
    rDevice.SetOutputBuffer();
    const CClock::time_point tStart = CClock::now();
    const auto at = [&](int nMs) { return tStart + std::chrono::milliseconds(nMs); };
    const CClock::time_point tStrangerStop =
        rScenario.m_nStrangerStopMs < 0 ? CClock::time_point::max() : at(rScenario.m_nStrangerStopMs);
    rPeer.m_tCallStart = rStranger.m_tCallStart = tStart;
    if (rScenario.m_nPeerPauseMs >= 0)
    {
        rPeer.m_tPauseFrom = at(rScenario.m_nPeerPauseMs);
        rPeer.m_tPauseTo = at(rScenario.m_nPeerResumeMs);
    }
    bool bHeardFromSet = false;
    for (CClock::time_point tNow = tStart; tNow < at(rScenario.m_nCallMs); tNow = CClock::now())
    {
        const int nMs = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(tNow - tStart).count());
        rStranger.SendDue(tNow, at(rScenario.m_nStrangerStartMs), tStrangerStop, rCall);
        rPeer.SendDue(tNow, at(rScenario.m_nPeerStartMs), CClock::time_point::max(), rCall);
        rPeer.Receive(nMs);
        rStranger.Receive(nMs);
        const std::vector<int16_t> vec = rDevice.TakeOutput();
        rOutcome.m_vecHeard.insert(rOutcome.m_vecHeard.end(), vec.begin(), vec.end());
        if (!bHeardFromSet && nMs >= rScenario.m_nHeardFromMs)
        {
            bHeardFromSet = true;
            rOutcome.m_uHeardFrom = rOutcome.m_vecHeard.size();
            rOutcome.m_uStrangerGotByHeardFrom = rStranger.m_uGot;
        }
        std::this_thread::sleep_until(tNow + std::chrono::milliseconds(10));
    }
    rOutcome.m_bRan = true;
    rOutcome.m_uPeerGot = rPeer.m_uGot;
    rOutcome.m_nPeerFirstGotMs = rPeer.m_nFirstGotMs;
    rOutcome.m_uStrangerGot = rStranger.m_uGot;
    rOutcome.m_nStrangerLastSentMs = rStranger.m_nLastSentMs;
}

// The callee announces the public address it sends from, 300 ms after the stranger began: the
// stranger is never heard and gets nothing, and the callee is heard and sent the microphone.
TEST_F(FacadeMediaStranger, APublicPeerIsHeardAndSentToAndAStrangerSendingFirstNeitherHeardNorSentTo)
{
    if (!test_support::InOwnNetworkNamespace())
    {
        return;  // run and checked in there by SetUp
    }
    const SScenario stScenario = {g_pszPUBLIC_PEER, g_pszPUBLIC_PEER, 300, -1, 3000, 800};
    const SOutcome stOutcome = Run(stScenario);
    ASSERT_TRUE(stOutcome.m_bRan);
    EXPECT_EQ(0u, stOutcome.m_uStrangerGot);
    // A second of the microphone at least.
    EXPECT_GE(stOutcome.m_uPeerGot, 50u);
    const std::vector<double> vecStranger = WindowRatios(stOutcome.m_vecHeard, 0, g_dSTRANGER_HZ);
    const std::vector<double> vecPeer = WindowRatios(stOutcome.m_vecHeard, stOutcome.m_uHeardFrom, g_dPEER_HZ);
    ASSERT_GE(vecPeer.size(), 20u) << stOutcome.m_vecHeard.size();
    EXPECT_LT(*std::max_element(vecStranger.begin(), vecStranger.end()), -10.0) << Listed(vecStranger);
    EXPECT_GE(*std::min_element(vecPeer.begin(), vecPeer.end()), 20.0) << Listed(vecPeer);
}

// The callee announces a private address and sends from a public one; a stranger streams at the
// call from 1 s on to the end: the callee is heard from its first packets (in every window from
// 0.6 s on: no silence at the start) and keeps the call (sent the microphone), and the stranger
// is neither heard nor sent anything.
TEST_F(FacadeMediaStranger, APeerBehindNatHeardFirstKeepsTheCallAgainstALaterStranger)
{
    if (!test_support::InOwnNetworkNamespace())
    {
        return;  // run and checked in there by SetUp
    }
    const SScenario stScenario = {g_pszPRIVATE, g_pszPUBLIC_PEER, 0, -1, 5000, 600, 1000};
    const SOutcome stOutcome = Run(stScenario);
    ASSERT_TRUE(stOutcome.m_bRan);
    EXPECT_EQ(0u, stOutcome.m_uStrangerGot);
    EXPECT_GE(stOutcome.m_nPeerFirstGotMs, 0);
    EXPECT_GE(stOutcome.m_uPeerGot, 100u);
    const std::vector<double> vecStranger = WindowRatios(stOutcome.m_vecHeard, 0, g_dSTRANGER_HZ);
    const std::vector<double> vecPeer = WindowRatios(stOutcome.m_vecHeard, stOutcome.m_uHeardFrom, g_dPEER_HZ);
    ASSERT_GE(vecPeer.size(), 20u) << stOutcome.m_vecHeard.size();
    EXPECT_LT(*std::max_element(vecStranger.begin(), vecStranger.end()), -10.0) << Listed(vecStranger);
    EXPECT_GE(*std::min_element(vecPeer.begin(), vecPeer.end()), 20.0) << Listed(vecPeer);
}

// The callee announces a private address and its media comes from a host its signalling does not
// show; a stranger streams at the call for the first 5 s, before the callee's first packet. The
// stranger is heard while it sends, and the callee, sending all along, is heard in nearly every window
// and sent the microphone from 2 s after the stranger's last packet to the end of the call (the
// transport's own test holds the hand-over to 1.5 s on the test clock; here a slow machine's
// lag is allowed), and the stranger is sent nothing more.
TEST_F(FacadeMediaStranger, ACalleeBehindNatTakesTheCallASecondAfterAStrangersBurstAtTheStart)
{
    if (!test_support::InOwnNetworkNamespace())
    {
        return;  // run and checked in there by SetUp
    }
    const SScenario stScenario = {g_pszPRIVATE, g_pszPUBLIC_PEER, 300, 5000, 10000, 7000};
    const SOutcome stOutcome = Run(stScenario);
    ASSERT_TRUE(stOutcome.m_bRan);
    EXPECT_EQ(stOutcome.m_uStrangerGotByHeardFrom, stOutcome.m_uStrangerGot);
    // The microphone's 3 s from then on, a few packets aside.
    EXPECT_GE(stOutcome.m_uPeerGot, 140u);
    const std::vector<double> vecPeer = WindowRatios(stOutcome.m_vecHeard, stOutcome.m_uHeardFrom, g_dPEER_HZ);
    ASSERT_GE(vecPeer.size(), 20u) << stOutcome.m_vecHeard.size();
    // Three windows in four at least: a loaded machine that stalls the call's threads silences a
    // window here and there.
    const size_t uHeard =
        static_cast<size_t>(std::count_if(vecPeer.begin(), vecPeer.end(), [](double d) { return d >= 20.0; }));
    EXPECT_GE(uHeard * 4, vecPeer.size() * 3) << Listed(vecPeer);
}

// The callee announces a private address and its media comes from a host its signalling does not
// show (the call goes through the registrar); its stream runs alone 4 s, then pauses 2.5 s
// (silence suppression without comfort noise, a stall), and a stranger streams at the call from
// 1.2 s into the pause to the end. The stranger gets at most a handful of microphone packets and
// is never heard, and the callee is heard again in every window from a second after it resumes (a
// slow machine's lag allowed; the transport's own test hears its first packet) and is sent the
// microphone to the end.
TEST_F(FacadeMediaStranger, ACalleesPauseIsNoChanceForAStrangerOnACallThroughTheRegistrar)
{
    if (!test_support::InOwnNetworkNamespace())
    {
        return;  // run and checked in there by SetUp
    }
    SScenario stScenario = {g_pszPRIVATE, g_pszPUBLIC_PEER, 0, -1, 10500, 7500, 5200};
    stScenario.m_nPeerPauseMs = 4000;
    stScenario.m_nPeerResumeMs = 6500;
    const SOutcome stOutcome = Run(stScenario);
    ASSERT_TRUE(stOutcome.m_bRan);
    EXPECT_LE(stOutcome.m_uStrangerGot, 5u);
    // Of the microphone's 10.5 s, 8 at least: it never left the callee.
    EXPECT_GE(stOutcome.m_uPeerGot, 400u);
    const std::vector<double> vecStranger = WindowRatios(stOutcome.m_vecHeard, 0, g_dSTRANGER_HZ);
    const std::vector<double> vecPeer = WindowRatios(stOutcome.m_vecHeard, stOutcome.m_uHeardFrom, g_dPEER_HZ);
    ASSERT_GE(vecPeer.size(), 20u) << stOutcome.m_vecHeard.size();
    EXPECT_LT(*std::max_element(vecStranger.begin(), vecStranger.end()), -10.0) << Listed(vecStranger);
    EXPECT_GE(*std::min_element(vecPeer.begin(), vecPeer.end()), 20.0) << Listed(vecPeer);
}
}  // namespace facade_media_stranger
