// Shared set-up of the kernel tests: the modules a kernel test needs, and a recorder of
// failed assertion checks.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "Framework/Basic/QvAssert.h"
#include "Framework/Basic/QvTrace.h"
#include "Framework/Kernel/CThread.h"
#include "Framework/Kernel/CTimer.h"

// Brings up the modules below the kernel and the kernel's own, and takes them down again, so
// that every test also runs the thread module's finaliser (which waits for its threads).
class KernelTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        InitializeQvAssert();
        InitializeQvTrace();
        ASSERT_EQ(resS_OK, InitializeCThread());
        ASSERT_EQ(resS_OK, InitializeCTimer());
    }

    void TearDown() override
    {
        FinalizeCTimer();
        FinalizeCThread();
        FinalizeQvTrace();
        FinalizeQvAssert();
    }
};

// Replaces the assertion fail handler while it exists and keeps the condition texts.
class CAssertRecorder
{
public:
    CAssertRecorder() : m_pstSaved(g_pstAssertFailHandler)
    {
        m_stRecord.pfnHandler = &CAssertRecorder::Record;
        m_stRecord.pOpaque = this;
        g_pstAssertFailHandler = &m_stRecord;
    }

    ~CAssertRecorder() { g_pstAssertFailHandler = m_pstSaved; }

    std::vector<std::string> Expressions()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_vecExpressions;
    }

private:
    static void Record(void* pOpaque, const char* pszExpression, int, const char*, const char*, unsigned)
    {
        CAssertRecorder* pThis = static_cast<CAssertRecorder*>(pOpaque);
        std::lock_guard<std::mutex> lock(pThis->m_mutex);
        pThis->m_vecExpressions.push_back(pszExpression != nullptr ? pszExpression : "");
    }

    SAssertHandler* m_pstSaved;
    SAssertHandler m_stRecord;
    std::mutex m_mutex;
    std::vector<std::string> m_vecExpressions;
};
