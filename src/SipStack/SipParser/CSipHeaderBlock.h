// Memory for the typed headers of one received message and their parameters: one heap block
// with room for a given number of bytes instead of a heap block per object. Headers may outlive the list they came
// from (they are detached and handed on), so every header made in a block holds a reference to
// it and the block goes with the last of them. Every header carries a prefix naming its block
// (null for one made on the heap alone), which is how deleting it finds where it lives. The
// records of the strings parsed out of the message's headers come from the block too.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <cstddef>
#include <new>

#include "Framework/Cap/CString.h"
#include "Framework/Cap/CStringRecordSource.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer) && !defined(__SANITIZE_ADDRESS__)
#define __SANITIZE_ADDRESS__ 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define KV_BLOCK_POISON(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define KV_BLOCK_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#else
#define KV_BLOCK_POISON(p, n) static_cast<void>(0)
#define KV_BLOCK_UNPOISON(p, n) static_cast<void>(0)
#endif

class CSipHeaderBlock final : public CStringRecordSource
{
public:
    // A block of uSlots places of uObjectSize bytes each, holding the caller's reference; null
    // without memory.
    static CSipHeaderBlock* Create(unsigned int uSlots, size_t uObjectSize);
    // A block of uBytes, which objects of any size share (RoomFor each), holding the caller's
    // reference; null without memory.
    static CSipHeaderBlock* CreateWithRoom(size_t uBytes);
    // The bytes of a block one object of uObjectSize takes. Inline: every allocation asks.
    static constexpr size_t RoomFor(size_t uObjectSize)
    {
        return uPREFIX + (uObjectSize + uPREFIX - 1) / uPREFIX * uPREFIX;
    }
    // Drops the caller's reference.
    void Release() { Release(1); }
    // While only the creating thread can reach the block (its objects not handed on yet), taking
    // places needs no atomic step. Set by the creator before making its objects; cleared before
    // any of them can reach another thread.
    void SetPrivate(bool bPrivate) { m_bPrivate = bPrivate; }
    // Whether uBytes more would still fit (a hint once other threads may take room too).
    bool HasRoom(size_t uBytes) const
    {
        return uBytes <= m_uCapacity && (m_uState.load(std::memory_order_relaxed) >> 32) <= m_uCapacity - uBytes;
    }
    // Received text the block's headers read their values in, kept as long as the block.
    CString& KeptText() { return m_strKept; }

