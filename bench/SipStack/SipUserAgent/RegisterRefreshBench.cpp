// Authenticated REGISTER refreshes through the whole stack against Kamailio on 127.0.0.1
// (registrar with usrloc in memory, pv_auth_check with qop auth): each account is a SIP context
// with the user-agent, registration and digest services; it registers once, answering the 401
// with its H(A1), then refreshes with the credentials carried at once. Each account keeps one
// refresh in flight. Counters: refreshes per second, failures, challenges met while refreshing,
// request contexts left afterwards. The core, transaction and transport threads are one
// servicing thread, pumped by this one. Server location and Via management are not part of this
// package: a small connection service sends every request to Kamailio's port.
#include <sys/socket.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "Framework/Cap/CBlob.h"
#include "Framework/Crypto/CCrypto.h"
#include "Framework/Crypto/CSecurePrngTarvoFw.h"
#include "Framework/Crypto/CSecureSeedTarvoFw.h"
#include "Framework/Crypto/CUuidGeneratorTarvoFw.h"
#include "Framework/Crypto/QvDigest.h"
#include "Framework/ECom/CEComDelegatingUnknown.h"
#include "Framework/ECom/EComFactory.h"
#include "Framework/ECom/EComUtils.h"
#include "Framework/Network/CAsyncTcpServerSocket.h"
#include "Framework/Network/CAsyncTcpSocket.h"
#include "Framework/Network/CAsyncUdpSocket.h"
#include "Framework/Network/CTcpSocketOptions.h"
#include "SipStack/SipCore/CSipContext.h"
#include "SipStack/SipCore/CSipCoreConfig.h"
#include "SipStack/SipCore/CSipDialogMatcherList.h"
#include "SipStack/SipCore/CSipNetworkInterfaceList.h"
#include "SipStack/SipCore/CSipReqCtxConnectionSvc.h"
#include "SipStack/SipCore/CSipRequestContext.h"
#include "SipStack/SipCore/ISipClientEventControl.h"
#include "SipStack/SipCore/ISipClientTransaction.h"
#include "SipStack/SipCore/SipCoreGlobals.h"
#include "SipStack/SipCore/SipCoreResult.h"
#include "SipStack/SipParser/CHeaderDefinition.h"
#include "SipStack/SipParser/CSipHeader.h"
#include "SipStack/SipParser/CSipPacket.h"
#include "SipStack/SipParser/CUriFactory.h"
#include "SipStack/SipTransaction/CSipServerInviteTransaction.h"
#include "SipStack/SipTransaction/CSipTransaction.h"
#include "SipStack/SipTransaction/CSipTransactionMgr.h"
#include "SipStack/SipTransaction/SipTransactionGlobals.h"
#include "SipStack/SipTransport/CSipAsyncSocketFactoryConfigurationMgr.h"
#include "SipStack/SipTransport/CSipClientSocket.h"
#include "SipStack/SipTransport/CSipConnectionSvc.h"
#include "SipStack/SipTransport/CSipParserSvc.h"
#include "SipStack/SipTransport/CSipServerSocket.h"
#include "SipStack/SipTransport/CSipTransportMgr.h"
#include "SipStack/SipTransport/SipTransportGlobals.h"
#include "SipStack/SipUserAgent/CSipDigestClientAuthSvc.h"
#include "SipStack/SipUserAgent/CSipRegistrationSvc.h"
#include "SipStack/SipUserAgent/CSipUserAgentSvc.h"

#include "support/KamailioRegistrar.h"
#include "../SipTransactionBenchSupport.h"
#include "SippCallsSupport.h"

using namespace sipp_bench;

