// The engine's own UDP transport on loopback. First row: 6 channels each sending 50 packets/s
// to a receiving transport, all receive sockets on one socket manager worker; counters
// "median_us" and "p99_us" of send-to-callback latency, "drops", "worker_cpu_pct" (the worker
// thread's CPU time over the wall time) and "allocs" heap blocks per packet (goals: at most
// 50 µs, 1 ms, 0, 2 % and 0). Second row: SendPacket to the wire alone, "allocs" per packet
// (goals: at most 5 µs a packet, 0).
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/HeapCount.h"
#include "support/LoopbackPort.h"
#include "voice_engine/core/network/DAVUModuleSocketTransportImpl.h"

namespace
{
// Measures UDP transports on loopback by letting each packet carry its own send time. The
// benchmark thread writes the steady clock into the first 8 bytes, and the sink subtracts that
// from the clock when the receive callback comes. The two sides share only the latency vector and
// an atomic count, which hands out the slots. After two seconds of paced sending the benchmark
// thread sorts the filled slots and sets them against the packets sent, the heap blocks used and
// the workers' CPU time.
constexpr int kCHANNELS = 6;
constexpr int kPACKETS_PER_CHANNEL = 100;  // 2 s at 50 packets/s
constexpr int kPACKET_BYTES = 172;

int64_t NowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Records the latency of each packet into room set aside beforehand.
class CLatencySink : public DAVUSocketTransportData
{
public:
    // Keeps references only, so the vector and the count must outlive the sink and the receivers
    // that call it.
    explicit CLatencySink(std::vector<int64_t>& rLatencies, std::atomic<int>& rnCount)
        : m_rLatencies(rLatencies), m_rnCount(rnCount)
    {
    }
    void IncomingRTPPacket(const char* data, long length, const char*, unsigned short) override
    {
        int64_t nSent = 0;
        // A packet too short to hold a send time is not read past its end; memcpy is used as the
        // data need not be aligned for an int64_t.
        if (length >= static_cast<long>(sizeof(nSent)))
        {
            memcpy(&nSent, data, sizeof(nSent));
        }
        // The atomic step gives each callback a slot of its own; packets beyond the vector are
        // counted but not stored.
        const int n = m_rnCount.fetch_add(1);
        if (n < static_cast<int>(m_rLatencies.size()))
        {
            m_rLatencies[static_cast<size_t>(n)] = NowNs() - nSent;
        }
    }
    void IncomingRTCPPacket(const char*, long, const char*, unsigned short) override {}

private:
    std::vector<int64_t>& m_rLatencies;
    std::atomic<int>& m_rnCount;
};

// CPU time in ns of the socket manager's worker threads, read from their /proc entries.
int64_t WorkerCpuNs()
{
    int64_t nTicks = 0;
    // Linux lists one directory per thread of the process here.
    DIR* pDir = opendir("/proc/self/task");
    if (pDir == nullptr)
    {
        return 0;
    }
    while (dirent* pEntry = readdir(pDir))
    {
        const std::string strStat = std::string("/proc/self/task/") + pEntry->d_name + "/stat";
        FILE* pFile = fopen(strStat.c_str(), "r");
        // Skips threads that have ended since the listing, and the "." entry, which has no stat
        // file. The ".." entry leads to the stat of the whole process, which the name check below
        // is there to sort out.
        if (pFile == nullptr)
        {
            continue;
        }
        char acLine[1024] = "";
        const bool bRead = fgets(acLine, sizeof(acLine), pFile) != nullptr;
        fclose(pFile);
        // The thread name stands in parentheses and may itself contain some, so it runs from the
        // first opening one to the last closing one.
        const char* pcOpen = strchr(acLine, '(');
        const char* pcClose = strrchr(acLine, ')');
        // rfind with position 0 is a prefix test, so names that carry something after the prefix
        // match as well.
        if (!bRead || pcOpen == nullptr || pcClose == nullptr ||
            std::string(pcOpen + 1, pcClose).rfind("ve-net-receive", 0) != 0)
        {
            continue;
        }
        unsigned long long uUser = 0;
        unsigned long long uSystem = 0;
        // After the name: state, then fields 4 to 13, then utime and stime.
        if (sscanf(pcClose + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &uUser, &uSystem) == 2)
        {
            nTicks += static_cast<int64_t>(uUser + uSystem);
        }
    }
    closedir(pDir);
    // Ticks are coarse: at 100 per second one tick is 10000000 ns, which over a two-second run
    // already makes 0.5 % in "worker_cpu_pct".
    return nTicks * (1000000000LL / sysconf(_SC_CLK_TCK));
}

uint16_t FreePort()
{
    return test_support::FreePort(SOCK_DGRAM);
}

void BM_SixChannelsSendToCallback(benchmark::State& rState)
{
    // 600 packets are expected; the 64 spare slots take extra arrivals.
    std::vector<int64_t> vecLatencies(kCHANNELS * kPACKETS_PER_CHANNEL + 64);
    std::atomic<int> nReceived{0};
    CLatencySink sink(vecLatencies, nReceived);
    std::vector<DAVUModuleSocketTransport*> vecReceivers;
    std::vector<DAVUModuleSocketTransport*> vecSenders;
    for (int n = 0; n < kCHANNELS; ++n)
    {
        unsigned char uThreads = 1;
        auto* pReceiver = DAVUModuleSocketTransport::CreateDAVUModuleSocketTransport(n, uThreads, nullptr);
        // Kept in a variable because the receiver listens on this port and the sender below aims
        // at it.
        const uint16_t uPort = FreePort();
        pReceiver->InitializeReceiveSockets(&sink, uPort, "127.0.0.1", nullptr, FreePort(), false);
        pReceiver->StartReceiving(0);
        auto* pSender = DAVUModuleSocketTransport::CreateDAVUModuleSocketTransport(n, uThreads, nullptr);
        pSender->InitializeSendSockets("127.0.0.1", uPort, 0);
        pSender->InitializeSourcePorts(FreePort(), 0);
        vecReceivers.push_back(pReceiver);
        vecSenders.push_back(pSender);
    }
    char acPacket[kPACKET_BYTES] = {};
    int nSent = 0;
    for (auto _ : rState)
    {
        // Each iteration fills the slots again from the first one.
        nReceived = 0;
        nSent = 0;
        const int64_t nCpuStart = WorkerCpuNs();
        // Read after WorkerCpuNs, whose strings and files use the heap themselves; the closing
        // count is likewise taken before its second call.
        const unsigned long long uBlocks = bench_heap::Blocks();
        const auto tStart = std::chrono::steady_clock::now();
        for (int nRound = 0; nRound < kPACKETS_PER_CHANNEL; ++nRound)
        {
            for (DAVUModuleSocketTransport* pSender : vecSenders)
            {
                // Stamped separately for each packet, so the sends before it in the round do not
                // add to its latency.
                const int64_t nNow = NowNs();
                memcpy(acPacket, &nNow, sizeof(nNow));
                // Only a send that reports the full length counts, so a refused packet is not
                // taken for a drop.
                nSent += pSender->SendPacket(0, acPacket, kPACKET_BYTES) == kPACKET_BYTES ? 1 : 0;
            }
            // Waits for a fixed point after the start, not for 20 ms from now, so delays do not
            // add up: round 0 ends at 20 ms, round 99 at 2000 ms. The last wait also gives the
            // final packets time to arrive.
            std::this_thread::sleep_until(tStart + std::chrono::milliseconds(20 * (nRound + 1)));
        }
        const double dWallNs = static_cast<double>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - tStart).count());
        const unsigned long long uBlocksUsed = bench_heap::Blocks() - uBlocks;
        const int64_t nCpu = WorkerCpuNs() - nCpuStart;
        // The count can exceed the slots, and only filled slots may be sorted.
        const int nGot = std::min(nReceived.load(), static_cast<int>(vecLatencies.size()));
        std::vector<int64_t> vecSorted(vecLatencies.begin(), vecLatencies.begin() + nGot);
        std::sort(vecSorted.begin(), vecSorted.end());
        if (!vecSorted.empty())
        {
            // With 600 arrivals these are indexes 300 and 594, turned from ns into µs.
            rState.counters["median_us"] = static_cast<double>(vecSorted[vecSorted.size() / 2]) / 1000.0;
            rState.counters["p99_us"] = static_cast<double>(vecSorted[vecSorted.size() * 99 / 100]) / 1000.0;
        }
        // A packet still on its way at this point counts as dropped.
        rState.counters["drops"] = nSent - nGot;
        rState.counters["worker_cpu_pct"] = 100.0 * static_cast<double>(nCpu) / dWallNs;
        // Takes in the heap blocks of sending and receiving alike; the lower bound of 1 avoids a
        // division by zero when nothing was sent.
        rState.counters["allocs"] = static_cast<double>(uBlocksUsed) / std::max(1, nSent);
    }
    for (size_t n = 0; n < vecSenders.size(); ++n)
    {
        DAVUModuleSocketTransport::DestroyDAVUModuleSocketTransport(vecSenders[n]);
        DAVUModuleSocketTransport::DestroyDAVUModuleSocketTransport(vecReceivers[n]);
    }
}
// One iteration already lasts two seconds, nearly all of it asleep, so real time is reported in
// place of CPU time.
BENCHMARK(BM_SixChannelsSendToCallback)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SendPacketToTheWire(benchmark::State& rState)
{
    unsigned char uThreads = 1;
    auto* pSender = DAVUModuleSocketTransport::CreateDAVUModuleSocketTransport(1, uThreads, nullptr);
    // Nobody reads the destination: the loopback drops what its buffer cannot hold.
    test_support::CLoopbackPort sink;
    pSender->InitializeSendSockets("127.0.0.1", sink.GetPort(), 0);
    pSender->InitializeSourcePorts(FreePort(), 0);
    char acPacket[kPACKET_BYTES] = {};
    // A first packet ahead of the count keeps any work done only on the first send out of
    // "allocs".
    pSender->SendPacket(0, acPacket, kPACKET_BYTES);
    const unsigned long long uBlocks = bench_heap::Blocks();
    for (auto _ : rState)
    {
        benchmark::DoNotOptimize(pSender->SendPacket(0, acPacket, kPACKET_BYTES));
    }
    rState.counters["allocs"] = static_cast<double>(bench_heap::Blocks() - uBlocks) /
                                static_cast<double>(std::max<int64_t>(1, rState.iterations()));
    DAVUModuleSocketTransport::DestroyDAVUModuleSocketTransport(pSender);
}
BENCHMARK(BM_SendPacketToTheWire)->Repetitions(5)->ReportAggregatesOnly(true);
}  // namespace
