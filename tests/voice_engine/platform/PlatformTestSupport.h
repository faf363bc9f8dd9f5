// Test support for the voice engine's platform layer: the simulated clock, the trace object with
// a recording callback, and a private temporary folder.
#pragma once

#include <dirent.h>
#include <stdio.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/clock/PlatformClock.h"
#include "support/CommandOutput.h"
#include "support/WaitUntil.h"
#include "voice_engine/platform/DAVUTrace.h"

namespace ve_test
{
// The simulated clock of every timed wait, for one test.
class CEngineTestClock
{
public:
    explicit CEngineTestClock(uint64_t uStartMs = 0) : m_bInstalled(platform::InstallTestClock(uStartMs)) {}
    ~CEngineTestClock()
    {
        if (m_bInstalled)
        {
            platform::UninstallTestClock();
        }
    }
    CEngineTestClock(const CEngineTestClock&) = delete;
    CEngineTestClock& operator=(const CEngineTestClock&) = delete;

    bool IsInstalled() const { return m_bInstalled; }
    uint64_t NowMs() const { return platform::ClockNowMs(); }
    void AdvanceMs(uint64_t uMs) { platform::AdvanceTestClockMs(uMs); }
    bool SetMs(uint64_t uMs) { return platform::SetTestClockMs(uMs); }
    bool WaitForWaiters(unsigned uCount, uint64_t uRealMs = 10000) const
    {
        return platform::WaitForTestClockWaiters(uCount, uRealMs);
    }
    unsigned Waiters() const { return platform::GetTestClockWaiterCount(); }

private:
    bool m_bInstalled;
};

// Every line the trace hands to its callback.
class CTraceRecorder : public DAVUTraceCallback
{
public:
    void Print(DAVU::TraceLevel level, const char* szMessage, int nLength) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_vecLines.emplace_back(szMessage);
        m_vecLevels.push_back(level);
        m_vecLengths.push_back(nLength);
    }

    std::vector<std::string> Lines() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_vecLines;
    }
    std::vector<int> Lengths() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_vecLengths;
    }
    size_t Count() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_vecLines.size();
    }
    // Lines whose text contains strPart.
    size_t CountContaining(const std::string& strPart) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        size_t uCount = 0;
        for (const std::string& strLine : m_vecLines)
        {
            uCount += strLine.find(strPart) != std::string::npos ? 1 : 0;
        }
        return uCount;
    }
    bool WaitForLine(const std::string& strPart, int nSeconds = 10) const
    {
        return test_support::WaitUntil([&] { return CountContaining(strPart) > 0; }, nSeconds);
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_vecLines;
    std::vector<int> m_vecLengths;
    std::vector<DAVU::TraceLevel> m_vecLevels;
};

// The process-wide trace for one test, with its level filter restored afterwards.
class CScopedTrace
{
public:
    explicit CScopedTrace(unsigned long ulFilter = DAVU::kTraceAll)
    {
        DAVUTrace::LevelFilter(m_ulOldFilter);
        DAVUTrace::SetLevelFilter(ulFilter);
        m_pTrace = DAVUTrace::CreateDAVUTrace();
    }
    ~CScopedTrace()
    {
        Release();
        DAVUTrace::SetLevelFilter(m_ulOldFilter);
    }
    CScopedTrace(const CScopedTrace&) = delete;
    CScopedTrace& operator=(const CScopedTrace&) = delete;

    DAVUTrace* Get() const { return m_pTrace; }
    // Ends the trace now: every queued line is written and the files closed.
    void Release()
    {
        if (m_pTrace != nullptr)
        {
            DAVUTrace::ReturnDAVUTrace();
            m_pTrace = nullptr;
        }
    }

private:
    unsigned long m_ulOldFilter = 0;
    DAVUTrace* m_pTrace = nullptr;
};

// A folder of its own under /tmp, removed with its files.
class CTempDir
{
public:
    CTempDir()
    {
        char szTemplate[] = "/tmp/ve_platform_XXXXXX";
        const char* szDir = mkdtemp(szTemplate);
        m_strPath = szDir != nullptr ? szDir : "/tmp";
    }
    ~CTempDir() { Remove(m_strPath); }
    CTempDir(const CTempDir&) = delete;
    CTempDir& operator=(const CTempDir&) = delete;

