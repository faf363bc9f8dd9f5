/*
 * Turns command-line arguments into options and then acts on them by driving the application
 * delegate and the sound layer. Parsing only fills and checks the options. Before the launch, one
 * step swaps in a simulated sound device and another connects to the delegate, the call controller
 * and the alert dialog. From then on the work is done in callbacks: a timer that waits until a
 * dial can succeed, and a handler that accepts ringing calls. The destructor undoes the device
 * swap.
 */
#include "app/Shell/Process/CCommandLineCalls.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <QTimer>

#include "ZevEngine/ZevCall/CZezuzDualModeCallManager.h"
#include "ZevEngine/ZevEngine/CZevClientManager.h"
#include "app/Shell/Process/CAppDelegate.h"
#include "app/Shell/Calls/CCallController.h"
#include "app/Shell/Engine/CEngineBridge.h"
#include "app/Shell/Engine/CKavelovumoManager.h"
#include "app/Shell/CNotificationDialog.h"
#include "app/Shell/QVLog.h"
#include "base/audiounit/CSimulatedAudioDevice.h"
#include "base/audiounit/CWavFile.h"

namespace
{
// The simulated device runs as the voice engine's tests run it: 16 kHz in 10 ms cycles, paced
// in real time.
constexpr double dDEVICE_HZ = 16000.0;
constexpr uint32_t uDEVICE_FRAMES = 160;
constexpr int nDIAL_POLL_MS = 100;
constexpr double dTONE_PEAK = 8000.0;

// The value of "--name=value" when the argument is that option, else null.
const char* ValueOf(const char* pszArgument, const char* pszOption)
{
    // The prefix test comes first, so reading the character after it stays inside the string. With
    // "--dial=123" the length is 6, character 6 is '=' and the result points at "123"; "--dialx=1"
    // gives null. "--dial=" gives an empty text, not null, and Parse relies on that difference.
    // The result points into the argument itself, nothing is copied.
    const size_t uLength = strlen(pszOption);
    return strncmp(pszArgument, pszOption, uLength) == 0 && pszArgument[uLength] == '=' ? pszArgument + uLength + 1
                                                                                        : nullptr;
}

// The frequency of "tone:HZ"; 0 when the text is not one below half the device's rate.
double ToneOf(const std::string& rstrValue)
{
    if (rstrValue.compare(0, 5, "tone:") != 0)
    {
        return 0.0;
    }
    char* pszEnd = nullptr;
    // The number must exist and reach the end of the text: "tone:440" gives 440, while "tone:",
    // "tone:440Hz" and "tone:8000" give 0, the last because half the rate is itself excluded.
    const double dHz = strtod(rstrValue.c_str() + 5, &pszEnd);
    return pszEnd != rstrValue.c_str() + 5 && *pszEnd == '\0' && dHz > 0.0 && dHz < dDEVICE_HZ / 2 ? dHz : 0.0;
}
}  // namespace

const char* CCommandLineCalls::Usage()
{
    // Written by hand apart from the tables in Parse, so an option added there has to be added
    // here too.
    return "Usage: kavelo-vumo [OPTION]... [URL]\n"
           "A SIP soft-phone. URL (sip:, sips: or tel:) is put on the dial pad of the program already\n"
           "running, or of this one.\n"
           "\n"
           "  --help                 print these options and exit\n"
           "  --version              print the version and exit\n"
           "  --headless             run without a window, whatever the display\n"
           "  --microphone=FILE.wav  a simulated sound device whose microphone repeats the file\n"
           "                         (16-bit mono at 16 kHz)\n"
           "  --microphone=tone:HZ   the same with a sine of that frequency\n"
           "  --loudspeaker=FILE.wav a simulated sound device whose loudspeaker is written to the file\n"
           "  --room-echo            a simulated sound device whose microphone also hears its\n"
           "                         loudspeaker through a small room\n"
           "  --dial=NUMBER          dial NUMBER once the account has registered\n"
           "  --answer               answer every incoming call\n";
}

