// Half-band filters and rate converters: swept tones against floating-point models of the same
// structures and coefficients (converters.txt), DC gains, resets and the plain pair's counts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "ConverterSupport.h"
#include "SplTestData.h"
#include "voice_engine/signal_processing/common/resampler.h"
#include "voice_engine/signal_processing/common/signal_processing_library.h"

using namespace spltest;

namespace
{
// Half of full scale, so a filter gain slightly above 1 does not clip. It is also the 0 dB
// reference for the modelled levels.
constexpr double kAmplitude = 16384;
// The skipped start lets the filters settle. Skip and fit together take 0.15 s of the 0.2 s tone,
// which leaves room for filter delay and a dropped tail: at 8000 Hz output, 400 values are skipped
// and 800 fitted out of 1600.
constexpr double kSeconds = 0.2, kSkipSeconds = 0.05, kFitSeconds = 0.1;
// Components the model puts within 60 dB of the tone must agree within 0.1 dB; weaker ones, a
// few output units at most, within what 16-bit output resolves at one frequency.
constexpr double kMeasurableDb = -60.0;
// 0.1 dB is a ratio of about 1.0116, so a full-level tone may be off by roughly 190 units, while
// at the -60 dB limit, an amplitude of about 16.4, only some 0.19 is allowed.
constexpr double kToleranceDb = 0.1;
constexpr double kFloorAmplitude = 1.0;

// An unknown name records a failure and falls back to the first converter, so the caller still
// gets a valid reference and the test can run on.
const Converter& Find(const std::string& strName)
{
    for (const Converter& conv : Converters())
    {
        if (conv.strName == strName)
        {
            return conv;
        }
    }
    ADD_FAILURE() << strName;
    return Converters().front();
}

// Every tone of the sweep: the level of the tone itself in the pass band, of its alias or image
// in the stop band, and of every other component it can produce in the output band.
TEST(SplConverters, SweptTonesFollowTheModelledResponse)
{
    const Vectors model = ReadVectors("converters.txt");
    for (const Converter& conv : Converters())
    {
        int iTones = 0;
        // Rows are looked up as plain_down2_0, plain_down2_1 and so on until a number is absent,
        // so the numbering in the data must have no gaps.
        for (;; ++iTones)
        {
            const auto it = model.find(conv.strName + "_" + std::to_string(iTones));
            if (it == model.end())
            {
                break;
            }
            const std::vector<double>& rvec = it->second;
            const std::vector<double> vecOut =
                conv.run(Tone(rvec[0], conv.iRateIn, size_t(kSeconds * conv.iRateIn), kAmplitude));
            std::vector<double> vecFreqs, vecWant;
            // Entry 0 is the input frequency; pairs of output frequency and modelled amplitude
            // follow it, which is why the walk starts at 1 in steps of 2.
            for (size_t k = 1; k + 1 < rvec.size(); k += 2)
            {
                vecFreqs.push_back(rvec[k]);
                vecWant.push_back(rvec[k + 1]);
            }
            const size_t uSkip = size_t(kSkipSeconds * conv.iRateOut);
            const size_t uFit = size_t(kFitSeconds * conv.iRateOut);
            // Must stop the test when it fails, because FitAmplitudes reads uFit values through a
            // bare pointer and cannot check the length.
            ASSERT_GE(vecOut.size(), uSkip + uFit) << conv.strName;
            const std::vector<double> vecGot = FitAmplitudes(vecOut.data() + uSkip, uFit, vecFreqs, conv.iRateOut);
            for (size_t k = 0; k < vecFreqs.size(); ++k)
            {
                // A modelled amplitude of 0 gives minus infinity here and so takes the absolute
                // comparison below, never the division by vecWant.
                const double dModelDb = 20 * std::log10(vecWant[k] / kAmplitude);
                if (dModelDb >= kMeasurableDb)
                {
                    EXPECT_NEAR(0.0, 20 * std::log10(vecGot[k] / vecWant[k]), kToleranceDb)
                        << conv.strName << " tone " << rvec[0] << " Hz, component " << vecFreqs[k] << " Hz at "
                        << dModelDb << " dB";
                }
                else
                {
                    EXPECT_NEAR(vecWant[k], vecGot[k], kFloorAmplitude)
                        << conv.strName << " tone " << rvec[0] << " Hz, component " << vecFreqs[k] << " Hz at "
                        << dModelDb << " dB";
                }
            }
        }
        // Without this, a converter that has no rows in the data would pass with nothing compared.
        EXPECT_GT(iTones, 0) << conv.strName << ": no modelled tones";
    }
}

// DC gain: the 3:2 phases sum to 32883 / 32768, the 11:8 and 16:11 phases to 1, the 4:3 ones
// to 32838 and 32842 / 32768.
TEST(SplConverters, ConstantInputSettlesAtThePhaseSums)
{
    // The wanted values follow from an input of 10000: 10000 * 32883 / 32768 is 10035.1, hence
    // 10035 exactly. The two 4:3 sums give 10021.4 and 10022.6, so 10022 with a tolerance of 1
    // covers both phases.
    const struct
    {
        const char* pszName;
        int iWant;
        int iTolerance;
    } aCases[] = {
        {"48_16", 10035, 0},       {"to16_12", 10035, 0},   {"to16_24", 10035, 0}, {"to16_48", 10035, 0},
        {"22_16", 10000, 1},       {"16_22", 10000, 1},     {"22_8", 10000, 1},    {"8_22", 10000, 1},
        {"to16_11", 10000, 1},     {"to16_22", 10000, 1},   {"to16_44", 10000, 1}, {"16_48", 10022, 1},
        {"plain_down2", 10000, 1}, {"plain_up2", 10000, 1},
    };
    for (const auto& c : aCases)
    {
        const Converter& conv = Find(c.pszName);
        const std::vector<double> vecOut = conv.run(std::vector<int16_t>(conv.iRateIn / 10, 10000));
        // Guards the unsigned subtraction below, which would wrap for fewer than 20 outputs. Only
        // the last 20 are checked, well after the step at the start of the input has passed
        // through.
        ASSERT_GT(vecOut.size(), 20u);
        for (size_t i = vecOut.size() - 20; i < vecOut.size(); ++i)
        {
            EXPECT_NEAR(c.iWant, vecOut[i], c.iTolerance) << c.pszName << " output " << i;
        }
    }
}

// Noise first fills the state, so the comparison after Reset shows that all iStateWords words were
// cleared and not merely still zero. The fixed seed makes runs repeatable.
template <void (*Resample)(const int16_t*, int16_t*, int32_t*, int32_t*), void (*Reset)(int32_t*)>
void ExpectZerosAfterReset(int iIn, int iOut, int iStateWords, int iScratchWords, const char* pszName)
{
    std::vector<int32_t> vecState(iStateWords, 0), vecScratch(iScratchWords);
    std::vector<int16_t> vecIn(iIn), vecOut(iOut);
    std::mt19937 rng(9);
    for (int k = 0; k < 3; ++k)
    {
        for (auto& s : vecIn)
        {
            s = int16_t(rng());
        }
        Resample(vecIn.data(), vecOut.data(), vecState.data(), vecScratch.data());
    }
    Reset(vecState.data());
    EXPECT_EQ(std::vector<int32_t>(iStateWords, 0), vecState) << pszName;
    std::fill(vecIn.begin(), vecIn.end(), 0);
    // The scratch keeps its leftovers from the noise on purpose: output that depended on old
    // scratch contents would show up as non-zero. The second block also covers the state written
    // by the first.
    for (int k = 0; k < 2; ++k)
    {
        Resample(vecIn.data(), vecOut.data(), vecState.data(), vecScratch.data());
        EXPECT_EQ(std::vector<int16_t>(iOut, 0), vecOut) << pszName;
    }
}

// Block lengths are 10 ms at the nominal rates, so 22 kHz means 220 samples and 48 kHz means 480.
// They must match the lengths the routines work on, since no length is passed to them.
TEST(SplConverters, ZerosAfterAResetGiveZeros)
{
    ExpectZerosAfterReset<DAVU_resample_22_16_10ms, DAVU_reset_22_16>(220, 160, DAVU_STATE_22_16, DAVU_SCRATCH_22_16,
                                                                      "22_16");
    ExpectZerosAfterReset<DAVU_resample_16_22_10ms, DAVU_reset_16_22>(160, 220, DAVU_STATE_16_22, DAVU_SCRATCH_16_22,
                                                                      "16_22");
    ExpectZerosAfterReset<DAVU_resample_22_8_10ms, DAVU_reset_22_8>(220, 80, DAVU_STATE_22_8, DAVU_SCRATCH_22_8,
                                                                    "22_8");
    ExpectZerosAfterReset<DAVU_resample_8_22_10ms, DAVU_reset_8_22>(80, 220, DAVU_STATE_8_22, DAVU_SCRATCH_8_22,
                                                                    "8_22");
    ExpectZerosAfterReset<DAVU_resample_48_16_10ms, DAVU_reset_48_16>(480, 160, DAVU_STATE_48_16, DAVU_SCRATCH_48_16,
                                                                      "48_16");
    ExpectZerosAfterReset<DAVU_resample_16_48_10ms, DAVU_reset_16_48>(160, 480, DAVU_STATE_16_48, DAVU_SCRATCH_16_48,
                                                                      "16_48");
}

// The block converters keep to the scratch sizes they state.
TEST(SplConverters, BlockConvertersStayWithinTheirScratch)
{
    const int32_t kGuard = 0x12345678;
    // 480 samples are the longest 10 ms block on either side, so the same two buffers serve all
    // six converters.
    std::vector<int16_t> vecIn(480, 1000), vecOut(480);
    auto check = [&](auto resample, int iWords, const char* pszName) {
        // Four guard words follow the stated scratch size, and a write into them that changes
        // their value is reported. The 32 state words must cover the largest state among the
        // converters checked.
        std::vector<int32_t> vecState(32, 0), vecScratch(iWords + 4, kGuard);
        resample(vecIn.data(), vecOut.data(), vecState.data(), vecScratch.data());
        for (int i = iWords; i < iWords + 4; ++i)
        {
            EXPECT_EQ(kGuard, vecScratch[i]) << pszName;
        }
    };
    check(DAVU_resample_22_16_10ms, DAVU_SCRATCH_22_16, "22_16");
    check(DAVU_resample_16_22_10ms, DAVU_SCRATCH_16_22, "16_22");
    check(DAVU_resample_22_8_10ms, DAVU_SCRATCH_22_8, "22_8");
    check(DAVU_resample_8_22_10ms, DAVU_SCRATCH_8_22, "8_22");
    check(DAVU_resample_48_16_10ms, DAVU_SCRATCH_48_16, "48_16");
    check(DAVU_resample_16_48_10ms, DAVU_SCRATCH_16_48, "16_48");
}

TEST(SplConverters, PlainDecimatorIgnoresAnOddLastSample)
{
    const int16_t asIn[] = {100, 200, 300, 400, 500};
    // Five samples give two outputs, so the 7 in the third slot must survive the call.
    int16_t asOut[3] = {7, 7, 7};
    int32_t aiState[8] = {};
    DAVU_downsampling2(asIn, 5, asOut, aiState);
    EXPECT_EQ(7, asOut[2]);
    int16_t asEven[2];
    int32_t aiFresh[8] = {};
    SPLIBFIX_DAVU_downsampling2(asIn, 4, asEven, aiFresh);
    EXPECT_EQ(asEven[0], asOut[0]);
    EXPECT_EQ(asEven[1], asOut[1]);
    // Equal states show that the fifth sample left no trace in the filter history either, so a
    // following block would continue as if it had never been passed.
    EXPECT_EQ(std::vector<int32_t>(aiFresh, aiFresh + 8), std::vector<int32_t>(aiState, aiState + 8));
}
}  // namespace
