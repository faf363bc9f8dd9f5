// The engine core brought up by its initializer on a "SCE Core Thread": start-up and shutdown
// with the SIP stack's own threads, the start-up and shutdown callbacks, the package table's
// undo, and the dispatch of what the stack hands over (dialogs, users, request handlers),
// against SIPp on 127.0.0.1 where a peer is needed.
#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <set>

#include "Framework/Basic/QvTrace.h"
#include "Sce/SceCore/CSceUserList.h"
#include "Sce/SceCore/SceGlobalConfig.h"
#include "Sce/SceSipTypes/SipTypes.h"
#include "SipStack/Startup/CSipStackInitializer.h"
#include "Sce/Startup/CSceCoreInitializer.h"
#include "SipStack/SipParser/CHostPort.h"
#include "support/SceEngineHarness.h"
#include "support/TraceLines.h"

namespace
{
using sce_test::CRecordingHandler;
using sce_test::CSceEngineHarness;
using sce_test::CScriptedUser;
using test_support::CTraceLines;

// Lists the thread names of this process from the comm file of each task. Linux keeps at most 15
// characters of a thread name, and "SCE Core Thread" and "Q7KSipTransport" have exactly 15, so a
// longer name could not be looked up here in full. If the directory cannot be opened the set is
// empty and the caller's count checks fail.
std::set<std::string> ThreadNames()
{
    std::set<std::string> setNames;
    DIR* pDir = opendir("/proc/self/task");
    if (pDir == nullptr)
    {
        return setNames;
    }
    while (dirent* pEntry = readdir(pDir))
    {
        // The entries "." and ".." need no filter: the first leads to no comm file, the second to
        // the process's own, which holds the main thread's name again. A thread that ends during
        // the scan merely fails to open.
        std::ifstream file(std::string("/proc/self/task/") + pEntry->d_name + "/comm");
        std::string strName;
        if (std::getline(file, strName))
        {
            setNames.insert(strName);
        }
    }
    closedir(pDir);
    return setNames;
}

// What the start-up and shutdown callbacks did, in order.
std::vector<std::string> g_vecCalls;
// Number of the start-up callback that reports an error; -1 matches none of the instantiated
// numbers 0 to 3.
int g_nFailingStartup = -1;

// The registered functions take no argument, so the template parameter gives each one its own
// address and number. The call is logged before the result is chosen, so a failing callback
// appears in the log too.
template <int N>
QvResult StartupCallback()
{
    g_vecCalls.push_back("start " + std::to_string(N));
    return N == g_nFailingStartup ? resFE_OUT_OF_MEMORY : resS_OK;
}

template <int N>
void ShutdownCallback()
{
    g_vecCalls.push_back("stop " + std::to_string(N));
}

// Turns test text into a packet as if it had come in over UDP. The caller owns the result and
// gives it back with Release().
CSipPacket* Parse(const std::string& rstrText)
{
    std::string strCrLf;
    for (char c : rstrText)
    {
        // SIP lines end in CR LF; the test texts are written with a plain newline and widened
        // here, so they must not contain a CR of their own.
        strCrLf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    }
    CSipPacket* pPacket = new CSipPacket();
    const char* pc = strCrLf.c_str();
    EXPECT_TRUE(QV_SUCCEEDED(pPacket->AppendRawData(pc, strCrLf.c_str() + strCrLf.size())));
    EXPECT_TRUE(QV_SUCCEEDED(pPacket->CommitRawDataList(nullptr)));
    // No socket is involved, so the addresses are set by hand. They agree with the messages below:
    // requests carry a Via for port 5070, the peer, and responses one for port 5060, the local
    // side.
    pPacket->SetPeerAddr(CSocketAddr("127.0.0.1", 5070));
    pPacket->SetLocalAddr(CSocketAddr("127.0.0.1", 5060));
    pPacket->SetTransport(eUDP);
    return pPacket;
}

// Builds a request outside any dialog: the To header has no tag. The number goes into branch, From
// tag and Call-ID, so Request("INFO", 1) has z9hG4bK-d1, b1 and dispatch-1 and cannot pass for a
// retransmission of another test message.
std::string Request(const char* pszMethod, unsigned uNumber)
{
    return std::string(pszMethod) + " sip:alice@127.0.0.1 SIP/2.0\nVia: SIP/2.0/UDP 127.0.0.1:5070;branch=z9hG4bK-d" +
           std::to_string(uNumber) + "\nMax-Forwards: 70\nFrom: <sip:bob@127.0.0.1>;tag=b" + std::to_string(uNumber) +
           "\nTo: <sip:alice@127.0.0.1>\nCall-ID: dispatch-" + std::to_string(uNumber) + "\nCSeq: 1 " + pszMethod +
           "\nContent-Length: 0\n\n";
}

// Builds a response to an INVITE that was never sent. Both tags are present, but the Call-ID
// "stray-" plus number belongs to no dialog of the engine.
std::string Response(unsigned uStatus, unsigned uNumber)
{
    return "SIP/2.0 " + std::to_string(uStatus) +
           " Any\nVia: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bK-stray\nFrom: <sip:alice@127.0.0.1>;tag=a\n"
           "To: <sip:bob@127.0.0.1>;tag=b\nCall-ID: stray-" +
           std::to_string(uNumber) + "\nCSeq: 1 INVITE\nContent-Length: 0\n\n";
}

// Brings the engine up to the point before Startup, which each test calls itself. The callback log
// and the failing number are globals shared by the tests, so they are reset before each one.
class CSceCoreConfigTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        g_vecCalls.clear();
        g_nFailingStartup = -1;
        // A fatal failure inside the harness only leaves the harness's own function; the macro
        // makes this SetUp stop as well.
        ASSERT_NO_FATAL_FAILURE(m_engine.SetUp());
    }
    void TearDown() override
    {
        m_engine.TearDown();
        // The output handler is process-wide, so one installed by a test must not stay for the
        // next.
        QvTraceSetNewOutputHandler(nullptr);
    }

    // Hands a message to the user list on the core thread, as the stack does.
    void Deliver(const std::string& rstrText)
    {
        // Parsing and releasing happen on the test thread, the dispatch on the core thread.
        // Releasing right after Run relies on Run returning only once the lambda is done, as do
        // the tests that read their locals after it.
        CSipPacket* pPacket = Parse(rstrText);
        m_engine.Run([&] { CSceCoreConfig::GetUserList()->EvOnPacketReceived(*pPacket); });
        pPacket->Release();
    }

    CSceEngineHarness m_engine;
};

