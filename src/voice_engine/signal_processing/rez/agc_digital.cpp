// The gain control's digital modes: the adaptive digital gain from a compression table (modes 2
// and 3) and the standalone gain loop towards a peak target (mode 4). Every gain is applied with
// saturation, so a loud onset while the gain is still high clips instead of wrapping.
#include <cstring>

#include "voice_engine/signal_processing/common/spl_ops.h"
#include "voice_engine/signal_processing/rez/agc_core.h"

using namespace spl;

namespace
{
// Q16 gain by leading-zero count of the level.
const int32_t kGainTable[32] = {52034,  65536,  82412,  102514, 120878, 128913, 130498, 130726, 130757, 130761, 130761,
                                130761, 130762, 130762, 130762, 130762, 130762, 130762, 130762, 130762, 130762, 130762,
                                130762, 130762, 130762, 130762, 130762, 130762, 130762, 130762, 130762, 130762};
constexpr int32_t kGateFloorGain = 52034;
constexpr int32_t kLimiterEnergy = 0x1fffc;
constexpr int32_t kMaxStandaloneGain = 0xf0000;  // 15.0
constexpr int32_t kMaxOutputScale = 2048;
constexpr int32_t kMinOutputScale = 400;
constexpr int16_t kQuietBlocks = 12000;

int SubBlockLength(int iN)
{
    return iN == 80 ? 8 : 16;
}

// Largest |x| of each sub-block.
void SubBlockPeaks(const int16_t* psIn, int iN, int32_t* piPeak)
{
    const int iLen = SubBlockLength(iN);
    for (int k = 0; k < kAGC_SUBBLOCKS; ++k)
    {
        int32_t iMax = 0;
        for (int i = 0; i < iLen; ++i)
        {
            const int32_t iAbs = psIn[k * iLen + i] < 0 ? -(int32_t)psIn[k * iLen + i] : psIn[k * iLen + i];
            iMax = iAbs > iMax ? iAbs : iMax;
        }
        piPeak[k] = iMax;
    }
}

// Peak and envelope follow a sub-block energy: the peak decays by 1000 / 65536 per sub-block,
// the envelope rises by 500 / 65536 of the gap and decays by the speech-driven factor.
void FollowEnergy(int32_t iEnergy, int32_t iDecay, int32_t* piPeak, int32_t* piEnvelope)
{
    int32_t iPeak = *piPeak - (int32_t)((int64_t)*piPeak * 1000 / 65536);
    *piPeak = iPeak > iEnergy ? iPeak : iEnergy;
    const int32_t iEnv = *piEnvelope;
    *piEnvelope = iEnergy > iEnv ? iEnv + (int32_t)((int64_t)(iEnergy - iEnv) * 500 / 65536)
                                 : iEnv + (int32_t)((int64_t)iEnv * iDecay / 65536);
}

int LeadingZeros(int32_t iLevel)
{
    const int iZeros = CountLeadingZeros32((uint32_t)iLevel);
    return iZeros > 31 ? 31 : iZeros;
}

// Table gain interpolated on the level's logarithm.
int32_t TableGain(int32_t iLevel)
{
    const int z = LeadingZeros(iLevel);
    if (z == 0)
    {
        return kGainTable[0];
    }
    const int32_t f = (int32_t)((((uint32_t)iLevel << z) >> 19) & 4095);
    return kGainTable[z] + (((kGainTable[z - 1] - kGainTable[z]) * f) >> 12);
}

// log2 in Q9 from the leading-zero count and the 9 bits below the leading one.
int32_t Log2Q9(int32_t iLevel)
{
    const int z = CountLeadingZeros32((uint32_t)iLevel);
    const int32_t m = z >= 32 ? 0 : (int32_t)((((uint32_t)iLevel << z) >> 22) & 511);
    return 31 * 512 - (512 * z - m);
}

// Applies the gains g[k - 1] .. g[k] as a linear ramp over each sub-block.
void ApplyRamp(const int32_t* piGains, const int16_t* psIn, int16_t* psOut, int iN)
{
    const int iLen = SubBlockLength(iN);
    const int iLog2Len = iLen == 8 ? 3 : 4;
    for (int k = 0; k < kAGC_SUBBLOCKS; ++k)
    {
        int64_t lRamp = 16 * (int64_t)piGains[k];
        const int64_t lStep = (int64_t)(piGains[k + 1] - piGains[k]) << (4 - iLog2Len);
        for (int i = 0; i < iLen; ++i)
        {
            const int n = k * iLen + i;
            psOut[n] = Sat16(((int64_t)psIn[n] * (lRamp >> 4)) >> 16);
            lRamp += lStep;
        }
    }
}

// P(v, g): about v g / 1024 for a Q10 gain; exact in 64 bits, so a level that no longer fits 32
// bits shows as such instead of wrapping.
int64_t Scaled(int32_t v, int32_t g)
{
    return 64 * (int64_t)g * (v >> 16) + (((int64_t)g * (v & 0xffff)) >> 9) + 1;
}
}  // namespace

