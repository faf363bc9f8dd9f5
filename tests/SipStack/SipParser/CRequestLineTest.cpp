// Request lines: method, Request-URI and version parsed, refused and written.
#include <gtest/gtest.h>

#include "SipMessageTestUtil.h"
#include "SipParserTestUtil.h"
#include "SipStack/SipParser/CRequestLine.h"
#include "SipStack/SipParser/CSipUri.h"

namespace
{
struct SLineCase
{
    const char* pszLine;
    QvResult resExpected;
    const char* pszWritten;  // what the parsed line writes (empty when it fails)
};

class CRequestLineParse : public ::testing::TestWithParam<SLineCase>
{};
}  // namespace

TEST_P(CRequestLineParse, ParsesOrRefusesTheLine)
{
    const SLineCase& rCase = GetParam();
    CRequestLine line;
    const char* pc = rCase.pszLine;
    EXPECT_EQ(rCase.resExpected, line.Parse(pc)) << rCase.pszLine;
    EXPECT_EQ(rCase.pszWritten, Serialized(line)) << rCase.pszLine;
    if (QV_FAILED(rCase.resExpected))
    {
        EXPECT_TRUE(line.GetMethodToken().IsEmpty());
        EXPECT_EQ(nullptr, line.GetRequestUri());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Lines, CRequestLineParse,
    ::testing::Values(SLineCase{"INVITE sip:example.com SIP/2.0\r\n", resS_OK, "INVITE sip:example.com SIP/2.0\r\n"},
                      SLineCase{"invite sip:example.com sip/2.0\r\n", resS_OK, "invite sip:example.com SIP/2.0\r\n"},
                      SLineCase{"INVITE sip:example.com SIP/2.0\r\nVia: x", resS_SIPPARSER_DATA_FOLLOWS,
                                "INVITE sip:example.com SIP/2.0\r\n"},
                      SLineCase{"INVITE  sip:user@example.com  SIP/2.0\r\n", resS_OK,
                                "INVITE sip:user@example.com SIP/2.0\r\n"},
                      SLineCase{"OPTIONS sip:remote-target@example.com SIP/2.0  \r\n", resS_OK,
                                "OPTIONS sip:remote-target@example.com SIP/2.0\r\n"},
                      SLineCase{"OPTIONS tel:+1-212-555-0100;ext=5 SIP/2.0\r\n", resS_OK,
                                "OPTIONS tel:+1-212-555-0100;ext=5 SIP/2.0\r\n"},
                      SLineCase{"INVITE <sip:example.com> SIP/2.0\r\n", resFE_UNEXPECTED, ""},
                      SLineCase{"INVITE sip:user@example.com; lr SIP/2.0\r\n", resFE_UNEXPECTED, ""},
                      SLineCase{"OPTIONS sip:example.com SIP/3.0\r\n", resFE_SIPPARSER_VERSION_NOT_SUPPORTED, ""},
                      SLineCase{"OPTIONS sip:example.com HTTP/2.0\r\n", resFE_SIPPARSER_VERSION_NOT_SUPPORTED, ""},
                      SLineCase{"OPTIONS sip:example.com SIP/2.0", resFE_UNEXPECTED, ""},
                      SLineCase{"OPTIONS sip:example.com SIP/2.0 x\r\n", resFE_UNEXPECTED, ""},
                      SLineCase{"OPTIONS\r\n", resFE_INVALID_ARGUMENT, ""},
                      SLineCase{"OPTIONS 1abc:x SIP/2.0\r\n", resFE_INVALID_ARGUMENT, ""}));

// Around the usual " SIP/2.0" and line end: a fold after it, a longer version, a line end cut
// short, text after it.
INSTANTIATE_TEST_SUITE_P(
    AroundTheUsualEnding, CRequestLineParse,
    ::testing::Values(SLineCase{"INVITE sip:a@b SIP/2.0\r\n x", resFE_UNEXPECTED, ""},
                      SLineCase{"INVITE sip:a@b SIP/2.0\r\n\tx", resFE_UNEXPECTED, ""},
                      SLineCase{"INVITE sip:a@b SIP/2.0\r\n \r\n", resS_OK, "INVITE sip:a@b SIP/2.0\r\n"},
                      SLineCase{"INVITE sip:a@b SIP/2.00\r\n", resFE_SIPPARSER_VERSION_NOT_SUPPORTED, ""},
                      SLineCase{"INVITE sip:a@b SIP/2.\r\n", resFE_SIPPARSER_VERSION_NOT_SUPPORTED, ""},
                      SLineCase{"INVITE sip:a@b SIP/2.0\r", resFE_UNEXPECTED, ""},
                      SLineCase{"INVITE sip:a@b SIP/2.0\n", resFE_UNEXPECTED, ""},
                      SLineCase{"INVITE sip:a@b SIP/2.0\r\nx", resS_SIPPARSER_DATA_FOLLOWS,
                                "INVITE sip:a@b SIP/2.0\r\n"}));

TEST(CRequestLine, MethodLookupIsCaseSensitiveButTheTokenIsKept)
{
    CRequestLine line;
    const char* pc = "invite sip:example.com SIP/2.0\r\n";
    ASSERT_EQ(resS_OK, line.Parse(pc));
    EXPECT_EQ(eSIP_METHOD_UNKNOWN, line.GetMethod());
    EXPECT_EQ("invite", Text(line.GetMethodToken()));
    ASSERT_NE(nullptr, line.InternalGetSipUri());
    EXPECT_EQ("example.com", Text(line.InternalGetSipUri()->GetHostPort().GetHost()));
    pc = "INVITE sip:example.com SIP/2.0\r\n";
    ASSERT_EQ(resS_OK, line.Parse(pc));
    EXPECT_EQ(eSIP_METHOD_INVITE, line.GetMethod());
}

TEST(CRequestLine, WritesNothingWithoutMethodOrUri)
{
    CRequestLine line(CString("OPTIONS"));
    EXPECT_EQ("", Serialized(line));
    CSipUri* pUri = new CSipUri();
    pUri->Set(CString("example.com"), 0, CString("bob"), CSipUri::eSECURE);
    line.SetRequestUri(pUri);
    EXPECT_EQ("OPTIONS sips:bob@example.com SIP/2.0\r\n", Serialized(line));
    CRequestLine copy(line);
    line.SetMethod(CString());
    EXPECT_EQ("", Serialized(line));
    EXPECT_EQ("OPTIONS sips:bob@example.com SIP/2.0\r\n", Serialized(copy));
}
