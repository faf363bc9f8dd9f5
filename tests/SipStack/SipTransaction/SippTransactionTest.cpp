// Transactions on the real transport against SIPp on 127.0.0.1, in real time: our server INVITE
// transaction answering SIPp's call (100 Trying, then 486 and its ACK), and our client INVITE
// transaction whose ACK of a 486 SIPp checks field by field.
#include <signal.h>

#include <fstream>
#include <sstream>

#include "SipStack/SipTransaction/CSipServerInviteTransaction.h"
#include "SipStack/SipTransaction/CSipTransaction.h"
#include "SipStack/SipTransaction/CSipTransactionMgr.h"
#include "SipStack/SipTransaction/ISipTransactionUser.h"
#include "SipStack/SipTransaction/SipTransactionGlobals.h"
#include "SipStack/SipTransaction/SipTransactionTrace.h"
#include "SipStack/SipTransport/TransportMgrTestSupport.h"
#include "support/WaitUntil.h"

namespace
{
// The process id and the name together make the directory, so parallel runs of the test binary,
// and the u1 and t1 variants, don't write into each other's logs. With mkdir -p an existing
// directory is reused along with its old contents.
std::string SippDir(const std::string& rName)
{
    const std::string strDir = std::string(::testing::TempDir()) + "/sipp-txn-" + std::to_string(getpid()) + rName;
    system(("mkdir -p " + strDir).c_str());
    return strDir;
}

// Reads the steady clock, so only differences between two calls mean anything; a change of the
// system time can't disturb them.
uint64_t NowMs()
{
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

// One SIPp run on a thread of its own, joined however the test ends.
class CSippRun
{
public:
    CSippRun() = default;
    // The running thread's lambda holds this object's address, so the object must stay where it
    // was built. Declaring this constructor also removes the implicit default one, which is why
    // that is spelled out above.
    CSippRun(const CSippRun&) = delete;
    CSippRun& operator=(const CSippRun&) = delete;
    // A failed ASSERT leaves the test early, and destroying a std::thread that is still joinable
    // ends the whole process. The join may block until SIPp exits; the -timeout option in the
    // tests' commands bounds that.
    ~CSippRun() { Join(); }

    void Start(const std::string& rstrCommand)
    {
        // An earlier run must be joined before m_thread is assigned again, since assigning over a
        // joinable thread terminates the process. m_bDone is cleared only after that join, so the
        // old run can't set it again.
        Join();
        m_bDone = false;
        // The command is captured by value because the caller's string may be a temporary, as it
        // is in StartListening, and would be gone while the thread still needs it.
        m_thread = std::thread([this, rstrCommand] {
            // The status is stored before the atomic flag, so a thread that has seen m_bDone true
            // also sees the final status.
            m_nStatus = system(rstrCommand.c_str());
            m_bDone = true;
        });
    }
    // Starts the command made for a free port and waits until SIPp listens there; the port's
    // number, or 0. A port taken by someone else in between makes SIPp leave at once: then
    // another port is tried.
    template <typename F>
    uint16_t StartListening(F&& fnCommandForPort, int nType)
    {
        for (int nTry = 0; nTry < 3; ++nTry)
        {
            const uint16_t uPort = FreePort(nType);
            Start(fnCommandForPort(uPort));
            // The wait ends when SIPp listens or when its command has exited, so an early exit
            // doesn't use up the whole wait. The second look at m_bDone tells the two apart.
            if (test_support::WaitUntil([&] { return m_bDone.load() || test_support::PortBound(uPort, nType); }) &&
                !m_bDone)
            {
                return uPort;
            }
            // The failed attempt must be over before the next one starts; if the wait ran out with
            // SIPp still running, this blocks until the command ends.
            Join();
        }
        return 0;
    }
    void Join()
    {
        // After a join the thread is no longer joinable, so a test can call this itself and the
        // destructor can call it again.
        if (m_thread.joinable())
        {
            m_thread.join();
        }
    }
    bool Done() const { return m_bDone.load(); }
    // Takes the wait status from system() apart: the shell must have exited normally and with code
    // 0. Read it after Join(), because m_nStatus itself is not atomic. The starting value -1
    // doesn't decode as a normal exit, so a run that never started doesn't pass.
    bool Passed() const { return WIFEXITED(m_nStatus) && WEXITSTATUS(m_nStatus) == 0; }

private:
    std::thread m_thread;
    std::atomic<bool> m_bDone{false};
    int m_nStatus = -1;
};

// Turns each callback into a string in order of arrival, so a test can compare the whole sequence
// at once; an extra, missing or misplaced callback shows up as a difference.
class CUser : public ISipTransactionUser
{
public:
    void EvRequestProgress(const CSipPacket&, void*) override { m_vec.push_back("progress"); }
    void EvRequestSuccess(const CSipPacket&, void*) override { m_vec.push_back("success"); }
    void EvRequestFailed(const CSipPacket& r, void*, int n) override
    {
        m_vec.push_back("failed " + std::to_string(r.GetStatusLine()->GetStatusCode()));
        m_nResult = n;
    }
    void EvRequestCancelled(const CSipPacket&, void*) override { m_vec.push_back("cancelled"); }
    void EvResponseSuccess(void*) override { m_vec.push_back("responseSuccess"); }
    void EvResponseFailed(void*, int) override { m_vec.push_back("responseFailed"); }
    void EvServerTransactionTerminated(void*) override { m_vec.push_back("terminated"); }
    std::vector<std::string> m_vec;
    int m_nResult = 0;
};

// Stands for the stack's entity behind the transaction manager: each new INVITE gets a server
// transaction, answered 486 some time later by the pumping loop.
class CEntity : public ISipTransportObserver
{
public:
    int EvPacketReceived(const CSipPacket& rPacket, bool bHandled) override
    {
        // The transaction manager observes at high priority and this entity at normal, so a packet
        // that a transaction has already taken arrives here flagged as handled and is left alone.
        if (bHandled)
        {
            return 0;
        }
        if (!rPacket.IsRequest() || rPacket.GetRequestLine()->GetMethod() != eSIP_METHOD_INVITE)
        {
            // Kept so the test can prove that nothing else came through: an ACK that slipped past
            // its transaction would appear here as a method name.
            m_vecOthers.push_back(rPacket.IsRequest() ? rPacket.GetRequestLine()->GetMethodToken().CStr() : "response");
            return 0;
        }
        // Timer I long enough to absorb the copies of the ACK that SIPp sends for late 486 copies.
        const ISipTransactionMgr::STransactionsTimers stTimers = {500, 4000, 1500};
        void* pHandle = nullptr;
        if (QV_SUCCEEDED(m_pMgr->CreateTransaction(ISipTransactionMgr::eSERVER_WITH_MERGED_REQUEST_DETECTION, rPacket,
                                                   &m_user, nullptr, pHandle, &stTimers)))
        {
            // The 486 is built from this INVITE some 600 ms after the callback has returned, so
            // the entity takes a reference of its own, which its destructor gives back.
            rPacket.AddRef();
            m_vecpInvites.push_back({const_cast<CSipPacket*>(&rPacket), pHandle});
            m_uCreatedAtMs = NowMs();
        }
        return 0;
    }
    void EvTransportError(int, const CSocketAddr&, const CSocketAddr&, ESipTransport) override {}
    void EvConnectionClosed(const CSocketAddr&, const CSocketAddr&, ESipTransport, EClosureType) override {}
    void EvConnectionEstablished(const CSocketAddr&, const CSocketAddr&, ESipTransport) override {}
    void EvObserverRemoved() override {}
    ~CEntity() override
    {
        for (auto& r : m_vecpInvites)
        {
            r.first->Release();
        }
    }
    // Must be set before the entity is added as an observer, since the first INVITE uses it
    // without a check.
    CSipTransactionMgr* m_pMgr = nullptr;
    CUser m_user;
    std::vector<std::pair<CSipPacket*, void*>> m_vecpInvites;
    std::vector<std::string> m_vecOthers;
    uint64_t m_uCreatedAtMs = 0;
};

}  // namespace

// The parameter is SIPp's own transport option: it goes unchanged into -t on the command line, and
// Transport() maps it to the stack's value, so both sides use the same transport.
class SippTransactionTest : public TransportMgrTest, public ::testing::WithParamInterface<const char*>
{
protected:
    void SetUp() override
    {
        // An ASSERT failing in the base SetUp only returns from that function; this wrapper makes
        // the failure stop the derived SetUp too, before it uses m_pThread or m_pMgr.
        ASSERT_NO_FATAL_FAILURE(TransportMgrTest::SetUp());
        ASSERT_TRUE(RegisterSipTransactionTraceNodes());
        ASSERT_EQ(resS_OK, CSipTransaction::InitializeCSipTransaction());
        ASSERT_EQ(resS_OK, CSipServerInviteTransaction::InitializeCSipServerInviteTransaction());
        g_pTransactionThread = m_pThread;
        m_pTxnMgr = new CSipTransactionMgr();
        ASSERT_EQ(resS_OK, m_pMgr->Initialize());
        ASSERT_EQ(resS_OK, m_pTxnMgr->Initialize(*m_pMgr));
        m_pMgr->AddObserverA(m_pTxnMgr, ISipTransportObserver::eHIGH_PRIORITY);
        Pump(2);
    }
    // Takes things down in the reverse of SetUp: the transaction manager finishes while the
    // transport still exists, then the transport goes, and the static parts and trace nodes are
    // finalized last.
    void TearDown() override
    {
        CRecordingUser user;
        m_pTxnMgr->ShutdownA(user, nullptr);
        // The result is delivered to a local object, so the pumping has to go on until it arrives.
        // EXPECT rather than ASSERT lets the rest of the teardown run even if it doesn't.
        EXPECT_TRUE(PumpUntil([&] { return !user.m_vecResults.empty(); }));
        ShutdownAndRelease();
        m_pTxnMgr->Release();
        Pump(10);
        g_pTransactionThread = nullptr;
        CSipServerInviteTransaction::FinalizeCSipServerInviteTransaction();
        CSipTransaction::FinalizeCSipTransaction();
        UnregisterSipTransactionTraceNodes();
        TransportMgrTest::TearDown();
    }
    ESipTransport Transport() const { return std::string(GetParam()) == "u1" ? eUDP : eTCP; }

