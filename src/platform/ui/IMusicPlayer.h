// The desktop's music player as a call sees it: whether it plays, pause it for a call, play again.
#pragma once

namespace platform
{
namespace ui
{
class IMusicPlayer
{
public:
    virtual bool IsPlaying() = 0;
    virtual void Pause() = 0;
    virtual void Play() = 0;

protected:
    ~IMusicPlayer() = default;
};
}  // namespace ui
}  // namespace platform
