// Echo control through the voice-quality interface: the settings reach the capture side's front
// end and are read back from it, the operations not offered answer 8003, and in a call between two
// engines the far end hears the near side's loudspeaker echo suppressed while the near talker passes.
#include <gtest/gtest.h>

#include <math.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <ostream>
#include <string>
#include <thread>

#include "EchoCallSupport.h"
#include "EngineTestSupport.h"
#include "SignalTestSupport.h"
#include "voice_engine/core/interfaces/DORIVEErrors.h"
#include "voice_engine/core/interfaces/DORIVEVQE.h"
#include "voice_engine/core/audio/Tx_Demux.h"

using echo_call::CEchoCall;
using echo_call::EnergyDb;
using echo_call::TelephoneBand;
using ve_test::CEngineTestClock;
using ve_test::CLinkTransport;
using ve_test::CSteppedEngine;
using ve_test::CTraceRecorder;

namespace
{
// An output the call must leave alone (a value the AES enumeration can hold).
constexpr int kUNSET = 7;

// One call of DORIVE_SetECStatus and what it leaves: the result, the error and the trace it gives
// on failure; on success the settings read back and the front end's own on/off and echo mode.
struct SEcCase
{
    bool bEnable;
    int nMode;
    int nAesMode;
    int nAttn;
    int nResult;
    int nError;
    const char* szTrace;
    bool bReadEnabled = false;
    int nReadMode = 0;
    int nReadAesMode = 0;  // kUNSET: left as it was
    int nReadAttn = 0;
    int nFrontEndMode = 0;
};

// Run in order on one engine: each case starts from what the one before left.
const SEcCase kEC_CASES[] = {
    // The AES mode is checked even for the mobile echo control, which does not use it.
    {true, kEcAecm, 9, 0, -1, kVeInvalidArgument, "  AES mode 9 is not supported => _lastError = 8005"},
    {true, kEcAes, 3, 0, -1, kVeInvalidArgument, "  invalid parameter AESattn (0) => _lastError = 8005"},
    {true, kEcConference, 1, 0, -1, kVeInvalidArgument, "  EC mode 2 is not supported => _lastError = 8005"},
    {true, kEcAes, 3, 20, 0, 0, nullptr, true, kEcAes, 3, 20, VEROVAV_EC_AES},
    // The suppressor's configuration is written while echo control goes off.
    {false, kEcDefault, 2, 0, 0, 0, nullptr, false, kEcAes, 2, 0, VEROVAV_EC_AES},
    // Mode 0 switches on in the mode there was.
    {true, kEcUnchanged, 0, 0, 0, 0, nullptr, true, kEcAes, 2, 0, VEROVAV_EC_AES},
    {true, kEcAes, 6, 31, 0, 0, nullptr, true, kEcAes, 6, 31, VEROVAV_EC_AES},
    {true, kEcAecm, 0, 0, 0, 0, nullptr, true, kEcAecm, kUNSET, kUNSET, VEROVAV_EC_AECMOB},
    {false, kEcUnchanged, 0, 0, 0, 0, nullptr, false, kEcAecm, kUNSET, kUNSET, VEROVAV_EC_AECMOB},
};

TEST(EchoControlApi, SettingsReachTheFrontEndAndReadBackFromIt)
{
    CSteppedEngine engine;
    ASSERT_EQ(0, engine.Init());
    DORIVEVQE& rVqe = engine.Api<DORIVEVQE>();
    CTraceRecorder recorder;
    DAVUTrace::SetTraceCallback(&recorder);
    for (const SEcCase& c : kEC_CASES)
    {
        SCOPED_TRACE(testing::Message() << "SetECStatus(" << c.bEnable << ", " << c.nMode << ", " << c.nAesMode << ", "
                                        << c.nAttn << ")");
        ASSERT_EQ(c.nResult, rVqe.DORIVE_SetECStatus(c.bEnable, static_cast<DAVU_ECmodes>(c.nMode),
                                                     static_cast<DAVU_AESmodes>(c.nAesMode), c.nAttn));
        if (c.nResult != 0)
        {
            EXPECT_EQ(c.nError, engine.Core().DORIVE_LastError());
            EXPECT_TRUE(recorder.WaitForLine(c.szTrace));
            continue;
        }
        bool bEnabled = !c.bReadEnabled;
        DAVU_ECmodes eMode = kEcUnchanged;
        DAVU_AESmodes eAes = static_cast<DAVU_AESmodes>(kUNSET);
        int nAttn = kUNSET;
        ASSERT_EQ(0, rVqe.DORIVE_GetECStatus(bEnabled, eMode, eAes, nAttn));
        EXPECT_EQ(c.bReadEnabled, bEnabled);
        EXPECT_EQ(c.nReadMode, eMode);
        EXPECT_EQ(c.nReadAesMode, static_cast<int>(eAes));
        EXPECT_EQ(c.nReadAttn, nAttn);
        int32_t nFrontEnabled = -1;
        int32_t nFrontMode = -1;
        ASSERT_EQ(0, VEROVAV_GetEcMode(engine.Core().CaptureSide()->REZ(), &nFrontEnabled, &nFrontMode));
        EXPECT_EQ(c.bEnable ? 1 : 0, nFrontEnabled);
        EXPECT_EQ(c.nFrontEndMode, nFrontMode);
    }
    DAVUTrace::SetTraceCallback(nullptr);
}

// The suppressor's mode m is its echo mode m mod 3 with the soft transition from 3 on; an
// attenuation of 0 stands for 28 dB.
TEST(EchoControlApi, TheCaptureSideSplitsTheSuppressorMode)
{
    CSteppedEngine engine;
    ASSERT_EQ(0, engine.Init());
    Tx_Demux& rCapture = *engine.Core().CaptureSide();
    const struct
    {
        int nMode;
        int nAttn;
        uint8_t auConfig[3];
    } kCASES[] = {{0, 0, {0, 0, 28}}, {2, 20, {2, 0, 20}}, {4, 0, {1, 1, 28}}, {5, 9, {2, 1, 9}}};
    for (const auto& c : kCASES)
    {
        ASSERT_EQ(0, rCapture.SetAESStatus(c.nMode, c.nAttn));
        uint8_t auConfig[3] = {};
        ASSERT_EQ(0, VEROVAV_GetAesConfig(rCapture.REZ(), auConfig));
        EXPECT_EQ(c.auConfig[0], auConfig[0]) << c.nMode;
        EXPECT_EQ(c.auConfig[1], auConfig[1]) << c.nMode;
        EXPECT_EQ(c.auConfig[2], auConfig[2]) << c.nMode;
        int nMode = -1;
        int nAttn = -1;
        ASSERT_EQ(0, rCapture.GetAESStatus(nMode, &nAttn));
        EXPECT_EQ(c.nMode, nMode);
        EXPECT_EQ(c.auConfig[2], nAttn);
    }
    // Another mode changes nothing.
    EXPECT_EQ(0, rCapture.SetAESStatus(6, 3));
    int nMode = -1;
    ASSERT_EQ(0, rCapture.GetAESStatus(nMode, nullptr));
    EXPECT_EQ(5, nMode);
}

struct SNotOffered
{
    const char* szName;
    std::function<int(DORIVEVQE&, int*)> fnCall;
    const char* szTrace;
};

TEST(EchoControlApi, OperationsNotOfferedAnswer8003AndWriteNothing)
{
    const char* const kNOT_SUPPORTED = "API call not supported";
    const SNotOffered kCASES[] = {
        {"GetSpeechMetrics", [](DORIVEVQE& r, int* p) { return r.DORIVE_GetSpeechMetrics(p[0], p[1]); },
         kNOT_SUPPORTED},
        {"GetNoiseMetrics", [](DORIVEVQE& r, int* p) { return r.DORIVE_GetNoiseMetrics(p[0], p[1]); }, kNOT_SUPPORTED},
        {"GetEchoMetrics", [](DORIVEVQE& r, int* p) { return r.DORIVE_GetEchoMetrics(p[0], p[1], p[2], p[3]); },
         kNOT_SUPPORTED},
        {"SetMetricsStatus", [](DORIVEVQE& r, int*) { return r.DORIVE_SetMetricsStatus(true); }, kNOT_SUPPORTED},
        {"InitRxVad", [](DORIVEVQE& r, int*) { return r.DORIVE_InitRxVad(nullptr); },
         "  DORIVE_ECHO is undefined => _lastError = 8003"},
    };
    CSteppedEngine engine;
    ASSERT_EQ(0, engine.Init());
    for (const SNotOffered& c : kCASES)
    {
        CTraceRecorder recorder;
        DAVUTrace::SetTraceCallback(&recorder);
        int anOut[4] = {kUNSET, kUNSET, kUNSET, kUNSET};
        EXPECT_EQ(-1, c.fnCall(engine.Api<DORIVEVQE>(), anOut)) << c.szName;
        EXPECT_EQ(kVeNotSupported, engine.Core().DORIVE_LastError()) << c.szName;
        EXPECT_TRUE(recorder.WaitForLine(c.szTrace)) << c.szName;
        EXPECT_TRUE(std::all_of(anOut, anOut + 4, [](int n) { return n == kUNSET; })) << c.szName;
        DAVUTrace::SetTraceCallback(nullptr);
    }
}
}  // namespace

