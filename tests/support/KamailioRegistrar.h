// Kamailio as a registrar on 127.0.0.1 for tests and benchmarks: usrloc in memory and
// pv_auth_check with one plain password for every user of the realm, challenged with qop auth.
// Free of GoogleTest so a benchmark can start it too.
//
// Kamailio and its workers run in a process group of their own under a keeper: a forked copy of
// the starting process that holds nothing of it but the read end of a pipe. When that pipe closes
// (Stop, the destructor, or the starting process ending however it ends, abort and SIGKILL
// included), the keeper ends the whole group, waits for every member and goes.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

class CKamailioRegistrar
{
public:
    CKamailioRegistrar() = default;
    CKamailioRegistrar(const CKamailioRegistrar&) = delete;
    CKamailioRegistrar& operator=(const CKamailioRegistrar&) = delete;
    ~CKamailioRegistrar() { Stop(); }

    static bool Installed() { return system("command -v kamailio > /dev/null 2>&1") == 0; }

    // Before Start: the shortest expiration granted (shorter ones get 423), and a control socket
    // in the folder for kamcmd ("kamcmd -s unix:<dir>/ctl ...").
    void SetMinExpires(unsigned uSeconds) { m_uMinExpires = uSeconds; }
    void EnableControl() { m_bControl = true; }
    // Before Start: each authenticated REGISTER is written to kamailio.log in the folder as
    // "kv-register contact=<Contact> expires=<Expires> proto=<udp|tcp>" before its binding is saved.
    void EnableRegisterLog() { m_bRegisterLog = true; }
    // The realm challenged in place of ms_pszRealm (an account's own domain, for one).
    void SetRealm(const std::string& rstrRealm) { m_strRealm = rstrRealm; }
    // Before Start: other requests go to the registered user they name, else to 127.0.0.1:uPort
    // (a peer standing for the rest of the network); without it they are answered 404.
    void SetRelayPort(uint16_t uPort) { m_uRelayPort = uPort; }
    // Before Start: a proxy every request of a call passes. It record-routes each dialog and
    // re-INVITE (a user agent may take the route set afresh from a re-INVITE's 2xx), sends
    // in-dialog requests on by their Route or, lacking one (SIPp's own requests), by their request
    // URI, and relays other requests for no registered user to their request URI unless a relay
    // port is set; only those for itself are answered 404.
    void EnableProxy() { m_bProxy = true; }
    // Before Start: each request taken is written to kamailio.log in the folder, in the order taken,
    // as "kv-request <method> <request URI>" (as it arrived).
    void EnableRequestLog() { m_bRequestLog = true; }

    // Writes the configuration under rstrDir and starts Kamailio on UDP and TCP uPort; the caller
    // waits until the port is taken.
    bool Start(const std::string& rstrDir, uint16_t uPort, unsigned uChildren = 1)
    {
        Stop();
        m_strDir = rstrDir;
        if (system(("mkdir -p " + m_strDir).c_str()) != 0)
        {
            return false;
        }
        std::ofstream cfg(m_strDir + "/kamailio.cfg");
        cfg << "#!KAMAILIO\ndebug=1\nlog_stderror=yes\nchildren=" << uChildren << "\ntcp_children=" << uChildren
            << "\nauto_aliases=no\n"
            << "listen=udp:127.0.0.1:" << uPort << "\n"
            << "listen=tcp:127.0.0.1:" << uPort << "\n"
            << "mpath=\"/usr/lib/x86_64-linux-gnu/kamailio/modules/\"\n"
            << "loadmodule \"tm.so\"\nloadmodule \"sl.so\"\nloadmodule \"pv.so\"\nloadmodule \"kex.so\"\n"
            << "loadmodule \"usrloc.so\"\nloadmodule \"registrar.so\"\nloadmodule \"auth.so\"\n"
            << "loadmodule \"textops.so\"\nloadmodule \"siputils.so\"\n"
            << (m_bRegisterLog || m_bRequestLog ? "loadmodule \"xlog.so\"\n" : "")
            << (m_bProxy ? "loadmodule \"rr.so\"\n" : "") << "modparam(\"usrloc\", \"db_mode\", 0)\n"
            << (m_bControl ? "loadmodule \"ctl.so\"\nmodparam(\"ctl\", \"binrpc\", \"unix:" + m_strDir + "/ctl\")\n"
                           : std::string())
            << "modparam(\"registrar\", \"min_expires\", " << m_uMinExpires << ")\n"
            << "modparam(\"registrar\", \"min_expires_mode\", 1)\n"
            << "request_route {\n"
            << (m_bRequestLog ? "  xlog(\"L_WARN\", \"kv-request $rm $ru\\n\");\n" : "")
            << "  if (is_method(\"REGISTER\")) {\n"
            << "    if (!pv_auth_check(\"" << m_strRealm << "\", \"" << ms_pszPassword << "\", \"0\", \"0\")) {\n"
            << "      auth_challenge(\"" << m_strRealm << "\", \"1\");\n      exit;\n    }\n"
            << (m_bRegisterLog
                    ? "    xlog(\"L_WARN\", \"kv-register contact=$ct expires=$hdr(Expires) proto=$pr\\n\");\n"
                    : "")
            << "    if (!save(\"location\")) { sl_reply_error(); }\n    exit;\n  }\n"
            << Relaying() << "}\n";
        cfg.close();
        return Launch();
    }

