// Test fixture: a freshly initialised trace module whose output goes to a capturing handler.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "Framework/Basic/QvAssert.h"
#include "Framework/Basic/QvTrace.h"

struct SCapturedLine
{
    EQvTraceLevel eLevel;
    std::string strLine;
    int nLength;
};

class CTraceCapture : public ::testing::Test
{
public:
    static std::vector<SCapturedLine>& Lines()
    {
        static std::vector<SCapturedLine> s_lines;
        return s_lines;
    }

    static void Capture(EQvTraceLevel eLevel, unsigned /*uId*/, const char* pszLine, int nLength)
    {
        static std::mutex s_mutex;
        std::lock_guard<std::mutex> lock(s_mutex);
        Lines().push_back({eLevel, pszLine, nLength});
    }

    // The message: everything after the seventh "|" without the line feed.
    static std::string Message(const std::string& strLine)
    {
        size_t uPos = 0;
        for (int i = 0; i < 7 && uPos != std::string::npos; ++i)
        {
            uPos = strLine.find('|', uPos);
            if (uPos != std::string::npos)
            {
                ++uPos;
            }
        }
        if (uPos == std::string::npos)
        {
            return std::string();
        }
        std::string strMessage = strLine.substr(uPos);
        if (!strMessage.empty() && strMessage.back() == '\n')
        {
            strMessage.pop_back();
        }
        return strMessage;
    }

protected:
    void SetUp() override
    {
        InitializeQvAssert();
        InitializeQvTrace();
        QvTraceSetNewOutputHandler(Capture);
        Lines().clear();
    }

    void TearDown() override
    {
        FinalizeQvTrace();
        FinalizeQvAssert();
        Lines().clear();
    }
};
