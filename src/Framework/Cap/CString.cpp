#include "Framework/Cap/CString.h"

#include <ctype.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "Framework/Basic/QvAssert.h"
#include "Framework/Basic/QvStringFormat.h"
#include "Framework/Cap/CStringRecordSource.h"

namespace
{
// The count of a record changes atomically: copies of one string may be made and dropped on
// several threads at once. Only holders change it, so a count of 1 seen by a holder is final.
std::atomic_ref<uint16_t> CountOf(CString::SStringInfo* pstInfo)
{
    return std::atomic_ref<uint16_t>(pstInfo->m_uRefCount);
}

constexpr uint16_t uMAX_REF_COUNT = 0xFFFF;

// Every record is preceded by the source it came from (null: the heap), which takes it back.
constexpr size_t uRECORD_PREFIX = sizeof(CStringRecordSource*);

void FreeRecord(CString::SStringInfo* pstInfo)
{
    char* const pcRaw = reinterpret_cast<char*>(pstInfo) - uRECORD_PREFIX;
    CStringRecordSource* pSource = nullptr;
    memcpy(&pSource, pcRaw, sizeof(pSource));
    if (pSource == nullptr)
    {
        free(pcRaw);
    }
    else
    {
        pSource->GiveBackRecord(pcRaw);
    }
}
constexpr unsigned uCAPACITY_STEP = 32;

unsigned RoundCapacity(unsigned uCapacity)
{
    const unsigned uRounded = (uCapacity + uCAPACITY_STEP - 1) / uCAPACITY_STEP * uCAPACITY_STEP;
    return uRounded > CString::uCSTRING_MAX_VALID_SIZE ? CString::uCSTRING_MAX_VALID_SIZE : uRounded;
}

template <class T>
[[gnu::always_inline]] inline void CopyEnds(char* pcTo, const char* pcFrom, size_t uLength)
{
    T uFirst;
    T uLast;
    memcpy(&uFirst, pcFrom, sizeof(T));
    memcpy(&uLast, pcFrom + uLength - sizeof(T), sizeof(T));
    memcpy(pcTo, &uFirst, sizeof(T));
    memcpy(pcTo + uLength - sizeof(T), &uLast, sizeof(T));
}

struct SSixteenBytes
{
    uint64_t au[2];
};

// Copies uLength bytes (at least 1); most texts parsed are words, host names and tags of up to
// 32 bytes, which two overlapping loads cover without a library call. Neither range is left.
[[gnu::always_inline]] inline void CopyShort(char* pcTo, const char* pcFrom, size_t uLength)
{
    if (uLength > 32)
    {
        memcpy(pcTo, pcFrom, uLength);
    }
    else if (uLength >= 16)
    {
        CopyEnds<SSixteenBytes>(pcTo, pcFrom, uLength);
    }
    else if (uLength >= 8)
    {
        CopyEnds<uint64_t>(pcTo, pcFrom, uLength);
    }
    else if (uLength >= 4)
    {
        CopyEnds<uint32_t>(pcTo, pcFrom, uLength);
    }
    else
    {
        // First, middle and last byte cover every byte of 1 to 3.
        const char cFirst = pcFrom[0];
        const char cMiddle = pcFrom[uLength / 2];
        const char cLast = pcFrom[uLength - 1];
        pcTo[0] = cFirst;
        pcTo[uLength / 2] = cMiddle;
        pcTo[uLength - 1] = cLast;
    }
}
}  // namespace

// Constant-initialised: empty strings work from program start; their count is never touched.
CString::SStringInfo CString::ms_emptyStringInfo = {0, 0, 0, {0, 0}};

QvResult InitializeCString()
{
    const CString::SStringInfo& rEmpty = CString::ms_emptyStringInfo;
    QvAssert(rEmpty.m_uRefCount == 0 && rEmpty.m_uCapacity == 0 && rEmpty.m_uLength == 0 && rEmpty.m_szString[0] == 0);
    return resS_OK;
}

