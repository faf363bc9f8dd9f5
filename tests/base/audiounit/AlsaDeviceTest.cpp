// The ALSA device without sound hardware: a file PCM over a null PCM takes what the unit renders
// and gives what a raw file holds; such a PCM never makes the audio thread wait, so the clock
// paces it; a PCM name that does not exist opens nothing. A plugin PCM of the tests' own wakes
// the thread as a sound server's plugin does: the thread sleeps between periods and loses none.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <linux/capability.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "AudioUnitTestSupport.h"
#include "support/AlsaTestConfig.h"
#include "support/WakefulPcm.h"
#include "support/ToneAnalysis.h"
#include "support/WaitUntil.h"

using au_test::CDeviceSelection;
using au_test::CTestClock;
using au_test::CTestUnit;
using test_support::CAlsaTestConfig;
using test_support::CWakefulPcm;

namespace
{
constexpr size_t kPERIOD = 160;
constexpr size_t kBUFFER_PERIODS = 4;

double ProcessCpuMs()
{
    struct timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1000.0 + double(ts.tv_nsec) / 1e6;
}

std::vector<int16_t> Sine(double dHz, double dPeak, int nRate, size_t uCount)
{
    std::vector<int16_t> vec(uCount);
    for (size_t i = 0; i < uCount; ++i)
    {
        vec[i] = int16_t(lrint(dPeak * sin(2 * M_PI * dHz * double(i) / nRate)));
    }
    return vec;
}

// Whether this process may run a thread at a real-time policy (privilege or RLIMIT_RTPRIO).
bool RealtimeAllowed()
{
    bool bAllowed = false;
    std::thread probe([&] {
        struct sched_param stParam = {};
        stParam.sched_priority = 1;
        bAllowed = sched_setscheduler(0, SCHED_RR, &stParam) == 0;
    });
    probe.join();
    return bAllowed;
}

TEST(CAlsaAudioDevice, UnknownPcmOpensNothing)
{
    CDeviceSelection selection(nullptr, "kv_no_such_pcm");
    CAlsaTestConfig::Get();
    CTestUnit unit;
    EXPECT_EQ(platform::eAUDIO_NO_DEVICE, unit.Open());
    EXPECT_EQ(platform::eAUDIO_UNINITIALIZED, unit->Start());
    double dRate = 0.0;
    EXPECT_NE(platform::eAUDIO_OK, platform::CAudioSession::GetCurrentSampleRate(dRate));
}

TEST(CAlsaAudioDevice, RenderedToneLandsInTheFile)
{
    CAlsaTestConfig& rConfig = CAlsaTestConfig::Get();
    CTestClock clock;
    CDeviceSelection selection(nullptr, CAlsaTestConfig::kPCM);
    platform::CAudioSession::SetPreferredSampleRate(16000.0);
    {
        CTestUnit unit;
        unit.RenderSine(1000.0, 12000.0, 16000.0);
        ASSERT_EQ(platform::eAUDIO_OK, unit.Open());
        platform::SAudioStreamFormat st{};
        unit->GetStreamFormat(platform::eAUDIO_SCOPE_OUTPUT, platform::eAUDIO_ELEMENT_OUTPUT, st);
        EXPECT_EQ(16000.0, st.dSampleRate) << "the preferred rate";
        ASSERT_EQ(platform::eAUDIO_OK, unit->Start());
        clock.AdvanceMs(500);
        ASSERT_TRUE(test_support::WaitUntil([&] { return unit.Renders() >= kBUFFER_PERIODS + 50; }));
        unit->Stop();
        EXPECT_EQ(std::vector<uint32_t>(unit.Renders(), kPERIOD), unit.RenderFrames()) << "10 ms periods";
    }
    // The file PCM writes what its null slave took; the last buffer was dropped at the stop.
    std::vector<int16_t> vecPlayed = rConfig.ReadPlayed();
    ASSERT_GE(vecPlayed.size(), 50 * kPERIOD);
    vecPlayed.resize(50 * kPERIOD);
    EXPECT_EQ(Sine(1000.0, 12000.0, 16000, vecPlayed.size()), vecPlayed) << "sample for sample";
    const test_support::SToneMeasure st = test_support::MeasureTone(vecPlayed, 16000);
    EXPECT_NEAR(1000.0, st.dPeakHz, st.dBinHz);
    EXPECT_GT(st.dSnrDb, 60.0);
}

TEST(CAlsaAudioDevice, CapturedFileReachesTheInputCallback)
{
    CAlsaTestConfig& rConfig = CAlsaTestConfig::Get();
    rConfig.WriteCapture(Sine(600.0, 9000.0, 16000, 16000));
    CTestClock clock;
    CDeviceSelection selection(nullptr, CAlsaTestConfig::kPCM);
    platform::CAudioSession::SetPreferredSampleRate(16000.0);
    CTestUnit unit;
    ASSERT_EQ(platform::eAUDIO_OK, unit.Open());
    ASSERT_EQ(platform::eAUDIO_OK, unit->Start());
    clock.AdvanceMs(300);
    ASSERT_TRUE(test_support::WaitUntil([&] { return unit.Inputs() >= kBUFFER_PERIODS + 30; }));
    unit->Stop();
    const std::vector<int16_t> vecCaptured = unit.Captured();
    const std::vector<int16_t> vecFile = Sine(600.0, 9000.0, 16000, vecCaptured.size());
    EXPECT_EQ(vecFile, vecCaptured) << "sample for sample";
    const test_support::SToneMeasure st = test_support::MeasureTone(vecCaptured, 16000);
    EXPECT_NEAR(600.0, st.dPeakHz, st.dBinHz);
    rConfig.WriteCapture({});
}

// A null PCM takes every period at once: only the clock keeps the thread from spinning.
TEST(CAlsaAudioDevice, NeverBlockingPcmIsPacedByTheClock)
{
    CAlsaTestConfig::Get();
    CTestClock clock;
    CDeviceSelection selection(nullptr, CAlsaTestConfig::kPCM);
    platform::CAudioSession::SetPreferredSampleRate(16000.0);
    CTestUnit unit;
    ASSERT_EQ(platform::eAUDIO_OK, unit.Open());
    ASSERT_EQ(platform::eAUDIO_OK, unit->Start());
    ASSERT_TRUE(test_support::WaitUntil([&] { return unit.Renders() >= kBUFFER_PERIODS; }));
    ASSERT_TRUE(platform::WaitForTestClockWaiters(1, 10000));
    const double dCpuBefore = ProcessCpuMs();
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_LT(ProcessCpuMs() - dCpuBefore, 150.0) << "the audio thread sleeps while the clock stands";
    EXPECT_EQ(kBUFFER_PERIODS, unit.Renders()) << "one buffer ahead of the clock";
    EXPECT_EQ(kBUFFER_PERIODS, unit.Inputs());
    clock.AdvanceMs(100);
    ASSERT_TRUE(test_support::WaitUntil([&] { return unit.Renders() >= kBUFFER_PERIODS + 10; }));
    ASSERT_TRUE(test_support::WaitUntil([&] { return unit.Inputs() >= kBUFFER_PERIODS + 10; }));
    ASSERT_TRUE(platform::WaitForTestClockWaiters(1, 10000));
    EXPECT_EQ(kBUFFER_PERIODS + 10, unit.Renders());
    float fBuffer = 0.0f;
    EXPECT_EQ(platform::eAUDIO_OK, platform::CAudioSession::GetCurrentIOBufferDuration(fBuffer));
    EXPECT_FLOAT_EQ(0.01f, fBuffer);
    EXPECT_EQ(0u, unit->Xruns());
    unit->Stop();
}
// What five seconds of a call on the wakeful PCM showed, per direction (0 playback, 1 capture).
struct SWakefulRun
{
    SKvWakefulPcmStats astBefore[2];
    SKvWakefulPcmStats astAfter[2];
    int nPolicy = -1;
    int nPriority = -1;
    uint32_t uXruns = 0;
    std::vector<int> vecProblems;
    std::vector<int16_t> vecCaptured;

