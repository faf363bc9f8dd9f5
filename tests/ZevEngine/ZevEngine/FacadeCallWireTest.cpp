// Calls through the whole engine, driven as the user interface drives it: the facade registered
// at Kamailio on 127.0.0.1, which relays the calls to and from SIPp. What the interface sees is
// the queue of engine events; what the network sees is SIPp's message trace.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "EngineTestSupport.h"
#include "Framework/Cap/CMarshaler.h"
#include "Framework/Cap/CPool.h"
#include "Framework/Kernel/CTestClock.h"
#include "Rtp/DavuStandIn/CStandInVoiceEngine.h"
#include "SipStack/SipParser/CMessageSummary.h"
#include "SipStack/SipParser/CSipPacket.h"
#include "ZevEngine/Config/CZezuzAccountSettings.h"
#include "ZevEngine/Config/CZezuzSettings.h"
#include "ZevEngine/ZevEngine/CSipNetworkController.h"
#include "ZevEngine/ZevEngine/CZevClientManager.h"
#include "platform/audiosession/CDarwinCoreAudioSessionHandler.h"
#include "support/KamailioRegistrar.h"
#include "support/LoopbackPort.h"

namespace
{
using namespace engine_test;
typedef CZevClientManager CFacade;

class CNullSink : public IUiEvent
{
public:
    void EvApplicationSpecificEvent() override {}
};

// One engine event as the interface takes it: texts copied ("(null)" for none), numbers and
// flags in order.
struct SEvent
{
    uint32_t uId = 0;
    void* pCall = nullptr;
    std::vector<std::string> vecTexts;
    std::vector<uint32_t> vecNumbers;
    std::vector<bool> vecFlags;
};

// SIPp with a scenario of tests/data/sip/sipp, its @key@ placeholders filled in; a server when
// no target is given, else a client calling the target once.
class CSipp
{
public:
    ~CSipp() { Stop(); }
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
                execlp("sipp", "sipp", "-sf", strScenarioPath.c_str(), "-t", "u1", "-i", "127.0.0.1", "-p",
                       strPort.c_str(), "-m", strCalls.c_str(), "-nostdin", "-timeout", "60", "-timeout_error",
                       "-trace_msg", "-trace_err", static_cast<char*>(nullptr));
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
    bool Succeeded(int nMs = 20000)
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

class FacadeCallWire : public ::testing::Test
{
protected:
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
        if (m_pFacade != nullptr)
        {
            m_pFacade->StopEngineA();
            WaitFor(
                [&] {
                    Drain();
                    return m_bFinalized;
                },
                10000);
            EXPECT_TRUE(m_bFinalized);
            m_pFacade->Finalize();
            m_pFacade = nullptr;
        }
        m_kamailio.Stop();
        CDarwinCoreAudioSessionHandler::Instance()->ReportAudioInputAvailable(true);
    }

