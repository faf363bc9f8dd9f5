// The voice engine's RTP send path as the capture thread runs it: SendOutgoingData of a 160-byte
// PCMU frame through the sender core and the audio sender to a transport that only counts, plain
// and with RFC 2198 redundancy (the previous frame carried along). The receive path as the
// packet-delivery thread runs it: header parse and IncomingRTPPacket of one PCMU packet into a
// channel that only counts, and the walk over an SR + SDES compound. The whole module as the
// channel drives it: IncomingPacket of a PCMU packet and of an SR + SDES compound from the remote
// source, and Process when nothing is due. Each case prints the time and the heap blocks per
// packet.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <string.h>

#include <vector>

#include "support/DavuReceiveStandIns.h"
#include "support/HeapCount.h"
#include "voice_engine/platform/DAVU_transport.h"
#include "voice_engine/rtp_rtcp/DAVUModuleRtpRtcp.h"
#include "voice_engine/rtp_rtcp/ModuleRTPUtility.h"
#include "voice_engine/rtp_rtcp/RTCPUtility.h"
#include "voice_engine/rtp_rtcp/RTPReceiver.h"
#include "voice_engine/rtp_rtcp/RTPSender.h"

namespace
{
constexpr int8_t kPCMU = 0;
constexpr int8_t kRED = 127;
constexpr uint32_t kFrameBytes = 160;

// Takes every packet and keeps only the count and the bytes.
class CNullTransport : public DAVU_transport
{
public:
    int SendPacket(int, const void*, int nLength) override
    {
        ++m_uPackets;
        m_uBytes += static_cast<unsigned long long>(nLength);
        return nLength;
    }
    int SendRTCPPacket(int, const void*, int) override { return 0; }

    unsigned long long m_uPackets = 0;
    unsigned long long m_uBytes = 0;
};

void SendFrames(benchmark::State& rState, bool bRedundancy)
{
    CNullTransport transport;
    RTPSender sender(1, true);
    sender.RegisterSendTransport(&transport);
    sender.RegisterPayload("PCMU", kPCMU, 8000, 1, 64000);
    sender.SetSendingStatus(true);
    if (bRedundancy)
    {
        sender.SetRED(kRED);
    }
    // The current frame, then the previous one.
    std::vector<uint8_t> vecFrames(2 * kFrameBytes, 0xD5);
    const uint32_t auOffsets[2] = {0, kFrameBytes};
    const uint32_t auLengths[2] = {kFrameBytes, kFrameBytes};
    const DAVURTPFragmentationHeader stFragmentation = {2, auOffsets, auLengths};
    const DAVURTPFragmentationHeader* pFragmentation = bRedundancy ? &stFragmentation : nullptr;
    const uint32_t uSize = bRedundancy ? 2 * kFrameBytes : kFrameBytes;
    uint32_t uTimestamp = 0;
    // The first frame carries the marker and so no redundancy: sent before the measurement.
    sender.SendOutgoingData(kAudioFrameSpeech, kPCMU, uTimestamp, vecFrames.data(), uSize, pFragmentation, nullptr);
    const unsigned long long uBefore = bench_heap::Blocks();
    int64_t nFailures = 0;
    for (auto _ : rState)
    {
        uTimestamp += kFrameBytes;
        nFailures += sender.SendOutgoingData(kAudioFrameSpeech, kPCMU, uTimestamp, vecFrames.data(), uSize,
                                             pFragmentation, nullptr) != 0;
    }
    const double dIterations = static_cast<double>(rState.iterations());
    rState.counters["allocs/packet"] = static_cast<double>(bench_heap::Blocks() - uBefore) / dIterations;
    rState.counters["failed"] = static_cast<double>(nFailures);
    rState.counters["bytes/packet"] =
        static_cast<double>(transport.m_uBytes) / static_cast<double>(transport.m_uPackets);
    rState.SetItemsProcessed(rState.iterations());
}

void BM_SendOutgoingDataPcmu(benchmark::State& rState)
{
    SendFrames(rState, false);
}
BENCHMARK(BM_SendOutgoingDataPcmu)->Unit(benchmark::kNanosecond);

void BM_SendOutgoingDataPcmuWithRed(benchmark::State& rState)
{
    SendFrames(rState, true);
}
BENCHMARK(BM_SendOutgoingDataPcmuWithRed)->Unit(benchmark::kNanosecond);
}  // namespace

namespace
{
// Takes every payload and keeps only the count and the bytes.
class CCountingChannel : public DAVURtpData
{
public:
    int32_t OnReceivedPayloadData(const uint8_t*, uint16_t uSize, const DAVURTPHeader*) override
    {
        ++m_uPayloads;
        m_uBytes += uSize;
        return 0;
    }

