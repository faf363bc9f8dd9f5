// The program's real window on an X server in memory (Xvfb), driven with xdotool as a person
// would: the wizard's manual road to an account at Kamailio on 127.0.0.1 (its alert closed by Esc
// on the way), a number clicked and typed on the dial pad and dialled by Enter to a SIPp answerer,
// the call held with its held icon drawn, a digit of the in-call dial pad that reaches the
// answerer's media port as an RTP event, the hang-up, and the call in Recents. Each step's screen is saved as a PNG
// in the build's test output folder.
#include <gtest/gtest.h>

#include <QImage>

#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ProgramProcess.h"
#include "ZevEngine/Config/CZezuzSettings.h"
#include "support/CommandOutput.h"
#include "support/KamailioRegistrar.h"
#include "support/LoopbackPort.h"
#include "support/SippProcess.h"
#include "support/WaitUntil.h"
#include "support/Xvfb.h"

#ifndef KV_PROGRAM
#define KV_PROGRAM ""
#endif
#ifndef KV_TEST_OUTPUT
#define KV_TEST_OUTPUT "."
#endif

using shell_test::CProgramProcess;
using shell_test::ReadWholeFile;

namespace
{
// The window's own size: the screen is made to match, so a point of the window is a point of
// the screen.
constexpr int nWIDTH = 360;
constexpr int nHEIGHT = 640;
// The telephone-event payload type of a new account, which the answerer takes as offered, and
// the digit sent.
constexpr int nEVENT_PT = 125;
constexpr int nDIGIT = 5;

// The RTP the program sends to the answerer's media address, read as it comes: a socket left
// unread for the seconds a loaded machine takes between the answer and the key fills its receive
// buffer with audio, and the kernel drops the event packets that follow.
class CMediaSink
{
public:
    CMediaSink()
    {
        m_nFd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in st{};
        st.sin_family = AF_INET;
        st.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t uLength = sizeof(st);
        if (m_nFd >= 0 && bind(m_nFd, reinterpret_cast<sockaddr*>(&st), sizeof(st)) == 0 &&
            getsockname(m_nFd, reinterpret_cast<sockaddr*>(&st), &uLength) == 0)
        {
            m_uPort = ntohs(st.sin_port);
            m_thread = std::thread([this] { Read(); });
        }
    }
    ~CMediaSink()
    {
        m_bStop = true;
        if (m_thread.joinable())
        {
            m_thread.join();
        }
        if (m_nFd >= 0)
        {
            close(m_nFd);
        }
    }
    uint16_t Port() const { return m_uPort; }
    // Whether an event of the digit with its end bit has come.
    bool DigitEnded(int nDigit)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_setEnded.count(nDigit) != 0;
    }
    // The payload type and size of each packet read, for a failure's message.
    std::string Seen()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::string str;
        for (const auto& [rstrKind, nCount] : m_mapSeen)
        {
            str += " " + rstrKind + " x" + std::to_string(nCount);
        }
        return str;
    }

private:
    void Read()
    {
        uint8_t au[1500];
        while (!m_bStop)
        {
            pollfd stPoll = {m_nFd, POLLIN, 0};
            if (poll(&stPoll, 1, 50) != 1)
            {
                continue;
            }
            ssize_t nRead = 0;
            while ((nRead = recv(m_nFd, au, sizeof(au), 0)) > 0)
            {
                Note(au, static_cast<size_t>(nRead));
            }
        }
    }
    // An event is 4 payload bytes under the event type, the event code the first byte and the
    // end bit the top one of the second (RFC 4733).
    void Note(const uint8_t* pu, size_t uRead)
    {
        const size_t uHeader = 12 + 4 * size_t(pu[0] & 0x0F);
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_mapSeen[std::to_string(pu[1] & 0x7F) + "/" + std::to_string(uRead)];
        if (uRead == uHeader + 4 && (pu[1] & 0x7F) == nEVENT_PT && (pu[uHeader + 1] & 0x80) != 0)
        {
            m_setEnded.insert(pu[uHeader]);
        }
    }

    int m_nFd = -1;
    uint16_t m_uPort = 0;
    std::atomic<bool> m_bStop{false};
    std::thread m_thread;
    std::mutex m_mutex;
    std::set<int> m_setEnded;
    std::map<std::string, int> m_mapSeen;
};

