#include "voice_engine/codecs/g729/G729Decoder.h"

#include <cstring>

#include "voice_engine/codecs/g729/G729Tables.h"

using namespace g729;

namespace
{
const Word16 kLspSidInit[M] = {31441, 27566, 21458, 13612, 4663, -4663, -13612, -21458, -27566, -31441};
constexpr int L_H = 22;

void Lsp_iqua_cs(G729DecInst* st, const Word16* prm, Word16* lsp_q, Word16 erase)
{
    if (erase == 0)
    {
        const Word16 mode_index = (Word16)((prm[0] >> 7) & 1);
        const Word16 code0 = (Word16)(prm[0] & 127);
        const Word16 code1 = (Word16)((prm[1] >> 5) & 31);
        const Word16 code2 = (Word16)(prm[1] & 31);
        G729FIX_Lsp_get_quant(G729FIX_lspcb1, G729FIX_lspcb2, code0, code1, code2, G729FIX_fg[mode_index],
                              st->freq_prev, lsp_q, G729FIX_fg_sum[mode_index]);
        G729FIX_Copy(lsp_q, st->prev_lsp, M);
        st->prev_ma = mode_index;
    }
    else
    {
        Word16 buf[M];
        G729FIX_Copy(st->prev_lsp, lsp_q, M);
        G729FIX_Lsp_prev_extract(st->prev_lsp, buf, G729FIX_fg[st->prev_ma], st->freq_prev,
                                 G729FIX_fg_sum_inv[st->prev_ma]);
        G729FIX_Lsp_prev_update(buf, st->freq_prev);
    }
}

void D_lsp(G729DecInst* st, const Word16* prm, Word16* lsp_q, Word16 erase)
{
    Word16 lsf_q[M];
    Lsp_iqua_cs(st, prm, lsf_q, erase);
    G729FIX_Lsf_lsp2(lsf_q, lsp_q, M);
}

void Dec_lag3(Word16 index, Word16 i_subfr, Word16* T0, Word16* T0_frac)
{
    if (i_subfr == 0)
    {
        if (index < 197)
        {
            *T0 = (Word16)(G729FIX_mult((Word16)(index + 2), 10923) + 19);
            *T0_frac = (Word16)(index - *T0 * 3 + 58);
        }
        else
        {
            *T0 = (Word16)(index - 112);
            *T0_frac = 0;
        }
    }
    else
    {
        Word16 T0_min = (Word16)(*T0 - 5);
        if (T0_min < PIT_MIN)
        {
            T0_min = PIT_MIN;
        }
        Word16 T0_max = (Word16)(T0_min + 9);
        if (T0_max > PIT_MAX)
        {
            T0_max = PIT_MAX;
            T0_min = (Word16)(T0_max - 9);
        }
        const Word16 i = (Word16)(G729FIX_mult((Word16)(index + 2), 10923) - 1);
        *T0 = (Word16)(i + T0_min);
        *T0_frac = (Word16)(index - 2 - i * 3);
    }
}

void Decod_ACELP(Word16 sign, Word16 index, Word16* cod)
{
    Word16 pos[4];
    Word16 i = (Word16)(index & 7);
    pos[0] = (Word16)(i * 5);
    index = (Word16)(index >> 3);
    i = (Word16)(index & 7);
    pos[1] = (Word16)(i * 5 + 1);
    index = (Word16)(index >> 3);
    i = (Word16)(index & 7);
    pos[2] = (Word16)(i * 5 + 2);
    index = (Word16)(index >> 3);
    const Word16 j = (Word16)(index & 1);
    index = (Word16)(index >> 1);
    i = (Word16)(index & 7);
    pos[3] = (Word16)(i * 5 + 3 + j);
    G729FIX_Set_zero(cod, L_SUBFR);
    for (int k = 0; k < 4; k++)
    {
        cod[pos[k]] = (sign & 1) != 0 ? (Word16)8191 : (Word16)-8192;
        sign = (Word16)(sign >> 1);
    }
}

void Dec_gain(G729DecInst* st, Word16 index, const Word16* code, Word16 bfi, Word16* gain_pit, Word16* gain_cod)
{
    if (bfi != 0)
    {
        *gain_pit = G729FIX_mult(*gain_pit, 29491);
        if (*gain_pit > 29491)
        {
            *gain_pit = 29491;
        }
        *gain_cod = G729FIX_mult(*gain_cod, 32111);
        G729FIX_Gain_update_erasure(st->past_qua_en);
        return;
    }
    const Word16 index1 = G729FIX_imap1[(index >> 4) & 7];
    const Word16 index2 = G729FIX_imap2[index & 15];
    *gain_pit = G729FIX_add(G729FIX_gbk1[index1][0], G729FIX_gbk2[index2][0]);
    Word16 gcode0, exp_gcode0;
    G729FIX_Gain_predict(st->past_qua_en, code, L_SUBFR, &gcode0, &exp_gcode0);
    const Word32 L_gbk12 = (Word32)G729FIX_gbk1[index1][1] + G729FIX_gbk2[index2][1];
    const Word16 tmp = G729FIX_extract_l(L_gbk12 >> 1);
    Word32 L_acc = G729FIX_L_mult(tmp, gcode0);
    L_acc = G729FIX_L_shl(L_acc, (Word16)(-exp_gcode0 + (-12 - 1 + 1 + 16)));
    *gain_cod = G729FIX_extract_h(L_acc);
    G729FIX_Gain_update(st->past_qua_en, L_gbk12);
}

void sid_lsfq_decode(const Word16* index, Word16* lspq, Word16 freq_prev[][10])
{
    Word16 tmpbuf[M], lsfq[M];
    G729FIX_Copy(G729FIX_lspcb1[G729FIX_PtrTab_1[index[1]]], tmpbuf, M);
    for (int i = 0; i < M / 2; i++)
    {
        tmpbuf[i] = G729FIX_add(tmpbuf[i], G729FIX_lspcb2[G729FIX_PtrTab_2[0][index[2]]][i]);
    }
    for (int i = M / 2; i < M; i++)
    {
        tmpbuf[i] = G729FIX_add(tmpbuf[i], G729FIX_lspcb2[G729FIX_PtrTab_2[1][index[2]]][i]);
    }
    for (int j = 1; j < M; j++)
    {
        Word32 acc0 = G729FIX_L_mult(tmpbuf[j - 1], 16384);
        acc0 = G729FIX_L_mac(acc0, tmpbuf[j], -16384);
        acc0 = G729FIX_L_mac(acc0, 10, 16384);
        const Word16 k = G729FIX_extract_h(acc0);
        if (k > 0)
        {
            tmpbuf[j - 1] = G729FIX_sub(tmpbuf[j - 1], k);
            tmpbuf[j] = G729FIX_add(tmpbuf[j], k);
        }
    }
    G729FIX_Lsp_prev_compose(tmpbuf, lsfq, G729FIX_noise_fg()[index[0]], freq_prev, G729FIX_noise_fg_sum[index[0]]);
    G729FIX_Lsp_prev_update(tmpbuf, freq_prev);
    G729FIX_Lsp_stability(lsfq);
    G729FIX_Lsf_lsp2(lsfq, lspq, M);
}

void Dec_cng(G729DecInst* st, const Word16* parm, Word16* exc, Word16* A_t)
{
    const Word16 dif = (Word16)(st->past_ftyp - 1);
    if (parm[0] != 0)
    {
        st->sid_gain = G729FIX_tab_Sidgain[parm[4] & 31];
        sid_lsfq_decode(&parm[1], st->lspSid, st->freq_prev);
    }
    else if (dif == 0)
    {
        // The first SID of a pause was lost: rebuild its gain from the last speech energy.
        Word16 temp, ind;
        G729FIX_Qua_Sidgain(&st->sid_sav, &st->sh_sid_sav, 0, &temp, &ind);
        st->sid_gain = G729FIX_tab_Sidgain[ind];
    }
    if (dif == 0)
    {
        st->cur_gain = st->sid_gain;
    }
    else
    {
        st->cur_gain = G729FIX_DAVU_mult_r(st->cur_gain, 28672);
        st->cur_gain = G729FIX_add(st->cur_gain, G729FIX_DAVU_mult_r(st->sid_gain, 4096));
    }
    G729FIX_Calc_exc_rand(st->cur_gain, exc, &st->seed, nullptr);
    G729FIX_Int_qlpc(st->lsp_old, st->lspSid, A_t);
    G729FIX_Copy(st->lspSid, st->lsp_old, M);
}

void Synthesis(G729DecInst* st, const Word16* Az, Word16* exc, Word16* synth)
{
    st->overflow = 0;
    G729FIX_Syn_filt(Az, exc, synth, L_SUBFR, st->mem_syn, 0, &st->overflow);
    if (st->overflow != 0)
    {
        for (int i = 0; i < PIT_MAX + L_INTERPOL + L_FRAME; i++)
        {
            st->old_exc[i] = (Word16)(st->old_exc[i] >> 2);
        }
        G729FIX_Syn_filt(Az, exc, synth, L_SUBFR, st->mem_syn, 1, &st->overflow);
    }
    else
    {
        G729FIX_Copy(&synth[L_SUBFR - M], st->mem_syn, M);
    }
}

void NextLag(G729DecInst* st, Word16* T0, Word16* T0_frac)
{
    *T0 = st->old_T0;
    *T0_frac = 0;
    st->old_T0 = G729FIX_add(st->old_T0, 1);
    if (st->old_T0 > PIT_MAX)
    {
        st->old_T0 = PIT_MAX;
    }
}
}  // namespace

