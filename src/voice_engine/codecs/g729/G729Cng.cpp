// Comfort-noise parts shared by encoder and decoder: the noise predictor, the SID energy
// quantiser and the random excitation.
#include "voice_engine/codecs/g729/G729Common.h"
#include "voice_engine/codecs/g729/G729Tables.h"

using namespace g729;

namespace
{
struct NoiseFg
{
    Word16 v[2][4][10];
    NoiseFg()
    {
        // Mode 0 is the speech predictor; mode 1 mixes both speech modes 0.6 / 0.4.
        for (int i = 0; i < MA_NP; i++)
        {
            for (int j = 0; j < M; j++)
            {
                v[0][i][j] = G729FIX_fg[0][i][j];
                Word32 acc = G729FIX_L_mult(G729FIX_fg[0][i][j], 19660);
                acc = G729FIX_L_mac(acc, G729FIX_fg[1][i][j], 13107);
                v[1][i][j] = G729FIX_extract_h(acc);
            }
        }
    }
};
const NoiseFg s_noiseFg;

Word16 Gauss(Word16* seed)
{
    Word32 L_acc = 0;
    for (int i = 0; i < 12; i++)
    {
        L_acc += G729FIX_Random(seed);
    }
    return G729FIX_extract_l(L_acc >> 7);
}

Word16 Sqrt(Word32 Num)
{
    Word16 Rez = 0;
    Word16 Exp = 0x4000;
    for (int i = 0; i < 14; i++)
    {
        const Word16 t = G729FIX_add(Rez, Exp);
        const Word32 Acc = G729FIX_L_mult(t, t);
        if (G729FIX_L_sub(Num, Acc) >= 0)
        {
            Rez = t;
        }
        Exp = (Word16)(Exp >> 1);
    }
    return Rez;
}

constexpr Word16 FRAC1 = 19043;
constexpr Word16 K0 = 24576;
constexpr Word16 G_MAX = 5000;
}  // namespace

const Word16 (*G729FIX_noise_fg())[4][10]
{
    return s_noiseFg.v;
}

void G729FIX_Qua_Sidgain(const Word16* ener, const Word16* sh_ener, Word16 nb_ener, Word16* enerq, Word16* idx)
{
    Word32 L_x;
    Word16 sh1, hi, lo;
    if (nb_ener == 0)
    {
        Word32 L_acc = G729FIX_DAVU_L_shl3(G729FIX_L_deposit_l(*ener), *sh_ener);
        G729FIX_L_Extract(L_acc, &hi, &lo);
        L_x = G729FIX_Mpy_32_16(hi, lo, G729FIX_fact[0]);
        sh1 = 0;
    }
    else
    {
        sh1 = sh_ener[0];
        for (int i = 1; i < nb_ener; i++)
        {
            if (sh_ener[i] < sh1)
            {
                sh1 = sh_ener[i];
            }
        }
        sh1 = (Word16)(sh1 + 16 - G729FIX_marg[nb_ener]);
        L_x = 0;
        for (int i = 0; i < nb_ener; i++)
        {
            const Word16 temp = (Word16)(sh1 - sh_ener[i]);
            Word32 L_acc = G729FIX_L_deposit_l(ener[i]);
            L_acc = G729FIX_DAVU_L_shr1(L_acc, (Word16)-temp);
            L_x = G729FIX_L_add(L_x, L_acc);
        }
        G729FIX_L_Extract(L_x, &hi, &lo);
        L_x = G729FIX_Mpy_32_16(hi, lo, G729FIX_fact[nb_ener]);
    }
    Word16 exp, frac;
    G729FIX_Log2(L_x, &exp, &frac);
    // Energy in dB, 1 dB being about 340 units (log2 in Q10).
    Word32 L_t = G729FIX_L_Comp((Word16)(exp - sh1), frac);
    const Word16 temp = G729FIX_extract_l(G729FIX_L_shr(L_t, 6));
    if (temp <= -2721)
    {
        *enerq = -12;
        *idx = 0;
        return;
    }
    if (temp > 22111)
    {
        *enerq = 66;
        *idx = 31;
        return;
    }
    Word16 iidx;
    if (temp <= 4762)
    {
        iidx = G729FIX_mult(G729FIX_add(temp, 3401), 24);
        if (iidx < 1)
        {
            iidx = 1;
        }
        *enerq = (Word16)(iidx * 4 - 8);
    }
    else
    {
        iidx = (Word16)((G729FIX_mult(G729FIX_sub(temp, 340), 193) >> 2) - 1);
        if (iidx < 6)
        {
            iidx = 6;
        }
        *enerq = (Word16)(iidx * 2 + 4);
    }
    *idx = iidx;
}