    // Kamailio relays what is not for a registered user to uRelayPort (a SIPp server), and the
    // engine registers alice there.
    void StartEngine(uint16_t uRelayPort)
    {
        m_kamailio.SetRealm("127.0.0.1");
        m_kamailio.EnableControl();
        m_kamailio.SetRelayPort(uRelayPort);
        ASSERT_TRUE(m_kamailio.Start(m_dir.Path() + "/kamailio", m_port.GetPort()));
        ASSERT_TRUE(WaitFor([&] { return access((m_dir.Path() + "/kamailio/ctl").c_str(), F_OK) == 0; }, 10000));

        m_pFacade = new CZevClientManager();
        ASSERT_EQ(resS_OK, m_pFacade->Initialize("Kavelo-vumo/test", false, m_dir.Path().c_str(), &m_sink));
        CZezuzSettings* pSettings = m_pFacade->GetSettings();
        pSettings->EnableCallWaiting(m_bCallWaiting);
        CZezuzAccountSettings* pAccount = pSettings->AddAndCommitAccount();
        pAccount->SetUsername("alice");
        pAccount->SetPassword(CKamailioRegistrar::ms_pszPassword);
        pAccount->SetRegistrarAddress("127.0.0.1");
        pAccount->SetRegistrarPort(m_port.GetPort());
        m_uLocalPort = test_support::FreePort(SOCK_DGRAM);
        pAccount->SetLocalSipPortRangeStart(m_uLocalPort);
        pAccount->SetLocalSipPortRangeEnd(m_uLocalPort);
        // A range of its own: other tests run on this machine at the same time.
        const uint16_t uRtp = static_cast<uint16_t>(30000 + (getpid() % 1000) * 20);
        pAccount->SetRtpPorts(uRtp, static_cast<uint16_t>(uRtp + 18));
        pAccount->SetDialPrefixToRemove("1");
        pAccount->SetDialPlusAs("00");
        pAccount->SetDialPrefixToPrepend("9");
        pAccount->EnableMwi(false);
        pAccount->Enable(true, true);
        pAccount->Release();
        ASSERT_EQ(resS_OK, m_pFacade->StartEngine(nullptr));
        m_pFacade->GetIIPhoneReachabilityMgr()->EvUpdateConnectionStateA(0, 1);
        ASSERT_TRUE(WaitFor(
            [&] {
                Drain();
                return Has(CFacade::eREGISTRATION_STATUS, 2);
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
            SEvent st;
            p->Extract(&st.uId, sizeof(st.uId));
            const CFacade::EParameter* pe = CFacade::GetSignalParameters(static_cast<CFacade::ESignalID>(st.uId));
            for (; pe != nullptr && *pe != CFacade::ePARAM_END; ++pe)
            {
                if (*pe == CFacade::ePARAM_U32)
                {
                    uint32_t u = 0;
                    p->Extract(&u, sizeof(u));
                    st.vecNumbers.push_back(u);
                    continue;
                }
                if (*pe == CFacade::ePARAM_BOOL)
                {
                    uint8_t u = 0;
                    p->Extract(&u, sizeof(u));
                    st.vecFlags.push_back(u != 0);
                    continue;
                }
                void* pv = nullptr;
                p->Extract(&pv, sizeof(pv));
                switch (*pe)
                {
                case CFacade::ePARAM_HANDLE: st.pCall = pv; break;
                case CFacade::ePARAM_TEXT:
                    st.vecTexts.push_back(pv != nullptr ? static_cast<CString*>(pv)->CStr() : "(null)");
                    delete static_cast<CString*>(pv);
                    break;
                case CFacade::ePARAM_PACKET:
                    if (pv != nullptr)
                    {
                        static_cast<const CSipPacket*>(pv)->Release();
                    }
                    break;
                case CFacade::ePARAM_LOG:
                    if (pv != nullptr)
                    {
                        static_cast<const ISessionLogEntryHandler*>(pv)->UpdateComplete();
                    }
                    break;
                case CFacade::ePARAM_SUMMARY: delete static_cast<CMessageSummary*>(pv); break;
                default: break;
                }
            }
            if (st.uId == CFacade::eZUREZADE_ENGINE_FINALIZED)
            {
                m_bFinalized = true;
            }
            m_vecEvents.push_back(st);
            p->ReleaseSegments();
            CPool<CMarshaler>::Delete(p);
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
    const SEvent* WaitForEvent(uint32_t uId, void* pCall = nullptr, int nMs = 10000)
    {
        const SEvent* p = nullptr;
        WaitFor(
            [&] {
                Drain();
                p = Find(uId, pCall);
                return p != nullptr;
            },
            nMs);
        return p;
    }
    // The SIP stack looks every second whether its last requests are gone: the clock steps a
    // second at a time, four times at most (the guard would end the wait at 4.5 s).
    bool WaitForFinalizedStepping(CTestClock& rClock)
    {
        const auto finalized = [&] {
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
                str += std::string(CFacade::GetSignalEventName(static_cast<CFacade::ESignalID>(r.uId))) + " ";
            }
        }
        return str;
    }
    std::vector<uint32_t> CallIds(void* pCall) const
    {
        std::vector<uint32_t> vec;
        for (const SEvent& r : m_vecEvents)
        {
            if (r.pCall == pCall && r.uId != CFacade::eINVITE_FINAL_RESPONSE_RECEIVED)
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
    std::string Target() const { return "127.0.0.1:" + std::to_string(m_port.GetPort()); }
    std::string CallLog() const { return ReadFile(m_dir.Path() + "/Call.log"); }
    // Calls bob until his call is up, then carol until she answers.
    void CallBobThenCarol(CSipp& rBob, CSipp& rCarol, void*& rpBob, void*& rpCarol)
    {
        ASSERT_EQ(resS_OK, m_pFacade->MakeCall(("sip:bob@127.0.0.1:" + std::to_string(rBob.m_uPort)).c_str(), "", rpBob,
                                               false, false, false));
        ASSERT_NE(nullptr, WaitForEvent(CFacade::eCALL_ESTABLISHED, rpBob)) << Names() << rBob.Trace();
        ASSERT_EQ(resS_OK, m_pFacade->MakeCall(("sip:carol@127.0.0.1:" + std::to_string(rCarol.m_uPort)).c_str(), "",
                                               rpCarol, false, false, false));
        ASSERT_NE(nullptr, WaitForEvent(CFacade::eCALL_ANSWERED, rpCarol)) << Names() << rCarol.Trace();
    }

    CTempDir m_dir;
    test_support::CLoopbackPort m_port;
    CKamailioRegistrar m_kamailio;
    CNullSink m_sink;
    CZevClientManager* m_pFacade = nullptr;
    uint16_t m_uLocalPort = 0;
    bool m_bCallWaiting = true;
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
    ASSERT_NE(nullptr, WaitForEvent(CFacade::eCALL_TERMINATED, pCall, 15000)) << Names() << sipp.Trace();
    EXPECT_TRUE(sipp.Succeeded()) << sipp.Trace();
    // The dial rules made the user part; "#" travels escaped.
    EXPECT_EQ(1u, sipp.Count("INVITE sip:90055501099%23@127.0.0.1:" + std::to_string(m_port.GetPort()) + " SIP/2.0"))
        << sipp.Trace();
    const std::vector<uint32_t> vecExpected = {CFacade::eCALL_PROGRESS, CFacade::eCALL_PROGRESS,
                                               CFacade::eCALL_ANSWERED, CFacade::eCALL_ESTABLISHED,
                                               CFacade::eCALL_TERMINATED};
    EXPECT_EQ(vecExpected, CallIds(pCall)) << Names(pCall);
    const SEvent* pFirst = Find(CFacade::eCALL_PROGRESS, pCall);
    ASSERT_NE(nullptr, pFirst);
    const SEvent* pSecond = Find(CFacade::eCALL_PROGRESS, pCall, static_cast<size_t>(pFirst - &m_vecEvents[0]) + 1);
    ASSERT_NE(nullptr, pSecond);
    EXPECT_EQ(std::vector<bool>{false}, pFirst->vecFlags);
    EXPECT_EQ(std::vector<bool>{true}, pSecond->vecFlags);
    EXPECT_EQ(std::vector<uint32_t>{eSIP_CALL}, pFirst->vecNumbers);
    EXPECT_NE(nullptr, Find(CFacade::eINVITE_FINAL_RESPONSE_RECEIVED));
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
    EXPECT_EQ(nullptr, Find(CFacade::eCALL_FAILED)) << Names();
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
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    clock.AdvanceMs(4900);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(0u, sipp.Count("INVITE sip:")) << sipp.Trace();
    clock.AdvanceMs(100);
    ASSERT_NE(nullptr, WaitForEvent(CFacade::eCALL_ANSWERED, pCall)) << Names() << sipp.Trace();
    EXPECT_EQ(1u, sipp.Count("INVITE sip:942@")) << sipp.Trace();
    m_pFacade->TerminateCall(pCall, eCALL_TERMINATED_NORMAL);
    EXPECT_NE(nullptr, WaitForEvent(CFacade::eCALL_TERMINATED, pCall)) << Names();
    EXPECT_TRUE(sipp.Succeeded()) << sipp.Trace();
    // The ended dialog's transactions linger for their timers: let them run out.
    SettleAfterBye();
    clock.AdvanceMs(40000);
    SettleAfterBye();
}

TEST_F(FacadeCallWire, LosingTheNetworkFailsTheCallWith1005)
{
    CTestClock clock(1000);
    CSipp sipp;
    ASSERT_TRUE(sipp.Start(m_dir.Path() + "/sipp-lost", "zevcall-uas-answer-wait-bye", {}));
    StartEngine(sipp.m_uPort);
    void* pCall = nullptr;
    ASSERT_EQ(resS_OK, m_pFacade->MakeCall("42", "", pCall, false, false, false));
    ASSERT_NE(nullptr, WaitForEvent(CFacade::eCALL_ANSWERED, pCall)) << Names() << sipp.Trace();
    // The application reports the access point lost.
    m_pFacade->GetIIPhoneReachabilityMgr()->EvUpdateConnectionStateA(2, 0);
    const SEvent* pFailed = WaitForEvent(CFacade::eCALL_FAILED, pCall);
    ASSERT_NE(nullptr, pFailed) << Names();
    EXPECT_EQ(std::vector<uint32_t>{1005}, pFailed->vecNumbers);
    EXPECT_EQ(nullptr, Find(CFacade::eCALL_TERMINATED, pCall)) << Names(pCall);
    // The call still hangs up: SIPp takes the BYE. Without the network the dialog's
    // transactions end on their timers.
    EXPECT_TRUE(sipp.Succeeded()) << sipp.Trace();
    SettleAfterBye();
    clock.AdvanceMs(40000);
    SettleAfterBye();
}

TEST_F(FacadeCallWire, AnIncomingCallRingsAndIsLoggedMissedWhenCancelled)
{
    StartEngine(test_support::FreePort(SOCK_DGRAM));
    CSipp caller;
    ASSERT_TRUE(caller.Start(m_dir.Path() + "/sipp-in", "zevcall-uac-ring-cancel",
                             {{"user", "alice"}, {"caller", "bob"}, {"name", "Bob B"}, {"ring_ms", "500"}}, Target()));
    const SEvent* pNew = WaitForEvent(CFacade::eNEW_ENTERPRISE_CALL);
    ASSERT_NE(nullptr, pNew) << Names() << caller.Trace();
    EXPECT_NE(nullptr, Find(CFacade::eRINGTONE_START));
    ASSERT_EQ(2u, pNew->vecTexts.size());
    EXPECT_EQ("sip:bob@127.0.0.1:" + std::to_string(caller.m_uPort), pNew->vecTexts[0]);
    EXPECT_EQ("Bob B", pNew->vecTexts[1]);
    void* pCall = pNew->pCall;
    EXPECT_TRUE(caller.Succeeded()) << caller.Trace();
    EXPECT_NE(nullptr, WaitForEvent(CFacade::eRINGTONE_STOP)) << Names();
    ASSERT_TRUE(WaitFor(
        [&] {
            Drain();
            return Find(CFacade::eCALL_TERMINATED, pCall) != nullptr || Find(CFacade::eCALL_FAILED, pCall) != nullptr;
        },
        5000))
        << Names();
    // Type 36 (0x24): rang and was never answered.
    // The record is written once the interface has taken its event: keep draining.
    EXPECT_TRUE(WaitFor(
        [&] {
            Drain();
            return CallLog().find("36\t\"sip:bob@127.0.0.1:") != std::string::npos;
        },
        5000))
        << CallLog();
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
    EXPECT_EQ(nullptr, Find(CFacade::eNEW_ENTERPRISE_CALL)) << Names();
    EXPECT_EQ(nullptr, Find(CFacade::eCALL_TERMINATED)) << Names();
}

// A first call answered and kept; a second caller meanwhile.
class FacadeSecondCall : public FacadeCallWire, public ::testing::WithParamInterface<bool>
{};

TEST_P(FacadeSecondCall, RingsWithTheWaitingToneOrIsBusy)
{
    m_bCallWaiting = GetParam();
    StartEngine(test_support::FreePort(SOCK_DGRAM));
    CSipp first;
    ASSERT_TRUE(first.Start(m_dir.Path() + "/sipp-first", "zevcall-uac-answered",
                            {{"user", "alice"}, {"caller", "bob"}, {"name", "Bob"}, {"hold_ms", "2500"}}, Target()));
    const SEvent* pNew = WaitForEvent(CFacade::eNEW_ENTERPRISE_CALL);
    ASSERT_NE(nullptr, pNew) << Names() << first.Trace();
    void* pFirst = pNew->pCall;
    m_pFacade->AnswerCall(pFirst);
    ASSERT_NE(nullptr, WaitForEvent(CFacade::eCALL_ESTABLISHED, pFirst)) << Names() << first.Trace();
    const size_t uBefore = m_vecEvents.size();

    CSipp second;
    if (m_bCallWaiting)
    {
        ASSERT_TRUE(second.Start(m_dir.Path() + "/sipp-second", "zevcall-uac-ring-cancel",
                                 {{"user", "alice"}, {"caller", "carol"}, {"name", "Carol"}, {"ring_ms", "300"}},
                                 Target()));
        EXPECT_NE(nullptr, WaitForEvent(CFacade::eCALLWAITINGTONE_START)) << Names();
        const SEvent* pWaiting = WaitForEvent(CFacade::eNEW_ENTERPRISE_CALL, nullptr, 100);
        EXPECT_NE(nullptr, Find(CFacade::eNEW_ENTERPRISE_CALL, nullptr, uBefore)) << Names();
        (void)pWaiting;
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
        EXPECT_EQ(nullptr, Find(CFacade::eNEW_ENTERPRISE_CALL, nullptr, uBefore)) << Names();
        EXPECT_EQ(nullptr, Find(CFacade::eCALL_TERMINATED, nullptr, uBefore)) << Names();
        EXPECT_EQ(nullptr, Find(CFacade::eCALLWAITINGTONE_START)) << Names();
    }
    // The first call goes on until its caller hangs up.
    EXPECT_NE(nullptr, WaitForEvent(CFacade::eCALL_TERMINATED, pFirst)) << Names();
    EXPECT_TRUE(first.Succeeded()) << first.Trace();
}

INSTANTIATE_TEST_SUITE_P(CallWaiting, FacadeSecondCall, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& r) { return r.param ? "On" : "Off"; });

TEST_F(FacadeCallWire, OptionsAreAnsweredAndRingNothing)
{
    StartEngine(test_support::FreePort(SOCK_DGRAM));
    CSipp pinger;
    ASSERT_TRUE(pinger.Start(m_dir.Path() + "/sipp-options", "zevcall-uac-options", {{"user", "alice"}},
                             "127.0.0.1:" + std::to_string(m_uLocalPort)));
    EXPECT_TRUE(pinger.Succeeded()) << pinger.Trace() << CallLines();
    Drain();
    EXPECT_EQ(nullptr, Find(CFacade::eNEW_ENTERPRISE_CALL)) << Names();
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
    const SEvent* pResult = WaitForEvent(CFacade::eTRANSFEROR_TRANSFER_RESULT, nullptr, 15000);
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
        uResults += r.uId == CFacade::eTRANSFEROR_TRANSFER_RESULT ? 1 : 0;
    }
    EXPECT_EQ(1u, uResults) << Names();
    SettleAfterBye();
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
        ASSERT_NE(nullptr, WaitForEvent(CFacade::eCALL_ANSWERED, apCalls[i])) << Names();
    }
    ASSERT_EQ(resS_OK, m_pFacade->MakeCall(astrTargets[2].c_str(), "", apCalls[2], false, false, false));
    ASSERT_NE(nullptr, apCalls[2]);
    const SEvent* pFailed = WaitForEvent(CFacade::eCALL_FAILED, apCalls[2]);
    ASSERT_NE(nullptr, pFailed) << Names();
    // The network found over Wi-Fi set the preference flag: a refused placement reads "no network".
    EXPECT_EQ(std::vector<uint32_t>{1002}, pFailed->vecNumbers);
    for (int i = 0; i < 2; ++i)
    {
        m_pFacade->TerminateCall(apCalls[i], eCALL_TERMINATED_NORMAL);
        EXPECT_NE(nullptr, WaitForEvent(CFacade::eCALL_TERMINATED, apCalls[i])) << Names();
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
        ASSERT_NE(nullptr, WaitForEvent(CFacade::eCALL_ANSWERED, pCall)) << u << Names() << sipp.Trace();
        m_pFacade->TerminateCall(pCall, eCALL_TERMINATED_NORMAL);
        ASSERT_NE(nullptr, WaitForEvent(CFacade::eCALL_TERMINATED, pCall)) << u << Names();
    }
    EXPECT_EQ(nullptr, Find(CFacade::eCALL_FAILED)) << Names();
    EXPECT_TRUE(sipp.Succeeded()) << sipp.Trace();
    SettleAfterBye();
    // Every RTP packet the calls took went back to the media engine's pool.
    EXPECT_TRUE(WaitFor([&] { return CMtei::ms_pMtei->GetOutstandingRtpPacketCount() == uPoolBefore; }, 5000))
        << CMtei::ms_pMtei->GetOutstandingRtpPacketCount() << " out, " << uPoolBefore << " before";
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
    ASSERT_NE(nullptr, WaitForEvent(CFacade::eCALL_ANSWERED, pCall)) << Names() << sipp.Trace();
    m_pFacade->StopEngineA();
    ASSERT_TRUE(WaitFor(
        [&] {
            Drain();
            return m_bFinalized;
        },
        10000));
    // Finalized in time, not by the guard: the record's flag is true.
    const SEvent* pFinalized = Find(CFacade::eZUREZADE_ENGINE_FINALIZED);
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
    ASSERT_NE(nullptr, WaitForEvent(CFacade::eCALL_ANSWERED, pCall)) << Names() << sipp.Trace();
    ASSERT_NE(nullptr, CStandInVoiceEngine::Current());
    m_pFacade->StopEngineA();
    ASSERT_TRUE(WaitForFinalizedStepping(clock)) << Names();
    // Completed, not forced by the guard.
    const SEvent* pFinalized = Find(CFacade::eZUREZADE_ENGINE_FINALIZED);
    ASSERT_NE(nullptr, pFinalized);
    EXPECT_EQ(std::vector<bool>{true}, pFinalized->vecFlags);
    EXPECT_TRUE(WaitFor([&] { return sipp.Count("BYE sip:") != 0; }, 5000)) << sipp.Trace();
    m_pFacade->Finalize();
    m_pFacade = nullptr;
    // The voice engine went once the call's media had gone; the leak check at exit sees the rest.
    EXPECT_TRUE(WaitFor([] { return CStandInVoiceEngine::Current() == nullptr; }, 5000));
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
    ASSERT_NE(nullptr, WaitForEvent(CFacade::eCALL_ANSWERED, pCall)) << Names() << sipp.Trace();
    // Hung up by the user: the interface is done with the call, its BYE still waits.
    m_pFacade->TerminateCall(pCall, eCALL_TERMINATED_NORMAL);
    ASSERT_NE(nullptr, WaitForEvent(CFacade::eCALL_TERMINATED, pCall)) << Names();
    ASSERT_TRUE(WaitFor([&] { return sipp.Count("BYE sip:") != 0; }, 5000)) << sipp.Trace();
    // The call's media outlives the media engine's shutdown: the voice engine waits for it.
    m_pFacade->StopEngineA();
    ASSERT_TRUE(WaitForFinalizedStepping(clock)) << Names();
    const SEvent* pFinalized = Find(CFacade::eZUREZADE_ENGINE_FINALIZED);
    ASSERT_NE(nullptr, pFinalized);
    EXPECT_EQ(std::vector<bool>{true}, pFinalized->vecFlags);
    m_pFacade->Finalize();
    m_pFacade = nullptr;
    EXPECT_TRUE(WaitFor([] { return CStandInVoiceEngine::Current() == nullptr; }, 5000));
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
    const SEvent* pResult = WaitForEvent(CFacade::eTRANSFEROR_TRANSFER_RESULT, nullptr, 15000);
    ASSERT_NE(nullptr, pResult) << Names() << bob.Trace();
    EXPECT_EQ(pBob, pResult->pCall);
    EXPECT_EQ(std::vector<uint32_t>{eTRANSFER_RESULT_FAILED}, pResult->vecNumbers);
    EXPECT_EQ(0u, carol.Count("REFER sip:")) << carol.Trace();
    for (void* pCall : {pBob, pCarol})
    {
        m_pFacade->TerminateCall(pCall, eCALL_TERMINATED_NORMAL);
        EXPECT_NE(nullptr, WaitForEvent(CFacade::eCALL_TERMINATED, pCall)) << Names();
    }
    EXPECT_TRUE(bob.Succeeded()) << bob.Trace();
    EXPECT_TRUE(carol.Succeeded()) << carol.Trace();
    SettleAfterBye();
}
}  // namespace
