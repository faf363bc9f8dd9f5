// The DTMF tone the playout mixer plays to the local user (key feedback and tones asked for by the
// host). API, capture and module threads ask for a tone; only the playout cycle touches the
// generator, so a request is handed over in one atomic word and taken at the next block. The
// length is counted in 32 bits: seconds of tone at 32 kHz exceed a 16-bit sample count.
#pragma once

#include <stdint.h>

#include <atomic>

#include "voice_engine/dtmf/DTMFinband.h"

class MixerLocalTone
{
public:
    static constexpr int kMAX_BLOCK = 320;

    explicit MixerLocalTone(long instanceId) : _instanceId(instanceId) {}

    MixerLocalTone(const MixerLocalTone&) = delete;
    MixerLocalTone& operator=(const MixerLocalTone&) = delete;

    // Drops any tone and restarts the generator; playout thread, or before playout runs.
    void Init();
    // Any thread. The tone starts at the next cycle and replaces one playing; a length of 0 or
    // less plays nothing.
    void Play(int event, int lengthMs, int attenuationDb);
    // Playout thread, once per 10 ms cycle while the mixer has channels: writes the tone over the
    // mix (both halves of a stereo mix) at the mixing frequency. The samples still to play.
    int32_t Insert(short mix[2][kMAX_BLOCK], int mixingFrequency, bool stereo);
    // Playout thread (tests): the samples still to play, counting a tone not yet taken as 0.
    int32_t Remaining() const { return _remaining; }

private:
    void TakeRequest(int mixingFrequency);

    long _instanceId;
    // Bit 63: a request is waiting; bits 40-47 the attenuation, 32-39 the event, 0-31 the length.
    std::atomic<uint64_t> _request{0};
    DTMFinband _generator;
    int32_t _remaining = 0;
    int16_t _event = 0;
    int16_t _level = 0;
    int16_t _blockLength = 0;
    int32_t _rate = 0;
};
