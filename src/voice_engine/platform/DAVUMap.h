// A map from a signed 32-bit identifier to an untyped pointer: a doubly linked list in ascending
// identifier order, searched from the front, under a lock of its own. Equal identifiers keep
// their insertion order. The map owns its items, not the values. Every operation takes the lock;
// a user that walks the map while others change it holds a lock of its own around the walk.
#pragma once

#include "voice_engine/platform/DAVUCriticalSection.h"
#include "voice_engine/platform/DAVULinks.h"

class DAVUMapItem
{
    friend class DAVUMap;
    template <typename TItem>
    friend void davu_links::Unlink(TItem*, TItem*&, TItem*&);
    template <typename TItem>
    friend void davu_links::LinkBefore(TItem*, TItem*, TItem*&, TItem*&);

public:
    DAVUMapItem(int nId, void* pItem) : _id(nId), _item(pItem) {}
    virtual ~DAVUMapItem() {}

    void* GetItem() { return _item; }
    int GetId() { return _id; }
    unsigned int GetUnsignedId() { return static_cast<unsigned int>(_id); }

    DAVUMapItem(const DAVUMapItem&) = delete;
    DAVUMapItem& operator=(const DAVUMapItem&) = delete;

private:
    DAVUMapItem* _next = nullptr;
    DAVUMapItem* _prev = nullptr;
    int _id;
    void* _item;
};

class DAVUMap
{
public:
    DAVUMap();
    // Frees the items left (tracing a possible leak), not the values.
    virtual ~DAVUMap();

    int Size() const;
    DAVUMapItem* First() const;
    DAVUMapItem* Next(DAVUMapItem* pItem) const;

    // After every item with a smaller or equal identifier; 0.
    int Insert(int nId, void* pItem);
    // The oldest item with the identifier, or null.
    DAVUMapItem* Find(int nId) const;
    // -1 when no item has the identifier.
    int Erase(int nId);
    // -1 for null.
    int Erase(DAVUMapItem* pItem);

    DAVUMap(const DAVUMap&) = delete;
    DAVUMap& operator=(const DAVUMap&) = delete;

private:
    DAVUCriticalSection* _critSect;
    DAVUMapItem* _first = nullptr;
    DAVUMapItem* _last = nullptr;
    int _size = 0;
};
