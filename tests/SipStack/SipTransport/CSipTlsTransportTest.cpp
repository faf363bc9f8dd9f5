// SIP over TLS against real openssl peers: which server certificates are approved for which
// host names, resumption through the session cache, the TLS context factory reaching existing
// sockets, and an inbound TLS connection carrying a request.
#include "SipStack/SipTransport/SipTlsPeerName.h"
#include "SipTlsTestSupport.h"

using tls_test::Keys;

TEST_F(SipTlsTest, ServerCertificateIsApprovedOnlyWhenItNamesTheHostExactly)
{
    const SLeaf wildcard = IssueLeaf("wildcard", "wildcard", "DNS:*.sip.test");
    const SLeaf cnOnly = IssueLeaf("cn-only", "cn.sip.test", nullptr);
    const SLeaf cnAndOtherDns = IssueLeaf("cn-other-dns", "cn.sip.test", "DNS:other.sip.test");
    struct SCase
    {
        const char* pszCase;
        std::string strCertificate;
        std::string strKey;
        const char* pszHost;
        bool bApproved;
    } const astCases[] = {
        {"DNS name equal up to case", Keys().localhost.strCertificateFile, Keys().localhost.strKeyFile, "LocalHost",
         true},
        {"address named by the certificate", Keys().localhost.strCertificateFile, Keys().localhost.strKeyFile,
         "127.0.0.1", true},
        {"other name", Keys().otherName.strCertificateFile, Keys().otherName.strKeyFile, "localhost", false},
        {"wildcard not expanded", wildcard.strCertificateFile, wildcard.strKeyFile, "a.sip.test", false},
        {"name with a NUL", Keys().nulName.strCertificateFile, Keys().nulName.strKeyFile, "localhost", false},
        {"expired", Keys().expired.strCertificateFile, Keys().expired.strKeyFile, "localhost", false},
        {"untrusted", Keys().selfSigned.strCertificateFile, Keys().selfSigned.strKeyFile, "localhost", false},
        {"common name without DNS names", cnOnly.strCertificateFile, cnOnly.strKeyFile, "cn.sip.test", true},
        {"common name beside other DNS names", cnAndOtherDns.strCertificateFile, cnAndOtherDns.strKeyFile,
         "cn.sip.test", false},
    };
    size_t uIndex = 0;
    for (const SCase& c : astCases)
    {
        uint16_t uPort = 0;
        StartServer(uPort, c.strCertificate, c.strKey);
        CRecordingUser& user = m_users[uIndex++];
        SendTls(uPort, c.pszHost, user, Id(1));
        EXPECT_EQ(c.bApproved, Outcome(uPort)) << c.pszCase;
        if (!c.bApproved)
        {
            EXPECT_TRUE(PumpUntil([&] { return !user.m_vecResults.empty(); })) << c.pszCase;
            EXPECT_NE(0, user.m_vecResults.empty() ? 0 : user.m_vecResults[0].second) << c.pszCase;
        }
        m_vecpPeers.back()->Stop();
    }
}

namespace
{
std::vector<std::string> gs_vecValidatorCalls;
QvResult gs_resValidator = resS_OK;

QvResult RecordingValidator(bool bClientMode, bool bAuth, const CCertificateChain& rChain, CString& rstrHost)
{
    gs_vecValidatorCalls.push_back(std::string(bClientMode ? "client" : "server") + (bAuth ? " auth " : " open ") +
                                   rstrHost.CStr() + " " + std::to_string(rChain.GetSize()));
    return gs_resValidator;
}
}  // namespace

TEST_F(SipTlsTest, ValidatorAddsToTheHostCheckUnlessItReplacesIt)
{
    struct SCase
    {
        const char* pszCase;
        QvResult resValidator;
        bool bOverride;
        bool bOtherNameCertificate;
        bool bApproved;
    } const astCases[] = {
        {"validator accepts, host matches", resS_OK, false, false, true},
        {"validator refuses a good certificate", resFE_FAIL, false, false, false},
        {"validator accepts, host check still refuses", resS_OK, false, true, false},
        {"validator refuses even when it would replace", resFE_FAIL, true, false, false},
    };
    for (const SCase& c : astCases)
    {
        gs_vecValidatorCalls.clear();
        gs_resValidator = c.resValidator;
        CSipClientSocket::SetHandshakeValidator(&RecordingValidator, c.bOverride);
        const tls_test::SIdentity& rIdentity = c.bOtherNameCertificate ? Keys().otherName : Keys().localhost;
        uint16_t uPort = 0;
        StartServer(uPort, rIdentity.strCertificateFile, rIdentity.strKeyFile);
        CRecordingUser& user = m_users[&c - astCases];
        // The other-name certificate names "other.example": the handshake's own check passes,
        // ours refuses because the host is not the certificate's.
        SendTls(uPort, c.bOtherNameCertificate ? "other.example" : "localhost", user, Id(1));
        if (c.bOtherNameCertificate)
        {
            // Approval is asked for the host the packet names.
            EXPECT_TRUE(Outcome(uPort)) << c.pszCase;
        }
        else
        {
            EXPECT_EQ(c.bApproved, Outcome(uPort)) << c.pszCase;
            ASSERT_EQ(1u, gs_vecValidatorCalls.size()) << c.pszCase;
            EXPECT_EQ("client auth localhost 2", gs_vecValidatorCalls[0]) << c.pszCase;
        }
        m_vecpPeers.back()->Stop();
    }
}

