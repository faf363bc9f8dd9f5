// SIP over TLS tests: the TLS modules on top of the transport fixture, the TLS context factory
// handed out by a stand-in of the SIP core's configuration, test certificates and openssl peers.
#pragma once

#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include "Framework/Cap/CPool.h"
#include "Framework/Crypto/CCrypto.h"
#include "Framework/ECom/CEComUnknown.h"
#include "Framework/ECom/EComUtils.h"
#include "Framework/Pki/CPki.h"
#include "Framework/Time/CTime.h"
#include "Framework/Tls/CAsyncTlsServerSocket.h"
#include "Framework/Tls/CAsyncTlsSocket.h"
#include "Framework/Tls/CAsyncTlsSocketFactoryCreationMgr.h"
#include "Framework/Tls/CTls.h"
#include "Framework/Tls/IAsyncTlsSocket.h"
#include "SipStack/SipTransport/CSipTlsContextFactory.h"
#include "SipStack/SipTransport/ISipTlsContextFactorySource.h"
#include "support/TlsTestSupport.h"
#include "TransportMgrTestSupport.h"

// Hands out the one factory of the test, as the SIP core's configuration does.
class CCoreConfigStandIn : public CEComUnknown, public ISipTlsContextFactorySource
{
public:
    ECOM_OWN_UNKNOWN_METHODS

    static ISipTlsContextFactory* ms_pFactory;

    static QvResult CreateInstance(IEComUnknown* pOuter, CEComUnknown** ppCreated)
    {
        if (pOuter != nullptr || ppCreated == nullptr)
        {
            return resFE_INVALID_ARGUMENT;
        }
        *ppCreated = new CCoreConfigStandIn();
        return resS_OK;
    }
    QvResult NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface) override
    {
        if (IsEqualSEComGuid(pIid, &IID_ISipTlsContextFactorySource))
        {
            ISipTlsContextFactorySource* p = this;
            *ppInterface = p;
            p->AddIfRef();
            return resS_OK;
        }
        return CEComUnknown::NonDelegatingQueryIf(pIid, ppInterface);
    }
    QvResult GetTlsContextFactory(ISipTlsContextFactory*& rpFactory) override
    {
        if (ms_pFactory == nullptr)
        {
            QvResult res = CreateEComInstance(&CLSID_CSipTlsContextFactory, nullptr, &IID_ISipTlsContextFactory,
                                              reinterpret_cast<void**>(&ms_pFactory));
            if (QV_FAILED(res))
            {
                return res;
            }
        }
        rpFactory = ms_pFactory;
        rpFactory->AddIfRef();
        return resS_OK;
    }

private:
    CCoreConfigStandIn() : CEComUnknown(nullptr) {}
};

inline ISipTlsContextFactory* CCoreConfigStandIn::ms_pFactory = nullptr;

// A certificate issued by the test CA, written for openssl s_server.
struct SLeaf
{
    std::string strCertificateFile;
    std::string strKeyFile;
};

// pszAltNames: a subjectAltName configuration text, or null for none.
inline SLeaf IssueLeaf(const std::string& rName, const char* pszCommonName, const char* pszAltNames)
{
    const tls_test::SKeyMaterial& rKeys = tls_test::Keys();
    EVP_PKEY* pKey = EVP_EC_gen("P-256");
    X509* pCertificate = X509_new();
    X509_set_version(pCertificate, 2);
    static long s_lSerial = 5000;
    ASN1_INTEGER_set(X509_get_serialNumber(pCertificate), ++s_lSerial);
    X509_gmtime_adj(X509_getm_notBefore(pCertificate), -86400L);
    X509_gmtime_adj(X509_getm_notAfter(pCertificate), 30 * 86400L);
    X509_set_pubkey(pCertificate, pKey);
    X509_NAME* pName = X509_get_subject_name(pCertificate);
    X509_NAME_add_entry_by_txt(pName, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(pszCommonName), -1, -1,
                               0);
    X509_set_issuer_name(pCertificate, X509_get_subject_name(rKeys.ca.pCertificate));
    auto add = [&](int nNid, const char* pszValue) {
        X509V3_CTX ctx;
        X509V3_set_ctx_nodb(&ctx);
        X509V3_set_ctx(&ctx, rKeys.ca.pCertificate, pCertificate, nullptr, nullptr, 0);
        X509_EXTENSION* pExtension = X509V3_EXT_conf_nid(nullptr, &ctx, nNid, pszValue);
        X509_add_ext(pCertificate, pExtension, -1);
        X509_EXTENSION_free(pExtension);
    };
    add(NID_basic_constraints, "CA:FALSE");
    add(NID_ext_key_usage, "serverAuth");
    if (pszAltNames != nullptr)
    {
        add(NID_subject_alt_name, pszAltNames);
    }
    X509_sign(pCertificate, rKeys.ca.pKey, EVP_sha256());
    SLeaf leaf;
    leaf.strCertificateFile = rKeys.strFolder + "/sip-" + rName + ".pem";
    leaf.strKeyFile = rKeys.strFolder + "/sip-" + rName + "-key.pem";
    FILE* pFile = fopen(leaf.strCertificateFile.c_str(), "w");
    PEM_write_X509(pFile, pCertificate);
    fclose(pFile);
    pFile = fopen(leaf.strKeyFile.c_str(), "w");
    PEM_write_PrivateKey(pFile, pKey, nullptr, nullptr, 0, nullptr, nullptr);
    fclose(pFile);
    X509_free(pCertificate);
    EVP_PKEY_free(pKey);
    return leaf;
}

