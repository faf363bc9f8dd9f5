// Shared by the TLS tests: the framework modules they need (started and stopped around every
// test, on the simulated clock), certificates made once per test program, real openssl peers
// started on 127.0.0.1, a manager that records every report of a TLS socket, and helpers to
// wait for what the servicing thread reports.
#pragma once

#include <gtest/gtest.h>

#include <stdint.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "Framework/Basic/QvAssert.h"
#include "Framework/ECom/IEComUnknown.h"
#include "Framework/Network/IAsyncClientSocketMgr.h"
#include "Framework/Network/IAsyncIoSocketMgr.h"
#include "Framework/Network/IAsyncServerSocketMgr.h"
#include "Framework/Network/IAsyncSocketMgr.h"
#include "Framework/Network/CSocketAddr.h"
#include "Framework/Pki/CCertificateChain.h"
#include "Framework/Tls/CTlsContext.h"
#include "Framework/Tls/CTlsSession.h"
#include "Framework/Tls/IAsyncTlsRenegotiationMgr.h"
#include "Framework/Tls/IAsyncTlsSocketMgr.h"
#include "support/LoopbackPort.h"

class CTestClock;
class IAsyncServerSocket;
class IAsyncClientSocket;
class IAsyncIoSocket;
class IAsyncSocket;
class IAsyncTlsSocket;

namespace tls_test
{
// ---- Certificates ----

// One key pair and certificate of the test PKI, with its PEM files.
struct SIdentity
{
    X509* pCertificate = nullptr;
    EVP_PKEY* pKey = nullptr;
    std::string strCertificateFile;
    std::string strKeyFile;
    std::string strChainFile;  // the CA, for a certificate it issued
};

// Made once per program in a temporary folder (removed at exit): a root CA and leaves it
// issued, all on P-256 keys.
struct SKeyMaterial
{
    std::string strFolder;
    SIdentity ca;
    SIdentity localhost;        // issued for "localhost" and 127.0.0.1
    SIdentity otherName;        // issued for "other.example" only
    SIdentity expired;          // "localhost", expired thirty days ago
    SIdentity selfSigned;       // "localhost", signed by its own key
    SIdentity nulName;          // "localhost\0.evil.example" in the common name and the DNS name
    SIdentity client;           // a client certificate issued by the CA
    SIdentity otherServer;      // "localhost" with another key, for a changed chain
    SIdentity intermediate;     // a CA issued by the root CA
    SIdentity viaIntermediate;  // "localhost" issued by the intermediate CA (chain file: the intermediate)
};

const SKeyMaterial& Keys();

// A certificate object of the framework over a test certificate (with its private key when
// bWithKey).
CCertificate MakeCertificate(const SIdentity& rIdentity, bool bWithKey);
// A context trusting the test CA and checking the peer's name.
CTlsContext ClientContext(const char* pszHostName = "localhost");
// A server context with the identity's chain (the certificate, then the CA) and key, not
// asking for a client certificate.
CTlsContext ServerContext(const SIdentity& rIdentity);
void SetVersions(CTlsContext& rContext, std::initializer_list<ETlsVersion> versions);

// A session made by an in-memory handshake with the localhost identity.
SSL_SESSION* MakeOpenSslSession(int nVersion);

// ---- Peers ----

// True when a connection accepted on 127.0.0.1:uPort has received bytes its program has not
// read yet (from /proc/net/tcp).
bool ServerHoldsUnreadBytes(uint16_t uPort);

// A child process (openssl s_server or s_client) with its standard input on a pipe and its
// standard output and error collected.
class CPeerProcess
{
public:
    CPeerProcess() = default;
    ~CPeerProcess();
    CPeerProcess(const CPeerProcess&) = delete;
    CPeerProcess& operator=(const CPeerProcess&) = delete;

    bool Start(const std::vector<std::string>& vecArguments);
    void Write(const std::string& strText);
    // True once the output holds the text (at most uTimeoutMs of real time).
    bool WaitForOutput(const std::string& strText, unsigned uTimeoutMs = 30000);
    std::string Output();
    unsigned CountInOutput(const std::string& strText);
    void Stop();
    int Pid() const { return m_nPid; }

private:
    void ReadLoop();