void AgcDigitalInit(AgcDigital* pDig)
{
    pDig->iEnvelope = 0x8000000;
    pDig->iPeak = 0;
    pDig->iLastGain = 65536;
    pDig->iGate = 0;
    AgcVadInit(&pDig->nearVad);
    AgcVadInit(&pDig->farVad);
}

void AgcDigitalProcess(AgcDigital* pDig, const int16_t* psLow, const int16_t* psHigh, int iN, int16_t* psOutLow,
                       int16_t* psOutHigh)
{
    AgcVadProcess(&pDig->nearVad, psLow, iN);
    const int32_t iDecay = AgcDecay(pDig->nearVad, pDig->farVad);
    int32_t aiPeak[kAGC_SUBBLOCKS], aiEnergy[kAGC_SUBBLOCKS];
    SubBlockPeaks(psLow, iN, aiPeak);
    int32_t aiGain[kAGC_SUBBLOCKS + 1];
    aiGain[0] = pDig->iLastGain;
    int32_t iLevel = 0;
    for (int k = 0; k < kAGC_SUBBLOCKS; ++k)
    {
        aiEnergy[k] = aiPeak[k] * aiPeak[k];
        FollowEnergy(aiEnergy[k], iDecay, &pDig->iPeak, &pDig->iEnvelope);
        iLevel = pDig->iPeak > pDig->iEnvelope ? pDig->iPeak : pDig->iEnvelope;
        aiGain[k + 1] = TableGain(iLevel);
    }
    // Gate: a steady signal (small short-term deviation) near its peak is not lifted fully.
    const int32_t iGateIn = 1000 - pDig->nearVad.sShortDev + Log2Q9(iLevel) - Log2Q9(pDig->iPeak);
    pDig->iGate = iGateIn < 0 ? 0 : (iGateIn + 7 * pDig->iGate) >> 3;
    if (pDig->iGate > 0)
    {
        const int32_t iPull = pDig->iGate < 2500 ? 178 + ((2500 - pDig->iGate) >> 5) : 178;
        for (int k = 1; k <= kAGC_SUBBLOCKS; ++k)
        {
            aiGain[k] = (((aiGain[k] - kGateFloorGain) * iPull) >> 8) + kGateFloorGain;
        }
    }
    // Limiter on each sub-block's own peak energy.
    for (int k = 1; k <= kAGC_SUBBLOCKS; ++k)
    {
        const int64_t lEnergy = (aiEnergy[k - 1] >> 12) + 1;
        for (;;)
        {
            const int64_t lGain = (aiGain[k] >> 10) + 1;
            if (((lEnergy * lGain * lGain) >> 13) <= kLimiterEnergy)
            {
                break;
            }
            aiGain[k] = (aiGain[k] * 253) >> 8;
        }
    }
    // Look-ahead: a sub-block takes the lower of its gain and the next one's.
    for (int k = 1; k < kAGC_SUBBLOCKS; ++k)
    {
        aiGain[k] = aiGain[k + 1] < aiGain[k] ? aiGain[k + 1] : aiGain[k];
    }
    pDig->iLastGain = aiGain[kAGC_SUBBLOCKS];
    ApplyRamp(aiGain, psLow, psOutLow, iN);
    if (psHigh != nullptr && psOutHigh != nullptr)
    {
        ApplyRamp(aiGain, psHigh, psOutHigh, iN);
    }
}

