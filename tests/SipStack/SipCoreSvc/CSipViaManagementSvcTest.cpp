/*
 * Runs packets built from text through a context that holds just the Via service and compares the
 * serialized top Via, its branch and the number of Vias with what is expected. A test builds its
 * packet with Request, hands it to the Update of the base fixture and releases it afterwards. The
 * expected sent-by ports come from the listening entries which that fixture opens. The rport flag
 * is a static shared by all contexts, so a test that depends on it sets it before Update, and the
 * base TearDown puts it back to false.
 */
#include "SipStack/SipCoreSvc/CSipViaManagementSvc.h"

#include "ConnectionSvcTestSupport.h"
#include "Framework/Cap/CBlob.h"
#include "SipStack/SipCore/SipCoreResult.h"
#include "SipStack/SipParser/CHeaderList.h"
#include "SipStack/SipParser/CSipHeader.h"

using namespace connection_svc_test;

namespace
{
// Has no Via on purpose. Tests that need one insert it in front of the first "From", which is the
// start of the From line.
const char szREQUEST[] = "OPTIONS sip:peer@127.0.0.1 SIP/2.0\r\n"
                         "From: <sip:me@127.0.0.1>;tag=1\r\n"
                         "To: <sip:peer@127.0.0.1>\r\n"
                         "Call-ID: via-test\r\n"
                         "CSeq: 1 OPTIONS\r\n"
                         "Content-Length: 0\r\n\r\n";

std::string TopVia(CSipPacket& rPacket)
{
    const CSipHeader* pVia = rPacket.GetHeaderList().Get(eHDR_VIA, nullptr, 1);
    if (pVia == nullptr)
    {
        return "";
    }
    CBlob blob;
    pVia->Serialize(blob);
    return std::string(reinterpret_cast<const char*>(blob.GetData()), blob.GetSize());
}

// The prefix followed by exactly 17 lower-case hexadecimal digits.
bool IsFreshBranch(const std::string& rstrBranch, const std::string& rstrPrefix = "z9hG4bK")
{
    // With the default prefix the length must be 7 + 17 = 24, with "abc." it must be 4 + 17 = 21.
    // The digits are checked from the end of the prefix on, as the prefix itself holds other
    // characters.
    if (rstrBranch.size() != rstrPrefix.size() + 17 || rstrBranch.compare(0, rstrPrefix.size(), rstrPrefix) != 0)
    {
        return false;
    }
    return rstrBranch.find_first_not_of("0123456789abcdef", rstrPrefix.size()) == std::string::npos;
}

// Further Vias hang on the first one, so the count is one plus those that follow it.
int ViaCount(CSipPacket& rPacket)
{
    const CSipHeader* pVia = rPacket.GetHeaderList().Get(eHDR_VIA, nullptr, 0);
    return pVia == nullptr ? 0 : 1 + static_cast<int>(pVia->GetNbNextHeaders());
}

// The cast selects the const lookup. The text given for a missing branch is too short to pass
// IsFreshBranch, so a missing branch shows up as a failure with a readable message.
std::string Branch(CSipPacket& rPacket)
{
    CSipHeader* pVia = rPacket.GetHeaderList().Get(eHDR_VIA, nullptr, 1);
    const CToken* ptok = pVia != nullptr ? static_cast<const CSipHeader*>(pVia)->GetParam("branch", nullptr) : nullptr;
    return ptok == nullptr ? "<none>" : ptok->CStr();
}

class ViaManagementTest : public ConnectionSvcTest
{
protected:
    void SetUp() override
    {
        // A failed ASSERT in the base SetUp only leaves that function. The macro stops here too,
        // before a context is created from classes that are not registered.
        ASSERT_NO_FATAL_FAILURE(ConnectionSvcTest::SetUp());
        m_pContext = NewContext({&CLSID_CSipViaManagementSvc});
    }
    void TearDown() override
    {
        // The context goes first, because the base TearDown finalizes the context class and the
        // service class.
        m_pContext->ReleaseIfRef();
        ConnectionSvcTest::TearDown();
    }

    // The transport and the peer are not part of the text, so they are set by hand; the service
    // needs both to choose the interface and the sent-by. The caller owns the packet and must
    // release it.
    CSipPacket* Request(const std::string& rText, ESipTransport eTransport, const char* pszPeer = "127.0.0.1",
                        uint16_t uPort = 5090)
    {
        CSipPacket* pPacket = PacketFromText(rText);
        pPacket->SetTransport(eTransport);
        pPacket->SetPeerAddr(CSocketAddr(pszPeer, uPort));
        return pPacket;
    }

    IPrivateSipContext* m_pContext = nullptr;
};
}  // namespace