    unsigned long long m_uPayloads = 0;
    unsigned long long m_uBytes = 0;
};

void BM_IncomingRTPPacketPcmu(benchmark::State& rState)
{
    test_support::CRtpRtcpModuleDouble module;
    CCountingChannel channel;
    RTPReceiver receiver(1, true, module);
    receiver.RegisterIncomingDataCallback(&channel);
    receiver.RegisterReceivePayload("PCMU", kPCMU, 8000, 1, 64000);
    std::vector<uint8_t> vecPacket(12 + kFrameBytes, 0xD5);
    vecPacket[0] = 0x80;
    vecPacket[1] = kPCMU;
    ModuleRTPUtility::AssignUWord32ToBuffer(vecPacket.data() + 8, 0x12345678);
    uint16_t uSeq = 0;
    uint32_t uTimestamp = 0;
    auto receive = [&]() {
        ModuleRTPUtility::AssignUWord16ToBuffer(vecPacket.data() + 2, ++uSeq);
        ModuleRTPUtility::AssignUWord32ToBuffer(vecPacket.data() + 4, uTimestamp += kFrameBytes);
        DAVURTPHeader stHeader;
        memset(&stHeader, 0, sizeof(stHeader));
        uint32_t uTfrc1 = 0;
        uint32_t uTfrc2 = 0;
        const ModuleRTPUtility::RTPHeaderParser parser(vecPacket.data(), static_cast<uint32_t>(vecPacket.size()));
        return !parser.Parse(stHeader, uTfrc1, uTfrc2) ||
               receiver.IncomingRTPPacket(&stHeader, vecPacket.data(), static_cast<int32_t>(vecPacket.size())) != 0;
    };
    // The first packet takes the source and starts the decoder: received before the measurement.
    receive();
    const unsigned long long uBefore = bench_heap::Blocks();
    int64_t nFailures = 0;
    for (auto _ : rState)
    {
        nFailures += receive();
    }
    const double dIterations = static_cast<double>(rState.iterations());
    rState.counters["allocs/packet"] = static_cast<double>(bench_heap::Blocks() - uBefore) / dIterations;
    rState.counters["failed"] = static_cast<double>(nFailures);
    rState.counters["payloads"] = static_cast<double>(channel.m_uPayloads) / dIterations;
    rState.SetItemsProcessed(rState.iterations());
}
BENCHMARK(BM_IncomingRTPPacketPcmu)->Unit(benchmark::kNanosecond);

void Put32(std::vector<uint8_t>& rvec, uint32_t u)
{
    uint8_t au[4];
    ModuleRTPUtility::AssignUWord32ToBuffer(au, u);
    rvec.insert(rvec.end(), au, au + 4);
}

// An SR with one report block, then an SDES with one CNAME, as a peer sends them.
std::vector<uint8_t> SrSdesCompound()
{
    std::vector<uint8_t> vec = {0x81, 200, 0, 12};
    for (uint32_t u : {0x11111111u, 0x83AA7E80u, 0x80000000u, 1234u, 50u, 8000u})
    {
        Put32(vec, u);
    }
    for (uint32_t u : {0x22222222u, 0x01000003u, 65537u, 40u, 0x12345678u, 65536u})
    {
        Put32(vec, u);
    }
    const char szCname[] = "user@192.0.2.10";
    std::vector<uint8_t> vecChunk;
    Put32(vecChunk, 0x11111111u);
    vecChunk.push_back(1);
    vecChunk.push_back(sizeof(szCname) - 1);
    vecChunk.insert(vecChunk.end(), szCname, szCname + sizeof(szCname) - 1);
    do
    {
        vecChunk.push_back(0);
    } while (vecChunk.size() % 4 != 0);
    vec.push_back(0x81);
    vec.push_back(202);
    vec.push_back(0);
    vec.push_back(static_cast<uint8_t>(vecChunk.size() / 4));
    vec.insert(vec.end(), vecChunk.begin(), vecChunk.end());
    return vec;
}

void BM_ParseSrSdesCompound(benchmark::State& rState)
{
    const std::vector<uint8_t> vecCompound = SrSdesCompound();
    const unsigned long long uBefore = bench_heap::Blocks();
    uint64_t uElements = 0;
    uint64_t uCheck = 0;
    for (auto _ : rState)
    {
        RTCPUtility::RTCPParserV2 parser(vecCompound.data(), static_cast<uint32_t>(vecCompound.size()), true);
        for (RTCPUtility::RTCPElementKind eKind = parser.Begin(); eKind != RTCPUtility::RTCP_ELEM_END;
             eKind = parser.Iterate())
        {
            ++uElements;
            uCheck += parser.Packet().SR.SenderSSRC;
        }
        benchmark::DoNotOptimize(uCheck);
    }
    const double dIterations = static_cast<double>(rState.iterations());
    rState.counters["allocs/packet"] = static_cast<double>(bench_heap::Blocks() - uBefore) / dIterations;
    rState.counters["elements"] = static_cast<double>(uElements) / dIterations;
    rState.SetItemsProcessed(rState.iterations());
}
BENCHMARK(BM_ParseSrSdesCompound)->Unit(benchmark::kNanosecond);
}  // namespace

