/*
 * Feeds hand-built REGISTER responses to the server manager and checks what it takes from their
 * User-Agent header: a three-part version, and the SIP INFO switch and feature string that change
 * with it. Each response goes as text through a parsing helper into a packet, then into the
 * manager, whose getters are asked afterwards. The fixture creates the manager before a test, then
 * releases it and waits for its thread to end.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "EngineTestSupport.h"
#include "Framework/Basic/QvTrace.h"
#include "Framework/ServicingThread/CServicingThread.h"
#include "SipStack/SipParser/CSipPacket.h"
#include "ZevEngine/ZevEngine/CZevServerCommManager.h"
#include "support/SipReceivedText.h"
#include "support/TraceLines.h"

namespace
{
// The argument must be a whole header line with its own CRLF, or empty for no such header; without
// the CRLF it would run into Content-Length.
std::string Response(const char* pszUserAgentLine)
{
    return std::string("SIP/2.0 200 OK\r\n"
                       "Via: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bK1\r\n"
                       "From: <sip:alice@example.org>;tag=1\r\n"
                       "To: <sip:alice@example.org>;tag=2\r\n"
                       "Call-ID: reg1@127.0.0.1\r\n"
                       "CSeq: 2 REGISTER\r\n") +
           pszUserAgentLine + "Content-Length: 0\r\n\r\n";
}

// The manager on a servicing thread of its own; the test thread asks as other engine threads do.
class CZevServerCommManagerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The engine environment's packages may have set the packet class up already.
        m_bPacketsInitialized = CSipPacket::InitializeCSipPacket() == resS_OK;
        // The node the manager traces on, which a facade's stored settings before may have left off.
        QvTraceEnableNode("/Q7KZevClient", true);
        // Counted before the manager exists, so TearDown can tell when the manager's thread has
        // gone.
        m_uThreadsBefore = CServicingThread::GetInstanceCount();
        m_pManager = new CZevServerCommManager(nullptr);
        ASSERT_EQ(m_pManager, CZevServerCommManager::Instance());
    }
    void TearDown() override
    {
        CZevServerCommManager::ReleaseSingletonInstance();
        EXPECT_EQ(nullptr, CZevServerCommManager::Instance());
        // The thread may outlive the release for a moment, so poll for up to five seconds; a
        // thread that stays fails the check below instead of hanging the run.
        const auto tEnd = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (CServicingThread::GetInstanceCount() > m_uThreadsBefore && std::chrono::steady_clock::now() < tEnd)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_EQ(m_uThreadsBefore, CServicingThread::GetInstanceCount()) << "the manager's thread is gone";
        // Undone only if this fixture's own initialization succeeded; otherwise the setup belongs
        // to someone else.
        if (m_bPacketsInitialized)
        {
            CSipPacket::FinalizeCSipPacket();
        }
    }
    bool m_bPacketsInitialized = false;

    void Receive(const std::string& rstrText)
    {
        CSipPacket* pPacket = sip_test::ReceiveHeaderBlock(rstrText);
        m_pManager->RegisterResponseReceived(*pPacket);
        pPacket->Release();
    }

    CZevServerCommManager* m_pManager = nullptr;
    unsigned m_uThreadsBefore = 0;
};
}  // namespace

TEST_F(CZevServerCommManagerTest, ReadsTheServerVersionFromTheRegistrarsUserAgent)
{
    // Lines left by earlier tests could otherwise satisfy the trace check below.
    test_support::CTraceLines::Instance().Clear();
    Receive(Response("User-Agent: ComdasysB2BUA3.1.0\r\n"));
    unsigned uMajor = 0, uMinor = 0, uPatch = 0;
    m_pManager->GetZevServerVersion(uMajor, uMinor, uPatch);
    EXPECT_EQ(3u, uMajor);
    EXPECT_EQ(1u, uMinor);
    EXPECT_EQ(0u, uPatch);
    EXPECT_TRUE(m_pManager->IsSipInfoCallthroughEnabled());
    EXPECT_STREQ("FDial:DTMF =", m_pManager->GetSipInfoFeatureString());
    EXPECT_TRUE(test_support::CTraceLines::Instance().Contains("ZEV server version 3.1.0 found."));

    // Another server, or no User-Agent at all, keeps what was found.
    Receive(Response("User-Agent: kamailio (5.6.3 (x86_64/linux))\r\n"));
    Receive(Response(""));
    m_pManager->GetZevServerVersion(uMajor, uMinor, uPatch);
    EXPECT_EQ(3u, uMajor);
    EXPECT_STREQ("FDial:DTMF =", m_pManager->GetSipInfoFeatureString());

    // Blanks around the value must not prevent the match: 2.9.9 replaces the kept 3.1.0, which
    // turns callthrough off and switches the feature string.
    Receive(Response("User-Agent:   ComdasysB2BUA2.9.9  \r\n"));
    EXPECT_FALSE(m_pManager->IsSipInfoCallthroughEnabled());
    EXPECT_STREQ("FDial:DIAL FEATURE ", m_pManager->GetSipInfoFeatureString());
}
