// What the tests' wakeful PCM plugin saw of the program driving it, per direction; the plugin
// exports kv_wakeful_pcm_stats to read them and kv_wakeful_pcm_reset to clear them, and
// kv_wakeful_pcm_room to put a room between its loudspeaker and its microphone (a null near talker
// takes it away) with kv_wakeful_pcm_room_mic to read what the microphone heard.
#pragma once

#include <stddef.h>
#include <stdint.h>

struct SKvWakefulPcmStats
{
    // Periods the server moved, and those it could not (an underrun or overrun); of those, the
    // ones lost while the program's audio thread was runnable (waiting for a processor).
    uint64_t uPeriods;
    uint64_t uLost;
    uint64_t uLostStarved;
    // The program's questions: where the device is (snd_pcm_avail_update and the calls built on
    // it) and what its descriptors mean (snd_pcm_poll_descriptors_revents).
    uint64_t uPointerCalls;
    uint64_t uReventsCalls;
    uint64_t uFrames;
    // Played samples that did not follow their predecessor by one (the tests play a ramp).
    uint64_t uBreaks;
    // The thread that last moved data, and its processor time then.
    int32_t nTransferTid;
    uint64_t uTransferThreadCpuNs;
    // The longest time between two transfers, and the latest a server tick came (diagnostics).
    uint64_t uMaxTransferGapNs;
    uint64_t uMaxTickLateNs;
};

typedef void (*PfnKvWakefulPcmStats)(int bCapture, struct SKvWakefulPcmStats* pstOut);
typedef void (*PfnKvWakefulPcmReset)(void);
typedef void (*PfnKvWakefulPcmRoom)(double dRate, double dDelayMs, double dRt60Ms, const int16_t* psNear,
                                    size_t uCount);
typedef size_t (*PfnKvWakefulPcmRoomMic)(int16_t* psOut, size_t uMax);
