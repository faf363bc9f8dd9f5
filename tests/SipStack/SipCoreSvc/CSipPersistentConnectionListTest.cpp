/*
 * Runs the persistent connection list against a recording transport and a scripted host locator,
 * with the test playing both sides. Establish puts a connect command in the transport's queue, by
 * way of the locator when a host name is given. The test takes that command and reports success or
 * failure back to the list, then reads what the recording manager was told. Events have to be
 * pumped before results are checked, and time is moved by hand so that retry delays can be tested
 * to the second.
 */
#include "SipStack/SipCoreSvc/CSipPersistentConnectionList.h"

#include "ConnectionSvcTestSupport.h"
#include "Framework/Cap/CBlob.h"
#include "SipStack/SipCore/SipCoreResult.h"
#include "SipStack/SipParser/CHeaderList.h"
#include "SipStack/SipParser/CSipHeader.h"

using namespace connection_svc_test;

namespace
{
// Fed in as a transport failure, this code comes back to the manager as "error 80008401", so the
// event strings in the tests follow from these two values.
const int nREFUSED = static_cast<int>(0x80008401u);
const int nRESET = static_cast<int>(0x80008406u);

// Fixture with one list per test and helpers that each play one transport answer. The helpers
// check whether the command they take is a connect or a disconnect, so a helper called out of step
// with the list fails the test.
class PersistentConnectionListTest : public ConnectionSvcTest
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(ConnectionSvcTest::SetUp());
        NewList();
        Pump();
    }

    // Starts a connection by host name and returns its handle. Port 0 leaves the port to the
    // locator's answer, and the final 0 gives the connection no destination id. The check does not
    // stop the test, so after a failed Establish the caller gets null.
    void* ByHost(const char* pszHost, uint16_t uPort = 0,
                 CSipPersistentConnectionList::ERetryMode eMode = CSipPersistentConnectionList::eRETRY_DEFAULT,
                 ESipTransport eTransport = eTCP)
    {
        void* opq = nullptr;
        EXPECT_EQ(resS_OK, m_pList->Establish(eTransport, CSipPersistentConnectionList::opqLOCAL_ADDRESS_ANY, 0,
                                              CString(pszHost), uPort, &m_mgr, opq, eMode, 0));
        Pump();
        return opq;
    }

    // Answers the oldest transport command as the transport would.
    void Refuse()
    {
        CFakeTransportMgr::SCommand st = m_transport.Take();
        EXPECT_FALSE(st.bDisconnect);
        // A refused attempt reaches the list twice, as a transport error and as the command's
        // result. The manager must still see at most one error for it, which the exact event lists
        // in the tests verify.
        m_pList->EvTransportError(nREFUSED, st.local, st.peer, st.eTransport);
        st.pUser->EvCommandResult(nREFUSED, st.pOpaque);
        Pump();
    }
    // Lets the oldest connect succeed and returns the peer it went to. Tests that open several
    // connections pass a different local port for each, so that the packet checks can tell the
    // connections apart.
    CSocketAddr Accept(uint16_t uLocalPort = 40001)
    {
        CFakeTransportMgr::SCommand st = m_transport.Take();
        EXPECT_FALSE(st.bDisconnect);
        CSocketAddr local("127.0.0.1", uLocalPort);
        // This event carries the real local port. A command for a connection without a chosen port
        // goes out with local port 0, so the list has no other place here to learn it.
        m_pList->EvConnectionEstablished(local, st.peer, st.eTransport);
        st.pUser->EvCommandResult(0, st.pOpaque);
        Pump();
        return st.peer;
    }
    // Plays a reset by the peer: the error comes first and the close second. The list has to turn
    // the pair into a single error event for the manager.
    void CloseByPeer(const CSocketAddr& rPeer, uint16_t uLocalPort = 40001, ESipTransport eTransport = eTCP)
    {
        const CSocketAddr local("127.0.0.1", uLocalPort);
        m_pList->EvTransportError(nRESET, local, rPeer, eTransport);
        m_pList->EvConnectionClosed(local, rPeer, eTransport, ISipTransportObserver::eCLOSED_BY_PEER);
        Pump();
    }
    // Answers the oldest disconnect. Success is followed by the close event, as two separate steps
    // with a pump between them; a failed result has no close after it.
    void AnswerDisconnect(int nResult = 0)
    {
        CFakeTransportMgr::SCommand st = m_transport.Take();
        EXPECT_TRUE(st.bDisconnect);
        st.pUser->EvCommandResult(nResult, st.pOpaque);
        Pump();
        if (nResult == 0)
        {
            m_pList->EvConnectionClosed(st.local, st.peer, st.eTransport, ISipTransportObserver::eCLOSED_LOCALLY);
            Pump();
        }
    }

    // The list gets this object's address with each connection and calls it when something
    // happens, even after Shutdown. As a fixture member it outlives TearDown, which a local
    // variable in a test would not.
    CRecordingConnectionMgr m_mgr;
};
}  // namespace

