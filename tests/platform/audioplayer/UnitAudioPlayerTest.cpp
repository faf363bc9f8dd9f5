// The sound player over a voice I/O unit: on the simulated device its samples reach the unit as
// they are (scaled by the volume) and its end is told at the sound's length on the test clock; on
// ALSA a ring made by sox reaches the file PCM of the test configuration.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <string>
#include <vector>

#include "Framework/Kernel/CTestClock.h"
#include "platform/audioplayer/CUnitAudioPlayer.h"
#include "base/audiounit/CAudioComponent.h"
#include "base/audiounit/CSimulatedAudioDevice.h"
#include "base/audiounit/CWavFile.h"
#include "platform/ui/CRunLoop.h"
#include "support/AlsaTestConfig.h"
#include "support/SignalCorrelation.h"
#include "support/WaitUntil.h"

namespace
{
class CEnds : public IAudioPlayerDelegate
{
public:
    void audioPlayerDidFinishPlaying(IAudioPlayer*, bool) override { ++nEnds; }
    int nEnds = 0;
};

std::string TempDir()
{
    char sz[] = "/tmp/kv-player-XXXXXX";
    const char* psz = mkdtemp(sz);
    return psz != nullptr ? psz : "/tmp";
}

std::vector<int16_t> Ramp(size_t uCount)
{
    std::vector<int16_t> vec(uCount);
    for (size_t u = 0; u < uCount; ++u)
    {
        vec[u] = static_cast<int16_t>((u * 37) % 20000 - 10000);
    }
    return vec;
}
}  // namespace

TEST(CUnitAudioPlayer, PlaysItsSamplesScaledAndEndsAtItsLengthOnTheSimulatedDevice)
{
    const std::string strDir = TempDir();
    const std::vector<int16_t> vecSound = Ramp(4000);
    {
        platform::CWavWriter writer;
        ASSERT_TRUE(writer.Open(strDir + "/Ring.wav", 16000));
        writer.Append(vecSound.data(), vecSound.size());
        writer.Close();
    }
    CTestClock clock(5000);
    auto pDevice = platform::CSimulatedAudioDevice::Create(16000.0, 160);
    pDevice->SetOutputBuffer();
    platform::CAudioComponent::Install(pDevice);
    {
        CEnds ends;
        platform::CUnitAudioPlayerFactory factory(strDir);
        EXPECT_EQ(nullptr, factory.MakePlayer("Missing", "wav", &ends));
        EXPECT_EQ(nullptr, factory.MakePlayer("../Ring", "wav", &ends));
        std::unique_ptr<IAudioPlayer> pPlayer = factory.MakePlayer("Ring", "wav", &ends);
        ASSERT_NE(nullptr, pPlayer);
        ASSERT_TRUE(pPlayer->prepareToPlay());
        pPlayer->setVolume(0.5f);
        ASSERT_TRUE(pPlayer->play());
        pDevice->Step(4800);
        const std::vector<int16_t> vecOut = pDevice->TakeOutput();
        ASSERT_EQ(vecOut.size(), 4800u);
        for (size_t u = 0; u < vecSound.size(); ++u)
        {
            ASSERT_EQ(vecOut[u], static_cast<int16_t>(std::lround(vecSound[u] * 0.5f))) << u;
        }
        EXPECT_EQ(vecOut[4500], 0);
        // 4000 samples at 16 kHz: 250 ms.
        clock.AdvanceMs(249);
        platform::ui::CRunLoop::Main().RunDue();
        EXPECT_EQ(ends.nEnds, 0);
        EXPECT_TRUE(pPlayer->isPlaying());
        clock.AdvanceMs(1);
        platform::ui::CRunLoop::Main().RunDue();
        EXPECT_EQ(ends.nEnds, 1);
        EXPECT_FALSE(pPlayer->isPlaying());
        // An endless loop has no end.
        pPlayer->setNumberOfLoops(-1);
        ASSERT_TRUE(pPlayer->play());
        pDevice->Step(9600);
        const std::vector<int16_t> vecLoop = pDevice->TakeOutput();
        EXPECT_EQ(vecLoop[4000], vecLoop[0]);
        clock.AdvanceMs(5000);
        platform::ui::CRunLoop::Main().RunDue();
        EXPECT_EQ(ends.nEnds, 1);
        pPlayer->stop();
    }
    platform::CAudioComponent::Install(nullptr);
    system(("rm -rf " + strDir).c_str());
}

