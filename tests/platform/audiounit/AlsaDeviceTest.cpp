// The ALSA device without sound hardware: a file PCM over a null PCM takes what the unit renders
// and gives what a raw file holds; such a PCM never makes the audio thread wait, so the clock
// paces it; a PCM name that does not exist opens nothing.
#include <gtest/gtest.h>

#include <time.h>

#include <chrono>
#include <thread>
#include <vector>

#include "AudioUnitTestSupport.h"
#include "support/AlsaTestConfig.h"
#include "support/ToneAnalysis.h"
#include "support/WaitUntil.h"

using au_test::CDeviceSelection;
using au_test::CTestClock;
using au_test::CTestUnit;
using test_support::CAlsaTestConfig;

namespace
{
// Frames in one period: 160 at 16000 Hz are 10 ms, so each 10 ms of the test clock is worth one
// more callback.
constexpr size_t kPERIOD = 160;
// The device fills its whole buffer before it waits for the clock, so callback counts run 4
// periods, or 40 ms, ahead of the time advanced.
constexpr size_t kBUFFER_PERIODS = 4;

// CPU time of all threads of the process, not wall time: a sleeping thread adds nothing to it, a
// spinning one does.
double ProcessCpuMs()
{
    struct timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1000.0 + double(ts.tv_nsec) / 1e6;
}

// Sample i is the peak times sin(2 pi f i / rate), rounded. At 1000 Hz and 16000 samples a second
// a cycle has 16 samples, so sample 4 is the full peak.
std::vector<int16_t> Sine(double dHz, double dPeak, int nRate, size_t uCount)
{
    std::vector<int16_t> vec(uCount);
    for (size_t i = 0; i < uCount; ++i)
    {
        vec[i] = int16_t(lrint(dPeak * sin(2 * M_PI * dHz * double(i) / nRate)));
    }
    return vec;
}

TEST(CAlsaAudioDevice, UnknownPcmOpensNothing)
{
    CDeviceSelection selection(nullptr, "kv_no_such_pcm");
    CAlsaTestConfig::Get();
    CTestUnit unit;
    EXPECT_EQ(platform::eAUDIO_NO_DEVICE, unit.Open());
    // The failed Open leaves the unit uninitialized, and Start must report that instead of running
    // without a device.
    EXPECT_EQ(platform::eAUDIO_UNINITIALIZED, unit->Start());
    double dRate = 0.0;
    EXPECT_NE(platform::eAUDIO_OK, platform::CAudioSession::GetCurrentSampleRate(dRate));
}

TEST(CAlsaAudioDevice, RenderedToneLandsInTheFile)
{
    CAlsaTestConfig& rConfig = CAlsaTestConfig::Get();
    CTestClock clock;
    CDeviceSelection selection(nullptr, CAlsaTestConfig::kPCM);
    platform::CAudioSession::SetPreferredSampleRate(16000.0);
    {
        CTestUnit unit;
        unit.RenderSine(1000.0, 12000.0, 16000.0);
        ASSERT_EQ(platform::eAUDIO_OK, unit.Open());
        platform::SAudioStreamFormat st{};
        unit->GetStreamFormat(platform::eAUDIO_SCOPE_OUTPUT, platform::eAUDIO_ELEMENT_OUTPUT, st);
        EXPECT_EQ(16000.0, st.dSampleRate) << "the preferred rate";
        ASSERT_EQ(platform::eAUDIO_OK, unit->Start());
        clock.AdvanceMs(500);
        // 500 ms are 50 periods, and the 4 buffered ahead make 54 renders.
        ASSERT_TRUE(test_support::WaitUntil([&] { return unit.Renders() >= kBUFFER_PERIODS + 50; }));
        unit->Stop();
        EXPECT_EQ(std::vector<uint32_t>(unit.Renders(), kPERIOD), unit.RenderFrames()) << "10 ms periods";
    }
    // The file PCM writes what its null slave took; the last buffer was dropped at the stop.
    std::vector<int16_t> vecPlayed = rConfig.ReadPlayed();
    ASSERT_GE(vecPlayed.size(), 50 * kPERIOD);
    // Only the first 50 periods, 8000 samples, are compared, because how much of the last buffer
    // reaches the file depends on the stop.
    vecPlayed.resize(50 * kPERIOD);
    EXPECT_EQ(Sine(1000.0, 12000.0, 16000, vecPlayed.size()), vecPlayed) << "sample for sample";
    const test_support::SToneMeasure st = test_support::MeasureTone(vecPlayed, 16000);
    EXPECT_NEAR(1000.0, st.dPeakHz, st.dBinHz);
    EXPECT_GT(st.dSnrDb, 60.0);
}

TEST(CAlsaAudioDevice, CapturedFileReachesTheInputCallback)
{
    CAlsaTestConfig& rConfig = CAlsaTestConfig::Get();
    // Written before the unit opens the PCM that reads it. One second of tone is more than the 34
    // periods, 5440 samples, waited for below.
    rConfig.WriteCapture(Sine(600.0, 9000.0, 16000, 16000));
    CTestClock clock;
    CDeviceSelection selection(nullptr, CAlsaTestConfig::kPCM);
    platform::CAudioSession::SetPreferredSampleRate(16000.0);
    CTestUnit unit;
    ASSERT_EQ(platform::eAUDIO_OK, unit.Open());
    ASSERT_EQ(platform::eAUDIO_OK, unit->Start());
    clock.AdvanceMs(300);
    ASSERT_TRUE(test_support::WaitUntil([&] { return unit.Inputs() >= kBUFFER_PERIODS + 30; }));
    unit->Stop();
    const std::vector<int16_t> vecCaptured = unit.Captured();
    // Made as long as what was captured, so the comparison covers every sample from the start of
    // the file.
    const std::vector<int16_t> vecFile = Sine(600.0, 9000.0, 16000, vecCaptured.size());
    EXPECT_EQ(vecFile, vecCaptured) << "sample for sample";
    const test_support::SToneMeasure st = test_support::MeasureTone(vecCaptured, 16000);
    EXPECT_NEAR(600.0, st.dPeakHz, st.dBinHz);
    // Empties the capture file so that the tone is not left for another test.
    rConfig.WriteCapture({});
}

// A null PCM takes every period at once: only the clock keeps the thread from spinning.
TEST(CAlsaAudioDevice, NeverBlockingPcmIsPacedByTheClock)
{
    CAlsaTestConfig::Get();
    CTestClock clock;
    CDeviceSelection selection(nullptr, CAlsaTestConfig::kPCM);
    platform::CAudioSession::SetPreferredSampleRate(16000.0);
    CTestUnit unit;
    ASSERT_EQ(platform::eAUDIO_OK, unit.Open());
    ASSERT_EQ(platform::eAUDIO_OK, unit->Start());
    ASSERT_TRUE(test_support::WaitUntil([&] { return unit.Renders() >= kBUFFER_PERIODS; }));
    // Waits until the audio thread sleeps on the clock, so that its start-up work does not count
    // in the CPU time measured next.
    ASSERT_TRUE(platform::WaitForTestClockWaiters(1, 10000));
    const double dCpuBefore = ProcessCpuMs();
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    // A thread that spins through the 400 ms of real time would use about that much CPU, well
    // above the limit.
    EXPECT_LT(ProcessCpuMs() - dCpuBefore, 150.0) << "the audio thread sleeps while the clock stands";
    EXPECT_EQ(kBUFFER_PERIODS, unit.Renders()) << "one buffer ahead of the clock";
    EXPECT_EQ(kBUFFER_PERIODS, unit.Inputs());
    clock.AdvanceMs(100);
    ASSERT_TRUE(test_support::WaitUntil([&] { return unit.Renders() >= kBUFFER_PERIODS + 10; }));
    ASSERT_TRUE(test_support::WaitUntil([&] { return unit.Inputs() >= kBUFFER_PERIODS + 10; }));
    // Once the thread waits again it has done all that the 100 ms allow, so the exact count of 14
    // can be checked without a race.
    ASSERT_TRUE(platform::WaitForTestClockWaiters(1, 10000));
    EXPECT_EQ(kBUFFER_PERIODS + 10, unit.Renders());
    float fBuffer = 0.0f;
    EXPECT_EQ(platform::eAUDIO_OK, platform::CAudioSession::GetCurrentIOBufferDuration(fBuffer));
    // 160 frames at 16000 Hz last 0.01 s.
    EXPECT_FLOAT_EQ(0.01f, fBuffer);
    EXPECT_EQ(0u, unit->Xruns());
    unit->Stop();
}
}  // namespace
