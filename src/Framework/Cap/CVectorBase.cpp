/*
 * Manages one contiguous block of equally sized slots and the count of those in use, in one of two
 * modes: elements built and destroyed through virtual hooks, or plain bytes handled with memcpy
 * and memset. Insertion, allocation and merging go through OpenSlots, which grows the storage and
 * shifts the tail to leave raw slots; Erase destroys a range and closes the gap with the same
 * Move. Capacity changes end in Reallocate, and a nonzero lock count forbids them. Slots below the
 * size hold live elements and those above are raw, except between opening a slot and constructing
 * in it.
 */
#include "Framework/Cap/CVectorBase.h"

#include <cstdlib>
#include <cstring>

#include "Framework/Basic/QvAssert.h"
#include "Framework/Cap/CapSortedSearch.h"

namespace
{
// Shell-sort gaps, largest first.
const unsigned anIncrements[16] = {1391376, 463792, 198768, 86961, 33936, 13776, 4592, 1968,
                                   861,     336,    112,    48,    21,    7,     3,    1};
}  // namespace

CVectorBase::CVectorBase(unsigned uSizeOfType, bool bUseVirtual, IAllocator* pAllocator)
    : m_pAllocator(pAllocator),
      m_uCapacityOfVector(0),
      m_uLockCapacity(0),
      m_uSizeOfType(uSizeOfType),
      m_uSizeOfVector(0),
      m_bUseVirtual(bUseVirtual),
      m_pauType(nullptr),
      m_puVector(nullptr)
{
    Init();
}

CVectorBase::CVectorBase(unsigned uSizeOfType, IAllocator* pAllocator) : CVectorBase(uSizeOfType, true, pAllocator)
{
}

CVectorBase::CVectorBase(const CVectorBase& rOther)
    : m_pAllocator(rOther.m_pAllocator),
      m_uCapacityOfVector(0),
      m_uLockCapacity(0),
      m_uSizeOfType(rOther.m_uSizeOfType),
      m_uSizeOfVector(0),
      m_bUseVirtual(rOther.m_bUseVirtual),
      m_pauType(nullptr),
      m_puVector(nullptr)
{
    Init();
    ReserveCapacity(rOther.m_uCapacityOfVector);
    // Set only after reserving, since a locked vector refuses to grow.
    m_uLockCapacity = rOther.m_uLockCapacity;
    // Hooks of the derived class cannot be reached from a base constructor, so only byte elements
    // are copied here.
    if (!m_bUseVirtual)
    {
        operator=(rOther);
    }
}

void CVectorBase::Init()
{
    QvAssert(m_uSizeOfType != 0);
    if (m_uSizeOfType == 0)
    {
        m_uSizeOfType = 1;
    }
    // The scratch slot is made on first use: most vectors never insert their own elements or swap.
}

// Room for one element, kept until the destructor and raw between uses: whoever constructs in it
// must also destroy it. Null when memory runs out.
uint8_t* CVectorBase::Scratch()
{
    if (m_pauType == nullptr)
    {
        m_pauType = static_cast<uint8_t*>(std::malloc(m_uSizeOfType));
    }
    return m_pauType;
}

CVectorBase& CVectorBase::operator=(const CVectorBase& rVectorBase)
{
    if (this == &rVectorBase)
    {
        return *this;
    }
    QvAssert(m_uSizeOfType == rVectorBase.m_uSizeOfType);
    if (m_uSizeOfType != rVectorBase.m_uSizeOfType)
    {
        return *this;
    }
    QvAssert(m_uLockCapacity == 0 || rVectorBase.GetSize() <= GetCapacity());
    if (!(m_uLockCapacity == 0 || rVectorBase.GetSize() <= GetCapacity()))
    {
        return *this;
    }
    // Growth comes before EraseAll, so a failed allocation keeps the old elements.
    if (QV_FAILED(ReserveCapacity(rVectorBase.m_uSizeOfVector)))
    {
        return *this;
    }
    EraseAll();
    if (!m_bUseVirtual)
    {
        // An empty source may have null storage, which memcpy must not be given even for zero
        // bytes.
        if (rVectorBase.m_uSizeOfVector != 0)
        {
            std::memcpy(m_puVector, rVectorBase.m_puVector,
                        static_cast<std::size_t>(rVectorBase.m_uSizeOfVector) * m_uSizeOfType);
        }
    }
    else
    {
        for (unsigned u = 0; u < rVectorBase.m_uSizeOfVector; ++u)
        {
            ConstructFrom(SlotAt(u), rVectorBase.SlotAt(u));
        }
    }
    m_uSizeOfVector = rVectorBase.m_uSizeOfVector;
    return *this;
}

