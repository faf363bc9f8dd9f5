/*
 * Wraps a stdio stream for the engine's traces and audio, with a size limit on binary writes and
 * optional looping on reads. Opening replaces any file already open; a short write, or a short
 * read without looping, closes the file, after which further reads and writes fail until the next
 * open. No lock is taken, so callers must not use one object from two threads at once.
 */
#include "voice_engine/platform/DAVUFile.h"

#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "base/audiounit/CAudioUnit.h"

namespace
{
// A file call on an audio thread is a fault of its caller: counted where it happens.
void NoteAudioThreadCall()
{
    // Only counts: the file call itself still goes ahead.
    if (platform::CAudioCallbackScope::Inside())
    {
        platform::CAudioCallbackScope::NoteFileCall();
    }
}

constexpr size_t kTEXT_SIZE = 1024;
// Files the engine writes hold traces and call audio: private to their owner.
constexpr mode_t kCREATE_MODE = 0600;

FILE* OpenStream(const char* szFileName, bool bReadOnly, bool bText)
{
    if (bReadOnly)
    {
        return fopen(szFileName, bText ? "rt" : "rb");
    }
    // Opened by descriptor because fopen cannot set the creation mode. The mode applies to a newly
    // created file; an existing one is emptied and keeps its own permissions.
    const int nFd = open(szFileName, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kCREATE_MODE);
    if (nFd < 0)
    {
        return nullptr;
    }
    FILE* pFile = fdopen(nFd, bText ? "wt" : "wb");
    if (pFile == nullptr)
    {
        // A failed fdopen leaves the descriptor open, and nothing else would close it.
        close(nFd);
    }
    return pFile;
}

class DAVUFileImpl : public DAVUFile
{
public:
    ~DAVUFileImpl() override { CloseFile(); }

