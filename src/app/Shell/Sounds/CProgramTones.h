// The tones of the running program: the ringtone handler over players of the WAV files in the
// "sounds" folder beside the program, each opening the sound device only while it plays. A
// desktop has no vibration and no silent switch. Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>

class CRingtoneHandler;

namespace platform
{
class CUnitAudioPlayerFactory;
}

class CProgramTones
{
public:
    // fnCanRunBackgroundSockets: whether the program's life cycle lets it work in the background.
    explicit CProgramTones(std::function<bool()> fnCanRunBackgroundSockets);
    ~CProgramTones();
    CProgramTones(const CProgramTones&) = delete;
    CProgramTones& operator=(const CProgramTones&) = delete;

    CRingtoneHandler& Handler() { return *m_pHandler; }
    // "<folder of the running program>/sounds"; empty when the program's path is unknown.
    static std::string SoundsFolder();

private:
    std::unique_ptr<platform::CUnitAudioPlayerFactory> m_pFactory;
    std::unique_ptr<CRingtoneHandler> m_pHandler;
};
