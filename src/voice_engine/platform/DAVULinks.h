// Inside the platform layer: the doubly linked chain shared by DAVUList and DAVUMap.
#pragma once

namespace davu_links
{
// Takes the item out of the chain first..last; the item is not checked to belong to it.
template <typename TItem>
void Unlink(TItem* pItem, TItem*& rpFirst, TItem*& rpLast)
{
    TItem* pPrev = pItem->_prev;
    TItem* pNext = pItem->_next;
    if (pPrev != nullptr)
    {
        pPrev->_next = pNext;
    }
    else
    {
        rpFirst = pNext;
    }
    if (pNext != nullptr)
    {
        pNext->_prev = pPrev;
    }
    else
    {
        rpLast = pPrev;
    }
    pItem->_next = nullptr;
    pItem->_prev = nullptr;
}

// Links the item in front of pBefore, or at the end when pBefore is null.
template <typename TItem>
void LinkBefore(TItem* pItem, TItem* pBefore, TItem*& rpFirst, TItem*& rpLast)
{
    TItem* pPrev = pBefore != nullptr ? pBefore->_prev : rpLast;
    pItem->_prev = pPrev;
    pItem->_next = pBefore;
    if (pPrev != nullptr)
    {
        pPrev->_next = pItem;
    }
    else
    {
        rpFirst = pItem;
    }
    if (pBefore != nullptr)
    {
        pBefore->_prev = pItem;
    }
    else
    {
        rpLast = pItem;
    }
}
}  // namespace davu_links
