// Reading and writing a settings-like document of 1 MiB, one element with 100,000 attributes,
// one with 10,000 namespace declarations, a registration-information document of 1 MiB, and how
// fast and small a refused "billion laughs" document stays.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <string>

#include "Framework/Basic/QvAssert.h"
#include "Framework/Basic/QvTrace.h"
#include "Framework/Cap/CBlob.h"
#include "Framework/Cap/CString.h"
#include "Framework/ECom/EComFactory.h"
#include "Framework/Xml/CXmlDocument.h"
#include "Framework/Xml/CXmlElement.h"
#include "Framework/Xml/CXmlGenericWriter.h"
#include "Framework/Xml/CXmlParserExpat.h"
#include "Framework/Xml/IXmlDocument.h"

namespace
{
bool StartFramework()
{
    InitializeQvAssert();
    InitializeResult();
    InitializeQvTrace();
    QvTraceSetNewOutputHandler(nullptr);
    return QV_SUCCEEDED(InitializeCString()) && QV_SUCCEEDED(InitializeECom()) &&
           QV_SUCCEEDED(InitializeCXmlParserExpat()) && QV_SUCCEEDED(InitializeCXmlGenericWriter()) &&
           QV_SUCCEEDED(InitializeCXmlDocument()) && QV_SUCCEEDED(InitializeCXmlElement());
}

bool Started()
{
    static const bool s_bStarted = StartFramework();
    return s_bStarted;
}

// Accounts with attributes, text, a second namespace and a few special characters, up to 1 MiB.
const std::string& MebibyteDocument()
{
    static const std::string s_strText = [] {
        std::string strText =
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<kv:settings xmlns:kv=\"urn:kavelo:settings:1\" xmlns=\"urn:kavelo:settings:default\" version=\"4\">\n";
        for (int i = 0; strText.size() < (1u << 20) - 200; ++i)
        {
            const std::string strId = std::to_string(i);
            strText +=
                "\t<account id=\"" + strId +
                "\" enabled=\"yes\" kv:primary=\"false\">\n"
                "\t\t<displayName>Line " +
                strId +
                " &amp; caf\xC3\xA9</displayName>\n"
                "\t\t<userName>user" +
                strId +
                "</userName>\n"
                "\t\t<domain>sip" +
                strId +
                ".example.com</domain>\n"
                "\t\t<codecs><codec name=\"G722\" rate=\"16000\"/><codec name=\"PCMU\" rate=\"8000\"/></codecs>\n"
                "\t</account>\n";
        }
        strText += "</kv:settings>\n";
        return strText;
    }();
    return s_strText;
}

IXmlDocument* NewDocument()
{
    IXmlDocument* pDocument = nullptr;
    CreateEComInstance(&CLSID_CXmlDocument, nullptr, &IID_IXmlDocument, reinterpret_cast<void**>(&pDocument));
    return pDocument;
}

QvResult Parse(IXmlDocument* pDocument, const std::string& strText)
{
    return pDocument->Parse(reinterpret_cast<const unsigned char*>(strText.data()),
                            static_cast<unsigned>(strText.size()));
}

void BM_BillionLaughsRefused(benchmark::State& rState)
{
    if (!Started())
    {
        rState.SkipWithError("framework did not start");
        return;
    }
    std::string strText = "<?xml version=\"1.0\"?><!DOCTYPE lolz [<!ENTITY lol \"lol\">";
    strText += "<!ENTITY lol1 \"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\">";
    for (int i = 2; i <= 9; ++i)
    {
        strText += "<!ENTITY lol" + std::to_string(i) + " \"";
        for (int j = 0; j < 10; ++j)
        {
            strText += "&lol" + std::to_string(i - 1) + ";";
        }
        strText += "\">";
    }
    strText += "]><lolz>&lol9;</lolz>";
    struct rusage stBefore;
    getrusage(RUSAGE_SELF, &stBefore);
    for (auto _ : rState)
    {
        IXmlDocument* pDocument = NewDocument();
        if (QV_SUCCEEDED(Parse(pDocument, strText)))
        {
            rState.SkipWithError("the document was accepted");
        }
        pDocument->ReleaseIfRef();
    }
    struct rusage stAfter;
    getrusage(RUSAGE_SELF, &stAfter);
    rState.counters["peak_rss_growth_KiB"] = static_cast<double>(stAfter.ru_maxrss - stBefore.ru_maxrss);
}
BENCHMARK(BM_BillionLaughsRefused)->Unit(benchmark::kMicrosecond);

void BM_Parse1MiB(benchmark::State& rState)
{
    if (!Started())
    {
        rState.SkipWithError("framework did not start");
        return;
    }
    const std::string& strText = MebibyteDocument();
    for (auto _ : rState)
    {
        IXmlDocument* pDocument = NewDocument();
        if (QV_FAILED(Parse(pDocument, strText)))
        {
            rState.SkipWithError("parse failed");
        }
        pDocument->ReleaseIfRef();
    }
    rState.SetBytesProcessed(static_cast<int64_t>(rState.iterations()) * static_cast<int64_t>(strText.size()));
}
BENCHMARK(BM_Parse1MiB)->Unit(benchmark::kMillisecond);

void BM_Serialize1MiB(benchmark::State& rState)
{
    if (!Started())
    {
        rState.SkipWithError("framework did not start");
        return;
    }
    IXmlDocument* pDocument = NewDocument();
    if (QV_FAILED(Parse(pDocument, MebibyteDocument())))
    {
        rState.SkipWithError("parse failed");
    }
    unsigned uSize = 0;
    for (auto _ : rState)
    {
        CBlob blob;
        if (QV_FAILED(pDocument->Serialize(blob)))
        {
            rState.SkipWithError("serialize failed");
        }
        uSize = blob.GetSize();
    }
    pDocument->ReleaseIfRef();
    rState.SetBytesProcessed(static_cast<int64_t>(rState.iterations()) * uSize);
}
BENCHMARK(BM_Serialize1MiB)->Unit(benchmark::kMillisecond);

// One element with uCount attributes, a tenth of them in a namespace.
std::string WideElement(unsigned uCount)
{
    std::string strText = "<?xml version=\"1.0\"?>\n<wide xmlns:p=\"urn:kavelo:p\"";
    for (unsigned u = 0; u < uCount; ++u)
    {
        strText += (u % 10 == 0 ? " p:a" : " a") + std::to_string(u) + "=\"v" + std::to_string(u) + "\"";
    }
    strText += "/>\n";
    return strText;
}

// A root declaring uCount prefixes, each used by one child element and one attribute.
std::string ManyDeclarations(unsigned uCount)
{
    std::string strText = "<?xml version=\"1.0\"?>\n<root xmlns=\"urn:kavelo:default\"";
    for (unsigned u = 0; u < uCount; ++u)
    {
        strText += " xmlns:n" + std::to_string(u) + "=\"urn:kavelo:ns:" + std::to_string(u) + "\"";
    }
    strText += ">\n";
    for (unsigned u = 0; u < uCount; ++u)
    {
        const std::string strPrefix = "n" + std::to_string(u);
        strText += "<" + strPrefix + ":e " + strPrefix + ":a=\"1\"/>\n";
    }
    strText += "</root>\n";
    return strText;
}

// Registrations of many users with their contacts, up to 1 MiB.
std::string LargeReginfo()
{
    std::string strText = "<?xml version=\"1.0\"?>\n"
                          "<reginfo xmlns=\"urn:ietf:params:xml:ns:reginfo\" "
                          "xmlns:gr=\"urn:ietf:params:xml:ns:gruuinfo\" version=\"3\" state=\"full\">\n";
    for (unsigned u = 0; strText.size() < (1u << 20) - 600; ++u)
    {
        const std::string strId = std::to_string(u);
        strText += "  <registration aor=\"sip:user" + strId + "@example.com\" id=\"r" + strId +
                   "\" state=\"active\">\n"
                   "    <contact id=\"c" +
                   strId +
                   "\" state=\"active\" event=\"registered\" expires=\"3600\" "
                   "q=\"0.8\">\n"
                   "      <uri>sip:user" +
                   strId + "@pc" + strId +
                   ".example.com;transport=tcp</uri>\n"
                   "      <display-name xml:lang=\"en\">User " +
                   strId +
                   "</display-name>\n"
                   "      <gr:pub-gruu uri=\"sip:user" +
                   strId + "@example.com;gr=urn:uuid:" + strId +
                   "\"/>\n"
                   "    </contact>\n"
                   "  </registration>\n";
    }
    strText += "</reginfo>\n";
    return strText;
}

void ParseThenSerialize(benchmark::State& rState, const std::string& rstrText)
{
    if (!Started())
    {
        rState.SkipWithError("framework did not start");
        return;
    }
    for (auto _ : rState)
    {
        IXmlDocument* pDocument = NewDocument();
        CBlob blob;
        if (QV_FAILED(Parse(pDocument, rstrText)) || QV_FAILED(pDocument->Serialize(blob)))
        {
            rState.SkipWithError("round trip failed");
        }
        pDocument->ReleaseIfRef();
    }
    rState.SetBytesProcessed(static_cast<int64_t>(rState.iterations()) * static_cast<int64_t>(rstrText.size()));
}

void BM_ParseAndSerialize1MiB(benchmark::State& rState)
{
    ParseThenSerialize(rState, MebibyteDocument());
}
BENCHMARK(BM_ParseAndSerialize1MiB)->Unit(benchmark::kMillisecond);

void BM_RoundTrip100000Attributes(benchmark::State& rState)
{
    static const std::string s_strText = WideElement(100000);
    ParseThenSerialize(rState, s_strText);
}
BENCHMARK(BM_RoundTrip100000Attributes)->Unit(benchmark::kMillisecond);

// Cost against the number of attributes of one element: the fitted order should stay linear.
void BM_RoundTripWideElement(benchmark::State& rState)
{
    const std::string strText = WideElement(static_cast<unsigned>(rState.range(0)));
    ParseThenSerialize(rState, strText);
    rState.SetComplexityN(rState.range(0));
}
BENCHMARK(BM_RoundTripWideElement)
    ->RangeMultiplier(2)
    ->Range(10000, 80000)
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond);

void BM_RoundTrip10000Declarations(benchmark::State& rState)
{
    static const std::string s_strText = ManyDeclarations(10000);
    ParseThenSerialize(rState, s_strText);
}
BENCHMARK(BM_RoundTrip10000Declarations)->Unit(benchmark::kMillisecond);

void BM_RoundTripReginfo1MiB(benchmark::State& rState)
{
    static const std::string s_strText = LargeReginfo();
    ParseThenSerialize(rState, s_strText);
}
BENCHMARK(BM_RoundTripReginfo1MiB)->Unit(benchmark::kMillisecond);
}  // namespace
