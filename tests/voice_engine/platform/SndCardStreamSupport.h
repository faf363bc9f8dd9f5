// Test support for the sound-card stream: an engine stand-in that plays a ramp or a sine and keeps
// every captured block, and a driver that runs the stream on the simulated clock, steps its send
// thread one pause at a time and reads its trace (the encrypted file keeps every level).
#pragma once

#include <math.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <utility>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "PlatformTestSupport.h"
#include "base/audiounit/CAudioComponent.h"
#include "base/audiounit/CSimulatedAudioDevice.h"
#include "voice_engine/platform/DAVUIPhoneSndCardStream.h"

namespace ve_test
{
// Polls without sleeping: the send thread is followed through thousands of pauses.
template <typename F>
bool SpinUntil(F&& fnCondition, int nSeconds = 10)
{
    const auto tEnd = std::chrono::steady_clock::now() + std::chrono::seconds(nSeconds);
    while (!fnCondition())
    {
        if (std::chrono::steady_clock::now() > tEnd)
        {
            return false;
        }
        std::this_thread::yield();
    }
    return true;
}

class CStreamObserver : public DAVUSndCardStreamObserver
{
public:
    struct SRecorded
    {
        int nSamples;
        int nDelayMs;
        int nFs;
    };

    // Playout: consecutive values from 0, or a sine when set.
    void PlaySine(double dHz, double dPeak)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_dSineHz = dHz;
        m_dSinePeak = dPeak;
    }
    // Like the engine, each playout block is made under the stream's lock; the first one waits
    // at the gate before taking it.
    void LockStream(DAVUSndCardStream* pStream, CGate* pGate)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pLockStream = pStream;
        m_pGate = pGate;
    }
    // The block asked for as the nth (from 1) writes garbage and fails.
    void FailBlock(size_t uBlock)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_uFailBlock = uBlock;
    }

    int NeedMorePlayData(short* audio, int* samples, int fs, bool, int) override
    {
        DAVUSndCardStream* pLockStream = nullptr;
        CGate* pGate = nullptr;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            pLockStream = m_pLockStream;
            std::swap(pGate, m_pGate);
        }
        if (pGate != nullptr)
        {
            pGate->Pass();
        }
        if (pLockStream != nullptr)
        {
            pLockStream->Lock();
        }
        const int nResult = MakeBlock(audio, samples, fs);
        if (pLockStream != nullptr)
        {
            pLockStream->UnLock();
        }
        return nResult;
    }
    int MakeBlock(short* audio, int* samples, int fs)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_uPlayCalls;
        const int nCount = fs / 100;
        if (m_uPlayCalls == m_uFailBlock)
        {
            for (int i = 0; i < nCount; ++i)
            {
                audio[i] = 12345;
            }
            *samples = nCount;
            return -1;
        }
        for (int i = 0; i < nCount; ++i)
        {
            if (m_dSinePeak != 0.0)
            {
                audio[i] = short(lrint(m_dSinePeak * sin(2 * M_PI * m_dSineHz * double(m_uPlayed++) / fs)));
            }
            else
            {
                audio[i] = short(m_uPlayed++);
            }
        }
        *samples = nCount;
        return 0;
    }
    int RecordedDataIsAvailable(short* audio, unsigned int*, int samples, int delayMs, unsigned int, int fs, int,
                                int*) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_vecRecorded.push_back({samples, delayMs, fs});
        m_vecCaptured.insert(m_vecCaptured.end(), audio, audio + samples);
        return 0;
    }
    int ProblemIsReported(int problem) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_vecProblems.push_back(problem);
        return 0;
    }

    size_t PlayCalls() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_uPlayCalls;
    }
    std::vector<SRecorded> Recorded() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_vecRecorded;
    }
    size_t RecordedBlocks() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_vecRecorded.size();
    }
    std::vector<short> Captured() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_vecCaptured;
    }
    std::vector<int> Problems() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_vecProblems;
    }

private:
    mutable std::mutex m_mutex;
    DAVUSndCardStream* m_pLockStream = nullptr;
    CGate* m_pGate = nullptr;
    size_t m_uPlayCalls = 0;
    size_t m_uFailBlock = 0;
    uint64_t m_uPlayed = 0;
    double m_dSineHz = 0.0;
    double m_dSinePeak = 0.0;
    std::vector<SRecorded> m_vecRecorded;
    std::vector<short> m_vecCaptured;
    std::vector<int> m_vecProblems;
};

