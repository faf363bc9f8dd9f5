// Test support: every trace line written while the program runs (message part only), for a test
// program that installs CTraceLines::Handler as the trace output.
#pragma once

#include <stddef.h>

#include <mutex>
#include <string>
#include <vector>

#include "Framework/Basic/QvTrace.h"

namespace test_support
{
class CTraceLines
{
public:
    static CTraceLines& Instance()
    {
        static CTraceLines s_instance;
        return s_instance;
    }

    static void Handler(EQvTraceLevel /*eLevel*/, unsigned /*uId*/, const char* pszLine, int /*nLength*/)
    {
        // The message follows the seventh '|' of the line's header.
        std::string strLine(pszLine);
        size_t uPos = 0;
        for (int i = 0; i < 7 && uPos != std::string::npos; ++i)
        {
            uPos = strLine.find('|', uPos);
            if (uPos != std::string::npos)
            {
                ++uPos;
            }
        }
        std::string strMessage = uPos == std::string::npos ? strLine : strLine.substr(uPos);
        if (!strMessage.empty() && strMessage.back() == '\n')
        {
            strMessage.pop_back();
        }
        std::lock_guard<std::mutex> lock(Instance().m_mutex);
        Instance().m_lines.push_back(strMessage);
    }

    void Clear()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.clear();
    }

    // True when a line contains the text.
    bool Contains(const std::string& strText)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const std::string& strLine : m_lines)
        {
            if (strLine.find(strText) != std::string::npos)
            {
                return true;
            }
        }
        return false;
    }

    std::vector<std::string> Lines()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lines;
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_lines;
};
}  // namespace test_support
