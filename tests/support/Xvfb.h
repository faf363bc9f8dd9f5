// Test and bench support: an X server in memory (Xvfb) on a display number it picks itself, with
// a screen of the given size; ended with the object.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace test_support
{
class CXvfb
{
public:
    CXvfb() = default;
    CXvfb(const CXvfb&) = delete;
    CXvfb& operator=(const CXvfb&) = delete;
    ~CXvfb()
    {
        if (m_nPid > 0)
        {
            kill(m_nPid, SIGKILL);
            waitpid(m_nPid, nullptr, 0);
        }
    }
    static bool Installed() { return system("command -v Xvfb > /dev/null 2>&1") == 0; }

    // False when it did not come up within 10 s.
    bool Start(int nWidth, int nHeight)
    {
        int anPipe[2];
        if (pipe(anPipe) != 0)
        {
            return false;
        }
        m_nPid = fork();
        if (m_nPid == 0)
        {
            close(anPipe[0]);
            dup2(anPipe[1], 3);
            const int nNull = open("/dev/null", O_WRONLY);
            dup2(nNull, 1);
            dup2(nNull, 2);
            const std::string strScreen = std::to_string(nWidth) + "x" + std::to_string(nHeight) + "x24";
            execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", strScreen.c_str(), "-nolisten", "tcp", "-noreset",
                   static_cast<char*>(nullptr));
            _exit(127);
        }
        close(anPipe[1]);
        std::string strNumber;
        pollfd stPoll = {anPipe[0], POLLIN, 0};
        char c = 0;
        while (poll(&stPoll, 1, 10000) == 1 && read(anPipe[0], &c, 1) == 1 && c != '\n')
        {
            strNumber += c;
        }
        close(anPipe[0]);
        m_strDisplay = ":" + strNumber;
        return m_nPid > 0 && !strNumber.empty();
    }
    const std::string& Display() const { return m_strDisplay; }

private:
    pid_t m_nPid = -1;
    std::string m_strDisplay;
};
}  // namespace test_support
