// Dumps the encoder analysis of 16 kHz raw speech, one line per 30 ms frame: the 12 LPC gains
// (Q17), 4 pitch gains (Q12), 4 lags (Q7) and the 108 LARs (Q17). Input on stdin.
#include <stdio.h>
#include <stdlib.h>

#include "voice_engine/codecs/zudi/zudi_analysis.h"
#include "voice_engine/codecs/zudi/zudi_bwe.h"
#include "voice_engine/codecs/zudi/zudi_params.h"
#include "voice_engine/codecs/zudi/zudi_transform.h"

// The three states persist across frames, so frames must be handled in input order: the split
// feeds the pitch analysis, whose filtered lower band and gains feed the LPC stage.
int main(int argc, char** argv)
{
    const int16_t sRate = argc > 1 ? (int16_t)atoi(argv[1]) : 20000;
    zudifix_split_filter_state split;
    zudifix_pitch_analysis_state pitch;
    zudifix_masking_state masking;
    DAVU_ZUDIFIX_init_prefilterbank(&split);
    DAVU_ZUDIFIX_init_pitch_analysis(&pitch);
    DAVU_ZUDIFIX_init_masking_enc(&masking);
    // Scales the rate by 901 / 1024, about 0.88, before the SNR lookup; the default 20000 becomes
    // 17597.
    const int16_t sSnr = DAVU_ZUDIFIX_getSNR((int16_t)((sRate * 901) >> 10), 480);
    int16_t asFrame[480];
    // A last piece shorter than 480 samples ends the loop and is not analysed.
    while (fread(asFrame, sizeof(int16_t), 480, stdin) == 480)
    {
        int16_t asLo[264];
        int16_t asHi[264];
        int16_t asW[264];
        int16_t asLags[4];
        int16_t asPg[4];
        int32_t aiGains[12];
        int16_t asLoK[72];
        int16_t asHiK[36];
        DAVU_ZUDIFIX_SplitAndFilter_fix(asFrame, asLo, asHi, &split);
        // The first 24 lower-band samples are skipped because the pitch stage keeps its own
        // 24-sample delay. It takes 240 samples and fills all 264 of asW, the last 24 being
        // lookahead.
        DAVU_ZUDIFIX_pitch_analysis(asLo + 24, asW, &pitch, asLags, asPg);
        DAVU_ZUDIFIX_LPC_getcoeffs(asW, asHi + 24, &masking, sSnr, asPg, aiGains, asLoK, asHiK);
        int32_t aiLars[108];
        DAVU_ZUDIFIX_polys2larsFIXX(asLoK, asHiK, aiLars);
        for (int32_t g : aiGains)
        {
            printf("%d ", g);
        }
        for (int i = 0; i < 4; ++i)
        {
            printf("%d ", asPg[i]);
        }
        for (int i = 0; i < 4; ++i)
        {
            printf("%d ", asLags[i]);
        }
        for (int32_t l : aiLars)
        {
            printf("%d ", l);
        }
        printf("\n");
    }
    return 0;
}