class ProgramWindow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (std::string(KV_PROGRAM).empty())
        {
            GTEST_SKIP() << "the program is missing";
        }
        if (!test_support::CXvfb::Installed() ||
            system("command -v xdotool > /dev/null && command -v import > /dev/null") != 0 ||
            !CKamailioRegistrar::Installed() || !test_support::CSippProcess::Installed())
        {
            GTEST_SKIP() << "Xvfb, xdotool, ImageMagick, kamailio or sipp is missing";
        }
        m_strShots = std::string(KV_TEST_OUTPUT) + "/ProgramWindow/";
        system(("rm -rf " + m_strShots + " && mkdir -p " + m_strShots).c_str());
    }
    void TearDown() override
    {
        // Whatever happened: SIPp, the program and the display go.
        m_answerer.Kill();
    }

    // Settings with no account (the wizard opens), the interface log on, and the provider list
    // asked of a closed port on this machine.
    void WriteSettings()
    {
        CZezuzSettings settings;
        const CString strDir(m_program.Folder().c_str());
        ASSERT_EQ(resS_OK,
                  settings.InitializeSettings(strDir, strDir + "ZurezadeSettings.xml", strDir + "TraceSettings.xml",
                                              CString("kavelophone.enc"), strDir + "Application_Settings.enc", true));
        settings.SetProvisioningHost(CString("127.0.0.1"));
        EXPECT_EQ(resS_OK, settings.SetTraceNodeState(CString("/Q7KZevClient/Classes"), true));
        ASSERT_EQ(resS_OK, settings.SaveSettings());
    }

    bool X(const std::string& rstrCommand)
    {
        return system(("DISPLAY=" + m_xvfb.Display() + " xdotool " + rstrCommand + " > /dev/null 2>&1").c_str()) == 0;
    }
    // A press and release of the left button at the window's point, as a finger would.
    void Click(int nX, int nY)
    {
        EXPECT_TRUE(X("mousemove " + std::to_string(nX) + " " + std::to_string(nY) + " click 1"));
        // The screens answer a press and release in a frame or two.
        usleep(300 * 1000);
    }
    // A digest of the window's pixels as they are now.
    std::string Frame()
    {
        return test_support::CommandOutput("export DISPLAY=" + m_xvfb.Display() +
                                           "; import -window \"$(xdotool search --onlyvisible --name '^Kavelo-vumo$' "
                                           "| head -1)\" -depth 8 rgb:- 2>/dev/null | md5sum");
    }
    // Until the window shows something other than rstrBefore (if given) and holds still: a page's
    // slide has ended, however long a loaded machine takes to draw it. Ten seconds at most.
    void Settle(const std::string& rstrBefore = std::string())
    {
        std::string strLast;
        for (int i = 0; i < 100; ++i)
        {
            const std::string strNow = Frame();
            if (strNow == strLast && strNow != rstrBefore)
            {
                return;
            }
            strLast = strNow;
            usleep(100 * 1000);
        }
        ADD_FAILURE() << "the window did not settle";
    }
    // A click that brings another page: its slide in ends before the next press.
    void ClickAndSettle(int nX, int nY)
    {
        const std::string strBefore = Frame();
        Click(nX, nY);
        Settle(strBefore);
    }
    void Type(const std::string& rstrText)
    {
        EXPECT_TRUE(X("type --delay 30 '" + rstrText + "'"));
        usleep(200 * 1000);
    }
    // The file's path.
    std::string Shot(const std::string& rstrName)
    {
        return Capture(m_strShots + std::to_string(++m_nShot) + "-" + rstrName + ".png");
    }
    // Until the tab bar stands as in rstrShot again (a call screen has gone), then settled.
    void WaitForTheTabBarOf(const std::string& rstrShot)
    {
        const std::string strNow = m_strShots + "now.png";
        EXPECT_TRUE(
            test_support::WaitUntil([&] { return Differing(rstrShot, Capture(strNow), 0, 590, nWIDTH, 50) < 50; }, 20));
        Settle();
    }
    std::string Capture(const std::string& strFile)
    {
        // The window itself: the root of a server without a compositor shows black.
        EXPECT_EQ(0, system(("export DISPLAY=" + m_xvfb.Display() +
                             "; import -window \"$(xdotool search --onlyvisible --name '^Kavelo-vumo$' | head -1)\" " +
                             strFile)
                                .c_str()))
            << strFile;
        return strFile;
    }
    // Pixels that differ between two shots within the rectangle.
    int Differing(const std::string& rstrA, const std::string& rstrB, int nX, int nY, int nW, int nH)
    {
        const std::string strCrop = " -crop " + std::to_string(nW) + "x" + std::to_string(nH) + "+" +
                                    std::to_string(nX) + "+" + std::to_string(nY) + " +repage ";
        const std::string strOut = test_support::CommandOutput(
            "convert " + rstrA + strCrop + rstrB + strCrop +
            "-compose difference -composite -threshold 10% -format '%[fx:int(mean*w*h)]' info:");
        return atoi(strOut.c_str());
    }
    bool Logged(const std::string& rstrText, int nSeconds = CProgramProcess::nSTEP_S)
    {
        return m_program.WaitForLog(rstrText, nSeconds);
    }

    // The steps, one function each: the screens they press may move.
    void WizardManualRoad(uint16_t uRegistrarPort);
    void DialOnTheDialPad(const std::string& rstrNumber);
    void HoldAndResume();
    void OpenInCallDialPadAndPress(int nDigit);
    void HangUp();
    void OpenTab(int nIndex);
    void EditAContactsNumberAndDialIt();

    // Before the program: it is stopped before they are let go.
    std::optional<test_support::CClaimedPorts> m_sipPorts;
    test_support::CXvfb m_xvfb;
    test_support::CLoopbackPort m_port;
    CKamailioRegistrar m_kamailio;
    test_support::CSippProcess m_answerer;
    CProgramProcess m_program{KV_PROGRAM};
    std::string m_strShots;
    int m_nShot = 0;
};