void DAVU_G729a_dec_init(G729DecInst* st)
{
    memset(st, 0, sizeof(*st));
    G729FIX_Copy(kLspInit, st->lsp_old, M);
    st->sharp = SHARPMIN;
    st->old_T0 = 60;
    st->seed_fer = 21845;
    st->past_ftyp = 1;
    st->sh_sid_sav = 1;
    for (int i = 0; i < 4; i++)
    {
        st->past_qua_en[i] = -14336;
        G729FIX_Copy(G729FIX_freq_prev_reset, st->freq_prev[i], M);
    }
    G729FIX_Copy(G729FIX_freq_prev_reset, st->prev_lsp, M);
    st->past_gain = 4096;
    st->seed = INIT_SEED;
    G729FIX_Copy(kLspSidInit, st->lspSid, M);
    st->sid_gain = G729FIX_tab_Sidgain[0];
}

void G729FIX_Decod_ld8a(G729DecInst* st, Word16* parm, Word16* synth, Word16* A_t, Word16* T2, Word16* Vad)
{
    Word16* exc = st->old_exc + PIT_MAX + L_INTERPOL;
    const Word16 bfi = *parm++;
    Word16 ftyp = *parm;
    if (bfi == 1)
    {
        if (st->past_ftyp == 1)
        {
            ftyp = 1;
            parm[4] = 1;  // parity forced to error
        }
        else
        {
            ftyp = 0;
        }
        *parm = ftyp;
    }
    *Vad = ftyp;

    if (ftyp != 1)
    {
        Dec_cng(st, parm, exc, A_t);
        const Word16* Az = A_t;
        for (int i_subfr = 0; i_subfr < L_FRAME; i_subfr += L_SUBFR)
        {
            Synthesis(st, Az, &exc[i_subfr], &synth[i_subfr]);
            Az += MP1;
            *T2++ = st->old_T0;
        }
        st->sharp = SHARPMIN;
    }
    else
    {
        st->seed = INIT_SEED;
        parm++;
        Word16 lsp_new[M];
        D_lsp(st, parm, lsp_new, G729FIX_add(bfi, st->bad_lsf));
        parm += 2;
        G729FIX_Int_qlpc(st->lsp_old, lsp_new, A_t);
        G729FIX_Copy(lsp_new, st->lsp_old, M);

        const Word16* Az = A_t;
        Word16 T0 = 0, T0_frac = 0;
        for (int i_subfr = 0; i_subfr < L_FRAME; i_subfr += L_SUBFR)
        {
            const Word16 index = *parm++;
            if (i_subfr == 0)
            {
                const Word16 bad_pitch = G729FIX_add(bfi, *parm++);
                if (bad_pitch == 0)
                {
                    Dec_lag3(index, (Word16)i_subfr, &T0, &T0_frac);
                    st->old_T0 = T0;
                }
                else
                {
                    NextLag(st, &T0, &T0_frac);
                }
            }
            else if (bfi == 0)
            {
                Dec_lag3(index, (Word16)i_subfr, &T0, &T0_frac);
                st->old_T0 = T0;
            }
            else
            {
                NextLag(st, &T0, &T0_frac);
            }
            *T2++ = T0;
            G729FIX_Pred_lt_3(&exc[i_subfr], T0, T0_frac, L_SUBFR);

            if (bfi != 0)
            {
                parm[0] = (Word16)(G729FIX_Random(&st->seed_fer) & 0x1fff);
                parm[1] = (Word16)(G729FIX_Random(&st->seed_fer) & 0x000f);
            }
            Word16 code[L_SUBFR];
            Decod_ACELP(parm[1], parm[0], code);
            parm += 2;

            const Word16 j = G729FIX_shl(st->sharp, 1);
            if (T0 < L_SUBFR)
            {
                for (int i = T0; i < L_SUBFR; i++)
                {
                    code[i] = G729FIX_add(code[i], G729FIX_mult(code[i - T0], j));
                }
            }
            Dec_gain(st, *parm++, code, bfi, &st->gain_pitch, &st->gain_code);

            st->sharp = st->gain_pitch;
            if (st->sharp > SHARPMAX)
            {
                st->sharp = SHARPMAX;
            }
            if (st->sharp < SHARPMIN)
            {
                st->sharp = SHARPMIN;
            }
#if defined(__SSE2__)
            {
                // The wrapping sum of the doubled products, then the saturating doubling and
                // rounding: the high half of 2 L + 0x8000 is ((L >> 1) + 0x2000) >> 14 clamped to
                // 16 bits, whatever L.
                const __m128i gp = _mm_set1_epi16(st->gain_pitch), gc = _mm_set1_epi16(st->gain_code);
                // Whole vectors only: a scalar tail after them would never run.
                static_assert(L_SUBFR % 8 == 0);
                for (int i = 0; i < L_SUBFR; i += 8)
                {
                    const __m128i e = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&exc[i + i_subfr]));
                    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&code[i]));
                    const __m128i elo = _mm_mullo_epi16(e, gp), ehi = _mm_mulhi_epi16(e, gp);
                    const __m128i clo = _mm_mullo_epi16(c, gc), chi = _mm_mulhi_epi16(c, gc);
                    __m128i p0 = _mm_add_epi32(_mm_unpacklo_epi16(elo, ehi), _mm_unpacklo_epi16(clo, chi));
                    __m128i p1 = _mm_add_epi32(_mm_unpackhi_epi16(elo, ehi), _mm_unpackhi_epi16(clo, chi));
                    // L = 2 P (wrapping); (L >> 1) is P with its top bit replaced by bit 30.
                    p0 = _mm_srai_epi32(_mm_slli_epi32(p0, 1), 1);
                    p1 = _mm_srai_epi32(_mm_slli_epi32(p1, 1), 1);
                    const __m128i bias = _mm_set1_epi32(0x2000);
                    p0 = _mm_srai_epi32(_mm_add_epi32(p0, bias), 14);
                    p1 = _mm_srai_epi32(_mm_add_epi32(p1, bias), 14);
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(&exc[i + i_subfr]), _mm_packs_epi32(p0, p1));
                }
            }
