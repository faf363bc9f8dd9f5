/*
 * Formats interface lines and writes them to the trace node, or keeps them in memory while holding
 * is on. QVLog formats and hands over to QVLogText, which decides under the mutex; the flush ends
 * the holding and writes the kept lines in order.
 */
#include "app/Shell/QVLog.h"

#include <stdarg.h>
#include <stdio.h>

#include <mutex>
#include <string>
#include <vector>

#include "Framework/Basic/QvTrace.h"

namespace
{
std::mutex gs_mutexEarly;
std::vector<std::string> gs_vecEarly;
bool gs_bHolding = false;

STraceNode* ClassesNode()
{
    return QvTraceFindNode("/Q7KZevClient/Classes");
}
}  // namespace

void QVLogText(const char* pszText)
{
    if (pszText == nullptr)
    {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(gs_mutexEarly);
        if (gs_bHolding)
        {
            // Once 64 lines are held, later ones are dropped, so the earliest survive.
            if (gs_vecEarly.size() < uQVLOG_EARLY_LINES)
            {
                gs_vecEarly.emplace_back(pszText);
            }
            return;
        }
    }
    STraceNode* pNode = ClassesNode();
    if (pNode != nullptr)
    {
        // Passed as an argument, so a percent sign in the text is not read as a format.
        QvTrace4(0, pNode, "%s", pszText);
    }
}

void QVLog(const char* pszFormat, ...)
{
    if (pszFormat == nullptr)
    {
        return;
    }
    // The trace formats into 2048 bytes: a longer line is cut there anyway.
    char szLine[2048];
    va_list args;
    va_start(args, pszFormat);
    vsnprintf(szLine, sizeof(szLine), pszFormat, args);
    va_end(args);
    QVLogText(szLine);
}

void QVLogHoldEarly()
{
    std::lock_guard<std::mutex> lock(gs_mutexEarly);
    gs_bHolding = true;
}

void QVLogFlushEarly()
{
    std::vector<std::string> vecLines;
    {
        std::lock_guard<std::mutex> lock(gs_mutexEarly);
        // Taken out under the lock but written after it, so other threads do not wait for the
        // trace.
        vecLines.swap(gs_vecEarly);
        gs_bHolding = false;
    }
    STraceNode* pNode = ClassesNode();
    for (const std::string& rstr : vecLines)
    {
        if (pNode != nullptr)
        {
            QvTrace4(0, pNode, "%s", rstr.c_str());
        }
    }
}
