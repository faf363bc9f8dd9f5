// A doubly linked list of untyped pointers (or unsigned numbers) under a lock of its own. The
// list owns its items, not what they point to. Every operation takes the lock; a user that walks
// the list while others change it holds a lock of its own around the walk.
#pragma once

#include "voice_engine/platform/DAVUCriticalSection.h"
#include "voice_engine/platform/DAVULinks.h"

class DAVUListItem
{
    friend class DAVUList;
    template <typename TItem>
    friend void davu_links::Unlink(TItem*, TItem*&, TItem*&);
    template <typename TItem>
    friend void davu_links::LinkBefore(TItem*, TItem*, TItem*&, TItem*&);

public:
    explicit DAVUListItem(const void* pItem);
    explicit DAVUListItem(unsigned int uItem);
    virtual ~DAVUListItem() {}

    void* GetItem() const { return _item; }
    unsigned int GetUnsignedItem() const { return _unsignedItem; }

    DAVUListItem(const DAVUListItem&) = delete;
    DAVUListItem& operator=(const DAVUListItem&) = delete;

private:
    DAVUListItem* _next = nullptr;
    DAVUListItem* _prev = nullptr;
    void* _item;
    unsigned int _unsignedItem;
};

class DAVUList
{
public:
    DAVUList();
    // Frees the items left (tracing a possible leak), not what they point to.
    virtual ~DAVUList();

    bool Empty() const;
    int GetSize() const;
    DAVUListItem* First() const;
    DAVUListItem* Next(DAVUListItem* pItem) const;

    int PushFront(const void* pItem);
    int PushBack(const void* pItem);
    int PushBack(unsigned int uItem);
    // Links the caller's new item after pAfter; a null pAfter only into an empty list. -1 for a
    // null item or a null pAfter in a list with items.
    int Insert(DAVUListItem* pAfter, DAVUListItem* pNewItem);
    // Unlinks and frees the item; -1 for null.
    int Erase(DAVUListItem* pItem);
    int PopFront();

    DAVUList(const DAVUList&) = delete;
    DAVUList& operator=(const DAVUList&) = delete;

private:
    int LinkLast(DAVUListItem* pItem);

    DAVUCriticalSection* _critSect;
    DAVUListItem* _first = nullptr;
    DAVUListItem* _last = nullptr;
    int _size = 0;
};
