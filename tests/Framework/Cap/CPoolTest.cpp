/*
 * Runs one shared CPool instantiation through its public calls: reserving, growing, refusing,
 * constructing in place, foreign allocators and threads. The fixture prepares the pool, each test
 * that needs blocks picks its settings with Initialize, and TearDown expects nothing to be out
 * before it uninitializes. Pool state and item counters are static, so a block a test forgets
 * would reach the next one. Checks that fail inside the pool land in the fixture's recorder, where
 * tests compare the text of the failed condition.
 */
#include "Framework/Cap/CPool.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "Framework/Cap/CPoolTestSupport.h"
#include "Framework/Cap/IAllocator.h"

namespace
{
// Counts its constructions and destructions so that New and Delete can be observed.
struct SPoolItem
{
    static inline int s_nConstructed = 0;
    static inline int s_nDestroyed = 0;

    SPoolItem() : uValue(0x5A5A5A5A) { ++s_nConstructed; }
    ~SPoolItem() { ++s_nDestroyed; }

    uint32_t uValue;
    // Brings the item to 40 bytes, so that a block has room for more than a link pointer.
    uint8_t auPadding[36];
};

typedef CPool<SPoolItem> CItemPool;

class CPoolTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Comes before any Initialize in the test. The counters are static and keep the last
        // test's values unless they are zeroed here.
        CItemPool::InitializeCPool();
        SPoolItem::s_nConstructed = 0;
        SPoolItem::s_nDestroyed = 0;
    }
    void TearDown() override
    {
        // Asked before Uninitialize, so a leaked block is reported against the test that leaked
        // it. Some tests have uninitialized the pool already, which makes the next call a second
        // one.
        EXPECT_EQ(0u, CItemPool::GetAllocatedCount());
        CItemPool::Uninitialize();
    }

    // As a member it is built before SetUp and destroyed after TearDown, so checks failing in
    // either are recorded as well.
    CAssertRecorder m_asserts;
};

TEST_F(CPoolTest, LockedPoolGivesItsCapacityThenNullWithTraceAndRecoversAfterDeallocate)
{
    CBasicTraceCapture trace;
    ASSERT_EQ(resS_OK, CItemPool::Initialize(true, 2, true, nullptr));

    void* pvFirst = CItemPool::Allocate();
    void* pvSecond = CItemPool::Allocate();
    ASSERT_NE(nullptr, pvFirst);
    ASSERT_NE(nullptr, pvSecond);
    EXPECT_NE(pvFirst, pvSecond);
    EXPECT_EQ(0u, CBasicTraceCapture::CountEndingWith("CPool()::Allocate-Pool is empty."));

    EXPECT_EQ(nullptr, CItemPool::Allocate());
    // New meets the same empty pool as Allocate and traces the same line, hence two lines for the
    // two refusals. Neither refusal moves the allocated count or the capacity.
    EXPECT_EQ(nullptr, CItemPool::New());
    EXPECT_EQ(2u, CBasicTraceCapture::CountEndingWith("CPool()::Allocate-Pool is empty."));
    EXPECT_EQ(2u, CItemPool::GetAllocatedCount());
    EXPECT_EQ(2u, CItemPool::GetCapacity());

    CItemPool::Deallocate(pvFirst);
    void* pvAgain = CItemPool::Allocate();
    // With a capacity of two and one block still out, the returned block is the one the pool can
    // give.
    EXPECT_EQ(pvFirst, pvAgain);
    EXPECT_EQ(nullptr, CItemPool::Allocate());

    CItemPool::Deallocate(pvAgain);
    CItemPool::Deallocate(pvSecond);
    EXPECT_TRUE(m_asserts.Failures().empty());
}