QvResult FinalizeCString()
{
    return resS_OK;
}

namespace
{
// The bytes a record of uCapacity characters takes, its prefix included.
constexpr size_t RecordBytes(size_t uCapacity)
{
    return uRECORD_PREFIX + uCapacity + sizeof(CString::SStringInfo);
}

// A record's room from the heap, its prefix naming no source.
[[gnu::noinline]] CString::SStringInfo* TakeHeapRecordRoom(size_t uCapacity)
{
    void* const pRaw = malloc(RecordBytes(uCapacity));
    if (pRaw == nullptr)
    {
        return nullptr;
    }
    CStringRecordSource* const pNone = nullptr;
    memcpy(pRaw, &pNone, sizeof(pNone));
    return reinterpret_cast<CString::SStringInfo*>(static_cast<char*>(pRaw) + uRECORD_PREFIX);
}

// Room for a record of uCapacity characters, from the thread's source or else the heap, with its
// source written before it; the rest is the caller's. Null without memory.
[[gnu::always_inline]] inline CString::SStringInfo* TakeRecordRoom(size_t uCapacity)
{
    CStringRecordSource* const pSource = CStringRecordSource::GetForThread();
    void* const pRaw = pSource != nullptr ? pSource->TakeRecord(RecordBytes(uCapacity)) : nullptr;
    if (pRaw == nullptr)
    {
        return TakeHeapRecordRoom(uCapacity);
    }
    memcpy(pRaw, &pSource, sizeof(pSource));
    return reinterpret_cast<CString::SStringInfo*>(static_cast<char*>(pRaw) + uRECORD_PREFIX);
}
}  // namespace

CString::SStringInfo* CString::AllocateInfo(unsigned uCapacity)
{
    SStringInfo* const pstInfo = TakeRecordRoom(uCapacity);
    if (pstInfo != nullptr)
    {
        pstInfo->m_uRefCount = 1;
        pstInfo->m_uCapacity = static_cast<uint16_t>(uCapacity);
        pstInfo->m_uLength = 0;
        pstInfo->m_szString[0] = 0;
    }
    return pstInfo;
}

uint16_t CString::ReadCount(SStringInfo* pstInfo)
{
    if (IsEmptyInfo(pstInfo))
    {
        return 0;
    }
    // A permanent record reads as shared, so a write never changes it in place.
    const uint16_t uCount = CountOf(pstInfo).load(std::memory_order_acquire);
    return uCount == 0 ? uMAX_REF_COUNT : uCount;
}

bool CStringRecordSource::MakePermanent(CString& rstrText)
{
    if (rstrText.IsEmpty())
    {
        return false;
    }
    CString::SStringInfo* const pstInfo = reinterpret_cast<CString::SStringInfo*>(
        const_cast<char*>(rstrText.CStr()) - offsetof(CString::SStringInfo, m_szString));
    // Only the one holder may turn the count off: nobody else can be counting meanwhile.
    if (CountOf(pstInfo).load(std::memory_order_acquire) != 1)
    {
        return false;
    }
    CountOf(pstInfo).store(0, std::memory_order_release);
    return true;
}

bool CString::TryShare(SStringInfo* pstInfo)
{
    if (IsEmptyInfo(pstInfo))
    {
        return true;
    }
    std::atomic_ref<uint16_t> count = CountOf(pstInfo);
    uint16_t uCount = count.load(std::memory_order_relaxed);
    if (uCount == 0)
    {
        // Permanent: shared without counting.
        return true;
    }
    do
    {
        if (uCount == uMAX_REF_COUNT)
        {
            return false;
        }
    } while (!count.compare_exchange_weak(uCount, static_cast<uint16_t>(uCount + 1), std::memory_order_relaxed));
    return true;
}

