/*
 * Converts 16-bit audio between sample rates by reducing the two rates to a ratio and looking up a
 * chain of one or two filter kernels for it. A reset picks the mode, makes the buffers if they are
 * missing and clears the filter history; push then checks the lengths and runs the input through
 * the chain in small chunks. Filter state lives on between pushes, so successive blocks join
 * without a break, and a reset in mid-stream loses that history. Stereo is split into two mono
 * children, which do the filtering, and interleaved again. Push fails until a reset has succeeded.
 */
#include "voice_engine/core/audio/DAVU_resampler.h"

#include <string.h>

#include <algorithm>
#include <new>
#include <numeric>

#include "voice_engine/signal_processing/common/resampler.h"
#include "voice_engine/signal_processing/common/signal_processing_library.h"

// Outside the anonymous namespace: DAVU_resampler::SMode holds stages.
enum EStage
{
    eSTAGE_NONE,
    eSTAGE_COPY,
    eSTAGE_UP2,
    eSTAGE_DOWN2,
    eSTAGE_16_48,
    eSTAGE_48_16,
    eSTAGE_8_22,
    eSTAGE_22_8,
    eSTAGE_16_22,
    eSTAGE_22_16,
};

namespace
{
// The half-band pair keeps 8 words of state.
constexpr int kHALFBAND_STATE = 8;
// The type is a bit field: the low four bits must be zero for push to run, and the next four tell
// stereo (exactly 0x20) from the rest, which is handled as mono.
constexpr int kTYPE_MODE_BITS = 0x0F;
constexpr int kTYPE_KIND_BITS = 0xF0;
constexpr int kTYPE_STEREO = 0x20;
// Clears the top three bits of the low byte, the stereo bit among them, so a child made from 0x20
// gets 0x00 and takes the mono path instead of creating children of its own.
constexpr int kTYPE_CHILD_MASK = ~0xE0;

struct SStage
{
    EStage eKind;
    // Samples in and out of one kernel call (1:1 for the half-band filters, which take any length).
    int nIn;
    int nOut;
    int nStateWords;
    int nScratchWords;
};

// The one table of kernel sizes: allocation, state clearing and the block loop all read it, so a
// new kernel needs its true sizes here or buffers come out too small.
SStage Stage(EStage eKind)
{
    switch (eKind)
    {
    case eSTAGE_COPY: return {eKind, 1, 1, 0, 0};
    case eSTAGE_UP2: return {eKind, 1, 2, kHALFBAND_STATE, 0};
    case eSTAGE_DOWN2: return {eKind, 2, 1, kHALFBAND_STATE, 0};
    case eSTAGE_16_48: return {eKind, 160, 480, DAVU_STATE_16_48, DAVU_SCRATCH_16_48};
    case eSTAGE_48_16: return {eKind, 480, 160, DAVU_STATE_48_16, DAVU_SCRATCH_48_16};
    case eSTAGE_8_22: return {eKind, 80, 220, DAVU_STATE_8_22, DAVU_SCRATCH_8_22};
    case eSTAGE_22_8: return {eKind, 220, 80, DAVU_STATE_22_8, DAVU_SCRATCH_22_8};
    case eSTAGE_16_22: return {eKind, 160, 220, DAVU_STATE_16_22, DAVU_SCRATCH_16_22};
    case eSTAGE_22_16: return {eKind, 220, 160, DAVU_STATE_22_16, DAVU_SCRATCH_22_16};
    default: return {eSTAGE_NONE, 1, 1, 0, 0};
    }
}

// The block kernels clear their own state layout. The default case covers the half-band filters,
// and for the copy and empty stages nWords is 0, so nothing is written.
void ResetState(EStage eKind, int32_t* piState, int nWords)
{
    switch (eKind)
    {
    case eSTAGE_16_48: DAVU_reset_16_48(piState); break;
    case eSTAGE_48_16: DAVU_reset_48_16(piState); break;
    case eSTAGE_8_22: DAVU_reset_8_22(piState); break;
    case eSTAGE_22_8: DAVU_reset_22_8(piState); break;
    case eSTAGE_16_22: DAVU_reset_16_22(piState); break;
    case eSTAGE_22_16: DAVU_reset_22_16(piState); break;
    default: memset(piState, 0, sizeof(int32_t) * size_t(nWords)); break;
    }
}

// Runs n input samples (whole kernel blocks) through one stage; the samples written.
int RunStage(EStage eKind, const int16_t* psIn, int n, int16_t* psOut, int32_t* piState, int32_t* piScratch)
{
    // The block kernels share one signature, so the switch only picks the function and the loop
    // below serves them all; the copy and half-band stages take any length and return at once.
    void (*pfnBlock)(const int16_t*, int16_t*, int32_t*, int32_t*) = nullptr;
    switch (eKind)
    {
    case eSTAGE_COPY: memcpy(psOut, psIn, sizeof(int16_t) * size_t(n)); return n;
    // The cast to 16 bits holds because input comes in chunks: the longest run to reach a
    // half-band filter is 1440 samples, in the second stage of ratio 2:3.
    case eSTAGE_UP2: SPLIBFIX_DAVU_upsampling2(psIn, int16_t(n), psOut, piState); return 2 * n;
    case eSTAGE_DOWN2: SPLIBFIX_DAVU_downsampling2(psIn, int16_t(n), psOut, piState); return n / 2;
    case eSTAGE_16_48: pfnBlock = &DAVU_resample_16_48_10ms; break;
    case eSTAGE_48_16: pfnBlock = &DAVU_resample_48_16_10ms; break;
    case eSTAGE_8_22: pfnBlock = &DAVU_resample_8_22_10ms; break;
    case eSTAGE_22_8: pfnBlock = &DAVU_resample_22_8_10ms; break;
    case eSTAGE_16_22: pfnBlock = &DAVU_resample_16_22_10ms; break;
    case eSTAGE_22_16: pfnBlock = &DAVU_resample_22_16_10ms; break;
    default: return 0;
    }
    const SStage stStage = Stage(eKind);
    int nWritten = 0;
    // Takes whole blocks only, since each call reads nIn samples whatever is left. With 320
    // samples at 16 to 48, two calls of 160 write 480 each and 960 is returned.
    for (int nAt = 0; nAt < n; nAt += stStage.nIn)
    {
        pfnBlock(psIn + nAt, psOut + nWritten, piState, piScratch);
        nWritten += stStage.nOut;
    }
    return nWritten;
}
}  // namespace

