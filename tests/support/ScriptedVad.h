// Test support: a voice activity detector behind the engine's VADFIX_DAVU entry points whose
// decision a test scripts: by default a block is speech when a sample exceeds 100 in magnitude.
// The entry points are defined where SCRIPTED_VAD_DEFINE is set: in exactly one file of a test
// program.
#pragma once

#include <stdint.h>
#include <stdlib.h>

#include <functional>
#include <new>

#include "voice_engine/core/VadServices.h"

namespace scripted_vad
{
using Decision = std::function<int16_t(const int16_t* psBlock, int16_t sCount)>;

inline Decision& Script()
{
    static Decision s_script;
    return s_script;
}

inline int16_t Decide(const int16_t* psBlock, int16_t sCount)
{
    if (Script())
    {
        return Script()(psBlock, sCount);
    }
    for (int i = 0; i < sCount; ++i)
    {
        if (abs(psBlock[i]) > 100)
        {
            return 1;
        }
    }
    return 0;
}

// Scripted for one test.
class CScript
{
public:
    explicit CScript(Decision decision) { Script() = std::move(decision); }
    ~CScript() { Script() = nullptr; }
    CScript(const CScript&) = delete;
    CScript& operator=(const CScript&) = delete;
};
}  // namespace scripted_vad

struct VadInst_t_
{
    bool initialised;
    int16_t mode;
};

#ifdef SCRIPTED_VAD_DEFINE
extern "C"
{
    int16_t VADFIX_DAVU_create(VadInst** ppInst)
    {
        *ppInst = new (std::nothrow) VadInst();
        return *ppInst != nullptr ? 0 : -1;
    }
    int16_t VADFIX_DAVU_free(VadInst* pInst)
    {
        delete pInst;
        return 0;
    }
    int16_t VADFIX_DAVU_init(VadInst* pInst)
    {
        *pInst = VadInst{true, 0};
        return 0;
    }
    int16_t VADFIX_DAVU_setmode(VadInst* pInst, int16_t sMode)
    {
        if (!pInst->initialised || sMode < 0 || sMode > 3)
        {
            return -1;
        }
        pInst->mode = sMode;
        return 0;
    }
    int16_t VADFIX_DAVU(VadInst* pInst, int16_t sFs, const int16_t* psBlock, int16_t sCount)
    {
        const bool rate = sFs == 8000 || sFs == 16000 || sFs == 32000;
        const int16_t perMs = static_cast<int16_t>(sFs / 1000);
        if (!pInst->initialised || !rate || (sCount != 10 * perMs && sCount != 20 * perMs && sCount != 30 * perMs))
        {
            return -1;
        }
        return scripted_vad::Decide(psBlock, sCount);
    }
}
#endif
