// The engine's one trace: every report becomes a fixed-layout line (level, time, module and
// identifier, thread, text) queued in memory; a writer thread hands the queued lines to the trace
// file, the encrypted trace file and the trace callback. Producers never wait for output: they
// format the line and copy it into the queue under a short lock, without allocating. A
// process-wide level mask decides which lines are produced at all.
//
// The trace object exists from the first CreateDAVUTrace to the matching last ReturnDAVUTrace;
// each report holds a reference for its duration, so a report never meets a half-deleted object.
// The level mask does not affect that count.
#pragma once

#include "voice_engine/platform/DAVUTypes.h"

// Receives the lines of the ordinary levels on the writer thread: the whole line, zero-terminated
// without a newline, and its length with the terminator.
class DAVUTraceCallback
{
public:
    virtual ~DAVUTraceCallback() {}
    virtual void Print(DAVU::TraceLevel level, const char* szMessage, int nLength) = 0;
};

// What a call of the instance accessor does with the reference count.
enum DAVUTraceCount
{
    kTraceRelease = 0,
    kTraceAddRef = 1,
    kTraceAddRefIfExists = 2,
};

class DAVUTrace
{
public:
    // The number of bytes of the encrypted trace file's cipher key.
    static constexpr int kKEY_BYTES = 31;

    // Creates the object on the first reference; the object.
    static DAVUTrace* CreateDAVUTrace();
    // Releases one reference, deleting the object with the last: the writer is stopped and both
    // files are flushed and closed. The object, or null once deleted.
    static DAVUTrace* ReturnDAVUTrace();

    // The level mask, 0xFF until set. 0.
    static int SetLevelFilter(unsigned long ulFilter);
    static int LevelFilter(unsigned long& rulFilter);
    // Whether a line of this level would be produced: callers that format their own text ask
    // first, so an audio thread formats nothing that the filter drops.
    static bool Passes(DAVU::TraceLevel level);

    // Null removes the callback. -1 when no trace object exists.
    static int SetTraceCallback(DAVUTraceCallback* pCallback);
    // Clear-text lines of the ordinary levels. Null closes the file. With bAddFileCounter the
    // name is numbered ("t.log" is written as t_1.log, then t_2.log after 100001 rows); without,
    // the file is rewritten from its start after 100001 rows. -1 when no trace object exists or
    // the file cannot be opened.
    static int SetTraceFile(const char* szFileNameUTF8, bool bAddFileCounter = false);
    // Every line, obfuscated with the cipher key (a built-in key unless one is set): the file
    // keeps lines from casual reading only and gives no secrecy.
    static int SetEncryptedTraceFile(const char* szFileNameUTF8, bool bAddFileCounter = false);
    // Replaces the cipher key for encrypted files set afterwards. -1 when no trace object exists,
    // the encrypted file is open, or a key byte lies in 0x60..0x7F (its marked form would leave a
    // control character in the file).
    static int SetEncryptionKey(const unsigned char* pucKey);

    static void Add(DAVU::TraceLevel level, DAVU::TraceModule module, long lId, const char* szFormat, ...)
        __attribute__((format(printf, 4, 5)));
    // Module ENGINE, identifier -1, the filter serving as the level.
    static void AddOldStyle(DAVU_TraceFilter filter, const char* szFormat, ...) __attribute__((format(printf, 2, 3)));

protected:
    DAVUTrace() {}
    virtual ~DAVUTrace() {}
};
