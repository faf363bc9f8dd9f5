// Where voice I/O units come from: one audio device for the process, ALSA on the PCM named in the
// settings ("default" unless set) or a device a test or benchmark installs in its place (the
// simulated device). The device also answers the audio session's questions: the rate it runs at
// and its current latencies.
#pragma once

#include <stdint.h>

#include <memory>
#include <string>

namespace platform
{

class CAudioUnit;
class IAudioUnitIo;

class CAudioComponent : public std::enable_shared_from_this<CAudioComponent>
{
public:
    virtual ~CAudioComponent() {}

    // The device new units open: the installed one, else ALSA on the configured PCM. Null only
    // when no device can be made at all.
    static std::shared_ptr<CAudioComponent> FindVoiceIo();
    // Null puts ALSA back.
    static void Install(std::shared_ptr<CAudioComponent> pComponent);
    // The ALSA PCM for units made from now on; null or empty is "default". The name goes to the
    // PCM open call only.
    static void SetAlsaPcmName(const char* szName);
    static std::string AlsaPcmName();

    // A new, uninitialised unit on this device; eAUDIO_OK or a failure with rpUnit null.
    int32_t NewInstance(CAudioUnit*& rpUnit);

    // The session's view of the device: eAUDIO_OK or eAUDIO_SESSION_NOT_ACTIVE when nothing is open.
    virtual int32_t CurrentSampleRate(double& rdHz) const = 0;
    virtual int32_t CurrentOutputLatency(float& rfSeconds) const = 0;
    virtual int32_t CurrentInputLatency(float& rfSeconds) const = 0;
    virtual int32_t CurrentIOBufferDuration(float& rfSeconds) const = 0;

protected:
    CAudioComponent() {}
    // The device side of one new unit; null when it cannot be made.
    virtual std::unique_ptr<IAudioUnitIo> NewUnitIo() = 0;
};

// The process-wide audio session: the rate the application would like, and what the device
// reports. Safe from any thread; the reads take no lock (an audio thread asks them) and never wait
// for the device.
class CAudioSession
{
public:
    // 0 withdraws the wish.
    static int32_t SetPreferredSampleRate(double dHz);
    static double PreferredSampleRate();
    static int32_t GetCurrentSampleRate(double& rdHz);
    static int32_t GetCurrentOutputLatency(float& rfSeconds);
    static int32_t GetCurrentInputLatency(float& rfSeconds);
    static int32_t GetCurrentIOBufferDuration(float& rfSeconds);
};

}  // namespace platform
