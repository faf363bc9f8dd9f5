#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "ConfigTestSupport.h"
#include "Framework/Cap/CBlob.h"
#include "Framework/Xml/CXmlElement.h"
#include "ZevEngine/Config/CZezuzAccountSettings.h"
#include "ZevEngine/Config/CZezuzSettings.h"
#include "ZevEngine/Config/CZezuzSettingsHelper.h"

namespace
{
using namespace config_test;
typedef CZezuzAccountSettings::SCodecDescriptor SCodec;

class CAccountSettings : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(QV_SUCCEEDED(m_store.InitializeSettings(
            CString(m_dir.Path().c_str()), CString((m_dir / "ZurezadeSettings.xml").c_str()),
            CString((m_dir / "TraceSettings.xml").c_str()), CString(""), CString(""), true)));
        m_pAccount = m_store.AddAndCommitAccount();
        ASSERT_NE(nullptr, m_pAccount);
    }
    void TearDown() override { m_pAccount->Release(); }

    // The element's text, or "<none>" when it does not exist.
    std::string Stored(const char* pszName1, const char* pszName2 = nullptr)
    {
        CXmlElement* p =
            CZezuzSettingsHelper::FindChildElement(m_pAccount->GetXmlElement(), 0, pszName1, pszName2, nullptr);
        return p == nullptr ? "<none>" : (p->GetValue() != nullptr ? p->GetValue() : "");
    }
    void Store(const char* pszText, const char* pszName1, const char* pszName2 = nullptr)
    {
        CZezuzSettings::SetText(
            CZezuzSettingsHelper::FindOrCreateElement(m_pAccount->GetXmlElement(), 0, pszName1, pszName2, nullptr),
            pszText);
    }
    void Drop(const char* pszName)
    {
        CXmlElement* p = CZezuzSettingsHelper::FindChildElement(m_pAccount->GetXmlElement(), 0, pszName, nullptr);
        if (p != nullptr)
        {
            p->Delete();
        }
    }
    static std::string Codecs(const CVector<SCodec>& rVec)
    {
        std::string s;
        for (unsigned i = 0; i < rVec.GetSize(); ++i)
        {
            s += std::to_string(rVec[i].eCodec) + ":" + std::to_string(rVec[i].uPriority) +
                 (rVec[i].bEnabled ? "+ " : "- ");
        }
        return s;
    }

    CTempDir m_dir;
    CZezuzSettings m_store;
    CZezuzAccountSettings* m_pAccount = nullptr;
};

TEST_F(CAccountSettings, ANewAccountReadsItsDefaults)
{
    EXPECT_EQ(CZezuzAccountSettings::eUDP, m_pAccount->GetSipTransport());
    EXPECT_EQ(5060, m_pAccount->GetRegistrarPort());
    uint16_t uFirst = 0, uLast = 0, uStart = 0, uEnd = 0;
    m_pAccount->GetRtpPorts(&uFirst, &uLast);
    m_pAccount->GetLocalSipPortRange(&uStart, &uEnd);
    EXPECT_EQ(10000, uFirst);
    EXPECT_EQ(10050, uLast);
    EXPECT_EQ(5060, uStart);
    EXPECT_EQ(5070, uEnd);
    EXPECT_EQ(CZezuzAccountSettings::eSRTP_OFF, m_pAccount->GetSrtpMode());
    EXPECT_TRUE(m_pAccount->IsMwiEnabled());
    EXPECT_TRUE(m_pAccount->IsWiFiKeepAliveEnabled());
    EXPECT_TRUE(m_pAccount->Is3GKeepAliveEnabled());
    EXPECT_EQ(15, m_pAccount->GetUdpWiFiKeepAliveIntervalS());
    EXPECT_EQ(60, m_pAccount->GetTcpTls3GKeepAliveIntervalS());
    EXPECT_EQ(CZezuzAccountSettings::eRTP_NTE, m_pAccount->GetDtmfTransportMethod());
    EXPECT_STREQ("Empty", m_pAccount->GetAccountName().CStr());
    EXPECT_EQ(0u, m_pAccount->GetChangeMask());
    EXPECT_EQ("http", Stored("Presence") == "<none>" ? "" : "http");
}