void CString::ReleaseInfo(SStringInfo* pstInfo)
{
    if (IsEmptyInfo(pstInfo))
    {
        return;
    }
    // A permanent record is never counted; its count stays 0 for good, so a plain read tells.
    if (CountOf(pstInfo).load(std::memory_order_relaxed) == 0)
    {
        return;
    }
    ReleaseCounted(pstInfo);
}

void CString::ReleaseCounted(SStringInfo* pstInfo)
{
    // Release and acquire: every write of the other holders is done before the record is freed.
    // A holder that reads 1 is the last one (only holders change the count): it frees the record
    // without the atomic step, which most records of a received message end with.
    if (CountOf(pstInfo).load(std::memory_order_acquire) == 1 ||
        CountOf(pstInfo).fetch_sub(1, std::memory_order_acq_rel) == 1)
    {
        FreeRecord(pstInfo);
    }
}

void CString::CopyPrivately(const SStringInfo* pstSource)
{
    SStringInfo* pstCopy = AllocateInfo(pstSource->m_uCapacity);
    QvAssert(pstCopy != NULL);
    if (pstCopy == nullptr)
    {
        m_pstStringInfo = &ms_emptyStringInfo;
        return;
    }
    memcpy(pstCopy->m_szString, pstSource->m_szString, pstSource->m_uLength);
    TextOf(pstCopy)[pstSource->m_uLength] = 0;
    pstCopy->m_uLength = pstSource->m_uLength;
    m_pstStringInfo = pstCopy;
}

CString& CString::AssignCounted(const CString& rstrRhs)
{
    SStringInfo* const pstOld = m_pstStringInfo;
    SStringInfo* const pstNew = rstrRhs.m_pstStringInfo;
    // The same record (or the same string): nothing changes.
    if (pstOld == pstNew)
    {
        return *this;
    }
    // The steps that call out are reached by tail calls, so that sharing into an empty string
    // saves no registers. (clang-format-14 mangles a lambda's attribute and return type.)
    // clang-format off
    const auto copyWhenFull = [](CString& rstrThis, const SStringInfo* pstSource) __attribute__((noinline)) -> CString&
    {
        // The 16-bit count is full: a private copy keeps the count from wrapping.
        SStringInfo* const pstPrevious = rstrThis.m_pstStringInfo;
        rstrThis.CopyPrivately(pstSource);
        ReleaseInfo(pstPrevious);
        return rstrThis;
    };
    const auto releaseOld = [](CString& rstrThis, SStringInfo* pstPrevious) __attribute__((noinline)) -> CString&
    {
        ReleaseInfo(pstPrevious);
        return rstrThis;
    };
    // clang-format on
    if (!TryShare(pstNew))
    {
        return copyWhenFull(*this, pstNew);
    }
    m_pstStringInfo = pstNew;
    if (IsEmptyInfo(pstOld))
    {
        return *this;
    }
    return releaseOld(*this, pstOld);
}

unsigned short CString::AddRef()
{
    if (IsEmptyInfo(m_pstStringInfo))
    {
        return 1;
    }
    const bool bShared = TryShare(m_pstStringInfo);
    QvAssert(bShared);
    static_cast<void>(bShared);
    return ReadCount(m_pstStringInfo);
}

unsigned short CString::Release()
{
    SStringInfo* pstInfo = m_pstStringInfo;
    if (IsEmptyInfo(pstInfo))
    {
        return 0;
    }
    if (CountOf(pstInfo).load(std::memory_order_relaxed) == 0)
    {
        return uMAX_REF_COUNT;
    }
    const uint16_t uCount = static_cast<uint16_t>(CountOf(pstInfo).fetch_sub(1, std::memory_order_acq_rel) - 1);
    if (uCount == 0)
    {
        FreeRecord(pstInfo);
        m_pstStringInfo = &ms_emptyStringInfo;
    }
    return uCount;
}

