// The subscriber and user-agent services on the real request context, transaction manager and
// transport against a SIPp notifier on 127.0.0.1: the grant of a 2xx, a NOTIFY that shortens the
// subscription, and NOTIFYs of foreign tags answered 481 and never reported. Server location and
// Via management are not part of this package: a small connection service of the test sends
// every request to SIPp's port with a Via of our listening port.
#include <fstream>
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
class CMgr : public ISipSubscriberMgr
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
        pCtrl->SendResponse(200, nullptr, nullptr, nullptr);
    }
    void EvTerminated(ISipSubscriberSvc*, ISipServerEventControl* pCtrl, const CString&, const CString&,
                      const CSipPacket&) override
    {
        m_vecEvents.push_back("terminated");
        pCtrl->SendResponse(200, nullptr, nullptr, nullptr);
    }
    void EvInvalidNotify(ISipSubscriberSvc*, void*, const CSipPacket&, QvResult) override
    {
        m_vecEvents.push_back("invalid notify");
    }
    void EvExpiring(ISipSubscriberSvc*, const CString&, const CString&) override { m_vecEvents.push_back("expiring"); }
    void EvExpired(ISipSubscriberSvc*, const CString&, const CString&) override { m_vecEvents.push_back("expired"); }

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

    ISipSubscriberSvc* m_pSvc = nullptr;
    CMgr m_mgr;
};

TEST_F(SippSubscriberSvcTest, NotifierGrantsAndShortensAndForeignTagsAreRefused)
{
    if (!HaveSipp())
    {
        GTEST_SKIP() << "sipp is not installed";
    }
    TargetBobAtSipp();
    CSipHeader* pContact = new CSipHeader(eHDR_CONTACT);
    pContact->GetInternalNameAddr().SetSipUri(CString("127.0.0.1"), g_uLocalPort, CString("alice"), CSipUri::eUNSECURE,
                                              CString());
    IPrivateSipUserAgentSvc* pPrivate = nullptr;
    m_pContext->QueryIf(&IID_IPrivateSipUserAgentSvc, reinterpret_cast<void**>(&pPrivate));
    ASSERT_NE(nullptr, pPrivate);
    ASSERT_EQ(resS_OK, pPrivate->AddLocalContact(pContact));
    pPrivate->ReleaseIfRef();
    const CString strEvent("message-summary");
    ASSERT_EQ(resS_OK, m_pSvc->AddEvent(strEvent, 1800));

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
