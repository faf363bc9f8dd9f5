#include "support/TlsTestSupport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include "Framework/Basic/QvTrace.h"
#include "Framework/Cap/CAATreeBase.h"
#include "Framework/Cap/CMarshaler.h"
#include "Framework/Cap/CPool.h"
#include "Framework/Cap/CString.h"
#include "Framework/Crypto/CCrypto.h"
#include "Framework/Crypto/CPrivateKey.h"
#include "Framework/ECom/EComFactory.h"
#include "Framework/Kernel/CTestClock.h"
#include "Framework/Kernel/CThread.h"
#include "Framework/Kernel/CTimer.h"
#include "Framework/Network/CAsyncSocketFactory.h"
#include "Framework/Network/CAsyncTcpServerSocket.h"
#include "Framework/Network/CAsyncTcpSocket.h"
#include "Framework/Network/CSocketAddr.h"
#include "Framework/Network/CTcpSocketOptions.h"
#include "Framework/Network/IAsyncClientSocket.h"
#include "Framework/Network/IAsyncIoSocket.h"
#include "Framework/Network/IAsyncServerSocket.h"
#include "Framework/Network/IAsyncSocket.h"
#include "Framework/Pki/CPki.h"
#include "Framework/ServicingThread/CEventDriven.h"
#include "Framework/ServicingThread/CServicingThread.h"
#include "Framework/Time/CTime.h"
#include "Framework/Tls/CAsyncTlsServerSocket.h"
#include "Framework/Tls/CAsyncTlsSocket.h"
#include "Framework/Tls/CAsyncTlsSocketFactoryCreationMgr.h"
#include "Framework/Tls/CTls.h"
#include "Framework/Tls/IAsyncTlsSocket.h"
#include "Framework/Tls/TlsTrace.h"

extern char** environ;

namespace tls_test
{
namespace
{
// ---- Making certificates ----

EVP_PKEY* NewP256Key()
{
    return EVP_EC_gen("P-256");
}

void AddExtension(X509* pCertificate, X509* pIssuer, int nNid, const char* pszValue)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, pIssuer, pCertificate, nullptr, nullptr, 0);
    X509_EXTENSION* pExtension = X509V3_EXT_conf_nid(nullptr, &ctx, nNid, pszValue);
    X509_add_ext(pCertificate, pExtension, -1);
    X509_EXTENSION_free(pExtension);
}

// A subject-alternative-name extension whose DNS name is taken byte for byte (it may hold a NUL).
void AddRawDnsName(X509* pCertificate, const char* pcName, int nLength)
{
    GENERAL_NAMES* pNames = sk_GENERAL_NAME_new_null();
    GENERAL_NAME* pName = GENERAL_NAME_new();
    ASN1_IA5STRING* pText = ASN1_IA5STRING_new();
    ASN1_STRING_set(pText, pcName, nLength);
    GENERAL_NAME_set0_value(pName, GEN_DNS, pText);
    sk_GENERAL_NAME_push(pNames, pName);
    X509_add1_ext_i2d(pCertificate, NID_subject_alt_name, pNames, 0, X509V3_ADD_DEFAULT);
    GENERAL_NAMES_free(pNames);
}

struct SLeafProfile
{
    const char* pcCommonName;
    int nCommonNameLength;
    const char* pszAltNames;  // configuration text, or null for a raw DNS name of the common name
    long lNotBeforeDays;
    long lNotAfterDays;
    bool bCa;
    bool bClient;
};

X509* MakeCertificate(const SLeafProfile& rstProfile, EVP_PKEY* pKey, X509* pIssuer, EVP_PKEY* pIssuerKey, long lSerial)
{
    X509* pCertificate = X509_new();
    X509_set_version(pCertificate, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(pCertificate), lSerial);
    X509_gmtime_adj(X509_getm_notBefore(pCertificate), rstProfile.lNotBeforeDays * 86400L);
    X509_gmtime_adj(X509_getm_notAfter(pCertificate), rstProfile.lNotAfterDays * 86400L);
    X509_set_pubkey(pCertificate, pKey);
    X509_NAME* pName = X509_get_subject_name(pCertificate);
    X509_NAME_add_entry_by_txt(pName, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Kavelo test"), -1, -1,
                               0);
    X509_NAME_add_entry_by_NID(pName, NID_commonName, V_ASN1_IA5STRING,
                               reinterpret_cast<const unsigned char*>(rstProfile.pcCommonName),
                               rstProfile.nCommonNameLength, -1, 0);
    X509* pSigner = pIssuer != nullptr ? pIssuer : pCertificate;
    X509_set_issuer_name(pCertificate, X509_get_subject_name(pSigner));
    if (rstProfile.bCa)
    {
        AddExtension(pCertificate, pSigner, NID_basic_constraints, "critical,CA:TRUE");
        AddExtension(pCertificate, pSigner, NID_key_usage, "critical,keyCertSign,cRLSign");
    }
    else
    {
        AddExtension(pCertificate, pSigner, NID_basic_constraints, "CA:FALSE");
        AddExtension(pCertificate, pSigner, NID_ext_key_usage, rstProfile.bClient ? "clientAuth" : "serverAuth");
        if (rstProfile.pszAltNames != nullptr)
        {
            AddExtension(pCertificate, pSigner, NID_subject_alt_name, rstProfile.pszAltNames);
        }
        else
        {
            AddRawDnsName(pCertificate, rstProfile.pcCommonName, rstProfile.nCommonNameLength);
        }
    }
    AddExtension(pCertificate, pSigner, NID_subject_key_identifier, "hash");
    X509_sign(pCertificate, pIssuerKey != nullptr ? pIssuerKey : pKey, EVP_sha256());
    return pCertificate;
}

