// Calls through the whole engine, driven as the user interface drives it: the facade registered
// at Kamailio on 127.0.0.1, which relays the calls to and from SIPp. What the interface sees is
// the queue of engine events; what the network sees is SIPp's message trace.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "EngineTestSupport.h"
#include "Framework/Cap/CMarshaler.h"
#include "Framework/ECom/EComFactory.h"
#include "Framework/Kernel/CTestClock.h"
#include "support/CommandOutput.h"
#include "support/CountedVoiceEngines.h"
#include "support/OwnNetworkNamespace.h"
#include "SipStack/SipCore/CSipCoreConfig.h"
#include "SipStack/SipCore/CSipRequestContext.h"
#include "SipStack/SipCore/ISipRequestContext.h"
#include "SipStack/SipTransaction/CSipTransactionMgr.h"
#include "SipStack/SipTransport/SipTransportGlobals.h"
#include "ZevEngine/Config/CZezuzAccountSettings.h"
#include "ZevEngine/Config/CZezuzSettings.h"
#include "ZevEngine/ZevEngine/CSipNetworkController.h"
#include "ZevEngine/ZevEngine/CZevClientManager.h"
#include "ZevEngine/ZevEngine/CZevSipEngine.h"
#include "ZevEngine/ZevEngine/ZevTraceFiles.h"
#include "platform/audiosession/CDarwinCoreAudioSessionHandler.h"
#include "base/mainloop/CMainLoop.h"
#include "support/KamailioRegistrar.h"
#include "support/LoopbackPort.h"
#include "support/RunOutTransactions.h"
#include "support/SipOptionsFlood.h"
#include "support/TextFileScan.h"
#include "support/ToneToRest.h"

namespace
{
using namespace engine_test;
typedef CZevClientManager CWireFacade;

// One engine event as the interface takes it: texts copied ("(null)" for none), numbers and
// flags in order.
typedef SFacadeEvent SEvent;

// SIPp with a scenario of tests/data/sip/sipp, its @key@ placeholders filled in; a server when
// no target is given, else a client calling the target once.
class CSipp
{
public:
    ~CSipp() { Stop(); }
    // More options of a server's command line.
    std::vector<std::string> m_vecServerArgs;
    bool Start(const std::string& rstrDir, const char* pszScenario, const std::map<std::string, std::string>& rmapKeys,
               const std::string& rstrTarget = std::string())
    {
        m_strDir = rstrDir;
        system(("mkdir -p " + m_strDir).c_str());
        std::ofstream(m_strDir + "/scenario.xml") << SippScenario(pszScenario, rmapKeys);
        m_uPort = test_support::FreePort(SOCK_DGRAM);
        const std::string strPort = std::to_string(m_uPort);
        const std::string strScenarioPath = m_strDir + "/scenario.xml";
        const std::string strOut = m_strDir + "/sipp.out";
        const std::string strCalls = std::to_string(m_uCalls);
        m_nPid = fork();
        if (m_nPid == 0)
        {
            if (chdir(m_strDir.c_str()) != 0 || freopen(strOut.c_str(), "w", stdout) == nullptr ||
                freopen(strOut.c_str(), "a", stderr) == nullptr)
            {
                _exit(126);
            }
            if (rstrTarget.empty())
            {
                std::vector<const char*> vecArgs = {"sipp", "-sf", strScenarioPath.c_str(), "-t", "u1", "-i"};
                vecArgs.insert(vecArgs.end(), {"127.0.0.1", "-p", strPort.c_str(), "-m", strCalls.c_str()});
                vecArgs.insert(vecArgs.end(), {"-nostdin", "-timeout", "60", "-timeout_error", "-trace_msg"});
                vecArgs.push_back("-trace_err");
                for (const std::string& rstr : m_vecServerArgs)
                {
                    vecArgs.push_back(rstr.c_str());
                }
                vecArgs.push_back(nullptr);
                execvp("sipp", const_cast<char* const*>(vecArgs.data()));
            }
            else
            {
                execlp("sipp", "sipp", rstrTarget.c_str(), "-sf", strScenarioPath.c_str(), "-t", "u1", "-i",
                       "127.0.0.1", "-p", strPort.c_str(), "-m", "1", "-nostdin", "-timeout", "30", "-timeout_error",
                       "-trace_msg", "-trace_err", static_cast<char*>(nullptr));
            }
            _exit(127);
        }
        return m_nPid > 0 && WaitFor([&] { return Done() || test_support::UdpPortTaken(m_uPort); }, 10000) &&
               (!rstrTarget.empty() || !Done());
    }
    void Stop()
    {
        if (m_nPid > 0 && !Done())
        {
            kill(m_nPid, SIGTERM);
            waitpid(m_nPid, nullptr, 0);
            m_bDone = true;
        }
    }
    bool Done()
    {
        if (m_nPid > 0 && !m_bDone && waitpid(m_nPid, &m_nStatus, WNOHANG) == m_nPid)
        {
            m_bDone = true;
        }
        return m_bDone;
    }
    // Waits for SIPp's end; true when its one call succeeded.
    bool Succeeded(int nMs = 60000)
    {
        return WaitFor([&] { return Done(); }, nMs) && WIFEXITED(m_nStatus) && WEXITSTATUS(m_nStatus) == 0;
    }
    std::string Trace() const
    {
        system(("cat " + m_strDir + "/*_messages.log > " + m_strDir + "/all.txt 2>/dev/null").c_str());
        return ReadFile(m_strDir + "/all.txt") + ReadFile(m_strDir + "/sipp.out");
    }
    size_t Count(const std::string& rstrWhat) const
    {
        const std::string str = Trace();
        size_t n = 0;
        for (size_t u = str.find(rstrWhat); u != std::string::npos; u = str.find(rstrWhat, u + 1))
        {
            ++n;
        }
        return n;
    }

    uint16_t m_uPort = 0;
    // Before Start: the calls a server takes before it ends.
    unsigned m_uCalls = 1;

private:
    std::string m_strDir;
    pid_t m_nPid = -1;
    bool m_bDone = false;
    int m_nStatus = -1;
};

class CMediaSink;

class FacadeCallWire : public ::testing::Test
{
protected:
    // With the sound device paced and silent, a call to a SIPp callee whose answer has that
    // connection line and "m=audio <the sink's port>" followed by rstrMedia, up to established.
    void PlaceAnsweredCall(const char* pszDir, const char* pszConnection, const CMediaSink& rPeer,
                           const std::string& rstrMedia, CSipp& rSipp, void*& rpCall);
    // Hangs up a call placed so, and sets the sound device stepping again.
    void EndAnsweredCall(CSipp& rSipp, void* pCall);
    void SetUp() override
    {
        if (system("command -v sipp > /dev/null 2>&1") != 0 || !CKamailioRegistrar::Installed())
        {
            GTEST_SKIP() << "sipp or kamailio is not installed";
        }
        CDarwinCoreAudioSessionHandler::Instance()->ReportAudioInputAvailable(true);
    }
    void TearDown() override
    {
        StopEngine();
        m_kamailio.Stop();
        CDarwinCoreAudioSessionHandler::Instance()->ReportAudioInputAvailable(true);
    }
    // Stops the engine as the program does.
    void StopEngine()
    {
        if (m_pFacade != nullptr)
        {
            m_pFacade->StopEngineA();
            EndStop();
        }
    }
    // Runs the test clock on, 50 ms every 5 ms, until the engine reports its stop ended (up to
    // 30 s): a stop's timers start when its threads get to them, which on a busy machine may be
    // well after the stop was asked for. False when it did not end.
    bool AdvanceUntilFinalized(CTestClock& rClock)
    {
        const auto tGiveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!m_bFinalized && std::chrono::steady_clock::now() < tGiveUp)
        {
            rClock.AdvanceMs(50);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            Drain();
        }
        return m_bFinalized;
    }
    // The end of a stop: it waits for the engine's end even when the guard reported it first, so
    // that the next test, or the environment's cleanup, finds nothing of it running.
    void EndStop()
    {
        WaitFor(
            [&] {
                Drain();
                return m_bFinalized;
            },
            10000);
        EXPECT_TRUE(m_bFinalized);
        m_pFacade->Finalize();
        m_pFacade = nullptr;
        EXPECT_TRUE(WaitForFacadeGone()) << "the engine did not end";
    }

    // Kamailio relays what is not for a registered user to uRelayPort (a SIPp server), and the
    // engine registers alice there.
    void StartEngine(uint16_t uRelayPort)
    {
        ASSERT_TRUE(m_kamailio.StartRelaying(m_dir.Path() + "/kamailio", m_port.GetPort(), uRelayPort));

        m_pFacade = new CZevClientManager();
        ASSERT_EQ(resS_OK, m_pFacade->Initialize("Kavelo-vumo/test", false, m_dir.Path().c_str(), &m_sink));
        CZezuzSettings* pSettings = m_pFacade->GetSettings();
        pSettings->EnableCallWaiting(m_bCallWaiting);
        pSettings->EnableEchoCancellation(m_bEchoCancellation);
        if (m_nNoAnswerLimitS >= 0)
        {
            pSettings->SetNoAnswerLimitS(static_cast<uint32_t>(m_nNoAnswerLimitS));
        }
        CZezuzAccountSettings* pAccount = pSettings->AddAndCommitAccount();
        pAccount->SetUsername("alice");
        pAccount->SetPassword(CKamailioRegistrar::ms_pszPassword);
        pAccount->SetRegistrarAddress("127.0.0.1");
        pAccount->SetRegistrarPort(m_port.GetPort());
        m_uLocalPort = test_support::FreePort(SOCK_DGRAM);
        pAccount->SetLocalSipPortRangeStart(m_uLocalPort);
        pAccount->SetLocalSipPortRangeEnd(m_uLocalPort);
        // A range of its own, free now: other tests on this machine and the test before bind ports too.
        const uint16_t uRtp = test_support::FreeUdpRange(20);
        ASSERT_NE(0, uRtp);
        pAccount->SetRtpPorts(uRtp, static_cast<uint16_t>(uRtp + 18));
        pAccount->SetDialPrefixToRemove("1");
        pAccount->SetDialPlusAs("00");
        pAccount->SetDialPrefixToPrepend("9");
        pAccount->EnableMwi(false);
        if (m_bSrtp)
        {
            pAccount->SetSrtpMode(CZezuzAccountSettings::eSRTP_ON);
        }
        if (m_bCodecsOff)
        {
            pAccount->SetCodecs(CZezuzAccountSettings::eWIFI, CVector<CZezuzAccountSettings::SCodecDescriptor>());
        }
        pAccount->Enable(true, true);
        pAccount->Release();
        ASSERT_EQ(resS_OK, m_pFacade->StartEngine(nullptr));
        m_pFacade->GetIIPhoneReachabilityMgr()->EvUpdateConnectionStateA(0, 1);
        ASSERT_TRUE(WaitFor(
            [&] {
                Drain();
                return Has(CWireFacade::eREGISTRATION_STATUS, 2);
            },
            10000))
            << Names();
        // The call manager learns of the network right after the interface, on the controller's
        // thread: a round trip there (removing a listener it never had) lets that finish.
        m_pFacade->GetNetworkController()->RemoveNetworkControllerMgr(nullptr);
    }

    void Drain()
    {
        if (m_pFacade == nullptr)
        {
            return;
        }
        for (CMarshaler* p = m_pFacade->GetNextEvent(); p != nullptr; p = m_pFacade->GetNextEvent())
        {
            SEvent st = TakeFacadeEvent(p);
            if (st.uId == CWireFacade::eZUREZADE_ENGINE_FINALIZED)
            {
                m_bFinalized = true;
            }
            m_vecEvents.push_back(std::move(st));
        }
    }
    bool Has(uint32_t uId, uint32_t uFirstNumber)
    {
        for (const SEvent& r : m_vecEvents)
        {
            if (r.uId == uId && !r.vecNumbers.empty() && r.vecNumbers[0] == uFirstNumber)
            {
                return true;
            }
        }
        return false;
    }
    // The first event of that id (for that call, when one is given) after index uFrom, or null.
    const SEvent* Find(uint32_t uId, void* pCall = nullptr, size_t uFrom = 0)
    {
        for (size_t u = uFrom; u < m_vecEvents.size(); ++u)
        {
            if (m_vecEvents[u].uId == uId && (pCall == nullptr || m_vecEvents[u].pCall == pCall))
            {
                return &m_vecEvents[u];
            }
        }
        return nullptr;
    }
    const SEvent* WaitForEvent(uint32_t uId, void* pCall = nullptr, int nMs = 30000, size_t uFrom = 0)
    {
        const SEvent* p = nullptr;
        WaitFor(
            [&] {
                Drain();
                p = Find(uId, pCall, uFrom);
                return p != nullptr;
            },
            nMs);
        return p;
    }
    // The SIP stack looks every second whether its last requests are gone: the clock steps a
    // second at a time, four times at most (the guard would end the wait at 4.5 s). fnTurn, when
    // given, runs at each look (a main loop's turn).
    bool WaitForFinalizedStepping(CTestClock& rClock, const std::function<void()>& fnTurn = nullptr)
    {
        const auto finalized = [&] {
            if (fnTurn)
            {
                fnTurn();
            }
            Drain();
            return m_bFinalized;
        };
        for (int nSecond = 0; nSecond < 4 && !m_bFinalized; ++nSecond)
        {
            WaitFor(finalized, 500);
            rClock.AdvanceMs(1000);
        }
        return WaitFor(finalized, 5000);
    }
    // The call events' names in order, for one call or all.
    std::string Names(void* pCall = nullptr) const
    {
        std::string str;
        for (const SEvent& r : m_vecEvents)
        {
            if (pCall == nullptr || r.pCall == pCall)
            {
                str += std::string(CWireFacade::GetSignalEventName(static_cast<CWireFacade::ESignalID>(r.uId))) + " ";
            }
        }
        return str;
    }
    std::vector<uint32_t> CallIds(void* pCall) const
    {
        std::vector<uint32_t> vec;
        for (const SEvent& r : m_vecEvents)
        {
            if (r.pCall == pCall && r.uId != CWireFacade::eINVITE_FINAL_RESPONSE_RECEIVED)
            {
                vec.push_back(r.uId);
            }
        }
        return vec;
    }
    // The call side's trace lines, which explain a failed run.
    static std::string CallLines()
    {
        std::string str;
        for (const std::string& r : CTraceLines::Instance().Lines())
        {
            if (r.find("ZezuzDualMode") != std::string::npos || r.find("CZezuzSipCall") != std::string::npos)
            {
                str += r + "\n";
            }
        }
        return str;
    }
    // The 200 to our BYE has left SIPp: let the engine take it and release the call's media
    // before the engine stops.
    static void SettleAfterBye() { std::this_thread::sleep_for(std::chrono::milliseconds(300)); }
    // A waited post to the SIP engine, which shares the call manager's thread: what was posted
    // there before (a call placed, and the timer its handler arms) has been handled on return.
    void WaitForCallManagerThread()
    {
        ASSERT_NE(nullptr, m_pFacade->GetSipEngine());
        ASSERT_EQ(resS_OK, m_pFacade->GetSipEngine()->PostMessage(true, 0, nullptr));
    }
    std::string Target() const { return "127.0.0.1:" + std::to_string(m_port.GetPort()); }
    // The incoming call from bob ends for the interface and is logged with type 36 (0x24): rang
    // and was never answered.
    void ExpectEndedAndLoggedMissedFromBob(void* pCall)
    {
        ASSERT_TRUE(WaitFor(
            [&] {
                Drain();
                return Find(CWireFacade::eCALL_TERMINATED, pCall) != nullptr ||
                       Find(CWireFacade::eCALL_FAILED, pCall) != nullptr;
            },
            5000))
            << Names();
        // The record is written once the interface has taken its event: keep draining.
        EXPECT_TRUE(WaitFor(
            [&] {
                Drain();
                return CallLog().find("36\t\"sip:bob@127.0.0.1:") != std::string::npos;
            },
            5000))
            << CallLog();
    }
    std::string CallLog() const { return ReadFile(m_dir.Path() + "/Call.log"); }
    // bob calls offering the media lines at the connection; a call that rings is answered. Returns
    // the ringing call or null; SIPp has ended.
    void* OfferAndAnswer(CSipp& rCaller, const std::string& rstrName, const char* pszConnection, const char* pszMedia)
    {
        const size_t uBefore = m_vecEvents.size();
        EXPECT_TRUE(rCaller.Start(
            m_dir.Path() + "/" + rstrName, "zevcall-uac-offer",
            {{"user", "alice"}, {"caller", "bob"}, {"name", "Bob"}, {"conn", pszConnection}, {"media", pszMedia}},
            Target()));
        const SEvent* pNew = nullptr;
        WaitFor(
            [&] {
                Drain();
                pNew = Find(CWireFacade::eNEW_ENTERPRISE_CALL, nullptr, uBefore);
                return pNew != nullptr || rCaller.Done();
            },
            5000);
        void* pCall = pNew != nullptr ? pNew->pCall : nullptr;
        if (pCall != nullptr)
        {
            m_pFacade->AnswerCall(pCall);
        }
        EXPECT_TRUE(rCaller.Succeeded()) << rCaller.Trace() << CallLines();
        return pCall;
    }
    // Calls bob until his call is up, then carol until she answers.
    void CallBobThenCarol(CSipp& rBob, CSipp& rCarol, void*& rpBob, void*& rpCarol)
    {
        ASSERT_EQ(resS_OK, m_pFacade->MakeCall(("sip:bob@127.0.0.1:" + std::to_string(rBob.m_uPort)).c_str(), "", rpBob,
                                               false, false, false));
        ASSERT_NE(nullptr, WaitForEvent(CWireFacade::eCALL_ESTABLISHED, rpBob)) << Names() << rBob.Trace();
        ASSERT_EQ(resS_OK, m_pFacade->MakeCall(("sip:carol@127.0.0.1:" + std::to_string(rCarol.m_uPort)).c_str(), "",
                                               rpCarol, false, false, false));
        ASSERT_NE(nullptr, WaitForEvent(CWireFacade::eCALL_ANSWERED, rpCarol)) << Names() << rCarol.Trace();
    }