CVectorBase::~CVectorBase()
{
    EraseAll();
    std::free(m_pauType);
    m_pauType = nullptr;
    // Cleared because ReduceCapacity would refuse to release the storage of a locked vector.
    m_uLockCapacity = 0;
    ReduceCapacity(0);
}

void CVectorBase::Construct(void* /*pSlot*/)
{
    QvAssert(0);
}

void CVectorBase::ConstructFrom(void* /*pSlot*/, const void* /*pSource*/)
{
    QvAssert(0);
}

void CVectorBase::Destruct(void* /*pSlot*/)
{
    QvAssert(0);
}

void CVectorBase::DefaultConstruct(void* pSlot)
{
    if (m_bUseVirtual)
    {
        Construct(pSlot);
    }
    else
    {
        std::memset(pSlot, 0, m_uSizeOfType);
    }
}

void CVectorBase::CopyConstruct(void* pSlot, const void* pSource)
{
    if (m_bUseVirtual)
    {
        ConstructFrom(pSlot, pSource);
    }
    else
    {
        std::memcpy(pSlot, pSource, m_uSizeOfType);
    }
}

void CVectorBase::DestructSlot(void* pSlot)
{
    if (m_bUseVirtual)
    {
        Destruct(pSlot);
    }
}

// Relocates by copy and destroy: pTo must be raw on entry, and pFrom is raw afterwards.
void CVectorBase::MoveSlot(void* pTo, void* pFrom)
{
    CopyConstruct(pTo, pFrom);
    DestructSlot(pFrom);
}

uint8_t* CVectorBase::AllocateStorage(unsigned uBytes)
{
    // FreeStorage writes a chain link into the block, so even a single 1-byte element gets room
    // for an SBlock.
    if (uBytes < sizeof(IAllocator::SBlock))
    {
        uBytes = sizeof(IAllocator::SBlock);
    }
    if (m_pAllocator != nullptr)
    {
        return reinterpret_cast<uint8_t*>(m_pAllocator->Allocate(1, uBytes, nullptr));
    }
    return static_cast<uint8_t*>(std::malloc(uBytes));
}

void CVectorBase::FreeStorage(uint8_t* puStorage, unsigned uBytes)
{
    if (puStorage == nullptr)
    {
        return;
    }
    if (m_pAllocator != nullptr)
    {
        // The block goes back as a chain of one.
        IAllocator::SBlock* pstBlock = reinterpret_cast<IAllocator::SBlock*>(puStorage);
        pstBlock->m_pstNext = nullptr;
        // Rounded up the same way as in AllocateStorage, so the allocator is told the size it was
        // asked for.
        m_pAllocator->Release(pstBlock, uBytes < sizeof(IAllocator::SBlock) ? sizeof(IAllocator::SBlock) : uBytes);
        return;
    }
    std::free(puStorage);
}

// Callers keep uCapacity at or above the size, so the elements fit. The old storage is given up
// only after the new one is filled, and a failed allocation changes nothing.
QvResult CVectorBase::Reallocate(unsigned uCapacity)
{
    // Multiplied in 64 bits: 0x20000000 slots of 16 bytes need 0x200000000 bytes, which 32 bits
    // would cut to 0.
    const uint64_t uBytes = static_cast<uint64_t>(uCapacity) * m_uSizeOfType;
    if (uBytes > 0xFFFFFFFFu)
    {
        return resFE_OUT_OF_MEMORY;
    }
    uint8_t* puNew = nullptr;
    if (uCapacity != 0)
    {
        puNew = AllocateStorage(static_cast<unsigned>(uBytes));
        if (puNew == nullptr)
        {
            return resFE_OUT_OF_MEMORY;
        }
        if (m_bUseVirtual)
        {
            for (unsigned u = 0; u < m_uSizeOfVector; ++u)
            {
                MoveSlot(puNew + static_cast<std::size_t>(u) * m_uSizeOfType, SlotAt(u));
            }
        }
        else if (m_uSizeOfVector != 0)
        {
            std::memcpy(puNew, m_puVector, static_cast<std::size_t>(m_uSizeOfVector) * m_uSizeOfType);
        }
    }
    // Needs the old capacity, so it runs before the members are updated.
    FreeStorage(m_puVector, m_uCapacityOfVector * m_uSizeOfType);
    m_puVector = puNew;
    m_uCapacityOfVector = uCapacity;
    return resS_OK;
}

