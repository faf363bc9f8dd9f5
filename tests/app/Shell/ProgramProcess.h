// Test support: one kavelo-vumo program started headless with a private folder of its own and an
// account at a registrar on 127.0.0.1; its interface log, SIP trace and standard error read from
// files while it runs. Killed when the object goes.
#pragma once

#include <gtest/gtest.h>

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "ShellTestSupport.h"
#include "ZevEngine/Config/CZezuzAccountSettings.h"
#include "ZevEngine/Config/CZezuzSettings.h"
#include "support/KamailioRegistrar.h"
#include "support/LoopbackPort.h"
#include "support/WaitUntil.h"

namespace shell_test
{
class CProgramProcess
{
public:
    // How long the program may take to reach a step. Sanitized, it needs seconds of CPU to start
    // and shares the machine with the rest of the tests: a bound for a hang, never for speed.
    static constexpr int nSTEP_S = 60;

    explicit CProgramProcess(std::string strProgram) : m_strProgram(std::move(strProgram))
    {
        m_strFolder = m_dir.Path() + "/kavelo-vumo/";
        mkdir(m_strFolder.c_str(), 0700);
    }
    CProgramProcess(const CProgramProcess&) = delete;
    CProgramProcess& operator=(const CProgramProcess&) = delete;
    ~CProgramProcess()
    {
        if (m_nPid > 0)
        {
            kill(m_nPid, SIGKILL);
            waitpid(m_nPid, nullptr, 0);
        }
    }

    // Settings with the interface log on and the user's account at the registrar on 127.0.0.1;
    // echo cancellation as a fresh file has it unless switched off.
    void WriteSettings(const std::string& rstrUser, uint16_t uRegistrarPort, bool bEchoCancellation = true)
    {
        CZezuzSettings settings;
        ASSERT_NO_FATAL_FAILURE(OpenSettings(settings));
        CZezuzAccountSettings* pAccount = settings.AddAndCommitAccount();
        ASSERT_NE(nullptr, pAccount);
        pAccount->SetUsername(rstrUser.c_str());
        pAccount->SetPassword(CKamailioRegistrar::ms_pszPassword);
        pAccount->SetRegistrarAddress("127.0.0.1");
        pAccount->SetRegistrarPort(uRegistrarPort);
        pAccount->SetRegistrationTimer(60);
        const uint16_t uLocal = test_support::FreePort(SOCK_DGRAM);
        pAccount->SetLocalSipPortRangeStart(uLocal);
        pAccount->SetLocalSipPortRangeEnd(uLocal);
        pAccount->Enable(true, true);
        pAccount->Release();
        ASSERT_EQ(resS_OK, settings.SaveSettings());
        ASSERT_NO_FATAL_FAILURE(ApplyTestOptions(settings, bEchoCancellation));
    }
    // Into the documents the program's first start wrote: the interface log on, echo cancellation
    // as given; nothing else changes.
    void WriteTestOptions(bool bEchoCancellation)
    {
        CZezuzSettings settings;
        ASSERT_NO_FATAL_FAILURE(OpenSettings(settings));
        ASSERT_NO_FATAL_FAILURE(ApplyTestOptions(settings, bEchoCancellation));
    }

    // Starts the program with the arguments, the environment's variables added; headless unless
    // told otherwise (a window then needs the display in the variables).
    void Start(const std::vector<std::string>& rvecArguments, const std::vector<std::string>& rvecEnv = {},
               bool bHeadless = true)
    {
        std::vector<std::string> vecArguments = {"kavelo-vumo"};
        if (bHeadless)
        {
            vecArguments.push_back("--headless");
        }
        vecArguments.insert(vecArguments.end(), rvecArguments.begin(), rvecArguments.end());
        std::vector<char*> vecArgv;
        for (std::string& rstr : vecArguments)
        {
            vecArgv.push_back(rstr.data());
        }
        vecArgv.push_back(nullptr);
        m_nPid = fork();
        if (m_nPid == 0)
        {
            setenv("XDG_CONFIG_HOME", m_dir.Path().c_str(), 1);
            setenv("XDG_DATA_HOME", m_dir.Path().c_str(), 1);
            // Each program its own URL hand-over socket: a second program must not hand over to
            // the first.
            setenv("XDG_RUNTIME_DIR", m_dir.Path().c_str(), 1);
            for (const std::string& rstr : rvecEnv)
            {
                putenv(strdup(rstr.c_str()));
            }
            freopen((m_dir.Path() + "/stderr.txt").c_str(), "w", stderr);
            execv(m_strProgram.c_str(), vecArgv.data());
            _exit(127);
        }
        ASSERT_GT(m_nPid, 0);
    }
    // The exit status, 128 + the signal for a signalled end, -1 while it still runs after nMs.
    int Wait(int nMs)
    {
        const bool bEnded = test_support::WaitUntil(
            [&] {
                int nStatus = 0;
                if (waitpid(m_nPid, &nStatus, WNOHANG) != m_nPid)
                {
                    return false;
                }
                m_nStatus = WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : 128 + WTERMSIG(nStatus);
                return true;
            },
            (nMs + 999) / 1000);
        if (!bEnded)
        {
            return -1;
        }
        m_nPid = -1;
        return m_nStatus;
    }
    // SIGTERM: the program ends its calls, unregisters and ends.
    int Stop()
    {
        if (m_nPid <= 0)
        {
            return m_nStatus;
        }
        kill(m_nPid, SIGTERM);
        return Wait(nSTEP_S * 1000);
    }
    bool WaitForLog(const std::string& rstrText, int nSeconds = nSTEP_S) const
    {
        return test_support::WaitUntil([&] { return Log().find(rstrText) != std::string::npos; }, nSeconds);
    }
    bool Registered() const
    {
        return test_support::WaitUntil([&] { return SipTrace().find("SIP/2.0 200 OK") != std::string::npos; }, nSTEP_S);
    }

