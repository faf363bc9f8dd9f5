// The desktop entry built beside the program: valid for the desktop's tools, the handler of every
// URL scheme the program takes, and its command line, run as the desktop runs it for a link,
// gives the link to the program, which hands it to the one already running.
#include <gtest/gtest.h>

#include <QProcess>
#include <fstream>
#include <set>
#include <sstream>

#include "ScreensTestSupport.h"
#include "app/Screens/CUrlHandover.h"
#include "app/Screens/CallUrl.h"
#include "app/Shell/ShellTestSupport.h"
#include "platform/ui/CBundle.h"
#include "support/WaitUntil.h"

namespace
{
// The value of a key of the [Desktop Entry] group.
std::string EntryValue(const std::string& rstrKey)
{
    std::ifstream in(KV_DESKTOP_FILE);
    std::string strLine;
    bool bInGroup = false;
    while (std::getline(in, strLine))
    {
        if (!strLine.empty() && strLine[0] == '[')
        {
            bInGroup = strLine == "[Desktop Entry]";
        }
        else if (bInGroup && strLine.rfind(rstrKey + "=", 0) == 0)
        {
            return strLine.substr(rstrKey.size() + 1);
        }
    }
    return std::string();
}

// The Exec line's arguments with the field code %u replaced by the link, as the desktop does
// (the line holds no quoting).
QStringList ExecArguments(const std::string& rstrLink)
{
    QStringList lst;
    std::istringstream in(EntryValue("Exec"));
    std::string strWord;
    while (in >> strWord)
    {
        lst << QString::fromStdString(strWord == "%u" ? rstrLink : strWord);
    }
    return lst;
}
}  // namespace

TEST(DesktopEntry, IsValidAndHandlesEverySchemeOfTheProgram)
{
    QProcess validate;
    validate.start(QStringLiteral("desktop-file-validate"), {QStringLiteral(KV_DESKTOP_FILE)});
    ASSERT_TRUE(validate.waitForFinished(30000));
    EXPECT_EQ(0, validate.exitCode()) << validate.readAllStandardOutput().toStdString();
    EXPECT_TRUE(validate.readAllStandardOutput().isEmpty());

    std::set<std::string> setWanted;
    for (const platform::ui::CBundle::SUrlType& rType : platform::ui::CBundle::UrlTypes())
    {
        for (const std::string& rstrScheme : rType.vecSchemes)
        {
            setWanted.insert("x-scheme-handler/" + rstrScheme);
        }
    }
    std::set<std::string> setListed;
    std::istringstream in(EntryValue("MimeType"));
    std::string strType;
    while (std::getline(in, strType, ';'))
    {
        setListed.insert(strType);
    }
    EXPECT_EQ(setWanted, setListed);
    const QStringList lstExec = ExecArguments("sip:1");
    ASSERT_EQ(2, lstExec.size());
    EXPECT_EQ(QStringLiteral(KV_PROGRAM), lstExec[0]);
}

TEST(DesktopEntry, ALinkOpenedByTheDesktopReachesTheRunningProgramsDialPad)
{
    screens_test::App();
    shell_test::CTempFolder folder;
    std::vector<std::string> vecReceived;
    CUrlHandover running([&](const std::string& rstrUrl, bool) { vecReceived.push_back(rstrUrl); });
    ASSERT_TRUE(running.Listen(folder.Path() + "/kavelo-vumo.socket"));
    running.LaunchEnded();

    const QStringList lstExec = ExecArguments("sip:%2B123");
    ASSERT_EQ(2, lstExec.size());
    QProcess second;
    second.setProcessEnvironment(screens_test::SecondProgramEnvironment(folder.Path()));
    second.start(lstExec[0], lstExec.mid(1));
    ASSERT_TRUE(second.waitForStarted(60000));
    // The running program's loop turns while the second start waits for its answer.
    ASSERT_TRUE(test_support::WaitUntil(
        [&] {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            return second.state() == QProcess::NotRunning;
        },
        60));
    EXPECT_EQ(QProcess::NormalExit, second.exitStatus());
    EXPECT_EQ(0, second.exitCode()) << "the second start ends once the running program has the link";

    ASSERT_TRUE(test_support::WaitUntil([&] {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        return !vecReceived.empty();
    }));
    ASSERT_EQ(std::vector<std::string>{"sip:%2B123"}, vecReceived);
    const std::optional<QString> number = callurl::DecodeSpecifier(vecReceived[0]);
    ASSERT_TRUE(number.has_value());
    EXPECT_EQ(QStringLiteral("+123"), *number);
}