#else
            for (int i = 0; i < L_SUBFR; i++)
            {
                Word32 L_temp = G729FIX_DAVU_L_mult2(exc[i + i_subfr], st->gain_pitch);
                L_temp = wadd(L_temp, G729FIX_DAVU_L_mult2(code[i], st->gain_code));
                L_temp = G729FIX_L_shl(L_temp, 1);
                exc[i + i_subfr] = G729FIX_round(L_temp);
            }
#endif
            Synthesis(st, Az, &exc[i_subfr], &synth[i_subfr]);
            Az += MP1;
        }
    }
    if (bfi == 0)
    {
        const Word32 L_temp = G729FIX_SumSq(0, exc, L_FRAME);
        const Word16 sh = G729FIX_norm_l(L_temp);
        st->sid_sav = G729FIX_round(G729FIX_L_shl(L_temp, sh));
        st->sh_sid_sav = (Word16)(16 - sh);
    }
    G729FIX_Copy(&st->old_exc[L_FRAME], &st->old_exc[0], PIT_MAX + L_INTERPOL);
    st->past_ftyp = ftyp;
}

namespace
{
void pit_pst_filt(const Word16* signal, const Word16* scal_sig, Word16 t0_min, Word16 t0_max, Word16* signal_pst)
{
    Word32 cor_max = kMin32;
    Word16 t0 = t0_min;
    const bool plain =
        2 * (int64_t)G729FIX_SumAbs(scal_sig, L_SUBFR) * G729FIX_MaxAbs(scal_sig - t0_max, L_SUBFR + t0_max) <= kMax32;
    for (Word16 i = t0_min; i <= t0_max; i++)
    {
        const Word16* p = scal_sig;
        const Word16* p1 = &scal_sig[-i];
        const Word32 cor = plain ? G729FIX_MacPlain(p, p1, L_SUBFR) : G729FIX_MacChain(0, p, p1, L_SUBFR);
        if (G729FIX_L_sub(cor, cor_max) > 0)
        {
            cor_max = cor;
            t0 = i;
        }
    }
    const Word32 ener = G729FIX_SumSq(1, scal_sig - t0, L_SUBFR);
    const Word32 ener0 = G729FIX_SumSq(1, scal_sig, L_SUBFR);
    if (cor_max < 0)
    {
        cor_max = 0;
    }
    Word32 L_temp = cor_max;
    if (ener > L_temp)
    {
        L_temp = ener;
    }
    if (ener0 > L_temp)
    {
        L_temp = ener0;
    }
    const Word16 j = G729FIX_norm_l(L_temp);
    Word16 cmax = G729FIX_round(G729FIX_L_shl(cor_max, j));
    Word16 en = G729FIX_round(G729FIX_L_shl(ener, j));
    const Word16 en0 = G729FIX_round(G729FIX_L_shl(ener0, j));

    L_temp = G729FIX_L_mult(cmax, cmax);
    L_temp = G729FIX_L_sub(L_temp, G729FIX_L_mult(en, en0) >> 1);
    if (L_temp < 0)
    {
        G729FIX_Copy(signal, signal_pst, L_SUBFR);
        return;
    }
    Word16 g0, gain;
    if (cmax > en)
    {
        g0 = 21845;
        gain = 10923;
    }
    else
    {
        cmax = (Word16)(G729FIX_mult(cmax, 16384) >> 1);
        en = (Word16)(en >> 1);
        const Word16 i = G729FIX_add(cmax, en);
        if (i > 0)
        {
            gain = G729FIX_div_s(cmax, i);
            g0 = G729FIX_sub(32767, gain);
        }
        else
        {
            g0 = 32767;
            gain = 0;
        }
    }
#if defined(__SSE2__)
    // Both gains are non-negative, so neither product is -32768 * -32768. Whole vectors only.
    const __m128i vg0 = _mm_set1_epi16(g0), vgain = _mm_set1_epi16(gain);
    static_assert(L_SUBFR % 8 == 0);
    for (int i = 0; i < L_SUBFR; i += 8)
    {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(signal + i));
        const __m128i xt = _mm_loadu_si128(reinterpret_cast<const __m128i*>(signal + i - t0));
        const __m128i y = _mm_adds_epi16(G729FIX_mult8(vg0, x), G729FIX_mult8(vgain, xt));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(signal_pst + i), y);
    }
