// Autocorrelation, the Levinson-Durbin and Schur recursions and the conversions between LPC
// coefficients (Q12), reflection coefficients (Q15) and log-area ratios.
#include "voice_engine/signal_processing/common/signal_processing_library.h"

#include "voice_engine/signal_processing/common/spl_ops.h"

using namespace spl;

namespace
{
// ---- Double precision: a Q31 value as a high word and a 15-bit low word (hi 2^16 + lo 2) ----
struct Dpf
{
    int16_t sHi;
    int16_t sLo;
};

inline Dpf Extract(int32_t i)
{
    const int16_t sHi = (int16_t)(i >> 16);
    return {sHi, (int16_t)(SubWrap32(i, (int32_t)sHi * 65536) >> 1)};
}

inline int32_t Compose(Dpf d)
{
    return AddWrap32((int32_t)d.sHi * 65536, (int32_t)d.sLo * 2);
}

// Q31 x Q31 -> Q31 from the high and low words, plain 32-bit.
inline int32_t Mpy32(Dpf a, Dpf b)
{
    const int64_t l = (int64_t)a.sHi * b.sHi + (((int64_t)a.sHi * b.sLo) >> 15) + (((int64_t)a.sLo * b.sHi) >> 15);
    return Wrap32(2 * l);
}

// 1 - k^2 in Q31 for a Q31 reflection coefficient.
inline Dpf OneMinusSquare(Dpf k)
{
    return Extract(SubWrap32(kMax32, AbsWrap32(Mpy32(k, k))));
}

// The largest magnitude over n samples and the shift that keeps n squares of it in 31 bits.
int ProductShift(int32_t iMaxMagnitude, int16_t sN)
{
    if (iMaxMagnitude == 0)
    {
        return 0;
    }
    const int iShift =
        SPLIBFIX_DAVU_getbits((uint32_t)(int32_t)sN) - SPLIBFIX_DAVU_L_norm(MulWrap32(iMaxMagnitude, iMaxMagnitude));
    return iShift > 0 ? iShift : 0;
}

int16_t Autocorrelation(const int16_t* psX, int16_t sN, int16_t sOrder, int32_t* piR, int iShift)
{
    const int iOrder = sOrder < 0 ? sN : sOrder;
    for (int j = 0; j <= iOrder; ++j)
    {
        const int16_t* psLagged = psX + j;
        piR[j] = SumWrapUnrolled4(sN - j, [&](int i) { return ((int32_t)psX[i] * psLagged[i]) >> iShift; });
    }
    return (int16_t)(iOrder + 1);
}

// Restoring division of 0 <= num <= den in 15 steps: floor(num 32768 / den), 32767 when equal.
int16_t DivideQ15(int16_t sNum, int16_t sDen)
{
    int32_t iRem = sNum;
    int16_t sQuot = 0;
    for (int i = 0; i < 15; ++i)
    {
        iRem <<= 1;
        sQuot = (int16_t)(sQuot << 1);
        if (iRem >= sDen)
        {
            iRem -= sDen;
            sQuot = (int16_t)(sQuot + 1);
        }
    }
    return sQuot;
}
}  // namespace

