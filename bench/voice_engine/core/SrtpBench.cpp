// SRTP protect and unprotect of 172-byte RTP packets (20 ms of PCMU) through a channel's SRTP
// module and through libsrtp2 called directly, the same packets in the same run, interleaved.
// Counters per way: "module_ns" and "libsrtp_ns" (median per packet), "ratio" of the two
// (goal: at most 1.15) and "allocs", heap blocks per packet through the module after the first
// (goal: 0).
#include <benchmark/benchmark.h>

#include <srtp2/srtp.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "support/HeapCount.h"
#include "voice_engine/core/network/DAVUModuleSRTP.h"

namespace
{
// Two benchmarks time the module's encrypt and decrypt against raw libsrtp2 contexts set up with
// the same key. Each iteration stamps a fresh sequence number on one packet, times the module and
// then libsrtp2 on it, and counts heap blocks around the module's call alone. The module has to be
// created before the contexts, which rely on the library it brings up. One packet goes through the
// module ahead of the loop, so its first-packet cost stays out of the figures, and Report turns
// the samples into counters at the end.
constexpr int kPACKET = 172;
constexpr int kBUFFER = 1500;
constexpr size_t kSAMPLES = 1 << 16;

// 16 bytes of AES-128 master key followed by 14 bytes of master salt, hence the cipher key length
// of 30 given to the module.
const unsigned char kKEY[30] = {0xE1, 0xF9, 0x7A, 0x0D, 0x3E, 0x01, 0x8B, 0xE0, 0xD6, 0x4F,
                                0xA3, 0x2C, 0x06, 0xDE, 0x41, 0x39, 0x0E, 0xC6, 0x75, 0xAD,
                                0x49, 0x8A, 0xFE, 0xEB, 0xB6, 0x96, 0x0B, 0x3A, 0xAB, 0xE6};

// A libsrtp2 context like the module's: AES-128 counter mode, 80-bit HMAC-SHA1 tag.
srtp_t LibsrtpContext(bool bInbound)
{
    srtp_policy_t policy;
    // Zeroing leaves the policy's next pointer null, so srtp_create reads a single policy and not
    // a list.
    memset(&policy, 0, sizeof(policy));
    srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy.rtp);
    srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy.rtcp);
    // The wildcard matches any SSRC in one direction, and libsrtp2 sets up the stream when an
    // SSRC's first packet comes. That falls inside the timed loop for ctx, where the median hides
    // it.
    policy.ssrc.type = bInbound ? ssrc_any_inbound : ssrc_any_outbound;
    policy.key = const_cast<unsigned char*>(kKEY);
    policy.window_size = 128;
    srtp_t ctx = nullptr;
    srtp_create(&ctx, &policy);
    return ctx;
}

// Writes the sequence number and timestamp in network byte order and leaves the rest of the header
// alone. With uSeq 300 bytes 2 and 3 become 01 2C, and the timestamp 300 * 160 = 48000 becomes 00
// 00 BB 80.
void NextPacket(unsigned char* pu, uint16_t uSeq)
{
    pu[2] = static_cast<unsigned char>(uSeq >> 8);
    pu[3] = static_cast<unsigned char>(uSeq);
    const uint32_t uTs = uSeq * 160u;
    pu[4] = static_cast<unsigned char>(uTs >> 24);
    pu[5] = static_cast<unsigned char>(uTs >> 16);
    pu[6] = static_cast<unsigned char>(uTs >> 8);
    pu[7] = static_cast<unsigned char>(uTs);
}

template <typename F>
double TimeNs(F&& f)
{
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
}

// Sorts the caller's vector in place, so the samples lose their time order. For an even count it
// takes the upper of the two middle values: 50000 samples give index 25000.
double Median(std::vector<double>& vec)
{
    std::sort(vec.begin(), vec.end());
    return vec.empty() ? 0.0 : vec[vec.size() / 2];
}

void Report(benchmark::State& rState, std::vector<double>& vecModule, std::vector<double>& vecLib,
            unsigned long long uAllocs)
{
    const double dModule = Median(vecModule);
    const double dLib = Median(vecLib);
    rState.counters["module_ns"] = dModule;
    rState.counters["libsrtp_ns"] = dLib;
    rState.counters["ratio"] = dLib > 0 ? dModule / dLib : 0.0;
    // kAvgIterations divides the total by the iteration count, which makes this blocks per packet.
    rState.counters["allocs"] = benchmark::Counter(double(uAllocs), benchmark::Counter::kAvgIterations);
}

struct SModuleDeleter
{
    void operator()(DAVUModuleSRTP* p) const { DAVUModuleSRTP::DestroyDAVUModuleSRTP(p); }
};

