// Cost of caller preferences on the RFC 3841 example: five Contacts against one Reject-Contact
// and three Accept-Contact values. Match scores one Contact's set against the three
// preferences; Sort runs a whole sorter decision (contacts copied in, preferences read, sort,
// results copied out).
#include <benchmark/benchmark.h>

#include <string>

#include "Framework/Cap/CMarshaler.h"
#include "Sce/SceSipTypes/CSceCallerPreferences.h"
#include "Sce/SceSipTypes/CSceSipCallerPrefsSorter.h"
#include "Sce/SceSipTypes/CSceSipFeatureSet.h"
#include "Sce/SceSipTypes/SipTypes.h"
#include "SipStack/SipParser/CHeaderDefinition.h"
#include "SipStack/SipParser/CSipHeader.h"
#include "SipStack/SipParser/CSipPacket.h"
#include "support/SipReceivedText.h"

namespace
{
// Two fixed SIP messages are parsed once into a shared SExample, and both benchmarks work on that
// result. One matches the ready-made feature set of the first Contact against imported
// preferences, the other gives a fresh sorter a copy of the contacts and the raw request each
// time. This common head starts with a space because the method name is put before it, and it has
// no closing blank line because CSeq and further headers follow.
const char gs_szHEAD[] = " sip:bob@example.com SIP/2.0\r\n"
                         "Via: SIP/2.0/UDP pc.example.com;branch=z9hG4bK776asdhds\r\n"
                         "From: <sip:alice@example.com>;tag=1928301774\r\n"
                         "To: <sip:bob@example.com>\r\n"
                         "Call-ID: a84b4c76e66710@pc.example.com\r\n";

// Only u3 names both tags of the Reject-Contact value; u2 has the actor but no video. u5 carries
// no feature tags at all, just a q value.
const char gs_szCONTACTS[] =
    "Contact: <sip:u1@h.example.com>;audio;video;methods=\"INVITE,BYE\";q=0.2\r\n"
    "Contact: <sip:u2@h.example.com>;audio=\"FALSE\";methods=\"INVITE\";actor=\"msg-taker\";q=0.2\r\n"
    "Contact: <sip:u3@h.example.com>;audio;actor=\"msg-taker\";methods=\"INVITE\";video;q=0.3\r\n"
    "Contact: <sip:u4@h.example.com>;audio;methods=\"INVITE,OPTIONS\";q=0.2\r\n"
    "Contact: <sip:u5@h.example.com>;q=0.5\r\n";

// The three Accept-Contact values differ in kind: one with require, one with explicit, and one
// with neither but with a q value.
const char gs_szPREFERENCES[] = "Reject-Contact: *;actor=\"msg-taker\";video\r\n"
                                "Accept-Contact: *;audio;require\r\n"
                                "Accept-Contact: *;video;explicit\r\n"
                                "Accept-Contact: *;methods=\"BYE\";class=\"business\";q=1.0\r\n";

CSipPacket* Receive(const std::string& rstrText)
{
    return sip_test::ReceiveHeaderBlock(rstrText);
}

struct SExample
{
    SExample()
    {
        // The parser's tables and defaults must be set up before the first Receive call below.
        InitializeCMarshaler();
        InitializeCHeaderDefinition();
        QvSetDefaultHeaderOrder();
        CSipPacket::InitializeCSipPacket();
        // The last line break forms the empty line that ends the header block.
        pContacts = Receive(std::string("REGISTER") + gs_szHEAD + "CSeq: 1 REGISTER\r\n" + gs_szCONTACTS + "\r\n");
        pRequest = Receive(std::string("INVITE") + gs_szHEAD + "CSeq: 1 INVITE\r\n" + gs_szPREFERENCES + "\r\n");
        QvResult res = resS_OK;
        // This points into pContacts, so that packet must live as long as the example does.
        pContactChain = pContacts->GetHeaderList().Get(eHDR_CONTACT, &res, 0);
        prefs.ImportPreferences(*pRequest);
        u1.ImportFeatureTags(*pContactChain->InternalGetParamList(nullptr));
    }

    CSipPacket* pContacts;
    CSipPacket* pRequest;
    const CSipHeader* pContactChain;
    CSceCallerPreferences prefs;
    CSceSipFeatureSet u1;
};

// Built on first use, before the timed loop starts, and never deleted, so nothing is torn down at
// process exit.
SExample& Example()
{
    static SExample* s_pExample = new SExample();
    return *s_pExample;
}

void BM_MatchContactAgainstPreferences(benchmark::State& rState)
{
    SExample& rEx = Example();
    for (auto _ : rState)
    {
        // The sum uses every match result, so the compiler cannot drop the calls.
        unsigned uSum = 0;
        for (unsigned u = 0; u < rEx.prefs.m_vecpAcceptContacts.GetSize(); ++u)
        {
            uSum += rEx.u1.Match(*rEx.prefs.m_vecpAcceptContacts[u]);
        }
        benchmark::DoNotOptimize(uSum);
    }
}
BENCHMARK(BM_MatchContactAgainstPreferences);

void BM_SortRfc3841Example(benchmark::State& rState)
{
    SExample& rEx = Example();
    for (auto _ : rState)
    {
        CSceSipCallerPrefsSorter sorter;
        // The sorter is given a heap copy that is not deleted here, which leaves the shared
        // example unchanged for the next iteration.
        sorter.AddContacts(new CSipHeader(*rEx.pContactChain));
        // The example's preferences parse (the sorting tests read the same text).
        static_cast<void>(sorter.SetCallerPrefsHeaders(*rEx.pRequest));
        sorter.SortContacts();
        CVector<CSipHeader*> vecpSorted;
        sorter.GetSortedContacts(vecpSorted);
        for (unsigned u = 0; u < vecpSorted.GetSize(); ++u)
        {
            // The sorted headers belong to the caller. Without this loop every iteration would
            // leak its results; the deletion is part of the measured time.
            delete vecpSorted[u];
        }
    }
}
BENCHMARK(BM_SortRfc3841Example);
}  // namespace
