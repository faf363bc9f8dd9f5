// One call-log record, and the handle through which the user interface completes a new record
// before the log stores it.
#pragma once

#include <stdint.h>

#include "Framework/Basic/Result.h"
#include "Framework/Cap/CString.h"

// A missed call's uExtra: refused 488 because the account has no audio format switched on.
constexpr uint32_t g_uNO_AUDIO_FORMAT_REFUSAL = 488;

class ISessionLogEntryHandler
{
public:
    struct SLogEvent
    {
        uint32_t uType = 0;  // 0x21 outgoing, 0x22 answered, 0x24 missed (0x1x: cellular)
        CString strNumber;
        uint16_t uYear = 0;
        uint16_t uMonth = 0;
        uint16_t uDay = 0;
        uint16_t uHour = 0;
        uint16_t uMinute = 0;
        uint16_t uSecond = 0;
        uint32_t uDuration = 0;  // seconds
        CString strName;
        // 0, or for a call refused before it rang the status it was refused with (see
        // g_uNO_AUDIO_FORMAT_REFUSAL).
        uint32_t uExtra = 0;
    };

    virtual SLogEvent* GetLogEntry() const = 0;
    // Stores the record; the handler is deleted.
    virtual QvResult UpdateComplete() const = 0;
    virtual ~ISessionLogEntryHandler() {}
};

class ISessionLogEntryUpdateMgr
{
public:
    virtual void EvNewLogEntry(const ISessionLogEntryHandler* pHandler) = 0;
    virtual ~ISessionLogEntryUpdateMgr() {}
};