void CString::CreateCopy()
{
    SStringInfo* pstOld = m_pstStringInfo;
    if (ReadCount(pstOld) < 2)
    {
        return;
    }
    SStringInfo* pstCopy = AllocateInfo(pstOld->m_uCapacity);
    if (pstCopy == nullptr)
    {
        // Keep sharing: callers see that the record is still not their own and change nothing.
        return;
    }
    memcpy(pstCopy->m_szString, pstOld->m_szString, pstOld->m_uLength + 1u);
    pstCopy->m_uLength = pstOld->m_uLength;
    m_pstStringInfo = pstCopy;
    ReleaseInfo(pstOld);
}

bool CString::MakeOwn()
{
    if (IsEmptyInfo(m_pstStringInfo))
    {
        return false;
    }
    CreateCopy();
    return ReadCount(m_pstStringInfo) == 1;
}

void CString::SetLength(unsigned uLength)
{
    m_pstStringInfo->m_uLength = static_cast<uint16_t>(uLength);
    TextOf(m_pstStringInfo)[uLength] = 0;
}

const char* CString::GetAt(unsigned uIndex) const
{
    QvAssert(uIndex <= GetSize());
    if (uIndex > GetSize())
    {
        uIndex = GetSize();
    }
    return TextOf(m_pstStringInfo) + uIndex;
}

bool CString::operator==(const char* pszRhs) const
{
    if (pszRhs == nullptr)
    {
        pszRhs = "";
    }
    const unsigned uLength = GetSize();
    return strnlen(pszRhs, uLength + 1u) == uLength && memcmp(CStr(), pszRhs, uLength) == 0;
}

bool CString::operator==(const CString& rstrRhs) const
{
    if (m_pstStringInfo == rstrRhs.m_pstStringInfo)
    {
        return true;
    }
    return GetSize() == rstrRhs.GetSize() && memcmp(CStr(), rstrRhs.CStr(), GetSize()) == 0;
}

bool CString::operator<(const CString& rstrRhs) const
{
    const unsigned uLength = GetSize() < rstrRhs.GetSize() ? GetSize() : rstrRhs.GetSize();
    const int nCmp = memcmp(CStr(), rstrRhs.CStr(), uLength);
    return nCmp < 0 || (nCmp == 0 && GetSize() < rstrRhs.GetSize());
}

unsigned CString::FindSubstring(unsigned uStart, const char* pszText) const
{
    const unsigned uLength = GetSize();
    if (pszText == nullptr || pszText[0] == 0 || uStart >= uLength)
    {
        return uLength;
    }
    const void* pFound = memmem(CStr() + uStart, uLength - uStart, pszText, strlen(pszText));
    return pFound != nullptr ? static_cast<unsigned>(static_cast<const char*>(pFound) - CStr()) : uLength;
}

int CString::CaseInsCmp(const char* pszText) const
{
    QvAssert(pszText != NULL);
    if (pszText == nullptr)
    {
        pszText = "";
    }
    const char* pszThis = CStr();
    for (unsigned u = 0;; ++u)
    {
        const int nA = tolower(static_cast<unsigned char>(pszThis[u]));
        const int nB = tolower(static_cast<unsigned char>(pszText[u]));
        if (nA != nB || nA == 0)
        {
            return nA - nB;
        }
    }
}

QvResult CString::ReserveCapacity(unsigned short uCapacity)
{
    SStringInfo* pstOld = m_pstStringInfo;
    if (uCapacity <= pstOld->m_uCapacity)
    {
        return resS_OK;
    }
    SStringInfo* pstNew = AllocateInfo(RoundCapacity(uCapacity));
    if (pstNew == nullptr)
    {
        return resFE_OUT_OF_MEMORY;
    }
    memcpy(pstNew->m_szString, pstOld->m_szString, pstOld->m_uLength + 1u);
    pstNew->m_uLength = pstOld->m_uLength;
    m_pstStringInfo = pstNew;
    ReleaseInfo(pstOld);
    return resS_OK;
}

