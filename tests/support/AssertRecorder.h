// Test support: replaces the assertion fail handler while it exists and keeps the texts of the
// failed conditions (from any thread).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Framework/Basic/QvAssert.h"

namespace test_support
{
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

    CAssertRecorder(const CAssertRecorder&) = delete;
    CAssertRecorder& operator=(const CAssertRecorder&) = delete;

    std::vector<std::string> Expressions()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_vecExpressions;
    }

    // True when a failed condition had exactly this text.
    bool Saw(const std::string& rstrExpression)
    {
        for (const std::string& rstr : Expressions())
        {
            if (rstr == rstrExpression)
            {
                return true;
            }
        }
        return false;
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

// A fixture's watch on failed assertions: Start at the end of its set-up (the framework's start
// installs its own handler), Check at the end of its tear-down fails the test on any recorded.
class CAssertWatch
{
public:
    void Start() { m_pRecorder = std::make_unique<CAssertRecorder>(); }
    void Check()
    {
        if (m_pRecorder != nullptr)
        {
            EXPECT_EQ(std::vector<std::string>(), m_pRecorder->Expressions()) << "failed assertions";
            m_pRecorder.reset();
        }
    }

private:
    std::unique_ptr<CAssertRecorder> m_pRecorder;
};
}  // namespace test_support
