/*
 * Turns a report into one text line and carries it from the reporting thread to the outputs. The
 * static entry points reach the object through an atomic pointer and an in-flight count; the text
 * is formatted on the caller's stack, put behind its columns and copied into the active one of two
 * queues. An event wakes the writer thread, which swaps the queues and hands on the filled one.
 * The queue lock covers just the copy and the swap, while the interface lock covers the outputs.
 * Where both are needed, the interface lock is taken first.
 */
#include "voice_engine/platform/DAVUTraceImpl.h"

#include <sched.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

namespace
{
// The process-wide trace. Owners (CreateDAVUTrace, ReturnDAVUTrace) count under the instance
// lock; a report or a setter only marks itself in flight, without a process-wide lock. The last
// owner takes the object out of reach and waits for the reports in flight before deleting it, so
// no report meets a half-deleted object and no report (the writer's own included) deletes it.
int g_nOwners = 0;
// Null before the first owner and again from the moment the last one releases.
std::atomic<DAVUTraceImpl*> g_pInstance{nullptr};
// Counts setters as well as reports. It is raised before the pointer is read, so it also rises for
// a moment when there is no object.
std::atomic<int> g_nInFlight{0};
// Kept outside the object: a mask set before the first CreateDAVUTrace holds, and it survives
// deletion. Relaxed access is enough because no other data is published through it.
std::atomic<unsigned long> g_ulLevelFilter{0xFF};

// Made on first use and never deleted: it outlives every trace object.
DAVUCriticalSection& InstanceLock()
{
    static DAVUCriticalSection* s_pLock = DAVUCriticalSection::CreateCriticalSection();
    return *s_pLock;
}

// Leaves 254 characters of report text and the terminator; longer text is cut.
constexpr int kFORMATTED_BYTES = 255;
// AddImpl copies exactly this many bytes of a label without looking for its end, so a new label
// must be padded to 12 characters.
constexpr int kLEVEL_COLUMN = 12;
// 12 for the name, 1 for the colon, 11 for the identifier and 1 for the semicolon.
constexpr int kMODULE_COLUMN = 25;
const char kMISSING_LINES[] = "WARNING MISSING TRACE MESSAGES\n";
// The queue keeps this many of its newest lines when nothing takes them.
constexpr int kKEPT_LINES = 500;
constexpr unsigned long kWRITER_WAIT_MS = 1000;

// One shared bit is enough: level 0x04 passes a mask of 0x06, and level 0 passes no mask.
bool PassesFilter(unsigned long ulLevel)
{
    return (ulLevel & g_ulLevelFilter.load(std::memory_order_relaxed)) != 0;
}

// A value without a label gives null; its line then starts directly with the time, without an
// empty column.
const char* LevelLabel(DAVU::TraceLevel level)
{
    switch (level)
    {
    case DAVU::kTraceStateInfo: return "STATEINFO ; ";
    case DAVU::kTraceWarning: return "WARNING   ; ";
    case DAVU::kTraceError: return "ERROR     ; ";
    case DAVU::kTraceCritical: return "CRITICAL  ; ";
    case DAVU::kTraceApiCall: return "APICALL   ; ";
    case DAVU::kTraceModuleCall: return "MODULECALL; ";
    case DAVU::kTraceMemory: return "MEMORY    ; ";
    case DAVU::kTraceTimer: return "TIMER     ; ";
    case DAVU::kTraceStream: return "STREAM    ; ";
    case DAVU::kTraceDebug: return "DEBUG     ; ";
    case DAVU::kTraceDebugInfo: return "DEBUGINFO ; ";
    case DAVU::kTraceCustomer: return "CUSTOMER  ; ";
    default: return nullptr;
    }
}

const char* ModuleFormat(DAVU::TraceModule module)
{
    switch (module)
    {
    case DAVU::kTraceEngine: return "      ENGINE:%-11ld;";
    case DAVU::kTraceVoice: return "       VOICE:%-11ld;";
    case DAVU::kTraceVideo: return "       VIDEO:%-11ld;";
    case DAVU::kTraceUtility: return "     UTILITY:%-11ld;";
    case DAVU::kTraceRtpRtcp: return "    RTP/RTCP:%-11ld;";
    case DAVU::kTraceTransport: return "   TRANSPORT:%-11ld;";
    case DAVU::kTraceSrtp: return "        SRTP:%-11ld;";
    case DAVU::kTraceAudioCoding: return "AUDIO CODING:%-11ld;";
    case DAVU::kTraceAudioMixerServer: return " AUDIO MIX/S:%-11ld;";
    case DAVU::kTraceAudioMixerClient: return " AUDIO MIX/C:%-11ld;";
    case DAVU::kTraceFile: return "        FILE:%-11ld;";
    case DAVU::kTraceRez: return "         REZ:%-11ld;";
    case DAVU::kTraceVideoCoding: return "VIDEO CODING:%-11ld;";
    case DAVU::kTraceVideoMixer: return "   VIDEO MIX:%-11ld;";
    case DAVU::kTraceAudioDevice: return "AUDIO DEVICE:%-11ld;";
    default: return nullptr;
    }
}

// Lines of these levels go to the callback and the clear-text file; the others only to the
// encrypted file.
bool IsOrdinaryLevel(DAVU::TraceLevel level)
{
    switch (level)
    {
    case DAVU::kTraceNone:
    case DAVU::kTraceStateInfo:
    case DAVU::kTraceWarning:
    case DAVU::kTraceError:
    case DAVU::kTraceCritical:
    case DAVU::kTraceApiCall:
    case DAVU::kTraceModuleCall:
    case DAVU::kTraceMemory:
    case DAVU::kTraceTimer:
    case DAVU::kTraceStream: return true;
    // Debug, debug info and customer lines end here, and so does a filter value cast by
    // AddOldStyle that equals none of the levels above.
    default: return false;
    }
}

// Takes a report's reference on an existing object only; released by ReleaseReport.
DAVUTraceImpl* AcquireExisting()
{
    // The count goes up before the pointer is read, while the last owner clears the pointer before
    // reading the count. With both sides sequentially consistent, either this call sees null or
    // the owner sees the count and waits. Reading the pointer first would allow deletion in
    // between.
    g_nInFlight.fetch_add(1, std::memory_order_seq_cst);
    DAVUTraceImpl* pTrace = g_pInstance.load(std::memory_order_seq_cst);
    if (pTrace == nullptr)
    {
        g_nInFlight.fetch_sub(1, std::memory_order_release);
    }
    return pTrace;
}

void ReleaseReport()
{
    // Release order makes everything done to the object visible to the owner that reads zero and
    // deletes it.
    g_nInFlight.fetch_sub(1, std::memory_order_release);
}

void FormatAndAdd(DAVU::TraceLevel level, DAVU::TraceModule module, long lId, const char* szFormat, va_list args)
{
    // Tested before anything is counted or formatted, so a filtered report costs one atomic load.
    if (szFormat == nullptr || !PassesFilter(level))
    {
        return;
    }
    DAVUTraceImpl* pTrace = AcquireExisting();
    if (pTrace == nullptr)
    {
        return;
    }
    char szText[kFORMATTED_BYTES];
    if (vsnprintf(szText, sizeof(szText), szFormat, args) < 0)
    {
        // A formatting failure still produces a line, with its columns and an empty text.
        szText[0] = '\0';
    }
    pTrace->AddImpl(level, module, lId, szText);
    ReleaseReport();
}

// Runs fn on the object with a reference held; -1 when there is no object.
template <typename F>
int WithInstance(F&& fn)
{
    DAVUTraceImpl* pTrace = AcquireExisting();
    if (pTrace == nullptr)
    {
        return -1;
    }
    const int nResult = fn(*pTrace);
    ReleaseReport();
    return nResult;
}
}  // namespace

