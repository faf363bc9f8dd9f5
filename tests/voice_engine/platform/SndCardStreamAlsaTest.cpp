// The sound-card stream on ALSA without sound hardware (a file PCM over a null PCM, see
// support/AlsaTestConfig.h): the engine's tone reaches the played file, the captured file reaches
// the engine, an unknown PCM name reports both directions' problems, a PCM that never blocks
// does not make the audio thread spin, and the audio and send threads show their own names.
#include <gtest/gtest.h>

#include <time.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "SndCardStreamSupport.h"
#include "support/AlsaTestConfig.h"
#include "support/ToneAnalysis.h"

using test_support::CAlsaTestConfig;
using ve_test::CStreamRig;

namespace
{
constexpr size_t kBLOCK = 160;

std::vector<short> Sine(double dHz, double dPeak, int nRate, size_t uCount)
{
    std::vector<short> vec(uCount);
    for (size_t i = 0; i < uCount; ++i)
    {
        vec[i] = short(lrint(dPeak * sin(2 * M_PI * dHz * double(i) / nRate)));
    }
    return vec;
}

double ProcessCpuMs()
{
    struct timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1000.0 + double(ts.tv_nsec) / 1e6;
}

TEST(DAVUIPhoneSndCardStreamAlsa, ObserversToneLandsInThePlayedFile)
{
    CAlsaTestConfig& rConfig = CAlsaTestConfig::Get();
    CStreamRig rig(nullptr, CAlsaTestConfig::kPCM);
    rig.Observer().PlaySine(1000.0, 12000.0);
    auto& rStream = rig.Stream();
    ASSERT_EQ(0, rStream.InitPlayback());
    ASSERT_EQ(0, rStream.StartPlayback());
    EXPECT_EQ(16000, rStream.SampleFreq()) << "the preferred rate";
    rig.Clock().AdvanceMs(500);
    // 54 periods go out (a buffer ahead of the clock); those before the start completed are silent.
    ASSERT_TRUE(test_support::WaitUntil([&] { return rig.Observer().PlayCalls() >= 50; }));
    ASSERT_EQ(0, rStream.ShutDown());
    std::vector<short> vecPlayed = rConfig.ReadPlayed();
    size_t uSilent = 0;
    while (uSilent < vecPlayed.size() && vecPlayed[uSilent] == 0 && vecPlayed[uSilent + 1] == 0)
    {
        uSilent += kBLOCK;
    }
    EXPECT_LE(uSilent, 4 * kBLOCK);
    vecPlayed.erase(vecPlayed.begin(), vecPlayed.begin() + ptrdiff_t(uSilent));
    ASSERT_GE(vecPlayed.size(), 46 * kBLOCK);
    vecPlayed.resize(46 * kBLOCK);
    EXPECT_EQ(Sine(1000.0, 12000.0, 16000, vecPlayed.size()), vecPlayed);
    const test_support::SToneMeasure st = test_support::MeasureTone(vecPlayed, 16000);
    EXPECT_NEAR(1000.0, st.dPeakHz, st.dBinHz);
    EXPECT_GT(st.dSnrDb, 60.0);
}

TEST(DAVUIPhoneSndCardStreamAlsa, CapturedFileReachesTheEngine)
{
    CAlsaTestConfig& rConfig = CAlsaTestConfig::Get();
    rConfig.WriteCapture(Sine(600.0, 9000.0, 16000, 16000));
    CStreamRig rig(nullptr, CAlsaTestConfig::kPCM);
    auto& rStream = rig.Stream();
    ASSERT_EQ(0, rStream.InitRecording());
    ASSERT_EQ(0, rStream.StartRecording());
    // 50 ms at a time, so that the pool of 200 ms never fills.
    for (int i = 0; i < 10; ++i)
    {
        // The trace writer, the send thread and the audio thread wait for the clock.
        ASSERT_TRUE(rig.Clock().WaitForWaiters(3));
        const uint32_t uWaits = rStream.SendThreadWaits();
        rig.Clock().AdvanceMs(50);
        ASSERT_TRUE(ve_test::SpinUntil([&] { return rStream.SendThreadWaits() > uWaits; }));
    }
    ASSERT_TRUE(test_support::WaitUntil([&] { return rig.Observer().RecordedBlocks() >= 45; }));
    ASSERT_EQ(0, rStream.ShutDown());
    const std::vector<short> vecCaptured = rig.Observer().Captured();
    EXPECT_EQ(Sine(600.0, 9000.0, 16000, vecCaptured.size()), vecCaptured) << "in order, none lost";
    const test_support::SToneMeasure st = test_support::MeasureTone(vecCaptured, 16000);
    EXPECT_NEAR(600.0, st.dPeakHz, st.dBinHz);
    EXPECT_EQ(0u, rStream.RecordingOverflows());
    rConfig.WriteCapture({});
}

// Not the name of the thread that started them: a process list tells which is which.
TEST(DAVUIPhoneSndCardStreamAlsa, TheAudioAndSendThreadsShowTheirJobs)
{
    CAlsaTestConfig::Get();
    CStreamRig rig(nullptr, CAlsaTestConfig::kPCM);
    const std::set<std::string> setBefore = ve_test::ThreadNamesOfProcess();
    ASSERT_EQ(0, rig.Stream().InitPlayback());
    ASSERT_EQ(0, rig.Stream().StartPlayback());
    const std::set<std::string> setNames = ve_test::ThreadNamesOfProcess();
    EXPECT_EQ(0u, setBefore.count("audio-alsa"));
    EXPECT_EQ(1u, setNames.count("audio-alsa"));
    EXPECT_EQ(1u, setNames.count("ve-capture-send"));
    ASSERT_EQ(0, rig.Stream().ShutDown());
}

TEST(DAVUIPhoneSndCardStreamAlsa, UnknownPcmReportsBothDirections)
{
    CAlsaTestConfig::Get();
    CStreamRig rig(nullptr, "kv_no_such_pcm");
    auto& rStream = rig.Stream();
    ASSERT_EQ(0, rStream.InitPlayback());
    EXPECT_EQ(-1, rStream.StartPlayback());
    ASSERT_EQ(0, rStream.InitRecording());
    // Capture goes on in silence.
    EXPECT_EQ(0, rStream.StartRecording());
    EXPECT_EQ((std::vector<int>{2, 1}), rig.Observer().Problems());
    const std::string strTrace = rig.DecodedTrace();
    EXPECT_NE(std::string::npos, strTrace.find("InitPlayOrRecord Could not init AU Remote IO (result=-10851)"));
}

TEST(DAVUIPhoneSndCardStreamAlsa, NeverBlockingPcmDoesNotSpin)
{
    CAlsaTestConfig::Get();
    CStreamRig rig(nullptr, CAlsaTestConfig::kPCM);
    auto& rStream = rig.Stream();
    ASSERT_EQ(0, rStream.InitPlayback());
    ASSERT_EQ(0, rStream.InitRecording());
    ASSERT_EQ(0, rStream.StartPlayback());
    ASSERT_EQ(0, rStream.StartRecording());
    // A buffer of four periods ahead of the clock, then one period per 10 ms of it; the audio
    // thread waits for the clock with the send thread and the trace writer.
    rig.Clock().AdvanceMs(20);
    ASSERT_TRUE(test_support::WaitUntil([&] { return rig.Observer().PlayCalls() >= 2; }));
    ASSERT_TRUE(rig.Clock().WaitForWaiters(3));
    const size_t uCalls = rig.Observer().PlayCalls();
    const double dCpuBefore = ProcessCpuMs();
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_LT(ProcessCpuMs() - dCpuBefore, 150.0);
    EXPECT_EQ(uCalls, rig.Observer().PlayCalls()) << "nothing more while the clock stands";
}
}  // namespace
