// What the call tests share: the phone engine's call manager (records every event, adopts new
// and forked calls, gives each a media session proxy over a recording engine stand-in), a started
// engine with one account listening on UDP 127.0.0.1, and SIPp runs against it.
#pragma once

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/AssertRecorder.h"
#include "Framework/ECom/EComFactory.h"
#include "Sce/SceCoreComponents/CSceUserConfig.h"
#include "Sce/SceCoreComponents/ISceBasicExtensionControl.h"
#include "Sce/SceCoreComponents/ISceUserConfig.h"
#include "Sce/SceMsp/CMspSession.h"
#include "Sce/SceUaSsp/CUaSspCall.h"
#include "Sce/SceUaSsp/IUaSspCall.h"
#include "Sce/SceUaSsp/IUaSspCallConfig.h"
#include "Sce/SceUaSsp/IUaSspCallEventInfo.h"
#include "Sce/SceUaSsp/IUaSspCallHandler.h"
#include "Sce/SceUaSsp/IUaSspNewCallMgr.h"
#include "Sce/Startup/CMspInitializer.h"
#include "Sce/Startup/CSceUaSspInitializer.h"
#include "SipStack/SipParser/CNameAddr.h"
#include "SipStack/SipParser/CSipUri.h"
#include "SipStack/SipParser/CUriFactory.h"
#include "support/EventLog.h"
#include "support/LoopbackPort.h"
#include "support/MspEngineStandIn.h"
#include "support/SceCallHandlerHook.h"
#include "support/SceEngineHarness.h"
#include "support/SippProcess.h"

namespace call_test
{
inline const std::string g_strScenarios = KV_TEST_DATA "/sip/sipp/";
using sce_test::CSceEngineHarness;

using test_support::UdpPortTaken;

inline bool HaveSipp()
{
    return system("command -v sipp >/dev/null 2>&1") == 0;
}

// A name-addr from text such as "sip:bob@127.0.0.1:5060".
inline CNameAddr NameAddr(const std::string& rstrUri)
{
    CNameAddr addr;
    IUri* pUri = nullptr;
    const char* pc = rstrUri.c_str();
    if (QV_SUCCEEDED(CUriFactory::ParseUri(IUri::eSPECIAL_CHARACTERS_ALLOWED, pc, pUri)) && pUri != nullptr)
    {
        addr.SetUri(pUri, CString());
    }
    return addr;
}

// The media session proxy of one call over a recording engine stand-in; its audio stream accepts
// every offer. With bEngineOnOffer its stream gets the engine only with the first offer it takes:
// until then it has no codec, so the call's INVITE goes without an offer. Lives on the engine core
// thread.
class CMediaSide : public IMspSessionMgr
{
public:
    explicit CMediaSide(uint16_t uRtpPort, bool bEngineOnOffer = false) : m_bEngineOnOffer(bEngineOnOffer)
    {
        m_engine.m_uRtpPort = uRtpPort;
        m_engine.m_bWithSrtp = false;
        IMspSession* pSession = nullptr;
        EXPECT_EQ(resS_OK, CreateEComInstance(&CLSID_CMspSession, nullptr, &IID_IMspSession,
                                              reinterpret_cast<void**>(&pSession)));
        m_pSession = pSession;
        if (m_pSession == nullptr)
        {
            return;
        }
        static_cast<CMspSession*>(pSession)->SetLocalAddress(CSocketAddr("127.0.0.1", 0));
        m_pSession->SetMspSessionManager(this);
        EXPECT_EQ(resS_OK, m_pSession->AddMedia(IMspMedia::eMEDIA_TYPE_AUDIO, &m_pMedia));
        if (m_pMedia != nullptr && !m_bEngineOnOffer)
        {
            m_pMedia->SetMediaEngineSession(&m_engine);
        }
    }
    ~CMediaSide() override
    {
        if (m_pMedia != nullptr)
        {
            m_pMedia->ReleaseIfRef();
        }
        if (m_pSession != nullptr)
        {
            // The phone engine ends its proxy in every case (the call does not after Abort(false)).
            IMspOfferAnswerSession* pOfferAnswer = nullptr;
            m_pSession->QueryIf(&IID_IMspOfferAnswerSession, reinterpret_cast<void**>(&pOfferAnswer));
            if (pOfferAnswer != nullptr)
            {
                pOfferAnswer->TerminateSession();
                pOfferAnswer->ReleaseIfRef();
            }
            m_pSession->SetMspSessionManager(nullptr);
            m_pSession->ReleaseIfRef();
        }
    }
    void EvMediaStatusUpdate(IMspSession* pSession, CVector<IMspMedia*>* pvec) override
    {
        for (unsigned u = 0; u < pvec->GetSize(); ++u)
        {
            IPrivateMspMedia* pMedia = static_cast<IPrivateMspMedia*>((*pvec)[u]);
            if (pMedia->GetMediaStatusEvent() == IMspMedia::eSTATUS_NEW_OR_CHANGED_BY_OFFER)
            {
                if (m_bEngineOnOffer && (*pvec)[u] == m_pMedia)
                {
                    m_bEngineOnOffer = false;
                    pMedia->SetMediaEngineSession(&m_engine);
                }
                pMedia->Accept();
            }
        }
        pSession->MediaStatusUpdateCompleted(pvec);
    }
    void EvAnswerReady(IMspSession*, CVector<IMspMedia*>*) override {}
    void EvMediaResourceReservationComplete(IMspSession*) override {}

