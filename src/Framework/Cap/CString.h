// Reference-counted, copy-on-write character string of at most 65535 characters. Copies share one
// buffer record until one of them changes; every empty string shares one static record.
#pragma once

#include <stdarg.h>
#include <stdint.h>

#include "Framework/Basic/Result.h"

class CMarshaler;

class CString
{
public:
    // Buffer record, allocated as one block of capacity + 8 bytes.
    struct SStringInfo
    {
        uint16_t m_uRefCount;  // changed atomically; 0 in the shared empty record, which is never counted
        uint16_t m_uCapacity;  // characters without the terminating NUL
        uint16_t m_uLength;
        char m_szString[2];  // capacity + 2 characters: the text and its NUL
    };
    // The text runs past the declared array to the record's capacity: index it through a plain
    // pointer so bounds checks see the allocation, not the two-character declaration.
    static char* TextOf(SStringInfo* pstInfo) { return pstInfo->m_szString; }

    static constexpr unsigned uCSTRING_MAX_VALID_SIZE = 65535;

    // Inline: most strings made on the parse path start empty and need no call.
    CString() : m_pstStringInfo(&ms_emptyStringInfo) {}
    CString(const char* pszText) : m_pstStringInfo(&ms_emptyStringInfo)
    {
        if (pszText != nullptr && pszText[0] != '\0')
        {
            *this = pszText;
        }
    }
    CString(const CString& rOther) : m_pstStringInfo(&ms_emptyStringInfo)
    {
        if (!IsEmptyInfo(rOther.m_pstStringInfo))
        {
            *this = rOther;
        }
    }
    // Inline: a copy between uncounted records (empty, permanent words) needs no call.
    CString& operator=(const CString& rstrRhs)
    {
        if (TryCopyUncounted(rstrRhs))
        {
            return *this;
        }
        return AssignCounted(rstrRhs);
    }
    // The copy above when neither record is counted (the empty record, permanent words): no call
    // and no count change. False, and nothing changed, when either is counted.
    bool TryCopyUncounted(const CString& rstrRhs)
    {
        SStringInfo* const pstNew = rstrRhs.m_pstStringInfo;
        // Both records are there to be read: one test for the two counts.
        if ((__atomic_load_n(&pstNew->m_uRefCount, __ATOMIC_RELAXED) |
             __atomic_load_n(&m_pstStringInfo->m_uRefCount, __ATOMIC_RELAXED)) == 0)
        {
            m_pstStringInfo = pstNew;
            return true;
        }
        return false;
    }
    // Inline: emptying a string (resets on the parse path) needs no call.
    CString& operator=(const char* pszRhs)
    {
        if (pszRhs == nullptr || pszRhs[0] == '\0')
        {
            if (!IsUncounted(m_pstStringInfo))
            {
                ReleaseCounted(m_pstStringInfo);
            }
            m_pstStringInfo = &ms_emptyStringInfo;
            return *this;
        }
        return AssignNonEmpty(pszRhs);
    }
    CString& operator=(char c);
    // Inline: most strings destroyed are empty and need no call.
    virtual ~CString()
    {
        if (!IsUncounted(m_pstStringInfo))
        {
            ReleaseCounted(m_pstStringInfo);
        }
        // A use after destruction (static order at exit) reads an empty string.
        m_pstStringInfo = &ms_emptyStringInfo;
    }

    // Exchanges the texts of two strings (no count changes).
    void Swap(CString& rOther)
    {
        SStringInfo* const pstInfo = m_pstStringInfo;
        m_pstStringInfo = rOther.m_pstStringInfo;
        rOther.m_pstStringInfo = pstInfo;
    }

    // Count changes of the record (the empty record stays uncounted).
    unsigned short AddRef();
    unsigned short Release();
    // Replaces a shared record by a private copy.
    void CreateCopy();

    // ---- Reading ----
    unsigned GetSize() const { return m_pstStringInfo->m_uLength; }
    unsigned GetCapacity() const { return m_pstStringInfo->m_uCapacity; }
    bool IsEmpty() const { return m_pstStringInfo->m_uLength == 0; }
    // Character at the index (the length gives the NUL).
    const char* GetAt(unsigned uIndex) const;
    const char* CStr() const { return m_pstStringInfo->m_szString; }

    bool operator==(const char* pszRhs) const;
    bool operator==(const CString& rstrRhs) const;
    bool operator!=(const char* pszRhs) const { return !(*this == pszRhs); }
    bool operator!=(const CString& rstrRhs) const { return !(*this == rstrRhs); }
    // Byte order (case-sensitive), used by ordered containers.
    bool operator<(const CString& rstrRhs) const;

