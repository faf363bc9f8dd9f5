/*
 * Keeps the call history in memory and mirrors it in a text file with one tab-separated line per
 * record. A new record goes through Add, possibly by way of the update listener, which may
 * complete its texts, and then through UpdateCompleted, which appends it to the file and the list.
 * Deletions and expiry rewrite the whole file. The records belong to m_vecRecords; m_vecView holds
 * borrowed pointers to those that passed the last ApplyFilter. Initialize must succeed before
 * records are accepted, and m_mutex guards the lists.
 */
#include "ZevEngine/ZevCall/CSessionLog.h"

#include <stdio.h>
#include <string.h>

#include <initializer_list>
#include <new>

#include "Framework/Cap/CBlob.h"
#include "ZevEngine/Config/CSettingsFiles.h"
#include "Framework/Kernel/CMutex.h"
#include "ZevEngine/Config/ZezuzGrow.h"
#include "ZevEngine/ZevCall/ZevCallTrace.h"

namespace
{
// Days since 1970-01-01 of a civil date (proleptic Gregorian).
long DaysFromCivil(long nYear, unsigned uMonth, unsigned uDay)
{
    // Years are counted from March, which puts the leap day last. For 1970-01-01 the year becomes
    // 1969, the era 4, the year of era 369, the day of year 306 and the day of era 135080; 4 *
    // 146097 + 135080 - 719468 gives 0.
    nYear -= uMonth <= 2 ? 1 : 0;
    const long nEra = (nYear >= 0 ? nYear : nYear - 399) / 400;
    const unsigned uYoe = static_cast<unsigned>(nYear - nEra * 400);
    const unsigned uDoy = (153 * (uMonth + (uMonth > 2 ? -3 : 9)) + 2) / 5 + uDay - 1;
    const unsigned uDoe = uYoe * 365 + uYoe / 4 - uYoe / 100 + uDoy;
    return nEra * 146097 + static_cast<long>(uDoe) - 719468;
}

bool ParseUnsigned(const char* pszToken, unsigned uLength, uint32_t uMax, uint32_t& rValue)
{
    // Ten digits are enough for any 32-bit value and cannot overflow the 64-bit sum; 9999999999
    // passes here and is refused by the uMax check. rValue is written only on success.
    if (uLength == 0 || uLength > 10)
    {
        return false;
    }
    uint64_t uValue = 0;
    for (unsigned i = 0; i < uLength; ++i)
    {
        if (pszToken[i] < '0' || pszToken[i] > '9')
        {
            return false;
        }
        uValue = uValue * 10 + static_cast<unsigned>(pszToken[i] - '0');
    }
    if (uValue > uMax)
    {
        return false;
    }
    rValue = static_cast<uint32_t>(uValue);
    return true;
}

// Copies at most 0xFFFE characters, because the capacity is passed as an unsigned short. If the
// reservation fails, the result is an empty string.
CString MakeString(const char* pszData, unsigned uLength)
{
    CString str;
    if (uLength != 0 &&
        QV_SUCCEEDED(str.ReserveCapacity(static_cast<unsigned short>(uLength > 0xFFFE ? 0xFFFE : uLength))))
    {
        if (uLength > 0xFFFE)
        {
            uLength = 0xFFFE;
        }
        memcpy(str.GetBuffer(), pszData, uLength);
        str.Resize(uLength);
    }
    return str;
}
}  // namespace

// The handle given to the user interface for one new record. It owns the record until it is
// completed; when the log goes first, completing only frees the record.
class CSessionLog::CSessionLogEntryUpdater : public ISessionLogEntryHandler
{
public:
    CSessionLogEntryUpdater(CSessionLog* pLog, SLogEvent* pRecord) : m_pLog(pLog), m_pLogEvent(pRecord) {}
    ~CSessionLogEntryUpdater() override { delete m_pLogEvent; }

    SLogEvent* GetLogEntry() const override { return m_pLogEvent; }