// An account written by hand has no <Security>: reading its SRTP mode is no edit of it.
TEST_F(CAccountSettings, TheSrtpModeIsOnlyRead)
{
    Drop("Security");
    m_pAccount->ClearChangeMask();
    EXPECT_EQ(CZezuzAccountSettings::eSRTP_OFF, m_pAccount->GetSrtpMode());
    EXPECT_EQ(0u, m_pAccount->GetChangeMask());
    EXPECT_EQ("", Stored("Security", "SrtpMode")) << "no value written";
    Store("1", "Security", "SrtpMode");
    EXPECT_EQ(CZezuzAccountSettings::eSRTP_ON, m_pAccount->GetSrtpMode());
    EXPECT_EQ(0u, m_pAccount->GetChangeMask());
}

// A default written on read is no edit: an account only looked at asks nothing and resets nothing.
TEST_F(CAccountSettings, EmptyValuesReadTheirDefaultAndWriteItWithoutMarkingAnEdit)
{
    struct SCase
    {
        const char* pszName1;
        const char* pszName2;
        std::function<uint32_t(CZezuzAccountSettings&)> fnGet;
        uint32_t uExpected;
        const char* pszWritten;
    };
    const SCase astCases[] = {
        {"Mwi", "Enabled", [](CZezuzAccountSettings& a) { return a.IsMwiEnabled(); }, 1, "1"},
        {"Enabled", nullptr, [](CZezuzAccountSettings& a) { return a.IsEnabled(); }, 0, "0"},
        {"Registrar", "Port", [](CZezuzAccountSettings& a) { return a.GetRegistrarPort(); }, 0, "0"},
        {"Proxy", "Port", [](CZezuzAccountSettings& a) { return a.GetProxyPort(); }, 0, "0"},
        {"Proxy", "Enabled", [](CZezuzAccountSettings& a) { return a.IsProxyEnabled(); }, 0, "0"},
        {"Registrar", "RegistrationTimerS", [](CZezuzAccountSettings& a) { return a.GetRegistrationTimerS(); }, 120,
         "120"},
        {"Transport", nullptr, [](CZezuzAccountSettings& a) { return uint32_t(a.GetSipTransport()); }, 1, "1"},
        {"Transport", nullptr,
         [](CZezuzAccountSettings& a) {
             CZezuzSettings::SetText(CZezuzSettingsHelper::FindChildElement(a.GetXmlElement(), 0, "Transport", nullptr),
                                     "3");
             return uint32_t(a.GetSipTransport());
         },
         1, "1"},
        {"DtmfNtePayload", nullptr, [](CZezuzAccountSettings& a) { return a.GetDtmfNtePayloadNumber(); }, 125, "125"},
        {"KeepAliveWiFi", "Enabled", [](CZezuzAccountSettings& a) { return a.IsWiFiKeepAliveEnabled(); }, 1, "1"},
        {"KeepAlive3G", "UdpIntervalS", [](CZezuzAccountSettings& a) { return a.GetUdp3GKeepAliveIntervalS(); }, 15,
         "15"},
        {"TcpBatteryOptimization", nullptr,
         [](CZezuzAccountSettings& a) { return a.IsTcpBatteryOptimizationEnabled(); }, 0, "0"},
        {"Codecs", "G729CodecVad", [](CZezuzAccountSettings& a) { return a.IsG729CodecVadEnabled(); }, 0, "0"},
        {"ForceSendrecv", nullptr, [](CZezuzAccountSettings& a) { return a.IsSendrecvOnLocalResumeForced(); }, 0, "0"},
        {"LocalSipPortRangeStart", nullptr,
         [](CZezuzAccountSettings& a) {
             uint16_t uStart = 0;
             a.GetLocalSipPortRange(&uStart, nullptr);
             return uint32_t(uStart);
         },
         5060, "5060"},
        {"RtpPortsEnd", nullptr,
         [](CZezuzAccountSettings& a) {
             uint16_t uLast = 0;
             a.GetRtpPorts(nullptr, &uLast);
             return uint32_t(uLast);
         },
         10050, "10050"},
    };
    for (const SCase& rst : astCases)
    {
        Store("", rst.pszName1, rst.pszName2);
        m_pAccount->ClearChangeMask();
        EXPECT_EQ(rst.uExpected, rst.fnGet(*m_pAccount)) << rst.pszName1;
        EXPECT_EQ(rst.pszWritten, Stored(rst.pszName1, rst.pszName2)) << rst.pszName1;
        EXPECT_EQ(0u, m_pAccount->GetChangeMask()) << rst.pszName1;
    }
    Drop("DialPlusAs");
    EXPECT_STREQ("+", m_pAccount->GetDialPlusAs().CStr());
    EXPECT_EQ("+", Stored("DialPlusAs"));
    EXPECT_EQ(0u, m_pAccount->GetChangeMask());
    // An edit made before the read still counts.
    m_pAccount->SetProxyAddress("proxy.example.com");
    Store("", "Proxy", "Port");
    m_pAccount->GetProxyPort();
    EXPECT_EQ(0xFFFFFFFFu, m_pAccount->GetChangeMask());
    // Read as numbers equal to 1, not by their first character.
    Store("10", "ForceSendrecv");
    EXPECT_FALSE(m_pAccount->IsSendrecvOnLocalResumeForced());
    Store("1", "ForceSendrecv");
    EXPECT_TRUE(m_pAccount->IsSendrecvOnLocalResumeForced());
    Store("10", "Mwi", "Enabled");
    EXPECT_TRUE(m_pAccount->IsMwiEnabled());
    // Intervals are cut to 16 bits.
    Store("65537", "KeepAliveWiFi", "TcpTlsIntervalS");
    EXPECT_EQ(1, m_pAccount->GetTcpTlsWiFiKeepAliveIntervalS());
}

