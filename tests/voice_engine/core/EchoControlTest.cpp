// Echo control through the voice-quality interface: the settings reach the capture side's front
// end and are read back from it, the operations not offered answer 8003, and in a call between two
// engines the far end hears the near side's loudspeaker echo suppressed while the near talker passes.
#include <gtest/gtest.h>

#include <math.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>

#include "EngineTestSupport.h"
#include "SignalTestSupport.h"
#include "voice_engine/core/DORIVEErrors.h"
#include "voice_engine/core/DORIVEVQE.h"
#include "voice_engine/core/Tx_Demux.h"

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
        SCOPED_TRACE(testing::Message() << "SetECStatus(" << c.bEnable << ", " << c.nMode << ", " << c.nAesMode
                                        << ", " << c.nAttn << ")");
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
        {"GetNoiseMetrics", [](DORIVEVQE& r, int* p) { return r.DORIVE_GetNoiseMetrics(p[0], p[1]); },
         kNOT_SUPPORTED},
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