namespace
{

// One subframe's random draw: adaptive lag and gain, and four signed pulses.
struct ExcDraw
{
    Word16 t0;
    Word16 frac;
    Word16 pos[4];
    Word16 sign[4];
    Word16 Gp;
};

ExcDraw DrawSubframe(Word16* seed)
{
    ExcDraw d;
    Word16 temp1 = G729FIX_Random(seed);
    d.frac = (Word16)((temp1 & 3) - 1);
    if (d.frac == 2)
    {
        d.frac = 0;
    }
    temp1 = (Word16)(temp1 >> 2);
    d.t0 = (Word16)((temp1 & 0x3f) + 40);
    temp1 = (Word16)(temp1 >> 6);
    Word16 temp2 = (Word16)(temp1 & 7);
    d.pos[0] = (Word16)(temp2 * 5);
    temp1 = (Word16)(temp1 >> 3);
    d.sign[0] = (Word16)(temp1 & 1);
    temp1 = (Word16)(temp1 >> 1);
    temp2 = (Word16)(temp1 & 7);
    d.pos[1] = (Word16)(temp2 * 5 + 1);
    temp1 = (Word16)(temp1 >> 3);
    d.sign[1] = (Word16)(temp1 & 1);
    temp1 = G729FIX_Random(seed);
    temp2 = (Word16)(temp1 & 7);
    d.pos[2] = (Word16)(temp2 * 5 + 2);
    temp1 = (Word16)(temp1 >> 3);
    d.sign[2] = (Word16)(temp1 & 1);
    temp1 = (Word16)(temp1 >> 1);
    temp2 = (Word16)(temp1 & 0xf);
    d.pos[3] = (Word16)((temp2 & 1) + 3 + ((temp2 >> 1) & 7) * 5);
    temp1 = (Word16)(temp1 >> 4);
    d.sign[3] = (Word16)(temp1 & 1);
    d.Gp = (Word16)(G729FIX_Random(seed) & 0x1fff);
    return d;
}

// Gaussian noise scaled to the frame gain.
void GaussianExc(Word16 cur_gain, Word16* seed, Word16* excg)
{
    Word32 L_acc = 0;
    for (int i = 0; i < L_SUBFR; i++)
    {
        excg[i] = Gauss(seed);
        L_acc = G729FIX_DAVU_L_mac2(L_acc, excg[i], excg[i]);
    }
    L_acc = G729FIX_Inv_sqrt(L_acc >> 1);
    Word16 hi, lo;
    G729FIX_L_Extract(L_acc, &hi, &lo);
    Word16 temp1 = G729FIX_DAVU_mult_r(cur_gain, FRAC1);
    temp1 = G729FIX_add(cur_gain, temp1);
    L_acc = G729FIX_Mpy_32_16(hi, lo, temp1);
    Word16 sh = G729FIX_DAVU_norm_l1(L_acc);
    temp1 = G729FIX_extract_h(G729FIX_L_shl(L_acc, sh));
    sh = (Word16)(sh - 14);
    for (int i = 0; i < L_SUBFR; i++)
    {
        const Word16 temp2 = G729FIX_DAVU_mult_r(excg[i], temp1);
        excg[i] = G729FIX_shr_r(temp2, sh);
    }
}

// Adds the noise to the scaled adaptive part; returns the headroom shift, excs and its energy.
Word16 MixAdaptive(Word16* cur_exc, const Word16* excg, Word16 Gp2, Word16* excs, Word32* L_ener)
{
    Word16 max = 0;
    for (int i = 0; i < L_SUBFR; i++)
    {
        Word16 temp1 = G729FIX_DAVU_mult_r(cur_exc[i], Gp2);
        temp1 = G729FIX_add(temp1, excg[i]);
        cur_exc[i] = temp1;
        temp1 = G729FIX_abs_s(temp1);
        if (temp1 > max)
        {
            max = temp1;
        }
    }
    Word16 sh;
    if (max == 0)
    {
        sh = 0;
    }
    else
    {
        sh = (Word16)(3 - G729FIX_norm_s(max));
        if (sh <= 0)
        {
            sh = 0;
        }
    }
    for (int i = 0; i < L_SUBFR; i++)
    {
        excs[i] = G729FIX_shr(cur_exc[i], sh);
    }
    Word32 L_acc = 0;
    for (int i = 0; i < L_SUBFR; i++)
    {
        L_acc = G729FIX_DAVU_L_mac2(L_acc, excs[i], excs[i]);
    }
    *L_ener = L_acc;
    return sh;
}

// Solves for the pulse gain that brings the subframe to cur_gain's energy; may fall back to
// the noise alone (cur_exc and d.Gp are then rewritten).
Word16 PulseGain(Word16 cur_gain, ExcDraw& d, Word16* cur_exc, const Word16* excg, const Word16* excs, Word16 sh,
                 Word32 L_ener)
{
    Word16 inter_exc = 0;
    for (int i = 0; i < 4; i++)
    {
        const Word16 e = excs[d.pos[i]];
        inter_exc = d.sign[i] == 0 ? G729FIX_sub(inter_exc, e) : G729FIX_add(inter_exc, e);
    }
    // k = cur_gainR^2 x L_SUBFR
    Word32 L_acc = G729FIX_L_mult(cur_gain, L_SUBFR);
    L_acc = L_acc >> 6;
    Word16 temp1 = G729FIX_extract_l(L_acc);
    const Word32 L_k = G729FIX_L_mult(cur_gain, temp1);
    temp1 = (Word16)(1 + (sh << 1));
    L_acc = G729FIX_DAVU_L_shr1(L_k, temp1);
    L_acc = G729FIX_L_sub(L_acc, L_ener);
    inter_exc = (Word16)(inter_exc >> 1);
    L_acc = G729FIX_L_mac(L_acc, inter_exc, inter_exc);
    sh = (Word16)(sh + 1);
    Word16 temp2;
    if (L_acc < 0)
    {
        // No real solution: drop the adaptive part.
        G729FIX_Copy(excg, cur_exc, L_SUBFR);
        temp1 = (Word16)(G729FIX_abs_s(excg[d.pos[0]]) | G729FIX_abs_s(excg[d.pos[1]]));
        temp2 = (Word16)(G729FIX_abs_s(excg[d.pos[2]]) | G729FIX_abs_s(excg[d.pos[3]]));
        temp1 = (Word16)(temp1 | temp2);
        sh = (temp1 & 0x4000) == 0 ? 1 : 2;
        inter_exc = 0;
        for (int i = 0; i < 4; i++)
        {
            temp1 = G729FIX_shr(excg[d.pos[i]], sh);
            inter_exc = d.sign[i] == 0 ? G729FIX_sub(inter_exc, temp1) : G729FIX_add(inter_exc, temp1);
        }
        Word16 hi, lo;
        G729FIX_L_Extract(L_k, &hi, &lo);
        L_acc = G729FIX_Mpy_32_16(hi, lo, K0);
        temp1 = (Word16)((sh << 1) - 1);
        L_acc = G729FIX_DAVU_L_shr1(L_acc, temp1);
        L_acc = G729FIX_L_mac(L_acc, inter_exc, inter_exc);
        d.Gp = 0;
    }
    temp2 = Sqrt(L_acc);
    Word16 x1 = G729FIX_sub(temp2, inter_exc);
    const Word16 x2 = G729FIX_negate(G729FIX_add(inter_exc, temp2));
    if (G729FIX_abs_s(x2) < G729FIX_abs_s(x1))
    {
        x1 = x2;
    }
    temp1 = (Word16)(2 - sh);
    Word16 g = G729FIX_shr_r(x1, temp1);
    if (g >= 0)
    {
        if (g > G_MAX)
        {
            g = G_MAX;
        }
    }
    else if (G729FIX_add(g, G_MAX) < 0)
    {
        g = (Word16)-G_MAX;
    }
    return g;
}

}  // namespace

