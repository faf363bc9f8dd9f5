// Two engines on ALSA without sound hardware (file PCMs over a null PCM, see
// support/AlsaTestConfig.h), on the platform's own clock: the near engine's microphone reads a raw
// file with a 1 kHz tone, its channel sends it to the far engine's channel through the host's
// transport, and what the far engine plays lands in its own played file. Then a call in a room:
// the near engine on the tests' wakeful plugin PCM, whose microphone hears the loudspeaker.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <math.h>

#include <algorithm>
#include <random>
#include <string>

#include "EchoCallSupport.h"
#include "EngineTestSupport.h"
#include "Rtp/MteiDavu/CallEchoControl.h"
#include "SignalTestSupport.h"
#include "base/audiounit/CAudioComponent.h"
#include "support/AlsaTestConfig.h"
#include "support/ToneAnalysis.h"
#include "support/WaitUntil.h"
#include "support/WakefulPcm.h"

using test_support::CAlsaTestConfig;
using test_support::CWakefulPcm;

namespace
{
long FileSamples(const std::string& strPath)
{
    struct stat st = {};
    return stat(strPath.c_str(), &st) == 0 ? static_cast<long>(st.st_size / 2) : 0;
}

// An engine object and its core.
class CAlsaEngine
{
public:
    CAlsaEngine() : m_pHandle(ZAVUVodizUveriz::Create())
    {
        DORIVEBase* pBase = DORIVEBase::DORIVE_GetInterface(m_pHandle);
        pBase->DORIVE_Release();
        m_pCore = static_cast<DORIVEBaseImpl*>(pBase);
    }
    ~CAlsaEngine() { ZAVUVodizUveriz::Delete(m_pHandle, true); }
    CAlsaEngine(const CAlsaEngine&) = delete;
    CAlsaEngine& operator=(const CAlsaEngine&) = delete;
    DORIVEBaseImpl& Core() { return *m_pCore; }

private:
    ZAVUVodizUveriz* m_pHandle;
    DORIVEBaseImpl* m_pCore;
};

// Each engine opens its own PCM: the name in force when an engine's first direction starts is the
// one its device keeps.
TEST(EngineOnAlsa, TheToneTheNearEngineCapturesFromItsFileIsPlayedIntoTheFarEnginesFile)
{
    CAlsaTestConfig& rConfig = CAlsaTestConfig::Get();
    rConfig.WriteCapture(ve_test::Sine(16000, 16000 * 5, 1000.0, 8000.0));
    rConfig.WriteFarCapture(std::vector<int16_t>(16000 * 5, 0));
    platform::CAudioComponent::Install(nullptr);
    {
        CAlsaEngine nearEngine;
        CAlsaEngine farEngine;
        // Packets are handed over on the test's thread, as a host's receiving thread would.
        ve_test::CLinkTransport toFar(farEngine.Core(), 0);
        ve_test::CLinkTransport toNear(nearEngine.Core(), 0);
        ASSERT_EQ(0, nearEngine.Core().DORIVE_Init(1, 1, 2026, false, kDavuAudioDefault));
        ASSERT_EQ(0, farEngine.Core().DORIVE_Init(1, 1, 2026, false, kDavuAudioDefault));
        ASSERT_EQ(0, nearEngine.Core().DORIVE_CreateChannel());
        ASSERT_EQ(0, farEngine.Core().DORIVE_CreateChannel());
        ASSERT_EQ(0, nearEngine.Core().SetExternalTransport(0, &toFar));
        ASSERT_EQ(0, farEngine.Core().SetExternalTransport(0, &toNear));
        platform::CAudioComponent::SetAlsaPcmName(CAlsaTestConfig::kPCM);
        ASSERT_EQ(0, nearEngine.Core().DORIVE_StartSend(0));
        platform::CAudioComponent::SetAlsaPcmName(CAlsaTestConfig::kFAR_PCM);
        ASSERT_EQ(0, farEngine.Core().DORIVE_StartListen(0));
        ASSERT_EQ(0, farEngine.Core().DORIVE_StartPlayout(0));
        // Two seconds played.
        EXPECT_TRUE(test_support::WaitUntil(
            [&] {
                toFar.Deliver();
                return FileSamples(rConfig.FarOutPath()) >= 32000;
            },
            20));
        // Before the transports go.
        nearEngine.Core().DORIVE_Terminate();
        farEngine.Core().DORIVE_Terminate();
    }
    platform::CAudioComponent::SetAlsaPcmName(nullptr);
    const std::vector<int16_t> vecPlayed = rConfig.ReadFarPlayed();
    rConfig.WriteCapture({});
    rConfig.WriteFarCapture({});
    ASSERT_GE(vecPlayed.size(), 32000u);
    // The last second: the call has settled by then. The capture and playout directions run on
    // the wall clock here, so the jitter buffer may stretch or shorten the tone now and then: its
    // spectrum and level are checked, its phase is not.
    const test_support::SToneMeasure tone =
        test_support::MeasureTone(std::vector<int16_t>(vecPlayed.end() - 16000, vecPlayed.end()), 16000);
    EXPECT_NEAR(1000.0, tone.dPeakHz, 2.0);
    EXPECT_GT(tone.dRms, 4000.0);
}

// A call of ten seconds on ALSA devices, PCMU on 16 kHz cards, as the program's calls go: the far
// engine's microphone (a file PCM) is silent for two seconds, then reads one talker; the near
// engine's device is the wakeful plugin, whose microphone hears another talker from 7.5 s and the
// loudspeaker through a room: 100 ms after the program hands a sample over (its own buffering and
// a room 60 ms away), reverberating for 150 ms, as loud as played, beside noise at -65 dBFS. This
// checks that the echo control the endpoint asks for runs on the real device's path from the far
// talker's first word on: the far end hears his echo 15 dB down in one of the first five seconds
// and at least 6 dB down in each of them (the room gives it back as loud as played), and the near
// talker within 6 dB of how he spoke. The figures themselves (10 dB in each second) are decided on
// the stepped calls' test clock: here the wall clock paces the devices and both engines, and on a
// loaded machine a second of the echo comes back 10 to 15 dB stronger with the device's own
// timing whole.
TEST(EngineOnAlsa, TheRoomsEchoIsDownFromTheFirstWordAndTheNearTalkerComesThrough)
{
    constexpr int kROOM_RATE = 16000;
    constexpr double kFAR_FROM = 2.0, kEND = 10.5, kNEAR_FROM = 7.5, kHEARD = 9.5;
    CAlsaTestConfig& rConfig = CAlsaTestConfig::Get();
    const CWakefulPcm& rPcm = CWakefulPcm::Get();
    ASSERT_TRUE(rPcm.Loaded()) << KV_WAKEFUL_PCM_LIB;
    const std::vector<int16_t> vecFar = echo_call::Talker(
        echo_call::AtSpeechLevel(echo_call::TelephoneBand(signal_test::ReadSpeech("speech16k.raw"), kROOM_RATE)),
        kROOM_RATE, kFAR_FROM, kEND, kEND);
    const std::vector<int16_t> vecNear =
        echo_call::Talker(echo_call::AtSpeechLevel(
                              echo_call::TelephoneBand(signal_test::ReadSamples("rez/voice_male_16k.raw"), kROOM_RATE)),
                          kROOM_RATE, kNEAR_FROM, kEND, kEND);
    // The microphone's own noise beside the near talker, 65 dB below full scale.
    std::vector<int16_t> vecNearAndNoise = vecNear;
    std::mt19937 noise(7);
    std::normal_distribution<double> gauss(0.0, 32768.0 * pow(10.0, -65.0 / 20.0));
    for (int16_t& s : vecNearAndNoise)
    {
        s = int16_t(std::clamp(s + lround(gauss(noise)), -32768L, 32767L));
    }
    rConfig.WriteFarCapture(vecFar);
    rPcm.SetRoom(kROOM_RATE, 100.0, 150.0, vecNearAndNoise);
    rPcm.Reset();
    platform::CAudioComponent::Install(nullptr);
    {
        CAlsaEngine nearEngine;
        CAlsaEngine farEngine;
        ve_test::CLinkTransport toFar(farEngine.Core(), 0);
        ve_test::CLinkTransport toNear(nearEngine.Core(), 0);
        for (CAlsaEngine* p : {&nearEngine, &farEngine})
        {
            ASSERT_EQ(0, p->Core().DORIVE_Init(1, 1, 2026, false, kDavuAudioDefault));
            ASSERT_EQ(0, p->Core().DORIVE_CreateChannel());
            ASSERT_LE(0, p->Core().CaptureSide()->SetCoder(0, "PCMU", 0, 8000, 160, 64000));
        }
        ASSERT_EQ(0, nearEngine.Core().SetExternalTransport(0, &toFar));
        ASSERT_EQ(0, farEngine.Core().SetExternalTransport(0, &toNear));
        DORIVEVQE* pVqe = dynamic_cast<DORIVEVQE*>(&nearEngine.Core());
        ASSERT_NE(nullptr, pVqe);
        ASSERT_EQ(0, pVqe->DORIVE_SetECStatus(true, kCALL_ECHO_CONTROL.eMode, kCALL_ECHO_CONTROL.eAesMode,
                                              kCALL_ECHO_CONTROL.nAesAttenuation));
        // Each engine opens the PCM named when its first direction starts.
        platform::CAudioComponent::SetAlsaPcmName(CWakefulPcm::kPCM);
        ASSERT_EQ(0, nearEngine.Core().DORIVE_StartSend(0));
        ASSERT_EQ(0, nearEngine.Core().DORIVE_StartListen(0));
        ASSERT_EQ(0, nearEngine.Core().DORIVE_StartPlayout(0));
        platform::CAudioComponent::SetAlsaPcmName(CAlsaTestConfig::kFAR_PCM);
        ASSERT_EQ(0, farEngine.Core().DORIVE_StartSend(0));
        ASSERT_EQ(0, farEngine.Core().DORIVE_StartListen(0));
        ASSERT_EQ(0, farEngine.Core().DORIVE_StartPlayout(0));
        // Until the far end has heard kHEARD seconds and the microphone taken as many: on a busy
        // machine the near engine's capture may lag what the far end has played.
        EXPECT_TRUE(test_support::WaitUntil(
            [&] {
                toFar.Deliver();
                toNear.Deliver();
                return FileSamples(rConfig.FarOutPath()) >= long(kHEARD * kROOM_RATE) &&
                       rPcm.RoomMic(size_t(kHEARD * kROOM_RATE)).size() >= size_t(kHEARD * kROOM_RATE);
            },
            60));
        nearEngine.Core().DORIVE_Terminate();
        farEngine.Core().DORIVE_Terminate();
    }
    platform::CAudioComponent::SetAlsaPcmName(nullptr);
    const SKvWakefulPcmStats stCapture = rPcm.Stats(true);
    const SKvWakefulPcmStats stPlayback = rPcm.Stats(false);
    const std::vector<int16_t> vecHeard = rConfig.ReadFarPlayed();
    const std::vector<int16_t> vecMic = rPcm.RoomMic(size_t(kEND * kROOM_RATE));
    rPcm.SetRoom(kROOM_RATE, 0, 0, {});
    rConfig.WriteFarCapture({});
    ASSERT_GE(vecHeard.size(), size_t(kHEARD * kROOM_RATE));
    ASSERT_GE(vecMic.size(), size_t(kHEARD * kROOM_RATE));

    // How much later the far end hears what the microphone took: the lag (up to 400 ms) at which
    // the near talker, alone in the microphone's near part, fits what the far end heard best.
    const size_t uNear = size_t(kNEAR_FROM * kROOM_RATE);
    const long nLag = echo_call::BestLag(vecHeard, vecNear, uNear, size_t(1.5 * kROOM_RATE), 0, long(0.4 * kROOM_RATE));
    const double dLag = double(nLag) / kROOM_RATE;
    // The echo the microphone took from the far talker's first word, and what reached the far end,
    // in each of the first five seconds.
    const double dFirstWord = kFAR_FROM + 0.1;
    const std::vector<int16_t> vecEchoOnly(vecMic.begin(), vecMic.begin() + long(uNear));
    // Where the far end hears the near talker later than the device's and the room's 100 ms and the
    // call's own buffering give, the capture has fallen behind the loudspeaker on a loaded machine,
    // and the echo's delay moved while the call ran: then each second is not held to the floor,
    // only the echo control's work in the best of them.
    // A period the device lost (the program's audio thread late on a loaded machine) moves the
    // echo's delay while the call runs, too.
    const std::string strDevice = "lag " + std::to_string(lround(dLag * 1000)) + " ms, periods lost: capture " +
                                  std::to_string(stCapture.uLost) + ", playback " + std::to_string(stPlayback.uLost) +
                                  "; longest gaps: capture " + std::to_string(stCapture.uMaxTransferGapNs / 1000000) +
                                  " ms, playback " + std::to_string(stPlayback.uMaxTransferGapNs / 1000000) +
                                  " ms; ticks late " + std::to_string(stCapture.uMaxTickLateNs / 1000000) + "/" +
                                  std::to_string(stPlayback.uMaxTickLateNs / 1000000) + " ms";
    const bool bCaptureKeptUp = dLag < 0.12 && stCapture.uLost == 0 && stPlayback.uLost == 0;
    std::string strSeconds;
    double dBest = -100;
    for (int n = 0; n < 5; ++n)
    {
        const double dFrom = dFirstWord + n;
        const double dLoss = echo_call::EnergyDb(vecEchoOnly, kROOM_RATE, dFrom, dFrom + 1) -
                             echo_call::EnergyDb(vecHeard, kROOM_RATE, dFrom + dLag, dFrom + 1 + dLag);
        strSeconds += std::to_string(lround(dLoss)) + " ";
        dBest = std::max(dBest, dLoss);
        if (bCaptureKeptUp)
        {
            EXPECT_GE(dLoss, 6.0) << "second " << n + 1 << ": " << strSeconds << "; " << strDevice;
        }
    }
    EXPECT_GE(dBest, 15.0) << strSeconds << "; " << strDevice;
    // The near talker's level at the far end while both talk: per half second, the gain at which
    // what the far end heard follows him at the lag that fits (this call's jitter buffer moves it).
    double dHeard = 0, dSpoken = 0;
    for (size_t u = uNear + kROOM_RATE / 4; u + kROOM_RATE / 2 <= size_t((kHEARD - 0.2) * kROOM_RATE);
         u += kROOM_RATE / 2)
    {
        const long nHere =
            echo_call::BestLag(vecHeard, vecNear, u, kROOM_RATE / 2, nLag - kROOM_RATE / 25, nLag + kROOM_RATE / 25);
        dHeard += echo_call::Dot(vecNear, u, vecHeard, size_t(long(u) + nHere), kROOM_RATE / 2);
        dSpoken += echo_call::Dot(vecNear, u, vecNear, u, kROOM_RATE / 2);
    }
    const double dNearLevel = 10 * log10(std::max(dHeard, 1.0) / std::max(dSpoken, 1.0));
    RecordProperty("lag_ms", std::to_string(dLag * 1000));
    RecordProperty("echo_loss_per_second_db", strSeconds);
    RecordProperty("device", strDevice);
    RecordProperty("near_level_db", std::to_string(dNearLevel));
    EXPECT_GE(dNearLevel, -6.0);
}
}  // namespace
