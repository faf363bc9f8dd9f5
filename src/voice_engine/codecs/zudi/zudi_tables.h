// Fixed tables of the zUDI payload fields, written by tables/gen_tables.py into zudi_tables.cpp.
// Multi-model tables hold model 0, 1, 2 one after the other.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C"
{
#endif

    enum
    {
        // Six subframes of 18 LARs each, 12 for the lower band and 6 for the upper.
        ZUDIFIX_N_SHAPE = 108,  // LPC shape coefficients per frame
        // Two bands in each of six subframes.
        ZUDIFIX_N_GAIN = 12,    // LPC gains per frame
        // Length of each of the four pitchGain tables below, so an index into them has to stay
        // under 144; the 255-entry cdf does not give that limit by its length.
        ZUDIFIX_N_PITCH_GAIN_INDEX = 144,
        DAVU_ZUDIFIX_BW_init_index = 7,
        DAVU_ZUDIFIX_Frame_Length_init_index = 1,
        DAVU_Model_init_index = 1,
        DAVU_cdf_table_size_Gain = 256,
        ZUDIFIX_DAVU_gain_initInd = 11,
        // Middle of the 11 levels (0 to 10) of a reflection coefficient.
        ZUDIFIX_DAVU_rc_initInd = 5,
    };

    // Bandwidth estimator.
    extern const int16_t ZUDIFIX_DAVU_qRateTable[12];
    extern const int32_t ZUDIFIX_DAVU_qRate01[12];
    // 25 bounds enclose 24 symbols, twice the 12 entries of the rate tables.
    extern const uint16_t DAVU_ZUDIFIX_BW_cdf[25];

    // Logistic model of the spectrum coefficients.
    extern const int32_t ZUDIFIX_DAVU_xpoints[51];
    extern const uint16_t ZUDIFIX_DAVU_kpoints[51];
    extern const uint16_t ZUDIFIX_DAVU_ypoints[51];

    // Four bounds enclose three symbols, so the start index 1 is the middle one.
    extern const uint16_t DAVU_ZUDIFIX_Frame_Length_cdf[4];

    // Pitch gains and lags; ZUDIFIX_DAVU_transform is 4 x 4, row-major, Q11.
    extern const int16_t ZUDIFIX_DAVU_transform[16];
    extern const uint16_t ZUDIFIX_DAVU_PitchGain_cdf[255];
    extern const int16_t ZUDIFIX_DAVU_pitchGain1[144];
    extern const int16_t ZUDIFIX_DAVU_pitchGain2[144];
    extern const int16_t ZUDIFIX_DAVU_pitchGain3[144];
    extern const int16_t ZUDIFIX_DAVU_pitchGain4[144];
    extern const uint16_t ZUDIFIX_DAVU_PitchLag_cdf1_lo[127];
    // In the lo and mid sets, cdf2 and cdf4 have one entry more than mean_Lag2 and mean_Lag4,
    // since n symbols need n + 1 bounds: 20 here against 19 levels. Resizing one table means
    // resizing its partner.
    extern const uint16_t ZUDIFIX_DAVU_PitchLag_cdf2_lo[20];
    // Two bounds enclose a single symbol, so this field carries no choice; the mid and hi sets do
    // the same.
    extern const uint16_t ZUDIFIX_DAVU_PitchLag_cdf3_lo[2];
    extern const uint16_t ZUDIFIX_DAVU_PitchLag_cdf4_lo[10];
    extern const uint16_t ZUDIFIX_DAVU_PitchLag_cdf1_mid[255];
    extern const uint16_t ZUDIFIX_DAVU_PitchLag_cdf2_mid[36];
    extern const uint16_t ZUDIFIX_DAVU_PitchLag_cdf3_mid[2];
    extern const uint16_t ZUDIFIX_DAVU_PitchLag_cdf4_mid[20];
    extern const uint16_t ZUDIFIX_DAVU_PitchLag_cdf1_hi[511];
    extern const uint16_t ZUDIFIX_DAVU_PitchLag_cdf2_hi[68];
    extern const uint16_t ZUDIFIX_DAVU_PitchLag_cdf3_hi[2];
    extern const uint16_t ZUDIFIX_DAVU_PitchLag_cdf4_hi[35];
    extern const uint16_t* const ZUDIFIX_DAVU_PitchLag_ptr_lo[4];
    extern const uint16_t* const ZUDIFIX_DAVU_PitchLag_ptr_mid[4];
    extern const uint16_t* const ZUDIFIX_DAVU_PitchLag_ptr_hi[4];
    extern const int16_t ZUDIFIX_DAVU_mean_Lag2_lo[19];
    extern const int16_t ZUDIFIX_DAVU_mean_Lag4_lo[9];
    extern const int16_t ZUDIFIX_DAVU_mean_Lag2_mid[35];
    extern const int16_t ZUDIFIX_DAVU_mean_Lag4_mid[19];
    extern const int16_t ZUDIFIX_DAVU_mean_Lag2_hi[67];
    extern const int16_t ZUDIFIX_DAVU_mean_Lag4_hi[35];

    // LPC model, shape and gains.
    extern const uint16_t DAVU_Model_cdf[4];
    extern const int16_t DAVU_Quant_min_gain[12];
    extern const int16_t DAVU_Max_Ind_gain[12];
    // Per model 2 x 2, the two bands' gains of a subframe; DAVU_T2_gainQ15 is 6 x 6 per model,
    // across the subframes.
    extern const int16_t DAVU_T1_gainQ15[12];
    // Total over 324 tables: 1735 levels plus one extra bound per table make 2059. The gain cdf
    // adds up the same way, 1176 + 36 = 1212.
    extern const uint16_t DAVU_cdf_shape_30[2059];
    // Three models of 108 coefficients: coefficient k of model m sits at 108 m + k.
    extern const uint16_t* const DAVU_cdf_ptr_shape[324];
    extern const uint16_t DAVU_init_index_shape_30[324];
    extern const uint16_t DAVU_Offset_shape[324];
    extern const int16_t DAVU_Quant_min_shape[108];
    extern const int16_t DAVU_Max_Ind_shape[108];
    extern const int16_t DAVU_levels_shapeQ10[1735];
    extern const uint16_t DAVU_code_len_shapeQ11[577];
    extern const uint16_t DAVU_cdf_gain_30[1212];
    extern const uint16_t* const DAVU_cdf_ptr_gain_30[36];
    extern const uint16_t DAVU_init_index_gain_30[36];
    extern const uint16_t DAVU_Offset_gain[36];
    extern const int32_t DAVU_levels_gainQ17[1176];
    // Q11 bits, so 2048 stands for one bit.
    extern const uint16_t DAVU_code_len_gainQ11[392];
    // Per model 18 x 18 for the LARs within a subframe, while T2 is 6 x 6 across the subframes.
    extern const int16_t DAVU_T1_shapeQ15[3 * 18 * 18];
    extern const int16_t DAVU_T2_shapeQ15[3 * 6 * 6];
    extern const int16_t DAVU_T2_gainQ15[3 * 6 * 6];
    extern const int32_t DAVU_means_shapeQ17[3 * 108];
    extern const int16_t DAVU_means_gainQ8[3 * 12];

    // Spectrum envelope: reflection coefficients (6 x 11 levels, 6 x 12 cdf entries) and gain.
    extern const int16_t ZUDIFIX_DAVU_rc_bound[12];
    extern const int16_t ZUDIFIX_DAVU_rc_levels[66];
    extern const uint16_t ZUDIFIX_DAVU_rc_cdf[72];
    // 18 levels go with 19 cdf entries and 19 decision bounds, so these three tables change
    // together.
    extern const uint16_t ZUDIFIX_DAVU_gain_cdf[19];
    extern const int32_t ZUDIFIX_DAVU_gain2_lev[18];
    extern const int32_t ZUDIFIX_DAVU_gain2_bound[19];
    // 6 rows x 60, Q9: round(512 cos((r + 1) pi (n + 0.5) / 120)).
    extern const int16_t ZUDIFIX_DAVU_cosine[360];

    // Level blocks of the three models.
    extern const int16_t DAVU_oflevels_gain[3];
    extern const int16_t DAVU_oflevels_shape[3];

#ifdef __cplusplus
}
#endif