    // Ends the life of the handle: it deletes itself, so the caller must not touch it, or the
    // pointer from GetLogEntry, afterwards. The result is that of the log's UpdateCompleted, or
    // resFE_INVALID_STATE once the log has gone.
    QvResult UpdateComplete() const override
    {
        CSessionLogEntryUpdater* pThis = const_cast<CSessionLogEntryUpdater*>(this);
        QvResult res = resFE_INVALID_STATE;
        if (m_pLog != nullptr)
        {
            m_pLog->ForgetUpdater(pThis);
            SLogEvent* pRecord = m_pLogEvent;
            // UpdateCompleted takes over the record even when it fails, so the pointer is cleared
            // first; otherwise the destructor would free the record a second time.
            pThis->m_pLogEvent = nullptr;
            res = m_pLog->UpdateCompleted(pRecord);
        }
        delete pThis;
        return res;
    }

    void Detach() { m_pLog = nullptr; }

private:
    CSessionLog* m_pLog;
    SLogEvent* m_pLogEvent;
};

CSessionLog::CSessionLog() : m_uYear(0), m_uMonth(0), m_uDay(0), m_uExpiryDays(10), m_pUpdateListener(nullptr)
{
}

// Handles still held by the listener outlive the log. They are detached, not deleted, so that a
// later UpdateComplete does not reach into the destroyed log.
CSessionLog::~CSessionLog()
{
    CScopedLock lock(m_mutex);
    for (unsigned i = 0; i < m_vecRecords.GetSize(); ++i)
    {
        delete m_vecRecords[i];
    }
    m_vecRecords.EraseAll();
    m_vecView.EraseAll();
    for (unsigned i = 0; i < m_vecPending.GetSize(); ++i)
    {
        m_vecPending[i]->Detach();
    }
    m_vecPending.EraseAll();
    m_pUpdateListener = nullptr;
}

