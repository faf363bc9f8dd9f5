// The library's half-band rate changers: two branches of three first-order all-pass sections in
// 32-bit arithmetic with Q16 coefficients (state layout in allpass_pair.h).
#include "voice_engine/signal_processing/common/signal_processing_library.h"

#include "voice_engine/signal_processing/common/allpass_pair.h"
#include "voice_engine/signal_processing/common/spl_ops.h"

using namespace spl;

namespace
{
const int32_t kBranchAQ16[3] = {12199, 37471, 60255};  // Q16
const int32_t kBranchBQ16[3] = {3284, 24441, 49528};

// w = p + ((v - q) c) >> 16. The product is the exact floor, which is what
// (high half c) + ((low half c) >> 16) gives for c >= 32768.
inline int32_t SectionQ16(int32_t iIn, int32_t iPrevIn, int32_t iPrevOut, int32_t iCoef, int)
{
    return AddWrap32(iPrevIn, Wrap32(((int64_t)SubWrap32(iIn, iPrevOut) * iCoef) >> 16));
}

// Samples enter the sections with 10 fraction bits.
inline int32_t EnterQ10(int16_t s)
{
    return (int32_t)s * 1024;
}
}  // namespace

extern "C"
{
    void SPLIBFIX_DAVU_downsampling2(const int16_t* psX, int16_t sN, int16_t* psY, int32_t* piState)
    {
        AllPassPair pair(piState);
        for (int k = 0; k < sN / 2; ++k)
        {
            const int32_t iA = pair.a.Run(EnterQ10(psX[2 * k]), kBranchAQ16, SectionQ16);
            const int32_t iB = pair.b.Run(EnterQ10(psX[2 * k + 1]), kBranchBQ16, SectionQ16);
            psY[k] = Sat16(((int64_t)iA + iB + 1024) >> 11);
        }
        pair.Store(piState);
    }

    void SPLIBFIX_DAVU_upsampling2(const int16_t* psX, int16_t sN, int16_t* psY, int32_t* piState)
    {
        AllPassPair pair(piState);
        for (int k = 0; k < sN; ++k)
        {
            const int32_t iB = pair.b.Run(EnterQ10(psX[k]), kBranchBQ16, SectionQ16);
            const int32_t iA = pair.a.Run(EnterQ10(psX[k]), kBranchAQ16, SectionQ16);
            psY[2 * k] = Sat16(((int64_t)iB + 512) >> 10);
            psY[2 * k + 1] = Sat16(((int64_t)iA + 512) >> 10);
        }
        pair.Store(piState);
    }
}
