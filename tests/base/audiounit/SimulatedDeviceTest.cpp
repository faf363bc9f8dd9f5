// The voice I/O unit over the simulated device: the unit's property rules, cycles stepped or paced
// by the simulated clock, the device's input sources and output sinks, its latencies, and
// directions that are unavailable, lost or held by another unit.
#include <gtest/gtest.h>

#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "AudioUnitTestSupport.h"
#include "base/audiounit/CSimulatedAudioDevice.h"
#include "base/audiounit/CWavFile.h"
#include "support/ToneAnalysis.h"
#include "support/WaitUntil.h"

using au_test::CDeviceSelection;
using au_test::CTestClock;
using au_test::CTestUnit;
using platform::CSimulatedAudioDevice;

namespace
{
// Drives units through the simulated device and checks what their callbacks received, what the
// device put out and which statuses came back. A test creates the device, selects it, then makes,
// opens and starts the unit, since a unit is made from the component selected at that moment. In
// the stepped mode the test calls Step and can look at the results as soon as it returns. In the
// paced mode the cycles follow the test clock, so a test advances the clock, then waits for the
// counts and for the device to be waiting on the clock again.
platform::SAudioStreamFormat Mono16(double dRate)
{
    platform::SAudioStreamFormat st{};
    st.dSampleRate = dRate;
    st.uFormatId = platform::kAUDIO_FORMAT_LINEAR_PCM;
    st.uFormatFlags = platform::kAUDIO_FORMAT_FLAG_SIGNED_INTEGER | platform::kAUDIO_FORMAT_FLAG_PACKED |
                      platform::kAUDIO_FORMAT_FLAG_NON_INTERLEAVED;
    // Linear PCM has one frame per packet, and a mono frame of 16 bits is 2 bytes, so both sizes
    // are 2.
    st.uBytesPerPacket = 2;
    st.uFramesPerPacket = 1;
    st.uBytesPerFrame = 2;
    st.uChannelsPerFrame = 1;
    st.uBitsPerChannel = 16;
    return st;
}

std::string TempPath(const char* szName)
{
    // The process id keeps test runs side by side from sharing a file: process 4242 gets
    // /tmp/kv_au_4242_in.wav for in.wav. The caller removes the file.
    return std::string("/tmp/kv_au_") + std::to_string(getpid()) + "_" + szName;
}

int32_t NoCallback(void*, uint32_t*, const platform::SAudioTimeStamp*, uint32_t, uint32_t, platform::SAudioBufferList*)
{
    return 0;
}

// Takes one unit through its states, not initialised, initialised and running, since the same
// setter may be accepted in one and refused in the next.
TEST(CAudioUnit, PropertiesFollowTheVoiceIoRules)
{
    const auto pDevice = CSimulatedAudioDevice::Create(16000.0, 160);
    CDeviceSelection selection(pDevice);
    CTestUnit unit;
    using namespace platform;
    const SAudioUnitCallback stNone = {&NoCallback, nullptr};
    SAudioStreamFormat stStereo = Mono16(16000.0);
    stStereo.uChannelsPerFrame = 2;
    SAudioStreamFormat st8Bit = Mono16(16000.0);
    st8Bit.uBitsPerChannel = 8;

    // Initialize fails for want of an enabled side, so the unit stays uninitialised and Start is
    // refused in turn.
    EXPECT_EQ(eAUDIO_NO_CONNECTION, unit->Initialize()) << "nothing enabled";
    EXPECT_EQ(eAUDIO_UNINITIALIZED, unit->Start());
    struct SCase
    {
        const char* szWhat;
        int32_t nStatus;
        int32_t nExpected;
    };
    // The calls are made while this array is being built, in the order written, and the loop below
    // merely compares the statuses. The device runs at 16000, which is why 44100 is refused and
    // 16000 accepted for the same scope and element.
    const SCase aBefore[] = {
        {"enable the loudspeaker's application side",
         unit->SetEnableIO(eAUDIO_SCOPE_INPUT, eAUDIO_ELEMENT_OUTPUT, true), eAUDIO_INVALID_SCOPE},
        {"enable element 2", unit->SetEnableIO(eAUDIO_SCOPE_INPUT, 2, true), eAUDIO_INVALID_ELEMENT},
        {"stereo format", unit->SetStreamFormat(eAUDIO_SCOPE_INPUT, eAUDIO_ELEMENT_OUTPUT, stStereo),
         eAUDIO_FORMAT_NOT_SUPPORTED},
        {"8-bit format", unit->SetStreamFormat(eAUDIO_SCOPE_OUTPUT, eAUDIO_ELEMENT_INPUT, st8Bit),
         eAUDIO_FORMAT_NOT_SUPPORTED},
        {"another rate", unit->SetStreamFormat(eAUDIO_SCOPE_INPUT, eAUDIO_ELEMENT_OUTPUT, Mono16(44100.0)),
         eAUDIO_FORMAT_NOT_SUPPORTED},
        {"hardware side format", unit->SetStreamFormat(eAUDIO_SCOPE_OUTPUT, eAUDIO_ELEMENT_OUTPUT, Mono16(16000.0)),
         eAUDIO_INVALID_SCOPE},
        {"render callback on element 1", unit->SetRenderCallback(eAUDIO_SCOPE_GLOBAL, eAUDIO_ELEMENT_INPUT, stNone),
         eAUDIO_INVALID_ELEMENT},
        {"input callback on the input scope", unit->SetInputCallback(eAUDIO_SCOPE_INPUT, eAUDIO_ELEMENT_INPUT, stNone),
         eAUDIO_INVALID_SCOPE},
        {"allocation on the wrong side", unit->SetShouldAllocateBuffer(eAUDIO_SCOPE_INPUT, eAUDIO_ELEMENT_INPUT, false),
         eAUDIO_INVALID_SCOPE},
        {"device rate format", unit->SetStreamFormat(eAUDIO_SCOPE_INPUT, eAUDIO_ELEMENT_OUTPUT, Mono16(16000.0)),
         eAUDIO_OK},
    };
    for (const SCase& rCase : aBefore)
    {
        EXPECT_EQ(rCase.nExpected, rCase.nStatus) << rCase.szWhat;
    }
    ASSERT_EQ(eAUDIO_OK, unit.Open());
    SAudioStreamFormat stHardware{};
    EXPECT_EQ(eAUDIO_OK, unit->GetStreamFormat(eAUDIO_SCOPE_OUTPUT, eAUDIO_ELEMENT_OUTPUT, stHardware));
    EXPECT_EQ(16000.0, stHardware.dSampleRate);
    EXPECT_EQ(eAUDIO_CANNOT_DO_NOW, unit->SetEnableIO(eAUDIO_SCOPE_INPUT, eAUDIO_ELEMENT_INPUT, false))
        << "initialised";
    ASSERT_EQ(eAUDIO_OK, unit->Start());
    EXPECT_EQ(eAUDIO_CANNOT_DO_NOW, unit->SetRenderCallback(eAUDIO_SCOPE_GLOBAL, eAUDIO_ELEMENT_OUTPUT, stNone))
        << "running";
    EXPECT_EQ(eAUDIO_CANNOT_DO_NOW, unit->SetStreamFormat(eAUDIO_SCOPE_INPUT, eAUDIO_ELEMENT_OUTPUT, Mono16(16000.0)));
    uint32_t uFlags = 0;
    int16_t asBuf[160];
    SAudioBufferList stList;
    stList.uNumberBuffers = 1;
    stList.astBuffers[0] = {1, sizeof(asBuf), asBuf};
    EXPECT_EQ(eAUDIO_CANNOT_DO_NOW, unit->Render(&uFlags, nullptr, eAUDIO_ELEMENT_INPUT, 160, &stList))
        << "outside the input callback";
    EXPECT_TRUE(unit->IsDirectionRunning(eAUDIO_DIRECTION_INPUT));
    EXPECT_TRUE(unit->IsDirectionRunning(eAUDIO_DIRECTION_OUTPUT));
    EXPECT_EQ(eAUDIO_OK, unit->Stop());
    EXPECT_FALSE(unit->IsDirectionRunning(eAUDIO_DIRECTION_OUTPUT));
    EXPECT_FALSE(pDevice->Running());
}

// The frames left over after whole cycles of 160 are kept for the next call: 100 gives none, 200
// gives one and leaves 40, 340 gives two and leaves 20, 159 gives none and 160 the fourth.
TEST(CSimulatedAudioDevice, StepRunsWholeCyclesAndCarriesTheRest)
{
    const auto pDevice = CSimulatedAudioDevice::Create(16000.0, 160);
    CDeviceSelection selection(pDevice);
    CTestUnit unit;
    // Frames stepped while no unit runs must not be kept. 1000 is six cycles and 40 frames; with
    // those 40 carried along, Step(139) below would find 199 frames and run a cycle too early.
    EXPECT_EQ(0u, pDevice->Step(1000)) << "no unit runs";
    ASSERT_EQ(platform::eAUDIO_OK, unit.Open());
    ASSERT_EQ(platform::eAUDIO_OK, unit->Start());
    EXPECT_EQ(0u, pDevice->Step(100));
    EXPECT_EQ(1u, pDevice->Step(100));
    EXPECT_EQ(2u, pDevice->Step(300)) << "40 + 300 frames";
    EXPECT_EQ(0u, pDevice->Step(139));
    EXPECT_EQ(1u, pDevice->Step(1));
    EXPECT_EQ(std::vector<uint32_t>(4, 160), unit.InputFrames());
    EXPECT_EQ(std::vector<uint32_t>(4, 160), unit.RenderFrames());
    EXPECT_EQ(4u, pDevice->InputCallbacks());
    EXPECT_EQ(4u, pDevice->RenderCallbacks());
    // Counted per cycle, not per callback: a cycle called the unit twice, for input and for
    // output.
    EXPECT_EQ(4u, pDevice->TimedCycles());
}

// Once then silence, or over and over (a sound shorter than a cycle wraps within it).
TEST(CSimulatedAudioDevice, GivenSamplesArePlayedOnceThenSilenceOrRepeated)
{
    struct SCase
    {
        size_t uLength;
        bool bRepeat;
    };
    // In cycles of 100, 250 samples end in the middle of the third cycle, and 30 samples come
    // round three times within one cycle with 10 frames to spare.
    for (const SCase& c : {SCase{250, false}, SCase{250, true}, SCase{30, true}})
    {
        SCOPED_TRACE(std::to_string(c.uLength) + (c.bRepeat ? " repeated" : " once"));
        const auto pDevice = CSimulatedAudioDevice::Create(8000.0, 100);
        CDeviceSelection selection(pDevice);
        std::vector<int16_t> vecRamp(c.uLength);
        // Starts at 1 so that no sample can be mistaken for silence.
        std::iota(vecRamp.begin(), vecRamp.end(), int16_t(1));
        pDevice->SetInputSamples(vecRamp, c.bRepeat);
        CTestUnit unit;
        ASSERT_EQ(platform::eAUDIO_OK, unit.Open());
        ASSERT_EQ(platform::eAUDIO_OK, unit->Start());
        pDevice->Step(400);
        std::vector<int16_t> vecExpected(400, 0);
        // Played once, the loop ends at the sound's length and leaves the zeros after it: 250
        // samples, then 150 of silence. Repeated, frame 250 takes sample 0 again.
        for (size_t u = 0; u < vecExpected.size() && (c.bRepeat || u < c.uLength); ++u)
        {
            vecExpected[u] = vecRamp[u % c.uLength];
        }
        EXPECT_EQ(vecExpected, unit.Captured());
    }
}

// Like a desktop's shared device: units run at once on the same microphone frames, the loudspeaker
// takes the sum of their outputs (clipped at full scale), one stops while the others go on.
TEST(CSimulatedAudioDevice, UnitsRunTogetherOnOneMicrophoneAndTheirOutputsAreMixed)
{
    const auto pDevice = CSimulatedAudioDevice::Create(8000.0, 100);
    CDeviceSelection selection(pDevice);
    pDevice->SetOutputBuffer();
    std::vector<int16_t> vecRamp(1000);
    std::iota(vecRamp.begin(), vecRamp.end(), int16_t(1));
    pDevice->SetInputSamples(vecRamp);
    CTestUnit first;
    CTestUnit second;
    first.RenderRamp();
    second.RenderSine(1000.0, 30000.0, 8000.0);
    for (CTestUnit* p : {&first, &second})
    {
        ASSERT_EQ(platform::eAUDIO_OK, p->Open());
        ASSERT_EQ(platform::eAUDIO_OK, (*p)->Start());
    }
    EXPECT_EQ(2u, pDevice->Step(200));
    std::vector<int16_t> vecOut = pDevice->TakeOutput();
    ASSERT_EQ(200u, vecOut.size());
    for (size_t i = 0; i < vecOut.size(); ++i)
    {
        // Both units start at position 0 in the same cycle. The sine has 8 samples to the period,
        // so frame 2 is 2 + 30000 = 30002.
        const double dSum = double(i) + lrint(30000.0 * sin(2.0 * M_PI * 1000.0 * double(i) / 8000.0));
        ASSERT_EQ(int16_t(std::clamp(dSum, -32768.0, 32767.0)), vecOut[i]) << i;
    }
    EXPECT_EQ(std::vector<int16_t>(vecRamp.begin(), vecRamp.begin() + 200), first.Captured());
    EXPECT_EQ(first.Captured(), second.Captured());
    second->Stop();
    EXPECT_TRUE(pDevice->Running());
    EXPECT_EQ(1u, pDevice->Step(100));
    vecOut = pDevice->TakeOutput();
    ASSERT_EQ(100u, vecOut.size());
    for (size_t i = 0; i < vecOut.size(); ++i)
    {
        // With the sine gone the ramp stands alone, and it goes on at 200 where the first two
        // cycles left it. The earlier TakeOutput emptied the buffer, so index 0 is frame 200.
        ASSERT_EQ(int16_t(200 + i), vecOut[i]) << i;
    }
    EXPECT_EQ(std::vector<int16_t>(vecRamp.begin(), vecRamp.begin() + 300), first.Captured());
    EXPECT_EQ(200u, second.Captured().size());
    // Up to four at once: a fifth is refused until one stops.
    CTestUnit aMore[4];
    for (size_t u = 0; u < 3; ++u)
    {
        ASSERT_EQ(platform::eAUDIO_OK, aMore[u].Open());
        EXPECT_EQ(platform::eAUDIO_OK, aMore[u]->Start()) << u;
    }
    // Opening is not limited here; the limit counts running units and shows at Start. The refused
    // unit stays open and can start once a place is free.
    ASSERT_EQ(platform::eAUDIO_OK, aMore[3].Open());
    EXPECT_EQ(platform::eAUDIO_CANNOT_DO_NOW, aMore[3]->Start());
    first->Stop();
    EXPECT_EQ(platform::eAUDIO_OK, aMore[3]->Start());
}

// A unit whose render callback takes a lock of its owner's, as the voice engine's does.
class CLockingUnit
{
public:
    // Output side alone, so the render callback is the one place where a cycle can enter this
    // unit. The lock is the caller's and must outlive the unit.
    explicit CLockingUnit(std::mutex& rLock) : m_rLock(rLock)
    {
        EXPECT_EQ(platform::eAUDIO_OK, platform::CAudioComponent::FindVoiceIo()->NewInstance(m_pUnit));
        m_pUnit->SetEnableIO(platform::eAUDIO_SCOPE_OUTPUT, platform::eAUDIO_ELEMENT_OUTPUT, true);
        m_pUnit->SetRenderCallback(platform::eAUDIO_SCOPE_GLOBAL, platform::eAUDIO_ELEMENT_OUTPUT,
                                   {&CLockingUnit::Render, this});
        EXPECT_EQ(platform::eAUDIO_OK, m_pUnit->Initialize());
    }
    ~CLockingUnit() { delete m_pUnit; }
    platform::CAudioUnit* operator->() { return m_pUnit; }
    bool Entered() const { return m_bEntered.load(); }

private:
    static int32_t Render(void* pContext, uint32_t*, const platform::SAudioTimeStamp*, uint32_t, uint32_t,
                          platform::SAudioBufferList*)
    {
        CLockingUnit* pThis = static_cast<CLockingUnit*>(pContext);
        // Set before the lock is asked for, so the test can tell that the cycle is inside the
        // callback while it is still blocked there.
        pThis->m_bEntered = true;
        std::lock_guard<std::mutex> lock(pThis->m_rLock);
        return 0;
    }