class SipTlsTest : public TransportMgrTest
{
protected:
    void SetUp() override
    {
        tls_test::Keys();
        ASSERT_NO_FATAL_FAILURE(TransportMgrTest::SetUp());
        ASSERT_EQ(resS_OK, InitializeCTime());
        ASSERT_EQ(resS_OK, InitializeCCrypto());
        ASSERT_EQ(resS_OK, InitializeCPki());
        ASSERT_EQ(resS_OK, InitializeCTls());
        ASSERT_EQ(resS_OK, InitializeCAsyncTlsSocket());
        ASSERT_EQ(resS_OK, InitializeCAsyncTlsServerSocket());
        ASSERT_EQ(resS_OK, InitializeCAsyncTlsSocketFactoryCreationMgr());
        ASSERT_EQ(resS_OK, CSipTlsContextFactory::InitializeCSipTlsContextFactory());
        ASSERT_EQ(resS_OK, RegisterECom(&CLSID_SipCoreConfigComponent, &CCoreConfigStandIn::CreateInstance));
        m_pFactory = GetSipTlsContextFactory();
        ASSERT_NE(nullptr, m_pFactory);
        CTlsContext client = tls_test::ClientContext("localhost");
        ASSERT_EQ(resS_OK, m_pFactory->SetDefaultTlsClientContextS(client));
        ASSERT_EQ(resS_OK,
                  m_pFactory->SetDefaultTlsServerContextS(tls_test::ServerContext(tls_test::Keys().localhost)));
        ASSERT_EQ(resS_OK, m_pMgr->Initialize());
        m_second.m_pEchoMgr = m_pMgr;
        m_pMgr->AddObserverA(&m_second, ISipTransportObserver::eNORMAL_PRIORITY);
    }

    void TearDown() override
    {
        for (auto& rpPeer : m_vecpPeers)
        {
            rpPeer->Stop();
        }
        if (m_pMgr != nullptr)
        {
            ShutdownAndRelease();
        }
        if (m_pFactory != nullptr)
        {
            m_pFactory->ReleaseIfRef();
            m_pFactory = nullptr;
        }
        if (CCoreConfigStandIn::ms_pFactory != nullptr)
        {
            CCoreConfigStandIn::ms_pFactory->ReleaseIfRef();
            CCoreConfigStandIn::ms_pFactory = nullptr;
        }
        Pump(10);
        // The session cache holds TLS sessions: emptied by a restart of the socket class.
        CSipClientSocket::FinalizeCSipClientSocket();
        EXPECT_EQ(resS_OK, CSipClientSocket::InitializeCSipClientSocket());
        // Every TLS object (sockets closing, contexts) gone before the library goes.
        EXPECT_TRUE(PumpUntil([] { return CTls::Instance()->GetInitializationCount() == 0; }, 10));
        CSipClientSocket::SetHandshakeValidator(nullptr, false);
        UnregisterECom(&CLSID_SipCoreConfigComponent);
        CSipTlsContextFactory::FinalizeCSipTlsContextFactory();
        FinalizeCAsyncTlsSocketFactoryCreationMgr();
        FinalizeCAsyncTlsServerSocket();
        FinalizeCAsyncTlsSocket();
        FinalizeCTls();
        FinalizeCPki();
        FinalizeCCrypto();
        FinalizeCTime();
        TransportMgrTest::TearDown();
    }