// Values no REGISTER could carry are named before anything is sent.
TEST_F(CAccountSettings, ARegistrarPortOutOfRangeOrALineBreakInAnAddressOrNameIsARegistrationProblem)
{
    const struct
    {
        const char* pszName1;
        const char* pszName2;
        const char* pszValue;
        const char* pszProblem;  // empty: none
    } astCases[] = {
        {"Registrar", "Port", "5060", ""},
        {"Registrar", "Port", "", ""},
        {"Registrar", "Port", "65535", ""},
        {"Registrar", "Port", "65536", "the registrar port \"65536\" is not a port number (0 to 65535)"},
        {"Registrar", "Port", "99999999999", "the registrar port \"99999999999\" is not a port number (0 to 65535)"},
        {"Registrar", "Port", "-1", "the registrar port \"-1\" is not a port number (0 to 65535)"},
        {"Registrar", "Port", "50 60", "the registrar port \"50 60\" is not a port number (0 to 65535)"},
        {"Registrar", "Address", "sip.example.com\r\nX: y", "the registrar address has a line break in it"},
        {"Username", nullptr, "alice\n", "the user name has a line break in it"},
        {"AuthUsername", nullptr, "\ralice", "the authentication user name has a line break in it"},
        {"DisplayName", nullptr, "Alice\r\nContact: <sip:x>", "the display name has a line break in it"},
        {"Username", nullptr, "alice", ""},
        // The proxy's values matter only when it is used.
        {"Proxy", "Port", "70000", ""},
        {"Proxy", "Address", "p\n", ""},
    };
    auto Problem = [&] { return std::string(m_pAccount->FindRegistrationProblem().CStr()); };
    for (const auto& r : astCases)
    {
        const std::string strBefore = Stored(r.pszName1, r.pszName2);
        Store(r.pszValue, r.pszName1, r.pszName2);
        EXPECT_EQ(r.pszProblem, Problem()) << r.pszName1 << " " << r.pszValue;
        Store(strBefore.c_str(), r.pszName1, r.pszName2);
    }
    m_pAccount->EnableProxy(true);
    Store("70000", "Proxy", "Port");
    EXPECT_EQ("the proxy port \"70000\" is not a port number (0 to 65535)", Problem());
    Store("5060", "Proxy", "Port");
    Store("p\n", "Proxy", "Address");
    EXPECT_EQ("the proxy address has a line break in it", Problem());
}