// One supported conversion. The two stages multiply to the ratio: for 3:2, 240 samples are doubled
// to 480 and the 48-to-16 kernel makes 160 of them.
struct DAVU_resampler::SMode
{
    int nRatioIn;
    int nRatioOut;
    EStage eFirst;
    EStage eSecond;
    // The input length must be a multiple of this.
    int nBlock;
    // Input converted at a time: a multiple of the block, so that the buffers stay small.
    int nChunk;
};

namespace
{
// Reduced ratio in:out, the kernel chain and the input block, by mode number (0 to 16).
const DAVU_resampler::SMode kMODES[] = {
    {1, 1, eSTAGE_COPY, eSTAGE_NONE, 1, 480},     {1, 2, eSTAGE_UP2, eSTAGE_NONE, 1, 480},
    {1, 3, eSTAGE_16_48, eSTAGE_NONE, 160, 480},  {1, 4, eSTAGE_UP2, eSTAGE_UP2, 1, 480},
    {1, 6, eSTAGE_UP2, eSTAGE_16_48, 80, 480},    {2, 3, eSTAGE_16_48, eSTAGE_DOWN2, 160, 480},
    {2, 11, eSTAGE_UP2, eSTAGE_8_22, 80, 480},    {4, 11, eSTAGE_8_22, eSTAGE_NONE, 80, 480},
    {8, 11, eSTAGE_16_22, eSTAGE_NONE, 160, 480}, {2, 1, eSTAGE_DOWN2, eSTAGE_NONE, 1, 480},
    {3, 1, eSTAGE_48_16, eSTAGE_NONE, 480, 480},  {4, 1, eSTAGE_DOWN2, eSTAGE_DOWN2, 1, 480},
    {6, 1, eSTAGE_48_16, eSTAGE_DOWN2, 480, 480}, {3, 2, eSTAGE_UP2, eSTAGE_48_16, 240, 480},
    {11, 2, eSTAGE_22_8, eSTAGE_DOWN2, 220, 440}, {11, 4, eSTAGE_22_8, eSTAGE_NONE, 220, 440},
    {11, 8, eSTAGE_22_16, eSTAGE_NONE, 220, 440},
};

// Expects a ratio in lowest terms and matches it exactly. 32000 to 48000 arrives as 2:3 and is
// found; 44100 to 48000 arrives as 147:160 and gives null.
const DAVU_resampler::SMode* FindMode(int nIn, int nOut)
{
    for (const DAVU_resampler::SMode& rMode : kMODES)
    {
        if (rMode.nRatioIn == nIn && rMode.nRatioOut == nOut)
        {
            return &rMode;
        }
    }
    return nullptr;
}

// Samples one stage gives for n in (the half-band decimator drops an odd last sample).
int StageOut(EStage eKind, int n)
{
    const SStage st = Stage(eKind);
    return eKind == eSTAGE_DOWN2 ? n / 2 : n / st.nIn * st.nOut;
}

// Returns null instead of throwing when memory runs out, and asks for at least one element, so a
// null result always means failure. The contents are uninitialised; the states are cleared by
// ResetState.
template <typename T>
std::unique_ptr<T[]> Make(int nCount)
{
    return std::unique_ptr<T[]>(new (std::nothrow) T[size_t(nCount > 0 ? nCount : 1)]);
}

// The largest buffers any mode needs: made once, so a change of rates on the audio thread
// reuses them instead of allocating.
struct SCapacity
{
    int nState = 1;
    int nScratch = 1;
    int nBetween = 1;
    // Stereo: both halves of a chunk in and out.
    int nSplit = 1;
};

SCapacity Capacity()
{
    // Worked out on the first call and kept; the initialisation of a function-local static is
    // thread-safe.
    static const SCapacity s_stCapacity = [] {
        SCapacity st;
        for (const DAVU_resampler::SMode& rMode : kMODES)
        {
            const SStage stFirst = Stage(rMode.eFirst);
            const SStage stSecond = Stage(rMode.eSecond);
            st.nState = std::max({st.nState, stFirst.nStateWords, stSecond.nStateWords});
            st.nScratch = std::max({st.nScratch, stFirst.nScratchWords, stSecond.nScratchWords});
            if (rMode.eSecond != eSTAGE_NONE)
            {
                // Only two-stage modes need the middle buffer. The largest case is 2:3, where a
                // chunk of 480 grows to 1440 before it is halved.
                st.nBetween = std::max(st.nBetween, StageOut(rMode.eFirst, rMode.nChunk));
            }
            // The largest case is 1:6: 480 in and 2880 out per side, 6720 samples in all.
            st.nSplit = std::max(st.nSplit, 2 * (rMode.nChunk + rMode.nChunk * rMode.nRatioOut / rMode.nRatioIn));
        }
        return st;
    }();
    return s_stCapacity;
}
}  // namespace

