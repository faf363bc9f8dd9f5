// The subscriber against a scripted notifier on 127.0.0.1, on the test clock: retries after
// failures and lost NOTIFYs, refresh timing, the reasons of terminating NOTIFYs, the answers to
// bad NOTIFYs, and watcher-information and resource-list NOTIFYs parsed on the way.
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Framework/Kernel/CTestClock.h"
#include "Sce/SceCoreComponents/CSceSubscriber.h"
#include "Sce/SceCoreComponents/CSceUserConfig.h"
#include "Sce/SceCoreComponents/ISceUserConfig.h"
#include "Sce/SceCoreComponents/ISceUserEventControl.h"
#include "SipStack/SipParser/CNameAddr.h"
#include "SipStack/SipParser/CSipMessageBody.h"
#include "SipStack/SipParser/CSipUri.h"
#include "Framework/Xml/CXmlElement.h"
#include "support/SceEngineHarness.h"
#include "support/SipUdpPeer.h"
#include "support/TestFiles.h"

namespace
{
using sce_test::CSceEngineHarness;
using test_support::CSipUdpPeer;

// Records what the subscriber reports (on the core thread) for the test's thread.
class CRecordingMgr : public ISceSubscriberMgr
{
public:
    enum EAnswer
    {
        eANSWER_200,
        eANSWER_HOLD,     // keeps the NOTIFY unanswered
        eANSWER_488,
        eANSWER_500_RETRY_AFTER
    };

    void EvSubscriptionStatus(ISceSubscriber*, ESubscriptionStatus eStatus) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_vecStatuses.push_back(eStatus);
    }
    void EvResourceStateUpdate(ISceSubscriber*, ISipServerEventControl* pCtrl, const CSipMessageBody& rBody) override
    {
        const CBlob* pContent = rBody.GetContent();
        Log("body " + (pContent != nullptr ? std::string(reinterpret_cast<const char*>(pContent->GetData()),
                                                        pContent->GetSize())
                                           : std::string("<multipart>")));
        switch (m_eAnswer)
        {
            case eANSWER_200:
                pCtrl->SendResponse(200, nullptr, nullptr, nullptr);
                break;
            case eANSWER_488:
                pCtrl->SendResponse(488, nullptr, nullptr, nullptr);
                break;
            case eANSWER_500_RETRY_AFTER:
            {
                CHeaderList* pHeaders = new CHeaderList();
                CSipHeader* pRetryAfter = new CSipHeader(eHDR_RETRY_AFTER);
                pRetryAfter->GetTokenForm().m_tok1 = "10";
                pHeaders->Insert(pRetryAfter, CHeaderList::eINSERT_AFTER, false);
                pCtrl->SendResponse(500, nullptr, pHeaders, nullptr);
                break;
            }
            case eANSWER_HOLD:
                m_pHeld = pCtrl;
                break;
        }
    }
    void EvWatcherInfo(ISceSubscriber*, const SWatcherInfo& rstInfo, bool bFirst) override
    {
        Log(std::string("watcher ") + rstInfo.m_pszId + (bFirst ? " first" : ""));
    }
    void EvWatcherInfoUpdateDone() override { Log("watchers done"); }
    void EvResourceListUpdate(const char* pszUri, CVector<CXmlElement*>&, bool bFull) override
    {
        Log(std::string("list ") + pszUri + (bFull ? " full" : " partial"));
    }
    void EvResourceListUpdateDone() override { Log("lists done"); }
    void EvResourceListItemUpdate(ISceSubscriber*, const SResourceListResourceInfo* pstInfo) override
    {
        std::string strLine = std::string("resource ") + pstInfo->m_pszResourceUri;
        for (unsigned int i = 0; i < pstInfo->m_vecpInstances.GetSize(); ++i)
        {
            strLine += pstInfo->m_vecpInstances[i]->m_pBody != nullptr ? " body" : " nobody";
        }
        Log(strLine);
    }