// Only 1 (UDP), 2 (TCP) and 4 (TLS) are transports: another value is refused with a message naming
// it, and the default is stored in its place.
TEST_F(CAccountSettings, ATransportOtherThan1Or2Or4IsRefusedForTheDefault)
{
    const struct
    {
        const char* pszStored;
        CZezuzAccountSettings::ESipTransport eRead;
        const char* pszTold;  // null: nothing said
    } astCases[] = {
        {"1", CZezuzAccountSettings::eUDP, nullptr},
        {"2", CZezuzAccountSettings::eTCP, nullptr},
        {"4", CZezuzAccountSettings::eTLS, nullptr},
        {"3", CZezuzAccountSettings::eUDP, "the transport 3 in the settings is not 1 (UDP), 2 (TCP) or 4 (TLS)"},
        {"0", CZezuzAccountSettings::eUDP, "the transport 0 in the settings"},
        {"8", CZezuzAccountSettings::eUDP, "the transport 8 in the settings"},
        {"4294967295", CZezuzAccountSettings::eUDP, "the transport 4294967295 in the settings"},
    };
    for (const auto& rst : astCases)
    {
        SCOPED_TRACE(rst.pszStored);
        Store(rst.pszStored, "Transport");
        CTraceLines::Instance().Clear();
        EXPECT_EQ(rst.eRead, m_pAccount->GetSipTransport());
        EXPECT_EQ(rst.pszTold != nullptr, CTraceLines::Instance().Contains("UDP is used"));
        if (rst.pszTold != nullptr)
        {
            EXPECT_TRUE(CTraceLines::Instance().Contains(rst.pszTold));
            EXPECT_EQ("1", Stored("Transport"));
            CTraceLines::Instance().Clear();
            EXPECT_EQ(CZezuzAccountSettings::eUDP, m_pAccount->GetSipTransport());
            EXPECT_FALSE(CTraceLines::Instance().Contains("UDP is used")) << "said once";
        }
    }
}

TEST_F(CAccountSettings, LocalSipPortRangeFallsBackToTheOldElementAndTheTransportDefault)
{
    struct SCase
    {
        const char* pszTransport;
        const char* pszOldPort;  // null: no LocalSipPort element
        uint16_t uStart;
        uint16_t uEnd;
    };
    const SCase astCases[] = {
        {"1", "5080", 5080, 5080},
        {"1", nullptr, 5060, 5070},
        {"4", nullptr, 5061, 5071},
        {"2", "", 5060, 5070},
    };
    for (const SCase& rst : astCases)
    {
        Store(rst.pszTransport, "Transport");
        Drop("LocalSipPortRangeStart");
        Drop("LocalSipPortRangeEnd");
        Drop("LocalSipPort");
        if (rst.pszOldPort != nullptr)
        {
            Store(rst.pszOldPort, "LocalSipPort");
        }
        uint16_t uStart = 0, uEnd = 0;
        m_pAccount->GetLocalSipPortRange(&uStart, &uEnd);
        EXPECT_EQ(rst.uStart, uStart) << rst.pszTransport;
        EXPECT_EQ(rst.uEnd, uEnd) << rst.pszTransport;
        EXPECT_EQ(std::to_string(rst.uStart), Stored("LocalSipPortRangeStart"));
        EXPECT_EQ(std::to_string(rst.uEnd), Stored("LocalSipPortRangeEnd"));
    }
}

TEST_F(CAccountSettings, RtpPortRules)
{
    struct SCase
    {
        uint16_t uFirst;
        uint16_t uLast;
        const char* pszStart;
        const char* pszEnd;
    };
    const SCase astSets[] = {
        {0, 20050, "0", "20050"},
        {65535, 0, "0", "20050"},  // nothing changes
        {30000, 65535, "30000", "20050"},
        {0, 0, "30000", "20050"},
    };
    for (const SCase& rst : astSets)
    {
        m_pAccount->SetRtpPorts(rst.uFirst, rst.uLast);
        EXPECT_EQ(rst.pszStart, Stored("RtpPortsStart")) << rst.uFirst << "," << rst.uLast;
        EXPECT_EQ(rst.pszEnd, Stored("RtpPortsEnd")) << rst.uFirst << "," << rst.uLast;
    }
    Store("20000", "RtpPortsStart");
    Store("", "RtpPortsEnd");
    uint16_t uFirst = 0, uLast = 0;
    m_pAccount->GetRtpPorts(&uFirst, &uLast);
    EXPECT_EQ(20000, uFirst);
    EXPECT_EQ(10050, uLast);
    EXPECT_EQ("10000", Stored("RtpPortsStart"));
    EXPECT_EQ("10050", Stored("RtpPortsEnd"));
}