TEST_F(CPoolTest, UnlockedPoolGrowsItsCapacityByOnePerExtraBlock)
{
    // One block is reserved and the pool may grow. The first round uses the reserve and the other
    // four add one block each, so count and capacity both equal u from 1 to 5.
    ASSERT_EQ(resS_OK, CItemPool::Initialize(true, 1, false, nullptr));
    std::vector<void*> vecBlocks;
    for (unsigned u = 1; u <= 5; ++u)
    {
        void* pvBlock = CItemPool::Allocate();
        ASSERT_NE(nullptr, pvBlock);
        vecBlocks.push_back(pvBlock);
        EXPECT_EQ(u, CItemPool::GetAllocatedCount());
        EXPECT_EQ(u, CItemPool::GetCapacity());
    }
    for (void* pvBlock : vecBlocks)
    {
        CItemPool::Deallocate(pvBlock);
    }
    // Blocks given back are reused: the pool settles at the largest number in use.
    void* pvReused = CItemPool::Allocate();
    EXPECT_NE(vecBlocks.end(), std::find(vecBlocks.begin(), vecBlocks.end(), pvReused));
    EXPECT_EQ(5u, CItemPool::GetCapacity());
    CItemPool::Deallocate(pvReused);
}

TEST_F(CPoolTest, SecondInitializeKeepsTheFirstSettings)
{
    ASSERT_EQ(resS_OK, CItemPool::Initialize(false, 1, true, nullptr));
    // Reports success though it changes nothing. Its settings would allow growth, so the null from
    // the second Allocate and the capacity of 1 show that the first call still rules.
    EXPECT_EQ(resS_OK, CItemPool::Initialize(true, 0, false, nullptr));
    void* pvBlock = CItemPool::Allocate();
    ASSERT_NE(nullptr, pvBlock);
    EXPECT_EQ(nullptr, CItemPool::Allocate());
    EXPECT_EQ(1u, CItemPool::GetCapacity());
    CItemPool::Deallocate(pvBlock);
}

TEST_F(CPoolTest, NewConstructsAndDeleteDestroysInPoolBlocks)
{
    ASSERT_EQ(resS_OK, CItemPool::Initialize(true, 0, false, nullptr));
    SPoolItem* pItem = CItemPool::New();
    ASSERT_NE(nullptr, pItem);
    EXPECT_EQ(0x5A5A5A5Au, pItem->uValue);
    EXPECT_EQ(1, SPoolItem::s_nConstructed);
    EXPECT_EQ(1u, CItemPool::GetAllocatedCount());

    CItemPool::Delete(pItem);
    EXPECT_EQ(1, SPoolItem::s_nDestroyed);
    EXPECT_EQ(0u, CItemPool::GetAllocatedCount());

    // Deleting null runs no destructor and leaves the count at zero; a decrement would wrap the
    // unsigned count to a huge value.
    CItemPool::Delete(nullptr);
    EXPECT_EQ(1, SPoolItem::s_nDestroyed);
    EXPECT_EQ(0u, CItemPool::GetAllocatedCount());
    EXPECT_TRUE(m_asserts.Failures().empty());
}

TEST_F(CPoolTest, DeallocateWithNothingHandedOutIsRefused)
{
    ASSERT_EQ(resS_OK, CItemPool::Initialize(true, 0, false, nullptr));
    // Not a pool block: had the pool taken it, Uninitialize would free it a second time.
    void* pvForeign = malloc(sizeof(SPoolItem));
    CItemPool::Deallocate(pvForeign);
    EXPECT_EQ(std::vector<std::string>{"ms_uAllocatedCount != 0"}, m_asserts.Failures());
    EXPECT_EQ(0u, CItemPool::GetAllocatedCount());
    CItemPool::Uninitialize();
    free(pvForeign);
}

TEST_F(CPoolTest, UninitializeWithBlocksOutFailsTheCheck)
{
    ASSERT_EQ(resS_OK, CItemPool::Initialize(true, 0, false, nullptr));
    void* pvBlock = CItemPool::Allocate();
    ASSERT_NE(nullptr, pvBlock);
    CItemPool::Uninitialize();
    // The failed check reports but does not stop the call: the pool is uninitialized all the same.
    EXPECT_EQ(std::vector<std::string>{"ms_uAllocatedCount == 0"}, m_asserts.Failures());
    EXPECT_FALSE(CItemPool::IsInitialized());
    // The block was out, so it is still the caller's to free.
    free(pvBlock);
}

TEST_F(CPoolTest, UninitializedPoolGivesNothing)
{
    EXPECT_EQ(nullptr, CItemPool::Allocate());
    // The condition is recorded with its macros expanded, so NULL appears as __null, the form GCC
    // and Clang give it.
    EXPECT_EQ(std::vector<std::string>{"ms_pBlockAllocator != __null"}, m_asserts.Failures());
}