void WritePem(SIdentity& rIdentity, const std::string& strFolder, const std::string& strName, bool bIssuedByCa)
{
    rIdentity.strCertificateFile = strFolder + "/" + strName + ".pem";
    rIdentity.strKeyFile = strFolder + "/" + strName + ".key";
    rIdentity.strChainFile = bIssuedByCa ? strFolder + "/ca.pem" : std::string();
    FILE* pFile = fopen(rIdentity.strCertificateFile.c_str(), "w");
    PEM_write_X509(pFile, rIdentity.pCertificate);
    fclose(pFile);
    pFile = fopen(rIdentity.strKeyFile.c_str(), "w");
    PEM_write_PrivateKey(pFile, rIdentity.pKey, nullptr, nullptr, 0, nullptr, nullptr);
    fclose(pFile);
}

SKeyMaterial* gs_pKeys = nullptr;

void RemoveKeyFolder()
{
    if (gs_pKeys != nullptr && !gs_pKeys->strFolder.empty())
    {
        std::string strCommand = "rm -rf '" + gs_pKeys->strFolder + "'";
        int nIgnored = system(strCommand.c_str());
        (void)nIgnored;
    }
}

SKeyMaterial* BuildKeys()
{
    SKeyMaterial* pKeys = new SKeyMaterial();
    char szTemplate[] = "/tmp/kv_tls_XXXXXX";
    pKeys->strFolder = mkdtemp(szTemplate) != nullptr ? szTemplate : "/tmp";
    EVP_PKEY* pLeafKey = NewP256Key();
    pKeys->ca.pKey = NewP256Key();
    pKeys->ca.pCertificate =
        MakeCertificate({"Kavelo Test CA", -1, nullptr, -1, 365, true, false}, pKeys->ca.pKey, nullptr, nullptr, 1);
    WritePem(pKeys->ca, pKeys->strFolder, "ca", false);

    struct SLeaf
    {
        SIdentity* pIdentity;
        const char* pszFile;
        SLeafProfile stProfile;
        bool bSelfSigned;
        bool bOwnKey;
    };
    static const char s_acNulName[] = "localhost\0.evil.example";
    SLeaf astLeaves[] = {
        {&pKeys->localhost,
         "localhost",
         {"localhost", -1, "DNS:localhost,IP:127.0.0.1", -1, 30, false, false},
         false,
         false},
        {&pKeys->otherName, "other", {"other.example", -1, "DNS:other.example", -1, 30, false, false}, false, false},
        {&pKeys->expired,
         "expired",
         {"localhost", -1, "DNS:localhost,IP:127.0.0.1", -60, -30, false, false},
         false,
         false},
        {&pKeys->selfSigned,
         "self",
         {"localhost", -1, "DNS:localhost,IP:127.0.0.1", -1, 30, false, false},
         true,
         false},
        {&pKeys->nulName, "nul", {s_acNulName, sizeof(s_acNulName) - 1, nullptr, -1, 30, false, false}, false, false},
        {&pKeys->client, "client", {"kavelo client", -1, "DNS:client.example", -1, 30, false, true}, false, false},
        {&pKeys->otherServer,
         "otherserver",
         {"localhost", -1, "DNS:localhost,IP:127.0.0.1", -1, 30, false, false},
         false,
         true},
    };
    long lSerial = 2;
    for (SLeaf& rstLeaf : astLeaves)
    {
        rstLeaf.pIdentity->pKey = rstLeaf.bOwnKey ? NewP256Key() : pLeafKey;
        if (!rstLeaf.bOwnKey)
        {
            EVP_PKEY_up_ref(pLeafKey);
        }
        rstLeaf.pIdentity->pCertificate =
            rstLeaf.bSelfSigned
                ? MakeCertificate(rstLeaf.stProfile, rstLeaf.pIdentity->pKey, nullptr, nullptr, lSerial++)
                : MakeCertificate(rstLeaf.stProfile, rstLeaf.pIdentity->pKey, pKeys->ca.pCertificate, pKeys->ca.pKey,
                                  lSerial++);
        WritePem(*rstLeaf.pIdentity, pKeys->strFolder, rstLeaf.pszFile, !rstLeaf.bSelfSigned);
    }
    // A chain of three: a leaf whose issuer the client does not trust itself but reaches through
    // the intermediate the server sends.
    pKeys->intermediate.pKey = NewP256Key();
    pKeys->intermediate.pCertificate =
        MakeCertificate({"Kavelo Test Intermediate CA", -1, nullptr, -1, 365, true, false}, pKeys->intermediate.pKey,
                        pKeys->ca.pCertificate, pKeys->ca.pKey, lSerial++);
    WritePem(pKeys->intermediate, pKeys->strFolder, "intermediate", true);
    pKeys->viaIntermediate.pKey = pLeafKey;
    EVP_PKEY_up_ref(pLeafKey);
    pKeys->viaIntermediate.pCertificate =
        MakeCertificate({"localhost", -1, "DNS:localhost,IP:127.0.0.1", -1, 30, false, false}, pLeafKey,
                        pKeys->intermediate.pCertificate, pKeys->intermediate.pKey, lSerial++);
    WritePem(pKeys->viaIntermediate, pKeys->strFolder, "viaintermediate", true);
    pKeys->viaIntermediate.strChainFile = pKeys->intermediate.strCertificateFile;
    EVP_PKEY_free(pLeafKey);
    return pKeys;
}
}  // namespace