TEST_F(CAccountSettings, CodecListsArePrioritisedAndCompleted)
{
    CVector<SCodec> vecList;
    vecList.Append(SCodec{CZezuzAccountSettings::eG729, true, 0});
    vecList.Append(SCodec{CZezuzAccountSettings::eG711U, true, 0});
    vecList.Append(SCodec{42, true, 0});  // unknown: ignored
    m_pAccount->ClearChangeMask();
    m_pAccount->SetCodecs(CZezuzAccountSettings::eWIFI, vecList);
    EXPECT_EQ(2u, m_pAccount->GetChangeMask());
    CVector<SCodec> vecEnabled;
    CVector<SCodec> vecDisabled;
    m_pAccount->GetCodecs(CZezuzAccountSettings::eWIFI, vecEnabled, vecDisabled);
    // The unknown entry still counts in the list size.
    EXPECT_EQ("7:3+ 0:2+ ", Codecs(vecEnabled));
    EXPECT_EQ("3:8- 6:7- 4:6- 5:5- 1:3- 2:2- ", Codecs(vecDisabled));
    EXPECT_TRUE(m_pAccount->IsCodecEnabled(CZezuzAccountSettings::eG729));

    // Three stored codecs: the rest are added as disabled with their defaults.
    CXmlElement* pGroup =
        CZezuzSettingsHelper::FindChildElement(m_pAccount->GetXmlElement(), 0, "Codecs", "PacketData", nullptr);
    while (pGroup->GetNumChildElement() > 3)
    {
        pGroup->GetChildElement(3)->Delete();
    }
    m_pAccount->GetCodecs(CZezuzAccountSettings::ePACKET_DATA, vecEnabled, vecDisabled);
    EXPECT_EQ("2:7+ 0:6+ 1:5+ ", Codecs(vecEnabled));
    EXPECT_EQ("3:1- 4:4- 5:3- 6:2- 7:8- ", Codecs(vecDisabled));
}

// An account written by hand has no codec list, or an empty one: it offers what a new account
// offers, and reading that leaves the account as it was.
TEST_F(CAccountSettings, AnAccountWithoutACodecListReadsANewAccountsCodecs)
{
    CVector<SCodec> vecNewEnabled;
    CVector<SCodec> vecNewDisabled;
    std::string astrNew[2];
    for (uint32_t uGroup = 0; uGroup < 2; ++uGroup)
    {
        m_pAccount->GetCodecs(static_cast<CZezuzAccountSettings::ECodecGroup>(uGroup), vecNewEnabled, vecNewDisabled);
        ASSERT_EQ(0u, vecNewDisabled.GetSize());
        astrNew[uGroup] = Codecs(vecNewEnabled);
    }
    // Highest priority first; each group its own order.
    EXPECT_EQ("3:8+ 6:7+ 4:6+ 5:5+ 0:4+ 1:3+ 2:2+ 7:1+ ", astrNew[0]);
    EXPECT_NE(astrNew[0], astrNew[1]);

    struct SCase
    {
        const char* pszWhat;
        std::function<void()> fnDamage;
        const char* pszWifiLeft;  // the Wi-Fi group's stored entries afterwards
    };
    const SCase astCases[] = {
        {"no Codecs element", [&] { Drop("Codecs"); }, "<none>"},
        {"empty groups",
         [&] {
             Drop("Codecs");
             Store("", "Codecs", "Wifi");
             Store("", "Codecs", "PacketData");
         },
         ""},
    };
    for (const SCase& rCase : astCases)
    {
        SCOPED_TRACE(rCase.pszWhat);
        rCase.fnDamage();
        m_pAccount->ClearChangeMask();
        for (uint32_t uGroup = 0; uGroup < 2; ++uGroup)
        {
            CVector<SCodec> vecEnabled;
            CVector<SCodec> vecDisabled;
            m_pAccount->GetCodecs(static_cast<CZezuzAccountSettings::ECodecGroup>(uGroup), vecEnabled, vecDisabled);
            EXPECT_EQ(astrNew[uGroup], Codecs(vecEnabled));
            EXPECT_EQ(0u, vecDisabled.GetSize());
        }
        EXPECT_TRUE(m_pAccount->IsCodecEnabled(CZezuzAccountSettings::eG711U));
        EXPECT_EQ(0u, m_pAccount->GetChangeMask());
        CXmlElement* pWifi =
            CZezuzSettingsHelper::FindChildElement(m_pAccount->GetXmlElement(), 0, "Codecs", "Wifi", nullptr);
        std::string strLeft = pWifi == nullptr ? "<none>" : "";
        if (pWifi != nullptr && pWifi->GetNumChildElement() != 0)
        {
            unsigned uOff = 0;
            for (unsigned i = 0; i < pWifi->GetNumChildElement(); ++i)
            {
                CXmlElement* pCodec = CZezuzSettingsHelper::FindChildElement(pWifi, i, "Codec", nullptr);
                CXmlElement* pOn = CZezuzSettingsHelper::FindChildElement(pCodec, 0, "Enabled", nullptr);
                uOff += pOn != nullptr && pOn->GetValue() != nullptr && std::string(pOn->GetValue()) == "0" ? 1 : 0;
            }
            strLeft = std::to_string(uOff) + " off";
        }
        EXPECT_EQ(rCase.pszWifiLeft, strLeft) << "the read wrote into the account";
    }
}