TEST_F(SipTlsTest, SecondConnectionResumesAndAnotherHostAtTheSameAddressDoesNot)
{
    uint16_t uPort = 0;
    tls_test::CPeerProcess& rServer =
        StartServer(uPort, Keys().localhost.strCertificateFile, Keys().localhost.strKeyFile);
    const CSocketAddr peer("127.0.0.1", uPort);
    size_t uCall = 0;
    auto connectAndClose = [&](const char* pszHost) {
        CRecordingUser& user = m_users[uCall++];
        const size_t uClosed = m_second.m_vecClosures.size();
        SendTls(uPort, pszHost, user, Id(1));
        EXPECT_TRUE(Outcome(uPort)) << pszHost;
        CTlsSession session;
        void* pvHandle = nullptr;
        EXPECT_TRUE(PumpUntil([&] {
            return QV_SUCCEEDED(CSipClientSocket::FetchTlsSessionCache(pszHost, peer, session, pvHandle));
        })) << "the handshake's session is cached for "
            << pszHost;
        CSocketAddr local("127.0.0.1", 0);
        ASSERT_EQ(resS_OK, m_pMgr->GetLocalPortS(local, peer, eTLS, 0));
        m_pMgr->DisconnectA(local, peer, eTLS, &user, Id(2), 0);
        EXPECT_TRUE(PumpUntil([&] { return m_second.m_vecClosures.size() > uClosed; }));
    };
    connectAndClose("localhost");
    EXPECT_EQ(0u, rServer.CountInOutput("Reused session-id"));
    connectAndClose("LOCALHOST");
    EXPECT_TRUE(rServer.WaitForOutput("Reused session-id", 2000)) << "the same host (any case) resumes";
    EXPECT_EQ(1u, rServer.CountInOutput("Reused session-id"));
    connectAndClose("127.0.0.1");
    Pump(20);
    EXPECT_EQ(1u, rServer.CountInOutput("Reused session-id")) << "another host at the same address starts afresh";
}

