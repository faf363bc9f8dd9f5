/*
 * Checks that the initializer counts its calls and undoes its work completely. Two Initialize
 * calls start the core components once, and only the second Finalize removes the trace nodes and
 * returns the counts to zero. The other test makes each row fail in turn through a hook and
 * expects nothing to remain.
 */
#include <gtest/gtest.h>

#include "Framework/Basic/QvTrace.h"
#include "Sce/Startup/CSceCoreComponentsInitializer.h"
#include "Sce/Startup/CSceUaSspInitializer.h"

namespace
{
TEST(CSceUaSspInitializer, StartsTheCoreComponentsAndRegistersItsTraceNodesUndoneByTheLastFinalize)
{
    ASSERT_EQ(resS_OK, CSceUaSspInitializer::Initialize());
    ASSERT_EQ(resS_OK, CSceUaSspInitializer::Initialize());
    EXPECT_EQ(1u, CSceCoreComponentsInitializer::GetInitCount());
    EXPECT_EQ(CSceUaSspInitializer::uMODULE_COUNT + 2, CSceUaSspInitializer::GetNumSuccessfulInitialize());
    for (const char* pszNode : {"/Sce/UaSsp/Call/Ecom", "/Sce/UaSsp/Mwi/Ecom", "/Sce/UaSsp/Registration/Ecom",
                                "/Sce/UaSsp/Registration/RegEvent"})
    {
        EXPECT_NE(nullptr, QvTraceFindNode(pszNode)) << pszNode;
    }
    CSceUaSspInitializer::Finalize();
    EXPECT_NE(nullptr, QvTraceFindNode("/Sce/UaSsp")) << "the first Finalize only counts down";
    CSceUaSspInitializer::Finalize();
    EXPECT_EQ(nullptr, QvTraceFindNode("/Sce/UaSsp"));
    EXPECT_EQ(0u, CSceCoreComponentsInitializer::GetInitCount());
    EXPECT_EQ(0u, CSceUaSspInitializer::GetNumSuccessfulInitialize());
}

TEST(CSceUaSspInitializer, AFailingRowUndoesEverythingBeforeIt)
{
    for (unsigned uRow = 0; uRow < CSceUaSspInitializer::uMODULE_COUNT; ++uRow)
    {
        // Being static, it can be read by the lambda without a capture.
        static unsigned s_uFailing = 0;
        s_uFailing = uRow;
        CSceUaSspInitializer::SetRowHookForTest([](unsigned u) { return u == s_uFailing ? resFE_FAIL : resS_OK; });
        EXPECT_EQ(resFE_FAIL, CSceUaSspInitializer::Initialize()) << uRow;
        // Zero counts also let the next row start from the beginning.
        EXPECT_EQ(0u, CSceUaSspInitializer::GetInitCount());
        EXPECT_EQ(0u, CSceCoreComponentsInitializer::GetInitCount());
        EXPECT_EQ(nullptr, QvTraceFindNode("/Sce/UaSsp"));
    }
    // The hook is set on the class, so it would outlive this test and affect later Initialize
    // calls.
    CSceUaSspInitializer::SetRowHookForTest(nullptr);
}
}  // namespace
