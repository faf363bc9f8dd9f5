// Second-order high-pass in Q12: t = b1 x1 + b0 x + b2 x2 + 2 (a1 yh1 + a2 yh2 + ((a1 yl1 + a2
// yl2) >> 15)) in 32-bit arithmetic (at most about 2^28.4 in magnitude), the output (t + 2048)
// limited to 28 bits and shifted down by 12, and t kept as a high word (t >> 13) and a 15-bit
// low word.
#include "voice_engine/signal_processing/rez/vqe_highpass.h"

#include "voice_engine/signal_processing/common/spl_ops.h"

using namespace spl;

namespace
{
const int16_t kCoef8k[5] = {3798, -7596, 3798, 7807, -3733};
const int16_t kCoef16k[5] = {4012, -8024, 4012, 8002, -3913};

constexpr int32_t kOutMax = (1 << 27) - 1;
constexpr int32_t kOutMin = -(1 << 27);
}  // namespace

void VQEFIX_DAVU_hp_init(VqeHighPass* pHp, int32_t iRate)
{
    const int16_t* psCoef = iRate == 8000 ? kCoef8k : kCoef16k;
    for (int i = 0; i < 5; ++i)
    {
        pHp->asCoef[i] = psCoef[i];
    }
    pHp->asX[0] = pHp->asX[1] = 0;
    for (int32_t& ri : pHp->aiY)
    {
        ri = 0;
    }
}

void VQEFIX_DAVU_hpInputOutput(VqeHighPass* pHp, int16_t* psData, int16_t sN)
{
    const int32_t b0 = pHp->asCoef[0], b1 = pHp->asCoef[1], b2 = pHp->asCoef[2];
    const int32_t a1 = pHp->asCoef[3], a2 = pHp->asCoef[4];
    int16_t* x = pHp->asX;
    int32_t* y = pHp->aiY;
    for (int i = 0; i < sN; ++i)
    {
        const int32_t iIn = psData[i];
        int32_t t = AddWrap32(MulWrap32(b1, x[0]), MulWrap32(b0, iIn));
        t = AddWrap32(t, MulWrap32(b2, x[1]));
        int32_t iFeedback = AddWrap32(MulWrap32(a1, y[0]), MulWrap32(a2, y[2]));
        iFeedback = AddWrap32(iFeedback, AddWrap32(MulWrap32(a1, y[1]), MulWrap32(a2, y[3])) >> 15);
        t = AddWrap32(t, MulWrap32(iFeedback, 2));
        x[1] = x[0];
        x[0] = (int16_t)iIn;

        int32_t iRounded = AddWrap32(t, 2048);
        iRounded = iRounded > kOutMax ? kOutMax : (iRounded < kOutMin ? kOutMin : iRounded);
        psData[i] = (int16_t)(iRounded >> 12);

        y[2] = y[0];
        y[3] = y[1];
        y[0] = t >> 13;
        y[1] = (t - (y[0] << 13)) << 2;
    }
}