#else
    for (int i = 0; i < L_SUBFR; i++)
    {
        signal_pst[i] = G729FIX_add(G729FIX_mult(g0, signal[i]), G729FIX_mult(gain, signal[i - t0]));
    }
#endif
}

void preemphasis(G729DecInst* st, Word16* signal, Word16 g, int L)
{
    Word16* p = signal + L - 1;
    const Word16 temp = *p;
    int i = 0;
#if defined(__SSE2__)
    // From the end, eight samples at a time: each block reads only samples not yet written.
    // g is never -32768 here (it is a non-negative tilt), so the products are exact.
    if (g != -32768)
    {
        const __m128i vg = _mm_set1_epi16(g);
        for (; i + 8 <= L - 2; i += 8)
        {
            Word16* q = p - 7;
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
            const __m128i xp = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q - 1));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(q), _mm_subs_epi16(x, G729FIX_mult8(vg, xp)));
            p -= 8;
        }
    }
#endif
    for (; i <= L - 2; i++)
    {
        *p = G729FIX_sub(*p, G729FIX_mult(g, *(p - 1)));
        p--;
    }
    *p = G729FIX_sub(*p, G729FIX_mult(g, st->mem_pre));
    st->mem_pre = temp;
}

void agc(G729DecInst* st, const Word16* sig_in, Word16* sig_out, int l_trm)
{
    Word16 scaled[L_SUBFR];
    for (int i = 0; i < l_trm; i++)
    {
        scaled[i] = (Word16)(sig_out[i] >> 2);
    }
    Word32 s = G729FIX_SumSq(0, scaled, l_trm);
    if (s == 0)
    {
        st->past_gain = 0;
        return;
    }
    Word16 exp = (Word16)(G729FIX_norm_l(s) - 1);
    const Word16 gain_out = G729FIX_round(G729FIX_L_shl(s, exp));

    for (int i = 0; i < l_trm; i++)
    {
        scaled[i] = (Word16)(sig_in[i] >> 2);
    }
    s = G729FIX_SumSq(0, scaled, l_trm);
    Word16 g0;
    if (s == 0)
    {
        g0 = 0;
    }
    else
    {
        const Word16 i = G729FIX_norm_l(s);
        const Word16 gain_in = G729FIX_round(G729FIX_L_shl(s, i));
        exp = (Word16)(exp - i);
        s = G729FIX_L_deposit_l(G729FIX_div_s(gain_out, gain_in));
        s = G729FIX_L_shl(s, 7);
        s = G729FIX_L_shr(s, exp);
        s = G729FIX_Inv_sqrt(s);
        const Word16 r = G729FIX_round(G729FIX_L_shl(s, 9));
        g0 = G729FIX_mult(r, 3276);
    }
    Word16 gain = st->past_gain;
    Word16 gains[L_SUBFR];
    bool nonNegative = true;
    if (gain >= 0 && g0 >= 0 && g0 <= 32767 - 29490)
    {
        // Every gain stays within 0 .. 29490 + g0: neither the product nor the sum saturates,
        // which keeps the step from one gain to the next short.
        for (int i = 0; i < l_trm; i++)
        {
            gain = (Word16)((gain * 29491 >> 15) + g0);
            gains[i] = gain;
        }
    }
    else
    {
        for (int i = 0; i < l_trm; i++)
        {
            gain = G729FIX_mult(gain, 29491);
            gain = G729FIX_add(gain, g0);
            gains[i] = gain;
            nonNegative = nonNegative && gain >= 0;
        }
    }
    st->past_gain = gain;
    int i = 0;
#if defined(__SSE2__)
    // With gain >= 0 the doubled product does not wrap, and saturating the shift by 3 before
    // taking the high half equals saturating (s * g) >> 12 to 16 bits.
    if (nonNegative)
    {
        for (; i + 8 <= l_trm; i += 8)
        {
            const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sig_out + i));
            const __m128i g = _mm_loadu_si128(reinterpret_cast<const __m128i*>(gains + i));
            const __m128i lo = _mm_mullo_epi16(s, g), hi = _mm_mulhi_epi16(s, g);
            const __m128i p0 = _mm_srai_epi32(_mm_unpacklo_epi16(lo, hi), 12);
            const __m128i p1 = _mm_srai_epi32(_mm_unpackhi_epi16(lo, hi), 12);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(sig_out + i), _mm_packs_epi32(p0, p1));
        }
    }