namespace
{
// Accounts refresh their registrations with a real registrar, and the rate of granted refreshes is
// measured. CAccount owns one SIP context and receives the outcome of its requests, CBenchWireSvc
// gives each outgoing request its Via and addresses, and the benchmark function pumps the
// servicing thread on which all of this runs. The flow hangs on each account's busy flag: it is
// set when a REGISTER is sent, stays set through a challenge and its re-issue, and is cleared by
// the final outcome, after which the loop may send again. The two ports must be set before the
// first REGISTER, because the wire service reads them for each request.
uint16_t g_uLocalPort = 0;
// Chosen with FreePort, then used both to start Kamailio and as the peer address of each request.
uint16_t g_uPeerPort = 0;
// Incremented before use, so the first branch is "z9hG4bK-rb1". It is not reset, because SIP tells
// transactions apart by their branch and a repeated value could match an older transaction.
unsigned g_uBranch = 0;

// Every request goes to Kamailio's UDP port with a Via naming our listening port.
inline constexpr SEComGuid CLSID_CBenchWireSvc = MakeEComGuid("CBenchWireSvc");

// One object plays both roles: the connection service of the context and the connection service of
// each request context. That works because it keeps no state per request; the ports and the branch
// counter are globals.
class CBenchWireSvc : public CEComDelegatingUnknown, public ISipConnectionSvc, public CSipReqCtxConnectionSvc
{
public:
    explicit CBenchWireSvc(IEComUnknown* pOuter) : CEComDelegatingUnknown(pOuter) {}
    // The factory function handed to RegisterECom. It must be registered before CAccount::Create
    // attaches the class by its identifier.
    static QvResult CreateInstance(IEComUnknown* pOuter, CEComUnknown** ppCreated)
    {
        *ppCreated = new CBenchWireSvc(pOuter);
        return resS_OK;
    }
    ECOM_DELEGATING_UNKNOWN_METHODS
    QvResult NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface) override
    {
        if (IsEqualSEComGuid(pIid, &IID_ISipConnectionSvc))
        {
            *ppInterface = static_cast<ISipConnectionSvc*>(this);
            // The interface pointer handed out carries a reference, which the caller has to
            // release.
            AddIfRef();
            return resS_OK;
        }
        return CEComDelegatingUnknown::NonDelegatingQueryIf(pIid, ppInterface);
    }
    // Each request context gets this same object with one more reference, which
    // ReleaseReqCtxConnectionSvcInstance gives back. The two calls must stay paired, or the
    // service is destroyed too early or not at all.
    ISipReqCtxConnectionSvc* GetReqCtxConnectionSvcInstance(const CSipPacket&, ISipConnectionSvc::EDirection) override
    {
        AddIfRef();
        return this;
    }
    void ClearConnectionSvc() override {}
    void ReleaseReqCtxConnectionSvcInstance() override { ReleaseIfRef(); }
    QvResult UpdatePacket(ISipRequestContext&, CSipPacket& rPacket) override
    {
        // Responses go back along the Via of their request, so they pass unchanged.
        if (!rPacket.IsRequest())
        {
            return resS_OK;
        }
        CSipHeader* pVia = new CSipHeader(eHDR_VIA);
        pVia->GetTokenForm().m_tok1 = "SIP";
        pVia->GetTokenForm().m_tok2 = "2.0";
        pVia->GetTokenForm().m_tok3 = "UDP";
        pVia->GetTokenForm().m_hostPort = CHostPort(CString("127.0.0.1"), g_uLocalPort);
        // A Via takes parameters: only exhausted memory fails here.
        static_cast<void>(pVia->SetParam("branch", CString(("z9hG4bK-rb" + std::to_string(++g_uBranch)).c_str())));
        // Replacing instead of adding leaves a single Via of ours, even when a packet comes
        // through here with one already set. The header is handed to the packet's list and not
        // deleted here.
        rPacket.GetHeaderList().ReplaceHeaderTypeWith(pVia);
        rPacket.SetLocalAddr(CSocketAddr("127.0.0.1", g_uLocalPort));
        rPacket.SetPeerAddr(CSocketAddr("127.0.0.1", g_uPeerPort));
        rPacket.SetNewConnectionAllowed(true);
        // Must agree with the "UDP" token written into the Via above.
        rPacket.SetTransport(eUDP);
        return resS_OK;
    }
};