// Passes port 0 with a plain address and expects 5061 for TLS and 5060 for TCP and UDP. The host
// handed to the transport is the given name, or the address text when there is none.
TEST_F(PersistentConnectionListTest, ByAddressConnectsToTheDefaultPortAndNamesTheAddress)
{
    const struct
    {
        ESipTransport eTransport;
        const char* pszPeer;
        const char* pszName;  // null: none given
        const char* pszHostToTransport;
    } aCases[] = {
        {eTLS, "127.0.0.5:5061", nullptr, "127.0.0.5"},  // checked against the address, never against nothing
        {eTCP, "127.0.0.6:5060", nullptr, "127.0.0.6"},
        {eUDP, "127.0.0.7:5060", nullptr, "127.0.0.7"},
        {eTLS, "127.0.0.8:5061", "proxy.example.com", "proxy.example.com"},
    };
    for (const auto& r : aCases)
    {
        const std::string strPeer = r.pszPeer;
        void* opq = nullptr;
        const CString strName(r.pszName != nullptr ? r.pszName : "");
        ASSERT_EQ(resS_OK, m_pList->Establish(r.eTransport, CSipPersistentConnectionList::opqLOCAL_ADDRESS_ANY, 0,
                                              CSocketAddr(strPeer.substr(0, strPeer.find(':')).c_str(), 0), &m_mgr, opq,
                                              r.pszName != nullptr ? &strName : nullptr,
                                              CSipPersistentConnectionList::eRETRY_NONE, 0));
        CFakeTransportMgr::SCommand st = m_transport.Take();
        EXPECT_EQ(strPeer, Text(st.peer));
        EXPECT_EQ("127.0.0.1:0", Text(st.local));
        EXPECT_EQ(r.pszHostToTransport, st.strHost);
        EXPECT_EQ(r.eTransport, st.eTransport);
        // Failing the attempt under eRETRY_NONE leaves an entry with nothing outstanding.
        // Terminate can then finish with resS_OK, and the next case starts with an empty command
        // queue.
        st.pUser->EvCommandResult(static_cast<int>(resFE_FAIL), st.pOpaque);
        Pump();
        EXPECT_EQ(resS_OK, m_pList->Terminate(opq));
    }
}

