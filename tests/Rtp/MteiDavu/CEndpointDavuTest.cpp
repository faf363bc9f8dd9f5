/*
 * Checks how the endpoint and its sessions drive the voice engine, with a recording engine
 * standing in for the real one. A typical test makes a session, prepares its codecs and sets a
 * mode, then reports an audio event such as an interruption or a route change and reads the state
 * of the engine's channel. Some effects arrive on another thread and are waited for; those checked
 * directly must be complete when the call returns. Tests that end the engine themselves clear the
 * fixture's session list and engine pointer, so that teardown does not use what is gone.
 */
#include "MteiDavuFixture.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "Framework/ServicingThread/CEventDriven.h"

using mtei_test::Dcas;
using mtei_test::MteiDavuFixture;
using mtei_test::SMediaConfig;

namespace
{
class CEndpointDavuTest : public MteiDavuFixture
{};

TEST_F(CEndpointDavuTest, FifthSessionIsRefusedAndCreatesNothing)
{
    for (int i = 0; i < 4; ++i)
    {
        ASSERT_NE(nullptr, NewSession());
    }
    // Forgets the channels made for the first four sessions, so that a CreateChannel seen later
    // could only come from the fifth.
    m_pEngine->ClearCalls();
    // Starts as a non-null value that points at nothing, so the null check below proves that the
    // refused call itself cleared it.
    IMspMediaEngineSession* pFifth = reinterpret_cast<IMspMediaEngineSession*>(1);
    EXPECT_TRUE(QV_FAILED(m_pEndpoint->CreateMediaSession(&pFifth, eMC_AUDIO)));
    EXPECT_EQ(nullptr, pFifth);
    EXPECT_FALSE(m_pEngine->Called("CreateChannel()"));
    EXPECT_TRUE(test_support::CTraceLines::Instance().Contains("There are already 4 media sessions"));
}

TEST_F(CEndpointDavuTest, AnEngineShutDownUnderACallStillEndingGoesWithThatCallsSession)
{
    IMspMediaEngineSession* pSession = NewSession();
    Prepare(pSession, {SMediaConfig(eME_PCMU, 20, 0, 0)});
    ASSERT_EQ(resS_OK, pSession->SetMode(eMTM_SENDRECV, eME_PCMU));
    // Shutdown succeeds while the session is still bound, but the engine has to outlive it until
    // the session lets go.
    ASSERT_EQ(resS_OK, m_pMtei->Shutdown());
    EXPECT_EQ(m_pEngine, CRecordingVoiceEngine::Current()) << "the session still uses it";
    // The session is released by hand below, so the fixture must no longer hold it.
    m_vecSessions.clear();
    pSession->UnbindFromMediaEngine();
    pSession->ReleaseIfRef();
    EXPECT_TRUE(WaitFor([] { return CRecordingVoiceEngine::Current() == nullptr; }));
    // The engine object no longer exists, so the fixture's pointer to it is dropped.
    m_pEngine = nullptr;
    EXPECT_FALSE(test_support::CTraceLines::Instance().Contains("resources are leaking"));
}

// A call's mode change on another thread may still hold one of the engine's interfaces when the
// last session ends: the engine goes once that call has returned, not never.
TEST_F(CEndpointDavuTest, AnInterfaceHeldOnAnotherThreadAtTheLastSessionsEndDelaysTheDeletionOnly)
{
    IMspMediaEngineSession* pSession = NewSession();
    Prepare(pSession, {SMediaConfig(eME_PCMU, 20, 0, 0)});
    // Shutting down first leaves the session and the held interface as the only things keeping the
    // engine.
    ASSERT_EQ(resS_OK, m_pMtei->Shutdown());
    DORIVEBase* pHeld = CRecordingVoiceEngine::EntryPoints().pfnBase(m_pEngine);
    ASSERT_NE(nullptr, pHeld);
    // Gives the interface back about 50 ms later, by which time the main thread is normally
    // already ending the session.
    std::thread releaser([pHeld] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        pHeld->DORIVE_Release();
    });
    m_vecSessions.clear();
    pSession->UnbindFromMediaEngine();
    pSession->ReleaseIfRef();
    releaser.join();
    // Checked without waiting: once the session's release has returned and the thread is joined,
    // the engine must be gone.
    EXPECT_EQ(nullptr, CRecordingVoiceEngine::Current());
    m_pEngine = nullptr;
    EXPECT_FALSE(test_support::CTraceLines::Instance().Contains("resources are leaking"));
}

