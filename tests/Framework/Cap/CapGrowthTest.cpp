#include <gtest/gtest.h>

#include <vector>

#include "Framework/Cap/CBlob.h"
#include "Framework/Cap/CVector.h"
#include "Framework/Cap/CapGrowth.h"
#include "Framework/Cap/CapTestSupport.h"

namespace
{
// Appending one by one reallocates only when the capacity doubles: a few dozen times for a
// million elements, where exact growth would reallocate at every append.
TEST(CapGrowth, AppendsOneByOneReallocateOnlyWhenTheCapacityDoubles)
{
    CVector<int> vec;
    unsigned uReallocations = 0;
    unsigned uCapacity = vec.GetCapacity();
    for (int n = 0; n < 1000000; ++n)
    {
        ASSERT_EQ(resS_OK, QvCapAppendGrowing(vec, n));
        if (vec.GetCapacity() != uCapacity)
        {
            ASSERT_GE(vec.GetCapacity(), 2 * uCapacity);
            uCapacity = vec.GetCapacity();
            ++uReallocations;
        }
    }
    EXPECT_LE(uReallocations, 20u);
    ASSERT_EQ(1000000u, vec.GetSize());
    EXPECT_EQ(999999, vec[999999]);

    CBlob blob;
    ASSERT_EQ(resS_OK, QvCapReserveGrowing(blob, 3));
    EXPECT_EQ(8u, blob.GetCapacity());
    ASSERT_EQ(resS_OK, blob.Append(reinterpret_cast<const unsigned char*>("abcdefgh"), 8));
    ASSERT_EQ(resS_OK, QvCapReserveGrowing(blob, 100));
    EXPECT_EQ(108u, blob.GetCapacity());
    ASSERT_EQ(resS_OK, QvCapReserveGrowing(blob, 1));
    EXPECT_EQ(108u, blob.GetCapacity());
}

// An element of the vector itself is copied before the storage it lives in moves.
TEST(CapGrowth, AVectorsOwnElementIsAppendedIntact)
{
    CVector<CTracked> vec;
    for (int n = 0; n < 8; ++n)
    {
        ASSERT_EQ(resS_OK, QvCapAppendGrowing(vec, CTracked(n)));
    }
    ASSERT_EQ(8u, vec.GetCapacity());
    ASSERT_EQ(resS_OK, QvCapAppendGrowing(vec, vec[3]));
    ASSERT_EQ(9u, vec.GetSize());
    EXPECT_EQ(3, vec[8].Key());
    EXPECT_EQ(7, vec[7].Key());
}
}  // namespace