// Welcome's Start, the picker's manual row, the account's user name and password, then its
// server's address and port; the server editor's Done is the account's.
void ProgramWindow::WizardManualRoad(uint16_t uRegistrarPort)
{
    Shot("welcome");
    ClickAndSettle(333, 12);  // Start, at the right of the title bar
    Shot("picker");
    ClickAndSettle(60, 78);  // "Define manually", first under the list's header
    const std::string strEditor = Shot("account-editor");
    // Done with nothing filled in: the alert says what is missing; Esc closes it and leaves the
    // editor where it was.
    ClickAndSettle(333, 12);
    // Left of Done, which the pointer over it changes.
    EXPECT_GT(Differing(strEditor, Shot("missing-information"), 0, 0, 300, nHEIGHT), 5000);
    const std::string strAlert = Frame();
    EXPECT_TRUE(X("key Escape"));
    Settle(strAlert);
    EXPECT_LT(Differing(strEditor, Shot("missing-information-closed"), 0, 0, 300, nHEIGHT), 50);
    Click(180, 123);  // user name
    Type("alice");
    Click(180, 177);  // password
    Type(CKamailioRegistrar::ms_pszPassword);
    Shot("account-filled");
    ClickAndSettle(180, 219);  // Server
    Shot("server-editor");
    Click(270, 75);  // registrar address
    Type("127.0.0.1");
    Click(270, 119);  // registrar port
    EXPECT_TRUE(X("key ctrl+a BackSpace"));
    Type(std::to_string(uRegistrarPort));
    Shot("server-filled");
    ClickAndSettle(333, 12);  // Done
}

