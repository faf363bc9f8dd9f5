// One call-log record, and the handle through which the user interface completes a new record
// before the log stores it.
#pragma once

#include <stdint.h>

#include "Framework/Basic/Result.h"
#include "Framework/Cap/CString.h"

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