void AgcStandaloneInit(AgcStandalone* pAlone)
{
    memset(pAlone, 0, sizeof(*pAlone));
    pAlone->iEnvelope = 500;
    pAlone->iGain = 65536;
    pAlone->sHold = 200;
    pAlone->iPeakEnergyTarget = 225000000;
    pAlone->iUnused120 = 120;
    pAlone->sOutputScale = kMaxOutputScale;
    pAlone->sUnused300 = 300;
    AgcVadInit(&pAlone->nearVad);
    AgcVadInit(&pAlone->farVad);
}

namespace
{
// The sub-block's target level from the ring of recent peak amplitudes and the slow maximum m.
void UpdateTarget(AgcStandalone* p, int32_t m, int32_t iPreviousM)
{
    if (p->sRingFull == 0)
    {
        const int32_t n = p->sRingIndex + 1;
        if (p->iRingSum < 50 * n && p->iTarget < 2 * (int64_t)p->iMaxLevel)
        {
            p->iTarget += (int32_t)((int64_t)p->iTarget * 16 / 65536);
        }
        else if (p->iRingSum > 133 * n)
        {
            p->iTarget -= (int32_t)((int64_t)p->iTarget * 12 / 65536);
        }
    }
    else if (p->sHold >= 0)
    {
        --p->sHold;
    }
    else
    {
        const int32_t iRate = p->iMaxLevel < p->iTarget ? 15 : 6;
        p->iTarget -= (int32_t)((int64_t)p->iTarget * iRate / 65536);
    }
    if (m > iPreviousM)
    {
        p->sRising = 1;
        p->iMaxLevel = m;
        if (p->iTarget < m)
        {
            p->iTarget = m;
            p->sHold = 3000;
        }
    }
    else
    {
        p->sRising = 0;
    }
    int32_t t = p->iTarget > m ? p->iTarget : m;
    t = t > p->iMaxLevel / 4 ? t : p->iMaxLevel / 4;
    p->iTarget = t;
}

// Quiet blocks let the output scale recover, and after 2 minutes of quiet fade it to 400 / 2048.
bool UpdateQuiet(AgcStandalone* p, int32_t iDecay, int32_t m)
{
    const int32_t iFloor = p->sThresholdSelector == 0 ? 300000 : 380000;
    const bool bQuiet = iDecay == 0 || p->iEnvelope < p->iRingSum || m <= ((int32_t)Low16(p->iEnvelope) * 2253 >> 11) ||
                        p->iRingSum < iFloor;
    if (bQuiet)
    {
        p->asQuiet[0] = 1;
        p->sThresholdSelector = 1;
        if (p->sQuietCount < kQuietBlocks)
        {
            ++p->sQuietCount;
            p->sOutputScale =
                (int16_t)(p->sOutputScale + 20 > kMaxOutputScale ? kMaxOutputScale : p->sOutputScale + 20);
        }
        else if (p->sOutputScale > kMinOutputScale)
        {
            --p->sOutputScale;
        }
    }
    else
    {
        if (p->asQuiet[0] != 0)
        {
            p->sThresholdSelector = 0;
            p->sOutputScale =
                (int16_t)(p->sOutputScale + 100 > kMaxOutputScale ? kMaxOutputScale : p->sOutputScale + 100);
            p->sQuietCount = 0;
        }
        p->asQuiet[0] = 0;
    }
    return bQuiet;
}

// Moves the gain one step towards putting the level's energy at the target.
void UpdateGain(AgcStandalone* p, int32_t iLevel, bool bQuiet)
{
    const int32_t iStep = (p->iGain >> 10) + 1;
    const int32_t iTarget = p->iBlockTarget;
    auto q10 = [p] { return Low16((p->iGain + 32) >> 6); };
    int32_t g = q10();
    int64_t y = Scaled(iLevel, g);
    while (g > 1024 && y > kMax32)
    {
        p->iGain -= 4 * iStep;
        g = q10();
        y = Scaled(iLevel, g);
    }
    int64_t q = Scaled((int32_t)y, g);
    while (q > 0x3fff0001)
    {
        p->iGain -= 4 * iStep;
        g = q10();
        q = Scaled((int32_t)y, g);
    }
    if (q > iTarget)
    {
        p->iGain -= (q > 4 * (int64_t)iTarget ? 16 : (q > 2 * (int64_t)iTarget ? 4 : 1)) * iStep;
    }
    else if (!bQuiet)
    {
        p->iGain += iStep;
    }
    p->iGain = p->iGain < 1 ? 1 : (p->iGain > kMaxStandaloneGain ? kMaxStandaloneGain : p->iGain);
}

void ApplyStandaloneGain(const AgcStandalone* p, const int16_t* psIn, int16_t* psOut, int iLen)
{
    const int32_t iWhole = p->iGain >> 16;
    const int32_t iFraction = (p->iGain >> 1) & 0x7fff;
    for (int i = 0; i < iLen; ++i)
    {
        const int32_t x = psIn[i];
        const int16_t sGained = Sat16(iWhole * x + ((x * iFraction + 16384) >> 15));
        psOut[i] = Sat16((p->sOutputScale * (int32_t)sGained) >> 11);
    }
}
}  // namespace

