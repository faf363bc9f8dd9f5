// The network controller's choices that need no network: the local port after the last one, the
// registration identity per transport, and the registration status of a final response.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "EngineTestSupport.h"
#include "SipStack/SipParser/CHostPort.h"
#include "ZevEngine/Config/CZezuzAccountSettings.h"
#include "ZevEngine/Config/CZezuzSettings.h"
#include "ZevEngine/ZevEngine/CSipNetworkController.h"

namespace
{
using namespace engine_test;

TEST(CSipNetworkController, SelectsTheNextPortOfTheRangeSkippingTheOtherTransportsWellKnownPort)
{
    struct SCase
    {
        uint16_t uLast;
        uint16_t uStart;
        uint16_t uEnd;
        ESipTransport eTransport;
        uint16_t uExpected;
    };
    const SCase astCases[] = {
        {0xFFFF, 5060, 5070, eUDP, 5060},                                  // no port file
        {5059, 5000, 5100, eTLS, 5061},                                    // 5060 is UDP's and TCP's
        {5059, 5000, 5100, eUDP, 5060},   {5060, 5060, 5070, eUDP, 5062},  // 5061 is TLS's
        {5060, 5060, 5070, eTCP, 5062},   {5070, 5060, 5070, eUDP, 5060},  // the end wraps to the start
        {5059, 5060, 5070, eUDP, 5060},                                    // below the range
        {5071, 5060, 5070, eUDP, 5060},                                    // above the range
        {5069, 5060, 5070, eUDP, 5070},   {5060, 5060, 5061, eUDP, 5060},  // skipping 5061 leaves the range
        {5059, 5060, 5060, eTLS, 5060},                                    // the start itself is never skipped
    };
    for (const SCase& r : astCases)
    {
        EXPECT_EQ(r.uExpected, CSipNetworkController::SelectPort(r.uLast, r.uStart, r.uEnd, r.eTransport))
            << r.uLast << " in " << r.uStart << "-" << r.uEnd << " transport " << r.eTransport;
    }
}

TEST(CSipNetworkController, ThePortFileHoldsFourLittleEndianBytesAndOnlyAWholeRecordCounts)
{
    CTempDir dir;
    const std::string strPath = dir.Path() + "/last_used_port.dat";
    EXPECT_EQ(0xFFFF, CSipNetworkController::ReadPortFile(strPath.c_str(), 0xFFFF));  // no file
    CSipNetworkController::WritePortFile(strPath.c_str(), 5060);
    EXPECT_EQ(std::string("\xC4\x13\x00\x00", 4), ReadWhole(strPath));
    EXPECT_EQ(5060, CSipNetworkController::ReadPortFile(strPath.c_str(), 0xFFFF));
    // A short file names nothing: the port kept in memory stays.
    {
        std::ofstream(strPath, std::ios::trunc | std::ios::binary) << std::string("\xC5\x13", 2);
    }
    EXPECT_EQ(5070, CSipNetworkController::ReadPortFile(strPath.c_str(), 5070));
    EXPECT_EQ(0xFFFF, CSipNetworkController::ReadPortFile(strPath.c_str(), 0xFFFF));
}

TEST(CSipNetworkController, MapsFinalResponsesToRegistrationStatuses)
{
    const struct
    {
        unsigned uCode;
        ERegistrationStatus eStatus;
    } astCases[] = {{401, eREGISTRATION_REJECTED_AUTH},
                    {407, eREGISTRATION_REJECTED_AUTH},
                    {404, eREGISTRATION_REJECTED_AUTH},
                    {403, eREGISTRATION_REJECTED_FORBIDDEN},
                    {405, eREGISTRATION_REJECTED_ADDRESS},
                    {414, eREGISTRATION_REJECTED_ADDRESS},
                    {416, eREGISTRATION_REJECTED_ADDRESS},
                    {484, eREGISTRATION_REJECTED_ADDRESS},
                    {423, eREGISTRATION_REJECTED_INTERVAL},
                    {503, eREGISTRATION_SERVICE_UNAVAILABLE},
                    {500, eREGISTRATION_FAILED},
                    {408, eREGISTRATION_FAILED}};
    for (const auto& r : astCases)
    {
        EXPECT_EQ(r.eStatus, CSipNetworkController::StatusOfCode(r.uCode)) << r.uCode;
    }
}

class CRegistrationIdentity : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const CString strDir((m_dir.Path() + "/").c_str());
        ASSERT_EQ(resS_OK,
                  m_settings.InitializeSettings(strDir, strDir + "ZurezadeSettings.xml", strDir + "TraceSettings.xml",
                                                CString("kavelophone.enc"), strDir + "Application_Settings.enc", true));
        m_pAccount = m_settings.AddAndCommitAccount();
        ASSERT_NE(nullptr, m_pAccount);
        m_pAccount->SetUsername("alice");
        m_pAccount->SetRegistrarAddress("sip.example.org");
        m_pAccount->SetRegistrarPort(5070);
    }
    void TearDown() override
    {
        if (m_pAccount != nullptr)
        {
            m_pAccount->Release();
        }
    }

    CTempDir m_dir;
    CZezuzSettings m_settings;
    CZezuzAccountSettings* m_pAccount = nullptr;
};

