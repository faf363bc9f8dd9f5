// Typed headers: lazy parsing of received values by kind, comma-separated values splitting into
// chains, parameters, copies, comparisons and serialization.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "SipMessageTestUtil.h"
#include "SipParserTestUtil.h"
#include "SipStack/SipParser/CGenParamList.h"
#include "SipStack/SipParser/CHeaderList.h"
#include "SipStack/SipParser/CRawHeader.h"
#include "SipStack/SipParser/CSipHeader.h"

namespace
{
std::unique_ptr<CSipHeader> MakeHeader(ESipHeaderType eType, const std::string& rValue, const char* pszName = nullptr)
{
    std::unique_ptr<CSipHeader> pHeader(new CSipHeader(eType));
    if (pszName != nullptr)
    {
        pHeader->SetExtensionName(CString(pszName));
    }
    CRawHeader* pRaw = new CRawHeader();
    pRaw->AppendText(rValue.data(), static_cast<unsigned int>(rValue.size()));
    EXPECT_EQ(resS_OK, pHeader->SetRawHeader(pRaw));
    return pHeader;
}

// The chain written from its parsed values, joined by " | ".
std::string ParsedChain(CSipHeader& rHeader)
{
    std::string strOut;
    for (CSipHeader* pHeader = &rHeader; pHeader != nullptr; pHeader = pHeader->InternalGetNextHeader(0))
    {
        CSipHeader copy(pHeader->GetHeaderType());
        copy.CopySingleHeader(*pHeader);
        EXPECT_EQ(resS_OK, copy.SetRawHeader(nullptr));
        strOut += (strOut.empty() ? "" : " | ") + SerializeHeader(copy);
    }
    return strOut;
}

struct SHeaderParseCase
{
    ESipHeaderType eType;
    const char* pszValue;
    QvResult resExpected;   // of Parse(0)
    const char* pszParsed;  // the chain written from its parsed values (when it parses)
};

class CSipHeaderParse : public ::testing::TestWithParam<SHeaderParseCase>
{};
}  // namespace

