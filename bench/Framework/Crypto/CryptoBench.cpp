// Throughput of the per-packet media protection pattern and of the secure generator.
#include <benchmark/benchmark.h>

#include <string.h>

#include <mutex>
#include <vector>

#include "Framework/Basic/QvAssert.h"
#include "Framework/Basic/QvTrace.h"
#include "Framework/Cap/CString.h"
#include "Framework/Crypto/CAes.h"
#include "Framework/Crypto/CCrypto.h"
#include "Framework/Crypto/CSecurePrngTarvoFw.h"
#include "Framework/Crypto/CSecureSeedTarvoFw.h"
#include "Framework/Crypto/CSha1Mac.h"
#include "Framework/Kernel/CTimer.h"

namespace
{
void StartModules()
{
    static std::once_flag s_once;
    std::call_once(s_once, []() {
        InitializeQvAssert();
        InitializeQvTrace();
        QvTraceSetNewOutputHandler(nullptr);
        InitializeCString();
        InitializeCTimer();
        InitializeCCrypto();
        InitializeCAesTarvoFw();
        InitializeCSecurePrngTarvoFw();
        InitializeCSecureSeedTarvoFw();
    });
}

const unsigned uRTP_HEADER = 12;
const unsigned uRTP_PAYLOAD = 160;  // 20 ms of G.711
const unsigned uPACKET = uRTP_HEADER + uRTP_PAYLOAD;
const unsigned uTAG = 10;  // HMAC-SHA1-80

// One SRTP-style packet: AES-128 counter mode over the payload with the session key set once,
// a fresh IV per packet, then HMAC-SHA1 over header, payload and roll-over counter, cut to 80
// bits.
void BM_Aes128CtrHmacSha1_80_Packet(benchmark::State& rState)
{
    StartModules();
    uint8_t auKey[16];
    uint8_t auAuthKey[20];
    memset(auKey, 0x2B, sizeof(auKey));
    memset(auAuthKey, 0x5C, sizeof(auAuthKey));
    CAes aes;
    aes.SetDefaultKey(auKey, sizeof(auKey));
    CSha1Mac mac;
    std::vector<uint8_t> packet(uPACKET + uTAG, 0x33);
    uint8_t auIv[16] = {};
    uint8_t auRoc[4] = {};
    uint8_t auMac[20];
    uint32_t uSequence = 0;
    for (auto _ : rState)
    {
        ++uSequence;
        auIv[14] = static_cast<uint8_t>(uSequence >> 8);
        auIv[15] = static_cast<uint8_t>(uSequence);
        unsigned uLen = 0;
        unsigned uTail = 0;
        aes.Begin(CCipher::eENCRYPT, CCipher::eCTR, nullptr, 0, auIv, sizeof(auIv));
        aes.Update(packet.data() + uRTP_HEADER, uRTP_PAYLOAD, packet.data() + uRTP_HEADER, &uLen);
        aes.End(packet.data() + uRTP_HEADER + uLen, &uTail);
        mac.Begin(auAuthKey, sizeof(auAuthKey), CHMac::eHMAC_SHA1);
        mac.Update(packet.data(), uPACKET);
        mac.Update(auRoc, sizeof(auRoc));
        mac.End(auMac);
        memcpy(packet.data() + uPACKET, auMac, uTAG);
        benchmark::DoNotOptimize(packet.data());
    }
    rState.SetItemsProcessed(rState.iterations());
    rState.SetBytesProcessed(rState.iterations() * uPACKET);
}
BENCHMARK(BM_Aes128CtrHmacSha1_80_Packet);

// Draws of an SDES master key and salt (30 bytes).
void BM_SecureGenerator30Bytes(benchmark::State& rState)
{
    StartModules();
    uint8_t auOut[30];
    for (auto _ : rState)
    {
        CSecurePrngTarvoFw::Generate(sizeof(auOut), auOut);
        benchmark::DoNotOptimize(auOut);
    }
    rState.SetItemsProcessed(rState.iterations());
}
BENCHMARK(BM_SecureGenerator30Bytes);
}  // namespace
