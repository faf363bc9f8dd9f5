// Receiving a SIP message the way the transport does: the 950-byte INVITE with SDP of
// bench/data, framed, cut into header lines and committed, then either only its Call-ID read
// (what routing a datagram to its transaction needs) or every header, the start line and the
// body parsed. Each case prints microseconds and heap blocks per message. The list cases show
// that a header of many comma-separated values costs time linear in their number.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <new>
#include <string>

#include "Framework/Cap/CBlob.h"
#include "Framework/Cap/CMarshaler.h"
#include "Framework/Kernel/ProcessHeap.h"
#include "SipStack/SipParser/CHeaderDefinition.h"
#include "SipStack/SipParser/CSipHeader.h"
#include "SipStack/SipParser/CSipMessageBody.h"
#include "SipStack/SipParser/CSipPacket.h"
#include "SipStack/SipParser/SipPacketResult.h"
#include "support/HeapCount.h"

namespace
{
// The heap as the program keeps it, for every benchmark of this binary.
const bool g_bHeapAsTheProgram = [] {
    ConfigureProcessHeap();
    return true;
}();

bool Initialize()
{
    InitializeCMarshaler();
    InitializeCHeaderDefinition();
    QvSetDefaultHeaderOrder();
    // The other benchmarks of this binary may have set the packet module up already.
    const QvResult res = CSipPacket::InitializeCSipPacket();
    return QV_SUCCEEDED(res) || res == resFE_INVALID_STATE;
}

const std::string& Invite()
{
    static const std::string s_str = [] {
        std::ifstream in(KV_BENCH_DATA "/invite-sdp.sip", std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }();
    return s_str;
}

// Frames one datagram: header lines, commit, and the body as the payload. Null when the header
// block does not end or the message is refused.
CSipPacket* Receive(const std::string& rText)
{
    CSipPacket* pPacket = new (std::nothrow) CSipPacket();
    if (pPacket == nullptr)
    {
        return nullptr;
    }
    const char* pc = rText.data();
    const char* const pcEnd = pc + rText.size();
    if (pPacket->AppendHeaderBlock(pc, pcEnd) != resS_SIPPARSER_END_OF_HEADERS ||
        QV_FAILED(pPacket->CommitRawDataList(nullptr)))
    {
        pPacket->Release();
        return nullptr;
    }
    if (pc < pcEnd)
    {
        CBlob* pPayload = new (std::nothrow) CBlob();
        if (pPayload != nullptr)
        {
            pPayload->Append(reinterpret_cast<const unsigned char*>(pc), static_cast<unsigned int>(pcEnd - pc));
        }
        pPacket->SetPayload(pPayload);
    }
    return pPacket;
}

// Every header of every chain parsed, and the body built; false when any of it fails.
bool ParseEverything(CSipPacket& rPacket)
{
    bool bOk = true;
    CHeaderList& rList = rPacket.GetHeaderList();
    for (unsigned int i = 0; i < rList.GetSize(); ++i)
    {
        bOk = QV_SUCCEEDED(rList.GetEntry(i)->Parse(0)) && bOk;
    }
    return rPacket.CreateSipMessageBody() != nullptr && bOk;
}

void ReportAllocations(benchmark::State& rState, unsigned long long uBefore)
{
    const unsigned long long uBlocks = bench_heap::Blocks() - uBefore;
    rState.counters["allocs/msg"] = benchmark::Counter(
        static_cast<double>(uBlocks) / static_cast<double>(rState.iterations()), benchmark::Counter::kAvgThreads);
}

void BM_ReceiveAndReadCallId(benchmark::State& rState)
{
    if (!Initialize() || Invite().empty())
    {
        rState.SkipWithError("no message or no set-up");
        return;
    }
    const unsigned long long uBefore = bench_heap::Blocks();
    for (auto _ : rState)
    {
        CSipPacket* pPacket = Receive(Invite());
        QvResult res = resFE_FAIL;
        const CSipHeader* pCallId = pPacket != nullptr ? pPacket->GetHeaderList().Get(eHDR_CALL_ID, &res, 1) : nullptr;
        if (pCallId == nullptr || QV_FAILED(res))
        {
            rState.SkipWithError("the Call-ID must be read");
            break;
        }
        benchmark::DoNotOptimize(pCallId->GetTokenForm().m_tok1.CStr());
        pPacket->Release();
    }
    ReportAllocations(rState, uBefore);
}
BENCHMARK(BM_ReceiveAndReadCallId)->Unit(benchmark::kMicrosecond);

void BM_ReceiveAndParseEverything(benchmark::State& rState)
{
    if (!Initialize() || Invite().empty())
    {
        rState.SkipWithError("no message or no set-up");
        return;
    }
    const unsigned long long uBefore = bench_heap::Blocks();
    for (auto _ : rState)
    {
        CSipPacket* pPacket = Receive(Invite());
        if (pPacket == nullptr || !ParseEverything(*pPacket))
        {
            rState.SkipWithError("every part of the message must parse");
            break;
        }
        pPacket->Release();
    }
    ReportAllocations(rState, uBefore);
}
BENCHMARK(BM_ReceiveAndParseEverything)->Unit(benchmark::kMicrosecond);

// The same on several threads at once, each with its own messages: total messages per second
// shows whether the threads wait for each other (shared counts, locks) as they would on the
// transport's cores.
void BM_ReceiveAndParseEverythingThreads(benchmark::State& rState)
{
    static const bool s_bReady = Initialize() && !Invite().empty();
    if (!s_bReady)
    {
        rState.SkipWithError("no message or no set-up");
        return;
    }
    for (auto _ : rState)
    {
        CSipPacket* pPacket = Receive(Invite());
        if (pPacket == nullptr || !ParseEverything(*pPacket))
        {
            rState.SkipWithError("every part of the message must parse");
            break;
        }
        pPacket->Release();
    }
    rState.SetItemsProcessed(rState.iterations());
}
BENCHMARK(BM_ReceiveAndParseEverythingThreads)
    ->Unit(benchmark::kMicrosecond)
    ->Threads(1)
    ->Threads(2)
    ->Threads(4)
    ->UseRealTime();

// A small request whose one list header holds the given number of values.
std::string ListMessage(const char* pszName, const char* pszValue, int nValues)
{
    std::string str = "OPTIONS sip:bob@biloxi.example.com SIP/2.0\r\nCall-ID: a@b\r\nCSeq: 1 OPTIONS\r\n";
    str += pszName;
    str += ": ";
    for (int i = 0; i < nValues; ++i)
    {
        str += i == 0 ? "" : ", ";
        str += pszValue;
        str += std::to_string(i);
    }
    return str + "\r\nContent-Length: 0\r\n\r\n";
}

void ParseList(benchmark::State& rState, const char* pszName, const char* pszValue, ESipHeaderType eType)
{
    const int nValues = static_cast<int>(rState.range(0));
    const std::string strMessage = ListMessage(pszName, pszValue, nValues);
    if (!Initialize())
    {
        rState.SkipWithError("no set-up");
        return;
    }
    for (auto _ : rState)
    {
        CSipPacket* pPacket = Receive(strMessage);
        QvResult res = resFE_FAIL;
        const CSipHeader* pHead = pPacket != nullptr ? pPacket->GetHeaderList().Get(eType, &res, 0) : nullptr;
        if (pHead == nullptr || QV_FAILED(res) || pHead->GetNbNextHeaders() + 1 != static_cast<unsigned int>(nValues))
        {
            rState.SkipWithError("every value of the list must parse");
            break;
        }
        pPacket->Release();
    }
    // Time per value: equal figures for lists of 20 or 30 values and of 200 or 300 mean linear cost.
    rState.counters["per_value"] = benchmark::Counter(static_cast<double>(rState.iterations()) * nValues,
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_ReceiveAllowList(benchmark::State& rState)
{
    ParseList(rState, "Allow", "METHOD", eHDR_ALLOW);
}
BENCHMARK(BM_ReceiveAllowList)->Arg(1)->Arg(12)->Arg(20)->Arg(200)->Unit(benchmark::kMicrosecond);

void BM_ReceiveViaList(benchmark::State& rState)
{
    ParseList(rState, "Via", "SIP/2.0/UDP host.example.com:5060;branch=z9hG4bK", eHDR_VIA);
}
BENCHMARK(BM_ReceiveViaList)->Arg(1)->Arg(30)->Arg(300)->Unit(benchmark::kMicrosecond);
}  // namespace
