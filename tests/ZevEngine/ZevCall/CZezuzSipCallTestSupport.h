// What the SIP call tests share: a started client engine listening on UDP 127.0.0.1 with one
// account, the media engine over the stand-in voice engine (through the call audio control),
// a recording owner of the SIP calls that adopts every incoming call, and SIPp runs against it.
#pragma once

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Framework/ECom/EComFactory.h"
#include "Framework/ServicingThread/CServicingThread.h"
#include "Framework/ServicingThread/IActivationService.h"
#include "Rtp/MteiCommon/CAudioUserConfig.h"
#include "Rtp/MteiContract/ISceUserConfigRegistry.h"
#include "Rtp/MteiDavu/CMteiDavu.h"
#include "Sce/SceCoreComponents/CSceUserConfig.h"
#include "Sce/SceCoreComponents/ISceUserConfig.h"
#include "Sce/SceUaSsp/IUaSspCall.h"
#include "Sce/SceUaSsp/IUaSspCallHandler.h"
#include "Sce/SceUaSsp/IUaSspNewCallMgr.h"
#include "Sce/Startup/CMspInitializer.h"
#include "SipStack/SipParser/CNameAddr.h"
#include "SipStack/SipParser/CSipUri.h"
#include "SipStack/SipParser/CUriFactory.h"
#include "ZevEngine/Config/CZezuzAccountSettings.h"
#include "ZevEngine/Config/CZezuzSettings.h"
#include "ZevEngine/ZevCall/CAudioControl.h"
#include "ZevEngine/ZevCall/CZezuzSipCall.h"
#include "ZevEngine/ZevCall/ICallAudioControlMgr.h"
#include "ZevEngine/ZevCall/IZezuzSipCallMgr.h"
#include "CallTestSupport.h"
#include "support/EventLog.h"
#include "support/LoopbackPort.h"
#include "support/SceCallHandlerHook.h"
#include "support/SceEngineHarness.h"
#include "support/SippProcess.h"

