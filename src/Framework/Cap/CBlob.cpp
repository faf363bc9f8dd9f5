#include "Framework/Cap/CBlob.h"

#include <cstdlib>
#include <cstring>

#include "Framework/Basic/QvAssert.h"

CBlob::CBlob(IAllocator* pAllocator)
    : CVectorBase(1, false, pAllocator), m_uReadIndex(0), m_uReadBitOffset(0), m_uBitState2(0), m_uBitState3(0)
{
}

CBlob::CBlob(unsigned uCapacity, IAllocator* pAllocator) : CBlob(pAllocator)
{
    ReserveCapacity(uCapacity);
}

CBlob::CBlob(const unsigned char* puData, unsigned uSize, unsigned uCapacity, IAllocator* pAllocator)
    : CBlob(pAllocator)
{
    QvAssert(puData);
    // The bytes cannot lie in storage made just now: copied straight in, without Insert's care.
    ReserveCapacity(uCapacity > uSize ? uCapacity : uSize);
    if (puData != nullptr && uSize != 0 && QV_SUCCEEDED(OpenSlots(0, uSize)))
    {
        std::memcpy(FirstByte(), puData, uSize);
    }
}

CBlob::CBlob(const CBlob& rOther)
    : CVectorBase(rOther),
      m_uReadIndex(rOther.m_uReadIndex),
      m_uReadBitOffset(rOther.m_uReadBitOffset),
      m_uBitState2(rOther.m_uBitState2),
      m_uBitState3(rOther.m_uBitState3)
{
}

CBlob& CBlob::operator=(const CBlob& rOther)
{
    if (this != &rOther)
    {
        CVectorBase::operator=(rOther);
        m_uReadIndex = rOther.m_uReadIndex;
        m_uReadBitOffset = rOther.m_uReadBitOffset;
        m_uBitState2 = rOther.m_uBitState2;
        m_uBitState3 = rOther.m_uBitState3;
    }
    return *this;
}

CBlob::~CBlob()
{
}

unsigned char& CBlob::operator[](unsigned uIndex)
{
    QvAssert(uIndex < GetSize());
    return *(FirstByte() + uIndex);
}

const unsigned char& CBlob::operator[](unsigned uIndex) const
{
    QvAssert(uIndex < GetSize());
    return *(FirstByte() + uIndex);
}

QvResult CBlob::Insert(unsigned uPosition, const unsigned char* puData, unsigned uSize)
{
    if (uPosition > GetSize())
    {
        return resFE_INVALID_ARGUMENT;
    }
    if (uSize == 0)
    {
        return resS_OK;
    }
    if (puData == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    // Bytes of this blob would move or be freed when the storage grows: work from a copy.
    unsigned char* puCopy = nullptr;
    if (IsInsideStorage(puData))
    {
        puCopy = static_cast<unsigned char*>(std::malloc(uSize));
        if (puCopy == nullptr)
        {
            return resFE_OUT_OF_MEMORY;
        }
        std::memcpy(puCopy, puData, uSize);
        puData = puCopy;
    }
    const QvResult res = OpenSlots(uPosition, uSize);
    if (QV_SUCCEEDED(res))
    {
        std::memcpy(SlotAt(uPosition), puData, uSize);
    }
    std::free(puCopy);
    return res;
}

QvResult CBlob::Insert(unsigned uPosition, const CBlob& rSource, unsigned uSourceStart, unsigned uSize)
{
    const unsigned uSourceSize = rSource.GetSize();
    if (uSourceStart > uSourceSize)
    {
        return resFE_INVALID_ARGUMENT;
    }
    if (uSize == 0xFFFFFFFFu)
    {
        uSize = uSourceSize - uSourceStart;
    }
    if (uSize > uSourceSize - uSourceStart)
    {
        return resFE_INVALID_ARGUMENT;
    }
    if (uSize == 0)
    {
        return uPosition > GetSize() ? resFE_INVALID_ARGUMENT : resS_OK;
    }
    return Insert(uPosition, rSource.SlotAt(uSourceStart), uSize);
}

QvResult CBlob::Append(const char* pszText)
{
    if (pszText == nullptr)
    {
        return resS_OK;
    }
    const std::size_t uLength = std::strlen(pszText);
    if (uLength > 0xFFFFFFFFu)
    {
        return resFE_INVALID_ARGUMENT;
    }
    return Insert(GetSize(), reinterpret_cast<const unsigned char*>(pszText), static_cast<unsigned>(uLength));
}

void CBlob::EraseAll()
{
    m_uReadIndex = 0;
    m_uReadBitOffset = 0;
    m_uBitState2 = 0;
    m_uBitState3 = 0;
    CVectorBase::EraseAll();
}

unsigned CBlob::GetUnreadBits() const
{
    const unsigned uSize = GetSize();
    const unsigned uBytes = m_uReadIndex < uSize ? uSize - m_uReadIndex : 0;
    unsigned uBits = uBytes * 8;
    if (m_uReadBitOffset != 0)
    {
        uBits += 8 - m_uReadBitOffset;
    }
    return uBits;
}

void CBlob::SkipBits(unsigned uSizeInBits)
{
    const unsigned uUnreadBits = GetUnreadBits();
    QvAssert(uUnreadBits >= uSizeInBits);
    if (uSizeInBits > uUnreadBits)
    {
        uSizeInBits = uUnreadBits;
    }
    if (uSizeInBits == 0)
    {
        return;
    }
    const unsigned uBit = m_uReadBitOffset;
    if (uBit == 0)
    {
        // Reading now enters the byte at the read index: the index moves past it.
        ++m_uReadIndex;
    }
    m_uReadIndex += (uBit + uSizeInBits) / 8;
    m_uReadBitOffset = (uBit + uSizeInBits) % 8;
    if (m_uReadBitOffset == 0)
    {
        --m_uReadIndex;
    }
}

void CBlob::RealignReadBits(unsigned uBits)
{
    if (uBits == 0)
    {
        return;
    }
    const uint64_t uPosition = m_uReadBitOffset == 0 ? static_cast<uint64_t>(m_uReadIndex) * 8
                                                     : static_cast<uint64_t>(m_uReadIndex - 1) * 8 + m_uReadBitOffset;
    const uint64_t uRemainder = uPosition % uBits;
    if (uRemainder == 0)
    {
        return;
    }
    const uint64_t uSkip = uBits - uRemainder;
    const unsigned uUnread = GetUnreadBits();
    SkipBits(uSkip > uUnread ? uUnread : static_cast<unsigned>(uSkip));
}

unsigned char* CBlob::Read(unsigned char* puOut, unsigned uSize)
{
    if (puOut == nullptr || uSize == 0 || m_uReadIndex > GetSize() || GetSize() - m_uReadIndex < uSize)
    {
        return nullptr;
    }
    RealignReadBits(8);
    std::memcpy(puOut, SlotAt(m_uReadIndex), uSize);
    m_uReadIndex += uSize;
    return puOut;
}

const unsigned char* CBlob::ReadNoCopy(unsigned uSize)
{
    if (m_uReadIndex > GetSize() || GetSize() - m_uReadIndex < uSize)
    {
        return nullptr;
    }
    RealignReadBits(8);
    if (m_uReadIndex >= GetSize())
    {
        return nullptr;
    }
    const unsigned char* puData = SlotAt(m_uReadIndex);
    m_uReadIndex += uSize;
    return puData;
}

void CBlob::SetReadIndex(unsigned uIndex)
{
    m_uReadIndex = uIndex > GetSize() ? GetSize() : uIndex;
    m_uReadBitOffset = 0;
}
