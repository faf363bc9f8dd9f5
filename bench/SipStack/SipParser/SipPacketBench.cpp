// Messages per second on one core for a 1.1 kB INVITE with SDP: receiving (framing and commit),
// receiving plus reading the headers every request must carry, and writing a received message.
// BM_RefuseInviteWithVias: a received INVITE with the given number of Vias (about 200 bytes each,
// as proxies on the way add them) refused 481 and the refusal written, as a flood's INVITE is;
// per_byte equal for 30, 150 and 300 Vias means the cost is linear in the request.
#include <benchmark/benchmark.h>

#include <string>

#include "Framework/Cap/CBlob.h"
#include "Framework/Cap/CMarshaler.h"
#include "SipStack/SipParser/CHeaderDefinition.h"
#include "SipStack/SipParser/CHeaderList.h"
#include "SipStack/SipParser/CSipHeader.h"
#include "SipStack/SipParser/CSipPacket.h"
#include "SipStack/SipParser/SipPacketResult.h"

namespace
{
// Both strings are function statics, built on the first call and returned by reference, so the
// benchmarks' timed loops never pay for putting the text together.
const std::string& Invite()
{
    static const std::string s_strSdp = "v=0\r\n"
                                        "o=alice 2890844526 2890844526 IN IP4 pc33.atlanta.example.com\r\n"
                                        "s=Session SDP\r\n"
                                        "c=IN IP4 192.0.2.101\r\n"
                                        "t=0 0\r\n"
                                        "m=audio 49172 RTP/AVP 0 8 18 101\r\n"
                                        "a=rtpmap:0 PCMU/8000\r\n"
                                        "a=rtpmap:8 PCMA/8000\r\n"
                                        "a=rtpmap:18 G729/8000\r\n"
                                        "a=fmtp:18 annexb=no\r\n"
                                        "a=rtpmap:101 telephone-event/8000\r\n"
                                        "a=fmtp:101 0-15\r\n"
                                        "a=ptime:20\r\n"
                                        "a=sendrecv\r\n";
    // Content-Length is computed from s_strSdp, so the SDP can be edited without breaking the
    // framing. s_strSdp must stay declared first because this initializer reads it.
    static const std::string s_strInvite =
        "INVITE sip:bob@biloxi.example.com SIP/2.0\r\n"
        "Via: SIP/2.0/UDP pc33.atlanta.example.com:5060;branch=z9hG4bK776asdhds;rport\r\n"
        "Via: SIP/2.0/UDP proxy.atlanta.example.com:5060;branch=z9hG4bK74bf9;received=192.0.2.1\r\n"
        "Max-Forwards: 70\r\n"
        "Route: <sip:proxy.biloxi.example.com;lr>\r\n"
        "To: Bob <sip:bob@biloxi.example.com>\r\n"
        "From: \"Alice Liddell\" <sip:alice@atlanta.example.com>;tag=1928301774\r\n"
        "Call-ID: a84b4c76e66710@pc33.atlanta.example.com\r\n"
        "CSeq: 314159 INVITE\r\n"
        "Contact: "
        "<sip:alice@pc33.atlanta.example.com;transport=udp>;+sip.instance=\"<urn:uuid:00000000-0000-1000-8000-"
        "000a95a0e128>\"\r\n"
        "Allow: INVITE, ACK, CANCEL, BYE, OPTIONS, UPDATE, PRACK, REFER, NOTIFY, MESSAGE, INFO\r\n"
        "Supported: replaces, timer, 100rel, gruu\r\n"
        "Session-Expires: 1800;refresher=uac\r\n"
        "Min-SE: 90\r\n"
        "User-Agent: Kavelo-vumo/1.0 (iPhone; iOS 4.3)\r\n"
        "Subject: Lunch?\r\n"
        "Content-Type: application/sdp\r\n"
        "Content-Length: " +
        std::to_string(s_strSdp.size()) + "\r\n\r\n" + s_strSdp;
    return s_strInvite;
}

// Sets up the parser modules that Receive depends on. Nothing here finalizes them, so they stay up
// until the process ends. The result reflects the last step alone.
bool Initialize()
{
    InitializeCMarshaler();
    InitializeCHeaderDefinition();
    QvSetDefaultHeaderOrder();
    return QV_SUCCEEDED(CSipPacket::InitializeCSipPacket());
}

// Receives the INVITE the way the transport does: frame, commit, payload.
CSipPacket* Receive(const std::string& rText)
{
    CSipPacket* pPacket = new CSipPacket();
    const char* pc = rText.data();
    const char* const pcEnd = pc + rText.size();
    // AppendRawData moves pc past what it consumed. The loop needs that to make progress, and
    // afterwards pc marks the first byte behind the headers.
    while (pc < pcEnd && pPacket->AppendRawData(pc, pcEnd) == resS_SIPPARSER_START_LINE_INCOMPLETE)
    {
    }
    pPacket->CommitRawDataList(nullptr);
    // The body is whatever is left between pc and pcEnd: the SDP for Invite(), and nothing for
    // InviteWithVias(), whose text ends with the blank line, so its blob has length 0.
    pPacket->SetPayload(new CBlob(reinterpret_cast<const unsigned char*>(pc), static_cast<unsigned int>(pcEnd - pc),
                                  static_cast<unsigned int>(pcEnd - pc) + 2, nullptr));
    return pPacket;
}

// Each Get result is dereferenced without a null test, so the received text must carry Via, From,
// To, Call-ID, CSeq, Max-Forwards and Contact; both message builders above and below write all
// seven. DoNotOptimize keeps the compiler from dropping reads whose results are otherwise unused.
void ReadMandatoryHeaders(const CSipPacket& rPacket)
{
    const CHeaderList& rList = rPacket.GetHeaderList();
    QvResult res = resS_OK;
    benchmark::DoNotOptimize(rList.Get(eHDR_VIA, &res, 1)->GetParam("branch", nullptr));
    benchmark::DoNotOptimize(rList.Get(eHDR_FROM, &res, 1)->GetParam("tag", nullptr));
    benchmark::DoNotOptimize(rList.Get(eHDR_TO, &res, 1)->GetInternalNameAddr().GetUri());
    benchmark::DoNotOptimize(rList.Get(eHDR_CALL_ID, &res, 1)->GetTokenForm().m_tok1.CStr());
    benchmark::DoNotOptimize(rList.Get(eHDR_CSEQ, &res, 1)->GetTokenForm().m_tok2.CStr());
    benchmark::DoNotOptimize(rList.Get(eHDR_MAX_FORWARDS, &res, 1)->GetTokenForm().m_tok1.CStr());
    benchmark::DoNotOptimize(rList.Get(eHDR_CONTACT, &res, 1)->GetInternalNameAddr().GetUri());
    benchmark::DoNotOptimize(res);
}

void BM_ParseInvite(benchmark::State& rState)
{
    // The library may call a benchmark function several times while it settles the iteration
    // count; the static keeps set-up to the first call. Each benchmark function has its own
    // static, so Initialize runs again for the next one.
    static const bool s_bReady = Initialize();
    const std::string& rInvite = Invite();
    for (auto _ : rState)
    {
        CSipPacket* pPacket = Receive(rInvite);
        benchmark::DoNotOptimize(pPacket);
        // Releasing inside the loop makes freeing the packet part of the measured cost and keeps
        // memory from growing with the iteration count.
        pPacket->Release();
    }
    rState.SetItemsProcessed(rState.iterations());
    rState.counters["bytes"] = static_cast<double>(rInvite.size());
    benchmark::DoNotOptimize(s_bReady);
}

void BM_ParseInviteAndReadMandatoryHeaders(benchmark::State& rState)
{
    static const bool s_bReady = Initialize();
    const std::string& rInvite = Invite();
    for (auto _ : rState)
    {
        CSipPacket* pPacket = Receive(rInvite);
        ReadMandatoryHeaders(*pPacket);
        pPacket->Release();
    }
    rState.SetItemsProcessed(rState.iterations());
    benchmark::DoNotOptimize(s_bReady);
}

void BM_SerializeReceivedInvite(benchmark::State& rState)
{
    static const bool s_bReady = Initialize();
    CSipPacket* pPacket = Receive(Invite());
    ReadMandatoryHeaders(*pPacket);
    // Reading and sorting happen once before the loop, so Serialize is what gets timed.
    // BM_RefuseInviteWithVias sorts inside its loop instead.
    pPacket->GetHeaderList().Sort();
    CBlob out(4096, nullptr);
    for (auto _ : rState)
    {
        // Emptied every round, so that GetSize after the loop gives the length of one written
        // message and not of all of them.
        out.EraseAll();
        pPacket->Serialize(out);
        benchmark::DoNotOptimize(out.GetData());
    }
    rState.SetItemsProcessed(rState.iterations());
    rState.counters["bytes"] = static_cast<double>(out.GetSize());
    pPacket->Release();
    benchmark::DoNotOptimize(s_bReady);
}
// An INVITE naming a dialog that does not exist, below uVias Vias of proxies on the way.
std::string InviteWithVias(unsigned uVias)
{
    // The first Via is left without its line end because each further header starts with its own
    // CRLF. The message therefore holds uVias + 1 Vias: 31 for an argument of 30.
    std::string str =
        "INVITE sip:alice@127.0.0.1:5060 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.1.1:5070;branch=z9hG4bK-flood1";
    for (unsigned u = 0; u < uVias; ++u)
    {
        str += "\r\nVia: SIP/2.0/UDP 10.20." + std::to_string(u / 250) + "." + std::to_string(u % 250 + 1) +
               ":5060;branch=z9hG4bK-hop" + std::to_string(u) +
               ";received=10.20.0.1;rport=5060;x-route=" + std::string(120, 'r');
    }
    return str + "\r\nMax-Forwards: 70\r\nFrom: <sip:flood@127.0.1.1>;tag=f1\r\nTo: <sip:alice@127.0.0.1>;tag=unknown1"
                 "\r\nCall-ID: flood-1\r\nCSeq: 1 INVITE\r\nContact: <sip:flood@127.0.1.1:5070>\r\n"
                 "Content-Length: 0\r\n\r\n";
}

void BM_RefuseInviteWithVias(benchmark::State& rState)
{
    static const bool s_bReady = Initialize();
    const std::string strInvite = InviteWithVias(static_cast<unsigned>(rState.range(0)));
    for (auto _ : rState)
    {
        CSipPacket* pPacket = Receive(strInvite);
        ReadMandatoryHeaders(*pPacket);
        // A SIP response repeats the Vias of its request, so the added Vias cost time three times
        // over: in parsing, in building this refusal and in writing it.
        CSipPacket* pRefusal = new CSipPacket(*pPacket, 481, "Call Leg/Transaction Does Not Exist",
                                              CSipPacket::eDONT_COPY_RECORD_ROUTE, nullptr, nullptr, true);
        pRefusal->GetHeaderList().Sort();
        // Written into a blob of its own, as the transport and the kept answers write theirs.
        CBlob out;
        pRefusal->Serialize(out);
        benchmark::DoNotOptimize(out.GetData());
        pRefusal->Release();
        pPacket->Release();
    }
    rState.SetItemsProcessed(rState.iterations());
    // kIsRate divides the total bytes by the elapsed time and kInvert turns that into seconds per
    // byte. With 1,000 iterations of 6,000 bytes in 0.06 s the rate is 100,000,000 bytes per
    // second, shown as 10 ns per byte.
    rState.counters["per_byte"] = benchmark::Counter(static_cast<double>(rState.iterations()) * strInvite.size(),
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    benchmark::DoNotOptimize(s_bReady);
}
}  // namespace

BENCHMARK(BM_RefuseInviteWithVias)->Arg(30)->Arg(150)->Arg(300)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ParseInvite);
BENCHMARK(BM_ParseInviteAndReadMandatoryHeaders);
BENCHMARK(BM_SerializeReceivedInvite);
