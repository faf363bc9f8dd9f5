// The echo control a call runs, as the endpoint asks for it, in a room: the far talker reads one
// text, the near talker (a synthetic voice) another; the near card reports its own 40 ms of
// playout and the room adds 60 ms more, reverberates for 150 ms and gives the echo back as loud
// as the near talker, beside noise at -65 dBFS. The far end must not hear its talker back from his
// first word on, and must hear the near talker while both talk frame by frame as with echo
// control off.
#include <gtest/gtest.h>

#include <math.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <numeric>
#include <string>
#include <vector>

#include "EchoCallSupport.h"
#include "SignalTestSupport.h"
#include "Rtp/MteiDavu/CallEchoControl.h"

// A namespace of its own: the package's tests compile as one unit.
namespace calls_echo_test
{
using echo_call::CEchoCall;
using echo_call::EnergyDb;
using echo_call::TelephoneBand;

constexpr int kRATE = 16000;
constexpr double kFAR_FROM = 0.5;
constexpr double kNEAR_FROM = 6.5;
constexpr double kNEAR_END = 12.5;
constexpr double kCALL_END = 14.0;
constexpr int kFRAME = kRATE / 50;

std::vector<short> ReadRaw(const std::string& strPath)
{
    std::ifstream in(strPath, std::ios::binary);
    const std::string strBytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<short> vec(strBytes.size() / 2);
    memcpy(vec.data(), strBytes.data(), vec.size() * 2);
    return vec;
}

// Scaled so that its active 20 ms frames (within 35 dB of the loudest) are at -26 dBFS.
std::vector<short> AtSpeechLevel(std::vector<short> vec)
{
    std::vector<double> vecPower;
    for (size_t u = 0; u + kFRAME <= vec.size(); u += kFRAME)
    {
        double d = 0;
        for (size_t i = u; i < u + kFRAME; ++i)
        {
            d += double(vec[i]) * vec[i] / kFRAME;
        }
        vecPower.push_back(d);
    }
    const double dLoudest = *std::max_element(vecPower.begin(), vecPower.end());
    double dSum = 0;
    int nActive = 0;
    for (double d : vecPower)
    {
        if (d > dLoudest * pow(10.0, -3.5))
        {
            dSum += d;
            ++nActive;
        }
    }
    const double dGain = 32768.0 * pow(10.0, -26.0 / 20.0) / sqrt(dSum / std::max(nActive, 1));
    for (short& s : vec)
    {
        s = static_cast<short>(std::clamp(lround(s * dGain), -32768L, 32767L));
    }
    return vec;
}

// The speech looped between the two times of a call of kCALL_END seconds, silent outside them.
std::vector<short> Talker(const std::vector<short>& vecSpeech, double dFrom, double dTo)
{
    std::vector<short> vec(static_cast<size_t>(kCALL_END * kRATE));
    const size_t uFrom = static_cast<size_t>(dFrom * kRATE);
    for (size_t n = uFrom; n < static_cast<size_t>(dTo * kRATE); ++n)
    {
        vec[n] = vecSpeech[(n - uFrom) % vecSpeech.size()];
    }
    return vec;
}

// RMS of each 10 ms of the signal.
std::vector<double> Envelope(const std::vector<short>& vec)
{
    std::vector<double> vecOut;
    for (size_t u = 0; u + kRATE / 100 <= vec.size(); u += kRATE / 100)
    {
        double d = 0;
        for (size_t i = u; i < u + kRATE / 100; ++i)
        {
            d += double(vec[i]) * vec[i];
        }
        vecOut.push_back(sqrt(d));
    }
    return vecOut;
}

// The time the far talker's speech takes to come back as echo (10 ms steps up to 600 ms): the
// lag at which the far end's hearing with echo control off follows his speech best.
double RoundTripS(const std::vector<short>& vecFar, const std::vector<short>& vecHeard)
{
    const std::vector<double> vecF = Envelope(vecFar), vecH = Envelope(vecHeard);
    const size_t uTo = static_cast<size_t>(kNEAR_FROM * 100);
    size_t uBest = 0;
    double dBest = -1;
    for (size_t uLag = 0; uLag <= 60; ++uLag)
    {
        double dDot = 0;
        for (size_t i = 0; i + uLag < uTo; ++i)
        {
            dDot += vecF[i] * vecH[i + uLag];
        }
        if (dDot > dBest)
        {
            dBest = dDot;
            uBest = uLag;
        }
    }
    return uBest / 100.0;
}

// Echo removed between the two times: what the far end hears with echo control off over what it
// hears with it on.
double EchoLossDb(const std::vector<short>& vecOff, const std::vector<short>& vecOn, double dFrom, double dTo)
{
    return EnergyDb(vecOff, kRATE, dFrom, dTo) - EnergyDb(vecOn, kRATE, dFrom, dTo);
}

double Dot(const std::vector<short>& vecA, size_t uA, const std::vector<short>& vecB, size_t uB, size_t uCount)
{
    double d = 0;
    for (size_t i = 0; i < uCount && uA + i < vecA.size() && uB + i < vecB.size(); ++i)
    {
        d += double(vecA[uA + i]) * vecB[uB + i];
    }
    return d;
}

// The lag (up to 40 ms either way) at which vecHeard follows vecRef best over uCount samples
// around uAt, searched from nFrom to nTo.
long BestLag(const std::vector<short>& vecHeard, const std::vector<short>& vecRef, size_t uAt, size_t uCount, long nFrom,
             long nTo)
{
    long nBest = nFrom;
    double dBest = -1e300;
    for (long l = nFrom; l <= nTo; ++l)
    {
        const double d = Dot(vecRef, uAt, vecHeard, static_cast<size_t>(long(uAt) + l), uCount);
        if (d > dBest)
        {
            dBest = d;
            nBest = l;
        }
    }
    return nBest;
}

// The level of the near talker in each 20 ms frame of vecHeard between the two times, relative to
// vecRef (the near talker alone through the same call): the gain at which the frame follows the
// reference at the lag that fits it. The far end's jitter buffer stretches each call its own way,
// so the lag is found for every quarter second over half a second, then refined for each frame
// over 100 ms.
std::vector<double> NearFrameGains(const std::vector<short>& vecHeard, const std::vector<short>& vecRef, double dFrom,
                                   double dTo)
{
    constexpr long kSEARCH = kRATE / 25;
    const size_t uFrom = static_cast<size_t>(dFrom * kRATE), uTo = static_cast<size_t>(dTo * kRATE);
    std::vector<long> vecQuarterLags;
    for (size_t u = uFrom; u < uTo; u += kRATE / 4)
    {
        vecQuarterLags.push_back(BestLag(vecHeard, vecRef, u - kRATE / 8, kRATE / 2, -kSEARCH, kSEARCH));
    }
    std::vector<double> vecGains;
    for (size_t u = uFrom; u + kFRAME <= uTo; u += kFRAME)
    {
        const long nAround = vecQuarterLags[(u - uFrom) / (kRATE / 4)];
        const long nLag = BestLag(vecHeard, vecRef, u + kFRAME / 2 - kRATE / 20, kRATE / 10, nAround - 32, nAround + 32);
        const double dEnergy = Dot(vecRef, u, vecRef, u, kFRAME) + 1;
        vecGains.push_back(Dot(vecRef, u, vecHeard, static_cast<size_t>(long(u) + nLag), kFRAME) / dEnergy);
    }
    return vecGains;
}

// Whether each 20 ms frame of the near talker between the two times is active speech: within
// 15.9 dB of the active level, the mean power of the active frames (found by iterating).
std::vector<bool> ActiveFrames(const std::vector<short>& vecRef, double dFrom, double dTo)
{
    std::vector<double> vecPower;
    for (size_t u = static_cast<size_t>(dFrom * kRATE); u + kFRAME <= static_cast<size_t>(dTo * kRATE); u += kFRAME)
    {
        vecPower.push_back(Dot(vecRef, u, vecRef, u, kFRAME) / kFRAME + 1);
    }
    double dThreshold = *std::max_element(vecPower.begin(), vecPower.end()) * 1e-4;
    for (int i = 0; i < 10; ++i)
    {
        double dSum = 0;
        int n = 0;
        for (double d : vecPower)
        {
            dSum += d > dThreshold ? d : 0;
            n += d > dThreshold ? 1 : 0;
        }
        dThreshold = dSum / std::max(n, 1) * pow(10.0, -1.59);
    }
    std::vector<bool> vecActive;
    for (double d : vecPower)
    {
        vecActive.push_back(d > dThreshold);
    }
    return vecActive;
}

struct SCallCase
{
    const char* szName;
    const char* szCodec;
    int nPt;
    int nCodecRate;
};

void PrintTo(const SCallCase& c, std::ostream* pOut)
{
    *pOut << c.szName;
}

class EchoControlOfTheCalls : public ::testing::TestWithParam<SCallCase>
{
protected:
    // What the far end hears of the call with the echo control the endpoint asks for, on or off.
    std::vector<short> Heard(bool bOn, const std::vector<short>& vecFar, const std::vector<short>& vecNear)
    {
        const SCallCase& c = GetParam();
        CEchoCall call(kRATE, c.szCodec, c.nPt, 64000, c.nCodecRate, 150.0, 40);
        call.SetRoomDelayMs(100.0);
        call.SetMicNoiseDbfs(-65.0);
        EXPECT_EQ(0, call.NearVqe().DORIVE_SetECStatus(bOn, kCALL_ECHO_CONTROL.eMode, kCALL_ECHO_CONTROL.eAesMode,
                                                      kCALL_ECHO_CONTROL.nAesAttenuation));
        return call.Run(vecFar, vecNear);
    }
};

// The far talker speaks from 0.5 s; the near talker joins him from 6.5 to 12.5 s. Echo removed
// from his first word: 10 dB over its first second, 15 dB over the first five and 20 dB once the
// echo control has had them (up to the near talker, and after him). While both talk, at most one
// near frame in five is more than 6 dB below what echo control off lets through, and at most one
// in fifty more than 20 dB below.
TEST_P(EchoControlOfTheCalls, TheFarTalkerIsNotHeardBackFromHisFirstWordAndTheNearTalkerPassesFrameByFrame)
{
    const std::vector<short> vecFarSpeech =
        AtSpeechLevel(TelephoneBand(signal_test::ReadSpeech("speech16k.raw"), kRATE));
    const std::vector<short> vecNearSpeech =
        AtSpeechLevel(TelephoneBand(ReadRaw(std::string(KV_TEST_DATA) + "/rez/voice_male_16k.raw"), kRATE));
    ASSERT_FALSE(vecFarSpeech.empty());
    ASSERT_FALSE(vecNearSpeech.empty());
    const std::vector<short> vecFar = Talker(vecFarSpeech, kFAR_FROM, kCALL_END);
    const std::vector<short> vecNear = Talker(vecNearSpeech, kNEAR_FROM, kNEAR_END);
    const std::vector<short> vecOff = Heard(false, vecFar, vecNear);
    const std::vector<short> vecOn = Heard(true, vecFar, vecNear);

    const double dFirst = kFAR_FROM + RoundTripS(vecFar, vecOff);
    const double dSecond1 = EchoLossDb(vecOff, vecOn, dFirst, dFirst + 1);
    const double dSeconds1To5 = EchoLossDb(vecOff, vecOn, dFirst, dFirst + 5);
    const double dAfter = 10 * log10(pow(10, EnergyDb(vecOff, kRATE, dFirst + 5, kNEAR_FROM) / 10) +
                                     pow(10, EnergyDb(vecOff, kRATE, kNEAR_END + 0.4, kCALL_END) / 10)) -
                          10 * log10(pow(10, EnergyDb(vecOn, kRATE, dFirst + 5, kNEAR_FROM) / 10) +
                                     pow(10, EnergyDb(vecOn, kRATE, kNEAR_END + 0.4, kCALL_END) / 10));
    RecordProperty("echo_loss_second1_db", std::to_string(dSecond1));
    RecordProperty("echo_loss_seconds1to5_db", std::to_string(dSeconds1To5));
    RecordProperty("echo_loss_after_db", std::to_string(dAfter));
    EXPECT_GE(dSecond1, 10.0);
    EXPECT_GE(dSeconds1To5, 15.0);
    EXPECT_GE(dAfter, 20.0);

    // The near talker alone through the same call: the reference of his frames.
    const std::vector<short> vecRef = Heard(false, std::vector<short>(vecFar.size(), 0), vecNear);
    const double dFrom = kNEAR_FROM + 0.5, dTo = kNEAR_END;
    const std::vector<double> vecOffGains = NearFrameGains(vecOff, vecRef, dFrom, dTo);
    const std::vector<double> vecOnGains = NearFrameGains(vecOn, vecRef, dFrom, dTo);
    const std::vector<bool> vecActive = ActiveFrames(vecRef, dFrom, dTo);
    int nActive = 0, nDown6 = 0, nDown20 = 0;
    for (size_t i = 0; i < vecActive.size() && i < vecOnGains.size(); ++i)
    {
        if (!vecActive[i])
        {
            continue;
        }
        const double dDownDb = 20 * log10(std::max(vecOffGains[i], 1e-5) / std::max(vecOnGains[i], 1e-5));
        ++nActive;
        nDown6 += dDownDb > 6 ? 1 : 0;
        nDown20 += dDownDb > 20 ? 1 : 0;
    }
    ASSERT_GT(nActive, 100);
    RecordProperty("near_frames_6db_down_percent", std::to_string(100.0 * nDown6 / nActive));
    RecordProperty("near_frames_20db_down_percent", std::to_string(100.0 * nDown20 / nActive));
    EXPECT_LE(nDown6 * 5, nActive) << nDown6 << " of " << nActive << " frames more than 6 dB down";
    EXPECT_LE(nDown20 * 50, nActive) << nDown20 << " of " << nActive << " frames more than 20 dB down";
}

const SCallCase kCALLS[] = {{"Pcmu", "PCMU", 0, 8000}, {"G722", "G722", 9, 16000}};

INSTANTIATE_TEST_SUITE_P(Codecs, EchoControlOfTheCalls, ::testing::ValuesIn(kCALLS),
                         [](const ::testing::TestParamInfo<SCallCase>& info) { return std::string(info.param.szName); });
}  // namespace calls_echo_test
