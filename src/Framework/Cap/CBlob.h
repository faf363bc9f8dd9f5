// Growable byte buffer with a read position and bit-level skipping: the buffer of every packet,
// file and network exchange.
#pragma once

#include "Framework/Cap/CVectorBase.h"

class CBlob : protected CVectorBase
{
public:
    explicit CBlob(IAllocator* pAllocator = nullptr);
    CBlob(unsigned uCapacity, IAllocator* pAllocator);
    // puData must not be null; reserves max(uCapacity, uSize) and appends the bytes.
    CBlob(const unsigned char* puData, unsigned uSize, unsigned uCapacity, IAllocator* pAllocator);
    CBlob(const CBlob& rOther);
    CBlob& operator=(const CBlob& rOther);
    ~CBlob() override;

    using CVectorBase::Erase;
    using CVectorBase::GetCapacity;
    using CVectorBase::GetLockCapacity;
    using CVectorBase::GetSize;
    using CVectorBase::IsEmpty;
    using CVectorBase::LockCapacity;
    using CVectorBase::ReduceCapacity;
    using CVectorBase::ReserveCapacity;
    using CVectorBase::UnlockCapacity;

    // First byte of the storage; null while no storage was ever reserved.
    unsigned char* GetData() { return GetCapacity() != 0 ? FirstByte() : nullptr; }
    const unsigned char* GetData() const { return GetCapacity() != 0 ? FirstByte() : nullptr; }
    // Byte address, or null beyond the size.
    unsigned char* GetAt(unsigned uIndex) { return static_cast<unsigned char*>(CVectorBase::GetAt(uIndex)); }
    const unsigned char* GetAt(unsigned uIndex) const
    {
        return static_cast<const unsigned char*>(CVectorBase::GetAt(uIndex));
    }
    unsigned char& operator[](unsigned uIndex);
    const unsigned char& operator[](unsigned uIndex) const;

    // Inserts the bytes before uPosition (uPosition equal to the size appends). The bytes may lie
    // inside this blob.
    QvResult Insert(unsigned uPosition, const unsigned char* puData, unsigned uSize);
    // Inserts uSize bytes of rSource from uSourceStart (0xFFFFFFFF: up to its end).
    QvResult Insert(unsigned uPosition, const CBlob& rSource, unsigned uSourceStart, unsigned uSize);
    // Appends the characters of a text without its NUL.
    QvResult Append(const char* pszText);
    QvResult Append(const unsigned char* puData, unsigned uSize) { return Insert(GetSize(), puData, uSize); }
    // Size 0 and read state cleared; the storage is kept.
    void EraseAll();

    bool operator==(const CBlob& rOther) const { return CVectorBase::operator==(rOther); }
    bool operator!=(const CBlob& rOther) const { return !CVectorBase::operator==(rOther); }

    // ---- Reading ----
    unsigned GetUnreadBits() const;
    void SkipBits(unsigned uSizeInBits);
    // Skips forward to the next multiple of uBits counted from the start of the blob.
    void RealignReadBits(unsigned uBits);
    // Copies uSize bytes from the read position (realigned to a byte) and advances; null when out
    // is null, uSize is 0 or fewer bytes remain.
    unsigned char* Read(unsigned char* puOut, unsigned uSize);
    // The next byte's address in place, advancing by uSize; null when fewer bytes remain.
    const unsigned char* ReadNoCopy(unsigned uSize);
    // Read index in bytes (when a byte is partly read, the index is already past it).
    unsigned GetReadIndex() const { return m_uReadIndex; }
    unsigned GetReadBitOffset() const { return m_uReadBitOffset; }
    // Places the read position on a byte (clamped to the size).
    void SetReadIndex(unsigned uIndex);

private:
    unsigned char* FirstByte() const { return SlotAt(0); }

    unsigned m_uReadIndex;
    unsigned m_uReadBitOffset;
    // Further bit state: copied with the blob and cleared by EraseAll.
    unsigned m_uBitState2;
    unsigned m_uBitState3;
};