    int m_nPid = -1;
    int m_nStdin = -1;
    int m_nStdout = -1;
    std::thread m_reader;
    std::mutex m_mutex;
    std::string m_strOutput;
};

// openssl s_server on 127.0.0.1:uPort with the identity, started and ready to accept; the
// caller holds the port (test_support::CLoopbackPort) until then.
std::unique_ptr<CPeerProcess> StartServer(uint16_t uPort, const SIdentity& rIdentity,
                                          const std::vector<std::string>& vecExtra = {});

// ---- Recorder ----

enum class ETlsEvent
{
    eBound,
    eConnected,
    eReadyToRecv,
    eReadyToSend,
    eClosed,
    eClosedByPeer,
    eError,
    eAwaitingApproval,
    eNewSession,
    eRenegotiationCompleted,
    eServerBound,
    eConnectionRequested,
    eConnectionAccepted,
    eConnectionFailed
};

// Records the reports of one socket, runs on the socket's servicing thread, and can answer
// them: approve the peer, read all data, continue a long send, accept connections.
class CTlsRecorder : public IAsyncSocketMgr,
                     public IAsyncClientSocketMgr,
                     public IAsyncIoSocketMgr,
                     public IAsyncTlsSocketMgr,
                     public IAsyncTlsRenegotiationMgr,
                     public IAsyncServerSocketMgr
{
public:
    ~CTlsRecorder() override;

    void EvAsyncSocketMgrClosed(void*) override { Record(ETlsEvent::eClosed); }
    void EvAsyncSocketMgrClosedByPeer(void*) override { Record(ETlsEvent::eClosedByPeer); }
    void EvAsyncSocketMgrErrorDetected(void*, QvResult res) override;
    void EvAsyncClientSocketMgrBound(void*, CSocketAddr*) override;
    void EvAsyncClientSocketMgrConnected(void*) override { Record(ETlsEvent::eConnected); }
    void EvAsyncIoSocketMgrReadyToRecv(void*) override;
    void EvAsyncIoSocketMgrReadyToSend(void*) override;
    void EvAsyncTlsSocketMgrTlsHandshakingCompletedAwaitingApproval(void*, const CCertificateChain* pChain,
                                                                    IAsyncTlsSocket* pSocket) override;
    void EvAsyncTlsSocketMgrNewTlsSession(void*, const CTlsSession* pSession) override;
    void EvAsyncTlsRenegotiationMgrRenegotiationCompleted(void*) override
    {
        Record(ETlsEvent::eRenegotiationCompleted);
    }
    void EvAsyncServerSocketMgrBound(void*, CSocketAddr* pAddress) override;
    void EvAsyncServerSocketMgrConnectionAccepted(void*, IAsyncIoSocket* pSocket) override;
    void EvAsyncServerSocketMgrConnectionFailed(void*, QvResult res) override;
    void EvAsyncServerSocketMgrConnectionRequested(void*) override;

    unsigned Count(ETlsEvent eKind);
    std::vector<ETlsEvent> Kinds();
    std::vector<QvResult> Errors();
    std::string Received();
    // Queues bytes that the recorder sends as the socket takes them.
    void SendAll(const std::string& strData);
    size_t PendingSend();

    // Set by the test before use.
    IAsyncIoSocket* m_pIo = nullptr;
    CSocketAddr* m_pConnectTo = nullptr;      // ConnectA on bound
    IAsyncServerSocket* m_pServer = nullptr;  // AcceptA on each request
    bool m_bAutoApprove = true;
    QvResult m_resVerdict = resS_OK;
    bool m_bAutoRecv = true;

    // Filled by the reports.
    CCertificateChain m_lastChain;
    unsigned m_uChainLength = 0;
    CTlsSession m_lastSession;
    CSocketAddr m_boundAddress;
    std::vector<IAsyncIoSocket*> m_vecAccepted;  // one reference each
    std::function<void(ETlsEvent)> m_fnHook;

private:
    void Record(ETlsEvent eKind, QvResult res = resS_OK);
    void Drain();
    void ContinueSend();

    std::mutex m_mutex;
    std::vector<ETlsEvent> m_vecKinds;
    std::vector<QvResult> m_vecErrors;
    std::string m_strReceived;
    std::string m_strToSend;
    size_t m_uSendOffset = 0;
};

// ---- Fixture ----

// Starts the framework modules, a servicing thread and the simulated clock for each
// test, and checks at the end that every marshaler went back and no assertion check failed.
class TlsTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    // Waits until the condition holds; false after uTimeoutMs of real time.
    bool WaitUntil(const std::function<bool()>& fnCondition, unsigned uTimeoutMs = 45000);
    // Moves the simulated clock; the servicing thread runs what became due.
    void AdvanceClock(uint64_t uMs);
    // True once the servicing thread waits for a deadline not reached yet.
    bool SettleClock();
    // The failed assertion checks so far (their texts), forgotten by the call.
    std::vector<std::string> TakeAsserts();
    // Runs the function on the servicing thread and waits for it.
    void RunOnThread(const std::function<void()>& fnWork);

    // A TLS client socket from the socket factory, wired to the recorder, its context set.
    struct SClient
    {
        ~SClient();
        IAsyncSocket* pSocket = nullptr;
        IAsyncClientSocket* pClient = nullptr;
        IAsyncIoSocket* pIo = nullptr;
        IAsyncTlsSocket* pTls = nullptr;
        CTlsRecorder recorder;
        CSocketAddr peer;
    };
    std::unique_ptr<SClient> NewClient(const CTlsContext& rContext, uint16_t uPort,
                                       const CTlsSession* pSession = nullptr);
    // Binds and connects; the recorder approves by its settings.
    void Connect(SClient& rClient);
    // Closes gracefully, waits for the closed report, releases the socket.
    void CloseAndRelease(SClient& rClient);
    static void Release(SClient& rClient);
    int State(SClient& rClient);

    IEComUnknown* m_pThread = nullptr;
    CTestClock* m_pClock = nullptr;

private:
    class CThreadRunner* m_pRunner = nullptr;
    unsigned m_uPoolBaseline = 0;
    std::vector<std::string>* m_pvecAsserts = nullptr;
    SAssertHandler m_stAssertHandler = {};
    SAssertHandler* m_pstSavedAssertHandler = nullptr;
};
}  // namespace tls_test
