#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "SipParserTestUtil.h"
#include "SipStack/SipParser/CAbsoluteUri.h"
#include "SipStack/SipParser/CGenParamList.h"
#include "SipStack/SipParser/CSipUri.h"
#include "SipStack/SipParser/CUriFactory.h"
#include "SipStack/SipParser/SipParserResult.h"

namespace
{
const CSipUri& AsSip(const SParsedUri& rParsed)
{
    return static_cast<const CSipUri&>(*rParsed.pUri);
}

TEST(CUriFactory, PicksTheClassByScheme)
{
    struct SCase
    {
        const char* pszText;
        IUri::EUriType eType;
        const char* pszScheme;
    };
    const SCase aCases[] = {
        {"SIP:example.com", IUri::eSIP, "sip"},
        {"sIp:example.com", IUri::eSIP, "sip"},
        // Schemes that only start or end like "sip" are other schemes.
        {"sipx:example.com", IUri::eABSOLUTE, "sipx"},
        {"xsip:example.com", IUri::eABSOLUTE, "xsip"},
        {"si:example.com", IUri::eABSOLUTE, "si"},
        {"s1p:example.com", IUri::eABSOLUTE, "s1p"},
        {"sips:example.com", IUri::eSIPS, "sips"},
        {"sIpS:example.com", IUri::eSIPS, "sips"},
        // Four bytes are compared at once: a fourth byte other than the colon or "s" is another
        // scheme, and the shortest scheme still leaves them readable.
        {"sip.:x", IUri::eABSOLUTE, "sip."},
        {"sipz:x", IUri::eABSOLUTE, "sipz"},
        {"s:x", IUri::eABSOLUTE, "s"},
        {"tel:+1212", IUri::eTEL, "tel"},
        {"im:a@b.com", IUri::eIM, "im"},
        {"PRES:a@b.com", IUri::ePRES, "pres"},
        {"urn:service:sos", IUri::eABSOLUTE, "urn"},
        {"Mailto:a@b.com", IUri::eABSOLUTE, "Mailto"},
        {"a+b-c.d:x", IUri::eABSOLUTE, "a+b-c.d"},
    };
    for (const SCase& rCase : aCases)
    {
        SCOPED_TRACE(rCase.pszText);
        const SParsedUri parsed = ParseUri(rCase.pszText);
        ASSERT_TRUE(QV_SUCCEEDED(parsed.res));
        ASSERT_NE(nullptr, parsed.pUri);
        EXPECT_EQ(rCase.eType, parsed.pUri->GetUriType());
        EXPECT_STREQ(rCase.pszScheme, parsed.pUri->GetScheme());
    }
}

TEST(CUriFactory, RefusesBadSchemesAndLeavesNoUri)
{
    struct SCase
    {
        const char* pszText;
        QvResult resExpected;
    };
    const SCase aCases[] = {
        {"mailto:", resFE_UNEXPECTED}, {"1abc:x", resFE_INVALID_ARGUMENT}, {"abc", resFE_UNEXPECTED},
        {"", resFE_INVALID_ARGUMENT},  {":x", resFE_INVALID_ARGUMENT},     {"urn:<", resFE_UNEXPECTED},
        {"sip:", resFE_UNEXPECTED},    {"sip:;x", resFE_INVALID_ARGUMENT}, {"tel:;x", resFE_SIPPARSER_EMPTY_TOKEN},
    };
    for (const SCase& rCase : aCases)
    {
        SCOPED_TRACE(rCase.pszText);
        const SParsedUri parsed = ParseUri(rCase.pszText);
        EXPECT_EQ(rCase.resExpected, parsed.res);
        EXPECT_EQ(nullptr, parsed.pUri);
    }
}

TEST(CAbsoluteUri, KeepsTheRestAsWritten)
{
    SParsedUri parsed = ParseUri("urn:x/a?b=c;d");
    ASSERT_EQ(resS_OK, parsed.res);
    EXPECT_EQ("x/a?b=c;d", Text(static_cast<const CAbsoluteUri&>(*parsed.pUri).GetBody()));
    EXPECT_EQ("urn:x/a?b=c;d", Serialized(*parsed.pUri));
    parsed = ParseUri("urn:x/a?b=c;d", IUri::eSPECIAL_CHARACTERS_NOT_ALLOWED);
    ASSERT_EQ(resS_SIPPARSER_DATA_FOLLOWS, parsed.res);
    EXPECT_EQ("x/a", Text(static_cast<const CAbsoluteUri&>(*parsed.pUri).GetBody()));
    EXPECT_EQ(7u, parsed.uConsumed);
    parsed = ParseUri("cid:part1%40host>");
    ASSERT_EQ(resS_SIPPARSER_DATA_FOLLOWS, parsed.res);
    EXPECT_EQ("cid:part1%40host", Serialized(*parsed.pUri));
    parsed = ParseUri("http:a%4");
    EXPECT_EQ("http:a", Serialized(*parsed.pUri));
}

TEST(CAbsoluteUri, Equivalence)
{
    struct SCase
    {
        const char* pszA;
        const char* pszB;
        bool bEquivalent;
    };
    const SCase aCases[] = {
        {"urn:service:sos", "URN:service:sos", true},
        {"urn:a", "urn:A", false},
        {"urn:a", "urx:a", false},
        {"sip:a@b.com", "foo:sip:a@b.com", false},
        {"foo:a@b.com", "sip:a@b.com", false},
    };
    for (const SCase& rCase : aCases)
    {
        SCOPED_TRACE(std::string(rCase.pszA) + " / " + rCase.pszB);
        const SParsedUri a = ParseUri(rCase.pszA);
        const SParsedUri b = ParseUri(rCase.pszB);
        ASSERT_NE(nullptr, a.pUri);
        ASSERT_NE(nullptr, b.pUri);
        EXPECT_EQ(rCase.bEquivalent, a.pUri->IsEquivalent(*b.pUri));
        EXPECT_EQ(rCase.bEquivalent, b.pUri->IsEquivalent(*a.pUri));
    }
}

TEST(CSipUri, ParsesAllPartsInsideBrackets)
{
    const std::string strText = "sip:example.com;transport=tcp;lr?Subject=x";
    const SParsedUri parsed = ParseUri(strText);
    ASSERT_EQ(resS_OK, parsed.res);
    const CSipUri& rUri = AsSip(parsed);
    EXPECT_EQ("", Text(rUri.GetUser()));
    EXPECT_EQ("example.com", Text(rUri.GetHostPort().GetHost()));
    ASSERT_NE(nullptr, rUri.GetParamList());
    EXPECT_EQ(2u, rUri.GetParamList()->GetSize());
    EXPECT_EQ(1u, rUri.GetParamList()->FindIndex("lr"));
    EXPECT_NE(nullptr, rUri.GetHeaderList());
    EXPECT_EQ(strText, Serialized(rUri));
    EXPECT_EQ(eTCP, rUri.GetParamTransport());
}

TEST(CSipUri, BareUriLeavesParametersToTheHeader)
{
    const SParsedUri parsed = ParseUri("sip:example.com;transport=tcp", IUri::eSPECIAL_CHARACTERS_NOT_ALLOWED);
    ASSERT_EQ(resS_SIPPARSER_DATA_FOLLOWS, parsed.res);
    EXPECT_EQ(15u, parsed.uConsumed);
    EXPECT_EQ(nullptr, AsSip(parsed).GetParamList());
    const SParsedUri withUser = ParseUri("sip:bob@example.com:5060?x=y", IUri::eSPECIAL_CHARACTERS_NOT_ALLOWED);
    ASSERT_EQ(resS_SIPPARSER_DATA_FOLLOWS, withUser.res);
    EXPECT_EQ(24u, withUser.uConsumed);
    EXPECT_EQ(nullptr, AsSip(withUser).GetHeaderList());
}

struct SUserCase
{
    std::string strText;
    QvResult resExpected;
    std::string strUser;
    const char* pszPassword;  // null: no password part
    std::string strHost;
    uint16_t uPort;
    std::string strWritten;
};

TEST(CSipUri, UserInformation)
{
    const SUserCase aCases[] = {
        {"sip:bob%20smith@example.com", resS_OK, "bob smith", nullptr, "example.com", 0, "sip:bob%20smith@example.com"},
        {"sip:a;b=c?d@example.com", resS_OK, "a;b=c?d", nullptr, "example.com", 0, "sip:a;b=c?d@example.com"},
        {"sip:bob:@example.com", resS_OK, "bob", "", "example.com", 0, "sip:bob:@example.com"},
        // ";" is no password character: no user part then, and "bob:se" is no host-port.
        {"sip:bob:se;cret@example.com", resFE_INVALID_ARGUMENT, "", nullptr, "", 0, ""},
        {"sip:bob:p%3Bw@example.com:5061", resS_OK, "bob", "p;w", "example.com", 5061,
         "sip:bob:p%3bw@example.com:5061"},
        {"sip:example.com:5060", resS_OK, "", nullptr, "example.com", 5060, "sip:example.com:5060"},
        {"sip:%61lice@atlanta.com", resS_OK, "alice", nullptr, "atlanta.com", 0, "sip:alice@atlanta.com"},
        {"sip:alice@", resS_OK, "alice", nullptr, "", 0, "sip:alice@"},
        {"sip:[::1]:5060>", resS_SIPPARSER_DATA_FOLLOWS, "", nullptr, "[::1]", 5060, "sip:[::1]:5060"},
        {"sip:alice@-bad.com", resFE_INVALID_ARGUMENT, "", nullptr, "", 0, ""},
        // A user part is one only before an at sign: without one nothing of it is kept.
        {"sip:bob:secret@example.com", resS_OK, "bob", "secret", "example.com", 0, "sip:bob:secret@example.com"},
        {"sip:example.com:5060;transport=tcp", resS_OK, "", nullptr, "example.com", 5060,
         "sip:example.com:5060;transport=tcp"},
        {"sip:@example.com", resFE_INVALID_ARGUMENT, "", nullptr, "", 0, ""},
        {"sip:bob:secret", resFE_INVALID_ARGUMENT, "", nullptr, "", 0, ""},
        {"sip:bob:s%65cret@example.com", resS_OK, "bob", "secret", "example.com", 0, "sip:bob:secret@example.com"},
        {"sip:al%4@example.com", resS_SIPPARSER_DATA_FOLLOWS, "", nullptr, "al", 0, "sip:al"},
    };
    for (const SUserCase& rCase : aCases)
    {
        SCOPED_TRACE(rCase.strText);
        const SParsedUri parsed = ParseUri(rCase.strText);
        EXPECT_EQ(rCase.resExpected, parsed.res);
        if (QV_FAILED(parsed.res))
        {
            EXPECT_EQ(nullptr, parsed.pUri);
            continue;
        }
        const CSipUri& rUri = AsSip(parsed);
        EXPECT_EQ(rCase.strUser, Text(rUri.GetUser()));
        if (rCase.pszPassword == nullptr)
        {
            EXPECT_EQ(nullptr, rUri.GetPassword());
        }
        else
        {
            ASSERT_NE(nullptr, rUri.GetPassword());
            EXPECT_EQ(rCase.pszPassword, Text(*rUri.GetPassword()));
        }
        EXPECT_EQ(rCase.strHost, Text(rUri.GetHostPort().GetHost()));
        EXPECT_EQ(rCase.uPort, rUri.GetHostPort().GetPort());
        if (!rCase.strWritten.empty())
        {
            EXPECT_EQ(rCase.strWritten, Serialized(rUri));
        }
    }
}

TEST(CSipUri, UserWithEscapedNulComparesByLength)
{
    const SParsedUri withNul = ParseUri("sip:alice%00x@example.com");
    const SParsedUri plain = ParseUri("sip:alice@example.com");
    ASSERT_EQ(resS_OK, withNul.res);
    ASSERT_EQ(resS_OK, plain.res);
    EXPECT_EQ(std::string("alice\0x", 7), Text(AsSip(withNul).GetUser()));
    EXPECT_FALSE(withNul.pUri->IsEquivalent(*plain.pUri));
    EXPECT_FALSE(plain.pUri->IsEquivalent(*withNul.pUri));
    EXPECT_EQ("sip:alice%00x@example.com", Serialized(*withNul.pUri));
    const SParsedUri same = ParseUri("sip:alice%00%78@example.com");
    EXPECT_TRUE(withNul.pUri->IsEquivalent(*same.pUri));
}

TEST(CSipUri, HeaderPartNeedsNameAndEquals)
{
    EXPECT_EQ(resFE_UNEXPECTED, ParseUri("sip:example.com?a").res);
    EXPECT_EQ(resFE_UNEXPECTED, ParseUri("sip:example.com?=x").res);
    EXPECT_EQ(resFE_UNEXPECTED, ParseUri("sip:example.com?a=1&").res);
    const SParsedUri empty = ParseUri("sip:example.com?Subject=&X-A=%20b>");
    ASSERT_EQ(resS_SIPPARSER_DATA_FOLLOWS, empty.res);
    EXPECT_EQ("sip:example.com?Subject=&X-A=%20b", Serialized(*empty.pUri));
    const SParsedUri known = ParseUri("sip:example.com?subject=a&to=sip:b%40c");
    EXPECT_EQ("sip:example.com?Subject=a&To=sip:b%40c", Serialized(*known.pUri));
}

// Every equivalent and non-equivalent pair of RFC 3261 section 19.1.4, both directions.
TEST(CSipUri, Rfc3261ComparisonExamples)
{
    const SEquivalenceCase aCases[] = {
        {"sip:%61lice@atlanta.com;transport=TCP", "sip:alice@AtLanTa.CoM;Transport=tcp", true},
        {"sip:carol@chicago.com", "sip:carol@chicago.com;newparam=5", true},
        {"sip:carol@chicago.com", "sip:carol@chicago.com;security=on", true},
        {"sip:carol@chicago.com;newparam=5", "sip:carol@chicago.com;security=on", true},
        {"sip:biloxi.com;transport=tcp;method=REGISTER?to=sip:bob%40biloxi.com",
         "sip:biloxi.com;method=REGISTER;transport=tcp?to=sip:bob%40biloxi.com", true},
        {"sip:alice@atlanta.com?subject=project%20x&priority=urgent",
         "sip:alice@atlanta.com?priority=urgent&subject=project%20x", true},
        {"SIP:ALICE@AtLanTa.CoM;Transport=udp", "sip:alice@AtLanTa.CoM;Transport=UDP", false},
        {"sip:bob@biloxi.com", "sip:bob@biloxi.com:5060", false},
        {"sip:bob@biloxi.com", "sip:bob@biloxi.com;transport=udp", false},
        {"sip:bob@biloxi.com", "sip:bob@biloxi.com:6000;transport=tcp", false},
        {"sip:carol@chicago.com", "sip:carol@chicago.com?Subject=next%20meeting", false},
        {"sip:bob@phone21.boxesbybob.com", "sip:bob@192.0.2.4", false},
        // Equality is not transitive.
        {"sip:carol@chicago.com", "sip:carol@chicago.com;security=off", true},
        {"sip:carol@chicago.com;security=on", "sip:carol@chicago.com;security=off", false},
    };
    for (const SEquivalenceCase& rCase : aCases)
    {
        ExpectEquivalence(rCase);
    }
}

TEST(CSipUri, FurtherComparisonRules)
{
    const SEquivalenceCase aCases[] = {
        {"sip:example.com:5060", "sip:example.com", false},
        {"sip:EXAMPLE.com", "sip:example.COM", true},
        {"sip:Bob@example.com", "sip:bob@example.com", false},
        {"sip:bob@example.com", "sips:bob@example.com", false},
        {"sip:example.com;transport=udp", "sip:example.com", false},
        {"sip:example.com;foo=1", "sip:example.com", true},
        {"sip:example.com;user=phone", "sip:example.com", false},
        {"sip:example.com;ttl=1", "sip:example.com", false},
        {"sip:example.com;maddr=1.2.3.4", "sip:example.com", false},
        {"sip:example.com;method=INVITE", "sip:example.com", false},
        {"sip:bob:a@example.com", "sip:bob@example.com", false},
        {"sip:bob:a@example.com", "sip:bob:A@example.com", false},
        {"sip:bob:@example.com", "sip:bob:@example.com", true},
        {"sip:example.com?a=1", "sip:example.com?a=2", false},
        {"sip:example.com?a=1", "sip:example.com?A=1", true},
        {"sip:example.com?a=1&a=2", "sip:example.com?a=1", false},
        {"sip:example.com", "tel:+1212", false},
    };
    for (const SEquivalenceCase& rCase : aCases)
    {
        ExpectEquivalence(rCase);
    }
}

TEST(CSipUri, TransportAndParameterAccess)
{
    struct SCase
    {
        const char* pszText;
        uint32_t uTransport;
    };
    const SCase aCases[] = {
        {"sips:example.com;transport=udp", eTLS}, {"sip:example.com;transport=TCP", eTCP},
        {"sip:example.com;transport=sctp", 0},    {"sip:example.com", 0},
        {"sip:example.com;transport=Udp", eUDP},
    };
    for (const SCase& rCase : aCases)
    {
        const SParsedUri parsed = ParseUri(rCase.pszText);
        EXPECT_EQ(rCase.uTransport, static_cast<uint32_t>(AsSip(parsed).GetParamTransport())) << rCase.pszText;
    }
    CSipUri uri;
    uri.Set(CString("example.com"), 5070, CString("a b"), CSipUri::eUNSECURE);
    EXPECT_EQ(nullptr, uri.GetParam("maddr", CSipUri::eDONT_CREATE_IF_NOT_FOUND));
    CToken* pMaddr = uri.GetParam("maddr", CSipUri::eCREATE_IF_NOT_FOUND);
    ASSERT_NE(nullptr, pMaddr);
    EXPECT_EQ("sip:a%20b@example.com:5070;maddr", Serialized(uri));
    *pMaddr = "10.0.0.1";
    EXPECT_EQ(pMaddr, uri.GetParam("MADDR", CSipUri::eDONT_CREATE_IF_NOT_FOUND));
    uri.SetPassword("x");
    EXPECT_EQ("sip:a%20b:x@example.com:5070;maddr=10.0.0.1", Serialized(uri));
    uri.SetPassword(nullptr);
    uri.SetParamList(nullptr);
    uri.Set(CString("h"), 0, CString(""), CSipUri::eSECURE);
    EXPECT_EQ("sips:h", Serialized(uri));
    EXPECT_EQ(IUri::eSIPS, uri.GetUriType());
}
}  // namespace