// ---- The instance and the static entry points ----

DAVUTraceImpl* DAVUTraceImpl::StaticInstance(DAVUTraceCount eCount, unsigned long ulLevel)
{
    if (eCount == kTraceAddRefIfExists)
    {
        // Null means either that there is no object or that the mask drops this level.
        return PassesFilter(ulLevel) ? AcquireExisting() : nullptr;
    }
    DAVUTraceImpl* pDoomed = nullptr;
    {
        DAVUCriticalSectionScoped lock(InstanceLock());
        if (eCount == kTraceAddRef)
        {
            if (g_nOwners++ == 0)
            {
                DAVUTraceImpl* pTrace = CreateTracePlatform();
                // Start blocks until the new thread runs, with the instance lock still held here.
                // Reports from that thread find the object without this lock, so they cannot block
                // the start.
                g_pInstance.store(pTrace, std::memory_order_seq_cst);
                // Started once the object is published, so that the writer's own lines find it.
                pTrace->StartWriter();
            }
            return g_pInstance.load(std::memory_order_acquire);
        }
        // A release without an owner changes nothing, so the count never goes below zero.
        if (g_nOwners == 0)
        {
            return nullptr;
        }
        if (--g_nOwners > 0)
        {
            return g_pInstance.load(std::memory_order_acquire);
        }
        // From here new reports find null; the ones counted earlier are waited for below, outside
        // the instance lock.
        pDoomed = g_pInstance.exchange(nullptr, std::memory_order_seq_cst);
    }
    // Reports that found the object finish first; they are short and never wait for output.
    while (g_nInFlight.load(std::memory_order_seq_cst) != 0)
    {
        sched_yield();
    }
    // The writer ends while the whole object still stands.
    pDoomed->StopWriter();
    delete pDoomed;
    return nullptr;
}