TEST_F(CEndpointDavuTest, TwoSendReceiveSessionsConferenceAndOneGoingInactiveEndsItForBoth)
{
    IMspMediaEngineSession* pA = NewSession();
    IMspMediaEngineSession* pB = NewSession();
    Prepare(pA, {SMediaConfig(eME_PCMU, 20, 0, 0)});
    Prepare(pB, {SMediaConfig(eME_PCMU, 20, 0, 0)});
    const int nA = Channel(pA);
    const int nB = Channel(pB);
    ASSERT_EQ(resS_OK, pA->SetMode(eMTM_SENDRECV, eME_PCMU));
    EXPECT_FALSE(m_pEngine->Channel(nA).bConference) << "one active session is no conference";
    ASSERT_EQ(resS_OK, pB->SetMode(eMTM_SENDRECV, eME_PCMU));
    EXPECT_TRUE(m_pEngine->Channel(nA).bConference);
    EXPECT_TRUE(m_pEngine->Channel(nB).bConference);

    ASSERT_EQ(resS_OK, pB->SetMode(eMTM_INACTIVE, eME_PCMU));
    EXPECT_FALSE(m_pEngine->Channel(nA).bConference);
    EXPECT_FALSE(m_pEngine->Channel(nB).bConference);
    // Only the session that went inactive stops sending; the other one goes on as an ordinary
    // call.
    EXPECT_FALSE(m_pEngine->Channel(nB).bSending);
    EXPECT_TRUE(m_pEngine->Channel(nA).bSending);
}

TEST_F(CEndpointDavuTest, SetModeWhileInterruptedLeavesTheChannelInactiveButBoundUntilResumption)
{
    IMspMediaEngineSession* pSession = NewSession();
    Prepare(pSession, {SMediaConfig(eME_PCMU, 20, 0, 0)});
    const int n = Channel(pSession);
    // The interruption is reported before the mode is set, so SetMode must accept and remember the
    // mode without starting the channel.
    Dcas()->ReportInterruption(true);
    ASSERT_EQ(resS_OK, pSession->SetMode(eMTM_SENDRECV, eME_PCMU));
    EXPECT_FALSE(m_pEngine->Channel(n).bSending);
    EXPECT_FALSE(m_pEngine->Channel(n).bPlaying);
    // Without a bound session this call gives resFE_FAIL, as the mute test below shows, so success
    // here proves the binding.
    EXPECT_EQ(resS_OK, m_pAudioControl->MuteMicrophone(false)) << "bound: mute reaches a channel";

    Dcas()->ReportInterruption(false);
    EXPECT_TRUE(WaitFor([&] { return m_pEngine->Channel(n).bSending && m_pEngine->Channel(n).bPlaying; }));
}

TEST_F(CEndpointDavuTest, SessionMadeWhileInterruptedGetsItsChannelOnResumption)
{
    Dcas()->ReportInterruption(true);
    m_pEngine->ClearCalls();
    IMspMediaEngineSession* pSession = NewSession();
    ASSERT_NE(nullptr, pSession);
    // -1 means that the session has no engine channel yet; it can still be configured and given a
    // mode, which are applied later.
    EXPECT_EQ(-1, Channel(pSession));
    EXPECT_FALSE(m_pEngine->Called("CreateChannel()"));
    ASSERT_NO_FATAL_FAILURE(Prepare(pSession, {SMediaConfig(eME_PCMU, 20, 0, 0)}));
    EXPECT_EQ(resS_OK, pSession->SetMode(eMTM_SENDRECV, eME_PCMU));

    Dcas()->ReportInterruption(false);
    // Read without waiting, so the channel must exist when the report of the interruption's end
    // returns; only the start of sending may come later.
    const int n = Channel(pSession);
    ASSERT_GE(n, 0);
    EXPECT_TRUE(m_pEngine->Called("SetExternalTransport(" + std::to_string(n) + ",1)"));
    EXPECT_TRUE(WaitFor([&] { return m_pEngine->Channel(n).bSending; }));
}

