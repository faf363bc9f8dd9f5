// The call history: records of finished calls in memory and in the text file "Call.log", one
// tab-separated line per record, oldest first. Records older than ten days go when the date
// changes, and beyond uMAX_RECORDS the oldest go (a flood of calls must not grow it without
// end). Texts are stored with tab, CR, LF and '"' replaced by blanks so that every line reads
// back.
#pragma once

#include <stdint.h>

#include "Framework/Basic/Result.h"
#include "Framework/Cap/CString.h"
#include "Framework/Cap/CVector.h"
#include "Framework/Kernel/CMutex.h"
#include "ZevEngine/ZevCall/ISessionLogEntryHandler.h"

class CSessionLog
{
public:
    typedef ISessionLogEntryHandler::SLogEvent SLogEvent;
    static constexpr unsigned uMAX_RECORDS = 1000;

    CSessionLog();
    virtual ~CSessionLog();
    CSessionLog(const CSessionLog&) = delete;
    CSessionLog& operator=(const CSessionLog&) = delete;

    virtual QvResult LoadDatabase();
    virtual QvResult SaveDatabase();
    virtual QvResult AppendDatabase(SLogEvent& rRecord);

    QvResult Initialize(const char* pszPath);
    // The log owns the record from here on, also when it refuses it (it is then freed).
    QvResult Add(SLogEvent* pRecord);
    QvResult UpdateCompleted(SLogEvent* pRecord);
    int ApplyFilter(unsigned uMask);
    SLogEvent* GetEvent(unsigned uIndex);
    QvResult EraseAll();
    QvResult EraseFromLogEventList(SLogEvent* pRecord, bool bSave);
    [[nodiscard]] QvResult SetCurrentDate(unsigned short uYear, unsigned short uMonth, unsigned short uDay);
    void ClearExpiredEvents();
    bool IsExpired(const SLogEvent& rRecord) const;
    static void FormatForWriting(const SLogEvent& rRecord, CString& rLine);
    static bool IsValid(const CString& rText);
    // Replaces the characters a line cannot hold by blanks.
    static void Sanitize(CString& rText);
    // One line without its line feed; false when it is damaged.
    static bool ParseLine(const char* pszLine, unsigned uLength, SLogEvent& rRecord);

    void SetUpdateListener(ISessionLogEntryUpdateMgr* pListener) { m_pUpdateListener = pListener; }
    unsigned GetRecordCount();
    // Entries of the filtered view.
    unsigned GetViewSize();

private:
    class CSessionLogEntryUpdater;
    friend class CSessionLogEntryUpdater;

    QvResult Admit(SLogEvent* pRecord);
    void ForgetUpdater(CSessionLogEntryUpdater* pUpdater);
    QvResult WriteAll();
    // Under the mutex: drops the oldest records beyond the limit; true when the file holds enough
    // dropped ones to be rewritten.
    bool DropOldestLocked();

    CString m_strPath;
    CMutex m_mutex;
    CVector<SLogEvent*> m_vecView;
    CVector<SLogEvent*> m_vecRecords;
    uint16_t m_uYear;
    uint16_t m_uMonth;
    uint16_t m_uDay;
    uint32_t m_uExpiryDays;
    ISessionLogEntryUpdateMgr* m_pUpdateListener;
    // Handlers given to the user interface and not completed yet.
    CVector<CSessionLogEntryUpdater*> m_vecPending;
    // Records dropped from memory still in the file: it is rewritten in batches, not per call.
    unsigned m_uDroppedInFile = 0;
};