    test_support::CEngineSessionStandIn m_engine;
    IMspSession* m_pSession = nullptr;
    IMspMedia* m_pMedia = nullptr;
    bool m_bEngineOnOffer;
};

// The phone engine's call manager: every event as text, in order ("EvProgress(180)",
// "EvTerminated(1)", ...). It keeps a reference on every call it adopts and gives each a proxy
// unless told otherwise. Called on the engine core thread; read with Events() from anywhere.
class CCallRecorder : public IUaSspCallMgr, public IUaSspNewCallMgr, public test_support::CEventLog
{
public:
    ~CCallRecorder() override { EXPECT_TRUE(m_vecpCalls.empty()) << "ReleaseAll was not called"; }

    void EvNewCallObject(IUaSspCall* pCall, ISceUserConfig*, const CSipPacket&) override
    {
        Record("EvNewCallObject");
        Adopt(pCall, m_bAttachMspToNewCalls);
    }
    void EvCalled(IUaSspCall* pCall, const CNameAddr&, const CNameAddr&, IEComUnknown* pEventInfo) override
    {
        IUaSspCallEventInfo* pInfo = nullptr;
        if (pEventInfo != nullptr)
        {
            pEventInfo->QueryIf(&IID_IUaSspCallEventInfo, reinterpret_cast<void**>(&pInfo));
        }
        const bool bOptions = pInfo != nullptr && pInfo->IsOptionsRequest();
        m_bLastAlertInfo = pInfo != nullptr && pInfo->GetAlertInfo() != nullptr;
        if (pInfo != nullptr)
        {
            pInfo->ReleaseIfRef();
        }
        Record(bOptions ? "EvCalled(OPTIONS)" : "EvCalled");
        if (m_fnOnCalled)
        {
            m_fnOnCalled(pCall);
        }
    }
    void EvProgress(IUaSspCall*, uint16_t uStatus, const CString&, const CNameAddr* pContact) override
    {
        Record("EvProgress(" + std::to_string(uStatus) + (pContact != nullptr ? ",contact)" : ")"));
    }
    void EvForkedCall(IUaSspCall*, IUaSspCall* pNewCall) override
    {
        Record("EvForkedCall");
        Adopt(pNewCall, false);
    }
    void EvAnswered(IUaSspCall* pCall) override
    {
        Record("EvAnswered");
        if (m_fnOnAnswered)
        {
            m_fnOnAnswered(pCall);
        }
    }
    void EvFailed(IUaSspCall*, uint16_t uStatus, const CString&, unsigned int uRetryAfterSec) override
    {
        Record("EvFailed(" + std::to_string(uStatus) + "," + std::to_string(uRetryAfterSec) + ")");
    }
    void EvTerminated(IUaSspCall* pCall, ETerminationReason eReason) override
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            ++m_mapTerminated[pCall];
        }
        Record("EvTerminated(" + std::to_string(static_cast<int>(eReason)) + ")");
    }
    // How many times this call reported its end.
    unsigned TerminatedCount(IUaSspCall* pCall) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_mapTerminated.find(pCall);
        return it != m_mapTerminated.end() ? it->second : 0;
    }
    void EvTransfereeTransferRequested(IUaSspCall*, const CNameAddr&) override
    {
        Record("EvTransfereeTransferRequested");
    }
    void EvTransfereeTransferResult(IUaSspCall*, ETransferReport eReport) override
    {
        Record("EvTransfereeTransferResult(" + std::to_string(static_cast<int>(eReport)) + ")");
    }
    void EvTransferorTransferResult(IUaSspCall*, ETransferReport eReport) override
    {
        Record("EvTransferorTransferResult(" + std::to_string(static_cast<int>(eReport)) + ")");
    }

    // A new outgoing call with this manager, the account and (unless bWithMsp is false) a proxy.
    IUaSspCall* NewCall(IEComUnknown* pUserConfig, bool bWithMsp = true)
    {
        IUaSspCall* pCall = nullptr;
        EXPECT_EQ(resS_OK,
                  CreateEComInstance(&CLSID_CUaSspCall, nullptr, &IID_IUaSspCall, reinterpret_cast<void**>(&pCall)));
        if (pCall == nullptr)
        {
            return nullptr;
        }
        if (pUserConfig != nullptr)
        {
            EXPECT_EQ(resS_OK, pCall->SetConfiguration(pUserConfig));
        }
        Adopt(pCall, bWithMsp);
        pCall->ReleaseIfRef();
        return pCall;
    }

    // The proxy side of a call this manager adopted; null when none.
    CMediaSide* MediaOf(IUaSspCall* pCall)
    {
        auto it = m_mapMedia.find(pCall);
        return it != m_mapMedia.end() ? it->second.get() : nullptr;
    }
    IUaSspCall* Call(size_t uIndex) const { return uIndex < m_vecpCalls.size() ? m_vecpCalls[uIndex] : nullptr; }
    size_t CallCount() const { return m_vecpCalls.size(); }

    // On the core thread: drops the calls (the phone engine's release) and their proxies.
    void ReleaseAll()
    {
        for (IUaSspCall* pCall : m_vecpCalls)
        {
            pCall->ReleaseIfRef();
        }
        m_vecpCalls.clear();
        m_mapMedia.clear();
    }

    bool m_bAttachMspToNewCalls = true;
    // The calls' proxies offer nothing until they have taken an offer (CMediaSide).
    bool m_bOfferlessCalls = false;
    uint16_t m_uNextRtpPort = 41000;
    bool m_bLastAlertInfo = false;
    // What the phone engine does on EvCalled and EvAnswered (on the core thread).
    std::function<void(IUaSspCall*)> m_fnOnCalled;
    std::function<void(IUaSspCall*)> m_fnOnAnswered;