DAVU_resampler::DAVU_resampler() : _inKHz(0), _outKHz(0), _mode(nullptr), _type(kResamplerNotConfigured)
{
}

DAVU_resampler::~DAVU_resampler()
{
}

void DAVU_resampler::Free()
{
    _state1.reset();
    _state2.reset();
    _scratch.reset();
    _between.reset();
    _split.reset();
    _left.reset();
    _right.reset();
    _mode = nullptr;
}

int DAVU_resampler::reset(int inHz, int outHz, DAVU_resamplerType type)
{
    // Every buffer stays once made: each fits every mode, so a change of rates allocates nothing.
    _mode = nullptr;
    _type = type;
    _inKHz = inHz / 1000;
    _outKHz = outHz / 1000;
    const SMode* pMode = nullptr;
    if (inHz > 0 && outHz > 0)
    {
        // Only the ratio matters, so 8000 to 16000 and 16000 to 32000 share a mode. The check
        // above keeps zero and negative rates from the division.
        const int nGcd = std::gcd(inHz, outHz);
        pMode = FindMode(inHz / nGcd, outHz / nGcd);
    }
    if (pMode == nullptr)
    {
        // Besides making push refuse, this marks the failure for reset_if_needed: the stored type
        // no longer equals a configured one, so the same request is tried again.
        _type = kResamplerNotConfigured;
        return -1;
    }
    const bool bMade = (type & kTYPE_KIND_BITS) == kTYPE_STEREO ? ResetStereo(*pMode, type) : ResetMono(*pMode);
    if (!bMade)
    {
        Free();
        _type = kResamplerNotConfigured;
        return -1;
    }
    // Set last, once every buffer exists: a non-null mode is what tells push that it may use them.
    _mode = pMode;
    return 0;
}

