// Test support: one SIPp run on UDP 127.0.0.1 at a free port of its own, in a folder of its own
// (kept for a look when the run fails), with its message trace readable while it runs.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/LoopbackPort.h"
#include "support/WaitUntil.h"

namespace test_support
{
class CSippProcess
{
public:
    CSippProcess() = default;
    CSippProcess(const CSippProcess&) = delete;
    CSippProcess& operator=(const CSippProcess&) = delete;
    ~CSippProcess()
    {
        if (m_thread.joinable())
        {
            m_thread.join();
        }
        if (m_bPassed || m_bDiscard)
        {
            system(("rm -rf " + m_strDir).c_str());
        }
    }

    // For a run expected to fail: its folder goes all the same.
    void DiscardFolder() { m_bDiscard = true; }

    static bool Installed() { return system("command -v sipp >/dev/null 2>&1") == 0; }

    // Starts SIPp with the arguments (scenario, -m, -key, remote address ...) and waits until it
    // listens; false when it could not start. Media goes to 127.0.0.1 at MediaPort().
    bool Start(const std::string& rstrArgs, const std::string& rstrName, int nTimeoutS = 20)
    {
        // The free port can be taken by another process before SIPp binds it; SIPp then gives up
        // at once, and a fresh port is tried.
        for (int nAttempt = 0; nAttempt < 3; ++nAttempt)
        {
            if (m_thread.joinable())
            {
                m_thread.join();
            }
            m_uPort = FreePort(SOCK_DGRAM);
            m_uMediaPort = FreeSippMediaPort();
            m_strDir = std::string(::testing::TempDir()) + "/sipp-" + rstrName + "-" + std::to_string(getpid()) + "-" +
                       std::to_string(m_uPort);
            const std::string strCommand =
                "mkdir -p " + m_strDir + " && cd " + m_strDir + " && echo $$ > sipp.pid && exec sipp " + rstrArgs +
                " -t u1 -i 127.0.0.1 -mi 127.0.0.1 -mp " + std::to_string(m_uMediaPort) + " -p " +
                std::to_string(m_uPort) + " -nostdin -timeout " + std::to_string(nTimeoutS) +
                " -timeout_error -trace_err -trace_msg > sipp.out 2>&1";
            m_bDone = false;
            m_thread = std::thread([this, strCommand] {
                m_nStatus = system(strCommand.c_str());
                m_bDone = true;
            });
            // Up once its SIP, audio and video sockets are bound (in that order), under load too.
            if (!WaitUntil(
                    [&] {
                        return m_bDone.load() || (UdpPortTaken(m_uPort) && UdpPortTaken(m_uMediaPort) &&
                                                  UdpPortTaken(static_cast<uint16_t>(m_uMediaPort + 2)));
                    },
                    30) ||
                (m_bDone && !BindFailed()))
            {
                return false;
            }
            // The port in use may be another process's: give SIPp a moment to fail its bind.
            for (int nPoll = 0; nPoll < 20 && !m_bDone; ++nPoll)
            {
                usleep(10000);
            }
            if (!BindFailed())
            {
                return true;  // running, or already through a short scenario
            }
            system(("rm -rf " + m_strDir).c_str());
        }
        return false;
    }

    // Waits for SIPp's end: true when it passed (its folder then goes with this object).
    bool Passed(int nSeconds = 30)
    {
        if (!WaitUntil([&] { return m_bDone.load(); }, nSeconds))
        {
            return false;
        }
        if (m_thread.joinable())
        {
            m_thread.join();
        }
        m_bPassed = WIFEXITED(m_nStatus) && WEXITSTATUS(m_nStatus) == 0;
        return m_bPassed;
    }

    // Ends a SIPp still running (its pid is the shell's that exec'd it), and waits for it.
    void Kill()
    {
        std::ifstream in(m_strDir + "/sipp.pid");
        pid_t nPid = 0;
        if (!m_bDone && in >> nPid && nPid > 0)
        {
            kill(nPid, SIGKILL);
        }
        Wait();
    }

    // Waits for SIPp's end, however long it takes.
    void Wait()
    {
        if (m_thread.joinable())
        {
            m_thread.join();
        }
    }

    // What SIPp sent and received so far.
    std::string Messages() const
    {
        std::string str;
        FILE* pFile = popen(("cat " + m_strDir + "/*_messages.log 2>/dev/null").c_str(), "r");
        if (pFile == nullptr)
        {
            return str;
        }
        char ac[4096];
        size_t uRead = 0;
        while ((uRead = fread(ac, 1, sizeof(ac), pFile)) > 0)
        {
            str.append(ac, uRead);
        }
        pclose(pFile);
        return str;
    }
    // Messages whose start line begins with the text ("SIP/2.0 486", "INFO ").
    size_t MessageCount(const std::string& rstrStart) const
    {
        const std::string strLog = Messages();
        size_t uCount = 0;
        for (size_t uPos = strLog.find("\n" + rstrStart); uPos != std::string::npos;
             uPos = strLog.find("\n" + rstrStart, uPos + 1))
        {
            ++uCount;
        }
        return uCount;
    }

    bool Done() const { return m_bDone; }
    uint16_t Port() const { return m_uPort; }
    uint16_t MediaPort() const { return m_uMediaPort; }
    const std::string& Dir() const { return m_strDir; }

    template <typename F>
    static bool WaitUntil(F&& fnCondition, int nSeconds)
    {
        return test_support::WaitUntil(std::forward<F>(fnCondition), nSeconds);
    }

private:
    bool BindFailed() const
    {
        FILE* pFile = popen(("cat " + m_strDir + "/*_errors.log 2>/dev/null").c_str(), "r");
        if (pFile == nullptr)
        {
            return false;
        }
        std::string str;
        char ac[1024];
        size_t uRead = 0;
        while ((uRead = fread(ac, 1, sizeof(ac), pFile)) > 0)
        {
            str.append(ac, uRead);
        }
        pclose(pFile);
        // Its SIP socket or a media one.
        return str.find("Unable to bind") != std::string::npos;
    }

    uint16_t m_uPort = 0;
    uint16_t m_uMediaPort = 0;
    std::string m_strDir;
    std::thread m_thread;
    std::atomic<bool> m_bDone{false};
    std::atomic<bool> m_bPassed{false};
    bool m_bDiscard = false;
    int m_nStatus = -1;
};
// The text of a scenario file with every "@key@" of the pairs replaced by its value.
inline std::string FilledScenario(const std::string& rstrFile,
                                  const std::vector<std::pair<std::string, std::string>>& rvecKeys)
{
    std::ifstream in(rstrFile, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    std::string str = text.str();
    for (const auto& [rstrKey, rstrValue] : rvecKeys)
    {
        for (size_t u = str.find(rstrKey); u != std::string::npos; u = str.find(rstrKey, u + rstrValue.size()))
        {
            str.replace(u, rstrKey.size(), rstrValue);
        }
    }
    return str;
}
}  // namespace test_support
