// The fixed-point dual-tone generator: two second-order oscillators (row and column tones of
// ITU-T Q.23), the row tone mixed 3 dB below the column tone. Keys are RFC 4733 event numbers
// 0 to 15; the oscillators carry on from call to call until Init or ReInit restarts them. Not
// locked: each owner uses its own generator from one thread at a time.
#pragma once

#include <stdint.h>

class DTMFinband
{
public:
    // Attenuations 0 to this many dB.
    static constexpr short kMAX_LEVEL = 36;

    DTMFinband() {}
    virtual ~DTMFinband() {}

    // Must run before the first generation.
    int16_t DTMFFIX_DAVU_Init();
    // The next generation starts its key's tones afresh.
    int16_t DTMFFIX_DAVU_ReInit();
    // Writes sSamples samples of the key at attenuation sLevel dB and rate sFs (8000, 16000 or
    // 32000 Hz). 0; -1, writing nothing, for another rate, a key outside 0 to 15, an attenuation
    // outside 0 to 36 or a negative count.
    int16_t DTMFFIX_DAVU_generate(int16_t* psOut, int16_t sKey, int16_t sLevel, int16_t sSamples, int16_t sFs);

private:
    int16_t _oldOutputLow[2] = {};   // y2, y1 of the row oscillator
    int16_t _oldOutputHigh[2] = {};  // y2, y1 of the column oscillator
    int16_t _reinit = 1;
};
