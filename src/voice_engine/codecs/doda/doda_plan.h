// The multiple-description bookkeeping shared by DODA and the bands built on it: which blocks of
// the older packet a newly stored payload still delivers.
#pragma once

#include <stdint.h>

#include <algorithm>

namespace doda
{
// Blocks the older packet already gave from memory are skipped with their secondary descriptions
// (each iSecondaryExtra bytes longer than its length field says). TInst holds the two primary
// parts (older = 1 - sNewest) and the stored secondary part.
template <class TInst>
void PlanOlderBlocks(TInst* pInst, int iSecondaryExtra)
{
    const int iOlder = 1 - pInst->sNewest;
    const int iBlocks = pInst->sSecBlocks;
    pInst->sNextBlock = 0;
    pInst->sSecPos = 0;
    if (pInst->asPrimLeft[iOlder] == 0)
    {
        pInst->sPending = static_cast<int16_t>(iBlocks);
        return;
    }
    const int iFirst = pInst->asPrimFirst[iOlder];
    const int iCount = std::min(iFirst + pInst->asPrimLeft[iOlder], iBlocks) - iFirst;
    if (iCount <= 0)
    {
        pInst->asPrimLeft[iOlder] = 0;
        pInst->sPending = 0;
        return;
    }
    for (int b = 0; b < iFirst; ++b)
    {
        pInst->sSecPos = static_cast<int16_t>(pInst->sSecPos + pInst->asL[b] + iSecondaryExtra);
    }
    pInst->sNextBlock = static_cast<int16_t>(iFirst);
    pInst->sPending = static_cast<int16_t>(iCount);
}
}  // namespace doda
