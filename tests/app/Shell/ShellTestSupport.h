// Test support of the shell: the engine's packages initialised once for the binary with the trace
// going to a recorder, private settings folders, the whole of a file, and a sound device swapped
// for a test.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Framework/Basic/QvTrace.h"
#include "base/audiounit/CAudioComponent.h"
#include "support/TextFileScan.h"

namespace shell_test
{
using test_support::ReadWholeFile;

// The lines of a program's standard error that are QML warnings (a binding loop, a failed
// import, a script error: each names its .qml file, or comes as "qml:" from the console); empty
// when there is none.
inline std::string QmlWarningLines(const std::string& rstrErr)
{
    std::string strLines;
    size_t uAt = 0;
    while (uAt < rstrErr.size())
    {
        size_t uEnd = rstrErr.find('\n', uAt);
        uEnd = uEnd == std::string::npos ? rstrErr.size() : uEnd;
        const std::string strLine = rstrErr.substr(uAt, uEnd - uAt);
        if (strLine.find(".qml:") != std::string::npos || strLine.compare(0, 4, "qml:") == 0 ||
            strLine.find("QML ") != std::string::npos)
        {
            strLines += strLine + "\n";
        }
        uAt = uEnd + 1;
    }
    return strLines;
}

class CTempFolder
{
public:
    CTempFolder()
    {
        char szTemplate[] = "/tmp/kv-shell-XXXXXX";
        const char* psz = mkdtemp(szTemplate);
        m_strPath = psz != nullptr ? psz : "/tmp";
    }
    ~CTempFolder() { system(("rm -rf " + m_strPath).c_str()); }
    const std::string& Path() const { return m_strPath; }

private:
    std::string m_strPath;
};

// Trace lines with their levels, kept while the recorder is the output.
struct STraceLine
{
    EQvTraceLevel eLevel;
    std::string strLine;
};
class CTraceRecorder
{
public:
    static CTraceRecorder& Get()
    {
        static CTraceRecorder s_recorder;
        return s_recorder;
    }
    static void Handler(EQvTraceLevel eLevel, unsigned, const char* pszLine, int)
    {
        std::lock_guard<std::mutex> lock(Get().m_mutex);
        Get().m_vecLines.push_back(STraceLine{eLevel, pszLine != nullptr ? pszLine : ""});
    }
    std::vector<STraceLine> Take()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<STraceLine> vec;
        vec.swap(m_vecLines);
        return vec;
    }

private:
    std::mutex m_mutex;
    std::vector<STraceLine> m_vecLines;
};
// The binary runs its calls on a simulated device (the engine's environment): a test that plays on
// its own device, or on none (ALSA asked for a PCM that no machine has), puts that one back at
// its end.
class CSoundDeviceSwap
{
public:
    // Null: no device at all.
    explicit CSoundDeviceSwap(std::shared_ptr<platform::CAudioComponent> pDevice)
    {
        std::shared_ptr<platform::CAudioComponent> pBefore = platform::CAudioComponent::FindVoiceIo();
        platform::CAudioComponent::Install(nullptr);
        // What was found may be ALSA itself, which needs no installing back.
        m_pSaved = pBefore == platform::CAudioComponent::FindVoiceIo() ? nullptr : std::move(pBefore);
        m_strPcmName = platform::CAudioComponent::AlsaPcmName();
        if (pDevice == nullptr)
        {
            platform::CAudioComponent::SetAlsaPcmName("kavelo_vumo_no_such_pcm");
        }
        platform::CAudioComponent::Install(std::move(pDevice));
    }
    ~CSoundDeviceSwap()
    {
        platform::CAudioComponent::Install(m_pSaved);
        platform::CAudioComponent::SetAlsaPcmName(m_strPcmName.c_str());
    }
    CSoundDeviceSwap(const CSoundDeviceSwap&) = delete;
    CSoundDeviceSwap& operator=(const CSoundDeviceSwap&) = delete;

private:
    std::shared_ptr<platform::CAudioComponent> m_pSaved;
    std::string m_strPcmName;
};
}  // namespace shell_test
