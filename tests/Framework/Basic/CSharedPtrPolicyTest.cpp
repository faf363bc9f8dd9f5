#include <gtest/gtest.h>

#include <type_traits>
#include <utility>

#include "Framework/Basic/CSharedPtr.h"

namespace
{

// Every family's pair on one object, each with its own count, so a holder that calls the wrong
// family shows up as a count that moved where it should not.
struct SCounted
{
    int ifRefs = 0, rcsRefs = 0, selfRefs = 0, refs = 0, packetRefs = 0;
    void AddIfRef() { ++ifRefs; }
    void ReleaseIfRef() { --ifRefs; }
    void AddRcsRef() { ++rcsRefs; }
    void ReleaseRcsRef() { --rcsRefs; }
    void AddSelfRef() { ++selfRefs; }
    void ReleaseSelfRef() { --selfRefs; }
    void AddRef() { ++refs; }
    void ReleaseRef() { --refs; }
    void Release() { --packetRefs; }
};

template <class P>
struct SFamily;
template <>
struct SFamily<SIfRefPolicy>
{
    static constexpr int SCounted::*count = &SCounted::ifRefs;
};
template <>
struct SFamily<SRcsRefPolicy>
{
    static constexpr int SCounted::*count = &SCounted::rcsRefs;
};
template <>
struct SFamily<SSelfRefPolicy>
{
    static constexpr int SCounted::*count = &SCounted::selfRefs;
};
template <>
struct SFamily<SRefPolicy>
{
    static constexpr int SCounted::*count = &SCounted::refs;
};

// The packet family adds through AddRef and drops through Release: its count is their sum.
int PacketCount(const SCounted& r)
{
    return r.refs + r.packetRefs;
}

template <class P>
int Count(const SCounted& r)
{
    return r.*SFamily<P>::count;
}
template <>
int Count<SRefReleasePolicy>(const SCounted& r)
{
    return PacketCount(r);
}

// The counts of every family but P.
template <class P>
int Others(const SCounted& r)
{
    const int all = r.ifRefs + r.rcsRefs + r.selfRefs + r.refs + r.packetRefs;
    if constexpr (std::is_same_v<P, SRefReleasePolicy>)
    {
        return all - r.refs - r.packetRefs;
    }
    else
    {
        return all - Count<P>(r);
    }
}

template <class P>
class CSharedPtrPolicyTest : public ::testing::Test
{
protected:
    using Ptr = CSharedPtr<SCounted, P>;
    SCounted m_a, m_b;
    void TearDown() override
    {
        EXPECT_EQ(0, Others<P>(m_a));
        EXPECT_EQ(0, Others<P>(m_b));
    }
};

using Policies = ::testing::Types<SIfRefPolicy, SRcsRefPolicy, SSelfRefPolicy, SRefPolicy, SRefReleasePolicy>;
TYPED_TEST_SUITE(CSharedPtrPolicyTest, Policies);

TYPED_TEST(CSharedPtrPolicyTest, HoldingAddsOnceAndLeavingTheScopeReleasesOnce)
{
    {
        typename TestFixture::Ptr sp(&this->m_a);
        EXPECT_EQ(1, Count<TypeParam>(this->m_a));
        typename TestFixture::Ptr spCopy(sp);
        EXPECT_EQ(2, Count<TypeParam>(this->m_a));
    }
    EXPECT_EQ(0, Count<TypeParam>(this->m_a));
}

TYPED_TEST(CSharedPtrPolicyTest, MovingHandsTheReferenceOverWithoutCounting)
{
    typename TestFixture::Ptr sp(&this->m_a);
    typename TestFixture::Ptr spMoved(std::move(sp));
    EXPECT_EQ(1, Count<TypeParam>(this->m_a));
    EXPECT_EQ(nullptr, sp.Get());
    typename TestFixture::Ptr spOther(&this->m_b);
    // The target's old reference is dropped; the moved one is not counted again.
    spOther = std::move(spMoved);
    EXPECT_EQ(1, Count<TypeParam>(this->m_a));
    EXPECT_EQ(0, Count<TypeParam>(this->m_b));
    spOther.Reset(nullptr);
    EXPECT_EQ(0, Count<TypeParam>(this->m_a));
}

TYPED_TEST(CSharedPtrPolicyTest, ResetAddsTheNewBeforeReleasingTheOld)
{
    typename TestFixture::Ptr sp(&this->m_a);
    sp.Reset(&this->m_a);
    EXPECT_EQ(1, Count<TypeParam>(this->m_a));
    sp.Reset(&this->m_b);
    EXPECT_EQ(0, Count<TypeParam>(this->m_a));
    EXPECT_EQ(1, Count<TypeParam>(this->m_b));
    sp.Reset(nullptr);
    EXPECT_EQ(0, Count<TypeParam>(this->m_b));
}

TYPED_TEST(CSharedPtrPolicyTest, AdoptSharedAdoptsWithoutAddingAndDetachGivesUpWithoutReleasing)
{
    {
        typename TestFixture::Ptr sp;
        TypeParam::Add(&this->m_a);  // the caller's own reference, handed over
        sp = AdoptShared<TypeParam>(&this->m_a);
        EXPECT_EQ(1, Count<TypeParam>(this->m_a));
    }
    EXPECT_EQ(0, Count<TypeParam>(this->m_a));
    TypeParam::Add(&this->m_a);
    {
        const auto spAdopted = AdoptShared<TypeParam>(&this->m_a);
        EXPECT_EQ(1, Count<TypeParam>(this->m_a));
        EXPECT_EQ(&this->m_a, &*spAdopted);
    }
    EXPECT_EQ(0, Count<TypeParam>(this->m_a));
    typename TestFixture::Ptr sp(&this->m_b);
    SCounted* pB = sp.Detach();
    EXPECT_EQ(1, Count<TypeParam>(this->m_b));
    TypeParam::Release(pB);
}

}  // namespace