void G729FIX_Calc_exc_rand(Word16 cur_gain, Word16* exc, Word16* seed, Word32* excErr)
{
    if (cur_gain == 0)
    {
        G729FIX_Set_zero(exc, L_FRAME);
        if (excErr != nullptr)
        {
            for (int i_subfr = 0; i_subfr < L_FRAME; i_subfr += L_SUBFR)
            {
                G729FIX_update_exc_err(excErr, 0, L_SUBFR + 1);
            }
        }
        return;
    }
    for (int i_subfr = 0; i_subfr < L_FRAME; i_subfr += L_SUBFR)
    {
        Word16* cur_exc = exc + i_subfr;
        ExcDraw d = DrawSubframe(seed);
        const Word16 Gp2 = (Word16)(d.Gp << 1);

        Word16 excg[L_SUBFR], excs[L_SUBFR];
        GaussianExc(cur_gain, seed, excg);

        G729FIX_Pred_lt_3(cur_exc, d.t0, d.frac, L_SUBFR);

        Word32 L_ener;
        const Word16 sh = MixAdaptive(cur_exc, excg, Gp2, excs, &L_ener);
        const Word16 g = PulseGain(cur_gain, d, cur_exc, excg, excs, sh, L_ener);
        for (int i = 0; i < 4; i++)
        {
            const int j = d.pos[i];
            cur_exc[j] = d.sign[i] != 0 ? G729FIX_add(cur_exc[j], g) : G729FIX_sub(cur_exc[j], g);
        }
        if (excErr != nullptr)
        {
            G729FIX_update_exc_err(excErr, d.Gp, d.t0);
        }
    }
}
