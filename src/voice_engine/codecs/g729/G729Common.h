// Routines shared by the G.729 encoder and decoder: LSP/LP conversions, filters, the adaptive
// codebook, gain prediction and the log/power helpers.
#pragma once

#include "voice_engine/codecs/g729/G729Ops.h"

namespace g729
{
constexpr int M = 10;
constexpr int MP1 = M + 1;
constexpr int L_FRAME = 80;
constexpr int L_SUBFR = 40;
constexpr int PIT_MIN = 20;
constexpr int PIT_MAX = 143;
constexpr int L_INTERPOL = 11;
constexpr int MA_NP = 4;
constexpr Word16 SHARPMAX = 13017;
constexpr Word16 SHARPMIN = 3277;
constexpr Word16 INIT_SEED = 11111;
// The LSPs both directions start from.
inline constexpr Word16 kLspInit[M] = {30000, 26000, 21000, 15000, 8000, 0, -8000, -15000, -21000, -26000};
}  // namespace g729

void G729FIX_Copy(const Word16* x, Word16* y, int n);
void G729FIX_Set_zero(Word16* x, int n);
Word16 G729FIX_Random(Word16* seed);

void G729FIX_Log2(Word32 L_x, Word16* exponent, Word16* fraction);
Word32 G729FIX_Pow2(Word16 exponent, Word16 fraction);
Word32 G729FIX_Inv_sqrt(Word32 L_x);
Word32 G729FIX_Div_32(Word32 L_num, Word16 denom_hi, Word16 denom_lo);

void G729FIX_Get_lsp_pol(const Word16* lsp, Word32* f);
void G729FIX_Lsp_Az(const Word16* lsp, Word16* a);
void G729FIX_Int_qlpc(const Word16* lsp_old, const Word16* lsp_new, Word16* Az);
void G729FIX_Lsf_lsp2(const Word16* lsf, Word16* lsp, int m);
void G729FIX_Lsp_lsf2(const Word16* lsp, Word16* lsf, int m);
void G729FIX_Weight_Az(const Word16* a, Word16 gamma, int m, Word16* ap);

void G729FIX_Residu(const Word16* a, const Word16* x, Word16* y, int lg);
void G729FIX_Syn_filt(const Word16* a, const Word16* x, Word16* y, int lg, Word16* mem, int update, Word32* overflow);
void G729FIX_Pred_lt_3(Word16* exc, Word16 T0, Word16 frac, int L_subfr);
// The plain run of the input and output high-pass filters from sample i on: fir holds each
// sample's input terms; the state (past outputs halved, as the filters keep them) advances
// while the sum stays where neither scaling nor rounding saturates. Returns the first sample
// left to the careful path, or lg.
int G729FIX_HighPassRun(const int32_t* fir, Word16* signal, int i, int lg, Word16 a1, Word16 a2, int yShift,
                        Word32* y1h, Word32* y2h);

void G729FIX_Lsp_expand_1_2(Word16* buf, Word16 gap);
void G729FIX_Lsp_prev_compose(const Word16* lsp_ele, Word16* lsp, const Word16 fg[][10], Word16 freq_prev[][10],
                              const Word16* fg_sum);
void G729FIX_Lsp_prev_extract(const Word16* lsp, Word16* lsp_ele, const Word16 fg[][10], Word16 freq_prev[][10],
                              const Word16* fg_sum_inv);
void G729FIX_Lsp_prev_update(const Word16* lsp_ele, Word16 freq_prev[][10]);
void G729FIX_Lsp_stability(Word16* buf);
void G729FIX_Lsp_get_quant(const Word16 lspcb1[][10], const Word16 lspcb2[][10], Word16 code0, Word16 code1,
                           Word16 code2, const Word16 fg[][10], Word16 freq_prev[][10], Word16* lspq,
                           const Word16* fg_sum);

void G729FIX_Gain_predict(const Word16* past_qua_en, const Word16* code, int L_subfr, Word16* gcode0,
                          Word16* exp_gcode0);
void G729FIX_Gain_update(Word16* past_qua_en, Word32 L_gbk12);
void G729FIX_Gain_update_erasure(Word16* past_qua_en);

// Silence-compression parts shared by both directions.
const Word16 (*G729FIX_noise_fg())[4][10];
void G729FIX_Qua_Sidgain(const Word16* ener, const Word16* sh_ener, Word16 nb_ener, Word16* enerq, Word16* idx);
// Comfort-noise excitation; the encoder passes its taming errors (excErr), the decoder nullptr.
void G729FIX_Calc_exc_rand(Word16 cur_gain, Word16* exc, Word16* seed, Word32* excErr);
void G729FIX_update_exc_err(Word32* L_exc_err, Word16 gain_pit, Word16 T0);