TEST_F(CSceCoreConfigTest, StartsWithTheStacksThreadsShutsDownAndStartsAgain)
{
    const std::set<std::string> setNames = ThreadNames();
    EXPECT_EQ(1u, setNames.count("Q7KSipTransport"));
    EXPECT_EQ(1u, setNames.count("Q7KDnsResolver"));
    EXPECT_EQ(1u, setNames.count("SCE Core Thread"));

    QvResult res = resS_OK;
    // The stack's threads already run after SetUp, but the core is not started, so there is
    // nothing to shut down and the call is refused.
    m_engine.Run([&] { res = m_engine.m_pConfig->ShutdownA(&m_engine.m_shutdown, nullptr); });
    EXPECT_EQ(resFE_INVALID_STATE, res) << "not started yet";

    // Set to false first, so that the true seen afterwards can only come from Startup.
    CHostPort::ms_bAllowLastLabelAlphanumFirstCharacter = false;
    ASSERT_EQ(resS_OK, m_engine.Startup());
    EXPECT_TRUE(CSceEngineHarness::IsStarted());
    EXPECT_TRUE(CHostPort::ms_bAllowLastLabelAlphanumFirstCharacter) << "the engine takes digit-led top labels";
    EXPECT_EQ(resFE_INVALID_STATE, m_engine.Startup()) << "already started";

    m_engine.Run([&] {
        // The engine's address serves as a recognisable opaque value, which the completion must
        // bring back. Both calls sit in one lambda so that the second comes before the core thread
        // turns to other work.
        res = m_engine.m_pConfig->ShutdownA(&m_engine.m_shutdown, &m_engine);
        // A second shutdown while the first is under way.
        EXPECT_EQ(resFE_INVALID_STATE, m_engine.m_pConfig->ShutdownA(&m_engine.m_shutdown, nullptr));
    });
    ASSERT_EQ(resS_OK, res);
    // ShutdownA returning resS_OK only means that the shutdown has begun; its end is reported
    // through m_shutdown, so the test has to wait for the count.
    ASSERT_TRUE(CSceEngineHarness::WaitUntil([&] { return m_engine.m_shutdown.m_uCompleted == 1u; }));
    EXPECT_EQ(&m_engine, m_engine.m_shutdown.m_pOpaque);
    EXPECT_FALSE(CSceEngineHarness::IsStarted());

    // ShutdownA was called directly here, without the harness's Shutdown, so the test hands the
    // core thread over again itself before the next Startup.
    m_engine.Run([&] { res = m_engine.m_pConfig->SetSceThread(m_engine.m_pThread); });
    ASSERT_EQ(resS_OK, res) << "the next start gets its threads again";
    ASSERT_EQ(resS_OK, m_engine.Startup()) << "started again after the shutdown ended";
    EXPECT_NE(0u, m_engine.ListenUdp()) << "the restarted stack listens";
    ASSERT_TRUE(m_engine.Shutdown());
    // The count runs on over restarts: one completion from the direct ShutdownA, one from the
    // harness's Shutdown.
    EXPECT_EQ(2u, m_engine.m_shutdown.m_uCompleted);
}

