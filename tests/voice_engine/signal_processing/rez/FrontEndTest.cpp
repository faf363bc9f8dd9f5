// The front end: the life cycle, the capture and render blocks and the mode operations, as one
// table of cases, and the chain on speech.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "RezTestSupport.h"
#include "voice_engine/signal_processing/rez/ns_core.h"
#include "voice_engine/signal_processing/rez/voice_quality.h"
#include "voice_engine/signal_processing/rez/vqe_highpass.h"
#include "voice_engine/signal_processing/rez/vqe_instance.h"

using namespace reztest;

namespace
{
// The upper value sits in the high 16 bits and the initial delay in the low 16, so the cases below
// can vary one half alone.
constexpr uint32_t kEngineDelay = (500u << 16) | 100u;  // initial 100 ms, upper value 500 ms
// The maximum is in the high half and the minimum in the low half; (10u << 16) | 20u therefore
// asks for a maximum of 10 below a minimum of 20.
constexpr uint32_t kEngineLevels = 255u << 16;          // 0 to 255
constexpr int32_t kAllComponents = 0xffff;

// Drops the result of VEROVAV_Free. unique_ptr does not call its deleter for a null pointer, so a
// failed creation does not lead to a call with null.
struct VqeDeleter
{
    void operator()(VEROVAV_inst* p) const { VEROVAV_Free(p); }
};
using VqePtr = std::unique_ptr<VEROVAV_inst, VqeDeleter>;

// The instance is always created at 16000 Hz; iRate is the working rate and reaches Init alone.
// With bInit false the instance is left as Create made it, for the cases that call before Init.
// The checks are EXPECT because gtest's ASSERT macros cannot be used in a function that returns a
// value.
VqePtr Make(int32_t iFlags = kAllComponents, bool bInit = true, int32_t iRate = 8000)
{
    VEROVAV_inst* p = nullptr;
    EXPECT_EQ(0, VEROVAV_Create(&p, 16000, kEngineDelay, kEngineLevels, iFlags, 0));
    if (bInit)
    {
        EXPECT_EQ(0, VEROVAV_Init(p, iRate, 48000));
    }
    return VqePtr(p);
}

int32_t LastError(VEROVAV_inst* p)
{
    // Starts at -1 so that a call which wrote nothing is not taken for error 0.
    int32_t iCode = -1;
    EXPECT_EQ(0, VEROVAV_GetLastError(p, &iCode));
    return iCode;
}

// A repeatable test signal that is far from silence: steps of 997 wrapped at 20000 and shifted to
// -10000 to 9999. Sample 20 is 19940 - 10000 = 9940, and sample 21 wraps to 937 - 10000 = -9063.
std::vector<int16_t> Ramp(size_t uCount)
{
    std::vector<int16_t> vec(uCount);
    for (size_t i = 0; i < uCount; ++i)
    {
        vec[i] = int16_t((i * 997) % 20000) - 10000;
    }
    return vec;
}

// One operation on an instance, its result and last error.
struct SFrontEndCase
{
    const char* pszName;
    std::function<VqePtr()> make;
    std::function<int32_t(VEROVAV_inst*)> run;
    int32_t iResult;
    int32_t iError;  // -1: not checked
};

// Processes the vector in place, its size being the block length, so the caller must keep a copy
// if it needs the input. The level and the VAD flag that come back are dropped; tests that look at
// them call VEROVAV_ProcessCapture themselves.
int32_t FrontEndCapture(VEROVAV_inst* p, std::vector<int16_t>& rvec, uint16_t uDelay = 0)
{
    uint16_t uLevel = 128;
    uint8_t uVad = 1;
    return VEROVAV_ProcessCapture(p, rvec.data(), uint16_t(rvec.size()), uDelay, 0, &uLevel, &uVad);
}

TEST(VqeFrontEnd, OperationsAnswerTheirResultsAndErrors)
{
    // The four makers differ in flags and Init only: everything on, no Init, no component at all,
    // and the two echo components alone. A case picks the one in which its own operation is the
    // sole cause of the result.
    const auto made = [] { return Make(); };
    const auto uninitialised = [] { return Make(kAllComponents, false); };
    const auto bare = [] { return Make(0); };
    const auto echoOnly = [] { return Make(VEROVAV_COMPONENT_AES | VEROVAV_COMPONENT_AECMOB); };
    // Shared outputs for the cases that read modes or the configuration. They only give the calls
    // somewhere to write; the table checks the result and the error, not these values.
    int32_t iEnable = 0, iMode = 0;
    uint8_t auConfig[3];
    const SFrontEndCase aCases[] = {
        {"capture before init", uninitialised,
         [](VEROVAV_inst* p) {
             // 80 samples is the right block for 8000 Hz, so the missing Init is what gets the
             // call refused, not the size.
             auto v = Ramp(80);
             return FrontEndCapture(p, v);
         },
         -1, VEROVAV_ERR_NOT_INIT},
        {"render before init", uninitialised,
         [](VEROVAV_inst* p) {
             auto v = Ramp(80);
             return VEROVAV_ProcessRender(p, v.data(), 80);
         },
         -1, VEROVAV_ERR_NOT_INIT},
        {"mode before init", uninitialised, [](VEROVAV_inst* p) { return VEROVAV_SetNcMode(p, 1, 3); }, -1,
         VEROVAV_ERR_NOT_INIT},
        {"last error before init", uninitialised,
         [](VEROVAV_inst* p) {
             // Reading the last error has to work before Init, because the loop below reads the
             // code of the other uninitialised cases in the same way.
             int32_t i;
             return VEROVAV_GetLastError(p, &i);
         },
         0, 0},
        {"reset before init", uninitialised, [](VEROVAV_inst* p) { return VEROVAV_Reset(p, 8000, 48000); }, -1,
         VEROVAV_ERR_NOT_INIT},
        {"init at 11025 Hz", uninitialised, [](VEROVAV_inst* p) { return VEROVAV_Init(p, 11025, 48000); }, -1,
         VEROVAV_ERR_RANGE},
        {"init with sound card at 96001 Hz", uninitialised,
         [](VEROVAV_inst* p) { return VEROVAV_Init(p, 8000, 96001); }, -1, VEROVAV_ERR_RANGE},
        {"160 samples at 8000 Hz", made,
         [](VEROVAV_inst* p) {
             // A block is 10 ms, which is 80 samples at 8000 Hz. 160 samples would fit 16000 Hz.
             auto v = Ramp(160);
             return FrontEndCapture(p, v);
         },
         -1, VEROVAV_ERR_BLOCK},
        {"render of 160 samples at 8000 Hz", made,
         [](VEROVAV_inst* p) {
             auto v = Ramp(160);
             return VEROVAV_ProcessRender(p, v.data(), 160);
         },
         -1, VEROVAV_ERR_BLOCK},
        {"delay 500", made,
         [](VEROVAV_inst* p) {
             // 500 is the largest delay taken without complaint; the next case is one above it.
             auto v = Ramp(80);
             return FrontEndCapture(p, v, 500);
         },
         0, 0},
        {"delay 501", made,
         [](VEROVAV_inst* p) {
             // Here -1 does not mean that the block was refused: it is still processed, with the
             // delay held at 500, as DelayAbove500IsProcessedAs500 checks.
             auto v = Ramp(80);
             return FrontEndCapture(p, v, 501);
         },
         -1, VEROVAV_ERR_DELAY_CLAMPED},
        {"null samples", made,
         [](VEROVAV_inst* p) {
             // The level and VAD pointers are valid, so the null samples are the only reason for
             // the error.
             uint16_t u = 0;
             uint8_t b = 0;
             return VEROVAV_ProcessCapture(p, nullptr, 80, 0, 0, &u, &b);
         },
         -1, VEROVAV_ERR_NULL},
        {"null level", made,
         [](VEROVAV_inst* p) {
             auto v = Ramp(80);
             uint8_t b = 0;
             return VEROVAV_ProcessCapture(p, v.data(), 80, 0, 0, nullptr, &b);
         },
         -1, VEROVAV_ERR_NULL},
        {"echo mode 1", made, [](VEROVAV_inst* p) { return VEROVAV_SetEcMode(p, 1, 1); }, -1, VEROVAV_ERR_EC_MODE},
        {"echo mode 4", made, [](VEROVAV_inst* p) { return VEROVAV_SetEcMode(p, 1, 4); }, -1, VEROVAV_ERR_RANGE},
        {"echo enable 2", made, [](VEROVAV_inst* p) { return VEROVAV_SetEcMode(p, 2, 0); }, -1, VEROVAV_ERR_RANGE},
        {"echo mode 2 with flags 0x2 and 0x4", echoOnly, [](VEROVAV_inst* p) { return VEROVAV_SetEcMode(p, 1, 2); }, 0,
         0},
        {"echo mode 2 without flag 0x2", bare, [](VEROVAV_inst* p) { return VEROVAV_SetEcMode(p, 1, 2); }, -1,
         VEROVAV_ERR_NO_COMPONENT},
        {"echo mode 3 with flags 0x2 and 0x4", echoOnly, [](VEROVAV_inst* p) { return VEROVAV_SetEcMode(p, 0, 3); }, 0,
         0},
        {"echo mode 3 without flag 0x4", bare, [](VEROVAV_inst* p) { return VEROVAV_SetEcMode(p, 0, 3); }, -1,
         VEROVAV_ERR_NO_COMPONENT},
        {"echo mode 0", made, [](VEROVAV_inst* p) { return VEROVAV_SetEcMode(p, 1, 0); }, 0, 0},
        {"echo mode read without a component", bare,
         [&](VEROVAV_inst* p) { return VEROVAV_GetEcMode(p, &iEnable, &iMode); }, 0, 0},
        {"suppressor configuration", echoOnly, [](VEROVAV_inst* p) { return VEROVAV_SetAesConfig(p, 31u << 16); }, 0,
         0},
        {"suppressor configuration without flag 0x2", bare,
         [](VEROVAV_inst* p) { return VEROVAV_SetAesConfig(p, 31u << 16); }, -1, VEROVAV_ERR_NO_COMPONENT},
        {"suppressor configuration read", made, [&](VEROVAV_inst* p) { return VEROVAV_GetAesConfig(p, auConfig); }, 0,
         0},
        {"noise mode without the component", bare, [](VEROVAV_inst* p) { return VEROVAV_SetNcMode(p, 1, 3); }, -1,
         VEROVAV_ERR_NO_COMPONENT},
        {"gain mode without the component", bare,
         [&](VEROVAV_inst* p) { return VEROVAV_GetAgcMode(p, &iEnable, &iMode); }, -1, VEROVAV_ERR_NO_COMPONENT},
        {"noise mode 5", made, [](VEROVAV_inst* p) { return VEROVAV_SetNcMode(p, 1, 5); }, -1, VEROVAV_ERR_RANGE},
        {"gain enable 2", made, [](VEROVAV_inst* p) { return VEROVAV_SetAgcMode(p, 2, 4); }, -1, VEROVAV_ERR_RANGE},
        {"null mode output", made, [&](VEROVAV_inst* p) { return VEROVAV_GetNcMode(p, nullptr, &iMode); }, -1,
         VEROVAV_ERR_NULL},
        {"null notifications", made, [](VEROVAV_inst* p) { return VEROVAV_GetNotifications(p, nullptr); }, -1,
         VEROVAV_ERR_NULL},
        {"null last error", made, [](VEROVAV_inst* p) { return VEROVAV_GetLastError(p, nullptr); }, -1, -1},
        {"reset to 16000 Hz", made, [](VEROVAV_inst* p) { return VEROVAV_Reset(p, 16000, 48000); }, 0, 0},
        {"reset to 32000 Hz", made, [](VEROVAV_inst* p) { return VEROVAV_Reset(p, 32000, 48000); }, -1,
         VEROVAV_ERR_RANGE},
    };
    for (const SFrontEndCase& rCase : aCases)
    {
        // A fresh instance for each case keeps an error or mode left by one case out of the next.
        VqePtr p = rCase.make();
        EXPECT_EQ(rCase.iResult, rCase.run(p.get())) << rCase.pszName;
        if (rCase.iError >= 0)
        {
            // Must come after run, whose error it reads. For the cases that succeed it also shows
            // that no error code was left behind.
            EXPECT_EQ(rCase.iError, LastError(p.get())) << rCase.pszName;
        }
        else
        {
            // Taken by the null last error case. The failed read has itself recorded
            // VEROVAV_ERR_NULL, which a second read with a valid pointer brings out.
            int32_t iCode = 0;
            VEROVAV_GetLastError(p.get(), &iCode);
            EXPECT_EQ(VEROVAV_ERR_NULL, iCode) << rCase.pszName;
        }
    }
}

TEST(VqeFrontEnd, CreateRefusesBadArgumentsAndLeavesThePointerNull)
{
    // Each refused row differs from the engine's values in one setting, and the limits are tested
    // from both sides: an initial delay of 9 fails and 10 passes, 100 passes and 101 fails, an
    // upper value of 600 passes and 601 fails.
    struct
    {
        const char* pszName;
        int32_t iRate;
        uint32_t uDelay, uLevels;
        int32_t iRecord, iResult;
    } const aCases[] = {
        {"engine's values", 16000, kEngineDelay, kEngineLevels, 0, 0},
        {"8000 Hz", 8000, kEngineDelay, kEngineLevels, 0, 0},
        {"32000 Hz", 32000, kEngineDelay, kEngineLevels, 0, -1},
        {"initial delay 9", 16000, (500u << 16) | 9u, kEngineLevels, 0, -1},
        {"initial delay 10", 16000, (500u << 16) | 10u, kEngineLevels, 0, 0},
        {"initial delay 101", 16000, (500u << 16) | 101u, kEngineLevels, 0, -1},
        {"upper value below the initial delay", 16000, (99u << 16) | 100u, kEngineLevels, 0, -1},
        {"upper value 600", 16000, (600u << 16) | 100u, kEngineLevels, 0, 0},
        {"upper value 601", 16000, (601u << 16) | 100u, kEngineLevels, 0, -1},
        {"level maximum below minimum", 16000, kEngineDelay, (10u << 16) | 20u, 0, -1},
        {"record 2", 16000, kEngineDelay, kEngineLevels, 2, -1},
    };
    for (const auto& rCase : aCases)
    {
        // The pointer starts at a dummy object instead of null, so a refused Create has to write
        // the null itself. With a null start the check below would pass even if Create left the
        // pointer alone.
        static int s_iNotAnInstance = 0;
        VEROVAV_inst* p = reinterpret_cast<VEROVAV_inst*>(&s_iNotAnInstance);
        EXPECT_EQ(rCase.iResult,
                  VEROVAV_Create(&p, rCase.iRate, rCase.uDelay, rCase.uLevels, kAllComponents, rCase.iRecord))
            << rCase.pszName;
        EXPECT_EQ(rCase.iResult == 0, p != nullptr) << rCase.pszName;
        // Frees the accepted instances. In the refused rows the pointer is null and the call
        // merely answers -1, as checked after the loop.
        VEROVAV_Free(p);
    }
    EXPECT_EQ(-1, VEROVAV_Create(nullptr, 16000, kEngineDelay, kEngineLevels, 0, 0));
    EXPECT_EQ(-1, VEROVAV_Free(nullptr));
    EXPECT_EQ(-1, VEROVAV_Init(nullptr, 8000, 48000));
}

TEST(VqeFrontEnd, SamplesAreLeftUnchangedWhenTheBlockIsRefused)
{
    VqePtr p = Make();
    // With every stage off even a processed block comes back unchanged, and the comparison below
    // would prove nothing. Noise suppression is on so that processing would show.
    ASSERT_EQ(0, VEROVAV_SetNcMode(p.get(), 1, 3));
    std::vector<int16_t> vec = Ramp(160);
    // Taken before the call, which works in place.
    const std::vector<int16_t> vecBefore = vec;
    EXPECT_EQ(-1, FrontEndCapture(p.get(), vec));
    EXPECT_EQ(vecBefore, vec);
}

// A delay above 500 ms is processed as 500 ms: the same output as a twin given 500, and -1.
TEST(VqeFrontEnd, DelayAbove500IsProcessedAs500)
{
    VqePtr p = Make(), pTwin = Make();
    // The twins need the same modes and the same blocks from the start, because the stages carry
    // state from block to block; one differing block could change all later output.
    for (VEROVAV_inst* pInst : {p.get(), pTwin.get()})
    {
        ASSERT_EQ(0, VEROVAV_SetNcMode(pInst, 1, 3));
        ASSERT_EQ(0, VEROVAV_SetAgcMode(pInst, 1, 4));
    }
    const Samples vecSpeech = ReadRaw(FindSpeech("speech8k").strPath);
    // The first 8000 samples are 1 s, or 100 blocks. The bound does not look at the file's size,
    // so the speech must be at least that long.
    for (size_t i = 0; i + 80 <= 8000; i += 80)
    {
        std::vector<int16_t> vec(vecSpeech.begin() + long(i), vecSpeech.begin() + long(i + 80)), vecTwin = vec;
        // The call answers -1 and yet changes the block, so the result alone cannot tell a caller
        // whether the samples were processed.
        ASSERT_EQ(-1, FrontEndCapture(p.get(), vec, 501));
        ASSERT_EQ(0, FrontEndCapture(pTwin.get(), vecTwin, 500));
        ASSERT_EQ(vecTwin, vec);
    }
}

// With echo control, noise suppression and gain control off, the block comes back unchanged
// although the high-pass filter ran; the VAD flag is 0 after every block.
TEST(VqeFrontEnd, AllStagesOffReturnTheBlockUnchanged)
{
    for (int32_t iRate : {8000, 16000})
    {
        VqePtr p = Make(kAllComponents, true, iRate);
        const Samples vecSpeech = ReadRaw(FindSpeech(iRate == 8000 ? "speech8k" : "speech16k").strPath);
        const size_t uBlock = size_t(iRate / 100);
        // A tail shorter than one block is left out, since the front end takes whole blocks only.
        for (size_t i = 0; i + uBlock <= vecSpeech.size(); i += uBlock)
        {
            std::vector<int16_t> vec(vecSpeech.begin() + long(i), vecSpeech.begin() + long(i + uBlock));
            // Level and flag are set again for every block. The flag starts at 1 so that the 0
            // expected below must have been written by the call.
            uint16_t uLevel = 128;
            uint8_t uVad = 1;
            ASSERT_EQ(0, VEROVAV_ProcessCapture(p.get(), vec.data(), uint16_t(uBlock), 40, 0, &uLevel, &uVad));
            ASSERT_TRUE(std::equal(vec.begin(), vec.end(), vecSpeech.begin() + long(i)));
            ASSERT_EQ(0, uVad);
            ASSERT_EQ(128, uLevel);
        }
        // The filter's output never reaches the block here, so its memory is the evidence that it
        // ran: the bitwise or is nonzero as soon as either word is.
        EXPECT_NE(0, p->hp.aiY[0] | p->hp.aiY[1]);
    }
}

// The engine's default noise mode (2) is the high-pass filter and then policy 1 of the noise
// suppression over the whole block: at 16 kHz too there is no band split, no stage and no factor
// of the front end's own, bit for bit, also after the first noise estimate.
TEST(VqeFrontEnd, DefaultNoiseModeIsHighPassThenPolicy1OverTheWholeBand)
{
    // Both rates are needed: a band split at 16 kHz alone would go unnoticed with the 8 kHz voice.
    for (const char* pszSpeech : {"voice_male_8k", "voice_male_16k"})
    {
        const Speech& rSpeech = FindSpeech(pszSpeech);
        VqePtr p = Make(kAllComponents, true, rSpeech.iRate);
        ASSERT_EQ(0, VEROVAV_SetNcMode(p.get(), 1, 2));
        // The expected output comes from a second chain built of the bare parts, a high-pass
        // filter and a noise suppressor at the same rate as the front end.
        VqeHighPass hp;
        VQEFIX_DAVU_hp_init(&hp, rSpeech.iRate);
        NSFIX_DAVU_inst* pNs = nullptr;
        ASSERT_EQ(0, NSFIX_DAVU_create(&pNs));
        // Takes ownership before the next ASSERT, which returns from the test on failure and would
        // otherwise leak the suppressor.
        std::unique_ptr<NSFIX_DAVU_inst, int16_t (*)(NSFIX_DAVU_inst*)> guard(pNs, NSFIX_DAVU_free);
        ASSERT_EQ(0, NSFIX_DAVU_init(pNs, rSpeech.iRate));
        // Policies count one below the modes: mode 2 is policy 1, just as mode 4 shows up as
        // policy 3 in the mode test below.
        ASSERT_EQ(0, NSFIX_DAVU_setpolicy(pNs, 1, 0));
        const Samples vecSpeech = ReadRaw(rSpeech.strPath);
        const size_t uBlock = size_t(rSpeech.iRate / 100);
        // 300 blocks are 3 s at either rate, long enough for the comparison to go on after the
        // first noise estimate.
        ASSERT_GT(vecSpeech.size(), 300 * uBlock);
        for (size_t i = 0; i + uBlock <= vecSpeech.size(); i += uBlock)
        {
            std::vector<int16_t> vec(vecSpeech.begin() + long(i), vecSpeech.begin() + long(i + uBlock));
            // Copied before the capture call overwrites vec, so both chains start from the same
            // input.
            std::vector<int16_t> vecWant = vec;
            ASSERT_EQ(0, FrontEndCapture(p.get(), vec, 40));
            // The filter must run before the suppressor, and both must see every block in turn,
            // because their state carries over. A skipped or swapped step would spoil the exact
            // match from then on.
            VQEFIX_DAVU_hpInputOutput(&hp, vecWant.data(), int16_t(uBlock));
            ASSERT_EQ(0, NSFIX_DAVU(pNs, vecWant.data(), vecWant.data()));
            ASSERT_EQ(vecWant, vec) << pszSpeech << " block " << i / uBlock;
        }
    }
}

// The modes after Init and after the calls the engine makes.
TEST(VqeFrontEnd, ModesStartAsInitSetsThemAndFollowTheSetCalls)
{
    VqePtr p = Make();
    // -1 is no valid enable or mode, so the values checked below must come from the calls.
    int32_t iEnable = -1, iMode = -1;
    ASSERT_EQ(0, VEROVAV_GetEcMode(p.get(), &iEnable, &iMode));
    EXPECT_EQ(0, iEnable);
    EXPECT_EQ(VEROVAV_EC_AES, iMode);
    ASSERT_EQ(0, VEROVAV_GetNcMode(p.get(), &iEnable, &iMode));
    EXPECT_EQ(0, iEnable);
    EXPECT_EQ(VEROVAV_NC_MEDIUM, iMode);
    ASSERT_EQ(0, VEROVAV_GetAgcMode(p.get(), &iEnable, &iMode));
    EXPECT_EQ(0, iEnable);
    EXPECT_EQ(VEROVAV_AGC_ANALOG_AND_DIGITAL, iMode);
    // Noise suppression starts at policy 0 whatever the stored mode; a mode call applies it.
    EXPECT_EQ(0, p->pNs->iPolicy);
    // The policy is applied even though the enable is 0: mode 4 gives policy 3 while suppression
    // stays off.
    ASSERT_EQ(0, VEROVAV_SetNcMode(p.get(), 0, 4));
    EXPECT_EQ(3, p->pNs->iPolicy);
    // Mode 0 switches the enable and keeps the stored mode, so the read that follows gives enable
    // 1 and mode 4.
    ASSERT_EQ(0, VEROVAV_SetNcMode(p.get(), 1, 0));
    ASSERT_EQ(0, VEROVAV_GetNcMode(p.get(), &iEnable, &iMode));
    EXPECT_EQ(1, iEnable);
    EXPECT_EQ(4, iMode);
    ASSERT_EQ(0, VEROVAV_SetAgcMode(p.get(), 1, 4));
    ASSERT_EQ(0, VEROVAV_GetAgcMode(p.get(), &iEnable, &iMode));
    EXPECT_EQ(1, iEnable);
    EXPECT_EQ(4, iMode);
    // Reset keeps enables and modes and re-applies the noise policy.
    ASSERT_EQ(0, VEROVAV_Reset(p.get(), 16000, 48000));
    ASSERT_EQ(0, VEROVAV_GetNcMode(p.get(), &iEnable, &iMode));
    EXPECT_EQ(1, iEnable);
    EXPECT_EQ(4, iMode);
    EXPECT_EQ(3, p->pNs->iPolicy);
    // The suppressor has followed the new rate from 8000 to 16000 Hz, so Reset reaches the stages
    // and not just the front end's own fields.
    EXPECT_EQ(16000, p->pNs->iRate);
}

TEST(VqeFrontEnd, VersionListsTheStagesAndNeedsRoom)
{
    char acBuffer[100];
    // The fill makes it visible which bytes a call has written.
    memset(acBuffer, 'x', sizeof(acBuffer));
    // 17 bytes hold the first line with its line break and no more. The refused call clears
    // exactly the bytes it was given: 0 to 16 become 0, and byte 16 + 1 keeps its x.
    EXPECT_EQ(-1, VEROVAV_GetVersion(acBuffer, 17));
    for (int i = 0; i < 17; ++i)
    {
        EXPECT_EQ(0, acBuffer[i]) << i;
    }
    EXPECT_EQ('x', acBuffer[17]);
    const std::string strWant = "REZ Mobile 1.2.1\nAES\t1.1.3\nAECMOB\t1.0.0\nAGC\t1.5.1\nNS\t1.0.5\nVAD\t1.1.3";
    // The text has 68 characters and needs one more byte for the terminating zero, so a size of 68
    // is refused and 69 is enough.
    EXPECT_EQ(-1, VEROVAV_GetVersion(acBuffer, int16_t(strWant.size())));
    ASSERT_EQ(0, VEROVAV_GetVersion(acBuffer, int16_t(strWant.size() + 1)));
    EXPECT_EQ(strWant, acBuffer);
    EXPECT_EQ(-1, VEROVAV_GetVersion(nullptr, 100));
}

// Stored byte 0 (the gain control's saturation warning) comes out first, stored bytes 1 and 2
// are exchanged; a capture block clears all but byte 0's new value.
TEST(VqeFrontEnd, NotificationsComeOutInTheirOrder)
{
    VqePtr p = Make();
    // Written straight into the instance. Four different values make any exchange visible: 1, 2,
    // 3, 4 must come out as 1, 3, 2, 4.
    const uint8_t auStored[4] = {1, 2, 3, 4};
    memcpy(p->auNotifications, auStored, 4);
    uint8_t auOut[4] = {};
    ASSERT_EQ(0, VEROVAV_GetNotifications(p.get(), auOut));
    EXPECT_EQ((std::vector<uint8_t>{1, 3, 2, 4}), std::vector<uint8_t>(auOut, auOut + 4));
    std::vector<int16_t> vec = Ramp(80);
    // Gain control is off after Init, so there is no new saturation warning and byte 0 ends at 0
    // like the others.
    ASSERT_EQ(0, FrontEndCapture(p.get(), vec));
    ASSERT_EQ(0, VEROVAV_GetNotifications(p.get(), auOut));
    EXPECT_EQ((std::vector<uint8_t>{0, 0, 0, 0}), std::vector<uint8_t>(auOut, auOut + 4));
}

// The capture chain as the engine runs it (16 kHz, noise suppression policy 2, gain control mode
// 4) on noisy speech: the output is louder speech with less noise in the pauses.
TEST(VqeFrontEnd, CaptureChainCleansAndLevelsNoisySpeech)
{
    const Speech& rSpeech = FindSpeech("voice_male_16k");
    VqePtr p = Make(kAllComponents, true, 16000);
    ASSERT_EQ(0, VEROVAV_SetNcMode(p.get(), 1, 3));
    ASSERT_EQ(0, VEROVAV_SetAgcMode(p.get(), 1, 4));
    const Samples vecIn = Noisy(rSpeech, "pink", 10);
    // Processed in place while vecIn stays as it was, for the comparison of energies afterwards.
    Samples vecOut = vecIn;
    for (size_t i = 0; i + 160 <= vecOut.size(); i += 160)
    {
        // Set to the maximum again for each block, so a level that the gain control asks for is
        // not fed back into the next call.
        uint16_t uLevel = 255;
        uint8_t uVad = 1;
        ASSERT_EQ(0, VEROVAV_ProcessCapture(p.get(), vecOut.data() + i, 160, 60, 0, &uLevel, &uVad));
        ASSERT_EQ(0, uVad);
    }
    // The labels come from the speech file before noise was added, so the noise cannot turn a
    // pause into speech.
    const std::vector<int> vecLabels = SpeechLabels(ReadRaw(rSpeech.strPath), 16000, 10);
    // The output is measured 96 samples later, 6 ms at 16 kHz, to make up for the delay of the
    // chain. Without the shift, speech energy would fall into the wrong frames at the edges of
    // pauses.
    const std::vector<double> vecEnergyIn = FrameEnergies(vecIn, 160), vecEnergyOut = FrameEnergies(vecOut, 160, 96);
    // Separate sums for speech and pauses make the final check independent of loudness, as a gain
    // common to both cancels out. Speech going from 60 to 66 dB and pauses from 50 to 48 dB would
    // give (66 - 48) - (60 - 50) = 8 dB, above the 6 dB required.
    double dSpeechIn = 0, dSpeechOut = 0, dPauseIn = 0, dPauseOut = 0;
    // Starts at frame 300, which leaves the first 3 s out of the measure while the stages settle.
    for (size_t f = 300; f < vecEnergyOut.size(); ++f)
    {
        (vecLabels[f] ? dSpeechIn : dPauseIn) += vecEnergyIn[f];
        (vecLabels[f] ? dSpeechOut : dPauseOut) += vecEnergyOut[f];
    }
    // Speech-to-pause energy ratio improves by the suppression.
    EXPECT_GT((Db(dSpeechOut) - Db(dPauseOut)) - (Db(dSpeechIn) - Db(dPauseIn)), 6.0);
}
}  // namespace
