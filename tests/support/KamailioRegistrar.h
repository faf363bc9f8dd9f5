// Kamailio as a registrar on 127.0.0.1 for tests and benchmarks: usrloc in memory and
// pv_auth_check with one plain password for every user of the realm, challenged with qop auth.
// Free of GoogleTest so a benchmark can start it too.
#pragma once

#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

class CKamailioRegistrar
{
public:
    ~CKamailioRegistrar() { Stop(); }

    static bool Installed() { return system("command -v kamailio > /dev/null 2>&1") == 0; }

    // Before Start: the shortest expiration granted (shorter ones get 423), and a control socket
    // in the folder for kamcmd ("kamcmd -s unix:<dir>/ctl ...").
    void SetMinExpires(unsigned uSeconds) { m_uMinExpires = uSeconds; }
    void EnableControl() { m_bControl = true; }
    // The realm challenged in place of ms_pszRealm (an account's own domain, for one).
    void SetRealm(const std::string& rstrRealm) { m_strRealm = rstrRealm; }
    // Before Start: other requests go to the registered user they name, else to 127.0.0.1:uPort
    // (a peer standing for the rest of the network); without it they are answered 404.
    void SetRelayPort(uint16_t uPort) { m_uRelayPort = uPort; }

    // Writes the configuration under rstrDir and starts Kamailio on UDP and TCP uPort; the caller
    // waits until the port is taken.
    bool Start(const std::string& rstrDir, uint16_t uPort, unsigned uChildren = 1)
    {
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
            << "modparam(\"usrloc\", \"db_mode\", 0)\n"
            << (m_bControl ? "loadmodule \"ctl.so\"\nmodparam(\"ctl\", \"binrpc\", \"unix:" + m_strDir + "/ctl\")\n"
                           : std::string())
            << "modparam(\"registrar\", \"min_expires\", " << m_uMinExpires << ")\n"
            << "modparam(\"registrar\", \"min_expires_mode\", 1)\n"
            << "request_route {\n"
            << "  if (is_method(\"REGISTER\")) {\n"
            << "    if (!pv_auth_check(\"" << m_strRealm << "\", \"" << ms_pszPassword << "\", \"0\", \"0\")) {\n"
            << "      auth_challenge(\"" << m_strRealm << "\", \"1\");\n      exit;\n    }\n"
            << "    if (!save(\"location\")) { sl_reply_error(); }\n    exit;\n  }\n"
            << (m_uRelayPort == 0
                    ? std::string("  sl_send_reply(\"404\", \"Not here\");\n")
                    : "  if (is_method(\"CANCEL\")) { if (t_check_trans()) { t_relay(); } exit; }\n"
                      "  if (!lookup(\"location\")) { $du = \"sip:127.0.0.1:" +
                          std::to_string(m_uRelayPort) + "\"; }\n  t_relay();\n")
            << "}\n";
        cfg.close();
        const std::string strCommand = "kamailio -DD -E -f " + m_strDir + "/kamailio.cfg -Y " + m_strDir + " > " +
                                       m_strDir + "/kamailio.log 2>&1 & echo $! > " + m_strDir + "/pid";
        return system(strCommand.c_str()) == 0;
    }

    void Stop()
    {
        if (m_strDir.empty())
        {
            return;
        }
        std::ifstream pid(m_strDir + "/pid");
        int nPid = 0;
        if (pid >> nPid && nPid > 0)
        {
            kill(nPid, SIGTERM);
        }
        m_strDir.clear();
    }

    const std::string& Dir() const { return m_strDir; }

    static constexpr const char* ms_pszRealm = "kavelo.test";
    // Test peer only; the stack is given H(A1), never this.
    static constexpr const char* ms_pszPassword = "s3cret";

private:
    std::string m_strDir;
    unsigned m_uMinExpires = 60;
    std::string m_strRealm = ms_pszRealm;
    bool m_bControl = false;
    uint16_t m_uRelayPort = 0;
};