const SKeyMaterial& Keys()
{
    static std::once_flag s_once;
    std::call_once(s_once, [] {
        gs_pKeys = BuildKeys();
        atexit(&RemoveKeyFolder);
    });
    return *gs_pKeys;
}

CCertificate MakeCertificate(const SIdentity& rIdentity, bool bWithKey)
{
    CCertificate certificate;
    certificate.SetX509(rIdentity.pCertificate);
    if (bWithKey)
    {
        CPrivateKey key;
        key.SetKey(rIdentity.pKey);
        certificate.SetPrivateKey(&key);
    }
    return certificate;
}

CTlsContext ClientContext(const char* pszHostName)
{
    CTlsContext context;
    CVector<CCertificate> vecTrusted;
    vecTrusted.Append(MakeCertificate(Keys().ca, false));
    context.SetTrustedCertificates(&vecTrusted);
    CString strHost(pszHostName);
    context.SetPeerHostName(&strHost);
    return context;
}

CTlsContext ServerContext(const SIdentity& rIdentity)
{
    CTlsContext context;
    CCertificateChain chain;
    CCertificate own = MakeCertificate(rIdentity, true);
    CCertificate ca = MakeCertificate(Keys().ca, false);
    chain.Extend(&own, true);
    chain.Extend(&ca, true);
    context.SetCertificateChain(&chain);
    context.SetPeerAuthentication(false);
    return context;
}

void SetVersions(CTlsContext& rContext, std::initializer_list<ETlsVersion> versions)
{
    CVector<ETlsVersion> vec;
    for (ETlsVersion e : versions)
    {
        vec.Append(e);
    }
    rContext.SetProtocolVersions(&vec);
}

SSL_SESSION* MakeOpenSslSession(int nVersion)
{
    const SKeyMaterial& rKeys = Keys();
    SSL_CTX* pServerCtx = SSL_CTX_new(TLS_server_method());
    SSL_CTX* pClientCtx = SSL_CTX_new(TLS_client_method());
    SSL_CTX_use_certificate(pServerCtx, rKeys.localhost.pCertificate);
    SSL_CTX_use_PrivateKey(pServerCtx, rKeys.localhost.pKey);
    for (SSL_CTX* pCtx : {pServerCtx, pClientCtx})
    {
        SSL_CTX_set_min_proto_version(pCtx, nVersion);
        SSL_CTX_set_max_proto_version(pCtx, nVersion);
    }
    SSL* pServer = SSL_new(pServerCtx);
    SSL* pClient = SSL_new(pClientCtx);
    BIO* pClientBio = nullptr;
    BIO* pServerBio = nullptr;
    BIO_new_bio_pair(&pClientBio, 0, &pServerBio, 0);
    SSL_set_bio(pClient, pClientBio, pClientBio);
    SSL_set_bio(pServer, pServerBio, pServerBio);
    SSL_set_connect_state(pClient);
    SSL_set_accept_state(pServer);
    for (int i = 0; i < 50 && (!SSL_is_init_finished(pClient) || !SSL_is_init_finished(pServer)); ++i)
    {
        SSL_do_handshake(pClient);
        SSL_do_handshake(pServer);
    }
    // A TLS 1.3 client learns its session from the ticket that follows the handshake.
    unsigned char uByte = 0;
    SSL_write(pServer, "x", 1);
    SSL_read(pClient, &uByte, 1);
    SSL_SESSION* pSession = SSL_get1_session(pClient);
    SSL_free(pClient);
    SSL_free(pServer);
    SSL_CTX_free(pClientCtx);
    SSL_CTX_free(pServerCtx);
    return pSession;
}