TEST_F(ViaManagementTest, RequestWithoutViaGetsOneWithFreshBranchSentByAndTransport)
{
    struct SCase
    {
        ESipTransport eTransport;
        bool bRport;
        const char* pszVia;  // with "BRANCH" standing for the branch
    };
    // UDP listens on 5060 and its sent-by carries no port, while TCP on 5062 and TLS on 5061 show
    // theirs.
    const SCase aCases[] = {
        {eUDP, false, "SIP/2.0/UDP 127.0.0.1;branch=BRANCH"},
        {eUDP, true, "SIP/2.0/UDP 127.0.0.1;branch=BRANCH;rport"},
        {eTCP, false, "SIP/2.0/TCP 127.0.0.1:5062;branch=BRANCH"},
        {eTLS, true, "SIP/2.0/TLS 127.0.0.1:5061;branch=BRANCH;rport"},
    };
    for (const SCase& r : aCases)
    {
        CSipViaManagementSvc::ms_bAddRport = r.bRport;
        CSipPacket* pPacket = Request(szREQUEST, r.eTransport);
        EXPECT_EQ(resS_OK, Update(*m_pContext, *pPacket));
        EXPECT_EQ(1, ViaCount(*pPacket));
        const std::string strBranch = Branch(*pPacket);
        EXPECT_TRUE(IsFreshBranch(strBranch)) << strBranch;
        std::string strExpected = r.pszVia;
        // The placeholder is 6 characters long. The search is case-sensitive, so it skips the
        // parameter name "branch" and hits the value.
        strExpected.replace(strExpected.find("BRANCH"), 6, strBranch);
        EXPECT_EQ(strExpected, TopVia(*pPacket));
        // The interface address is filled in, but the port stays 0.
        EXPECT_EQ("127.0.0.1:0", Text(pPacket->GetLocalAddr()));
        pPacket->Release();
    }
}

TEST_F(ViaManagementTest, BranchIsNewPerRequestAndExtendsOneAlreadyThere)
{
    const std::string strVia = "Via: SIP/2.0/UDP old.example.com:5999";
    const struct
    {
        const char* pszParams;
        const char* pszPrefix;
    } aCases[] = {
        {"", "z9hG4bK"},
        {";branch=abc", "abc."},
    };
    for (const auto& r : aCases)
    {
        // The position found in one temporary copy is valid in the other because both hold the
        // same text. The second case yields "Via: SIP/2.0/UDP
        // old.example.com:5999;branch=abc;rport=17" in front of the From line.
        const std::string strText =
            std::string(szREQUEST).insert(std::string(szREQUEST).find("From"), strVia + r.pszParams + ";rport=17\r\n");
        CSipViaManagementSvc::ms_bAddRport = true;
        CSipPacket* pPacket = Request(strText, eUDP);
        EXPECT_EQ(resS_OK, Update(*m_pContext, *pPacket));
        EXPECT_TRUE(IsFreshBranch(Branch(*pPacket), r.pszPrefix)) << Branch(*pPacket);
        // The sent-by is ours now and a value of rport is dropped.
        EXPECT_EQ(std::string::npos, TopVia(*pPacket).find("old.example.com")) << TopVia(*pPacket);
        EXPECT_EQ(std::string::npos, TopVia(*pPacket).find("rport=")) << TopVia(*pPacket);
        pPacket->Release();
    }
    // A branch parameter present but empty (as an application may leave it) gets the cookie.
    CSipPacket* pEmpty = Request(szREQUEST, eUDP);
    // Built by hand with only the protocol name and version; the transport and the sent-by are
    // left unset, and the branch is created without a value.
    CSipHeader* pVia = new CSipHeader(eHDR_VIA);
    pVia->GetTokenForm().m_tok1 = "SIP";
    pVia->GetTokenForm().m_tok2 = "2.0";
    pVia->GetParam("branch", CSipHeader::eCREATE, nullptr);
    ASSERT_EQ(resS_OK, pEmpty->GetHeaderList().Insert(pVia, CHeaderList::eINSERT_BEFORE, false));
    EXPECT_EQ(resS_OK, Update(*m_pContext, *pEmpty));
    EXPECT_TRUE(IsFreshBranch(Branch(*pEmpty))) << Branch(*pEmpty);
    pEmpty->Release();

    std::vector<std::string> vecBranches;
    for (int i = 0; i < 3; ++i)
    {
        CSipPacket* pPacket = Request(szREQUEST, eUDP);
        EXPECT_EQ(resS_OK, Update(*m_pContext, *pPacket));
        vecBranches.push_back(Branch(*pPacket));
        pPacket->Release();
    }
    // std::unique only drops neighbours that are equal, so the branches are sorted first. It
    // returns the end of the vector exactly when all three differ.
    std::sort(vecBranches.begin(), vecBranches.end());
    EXPECT_EQ(vecBranches.end(), std::unique(vecBranches.begin(), vecBranches.end()));
}

