// Untyped doubly linked list whose nodes come from a block allocator; index access goes through a
// cached cursor so that in-order walks cost one step per element. Elements never move.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Framework/Basic/Result.h"
#include "Framework/Cap/CBlockAllocator.h"

class CListBase
{
public:
    typedef int (*PFNCompare)(const void* pElement, const void* pValue, void* opq);

    // A node: links, then the element at a fixed aligned offset.
    struct SElement
    {
        SElement* m_pstPrevious;
        SElement* m_pstNext;
    };
    // Handle to one element: its address (the node is found from it).
    typedef void* SPtr;

    CListBase(unsigned uSizeOfType, IAllocator* pAllocator);
    CListBase(unsigned uSizeOfType, const CBlockAllocator& rSource);
    CListBase(const CListBase&) = delete;
    CListBase& operator=(const CListBase& rListBase);
    virtual ~CListBase();

    // Element at the index (cursor walk), or null when the index is not below the size.
    SPtr Find(unsigned uIndex) const;
    // Index of the first element from uStart on that compares equal to pValue; the size when none.
    unsigned Find(unsigned uStart, const void* pValue, PFNCompare pfnCompare, void* opq) const;
    // Index of the first element equal to pValue in a sorted list; the size when none.
    unsigned FindSorted(const void* pValue, PFNCompare pfnCompare, void* opq) const;

    QvResult Insert(unsigned uPosition, unsigned uCount, const void* pElement);
    QvResult Insert(unsigned uPosition, const CListBase& rSource);
    // Links a node with an unconstructed element before uPosition and returns the element's address.
    void* Allocate(unsigned uPosition);
    QvResult InsertSorted(const void* pElement, PFNCompare pfnCompare, void* opq);

    void Erase(unsigned uFirst, unsigned uCount);
    void Erase(SPtr pElement);
    void EraseAll();
    void MoveToLast(SPtr pElement);
    void Swap(unsigned uIndexA, unsigned uIndexB);

    // Neighbour walks (null at the ends).
    SPtr GetFirst() const { return ElementOf(m_pstFirstElement); }
    SPtr GetLast() const { return ElementOf(m_pstLastElement); }
    SPtr GetNext(SPtr pElement) const;
    SPtr GetPrevious(SPtr pElement) const;

    QvResult ReserveCapacity(unsigned uCapacity);
    QvResult ReduceCapacity(unsigned uCapacity);
    void LockCapacity() { ++m_uLockCapacity; }
    void UnlockCapacity();
    unsigned GetLockCapacity() const { return m_uLockCapacity; }

    unsigned GetSize() const { return m_uSizeOfList; }
    bool IsEmpty() const { return m_uSizeOfList == 0; }
    // Size plus free nodes.
    unsigned GetCapacity() const { return m_uSizeOfList + m_blockAllocator.GetBlockCount(); }
    unsigned GetFreeCount() const { return m_blockAllocator.GetBlockCount(); }
    unsigned GetSizeOfType() const { return m_uSizeOfType; }
    const CBlockAllocator& GetBlockAllocator() const { return m_blockAllocator; }

protected:
    virtual void Construct(void* pSlot);
    virtual void ConstructFrom(void* pSlot, const void* pSource);
    virtual void Destruct(void* pSlot);

    // First index whose element does not sort before pValue; bFound tells whether it is equal.
    unsigned InternalFindSorted(const void* pValue, PFNCompare pfnCompare, void* opq, bool& rbFound) const;
    // Index of the cursor, or the size when there is none (for tests of the walk).
    unsigned GetCursorIndex() const { return m_pstCurrentElement != nullptr ? m_uCurrentIndex : m_uSizeOfList; }

    static constexpr std::size_t uELEMENT_OFFSET =
        (sizeof(SElement) + alignof(std::max_align_t) - 1) / alignof(std::max_align_t) * alignof(std::max_align_t);

private:
    static void* ElementOf(SElement* pstNode)
    {
        return pstNode != nullptr ? reinterpret_cast<uint8_t*>(pstNode) + uELEMENT_OFFSET : nullptr;
    }
    static SElement* NodeOf(SPtr pElement)
    {
        return pElement != nullptr ? reinterpret_cast<SElement*>(static_cast<uint8_t*>(pElement) - uELEMENT_OFFSET)
                                   : nullptr;
    }
    SElement* FindNode(unsigned uIndex) const;
    // Takes a node and links it before pstBefore (at the tail when null).
    SElement* LinkNewNode(SElement* pstBefore);
    void Unlink(SElement* pstNode);
    void LinkBefore(SElement* pstNode, SElement* pstBefore);
    void ResetCursor() const;

    CBlockAllocator m_blockAllocator;
    unsigned m_uLockCapacity;
    unsigned m_uSizeOfList;
    unsigned m_uSizeOfType;
    mutable unsigned m_uCurrentIndex;
    mutable SElement* m_pstCurrentElement;
    SElement* m_pstFirstElement;
    SElement* m_pstLastElement;
};
