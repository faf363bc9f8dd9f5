/*
 * Filters a trace line by level before paying for its formatting, then cuts it to 511 characters
 * and adds it under the voice module.
 */
#include "voice_engine/core/trace/VoiceTrace.h"

#include <stdarg.h>
#include <stdio.h>

#include "voice_engine/platform/DAVUTrace.h"

void VoiceTrace(long id, int level, const char* format, ...)
{
    if (!DAVUTrace::Passes(static_cast<DAVU::TraceLevel>(level)))
    {
        return;
    }
    char szText[512];
    va_list args;
    va_start(args, format);
    vsnprintf(szText, sizeof(szText), format, args);
    va_end(args);
    // Passed through "%s" so that a percent sign in the finished text is not read as a format
    // again.
    DAVUTrace::Add(static_cast<DAVU::TraceLevel>(level), DAVU::kTraceVoice, id, "%s", szText);
}