    std::vector<ESubscriptionStatus> Statuses()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_vecStatuses;
    }
    std::vector<std::string> Lines()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_vecLines;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_vecStatuses.clear();
        m_vecLines.clear();
    }
    bool HasStatus(ESubscriptionStatus eStatus)
    {
        for (ESubscriptionStatus e : Statuses())
        {
            if (e == eStatus)
            {
                return true;
            }
        }
        return false;
    }

    EAnswer m_eAnswer = eANSWER_200;
    ISipServerEventControl* m_pHeld = nullptr;

private:
    void Log(const std::string& rstrLine)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_vecLines.push_back(rstrLine);
    }
    std::mutex m_mutex;
    std::vector<ESubscriptionStatus> m_vecStatuses;
    std::vector<std::string> m_vecLines;
};

class CSceSubscriberTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_pClock.reset(new CTestClock(1000));
        ASSERT_NO_FATAL_FAILURE(m_engine.SetUp());
        ASSERT_EQ(resS_OK, m_engine.Startup());
        const uint16_t uPort = m_engine.ListenUdp();
        ASSERT_NE(0, uPort);
        m_peer.SetRemotePort(uPort);
        QvResult res = resFE_FAIL;
        m_engine.Run([&] {
            CreateEComInstance(&CLSID_CSceUserConfig, nullptr, &IID_ISceUserConfig, reinterpret_cast<void**>(&m_pUser));
            CNameAddr address;
            address.SetSipUri(CString("127.0.0.1"), 0, CString("alice"), CSipUri::eUNSECURE, CString());
            m_pUser->SetUserAddress(address);
            res = CreateEComInstance(&CLSID_CSceSubscriber, nullptr, &IID_ISceSubscriber,
                                     reinterpret_cast<void**>(&m_pSubscriber));
            if (res == resS_OK)
            {
                res = m_pSubscriber->SetManager(&m_mgr);
            }
            if (res == resS_OK)
            {
                res = m_pSubscriber->SetConfiguration(m_pUser);
            }
        });
        ASSERT_EQ(resS_OK, res);
    }
    void TearDown() override
    {
        m_engine.Run([&] {
            if (m_pSubscriber != nullptr)
            {
                m_pSubscriber->ReleaseIfRef();
            }
            if (m_pUser != nullptr)
            {
                m_pUser->ReleaseIfRef();
            }
        });
        m_engine.TearDown();
        m_pClock.reset();
    }

    QvResult Subscribe(unsigned int uPeriodS, ESipEventType eEvent = eSIPEVENTTYPE_MESSAGE_SUMMARY,
                       bool bWatcherInfo = false)
    {
        QvResult res = resFE_FAIL;
        m_engine.Run([&] {
            // UDP only: a 503 must not make the stack try another transport.
            CNameAddr* pResource = new CNameAddr();
            const std::string strUri =
                "<sip:resource@127.0.0.1:" + std::to_string(m_peer.GetPort()) + ";transport=udp>";
            const char* pcPos = strUri.c_str();
            pResource->Parse(pcPos, CNameAddr::eANGLE_BRACKETS_REQUIRED);
            res = bWatcherInfo ? m_pSubscriber->SubscribeWatcherInfo(pResource, nullptr, eEvent, uPeriodS, nullptr, nullptr)
                               : m_pSubscriber->Subscribe(pResource, nullptr, eEvent, uPeriodS, nullptr, nullptr, nullptr);
        });
        return res;
    }
    ISceSubscriberMgr::ESubscriptionStatus Status()
    {
        ISceSubscriberMgr::ESubscriptionStatus e = ISceSubscriberMgr::eSUBSCRIPTION_WAITING_RETRY;
        m_engine.Run([&] { e = m_pSubscriber->GetSubscriptionState(); });
        return e;
    }
    bool WaitForStatus(ISceSubscriberMgr::ESubscriptionStatus eStatus)
    {
        return CSceEngineHarness::WaitUntil([&] { return Status() == eStatus; }, 5);
    }
    // An accepted subscription whose first NOTIFY said "active".
    CSipUdpPeer::SDialog Activate(unsigned int uPeriodS, const std::string& rstrExpires = "3600")
    {
        EXPECT_EQ(resS_OK, Subscribe(uPeriodS));
        const std::string strSubscribe = m_peer.ReceiveRequest("SUBSCRIBE");
        CSipUdpPeer::SDialog stDialog = m_peer.Accept(strSubscribe, 200, rstrExpires);
        m_peer.Notify(stDialog, "active;expires=" + rstrExpires);
        EXPECT_EQ(200, CSipUdpPeer::StatusCode(m_peer.ReceiveResponse("NOTIFY")));
        EXPECT_TRUE(WaitForStatus(ISceSubscriberMgr::eSUBSCRIPTION_ACTIVATED));
        return stDialog;
    }

    std::unique_ptr<CTestClock> m_pClock;
    CSceEngineHarness m_engine;
    CSipUdpPeer m_peer;
    CRecordingMgr m_mgr;
    ISceUserConfig* m_pUser = nullptr;
    ISceSubscriber* m_pSubscriber = nullptr;
};