// One account: its context and services, and the manager answering its challenges.
class CAccount : public ISipRegistrationMgr, public ISipDigestClientAuthMgr
{
public:
    // Account 3 becomes user "bench3". H(A1), the MD5 hash over user, realm and password, does not
    // depend on the server's nonce, so it is computed once and reused for each challenge.
    explicit CAccount(unsigned uIndex) : m_strUser("bench" + std::to_string(uIndex))
    {
        QvGetMd5HashA1(CString(m_strUser.c_str()), CString(CKamailioRegistrar::ms_pszRealm),
                       CString(CKamailioRegistrar::ms_pszPassword), m_strHashA1);
    }
    // Also has to cope with an account whose Create stopped half-way, hence the null checks. The
    // service references go first, then the context is cleared and released while this object,
    // which is the services' manager, still exists.
    ~CAccount() override
    {
        for (IEComUnknown* p : {static_cast<IEComUnknown*>(m_pReg), static_cast<IEComUnknown*>(m_pAuth)})
        {
            if (p != nullptr)
            {
                p->ReleaseIfRef();
            }
        }
        if (m_pContext != nullptr)
        {
            m_pContext->Clear();
            m_pContext->ReleaseIfRef();
        }
    }
    // Stops at the first failure and leaves what was obtained so far in the members, where the
    // destructor cleans it up. The caller therefore just drops the account.
    bool Create()
    {
        if (CreateEComInstance(&CLSID_CSipContext, nullptr, &IID_IPrivateSipContext,
                               reinterpret_cast<void**>(&m_pContext)) != resS_OK)
        {
            return false;
        }
        for (const SEComGuid* pClass : {&CLSID_CSipUserAgentSvc, &CLSID_CSipRegistrationSvc,
                                        &CLSID_CSipDigestClientAuthSvc, &CLSID_CBenchWireSvc})
        {
            if (m_pContext->AttachService(pClass) != resS_OK)
            {
                return false;
            }
        }
        m_pContext->QueryIf(&IID_ISipRegistrationSvc, reinterpret_cast<void**>(&m_pReg));
        m_pContext->QueryIf(&IID_ISipDigestClientAuthSvc, reinterpret_cast<void**>(&m_pAuth));
        IPrivateSipUserAgentSvc* pUa = nullptr;
        m_pContext->QueryIf(&IID_IPrivateSipUserAgentSvc, reinterpret_cast<void**>(&pUa));
        // The results of the three queries are judged together by their pointers. Two of the
        // references are kept until destruction; the user-agent one is needed only for the set-up
        // below.
        if (m_pReg == nullptr || m_pAuth == nullptr || pUa == nullptr)
        {
            return false;
        }
        // The services keep calling this very object, so an account must not move in memory. That
        // is why the accounts are held by unique_ptr: a growing vector moves the pointers, not the
        // accounts.
        m_pReg->SetManager(this);
        m_pAuth->SetManager(this);
        IUri* pUri = nullptr;
        const char* pc = "sip:kavelo.test";
        CUriFactory::ParseUri(IUri::eSPECIAL_CHARACTERS_ALLOWED, pc, pUri);
        // The target names the registrar's domain only. The name need not resolve, because
        // UpdatePacket sets the peer address to Kamailio's port on the loopback.
        pUa->SetCurrentTarget(pUri, ISipUserAgentSvc::eREPLACE_TARGET_HEADERS);
        delete pUri;
        CNameAddr aor;
        aor.SetSipUri(CString("kavelo.test"), 0, CString(m_strUser.c_str()), CSipUri::eUNSECURE, CString());
        pUa->SetLocalAddr(aor);
        pUa->SetRemoteAddr(aor);
        pUa->ReleaseIfRef();
        return true;
    }
    // Sends one REGISTER of this account's contact; false when the service refused it.
    bool Register()
    {
        // The contact is the same at each call, so a later REGISTER renews the existing binding
        // and does not add another one.
        CSipHeader* pContact = new CSipHeader(eHDR_CONTACT);
        pContact->GetInternalNameAddr().SetSipUri(CString("127.0.0.1"), g_uLocalPort, CString(m_strUser.c_str()),
                                                  CSipUri::eUNSECURE, CString());
        // A Contact takes parameters: only exhausted memory fails here.
        static_cast<void>(pContact->SetParam("expires", CString("3600")));
        ISipClientTransaction* pTx = nullptr;
        // Set before Add, so that an outcome reported while Add is still running is not
        // overwritten afterwards.
        m_bBusy = true;
        if (m_pReg->Add(pContact, nullptr, nullptr, nullptr, pTx) != resS_OK)
        {
            // A refused request brings no outcome to wait for. The flag is taken back here, or the
            // pumping loops would wait for this account until their time limit.
            m_bBusy = false;
            ++m_uFailures;
            return false;
        }
        // The outcome arrives through the manager's events, so the reference to the transaction is
        // given back at once.
        if (pTx != nullptr)
        {
            pTx->ReleaseIfRef();
        }
        return true;
    }