    // An object of uSize bytes: from the block while it has room (pBlock may be null), else from
    // the heap (the throwing or the non-throwing global allocation, as asked). Null without memory
    // when not throwing.
    // Inline: every object a message's parse makes takes its place so.
    static void* Allocate(size_t uSize, CSipHeaderBlock* pBlock, bool bThrowing)
    {
        unsigned char* const puSlot = pBlock != nullptr ? pBlock->TakeSlot(uSize) : nullptr;
        if (puSlot == nullptr)
        {
            return AllocateOnHeap(uSize, bThrowing);
        }
        void* const pObject = puSlot + uPREFIX;
        MarkTaken(pObject, pBlock, RoomFor(uSize));
        return pObject;
    }
    // Places for uCount objects of uObjectSize bytes taken in one step, null (nothing taken) when
    // the block has no room for all of them. Each place holds a reference to the block: the
    // caller takes every one with PlaceInRun and frees what it makes there like any object.
    // Inline: the headers of a received message are made so.
    void* TakeRun(size_t uObjectSize, unsigned int uCount) { return TakeSlots(RoomFor(uObjectSize), uCount); }
    // Place uIndex of a run of this block from TakeRun.
    void* PlaceInRun(void* pRun, size_t uObjectSize, unsigned int uIndex)
    {
        void* const pObject = static_cast<unsigned char*>(pRun) + uIndex * RoomFor(uObjectSize) + uPREFIX;
        MarkTaken(pObject, this, RoomFor(uObjectSize));
        return pObject;
    }
    // Inline, like the next two: every object and string record of a message goes so.
    static void Free(void* pObject)
    {
        CSipHeaderBlock* const pBlock = FreeKeepingReference(pObject);
        if (pBlock != nullptr)
        {
            pBlock->ReleaseFreed();
        }
    }
    // Free without dropping the object's reference to its block (which is returned, null for an
    // object with its own heap block, freed here): the caller releases it later, maybe together
    // with others of the same block through Release(uCount).
    static CSipHeaderBlock* FreeKeepingReference(void* pObject)
    {
        if (pObject == nullptr)
        {
            return nullptr;
        }
        unsigned char* const puSlot = static_cast<unsigned char*>(pObject) - uPREFIX;
        CSipHeaderBlock* const pBlock = *reinterpret_cast<CSipHeaderBlock**>(puSlot);
        if (pBlock == nullptr)
        {
            ::operator delete(puSlot);
            return nullptr;
        }
        PoisonTaken(pObject);
        return pBlock;
    }
    // Drops the reference of an object freed: kept to be dropped with the others of its block
    // while the thread batches them (CBatchedBlockReleases), else at once.
    void ReleaseFreed()
    {
        SBatch& rBatch = ms_stBatch;
        if (rBatch.pBlock == this)
        {
            ++rBatch.uCount;
            return;
        }
        if (rBatch.bOpen && rBatch.pBlock == nullptr)
        {
            rBatch.pBlock = this;
            rBatch.uCount = 1;
            return;
        }
        Release(1);
    }
    // Drops uCount references at once.
    void Release(unsigned int uCount)
    {
        if (uCount != 0 && (m_uState.fetch_sub(uCount, std::memory_order_acq_rel) & 0xFFFFFFFFu) == uCount)
        {
            Dispose();
        }
    }
    // The block an object from Allocate lives in; null when it has its own heap block.
    static CSipHeaderBlock* BlockOf(const void* pObject)
    {
        return *reinterpret_cast<CSipHeaderBlock* const*>(static_cast<const unsigned char*>(pObject) - uPREFIX);
    }
    // The block the objects a message's parse makes (start line, URIs) go to on this thread, null
    // for the heap; setting returns the previous one.
    // Inline: every object a parse makes asks.
    static CSipHeaderBlock* ObjectsForThread() { return ms_pObjectBlock; }
    static CSipHeaderBlock* SetObjectsForThread(CSipHeaderBlock* pBlock)
    {
        CSipHeaderBlock* const pPrevious = ms_pObjectBlock;
        ms_pObjectBlock = pBlock;
        return pPrevious;
    }

    // String records: from the block only (null when it has no room left), each holding a
    // reference like an object.
    void* TakeRecord(size_t uBytes) override;
    void GiveBackRecord(void* pRecord) override;

    CSipHeaderBlock(const CSipHeaderBlock&) = delete;
    CSipHeaderBlock& operator=(const CSipHeaderBlock&) = delete;

    // Every object from Allocate is preceded by this many bytes: its block, then its room. Keeps
    // the object at the alignment the global allocation gives.
    static constexpr size_t uPREFIX = alignof(std::max_align_t);

private:
    friend class CBatchedBlockReleases;

    // Constant-initialized, so reading it needs no call.
    static inline thread_local CSipHeaderBlock* ms_pObjectBlock = nullptr;
    // The references of freed objects kept on this thread: uCount of them, to pBlock (null:
    // none yet), while a batch is open.
    struct SBatch
    {
        CSipHeaderBlock* pBlock;
        unsigned int uCount;
        bool bOpen;
    };
    static inline constinit thread_local SBatch ms_stBatch = {nullptr, 0, false};

    explicit CSipHeaderBlock(size_t uCapacity);
    ~CSipHeaderBlock() = default;
    // Frees (or keeps for the thread's next block) the memory once the last reference went.
    void Dispose();