// One stream on the simulated clock with its trace in an encrypted file. Installs the simulated
// device given (null: ALSA on the PCM given) for its lifetime.
class CStreamRig
{
public:
    explicit CStreamRig(std::shared_ptr<platform::CSimulatedAudioDevice> pDevice, const char* szPcm = nullptr)
        : m_pDevice(std::move(pDevice))
    {
        platform::CAudioComponent::Install(m_pDevice);
        platform::CAudioComponent::SetAlsaPcmName(szPcm);
        DAVUTrace::SetEncryptedTraceFile(m_dir.Path("trace.enc").c_str());
        DAVUTrace::SetTraceCallback(&m_recorder);
        m_pStream.reset(new DAVUIPhoneSndCardStream(&m_observer));
        EXPECT_EQ(0, m_pStream->Initialize());
    }
    ~CStreamRig()
    {
        if (m_pStream)
        {
            m_pStream->ShutDown();
            m_pStream.reset();
        }
        DAVUTrace::SetTraceCallback(nullptr);
        DAVUTrace::SetEncryptedTraceFile(nullptr);
        platform::CAudioComponent::Install(nullptr);
        platform::CAudioComponent::SetAlsaPcmName(nullptr);
    }
    CStreamRig(const CStreamRig&) = delete;
    CStreamRig& operator=(const CStreamRig&) = delete;

    DAVUIPhoneSndCardStream& Stream() { return *m_pStream; }
    CStreamObserver& Observer() { return m_observer; }
    platform::CSimulatedAudioDevice& Device() { return *m_pDevice; }
    CEngineTestClock& Clock() { return m_clock; }
    CTraceRecorder& Recorder() { return m_recorder; }

    // Lets the send thread finish its current pause (5 ms of the simulated clock, or 20 while it
    // waits for the microphone's next block) and run until it begins the next one, or nothing
    // while it sleeps. The trace
    // writer and the send thread wait on the clock. A pass that looked at the pool just before a
    // callback filled a block pauses before it looks again (the callback wakes only a thread that
    // waits for a block): when a whole block is left, that one pause is let run out too.
    void Pass()
    {
        for (int i = 0; i < 2; ++i)
        {
            PassOnce();
            const int nBlock = m_pStream->SampleFreq() / 100;
            if (::testing::Test::HasFatalFailure() || m_pStream->IsRecording() == 0 || nBlock == 0 ||
                m_pStream->RecSamplesBuffered() < nBlock)
            {
                return;
            }
        }
    }
    void PassOnce()
    {
        // A sleeping thread makes no pass until the stream wakes it.
        if (m_pStream->SendThreadAsleep())
        {
            return;
        }
        const uint32_t uWaits = m_pStream->SendThreadWaits();
        // A thread still in its pass may go to sleep rather than pause (a unit stopped meanwhile).
        ASSERT_TRUE(SpinUntil([&] { return m_pStream->SendThreadAsleep() || m_clock.Waiters() >= 2; }));
        if (m_pStream->SendThreadAsleep())
        {
            return;
        }
        // Its 5 ms pause, or its wait for the microphone's next block run out.
        m_clock.AdvanceMs(m_pStream->SendThreadAwaitsBlock() ? DAVUIPhoneSndCardStream::kCAPTURE_WAIT_MS : 5);
        ASSERT_TRUE(SpinUntil([&] { return m_pStream->SendThreadWaits() > uWaits; }));
    }
    // Enough pauses for a pending shutdown and restart to complete.
    void Settle()
    {
        for (int i = 0; i < 3; ++i)
        {
            Pass();
        }
    }

    // Every line of every level written so far (the trace is ended for it).
    std::string DecodedTrace()
    {
        m_pStream->ShutDown();
        m_pStream.reset();
        DAVUTrace::SetTraceCallback(nullptr);
        // Ending the trace writes every queued line and closes the file.
        m_trace.Release();
        return RunDecoder(m_dir.Path("trace.enc"));
    }

private:
    CEngineTestClock m_clock{0};
    CScopedTrace m_trace{DAVU::kTraceAll};
    CTempDir m_dir;
    CTraceRecorder m_recorder;
    CStreamObserver m_observer;
    std::shared_ptr<platform::CSimulatedAudioDevice> m_pDevice;
    std::unique_ptr<DAVUIPhoneSndCardStream> m_pStream;
};

inline std::vector<short> Ramp(size_t uCount, short sFirst = 0)
{
    std::vector<short> vec(uCount);
    for (size_t i = 0; i < uCount; ++i)
    {
        vec[i] = short(sFirst + short(i));
    }
    return vec;
}

inline size_t Count(const std::string& strText, const std::string& strPart)
{
    size_t uCount = 0;
    for (size_t uAt = strText.find(strPart); uAt != std::string::npos; uAt = strText.find(strPart, uAt + 1))
    {
        ++uCount;
    }
    return uCount;
}
}  // namespace ve_test