TEST_F(ViaManagementTest, KeepBranchModeLeavesTheBranchButManagesTheRest)
{
    ISipViaManagementSvc* pSvc = nullptr;
    // The mode belongs to the service attached to this context, so the interface is fetched from
    // the context. QueryIf hands out a reference, which is given back at the end of the test.
    ASSERT_EQ(resS_OK, m_pContext->QueryIf(&IID_ISipViaManagementSvc, reinterpret_cast<void**>(&pSvc)));
    pSvc->SetViaManagementSvcMode(ISipViaManagementSvc::eVIA_MGMT_KEEP_BRANCH);
    CSipViaManagementSvc::ms_bAddRport = true;
    CSipPacket* pPacket = Request(szREQUEST, eTCP);
    EXPECT_EQ(resS_OK, Update(*m_pContext, *pPacket));
    // The request came without a branch and gets none, yet the transport, the port 5062 and rport
    // are written.
    EXPECT_EQ("SIP/2.0/TCP 127.0.0.1:5062;rport", TopVia(*pPacket));
    pPacket->Release();
    pSvc->SetViaManagementSvcMode(ISipViaManagementSvc::eVIA_MGMT_DEFAULT);
    pSvc->ReleaseIfRef();
}

TEST_F(ViaManagementTest, ResponseOnlyGetsItsTopViaTransport)
{
    CSipPacket* pRequest =
        Request(std::string(szREQUEST).insert(std::string(szREQUEST).find("From"),
                                              "Via: SIP/2.0/UDP far.example.com:5999;branch=z9hG4bKfar;"
                                              "received=192.0.2.7\r\n"),
                eUDP);
    CSipPacket* pResponse =
        new CSipPacket(*pRequest, 200, nullptr, CSipPacket::eDONT_COPY_RECORD_ROUTE, nullptr, nullptr, false);
    // Differs from the UDP in the copied Via, so that the rewritten transport is visible. The far
    // sent-by, branch and received must survive, and no rport may appear although the flag is on.
    pResponse->SetTransport(eTCP);
    pResponse->SetPeerAddr(CSocketAddr("127.0.0.1", 5999));
    CSipViaManagementSvc::ms_bAddRport = true;
    EXPECT_EQ(resS_OK, Update(*m_pContext, *pResponse));
    EXPECT_EQ("SIP/2.0/TCP far.example.com:5999;branch=z9hG4bKfar;received=192.0.2.7", TopVia(*pResponse));
    pResponse->Release();
    pRequest->Release();
}

TEST_F(ViaManagementTest, FailuresGiveUpdateFailedAndStillLabelTheTransport)
{
    // No peer address: nothing written at all.
    CSipPacket* pPacket = Request(szREQUEST, eUDP, "0.0.0.0", 0);
    EXPECT_EQ(resFE_SIPCORE_UPDATE_FAILED, Update(*m_pContext, *pPacket));
    EXPECT_EQ(0, ViaCount(*pPacket));
    pPacket->Release();

    // An IPv6 destination has no interface of its family; a transport without listening entry
    // (value 8 is labelled TLS) has no sent-by port and no persistent connection to lend one.
    const struct
    {
        const char* pszPeer;
        ESipTransport eTransport;
        const char* pszTransport;
    } aCases[] = {{"::1", eUDP, "UDP"}, {"127.0.0.1", static_cast<ESipTransport>(8), "TLS"}};
    for (const auto& r : aCases)
    {
        pPacket = Request(szREQUEST, r.eTransport, r.pszPeer);
        EXPECT_EQ(resFE_SIPCORE_UPDATE_FAILED, Update(*m_pContext, *pPacket)) << r.pszPeer;
        EXPECT_EQ(0u, TopVia(*pPacket).find(std::string("SIP/2.0/") + r.pszTransport)) << TopVia(*pPacket);
        // The branch is already in place when the sent-by fails, so the failed packet still
        // carries a fresh one.
        EXPECT_NE(std::string::npos, TopVia(*pPacket).find("branch=z9hG4bK")) << TopVia(*pPacket);
        pPacket->Release();
    }
}

TEST_F(ViaManagementTest, ForcedVisibleAddressIsAdvertised)
{
    ASSERT_EQ(resS_OK,
              m_pInterfaces->ForceVisibleLocalAddress(m_opqLoopback, new CHostPort(CString("nat.example.com"), 5999)));
    CSipPacket* pPacket = Request(szREQUEST, eUDP);
    EXPECT_EQ(resS_OK, Update(*m_pContext, *pPacket));
    EXPECT_EQ(0u, TopVia(*pPacket).find("SIP/2.0/UDP nat.example.com:5999;branch=")) << TopVia(*pPacket);
    pPacket->Release();
}
