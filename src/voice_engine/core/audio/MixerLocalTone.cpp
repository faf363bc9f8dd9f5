/*
 * Overlays a locally played DTMF tone on the playout mix, one 10 ms block at a time. Play() packs
 * a request into one atomic word; Insert() first has TakeRequest() swap that word for 0 and turn
 * the length into a sample count, then generates a block and counts it down. A second Play()
 * before the next Insert() overwrites the first, so the last request wins.
 */
#include "voice_engine/core/audio/MixerLocalTone.h"

#include <string.h>

#include "voice_engine/core/trace/VoiceTrace.h"
#include "voice_engine/platform/DAVUTrace.h"

namespace
{
constexpr uint64_t kREQUEST_WAITING = uint64_t(1) << 63;
}  // namespace

void MixerLocalTone::Init()
{
    _request.store(0);
    _remaining = 0;
    _generator.DTMFFIX_DAVU_Init();
}

void MixerLocalTone::Play(int event, int lengthMs, int attenuationDb)
{
    // The uint8_t casts keep a negative or large value from spilling into its neighbours: event 5,
    // 200 ms and attenuation 10 give 0x80000A05000000C8.
    const uint64_t uRequest = kREQUEST_WAITING | (uint64_t(uint8_t(attenuationDb)) << 40) |
                              (uint64_t(uint8_t(event)) << 32) | uint64_t(uint32_t(lengthMs));
    _request.store(uRequest, std::memory_order_release);
}

void MixerLocalTone::TakeRequest(int mixingFrequency)
{
    const uint64_t uRequest = _request.exchange(0, std::memory_order_acquire);
    if ((uRequest & kREQUEST_WAITING) == 0)
    {
        return;
    }
    const int32_t lengthMs = static_cast<int32_t>(static_cast<uint32_t>(uRequest));
    _generator.DTMFFIX_DAVU_ReInit();
    _event = static_cast<int16_t>((uRequest >> 32) & 0xff);
    _level = static_cast<int16_t>((uRequest >> 40) & 0xff);
    _rate = mixingFrequency;
    _blockLength = static_cast<int16_t>(mixingFrequency / 100);
    // In 64 bits: a length near INT32_MAX ms at 32 kHz must not wrap into a short or negative tone.
    const int64_t llSamples = int64_t(lengthMs) * (mixingFrequency / 1000);
    // For example 200 ms at 16 kHz gives 200 * 16 = 3200 samples, or 20 blocks of 160.
    _remaining = llSamples > INT32_MAX ? INT32_MAX : llSamples < 0 ? 0 : static_cast<int32_t>(llSamples);
}

int32_t MixerLocalTone::Insert(short mix[2][kMAX_BLOCK], int mixingFrequency, bool stereo)
{
    TakeRequest(mixingFrequency);
    if (_remaining <= 0)
    {
        return 0;
    }
    // The last block of a tone whose length is not a whole number of blocks keeps the received
    // audio after the tone's end.
    const int16_t sCount = static_cast<int16_t>(_remaining < _blockLength ? _remaining : _blockLength);
    if (_generator.DTMFFIX_DAVU_generate(mix[0], _event, _level, sCount, static_cast<int16_t>(_rate)) == 0 && stereo)
    {
        memcpy(mix[1], mix[0], sizeof(short) * static_cast<size_t>(sCount));
    }
    // Takes off a whole block even after a shorter last one, hence the clamp to 0 below.
    _remaining -= _blockLength;
    if (_remaining < 0)
    {
        _remaining = 0;
    }
    if (mixingFrequency != _rate)
    {
        VoiceTrace(_instanceId, DAVU::kTraceWarning,
                   "  the length of the DTMF tone which is played out might be incorrect");
    }
    return _remaining;
}
