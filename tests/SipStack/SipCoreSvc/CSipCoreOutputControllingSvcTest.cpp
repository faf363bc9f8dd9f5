/*
 * Checks the service that lets an application manager inspect or change a packet before it is
 * sent. Update() plays the part of a request context passing the packet through the service, and
 * COutputMgr plays the manager, answering at once or keeping the packet. A synchronous answer
 * decides the return value of UpdatePacket(); a held packet returns a wait code and its outcome
 * arrives later through PacketAsynchronouslyUpdated(). CRecordingContext records those late
 * outcomes and its reference count, which shows whether the service gave back what it took.
 */
#include "SipStack/SipCoreSvc/CSipCoreOutputControllingSvc.h"

#include <gtest/gtest.h>

#include <memory>

#include "SipStack/SipCore/CSipContext.h"
#include "SipStack/SipCore/SipCoreResult.h"
#include "SipStack/SipCore/SipCoreTrace.h"
#include "SipStack/SipCoreSvc/SipCoreSvcTrace.h"
#include "SipStack/SipParser/CHeaderList.h"
#include "SipStack/SipParser/CSipHeader.h"
#include "SipCoreSvcTestSupport.h"

using namespace core_svc_test;

namespace
{
class COutputMgr : public ISipCoreOutputControllingMgr
{
public:
    void EvUpdatePacket(ISipCoreOutputControllingSvc*, void*, void* pvRequestContext, CSipPacket& rPacket,
                        EUpdatingSynchronization& reSynchronization, int& rnResult) override
    {
        ++m_uCalls;
        if (m_bChange)
        {
            rPacket.GetHeaderList().RemoveHeaderType(eHDR_SUBJECT, nullptr);
        }
        // The synchronization argument is written only when holding, so an untouched one means a
        // synchronous answer. The stored pointers are raw: the service's own reference keeps the
        // request context alive until the packet is given back.
        if (m_bAsync)
        {
            reSynchronization = eASYNCHRONOUS;
            m_vecHeld.push_back({pvRequestContext, &rPacket});
        }
        else if (m_bWriteResult)
        {
            rnResult = m_nResult;
        }
    }
    unsigned m_uCalls = 0;
    bool m_bAsync = false;
    bool m_bChange = false;
    // When false, rnResult keeps the value the service passed in, which stands for a manager that
    // forgot to answer.
    bool m_bWriteResult = true;
    int m_nResult = 0;
    std::vector<std::pair<void*, CSipPacket*>> m_vecHeld;
};
}  // namespace

class OutputControllingTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Modules are brought up from the base layer to the service, and TearDown() takes them
        // down in the reverse order once the packet and context are gone.
        ASSERT_NO_FATAL_FAILURE(test_support::InitializeBaseModules());
        ASSERT_TRUE(RegisterSipStackTraceNodes());
        ASSERT_TRUE(RegisterSipCoreTraceNodes());
        ASSERT_TRUE(RegisterSipCoreSvcTraceNodes());
        InitializeCHeaderDefinition();
        ASSERT_EQ(resS_OK, CSipPacket::InitializeCSipPacket());
        ASSERT_EQ(resS_OK, CSipContext::InitializeCSipContext());
        ASSERT_EQ(resS_OK, CSipCoreOutputControllingSvc::InitializeCSipCoreOutputControllingSvc());
        m_pContext = new CContextWithServices({&CLSID_CSipCoreOutputControllingSvc});
        m_pSvc = m_pContext->Get<ISipCoreOutputControllingSvc>(IID_ISipCoreOutputControllingSvc);
        ASSERT_NE(nullptr, m_pSvc);
        // The connection-service methods and the counter of active updates are reached through the
        // class, not through the interface given to applications.
        m_pImpl = static_cast<CSipCoreOutputControllingSvc*>(m_pSvc);
        // The Subject header is there for the manager to remove, so that a change to the packet
        // can be observed.
        m_pPacket = NewRequest("sip:b@192.0.2.10", "Subject: secret\r\n");
    }
    void TearDown() override
    {
        m_pPacket->Release();
        delete m_pContext;
        CSipCoreOutputControllingSvc::FinalizeCSipCoreOutputControllingSvc();
        CSipContext::FinalizeCSipContext();
        CSipPacket::FinalizeCSipPacket();
        FinalizeCHeaderDefinition();
        UnregisterSipCoreSvcTraceNodes();
        UnregisterSipCoreTraceNodes();
        UnregisterSipStackTraceNodes();
        test_support::FinalizeBaseModules();
    }
    // The pass of a request context over this service's part.
    QvResult Update(ISipRequestContext& rReqCtx)
    {
        ISipReqCtxConnectionSvc* pPart =
            m_pImpl->GetReqCtxConnectionSvcInstance(*m_pPacket, ISipConnectionSvc::eTO_SEND);
        const QvResult res = pPart->UpdatePacket(rReqCtx, *m_pPacket);
        // Released at once, even if the packet is now held. The later give-back goes through the
        // service and names the request context, not this part.
        pPart->ReleaseReqCtxConnectionSvcInstance();
        return res;
    }

    CContextWithServices* m_pContext = nullptr;
    ISipCoreOutputControllingSvc* m_pSvc = nullptr;
    CSipCoreOutputControllingSvc* m_pImpl = nullptr;
    CSipPacket* m_pPacket = nullptr;
    COutputMgr m_mgr;
};