DAVUTrace* DAVUTrace::CreateDAVUTrace()
{
    // The level is read only for kTraceAddRefIfExists, so the mask cannot keep an owner from
    // counting.
    return DAVUTraceImpl::StaticInstance(kTraceAddRef, DAVU::kTraceAll);
}

DAVUTrace* DAVUTrace::ReturnDAVUTrace()
{
    return DAVUTraceImpl::StaticInstance(kTraceRelease, DAVU::kTraceAll);
}

int DAVUTrace::SetLevelFilter(unsigned long ulFilter)
{
    g_ulLevelFilter.store(ulFilter, std::memory_order_relaxed);
    return 0;
}

bool DAVUTrace::Passes(DAVU::TraceLevel level)
{
    // Tells nothing about whether a trace object exists.
    return PassesFilter(level);
}

int DAVUTrace::LevelFilter(unsigned long& rulFilter)
{
    rulFilter = g_ulLevelFilter.load(std::memory_order_relaxed);
    return 0;
}

int DAVUTrace::SetTraceCallback(DAVUTraceCallback* pCallback)
{
    return WithInstance([pCallback](DAVUTraceImpl& rTrace) { return rTrace.SetTraceCallbackImpl(pCallback); });
}

int DAVUTrace::SetTraceFile(const char* szFileNameUTF8, bool bAddFileCounter)
{
    return WithInstance(
        [&](DAVUTraceImpl& rTrace) { return rTrace.SetTraceFileImpl(szFileNameUTF8, bAddFileCounter); });
}

int DAVUTrace::SetEncryptedTraceFile(const char* szFileNameUTF8, bool bAddFileCounter)
{
    return WithInstance(
        [&](DAVUTraceImpl& rTrace) { return rTrace.SetEncryptedTraceFileImpl(szFileNameUTF8, bAddFileCounter); });
}

int DAVUTrace::SetEncryptionKey(const unsigned char* pucKey)
{
    return WithInstance([pucKey](DAVUTraceImpl& rTrace) { return rTrace.SetEncryptionKeyImpl(pucKey); });
}

void DAVUTrace::Add(DAVU::TraceLevel level, DAVU::TraceModule module, long lId, const char* szFormat, ...)
{
    va_list args;
    va_start(args, szFormat);
    FormatAndAdd(level, module, lId, szFormat, args);
    va_end(args);
}

void DAVUTrace::AddOldStyle(DAVU_TraceFilter filter, const char* szFormat, ...)
{
    va_list args;
    va_start(args, szFormat);
    FormatAndAdd(static_cast<DAVU::TraceLevel>(filter), DAVU::kTraceEngine, -1, szFormat, args);
    va_end(args);
}

// ---- The object: producing and queueing lines ----

DAVUTraceImpl::DAVUTraceImpl()
    : m_pInterfaceLock(DAVUCriticalSection::CreateCriticalSection()),
      m_pWriterEvent(DAVUEvent::CreateDavuEvent()),
      m_pQueueLock(DAVUCriticalSection::CreateCriticalSection())
{
    m_traceFile.pFile.reset(DAVUFile::CreateDAVUFile());
    m_encryptedFile.pFile.reset(DAVUFile::CreateDAVUFile());
    m_encryptedFile.bEncrypted = true;
    // Null selects the built-in key. This has to follow the creation of the encrypted file, which
    // is asked whether it is open.
    SetEncryptionKeyImpl(nullptr);
    memset(m_aeLevel, 0, sizeof(m_aeLevel));
    memset(m_auLength, 0, sizeof(m_auLength));
    memset(m_aszMessage, 0, sizeof(m_aszMessage));
}