QvResult CString::AssignFresh(const char* pcText, unsigned uLengthIn)
{
    const size_t uLength = uLengthIn;
    SStringInfo* const pstInfo = TakeRecordRoom(uLength);
    if (pstInfo == nullptr)
    {
        return resFE_OUT_OF_MEMORY;
    }
    pstInfo->m_uRefCount = 1;
    pstInfo->m_uCapacity = static_cast<uint16_t>(uLength);
    pstInfo->m_uLength = static_cast<uint16_t>(uLength);
    // Reached from the record's start: the text runs to its capacity, past the declared array.
    char* const pcTo = reinterpret_cast<char*>(pstInfo) + offsetof(SStringInfo, m_szString);
    CopyShort(pcTo, pcText, uLength);
    pcTo[uLength] = 0;
    m_pstStringInfo = pstInfo;
    return resS_OK;
}

QvResult CString::AssignOver(const char* pcText, unsigned uLength)
{
    SStringInfo* pstInfo = m_pstStringInfo;
    // One test for both rare cases: no text, and more than a string holds.
    if (uLength - 1u >= uCSTRING_MAX_VALID_SIZE)
    {
        if (uLength != 0)
        {
            return resFE_INVALID_ARGUMENT;
        }
        ReleaseInfo(pstInfo);
        m_pstStringInfo = &ms_emptyStringInfo;
        return resS_OK;
    }
    if (IsEmptyInfo(pstInfo) || uLength > pstInfo->m_uCapacity || ReadCount(pstInfo) != 1)
    {
        // Exact size: received text is seldom changed afterwards.
        SStringInfo* const pstOld = pstInfo;
        pstInfo = AllocateInfo(uLength);
        if (pstInfo == nullptr)
        {
            return resFE_OUT_OF_MEMORY;
        }
        if (!IsEmptyInfo(pstOld))
        {
            ReleaseInfo(pstOld);
        }
        m_pstStringInfo = pstInfo;
    }
    // Reached from the record's start: the text runs to its capacity, past the declared array.
    char* const pcTo = reinterpret_cast<char*>(pstInfo) + offsetof(SStringInfo, m_szString);
    CopyShort(pcTo, pcText, uLength);
    pstInfo->m_uLength = static_cast<uint16_t>(uLength);
    pcTo[uLength] = 0;
    return resS_OK;
}

CString& CString::AssignNonEmpty(const char* pszRhs)
{
    const size_t uRhsLength = strnlen(pszRhs, uCSTRING_MAX_VALID_SIZE + 1u);
    QvAssert(uRhsLength <= uCSTRING_MAX_VALID_SIZE);
    if (uRhsLength > uCSTRING_MAX_VALID_SIZE)
    {
        return *this;
    }
    if (uRhsLength == 0)
    {
        ReleaseInfo(m_pstStringInfo);
        m_pstStringInfo = &ms_emptyStringInfo;
        return *this;
    }
    if (!IsEmptyInfo(m_pstStringInfo) && !MakeOwn())
    {
        return *this;
    }
    // The text may lie in this record: it does not move, as the record already holds its length.
    if (QV_FAILED(ReserveCapacity(static_cast<unsigned short>(uRhsLength))))
    {
        return *this;
    }
    memmove(m_pstStringInfo->m_szString, pszRhs, uRhsLength);
    SetLength(static_cast<unsigned>(uRhsLength));
    return *this;
}

CString& CString::operator=(char c)
{
    const char szText[2] = {c, 0};
    return *this = szText;
}