// ---- Peers ----

bool ServerHoldsUnreadBytes(uint16_t uPort)
{
    FILE* pFile = fopen("/proc/net/tcp", "r");
    if (pFile == nullptr)
    {
        return false;
    }
    bool bFound = false;
    char acLine[512];
    // Lines: "sl: local_address rem_address st tx_queue:rx_queue ...", addresses and counts in hex.
    while (!bFound && fgets(acLine, sizeof(acLine), pFile) != nullptr)
    {
        unsigned uLocalAddress = 0;
        unsigned uLocalPort = 0;
        unsigned uState = 0;
        unsigned long uTxQueue = 0;
        unsigned long uRxQueue = 0;
        if (sscanf(acLine, " %*u: %x:%x %*x:%*x %x %lx:%lx", &uLocalAddress, &uLocalPort, &uState, &uTxQueue,
                   &uRxQueue) == 5)
        {
            // State 1 is an established connection; the address is in network order.
            bFound = uLocalAddress == htonl(INADDR_LOOPBACK) && uLocalPort == uPort && uState == 1 && uRxQueue > 0;
        }
    }
    fclose(pFile);
    return bFound;
}

CPeerProcess::~CPeerProcess()
{
    Stop();
}

bool CPeerProcess::Start(const std::vector<std::string>& vecArguments)
{
    int anIn[2];
    int anOut[2];
    if (pipe(anIn) != 0 || pipe(anOut) != 0)
    {
        return false;
    }
    posix_spawn_file_actions_t stActions;
    posix_spawn_file_actions_init(&stActions);
    posix_spawn_file_actions_adddup2(&stActions, anIn[0], 0);
    posix_spawn_file_actions_adddup2(&stActions, anOut[1], 1);
    posix_spawn_file_actions_adddup2(&stActions, anOut[1], 2);
    posix_spawn_file_actions_addclose(&stActions, anIn[1]);
    posix_spawn_file_actions_addclose(&stActions, anOut[0]);
    std::vector<char*> vecArgv;
    for (const std::string& rstr : vecArguments)
    {
        vecArgv.push_back(const_cast<char*>(rstr.c_str()));
    }
    vecArgv.push_back(nullptr);
    pid_t nPid = -1;
    int nResult = posix_spawnp(&nPid, vecArgv[0], &stActions, nullptr, vecArgv.data(), environ);
    posix_spawn_file_actions_destroy(&stActions);
    close(anIn[0]);
    close(anOut[1]);
    if (nResult != 0)
    {
        close(anIn[1]);
        close(anOut[0]);
        return false;
    }
    m_nPid = nPid;
    m_nStdin = anIn[1];
    m_nStdout = anOut[0];
    m_reader = std::thread([this] { ReadLoop(); });
    return true;
}

