/*
 * Checks how CMspInitializer brings its table of modules up and down: in order, counted across
 * nested calls, and undone in reverse. The fixture swaps in a table of seven recording rows, whose
 * functions write to a shared log that the tests compare with the expected sequence. A separate
 * test runs without that table and follows the configuration objects through the component
 * factory. The initializer's state is static, so each test has to balance its successful starts
 * before the next one runs.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Framework/Basic/QvTrace.h"
#include "Framework/ECom/EComFactory.h"
#include "Framework/Startup/CFrameworkInitializer.h"
#include "Rtp/MteiContract/CSceCoreConfigStandIn.h"
#include "Sce/SceCommon/CSceConfigStandIns.h"
#include "Sce/SceMsp/CMspConfig.h"
#include "Sce/SceMsp/CMspUserConfig.h"
#include "Sce/Startup/CMspInitializer.h"

namespace
{
// At namespace scope because the table holds plain function pointers, which cannot carry a
// reference to the fixture.
std::vector<std::string> gs_vecCalls;
QvResult gs_resRow3 = resS_OK;

// Each N gives a function of its own, so a row can be recognised by its number in the log. The
// call is logged before the result is chosen, so a failing row 3 still leaves "init 3".
template <int N>
QvResult Init()
{
    gs_vecCalls.push_back("init " + std::to_string(N));
    return N == 3 ? gs_resRow3 : resS_OK;
}

template <int N>
void Fini()
{
    gs_vecCalls.push_back("fini " + std::to_string(N));
}

// The position in the table equals the number each row logs, which lets the expected sequences be
// read as table order. The length is passed separately in SetUp() and must follow any change here.
const CMspInitializer::SModule gs_astTABLE[] = {
    {&Init<0>, &Fini<0>, "zero"},  {&Init<1>, &Fini<1>, "one"},  {&Init<2>, &Fini<2>, "two"},
    {&Init<3>, &Fini<3>, "three"}, {&Init<4>, &Fini<4>, "four"}, {&Init<5>, &Fini<5>, "five"},
    {&Init<6>, &Fini<6>, "six"},
};

class CMspInitializerTable : public testing::Test
{
protected:
    void SetUp() override
    {
        // Tracing needs the framework below the recorded rows.
        ASSERT_EQ(resS_OK, CFrameworkInitializer::Initialize());
        QvTraceSetNewOutputHandler(nullptr);
        // The log and the result of row 3 outlive a test, so both are reset before each one.
        gs_vecCalls.clear();
        gs_resRow3 = resS_OK;
        CMspInitializer::SetModuleTableForTest(gs_astTABLE, 7);
    }
    void TearDown() override
    {
        // Takes the recording rows out again, so that a test outside this fixture does not run
        // them.
        CMspInitializer::SetModuleTableForTest(nullptr, 0);
        CFrameworkInitializer::Finalize();
    }
};

// Row 3 fails after rows 0 to 2 succeeded: those three are undone as 2, 1, 0. Row 3 itself gets no
// "fini 3", since it never came up, and rows 4 to 6 are not reached.
TEST_F(CMspInitializerTable, AFailingRowUndoesTheRowsBeforeItInReverseOrder)
{
    gs_resRow3 = resFE_OUT_OF_MEMORY;
    EXPECT_EQ(resFE_OUT_OF_MEMORY, CMspInitializer::Initialize());
    const std::vector<std::string> vecExpected = {"init 0", "init 1", "init 2", "init 3", "fini 2", "fini 1", "fini 0"};
    EXPECT_EQ(vecExpected, gs_vecCalls);
    EXPECT_EQ(0u, CMspInitializer::GetInitCount());
    EXPECT_EQ(0u, CMspInitializer::GetModulesInitCount());
    EXPECT_EQ(nullptr, QvTraceFindNode("/Sce/Msp"));

    // A later start begins again from row 0.
    gs_vecCalls.clear();
    gs_resRow3 = resS_OK;
    EXPECT_EQ(resS_OK, CMspInitializer::Initialize());
    EXPECT_EQ(7u, gs_vecCalls.size());
    EXPECT_EQ("init 0", gs_vecCalls.front());
    // Balances the successful start; the fixture's TearDown() does not, and a count left at 1
    // would make the next test's first start a nested one.
    CMspInitializer::Finalize();
}

// Two starts take the count to 2 while the rows run once, so the first finalize only lowers it to
// 1 and the second undoes the rows.
TEST_F(CMspInitializerTable, NestedCallsOnlyCountAndTheLastFinalizeUndoesEveryRowOnce)
{
    ASSERT_EQ(resS_OK, CMspInitializer::Initialize());
    ASSERT_EQ(resS_OK, CMspInitializer::Initialize());
    EXPECT_EQ(7u, gs_vecCalls.size()) << "the second start runs no row";
    EXPECT_EQ(7u, CMspInitializer::GetModulesInitCount());
    for (const char* pszNode : {"/Sce/Msp/Media/Audio", "/Sce/Msp/Media/Video", "/Sce/Msp/Media/Generic"})
    {
        EXPECT_NE(nullptr, QvTraceFindNode(pszNode)) << pszNode;
    }
    EXPECT_NE(nullptr, QvTraceFindNode("/Sce/Msp/Media/Audio"));
    EXPECT_NE(nullptr, QvTraceFindNode("/Sce/Msp/UserConfig"));

    gs_vecCalls.clear();
    // One start is still outstanding, so no row may be undone and the trace nodes must remain.
    CMspInitializer::Finalize();
    EXPECT_TRUE(gs_vecCalls.empty());
    EXPECT_NE(nullptr, QvTraceFindNode("/Sce/Msp"));

    CMspInitializer::Finalize();
    const std::vector<std::string> vecExpected = {"fini 6", "fini 5", "fini 4", "fini 3", "fini 2", "fini 1", "fini 0"};
    EXPECT_EQ(vecExpected, gs_vecCalls);
    EXPECT_EQ(nullptr, QvTraceFindNode("/Sce/Msp"));

    gs_vecCalls.clear();
    // One call more than there were starts: the count must not drop below zero, nor the rows be
    // undone twice.
    CMspInitializer::Finalize();
    EXPECT_TRUE(gs_vecCalls.empty()) << "a finalisation without a start does nothing";
}

TEST(CMspInitializer, RegistersTheConfigurationsWithTheEnginesGlobalAndUserConfigurations)
{
    ASSERT_EQ(resS_OK, CFrameworkInitializer::Initialize());
    QvTraceSetNewOutputHandler(nullptr);
    ASSERT_EQ(resS_OK, CSceCoreConfigStandIn::Initialize());
    ASSERT_EQ(resS_OK, CSceGlobalConfig::Initialize());

    // Without a global configuration the proxy cannot start, and nothing stays registered.
    EXPECT_TRUE(QV_FAILED(CMspInitializer::Initialize()));
    // The failed start must leave the count at 0, or the start below would not begin from the
    // first module.
    EXPECT_EQ(0u, CMspInitializer::GetModulesInitCount());

    ISceGlobalConfig* pGlobal = nullptr;
    ASSERT_EQ(resS_OK, CreateEComInstance(&CLSID_CSceGlobalConfig, nullptr, &IID_ISceGlobalConfig,
                                          reinterpret_cast<void**>(&pGlobal)));
    // Has to precede the start, which failed above for lack of it.
    SceSetGlobalConfig(pGlobal);
    ASSERT_EQ(resS_OK, CMspInitializer::Initialize());

    IMspConfig* pMspConfig = nullptr;
    ASSERT_EQ(resS_OK, pGlobal->QueryIf(&IID_IMspConfig, reinterpret_cast<void**>(&pMspConfig)));
    EXPECT_TRUE(pMspConfig->GetSdpOriginAddress().IsEmpty());
    // Written through one interface pointer and read back through a second, queried separately;
    // the value is visible there only if both lead to the same object.
    pMspConfig->SetSdpOriginAddress(CString("proxy.example.com"));
    IMspConfig* pAgain = nullptr;
    ASSERT_EQ(resS_OK, pGlobal->QueryIf(&IID_IMspConfig, reinterpret_cast<void**>(&pAgain)));
    EXPECT_EQ(CString("proxy.example.com"), pAgain->GetSdpOriginAddress()) << "one object for the process";
    pAgain->ReleaseIfRef();
    pMspConfig->ReleaseIfRef();

    // Created after the start and held only by its base interface, so the message-proxy settings
    // must be reachable by query from a plain user configuration.
    IEComUnknown* pUser = nullptr;
    ASSERT_EQ(resS_OK,
              CreateEComInstance(&CLSID_CSceUserConfig, nullptr, &IID_IEComUnknown, reinterpret_cast<void**>(&pUser)));
    IMspUserConfig* pUserConfig = nullptr;
    ASSERT_EQ(resS_OK, pUser->QueryIf(&IID_IMspUserConfig, reinterpret_cast<void**>(&pUserConfig)));
    EXPECT_FALSE(pUserConfig->IsSendrecvOnLocalResumeForced());
    pUserConfig->ForceSendrecvOnLocalResume(true);
    EXPECT_TRUE(pUserConfig->IsSendrecvOnLocalResumeForced());
    pUserConfig->ReleaseIfRef();
    pUser->ReleaseIfRef();

    EXPECT_EQ(7u, CMspInitializer::GetModulesInitCount());
    for (const char* pszNode : {"/Sce/Msp/Media/Audio", "/Sce/Msp/Media/Video", "/Sce/Msp/Media/Generic"})
    {
        EXPECT_NE(nullptr, QvTraceFindNode(pszNode)) << pszNode;
    }
    CMspInitializer::Finalize();
    EXPECT_EQ(0u, CMspInitializer::GetModulesInitCount());
    // With the modules down, the class can no longer be created by its identifier, so there is
    // nothing to release here.
    IMspConfig* pGone = nullptr;
    EXPECT_TRUE(
        QV_FAILED(CreateEComInstance(&CLSID_CMspConfig, nullptr, &IID_IMspConfig, reinterpret_cast<void**>(&pGone))));

    // Clears the global pointer before this test gives up its own reference, then finalizes the
    // modules in the reverse of their starting order.
    SceSetGlobalConfig(nullptr);
    pGlobal->ReleaseIfRef();
    CSceGlobalConfig::Finalize();
    CSceCoreConfigStandIn::Finalize();
    CFrameworkInitializer::Finalize();
}
}  // namespace