// The first digit's key clicked, the others typed on the keyboard with no click on the number
// field, then Enter, the call key.
void ProgramWindow::DialOnTheDialPad(const std::string& rstrNumber)
{
    // The keys 1 to 9 in three rows, then *, 0, #.
    const int nKey = rstrNumber[0] == '0' ? 10 : rstrNumber[0] - '1';
    Click(65 + 114 * (nKey % 3), 148 + 107 * (nKey / 3));
    Type(rstrNumber.substr(1));
    Shot("number");
    const std::string strBefore = Frame();
    EXPECT_TRUE(X("key Return"));
    Settle(strBefore);
}

// The share of its box that the held icon covers, in a shot of the call screen; -1 when no icon
// is found. The icon is the first thing in the held label's colour from the left, before the gap
// to the words "On hold". A character no installed font has is drawn as a blank glyph, an empty
// box whose outline covers a third of it; the drawn icon's two bars cover most of theirs.
double HeldIconCover(const std::string& rstrShot)
{
    const QImage image(QString::fromStdString(rstrShot));
    // The label's warm yellow, dimmed with the held call's view over the dark background: red
    // above blue, unlike the grey and white of everything else on the call screen.
    const auto Held = [&image](int nX, int nY) {
        const QRgb c = image.pixel(nX, nY);
        return qRed(c) > 60 && qRed(c) - qBlue(c) > 20 && qGreen(c) > qBlue(c);
    };
    // Whether the column has any, widening the rows seen to take them in.
    int nTop = image.height();
    int nBottom = -1;
    const auto Column = [&](int nX) {
        bool bAny = false;
        for (int nY = 0; nY < image.height(); ++nY)
        {
            if (Held(nX, nY))
            {
                nTop = std::min(nTop, nY);
                nBottom = std::max(nBottom, nY);
                bAny = true;
            }
        }
        return bAny;
    };
    int nLeft = 0;
    while (nLeft < image.width() && !Column(nLeft))
    {
        ++nLeft;
    }
    // The icon ends where four blank columns begin: the gap between its bars is narrower.
    int nRight = nLeft;
    for (int nX = nLeft + 1, nBlank = 0; nX < image.width() && nBlank < 4; ++nX)
    {
        nBlank = Column(nX) ? 0 : nBlank + 1;
        nRight = nBlank == 0 ? nX : nRight;
    }
    if (nLeft >= image.width())
    {
        return -1.0;
    }
    int nCovered = 0;
    for (int nX = nLeft; nX <= nRight; ++nX)
    {
        for (int nY = nTop; nY <= nBottom; ++nY)
        {
            nCovered += Held(nX, nY) ? 1 : 0;
        }
    }
    return double(nCovered) / ((nRight - nLeft + 1) * (nBottom - nTop + 1));
}

// Hold, the middle of the function buttons' second row: the held call shows its icon, drawn;
// again, and the call is resumed.
void ProgramWindow::HoldAndResume()
{
    ClickAndSettle(180, 356);
    const std::string strHeld = Shot("held");
    EXPECT_GT(HeldIconCover(strHeld), 0.55) << "the held icon is drawn, not an empty box: " << strHeld;
    ClickAndSettle(180, 356);
}

// The call screen's keypad button, then the digit's key.
void ProgramWindow::OpenInCallDialPadAndPress(int nDigit)
{
    ClickAndSettle(180, 284);  // Keypad, the middle of the function buttons' first row
    Shot("in-call-dial-pad");
    const int nKey = nDigit == 0 ? 10 : nDigit - 1;
    // Held as a finger holds a key; the key sends its digit, a whole event of fixed length, on
    // release.
    EXPECT_TRUE(X("mousemove " + std::to_string(102 + 78 * (nKey % 3)) + " " + std::to_string(239 + 54 * (nKey / 3)) +
                  " mousedown 1 sleep 0.25 mouseup 1"));
    usleep(300 * 1000);
    Click(226, 611);  // Hide: the function buttons and the one end button again
}