    // Where an object's prefix starts, or null when the block has no room left.
    unsigned char* TakeSlot(size_t uSize) { return TakeSlots(RoomFor(uSize), 1); }
    // Where the first of uCount places of uEach bytes starts, with a reference for each;
    // null when the block has no room for all of them.
    unsigned char* TakeSlots(size_t uEach, unsigned int uCount)
    {
        const size_t uRoom = uEach * uCount;
        if (uRoom > m_uCapacity)
        {
            return nullptr;
        }
        // The caller holds a reference (an object of the block, or the block itself): adding
        // some needs no ordering.
        uint64_t uState = m_uState.load(std::memory_order_relaxed);
        const uint64_t uStep = (static_cast<uint64_t>(uRoom) << uUSED_SHIFT) + uCount;
        if (m_bPrivate)
        {
            // Nobody else can change the state meanwhile: a plain store does.
            if ((uState >> uUSED_SHIFT) > m_uCapacity - uRoom)
            {
                return nullptr;
            }
            m_uState.store(uState + uStep, std::memory_order_relaxed);
        }
        else
        {
            do
            {
                if ((uState >> uUSED_SHIFT) > m_uCapacity - uRoom)
                {
                    return nullptr;
                }
            } while (!m_uState.compare_exchange_weak(uState, uState + uStep, std::memory_order_relaxed));
        }
        unsigned char* const puSlot = Start() + static_cast<size_t>(uState >> uUSED_SHIFT);
        KV_BLOCK_UNPOISON(puSlot, uRoom);
        return puSlot;
    }
    unsigned char* Start()
    {
        return reinterpret_cast<unsigned char*>(this) + (sizeof(CSipHeaderBlock) + uPREFIX - 1) / uPREFIX * uPREFIX;
    }
    static void* AllocateOnHeap(size_t uSize, bool bThrowing);
    // Marks the place of an object taken from a block as not to be touched any more.
    static void PoisonTaken(void* pObject)
    {
        const unsigned char* const puSlot = static_cast<unsigned char*>(pObject) - uPREFIX;
        KV_BLOCK_POISON(puSlot, *reinterpret_cast<const size_t*>(puSlot + sizeof(CSipHeaderBlock*)));
        static_cast<void>(puSlot);
    }
    // Writes the prefix of an object taken from pBlock (null: its own heap block): the block,
    // and where places are poisoned, the room to poison again when it goes.
    static void MarkTaken(void* pObject, CSipHeaderBlock* pBlock, size_t uRoom)
    {
        *reinterpret_cast<CSipHeaderBlock**>(static_cast<unsigned char*>(pObject) - uPREFIX) = pBlock;
#if defined(__SANITIZE_ADDRESS__)
        *reinterpret_cast<size_t*>(static_cast<unsigned char*>(pObject) - uPREFIX + sizeof(CSipHeaderBlock*)) = uRoom;
#else
        static_cast<void>(uRoom);
#endif
    }

    static constexpr unsigned int uUSED_SHIFT = 32;

    // The references (low 32 bits) and the bytes handed out from the start of the objects' area
    // (high 32 bits) in one word: taking a slot is one atomic step, not three.
    std::atomic<uint64_t> m_uState;
    const size_t m_uCapacity;
    bool m_bPrivate;
    CString m_strKept;
};

// Objects made on this thread while it lives go to the given block (while it has room).
class CScopedObjectBlock
{
public:
    explicit CScopedObjectBlock(CSipHeaderBlock* pBlock) : m_pPrevious(CSipHeaderBlock::SetObjectsForThread(pBlock)) {}
    ~CScopedObjectBlock() { CSipHeaderBlock::SetObjectsForThread(m_pPrevious); }
    CScopedObjectBlock(const CScopedObjectBlock&) = delete;
    CScopedObjectBlock& operator=(const CScopedObjectBlock&) = delete;

private:
    CSipHeaderBlock* const m_pPrevious;
};