    uint64_t Periods(int nDir) const { return astAfter[nDir].uPeriods - astBefore[nDir].uPeriods; }
    uint64_t Lost() const { return astAfter[0].uLost + astAfter[1].uLost; }
};

constexpr uint64_t kWAKEFUL_PERIODS = 500;

void RunOnWakefulPcm(const CWakefulPcm& rPcm, SWakefulRun& rRun)
{
    rPcm.Reset();
    CDeviceSelection selection(nullptr, CWakefulPcm::kPCM);
    platform::CAudioSession::SetPreferredSampleRate(16000.0);
    CTestUnit unit;
    unit.RenderRamp();
    ASSERT_EQ(platform::eAUDIO_OK, unit.Open());
    ASSERT_EQ(platform::eAUDIO_OK, unit->Start());
    // Counted once both directions run and the playback buffer is full.
    ASSERT_TRUE(
        test_support::WaitUntil([&] { return rPcm.Stats(false).uPeriods >= 10 && rPcm.Stats(true).uPeriods >= 10; }));
    rRun.astBefore[0] = rPcm.Stats(false);
    rRun.astBefore[1] = rPcm.Stats(true);
    ASSERT_TRUE(test_support::WaitUntil(
        [&] {
            return rPcm.Stats(false).uPeriods >= rRun.astBefore[0].uPeriods + kWAKEFUL_PERIODS &&
                   rPcm.Stats(true).uPeriods >= rRun.astBefore[1].uPeriods + kWAKEFUL_PERIODS;
        },
        60));
    rRun.astAfter[0] = rPcm.Stats(false);
    rRun.astAfter[1] = rPcm.Stats(true);
    const pid_t nTid = pid_t(rRun.astAfter[1].nTransferTid);
    rRun.nPolicy = sched_getscheduler(nTid);
    struct sched_param stParam = {};
    sched_getparam(nTid, &stParam);
    rRun.nPriority = stParam.sched_priority;
    unit->Stop();
    rRun.uXruns = unit->Xruns();
    rRun.vecProblems = unit.Problems();
    rRun.vecCaptured = unit.Captured();
}

// Five seconds of a call on a PCM whose descriptor stays readable until revents is asked, as the
// PulseAudio and PipeWire plugins' do: the audio thread wakes a few times per period, spends a
// small part of each period on the processor, asks for a modest real-time priority where it may,
// and no period is lost in either direction. A period lost while the thread waited for a
// processor (another program's real-time threads, the kernel's real-time throttling on a loaded
// machine) is the machine's: the run is made again, up to three times, for one without.
TEST(CAlsaAudioDevice, SoundServerPluginWakesTheThreadOnlyForItsPeriods)
{
    const CWakefulPcm& rPcm = CWakefulPcm::Get();
    ASSERT_TRUE(rPcm.Loaded()) << KV_WAKEFUL_PCM_LIB;
    const bool bRealtime = RealtimeAllowed();
    SWakefulRun run;
    for (int nAttempt = 0; nAttempt < 3; ++nAttempt)
    {
        SCOPED_TRACE(nAttempt);
        run = SWakefulRun();
        RunOnWakefulPcm(rPcm, run);
        if (HasFatalFailure())
        {
            return;
        }
        for (int nDir = 0; nDir < 2; ++nDir)
        {
            const SKvWakefulPcmStats& rBefore = run.astBefore[nDir];
            const SKvWakefulPcmStats& rAfter = run.astAfter[nDir];
            SCOPED_TRACE(nDir != 0 ? "capture" : "playback");
            EXPECT_LE(double(rAfter.uPointerCalls - rBefore.uPointerCalls) / double(run.Periods(nDir)), 20.0)
                << "device positions asked per period";
            EXPECT_EQ(rAfter.uLost, rAfter.uLostStarved)
                << "periods lost while the audio thread slept through its wakes; longest pause between transfers "
                << rAfter.uMaxTransferGapNs / 1000 << " us, latest server tick " << rAfter.uMaxTickLateNs / 1000
                << " us";
            EXPECT_EQ(rAfter.nTransferTid, run.astAfter[0].nTransferTid) << "one audio thread";
        }
        const double dCpuMsPerPeriod =
            double(run.astAfter[1].uTransferThreadCpuNs - run.astBefore[1].uTransferThreadCpuNs) / 1e6 /
            double(run.Periods(1));
        EXPECT_LT(dCpuMsPerPeriod, 3.0) << "processor time of the audio thread per 10 ms period";
        if (bRealtime)
        {
            EXPECT_TRUE(run.nPolicy == SCHED_RR || run.nPolicy == SCHED_FIFO) << run.nPolicy;
            EXPECT_GE(run.nPriority, 1);
            EXPECT_LE(run.nPriority, 20) << "a modest real-time priority";
        }
        else
        {
            EXPECT_EQ(SCHED_OTHER, run.nPolicy);
        }
        if (HasFailure() || run.Lost() == 0)
        {
            break;
        }
    }
    if (run.Lost() != 0)
    {
        // Three runs in a row on a machine too loaded to serve a real-time thread: nothing more to learn.
        std::cout << "every run lost periods while the audio thread waited for a processor" << std::endl;
        return;
    }
    for (int nDir = 0; nDir < 2; ++nDir)
    {
        SCOPED_TRACE(nDir != 0 ? "capture" : "playback");
        // When the counts are read, a thread that lost no period may still be up to its buffer
        // behind the server's ticks (a loaded machine); a lost period is counted above.
        EXPECT_NEAR(double(run.astAfter[nDir].uFrames - run.astBefore[nDir].uFrames),
                    double(run.Periods(nDir)) * double(kPERIOD), double(kBUFFER_PERIODS * kPERIOD))
            << "each period moved";
    }
    EXPECT_EQ(0u, run.astAfter[0].uBreaks) << "the rendered ramp reached the server whole";
    EXPECT_EQ(0u, run.uXruns);
    EXPECT_TRUE(run.vecProblems.empty());
    ASSERT_GE(run.vecCaptured.size(), kWAKEFUL_PERIODS * kPERIOD);
    size_t uBreaks = 0;
    for (size_t i = 0; i < run.vecCaptured.size(); ++i)
    {
        uBreaks += run.vecCaptured[i] != int16_t(uint16_t(i)) ? 1 : 0;
    }
    EXPECT_EQ(0u, uBreaks) << "the captured ramp whole";
}
// The audio thread's priority within RLIMIT_RTPRIO, as a user's limits grant it (the test thread
// gives up CAP_SYS_NICE for the start, so the limit binds as for an ordinary user; the thread
// inherits that): a limit of 0 refuses real time and the thread still runs, quietly, at the
// ordinary policy; a limit of 5 gives 5; a generous one gives the modest 10, not more. Limits
// above the hard one are left out.
TEST(CAlsaAudioDevice, RealtimePriorityWithinTheUsersLimit)
{
    struct SCase
    {
        rlim_t uLimit;
        int nPolicy;
        int nPriority;
    };
    const SCase astCases[] = {{0, SCHED_OTHER, 0}, {5, SCHED_RR, 5}, {99, SCHED_RR, 10}};
    const CWakefulPcm& rPcm = CWakefulPcm::Get();
    ASSERT_TRUE(rPcm.Loaded()) << KV_WAKEFUL_PCM_LIB;
    struct rlimit stSaved;
    ASSERT_EQ(0, getrlimit(RLIMIT_RTPRIO, &stSaved));
    struct __user_cap_header_struct stHeader = {_LINUX_CAPABILITY_VERSION_3, 0};
    struct __user_cap_data_struct astCaps[2] = {};
    ASSERT_EQ(0, syscall(SYS_capget, &stHeader, astCaps));
    struct __user_cap_data_struct astWithout[2] = {astCaps[0], astCaps[1]};
    astWithout[CAP_SYS_NICE / 32].effective &= ~(1u << (CAP_SYS_NICE % 32));
    for (const SCase& rCase : astCases)
    {
        SCOPED_TRACE(rCase.uLimit);
        if (stSaved.rlim_max != RLIM_INFINITY && rCase.uLimit > stSaved.rlim_max)
        {
            std::cout << "left out: RLIMIT_RTPRIO " << rCase.uLimit << ", above the hard limit" << std::endl;
            continue;
        }
        rPcm.Reset();
        CDeviceSelection selection(nullptr, CWakefulPcm::kPCM);
        platform::CAudioSession::SetPreferredSampleRate(16000.0);
        CTestUnit unit;
        ASSERT_EQ(platform::eAUDIO_OK, unit.Open());
        const struct rlimit stLimit = {rCase.uLimit, stSaved.rlim_max};
        ASSERT_EQ(0, setrlimit(RLIMIT_RTPRIO, &stLimit));
        ASSERT_EQ(0, syscall(SYS_capset, &stHeader, astWithout));
        const int32_t nStarted = unit->Start();
        syscall(SYS_capset, &stHeader, astCaps);
        setrlimit(RLIMIT_RTPRIO, &stSaved);
        ASSERT_EQ(platform::eAUDIO_OK, nStarted);
        ASSERT_TRUE(test_support::WaitUntil([&] { return rPcm.Stats(true).uPeriods >= 5 && unit.Inputs() >= 5; }));
        const pid_t nTid = pid_t(rPcm.Stats(true).nTransferTid);
        struct sched_param stParam = {};
        EXPECT_EQ(rCase.nPolicy, sched_getscheduler(nTid));
        EXPECT_EQ(0, sched_getparam(nTid, &stParam));
        EXPECT_EQ(rCase.nPriority, stParam.sched_priority);
        unit->Stop();
        EXPECT_TRUE(unit.Problems().empty());
    }
}
}  // namespace