// With callback 2 failing, 0 and 1 have succeeded and 3 is not called. The shutdown then runs 4,
// 1, 0: entry 4 has no start function that could fail, and 3 and 2 are left out because they did
// not start.
TEST_F(CSceCoreConfigTest, FailingStartupCallbackLeavesEarlierOnesArmedForShutdownInReverse)
{
    struct SCase
    {
        int nFailing;
        std::vector<std::string> vecStart;
        std::vector<std::string> vecStop;
    };
    // Entries 0 to 3 have both functions; entry 4 has only a shutdown function.
    const SCase astCases[] = {
        {-1, {"start 0", "start 1", "start 2", "start 3"}, {"stop 4", "stop 3", "stop 2", "stop 1", "stop 0"}},
        {2, {"start 0", "start 1", "start 2"}, {"stop 4", "stop 1", "stop 0"}},
        {0, {"start 0"}, {"stop 4"}},
    };
    // Registered once, before the loop: the entries outlast a shutdown, so all three cases work on
    // the same table.
    m_engine.Run([&] {
        ISceCoreConfig* p = m_engine.m_pConfig;
        p->RegisterStartupShutdownCallbacks(&StartupCallback<0>, &ShutdownCallback<0>);
        p->RegisterStartupShutdownCallbacks(&StartupCallback<1>, &ShutdownCallback<1>);
        p->RegisterStartupShutdownCallbacks(&StartupCallback<2>, &ShutdownCallback<2>);
        p->RegisterStartupShutdownCallbacks(&StartupCallback<3>, &ShutdownCallback<3>);
        p->RegisterStartupShutdownCallbacks(nullptr, &ShutdownCallback<4>);
    });
    for (const SCase& rCase : astCases)
    {
        g_vecCalls.clear();
        g_nFailingStartup = rCase.nFailing;
        // A failing callback gives Startup its error code but does not stop the engine, so a
        // caller that gets an error here still has to shut down.
        const QvResult res = m_engine.Startup();
        EXPECT_EQ(rCase.nFailing < 0 ? resS_OK : resFE_OUT_OF_MEMORY, res) << rCase.nFailing;
        EXPECT_TRUE(CSceEngineHarness::IsStarted()) << "started even when a callback failed";
        EXPECT_EQ(rCase.vecStart, g_vecCalls) << rCase.nFailing;
        // Emptied between start and stop, so that vecStop holds only the shutdown calls.
        g_vecCalls.clear();
        ASSERT_TRUE(m_engine.Shutdown());
        EXPECT_EQ(rCase.vecStop, g_vecCalls) << rCase.nFailing;
    }
}