TEST_F(CRegistrationIdentity, ContactFromAndRouteFollowTheTransport)
{
    const CSocketAddr local("192.0.2.7", 5062);
    const CHostPort registrar(CString("sip.example.org"), 5070);
    m_pAccount->SetProxyAddress("proxy.example.org");
    m_pAccount->SetProxyPort(5080);
    m_pAccount->EnableProxy(true);
    struct SCase
    {
        CZezuzAccountSettings::ESipTransport eTransport;
        bool bForceSip;
        bool bTcpInContact;
        const char* pszContact;
        const char* pszFrom;
        const char* pszRoute;
    };
    const SCase astCases[] = {
        {CZezuzAccountSettings::eUDP, false, false, "<sip:alice@192.0.2.7:5062>",
         "\"alice\" <sip:alice@sip.example.org:5070>", "<sip:proxy.example.org:5080;lr>"},
        {CZezuzAccountSettings::eTCP, false, false, "<sip:alice@192.0.2.7:5062>",
         "\"alice\" <sip:alice@sip.example.org:5070>", "<sip:proxy.example.org:5080;lr>"},
        {CZezuzAccountSettings::eTCP, false, true, "<sip:alice@192.0.2.7:5062;transport=tcp>",
         "\"alice\" <sip:alice@sip.example.org:5070;transport=tcp>", "<sip:proxy.example.org:5080;lr;transport=tcp>"},
        {CZezuzAccountSettings::eTLS, false, false, "<sips:alice@192.0.2.7:5062>",
         "\"alice\" <sips:alice@sip.example.org:5070>", "<sips:proxy.example.org:5080;lr>"},
        {CZezuzAccountSettings::eTLS, true, false, "<sip:alice@192.0.2.7:5062;transport=tls>",
         "\"alice\" <sip:alice@sip.example.org:5070;transport=tls>", "<sip:proxy.example.org:5080;lr;transport=tls>"},
    };
    for (const SCase& r : astCases)
    {
        m_pAccount->SetSipTransport(r.eTransport);
        m_pAccount->ForceSipScheme(r.bForceSip);
        m_pAccount->AddTransportTcpToContact(r.bTcpInContact);
        const ESipTransport eTransport = static_cast<ESipTransport>(r.eTransport);
        EXPECT_STREQ(r.pszContact, CSipNetworkController::BuildContact(*m_pAccount, eTransport, local).CStr());
        EXPECT_STREQ(r.pszFrom, CSipNetworkController::BuildFrom(*m_pAccount, eTransport, registrar).CStr());
        EXPECT_STREQ(r.pszRoute, CSipNetworkController::BuildRoute(*m_pAccount, eTransport).CStr());
    }
}

TEST_F(CRegistrationIdentity, PortlessRegistrarAndProxyAndTheDisplayName)
{
    m_pAccount->SetRegistrarPort(0);
    m_pAccount->SetDisplayName("Alice A");
    m_pAccount->SetProxyAddress("proxy.example.org");
    m_pAccount->SetProxyPort(0);
    m_pAccount->EnableProxy(true);
    const CHostPort registrar(CString("sip.example.org"), 5060);
    EXPECT_STREQ("\"Alice A\" <sip:alice@sip.example.org>",
                 CSipNetworkController::BuildFrom(*m_pAccount, eUDP, registrar).CStr());
    EXPECT_STREQ("<sip:proxy.example.org;lr>", CSipNetworkController::BuildRoute(*m_pAccount, eUDP).CStr());
    // Sent through the domain, or disabled: no preloaded route.
    m_pAccount->EnableProxySendThroughDomain(true);
    EXPECT_STREQ("", CSipNetworkController::BuildRoute(*m_pAccount, eUDP).CStr());
    m_pAccount->EnableProxySendThroughDomain(false);
    m_pAccount->EnableProxy(false);
    EXPECT_STREQ("", CSipNetworkController::BuildRoute(*m_pAccount, eUDP).CStr());
}
}  // namespace
