#ifndef FRAMEWORK_KERNEL_CFILE_H
#define FRAMEWORK_KERNEL_CFILE_H

// Thin wrapper of one file descriptor: checks its arguments, remembers how the file was
// opened, and turns system failures into result codes (or -1 for the plain byte calls).
// Used by one thread at a time.

#include <stdint.h>

#include "Framework/Basic/Result.h"

class CBlob;

class CFile
{
public:
    // Bit set. The access part (bits 0x7) holds exactly one of write only, read-write or read
    // only; 0 there means read-write.
    enum EFlags : unsigned
    {
        eWRITE_ONLY = 0x1,
        eREAD_WRITE = 0x2,
        eREAD_ONLY = 0x4,
        eACCESS_MASK = 0x7,
        eAPPEND = 0x8,
        eCREATE = 0x200,
        eTRUNCATE = 0x400,
        // Access-pattern hints; they exclude each other and do not change how the file is opened.
        eHINT_SEQUENTIAL = 0x40000,
        eHINT_RANDOM = 0x80000
    };

    // Permission bits given to a created file.
    enum EMode : unsigned
    {
        eMODE_NONE = 0,
        eMODE_OWNER_READ_WRITE = 0600,
        eMODE_OWNER_ALL = 0700
    };

    enum ESeekPositions
    {
        eSEEK_START = 0,
        eSEEK_CURRENT = 1,
        eSEEK_END = 2
    };

    struct SStat
    {
        uint32_t uDevice;
        uint32_t uInode;  // low 32 bits
        uint16_t uMode;
        uint16_t uLinkCount;
        uint16_t uUserId;
        uint16_t uGroupId;
        uint32_t uSpecialDevice;
        uint32_t uSize;        // low 32 bits
        uint32_t uAccessTime;  // seconds
        uint32_t uModifyTime;
        uint32_t uChangeTime;
        uint32_t uBlockSize;
        uint32_t uBlocks;  // low 32 bits
        bool bFlag;        // always false
    };

    CFile();
    virtual ~CFile();

    CFile(const CFile&) = delete;
    CFile& operator=(const CFile&) = delete;

    QvResult Open(const char* pszPath, EFlags eFlags, EMode eMode);
    // resFE_FAIL when the system reports a failure; the descriptor is released all the same
    // (the host frees it even then, and closing it again could close an unrelated file).
    QvResult Close();
    bool IsOpen() const { return m_nDescriptor != -1; }
    int GetDescriptor() const { return m_nDescriptor; }
    EFlags GetFlags() const { return m_eFlags; }
    EMode GetMode() const { return m_eMode; }

    // Count read (0 at the end of the file), or -1 when closed, buffer null or the read fails.
    int Read(void* pBuffer, unsigned int uSize);
    // Writes every byte, retrying short writes: uSize, or -1 when closed, data null or the
    // data cannot all be written (a full disk, for one).
    int Write(const void* pData, unsigned int uSize);
    // Replaces the blob's content by what is read (at most uSize bytes).
    QvResult Read(CBlob* pOutput, unsigned int uSize);
    // resS_OK only when every byte of the blob was written.
    QvResult Write(const CBlob& rData);
    // New position, or -1 when closed or on failure.
    long Seek(int nOffset, ESeekPositions eOrigin);
    // Cuts or extends the file; a position beyond the new end moves to it.
    QvResult Truncate(int nSize);
    QvResult Stat(SStat* pstStatus);

private:
    int m_nDescriptor;
    EFlags m_eFlags;
    EMode m_eMode;
};

constexpr CFile::EFlags operator|(CFile::EFlags eA, CFile::EFlags eB)
{
    return static_cast<CFile::EFlags>(static_cast<unsigned>(eA) | static_cast<unsigned>(eB));
}

#endif