bool DAVU_resampler::ResetMono(const SMode& rMode)
{
    if (!_state1 || !_state2 || !_scratch || !_between)
    {
        const SCapacity stCapacity = Capacity();
        _state1 = Make<int32_t>(stCapacity.nState);
        _state2 = Make<int32_t>(stCapacity.nState);
        _scratch = Make<int32_t>(stCapacity.nScratch);
        _between = Make<int16_t>(stCapacity.nBetween);
    }
    if (!_state1 || !_state2 || !_scratch || !_between)
    {
        return false;
    }
    // Runs on every reset, also when the buffers are reused, so history from the previous rates
    // does not leak into the new stream.
    ResetState(rMode.eFirst, _state1.get(), Stage(rMode.eFirst).nStateWords);
    ResetState(rMode.eSecond, _state2.get(), Stage(rMode.eSecond).nStateWords);
    return true;
}

// Each side through a mono child; the halves of a chunk pass through _split.
bool DAVU_resampler::ResetStereo(const SMode& rMode, DAVU_resamplerType type)
{
    if (!_left || !_right || !_split)
    {
        _left.reset(new (std::nothrow) DAVU_resampler());
        _right.reset(new (std::nothrow) DAVU_resampler());
        _split = Make<int16_t>(Capacity().nSplit);
    }
    const DAVU_resamplerType eChild = static_cast<DAVU_resamplerType>(type & kTYPE_CHILD_MASK);
    // The children are given the reduced ratio in place of rates: it has no common divisor left,
    // so they find the same mode. Each keeps its own filter state, which keeps the two sides
    // apart.
    return _left && _right && _split && _left->reset(rMode.nRatioIn, rMode.nRatioOut, eChild) == 0 &&
           _right->reset(rMode.nRatioIn, rMode.nRatioOut, eChild) == 0;
}

int DAVU_resampler::reset_if_needed(int inHz, int outHz, DAVU_resamplerType type)
{
    // Returning early keeps the filter history, which makes this the call to use before each
    // block; reset itself would clear it every time. Rates are compared in whole kHz.
    if (inHz / 1000 == _inKHz && outHz / 1000 == _outKHz && type == _type)
    {
        return 0;
    }
    return reset(inHz, outHz, type);
}

