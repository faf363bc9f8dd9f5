// The front end's fixed high-pass filter: one second-order section in Q12 with a double-word
// (high word and 15-bit low word) output history, cutting off near 90 Hz. Full-scale input can
// drive the section to about 2.6 times full scale, so the high words are kept in 32 bits: the
// output saturates, the history never wraps.
#pragma once

#include <stdint.h>

struct VqeHighPass
{
    int16_t asX[2];     // x(n-1), x(n-2)
    int32_t aiY[4];     // high, low word of y(n-1); high, low word of y(n-2)
    int16_t asCoef[5];  // b0, b1, b2, a1, a2 (Q12, feedback signs folded in)
};

// Coefficients for the rate (8000, or 16000 for any other rate) and a cleared history.
void VQEFIX_DAVU_hp_init(VqeHighPass* pHp, int32_t iRate);
// Filters n samples in place.
void VQEFIX_DAVU_hpInputOutput(VqeHighPass* pHp, int16_t* psData, int16_t sN);
