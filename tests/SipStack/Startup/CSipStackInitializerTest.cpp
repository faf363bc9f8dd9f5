/*
 * Checks how the SIP stack's module table is started and undone: the row order, nested starts, the
 * reverse unwinding after a failing row, and the trace nodes and component classes that come and
 * go with it. The fixture holds the framework once and installs a hook through which the tests
 * make a chosen row fail and record which rows are undone. Captured trace lines give a second view
 * of the same run, as module names in the order printed. The hook's two variables are shared by
 * the tests, so the fixture resets them before each one, and a test must balance its successful
 * starts before it ends.
 */
#include "SipStack/Startup/CSipStackInitializer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Framework/Basic/QvTrace.h"
#include "Framework/ECom/EComFactory.h"
#include "Framework/Startup/CFrameworkInitializer.h"
#include "SipStack/SipCore/CSipContext.h"
#include "SipStack/SipCore/ISipContext.h"
#include "SipStack/SipCore/ISipCoreConfig.h"
#include "support/TraceLines.h"

namespace
{
// The index is the row number that the hook receives and that the tests use, so the order matters
// as much as the names. If uMODULE_COUNT grows without a new name here, the last entries become
// null and the name comparison fails; with too many names the array does not compile.
const char* const g_apszROWS[CSipStackInitializer::uMODULE_COUNT] = {"Framework",
                                                                     "CSipAsyncSocketFactoryConfigurationMgr",
                                                                     "CHeaderDefinition",
                                                                     "CSipHeader",
                                                                     "CSipClientSocket",
                                                                     "CSipConnectionSvc",
                                                                     "CSipPacket",
                                                                     "CSipParserSvc",
                                                                     "CSipServerSocket",
                                                                     "CSipTlsContextFactory",
                                                                     "CSipTransportMgr",
                                                                     "CSipServerInviteTransaction",
                                                                     "CSipTransaction",
                                                                     "CSipContext",
                                                                     "CSipCoreConfig",
                                                                     "CSipEntity",
                                                                     "CSipRequestContext",
                                                                     "CServerLocator",
                                                                     "CSipConnectionBlacklistSvc",
                                                                     "CSipCoreOutputControllingSvc",
                                                                     "CSipPersistentConnectionList",
                                                                     "CSipPersistentConnectionSvc",
                                                                     "CSipServerLocationSvc",
                                                                     "CSipSymmetricUdpSvc",
                                                                     "CSipStatisticsSvc",
                                                                     "CSipStatisticsContainer",
                                                                     "CSipDigestClientAuthSvc",
                                                                     "CSipGenericSvc",
                                                                     "CSipGenericReqCtxCoreSvc",
                                                                     "CSipGlareSvc",
                                                                     "CSipNotifierSvc",
                                                                     "CSipPrivacySvc",
                                                                     "CSipRedirectionSvc",
                                                                     "CSipRefereeSvc",
                                                                     "CSipReferrerSvc",
                                                                     "CSipRegistrationSvc",
                                                                     "CSipPublishSvc",
                                                                     "CSipReliableProvisionalResponseSvc",
                                                                     "CSipReplacesSvc",
                                                                     "CSipSessionSvc",
                                                                     "CSipSessionTransactionUacBye",
                                                                     "CSipSessionTransactionUacInvite",
                                                                     "CSipSessionTransactionUasBye",
                                                                     "CSipSessionTransactionUasInvite",
                                                                     "CSipSessionTimerSvc",
                                                                     "CSipSubscriberSvc",
                                                                     "CSipTransferSvc07",
                                                                     "CSipUaAssertedIdentitySvc",
                                                                     "CSipUpdateSvc",
                                                                     "CSipUserAgentSvc",
                                                                     "CSipDestinationSelectionSvc",
                                                                     "CSipViaManagementSvc"};

// All ones matches no row index, so by default the hook lets the whole table succeed.
unsigned gs_uFailingRow = ~0u;
// Row numbers in the order in which the hook was told of their undoing.
std::vector<unsigned> gs_vecFinalized;

// Called for both directions. Failure is injected only while initializing; the undoing of a row is
// just recorded and reports success, so gs_uFailingRow has no effect on the way down.
QvResult RowHook(unsigned uRow, bool bInitialize)
{
    if (!bInitialize)
    {
        gs_vecFinalized.push_back(uRow);
        return resS_OK;
    }
    return uRow == gs_uFailingRow ? resFE_OUT_OF_MEMORY : resS_OK;
}

// The module names of the initializer's lines that contain the text, in order.
std::vector<std::string> ModulesTraced(const char* pszVerb)
{
    std::vector<std::string> vec;
    // The opening quote is part of the key, so the module name starts right after the match.
    const std::string strKey = std::string(pszVerb) + " module: \"";
    for (const std::string& rLine : test_support::CTraceLines::Instance().Lines())
    {
        const size_t uPos = rLine.find(strKey);
        // The class name is required as well, so that a line from elsewhere with the same wording
        // is not counted as a row of this table.
        if (rLine.find("CSipStackInitializer") != std::string::npos && uPos != std::string::npos)
        {
            const size_t uStart = uPos + strKey.size();
            // Takes the text up to the closing quote: from Initializing module: "CSipPacket" it
            // yields CSipPacket. Without a closing quote, find gives npos and substr stops at the
            // end of the line.
            vec.push_back(rLine.substr(uStart, rLine.find('"', uStart) - uStart));
        }
    }
    return vec;
}

// Probes the registration by really creating a context, and gives the instance back at once so
// that the probe keeps nothing alive across a later Finalize.
bool ContextClassRegistered()
{
    ISipContext* pContext = nullptr;
    if (QV_FAILED(
            CreateEComInstance(&CLSID_CSipContext, nullptr, &IID_ISipContext, reinterpret_cast<void**>(&pContext))))
    {
        return false;
    }
    pContext->ReleaseIfRef();
    return true;
}

// The framework is held around each test so that the trace output survives the stack's rows.
class CSipStackInitializerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // This is the first of the framework's two holds during a test; the stack's row 0 adds the
        // second. The counts of 1 and 2 expected below rest on it.
        ASSERT_EQ(resS_OK, CFrameworkInitializer::Initialize());
        QvTraceSetNewOutputHandler(&test_support::CTraceLines::Handler);
        // The line store is one shared instance, so lines left by an earlier test would otherwise
        // add to the counts.
        test_support::CTraceLines::Instance().Clear();
        ASSERT_TRUE(QvTraceEnableNode("/Framework", false));
        gs_uFailingRow = ~0u;
        gs_vecFinalized.clear();
        CSipStackInitializer::SetRowHookForTest(&RowHook);
    }
    void TearDown() override
    {
        CSipStackInitializer::SetRowHookForTest(nullptr);
        // A start left unbalanced would turn the next test's first Initialize into a nested one
        // that runs no rows, so it is reported here, in the test that caused it.
        EXPECT_EQ(0u, CSipStackInitializer::GetInitCount());
        // The handler is detached while the framework still stands, the reverse of the order in
        // SetUp.
        QvTraceSetNewOutputHandler(nullptr);
        CFrameworkInitializer::Finalize();
    }
};