void CPeerProcess::ReadLoop()
{
    char acBuffer[4096];
    for (;;)
    {
        ssize_t nRead = read(m_nStdout, acBuffer, sizeof(acBuffer));
        if (nRead <= 0)
        {
            break;
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        m_strOutput.append(acBuffer, static_cast<size_t>(nRead));
    }
}

void CPeerProcess::Write(const std::string& strText)
{
    if (m_nStdin >= 0)
    {
        ssize_t nIgnored = write(m_nStdin, strText.data(), strText.size());
        (void)nIgnored;
    }
}

bool CPeerProcess::WaitForOutput(const std::string& strText, unsigned uTimeoutMs)
{
    const auto tEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(uTimeoutMs);
    while (Output().find(strText) == std::string::npos)
    {
        if (std::chrono::steady_clock::now() > tEnd)
        {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

std::string CPeerProcess::Output()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_strOutput;
}

unsigned CPeerProcess::CountInOutput(const std::string& strText)
{
    std::string strOutput = Output();
    unsigned uCount = 0;
    for (size_t uPos = strOutput.find(strText); uPos != std::string::npos; uPos = strOutput.find(strText, uPos + 1))
    {
        ++uCount;
    }
    return uCount;
}

void CPeerProcess::Stop()
{
    if (m_nPid > 0)
    {
        kill(m_nPid, SIGCONT);
        kill(m_nPid, SIGTERM);
        int nStatus = 0;
        waitpid(m_nPid, &nStatus, 0);
        m_nPid = -1;
    }
    if (m_nStdin >= 0)
    {
        close(m_nStdin);
        m_nStdin = -1;
    }
    if (m_reader.joinable())
    {
        m_reader.join();
    }
    if (m_nStdout >= 0)
    {
        close(m_nStdout);
        m_nStdout = -1;
    }
}

std::unique_ptr<CPeerProcess> StartServer(uint16_t uPort, const SIdentity& rIdentity,
                                          const std::vector<std::string>& vecExtra)
{
    std::unique_ptr<CPeerProcess> pServer;
    for (unsigned uAttempt = 0; uAttempt < 3; ++uAttempt)
    {
        pServer.reset(new CPeerProcess());
        std::vector<std::string> vecArguments = {"openssl", "s_server",
                                                 "-accept", "127.0.0.1:" + std::to_string(uPort),
                                                 "-cert",   rIdentity.strCertificateFile,
                                                 "-key",    rIdentity.strKeyFile,
                                                 "-msg",    "-ign_eof"};
        if (!rIdentity.strChainFile.empty())
        {
            vecArguments.insert(vecArguments.end(), {"-cert_chain", rIdentity.strChainFile});
        }
        vecArguments.insert(vecArguments.end(), vecExtra.begin(), vecExtra.end());
        if (pServer->Start(vecArguments) && pServer->WaitForOutput("ACCEPT", 5000))
        {
            return pServer;
        }
    }
    ADD_FAILURE() << "openssl s_server did not start: " << pServer->Output();
    return pServer;
}

// ---- Recorder ----

CTlsRecorder::~CTlsRecorder()
{
    for (IAsyncIoSocket* pSocket : m_vecAccepted)
    {
        pSocket->ReleaseIfRef();
    }
}

void CTlsRecorder::Record(ETlsEvent eKind, QvResult res)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_vecKinds.push_back(eKind);
        if (eKind == ETlsEvent::eError || eKind == ETlsEvent::eConnectionFailed)
        {
            m_vecErrors.push_back(res);
        }
    }
    if (m_fnHook)
    {
        m_fnHook(eKind);
    }
}

void CTlsRecorder::EvAsyncSocketMgrErrorDetected(void*, QvResult res)
{
    Record(ETlsEvent::eError, res);
}

void CTlsRecorder::EvAsyncClientSocketMgrBound(void*, CSocketAddr* pAddress)
{
    if (pAddress != nullptr)
    {
        m_boundAddress = *pAddress;
    }
    Record(ETlsEvent::eBound);
    if (m_pConnectTo != nullptr && m_pIo != nullptr)
    {
        IAsyncClientSocket* pClient = nullptr;
        if (QV_SUCCEEDED(m_pIo->QueryIf(&IID_IAsyncClientSocket, reinterpret_cast<void**>(&pClient))))
        {
            EXPECT_EQ(resS_OK, pClient->ConnectA(m_pConnectTo));
            pClient->ReleaseIfRef();
        }
    }
}

void CTlsRecorder::EvAsyncIoSocketMgrReadyToRecv(void*)
{
    Record(ETlsEvent::eReadyToRecv);
    if (m_bAutoRecv)
    {
        Drain();
    }
}

void CTlsRecorder::Drain()
{
    unsigned char auBuffer[20000];
    for (;;)
    {
        unsigned uReceived = 0;
        if (m_pIo == nullptr || QV_FAILED(m_pIo->Recv(auBuffer, sizeof(auBuffer), &uReceived)) || uReceived == 0)
        {
            return;
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        m_strReceived.append(reinterpret_cast<const char*>(auBuffer), uReceived);
    }
}

void CTlsRecorder::EvAsyncIoSocketMgrReadyToSend(void*)
{
    Record(ETlsEvent::eReadyToSend);
    ContinueSend();
}

void CTlsRecorder::SendAll(const std::string& strData)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_strToSend += strData;
    }
    ContinueSend();
}

void CTlsRecorder::ContinueSend()
{
    for (;;)
    {
        std::string strChunk;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_uSendOffset >= m_strToSend.size())
            {
                return;
            }
            strChunk = m_strToSend.substr(m_uSendOffset);
        }
        unsigned uSent = 0;
        if (m_pIo == nullptr ||
            QV_FAILED(m_pIo->Send(reinterpret_cast<const unsigned char*>(strChunk.data()),
                                  static_cast<unsigned>(strChunk.size()), &uSent)) ||
            uSent == 0)
        {
            return;
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        m_uSendOffset += uSent;
    }
}

