// The notifier and user-agent services on the real request context, transaction manager and
// transport against a SIPp subscriber on 127.0.0.1: an unknown package, a duration below the
// minimum, then an accepted subscription and its first NOTIFY. Server location and Via
// management are not part of this package: a small connection service of the test sends every
// request to SIPp's port with a Via of our listening port.
#include <fstream>
#include <string>
#include <vector>

#include "WireTestSupport.h"

#include "Framework/Kernel/CTimer.h"
#include "SipStack/SipUserAgent/CSipNotifierSvc.h"

namespace
{
using ua_wire::g_uLocalPort;
using ua_wire::g_uPeerPort;
using ua_wire::SippDir;

// The subscriptions' server: accepts every SUBSCRIBE it hears 200 and at once sends the first
// NOTIFY, after checking that a NOTIFY beyond the remaining time is refused.
class CNotifierWireMgr : public ISipNotifierMgr
{
public:
    // Runs inside the pump, so it asserts nothing itself. Each result goes into a member, and the
    // test compares these once SIPp has finished.
    void EvSubscribed(ISipNotifierSvc* pSvc, ISipServerEventControl* pCtrl, const CString& rstrEvent,
                      const CString& rstrId, unsigned int uExpiresS, const CSipPacket&) override
    {
        m_vecEvents.push_back("subscribed " + std::to_string(uExpiresS));
        m_resAnswer = pCtrl->SendResponse(200, nullptr, nullptr, nullptr);
        ISipClientTransaction* pTransaction = nullptr;
        // One second more than was granted: for a subscription of 3600 this asks for 3601, which
        // must come back as resFE_INVALID_ARGUMENT.
        m_resBeyond = pSvc->Notify(rstrEvent, rstrId, ISipNotifierSvc::eACTIVE, uExpiresS + 1, nullptr, nullptr,
                                   nullptr, nullptr, pTransaction);
        // Read before the next Notify, which reuses the same pointer for its own transaction.
        m_bBeyondSentNothing = pTransaction == nullptr;
        // With 0 in place of a duration, the call is expected to succeed and leave the
        // subscription active.
        m_resNotify = pSvc->Notify(rstrEvent, rstrId, ISipNotifierSvc::eACTIVE, 0, nullptr, nullptr, nullptr, nullptr,
                                   pTransaction);
        // The reference is not needed to follow the NOTIFY: its answer arrives through EvSuccess
        // or EvFailure.
        if (pTransaction != nullptr)
        {
            pTransaction->ReleaseIfRef();
        }
    }
    // Fetches, refreshes and terminations are answered 200 as well, but the test expects none of
    // them, so an entry from one breaks its exact list comparison.
    void EvFetched(ISipNotifierSvc*, ISipServerEventControl* pCtrl, const CString&, const CString&,
                   const CSipPacket&) override
    {
        m_vecEvents.push_back("fetched");
        pCtrl->SendResponse(200, nullptr, nullptr, nullptr);
    }
    void EvRefreshed(ISipNotifierSvc*, ISipServerEventControl* pCtrl, const CString&, const CString&, unsigned int,
                     const CSipPacket&) override
    {
        m_vecEvents.push_back("refreshed");
        pCtrl->SendResponse(200, nullptr, nullptr, nullptr);
    }
    void EvTerminated(ISipNotifierSvc*, ISipServerEventControl* pCtrl, const CString&, const CString&,
                      const CSipPacket&) override
    {
        m_vecEvents.push_back("terminated");
        pCtrl->SendResponse(200, nullptr, nullptr, nullptr);
    }
    // No event control is passed in, so this callback only records the result code and sends
    // nothing.
    void EvInvalidSubscribe(ISipNotifierSvc*, void*, const CSipPacket&, QvResult nResult) override
    {
        char sz[16];
        // The cast makes the result print as eight hex digits, such as 8002C405, which with the
        // terminator takes 9 of the 16 bytes.
        snprintf(sz, sizeof(sz), "%08X", static_cast<unsigned>(nResult));
        m_vecEvents.push_back(std::string("invalid ") + sz);
    }
    // Not recorded, because an extra entry would end the test's wait for four events too early.
    void EvProgress(ISipNotifierSvc*, ISipClientEventControl* pCtrl, const CString&, const CString&,
                    const CSipPacket&) override
    {
        pCtrl->ClearClientEvents();
    }
    void EvSuccess(ISipNotifierSvc*, ISipClientEventControl* pCtrl, const CString&, const CString&,
                   const CSipPacket&) override
    {
        m_vecEvents.push_back("notify answered");
        pCtrl->ClearClientEvents();
    }
    void EvFailure(ISipNotifierSvc*, ISipClientEventControl* pCtrl, const CString&, const CString&,
                   const CSipPacket&) override
    {
        m_vecEvents.push_back("notify failed");
        pCtrl->ClearClientEvents();
    }
    void EvExpired(ISipNotifierSvc*, const CString&, const CString&) override { m_vecEvents.push_back("expired"); }