    CSipTransactionMgr* m_pTxnMgr = nullptr;
};

TEST_P(SippTransactionTest, ServerInviteSendsTryingThen486AndEndsAfterTheAck)
{
    if (!HaveSipp())
    {
        GTEST_SKIP() << "sipp is not installed";
    }
    CEntity entity;
    entity.m_pMgr = m_pTxnMgr;
    m_pMgr->AddObserverA(&entity, ISipTransportObserver::eNORMAL_PRIORITY);
    const uint16_t uPort = Listen(Transport());
    ASSERT_NE(0u, uPort);
    const std::string strDir = SippDir(std::string("uac486") + GetParam());
    // SIPp plays one call (-m 1) and after 20 s gives up with an error, so a stuck call becomes a
    // failing exit code instead of a hang. The pump limit of 30 further down leaves room for that.
    // As the last command of the && chain, sipp also decides the shell's status.
    const std::string strCommand = "cd " + strDir + " && sipp -sf " + KV_TEST_DATA +
                                   "/sip/sipp/uac-invite-486.xml -t " + GetParam() +
                                   " 127.0.0.1:" + std::to_string(uPort) + " -i 127.0.0.1 -p " +
                                   std::to_string(FreePort(Transport() == eUDP ? SOCK_DGRAM : SOCK_STREAM)) +
                                   " -m 1 -nostdin -timeout 20 -timeout_error > sipp.out 2>&1";
    CSippRun peer;
    peer.Start(strCommand);
    bool bAnswered = false;
    // The condition does the answering as well, since it runs between pumps on the test's own
    // thread; bAnswered keeps the 486 to a single sending however often it is evaluated.
    const bool bFinished = PumpUntil(
        [&] {
            // The user stays silent for 600 ms: the transaction's own 100 Trying goes first.
            if (!bAnswered && !entity.m_vecpInvites.empty() && NowMs() >= entity.m_uCreatedAtMs + 600)
            {
                bAnswered = true;
                CSipPacket* pBusy = new CSipPacket(*entity.m_vecpInvites[0].first, 486, "Busy Here",
                                                   CSipPacket::eDONT_COPY_RECORD_ROUTE, nullptr, nullptr, false);
                EXPECT_EQ(resS_OK, m_pTxnMgr->SendResponse(*pBusy, entity.m_vecpInvites[0].second));
                pBusy->Release();
            }
            // SIPp can leave before the server transaction has ended, because that lingers to
            // absorb late ACKs. Waiting for two callbacks keeps the pump going until "terminated"
            // is recorded too.
            return peer.Done() && entity.m_user.m_vec.size() >= 2;
        },
        30);
    peer.Join();
    EXPECT_TRUE(bFinished);
    EXPECT_TRUE(peer.Passed()) << "sipp reports a failed call; see " << strDir;
    ASSERT_EQ(1u, entity.m_vecpInvites.size()) << "INVITE retransmissions never reach the entity";
    EXPECT_EQ((std::vector<std::string>{"responseSuccess", "terminated"}), entity.m_user.m_vec);
    EXPECT_EQ(std::vector<std::string>(), entity.m_vecOthers) << "the ACK of the 486 stays in the transaction";
    EXPECT_EQ(0u, m_pTxnMgr->GetTransactionCount());
    // The entity is a local object, so it has to be off the observer list, with the pump run once
    // more, before the test returns.
    m_pMgr->RemoveObserverA(&entity);
    Pump(5);
}

TEST_P(SippTransactionTest, ClientInviteAcksA486AsSippExpects)
{
    if (!HaveSipp())
    {
        GTEST_SKIP() << "sipp is not installed";
    }
    // Over TCP the Via names a port nobody listens on; answers come back on the connection.
    uint16_t uLocal = 5060;
    if (Transport() == eUDP)
    {
        uLocal = Listen(eUDP);
        ASSERT_NE(0u, uLocal);
    }
    m_pMgr->AddListenAddressInParserSvcA("127.0.0.1", uLocal, nullptr);
    const std::string strDir = SippDir(std::string("uas486") + GetParam());
    CSippRun peer;
    // SIPp has to be listening before the INVITE is created: over TCP a connection attempt to a
    // closed port would be refused.
    const uint16_t uSippPort = peer.StartListening(
        [&](uint16_t uPort) {
            return "cd " + strDir + " && sipp -sf " + KV_TEST_DATA + "/sip/sipp/uas-486-check-ack.xml -t " +
                   GetParam() + " -i 127.0.0.1 -p " + std::to_string(uPort) +
                   " -m 1 -nostdin -timeout 20 -timeout_error > sipp.out 2>&1";
        },
        Transport() == eUDP ? SOCK_DGRAM : SOCK_STREAM);
    ASSERT_NE(0u, uSippPort) << "sipp never listened; see " << strDir;
    const std::string strTransport = Transport() == eUDP ? "UDP" : "TCP";
    const std::string strText = "INVITE sip:service@127.0.0.1:" + std::to_string(uSippPort) + " SIP/2.0\r\n" +
                                "Via: SIP/2.0/" + strTransport + " 127.0.0.1:" + std::to_string(uLocal) +
                                ";branch=z9hG4bK-txn486\r\nMax-Forwards: 70\r\n"
                                "From: <sip:us@127.0.0.1>;tag=us1\r\nTo: <sip:service@127.0.0.1>\r\n"
                                "Call-ID: txn486@127.0.0.1\r\nCSeq: 1 INVITE\r\n"
                                "Contact: <sip:us@127.0.0.1:" +
                                std::to_string(uLocal) + ">\r\nContent-Length: 0\r\n\r\n";
    CSipPacket* pInvite = PacketFromText(strText);
    // A packet parsed from text has not come through a socket, so its route is filled in by hand.
    // Over UDP the local port is the listening one that the Via names; over TCP, 0 names no
    // particular port.
    pInvite->SetPeerAddr(CSocketAddr("127.0.0.1", uSippPort));
    pInvite->SetLocalAddr(CSocketAddr("127.0.0.1", Transport() == eUDP ? uLocal : 0));
    pInvite->SetTransport(Transport());
    // No connection to SIPp exists yet, so over TCP the INVITE has to be allowed to open one.
    pInvite->SetNewConnectionAllowed(true);
    CUser user;
    void* pHandle = nullptr;
    ASSERT_EQ(resS_OK,
              m_pTxnMgr->CreateTransaction(ISipTransactionMgr::eCLIENT, *pInvite, &user, nullptr, pHandle, nullptr));
    pInvite->Release();
    // SIPp exits only after it has seen and checked the ACK or given up, so its exit alone ends
    // the wait.
    const bool bFinished = PumpUntil([&] { return peer.Done(); }, 30);
    peer.Join();
    EXPECT_TRUE(bFinished);
    EXPECT_TRUE(peer.Passed()) << "sipp refused the ACK; see " << strDir;
    EXPECT_EQ((std::vector<std::string>{"failed 486"}), user.m_vec);
    EXPECT_EQ(static_cast<int>(0x00020400), user.m_nResult);
    m_pTxnMgr->ForceTransactionTimeout(pHandle);  // when still there: the user leaves with this test
    Pump(5);
}

// The arrival stamps (ms of the day) of every INVITE in a SIPp message log.
std::vector<double> InviteStamps(const std::string& rstrDir)
{
    std::vector<double> vec;
    const std::string strList = rstrDir + "/logs.txt";
    // The shell expands the pattern because the full log name isn't known here. Only the first
    // match is read, so the directory should hold one log; with none, the result is an empty
    // vector.
    system(("ls " + rstrDir + "/*_messages.log > " + strList + " 2>/dev/null").c_str());
    std::ifstream list(strList);
    std::string strFile;
    std::getline(list, strFile);
    std::ifstream log(strFile);
    std::string strLine;
    double dStamp = -1;
    bool bReceived = false;
    while (std::getline(log, strLine))
    {
        // The time is the last 15 characters of a separator line, "21:48:28.077552" in the
        // example; the length check keeps the substr within the line.
        if (strLine.rfind("-----", 0) == 0 && strLine.size() > 15)
        {
            // "----- 2026-12-12 21:48:28.077552"
            const std::string strTime = strLine.substr(strLine.size() - 15);
            const int nH = std::stoi(strTime.substr(0, 2));
            const int nM = std::stoi(strTime.substr(3, 2));
            // For 21:48:28.077552: 21 * 60 + 48 = 1308 minutes, times 60 is 78480 s, plus
            // 28.077552 s, times 1000 gives 78508077.552 ms.
            dStamp = ((nH * 60 + nM) * 60 + std::stod(strTime.substr(6))) * 1000.0;
            bReceived = false;
        }
        else if (strLine.find("message received") != std::string::npos)
        {
            bReceived = true;
        }
        else if (bReceived && strLine.rfind("INVITE ", 0) == 0)
        {
            // Only a request line at the very start of a line matches, so "CSeq: 1 INVITE" doesn't
            // count. Clearing the flag limits each received message to one stamp.
            vec.push_back(dStamp);
            bReceived = false;
        }
    }
    return vec;
}

// Real time: a silent SIPp server sees our INVITE at 0, 0.5 and 1.5 s over UDP (near its due time
// by SIPp's own stamps), and only once over TCP.
TEST_P(SippTransactionTest, SilentPeerSeesTheInviteScheduleOnItsOwnClock)
{
    if (!HaveSipp())
    {
        GTEST_SKIP() << "sipp is not installed";
    }
    uint16_t uLocal = 5060;
    if (Transport() == eUDP)
    {
        uLocal = Listen(eUDP);
        ASSERT_NE(0u, uLocal);
    }
    const std::string strDir = SippDir(std::string("silent") + GetParam());
    CSippRun peer;
    const uint16_t uSippPort = peer.StartListening(
        [&](uint16_t uPort) {
            // Old logs are removed first, since InviteStamps reads just the first one it finds and
            // an earlier attempt on another port may have left its own. There is no -timeout_error
            // here because the test doesn't look at the exit status.
            return "cd " + strDir + " && rm -f *_messages.log && sipp -sf " + KV_TEST_DATA +
                   "/sip/sipp/uas-silent.xml -t " + GetParam() + " -i 127.0.0.1 -p " + std::to_string(uPort) +
                   " -m 1 -trace_msg -nostdin -timeout 20 > sipp.out 2>&1";
        },
        Transport() == eUDP ? SOCK_DGRAM : SOCK_STREAM);
    ASSERT_NE(0u, uSippPort) << "sipp never listened; see " << strDir;
    const std::string strTransport = Transport() == eUDP ? "UDP" : "TCP";
    CSipPacket* pInvite =
        PacketFromText("INVITE sip:service@127.0.0.1:" + std::to_string(uSippPort) + " SIP/2.0\r\nVia: SIP/2.0/" +
                       strTransport + " 127.0.0.1:" + std::to_string(uLocal) +
                       ";branch=z9hG4bK-silent\r\nMax-Forwards: 70\r\nFrom: <sip:us@127.0.0.1>;tag=us1\r\n"
                       "To: <sip:service@127.0.0.1>\r\nCall-ID: silent@127.0.0.1\r\nCSeq: 1 INVITE\r\n"
                       "Contact: <sip:us@127.0.0.1>\r\nContent-Length: 0\r\n\r\n");
    pInvite->SetPeerAddr(CSocketAddr("127.0.0.1", uSippPort));
    pInvite->SetLocalAddr(CSocketAddr("127.0.0.1", Transport() == eUDP ? uLocal : 0));
    pInvite->SetTransport(Transport());
    pInvite->SetNewConnectionAllowed(true);
    CUser user;
    void* pHandle = nullptr;
    ASSERT_EQ(resS_OK,
              m_pTxnMgr->CreateTransaction(ISipTransactionMgr::eCLIENT, *pInvite, &user, nullptr, pHandle, nullptr));
    pInvite->Release();
    const uint64_t uStart = NowMs();
    // 1800 ms takes in the copies due at 0, 500 and 1500 ms and stops well before the next, which
    // with doubling intervals is due at 3500 ms.
    PumpUntil([&] { return NowMs() >= uStart + 1800; });
    // Stops the retransmissions while the transaction is still waiting, so here success is
    // required. The user must not be called after this test returns, and the check below shows
    // that it heard nothing at all.
    EXPECT_EQ(resS_OK, m_pTxnMgr->ForceTransactionTimeout(pHandle));
    EXPECT_TRUE(PumpUntil([&] { return peer.Done(); }, 20));
    // The message log is read only after SIPp has exited, when it is complete.
    peer.Join();
    EXPECT_TRUE(user.m_vec.empty());
    const std::vector<double> vecStamps = InviteStamps(strDir);
    // TCP delivers reliably, so the INVITE is not repeated and one stamp is the whole schedule.
    if (Transport() == eTCP)
    {
        EXPECT_EQ(1u, vecStamps.size()) << "see " << strDir;
        return;
    }
    // Real time on a shared machine: the exact schedule is checked on the test clock. Here the
    // peer must see retransmissions that never come early; a loaded machine may only delay them
    // (and so push the third past the window).
    ASSERT_GE(vecStamps.size(), 2u) << "see " << strDir;
    ASSERT_LE(vecStamps.size(), 3u) << "see " << strDir;
    // The due gaps are 500 and 1000 ms; the lower bounds of 450 and 900 allow 10 percent for
    // jitter in sending and stamping. There is no upper bound, as load may stretch a gap.
    EXPECT_GE(vecStamps[1] - vecStamps[0], 450.0);
    if (vecStamps.size() == 3)
    {
        EXPECT_GE(vecStamps[2] - vecStamps[1], 900.0);
    }
}

// Runs every test above once over UDP and once over TCP; a further value would be treated as TCP
// by Transport() unless it is "u1".
INSTANTIATE_TEST_SUITE_P(Transports, SippTransactionTest, ::testing::Values("u1", "t1"));
