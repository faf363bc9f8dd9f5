// The block the objects of a received message are made in: places taken in runs.
#include <gtest/gtest.h>

#include <string.h>

#include <cstddef>
#include <vector>

#include "SipStack/SipParser/CSipHeaderBlock.h"

namespace
{
// Large enough that a block of two is never one kept from an earlier message or test (those are
// at most 16 kB), so that its room is exactly what was asked for, in whatever order tests run.
constexpr size_t uOBJECT = 9000;
}  // namespace

// A run of places is taken whole or not at all; each place holds the block like an object from
// Allocate, so the block goes with the last of them (the sanitizers see a leak, a second release
// or a write after it went), whether the creator still takes places alone or not.
TEST(CSipHeaderBlock, RunOfPlacesIsTakenWholeAndEachPlaceKeepsTheBlock)
{
    for (const bool bPrivate : {true, false})
    {
        SCOPED_TRACE(bPrivate);
        CSipHeaderBlock* const pBlock = CSipHeaderBlock::CreateWithRoom(3 * CSipHeaderBlock::RoomFor(uOBJECT));
        ASSERT_NE(nullptr, pBlock);
        pBlock->SetPrivate(bPrivate);
        EXPECT_EQ(nullptr, pBlock->TakeRun(uOBJECT, 4));
        void* const pRun = pBlock->TakeRun(uOBJECT, 3);
        ASSERT_NE(nullptr, pRun);
        EXPECT_FALSE(pBlock->HasRoom(1));
        std::vector<unsigned char*> vecpPlaces;
        for (unsigned int i = 0; i < 3; ++i)
        {
            unsigned char* const puPlace = static_cast<unsigned char*>(pBlock->PlaceInRun(pRun, uOBJECT, i));
            EXPECT_EQ(pBlock, CSipHeaderBlock::BlockOf(puPlace));
            for (const unsigned char* puOther : vecpPlaces)
            {
                EXPECT_GE(puPlace - puOther, static_cast<std::ptrdiff_t>(uOBJECT));
            }
            memset(puPlace, static_cast<int>(i), uOBJECT);
            vecpPlaces.push_back(puPlace);
        }
        // Nothing is left for one more: it goes to the heap.
        void* const pAlone = CSipHeaderBlock::Allocate(uOBJECT, pBlock, false);
        ASSERT_NE(nullptr, pAlone);
        EXPECT_EQ(nullptr, CSipHeaderBlock::BlockOf(pAlone));
        CSipHeaderBlock::Free(pAlone);
        pBlock->SetPrivate(false);
        pBlock->Release();
        for (unsigned char* puPlace : vecpPlaces)
        {
            EXPECT_EQ(puPlace[uOBJECT - 1], puPlace[0]);
            CSipHeaderBlock::Free(puPlace);
        }
    }
}

// While a batch is open, the references that freed places hold to the first block met are kept
// and dropped together at its end: that block stays readable until then (ASan sees a read after it
// went) and goes exactly then (the leak check sees one kept). A place of another block drops its
// reference at once, and a batch opened inside another leaves the outer one to drop them.
TEST(CSipHeaderBlock, BatchedReleasesKeepTheFirstBlockUntilTheBatchEnds)
{
    CSipHeaderBlock* const pFirst = CSipHeaderBlock::CreateWithRoom(2 * CSipHeaderBlock::RoomFor(uOBJECT));
    CSipHeaderBlock* const pOther = CSipHeaderBlock::CreateWithRoom(CSipHeaderBlock::RoomFor(uOBJECT));
    ASSERT_NE(nullptr, pFirst);
    ASSERT_NE(nullptr, pOther);
    void* const pA = CSipHeaderBlock::Allocate(uOBJECT, pFirst, false);
    void* const pB = CSipHeaderBlock::Allocate(uOBJECT, pFirst, false);
    void* const pC = CSipHeaderBlock::Allocate(uOBJECT, pOther, false);
    ASSERT_EQ(pFirst, CSipHeaderBlock::BlockOf(pA));
    ASSERT_EQ(pFirst, CSipHeaderBlock::BlockOf(pB));
    ASSERT_EQ(pOther, CSipHeaderBlock::BlockOf(pC));
    pFirst->Release();
    pOther->Release();
    {
        CBatchedBlockReleases batch;
        CSipHeaderBlock::Free(pA);
        {
            CBatchedBlockReleases inner;
            CSipHeaderBlock::Free(pB);
        }
        // Every reference to the first block is freed, none dropped yet.
        EXPECT_FALSE(pFirst->HasRoom(1));
        CSipHeaderBlock::Free(pC);
        EXPECT_FALSE(pFirst->HasRoom(1));
    }
}