// Covers bad arguments, an unlocatable host, duplicates and a list that is shut down, each with
// its own result code.
TEST_F(PersistentConnectionListTest, EstablishRefusals)
{
    // A recognizable non-null value, so that the later check can tell an untouched output from one
    // that was reset to null.
    void* opq = reinterpret_cast<void*>(1);
    const CSocketAddr peer("127.0.0.5", 5060);
    EXPECT_EQ(resFE_INVALID_ARGUMENT, m_pList->Establish(eTCP, nullptr, 0, peer, nullptr, opq, nullptr,
                                                         CSipPersistentConnectionList::eRETRY_DEFAULT, 0));
    // The address of an unrelated variable stands for a local address handle the list does not
    // know. A null handle is different: the calls further down pass it and are accepted.
    int nUnknown = 0;
    EXPECT_EQ(resFE_INVALID_ARGUMENT, m_pList->Establish(eTCP, &nUnknown, 0, peer, &m_mgr, opq, nullptr,
                                                         CSipPersistentConnectionList::eRETRY_DEFAULT, 0));
    EXPECT_EQ(resFE_INVALID_ARGUMENT,
              m_pList->Establish(static_cast<ESipTransport>(8), nullptr, 0, CString("proxy.example.com"), 0, &m_mgr,
                                 opq, CSipPersistentConnectionList::eRETRY_DEFAULT, 0));
    // Nobody can locate this host.
    EXPECT_EQ(resFE_FAIL, m_pList->Establish(eTCP, nullptr, 0, CString("nowhere.example.com"), 0, &m_mgr, opq,
                                             CSipPersistentConnectionList::eRETRY_DEFAULT, 0));
    EXPECT_EQ(reinterpret_cast<void*>(1), opq) << "no handle on failure";
    // Refusal happens before anything is sent, so none of the calls above may have left a connect
    // behind.
    EXPECT_TRUE(m_transport.m_vecCommands.empty());

    // A second connection to the same host while the first is connecting, then open.
    m_locator.Script("proxy.example.com", {"127.0.0.5:5060"}, false);
    void* opqFirst = ByHost("proxy.example.com");
    // Compared as unsigned because 0x80000009 does not fit a signed int. The duplicate is refused
    // both now, while the first attempt is running, and after Accept.
    EXPECT_EQ(0x80000009u,
              static_cast<unsigned>(m_pList->Establish(eTCP, nullptr, 0, CString("proxy.example.com"), 0, &m_mgr, opq,
                                                       CSipPersistentConnectionList::eRETRY_DEFAULT, 0)));
    Accept();
    EXPECT_EQ(0x80000009u,
              static_cast<unsigned>(m_pList->Establish(eTCP, nullptr, 0, CString("proxy.example.com"), 0, &m_mgr, opq,
                                                       CSipPersistentConnectionList::eRETRY_DEFAULT, 0)));
    // Another peer by address is no duplicate.
    void* opqOther = nullptr;
    EXPECT_EQ(resS_OK, m_pList->Establish(eTCP, nullptr, 0, CSocketAddr("127.0.0.6", 5060), &m_mgr, opqOther, nullptr,
                                          CSipPersistentConnectionList::eRETRY_NONE, 0));
    EXPECT_NE(opqFirst, opqOther);

    m_pList->Shutdown();
    // This peer is the address the first connection was opened to, yet the answer is resFE_FAIL
    // and not the duplicate code: after Shutdown the list takes no new connection at all.
    EXPECT_EQ(resFE_FAIL, m_pList->Establish(eTCP, nullptr, 0, peer, &m_mgr, opq, nullptr,
                                             CSipPersistentConnectionList::eRETRY_DEFAULT, 0));
}

// Follows one connection through its whole life: resolving, two refused targets, open, used by a
// packet, and terminated.
TEST_F(PersistentConnectionListTest, TriesResolvedTargetsInOrderAndReportsTheRealLocalPort)
{
    // The last argument holds the answer back until Answer is called, which gives the test a
    // moment to see that no connect goes out early.
    m_locator.Script("proxy.example.com", {"127.0.0.5:5071", "127.0.0.6:5072", "127.0.0.7:5073"}, true);
    void* opq = ByHost("proxy.example.com", 0);
    EXPECT_EQ(std::vector<std::string>{"proxy.example.com:0"}, m_locator.m_vecAsked);
    EXPECT_TRUE(m_transport.m_vecCommands.empty()) << "nothing before the answer";
    m_locator.Answer();
    Pump();
    // Each refusal moves the list on to the next target at once, without a retry delay: 5071 and
    // 5072 fail, and the third command goes to 5073.
    Refuse();
    Refuse();
    // The transport reports the connection before the command's result.
    EXPECT_EQ("127.0.0.7:5073", Text(Accept(40123)));
    // The two refused targets left no error event. A failed target is not reported while another
    // one is still to be tried.
    EXPECT_EQ(std::vector<std::string>{"established 127.0.0.1:40123 127.0.0.7:5073"}, m_mgr.Drain());
    // The plus sign marks the local address being registered for the open connection; the matching
    // minus appears when a connection is lost.
    EXPECT_EQ(std::vector<std::string>{"+127.0.0.1:40123"}, m_transport.m_vecParser);

    // Every packet to that peer and port now uses the connection's own socket.
    CSipPacket* pPacket = new CSipPacket(CString("OPTIONS"), nullptr, nullptr);
    pPacket->SetTransport(eTCP);
    pPacket->SetPeerAddr(CSocketAddr("127.0.0.7", 5073));
    // A null handle names no connection, so UpdatePacket has to find one from the packet's own
    // transport and peer.
    void* opqNone = nullptr;
    EXPECT_TRUE(m_pList->UpdatePacket(*pPacket, opqNone));
    EXPECT_EQ("127.0.0.1:40123", Text(pPacket->GetLocalAddr()));
    EXPECT_FALSE(pPacket->GetNewConnectionAllowed());
    pPacket->Release();
    // Closing an open connection needs an answer from the transport, hence the waiting result. The
    // "terminated" event follows once the disconnect has been answered and the close reported.
    EXPECT_EQ(resSW_SIPCORE_WAIT_ASYNC_RESPONSE, m_pList->Terminate(opq));
    AnswerDisconnect();
    EXPECT_EQ(std::vector<std::string>{"terminated"}, m_mgr.m_vecEvents);
    EXPECT_EQ(opq, m_mgr.m_vecHandles[0]);
}