    bool Open() const override { return m_bOpen; }
    int OpenFile(const char* szFileName, bool bReadOnly, bool bLoop, bool bText) override;
    int CloseFile() override;
    int SetMaxFileSize(long lBytes) override;
    int Flush() override;
    int FileName(char* szFileNameUTF8, unsigned long ulSize) const override;
    int WriteText(const char* szFormat, ...) override;
    bool Write(const void* pBuf, int nLen) override;
    int Read(void* pBuf, int nLen) override;
    int Rewind() override;

private:
    FILE* m_pFile = nullptr;
    bool m_bOpen = false;
    bool m_bLooping = false;
    bool m_bReadOnly = false;
    // Negative means no limit.
    long m_lMaxSize = -1;
    // Bytes taken by Write; WriteText neither adds to this count nor obeys the limit.
    long m_lWritten = 0;
    char m_szFileName[kMAX_NAME] = {};
};

int DAVUFileImpl::OpenFile(const char* szFileName, bool bReadOnly, bool bLoop, bool bText)
{
    NoteAudioThreadCall();
    // The longest name accepted is kMAX_NAME - 1 characters, which leaves room for the terminator
    // in the strcpy below.
    if (szFileName == nullptr || strnlen(szFileName, kMAX_NAME) >= kMAX_NAME)
    {
        return -1;
    }
    // Opened before the old file is closed, so a failed open leaves the current file in use.
    FILE* pFile = OpenStream(szFileName, bReadOnly, bText);
    if (pFile == nullptr)
    {
        return -1;
    }
    CloseFile();
    m_bReadOnly = bReadOnly;
    strcpy(m_szFileName, szFileName);
    m_pFile = pFile;
    m_bLooping = bLoop;
    m_bOpen = true;
    return 0;
}

int DAVUFileImpl::CloseFile()
{
    NoteAudioThreadCall();
    if (m_pFile != nullptr)
    {
        fclose(m_pFile);
        m_pFile = nullptr;
    }
    // An empty name is what makes FileName return -1 once the file is closed.
    memset(m_szFileName, 0, sizeof(m_szFileName));
    m_bOpen = false;
    return 0;
}

int DAVUFileImpl::SetMaxFileSize(long lBytes)
{
    m_lMaxSize = lBytes;
    return 0;
}

int DAVUFileImpl::Flush()
{
    NoteAudioThreadCall();
    if (m_pFile == nullptr)
    {
        return -1;
    }
    return fflush(m_pFile) == 0 ? 0 : -1;
}

int DAVUFileImpl::FileName(char* szFileNameUTF8, unsigned long ulSize) const
{
    const size_t uLength = strnlen(m_szFileName, kMAX_NAME);
    if (uLength == 0 || szFileNameUTF8 == nullptr || ulSize == 0)
    {
        return -1;
    }
    // A longer name is cut, not refused: 10 characters into a buffer of 8 copy 7 and a terminator.
    const size_t uCopy = uLength < ulSize ? uLength : ulSize - 1;
    memcpy(szFileNameUTF8, m_szFileName, uCopy);
    szFileNameUTF8[uCopy] = '\0';
    return 0;
}

int DAVUFileImpl::WriteText(const char* szFormat, ...)
{
    NoteAudioThreadCall();
    if (m_pFile == nullptr || szFormat == nullptr)
    {
        return -1;
    }
    char szText[kTEXT_SIZE];
    va_list args;
    va_start(args, szFormat);
    const int nFormatted = vsnprintf(szText, sizeof(szText), szFormat, args);
    va_end(args);
    if (nFormatted < 0)
    {
        return -1;
    }
    // Measured from the buffer because vsnprintf returns the length the full text would have had;
    // a text of 2000 characters is written as its first 1023.
    const size_t uLength = strnlen(szText, sizeof(szText));
    if (uLength > 0 && fwrite(szText, 1, uLength, m_pFile) != uLength)
    {
        CloseFile();
        return -1;
    }
    return 0;
}

bool DAVUFileImpl::Write(const void* pBuf, int nLen)
{
    NoteAudioThreadCall();
    if (m_pFile == nullptr || nLen < 0)
    {
        return false;
    }
    // Comes before the null test, so an empty write succeeds even without a buffer.
    if (nLen == 0)
    {
        return true;
    }
    if (pBuf == nullptr)
    {
        return false;
    }
    // A block is taken whole or not at all: with a limit of 100 and 90 written, 10 more bytes pass
    // and 11 are refused. The file stays open, and the flush hands on what was accepted earlier.
    if (m_lMaxSize >= 0 && static_cast<unsigned long>(m_lWritten) + static_cast<unsigned long>(nLen) >
                               static_cast<unsigned long>(m_lMaxSize))
    {
        fflush(m_pFile);
        return false;
    }
    const size_t uWritten = fwrite(pBuf, 1, static_cast<size_t>(nLen), m_pFile);
    m_lWritten += static_cast<long>(uWritten);
    if (uWritten != static_cast<size_t>(nLen))
    {
        CloseFile();
        return false;
    }
    return true;
}

int DAVUFileImpl::Read(void* pBuf, int nLen)
{
    NoteAudioThreadCall();
    if (m_pFile == nullptr || pBuf == nullptr)
    {
        return -1;
    }
    if (nLen < 0)
    {
        return 0;
    }
    const size_t uRead = fread(pBuf, 1, static_cast<size_t>(nLen), m_pFile);
    // A looping file stays open at its end so that the caller can rewind it. Otherwise the last
    // partial block is still returned, and the next Read gives -1. A read that ends exactly at the
    // end of the file does not close it; the following one returns 0 and does.
    if (uRead < static_cast<size_t>(nLen) && !m_bLooping)
    {
        CloseFile();
    }
    return static_cast<int>(uRead);
}

int DAVUFileImpl::Rewind()
{
    NoteAudioThreadCall();
    // A file opened for writing can be rewound whether or not it loops.
    if (m_pFile == nullptr || (m_bReadOnly && !m_bLooping))
    {
        return -1;
    }
    // The size limit counts afresh, since later writes overwrite from the start; the file is not
    // shortened.
    m_lWritten = 0;
    return fseek(m_pFile, 0, SEEK_SET) == 0 ? 0 : -1;
}
}  // namespace

DAVUFile* DAVUFile::CreateDAVUFile()
{
    return new DAVUFileImpl();
}
