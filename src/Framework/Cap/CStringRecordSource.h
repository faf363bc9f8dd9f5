// Where the records of new strings come from while a piece of work runs on a thread: parsing a
// received message makes dozens of short strings that live as long as the message, so their
// records may come from the message's own block instead of one heap block each. A record made
// from a source is given back to it when its last holder drops it, on whatever thread that is.
#pragma once

#include <stddef.h>

class CString;

class CStringRecordSource
{
public:
    // Room for one record of uBytes at pointer alignment; null when the source has none left (the
    // record then comes from the heap).
    virtual void* TakeRecord(size_t uBytes) = 0;
    // A record from TakeRecord that nothing holds any more.
    virtual void GiveBackRecord(void* pRecord) = 0;

    // The source of the records made on the calling thread (null: the heap). Inline: a parse
    // sets it for each header it reads.
    static CStringRecordSource* GetForThread() { return ms_pForThread; }
    // Sets it and returns the one it replaces.
    static CStringRecordSource* SetForThread(CStringRecordSource* pSource)
    {
        CStringRecordSource* const pPrevious = ms_pForThread;
        ms_pForThread = pSource;
        return pPrevious;
    }

    // Makes the record of a string kept for the program's life (a table of names) permanent: it
    // is never counted nor freed, so copies of it cost no atomic count change, and writes to a
    // copy go to a record of its own. Only while the string is the record's one holder (false
    // otherwise, and for the empty string). The record is never freed: the table holding the
    // string must stay reachable to the end.
    static bool MakePermanent(CString& rstrText);

protected:
    CStringRecordSource() = default;
    ~CStringRecordSource() = default;

private:
    // Constant-initialised: read directly, without a per-access initialisation check.
    static inline constinit thread_local CStringRecordSource* ms_pForThread = nullptr;
};

// Records made on this thread come from the source for the scope's life (null: from the heap).
class CScopedStringRecordSource
{
public:
    explicit CScopedStringRecordSource(CStringRecordSource* pSource)
        : m_pPrevious(CStringRecordSource::SetForThread(pSource))
    {
    }
    ~CScopedStringRecordSource() { CStringRecordSource::SetForThread(m_pPrevious); }
    CScopedStringRecordSource(const CScopedStringRecordSource&) = delete;
    CScopedStringRecordSource& operator=(const CScopedStringRecordSource&) = delete;

private:
    CStringRecordSource* const m_pPrevious;
};
