// Helpers for the container tests: an element type that owns heap memory and counts its live
// instances (so a missing or doubled construction or destruction shows up under the sanitizers),
// and an allocator that hands out and takes back chains while counting them.
#pragma once

#include <cstdlib>
#include <cstring>
#include <set>

#include "Framework/Cap/IAllocator.h"

class CTracked
{
public:
    CTracked() : CTracked(0, 0) {}
    CTracked(int nKey, int nId = 0) : m_nKey(nKey), m_nId(nId), m_pnHeap(new int(nKey)) { ++ms_nLive; }
    CTracked(const CTracked& rOther) : m_nKey(rOther.m_nKey), m_nId(rOther.m_nId), m_pnHeap(new int(*rOther.m_pnHeap))
    {
        ++ms_nLive;
    }
    CTracked& operator=(const CTracked& rOther)
    {
        m_nKey = rOther.m_nKey;
        m_nId = rOther.m_nId;
        *m_pnHeap = *rOther.m_pnHeap;
        return *this;
    }
    ~CTracked()
    {
        delete m_pnHeap;
        m_pnHeap = nullptr;
        --ms_nLive;
    }

    int Key() const { return *m_pnHeap; }  // read through the heap copy: a stale object faults
    int Id() const { return m_nId; }
    bool operator<(const CTracked& rOther) const { return Key() < rOther.Key(); }
    bool operator!=(const CTracked& rOther) const { return Key() != rOther.Key(); }
    bool operator==(const CTracked& rOther) const { return Key() == rOther.Key(); }

    static int Live() { return ms_nLive; }

private:
    int m_nKey;
    int m_nId;
    int* m_pnHeap;
    static inline int ms_nLive = 0;
};

// Allocator that serves chains of heap blocks and checks that only its own blocks come back.
class CCountingAllocator : public IAllocator
{
public:
    ~CCountingAllocator() override {}

    SBlock* Allocate(unsigned uCount, unsigned uSize, SBlock** ppstLast) override
    {
        ++m_uAllocateCalls;
        if (m_bFail || uCount == 0)
        {
            return nullptr;
        }
        SBlock* pstFirst = nullptr;
        SBlock* pstLast = nullptr;
        for (unsigned u = 0; u < uCount; ++u)
        {
            SBlock* pstBlock = static_cast<SBlock*>(std::malloc(uSize));
            pstBlock->m_pstNext = nullptr;
            m_setLive.insert(pstBlock);
            (pstLast == nullptr ? pstFirst : pstLast->m_pstNext) = pstBlock;
            pstLast = pstBlock;
        }
        if (ppstLast != nullptr)
        {
            *ppstLast = pstLast;
        }
        m_uLastSize = uSize;
        return pstFirst;
    }
    void Release(SBlock* pstChain, unsigned uSizeHint) override
    {
        ++m_uReleaseCalls;
        m_uLastReleaseHint = uSizeHint;
        while (pstChain != nullptr)
        {
            SBlock* pstNext = pstChain->m_pstNext;
            if (m_setLive.erase(pstChain) == 0)
            {
                ++m_uForeignBlocks;
            }
            std::free(pstChain);
            pstChain = pstNext;
        }
    }

    bool m_bFail = false;
    unsigned m_uAllocateCalls = 0;
    unsigned m_uReleaseCalls = 0;
    unsigned m_uLastSize = 0;
    unsigned m_uLastReleaseHint = 0;
    unsigned m_uForeignBlocks = 0;
    std::set<void*> m_setLive;
};