// Synchronous answers: none without a manager; the manager's change stays in the packet; a
// negative or unwritten result fails the request (local 503); after the context clears the
// service the manager is no longer asked.
TEST_F(OutputControllingTest, SynchronousAnswersDecideAtOnce)
{
    CRecordingContext reqCtx;
    EXPECT_EQ(resS_OK, Update(reqCtx));
    EXPECT_EQ(resFE_INVALID_ARGUMENT, m_pSvc->SetManager(nullptr));
    ASSERT_EQ(resS_OK, m_pSvc->SetManager(&m_mgr));

    m_mgr.m_bChange = true;
    EXPECT_EQ(resS_OK, Update(reqCtx));
    EXPECT_EQ(nullptr, m_pPacket->GetHeaderList().Get(eHDR_SUBJECT, nullptr, 1));
    m_mgr.m_nResult = -1;
    EXPECT_EQ(resFE_SIPCORE_UPDATE_FAILED, Update(reqCtx));
    m_mgr.m_bWriteResult = false;
    EXPECT_EQ(resFE_SIPCORE_UPDATE_FAILED, Update(reqCtx)) << "the result left as given fails";
    // Three passes reached the manager: the change, the -1 and the unwritten result. The first
    // pass ran before a manager was set and is not counted.
    EXPECT_EQ(3u, m_mgr.m_uCalls);
    EXPECT_EQ(1u, reqCtx.Refs()) << "every reference given back";
    EXPECT_EQ(0u, m_pImpl->GetNumberOfActiveUpdates());

    m_pImpl->ClearConnectionSvc();
    // The manager is still configured to leave the result unwritten, which failed the pass above.
    // Success here therefore also shows that it was not consulted.
    EXPECT_EQ(resS_OK, Update(reqCtx));
    EXPECT_EQ(3u, m_mgr.m_uCalls);
}

// A held packet waits, resumes exactly once when given back, and a second give-back or a
// pointer the service never handed out is refused.
TEST_F(OutputControllingTest, HeldPacketResumesExactlyOnce)
{
    ASSERT_EQ(resS_OK, m_pSvc->SetManager(&m_mgr));
    m_mgr.m_bAsync = true;
    CRecordingContext reqCtx;
    EXPECT_EQ(resSW_SIPCORE_WAIT_ASYNC_RESPONSE, Update(reqCtx));
    EXPECT_TRUE(reqCtx.Updates().empty());
    EXPECT_EQ(2u, reqCtx.Refs()) << "held while the application has it";
    ASSERT_EQ(1u, m_mgr.m_vecHeld.size());

    CRecordingContext other;
    // One update is outstanding, so an unknown context is a bad argument, as is a null packet on
    // the next line. Neither uses up the held update, which is still given back successfully
    // below.
    EXPECT_EQ(resFE_INVALID_ARGUMENT, m_pSvc->PacketAsynchronouslyUpdated(&other, m_pPacket, 0));
    EXPECT_EQ(resFE_INVALID_ARGUMENT, m_pSvc->PacketAsynchronouslyUpdated(m_mgr.m_vecHeld[0].first, nullptr, 0));
    // The return value tells whether the give-back was accepted, not whether the update went well:
    // -5 is accepted with resS_OK and passed on to the request context.
    EXPECT_EQ(resS_OK, m_pSvc->PacketAsynchronouslyUpdated(m_mgr.m_vecHeld[0].first, m_mgr.m_vecHeld[0].second, -5));
    ASSERT_EQ(1u, reqCtx.Updates().size());
    EXPECT_EQ(-5, reqCtx.Updates()[0].nResult) << "a negative result reaches the request context, which fails";
    EXPECT_EQ(m_pPacket, reqCtx.Updates()[0].pPacket);
    EXPECT_EQ(1u, reqCtx.Refs());
    // Nothing is outstanding any more, so the answer is now an invalid state and not an invalid
    // argument.
    EXPECT_EQ(resFE_INVALID_STATE, m_pSvc->PacketAsynchronouslyUpdated(m_mgr.m_vecHeld[0].first, m_pPacket, 0));
    EXPECT_EQ(1u, reqCtx.Updates().size());
}

// Hundreds of packets held at once (more than an 8-bit count holds) all resume, each once.
TEST_F(OutputControllingTest, ThreeHundredHeldPacketsAllResume)
{
    ASSERT_EQ(resS_OK, m_pSvc->SetManager(&m_mgr));
    m_mgr.m_bAsync = true;
    // The held pointers refer to the contexts themselves, so each is allocated separately; storing
    // them by value would move them as the vector grows.
    std::vector<std::unique_ptr<CRecordingContext>> vecContexts;
    for (unsigned u = 0; u < 300; ++u)
    {
        vecContexts.push_back(std::make_unique<CRecordingContext>());
        EXPECT_EQ(resSW_SIPCORE_WAIT_ASYNC_RESPONSE, Update(*vecContexts.back()));
    }
    // A count kept in 8 bits would show 300 - 256 = 44 here. All 300 updates share one packet, so
    // the request context is what tells them apart.
    EXPECT_EQ(300u, m_pImpl->GetNumberOfActiveUpdates());
    // Given back last to first, so the service has to find each update by its context and cannot
    // rely on the order in which they were held.
    for (auto it = m_mgr.m_vecHeld.rbegin(); it != m_mgr.m_vecHeld.rend(); ++it)
    {
        EXPECT_EQ(resS_OK, m_pSvc->PacketAsynchronouslyUpdated(it->first, it->second, 0));
    }
    EXPECT_EQ(0u, m_pImpl->GetNumberOfActiveUpdates());
    for (const auto& p : vecContexts)
    {
        EXPECT_EQ(1u, p->Updates().size());
        EXPECT_EQ(1u, p->Refs());
    }
    EXPECT_EQ(resFE_INVALID_STATE, m_pSvc->PacketAsynchronouslyUpdated(m_mgr.m_vecHeld[0].first, m_pPacket, 0));
}
