// Sample-array helpers of the mixers: 16-bit additions, subtractions and scaling that saturate
// at -32768 and 32767, and the rule that picks the conference participants to mix.
#pragma once

class DAVUHelp
{
public:
    static void MixWithSat(short* psTarget, const short* psSource, unsigned short usLength);
    static void MixSubtractWithSat(short* psTarget, const short* psSource, unsigned short usLength);
    // target + source * scale in single precision, the fraction dropped.
    static void MixAndScaleWithSat(short* psTarget, const short* psSource, float fScale, unsigned short usLength);
    // data * scale in single precision, the fraction dropped.
    static void Scale(short* psData, float fScale, unsigned short usLength);

    // Of n participants: all active now, then those mixed and active in the previous block that
    // fell silent, then those mixed while silent, the last two kinds only while at most three are
    // chosen; lower indices first. Writes the choice and its size; 0.
    static int UpdateActiveMixing(const bool* pbLastMixed, bool* pbMixed, const bool* pbLastActive,
                                  const bool* pbActive, short sCount, short* psMixedCount);
};