namespace sipcall_test
{
using sce_test::CSceEngineHarness;

// Sets up and takes down everything a SIP call needs to run for real on the loopback address, and
// records what the call reports. The fixture starts the engine, settings and audio control, then
// registers a user and makes CSipCallOwner the call manager. Incoming requests reach the owner
// through EvNewCallObject, outgoing calls through Place and NewOutgoing; both kinds land in the
// same list, and their events become text that tests wait for and compare. Calls are made, driven
// and deleted on the engine core thread through m_engine.Run, so ReleaseAll has to run there
// before the owner is destroyed.
inline bool HaveTool(const char* pszTool)
{
    // The shell's exit status is the answer, 0 when the name can be run; the output is discarded
    // to keep it out of the test log.
    return system((std::string("command -v ") + pszTool + " >/dev/null 2>&1").c_str()) == 0;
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

inline std::string UriText(const CNameAddr& rAddr)
{
    const CSipUri* pUri = rAddr.InternalGetSipUri();
    if (pUri == nullptr)
    {
        return "<none>";
    }
    return std::string(pUri->GetUser().CStr()) + "@" + pUri->GetHostPort().GetHost().CStr();
}

// Stands in as the manager that CAudioControl::Initialize is given. The tests do not look at
// volume or routing, so every report is dropped.
class CAudioMgrStub : public ICallAudioControlMgr
{
public:
    void EvVolumeChanged(unsigned int) override {}
    void EvAudioRoutingChanged(EAudioRouting) override {}
    void EvAudioAccessoryConnected(EAudioRouting) override {}
    void EvAudioAccessoryDisconnected(EAudioRouting) override {}
    void EvMediaEstablishmentInProgress(bool) override {}
    void EvAllMediaStreamsTerminated() override {}
};

// The dual-mode calls' side: every event of the SIP calls as text ("EvProgress(183,early)",
// "EvTerminated", ...); it owns the SIP calls it makes or adopts and deletes them at the end.
// Called on the engine core thread; read from anywhere.
class CSipCallOwner : public IZezuzSipCallMgr, public IUaSspNewCallMgr, public test_support::CEventLog
{
public:
    // Deleting leftover calls here would happen on the test thread and not on the core thread, so
    // a forgotten ReleaseAll is reported as a failure.
    ~CSipCallOwner() override { EXPECT_TRUE(m_vecCalls.empty()) << "ReleaseAll was not called"; }

    // IUaSspNewCallMgr: an OPTIONS gets a SIP call without owner, anything else an adopted one.
    void EvNewCallObject(IUaSspCall* pCall, ISceUserConfig* pUserConfig, const CSipPacket& rRequest) override
    {
        const bool bOptions = strcmp(rRequest.GetRequestLine()->GetMethodToken().CStr(), "OPTIONS") == 0;
        Record(bOptions ? "EvNewCallObject(OPTIONS)" : "EvNewCallObject");
        // A call for OPTIONS stays out of the list, so it changes neither CallCount nor the
        // indexes that tests pass to Call.
        if (bOptions)
        {
            // Deletes itself when the client engine is done.
            new CZezuzSipCall(nullptr, pUserConfig, CZezuzSipCall::eSRTP_NONE, pCall, m_pSettings);
            return;
        }
        // The call is listed before it can report anything, so during its first event the newest
        // call is the last entry. The Replaces test relies on this.
        m_vecCalls.push_back(
            std::make_unique<CZezuzSipCall>(this, pUserConfig, CZezuzSipCall::eSRTP_NONE, pCall, m_pSettings));
    }

    CZezuzSipCall* NewOutgoing(ISceUserConfig* pUserConfig)
    {
        // The stack call is null because there is none yet for an outgoing call; code that reads
        // GetUaSspCall has to allow for null.
        m_vecCalls.push_back(
            std::make_unique<CZezuzSipCall>(this, pUserConfig, CZezuzSipCall::eSRTP_NONE, nullptr, m_pSettings));
        return m_vecCalls.back().get();
    }

    void EvCalled(CZezuzSipCall* pSipCall, const CNameAddr& rFrom, const CNameAddr&) override
    {
        // Recorded before the hook runs, so whatever the hook sets off appears after this event in
        // the log.
        Record("EvCalled(" + UriText(rFrom) + ")");
        if (m_fnOnCalled)
        {
            m_fnOnCalled(pSipCall);
        }
    }
    void EvReInvited(CZezuzSipCall*) override { Record("EvReInvited"); }
    void EvProgress(CZezuzSipCall*, uint16_t uStatusCode, bool bEarlyMedia) override
    {
        // Status 183 with early media gives "EvProgress(183,early)", status 180 without it
        // "EvProgress(180)".
        Record("EvProgress(" + std::to_string(uStatusCode) + (bEarlyMedia ? ",early)" : ")"));
    }
    void EvAnswered(CZezuzSipCall* pSipCall) override
    {
        Record("EvAnswered");
        if (m_fnOnAnswered)
        {
            m_fnOnAnswered(pSipCall);
        }
    }
    void EvFailed(CZezuzSipCall*) override { Record("EvFailed"); }
    void EvTerminated(CZezuzSipCall*) override { Record("EvTerminated"); }
    void EvReplaces(IUaSspCall* pReplaced, const CNameAddr& rFrom, const CNameAddr& rTo) override
    {
        Record("EvReplaces(" + UriText(rFrom) + ")");
        if (m_fnOnReplaces)
        {
            m_fnOnReplaces(pReplaced, rFrom, rTo);
        }
    }
    void EvMediaDirectionUpdate(CZezuzSipCall*, EMediaTransportMode eMode) override
    {
        // The mode is written as its number, so expected texts such as "EvMediaDirectionUpdate(4)"
        // depend on the order of the enumeration.
        Record("EvMediaDirectionUpdate(" + std::to_string(static_cast<int>(eMode)) + ")");
    }
    void EvRemotePartyUpdate(const CNameAddr& rParty) override
    {
        Record("EvRemotePartyUpdate(" + UriText(rParty) + ")");
    }
    void EvTransfereeTransferResult(ETransferResult eResult) override
    {
        Record("EvTransfereeTransferResult(" + std::to_string(static_cast<int>(eResult)) + ")");
    }
    void EvTransferorTransferResult(ETransferResult eResult, uint16_t uStatusCode) override
    {
        // Result and status in one text: a transfer that fails with 486 reads
        // "EvTransferorTransferResult(2,486)".
        Record("EvTransferorTransferResult(" + std::to_string(static_cast<int>(eResult)) + "," +
               std::to_string(uStatusCode) + ")");
    }

    // Indexes follow the order of creation, incoming and outgoing together, and stay fixed because
    // nothing leaves the list before ReleaseAll. An index past the end gives null.
    CZezuzSipCall* Call(size_t uIndex) const { return uIndex < m_vecCalls.size() ? m_vecCalls[uIndex].get() : nullptr; }
    size_t CallCount() const { return m_vecCalls.size(); }
    // On the core thread.
    void ReleaseAll() { m_vecCalls.clear(); }

    // Handed to every call made here, so it has to be set before the first one; SetUp does so
    // before the owner becomes the call manager.
    CZezuzSettings* m_pSettings = nullptr;
    // The hooks run inside the event, on the thread that reports it, and so can act on the call
    // directly. An empty hook means the event is just recorded. Set them before starting the SIPp
    // that triggers them.
    std::function<void(CZezuzSipCall*)> m_fnOnCalled;
    std::function<void(CZezuzSipCall*)> m_fnOnAnswered;
    std::function<void(IUaSspCall*, const CNameAddr&, const CNameAddr&)> m_fnOnReplaces;

private:
    // Sole owner of the calls. The pointers handed out stay valid while the list grows, because
    // growing moves the unique_ptrs and not the calls.
    std::vector<std::unique_ptr<CZezuzSipCall>> m_vecCalls;
};

using CSecondSipp = test_support::CSippProcess;

// The engine started, listening on UDP 127.0.0.1, one account on 127.0.0.1 whose user claims
// every request, the media engine started by the call audio control.
class CSipCallTest : public testing::Test
{
protected:
    // Builds from the bottom up, as later steps need earlier ones: the media engine is initialised
    // before the engine starts, and the port is known before alice's address is formed from it.
    // The owner becomes call manager last, when settings and audio are ready for an incoming call.
    void SetUp() override
    {
        ASSERT_EQ(resS_OK, CMspInitializer::Initialize());
        // A fatal failure inside the harness would merely return from its own SetUp; this macro
        // makes it stop this one too.
        ASSERT_NO_FATAL_FAILURE(m_engine.SetUp());
        ASSERT_EQ(resS_OK, CMteiInitializer::Initialize());
        // Remembered so that TearDown finalises the media engine only if it was initialised, even
        // when a later step here fails.
        m_bMtei = true;
        ASSERT_EQ(resS_OK, m_engine.Startup());
        m_uPort = m_engine.ListenUdp();
        ASSERT_NE(0u, m_uPort);

        ASSERT_TRUE(QV_SUCCEEDED(m_settings.InitializeSettings(
            CString(m_dir.Path().c_str()), CString((m_dir / "ZurezadeSettings.xml").c_str()),
            CString((m_dir / "TraceSettings.xml").c_str()), CString(""), CString(""), true)));
        CZezuzAccountSettings* pAccount = m_settings.AddAndCommitAccount();
        ASSERT_NE(nullptr, pAccount);
        pAccount->Enable(true, false);
        pAccount->SetRegistrarAddress("127.0.0.1");
        // A range of its own: other tests run on this machine at the same time.
        const uint16_t uRtp = static_cast<uint16_t>(20000 + (getpid() % 2000) * 20);
        // Process 4321 gives 4321 % 2000 = 321 and 20000 + 321 * 20 = 26420, so ports 26420 to
        // 26438. The highest start is 59980, which still fits 16 bits. Processes whose numbers are
        // equal modulo 2000 share a range.
        pAccount->SetRtpPorts(uRtp, static_cast<uint16_t>(uRtp + 18));
        // Drops just the reference handed out here; the settings keep the account, as the next
        // check confirms.
        pAccount->Release();
        ASSERT_NE(nullptr, m_settings.GetActiveAccount());
        m_owner.m_pSettings = &m_settings;

        ASSERT_EQ(resS_OK, CreateEComInstance(&CLSID_CServicingThread, nullptr, &IID_IActivationService,
                                              reinterpret_cast<void**>(&m_pAudioThread)));
        ASSERT_EQ(resS_OK, m_pAudioThread->Activate("Zurezade Thread", 0, CThread::eNORMAL));
        m_pAudio = new CAudioControl;
        ASSERT_EQ(resS_OK, m_pAudio->Initialize(m_pAudioThread, &m_audioMgr, &m_settings, nullptr));
        // Calls find the media endpoint through this static accessor and are not given it, so it
        // must exist before the first call.
        ASSERT_NE(nullptr, CAudioControl::GetEndpoint().Get());

        // ASSERT inside the lambda leaves the lambda and not SetUp, which is why m_pUserConfig is
        // checked again after Run.
        m_engine.Run([&] {
            ASSERT_EQ(resS_OK, CreateEComInstance(&CLSID_CSceUserConfig, nullptr, &IID_ISceUserConfig,
                                                  reinterpret_cast<void**>(&m_pUserConfig)));
            m_pUserConfig->SetUserAddress(NameAddr("sip:alice@127.0.0.1:" + std::to_string(m_uPort)));
            m_user.m_res = resS_OK;
            m_user.m_pConfig = m_pUserConfig;
            EXPECT_EQ(resS_OK, m_engine.m_pConfig->RegisterUser(&m_user));
            EXPECT_EQ(resS_OK, test_support::SetCallManager(m_engine.m_pConfig, &m_owner));
        });
        ASSERT_NE(nullptr, m_pUserConfig);
    }

    // Takes things down in roughly the reverse order of SetUp. It also runs after a SetUp that
    // stopped half-way, hence the checks on what was really created.
    void TearDown() override
    {
        if (m_pUserConfig != nullptr)
        {
            m_engine.Run([&] {
                // The manager goes first, so that no new call can be added while the existing ones
                // are aborted and deleted.
                test_support::SetCallManager(m_engine.m_pConfig, nullptr);
                for (size_t u = 0; u < m_owner.CallCount(); ++u)
                {
                    // A test that failed early may leave calls running. Their stack side is
                    // aborted before the SIP calls are deleted, so it does not go on without them.
                    IUaSspCall* pCall = m_owner.Call(u)->GetUaSspCall();
                    if (pCall != nullptr)
                    {
                        pCall->Abort(true);
                    }
                }
                m_owner.ReleaseAll();
                m_engine.m_pConfig->UnregisterUser(&m_user);
                // Released last in this block, after the calls and the user that refer to it are
                // gone.
                m_pUserConfig->ReleaseIfRef();
            });
        }
        else
        {
            m_engine.Run([&] { m_owner.ReleaseAll(); });
        }
        if (m_pAudio != nullptr)
        {
            // The calls are gone by now, so nothing uses the audio endpoint any more. The thread
            // is released after the control that was initialised with it.
            m_pAudio->Finalize();
            m_pAudio->Release();
            m_pAudio = nullptr;
        }
        if (m_pAudioThread != nullptr)
        {
            m_pAudioThread->ReleaseIfRef();
            m_pAudioThread = nullptr;
        }
        if (m_bMtei)
        {
            CMteiInitializer::Finalize();
            // The media engine's finalisation leaves its per-user class listed with the core.
            ISceUserConfigRegistry* pRegistry = nullptr;
            if (QV_SUCCEEDED(CreateEComInstance(&CLSID_CSceCoreConfig, nullptr, &IID_ISceUserConfigRegistry,
                                                reinterpret_cast<void**>(&pRegistry))))
            {
                // The list belongs to the core and not to this fixture, so a leftover entry would
                // still be there for the next test in the same process.
                pRegistry->UnregisterUserConfigObject(&CLSID_CAudioUserConfig);
                pRegistry->ReleaseIfRef();
            }
        }
        // The engine goes after the media engine, and the initialiser that SetUp ran first is
        // finalised last.
        m_engine.TearDown();
        CMspInitializer::Finalize();
    }

    // Starts the test's SIPp with the given arguments; false when it could not start.
    bool StartSipp(const std::string& rstrArgs, const std::string& rstrName, int nTimeoutS = 20)
    {
        // The ports and the directory are known only after Start, so SippUri gives a usable
        // address only after this call.
        const bool bStarted = m_sipp.Start(rstrArgs, "sipcall-" + rstrName, nTimeoutS);
        m_uSippPort = m_sipp.Port();
        m_uSippMediaPort = m_sipp.MediaPort();
        m_strSippDir = m_sipp.Dir();
        return bStarted;
    }
    // Starts SIPp as a caller of our listening port.
    bool StartSippCaller(const std::string& rstrScenario, const std::string& rstrName,
                         const std::string& rstrExtra = "", int nTimeoutS = 20)
    {
        // SIPp plays the scenario once (-m 1) and calls the user alice (-s), the one registered in
        // SetUp. The extra arguments go before the target address.
        return StartSipp("-sf " + Scenario(rstrScenario) + " -m 1 -s alice " + rstrExtra +
                             " 127.0.0.1:" + std::to_string(m_uPort),
                         rstrName, nTimeoutS);
    }
    static std::string Scenario(const std::string& rstrName)
    {
        return std::string(KV_TEST_DATA) + "/sip/sipp/" + rstrName;
    }
    // The default of 30 seconds is longer than the 20 that StartSipp gives SIPp, so SIPp's own
    // limit comes first.
    bool SippPassed(int nSeconds = 30) { return m_sipp.Passed(nSeconds); }
    std::string SippMessages() const { return m_sipp.Messages(); }
    size_t SippMessageCount(const std::string& rstrStart) const { return m_sipp.MessageCount(rstrStart); }
    std::string SippUri(const char* pszUser = "bob") const
    {
        return std::string("sip:") + pszUser + "@127.0.0.1:" + std::to_string(m_uSippPort);
    }

    // Places a call from a new SIP call to SIPp; the call is returned (null on failure).
    CZezuzSipCall* Place(const std::string& rstrUri)
    {
        CZezuzSipCall* pCall = nullptr;
        QvResult res = resFE_FAIL;
        m_engine.Run([&] {
            // The owner keeps the call; the pointer returned is borrowed and holds until
            // ReleaseAll in TearDown.
            pCall = m_owner.NewOutgoing(m_pUserConfig);
            CNameAddr target = NameAddr(rstrUri);
            res = pCall->Invite(target);
        });
        // Not fatal, because this function returns a value: a refused Invite marks the test as
        // failed and the caller carries on.
        EXPECT_EQ(resS_OK, res);
        return pCall;
    }

    // Members are destroyed from the bottom up, so the owner and the engine go before the
    // settings, and the settings before the directory with their files.
    config_test::CTempDir m_dir;
    CZezuzSettings m_settings;
    CSceEngineHarness m_engine;
    CSipCallOwner m_owner;
    CAudioMgrStub m_audioMgr;
    CAudioControl* m_pAudio = nullptr;
    IActivationService* m_pAudioThread = nullptr;
    sce_test::CScriptedUser m_user;
    ISceUserConfig* m_pUserConfig = nullptr;
    bool m_bMtei = false;
    uint16_t m_uPort = 0;
    test_support::CSippProcess m_sipp;
    uint16_t m_uSippPort = 0;
    uint16_t m_uSippMediaPort = 0;
    std::string m_strSippDir;
};
}  // namespace sipcall_test