TEST_F(CEndpointDavuTest, SendCodecFollowsEveryChangeOfEncodingPcmuIncluded)
{
    IMspMediaEngineSession* pSession = NewSession();
    const int n = Channel(pSession);
    Prepare(pSession, {SMediaConfig(eME_G722, 20, 9, 9)});
    ASSERT_EQ(resS_OK, pSession->SetMode(eMTM_SENDRECV, eME_G722));
    EXPECT_TRUE(m_pEngine->Called("SetSendCodec(" + std::to_string(n) + ",G722,9)"));

    // Clears the record, so that the next check sees only what a repeated SetMode with the same
    // encoding does.
    m_pEngine->ClearCalls();
    ASSERT_EQ(resS_OK, pSession->SetMode(eMTM_SENDRECV, eME_G722));
    EXPECT_FALSE(m_pEngine->Called("SetSendCodec(" + std::to_string(n) + ",G722,9)")) << "unchanged: not set again";

    ASSERT_EQ(resS_OK, pSession->SetMode(eMTM_INACTIVE, eME_G722));
    CVector<SMediaConfig> vec;
    vec.Append(SMediaConfig(eME_G729, 20, 18, 18));
    // PCMU is second in the list, so the last switch shows that the codec follows the encoding
    // given to SetMode and not the first entry.
    vec.Append(SMediaConfig(eME_PCMU, 20, 0, 0));
    ASSERT_EQ(resS_OK, pSession->SetMediaConfiguration(vec));
    ASSERT_EQ(resS_OK, pSession->SetMode(eMTM_SENDRECV, eME_G729));
    EXPECT_TRUE(m_pEngine->Called("SetSendCodec(" + std::to_string(n) + ",G729,18)"));
    ASSERT_EQ(resS_OK, pSession->SetMode(eMTM_INACTIVE, eME_G729));
    ASSERT_EQ(resS_OK, pSession->SetMode(eMTM_SENDRECV, eME_PCMU));
    EXPECT_TRUE(m_pEngine->Called("SetSendCodec(" + std::to_string(n) + ",PCMU,0)"));
}

TEST_F(CEndpointDavuTest, UserMuteAndLostInputAreKeptApart)
{
    IMspMediaEngineSession* pSession = NewSession();
    const int n = Channel(pSession);
    // The call fails for want of a session, yet the wish is remembered: the channel turns out
    // muted once the session is bound and started.
    EXPECT_EQ(resFE_FAIL, m_pAudioControl->MuteMicrophone(true)) << "no bound session yet";
    Prepare(pSession, {SMediaConfig(eME_PCMU, 20, 0, 0)});
    ASSERT_EQ(resS_OK, pSession->SetMode(eMTM_SENDRECV, eME_PCMU));
    EXPECT_TRUE(m_pEngine->Channel(n).bMuted) << "the user's mute reaches the channel once bound";

    Dcas()->ReportAudioInputAvailable(false);
    Dcas()->ReportAudioInputAvailable(true);
    EXPECT_TRUE(m_pEngine->Channel(n).bMuted) << "returning input never unmutes the user";

    ASSERT_EQ(resS_OK, m_pAudioControl->MuteMicrophone(false));
    EXPECT_FALSE(m_pEngine->Channel(n).bMuted);
    // The channel is muted while either the user's mute or the lost input holds. With the user's
    // mute now off, the input alone mutes and unmutes it.
    Dcas()->ReportAudioInputAvailable(false);
    EXPECT_TRUE(m_pEngine->Channel(n).bMuted);
    Dcas()->ReportAudioInputAvailable(true);
    EXPECT_FALSE(m_pEngine->Channel(n).bMuted);
}