// A list stored with every codec off is what its user chose: it reads back off.
TEST_F(CAccountSettings, AListWithEveryCodecOffReadsAsStored)
{
    m_pAccount->SetCodecs(CZezuzAccountSettings::eWIFI, CVector<SCodec>());
    CVector<SCodec> vecList;
    vecList.Append(SCodec{CZezuzAccountSettings::eG711A, true, 0});
    m_pAccount->SetCodecs(CZezuzAccountSettings::ePACKET_DATA, vecList);
    m_pAccount->ClearChangeMask();
    CVector<SCodec> vecEnabled;
    CVector<SCodec> vecDisabled;
    m_pAccount->GetCodecs(CZezuzAccountSettings::eWIFI, vecEnabled, vecDisabled);
    EXPECT_EQ("", Codecs(vecEnabled));
    EXPECT_EQ("3:8- 6:7- 4:6- 5:5- 0:4- 1:3- 2:2- 7:1- ", Codecs(vecDisabled));
    EXPECT_FALSE(m_pAccount->IsCodecEnabled(CZezuzAccountSettings::eG711U));
    EXPECT_TRUE(m_pAccount->IsCodecEnabled(CZezuzAccountSettings::eG711A));
    EXPECT_EQ(0u, m_pAccount->GetChangeMask());
}

TEST_F(CAccountSettings, DtmfMethodAndDialRules)
{
    struct SCase
    {
        CZezuzAccountSettings::EEventTransport eSet;
        CZezuzAccountSettings::EEventTransport eRead;
        const char* pszInfo;
        const char* pszNte;
        const char* pszInband;
    };
    const SCase astCases[] = {
        {CZezuzAccountSettings::eRTP_INBAND, CZezuzAccountSettings::eRTP_INBAND, "0", "0", "1"},
        {CZezuzAccountSettings::eSIP_INFO, CZezuzAccountSettings::eSIP_INFO, "1", "0", "0"},
        {CZezuzAccountSettings::EEventTransport(9), CZezuzAccountSettings::eRTP_NTE, "0", "1", "0"},
    };
    for (const SCase& rst : astCases)
    {
        m_pAccount->SetDtmfTransportMethod(rst.eSet);
        EXPECT_EQ(rst.eRead, m_pAccount->GetDtmfTransportMethod());
        EXPECT_EQ(rst.pszInfo, Stored("DtmfTransportMethod", "SipInfo"));
        EXPECT_EQ(rst.pszNte, Stored("DtmfTransportMethod", "RtpNte"));
        EXPECT_EQ(rst.pszInband, Stored("DtmfTransportMethod", "RtpInband"));
    }
    Store("0", "DtmfTransportMethod", "RtpNte");
    Store("0", "DtmfTransportMethod", "SipInfo");
    Store("0", "DtmfTransportMethod", "RtpInband");
    EXPECT_EQ(CZezuzAccountSettings::eRTP_NTE, m_pAccount->GetDtmfTransportMethod());

    EXPECT_EQ("<none>", Stored("DialPlusAs"));
    EXPECT_STREQ("+", m_pAccount->GetDialPlusAs().CStr());
    EXPECT_EQ("+", Stored("DialPlusAs"));
    Store("", "DialPlusAs");
    EXPECT_STREQ("", m_pAccount->GetDialPlusAs().CStr());

    m_pAccount->SetUsername("alice");
    EXPECT_STREQ("alice", m_pAccount->GetAuthenticationUsername(true).CStr());
    EXPECT_STREQ("", m_pAccount->GetAuthenticationUsername(false).CStr());
}