    CTempDir m_dir;
    test_support::CLoopbackPort m_port;
    CKamailioRegistrar m_kamailio;
    CNullSink m_sink;
    CZevClientManager* m_pFacade = nullptr;
    uint16_t m_uLocalPort = 0;
    bool m_bCallWaiting = true;
    // As a fresh settings file has it.
    bool m_bEchoCancellation = true;
    // Before StartEngine: the account offers and takes SRTP.
    bool m_bSrtp = false;
    // Before StartEngine: every codec of the account is switched off.
    bool m_bCodecsOff = false;
    // Before StartEngine: the no-answer limit in seconds (negative: the stored value).
    int64_t m_nNoAnswerLimitS = -1;
    bool m_bFinalized = false;
    std::vector<SEvent> m_vecEvents;
};

TEST(FacadeCallCommands, RefuseWhatCannotBeDone)
{
    CTempDir dir;
    CZevClientManager* pFacade = new CZevClientManager();
    CNullSink sink;
    ASSERT_EQ(resS_OK, pFacade->Initialize("Kavelo-vumo/test", false, dir.Path().c_str(), &sink));
    void* pCall = reinterpret_cast<void*>(1);
    // Nothing is started: no call manager, no audio control.
    EXPECT_EQ(resFE_INVALID_ARGUMENT, pFacade->MakeCall("123", "", pCall, false, true, false));
    EXPECT_EQ(nullptr, pCall);
    EXPECT_EQ(resFE_INVALID_STATE, pFacade->SetAudioRoutingA(ICallAudioControlMgr::eAUDIO_ROUTING_LOUDSPEAKER));
    EXPECT_EQ(resFE_INVALID_STATE, pFacade->TransferCall(nullptr, CString("123")));
    EXPECT_EQ(resFE_INVALID_STATE, pFacade->TransferCall(nullptr, nullptr));
    pFacade->AnswerCall(nullptr);
    pFacade->TerminateCall(nullptr, eCALL_TERMINATED_NORMAL);
    pFacade->MuteMicrophoneA(true);
    EXPECT_FALSE(CZevClientManager::IsSipUri(""));
    EXPECT_FALSE(CZevClientManager::IsSipUri("*0123#"));
    EXPECT_TRUE(CZevClientManager::IsSipUri("12a"));
    EXPECT_TRUE(CZevClientManager::IsSipUri("1@2"));
    // Without an account the dial rules cannot apply: the number is only filtered.
    CString* pstr = pFacade->ValidateAndTransformPhoneNumber("+1 (555) 010-99#", true);
    ASSERT_NE(nullptr, pstr);
    EXPECT_STREQ("+155501099#", pstr->CStr());
    delete pstr;
    pFacade->Finalize();
}

TEST_F(FacadeCallWire, AnOutgoingCallRingsHasEarlyMediaIsAnsweredAndEndedByThePeer)
{
    CSipp sipp;
    ASSERT_TRUE(sipp.Start(m_dir.Path() + "/sipp-out", "zevcall-uas-progress-answer-bye", {{"hold_ms", "1100"}}));
    StartEngine(sipp.m_uPort);
    void* pCall = nullptr;
    // An empty number is refused at once.
    EXPECT_EQ(resFE_INVALID_ARGUMENT, m_pFacade->MakeCall("", "Bob", pCall, false, true, false));
    ASSERT_EQ(resS_OK, m_pFacade->MakeCall("+1 (555) 010-99#", "Bob", pCall, false, true, false));
    ASSERT_NE(nullptr, pCall);
    ASSERT_NE(nullptr, WaitForEvent(CWireFacade::eCALL_TERMINATED, pCall, 15000)) << Names() << sipp.Trace();
    EXPECT_TRUE(sipp.Succeeded()) << sipp.Trace();
    // The dial rules made the user part; "#" travels escaped.
    EXPECT_EQ(1u, sipp.Count("INVITE sip:90055501099%23@127.0.0.1:" + std::to_string(m_port.GetPort()) + " SIP/2.0"))
        << sipp.Trace();
    const std::vector<uint32_t> vecExpected = {CWireFacade::eCALL_PROGRESS, CWireFacade::eCALL_PROGRESS,
                                               CWireFacade::eCALL_ANSWERED, CWireFacade::eCALL_ESTABLISHED,
                                               CWireFacade::eCALL_TERMINATED};
    EXPECT_EQ(vecExpected, CallIds(pCall)) << Names(pCall);
    const SEvent* pFirst = Find(CWireFacade::eCALL_PROGRESS, pCall);
    ASSERT_NE(nullptr, pFirst);
    const SEvent* pSecond = Find(CWireFacade::eCALL_PROGRESS, pCall, static_cast<size_t>(pFirst - &m_vecEvents[0]) + 1);
    ASSERT_NE(nullptr, pSecond);
    EXPECT_EQ(std::vector<bool>{false}, pFirst->vecFlags);
    EXPECT_EQ(std::vector<bool>{true}, pSecond->vecFlags);
    EXPECT_EQ(std::vector<uint32_t>{eSIP_CALL}, pFirst->vecNumbers);
    EXPECT_NE(nullptr, Find(CWireFacade::eINVITE_FINAL_RESPONSE_RECEIVED));
    // The log line: type 33 (0x21), the dialled text, the date, then the duration in seconds.
    // The record is written once the interface has taken its event: keep draining.
    ASSERT_TRUE(WaitFor(
        [&] {
            Drain();
            return CallLog().find("33\t\"+1 (555) 010-99#\"\t") != std::string::npos;
        },
        5000))
        << CallLog();
    std::istringstream line(CallLog().substr(CallLog().find("33\t")));
    std::string astrFields[10];
    for (std::string& rstr : astrFields)
    {
        std::getline(line, rstr, '\t');
    }
    EXPECT_GE(std::stoul(astrFields[8]), 1u) << CallLog();
    EXPECT_EQ("\"Bob\"", astrFields[9]);

    // The handle of the ended call is stale: every command ignores it.
    const size_t uEvents = CallIds(pCall).size();
    m_pFacade->TerminateCall(pCall, eCALL_TERMINATED_NORMAL);
    m_pFacade->AnswerCall(pCall);
    m_pFacade->Hold(pCall);
    m_pFacade->Resume(pCall);
    m_pFacade->SendDTMF(pCall, "1");
    EXPECT_EQ(resS_OK, m_pFacade->TransferCall(pCall, CString("123")));
    EXPECT_EQ(resS_OK, m_pFacade->TransferCall(pCall, pCall));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Drain();
    // Nothing more about that call (the media's own end may still be reported).
    EXPECT_EQ(uEvents, CallIds(pCall).size()) << Names();
    EXPECT_EQ(nullptr, Find(CWireFacade::eCALL_FAILED)) << Names();
}

TEST_F(FacadeCallWire, ACallPlacedDuringANetworkAttemptWaitsFiveSeconds)
{
    CTestClock clock(1000);
    CSipp sipp;
    ASSERT_TRUE(sipp.Start(m_dir.Path() + "/sipp-wait", "zevcall-uas-answer-wait-bye", {}));
    StartEngine(sipp.m_uPort);
    // The access point is connecting again: the controller tells the call manager.
    ASSERT_EQ(resS_OK, m_pFacade->GetNetworkController()->PostMessage(true, 9, nullptr));
    void* pCall = nullptr;
    ASSERT_EQ(resS_OK, m_pFacade->MakeCall("42", "", pCall, false, false, false));
    // The five seconds start when the call manager takes the call: not before it has.
    ASSERT_NO_FATAL_FAILURE(WaitForCallManagerThread());
    ASSERT_TRUE(clock.WaitForTimerDue(clock.GetMs() + 5000));
    clock.AdvanceMs(4900);
    // A timer due by now fires before the next post is handled.
    ASSERT_NO_FATAL_FAILURE(WaitForCallManagerThread());
    EXPECT_EQ(0u, sipp.Count("INVITE sip:")) << sipp.Trace();
    clock.AdvanceMs(100);
    ASSERT_NE(nullptr, WaitForEvent(CWireFacade::eCALL_ANSWERED, pCall)) << Names() << sipp.Trace();
    EXPECT_EQ(1u, sipp.Count("INVITE sip:942@")) << sipp.Trace();
    m_pFacade->TerminateCall(pCall, eCALL_TERMINATED_NORMAL);
    EXPECT_NE(nullptr, WaitForEvent(CWireFacade::eCALL_TERMINATED, pCall)) << Names();
    EXPECT_TRUE(sipp.Succeeded()) << sipp.Trace();
    // The ended dialog's transactions linger for their timers: let them run out.
    test_support::RunOutTransactions(clock);
}

TEST_F(FacadeCallWire, LosingTheNetworkFailsTheCallWith1005)
{
    CTestClock clock(1000);
    CSipp sipp;
    ASSERT_TRUE(sipp.Start(m_dir.Path() + "/sipp-lost", "zevcall-uas-answer-wait-bye", {}));
    StartEngine(sipp.m_uPort);
    void* pCall = nullptr;
    ASSERT_EQ(resS_OK, m_pFacade->MakeCall("42", "", pCall, false, false, false));
    ASSERT_NE(nullptr, WaitForEvent(CWireFacade::eCALL_ANSWERED, pCall)) << Names() << sipp.Trace();
    // The application reports the access point lost.
    m_pFacade->GetIIPhoneReachabilityMgr()->EvUpdateConnectionStateA(2, 0);
    const SEvent* pFailed = WaitForEvent(CWireFacade::eCALL_FAILED, pCall);
    ASSERT_NE(nullptr, pFailed) << Names();
    EXPECT_EQ(std::vector<uint32_t>{1005}, pFailed->vecNumbers);
    EXPECT_EQ(nullptr, Find(CWireFacade::eCALL_TERMINATED, pCall)) << Names(pCall);
    // The call still hangs up: SIPp takes the BYE. Without the network the dialog's
    // transactions end on their timers.
    EXPECT_TRUE(sipp.Succeeded()) << sipp.Trace();
    test_support::RunOutTransactions(clock);
}

TEST_F(FacadeCallWire, AnIncomingCallRingsAndIsLoggedMissedWhenCancelled)
{
    StartEngine(test_support::FreePort(SOCK_DGRAM));
    CSipp caller;
    ASSERT_TRUE(caller.Start(m_dir.Path() + "/sipp-in", "zevcall-uac-ring-cancel",
                             {{"user", "alice"}, {"caller", "bob"}, {"name", "Bob B"}, {"ring_ms", "500"}}, Target()));
    const SEvent* pNew = WaitForEvent(CWireFacade::eNEW_ENTERPRISE_CALL);
    ASSERT_NE(nullptr, pNew) << Names() << caller.Trace();
    EXPECT_NE(nullptr, Find(CWireFacade::eRINGTONE_START));
    ASSERT_EQ(2u, pNew->vecTexts.size());
    EXPECT_EQ("sip:bob@127.0.0.1:" + std::to_string(caller.m_uPort), pNew->vecTexts[0]);
    EXPECT_EQ("Bob B", pNew->vecTexts[1]);
    void* pCall = pNew->pCall;
    EXPECT_TRUE(caller.Succeeded()) << caller.Trace();
    EXPECT_NE(nullptr, WaitForEvent(CWireFacade::eRINGTONE_STOP)) << Names();
    ASSERT_NO_FATAL_FAILURE(ExpectEndedAndLoggedMissedFromBob(pCall));
}

