// What the program's command line may ask beyond a URL: help, the version, no window, and for runs
// with nobody at the machine (tests, demonstrations) a sound device, a dial and answering. Nothing
// of it is on unless asked:
//   --help                   the options, and the program ends
//   --version                the version, and the program ends
//   --headless               no window, whatever the display
//   --microphone=FILE.wav    a simulated sound device in place of ALSA, its microphone repeating
//                            the file (16-bit mono at 16 kHz)
//   --microphone=tone:HZ     the same with a sine of that frequency
//   --loudspeaker=FILE.wav   a simulated sound device whose loudspeaker is written to the file
//   --room-echo              a simulated sound device whose microphone also hears its loudspeaker
//                            through a small room (60 ms away, 150 ms to fall 60 dB)
//   --dial=NUMBER            dialled once, as from the dial pad, when the account has registered
//   --answer                 every incoming call is answered
// Without a window the alerts, which nobody would see, go to standard error as well.
// Main thread only.
#pragma once

#include <QObject>
#include <memory>
#include <string>

class CAppDelegate;
class QTimer;

namespace platform
{
class CSimulatedAudioDevice;
}

class CCommandLineCalls : public QObject
{
    Q_OBJECT

public:
    struct SOptions
    {
        std::string strMicrophone;
        std::string strLoudspeaker;
        std::string strDial;
        bool bAnswer = false;
        bool bHeadless = false;
        bool bHelp = false;
        bool bVersion = false;
        // The microphone also hears the loudspeaker through a room.
        bool bRoomEcho = false;
    };

    // The options among the arguments (one not starting with '-' is the URL, left to the program);
    // false with the reason for an unknown option or one given without a value or with a value
    // that cannot be used.
    static bool Parse(int argc, char** argv, SOptions& rstOptions, std::string& rstrError);
    // What --help prints.
    static const char* Usage();

    explicit CCommandLineCalls(const SOptions& rstOptions) : m_stOptions(rstOptions) {}
    // Puts ALSA back.
    ~CCommandLineCalls() override;

    // Before the launch: the simulated device when asked; false with the reason when a file
    // cannot be read or written.
    bool InstallSoundDevice(std::string& rstrError);
    // Before the launch: dials, answers and tells the alerts as asked.
    void Follow(CAppDelegate& rDelegate, bool bWindow);

private:
    void DialWhenRegistered();
    void AnswerRinging();

    SOptions m_stOptions;
    CAppDelegate* m_pDelegate = nullptr;
    std::shared_ptr<platform::CSimulatedAudioDevice> m_pDevice;
    QTimer* m_pDialTimer = nullptr;
    void* m_pAnswered = nullptr;
};
