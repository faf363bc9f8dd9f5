/*
 * Synthesizes a key's two tones sample by sample with integer recurrences, so no sine is computed
 * at run time. A key picks a row and a column frequency, the rate picks the coefficient tables,
 * and the level picks the final gain. Each oscillator's last two outputs stay in the object, which
 * lets consecutive calls continue one tone without a phase jump.
 */
#include "voice_engine/dtmf/DTMFinband.h"

namespace
{
// Per rate, indexed by frequency 697, 770, 852, 941 (rows), 1209, 1336, 1477, 1633 Hz (columns):
// 2 cos(2 pi f / fs) and sin(2 pi f / fs), both Q14.
const int16_t DTMF_DORIVE_a_times2Tab8Khz[8] = {27978, 26956, 25701, 24219, 19073, 16325, 13085, 9314};
const int16_t DTMF_DORIVE_ym2Tab8Khz[8] = {8527, 9315, 10163, 11036, 13322, 14206, 15021, 15708};
const int16_t DTMF_DORIVE_a_times2Tab16Khz[8] = {31548, 31281, 30951, 30556, 29144, 28361, 27409, 26258};
const int16_t DTMF_DORIVE_ym2Tab16Khz[8] = {4429, 4879, 5380, 5918, 7490, 8207, 8979, 9801};
const int16_t DTMF_DORIVE_a_times2Tab32Khz[8] = {32462, 32394, 32311, 32210, 31849, 31647, 31400, 31098};
const int16_t DTMF_DORIVE_ym2Tab32Khz[8] = {2235, 2468, 2728, 3010, 3853, 4249, 4685, 5164};

// Column-tone amplitude per dB of attenuation: 16141 * 10^(-k/20), rounded.
const int16_t DTMF_DORIVE_dBm0kHz[DTMFinband::kMAX_LEVEL + 1] = {
    16141, 14386, 12821, 11427, 10184, 9077, 8090, 7210, 6426, 5727, 5104, 4549, 4054,
    3614,  3221,  2870,  2558,  2280,  2032, 1811, 1614, 1439, 1282, 1143, 1018, 908,
    809,   721,   643,   573,   510,   455,  405,  361,  322,  287,  256};

// Per key 0 to 15: the row (0-3) and column (4-7) frequency indices.
const int8_t kROW[16] = {3, 0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 0, 1, 2, 3};
// Key 5 takes row 1 (770 Hz) and column 5 (1336 Hz).
const int8_t kCOLUMN[16] = {5, 4, 5, 6, 4, 5, 6, 4, 5, 6, 4, 6, 7, 7, 7, 7};

constexpr int32_t kROW_GAIN_Q15 = 23171;  // -3 dB
constexpr int32_t kCOLUMN_GAIN_Q15 = 32768;

// One step of an oscillator y[n] = a y[n-1] - y[n-2], a in Q14; state held as 16 bits.
int16_t Oscillate(int16_t sATimes2, int16_t* psState)
{
    // Adding 8192, half of 1 << 14, rounds the Q14 product before the shift.
    const int16_t sOut = static_cast<int16_t>(((sATimes2 * psState[1] + 8192) >> 14) - psState[0]);
    psState[0] = psState[1];
    psState[1] = sOut;
    return sOut;
}
}  // namespace

int16_t DTMFinband::DTMFFIX_DAVU_Init()
{
    _reinit = 1;
    _oldOutputLow[0] = _oldOutputLow[1] = 0;
    _oldOutputHigh[0] = _oldOutputHigh[1] = 0;
    return 0;
}

int16_t DTMFinband::DTMFFIX_DAVU_ReInit()
{
    // Needed before a change of key or rate: the kept outputs belong to the old frequencies and
    // would give the new tones a wrong amplitude.
    _reinit = 1;
    return 0;
}

int16_t DTMFinband::DTMFFIX_DAVU_generate(int16_t* psOut, int16_t sKey, int16_t sLevel, int16_t sSamples, int16_t sFs)
{
    const int16_t* psATimes2;
    const int16_t* psYm2;
    switch (sFs)
    {
    case 8000:
        psATimes2 = DTMF_DORIVE_a_times2Tab8Khz;
        psYm2 = DTMF_DORIVE_ym2Tab8Khz;
        break;
    case 16000:
        psATimes2 = DTMF_DORIVE_a_times2Tab16Khz;
        psYm2 = DTMF_DORIVE_ym2Tab16Khz;
        break;
    case 32000:
        psATimes2 = DTMF_DORIVE_a_times2Tab32Khz;
        psYm2 = DTMF_DORIVE_ym2Tab32Khz;
        break;
    default: return -1;
    }
    // Checked before any state changes, so a refused call leaves a pending restart pending.
    if (sKey < 0 || sKey > 15 || sLevel < 0 || sLevel > kMAX_LEVEL || sSamples < 0)
    {
        return -1;
    }
    const int nRow = kROW[sKey];
    const int nColumn = kCOLUMN[sKey];
    if (_reinit != 0)
    {
        // With y[n-2] = sin(w) and y[n-1] = 0 the recurrence yields -sin(w), -sin(2w) and so on at
        // full Q14 amplitude. For 770 Hz at 8000 Hz the seed 9315 gives -9315, then -15326.
        _oldOutputLow[0] = psYm2[nRow];
        _oldOutputLow[1] = 0;
        _oldOutputHigh[0] = psYm2[nColumn];
        _oldOutputHigh[1] = 0;
        _reinit = 0;
    }
    const int32_t nAmplitude = DTMF_DORIVE_dBm0kHz[sLevel];
    for (int16_t i = 0; i < sSamples; ++i)
    {
        const int32_t nLow = Oscillate(psATimes2[nRow], _oldOutputLow);
        const int32_t nHigh = Oscillate(psATimes2[nColumn], _oldOutputHigh);
        // Both tones at their peak of 16384 mix to 27970; the sum before the shift, about 917
        // million, still fits 32 bits.
        const int32_t nMix = (nLow * kROW_GAIN_Q15 + nHigh * kCOLUMN_GAIN_Q15 + 16384) >> 15;
        // At level 0 that peak becomes (16141 * 27970 + 8192) >> 14 = 27555, within 16 bits
        // without clipping.
        psOut[i] = static_cast<int16_t>((nAmplitude * nMix + 8192) >> 14);
    }
    return 0;
}