// The voice engine's reports that capture cannot start or was lost reach the audio session's
// observers; its other errors are only traced.
TEST_F(CEndpointDavuTest, CaptureProblemsOfTheEngineReachTheAudioSession)
{
    struct CObserver : IDarwinCoreAudioSessionObserver
    {
        void EvDCASCaptureDeviceProblem() override { ++nProblems; }
        // Atomic because the engine's callback thread counts while the test thread reads.
        std::atomic<int> nProblems{0};
    } observer;
    Dcas()->AddObserver(CDarwinCoreAudioSessionHandler::eDCAS_CAPTURE_DEVICE_PROBLEM, &observer);
    ZAVUVodizUverizObserver* pEngineObserver = dynamic_cast<ZAVUVodizUverizObserver*>(m_pEndpoint);
    ASSERT_NE(nullptr, pEngineObserver);
    // From the engine's callback thread.
    std::thread([&] {
        // Exactly two of these five codes must reach the observer; the other three must leave the
        // count alone.
        for (int nCode : {8098, 10020, 9022, 8099, 10019})
        {
            pEngineObserver->CallbackOnError(nCode, -1);
        }
    }).join();
    // The observer lives on this function's stack, so it is taken off the list before the function
    // returns.
    Dcas()->RemoveObserver(CDarwinCoreAudioSessionHandler::eDCAS_CAPTURE_DEVICE_PROBLEM, &observer);
    EXPECT_EQ(2, observer.nProblems.load());
}

TEST_F(CEndpointDavuTest, EngineFacadeKeepsOneObjectAndChecksItsArguments)
{
    IMtei* pSecond = nullptr;
    ASSERT_EQ(resS_OK, CreateEComInstance(&CLSID_CMtei, nullptr, &IID_IMtei, reinterpret_cast<void**>(&pSecond)));
    // A second creation hands out the existing object with one more reference, which is given back
    // at once.
    EXPECT_EQ(m_pMtei, pSecond);
    pSecond->ReleaseIfRef();
    IEComUnknown* pOuter = reinterpret_cast<IEComUnknown*>(m_pMtei);
    IEComUnknown* pInner = nullptr;
    // An outer object asks for aggregation, which this class refuses.
    EXPECT_EQ(resFE_REFUSED,
              CreateEComInstance(&CLSID_CMtei, pOuter, &IID_IEComUnknown, reinterpret_cast<void**>(&pInner)));
    EXPECT_EQ(resS_OK, m_pMtei->SetCountry(34));
    // 34 is the highest value accepted here. Reading it back below shows that the refused 35 did
    // not overwrite it.
    EXPECT_EQ(resFE_INVALID_ARGUMENT, m_pMtei->SetCountry(35));
    IMtei::ECountry eCountry = 0;
    EXPECT_EQ(resS_OK, m_pMtei->GetCountry(&eCountry));
    EXPECT_EQ(34u, eCountry);
    EXPECT_EQ(1u, m_pMtei->GetNumberOfEndpoint());

    // An engine object before its Initialize.
    CMteiDavu* pFresh = CMteiDavu::Create();
    ASSERT_NE(nullptr, pFresh);
    IMtei* pFreshMtei = nullptr;
    ASSERT_EQ(resS_OK, pFresh->NonDelegatingQueryIf(&IID_IMtei, reinterpret_cast<void**>(&pFreshMtei)));
    // Drops the reference from Create; the one obtained through QueryIf now keeps the object alive
    // until the release at the end.
    pFresh->NonDelegatingReleaseIfRef();
    IEComUnknown* pNone = nullptr;
    EXPECT_EQ(resFE_FAIL, pFreshMtei->Shutdown());
    EXPECT_EQ(resFE_INVALID_ARGUMENT, pFreshMtei->GetEndpoint(3, &pNone));
    EXPECT_EQ(0u, pFreshMtei->GetNumberOfEndpoint());
    pFreshMtei->ReleaseIfRef();
}
}  // namespace

