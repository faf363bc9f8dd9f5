/*
 * Takes single blocks from malloc and returns them with free, keeping no state.
 */
#include "Framework/Cap/CSubAllocator.h"

#include <cstdlib>

CSubAllocator::CSubAllocator(unsigned /*uIgnored*/)
{
}

CSubAllocator::~CSubAllocator()
{
}

IAllocator::SBlock* CSubAllocator::Allocate(unsigned uCount, unsigned uSize, SBlock** ppstLast)
{
    if (uCount != 1 || ppstLast != nullptr)
    {
        return nullptr;
    }
    // Even a request for 0 bytes yields room for an SBlock.
    if (uSize < sizeof(SBlock))
    {
        uSize = sizeof(SBlock);
    }
    return static_cast<SBlock*>(std::malloc(uSize));
}

void CSubAllocator::Release(SBlock* pstChain, unsigned /*uSizeHint*/)
{
    // Links to further blocks are not followed.
    std::free(pstChain);
}
