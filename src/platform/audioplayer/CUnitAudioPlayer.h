// A sound file player over a voice I/O unit of its own: the 16-bit mono WAV is read once (and
// brought to the device's rate when that differs), the unit is opened by prepareToPlay and started
// by play; its audio thread only copies samples. The end of a play is a delayed perform on the
// main run loop at the sound's length, which stops the unit and tells the delegate, so the test
// clock drives it and the audio thread never posts. Main thread only, except the render callback.
#pragma once

#include <stdint.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "platform/audioplayer/IAudioPlayer.h"
#include "base/audiounit/AudioUnitTypes.h"

namespace platform
{
class CAudioUnit;

class CUnitAudioPlayer : public IAudioPlayer
{
public:
    // Null when the file is not a 16-bit mono WAV.
    static std::unique_ptr<CUnitAudioPlayer> Create(const std::string& rstrPath, IAudioPlayerDelegate* pDelegate);
    ~CUnitAudioPlayer() override;
    CUnitAudioPlayer(const CUnitAudioPlayer&) = delete;
    CUnitAudioPlayer& operator=(const CUnitAudioPlayer&) = delete;

    bool prepareToPlay() override;
    bool play() override;
    void stop() override;
    void setCurrentTime(double dSeconds) override;
    void setNumberOfLoops(int nLoops) override { m_nLoops = nLoops; }
    void setVolume(float fVolume) override { m_fVolume.store(fVolume, std::memory_order_relaxed); }
    bool isPlaying() const override { return m_bPlaying; }

    // From now on the unit is opened by play and closed at each stop or end, so that no device is
    // held while the sound is silent (prepareToPlay then only tells that the sound is loaded).
    void SetDeviceOnlyWhilePlaying(bool b) { m_bDeviceOnlyWhilePlaying = b; }

    double DurationSeconds() const;
    // Render cycles that carried samples of the sound (a benchmark waits for the first).
    uint64_t SoundCycles() const { return m_uSoundCycles.load(std::memory_order_acquire); }

private:
    CUnitAudioPlayer(std::vector<int16_t> vecSamples, uint32_t uRate, IAudioPlayerDelegate* pDelegate);
    static int32_t Render(void* pContext, uint32_t* puActionFlags, const SAudioTimeStamp* pstTimeStamp,
                          uint32_t uBusNumber, uint32_t uNumberFrames, SAudioBufferList* pstData);
    static void Ended(void* pTarget, void* pObject);
    void Resample(double dDeviceRate);
    bool OpenUnit();
    void StopUnit();

    std::vector<int16_t> m_vecSamples;
    uint32_t m_uRate;
    IAudioPlayerDelegate* m_pDelegate;
    CAudioUnit* m_pUnit = nullptr;
    bool m_bPlaying = false;
    bool m_bDeviceOnlyWhilePlaying = false;
    int m_nLoops = 0;
    // Shared with the audio thread.
    std::atomic<uint64_t> m_uPosition{0};
    std::atomic<bool> m_bLooping{false};
    std::atomic<float> m_fVolume{1.0f};
    std::atomic<uint64_t> m_uSoundCycles{0};
};

// Players of the sounds in one folder: "<folder>/<name>.wav" whatever type is asked (the bundle
// keeps its sounds as WAV); a missing or unreadable file gives no player.
class CUnitAudioPlayerFactory : public IAudioPlayerFactory
{
public:
    explicit CUnitAudioPlayerFactory(std::string strFolder, bool bDeviceOnlyWhilePlaying = false)
        : m_strFolder(std::move(strFolder)), m_bDeviceOnlyWhilePlaying(bDeviceOnlyWhilePlaying)
    {
    }
    std::unique_ptr<IAudioPlayer> MakePlayer(const std::string& rstrName, const char* pszType,
                                             IAudioPlayerDelegate* pDelegate) override;

private:
    std::string m_strFolder;
    bool m_bDeviceOnlyWhilePlaying;
};

}  // namespace platform
