// Comfort-noise SID encoder and noise generator.
#include "voice_engine/signal_processing/zovor/cng_interface.h"

#include <string.h>

#include <new>

#include "voice_engine/signal_processing/common/signal_processing_library.h"
#include "voice_engine/signal_processing/common/spl_ops.h"
#include "voice_engine/signal_processing/zovor/cng_state.h"

// Describes background noise in a few bytes and regenerates similar noise from them. The encoder
// smooths energy and reflection coefficients from block to block and writes a descriptor, one
// level byte and one byte per coefficient, when its interval has passed or the caller forces one.
// The decoder stores a descriptor as a target; each generate call moves the current values towards
// it and filters random noise through the resulting all-pole model. Encoding and descriptor
// updates are refused until the instance is initialised.
extern "C"
{
    // Energy per level, falling tenfold every ten entries: 1081109975 at index 0, 108110997 at
    // index 10. The encoder's search relies on the falling order, and the decoder uses the level
    // byte directly as the index.
    const int32_t DAVU_CNG_dbov[CNG_LEVELS] = {
        1081109975, 858756178, 682134279, 541838517, 430397633, 341876992, 271562548, 215709799, 171344384, 136103682,
        108110997,  85875618,  68213428,  54183852,  43039763,  34187699,  27156255,  21570980,  17134438,  13610368,
        10811100,   8587562,   6821343,   5418385,   4303976,   3418770,   2715625,   2157098,   1713444,   1361037,
        1081110,    858756,    682134,    541839,    430398,    341877,    271563,    215710,    171344,    136104,
        108111,     85876,     68213,     54184,     43040,     34188,     27156,     21571,     17134,     13610,
        10811,      8588,      6821,      5418,      4304,      3419,      2716,      2157,      1713,      1361,
        1081,       859,       682,       542,       430,       342,       272,       216,       171,       136,
        108,        86,        68,        54,        43,        34,        27,        22,        17,        14,
        11,         9,         7,         5,         4,         3,         3,         2,         2,         1,
        1,          1,         1,         1};
    // Q15 weights for lags 1 to 12, from about 0.998 down to 0.976. Shrinking the higher lags
    // slightly widens sharp spectral peaks and steadies the recursion.
    const int16_t DAVU_CNG_corrWindow[CNG_MAX_ORDER] = {32702, 32636, 32570, 32505, 32439, 32374,
                                                        32309, 32244, 32179, 32114, 32049, 31985};
}