    // Ends Kamailio's process group and returns once every member of it is gone.
    void Stop()
    {
        m_strDir.clear();
        if (m_nStopFd >= 0)
        {
            close(m_nStopFd);
            m_nStopFd = -1;
        }
        if (m_nKeeper > 0)
        {
            while (waitpid(m_nKeeper, nullptr, 0) < 0 && errno == EINTR)
            {
            }
            m_nKeeper = 0;
        }
        m_nGroup = 0;
    }

    // Kamailio's process id, which is its process group's too; 0 when not started.
    pid_t Group() const { return m_nGroup; }
    const std::string& Dir() const { return m_strDir; }
    // Starts with a control socket for realm 127.0.0.1, relaying to uRelayPort what is not for a
    // registered user, and waits until it listens.
    bool StartRelaying(const std::string& rstrDir, uint16_t uPort, uint16_t uRelayPort)
    {
        SetRealm("127.0.0.1");
        EnableControl();
        SetRelayPort(uRelayPort);
        return Start(rstrDir, uPort) && WaitForControl();
    }
    // After Start with EnableControl: waits up to uMs for the control socket, which Kamailio makes
    // once it listens.
    bool WaitForControl(unsigned uMs = 30000) const
    {
        const std::string strCtl = m_strDir + "/ctl";
        for (unsigned u = 0; u < uMs; u += 10)
        {
            if (access(strCtl.c_str(), F_OK) == 0)
            {
                return true;
            }
            const timespec ts{0, 10 * 1000 * 1000};
            nanosleep(&ts, nullptr);
        }
        return access(strCtl.c_str(), F_OK) == 0;
    }

    static constexpr const char* ms_pszRealm = "kavelo.test";
    // Test peer only; the stack is given H(A1), never this.
    static constexpr const char* ms_pszPassword = "s3cret";

private:
    // The request route after REGISTER.
    std::string Relaying() const
    {
        if (m_uRelayPort == 0 && !m_bProxy)
        {
            return "  sl_send_reply(\"404\", \"Not here\");\n";
        }
        std::string str;
        if (m_bProxy)
        {
            str += "  if (has_totag()) {\n    loose_route();\n    if (is_method(\"INVITE\")) { record_route(); }\n"
                   "    t_relay();\n    exit;\n  }\n";
        }
        str += "  if (is_method(\"CANCEL\")) { if (t_check_trans()) { t_relay(); } exit; }\n";
        if (m_bProxy)
        {
            str += "  loose_route();\n  if (is_method(\"INVITE|SUBSCRIBE|REFER\")) { record_route(); }\n";
        }
        str += "  if (!lookup(\"location\")) { " +
               (m_uRelayPort != 0 ? "$du = \"sip:127.0.0.1:" + std::to_string(m_uRelayPort) + "\";"
                                  : std::string("if (uri == myself) { sl_send_reply(\"404\", \"Not here\"); exit; }")) +
               " }\n  t_relay();\n";
        return str;
    }