// The connection uses the default mode, so this also fixes that the default is exponential
// backoff.
TEST_F(PersistentConnectionListTest, ExponentialBackoffRetriesAfterThirtyToFourHundredEightySeconds)
{
    m_locator.Script("proxy.example.com", {"127.0.0.5:5071"}, false);
    ByHost("proxy.example.com");
    // Each failure is reported, then the next attempt comes after the delay and not before.
    const uint64_t auDelays[] = {30, 60, 120, 240, 480, 30, 30, 60};
    // The loop body expects a failure already reported, so the first attempt is refused here and
    // each pass refuses the attempt it waited for.
    Refuse();
    for (uint64_t uDelay : auDelays)
    {
        EXPECT_EQ(std::vector<std::string>{"error 80008401"}, m_mgr.Drain()) << uDelay;
        // For a delay of 30, nothing may be sent after 29 seconds and exactly one connect must be
        // there one second later. A retry that is early or late by a second fails.
        AdvanceSeconds(uDelay - 1);
        EXPECT_TRUE(m_transport.m_vecCommands.empty()) << uDelay;
        AdvanceSeconds(1);
        // Has to stop the test when no command came, because Refuse would then take one from an
        // empty queue.
        ASSERT_EQ(1u, m_transport.m_vecCommands.size()) << uDelay;
        Refuse();
    }
}

// A locator answer without targets is a failure of its own, with its own code, since no transport
// error exists to report.
TEST_F(PersistentConnectionListTest, NoTargetLeftIsTheErrorWhenNothingElseWasRecorded)
{
    m_locator.Script("empty.example.com", {}, false);
    void* opq = ByHost("empty.example.com", 0, CSipPersistentConnectionList::eRETRY_NONE);
    EXPECT_EQ(std::vector<std::string>{"error 80028401"}, m_mgr.Drain());
    // Longer than the longest backoff delay of 480 seconds, so a wrongly scheduled retry would
    // show up.
    AdvanceSeconds(600);
    EXPECT_TRUE(m_transport.m_vecCommands.empty()) << "mode 4 stays failed";
    EXPECT_TRUE(m_mgr.m_vecEvents.empty());
    EXPECT_EQ(resS_OK, m_pList->Terminate(opq));
    EXPECT_EQ(std::vector<std::string>{"terminated"}, m_mgr.Drain());
    // Once "terminated" has been delivered the handle is unknown, which gives
    // resFE_INVALID_ARGUMENT. A handle still being terminated gives resFE_FAIL instead.
    EXPECT_EQ(resFE_INVALID_ARGUMENT, m_pList->Terminate(opq));
}