namespace
{
// A module as the channel sets it up, with the remote source 0x11111111 already taken.
struct SModule
{
    explicit SModule(DAVURTCPMethod eRtcp)
        : pModule(DAVUModuleRtpRtcp::CreateDAVUModuleRtpRtcp(1, true)), vecPacket(12 + kFrameBytes, 0xD5)
    {
        pModule->InitReceiver();
        pModule->InitSender();
        pModule->RegisterIncomingDataCallback(&channel);
        pModule->RegisterSendTransport(&transport);
        pModule->SetRTCPStatus(eRtcp);
        pModule->RegisterReceivePayload("PCMU", kPCMU, 8000, 1, 64000);
        vecPacket[0] = 0x80;
        vecPacket[1] = kPCMU;
        ModuleRTPUtility::AssignUWord32ToBuffer(vecPacket.data() + 8, 0x11111111);
        NextRtp();
    }
    ~SModule() { DAVUModuleRtpRtcp::DestroyDAVUModuleRtpRtcp(pModule); }
    SModule(const SModule&) = delete;
    SModule& operator=(const SModule&) = delete;

    // True when the module refused the packet.
    bool NextRtp()
    {
        ModuleRTPUtility::AssignUWord16ToBuffer(vecPacket.data() + 2, ++uSeq);
        ModuleRTPUtility::AssignUWord32ToBuffer(vecPacket.data() + 4, uTimestamp += kFrameBytes);
        return pModule->IncomingPacket(vecPacket.data(), static_cast<uint16_t>(vecPacket.size())) != 0;
    }

    CNullTransport transport;
    CCountingChannel channel;
    DAVUModuleRtpRtcp* pModule;
    std::vector<uint8_t> vecPacket;
    uint16_t uSeq = 0;
    uint32_t uTimestamp = 0;
};

void Report(benchmark::State& rState, unsigned long long uBefore, int64_t nFailures)
{
    const double dIterations = static_cast<double>(rState.iterations());
    rState.counters["allocs/packet"] = static_cast<double>(bench_heap::Blocks() - uBefore) / dIterations;
    rState.counters["failed"] = static_cast<double>(nFailures);
    rState.SetItemsProcessed(rState.iterations());
}

void BM_ModuleIncomingPacketPcmu(benchmark::State& rState)
{
    SModule module(kRtcpCompound);
    const unsigned long long uBefore = bench_heap::Blocks();
    int64_t nFailures = 0;
    for (auto _ : rState)
    {
        nFailures += module.NextRtp();
    }
    Report(rState, uBefore, nFailures);
}
BENCHMARK(BM_ModuleIncomingPacketPcmu)->Unit(benchmark::kNanosecond);

void BM_ModuleIncomingPacketSrSdes(benchmark::State& rState)
{
    SModule module(kRtcpCompound);
    const std::vector<uint8_t> vecCompound = SrSdesCompound();
    // The first one makes the sender's records: before the measurement.
    module.pModule->IncomingPacket(vecCompound.data(), static_cast<uint16_t>(vecCompound.size()));
    const unsigned long long uBefore = bench_heap::Blocks();
    int64_t nFailures = 0;
    for (auto _ : rState)
    {
        nFailures += module.pModule->IncomingPacket(vecCompound.data(), static_cast<uint16_t>(vecCompound.size())) != 0;
    }
    Report(rState, uBefore, nFailures);
}
BENCHMARK(BM_ModuleIncomingPacketSrSdes)->Unit(benchmark::kNanosecond);

// RTCP off, so that no report falls due on the real clock while it runs.
void BM_ModuleProcessNothingDue(benchmark::State& rState)
{
    SModule module(kRtcpOff);
    const unsigned long long uBefore = bench_heap::Blocks();
    for (auto _ : rState)
    {
        benchmark::DoNotOptimize(module.pModule->Process());
    }
    Report(rState, uBefore, 0);
}
BENCHMARK(BM_ModuleProcessNothingDue)->Unit(benchmark::kNanosecond);
}  // namespace
