// Room ahead for callers that fill a vector or a blob piece by piece: the containers grow to
// exactly what one insertion needs, so a loop of appends would copy everything held so far each
// time; doubling the capacity instead keeps the loop linear.
#pragma once

#include <stdint.h>

#include <functional>

#include "Framework/Basic/Result.h"

// Capacity for uMore elements after the current ones, at least twice what is held when it must grow.
template <class TContainer>
QvResult QvCapReserveGrowing(TContainer& rContainer, unsigned uMore, unsigned uMinimum = 8)
{
    const uint64_t uNeeded = static_cast<uint64_t>(rContainer.GetSize()) + uMore;
    if (uNeeded <= rContainer.GetCapacity())
    {
        return resS_OK;
    }
    if (uNeeded > 0xFFFFFFFFu)
    {
        return resFE_OUT_OF_MEMORY;
    }
    uint64_t uCapacity = 2 * static_cast<uint64_t>(rContainer.GetCapacity());
    uCapacity = uCapacity < uMinimum ? uMinimum : uCapacity;
    // Past the 32-bit count, or without memory for the double, what is needed is enough.
    uCapacity = uCapacity < uNeeded || uCapacity > 0xFFFFFFFFu ? uNeeded : uCapacity;
    const QvResult res = rContainer.ReserveCapacity(static_cast<unsigned>(uCapacity));
    return QV_FAILED(res) && uCapacity != uNeeded ? rContainer.ReserveCapacity(static_cast<unsigned>(uNeeded)) : res;
}

// Appends a copy of rElement to a vector.
template <class TVector, class T>
QvResult QvCapAppendGrowing(TVector& rvec, const T& rElement)
{
    // One of the vector's own elements would move with the storage: the vector copies it first.
    const void* pElement = &rElement;
    const auto* pFirst = rvec.GetData();
    const std::less<const void*> before;
    const bool bOwn = pFirst != nullptr && !before(pElement, pFirst) && before(pElement, pFirst + rvec.GetSize());
    if (!bOwn)
    {
        const QvResult res = QvCapReserveGrowing(rvec, 1);
        if (QV_FAILED(res))
        {
            return res;
        }
    }
    return rvec.Append(rElement);
}
