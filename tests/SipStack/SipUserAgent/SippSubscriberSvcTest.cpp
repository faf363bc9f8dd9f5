// The subscriber and user-agent services on the real request context, transaction manager and
// transport against a SIPp notifier on 127.0.0.1: the grant of a 2xx, a NOTIFY that shortens the
// subscription, and NOTIFYs of foreign tags answered 481 and never reported. Server location and
// Via management are not part of this package: a small connection service of the test sends
// every request to SIPp's port with a Via of our listening port.
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "WireTestSupport.h"

#include "Framework/Kernel/CTimer.h"
#include "SipStack/SipUserAgent/CSipSubscriberSvc.h"

namespace
{
using ua_wire::g_uLocalPort;
using ua_wire::g_uPeerPort;
using ua_wire::SippDir;

// The subscription's user: records the events and answers every NOTIFY it hears 200.
class CSubscriberWireMgr : public ISipSubscriberMgr
{
public:
    void EvProgress(ISipSubscriberSvc*, ISipClientEventControl* pCtrl, const CString&, const CString&,
                    const CSipPacket&) override
    {
        m_vecEvents.push_back("progress");
        pCtrl->ClearClientEvents();
    }
    void EvSuccess(ISipSubscriberSvc*, ISipClientEventControl* pCtrl, const CString&, const CString&,
                   const CSipPacket&) override
    {
        m_vecEvents.push_back("success");
        pCtrl->ClearClientEvents();
    }
    void EvIntervalTooSmall(ISipSubscriberSvc*, ISipClientEventControl* pCtrl, unsigned int, const CString&,
                            const CString&, const CSipPacket&) override
    {
        m_vecEvents.push_back("interval too small");
        pCtrl->ClearClientEvents();
    }
    void EvFailure(ISipSubscriberSvc*, ISipClientEventControl* pCtrl, const CString&, const CString&,
                   const CSipPacket&) override
    {
        m_vecEvents.push_back("failure");
        pCtrl->ClearClientEvents();
    }
    void EvNotified(ISipSubscriberSvc*, ISipServerEventControl* pCtrl, const CString&, const CString&,
                    const CSipPacket& rNotify) override
    {
        const CSipHeader* pState = rNotify.GetHeaderList().Get(eHDR_SUBSCRIPTION_STATE, nullptr, 1);
        m_vecEvents.push_back("notified " + std::string(pState != nullptr ? pState->GetTokenForm().m_tok1.CStr() : ""));
        if (m_fnBeforeAnswer)
        {
            std::function<void()> fn;
            fn.swap(m_fnBeforeAnswer);
            fn();
        }
        pCtrl->SendResponse(200, nullptr, nullptr, nullptr);
    }
    void EvTerminated(ISipSubscriberSvc*, ISipServerEventControl* pCtrl, const CString&, const CString&,
                      const CSipPacket&) override
    {
        m_vecEvents.push_back("terminated");
        if (m_fnOnTerminated)
        {
            m_fnOnTerminated();
        }
        pCtrl->SendResponse(200, nullptr, nullptr, nullptr);
    }
    void EvInvalidNotify(ISipSubscriberSvc*, void*, const CSipPacket&, QvResult) override
    {
        m_vecEvents.push_back("invalid notify");
    }
    void EvExpiring(ISipSubscriberSvc*, const CString&, const CString&) override { m_vecEvents.push_back("expiring"); }
    void EvExpired(ISipSubscriberSvc*, const CString&, const CString&) override { m_vecEvents.push_back("expired"); }

    // Runs once, while the next NOTIFY is still unanswered.
    std::function<void()> m_fnBeforeAnswer;
    std::function<void()> m_fnOnTerminated;
    std::vector<std::string> m_vecEvents;
};
}  // namespace

class SippSubscriberSvcTest : public ua_wire::CUaWireTest
{
protected:
    void InitializeServices() override { ASSERT_EQ(resS_OK, CSipSubscriberSvc::InitializeCSipSubscriberSvc()); }
    void FinalizeServices() override { CSipSubscriberSvc::FinalizeCSipSubscriberSvc(); }
    std::vector<const SEComGuid*> Services() const override { return {&CLSID_CSipSubscriberSvc}; }
    void AttachManagers() override
    {
        m_pContext->QueryIf(&IID_ISipSubscriberSvc, reinterpret_cast<void**>(&m_pSvc));
        ASSERT_NE(nullptr, m_pSvc);
        ASSERT_EQ(resS_OK, m_pSvc->SetManager(&m_mgr));
    }
    void ReleaseServices() override
    {
        if (m_pSvc != nullptr)
        {
            m_pSvc->ReleaseIfRef();
        }
    }

    // Alice subscribes to message-summary at SIPp's port.
    void PrepareAlice()
    {
        SetTarget("sip:bob@127.0.0.1:" + std::to_string(g_uPeerPort));
        CNameAddr local;
        local.SetSipUri(CString("127.0.0.1"), 0, CString("alice"), CSipUri::eUNSECURE, CString());
        m_pUa->SetLocalAddr(local);
        CNameAddr remote;
        remote.SetSipUri(CString("127.0.0.1"), 0, CString("bob"), CSipUri::eUNSECURE, CString());
        m_pUa->SetRemoteAddr(remote);
        CSipHeader* pContact = new CSipHeader(eHDR_CONTACT);
        pContact->GetInternalNameAddr().SetSipUri(CString("127.0.0.1"), g_uLocalPort, CString("alice"),
                                                  CSipUri::eUNSECURE, CString());
        IPrivateSipUserAgentSvc* pPrivate = nullptr;
        m_pContext->QueryIf(&IID_IPrivateSipUserAgentSvc, reinterpret_cast<void**>(&pPrivate));
        ASSERT_NE(nullptr, pPrivate);
        ASSERT_EQ(resS_OK, pPrivate->AddLocalContact(pContact));
        pPrivate->ReleaseIfRef();
        const CString strEvent("message-summary");
        ASSERT_EQ(resS_OK, m_pSvc->AddEvent(strEvent, 1800));
    }

