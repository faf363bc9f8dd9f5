// The sound-card stream on the simulated device: the render callback's blocks and remainder, the
// capture pool and its delivery in order, the delay estimates, a full pool, the control state
// machine with its deferred shutdown and restart, the accepted rates, and devices that do not
// open or get lost.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SndCardStreamSupport.h"

using platform::CSimulatedAudioDevice;
using ve_test::CStreamRig;
using ve_test::Ramp;

namespace
{
std::shared_ptr<CSimulatedAudioDevice> Device(double dRate, uint32_t uFrames)
{
    auto pDevice = CSimulatedAudioDevice::Create(dRate, uFrames);
    pDevice->SetOutputBuffer();
    return pDevice;
}

void StartBoth(DAVUIPhoneSndCardStream& rStream)
{
    ASSERT_EQ(0, rStream.InitPlayback());
    ASSERT_EQ(0, rStream.InitRecording());
    ASSERT_EQ(0, rStream.StartPlayback());
    ASSERT_EQ(0, rStream.StartRecording());
}

TEST(DAVUIPhoneSndCardStream, RenderOf1024AsksSevenBlocksThenSixKeepingTheRest)
{
    CStreamRig rig(Device(16000, 1024));
    auto& rStream = rig.Stream();
    ASSERT_EQ(0, rStream.InitPlayback());
    ASSERT_EQ(0, rStream.StartPlayback());
    rig.Device().Step(1024);
    EXPECT_EQ(7u, rig.Observer().PlayCalls()) << "96 samples kept";
    rig.Device().Step(1024);
    EXPECT_EQ(13u, rig.Observer().PlayCalls()) << "96 first, then six blocks; 32 kept";
    rig.Device().Step(1024);
    EXPECT_EQ(20u, rig.Observer().PlayCalls()) << "32 first, then seven blocks";
    EXPECT_EQ(Ramp(3 * 1024), rig.Device().TakeOutput());
}

TEST(DAVUIPhoneSndCardStream, CaptureOf1024GivesSixBlocksInOrderAndKeepsTheRest)
{
    CStreamRig rig(Device(16000, 1024));
    rig.Device().SetInputSamples(Ramp(4096, 1));
    auto& rStream = rig.Stream();
    ASSERT_EQ(0, rStream.InitRecording());
    ASSERT_EQ(0, rStream.StartRecording());
    rig.Device().Step(1024);
    EXPECT_EQ(1024, rStream.RecSamplesBuffered());
    rig.Pass();
    EXPECT_EQ(6u, rig.Observer().RecordedBlocks());
    EXPECT_EQ(64, rStream.RecSamplesBuffered()) << "one block filling";
    rig.Device().Step(1024);
    rig.Pass();
    EXPECT_EQ(12u, rig.Observer().RecordedBlocks()) << "the filling block completed first";
    EXPECT_EQ(Ramp(12 * 160, 1), rig.Observer().Captured());
    for (const auto& rBlock : rig.Observer().Recorded())
    {
        EXPECT_EQ(160, rBlock.nSamples);
        EXPECT_EQ(16000, rBlock.nFs);
    }
}

// Recording stopped and started again while the loudspeaker keeps the unit running (a call put on
// hold and taken back): the block left filling is dropped, nothing captured meanwhile is sent, and
// the microphone's blocks after the restart go out in order rather than waiting for the dropped one.
TEST(DAVUIPhoneSndCardStream, CaptureStartedAgainGoesOnFromTheRestartInOrder)
{
    CStreamRig rig(Device(16000, 1024));
    rig.Device().SetInputSamples(Ramp(4 * 1024, 1));
    auto& rStream = rig.Stream();
    ASSERT_EQ(0, rStream.InitPlayback());
    ASSERT_EQ(0, rStream.StartPlayback());
    ASSERT_EQ(0, rStream.InitRecording());
    ASSERT_EQ(0, rStream.StartRecording());
    rig.Device().Step(1024);
    rig.Pass();
    ASSERT_EQ(6u, rig.Observer().RecordedBlocks()) << "64 samples left filling";
    ASSERT_EQ(0, rStream.StopRecording());
    rig.Device().Step(1024);
    ASSERT_EQ(0, rStream.StartRecording());
    for (int i = 0; i < 2; ++i)
    {
        rig.Device().Step(1024);
        rig.Pass();
    }
    EXPECT_EQ(18u, rig.Observer().RecordedBlocks());
    std::vector<short> vecWanted = Ramp(6 * 160, 1);
    const std::vector<short> vecAfter = Ramp(12 * 160, short(2 * 1024 + 1));
    vecWanted.insert(vecWanted.end(), vecAfter.begin(), vecAfter.end());
    EXPECT_EQ(vecWanted, rig.Observer().Captured());
}

// While the microphone delivers, each block it fills wakes the send thread, which hands it on at
// once: no pause of the send thread's own stands between, and none wakes it meanwhile.
TEST(DAVUIPhoneSndCardStream, EachCapturedBlockWakesTheSendThreadAtOnce)
{
    CStreamRig rig(Device(16000, 160));
    rig.Device().SetInputSamples(Ramp(8 * 160, 1));
    auto& rStream = rig.Stream();
    ASSERT_EQ(0, rStream.InitRecording());
    ASSERT_EQ(0, rStream.StartRecording());
    rig.Device().Step(160);
    // Block 1 is taken when a pause of the send thread ends (5 ms of the clock), or at once by a
    // pass under way as it came. The clock moves no further than one pause past its taking, so the
    // wait for block 2 that follows (20 ms) never runs out here.
    while (rig.Observer().RecordedBlocks() == 0)
    {
        ASSERT_TRUE(rig.Clock().WaitForWaiters(2));
        const uint32_t uWaits = rStream.SendThreadWaits();
        if (rig.Observer().RecordedBlocks() != 0)
        {
            break;
        }
        rig.Clock().AdvanceMs(5);
        ASSERT_TRUE(ve_test::SpinUntil(
            [&] { return rig.Observer().RecordedBlocks() != 0 || rStream.SendThreadWaits() > uWaits; }));
    }
    ASSERT_EQ(1u, rig.Observer().RecordedBlocks());
    for (size_t uBlocks = 2; uBlocks <= 6; ++uBlocks)
    {
        ASSERT_TRUE(ve_test::SpinUntil([&] { return rStream.SendThreadAwaitsBlock(); }));
        ASSERT_TRUE(rig.Clock().WaitForWaiters(2));
        const uint32_t uWaits = rStream.SendThreadWaits();
        rig.Device().Step(160);
        ASSERT_TRUE(ve_test::SpinUntil([&] { return rig.Observer().RecordedBlocks() == uBlocks; }))
            << "block " << uBlocks << " waits for the clock";
        ASSERT_TRUE(ve_test::SpinUntil([&] { return rStream.SendThreadWaits() == uWaits + 1; }));
    }
    EXPECT_EQ(Ramp(6 * 160, 1), rig.Observer().Captured());
}

// Hardware part: input 10.5 ms + I/O buffer 10.5 ms + unit 0 - 0.5 ms = 20 ms.
TEST(DAVUIPhoneSndCardStream, RecordingDelayAddsTheBlocksWaitingBehind)
{
    CStreamRig rig(Device(16000, 640));
    rig.Device().SetLatencies(0.0f, 0.0105f, 0.0105f, 0.0);
    auto& rStream = rig.Stream();
    ASSERT_EQ(0, rStream.InitRecording());
    ASSERT_EQ(0, rStream.StartRecording());
    rig.Device().Step(640);
    rig.Pass();
    std::vector<int> vecDelays;
    for (const auto& rBlock : rig.Observer().Recorded())
    {
        vecDelays.push_back(rBlock.nDelayMs);
    }
    EXPECT_EQ((std::vector<int>{50, 40, 30, 20}), vecDelays) << "four buffered: hardware + 30 ms first";
    EXPECT_EQ(20, rStream.GetRecordingDelay());
}

TEST(DAVUIPhoneSndCardStream, PlaybackDelayIsMeasuredAtOnceThenEveryHundredBlocks)
{
    CStreamRig rig(Device(16000, 160));
    rig.Device().SetLatencies(0.0128f, 0.0f, 0.0232f, 0.0);
    auto& rStream = rig.Stream();
    ASSERT_EQ(0, rStream.InitPlayback());
    ASSERT_EQ(0, rStream.StartPlayback());
    EXPECT_EQ(0, rStream.GetPlaybackDelay());
    rig.Device().Step(160);
    EXPECT_EQ(35, rStream.GetPlaybackDelay()) << "12.8 + 23.2 - 0.5 ms";
    rig.Device().SetLatencies(0.0128f, 0.0f, 0.0232f, 0.004);
    rig.Device().Step(99 * 160);
    EXPECT_EQ(35, rStream.GetPlaybackDelay()) << "blocks 2 to 100";
    rig.Device().Step(160);
    EXPECT_EQ(39, rStream.GetPlaybackDelay()) << "block 101 measures again, with the unit's 4 ms";
}

TEST(DAVUIPhoneSndCardStream, FullPoolDropsTheInputWithAWarning)
{
    CStreamRig rig(Device(16000, 160));
    rig.Device().SetInputSamples(Ramp(22 * 160, 1));
    auto& rStream = rig.Stream();
    ASSERT_EQ(0, rStream.InitRecording());
    ASSERT_EQ(0, rStream.StartRecording());
    rig.Device().Step(20 * 160);
    EXPECT_EQ(0u, rStream.RecordingOverflows());
    rig.Device().Step(160);
    EXPECT_EQ(1u, rStream.RecordingOverflows());
    EXPECT_TRUE(
        rig.Recorder().WaitForLine("DAVUIPhoneSndCardStream::AudioIOProcess Could not insert into recording buffer"));
    rig.Pass();
    EXPECT_EQ(Ramp(20 * 160, 1), rig.Observer().Captured()) << "the blocks held stay, the dropped one is gone";
    rig.Device().Step(160);
    rig.Pass();
    EXPECT_EQ(21u * 160u, rig.Observer().Captured().size());
    EXPECT_EQ(short(21 * 160 + 1), rig.Observer().Captured()[20 * 160]);
}

TEST(DAVUIPhoneSndCardStream, PlayoutStoppedRendersZerosWithoutAskingTheEngine)
{
    CStreamRig rig(Device(16000, 256));
    auto& rStream = rig.Stream();
    ASSERT_EQ(0, rStream.InitRecording());
    ASSERT_EQ(0, rStream.StartRecording());
    rig.Device().Step(10 * 256);
    EXPECT_EQ(0u, rig.Observer().PlayCalls());
    EXPECT_EQ(std::vector<short>(10 * 256, 0), rig.Device().TakeOutput());
    EXPECT_EQ(10u, rig.Device().RenderCallbacks());
}

TEST(DAVUIPhoneSndCardStream, FailedEngineBlockPlaysSilence)
{
    CStreamRig rig(Device(16000, 160));
    rig.Observer().FailBlock(2);
    auto& rStream = rig.Stream();
    ASSERT_EQ(0, rStream.InitPlayback());
    ASSERT_EQ(0, rStream.StartPlayback());
    rig.Device().Step(3 * 160);
    std::vector<short> vecExpected = Ramp(160);
    vecExpected.resize(320, 0);
    const std::vector<short> vecRest = Ramp(160, 160);
    vecExpected.insert(vecExpected.end(), vecRest.begin(), vecRest.end());
    EXPECT_EQ(vecExpected, rig.Device().TakeOutput()) << "neither the garbage nor the block before";
}

struct SFrameCase
{
    int nRate;
    uint32_t uFrames;
};

class EveryFrameCount : public ::testing::TestWithParam<SFrameCase>
{};

// Callbacks smaller or larger than a block, and not dividing it: nothing is lost or repeated.
TEST_P(EveryFrameCount, CarriesEverySampleOnceInOrder)
{
    const SFrameCase& rCase = GetParam();
    const size_t uBlock = size_t(rCase.nRate / 100);
    const size_t uTotal = std::max<size_t>(20 * uBlock, 3 * rCase.uFrames);
    CStreamRig rig(Device(rCase.nRate, rCase.uFrames));
    rig.Device().SetInputSamples(Ramp(uTotal, 1));
    StartBoth(rig.Stream());
    // A few blocks' worth at a time, each followed by a delivery, so the pool never fills.
    size_t uDone = 0;
    while (uDone < uTotal)
    {
        const size_t uStep = std::max<size_t>(rCase.uFrames, 4 * uBlock);
        rig.Device().Step(uint32_t(uStep));
        uDone += uStep;
        rig.Pass();
    }
    const std::vector<short> vecPlayed = rig.Device().TakeOutput();
    EXPECT_EQ(Ramp(vecPlayed.size()), vecPlayed);
    EXPECT_GE(vecPlayed.size(), uTotal - rCase.uFrames);
    const std::vector<short> vecCaptured = rig.Observer().Captured();
    EXPECT_EQ(Ramp(vecCaptured.size(), 1), vecCaptured);
    EXPECT_EQ(vecPlayed.size() / uBlock * uBlock, vecCaptured.size()) << "every whole block delivered";
    EXPECT_EQ(0u, rig.Stream().RecordingOverflows());
}

INSTANTIATE_TEST_SUITE_P(DAVUIPhoneSndCardStream, EveryFrameCount,
                         ::testing::Values(SFrameCase{16000, 1}, SFrameCase{16000, 441}, SFrameCase{48000, 441},
                                           SFrameCase{48000, 4096}, SFrameCase{32000, 4096}, SFrameCase{8000, 1}),
                         [](const auto& rInfo) {
                             return std::to_string(rInfo.param.nRate) + "Hz_" + std::to_string(rInfo.param.uFrames);
                         });
}  // namespace