namespace
{
// The talkers' parts, in seconds: far alone, near alone, both (double talk), far alone again.
constexpr double kFAR_ONLY_END = 7.0;
constexpr double kNEAR_FROM = 7.0;
constexpr double kBOTH_FROM = 9.0;
constexpr double kNEAR_END = 11.0;
constexpr double kCALL_END = 14.0;

// The speech sample looped over the call, backwards for the near talker, silent outside the talker's parts.
std::vector<short> Talker(const std::vector<short>& vecSpeech, int nRate, bool bNear)
{
    std::vector<short> vec(static_cast<size_t>(kCALL_END * nRate));
    for (size_t n = 0; n < vec.size(); ++n)
    {
        const double dT = static_cast<double>(n) / nRate;
        const bool bTalks = bNear ? dT >= kNEAR_FROM && dT < kNEAR_END : dT < kFAR_ONLY_END || dT >= kBOTH_FROM;
        const size_t k = n % vecSpeech.size();
        vec[n] = bTalks ? vecSpeech[bNear ? vecSpeech.size() - 1 - k : k] : 0;
    }
    return vec;
}

struct SEchoCase
{
    const char* szName;
    int nRate;
    const char* szCodec;
    int nPt;
    int nRateBps;
    const char* szSpeech;
    DAVU_ECmodes eMode;
    DAVU_AESmodes eAesMode;
    int nAttn;
    // What the echo control takes off the echo at least, and what it may take off the near talker.
    double dMinEchoLossDb;
    double dMaxNearLossDb;
    // The codec's rate when it differs from the cards' (nRate).
    int nCodecRate = 0;
    // The room's reverberation time, and the delay the near card reports for its 60 ms.
    double dRt60Ms = 150.0;
    int nReportedDelayMs = 60;
    // What double talk in the room may take off the near talker.
    double dMaxDoubleTalkLossDb = 3.0;
};

// A failing case is named by its row.
void PrintTo(const SEchoCase& c, std::ostream* pOut)
{
    *pOut << c.szName;
}

class EchoInACall : public ::testing::TestWithParam<SEchoCase>
{};

// The far end's hearing with echo control off and then on: the echo, once the control has had
// five seconds, in the far-only parts; the near talker in its part alone, once the echo's tail
// and the way back (nearly half a second) have passed.
TEST_P(EchoInACall, TheFarEndHearsTheEchoDownAndTheNearTalkerWhole)
{
    const SEchoCase& c = GetParam();
    const std::vector<short> vecSpeech = TelephoneBand(signal_test::ReadSpeech(c.szSpeech), c.nRate);
    ASSERT_FALSE(vecSpeech.empty());
    const std::vector<short> vecFar = Talker(vecSpeech, c.nRate, false);
    const std::vector<short> vecNear = Talker(vecSpeech, c.nRate, true);
    double adEcho[2] = {};
    double adNear[2] = {};
    for (int nOn = 0; nOn < 2; ++nOn)
    {
        CEchoCall call(c.nRate, c.szCodec, c.nPt, c.nRateBps, c.nCodecRate);
        ASSERT_EQ(0, call.NearVqe().DORIVE_SetECStatus(nOn != 0, c.eMode, c.eAesMode, c.nAttn));
        const std::vector<short> vecHeard = call.Run(vecFar, vecNear);
        const double dEchoA = EnergyDb(vecHeard, c.nRate, 5.5, kFAR_ONLY_END);
        const double dEchoB = EnergyDb(vecHeard, c.nRate, kNEAR_END + 0.5, kCALL_END);
        adEcho[nOn] = 10 * log10(pow(10, dEchoA / 10) + pow(10, dEchoB / 10));
        adNear[nOn] = EnergyDb(vecHeard, c.nRate, kNEAR_FROM + 0.8, kBOTH_FROM);
    }
    RecordProperty("echo_loss_db", std::to_string(adEcho[0] - adEcho[1]));
    RecordProperty("near_loss_db", std::to_string(adNear[0] - adNear[1]));
    EXPECT_GE(adEcho[0] - adEcho[1], c.dMinEchoLossDb);
    EXPECT_LE(fabs(adNear[0] - adNear[1]), c.dMaxNearLossDb);
}

class DoubleTalkWithoutEcho : public ::testing::TestWithParam<SEchoCase>
{};

class DoubleTalkInTheRoom : public ::testing::TestWithParam<SEchoCase>
{};

// What the far end hears of one call with echo control off or on.
std::vector<short> HeardInCall(const SEchoCase& c, bool bOn, const std::vector<short>& vecFar,
                               const std::vector<short>& vecNear, bool bRoom)
{
    CEchoCall call(c.nRate, c.szCodec, c.nPt, c.nRateBps, c.nCodecRate, c.dRt60Ms, c.nReportedDelayMs);
    EXPECT_EQ(0, call.NearVqe().DORIVE_SetECStatus(bOn, c.eMode, c.eAesMode, c.nAttn));
    return call.Run(vecFar, vecNear, bRoom);
}

// The level in dB at which the near talker's part of vecHeard follows vecRef (the near talker
// alone through the same call), taken over the times given, at the lag up to 40 ms that fits best:
// the near talker's loss, which the far talker's echo in vecHeard cannot make up for.
double NearLevelDb(const std::vector<short>& vecHeard, const std::vector<short>& vecRef, int nRate, double dFrom,
                   double dTo)
{
    const size_t uFrom = static_cast<size_t>(dFrom * nRate);
    const size_t uTo = static_cast<size_t>(dTo * nRate);
    double dBest = 0;
    double dRefEnergy = 1;
    for (size_t n = uFrom; n < uTo; ++n)
    {
        dRefEnergy += static_cast<double>(vecRef[n]) * vecRef[n];
    }
    for (size_t uLag = 0; uLag <= static_cast<size_t>(nRate / 25); ++uLag)
    {
        double dDot = 0;
        for (size_t n = uFrom; n < uTo && n + uLag < vecHeard.size(); ++n)
        {
            dDot += static_cast<double>(vecRef[n]) * vecHeard[n + uLag];
        }
        dBest = std::max(dBest, dDot);
    }
    return 20 * log10(std::max(dBest, 1.0) / dRefEnergy);
}

// Double talk with no echo path at all: the near talker reaches the far end as with echo control
// off, alone and while the far talker speaks.
TEST_P(DoubleTalkWithoutEcho, TheNearTalkerComesThroughAsWithEchoControlOff)
{
    const SEchoCase& c = GetParam();
    const std::vector<short> vecSpeech = TelephoneBand(signal_test::ReadSpeech(c.szSpeech), c.nRate);
    ASSERT_FALSE(vecSpeech.empty());
    const std::vector<short> vecFar = Talker(vecSpeech, c.nRate, false);
    const std::vector<short> vecNear = Talker(vecSpeech, c.nRate, true);
    const std::vector<short> vecOff = HeardInCall(c, false, vecFar, vecNear, false);
    const std::vector<short> vecOn = HeardInCall(c, true, vecFar, vecNear, false);
    const double dAloneLoss = EnergyDb(vecOff, c.nRate, kNEAR_FROM + 0.8, kBOTH_FROM) -
                              EnergyDb(vecOn, c.nRate, kNEAR_FROM + 0.8, kBOTH_FROM);
    const double dDoubleLoss =
        EnergyDb(vecOff, c.nRate, kBOTH_FROM + 0.3, kNEAR_END) - EnergyDb(vecOn, c.nRate, kBOTH_FROM + 0.3, kNEAR_END);
    RecordProperty("near_alone_loss_db", std::to_string(dAloneLoss));
    RecordProperty("double_talk_loss_db", std::to_string(dDoubleLoss));
    EXPECT_LE(fabs(dAloneLoss), 1.0);
    EXPECT_LE(fabs(dDoubleLoss), 1.0);
}

// Double talk in the room: the near talker loses at most 3 dB (unless its row says otherwise)
// while the far talker speaks, and the echo stays down in the far talker's parts once the control
// has had five seconds.
TEST_P(DoubleTalkInTheRoom, TheNearTalkerKeepsItsLevelAndTheEchoStaysDown)
{
    const SEchoCase& c = GetParam();
    const std::vector<short> vecSpeech = TelephoneBand(signal_test::ReadSpeech(c.szSpeech), c.nRate);
    ASSERT_FALSE(vecSpeech.empty());
    const std::vector<short> vecFar = Talker(vecSpeech, c.nRate, false);
    const std::vector<short> vecNear = Talker(vecSpeech, c.nRate, true);
    const std::vector<short> vecNoFar(vecFar.size(), 0);
    const std::vector<short> vecRef = HeardInCall(c, false, vecNoFar, vecNear, true);
    const std::vector<short> vecOff = HeardInCall(c, false, vecFar, vecNear, true);
    const std::vector<short> vecOn = HeardInCall(c, true, vecFar, vecNear, true);
    const double dNearLoss = -NearLevelDb(vecOn, vecRef, c.nRate, kBOTH_FROM + 0.3, kNEAR_END);
    double adEcho[2] = {};
    const std::vector<short>* apHeard[2] = {&vecOff, &vecOn};
    for (int nOn = 0; nOn < 2; ++nOn)
    {
        const double dEchoA = EnergyDb(*apHeard[nOn], c.nRate, 5.5, kFAR_ONLY_END);
        const double dEchoB = EnergyDb(*apHeard[nOn], c.nRate, kNEAR_END + 0.5, kCALL_END);
        adEcho[nOn] = 10 * log10(pow(10, dEchoA / 10) + pow(10, dEchoB / 10));
    }
    RecordProperty("double_talk_near_loss_db", std::to_string(dNearLoss));
    RecordProperty("echo_loss_db", std::to_string(adEcho[0] - adEcho[1]));
    EXPECT_LE(dNearLoss, c.dMaxDoubleTalkLossDb);
    EXPECT_GE(adEcho[0] - adEcho[1], c.dMinEchoLossDb);
}

// The mobile echo control at each rate and on a card faster than the codec, then the suppressor.
const SEchoCase kMODES[] = {
    SEchoCase{"MobileEchoControl8k", 8000, "PCMU", 0, 64000, "speech8k.raw", kEcAecm, kAesDefault, 0, 15.0, 1.0},
    SEchoCase{"MobileEchoControl16k", 16000, "G722", 9, 64000, "speech16k.raw", kEcAecm, kAesDefault, 0, 15.0, 1.0},
    SEchoCase{"MobileEchoControlPcmuOn16kCard", 16000, "PCMU", 0, 64000, "speech16k.raw", kEcAecm, kAesDefault, 0, 15.0,
              1.0, 8000},
    SEchoCase{"Suppressor8k", 8000, "PCMU", 0, 64000, "speech8k.raw", kEcAes, kAesAttenuate, 28, 15.0, 1.0},
    SEchoCase{"Suppressor16k", 16000, "G722", 9, 64000, "speech16k.raw", kEcAes, kAesAttenuate, 28, 15.0, 1.0},
};

// Beside those, a room twice as reverberant, and a card that reports 40 ms less than the room's delay.
const SEchoCase kROOMS[] = {
    kMODES[0],
    kMODES[1],
    kMODES[2],
    kMODES[3],
    kMODES[4],
    // The more reverberant room's tail outlasts the one the mobile echo control starts with, until
    // it has learned the room's: here double talk may cost the near talker up to 3.5 dB, and a
    // narrowband call on a 16 kHz card need lose only 12 dB of echo.
    SEchoCase{"MobileEchoControl8kReverberant", 8000, "PCMU", 0, 64000, "speech8k.raw", kEcAecm, kAesDefault, 0, 15.0,
              1.0, 0, 300.0, 60, 3.5},
    SEchoCase{"MobileEchoControl16kReverberant", 16000, "G722", 9, 64000, "speech16k.raw", kEcAecm, kAesDefault, 0,
              15.0, 1.0, 0, 300.0, 60, 3.5},
    SEchoCase{"MobileEchoControlPcmuOn16kCardReverberant", 16000, "PCMU", 0, 64000, "speech16k.raw", kEcAecm,
              kAesDefault, 0, 12.0, 1.0, 8000, 300.0, 60, 3.5},
    SEchoCase{"Suppressor8kReverberant", 8000, "PCMU", 0, 64000, "speech8k.raw", kEcAes, kAesAttenuate, 28, 15.0, 1.0,
              0, 300.0},
    SEchoCase{"Suppressor16kReverberant", 16000, "G722", 9, 64000, "speech16k.raw", kEcAes, kAesAttenuate, 28, 15.0,
              1.0, 0, 300.0},
    SEchoCase{"Suppressor8kDelayUnderReported", 8000, "PCMU", 0, 64000, "speech8k.raw", kEcAes, kAesAttenuate, 28, 15.0,
              1.0, 0, 150.0, 20},
    SEchoCase{"Suppressor16kDelayUnderReported", 16000, "G722", 9, 64000, "speech16k.raw", kEcAes, kAesAttenuate, 28,
              15.0, 1.0, 0, 150.0, 20},
};

std::string ModeName(const ::testing::TestParamInfo<SEchoCase>& info)
{
    return std::string(info.param.szName);
}

INSTANTIATE_TEST_SUITE_P(Modes, EchoInACall, ::testing::ValuesIn(kMODES), ModeName);
INSTANTIATE_TEST_SUITE_P(Modes, DoubleTalkWithoutEcho, ::testing::ValuesIn(kMODES), ModeName);
INSTANTIATE_TEST_SUITE_P(Rooms, DoubleTalkInTheRoom, ::testing::ValuesIn(kROOMS), ModeName);
}  // namespace

