// Tones of RFC 2833 telephone events: two recursive oscillators, the low group 3 dB below the high.
#include "voice_engine/signal_processing/zovor/zovor_dsp.h"

namespace
{
// 2 cos(2 pi f / fs) and sin(2 pi f / fs), Q14, for 697, 770, 852, 941, 1209, 1336, 1477, 1633 Hz.
constexpr int16_t kA[3][8] = {{27980, 26956, 25701, 24219, 19073, 16325, 13085, 9315},
                              {31548, 31281, 30951, 30556, 29144, 28361, 27409, 26258},
                              {32462, 32394, 32311, 32210, 31849, 31647, 31400, 31098}};
// Rows follow the sample rate (8, 16, 32 kHz) and columns the frequency; these values seed the
// recursion's older sample when a tone starts.
constexpr int16_t kYInit[3][8] = {{8528, 9315, 10163, 11036, 13323, 14206, 15021, 15708},
                                  {4429, 4879, 5380, 5918, 7490, 8207, 8979, 9801},
                                  {2235, 2468, 2728, 3010, 3853, 4249, 4685, 5164}};
// Low and high oscillator of events 0 to 15 (indices into the tables above).
constexpr int8_t kLow[16] = {3, 0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 0, 1, 2, 3};
// Event 5 takes low index 1 (770 Hz) and high index 5 (1336 Hz).
constexpr int8_t kHigh[16] = {5, 4, 5, 6, 4, 5, 6, 4, 5, 6, 4, 6, 7, 7, 7, 7};

// Advances one oscillator by y[n] = a * y[n-1] - y[n-2]; psY[0] holds the newest sample and psY[1]
// the one before it.
int16_t Step(int16_t* psY, int16_t sA)
{
    const int32_t iY = ((sA * psY[0] + 8192) >> 14) - psY[1];
    psY[1] = psY[0];
    psY[0] = (int16_t)iY;
    return (int16_t)iY;
}
}  // namespace

extern "C"
{
    // 16141 x 10^(-k/20), rounded.
    const int16_t ZOVORDTMF_DAVU_dBm0[37] = {16141, 14386, 12821, 11427, 10184, 9077, 8090, 7210, 6426, 5727,
                                             5104,  4549,  4054,  3614,  3221,  2870, 2558, 2280, 2032, 1811,
                                             1614,  1439,  1282,  1143,  1018,  908,  809,  721,  643,  573,
                                             510,   455,   405,   361,   322,   287,  256};

    // Returns the number of samples written, or a negated error code before the state or output is
    // touched.
    int ZOVORDTMFFIX_DAVU_generateSignal(ZOVOR_ToneGen_t* pState, int16_t sEvent, int16_t sVolume, int16_t* psOut,
                                         uint16_t uFs, int16_t sLength)
    {
        if (sVolume < 0 || sVolume > 36 || sLength < -1 || sEvent < 0 || sEvent > 15)
        {
            return -ZOVOR_ERR_DTMF_INIT;
        }
        const int iRate = uFs == 8000 ? 0 : (uFs == 16000 ? 1 : (uFs == 32000 ? 2 : -1));
        if (iRate < 0)
        {
            return -ZOVOR_ERR_DTMF_RATE;
        }
        // A length of -1 means 10 ms: 80, 160 or 320 samples.
        const int iLen = sLength == -1 ? 80 << iRate : sLength;
        const int iLow = kLow[sEvent];
        const int iHigh = kHigh[sEvent];
        // Later calls continue from the stored samples, so the tone has no phase jump between
        // blocks. The seeds depend on the frequency, so a new event or rate needs restart set
        // again.
        if (pState->restart)
        {
            pState->low[1] = kYInit[iRate][iLow];
            pState->low[0] = 0;
            pState->high[1] = kYInit[iRate][iHigh];
            pState->high[0] = 0;
            pState->restart = 0;
        }
        const int32_t iAmp = ZOVORDTMF_DAVU_dBm0[sVolume];
        for (int i = 0; i < iLen; ++i)
        {
            const int32_t iLowY = Step(pState->low, kA[iRate][iLow]);
            const int32_t iHighY = Step(pState->high, kA[iRate][iHigh]);
            // 23171 / 32768 is about 0.707, the 3 dB; two full-scale Q14 peaks add up to about
            // 27970.
            const int32_t iMix = (23171 * iLowY + 16384 + 32768 * iHighY) >> 15;
            // Even at volume 0 (16141) that peak becomes about 27555, which fits 16 bits.
            psOut[i] = (int16_t)((iAmp * iMix + 8192) >> 14);
        }
        return iLen;
    }
}
