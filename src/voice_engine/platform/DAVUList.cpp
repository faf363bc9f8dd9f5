/*
 * Keeps a chain whose first item, last item and count change together under one lock. The two
 * PushBack overloads share LinkLast, while PopFront and the destructor free items through Erase.
 * PopFront holds the lock when it calls Erase, which enters it again, so the lock has to let its
 * holder re-enter.
 */
#include "voice_engine/platform/DAVUList.h"

#include "voice_engine/platform/DAVULinks.h"
#include "voice_engine/platform/DAVUTrace.h"

DAVUListItem::DAVUListItem(const void* pItem) : _item(const_cast<void*>(pItem)), _unsignedItem(0)
{
}

DAVUListItem::DAVUListItem(unsigned int uItem) : _item(nullptr), _unsignedItem(uItem)
{
}

DAVUList::DAVUList() : _critSect(DAVUCriticalSection::CreateCriticalSection())
{
}

DAVUList::~DAVUList()
{
    if (!Empty())
    {
        DAVUTrace::Add(DAVU::kTraceMemory, DAVU::kTraceUtility, -1, "Potential memory leak in DAVUList");
    }
    // PopFront answers -1 once the chain is empty, which ends the loop; it uses the lock, so the
    // lock is deleted after it.
    while (PopFront() == 0)
    {
    }
    delete _critSect;
}

bool DAVUList::Empty() const
{
    DAVUCriticalSectionScoped lock(*_critSect);
    return _first == nullptr || _last == nullptr;
}

int DAVUList::GetSize() const
{
    DAVUCriticalSectionScoped lock(*_critSect);
    return _size;
}

DAVUListItem* DAVUList::First() const
{
    DAVUCriticalSectionScoped lock(*_critSect);
    return _first;
}

DAVUListItem* DAVUList::Next(DAVUListItem* pItem) const
{
    if (pItem == nullptr)
    {
        return nullptr;
    }
    DAVUCriticalSectionScoped lock(*_critSect);
    return pItem->_next;
}

int DAVUList::PushFront(const void* pItem)
{
    DAVUListItem* pNew = new DAVUListItem(pItem);
    DAVUCriticalSectionScoped lock(*_critSect);
    // On an empty list _first is null, so the item is linked at the end, which is then also the
    // front.
    davu_links::LinkBefore(pNew, _first, _first, _last);
    ++_size;
    return 0;
}

int DAVUList::PushBack(const void* pItem)
{
    return LinkLast(new DAVUListItem(pItem));
}

int DAVUList::PushBack(unsigned int uItem)
{
    return LinkLast(new DAVUListItem(uItem));
}

int DAVUList::LinkLast(DAVUListItem* pItem)
{
    DAVUCriticalSectionScoped lock(*_critSect);
    davu_links::LinkBefore(pItem, static_cast<DAVUListItem*>(nullptr), _first, _last);
    ++_size;
    return 0;
}

int DAVUList::Insert(DAVUListItem* pAfter, DAVUListItem* pNewItem)
{
    if (pNewItem == nullptr)
    {
        return -1;
    }
    DAVUCriticalSectionScoped lock(*_critSect);
    if (pAfter == nullptr && _first != nullptr)
    {
        return -1;
    }
    // Inserting X after A in A, B links it before B; after B there is no next item, so X becomes
    // the last.
    davu_links::LinkBefore(pNewItem, pAfter != nullptr ? pAfter->_next : nullptr, _first, _last);
    ++_size;
    return 0;
}

int DAVUList::Erase(DAVUListItem* pItem)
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

int DAVUList::PopFront()
{
    DAVUCriticalSectionScoped lock(*_critSect);
    if (_first == nullptr)
    {
        return -1;
    }
    return Erase(_first);
}