private:
    void Adopt(IUaSspCall* pCall, bool bWithMsp)
    {
        pCall->AddIfRef();
        m_vecpCalls.push_back(pCall);
        EXPECT_EQ(resS_OK, pCall->SetManager(this));
        if (bWithMsp)
        {
            auto media = std::make_unique<CMediaSide>(m_uNextRtpPort, m_bOfferlessCalls);
            m_uNextRtpPort = static_cast<uint16_t>(m_uNextRtpPort + 2);
            EXPECT_EQ(resS_OK, pCall->SetMspSession(media->m_pSession));
            m_mapMedia[pCall] = std::move(media);
        }
    }

    mutable std::mutex m_mutex;
    std::vector<IUaSspCall*> m_vecpCalls;
    std::map<IUaSspCall*, std::unique_ptr<CMediaSide>> m_mapMedia;
    std::map<IUaSspCall*, unsigned> m_mapTerminated;
};

// The engine started with the call package, listening on UDP 127.0.0.1, with one account that
// claims every incoming request and the call handler reporting to the recorder.
class CCallTest : public testing::Test
{
protected:
    test_support::CAssertWatch m_assertWatch;
    void SetUp() override
    {
        // The proxy's per-user part registers with the engine core: the engine starts first.
        ASSERT_EQ(resS_OK, CSceUaSspInitializer::Initialize());
        ASSERT_EQ(resS_OK, CMspInitializer::Initialize());
        ASSERT_NO_FATAL_FAILURE(m_engine.SetUp());
        ASSERT_EQ(resS_OK, m_engine.Startup());
        m_uPort = m_engine.ListenUdp();
        ASSERT_NE(0u, m_uPort);
        m_engine.Run([&] {
            ASSERT_EQ(resS_OK, CreateEComInstance(&CLSID_CSceUserConfig, nullptr, &IID_ISceUserConfig,
                                                  reinterpret_cast<void**>(&m_pUserConfig)));
            m_pUserConfig->SetUserAddress(NameAddr("sip:alice@127.0.0.1:" + std::to_string(m_uPort)));
            m_pUserConfig->QueryIf(&IID_IUaSspCallConfig, reinterpret_cast<void**>(&m_pCallConfig));
            m_user.m_res = resS_OK;
            m_user.m_pConfig = m_pUserConfig;
            EXPECT_EQ(resS_OK, m_engine.m_pConfig->RegisterUser(&m_user));
            EXPECT_EQ(resS_OK, test_support::SetCallManager(m_engine.m_pConfig, &m_recorder));
        });
        ASSERT_NE(nullptr, m_pCallConfig);
        m_assertWatch.Start();
    }