    std::string Path(const std::string& strName) const { return m_strPath + "/" + strName; }
    const std::string& Root() const { return m_strPath; }

private:
    static void Remove(const std::string& strPath)
    {
        if (DIR* pDir = opendir(strPath.c_str()))
        {
            while (dirent* pEntry = readdir(pDir))
            {
                const std::string strName = pEntry->d_name;
                if (strName != "." && strName != "..")
                {
                    Remove(strPath + "/" + strName);
                }
            }
            closedir(pDir);
            rmdir(strPath.c_str());
        }
        else
        {
            unlink(strPath.c_str());
        }
    }

    std::string m_strPath;
};

inline bool FileExists(const std::string& strPath)
{
    struct stat st;
    return stat(strPath.c_str(), &st) == 0;
}

inline std::string ReadWholeFile(const std::string& strPath)
{
    std::ifstream in(strPath, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// One thread of this process as /proc shows it.
struct SThreadSeen
{
    std::string strName;
    // The real-time priority, 0 for a thread under the ordinary policy.
    int nRealtime = 0;
};

// Every thread of this process by its id.
inline std::map<pid_t, SThreadSeen> ThreadsOfProcess()
{
    std::map<pid_t, SThreadSeen> mapThreads;
    DIR* pDir = opendir("/proc/self/task");
    if (pDir == nullptr)
    {
        return mapThreads;
    }
    while (const dirent* pEntry = readdir(pDir))
    {
        if (pEntry->d_name[0] == '.')
        {
            continue;
        }
        const std::string strTask = std::string("/proc/self/task/") + pEntry->d_name;
        SThreadSeen stSeen;
        stSeen.strName = ReadWholeFile(strTask + "/comm");
        if (!stSeen.strName.empty() && stSeen.strName.back() == '\n')
        {
            stSeen.strName.pop_back();
        }
        // After the name in parentheses: field 3 on; rt_priority is the 40th.
        const std::string strStat = ReadWholeFile(strTask + "/stat");
        std::istringstream in(strStat.substr(strStat.rfind(')') + 2));
        std::string strField;
        for (int i = 3; i <= 40 && in >> strField; ++i)
        {
            stSeen.nRealtime = i == 40 ? atoi(strField.c_str()) : 0;
        }
        mapThreads[pid_t(atoi(pEntry->d_name))] = stSeen;
    }
    closedir(pDir);
    return mapThreads;
}

// The names of this process's threads as the system shows them, each once.
inline std::set<std::string> ThreadNamesOfProcess()
{
    std::set<std::string> setNames;
    for (const auto& [nTid, stSeen] : ThreadsOfProcess())
    {
        setNames.insert(stSeen.strName);
    }
    return setNames;
}

inline std::vector<std::string> SplitLines(const std::string& strText)
{
    std::vector<std::string> vecLines;
    size_t uStart = 0;
    while (uStart < strText.size())
    {
        size_t uEnd = strText.find('\n', uStart);
        if (uEnd == std::string::npos)
        {
            uEnd = strText.size();
        }
        vecLines.push_back(strText.substr(uStart, uEnd - uStart));
        uStart = uEnd + 1;
    }
    return vecLines;
}

// The lines of an encrypted trace file, deciphered by the committed decoder script.
inline std::string RunDecoder(const std::string& strFile, const std::string& strKeyHex = "")
{
    std::string strCommand = "/usr/bin/python3 " KV_SCRIPTS_DIR "/decode-voice-trace ";
    if (!strKeyHex.empty())
    {
        strCommand += "--key " + strKeyHex + " ";
    }
    strCommand += strFile;
    return test_support::CheckedCommandOutput(strCommand);
}

// A one-shot gate a test opens for a thread blocked in a callback.
class CGate
{
public:
    void Open()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bOpen = true;
        m_cond.notify_all();
    }
    void Pass()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_bWaiting = true;
        m_cond.notify_all();
        m_cond.wait(lock, [this] { return m_bOpen; });
    }
    // Until a thread waits at the gate (real time, bounded).
    bool WaitForWaiter()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cond.wait_for(lock, std::chrono::seconds(10), [this] { return m_bWaiting; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cond;
    bool m_bOpen = false;
    bool m_bWaiting = false;
};
}  // namespace ve_test