extern "C"
{
    int16_t SPLIBFIX_DAVU_autocorr32(const int16_t* psX, int16_t sN, int16_t sOrder, int32_t* piR)
    {
        // The running maximum is a 16-bit value: a -32768 stored as such (its magnitude 32768)
        // loses to any later sample and counts only when it is the last one.
        int16_t sMax = 0;
        for (int i = 0; i < sN; ++i)
        {
            const int32_t iMag = psX[i] < 0 ? -(int32_t)psX[i] : psX[i];
            if (iMag > sMax)
            {
                sMax = Low16(iMag);
            }
        }
        return Autocorrelation(psX, sN, sOrder, piR, ProductShift(sMax, sN));
    }

    int16_t SPLIBFIX_DAVU_autocorr32_bugfixed(const int16_t* psX, int16_t sN, int16_t sOrder, int32_t* piR,
                                              int16_t /*sRLen*/, int32_t* piScale)
    {
        const int iShift = ProductShift(SPLIBFIX_DAVU_w16maxAbsValue(psX, sN), sN);
        *piScale = iShift;
        return Autocorrelation(psX, sN, sOrder, piR, iShift);
    }

    int16_t SPLIBFIX_DAVU_levinson32(const int32_t* piR, int16_t* psA, int16_t* psK, int16_t sOrder)
    {
        if (sOrder > SPLIBFIX_DAVU_MAX_LPC_ORDER)
        {
            return 0;
        }
        if (sOrder < 1)
        {
            psA[0] = 4096;
            return 1;
        }
        Dpf aR[SPLIBFIX_DAVU_MAX_LPC_ORDER + 1];  // R normalised, Q31
        Dpf aA[SPLIBFIX_DAVU_MAX_LPC_ORDER + 1];  // coefficients, Q27
        Dpf aNew[SPLIBFIX_DAVU_MAX_LPC_ORDER + 1];
        const int iNorm = SPLIBFIX_DAVU_L_norm(piR[0]);
        for (int i = 0; i <= sOrder; ++i)
        {
            aR[i] = Extract(ShiftLeft32(piR[i], iNorm));
        }

        // First stage: K = -R1 / R0.
        const int32_t iR1 = Compose(aR[1]);
        int32_t iK = SPLIBFIX_DAVU_Div_32(AbsWrap32(iR1), aR[0].sHi, aR[0].sLo);
        if (iR1 > 0)
        {
            iK = SubWrap32(0, iK);
        }
        Dpf k = Extract(iK);
        psK[0] = k.sHi;
        aA[1] = Extract(iK >> 4);
        // Prediction error alpha = R0 (1 - K^2), kept normalised with its exponent.
        int32_t iAlpha = Mpy32(aR[0], OneMinusSquare(k));
        int iAlphaExp = SPLIBFIX_DAVU_L_norm(iAlpha);
        Dpf alpha = Extract(ShiftLeft32(iAlpha, iAlphaExp));

        for (int i = 2; i <= sOrder; ++i)
        {
            // K = -(R[i] + sum R[j] A[i - j]) / alpha.
            uint32_t uSum = 0;
            for (int j = 1; j < i; ++j)
            {
                uSum += (uint32_t)Mpy32(aR[j], aA[i - j]);
            }
            const int32_t iNum = AddWrap32(ShiftLeft32((int32_t)uSum, 4), Compose(aR[i]));  // Q27 -> Q31
            iK = SPLIBFIX_DAVU_Div_32(AbsWrap32(iNum), alpha.sHi, alpha.sLo);
            if (iNum > 0)
            {
                iK = SubWrap32(0, iK);
            }
            // Undo alpha's normalisation unless that would overflow.
            if (iK != 0 && SPLIBFIX_DAVU_L_norm(iK) < iAlphaExp)
            {
                psK[i - 1] = iK > 0 ? 32767 : -32768;
                return 0;
            }
            iK = ShiftLeft32(iK, iAlphaExp);
            k = Extract(iK);
            psK[i - 1] = k.sHi;
            if (k.sHi > 32750 || k.sHi < -32750)
            {
                return 0;
            }
            for (int j = 1; j < i; ++j)
            {
                aNew[j] = Extract(AddWrap32(Compose(aA[j]), Mpy32(k, aA[i - j])));
            }
            aNew[i] = Extract(iK >> 4);
            iAlpha = Mpy32(alpha, OneMinusSquare(k));
            const int iNorm2 = SPLIBFIX_DAVU_L_norm(iAlpha);
            alpha = Extract(ShiftLeft32(iAlpha, iNorm2));
            iAlphaExp += iNorm2;
            for (int j = 1; j <= i; ++j)
            {
                aA[j] = aNew[j];
            }
        }

        psA[0] = 4096;
        for (int i = 1; i <= sOrder; ++i)
        {
            // Q27 -> Q12, rounded.
            psA[i] = (int16_t)(AddWrap32(ShiftLeft32(Compose(aA[i]), 1), 0x8000) >> 16);
        }
        return 1;
    }

    int16_t SPLIBFIX_DAVU_reflectionCoeff16(const int32_t* piR, int16_t sOrder, int16_t* psK)
    {
        if (sOrder < 0 || sOrder > SPLIBFIX_DAVU_MAX_LPC_ORDER)
        {
            return 0;
        }
        // P: the energy and cross terms; W: the lagged terms of the second Schur row.
        int16_t aP[SPLIBFIX_DAVU_MAX_LPC_ORDER + 1];
        int16_t aW[SPLIBFIX_DAVU_MAX_LPC_ORDER + 1];
        const int iNorm = SPLIBFIX_DAVU_L_norm(piR[0]);
        for (int i = 0; i <= sOrder; ++i)
        {
            aP[i] = (int16_t)(ShiftLeft32(piR[i], iNorm) >> 16);
            aW[i] = aP[i];
        }
        for (int n = 0; n < sOrder; ++n)
        {
            const int32_t iMag = aP[1] < 0 ? -(int32_t)aP[1] : aP[1];
            if (aP[0] < iMag)
            {
                for (int i = n; i < sOrder; ++i)
                {
                    psK[i] = 0;
                }
                break;
            }
            // |P1| <= P0 <= 32767 here; equal terms (zeros included) give 32767.
            int16_t sK = DivideQ15((int16_t)iMag, aP[0]);
            if (aP[1] > 0)
            {
                sK = (int16_t)-sK;
            }
            psK[n] = sK;
            aP[0] = SPLIBFIX_DAVU_s_add_sat(aP[0], MulQ15Round(aP[1], sK));
            for (int m = 1; m < sOrder - n; ++m)
            {
                const int16_t sP = SPLIBFIX_DAVU_s_add_sat(aP[m + 1], MulQ15Round(aW[m], sK));
                aW[m] = SPLIBFIX_DAVU_s_add_sat(aW[m], MulQ15Round(aP[m + 1], sK));
                aP[m] = sP;
            }
        }
        return aP[0];
    }

    void SPLIBFIX_DAVU_a2k16(int16_t* psA, int16_t sOrder, int16_t* psK)
    {
        if (sOrder < 1)
        {
            return;
        }
        psK[sOrder - 1] = Low16(psA[sOrder] * 8);
        for (int m = sOrder - 1; m >= 1; --m)
        {
            const int16_t sK = psK[m];
            const int16_t sDen = Low16(32767 - (((int32_t)sK * sK) >> 15));
            // A[i] and A[m + 1 - i] step down from each other's old values: done in pairs in place.
            auto stepDown = [&](int16_t sAi, int16_t sAj) {
                const int32_t iNum = SubWrap32((int32_t)sAi * 65536, MulWrap32(2 * (int32_t)sAj, sK));
                return SPLIBFIX_DAVU_div_32_16(iNum, sDen);  // Q13
            };
            int32_t iTop = 0;
            for (int i = 1, j = m; i <= j; ++i, --j)
            {
                const int32_t iTi = stepDown(psA[i], psA[j]);
                const int32_t iTj = stepDown(psA[j], psA[i]);
                psA[i] = Low16(iTi >> 1);
                psA[j] = Low16(iTj >> 1);
                if (j == m)
                {
                    iTop = iTj;
                }
            }
            const int32_t iTopLimited = iTop > 8191 ? 8191 : (iTop < -8191 ? -8191 : iTop);
            psK[m - 1] = (int16_t)(iTopLimited * 4);
        }
    }

    void SPLIBFIX_DAVU_k2a16(const int16_t* psK, int16_t sOrder, int16_t* psA)
    {
        psA[0] = 4096;
        if (sOrder < 1)
        {
            return;
        }
        psA[1] = (int16_t)(psK[0] >> 3);
        for (int i = 1; i < sOrder; ++i)
        {
            // A[j] and A[i + 1 - j] step up from each other's old values: done in pairs in place.
            const int16_t sK = psK[i];
            for (int j = 1, l = i; j <= l; ++j, --l)
            {
                const int16_t sAj = psA[j];
                const int16_t sAl = psA[l];
                psA[j] = Low16(sAj + (((int32_t)sK * sAl) >> 15));
                if (l != j)
                {
                    psA[l] = Low16(sAl + (((int32_t)sK * sAj) >> 15));
                }
            }
            psA[i + 1] = (int16_t)(sK >> 3);
        }
    }

    void SPLIBFIX_DAVU_k2lar16(int16_t* psV, int16_t sN)
    {
        for (int i = 0; i < sN; ++i)
        {
            const int32_t iMag = psV[i] < 0 ? -(int32_t)psV[i] : psV[i];
            int32_t iLar;
            if (iMag < 22118)
            {
                iLar = iMag >> 1;
            }
            else if (iMag < 31130)
            {
                iLar = iMag - 11059;
            }
            else
            {
                iLar = (iMag - 26112) * 4;
            }
            psV[i] = Low16(psV[i] < 0 ? -iLar : iLar);
        }
    }

    void SPLIBFIX_DAVU_lar2k16(int16_t* psV, int16_t sN)
    {
        for (int i = 0; i < sN; ++i)
        {
            const int32_t iMag = psV[i] < 0 ? -(int32_t)psV[i] : psV[i];
            int32_t iK;
            if (iMag <= 11058)
            {
                iK = iMag * 2;
            }
            else if (iMag <= 20069)
            {
                iK = iMag + 11059;
            }
            else
            {
                iK = SPLIBFIX_DAVU_s_add_sat(Low16(iMag >> 2), 26112);
            }
            psV[i] = Low16(psV[i] < 0 ? -iK : iK);
        }
    }
}
