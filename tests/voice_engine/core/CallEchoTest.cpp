// The echo control a call runs, as the endpoint asks for it, in a room: the far talker reads one
// text, the near talker (a synthetic voice) another; the near card reports its own 40 ms of
// playout and the room adds 60 ms more, reverberates for 150 ms and gives the echo back as loud
// as the near talker, beside noise at -65 dBFS. The far end must not hear its talker back from his
// first word on, and must hear the near talker while both talk frame by frame as with echo
// control off.
#include <gtest/gtest.h>

#include <math.h>

#include <algorithm>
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
        echo_call::AtSpeechLevel(TelephoneBand(signal_test::ReadSpeech("speech16k.raw"), kRATE));
    const std::vector<short> vecNearSpeech =
        echo_call::AtSpeechLevel(TelephoneBand(signal_test::ReadSamples("rez/voice_male_16k.raw"), kRATE));
    ASSERT_FALSE(vecFarSpeech.empty());
    ASSERT_FALSE(vecNearSpeech.empty());
    const std::vector<short> vecFar = echo_call::Talker(vecFarSpeech, kRATE, kFAR_FROM, kCALL_END, kCALL_END);
    const std::vector<short> vecNear = echo_call::Talker(vecNearSpeech, kRATE, kNEAR_FROM, kNEAR_END, kCALL_END);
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
    const echo_call::SNearFrames frames =
        echo_call::CountNearFramesDown(vecOn, vecOff, vecRef, kRATE, kNEAR_FROM + 0.5, kNEAR_END, 0);
    const int nActive = frames.nActive, nDown6 = frames.nDown6, nDown20 = frames.nDown20;
    ASSERT_GT(nActive, 100);
    RecordProperty("near_frames_6db_down_percent", std::to_string(100.0 * nDown6 / nActive));
    RecordProperty("near_frames_20db_down_percent", std::to_string(100.0 * nDown20 / nActive));
    EXPECT_LE(nDown6 * 5, nActive) << nDown6 << " of " << nActive << " frames more than 6 dB down";
    EXPECT_LE(nDown20 * 50, nActive) << nDown20 << " of " << nActive << " frames more than 20 dB down";
}

const SCallCase kCALLS[] = {{"Pcmu", "PCMU", 0, 8000}, {"G722", "G722", 9, 16000}};

INSTANTIATE_TEST_SUITE_P(Codecs, EchoControlOfTheCalls, ::testing::ValuesIn(kCALLS),
                         [](const ::testing::TestParamInfo<SCallCase>& info) {
                             return std::string(info.param.szName);
                         });

// The program's own path: the far talker's first words come as RTP two seconds into the call,
// through the jitter buffer, decoded at the codec's rate and mixed at the card's 16 kHz; the card
// keeps its playout in 10 ms periods (two or more of them) and hands the microphone over a period
// late, the room lies 60 ms beyond, falls 60 dB in 150 ms and gives the echo back as loud as the
// near talker beside a -70 dBFS floor; a busy sound server may skip a period of the playout, and
// the echo comes back that much sooner. The near talker joins for three seconds of double talk
// (eight in some rows). Echo removed from the far talker's first word: 10 dB in each of the first
// eight seconds, 15 dB over the first five and 20 dB over the three after; 6 dB in each half of
// the first second after the double talk and 15 dB from the second on; while both talk, at most
// one near frame in five (fewer in some rows) 6 dB below echo control off.
// The near talker joins this long after the far talker's first word, for this long, and the
// call goes on for this long after him.
constexpr double kPATH_NEAR_AFTER = 9.0;
constexpr double kPATH_BOTH = 3.0;
constexpr double kPATH_FAR_AGAIN = 3.5;

struct SPathCase
{
    const char* szName;
    const char* szCodec;
    int nPt;
    int nCodecRate;
    int nPlayoutPeriods;
    // The far talker: his voice and the silence before it.
    const char* szFarVoice = "rez/voice_female_16k.raw";
    double dFarFrom = 2.0;
    // The device skips this many samples of its playout this long after the far talker starts.
    double dSkipAfter = 0.0;
    int nSkipSamples = 0;
    // The near talker, how long both talk, and the most of his frames (percent) that may reach the
    // far end more than 6 and 20 dB below what echo control off lets through.
    const char* szNearVoice = "rez/voice_male_16k.raw";
    double dBoth = kPATH_BOTH;
    int nMaxDown6Percent = 20;
    int nMaxDown20Percent = 100;
};

void PrintTo(const SPathCase& c, std::ostream* pOut)
{
    *pOut << c.szName;
}