bool CCommandLineCalls::Parse(int argc, char** argv, SOptions& rstOptions, std::string& rstrError)
{
    // Each row ties an option's name to the field that takes its value; a new text option needs
    // only a field and a row.
    struct SText
    {
        const char* pszName;
        std::string SOptions::*pstrValue;
    };
    const SText kTEXTS[] = {{"--microphone", &SOptions::strMicrophone},
                            {"--loudspeaker", &SOptions::strLoudspeaker},
                            {"--dial", &SOptions::strDial}};
    struct SSwitch
    {
        const char* pszName;
        bool SOptions::*pbValue;
    };
    const SSwitch kSWITCHES[] = {{"--answer", &SOptions::bAnswer},
                                 {"--headless", &SOptions::bHeadless},
                                 {"--help", &SOptions::bHelp},
                                 {"--version", &SOptions::bVersion},
                                 {"--room-echo", &SOptions::bRoomEcho}};
    for (int i = 1; i < argc; ++i)
    {
        // An argument without a leading '-' counts as known and is passed over without being
        // stored.
        bool bKnown = argv[i][0] != '-';
        for (const SSwitch& rst : kSWITCHES)
        {
            if (strcmp(argv[i], rst.pszName) == 0)
            {
                rstOptions.*rst.pbValue = true;
                bKnown = true;
            }
        }
        for (const SText& rst : kTEXTS)
        {
            // Both "--dial" and "--dial=" are refused, so "--dial 123" fails as well: the value
            // must be in the same argument. This keeps an empty field meaning that the option was
            // not given.
            if (strcmp(argv[i], rst.pszName) == 0 ||
                (ValueOf(argv[i], rst.pszName) != nullptr && *ValueOf(argv[i], rst.pszName) == '\0'))
            {
                rstrError = std::string(rst.pszName) + " needs a value: " + rst.pszName + "=...";
                return false;
            }
            if (const char* pszValue = ValueOf(argv[i], rst.pszName))
            {
                // A repeated option overwrites the earlier value, so the last one counts.
                rstOptions.*rst.pstrValue = pszValue;
                bKnown = true;
            }
        }
        if (!bKnown)
        {
            rstrError = std::string("unknown option ") + argv[i] + " (--help lists the options)";
            return false;
        }
    }
    // Checked after the loop, on the microphone value that finally holds. Without it a bad tone
    // such as "tone:9000" would be taken for a file name in InstallSoundDevice.
    if (rstOptions.strMicrophone.compare(0, 5, "tone:") == 0 && ToneOf(rstOptions.strMicrophone) == 0.0)
    {
        rstrError = "--microphone=tone:HZ needs a frequency above 0 and below 8000 Hz";
        return false;
    }
    return true;
}

void CCommandLineCalls::Follow(CAppDelegate& rDelegate, bool bWindow)
{
    // Only the address is kept, so the delegate must stay alive as long as the timer or a signal
    // can call back here.
    m_pDelegate = &rDelegate;
    if (!m_stOptions.strDial.empty())
    {
        m_pDialTimer = new QTimer(this);
        connect(m_pDialTimer, &QTimer::timeout, this, &CCommandLineCalls::DialWhenRegistered);
        // Polling begins only when the launch has ended; connected after that signal, the timer
        // would never start.
        connect(m_pDelegate, &CAppDelegate::launchEnded, this, [this] { m_pDialTimer->start(nDIAL_POLL_MS); });
    }
    // The controller must already exist here, since this is the only place where answering is
    // connected.
    if (m_stOptions.bAnswer && m_pDelegate->CallController() != nullptr)
    {
        // Queued: the accept changes the screen it is called from.
        connect(m_pDelegate->CallController(), &CCallController::changed, this, &CCommandLineCalls::AnswerRinging,
                Qt::QueuedConnection);
    }
    if (!bWindow)
    {
        CNotificationDialog& rDialog = CNotificationDialog::instance();
        // Told, then gone: an alert nobody can answer would hold back every later one.
        connect(&rDialog, &CNotificationDialog::shown, this, [&rDialog] {
            fprintf(stderr, "kavelo-vumo: %s: %s\n", rDialog.Title().toUtf8().constData(),
                    rDialog.Message().toUtf8().constData());
            rDialog.alertViewCancel();
        });
    }
}