// While it lives, the references that the objects and string records freed on this thread hold
// to one block are dropped together at its end: a message's teardown frees dozens, each an atomic
// step otherwise. References to other blocks go at once. Only the outermost one on a thread
// counts.
class CBatchedBlockReleases
{
public:
    CBatchedBlockReleases() : m_bOuter(!CSipHeaderBlock::ms_stBatch.bOpen)
    {
        if (m_bOuter)
        {
            CSipHeaderBlock::ms_stBatch.bOpen = true;
        }
    }
    ~CBatchedBlockReleases()
    {
        if (!m_bOuter)
        {
            return;
        }
        CSipHeaderBlock::SBatch& rBatch = CSipHeaderBlock::ms_stBatch;
        CSipHeaderBlock* const pBlock = rBatch.pBlock;
        const unsigned int uCount = rBatch.uCount;
        rBatch = {nullptr, 0, false};
        if (pBlock != nullptr)
        {
            pBlock->Release(uCount);
        }
    }
    CBatchedBlockReleases(const CBatchedBlockReleases&) = delete;
    CBatchedBlockReleases& operator=(const CBatchedBlockReleases&) = delete;

private:
    const bool m_bOuter;
};

// Deletion of objects that may lie in a header block or on the heap, and construction in place.
#define KV_SIP_BLOCK_FREED                                                                                             \
    static void operator delete(void* p) noexcept                                                                      \
    {                                                                                                                  \
        CSipHeaderBlock::Free(p);                                                                                      \
    }                                                                                                                  \
    static void operator delete(void* p, const std::nothrow_t&) noexcept                                               \
    {                                                                                                                  \
        CSipHeaderBlock::Free(p);                                                                                      \
    }                                                                                                                  \
    /* Construction in place (a value inside another object or a container) stays as it is. */                         \
    static void* operator new(size_t, void* pPlace) noexcept                                                           \
    {                                                                                                                  \
        return pPlace;                                                                                                 \
    }                                                                                                                  \
    static void operator delete(void*, void*) noexcept                                                                 \
    {                                                                                                                  \
    }

// Class-wide allocation of the objects a message's parse makes: in the thread's object block
// when one is set and has room, else on the heap; either way deleted the same way.
#define KV_SIP_BLOCK_ALLOCATED                                                                                         \
    static void* operator new(size_t uSize)                                                                            \
    {                                                                                                                  \
        return CSipHeaderBlock::Allocate(uSize, CSipHeaderBlock::ObjectsForThread(), true);                            \
    }                                                                                                                  \
    static void* operator new(size_t uSize, const std::nothrow_t&) noexcept                                            \
    {                                                                                                                  \
        return CSipHeaderBlock::Allocate(uSize, CSipHeaderBlock::ObjectsForThread(), false);                           \
    }                                                                                                                  \
    KV_SIP_BLOCK_FREED

// Class-wide allocation of what a received message's headers hold: in the given block when one is
// given (and has room); every other form takes a heap block of its own. Either way deleted the
// same way.
#define KV_SIP_IN_GIVEN_BLOCK_ALLOCATED                                                                                \
    static void* operator new(size_t uSize)                                                                            \
    {                                                                                                                  \
        return CSipHeaderBlock::Allocate(uSize, nullptr, true);                                                        \
    }                                                                                                                  \
    static void* operator new(size_t uSize, const std::nothrow_t&) noexcept                                            \
    {                                                                                                                  \
        return CSipHeaderBlock::Allocate(uSize, nullptr, false);                                                       \
    }                                                                                                                  \
    static void* operator new(size_t uSize, CSipHeaderBlock* pBlock) noexcept                                          \
    {                                                                                                                  \
        return CSipHeaderBlock::Allocate(uSize, pBlock, false);                                                        \
    }                                                                                                                  \
    static void operator delete(void* p, CSipHeaderBlock*) noexcept                                                    \
    {                                                                                                                  \
        CSipHeaderBlock::Free(p);                                                                                      \
    }                                                                                                                  \
    KV_SIP_BLOCK_FREED