TEST_P(CSipHeaderParse, ParsesEachKindAndWritesItBack)
{
    const SHeaderParseCase& rCase = GetParam();
    std::unique_ptr<CSipHeader> pHeader =
        MakeHeader(rCase.eType, rCase.pszValue, rCase.eType == eHDR_EXTENSION ? "X-Ext" : nullptr);
    const QvResult res = pHeader->Parse(0);
    EXPECT_EQ(rCase.resExpected, res) << rCase.pszValue;
    if (QV_SUCCEEDED(res))
    {
        EXPECT_EQ(rCase.pszParsed, ParsedChain(*pHeader)) << rCase.pszValue;
        // Unchanged and unsplit, the header writes back exactly what it received.
        if (pHeader->GetNbNextHeaders() == 0)
        {
            EXPECT_EQ(rCase.pszValue, SerializeHeader(*pHeader));
        }
    }
    else
    {
        EXPECT_FALSE(pHeader->IsParsedDataAvailable());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, CSipHeaderParse,
    ::testing::Values(
        SHeaderParseCase{eHDR_MAX_FORWARDS, "0070", resS_OK, "0070"},
        SHeaderParseCase{eHDR_MAX_FORWARDS, "70 71", resFE_UNEXPECTED, ""},
        SHeaderParseCase{eHDR_CSEQ, "0009\r\n  INVITE", resS_OK, "0009 INVITE"},
        SHeaderParseCase{eHDR_CSEQ, "9", resFE_UNEXPECTED, ""},
        SHeaderParseCase{eHDR_RACK, "776656 1 INVITE", resS_OK, "776656 1 INVITE"},
        SHeaderParseCase{eHDR_CONTENT_TYPE, "application / sdp ; charset=utf-8", resS_OK,
                         "application/sdp;charset=utf-8"},
        SHeaderParseCase{eHDR_CONTENT_TYPE, "application", resFE_UNEXPECTED, ""},
        SHeaderParseCase{eHDR_VIA, "SIP  /   2.0\r\n /UDP\r\n    192.0.2.2;branch=390skdjuw", resS_OK,
                         "SIP/2.0/UDP 192.0.2.2;branch=390skdjuw"},
        SHeaderParseCase{eHDR_VIA, "SIP/2.0/UDP [2001:db8::1] : 5060 ;received=192.0.2.1;rport", resS_OK,
                         "SIP/2.0/UDP [2001:db8::1]:5060;received=192.0.2.1;rport"},
        SHeaderParseCase{eHDR_VIA, "SIP/2.0/UDP a, SIP/2.0/TCP b:5070", resS_OK, "SIP/2.0/UDP a | SIP/2.0/TCP b:5070"},
        SHeaderParseCase{eHDR_VIA, "SIP/2.0 UDP a", resFE_UNEXPECTED, ""},
        SHeaderParseCase{eHDR_VIA, "SIP/2.0/UDP 192.0.2.15;;,;,,", resFE_UNEXPECTED, ""},
        SHeaderParseCase{eHDR_CALL_ID, "a@b", resS_OK, "a@b"},
        SHeaderParseCase{eHDR_CALL_ID, "a,b", resFE_UNEXPECTED, ""},
        SHeaderParseCase{eHDR_CALL_ID, "a;b", resFE_UNEXPECTED, ""},
        SHeaderParseCase{eHDR_USER_AGENT, "Foo/1.0 (a, \"b;c\" <d,e>), Bar", resS_OK,
                         "Foo/1.0 (a | \"b;c\" <d,e>) | Bar"},
        SHeaderParseCase{eHDR_USER_AGENT, "Foo;bar", resFE_UNEXPECTED, ""},
        SHeaderParseCase{eHDR_USER_AGENT, "Foo <bar", resFE_UNEXPECTED, ""},
        SHeaderParseCase{eHDR_SERVER, "Folded\r\n value", resS_OK, "Folded\r\n value"},
        SHeaderParseCase{eHDR_SUBJECT, "a, b; c\r\n d", resS_OK, "a, b; c\r\n d"},
        SHeaderParseCase{eHDR_SUBJECT, "", resS_OK, ""},
        SHeaderParseCase{eHDR_EXTENSION, ";;,,;;,;", resS_OK, ";;,,;;,;"},
        SHeaderParseCase{eHDR_EXTENSION, "", resS_OK, ""},
        SHeaderParseCase{eHDR_TO, "sip:bob@example.com ;   tag    = 1918181833n", resS_OK,
                         "<sip:bob@example.com>;tag=1918181833n"},
        SHeaderParseCase{eHDR_FROM,
                         "\"J Rosenberg \\\\\\\"\"       <sip:jdrosen@example.com>\r\n  ;\r\n  tag = 98asjd8", resS_OK,
                         "\"J Rosenberg \\\\\\\"\" <sip:jdrosen@example.com>;tag=98asjd8"},
        SHeaderParseCase{eHDR_FROM, "", resFE_INVALID_ARGUMENT, ""},
        SHeaderParseCase{eHDR_FROM, "Bell, Alexander <sip:a@b>", resFE_UNEXPECTED, ""},
        SHeaderParseCase{eHDR_TO, "\"Mr. J. User <sip:j.user@example.com>", resFE_UNEXPECTED, ""},
        SHeaderParseCase{eHDR_ROUTE, "<sip:a;lr>, <sip:b>", resS_OK, "<sip:a;lr> | <sip:b>"},
        SHeaderParseCase{eHDR_ROUTE, "sip:a", resFE_UNEXPECTED, ""}, SHeaderParseCase{eHDR_CONTACT, "*", resS_OK, "*"},
        SHeaderParseCase{eHDR_CONTACT, "*a", resFE_INVALID_ARGUMENT, ""},
        SHeaderParseCase{eHDR_CONTACT,
                         "\"Quoted string \\\"\\\"\" <sip:jdrosen@example.com> ; newparam =\r\n      newvalue ;\r\n  "
                         "secondparam ; q = 0.33",
                         resS_OK,
                         "\"Quoted string \\\"\\\"\" <sip:jdrosen@example.com>;newparam=newvalue;secondparam;q=0.33"},
        SHeaderParseCase{eHDR_CONTACT, "sip:user@example.com?Route=%3Csip:sip.example.com%3E", resFE_UNEXPECTED, ""},
        SHeaderParseCase{eHDR_AUTHORIZATION, "Digest username=\"bob\", realm=\"b, c\",nc=00000001", resS_OK,
                         "Digest username=\"bob\",realm=\"b, c\",nc=00000001"},
        SHeaderParseCase{eHDR_AUTHENTICATION_INFO, "nextnonce=\"47364c23432d2e131a5fb210812c\"", resS_OK,
                         "nextnonce=\"47364c23432d2e131a5fb210812c\""},
        SHeaderParseCase{eHDR_DATE, "Sat, 13 Nov 2010 23:29:00 GMT", resS_OK, "Sat, 13 Nov 2010 23:29:00 GMT"},
        SHeaderParseCase{eHDR_DATE, "Fri, 01 Jan 2010 16:00:00 EST", resFE_INVALID_ARGUMENT, ""},
        SHeaderParseCase{eHDR_RETRY_AFTER, "120 (I'm in a meeting) ;duration=3600", resS_OK,
                         "120 (I'm in a meeting);duration=3600"},
        SHeaderParseCase{eHDR_RETRY_AFTER, "12a", resFE_UNEXPECTED, ""},
        SHeaderParseCase{eHDR_RETRY_AFTER, "12 (open", resFE_UNEXPECTED, ""},
        SHeaderParseCase{eHDR_CONTENT_ID, "<part1@example.com>", resS_OK, "<part1@example.com>"},
        SHeaderParseCase{eHDR_SUPPORTED, "", resS_OK, ""},
        SHeaderParseCase{eHDR_SUPPORTED, "100rel ,timer,\r\n replaces", resS_OK, "100rel | timer | replaces"},
        SHeaderParseCase{eHDR_ACCEPT, "application/sdp, application/pkcs7-mime,\r\n        multipart/mixed", resS_OK,
                         "application/sdp | application/pkcs7-mime | multipart/mixed"}));

// A received value is bounded by its length: a quoted pair may quote a NUL byte, inside a display
// name, a quoted parameter value or a quoted part of a text value. A NUL outside quotes ends
// nothing early and is refused as trailing text.
TEST(CSipHeader, QuotedPairsInReceivedValuesMayQuoteANul)
{
    using namespace std::string_literals;
    struct SCase
    {
        ESipHeaderType eType;
        std::string strValue;
        QvResult resExpected;
        std::string strParsed;
    };
    const SCase aCases[] = {
        {eHDR_TO, "\"a\\\0b\" <sip:x@y>;tag=1"s, resS_OK, "\"a\\\0b\" <sip:x@y>;tag=1"s},
        {eHDR_CONTACT, "<sip:x@y>;p=\"v\\\0w\", \"\\\0\" <sip:z@y>"s, resS_OK,
         "<sip:x@y>;p=\"v\\\0w\" | \"\\\0\" <sip:z@y>"s},
        {eHDR_USER_AGENT, "UA \"q\\\0,r\", Other"s, resS_OK, "UA \"q\\\0,r\" | Other"s},
        {eHDR_AUTHORIZATION, "Digest realm=\"a\\\0\",nc=1"s, resS_OK, "Digest realm=\"a\\\0\",nc=1"s},
        {eHDR_TO, "<sip:x@y>\0"s, resFE_UNEXPECTED, ""},
        {eHDR_TO, "<sip:x@y>;tag=1\0;x=2"s, resFE_UNEXPECTED, ""},
        {eHDR_CALL_ID, "a\0b"s, resFE_UNEXPECTED, ""},
        {eHDR_SUBJECT, "a\0b"s, resFE_UNEXPECTED, ""},
        // The quoted string ends with the value: a backslash there quotes nothing.
        {eHDR_FROM, "\"abc\\\0"s, resFE_UNEXPECTED, ""},
        {eHDR_FROM, "\"abc\\"s, resFE_UNEXPECTED, ""},
    };
    for (const SCase& rCase : aCases)
    {
        SCOPED_TRACE(::testing::PrintToString(rCase.strValue));
        std::unique_ptr<CSipHeader> pHeader = MakeHeader(rCase.eType, rCase.strValue);
        EXPECT_EQ(rCase.resExpected, pHeader->Parse(0));
        if (rCase.resExpected == resS_OK)
        {
            EXPECT_EQ(rCase.strParsed, ParsedChain(*pHeader));
        }
        else
        {
            EXPECT_FALSE(pHeader->IsParsedDataAvailable());
        }
    }
}

TEST(CSipHeader, SplitsACommaSeparatedValueOnlyWhenTheWholeChainIsAskedFor)
{
    CHeaderList list;
    list.Insert(MakeHeader(eHDR_VIA, "SIP/2.0/UDP a;branch=z9hG4bK1 ,SIP/2.0/TCP b").release(),
                CHeaderList::eINSERT_AFTER, false);
    CSipHeader* pVia = list.GetEntry(0);
    EXPECT_EQ(0u, pVia->GetNbNextHeaders());
    EXPECT_EQ("Via: SIP/2.0/UDP a;branch=z9hG4bK1 ,SIP/2.0/TCP b", [&] {
        CBlob blob;
        list.Serialize(IUri::eABSOLUTE, blob);
        return BlobString(blob);
    }());

    QvResult res = resS_OK;
    list.Get(eHDR_VIA, &res, 0);
    EXPECT_EQ(resS_OK, res);
    ASSERT_EQ(1u, pVia->GetNbNextHeaders());
    EXPECT_EQ("SIP/2.0/UDP a;branch=z9hG4bK1 ", Text(pVia->GetRawHeader()->GetValue()));
    EXPECT_EQ("SIP/2.0/TCP b", Text(pVia->InternalGetNextHeader(0)->GetRawHeader()->GetValue()));
    CBlob blob;
    list.Serialize(IUri::eABSOLUTE, blob);
    EXPECT_EQ("Via: SIP/2.0/UDP a;branch=z9hG4bK1 , SIP/2.0/TCP b", BlobString(blob));
}

TEST(CSipHeader, CountedParsingStopsAtTheAskedHeader)
{
    std::unique_ptr<CSipHeader> pVia = MakeHeader(eHDR_VIA, "SIP/2.0/UDP a, SIP/2.0/UDP b, SIP/2.0/UDP c");
    EXPECT_EQ(resS_SIPPARSER_DATA_FOLLOWS, pVia->Parse(1));
    EXPECT_EQ(1u, pVia->GetNbParsedHeaders());
    EXPECT_EQ(resSW_SIPPARSER_FEWER_HEADERS, pVia->Parse(4));
    EXPECT_EQ(resS_OK, pVia->Parse(3));
    EXPECT_EQ(3u, pVia->GetNbParsedHeaders());
}

TEST(CSipHeader, ALoneHeaderAnswersCountedParsingAsAChainOfOne)
{
    // Results of Parse(1), Parse(2) and Parse(0), each on a fresh header, and of Parse(1) again
    // after Parse(0); a null value is a header without raw text.
    struct SCase
    {
        ESipHeaderType eType;
        const char* pszValue;
        QvResult aRes[4];
    };
    const QvResult resFOLLOWS = resS_SIPPARSER_DATA_FOLLOWS;
    const QvResult resFEWER = resSW_SIPPARSER_FEWER_HEADERS;
    const SCase aCases[] = {
        {eHDR_MAX_FORWARDS, "70", {resS_OK, resFEWER, resS_OK, resS_OK}},
        {eHDR_MAX_FORWARDS, "70 x", {resFE_UNEXPECTED, resFE_UNEXPECTED, resFE_UNEXPECTED, resFE_UNEXPECTED}},
        {eHDR_MAX_FORWARDS,
         "",
         {resFE_INVALID_ARGUMENT, resFE_INVALID_ARGUMENT, resFE_INVALID_ARGUMENT, resFE_INVALID_ARGUMENT}},
        {eHDR_TO, "\"B\" <sip:b@example.com>;tag=1", {resS_OK, resFEWER, resS_OK, resS_OK}},
        {eHDR_CALL_ID, "a@b", {resS_OK, resFEWER, resS_OK, resS_OK}},
        {eHDR_CALL_ID, nullptr, {resFE_UNEXPECTED, resFE_UNEXPECTED, resFE_UNEXPECTED, resFE_UNEXPECTED}},
        // Empty values where allowed parse to nothing: the header is there but holds no value.
        {eHDR_SUBJECT, "", {resFOLLOWS, resFEWER, resS_OK, resFOLLOWS}},
        {eHDR_SUBJECT, nullptr, {resFOLLOWS, resFEWER, resS_OK, resFOLLOWS}},
        // A list type with one value walks the chain the same way.
        {eHDR_VIA, "SIP/2.0/UDP a", {resS_OK, resFEWER, resS_OK, resS_OK}},
    };
    for (const SCase& rCase : aCases)
    {
        SCOPED_TRACE(std::string(QvGetHeaderLongName(rCase.eType)) + ": " +
                     (rCase.pszValue != nullptr ? rCase.pszValue : "(none)"));
        const unsigned int auCount[3] = {1, 2, 0};
        for (unsigned int i = 0; i < 3; ++i)
        {
            std::unique_ptr<CSipHeader> pHeader = rCase.pszValue != nullptr ? MakeHeader(rCase.eType, rCase.pszValue)
                                                                            : std::make_unique<CSipHeader>(rCase.eType);
            EXPECT_EQ(rCase.aRes[i], pHeader->Parse(auCount[i])) << "Parse(" << auCount[i] << ")";
            if (auCount[i] == 0)
            {
                EXPECT_EQ(rCase.aRes[3], pHeader->Parse(1)) << "Parse(1) after Parse(0)";
            }
        }
    }
}

TEST(CSipHeader, AOneLineListAnswersCountedParsingByItsValues)
{
    // As a lone header is asked: Parse(1), Parse(2) and Parse(0), each on a fresh header, and
    // Parse(1) again after Parse(0), with the values the chain then holds. A value followed by
    // more of the list is parsed before the rest is split off (or kept unsplit).
    struct SCase
    {
        ESipHeaderType eType;
        const char* pszValue;
        QvResult aRes[4];
        unsigned int uValues;
    };
    const QvResult resFOLLOWS = resS_SIPPARSER_DATA_FOLLOWS;
    const QvResult resFEWER = resSW_SIPPARSER_FEWER_HEADERS;
    const SCase aCases[] = {
        {eHDR_ALLOW, "INVITE", {resS_OK, resFEWER, resS_OK, resS_OK}, 1},
        {eHDR_ALLOW, "INVITE x", {resFE_UNEXPECTED, resFE_UNEXPECTED, resFE_UNEXPECTED, resFE_UNEXPECTED}, 1},
        {eHDR_ALLOW, "INVITE, ACK", {resFOLLOWS, resS_OK, resS_OK, resS_OK}, 2},
        {eHDR_ALLOW, "INVITE, ACK, BYE", {resFOLLOWS, resFOLLOWS, resS_OK, resS_OK}, 3},
        {eHDR_ALLOW, "INVITE,", {resFOLLOWS, resFE_INVALID_ARGUMENT, resFE_INVALID_ARGUMENT, resFOLLOWS}, 2},
        {eHDR_VIA, "SIP/2.0/UDP a, SIP/2.0/TCP b", {resFOLLOWS, resS_OK, resS_OK, resS_OK}, 2},
        {eHDR_VIA, "SIP/2.0/UDP a, bad", {resFOLLOWS, resFE_UNEXPECTED, resFE_UNEXPECTED, resFOLLOWS}, 2},
        {eHDR_VIA, "SIP/2.0/UDP a x", {resFE_UNEXPECTED, resFE_UNEXPECTED, resFE_UNEXPECTED, resFE_UNEXPECTED}, 1},
        {eHDR_CONTACT, "<sip:a@b>;q=1, <sip:c@d>", {resFOLLOWS, resS_OK, resS_OK, resS_OK}, 2},
    };
    for (const SCase& rCase : aCases)
    {
        SCOPED_TRACE(std::string(QvGetHeaderLongName(rCase.eType)) + ": " + rCase.pszValue);
        const unsigned int auCount[3] = {1, 2, 0};
        for (unsigned int i = 0; i < 3; ++i)
        {
            std::unique_ptr<CSipHeader> pHeader = MakeHeader(rCase.eType, rCase.pszValue);
            EXPECT_EQ(rCase.aRes[i], pHeader->Parse(auCount[i])) << "Parse(" << auCount[i] << ")";
            if (auCount[i] == 0)
            {
                EXPECT_EQ(rCase.aRes[3], pHeader->Parse(1)) << "Parse(1) after Parse(0)";
                EXPECT_EQ(rCase.uValues, pHeader->GetNbNextHeaders() + 1);
            }
        }
    }
}

TEST(CSipHeader, AStringValueStopsAtItsFirstSeparatorWhereverItStands)
{
    // Values long enough to be scanned in steps of several bytes, with one byte put at each place
    // in turn: where the scan stops must not depend on where the byte falls in a step.
    enum EOutcome
    {
        eWHOLE,   // one value, the whole text
        eSPLIT,   // two values, split at the byte
        eREFUSED  // the parse fails
    };
    struct SCase
    {
        ESipHeaderType eType;
        char c;
        EOutcome eOutcome;
    };
    const SCase aCases[] = {
        // A Call-ID neither groups nor lists: "," and ";" end it early, quotes are plain bytes.
        {eHDR_CALL_ID, ',', eREFUSED},
        {eHDR_CALL_ID, ';', eREFUSED},
        {eHDR_CALL_ID, '"', eWHOLE},
        {eHDR_CALL_ID, '<', eWHOLE},
        {eHDR_CALL_ID, 'x', eWHOLE},
        // A User-Agent is a list whose values group text in quotes and angle brackets.
        {eHDR_USER_AGENT, ',', eSPLIT},
        {eHDR_USER_AGENT, ';', eREFUSED},
        {eHDR_USER_AGENT, '"', eREFUSED},
        {eHDR_USER_AGENT, '<', eREFUSED},
        {eHDR_USER_AGENT, '>', eWHOLE},
    };
    for (const SCase& rCase : aCases)
    {
        for (const size_t uLength : {size_t{17}, size_t{40}})
        {
            for (size_t uAt = 1; uAt + 1 < uLength; ++uAt)
            {
                std::string strValue(uLength, 'a');
                strValue[uAt] = rCase.c;
                SCOPED_TRACE(std::string(QvGetHeaderLongName(rCase.eType)) + ": " + strValue);
                std::unique_ptr<CSipHeader> pHeader = MakeHeader(rCase.eType, strValue);
                const QvResult res = pHeader->Parse(0);
                if (rCase.eOutcome == eREFUSED)
                {
                    EXPECT_TRUE(QV_FAILED(res));
                    continue;
                }
                ASSERT_EQ(resS_OK, res);
                if (rCase.eOutcome == eWHOLE)
                {
                    EXPECT_EQ(strValue, Text(pHeader->GetTokenForm().m_tok1));
                    EXPECT_EQ(0u, pHeader->GetNbNextHeaders());
                    continue;
                }
                EXPECT_EQ(strValue.substr(0, uAt), Text(pHeader->GetTokenForm().m_tok1));
                ASSERT_EQ(1u, pHeader->GetNbNextHeaders());
                EXPECT_EQ(strValue.substr(uAt + 1), Text(pHeader->InternalGetNextHeader(0)->GetTokenForm().m_tok1));
            }
        }
    }
}

TEST(CSipHeader, ParametersExistOnlyOnceParsed)
{
    CHeaderList list;
    list.Insert(MakeHeader(eHDR_TO, "<sip:bob@example.com>;tag=abc").release(), CHeaderList::eINSERT_AFTER, false);
    CSipHeader* pTo = list.GetEntry(0);
    QvResult res = resS_OK;
    EXPECT_EQ(nullptr, pTo->GetParam("tag", CSipHeader::eDONT_CREATE, &res));
    EXPECT_EQ(resSW_SIPPARSER_NOTHING_THERE, res);
    list.Get(eHDR_TO, &res, 1);
    const CToken* ptokTag = pTo->GetParam("TAG", CSipHeader::eDONT_CREATE, &res);
    ASSERT_NE(nullptr, ptokTag);
    EXPECT_EQ("abc", Text(*ptokTag));

    // A change shows only once the received text is dropped.
    EXPECT_EQ(resS_OK, pTo->SetParam("tag", CString("xyz")));
    EXPECT_EQ("<sip:bob@example.com>;tag=abc", SerializeHeader(*pTo));
    EXPECT_EQ(resS_OK, pTo->SetRawHeader(nullptr));
    EXPECT_EQ("<sip:bob@example.com>;tag=xyz", SerializeHeader(*pTo));
    EXPECT_NE(nullptr, pTo->GetParam("new", CSipHeader::eCREATE, &res));
    EXPECT_EQ("<sip:bob@example.com>;tag=xyz;new", SerializeHeader(*pTo));

    CSipHeader callId(eHDR_CALL_ID);
    EXPECT_EQ(nullptr, callId.GetParam("x", CSipHeader::eCREATE, &res));
    EXPECT_EQ(resFE_UNEXPECTED, res);
    EXPECT_EQ(resFE_UNEXPECTED, callId.SetParam("x", CString("1")));
    EXPECT_EQ(resFE_UNEXPECTED, callId.SetParamList(new CGenParamList()));
}

TEST(CSipHeader, NamesFollowTheShortNamePreference)
{
    CSipHeader via(eHDR_VIA);
    CSipHeader userAgent(eHDR_USER_AGENT);
    CSipHeader shortExtension(eHDR_EXTENSION);
    shortExtension.SetExtensionName(CString("y"));
    EXPECT_STREQ("Via", via.GetHeaderName());
    EXPECT_EQ(nullptr, shortExtension.GetHeaderName());
    CSipHeader::ms_bUseShortName = true;
    EXPECT_STREQ("v", via.GetHeaderName());
    EXPECT_STREQ("User-Agent", userAgent.GetHeaderName());
    EXPECT_STREQ("y", shortExtension.GetHeaderName());
    CSipHeader::ms_bUseShortName = false;
    EXPECT_EQ(nullptr, shortExtension.GetLongHeaderName());
    CSipHeader nameless(eHDR_EXTENSION);
    EXPECT_EQ(resFE_INVALID_ARGUMENT, nameless.SetRawHeader(new CRawHeader()));
}

TEST(CSipHeader, ChainOperationsAcceptOnlyListTypesOfTheSameType)
{
    CSipHeader route(eHDR_ROUTE);
    EXPECT_EQ(resS_OK, route.AppendNextHeader(MakeHeader(eHDR_ROUTE, "<sip:b>").release(), false));
    EXPECT_EQ(resS_OK, route.InsertNextHeader(0, MakeHeader(eHDR_ROUTE, "<sip:a>").release(), false));
    EXPECT_EQ(resFE_INVALID_ARGUMENT, route.InsertNextHeader(3, MakeHeader(eHDR_ROUTE, "<sip:z>").release(), false));
    EXPECT_EQ(resFE_INVALID_ARGUMENT, route.AppendNextHeader(MakeHeader(eHDR_TO, "<sip:t>").release(), false));
    EXPECT_EQ(2u, route.GetNbNextHeaders());
    EXPECT_EQ("<sip:a>", SerializeHeader(*route.InternalGetNextHeader(0)));
    std::unique_ptr<CSipHeader> pUnlinked(route.UnlinkNextHeader(1));
    ASSERT_NE(nullptr, pUnlinked);
    EXPECT_EQ("<sip:b>", SerializeHeader(*pUnlinked));
    EXPECT_EQ(nullptr, route.UnlinkNextHeader(1));
    EXPECT_EQ(resFE_INVALID_ARGUMENT, route.RemoveNextHeader(1));
    EXPECT_EQ(resS_OK, route.ReplaceNextHeader(nullptr));
    EXPECT_EQ(0u, route.GetNbNextHeaders());

    CSipHeader callId(eHDR_CALL_ID);
    EXPECT_EQ(resFE_INVALID_ARGUMENT, callId.AppendNextHeader(MakeHeader(eHDR_CALL_ID, "2").release(), false));
}

TEST(CSipHeader, ComparesChainsByValueIgnoringOrderAndDisplayNames)
{
    struct SCase
    {
        ESipHeaderType eType;
        const char* pszA;
        const char* pszB;
        bool bEqual;
    } const aCases[] = {
        {eHDR_VIA, "SIP/2.0/UDP A;branch=1, SIP/2.0/UDP b", "SIP/2.0/UDP b, sip/2.0/udp a ; BRANCH=1", true},
        {eHDR_VIA, "SIP/2.0/UDP a", "SIP/2.0/UDP a:5060", false},
        {eHDR_CONTACT, "*", "*", true},
        {eHDR_CONTACT, "*", "<sip:a>", false},
        {eHDR_TO, "Bob <sip:b@x>", "<sip:b@x>", true},
        {eHDR_TO, "<sip:b@x>;tag=1", "<sip:b@x>", false},
        {eHDR_CSEQ, "1 INVITE", "1 invite", true},
        {eHDR_SUPPORTED, "", "", true},
        {eHDR_SUPPORTED, "", "timer", false},
    };
    for (const SCase& rCase : aCases)
    {
        std::unique_ptr<CSipHeader> pA = MakeHeader(rCase.eType, rCase.pszA);
        std::unique_ptr<CSipHeader> pB = MakeHeader(rCase.eType, rCase.pszB);
        EXPECT_EQ(rCase.bEqual, *pA == *pB) << rCase.pszA << " / " << rCase.pszB;
        EXPECT_EQ(rCase.bEqual, *pB == *pA) << rCase.pszA << " / " << rCase.pszB;
    }
}

TEST(CSipHeader, CopiesCarryTheWholeChainAndItsRawTexts)
{
    std::unique_ptr<CSipHeader> pVia = MakeHeader(eHDR_VIA, "SIP/2.0/UDP a, SIP/2.0/UDP b");
    ASSERT_EQ(resS_OK, pVia->Parse(0));
    CSipHeader copy(*pVia);
    EXPECT_EQ(1u, copy.GetNbNextHeaders());
    EXPECT_EQ("SIP/2.0/UDP b", SerializeHeader(*copy.InternalGetNextHeader(0)));
    pVia.reset();
    EXPECT_EQ("SIP/2.0/UDP a", SerializeHeader(copy));

    CSipHeader other(eHDR_CALL_ID);
    other = copy;
    EXPECT_EQ(eHDR_VIA, other.GetHeaderType());
    EXPECT_TRUE(other == copy);
}

TEST(CSipHeader, BuiltValuesSerializeByKind)
{
    CSipHeader cseq(eHDR_CSEQ);
    cseq.GetTokenForm().m_tok1 = "1";
    cseq.GetTokenForm().m_tok2 = "INVITE";
    EXPECT_EQ("1 INVITE", SerializeHeader(cseq));

    CSipHeader via(eHDR_VIA);
    via.GetTokenForm().m_tok1 = "SIP";
    via.GetTokenForm().m_tok2 = "2.0";
    via.GetTokenForm().m_tok3 = "TLS";
    via.GetTokenForm().m_hostPort = CHostPort(CString("h.example.com"), 5061);
    EXPECT_EQ(resS_OK, via.SetParam("branch", CString("z9hG4bK77")));
    EXPECT_EQ("SIP/2.0/TLS h.example.com:5061;branch=z9hG4bK77", SerializeHeader(via));

    CSipHeader contact(eHDR_CONTACT);
    contact.SetWildcard(true);
    EXPECT_EQ("*", SerializeHeader(contact));

    CSipHeader to(eHDR_TO);
    to.GetInternalNameAddr().SetSipUri(CString("example.com"), 0, CString("bob"), CSipUri::eUNSECURE, CString("Bob"));
    EXPECT_EQ("Bob <sip:bob@example.com>", SerializeHeader(to));
}

TEST(CSipHeader, ValuesPastTheMessageBlockShareBlocksInsteadOfTakingTheHeapEach)
{
    // A list longer than the message's block has room for: the values past it go to blocks of
    // a few dozen values each, so none is a heap block of its own and a long list costs time
    // linear in its length.
    std::string strList;
    const unsigned int uValues = 300;
    for (unsigned int i = 0; i < uValues; ++i)
    {
        strList += (i == 0 ? "" : ", ") +
                   ("SIP/2.0/UDP h" + std::to_string(i) + ".example.com;branch=z9hG4bK" + std::to_string(i));
    }
    const SReceived stReceived =
        ReceiveMessage("OPTIONS sip:bob@biloxi.example.com SIP/2.0\r\nCall-ID: c\r\nVia: " + strList + "\r\n\r\n", 0);
    ASSERT_EQ(resS_OK, stReceived.resCommit);
    QvResult res = resFE_FAIL;
    CSipHeader* pHead = stReceived.pPacket->GetHeaderList().Get(eHDR_VIA, &res, 0);
    ASSERT_NE(nullptr, pHead);
    ASSERT_EQ(resS_OK, res);
    unsigned int uOnHeap = 0;
    unsigned int uBlocks = 0;
    const CSipHeaderBlock* pLastBlock = nullptr;
    for (const CSipHeader* pHeader = pHead; pHeader != nullptr; pHeader = pHeader->InternalGetNextHeader(0))
    {
        const CSipHeaderBlock* pBlock = CSipHeaderBlock::BlockOf(pHeader);
        uOnHeap += pBlock == nullptr ? 1 : 0;
        uBlocks += pBlock != nullptr && pBlock != pLastBlock ? 1 : 0;
        pLastBlock = pBlock;
    }
    EXPECT_EQ(0u, uOnHeap);
    EXPECT_GT(uBlocks, 1u);
    EXPECT_LE(uBlocks, 1 + uValues / 16);
}

TEST(CSipHeader, LongListsSplitIntoTheSameValuesWhateverTheirLength)
{
    // Each value is rebuilt from its index, so a value cut at the wrong place or taken twice
    // shows, and so does a split that loses the text after the first values.
    struct SCase
    {
        ESipHeaderType eType;
        const char* pszName;
        unsigned int uValues;
    } const aCases[] = {
        {eHDR_ALLOW, "Allow", 1}, {eHDR_ALLOW, "Allow", 12}, {eHDR_ALLOW, "Allow", 200},
        {eHDR_VIA, "Via", 1},     {eHDR_VIA, "Via", 300},
    };
    const auto Value = [](ESipHeaderType eType, unsigned int i) {
        return eType == eHDR_ALLOW ? "METHOD" + std::to_string(i)
                                   : "SIP/2.0/UDP h" + std::to_string(i) + ".example.com:" + std::to_string(5060 + i) +
                                         ";branch=z9hG4bK" + std::to_string(i);
    };
    for (const SCase& rCase : aCases)
    {
        SCOPED_TRACE(std::string(rCase.pszName) + " " + std::to_string(rCase.uValues));
        std::string strList;
        for (unsigned int i = 0; i < rCase.uValues; ++i)
        {
            strList += (i == 0 ? "" : (i % 2 == 0 ? ", " : " ,\t")) + Value(rCase.eType, i);
        }
        const std::string strText = "OPTIONS sip:bob@biloxi.example.com SIP/2.0\r\nCall-ID: c\r\n" +
                                    std::string(rCase.pszName) + ": " + strList + "\r\n\r\n";
        // Asked for the first value only, then for all: the rest waits as one raw text meanwhile.
        for (unsigned int uFirst : {0u, 1u})
        {
            const SReceived stReceived = ReceiveMessage(strText, 0);
            ASSERT_EQ(resS_OK, stReceived.resCommit);
            QvResult res = resFE_FAIL;
            CSipHeader* pHead = stReceived.pPacket->GetHeaderList().Get(rCase.eType, &res, uFirst);
            ASSERT_NE(nullptr, pHead);
            if (uFirst == 1 && rCase.uValues > 1)
            {
                EXPECT_EQ(resS_SIPPARSER_DATA_FOLLOWS, res);
                ASSERT_EQ(1u, pHead->GetNbNextHeaders());
                const std::string strRest = Text(pHead->InternalGetNextHeader(0)->GetRawHeader()->GetValue());
                EXPECT_EQ(strList.substr(strList.size() - strRest.size()), strRest);
                EXPECT_EQ(0u, strRest.find(Value(rCase.eType, 1)));
                pHead = stReceived.pPacket->GetHeaderList().Get(rCase.eType, &res, 0);
            }
            EXPECT_EQ(resS_OK, res);
            ASSERT_EQ(rCase.uValues, pHead->GetNbParsedHeaders());
            unsigned int i = 0;
            for (CSipHeader* pHeader = pHead; pHeader != nullptr; pHeader = pHeader->InternalGetNextHeader(0), ++i)
            {
                const std::string strValue = Value(rCase.eType, i);
                // A blank before the next comma stays with the value's raw text.
                const bool bBlankBefore = i % 2 == 0 && i + 1 < rCase.uValues;
                EXPECT_EQ(strValue + (bBlankBefore ? " " : ""), Text(pHeader->GetRawHeader()->GetValue()));
                EXPECT_EQ(rCase.pszName, Text(pHeader->GetRawHeader()->GetName()));
                const CSipHeader::STokenForm& rForm = pHeader->GetTokenForm();
                if (rCase.eType == eHDR_ALLOW)
                {
                    EXPECT_EQ(strValue, Text(rForm.m_tok1));
                    continue;
                }
                EXPECT_EQ("UDP", Text(rForm.m_tok3));
                EXPECT_EQ("h" + std::to_string(i) + ".example.com", Text(rForm.m_hostPort.GetHost()));
                EXPECT_EQ(5060 + i, rForm.m_hostPort.GetPort());
                const CToken* ptokBranch = pHeader->GetParam("branch", nullptr);
                ASSERT_NE(nullptr, ptokBranch);
                EXPECT_EQ("z9hG4bK" + std::to_string(i), Text(*ptokBranch));
            }
            EXPECT_EQ(rCase.uValues, i);
        }
    }
}

TEST(CSipHeader, ValuesSplitOffAReceivedListOutliveTheMessageAndEachOther)
{
    // The values of a received list share the message's block and, for plain tokens, one record
    // for token and raw text: whichever goes first, the others stay whole, and a change of a
    // value's token leaves the text it arrived with.
    SReceived stReceived =
        ReceiveMessage("OPTIONS sip:bob@biloxi.example.com SIP/2.0\r\nCall-ID: c\r\n"
                       "Allow: INVITE, XMETHOD,  ACK ,SPECIAL-1\r\n"
                       "Via: SIP/2.0/UDP a.example.com;branch=z9hG4bK1, SIP/2.0/TCP b.example.com\r\n\r\n",
                       0);
    ASSERT_EQ(resS_OK, stReceived.resCommit);
    QvResult res = resFE_FAIL;
    CSipHeader* pAllow = stReceived.pPacket->GetHeaderList().Get(eHDR_ALLOW, &res, 0);
    ASSERT_NE(nullptr, pAllow);
    ASSERT_EQ(resS_OK, res);
    CSipHeader* pVia = stReceived.pPacket->GetHeaderList().Get(eHDR_VIA, &res, 0);
    ASSERT_NE(nullptr, pVia);
    ASSERT_EQ(resS_OK, res);
    ASSERT_EQ(3u, pAllow->GetNbNextHeaders());
    ASSERT_EQ(1u, pVia->GetNbNextHeaders());

    std::unique_ptr<CSipHeader> pSecond(pAllow->UnlinkNextHeader(0));
    std::unique_ptr<CSipHeader> pLast(pAllow->UnlinkNextHeader(1));
    std::unique_ptr<CSipHeader> pSecondVia(pVia->UnlinkNextHeader(0));
    pAllow->GetTokenForm().m_tok1 = "CHANGED";
    EXPECT_EQ("INVITE", SerializeHeader(*pAllow));
    stReceived.pPacket.reset();

    struct SValue
    {
        const CSipHeader* pHeader;
        const char* pszName;
        const char* pszRaw;
        const char* pszToken;
    } const aValues[] = {
        {pSecond.get(), "Allow", "XMETHOD", "XMETHOD"},
        {pLast.get(), "Allow", "SPECIAL-1", "SPECIAL-1"},
        {pSecondVia.get(), "Via", "SIP/2.0/TCP b.example.com", "SIP"},
    };
    for (const SValue& rValue : aValues)
    {
        SCOPED_TRACE(rValue.pszRaw);
        ASSERT_NE(nullptr, rValue.pHeader->GetRawHeader());
        EXPECT_EQ(rValue.pszName, Text(rValue.pHeader->GetRawHeader()->GetName()));
        EXPECT_EQ(rValue.pszRaw, Text(rValue.pHeader->GetRawHeader()->GetValue()));
        EXPECT_EQ(rValue.pszRaw, SerializeHeader(*rValue.pHeader));
        EXPECT_EQ(rValue.pszToken, Text(rValue.pHeader->GetTokenForm().m_tok1));
        EXPECT_EQ(0u, rValue.pHeader->GetNbNextHeaders());
    }
    pSecond->GetTokenForm().m_tok1 = "OTHER";
    EXPECT_EQ("XMETHOD", Text(pSecond->GetRawHeader()->GetValue()));
    EXPECT_EQ(resS_OK, pSecond->SetRawHeader(nullptr));
    EXPECT_EQ("OTHER", SerializeHeader(*pSecond));
    // Destroyed in another order than made; the block goes with the last of them.
    pSecondVia.reset();
    pSecond.reset();
    EXPECT_EQ("SPECIAL-1", SerializeHeader(*pLast));
}

namespace
{
// A received list value as the walk of its chain shows it: raw text and token.
struct SListValue
{
    std::string strRaw;
    std::string strToken;
};

std::vector<SListValue> WalkValues(const CSipHeader& rHead)
{
    std::vector<SListValue> vecOut;
    for (const CSipHeader* pHeader = &rHead; pHeader != nullptr; pHeader = pHeader->InternalGetNextHeader(0))
    {
        const CRawHeader* pRaw = pHeader->GetRawHeader();
        vecOut.push_back({pRaw != nullptr ? Text(pRaw->GetName()) + ": " + Text(pRaw->GetValue()) : "(none)",
                          Text(pHeader->GetTokenForm().m_tok1)});
    }
    return vecOut;
}

std::string DescribeValues(const std::vector<SListValue>& rvecValues)
{
    std::string strOut;
    for (const SListValue& rValue : rvecValues)
    {
        strOut += "[" + rValue.strRaw + " / " + rValue.strToken + "]";
    }
    return strOut;
}

std::string ListMessage(const std::string& rLine)
{
    return "OPTIONS sip:bob@biloxi.example.com SIP/2.0\r\nCall-ID: c\r\n" + rLine + "\r\nCSeq: 1 OPTIONS\r\n\r\n";
}
}  // namespace

TEST(CSipHeader, ReceivedListsReadTheSameWhateverTheOrderOfAccess)
{
    // Each list is parsed whole first, as a message's headers are, then reached in one of several
    // ways; every way must show the values the split gives at once. Lists of plain tokens wait
    // unsplit meanwhile; the others (parameters, empty values, quotes, folds) are split at once.
    struct SList
    {
        ESipHeaderType eType;
        const char* pszLine;
        std::vector<SListValue> vecValues;
    };
    const std::vector<SList> vecLists = {
        {eHDR_ALLOW,
         "Allow: INVITE, ACK,BYE ,  CANCEL\t, X-M.1!",
         {{"Allow: INVITE", "INVITE"},
          {"Allow: ACK", "ACK"},
          {"Allow: BYE ", "BYE"},
          {"Allow: CANCEL\t", "CANCEL"},
          {"Allow: X-M.1!", "X-M.1!"}}},
        {eHDR_SUPPORTED, "k: timer,100rel ", {{"k: timer", "timer"}, {"k: 100rel ", "100rel"}}},
        {eHDR_SUPPORTED, "Supported: a,, b", {{"Supported: a", "a"}, {"Supported: ", ""}, {"Supported: b", "b"}}},
        {eHDR_REQUIRE, "Require: a, b,\r\n c", {{"Require: a", "a"}, {"Require: b", "b"}, {"Require: c", "c"}}},
        {eHDR_ACCEPT_ENCODING,
         "Accept-Encoding: gzip, deflate;q=0.5, br",
         {{"Accept-Encoding: gzip", "gzip"},
          {"Accept-Encoding: deflate;q=0.5", "deflate"},
          {"Accept-Encoding: br", "br"}}},
        {eHDR_ALLOW, "Allow: INVITE", {{"Allow: INVITE", "INVITE"}}},
        // Longer than one 16-byte step of the list check, with the last step overlapping.
        {eHDR_ALLOW,
         "Allow: INVITE, ACK, CANCEL, OPTIONS, BYE, REFER, NOTIFY",
         {{"Allow: INVITE", "INVITE"},
          {"Allow: ACK", "ACK"},
          {"Allow: CANCEL", "CANCEL"},
          {"Allow: OPTIONS", "OPTIONS"},
          {"Allow: BYE", "BYE"},
          {"Allow: REFER", "REFER"},
          {"Allow: NOTIFY", "NOTIFY"}}},
        {eHDR_SUPPORTED,
         "Supported: timer, 100rel, x-a.b_c~d, gruu",
         {{"Supported: timer", "timer"},
          {"Supported: 100rel", "100rel"},
          {"Supported: x-a.b_c~d", "x-a.b_c~d"},
          {"Supported: gruu", "gruu"}}},
    };
    // What each way does after the whole list was parsed; it returns the values it then expects.
    struct SWay
    {
        const char* pszName;
        std::function<std::vector<SListValue>(CSipPacket& rPacket, CSipHeader& rHead,
                                              std::vector<SListValue> vecValues)>
            fnRead;
    };
    const SWay aWays[] = {
        {"walk",
         [](CSipPacket&, CSipHeader& rHead, std::vector<SListValue> vec) {
             EXPECT_EQ(DescribeValues(vec), DescribeValues(WalkValues(rHead)));
             return vec;
         }},
        {"count first",
         [](CSipPacket&, CSipHeader& rHead, std::vector<SListValue> vec) {
             EXPECT_EQ(vec.size() - 1, rHead.GetNbNextHeaders());
             EXPECT_EQ(vec.size(), rHead.GetNbParsedHeaders());
             return vec;
         }},
        {"last first",
         [](CSipPacket&, CSipHeader& rHead, std::vector<SListValue> vec) {
             const CSipHeader* pLast = rHead.InternalGetNextHeader(static_cast<unsigned int>(vec.size() - 2));
             EXPECT_EQ(vec.size() == 1, pLast == nullptr);
             if (pLast != nullptr)
             {
                 EXPECT_EQ(vec.back().strToken, Text(pLast->GetTokenForm().m_tok1));
             }
             EXPECT_EQ(nullptr, rHead.InternalGetNextHeader(static_cast<unsigned int>(vec.size() - 1)));
             return vec;
         }},
        {"counted parse",
         [](CSipPacket&, CSipHeader& rHead, std::vector<SListValue> vec) {
             EXPECT_EQ(resS_OK, rHead.Parse(static_cast<unsigned int>(vec.size())));
             EXPECT_EQ(resSW_SIPPARSER_FEWER_HEADERS, rHead.Parse(static_cast<unsigned int>(vec.size() + 1)));
             EXPECT_EQ(resS_OK, rHead.Parse(0));
             return vec;
         }},
        {"copy outlives the message",
         [](CSipPacket& rPacket, CSipHeader& rHead, std::vector<SListValue> vec) {
             const CHeaderList listCopy(rPacket.GetHeaderList());
             CSipHeader headCopy(rHead);
             const CSipHeader* pCopiedHead = listCopy.GetEntry(1);
             rPacket.GetHeaderList().Reset();
             EXPECT_EQ(DescribeValues(vec), DescribeValues(WalkValues(headCopy)));
             EXPECT_EQ(DescribeValues(vec), DescribeValues(WalkValues(*pCopiedHead)));
             return std::vector<SListValue>();
         }},
        {"written",
         [](CSipPacket& rPacket, CSipHeader& rHead, std::vector<SListValue> vec) {
             CBlob blob;
             rPacket.GetHeaderList().Serialize(IUri::eABSOLUTE, blob);
             std::string strLine = std::string(rHead.GetHeaderName()) + ": ";
             for (size_t i = 0; i < vec.size(); ++i)
             {
                 strLine += (i == 0 ? "" : ", ") + vec[i].strRaw.substr(vec[i].strRaw.find(": ") + 2);
             }
             EXPECT_NE(std::string::npos, BlobString(blob).find("\r\n" + strLine + "\r\n")) << BlobString(blob);
             return vec;
         }},
        {"compared",
         [](CSipPacket&, CSipHeader& rHead, std::vector<SListValue> vec) {
             std::unique_ptr<CSipHeader> pSame(new CSipHeader(rHead.GetHeaderType()));
             std::unique_ptr<CSipHeader> pShorter(new CSipHeader(rHead.GetHeaderType()));
             for (size_t i = 0; i < vec.size(); ++i)
             {
                 if (i != 0)
                 {
                     EXPECT_EQ(resS_OK, pSame->AppendNextHeader(new CSipHeader(rHead.GetHeaderType()), false));
                 }
                 CSipHeader* pValue =
                     i == 0 ? pSame.get() : pSame->InternalGetNextHeader(static_cast<unsigned int>(i - 1));
                 pValue->CopySingleHeader(
                     *(i == 0 ? &rHead : rHead.InternalGetNextHeader(static_cast<unsigned int>(i - 1))));
             }
             pShorter->CopySingleHeader(rHead);
             EXPECT_TRUE(*pSame == rHead);
             EXPECT_TRUE(rHead == *pSame);
             EXPECT_EQ(vec.size() == 1, rHead == *pShorter);
             return vec;
         }},
        {"changed",
         [](CSipPacket&, CSipHeader& rHead, std::vector<SListValue> vec) {
             if (vec.size() >= 3)
             {
                 std::unique_ptr<CSipHeader> pThird(rHead.UnlinkNextHeader(1));
                 EXPECT_NE(nullptr, pThird);
                 EXPECT_EQ(resS_OK, rHead.RemoveNextHeader(0));
                 EXPECT_EQ(resS_OK, rHead.InsertNextHeader(0, pThird.release(), false));
                 std::swap(vec[1], vec[2]);
                 vec.erase(vec.begin() + 2);
             }
             std::unique_ptr<CSipHeader> pAdded(new CSipHeader(rHead.GetHeaderType()));
             pAdded->GetTokenForm().m_tok1 = "ADDED";
             EXPECT_EQ(resS_OK, rHead.AppendNextHeader(pAdded.release(), false));
             vec.push_back({"(none)", "ADDED"});
             return vec;
         }},
        {"detached",
         [](CSipPacket&, CSipHeader& rHead, std::vector<SListValue> vec) {
             std::unique_ptr<CSipHeader> pRest(rHead.DetachNextHeaders());
             EXPECT_EQ(0u, rHead.GetNbNextHeaders());
             EXPECT_EQ(vec.size() == 1, pRest == nullptr);
             if (pRest != nullptr)
             {
                 EXPECT_EQ(DescribeValues(std::vector<SListValue>(vec.begin() + 1, vec.end())),
                           DescribeValues(WalkValues(*pRest)));
             }
             return std::vector<SListValue>(vec.begin(), vec.begin() + 1);
         }},
        {"first value reparsed",
         [](CSipPacket&, CSipHeader& rHead, std::vector<SListValue> vec) {
             rHead.Reset(CSipHeader::eRESET_VALUE);
             EXPECT_EQ(resS_OK, rHead.Parse(0));
             return vec;
         }},
        {"first value's text dropped",
         [](CSipPacket&, CSipHeader& rHead, std::vector<SListValue> vec) {
             EXPECT_EQ(resS_OK, rHead.SetRawHeader(nullptr));
             vec[0].strRaw = "(none)";
             return vec;
         }},
        {"chain dropped",
         [](CSipPacket&, CSipHeader& rHead, std::vector<SListValue> vec) {
             rHead.Reset(CSipHeader::eRESET_CHAIN);
             EXPECT_EQ(0u, rHead.GetNbNextHeaders());
             rHead.ReplaceNextHeader(nullptr);
             return std::vector<SListValue>{{vec[0].strRaw, ""}};
         }},
    };
    for (const SList& rList : vecLists)
    {
        for (const SWay& rWay : aWays)
        {
            SCOPED_TRACE(std::string(rList.pszLine) + " / " + rWay.pszName);
            const SReceived stReceived = ReceiveMessage(ListMessage(rList.pszLine), 0);
            ASSERT_EQ(resS_OK, stReceived.resCommit);
            CHeaderList& rHeaders = stReceived.pPacket->GetHeaderList();
            for (unsigned int i = 0; i < rHeaders.GetSize(); ++i)
            {
                ASSERT_EQ(resS_OK, rHeaders.GetEntry(i)->Parse(0));
            }
            CSipHeader* pHead = rHeaders.Get(rList.eType, nullptr, 0);
            ASSERT_NE(nullptr, pHead);
            ASSERT_EQ(pHead, rHeaders.GetEntry(1));
            const std::vector<SListValue> vecExpected = rWay.fnRead(*stReceived.pPacket, *pHead, rList.vecValues);
            if (!vecExpected.empty())
            {
                EXPECT_EQ(DescribeValues(vecExpected), DescribeValues(WalkValues(*pHead)));
            }
        }
    }
}

TEST(CSipHeader, ABadValueDeepInAReceivedListFailsTheWholeParse)
{
    // The values after the first are checked before they may wait unsplit: one that does not
    // parse fails Parse(0) as the split at once fails it, and the values before it stay.
    struct SCase
    {
        const char* pszLine;
        QvResult resExpected;
        unsigned int uParsedBefore;
    } const aCases[] = {
        {"Allow: INVITE, ACK, B@D, BYE", resFE_UNEXPECTED, 2},
        {"Allow: INVITE, ACK BYE", resFE_UNEXPECTED, 1},
        {"Allow: INVITE, ACK,", resFE_INVALID_ARGUMENT, 2},
        {"Allow: INVITE,, ACK", resFE_INVALID_ARGUMENT, 1},
        {"Allow: INVITE, \"ACK\"", resFE_UNEXPECTED, 1},
        {"Require: a, b;c", resFE_UNEXPECTED, 1},
        // Lists longer than one 16-byte step of the check, the fault in its first, middle or last step.
        {"Allow: INVITE, ACK, CANCEL, OPTIONS, B@D", resFE_UNEXPECTED, 4},
        {"Allow: INVITE, ACK, CANCEL, OPTIONS, BYE,", resFE_INVALID_ARGUMENT, 5},
        {"Allow: INVITE, ACK, CANCEL, OPTIONS,, BYE", resFE_INVALID_ARGUMENT, 4},
        {"Allow: INVITE, ACK, CANCEL, OPTIONS BYE, INFO", resFE_UNEXPECTED, 3},
        {"Allow: INVITE, ACK, CANCEL/OPTIONS, BYE, INFO", resFE_UNEXPECTED, 2},
        {"Allow: INVITE, A\200CK, CANCEL, OPTIONS, BYE", resFE_UNEXPECTED, 1},
    };
    for (const SCase& rCase : aCases)
    {
        SCOPED_TRACE(rCase.pszLine);
        const SReceived stReceived = ReceiveMessage(ListMessage(rCase.pszLine), 0);
        ASSERT_EQ(resS_OK, stReceived.resCommit);
        CSipHeader* pHead = stReceived.pPacket->GetHeaderList().GetEntry(1);
        ASSERT_NE(nullptr, pHead);
        EXPECT_EQ(rCase.resExpected, pHead->Parse(0));
        EXPECT_EQ(rCase.uParsedBefore, pHead->GetNbParsedHeaders());
        EXPECT_EQ(rCase.resExpected, pHead->Parse(0));
    }
}

TEST(CSipHeader, TwoThreadsWalkingOneParsedListSeeTheSameValues)
{
    // Readers of one parsed message share it: the values waiting unsplit are made once, by
    // whichever reader comes first, and both see the same headers.
    std::string strLine = "Allow: M0";
    for (int i = 1; i < 40; ++i)
    {
        strLine += ", M" + std::to_string(i);
    }
    for (int iRound = 0; iRound < 30; ++iRound)
    {
        const SReceived stReceived = ReceiveMessage(ListMessage(strLine), 0);
        ASSERT_EQ(resS_OK, stReceived.resCommit);
        const CHeaderList& rList = stReceived.pPacket->GetHeaderList();
        const CSipHeader* apHead[2] = {};
        const CSipHeader* apLast[2] = {};
        std::string astrValues[2];
        auto Read = [&](int iReader) {
            QvResult res = resFE_FAIL;
            apHead[iReader] = rList.Get(eHDR_ALLOW, &res, 0);
            if (apHead[iReader] == nullptr || QV_FAILED(res))
            {
                return;
            }
            for (const CSipHeader* pHeader = apHead[iReader]; pHeader != nullptr;
                 pHeader = pHeader->InternalGetNextHeader(0))
            {
                astrValues[iReader] += Text(pHeader->GetTokenForm().m_tok1) + " ";
                apLast[iReader] = pHeader;
            }
        };
        std::thread other(Read, 1);
        Read(0);
        other.join();
        ASSERT_NE(nullptr, apHead[0]);
        EXPECT_EQ(apHead[0], apHead[1]);
        EXPECT_EQ(apLast[0], apLast[1]);
        EXPECT_EQ(astrValues[0], astrValues[1]);
        EXPECT_EQ(39u, apHead[0]->GetNbNextHeaders());
        EXPECT_EQ(0u, astrValues[0].find("M0 M1 M2 "));
        EXPECT_EQ("M39", Text(apLast[0]->GetTokenForm().m_tok1));
    }
}

TEST(CSipHeader, ACopyOfAParsedListMadeWhileAnotherReaderWalksItHoldsEveryValue)
{
    // A copy made on one thread while another walks the list, the values waiting unsplit being
    // made by either, holds the whole list.
    std::string strLine = "Allow: M0";
    std::string strExpected = "M0 ";
    for (int i = 1; i < 40; ++i)
    {
        strLine += ", M" + std::to_string(i);
        strExpected += "M" + std::to_string(i) + " ";
    }
    auto Walk = [](const CSipHeader* pHead) {
        std::string str;
        for (const CSipHeader* pHeader = pHead; pHeader != nullptr; pHeader = pHeader->InternalGetNextHeader(0))
        {
            str += Text(pHeader->GetTokenForm().m_tok1) + " ";
        }
        return str;
    };
    for (int iRound = 0; iRound < 30; ++iRound)
    {
        const SReceived stReceived = ReceiveMessage(ListMessage(strLine), 0);
        ASSERT_EQ(resS_OK, stReceived.resCommit);
        QvResult res = resFE_FAIL;
        const CSipHeader* pHead = stReceived.pPacket->GetHeaderList().Get(eHDR_ALLOW, &res, 0);
        ASSERT_NE(nullptr, pHead);
        ASSERT_EQ(resS_OK, res);
        std::string strWalked;
        std::thread other([&] { strWalked = Walk(pHead); });
        const CSipHeader copy(*pHead);
        other.join();
        EXPECT_EQ(strExpected, Walk(&copy));
        EXPECT_EQ(strExpected, strWalked);
    }
}