TEST_F(CSceCoreConfigTest, RegistersUserConfigurationClassesOnceAndKeepsTheMasks)
{
    static const SEComGuid s_clsid = MakeEComGuid("CTestUserPart");
    m_engine.Run([&] {
        ISceCoreConfig* p = m_engine.m_pConfig;
        EXPECT_EQ(resFE_INVALID_ARGUMENT, p->RegisterUserConfigObject(nullptr));
        // Other packages may have registered classes already, so the count is compared with this
        // starting value and not with a fixed number.
        const unsigned uBefore = CSceCoreConfig::GetUserConfigClassCount();
        EXPECT_EQ(resS_OK, p->RegisterUserConfigObject(&s_clsid));
        EXPECT_EQ(resFE_DUPLICATE, p->RegisterUserConfigObject(&s_clsid));
        EXPECT_EQ(uBefore + 1, CSceCoreConfig::GetUserConfigClassCount());

        // The media engine reaches the same list through its registry.
        ISceUserConfigRegistry* pRegistry = nullptr;
        ASSERT_EQ(resS_OK, CreateEComInstance(&CLSID_CSceCoreConfig, nullptr, &IID_ISceUserConfigRegistry,
                                              reinterpret_cast<void**>(&pRegistry)));
        EXPECT_EQ(resFE_DUPLICATE, pRegistry->RegisterUserConfigObject(&s_clsid));
        // Removing the class through the other interface brings the count back to uBefore, which
        // leaves the list as the test found it.
        EXPECT_EQ(resS_OK, pRegistry->UnregisterUserConfigObject(&s_clsid));
        EXPECT_EQ(uBefore, CSceCoreConfig::GetUserConfigClassCount());
        pRegistry->ReleaseIfRef();

        // Each call adds its bit to a mask, so the result is the OR of the registrations.
        p->RegisterSupportedMethod(eSIPMETHODTYPE_INVITE);
        p->RegisterSupportedMethod(eSIPMETHODTYPE_BYE);
        p->RegisterSupportedEvent(eSIPEVENTTYPE_REFER);
        EXPECT_EQ(static_cast<uint32_t>(eSIPMETHODTYPE_INVITE | eSIPMETHODTYPE_BYE), p->GetSupportedMethods());
        EXPECT_EQ(static_cast<uint32_t>(eSIPEVENTTYPE_REFER), p->GetSupportedEvents());
        // Only the subscriber's bodies: the core components register nothing else.
        EXPECT_EQ(static_cast<uint32_t>(eSIPMEDIATYPE_APPLICATION_RLMI_XML | eSIPMEDIATYPE_APPLICATION_WATCHERINFO_XML),
                  p->GetSupportedPayloads());

        CString strId;
        // The 64-bit value is spread as in a version 1 UUID: the low 32 bits 89abcdef come first,
        // then 4567, then 0123 with the version 1 in its top four bits, giving 1123. The MAC
        // address without colons ends the string.
        p->GenerateInstanceId(CString("00:1a:2b:3c:4d:5e"), 0x0123456789ABCDEFull, strId);
        const std::string str(strId.CStr());
        EXPECT_EQ(0u, str.rfind("urn:uuid:89abcdef-4567-1123-", 0)) << str;
        // The last 13 characters are the dash and the 12 hex digits of the address; the group
        // before them is not checked.
        EXPECT_EQ("-001a2b3c4d5e", str.substr(str.size() - 13)) << str;
    });
}
TEST_F(CSceCoreConfigTest, StrayResponsesAreDroppedAndOnlyAStray200IsTraced)
{
    ASSERT_EQ(resS_OK, m_engine.Startup());
    // Installed after Startup, so the lines of the start-up do not reach the collector.
    QvTraceSetNewOutputHandler(&CTraceLines::Handler);
    ASSERT_TRUE(QvTraceEnableNode("/Sce/Core/Config", true));
    const std::string strNoDialog = "No matching dialog for a response packet or no dispatcher";
    struct SCase
    {
        unsigned uStatus;
        bool bTraced;
    };
    for (const SCase& rCase : {SCase{180, false}, SCase{486, false}, SCase{200, true}})
    {
        CTraceLines::Instance().Clear();
        // The status doubles as the number, so the three responses have the different Call-IDs
        // stray-180, stray-486 and stray-200.
        Deliver(Response(rCase.uStatus, rCase.uStatus));
        EXPECT_EQ(rCase.bTraced, CTraceLines::Instance().Contains(strNoDialog)) << rCase.uStatus;
    }
    QvTraceDisableNode("/Sce", true);
}