// Opens a connection, has the peer close it and checks when it is reopened. Fixed delay and
// backoff reconnect at once after a loss, delayed reconnect waits 30 seconds first, and
// eRETRY_NONE gives up and reports 80000001 in place of the reset code.
TEST_F(PersistentConnectionListTest, LostConnectionIsReopenedByRetryMode)
{
    const struct
    {
        CSipPersistentConnectionList::ERetryMode eMode;
        uint64_t uReopenAfterS;  // 0: at once; 1000: never
        const char* pszError;
    } aCases[] = {
        {CSipPersistentConnectionList::eRETRY_FIXED_DELAY, 0, "error 80008406"},
        {CSipPersistentConnectionList::eRETRY_EXPONENTIAL_BACKOFF, 0, "error 80008406"},
        {CSipPersistentConnectionList::eRETRY_DELAYED_RECONNECT, 30, "error 80008406"},
        {CSipPersistentConnectionList::eRETRY_NONE, 1000, "error 80000001"},
    };
    m_locator.Script("127.0.0.5", {"127.0.0.5:5060"}, false);
    for (const auto& r : aCases)
    {
        void* opq = nullptr;
        ASSERT_EQ(resS_OK, m_pList->Establish(eTCP, nullptr, 0, CSocketAddr("127.0.0.5", 5060), &m_mgr, opq, nullptr,
                                              r.eMode, 0));
        const CSocketAddr peer = Accept();
        // Drops the "established" event so that the next check sees just what the loss produced.
        m_mgr.Drain();
        CloseByPeer(peer);
        EXPECT_EQ(std::vector<std::string>{r.pszError}, m_mgr.Drain()) << r.eMode;
        // The local address must be unregistered when the connection goes, or the list of
        // registrations would not balance for the reopened one.
        EXPECT_EQ(std::vector<std::string>({"+127.0.0.1:40001", "-127.0.0.1:40001"}), m_transport.m_vecParser);
        m_transport.m_vecParser.clear();
        if (r.uReopenAfterS == 0)
        {
            EXPECT_EQ(1u, m_transport.m_vecCommands.size()) << r.eMode;
        }
        else
        {
            // For the value 1000 this runs 999 seconds and then one more, and expects no command
            // both times.
            AdvanceSeconds(r.uReopenAfterS - 1);
            EXPECT_TRUE(m_transport.m_vecCommands.empty()) << r.eMode;
            AdvanceSeconds(1);
            EXPECT_EQ(r.uReopenAfterS == 1000 ? 0u : 1u, m_transport.m_vecCommands.size()) << r.eMode;
        }
        if (!m_transport.m_vecCommands.empty())
        {
            EXPECT_EQ("127.0.0.5:5060", Text(m_transport.m_vecCommands[0].peer));
            // Refusing the reopened attempt puts the entry into its retry wait. Were the connect
            // still running, Terminate below would have to wait for its result before reporting.
            Refuse();
            m_mgr.Drain();
        }
        // Waiting for its retry or failed for good: removed at once.
        EXPECT_EQ(resS_OK, m_pList->Terminate(opq)) << r.eMode;
        EXPECT_EQ(std::vector<std::string>{"terminated"}, m_mgr.Drain()) << r.eMode;
    }
}

// Two entries are terminated while their host is still being located, and the retry mode decides
// whether the entry goes now or with the answer.
TEST_F(PersistentConnectionListTest, TerminatingWhileResolvingDropsOrUsesTheLateAnswerSafely)
{
    m_locator.Script("slow.example.com", {"127.0.0.5:5071"}, true);
    // Mode 4 goes at once; its answer comes later and is dropped.
    void* opqGone = ByHost("slow.example.com", 0, CSipPersistentConnectionList::eRETRY_NONE);
    EXPECT_EQ(resS_OK, m_pList->Terminate(opqGone));
    EXPECT_EQ(std::vector<std::string>{"terminated"}, m_mgr.Drain());
    // Another mode waits for the answer, then goes without trying the target.
    void* opqWaits = ByHost("slow.example.com", 5999, CSipPersistentConnectionList::eRETRY_FIXED_DELAY);
    // resS_OK does not mean the entry is gone: here "terminated" is still to come, as the next
    // check shows.
    EXPECT_EQ(resS_OK, m_pList->Terminate(opqWaits));
    EXPECT_TRUE(m_mgr.m_vecEvents.empty());
    // Counts answers still to come, not entries. The first entry has been removed, but its answer
    // is still on its way.
    EXPECT_EQ(2u, m_pList->GetPendingResolutions());
    // This answer belongs to the removed entry, so no event may follow. The second one lets the
    // waiting entry go.
    m_locator.Answer();
    Pump();
    EXPECT_TRUE(m_mgr.m_vecEvents.empty());
    m_locator.Answer();
    Pump();
    EXPECT_EQ(std::vector<std::string>{"terminated"}, m_mgr.Drain());
    EXPECT_TRUE(m_transport.m_vecCommands.empty());
    EXPECT_EQ(0u, m_pList->GetPendingResolutions());
}