class EchoControlOnTheProgramsPath : public ::testing::TestWithParam<SPathCase>
{
protected:
    std::vector<short> Heard(bool bOn, const std::vector<short>& vecFar, const std::vector<short>& vecNear)
    {
        const SPathCase& c = GetParam();
        CEchoCall call(kRATE, c.szCodec, c.nPt, 64000, c.nCodecRate, 150.0);
        call.SetRoomDelayMs(60.0);
        call.SetMicNoiseDbfs(-70.0);
        call.SetDeviceBuffers(c.nPlayoutPeriods, 1);
        call.SetPlayoutSkip(c.dFarFrom + c.dSkipAfter, c.nSkipSamples);
        EXPECT_EQ(0, call.NearVqe().DORIVE_SetECStatus(bOn, kCALL_ECHO_CONTROL.eMode, kCALL_ECHO_CONTROL.eAesMode,
                                                       kCALL_ECHO_CONTROL.nAesAttenuation));
        return call.Run(vecFar, vecNear);
    }
};

// The time of the first sample of vec above a tenth of its loudest.
double FirstWordS(const std::vector<short>& vec)
{
    const int nPeak = std::accumulate(vec.begin(), vec.end(), 0, [](int n, short s) { return std::max(n, abs(s)); });
    const auto it = std::find_if(vec.begin(), vec.end(), [nPeak](short s) { return abs(s) * 10 > nPeak; });
    return double(it - vec.begin()) / kRATE;
}

TEST_P(EchoControlOnTheProgramsPath, TheEchoStaysDownFromTheFarTalkersFirstWordAndAfterDoubleTalk)
{
    const std::vector<short> vecFarSpeech =
        echo_call::AtSpeechLevel(TelephoneBand(signal_test::ReadSamples(GetParam().szFarVoice), kRATE));
    const std::vector<short> vecNearSpeech =
        echo_call::AtSpeechLevel(TelephoneBand(signal_test::ReadSamples(GetParam().szNearVoice), kRATE));
    ASSERT_FALSE(vecFarSpeech.empty());
    ASSERT_FALSE(vecNearSpeech.empty());
    const double dNearFrom = GetParam().dFarFrom + kPATH_NEAR_AFTER;
    const double dNearEnd = dNearFrom + GetParam().dBoth;
    const double dEnd = dNearEnd + kPATH_FAR_AGAIN;
    const std::vector<short> vecFar = echo_call::Talker(vecFarSpeech, kRATE, GetParam().dFarFrom, dEnd, dEnd);
    const std::vector<short> vecNear = echo_call::Talker(vecNearSpeech, kRATE, dNearFrom, dNearEnd, dEnd);
    const std::vector<short> vecOff = Heard(false, vecFar, vecNear);
    const std::vector<short> vecOn = Heard(true, vecFar, vecNear);

    // The echo's round trip, from the far talker's speech and its echo with echo control off.
    const std::vector<double> vecF = Envelope(vecFar), vecH = Envelope(vecOff);
    size_t uTrip = 0;
    double dBest = -1;
    for (size_t uLag = 0; uLag <= 60; ++uLag)
    {
        double dDot = 0;
        for (size_t i = 0; i + uLag < size_t(dNearFrom * 100); ++i)
        {
            dDot += vecF[i] * vecH[i + uLag];
        }
        uTrip = dDot > dBest ? uLag : uTrip;
        dBest = std::max(dDot, dBest);
    }
    const double dTrip = uTrip / 100.0;
    const double dFirst = FirstWordS(vecFar) + dTrip;
    std::string strSeconds;
    for (int n = 1; n <= 8; ++n)
    {
        const double dLoss = EchoLossDb(vecOff, vecOn, dFirst + n - 1, dFirst + n);
        strSeconds += std::to_string(lround(dLoss)) + " ";
        EXPECT_GE(dLoss, 10.0) << "second " << n;
    }
    const double dSeconds1To5 = EchoLossDb(vecOff, vecOn, dFirst, dFirst + 5);
    const double dSeconds6To8 = EchoLossDb(vecOff, vecOn, dFirst + 5, dFirst + 8);
    RecordProperty("round_trip_ms", std::to_string(lround(dTrip * 1000)));
    RecordProperty("echo_loss_per_second_db", strSeconds);
    RecordProperty("echo_loss_seconds1to5_db", std::to_string(dSeconds1To5));
    RecordProperty("echo_loss_seconds6to8_db", std::to_string(dSeconds6To8));
    EXPECT_GE(dSeconds1To5, 15.0);
    EXPECT_GE(dSeconds6To8, 20.0);
    // The half seconds right after the near talker stops, while he is still taken to speak.
    std::string strRightAfter;
    for (double dFrom = dNearEnd + dTrip; dFrom + 0.5 <= dNearEnd + dTrip + 1; dFrom += 0.5)
    {
        const double dLoss = EchoLossDb(vecOff, vecOn, dFrom, dFrom + 0.5);
        strRightAfter += std::to_string(lround(dLoss)) + " ";
        EXPECT_GE(dLoss, 6.0) << "right after double talk, from " << dFrom << " s";
    }
    RecordProperty("echo_loss_right_after_double_talk_db", strRightAfter);
    std::string strAfter;
    for (double dFrom = dNearEnd + 1 + dTrip; dFrom + 1 <= dEnd; dFrom += 1)
    {
        const double dLoss = EchoLossDb(vecOff, vecOn, dFrom, dFrom + 1);
        strAfter += std::to_string(lround(dLoss)) + " ";
        EXPECT_GE(dLoss, 15.0) << "after double talk, from " << dFrom << " s";
    }
    RecordProperty("echo_loss_after_double_talk_db", strAfter);

    const std::vector<short> vecRef = Heard(false, std::vector<short>(vecFar.size(), 0), vecNear);
    const echo_call::SNearFrames frames =
        echo_call::CountNearFramesDown(vecOn, vecOff, vecRef, kRATE, dNearFrom + 0.5, dNearEnd, 0);
    ASSERT_GT(frames.nActive, 50);
    RecordProperty("near_frames_6db_down_percent", std::to_string(100.0 * frames.nDown6 / frames.nActive));
    RecordProperty("near_frames_20db_down_percent", std::to_string(100.0 * frames.nDown20 / frames.nActive));
    EXPECT_LE(frames.nDown6 * 100, frames.nActive * GetParam().nMaxDown6Percent)
        << frames.nDown6 << " of " << frames.nActive;
    EXPECT_LE(frames.nDown20 * 100, frames.nActive * GetParam().nMaxDown20Percent)
        << frames.nDown20 << " of " << frames.nActive;
}