// Grows to exactly uCapacity with no slack, so each insertion into a full vector reallocates
// unless room was reserved. The lock matters only when growth is needed.
QvResult CVectorBase::ReserveCapacity(unsigned uCapacity)
{
    if (m_uCapacityOfVector >= uCapacity)
    {
        return resS_OK;
    }
    if (m_uLockCapacity != 0)
    {
        return resFE_INVALID_STATE;
    }
    return Reallocate(uCapacity);
}

QvResult CVectorBase::ReduceCapacity(unsigned uCapacity)
{
    if (m_uLockCapacity != 0)
    {
        return resFE_INVALID_STATE;
    }
    // Elements in use are kept: with 4 of them, a request for 0 shrinks the capacity to 4.
    if (uCapacity < m_uSizeOfVector)
    {
        uCapacity = m_uSizeOfVector;
    }
    if (uCapacity >= m_uCapacityOfVector)
    {
        return resS_OK;
    }
    return Reallocate(uCapacity);
}

// Locks nest: each call needs its own UnlockCapacity before the capacity can change again.
void CVectorBase::LockCapacity()
{
    ++m_uLockCapacity;
}

void CVectorBase::UnlockCapacity()
{
    QvAssert(m_uLockCapacity);
    if (m_uLockCapacity != 0)
    {
        --m_uLockCapacity;
    }
}

// Tests the whole capacity, not just the slots in use. Addresses are compared as integers because
// the language does not specify an order for pointers into unrelated blocks.
bool CVectorBase::IsInsideStorage(const void* p) const
{
    if (m_puVector == nullptr)
    {
        return false;
    }
    const uintptr_t uP = reinterpret_cast<uintptr_t>(p);
    const uintptr_t uBegin = reinterpret_cast<uintptr_t>(m_puVector);
    return uP >= uBegin && uP - uBegin < static_cast<uint64_t>(m_uCapacityOfVector) * m_uSizeOfType;
}

// Requires uPosition to be at most the size. With 5 elements, opening 3 slots at position 2 moves
// elements 2 to 4 up to 5 to 7 and sets the size to 8. Slots 2 to 4 are then counted but raw, so
// the caller must construct in them at once.
QvResult CVectorBase::OpenSlots(unsigned uPosition, unsigned uCount)
{
    const uint64_t uNewSize = static_cast<uint64_t>(m_uSizeOfVector) + uCount;
    if (uNewSize > 0xFFFFFFFFu)
    {
        return resFE_OUT_OF_MEMORY;
    }
    if (uNewSize > m_uCapacityOfVector)
    {
        const QvResult res = ReserveCapacity(static_cast<unsigned>(uNewSize));
        if (QV_FAILED(res))
        {
            return res;
        }
    }
    Move(this, uPosition + uCount, this, uPosition, m_uSizeOfVector - uPosition);
    m_uSizeOfVector = static_cast<unsigned>(uNewSize);
    return resS_OK;
}

QvResult CVectorBase::Insert(unsigned uPosition, unsigned uCount, const void* pElement)
{
    if (uPosition > m_uSizeOfVector)
    {
        return resFE_INVALID_ARGUMENT;
    }
    if (uCount == 0)
    {
        return resS_OK;
    }
    // A value held by this vector would move (or be freed) when the storage changes: copy it first.
    const void* pSource = pElement;
    const bool bAliased = pElement != nullptr && IsInsideStorage(pElement);
    if (bAliased)
    {
        if (Scratch() == nullptr)
        {
            return resFE_OUT_OF_MEMORY;
        }
        CopyConstruct(m_pauType, pElement);
        pSource = m_pauType;
    }
    const QvResult res = OpenSlots(uPosition, uCount);
    if (QV_SUCCEEDED(res))
    {
        for (unsigned u = 0; u < uCount; ++u)
        {
            if (pSource != nullptr)
            {
                CopyConstruct(SlotAt(uPosition + u), pSource);
            }
            else
            {
                DefaultConstruct(SlotAt(uPosition + u));
            }
        }
    }
    // The copy is destroyed even when opening the slots failed.
    if (bAliased)
    {
        DestructSlot(m_pauType);
    }
    return res;
}

void* CVectorBase::Allocate(unsigned uPosition)
{
    if (uPosition > m_uSizeOfVector || QV_FAILED(OpenSlots(uPosition, 1)))
    {
        return nullptr;
    }
    return SlotAt(uPosition);
}

