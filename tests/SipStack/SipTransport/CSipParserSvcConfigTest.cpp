// The parser service's place in the chain, its listen addresses and the routing data a
// co-located proxy keeps in its Via branch.
#include "SipTransportTestSupport.h"

namespace
{
class CNullSvc : public CSipTransportSvc
{
public:
    explicit CNullSvc(QvResult resShutdown) : m_resShutdown(resShutdown) {}
    void ReleaseService() override {}
    QvResult SpecificShutdown(ISipTransportUser*, void*) override
    {
        ++m_uShutdowns;
        return m_resShutdown;
    }
    QvResult m_resShutdown;
    unsigned m_uShutdowns = 0;
};

CSipPacket* Received(const std::string& rText)
{
    CSipPacket* pPacket = new CSipPacket();
    const char* pc = rText.c_str();
    const char* const pcEnd = pc + rText.size();
    pPacket->AppendHeaderBlock(pc, pcEnd);
    pPacket->CommitRawDataList(nullptr);
    return pPacket;
}

std::string Response(const std::string& rTopVia, const std::string& rSecondVia, const std::string& rCallId = "abc")
{
    return "SIP/2.0 200 OK\r\nVia: " + rTopVia + "\r\nVia: " + rSecondVia +
           "\r\nFrom: <sip:a@b>;tag=1\r\nTo: <sip:c@d>;tag=2\r\nCall-ID: " + rCallId +
           "\r\nCSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n";
}

std::string Hex(const CBlob& rBlob)
{
    std::string str;
    char sz[3];
    for (unsigned u = 0; u < rBlob.GetSize(); ++u)
    {
        snprintf(sz, sizeof(sz), "%02x", rBlob.GetData()[u]);
        str += sz;
    }
    return str;
}
}  // namespace

TEST_F(SipTransportTest, ChainNeedsANeighbourAndShutsDownEveryServiceWithTheWorstResult)
{
    CNullSvc top(resS_OK);
    CNullSvc bottom(resFE_FAIL);
    EXPECT_EQ(resFF_SIPTRANSPORT_INIT_PARAMETERS, top.Initialize(nullptr, nullptr));
    EXPECT_EQ(resS_OK, top.Initialize(&bottom, nullptr));
    EXPECT_EQ(resS_OK, bottom.Initialize(nullptr, &top));
    EXPECT_EQ(resFE_FAIL, top.Shutdown(nullptr, nullptr));
    EXPECT_EQ(1u, top.m_uShutdowns);
    EXPECT_EQ(1u, bottom.m_uShutdowns);
    CRecordingUser user;
    EXPECT_EQ(resS_OK, m_pParser->Shutdown(&user, Id()));
    EXPECT_EQ(std::vector<int>{0}, user.ResultsFor(Id()));
}

TEST_F(SipTransportTest, ResponsesMustNameAListenAddressUnlessTheCheckIsOff)
{
    CSipClientSocket socket(*m_pParser, eUDP, CSocketAddr("192.0.2.10", 5070), CSocketAddr("192.0.2.99", 5060));
    const std::string strResponse =
        Response("SIP/2.0/UDP 192.0.2.10:5060;branch=z9hG4bK1", "SIP/2.0/UDP x;branch=z9hG4bK2");
    auto fnPassesUp = [&] {
        const size_t uBefore = m_upper.m_vecpPackets.size();
        g_pPrincipalBuffer->EraseAll();
        g_pPrincipalBuffer->Append(reinterpret_cast<const unsigned char*>(strResponse.data()),
                                   static_cast<unsigned>(strResponse.size()));
        m_pParser->ReceivedFromNetwork(nullptr, &socket);
        return m_upper.m_vecpPackets.size() > uBefore;
    };
    m_pParser->AddListenAddress(CString("192.0.2.10"), 5070, nullptr);
    EXPECT_FALSE(fnPassesUp()) << "only port 5070 listens";
    m_pParser->AddListenAddress(CString("192.0.2.10"), 5060, nullptr);
    m_pParser->AddListenAddress(CString("192.0.2.10"), 5060, nullptr);
    EXPECT_TRUE(fnPassesUp());
    m_pParser->RemoveListenAddress(CString("192.0.2.10"), 5060, nullptr);
    EXPECT_TRUE(fnPassesUp()) << "added twice, removed once";
    m_pParser->RemoveListenAddress(CString("192.0.2.10"), 5060, nullptr);
    EXPECT_FALSE(fnPassesUp());
    CSipParserSvc::IgnoreTopViaSentByInReceivedResponses(true);
    EXPECT_TRUE(fnPassesUp());
    CSipParserSvc::IgnoreTopViaSentByInReceivedResponses(false);

    // With the multiple-Via check and no proxy key, two Vias are refused.
    m_pParser->AddListenAddress(CString("192.0.2.10"), 5060, nullptr);
    EXPECT_EQ(resS_OK, CSipParserSvc::SetUaResponseMultipleViasCheck(true, nullptr));
    EXPECT_FALSE(fnPassesUp());
    CVector<CString>* pvecEmpty = new CVector<CString>();
    pvecEmpty->Append(CString(""));
    EXPECT_EQ(resFE_INVALID_ARGUMENT, CSipParserSvc::SetUaResponseMultipleViasCheck(true, pvecEmpty))
        << "an empty key would let anybody forge routing data";
    EXPECT_EQ(resS_OK, CSipParserSvc::SetUaResponseMultipleViasCheck(false, nullptr));
    EXPECT_TRUE(fnPassesUp());
    m_pParser->RemoveListenAddress(CString("192.0.2.10"), 5060, nullptr);
    m_pParser->RemoveListenAddress(CString("192.0.2.10"), 5070, nullptr);
}