    // A provisional response settles nothing, so the account stays busy.
    void EvProgress(ISipRegistrationSvc*, ISipClientEventControl* pCtrl, const CSipPacket&) override
    {
        pCtrl->ClearClientEvents();
    }
    void EvSuccess(ISipRegistrationSvc*, ISipClientEventControl* pCtrl, const CSipPacket&) override
    {
        ++m_uSuccesses;
        // Only the flag changes here. The next refresh is sent by the benchmark's loop on a later
        // pass, not from inside this callback.
        m_bBusy = false;
        pCtrl->ClearClientEvents();
    }
    void EvFailure(ISipRegistrationSvc*, ISipClientEventControl* pCtrl, const CSipPacket&) override
    {
        ++m_uFailures;
        m_bBusy = false;
        pCtrl->ClearClientEvents();
    }
    // The contacts passed with an expiry event belong to the receiver, which has to delete them.
    void EvExpiring(ISipRegistrationSvc*, CSipHeader* pContacts) override { delete pContacts; }
    void EvExpired(ISipRegistrationSvc*, CSipHeader* pContacts) override { delete pContacts; }
    // Called when the service has no credentials for the challenge yet. They must be stored with
    // Authenticate before the request is re-issued, so that the new request can carry them.
    void EvCredentialsRequired(ISipDigestClientAuthSvc* pSvc, ISipClientEventControl* pCtrl, const CSipPacket&) override
    {
        ++m_uChallenges;
        pSvc->Authenticate(CKamailioRegistrar::ms_pszRealm, CString(m_strUser.c_str()), m_strHashA1);
        ReIssue(pCtrl);
    }
    // The service already holds credentials, so the request is just sent again. It still counts as
    // a challenge, because it costs the refresh a second round trip.
    void EvCredentialsExist(ISipDigestClientAuthSvc*, ISipClientEventControl* pCtrl, const CSipPacket&) override
    {
        ++m_uChallenges;
        ReIssue(pCtrl);
    }
    // Trying again with the same hash would be refused again. The response is passed on to the
    // next event instead, as it is for the other authentication errors below.
    void EvInvalidCredentials(ISipDigestClientAuthSvc*, ISipClientEventControl* pCtrl, const CString&,
                              const CSipPacket&) override
    {
        pCtrl->CallNextClientEvent();
    }
    void EvAuthLoop(ISipDigestClientAuthSvc*, ISipClientEventControl* pCtrl, const CSipPacket&) override
    {
        pCtrl->CallNextClientEvent();
    }
    void EvInvalidResponseCredentials(ISipDigestClientAuthSvc*, ISipClientEventControl* pCtrl, CList<int>&,
                                      const CSipPacket&) override
    {
        pCtrl->CallNextClientEvent();
    }

    bool m_bBusy = false;
    uint64_t m_uSuccesses = 0;
    uint64_t m_uFailures = 0;
    // Counts both kinds of challenge. The benchmark sets it to zero after the first registrations,
    // so that challenges met while refreshing show up on their own.
    uint64_t m_uChallenges = 0;

private:
    // The original opaque value goes along with the repeated request. If re-issuing is refused, no
    // further outcome is due, so the failure is counted and the account is made idle here.
    void ReIssue(ISipClientEventControl* pCtrl)
    {
        ISipClientTransaction* pTx = nullptr;
        if (pCtrl->ReIssueRequest(pCtrl->GetOpaque(), pTx) != resS_OK)
        {
            ++m_uFailures;
            m_bBusy = false;
        }
        if (pTx != nullptr)
        {
            pTx->ReleaseIfRef();
        }
    }

