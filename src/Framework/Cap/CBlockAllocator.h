// Free list of equal-size blocks feeding the node-based containers; freed nodes are kept for reuse
// until the list is reduced.
#pragma once

#include "Framework/Cap/IAllocator.h"

class CBlockAllocator
{
public:
    // A block is never smaller than the free-list header it carries while free.
    CBlockAllocator(unsigned uBlockSize, IAllocator* pAllocator);
    // Takes the other's allocator and block size; starts with an empty free list.
    CBlockAllocator(const CBlockAllocator& rOther);
    CBlockAllocator& operator=(const CBlockAllocator&) = delete;
    virtual ~CBlockAllocator();

    // Makes sure at least uCount blocks are free; false when the missing ones cannot be had.
    bool Reserve(unsigned uCount);
    // Frees free blocks until at most uCount remain.
    void Reduce(unsigned uCount);
    // Takes a free block (getting one first when none is free); null when none can be had.
    void* Pop();
    // Gives a block back (null is ignored).
    virtual void Push(void* pBlock);

    unsigned GetBlockCount() const { return m_uBlockCount; }
    unsigned GetBlockSize() const { return m_uBlockSize; }
    IAllocator* GetAllocator() const { return m_pAllocator; }

private:
    void FreeChain(IAllocator::SBlock* pstChain, unsigned uCount);

    IAllocator* m_pAllocator;
    IAllocator::SBlock* m_pstFirstBlock;
    IAllocator::SBlock* m_pstLastBlock;
    unsigned m_uBlockCount;
    unsigned m_uBlockSize;
};