#endif
    for (; i < l_trm; i++)
    {
        sig_out[i] = G729FIX_extract_h(G729FIX_L_shl(G729FIX_DAVU_L_mult2(sig_out[i], gains[i]), 3));
    }
}
}  // namespace

void G729FIX_Post_Filter(G729DecInst* st, Word16* syn, const Word16* Az_4, const Word16* T, Word16 Vad)
{
    Word16* res2 = st->res2_buf + PIT_MAX;
    Word16* scal_res2 = st->scal_res2_buf + PIT_MAX;
    Word16 syn_pst[L_FRAME];
    const Word16* Az = Az_4;
    for (int i_subfr = 0; i_subfr < L_FRAME; i_subfr += L_SUBFR)
    {
        Word16 t0_min = (Word16)(*T++ - 3);
        Word16 t0_max = (Word16)(t0_min + 6);
        if (t0_max > PIT_MAX)
        {
            t0_max = PIT_MAX;
            t0_min = (Word16)(t0_max - 6);
        }
        Word16 Ap3[MP1], Ap4[MP1];
        G729FIX_Weight_Az(Az, 18022, M, Ap3);
        G729FIX_Weight_Az(Az, 22938, M, Ap4);
        G729FIX_Residu(Ap3, &syn[i_subfr], res2, L_SUBFR);
        for (int j = 0; j < L_SUBFR; j++)
        {
            scal_res2[j] = (Word16)(res2[j] >> 2);
        }
        Word16 res2_pst[L_SUBFR];
        if (Vad == 1)
        {
            pit_pst_filt(res2, scal_res2, t0_min, t0_max, res2_pst);
        }
        else
        {
            G729FIX_Copy(res2, res2_pst, L_SUBFR);
        }

        Word16 h[L_H];
        G729FIX_Copy(Ap3, h, MP1);
        G729FIX_Set_zero(&h[MP1], L_H - MP1);
        Word32 ovf = 0;
        G729FIX_Syn_filt(Ap4, h, h, L_H, &h[MP1], 0, &ovf);

        Word32 L_tmp = G729FIX_SumSq(0, h, L_H);
        const Word16 temp1 = G729FIX_extract_h(L_tmp);
        L_tmp = 0;
        for (int i = 0; i < L_H - 1; i++)
        {
            L_tmp = G729FIX_L_mac(L_tmp, h[i], h[i + 1]);
        }
        Word16 temp2 = G729FIX_extract_h(L_tmp);
        if (temp2 <= 0)
        {
            temp2 = 0;
        }
        else
        {
            temp2 = G729FIX_mult(temp2, 26214);
            temp2 = G729FIX_div_s(temp2, temp1);
        }
        preemphasis(st, res2_pst, temp2, L_SUBFR);
        G729FIX_Syn_filt(Ap4, res2_pst, &syn_pst[i_subfr], L_SUBFR, st->mem_syn_pst, 1, &ovf);
        agc(st, &syn[i_subfr], &syn_pst[i_subfr], L_SUBFR);

        G729FIX_Copy(&res2[L_SUBFR - PIT_MAX], &res2[-PIT_MAX], PIT_MAX);
        G729FIX_Copy(&scal_res2[L_SUBFR - PIT_MAX], &scal_res2[-PIT_MAX], PIT_MAX);
        Az += MP1;
    }
    G729FIX_Copy(&syn[L_FRAME - M], &syn[-M], M);
    G729FIX_Copy(syn_pst, syn, L_FRAME);
}

