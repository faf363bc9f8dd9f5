// A resource-list NOTIFY of 1,000 resources as the subscriber takes it on the engine core thread:
// the multipart/related body built from the received bytes, the RLMI document parsed, every
// resource reported with the presence document its instance names (found by cid). Each
// iteration is one NOTIFY; the list's version is forgotten in between so that none is skipped.
#include <benchmark/benchmark.h>

#include <string.h>

#include <string>

#include "Framework/Cap/CBlob.h"
#include "Framework/Xml/CXmlElement.h"
#include "Sce/SceCoreComponents/CSceResourceListParser.h"
#include "SipStack/SipParser/CRawHeader.h"
#include "SipStack/SipParser/CSipHeader.h"
#include "SipStack/SipParser/CSipMessageBody.h"
#include "support/SceParserModules.h"

namespace
{
constexpr unsigned int uRESOURCES = 1000;

class CCountingOwner : public test_support::CParserOwner
{
public:
    void EvResourceListItemUpdate(ISceSubscriber*, const SResourceListResourceInfo* pstInfo) override
    {
        ++m_uResources;
        for (unsigned int i = 0; i < pstInfo->m_vecpInstances.GetSize(); ++i)
        {
            m_uBodies += pstInfo->m_vecpInstances[i]->m_pBody != nullptr ? 1 : 0;
        }
    }
    unsigned int m_uResources = 0;
    unsigned int m_uBodies = 0;
};

// The RLMI root and one presence document per resource, each named by its instance's cid.
std::string Body()
{
    std::string strRlmi = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<list xmlns=\"urn:ietf:params:xml:ns:rlmi\" "
                          "uri=\"sip:buddies@pres.example.com\" version=\"1\" fullState=\"true\">\r\n"
                          "<name>Buddies</name>\r\n";
    std::string strParts;
    for (unsigned int i = 0; i < uRESOURCES; ++i)
    {
        const std::string strN = std::to_string(i);
        strRlmi += "<resource uri=\"sip:user" + strN + "@example.com\"><name>User " + strN + "</name><instance id=\"i" +
                   strN + "\" state=\"active\" cid=\"part" + strN + "@pres.example.com\"/></resource>\r\n";
        strParts += "--boundary1\r\nContent-ID: <part" + strN +
                    "@pres.example.com>\r\nContent-Type: application/pidf+xml\r\n\r\n"
                    "<?xml version=\"1.0\"?><presence xmlns=\"urn:ietf:params:xml:ns:pidf\" entity=\"sip:user" +
                    strN + "@example.com\"><tuple id=\"t" + strN +
                    "\"><status><basic>open</basic></status></tuple></presence>\r\n";
    }
    strRlmi += "</list>\r\n";
    return "--boundary1\r\nContent-ID: <root@pres.example.com>\r\nContent-Type: application/rlmi+xml\r\n\r\n" +
           strRlmi + strParts + "--boundary1--\r\n";
}

void BM_ResourceListNotify1000(benchmark::State& state)
{
    static const bool s_bReady = test_support::InitializeParserModules();
    if (!s_bReady)
    {
        state.SkipWithError("framework modules did not start");
        return;
    }
    const std::string strType =
        "multipart/related;type=\"application/rlmi+xml\";start=\"<root@pres.example.com>\";boundary=boundary1";
    const std::string strBody = Body();
    CBlob payload;
    payload.Append(reinterpret_cast<const unsigned char*>(strBody.data()), static_cast<unsigned int>(strBody.size()));
    CSipHeader contentType(eHDR_CONTENT_TYPE);
    CRawHeader* pRaw = new CRawHeader();
    pRaw->AppendText(strType.data(), static_cast<unsigned int>(strType.size()));
    if (QV_FAILED(contentType.SetRawHeader(pRaw)))
    {
        state.SkipWithError("Content-Type not built");
        return;
    }
    contentType.Parse(0);

    CCountingOwner owner;
    CSceResourceListParser parser(owner);
    for (auto _ : state)
    {
        CSipMessageBody body;
        body.ParseContent(contentType, &payload);
        // Checked after the loop: a body without its type reports no resource.
        static_cast<void>(body.SetExternalMimeHeaders(new CSipHeader(contentType), nullptr));
        parser.ResetVersions();
        benchmark::DoNotOptimize(parser.ProcessResourceList(&body));
    }
    if (owner.m_uResources != uRESOURCES * state.iterations() || owner.m_uBodies != owner.m_uResources)
    {
        state.SkipWithError("not every resource was reported with its body");
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["body_bytes"] = static_cast<double>(strBody.size());
}
BENCHMARK(BM_ResourceListNotify1000)->Unit(benchmark::kMillisecond);
}  // namespace