    std::string Log() const { return ReadWholeFile(m_strFolder + "Kavelo-vumo_Traces.txt"); }
    std::string SipTrace() const { return ReadWholeFile(m_strFolder + "Kavelo-vumo_SipTraces.txt"); }
    std::string Err() const { return ReadWholeFile(m_dir.Path() + "/stderr.txt"); }
    // Everything at once, for a failure's message.
    std::string All() const { return Err() + "\n" + Log() + "\n" + SipTrace(); }
    const std::string& Dir() const { return m_dir.Path(); }
    const std::string& Folder() const { return m_strFolder; }
    pid_t Pid() const { return m_nPid; }

private:
    // The documents of the program's folder, made when missing.
    void OpenSettings(CZezuzSettings& rSettings) const
    {
        const CString strDir(m_strFolder.c_str());
        ASSERT_EQ(resS_OK,
                  rSettings.InitializeSettings(strDir, strDir + "ZurezadeSettings.xml", strDir + "TraceSettings.xml",
                                               CString("kavelophone.enc"), strDir + "Application_Settings.enc", true));
    }
    static void ApplyTestOptions(CZezuzSettings& rSettings, bool bEchoCancellation)
    {
        EXPECT_EQ(resS_OK, rSettings.SetTraceNodeState(CString("/Q7KZevClient/Classes"), true));
        if (!bEchoCancellation)
        {
            rSettings.EnableEchoCancellation(false);
        }
        ASSERT_EQ(resS_OK, rSettings.SaveSettings());
    }

    std::string m_strProgram;
    CTempFolder m_dir;
    std::string m_strFolder;
    pid_t m_nPid = -1;
    int m_nStatus = -1;
};

// The program's main thread (the thread whose id is the process's) held still while this lives, as
// a window's thread busy that long would be; the program's other threads run on. Through ptrace,
// which the test may use on the program it started.
class CMainThreadHold
{
public:
    explicit CMainThreadHold(pid_t nPid) : m_nPid(nPid)
    {
        if (nPid <= 0 || ptrace(PTRACE_SEIZE, nPid, nullptr, nullptr) != 0)
        {
            return;
        }
        m_bSeized = true;
        int nStatus = 0;
        m_bHeld = ptrace(PTRACE_INTERRUPT, nPid, nullptr, nullptr) == 0 && waitpid(nPid, &nStatus, __WALL) == nPid &&
                  WIFSTOPPED(nStatus);
        // A signal that arrived first is handed on when the thread is let go.
        if (m_bHeld && (nStatus >> 16) != PTRACE_EVENT_STOP)
        {
            m_nSignal = WSTOPSIG(nStatus);
        }
    }
    ~CMainThreadHold()
    {
        if (m_bSeized)
        {
            ptrace(PTRACE_DETACH, m_nPid, nullptr, reinterpret_cast<void*>(static_cast<intptr_t>(m_nSignal)));
        }
    }
    CMainThreadHold(const CMainThreadHold&) = delete;
    CMainThreadHold& operator=(const CMainThreadHold&) = delete;
    // False where ptrace is not permitted.
    bool Held() const { return m_bHeld; }

private:
    pid_t m_nPid;
    bool m_bSeized = false;
    bool m_bHeld = false;
    int m_nSignal = 0;
};
}  // namespace shell_test
