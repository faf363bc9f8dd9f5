// The music players of the session bus (MPRIS, "org.mpris.MediaPlayer2.*"): playing while any of
// them reports "Playing" (asked with a short timeout, so a hung player cannot stall the main
// thread for long); Pause goes to those that play, Play to those paused by us. No bus: nothing
// plays and nothing is sent. Main thread only.
#pragma once

#include <QStringList>

#include "platform/ui/IMusicPlayer.h"

namespace platform
{
namespace ui
{
class CMprisMusicPlayer : public IMusicPlayer
{
public:
    static constexpr int nTIMEOUT_MS = 200;

    bool IsPlaying() override;
    void Pause() override;
    void Play() override;

private:
    QStringList Players() const;
    QStringList PlayingPlayers() const;
    static void Send(const QString& rstrService, const char* pszMethod);

    QStringList m_lstPaused;
};
}  // namespace ui
}  // namespace platform
