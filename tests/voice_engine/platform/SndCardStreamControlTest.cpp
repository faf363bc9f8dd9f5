// The sound-card stream's control: opening, starting and stopping the two directions over one
// unit, the send thread's deferred shutdown and restart, the device rates the engine accepts, and
// devices that do not open or get lost (the engine hears problems 1 to 4, nothing stops working).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "SndCardStreamSupport.h"
#include "base/audiounit/CAudioUnit.h"

using platform::CSimulatedAudioDevice;
using ve_test::CStreamRig;
using ve_test::Ramp;

namespace
{
enum EOp
{
    eINIT_PLAY,
    eINIT_REC,
    eSTART_PLAY,
    eSTART_REC,
    eSTOP_PLAY,
    eSTOP_REC,
    eRESET,
    eSETTLE,
    eSHUT_DOWN,
};

int RunOp(CStreamRig& rRig, EOp eOp)
{
    DAVUIPhoneSndCardStream& rStream = rRig.Stream();
    switch (eOp)
    {
    case eINIT_PLAY: return rStream.InitPlayback();
    case eINIT_REC: return rStream.InitRecording();
    case eSTART_PLAY: return rStream.StartPlayback();
    case eSTART_REC: return rStream.StartRecording();
    case eSTOP_PLAY: return rStream.StopPlayback();
    case eSTOP_REC: return rStream.StopRecording();
    case eRESET: return rStream.ResetAudioDevice();
    case eSETTLE: rRig.Settle(); return 0;
    case eSHUT_DOWN: return rStream.ShutDown();
    }
    return -1;
}

struct SControlCase
{
    const char* szName;
    std::vector<EOp> vecOps;
    bool bPlaying, bRecording, bPlayInit, bRecInit;
    unsigned uUnitsMade, uUnitsOpen;
    bool bUnitRuns;
    const char* szTrace;
};

class StreamControl : public ::testing::TestWithParam<SControlCase>
{};

TEST_P(StreamControl, EndsInItsState)
{
    const SControlCase& rCase = GetParam();
    CStreamRig rig(CSimulatedAudioDevice::Create(16000.0, 160));
    for (EOp eOp : rCase.vecOps)
    {
        ASSERT_EQ(0, RunOp(rig, eOp)) << int(eOp);
    }
    DAVUIPhoneSndCardStream& rStream = rig.Stream();
    EXPECT_EQ(rCase.bPlaying, rStream.IsPlaying() != 0);
    EXPECT_EQ(rCase.bRecording, rStream.IsRecording() != 0);
    EXPECT_EQ(rCase.bPlayInit, rStream.PlaybackIsInitialized() != 0);
    EXPECT_EQ(rCase.bRecInit, rStream.RecordingIsInitialized() != 0);
    EXPECT_EQ(rCase.uUnitsMade, rig.Device().UnitsMade());
    EXPECT_EQ(rCase.uUnitsOpen, rig.Device().UnitsOpen());
    EXPECT_EQ(rCase.bUnitRuns, rig.Device().Running());
    const std::string strTrace = rig.DecodedTrace();
    EXPECT_NE(std::string::npos, strTrace.find(rCase.szTrace)) << rCase.szTrace;
}

INSTANTIATE_TEST_SUITE_P(
    DAVUIPhoneSndCardStream, StreamControl,
    ::testing::Values(
        SControlCase{"StopPlayoutWhileRecordingKeepsTheUnit",
                     {eINIT_PLAY, eSTART_PLAY, eINIT_REC, eSTART_REC, eSTOP_PLAY, eSETTLE},
                     false,
                     true,
                     false,
                     true,
                     1,
                     1,
                     true,
                     "DAVUIPhoneSndCardStream::StopPlayback()"},
        SControlCase{"StoppingTheLastDirectionDisposesTheUnitAtTheNextPass",
                     {eINIT_PLAY, eSTART_PLAY, eINIT_REC, eSTART_REC, eSTOP_PLAY, eSTOP_REC, eSETTLE},
                     false,
                     false,
                     false,
                     false,
                     1,
                     0,
                     false,
                     "DAVUIPhoneSndCardStream::SendThread - Not restarting recording"},
        SControlCase{"PlaybackThenRecordingMakeOneUnit",
                     {eINIT_PLAY, eINIT_REC},
                     false,
                     false,
                     true,
                     true,
                     1,
                     1,
                     false,
                     "DAVUIPhoneSndCardStream::InitRecording() _playIsInitialized already true"},
        SControlCase{"ResetWhileOnlyPlayoutRunsRebuildsPlayout",
                     {eINIT_PLAY, eSTART_PLAY, eRESET, eSETTLE},
                     true,
                     false,
                     true,
                     false,
                     2,
                     1,
                     true,
                     "DAVUIPhoneSndCardStream::SendThread - Not restarting recording"},
        SControlCase{"RecordingStartedWhileShutdownIsPendingStartsOnTheRebuild",
                     {eINIT_PLAY, eSTART_PLAY, eSTOP_PLAY, eINIT_REC, eSTART_REC, eSETTLE},
                     false,
                     true,
                     false,
                     true,
                     2,
                     1,
                     true,
                     "DAVUIPhoneSndCardStream::StartRecording - In shutdown state, setting start rec after to true"},
        SControlCase{"ShutDownRightAfterStopDisposesTheUnitItself",
                     {eINIT_PLAY, eSTART_PLAY, eSTOP_PLAY, eSHUT_DOWN},
                     false,
                     false,
                     false,
                     false,
                     1,
                     0,
                     false,
                     "DAVUIPhoneSndCardStream::ShutDown - Cancelling shutdown signal (if any)"},
        SControlCase{"WishesWithdrawnDuringShutdownRebuildNothing",
                     {eINIT_PLAY, eSTART_PLAY, eSTOP_PLAY, eINIT_PLAY, eSTART_PLAY, eSTOP_PLAY, eSETTLE},
                     false,
                     false,
                     false,
                     false,
                     1,
                     0,
                     false,
                     "DAVUIPhoneSndCardStream::StopPlayback - In shutdown state, setting start play after to false"},
        SControlCase{"ResetWithNothingStartedChangesNothing",
                     {eRESET},
                     false,
                     false,
                     false,
                     false,
                     0,
                     0,
                     false,
                     "DAVUIPhoneSndCardStream::ResetAudioDevice - Not playing or recording, returning"}),
    [](const auto& rInfo) { return std::string(rInfo.param.szName); });

TEST(DAVUIPhoneSndCardStream, StartDuringShutdownReturnsAtOnceAndRunsAfterTheRebuild)
{
    CStreamRig rig(CSimulatedAudioDevice::Create(16000.0, 160));
    auto& rStream = rig.Stream();
    ASSERT_EQ(0, rStream.InitPlayback());
    ASSERT_EQ(0, rStream.StartPlayback());
    ASSERT_EQ(0, rStream.StopPlayback());
    ASSERT_EQ(0, rStream.InitRecording());
    ASSERT_EQ(0, rStream.StartRecording());
    EXPECT_FALSE(rStream.IsRecording());
    EXPECT_EQ(1u, rig.Device().UnitsOpen()) << "the old unit waits for the send thread";
    rig.Settle();
    EXPECT_TRUE(rStream.IsRecording());
    rig.Device().SetInputSamples(Ramp(320, 1));
    rig.Device().Step(320);
    rig.Pass();
    EXPECT_EQ(Ramp(320, 1), rig.Observer().Captured());
}

// With no unit and nothing pending the send thread stops its 5 ms passes after a second (an idle
// program takes no processor time) and wakes at once when the engine opens the device again.
TEST(DAVUIPhoneSndCardStream, IdleSendThreadSleepsUntilTheDeviceIsOpened)
{
    CStreamRig rig(CSimulatedAudioDevice::Create(16000.0, 160));
    auto& rStream = rig.Stream();
    // Counting starts with the thread's first pause, so that each Pass is one pass of the thread.
    ASSERT_TRUE(ve_test::SpinUntil([&] { return rStream.SendThreadWaits() >= 1; }));
    int nPasses = 0;
    while (!rStream.SendThreadAsleep() && nPasses < 300)
    {
        rig.Pass();
        ++nPasses;
    }
    ASSERT_TRUE(rStream.SendThreadAsleep());
    EXPECT_GE(nPasses, 190) << "not before a second of idle passes";
    // Only the trace writer still waits for the clock.
    ASSERT_TRUE(ve_test::SpinUntil([&] { return rig.Clock().Waiters() == 1; }));
    const uint32_t uWaits = rStream.SendThreadWaits();
    rig.Clock().AdvanceMs(1000);
    EXPECT_EQ(uWaits, rStream.SendThreadWaits()) << "no pass while idle";
    ASSERT_EQ(0, rStream.InitRecording());
    ASSERT_EQ(0, rStream.StartRecording());
    ASSERT_TRUE(rStream.IsRecording());
    rig.Device().SetInputSamples(Ramp(320, 1));
    rig.Device().Step(320);
    rig.Pass();
    EXPECT_EQ(Ramp(320, 1), rig.Observer().Captured()) << "the thread delivers again";
    ASSERT_EQ(0, rStream.StopRecording());
    rig.Settle();
    EXPECT_EQ(0u, rig.Device().UnitsOpen());
}

// A short sound (a key click) opens the device and closes it again: the send thread disposes of the
// unit and sleeps at its next pass, with no second of idle passes after it, and wakes for the next.
TEST(DAVUIPhoneSndCardStream, SendThreadSleepsAtOnceOnceTheLastDirectionStopped)
{
    CStreamRig rig(CSimulatedAudioDevice::Create(16000.0, 160));
    auto& rStream = rig.Stream();
    for (int nSound = 0; nSound < 2; ++nSound)
    {
        ASSERT_EQ(0, rStream.InitPlayback());
        ASSERT_EQ(0, rStream.StartPlayback());
        ASSERT_TRUE(ve_test::SpinUntil([&] { return !rStream.SendThreadAsleep(); })) << "the unit wakes the thread";
        rig.Pass();
        ASSERT_EQ(0, rStream.StopPlayback());
        int nPasses = 0;
        while (!rStream.SendThreadAsleep() && nPasses < 300)
        {
            rig.Pass();
            ++nPasses;
        }
        ASSERT_TRUE(rStream.SendThreadAsleep());
        EXPECT_LE(nPasses, 3) << "the unit's disposal, then sleep";
        EXPECT_EQ(0u, rig.Device().UnitsOpen());
        // Only the trace writer still waits for the clock.
        ASSERT_TRUE(ve_test::SpinUntil([&] { return rig.Clock().Waiters() == 1; }));
        const uint32_t uWaits = rStream.SendThreadWaits();
        rig.Clock().AdvanceMs(1000);
        EXPECT_EQ(uWaits, rStream.SendThreadWaits()) << "no pass while idle";
    }
}

// Stopping a unit waits for its callback, and the engine's callback takes the stream lock: the send
// thread must not hold that lock while it stops the unit.
TEST(DAVUIPhoneSndCardStream, UnitIsStoppedWithoutTheStreamLock)
{
    auto pDevice = CSimulatedAudioDevice::Create(16000.0, 160, CSimulatedAudioDevice::eMODE_PACED);
    CStreamRig rig(pDevice);
    auto& rStream = rig.Stream();
    ve_test::CGate gate;
    rig.Observer().LockStream(&rStream, &gate);
    ASSERT_EQ(0, rStream.InitPlayback());
    ASSERT_EQ(0, rStream.StartPlayback());
    // The device's pacing thread waits too.
    ASSERT_TRUE(rig.Clock().WaitForWaiters(3));
    rig.Clock().AdvanceMs(10);
    ASSERT_TRUE(gate.WaitForWaiter()) << "a render callback is under way";
    ASSERT_EQ(0, rStream.StopPlayback());
    // The send thread's pauses pass (it and the trace writer wait for the clock; the device's
    // thread is at the gate) until it is stopping the unit.
    ASSERT_TRUE(ve_test::SpinUntil([&] {
        if (pDevice->Stopping())
        {
            return true;
        }
        if (rig.Clock().Waiters() >= 2)
        {
            rig.Clock().AdvanceMs(5);
        }
        return false;
    }));
    const uint32_t uWaits = rStream.SendThreadWaits();
    gate.Open();
    ASSERT_TRUE(ve_test::SpinUntil([&] { return rStream.SendThreadWaits() > uWaits; })) << "the send thread goes on";
    EXPECT_EQ(0u, pDevice->UnitsOpen());
    EXPECT_EQ(1u, rig.Observer().PlayCalls());
}

// ShutDown waits for a send thread that is stopping the unit, however far the clock moves: the
// unit's callback still under way calls into this stream.
TEST(DAVUIPhoneSndCardStream, ShutDownOutwaitsASendThreadStoppingTheUnit)
{
    auto pDevice = CSimulatedAudioDevice::Create(16000.0, 160, CSimulatedAudioDevice::eMODE_PACED);
    CStreamRig rig(pDevice);
    auto& rStream = rig.Stream();
    ve_test::CGate gate;
    rig.Observer().LockStream(&rStream, &gate);
    ASSERT_EQ(0, rStream.InitPlayback());
    ASSERT_EQ(0, rStream.StartPlayback());
    ASSERT_TRUE(rig.Clock().WaitForWaiters(3));
    rig.Clock().AdvanceMs(10);
    ASSERT_TRUE(gate.WaitForWaiter()) << "a render callback is under way";
    ASSERT_EQ(0, rStream.StopPlayback());
    ASSERT_TRUE(ve_test::SpinUntil([&] {
        if (pDevice->Stopping())
        {
            return true;
        }
        if (rig.Clock().Waiters() >= 2)
        {
            rig.Clock().AdvanceMs(5);
        }
        return false;
    }));
    std::atomic<bool> bShutDown{false};
    std::thread shutter([&] {
        rStream.ShutDown();
        bShutDown = true;
    });
    // Each wait for the thread (the trace writer waits too) runs out on the clock; ShutDown waits
    // on.
    bool bWaitedOn = true;
    for (int i = 0; i < 3 && bWaitedOn; ++i)
    {
        bWaitedOn = rig.Clock().WaitForWaiters(2) && !bShutDown;
        rig.Clock().AdvanceMs(20000);
    }
    EXPECT_TRUE(bWaitedOn);
    EXPECT_FALSE(bShutDown);
    gate.Open();
    shutter.join();
    EXPECT_TRUE(bShutDown);
    EXPECT_EQ(0u, pDevice->UnitsOpen());
}

// Blocks of rate / 100 against callbacks of 1024 frames: the pool stays flat for a minute, and
// the microphone's samples come out whole and in order (the first one that does not is named).
TEST(DAVUIPhoneSndCardStream, AcceptedRatesRunSixtySecondsWithoutDrift)
{
    for (int nRate : {8000, 16000, 32000, 48000})
    {
        SCOPED_TRACE(nRate);
        const int nBlock = nRate / 100;
        const size_t uFrames = size_t(60 * nRate) / 1024 * 1024;
        auto pDevice = CSimulatedAudioDevice::Create(nRate, 1024);
        pDevice->SetOutputBuffer();
        pDevice->SetInputSamples(Ramp(uFrames, 1));
        CStreamRig rig(pDevice);
        auto& rStream = rig.Stream();
        ASSERT_EQ(0, rStream.InitPlayback());
        ASSERT_EQ(0, rStream.StartPlayback());
        ASSERT_EQ(0, rStream.InitRecording());
        ASSERT_EQ(0, rStream.StartRecording());
        EXPECT_EQ(nRate, rStream.SampleFreq());
        int nMostBuffered = 0;
        for (int nStep = 0; nStep < 600; ++nStep)
        {
            rig.Device().Step(uint32_t(nRate / 10));
            rig.Pass();
            nMostBuffered = std::max(nMostBuffered, rStream.RecSamplesBuffered());
        }
        EXPECT_LT(nMostBuffered, nBlock) << "after each delivery only the block being filled waits";
        const std::vector<short> vecPlayed = rig.Device().TakeOutput();
        ASSERT_EQ(uFrames, vecPlayed.size());
        EXPECT_EQ(Ramp(uFrames), vecPlayed);
        EXPECT_EQ((uFrames + size_t(nBlock) - 1) / size_t(nBlock), rig.Observer().PlayCalls());
        EXPECT_EQ(uFrames / size_t(nBlock), rig.Observer().RecordedBlocks());
        const std::vector<short> vecWanted = Ramp(uFrames / size_t(nBlock) * size_t(nBlock), 1);
        const std::vector<short> vecCaptured = rig.Observer().Captured();
        EXPECT_EQ(vecWanted.size(), vecCaptured.size());
        const auto pairFirst =
            std::mismatch(vecWanted.begin(), vecWanted.end(), vecCaptured.begin(), vecCaptured.end());
        if (pairFirst.first != vecWanted.end())
        {
            const size_t uAt = size_t(pairFirst.first - vecWanted.begin());
            std::string strNear;
            for (size_t i = uAt; i < std::min(vecCaptured.size(), uAt + 8); ++i)
            {
                strNear += std::to_string(vecCaptured[i]) + " ";
            }
            ADD_FAILURE() << "captured differs from sample " << uAt << " (block " << uAt / size_t(nBlock)
                          << "): " << strNear << "where " << vecWanted[uAt] << " was due";
        }
        EXPECT_EQ(0u, rStream.RecordingOverflows());
    }
}

// A call's unit opens while a ringback's unit still holds the loudspeaker: on a card that opens
// once the whole device is busy; on one that opens each side for one stream (ALSA's hw) the call
// gets its microphone but not its loudspeaker. Either way the stream tries again on the clock, so
// the call gets both once the ringback lets go, and tells the problems only when it never does.
TEST(DAVUIPhoneSndCardStream, ADeviceHeldByAnotherStreamIsTriedAgainUntilItIsFree)
{
    struct SCase
    {
        const char* szName;
        bool bSidesApart;
        // Clock time until the other stream lets go; -1: never.
        int nReleaseMs;
        std::vector<int> vecProblems;
        // The units open at the end: the ringback's, the call's or both.
        unsigned uUnitsOpen;
        bool bMicrophone;
        bool bLoudspeaker;
    };
    const SCase aCases[] = {
        {"whole device released after 150 ms", false, 150, {}, 1, true, true},
        {"whole device held on", false, -1, {2, 1}, 1, false, false},
        {"loudspeaker released after 150 ms", true, 150, {}, 1, true, true},
        {"loudspeaker released after 950 ms", true, 950, {}, 1, true, true},
        {"loudspeaker held on", true, -1, {2}, 2, true, false},
    };
    for (const SCase& rCase : aCases)
    {
        SCOPED_TRACE(rCase.szName);
        CStreamRig rig(CSimulatedAudioDevice::Create(16000.0, 160));
        rig.Device().SetSingleOpen(!rCase.bSidesApart);
        rig.Device().SetDirectionsHeldApart(rCase.bSidesApart);
        auto& rStream = rig.Stream();
        platform::CAudioUnit* pRingback = nullptr;
        ASSERT_EQ(platform::eAUDIO_OK, platform::CAudioComponent::FindVoiceIo()->NewInstance(pRingback));
        std::unique_ptr<platform::CAudioUnit> ringback(pRingback);
        ringback->SetEnableIO(platform::eAUDIO_SCOPE_OUTPUT, platform::eAUDIO_ELEMENT_OUTPUT, true);
        ASSERT_EQ(platform::eAUDIO_OK, ringback->Initialize());
        ASSERT_EQ(platform::eAUDIO_OK, ringback->Start());
        ASSERT_EQ(0, rStream.InitPlayback());
        EXPECT_EQ(0, rStream.StartPlayback());
        ASSERT_EQ(0, rStream.InitRecording());
        EXPECT_EQ(0, rStream.StartRecording());
        EXPECT_TRUE(rig.Observer().Problems().empty()) << "nothing told while the device may come free";
        // A second and a half of the clock, past every try.
        for (int nMs = 0; nMs < 1500; nMs += 5)
        {
            if (nMs == rCase.nReleaseMs)
            {
                ringback.reset();
            }
            rig.Pass();
        }
        rig.Settle();
        EXPECT_EQ(rCase.vecProblems, rig.Observer().Problems());
        EXPECT_EQ(rCase.uUnitsOpen, rig.Device().UnitsOpen());
        if (!rCase.bMicrophone)
        {
            continue;
        }
        const size_t uPlayCalls = rig.Observer().PlayCalls();
        rig.Device().SetInputSamples(Ramp(320, 1));
        EXPECT_EQ(2u, rig.Device().Step(320));
        rig.Pass();
        const std::vector<short> vecCaptured = rig.Observer().Captured();
        ASSERT_GE(vecCaptured.size(), 320u);
        EXPECT_EQ(Ramp(320, 1), std::vector<short>(vecCaptured.end() - 320, vecCaptured.end()))
            << "the microphone reaches the engine";
        EXPECT_EQ(rCase.bLoudspeaker, rig.Observer().PlayCalls() > uPlayCalls) << "and the engine the loudspeaker";
    }
}

TEST(DAVUIPhoneSndCardStream, OtherRatesRunNothingAndReportTheProblem)
{
    for (double dRate : {44100.0, 22050.0})
    {
        SCOPED_TRACE(dRate);
        CStreamRig rig(CSimulatedAudioDevice::Create(dRate, 441));
        auto& rStream = rig.Stream();
        ASSERT_EQ(0, rStream.InitPlayback());
        EXPECT_EQ(-1, rStream.StartPlayback());
        ASSERT_EQ(0, rStream.InitRecording());
        // Capture goes on in silence.
        EXPECT_EQ(0, rStream.StartRecording());
        EXPECT_EQ(0, rStream.SampleFreq());
        EXPECT_FALSE(rStream.IsPlaying());
        EXPECT_TRUE(rStream.IsRecording());
        EXPECT_EQ((std::vector<int>{2, 1}), rig.Observer().Problems());
        EXPECT_FALSE(rig.Device().Running()) << "the unit never starts";
        EXPECT_EQ(0u, rig.Device().Step(44100));
        rig.Pass();
        EXPECT_EQ(0u, rig.Device().RenderCallbacks() + rig.Device().InputCallbacks());
        EXPECT_EQ(0u, rig.Observer().PlayCalls());
        const std::string strTrace = rig.DecodedTrace();
        EXPECT_NE(std::string::npos, strTrace.find("AU Remote IO out/0 opened in unknown sampling rate"));
        EXPECT_NE(std::string::npos, strTrace.find("StartPlayback Error starting AU Remote IO (result=-10868)"));
        EXPECT_NE(std::string::npos, strTrace.find("StartRecording Error starting AU Remote IO (result=-10868)"));
    }
}

struct SProblemCase
{
    const char* szName;
    bool bInputUnavailable, bOutputUnavailable;
    bool bLoseInput, bLoseOutput;
    int nStartPlay, nStartRec;
    std::vector<int> vecProblems;
};

class DeviceProblem : public ::testing::TestWithParam<SProblemCase>
{};

// The causes are the device's; the engine hears 1 (capture cannot start), 2 (playout cannot start),
// 3 (playout lost) or 4 (capture lost), and the API answers as for a unit that runs or does not.
TEST_P(DeviceProblem, IsReportedAndNothingElseBreaks)
{
    const SProblemCase& rCase = GetParam();
    auto pDevice = CSimulatedAudioDevice::Create(16000.0, 160);
    pDevice->SetUnavailable(rCase.bInputUnavailable, rCase.bOutputUnavailable);
    CStreamRig rig(pDevice);
    auto& rStream = rig.Stream();
    ASSERT_EQ(0, rStream.InitPlayback());
    ASSERT_EQ(0, rStream.InitRecording());
    EXPECT_EQ(rCase.nStartPlay, rStream.StartPlayback());
    EXPECT_EQ(rCase.nStartRec, rStream.StartRecording());
    rig.Device().Step(320);
    if (rCase.bLoseInput)
    {
        rig.Device().LoseInput();
    }
    if (rCase.bLoseOutput)
    {
        rig.Device().LoseOutput();
    }
    rig.Device().Step(1600);
    rig.Pass();
    EXPECT_EQ(rCase.vecProblems, rig.Observer().Problems());
    // The stream can still be stopped and shut down.
    EXPECT_EQ(0, rStream.StopPlayback());
    EXPECT_EQ(0, rStream.StopRecording());
    rig.Settle();
    EXPECT_EQ(0u, rig.Device().UnitsOpen());
}

INSTANTIATE_TEST_SUITE_P(DAVUIPhoneSndCardStream, DeviceProblem,
                         ::testing::Values(SProblemCase{"NoDeviceOpens", true, true, false, false, -1, 0, {2, 1}},
                                           SProblemCase{"NoMicrophone", true, false, false, false, 0, 0, {1}},
                                           SProblemCase{"NoLoudspeaker", false, true, false, false, 0, 0, {2}},
                                           SProblemCase{"PlayoutLost", false, false, false, true, 0, 0, {3}},
                                           SProblemCase{"CaptureLost", false, false, true, false, 0, 0, {4}}),
                         [](const auto& rInfo) { return std::string(rInfo.param.szName); });

struct SSilenceCase
{
    const char* szName;
    double dRate;
    bool bInputUnavailable, bOutputUnavailable;
    bool bLoseInput;
    int nFs;
};

class SilentCapture : public ::testing::TestWithParam<SSilenceCase>
{};

// Without the device's microphone a call still sends: the engine gets a block of silence for every
// 10 ms of the clock until recording stops.
TEST_P(SilentCapture, GivesTheEngineABlockEveryTenMilliseconds)
{
    const SSilenceCase& rCase = GetParam();
    auto pDevice = CSimulatedAudioDevice::Create(rCase.dRate, 160);
    pDevice->SetUnavailable(rCase.bInputUnavailable, rCase.bOutputUnavailable);
    CStreamRig rig(pDevice);
    auto& rStream = rig.Stream();
    ASSERT_EQ(0, rStream.InitPlayback());
    ASSERT_EQ(0, rStream.InitRecording());
    rStream.StartPlayback();
    ASSERT_EQ(0, rStream.StartRecording());
    ASSERT_TRUE(rStream.IsRecording());
    std::vector<short> vecExpected;
    if (rCase.bLoseInput)
    {
        const size_t uBlock = size_t(rCase.nFs / 100);
        rig.Device().SetInputSamples(Ramp(2 * uBlock, 1));
        rig.Device().Step(uint32_t(2 * uBlock));
        rig.Device().LoseInput();
        rig.Device().Step(uint32_t(uBlock));
        vecExpected = Ramp(2 * uBlock, 1);
    }
    // The first pass finds the microphone missing; 100 ms of the clock follow.
    for (int i = 0; i < 21; ++i)
    {
        rig.Pass();
    }
    vecExpected.resize(vecExpected.size() + size_t(10 * rCase.nFs / 100), 0);
    EXPECT_EQ(vecExpected, rig.Observer().Captured());
    for (const auto& rBlock : rig.Observer().Recorded())
    {
        EXPECT_EQ(rCase.nFs, rBlock.nFs);
        EXPECT_EQ(rCase.nFs / 100, rBlock.nSamples);
    }
    EXPECT_EQ(0, rStream.StopRecording());
    const size_t uBlocks = rig.Observer().RecordedBlocks();
    rig.Settle();
    rig.Settle();
    EXPECT_EQ(uBlocks, rig.Observer().RecordedBlocks());
}

INSTANTIATE_TEST_SUITE_P(DAVUIPhoneSndCardStream, SilentCapture,
                         ::testing::Values(SSilenceCase{"NoDeviceOpens", 16000.0, true, true, false, 16000},
                                           SSilenceCase{"NoMicrophoneAt8kHz", 8000.0, true, false, false, 8000},
                                           SSilenceCase{"UnsupportedRate", 44100.0, false, false, false, 16000},
                                           SSilenceCase{"CaptureLost", 16000.0, false, false, true, 16000}),
                         [](const auto& rInfo) { return std::string(rInfo.param.szName); });
}  // namespace