    ISipSubscriberSvc* m_pSvc = nullptr;
    CSubscriberWireMgr m_mgr;
};

TEST_F(SippSubscriberSvcTest, NotifierGrantsAndShortensAndForeignTagsAreRefused)
{
    if (!HaveSipp())
    {
        GTEST_SKIP() << "sipp is not installed";
    }
    ASSERT_NO_FATAL_FAILURE(PrepareAlice());
    const CString strEvent("message-summary");

    StartSipp("ua-uas-subscribe-notify", false);
    ISipClientTransaction* pTransaction = nullptr;
    ASSERT_EQ(resS_OK, m_pSvc->Subscribe(strEvent, CString(), 3600, nullptr, nullptr, nullptr, nullptr, pTransaction));
    ASSERT_NE(nullptr, pTransaction);
    pTransaction->ReleaseIfRef();
    CSipSubscriberSvc* pImpl = static_cast<CSipSubscriberSvc*>(m_pSvc);
    uint64_t uLeftAfterGrant = 0;
    // The 200 and the first NOTIFY may come in one turn: the grant is read as soon as it applies.
    EXPECT_TRUE(PumpUntil(
        [&] {
            if (uLeftAfterGrant == 0 && !m_mgr.m_vecEvents.empty() && m_mgr.m_vecEvents[0] == "success")
            {
                uLeftAfterGrant = pImpl->GetExpirationMs(strEvent, CString()) - CTimer::GetSystemUpTimeMs();
            }
            return m_mgr.m_vecEvents.size() >= 2;
        },
        20));
    WaitForSipp();
    EXPECT_EQ((std::vector<std::string>{"success", "notified active"}), m_mgr.m_vecEvents)
        << "foreign NOTIFYs are not reported";
    if (uLeftAfterGrant != 0)
    {
        EXPECT_LE(uLeftAfterGrant, 3600000u) << "the 2xx never grants more than asked";
        EXPECT_GT(uLeftAfterGrant, 3590000u);
    }
    const uint64_t uLeft = pImpl->GetExpirationMs(strEvent, CString()) - CTimer::GetSystemUpTimeMs();
    EXPECT_LE(uLeft, 60000u) << "the NOTIFY shortened it; the foreign ones did not";
    EXPECT_GT(uLeft, 50000u);
    EXPECT_EQ("notifier1", std::string(m_pUa->GetRemoteTag().CStr()));
}

// Un-SUBSCRIBing while a NOTIFY is still unanswered: answering that NOTIFY must leave the dialog
// in place, so the terminating NOTIFY is still matched, answered 200 and reported.
TEST_F(SippSubscriberSvcTest, UnsubscribeDuringAnUnansweredNotifyStillTakesTheTerminatingNotify)
{
    if (!HaveSipp())
    {
        GTEST_SKIP() << "sipp is not installed";
    }
    ASSERT_NO_FATAL_FAILURE(PrepareAlice());
    const CString strEvent("message-summary");
    StartSipp("ua-uas-unsubscribe-during-notify", false);
    ISipClientTransaction* pTransaction = nullptr;
    ASSERT_EQ(resS_OK, m_pSvc->Subscribe(strEvent, CString(), 3600, nullptr, nullptr, nullptr, nullptr, pTransaction));
    ASSERT_NE(nullptr, pTransaction);
    pTransaction->ReleaseIfRef();
    m_mgr.m_fnBeforeAnswer = [this, strEvent] {
        ISipClientTransaction* pUnsubscribe = nullptr;
        EXPECT_EQ(resS_OK, m_pSvc->Terminate(strEvent, CString(), nullptr, nullptr, nullptr, pUnsubscribe));
        if (pUnsubscribe != nullptr)
        {
            pUnsubscribe->ReleaseIfRef();
        }
    };
    // The fixture hands a request no dialog took to its one context anyway; the client engine would
    // open a new context for it, where the NOTIFY finds no subscription and gets 481.
    ISipUserAgentSvc::EState eStateAtTermination = ISipUserAgentSvc::eNO_DIALOG;
    m_mgr.m_fnOnTerminated = [&] { eStateAtTermination = m_pUa->GetState(); };
    EXPECT_TRUE(PumpUntil([&] { return m_mgr.m_vecEvents.size() >= 4; }, 20));
    WaitForSipp();
    EXPECT_EQ((std::vector<std::string>{"success", "notified active", "success", "terminated"}), m_mgr.m_vecEvents);
    EXPECT_EQ(ISipUserAgentSvc::eDIALOG_ESTABLISHED, eStateAtTermination)
        << "the terminating NOTIFY came into a dialog that still stood";
    EXPECT_EQ(ISipUserAgentSvc::eNO_DIALOG, m_pUa->GetState());
    EXPECT_EQ(0u, static_cast<CSipSubscriberSvc*>(m_pSvc)->GetExpirationMs(strEvent, CString()))
        << "the subscription is over, not waiting out a timer";
}
