// The voice engine's platform layer on the paths that audio and packet threads take: a trace
// report from six threads at once (each call timed, median and 99th percentile, heap blocks per
// call), the trace writer against a file at 20,000 lines a second (lines lost), and an error report
// to the callback manager (heap blocks per call).
#include <benchmark/benchmark.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "support/HeapCount.h"
#include "voice_engine/platform/DAVUTrace.h"
#include "voice_engine/platform/VECallbackManager.h"

namespace
{
// Measures what tracing and error reporting cost the calling thread, and how many lines the trace
// writer loses under a steady load. Both trace benchmarks hold an STraceWithFile, whose lifetime
// brings the shared trace up and ends it, so reports belong between its construction and
// destruction. Latencies are kept per thread and averaged over the threads, while lost lines are
// found by comparing those produced with those a callback saw.
constexpr int kREPORT_THREADS = 6;
constexpr int64_t kREPORTS_PER_THREAD = 100000;

uint64_t NowNs()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

// The process id keeps two runs on one machine from sharing a file: pid 42 gives
// /tmp/ve_bench_42_trace.txt for "trace.txt".
std::string TempName(const char* szName)
{
    return std::string("/tmp/ve_bench_") + std::to_string(getpid()) + "_" + szName;
}

// The trace with a file output for the whole of one benchmark.
struct STraceWithFile
{
    std::string strPath = TempName("trace.txt");
    STraceWithFile()
    {
        DAVUTrace::SetLevelFilter(DAVU::kTraceAll);
        DAVUTrace::CreateDAVUTrace();
        DAVUTrace::SetTraceFile(strPath.c_str());
    }
    ~STraceWithFile()
    {
        // The trace is ended before the file is removed, since ending it still writes queued
        // lines.
        DAVUTrace::ReturnDAVUTrace();
        unlink(strPath.c_str());
    }
};

STraceWithFile* g_pTrace = nullptr;
// One vector per thread, indexed by thread_index, so the threads record without a lock.
std::vector<uint32_t> g_avecCallNs[kREPORT_THREADS];

void BM_TraceAddFromSixThreads(benchmark::State& rState)
{
    if (rState.thread_index() == 0)
    {
        // Only thread 0 sets up the trace. The benchmark library holds all threads at the start of
        // the loop until each has arrived, so no report is made before the trace exists.
        g_pTrace = new STraceWithFile();
    }
    std::vector<uint32_t>& rvecNs = g_avecCallNs[rState.thread_index()];
    rvecNs.clear();
    // Room for each sample is taken before the heap count starts, so push_back does not allocate
    // inside the measured loop.
    rvecNs.reserve(static_cast<size_t>(kREPORTS_PER_THREAD));
    const unsigned long long uBefore = bench_heap::Blocks();
    int nSeq = 0;
    for (auto _ : rState)
    {
        const uint64_t uStart = NowNs();
        ++nSeq;
        DAVUTrace::Add(DAVU::kTraceStream, DAVU::kTraceVoice, 1, "  [ch=%d] packet %d, %d bytes, timestamp %u",
                       rState.thread_index(), nSeq, 172, 160u * static_cast<unsigned>(nSeq));
        // The clock is read before push_back runs, so storing the sample is not timed. 32 bits of
        // nanoseconds hold a call of up to about 4.29 s.
        rvecNs.push_back(static_cast<uint32_t>(NowNs() - uStart));
    }
    const unsigned long long uBlocks = bench_heap::Blocks() - uBefore;
    rState.counters["allocs/call"] = benchmark::Counter(
        static_cast<double>(uBlocks) / static_cast<double>(rState.iterations()), benchmark::Counter::kAvgThreads);
    std::vector<uint32_t> vecSorted = rvecNs;
    std::sort(vecSorted.begin(), vecSorted.end());
    rState.counters["median_us"] =
        benchmark::Counter(vecSorted[vecSorted.size() / 2] / 1000.0, benchmark::Counter::kAvgThreads);
    // For 100000 samples this picks index 99000, and dividing by 1000 turns nanoseconds into
    // microseconds. The counter is the mean of the six threads' percentiles, not the percentile of
    // all calls together.
    rState.counters["p99_us"] =
        benchmark::Counter(vecSorted[vecSorted.size() * 99 / 100] / 1000.0, benchmark::Counter::kAvgThreads);
    if (rState.thread_index() == 0)
    {
        // Threads leave the loop together, so none is still reporting when the trace goes.
        delete g_pTrace;
        g_pTrace = nullptr;
    }
}
BENCHMARK(BM_TraceAddFromSixThreads)
    ->Threads(kREPORT_THREADS)
    ->Iterations(kREPORTS_PER_THREAD)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

// Counts the benchmark's lines the writer hands out.
class CLineCounter : public DAVUTraceCallback
{
public:
    void Print(DAVU::TraceLevel, const char* szMessage, int) override
    {
        // Matching the text leaves out lines the trace may write on its own account, which would
        // otherwise hide lost ones.
        if (strstr(szMessage, "incoming RTP packet") != nullptr)
        {
            m_uLines.fetch_add(1, std::memory_order_relaxed);
        }
    }
    std::atomic<size_t> m_uLines{0};
};

// 20,000 lines a second, produced in 1 ms bursts of 20, for two seconds: how many never reach the
// outputs (a line is lost only when the queue is full; lines still queued at the end are written
// when the trace ends).
void BM_TraceWriterAtTwentyThousandLinesPerSecond(benchmark::State& rState)
{
    constexpr int kLINES_PER_MS = 20;
    constexpr int kMS = 2000;
    double dDropped = 0;
    double dLinesPerSecond = 0;
    double dFileBytes = 0;
    for (auto _ : rState)
    {
        // Declared outside the inner scope so that it outlives the trace that calls it.
        CLineCounter counter;
        int nProduced = 0;
        double dSeconds = 0;
        {
            STraceWithFile trace;
            DAVUTrace::SetTraceCallback(&counter);
            const uint64_t uStart = NowNs();
            for (int nMs = 0; nMs < kMS; ++nMs)
            {
                for (int i = 0; i < kLINES_PER_MS; ++i)
                {
                    DAVUTrace::Add(DAVU::kTraceStream, DAVU::kTraceRtpRtcp, 2,
                                   "incoming RTP packet seq=%d ts=%u len=%d", nProduced,
                                   160u * static_cast<unsigned>(nProduced), 172);
                    ++nProduced;
                }
                // Due times count from the start and not from the previous burst, so delays do not
                // add up: burst 0 is due at 1 ms, burst 499 at 500 ms. A late burst skips the
                // sleep and the next follows at once.
                const uint64_t uDue = uStart + static_cast<uint64_t>(nMs + 1) * 1000000u;
                const uint64_t uNow = NowNs();
                if (uDue > uNow)
                {
                    usleep(static_cast<useconds_t>((uDue - uNow) / 1000u));
                }
            }
            dSeconds = static_cast<double>(NowNs() - uStart) / 1e9;
            // Read while the trace is still running, so the size covers only what has reached the
            // file by now.
            FILE* pFile = fopen(trace.strPath.c_str(), "rb");
            if (pFile != nullptr)
            {
                fseek(pFile, 0, SEEK_END);
                dFileBytes = static_cast<double>(ftell(pFile));
                fclose(pFile);
            }
        }
        // The scope above has ended the trace, so lines that were still queued are already
        // counted. What is missing from the 40000 produced was dropped.
        dDropped = static_cast<double>(nProduced) - static_cast<double>(counter.m_uLines.load());
        dLinesPerSecond = static_cast<double>(nProduced) / dSeconds;
    }
    rState.counters["lines/s"] = dLinesPerSecond;
    rState.counters["dropped"] = dDropped;
    rState.counters["file_bytes_before_end"] = dFileBytes;
}
BENCHMARK(BM_TraceWriterAtTwentyThousandLinesPerSecond)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

class CQuietObserver : public ZAVUVodizUverizObserver
{
public:
    void CallbackOnError(int, int) override { m_nErrors.fetch_add(1, std::memory_order_relaxed); }
    void CallbackOnTrace(DAVU::TraceLevel, const char*, int) override {}
    std::atomic<int> m_nErrors{0};
};

// Init and SetObserver run before the first heap reading, so only the reports are counted. The
// observer is declared before the manager and therefore outlives it.
void BM_CallbackManagerReportError(benchmark::State& rState)
{
    CQuietObserver observer;
    VECallbackManager manager;
    manager.Init();
    manager.SetObserver(&observer);
    const unsigned long long uBefore = bench_heap::Blocks();
    int nChannel = 0;
    for (auto _ : rState)
    {
        manager.ReportError(nChannel++ % 6, 8035);
    }
    const unsigned long long uBlocks = bench_heap::Blocks() - uBefore;
    rState.counters["allocs/call"] =
        benchmark::Counter(static_cast<double>(uBlocks) / static_cast<double>(rState.iterations()));
    rState.counters["dropped"] = manager.DroppedReports();
    manager.Terminate();
}
BENCHMARK(BM_CallbackManagerReportError)->Unit(benchmark::kNanosecond);
}  // namespace
