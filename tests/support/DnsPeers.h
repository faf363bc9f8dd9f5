// Test support: real DNS peers on 127.0.0.1 for the tests that resolve names: dnsmasq serving
// the test zone (tests/data/dns/dnsmasq.conf), and the scripted responder
// (tests/data/dns/responder.py) that logs every query and answers as told. Each is a child
// process, stopped (and waited for) by its destructor.
#pragma once

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/LoopbackPort.h"
#include "support/TestFiles.h"

namespace test_support
{
// A child process with its standard input and output on pipes.
class CPeerProcess
{
public:
    CPeerProcess() = default;
    CPeerProcess(const CPeerProcess&) = delete;
    CPeerProcess& operator=(const CPeerProcess&) = delete;
    ~CPeerProcess() { Stop(); }

    // bQuietErrors sends the child's error output to /dev/null.
    bool Start(const std::vector<std::string>& rvecArguments, bool bQuietErrors = false)
    {
        int anIn[2];
        int anOut[2];
        if (pipe2(anIn, O_CLOEXEC) != 0 || pipe2(anOut, O_CLOEXEC) != 0)
        {
            return false;
        }
        std::vector<char*> vecArgv;
        for (const std::string& rstr : rvecArguments)
        {
            vecArgv.push_back(const_cast<char*>(rstr.c_str()));
        }
        vecArgv.push_back(nullptr);
        const pid_t parent = getpid();
        m_pid = fork();
        if (m_pid == 0)
        {
            // Only async-signal-safe calls until exec. The child dies with the test binary, so a
            // crashed test leaves no server behind.
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (getppid() != parent)
            {
                _exit(127);
            }
            dup2(anIn[0], 0);
            dup2(anOut[1], 1);
            if (bQuietErrors)
            {
                const int nNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
                if (nNull >= 0)
                {
                    dup2(nNull, 2);
                }
            }
            execv(vecArgv[0], vecArgv.data());
            _exit(127);
        }
        const int nError = m_pid < 0 ? errno : 0;
        close(anIn[0]);
        close(anOut[1]);
        m_nIn = anIn[1];
        m_nOut = anOut[0];
        if (nError != 0)
        {
            m_pid = -1;
            return false;
        }
        return true;
    }

    // One line of the child's output, waiting at most uTimeoutMs of real time.
    std::optional<std::string> ReadLine(unsigned uTimeoutMs = 15000)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(uTimeoutMs);
        for (;;)
        {
            const size_t uEnd = m_strBuffer.find('\n');
            if (uEnd != std::string::npos)
            {
                std::string strLine = m_strBuffer.substr(0, uEnd);
                m_strBuffer.erase(0, uEnd + 1);
                return strLine;
            }
            const auto remaining =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (remaining.count() <= 0 || m_nOut < 0)
            {
                return std::nullopt;
            }
            pollfd stPoll{m_nOut, POLLIN, 0};
            if (poll(&stPoll, 1, static_cast<int>(remaining.count())) <= 0)
            {
                continue;
            }
            char acChunk[4096];
            const ssize_t nRead = read(m_nOut, acChunk, sizeof(acChunk));
            if (nRead <= 0)
            {
                return std::nullopt;
            }
            m_strBuffer.append(acChunk, static_cast<size_t>(nRead));
        }
    }

    void WriteLine(const std::string& rstrLine)
    {
        const std::string strData = rstrLine + "\n";
        if (m_nIn >= 0 && write(m_nIn, strData.data(), strData.size()) < 0)
        {
            close(m_nIn);
            m_nIn = -1;
        }
    }

    void Stop()
    {
        if (m_pid > 0)
        {
            kill(m_pid, SIGTERM);
            int nStatus = 0;
            waitpid(m_pid, &nStatus, 0);
            m_pid = -1;
        }
        if (m_nIn >= 0)
        {
            close(m_nIn);
            m_nIn = -1;
        }
        if (m_nOut >= 0)
        {
            close(m_nOut);
            m_nOut = -1;
        }
    }

    bool IsRunning() { return m_pid > 0 && waitpid(m_pid, nullptr, WNOHANG) == 0; }

private:
    pid_t m_pid = -1;
    int m_nIn = -1;
    int m_nOut = -1;
    std::string m_strBuffer;
};

// One query as the responder logged it.
struct SLoggedQuery
{
    unsigned uSourcePort = 0;
    unsigned uId = 0;
    std::string strName;
    unsigned uType = 0;
    std::vector<uint8_t> vecBytes;
    // Came over a TCP connection rather than as a datagram.
    bool bTcp = false;
};

class CResponder
{
public:
    explicit CResponder(const std::string& rstrMode)
    {
        const std::string strScript = std::string(KV_TEST_DATA) + "/dns/responder.py";
        m_bStarted = HasDataFile(strScript) && m_process.Start({"/usr/bin/python3", strScript, rstrMode});
        const std::optional<std::string> strLine = m_bStarted ? m_process.ReadLine(10000) : std::nullopt;
        if (strLine && strLine->rfind("PORT ", 0) == 0)
        {
            m_uPort = static_cast<uint16_t>(std::stoi(strLine->substr(5)));
        }
    }
    ~CResponder()
    {
        m_process.WriteLine("quit");
        m_process.Stop();
    }

    bool IsReady() const { return m_uPort != 0; }
    uint16_t GetPort() const { return m_uPort; }

