// Noise suppression: analysis, per-bin gains, resynthesis and the output factor.
#include "voice_engine/signal_processing/rez/ns_core.h"

#include <cstdlib>
#include <cstring>

#include "voice_engine/signal_processing/common/signal_processing_library.h"
#include "voice_engine/signal_processing/common/spl_ops.h"

using namespace spl;

namespace
{
// Suppresses noise one block at a time. The new block slides into a longer analysis frame, which
// is windowed, scaled up and transformed; the magnitudes feed NsEstimateNoise, whose noise
// spectrum sets a gain per bin. The smoothed gains shape the spectrum, and the inverse transform
// is windowed again and overlap-added into the output. The instance carries the input history, the
// overlap and the gains from block to block, so blocks must arrive in order and init must precede
// processing and policy changes.
constexpr int32_t kUnity = 16384;  // Q14
// The two weights add up to 16384, so a steady gain is reproduced exactly. A step from 16384 to
// 8192 moves the smoothed gain to 13926 in the first block.
constexpr int32_t kNewGainWeight = 4915;
constexpr int32_t kOldGainWeight = 11469;

// Strength of the suppression in Q14: policy 0 takes the noise as measured (1.0) with a floor gain
// of 0.5, policy 3 nearly doubles it with a floor of 0.15.
struct Policy
{
    int16_t sOverdrive;
    int16_t sMinimumGain;
    int16_t sOutputFactorOn;
};
const Policy kPolicies[4] = {{16384, 8192, 0}, {22118, 4915, 1}, {24576, 2458, 1}, {32767, 2458, 1}};

// Indexes the table unchecked, so callers must pass 0 to 3. The smoothed gains stay as they are,
// and a new policy therefore fades in over several blocks.
void SetPolicy(NSFIX_DAVU_inst* pInst, int32_t iPolicy)
{
    pInst->iPolicy = iPolicy;
    pInst->sOverdrive = kPolicies[iPolicy].sOverdrive;
    pInst->sMinimumGain = kPolicies[iPolicy].sMinimumGain;
    pInst->sOutputFactorOn = kPolicies[iPolicy].sOutputFactorOn;
}

// Windowed analysis frame of the last N input samples.
void Window(const int16_t* psWindow, const int16_t* psIn, int iN, int16_t* psOut)
{
    for (int i = 0; i < iN; ++i)
    {
        psOut[i] = (int16_t)(((int32_t)psWindow[i] * psIn[i] + 8192) >> 14);
    }
}

// Suppression gain of one bin (Q14) from the noise-to-magnitude ratio, both scaled by 2^q. The
// ratio is taken in double, which is exact where it counts: below 16385 the quotient is at least
// 1/46341 from the next integer while the rounding is under 2^-38, and at or above 16385 it only
// picks the floor gain. Straight-line code, so the loop over the bins vectorises.
int32_t BinGain(int32_t iOverdrive, int32_t iMinimumGain, int32_t iMagnitude, int32_t iNoise, double dScale)
{
    // The noise is kept unscaled while the magnitude carries 2^q, hence the factor. With overdrive
    // 16384, q = 0, noise 100 and magnitude 400 the ratio is 4096 and the gain 12288. A zero
    // magnitude is replaced by 1 only to keep the division defined; the last line discards that
    // result.
    const double dRatio = double(iOverdrive * iNoise) * dScale / double(iMagnitude > 0 ? iMagnitude : 1);
    const int32_t iGain = dRatio >= 16385.0 ? 0 : kUnity - (int32_t)dRatio;
    const int32_t iKept = iGain < iMinimumGain ? iMinimumGain : iGain;
    return iMagnitude == 0 || iNoise == 0 ? kUnity : iKept;
}

// Q14 factor that restores part of the energy the gains took: from the output frame's energy
// over the windowed input's.
int32_t OutputFactor(const int16_t* psOutFrame, int iN, int32_t iInEnergy, int32_t iInScale)
{
    int32_t iOutScale = 0;
    const int32_t iOutEnergy = SPLIBFIX_DAVU_energy(psOutFrame, (int16_t)iN, &iOutScale);
    int64_t lRatio = kUnity;
    if (iInEnergy > 0)
    {
        // Both energies come shifted down by their own scale; undoing the shifts in 64 bits gives
        // the energy ratio in Q14.
        lRatio = ((int64_t)iOutEnergy << (iOutScale + 14)) / ((int64_t)iInEnergy << iInScale);
    }
    const int64_t lIndex = lRatio >> 10;
    // The index counts sixteenths of the energy ratio, capped at 2.0, so the table value is the
    // amplitude ratio in units of 1/128. Amplitude 0.5 (64) gives 16384, 0.75 (96) gives the peak
    // of 21696, 1.0 (128) gives 16383; below 0.5 the factor falls in proportion.
    const int32_t iD = kNsSqrtTable[lIndex > 32 ? 32 : lIndex];
    if (iD > 96)
    {
        return 32767 - 128 * iD;
    }
    return iD <= 64 ? 256 * iD : 166 * iD + 5760;
}
}  // namespace