size_t CTlsRecorder::PendingSend()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_strToSend.size() - m_uSendOffset;
}

void CTlsRecorder::EvAsyncTlsSocketMgrTlsHandshakingCompletedAwaitingApproval(void*, const CCertificateChain* pChain,
                                                                              IAsyncTlsSocket* pSocket)
{
    if (pChain != nullptr)
    {
        m_lastChain = *pChain;
        m_uChainLength = pChain->GetSize();
    }
    Record(ETlsEvent::eAwaitingApproval);
    if (m_bAutoApprove)
    {
        EXPECT_EQ(resS_OK, pSocket->TlsHandshakingApprovalCompletedA(m_resVerdict));
    }
}

void CTlsRecorder::EvAsyncTlsSocketMgrNewTlsSession(void*, const CTlsSession* pSession)
{
    if (pSession != nullptr)
    {
        m_lastSession = *pSession;
    }
    Record(ETlsEvent::eNewSession);
}

void CTlsRecorder::EvAsyncServerSocketMgrBound(void*, CSocketAddr* pAddress)
{
    if (pAddress != nullptr)
    {
        m_boundAddress = *pAddress;
    }
    Record(ETlsEvent::eServerBound);
}

void CTlsRecorder::EvAsyncServerSocketMgrConnectionAccepted(void*, IAsyncIoSocket* pSocket)
{
    pSocket->AddIfRef();
    m_vecAccepted.push_back(pSocket);
    Record(ETlsEvent::eConnectionAccepted);
}

void CTlsRecorder::EvAsyncServerSocketMgrConnectionFailed(void*, QvResult res)
{
    Record(ETlsEvent::eConnectionFailed, res);
}

void CTlsRecorder::EvAsyncServerSocketMgrConnectionRequested(void*)
{
    Record(ETlsEvent::eConnectionRequested);
    if (m_pServer != nullptr)
    {
        EXPECT_EQ(resS_OK, m_pServer->AcceptA(nullptr));
    }
}

unsigned CTlsRecorder::Count(ETlsEvent eKind)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    unsigned uCount = 0;
    for (ETlsEvent e : m_vecKinds)
    {
        uCount += e == eKind ? 1 : 0;
    }
    return uCount;
}

std::vector<ETlsEvent> CTlsRecorder::Kinds()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_vecKinds;
}

std::vector<QvResult> CTlsRecorder::Errors()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_vecErrors;
}

std::string CTlsRecorder::Received()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_strReceived;
}

// ---- Fixture ----

namespace
{
void RecordAssert(void* pOpaque, const char* pszExpression, int, const char*, const char* pszFile, unsigned uLine)
{
    static_cast<std::vector<std::string>*>(pOpaque)->push_back(
        std::string(pszExpression != nullptr ? pszExpression : "") + " at " + (pszFile != nullptr ? pszFile : "") +
        ":" + std::to_string(uLine));
}
}  // namespace

// Runs functions on a servicing thread for the test.
class CThreadRunner : public CEventDriven
{
public:
    explicit CThreadRunner(IEComUnknown* pThread) { Activate(pThread); }

    void Run(const std::function<void()>& fnWork)
    {
        m_fnWork = fnWork;
        PostMessage(true, 1, nullptr);
        m_fnWork = nullptr;
    }

    void EvMessageServiceMgrAwaken(bool bPosterWaits, unsigned uMessage, CMarshaler* pParameters) override
    {
        if (uMessage == 1)
        {
            m_fnWork();
            return;
        }
        CEventDriven::EvMessageServiceMgrAwaken(bPosterWaits, uMessage, pParameters);
    }

protected:
    ~CThreadRunner() override {}

private:
    std::function<void()> m_fnWork;
};

std::vector<std::string> TlsTest::TakeAsserts()
{
    std::vector<std::string> vec;
    vec.swap(*m_pvecAsserts);
    return vec;
}

void TlsTest::RunOnThread(const std::function<void()>& fnWork)
{
    if (m_pRunner == nullptr)
    {
        m_pRunner = new CThreadRunner(m_pThread);
    }
    m_pRunner->Run(fnWork);
}

