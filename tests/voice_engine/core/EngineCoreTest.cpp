// The engine core on a stepped sound card: Init and Terminate, the channel table and the start
// and stop of listening, playout and sending with the sound card following them, the codec
// database, the sound card's callbacks and packet ingress, with the error codes each failure
// leaves.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <utility>

#include "EngineTestSupport.h"
#include "base/audiounit/CAudioComponent.h"
#include "base/audiounit/CSimulatedAudioDevice.h"
#include "support/WaitUntil.h"
#include "voice_engine/codecs/g711/g711_interface.h"
#include "voice_engine/core/network/DAVU_encryption.h"
#include "voice_engine/core/interfaces/DORIVEErrors.h"
#include "voice_engine/core/DORIVESuperBaseImpl.h"
#include "voice_engine/core/audio/Mixer.h"
#include "voice_engine/core/audio/Tx_Demux.h"
#include "voice_engine/core/VEchannelState.h"
#include "voice_engine/platform/DAVUIPhoneSndCardStream.h"
#include "voice_engine/platform/VECallbackManager.h"

using ve_test::CCountingTransport;
using ve_test::CEngineTestClock;
using ve_test::CGate;
using ve_test::CLinkTransport;
using ve_test::CRecordingObserver;
using ve_test::CSteppedEngine;
using ve_test::RtpPacket;

namespace
{
// Each test gets its own clock, transport and engine. The engine is not initialised here, so tests
// of the state before Init can use it as it stands, and the others call m_engine.Init()
// themselves.
class EngineCore : public ::testing::Test
{
protected:
    DORIVEBaseImpl& Core() { return m_engine.Core(); }
    int LastError() { return Core().DORIVE_LastError(); }
    // A channel sending and receiving through the host's transport.
    int ExternalChannel()
    {
        // EXPECT does not stop the helper, so on a failure the caller still gets the index. The
        // engine must be initialised first, or the index is -1 and setting the transport fails
        // too.
        const int ch = Core().DORIVE_CreateChannel();
        EXPECT_EQ(0, Core().SetExternalTransport(ch, &m_transport));
        return ch;
    }