    std::mutex& m_rLock;
    platform::CAudioUnit* m_pUnit = nullptr;
    std::atomic<bool> m_bEntered{false};
};

// The voice engine starts its unit under its lock while a ringback's unit stops, and the device's
// cycle is in the engine's other unit waiting for that lock: neither the start nor the stop may
// wait for that cycle.
TEST(CSimulatedAudioDevice, UnitsStartAndStopWhileAnotherUnitsCallbackWaitsForTheStarter)
{
    CTestClock clock;
    const auto pDevice = CSimulatedAudioDevice::Create(16000.0, 160, CSimulatedAudioDevice::eMODE_PACED);
    CDeviceSelection selection(pDevice);
    std::mutex engineLock;
    CLockingUnit engine(engineLock);
    CTestUnit ringback;
    CTestUnit started;
    ASSERT_EQ(platform::eAUDIO_OK, ringback.Open());
    ASSERT_EQ(platform::eAUDIO_OK, started.Open());
    ASSERT_EQ(platform::eAUDIO_OK, engine->Start());
    ASSERT_EQ(platform::eAUDIO_OK, ringback->Start());
    // 1 once the starter holds the lock, 2 once the stopper has been launched.
    std::atomic<int> nStep{0};
    std::atomic<int32_t> nStarted{-1};
    std::thread starter([&] {
        std::lock_guard<std::mutex> lock(engineLock);
        nStep = 1;
        test_support::WaitUntil([&] { return nStep == 2; });
        nStarted = started->Start();
    });
    // The lock has to be taken before the clock moves, or the engine's callback would get it and
    // the cycle would pass without blocking.
    ASSERT_TRUE(test_support::WaitUntil([&] { return nStep == 1; }));
    ASSERT_TRUE(platform::WaitForTestClockWaiters(1, 10000));
    // 10 ms at 16000 Hz are 160 frames, exactly one cycle.
    clock.AdvanceMs(10);
    ASSERT_TRUE(test_support::WaitUntil([&] { return engine.Entered(); })) << "the cycle waits for the lock";
    std::atomic<bool> bStopped{false};
    std::thread stopper([&] {
        ringback->Stop();
        bStopped = true;
    });
    // Whichever comes first, the start must not wait for the stop nor the stop for the cycle.
    nStep = 2;
    // The starter keeps the lock until Start returns, and the cycle waits for that lock. Were
    // Start to wait for the cycle, or for a Stop that does, neither would end.
    const bool bDone = test_support::WaitUntil([&] { return bStopped && nStarted != -1; });
    if (!bDone)
    {
        // Nothing undoes a deadlock: the run ends with the reason.
        fprintf(stderr, "deadlock: started %d, stopped %d\n", int(nStarted), int(bStopped));
        // Joining the threads would hang for good, so the process is ended instead of the test.
        std::abort();
    }
    starter.join();
    stopper.join();
    EXPECT_EQ(platform::eAUDIO_OK, nStarted.load());
    EXPECT_TRUE(pDevice->Running());
    // The cycle went on once the lock was free, and the next one reaches the unit started.
    ASSERT_TRUE(platform::WaitForTestClockWaiters(1, 10000));
    clock.AdvanceMs(10);
    EXPECT_TRUE(test_support::WaitUntil([&] { return started.Renders() >= 1; }));
    started->Stop();
    engine->Stop();
    EXPECT_FALSE(pDevice->Running());
}

TEST(CSimulatedAudioDevice, ToneInputHasItsFrequencyAcrossCycles)
{
    // 441 is no multiple of the tone's period of 16 frames (27 periods and 9 frames), so a tone
    // restarted in each cycle would jump.
    const auto pDevice = CSimulatedAudioDevice::Create(16000.0, 441);
    CDeviceSelection selection(pDevice);
    pDevice->SetInputTone(1000.0, 10000.0);
    CTestUnit unit;
    ASSERT_EQ(platform::eAUDIO_OK, unit.Open());
    ASSERT_EQ(platform::eAUDIO_OK, unit->Start());
    pDevice->Step(16000);
    const test_support::SToneMeasure st = test_support::MeasureTone(unit.Captured(), 16000);
    EXPECT_NEAR(1000.0, st.dPeakHz, st.dBinHz);
    EXPECT_GT(st.dSnrDb, 60.0) << "a phase jump between cycles would show";
    EXPECT_NEAR(10000.0 / sqrt(2.0), st.dRms, 50.0);
}

TEST(CSimulatedAudioDevice, WavFilesFeedTheInputAndTakeTheOutput)
{
    const std::string strIn = TempPath("in.wav");
    const std::string strOut = TempPath("out.wav");
    std::vector<int16_t> vecRamp(480);
    std::iota(vecRamp.begin(), vecRamp.end(), int16_t(-240));
    {
        // The block ends the writer's life before the device reads the file.
        platform::CWavWriter writer;
        ASSERT_TRUE(writer.Open(strIn, 48000));
        writer.Append(vecRamp.data(), vecRamp.size());
    }
    const auto pDevice = CSimulatedAudioDevice::Create(48000.0, 480);
    CDeviceSelection selection(pDevice);
    ASSERT_TRUE(pDevice->SetInputWav(strIn));
    // A file that is not there is reported and must leave the earlier input in place: the capture
    // below is still compared with the ramp.
    EXPECT_FALSE(pDevice->SetInputWav(strIn + ".missing"));
    ASSERT_TRUE(pDevice->SetOutputWav(strOut));
    CTestUnit unit;
    unit.RenderRamp();
    ASSERT_EQ(platform::eAUDIO_OK, unit.Open());
    ASSERT_EQ(platform::eAUDIO_OK, unit->Start());
    pDevice->Step(960);
    unit->Stop();
    std::vector<int16_t> vecCaptured = unit.Captured();
    // Two cycles were captured but the file fills one, so the comparison ends at 480 frames.
    vecCaptured.resize(480);
    EXPECT_EQ(vecRamp, vecCaptured);
    platform::SWavAudio stOut;
    ASSERT_TRUE(platform::CWavFile::Read(strOut, stOut)) << "the header is up to date once the unit stopped";
    EXPECT_EQ(48000u, stOut.uRate);
    ASSERT_EQ(960u, stOut.vecSamples.size());
    for (size_t i = 0; i < stOut.vecSamples.size(); ++i)
    {
        ASSERT_EQ(int16_t(i), stOut.vecSamples[i]) << i;
    }
    pDevice->SetOutputDiscard();
    unlink(strIn.c_str());
    unlink(strOut.c_str());
}

TEST(CSimulatedAudioDevice, OutputBufferKeepsEveryRenderedFrame)
{
    const auto pDevice = CSimulatedAudioDevice::Create(16000.0, 1024);
    CDeviceSelection selection(pDevice);
    pDevice->SetOutputBuffer();
    CTestUnit unit;
    unit.RenderRamp();
    ASSERT_EQ(platform::eAUDIO_OK, unit.Open());
    ASSERT_EQ(platform::eAUDIO_OK, unit->Start());
    pDevice->Step(3 * 1024);
    const std::vector<int16_t> vecOut = pDevice->TakeOutput();
    // The ramp ends at 3071, well short of wrapping, so no value occurs twice and a lost, doubled
    // or swapped frame would show.
    ASSERT_EQ(3u * 1024u, vecOut.size());
    for (size_t i = 0; i < vecOut.size(); ++i)
    {
        ASSERT_EQ(int16_t(i), vecOut[i]);
    }
    EXPECT_TRUE(pDevice->TakeOutput().empty());
}

TEST(CSimulatedAudioDevice, SessionAndUnitReportTheSetLatencies)
{
    const auto pDevice = CSimulatedAudioDevice::Create(32000.0, 320);
    CDeviceSelection selection(pDevice);
    // In order: output, input, buffer duration, unit. The buffer's 0.0232 s differs from the
    // cycle's 320 / 32000 = 0.01 s, so the check below shows that the session reports the set
    // value.
    pDevice->SetLatencies(0.0128f, 0.0061f, 0.0232f, 0.0015);
    CTestUnit unit;
    ASSERT_EQ(platform::eAUDIO_OK, unit.Open());
    float fOut = 0, fIn = 0, fBuffer = 0;
    double dRate = 0, dUnit = 0;
    EXPECT_EQ(platform::eAUDIO_OK, platform::CAudioSession::GetCurrentOutputLatency(fOut));
    EXPECT_EQ(platform::eAUDIO_OK, platform::CAudioSession::GetCurrentInputLatency(fIn));
    EXPECT_EQ(platform::eAUDIO_OK, platform::CAudioSession::GetCurrentIOBufferDuration(fBuffer));
    EXPECT_EQ(platform::eAUDIO_OK, platform::CAudioSession::GetCurrentSampleRate(dRate));
    EXPECT_EQ(platform::eAUDIO_OK, unit->GetLatency(dUnit));
    EXPECT_FLOAT_EQ(0.0128f, fOut);
    EXPECT_FLOAT_EQ(0.0061f, fIn);
    EXPECT_FLOAT_EQ(0.0232f, fBuffer);
    EXPECT_EQ(32000.0, dRate);
    EXPECT_DOUBLE_EQ(0.0015, dUnit);
}

TEST(CSimulatedAudioDevice, UnavailableDirectionsStayClosedAndLostOnesAreReported)
{
    const auto pDevice = CSimulatedAudioDevice::Create(16000.0, 160);
    CDeviceSelection selection(pDevice);
    {
        // Input first, then output. With neither side to open, Initialize reports no device and
        // the unit stays uninitialised.
        pDevice->SetUnavailable(true, true);
        CTestUnit unit;
        EXPECT_EQ(platform::eAUDIO_NO_DEVICE, unit.Open());
        EXPECT_EQ(platform::eAUDIO_UNINITIALIZED, unit->Start());
    }
    // Applies to the unit opened next; one side is enough for Open to succeed, and the missing one
    // shows through IsDirectionRunning.
    pDevice->SetUnavailable(true, false);
    CTestUnit unit;
    ASSERT_EQ(platform::eAUDIO_OK, unit.Open());
    ASSERT_EQ(platform::eAUDIO_OK, unit->Start());
    EXPECT_FALSE(unit->IsDirectionRunning(platform::eAUDIO_DIRECTION_INPUT));
    EXPECT_TRUE(unit->IsDirectionRunning(platform::eAUDIO_DIRECTION_OUTPUT));
    pDevice->Step(160);
    EXPECT_EQ(0u, unit.Inputs());
    EXPECT_EQ(1u, unit.Renders());
    pDevice->LoseOutput();
    // Two cycles pass after the loss, yet one problem is expected: the loss is reported once, not
    // per cycle.
    pDevice->Step(320);
    EXPECT_EQ(std::vector<int>{platform::eAUDIO_PROBLEM_OUTPUT_LOST}, unit.Problems());
    EXPECT_EQ(1u, unit.Renders()) << "a lost direction is not called any more";
    EXPECT_FALSE(unit->IsDirectionRunning(platform::eAUDIO_DIRECTION_OUTPUT));
    // The refused unit of the inner block is destroyed by now, so it counts among those made but
    // not among those open.
    EXPECT_EQ(1u, pDevice->UnitsOpen());
    EXPECT_EQ(2u, pDevice->UnitsMade());
}

// Sides held apart, as on ALSA's hw device: a unit finds the loudspeaker another holds busy and
// opens with its microphone alone; once the holder closes, the next unit gets both.
TEST(CSimulatedAudioDevice, ASideHeldApartIsBusyForTheNextUnitUntilItsHolderCloses)
{
    const auto pDevice = CSimulatedAudioDevice::Create(16000.0, 160);
    CDeviceSelection selection(pDevice);
    pDevice->SetDirectionsHeldApart(true);
    // Held by pointer so that the test can close it midway, before the scope ends.
    auto holder = std::make_unique<CTestUnit>();
    (*holder)->SetEnableIO(platform::eAUDIO_SCOPE_OUTPUT, platform::eAUDIO_ELEMENT_OUTPUT, true);
    ASSERT_EQ(platform::eAUDIO_OK, (*holder)->Initialize());
    {
        CTestUnit unit;
        ASSERT_EQ(platform::eAUDIO_OK, unit.Open());
        ASSERT_EQ(platform::eAUDIO_OK, unit->Start());
        EXPECT_TRUE(unit->IsDirectionRunning(platform::eAUDIO_DIRECTION_INPUT));
        EXPECT_FALSE(unit->IsDirectionRunning(platform::eAUDIO_DIRECTION_OUTPUT));
        EXPECT_TRUE(unit->IsDirectionBusy(platform::eAUDIO_DIRECTION_OUTPUT));
        EXPECT_FALSE(unit->IsDirectionBusy(platform::eAUDIO_DIRECTION_INPUT));
        pDevice->Step(160);
        EXPECT_EQ(1u, unit.Inputs());
        EXPECT_EQ(0u, unit.Renders());
        // The holder has the loudspeaker and the second unit the microphone, so nothing is left;
        // the status is busy, not the no-device of unavailable sides.
        CTestUnit third;
        EXPECT_EQ(platform::eAUDIO_DEVICE_BUSY, third.Open()) << "both sides held";
    }
    // The block's end has closed the microphone's holder, and this closes the loudspeaker's.
    holder.reset();
    CTestUnit unit;
    ASSERT_EQ(platform::eAUDIO_OK, unit.Open());
    EXPECT_FALSE(unit->IsDirectionBusy(platform::eAUDIO_DIRECTION_OUTPUT));
    ASSERT_EQ(platform::eAUDIO_OK, unit->Start());
    EXPECT_TRUE(unit->IsDirectionRunning(platform::eAUDIO_DIRECTION_OUTPUT));
    EXPECT_EQ(1u, pDevice->UnitsOpen());
}

// Cycles of 1024 frames at 48 kHz last 21.33 ms: the clock in whole ms must not make them drift.
TEST(CSimulatedAudioDevice, PacedCyclesFollowTheClockWithoutDrift)
{
    CTestClock clock;
    const auto pDevice = CSimulatedAudioDevice::Create(48000.0, 1024, CSimulatedAudioDevice::eMODE_PACED);
    CDeviceSelection selection(pDevice);
    CTestUnit unit;
    ASSERT_EQ(platform::eAUDIO_OK, unit.Open());
    ASSERT_EQ(platform::eAUDIO_OK, unit->Start());
    uint64_t uNowMs = 0;
    // The running totals are 5, 22, 43, 65, 1065 and 60000 ms, with 0, 1, 2, 3, 49 and 2812 cycles
    // due. Cycles cut to 21 ms would come to 2857 at the last.
    for (uint64_t uStep : {5u, 17u, 21u, 22u, 1000u, 58935u})
    {
        clock.AdvanceMs(uStep);
        uNowMs += uStep;
        // 48 frames per ms, multiplied before the division so that rounding happens once, on the
        // total: 43 ms are 2064 frames, two cycles.
        const size_t uExpected = size_t(uNowMs * 48 / 1024);
        // Waits for at least the cycles due; the next wait sees the device's thread waiting on the
        // clock again, so the exact counts after it are not still growing.
        ASSERT_TRUE(test_support::WaitUntil([&] { return unit.Renders() >= uExpected; })) << uNowMs;
        // Nothing beyond what the clock allows.
        EXPECT_TRUE(platform::WaitForTestClockWaiters(1, 10000));
        EXPECT_EQ(uExpected, unit.Renders()) << uNowMs;
        EXPECT_EQ(uExpected, unit.Inputs()) << uNowMs;
    }
    EXPECT_EQ(2812u, unit.Renders()) << "60 s";
    // The step to 1065 ms makes 46 cycles due at once, 49 less 3.
    EXPECT_GT(pDevice->LateCycles(), 0u) << "a whole second at once is late";
    unit->Stop();
    EXPECT_FALSE(pDevice->Running());
}
}  // namespace
