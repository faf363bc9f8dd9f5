/*
 * Tests the growable vector, its sorting, searching and capacity rules, and the two allocators
 * that can stand behind it. The random test drives a vector and a std::vector model through the
 * same steps and compares them after each one, while the smaller tests pin single results with
 * fixed numbers. CTracked elements reveal a missed or doubled construction through their live
 * count, and CCountingAllocator records what is requested and given back. Several tests use an
 * inner scope so that the container is destroyed before those counts are checked.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "Framework/Cap/CBlockAllocator.h"
#include "Framework/Cap/CPoolTestSupport.h"
#include "Framework/Cap/CString.h"
#include "Framework/Cap/CSubAllocator.h"
#include "Framework/Cap/CVector.h"
#include "Framework/Cap/CapTestSupport.h"

namespace
{
// Copies the keys out through GetAt, and each Key() reads the element's heap copy, so comparing
// the result with a model also touches the memory owned by each element.
std::vector<int> Keys(const CVector<CTracked>& rVector)
{
    std::vector<int> vecKeys;
    for (unsigned u = 0; u < rVector.GetSize(); ++u)
    {
        vecKeys.push_back(rVector.GetAt(u)->Key());
    }
    return vecKeys;
}

// Fills the vector by single appends, so the order of the list is the order of the elements.
CVector<int> MakeIntVector(const std::vector<int>& rValues)
{
    CVector<int> vec;
    for (int n : rValues)
    {
        vec.Append(n);
    }
    return vec;
}

std::vector<int> VectorValues(const CVector<int>& rVector)
{
    std::vector<int> vecValues;
    for (unsigned u = 0; u < rVector.GetSize(); ++u)
    {
        vecValues.push_back(rVector[u]);
    }
    return vecValues;
}

// Claims that the first argument comes before the second for every pair, so a sort that uses it
// finds no reason to move anything.
int NeverAfter(const int&, const int&, void*)
{
    return -1;
}

// Long random sequences of every changing operation, checked against std::vector after each step.
class CVectorDifferentialTest : public ::testing::TestWithParam<unsigned>
{};

INSTANTIATE_TEST_SUITE_P(Seeds, CVectorDifferentialTest, ::testing::Values(1u, 2u, 3u, 4u));

TEST_P(CVectorDifferentialTest, RandomOperationsMatchStdVector)
{
    // The baseline is taken before the inner scope because the live count is static and shared by
    // the whole process. The later checks therefore compare differences rather than absolute
    // counts.
    const int nLiveBefore = CTracked::Live();
    // std::mt19937 gives the same sequence for the same seed, so a failure can be repeated from
    // the seed and the printed step number.
    std::mt19937 rng(GetParam());
    {
        CVector<CTracked> vec;
        std::vector<int> model;
        for (unsigned uStep = 0; uStep < 6000; ++uStep)
        {
            const unsigned uSize = static_cast<unsigned>(model.size());
            const int nKey = static_cast<int>(rng() % 1000);
            switch (rng() % 10)
            {
            case 0:
            case 1:
            {
                // Values taken from inside the vector must survive its growth.
                const unsigned uPosition = rng() % (uSize + 2);
                // The position ranges over 0 to uSize + 1, so exactly one possible value is out of
                // range. The count may be 0, which is still refused when the position is out of
                // range.
                const unsigned uCount = rng() % 4;
                CTracked value(nKey);
                const bool bInside = uSize != 0 && rng() % 2 == 0;
                const CTracked* pValue = bInside ? vec.GetAt(rng() % uSize) : (rng() % 5 == 0 ? nullptr : &value);
                // The key is read before Insert because pValue may point into the vector, where
                // the insertion can shift or move the element. A null pointer stands for
                // default-constructed elements, whose key is 0.
                const int nExpected = pValue != nullptr ? pValue->Key() : 0;
                const QvResult res = vec.Insert(uPosition, uCount, pValue);
                if (uPosition > uSize)
                {
                    EXPECT_EQ(resFE_INVALID_ARGUMENT, res);
                }
                else
                {
                    ASSERT_EQ(resS_OK, res);
                    model.insert(model.begin() + uPosition, uCount, nExpected);
                }
                break;
            }
            case 2:
            {
                const unsigned uFirst = rng() % (uSize + 2);
                // A third of the calls use the largest unsigned count, which means everything from
                // uFirst onwards.
                const unsigned uCount = rng() % 3 == 0 ? 0xFFFFFFFFu : rng() % 4;
                vec.Erase(uFirst, uCount);
                if (uFirst < uSize)
                {
                    // The model needs the end in 64 bits: with uFirst 2 and count 0xFFFFFFFF, a
                    // 32-bit sum would wrap to 1 and lie before the start. The 64-bit sum is
                    // clamped to uSize instead.
                    model.erase(model.begin() + uFirst,
                                model.begin() + std::min<uint64_t>(uSize, static_cast<uint64_t>(uFirst) + uCount));
                }
                break;
            }
            case 3:
            {
                // Both indices can reach uSize or uSize + 1. One bad index is enough for the swap
                // to be ignored, so the model swaps only when both are in range.
                const unsigned uA = rng() % (uSize + 2);
                const unsigned uB = rng() % (uSize + 2);
                vec.Swap(uA, uB);
                if (uA < uSize && uB < uSize)
                {
                    std::swap(model[uA], model[uB]);
                }
                break;
            }
            case 4:
            {
                CVector<CTracked> source;
                std::vector<int> vecSource;
                // The loop counts down, so three elements get nKey + 3, nKey + 2 and nKey + 1. The
                // distinct, descending keys would expose a merge that reversed or sorted them.
                for (unsigned u = rng() % 4; u > 0; --u)
                {
                    source.Append(CTracked(nKey + static_cast<int>(u)));
                    vecSource.push_back(nKey + static_cast<int>(u));
                }
                const unsigned uPosition = rng() % (uSize + 1);
                // Merge takes the elements over and leaves the source empty. The live count after
                // the step shows that none was lost or left behind as a second copy.
                ASSERT_EQ(resS_OK, vec.Merge(uPosition, source));
                EXPECT_TRUE(source.IsEmpty());
                model.insert(model.begin() + uPosition, vecSource.begin(), vecSource.end());
                break;
            }
            case 5:
            {
                const unsigned uPosition = rng() % (uSize + 1);
                // Allocate opens a gap that already counts towards the size but holds no object
                // yet. The placement new must come before anything reads, moves or destroys that
                // element.
                void* pSlot = vec.Allocate(uPosition);
                ASSERT_NE(nullptr, pSlot);
                new (pSlot) CTracked(nKey);
                model.insert(model.begin() + uPosition, nKey);
                break;
            }
            case 6:
            {
                const unsigned uCapacity = uSize + rng() % 5;
                ASSERT_EQ(resS_OK, vec.ReserveCapacity(uCapacity));
                EXPECT_GE(vec.GetCapacity(), uCapacity);
                const unsigned uReduce = rng() % (uSize + 3);
                const unsigned uBefore = vec.GetCapacity();
                ASSERT_EQ(resS_OK, vec.ReduceCapacity(uReduce));
                // Reducing never cuts below the size and never raises the capacity. With size 5
                // and capacity 8, asking for 2 gives 5 and asking for 7 gives 7.
                EXPECT_EQ(std::min(uBefore, std::max(uReduce, uSize)), vec.GetCapacity());
                break;
            }
            case 7:
            {
                // While locked, growth is refused and changes nothing; room already there is used.
                vec.LockCapacity();
                const unsigned uRoom = vec.GetCapacity() - uSize;
                const CTracked* pFirst = vec.GetData();
                CTracked value(nKey);
                // Asking for one element more than the free room forces growth even when uRoom is
                // 0. Shrinking is refused too, since it could also move the storage.
                EXPECT_EQ(resFE_INVALID_STATE, vec.Insert(0, uRoom + 1, &value));
                EXPECT_EQ(resFE_INVALID_STATE, vec.ReserveCapacity(vec.GetCapacity() + 1));
                EXPECT_EQ(resFE_INVALID_STATE, vec.ReduceCapacity(0));
                EXPECT_EQ(Keys(vec), model);
                if (uRoom != 0)
                {
                    ASSERT_EQ(resS_OK, vec.Insert(uSize, 1, &value));
                    model.push_back(nKey);
                }
                // Elements must stay at the same address while the lock is held. With an empty
                // vector the check compares pFirst with itself and so passes.
                EXPECT_EQ(pFirst, uSize != 0 ? vec.GetData() : pFirst);
                vec.UnlockCapacity();
                break;
            }
            case 8:
                vec.Sort();
                std::sort(model.begin(), model.end());
                break;
            default:
            {
                CVector<CTracked> copy(vec);
                EXPECT_EQ(Keys(copy), model);
                EXPECT_TRUE(copy == vec);
                CVector<CTracked> assigned;
                // The target starts with an element of its own, so the assignment has to dispose
                // of old contents as well as copy new ones.
                assigned.Append(CTracked(-1));
                assigned = copy;
                EXPECT_EQ(Keys(assigned), model);
                break;
            }
            }
            ASSERT_EQ(Keys(vec), model) << "step " << uStep;
            // The temporaries of the step have left their scopes by now, so the only additional
            // live objects must be the elements of vec. A leak or a double destruction shows at
            // the step that caused it.
            ASSERT_EQ(nLiveBefore + static_cast<int>(model.size()), CTracked::Live()) << "step " << uStep;
            ASSERT_GE(vec.GetCapacity(), vec.GetSize());
        }
    }
    // The vector has been destroyed here, so its destructor must have ended the life of each
    // remaining element.
    EXPECT_EQ(nLiveBefore, CTracked::Live());
}

// Sorted search over runs of equal values gives the first of them; insertion goes before them.
TEST(CVectorSorted, SearchGivesFirstEqualAndInsertionGoesBeforeEqualOnes)
{
    std::mt19937 rng(7);
    for (unsigned uRound = 0; uRound < 200; ++uRound)
    {
        const unsigned uSize = rng() % 40;
        std::vector<int> vecValues;
        for (unsigned u = 0; u < uSize; ++u)
        {
            // Up to 39 values drawn from only 0 to 7 give long runs of equal elements, and the
            // probes from -1 to 8 add one value below and one above that range.
            vecValues.push_back(static_cast<int>(rng() % 8));
        }
        std::sort(vecValues.begin(), vecValues.end());
        CVector<CTracked> vec;
        for (int n : vecValues)
        {
            vec.Append(CTracked(n, 0));
        }
        for (int nProbe = -1; nProbe <= 8; ++nProbe)
        {
            const auto it = std::lower_bound(vecValues.begin(), vecValues.end(), nProbe);
            const unsigned uLower = static_cast<unsigned>(it - vecValues.begin());
            const bool bPresent = it != vecValues.end() && *it == nProbe;
            // A missing value gives the size, not the place where it would belong. In {1, 3, 3,
            // 5}, probing 3 gives 1, while probing 4 gives 4 although its lower bound is 3.
            EXPECT_EQ(bPresent ? uLower : uSize, vec.FindSorted(CTracked(nProbe)));

            CVector<CTracked> copy(vec);
            // The inserted element carries id 1 and the existing ones id 0. Comparison looks only
            // at the key, so the id is what shows that the new element landed in front of its
            // equals.
            ASSERT_EQ(resS_OK, copy.InsertSorted(CTracked(nProbe, 1)));
            EXPECT_EQ(1, copy.GetAt(uLower)->Id());
            EXPECT_EQ(nProbe, copy.GetAt(uLower)->Key());

            void* pZone = nullptr;
            CVector<CTracked> other(vec);
            // Unlike InsertSorted, AllocateSorted refuses a value that is already present and
            // leaves the size alone. Otherwise it hands back the raw slot at the sorted position,
            // which must be constructed before the vector is destroyed.
            const QvResult res = other.AllocateSorted(CTracked(nProbe), &pZone);
            if (bPresent)
            {
                EXPECT_EQ(resFE_DUPLICATE, res);
                EXPECT_EQ(uSize, other.GetSize());
            }
            else
            {
                ASSERT_EQ(resS_OK, res);
                ASSERT_EQ(static_cast<void*>(other.GetAt(uLower)), pZone);
                new (pZone) CTracked(nProbe);
            }
        }
    }
}

TEST(CVectorSorted, FindSortedExamples)
{
    CVector<int> vec = MakeIntVector({1, 2, 2, 2, 3});
    EXPECT_EQ(1u, vec.FindSorted(2));
    EXPECT_EQ(5u, vec.FindSorted(4));
    EXPECT_EQ(0u, vec.FindSorted(1));
    CVector<int> single = MakeIntVector({5});
    EXPECT_EQ(0u, single.FindSorted(5));
    // The value 4 would belong at index 0, yet the result is 1, the size. For an empty vector the
    // size is 0, so a result of 0 has to be compared with the size before it is used as an index.
    EXPECT_EQ(1u, single.FindSorted(4));
    CVector<int> empty;
    EXPECT_EQ(0u, empty.FindSorted(4));
}

TEST(CVectorSort, MatchesStdSortOnLargeInputs)
{
    std::mt19937 rng(11);
    // The sizes include the empty and one-element cases. With 300 possible values, the inputs of
    // 1000 and 2000 elements are certain to contain duplicates.
    for (unsigned uSize : {0u, 1u, 2u, 3u, 8u, 50u, 113u, 1000u, 2000u})
    {
        std::vector<int> vecValues;
        for (unsigned u = 0; u < uSize; ++u)
        {
            vecValues.push_back(static_cast<int>(rng() % 300));
        }
        CVector<int> vec = MakeIntVector(vecValues);
        vec.Sort();
        std::sort(vecValues.begin(), vecValues.end());
        EXPECT_EQ(vecValues, VectorValues(vec)) << uSize;
    }
}

TEST(CVectorSort, Examples)
{
    CVector<int> vec = MakeIntVector({2, 1, 3, 1});
    vec.Sort();
    EXPECT_EQ((std::vector<int>{1, 1, 2, 3}), VectorValues(vec));
    CVector<int> unchanged = MakeIntVector({3, 1, 2});
    unchanged.Sort(&NeverAfter, nullptr);
    EXPECT_EQ((std::vector<int>{3, 1, 2}), VectorValues(unchanged));
}

TEST(CVectorCapacity, GrowsToExactlyWhatIsNeeded)
{
    CVector<int> vec;
    ASSERT_EQ(resS_OK, vec.Insert(0, 3, nullptr));
    ASSERT_EQ(resS_OK, vec.Insert(3, 1, nullptr));
    // Inserting 3 and then 1 gives a capacity of exactly 4, without spare room. Callers that
    // append many elements one by one must therefore reserve ahead to avoid repeated reallocation.
    EXPECT_EQ(4u, vec.GetCapacity());
    EXPECT_EQ((std::vector<int>{0, 0, 0, 0}), VectorValues(vec));
    // A request for 0 stops at the size, here 4. Only once the elements are erased can the same
    // request bring the capacity to 0 and the data pointer to null.
    EXPECT_EQ(resS_OK, vec.ReduceCapacity(0));
    EXPECT_EQ(4u, vec.GetCapacity());
    vec.Erase(0, 4);
    EXPECT_EQ(resS_OK, vec.ReduceCapacity(0));
    EXPECT_EQ(0u, vec.GetCapacity());
    EXPECT_EQ(nullptr, vec.GetData());
}

TEST(CVectorCapacity, LockRefusesGrowthAndUnlockOfUnlockedIsChecked)
{
    // The recorder is created first so that it is in place when the unbalanced unlock below raises
    // its assertion.
    CAssertRecorder asserts;
    CVector<int> vec;
    vec.ReserveCapacity(2);
    vec.Append(1);
    vec.LockCapacity();
    // The capacity is 2 with one element stored, so this append fits under the lock and the next
    // one would need growth. Allocate has no result code and reports the same refusal as a null
    // pointer.
    EXPECT_EQ(resS_OK, vec.Append(2));
    EXPECT_EQ(resFE_INVALID_STATE, vec.Append(3));
    EXPECT_EQ(nullptr, vec.Allocate(0));
    EXPECT_EQ((std::vector<int>{1, 2}), VectorValues(vec));
    vec.UnlockCapacity();
    EXPECT_TRUE(asserts.Failures().empty());
    // This unlock has no matching lock. It must record one assertion failure and leave the lock
    // count at 0 instead of wrapping below it.
    vec.UnlockCapacity();
    EXPECT_EQ(0u, vec.GetLockCapacity());
    ASSERT_EQ(1u, asserts.Failures().size());
    EXPECT_EQ("m_uLockCapacity", asserts.Failures()[0]);
}

// One erase call on {0, 1, 2, 3, 4} together with the elements that must remain.
struct SVectorEraseCase
{
    unsigned uFirst;
    unsigned uCount;
    std::vector<int> vecExpected;
};

class CVectorEraseTest : public ::testing::TestWithParam<SVectorEraseCase>
{};

// The cases cover a count past the end, a start equal to the size, a count of 0 and an inner
// range. In the last one, 4 + 0xFFFFFFFF would wrap to 3 in 32 bits, but the erase must still
// remove just the final element.
INSTANTIATE_TEST_SUITE_P(Cases, CVectorEraseTest,
                         ::testing::Values(SVectorEraseCase{2, 100, {0, 1}}, SVectorEraseCase{5, 1, {0, 1, 2, 3, 4}},
                                           SVectorEraseCase{1, 0, {0, 1, 2, 3, 4}}, SVectorEraseCase{1, 2, {0, 3, 4}},
                                           SVectorEraseCase{0, 0xFFFFFFFFu, {}},
                                           SVectorEraseCase{4, 0xFFFFFFFFu, {0, 1, 2, 3}}));

TEST_P(CVectorEraseTest, ErasesClampedRange)
{
    CVector<int> vec = MakeIntVector({0, 1, 2, 3, 4});
    vec.Erase(GetParam().uFirst, GetParam().uCount);
    EXPECT_EQ(GetParam().vecExpected, VectorValues(vec));
}

TEST(CVector, SwapOutOfRangeOrSameIndexDoesNothing)
{
    CVector<int> vec = MakeIntVector({0, 1, 2});
    vec.Swap(1, 1);
    // The bad index is tried on each side, so checking only one of the two arguments would not
    // pass.
    vec.Swap(0, 9);
    vec.Swap(9, 0);
    EXPECT_EQ((std::vector<int>{0, 1, 2}), VectorValues(vec));
    vec.Swap(2, 0);
    EXPECT_EQ((std::vector<int>{2, 1, 0}), VectorValues(vec));
}

TEST(CVector, GetAtIsNullBeyondTheSize)
{
    CVector<int> vec = MakeIntVector({4});
    EXPECT_EQ(4, *vec.GetAt(0));
    EXPECT_EQ(nullptr, vec.GetAt(1));
    EXPECT_EQ(nullptr, vec.GetAt(0xFFFFFFFFu));
}

TEST(CVector, FindUsesGivenOrDefaultComparison)
{
    CVector<CString> vec;
    vec.Append("alpha");
    vec.Append("Beta");
    vec.Append("beta");
    EXPECT_EQ(2u, vec.Find(0, CString("beta")));
    EXPECT_EQ(3u, vec.Find(0, CString("gamma")));
    // A start beyond the end gives the size, 3, and not the start index, so one comparison with
    // GetSize() is enough to detect a failed search.
    EXPECT_EQ(3u, vec.Find(7, CString("alpha")));
    // The comparison returns 0 for a match. With it, "BETA" matches "Beta" at index 1 when
    // searching from 0, and "beta" at index 2 when searching from 2.
    auto caseless = [](const CString& rA, const CString& rB, void*) { return rA.CaseInsCmp(rB.CStr()); };
    EXPECT_EQ(1u, vec.Find(0, CString("BETA"), caseless, nullptr));
    EXPECT_EQ(2u, vec.Find(2, CString("BETA"), caseless, nullptr));
}

TEST(CVector, EqualityComparesElementsNotBytes)
{
    // Equal texts in different buffers are equal strings.
    CVector<CString> vecA;
    CVector<CString> vecB;
    vecA.Append(CString("x") + "y");
    vecB.Append(CString("xy"));
    EXPECT_TRUE(vecA == vecB);
    vecB.Append(CString("z"));
    EXPECT_TRUE(vecA != vecB);
}

TEST(CVector, PlainVectorZeroFillsAndCopiesBytes)
{
    CVector<uint32_t> vec(false, nullptr);
    ASSERT_EQ(resS_OK, vec.Insert(0, 3, nullptr));
    // Joining the values with a bitwise or gives 0 only if all three are 0.
    EXPECT_EQ(0u, vec[0] | vec[1] | vec[2]);
    const uint32_t uValue = 0xA5A5A5A5u;
    // The source is an element of the vector itself, so its value must survive the move. Five
    // zeros result, then uValue goes to the front, and the last insertion copies it to index 2,
    // giving 7 elements with uValue at 0 and 2.
    vec.Insert(1, 2, &vec[0]);
    vec.Insert(0, 1, &uValue);
    vec.Insert(2, 1, &vec[0]);
    CVector<uint32_t> copy(vec);
    ASSERT_EQ(7u, copy.GetSize());
    EXPECT_EQ(uValue, copy[0]);
    EXPECT_EQ(uValue, copy[2]);
    EXPECT_TRUE(copy == vec);
}

TEST(CVector, StorageComesFromTheGivenAllocator)
{
    // The allocator is declared outside the inner scope because it must outlive the vector, which
    // returns its storage on destruction.
    CCountingAllocator allocator;
    {
        CVector<int> vec(&allocator);
        vec.Insert(0, 3, nullptr);
        // A request is never smaller than a pointer, since a block has to be able to hold the link
        // to the next one.
        EXPECT_EQ(3 * sizeof(int) < sizeof(void*) ? sizeof(void*) : 3 * sizeof(int), allocator.m_uLastSize);
        // Growing from 3 to 8 elements takes new storage and releases the old block once, with its
        // former size in bytes as the hint.
        vec.Insert(0, 5, nullptr);
        EXPECT_EQ(1u, allocator.m_uReleaseCalls);
        EXPECT_EQ(3 * sizeof(int), allocator.m_uLastReleaseHint);
        allocator.m_bFail = true;
        // A failed allocation is reported and the vector keeps its 8 elements.
        EXPECT_EQ(resFE_OUT_OF_MEMORY, vec.Insert(0, 1, nullptr));
        EXPECT_EQ(8u, vec.GetSize());
        allocator.m_bFail = false;
    }
    EXPECT_TRUE(allocator.m_setLive.empty());
    EXPECT_EQ(0u, allocator.m_uForeignBlocks);
}

TEST(CSubAllocator, ServesSingleBlocksOnly)
{
    CSubAllocator allocator(64);
    IAllocator::SBlock* pstLast = nullptr;
    // A chain of two blocks is refused, and so is a request for the last block of a chain, even
    // with a count of 1.
    EXPECT_EQ(nullptr, allocator.Allocate(2, 16, nullptr));
    EXPECT_EQ(nullptr, allocator.Allocate(1, 16, &pstLast));
    IAllocator::SBlock* pstBlock = allocator.Allocate(1, 16, nullptr);
    ASSERT_NE(nullptr, pstBlock);
    allocator.Release(pstBlock, 16);
    // Releasing null must be accepted without effect.
    allocator.Release(nullptr, 0);
    CVector<int> vec(&allocator);
    vec.Insert(0, 100, nullptr);
    EXPECT_EQ(100u, vec.GetSize());
}

TEST(CBlockAllocator, ReserveReducePopPush)
{
    CCountingAllocator allocator;
    {
        CBlockAllocator blocks(1, &allocator);
        // A requested block size of 1 is raised to at least the size of a pointer, because a free
        // block stores the link to the next free one.
        EXPECT_GE(blocks.GetBlockSize(), sizeof(void*));
        ASSERT_TRUE(blocks.Reserve(5));
        EXPECT_EQ(5u, blocks.GetBlockCount());
        // The five blocks arrive as one chain from a single allocator call.
        EXPECT_EQ(1u, allocator.m_uAllocateCalls);
        blocks.Reduce(2);
        EXPECT_EQ(2u, blocks.GetBlockCount());
        // The hint here is the number of blocks returned, 5 - 2 = 3, whereas CVector passes a size
        // in bytes.
        EXPECT_EQ(3u, allocator.m_uLastReleaseHint);
        blocks.Reduce(1);
        EXPECT_EQ(1u, blocks.GetBlockCount());
        void* pA = blocks.Pop();
        // The list held one block, which went to pA, so this one has to come fresh from the
        // allocator.
        void* pB = blocks.Pop();
        ASSERT_NE(nullptr, pA);
        ASSERT_NE(nullptr, pB);
        EXPECT_EQ(0u, blocks.GetBlockCount());
        blocks.Push(pA);
        blocks.Push(nullptr);
        blocks.Push(pB);
        EXPECT_EQ(2u, blocks.GetBlockCount());
        // The block pushed last comes out first, and the null pushed in between was ignored. It is
        // pushed back afterwards so that it is returned to the allocator with the rest.
        EXPECT_EQ(pB, blocks.Pop());
        blocks.Push(pB);
        allocator.m_bFail = true;
        EXPECT_FALSE(blocks.Reserve(10));
        EXPECT_EQ(2u, blocks.GetBlockCount());
        allocator.m_bFail = false;
        // A copy takes over the block size and the allocator but none of the free blocks, so no
        // block ends up owned twice.
        CBlockAllocator copy(blocks);
        EXPECT_EQ(0u, copy.GetBlockCount());
        EXPECT_EQ(blocks.GetBlockSize(), copy.GetBlockSize());
        EXPECT_EQ(&allocator, copy.GetAllocator());
    }
    EXPECT_TRUE(allocator.m_setLive.empty());
    EXPECT_EQ(0u, allocator.m_uForeignBlocks);
}

TEST(CBlockAllocator, ReduceKeepsExactCountFromEitherEnd)
{
    // With 6 blocks reserved, keeping 0 empties the list, 6 removes nothing, and 7 asks for more
    // than there is and must not add a block.
    for (unsigned uKeep = 0; uKeep <= 7; ++uKeep)
    {
        CBlockAllocator blocks(32, nullptr);
        ASSERT_TRUE(blocks.Reserve(6));
        blocks.Reduce(uKeep);
        EXPECT_EQ(std::min(uKeep, 6u), blocks.GetBlockCount());
        // The list stays walkable: every remaining block can be taken and a new one follows.
        const unsigned uRemaining = blocks.GetBlockCount();
        for (unsigned u = 0; u <= uRemaining; ++u)
        {
            void* p = blocks.Pop();
            ASSERT_NE(nullptr, p);
            // A popped block belongs to the caller. With a null allocator given, the blocks must
            // come from malloc for this call to be valid.
            std::free(p);
        }
    }
}
}  // namespace