// Hands out heap chains and counts what it gave and got back.
class CCountingPoolAllocator : public IAllocator
{
public:
    // Each block is its own malloc, linked in the order made and ended by null. uSize must leave
    // room for the link. A count of zero gives null for both the first and the last block.
    SBlock* Allocate(unsigned uCount, unsigned uSize, SBlock** ppstLast) override
    {
        SBlock* pstFirst = nullptr;
        SBlock* pstLast = nullptr;
        for (unsigned u = 0; u < uCount; ++u)
        {
            SBlock* pstBlock = static_cast<SBlock*>(malloc(uSize));
            pstBlock->m_pstNext = nullptr;
            if (pstLast == nullptr)
            {
                pstFirst = pstBlock;
            }
            else
            {
                pstLast->m_pstNext = pstBlock;
            }
            pstLast = pstBlock;
        }
        if (ppstLast != nullptr)
        {
            *ppstLast = pstLast;
        }
        m_uGiven += uCount;
        m_uLastSize = uSize;
        return pstFirst;
    }
    // Follows the links rather than the count passed in, so m_uReleased tells how many blocks the
    // chain really held.
    void Release(SBlock* pstChain, unsigned) override
    {
        while (pstChain != nullptr)
        {
            // Read before the free, because the link lies inside the block being freed.
            SBlock* pstNext = pstChain->m_pstNext;
            free(pstChain);
            ++m_uReleased;
            pstChain = pstNext;
        }
    }

    unsigned m_uGiven = 0;
    unsigned m_uReleased = 0;
    unsigned m_uLastSize = 0;
};

TEST_F(CPoolTest, ReservedCapacityComesFromTheGivenAllocatorAndGoesBackToIt)
{
    CCountingPoolAllocator allocator;
    ASSERT_EQ(resS_OK, CItemPool::Initialize(true, 3, true, &allocator));
    EXPECT_EQ(3u, allocator.m_uGiven);
    EXPECT_EQ(sizeof(SPoolItem), allocator.m_uLastSize);

    SPoolItem* pItem = CItemPool::New();
    ASSERT_NE(nullptr, pItem);
    // The three blocks were fetched by Initialize, so New takes one of them and asks for no more.
    EXPECT_EQ(3u, allocator.m_uGiven);
    CItemPool::Delete(pItem);

    // Called here and not left to TearDown, since the allocator is a local that no longer exists
    // by then.
    CItemPool::Uninitialize();
    EXPECT_EQ(3u, allocator.m_uReleased);
}

TEST_F(CPoolTest, ConcurrentAllocateAndDeallocateKeepTheCount)
{
    ASSERT_EQ(resS_OK, CItemPool::Initialize(true, 0, false, nullptr));
    constexpr unsigned uTHREADS = 4;
    constexpr unsigned uROUNDS = 2000;
    std::vector<std::thread> vecThreads;
    for (unsigned t = 0; t < uTHREADS; ++t)
    {
        // t is captured by value because the loop goes on changing it while the thread runs.
        vecThreads.emplace_back([t] {
            void* apvHeld[4];
            for (unsigned r = 0; r < uROUNDS; ++r)
            {
                for (void*& pvBlock : apvHeld)
                {
                    pvBlock = CItemPool::Allocate();
                    // A block is one thread's alone while it is out.
                    static_cast<SPoolItem*>(pvBlock)->uValue = t;
                }
                for (void* pvBlock : apvHeld)
                {
                    // Had the pool given this block to another thread too, that thread could have
                    // overwritten the value with its own number.
                    EXPECT_EQ(t, static_cast<SPoolItem*>(pvBlock)->uValue);
                    CItemPool::Deallocate(pvBlock);
                }
            }
        });
    }
    for (std::thread& thread : vecThreads)
    {
        thread.join();
    }
    EXPECT_EQ(0u, CItemPool::GetAllocatedCount());
    // Four threads holding four blocks each have at most 16 out at once. More capacity would mean
    // the pool grew while blocks were free.
    EXPECT_LE(CItemPool::GetCapacity(), uTHREADS * 4);
}
}  // namespace
