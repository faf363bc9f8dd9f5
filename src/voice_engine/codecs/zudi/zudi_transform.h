// zUDI signal path around the spectrum: the 240-point FFT that carries both half-rate bands, the
// lattice weighting filters, the band split of the encoder and the band combiner of the decoder.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C"
{
#endif

    typedef struct zudifix_split_filter_state_
    {
        int32_t upper_allpass_state[4];
        int32_t lower_allpass_state[4];
        int16_t upper_lookahead[24];
        int16_t lower_lookahead[24];
        int32_t highpass_state[2];
    } zudifix_split_filter_state;

    typedef struct zudifix_combine_filter_state_
    {
        int32_t upper_allpass_state[6];
        int32_t lower_allpass_state[6];
        int32_t highpass_state_1[2];
        int32_t highpass_state_2[2];
    } zudifix_combine_filter_state;

    extern const int16_t ZUDIFIX_DAVU_cosTab1[240];
    extern const int16_t ZUDIFIX_DAVU_sinTab1[240];
    extern const int16_t ZUDIFIX_DAVU_cosTab2[120];
    extern const int16_t ZUDIFIX_DAVU_sinTab2[120];
    extern const int16_t costabFFTQ14[240];
    extern const int16_t sort_tab_FFT[240];
    extern const int16_t WindowQ21[256];
    extern const int16_t DAVU_ZUDIFIX_HPstcoeff_in_Q30[8];
    extern const int16_t DAVU_ZUDIFIX_HPstcoeff_out_1_Q30[8];
    extern const int16_t DAVU_ZUDIFIX_HPstcoeff_out_2_Q30[8];

    // In place; sign -1 forward, +1 inverse, not normalised. |values| below 128.
    void DAVU_ZUDIFIX_fftradix16fastest(int16_t* psRe, int16_t* psIm, int iSign);
    // The inputs are work space and may be the outputs.
    void DAVU_ZUDIFIX_time2spec(int16_t* psLower, int16_t* psUpper, int16_t* psOutRe, int16_t* psOutIm);
    // The inputs are overwritten.
    void DAVU_ZUDIFIX_spec2time(int16_t* psInRe, int16_t* psInIm, int32_t* piOut1, int32_t* piOut2);

    // Six subframes of 40 samples; coefficients Q15, 6 x order; gains[band + 2 s].
    void DAVU_ZUDIFIX_normlattice_filter_ma(int16_t sOrder, int32_t* piState, const int16_t* psIn,
                                            const int16_t* psCoef, const int32_t* piGains, int16_t sBand,
                                            int16_t* psOut);
    void DAVU_ZUDIFIX_normlattice_filter_ar(int16_t sOrder, int16_t* psState, const int32_t* piIn,
                                            const int16_t* psCoef, const int32_t* piGains, int16_t sBand,
                                            int16_t* psOut);

    void DAVU_ZUDIFIX_HP_Filter_fixDEC32(int16_t* psX, int16_t sN, const int16_t* psCoef, int32_t* piState);
    void DAVU_ZUDIFIX_init_prefilterbank(zudifix_split_filter_state* pState);
    // The input is high-passed in place; 240 samples plus 24 of look-ahead per band.
    void DAVU_ZUDIFIX_SplitAndFilter_fix(int16_t* psIn, int16_t* psLower, int16_t* psUpper,
                                         zudifix_split_filter_state* pState);
    void DAVU_ZUDIFIX_init_postfilterbank(zudifix_combine_filter_state* pState);
    // Both branches are filtered in place; 480 output samples.
    void DAVU_ZUDIFIX_FilterAndCombine_fix(int16_t* psBranch1, int16_t* psBranch2, int16_t* psOut,
                                           zudifix_combine_filter_state* pState);

#ifdef __cplusplus
}
#endif
