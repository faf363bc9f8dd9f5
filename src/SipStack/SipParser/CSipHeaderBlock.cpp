#include "SipStack/SipParser/CSipHeaderBlock.h"

#include <cstddef>
#include <new>

#define KV_POISON(p, n) KV_BLOCK_POISON(p, n)
#define KV_UNPOISON(p, n) KV_BLOCK_UNPOISON(p, n)

namespace
{
constexpr size_t uPREFIX = CSipHeaderBlock::uPREFIX;
constexpr size_t uHEAD = (sizeof(CSipHeaderBlock) + uPREFIX - 1) / uPREFIX * uPREFIX;

size_t RoundUp(size_t uSize)
{
    return (uSize + uPREFIX - 1) / uPREFIX * uPREFIX;
}

void FreeBlockMemory(void* pRaw, size_t uCapacity)
{
    if (pRaw != nullptr)
    {
        KV_UNPOISON(static_cast<unsigned char*>(pRaw) + uHEAD, uCapacity);
        static_cast<void>(uCapacity);
        ::operator delete(pRaw);
    }
}

// The memory of the last block freed on this thread, kept for the next message's block: a
// message's block is large, and taking one from the heap and giving it back for each message
// costs more than its whole parse of some headers.
constexpr size_t uMAX_KEPT_CAPACITY = 16384;

// Plain values, valid to the thread's very end; the guard frees the memory when the thread's
// objects go and stops any keeping after that (a block released later is freed at once).
struct SKeptBlock
{
    void* m_pRaw;
    size_t m_uCapacity;
    bool m_bOver;
};
thread_local SKeptBlock t_kept = {nullptr, 0, false};

struct SKeptBlockGuard
{
    ~SKeptBlockGuard()
    {
        FreeBlockMemory(t_kept.m_pRaw, t_kept.m_uCapacity);
        t_kept.m_pRaw = nullptr;
        t_kept.m_bOver = true;
    }
};
thread_local SKeptBlockGuard t_keptGuard;

static_assert(uPREFIX >= sizeof(CSipHeaderBlock*) + sizeof(size_t), "the prefix holds the block and the room");
}  // namespace

namespace
{
// The bytes handed out must fit the high half of the state.
constexpr size_t uMAX_CAPACITY = 0x7FFFFFFFu;
}  // namespace

CSipHeaderBlock::CSipHeaderBlock(size_t uCapacity) : m_uState(1), m_uCapacity(uCapacity), m_bPrivate(false)
{
}

CSipHeaderBlock* CSipHeaderBlock::Create(unsigned int uSlots, size_t uObjectSize)
{
    return CreateWithRoom(static_cast<size_t>(uSlots) * RoomFor(uObjectSize));
}

CSipHeaderBlock* CSipHeaderBlock::CreateWithRoom(size_t uBytes)
{
    if (uBytes > uMAX_CAPACITY)
    {
        return nullptr;
    }
    uBytes = RoundUp(uBytes);
    void* pRaw = nullptr;
    if (t_kept.m_pRaw != nullptr && t_kept.m_uCapacity >= uBytes)
    {
        pRaw = t_kept.m_pRaw;
        uBytes = t_kept.m_uCapacity;
        t_kept.m_pRaw = nullptr;
    }
    else
    {
        pRaw = ::operator new(uHEAD + uBytes, std::nothrow);
    }
    if (pRaw == nullptr)
    {
        return nullptr;
    }
    CSipHeaderBlock* pBlock = new (pRaw) CSipHeaderBlock(uBytes);
    // Places not handed out yet, or given back, are not to be touched.
    KV_POISON(pBlock->Start(), uBytes);
    return pBlock;
}

void CSipHeaderBlock::Dispose()
{
    const size_t uCapacity = m_uCapacity;
    void* const pRaw = this;
    this->~CSipHeaderBlock();
    if (uCapacity <= uMAX_KEPT_CAPACITY && !t_kept.m_bOver &&
        (t_kept.m_pRaw == nullptr || t_kept.m_uCapacity < uCapacity))
    {
        // Makes sure the guard exists on this thread before anything is kept.
        static_cast<void>(&t_keptGuard);
        // Kept poisoned: nothing may touch it until it is made a block again.
        FreeBlockMemory(t_kept.m_pRaw, t_kept.m_uCapacity);
        t_kept.m_pRaw = pRaw;
        t_kept.m_uCapacity = uCapacity;
        return;
    }
    FreeBlockMemory(pRaw, uCapacity);
}

void* CSipHeaderBlock::AllocateOnHeap(size_t uSize, bool bThrowing)
{
    unsigned char* const puSlot = static_cast<unsigned char*>(
        bThrowing ? ::operator new(uPREFIX + uSize) : ::operator new(uPREFIX + uSize, std::nothrow));
    if (puSlot == nullptr)
    {
        return nullptr;
    }
    void* const pObject = puSlot + uPREFIX;
    MarkTaken(pObject, nullptr, RoomFor(uSize));
    return pObject;
}

void* CSipHeaderBlock::TakeRecord(size_t uBytes)
{
    unsigned char* const puSlot = TakeSlot(uBytes);
    if (puSlot == nullptr)
    {
        return nullptr;
    }
    void* const pRecord = puSlot + uPREFIX;
    MarkTaken(pRecord, this, RoomFor(uBytes));
    return pRecord;
}

void CSipHeaderBlock::GiveBackRecord(void* pRecord)
{
    // A record comes back only to the block it was taken from, which its prefix names.
    PoisonTaken(pRecord);
    ReleaseFreed();
}