TEST(CUnitAudioPlayer, AFactoryForTonesOpensTheDeviceOnlyWhileASoundPlays)
{
    const std::string strDir = TempDir();
    {
        platform::CWavWriter writer;
        ASSERT_TRUE(writer.Open(strDir + "/Ring.wav", 16000));
        const std::vector<int16_t> vecSound = Ramp(1600);
        writer.Append(vecSound.data(), vecSound.size());
        writer.Close();
    }
    CTestClock clock(5000);
    auto pDevice = platform::CSimulatedAudioDevice::Create(16000.0, 160);
    platform::CAudioComponent::Install(pDevice);
    {
        CEnds ends;
        platform::CUnitAudioPlayerFactory factory(strDir, true);
        std::unique_ptr<IAudioPlayer> pPlayer = factory.MakePlayer("Ring", "wav", &ends);
        ASSERT_NE(nullptr, pPlayer);
        EXPECT_TRUE(pPlayer->prepareToPlay());
        EXPECT_EQ(pDevice->UnitsOpen(), 0u);
        ASSERT_TRUE(pPlayer->play());
        EXPECT_EQ(pDevice->UnitsOpen(), 1u);
        // 1600 samples at 16 kHz: the end at 100 ms closes the device.
        clock.AdvanceMs(100);
        platform::ui::CRunLoop::Main().RunDue();
        EXPECT_EQ(ends.nEnds, 1);
        EXPECT_EQ(pDevice->UnitsOpen(), 0u);
        // A loop holds it until stopped; then it is played again from the start.
        pPlayer->setNumberOfLoops(-1);
        ASSERT_TRUE(pPlayer->play());
        EXPECT_EQ(pDevice->UnitsOpen(), 1u);
        pPlayer->stop();
        EXPECT_EQ(pDevice->UnitsOpen(), 0u);
        EXPECT_FALSE(pPlayer->isPlaying());
        // No device to open: play fails and holds nothing.
        pDevice->SetUnavailable(false, true);
        EXPECT_FALSE(pPlayer->play());
        EXPECT_FALSE(pPlayer->isPlaying());
        EXPECT_EQ(pDevice->UnitsOpen(), 0u);
    }
    platform::CAudioComponent::Install(nullptr);
    system(("rm -rf " + strDir).c_str());
}

TEST(CUnitAudioPlayer, ARingMadeBySoxReachesTheAlsaFilePcm)
{
    if (system("command -v sox > /dev/null 2>&1") != 0)
    {
        GTEST_SKIP() << "sox is not installed";
    }
    const std::string strDir = TempDir();
    ASSERT_EQ(0,
              system(("sox -n -r 16000 -b 16 -c 1 " + strDir + "/Ring.wav synth 0.3 sine 400:1600 vol 0.5").c_str()));
    platform::SWavAudio stRing;
    ASSERT_TRUE(platform::CWavFile::Read(strDir + "/Ring.wav", stRing));
    test_support::CAlsaTestConfig& rConfig = test_support::CAlsaTestConfig::Get();
    platform::CAudioComponent::SetAlsaPcmName(test_support::CAlsaTestConfig::kPCM);
    platform::CAudioSession::SetPreferredSampleRate(16000.0);
    {
        // The end is on the main run loop's clock; the device's thread is paced by the same clock.
        CTestClock clock(10000);
        CEnds ends;
        platform::CUnitAudioPlayerFactory factory(strDir);
        std::unique_ptr<IAudioPlayer> pPlayer = factory.MakePlayer("Ring", "wav", &ends);
        ASSERT_NE(nullptr, pPlayer);
        ASSERT_TRUE(pPlayer->play());
        EXPECT_TRUE(test_support::WaitUntil([&] {
            clock.AdvanceMs(5);
            platform::ui::CRunLoop::Main().RunDue();
            usleep(1000);
            return ends.nEnds == 1;
        }));
    }
    platform::CAudioComponent::SetAlsaPcmName(nullptr);
    platform::CAudioSession::SetPreferredSampleRate(0.0);
    const std::vector<int16_t> vecPlayed = rConfig.ReadPlayed();
    ASSERT_GE(vecPlayed.size(), stRing.vecSamples.size() / 2);
    // The unit may stop before its last buffers reach the file: the first half is compared.
    std::vector<int16_t> vecHalf(stRing.vecSamples.begin(), stRing.vecSamples.begin() + stRing.vecSamples.size() / 2);
    EXPECT_GE(test_support::BestCorrelation(vecHalf, vecPlayed), 0.9);
    system(("rm -rf " + strDir).c_str());
}