namespace
{
// Samples from a 30 ms tone burst on the microphone until the loudspeaker plays it at half its
// level, in a call whose packets come straight back (an RTP echo), on a 16 kHz card.
long EchoedBurstAfter(const char* szCodec, int nPt, int nCodecRate, bool bMobileEchoControl)
{
    constexpr int kRATE = 16000;
    constexpr int kBLOCK = kRATE / 100;
    constexpr int kBURST_BLOCK = 100;
    CEngineTestClock clock{1000};
    CSteppedEngine engine;
    EXPECT_EQ(0, engine.Init());
    engine.Card()->m_nRate = kRATE;
    engine.Card()->m_nCaptureDelayMs = 20;
    const int nChannel = engine.Core().DORIVE_CreateChannel();
    // The transport outlives the engine, which sends its last RTCP as it ends.
    auto pEcho = std::make_unique<CLinkTransport>(engine.Core(), nChannel);
    DORIVEBaseImpl& rCore = engine.Core();
    EXPECT_EQ(0, rCore.SetExternalTransport(nChannel, pEcho.get()));
    EXPECT_LE(0, rCore.CaptureSide()->SetCoder(nChannel, szCodec, nPt, nCodecRate, nCodecRate / 50, 64000));
    EXPECT_EQ(0, engine.Api<DORIVEVQE>().DORIVE_SetECStatus(bMobileEchoControl, kEcAecm, kAesDefault, 0));
    EXPECT_EQ(0, rCore.DORIVE_StartListen(nChannel));
    EXPECT_EQ(0, rCore.DORIVE_StartPlayout(nChannel));
    EXPECT_EQ(0, rCore.DORIVE_StartSend(nChannel));
    std::vector<short> vecMic(kBLOCK);
    long nAfter = -1;
    for (int b = 0; b < kBURST_BLOCK + 30 && nAfter < 0; ++b)
    {
        for (int i = 0; i < kBLOCK; ++i)
        {
            const bool bBurst = b >= kBURST_BLOCK && b < kBURST_BLOCK + 3;
            vecMic[i] = bBurst ? static_cast<short>(8000 * sin(2 * M_PI * 1000.0 * (b * kBLOCK + i) / kRATE)) : 0;
        }
        const size_t uPlayed = engine.Card()->m_vecOut.size();
        engine.Card()->Step(vecMic.data());
        pEcho->Deliver();
        for (size_t u = uPlayed; u < engine.Card()->m_vecOut.size() && b >= kBURST_BLOCK; ++u)
        {
            if (abs(engine.Card()->m_vecOut[u]) > 4000)
            {
                nAfter = static_cast<long>(u) - kBURST_BLOCK * kBLOCK;
                break;
            }
        }
        clock.AdvanceMs(10);
    }
    EXPECT_EQ(0, rCore.DORIVE_StopSend(nChannel));
    return nAfter;
}

// The mobile echo control works on 64-sample blocks and holds 112 samples of the signal: on a
// 16 kHz card the capture side runs it at 16 kHz even for a narrowband call, so that with it on
// the call's round trip grows by less than one 10 ms block.
TEST(EchoControlDelay, TheMobileEchoControlAddsLessThanABlockToTheRoundTrip)
{
    const struct
    {
        const char* szCodec;
        int nPt;
        int nRate;
    } kCODECS[] = {{"PCMU", 0, 8000}, {"G722", 9, 16000}};
    for (const auto& c : kCODECS)
    {
        const long nOff = EchoedBurstAfter(c.szCodec, c.nPt, c.nRate, false);
        const long nOn = EchoedBurstAfter(c.szCodec, c.nPt, c.nRate, true);
        ASSERT_GT(nOff, 0) << c.szCodec;
        ASSERT_GT(nOn, 0) << c.szCodec;
        RecordProperty(std::string(c.szCodec) + "_added_samples", std::to_string(nOn - nOff));
        EXPECT_LT(nOn - nOff, 160) << c.szCodec;
    }
}
}  // namespace