void ProgramWindow::HangUp()
{
    Click(180, 611);  // the end button of the footer
}

void ProgramWindow::OpenTab(int nIndex)
{
    ClickAndSettle(36 + 71 * nIndex, 615);  // Recents, Contacts, Dial, Voicemail, More
}

// The Contacts tab's first person, Edit, the first number replaced, Done, then the number tapped.
void ProgramWindow::EditAContactsNumberAndDialIt()
{
    OpenTab(1);
    Shot("contacts");
    ClickAndSettle(180, 74);  // the first person, under the title bar and the search field
    Shot("contact-card");
    ClickAndSettle(333, 12);  // Edit, at the right of the title bar
    Click(230, 120);          // the first number's field, right of its label, under the picture and name
    EXPECT_TRUE(X("key ctrl+a BackSpace"));
    Type("201");
    Shot("contact-editing");
    ClickAndSettle(333, 12);  // Done
    Shot("contact-saved");
    Click(180, 125);  // the first number: dialled
}
}  // namespace

TEST_F(ProgramWindow, AFirstAccountThroughTheWizardThenACallWithADigitEndsInRecents)
{
    // The wizard's account listens on the default local SIP ports, 5060 to 5070.
    m_sipPorts.emplace(5060, 5070, 600);
    ASSERT_TRUE(m_sipPorts->Held()) << "another test held the default SIP ports for 10 minutes";
    CMediaSink media;
    ASSERT_NE(0, media.Port());
    const std::string strScenario = m_program.Dir() + "/answer-events.xml";
    std::ofstream(strScenario) << test_support::FilledScenario(
        std::string(KV_TEST_DATA) + "/sip/sipp/callscreen-uas-rtp-events.xml",
        {{"@port@", std::to_string(media.Port())}, {"@pt@", std::to_string(nEVENT_PT)}});
    // SIPp's own limit runs from here, through the program's start and the wizard, which a loaded
    // machine under ASan stretches past a minute; the test ends it itself when done.
    ASSERT_TRUE(m_answerer.Start("-sf " + strScenario + " -m 1", "window-answer", 300));
    m_kamailio.SetRealm("127.0.0.1");
    m_kamailio.EnableProxy();
    m_kamailio.SetRelayPort(m_answerer.Port());
    ASSERT_TRUE(m_kamailio.Start(m_program.Dir() + "/kamailio", m_port.GetPort()));
    ASSERT_TRUE(m_xvfb.Start(nWIDTH, nHEIGHT));
    ASSERT_NO_FATAL_FAILURE(WriteSettings());
    // One contact in the address book folder.
    const std::string strContact = m_program.Dir() + "/kavelo-vumo/contacts/ann.vcf";
    ASSERT_EQ(0, system(("mkdir -p " + m_program.Dir() + "/kavelo-vumo/contacts").c_str()));
    std::ofstream(strContact) << "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:Ann Example\r\nTEL;TYPE=cell:555 0100\r\n"
                                 "EMAIL:ann@example.org\r\nEND:VCARD\r\n";
    // Drawn in software, as on a machine without a graphics driver; no session bus (libdbus would
    // start one for the display, which outlives the test). The X keyboard library reads
    // its server's unterminated names with strndup, within their length: past what ASan's strict
    // string checks allow, so those are off for this run.
    // A simulated sound device: a machine without one would hold the call screen under its alert.
    ASSERT_NO_FATAL_FAILURE(
        m_program.Start({"--microphone=tone:600", "--loudspeaker=" + m_program.Dir() + "/heard.wav"},
                        {"DISPLAY=" + m_xvfb.Display(), "QT_QPA_PLATFORM=xcb", "QT_QUICK_BACKEND=software",
                         "DBUS_SESSION_BUS_ADDRESS=unix:path=" + m_program.Dir() + "/no-bus",
                         "ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=0"},
                        false));
    ASSERT_TRUE(Logged("[main] window 360x640 shown")) << m_program.All();
    ASSERT_TRUE(Logged("showConfigurationWizard")) << m_program.All();
    Settle();

    ASSERT_NO_FATAL_FAILURE(WizardManualRoad(m_port.GetPort()));
    ASSERT_TRUE(m_program.Registered()) << m_program.All();
    Settle();
    const std::string strRegistered = Shot("registered");
    OpenTab(0);
    const std::string strEmpty = Shot("recents-empty");
    OpenTab(2);
    DialOnTheDialPad("200");
    ASSERT_TRUE(Logged("[KavelovumoManager::callEstablished:")) << m_program.All() << m_answerer.Messages();
    Shot("established");
    HoldAndResume();
    OpenInCallDialPadAndPress(nDIGIT);
    EXPECT_TRUE(test_support::WaitUntil([&] { return media.DigitEnded(nDIGIT); }, 10))
        << media.Seen() << m_program.All() << ReadWholeFile(m_program.Folder() + "ZurezadeSettings.xml");
    Shot("digit-sent");
    HangUp();
    EXPECT_TRUE(m_answerer.Passed(CProgramProcess::nSTEP_S)) << m_answerer.Messages();
    WaitForTheTabBarOf(strRegistered);
    Shot("ended");
    OpenTab(0);
    // The first row of the list, under the filter buttons, holds the call now.
    EXPECT_GT(Differing(strEmpty, Shot("recents"), 0, 40, nWIDTH, 60), 200);

    // A contact edited in its card is dialled from it with its new number and its name.
    ASSERT_NO_FATAL_FAILURE(EditAContactsNumberAndDialIt());
    EXPECT_TRUE(Logged("dial:201 image: name:Ann Example isSipUri:0")) << m_program.All();
    EXPECT_NE(std::string::npos, ReadWholeFile(strContact).find("TEL;TYPE=cell:201\r\n"));
    Shot("contact-dialled");
    HangUp();
    WaitForTheTabBarOf(strRegistered);
    EXPECT_EQ(0, m_program.Stop()) << m_program.Err();
    EXPECT_EQ("", shell_test::QmlWarningLines(m_program.Err()));
}