TEST_F(CAccountSettings, ActiveAccountIsTheFirstEnabledAndRemovalDropsItsCachedView)
{
    EXPECT_EQ(nullptr, m_store.GetActiveAccount());
    CZezuzAccountSettings* pSecond = m_store.AddAndCommitAccount();
    m_pAccount->Enable(true, false);
    pSecond->Enable(true, false);
    CVector<CZezuzAccountSettings*> vecActive;
    CVector<CZezuzAccountSettings*> vecOthers;
    m_store.GetAccountsList(vecActive, vecOthers);
    ASSERT_EQ(1u, vecActive.GetSize());
    EXPECT_EQ(m_pAccount->GetXmlElement(), vecActive[0]->GetXmlElement());
    EXPECT_FALSE(pSecond->IsEnabled());
    CZezuzSettings::ReleaseAccounts(vecOthers);

    // Still null until the cache is recomputed... it was never computed, so it is now.
    CZezuzAccountSettings* pActive = m_store.GetActiveAccount();
    ASSERT_NE(nullptr, pActive);
    EXPECT_EQ(m_pAccount->GetXmlElement(), pActive->GetXmlElement());

    // Removing the active account through another view drops the cached one (ASan would see a
    // use of the freed element otherwise).
    m_store.RemoveAccount(vecActive[0]);
    vecActive.EraseAll();
    pSecond->Enable(true, false);
    CZezuzAccountSettings* pNow = m_store.GetActiveAccount();
    ASSERT_NE(nullptr, pNow);
    EXPECT_EQ(pSecond->GetXmlElement(), pNow->GetXmlElement());
    pSecond->Release();
    // m_pAccount's element is gone: make the fixture's release harmless.
    m_pAccount->Release();
    m_pAccount = m_store.AddAndCommitAccount();
}

TEST_F(CAccountSettings, TemporaryAccountIsCopiedInOnCommitOnly)
{
    CZezuzAccountSettings* pTemp = m_store.AddTempAccount(nullptr);
    ASSERT_NE(nullptr, pTemp);
    pTemp->SetAccountName("Provider", false);
    CVector<CZezuzAccountSettings*> vecActive;
    CVector<CZezuzAccountSettings*> vecOthers;
    m_store.GetAccountsList(vecActive, vecOthers);
    EXPECT_EQ(1u, vecOthers.GetSize());
    m_store.CommitTempAccount(pTemp);
    m_store.GetAccountsList(vecActive, vecOthers);
    ASSERT_EQ(2u, vecOthers.GetSize());
    EXPECT_STREQ("Provider", vecOthers[1]->GetAccountName().CStr());
    CZezuzSettings::ReleaseAccounts(vecOthers);
    // The temporary document is empty again: a new temporary account starts from defaults.
    CZezuzAccountSettings* pNext = m_store.AddTempAccount(nullptr);
    EXPECT_STREQ("Empty", pNext->GetAccountName().CStr());
    m_store.RemoveTempAccount(pNext);
}

