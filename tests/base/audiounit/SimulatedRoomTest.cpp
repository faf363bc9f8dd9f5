// The simulated room between a device's loudspeaker and its microphone: nothing comes back before
// the delay, the echo carries the energy played (times the gain) and dies away 60 dB over RT60,
// and a device with a room hands its units the echo of what they rendered.
#include <gtest/gtest.h>

#include <math.h>

#include <algorithm>
#include <random>
#include <vector>

#include "AudioUnitTestSupport.h"
#include "base/audiounit/CSimulatedAudioDevice.h"
#include "base/audiounit/CSimulatedRoom.h"

using au_test::CDeviceSelection;
using au_test::CTestUnit;
using platform::CSimulatedAudioDevice;
using platform::CSimulatedRoom;

namespace
{
double Energy(const std::vector<int16_t>& vec, size_t uFrom, size_t uTo)
{
    double d = 0;
    for (size_t i = uFrom; i < uTo && i < vec.size(); ++i)
    {
        d += double(vec[i]) * vec[i];
    }
    return d;
}

// An impulse played at the start, heard over 300 ms in 10 ms blocks at 8 kHz.
std::vector<int16_t> ImpulseResponse(double dGainDb)
{
    CSimulatedRoom room(8000.0, 60.0, 150.0, dGainDb);
    std::vector<int16_t> vecHeard(2400);
    std::vector<int16_t> vecPlayed(80);
    for (size_t u = 0; u < vecHeard.size(); u += 80)
    {
        room.AddEcho(&vecHeard[u], 80);
        vecPlayed.assign(80, 0);
        vecPlayed[0] = u == 0 ? 10000 : 0;
        room.Play(vecPlayed.data(), 80);
    }
    return vecHeard;
}

TEST(CSimulatedRoom, TheEchoComesAfterTheDelayWithThePlayedEnergyAndDiesAway)
{
    const std::vector<int16_t> vecHeard = ImpulseResponse(0.0);
    EXPECT_EQ(0.0, Energy(vecHeard, 0, 480));
    EXPECT_NE(0, vecHeard[480]);
    // Unit energy, but for rounding to whole samples.
    EXPECT_NEAR(10 * log10(1e8), 10 * log10(Energy(vecHeard, 0, vecHeard.size())), 0.2);
    // The first and the last 10 ms of the 150 ms response: about 55 dB apart.
    EXPECT_GT(10 * log10(Energy(vecHeard, 480, 560) / Energy(vecHeard, 1600, 1680)), 45.0);
    EXPECT_EQ(0.0, Energy(vecHeard, 1680, vecHeard.size()));
    // 6 dB down takes a quarter of the energy.
    EXPECT_NEAR(10 * log10(2.5e7), 10 * log10(Energy(ImpulseResponse(-6.0206), 0, 2400)), 0.2);
}

// Loud noise played and heard in blocks of every size up to the delay, for longer than the room
// holds: each microphone sample gets, to the bit and saturated, the taps' products with what was
// played summed from the first tap on, the sum a plain convolution gives.
TEST(CSimulatedRoom, TheEchoIsThePlainConvolutionToTheBitWhateverTheBlocks)
{
    CSimulatedRoom room(8000.0, 60.0, 150.0, 0.0);
    const std::vector<float>& rvecH = room.Response();
    const size_t uDelay = 480;
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> sample(-20000, 20000);
    std::uniform_int_distribution<size_t> block(1, uDelay);
    std::vector<int16_t> vecPlayed;
    size_t uMismatches = 0;
    size_t uHeard = 0;
    // The room holds 16384 samples at 8 kHz.
    while (uHeard < 2 * 16384 + 4000)
    {
        std::vector<int16_t> vecMic(block(rng));
        std::generate(vecMic.begin(), vecMic.end(), [&] { return int16_t(sample(rng)); });
        std::vector<int16_t> vecExpected(vecMic);
        for (size_t i = 0; i < vecExpected.size(); ++i)
        {
            const int64_t iNewest = int64_t(uHeard + i) - int64_t(uDelay);
            float fSum = 0.0f;
            for (size_t j = 0; j < rvecH.size(); ++j)
            {
                if (iNewest - int64_t(j) >= 0 && iNewest - int64_t(j) < int64_t(vecPlayed.size()))
                {
                    fSum += rvecH[j] * float(vecPlayed[size_t(iNewest) - j]);
                }
            }
            vecExpected[i] = int16_t(std::clamp(lrintf(float(vecExpected[i]) + fSum), -32768L, 32767L));
        }
        room.AddEcho(vecMic.data(), vecMic.size());
        uMismatches += vecMic != vecExpected;
        std::vector<int16_t> vecOut(vecMic.size());
        std::generate(vecOut.begin(), vecOut.end(), [&] { return int16_t(sample(rng)); });
        room.Play(vecOut.data(), vecOut.size());
        vecPlayed.insert(vecPlayed.end(), vecOut.begin(), vecOut.end());
        uHeard += vecMic.size();
    }
    EXPECT_EQ(0u, uMismatches);
}

TEST(CSimulatedAudioDevice, WithARoomTheMicrophoneHearsTheLoudspeakerLate)
{
    const auto pDevice = CSimulatedAudioDevice::Create(8000.0, 80);
    CDeviceSelection selection(pDevice);
    ASSERT_TRUE(pDevice->SetRoomEcho(60.0, 150.0, 0.0));
    CTestUnit unit;
    unit.RenderSine(1000.0, 8000.0, 8000.0);
    ASSERT_EQ(platform::eAUDIO_OK, unit.Open());
    ASSERT_EQ(platform::eAUDIO_OK, unit->Start());
    EXPECT_EQ(40u, pDevice->Step(3200));
    std::vector<int16_t> vecHeard = unit.Captured();
    ASSERT_EQ(3200u, vecHeard.size());
    EXPECT_EQ(0.0, Energy(vecHeard, 0, 480));
    EXPECT_GT(Energy(vecHeard, 480, 560), 0.0);
    // The room taken away: the microphone is silent again.
    pDevice->SetNoRoomEcho();
    EXPECT_EQ(10u, pDevice->Step(800));
    vecHeard = unit.Captured();
    EXPECT_EQ(0.0, Energy(vecHeard, 3200, vecHeard.size()));
    unit->Stop();
}
}  // namespace