// An incoming call nobody answers rings for the no-answer limit, then is refused 480 and logged
// missed, and the line is free: the next caller rings. With the limit 0 it rings until the
// caller gives up.
TEST_F(FacadeCallWire, AnUnansweredCallIsRefused480AtTheLimitAndTheNextCallerRings)
{
    CTestClock clock(1000);
    m_nNoAnswerLimitS = 5;
    StartEngine(test_support::FreePort(SOCK_DGRAM));
    CSipp caller;
    ASSERT_TRUE(caller.Start(m_dir.Path() + "/sipp-unanswered", "zevcall-uac-unanswered",
                             {{"user", "alice"}, {"caller", "bob"}, {"name", "Bob"}}, Target()));
    const SEvent* pNew = WaitForEvent(CWireFacade::eNEW_ENTERPRISE_CALL);
    ASSERT_NE(nullptr, pNew) << Names() << caller.Trace();
    void* pCall = pNew->pCall;
    // The limit runs from the ring (the 180), which comes right after the event.
    ASSERT_TRUE(WaitFor([&] { return caller.Count("SIP/2.0 180") != 0; }, 5000)) << caller.Trace();
    ASSERT_TRUE(clock.WaitForTimerDue(clock.GetMs() + 5000)) << CallLines();
    clock.AdvanceMs(4900);
    ASSERT_NO_FATAL_FAILURE(WaitForCallManagerThread());
    Drain();
    EXPECT_EQ(0u, caller.Count("SIP/2.0 480")) << caller.Trace();
    EXPECT_EQ(nullptr, Find(CWireFacade::eCALL_TERMINATED, pCall)) << Names();
    clock.AdvanceMs(100);
    EXPECT_TRUE(caller.Succeeded()) << caller.Trace() << CallLines();
    EXPECT_NE(nullptr, WaitForEvent(CWireFacade::eRINGTONE_STOP)) << Names();
    ASSERT_NO_FATAL_FAILURE(ExpectEndedAndLoggedMissedFromBob(pCall));

    const size_t uBefore = m_vecEvents.size();
    CSipp next;
    ASSERT_TRUE(next.Start(m_dir.Path() + "/sipp-next", "zevcall-uac-ring-cancel",
                           {{"user", "alice"}, {"caller", "carol"}, {"name", "Carol"}, {"ring_ms", "300"}}, Target()));
    EXPECT_TRUE(next.Succeeded()) << next.Trace() << CallLines();
    EXPECT_TRUE(WaitFor(
        [&] {
            Drain();
            return Find(CWireFacade::eNEW_ENTERPRISE_CALL, nullptr, uBefore) != nullptr;
        },
        5000))
        << Names();
    test_support::RunOutTransactions(clock);
}

TEST_F(FacadeCallWire, WithTheLimitZeroAnUnansweredCallRingsUntilTheCallerGivesUp)
{
    CTestClock clock(1000);
    m_nNoAnswerLimitS = 0;
    StartEngine(test_support::FreePort(SOCK_DGRAM));
    CSipp caller;
    ASSERT_TRUE(caller.Start(m_dir.Path() + "/sipp-ringing", "zevcall-uac-ring-cancel",
                             {{"user", "alice"}, {"caller", "bob"}, {"name", "Bob"}, {"ring_ms", "1500"}}, Target()));
    ASSERT_NE(nullptr, WaitForEvent(CWireFacade::eNEW_ENTERPRISE_CALL)) << Names() << caller.Trace();
    ASSERT_TRUE(WaitFor([&] { return caller.Count("SIP/2.0 180") != 0; }, 5000)) << caller.Trace();
    // Far beyond the default limit, while SIPp still waits to cancel.
    clock.AdvanceMs(300000);
    EXPECT_TRUE(caller.Succeeded()) << caller.Trace() << CallLines();
    EXPECT_EQ(0u, caller.Count("SIP/2.0 480")) << caller.Trace();
    test_support::RunOutTransactions(clock);
}

// A REFER while the call rings is refused 403 with no subscription left behind; once the caller
// cancels, the line is free at once for the next caller.
TEST_F(FacadeCallWire, AReferWhileRingingIsRefused403AndAfterTheCancelTheNextCallerRings)
{
    StartEngine(test_support::FreePort(SOCK_DGRAM));
    CSipp caller;
    ASSERT_TRUE(caller.Start(m_dir.Path() + "/sipp-refer", "call-uac-ring-refer-cancel", {}, Target()));
    EXPECT_TRUE(caller.Succeeded()) << caller.Trace() << CallLines();
    const SEvent* pNew = WaitForEvent(CWireFacade::eNEW_ENTERPRISE_CALL);
    ASSERT_NE(nullptr, pNew) << Names();
    EXPECT_NE(nullptr, WaitForEvent(CWireFacade::eCALL_TERMINATED, pNew->pCall, 3000)) << Names() << CallLines();
    EXPECT_EQ(0u, caller.Count("NOTIFY sip:")) << caller.Trace();

    const size_t uBefore = m_vecEvents.size();
    CSipp next;
    ASSERT_TRUE(next.Start(m_dir.Path() + "/sipp-after-refer", "zevcall-uac-ring-cancel",
                           {{"user", "alice"}, {"caller", "carol"}, {"name", "Carol"}, {"ring_ms", "300"}}, Target()));
    EXPECT_TRUE(next.Succeeded()) << next.Trace() << CallLines();
    EXPECT_TRUE(WaitFor(
        [&] {
            Drain();
            return Find(CWireFacade::eNEW_ENTERPRISE_CALL, nullptr, uBefore) != nullptr;
        },
        5000))
        << Names();
}

// Requests that name no dialog get 481 (403 for a REFER naming another dialog) and ring nothing.
TEST_F(FacadeCallWire, RequestsNamingNoDialogAreAnswered481AndRingNothing)
{
    StartEngine(test_support::FreePort(SOCK_DGRAM));
    CSipp stray;
    ASSERT_TRUE(stray.Start(m_dir.Path() + "/sipp-stray", "uac-stray-refer-reinvite", {},
                            "127.0.0.1:" + std::to_string(m_uLocalPort)));
    EXPECT_TRUE(stray.Succeeded()) << stray.Trace() << CallLines();
    Drain();
    EXPECT_EQ(nullptr, Find(CWireFacade::eNEW_ENTERPRISE_CALL)) << Names();
}

TEST_F(FacadeCallWire, WithoutAudioInputAnIncomingCallIsDeclined)
{
    StartEngine(test_support::FreePort(SOCK_DGRAM));
    CDarwinCoreAudioSessionHandler::Instance()->ReportAudioInputAvailable(false);
    CSipp caller;
    ASSERT_TRUE(caller.Start(m_dir.Path() + "/sipp-603", "zevcall-uac-refused",
                             {{"user", "alice"}, {"caller", "bob"}, {"name", "Bob"}, {"code", "603"}}, Target()));
    EXPECT_TRUE(caller.Succeeded()) << caller.Trace();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    Drain();
    EXPECT_EQ(nullptr, Find(CWireFacade::eNEW_ENTERPRISE_CALL)) << Names();
    EXPECT_EQ(nullptr, Find(CWireFacade::eCALL_TERMINATED)) << Names();
}

// With every codec of the account switched off, a call is refused 488 before it rings, and still
// listed missed, its record keeping the reason (the 488) for the interface to say why.
TEST_F(FacadeCallWire, ACallToAnAccountWithEveryCodecOffIsRefused488AndLoggedMissedWithTheReason)
{
    m_bCodecsOff = true;
    StartEngine(test_support::FreePort(SOCK_DGRAM));
    CSipp caller;
    ASSERT_TRUE(caller.Start(m_dir.Path() + "/sipp-488", "zevcall-uac-refused",
                             {{"user", "alice"}, {"caller", "bob"}, {"name", "Bob"}, {"code", "488"}}, Target()));
    EXPECT_TRUE(caller.Succeeded()) << caller.Trace();
    // The record is written once the interface has taken its event: keep draining.
    std::string strLine;
    EXPECT_TRUE(WaitFor(
        [&] {
            Drain();
            const std::string strLog = CallLog();
            const size_t uAt = strLog.find("36\t\"sip:bob@127.0.0.1:");
            strLine = uAt == std::string::npos ? std::string() : strLog.substr(uAt, strLog.find('\n', uAt) - uAt);
            return !strLine.empty();
        },
        5000))
        << CallLog() << Names() << CallLines();
    EXPECT_NE(std::string::npos, strLine.find("\"Bob\"\t488\t")) << strLine;
    EXPECT_EQ(nullptr, Find(CWireFacade::eNEW_ENTERPRISE_CALL)) << Names();
    EXPECT_EQ(nullptr, Find(CWireFacade::eRINGTONE_START)) << Names();

    // A stranger calling again at once is refused alike, but not listed again: a flood of such
    // calls neither pushes the user's calls out of the log nor floods the desktop with notices.
    CSipp again;
    ASSERT_TRUE(again.Start(m_dir.Path() + "/sipp-488-again", "zevcall-uac-refused",
                            {{"user", "alice"}, {"caller", "eve"}, {"name", "Eve"}, {"code", "488"}}, Target()));
    EXPECT_TRUE(again.Succeeded()) << again.Trace();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Drain();
    EXPECT_EQ(std::string::npos, CallLog().find("sip:eve@")) << CallLog();
}

// SRTP keyed in a suite nobody here knows.
const char* const kUNKNOWN_SUITE_OFFER = "m=audio [media_port] RTP/SAVP 0\na=rtpmap:0 PCMU/8000\n"
                                         "a=crypto:1 NO_SUCH_SUITE_80 inline:WVNfX19zZW1jdGwgKCkgewkyMjA7fQp9CnVubGVz";

// The SDP body of the 200 SIPp received for its INVITE, or empty.
std::string AnswerToInvite(const std::string& rstrTrace)
{
    for (size_t u = rstrTrace.find("SIP/2.0 200"); u != std::string::npos; u = rstrTrace.find("SIP/2.0 200", u + 1))
    {
        const size_t uEnd = std::min(rstrTrace.find("------", u), rstrTrace.size());
        const std::string strMessage = rstrTrace.substr(u, uEnd - u);
        const size_t uBody = strMessage.find("v=0");
        if (strMessage.find("CSeq: 1 INVITE") != std::string::npos && uBody != std::string::npos)
        {
            return strMessage.substr(uBody);
        }
    }
    return std::string();
}

// An audio line's payload types and what each rtpmap names ("0" -> "PCMU/8000").
struct SAudioFormats
{
    std::vector<std::string> vecTypes;
    std::map<std::string, std::string> mapEncodings;
};

SAudioFormats AudioFormats(const std::string& rstrSdp)
{
    SAudioFormats st;
    std::istringstream in(rstrSdp);
    for (std::string strLine; std::getline(in, strLine);)
    {
        if (!strLine.empty() && strLine.back() == '\r')
        {
            strLine.pop_back();
        }
        std::istringstream words(strLine);
        std::string strFirst, strSecond;
        words >> strFirst >> strSecond;
        if (strFirst == "m=audio")
        {
            std::string strProfile;
            words >> strProfile;
            for (std::string str; words >> str;)
            {
                st.vecTypes.push_back(str);
            }
        }
        else if (strFirst.rfind("a=rtpmap:", 0) == 0)
        {
            st.mapEncodings[strFirst.substr(9)] = strSecond;
        }
    }
    return st;
}

// Offers nothing here can use (SRTP in an unknown suite only, audio to a multicast group, to an
// IPv6 address) are refused 488, not answered 200 with every stream refused. An offer that is
// answered is answered with its own payload types only, under its own numbers: telephone-event
// is left out when the offer lacks it and keeps the offer's number when it differs from ours.
// With SRTP on, an offer in unknown suites only leaves an answer with no key in common: 488, not
// a 200 refusing its only stream.
TEST_F(FacadeCallWire, WithSrtpOnAnOfferOfUnknownSuitesOnlyIsRefused488)
{
    m_bSrtp = true;
    StartEngine(test_support::FreePort(SOCK_DGRAM));
    CSipp caller;
    void* pCall = OfferAndAnswer(caller, "sipp-srtp", "IN IP4 127.0.0.1", kUNKNOWN_SUITE_OFFER);
    EXPECT_EQ(1u, caller.Count("SIP/2.0 488")) << caller.Trace();
    EXPECT_EQ("", AnswerToInvite(caller.Trace())) << caller.Trace();
    if (pCall != nullptr)
    {
        EXPECT_NE(nullptr, WaitForEvent(CWireFacade::eCALL_TERMINATED, pCall)) << Names();
    }
    SettleAfterBye();
}

TEST_F(FacadeCallWire, AnOfferIsRefused488WhenNothingIsUsableElseAnsweredInItsOwnPayloadTypes)
{
    struct SCase
    {
        const char* pszConnection;
        const char* pszMedia;
        bool bRefused;
    };
    const SCase kCASES[] = {
        {"IN IP4 127.0.0.1", kUNKNOWN_SUITE_OFFER, true},
        {"IN IP4 239.1.2.3/16", "m=audio [media_port] RTP/AVP 0\na=rtpmap:0 PCMU/8000", true},
        {"IN IP6 ::1", "m=audio [media_port] RTP/AVP 0\na=rtpmap:0 PCMU/8000", true},
        {"IN IP4 127.0.0.1", "m=audio [media_port] RTP/AVP 0\na=rtpmap:0 PCMU/8000", false},
        {"IN IP4 127.0.0.1",
         "m=audio [media_port] RTP/AVP 0 96\na=rtpmap:0 PCMU/8000\na=rtpmap:96 telephone-event/8000\n"
         "a=fmtp:96 0-15",
         false},
        {"IN IP4 127.0.0.1",
         "m=audio [media_port] RTP/AVP 8 0 117\na=rtpmap:8 PCMA/8000\na=rtpmap:0 PCMU/8000\n"
         "a=rtpmap:117 telephone-event/8000",
         false},
        // Numbers the offer lists without defining them are none of ours.
        {"IN IP4 127.0.0.1", "m=audio [media_port] RTP/AVP 0 1 113 114 115 125\na=rtpmap:0 PCMU/8000", false},
        {"IN IP4 127.0.0.1", "m=audio [media_port] RTP/AVP 96\na=rtpmap:96 PCMU/8000", false},
    };
    StartEngine(test_support::FreePort(SOCK_DGRAM));
    int nCase = 0;
    for (const SCase& c : kCASES)
    {
        SCOPED_TRACE(std::string(c.pszConnection) + " " + c.pszMedia);
        CSipp caller;
        void* pCall = OfferAndAnswer(caller, "sipp-offer" + std::to_string(nCase++), c.pszConnection, c.pszMedia);
        const std::string strAnswer = AnswerToInvite(caller.Trace());
        EXPECT_EQ(c.bRefused ? 1u : 0u, caller.Count("SIP/2.0 488")) << caller.Trace();
        EXPECT_EQ(c.bRefused, strAnswer.empty()) << caller.Trace();
        if (!c.bRefused)
        {
            const SAudioFormats stOffer = AudioFormats(c.pszMedia);
            const SAudioFormats stAnswer = AudioFormats(strAnswer);
            EXPECT_FALSE(stAnswer.vecTypes.empty()) << strAnswer;
            for (const std::string& rstr : stAnswer.vecTypes)
            {
                EXPECT_NE(stOffer.vecTypes.end(), std::find(stOffer.vecTypes.begin(), stOffer.vecTypes.end(), rstr))
                    << rstr << " in\n"
                    << strAnswer;
                if (stAnswer.mapEncodings.count(rstr) != 0)
                {
                    EXPECT_EQ(stOffer.mapEncodings.count(rstr) != 0 ? stOffer.mapEncodings.at(rstr) : "",
                              stAnswer.mapEncodings.at(rstr))
                        << rstr << " in\n"
                        << strAnswer;
                }
            }
        }
        if (pCall != nullptr)
        {
            EXPECT_NE(nullptr, WaitForEvent(CWireFacade::eCALL_TERMINATED, pCall)) << Names();
        }
        SettleAfterBye();
    }
}

