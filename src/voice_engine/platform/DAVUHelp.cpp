#include "voice_engine/platform/DAVUHelp.h"

namespace
{
constexpr int kMAX_SAMPLE = 32767;
constexpr int kMIN_SAMPLE = -32768;
// Mixes fill up to three participants with those no longer active.
constexpr short kFILL_LIMIT = 2;

short Saturate(int nValue)
{
    return static_cast<short>(nValue > kMAX_SAMPLE ? kMAX_SAMPLE : (nValue < kMIN_SAMPLE ? kMIN_SAMPLE : nValue));
}

// Drops the fraction; values beyond the 16-bit range (and a scale that is not a number) are
// limited before the conversion, which would be undefined for them.
short SaturateTruncate(float fValue)
{
    if (fValue != fValue)
    {
        return 0;
    }
    if (fValue >= static_cast<float>(kMAX_SAMPLE))
    {
        return kMAX_SAMPLE;
    }
    if (fValue <= static_cast<float>(kMIN_SAMPLE))
    {
        return kMIN_SAMPLE;
    }
    return static_cast<short>(static_cast<int>(fValue));
}

// Adds to the choice, in index order while at most three are chosen, each participant that was
// mixed before, is silent now and whose previous activity is bWasActive.
void FillWithSilent(const bool* pbLastMixed, bool* pbMixed, const bool* pbLastActive, const bool* pbActive,
                    short sCount, bool bWasActive, short& rsChosen)
{
    for (short i = 0; i < sCount && rsChosen <= kFILL_LIMIT; ++i)
    {
        if (pbLastMixed[i] && pbLastActive[i] == bWasActive && !pbActive[i])
        {
            pbMixed[i] = true;
            ++rsChosen;
        }
    }
}
}  // namespace

void DAVUHelp::MixWithSat(short* psTarget, const short* psSource, unsigned short usLength)
{
    for (unsigned i = 0; i < usLength; ++i)
    {
        psTarget[i] = Saturate(psTarget[i] + psSource[i]);
    }
}

void DAVUHelp::MixSubtractWithSat(short* psTarget, const short* psSource, unsigned short usLength)
{
    for (unsigned i = 0; i < usLength; ++i)
    {
        psTarget[i] = Saturate(psTarget[i] - psSource[i]);
    }
}

void DAVUHelp::MixAndScaleWithSat(short* psTarget, const short* psSource, float fScale, unsigned short usLength)
{
    for (unsigned i = 0; i < usLength; ++i)
    {
        // Product and sum each rounded to single precision.
        const float fProduct = static_cast<float>(psSource[i]) * fScale;
        const float fSum = static_cast<float>(psTarget[i]) + fProduct;
        psTarget[i] = SaturateTruncate(fSum);
    }
}

void DAVUHelp::Scale(short* psData, float fScale, unsigned short usLength)
{
    for (unsigned i = 0; i < usLength; ++i)
    {
        psData[i] = SaturateTruncate(static_cast<float>(psData[i]) * fScale);
    }
}

int DAVUHelp::UpdateActiveMixing(const bool* pbLastMixed, bool* pbMixed, const bool* pbLastActive, const bool* pbActive,
                                 short sCount, short* psMixedCount)
{
    if (sCount <= 0)
    {
        *psMixedCount = 0;
        return 0;
    }
    short sChosen = 0;
    for (short i = 0; i < sCount; ++i)
    {
        pbMixed[i] = pbActive[i];
        sChosen = static_cast<short>(sChosen + (pbActive[i] ? 1 : 0));
    }
    FillWithSilent(pbLastMixed, pbMixed, pbLastActive, pbActive, sCount, true, sChosen);
    FillWithSilent(pbLastMixed, pbMixed, pbLastActive, pbActive, sCount, false, sChosen);
    *psMixedCount = sChosen;
    return 0;
}
