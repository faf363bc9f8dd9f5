// The process-wide register of the SSRCs the engine's RTP senders use or must avoid: each sender
// draws its own from here, so that no two streams of the process pick the same value. Values are
// never removed; the register lives from the first reference taken to the last one given back.
#pragma once

#include <stdint.h>

class DAVUCriticalSection;

enum DAVUSSRCDatabaseCount
{
    kSSRCDatabaseRelease = 0,
    kSSRCDatabaseAddRef = 1,
};

class SSRCDatabase
{
public:
    // Takes a reference; every call is matched by one ReturnSSRCDatabase.
    static SSRCDatabase* GetSSRCDatabase();
    static void ReturnSSRCDatabase();

    // A new value, never 0 or 0xFFFFFFFF and not yet registered, registered at once.
    uint32_t CreateSSRC();
    // 0 when added, -1 when already registered (0 and 0xFFFFFFFF are accepted).
    int32_t RegisterSSRC(uint32_t ssrc);

protected:
    // kSSRCDatabaseAddRef takes a reference, creating the register with the first; any other
    // value gives one back, deleting the register with the last. The address of the pointer.
    static SSRCDatabase** StaticInstance(DAVUSSRCDatabaseCount count);

    SSRCDatabase();
    virtual ~SSRCDatabase();

    SSRCDatabase(const SSRCDatabase&) = delete;
    SSRCDatabase& operator=(const SSRCDatabase&) = delete;

private:
    bool Contains(uint32_t ssrc) const;
    // False when the register cannot grow.
    bool Add(uint32_t ssrc);
    bool Grow();

    DAVUCriticalSection* _critSect;
    // Open addressing, 0 marking a free slot; 0 itself is kept in _hasZero. Registers of
    // thousands of values stay constant-time per lookup.
    uint32_t* _slots;
    uint32_t _capacity;  // a power of two
    uint32_t _count;
    bool _hasZero;
};