// An answer whose audio is at a multicast group or an IPv6 address gives nothing this phone can
// send to: the call ends (ACK, then BYE) without a single packet sent there, nor an assertion.
TEST_F(FacadeCallWire, AnAnswerOfAudioToAGroupOrAnIpV6AddressEndsTheCall)
{
    StartEngine(test_support::FreePort(SOCK_DGRAM));
    int nCase = 0;
    for (const char* pszConnection : {"IN IP6 ::1", "IN IP4 239.1.2.3/16"})
    {
        SCOPED_TRACE(pszConnection);
        CTraceLines::Instance().Clear();
        CSipp sipp;
        ASSERT_TRUE(sipp.Start(m_dir.Path() + "/sipp-answer" + std::to_string(nCase++), "zevcall-uas-answer-sdp",
                               {{"conn", pszConnection}, {"media", "m=audio 9000 RTP/AVP 0\na=rtpmap:0 PCMU/8000"}}));
        void* pCall = nullptr;
        ASSERT_EQ(resS_OK, m_pFacade->MakeCall(("sip:bob@127.0.0.1:" + std::to_string(sipp.m_uPort)).c_str(), "", pCall,
                                               false, false, false));
        EXPECT_TRUE(WaitFor(
            [&] {
                Drain();
                return Find(CWireFacade::eCALL_TERMINATED, pCall) != nullptr ||
                       Find(CWireFacade::eCALL_FAILED, pCall) != nullptr;
            },
            10000))
            << Names() << sipp.Trace();
        EXPECT_TRUE(sipp.Succeeded()) << sipp.Trace() << CallLines();
        EXPECT_FALSE(CTraceLines::Instance().Contains("Assertion Failed")) << CallLines();
        SettleAfterBye();
    }
}

// An answer that keeps no codec of the offer, or refuses the only stream: the call ends (ACK, then
// a BYE giving the reason) and the interface hears of a failure with the cause 488 (the screen's
// "no audio format in common"), not of an answered call that ended.
TEST_F(FacadeCallWire, AnAnswerWithNoCodecOfTheOfferFailsTheCallWith488)
{
    StartEngine(test_support::FreePort(SOCK_DGRAM));
    int nCase = 0;
    for (const char* pszMedia : {"m=audio 9000 RTP/AVP 97\na=rtpmap:97 X-NONE/8000", "m=audio 0 RTP/AVP 0"})
    {
        SCOPED_TRACE(pszMedia);
        CSipp sipp;
        ASSERT_TRUE(sipp.Start(m_dir.Path() + "/sipp-no-codec" + std::to_string(nCase++), "zevcall-uas-answer-sdp",
                               {{"conn", "IN IP4 127.0.0.1"}, {"media", pszMedia}}));
        void* pCall = nullptr;
        ASSERT_EQ(resS_OK, m_pFacade->MakeCall(("sip:bob@127.0.0.1:" + std::to_string(sipp.m_uPort)).c_str(), "", pCall,
                                               false, false, false));
        const SEvent* pFailed = WaitForEvent(CWireFacade::eCALL_FAILED, pCall);
        ASSERT_NE(nullptr, pFailed) << Names() << sipp.Trace();
        EXPECT_EQ(std::vector<uint32_t>{488}, pFailed->vecNumbers);
        EXPECT_EQ(nullptr, Find(CWireFacade::eCALL_ANSWERED, pCall)) << Names(pCall);
        EXPECT_EQ(nullptr, Find(CWireFacade::eCALL_TERMINATED, pCall)) << Names(pCall);
        EXPECT_TRUE(sipp.Succeeded()) << sipp.Trace();
        EXPECT_EQ(1u, sipp.Count("Reason: SIP;cause=488")) << sipp.Trace();
        SettleAfterBye();
    }
}

// What the program sends to a port of the test's: the datagrams as they came.
class CMediaSink
{
public:
    CMediaSink() { m_nFd = test_support::OpenLoopbackUdp(m_uPort); }
    ~CMediaSink()
    {
        if (m_nFd >= 0)
        {
            close(m_nFd);
        }
    }
    // The RTP events read so far with that payload type: their event codes, once per event.
    std::vector<int> Events(uint8_t uPayloadType)
    {
        uint8_t au[1500];
        for (ssize_t n = recv(m_nFd, au, sizeof(au), 0); n > 0; n = recv(m_nFd, au, sizeof(au), 0))
        {
            // Header of 12 bytes, then event, end bit and volume, duration.
            if (n >= 16 && (au[1] & 0x7F) == uPayloadType && (au[13] & 0x80) != 0)
            {
                const uint32_t uStamp = static_cast<uint32_t>(au[4]) << 24 | static_cast<uint32_t>(au[5]) << 16 |
                                        static_cast<uint32_t>(au[6]) << 8 | au[7];
                if (m_vecStamps.empty() || m_vecStamps.back() != uStamp)
                {
                    m_vecStamps.push_back(uStamp);
                    m_vecEvents.push_back(au[12]);
                }
            }
        }
        return m_vecEvents;
    }

    // RTP of PCMU from this port, in sequence, to a port of 127.0.0.1.
    void SendRtp(uint16_t uTo, uint16_t uSeq) const
    {
        uint8_t au[12 + 160] = {
            0x80, 0, static_cast<uint8_t>(uSeq >> 8), static_cast<uint8_t>(uSeq), 0, 0, 0, 0, 0x5A, 0x5A, 0x00, 0x01};
        au[4] = static_cast<uint8_t>(uSeq >> 8);  // the timestamp grows as the sequence does
        memset(au + 12, 0xFF, 160);
        sockaddr_in stTo = {};
        stTo.sin_family = AF_INET;
        stTo.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        stTo.sin_port = htons(uTo);
        sendto(m_nFd, au, sizeof(au), 0, reinterpret_cast<sockaddr*>(&stTo), sizeof(stTo));
    }
    // The payload type of the last RTP datagram come so far, -1 before any.
    int LastPayloadType()
    {
        CountRtp();
        return m_nLastType;
    }
    // How many RTP datagrams have come so far.
    size_t CountRtp()
    {
        uint8_t au[1500];
        for (ssize_t n = recv(m_nFd, au, sizeof(au), MSG_DONTWAIT); n > 0;
             n = recv(m_nFd, au, sizeof(au), MSG_DONTWAIT))
        {
            if (n >= 12 && (au[0] >> 6) == 2)
            {
                ++m_uRtp;
                m_nLastType = au[1] & 0x7F;
            }
        }
        return m_uRtp;
    }

    uint16_t m_uPort = 0;

private:
    int m_nFd = -1;
    size_t m_uRtp = 0;
    int m_nLastType = -1;
    std::vector<uint32_t> m_vecStamps;
    std::vector<int> m_vecEvents;
};