namespace
{
const char kVersion[] = "1.1.2\n";
constexpr int32_t kInitialSeed = 7777;
constexpr int16_t kMaxLevel = 93;
// One past the last table index; the decoder lowers it to kMaxLevel before its lookup.
constexpr int16_t kSilentLevel = 94;
// Each new and old pair adds up to at most 32768 (13107 + 19661, 6553 + 26214), so a weighted mean
// of two 16-bit coefficients fits 16 bits again.
constexpr int16_t kNewWeight = 13107;      // 0.4 in Q15
constexpr int16_t kOldWeight = 19661;      // 0.6
constexpr int16_t kSlowNewWeight = 6553;   // 0.2
constexpr int16_t kSlowOldWeight = 26214;  // 0.8
constexpr int kMaxEnergyHalvings = 5;

// Doubles step by step so that a large energy stops at INT32_MAX instead of overflowing. Only the
// upper limit is tested, so iX must not be negative.
inline int32_t ShiftLeftSaturated(int32_t iX, int iShift)
{
    for (int i = 0; i < iShift; ++i)
    {
        if (iX > INT32_MAX / 2)
        {
            return INT32_MAX;
        }
        iX <<= 1;
    }
    return iX;
}

// Mean square of the block: the library's scaled energy, the length halved once per scaling step.
int32_t ScaledMeanEnergy(const int16_t* psX, int16_t sCount)
{
    int32_t iScale = 0;
    const int32_t iEnergy = SPLIBFIX_DAVU_energy(psX, sCount, &iScale);
    // Halving the length makes up for one scaling step without enlarging the energy: at scale 3,
    // 160 samples divide by 20. Steps beyond five are shifted back afterwards: at scale 7 the
    // divisor is 5 and the quotient is shifted left by 2.
    const int iHalvings = iScale < kMaxEnergyHalvings ? (int)iScale : kMaxEnergyHalvings;
    int32_t iLength = sCount >> iHalvings;
    // An empty or very short block would otherwise divide by zero.
    if (iLength < 1)
    {
        iLength = 1;
    }
    return ShiftLeftSaturated(iEnergy / iLength, (int)iScale - iHalvings);
}

// Reflection coefficients of the Hanning-windowed, lag-windowed block; 0 when the recursion is
// unstable.
int AnalyseSpectrum(const int16_t* psX, int16_t sCount, int16_t sOrder, int16_t* psK)
{
    int16_t asWindow[CNG_MAX_SAMPLES / 2];
    int16_t asWindowed[CNG_MAX_SAMPLES];
    const int16_t sHalf = (int16_t)(sCount / 2);
    SPLIBFIX_DAVU_hanning(asWindow, sHalf);
    // The loop below leaves the middle sample of an odd count alone, so it needs its value from
    // this copy; with 81 samples that is index 40.
    memcpy(asWindowed, psX, (size_t)sCount * sizeof(int16_t));
    for (int i = 0; i < sHalf; ++i)
    {
        asWindowed[i] = (int16_t)((psX[i] * asWindow[i]) >> 14);
        asWindowed[sCount - 1 - i] = (int16_t)((psX[sCount - 1 - i] * asWindow[i]) >> 14);
    }
    int32_t aiR[CNG_MAX_ORDER + 1];
    int32_t iScale;
    SPLIBFIX_DAVU_autocorr32_bugfixed(asWindowed, sCount, sOrder, aiR, CNG_MAX_ORDER + 1, &iScale);
    // The window can reduce a weak block to zero, and the recursion needs a non-zero energy to
    // divide by.
    if (aiR[0] == 0)
    {
        aiR[0] = 32767;
    }
    for (int k = 1; k <= sOrder; ++k)
    {
        // The product of a 32-bit correlation and a Q15 weight needs 64 bits.
        aiR[k] = (int32_t)(((int64_t)aiR[k] * DAVU_CNG_corrWindow[k - 1]) >> 15);
    }
    int16_t asA[CNG_MAX_ORDER + 1];
    return SPLIBFIX_DAVU_levinson32(aiR, asA, psK, sOrder);
}

uint8_t QuantiseReflection(int16_t sK)
{
    // Rounds Q15 to steps of 256 around code 127: 8192 gives 32 + 127 = 159, which the decoder
    // turns back into 8192. The limit matters at the ends, where 32767 would give 255.
    const int32_t iIndex = ((sK + 128) >> 8) + 127;
    return (uint8_t)(iIndex < 0 ? 0 : iIndex > 254 ? 254 : iIndex);
}

// Prediction gain of the model as sqrt(prod (1 - k^2)) in Q13.
int32_t ResidualScaleQ13(const int16_t* psK)
{
    // The squares are Q30, so >> 16 brings them to Q14. The root of a Q14 number is Q7, and << 6
    // makes that Q13: with all coefficients zero, 16384 gives 128 and then 8192, which is 1.0.
    int32_t iProductQ14 = 16384;
    for (int i = 0; i < CNG_MAX_ORDER; ++i)
    {
        const int32_t iTerm = 16384 - (((int32_t)psK[i] * psK[i]) >> 16);
        iProductQ14 = (iProductQ14 * iTerm) >> 14;
    }
    return SPLIBFIX_DAVU_sqrt(iProductQ14) << 6;
}
}  // namespace

