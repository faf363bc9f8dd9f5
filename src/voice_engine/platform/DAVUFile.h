// The engine's file over buffered standard I/O, for trace files, sound files, recordings and RTP
// dumps; also the engine's InStream and OutStream, through which audio readers and writers see a
// file. Not locked: one owner uses it at a time. Files it creates are readable by their owner
// only (0600).
#pragma once

#include <stddef.h>

class InStream
{
public:
    // Bytes read; 0 for a negative length; -1 when nothing can be read.
    virtual int Read(void* pBuf, int nLen) = 0;
    virtual int Rewind() { return -1; }
    virtual ~InStream() {}

protected:
    InStream() {}
};

class OutStream
{
public:
    virtual bool Write(const void* pBuf, int nLen) = 0;
    virtual int Rewind() { return -1; }
    virtual ~OutStream() {}

protected:
    OutStream() {}
};

class DAVUFile : public InStream, public OutStream
{
public:
    // Names of this length or longer are refused.
    static constexpr size_t kMAX_NAME = 1024;

    // Closed, not looping, not read-only, no size limit, nothing written.
    static DAVUFile* CreateDAVUFile();

    ~DAVUFile() override {}

    virtual bool Open() const = 0;
    // Read-only opens an existing file; otherwise the file is created (0600) or emptied. A name
    // of 1024 characters or more is refused. On success a file open before is closed; on failure
    // it stays open. 0 or -1.
    virtual int OpenFile(const char* szFileName, bool bReadOnly, bool bLoop = false, bool bText = false) = 0;
    virtual int CloseFile() = 0;
    // Bytes; a write that would pass the limit writes nothing and fails.
    virtual int SetMaxFileSize(long lBytes) = 0;
    // 0, or -1 when no file is open or the buffered output cannot be written.
    virtual int Flush() = 0;
    // The open file's name, cut to fit the buffer; -1 when there is none or no room for it.
    virtual int FileName(char* szFileNameUTF8, unsigned long ulSize) const = 0;
    // At most 1023 characters; -1 when no file is open, no format or the write failed.
    virtual int WriteText(const char* szFormat, ...) __attribute__((format(printf, 2, 3))) = 0;
    // True when every byte was written (nothing to write included). A write that writes only
    // part or nothing fails and closes the file.
    bool Write(const void* pBuf, int nLen) override = 0;
    // Back to the start, written count 0; refused for a read-only file that does not loop.
    int Rewind() override = 0;

protected:
    DAVUFile() {}
};