TEST_F(SipTransportTest, ViaKeyRepeatsCallIdAndKeyOverTheData)
{
    // Nine zero bytes show the key itself: Call-ID XOR proxy key, both repeated to nine bytes.
    CSipPacket* pPacket = Received(Response("SIP/2.0/UDP a;branch=z9hG4bK1", "SIP/2.0/UDP b", "abc"));
    const unsigned char auZero[9] = {};
    CBlob out;
    struct SCase
    {
        const char* pszKey;
        std::string strK;
    };
    for (const SCase& rCase : {SCase{"k", "kkkkkkkkk"}, SCase{"xyz", "xyz1xyz1x"}})
    {
        CSipParserSvc::GenerateViaKey(CString(rCase.pszKey), *pPacket, auZero, 9, out);
        const std::string strC = "abcabcabc";
        std::string strExpected;
        for (size_t i = 0; i < 9; ++i)
        {
            char sz[3];
            snprintf(sz, sizeof(sz), "%02x", static_cast<unsigned char>(strC[i] ^ rCase.strK[i]));
            strExpected += sz;
        }
        EXPECT_EQ(strExpected, Hex(out)) << rCase.pszKey;
    }
    pPacket->Release();
}

TEST_F(SipTransportTest, RoutingDataInTheBranchSetsTheForwardingAddresses)
{
    // Local port 5060, remote port 5080, TCP, 10.0.0.7: scrambled with the key, then as hex.
    const unsigned char auClear[9] = {0x13, 0xc4, 0x13, 0xd8, 0x02, 10, 0, 0, 7};
    CSipPacket* pShape = Received(Response("SIP/2.0/UDP a;branch=z9hG4bK1", "SIP/2.0/UDP b", "call-1"));
    CBlob scrambled;
    CSipParserSvc::GenerateViaKey(CString("proxykey"), *pShape, auClear, 9, scrambled);
    pShape->Release();
    const std::string strBranch = "z9hG4bK" + Hex(scrambled) + ".rest";

    CSipPacket* pPacket = Received(
        Response("SIP/2.0/UDP a;branch=" + strBranch, "SIP/2.0/TCP 192.0.2.50:5999;received=198.51.100.4", "call-1"));
    ASSERT_EQ(resS_OK, CSipParserSvc::UpdatePacketInfoFromViaBranch(CString("proxykey"), *pPacket, false));
    EXPECT_EQ(eTCP, pPacket->GetTransport());
    EXPECT_EQ(std::string("10.0.0.7"), pPacket->GetLocalAddr().GetAddress(false).CStr());
    EXPECT_EQ(5060, pPacket->GetLocalAddr().GetPort());
    EXPECT_EQ(std::string("198.51.100.4"), pPacket->GetPeerAddr().GetAddress(false).CStr());
    EXPECT_EQ(5080, pPacket->GetPeerAddr().GetPort());
    pPacket->Release();

    const std::vector<std::pair<std::string, const char*>> vecFailures = {
        {"z9hG4bKabc.x", "cannot convert \"abc\" from hex to ascii"},
        {"xyz", "does not start with 'z9hG4bK'"},
        {"z9hG4bK0102", "unable to obtain remote port in branch"},
    };
    QvTraceEnableNode("/SipStack/SipTransport/CSipParserSvc", false);
    for (const auto& rCase : vecFailures)
    {
        test_support::CTraceLines::Instance().Clear();
        CSipPacket* pBad = Received(Response("SIP/2.0/UDP a;branch=" + rCase.first, "SIP/2.0/UDP b", "call-1"));
        EXPECT_EQ(resFE_FAIL, CSipParserSvc::UpdatePacketInfoFromViaBranch(CString("proxykey"), *pBad, false));
        EXPECT_TRUE(test_support::CTraceLines::Instance().Contains(rCase.second)) << rCase.first;
        EXPECT_EQ(0u, static_cast<unsigned>(pBad->GetTransport())) << "a failed decoding changes nothing";
        pBad->Release();
    }
}