extern "C"
{
    // Allocation without exceptions, so running out of memory comes back as -1 instead of a C++
    // exception crossing the C interface.
    int16_t DAVU_CNG_direct_10MS16B_create_enc(CNG_enc_inst** ppInst)
    {
        if (ppInst == nullptr)
        {
            return -1;
        }
        *ppInst = new (std::nothrow) CNG_enc_inst();
        return *ppInst != nullptr ? 0 : -1;
    }

    int16_t DAVU_CNG_direct_10MS16B_create_dec(CNG_dec_inst** ppInst)
    {
        if (ppInst == nullptr)
        {
            return -1;
        }
        *ppInst = new (std::nothrow) CNG_dec_inst();
        return *ppInst != nullptr ? 0 : -1;
    }

    int16_t CNG_DAVU_direct_10MS16B_free_enc(CNG_enc_inst* pInst)
    {
        delete pInst;
        return 0;
    }

    int16_t CNG_DAVU_direct_10MS16B_free_dec(CNG_dec_inst* pInst)
    {
        delete pInst;
        return 0;
    }

    int16_t CNG_DAVU_direct_10MS16B_init_enc(CNG_enc_inst* pInst, int16_t sFs, int16_t sIntervalMs, int16_t sOrder)
    {
        // Both checks come before the memset, so a refused call changes only the error code of an
        // instance in use. The rate must be positive because encoding divides by it.
        if (sOrder < 0 || sOrder > CNG_MAX_ORDER)
        {
            pInst->sErrorCode = CNG_ERR_ORDER;
            return -1;
        }
        if (sFs <= 0)
        {
            pInst->sErrorCode = CNG_ERR_RATE;
            return -1;
        }
        memset(pInst, 0, sizeof *pInst);
        pInst->sOrder = sOrder;
        pInst->sFs = sFs;
        pInst->sIntervalMs = sIntervalMs;
        // The first block always describes the noise.
        pInst->sMsSinceSid = sIntervalMs;
        pInst->iSeed = kInitialSeed;
        pInst->sInitialised = 1;
        return 0;
    }

    int16_t CNG_DAVU_direct_10MS16B_encode(CNG_enc_inst* pInst, const int16_t* psSamples, int16_t sCount,
                                           uint8_t* puSid, int16_t* psSidLength, int16_t sForceSid)
    {
        *psSidLength = 0;
        if (!pInst->sInitialised)
        {
            pInst->sErrorCode = CNG_ERR_ENC_NOT_INITIALISED;
            return -1;
        }
        if (sCount < 0 || sCount > CNG_MAX_SAMPLES)
        {
            pInst->sErrorCode = CNG_ERR_TOO_MANY_SAMPLES;
            return -1;
        }
        const int16_t sOrder = pInst->sOrder;
        const int32_t iEnergy = ScaledMeanEnergy(psSamples, sCount);
        int16_t asK[CNG_MAX_ORDER] = {0};
        // A block of energy below 2 skips the analysis and keeps zero coefficients, a flat
        // spectrum. An unstable analysis drops the block: neither the smoothed values nor the
        // interval count change.
        if (iEnergy >= 2 && sOrder > 0 && !AnalyseSpectrum(psSamples, sCount, sOrder, asK))
        {
            return 0;
        }
        if (sForceSid)
        {
            // A forced descriptor describes this block alone, and later smoothing starts from it.
            memcpy(pInst->asK, asK, sizeof asK);
            pInst->iEnergy = iEnergy;
        }
        else
        {
            for (int i = 0; i < sOrder; ++i)
            {
                pInst->asK[i] = (int16_t)((kNewWeight * asK[i] + kOldWeight * pInst->asK[i]) >> 15);
            }
            // Three quarters old and one quarter new, shifted term by term so that the sum cannot
            // overflow: 1000 and 2000 give 500 + 250 + 500 = 1250. The truncation can take small
            // energies down to 0, hence the floor below.
            pInst->iEnergy = (pInst->iEnergy >> 1) + (pInst->iEnergy >> 2) + (iEnergy >> 2);
        }
        if (pInst->iEnergy < 1)
        {
            pInst->iEnergy = 1;
        }
        const int32_t iBlockMs = (int32_t)sCount * 1000 / pInst->sFs;
        // Smoothing has already happened, so blocks that send nothing still shape the next
        // descriptor. With a 100 ms interval and 10 ms blocks, the first block sends and the next
        // to send is the eleventh.
        if (!sForceSid && pInst->sMsSinceSid <= pInst->sIntervalMs - 1)
        {
            const int32_t iSince = pInst->sMsSinceSid + iBlockMs;
            pInst->sMsSinceSid = (int16_t)(iSince > 32767 ? 32767 : iSince);
            return 0;
        }
        // Finds the first level whose table energy is below the smoothed one: 1000 is not above
        // 1081 (60) but is above 859 (61), so the level is 61. The search starts at 1, so level 0
        // is not sent; an energy of 1 exceeds no entry and stays at 94.
        int16_t sLevel = kSilentLevel;
        for (int16_t i = 1; i <= 92; ++i)
        {
            if (pInst->iEnergy > DAVU_CNG_dbov[i])
            {
                sLevel = i;
                break;
            }
        }
        // The caller's buffer must hold sOrder + 1 bytes.
        puSid[0] = (uint8_t)sLevel;
        for (int i = 0; i < sOrder; ++i)
        {
            puSid[i + 1] = QuantiseReflection(pInst->asK[i]);
        }
        // The count restarts at this block's own length, not at 0, so that descriptors stay one
        // interval apart.
        pInst->sMsSinceSid = (int16_t)(iBlockMs > 32767 ? 32767 : iBlockMs);
        *psSidLength = (int16_t)(sOrder + 1);
        return *psSidLength;
    }

    int16_t CNG_DAVU_direct_10MS16B_GetErrorCodeEnc(CNG_enc_inst* pInst)
    {
        // Reading does not clear the code; a successful init does, because it zeroes the instance.
        return pInst->sErrorCode;
    }

    int16_t CNG_DAVU_direct_10MS16B_init_dec(CNG_dec_inst* pInst)
    {
        // Energy and target start at 0, so generating before the first descriptor arrives gives a
        // zero excitation.
        memset(pInst, 0, sizeof *pInst);
        pInst->iSeed = kInitialSeed;
        pInst->sOrder = 5;
        pInst->sInitialised = 1;
        return 0;
    }

    int16_t CNG_DAVU_direct_10MS16B_updateSID(CNG_dec_inst* pInst, uint8_t* puSid, int16_t sLength)
    {
        if (!pInst->sInitialised)
        {
            pInst->sErrorCode = CNG_ERR_DEC_NOT_INITIALISED;
            return -1;
        }
        if (sLength < 1)
        {
            return 0;
        }
        const int16_t sOrder = (int16_t)(sLength - 1 > CNG_MAX_ORDER ? CNG_MAX_ORDER : sLength - 1);
        // Keeps the index inside the table. The limit is written back, so the caller's buffer can
        // change.
        if (puSid[0] > kMaxLevel)
        {
            puSid[0] = kMaxLevel;
        }
        const int32_t iLevelEnergy = DAVU_CNG_dbov[puSid[0]];
        // Five eighths of the level's energy: level 61 gives 107 + 429 = 536.
        pInst->iTargetEnergy = (iLevelEnergy >> 3) + (iLevelEnergy >> 1);
        for (int i = 0; i < CNG_MAX_ORDER; ++i)
        {
            // Entries past the received order are cleared, so a shorter descriptor leaves nothing
            // of a longer one. Byte 255 would give 32768 and is limited to 32767.
            pInst->asTargetK[i] = i < sOrder ? spl::Sat16((puSid[i + 1] - 127) << 8) : 0;
        }
        pInst->sOrder = sOrder;
        return 0;
    }

    int16_t CNG_DAVU_direct_10MS16B_generate(CNG_dec_inst* pInst, int16_t* psOut, int16_t sCount, int16_t sNewPeriod)
    {
        if (sCount < 0 || sCount > CNG_MAX_SAMPLES)
        {
            pInst->sErrorCode = CNG_ERR_TOO_MANY_SAMPLES;
            return -1;
        }
        // The first call of a new period moves the coefficients 0.4 of the way to the target,
        // other calls 0.2. The energy goes half way in either case: from 0 towards 536 it takes
        // 268, then 402.
        const int32_t iTargetWeight = sNewPeriod ? kNewWeight : kSlowNewWeight;
        const int32_t iCurrentWeight = sNewPeriod ? kOldWeight : kSlowOldWeight;
        pInst->iEnergy = (pInst->iTargetEnergy >> 1) + (pInst->iEnergy >> 1);
        for (int i = 0; i < CNG_MAX_ORDER; ++i)
        {
            pInst->asK[i] = (int16_t)((pInst->asTargetK[i] * iTargetWeight + pInst->asK[i] * iCurrentWeight) >> 15);
        }
        int16_t asA[CNG_MAX_ORDER + 1];
        CNG_DAVU_k2a16(pInst->asK, CNG_MAX_ORDER, asA);
        // The residual's amplitude for the model's level, raised by 1.5.
        pInst->iGain = (SPLIBFIX_DAVU_sqrt(pInst->iEnergy) * ((ResidualScaleQ13(pInst->asK) * 3) >> 1)) >> 12;
        int16_t asExcitation[CNG_MAX_SAMPLES];
        int16_t asLow[CNG_MAX_SAMPLES];
        for (int i = 0; i < sCount; ++i)
        {
            // The gain carries one fractional bit: energy 400 with a flat model gives 20 * 12288
            // >> 12 = 60. Halving the noise keeps the product in 32 bits, since at level 0 the
            // gain approaches 78000 and a full 16-bit value times that would overflow.
            const int32_t iNoise = SPLIBFIX_DAVU_w16randn(&pInst->iSeed) >> 1;
            asExcitation[i] = spl::Sat16((iNoise * pInst->iGain) >> 13);
        }
        // The high and low state arrays carry the filter's memory to the next call, so consecutive
        // blocks join without a break.
        SPLIBFIX_DAVU_filterar(asA, CNG_MAX_ORDER + 1, asExcitation, sCount, pInst->asStateHigh, CNG_MAX_ORDER,
                               pInst->asStateLow, CNG_MAX_ORDER, psOut, sCount, asLow);
        return 0;
    }

    int16_t CNG_DAVU_direct_10MS16B_GetErrorCodeDec(CNG_dec_inst* pInst)
    {
        return pInst->sErrorCode;
    }

    int16_t DAVU_CNG_direct_version(char* pszVersion, int16_t sLength)
    {
        // sizeof counts the terminating zero, so the buffer needs at least 7 bytes.
        if (sLength < (int16_t)sizeof kVersion)
        {
            return -1;
        }
        memcpy(pszVersion, kVersion, sizeof kVersion);
        return 0;
    }

    // Step-up recursion from Q15 reflection coefficients to Q12 prediction coefficients, where
    // 4096 is 1.0. For 16384 and 8192 the first pass gives 2048; the second makes that 2048 + 512
    // = 2560 and appends 1024.
    void CNG_DAVU_k2a16(const int16_t* psK, int16_t sOrder, int16_t* psA)
    {
        psA[0] = 4096;
        if (sOrder > CNG_MAX_ORDER)
        {
            sOrder = CNG_MAX_ORDER;
        }
        for (int m = 1; m <= sOrder; ++m)
        {
            const int32_t iK = psK[m - 1];
            int16_t asOld[CNG_MAX_ORDER + 1];
            // Each pass combines entries i and m - i of the previous order, so it must read a
            // copy; in place, the second half would use values already changed.
            memcpy(asOld, psA, (size_t)m * sizeof(int16_t));
            for (int i = 1; i < m; ++i)
            {
                psA[i] = (int16_t)(asOld[i] + ((iK * asOld[m - i] + 16384) >> 15));
            }
            psA[m] = (int16_t)((iK + 4) >> 3);
        }
    }
}
