// A player of bundled sounds for tests, on the main run loop and so on the test clock: each
// sound has a length, a play ends that long after it began (never for an endless loop) and tells
// its delegate; every play, stop and end is written, with the up-time, to one shared log. A
// sound the factory does not know is missing: it gets no player.
#pragma once

#include <stdint.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Framework/Kernel/CTimer.h"
#include "platform/audioplayer/IAudioPlayer.h"
#include "platform/ui/CRunLoop.h"

namespace test_support
{
class CFakeAudioPlayer : public IAudioPlayer
{
public:
    CFakeAudioPlayer(std::string strName, uint64_t uLengthMs, IAudioPlayerDelegate* pDelegate,
                     std::vector<std::string>& rvecLog)
        : m_strName(std::move(strName)), m_uLengthMs(uLengthMs), m_pDelegate(pDelegate), m_rvecLog(rvecLog)
    {
    }
    ~CFakeAudioPlayer() override { platform::ui::CRunLoop::Main().CancelAllPerforms(this); }
    bool prepareToPlay() override { return true; }
    bool play() override
    {
        if (m_bPlaying)
        {
            return true;
        }
        m_bPlaying = true;
        m_uStartMs = CTimer::GetSystemUpTimeMs();
        Log("play");
        if (m_nLoops >= 0)
        {
            const double dSeconds = static_cast<double>(m_uLengthMs * (static_cast<uint64_t>(m_nLoops) + 1)) / 1000.0;
            platform::ui::CRunLoop::Main().PerformAfterDelay(&Ended, this, nullptr, dSeconds);
        }
        return true;
    }
    void stop() override
    {
        if (m_bPlaying)
        {
            platform::ui::CRunLoop::Main().CancelAllPerforms(this);
            m_bPlaying = false;
            Log("stop");
        }
    }
    void setCurrentTime(double) override {}
    void setNumberOfLoops(int nLoops) override { m_nLoops = nLoops; }
    void setVolume(float fVolume) override { m_fVolume = fVolume; }
    bool isPlaying() const override { return m_bPlaying; }
    // Ends the play now, as a silenced device ends a short system sound.
    void EndNow()
    {
        if (m_bPlaying)
        {
            platform::ui::CRunLoop::Main().CancelAllPerforms(this);
            Ended(this, nullptr);
        }
    }
    uint64_t StartMs() const { return m_uStartMs; }
    float Volume() const { return m_fVolume; }
    const std::string& Name() const { return m_strName; }

private:
    static void Ended(void* pTarget, void*)
    {
        CFakeAudioPlayer* pThis = static_cast<CFakeAudioPlayer*>(pTarget);
        pThis->m_bPlaying = false;
        pThis->Log("end");
        pThis->m_pDelegate->audioPlayerDidFinishPlaying(pThis, true);
    }
    void Log(const char* pszEvent)
    {
        m_rvecLog.push_back(std::to_string(CTimer::GetSystemUpTimeMs()) + " " + m_strName + " " + pszEvent);
    }

    std::string m_strName;
    uint64_t m_uLengthMs;
    IAudioPlayerDelegate* m_pDelegate;
    std::vector<std::string>& m_rvecLog;
    bool m_bPlaying = false;
    int m_nLoops = 0;
    float m_fVolume = 1.0f;
    uint64_t m_uStartMs = 0;
};

class CFakeAudioPlayerFactory : public IAudioPlayerFactory
{
public:
    // Sound name -> length in milliseconds.
    std::map<std::string, uint64_t> mapLengthMs;
    std::vector<std::string> vecLog;
    std::vector<std::string> vecMade;

    std::unique_ptr<IAudioPlayer> MakePlayer(const std::string& rstrName, const char* pszType,
                                             IAudioPlayerDelegate* pDelegate) override
    {
        vecMade.push_back(rstrName + "." + pszType);
        const auto it = mapLengthMs.find(rstrName);
        if (it == mapLengthMs.end())
        {
            return nullptr;
        }
        auto p = std::make_unique<CFakeAudioPlayer>(rstrName, it->second, pDelegate, vecLog);
        m_mapLatest[rstrName] = p.get();
        return p;
    }
    // The last player made for the sound (for "1s_silence", the probe); a replaced one is gone.
    CFakeAudioPlayer* Latest(const std::string& rstrName) const
    {
        const auto it = m_mapLatest.find(rstrName);
        return it == m_mapLatest.end() ? nullptr : it->second;
    }
    std::vector<std::string> Take()
    {
        std::vector<std::string> vec;
        vec.swap(vecLog);
        return vec;
    }

private:
    std::map<std::string, CFakeAudioPlayer*> m_mapLatest;
};
}  // namespace test_support