    bool Launch()
    {
        const std::string strConfig = m_strDir + "/kamailio.cfg";
        const std::string strLog = m_strDir + "/kamailio.log";
        const char* const apszArgs[] = {"kamailio",       "-DD",  "-E", "-f", strConfig.c_str(), "-Y",
                                        m_strDir.c_str(), nullptr};
        int anStop[2];
        int anGroup[2];
        if (pipe2(anStop, O_CLOEXEC) != 0)
        {
            return false;
        }
        if (pipe2(anGroup, O_CLOEXEC) != 0)
        {
            close(anStop[0]);
            close(anStop[1]);
            return false;
        }
        const pid_t nKeeper = fork();
        if (nKeeper == 0)
        {
            Keep(anStop[0], anGroup[1], apszArgs, strLog.c_str());
        }
        close(anStop[0]);
        close(anGroup[1]);
        pid_t nGroup = 0;
        const bool bStarted = nKeeper > 0 && read(anGroup[0], &nGroup, sizeof(nGroup)) == sizeof(nGroup) && nGroup > 0;
        close(anGroup[0]);
        m_nStopFd = anStop[1];
        m_nKeeper = nKeeper > 0 ? nKeeper : 0;
        m_nGroup = bStarted ? nGroup : 0;
        if (!bStarted)
        {
            Stop();
        }
        return bStarted;
    }

    // The keeper, in the forked copy: only async-signal-safe calls. It starts Kamailio as the
    // leader of a new process group, tells the group through nGroupOut, waits until the pipe of
    // nStop closes, then ends the group: SIGTERM, a second for Kamailio to stop its workers,
    // SIGKILL for whatever is left. Orphaned workers come to the keeper, which waits for all.
    [[noreturn]] static void Keep(int nStop, int nGroupOut, const char* const* ppszArgs, const char* pszLog)
    {
        // Nothing of the starting process stays open here or in Kamailio: no socket, no other
        // keeper's pipe.
        const int nLow = nStop < nGroupOut ? nStop : nGroupOut;
        const int nHigh = nStop < nGroupOut ? nGroupOut : nStop;
        close_range(3, nLow - 1, 0);
        close_range(nLow + 1, nHigh - 1, 0);
        close_range(nHigh + 1, ~0U, 0);
        prctl(PR_SET_CHILD_SUBREAPER, 1);
        const pid_t nKamailio = fork();
        if (nKamailio == 0)
        {
            setpgid(0, 0);
            // The starting thread may block signals that Kamailio's stop relies on.
            sigset_t stNone;
            sigemptyset(&stNone);
            sigprocmask(SIG_SETMASK, &stNone, nullptr);
            const int nLog = open(pszLog, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (nLog >= 0)
            {
                dup2(nLog, 1);
                dup2(nLog, 2);
            }
            execvp(ppszArgs[0], const_cast<char* const*>(ppszArgs));
            _exit(127);
        }
        if (nKamailio > 0)
        {
            setpgid(nKamailio, nKamailio);
        }
        const pid_t nGroup = nKamailio > 0 ? nKamailio : 0;
        if (write(nGroupOut, &nGroup, sizeof(nGroup)) != sizeof(nGroup) || nGroup == 0)
        {
            _exit(1);
        }
        close(nGroupOut);
        char c = 0;
        while (read(nStop, &c, 1) < 0 && errno == EINTR)
        {
        }
        kill(-nGroup, SIGTERM);
        const timespec stStep = {0, 10 * 1000 * 1000};
        for (int i = 0; i < 100 && waitpid(nGroup, nullptr, WNOHANG) == 0; ++i)
        {
            nanosleep(&stStep, nullptr);
        }
        kill(-nGroup, SIGKILL);
        while (waitpid(-1, nullptr, 0) > 0 || errno == EINTR)
        {
        }
        _exit(0);
    }

    std::string m_strDir;
    unsigned m_uMinExpires = 60;
    std::string m_strRealm = ms_pszRealm;
    bool m_bControl = false;
    bool m_bRegisterLog = false;
    uint16_t m_uRelayPort = 0;
    bool m_bProxy = false;
    bool m_bRequestLog = false;
    // The write end of the keeper's pipe, the keeper, and Kamailio's process group.
    int m_nStopFd = -1;
    pid_t m_nKeeper = 0;
    pid_t m_nGroup = 0;
};