// The list must stay in memory while the locator still owes it an answer, even after its owner has
// released it.
TEST_F(PersistentConnectionListTest, ReleaseWaitsForTheLastAnswerAndHappensOnce)
{
    m_locator.Script("slow.example.com", {"127.0.0.5:5071"}, true);
    ByHost("slow.example.com");
    m_pList->Shutdown();
    m_pList->Release();
    // The list will go by itself when the answer arrives, so the service's shared pointer to it is
    // cleared before that can happen.
    CSipPersistentConnectionSvc::ms_pPersistentConnectionList = nullptr;
    Pump();
    // The locator's released flag is how the test sees the list's end: it must still be false here
    // and turn true with the answer.
    EXPECT_FALSE(m_locator.m_bReleased) << "alive until the answer";
    m_locator.Answer();
    Pump();
    EXPECT_TRUE(m_locator.m_bReleased);
    EXPECT_EQ(std::vector<std::string>{"terminated"}, m_mgr.Drain());
    // The list no longer exists, so the pointer is cleared to keep it from being used or released
    // a second time.
    m_pList = nullptr;
}

// A connect that is already running is not cut short. Terminate marks the entry, and the attempt's
// result decides how it ends.
TEST_F(PersistentConnectionListTest, TerminateOfConnectingEntriesEndsWithTheAttempt)
{
    m_locator.Script("proxy.example.com", {"127.0.0.5:5071"}, false);
    void* opqRefused = ByHost("proxy.example.com");
    EXPECT_EQ(resS_OK, m_pList->Terminate(opqRefused));
    EXPECT_EQ(resFE_FAIL, m_pList->Terminate(opqRefused)) << "already terminating";
    // The attempt fails by itself, so no disconnect is needed. The failure is not reported as an
    // error either; the manager gets "terminated" alone.
    Refuse();
    EXPECT_EQ(std::vector<std::string>{"terminated"}, m_mgr.Drain());

    // The same host can be used again because the first entry is gone; otherwise this would be
    // refused as a duplicate.
    void* opqAccepted = ByHost("proxy.example.com");
    EXPECT_EQ(resS_OK, m_pList->Terminate(opqAccepted));
    // Success comes too late for the terminating entry, so the list answers by sending a
    // disconnect, which is taken below.
    Accept();
    EXPECT_TRUE(m_mgr.m_vecEvents.empty()) << "a terminating entry is not reported open";
    // A refused disconnect would leave no close to wait for.
    AnswerDisconnect(static_cast<int>(resFE_FAIL));
    EXPECT_EQ(std::vector<std::string>{"terminated"}, m_mgr.Drain());
}

// Removing a local address must send a disconnect for each connection on it, without the owner
// calling Terminate.
TEST_F(PersistentConnectionListTest, RemoveLocalAddressTerminatesEveryConnectionBoundToIt)
{
    void* opq = nullptr;
    for (uint16_t uPort : {5071, 5072})
    {
        ASSERT_EQ(resS_OK, m_pList->Establish(eTCP, m_opqLoopback, 0, CSocketAddr("127.0.0.5", uPort), &m_mgr, opq,
                                              nullptr, CSipPersistentConnectionList::eRETRY_DEFAULT, 0));
        // Gives the connections local ports 5171 and 5172, so they share the address but not the
        // port.
        Accept(uPort + 100);
    }
    m_mgr.Drain();
    // Port 0 matches neither connection's local port, so both are found by the address alone.
    m_pList->RemoveLocalAddress(CSocketAddr("127.0.0.1", 0));
    AnswerDisconnect();
    AnswerDisconnect();
    EXPECT_EQ(std::vector<std::string>({"terminated", "terminated"}), m_mgr.Drain());
}