// Follows four requests through the two stages: first the users in order of registration, until
// one claims or fails otherwise, then the handlers from the newest back. The log shows which
// handlers were asked, and m_vecSeen which users.
TEST_F(CSceCoreConfigTest, RequestsGoToUsersThenToHandlersNewestFirst)
{
    std::vector<std::string> vecLog;
    // The result decides what happens next: "mwi" and "call" fail and so pass the request on,
    // "default" succeeds and takes it. All of them write to vecLog, which is declared first and so
    // outlives them.
    CRecordingHandler* pDefault = new CRecordingHandler("default", resS_OK, vecLog);
    CRecordingHandler* pCall = new CRecordingHandler("call", 0x80000004, vecLog);
    CRecordingHandler* pMwi = new CRecordingHandler("mwi", resFE_FAIL, vecLog);
    // Not registered as a handler; it only stands for the configuration that the second user hands
    // over, and its name shows up in the log as "with config".
    CRecordingHandler* pConfigObject = new CRecordingHandler("config", resS_OK, vecLog);
    CScriptedUser first;
    CScriptedUser second;
    ASSERT_EQ(resS_OK, m_engine.Startup());
    m_engine.Run([&] {
        ISceCoreConfig* p = m_engine.m_pConfig;
        EXPECT_EQ(resFE_INVALID_ARGUMENT, p->RegisterRequestHandler(nullptr));
        EXPECT_EQ(resS_OK, p->RegisterRequestHandler(pDefault));
        EXPECT_EQ(resS_OK, p->RegisterRequestHandler(pCall));
        EXPECT_EQ(resS_OK, p->RegisterRequestHandler(pMwi));
        EXPECT_EQ(resS_OK, p->RegisterUser(&first));
        EXPECT_EQ(resFE_DUPLICATE, p->RegisterUser(&first));
        EXPECT_EQ(resS_OK, p->RegisterUser(&second));
        ISceRequestHandler* pFound = nullptr;
        EXPECT_EQ(resS_OK, p->GetHandlerInterface(&IID_ISceRequestHandler, reinterpret_cast<void**>(&pFound)));
        EXPECT_EQ(static_cast<ISceRequestHandler*>(pMwi), pFound) << "the newest first";
        // GetHandlerInterface hands out a reference. Without this release the final count of pMwi
        // would not reach 0.
        pFound->ReleaseIfRef();
        EXPECT_EQ(resFE_INVALID_ARGUMENT, p->GetHandlerInterface(nullptr, nullptr));
    });

    // Nobody claims: the handlers from the newest on, until one takes it.
    Deliver(Request("INFO", 1));
    EXPECT_EQ((std::vector<std::string>{"mwi INFO", "call INFO", "default INFO"}), vecLog);
    EXPECT_EQ(std::vector<std::string>{"INFO"}, first.m_vecSeen);
    EXPECT_EQ(std::vector<std::string>{"INFO"}, second.m_vecSeen);

    // The second user claims and hands over its configuration; the first is asked before.
    vecLog.clear();
    second.m_res = resS_OK;
    second.m_pConfig = pConfigObject;
    Deliver(Request("MESSAGE", 2));
    EXPECT_EQ((std::vector<std::string>{"mwi MESSAGE with config", "call MESSAGE with config",
                                        "default MESSAGE with config"}),
              vecLog);
    EXPECT_EQ(2u, first.m_vecSeen.size());

    // A user failing otherwise ends the search: the second user is not asked.
    vecLog.clear();
    // resFE_INVALID_STATE, unlike resFE_FAIL, is not taken as "not mine". The second user's count
    // stays at 2, but the handlers are still asked, hence three log entries.
    first.m_res = resFE_INVALID_STATE;
    Deliver(Request("INFO", 3));
    EXPECT_EQ(2u, second.m_vecSeen.size());
    EXPECT_EQ(3u, vecLog.size());

    // Between ShutdownA and the next Startup no handler is left to take anything.
    ASSERT_TRUE(m_engine.Shutdown());
    vecLog.clear();
    // Both users go back to not claiming, so the request would reach the handlers if there were
    // any.
    first.m_res = resFE_FAIL;
    second.m_res = resFE_FAIL;
    Deliver(Request("INFO", 4));
    EXPECT_TRUE(vecLog.empty());

    m_engine.Run([&] {
        EXPECT_EQ(resS_OK, m_engine.m_pConfig->UnregisterUser(&first));
        EXPECT_EQ(resFE_INVALID_ARGUMENT, m_engine.m_pConfig->UnregisterUser(&first));
        EXPECT_EQ(resS_OK, m_engine.m_pConfig->UnregisterUser(&second));
    });
    // The configuration reference handed over was released after each dispatch.
    for (CRecordingHandler* p : {pDefault, pCall, pMwi, pConfigObject})
    {
        // ReleaseIfRef returns the references left. Zero means the one from new was the last, so
        // neither the registration nor a dispatch has kept one.
        EXPECT_EQ(0u, p->ReleaseIfRef()) << p->m_strName;
    }
}