// Lengths count samples, over both sides for stereo. On failure -1 is returned and outLen is left
// as it was.
int DAVU_resampler::push(const short* in, int inLen, short* out, int maxOutLen, int& outLen)
{
    if ((_type & kTYPE_MODE_BITS) != 0 || _mode == nullptr)
    {
        return -1;
    }
    if ((_type & kTYPE_KIND_BITS) == kTYPE_STEREO)
    {
        return PushStereo(in, inLen, out, maxOutLen, outLen);
    }
    // A partial block is refused, not buffered: at 1:6 the input must be a multiple of 80, so 80
    // gives 480 and 100 fails.
    if (inLen < 0 || inLen % _mode->nBlock != 0)
    {
        return -1;
    }
    // Widened to 64 bits because the product can pass the int range before the division. The room
    // is checked here, as PushMono writes without looking.
    const int64_t nTotal = int64_t(inLen) * _mode->nRatioOut / _mode->nRatioIn;
    if (nTotal > maxOutLen)
    {
        return -1;
    }
    outLen = PushMono(in, inLen, out);
    return 0;
}

int DAVU_resampler::PushMono(const short* in, int inLen, short* out)
{
    int nWritten = 0;
    for (int nAt = 0; nAt < inLen; nAt += _mode->nChunk)
    {
        // The chunk is a multiple of the block, so cutting the input leaves each piece, the last
        // included, made of whole blocks.
        const int nNow = std::min(_mode->nChunk, inLen - nAt);
        const int nBefore = nWritten;
        if (_mode->eSecond == eSTAGE_NONE)
        {
            nWritten += RunStage(_mode->eFirst, in + nAt, nNow, out + nBefore, _state1.get(), _scratch.get());
        }
        else
        {
            // Each stage has its own state, because history must survive to the next chunk; the
            // scratch area is shared, as the stages run one after the other.
            const int nMiddle = RunStage(_mode->eFirst, in + nAt, nNow, _between.get(), _state1.get(), _scratch.get());
            nWritten += RunStage(_mode->eSecond, _between.get(), nMiddle, out + nBefore, _state2.get(), _scratch.get());
        }
    }
    return nWritten;
}

int DAVU_resampler::PushStereo(const short* in, int inLen, short* out, int maxOutLen, int& outLen)
{
    // An odd last sample has no partner and is ignored.
    const int nSide = inLen / 2;
    if (nSide < 0 || nSide % _mode->nBlock != 0)
    {
        return -1;
    }
    const int64_t nSideOut = int64_t(nSide) * _mode->nRatioOut / _mode->nRatioIn;
    if (nSideOut > maxOutLen / 2)
    {
        return -1;
    }
    const int nChunkOut = _mode->nChunk * _mode->nRatioOut / _mode->nRatioIn;
    // Four areas in one buffer: left in, right in, left out, right out. At 2:3 they start at 0,
    // 480, 960 and 1680 and end at 2400, within the capacity computed for the largest mode.
    int16_t* psLeftIn = _split.get();
    int16_t* psRightIn = psLeftIn + _mode->nChunk;
    int16_t* psLeftOut = psRightIn + _mode->nChunk;
    int16_t* psRightOut = psLeftOut + nChunkOut;
    int nWritten = 0;
    for (int nAt = 0; nAt < nSide; nAt += _mode->nChunk)
    {
        const int nNow = std::min(_mode->nChunk, nSide - nAt);
        for (int i = 0; i < nNow; ++i)
        {
            psLeftIn[i] = in[2 * (nAt + i)];
            psRightIn[i] = in[2 * (nAt + i) + 1];
        }
        int nLeft = 0;
        int nRight = 0;
        // Both sides must give the same count, or the interleaving below would pair the wrong
        // samples. A failure here can leave earlier chunks in out, while outLen stays unset.
        if (_left->push(psLeftIn, nNow, psLeftOut, nChunkOut, nLeft) != 0 ||
            _right->push(psRightIn, nNow, psRightOut, nChunkOut, nRight) != 0 || nLeft != nRight)
        {
            return -1;
        }
        for (int i = 0; i < nLeft; ++i)
        {
            out[2 * (nWritten + i)] = psLeftOut[i];
            out[2 * (nWritten + i) + 1] = psRightOut[i];
        }
        nWritten += nLeft;
    }
    outLen = 2 * nWritten;
    return 0;
}