    // Index of the first occurrence of the text at or after uStart; the length when none.
    unsigned FindSubstring(unsigned uStart, const char* pszText) const;
    // Difference of the first lower-cased characters that differ; 0 when equal ignoring case.
    int CaseInsCmp(const char* pszText) const;

    // ---- Changing ----
    QvResult ReserveCapacity(unsigned short uCapacity);
    // Replaces the text by exactly uLength bytes (NUL bytes included), reusing this string's own
    // record when it is large enough; resFE_INVALID_ARGUMENT above 65535 bytes, the string then
    // unchanged. The bytes must not lie in this string's record.
    // Inline: most texts parsed go into a string still empty, whose record is then made at the
    // text's exact size (received text is seldom changed afterwards) with nothing to reuse or
    // release, by a call that saves few registers.
    QvResult Assign(const char* pcText, unsigned uLength)
    {
        if (IsEmptyInfo(m_pstStringInfo) && uLength - 1u < uCSTRING_MAX_VALID_SIZE)
        {
            return AssignFresh(pcText, uLength);
        }
        return AssignOver(pcText, uLength);
    }
    // Inserts uCount copies of the first uLength characters of the text (0xFFFF: its own length).
    QvResult Insert(unsigned uPosition, unsigned uCount, const char* pszText, unsigned uLength);
    void Erase(unsigned uStart, unsigned uCount);
    void TrimRightSide(char c);
    void TrimLeftSide(char c);
    // Sets a length not above the capacity (writing a NUL there).
    void Resize(unsigned uLength);
    // Writable characters of an unshared record: reserve first, write, then Resize.
    char* GetBuffer();
    void SetAt(unsigned uIndex, char c);
    void ToLowerCase();
    // Replaces everything from uStart on with the printf-style text (0 replaces all, the length
    // appends). A text that cannot fit in 65535 characters is cut there and a failure returned.
    QvResult Format(unsigned uStart, const char* pszFormat, ...) __attribute__((format(printf, 3, 4)));
    QvResult FormatV(unsigned uStart, const char* pszFormat, va_list args) __attribute__((format(printf, 3, 0)));

    CString operator+(char c) const;
    CString operator+(const char* pszText) const;
    CString operator+(const CString& rstrText) const;

private:
    friend QvResult InitializeCString();
    friend QvResult FinalizeCString();

    static SStringInfo* AllocateInfo(unsigned uCapacity);
    // Assign of 1 to 65535 bytes into the empty record.
    QvResult AssignFresh(const char* pcText, unsigned uLength);
    // Assign into a string that holds a record already, or of no text or too much.
    QvResult AssignOver(const char* pcText, unsigned uLength);
    // Assignment of a text that is not empty.
    CString& AssignNonEmpty(const char* pszRhs);
    static bool IsEmptyInfo(const SStringInfo* pstInfo) { return pstInfo == &ms_emptyStringInfo; }
    // The empty record and permanent ones keep a count of 0 for good; a counted record that a
    // holder reads is at least 1. A plain atomic read tells them apart.
    static bool IsUncounted(const SStringInfo* pstInfo)
    {
        return __atomic_load_n(&pstInfo->m_uRefCount, __ATOMIC_RELAXED) == 0;
    }
    // Copy of a record that is counted, or into a string whose record is.
    CString& AssignCounted(const CString& rstrRhs);
    static uint16_t ReadCount(SStringInfo* pstInfo);
    // Adds a holder; false (nothing changed) when the count is full.
    static bool TryShare(SStringInfo* pstInfo);
    // Drops a holder and frees the record with the last one.
    static void ReleaseInfo(SStringInfo* pstInfo);
    // The same for a record that a plain read has found counted: a holder's record stays so.
    static void ReleaseCounted(SStringInfo* pstInfo);
    // Points at a private copy of the record, or at the empty record when no memory is left.
    void CopyPrivately(const SStringInfo* pstSource);
    // Makes the record this string's own (count 1); false on the empty record or without memory.
    bool MakeOwn();
    void SetLength(unsigned uLength);

    static SStringInfo ms_emptyStringInfo;

    SStringInfo* m_pstStringInfo;
};

CString operator+(char c, const CString& rstrText);
CString operator+(const char* pszText, const CString& rstrText);

// Stored as a 16-bit length in machine order and the characters without NUL.
CMarshaler& operator<<(CMarshaler& rMarshaler, const CString& rstrText);
CMarshaler& operator>>(CMarshaler& rMarshaler, CString& rstrText);

// Module steps: the empty record is usable from program start; these only check it.
QvResult InitializeCString();
QvResult FinalizeCString();