TEST_F(CSceCoreConfigTest, AUserAskingFor480MakesSippGet480)
{
    // The shell's "command -v" returns non-zero when sipp is not on the path; the test is then
    // skipped and does not fail.
    if (system("command -v sipp >/dev/null 2>&1") != 0)
    {
        GTEST_SKIP() << "sipp is not installed";
    }
    std::vector<std::string> vecLog;
    CRecordingHandler* pDefault = new CRecordingHandler("default", resS_OK, vecLog);
    CScriptedUser refusing;
    refusing.m_uResponse = 480;
    ASSERT_EQ(resS_OK, m_engine.Startup());
    m_engine.Run([&] {
        m_engine.m_pConfig->RegisterRequestHandler(pDefault);
        m_engine.m_pConfig->RegisterUser(&refusing);
    });
    const uint16_t uPort = m_engine.ListenUdp();
    ASSERT_NE(0u, uPort);
    const uint16_t uPeerPort = test_support::FreePort(SOCK_DGRAM);
    // The process number keeps test processes running side by side out of each other's directory.
    const std::string strDir = std::string(::testing::TempDir()) + "/sipp-sce-" + std::to_string(getpid());
    const std::string strCommand = "mkdir -p " + strDir + " && cd " + strDir +
                                   " && sipp -sf " KV_TEST_DATA "/sip/sipp/uac-message-480.xml -t u1 -i 127.0.0.1 -p " +
                                   std::to_string(uPeerPort) + " -m 1 -nostdin -timeout 10 -timeout_error " +
                                   "127.0.0.1:" + std::to_string(uPort) + " > sipp.out 2>&1";
    // Blocks the test thread until sipp ends, while the engine answers on its own threads; inside
    // Run it would hold up the core thread that has to answer. One call is made (-m 1), and the
    // timeout options make sipp end with an error when no answer comes.
    const int nStatus = system(strCommand.c_str());
    EXPECT_TRUE(WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0) << "sipp did not get 480; see " << strDir;
    EXPECT_TRUE(vecLog.empty()) << "no handler sees a refused request";
    // The user lives on this function's stack, so it must be unregistered before the function
    // returns.
    m_engine.Run([&] { m_engine.m_pConfig->UnregisterUser(&refusing); });
    ASSERT_TRUE(m_engine.Shutdown());
    EXPECT_EQ(0u, pDefault->ReleaseIfRef());
    // After a failure the directory stays, so that sipp.out can be read.
    if (WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0)
    {
        system(("rm -rf " + strDir).c_str());
    }
}

