// A private session bus for the whole of one test binary (Qt keeps the session bus connection
// it made first), with the fake desktop services on it: a notification server and a tray watcher
// (fake_desktop_services.py), which log what they see to a file.
#pragma once

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#ifndef KV_FAKE_DESKTOP_SERVICES
#define KV_FAKE_DESKTOP_SERVICES KV_TEST_SOURCE_DIR "/fake_desktop_services.py"
#endif

namespace ui_test
{
inline std::string ReadAll(const std::string& rstrPath)
{
    std::ifstream in(rstrPath);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A private session bus and the fake server on it, for the whole of one test binary: Qt keeps the
// session bus connection it made first.
class CPrivateBus
{
public:
    static CPrivateBus& Get()
    {
        static CPrivateBus s_bus;
        return s_bus;
    }
    bool Ready() const { return m_bReady; }
    std::string Log() const { return ReadAll(m_strLog); }
    ~CPrivateBus()
    {
        if (m_nServer > 0)
        {
            kill(m_nServer, SIGTERM);
            waitpid(m_nServer, nullptr, 0);
        }
        if (m_nDaemon > 0)
        {
            kill(m_nDaemon, SIGTERM);
            waitpid(m_nDaemon, nullptr, 0);
        }
        system(("rm -rf " + m_strDir).c_str());
    }

private:
    CPrivateBus()
    {
        if (system("command -v dbus-daemon > /dev/null 2>&1") != 0 ||
            system("/usr/bin/python3 -c 'import dbus, gi' > /dev/null 2>&1") != 0)
        {
            return;
        }
        char szDir[] = "/tmp/kv-bus-XXXXXX";
        m_strDir = mkdtemp(szDir);
        m_strLog = m_strDir + "/server.log";
        const std::string strAddress = "unix:path=" + m_strDir + "/bus";
        m_nDaemon = fork();
        if (m_nDaemon == 0)
        {
            execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--nosyslog",
                   ("--address=" + strAddress).c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        setenv("DBUS_SESSION_BUS_ADDRESS", strAddress.c_str(), 1);
        for (int i = 0; i < 200 && access((m_strDir + "/bus").c_str(), F_OK) != 0; ++i)
        {
            usleep(10000);
        }
        m_nServer = fork();
        if (m_nServer == 0)
        {
            execl("/usr/bin/python3", "python3", KV_FAKE_DESKTOP_SERVICES, m_strLog.c_str(),
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        for (int i = 0; i < 500 && Log().find("ready") == std::string::npos; ++i)
        {
            usleep(10000);
        }
        m_bReady = Log().find("ready") != std::string::npos;
    }
    std::string m_strDir;
    std::string m_strLog;
    pid_t m_nDaemon = 0;
    pid_t m_nServer = 0;
    bool m_bReady = false;
};
}  // namespace ui_test