// A TLS connection carries only requests for the name its peer was checked against (letter case
// aside, or the same numeric address): a request for another name at the same address and port
// gets a connection of its own, with its own check.
TEST_F(SipTlsTest, ConnectionCarriesOnlyRequestsForTheNameItWasCheckedFor)
{
    struct SCase
    {
        const char* pszFirst;
        const char* pszSecond;
        bool bShared;
        bool bSecondApproved;
    } const astCases[] = {
        {"localhost", "LocalHost", true, true},       {"127.0.0.1", "127.0.0.1", true, true},
        {"localhost", "other.example", false, false}, {"localhost", "127.0.0.1", false, true},
        {"127.0.0.1", "localhost", false, true},
    };
    size_t uUser = 0;
    for (const SCase& c : astCases)
    {
        SCOPED_TRACE(std::string(c.pszFirst) + " then " + c.pszSecond);
        uint16_t uPort = 0;
        tls_test::CPeerProcess& rServer =
            StartServer(uPort, Keys().localhost.strCertificateFile, Keys().localhost.strKeyFile);
        const CSocketAddr peer("127.0.0.1", uPort);
        CRecordingUser& rFirst = m_users[uUser++];
        CRecordingUser& rSecond = m_users[uUser++];
        const std::string strFirstCall = c.pszFirst + std::to_string(m_uCalls);
        SendTls(uPort, c.pszFirst, rFirst, Id(1));
        ASSERT_TRUE(Outcome(uPort));
        ASSERT_TRUE(Served(rServer, "Call-ID: " + strFirstCall)) << rServer.Output();
        const std::string strSecondCall = c.pszSecond + std::to_string(m_uCalls);
        SendTls(uPort, c.pszSecond, rSecond, Id(2));
        if (c.bShared)
        {
            EXPECT_TRUE(Served(rServer, "Call-ID: " + strSecondCall)) << rServer.Output();
            EXPECT_EQ(1u, OutgoingTlsSockets().size());
        }
        else
        {
            ASSERT_TRUE(PumpUntil([&] { return OutgoingTlsSockets().size() == 2; }))
                << "the second request waits for a connection of its own";
            std::vector<std::string> vecHosts;
            for (const STlsSocketView& r : OutgoingTlsSockets())
            {
                vecHosts.push_back(r.strHost);
            }
            EXPECT_EQ(1u, std::count(vecHosts.begin(), vecHosts.end(), c.pszSecond))
                << ::testing::PrintToString(vecHosts);
            // s_server serves one connection at a time: the second is served once the first goes.
            CSocketAddr local("127.0.0.1", 0);
            ASSERT_EQ(resS_OK, m_pMgr->GetLocalPortS(local, peer, eTLS, 0));
            m_pMgr->DisconnectA(local, peer, eTLS, &rFirst, Id(3), 0);
            if (c.bSecondApproved)
            {
                EXPECT_TRUE(Served(rServer, "Call-ID: " + strSecondCall)) << rServer.Output();
            }
            else
            {
                EXPECT_TRUE(Served(rServer, "alert bad certificate")) << rServer.Output();
            }
        }
        ASSERT_TRUE(PumpUntil([&] { return !rSecond.m_vecResults.empty(); }));
        EXPECT_EQ(c.bSecondApproved, rSecond.m_vecResults[0].second == 0) << rSecond.m_vecResults[0].second;
        if (!c.bSecondApproved)
        {
            Pump(20);
            EXPECT_EQ(0u, rServer.CountInOutput("Call-ID: " + strSecondCall)) << rServer.Output();
        }
        rServer.Stop();
        EXPECT_TRUE(PumpUntil([&] { return OutgoingTlsSockets().empty(); }));
    }
}

TEST_F(SipTlsTest, SessionCacheKeepsItsSizeAndDropsTheOldestWhenShrunk)
{
    SSL_SESSION* pOpenSsl = tls_test::MakeOpenSslSession(TLS1_2_VERSION);
    CTlsSession session;
    session.SetOpenSslSession(pOpenSsl);
    SSL_SESSION_free(pOpenSsl);
    EXPECT_EQ(resFE_INVALID_ARGUMENT, CSipClientSocket::SetTlsSessionCacheMaxSize(100)) << "already 100";
    EXPECT_EQ(resFE_INVALID_ARGUMENT, CSipClientSocket::SetTlsSessionCacheMaxSize(0));
    auto host = [](unsigned u) { return CString(("h" + std::to_string(u) + ".test").c_str()); };
    const CSocketAddr peer("127.0.0.1", 5061);
    for (unsigned u = 0; u < 50; ++u)
    {
        void* pvHandle = nullptr;
        ASSERT_EQ(resS_OK, CSipClientSocket::AddTlsSessionCache(host(u), peer, pvHandle));
        CSipClientSocket::ModifyTlsSessionCache(pvHandle, session);
    }
    EXPECT_EQ(resFE_INVALID_STATE, CSipClientSocket::InitializeCSipClientSocket());
    EXPECT_EQ(50u, CSipClientSocket::GetTlsSessionCacheSize()) << "a second start-up makes no second cache";
    ASSERT_EQ(resS_OK, CSipClientSocket::SetTlsSessionCacheMaxSize(10));
    EXPECT_EQ(10u, CSipClientSocket::GetTlsSessionCacheSize());
    for (unsigned u = 0; u < 50; ++u)
    {
        CTlsSession found;
        void* pvHandle = nullptr;
        EXPECT_EQ(u >= 40, QV_SUCCEEDED(CSipClientSocket::FetchTlsSessionCache(host(u), peer, found, pvHandle))) << u;
    }
    // Full: a new entry pushes out the least recently used one (h40, fetched first above).
    void* pvHandle = nullptr;
    ASSERT_EQ(resS_OK, CSipClientSocket::AddTlsSessionCache(host(99), peer, pvHandle));
    CTlsSession found;
    EXPECT_FALSE(QV_SUCCEEDED(CSipClientSocket::FetchTlsSessionCache(host(40), peer, found, pvHandle)));
    EXPECT_TRUE(QV_SUCCEEDED(CSipClientSocket::FetchTlsSessionCache(host(41), peer, found, pvHandle)));
}

