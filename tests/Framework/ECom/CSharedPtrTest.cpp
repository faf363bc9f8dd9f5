#include "Framework/Basic/CSharedPtr.h"

#include <gtest/gtest.h>

#include <utility>

#include "EComTestComponents.h"

namespace
{
class CSharedPtrTest : public CEComTest
{
protected:
    static unsigned CountOf(ITestPing* pPing) { return static_cast<CTestComponent*>(pPing)->GetReferenceCount(); }
};

TEST_F(CSharedPtrTest, HoldsOneReferenceAndReleasesItWhenDestroyed)
{
    ITestPing* pPing = Create<ITestPing>(CLSID_CTestComponent, IID_ITestPing);
    {
        CSharedPtr<ITestPing> spPing(pPing);
        EXPECT_EQ(2u, CountOf(pPing));
        EXPECT_EQ(1, spPing->Ping());

        CSharedPtr<ITestPing> spCopy(spPing);
        EXPECT_EQ(3u, CountOf(pPing));
        CSharedPtr<ITestPing> spMoved(std::move(spCopy));
        EXPECT_EQ(3u, CountOf(pPing));
        EXPECT_FALSE(spCopy);
    }
    EXPECT_EQ(1u, CountOf(pPing));
    pPing->ReleaseIfRef();
    EXPECT_EQ(1, SLifeLog::Get().nDestroyed.load());
}

TEST_F(CSharedPtrTest, ResetToTheHeldObjectKeepsItAndItsCount)
{
    CSharedPtr<ITestPing> spPing = AdoptShared(Create<ITestPing>(CLSID_CTestComponent, IID_ITestPing));
    ITestPing* pPing = spPing.Get();
    ASSERT_NE(nullptr, pPing);
    EXPECT_EQ(1u, CountOf(pPing));

    // The only reference is the holder's: releasing before adding would destroy the object.
    spPing.Reset(spPing.Get());
    EXPECT_EQ(0, SLifeLog::Get().nDestroyed.load());
    EXPECT_EQ(1u, CountOf(pPing));

    spPing = spPing;
    EXPECT_EQ(1u, CountOf(pPing));

    spPing.Reset(nullptr);
    EXPECT_EQ(1, SLifeLog::Get().nDestroyed.load());
    EXPECT_FALSE(spPing);
}

TEST_F(CSharedPtrTest, ResetMovesTheReferenceToTheNewObject)
{
    ITestPing* pFirst = Create<ITestPing>(CLSID_CTestComponent, IID_ITestPing);
    ITestPing* pSecond = Create<ITestPing>(CLSID_CTestComponent, IID_ITestPing);
    CSharedPtr<ITestPing> spPing(pFirst);
    spPing.Reset(pSecond);
    EXPECT_EQ(1u, CountOf(pFirst));
    EXPECT_EQ(2u, CountOf(pSecond));

    ITestPing* pDetached = spPing.Detach();
    EXPECT_EQ(pSecond, pDetached);
    EXPECT_EQ(2u, CountOf(pSecond));
    pDetached->ReleaseIfRef();
    pSecond->ReleaseIfRef();
    pFirst->ReleaseIfRef();
}

// A query fills the holder through Receive: the reference it hands over is the holder's, and
// the one held before goes.
TEST_F(CSharedPtrTest, ReceiveTakesTheQueriedReferenceAndDropsTheOldOne)
{
    ITestPing* pFirst = Create<ITestPing>(CLSID_CTestComponent, IID_ITestPing);
    ITestPing* pSecond = Create<ITestPing>(CLSID_CTestComponent, IID_ITestPing);
    CSharedPtr<ITestPing> spPing(pFirst);
    EXPECT_TRUE(spPing != nullptr);
    ASSERT_EQ(resS_OK, pSecond->QueryIf(&IID_ITestPing, spPing.Receive()));
    EXPECT_EQ(1u, CountOf(pFirst));
    EXPECT_EQ(2u, CountOf(pSecond));
    EXPECT_EQ(pSecond, spPing.Get());
    spPing.Reset(nullptr);
    EXPECT_TRUE(spPing == nullptr);
    EXPECT_EQ(1u, CountOf(pSecond));
    pSecond->ReleaseIfRef();
    pFirst->ReleaseIfRef();
    EXPECT_EQ(2, SLifeLog::Get().nDestroyed.load());
}

TEST_F(CSharedPtrTest, ArrowOnAnEmptyHolderFailsTheCheck)
{
    CSharedPtr<ITestPing> spEmpty;
    EXPECT_EQ(nullptr, spEmpty.operator->());
    EXPECT_EQ(std::vector<std::string>{"m_pObject != __null"}, m_asserts.Failures());
}
}  // namespace