// A non-empty m_strPath marks the log as initialized. It is cleared again when loading fails, so
// that Admit refuses records and Initialize can be called once more.
QvResult CSessionLog::Initialize(const char* pszPath)
{
    if (!m_strPath.IsEmpty())
    {
        return resFE_INVALID_STATE;
    }
    if (pszPath == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    m_strPath = pszPath;
    QvResult res = LoadDatabase();
    if (QV_FAILED(res))
    {
        m_strPath = "";
    }
    return res;
}

// These four characters structure the file: tabs separate fields, line ends separate records and
// quotes enclose texts.
bool CSessionLog::IsValid(const CString& rText)
{
    const char* psz = rText.CStr();
    return strpbrk(psz, "\n\r\t\"") == nullptr;
}

// Each forbidden character becomes one space, so the length stays the same: a tab between "a" and
// "b" gives "a b".
void CSessionLog::Sanitize(CString& rText)
{
    if (IsValid(rText))
    {
        return;
    }
    CString strCopy(rText.CStr());
    strCopy.CreateCopy();
    char* psz = strCopy.GetBuffer();
    for (unsigned i = 0; i < strCopy.GetSize(); ++i)
    {
        if (psz[i] == '\n' || psz[i] == '\r' || psz[i] == '\t' || psz[i] == '"')
        {
            psz[i] = ' ';
        }
    }
    rText = strCopy;
}

// Checks and cleans a record before it is stored. On any failure the caller must drop its pointer,
// since a non-null record has already been freed.
QvResult CSessionLog::Admit(SLogEvent* pRecord)
{
    if (pRecord == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    if (m_strPath.IsEmpty())
    {
        // Owned from the call on: a refused record is freed.
        delete pRecord;
        return resFE_INVALID_STATE;
    }
    // The interface may have put anything in the texts.
    Sanitize(pRecord->strNumber);
    Sanitize(pRecord->strName);
    return resS_OK;
}

// Takes ownership of the record. With a listener set, a record whose type has bit 0x02 or 0x04, or
// whose name is empty or equal to its number, goes to the listener first and is stored only when
// UpdateComplete is called. resS_OK then means handed over, not yet written.
QvResult CSessionLog::Add(SLogEvent* pRecord)
{
    QvResult res = Admit(pRecord);
    if (QV_FAILED(res))
    {
        return res;
    }
    if (m_pUpdateListener != nullptr &&
        ((pRecord->uType & 0x06) != 0 || pRecord->strName.IsEmpty() || pRecord->strName == pRecord->strNumber))
    {
        CSessionLogEntryUpdater* pUpdater = new (std::nothrow) CSessionLogEntryUpdater(this, pRecord);
        if (pUpdater == nullptr)
        {
            // Without memory for a handle, the record is stored as it is instead of being lost.
            return UpdateCompleted(pRecord);
        }
        {
            CScopedLock lock(m_mutex);
            // The handle is registered before the listener hears of it, because the listener may
            // complete it inside EvNewLogEntry. For the same reason pUpdater must not be used
            // after that call.
            m_vecPending.Append(pUpdater);
        }
        m_pUpdateListener->EvNewLogEntry(pUpdater);
        return resS_OK;
    }
    return UpdateCompleted(pRecord);
}

void CSessionLog::ForgetUpdater(CSessionLogEntryUpdater* pUpdater)
{
    CScopedLock lock(m_mutex);
    for (unsigned i = 0; i < m_vecPending.GetSize(); ++i)
    {
        if (m_vecPending[i] == pUpdater)
        {
            m_vecPending.Erase(i, 1);
            return;
        }
    }
}

QvResult CSessionLog::UpdateCompleted(SLogEvent* pRecord)
{
    // Checked again although Add has done so, because the listener could change the texts in
    // between.
    QvResult res = Admit(pRecord);
    if (QV_FAILED(res))
    {
        return res;
    }
    // A failed file write does not keep the record out of memory; the error is only reported in
    // the result.
    res = AppendDatabase(*pRecord);
    bool bRewrite = false;
    {
        CScopedLock lock(m_mutex);
        if (QV_FAILED(ZezuzReserveFor(m_vecRecords, 1)) || QV_FAILED(m_vecRecords.Append(pRecord)))
        {
            delete pRecord;
            return resFE_OUT_OF_MEMORY;
        }
        bRewrite = DropOldestLocked();
    }
    if (bRewrite)
    {
        const QvResult resSave = SaveDatabase();
        res = QV_FAILED(res) ? res : resSave;
    }
    return res;
}

// The caller must hold m_mutex. Returns true when enough dropped records still sit in the file to
// justify a rewrite. If uMAX_RECORDS were 1000, a full log would be rewritten once per 250
// additions rather than at each one.
bool CSessionLog::DropOldestLocked()
{
    if (m_vecRecords.GetSize() <= uMAX_RECORDS)
    {
        return false;
    }
    const unsigned uDrop = m_vecRecords.GetSize() - uMAX_RECORDS;
    // The view keeps the records' order: the dropped ones are at its start.
    unsigned uInView = 0;
    for (unsigned i = 0; i < uDrop; ++i)
    {
        // The view may lack some of the dropped records, so its index moves on only at a match.
        if (uInView < m_vecView.GetSize() && m_vecView[uInView] == m_vecRecords[i])
        {
            ++uInView;
        }
        delete m_vecRecords[i];
    }
    if (uInView != 0)
    {
        m_vecView.Erase(0, uInView);
    }
    m_vecRecords.Erase(0, uDrop);
    m_uDroppedInFile += uDrop;
    return m_uDroppedInFile >= uMAX_RECORDS / 4;
}

// Writes eleven fields in the order ParseLine expects. An empty text is still written as two
// quotes; without them two tabs would meet, count as one, and the field would vanish on reading.
void CSessionLog::FormatForWriting(const SLogEvent& rRecord, CString& rLine)
{
    // WriteAll reuses one string for all records, so the previous line has to go first.
    rLine = "";
    rLine.Format(0, "%u\t\"%s\"\t%u\t%u\t%u\t%u\t%u\t%u\t%u\t\"%s\"\t%u\t\n", rRecord.uType, rRecord.strNumber.CStr(),
                 rRecord.uYear, rRecord.uMonth, rRecord.uDay, rRecord.uHour, rRecord.uMinute, rRecord.uSecond,
                 rRecord.uDuration, rRecord.strName.CStr(), rRecord.uExtra);
}

QvResult CSessionLog::AppendDatabase(SLogEvent& rRecord)
{
    CString strLine;
    FormatForWriting(rRecord, strLine);
    // After a torn last line the record starts a line of its own.
    if (!CSettingsFiles::EndsAtLineStart(m_strPath.CStr()))
    {
        strLine = CString("\n") + strLine;
    }
    QvResult res = CSettingsFiles::AppendFile(m_strPath.CStr(), reinterpret_cast<const unsigned char*>(strLine.CStr()),
                                              strLine.GetSize());
    if (QV_FAILED(res))
    {
        QvTrace2(0, &g_stZevEngineCZevClientManager, "CSessionLog(%p)::AppendDatabase-Unable to write to log file.",
                 this);
        return resFE_FAIL;
    }
    return resS_OK;
}

QvResult CSessionLog::WriteAll()
{
    CBlob data;
    CString strLine;
    {
        CScopedLock lock(m_mutex);
        // The new file will hold only what is in m_vecRecords, so the count of dropped records
        // starts again.
        m_uDroppedInFile = 0;
        for (unsigned i = 0; i < m_vecRecords.GetSize(); ++i)
        {
            FormatForWriting(*m_vecRecords[i], strLine);
            if (QV_FAILED(ZezuzReserveFor(data, strLine.GetSize())) ||
                QV_FAILED(data.Append(reinterpret_cast<const unsigned char*>(strLine.CStr()), strLine.GetSize())))
            {
                return resFE_OUT_OF_MEMORY;
            }
        }
    }
    // The lock covers only the formatting into the buffer; the slower file write runs after its
    // release.
    return CSettingsFiles::SaveFile(m_strPath.CStr(), data.GetData(), data.GetSize(), true);
}

QvResult CSessionLog::SaveDatabase()
{
    if (QV_FAILED(WriteAll()))
    {
        QvTrace2(0, &g_stZevEngineCZevClientManager, "CSessionLog(%p)::SaveDatabase-Unable to write to log file.",
                 this);
        return resFE_FAIL;
    }
    return resS_OK;
}

// Accepts a line only with exactly eleven tokens, numbers in range and both texts in quotes. On
// false, rRecord may be partly filled and has to be discarded.
bool CSessionLog::ParseLine(const char* pszLine, unsigned uLength, SLogEvent& rRecord)
{
    // Tokens at tabs; several tabs in a row count as one.
    const char* apszTokens[11];
    unsigned auLengths[11];
    unsigned uCount = 0;
    unsigned i = 0;
    while (i < uLength)
    {
        while (i < uLength && pszLine[i] == '\t')
        {
            ++i;
        }
        if (i >= uLength)
        {
            break;
        }
        unsigned uStart = i;
        while (i < uLength && pszLine[i] != '\t')
        {
            ++i;
        }
        if (uCount == 11)
        {
            return false;
        }
        apszTokens[uCount] = pszLine + uStart;
        auLengths[uCount] = i - uStart;
        ++uCount;
    }
    if (uCount != 11)
    {
        return false;
    }
    // Tokens 1 and 9 are the number and the name. The minimum length of 2 stops a single quote
    // character from serving as both opening and closing quote.
    for (unsigned uQuoted : {1u, 9u})
    {
        if (auLengths[uQuoted] < 2 || apszTokens[uQuoted][0] != '"' ||
            apszTokens[uQuoted][auLengths[uQuoted] - 1] != '"')
        {
            return false;
        }
    }
    uint32_t auNumbers[11] = {};
    const unsigned auNumberTokens[] = {0, 2, 3, 4, 5, 6, 7, 8, 10};
    for (unsigned uToken : auNumberTokens)
    {
        // Tokens 2 to 7, year to second, are stored in 16 bits. A year of 70000 therefore rejects
        // the line instead of being cut to 4464 by the cast.
        uint32_t uMax = (uToken >= 2 && uToken <= 7) ? 0xFFFF : 0xFFFFFFFF;
        if (!ParseUnsigned(apszTokens[uToken], auLengths[uToken], uMax, auNumbers[uToken]))
        {
            return false;
        }
    }
    rRecord.uType = auNumbers[0];
    rRecord.strNumber = MakeString(apszTokens[1] + 1, auLengths[1] - 2);
    rRecord.uYear = static_cast<uint16_t>(auNumbers[2]);
    rRecord.uMonth = static_cast<uint16_t>(auNumbers[3]);
    rRecord.uDay = static_cast<uint16_t>(auNumbers[4]);
    rRecord.uHour = static_cast<uint16_t>(auNumbers[5]);
    rRecord.uMinute = static_cast<uint16_t>(auNumbers[6]);
    rRecord.uSecond = static_cast<uint16_t>(auNumbers[7]);
    rRecord.uDuration = auNumbers[8];
    rRecord.strName = MakeString(apszTokens[9] + 1, auLengths[9] - 2);
    rRecord.uExtra = auNumbers[10];
    // A quote inside a text would not survive the next write.
    return IsValid(rRecord.strNumber) && IsValid(rRecord.strName);
}

// A missing file counts as an empty log. Lines that do not parse are skipped without an error, and
// text after the last line end is not read.
QvResult CSessionLog::LoadDatabase()
{
    CBlob data;
    CSettingsFiles::EReadOutcome eRead = CSettingsFiles::ReadFile(m_strPath.CStr(), data);
    if (eRead == CSettingsFiles::eREAD_MISSING)
    {
        return resS_OK;
    }
    if (eRead != CSettingsFiles::eREAD_OK)
    {
        QvTrace2(0, &g_stZevEngineCZevClientManager, "CSessionLog(%p)::LoadDatabase-Unable to open log file.", this);
        return resFE_FAIL;
    }
    CScopedLock lock(m_mutex);
    const char* pszData = reinterpret_cast<const char*>(data.GetData());
    unsigned uSize = data.GetSize();
    unsigned uStart = 0;
    for (unsigned i = 0; i < uSize; ++i)
    {
        if (pszData[i] != '\n')
        {
            continue;
        }
        SLogEvent* pRecord = new (std::nothrow) SLogEvent;
        if (pRecord == nullptr)
        {
            return resFE_OUT_OF_MEMORY;
        }
        if (ParseLine(pszData + uStart, i - uStart, *pRecord) && QV_SUCCEEDED(ZezuzReserveFor(m_vecRecords, 1)) &&
            QV_SUCCEEDED(m_vecRecords.Append(pRecord)))
        {
            // The list owns the record now; clearing the pointer limits the delete below to
            // refused ones.
            pRecord = nullptr;
        }
        delete pRecord;
        uStart = i + 1;
    }
    // A longer file (an older program's) is cut at the next rewrite.
    DropOldestLocked();
    return resS_OK;
}

// Keeps a record only if all bits of its type are in the mask: mask 3 admits types 1, 2 and 3 but
// not 6, and type 0 passes with any mask. Records added later do not appear until the next call.
int CSessionLog::ApplyFilter(unsigned uMask)
{
    CScopedLock lock(m_mutex);
    m_vecView.EraseAll();
    for (unsigned i = 0; i < m_vecRecords.GetSize(); ++i)
    {
        if ((uMask & m_vecRecords[i]->uType) == m_vecRecords[i]->uType && QV_SUCCEEDED(ZezuzReserveFor(m_vecView, 1)))
        {
            m_vecView.Append(m_vecRecords[i]);
        }
    }
    return static_cast<int>(m_vecView.GetSize());
}

// The index counts within the filtered view, not the whole log. The log keeps ownership, so the
// pointer is good only until the record is erased, dropped or expired.
CSessionLog::SLogEvent* CSessionLog::GetEvent(unsigned uIndex)
{
    CScopedLock lock(m_mutex);
    return uIndex < m_vecView.GetSize() ? m_vecView[uIndex] : nullptr;
}

unsigned CSessionLog::GetViewSize()
{
    CScopedLock lock(m_mutex);
    return m_vecView.GetSize();
}

unsigned CSessionLog::GetRecordCount()
{
    CScopedLock lock(m_mutex);
    return m_vecRecords.GetSize();
}

// Looks the record up by address alone, so a pointer no longer in the list is refused without
// being read. The record leaves both lists before it is freed.
QvResult CSessionLog::EraseFromLogEventList(SLogEvent* pRecord, bool bSave)
{
    {
        CScopedLock lock(m_mutex);
        unsigned uAt = 0;
        while (uAt < m_vecRecords.GetSize() && m_vecRecords[uAt] != pRecord)
        {
            ++uAt;
        }
        if (uAt == m_vecRecords.GetSize())
        {
            return resFE_INVALID_ARGUMENT;
        }
        m_vecRecords.Erase(uAt, 1);
        // Runs backwards so that erasing an entry does not shift those still to be checked.
        for (unsigned i = m_vecView.GetSize(); i > 0; --i)
        {
            if (m_vecView[i - 1] == pRecord)
            {
                m_vecView.Erase(i - 1, 1);
            }
        }
        delete pRecord;
    }
    return bSave ? SaveDatabase() : resS_OK;
}

// Erases the records in the current view, not the whole log; those outside the last filter stay.
// The file is rewritten once at the end instead of once per record.
QvResult CSessionLog::EraseAll()
{
    {
        CScopedLock lock(m_mutex);
        // Works on a copy, because EraseFromLogEventList removes entries from m_vecView during the
        // loop. That call also locks m_mutex again on this thread, so the mutex has to be
        // re-entrant.
        CVector<SLogEvent*> vecView(m_vecView);
        for (unsigned i = 0; i < vecView.GetSize(); ++i)
        {
            if (QV_FAILED(EraseFromLogEventList(vecView[i], false)))
            {
                QvTrace2(0, &g_stZevEngineCZevClientManager, "CSessionLog(%p)::EraseAll()-Unable to erase %u", this, i);
            }
        }
        m_vecView.EraseAll();
    }
    return SaveDatabase();
}

// Expiry runs only when the date differs from the last one given. The day is checked against 31
// whatever the month.
QvResult CSessionLog::SetCurrentDate(unsigned short uYear, unsigned short uMonth, unsigned short uDay)
{
    if (uMonth < 1 || uMonth > 12 || uDay < 1 || uDay > 31)
    {
        return resFE_INVALID_ARGUMENT;
    }
    if (uYear != m_uYear || uMonth != m_uMonth || uDay != m_uDay)
    {
        m_uYear = uYear;
        m_uMonth = uMonth;
        m_uDay = uDay;
        ClearExpiredEvents();
    }
    return resS_OK;
}

// Compares day numbers, so month and year ends need no special care. With 10 days and today 15
// March, a record of 5 March is kept and one of 4 March has expired.
bool CSessionLog::IsExpired(const SLogEvent& rRecord) const
{
    long nToday = DaysFromCivil(m_uYear, m_uMonth, m_uDay);
    long nRecord = DaysFromCivil(rRecord.uYear, rRecord.uMonth, rRecord.uDay);
    return nRecord + static_cast<long>(m_uExpiryDays) < nToday;
}

// Removes from the front and stops at the first record that has not expired, relying on the list
// running from oldest to newest.
void CSessionLog::ClearExpiredEvents()
{
    bool bRemoved = false;
    {
        CScopedLock lock(m_mutex);
        // The view is emptied first, as it may point to records about to be freed; ApplyFilter
        // must run again even if nothing expires.
        m_vecView.EraseAll();
        while (m_vecRecords.GetSize() != 0 && IsExpired(*m_vecRecords[0]))
        {
            delete m_vecRecords[0];
            m_vecRecords.Erase(0, 1);
            bRemoved = true;
        }
    }
    if (bRemoved)
    {
        SaveDatabase();
    }
}
