// A sound file player as the tones use it: prepared once, played once or looped, stopped and
// rewound; it tells its delegate on the main thread when a play has ended.
#pragma once

#include <memory>
#include <string>

class IAudioPlayer;

class IAudioPlayerDelegate
{
public:
    virtual void audioPlayerDidFinishPlaying(IAudioPlayer* pPlayer, bool bSuccessfully) = 0;

protected:
    ~IAudioPlayerDelegate() = default;
};

class IAudioPlayer
{
public:
    virtual ~IAudioPlayer() = default;
    virtual bool prepareToPlay() = 0;
    virtual bool play() = 0;
    virtual void stop() = 0;
    virtual void setCurrentTime(double dSeconds) = 0;
    // -1 loops without end; n plays n + 1 times.
    virtual void setNumberOfLoops(int nLoops) = 0;
    virtual void setVolume(float fVolume) = 0;
    virtual bool isPlaying() const = 0;
};

// Makes the player of a bundled sound (its name and type); null when the sound is missing, which
// then plays nothing.
class IAudioPlayerFactory
{
public:
    virtual std::unique_ptr<IAudioPlayer> MakePlayer(const std::string& rstrName, const char* pszType,
                                                     IAudioPlayerDelegate* pDelegate) = 0;

protected:
    ~IAudioPlayerFactory() = default;
};