// Reads the table without starting the stack, so a misplaced or half-filled row shows up here by
// its index.
TEST_F(CSipStackInitializerTest, TableHoldsEveryRowInOrderWithAName)
{
    const CSipStackInitializer::SModule* pastModules = CSipStackInitializer::GetModules();
    for (unsigned i = 0; i < CSipStackInitializer::uMODULE_COUNT; ++i)
    {
        ASSERT_NE(nullptr, pastModules[i].m_pszName) << i;
        EXPECT_STREQ(g_apszROWS[i], pastModules[i].m_pszName) << i;
        EXPECT_NE(nullptr, pastModules[i].m_pfnInitialize) << i;
    }
    // Rows whose classes keep nothing to undo.
    for (unsigned uRow : {3u, 5u, 8u, 10u, 15u, 17u, 20u})
    {
        // These numbers follow the order of g_apszROWS, for instance 3 is CSipHeader and 20 is
        // CSipPersistentConnectionList, so a row inserted earlier shifts them. A null finalizer is
        // allowed, while a null initializer is not.
        EXPECT_EQ(nullptr, pastModules[uRow].m_pfnFinalize) << g_apszROWS[uRow];
    }
}

// Two starts and two finalizes: the rows run in the first start and are undone in the second
// finalize, and the two calls between change nothing but the count.
TEST_F(CSipStackInitializerTest, NestedCallsOnlyCountAndTheLastFinalizeUndoesEveryRowInReverse)
{
    // A surplus call must not disturb the count either, or the Initialize below would not act as
    // the first start.
    CSipStackInitializer::Finalize();  // without a start: nothing
    EXPECT_TRUE(gs_vecFinalized.empty());

    ASSERT_EQ(resS_OK, CSipStackInitializer::Initialize());
    EXPECT_EQ(CSipStackInitializer::uMODULE_COUNT, CSipStackInitializer::GetModulesInitCount());
    EXPECT_EQ(2u, CFrameworkInitializer::GetInitializationCount()) << "the framework row nests";
    ASSERT_EQ(resS_OK, CSipStackInitializer::Initialize());
    // The expected figure is one below the row count: 51 lines for the 52 names listed above. Had
    // the second start run the rows again, about twice as many would be found.
    EXPECT_EQ(CSipStackInitializer::uMODULE_COUNT - 1, ModulesTraced("Initializing").size())
        << "the second start runs no row";
    EXPECT_TRUE(ContextClassRegistered());
    // A sample of deep paths that touches all seven module nodes, so a module whose nodes were not
    // linked in is caught by its path.
    for (const char* pszPath :
         {"/SipStack/SipCore/CSipCoreConfig/FeatureECOM", "/SipStack/SipCore/CSipContext",
          "/SipStack/SipCore/CSipRequestContext/FeatureECOM", "/SipStack/SipCoreSvc/CSipServerLocationSvc/FeatureECOM",
          "/SipStack/SipUserAgent/CSipSessionSvc/FeatureECOM", "/SipStack/SipTransaction/CSipTransactionMgr",
          "/SipStack/SipTransport/CSipParserSvc", "/SipStack/SipTransport/CSipDefaultDataLogger",
          "/SipStack/SipProxy/CSipProxyHelper", "/SipStack/SipParser/CSipHeader"})
    {
        EXPECT_NE(nullptr, QvTraceFindNode(pszPath)) << pszPath;
    }

    // The module nodes, in their fixed order.
    std::vector<std::string> vecModules;
    const STraceNode* pstStack = QvTraceFindNode("/SipStack");
    ASSERT_NE(nullptr, pstStack);
    // Children hang on a sibling list, so the walk gives their link order; the comparison below
    // then fails on an extra module as well as on a misplaced one.
    for (const STraceNode* p = pstStack->pFirstChild; p != nullptr; p = p->pNextSibling)
    {
        vecModules.push_back(p->pszName);
    }
    EXPECT_EQ((std::vector<std::string>{"SipCore", "SipCoreSvc", "SipUserAgent", "SipTransaction", "SipTransport",
                                        "SipProxy", "SipParser"}),
              vecModules);

    // Drops the count from two to one: no row may be undone yet, and nodes and classes must still
    // be there.
    CSipStackInitializer::Finalize();
    EXPECT_TRUE(gs_vecFinalized.empty());
    EXPECT_NE(nullptr, QvTraceFindNode("/SipStack"));
    EXPECT_TRUE(ContextClassRegistered());

    CSipStackInitializer::Finalize();
    // Rows with a null finalizer are reported to the hook too, hence the full count. Stopping here
    // on a mismatch also keeps the loop below within the vector.
    ASSERT_EQ(CSipStackInitializer::uMODULE_COUNT, gs_vecFinalized.size());
    for (unsigned i = 0; i < CSipStackInitializer::uMODULE_COUNT; ++i)
    {
        // With 52 rows, the first entry must be 51 and the last 0.
        EXPECT_EQ(CSipStackInitializer::uMODULE_COUNT - 1 - i, gs_vecFinalized[i]);
    }
    EXPECT_EQ(0u, CSipStackInitializer::GetModulesInitCount());
    // Row 0 gave back its own hold and the fixture's remains.
    EXPECT_EQ(1u, CFrameworkInitializer::GetInitializationCount());
    EXPECT_EQ(nullptr, QvTraceFindNode("/SipStack")) << "the whole subtree is gone";
    EXPECT_FALSE(ContextClassRegistered());
}

