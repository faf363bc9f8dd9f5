// Test helpers for the pool and the marshaler: a recorder of failed assertion checks and a
// capture of the lines traced on the "Framework/Basic" node.
#pragma once

#include <string>
#include <vector>

#include "Framework/Basic/QvAssert.h"
#include "Framework/Basic/QvTrace.h"

// Points the fail handler at itself for its lifetime and keeps the failed conditions' texts.
class CAssertRecorder
{
public:
    CAssertRecorder() : m_pstPrevious(g_pstAssertFailHandler)
    {
        m_stRecord.pfnHandler = &Record;
        m_stRecord.pOpaque = this;
        g_pstAssertFailHandler = &m_stRecord;
    }
    ~CAssertRecorder() { g_pstAssertFailHandler = m_pstPrevious; }

    CAssertRecorder(const CAssertRecorder&) = delete;
    CAssertRecorder& operator=(const CAssertRecorder&) = delete;

    const std::vector<std::string>& Failures() const { return m_vecFailures; }
    void Clear() { m_vecFailures.clear(); }

private:
    static void Record(void* pOpaque, const char* pszExpression, int, const char*, const char*, unsigned)
    {
        static_cast<CAssertRecorder*>(pOpaque)->m_vecFailures.push_back(pszExpression != nullptr ? pszExpression : "?");
    }

    SAssertHandler* m_pstPrevious;
    SAssertHandler m_stRecord;
    std::vector<std::string> m_vecFailures;
};

// Registers and enables "/Framework/Basic" and keeps every line written while alive.
class CBasicTraceCapture
{
public:
    CBasicTraceCapture()
    {
        InitializeQvTrace();
        QvTraceRegisterNode(&g_stTraceRoot, &g_stFramework, "Framework");
        QvTraceRegisterNode(&g_stFramework, &g_stFrameworkBasic, "Basic");
        QvTraceEnableNode("/Framework/Basic", false);
        Lines().clear();
        QvTraceSetNewOutputHandler(&Capture);
    }
    ~CBasicTraceCapture()
    {
        QvTraceSetNewOutputHandler(nullptr);
        QvTraceUnregisterNode(&g_stTraceRoot, &g_stFramework);
        Lines().clear();
    }

    CBasicTraceCapture(const CBasicTraceCapture&) = delete;
    CBasicTraceCapture& operator=(const CBasicTraceCapture&) = delete;

    // How many captured lines end with the message.
    static unsigned CountEndingWith(const std::string& strMessage)
    {
        unsigned uCount = 0;
        for (const std::string& strLine : Lines())
        {
            std::string strBody = strLine;
            if (!strBody.empty() && strBody.back() == '\n')
            {
                strBody.pop_back();
            }
            if (strBody.size() >= strMessage.size() &&
                strBody.compare(strBody.size() - strMessage.size(), strMessage.size(), strMessage) == 0)
            {
                ++uCount;
            }
        }
        return uCount;
    }

private:
    static std::vector<std::string>& Lines()
    {
        static std::vector<std::string> s_vecLines;
        return s_vecLines;
    }
    static void Capture(EQvTraceLevel, unsigned, const char* pszLine, int) { Lines().push_back(pszLine); }
};