// Sends uCount RTP packets, 20 ms apart, from the sink to the RTP port the program offered in that
// SIPp trace.
void SendRtpToTheOffer(const CMediaSink& rPeer, const std::string& rstrTrace, uint16_t uCount)
{
    const size_t uAudio = rstrTrace.find("m=audio ");
    ASSERT_NE(std::string::npos, uAudio) << rstrTrace;
    const uint16_t uProgramRtp = static_cast<uint16_t>(std::stoul(rstrTrace.substr(uAudio + 8)));
    for (uint16_t uSeq = 1; uSeq <= uCount; ++uSeq)
    {
        rPeer.SendRtp(uProgramRtp, uSeq);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void FacadeCallWire::PlaceAnsweredCall(const char* pszDir, const char* pszConnection, const CMediaSink& rPeer,
                                       const std::string& rstrMedia, CSipp& rSipp, void*& rpCall)
{
    platform::CSimulatedAudioDevice& rDevice = *SoundDevice();
    rDevice.SetMode(platform::CSimulatedAudioDevice::eMODE_PACED);
    rDevice.SetInputSilence();
    StartEngine(test_support::FreePort(SOCK_DGRAM));
    ASSERT_NE(0, rPeer.m_uPort);
    ASSERT_TRUE(
        rSipp.Start(m_dir.Path() + "/" + pszDir, "zevcall-uas-answer-sdp",
                    {{"conn", pszConnection}, {"media", "m=audio " + std::to_string(rPeer.m_uPort) + rstrMedia}}));
    ASSERT_EQ(resS_OK, m_pFacade->MakeCall(("sip:bob@127.0.0.1:" + std::to_string(rSipp.m_uPort)).c_str(), "", rpCall,
                                           false, false, false));
    ASSERT_NE(nullptr, WaitForEvent(CWireFacade::eCALL_ESTABLISHED, rpCall)) << Names() << rSipp.Trace();
}

void FacadeCallWire::EndAnsweredCall(CSipp& rSipp, void* pCall)
{
    m_pFacade->TerminateCall(pCall, eCALL_TERMINATED_NORMAL);
    EXPECT_NE(nullptr, WaitForEvent(CWireFacade::eCALL_TERMINATED, pCall, 15000)) << Names() << rSipp.Trace();
    EXPECT_TRUE(rSipp.Succeeded()) << rSipp.Trace();
    SettleAfterBye();
    SoundDevice()->SetMode(platform::CSimulatedAudioDevice::eMODE_STEP);
}

// The answer's telephone-event number is the one its side expects to receive: keys go as RTP
// events under it, not under the number this side offered.
TEST_F(FacadeCallWire, KeysGoAsRtpEventsUnderTheAnswersPayloadType)
{
    CMediaSink media;
    CSipp sipp;
    void* pCall = nullptr;
    ASSERT_NO_FATAL_FAILURE(PlaceAnsweredCall(
        "sipp-events", "IN IP4 127.0.0.1", media,
        " RTP/AVP 0 101\na=rtpmap:0 PCMU/8000\na=rtpmap:101 telephone-event/8000\na=fmtp:101 0-15", sipp, pCall));
    m_pFacade->SendDTMF(pCall, "5");
    EXPECT_TRUE(WaitFor([&] { return !media.Events(101).empty(); }, 10000)) << CallLines();
    EXPECT_EQ(std::vector<int>{5}, media.Events(101));
    EndAnsweredCall(sipp, pCall);
}

// The callee is behind NAT: its answer names 127.0.0.3, its RTP comes from a port of 127.0.0.1.
// Once its stream has passed the probation the program's RTP goes there, and none went to where
// the answer pointed.
TEST_F(FacadeCallWire, ACalleeBehindNatGetsTheCallsRtpAtItsRealSource)
{
    CMediaSink peer;
    CSipp sipp;
    void* pCall = nullptr;
    ASSERT_NO_FATAL_FAILURE(
        PlaceAnsweredCall("sipp-nat", "IN IP4 127.0.0.3", peer, " RTP/AVP 0\na=rtpmap:0 PCMU/8000", sipp, pCall));
    ASSERT_NO_FATAL_FAILURE(SendRtpToTheOffer(peer, sipp.Trace(), 25));
    EXPECT_TRUE(WaitFor([&] { return peer.CountRtp() >= 10; }, 5000)) << CallLines();
    EndAnsweredCall(sipp, pCall);
}

// The answer gives PCMU, offered as 0, the number 97: the call's RTP goes out as 97.
TEST_F(FacadeCallWire, MediaGoesOutUnderTheNumberTheAnswerGaveItsCodec)
{
    CMediaSink peer;
    CSipp sipp;
    void* pCall = nullptr;
    ASSERT_NO_FATAL_FAILURE(PlaceAnsweredCall("sipp-renumbered", "IN IP4 127.0.0.1", peer,
                                              " RTP/AVP 97\na=rtpmap:97 PCMU/8000", sipp, pCall));
    EXPECT_TRUE(WaitFor([&] { return peer.CountRtp() >= 5; }, 5000)) << CallLines();
    EXPECT_EQ(97, peer.LastPayloadType());
    EndAnsweredCall(sipp, pCall);
}

// Two interfaces: the registrar and the callee on the loopback, the default route through another
// one brought up last (10.88.0.1). The program's offer names the address its signalling leaves
// from, and the callee's RTP sent there reaches the call.
TEST_F(FacadeCallWire, TheOfferNamesTheInterfaceTowardTheNextHopNotTheDefaultRoute)
{
    if (!test_support::InOwnNetworkNamespace())
    {
        int nStatus = -1;
        std::string strOutput;
        if (!test_support::RunInOwnNetworkNamespace(
                "FacadeCallWire.TheOfferNamesTheInterfaceTowardTheNextHopNotTheDefaultRoute", nStatus, strOutput,
                "ip link add v0 type veth peer name v1 && ip addr add 10.88.0.1/24 dev v0 && ip link set v0 up && "
                "ip link set v1 up && ip route add default dev v0"))
        {
            GTEST_SKIP() << "no unprivileged network namespace here (unshare -rn)";
        }
        EXPECT_EQ(0, nStatus) << strOutput;
        EXPECT_NE(std::string::npos, strOutput.find("[       OK ]")) << strOutput;
        return;
    }
    CMediaSink peer;
    CSipp sipp;
    void* pCall = nullptr;
    ASSERT_NO_FATAL_FAILURE(
        PlaceAnsweredCall("sipp-iface", "IN IP4 127.0.0.1", peer, " RTP/AVP 0\na=rtpmap:0 PCMU/8000", sipp, pCall));
    const std::string strTrace = sipp.Trace();
    EXPECT_NE(std::string::npos, strTrace.find("c=IN IP4 127.0.0.1")) << strTrace;
    EXPECT_EQ(std::string::npos, strTrace.find("10.88.0.1")) << strTrace;
    ASSERT_NO_FATAL_FAILURE(SendRtpToTheOffer(peer, strTrace, 10));
    EXPECT_TRUE(WaitFor([&] { return peer.CountRtp() >= 10; }, 5000)) << CallLines();
    EndAnsweredCall(sipp, pCall);
}

// A first call answered and kept, or left ringing; a second caller meanwhile. A ringing call
// gives the next caller what an established one gives: the waiting tone, or busy without call
// waiting.
struct SSecondCall
{
    bool bCallWaiting;
    bool bFirstAnswered;
};

class FacadeSecondCall : public FacadeCallWire, public ::testing::WithParamInterface<SSecondCall>
{};

TEST_P(FacadeSecondCall, RingsWithTheWaitingToneOrIsBusy)
{
    m_bCallWaiting = GetParam().bCallWaiting;
    const bool bAnswered = GetParam().bFirstAnswered;
    StartEngine(test_support::FreePort(SOCK_DGRAM));
    CSipp first;
    if (bAnswered)
    {
        ASSERT_TRUE(first.Start(m_dir.Path() + "/sipp-first", "zevcall-uac-answered",
                                {{"user", "alice"}, {"caller", "bob"}, {"name", "Bob"}, {"hold_ms", "2500"}},
                                Target()));
    }
    else
    {
        ASSERT_TRUE(first.Start(m_dir.Path() + "/sipp-first", "zevcall-uac-ring-cancel",
                                {{"user", "alice"}, {"caller", "bob"}, {"name", "Bob"}, {"ring_ms", "2500"}},
                                Target()));
    }
    const SEvent* pNew = WaitForEvent(CWireFacade::eNEW_ENTERPRISE_CALL);
    ASSERT_NE(nullptr, pNew) << Names() << first.Trace();
    void* pFirst = pNew->pCall;
    if (bAnswered)
    {
        m_pFacade->AnswerCall(pFirst);
        ASSERT_NE(nullptr, WaitForEvent(CWireFacade::eCALL_ESTABLISHED, pFirst)) << Names() << first.Trace();
    }
    const size_t uBefore = m_vecEvents.size();

    CSipp second;
    if (m_bCallWaiting)
    {
        ASSERT_TRUE(second.Start(m_dir.Path() + "/sipp-second", "zevcall-uac-ring-cancel",
                                 {{"user", "alice"}, {"caller", "carol"}, {"name", "Carol"}, {"ring_ms", "300"}},
                                 Target()));
        EXPECT_NE(nullptr, WaitForEvent(CWireFacade::eCALLWAITINGTONE_START)) << Names();
        // The tone is raised just before the call itself, so a drain can fall between them.
        EXPECT_NE(nullptr, WaitForEvent(CWireFacade::eNEW_ENTERPRISE_CALL, nullptr, 30000, uBefore)) << Names();
        EXPECT_TRUE(second.Succeeded()) << second.Trace();
    }
    else
    {
        ASSERT_TRUE(second.Start(m_dir.Path() + "/sipp-second", "zevcall-uac-refused",
                                 {{"user", "alice"}, {"caller", "carol"}, {"name", "Carol"}, {"code", "486"}},
                                 Target()));
        EXPECT_TRUE(second.Succeeded()) << second.Trace();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        Drain();
        // The refused call never reached the interface.
        EXPECT_EQ(nullptr, Find(CWireFacade::eNEW_ENTERPRISE_CALL, nullptr, uBefore)) << Names();
        EXPECT_EQ(nullptr, Find(CWireFacade::eCALL_TERMINATED, nullptr, uBefore)) << Names();
        EXPECT_EQ(nullptr, Find(CWireFacade::eCALLWAITINGTONE_START)) << Names();
    }
    // The first call goes on until its caller hangs up or cancels.
    if (bAnswered)
    {
        EXPECT_NE(nullptr, WaitForEvent(CWireFacade::eCALL_TERMINATED, pFirst)) << Names();
    }
    EXPECT_TRUE(first.Succeeded()) << first.Trace();
}

INSTANTIATE_TEST_SUITE_P(CallWaiting, FacadeSecondCall,
                         ::testing::Values(SSecondCall{true, true}, SSecondCall{false, true}, SSecondCall{true, false},
                                           SSecondCall{false, false}),
                         [](const ::testing::TestParamInfo<SSecondCall>& r) {
                             return std::string(r.param.bCallWaiting ? "On" : "Off") +
                                    (r.param.bFirstAnswered ? "Answered" : "Ringing");
                         });

// An answered call whose peer REFERs it (202, a NOTIFY it never answers) and then hangs up: the
// call ends for the interface at once and the next caller rings as the only call (no waiting
// tone, no 486), with call waiting on or off. The subscription's NOTIFYs finish on their own:
// they run out, or the engine stops while they wait.
struct SAfterRefer
{
    bool bCallWaiting;
    bool bStopWhileNotifying;
};

class FacadeAfterRefer : public FacadeCallWire, public ::testing::WithParamInterface<SAfterRefer>
{};

TEST_P(FacadeAfterRefer, APeerHangingUpWithItsNotifiesUnansweredFreesTheLineAtOnce)
{
    CTestClock clock(1000);
    m_bCallWaiting = GetParam().bCallWaiting;
    StartEngine(test_support::FreePort(SOCK_DGRAM));
    CSipp first;
    ASSERT_TRUE(first.Start(m_dir.Path() + "/sipp-referrer", "zevcall-uac-refer-notify-unanswered",
                            {{"user", "alice"},
                             {"caller", "bob"},
                             {"name", "Bob"},
                             {"target", "sip:mallory@elsewhere.example"},
                             {"hold_ms", "3000"}},
                            Target()));
    const SEvent* pNew = WaitForEvent(CWireFacade::eNEW_ENTERPRISE_CALL);
    ASSERT_NE(nullptr, pNew) << Names() << first.Trace();
    void* pFirst = pNew->pCall;
    m_pFacade->AnswerCall(pFirst);
    // The 200 to the INVITE, then the one to the BYE.
    ASSERT_TRUE(WaitFor([&] { return first.Count("SIP/2.0 200 OK") >= 2; }, 10000)) << first.Trace();
    EXPECT_NE(nullptr, WaitForEvent(CWireFacade::eCALL_TERMINATED, pFirst, 2000)) << Names() << CallLines();

    const size_t uBefore = m_vecEvents.size();
    CSipp next;
    ASSERT_TRUE(next.Start(m_dir.Path() + "/sipp-next", "zevcall-uac-ring-cancel",
                           {{"user", "alice"}, {"caller", "carol"}, {"name", "Carol"}, {"ring_ms", "300"}}, Target()));
    EXPECT_TRUE(next.Succeeded()) << next.Trace() << CallLines();
    EXPECT_TRUE(WaitFor(
        [&] {
            Drain();
            return Find(CWireFacade::eRINGTONE_START, nullptr, uBefore) != nullptr;
        },
        5000))
        << Names();
    EXPECT_EQ(nullptr, Find(CWireFacade::eCALLWAITINGTONE_START, nullptr, uBefore)) << Names();
    EXPECT_TRUE(first.Succeeded()) << first.Trace();
    if (GetParam().bStopWhileNotifying)
    {
        m_pFacade->StopEngineA();
        ASSERT_TRUE(WaitForFinalizedStepping(clock)) << Names();
        const SEvent* pFinalized = Find(CWireFacade::eZUREZADE_ENGINE_FINALIZED);
        ASSERT_NE(nullptr, pFinalized);
        EXPECT_EQ(std::vector<bool>{true}, pFinalized->vecFlags);
        m_pFacade->Finalize();
        m_pFacade = nullptr;
        return;
    }
    // The unanswered NOTIFY times out, and so does the final one behind it.
    test_support::RunOutTransactions(clock);
}

INSTANTIATE_TEST_SUITE_P(CallWaiting, FacadeAfterRefer,
                         ::testing::Values(SAfterRefer{true, false}, SAfterRefer{false, true}),
                         [](const ::testing::TestParamInfo<SAfterRefer>& r) {
                             return std::string(r.param.bCallWaiting ? "On" : "Off") +
                                    (r.param.bStopWhileNotifying ? "StopWhileNotifying" : "NotifiesRunOut");
                         });

TEST_F(FacadeCallWire, OptionsAreAnsweredAndRingNothing)
{
    StartEngine(test_support::FreePort(SOCK_DGRAM));
    CSipp pinger;
    ASSERT_TRUE(pinger.Start(m_dir.Path() + "/sipp-options", "zevcall-uac-options", {{"user", "alice"}},
                             "127.0.0.1:" + std::to_string(m_uLocalPort)));
    EXPECT_TRUE(pinger.Succeeded()) << pinger.Trace() << CallLines();
    Drain();
    EXPECT_EQ(nullptr, Find(CWireFacade::eNEW_ENTERPRISE_CALL)) << Names();
}
// Floods of OPTIONS into the engine from loopback addresses of their own (127.0.1.x), so that
// Kamailio and the callers keep theirs. Each runs in a process of its own (the tests below): the
// heap a flood leaves to the sanitizer's allocator would slow every engine test after it.
class FacadeSipFlood : public FacadeCallWire
{
protected:
    // A caller through Kamailio whose call is answered here as soon as it rings; it hangs up
    // after uHoldMs. The call's handle, or null when it did not ring within nMs.
    void* AnswerCallFrom(CSipp& rCaller, const std::string& rstrCaller, unsigned uHoldMs, int nMs = 10000)
    {
        Drain();
        const size_t uFrom = m_vecEvents.size();
        if (!rCaller.Start(
                m_dir.Path() + "/sipp-" + rstrCaller, "zevcall-uac-answered",
                {{"user", "alice"}, {"caller", rstrCaller}, {"name", rstrCaller}, {"hold_ms", std::to_string(uHoldMs)}},
                Target()))
        {
            return nullptr;
        }
        void* pCall = nullptr;
        WaitFor(
            [&] {
                Drain();
                const SEvent* pNew = Find(CWireFacade::eNEW_ENTERPRISE_CALL, nullptr, uFrom);
                pCall = pNew != nullptr ? pNew->pCall : nullptr;
                return pCall != nullptr || rCaller.Done();
            },
            nMs);
        if (pCall != nullptr)
        {
            m_pFacade->AnswerCall(pCall);
        }
        return pCall;
    }
    // Waits (up to 30 s) for the flood's backlog to be handled, so that the engine's stop does not
    // start behind thousands of queued requests.
    void SettleAfterFlood()
    {
        WaitFor(
            [&] {
                Drain();
                return CSipCoreConfig::ms_pTransactionMgr->GetTransactionCount() <= 2;
            },
            30000);
    }
    // Calls from new callers one after the other while rbFlooding holds, each answered and hung
    // up by its caller; how many were placed (also counted in *puEnded as each ends).
    unsigned CallWhile(const std::atomic<bool>& rbFlooding, std::atomic<unsigned>* puEnded = nullptr)
    {
        unsigned uCalls = 0;
        while (rbFlooding)
        {
            SCOPED_TRACE(uCalls);
            CSipp caller;
            EXPECT_NE(nullptr, AnswerCallFrom(caller, "caller" + std::to_string(++uCalls), 200)) << Names();
            EXPECT_TRUE(caller.Succeeded()) << caller.Trace() << CallLines();
            if (puEnded != nullptr)
            {
                ++*puEnded;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
        return uCalls;
    }
};

// Up to 2,000 OPTIONS a second from 50 addresses for 10 s, while bob's call is up: his BYE, sent
// 2 s into the flood, is answered 200 and his call ends here too; carol then calls, still during
// the flood, and is answered (the only call, not a waiting one); after the flood dave's call rings
// while the flood's kept state lingers. At most 256 requests are awaited at a time (one unanswered
// for a second counts as lost): the program is kept as busy as it can be, and a sanitizer's or a
// busy machine's pace does not decide the calls.
TEST_F(FacadeSipFlood, DISABLED_ACallEndsAndANewOneIsAnsweredThroughAFloodFromManyAddresses)
{
    StartEngine(test_support::FreePort(SOCK_DGRAM));
    CSipp bob;
    void* pBob = AnswerCallFrom(bob, "bob", 2000);
    ASSERT_NE(nullptr, pBob) << Names() << bob.Trace();
    ASSERT_NE(nullptr, WaitForEvent(CWireFacade::eCALL_ESTABLISHED, pBob)) << Names() << bob.Trace();
    test_support::CSipOptionsFlood flood(test_support::CSipOptionsFlood::OwnAddresses(50));
    std::atomic<bool> bFlooding{true};
    std::thread flooding([&] {
        flood.Run(m_uLocalPort, 20000, 10000, 1000, 256);
        bFlooding = false;
    });
    EXPECT_TRUE(bob.Succeeded(15000)) << bob.Trace();
    EXPECT_NE(nullptr, WaitForEvent(CWireFacade::eCALL_TERMINATED, pBob, 5000)) << Names();
    Drain();
    const size_t uBeforeCarol = m_vecEvents.size();
    CSipp carol;
    EXPECT_TRUE(bFlooding) << "carol calls during the flood";
    EXPECT_NE(nullptr, AnswerCallFrom(carol, "carol", 500)) << Names() << carol.Trace();
    EXPECT_TRUE(carol.Succeeded()) << carol.Trace() << CallLines();
    EXPECT_EQ(nullptr, Find(CWireFacade::eCALLWAITINGTONE_START, nullptr, uBeforeCarol)) << Names();
    flooding.join();
    EXPECT_GT(flood.Count(200), 0u) << flood.Summary();
    CSipp dave;
    EXPECT_NE(nullptr, AnswerCallFrom(dave, "dave", 200)) << Names() << dave.Trace();
    EXPECT_TRUE(dave.Succeeded()) << dave.Trace();
    std::printf("%s; refused %u\n", flood.Summary().c_str(), CSipCoreConfig::ms_pTransactionMgr->GetRefusedCount());
}

// Up to 500 OPTIONS a second from 8 addresses, paced by the answers, for 10 s and on until three
// calls have ended: every call placed meanwhile is answered.
TEST_F(FacadeSipFlood, DISABLED_EveryCallIsAnsweredThroughASteadyFloodFromAFewAddresses)
{
    StartEngine(test_support::FreePort(SOCK_DGRAM));
    test_support::CSipOptionsFlood flood(test_support::CSipOptionsFlood::OwnAddresses(8));
    std::atomic<bool> bFlooding{true};
    std::atomic<unsigned> uEnded{0};
    std::thread flooding([&] {
        // In rounds of a second, so that a slow machine, whose calls take longer, still places
        // three through the flood; paced by the answers (at most 64 awaited at a time), so that
        // what is checked is the calls, not whether the machine keeps up with the rate.
        const auto tEnd = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        do
        {
            flood.Run(m_uLocalPort, 500, 1000, 0, 64);
        } while (std::chrono::steady_clock::now() < tEnd || uEnded < 3);
        bFlooding = false;
    });
    const unsigned uCalls = CallWhile(bFlooding, &uEnded);
    flooding.join();
    EXPECT_GE(uCalls, 3u);
    EXPECT_GT(flood.Count(200), 0u) << flood.Summary();
    std::printf("%u calls; %s\n", uCalls, flood.Summary().c_str());
}

// 20,000 OPTIONS from 50 ports of one address, as fast as they go: that address is refused at its
// own bound (503 at most once a second, the rest dropped), calls through Kamailio are answered
// throughout, and once the flood has gone the heap is back within 50 MB of where it was.
TEST_F(FacadeSipFlood, DISABLED_AFloodFromOneAddressIsRefusedAtItsBoundWhileCallsAreAnswered)
{
    StartEngine(test_support::FreePort(SOCK_DGRAM));
    const size_t uBefore = test_support::HeapInUse();
    test_support::CSipOptionsFlood flood({"127.0.1.1"}, 50);
    std::atomic<bool> bFlooding{true};
    const auto tStart = std::chrono::steady_clock::now();
    std::thread flooding([&] {
        flood.Run(m_uLocalPort, 20000, 2000, 1000);
        bFlooding = false;
    });
    const unsigned uCalls = CallWhile(bFlooding);
    flooding.join();
    const double dSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - tStart).count();
    EXPECT_GE(uCalls, 1u);
    EXPECT_GE(flood.Count(503), 1u) << flood.Summary();
    EXPECT_LE(flood.Count(503), dSeconds + 1) << flood.Summary();
    EXPECT_GT(CSipCoreConfig::ms_pTransactionMgr->GetRefusedCount(), flood.Count(503)) << "the rest dropped";
    size_t uAfter = 0;
    EXPECT_TRUE(WaitFor(
        [&] {
            uAfter = test_support::HeapInUse();
            return uAfter < uBefore + (50u << 20);
        },
        10000))
        << "before " << uBefore << ", after " << uAfter;
    EXPECT_LT(flood.PeakHeap(), uBefore + (100u << 20)) << "before " << uBefore;
    std::printf("%u calls; heap before %zu, peak %zu, after %zu; %s\n", uCalls, uBefore, flood.PeakHeap(), uAfter,
                flood.Summary().c_str());
}

// The To tag the phone gave a caller, from the caller's ACK in its SIPp trace; empty when none.
std::string LearntToTag(const std::string& rstrTrace)
{
    const size_t uAck = rstrTrace.find("ACK sip:");
    const size_t uTo = uAck == std::string::npos ? uAck : rstrTrace.find("\nTo:", uAck);
    const size_t uTag = uTo == std::string::npos ? uTo : rstrTrace.find("tag=", uTo);
    if (uTag == std::string::npos)
    {
        return std::string();
    }
    const size_t uEnd = rstrTrace.find_first_of(";\r\n", uTag + 4);
    return rstrTrace.substr(uTag + 4, uEnd - uTag - 4);
}

// A stranger calls once and learns the phone's To tag, then floods INVITEs naming it (Call-IDs of
// their own) from 8 addresses, 16,000 over 20 s, while bob's call is up: bob's BYE is answered 200
// and his call ends here too; carol calls during the flood and dave after it, both answered. What
// is checked is the calls, not how many of the flood's requests a slow machine answers.
TEST_F(FacadeSipFlood, DISABLED_AFloodNamingALearntToTagCostsNoCall)
{
    StartEngine(test_support::FreePort(SOCK_DGRAM));
    CSipp stranger;
    ASSERT_NE(nullptr, AnswerCallFrom(stranger, "stranger", 200)) << Names() << stranger.Trace();
    ASSERT_TRUE(stranger.Succeeded()) << stranger.Trace();
    const std::string strTag = LearntToTag(stranger.Trace());
    ASSERT_FALSE(strTag.empty()) << stranger.Trace();
    CSipp bob;
    void* pBob = AnswerCallFrom(bob, "bob", 4000);
    ASSERT_NE(nullptr, pBob) << Names() << bob.Trace();
    ASSERT_NE(nullptr, WaitForEvent(CWireFacade::eCALL_ESTABLISHED, pBob)) << Names() << bob.Trace();
    test_support::CSipOptionsFlood flood(test_support::CSipOptionsFlood::OwnAddresses(8));
    flood.SetRequest(test_support::CSipOptionsFlood::eINVITE_UNKNOWN_DIALOG);
    flood.SetToTag(strTag);
    std::atomic<bool> bFlooding{true};
    std::thread flooding([&] {
        flood.Run(m_uLocalPort, 16000, 20000, 1000);
        bFlooding = false;
    });
    EXPECT_TRUE(bob.Succeeded(30000)) << bob.Trace();
    EXPECT_NE(nullptr, WaitForEvent(CWireFacade::eCALL_TERMINATED, pBob, 10000)) << Names();
    CSipp carol;
    EXPECT_TRUE(bFlooding) << "carol calls during the flood";
    EXPECT_NE(nullptr, AnswerCallFrom(carol, "carol", 300)) << Names() << carol.Trace();
    EXPECT_TRUE(carol.Succeeded(30000)) << carol.Trace() << CallLines();
    flooding.join();
    CSipp dave;
    EXPECT_NE(nullptr, AnswerCallFrom(dave, "dave", 200)) << Names() << dave.Trace();
    EXPECT_TRUE(dave.Succeeded()) << dave.Trace();
    std::printf("learnt tag %s; %s; refused %u\n", strTag.c_str(), flood.Summary().c_str(),
                CSipCoreConfig::ms_pTransactionMgr->GetRefusedCount());
    SettleAfterFlood();
}

// INVITEs forged from the registrar's address (127.0.0.1, where Kamailio and the callers are too;
// ports of their own), 8,000 over 20 s, while bob's call through
// the registrar is up: his BYE (from that address) is answered 200 and his call ends here; carol's
// call through the registrar during the flood is answered.
TEST_F(FacadeSipFlood, DISABLED_AFloodForgedFromTheRegistrarsAddressCostsNoCall)
{
    StartEngine(test_support::FreePort(SOCK_DGRAM));
    CSipp bob;
    void* pBob = AnswerCallFrom(bob, "bob", 4000);
    ASSERT_NE(nullptr, pBob) << Names() << bob.Trace();
    ASSERT_NE(nullptr, WaitForEvent(CWireFacade::eCALL_ESTABLISHED, pBob)) << Names() << bob.Trace();
    test_support::CSipOptionsFlood flood({"127.0.0.1"}, 8);
    flood.SetRequest(test_support::CSipOptionsFlood::eINVITE_UNKNOWN_DIALOG);
    std::atomic<bool> bFlooding{true};
    std::thread flooding([&] {
        flood.Run(m_uLocalPort, 8000, 20000, 1000);
        bFlooding = false;
    });
    EXPECT_TRUE(bob.Succeeded(30000)) << bob.Trace();
    EXPECT_NE(nullptr, WaitForEvent(CWireFacade::eCALL_TERMINATED, pBob, 10000)) << Names();
    CSipp carol;
    EXPECT_TRUE(bFlooding) << "carol calls during the flood";
    EXPECT_NE(nullptr, AnswerCallFrom(carol, "carol", 300)) << Names() << carol.Trace();
    EXPECT_TRUE(carol.Succeeded(30000)) << carol.Trace() << CallLines();
    flooding.join();
    std::printf("%s; refused %u\n", flood.Summary().c_str(), CSipCoreConfig::ms_pTransactionMgr->GetRefusedCount());
    SettleAfterFlood();
}

namespace
{
void RunFloodInItsOwnProcess(const char* pszTest)
{
    int nStatus = -1;
    const std::string strOutput = test_support::OwnTestsOutput(std::string("FacadeSipFlood.") + pszTest, &nStatus);
    if (nStatus == 0 && strOutput.find("[  SKIPPED ] 1 test") != std::string::npos)
    {
        GTEST_SKIP() << strOutput;
    }
    EXPECT_EQ(0, nStatus) << strOutput;
    EXPECT_NE(std::string::npos, strOutput.find("[  PASSED  ] 1 test.")) << strOutput;
}
}  // namespace

TEST(FacadeSipFloodProcess, ACallEndsAndANewOneIsAnsweredThroughAFloodFromManyAddresses)
{
    RunFloodInItsOwnProcess("DISABLED_ACallEndsAndANewOneIsAnsweredThroughAFloodFromManyAddresses");
}

TEST(FacadeSipFloodProcess, EveryCallIsAnsweredThroughASteadyFloodFromAFewAddresses)
{
    RunFloodInItsOwnProcess("DISABLED_EveryCallIsAnsweredThroughASteadyFloodFromAFewAddresses");
}

TEST(FacadeSipFloodProcess, AFloodFromOneAddressIsRefusedAtItsBoundWhileCallsAreAnswered)
{
    RunFloodInItsOwnProcess("DISABLED_AFloodFromOneAddressIsRefusedAtItsBoundWhileCallsAreAnswered");
}

TEST(FacadeSipFloodProcess, AFloodNamingALearntToTagCostsNoCall)
{
    RunFloodInItsOwnProcess("DISABLED_AFloodNamingALearntToTagCostsNoCall");
}

TEST(FacadeSipFloodProcess, AFloodForgedFromTheRegistrarsAddressCostsNoCall)
{
    RunFloodInItsOwnProcess("DISABLED_AFloodForgedFromTheRegistrarsAddressCostsNoCall");
}

TEST_F(FacadeCallWire, AnAttendedTransferFailingWith480IsRetriedTheOtherWayOnce)
{
    CSipp bob;
    ASSERT_TRUE(
        bob.Start(m_dir.Path() + "/sipp-bob", "zevcall-uas-refer-result", {{"frag", "480 Temporarily Unavailable"}}));
    CSipp carol;
    ASSERT_TRUE(carol.Start(m_dir.Path() + "/sipp-carol", "zevcall-uas-refer-result", {{"frag", "200 OK"}}));
    StartEngine(test_support::FreePort(SOCK_DGRAM));
    void* pBob = nullptr;
    void* pCarol = nullptr;
    ASSERT_NO_FATAL_FAILURE(CallBobThenCarol(bob, carol, pBob, pCarol));

    // Bob is asked to replace his call by the one with Carol; his NOTIFY says 480, so Carol is
    // asked the other way round, and accepts.
    EXPECT_EQ(resS_OK, m_pFacade->TransferCall(pBob, pCarol));
    const SEvent* pResult = WaitForEvent(CWireFacade::eTRANSFEROR_TRANSFER_RESULT, nullptr, 15000);
    ASSERT_NE(nullptr, pResult) << Names() << bob.Trace() << carol.Trace();
    EXPECT_EQ(pCarol, pResult->pCall);
    EXPECT_EQ(std::vector<uint32_t>{eTRANSFER_RESULT_SUCCEEDED}, pResult->vecNumbers);
    EXPECT_EQ(1u, carol.Count("REFER sip:")) << carol.Trace();
    EXPECT_EQ(1u, bob.Count("REFER sip:")) << bob.Trace();
    // Both calls end: the transferred one and the one it replaced.
    EXPECT_TRUE(bob.Succeeded()) << bob.Trace();
    EXPECT_TRUE(carol.Succeeded()) << carol.Trace();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    Drain();
    // The first failure never reached the interface.
    size_t uResults = 0;
    for (const SEvent& r : m_vecEvents)
    {
        uResults += r.uId == CWireFacade::eTRANSFEROR_TRANSFER_RESULT ? 1 : 0;
    }
    EXPECT_EQ(1u, uResults) << Names();
    SettleAfterBye();
}
// The transferee accepts the REFER and reports progress but never a final outcome: a minute after
// the REFER the transfer ends as failed, and the call can be transferred again.
TEST_F(FacadeCallWire, ATransferWithoutAFinalReportFailsAfterAMinuteAndMayBeTriedAgain)
{
    CTestClock clock(1000);
    CSipp bob;
    ASSERT_TRUE(bob.Start(m_dir.Path() + "/sipp-bob-nofinal", "zevcall-uas-refer-no-final", {}));
    StartEngine(test_support::FreePort(SOCK_DGRAM));
    void* pBob = nullptr;
    ASSERT_EQ(resS_OK, m_pFacade->MakeCall(("sip:bob@127.0.0.1:" + std::to_string(bob.m_uPort)).c_str(), "", pBob,
                                           false, false, false));
    ASSERT_NE(nullptr, WaitForEvent(CWireFacade::eCALL_ESTABLISHED, pBob)) << Names() << bob.Trace();
    const CString strTarget("sip:carol@127.0.0.1:5999");
    const uint64_t uReferred = clock.GetMs();
    EXPECT_EQ(resS_OK, m_pFacade->TransferCall(pBob, strTarget));
    ASSERT_TRUE(WaitFor([&] { return bob.Count("SIP/2.0 200 OK") >= 2; }, 5000)) << bob.Trace();
    ASSERT_TRUE(clock.WaitForTimerDue(uReferred + 60000)) << CallLines();
    clock.AdvanceMs(uReferred + 59900 - clock.GetMs());
    ASSERT_NO_FATAL_FAILURE(WaitForCallManagerThread());
    Drain();
    EXPECT_EQ(nullptr, Find(CWireFacade::eTRANSFEROR_TRANSFER_RESULT)) << Names();
    clock.AdvanceMs(100);
    const SEvent* pResult = WaitForEvent(CWireFacade::eTRANSFEROR_TRANSFER_RESULT, pBob, 5000);
    ASSERT_NE(nullptr, pResult) << Names() << CallLines();
    EXPECT_EQ(std::vector<uint32_t>{eTRANSFER_RESULT_FAILED}, pResult->vecNumbers);

    // Nothing of the first transfer is left to refuse a second one.
    const size_t uBefore = m_vecEvents.size();
    EXPECT_EQ(resS_OK, m_pFacade->TransferCall(pBob, strTarget));
    EXPECT_TRUE(WaitFor([&] { return bob.Count("REFER sip:") == 2; }, 5000)) << bob.Trace() << CallLines();
    EXPECT_TRUE(WaitFor(
        [&] {
            Drain();
            return Find(CWireFacade::eTRANSFEROR_TRANSFER_RESULT, pBob, uBefore) != nullptr;
        },
        5000))
        << Names();
    m_pFacade->TerminateCall(pBob, eCALL_TERMINATED_NORMAL);
    EXPECT_NE(nullptr, WaitForEvent(CWireFacade::eCALL_TERMINATED, pBob)) << Names();
    EXPECT_TRUE(bob.Succeeded()) << bob.Trace();
    test_support::RunOutTransactions(clock);
}

TEST_F(FacadeCallWire, AThirdCallFailsAndItsHandleIsReported)
{
    CSipp bob;
    ASSERT_TRUE(bob.Start(m_dir.Path() + "/sipp-bob3", "zevcall-uas-answer-wait-bye", {}));
    CSipp carol;
    ASSERT_TRUE(carol.Start(m_dir.Path() + "/sipp-carol3", "zevcall-uas-answer-wait-bye", {}));
    StartEngine(test_support::FreePort(SOCK_DGRAM));
    void* apCalls[3] = {};
    const std::string astrTargets[3] = {"sip:bob@127.0.0.1:" + std::to_string(bob.m_uPort),
                                        "sip:carol@127.0.0.1:" + std::to_string(carol.m_uPort), "sip:dave@127.0.0.1:9"};
    for (int i = 0; i < 2; ++i)
    {
        ASSERT_EQ(resS_OK, m_pFacade->MakeCall(astrTargets[i].c_str(), "", apCalls[i], false, false, false));
        ASSERT_NE(nullptr, WaitForEvent(CWireFacade::eCALL_ANSWERED, apCalls[i])) << Names();
    }
    ASSERT_EQ(resS_OK, m_pFacade->MakeCall(astrTargets[2].c_str(), "", apCalls[2], false, false, false));
    ASSERT_NE(nullptr, apCalls[2]);
    const SEvent* pFailed = WaitForEvent(CWireFacade::eCALL_FAILED, apCalls[2]);
    ASSERT_NE(nullptr, pFailed) << Names();
    // The network found over Wi-Fi set the preference flag: a refused placement reads "no network".
    EXPECT_EQ(std::vector<uint32_t>{1002}, pFailed->vecNumbers);
    for (int i = 0; i < 2; ++i)
    {
        m_pFacade->TerminateCall(apCalls[i], eCALL_TERMINATED_NORMAL);
        EXPECT_NE(nullptr, WaitForEvent(CWireFacade::eCALL_TERMINATED, apCalls[i])) << Names();
    }
    EXPECT_TRUE(bob.Succeeded()) << bob.Trace();
    EXPECT_TRUE(carol.Succeeded()) << carol.Trace();
    SettleAfterBye();
}
// The endpoint holds 4 media sessions and a call gives its own back when its BYE is answered:
// calls hung up one after another find one free each time, because the answer to each BYE
// reaches its call at once (not at a retransmission's answer).
TEST_F(FacadeCallWire, CallsHungUpOneAfterAnotherEachFindAMediaSessionAndGiveItsPacketsBack)
{
    constexpr unsigned uCALLS = 6;
    CSipp sipp;
    sipp.m_uCalls = uCALLS;
    ASSERT_TRUE(sipp.Start(m_dir.Path() + "/sipp-seq", "zevcall-uas-answer-wait-bye", {}));
    StartEngine(test_support::FreePort(SOCK_DGRAM));
    const unsigned uPoolBefore = CMtei::ms_pMtei->GetOutstandingRtpPacketCount();
    const std::string strTarget = "sip:bob@127.0.0.1:" + std::to_string(sipp.m_uPort);
    for (unsigned u = 0; u < uCALLS; ++u)
    {
        void* pCall = nullptr;
        ASSERT_EQ(resS_OK, m_pFacade->MakeCall(strTarget.c_str(), "", pCall, false, false, false)) << u;
        ASSERT_NE(nullptr, WaitForEvent(CWireFacade::eCALL_ANSWERED, pCall)) << u << Names() << sipp.Trace();
        m_pFacade->TerminateCall(pCall, eCALL_TERMINATED_NORMAL);
        ASSERT_NE(nullptr, WaitForEvent(CWireFacade::eCALL_TERMINATED, pCall)) << u << Names();
    }
    EXPECT_EQ(nullptr, Find(CWireFacade::eCALL_FAILED)) << Names();
    EXPECT_TRUE(sipp.Succeeded()) << sipp.Trace();
    SettleAfterBye();
    // Every RTP packet the calls took went back to the media engine's pool.
    EXPECT_TRUE(WaitFor([&] { return CMtei::ms_pMtei->GetOutstandingRtpPacketCount() == uPoolBefore; }, 5000))
        << CMtei::ms_pMtei->GetOutstandingRtpPacketCount() << " out, " << uPoolBefore << " before";
}
TEST_F(FacadeCallWire, AnEndedCallsHandleNamesNoLaterCall)
{
    StartEngine(test_support::FreePort(SOCK_DGRAM));
    CSipp first;
    ASSERT_TRUE(first.Start(m_dir.Path() + "/sipp-handle1", "zevcall-uac-answered",
                            {{"user", "alice"}, {"caller", "bob"}, {"name", "Bob"}, {"hold_ms", "200"}}, Target()));
    const SEvent* pNew = WaitForEvent(CWireFacade::eNEW_ENTERPRISE_CALL);
    ASSERT_NE(nullptr, pNew) << Names() << first.Trace();
    void* pFirst = pNew->pCall;
    m_pFacade->AnswerCall(pFirst);
    ASSERT_NE(nullptr, WaitForEvent(CWireFacade::eCALL_TERMINATED, pFirst)) << Names() << first.Trace();
    EXPECT_TRUE(first.Succeeded()) << first.Trace();
    // The first call's objects are gone: the next incoming call, made on the same thread, may well
    // be placed at the same address.
    SettleAfterBye();
    Drain();
    const size_t uFrom = m_vecEvents.size();
    CSipp second;
    ASSERT_TRUE(second.Start(m_dir.Path() + "/sipp-handle2", "zevcall-uac-ring-cancel",
                             {{"user", "alice"}, {"caller", "carol"}, {"name", "Carol"}, {"ring_ms", "1000"}},
                             Target()));
    const SEvent* pRinging = nullptr;
    ASSERT_TRUE(WaitFor(
        [&] {
            Drain();
            pRinging = Find(CWireFacade::eNEW_ENTERPRISE_CALL, nullptr, uFrom);
            return pRinging != nullptr;
        },
        10000))
        << Names() << second.Trace();
    void* pSecond = pRinging->pCall;
    EXPECT_NE(pFirst, pSecond);
    // A command with the ended call's handle reaches no call: the second rings on until its
    // caller gives up.
    m_pFacade->AnswerCall(pFirst);
    EXPECT_TRUE(second.Succeeded()) << second.Trace();
    Drain();
    EXPECT_EQ(nullptr, Find(CWireFacade::eCALL_ESTABLISHED, pSecond, uFrom)) << Names();
}
TEST_F(FacadeCallWire, StoppingTheEngineHangsUpACallInProgress)
{
    CSipp sipp;
    ASSERT_TRUE(sipp.Start(m_dir.Path() + "/sipp-stop", "zevcall-uas-answer-wait-bye", {}));
    StartEngine(test_support::FreePort(SOCK_DGRAM));
    // Called directly: behind the relay, SIPp's answer to the BYE would go to Kamailio.
    void* pCall = nullptr;
    ASSERT_EQ(resS_OK, m_pFacade->MakeCall(("sip:bob@127.0.0.1:" + std::to_string(sipp.m_uPort)).c_str(), "", pCall,
                                           false, false, false));
    ASSERT_NE(nullptr, WaitForEvent(CWireFacade::eCALL_ANSWERED, pCall)) << Names() << sipp.Trace();
    m_pFacade->StopEngineA();
    ASSERT_TRUE(WaitFor(
        [&] {
            Drain();
            return m_bFinalized;
        },
        10000));
    // Finalized in time, not by the guard: the record's flag is true.
    const SEvent* pFinalized = Find(CWireFacade::eZUREZADE_ENGINE_FINALIZED);
    ASSERT_NE(nullptr, pFinalized);
    EXPECT_EQ(std::vector<bool>{true}, pFinalized->vecFlags);
    EXPECT_TRUE(sipp.Succeeded()) << sipp.Trace();
    m_pFacade->Finalize();
    m_pFacade = nullptr;
}
TEST_F(FacadeCallWire, StoppingTheEngineEndsACallWhoseByeIsNeverAnsweredAndItsMedia)
{
    // The BYE's resends and its timeout wait on this clock: only the stop itself ends the call.
    CTestClock clock(1000);
    CSipp sipp;
    ASSERT_TRUE(sipp.Start(m_dir.Path() + "/sipp-nobye", "zevcall-uas-answer-ignore-bye", {{"hold_ms", "20000"}}));
    StartEngine(test_support::FreePort(SOCK_DGRAM));
    void* pCall = nullptr;
    ASSERT_EQ(resS_OK, m_pFacade->MakeCall(("sip:bob@127.0.0.1:" + std::to_string(sipp.m_uPort)).c_str(), "", pCall,
                                           false, false, false));
    ASSERT_NE(nullptr, WaitForEvent(CWireFacade::eCALL_ANSWERED, pCall)) << Names() << sipp.Trace();
    ASSERT_NE(0, LiveVoiceEngines());
    m_pFacade->StopEngineA();
    ASSERT_TRUE(WaitForFinalizedStepping(clock)) << Names();
    // Completed, not forced by the guard.
    const SEvent* pFinalized = Find(CWireFacade::eZUREZADE_ENGINE_FINALIZED);
    ASSERT_NE(nullptr, pFinalized);
    EXPECT_EQ(std::vector<bool>{true}, pFinalized->vecFlags);
    EXPECT_TRUE(WaitFor([&] { return sipp.Count("BYE sip:") != 0; }, 5000)) << sipp.Trace();
    m_pFacade->Finalize();
    m_pFacade = nullptr;
    // The voice engine went once the call's media had gone; the leak check at exit sees the rest.
    EXPECT_TRUE(WaitFor([] { return LiveVoiceEngines() == 0; }, 5000));
    sipp.Stop();
}
TEST_F(FacadeCallWire, StoppingTheEngineEndsACallAlreadyHungUpWhoseByeIsNeverAnswered)
{
    CTestClock clock(1000);
    CSipp sipp;
    ASSERT_TRUE(sipp.Start(m_dir.Path() + "/sipp-hungup", "zevcall-uas-answer-ignore-bye", {{"hold_ms", "20000"}}));
    StartEngine(test_support::FreePort(SOCK_DGRAM));
    void* pCall = nullptr;
    ASSERT_EQ(resS_OK, m_pFacade->MakeCall(("sip:bob@127.0.0.1:" + std::to_string(sipp.m_uPort)).c_str(), "", pCall,
                                           false, false, false));
    ASSERT_NE(nullptr, WaitForEvent(CWireFacade::eCALL_ANSWERED, pCall)) << Names() << sipp.Trace();
    // Hung up by the user: the interface is done with the call, its BYE still waits.
    m_pFacade->TerminateCall(pCall, eCALL_TERMINATED_NORMAL);
    ASSERT_NE(nullptr, WaitForEvent(CWireFacade::eCALL_TERMINATED, pCall)) << Names();
    ASSERT_TRUE(WaitFor([&] { return sipp.Count("BYE sip:") != 0; }, 5000)) << sipp.Trace();
    // The call's media outlives the media engine's shutdown: the voice engine waits for it.
    m_pFacade->StopEngineA();
    ASSERT_TRUE(WaitForFinalizedStepping(clock)) << Names();
    const SEvent* pFinalized = Find(CWireFacade::eZUREZADE_ENGINE_FINALIZED);
    ASSERT_NE(nullptr, pFinalized);
    EXPECT_EQ(std::vector<bool>{true}, pFinalized->vecFlags);
    m_pFacade->Finalize();
    m_pFacade = nullptr;
    EXPECT_TRUE(WaitFor([] { return LiveVoiceEngines() == 0; }, 5000));
    sipp.Stop();
}
// Keeps a servicing thread busy until let go: whatever has to run there waits as long.
class CThreadHold : public CEventDriven
{
public:
    explicit CThreadHold(IEComUnknown* pThread) { Activate(pThread); }
    bool Hold()
    {
        PostMessage(false, 0, nullptr);
        return WaitFor([&] { return m_bHeld.load(); }, 5000);
    }
    void Let()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_bLet = true;
        }
        m_cvLet.notify_all();
    }
    void EvMessageServiceMgrAwaken(bool bPosterWaits, unsigned uMessage, CMarshaler* pParameters) override
    {
        if (uMessage != 0)
        {
            CEventDriven::EvMessageServiceMgrAwaken(bPosterWaits, uMessage, pParameters);
            return;
        }
        m_bHeld = true;
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cvLet.wait(lock, [&] { return m_bLet; });
    }

private:
    std::atomic<bool> m_bHeld{false};
    std::mutex m_mutex;
    std::condition_variable m_cvLet;
    bool m_bLet = false;
};

// The registrar stops answering (Kamailio stopped) and the stop runs past the engine's 4.5 s
// guard (test clock): the SIP core thread is busy meanwhile. The guard reports the end as forced,
// and the interface finalizes the facade as it then does; the stop goes on afterwards (the SIP
// transport thread busy a little longer still), and its un-REGISTER still finds the SIP trace's
// writer. The facade goes once the client engine has ended, and the engine starts again.
TEST_F(FacadeCallWire, AStopPastTheGuardFreesNothingTheStackStillUses)
{
    CTestClock clock(1000);
    const std::string strSipTrace = m_dir.Path() + "/sip.txt";
    snprintf(g_szAPPLICATION_SIP_TRACE_FILENAME, sizeof(g_szAPPLICATION_SIP_TRACE_FILENAME), "%s", strSipTrace.c_str());
    StartEngine(test_support::FreePort(SOCK_DGRAM));
    ASSERT_EQ(0, kill(-m_kamailio.Group(), SIGSTOP));
    // Kamailio goes on in any case, before it is stopped for good.
    struct SContinued
    {
        pid_t nGroup;
        void Continue()
        {
            if (nGroup > 0)
            {
                kill(-nGroup, SIGCONT);
            }
            nGroup = 0;
        }
        ~SContinued() { Continue(); }
    } continued{m_kamailio.Group()};
    IEComUnknown* pCoreThread = nullptr;
    ASSERT_EQ(resS_OK, m_pFacade->GetNetworkController()->GetServicingThread(&pCoreThread));
    CThreadHold* pCoreHold = new CThreadHold(pCoreThread);
    pCoreThread->ReleaseIfRef();
    CThreadHold* pTransportHold = new CThreadHold(g_pTransportThread);
    ASSERT_TRUE(pCoreHold->Hold());

    // The stop waits 100 ms on the clock for the network interface: it runs beside the clock.
    std::atomic<bool> bStopReturned(false);
    std::thread stopper([&] {
        m_pFacade->StopEngineA();
        bStopReturned = true;
    });
    // Only the guard can end the stop while the core thread is held.
    EXPECT_TRUE(AdvanceUntilFinalized(clock));
    const SEvent* pFinalized = Find(CWireFacade::eZUREZADE_ENGINE_FINALIZED);
    EXPECT_TRUE(pFinalized != nullptr && pFinalized->vecFlags == std::vector<bool>{false}) << Names();
    EXPECT_FALSE(bStopReturned);
    const size_t uUnregistersBefore = test_support::CountOccurrences(ReadFile(strSipTrace), "expires=0");

    // Let go, the stop returns; the transport thread is held in turn before anything reaches it.
    EXPECT_TRUE(pTransportHold->Hold());
    pCoreHold->Let();
    stopper.join();
    pCoreHold->Release();
    EXPECT_FALSE(m_pFacade->WaitForEngineEnd(0));
    CZevClientManager* pFacade = m_pFacade;
    m_pFacade->Finalize();
    m_pFacade = nullptr;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(pFacade, CZevClientManager::Instance()) << "the facade went while the stack still ran";

    pTransportHold->Let();
    pTransportHold->Release();
    EXPECT_TRUE(WaitFor(
        [&] { return test_support::CountOccurrences(ReadFile(strSipTrace), "expires=0") > uUnregistersBefore; }, 5000))
        << ReadFile(strSipTrace);
    // The client engine ends in turn (its stack looks for its last requests once a second), and
    // the facade with it. The clock runs no faster than real time here: the media's threads are
    // given ten seconds of it to end, and a busy machine may need them.
    for (int i = 0; i < 10 && CZevClientManager::Instance() != nullptr; ++i)
    {
        clock.AdvanceMs(1000);
        WaitFor([] { return CZevClientManager::Instance() == nullptr; }, 1000);
    }
    EXPECT_EQ(nullptr, CZevClientManager::Instance());
    g_szAPPLICATION_SIP_TRACE_FILENAME[0] = '\0';

    // Ended for good: the engine starts and registers again.
    m_bFinalized = false;
    m_vecEvents.clear();
    continued.Continue();
    StartEngine(test_support::FreePort(SOCK_DGRAM));
}
// A request context outlives the stop: the stack's shutdown waits for it past the engine's guard
// (test clock), and once it has gone the stack ends by its once-a-second check, on the real clock
// by then. The fixture's stop, as the program's, returns only after that end: the client engine's
// user list the stack reports it to is still there, and the facade has gone.
TEST_F(FacadeCallWire, AStopTheStackEndsByItsTimerAfterTheGuardIsOverWhenTheStopReturns)
{
    {
        CTestClock clock(1000);
        StartEngine(test_support::FreePort(SOCK_DGRAM));
        ISipRequestContext* pContext = nullptr;
        ASSERT_EQ(resS_OK, CreateEComInstance(&CLSID_CSipRequestContext, nullptr, &IID_ISipRequestContext,
                                              reinterpret_cast<void**>(&pContext)));
        const std::unique_ptr<ISipRequestContext, void (*)(ISipRequestContext*)> context(
            pContext, [](ISipRequestContext* p) { p->ReleaseIfRef(); });
        // The stop may wait on the clock: it runs beside it.
        std::thread stopper([&] { m_pFacade->StopEngineA(); });
        // The clock runs until the stop has ended: only the guard can end it while the context is
        // held, and a busy machine may start the guard's timer late on the clock.
        AdvanceUntilFinalized(clock);
        stopper.join();
        const SEvent* pFinalized = Find(CWireFacade::eZUREZADE_ENGINE_FINALIZED);
        ASSERT_TRUE(pFinalized != nullptr && pFinalized->vecFlags == std::vector<bool>{false})
            << "the guard ends the stop first; " << Names();
        EXPECT_FALSE(m_pFacade->WaitForEngineEnd(0)) << "the stack still shuts down";
    }
    EndStop();
    EXPECT_EQ(nullptr, CZevClientManager::Instance());
}

// The engine stopped from the program's main thread, as the program stops it, while a call rings,
// is answered or is being transferred: ending the call, its media waits for that thread's loop.
enum class EStopDuring
{
    eRinging,
    eAnswered,
    eTransferring
};
class FacadeStopOnTheMainThread : public FacadeCallWire, public ::testing::WithParamInterface<EStopDuring>
{
protected:
    // Whether the registrar holds a binding of alice.
    bool AliceBound()
    {
        const std::string strDump = m_dir.Path() + "/ul.txt";
        return system(("kamcmd -s unix:" + m_dir.Path() + "/kamailio/ctl ul.dump > " + strDump + " 2>&1").c_str()) !=
                   0 ||
               ReadFile(strDump).find("sip:alice@") != std::string::npos;
    }
    // This thread becomes the main thread: other threads' audio-session operations wait for it.
    // The engine's time is the test clock's, so that a slow machine cannot run out its guard.
    void StopOnTheMainThread(CTestClock& rClock)
    {
        platform::CMainLoop& rLoop = platform::CMainLoop::Main();
        rLoop.AttachCurrentThread();
        CDarwinCoreAudioSessionHandler* pAudio = CDarwinCoreAudioSessionHandler::Instance();
        pAudio->Initialize();
        // The stop waits on the clock (up to 100 ms for the un-REGISTER): another thread moves it on
        // as real time goes meanwhile, up to 300 ms, so that the clock's steps below stay short of
        // the guard. A stop still blocked after 3 s (real time, far beyond the 0.1 s it takes) is let
        // go by that thread taking the main thread's place: the test then fails rather than hangs.
        const uint64_t uStopMs = rClock.GetMs();
        std::atomic<bool> bReturned(false);
        bool bRescued = false;
        std::thread rescuer([&] {
            const auto tEnd = std::chrono::steady_clock::now() + std::chrono::seconds(3);
            while (!bReturned && std::chrono::steady_clock::now() < tEnd)
            {
                if (rClock.GetMs() < uStopMs + 300)
                {
                    rClock.AdvanceMs(1);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            bRescued = !bReturned;
            if (bRescued)
            {
                rLoop.AttachCurrentThread();
            }
            while (!bReturned)
            {
                rLoop.RunOnce(10);
            }
        });
        m_pFacade->StopEngineA();
        bReturned = true;
        rescuer.join();
        rLoop.AttachCurrentThread();
        EXPECT_FALSE(bRescued) << "the stop waited for the main loop it held";
        // The goodbyes answered while the engine's clock stands (however long this machine takes:
        // a bound for a hang only); then the clock steps towards the guard.
        EXPECT_TRUE(WaitFor(
            [&] {
                rLoop.RunOnce(0);
                Drain();
                return m_bFinalized || !AliceBound();
            },
            60000));
        EXPECT_TRUE(WaitForFinalizedStepping(rClock, [&] { rLoop.RunOnce(0); })) << Names();
        EXPECT_LT(rClock.GetMs() - uStopMs, uint64_t{CWireFacade::uSHUTDOWN_GUARD_MS});
        pAudio->Finalize();
    }
};

TEST_P(FacadeStopOnTheMainThread, EndsTheCallAndUnregistersInTime)
{
    CTestClock clock(1000);
    CSipp peer;
    StartEngine(test_support::FreePort(SOCK_DGRAM));
    if (GetParam() == EStopDuring::eTransferring)
    {
        ASSERT_TRUE(peer.Start(m_dir.Path() + "/sipp-transferee", "zevcall-uas-refer-trying", {}));
        void* pCall = nullptr;
        ASSERT_EQ(resS_OK, m_pFacade->MakeCall(("sip:bob@127.0.0.1:" + std::to_string(peer.m_uPort)).c_str(), "", pCall,
                                               false, false, false));
        ASSERT_NE(nullptr, WaitForEvent(CWireFacade::eCALL_ESTABLISHED, pCall)) << Names() << peer.Trace();
        EXPECT_EQ(resS_OK, m_pFacade->TransferCall(pCall, CString("carol")));
        // The NOTIFY "100 Trying" sent and answered.
        ASSERT_TRUE(WaitFor([&] { return peer.Count("CSeq: 1 NOTIFY") >= 2; }, 10000)) << peer.Trace();
    }
    else
    {
        ASSERT_TRUE(peer.Start(m_dir.Path() + "/sipp-caller", "zevcall-uac-answered",
                               {{"user", "alice"}, {"caller", "bob"}, {"name", "Bob"}, {"hold_ms", "30000"}},
                               Target()));
        const SEvent* pNew = WaitForEvent(CWireFacade::eNEW_ENTERPRISE_CALL);
        ASSERT_NE(nullptr, pNew) << Names() << peer.Trace();
        if (GetParam() == EStopDuring::eAnswered)
        {
            m_pFacade->AnswerCall(pNew->pCall);
            ASSERT_NE(nullptr, WaitForEvent(CWireFacade::eCALL_ESTABLISHED, pNew->pCall)) << Names() << peer.Trace();
        }
    }
    StopOnTheMainThread(clock);
    // Completed, not forced by the guard.
    const SEvent* pFinalized = Find(CWireFacade::eZUREZADE_ENGINE_FINALIZED);
    ASSERT_NE(nullptr, pFinalized) << Names();
    EXPECT_EQ(std::vector<bool>{true}, pFinalized->vecFlags);
    m_pFacade->Finalize();
    m_pFacade = nullptr;
    // The registrar took the un-REGISTER: no binding is left.
    EXPECT_FALSE(AliceBound()) << ReadFile(m_dir.Path() + "/ul.txt");
}

std::string StopDuringName(const ::testing::TestParamInfo<EStopDuring>& r)
{
    const char* const apszNames[] = {"Ringing", "Answered", "Transferring"};
    return apszNames[static_cast<int>(r.param)];
}
INSTANTIATE_TEST_SUITE_P(Call, FacadeStopOnTheMainThread,
                         ::testing::Values(EStopDuring::eRinging, EStopDuring::eAnswered, EStopDuring::eTransferring),
                         StopDuringName);

TEST_F(FacadeCallWire, StoppingTheEngineEndsACallCancelledWhoseInviteIsNeverAnswered)
{
    // The cancelled INVITE would wait 32 s for its final response on this clock: only the stop
    // itself ends it.
    CTestClock clock(1000);
    CSipp sipp;
    ASSERT_TRUE(sipp.Start(m_dir.Path() + "/sipp-no487", "zevcall-uas-ring-ignore-cancel", {{"hold_ms", "20000"}}));
    StartEngine(test_support::FreePort(SOCK_DGRAM));
    void* pCall = nullptr;
    ASSERT_EQ(resS_OK, m_pFacade->MakeCall(("sip:bob@127.0.0.1:" + std::to_string(sipp.m_uPort)).c_str(), "", pCall,
                                           false, false, false));
    ASSERT_NE(nullptr, WaitForEvent(CWireFacade::eCALL_PROGRESS, pCall)) << Names() << sipp.Trace();
    m_pFacade->TerminateCall(pCall, eCALL_TERMINATED_NORMAL);
    ASSERT_TRUE(WaitFor([&] { return sipp.Count("SIP/2.0 200 OK") != 0; }, 5000)) << sipp.Trace();
    m_pFacade->StopEngineA();
    ASSERT_TRUE(WaitForFinalizedStepping(clock)) << Names();
    const SEvent* pFinalized = Find(CWireFacade::eZUREZADE_ENGINE_FINALIZED);
    ASSERT_NE(nullptr, pFinalized);
    EXPECT_EQ(std::vector<bool>{true}, pFinalized->vecFlags);
    m_pFacade->Finalize();
    m_pFacade = nullptr;
    EXPECT_TRUE(WaitFor([] { return LiveVoiceEngines() == 0; }, 5000));
    sipp.Stop();
}
TEST_F(FacadeCallWire, AnAttendedTransferRefusedAsBusyIsNotRetried)
{
    CSipp bob;
    ASSERT_TRUE(bob.Start(m_dir.Path() + "/sipp-bob486", "zevcall-uas-refer-result", {{"frag", "486 Busy Here"}}));
    CSipp carol;
    ASSERT_TRUE(carol.Start(m_dir.Path() + "/sipp-carol486", "zevcall-uas-answer-wait-bye", {}));
    StartEngine(test_support::FreePort(SOCK_DGRAM));
    void* pBob = nullptr;
    void* pCarol = nullptr;
    ASSERT_NO_FATAL_FAILURE(CallBobThenCarol(bob, carol, pBob, pCarol));
    EXPECT_EQ(resS_OK, m_pFacade->TransferCall(pBob, pCarol));
    const SEvent* pResult = WaitForEvent(CWireFacade::eTRANSFEROR_TRANSFER_RESULT, nullptr, 15000);
    ASSERT_NE(nullptr, pResult) << Names() << bob.Trace();
    EXPECT_EQ(pBob, pResult->pCall);
    EXPECT_EQ(std::vector<uint32_t>{eTRANSFER_RESULT_FAILED}, pResult->vecNumbers);
    EXPECT_EQ(0u, carol.Count("REFER sip:")) << carol.Trace();
    for (void* pCall : {pBob, pCarol})
    {
        m_pFacade->TerminateCall(pCall, eCALL_TERMINATED_NORMAL);
        EXPECT_NE(nullptr, WaitForEvent(CWireFacade::eCALL_TERMINATED, pCall)) << Names();
    }
    EXPECT_TRUE(bob.Succeeded()) << bob.Trace();
    EXPECT_TRUE(carol.Succeeded()) << carol.Trace();
    SettleAfterBye();
}

// Calls carry audio: the real voice engine on the simulated sound device, through Kamailio to
// SIPp. The mu-law 1 kHz tone SIPp streams comes out of the loudspeaker; with SIPp echoing the
// media, the microphone's 600 Hz comes back to it.
TEST_F(FacadeCallWire, TheCallsAudioReachesTheLoudspeakerAndTheMicrophonesReachesThePeer)
{
    if (system("command -v sox > /dev/null 2>&1") != 0)
    {
        GTEST_SKIP() << "sox is not installed";
    }
    const std::string strTone = m_dir.Path() + "/tone1k.wav";
    ASSERT_EQ(0, system(("sox -n -r 8000 -c 1 -e u-law " + strTone + " synth 30 sine 1000 vol 0.5").c_str()));
    struct SCase
    {
        const char* pszScenario;
        double dMicHz;
        double dHeardHz;
    };
    const SCase kCASES[] = {
        {"zevcall-uas-answer-tone", 0.0, 1000.0},
        {"zevcall-uas-answer-echo", 600.0, 600.0},
    };
    platform::CSimulatedAudioDevice& rDevice = *SoundDevice();
    rDevice.SetMode(platform::CSimulatedAudioDevice::eMODE_PACED);
    // With its echo control on, the engine would rightly take the microphone's tone that SIPp
    // sends back to its loudspeaker for echo and remove it.
    m_bEchoCancellation = false;
    StartEngine(test_support::FreePort(SOCK_DGRAM));
    for (const SCase& c : kCASES)
    {
        SCOPED_TRACE(c.pszScenario);
        CSipp sipp;
        const uint16_t uMedia = test_support::FreeSippMediaPort();
        sipp.m_vecServerArgs = {"-mi", "127.0.0.1", "-mp", std::to_string(uMedia)};
        if (c.dMicHz > 0)
        {
            sipp.m_vecServerArgs.push_back("-rtp_echo");
            rDevice.SetInputTone(c.dMicHz, 8000);
        }
        else
        {
            rDevice.SetInputSilence();
        }
        ASSERT_TRUE(sipp.Start(m_dir.Path() + "/" + c.pszScenario, c.pszScenario, {{"tone", strTone}}));
        rDevice.SetOutputBuffer();
        void* pCall = nullptr;
        ASSERT_EQ(resS_OK, m_pFacade->MakeCall(("sip:bob@127.0.0.1:" + std::to_string(sipp.m_uPort)).c_str(), "", pCall,
                                               false, false, false));
        ASSERT_NE(nullptr, WaitForEvent(CWireFacade::eCALL_ANSWERED, pCall)) << Names() << sipp.Trace();
        // Two seconds at the device's 16 kHz once the first second has settled.
        rDevice.TakeOutput();
        std::vector<int16_t> vecHeard;
        EXPECT_TRUE(WaitFor(
            [&] {
                const std::vector<int16_t> vec = rDevice.TakeOutput();
                vecHeard.insert(vecHeard.end(), vec.begin(), vec.end());
                return vecHeard.size() >= 48000;
            },
            20000))
            << vecHeard.size();
        m_pFacade->TerminateCall(pCall, eCALL_TERMINATED_NORMAL);
        ASSERT_NE(nullptr, WaitForEvent(CWireFacade::eCALL_TERMINATED, pCall, 15000)) << Names() << sipp.Trace();
        EXPECT_TRUE(sipp.Succeeded()) << sipp.Trace();
        vecHeard.erase(vecHeard.begin(), vecHeard.begin() + std::min<size_t>(vecHeard.size(), 16000));
        EXPECT_GE(test_support::ToneToRestDb(vecHeard, c.dHeardHz, 16000), 30.0);
    }
    rDevice.SetInputSilence();
    rDevice.SetOutputDiscard();
    rDevice.SetMode(platform::CSimulatedAudioDevice::eMODE_STEP);
}

// On a machine without a sound device the call still connects and its media flows (the engine
// captures silence); the interface hears that there is no microphone.
TEST_F(FacadeCallWire, WithoutASoundDeviceTheCallConnectsAndTheMissingMicrophoneIsReported)
{
    platform::CSimulatedAudioDevice& rDevice = *SoundDevice();
    rDevice.SetUnavailable(true, true);
    StartEngine(test_support::FreePort(SOCK_DGRAM));
    CSipp sipp;
    const uint16_t uMedia = test_support::FreeSippMediaPort();
    sipp.m_vecServerArgs = {"-mi", "127.0.0.1", "-mp", std::to_string(uMedia), "-rtp_echo"};
    ASSERT_TRUE(sipp.Start(m_dir.Path() + "/zevcall-uas-answer-echo", "zevcall-uas-answer-echo", {}));
    void* pCall = nullptr;
    ASSERT_EQ(resS_OK, m_pFacade->MakeCall(("sip:bob@127.0.0.1:" + std::to_string(sipp.m_uPort)).c_str(), "", pCall,
                                           false, false, false));
    EXPECT_NE(nullptr, WaitForEvent(CWireFacade::eCALL_ANSWERED, pCall, 15000)) << Names() << sipp.Trace();
    EXPECT_NE(nullptr, WaitForEvent(CWireFacade::eAUDIO_NO_INPUT_DEVICE_DETECTED, nullptr, 15000)) << Names();
    m_pFacade->TerminateCall(pCall, eCALL_TERMINATED_NORMAL);
    EXPECT_NE(nullptr, WaitForEvent(CWireFacade::eCALL_TERMINATED, pCall, 15000)) << Names() << sipp.Trace();
    EXPECT_TRUE(sipp.Succeeded()) << sipp.Trace();
    rDevice.SetUnavailable(false, false);
}
}  // namespace