    // The next query received, waiting at most uTimeoutMs of real time.
    std::optional<SLoggedQuery> NextQuery(unsigned uTimeoutMs = 15000)
    {
        const std::optional<std::string> strLine = m_process.ReadLine(uTimeoutMs);
        if (!strLine || strLine->rfind("Q ", 0) != 0)
        {
            return std::nullopt;
        }
        std::istringstream stream(strLine->substr(2));
        SLoggedQuery query;
        std::string strHex;
        std::string strTransport;
        stream >> query.uSourcePort >> query.uId >> query.strName >> query.uType >> strHex >> strTransport;
        query.bTcp = strTransport == "tcp";
        for (size_t u = 0; u + 1 < strHex.size(); u += 2)
        {
            query.vecBytes.push_back(static_cast<uint8_t>(std::stoi(strHex.substr(u, 2), nullptr, 16)));
        }
        return query;
    }
    // True when no query comes within uTimeoutMs of real time.
    bool Quiet(unsigned uTimeoutMs = 300) { return !m_process.ReadLine(uTimeoutMs).has_value(); }

    void AnswerLast(const std::string& rstrAddress) { m_process.WriteLine("answer-last " + rstrAddress); }
    // Every query not yet answered this way.
    void AnswerAll(const std::string& rstrAddress) { m_process.WriteLine("answer-all " + rstrAddress); }

private:
    CPeerProcess m_process;
    bool m_bStarted = false;
    uint16_t m_uPort = 0;
};

// A standard A query for name, sent from a plain socket; true when an answer came back within
// uTimeoutMs of real time.
inline bool AnswersOn(uint16_t uPort, const std::string& rstrName, unsigned uTimeoutMs)
{
    std::vector<uint8_t> vecQuery = {0x51, 0x51, 0x01, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    size_t uStart = 0;
    while (uStart <= rstrName.size())
    {
        size_t uEnd = rstrName.find('.', uStart);
        if (uEnd == std::string::npos)
        {
            uEnd = rstrName.size();
        }
        if (uEnd > uStart)
        {
            vecQuery.push_back(static_cast<uint8_t>(uEnd - uStart));
            vecQuery.insert(vecQuery.end(), rstrName.begin() + static_cast<long>(uStart),
                            rstrName.begin() + static_cast<long>(uEnd));
        }
        uStart = uEnd + 1;
    }
    vecQuery.insert(vecQuery.end(), {0x00, 0x00, 0x01, 0x00, 0x01});
    const int nSocket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in stServer{};
    stServer.sin_family = AF_INET;
    stServer.sin_port = htons(uPort);
    stServer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool bAnswered = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(uTimeoutMs);
    while (!bAnswered && std::chrono::steady_clock::now() < deadline)
    {
        sendto(nSocket, vecQuery.data(), vecQuery.size(), 0, reinterpret_cast<sockaddr*>(&stServer), sizeof(stServer));
        pollfd stPoll{nSocket, POLLIN, 0};
        if (poll(&stPoll, 1, 100) > 0)
        {
            uint8_t auBuffer[512];
            bAnswered = recv(nSocket, auBuffer, sizeof(auBuffer), 0) >= 12;
        }
    }
    close(nSocket);
    return bAnswered;
}

class CDnsmasq
{
public:
    // rstrExtraConf: a further configuration file read after the shared zone (records a test
    // writes with the ports it holds), or empty. uFixedPort: the port to serve on instead of a
    // free one (53 inside a network namespace of the test's own, where the resolver looks).
    explicit CDnsmasq(const std::string& rstrExtraConf = std::string(), uint16_t uFixedPort = 0)
    {
        if (!HasDataFile(std::string(KV_TEST_DATA) + "/dns/guard.py") ||
            !HasDataFile(std::string(KV_TEST_DATA) + "/dns/dnsmasq.conf"))
        {
            return;
        }
        for (unsigned uTry = 0; uTry < 5 && m_uPort == 0; ++uTry)
        {
            // Held until dnsmasq, which binds with SO_REUSEADDR, answers on it.
            const CLoopbackPort port;
            const uint16_t uPort = uFixedPort != 0 ? uFixedPort : port.GetPort();
            CPeerProcess* pProcess = new CPeerProcess();
            // The guard stops dnsmasq when this process ends, however it ends.
            std::vector<std::string> vecArguments = {"/usr/bin/python3", std::string(KV_TEST_DATA) + "/dns/guard.py",
                                                     "/usr/sbin/dnsmasq", "--port=" + std::to_string(uPort),
                                                     "--listen-address=127.0.0.1", "--bind-interfaces", "--no-resolv",
                                                     "--no-hosts", "--keep-in-foreground",
                                                     // Empty: no change of user or group, which
                                                     // "unshare -r" would refuse (no setgroups).
                                                     "--user=", "--group=", "--pid-file=", "--log-facility=-",
                                                     "--conf-file=" + std::string(KV_TEST_DATA) + "/dns/dnsmasq.conf"};
            if (!rstrExtraConf.empty())
            {
                vecArguments.push_back("--conf-file=" + rstrExtraConf);
            }
            const bool bStarted = pProcess->Start(vecArguments, true);
            if (bStarted && AnswersOn(uPort, "sip1.test.kv", 5000))
            {
                m_pProcess = pProcess;
                m_uPort = uPort;
            }
            else
            {
                delete pProcess;
            }
        }
    }
    ~CDnsmasq() { delete m_pProcess; }

    bool IsReady() const { return m_uPort != 0; }
    uint16_t GetPort() const { return m_uPort; }

private:
    CPeerProcess* m_pProcess = nullptr;
    uint16_t m_uPort = 0;
};
}  // namespace test_support