extern "C"
{
    int16_t NSFIX_DAVU_create(NSFIX_DAVU_inst** ppInst)
    {
        if (ppInst == nullptr)
        {
            return -1;
        }
        *ppInst = static_cast<NSFIX_DAVU_inst*>(calloc(1, sizeof(NSFIX_DAVU_inst)));
        return *ppInst != nullptr ? 0 : -1;
    }

    int16_t NSFIX_DAVU_free(NSFIX_DAVU_inst* pInst)
    {
        // free ignores null, so a null instance also returns 0.
        free(pInst);
        return 0;
    }

    int16_t NSFIX_DAVU_init(NSFIX_DAVU_inst* pInst, int32_t iRate)
    {
        if (pInst == nullptr || (iRate != 8000 && iRate != 16000))
        {
            return -1;
        }
        memset(pInst, 0, sizeof(*pInst));
        const bool bWide = iRate == 16000;
        pInst->iRate = iRate;
        pInst->iBlockLength = bWide ? 160 : 80;
        pInst->iAnalysisLength = bWide ? 256 : 128;
        pInst->iOrder = bWide ? 8 : 7;
        pInst->psWindow = bWide ? kNsWindow256 : kNsWindow128;
        // Staggered starts keep the three 200-block runs from ending together. The noise spectrum
        // stays zero until block 201, and BinGain passes a bin without noise at unity.
        const int32_t aiOffsets[kNS_ESTIMATORS] = {66, 133, 200};
        for (int s = 0; s < kNS_ESTIMATORS; ++s)
        {
            pInst->aiOffsets[s] = pInst->aiCounters[s] = aiOffsets[s];
        }
        for (int i = 0; i < kNS_ESTIMATORS * kNS_MAX_BINS; ++i)
        {
            pInst->asDensity[i] = 153;
            pInst->asLogQuantile[i] = 2048;
        }
        for (int16_t& rs : pInst->asSmoothedGain)
        {
            rs = kUnity;
        }
        SetPolicy(pInst, 0);
        pInst->iSeverity = 1;
        pInst->iInitialised = 1;
        return 0;
    }

    int16_t NSFIX_DAVU_setpolicy(NSFIX_DAVU_inst* pInst, int32_t iValue, int32_t iKind)
    {
        if (pInst == nullptr || pInst->iInitialised != 1)
        {
            return -1;
        }
        if (iKind == 0)
        {
            if (iValue < 0 || iValue > 3)
            {
                return -1;
            }
            SetPolicy(pInst, iValue);
            return 0;
        }
        if (iKind != 1 || iValue < 0 || iValue > 10)
        {
            return -1;
        }
        // Severity 0 is stored but leaves the policy alone; kind 0 changes the policy without
        // touching the stored severity.
        pInst->iSeverity = iValue;
        if (iValue > 0)
        {
            SetPolicy(pInst, iValue <= 3 ? 0 : (iValue <= 6 ? 1 : 2));
        }
        return 0;
    }

    int16_t NSFIX_DAVU(NSFIX_DAVU_inst* pInst, const int16_t* psIn, int16_t* psOut)
    {
        if (pInst == nullptr || pInst->iInitialised != 1 || psIn == nullptr || psOut == nullptr)
        {
            return -1;
        }
        const int iB = pInst->iBlockLength, iN = pInst->iAnalysisLength, iBins = iN / 2 + 1;
        // Lengths the instance's fixed arrays hold, as init sets them: every bin below is written
        // before it is read.
        if (iN < 2 || iN > kNS_MAX_ANALYSIS || iB < 1 || iB > iN)
        {
            return -1;
        }
        const int16_t sOrder = (int16_t)pInst->iOrder;
        // Keeps the newest N - B samples and appends the block: 96 old and 160 new at 16000 Hz.
        // The input is not read after this copy, which is why the output may share its buffer.
        memmove(pInst->asAnalysis, pInst->asAnalysis + iB, (iN - iB) * sizeof(int16_t));
        memcpy(pInst->asAnalysis + iN - iB, psIn, iB * sizeof(int16_t));

        int16_t asFrame[kNS_MAX_ANALYSIS] = {};
        Window(pInst->psWindow, pInst->asAnalysis, iN, asFrame);
        int32_t iInScale = 0;
        const int32_t iInEnergy = SPLIBFIX_DAVU_energy(asFrame, (int16_t)iN, &iInScale);
        const int16_t sPeak = SPLIBFIX_DAVU_w16maxAbsValue(asFrame, (int16_t)iN);
        // Raises a quiet frame for precision in the 16-bit transform, with one bit of headroom: a
        // peak of 100 has norm 24, so q = 7 and the peak becomes 12800.
        const int iQ = sPeak == 0 ? 0 : (SPLIBFIX_DAVU_L_norm(sPeak) > 17 ? SPLIBFIX_DAVU_L_norm(sPeak) - 17 : 0);

        int16_t asSpectrum[2 * kNS_MAX_ANALYSIS];
        for (int i = 0; i < iN; ++i)
        {
            asSpectrum[2 * i] = (int16_t)(asFrame[i] << iQ);
            asSpectrum[2 * i + 1] = 0;
        }
        SPLIBFIX_DAVU_cbrev(asSpectrum, sOrder);
        SPLIBFIX_DAVU_cfft(asSpectrum, sOrder, 1);
        // Zeroed only for GCC, which cannot see that the loop below writes every bin the noise
        // estimate reads.
        int32_t aiMagnitude[kNS_MAX_BINS] = {};
        for (int k = 0; k < iBins; ++k)
        {
            // 64 bits because two components of -32768 give 2^31, one more than 32 bits hold.
            const int64_t lRe = asSpectrum[2 * k], lIm = asSpectrum[2 * k + 1];
            aiMagnitude[k] = SPLIBFIX_DAVU_sqrt(Sat32(lRe * lRe + lIm * lIm));
        }
        // Must come before the gains, since this block may complete a run and replace the noise
        // spectrum.
        NsEstimateNoise(pInst, aiMagnitude, iQ);

        int32_t aiGain[kNS_MAX_BINS];
        const double dScale = double(1 << iQ);
        for (int k = 0; k < iBins; ++k)
        {
            aiGain[k] = BinGain(pInst->sOverdrive, pInst->sMinimumGain, aiMagnitude[k], pInst->asNoise[k], dScale);
        }
        // Half of 2^q for rounding; q = 0 is kept apart because its shift count would be negative.
        const int32_t iRound = iQ > 0 ? 1 << (iQ - 1) : 0;
        for (int k = 0; k < iBins; ++k)
        {
            const int32_t iGain = aiGain[k];
            const int32_t iSmoothed = (kNewGainWeight * iGain + kOldGainWeight * pInst->asSmoothedGain[k]) >> 14;
            pInst->asSmoothedGain[k] = (int16_t)iSmoothed;
            for (int c = 0; c < 2; ++c)
            {
                const int32_t iScaled = ((int32_t)asSpectrum[2 * k + c] + iRound) >> iQ;
                asSpectrum[2 * k + c] = (int16_t)((iScaled * iSmoothed) >> 14);
            }
        }
        // Rebuilds the upper half as the conjugate mirror of the lower, bin 129 from bin 127 at N
        // = 256, so that the inverse transform is real. Negating -32768 needs the saturation.
        for (int k = iBins; k < iN; ++k)
        {
            asSpectrum[2 * k] = asSpectrum[2 * (iN - k)];
            asSpectrum[2 * k + 1] = Sat16(-(int32_t)asSpectrum[2 * (iN - k) + 1]);
        }
        SPLIBFIX_DAVU_cbrev(asSpectrum, sOrder);
        const int iExponent = SPLIBFIX_DAVU_cifft(asSpectrum, sOrder, 1);
        int16_t asOutFrame[kNS_MAX_ANALYSIS];
        for (int i = 0; i < iN; ++i)
        {
            // The inverse transform reports how far it scaled down to avoid overflow; the shift
            // takes that back.
            asOutFrame[i] = Sat16((int32_t)asSpectrum[2 * i] << iExponent);
        }

        const int32_t iFactor =
            pInst->sOutputFactorOn != 0 ? OutputFactor(asOutFrame, iN, iInEnergy, iInScale) : kUnity;
        int16_t* psSynthesis = pInst->asSynthesis;
        for (int i = 0; i < iN; ++i)
        {
            const int32_t iWindowed = ((int32_t)pInst->psWindow[i] * asOutFrame[i] + 8192) >> 14;
            const int16_t sY = Sat16((iFactor * iWindowed + 8192) >> 14);
            // The second windowing lets neighbouring frames overlap smoothly when they are added.
            psSynthesis[i] = Sat16((int32_t)psSynthesis[i] + sY);
        }
        // The first B samples get no further contributions and leave; the rest moves up, and the
        // cleared tail is where the next frame starts adding.
        memcpy(psOut, psSynthesis, iB * sizeof(int16_t));
        memmove(psSynthesis, psSynthesis + iB, (iN - iB) * sizeof(int16_t));
        memset(psSynthesis + iN - iB, 0, iB * sizeof(int16_t));
        return 0;
    }

    int16_t NSFIX_DAVU_version(char* pszBuffer)
    {
        if (pszBuffer == nullptr)
        {
            return -1;
        }
        memcpy(pszBuffer, "NS\t1.0.5", 9);
        return 0;
    }
}