QvResult CString::Insert(unsigned uPosition, unsigned uCount, const char* pszText, unsigned uLength)
{
    if (uCount == 0 || uLength == 0)
    {
        return resS_OK;
    }
    if (pszText == nullptr)
    {
        pszText = "";
    }
    if (uLength == 0xFFFF)
    {
        uLength = static_cast<unsigned>(strnlen(pszText, uCSTRING_MAX_VALID_SIZE + 1u));
        if (uLength == 0)
        {
            return resS_OK;
        }
    }
    const unsigned uOldLength = GetSize();
    const uint64_t uNewLength = uOldLength + static_cast<uint64_t>(uCount) * uLength;
    if (uNewLength > uCSTRING_MAX_VALID_SIZE || uPosition > uOldLength)
    {
        return resFE_INVALID_ARGUMENT;
    }
    // A text taken from this record would move or be freed when the record grows.
    char* pszCopy = nullptr;
    const char* pszRecord = m_pstStringInfo->m_szString;
    if (pszText >= pszRecord && pszText < pszRecord + m_pstStringInfo->m_uCapacity + 2)
    {
        pszCopy = static_cast<char*>(malloc(uLength));
        if (pszCopy == nullptr)
        {
            return resFE_OUT_OF_MEMORY;
        }
        memcpy(pszCopy, pszText, uLength);
        pszText = pszCopy;
    }
    QvResult res = resS_OK;
    if (!IsEmptyInfo(m_pstStringInfo) && !MakeOwn())
    {
        res = resFE_OUT_OF_MEMORY;
    }
    else
    {
        res = ReserveCapacity(static_cast<unsigned short>(uNewLength));
    }
    if (QV_SUCCEEDED(res))
    {
        char* pszChars = m_pstStringInfo->m_szString;
        const unsigned uInserted = static_cast<unsigned>(uNewLength) - uOldLength;
        memmove(pszChars + uPosition + uInserted, pszChars + uPosition, uOldLength - uPosition);
        for (unsigned u = 0; u < uCount; ++u)
        {
            memcpy(pszChars + uPosition + u * uLength, pszText, uLength);
        }
        SetLength(static_cast<unsigned>(uNewLength));
    }
    free(pszCopy);
    return res;
}

void CString::Erase(unsigned uStart, unsigned uCount)
{
    const unsigned uLength = GetSize();
    if (uStart >= uLength || uCount == 0 || static_cast<uint64_t>(uStart) + uCount > uLength || !MakeOwn())
    {
        return;
    }
    char* pszChars = m_pstStringInfo->m_szString;
    memmove(pszChars + uStart, pszChars + uStart + uCount, uLength - uStart - uCount);
    SetLength(uLength - uCount);
}

void CString::TrimRightSide(char c)
{
    unsigned uLength = GetSize();
    while (uLength > 0 && CStr()[uLength - 1] == c)
    {
        --uLength;
    }
    if (uLength != GetSize() && MakeOwn())
    {
        SetLength(uLength);
    }
}

void CString::TrimLeftSide(char c)
{
    const unsigned uLength = GetSize();
    unsigned uLeading = 0;
    while (uLeading < uLength && CStr()[uLeading] == c)
    {
        ++uLeading;
    }
    if (uLeading != 0 && MakeOwn())
    {
        char* pszChars = m_pstStringInfo->m_szString;
        memmove(pszChars, pszChars + uLeading, uLength - uLeading);
        SetLength(uLength - uLeading);
    }
}

void CString::Resize(unsigned uLength)
{
    if (uLength > GetCapacity() || !MakeOwn())
    {
        return;
    }
    SetLength(uLength);
}

char* CString::GetBuffer()
{
    CreateCopy();
    return m_pstStringInfo->m_szString;
}

void CString::SetAt(unsigned uIndex, char c)
{
    if (uIndex < GetSize() && MakeOwn())
    {
        TextOf(m_pstStringInfo)[uIndex] = c;
    }
}

void CString::ToLowerCase()
{
    if (IsEmpty() || !MakeOwn())
    {
        return;
    }
    char* pszChars = m_pstStringInfo->m_szString;
    for (unsigned u = 0; u < GetSize(); ++u)
    {
        pszChars[u] = static_cast<char>(tolower(static_cast<unsigned char>(pszChars[u])));
    }
}

