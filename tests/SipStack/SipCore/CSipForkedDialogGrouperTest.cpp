/*
 * Checks how a context created through the ECom factory holds, hands out and drops a
 * CSipForkedDialogGrouper. The groupers are attached but not given a request, so they match no
 * packet and their manager must not be called. Ownership is followed through the value ReleaseRef
 * returns, which is the number of references left. TearDown releases the context first and then
 * expects no grouper instance to remain.
 */
#include "SipStack/SipCore/CSipForkedDialogGrouper.h"

#include <gtest/gtest.h>

#include "Framework/ECom/EComFactory.h"
#include "SipStack/SipCore/CSipContext.h"
#include "SipStack/SipCore/SipCoreTrace.h"
#include "SipStack/SipParser/CHeaderDefinition.h"
#include "SipStack/SipParser/CSipPacket.h"
#include "SipStack/SipParser/SipParserTrace.h"
#include "support/FrameworkModules.h"
#include "support/TraceLines.h"

namespace
{
// Counts the requests for a new dialog, so that a test can show there were none.
class CNoMgr : public ISipForkedDialogGrouperMgr
{
public:
    void EvNewDialogNeeded(ISipForkedDialogGrouper&, const CSipPacket&, ISipContext&) override { ++m_uCalls; }
    unsigned m_uCalls = 0;
};
}  // namespace

class ForkedDialogGrouperTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(test_support::InitializeBaseModules());
        QvTraceSetNewOutputHandler(&test_support::CTraceLines::Handler);
        ASSERT_TRUE(RegisterSipStackTraceNodes());
        ASSERT_TRUE(RegisterSipCoreTraceNodes());
        InitializeCHeaderDefinition();
        ASSERT_EQ(resS_OK, CSipPacket::InitializeCSipPacket());
        ASSERT_EQ(resS_OK, CSipContext::InitializeCSipContext());
        // Needs the context class initialized first. The fixture owns the reference it receives
        // here.
        ASSERT_EQ(resS_OK, CreateEComInstance(&CLSID_CSipContext, nullptr, &IID_IPrivateSipContext,
                                              reinterpret_cast<void**>(&m_pContext)));
    }
    void TearDown() override
    {
        m_pContext->ReleaseIfRef();
        // Comes after the context's release, since an attached grouper would be kept alive by the
        // context.
        EXPECT_EQ(0u, CSipForkedDialogGrouper::GetInstanceCount());
        CSipContext::FinalizeCSipContext();
        CSipPacket::FinalizeCSipPacket();
        FinalizeCHeaderDefinition();
        UnregisterSipCoreTraceNodes();
        UnregisterSipStackTraceNodes();
        test_support::FinalizeBaseModules();
    }
    IPrivateSipContext* m_pContext = nullptr;
    // The groupers are built with a reference to this manager, so it has to outlive them.
    CNoMgr m_mgr;
};

// One grouper at a time on a context; null detaches; clearing the context detaches the grouper
// and makes it forget the context, so the last holder's release ends it.
TEST_F(ForkedDialogGrouperTest, ContextHoldsOneGrouperAndClearDetachesIt)
{
    CSipForkedDialogGrouper* pFirst = new CSipForkedDialogGrouper(m_mgr, *m_pContext, nullptr);
    // Building a grouper on a context does not attach it; only SetForkedDialogGrouper does.
    CSipForkedDialogGrouper* pSecond = new CSipForkedDialogGrouper(m_mgr, *m_pContext, nullptr);
    ASSERT_EQ(resS_OK, m_pContext->SetForkedDialogGrouper(pFirst));
    // Refused because the first one is still attached. The context takes no reference to the
    // second, whose release below therefore returns 0.
    EXPECT_EQ(resFE_INVALID_STATE, m_pContext->SetForkedDialogGrouper(pSecond));
    CSipForkedDialogGrouper* pSet = nullptr;
    m_pContext->GetForkedDialogGrouper(pSet);
    EXPECT_EQ(pFirst, pSet);
    // The release returns 2, and adding the reference just given back makes 3.
    EXPECT_EQ(3u, pSet->ReleaseRef() + 1) << "the creator's, the context's and the one just given";
    // A grouper never activated leaves the context's grouper alone when it goes.
    EXPECT_EQ(0u, pSecond->ReleaseRef());
    m_pContext->GetForkedDialogGrouper(pSet);
    EXPECT_EQ(pFirst, pSet);
    // Each successful get hands out a reference that the caller must return.
    pSet->ReleaseRef();

    EXPECT_EQ(resS_OK, m_pContext->Clear());
    m_pContext->GetForkedDialogGrouper(pSet);
    EXPECT_EQ(nullptr, pSet);
    // Clear has dropped the context's reference, so the creator's is the last one.
    EXPECT_EQ(0u, pFirst->ReleaseRef());
    EXPECT_EQ(0u, m_mgr.m_uCalls);
}

// Without a request the grouper matches nothing: the context hands the packet to its services.
TEST_F(ForkedDialogGrouperTest, UnactivatedGrouperLetsPacketsThrough)
{
    CSipForkedDialogGrouper* pGrouper = new CSipForkedDialogGrouper(m_mgr, *m_pContext, nullptr);
    ASSERT_EQ(resS_OK, m_pContext->SetForkedDialogGrouper(pGrouper));
    CSipPacket* pInvite = new CSipPacket(CString("INVITE"), nullptr, nullptr);
    EXPECT_EQ(resFE_FAIL, m_pContext->OnPacketReceived(*pInvite)) << "no service owns it";
    // Asked directly, the grouper gives the same failure, so it does not claim the packet.
    EXPECT_EQ(resFE_FAIL, pGrouper->OnPacketReceived(*pInvite));
    pInvite->Release();
    // Detaching gives back the context's reference; without this step the release below would not
    // reach 0.
    EXPECT_EQ(resS_OK, m_pContext->SetForkedDialogGrouper(nullptr));
    EXPECT_EQ(0u, pGrouper->ReleaseRef());
}