void CVectorBase::Erase(unsigned uFirst, unsigned uCount)
{
    if (uFirst >= m_uSizeOfVector || uCount == 0)
    {
        return;
    }
    // Compared by subtraction to avoid wrapping: from index 3 of 5, a count of 0xFFFFFFFF ends at
    // 5.
    const unsigned uEnd = uCount > m_uSizeOfVector - uFirst ? m_uSizeOfVector : uFirst + uCount;
    for (unsigned u = uFirst; u < uEnd; ++u)
    {
        DestructSlot(SlotAt(u));
    }
    // The tail moves into the slots just destroyed. Erasing 2 at index 1 of 6 moves 3, 4 and 5 to
    // 1, 2 and 3, lowest first, so each target is already raw.
    Move(this, uFirst, this, uEnd, m_uSizeOfVector - uEnd);
    m_uSizeOfVector -= uEnd - uFirst;
}

void CVectorBase::EraseAll()
{
    Erase(0, m_uSizeOfVector);
}

void CVectorBase::Swap(unsigned uIndexA, unsigned uIndexB)
{
    if (uIndexA == uIndexB || uIndexA >= m_uSizeOfVector || uIndexB >= m_uSizeOfVector || Scratch() == nullptr)
    {
        return;
    }
    // Each move leaves its source raw, which is what the next move needs as its target.
    MoveSlot(m_pauType, SlotAt(uIndexA));
    MoveSlot(SlotAt(uIndexA), SlotAt(uIndexB));
    MoveSlot(SlotAt(uIndexB), m_pauType);
}

QvResult CVectorBase::Merge(unsigned uPosition, CVectorBase& rSource)
{
    QvAssert(&rSource != this);
    if (&rSource == this || rSource.m_uSizeOfType != m_uSizeOfType || uPosition > m_uSizeOfVector)
    {
        return resFE_INVALID_ARGUMENT;
    }
    if (rSource.m_uSizeOfVector == 0)
    {
        return resS_OK;
    }
    const QvResult res = OpenSlots(uPosition, rSource.m_uSizeOfVector);
    if (QV_FAILED(res))
    {
        return res;
    }
    Move(this, uPosition, &rSource, 0, rSource.m_uSizeOfVector);
    // The elements have been moved out, so rSource must not destroy them again. It keeps its
    // storage.
    rSource.m_uSizeOfVector = 0;
    return resS_OK;
}

// Targets must be raw on entry and sources end up raw. The mode is read from pTo alone.
void CVectorBase::Move(CVectorBase* pTo, unsigned uToIndex, CVectorBase* pFrom, unsigned uFromIndex, unsigned uCount)
{
    if (uCount == 0 || (pTo == pFrom && uToIndex == uFromIndex))
    {
        return;
    }
    const unsigned uSize = pTo->m_uSizeOfType;
    if (!pTo->m_bUseVirtual)
    {
        std::memmove(pTo->SlotAt(uToIndex), pFrom->SlotAt(uFromIndex), static_cast<std::size_t>(uCount) * uSize);
        return;
    }
    // Moving up over itself must start at the top: shifting 1, 2 and 3 by one goes 3 to 4, 2 to 3,
    // 1 to 2, so no live element is overwritten.
    const bool bBackwards = pTo == pFrom && uFromIndex < uToIndex && uFromIndex + uCount > uToIndex;
    for (unsigned u = 0; u < uCount; ++u)
    {
        const unsigned uOffset = bBackwards ? uCount - 1 - u : u;
        pTo->ConstructFrom(pTo->SlotAt(uToIndex + uOffset), pFrom->SlotAt(uFromIndex + uOffset));
        pFrom->Destruct(pFrom->SlotAt(uFromIndex + uOffset));
    }
}

void CVectorBase::Copy(CVectorBase* pTo, unsigned uToIndex, const CVectorBase* pFrom, unsigned uFromIndex,
                       unsigned uCount)
{
    if (uCount == 0 || (pTo == pFrom && uToIndex == uFromIndex))
    {
        return;
    }
    const unsigned uSize = pTo->m_uSizeOfType;
    if (!pTo->m_bUseVirtual)
    {
        std::memmove(pTo->SlotAt(uToIndex), pFrom->SlotAt(uFromIndex), static_cast<std::size_t>(uCount) * uSize);
        return;
    }
    const bool bBackwards = pTo == pFrom && uFromIndex < uToIndex && uFromIndex + uCount > uToIndex;
    for (unsigned u = 0; u < uCount; ++u)
    {
        const unsigned uOffset = bBackwards ? uCount - 1 - u : u;
        pTo->ConstructFrom(pTo->SlotAt(uToIndex + uOffset), pFrom->SlotAt(uFromIndex + uOffset));
    }
}

bool CVectorBase::operator==(const CVectorBase& rOther) const
{
    if (this == &rOther)
    {
        return true;
    }
    if (m_uSizeOfType != rOther.m_uSizeOfType || m_uSizeOfVector != rOther.m_uSizeOfVector)
    {
        return false;
    }
    return m_uSizeOfVector == 0 ||
           std::memcmp(m_puVector, rOther.m_puVector, static_cast<std::size_t>(m_uSizeOfVector) * m_uSizeOfType) == 0;
}

