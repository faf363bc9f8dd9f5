/*
 * Drives a CSipCoreEventList with a counting context and services that log instead of acting. The
 * tests pass it through Initialize, AddEvent, CallNextEvent and Finalize, then compare the shared
 * log with the expected call order. Each fake starts its reference count at one, so a count of two
 * means that the list, or one event in it, holds the object, and a return to one means the hold
 * was given back. Events have to be added and called between Initialize and Finalize; outside that
 * span the list refuses them. The last test also runs the default methods of the two service base
 * classes.
 */
#include "SipStack/SipCore/CSipCoreEventList.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Framework/ECom/EComFactory.h"
#include "SipStack/SipCore/CSipReqCtxConnectionSvc.h"
#include "SipStack/SipCore/CSipReqCtxCoreSvc.h"
#include "SipStack/SipCore/ISipRequestContext.h"
#include "SipStack/SipCore/SipCoreTrace.h"
#include "SipStack/SipParser/CHeaderDefinition.h"
#include "SipStack/SipParser/CSipPacket.h"
#include "SipStack/SipParser/SipParserTrace.h"
#include "support/AssertRecorder.h"
#include "support/FrameworkModules.h"

namespace
{
// Stands in for the request context the list is initialized with. Only the reference count matters
// to these tests; the other methods answer with a fixed result or do nothing.
class CContext : public ISipRequestContext
{
public:
    QvResult QueryIf(const SEComGuid*, void**) override { return resFE_FAIL; }
    unsigned AddIfRef() override { return ++m_uRefs; }
    // Counts without deleting, because the context is a member of the fixture and not a heap
    // object.
    unsigned ReleaseIfRef() override { return --m_uRefs; }
    QvResult Initialize(IEComUnknown*) override { return resS_OK; }
    QvResult UpdatePacket(CSipPacket&) override { return resFE_FAIL; }
    void OnPacketUpdated(int, CSipPacket&) override {}
    QvResult EnableForkedDialogGrouper(ISipForkedDialogGrouperMgr&, IPrivateSipContext&, const CToken*) override
    {
        return resFE_FAIL;
    }
    QvResult SendPacketThroughTransaction(CSipPacket&) override { return resFE_FAIL; }
    QvResult SendPacketThroughTransport(CSipPacket&) override { return resFE_FAIL; }
    QvResult SendRetransmissionThroughTransport(CSipPacket&) override { return resFE_FAIL; }
    void ProcessEvents(const CSipPacket&) override {}
    QvResult CreateServerTransaction(ISipTransactionMgr::ETransactionRole, const CSipPacket&) override
    {
        return resFE_FAIL;
    }
    void SetOwner(ISipReqCtxCoreSvc*) override {}
    void StoreReIssueData(ISipClientSvc&, const CToken&, CHeaderList*, CSipMessageBody*, void*) override {}
    std::vector<ISipReqCtxCoreSvc*>& GetCoreSvcVector() override { return m_vecpCore; }
    std::vector<ISipReqCtxConnectionSvc*>& GetConnectionSvcVector() override { return m_vecpConnection; }
    void ClearEvents() override {}
    void MuteIncomingCancel(bool) override {}
    void* GetOpaque() override { return nullptr; }
    void SetOpaque(void*) override {}
    void SetTransactionStatistics(ISipTransactionStatistics*) override {}
    QvResult Terminate() override { return resS_OK; }
    const CSipPacket* GetLastPacketSent() override { return nullptr; }
    // Writes the out pointer even though there is no packet, so a caller does not read an unset
    // value.
    void GetLastPacketReceived(const CSipPacket*& rpPacket) override { rpPacket = nullptr; }
    // The one stands for the fixture's own hold. Initialize raises it to 2 and Finalize brings it
    // back to 1.
    unsigned m_uRefs = 1;
    std::vector<ISipReqCtxCoreSvc*> m_vecpCore;
    std::vector<ISipReqCtxConnectionSvc*> m_vecpConnection;
};

// A core service that logs the events it is asked to report or drop.
class CSvc : public CSipReqCtxCoreSvc
{
public:
    CSvc(std::vector<std::string>& rLog, const std::string& rName) : m_rLog(rLog), m_strName(rName) {}
    void CallEvent(ISipRequestContext&, void* opq, const CSipPacket&) override
    {
        // The opaque pointer carries a small number, so service a called with Opq(1) logs "call
        // a1". The number tells apart two events of the same service.
        m_rLog.push_back("call " + m_strName + std::to_string(reinterpret_cast<uintptr_t>(opq)));
    }
    void ClearEvent(ISipRequestContext&, void* opq) override
    {
        m_rLog.push_back("clear " + m_strName + std::to_string(reinterpret_cast<uintptr_t>(opq)));
    }
    unsigned int AddRcsRef() override { return ++m_uRcs; }
    // Does not delete at zero: the services live on the test's stack.
    unsigned int ReleaseRcsRef() override { return --m_uRcs; }
    std::vector<std::string>& m_rLog;
    std::string m_strName;
    unsigned m_uRcs = 1;
};

// Overrides nothing but the reference counting, so the packet methods called on it run their
// inherited defaults.
class CBareSvc : public CSipReqCtxCoreSvc
{
public:
    unsigned int AddRcsRef() override { return 1; }
    unsigned int ReleaseRcsRef() override { return 0; }
};

// The release is empty because the instance is a local of the test; the other methods keep their
// inherited behaviour.
class CBareConnectionSvc : public CSipReqCtxConnectionSvc
{
public:
    void ReleaseReqCtxConnectionSvcInstance() override {}
};

// Makes a recognisable opaque value out of a number. The result is not a valid address and must
// not be dereferenced.
void* Opq(uintptr_t u)
{
    return reinterpret_cast<void*>(u);
}
}  // namespace

class SipCoreEventListTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal assertion inside a helper only returns from that helper; this wrapper makes
        // SetUp stop as well.
        ASSERT_NO_FATAL_FAILURE(test_support::InitializeBaseModules());
        ASSERT_TRUE(RegisterSipStackTraceNodes());
        ASSERT_TRUE(RegisterSipCoreTraceNodes());
        InitializeCHeaderDefinition();
        ASSERT_EQ(resS_OK, CSipPacket::InitializeCSipPacket());
        // Created after the packet class is initialized. The reference it is born with belongs to
        // the fixture and is released in TearDown.
        m_pPacket = new CSipPacket(CString("OPTIONS"), nullptr, nullptr);
    }
    void TearDown() override
    {
        // The packet goes before the class-wide data is finalized; the rest is undone in the
        // reverse order of SetUp.
        m_pPacket->Release();
        CSipPacket::FinalizeCSipPacket();
        FinalizeCHeaderDefinition();
        UnregisterSipCoreTraceNodes();
        UnregisterSipStackTraceNodes();
        test_support::FinalizeBaseModules();
    }
    CSipPacket* m_pPacket = nullptr;
    CContext m_context;
};

// Events are called in the order the services added them, except those added first.
TEST_F(SipCoreEventListTest, EventsAreCalledInOrderWithFirstOnesAhead)
{
    // With b and c added as first, the queue grows as a, then b a, then c b a: a later first event
    // goes ahead of an earlier one.
    const struct
    {
        std::vector<bool> vecFirst;  // per service a, b, c in call order of OnPacketReceived
        std::vector<std::string> vecExpected;
    } aCases[] = {
        {{false, false, false}, {"call a1", "call b2", "call c3"}},
        {{false, true, false}, {"call b2", "call a1", "call c3"}},
        {{false, true, true}, {"call c3", "call b2", "call a1"}},
        {{true, false, false}, {"call a1", "call b2", "call c3"}},
    };
    for (const auto& c : aCases)
    {
        // Declared before the services, which keep a reference to it, and the list comes last.
        // Destruction runs backwards, so the list is gone before the services it may still hold.
        std::vector<std::string> vecLog;
        CSvc a(vecLog, "a"), b(vecLog, "b"), c3(vecLog, "c");
        CSvc* apSvc[] = {&a, &b, &c3};
        CSipCoreEventList list;
        EXPECT_FALSE(list.IsProcessingEvents());
        list.Initialize(m_context, *m_pPacket);
        EXPECT_TRUE(list.IsProcessingEvents());
        EXPECT_EQ(2u, m_context.m_uRefs);
        for (unsigned u = 0; u < 3; ++u)
        {
            EXPECT_EQ(resS_OK, list.AddEvent(Opq(u + 1), apSvc[u], c.vecFirst[u]));
            EXPECT_EQ(2u, apSvc[u]->m_uRcs) << "each event holds its service";
        }
        // Runs until the call fails, which is how the list tells that no event is left.
        while (QV_SUCCEEDED(list.CallNextEvent()))
        {
        }
        EXPECT_EQ(c.vecExpected, vecLog);
        EXPECT_TRUE(list.IsProcessingEvents()) << "still processing after the last event";
        EXPECT_EQ(resFE_FAIL, list.CallNextEvent());
        // A called event gives up its service at once, before Finalize.
        for (CSvc* p : apSvc)
        {
            EXPECT_EQ(1u, p->m_uRcs);
        }
        list.Finalize();
        EXPECT_EQ(1u, m_context.m_uRefs);
        EXPECT_FALSE(list.IsProcessingEvents());
    }
}