CCommandLineCalls::~CCommandLineCalls()
{
    // Set only once the device was really installed, so a run without one leaves the sound layer
    // alone.
    if (m_pDevice != nullptr)
    {
        platform::CAudioComponent::Install(nullptr);
    }
}

bool CCommandLineCalls::InstallSoundDevice(std::string& rstrError)
{
    if (m_stOptions.strMicrophone.empty() && m_stOptions.strLoudspeaker.empty() && !m_stOptions.bRoomEcho)
    {
        return true;
    }
    // Held locally until every option has been applied: a failure below returns with m_pDevice
    // still null and nothing installed.
    std::shared_ptr<platform::CSimulatedAudioDevice> pDevice = platform::CSimulatedAudioDevice::Create(
        dDEVICE_HZ, uDEVICE_FRAMES, platform::CSimulatedAudioDevice::eMODE_PACED);
    // Parse has refused malformed tones, so 0 here means a file name or no microphone option.
    const double dToneHz = ToneOf(m_stOptions.strMicrophone);
    if (dToneHz > 0.0)
    {
        pDevice->SetInputTone(dToneHz, dTONE_PEAK);
    }
    else if (!m_stOptions.strMicrophone.empty())
    {
        platform::SWavAudio stAudio;
        // The samples are not resampled: a file at another rate is refused, as is one without
        // samples, which would leave nothing to repeat.
        if (!platform::CWavFile::Read(m_stOptions.strMicrophone, stAudio) || stAudio.uRate != uint32_t(dDEVICE_HZ) ||
            stAudio.vecSamples.empty())
        {
            rstrError = "--microphone: " + m_stOptions.strMicrophone + " is not a 16-bit mono WAV file at 16 kHz";
            return false;
        }
        pDevice->SetInputSamples(std::move(stAudio.vecSamples), true);
    }
    if (!m_stOptions.strLoudspeaker.empty() && !pDevice->SetOutputWav(m_stOptions.strLoudspeaker))
    {
        rstrError = "--loudspeaker: cannot write " + m_stOptions.strLoudspeaker;
        return false;
    }
    // A small room: 60 ms from the loudspeaker, 150 ms to fall 60 dB, the echo as loud as played.
    if (m_stOptions.bRoomEcho && !pDevice->SetRoomEcho(60.0, 150.0, 0.0))
    {
        rstrError = "--room-echo: no memory for the room";
        return false;
    }
    m_pDevice = std::move(pDevice);
    platform::CAudioComponent::Install(m_pDevice);
    return true;
}

void CCommandLineCalls::DialWhenRegistered()
{
    // The registration is told before the calls hear of the network: both, or the call is
    // refused as placed without one.
    CZevClientManager* pFacade = m_pDelegate->Facade();
    // Returning leaves the timer running, so the test is repeated 100 ms later. A facade or call
    // manager that is still null just counts as not ready.
    if (m_pDelegate->RegistrationState() != CEngineBridge::eREG_REGISTERED || pFacade == nullptr ||
        pFacade->GetCallManager() == nullptr || !pFacade->GetCallManager()->IsSipNetworkUp())
    {
        return;
    }
    // Stopped before dialling, so a registration that is lost and comes back does not dial the
    // number again.
    m_pDialTimer->stop();
    CKavelovumoManager::instance().dial(QString::fromStdString(m_stOptions.strDial));
}

void CCommandLineCalls::AnswerRinging()
{
    CCallController* pScreen = m_pDelegate->CallController();
    void* pCall = pScreen->Call(pScreen->CurrentCall()).opqCallId;
    // The controller's change signal can come many times during one call. The id of the last
    // answered call is compared, so a call still showing as incoming is accepted once.
    if (!pScreen->IncomingFooterVisible() || pCall == nullptr || pCall == m_pAnswered)
    {
        return;
    }
    // Remembered before accepting, because the accept changes the screen and can bring this
    // handler back for the same call.
    m_pAnswered = pCall;
    QVLog("[CommandLineCalls] answering %p", pCall);
    pScreen->acceptButtonPressed();
}