// One connection is opened by host name and one with destination id 7, and packets are then
// matched against both.
TEST_F(PersistentConnectionListTest, PacketsMatchByPeerHostOrDestinationId)
{
    m_locator.Script("proxy.example.com", {"127.0.0.5:5071"}, false);
    void* opqByHost = ByHost("proxy.example.com", 5071);
    Accept(40001);
    void* opqById = nullptr;
    ASSERT_EQ(resS_OK, m_pList->Establish(eTCP, nullptr, 0, CSocketAddr("127.0.0.6", 5072), &m_mgr, opqById, nullptr,
                                          CSipPersistentConnectionList::eRETRY_DEFAULT, 7));
    Accept(40002);
    // Without an id a packet matches by peer port together with either the peer address or the
    // target host name, letter case aside. A nonzero id overrides that: id 8 finds nothing
    // although its address and port fit the first connection. A connection opened with an id is in
    // turn not found by its address.
    const struct
    {
        const char* pszName;
        const char* pszPeer;
        uint16_t uPort;
        const char* pszTargetHost;
        unsigned uDestinationId;
        void* opqExpected;
    } aCases[] = {
        {"peer address", "127.0.0.5", 5071, "", 0, opqByHost},
        {"target host name", "127.0.0.9", 5071, "PROXY.example.com", 0, opqByHost},
        {"other port", "127.0.0.5", 5080, "proxy.example.com", 0, nullptr},
        {"destination id", "127.0.0.9", 5099, "", 7, opqById},
        {"id of nobody", "127.0.0.5", 5071, "", 8, nullptr},
        {"address of an id-only connection", "127.0.0.6", 5072, "", 0, nullptr},
    };
    for (const auto& r : aCases)
    {
        CSipPacket* pPacket = new CSipPacket(CString("OPTIONS"), nullptr, nullptr);
        pPacket->SetTransport(eTCP);
        pPacket->SetPeerAddr(CSocketAddr(r.pszPeer, r.uPort));
        // The target's own port is 0, so the port that has to match is the one in the peer
        // address.
        pPacket->GetTargetUri().Set(CString(r.pszTargetHost), 0, CString(), CSipUri::eUNSECURE);
        pPacket->SetDestinationId(r.uDestinationId);
        // The handle given out by Establish is the connection's own pointer, which is why the two
        // can be compared.
        EXPECT_EQ(r.opqExpected, static_cast<void*>(m_pList->FindConnection(*pPacket))) << r.pszName;
        void* opqNone = nullptr;
        EXPECT_EQ(r.opqExpected != nullptr, m_pList->UpdatePacket(*pPacket, opqNone)) << r.pszName;
        pPacket->Release();
    }
    // A named connection carries the packet whatever it matches.
    CSipPacket* pPacket = new CSipPacket(CString("OPTIONS"), nullptr, nullptr);
    // Transport and peer are deliberately wrong for the named connection; UpdatePacket has to
    // overwrite both along with the local address.
    pPacket->SetTransport(eUDP);
    pPacket->SetPeerAddr(CSocketAddr("127.0.0.5", 5071));
    void* opqNamed = opqById;
    EXPECT_TRUE(m_pList->UpdatePacket(*pPacket, opqNamed));
    EXPECT_EQ("127.0.0.6:5072", Text(pPacket->GetPeerAddr()));
    EXPECT_EQ("127.0.0.1:40002", Text(pPacket->GetLocalAddr()));
    EXPECT_EQ(eTCP, pPacket->GetTransport());
    pPacket->Release();

    // Starts with a different transport so that reading eTCP afterwards proves the value was
    // written.
    ESipTransport eTransport = eUDP;
    const CSocketAddr* pLocal = nullptr;
    const CSocketAddr* pPeer = nullptr;
    CString strHost;
    EXPECT_EQ(resS_OK, m_pList->GetConnection(opqByHost, eTransport, pLocal, pPeer, &strHost));
    EXPECT_EQ(eTCP, eTransport);
    EXPECT_EQ("127.0.0.1:40001", Text(*pLocal));
    EXPECT_EQ("127.0.0.5:5071", Text(*pPeer));
    EXPECT_EQ(std::string("proxy.example.com"), strHost.CStr());
}