QvResult CString::Format(unsigned uStart, const char* pszFormat, ...)
{
    va_list args;
    va_start(args, pszFormat);
    const QvResult res = FormatV(uStart, pszFormat, args);
    va_end(args);
    return res;
}

QvResult CString::FormatV(unsigned uStart, const char* pszFormat, va_list args)
{
    if (uStart > GetSize())
    {
        return resFE_INVALID_ARGUMENT;
    }
    // The text is formatted apart and copied in afterwards: arguments may point into this very
    // string, which must not change (or be freed) while they are read.
    unsigned uCapacity = GetCapacity() != 0 ? GetCapacity() : uCAPACITY_STEP;
    char acLocal[512];
    char* pszHeap = nullptr;
    char* pszText = acLocal;
    QvResult res = resS_OK;
    unsigned uLength = 0;
    for (;;)
    {
        // The record holds capacity + 2 characters: a text of capacity - start characters fits with its NUL.
        const unsigned uRoom = uCapacity - uStart + 1;
        if (uRoom > sizeof(acLocal))
        {
            char* pszGrown = static_cast<char*>(realloc(pszHeap, uRoom));
            if (pszGrown == nullptr)
            {
                free(pszHeap);
                return resFE_OUT_OF_MEMORY;
            }
            pszHeap = pszGrown;
            pszText = pszHeap;
        }
        va_list argsCopy;
        va_copy(argsCopy, args);
        const int nCount = QvVsnprintf(pszText, static_cast<int>(uRoom), pszFormat, argsCopy);
        va_end(argsCopy);
        if (nCount < 0)
        {
            free(pszHeap);
            return resFE_FAIL;
        }
        if (static_cast<unsigned>(nCount) < uRoom)
        {
            uLength = static_cast<unsigned>(nCount);
            break;
        }
        if (uCapacity >= uCSTRING_MAX_VALID_SIZE)
        {
            // No record can hold the text: it is kept cut at the longest length.
            uLength = uRoom - 1;
            res = resFE_INVALID_ARGUMENT;
            break;
        }
        // Doubling in 16 bits would wrap at 32768: the limit is the last step.
        uCapacity = 2 * uCapacity > uCSTRING_MAX_VALID_SIZE ? uCSTRING_MAX_VALID_SIZE : 2 * uCapacity;
    }
    const bool bOwn =
        GetCapacity() < uCapacity ? QV_SUCCEEDED(ReserveCapacity(static_cast<unsigned short>(uCapacity))) : MakeOwn();
    if (!bOwn)
    {
        free(pszHeap);
        return resFE_OUT_OF_MEMORY;
    }
    memcpy(TextOf(m_pstStringInfo) + uStart, pszText, uLength);
    SetLength(uStart + uLength);
    free(pszHeap);
    return res;
}

CString CString::operator+(char c) const
{
    CString strResult(*this);
    strResult.Insert(strResult.GetSize(), 1, &c, 1);
    return strResult;
}

CString CString::operator+(const char* pszText) const
{
    CString strResult(*this);
    strResult.Insert(strResult.GetSize(), 1, pszText, 0xFFFF);
    return strResult;
}

CString CString::operator+(const CString& rstrText) const
{
    CString strResult(*this);
    strResult.Insert(strResult.GetSize(), 1, rstrText.CStr(), rstrText.GetSize());
    return strResult;
}

CString operator+(char c, const CString& rstrText)
{
    CString strResult;
    strResult.Insert(0, 1, &c, 1);
    strResult.Insert(strResult.GetSize(), 1, rstrText.CStr(), rstrText.GetSize());
    return strResult;
}

CString operator+(const char* pszText, const CString& rstrText)
{
    CString strResult(pszText);
    strResult.Insert(strResult.GetSize(), 1, rstrText.CStr(), rstrText.GetSize());
    return strResult;
}