TEST_F(CSceSubscriberTest, ExpiringThresholdsFollowThePeriod)
{
    const unsigned int auPeriods[] = {1, 8, 9, 179, 180, 3600};
    const unsigned int auThresholds[] = {2, 2, 3, 59, 60, 60};
    for (unsigned int i = 0; i < 6; ++i)
    {
        EXPECT_EQ(auThresholds[i], CSceSubscriber::GetExpiringThreshold(auPeriods[i])) << auPeriods[i];
    }
}

TEST_F(CSceSubscriberTest, A503WithRetryAfterResubscribesOnANewDialogAndA486Fails)
{
    ASSERT_EQ(resS_OK, Subscribe(3600));
    const std::string strFirst = m_peer.ReceiveRequest("SUBSCRIBE");
    ASSERT_FALSE(strFirst.empty());
    EXPECT_EQ("message-summary", CSipUdpPeer::Header(strFirst, "Event", "o"));
    EXPECT_EQ("3600", CSipUdpPeer::Header(strFirst, "Expires"));
    EXPECT_EQ(ISceSubscriberMgr::eSUBSCRIPTION_SUBSCRIBING, Status());
    m_peer.Reply(strFirst, 503, "Service Unavailable", "Retry-After: 30\r\n");
    ASSERT_TRUE(WaitForStatus(ISceSubscriberMgr::eSUBSCRIPTION_WAITING_RETRY));

    m_pClock->AdvanceMs(29999);
    EXPECT_TRUE(m_peer.ReceiveRequest("SUBSCRIBE", 300).empty()) << "not before 30 s";
    m_pClock->AdvanceMs(1);
    const std::string strSecond = m_peer.ReceiveRequest("SUBSCRIBE");
    ASSERT_FALSE(strSecond.empty()) << Status() << " " << ::testing::PrintToString(m_mgr.Statuses());
    EXPECT_NE(CSipUdpPeer::Header(strFirst, "Call-ID", "i"), CSipUdpPeer::Header(strSecond, "Call-ID", "i"))
        << "a new dialog";
    m_peer.Reply(strSecond, 486, "Busy Here");
    ASSERT_TRUE(WaitForStatus(ISceSubscriberMgr::eSUBSCRIPTION_FAILED));
    EXPECT_EQ((std::vector<ISceSubscriberMgr::ESubscriptionStatus>{
                  ISceSubscriberMgr::eSUBSCRIPTION_SUBSCRIBING, ISceSubscriberMgr::eSUBSCRIPTION_WAITING_RETRY,
                  ISceSubscriberMgr::eSUBSCRIPTION_SUBSCRIBING, ISceSubscriberMgr::eSUBSCRIPTION_FAILED}),
              m_mgr.Statuses());
    EXPECT_EQ(resS_OK, Subscribe(3600)) << "a failed subscription lets a new one start";
}
}  // namespace