// The first sight of the window, taken as soon as it is on screen, is the splash's colour, never
// the black of a window whose first frame is still to come.
TEST_F(ProgramWindow, TheFirstShotOfTheWindowIsTheSplashNotBlack)
{
    ASSERT_TRUE(m_xvfb.Start(nWIDTH, nHEIGHT));
    ASSERT_NO_FATAL_FAILURE(WriteSettings());
    ASSERT_NO_FATAL_FAILURE(
        m_program.Start({},
                        {"DISPLAY=" + m_xvfb.Display(), "QT_QPA_PLATFORM=xcb", "QT_QUICK_BACKEND=software",
                         "DBUS_SESSION_BUS_ADDRESS=unix:path=" + m_program.Dir() + "/no-bus",
                         "ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=0"},
                        false));
    const std::string strFind = "DISPLAY=" + m_xvfb.Display() + " xdotool search --onlyvisible --name '^Kavelo-vumo$'";
    ASSERT_TRUE(test_support::WaitUntil([&] { return !test_support::CommandOutput(strFind + " 2>/dev/null").empty(); },
                                        CProgramProcess::nSTEP_S * 3))
        << m_program.All();
    const std::string strFirst = Shot("first");
    const std::string strMean =
        test_support::CommandOutput("convert " + strFirst + " -colorspace Gray -format '%[fx:mean]' info:");
    // The splash's blue is about 0.3 in grey; black is 0.
    EXPECT_GT(atof(strMean.c_str()), 0.15) << strFirst << "\n" << m_program.All();
    ASSERT_TRUE(Logged("[main] window 360x640 shown")) << m_program.All();
}
