// One LSVX FEC block received and handed over: 8 media packets of 1200-byte entries and 2 parity
// packets, 2 media packets lost and rebuilt. Time per block, and heap blocks per packet once the
// first block was processed (records come from a fixed pool).
#include <benchmark/benchmark.h>

#include <stdint.h>
#include <string.h>

#include <vector>

#include "support/HeapCount.h"
#include "voice_engine/codecs/lsvx_fec/lsvx_fec.h"
#include "voice_engine/rtp_rtcp/video/LSVXReceiverFEC.h"

namespace
{
// Builds one damaged FEC block up front, then feeds it to a receiver again and again under new
// sequence numbers, so encoding is not part of the measured time. The receiver subclass counts the
// payloads handed to its callback, which shows whether the lost packets came back. A first block
// goes through before the loop, both to check the rebuild and to keep start-up allocations out of
// the count.
constexpr uint32_t kMedia = 8;
constexpr uint32_t kParity = 2;
constexpr uint16_t kEntry = 1200;

class CCountingReceiver : public LSVXReceiverFEC
{
public:
    int32_t CallbackOfReceivedPayloadData(const uint8_t*, uint16_t length, const DAVURTPHeader&) override
    {
        m_uBytes += length;
        ++m_uPackets;
        return 0;
    }
    uint64_t m_uBytes = 0;
    uint64_t m_uPackets = 0;
};

// The block's records as they arrive, media 2 and 5 lost.
std::vector<Received_FEC_LSVX> Block()
{
    InitFECCodecLSVX();
    std::vector<Received_FEC_LSVX> vecAll(kMedia + kParity);
    // Starts at zero because each parity row is built up over eight encode calls, one per media
    // packet, that share its buffer.
    std::vector<uint8_t> vecParity(kParity * kEntry, 0);
    for (uint32_t i = 0; i < kMedia; ++i)
    {
        Received_FEC_LSVX& r = vecAll[i];
        memset(&r, 0, sizeof(r));
        r.packetCounter = static_cast<uint8_t>(1 + i);
        r.firstPacket = i == 0;
        r.lastPacket = i + 1 == kMedia;
        r.dataLength = kEntry - 2;
        r.mediaLength = r.dataLength;
        uint8_t entry[kEntry];
        // Each entry opens with the payload length in two bytes, high byte first: 1198 is 04 AE.
        // Parity covers these bytes too, so a rebuilt entry also tells how long its packet was.
        entry[0] = static_cast<uint8_t>(r.dataLength >> 8);
        entry[1] = static_cast<uint8_t>(r.dataLength);
        for (uint32_t u = 0; u < r.dataLength; ++u)
        {
            r.data[u] = static_cast<uint8_t>(i * 31 + u * 7);
        }
        memcpy(entry + 2, r.data, r.dataLength);
        for (uint32_t j = 0; j < kParity; ++j)
        {
            FECEncodeLSVX(entry, static_cast<int>(i), kEntry, vecParity.data() + j * kEntry, static_cast<int>(j));
        }
    }
    for (uint32_t j = 0; j < kParity; ++j)
    {
        Received_FEC_LSVX& r = vecAll[kMedia + j];
        memset(&r, 0, sizeof(r));
        r.parity = true;
        r.packetCounter = kMedia;
        r.mediaCount = kMedia;
        // Parity spans the whole 1200-byte entry, length prefix included, while a media record
        // carries 1198 bytes.
        r.dataLength = kEntry;
        memcpy(r.data, vecParity.data() + j * kEntry, kEntry);
    }
    std::vector<Received_FEC_LSVX> vec;
    for (uint32_t i = 0; i < vecAll.size(); ++i)
    {
        // Two losses match the two parity packets. The eight records left are indices 0, 1, 3, 4,
        // 6, 7, 8 and 9, the same order as kOffsets in the benchmark, so the two must change
        // together.
        if (i != 2 && i != 5)
        {
            vec.push_back(vecAll[i]);
        }
    }
    return vec;
}

void BM_LsvxFecBlockReceive(benchmark::State& rState)
{
    std::vector<Received_FEC_LSVX> vecBlock = Block();
    const uint16_t kOffsets[] = {0, 1, 3, 4, 6, 7, 8, 9};  // sequence offsets of what arrives
    CCountingReceiver receiver;
    uint16_t uBase = 0;
    const auto feed = [&]() {
        for (size_t u = 0; u < vecBlock.size(); ++u)
        {
            vecBlock[u].sequenceNumber = static_cast<uint16_t>(uBase + kOffsets[u]);
            vecBlock[u].header.sequenceNumber = vecBlock[u].sequenceNumber;
            receiver.AddReceivedLSVX_FEC(vecBlock[u]);
        }
        receiver.ProcessReceivedLSVX_FEC(false);
        // 16 divides 65536, so the highest base is 65520 and its last packet is 65529. The step
        // also leaves six unused numbers between blocks.
        uBase = static_cast<uint16_t>(uBase + 16);  // blocks never straddle the wrap
    };
    feed();
    // Eight deliveries mean six received media packets plus two rebuilt ones; parity is not handed
    // over.
    if (receiver.m_uPackets != kMedia)
    {
        rState.SkipWithError("the first block was not rebuilt");
        return;
    }
    const unsigned long long uBlocksBefore = bench_heap::Blocks();
    const uint64_t uPacketsBefore = receiver.m_uPackets;
    for (auto _ : rState)
    {
        feed();
    }
    // Counts the eight records that arrive per block, not the packets delivered.
    const double dPackets = static_cast<double>(rState.iterations()) * static_cast<double>(vecBlock.size());
    rState.counters["delivered/block"] =
        static_cast<double>(receiver.m_uPackets - uPacketsBefore) / static_cast<double>(rState.iterations());
    rState.counters["allocs/packet"] = static_cast<double>(bench_heap::Blocks() - uBlocksBefore) / dPackets;
    rState.SetBytesProcessed(static_cast<int64_t>(rState.iterations() * kMedia * (kEntry - 2)));
}
}  // namespace

BENCHMARK(BM_LsvxFecBlockReceive);
