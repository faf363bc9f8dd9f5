// Source of memory blocks that a container may be given in place of the heap.
#pragma once

class IAllocator
{
public:
    // Header carried by a free block: blocks are chained through their first word.
    struct SBlock
    {
        SBlock* m_pstNext;
    };

    // First of a chain of uCount blocks of uSize bytes; the chain's last block goes to *ppstLast when
    // ppstLast is not null. Null on failure.
    virtual SBlock* Allocate(unsigned uCount, unsigned uSize, SBlock** ppstLast) = 0;

    // Frees a chain. uSizeHint is the block count (block allocators) or the byte size (vectors).
    virtual void Release(SBlock* pstChain, unsigned uSizeHint) = 0;

    virtual ~IAllocator() {}

protected:
    // A chain of uCount blocks, each from fnTake(uSize) (null when it has none): on a failure the
    // blocks taken so far go back through Release.
    template <typename F>
    SBlock* AllocateChain(unsigned uCount, unsigned uSize, SBlock** ppstLast, F&& fnTake)
    {
        SBlock* pstFirst = nullptr;
        SBlock* pstLast = nullptr;
        for (unsigned u = 0; u < uCount; ++u)
        {
            SBlock* const pstBlock = static_cast<SBlock*>(fnTake(uSize));
            if (pstBlock == nullptr)
            {
                Release(pstFirst, uSize);
                return nullptr;
            }
            pstBlock->m_pstNext = nullptr;
            (pstLast != nullptr ? pstLast->m_pstNext : pstFirst) = pstBlock;
            pstLast = pstBlock;
        }
        if (ppstLast != nullptr)
        {
            *ppstLast = pstLast;
        }
        return pstFirst;
    }
};