TEST_F(SipTlsTest, ContextChangesReachTheOutgoingSocketsConcernedOnly)
{
    // Two silent TCP peers: the TLS sockets toward them wait in their handshake.
    uint16_t auPorts[2];
    for (uint16_t& ruPort : auPorts)
    {
        const int nFd = socket(AF_INET, SOCK_STREAM, 0);
        m_vecFds.push_back(nFd);
        sockaddr_in addr = {};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(nFd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
        listen(nFd, 4);
        ruPort = LocalPortOf(nFd);
    }
    CRecordingUser& user = m_users[0];
    SendTls(auPorts[0], "example.com", user, Id(1));
    SendTls(auPorts[1], "other.test", user, Id(2));
    // A plain TCP connection to the same peer: never given a context (a socket taken for TLS
    // without TLS interface would trip an assertion check).
    CSipPacket* pPlain = PacketFromText(Options("plain", 5060));
    pPlain->SetPeerAddr(CSocketAddr("127.0.0.1", auPorts[0]));
    pPlain->SetTransport(eTCP);
    pPlain->SetNewConnectionAllowed(true);
    pPlain->GetTargetUri().GetHostPort().SetHost("example.com");
    m_pMgr->SendA(*pPlain, &user, Id(3));
    pPlain->Release();
    ASSERT_TRUE(PumpUntil([&] { return OutgoingTlsSockets().size() == 2 && user.ResultsFor(Id(3)).size() == 1; }));
    typedef std::vector<std::pair<std::string, unsigned>> TView;
    auto view = [&] {
        TView vec;
        for (const STlsSocketView& r : OutgoingTlsSockets())
        {
            vec.push_back({r.strHost, r.uTrusted});
        }
        return vec;
    };
    EXPECT_EQ((TView{{"example.com", 1}, {"other.test", 1}}), view()) << "the default, with each host's name";

    auto withTrusted = [](unsigned uCount) {
        CTlsContext context = tls_test::ClientContext("ignored");
        CVector<CCertificate> vec;
        const tls_test::SIdentity* apIdentities[] = {&Keys().ca, &Keys().localhost, &Keys().otherName};
        for (unsigned u = 0; u < uCount; ++u)
        {
            vec.Append(tls_test::MakeCertificate(*apIdentities[u], false));
        }
        context.SetTrustedCertificates(&vec);
        return context;
    };
    ASSERT_EQ(resS_OK, m_pFactory->SetDefaultTlsClientContextS(withTrusted(2)));
    EXPECT_EQ((TView{{"example.com", 2}, {"other.test", 2}}), view());
    ASSERT_EQ(resS_OK, m_pFactory->AddTlsClientContextS("Example.COM", withTrusted(3)));
    EXPECT_EQ((TView{{"example.com", 3}, {"other.test", 2}}), view());
    EXPECT_EQ(resFE_INVALID_STATE, m_pFactory->AddTlsClientContextS("example.com", withTrusted(1)));
    CTlsContext found;
    EXPECT_EQ(resS_OK, m_pFactory->GetTlsClientContextS("EXAMPLE.com", found));
    ASSERT_EQ(resS_OK, m_pFactory->SetDefaultTlsClientContextS(withTrusted(1)));
    EXPECT_EQ((TView{{"example.com", 3}, {"other.test", 1}}), view()) << "a host with its own context keeps it";
    ASSERT_EQ(resS_OK, m_pFactory->UpdateTlsClientContextS("example.COM", withTrusted(2)));
    EXPECT_EQ((TView{{"example.com", 2}, {"other.test", 1}}), view());
    ASSERT_EQ(resS_OK, m_pFactory->RemoveTlsClientContextS("example.com"));
    EXPECT_EQ((TView{{"example.com", 1}, {"other.test", 1}}), view()) << "back to the default";
    EXPECT_EQ(resFE_INVALID_STATE, m_pFactory->RemoveTlsClientContextS("example.com"));
    EXPECT_EQ(resFE_INVALID_STATE, m_pFactory->UpdateTlsClientContextS("example.com", withTrusted(2)));
    // The silent peers go: their pending connections are reset, and the shutdown need not
    // wait for handshakes that would never end.
    for (int nFd : m_vecFds)
    {
        close(nFd);
    }
    m_vecFds.clear();
    ShutdownAndRelease();
}

TEST_F(SipTlsTest, InboundTlsConnectionCarriesARequestToTheObservers)
{
    const uint16_t uPort = Listen(eTLS);
    ASSERT_NE(0u, uPort);
    tls_test::CPeerProcess client;
    ASSERT_TRUE(
        client.Start({"openssl", "s_client", "-connect", "127.0.0.1:" + std::to_string(uPort), "-quiet", "-CAfile",
                      Keys().ca.strCertificateFile, "-verify_return_error", "-verify_hostname", "localhost"}));
    client.Write(Options("inbound", 5061, "TLS"));
    EXPECT_TRUE(PumpUntil([&] { return client.Output().find("SIP/2.0 200") != std::string::npos; }, 15))
        << client.Output();
    ASSERT_EQ(1u, m_second.Requests("OPTIONS").size());
    EXPECT_EQ(eTLS, m_second.Requests("OPTIONS")[0]->GetTransport());
    client.Stop();
}

TEST_F(SipTlsTest, HostCheckOfTheOwnCertificateNeverApprovesAnEmptyName)
{
    CCertificateChain chain;
    CCertificate own = tls_test::MakeCertificate(Keys().localhost, false);
    CCertificate ca = tls_test::MakeCertificate(Keys().ca, false);
    chain.Extend(&own, true);
    chain.Extend(&ca, true);
    struct SCase
    {
        const char* pszName;
        QvResult res;
    } const astCases[] = {
        {"localhost", resS_OK},    {"LOCALHOST", resS_OK},      {"127.0.0.1", resS_OK}, {"", resFE_FAIL},
        {"127.0.0.2", resFE_FAIL}, {"x.localhost", resFE_FAIL}, {"ca", resFE_FAIL},
    };
    for (const SCase& c : astCases)
    {
        EXPECT_EQ(c.res, CSipClientSocket::CheckPeerCertificate(chain, c.pszName)) << "'" << c.pszName << "'";
    }
    EXPECT_EQ(resFE_FAIL, CSipClientSocket::CheckPeerCertificate(CCertificateChain(), "localhost")) << "no certificate";
}

// A shutdown abandons handshakes that would never end: toward a peer that never answers the
// ClientHello, and from one that never sends it.
TEST_F(SipTlsTest, ShutdownAbandonsHandshakesThatNeverEnd)
{
    const int nSilent = socket(AF_INET, SOCK_STREAM, 0);
    m_vecFds.push_back(nSilent);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(0, bind(nSilent, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)));
    ASSERT_EQ(0, listen(nSilent, 4));
    SendTls(LocalPortOf(nSilent), "example.com", m_users[0], Id(1));
    const uint16_t uPort = Listen(eTLS);
    ASSERT_NE(0u, uPort);
    const uint16_t uClientPort = LocalPortOf(ConnectClient(uPort));
    ASSERT_TRUE(PumpUntil([&] {
        return OutgoingTlsSockets().size() == 1 &&
               std::any_of(m_second.m_vecEstablished.begin(), m_second.m_vecEstablished.end(),
                           [&](const CSocketAddr& r) { return r.GetPort() == uClientPort; });
    }));
    const auto tStart = std::chrono::steady_clock::now();
    ShutdownAndRelease();
    EXPECT_LT(std::chrono::steady_clock::now() - tStart, std::chrono::seconds(5));
}