// The failing row itself is not undone, since it never came up; the rows before it are, newest
// first.
TEST_F(CSipStackInitializerTest, FailingRowTwentyUndoesRowsNineteenToZeroAndALaterStartRunsThemAll)
{
    gs_uFailingRow = 20;
    // The caller gets the failing row's own result, not a general error.
    EXPECT_EQ(resFE_OUT_OF_MEMORY, CSipStackInitializer::Initialize());
    // A failed start does not count, so it needs no matching Finalize.
    EXPECT_EQ(0u, CSipStackInitializer::GetInitCount());
    EXPECT_EQ(0u, CSipStackInitializer::GetModulesInitCount());
    EXPECT_EQ(1u, CFrameworkInitializer::GetInitializationCount());
    EXPECT_TRUE(test_support::CTraceLines::Instance().Contains(
        "ERROR: Failed to initialize module: \"CSipPersistentConnectionList\""));

    std::vector<std::string> vecExpected;
    // The index is signed because the loop has to pass below zero to end.
    for (int i = 19; i >= 0; --i)
    {
        vecExpected.push_back(g_apszROWS[i]);
    }
    // Comparing the whole list also shows that row 20 has no line of its own.
    EXPECT_EQ(vecExpected, ModulesTraced("Finalizing"));
    EXPECT_EQ(nullptr, QvTraceFindNode("/SipStack"));
    EXPECT_FALSE(ContextClassRegistered());

    // Starting again begins with the framework and runs every row.
    gs_uFailingRow = ~0u;
    // Without this, the lines of the failed attempt would be counted together with those of the
    // new start.
    test_support::CTraceLines::Instance().Clear();
    ASSERT_EQ(resS_OK, CSipStackInitializer::Initialize());
    EXPECT_EQ(CSipStackInitializer::uMODULE_COUNT - 1, ModulesTraced("Initializing").size());
    EXPECT_EQ(2u, CFrameworkInitializer::GetInitializationCount());
    EXPECT_TRUE(ContextClassRegistered());
    CSipStackInitializer::Finalize();
}

// The edge case of the unwinding: with row 0 failing there is no earlier row, so the hook must not
// hear of any undoing.
TEST_F(CSipStackInitializerTest, FailingFrameworkRowLeavesNothingInitialised)
{
    gs_uFailingRow = 0;
    EXPECT_EQ(resFE_OUT_OF_MEMORY, CSipStackInitializer::Initialize());
    EXPECT_EQ(0u, CSipStackInitializer::GetInitCount());
    EXPECT_TRUE(gs_vecFinalized.empty());
    EXPECT_EQ(nullptr, QvTraceFindNode("/SipStack"));
}
}  // namespace