    std::vector<std::string> m_vecEvents;
    // Each result starts at the opposite of what the test expects, so a run in which EvSubscribed
    // is never called cannot pass.
    QvResult m_resAnswer = resFE_FAIL;
    QvResult m_resBeyond = resS_OK;
    QvResult m_resNotify = resFE_FAIL;
    bool m_bBeyondSentNothing = false;
};
}  // namespace

class SippNotifierSvcTest : public ua_wire::CUaWireTest
{
protected:
    void InitializeServices() override { ASSERT_EQ(resS_OK, CSipNotifierSvc::InitializeCSipNotifierSvc()); }
    void FinalizeServices() override { CSipNotifierSvc::FinalizeCSipNotifierSvc(); }
    std::vector<const SEComGuid*> Services() const override { return {&CLSID_CSipNotifierSvc}; }
    void AttachManagers() override
    {
        // The reference obtained here is held for the whole test and given back in
        // ReleaseServices.
        m_pContext->QueryIf(&IID_ISipNotifierSvc, reinterpret_cast<void**>(&m_pSvc));
        ASSERT_NE(nullptr, m_pSvc);
        ASSERT_EQ(resS_OK, m_pSvc->SetManager(&m_mgr));
    }
    void ReleaseServices() override
    {
        // Still null when AttachManagers stopped before or at its query, since a failed ASSERT
        // only leaves the function it stands in.
        if (m_pSvc != nullptr)
        {
            m_pSvc->ReleaseIfRef();
        }
    }

    ISipNotifierSvc* m_pSvc = nullptr;
    CNotifierWireMgr m_mgr;
};

TEST_F(SippNotifierSvcTest, SubscriberIsRefusedThenAcceptedAndNotified)
{
    if (!HaveSipp())
    {
        GTEST_SKIP() << "sipp is not installed";
    }
    CSipHeader* pContact = new CSipHeader(eHDR_CONTACT);
    pContact->GetInternalNameAddr().SetSipUri(CString("127.0.0.1"), g_uLocalPort, CString("alice"), CSipUri::eUNSECURE,
                                              CString());
    IPrivateSipUserAgentSvc* pPrivate = nullptr;
    // The private interface is needed only to add the contact, so its reference is released right
    // after.
    m_pContext->QueryIf(&IID_IPrivateSipUserAgentSvc, reinterpret_cast<void**>(&pPrivate));
    ASSERT_NE(nullptr, pPrivate);
    ASSERT_EQ(resS_OK, pPrivate->AddLocalContact(pContact));
    pPrivate->ReleaseIfRef();
    // Packages and the minimum are set before SIPp starts, so that its first SUBSCRIBE already
    // meets them. Only "presence" gets a minimum, 60.
    ASSERT_EQ(resS_OK, m_pSvc->AddEvent(CString("presence"), 1800));
    ASSERT_EQ(resS_OK, m_pSvc->AddEvent(CString("message-summary"), 1800));
    ASSERT_EQ(resS_OK, m_pSvc->SetMinimumExpiration(CString("presence"), 60));

    StartSipp("ua-uac-subscribe", true);
    // Four events are two refusals, one acceptance and the answer to the NOTIFY. A failed wait
    // does not stop the test, so the comparison below still shows what arrived.
    EXPECT_TRUE(PumpUntil([&] { return m_mgr.m_vecEvents.size() >= 4; }, 20));
    WaitForSipp();
    // The whole list is compared in order, so a repeated SUBSCRIBE reported twice, a failed NOTIFY
    // or an expiry would show up as well.
    EXPECT_EQ((std::vector<std::string>{"invalid 8002C405", "invalid 8002C408", "subscribed 3600", "notify answered"}),
              m_mgr.m_vecEvents);
    EXPECT_EQ(resS_OK, m_mgr.m_resAnswer);
    EXPECT_EQ(resFE_INVALID_ARGUMENT, m_mgr.m_resBeyond) << "beyond the remaining time";
    EXPECT_TRUE(m_mgr.m_bBeyondSentNothing);
    EXPECT_EQ(resS_OK, m_mgr.m_resNotify);
}