TEST(SipTlsPeerName, NamesAreTheSameUpToLetterCaseAndAddressesWhateverTheirWriting)
{
    struct SCase
    {
        std::string strA;
        std::string strB;
        bool bSame;
    } const astCases[] = {
        {"proxy.example.com", "PROXY.Example.com", true},
        {"proxy.example.com", "proxy.example.org", false},
        {"proxy.example.com", "proxy.example.com.", false},
        {"127.0.0.1", "127.0.0.1", true},
        {"127.0.0.1", "127.0.0.2", false},
        {"[::1]", "0::1", true},
        {"[2001:DB8::1]", "2001:db8:0:0:0:0:0:1", true},
        {"::ffff:127.0.0.1", "127.0.0.1", false},
        {"localhost", "127.0.0.1", false},
        {"", "", false},
        {std::string("a\0b", 3), std::string("a\0c", 3), false},
    };
    for (const SCase& c : astCases)
    {
        CString strA;
        CString strB;
        ASSERT_EQ(resS_OK, strA.Assign(c.strA.data(), static_cast<unsigned>(c.strA.size())));
        ASSERT_EQ(resS_OK, strB.Assign(c.strB.data(), static_cast<unsigned>(c.strB.size())));
        EXPECT_EQ(c.bSame, IsSameTlsPeerName(strA, strB)) << c.strA << " / " << c.strB;
        EXPECT_EQ(c.bSame, IsSameTlsPeerName(strB, strA)) << c.strB << " / " << c.strA;
    }
    EXPECT_TRUE(IsNumericTlsPeerName(CString("[::1]")));
    EXPECT_TRUE(IsNumericTlsPeerName(CString("192.0.2.7")));
    EXPECT_FALSE(IsNumericTlsPeerName(CString("[proxy.example.com]")));
    EXPECT_FALSE(IsNumericTlsPeerName(CString("")));
}