namespace
{
// The sound card's thread captures and plays while the host switches between the echo controls,
// each switch re-initialising the echo stage: a change never lands in the middle of a block.
TEST(EchoControlApi, SwitchingWhileTheCardRunsWaitsForTheBlock)
{
    CEngineTestClock clock{1000};
    // The engine sends its last RTCP as it ends: the transport outlives it.
    ve_test::CCountingTransport transport;
    CSteppedEngine engine;
    ASSERT_EQ(0, engine.Init());
    engine.Card()->m_nRate = 8000;
    const int nChannel = engine.Core().DORIVE_CreateChannel();
    ASSERT_EQ(0, engine.Core().SetExternalTransport(nChannel, &transport));
    ASSERT_EQ(0, engine.Core().DORIVE_StartPlayout(nChannel));
    ASSERT_EQ(0, engine.Core().DORIVE_StartSend(nChannel));
    const std::vector<short> vecMic = ve_test::Sine(8000, 80, 500.0, 8000.0);
    std::atomic<bool> bStop{false};
    std::thread card([&] {
        while (!bStop.load())
        {
            engine.Card()->Step(vecMic.data());
        }
    });
    DORIVEVQE& rVqe = engine.Api<DORIVEVQE>();
    for (int i = 0; i < 200; ++i)
    {
        EXPECT_EQ(0, rVqe.DORIVE_SetECStatus(true, i % 2 == 0 ? kEcAecm : kEcAes, kAesAttenuate, 20));
    }
    bStop.store(true);
    card.join();
    EXPECT_EQ(0, rVqe.DORIVE_SetECStatus(false, kEcUnchanged, kAesDefault, 0));
}
}  // namespace
