// Shared helpers of the start-up tests: a recorder of the initializer's module steps (with an
// injectable failure), a recorder of failed assertion checks, and the count of the process's
// threads.
#pragma once

#include <dirent.h>
#include <sched.h>

#include <chrono>

#include <string>
#include <vector>

#include "Framework/Basic/QvAssert.h"
#include "Framework/Startup/CFrameworkInitializer.h"

struct SStepCall
{
    unsigned uStep;
    bool bInitialize;
    bool operator==(const SStepCall& rOther) const
    {
        return uStep == rOther.uStep && bInitialize == rOther.bInitialize;
    }
};

// Installs itself as the initializer's step hook while it exists.
class CStepRecorder
{
public:
    CStepRecorder() { CFrameworkInitializer::SetStepHookForTest(&CStepRecorder::Hook); }
    ~CStepRecorder()
    {
        CFrameworkInitializer::SetStepHookForTest(nullptr);
        Calls().clear();
        FailStep() = -1;
    }

    // The initialise function of this step fails with the code instead of running.
    void FailAt(int nStep, QvResult res)
    {
        FailStep() = nStep;
        FailResult() = res;
    }

    static std::vector<SStepCall>& Calls()
    {
        static std::vector<SStepCall> s_vec;
        return s_vec;
    }

    std::vector<unsigned> Steps(bool bInitialize) const
    {
        std::vector<unsigned> vecSteps;
        for (const SStepCall& rCall : Calls())
        {
            if (rCall.bInitialize == bInitialize)
            {
                vecSteps.push_back(rCall.uStep);
            }
        }
        return vecSteps;
    }

private:
    static int& FailStep()
    {
        static int s_n = -1;
        return s_n;
    }
    static QvResult& FailResult()
    {
        static QvResult s_res = resS_OK;
        return s_res;
    }
    static QvResult Hook(unsigned uStep, bool bInitialize)
    {
        Calls().push_back({uStep, bInitialize});
        if (bInitialize && static_cast<int>(uStep) == FailStep())
        {
            return FailResult();
        }
        return resS_OK;
    }
};

// Collects the texts of failed assertion checks while it exists.
class CAssertTexts
{
public:
    CAssertTexts() : m_pstSaved(g_pstAssertFailHandler)
    {
        m_stHandler.pfnHandler = &CAssertTexts::Record;
        m_stHandler.pOpaque = this;
        g_pstAssertFailHandler = &m_stHandler;
    }
    ~CAssertTexts() { g_pstAssertFailHandler = m_pstSaved; }
    CAssertTexts(const CAssertTexts&) = delete;
    CAssertTexts& operator=(const CAssertTexts&) = delete;

    std::vector<std::string> m_vecTexts;

private:
    static void Record(void* pOpaque, const char* pszExpression, int, const char*, const char*, unsigned)
    {
        static_cast<CAssertTexts*>(pOpaque)->m_vecTexts.push_back(pszExpression);
    }

    SAssertHandler m_stHandler;
    SAssertHandler* m_pstSaved;
};

inline unsigned CountThreads()
{
    unsigned uCount = 0;
    DIR* pDir = opendir("/proc/self/task");
    if (pDir == nullptr)
    {
        return 0;
    }
    while (dirent* pEntry = readdir(pDir))
    {
        if (pEntry->d_name[0] != '.')
        {
            ++uCount;
        }
    }
    closedir(pDir);
    return uCount;
}

// A servicing thread ends on itself (detached): once the framework's shut-down has returned its
// work is over, and the kernel drops the thread moments later. Waits for that, within a bound
// of real time, and returns the last count seen.
inline unsigned WaitForThreadCount(unsigned uExpected)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    unsigned uCount = CountThreads();
    while (uCount != uExpected && std::chrono::steady_clock::now() < deadline)
    {
        sched_yield();
        uCount = CountThreads();
    }
    return uCount;
}
