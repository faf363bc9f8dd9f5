// The short sounds of the dial pad and the in-call keypad: one file per key (index 0 to 8 the
// digits 1 to 9, 9 star, 10 zero, 11 hash, 12 any other key), played on the voice engine's
// key-click channel so that they follow the call's audio route. One click at a time: a new key
// cuts the previous one; the playout stops 500 ms after the file's end. Louder while music plays.
// Main thread only; the end is a one-shot timer on the main run loop.
#pragma once

#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

namespace platform
{
namespace ui
{
class CUiTimer;
}
}  // namespace platform

// The voice engine's file player and playout on one channel, as the key clicks use them.
class IKeyClickEngine
{
public:
    virtual int StopPlayingFileLocally(int nChannel) = 0;
    // rnMs: the file's length in milliseconds, -1 when it cannot be read.
    virtual int GetFileDuration(const std::string& rstrPath, int32_t& rnMs, int nFormat) = 0;
    virtual int StartPlayout(int nChannel) = 0;
    virtual int StartPlayingFileLocally(int nChannel, const std::string& rstrPath, bool bLoop, int nFormat,
                                        float fVolumeScaling, int nStartMs, int nStopMs) = 0;
    virtual int StopPlayout(int nChannel) = 0;

protected:
    ~IKeyClickEngine() = default;
};

class CKeyClicks
{
public:
    static constexpr int nSOUNDS = 13;
    static constexpr float fVOLUME_MUSIC = 0.25f;
    static constexpr float fVOLUME = 0.075f;
    static constexpr int nFILE_FORMAT = 1;
    static constexpr int32_t nTAIL_MS = 500;

    // The resource names of the 13 sounds, by index.
    static const char* const s_apszSOUNDS[nSOUNDS];

    // fnMusicPlaying: whether the music player plays now.
    CKeyClicks(std::vector<std::string> vecPaths, std::function<bool()> fnMusicPlaying);
    ~CKeyClicks();
    CKeyClicks(const CKeyClicks&) = delete;
    CKeyClicks& operator=(const CKeyClicks&) = delete;

    // The engine's interfaces and the channel; null until the engine has them, and nothing
    // plays then.
    void SetEngine(IKeyClickEngine* pEngine, int nChannel);
    void playSound(int nIndex);
    void stopDtmfPlayback();
    // The playout of the channel stops (the application leaves the front with no call).
    void StopPlayout();
    // A cellular call starts: the file and the playout stop at once.
    void StopForCellularCall();
    bool IsPlaying() const { return m_pDtmfPlaybackDoneTimer != nullptr; }

private:
    static void OnDtmfPlaybackDone(platform::ui::CUiTimer* pTimer, void* pContext);

    std::vector<std::string> m_vecPaths;
    std::function<bool()> m_fnMusicPlaying;
    IKeyClickEngine* m_pEngine = nullptr;
    int m_nChannel = -1;
    platform::ui::CUiTimer* m_pDtmfPlaybackDoneTimer = nullptr;
};