    // An OPTIONS over TLS toward 127.0.0.1:uPort naming rHost; the outcome comes to the observer.
    void SendTls(uint16_t uPort, const std::string& rHost, CRecordingUser& rUser, void* pOpaque)
    {
        CSipPacket* pPacket = PacketFromText(Options(rHost + std::to_string(m_uCalls++), 5061, "TLS"));
        pPacket->SetLocalAddr(CSocketAddr("127.0.0.1", 0));
        pPacket->SetPeerAddr(CSocketAddr("127.0.0.1", uPort));
        pPacket->SetTransport(eTLS);
        pPacket->SetNewConnectionAllowed(true);
        pPacket->GetTargetUri().GetHostPort().SetHost(CString(rHost.c_str()));
        m_pMgr->SendA(*pPacket, &rUser, pOpaque);
        pPacket->Release();
    }

    // The connection to the port connected (approved) or failed, whichever came first; true
    // when connected.
    // Called right after the send, before the transport thread ran again.
    bool Outcome(uint16_t uPort)
    {
        auto count = [&](const std::vector<CSocketAddr>& rvec) {
            return std::count_if(rvec.begin(), rvec.end(), [&](const CSocketAddr& r) { return r.GetPort() == uPort; });
        };
        const auto nEstablished = count(m_second.m_vecEstablished);
        const auto nErrors = count(m_second.m_vecErrorPeers);
        EXPECT_TRUE(PumpUntil(
            [&] {
                return count(m_second.m_vecEstablished) > nEstablished || count(m_second.m_vecErrorPeers) > nErrors;
            },
            15));
        return count(m_second.m_vecEstablished) > nEstablished;
    }

    tls_test::CPeerProcess& StartServer(uint16_t& ruPort, const std::string& rCertificate, const std::string& rKey,
                                        const std::vector<std::string>& vecExtra = {})
    {
        tls_test::SIdentity identity;
        identity.strCertificateFile = rCertificate;
        identity.strKeyFile = rKey;
        identity.strChainFile = tls_test::Keys().localhost.strChainFile;
        // The port stays held until the fixture ends, so nothing else can take it meanwhile.
        m_vecpPorts.push_back(std::make_unique<test_support::CLoopbackPort>());
        ruPort = m_vecpPorts.back()->GetPort();
        m_vecpPeers.push_back(tls_test::StartServer(ruPort, identity, vecExtra));
        return *m_vecpPeers.back();
    }

    // True once the server's output holds the text, the transport pumped meanwhile.
    bool Served(tls_test::CPeerProcess& rServer, const std::string& rstrText)
    {
        return PumpUntil([&] { return rServer.CountInOutput(rstrText) > 0; }, 15);
    }

    // Outgoing SIP TLS sockets of the process, with their context.
    struct STlsSocketView
    {
        std::string strHost;
        unsigned uTrusted;
    };
    std::vector<STlsSocketView> OutgoingTlsSockets()
    {
        std::vector<STlsSocketView> vec;
        CList<IAsyncSocket*> lst;
        CAsyncSocketFactory::GetSocketList(&lst);
        for (IAsyncSocket** pp = lst.GetFirst(); pp != nullptr; pp = lst.GetNext(pp))
        {
            unsigned uSize = 0;
            const char* const* ppszType = (*pp)->GetSocketType(&uSize);
            IAsyncTlsSocket* pTls = nullptr;
            if (uSize == 3 && std::string(ppszType[1]) == "TLS, m=client" &&
                QV_SUCCEEDED((*pp)->QueryIf(&IID_IAsyncTlsSocket, reinterpret_cast<void**>(&pTls))))
            {
                CTlsContext context;
                pTls->GetTlsContext(&context);
                CVector<CCertificate> vecTrusted;
                context.GetTrustedCertificates(&vecTrusted);
                CString strHost;
                context.GetPeerHostName(&strHost);
                vec.push_back({strHost.CStr(), vecTrusted.GetSize()});
                pTls->ReleaseIfRef();
            }
            (*pp)->ReleaseIfRef();
        }
        std::sort(vec.begin(), vec.end(),
                  [](const STlsSocketView& a, const STlsSocketView& b) { return a.strHost < b.strHost; });
        return vec;
    }

    // Users of sends still queued when a case ends live as long as the manager.
    CRecordingUser m_users[16];
    ISipTlsContextFactory* m_pFactory = nullptr;
    std::vector<std::unique_ptr<test_support::CLoopbackPort>> m_vecpPorts;
    std::vector<std::unique_ptr<tls_test::CPeerProcess>> m_vecpPeers;
    unsigned m_uCalls = 0;
};
