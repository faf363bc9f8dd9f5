// Converts 16-bit audio between two rates whose ratio, reduced, is one of a fixed set (1:1, 1:2,
// 1:3, 1:4, 1:6, 2:3, 2:11, 4:11, 8:11 and their inverses) by chaining the signal library's
// converters; only the ratio counts, so 44000 Hz stands for 44.1 kHz devices' "44". The filter
// states, the kernels' scratch and the buffers between stages are made by the first reset, large
// enough for every ratio, so a push and a later reset allocate nothing. One thread uses an instance at a time.
#pragma once

#include <stdint.h>

#include <memory>

enum DAVU_resamplerType
{
    kResamplerSynchronous = 0x10,
    // Interleaved left and right samples.
    kResamplerSynchronousStereo = 0x20,
    kResamplerNotConfigured = 0xFF,
};

class DAVU_resampler
{
public:
    // A ratio's chain of converters (defined with the table of ratios).
    struct SMode;

    DAVU_resampler();
    ~DAVU_resampler();

    DAVU_resampler(const DAVU_resampler&) = delete;
    DAVU_resampler& operator=(const DAVU_resampler&) = delete;

    // 0, or -1 for a ratio not in the set or memory not to be had (every push then fails until a
    // reset succeeds).
    int reset(int inHz, int outHz, DAVU_resamplerType type);
    // 0 at once when the rates in kHz and the type are those of the last reset; else reset.
    int reset_if_needed(int inHz, int outHz, DAVU_resamplerType type);
    // Converts inLen samples (a whole number of the ratio's input blocks) into out; -1 with
    // outLen untouched when the length does not fit the ratio or the output does not fit
    // maxOutLen.
    int push(const short* in, int inLen, short* out, int maxOutLen, int& outLen);

private:
    void Free();
    // The buffers made when missing, the filters started again; false when memory runs out.
    bool ResetMono(const SMode& rMode);
    bool ResetStereo(const SMode& rMode, DAVU_resamplerType type);
    int PushMono(const short* in, int inLen, short* out);
    int PushStereo(const short* in, int inLen, short* out, int maxOutLen, int& outLen);

    // The two stages' filter states, the kernels' scratch and the signal between the stages.
    std::unique_ptr<int32_t[]> _state1;
    std::unique_ptr<int32_t[]> _state2;
    std::unique_ptr<int32_t[]> _scratch;
    std::unique_ptr<int16_t[]> _between;
    // Stereo: the halves of a chunk on their way to and from the children.
    std::unique_ptr<int16_t[]> _split;
    int _inKHz;
    int _outKHz;
    const SMode* _mode;
    int _type;
    std::unique_ptr<DAVU_resampler> _left;
    std::unique_ptr<DAVU_resampler> _right;
};