    // Members are destroyed in reverse order. The engine goes first, while the clock its threads
    // wait on and the transport its channels hold a pointer to still exist. Keep m_engine last.
    CEngineTestClock m_clock{1000};
    CCountingTransport m_transport;
    CSteppedEngine m_engine;
};

// Threads of this process whose name begins with the prefix (the platform keeps 15 characters).
int ThreadsNamed(const std::string& strPrefix)
{
    int nCount = 0;
    for (const auto& [nTid, stSeen] : ve_test::ThreadsOfProcess())
    {
        // rfind with start position 0 can match at the very beginning and nowhere else, which
        // makes it a test for a prefix without searching the rest of the name.
        nCount += stSeen.strName.rfind(strPrefix, 0) == 0 ? 1 : 0;
    }
    return nCount;
}

TEST_F(EngineCore, CreatingAChannelBeforeInitFailsWith8026)
{
    // m_engine exists but Init has not run, so the refusal comes from the engine's state and not
    // from a full channel table.
    EXPECT_EQ(-1, Core().DORIVE_CreateChannel());
    EXPECT_EQ(kVeNotInitialized, LastError());
}

TEST_F(EngineCore, RecordAecIsRefusedWith8005AndCreatesNothing)
{
    // The fourth argument, true, is what is refused; the other tests pass false with the same
    // remaining values. The refusal comes before a sound card is made, so SoundCard() is still
    // null afterwards.
    EXPECT_EQ(-1, Core().DORIVE_Init(1, 1, 2026, true, kDavuAudioDefault));
    EXPECT_EQ(kVeInvalidArgument, LastError());
    EXPECT_EQ(nullptr, Core().SoundCard());
    EXPECT_FALSE(Core().Initialized());
}

TEST_F(EngineCore, InitTwiceReturns0AndInitAfterTerminateReusesCardMixerAndCaptureSide)
{
    ASSERT_EQ(0, m_engine.Init());
    EXPECT_EQ(0, m_engine.Init());
    // The three raw pointers are kept to be compared after the second Init. Terminate must leave
    // these objects alive, so code holding one of them across a Terminate still points at the same
    // object.
    DAVUSndCardStream* pCard = Core().SoundCard();
    Mixer* pMixer = Core().PlayoutMixer();
    Tx_Demux* pTx = Core().CaptureSide();
    EXPECT_GE(Core().DORIVE_CreateChannel(), 0);
    EXPECT_EQ(0, Core().DORIVE_Terminate());
    EXPECT_FALSE(Core().Initialized());
    EXPECT_EQ(nullptr, Core().ChannelState(0));
    // A second Terminate is accepted like the first and has nothing left to do.
    EXPECT_EQ(0, Core().DORIVE_Terminate());
    ASSERT_EQ(0, m_engine.Init());
    EXPECT_EQ(pCard, Core().SoundCard());
    EXPECT_EQ(pMixer, Core().PlayoutMixer());
    EXPECT_EQ(pTx, Core().CaptureSide());
    // Index 0 was in use before Terminate. Getting it again shows that the channel table was
    // emptied, although card, mixer and capture side were kept.
    EXPECT_EQ(0, Core().DORIVE_CreateChannel());
}

// The monitor thread runs from Init to Terminate; with the test clock standing still it never
// wakes on its own, so its event is what ends it.
TEST_F(EngineCore, TheMonitorThreadRunsWhileTheEngineIsInitialised)
{
    const std::string strName = "ve-monitor";
    // The threads are counted relative to this number, so a thread of the same name that was there
    // before the test does not disturb the comparison.
    const int nBefore = ThreadsNamed(strName);
    // The second round shows that a terminated engine can start its monitor thread again, and that
    // exactly one thread is added each time.
    for (int round = 0; round < 2; ++round)
    {
        ASSERT_EQ(0, m_engine.Init());
        // The thread list is polled because a new thread takes its name, and an ended one leaves
        // the list, at a moment the test does not control.
        EXPECT_TRUE(test_support::WaitUntil([&] { return ThreadsNamed(strName) == nBefore + 1; })) << round;
        EXPECT_EQ(0, Core().DORIVE_Terminate());
        EXPECT_TRUE(test_support::WaitUntil([&] { return ThreadsNamed(strName) == nBefore; })) << round;
    }
}

// An engine object that counts its monitor thread's calls of the periodic hook.
class CHookCountingEngine : public DORIVESuperBaseImpl
{
public:
    // The thread calls the hook until Terminate: it ends before this object does.
    ~CHookCountingEngine() override { DORIVE_Terminate(); }
    int monitorThreadCall(unsigned int nowMs) override
    {
        // The time is stored before the count is raised. A reader that sees the count at 3
        // therefore sees the time of the third call or of a later one, which the lower bound on
        // m_uLastMs below depends on.
        m_uLastMs.store(nowMs);
        m_nCalls.fetch_add(1);
        return 0;
    }
    std::atomic<int> m_nCalls{0};
    std::atomic<unsigned int> m_uLastMs{0};
};

// Idle (no channel, or only channels that neither send nor receive) the monitor thread sleeps: no
// hook call however long. Once a channel sends it calls the hook each time its 500 ms wait runs
// out, with the time of the call, and never after Terminate.
TEST_F(EngineCore, TheMonitorThreadSleepsWhileNoChannelWorksAndCallsTheHookEvery500MsOnceOneSends)
{
    CHookCountingEngine engine;
    // The factory has to be set before Init, which makes the card. This engine is separate from
    // the fixture's m_engine, which stays uninitialised in this test.
    engine.SetSndCardFactory(
        [](DAVUSndCardStreamObserver* pObserver) { return new ve_test::CSteppedSndCard(pObserver); });
    ASSERT_EQ(0, engine.DORIVE_Init(1, 1, 2026, false, kDavuAudioDefault));
    // 100 steps of 100 ms make 10 s on the test clock, room for twenty waits of 500 ms. The 2 ms
    // of real sleep after each step let a monitor thread that was wrongly waiting run and be
    // counted.
    auto AdvanceTenSeconds = [&] {
        for (int i = 0; i < 100; ++i)
        {
            m_clock.AdvanceMs(100);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    };
    AdvanceTenSeconds();
    EXPECT_EQ(0, engine.m_nCalls.load()) << "woke without a channel";
    const int ch = engine.DORIVE_CreateChannel();
    ASSERT_LE(0, ch);
    AdvanceTenSeconds();
    EXPECT_EQ(0, engine.m_nCalls.load()) << "woke for an idle channel";
    ASSERT_EQ(0, engine.SetExternalTransport(ch, &m_transport));
    ASSERT_EQ(0, engine.DORIVE_StartSend(ch));
    const uint64_t uStartMs = m_clock.NowMs();
    // The test clock has not moved since StartSend, so the first 500 ms wait cannot have run out
    // yet.
    EXPECT_EQ(0, engine.m_nCalls.load());
    EXPECT_TRUE(test_support::WaitUntil([&] {
        // The clock is moved inside the polled condition, since nothing else advances it. Small
        // steps of 10 ms let the thread begin its next wait close to the time at which the last
        // one ended.
        m_clock.AdvanceMs(10);
        return engine.m_nCalls.load() >= 3;
    }));
    // Three waits of 500 ms one after the other end 1500 ms after the start at the earliest. The
    // upper bound holds because the hook is given a time read from the clock, which does not run
    // ahead of the test.
    EXPECT_GE(engine.m_uLastMs.load(), uStartMs + 1500);
    EXPECT_LE(engine.m_uLastMs.load(), m_clock.NowMs());
    EXPECT_EQ(0, engine.DORIVE_Terminate());
    const int nCalls = engine.m_nCalls.load();
    // 2000 ms would be enough for four more calls if the thread were still running.
    m_clock.AdvanceMs(2000);
    EXPECT_EQ(nCalls, engine.m_nCalls.load());
}

// Without a microphone or a speaker the engine still comes up, leaving the code.
TEST_F(EngineCore, AMissingSoundDeviceLeavesInitSucceedingWithItsCode)
{
    struct SCase
    {
        const char* szOperation;
        int nCode;
    };
    for (const SCase& c :
         {SCase{"InitMicrophone", kVeMicrophoneInaccessible}, SCase{"InitSpeaker", kVeSpeakerInaccessible}})
    {
        CSteppedEngine engine;
        engine.Core().SetSndCardFactory([&](DAVUSndCardStreamObserver* pObserver) {
            auto* pCard = new ve_test::CSteppedSndCard(pObserver);
            // The result is scripted inside the factory because Init both makes the card and calls
            // these operations on it. After Init it would be too late.
            pCard->m_mapResults[c.szOperation] = -1;
            return pCard;
        });
        EXPECT_EQ(0, engine.Init()) << c.szOperation;
        EXPECT_EQ(c.nCode, engine.Core().DORIVE_LastError()) << c.szOperation;
        EXPECT_TRUE(engine.Core().Initialized());
    }
}

TEST_F(EngineCore, TheSeventhChannelFailsWith8002AndAFreedSlotIsTakenNext)
{
    ASSERT_EQ(0, m_engine.Init());
    // The indices run from 0 to 5 in the order of creation, and the seventh call finds no free
    // slot.
    for (int ch = 0; ch < 6; ++ch)
    {
        EXPECT_EQ(ch, Core().DORIVE_CreateChannel());
    }
    EXPECT_EQ(-1, Core().DORIVE_CreateChannel());
    EXPECT_EQ(kVeChannelNotValid, LastError());
    EXPECT_EQ(0, Core().DORIVE_DeleteChannel(2));
    // The slot is already empty, so a second deletion is an error and not a harmless repeat. The
    // next creation takes index 2, the one gap in the table.
    EXPECT_EQ(-1, Core().DORIVE_DeleteChannel(2));
    EXPECT_EQ(2, Core().DORIVE_CreateChannel());
}

TEST_F(EngineCore, ListenAndSendNeedTheHostsTransport)
{
    ASSERT_EQ(0, m_engine.Init());
    const int ch = Core().DORIVE_CreateChannel();
    // Sending and listening each leave their own code for the same missing transport. The one call
    // of SetExternalTransport below satisfies both.
    EXPECT_EQ(-1, Core().DORIVE_StartSend(ch));
    EXPECT_EQ(kVeSendDestinationNotSet, LastError());
    EXPECT_EQ(-1, Core().DORIVE_StartListen(ch));
    EXPECT_EQ(kVeLocalReceiverNotSet, LastError());
    EXPECT_EQ(0, Core().SetExternalTransport(ch, &m_transport));
    EXPECT_EQ(0, Core().DORIVE_StartSend(ch));
    EXPECT_EQ(0, Core().DORIVE_StartListen(ch));
}

TEST_F(EngineCore, TwoSendersStartTheCardsRecordingOnceAndTheLastStopsIt)
{
    ASSERT_EQ(0, m_engine.Init());
    const int a = ExternalChannel();
    const int b = ExternalChannel();
    auto& card = *m_engine.Card();
    EXPECT_EQ(0, Core().DORIVE_StartSend(a));
    EXPECT_EQ(0, Core().DORIVE_StartSend(b));
    // Starting a channel that already sends returns 0 and does not reach the card, so the counts
    // below stay at 1.
    EXPECT_EQ(0, Core().DORIVE_StartSend(b));
    EXPECT_EQ(1, card.Count("InitRecording"));
    EXPECT_EQ(1, card.Count("StartRecording"));
    EXPECT_EQ(0, Core().DORIVE_StopSend(a));
    // Channel b still sends, so the card has to go on recording. Stopping it with a would silence
    // b.
    EXPECT_EQ(0, card.Count("StopRecording"));
    EXPECT_EQ(0, Core().DORIVE_StopSend(b));
    EXPECT_EQ(1, card.Count("StopRecording"));
}

TEST_F(EngineCore, PlayoutStartsAndStopsTheCardsPlayoutOnceAndResetsTheOutputLevel)
{
    ASSERT_EQ(0, m_engine.Init());
    const int ch = ExternalChannel();
    auto& card = *m_engine.Card();
    EXPECT_EQ(0, Core().DORIVE_StartPlayout(ch));
    // The repeated start returns 0 without a second StartPlayback, and one stop is enough to end
    // it: starts are not counted per channel.
    EXPECT_EQ(0, Core().DORIVE_StartPlayout(ch));
    EXPECT_EQ(1, card.Count("StartPlayback"));
    EXPECT_TRUE(Core().PlayoutMixer()->IsActive(ch));
    EXPECT_EQ(0, Core().DORIVE_StopPlayout(ch));
    EXPECT_EQ(1, card.Count("StopPlayback"));
    EXPECT_FALSE(Core().PlayoutMixer()->IsActive(ch));
    EXPECT_EQ(0, Core().PlayoutMixer()->OutputLevel());
}

// The card's refusals, as the card's stream reports them, and the code each leaves.
TEST_F(EngineCore, PlayoutRefusedByTheCardLeavesItsCodeAndTheChannelOutOfTheMixer)
{
    struct SCase
    {
        const char* szOperation;
        int nResult;
        int nCode;
    };
    // Known results have a code of their own, and the others fall back to a general one: -7 from
    // InitPlayback gives kVePlayoutInitFailed. For StartPlayback a positive result such as 9 is a
    // refusal too, so testing for negative values would miss it.
    const SCase aCases[] = {
        {"InitPlayback", -1, kVePlayoutInitRefused1},   {"InitPlayback", -2, kVePlayoutInitRefused},
        {"InitPlayback", -7, kVePlayoutInitFailed},     {"StartPlayback", -1, kVePlayoutStartRefused1},
        {"StartPlayback", -3, kVePlayoutStartRefused3}, {"StartPlayback", -5, kVePlayoutStartRefused5},
        {"StartPlayback", 9, kVeStartRefused},
    };
    ASSERT_EQ(0, m_engine.Init());
    const int ch = ExternalChannel();
    for (const SCase& c : aCases)
    {
        // The whole map is replaced, so the failure scripted for the row before does not carry
        // over into this one.
        m_engine.Card()->m_mapResults = {{c.szOperation, c.nResult}};
        EXPECT_EQ(-1, Core().DORIVE_StartPlayout(ch)) << c.szOperation << c.nResult;
        EXPECT_EQ(c.nCode, LastError()) << c.szOperation << c.nResult;
        EXPECT_FALSE(Core().PlayoutMixer()->IsActive(ch)) << c.szOperation << c.nResult;
        EXPECT_FALSE(Core().ChannelState(ch)->Playing());
    }
    m_engine.Card()->m_mapResults.clear();
    // The same channel starts once the card agrees. The seven refusals before must therefore have
    // left no half-started state in the channel or the mixer.
    EXPECT_EQ(0, Core().DORIVE_StartPlayout(ch));
    EXPECT_TRUE(Core().PlayoutMixer()->IsActive(ch));
}

// The platform's stream over the simulated unit: a unit that cannot start makes StartPlayback
// fail (-1 → 10004), takes the channel out of the mixer and is closed again, so that nothing
// keeps the send thread passing; a unit that runs without its loudspeaker plays out but tells the
// host. Both report the playout problem (8098).
TEST(EngineCoreOnTheSimulatedUnit, PlayoutRefusedByTheUnitLeavesItsCodeAndReachesTheObserver)
{
    struct SCase
    {
        bool bInputUnavailable;
        int nResult;
        int nCode;
    };
    // With the input unavailable StartPlayout returns -1 and leaves a code. With the output
    // unavailable it returns 0 and leaves none, so the observer is then the one way the host hears
    // of it.
    for (const SCase& c : {SCase{true, -1, kVePlayoutStartRefused1}, SCase{false, 0, 0}})
    {
        const auto pDevice = platform::CSimulatedAudioDevice::Create(16000.0, 160);
        pDevice->SetUnavailable(c.bInputUnavailable, true);
        // The device is installed before the engine exists, so that the unit opened by the
        // engine's own stream is the simulated one. No card factory is set here.
        platform::CAudioComponent::Install(pDevice);
        ZAVUVodizUveriz* pHandle = ZAVUVodizUveriz::Create();
        DORIVEBase* pBase = DORIVEBase::DORIVE_GetInterface(pHandle);
        // The interface is given back at once, which returns its count to where it was. The
        // pointer stays usable because the object belongs to the engine and lives until Delete
        // below.
        pBase->DORIVE_Release();
        DORIVEBaseImpl& rCore = *static_cast<DORIVEBaseImpl*>(pBase);
        CRecordingObserver observer;
        CCountingTransport transport;
        ASSERT_EQ(0, rCore.DORIVE_Init(1, 1, 2026, false, kDavuAudioDefault));
        rCore.CallbackManager().SetObserver(&observer);
        const int ch = rCore.DORIVE_CreateChannel();
        ASSERT_EQ(0, rCore.SetExternalTransport(ch, &transport));
        EXPECT_EQ(c.nResult, rCore.DORIVE_StartPlayout(ch));
        EXPECT_EQ(c.nCode, rCore.DORIVE_LastError());
        EXPECT_EQ(c.nResult == 0, rCore.PlayoutMixer()->IsActive(ch));
        EXPECT_EQ(c.nResult == 0, rCore.ChannelState(ch)->Playing());
        if (c.nResult != 0)
        {
            // Asleep only once the stream has no unit left to pass for.
            const DAVUIPhoneSndCardStream* pStream = dynamic_cast<DAVUIPhoneSndCardStream*>(rCore.SoundCard());
            ASSERT_NE(nullptr, pStream);
            EXPECT_TRUE(test_support::WaitUntil([&] { return pStream->SendThreadAsleep(); }))
                << "the send thread still passes every 5 ms";
        }
        EXPECT_TRUE(test_support::WaitUntil([&] { return !observer.Reports().empty(); }));
        // The whole list is compared, so a second report of the same problem would fail the test
        // as well.
        EXPECT_EQ((std::vector<std::pair<int, int>>{{kVeObserverPlayoutCannotStart, -1}}), observer.Reports());
        // The observer is a local object. It is taken out before the engine is deleted, so that no
        // late report can reach it once it is gone.
        rCore.CallbackManager().SetObserver(nullptr);
        ZAVUVodizUveriz::Delete(pHandle, true);
        // The device is installed for the whole process, so it has to be removed or the next user
        // of an audio component would get it.
        platform::CAudioComponent::Install(nullptr);
    }
}

TEST_F(EngineCore, DeletingAChannelThatSendsPlaysAndListensStopsAllThree)
{
    ASSERT_EQ(0, m_engine.Init());
    const int ch = ExternalChannel();
    EXPECT_EQ(0, Core().DORIVE_StartListen(ch));
    EXPECT_EQ(0, Core().DORIVE_StartPlayout(ch));
    EXPECT_EQ(0, Core().DORIVE_StartSend(ch));
    EXPECT_EQ(0, Core().DORIVE_DeleteChannel(ch));
    // This is the one channel at work, so deleting it also stops the card in both directions. With
    // another channel sending or playing the card would have to run on.
    EXPECT_EQ(1, m_engine.Card()->Count("StopPlayback"));
    EXPECT_EQ(1, m_engine.Card()->Count("StopRecording"));
    EXPECT_FALSE(Core().PlayoutMixer()->IsActive(ch));
    EXPECT_EQ(nullptr, Core().ChannelState(ch));
}

TEST_F(EngineCore, CodecLookupIgnoresCaseAndChecksRateAndPacketSize)
{
    struct SCase
    {
        const char* szName;
        int nFreq;
        int nPacSize;
        int nRow;
    };
    // The last number is the row in the codec table, or -1 when nothing fits. Name, rate and
    // packet size must all fit: PCMU takes 240 but not 200, and G722 is found at 16000 but not at
    // 8000.
    const SCase aCases[] = {
        {"pcmu", 8000, 240, 0}, {"PCMU", 8000, 200, -1}, {"G722", 8000, 320, -1}, {"g722", 16000, 320, 4},
        {"CN", 8000, 160, 12},  {"ZUDI", 16000, 960, 8}, {"PCMA", 8000, 0, -1},   {"opus", 48000, 960, -1},
    };
    for (const SCase& c : aCases)
    {
        DAVU_CodecInst codec = {};
        EXPECT_EQ(c.nRow, Core().FindCodec(c.szName, c.nFreq, c.nPacSize, &codec)) << c.szName << "/" << c.nPacSize;
        if (c.nRow >= 0)
        {
            // The codec handed back carries the packet size asked for.
            EXPECT_EQ(c.nPacSize, codec.pacsize);
        }
    }
    DAVU_CodecInst zudi = {};
    Core().FindCodec("ZUDI", 16000, 480, &zudi);
    // The struct starts zeroed, so a rate of -1 can only have been written by the lookup.
    EXPECT_EQ(-1, zudi.rate);
}

TEST_F(EngineCore, PlayoutRatesOtherThanTheDevicesAreRefusedWith8005)
{
    ASSERT_EQ(0, m_engine.Init());
    short aOut[2 * 960] = {};
    int nSamples = 0;
    // 44100 is refused while 44000 is accepted: the rate has to give whole blocks of 10 ms in the
    // engine's own terms, and 44000 / 100 = 440 samples, as 16000 / 100 = 160.
    EXPECT_EQ(-1, Core().NeedMorePlayData(aOut, &nSamples, 44100, false, 0));
    EXPECT_EQ(kVeInvalidArgument, LastError());
    EXPECT_EQ(0, Core().NeedMorePlayData(aOut, &nSamples, 44000, false, 0));
    EXPECT_EQ(440, nSamples);
    EXPECT_EQ(0, Core().NeedMorePlayData(aOut, &nSamples, 16000, false, 1));
    EXPECT_EQ(160, nSamples);
    // The rate is not the reason here, since 8000 is accepted with 2 as the last argument in the
    // A-law test below. The value 3 is what is refused.
    EXPECT_EQ(-1, Core().NeedMorePlayData(aOut, &nSamples, 8000, false, 3));
    EXPECT_EQ(kVeInvalidArgument, LastError());
    // The mixer checks the rate itself, so a caller that reaches it directly is refused too.
    EXPECT_EQ(-1, Core().PlayoutMixer()->Get(aOut, 22050, false));
}

TEST_F(EngineCore, CapturedBlocksBeforeInitAreRefusedWith8026)
{
    short aBlock[160] = {};
    unsigned int uLevel = 0;
    EXPECT_EQ(-1, Core().RecordedDataIsAvailable(aBlock, &uLevel, 160, 0, 0, 16000, 0, nullptr));
    EXPECT_EQ(kVeNotInitialized, LastError());
}

TEST_F(EngineCore, SoundCardProblemsReachTheObserver)
{
    ASSERT_EQ(0, m_engine.Init());
    CRecordingObserver observer;
    Core().CallbackManager().SetObserver(&observer);
    // All six values return 0, but four reports are expected: two of the values are accepted
    // without telling the observer anything.
    for (int problem = 0; problem <= 5; ++problem)
    {
        EXPECT_EQ(0, Core().ProblemIsReported(problem));
    }
    const std::vector<std::pair<int, int>> vecExpected = {
        {kVeObserverCaptureCannotStart, -1},
        {kVeObserverPlayoutCannotStart, -1},
        {kVeObserverPlayoutLost, -1},
        {kVeObserverCaptureLost, -1},
    };
    // Reports can arrive after ProblemIsReported has returned, so they are waited for before the
    // list and its order are compared.
    EXPECT_TRUE(test_support::WaitUntil([&] { return observer.Reports().size() >= vecExpected.size(); }));
    EXPECT_EQ(vecExpected, observer.Reports());
    // A sound card problem goes to the observer and leaves the engine's last error untouched.
    EXPECT_EQ(0, LastError());
    // The fixture's engine outlives this local observer, so the pointer has to be taken back
    // before the test ends.
    Core().CallbackManager().SetObserver(nullptr);
}

TEST_F(EngineCore, PacketsForAnEmptySlotAreDroppedWith8002)
{
    ASSERT_EQ(0, m_engine.Init());
    const std::vector<char> vecPacket = RtpPacket(0, 1, 160, std::vector<uint8_t>(160, 0xFF));
    // Index 3 is in range but was never created, and -1 is out of range. Both end in the same
    // code, and neither may be used to reach into the table.
    Core().RTPProcess(3, vecPacket.data(), static_cast<int>(vecPacket.size()));
    EXPECT_EQ(kVeChannelNotValid, LastError());
    Core().RTPProcess(-1, vecPacket.data(), static_cast<int>(vecPacket.size()));
    EXPECT_EQ(kVeChannelNotValid, LastError());
}

// An RTCP packet, valid or not, keeps the time stamp then leaving the loudspeaker (the card's
// delay taken off); RTP packets leave it alone.
TEST_F(EngineCore, AnRtcpPacketKeepsThePlayoutTimeStampOfItsArrival)
{
    ASSERT_EQ(0, m_engine.Init());
    const int ch = ExternalChannel();
    ASSERT_EQ(0, Core().DORIVE_StartListen(ch));
    ASSERT_EQ(0, Core().DORIVE_StartPlayout(ch));
    // At 8 kHz there are 8 time stamp units to a millisecond, so a delay of 30 ms takes 240 off
    // the stamp.
    m_engine.Card()->m_nPlaybackDelayMs = 30;
    EXPECT_EQ(0u, Core().RtcpPlayoutTimeStamp(ch));
    // One packet holds 160 samples, or 20 ms at 8 kHz. It is followed by two steps of the card and
    // 20 ms on the clock, so that packets arrive as fast as they are played out. Twenty packets
    // from 0 end with the stamp 100000 + 19 * 160 = 103040.
    auto play = [&](uint16_t uFrom, int nPackets) {
        for (uint16_t seq = uFrom; seq < uFrom + nPackets; ++seq)
        {
            const std::vector<char> vecPacket =
                RtpPacket(0, seq, 100000u + seq * 160u, std::vector<uint8_t>(160, 0xFF));
            Core().RTPProcess(ch, vecPacket.data(), static_cast<int>(vecPacket.size()));
            m_engine.Card()->Step(nullptr);
            m_engine.Card()->Step(nullptr);
            m_clock.AdvanceMs(20);
        }
    };
    play(0, 20);
    unsigned int uNow = 0;
    ASSERT_EQ(0, Core().GetPlayoutTimeStamp(ch, uNow));
    // 30 ms at 8 kHz before the jitter buffer's time stamp, which is well into the stream.
    ASSERT_GT(uNow, 100000u);
    // A receiver report of the sender 0x11223344 with no report blocks.
    const std::vector<char> vecReport = {char(0x80), char(201), 0, 1, 0x11, 0x22, 0x33, 0x44};
    Core().RTCPProcess(ch, vecReport.data(), static_cast<int>(vecReport.size()));
    // Equality can be asked for because neither the card nor the clock moved between reading uNow
    // and handing in the report.
    EXPECT_EQ(uNow, Core().RtcpPlayoutTimeStamp(ch));
    // The numbering goes on from 20, so the stream has no gap. Playout moves on by ten packets
    // while the kept stamp must stay where the report put it.
    play(20, 10);
    EXPECT_EQ(uNow, Core().RtcpPlayoutTimeStamp(ch));
    ASSERT_EQ(0, Core().GetPlayoutTimeStamp(ch, uNow));
    // The first byte, 1, has version bits of 0 where RTCP requires 2, so this cannot be a valid
    // packet. It still has to renew the stamp.
    const std::vector<char> vecJunk = {1, 2, 3, 4};
    Core().RTCPProcess(ch, vecJunk.data(), static_cast<int>(vecJunk.size()));
    EXPECT_EQ(uNow, Core().RtcpPlayoutTimeStamp(ch));
}

// PCMA bytes of a ramp come back unchanged when the 8 kHz card asks for A-law: re-encoding what the
// A-law decoder gave is exact.
TEST_F(EngineCore, An8kHzCardAskingForALawGetsTheALawBytesOfTheRamp)
{
    ASSERT_EQ(0, m_engine.Init());
    const int ch = ExternalChannel();
    ASSERT_EQ(0, Core().DORIVE_StartListen(ch));
    ASSERT_EQ(0, Core().DORIVE_StartPlayout(ch));
    std::vector<short> vecRamp(8000);
    for (size_t i = 0; i < vecRamp.size(); ++i)
    {
        // The ramp climbs from -16000 to 15960 in steps of 40 and starts again every 800 samples,
        // that is every 100 ms at 8 kHz.
        vecRamp[i] = static_cast<short>(-16000 + static_cast<int>(i % 800) * 40);
    }
    std::vector<uint8_t> vecALaw(vecRamp.size());
    G711_DAVU_encodeA(vecRamp.data(), static_cast<int16_t>(vecRamp.size()), vecALaw.data());
    std::vector<uint8_t> vecOut;
    for (size_t block = 0; block < vecRamp.size() / 80; ++block)
    {
        // A packet carries 160 bytes, enough for two blocks of 80, so one is sent with every
        // second block. The last goes out at block 98 and covers bytes 7840 to 7999, exactly the
        // end of the data.
        if (block % 2 == 0)
        {
            const std::vector<uint8_t> vecPayload(vecALaw.begin() + block * 80, vecALaw.begin() + block * 80 + 160);
            const std::vector<char> vecPacket =
                RtpPacket(8, static_cast<uint16_t>(block / 2), static_cast<uint32_t>(block * 80), vecPayload);
            Core().RTPProcess(ch, vecPacket.data(), static_cast<int>(vecPacket.size()));
        }
        short aOut[80] = {};
        int nSamples = 0;
        ASSERT_EQ(0, Core().NeedMorePlayData(aOut, &nSamples, 8000, false, 2));
        ASSERT_EQ(80, nSamples);
        // The buffer is declared as shorts, but A-law has one byte to a sample. The 80 samples
        // fill the first 80 bytes, and the rest of the buffer is not output.
        const uint8_t* puBytes = reinterpret_cast<const uint8_t*>(aOut);
        vecOut.insert(vecOut.end(), puBytes, puBytes + 80);
        m_clock.AdvanceMs(10);
    }
    // After the jitter buffer's delay the bytes follow the ramp's exactly.
    const std::vector<uint8_t> vecTail(vecOut.end() - 2400, vecOut.end());
    // The delay is not known in advance, so the last 2400 bytes, 300 ms, may begin anywhere in the
    // input. They must be found in one piece: a lost or invented block inside them would break the
    // match.
    auto it = std::search(vecALaw.begin(), vecALaw.end(), vecTail.begin(), vecTail.end());
    EXPECT_NE(vecALaw.end(), it);
}
}  // namespace
