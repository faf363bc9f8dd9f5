// Noise suppression in the frequency domain: quantile noise tracking of log magnitudes (three
// interleaved estimators), a per-bin gain from the noise-to-signal ratio with the policy's
// overdrive and floor, gains smoothed over time, overlap-add resynthesis with an energy-dependent
// output factor. 10 ms blocks at 8000 or 16000 Hz (analysis of 128 or 256 points); output delayed
// by 48 or 96 samples. Plain C module: caller-owned instance, one thread at a time.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C"
{
#endif

    typedef struct NSFIX_DAVU_inst_ NSFIX_DAVU_inst;

    // 0, or -1 for a null argument or no memory; not initialised.
    int16_t NSFIX_DAVU_create(NSFIX_DAVU_inst** ppInst);
    int16_t NSFIX_DAVU_free(NSFIX_DAVU_inst* pInst);
    // 8000 or 16000: every estimator restarts, policy 0, severity 1; else -1.
    int16_t NSFIX_DAVU_init(NSFIX_DAVU_inst* pInst, int32_t iRate);
    // Kind 0: policy 0 to 3. Kind 1: severity 0 (no change), 1-3 (policy 0), 4-6 (policy 1),
    // 7-10 (policy 2). Anything else -1, keeping the policy.
    int16_t NSFIX_DAVU_setpolicy(NSFIX_DAVU_inst* pInst, int32_t iValue, int32_t iKind);
    // One block (80 or 160 samples) of in to out, which may be the same buffer; -1 when not
    // initialised or for a null buffer.
    int16_t NSFIX_DAVU(NSFIX_DAVU_inst* pInst, const int16_t* psIn, int16_t* psOut);
    // Copies "NS\t1.0.5" (9 bytes); -1 for null.
    int16_t NSFIX_DAVU_version(char* pszBuffer);

#ifdef __cplusplus
}
#endif
