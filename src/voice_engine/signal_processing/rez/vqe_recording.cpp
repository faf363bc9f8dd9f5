// Recording files and the process-wide recording folder.
#include "voice_engine/signal_processing/rez/vqe_recording.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <initializer_list>
#include <mutex>
#include <string>

#include "voice_engine/signal_processing/rez/voice_quality.h"

namespace
{
// Records blocks and settings as raw values in four files. The folder is shared by the process and
// copied out under a lock when a recording opens; after that an instance uses only its own four
// streams. The record functions append through the Put helpers, which return false for a null
// stream, so a recording that is not open fails without crashing.
std::mutex g_folderLock;
std::string g_strFolder;

// Returns a copy, so the lock is not held while files are created.
std::string Folder()
{
    std::lock_guard<std::mutex> guard(g_folderLock);
    return g_strFolder;
}

// A fresh, empty regular file of one name in the folder, 0600, or null. Opened without blocking
// (a FIFO planted there must not hang the caller) and checked before it is emptied.
FILE* OpenPrivate(int nDir, const char* pszName)
{
    // O_TRUNC is absent because a file that fails the checks below must keep its contents.
    const int nFd = openat(nDir, pszName, O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    if (nFd < 0)
    {
        return nullptr;
    }
    struct stat st;
    // The order matters: type and link count are tested before ftruncate changes anything. fchmod
    // is needed because the mode given to openat applies only to a newly created file.
    if (fstat(nFd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1 || ftruncate(nFd, 0) != 0 ||
        fchmod(nFd, 0600) != 0 || fcntl(nFd, F_SETFL, fcntl(nFd, F_GETFL) & ~O_NONBLOCK) != 0)
    {
        close(nFd);
        return nullptr;
    }
    // On success the stream owns the descriptor and fclose closes it; on failure it is still ours
    // to close.
    FILE* pFile = fdopen(nFd, "wb");
    if (pFile == nullptr)
    {
        close(nFd);
    }
    return pFile;
}

bool Put(FILE* pFile, const void* pData, size_t uBytes)
{
    return pFile != nullptr && fwrite(pData, 1, uBytes, pFile) == uBytes;
}

template <typename T>
bool PutValue(FILE* pFile, T value)
{
    // The argument's type sets the bytes written, so changing a parameter type changes the file
    // format.
    return Put(pFile, &value, sizeof(value));
}

bool PutSamples(FILE* pFile, const int16_t* psSamples, uint16_t uCount)
{
    return PutValue(pFile, uCount) && Put(pFile, psSamples, size_t(uCount) * sizeof(int16_t));
}
}  // namespace

extern "C" int32_t VEROVAV_SetRecordingFolder(const char* pszFolder)
{
    if (pszFolder != nullptr && strnlen(pszFolder, PATH_MAX) >= PATH_MAX)
    {
        return -1;
    }
    std::lock_guard<std::mutex> guard(g_folderLock);
    // A std::string must not be assigned a null pointer, hence the empty text.
    g_strFolder = pszFolder != nullptr ? pszFolder : "";
    return 0;
}

bool VqeRecordingOpen(VqeRecording* pRec)
{
    *pRec = VqeRecording{};
    const std::string strFolder = Folder();
    if (strFolder.empty())
    {
        return false;
    }
    // Opening relative to this descriptor keeps all four files in one directory even if the path
    // is renamed meanwhile.
    const int nDir = open(strFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (nDir < 0)
    {
        return false;
    }
    FILE** appFiles[] = {&pRec->pInit, &pRec->pCapture, &pRec->pEvent, &pRec->pRender};
    const char* apszNames[] = {"init.dat", "capture.dat", "event.dat", "render.dat"};
    bool bOk = true;
    for (int i = 0; i < 4 && bOk; ++i)
    {
        *appFiles[i] = OpenPrivate(nDir, apszNames[i]);
        bOk = *appFiles[i] != nullptr;
    }
    close(nDir);
    // The && keeps fprintf from a null stream when an open failed.
    bOk = bOk && fprintf(pRec->pInit, "%s\n", "#!vqetrace1.0") > 0;
    if (!bOk)
    {
        VqeRecordingClose(pRec);
    }
    return bOk;
}

void VqeRecordingClose(VqeRecording* pRec)
{
    for (FILE** ppFile : {&pRec->pInit, &pRec->pCapture, &pRec->pEvent, &pRec->pRender})
    {
        if (*ppFile != nullptr)
        {
            fclose(*ppFile);
            *ppFile = nullptr;
        }
    }
}

bool VqeRecordEvent(VqeRecording* pRec, VqeEvent eEvent)
{
    return PutValue(pRec->pEvent, (uint8_t)eEvent);
}

bool VqeRecordRates(VqeRecording* pRec, int32_t iRate, int32_t iSoundCardRate)
{
    return PutValue(pRec->pInit, iRate) && PutValue(pRec->pInit, iSoundCardRate) && fflush(pRec->pInit) == 0;
}

bool VqeRecordCaptureIn(VqeRecording* pRec, const int16_t* psSamples, uint16_t uCount, uint16_t uDelayMs, int32_t iTag,
                        uint16_t uMicLevel, uint8_t uVad)
{
    FILE* pFile = pRec->pCapture;
    return PutSamples(pFile, psSamples, uCount) && PutValue(pFile, uDelayMs) && PutValue(pFile, iTag) &&
           PutValue(pFile, uMicLevel) && PutValue(pFile, uVad);
}

bool VqeRecordCaptureOut(VqeRecording* pRec, const int16_t* psSamples, uint16_t uCount, uint16_t uMicLevel,
                         uint8_t uVad)
{
    FILE* pFile = pRec->pCapture;
    // No count is written here; a reader takes it from the input record, which therefore has to
    // come first.
    return Put(pFile, psSamples, size_t(uCount) * sizeof(int16_t)) && PutValue(pFile, uMicLevel) &&
           PutValue(pFile, uVad);
}

bool VqeRecordRender(VqeRecording* pRec, const int16_t* psSamples, uint16_t uCount)
{
    return PutSamples(pRec->pRender, psSamples, uCount);
}
