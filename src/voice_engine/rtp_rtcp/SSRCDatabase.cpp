/*
 * Keeps one register of SSRCs for the whole process, so that streams sharing it do not pick the
 * same value. Users obtain it with GetSSRCDatabase and give it back with ReturnSSRCDatabase; the
 * first reference creates it and the last deletes it. The values sit in a hash table with linear
 * probing, where 0 marks a free slot and the value 0 itself is kept as a flag. One lock guards the
 * instance count and another the table.
 */
#include "voice_engine/rtp_rtcp/SSRCDatabase.h"

#include <new>

#include "voice_engine/platform/DAVUCriticalSection.h"
#include "voice_engine/platform/DAVUTrace.h"
#include "voice_engine/rtp_rtcp/ModuleRTPUtility.h"

namespace
{
constexpr uint32_t kInitialCapacity = 16;

// The slot a value starts its search from (Fibonacci hashing): random values spread anyway, but
// values a peer chose need not.
uint32_t HomeSlot(uint32_t ssrc, uint32_t capacity)
{
    // The mask works only because the capacity is a power of two, which doubling from 16
    // preserves.
    return (ssrc * 2654435769u) & (capacity - 1);
}

// Lives until the process ends, so that a last reference given back during exit still finds it.
DAVUCriticalSection& InstanceLock()
{
    static DAVUCriticalSection* const s_pCritSect = DAVUCriticalSection::CreateCriticalSection();
    return *s_pCritSect;
}
}  // namespace

SSRCDatabase** SSRCDatabase::StaticInstance(DAVUSSRCDatabaseCount count)
{
    static SSRCDatabase* s_pTheSSRCDatabase = nullptr;
    static int32_t s_nTheSSRCDatabaseCount = 0;

    DAVUCriticalSectionScoped lock(InstanceLock());
    if (count == kSSRCDatabaseAddRef)
    {
        if (++s_nTheSSRCDatabaseCount == 1)
        {
            s_pTheSSRCDatabase = new SSRCDatabase();
        }
    }
    else if (s_nTheSSRCDatabaseCount > 0 && --s_nTheSSRCDatabaseCount == 0)
    {
        SSRCDatabase* pOld = s_pTheSSRCDatabase;
        s_pTheSSRCDatabase = nullptr;
        delete pOld;
    }
    return &s_pTheSSRCDatabase;
}

SSRCDatabase* SSRCDatabase::GetSSRCDatabase()
{
    return *StaticInstance(kSSRCDatabaseAddRef);
}

void SSRCDatabase::ReturnSSRCDatabase()
{
    StaticInstance(kSSRCDatabaseRelease);
}

SSRCDatabase::SSRCDatabase()
    : _critSect(DAVUCriticalSection::CreateCriticalSection()),
      _slots(new uint32_t[kInitialCapacity]()),
      _capacity(kInitialCapacity),
      _count(0),
      _hasZero(false)
{
    DAVUTrace::Add(DAVU::kTraceMemory, DAVU::kTraceRtpRtcp, -1, "%s created", "SSRCDatabase");
}

SSRCDatabase::~SSRCDatabase()
{
    delete[] _slots;
    delete _critSect;
    DAVUTrace::Add(DAVU::kTraceMemory, DAVU::kTraceRtpRtcp, -1, "%s deleted", "~SSRCDatabase");
}

uint32_t SSRCDatabase::CreateSSRC()
{
    // Held from the search to the insertion, so two threads cannot be given the same value.
    DAVUCriticalSectionScoped lock(*_critSect);
    for (;;)
    {
        const uint32_t ssrc = ModuleRTPUtility::RandomUWord32();
        if (ssrc != 0 && ssrc != 0xFFFFFFFFu && !Contains(ssrc))
        {
            // A register that cannot grow still hands out a value unused so far.
            Add(ssrc);
            return ssrc;
        }
    }
}

int32_t SSRCDatabase::RegisterSSRC(uint32_t ssrc)
{
    DAVUCriticalSectionScoped lock(*_critSect);
    // A duplicate and a table that could not grow both give -1.
    if (Contains(ssrc) || !Add(ssrc))
    {
        return -1;
    }
    return 0;
}

bool SSRCDatabase::Contains(uint32_t ssrc) const
{
    if (ssrc == 0)
    {
        return _hasZero;
    }
    // Searches from the home slot to the first free one. With 16 slots, 3 and 19 both start at
    // slot 11, so the second lands in 12. Clearing a single slot would cut such a chain and hide
    // the values behind it.
    for (uint32_t u = HomeSlot(ssrc, _capacity);; u = (u + 1) & (_capacity - 1))
    {
        if (_slots[u] == ssrc)
        {
            return true;
        }
        if (_slots[u] == 0)
        {
            return false;
        }
    }
}

// Expects the lock to be held and Contains to have said no: a value added twice would take two
// slots. With 16 slots the eighth value still fits, and the ninth doubles the table first.
bool SSRCDatabase::Add(uint32_t ssrc)
{
    if (ssrc == 0)
    {
        _hasZero = true;
        return true;
    }
    // At most half full, so that every search meets a free slot soon.
    if (2 * (_count + 1) > _capacity && !Grow())
    {
        return false;
    }
    uint32_t u = HomeSlot(ssrc, _capacity);
    while (_slots[u] != 0)
    {
        u = (u + 1) & (_capacity - 1);
    }
    _slots[u] = ssrc;
    ++_count;
    return true;
}

bool SSRCDatabase::Grow()
{
    // Doubling a capacity of 0x80000000 would wrap to 0.
    if (_capacity > 0x40000000u)
    {
        return false;
    }
    const uint32_t uCapacity = 2 * _capacity;
    // Allocated before the old table is given up, so a failure leaves the register as it was. The
    // trailing parentheses zero the slots, which marks them free.
    uint32_t* pSlots = new (std::nothrow) uint32_t[uCapacity]();
    if (pSlots == nullptr)
    {
        return false;
    }
    for (uint32_t u = 0; u < _capacity; ++u)
    {
        const uint32_t ssrc = _slots[u];
        if (ssrc == 0)
        {
            continue;
        }
        // Every value is placed anew, because its home slot depends on the capacity.
        uint32_t v = HomeSlot(ssrc, uCapacity);
        while (pSlots[v] != 0)
        {
            v = (v + 1) & (uCapacity - 1);
        }
        pSlots[v] = ssrc;
    }
    delete[] _slots;
    _slots = pSlots;
    _capacity = uCapacity;
    return true;
}