DAVUTraceImpl::~DAVUTraceImpl()
{
    // After StaticInstance has stopped the writer, this finds no thread, empty queues and closed
    // files.
    StopWriter();
}

void DAVUTraceImpl::AddImpl(DAVU::TraceLevel level, DAVU::TraceModule module, long lId, const char* szText)
{
    // Asked again because the mask may have changed since the caller's test.
    if (!PassesFilter(level))
    {
        return;
    }
    char szLine[kLINE_BYTES];
    int nHeader = 0;
    if (const char* szLabel = LevelLabel(level))
    {
        memcpy(szLine, szLabel, kLEVEL_COLUMN);
        nHeader += kLEVEL_COLUMN;
    }
    nHeader += AddTime(szLine + nHeader, level);
    if (const char* szModule = ModuleFormat(module))
    {
        // The cast to 32 bits keeps the identifier within its 11 characters: the longest is
        // -2147483648. The size of 26 leaves room for the terminator, which the next column
        // overwrites.
        snprintf(szLine + nHeader, kMODULE_COLUMN + 1, szModule, static_cast<long>(static_cast<int32_t>(lId)));
        nHeader += kMODULE_COLUMN;
    }
    nHeader += AddThreadId(szLine + nHeader);
    if (nHeader > kLINE_BYTES - 1)
    {
        return;
    }
    const size_t uText = strnlen(szText, static_cast<size_t>(kLINE_BYTES - 3 - nHeader));
    memcpy(szLine + nHeader, szText, uText);
    szLine[nHeader + uText] = '\0';
    // The length includes the terminator: a header of 60 characters and the text "ok" give 63.
    Queue(szLine, static_cast<uint16_t>(nHeader + uText + 1), level);
    m_pWriterEvent->Set();
}

void DAVUTraceImpl::Queue(const char* szLine, uint16_t uLength, DAVU::TraceLevel level)
{
    DAVUCriticalSectionScoped lock(*m_pQueueLock);
    const uint8_t uQueue = m_uActiveQueue;
    uint16_t& ruHeld = m_auNextFree[uQueue];
    if (ruHeld == kQUEUE_LINES)
    {
        // With an output set, the writer is merely behind: the new line is dropped, and the
        // warning in the last slot already marks the gap.
        if (m_bHasOutput.load(std::memory_order_acquire))
        {
            return;
        }
        // Nothing takes the lines yet: keep the newest.
        const int nFrom = kQUEUE_LINES - kKEPT_LINES;
        // The three arrays share one index and must move together. The last slot holds the
        // warning, so 499 reports and the warning are kept, and new lines follow from index 500.
        memmove(m_aszMessage[uQueue], m_aszMessage[uQueue][nFrom], sizeof(m_aszMessage[uQueue][0]) * kKEPT_LINES);
        memmove(m_auLength[uQueue], &m_auLength[uQueue][nFrom], sizeof(m_auLength[uQueue][0]) * kKEPT_LINES);
        memmove(m_aeLevel[uQueue], &m_aeLevel[uQueue][nFrom], sizeof(m_aeLevel[uQueue][0]) * kKEPT_LINES);
        ruHeld = kKEPT_LINES;
    }
    m_aeLevel[uQueue][ruHeld] = level;
    m_auLength[uQueue][ruHeld] = uLength;
    memcpy(m_aszMessage[uQueue][ruHeld], szLine, uLength);
    ++ruHeld;
    // The last slot is reserved for the warning, so a report never fills it and a full queue ends
    // with the warning.
    if (ruHeld == kQUEUE_LINES - 1)
    {
        m_aeLevel[uQueue][ruHeld] = DAVU::kTraceWarning;
        m_auLength[uQueue][ruHeld] = sizeof(kMISSING_LINES);
        memcpy(m_aszMessage[uQueue][ruHeld], kMISSING_LINES, sizeof(kMISSING_LINES));
        ++ruHeld;
    }
}

// ---- The writer ----

void DAVUTraceImpl::StartWriter()
{
    m_pWriter.reset(
        DAVUThread::CreateThread(&DAVUTraceImpl::WriterRun, this, kHighestPriority, "DAVUTrace", "ve-trace"));
    // Without a thread, lines stay queued until StopWriter writes them out.
    if (m_pWriter)
    {
        unsigned int uThreadId = 0;
        m_pWriter->Start(uThreadId);
    }
}