void G729FIX_Post_Process(G729DecInst* st, Word16* signal, int lg)
{
    // The state in locals: the output may alias it as far as the compiler knows. Each past
    // output is kept as its 32-bit value halved, hi * 2^15 + lo: the product with hi and lo
    // then is one product, 2 * floor(a * y / 2^15).
    const auto Hi = [](Word32 h) { return (Word16)(h >> 15); };
    const auto Lo = [](Word32 h) { return (Word16)(h & 0x7fff); };
    Word16 x0 = st->x0, x1 = st->x1;
    Word32 y1h = ((Word32)st->y1_hi << 15) + st->y1_lo, y2h = ((Word32)st->y2_hi << 15) + st->y2_lo;
    const Word16 a1 = G729FIX_a100[1], a2 = G729FIX_a100[2];
    const Word16 b0 = G729FIX_b100[0], b1 = G729FIX_b100[1], b2 = G729FIX_b100[2];
    // With these coefficient sizes the first three partial sums always fit, and a final sum inside
    // +-2^28 implies that the fourth and fifth did too.
    const bool smallCoefs = a1 > -16384 && a1 < 16384 && a2 > -16384 && a2 < 16384 && b0 > -8192 && b0 < 8192 &&
                            b1 > -16384 && b1 < 16384 && b2 > -8192 && b2 < 8192;
    // With small coefficients the input terms of every sample are known up front: a plain sum
    // of three products, below 2^30 in size.
    constexpr int kMaxLg = 80;
    int32_t fir[kMaxLg];
    Word16 ext[kMaxLg + 2];
    const bool ahead = smallCoefs && lg <= kMaxLg;
    if (ahead)
    {
        ext[0] = x1;
        ext[1] = x0;
        memcpy(ext + 2, signal, sizeof(Word16) * lg);
        for (int i = 0; i < lg; i++)
        {
            fir[i] = ext[i + 2] * b0 + ext[i + 1] * b1 + ext[i] * b2;
        }
    }
    for (int i = 0; i < lg; i++)
    {
        Word16 x2;
        if (ahead)
        {
            // The outputs overwrite the inputs: the careful path takes its inputs from the copy.
            i = G729FIX_HighPassRun(fir, signal, i, lg, a1, a2, 1, &y1h, &y2h);
            if (i >= lg)
            {
                break;
            }
            x2 = ext[i];
            x1 = ext[i + 1];
            x0 = ext[i + 2];
        }
        else
        {
            x2 = x1;
            x1 = x0;
            x0 = signal[i];
        }
        // The saturating chain equals the exact sum while no partial sum leaves 32 bits.
        const int64_t t1 = 2 * (((int64_t)a1 * y1h) >> 15);
        const int64_t t2 = 2 * (((int64_t)a2 * y2h) >> 15);
        const int64_t p1 = t1 + t2;
        const int64_t p2 = p1 + 2 * (int64_t)x0 * b0;
        const int64_t p3 = p2 + 2 * (int64_t)x1 * b1;
        const int64_t p4 = p3 + 2 * (int64_t)x2 * b2;
        Word32 L_tmp;
        if ((smallCoefs || (fits32(t1) && fits32(t2) && fits32(p1) && fits32(p2) && fits32(p3))) &&
            p4 > -(1 << 28) + 0x8000 && p4 < (1 << 28) - 0x8000)
        {
            // Small enough that neither the scaling shifts nor the rounding saturate.
            const Word32 L4 = (Word32)p4 * 4;
            signal[i] = (Word16)((L4 * 2 + 0x8000) >> 16);
            y2h = y1h;
            y1h = L4 >> 1;
            continue;
        }
        if (fits32(t1) && fits32(t2) && fits32(p1) && fits32(p2) && fits32(p3) && fits32(p4))
        {
            L_tmp = (Word32)p4;
        }
        else
        {
            L_tmp = G729FIX_Mpy_32_16(Hi(y1h), Lo(y1h), a1);
            L_tmp = G729FIX_L_add(L_tmp, G729FIX_Mpy_32_16(Hi(y2h), Lo(y2h), a2));
            L_tmp = G729FIX_L_mac(L_tmp, x0, b0);
            L_tmp = G729FIX_L_mac(L_tmp, x1, b1);
            L_tmp = G729FIX_L_mac(L_tmp, x2, b2);
        }
        L_tmp = G729FIX_L_shl(L_tmp, 2);
        signal[i] = G729FIX_round(G729FIX_L_shl(L_tmp, 1));
        Word16 hi, lo;
        G729FIX_L_Extract(L_tmp, &hi, &lo);
        y2h = y1h;
        y1h = ((Word32)hi << 15) + lo;
    }
    if (ahead)
    {
        x0 = ext[lg + 1];
        x1 = ext[lg];
    }
    st->x0 = x0;
    st->x1 = x1;
    st->y1_hi = Hi(y1h);
    st->y1_lo = Lo(y1h);
    st->y2_hi = Hi(y2h);
    st->y2_lo = Lo(y2h);
}
