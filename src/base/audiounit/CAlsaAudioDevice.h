// The ALSA device behind voice I/O units: one PCM name for capture and playback, 16-bit mono at the
// session's preferred rate if the PCM takes it exactly, else 48000 Hz, else the nearest rate it
// offers (which the unit reports and its owner may refuse). Each unit moves audio in 10 ms periods
// on an audio thread of its own (at a modest real-time priority where the system grants one),
// which sleeps in poll until the PCM, asked through snd_pcm_poll_descriptors_revents, wants data
// (a sound server's plugin keeps its descriptor readable until asked); it recovers over- and
// underruns and counts them, and reads its latencies from the PCM's delay. A PCM that never blocks
// (a file or null PCM) is paced by the clock, one buffer ahead of it at most, so its thread never
// spins.
#pragma once

#include <stdint.h>

#include <atomic>
#include <memory>
#include <string>

#include "base/audiounit/CAudioComponent.h"

namespace platform
{

class CAlsaAudioDevice : public CAudioComponent
{
public:
    // Nothing is opened before a unit initialises.
    static std::shared_ptr<CAlsaAudioDevice> Create(const std::string& strPcmName);

    const std::string& PcmName() const { return m_strPcmName; }

    int32_t CurrentSampleRate(double& rdHz) const override;
    int32_t CurrentOutputLatency(float& rfSeconds) const override;
    int32_t CurrentInputLatency(float& rfSeconds) const override;
    int32_t CurrentIOBufferDuration(float& rfSeconds) const override;

    // What the latest unit opened and measured (its audio thread writes them).
    void ReportOpen(double dRate, float fIoBufferSeconds);
    void ReportClosed();
    void ReportOutputLatency(float fSeconds) { m_fOutputLatency.store(fSeconds, std::memory_order_relaxed); }
    void ReportInputLatency(float fSeconds) { m_fInputLatency.store(fSeconds, std::memory_order_relaxed); }

protected:
    explicit CAlsaAudioDevice(const std::string& strPcmName) : m_strPcmName(strPcmName) {}
    std::unique_ptr<IAudioUnitIo> NewUnitIo() override;

private:
    const std::string m_strPcmName;
    std::atomic<int> m_nOpen{0};
    std::atomic<double> m_dRate{0.0};
    std::atomic<float> m_fIoBuffer{0.0f};
    std::atomic<float> m_fOutputLatency{0.0f};
    std::atomic<float> m_fInputLatency{0.0f};
};

}  // namespace platform
