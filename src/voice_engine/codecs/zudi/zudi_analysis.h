// zUDI encoder analysis of one 30 ms frame: pitch lags and gains of the lower band, the pitch
// filter (also the decoder's post-filter) and the perceptually weighted spectral envelope of both
// bands per 40-sample subframe.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C"
{
#endif

    typedef struct zudifix_pitch_filter_state_
    {
        int16_t buffer[190];
        int16_t damper_state[5];
        int16_t old_lag;   // Q7
        int16_t old_gain;  // Q12
    } zudifix_pitch_filter_state;

    typedef struct zudifix_pitch_analysis_state_
    {
        int16_t decimated_history[72];
        int32_t decimator_state[5];
        int16_t lookahead_input[24];
        zudifix_pitch_filter_state gain_filter;
        zudifix_pitch_filter_state lookahead_filter;
    } zudifix_pitch_analysis_state;

    typedef struct zudifix_masking_state_
    {
        int16_t low_buffer[256];
        int16_t high_buffer[256];
        int32_t low_corr_buffer[13];
        int32_t high_corr_buffer[7];
        int16_t low_corr_q[13];
        int16_t high_corr_q[7];
        int32_t low_lattice_state[13];
        int32_t high_lattice_state[7];
        int32_t old_energy;
    } zudifix_masking_state;

    void DAVU_ZUDIFIX_init_pitchfilter(zudifix_pitch_filter_state* pState);
    void DAVU_ZUDIFIX_init_pitch_analysis(zudifix_pitch_analysis_state* pState);
    void DAVU_ZUDIFIX_init_masking_enc(zudifix_masking_state* pState);

    int16_t DAVU_ZUDIFIX_log2q8(uint32_t uX);

    void DAVU_ZUDIFIX_Decimate_allpass32(const int16_t* psIn, int32_t* piState, int16_t sN, int16_t* psOut);
    void DAVU_ZUDIFIX_initial_pitch(const int16_t* psIn, zudifix_pitch_analysis_state* pState, int16_t* psLags);
    void DAVU_ZUDIFIX_pitchfilter_gains(const int16_t* psIn, zudifix_pitch_filter_state* pFilter, const int16_t* psLags,
                                        int16_t* psGains);
    // Mode 1: pre-filter of 240 samples; 2: pre-filter with 24 samples of look-ahead; 4: post-filter
    // (the gains are scaled in place).
    void DAVU_ZUDIFIX_pitchfilter(const int16_t* psIn, int16_t* psOut, zudifix_pitch_filter_state* pFilter,
                                  const int16_t* psLags, int16_t* psGains, int16_t sMode);
    void DAVU_ZUDIFIX_pitch_analysis(const int16_t* psIn, int16_t* psOut, zudifix_pitch_analysis_state* pState,
                                     int16_t* psLags, int16_t* psGains);

    int16_t DAVU_ZUDIFIX_autocorrFIX(int32_t* piR, const int16_t* psX, int16_t sN, int16_t sOrder, int16_t* psScale);
    // 1 with a (Q11) and k (Q15), or -m when stage m is unstable (a then untouched).
    int16_t SPLIBFIX_DAVU_levinson32_JSK(const int32_t* piR, int16_t* psA, int16_t* psK, int16_t sOrder);

    void DAVU_ZUDIFIX_LPC_getcoeffs(const int16_t* psLower, const int16_t* psUpper, zudifix_masking_state* pMasking,
                                    int16_t sSnr, const int16_t* psPitchGains, int32_t* piGains, int16_t* psLoCoef,
                                    int16_t* psHiCoef);

#ifdef __cplusplus
}
#endif
