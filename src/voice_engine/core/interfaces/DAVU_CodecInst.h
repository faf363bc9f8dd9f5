// One codec as the engine's API names it: RTP payload type, name, clock rate, samples per
// packet, channel count and bit rate (-1 for an adaptive rate).
#pragma once

struct DAVU_CodecInst
{
    int pltype;
    char plname[32];
    int plfreq;
    int pacsize;
    int channels;
    int rate;
};
