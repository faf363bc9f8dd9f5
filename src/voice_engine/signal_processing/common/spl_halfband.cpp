// The library's half-band rate changers: two branches of three first-order all-pass sections in
// 32-bit arithmetic with Q16 coefficients. State: branch A in words 0..3, branch B in 4..7, each
// the branch's last input followed by the last output of each section.
#include "voice_engine/signal_processing/common/signal_processing_library.h"

#include "voice_engine/signal_processing/common/spl_ops.h"

using namespace spl;

namespace
{
const int32_t kBranchA[3] = {12199, 37471, 60255};  // Q16
const int32_t kBranchB[3] = {3284, 24441, 49528};

// One section: w = p + ((v - q) c) >> 16 with p, q its previous input and output. The product
// is the exact floor, which is what (high half c) + ((low half c) >> 16) gives for c >= 32768.
inline int32_t AllPassSectionQ16(int32_t iIn, int32_t& riPrevIn, int32_t iPrevOut, int32_t iCoef)
{
    const int32_t iOut = AddWrap32(riPrevIn, Wrap32(((int64_t)SubWrap32(iIn, iPrevOut) * iCoef) >> 16));
    riPrevIn = iIn;
    return iOut;
}

inline int32_t AllPassBranchQ16(int32_t iIn, int32_t* piState, const int32_t* piCoef)
{
    // Each section's previous output is the next section's previous input.
    const int32_t iOut1 = AllPassSectionQ16(iIn, piState[0], piState[1], piCoef[0]);
    const int32_t iOut2 = AllPassSectionQ16(iOut1, piState[1], piState[2], piCoef[1]);
    const int32_t iOut3 = AllPassSectionQ16(iOut2, piState[2], piState[3], piCoef[2]);
    piState[3] = iOut3;
    return iOut3;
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
        for (int k = 0; k < sN / 2; ++k)
        {
            const int32_t iA = AllPassBranchQ16(EnterQ10(psX[2 * k]), piState, kBranchA);
            const int32_t iB = AllPassBranchQ16(EnterQ10(psX[2 * k + 1]), piState + 4, kBranchB);
            psY[k] = Sat16(((int64_t)iA + iB + 1024) >> 11);
        }
    }

    void SPLIBFIX_DAVU_upsampling2(const int16_t* psX, int16_t sN, int16_t* psY, int32_t* piState)
    {
        for (int k = 0; k < sN; ++k)
        {
            const int32_t iB = AllPassBranchQ16(EnterQ10(psX[k]), piState + 4, kBranchB);
            const int32_t iA = AllPassBranchQ16(EnterQ10(psX[k]), piState, kBranchA);
            psY[2 * k] = Sat16(((int64_t)iB + 512) >> 10);
            psY[2 * k + 1] = Sat16(((int64_t)iA + 512) >> 10);
        }
    }
}
