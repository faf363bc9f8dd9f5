/*
 * Insert walks from the front to keep the chain sorted, and Erase by identifier passes what Find
 * returns to Erase by item, entering the lock again in both, so the lock has to let its holder
 * re-enter.
 */
#include "voice_engine/platform/DAVUMap.h"

#include "voice_engine/platform/DAVUTrace.h"

DAVUMap::DAVUMap() : _critSect(DAVUCriticalSection::CreateCriticalSection())
{
}

DAVUMap::~DAVUMap()
{
    if (Size() > 0)
    {
        DAVUTrace::Add(DAVU::kTraceMemory, DAVU::kTraceUtility, -1, "Potential memory leak in DAVUMap");
    }
    while (Erase(First()) == 0)
    {
    }
    delete _critSect;
}

int DAVUMap::Size() const
{
    DAVUCriticalSectionScoped lock(*_critSect);
    return _size;
}

DAVUMapItem* DAVUMap::First() const
{
    DAVUCriticalSectionScoped lock(*_critSect);
    return _first;
}

DAVUMapItem* DAVUMap::Next(DAVUMapItem* pItem) const
{
    if (pItem == nullptr)
    {
        return nullptr;
    }
    DAVUCriticalSectionScoped lock(*_critSect);
    return pItem->_next;
}

int DAVUMap::Insert(int nId, void* pItem)
{
    DAVUMapItem* pNew = new DAVUMapItem(nId, pItem);
    DAVUCriticalSectionScoped lock(*_critSect);
    DAVUMapItem* pBefore = _first;
    // With 3, 5, 9 a new 5 passes 3 and 5 and goes before 9; a new 12 passes them all and, with
    // pBefore null, goes last.
    while (pBefore != nullptr && nId >= pBefore->_id)
    {
        pBefore = pBefore->_next;
    }
    davu_links::LinkBefore(pNew, pBefore, _first, _last);
    ++_size;
    return 0;
}

DAVUMapItem* DAVUMap::Find(int nId) const
{
    DAVUCriticalSectionScoped lock(*_critSect);
    for (DAVUMapItem* pItem = _first; pItem != nullptr; pItem = pItem->_next)
    {
        if (pItem->_id == nId)
        {
            return pItem;
        }
    }
    return nullptr;
}

int DAVUMap::Erase(int nId)
{
    // Held across the search and the removal, so that no other thread can erase the found item in
    // between.
    DAVUCriticalSectionScoped lock(*_critSect);
    return Erase(Find(nId));
}

int DAVUMap::Erase(DAVUMapItem* pItem)
{
    if (pItem == nullptr)
    {
        return -1;
    }
    {
        DAVUCriticalSectionScoped lock(*_critSect);
        davu_links::Unlink(pItem, _first, _last);
        --_size;
    }
    delete pItem;
    return 0;
}