bool DAVUTraceImpl::StopWriter()
{
    bool bStopped = true;
    if (m_pWriter)
    {
        m_pWriterEvent->Set();
        m_pWriter->SetNotAlive();
        // The first signal may be used up before the flag is set, with the writer waiting again;
        // this one spares Stop the rest of that wait.
        m_pWriterEvent->Set();
        bStopped = m_pWriter->Stop();
        // The object must outlive its writer, which may be stuck in a callback.
        while (!bStopped)
        {
            bStopped = m_pWriter->Stop();
        }
        m_pWriter.reset();
    }
    // Taken only after the writer has ended, since WriterProcess needs this lock to finish its
    // call.
    DAVUCriticalSectionScoped lock(*m_pInterfaceLock);
    // Lines queued while the writer was told to stop still reach the outputs.
    WriteOutQueuedLines();
    FlushFiles();
    m_traceFile.pFile->CloseFile();
    m_encryptedFile.pFile->CloseFile();
    RefreshOutputs();
    return bStopped;
}

bool DAVUTraceImpl::WriterRun(void* pObj)
{
    return static_cast<DAVUTraceImpl*>(pObj)->WriterProcess();
}

bool DAVUTraceImpl::WriterProcess()
{
    if (m_pWriterEvent->Wait(kWRITER_WAIT_MS) == kEventSignaled)
    {
        // Without an output the lines stay queued. Setting one raises no event, so the backlog
        // goes out when a later report wakes the writer, or in StopWriter.
        if (m_bHasOutput.load(std::memory_order_acquire))
        {
            DAVUCriticalSectionScoped lock(*m_pInterfaceLock);
            WriteOutQueuedLines();
        }
        return true;
    }
    DAVUCriticalSectionScoped lock(*m_pInterfaceLock);
    // Reached after a second without a signal, so the files are flushed in quiet moments and not
    // after each batch.
    FlushFiles();
    return true;
}

// The caller holds the interface lock. A second call during the loop would swap the queues back
// and let reports overwrite lines still being read.
void DAVUTraceImpl::WriteOutQueuedLines()
{
    uint8_t uQueue;
    uint16_t uHeld;
    {
        DAVUCriticalSectionScoped lock(*m_pQueueLock);
        uQueue = m_uActiveQueue;
        uHeld = m_auNextFree[uQueue];
        m_auNextFree[uQueue] = 0;
        m_uActiveQueue = static_cast<uint8_t>(1 - uQueue);
    }
    for (uint16_t i = 0; i < uHeld; ++i)
    {
        const char* szLine = m_aszMessage[uQueue][i];
        const uint16_t uLength = m_auLength[uQueue][i];
        const DAVU::TraceLevel level = m_aeLevel[uQueue][i];
        bool bReopenFailed = false;
        if (m_encryptedFile.pFile->Open())
        {
            bReopenFailed = !WriteLine(m_encryptedFile, szLine, uLength);
        }
        if (IsOrdinaryLevel(level))
        {
            if (m_pCallback != nullptr)
            {
                m_pCallback->Print(level, szLine, uLength);
            }
            if (m_traceFile.pFile->Open())
            {
                // WriteLine stands first so that the line is still written here when the encrypted
                // file has failed, and that failure is kept.
                bReopenFailed = !WriteLine(m_traceFile, szLine, uLength) || bReopenFailed;
            }
        }
        // A file that could not be replaced after its row limit drops the rest of the batch.
        if (bReopenFailed)
        {
            break;
        }
    }
    // A failed wrap may have closed the last output; reports must then go back to keeping the
    // newest lines.
    RefreshOutputs();
}

void DAVUTraceImpl::RefreshOutputs()
{
    // Lets Queue and WriterProcess ask for an output without the interface lock. Callers hold that
    // lock, so the three conditions belong together.
    m_bHasOutput.store(m_pCallback != nullptr || m_traceFile.pFile->Open() || m_encryptedFile.pFile->Open(),
                       std::memory_order_release);
}

int DAVUTraceImpl::SetTraceCallbackImpl(DAVUTraceCallback* pCallback)
{
    // The writer prints under this lock, so once another thread returns from here, the previous
    // callback is not running and gets no further line.
    DAVUCriticalSectionScoped lock(*m_pInterfaceLock);
    m_pCallback = pCallback;
    RefreshOutputs();
    return 0;
}