TEST_F(SipCoreEventListTest, FinalizeDropsTheEventsLeftInQueueOrder)
{
    std::vector<std::string> vecLog;
    CSvc a(vecLog, "a"), b(vecLog, "b");
    {
        // The inner block ends the list's life before the checks, so they see what its destructor
        // did.
        CSipCoreEventList list;
        list.Initialize(m_context, *m_pPacket);
        list.AddEvent(Opq(1), &a, false);
        list.AddEvent(Opq(2), &b, false);
        // Service a is queued twice, so its count returns to 1 only if both the called event and
        // the dropped one release it.
        list.AddEvent(Opq(3), &a, false);
        EXPECT_EQ(resS_OK, list.CallNextEvent());
        // AddRef serves as a probe, since it returns the new count; the Release after it undoes
        // the probe.
        EXPECT_EQ(3u, m_pPacket->AddRef()) << "ours, the list's and this one";
        m_pPacket->Release();
    }  // the destructor finalizes
    EXPECT_EQ((std::vector<std::string>{"call a1", "clear b2", "clear a3"}), vecLog);
    EXPECT_EQ(1u, a.m_uRcs);
    EXPECT_EQ(1u, b.m_uRcs);
    EXPECT_EQ(1u, m_context.m_uRefs);
    EXPECT_EQ(2u, m_pPacket->AddRef()) << "the list gave its packet reference back";
    m_pPacket->Release();
}

TEST_F(SipCoreEventListTest, WrongStateAndDefaultsAreAssertedAndRefused)
{
    test_support::CAssertRecorder asserts;
    CSipCoreEventList list;
    std::vector<std::string> vecLog;
    CSvc a(vecLog, "a");
    EXPECT_EQ(resFE_FAIL, list.AddEvent(Opq(1), &a, false));
    EXPECT_EQ(resFE_FAIL, list.CallNextEvent());
    // A refused event must not keep a reference to its service.
    EXPECT_EQ(1u, a.m_uRcs);
    EXPECT_TRUE(asserts.Saw("IsProcessingEvents()"));
    list.Finalize();  // nothing to do

    CBareSvc bare;
    EXPECT_EQ(resFE_FAIL, bare.HandlePacket(*m_pPacket));
    EXPECT_EQ(resFE_FAIL, bare.UpdatePacket(m_context, *m_pPacket));
    EXPECT_TRUE(asserts.Saw("false"));
    bare.OnPacketReadyToSend(m_context, *m_pPacket);  // the one quiet default

    CBareConnectionSvc connection;
    // Starts false, so the check below shows that the default does not claim to have handled the
    // failure.
    bool bHandled = false;
    EXPECT_EQ(resS_OK, connection.OnSendFailure(m_context, *m_pPacket, static_cast<int>(resFE_FAIL), bHandled));
    EXPECT_FALSE(bHandled);
    EXPECT_EQ(resS_OK, connection.UpdatePacket(m_context, *m_pPacket));
}
