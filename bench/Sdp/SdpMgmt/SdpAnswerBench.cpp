// Time to answer an offer of 15 audio formats from local capabilities holding 10 codecs; and the
// cost per attribute line of answering a large received offer and verifying answers against it:
// the answer is generated from fixed local capabilities (with VAD negotiation on), then verified,
// and the offer is verified against itself as a peer's answer. Equal "per_line" figures down a
// shape mean linear cost.
#include <benchmark/benchmark.h>

#include <string>

#include "Sdp/SdpMgmt/CSdpCapabilitiesMgr.h"
#include "support/SdpLargeBodies.h"

namespace
{
const char g_szLOCAL[] =
    "v=0\r\nc=IN IP4 192.0.2.2\r\na=group:ANAT 1 2\r\n"
    "m=audio 5004 RTP/AVP 0 8 18 97 101 115 100\r\na=mid:1\r\n"
    "a=rtpmap:0 PCMU/8000\r\na=rtpmap:8 PCMA/8000\r\na=rtpmap:18 G729/8000\r\na=rtpmap:97 iLBC/8000\r\n"
    "a=rtpmap:101 telephone-event/8000\r\na=rtpmap:115 ZUDI/16000\r\na=rtpmap:100 red/8000\r\n"
    "a=fmtp:18 annexb=no\r\na=fmtp:97 mode=20\r\na=fmtp:101 0-16\r\na=fmtp:115 ibitrate=20000;maxrate=32000\r\n"
    "a=ptime:20\r\n"
    "m=audio 5006 RTP/AVP 0 8\r\nc=IN IP6 2001:db8::2\r\na=mid:2\r\n"
    "m=audio 5008 RTP/SAVP 0 8\r\n"
    "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:PS1uQCVeeCFCanVmcjkpPywjNWhcYD0mXXtxaVBR|2^20|1:4\r\n"
    "m=video 5010 RTP/AVP 34 110\r\na=rtpmap:110 h224/4800\r\n";

CSdpCapabilitiesMgr Caps(const std::string& rstrBody)
{
    CSdpPacket packet;
    int nResult = 0;
    packet.Parse(reinterpret_cast<const unsigned char*>(rstrBody.data()), rstrBody.size(), nResult);
    CSdpCapabilitiesMgr caps;
    caps.CopyCapsFromPacket(packet);
    return caps;
}

void GenerateAnswer15Against10(benchmark::State& rState)
{
    const CSdpCapabilitiesMgr offer =
        Caps("v=0\r\no=alice 1 1 IN IP4 192.0.2.1\r\ns=-\r\nc=IN IP4 192.0.2.1\r\nt=0 0\r\n"
             "m=audio 49170 RTP/AVP 0 8 3 4 9 18 96 97 98 99 100 102 103 104 101\r\n"
             "a=rtpmap:0 PCMU/8000\r\na=rtpmap:8 PCMA/8000\r\na=rtpmap:3 GSM/8000\r\na=rtpmap:4 G723/8000\r\n"
             "a=rtpmap:9 G722/8000\r\na=rtpmap:18 G729/8000\r\na=rtpmap:96 iLBC/8000\r\na=rtpmap:97 AMR/8000\r\n"
             "a=rtpmap:98 AMR-WB/16000\r\na=rtpmap:99 G726-32/8000\r\na=rtpmap:100 BV16/8000\r\n"
             "a=rtpmap:102 speex/8000\r\na=rtpmap:103 speex/16000\r\na=rtpmap:104 opus/48000/2\r\n"
             "a=rtpmap:101 telephone-event/8000\r\na=fmtp:96 mode=20\r\na=fmtp:18 annexb=no\r\na=fmtp:101 0-16\r\n"
             "a=ptime:20\r\n");
    const CSdpCapabilitiesMgr local =
        Caps("v=0\r\nc=IN IP4 192.0.2.2\r\n"
             "m=audio 5004 RTP/AVP 0 8 9 18 109 111 112 115 113 101\r\n"
             "a=rtpmap:0 PCMU/8000\r\na=rtpmap:8 PCMA/8000\r\na=rtpmap:9 G722/8000\r\na=rtpmap:18 G729/8000\r\n"
             "a=rtpmap:109 iLBC/8000\r\na=rtpmap:111 AMR/8000\r\na=rtpmap:112 AMR-WB/16000\r\n"
             "a=rtpmap:115 ZUDI/16000\r\na=rtpmap:113 VO711U/8000\r\na=rtpmap:101 telephone-event/8000\r\n"
             "a=fmtp:109 mode=30\r\na=fmtp:101 0-15\r\na=ptime:20\r\n");
    CSdpCapabilitiesMgr answer;
    for (auto _ : rState)
    {
        answer.GenerateAnswer(offer, local, nullptr);
        benchmark::DoNotOptimize(answer.GetNbStreams());
    }
    rState.SetItemsProcessed(rState.iterations());
}
BENCHMARK(GenerateAnswer15Against10)->Unit(benchmark::kMicrosecond);
void BM_AnswerAndVerify(benchmark::State& rState)
{
    const sdp_test::SLargeBodyShape& rShape = sdp_test::g_astLARGE_BODY_SHAPES[rState.range(0)];
    const unsigned uLines = static_cast<unsigned>(rState.range(1));
    rState.SetLabel(rShape.pszName);
    CSdpCapabilitiesMgr::ms_bEnableVadNegotiation = true;
    const CSdpCapabilitiesMgr local = Caps(g_szLOCAL);
    CSdpCapabilitiesMgr offer = Caps(sdp_test::LargeBody(rShape.eShape, uLines));
    for (auto _ : rState)
    {
        CSdpCapabilitiesMgr answer;
        answer.GenerateAnswer(offer, local, nullptr);
        const bool bAnswered = offer.VerifyAnswer(answer, nullptr);
        CSdpCapabilitiesMgr self(offer);
        const bool bSelf = offer.VerifyAnswer(self, nullptr);
        benchmark::DoNotOptimize(bAnswered);
        benchmark::DoNotOptimize(bSelf);
    }
    CSdpCapabilitiesMgr::ms_bEnableVadNegotiation = false;
    rState.counters["per_line"] = benchmark::Counter(static_cast<double>(rState.iterations()) * uLines,
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_AnswerAndVerify)
    ->ArgNames({"shape", "lines"})
    ->ArgsProduct({benchmark::CreateDenseRange(0, std::size(sdp_test::g_astLARGE_BODY_SHAPES) - 1, 1),
                   {1000, 10000, 40000}})
    ->Unit(benchmark::kMillisecond);
}  // namespace