    void TearDown() override
    {
        for (const std::unique_ptr<test_support::CSippProcess>& rpSipp : m_vecpSipp)
        {
            rpSipp->Wait();
        }
        m_engine.Run([&] {
            test_support::SetCallManager(m_engine.m_pConfig, nullptr);
            for (size_t u = 0; u < m_recorder.CallCount(); ++u)
            {
                m_recorder.Call(u)->Abort(true);
            }
            m_recorder.ReleaseAll();
            m_engine.m_pConfig->UnregisterUser(&m_user);
            if (m_pCallConfig != nullptr)
            {
                m_pCallConfig->ReleaseIfRef();
            }
            if (m_pUserConfig != nullptr)
            {
                m_pUserConfig->ReleaseIfRef();
            }
        });
        m_engine.TearDown();
        // The folders of the runs that passed go now; the others are kept for a look.
        m_vecpSipp.clear();
        CMspInitializer::Finalize();
        CSceUaSspInitializer::Finalize();
        m_assertWatch.Check();
    }

    // Starts SIPp with the given arguments (scenario, -m, ...) on a free port of its own and
    // waits until it listens; false when it could not start.
    bool StartSipp(const std::string& rstrArgs, const std::string& rstrName, int nTimeoutS = 20)
    {
        // The free port can be taken by another process before SIPp binds it: try a fresh one.
        for (int nAttempt = 0; nAttempt < 3; ++nAttempt)
        {
            m_vecpSipp.push_back(std::make_unique<test_support::CSippProcess>());
            if (m_vecpSipp.back()->Start(rstrArgs, "call-" + rstrName, nTimeoutS))
            {
                m_uSippPort = m_vecpSipp.back()->Port();
                m_strSippDir = m_vecpSipp.back()->Dir();
                return true;
            }
            m_vecpSipp.pop_back();
        }
        return false;
    }
    // Waits for SIPp's end: true when it passed (its folder is then removed at the test's end).
    bool SippPassed(int nSeconds = 30) { return !m_vecpSipp.empty() && m_vecpSipp.back()->Passed(nSeconds); }
    // Where SIPp's media goes (its SDP's port).
    uint16_t SippMediaPort() const { return m_vecpSipp.empty() ? 0 : m_vecpSipp.back()->MediaPort(); }
    // SIPp ended, passed or not.
    bool SippDone() const { return !m_vecpSipp.empty() && m_vecpSipp.back()->Done(); }
    // For a run whose verdict does not matter: its folder goes at the test's end all the same.
    void DiscardSippFolder()
    {
        if (!m_vecpSipp.empty())
        {
            m_vecpSipp.back()->DiscardFolder();
        }
    }
    // SIPp's message trace (what it sent and received), for checks on the wire.
    std::string SippMessages() const { return m_vecpSipp.empty() ? std::string() : m_vecpSipp.back()->Messages(); }
    // The first message of SIPp's log whose start line begins with the text ("SIP/2.0 486",
    // "INVITE "), up to the next log entry; empty when none.
    std::string SippMessage(const std::string& rstrStart, size_t uNth = 0) const
    {
        const std::string strLog = SippMessages();
        size_t uPos = 0;
        for (size_t u = 0; u <= uNth; ++u)
        {
            uPos = strLog.find("\n" + rstrStart, u == 0 ? 0 : uPos + 1);
            if (uPos == std::string::npos)
            {
                return std::string();
            }
        }
        const size_t uEnd = strLog.find("\n-----", uPos);
        return strLog.substr(uPos + 1, uEnd == std::string::npos ? std::string::npos : uEnd - uPos - 1);
    }
    size_t SippMessageCount(const std::string& rstrStart) const
    {
        return m_vecpSipp.empty() ? 0 : m_vecpSipp.back()->MessageCount(rstrStart);
    }
    std::string SippUri(const char* pszUser = "bob") const
    {
        return std::string("sip:") + pszUser + "@127.0.0.1:" + std::to_string(m_uSippPort);
    }

    CSceEngineHarness m_engine;
    CCallRecorder m_recorder;
    sce_test::CScriptedUser m_user;
    ISceUserConfig* m_pUserConfig = nullptr;
    IUaSspCallConfig* m_pCallConfig = nullptr;
    uint16_t m_uPort = 0;
    uint16_t m_uSippPort = 0;
    std::string m_strSippDir;
    // Every SIPp run of the test, the current one last.
    std::vector<std::unique_ptr<test_support::CSippProcess>> m_vecpSipp;
};
}  // namespace call_test
