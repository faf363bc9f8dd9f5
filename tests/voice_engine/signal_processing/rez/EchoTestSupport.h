// Echo test support: the synthetic room of make_echo.py and echo measures.
#pragma once

#include "RezTestSupport.h"
#include "voice_engine/signal_processing/rez/voice_quality.h"

#include <memory>
#include <string>

namespace reztest
{
// Far-end and microphone signals of one room: 10 s at the rate.
struct EchoScene
{
    Samples vecFar;
    Samples vecMic;
    Samples vecEcho;
    Samples vecNear;  // near voice and noise
};

// layout "split" (far alone to 7 s, near alone from 7.5 s), "double" (near from 3 to 7 s over
// a far voice throughout) or "moved" (a far voice throughout, its echo 60 ms later from 3 s).
EchoScene MakeEchoScene(int iRate, double dEchoMs, double dRt60Ms, const std::string& rstrLayout, int iSeed);

// Energy ratio in dB of a to b over the 10 ms frames [first, last) that the mask selects, b taken
// uLateB samples later than a.
double SegmentRatioDb(const Samples& rvecA, const Samples& rvecB, int iRate, double dFirstS, double dLastS,
                      const std::vector<int>& rvecMask, size_t uLateB = 0);

struct FrontEndDeleter
{
    void operator()(VEROVAV_inst* p) const { VEROVAV_Free(p); }
};
using FrontEndPtr = std::unique_ptr<VEROVAV_inst, FrontEndDeleter>;

// A front end as the engine creates it, initialised at the rate with echo control on in the mode.
FrontEndPtr MakeEchoFrontEnd(int32_t iRate, int32_t iMode);
}  // namespace reztest