// The element is passed first and the value second. To reach the next match, start again at the
// last index plus one; a result equal to the size means there is none.
unsigned CVectorBase::Find(unsigned uStart, const void* pValue, PFNCompare pfnCompare, void* opq) const
{
    QvAssert(pfnCompare != NULL);
    if (pfnCompare == nullptr)
    {
        return m_uSizeOfVector;
    }
    for (unsigned u = uStart; u < m_uSizeOfVector; ++u)
    {
        if (pfnCompare(SlotAt(u), pValue, opq) == 0)
        {
            return u;
        }
    }
    return m_uSizeOfVector;
}

unsigned CVectorBase::InternalFindSorted(const void* pValue, PFNCompare pfnCompare, void* opq, bool& rbFound) const
{
    QvAssert(pfnCompare != NULL);
    // Reporting the end as the position makes InsertSorted append when there is no function.
    if (pfnCompare == nullptr)
    {
        rbFound = false;
        return m_uSizeOfVector;
    }
    return QvCapSortedSearch(
        m_uSizeOfVector, [this](unsigned uIndex) { return SlotAt(uIndex); },
        [pValue, pfnCompare, opq](const void* pElement) { return pfnCompare(pElement, pValue, opq); }, rbFound);
}

unsigned CVectorBase::FindSorted(const void* pValue, PFNCompare pfnCompare, void* opq) const
{
    bool bFound = false;
    const unsigned uIndex = InternalFindSorted(pValue, pfnCompare, opq, bFound);
    // Without a match the index is only an insertion position, so the size is returned instead.
    return bFound ? uIndex : m_uSizeOfVector;
}

QvResult CVectorBase::InsertSorted(const void* pElement, PFNCompare pfnCompare, void* opq)
{
    bool bFound = false;
    const unsigned uIndex = InternalFindSorted(pElement, pfnCompare, opq, bFound);
    return Insert(uIndex, 1, pElement);
}

QvResult CVectorBase::AllocateSorted(const void* pValue, PFNCompare pfnCompare, void* opq, void** ppAllocatedZone)
{
    QvAssert(ppAllocatedZone != NULL);
    if (ppAllocatedZone == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    bool bFound = false;
    const unsigned uIndex = InternalFindSorted(pValue, pfnCompare, opq, bFound);
    if (bFound)
    {
        return resFE_DUPLICATE;
    }
    void* pSlot = Allocate(uIndex);
    if (pSlot == nullptr)
    {
        return resFE_FAIL;
    }
    *ppAllocatedZone = pSlot;
    return resS_OK;
}

// Shell sort: an insertion sort over elements uGap apart, with the gaps shrinking to 1. Equal
// elements may change their relative order. Without a function or memory for the temporary, the
// vector is left as it is.
void CVectorBase::Sort(PFNCompare pfnCompare, void* opq)
{
    if (m_uSizeOfVector < 2 || pfnCompare == nullptr)
    {
        return;
    }
    uint8_t* puTemp = static_cast<uint8_t*>(std::malloc(m_uSizeOfType));
    if (puTemp == nullptr)
    {
        return;
    }
    for (unsigned uGap : anIncrements)
    {
        // With 10 elements the gaps used are 7, 3 and 1. Gap 1 runs for every size from 2 up and
        // completes the order.
        if (uGap >= m_uSizeOfVector)
        {
            continue;
        }
        for (unsigned uJ = uGap; uJ < m_uSizeOfVector; ++uJ)
        {
            CopyConstruct(puTemp, SlotAt(uJ));
            unsigned uC = uJ;
            // Testing uC first keeps the subtraction from wrapping. For {3, 1, 2} at gap 1, 1 is
            // held in puTemp, 3 shifts to slot 1 and 1 lands in slot 0; then 2 is held, 3 shifts
            // to slot 2 and 2 lands in slot 1.
            while (uC >= uGap && pfnCompare(SlotAt(uC - uGap), puTemp, opq) > 0)
            {
                // The slot still holds a live element, either the original of puTemp or one
                // already copied upward, so it is destroyed before being rebuilt.
                DestructSlot(SlotAt(uC));
                CopyConstruct(SlotAt(uC), SlotAt(uC - uGap));
                uC -= uGap;
            }
            if (uC != uJ)
            {
                DestructSlot(SlotAt(uC));
                CopyConstruct(SlotAt(uC), puTemp);
            }
            DestructSlot(puTemp);
        }
    }
    std::free(puTemp);
}
