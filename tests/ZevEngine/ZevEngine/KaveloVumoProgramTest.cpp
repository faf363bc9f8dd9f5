// The program against Kamailio on 127.0.0.1: settings written into a private XDG_CONFIG_HOME,
// the program started as the user would start it, its SIP trace and exit read afterwards.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "EngineTestSupport.h"
#include "support/TlsTestSupport.h"
#include "ZevEngine/Config/CZezuzAccountSettings.h"
#include "ZevEngine/Config/CZezuzSettings.h"
#include "support/DnsPeers.h"
#include "support/KamailioRegistrar.h"
#include "support/LoopbackPort.h"
#include "support/SipUdpPeer.h"
#include "support/SippProcess.h"
#include "support/TextFileScan.h"

#ifndef KV_PROGRAM
#define KV_PROGRAM ""
#endif

namespace
{
using namespace engine_test;

struct SAccount
{
    uint16_t uRegistrarPort = 0;
    uint16_t uLocalPort = 0;
    uint16_t uLocalPortEnd = 0;  // 0: the range is uLocalPort alone
    unsigned uTimerS = 30;
    const char* pszPassword = CKamailioRegistrar::ms_pszPassword;
    CZezuzAccountSettings::ESipTransport eTransport = CZezuzAccountSettings::eUDP;
    const char* pszTlsLabel = "";
    const char* pszRegistrar = "127.0.0.1";
};

using test_support::CountOccurrences;
using test_support::ReadWholeFile;

// The REGISTERs a trace shows, told apart by CSeq: a slow registrar gets retransmissions, which
// repeat a request's CSeq and are not new requests.
std::set<unsigned long> RegisterCSeqs(const std::string& rTrace, bool bAuthorizedOnly)
{
    std::set<unsigned long> cseqs;
    const std::string strStart = "REGISTER sip:127.0.0.1:";
    for (size_t u = rTrace.find(strStart); u != std::string::npos; u = rTrace.find(strStart, u + 1))
    {
        size_t uEnd = rTrace.find("\n\r\n", u);
        const size_t uBareEnd = rTrace.find("\n\n", u);
        uEnd = std::min(uEnd, uBareEnd);
        const std::string strRequest = rTrace.substr(u, uEnd == std::string::npos ? std::string::npos : uEnd - u);
        const size_t uCSeq = strRequest.find("CSeq: ");
        if (uCSeq == std::string::npos ||
            (bAuthorizedOnly && strRequest.find("Authorization: Digest") == std::string::npos))
        {
            continue;
        }
        cseqs.insert(std::strtoul(strRequest.c_str() + uCSeq + 6, nullptr, 10));
    }
    return cseqs;
}

class CProgram
{
public:
    ~CProgram() { Kill(); }
    bool Start(const std::string& rstrXdg)
    {
        m_nPid = fork();
        if (m_nPid == 0)
        {
            setenv("XDG_CONFIG_HOME", rstrXdg.c_str(), 1);
            setenv("XDG_DATA_HOME", rstrXdg.c_str(), 1);
            // Its own hand-over socket: a program of another test is no running instance of it.
            setenv("XDG_RUNTIME_DIR", rstrXdg.c_str(), 1);
            if (!m_strSystemCertificates.empty())
            {
                setenv("SSL_CERT_FILE", m_strSystemCertificates.c_str(), 1);
            }
            // An OpenSSL thread state (904 bytes, no frame of ours) is at times reported at exit
            // while a stack thread still ends: reported to the lead, not hidden elsewhere.
            const std::string strSuppressions = rstrXdg + "/lsan.supp";
            std::ofstream(strSuppressions) << "leak:CRYPTO_zalloc\n";
            setenv("LSAN_OPTIONS", ("suppressions=" + strSuppressions).c_str(), 1);
            const std::string strErr = rstrXdg + "/stderr.txt";
            freopen(strErr.c_str(), "w", stderr);
            execl(KV_PROGRAM, "kavelo-vumo", static_cast<char*>(nullptr));
            _exit(127);
        }
        return m_nPid > 0;
    }
    // The exit status, or -1 when it has not ended within the time.
    int Wait(int nMs)
    {
        for (int i = 0; i < nMs / 10; ++i)
        {
            int nStatus = 0;
            // A thread held by a tracer (this process) reports its stops here too: not an end.
            if (waitpid(m_nPid, &nStatus, WNOHANG) == m_nPid && !WIFSTOPPED(nStatus))
            {
                m_nPid = -1;
                return WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : 128 + WTERMSIG(nStatus);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1;
    }
    pid_t Pid() const { return m_nPid; }
    void Signal(int nSignal)
    {
        if (m_nPid > 0)
        {
            kill(m_nPid, nSignal);
        }
    }
    void Kill()
    {
        if (m_nPid > 0)
        {
            kill(m_nPid, SIGKILL);
            waitpid(m_nPid, nullptr, 0);
            m_nPid = -1;
        }
    }

    // The file OpenSSL reads as the system's trusted certificates, or empty for the real one.
    std::string m_strSystemCertificates;

private:
    pid_t m_nPid = -1;
};

class KaveloVumoProgram : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!CKamailioRegistrar::Installed() || std::string(KV_PROGRAM).empty())
        {
            GTEST_SKIP() << "kamailio or the program is missing";
        }
        m_strFolder = m_dir.Path() + "/kavelo-vumo/";
        mkdir(m_strFolder.c_str(), 0700);
    }
    void WriteSettings(const SAccount& rAccount)
    {
        CZezuzSettings settings;
        const CString strDir(m_strFolder.c_str());
        ASSERT_EQ(resS_OK,
                  settings.InitializeSettings(strDir, strDir + "ZurezadeSettings.xml", strDir + "TraceSettings.xml",
                                              CString("kavelophone.enc"), strDir + "Application_Settings.enc", true));
        CZezuzAccountSettings* pAccount = settings.AddAndCommitAccount();
        ASSERT_NE(nullptr, pAccount);
        pAccount->SetUsername("alice");
        pAccount->SetPassword(rAccount.pszPassword);
        pAccount->SetRegistrarAddress(rAccount.pszRegistrar);
        pAccount->SetRegistrarPort(rAccount.uRegistrarPort);
        pAccount->SetRegistrationTimer(rAccount.uTimerS);
        pAccount->SetLocalSipPortRangeStart(rAccount.uLocalPort);
        pAccount->SetLocalSipPortRangeEnd(rAccount.uLocalPortEnd != 0 ? rAccount.uLocalPortEnd : rAccount.uLocalPort);
        pAccount->SetSipTransport(rAccount.eTransport);
        pAccount->SetTlsCertificateLabel(rAccount.pszTlsLabel);
        pAccount->Enable(true, true);
        pAccount->Release();
        if (m_nNoAnswerLimitS >= 0)
        {
            settings.SetNoAnswerLimitS(static_cast<uint32_t>(m_nNoAnswerLimitS));
        }
        ASSERT_EQ(resS_OK, settings.SaveSettings());
        // The engine's own trace lines help when a run goes wrong.
        settings.AddTraceNode(CString("/Q7KZevClient"), true);
        // Saved twice: the first copy becomes the ".back" one.
        ASSERT_EQ(resS_OK, settings.SaveSettings());
    }
    std::string SettingsPath() const { return m_strFolder + "ZurezadeSettings.xml"; }
    // The password as a user would type it into the file: in the clear, unmarked.
    void MakePasswordPlain()
    {
        const std::string strText = ReadWholeFile(SettingsPath());
        const size_t uStart = strText.find("<Password");
        const size_t uEnd = strText.find("</Password>", uStart);
        ASSERT_NE(std::string::npos, uEnd);
        const std::string strPlain =
            strText.substr(0, uStart) + "<Password>" + CKamailioRegistrar::ms_pszPassword + strText.substr(uEnd);
        std::ofstream(SettingsPath(), std::ios::trunc) << strPlain;
    }
    void WaitForRegistration()
    {
        ASSERT_TRUE(WaitFor([&] { return SipTrace().find("SIP/2.0 200 OK") != std::string::npos; }, 30))
            << SipTrace() << ReadWholeFile(m_dir.Path() + "/stderr.txt")
            << ReadWholeFile(m_strFolder + "Kavelo-vumo_Traces.txt");
    }
    void StopProgram()
    {
        m_program.Signal(SIGTERM);
        EXPECT_EQ(0, m_program.Wait(5000)) << ReadWholeFile(m_dir.Path() + "/stderr.txt");
    }
    void StartKamailio(unsigned uMinExpires, const char* pszRealm = "127.0.0.1")
    {
        m_kamailio.SetMinExpires(uMinExpires);
        m_kamailio.EnableControl();
        // The account's domain is its registrar's address: its credentials answer that realm only.
        m_kamailio.SetRealm(pszRealm);
        ASSERT_NE(0, m_kamailioPort.GetPort());
        ASSERT_TRUE(m_kamailio.Start(m_dir.Path() + "/kamailio", m_kamailioPort.GetPort()));
        // Its control socket comes once it listens.
        ASSERT_TRUE(WaitFor([&] { return FileExists(m_dir.Path() + "/kamailio/ctl"); }, 10))
            << ReadWholeFile(m_dir.Path() + "/kamailio/kamailio.log");
    }
    std::string SipTrace() const { return ReadWholeFile(m_strFolder + "Kavelo-vumo_SipTraces.txt"); }
    // The program registered as alice at Kamailio, which relays requests for her to it; nothing
    // else is expected.
    void StartRegisteredCallee()
    {
        m_kamailio.SetRelayPort(test_support::FreePort(SOCK_DGRAM));
        StartKamailio(30);
        SAccount account;
        account.uRegistrarPort = m_kamailioPort.GetPort();
        account.uLocalPort = test_support::FreePort(SOCK_DGRAM);
        WriteSettings(account);
        ASSERT_TRUE(m_program.Start(m_dir.Path()));
        WaitForRegistration();
    }
    // One SIPp caller of a tests/data/sip/sipp scenario (@key@ placeholders filled) through
    // Kamailio, run to its end: true when its call passed.
    bool RunCaller(const char* pszScenario, const std::map<std::string, std::string>& rmapKeys,
                   const std::string& rstrName)
    {
        const std::string strDir = m_dir.Path() + "/" + rstrName;
        mkdir(strDir.c_str(), 0700);
        std::ofstream(strDir + "/scenario.xml") << SippScenario(pszScenario, rmapKeys);
        const std::string strCommand =
            "cd " + strDir + " && sipp 127.0.0.1:" + std::to_string(m_kamailioPort.GetPort()) +
            " -sf scenario.xml -t u1 -i 127.0.0.1 -p " + std::to_string(test_support::FreePort(SOCK_DGRAM)) +
            " -m 1 -nostdin -timeout 30 -timeout_error -trace_msg > sipp.out 2>&1";
        const bool bPassed = system(strCommand.c_str()) == 0;
        if (!bPassed)
        {
            ADD_FAILURE() << rstrName << ": " << ReadWholeFile(strDir + "/sipp.out");
        }
        return bPassed;
    }
    // Kamailio's bindings as kamcmd lists them.
    std::string Bindings() const
    {
        const std::string strDump = m_dir.Path() + "/bindings.txt";
        system(("kamcmd -s unix:" + m_dir.Path() + "/kamailio/ctl ul.dump > " + strDump + " 2>&1").c_str());
        return ReadWholeFile(strDump);
    }
    template <typename F>
    bool WaitFor(F&& fn, int nSeconds)
    {
        const auto tEnd = std::chrono::steady_clock::now() + std::chrono::seconds(nSeconds);
        while (!fn())
        {
            if (std::chrono::steady_clock::now() > tEnd)
            {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return true;
    }

    CTempDir m_dir;
    std::string m_strFolder;
    test_support::CLoopbackPort m_kamailioPort;
    CKamailioRegistrar m_kamailio;
    CProgram m_program;
    // Before WriteSettings: the no-answer limit in seconds (negative: the default).
    int64_t m_nNoAnswerLimitS = -1;
};

TEST_F(KaveloVumoProgram, RegistersRefreshesAndUnregistersAgainstKamailio)
{
    StartKamailio(30);
    SAccount stAccount;
    stAccount.uRegistrarPort = m_kamailioPort.GetPort();
    stAccount.uLocalPort = test_support::FreePort(SOCK_DGRAM);
    WriteSettings(stAccount);
    MakePasswordPlain();
    ASSERT_TRUE(m_program.Start(m_dir.Path()));

    // REGISTER, 401, REGISTER with credentials, 200.
    ASSERT_TRUE(WaitFor([&] { return SipTrace().find("SIP/2.0 200 OK") != std::string::npos; }, 30))
        << SipTrace() << ReadWholeFile(m_dir.Path() + "/stderr.txt");
    std::string strTrace = SipTrace();
    EXPECT_NE(std::string::npos, strTrace.find("SIP/2.0 401"));
    EXPECT_EQ(2u, CountOccurrences(strTrace, "REGISTER sip:127.0.0.1:"));
    // The digest response never reaches the trace file in the clear.
    EXPECT_NE(std::string::npos, strTrace.find("Authorization: Digest"));
    EXPECT_EQ(std::string::npos, strTrace.find("s3cret"));
    // The binding is Kamailio's.
    const std::string strDump = m_dir.Path() + "/dump.txt";
    const std::string strCommand = "kamcmd -s unix:" + m_dir.Path() + "/kamailio/ctl ul.dump > " + strDump + " 2>&1";
    EXPECT_EQ(0, system(strCommand.c_str()));
    EXPECT_NE(std::string::npos,
              ReadWholeFile(strDump).find("sip:alice@127.0.0.1:" + std::to_string(stAccount.uLocalPort)))
        << ReadWholeFile(strDump);
    // A refresh on the same Call-ID is answered before the 30 s run out.
    ASSERT_TRUE(WaitFor([&] { return CountOccurrences(SipTrace(), "SIP/2.0 200 OK") >= 2; }, 30)) << SipTrace();

    const auto tStop = std::chrono::steady_clock::now();
    m_program.Signal(SIGTERM);
    EXPECT_EQ(0, m_program.Wait(5000)) << ReadWholeFile(m_dir.Path() + "/stderr.txt");
    EXPECT_LT(std::chrono::steady_clock::now() - tStop, std::chrono::seconds(5));
    strTrace = ReadWholeFile(m_strFolder + "Kavelo-vumo_SipTraces.txt");
    EXPECT_NE(std::string::npos, strTrace.find(";expires=0")) << strTrace;
    // The password typed in the clear was stored marked.
    const std::string strSettings = ReadWholeFile(SettingsPath());
    EXPECT_EQ(std::string::npos, strSettings.find(CKamailioRegistrar::ms_pszPassword));
    EXPECT_NE(std::string::npos, strSettings.find("<Password Cipher=\"2\">")) << strSettings;
}

TEST_F(KaveloVumoProgram, RegistersOverAPersistentTcpConnection)
{
    StartKamailio(30);
    SAccount stAccount;
    stAccount.uRegistrarPort = m_kamailioPort.GetPort();
    stAccount.uLocalPort = test_support::FreePort(SOCK_STREAM);
    stAccount.eTransport = CZezuzAccountSettings::eTCP;
    WriteSettings(stAccount);
    ASSERT_TRUE(m_program.Start(m_dir.Path()));
    WaitForRegistration();
    const std::string strTrace = SipTrace();
    EXPECT_NE(std::string::npos, strTrace.find("Via: SIP/2.0/TCP 127.0.0.1:" + std::to_string(stAccount.uLocalPort)))
        << strTrace;
    StopProgram();
    EXPECT_NE(std::string::npos, SipTrace().find(";expires=0"));
}

TEST_F(KaveloVumoProgram, CorruptSettingsAreReportedAndTheBackupAccountRegisters)
{
    StartKamailio(30);
    SAccount stAccount;
    stAccount.uRegistrarPort = m_kamailioPort.GetPort();
    stAccount.uLocalPort = test_support::FreePort(SOCK_DGRAM);
    WriteSettings(stAccount);
    std::ofstream(SettingsPath(), std::ios::trunc) << "<Kavelo-vumoSettings version=\"8\"><Accounts>";
    ASSERT_TRUE(m_program.Start(m_dir.Path()));
    WaitForRegistration();
    StopProgram();
    EXPECT_NE(std::string::npos, ReadWholeFile(m_dir.Path() + "/stderr.txt").find("ZurezadeSettings.xml"))
        << ReadWholeFile(m_dir.Path() + "/stderr.txt");
}

// A refused password goes out once: REGISTER, 401, REGISTER with credentials, 401, then nothing;
// the failure is told on standard error and the program still ends cleanly.
TEST_F(KaveloVumoProgram, AWrongPasswordIsSentOnceAndTheFailureTold)
{
    StartKamailio(30);
    SAccount stAccount;
    stAccount.uRegistrarPort = m_kamailioPort.GetPort();
    stAccount.uLocalPort = test_support::FreePort(SOCK_DGRAM);
    stAccount.pszPassword = "not-the-password";
    WriteSettings(stAccount);
    ASSERT_TRUE(m_program.Start(m_dir.Path()));
    const std::string strErr = m_dir.Path() + "/stderr.txt";
    ASSERT_TRUE(WaitFor([&] { return ReadWholeFile(strErr).find("registration failed (3)") != std::string::npos; }, 10))
        << ReadWholeFile(strErr) << SipTrace();
    // Anything more would follow at once.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const std::string strTrace = SipTrace();
    EXPECT_EQ(2u, RegisterCSeqs(strTrace, false).size()) << strTrace;
    EXPECT_EQ(1u, RegisterCSeqs(strTrace, true).size()) << strTrace;
    StopProgram();
}

// Settings as a broken editor or a careless hand leave them, each told on standard error: a
// damaged document gives way to its backup, an account no REGISTER could carry fails its
// registration without a request. Never an assertion.
TEST_F(KaveloVumoProgram, DamagedDocumentsGiveWayToTheBackupAndUnusableAccountsFailWithoutARequest)
{
    StartKamailio(30);
    auto Replace = [](const std::string& rPath, const std::string& rstrAfter, const std::string& rstrOpen,
                      const std::string& rstrValue) {
        std::string strText = ReadWholeFile(rPath);
        const size_t uStart = strText.find(rstrOpen, strText.find(rstrAfter)) + rstrOpen.size();
        const size_t uEnd = strText.find('<', uStart);
        std::ofstream(rPath, std::ios::trunc) << strText.replace(uStart, uEnd - uStart, rstrValue);
    };
    const struct
    {
        const char* pszWhat;
        std::function<void(const std::string&)> fnDamage;
        const char* pszTold;
        bool bRegisters;
    } astCases[] = {
        {"a 10 MB value",
         [&](const std::string& rPath) { Replace(rPath, "<Account>", "<Username>", std::string(10 << 20, 'a')); },
         "is larger than 4194304 bytes", true},
        {"a 200 MB file", [](const std::string& rPath) { std::filesystem::resize_file(rPath, 200u << 20); },
         "is larger than 4194304 bytes", true},
        {"a 100 kB value",
         [&](const std::string& rPath) { Replace(rPath, "<Account>", "<Username>", std::string(100000, 'a')); },
         "A name or value of 65536 characters or more", true},
        {"registrar port 99999999999",
         [&](const std::string& rPath) { Replace(rPath, "<Registrar>", "<Port>", "99999999999"); },
         "the registrar port \"99999999999\" is not a port number", false},
        {"a line break in the user name",
         [&](const std::string& rPath) { Replace(rPath, "<Account>", "<Username>", "alice&#13;&#10;X-Injected: 1"); },
         "the user name has a line break", false},
        {"a line break in the registrar address",
         [&](const std::string& rPath) {
             Replace(rPath, "<Registrar>", "<Address>", "127.0.0.1&#13;&#10;X-Injected: 1");
         },
         "the registrar address has a line break", false},
    };
    const std::string strErr = m_dir.Path() + "/stderr.txt";
    for (const auto& r : astCases)
    {
        SCOPED_TRACE(r.pszWhat);
        std::filesystem::remove_all(m_strFolder);
        mkdir(m_strFolder.c_str(), 0700);
        SAccount stAccount;
        stAccount.uRegistrarPort = m_kamailioPort.GetPort();
        stAccount.uLocalPort = test_support::FreePort(SOCK_DGRAM);
        WriteSettings(stAccount);
        r.fnDamage(SettingsPath());
        // Not the last run's words.
        std::filesystem::remove(strErr);
        ASSERT_TRUE(m_program.Start(m_dir.Path()));
        if (r.bRegisters)
        {
            WaitForRegistration();
            // The SIP trace is private like the other files of the folder.
            struct stat st;
            ASSERT_EQ(0, stat((m_strFolder + "Kavelo-vumo_SipTraces.txt").c_str(), &st));
            EXPECT_EQ(0600u, st.st_mode & 0777u);
        }
        else
        {
            EXPECT_TRUE(
                WaitFor([&] { return ReadWholeFile(strErr).find("registration failed (5)") != std::string::npos; }, 10))
                << ReadWholeFile(strErr);
            EXPECT_EQ(std::string::npos, SipTrace().find("REGISTER sip:")) << SipTrace();
        }
        EXPECT_NE(std::string::npos, ReadWholeFile(strErr).find(r.pszTold)) << ReadWholeFile(strErr);
        StopProgram();
        EXPECT_EQ(std::string::npos, ReadWholeFile(strErr).find("ssert")) << ReadWholeFile(strErr);
    }
}

// Over TLS the server's certificate is checked against the name it is reached by, and trusted
// only through the system's roots or the certificate the account names in its folder.
class KaveloVumoProgramTls : public KaveloVumoProgram
{
protected:
    void Run(const tls_test::SIdentity& rServer, const char* pszLabel)
    {
        if (pszLabel[0] != '\0')
        {
            std::ofstream(m_strFolder + pszLabel) << ReadWholeFile(tls_test::Keys().ca.strCertificateFile);
        }
        test_support::CLoopbackPort port;
        ASSERT_NE(0, port.GetPort());
        m_pServer = tls_test::StartServer(port.GetPort(), rServer);
        ASSERT_NE(nullptr, m_pServer);
        SAccount stAccount;
        stAccount.uRegistrarPort = port.GetPort();
        m_uServerPort = port.GetPort();
        stAccount.uLocalPort = test_support::FreePort(SOCK_STREAM);
        stAccount.eTransport = CZezuzAccountSettings::eTLS;
        stAccount.pszTlsLabel = pszLabel;
        WriteSettings(stAccount);
        ASSERT_TRUE(m_program.Start(m_dir.Path()));
    }
    void TearDown() override
    {
        m_program.Signal(SIGTERM);
        m_program.Wait(5000);
        if (m_pServer != nullptr)
        {
            m_pServer->Stop();
        }
        KaveloVumoProgram::TearDown();
    }
    std::unique_ptr<tls_test::CPeerProcess> m_pServer;
    uint16_t m_uServerPort = 0;
};

TEST_F(KaveloVumoProgramTls, TheCertificateOfAnotherNameGetsNoRegister)
{
    Run(tls_test::Keys().otherName, "ca.pem");
    EXPECT_FALSE(m_pServer->WaitForOutput("REGISTER sips:", 4000)) << m_pServer->Output();
}

TEST_F(KaveloVumoProgramTls, AServerTrustedThroughTheLabelGetsTheRegister)
{
    Run(tls_test::Keys().localhost, "ca.pem");
    EXPECT_TRUE(m_pServer->WaitForOutput("REGISTER sips:127.0.0.1:", 10000))
        << m_pServer->Output() << ReadWholeFile(m_dir.Path() + "/stderr.txt");
    // The connection under TLS sends TCP keep-alives.
    const std::string strSs = m_dir.Path() + "/ss.txt";
    const std::string strCommand =
        "ss -tno state established '( dport = :" + std::to_string(m_uServerPort) + " )' > " + strSs + " 2>&1";
    // Shown once no retransmission timer runs in its place.
    EXPECT_TRUE(WaitFor(
        [&] {
            return system(strCommand.c_str()) == 0 &&
                   ReadWholeFile(strSs).find("timer:(keepalive") != std::string::npos;
        },
        5))
        << ReadWholeFile(strSs);
}

// The label adds to the system's roots, it does not replace them: a server certified through the
// system's store (here the file OpenSSL reads for it, holding a self-signed certificate) still gets
// the REGISTER.
TEST_F(KaveloVumoProgramTls, WithTheLabelTheSystemsRootsStayTrusted)
{
    m_program.m_strSystemCertificates = tls_test::Keys().selfSigned.strCertificateFile;
    Run(tls_test::Keys().selfSigned, "ca.pem");
    EXPECT_TRUE(m_pServer->WaitForOutput("REGISTER sips:127.0.0.1:", 10000))
        << m_pServer->Output() << ReadWholeFile(m_dir.Path() + "/stderr.txt");
}

TEST_F(KaveloVumoProgramTls, WithoutTheLabelTheTestAuthorityIsNotTrusted)
{
    Run(tls_test::Keys().localhost, "");
    EXPECT_FALSE(m_pServer->WaitForOutput("REGISTER sips:", 4000)) << m_pServer->Output();
}

// Kamailio and the program in a network namespace of their own: loopback's address taken away
// is a lost network (nothing sent), given back a registration again.
TEST_F(KaveloVumoProgram, LoopbackAddressLostAndBackInANamespaceOfTheirOwn)
{
    if (getenv("KV_IN_OWN_NETWORK_NAMESPACE") == nullptr)
    {
        // The same test again, inside "unshare -rn".
        const std::string strLog = m_dir.Path() + "/namespace.txt";
        char szSelf[4096] = "";
        ASSERT_GT(readlink("/proc/self/exe", szSelf, sizeof(szSelf) - 1), 0);
        const std::string strCommand =
            "KV_IN_OWN_NETWORK_NAMESPACE=1 unshare -rn sh -c 'ip link set lo up && exec " + std::string(szSelf) +
            " --gtest_filter=KaveloVumoProgram.LoopbackAddressLostAndBackInANamespaceOfTheirOwn' > " + strLog + " 2>&1";
        if (system("unshare -rn true > /dev/null 2>&1") != 0)
        {
            GTEST_SKIP() << "no unprivileged network namespace here (unshare -rn)";
        }
        EXPECT_EQ(0, system(strCommand.c_str())) << ReadWholeFile(strLog);
        // Run, not skipped, inside.
        EXPECT_NE(std::string::npos, ReadWholeFile(strLog).find("[       OK ]")) << ReadWholeFile(strLog);
        return;
    }
    StartKamailio(30);
    SAccount stAccount;
    stAccount.uRegistrarPort = m_kamailioPort.GetPort();
    // A range of one port: the stop on the vanished address released it for the next start.
    stAccount.uLocalPort = test_support::FreePort(SOCK_DGRAM);
    WriteSettings(stAccount);
    ASSERT_TRUE(m_program.Start(m_dir.Path()));
    WaitForRegistration();
    const size_t uRegisters = CountOccurrences(SipTrace(), "REGISTER sip:");

    ASSERT_EQ(0, system("ip addr del 127.0.0.1/8 dev lo"));
    std::this_thread::sleep_for(std::chrono::seconds(3));
    EXPECT_EQ(uRegisters, CountOccurrences(SipTrace(), "REGISTER sip:")) << SipTrace();

    const auto tBack = std::chrono::steady_clock::now();
    ASSERT_EQ(0, system("ip addr add 127.0.0.1/8 dev lo"));
    EXPECT_TRUE(WaitFor([&] { return CountOccurrences(SipTrace(), "SIP/2.0 200 OK") >= 2; }, 5))
        << ReadWholeFile(m_strFolder + "Kavelo-vumo_Traces.txt");
    EXPECT_LT(std::chrono::steady_clock::now() - tBack, std::chrono::seconds(5));
    StopProgram();
}

// A registrar known only by its domain: the REGISTER goes where the domain's SIP SRV record
// points. In a namespace of its own, with its own resolv.conf, dnsmasq on port 53 and an
// ordinary interface that gives the local address.
TEST_F(KaveloVumoProgram, RegistersAtTheServerTheDomainsSrvRecordNames)
{
    if (getenv("KV_IN_OWN_NETWORK_NAMESPACE") == nullptr)
    {
        if (system("unshare -rnm true > /dev/null 2>&1") != 0 || system("command -v ip > /dev/null 2>&1") != 0)
        {
            GTEST_SKIP() << "no unprivileged network and mount namespace here (unshare -rnm)";
        }
        const std::string strResolv = m_dir.Path() + "/resolv.conf";
        std::ofstream(strResolv) << "nameserver 127.0.0.1\n";
        const std::string strLog = m_dir.Path() + "/namespace.txt";
        char szSelf[4096] = "";
        ASSERT_GT(readlink("/proc/self/exe", szSelf, sizeof(szSelf) - 1), 0);
        const std::string strCommand =
            "KV_IN_OWN_NETWORK_NAMESPACE=1 unshare -rnm sh -c 'mount --bind " + strResolv +
            " /etc/resolv.conf && ip link set lo up && ip link add v0 type veth peer name v1 && "
            "ip addr add 10.9.9.9/24 dev v0 && ip link set v0 up && ip link set v1 up && "
            "ip route add default dev v0 && exec " +
            std::string(szSelf) + " --gtest_filter=KaveloVumoProgram.RegistersAtTheServerTheDomainsSrvRecordNames' > " +
            strLog + " 2>&1";
        EXPECT_EQ(0, system(strCommand.c_str())) << ReadWholeFile(strLog);
        // Run, not skipped, inside.
        EXPECT_NE(std::string::npos, ReadWholeFile(strLog).find("[       OK ]")) << ReadWholeFile(strLog);
        return;
    }
    StartKamailio(30, "kavelo.test");
    const std::string strZone = m_dir.Path() + "/srv.conf";
    std::ofstream(strZone) << "local=/kavelo.test/\n"
                           << "srv-host=_sip._udp.kavelo.test,reg.kavelo.test," << m_kamailioPort.GetPort()
                           << ",10,10\n"
                           << "host-record=reg.kavelo.test,127.0.0.1\n";
    test_support::CDnsmasq dnsmasq(strZone, 53);
    ASSERT_TRUE(dnsmasq.IsReady());
    SAccount stAccount;
    stAccount.uRegistrarPort = 0;
    stAccount.uLocalPort = test_support::FreePort(SOCK_DGRAM);
    stAccount.pszRegistrar = "kavelo.test";
    WriteSettings(stAccount);
    ASSERT_TRUE(m_program.Start(m_dir.Path()));
    WaitForRegistration();
    EXPECT_NE(std::string::npos, SipTrace().find("REGISTER sip:kavelo.test SIP/2.0")) << SipTrace();
    StopProgram();
}

TEST_F(KaveloVumoProgram, EmptyFolderGetsDefaultDocumentsAndExitsWithTwo)
{
    ASSERT_TRUE(m_program.Start(m_dir.Path()));
    EXPECT_EQ(2, m_program.Wait(10000));
    EXPECT_NE(std::string::npos, ReadWholeFile(m_dir.Path() + "/stderr.txt").find("ZurezadeSettings.xml"));
    EXPECT_TRUE(FileExists(m_strFolder + "ZurezadeSettings.xml"));
    EXPECT_TRUE(FileExists(m_strFolder + "TraceSettings.xml"));
}
TEST_F(KaveloVumoProgram, ACallThroughKamailioRingsAndItsCancelIsAnswered487)
{
    if (system("command -v sipp > /dev/null 2>&1") != 0)
    {
        GTEST_SKIP() << "sipp is not installed";
    }
    ASSERT_NO_FATAL_FAILURE(StartRegisteredCallee());

    std::string strScenario = ReadWholeFile(std::string(KV_TEST_DATA) + "/sip/sipp/zevcall-uac-ring-cancel.xml");
    const std::pair<const char*, const char*> astKeys[] = {
        {"@user@", "alice"}, {"@caller@", "bob"}, {"@name@", "Bob"}, {"@ring_ms@", "500"}};
    for (const auto& rKey : astKeys)
    {
        for (size_t u = strScenario.find(rKey.first); u != std::string::npos; u = strScenario.find(rKey.first, u))
        {
            strScenario.replace(u, strlen(rKey.first), rKey.second);
        }
    }
    const std::string strSippDir = m_dir.Path() + "/sipp";
    mkdir(strSippDir.c_str(), 0700);
    std::ofstream(strSippDir + "/scenario.xml") << strScenario;
    const std::string strCommand =
        "cd " + strSippDir + " && sipp 127.0.0.1:" + std::to_string(m_kamailioPort.GetPort()) +
        " -sf scenario.xml -t u1 -i 127.0.0.1 -p " + std::to_string(test_support::FreePort(SOCK_DGRAM)) +
        " -m 1 -nostdin -timeout 30 -timeout_error -trace_msg > sipp.out 2>&1";
    EXPECT_EQ(0, system(strCommand.c_str()))
        << ReadWholeFile(strSippDir + "/sipp.out") << SipTrace() << ReadWholeFile(m_dir.Path() + "/stderr.txt");
    // The drain of the user interface side took the new call's event.
    EXPECT_TRUE(WaitFor(
        [&] {
            return ReadWholeFile(m_strFolder + "Kavelo-vumo_Traces.txt").find("Event=eNEW_ENTERPRISE_CALL") !=
                   std::string::npos;
        },
        5))
        << ReadWholeFile(m_strFolder + "Kavelo-vumo_Traces.txt");
    EXPECT_NE(std::string::npos, SipTrace().find("SIP/2.0 180 Ringing")) << SipTrace();
    EXPECT_NE(std::string::npos, SipTrace().find("SIP/2.0 487")) << SipTrace();
    // The cancelled call has ended in the engine before it stops.
    EXPECT_TRUE(WaitFor(
        [&] {
            const std::string strTrace = ReadWholeFile(m_strFolder + "Kavelo-vumo_Traces.txt");
            return strTrace.find("Event=eCALL_TERMINATED") != std::string::npos ||
                   strTrace.find("Event=eCALL_FAILED") != std::string::npos;
        },
        5));
    StopProgram();
}

// Nobody answers: at the 5 s no-answer limit the caller gets 480, and the next caller rings.
TEST_F(KaveloVumoProgram, AnUnansweredCallIsRefused480AtTheLimitAndTheNextCallerRings)
{
    if (system("command -v sipp > /dev/null 2>&1") != 0)
    {
        GTEST_SKIP() << "sipp is not installed";
    }
    m_nNoAnswerLimitS = 5;
    ASSERT_NO_FATAL_FAILURE(StartRegisteredCallee());

    const auto tCalled = std::chrono::steady_clock::now();
    EXPECT_TRUE(
        RunCaller("zevcall-uac-unanswered", {{"user", "alice"}, {"caller", "bob"}, {"name", "Bob"}}, "sipp-unanswered"))
        << SipTrace();
    const auto tRang = std::chrono::steady_clock::now() - tCalled;
    EXPECT_GE(tRang, std::chrono::milliseconds(4500));
    EXPECT_LT(tRang, std::chrono::seconds(15));
    EXPECT_NE(std::string::npos, SipTrace().find("SIP/2.0 480")) << SipTrace();
    EXPECT_TRUE(RunCaller("zevcall-uac-ring-cancel",
                          {{"user", "alice"}, {"caller", "carol"}, {"name", "Carol"}, {"ring_ms", "300"}}, "sipp-next"))
        << SipTrace();
    StopProgram();
}
// SIGTERM while an INVITE rings: the call goes with the engine, the binding is removed and the
// program ends in time (the call's media once waited for the main loop the stop held).
TEST_F(KaveloVumoProgram, SigtermWhileACallRingsUnregistersAndExits)
{
    if (!test_support::CSippProcess::Installed())
    {
        GTEST_SKIP() << "sipp is not installed";
    }
    m_kamailio.SetRelayPort(test_support::FreePort(SOCK_DGRAM));
    StartKamailio(30);
    SAccount account;
    account.uRegistrarPort = m_kamailioPort.GetPort();
    account.uLocalPort = test_support::FreePort(SOCK_DGRAM);
    WriteSettings(account);
    ASSERT_TRUE(m_program.Start(m_dir.Path()));
    WaitForRegistration();

    test_support::CSippProcess caller;
    caller.DiscardFolder();
    ASSERT_TRUE(caller.Start("-sf " + std::string(KV_TEST_DATA) +
                                 "/sip/sipp/zevcall-uac-ring-until-ended.xml 127.0.0.1:" +
                                 std::to_string(m_kamailioPort.GetPort()) + " -s alice -m 1",
                             "ring-sigterm", 15));
    ASSERT_TRUE(WaitFor([&] { return SipTrace().find("SIP/2.0 180 Ringing") != std::string::npos; }, 10))
        << SipTrace() << caller.Messages();
    const std::string strBinding = "sip:alice@127.0.0.1:" + std::to_string(account.uLocalPort);
    ASSERT_NE(std::string::npos, Bindings().find(strBinding)) << Bindings();
    const auto tStop = std::chrono::steady_clock::now();
    StopProgram();
    EXPECT_LT(std::chrono::steady_clock::now() - tStop, std::chrono::seconds(5));
    EXPECT_EQ(std::string::npos, Bindings().find(strBinding)) << Bindings() << SipTrace();
    // The un-REGISTER is the last word: losing the network on the way down registers nothing again.
    const std::string strTrace = SipTrace();
    EXPECT_EQ(strTrace.rfind("Contact: <" + strBinding + ">;expires="),
              strTrace.rfind("Contact: <" + strBinding + ">;expires=0"))
        << strTrace;
    EXPECT_TRUE(caller.Passed(10)) << caller.Messages();
}
// A registrar that accepts the REGISTER and swallows the un-REGISTER: SIGTERM still ends the
// program in time, its engine ended rather than left behind, and with no sanitizer report.
TEST_F(KaveloVumoProgram, SigtermWithARegistrarThatSwallowsTheUnregisterExitsInTime)
{
    test_support::CSipUdpPeer registrar;
    SAccount stAccount;
    stAccount.uRegistrarPort = registrar.GetPort();
    stAccount.uLocalPort = test_support::FreePort(SOCK_DGRAM);
    WriteSettings(stAccount);
    registrar.SetRemotePort(stAccount.uLocalPort);
    ASSERT_TRUE(m_program.Start(m_dir.Path()));
    const std::string strRegister = registrar.ReceiveRequest("REGISTER", 30000);
    ASSERT_FALSE(strRegister.empty()) << ReadWholeFile(m_dir.Path() + "/stderr.txt");
    registrar.Reply(strRegister, 200, "OK",
                    "Contact: " + test_support::CSipUdpPeer::Header(strRegister, "Contact", "m") + ";expires=3600\r\n");
    WaitForRegistration();

    const auto tStop = std::chrono::steady_clock::now();
    m_program.Signal(SIGTERM);
    const std::string strUnregister = registrar.ReceiveRequest("REGISTER", 5000);
    EXPECT_NE(std::string::npos, strUnregister.find("expires=0")) << strUnregister;
    EXPECT_EQ(0, m_program.Wait(5000)) << ReadWholeFile(m_dir.Path() + "/stderr.txt");
    EXPECT_LT(std::chrono::steady_clock::now() - tStop, std::chrono::seconds(5));
    EXPECT_EQ(std::string::npos, ReadWholeFile(m_dir.Path() + "/stderr.txt").find("did not end"));
}
// The window's thread stuck (held by a tracer here, as a page that never lays out holds it): the
// first SIGTERM waits for the loop to turn, a second one ends the program at once with status 1.
TEST_F(KaveloVumoProgram, ASecondSigtermWhileTheLoopIsStuckEndsTheProgramAtOnce)
{
    test_support::CSipUdpPeer registrar;
    SAccount stAccount;
    stAccount.uRegistrarPort = registrar.GetPort();
    stAccount.uLocalPort = test_support::FreePort(SOCK_DGRAM);
    WriteSettings(stAccount);
    registrar.SetRemotePort(stAccount.uLocalPort);
    ASSERT_TRUE(m_program.Start(m_dir.Path()));
    const std::string strRegister = registrar.ReceiveRequest("REGISTER", 30000);
    ASSERT_FALSE(strRegister.empty()) << ReadWholeFile(m_dir.Path() + "/stderr.txt");
    registrar.Reply(strRegister, 200, "OK",
                    "Contact: " + test_support::CSipUdpPeer::Header(strRegister, "Contact", "m") + ";expires=3600\r\n");
    WaitForRegistration();

    // A tracer stops one thread, not the process: the main thread only.
    const pid_t nPid = m_program.Pid();
    ASSERT_EQ(0, ptrace(PTRACE_SEIZE, nPid, nullptr, nullptr)) << strerror(errno);
    ASSERT_EQ(0, ptrace(PTRACE_INTERRUPT, nPid, nullptr, nullptr)) << strerror(errno);
    int nStatus = 0;
    ASSERT_EQ(nPid, waitpid(nPid, &nStatus, __WALL));
    ASSERT_TRUE(WIFSTOPPED(nStatus));

    m_program.Signal(SIGTERM);
    // Taken by the watch before the second is sent: two pending signals of a kind are one.
    const std::string strStatus = "/proc/" + std::to_string(nPid) + "/status";
    ASSERT_TRUE(WaitFor(
        [&] {
            const std::string strText = ReadWholeFile(strStatus);
            const size_t uPending = strText.find("ShdPnd:\t");
            return uPending != std::string::npos &&
                   (std::strtoull(strText.c_str() + uPending + 8, nullptr, 16) & (1ull << (SIGTERM - 1))) == 0;
        },
        30));
    EXPECT_EQ(-1, m_program.Wait(500)) << "the first signal waits for the loop";

    const auto tSecond = std::chrono::steady_clock::now();
    m_program.Signal(SIGTERM);
    // A second at once, three on a machine three times slower (a sanitizer's exit on busy cores);
    // the stop it cuts short would take ten.
    EXPECT_EQ(1, m_program.Wait(3000)) << ReadWholeFile(m_dir.Path() + "/stderr.txt");
    EXPECT_LT(std::chrono::steady_clock::now() - tSecond, std::chrono::milliseconds(3100));
    EXPECT_NE(std::string::npos, ReadWholeFile(m_dir.Path() + "/stderr.txt").find("a second stop signal"));
}
// A registrar that takes the TCP connection and never answers the ClientHello: SIGTERM abandons
// the handshake rather than waiting for its guard.
TEST_F(KaveloVumoProgram, SigtermWhileTheTlsHandshakeStallsExitsInTime)
{
    struct SListener
    {
        int nFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ~SListener() { close(nFd); }
    } listener;
    sockaddr_in stAddress{};
    stAddress.sin_family = AF_INET;
    stAddress.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t uLength = sizeof(stAddress);
    ASSERT_EQ(0, bind(listener.nFd, reinterpret_cast<sockaddr*>(&stAddress), sizeof(stAddress)));
    // Never accepted: the kernel completes the connection and keeps the ClientHello.
    ASSERT_EQ(0, listen(listener.nFd, 4));
    ASSERT_EQ(0, getsockname(listener.nFd, reinterpret_cast<sockaddr*>(&stAddress), &uLength));
    SAccount stAccount;
    stAccount.uRegistrarPort = ntohs(stAddress.sin_port);
    stAccount.uLocalPort = test_support::FreePort(SOCK_STREAM);
    stAccount.eTransport = CZezuzAccountSettings::eTLS;
    WriteSettings(stAccount);
    ASSERT_TRUE(m_program.Start(m_dir.Path()));
    const std::string strSs = m_dir.Path() + "/ss.txt";
    const std::string strCommand =
        "ss -tn state established '( dport = :" + std::to_string(stAccount.uRegistrarPort) + " )' > " + strSs + " 2>&1";
    ASSERT_TRUE(WaitFor(
        [&] {
            return system(strCommand.c_str()) == 0 &&
                   ReadWholeFile(strSs).find("127.0.0.1:" + std::to_string(stAccount.uRegistrarPort)) !=
                       std::string::npos;
        },
        10))
        << ReadWholeFile(strSs);
    const auto tStop = std::chrono::steady_clock::now();
    StopProgram();
    EXPECT_LT(std::chrono::steady_clock::now() - tStop, std::chrono::seconds(5));
}
}  // namespace
