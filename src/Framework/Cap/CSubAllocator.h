// Heap source serving single blocks: suits vectors (one block at a time), not chain requests.
#pragma once

#include "Framework/Cap/IAllocator.h"

class CSubAllocator : public IAllocator
{
public:
    explicit CSubAllocator(unsigned uIgnored = 0);
    ~CSubAllocator() override;

    // Only count 1 with a null last pointer is served; anything else gives null.
    SBlock* Allocate(unsigned uCount, unsigned uSize, SBlock** ppstLast) override;
    // Frees one heap block; null is ignored.
    void Release(SBlock* pstChain, unsigned uSizeHint) override;
};
