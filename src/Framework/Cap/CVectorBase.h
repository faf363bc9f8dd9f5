// Untyped contiguous array: fixed element size, optional type hooks, a capacity that grows to exactly
// what is needed and can be locked so that element addresses stay valid.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Framework/Basic/Result.h"
#include "Framework/Cap/IAllocator.h"

class CVectorBase
{
public:
    // Negative, 0 or positive as pElement sorts before, equal to or after pValue.
    typedef int (*PFNCompare)(const void* pElement, const void* pValue, void* opq);

    CVectorBase(unsigned uSizeOfType, bool bUseVirtual, IAllocator* pAllocator);
    CVectorBase(unsigned uSizeOfType, IAllocator* pAllocator);
    // Copies the elements only for plain-byte vectors: the hooks of a derived class are not reachable
    // while the base is built, so typed vectors copy their elements in their own copy constructor.
    CVectorBase(const CVectorBase& rOther);
    CVectorBase& operator=(const CVectorBase& rOther);
    virtual ~CVectorBase();

    QvResult ReserveCapacity(unsigned uCapacity);
    QvResult ReduceCapacity(unsigned uCapacity);
    void LockCapacity();
    void UnlockCapacity();
    unsigned GetLockCapacity() const { return m_uLockCapacity; }

    unsigned GetSize() const { return m_uSizeOfVector; }
    unsigned GetCapacity() const { return m_uCapacityOfVector; }
    bool IsEmpty() const { return m_uSizeOfVector == 0; }
    unsigned GetSizeOfType() const { return m_uSizeOfType; }

    // Address of the element, or null when the index is not below the size.
    void* GetAt(unsigned uIndex) { return uIndex < m_uSizeOfVector ? SlotAt(uIndex) : nullptr; }
    const void* GetAt(unsigned uIndex) const { return uIndex < m_uSizeOfVector ? SlotAt(uIndex) : nullptr; }

    // Inserts uCount copies of *pElement (default elements when null) before uPosition.
    QvResult Insert(unsigned uPosition, unsigned uCount, const void* pElement);
    // Opens one unconstructed slot at uPosition; the caller constructs the element there.
    void* Allocate(unsigned uPosition);
    void Erase(unsigned uFirst, unsigned uCount);
    void EraseAll();
    void Swap(unsigned uIndexA, unsigned uIndexB);
    // Moves every element of rSource in before uPosition; rSource is left empty.
    QvResult Merge(unsigned uPosition, CVectorBase& rSource);

    // Element moves and copies between existing slots (no size change).
    static void Move(CVectorBase* pTo, unsigned uToIndex, CVectorBase* pFrom, unsigned uFromIndex, unsigned uCount);
    static void Copy(CVectorBase* pTo, unsigned uToIndex, const CVectorBase* pFrom, unsigned uFromIndex,
                     unsigned uCount);

    // Byte comparison of the elements.
    bool operator==(const CVectorBase& rOther) const;
    bool operator!=(const CVectorBase& rOther) const { return !(*this == rOther); }

    // Index of the first element from uStart on that compares equal to pValue; the size when none.
    unsigned Find(unsigned uStart, const void* pValue, PFNCompare pfnCompare, void* opq) const;
    // Index of the first element equal to pValue in a sorted vector; the size when none.
    unsigned FindSorted(const void* pValue, PFNCompare pfnCompare, void* opq) const;
    // Inserts a copy before any equal elements.
    QvResult InsertSorted(const void* pElement, PFNCompare pfnCompare, void* opq);
    // Opens a slot at the value's sorted place; refuses equal elements with the duplicate code.
    QvResult AllocateSorted(const void* pValue, PFNCompare pfnCompare, void* opq, void** ppAllocatedZone);
    void Sort(PFNCompare pfnCompare, void* opq);

protected:
    virtual void Construct(void* pSlot);
    virtual void ConstructFrom(void* pSlot, const void* pSource);
    virtual void Destruct(void* pSlot);

    // First index whose element does not sort before pValue; bFound tells whether it is equal.
    unsigned InternalFindSorted(const void* pValue, PFNCompare pfnCompare, void* opq, bool& rbFound) const;
    uint8_t* SlotAt(unsigned uIndex) const { return m_puVector + static_cast<std::size_t>(uIndex) * m_uSizeOfType; }
    bool IsInsideStorage(const void* p) const;
    // Opens uCount slots at uPosition (growing when needed) without constructing them.
    QvResult OpenSlots(unsigned uPosition, unsigned uCount);
    IAllocator* GetAllocator() const { return m_pAllocator; }
    bool UsesHooks() const { return m_bUseVirtual; }
    // The slot after the last element, counted in the size, when the storage has room without
    // growing; null otherwise. The caller constructs it at once (plain copies only).
    void* TakeSlotAtEnd()
    {
        if (m_puVector == nullptr || m_uSizeOfVector >= m_uCapacityOfVector)
        {
            return nullptr;
        }
        return SlotAt(m_uSizeOfVector++);
    }

private:
    void Init();
    // The slot that holds one element while the storage moves; null without memory.
    uint8_t* Scratch();
    QvResult Reallocate(unsigned uCapacity);
    uint8_t* AllocateStorage(unsigned uBytes);
    void FreeStorage(uint8_t* puStorage, unsigned uBytes);
    void CopyConstruct(void* pSlot, const void* pSource);
    void DestructSlot(void* pSlot);
    void DefaultConstruct(void* pSlot);
    void MoveSlot(void* pTo, void* pFrom);

    IAllocator* m_pAllocator;
    unsigned m_uCapacityOfVector;
    unsigned m_uLockCapacity;
    unsigned m_uSizeOfType;
    unsigned m_uSizeOfVector;
    bool m_bUseVirtual;
    uint8_t* m_pauType;
    uint8_t* m_puVector;
};