const SPathCase kPATHS[] = {
    {"Pcmu", "PCMU", 0, 8000, 2},
    {"G722", "G722", 9, 16000, 2},
    {"PcmuFourPeriods", "PCMU", 0, 8000, 4},
    {"G722FourPeriods", "G722", 9, 16000, 4},
    // Another reader, after a second of silence or after four.
    {"PcmuReaderAfterOneSecond", "PCMU", 0, 8000, 3, "codecs/speech16k.raw", 1.0},
    {"G722ReaderAfterOneSecond", "G722", 9, 16000, 3, "codecs/speech16k.raw", 1.0},
    {"PcmuAfterFourSeconds", "PCMU", 0, 8000, 2, "rez/voice_female_16k.raw", 4.0},
    {"G722AfterFourSeconds", "G722", 9, 16000, 2, "rez/voice_female_16k.raw", 4.0},
    // A recorded reader, then synthetic ones, with digital silence between the phrases; the sound
    // server skips a period of its playout as the first phrase ends.
    {"PcmuRecordedReaderPlayoutSkips", "PCMU", 0, 8000, 2, "rez/far_talker_16k.raw", 2.0, 1.2, 160},
    {"G722RecordedReaderPlayoutSkips", "G722", 9, 16000, 2, "rez/far_talker_16k.raw", 2.0, 1.2, 160},
    // Recorded readers at both ends talking together for eight seconds, the near one as loud as
    // the echo, with the quiet syllables and short pauses of a real reading: at most one of his
    // frames in ten 6 dB down and one in twenty-five 20 dB down.
    {"PcmuRecordedReadersTalkTogether", "PCMU", 0, 8000, 2, "rez/far_talker_16k.raw", 2.0, 0.0, 0,
     "rez/near_talker_16k.raw", 8.0, 10, 4},
    {"G722RecordedReadersTalkTogether", "G722", 9, 16000, 2, "rez/far_talker_16k.raw", 2.0, 0.0, 0,
     "rez/near_talker_16k.raw", 8.0, 10, 4},
};

INSTANTIATE_TEST_SUITE_P(Devices, EchoControlOnTheProgramsPath, ::testing::ValuesIn(kPATHS),
                         [](const ::testing::TestParamInfo<SPathCase>& info) {
                             return std::string(info.param.szName);
                         });
}  // namespace calls_echo_test