void TlsTest::SetUp()
{
    Keys();
    InitializeQvAssert();
    InitializeQvTrace();
    QvTraceSetNewOutputHandler(nullptr);
    if (getenv("KV_TLS_TRACE") != nullptr)
    {
        QvTraceRegisterNode(&g_stTraceRoot, &g_stFramework, "Framework");
        QvTlsRegisterTraceNodes(&g_stFramework);
        QvTraceEnableNode("/", true);
        QvTraceSetNewOutputHandler(&QvTraceToStdout);
    }
    m_pvecAsserts = new std::vector<std::string>();
    m_pstSavedAssertHandler = g_pstAssertFailHandler;
    m_stAssertHandler.pfnHandler = &RecordAssert;
    m_stAssertHandler.pOpaque = m_pvecAsserts;
    g_pstAssertFailHandler = &m_stAssertHandler;
    m_pClock = new CTestClock(1000);
    ASSERT_EQ(resS_OK, InitializeCThread());
    ASSERT_EQ(resS_OK, InitializeCString());
    ASSERT_EQ(resS_OK, InitializeCTimer());
    ASSERT_EQ(resS_OK, InitializeCTime());
    ASSERT_EQ(resS_OK, InitializeECom());
    ASSERT_EQ(resS_OK, InitializeCMarshaler());
    ASSERT_EQ(resS_OK, InitializeCAATreeBase());
    ASSERT_EQ(resS_OK, InitializeCSocketAddr());
    ASSERT_EQ(resS_OK, InitializeCServicingThread());
    ASSERT_EQ(resS_OK, InitializeAsyncSocketFactory());
    ASSERT_EQ(resS_OK, InitializeCTcpSocketOptions());
    ASSERT_EQ(resS_OK, InitializeCAsyncTcpSocket());
    ASSERT_EQ(resS_OK, InitializeCAsyncTcpServerSocket());
    ASSERT_EQ(resS_OK, InitializeCCrypto());
    ASSERT_EQ(resS_OK, InitializeCPki());
    ASSERT_EQ(resS_OK, InitializeCTls());
    ASSERT_EQ(resS_OK, InitializeCAsyncTlsSocket());
    ASSERT_EQ(resS_OK, InitializeCAsyncTlsServerSocket());
    ASSERT_EQ(resS_OK, InitializeCAsyncTlsSocketFactoryCreationMgr());
    m_uPoolBaseline = CPool<CMarshaler>::GetAllocatedCount();
    ASSERT_EQ(resS_OK, CreateEComInstance(&CLSID_CServicingThread, nullptr, &IID_IEComUnknown,
                                          reinterpret_cast<void**>(&m_pThread)));
    IActivationService* pActivation = nullptr;
    ASSERT_EQ(resS_OK, m_pThread->QueryIf(&IID_IActivationService, reinterpret_cast<void**>(&pActivation)));
    ASSERT_EQ(resS_OK, pActivation->Activate("TlsTest", 0, CThread::eNORMAL));
    pActivation->ReleaseIfRef();
}

void TlsTest::TearDown()
{
    if (m_pRunner != nullptr)
    {
        m_pRunner->Release();
        m_pRunner = nullptr;
    }
    if (m_pThread != nullptr)
    {
        m_pThread->ReleaseIfRef();
        m_pThread = nullptr;
    }
    // Waits until every servicing thread is gone, so every socket has run its last release step.
    FinalizeCServicingThread();
    EXPECT_EQ(0u, CTls::Instance()->GetInitializationCount()) << "every TLS object gave its use of the library back";
    FinalizeCAsyncTlsSocketFactoryCreationMgr();
    FinalizeCAsyncTlsServerSocket();
    FinalizeCAsyncTlsSocket();
    FinalizeCTls();
    FinalizeCPki();
    FinalizeCCrypto();
    FinalizeCAsyncTcpServerSocket();
    FinalizeCAsyncTcpSocket();
    FinalizeCTcpSocketOptions();
    FinalizeAsyncSocketFactory();
    EXPECT_EQ(m_uPoolBaseline, CPool<CMarshaler>::GetAllocatedCount()) << "every marshaler went back to the pool";
    FinalizeCSocketAddr();
    FinalizeCMarshaler();
    FinalizeECom();
    FinalizeCTime();
    FinalizeCTimer();
    FinalizeCString();
    FinalizeCThread();
    delete m_pClock;
    m_pClock = nullptr;
    g_pstAssertFailHandler = m_pstSavedAssertHandler;
    EXPECT_EQ(std::vector<std::string>(), *m_pvecAsserts) << "no assertion check failed";
    delete m_pvecAsserts;
    m_pvecAsserts = nullptr;
    if (getenv("KV_TLS_TRACE") != nullptr)
    {
        QvTlsUnregisterTraceNodes(&g_stFramework);
        QvTraceUnregisterNode(&g_stTraceRoot, &g_stFramework);
    }
    FinalizeQvTrace();
    FinalizeQvAssert();
}