// The engine holds the active account on its threads while the interface replaces it: the held
// view keeps reading the values it started with, never a freed view or element.
TEST(ActiveAccount, HeldAccountOutlivesTheEditorsReplacement)
{
    struct SCase
    {
        const char* pszName;
        // Replaces the account rpReal (the interface's view of it) and may drop that view.
        std::function<void(CZezuzSettings&, CZezuzAccountSettings*&)> fnReplace;
        const char* pszActiveAfter;  // the active account's name afterwards; null for none
    };
    const SCase astCases[] = {
        {"edit: the editor removes the real account and commits its copy",
         [](CZezuzSettings& rStore, CZezuzAccountSettings*& rpReal) {
             CZezuzAccountSettings* pCopy = rStore.AddTempAccount(rpReal);
             pCopy->SetAccountName("Work", true);
             rStore.RemoveAccount(rpReal);
             rpReal = nullptr;
             rStore.CommitTempAccount(pCopy);
             rStore.UpdateActiveAccount();
         },
         "Work"},
        {"delete",
         [](CZezuzSettings& rStore, CZezuzAccountSettings*& rpReal) {
             rStore.RemoveAccount(rpReal);
             rpReal = nullptr;
         },
         nullptr},
        {"another account made active",
         [](CZezuzSettings& rStore, CZezuzAccountSettings*& rpReal) {
             rpReal->Enable(false, false);
             CZezuzAccountSettings* pOther = rStore.AddAndCommitAccount();
             pOther->SetAccountName("Other", false);
             pOther->Enable(true, false);
             pOther->Release();
             rStore.UpdateActiveAccount();
         },
         "Other"},
        {"settings read again from disk",
         [](CZezuzSettings& rStore, CZezuzAccountSettings*&) {
             ASSERT_EQ(resS_OK, rStore.SaveZurezadeSettings());
             ASSERT_TRUE(QV_SUCCEEDED(rStore.LoadZurezadeSettings(true)));
         },
         "Home"},
    };
    for (const SCase& rstCase : astCases)
    {
        SCOPED_TRACE(rstCase.pszName);
        CTempDir dir;
        CZezuzSettings store;
        ASSERT_TRUE(QV_SUCCEEDED(
            store.InitializeSettings(CString(dir.Path().c_str()), CString((dir / "ZurezadeSettings.xml").c_str()),
                                     CString((dir / "TraceSettings.xml").c_str()), CString(""), CString(""), true)));
        CZezuzAccountSettings* pReal = store.AddAndCommitAccount();
        ASSERT_NE(nullptr, pReal);
        pReal->SetAccountName("Home", false);
        pReal->SetUsername("alice");
        pReal->Enable(true, false);
        store.UpdateActiveAccount();

        CSharedPtr<CZezuzAccountSettings> spHeld = store.HoldActiveAccount();
        ASSERT_TRUE(spHeld);
        rstCase.fnReplace(store, pReal);
        EXPECT_STREQ("Home", spHeld->GetAccountName().CStr());
        EXPECT_STREQ("alice", spHeld->GetUsername().CStr());
        EXPECT_EQ(5060u, spHeld->GetRegistrarPort());
        spHeld.Reset(nullptr);

        CSharedPtr<CZezuzAccountSettings> spNow = store.HoldActiveAccount();
        if (rstCase.pszActiveAfter == nullptr)
        {
            EXPECT_FALSE(spNow);
        }
        else
        {
            ASSERT_TRUE(spNow);
            EXPECT_STREQ(rstCase.pszActiveAfter, spNow->GetAccountName().CStr());
        }
        if (pReal != nullptr)
        {
            pReal->Release();
        }
    }
}

// The same race run for real: an engine thread reads the active account over and over while
// the interface's thread edits it.
TEST_F(CAccountSettings, EngineThreadReadsTheActiveAccountWhileTheEditorReplacesIt)
{
    m_pAccount->SetUsername("alice");
    m_pAccount->Enable(true, false);
    m_store.UpdateActiveAccount();
    std::atomic<bool> bStop(false);
    std::atomic<unsigned> uReads(0);
    std::atomic<unsigned> uWrongReads(0);
    std::thread reader([&] {
        while (!bStop.load())
        {
            CSharedPtr<CZezuzAccountSettings> spAccount = m_store.HoldActiveAccount();
            if (spAccount)
            {
                // A whole codec list read: long enough for edits to land in the middle.
                CVector<SCodec> vecEnabled;
                CVector<SCodec> vecDisabled;
                spAccount->GetCodecs(CZezuzAccountSettings::eWIFI, vecEnabled, vecDisabled);
                if (std::string(spAccount->GetUsername().CStr()) != "alice" ||
                    vecEnabled.GetSize() + vecDisabled.GetSize() != CZezuzAccountSettings::eCODEC_COUNT)
                {
                    ++uWrongReads;
                }
            }
            ++uReads;
        }
    });
    // Edits go on until the reader has overlapped a good number of them.
    for (unsigned uEdits = 0; uEdits < 200 || uReads.load() < 200; ++uEdits)
    {
        CZezuzAccountSettings* pCopy = m_store.AddTempAccount(m_pAccount);
        pCopy->SetAccountName(uEdits % 2 == 0 ? "Work" : "Home", true);
        m_store.RemoveAccount(m_pAccount);
        m_store.CommitTempAccount(pCopy);
        m_store.UpdateActiveAccount();
        // Borrowed: the next RemoveAccount takes it with the store's reference.
        m_pAccount = m_store.GetActiveAccount();
    }
    bStop = true;
    reader.join();
    EXPECT_EQ(0u, uWrongReads.load());
    m_pAccount = m_store.AddAndCommitAccount();
}
}  // namespace