// Works without the fixture because it calls Initialize itself and expects all counts to be back
// at 0 after each failed attempt.
TEST(CSceCoreInitializer, AFailingRowUndoesTheEarlierRowsAndTwoInitializeNeedTwoFinalize)
{
    for (unsigned uRow = 0; uRow < CSceCoreInitializer::uMODULE_COUNT; ++uRow)
    {
        // The hook lambda captures nothing, so the row that is to fail must be in a static
        // variable. It is assigned anew in each round, since the initialisation runs only once.
        static unsigned s_uFailing = 0;
        s_uFailing = uRow;
        CSceCoreInitializer::SetRowHookForTest([](unsigned u) { return u == s_uFailing ? resFE_FAIL : resS_OK; });
        EXPECT_EQ(resFE_FAIL, CSceCoreInitializer::Initialize()) << uRow;
        EXPECT_EQ(0u, CSceCoreInitializer::GetInitCount());
        EXPECT_EQ(0u, CSceCoreInitializer::GetNumSuccessfulInitialize());
        EXPECT_EQ(0u, CSipStackInitializer::GetInitCount()) << "the stack is finalised too";
    }
    // Without this the hook would go on failing the last row and the calls below could not
    // succeed.
    CSceCoreInitializer::SetRowHookForTest(nullptr);

    ASSERT_EQ(resS_OK, CSceCoreInitializer::Initialize());
    ASSERT_EQ(resS_OK, CSceCoreInitializer::Initialize());
    // The same figure is expected again after the first Finalize: the rows stay up until the last
    // Finalize matches the first Initialize.
    EXPECT_EQ(CSceCoreInitializer::uMODULE_COUNT + 2, CSceCoreInitializer::GetNumSuccessfulInitialize());
    EXPECT_NE(nullptr, QvTraceFindNode("/Sce/Core/Config"));
    EXPECT_NE(nullptr, QvTraceFindNode("/Sce/Init"));
    EXPECT_EQ(resFE_INVALID_STATE, InitializeSceGlobalConfig()) << "exists already";
    ISceGlobalConfig* pGlobal = nullptr;
    EXPECT_EQ(resS_OK, SceGetGlobalConfig(&IID_ISceGlobalConfig, reinterpret_cast<void**>(&pGlobal)));
    ASSERT_NE(nullptr, pGlobal);
    EXPECT_EQ(ISceGlobalConfig::eLOCAL_ADDRESS_IP, pGlobal->GetLocalAddressType());
    pGlobal->ReleaseIfRef();
    CSceCoreInitializer::Finalize();
    EXPECT_EQ(CSceCoreInitializer::uMODULE_COUNT + 2, CSceCoreInitializer::GetNumSuccessfulInitialize())
        << "the first Finalize only counts down";
    CSceCoreInitializer::Finalize();
    EXPECT_EQ(0u, CSceCoreInitializer::GetNumSuccessfulInitialize());
    void* pNothing = nullptr;
    // The last Finalize has taken the global configuration away, so asking for it is an error
    // again.
    EXPECT_EQ(resFE_INVALID_STATE, SceGetGlobalConfig(&IID_ISceGlobalConfig, &pNothing));
}
}  // namespace