bool TlsTest::WaitUntil(const std::function<bool()>& fnCondition, unsigned uTimeoutMs)
{
    const auto tEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(uTimeoutMs);
    while (!fnCondition())
    {
        if (std::chrono::steady_clock::now() > tEnd)
        {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void TlsTest::AdvanceClock(uint64_t uMs)
{
    m_pClock->AdvanceMs(uMs);
}

bool TlsTest::SettleClock()
{
    // The servicing thread is blocked on a deadline not reached yet: everything due has run.
    return m_pClock->WaitForWaiters(1);
}

std::unique_ptr<TlsTest::SClient> TlsTest::NewClient(const CTlsContext& rContext, uint16_t uPort,
                                                     const CTlsSession* pSession)
{
    std::unique_ptr<SClient> pClient(new SClient());
    static const char* const s_apszLabels[] = {"TLS, m=client", "TCP, m=client"};
    EXPECT_EQ(resS_OK, CAsyncSocketFactory::CreateAsyncSocket(m_pThread, s_apszLabels, 2, &pClient->pSocket));
    if (pClient->pSocket == nullptr)
    {
        return pClient;
    }
    EXPECT_EQ(resS_OK, pClient->pSocket->QueryIf(&IID_IAsyncClientSocket, reinterpret_cast<void**>(&pClient->pClient)));
    EXPECT_EQ(resS_OK, pClient->pSocket->QueryIf(&IID_IAsyncIoSocket, reinterpret_cast<void**>(&pClient->pIo)));
    EXPECT_EQ(resS_OK, pClient->pSocket->QueryIf(&IID_IAsyncTlsSocket, reinterpret_cast<void**>(&pClient->pTls)));
    CTlsRecorder& rRecorder = pClient->recorder;
    rRecorder.m_pIo = pClient->pIo;
    pClient->peer = CSocketAddr("127.0.0.1", uPort);
    rRecorder.m_pConnectTo = &pClient->peer;
    EXPECT_EQ(resS_OK, pClient->pSocket->SetAsyncSocketMgr(&rRecorder));
    EXPECT_EQ(resS_OK, pClient->pClient->SetAsyncClientSocketMgr(&rRecorder));
    EXPECT_EQ(resS_OK, pClient->pIo->SetAsyncIoSocketMgr(&rRecorder));
    EXPECT_EQ(resS_OK, pClient->pTls->SetAsyncTlsSocketMgr(&rRecorder));
    EXPECT_EQ(resS_OK, pClient->pTls->SetTlsContext(&rContext));
    if (pSession != nullptr)
    {
        EXPECT_EQ(resS_OK, pClient->pTls->SetTlsSession(pSession));
    }
    return pClient;
}

void TlsTest::Connect(SClient& rClient)
{
    CSocketAddr local("127.0.0.1", 0);
    EXPECT_EQ(resS_OK, rClient.pClient->BindA(&local));
}

int TlsTest::State(SClient& rClient)
{
    return static_cast<int>(static_cast<CAsyncTlsSocket*>(rClient.pTls)->GetState());
}

void TlsTest::CloseAndRelease(SClient& rClient)
{
    unsigned uClosed = rClient.recorder.Count(ETlsEvent::eClosed);
    EXPECT_EQ(resS_OK, rClient.pSocket->CloseA(ISocket::eCLOSE_GRACEFUL));
    EXPECT_TRUE(WaitUntil([&] { return rClient.recorder.Count(ETlsEvent::eClosed) > uClosed; }));
    Release(rClient);
}

TlsTest::SClient::~SClient()
{
    if (pSocket != nullptr)
    {
        // A test that stopped early: the socket must not report to the recorder that goes now.
        pSocket->SetAsyncSocketMgr(nullptr);
        pIo->SetAsyncIoSocketMgr(nullptr);
        pClient->SetAsyncClientSocketMgr(nullptr);
        pTls->SetAsyncTlsSocketMgr(nullptr);
        pSocket->CloseA(ISocket::eCLOSE_FORCED);
        Release(*this);
    }
}

void TlsTest::Release(SClient& rClient)
{
    for (IEComUnknown* p : {static_cast<IEComUnknown*>(rClient.pClient), static_cast<IEComUnknown*>(rClient.pIo),
                            static_cast<IEComUnknown*>(rClient.pTls), static_cast<IEComUnknown*>(rClient.pSocket)})
    {
        if (p != nullptr)
        {
            p->ReleaseIfRef();
        }
    }
    rClient.pClient = nullptr;
    rClient.pIo = nullptr;
    rClient.pTls = nullptr;
    rClient.pSocket = nullptr;
}
}  // namespace tls_test