namespace
{
class CEndpointDavuRouteTest : public MteiDavuFixture
{};

// Holds "RTP internal thread" in a message of its own until opened, so that work posted meanwhile
// waits behind it.
class CRtpThreadGate : public CEventDriven
{
public:
    // Attaches this object to the servicing thread obtained from the engine's private interface
    // and posts the holding message there. Each interface is released as soon as it has been used,
    // and the first failure is returned with nothing posted. Success means queued, not yet
    // running, which is enough: later work lines up behind it.
    QvResult Close(IMtei* pMtei)
    {
        IPrivateMtei* pPrivate = nullptr;
        IEComUnknown* pThread = nullptr;
        QvResult res = pMtei->QueryIf(&IID_IPrivateMtei, reinterpret_cast<void**>(&pPrivate));
        if (QV_SUCCEEDED(res))
        {
            res = pPrivate->GetServicingThread(&pThread);
            pPrivate->ReleaseIfRef();
        }
        if (QV_SUCCEEDED(res))
        {
            res = Activate(pThread);
            pThread->ReleaseIfRef();
        }
        // Posted without waiting for it to be handled; a waiting poster would block for good,
        // since the message ends only when that same thread later calls Open.
        return QV_SUCCEEDED(res) ? PostMessage(false, uMSG_HOLD, nullptr) : res;
    }
    void Open() { m_bOpen = true; }
    void EvMessageServiceMgrAwaken(bool bPosterWaits, unsigned uMessage, CMarshaler* pParameters) override
    {
        // Messages other than the hold belong to the base class and are passed on unchanged.
        if (uMessage != uMSG_HOLD)
        {
            CEventDriven::EvMessageServiceMgrAwaken(bPosterWaits, uMessage, pParameters);
            return;
        }
        // Keeps the thread busy inside this message until another thread calls Open, yielding so
        // that others can run meanwhile.
        while (!m_bOpen)
        {
            std::this_thread::yield();
        }
    }

private:
    static constexpr unsigned uMSG_HOLD = 1;
    // Written by the test thread and read by the held one, so it has to be atomic.
    std::atomic<bool> m_bOpen{false};
};

// A route change re-applies the mode on the RTP thread with a reference of its own; the call's
// last release meanwhile leaves that message ending the session. The engine's shutdown lets it
// end first: its channel goes with the engine that made it, and the engine with the shutdown.
TEST_F(CEndpointDavuRouteTest, ASessionEndingOnTheRtpThreadEndsBeforeTheEngineShutsDown)
{
    IMspMediaEngineSession* pSession = NewSession();
    Prepare(pSession, {SMediaConfig(eME_PCMU, 20, 0, 0)});
    ASSERT_EQ(resS_OK, pSession->SetMode(eMTM_SENDRECV, eME_PCMU));
    CRtpThreadGate* pGate = new CRtpThreadGate();
    ASSERT_EQ(resS_OK, pGate->Close(m_pMtei));
    // The work this posts queues behind the gate and holds a reference to the session, so the
    // release below is not the last one.
    Dcas()->ReportRouteChange(1, 0, 0);
    m_vecSessions.clear();
    pSession->UnbindFromMediaEngine();
    pSession->ReleaseIfRef();
    // Cleared before the gate opens, as the engine may be deleted from then on.
    m_pEngine = nullptr;

    // The gate must open before Shutdown, which lets the queued message finish first; with the
    // thread still held that message could never end.
    pGate->Open();
    ASSERT_EQ(resS_OK, m_pMtei->Shutdown());
    // No waiting here: the engine must be gone when Shutdown returns.
    EXPECT_EQ(nullptr, CRecordingVoiceEngine::Current()) << "no session was left to end after the engine";
    EXPECT_FALSE(test_support::CTraceLines::Instance().Contains("DORIVE_DeleteChannel FAILED"));
    EXPECT_FALSE(test_support::CTraceLines::Instance().Contains("resources are leaking"));
    pGate->Release();
}

TEST_F(CEndpointDavuRouteTest, AfterInputLossAnInterruptionStopsChannelsEvenWhileOtherAudioPlays)
{
    IMspMediaEngineSession* pSession = NewSession();
    Prepare(pSession, {SMediaConfig(eME_PCMU, 20, 0, 0)});
    ASSERT_EQ(resS_OK, pSession->SetMode(eMTM_SENDRECV, eME_PCMU));
    const int n = Channel(pSession);
    Dcas()->ReportOtherAudioPlaying(true);
    Dcas()->ReportInterruption(true);
    EXPECT_TRUE(m_pEngine->Channel(n).bSending) << "other audio playing: the channel keeps going";
    Dcas()->ReportInterruption(false);
    ASSERT_TRUE(WaitFor([&] { return m_pEngine->Channel(n).bSending; }));

    // Reason 7 marks the input as lost. Other audio is still reported as playing, so the loss is
    // the only difference from the first interruption, which left the channel running.
    Dcas()->ReportRouteChange(7, 0, 0);
    ASSERT_TRUE(WaitFor([&] { return m_pEngine->Channel(n).bSending; }));
    Dcas()->ReportInterruption(true);
    // Read directly after the report, so the channel has to be stopped before that call returns.
    EXPECT_FALSE(m_pEngine->Channel(n).bSending);
    EXPECT_FALSE(m_pEngine->Channel(n).bPlaying);
}

// Reason 7 (no route for the category: the capture device went away) marks the input lost and
// mutes it, without the interruption's handling, which would stop every channel; input coming
// back unmutes. The other reasons leave the input as it was.
TEST_F(CEndpointDavuRouteTest, NoSuitableRouteMutesTheLostInputAndStopsNoChannel)
{
    IMspMediaEngineSession* pSession = NewSession();
    Prepare(pSession, {SMediaConfig(eME_PCMU, 20, 0, 0)});
    ASSERT_EQ(resS_OK, pSession->SetMode(eMTM_SENDRECV, eME_PCMU));
    const int n = Channel(pSession);
    ASSERT_FALSE(m_pEngine->Channel(n).bMuted);
    // Makes the session active first, so that the checks in the loop can show that no route change
    // deactivates it.
    Dcas()->ActivateAudioSession(true);
    // Runs each reason with and without other audio playing, eight combinations in all, since
    // other audio changes how an interruption is treated.
    for (const bool bOtherAudio : {false, true})
    {
        Dcas()->ReportOtherAudioPlaying(bOtherAudio);
        for (const int nReason : {1, 2, 3, 7})
        {
            Dcas()->ReportRouteChange(nReason, 0, 0);
            EXPECT_FALSE(Dcas()->IsInterrupted()) << nReason;
            EXPECT_TRUE(Dcas()->IsAudioSessionActive()) << nReason;
            // True is expected for reason 7 alone; for 1, 2 and 3 the comparison gives false and
            // the channel must be unmuted.
            EXPECT_EQ(nReason == 7, m_pEngine->Channel(n).bMuted) << "reason " << nReason;
            EXPECT_TRUE(WaitFor([&] { return m_pEngine->Channel(n).bSending && m_pEngine->Channel(n).bPlaying; }))
                << "reason " << nReason << ", other audio " << bOtherAudio;
            // Also resets the state for the next round: without it the mute from reason 7 would
            // carry over into the second pass.
            Dcas()->ReportAudioInputAvailable(true);
            EXPECT_FALSE(m_pEngine->Channel(n).bMuted) << "input back after reason " << nReason;
        }
    }
    // Now both causes of muting apply, and the returning input may take away only its own.
    ASSERT_EQ(resS_OK, m_pAudioControl->MuteMicrophone(true));
    Dcas()->ReportRouteChange(7, 0, 0);
    Dcas()->ReportAudioInputAvailable(true);
    EXPECT_TRUE(m_pEngine->Channel(n).bMuted) << "input coming back leaves the user's mute";
}

TEST_F(CEndpointDavuRouteTest, EngineRtcpStaysInsideOnlyTheStacksLeaves)
{
    IMspMediaEngineSession* pSession = NewSession();
    // The latest transport belongs to this session, so it is fetched right after the session is
    // made.
    rtp_test::CTestTransport* pTransport = mtei_test::Transports().back();
    Prepare(pSession, {SMediaConfig(eME_PCMU, 20, 0, 0)});
    ASSERT_EQ(resS_OK, pSession->SetMode(eMTM_SENDRECV, eME_PCMU));
    DAVU_transport* pEngineSide = dynamic_cast<DAVU_transport*>(pSession);
    ASSERT_NE(nullptr, pEngineSide);
    const std::vector<uint8_t> vecEngineRtcp = {0x80, 0xC9, 0x00, 0x01, 0xDE, 0xAD, 0xBE, 0xEF};
    EXPECT_EQ(8, pEngineSide->SendRTCPPacket(Channel(pSession), vecEngineRtcp.data(), 8));
    for (const rtp_test::Bytes& r : SentRtcp(pTransport))
    {
        EXPECT_NE(vecEngineRtcp, r);
    }
    // No frame was pushed, so any RTP here would be the engine's report sent out by the wrong
    // path.
    EXPECT_TRUE(SentRtp(pTransport).empty());
}
}  // namespace
