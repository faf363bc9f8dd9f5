// The comfort-noise codec: its edge cases, the SID layout of RFC 3389 at every model order, and
// noise from numpy (tests/voice_engine/signal_processing/zovor/cng_spectra.py) encoded and decoded
// back to its level and spectral envelope.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <algorithm>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "support/CommandOutput.h"
#include "voice_engine/signal_processing/zovor/cng_interface.h"
#include "voice_engine/signal_processing/zovor/cng_state.h"

namespace
{
// Creates the instance but leaves its initialisation to the test, which chooses the order and can
// also check that an uninitialised encoder refuses to work. The destructor frees it even when an
// ASSERT leaves the case early.
struct CEncoder
{
    CEncoder() { EXPECT_EQ(0, DAVU_CNG_direct_10MS16B_create_enc(&p)); }
    ~CEncoder() { CNG_DAVU_direct_10MS16B_free_enc(p); }
    CNG_enc_inst* p = nullptr;
};

// Unlike the encoder wrapper, this one hands out an initialised decoder, so a test of the
// uninitialised state has to create its own.
struct CDecoder
{
    CDecoder()
    {
        EXPECT_EQ(0, DAVU_CNG_direct_10MS16B_create_dec(&p));
        EXPECT_EQ(0, CNG_DAVU_direct_10MS16B_init_dec(p));
    }
    ~CDecoder() { CNG_DAVU_direct_10MS16B_free_dec(p); }
    CNG_dec_inst* p = nullptr;
};

// Repeatable noise: the same seed gives the same samples on every run, spread over -iAmplitude to
// iAmplitude.
std::vector<int16_t> Noise(int iCount, int iAmplitude, uint32_t uSeed = 1)
{
    std::vector<int16_t> vec(static_cast<size_t>(iCount));
    for (int16_t& rs : vec)
    {
        uSeed = uSeed * 1103515245u + 12345u;
        // The upper half of the seed is used because the low bits of a generator modulo 2^32
        // repeat after short periods. For an amplitude of 300 the remainder is 0 to 600, shifted
        // to -300 to 300.
        rs = int16_t(int((uSeed >> 16) % uint32_t(2 * iAmplitude + 1)) - iAmplitude);
    }
    return vec;
}

// Encodes one block and returns the SID bytes. The vector is empty both when no SID was due and
// when the encoder refused; piResult tells the two apart, with -1 for a refusal.
std::vector<uint8_t> Encode(CEncoder& rEnc, const std::vector<int16_t>& rvecBlock, int16_t sForce, int* piResult)
{
    uint8_t au[CNG_MAX_SID_BYTES + 1] = {};
    // Starting at -1 shows that the encoder sets the length in every outcome, since a refusal must
    // leave 0 here.
    int16_t sLength = -1;
    *piResult =
        CNG_DAVU_direct_10MS16B_encode(rEnc.p, rvecBlock.data(), int16_t(rvecBlock.size()), au, &sLength, sForce);
    EXPECT_EQ(*piResult > 0 ? *piResult : 0, sLength);
    return std::vector<uint8_t>(au, au + (sLength > 0 ? sLength : 0));
}

struct SCase
{
    const char* pszName;
    // Returns void so that an ASSERT inside can leave its own case while the remaining ones still
    // run.
    std::function<void()> check;
};

TEST(ComfortNoise, EdgeCases)
{
    const std::vector<SCase> aCases = {
        {"a silent block with force: level 94, every coefficient 127 at orders 8 and 12",
         [] {
             for (int16_t sOrder : {8, 12})
             {
                 CEncoder enc;
                 ASSERT_EQ(0, CNG_DAVU_direct_10MS16B_init_enc(enc.p, 8000, 100, sOrder));
                 int iResult;
                 // A SID is one level byte followed by one byte per coefficient, so order 8 takes
                 // nine bytes. 127 is the code of a zero coefficient.
                 std::vector<uint8_t> vecExpected(size_t(sOrder) + 1, 127);
                 vecExpected[0] = 94;
                 EXPECT_EQ(vecExpected, Encode(enc, std::vector<int16_t>(80, 0), 1, &iResult)) << sOrder;
                 EXPECT_EQ(sOrder + 1, iResult);
             }
         }},
        {"interval 100 ms: a SID on the first block, then on every tenth",
         [] {
             CEncoder enc;
             ASSERT_EQ(0, CNG_DAVU_direct_10MS16B_init_enc(enc.p, 8000, 100, 8));
             const std::vector<int16_t> vecNoise = Noise(80 * 25, 300);
             std::vector<int> vecSidBlocks;
             for (int i = 0; i < 25; ++i)
             {
                 int iResult;
                 // 80 samples are 10 ms at 8 kHz, so a 100 ms interval spans ten blocks, and 25
                 // blocks hold SIDs at 1, 11 and 21.
                 Encode(enc, std::vector<int16_t>(vecNoise.begin() + 80 * i, vecNoise.begin() + 80 * (i + 1)), 0,
                        &iResult);
                 if (iResult > 0)
                 {
                     vecSidBlocks.push_back(i + 1);
                 }
             }
             EXPECT_EQ((std::vector<int>{1, 11, 21}), vecSidBlocks);
         }},
        {"a SID of 20 bytes is order 12; level 120 is rewritten to 93",
         [] {
             CDecoder dec;
             // Twenty bytes carry 19 coefficients, but the decoder keeps no more than 12.
             std::vector<uint8_t> vecSid(20, 140);
             vecSid[0] = 120;
             ASSERT_EQ(0, CNG_DAVU_direct_10MS16B_updateSID(dec.p, vecSid.data(), 20));
             EXPECT_EQ(12, dec.p->sOrder);
             // The decoder writes the limited level back into the caller's buffer, which therefore
             // has to be writable.
             EXPECT_EQ(93, vecSid[0]);
             // The target is five eighths of the table value, with both shifts truncating on their
             // own. Entry 93 rounds to 1 by the table's formula, so the target here is 0.
             EXPECT_EQ((DAVU_CNG_dbov[93] >> 3) + (DAVU_CNG_dbov[93] >> 1), dec.p->iTargetEnergy);
             // A byte b decodes to (b - 127) * 256, so 140 gives 13 * 256.
             EXPECT_EQ(13 * 256, dec.p->asTargetK[11]);
         }},
        {"a shorter SID sets the coefficients above its order to zero",
         [] {
             CDecoder dec;
             // The first SID fills all twelve coefficients with non-zero values; otherwise the
             // zeros checked below would prove nothing.
             std::vector<uint8_t> vecSid(13, 200);
             ASSERT_EQ(0, CNG_DAVU_direct_10MS16B_updateSID(dec.p, vecSid.data(), 13));
             std::vector<uint8_t> vecShort = {30, 150, 100};
             ASSERT_EQ(0, CNG_DAVU_direct_10MS16B_updateSID(dec.p, vecShort.data(), 3));
             EXPECT_EQ(2, dec.p->sOrder);
             EXPECT_EQ(23 * 256, dec.p->asTargetK[0]);
             EXPECT_EQ(-27 * 256, dec.p->asTargetK[1]);
             for (int i = 2; i < 12; ++i)
             {
                 EXPECT_EQ(0, dec.p->asTargetK[i]) << i;
             }
             uint8_t uEmpty = 7;
             // An empty SID is accepted and changes nothing: the order stays at 2.
             EXPECT_EQ(0, CNG_DAVU_direct_10MS16B_updateSID(dec.p, &uEmpty, 0));
             EXPECT_EQ(2, dec.p->sOrder);
         }},
        {"byte 128 is +256 at orders 8 and 12; 0 and 255 are the ends",
         [] {
             for (int iOrder : {8, 12})
             {
                 CDecoder dec;
                 std::vector<uint8_t> vecSid(size_t(iOrder) + 1, 128);
                 vecSid[2] = 0;
                 // 255 would decode to 128 * 256 = 32768, one more than int16_t can hold, so it is
                 // limited to 32767. At the other end, 0 gives -127 * 256 = -32512.
                 vecSid[3] = 255;
                 ASSERT_EQ(0, CNG_DAVU_direct_10MS16B_updateSID(dec.p, vecSid.data(), int16_t(vecSid.size())));
                 EXPECT_EQ(256, dec.p->asTargetK[0]) << iOrder;
                 EXPECT_EQ(-32512, dec.p->asTargetK[1]) << iOrder;
                 EXPECT_EQ(32767, dec.p->asTargetK[2]) << iOrder;
             }
         }},
        {"generate takes 640 samples, not 641",
         [] {
             CDecoder dec;
             std::vector<int16_t> vecOut(641);
             EXPECT_EQ(0, CNG_DAVU_direct_10MS16B_generate(dec.p, vecOut.data(), 640, 1));
             EXPECT_EQ(-1, CNG_DAVU_direct_10MS16B_generate(dec.p, vecOut.data(), 641, 1));
             EXPECT_EQ(6140, CNG_DAVU_direct_10MS16B_GetErrorCodeDec(dec.p));
             EXPECT_EQ(-1, CNG_DAVU_direct_10MS16B_generate(dec.p, vecOut.data(), -1, 1));
         }},
        {"refusals keep their codes",
         [] {
             CEncoder enc;
             int iResult;
             // The encoder has been created but not initialised, so even a forced block is
             // refused.
             EXPECT_TRUE(Encode(enc, std::vector<int16_t>(80, 0), 1, &iResult).empty());
             EXPECT_EQ(-1, iResult);
             EXPECT_EQ(6120, CNG_DAVU_direct_10MS16B_GetErrorCodeEnc(enc.p));
             EXPECT_EQ(-1, CNG_DAVU_direct_10MS16B_init_enc(enc.p, 8000, 100, 13));
             EXPECT_EQ(6130, CNG_DAVU_direct_10MS16B_GetErrorCodeEnc(enc.p));
             EXPECT_EQ(-1, CNG_DAVU_direct_10MS16B_init_enc(enc.p, 8000, 100, -1));
             EXPECT_EQ(6130, CNG_DAVU_direct_10MS16B_GetErrorCodeEnc(enc.p));
             EXPECT_EQ(-1, CNG_DAVU_direct_10MS16B_init_enc(enc.p, 0, 100, 8));
             EXPECT_EQ(6150, CNG_DAVU_direct_10MS16B_GetErrorCodeEnc(enc.p));
             // Order 0 is valid, and its SID consists of the level byte alone.
             ASSERT_EQ(0, CNG_DAVU_direct_10MS16B_init_enc(enc.p, 8000, 100, 0));
             EXPECT_EQ((std::vector<uint8_t>{94}), Encode(enc, std::vector<int16_t>(80, 0), 1, &iResult));
             EXPECT_TRUE(Encode(enc, std::vector<int16_t>(641, 0), 1, &iResult).empty());
             EXPECT_EQ(6140, CNG_DAVU_direct_10MS16B_GetErrorCodeEnc(enc.p));

             // A bare pointer instead of CDecoder, whose constructor would initialise the
             // instance. It therefore has to be freed by hand below.
             CNG_dec_inst* pDec = nullptr;
             ASSERT_EQ(0, DAVU_CNG_direct_10MS16B_create_dec(&pDec));
             uint8_t auSid[3] = {40, 127, 127};
             EXPECT_EQ(-1, CNG_DAVU_direct_10MS16B_updateSID(pDec, auSid, 3));
             EXPECT_EQ(6220, CNG_DAVU_direct_10MS16B_GetErrorCodeDec(pDec));
             CNG_DAVU_direct_10MS16B_free_dec(pDec);
             EXPECT_EQ(-1, DAVU_CNG_direct_10MS16B_create_enc(nullptr));
             EXPECT_EQ(-1, DAVU_CNG_direct_10MS16B_create_dec(nullptr));
         }},
        {"the version",
         [] {
             char ac[8];
             EXPECT_EQ(0, DAVU_CNG_direct_version(ac, sizeof ac));
             EXPECT_STREQ("1.1.2\n", ac);
             // The text has six characters and a terminator, so it needs seven bytes: a buffer of
             // 8 is enough, one of 6 is refused.
             EXPECT_EQ(-1, DAVU_CNG_direct_version(ac, 6));
         }},
        {"the level table is 10^(-i/10) of full scale, entries 3 and 10 one lower",
         [] {
             for (int i = 0; i < CNG_LEVELS; ++i)
             {
                 // The expected values are rounded to the nearest integer: entry 89 is about 1.36
                 // and becomes 1.
                 const int32_t iExact = int32_t(std::lround(1081109975.0 * std::pow(10.0, -i / 10.0)));
                 EXPECT_EQ(i == 3 || i == 10 ? iExact - 1 : iExact, DAVU_CNG_dbov[i]) << i;
             }
             EXPECT_EQ(858756178, DAVU_CNG_dbov[1]);
             EXPECT_EQ(1, DAVU_CNG_dbov[89]);
         }},
        {"the encoder quantises k as (k + 128) >> 8 plus 127, within 0 to 254",
         [] {
             // A block whose first reflection coefficient is strongly positive (alternating signs)
             // and one strongly negative (a slow ramp).
             std::vector<int16_t> vecAlternating(80);
             std::vector<int16_t> vecSmooth(80);
             for (int i = 0; i < 80; ++i)
             {
                 vecAlternating[size_t(i)] = int16_t(i % 2 ? 9000 : -9000);
                 vecSmooth[size_t(i)] = int16_t(std::lround(9000 * std::sin(0.05 * i)));
             }
             CEncoder enc;
             // Order 1 makes a SID of two bytes, the level and the single coefficient under test.
             ASSERT_EQ(0, CNG_DAVU_direct_10MS16B_init_enc(enc.p, 8000, 100, 1));
             int iResult;
             std::vector<uint8_t> vecSid = Encode(enc, vecAlternating, 1, &iResult);
             ASSERT_EQ(2u, vecSid.size());
             // The expected byte comes from the encoder's own asK, so this checks the rounding and
             // not the analysis. 30000 gives (30128 >> 8) + 127 = 244, while 32767 would give 255
             // and is held at 254.
             EXPECT_EQ(std::min(254, ((enc.p->asK[0] + 128) >> 8) + 127), vecSid[1]);
             EXPECT_GT(vecSid[1], 240);
             vecSid = Encode(enc, vecSmooth, 1, &iResult);
             // The shift rounds down for negative values too: -32768 gives -128 + 127 = -1, which
             // the lower limit raises to 0.
             EXPECT_EQ(std::max(0, ((enc.p->asK[0] + 128) >> 8) + 127), vecSid[1]);
             EXPECT_LT(vecSid[1], 10);
             EXPECT_GE(vecSid[1], 0);
         }},
        {"the step-up recursion follows the floating-point one",
         [] {
             const int16_t asK[12] = {-29000, 20000, -12000, 8000, -5000, 3000, -2000, 1500, -1000, 700, -500, 300};
             int16_t asA[13];
             CNG_DAVU_k2a16(asK, 12, asA);
             std::vector<double> a = {1.0};
             for (int m = 1; m <= 12; ++m)
             {
                 const double k = asK[m - 1] / 32768.0;
                 std::vector<double> next(size_t(m) + 1);
                 next[0] = 1.0;
                 for (int i = 1; i < m; ++i)
                 {
                     // Both terms come from the polynomial of the previous order. Writing the
                     // results into a separate vector keeps a[m - i] from being overwritten before
                     // it is read.
                     next[size_t(i)] = a[size_t(i)] + k * a[size_t(m - i)];
                 }
                 next[size_t(m)] = k;
                 a = next;
             }
             // The result has 12 fractional bits, so 4096 stands for 1.0, whereas the input
             // coefficients have 15.
             EXPECT_EQ(4096, asA[0]);
             for (int i = 1; i <= 12; ++i)
             {
                 // Allows 6 steps of 1/4096 for the rounding that builds up over twelve
                 // fixed-point stages.
                 EXPECT_NEAR(a[size_t(i)] * 4096, asA[i], 6) << i;
             }
         }},
    };
    for (const SCase& rCase : aCases)
    {
        SCOPED_TRACE(rCase.pszName);
        rCase.check();
    }
}

std::string RunCommand(const std::string& rstrCommand)
{
    return test_support::CheckedCommandOutput(rstrCommand);
}

// A file that cannot be opened gives an empty vector; the caller notices through its check of the
// sample count.
std::vector<int16_t> ReadRaw(const std::string& rstrPath)
{
    std::vector<int16_t> vec;
    if (FILE* pFile = fopen(rstrPath.c_str(), "rb"))
    {
        int16_t as[1024];
        size_t uRead;
        while ((uRead = fread(as, sizeof(int16_t), 1024, pFile)) > 0)
        {
            vec.insert(vec.end(), as, as + uRead);
        }
        fclose(pFile);
    }
    return vec;
}

void WriteRaw(const std::string& rstrPath, const std::vector<int16_t>& rvec)
{
    FILE* pFile = fopen(rstrPath.c_str(), "wb");
    // The ASSERT leaves only this function; the caller carries on.
    ASSERT_NE(nullptr, pFile);
    fwrite(rvec.data(), sizeof(int16_t), rvec.size(), pFile);
    fclose(pFile);
}

// Encodes 10 ms blocks with SIDs every 100 ms (order 12) and plays the decoder from them, as a
// sender's DTX and a receiver's comfort noise do.
std::vector<int16_t> EncodeAndDecode(const std::vector<int16_t>& rvecIn)
{
    CEncoder enc;
    CDecoder dec;
    EXPECT_EQ(0, CNG_DAVU_direct_10MS16B_init_enc(enc.p, 8000, 100, 12));
    std::vector<int16_t> vecOut;
    int iSids = 0;
    for (size_t u = 0; u + 80 <= rvecIn.size(); u += 80)
    {
        int iResult;
        std::vector<uint8_t> vecSid =
            Encode(enc, std::vector<int16_t>(rvecIn.begin() + long(u), rvecIn.begin() + long(u + 80)), 0, &iResult);
        // Between SIDs the result is empty and the decoder goes on generating from the last
        // parameters it received.
        if (!vecSid.empty())
        {
            ++iSids;
            EXPECT_EQ(0, CNG_DAVU_direct_10MS16B_updateSID(dec.p, vecSid.data(), int16_t(vecSid.size())));
        }
        int16_t as[80];
        // The last argument is 1 for the first block only, where the noise period begins.
        EXPECT_EQ(0, CNG_DAVU_direct_10MS16B_generate(dec.p, as, 80, u == 0 ? 1 : 0));
        vecOut.insert(vecOut.end(), as, as + 80);
    }
    // 800 samples are 100 ms, so 48000 samples must give 60 SIDs. The input has to be a multiple
    // of 800: a part interval would begin with a SID that this division does not count.
    EXPECT_EQ(int(rvecIn.size() / 800), iSids);
    return vecOut;
}

TEST(ComfortNoise, NumpyNoiseComesBackAtItsLevelAndEnvelope)
{
    if (access("/usr/bin/python3", X_OK) != 0)
    {
        GTEST_SKIP() << "python3 missing";
    }
    char acDir[] = "/tmp/kv_cng_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(acDir));
    const std::string strDir = acDir;
    const std::string strScript = "/usr/bin/python3 " KV_TEST_SOURCE_DIR "/cng_spectra.py ";
    for (int iLevel : {-30, -50})
    {
        SCOPED_TRACE(std::to_string(iLevel) + " dBov");
        const std::string strIn = strDir + "/in.raw";
        const std::string strOut = strDir + "/out.raw";
        // Asks for six seconds of noise at the given level, which is 48000 samples at 8 kHz.
        RunCommand(strScript + "make " + std::to_string(iLevel) + " 6 " + strIn);
        const std::vector<int16_t> vecIn = ReadRaw(strIn);
        ASSERT_EQ(48000u, vecIn.size());
        const std::vector<int16_t> vecOut = EncodeAndDecode(vecIn);
        // Both sides after half a second, when the models have settled.
        WriteRaw(strIn, std::vector<int16_t>(vecIn.begin() + 4000, vecIn.end()));
        // The same 4000 samples are cut from both signals so that the comparison covers the same
        // stretch of time.
        WriteRaw(strOut, std::vector<int16_t>(vecOut.begin() + 4000, vecOut.end()));
        std::istringstream result(RunCommand(strScript + "compare " + strIn + " " + strOut));
        double dLevel = 99;
        double dEnvelope = 99;
        // The script must print two numbers, first the level difference and then the envelope
        // difference. Missing or malformed output fails here.
        ASSERT_TRUE(result >> dLevel >> dEnvelope);
        EXPECT_LT(std::fabs(dLevel), 2.0) << "level";
        EXPECT_LT(dEnvelope, 3.0) << "envelope";
        // Both files go at the end of each pass, because the rmdir after the loop needs an empty
        // folder.
        unlink(strIn.c_str());
        unlink(strOut.c_str());
    }
    rmdir(acDir);
}
}  // namespace
