// Inside the platform layer: the trace object with its two alternating line queues, its writer
// thread and its two files.
#pragma once

#include <stdint.h>

#include <atomic>
#include <memory>
#include <string>

#include "voice_engine/platform/DAVUCriticalSection.h"
#include "voice_engine/platform/DAVUEvent.h"
#include "voice_engine/platform/DAVUFile.h"
#include "voice_engine/platform/DAVUThread.h"
#include "voice_engine/platform/DAVUTrace.h"

class DAVUTraceImpl : public DAVUTrace
{
public:
    static constexpr int kQUEUE_LINES = 2000;
    static constexpr int kLINE_BYTES = 256;
    // A file holds at most one row more than this before it wraps.
    static constexpr uint32_t kMAX_ROWS = 100000;

    // Owners add (creating the object) and release (deleting it with the last) references
    // whatever the level filter. kTraceAddRefIfExists takes a report's reference, only when the
    // level passes the filter; a report's reference is given back without this accessor and
    // never deletes the object.
    static DAVUTraceImpl* StaticInstance(DAVUTraceCount eCount, unsigned long ulLevel);

    ~DAVUTraceImpl() override;

    // Ends the writer (waiting as long as it takes), writes the lines still queued, flushes and
    // closes both files. False when the writer did not end at the first attempt.
    bool StopWriter();

    int SetTraceFileImpl(const char* szFileName, bool bAddFileCounter);
    int SetEncryptedTraceFileImpl(const char* szFileName, bool bAddFileCounter);
    int SetTraceCallbackImpl(DAVUTraceCallback* pCallback);
    int SetEncryptionKeyImpl(const unsigned char* pucKey);
    // Produces one line from an already formatted text.
    void AddImpl(DAVU::TraceLevel level, DAVU::TraceModule module, long lId, const char* szText);

protected:
    DAVUTraceImpl();

    // Each writes its part of a line and returns how many bytes it took.
    virtual int AddThreadId(char* szTrace) const = 0;
    virtual int AddTime(char* szTrace, DAVU::TraceLevel level) const = 0;
    virtual int AddBuildInfo(char* szTrace) const = 0;
    virtual int AddDateTimeInfo(char* szTrace) const = 0;

private:
    // One output file with its row count and its name's number.
    struct STraceFile
    {
        std::unique_ptr<DAVUFile> pFile;
        uint32_t uRows = 0;
        uint32_t uCounter = 0;
        // A numbered name is stem + "_" + counter + extension.
        std::string strStem;
        std::string strExtension;
        bool bEncrypted = false;
    };

    void StartWriter();
    static bool WriterRun(void* pObj);
    bool WriterProcess();
    void WriteOutQueuedLines();
    void Queue(const char* szLine, uint16_t uLength, DAVU::TraceLevel level);
    // Under the interface lock: whether any output takes lines.
    void RefreshOutputs();

    // Per-file steps, under the interface lock. WriteLine is false when the file could not be
    // reopened after its row limit.
    int SetFile(STraceFile& rFile, const char* szFileName, bool bAddFileCounter);
    bool WriteLine(STraceFile& rFile, const char* szLine, uint16_t uLength);
    bool Wrap(STraceFile& rFile);
    void WriteHeader(STraceFile& rFile);
    void FlushFiles();
    // Enciphers the text of a line; the bytes written to pucOut, newline included.
    size_t Encipher(const char* szLine, uint16_t uLength, unsigned char* pucOut);

    std::unique_ptr<DAVUCriticalSection> m_pInterfaceLock;
    uint32_t m_uCipherPosition = 0;
    DAVUTraceCallback* m_pCallback = nullptr;
    STraceFile m_traceFile;
    STraceFile m_encryptedFile;
    unsigned char m_aucKey[kKEY_BYTES];
    std::unique_ptr<DAVUThread> m_pWriter;
    std::unique_ptr<DAVUEvent> m_pWriterEvent;
    std::unique_ptr<DAVUCriticalSection> m_pQueueLock;
    uint16_t m_auNextFree[2] = {0, 0};
    DAVU::TraceLevel m_aeLevel[2][kQUEUE_LINES];
    uint16_t m_auLength[2][kQUEUE_LINES];
    char m_aszMessage[2][kQUEUE_LINES][kLINE_BYTES];
    uint8_t m_uActiveQueue = 0;
    // Read by producers: a full queue keeps its newest lines only while nothing takes them.
    std::atomic<bool> m_bHasOutput{false};
};

// Creates the platform's trace object.
DAVUTraceImpl* CreateTracePlatform();