void AgcStandaloneProcess(AgcStandalone* p, const int16_t* psLow, const int16_t* psHigh, int iN, int16_t* psOutLow,
                          int16_t* psOutHigh)
{
    AgcVadProcess(&p->nearVad, psLow, iN);
    const int32_t iDecay = AgcDecay(p->nearVad, p->farVad);
    int32_t aiPeak[kAGC_SUBBLOCKS], aiLevel[kAGC_SUBBLOCKS];
    SubBlockPeaks(psLow, iN, aiPeak);
    int32_t m = p->iSlowMax;
    for (int k = 0; k < kAGC_SUBBLOCKS; ++k)
    {
        const int32_t a = aiPeak[k];
        const int16_t sKept = (int16_t)(a > 32767 ? 32767 : a);
        p->iRingSum += sKept - p->asRing[p->sRingIndex];
        p->asRing[p->sRingIndex] = sKept;
        if (++p->sRingIndex == kAGC_RING)
        {
            p->sRingIndex = 0;
            p->sRingFull = 1;
        }
        const int32_t iPreviousM = p->iSlowMax;
        FollowEnergy(a * a, iDecay, &p->iPeak, &p->iEnvelope);
        int32_t s = p->iSlowMax - (int32_t)((int64_t)p->iSlowMax * 20 / 65536);
        m = s > p->iPeak ? s : p->iPeak;
        m = m > p->iEnvelope ? m : p->iEnvelope;
        p->iSlowMax = m;
        UpdateTarget(p, m, iPreviousM);
        aiLevel[k] = p->iTarget;
    }
    const bool bQuiet = UpdateQuiet(p, iDecay, m);
    p->iBlockTarget = p->iPeakEnergyTarget;
    const int iLen = SubBlockLength(iN);
    for (int k = 0; k < kAGC_SUBBLOCKS; ++k)
    {
        UpdateGain(p, aiLevel[k], bQuiet);
        ApplyStandaloneGain(p, psLow + k * iLen, psOutLow + k * iLen, iLen);
        if (psHigh != nullptr && psOutHigh != nullptr)
        {
            ApplyStandaloneGain(p, psHigh + k * iLen, psOutHigh + k * iLen, iLen);
        }
    }
}