    std::string m_strUser;
    CString m_strHashA1;
    IPrivateSipContext* m_pContext = nullptr;
    ISipRegistrationSvc* m_pReg = nullptr;
    ISipDigestClientAuthSvc* m_pAuth = nullptr;
};

// Pumps until no account has a request in flight or the time is up; false on time-out.
bool PumpUntilIdle(IEComUnknown* pThread, std::vector<std::unique_ptr<CAccount>>& rvecAccounts, double dSeconds)
{
    const auto tEnd = std::chrono::steady_clock::now() + std::chrono::duration<double>(dSeconds);
    for (;;)
    {
        bool bBusy = false;
        // With no accounts the flag stays false and the function returns true at once.
        for (const std::unique_ptr<CAccount>& p : rvecAccounts)
        {
            bBusy = bBusy || p->m_bBusy;
        }
        if (!bBusy)
        {
            return true;
        }
        // Checked after the idle test, so work that finished just as the time ran out still counts
        // as done.
        if (std::chrono::steady_clock::now() > tEnd)
        {
            return false;
        }
        // The callbacks run inside this call, on this thread, so the busy flags and the counters
        // need no locking.
        Pump(pThread);
    }
}

void BM_AuthenticatedRegisterRefreshesAgainstKamailio(benchmark::State& rState)
{
    // Tested before anything is initialized, so the early return leaves nothing to undo.
    if (!CKamailioRegistrar::Installed())
    {
        rState.SkipWithError("kamailio is not installed");
        return;
    }
    InitializeTransportModules();
    InitializeCUuidGeneratorTarvoFw();
    InitializeCCrypto();
    InitializeCSecurePrngTarvoFw();
    InitializeCSecureSeedTarvoFw();
    CSipTransaction::InitializeCSipTransaction();
    CSipServerInviteTransaction::InitializeCSipServerInviteTransaction();
    CSipRequestContext::InitializeCSipRequestContext();
    CSipContext::InitializeCSipContext();
    CSipUserAgentSvc::InitializeCSipUserAgentSvc();
    CSipRegistrationSvc::InitializeCSipRegistrationSvc();
    CSipDigestClientAuthSvc::InitializeCSipDigestClientAuthSvc();
    RegisterECom(&CLSID_CBenchWireSvc, &CBenchWireSvc::CreateInstance);

    SUaStack stack;
    stack.Start();
    IEComUnknown* const pThread = stack.pThread;
    g_uLocalPort = stack.uPort;
    CSipDialogMatcherList matchers;
    CSipDialogMatcherList::ms_pDefaultDialogMatcherList = &matchers;

    const unsigned uAccounts = static_cast<unsigned>(rState.range(0));
    const uint64_t uRefreshes = static_cast<uint64_t>(rState.range(1));
    const unsigned uChildren = static_cast<unsigned>(rState.range(2));
    g_uPeerPort = FreePort(SOCK_DGRAM);
    CKamailioRegistrar kamailio;
    // The process id keeps simultaneous runs apart. The directory is emptied before the run but
    // not removed afterwards, so it can be looked into when the registrations fail.
    const std::string strDir = "/tmp/kv-kamailio-register-bench-" + std::to_string(getpid());
    system(("rm -rf " + strDir).c_str());
    kamailio.Start(strDir, g_uPeerPort, uChildren);
    // Kamailio is up once its UDP port is taken.
    bool bUp = false;
    // At most 1000 tries with 10 ms between them, thus about 10 seconds. Each probe socket is
    // closed again, or the probe itself would hold the port. If Kamailio does not come up, bUp
    // stays false and no account is created.
    for (int nTry = 0; nTry < 1000 && !bUp; ++nTry)
    {
        usleep(10000);
        const int nFd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in addr = {};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(g_uPeerPort);
        bUp = bind(nFd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0;
        close(nFd);
    }

    std::vector<std::unique_ptr<CAccount>> vecAccounts;
    bool bCreated = bUp;
    for (unsigned u = 0; u < uAccounts && bCreated; ++u)
    {
        vecAccounts.push_back(std::make_unique<CAccount>(u));
        bCreated = vecAccounts.back()->Create();
    }
    // First registrations: challenged, answered, granted.
    if (bCreated)
    {
        for (const std::unique_ptr<CAccount>& p : vecAccounts)
        {
            p->Register();
        }
        bCreated = PumpUntilIdle(pThread, vecAccounts, 30);
    }
    uint64_t uFirstFailures = 0;
    uint64_t uFirstChallenges = 0;
    for (const std::unique_ptr<CAccount>& p : vecAccounts)
    {
        // A sound start is exactly one success and no failure per account. An account that got no
        // answer adds 1 through the second term, although no failure was reported for it.
        uFirstFailures += p->m_uFailures + (p->m_uSuccesses == 1 ? 0 : 1);
        uFirstChallenges += p->m_uChallenges;
        // From here on the counters cover refreshes only.
        p->m_uSuccesses = p->m_uFailures = p->m_uChallenges = 0;
    }
    // There is no return here, because Kamailio and the stack are running and must still be
    // stopped below.
    if (!bCreated || uFirstFailures != 0)
    {
        rState.SkipWithError(("first registrations failed; see " + strDir).c_str());
    }
    for (auto _ : rState)
    {
        if (!bCreated || uFirstFailures != 0)
        {
            break;
        }
        uint64_t uSent = 0;
        const auto tStart = std::chrono::steady_clock::now();
        const auto tGiveUp = tStart + std::chrono::seconds(120);
        for (;;)
        {
            bool bBusy = false;
            for (const std::unique_ptr<CAccount>& p : vecAccounts)
            {
                // The quota is shared, not split: whichever account is idle takes the next
                // refresh. 20000 refreshes over 20 accounts average 1000 each, but a quicker
                // account sends more. A refused Register also uses up its share, so the loop still
                // comes to an end.
                if (!p->m_bBusy && uSent < uRefreshes)
                {
                    ++uSent;
                    p->Register();
                }
                bBusy = bBusy || p->m_bBusy;
            }
            if ((!bBusy && uSent == uRefreshes) || std::chrono::steady_clock::now() > tGiveUp)
            {
                break;
            }
            Pump(pThread);
        }
        const double dSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - tStart).count();
        // Only the refreshing is timed; starting Kamailio, the first registrations and the final
        // wait stay out.
        rState.SetIterationTime(dSeconds);
        uint64_t uSuccesses = 0;
        uint64_t uFailures = 0;
        uint64_t uChallenges = 0;
        for (const std::unique_ptr<CAccount>& p : vecAccounts)
        {
            uSuccesses += p->m_uSuccesses;
            uFailures += p->m_uFailures;
            uChallenges += p->m_uChallenges;
        }
        rState.counters["refreshes_per_s"] = static_cast<double>(uSuccesses) / dSeconds;
        rState.counters["refreshes_ok"] = static_cast<double>(uSuccesses);
        // Adds the missing successes to the reported failures: 19990 successes out of 20000 with
        // no failure reported still gives 10. The min keeps the unsigned subtraction from wrapping
        // should there be more successes than refreshes.
        rState.counters["failures"] = static_cast<double>(uFailures + (uRefreshes - std::min(uRefreshes, uSuccesses)));
        rState.counters["first_challenges"] = static_cast<double>(uFirstChallenges);
        rState.counters["refresh_challenges"] = static_cast<double>(uChallenges);
    }
    // The accounts go while the stack still runs, since clearing their contexts may leave work for
    // the thread that is pumped below.
    vecAccounts.clear();
    // The last transactions end (timer K) and their request contexts with them.
    const auto tWait = std::chrono::steady_clock::now();
    // Bounded to 20 seconds, so a request context that does not end shows up in the counter below
    // instead of hanging the run.
    while (CSipRequestContext::ms_uReqCtxCount != 0 &&
           std::chrono::steady_clock::now() - tWait < std::chrono::seconds(20))
    {
        Pump(pThread);
    }
    rState.counters["request_contexts_left"] = CSipRequestContext::ms_uReqCtxCount.load();
    kamailio.Stop();
    stack.Stop();
    g_uLocalPort = 0;
}
}  // namespace

// 20 accounts, 20000 refreshes, Kamailio with 2 UDP workers.
BENCHMARK(BM_AuthenticatedRegisterRefreshesAgainstKamailio)
    ->Args({20, 20000, 2})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);
