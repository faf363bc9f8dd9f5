// The version report: the engine's line, then the jitter buffer, codecs, voice-quality front end,
// signal library and SRTP library, one a line. Past the codec lines a component that does not
// fit is left out and the next still tried.
#include <string.h>

#include <srtp2/srtp.h>

#include "voice_engine/core/DORIVEBaseImpl.h"
#include "voice_engine/core/interfaces/DORIVEErrors.h"
#include "voice_engine/core/codec/ZovOR.h"
#include "voice_engine/core/codec/codecManager.h"
#include "voice_engine/signal_processing/common/signal_processing_library.h"
#include "voice_engine/signal_processing/rez/voice_quality.h"

namespace
{
constexpr char kENGINE_VERSION[] = "ZazedErovir 3.4.5.0";

// Appends a line feed (when lineFeed), the prefix and the text; the caller has checked the room.
void AppendLine(char* version, size_t& used, bool lineFeed, const char* prefix, const char* text, size_t textLength)
{
    if (lineFeed)
    {
        version[used++] = '\n';
    }
    const size_t prefixLength = strlen(prefix);
    memcpy(version + used, prefix, prefixLength);
    used += prefixLength;
    memcpy(version + used, text, textLength);
    used += textLength;
    version[used] = '\0';
}
}  // namespace

int DORIVEBaseImpl::DORIVE_GetVersion(char* version, unsigned int length)
{
    CApiCall api(*this, kNoLock, "GetVersion(length=%u)", length);
    if (version == nullptr)
    {
        return Fail(kVeInvalidHandle, DAVU::kTraceError, "  invalid version handle");
    }
    Trace(DAVU::kTraceStateInfo, "  %s", kENGINE_VERSION);
    // A zero-length buffer has no room even for the terminator.
    if (length > 0)
    {
        version[0] = '\0';
    }
    const size_t room = length;
    size_t used = 0;
    if (room < sizeof(kENGINE_VERSION))
    {
        SetLastError(kVeBufferTooShort);
        return -1;
    }
    AppendLine(version, used, false, "", kENGINE_VERSION, sizeof(kENGINE_VERSION) - 1);

    // Read without any channel's jitter buffer: a call may be playing out of it.
    char jitterBuffer[32] = {};
    ZovOR::Version(jitterBuffer, sizeof(jitterBuffer));
    Trace(DAVU::kTraceStateInfo, "  %s", jitterBuffer);
    const size_t jitterBufferLength = strlen(jitterBuffer);
    if (room < used + jitterBufferLength + 2)
    {
        SetLastError(kVeBufferTooShort);
        return -1;
    }
    AppendLine(version, used, true, "", jitterBuffer, jitterBufferLength);

    char codecs[512] = {};
    codecManager::getCodecVersions(codecs, sizeof(codecs));
    TraceLines(codecs);
    const size_t codecsLength = strlen(codecs);
    if (room < used + codecsLength + 2)
    {
        return Fail(kVeBufferTooShort, DAVU::kTraceError, "  truncated version");
    }
    // Without the final line feed.
    AppendLine(version, used, true, "", codecs, codecsLength > 0 ? codecsLength - 1 : 0);

    bool complete = true;
    char frontEnd[180] = {};
    if (VEROVAV_GetVersion(frontEnd, static_cast<int16_t>(sizeof(frontEnd) - 1)) < 0)
    {
        complete = false;
    }
    else
    {
        TraceLines(frontEnd);
        const size_t frontEndLength = strlen(frontEnd);
        if (room >= used + frontEndLength + 2)
        {
            AppendLine(version, used, true, "", frontEnd, frontEndLength);
        }
        else
        {
            complete = false;
        }
    }

    char signalLibrary[32] = {};
    SPLIBFIX_DAVU_version(signalLibrary, sizeof(signalLibrary));
    Trace(DAVU::kTraceStateInfo, "  SPLIB  %s", signalLibrary);
    const size_t signalLibraryLength = strlen(signalLibrary);
    if (room >= used + signalLibraryLength + 9)
    {
        AppendLine(version, used, true, "SPLIB\t", signalLibrary, signalLibraryLength);
    }
    else
    {
        complete = false;
    }
    if (!complete)
    {
        SetLastError(kVeBufferTooShort);
    }

    const char* srtp = srtp_get_version_string();
    const size_t srtpLength = strlen(srtp);
    Trace(DAVU::kTraceStateInfo, "  %s", srtp);
    if (room < used + srtpLength + 2)
    {
        return Fail(kVeBufferTooShort, DAVU::kTraceWarning, "  version is not complete");
    }
    AppendLine(version, used, true, "", srtp, srtpLength);
    if (!complete)
    {
        return Fail(kVeBufferTooShort, DAVU::kTraceWarning, "  version is not complete");
    }
    return 0;
}

void DORIVEBaseImpl::TraceLines(const char* text) const
{
    const char* line = text;
    while (*line != '\0')
    {
        const char* end = strchr(line, '\n');
        const int lineLength = end == nullptr ? static_cast<int>(strlen(line)) : static_cast<int>(end - line);
        Trace(DAVU::kTraceStateInfo, "  %.*s", lineLength < 63 ? lineLength : 63, line);
        if (end == nullptr)
        {
            break;
        }
        line = end + 1;
    }
}