void BM_Protect(benchmark::State& rState)
{
    std::unique_ptr<DAVUModuleSRTP, SModuleDeleter> pModule(DAVUModuleSRTP::CreateDAVUModuleSRTP(1));
    pModule->EnableSRTPEncrypt(false, DAVUModuleSRTP::kCipherAesCm128, 30, DAVUModuleSRTP::kAuthHmacSha1, 20, 10,
                               DAVUModuleSRTP::kEncryptionAndAuthentication, kKEY);
    // libsrtp2 runs on the library the module brought up.
    srtp_t ctx = LibsrtpContext(false);
    unsigned char aIn[kPACKET] = {0x80, 0x00, 0, 0, 0, 0, 0, 0, 0x11, 0x22, 0x33, 0x44};
    memset(aIn + 12, 0xD5, kPACKET - 12);
    unsigned char aModuleOut[kBUFFER];
    unsigned char aLibOut[kBUFFER];
    uint16_t uSeq = 0;
    int nOut = kBUFFER;
    pModule->encrypt(0, aIn, aModuleOut, kPACKET, &nOut);
    std::vector<double> vecModule;
    std::vector<double> vecLib;
    vecModule.reserve(kSAMPLES);
    vecLib.reserve(kSAMPLES);
    unsigned long long uAllocs = 0;
    for (auto _ : rState)
    {
        NextPacket(aIn, ++uSeq);
        const unsigned long long uBefore = bench_heap::Blocks();
        const double dModule = TimeNs([&] {
            // nOut carries the buffer's capacity in and the packet's length out, so it is reset
            // before each call; otherwise the next call would be told the last packet's length as
            // its room.
            nOut = kBUFFER;
            pModule->encrypt(0, aIn, aModuleOut, kPACKET, &nOut);
        });
        uAllocs += bench_heap::Blocks() - uBefore;
        const double dLib = TimeNs([&] {
            // srtp_protect works in place, while the module writes to a separate buffer. The copy
            // is timed so that both ways start from the same untouched input.
            memcpy(aLibOut, aIn, kPACKET);
            int nLength = kPACKET;
            srtp_protect(ctx, aLibOut, &nLength);
        });
        benchmark::DoNotOptimize(aModuleOut);
        benchmark::DoNotOptimize(aLibOut);
        if (vecModule.size() < kSAMPLES)
        {
            vecModule.push_back(dModule);
            vecLib.push_back(dLib);
        }
    }
    // Compares the last packet only: 172 bytes plus the 10-byte tag make 182. The length is tested
    // first, so memcmp never runs with an unexpected size.
    if (nOut != kPACKET + 10 || memcmp(aModuleOut, aLibOut, static_cast<size_t>(nOut)) != 0)
    {
        rState.SkipWithError("the module's packet differs from libsrtp2's");
    }
    Report(rState, vecModule, vecLib, uAllocs);
    srtp_dealloc(ctx);
}
// With 50000 iterations the sequence number stays below 65536 and does not wrap, and the samples
// fit in the reserved kSAMPLES.
BENCHMARK(BM_Protect)->Iterations(50000);

void BM_Unprotect(benchmark::State& rState)
{
    std::unique_ptr<DAVUModuleSRTP, SModuleDeleter> pModule(DAVUModuleSRTP::CreateDAVUModuleSRTP(1));
    pModule->EnableSRTPDecrypt(false, DAVUModuleSRTP::kCipherAesCm128, 30, DAVUModuleSRTP::kAuthHmacSha1, 20, 10,
                               DAVUModuleSRTP::kEncryptionAndAuthentication, kKEY);
    srtp_t sender = LibsrtpContext(false);
    srtp_t ctx = LibsrtpContext(true);
    unsigned char aIn[kPACKET] = {0x80, 0x00, 0, 0, 0, 0, 0, 0, 0x11, 0x22, 0x33, 0x44};
    memset(aIn + 12, 0xD5, kPACKET - 12);
    unsigned char aWire[kBUFFER];
    unsigned char aModuleOut[kBUFFER];
    unsigned char aLibOut[kBUFFER];
    uint16_t uSeq = 0;
    int nWire = 0;
    // Makes a new wire packet for each round, outside the timed parts. Sending the same one twice
    // would trip SRTP's replay check, which refuses an index it has already seen.
    auto protect = [&] {
        NextPacket(aIn, ++uSeq);
        memcpy(aWire, aIn, kPACKET);
        nWire = kPACKET;
        srtp_protect(sender, aWire, &nWire);
    };
    protect();
    int nOut = kBUFFER;
    pModule->decrypt(0, aWire, aModuleOut, nWire, &nOut);
    std::vector<double> vecModule;
    std::vector<double> vecLib;
    vecModule.reserve(kSAMPLES);
    vecLib.reserve(kSAMPLES);
    unsigned long long uAllocs = 0;
    int nFailed = 0;
    for (auto _ : rState)
    {
        protect();
        const unsigned long long uBefore = bench_heap::Blocks();
        const double dModule = TimeNs([&] {
            nOut = kBUFFER;
            pModule->decrypt(0, aWire, aModuleOut, nWire, &nOut);
        });
        uAllocs += bench_heap::Blocks() - uBefore;
        const double dLib = TimeNs([&] {
            memcpy(aLibOut, aWire, static_cast<size_t>(nWire));
            int nLength = nWire;
            srtp_unprotect(ctx, aLibOut, &nLength);
        });
        // The conditional applies to the whole && expression: 0 is added when length and content
        // both match the plain packet still in aIn, otherwise 1. Unlike in BM_Protect, each packet
        // is checked.
        nFailed += nOut == kPACKET && memcmp(aModuleOut, aIn, kPACKET) == 0 ? 0 : 1;
        benchmark::DoNotOptimize(aLibOut);
        if (vecModule.size() < kSAMPLES)
        {
            vecModule.push_back(dModule);
            vecLib.push_back(dLib);
        }
    }
    if (nFailed != 0)
    {
        rState.SkipWithError("the module refused packets libsrtp2 protected");
    }
    Report(rState, vecModule, vecLib, uAllocs);
    srtp_dealloc(ctx);
    srtp_dealloc(sender);
}
BENCHMARK(BM_Unprotect)->Iterations(50000);
}  // namespace
