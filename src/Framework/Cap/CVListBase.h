// Untyped list kept as a vector of pointers to separately allocated elements: index access in
// constant time while every element keeps its address.
#pragma once

#include "Framework/Cap/CBlockAllocator.h"
#include "Framework/Cap/CVector.h"

class CVListBase
{
public:
    typedef int (*PFNCompare)(const void* pElement, const void* pValue, void* opq);

    CVListBase(unsigned uSizeOfType, IAllocator* pAllocator);
    CVListBase(const CVListBase&) = delete;
    CVListBase& operator=(const CVListBase& rVListBase);
    virtual ~CVListBase();

    // Reserves uCapacity pointers, then as many free element blocks as the pointer vector has room.
    QvResult ReserveCapacity(unsigned uCapacity);
    QvResult ReduceCapacity(unsigned uCapacity);
    QvResult Insert(unsigned uPosition, unsigned uCount, const void* pElement);
    void Erase(unsigned uFirst, unsigned uCount);
    void EraseAll();
    void Swap(unsigned uIndexA, unsigned uIndexB) { m_vecpElements.Swap(uIndexA, uIndexB); }
    unsigned Find(unsigned uStart, const void* pValue, PFNCompare pfnCompare, void* opq) const;

    // Element address, or null beyond the size.
    void* GetAt(unsigned uIndex) const;

    unsigned GetSize() const { return m_vecpElements.GetSize(); }
    bool IsEmpty() const { return m_vecpElements.IsEmpty(); }
    unsigned GetCapacity() const { return m_vecpElements.GetCapacity(); }
    void LockCapacity() { m_vecpElements.LockCapacity(); }
    void UnlockCapacity() { m_vecpElements.UnlockCapacity(); }
    unsigned GetLockCapacity() const { return m_vecpElements.GetLockCapacity(); }
    unsigned GetSizeOfType() const { return m_uSizeOfType; }
    unsigned GetFreeCount() const { return m_blockAllocator.GetBlockCount(); }
    IAllocator* GetAllocator() const { return m_blockAllocator.GetAllocator(); }

protected:
    virtual void Construct(void* pSlot);
    virtual void ConstructFrom(void* pSlot, const void* pSource);
    virtual void Destruct(void* pSlot);

private:
    CBlockAllocator m_blockAllocator;
    unsigned m_uSizeOfType;
    CVector<void*> m_vecpElements;
};