// A TLS connection carries only packets whose peer must prove the name its peer proved, whatever
// other connection shares its address: the name, letter case aside, or (for a connection opened to
// an address on its owner's behalf) the bare address, when no other name was proved there.
TEST_F(PersistentConnectionListTest, TlsPacketsMatchOnlyTheNameTheirPeerMustProve)
{
    m_locator.Script("proxy.example.com", {"127.0.0.5:5061"}, false);
    void* opqByHost = ByHost("proxy.example.com", 5061, CSipPersistentConnectionList::eRETRY_DEFAULT, eTLS);
    Accept(40001);
    // Opened to an address but with a name to prove, this connection can be matched by either one,
    // unlike the connection opened by host name.
    const CString strDomain("example.org");
    void* opqByNumber = nullptr;
    ASSERT_EQ(resS_OK, m_pList->Establish(eTLS, nullptr, 40002, CSocketAddr("127.0.0.6", 5061), &m_mgr, opqByNumber,
                                          &strDomain, CSipPersistentConnectionList::eRETRY_DEFAULT, 0));
    Accept(40002);
    const struct
    {
        const char* pszName;
        const char* pszPeer;
        const char* pszTargetHost;
        void* opqExpected;
    } aCases[] = {
        {"the proved name", "127.0.0.5", "proxy.example.com", opqByHost},
        {"the proved name in another case", "127.0.0.5", "PROXY.Example.COM", opqByHost},
        {"another name at the same address", "127.0.0.5", "other.example.com", nullptr},
        {"the address of a connection opened for a name", "127.0.0.5", "127.0.0.5", nullptr},
        {"no name (a response)", "127.0.0.5", "", nullptr},
        {"the address a connection was opened to", "127.0.0.6", "127.0.0.6", opqByNumber},
        {"the name that connection proved", "127.0.0.6", "EXAMPLE.org", opqByNumber},
        {"another name at that address", "127.0.0.6", "other.example.org", nullptr},
    };
    for (const auto& r : aCases)
    {
        CSipPacket* pPacket = new CSipPacket(CString("OPTIONS"), nullptr, nullptr);
        pPacket->SetTransport(eTLS);
        pPacket->SetPeerAddr(CSocketAddr(r.pszPeer, 5061));
        pPacket->GetTargetUri().Set(CString(r.pszTargetHost), 0, CString(), CSipUri::eSECURE);
        EXPECT_EQ(r.opqExpected, static_cast<void*>(m_pList->FindConnection(*pPacket))) << r.pszName;
        void* opqNone = nullptr;
        EXPECT_EQ(r.opqExpected != nullptr, m_pList->UpdatePacket(*pPacket, opqNone)) << r.pszName;
        // The transport is told the name the connection's peer proved.
        const char* pszProved = r.opqExpected == opqByHost     ? "proxy.example.com"
                                : r.opqExpected == opqByNumber ? "example.org"
                                                               : "";
        EXPECT_STREQ(pszProved, pPacket->GetPeerHostName().CStr()) << r.pszName;
        pPacket->Release();
    }

    // A second connection to the same address proving another name: the bare address no longer
    // tells which one a packet needs.
    const CString strOtherDomain("other.example.org");
    void* opqOther = nullptr;
    // Same peer address and port as the second connection, but another local port and another
    // name, and it is accepted as a separate connection.
    ASSERT_EQ(resS_OK, m_pList->Establish(eTLS, nullptr, 40003, CSocketAddr("127.0.0.6", 5061), &m_mgr, opqOther,
                                          &strOtherDomain, CSipPersistentConnectionList::eRETRY_DEFAULT, 0));
    Accept(40003);
    for (const auto& r : {std::make_pair("127.0.0.6", static_cast<void*>(nullptr)),
                          std::make_pair("other.example.org", opqOther), std::make_pair("example.org", opqByNumber)})
    {
        CSipPacket* pPacket = new CSipPacket(CString("OPTIONS"), nullptr, nullptr);
        pPacket->SetTransport(eTLS);
        pPacket->SetPeerAddr(CSocketAddr("127.0.0.6", 5061));
        pPacket->GetTargetUri().Set(CString(r.first), 0, CString(), CSipUri::eSECURE);
        EXPECT_EQ(r.second, static_cast<void*>(m_pList->FindConnection(*pPacket))) << r.first;
        pPacket->Release();
    }
    m_pList->Shutdown();
}
